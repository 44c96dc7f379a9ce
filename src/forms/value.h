// A value to write into a form field.
//
// Not built yet: field values can't be written; this is the value the
// session's edit requests carry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dovel_forms {

struct FieldValue {
    enum class Kind : std::uint8_t { Text, Check, Radio, Widget, Choice, ChoiceIndices };
    Kind kind = Kind::Text;
    std::string text;                    // Text; Radio: the export value
    bool checked = false;                // Check
    std::uint64_t widget = 0;            // Widget: index of the widget to turn on
    std::vector<std::string> choices;    // Choice
    std::vector<std::uint64_t> indices;  // ChoiceIndices
};

}  // namespace dovel_forms
