/*
 * Turns a Type 0 font dictionary into an object that answers, for a character code, which glyph to
 * draw, its outline and width, and the text it stands for. Type0Font::make reads the encoding
 * CMap, the first descendant font, an embedded or substitute program, the metrics and the sources
 * of text, each step relying on fields set by earlier ones. Afterwards the look-ups go from code
 * to CID through the encoding, and from CID to glyph, width or text. The W and W2 arrays are
 * reduced to sorted runs of CIDs, so wide ranges cost little. Without a usable encoding,
 * descendant or program there is no font; other unreadable parts leave defaults or a weaker source
 * of text.
 */
#include "lurra/interpret/font/cid.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "fonts/tables/tables.h"
#include "lurra/interpret/font/font.h"
#include "lurra/interpret/font/glyph_names.h"
#include "lurra/interpret/font/program.h"
#include "lurra/interpret/font/sfnt.h"
#include "lurra/interpret/font/simple_font.h"
#include "lurra/interpret/font/standard_font.h"
#include "lurra/syntax/object.h"

namespace lurra_interpret::font::cid {

namespace {

using lurra_syntax::object::Array;
using lurra_syntax::object::Dict;
using lurra_syntax::object::Number;
using lurra_syntax::object::Object;

// Elements of an array in order, references resolved.
class Elements {
public:
    // Only a reference to the array is kept, so the array must outlive this object.
    explicit Elements(const Array& a) : array_(a), it_(a.raw_iter()) {}
    // Nothing at the end.
    std::optional<std::optional<Object>> next() {
        // The outer optional is empty only at the end of the array. An element without a usable
        // value comes back as an inner empty optional, which lets callers tell "no more" from "not
        // a number".
        auto e = it_.next();
        if (!e) return std::nullopt;
        if (e->is_ref) return std::optional<Object>(lurra_syntax::reader::resolve<Object>(e->ref.id(), array_.context));
        return std::optional<Object>(std::move(e->value));
    }

private:
    const Array& array_;
    lurra_syntax::object::array::ArrayIter it_;
};

// A missing value and a value of another type give the same answer, so callers have one case to
// handle.
std::optional<double> number_of(const std::optional<Object>& o) {
    if (!o) return std::nullopt;
    if (const Number* n = o->as<Number>()) return n->as_f64();
    return std::nullopt;
}

template <class V>
struct Entry {
    // Both ends are inclusive; a single CID has first equal to last.
    std::uint32_t first, last;
    V value;
};

// The runs of entries where a later entry for a CID replaces an earlier one:
// entries are taken from the last back, each keeping the CIDs no later entry
// took, so the work is O(n log n) in the entries however large and
// overlapping their ranges are, and nothing is held per CID.
template <class V>
CidRuns<V> runs_of(const std::vector<Entry<V>>& entries) {
    // Needs first <= last in each entry, which read_entries ensures. For 0..10 = A followed by
    // 5..7 = B, B is taken first and claims 5..7. A then gets what is left, 0..4 and 8..10, and
    // sorting gives A, B, A.
    CidRuns<V> out;
    if (entries.empty()) return out;
    // Most fonts write W in CID order without overlaps: the entries are the
    // pieces then.
    bool ordered = true;
    // The comparison is strict: 5..7 followed by 8..9 counts as ordered, but a shared CID or a
    // step backwards sends the whole list through the slower path.
    for (std::size_t i = 1; i < entries.size() && ordered; ++i) ordered = entries[i - 1].last < entries[i].first;
    std::vector<Entry<V>> pieces;
    if (ordered) pieces = entries;
    std::map<std::uint32_t, std::uint32_t> taken;  // disjoint, merged: first -> last
    for (auto e = entries.rbegin(); !ordered && e != entries.rend(); ++e) {
        std::uint32_t lo = e->first;
        const std::uint32_t hi = e->last;
        // The taken span reaching lo or after it; where to merge.
        auto it = taken.upper_bound(lo);
        // The span before lo is included when it covers lo or ends right before it, so touching
        // spans merge and the map stays small. Adding in 64 bits keeps a span ending at 0xFFFFFFFF
        // from wrapping to 0.
        if (it != taken.begin() && std::prev(it)->second + std::uint64_t{1} >= lo) --it;
        std::uint64_t from = lo;
        std::uint32_t merged_first = lo, merged_last = hi;
        // A span starting right after hi is visited too, only to be merged; it takes no CIDs away
        // from this entry. Each span visited is erased, and each entry adds one span, so the
        // erasures over the whole run cannot exceed the entries.
        while (it != taken.end() && it->first <= std::uint64_t{hi} + 1) {
            if (from < it->first && from <= hi)
                pieces.push_back({static_cast<std::uint32_t>(from), std::min(hi, it->first - 1), e->value});
            // Moves past the taken span. The value is 64 bits wide, so it can stand one above the
            // largest CID and end the loop's claims correctly.
            from = std::max<std::uint64_t>(from, std::uint64_t{it->second} + 1);
            merged_first = std::min(merged_first, it->first);
            merged_last = std::max(merged_last, it->second);
            it = taken.erase(it);
        }
        // What remains above the last taken span, or the whole entry if nothing overlapped it.
        if (from <= hi) pieces.push_back({static_cast<std::uint32_t>(from), hi, e->value});
        taken.emplace(merged_first, merged_last);
    }
    // The pieces are disjoint, so their first CIDs alone settle the order.
    if (!ordered) std::ranges::sort(pieces, [](const Entry<V>& a, const Entry<V>& b) { return a.first < b.first; });
    for (const auto& p : pieces) {
        // Touching pieces of the same value become one run: a list "1 [500 500 500]" arrives as
        // three entries and is stored as the single run 1..3.
        if (!out.runs.empty() && out.runs.back().last + std::uint64_t{1} == p.first &&
            CidRuns<V>::same(out.runs.back().value, p.value))
            out.runs.back().last = p.last;
        else
            out.runs.push_back({p.first, p.last, p.value});
    }
    out.runs.shrink_to_fit();
    return out;
}

// Reads the entries of W (N = 1) or W2 (N = 3). False when W2 must be
// emptied.
template <std::size_t N>
bool read_entries(const Array& a, std::vector<Entry<std::array<float, N>>>& out) {
    using V = std::array<float, N>;
    // Handles both forms of the arrays: [10 [500 600] 20 30 700] gives 500 for CID 10, 600 for CID
    // 11 and 700 for CIDs 20 to 30. Malformed input ends the reading but keeps the entries already
    // found, except for an incomplete triple in a list.
    Elements el(a);
    for (;;) {
        auto first = el.next();
        if (!first) return true;
        auto c0 = number_of(*first);
        if (!c0) return true;
        auto second = el.next();
        if (!second) return true;
        // The list form needs a non-negative integer CID, as it is counted up from there. With any
        // other number before a list, the code below finds no number in second and stops reading.
        if (*second && second->value().template as<Array>() && (*first)->as<Number>()->is_integer && *c0 >= 0) {
            // c [ ... ]
            const Array& inner = *second->value().template as<Array>();
            Elements in(inner);
            std::uint64_t cid = static_cast<std::uint64_t>(*c0);
            for (;; ++cid) {
                V v{};
                auto x = in.next();
                // The end of the list, or a non-number where a new entry would start, closes this
                // list only; the outer array is read on.
                if (!x) break;
                auto n0 = number_of(*x);
                if (!n0) break;
                v[0] = to_f32(*n0);
                for (std::size_t k = 1; k < N; ++k) {
                    auto y = in.next();
                    auto nk = y ? number_of(*y) : std::nullopt;
                    // Only reached with N = 3, since for widths the inner loop has no turns. The
                    // caller throws away what was already put into out.
                    if (!nk) return false;  // an incomplete triple
                    v[k] = to_f32(*nk);
                }
                // Checked before the CID is narrowed to 32 bits. CIDs only rise within a list, so
                // the rest of it can be skipped.
                if (cid > MAX_METRIC_CID) break;
                out.push_back({static_cast<std::uint32_t>(cid), static_cast<std::uint32_t>(cid), v});
            }
            continue;
        }
        // cfirst clast value...
        auto c1 = number_of(*second);
        if (!c1) return true;
        V v{};
        for (std::size_t k = 0; k < N; ++k) {
            auto x = el.next();
            auto n = x ? number_of(*x) : std::nullopt;
            if (!n) return true;
            v[k] = to_f32(*n);
        }
        // The upper end is cut to the limit while still a double, since converting a double
        // outside the integer's range is undefined. Once lo <= hi holds, lo is bounded as well.
        const double lo = *c0, hi = std::min<double>(*c1, MAX_METRIC_CID);
        // Written as a negated comparison so that a NaN end is rejected too. A bad range is
        // skipped alone, as its values have been consumed and the next entry starts in the right
        // place.
        if (!(lo <= hi) || lo < 0) continue;
        out.push_back({static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(hi), v});
    }
}

}  // namespace

CidWidths read_widths(const Array& w) {
    try {
        std::vector<Entry<float>> entries;
        {
            // This block frees the one-element arrays before runs_of builds its own lists, which
            // keeps the peak of memory lower for large W arrays.
            std::vector<Entry<std::array<float, 1>>> read;
            read_entries<1>(w, read);
            entries.reserve(read.size());
            for (const auto& e : read) entries.push_back({e.first, e.last, e.value[0]});
        }
        return runs_of(entries);
    } catch (...) {  // out of memory: no widths
        return {};
    }
}

CidVerticalMetrics read_vertical_metrics(const Array& w2) {
    try {
        std::vector<Entry<std::array<float, 3>>> entries;
        // Unlike W, which keeps what it could read, a W2 with an incomplete triple in a list
        // counts as absent, and the CIDs then use the default vertical metrics.
        if (!read_entries<3>(w2, entries)) return {};
        return runs_of(entries);
    } catch (...) {
        return {};
    }
}

// Works on the descendant font's dictionary, not on the Type 0 one. A key that is absent or of the
// wrong type leaves the member as CidMetrics sets it.
CidMetrics read_metrics(const lurra_syntax::object::Dict& d) {
    CidMetrics m;
    if (auto dw = d.get<Number>("DW")) m.default_width = to_f32(dw->as_f64());
    if (auto dw2 = d.get<Array>("DW2")) {
        Elements el(*dw2);
        // The two numbers are collected aside, so that an array with one good and one bad element
        // does not replace half of the default.
        std::array<float, 2> v{};
        bool ok = true;
        for (float& x : v) {
            auto e = el.next();
            auto n = e ? number_of(*e) : std::nullopt;
            if (!n) {
                ok = false;
                break;
            }
            x = to_f32(*n);
        }
        // DW2 is accepted only with exactly two elements; a third one of whatever type makes the
        // default stay.
        if (ok && !el.next()) m.default_vertical_metrics = v;
    }
    if (auto w = d.get<Array>("W")) m.widths = read_widths(*w);
    if (auto w2 = d.get<Array>("W2")) m.vertical_metrics = read_vertical_metrics(*w2);
    return m;
}

namespace {
// The code comes without its length in bytes, so lengths 1 to 4 are tried and the shortest one
// with a mapping wins. An unmapped code becomes CID 0.
std::uint32_t cid_or_zero(const cmap::CMap& encoding, std::uint32_t code) {
    for (int n = 1; n <= 4; ++n)
        if (auto cid = encoding.lookup_cid(code, n)) return *cid;
    return 0;
}
}  // namespace

// Only one axis moves. A W2 triple has its vertical advance first, while DW2 has it second: with
// DW2 [880 -1000], a CID without a W2 entry advances by (0, -1000).
Vector2 code_advance(const cmap::CMap& encoding, const CidMetrics& m, bool horizontal, std::uint32_t code) {
    const std::uint32_t cid = cid_or_zero(encoding, code);
    if (horizontal) return {m.widths.get(cid).value_or(m.default_width), 0};
    if (auto v = m.vertical_metrics.get(cid)) return {0, (*v)[0]};
    return {0, m.default_vertical_metrics[1]};
}

// The result is the position vector of the vertical origin, negated. With no W2 entry the origin
// is centred over the glyph: a width of 1000 and DW2 [880 -1000] give (-500, -880).
Vector2 origin_displacement(const cmap::CMap& encoding, const CidMetrics& m, bool horizontal, std::uint32_t code) {
    if (horizontal) return {};
    const std::uint32_t cid = cid_or_zero(encoding, code);
    if (auto v = m.vertical_metrics.get(cid)) return {-double{(*v)[1]}, -double{(*v)[2]}};
    const float w = m.widths.get(cid).value_or(m.default_width);
    return {-double{w} / 2, -double{m.default_vertical_metrics[0]}};
}

std::optional<cmap::CMap> read_encoding(const lurra_syntax::object::Dict& type0, const cmap::Loader& loader) {
    using lurra_syntax::object::Name;
    using lurra_syntax::object::Stream;
    if (auto n = type0.get<Name>("Encoding")) {
        const std::string_view name = n->view();
        // The two identity encodings are built in place and work without a loader. Other
        // predefined names need one to supply the CMap's bytes.
        if (name == "Identity-H" || name == "Identity-V") return cmap::CMap::identity(name == "Identity-V");
        if (!loader) return std::nullopt;
        auto bytes = loader(name);
        if (!bytes || !*bytes) return std::nullopt;
        return cmap::CMap::parse(**bytes, loader, 0);
    }
    if (auto s = type0.get<Stream>("Encoding")) {
        // Decoding is bounded, so a small compressed stream cannot expand without limit. If it
        // fails, there is no encoding and Type0Font::make gives no font.
        auto data = s->decoded_within(ENCODING_CMAP_DECODE_LIMIT);
        if (!data) return std::nullopt;
        return cmap::CMap::parse(data->bytes(), loader, 0);
    }
    return std::nullopt;
}

// The name is what the loader is asked for. Families other than these four have none here, and
// make then goes without such a map.
std::optional<std::string_view> ucs2_map_name(cmap::Family family) {
    switch (family) {
        case cmap::Family::AdobeJapan1: return "Adobe-Japan1-UCS2";
        case cmap::Family::AdobeGB1: return "Adobe-GB1-UCS2";
        case cmap::Family::AdobeCNS1: return "Adobe-CNS1-UCS2";
        case cmap::Family::AdobeKorea1: return "Adobe-Korea1-UCS2";
        default: return std::nullopt;
    }
}

std::optional<cmap::CMap> Ucs2::parse(std::span<const std::uint8_t> bytes, const cmap::Loader& loader) {
    return cmap::CMap::parse(bytes, loader, 0);
}

// The map is parsed on the first call, and concurrent callers wait for that one parse. A map that
// cannot be parsed gives null on this and later calls, without a new attempt. The pointer belongs
// to this object and must not outlive it.
const cmap::CMap* Ucs2::cmap() const {
    std::call_once(once_, [this] {
        if (bytes_) map_ = parse(*bytes_, loader_);
        // Released only after parsing: if parse throws, call_once stays open and the next call
        // still has the bytes to try again.
        bytes_.reset();  // the bytes and the loader are not needed again
        loader_ = nullptr;
    });
    return map_ ? &*map_ : nullptr;
}

}  // namespace lurra_interpret::font::cid

