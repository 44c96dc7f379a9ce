// What text the content shows with each font: the codes each font object
// shows, and whether it shows them visibly (a text rendering mode other
// than 3) or only invisibly. Read from page content (with the page's
// inherited resources) and from every Form (with its own resources).
//
// Only reads. Content is decoded within kTextUseBudget for the document;
// at most kMaxFontsTracked fonts are followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "model/pages.h"
#include "preflight/held.h"

namespace dovel_preflight {

inline constexpr std::uint64_t kTextUseBudget = 256u << 20;
inline constexpr std::size_t kMaxFontsTracked = 4096;

struct FontUse {
    // One flag per code (256 for simple fonts, 65536 for two-byte codes).
    std::vector<bool> codes;
    // Some code shows with a rendering mode other than 3.
    bool visible = false;
    // Some text shows with rendering mode 3.
    bool invisible = false;
    // The codes are two bytes (a Type 0 font of an Identity CMap); false
    // for simple fonts. Codes of other Type 0 fonts are not recorded.
    bool two_byte = false;
};

using TextUse = std::unordered_map<dovel_cos::object::ObjRef, FontUse>;

TextUse text_use(const Lookup& lookup, const ObjectList& list, const std::vector<dovel_model::Page>& pages);

}  // namespace dovel_preflight
