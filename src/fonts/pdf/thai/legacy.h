// Legacy Thai fonts: THSarabunPSK subsets behind Type 0 Identity-H fonts,
// recognised and prepared for shaping rows with the document's own program,
// and the repair of their known damaged ToUnicode maps.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "fonts/error.h"
#include "fonts/pdf/metrics.h"
#include "fonts/source_shaping.h"

namespace dovel_fonts::pdf::thai {

// Limits of shaping one row.
inline constexpr std::size_t kMaxRowBytes = 262144;
inline constexpr std::size_t kMaxRowGlyphs = 65534;
// Budget of embedded_truetype's own decoding.
inline constexpr std::uint64_t kTrueTypeBudget = 16777216;

struct LegacyThaiFont {
    Bytes program;
    std::map<std::uint32_t, std::uint16_t> cids;
    double space_width = 0;
    bool positions_marks = false;

    // None: not a legacy Thai font (or its layout isn't the family's); an
    // error: a legacy Thai font that can't be used safely.
    static std::expected<std::optional<LegacyThaiFont>, FontError> from_pdf(const Document& doc, const Dict& font,
                                                                           double space_width, DecodeBudget& budget);
    // One row shaped into glyphs and the CIDs that show them.
    std::expected<source_shaping::ShapedRun, FontError> shape(std::string_view row) const;
};

// The /FontFile2 program of a font's own descriptor, decoded tolerantly.
std::optional<Bytes> embedded_truetype(const Document& doc, const Dict& font);
// The repaired (CID, character) list of a THSarabunPSK font whose ToUnicode
// matches one of the known damaged forms.
std::optional<std::vector<std::pair<std::uint16_t, char32_t>>> recovered_thai_map(const Document& doc,
                                                                                 const Dict& font);

}  // namespace dovel_fonts::pdf::thai