// ---------------------------------------------------------------- Type 0 fonts

namespace lurra_interpret::font::cid {

namespace {

using lurra_syntax::object::Array;
using lurra_syntax::object::Dict;
using lurra_syntax::object::Name;
using lurra_syntax::object::Number;
using lurra_syntax::object::Object;
using lurra_syntax::object::Stream;
using lurra_syntax::object::String;

// The big-endian readers check no bounds; each caller must first make sure that the bytes are
// there.
std::uint32_t be16(std::span<const std::uint8_t> b, std::size_t at) { return std::uint32_t(b[at]) << 8 | b[at + 1]; }
std::uint32_t be24(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t(b[at]) << 16 | std::uint32_t(b[at + 1]) << 8 | b[at + 2];
}
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) { return be16(b, at) << 16 | be16(b, at + 2); }

// Surrogates are excluded because they are not characters by themselves and must not end up in a
// u32string.
bool is_scalar(std::uint32_t c) { return c < 0x110000 && !(c >= 0xD800 && c <= 0xDFFF); }
// The two Unicode blocks of variation selectors, VS1 to VS16 and VS17 to VS256.
bool is_selector(char32_t c) { return (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF); }

// Changes only A to Z, whatever the locale, and leaves other bytes alone.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The format-14 subtable of a 'cmap' table, or empty.
std::span<const std::uint8_t> variation_subtable(std::span<const std::uint8_t> cmap) {
    if (cmap.size() < 4) return {};
    const std::uint32_t n = be16(cmap, 2);
    for (std::uint32_t i = 0; i < n; ++i) {
        // The table has a 4-byte header followed by 8-byte records: platform, encoding and a
        // 32-bit offset from the table's start.
        const std::size_t r = 4 + std::size_t{i} * 8;
        if (r + 8 > cmap.size()) break;
        if (be16(cmap, r) != 0 || be16(cmap, r + 2) != 5) continue;
        const std::uint32_t off = be32(cmap, r + 4);
        // Requires the 10 bytes of the subtable's header, which variation relies on: it reads a
        // count at byte 6 and subtracts 10 from the size.
        if (off + std::size_t{10} > cmap.size() || be16(cmap, off) != 14) continue;
        return cmap.subspan(off);
    }
    return {};
}

// The Unicode subtable the font's cmap offers first.
std::span<const std::uint8_t> unicode_subtable(const OpenTypeFontBlob& program) {
    // The outer loop follows this list, so preference beats the order in the file. Subtables that
    // can reach beyond U+FFFF stand before those limited to the Basic Multilingual Plane.
    static constexpr std::pair<std::uint16_t, std::uint16_t> order[] = {{3, 10}, {0, 6}, {0, 4}, {3, 1},
                                                                          {0, 3}, {0, 2}, {0, 1}, {0, 0}};
    const auto& records = program.cmap_records();
    for (auto [p, e] : order)
        for (const auto& r : records)
            if (r.platform == p && r.encoding == e && !r.subtable.empty()) return r.subtable;
    return {};
}

// Default means that the ordinary cmap glyph is the right one, so callers carry on with the plain
// look-up just as for None.
enum class Variation { None, Default, Glyph };

// A format-14 record's answer for (c, selector): the default mapping, a
// glyph of its own, or nothing.
Variation variation(std::span<const std::uint8_t> sub, char32_t c, char32_t v, std::uint32_t& glyph) {
    // The subtable must have at least 10 bytes, as variation_subtable ensures. The glyph is
    // written only when the answer is Glyph.
    const std::uint32_t count = be32(sub, 6);
    // Records take 11 bytes: a 3-byte selector and two 4-byte offsets. The stated count is capped
    // by what fits, so a false count cannot lead the search outside the data.
    std::size_t lo = 0, hi = std::min<std::size_t>(count, (sub.size() - 10) / 11);
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2, r = 10 + mid * 11;
        const std::uint32_t sel = be24(sub, r);
        if (sel < v) {
            lo = mid + 1;
            continue;
        }
        if (sel > v) {
            hi = mid;
            continue;
        }
        // Both offsets count from the start of the subtable, and 0 means that the list is absent.
        const std::uint32_t def = be32(sub, r + 3), non = be32(sub, r + 7);
        if (def != 0 && def + std::size_t{4} <= sub.size()) {
            const std::size_t n = std::min<std::size_t>(be32(sub, def), (sub.size() - def - 4) / 4);
            std::size_t a = 0, b = n;
            while (a < b) {
                const std::size_t m = (a + b) / 2, at = def + 4 + m * 4;
                // A default range is a 3-byte start and a byte for how many characters follow it:
                // start 0x4E00 with 2 covers U+4E00 to U+4E02.
                const std::uint32_t start = be24(sub, at), end = start + sub[at + 3];
                if (c < start) b = m;
                else if (c > end) a = m + 1;
                else return Variation::Default;
            }
        }
        if (non != 0 && non + std::size_t{4} <= sub.size()) {
            // Entries here take 5 bytes, a 3-byte character and a 2-byte glyph, and are again
            // capped to the data.
            const std::size_t n = std::min<std::size_t>(be32(sub, non), (sub.size() - non - 4) / 5);
            std::size_t a = 0, b = n;
            while (a < b) {
                const std::size_t m = (a + b) / 2, at = non + 4 + m * 5;
                const std::uint32_t u = be24(sub, at);
                if (c < u) b = m;
                else if (c > u) a = m + 1;
                else {
                    glyph = be16(sub, at + 3);
                    return Variation::Glyph;
                }
            }
        }
        return Variation::None;
    }
    return Variation::None;
}

