// The changes a form script asks for on one field.
//
// Not built yet: scripts don't run; this is the value the session's edit
// requests carry.
#pragma once

#include <optional>
#include <string>

namespace dovel_forms::scripting {

struct FieldChange {
    std::string name;
    std::optional<std::string> value;
    std::optional<bool> hidden;
    std::optional<bool> read_only;
    std::optional<bool> required;
};

}  // namespace dovel_forms::scripting
