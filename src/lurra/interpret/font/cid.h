// Type 0 (CID) fonts: the W and W2 metrics of a descendant font, kept as
// runs of consecutive CIDs that share a value.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "lurra/interpret/cache.h"
#include "lurra/interpret/font/blob.h"
#include "lurra/interpret/font/cmap.h"
#include "lurra/interpret/font/symbol_faces.h"
#include "lurra/interpret/font/query.h"
#include <string>
#include <variant>

namespace lurra_syntax::object::array {
struct Array;
}
namespace lurra_syntax::object::dict {
class Dict;
}

namespace lurra_interpret::font::cid {

// A PDF number as a 32-bit float: values past the float range become
// infinities (a plain conversion of them is undefined).
inline float to_f32(double v) {
    if (v > 3.4028234663852886e38) return __builtin_inff();
    if (v < -3.4028234663852886e38) return -__builtin_inff();
    return static_cast<float>(v);
}

// CIDs above this are never given metrics.
inline constexpr std::uint32_t MAX_METRIC_CID = 65'535;

// Values by CID for CIDs 0 to MAX_METRIC_CID, or none: sorted, disjoint runs
// of consecutive CIDs with the same value (bit for bit), so a font's table
// costs its runs rather than a slot for each of the 65,536 CIDs.
template <class V>
struct CidRuns {
    struct Run {
        std::uint32_t first, last;
        V value;
    };
    std::vector<Run> runs;

    std::optional<V> get(std::uint32_t cid) const {
        auto it = std::upper_bound(runs.begin(), runs.end(), cid,
                                   [](std::uint32_t c, const Run& r) { return c < r.first; });
        if (it == runs.begin()) return std::nullopt;
        --it;
        if (cid > it->last) return std::nullopt;
        return it->value;
    }

    // The runs of a table with a slot per CID: values[c] where set[c].
    static CidRuns from_table(const std::vector<V>& values, const std::vector<bool>& set) {
        CidRuns out;
        const std::size_t n = std::min(values.size(), set.size());
        for (std::size_t c = 0; c < n; ++c) {
            if (!set[c]) continue;
            const auto cid = static_cast<std::uint32_t>(c);
            if (!out.runs.empty() && out.runs.back().last + 1 == cid && same(out.runs.back().value, values[c]))
                out.runs.back().last = cid;
            else
                out.runs.push_back({cid, cid, values[c]});
        }
        out.runs.shrink_to_fit();
        return out;
    }