// Only the first element is looked at. The raw iterator hands out references as they stand, so one
// is resolved here through the array's context.
std::optional<Dict> first_descendant(const Dict& type0) {
    auto a = type0.get<Array>("DescendantFonts");
    if (!a) return std::nullopt;
    auto it = a->raw_iter();
    auto e = it.next();
    if (!e) return std::nullopt;
    if (e->is_ref) return lurra_syntax::reader::resolve<Dict>(e->ref.id(), a->context);
    if (const Dict* d = e->value ? e->value->as<Dict>() : nullptr) return *d;
    return std::nullopt;
}

std::optional<cmap::CharacterCollection> system_info(const Dict& descendant) {
    auto info = descendant.get<Dict>("CIDSystemInfo");
    if (!info) return std::nullopt;
    auto reg = info->get<String>("Registry");
    auto ord = info->get<String>("Ordering");
    // Registry and Ordering are both needed to name a collection. The Supplement is optional and
    // keeps its default when absent or not an integer.
    if (!reg || !ord) return std::nullopt;
    cmap::CharacterCollection c;
    auto rb = reg->as_bytes();
    auto ob = ord->as_bytes();
    c.registry.assign(rb.begin(), rb.end());
    c.ordering.assign(ob.begin(), ob.end());
    c.family = cmap::family_of(c.registry, c.ordering);
    if (auto s = info->get<Number>("Supplement"); s && s->is_integer) c.supplement = static_cast<std::int32_t>(s->as_i64());
    return c;
}

