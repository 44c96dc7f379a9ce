// The PDF/A font rules that look past a font's embedding: composite fonts
// against their CMaps (CIDSystemInfo, CIDToGIDMap, predefined or embedded
// CMaps, WMode, UseCMap), the glyph sets a descriptor lists (CIDSet, and a
// Type 1 font's CharSet) and the
// widths it gives against the embedded program, and the encodings and cmap
// subtables of TrueType fonts.
//
// Only reads. Font programs and CMaps are decoded within kMaxFontBytes each
// and kFontBudget for the whole document; what cannot be read is skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "preflight/held.h"
#include "preflight/text_use.h"
#include "preflight/verify.h"

namespace dovel_preflight::font_rules {

// Largest decoded font program or CMap looked at.
inline constexpr std::uint64_t kMaxFontBytes = 16u << 20;
// Decoded bytes of every font program and CMap of one document together.
inline constexpr std::uint64_t kFontBudget = 256u << 20;
// Codes or CIDs whose widths are compared per font.
inline constexpr std::uint32_t kMaxWidthChecks = 65536;
// Glyphs of a Type 1 program looked up in its font's /CharSet.
inline constexpr std::uint32_t kMaxCharSetGlyphs = 65536;

// The character collection (registry and ordering) of a CMap ISO 32000-1
// predefines, "Identity" for the two Identity CMaps; none for another name.
std::optional<std::string_view> predefined_ordering(std::string_view cmap_name);

// The rules over every font dictionary of the object list; widths and
// glyphs are judged for the codes `use` records the text showing.
// With `unicode` (the "u" levels) every font must also map its codes to
// Unicode.
void check(const Lookup& lookup, const ObjectList& list, const TextUse& use, bool unicode, Sink& sink);

}  // namespace dovel_preflight::font_rules
