// Type 0 (CID) fonts: the W and W2 metrics of a descendant font, read into
// dense tables of the 65,536 CIDs that can carry them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "lurra/interpret/font/cmap.h"

namespace lurra_syntax::object::array {
struct Array;
}
namespace lurra_syntax::object::dict {
class Dict;
}

namespace lurra_interpret::font::cid {

// CIDs above this are never given metrics.
inline constexpr std::uint32_t MAX_METRIC_CID = 65'535;

// W: a width per CID, or none (the font's DW then).
struct CidWidths {
    std::vector<float> width;  // empty, or MAX_METRIC_CID + 1 slots
    std::vector<bool> set;
    std::optional<float> get(std::uint32_t cid) const {
        if (cid >= set.size() || !set[cid]) return std::nullopt;
        return width[cid];
    }
};

// W2: (w1y, vx, vy) per CID, or none (the font's DW2 then).
struct CidVerticalMetrics {
    std::vector<std::array<float, 3>> metrics;
    std::vector<bool> set;
    std::optional<std::array<float, 3>> get(std::uint32_t cid) const {
        if (cid >= set.size() || !set[cid]) return std::nullopt;
        return metrics[cid];
    }
};

// Entries in order, "c [w ...]" or "cfirst clast w"; a later entry for a CID
// replaces an earlier one; the first entry that is neither ends the reading.
// The table is filled from the last entry back, each slot once, so the work
// is O(entries + 65,536) however large and overlapping the ranges are.
CidWidths read_widths(const lurra_syntax::object::array::Array& w);
// The same with triples; a triple whose w1y is there but whose vx or vy is
// missing or not a number empties the whole W2.
CidVerticalMetrics read_vertical_metrics(const lurra_syntax::object::array::Array& w2);

// A descendant font's metrics: W and DW, W2 and DW2 (vy, w1y).
struct CidMetrics {
    CidWidths widths;
    float default_width = 1000;
    CidVerticalMetrics vertical_metrics;
    std::array<float, 2> default_vertical_metrics{880, -1000};
};

// DW (a number, else 1000), DW2 (exactly two numbers, else (880, -1000)), W
// and W2 of a descendant font dictionary.
CidMetrics read_metrics(const lurra_syntax::object::dict::Dict& descendant);

struct Vector2 {
    double x = 0, y = 0;
    friend bool operator==(const Vector2&, const Vector2&) = default;
};

// The advance of a code in thousandths of text space, not scaled by the font
// size: (width, 0) horizontally, (0, w1y) vertically. The CID is the first
// of the 1- to 4-byte lookups that answers, 0 when none does.
Vector2 code_advance(const cmap::CMap& encoding, const CidMetrics& metrics, bool horizontal, std::uint32_t code);
// Where a glyph's origin sits, in glyph units: (0, 0) horizontally;
// vertically (-vx, -vy) from W2, else (-w/2, -DW2's vy) with w from W or DW.
Vector2 origin_displacement(const cmap::CMap& encoding, const CidMetrics& metrics, bool horizontal,
                            std::uint32_t code);

// CMap streams (Encoding CMaps) are decoded within this many bytes; what
// came is parsed.
inline constexpr std::uint64_t ENCODING_CMAP_DECODE_LIMIT = cmap::CMAP_DECODE_LIMIT;

// The encoding CMap of a Type 0 font: the names Identity-H and Identity-V
// give the built-in identity CMaps without asking the loader; another name
// goes to the loader and its bytes are parsed; a stream is decoded within
// ENCODING_CMAP_DECODE_LIMIT bytes and parsed (the loader serving usecmap).
// Nothing when the entry is missing or of another kind, the loader does not
// know the name, the stream does not decode or the CMap does not parse.
std::optional<cmap::CMap> read_encoding(const lurra_syntax::object::dict::Dict& type0, const cmap::Loader& loader);

// The predefined UCS-2 map of a CJK collection ("Adobe-Japan1-UCS2", ...);
// nothing for Adobe-Identity and other families.
std::optional<std::string_view> ucs2_map_name(cmap::Family family);

// A collection's UCS-2 map (CIDs to text), kept as the loader's bytes until
// text is first needed, then parsed once (also when several threads ask at
// once); a failed parse stays failed. Look it up with a code's CID.
class Ucs2 {
public:
    Ucs2(std::shared_ptr<const std::vector<std::uint8_t>> bytes, cmap::Loader loader)
        : bytes_(std::move(bytes)), loader_(std::move(loader)) {}
    // The parsed map, or null when it does not parse.
    const cmap::CMap* cmap() const;
    // Parses bytes at depth 0 with the loader serving usecmap.
    static std::optional<cmap::CMap> parse(std::span<const std::uint8_t> bytes, const cmap::Loader& loader);

private:
    mutable std::once_flag once_;
    mutable std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
    mutable cmap::Loader loader_;
    mutable std::optional<cmap::CMap> map_;
};

}  // namespace lurra_interpret::font::cid
