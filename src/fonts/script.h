// Glyph outlines of built-in faces and of font programs, flattened to
// polygons in em units, and the typed-signature face: Dancing Script
// Regular, read at run time from the installed fonts-dancingscript file,
// with Inter Regular standing in for characters it lacks. Without the file
// typed signatures draw nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "fonts/trelk.h"

namespace dovel_fonts::pdf {
class FtFace;
}

namespace dovel_fonts::script {

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// One glyph: advance (em), closed contours of points (em, y up, baseline at
// 0) and their bounds (all 0 for a glyph without contours).
struct GlyphOutline {
    double advance = 0;
    std::vector<std::vector<Point>> contours;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct GlyphError {
    enum Kind : std::uint8_t { NoGlyph, TooComplex };
    Kind kind = NoGlyph;
    friend bool operator==(const GlyphError&, const GlyphError&) = default;
};

// Most contours a usable glyph has.
inline constexpr std::size_t kMaxGlyphContours = 256;
// Most points the flattening of one glyph makes before it gives up.
inline constexpr std::size_t kMaxGlyphPoints = 20'000;
// Largest usable advance, in em.
inline constexpr double kMaxGlyphAdvance = 2.0;
// Largest program opened (the size embedding accepts).
inline constexpr std::size_t kMaxProgramBytes = 16u << 20;

// The glyph of `c` through the program's character map (a symbol map is
// also asked at U+F000 + c for c below 256), scaled to the em. No glyph: no
// usable program, no map entry, an advance that is 0, not finite or above
// 2 em, or a point that is not finite. Too complex: more than 256 contours,
// or the flattening passed its point limit.
std::expected<GlyphOutline, GlyphError> glyph_in_face(std::span<const std::uint8_t> program, char32_t c);
std::expected<GlyphOutline, GlyphError> glyph_in_face(const trelk::TrelkFont& face, char32_t c);

// The outline of one glyph id of an opened face, scaled to the em; no glyph
// when the id is past the face, its advance is outside [min_advance,
// max_advance] or a point is not finite; too complex as for glyph_in_face.
std::expected<GlyphOutline, GlyphError> outline_of_glyph(const pdf::FtFace& ft, std::uint32_t gid, double min_advance,
                                                         double max_advance);

// A text drawn in the handwriting face: polygons of at least three points
// (em), total advance (em), the face's ascent and descent (em).
struct ScriptOutline {
    std::vector<std::vector<Point>> polygons;
    double advance = 0;
    double ascent = 0;
    double descent = 0;
};

inline constexpr std::string_view kScriptScripts[] = {"Latn"};
inline constexpr trelk::TrelkFont SCRIPT_FACE{"Dancing Script", "Regular", kScriptScripts,
                                              "/usr/share/fonts/opentype/dancingscript/DancingScript-Regular.otf"};
// Longest text drawn, in characters.
inline constexpr std::size_t kMaxScriptChars = 256;

// The text's glyphs side by side from the pen at 0 (each character from
// the handwriting face, else the fallback; characters neither has are left
// out), polygons of fewer than three points dropped. Empty with zero values
// for a text over kMaxScriptChars characters or without the face.
ScriptOutline script_outline(std::string_view text);

// The first character of the text that neither the handwriting face nor
// its fallback (Inter Regular) can draw, or none.
std::optional<char32_t> script_missing(std::string_view text);

}  // namespace dovel_fonts::script
