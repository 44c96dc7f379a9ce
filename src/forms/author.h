// A form field to add, and the properties a change sets on a field.
//
// Not built yet: fields can't be authored; these are the values the
// session's edit requests carry.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "forms/field.h"

namespace dovel_forms::author {

struct NewField {
    FieldKind kind = FieldKind::Text;
    std::string name;
    std::uint64_t page = 0;
    std::array<double, 4> rect{};
    std::vector<std::string> options;
};

struct FieldProps {
    std::optional<std::string> tooltip;
    std::optional<bool> hidden;
    std::optional<bool> read_only;
    std::optional<bool> required;
    std::optional<std::string> default_value;
    std::vector<std::string> options;
};

}  // namespace dovel_forms::author