// Whether bytes begin like an OpenType/TrueType file or collection (a bare
// CFF program must not be taken for one).
bool looks_like_sfnt(std::span<const std::uint8_t> b) {
    if (b.size() < 4) return false;
    const std::uint32_t tag = be32(b, 0);
    return tag == 0x00010000u || tag == sfnt::tag("OTTO") || tag == sfnt::tag("true") || tag == sfnt::tag("ttcf") ||
           tag == sfnt::tag("typ1");
}

std::optional<FontType> open_embedded(const Dict* descriptor) {
    if (!descriptor) return std::nullopt;
    std::optional<Stream> s;
    // The first key holding a stream is used, but the key does not decide the format; the decoded
    // bytes do.
    for (const char* key : {"FontFile2", "FontFile3", "FontFile"})
        if ((s = descriptor->get<Stream>(key))) break;
    if (!s) return std::nullopt;
    auto bytes = decode_program(*s);
    if (!bytes) return std::nullopt;
    // Once the bytes have a readable sfnt directory, a failure to open them is final and CFF is
    // not tried. No result here makes make look for a substitute.
    if (looks_like_sfnt(**bytes) && sfnt::read_directory(**bytes, 0)) {
        if (auto b = OpenTypeFontBlob::make(*bytes, 0)) return FontType(std::move(*b));
        return std::nullopt;
    }
    if (auto b = CffFontBlob::make(*bytes)) return FontType(std::move(*b));
    if (auto b = Type1FontBlob::make(*bytes)) return FontType(std::move(*b));
    return std::nullopt;
}

