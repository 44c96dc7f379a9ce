// One redaction mark read from a Redact annotation.
//
// Not built yet: marks are not read; this is the value the edit context
// records for redactions applied in an edit.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cos/obj_ref.h"

namespace dovel_redact {

struct Mark {
    dovel_cos::object::ObjRef annotation;
    std::uint64_t page = 0;
    std::vector<std::array<double, 4>> rects;
    std::optional<std::string> overlay_text;
};

}  // namespace dovel_redact