    // Equal bit for bit (0 and -0 differ).
    static bool same(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }
    template <std::size_t N>
    static bool same(const std::array<float, N>& a, const std::array<float, N>& b) {
        for (std::size_t k = 0; k < N; ++k)
            if (!same(a[k], b[k])) return false;
        return true;
    }
};

// W: a width per CID, or none (the font's DW then).
using CidWidths = CidRuns<float>;

// W2: (w1y, vx, vy) per CID, or none (the font's DW2 then).
using CidVerticalMetrics = CidRuns<std::array<float, 3>>;

// Entries in order, "c [w ...]" or "cfirst clast w"; a later entry for a CID
// replaces an earlier one; the first entry that is neither ends the reading.
// The runs are made from the entries themselves, the last first, so the work
// is O(entries log entries) however large and overlapping the ranges are and
// nothing is held per CID.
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

// CIDToGIDMap streams are read within this many bytes: 65,536 pairs.
inline constexpr std::uint64_t CID_TO_GID_DECODE_LIMIT = 131'072;

// A CIDToGIDMap stream: CID to glyph id for the pairs given, and glyph id to
// CID where a later CID naming the same glyph replaces an earlier one.
struct CidToGIdMap {
    std::vector<std::uint16_t> cid_to_gid;  // by CID, as many as pairs read
    std::vector<std::int32_t> gid_to_cid;   // by glyph id, -1 for none
    std::optional<std::uint32_t> gid(std::uint32_t cid) const {
        if (cid >= cid_to_gid.size()) return std::nullopt;
        return cid_to_gid[cid];
    }
    std::optional<std::uint32_t> cid(std::uint32_t gid) const {
        if (gid >= gid_to_cid.size() || gid_to_cid[gid] < 0) return std::nullopt;
        return static_cast<std::uint32_t>(gid_to_cid[gid]);
    }
    // Pairs of big-endian 2-byte glyph ids, the pair at index i for CID i;
    // an odd last byte and pairs past the 65,536th are ignored.
    static CidToGIdMap read(std::span<const std::uint8_t> bytes);
};

// The font program of a Type 0 font.
using FontType = std::variant<OpenTypeFontBlob, CffFontBlob, Type1FontBlob>;

// The program the font resolver offers for a font the document does not
// embed: the standard face its names select, else a face like the one the
// descriptor describes, of the character collection when there is one.
std::optional<FontType> open_substitute(const lurra_syntax::object::dict::Dict& font_dict,
                                        const lurra_syntax::object::dict::Dict* descriptor,
                                        const std::optional<cmap::CharacterCollection>& collection,
                                        const FontResolver& resolver);

// Whether a (descendant) font name is Arial or Times New Roman in a plain
// style, whose substitutes have their first 258 glyphs in the standard
// Macintosh order.
bool is_arial_or_times(std::string_view name);

// /W entries compared with a substitute program's advances, at most.
inline constexpr std::uint32_t MAX_WIDTH_CHECKS = 4096;
// The least number of CIDs compared, and of distinct widths among them, for
// the advances to show the program's glyph order to be the font's.
inline constexpr std::uint32_t MIN_WIDTH_CHECKS = 16;
inline constexpr std::uint32_t MIN_DISTINCT_WIDTHS = 8;

// Whether a substitute program numbers its glyphs as the document's font
// does: every /W width of a CID (its glyph through the CIDToGIDMap, up to
// MAX_WIDTH_CHECKS of them) is the program's advance of that glyph within
// one unit, over at least MIN_WIDTH_CHECKS CIDs of at least
// MIN_DISTINCT_WIDTHS different widths (so that a fixed-pitch face proves
// nothing). A /W glyph the program lacks, or one without an advance, fails.
bool advances_match_widths(const OpenTypeFontBlob& program, const CidWidths& widths,
                           const std::optional<CidToGIdMap>& cid_to_gid);

// The character of each glyph of a program by its Unicode cmap read
// backwards (the lowest code point of a glyph mapped more than once; code
// points from U+0020 to U+FFFF without the surrogates, control characters
// and noncharacters), 0 for a glyph no code point maps; as many entries as
// the program has glyphs, at most 65,536.
std::vector<char32_t> glyph_characters(const OpenTypeFontBlob& program);

// A Type 0 font: fixed after construction except for the UCS-2 map's
// once-filled slot.
struct Type0Font {
    cmap::CMap encoding;
    // The font's ToUnicode, or for a substitute program without one the
    // collection's parsed UCS-2 map (then keyed by CID).
    std::optional<cmap::CMap> to_unicode;
    FontType program;
    std::optional<CidToGIdMap> cid_to_gid;  // absent: Identity
    bool substitute_program = false;
    bool unicode_keyed_by_cid = false;
    bool known_cjk_collection = false;
    bool standard_mac_names = false;
    // For a substitute program whose advances are the /W widths glyph for
    // glyph (`advances_match_widths`), and no other map to Unicode: its
    // `glyph_characters`, by which a code's glyph id tells its text.
    std::vector<char32_t> substitute_characters;
    bool horizontal = true;
    bool identity_to_unicode = false;
    CidMetrics metrics;
    std::optional<cmap::CharacterCollection> collection;
    std::unique_ptr<Ucs2> ucs2;  // unparsed until text is needed
    std::optional<std::string> base_font;
    // The symbol face /BaseFont names: its private-use texts read as what
    // its glyphs draw.
    symbol_faces::Face symbol_face = symbol_faces::Face::None;
    std::optional<std::uint32_t> flags;

    // Nothing (no warning) when the encoding, the descendant or every
    // program fails.
    static std::optional<Type0Font> make(const lurra_syntax::object::dict::Dict& type0, const FontResolver& resolver,
                                         const cmap::Loader& loader);

    std::uint32_t map_code(std::uint32_t code) const;
    Vector2 code_advance(std::uint32_t code) const {
        return cid::code_advance(encoding, metrics, horizontal, code);
    }
    Vector2 origin_displacement(std::uint32_t code) const {
        return cid::origin_displacement(encoding, metrics, horizontal, code);
    }
    // The program's outline, fitted to /W for a substitute OpenType program.
    OutlinePath outline(std::uint32_t glyph, std::uint32_t code) const;
    std::optional<std::u32string> as_unicode(std::uint32_t code) const;
    // The text of a code as the font's maps give it.
    std::optional<std::u32string> mapped_text(std::uint32_t code) const;
    // Across the column in vertical writing: W's width of the code's CID, or
    // DW; nothing in horizontal writing.
    std::optional<float> vertical_glyph_width(std::uint32_t code) const;

private:
    std::optional<std::uint32_t> unicode_directed(std::uint32_t cid, std::uint32_t code) const;
    // The text of a code by the standard Macintosh glyph names, for a font
    // whose glyph ids follow that order (`standard_mac_names`).
    std::optional<std::u32string> standard_order_text(std::uint32_t code) const;
    std::uint32_t by_cid(std::uint32_t cid) const;
};

// The glyph a program's Unicode cmap (and its format-14 variation records,
// when `selector` is given) gives a character; 0 for none.
std::uint32_t unicode_glyph(const OpenTypeFontBlob& program, char32_t c, std::optional<char32_t> selector);

}  // namespace lurra_interpret::font::cid