bool is_to_unicode_identity(const Dict& type0) {
    auto n = type0.get<Name>("ToUnicode");
    return n && (n->view() == "Identity-H" || n->view() == "Identity-V");
}

}  // namespace

std::optional<FontType> open_substitute(const Dict& type0, const Dict* descriptor,
                                        const std::optional<cmap::CharacterCollection>& collection,
                                        const FontResolver& resolver) {
    if (!resolver) return std::nullopt;
    std::optional<FontQuery> query;
    // A recognised standard font is asked for by its face. Otherwise the resolver gets a
    // description of the font, with the character collection if known.
    if (auto sel = standard_font::select_standard_font(type0, descriptor)) {
        query = FontQuery(sel->face);
    } else {
        auto q = FallbackFontQuery::with_descriptor(type0, descriptor);
        if (collection)
            q.character_collection = font::CharacterCollection{collection->registry, collection->ordering,
                                                               collection->supplement};
        query = FontQuery(std::move(q));
    }
    auto data = resolver(*query);
    if (!data || !data->bytes) return std::nullopt;
    // Bytes that look like an sfnt but cannot be opened as one still go on to the CFF attempt,
    // unlike in open_embedded.
    if (looks_like_sfnt(*data->bytes))
        if (auto b = OpenTypeFontBlob::make(data->bytes, data->face_index)) return FontType(std::move(*b));
    if (auto b = CffFontBlob::make(data->bytes)) return FontType(std::move(*b));
    return std::nullopt;
}

CidToGIdMap CidToGIdMap::read(std::span<const std::uint8_t> bytes) {
    CidToGIdMap m;
    // Two bytes per CID, with the CID as index; an odd last byte is ignored and entries above the
    // CID limit are dropped.
    const std::size_t pairs = std::min<std::size_t>(bytes.size() / 2, MAX_METRIC_CID + 1);
    m.cid_to_gid.resize(pairs);
    std::uint32_t max_gid = 0;
    for (std::size_t i = 0; i < pairs; ++i) {
        m.cid_to_gid[i] = static_cast<std::uint16_t>(be16(bytes, 2 * i));
        max_gid = std::max<std::uint32_t>(max_gid, m.cid_to_gid[i]);
    }
    // Sized by the highest glyph in use, with -1 for glyphs no CID leads to.
    if (pairs) m.gid_to_cid.assign(std::size_t{max_gid} + 1, -1);
    // When CIDs share a glyph the highest one stays: the bytes 00 00 00 05 00 05 map CIDs 1 and 2
    // to glyph 5, and glyph 5 back to CID 2.
    for (std::size_t i = 0; i < pairs; ++i) m.gid_to_cid[m.cid_to_gid[i]] = static_cast<std::int32_t>(i);
    return m;
}

bool is_arial_or_times(std::string_view name) {
    // Drops a subset prefix, which is six characters and a plus sign.
    if (name.find('+') == 6) name.remove_prefix(7);
    const std::size_t cut = name.find_first_of(" ,-");
    // "ABCDEF+TimesNewRomanPS-BoldMT" splits into "timesnewromanps" and "boldmt"; the style loses
    // its "mt" and the name is accepted. "ArialMT" has no style and passes as "arial", whereas
    // "Arial-Black" fails on its style.
    std::string family = ascii_lower(name.substr(0, cut));
    std::string style;
    if (cut != std::string_view::npos)
        for (char c : name.substr(cut + 1))
            if (c != ' ' && c != ',' && c != '-') style.push_back(c);
    style = ascii_lower(style);
    if (family.ends_with("mt")) family.resize(family.size() - 2);
    if (family != "arial" && family != "timesnewroman" && family != "timesnewromanps") return false;
    if (style.ends_with("mt")) style.resize(style.size() - 2);
    return style.empty() || style == "regular" || style == "bold" || style == "italic" || style == "bolditalic";
}

