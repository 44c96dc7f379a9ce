// The kinds of hidden information that can be removed.
//
// Not built yet: hidden information can't be removed; this is the value the
// session's edit requests carry.
#pragma once

#include <cstdint>

namespace dovel_redact::sanitize {

enum class Hidden : std::uint8_t {
    Metadata,
    Attachments,
    Comments,
    FormFields,
    HiddenText,
    HiddenLayers,
    Bookmarks,
    Scripts,
    OverlappingObjects
};

}  // namespace dovel_redact::sanitize
