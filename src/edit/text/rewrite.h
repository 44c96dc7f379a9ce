// Rewriting existing page text: the writing direction of a font's
// encoding; the font replacement text is written in (the line's own font,
// else Type 3 fallback glyphs, else a standard font) with its encoder.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "edit/added/types.h"
#include "edit/error.h"
#include "edit/text/fallback.h"
#include "fonts/pdf/metrics.h"

namespace dovel_edit::text::rewrite {

// Encodings one check follows at most (the font's /Encoding and the CMaps
// it uses in turn).
inline constexpr std::size_t kMaxEncodingSteps = 8;
// Largest decoded CMap program read.
inline constexpr std::uint64_t kCMapLimit = 8388608;

inline constexpr const char* kEncodingCyclic = "the text encoding is cyclic";
inline constexpr const char* kEncodingInvalid = "the text encoding is invalid";
inline constexpr const char* kWritingModeInvalid = "the text writing mode is invalid";
inline constexpr const char* kEncodingTooLarge =
    "the text encoding cannot be decoded within its size limit";
inline constexpr const char* kEncodingTooDeep = "the text encoding is nested too deeply";

// Whether the font writes vertically: only a Type 0 font can, through a
// predefined CMap name ending in "-V" or a CMap stream's writing mode.
std::expected<bool, EditError> vertical_encoding(const dovel_cos::document::Document& doc,
                                                 const dovel_cos::object::Dict& font);

// ---- the font of replacement text ----

using fallback::Type3Fallback;
using fallback::Type3Run;

// A paragraph's own font as the replacement reads it.
struct SourceFont {
    std::optional<dovel_fonts::pdf::Metrics> metrics;  // none: missing or not a dictionary
    double space = fallback::kDefaultSpace;            // space advance (em)
    bool encodes = false;                              // the font encodes the new text
};

// The font replacement text is shown with, its label (the substitute face,
// none for the source font) and the encoder of its runs (none: can't).
struct FontChoice {
    std::string name;
    std::optional<std::string> label;
    std::function<std::optional<std::vector<Type3Run>>(std::string_view)> encode;
};

// The font `name` of `fonts` read for the text (in visual order); style or
// bold requests mean the font's own style doesn't stay, so it never encodes.
SourceFont source_font(const dovel_cos::document::Document& doc, const dovel_cos::object::Dict& fonts,
                       std::string_view name, bool visual_indic, std::string_view text, bool style_requested,
                       bool bold_requested);

// The standard Type 1 resource name of a base name: "DVEd" and the name
// without hyphens.
std::string standard_resource(std::string_view base_name);
// The standard font dictionary (WinAnsi encoding) of a base name.
dovel_cos::object::Dict standard_font(std::string_view base_name);

// The source font when its metrics are given, else the standard face when
// no fallback is, else the fallback's Type 3 fonts. A standard font is put
// into `fonts`; nothing is written when it refuses.
std::expected<FontChoice, EditError> choose_font(std::string_view source_name, std::string_view text,
                                                 std::string_view font_name,
                                                 const dovel_fonts::pdf::Metrics* source_metrics,
                                                 const Type3Fallback* fallback, added::types::Family family,
                                                 bool bold, bool italic, bool style_requested,
                                                 dovel_cos::object::Dict& fonts);

}  // namespace dovel_edit::text::rewrite