// A selector without a glyph of its own is dropped and the plain character is looked up. The
// result 0 means that no glyph was found.
std::uint32_t unicode_glyph(const OpenTypeFontBlob& program, char32_t c, std::optional<char32_t> selector) {
    if (selector) {
        auto sub = variation_subtable(program.cmap());
        if (!sub.empty()) {
            std::uint32_t g = 0;
            if (variation(sub, c, *selector, g) == Variation::Glyph) return g;
        }
    }
    auto sub = unicode_subtable(program);
    if (sub.empty()) return 0;
    return sfnt::cmap_lookup(sub, c);
}

// Decides whether the program numbers its glyphs as the document does, by comparing advances with
// the W widths. A single difference of more than one unit, or a glyph beyond the program's end,
// settles it as no.
bool advances_match_widths(const OpenTypeFontBlob& program, const CidWidths& widths,
                           const std::optional<CidToGIdMap>& cid_to_gid) {
    const std::uint32_t glyphs = program.glyph_count();
    std::uint32_t checked = 0;
    std::vector<float> distinct;
    for (const auto& run : widths.runs) {
        for (std::uint32_t cid = run.first; cid <= run.last && checked < MAX_WIDTH_CHECKS; ++cid) {
            const std::uint32_t glyph = cid_to_gid ? cid_to_gid->gid(cid).value_or(0) : cid;
            if (glyph == 0) continue;  // .notdef says nothing of the order
            if (glyph >= glyphs) return false;
            const auto advance = program.advance(glyph);
            // The negated comparison also turns down a NaN.
            if (!advance || !(std::fabs(*advance - run.value) <= 1.0f)) return false;
            ++checked;
            // Equal widths prove little, as a monospaced font would match in any glyph order. So
            // several widths that differ by more than one unit must be seen: 500, 500.5 and 600
            // count as two.
            if (distinct.size() < MIN_DISTINCT_WIDTHS &&
                std::none_of(distinct.begin(), distinct.end(), [&](float w) { return std::fabs(w - run.value) <= 1.0f; }))
                distinct.push_back(run.value);
        }
        if (checked >= MAX_WIDTH_CHECKS) break;
    }
    return checked >= MIN_WIDTH_CHECKS && distinct.size() >= MIN_DISTINCT_WIDTHS;
}

