// The style a rewritten paragraph asks for.
//
// Not built yet: paragraphs can't be rewritten; this is the value the
// session's edit requests carry.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace dovel_edit::text::blocks {

struct BlockStyle {
    std::optional<std::string> font;
    std::optional<double> size;
    std::optional<std::array<float, 3>> colour;
    std::optional<bool> bold;
    std::optional<bool> italic;
};

}  // namespace dovel_edit::text::blocks
