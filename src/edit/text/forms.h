// The result of preparing a page's grouped text for editing.
//
// Not built yet: grouped text can't be prepared; this is the value the edit
// context hands back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dovel_edit::text::forms {

struct Preparation {
    std::uint64_t ungrouped = 0;
    std::uint64_t repaired = 0;
    std::optional<std::string> reason;
};

}  // namespace dovel_edit::text::forms
