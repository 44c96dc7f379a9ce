// A terminal form field of the interactive form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cos/obj_ref.h"

namespace dovel_forms {

enum class FieldKind : std::uint8_t {
    Text,
    CheckBox,
    Radio,
    PushButton,
    Combo,
    List,
    Signature,
    Unknown
};

struct Field {
    std::string name;  // fully qualified
    dovel_cos::object::ObjRef ref;
    FieldKind kind = FieldKind::Unknown;
    std::vector<dovel_cos::object::ObjRef> widgets;
};

}  // namespace dovel_forms
