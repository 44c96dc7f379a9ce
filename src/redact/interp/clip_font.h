// Glyph outlines of text that only clips (render mode 7). Removing such
// text as hidden would also drop the clip it adds at the end of its text
// object, so the hidden-text walk writes the glyphs' outlines as a clipping
// path instead. The outlines come from the font's embedded program through
// FreeType: composite fonts (CFF and TrueType descendants, CIDs mapped as
// CIDToGIDMap and CID-keyed CFF say) and simple TrueType, Type 1 and CFF
// fonts (codes through /Differences names, the base encoding's Unicode
// values or the program's own encoding). Type 3 fonts and fonts without an
// embedded program have no outline here; their clipping text stays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cos/budget.h"
#include "cos/document/document.h"
#include "cos/object.h"
#include "fonts/pdf/metrics.h"

namespace dovel_redact::interp {

// One piece of a glyph outline in em units (y up, origin at the glyph's
// origin): a move, a line, a cubic curve (three points) or a closing.
struct OutlineSegment {
    enum Kind : std::uint8_t { Move, Line, Cubic, Close };
    Kind kind = Move;
    double x[3] = {0, 0, 0};
    double y[3] = {0, 0, 0};
};
using GlyphPath = std::vector<OutlineSegment>;

// Most segments one glyph's outline may have.
inline constexpr std::size_t kMaxGlyphSegments = 20'000;
// Largest font program opened for outlines.
inline constexpr std::uint64_t kMaxClipProgramBytes = 16'777'216;
// Largest /CIDToGIDMap read.
inline constexpr std::uint64_t kMaxCidToGidBytes = 131'072;
// Glyph outlines one font keeps once read, and their pieces in all.
inline constexpr std::size_t kMaxCachedGlyphs = 4096;
inline constexpr std::size_t kMaxCachedSegments = 1'000'000;

class ClipFont {
public:
    // The outlines of a font dictionary, or none when this font's glyph
    // outlines can't be told (Type 3, no embedded program, a program
    // FreeType can't open). Decoding charges `budget`.
    static std::shared_ptr<ClipFont> open(const dovel_cos::document::Document& doc,
                                          const dovel_cos::object::Dict& font,
                                          dovel_cos::budget::DecodeBudget& budget);
    ~ClipFont();
    ClipFont(const ClipFont&) = delete;
    ClipFont& operator=(const ClipFont&) = delete;

    // The outline of the glyph a code shows (a code the program does not
    // map shows glyph 0, as viewers draw it); none when the outline can't
    // be read, or is longer than kMaxGlyphSegments (then `too_long` is set).
    const GlyphPath* outline(std::uint32_t code, const dovel_fonts::pdf::Metrics& metrics, bool& too_long);

private:
    ClipFont();
    std::optional<std::uint32_t> glyph_of(std::uint32_t code, const dovel_fonts::pdf::Metrics& metrics) const;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

using ClipFontPtr = std::shared_ptr<ClipFont>;

}  // namespace dovel_redact::interp