// Inverts the cmap by asking for each character of the Basic Multilingual Plane in rising order.
// The lowest character of a glyph wins, so a glyph shared by U+0020 and U+00A0 reads as U+0020; 0
// marks a glyph without a character.
std::vector<char32_t> glyph_characters(const OpenTypeFontBlob& program) {
    const std::uint32_t glyphs = std::min<std::uint32_t>(program.glyph_count(), 65'536);
    std::vector<char32_t> out(glyphs, 0);
    const auto sub = unicode_subtable(program);
    if (sub.empty()) return out;
    for (char32_t c = 0x20; c <= 0xFFFF; ++c) {
        // Leaves out control characters, surrogates and noncharacters, which are of no use as
        // text.
        if ((c >= 0x7F && c <= 0x9F) || (c >= 0xD800 && c <= 0xDFFF) || (c >= 0xFDD0 && c <= 0xFDEF) ||
            (c & 0xFFFE) == 0xFFFE)
            continue;
        const std::uint32_t g = sfnt::cmap_lookup(sub, c);
        if (g != 0 && g < glyphs && out[g] == 0) out[g] = c;
    }
    return out;
}

std::optional<Type0Font> Type0Font::make(const Dict& type0, const FontResolver& resolver, const cmap::Loader& loader) {
    auto encoding = read_encoding(type0, loader);
    if (!encoding) return std::nullopt;
    auto descendant = first_descendant(type0);
    if (!descendant) return std::nullopt;
    auto descriptor = descendant->get<Dict>("FontDescriptor");
    const Dict* desc = descriptor ? &*descriptor : nullptr;
    Type0Font f;
    // The encoding's own collection comes first, but an identity one says nothing about which
    // characters the CIDs mean, so the descendant's CIDSystemInfo is used then. This has to be
    // settled before open_substitute, which passes it to the resolver.
    if (const auto& c = encoding->collection(); c && c->family != cmap::Family::AdobeIdentity) f.collection = c;
    else f.collection = system_info(*descendant);
    auto program = open_embedded(desc);
    if (!program) {
        program = open_substitute(type0, desc, f.collection, resolver);
        if (!program) return std::nullopt;
        f.substitute_program = true;
    }
    f.program = std::move(*program);
    f.metrics = read_metrics(*descendant);
    // Only a stream gives a map. With a name such as Identity, cid_to_gid stays empty and the
    // look-ups take the CID itself as the glyph index.
    if (auto s = descendant->get<Stream>("CIDToGIDMap")) {
        if (auto data = s->decoded_within(CID_TO_GID_DECODE_LIMIT)) f.cid_to_gid = CidToGIdMap::read(data->bytes());
    }
    f.to_unicode = cmap::read_to_unicode(type0, loader);
    f.identity_to_unicode = is_to_unicode_identity(type0);
    const auto family = f.collection ? f.collection->family : cmap::Family::Other;
    f.known_cjk_collection = family == cmap::Family::AdobeJapan1 || family == cmap::Family::AdobeGB1 ||
                             family == cmap::Family::AdobeCNS1 || family == cmap::Family::AdobeKorea1;
    if (auto name = ucs2_map_name(family); name && loader) {
        if (auto bytes = loader(*name); bytes && *bytes) {
            // A substitute without ToUnicode needs this map to choose glyphs, so it is parsed at
            // once and takes the place of to_unicode, looked up by CID instead of by code. In the
            // other case it serves text only and waits until it is first asked for.
            if (f.substitute_program && !f.to_unicode) {
                if ((f.to_unicode = Ucs2::parse(**bytes, loader))) f.unicode_keyed_by_cid = true;
            } else {
                f.ucs2 = std::make_unique<Ucs2>(*bytes, loader);
            }
        }
    }
    f.base_font = base_font_name(type0);
    f.symbol_face = symbol_faces::face_of(f.base_font.value_or(""));
    if (f.substitute_program && !f.known_cjk_collection) {
        auto sub = descendant->get<Name>("Subtype");
        auto name = descendant->get<Name>("BaseFont");
        if (sub && sub->view() == "CIDFontType2" && name) f.standard_mac_names = is_arial_or_times(name->as_str());
    }
    // A substitute that is the document's own font (its advances are the
    // /W widths, glyph for glyph) tells the text of each glyph by its cmap;
    // any other substitute numbers its glyphs its own way and says nothing.
    if (f.substitute_program && !f.to_unicode && !f.ucs2 && !f.identity_to_unicode && !f.known_cjk_collection)
        if (const auto* open = std::get_if<OpenTypeFontBlob>(&f.program))
            if (advances_match_widths(*open, f.metrics.widths, f.cid_to_gid))
                f.substitute_characters = glyph_characters(*open);
    // The encoding is moved last, after its collection and writing direction have been read.
    f.flags = read_flags(desc);
    f.horizontal = !encoding->vertical();
    f.encoding = std::move(*encoding);
    return f;
}

// Finds a substitute's glyph by the character the code stands for. It needs to_unicode to be set,
// which map_code checks; no result means that by_cid should decide.
std::optional<std::uint32_t> Type0Font::unicode_directed(std::uint32_t cid, std::uint32_t code) const {
    const std::uint32_t key = unicode_keyed_by_cid ? cid : code;
    std::optional<char32_t> c, v;
    if (auto t = to_unicode->lookup_unicode(key)) {
        // One character, or one with a variation selector, can name a glyph. Text such as "fi"
        // written as two letters cannot, and is left to by_cid.
        if (t->size() == 1) {
            c = (*t)[0];
        } else if (t->size() == 2 && is_selector((*t)[1])) {
            c = (*t)[0];
            v = (*t)[1];
        } else {
            return std::nullopt;
        }
    } else {
        // Some maps hold the value as a CID mapping; it is then read as a character, if it is a
        // valid one.
        for (int n = 1; n <= 4 && !c; ++n)
            if (auto u = to_unicode->lookup_cid(key, n); u && is_scalar(*u)) c = static_cast<char32_t>(*u);
        if (!c) return std::nullopt;
    }
    if (const auto* cff = std::get_if<CffFontBlob>(&program)) {
        // A bare CFF program has no cmap, so the character is turned into a glyph name and
        // searched by that.
        if (auto name = generated::glyph_names::get_reverse(*c))
            if (auto g = cff->glyph_index_by_name(*name)) return g;
        if (*c == 0xAD)
            if (auto g = cff->glyph_index_by_name("hyphen")) return g;
        return std::nullopt;
    }
    if (const auto* open = std::get_if<OpenTypeFontBlob>(&program)) {
        if (v) {
            auto sub = variation_subtable(open->cmap());
            if (!sub.empty()) {
                std::uint32_t g = 0;
                if (variation(sub, *c, *v, g) == Variation::Glyph) return g;
            }
        }
        auto sub = unicode_subtable(*open);
        if (sub.empty()) return std::nullopt;
        if (std::uint32_t g = sfnt::cmap_lookup(sub, *c)) return g;
        // Spaces of other kinds, such as the no-break and the ideographic space, borrow the plain
        // space glyph when the program lacks their own.
        if (*c == 0xA0 || *c == 0x202F || *c == 0x205F || *c == 0x3000 || (*c >= 0x2000 && *c <= 0x200A))
            if (std::uint32_t g = sfnt::cmap_lookup(sub, 0x20)) return g;
    }
    return std::nullopt;
}

std::uint32_t Type0Font::by_cid(std::uint32_t cid) const {
    const auto* cff = std::get_if<CffFontBlob>(&program);
    const bool cid_keyed = cff && cff->is_cid_keyed();
    // The CID, or its mapped glyph index, is a place in the standard Macintosh order, while this
    // CFF numbers its glyphs in its own way. The name links the two: index 36 is "A", which is
    // then looked up by name.
    if (standard_mac_names && cff && !cid_keyed && cid <= MAX_METRIC_CID) {
        const std::uint32_t index = cid_to_gid ? cid_to_gid->gid(cid).value_or(0) : cid;
        if (index <= 257) {
            std::string_view name = dovel_fonts::tables::mac_glyph_names()[index];
            if (name == "nonmarkingreturn" || name == "nonbreakingspace" || name == ".null") name = "space";
            return cff->glyph_index_by_name(name).value_or(0);
        }
    }
    // Glyph numbers of such a substitute have no relation to the collection's CIDs, so .notdef is
    // given rather than an arbitrary glyph.
    if (substitute_program && known_cjk_collection && !cid_keyed) return 0;
    if (std::holds_alternative<Type1FontBlob>(program)) return cid;
    if (!cid_keyed) {
        if (cid_to_gid) return cid_to_gid->gid(cid).value_or(0);
        return cid & 0xFFFF;
    }
    // In a CID-keyed program the charset, not the glyph's position, tells which glyph carries the
    // CID.
    if (!cid_to_gid) return cff->glyph_of_cid(cid).value_or(0);
    if (auto c = cid_to_gid->cid(cid)) return *c;
    return cid & 0xFFFF;
}

// An unmapped code gives glyph 0. Only substitutes are searched by character; an embedded program
// is addressed by CID, even when a ToUnicode map exists.
std::uint32_t Type0Font::map_code(std::uint32_t code) const {
    auto cid = cid_of_code(encoding, code);
    if (!cid) return 0;
    if (substitute_program && to_unicode)
        if (auto g = unicode_directed(*cid, code)) return *g;
    return by_cid(*cid);
}

OutlinePath Type0Font::outline(std::uint32_t glyph, std::uint32_t code) const {
    const auto* open = std::get_if<OpenTypeFontBlob>(&program);
    const bool fitted = substitute_program && open;
    // A substitute's outline is fitted to the width: where its outlines are
    // the file's own, its advance is read from the same load; CFF outlines
    // and the file's metrics are two faces, the advance only loaded for a
    // glyph that draws.
    std::optional<float> advance;
    OutlinePath path;
    if (fitted && !open->cff()) {
        path = open->outline_and_advance(glyph, advance);
    } else {
        path = std::visit([glyph](const auto& p) { return p.outline_glyph(glyph); }, program);
        if (fitted && !path.empty()) advance = open->advance(glyph);
    }
    if (!fitted || path.empty()) return path;
    auto cid = cid_of_code(encoding, code);
    if (!cid) return path;
    // Only a width listed in W causes fitting; the default width does not.
    auto width = metrics.widths.get(*cid);
    // A zero advance cannot be divided by, and equal widths need no change. A width of 500 against
    // an advance of 1000 scales x by 0.5 and leaves the height as it is.
    if (!advance || !width || *advance == 0 || *advance == *width) return path;
    path.scale_translate(double{*width} / double{*advance}, 1, 0, 0);
    return path;
}

std::optional<std::u32string> Type0Font::as_unicode(std::uint32_t code) const {
    // For a recognised symbol face the mapped text is only an input to text_of; for other fonts it
    // is the answer.
    if (symbol_face == symbol_faces::Face::None) return mapped_text(code);
    return symbol_faces::text_of(symbol_face, code, mapped_text(code), false);
}

// The sources are tried from the most direct to the weakest. An identity ToUnicode or a parsed
// UCS2 map gives the final answer even if it is empty, while a ToUnicode map without the code lets
// the later sources try.
std::optional<std::u32string> Type0Font::mapped_text(std::uint32_t code) const {
    if (identity_to_unicode) {
        // The code is itself the character here, with control characters refused: code 65 gives
        // "A" and code 10 gives nothing.
        if (is_scalar(code) && code >= 32 && !(code >= 127 && code <= 159))
            return std::u32string(1, static_cast<char32_t>(code));
        return std::nullopt;
    }
    if (to_unicode) {
        // The key must match the way the map was obtained in make: by CID for the collection's
        // UCS2 map, by code for the document's own.
        const std::uint32_t key = unicode_keyed_by_cid ? cid_of_code(encoding, code).value_or(0) : code;
        if (auto t = to_unicode->lookup_unicode(key)) return t;
        for (int n = 1; n <= 4; ++n)
            if (auto u = to_unicode->lookup_cid(key, n); u && is_scalar(*u))
                return std::u32string(1, static_cast<char32_t>(*u));
    }
    if (ucs2) {
        if (const cmap::CMap* map = ucs2->cmap()) {
            auto cid = cid_of_code(encoding, code);
            if (!cid) return std::nullopt;
            return map->lookup_unicode(*cid);
        }
    }
    if (!substitute_characters.empty()) {
        const auto cid = cid_of_code(encoding, code);
        if (!cid) return std::nullopt;
        // The same step from CID to glyph as in advances_match_widths, whose success is what
        // allowed this table to be filled.
        const std::uint32_t glyph = cid_to_gid ? cid_to_gid->gid(*cid).value_or(0) : *cid;
        if (glyph != 0 && glyph < substitute_characters.size() && substitute_characters[glyph] != 0)
            return std::u32string(1, substitute_characters[glyph]);
    }
    return standard_order_text(code);
}

std::optional<std::u32string> Type0Font::standard_order_text(std::uint32_t code) const {
    // An unembedded Arial or Times New Roman keeps its first 258 glyphs in the
    // standard Macintosh order, whatever program stands in for it; without
    // any map to Unicode, those glyphs' names are what the codes say.
    if (!standard_mac_names) return std::nullopt;
    const auto cid = cid_of_code(encoding, code);
    if (!cid || *cid > MAX_METRIC_CID) return std::nullopt;
    const std::uint32_t index = cid_to_gid ? cid_to_gid->gid(*cid).value_or(0) : *cid;
    if (index == 0 || index >= dovel_fonts::tables::mac_glyph_names().size()) return std::nullopt;
    std::string_view name = dovel_fonts::tables::mac_glyph_names()[index];
    // by_cid draws these two as a space, but they add no text.
    if (name == "nonmarkingreturn" || name == ".null") return std::nullopt;
    if (auto c = glyph_name_to_unicode(name)) return std::u32string(1, *c);
    return std::nullopt;
}

// Gives the horizontal width of a glyph in vertical writing, and nothing in horizontal writing. An
// unmapped code is treated as CID 0.
std::optional<float> Type0Font::vertical_glyph_width(std::uint32_t code) const {
    if (horizontal) return std::nullopt;
    const std::uint32_t cid = cid_of_code(encoding, code).value_or(0);
    return metrics.widths.get(cid).value_or(metrics.default_width);
}

}  // namespace lurra_interpret::font::cid
