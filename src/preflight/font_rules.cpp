/*
 * Checks the fonts of a PDF against rules on encodings, CMaps, widths, glyph coverage and Unicode
 * mapping, and reports each breach to a sink. The entry point at the end walks the object list,
 * picks the font dictionaries and sends each by subtype to the composite, TrueType or Type 1
 * checks. Those resolve indirect entries through the lookup, decode the embedded program and
 * compare it with what the dictionaries declare and with the codes the text shows. One decoder,
 * passed down by reference, carries a byte budget shared by the whole run. Data that can't be
 * decoded or opened ends the checks that depend on it without a finding.
 */
#include "preflight/font_rules.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <array>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cos/utf8.h"
#include "fonts/pdf/glyph_names.h"
#include "fonts/pdf/sfnt.h"

namespace dovel_preflight::font_rules {

namespace {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_fonts::pdf::ByteView;

// ISO 32000-1's predefined CMaps with the ordering of their collection.
constexpr std::pair<std::string_view, std::string_view> kPredefined[] = {
    {"GB-EUC-H", "GB1"},         {"GB-EUC-V", "GB1"},         {"GBpc-EUC-H", "GB1"},
    {"GBpc-EUC-V", "GB1"},       {"GBK-EUC-H", "GB1"},        {"GBK-EUC-V", "GB1"},
    {"GBKp-EUC-H", "GB1"},       {"GBKp-EUC-V", "GB1"},       {"GBK2K-H", "GB1"},
    {"GBK2K-V", "GB1"},          {"UniGB-UCS2-H", "GB1"},     {"UniGB-UCS2-V", "GB1"},
    {"UniGB-UTF16-H", "GB1"},    {"UniGB-UTF16-V", "GB1"},    {"B5pc-H", "CNS1"},
    {"B5pc-V", "CNS1"},          {"HKscs-B5-H", "CNS1"},      {"HKscs-B5-V", "CNS1"},
    {"ETen-B5-H", "CNS1"},       {"ETen-B5-V", "CNS1"},       {"ETenms-B5-H", "CNS1"},
    {"ETenms-B5-V", "CNS1"},     {"CNS-EUC-H", "CNS1"},       {"CNS-EUC-V", "CNS1"},
    {"UniCNS-UCS2-H", "CNS1"},   {"UniCNS-UCS2-V", "CNS1"},   {"UniCNS-UTF16-H", "CNS1"},
    {"UniCNS-UTF16-V", "CNS1"},  {"83pv-RKSJ-H", "Japan1"},   {"90ms-RKSJ-H", "Japan1"},
    {"90ms-RKSJ-V", "Japan1"},   {"90msp-RKSJ-H", "Japan1"},  {"90msp-RKSJ-V", "Japan1"},
    {"90pv-RKSJ-H", "Japan1"},   {"Add-RKSJ-H", "Japan1"},    {"Add-RKSJ-V", "Japan1"},
    {"EUC-H", "Japan1"},         {"EUC-V", "Japan1"},         {"Ext-RKSJ-H", "Japan1"},
    {"Ext-RKSJ-V", "Japan1"},    {"H", "Japan1"},             {"V", "Japan1"},
    {"UniJIS-UCS2-H", "Japan1"}, {"UniJIS-UCS2-V", "Japan1"}, {"UniJIS-UCS2-HW-H", "Japan1"},
    {"UniJIS-UCS2-HW-V", "Japan1"}, {"UniJIS-UTF16-H", "Japan1"}, {"UniJIS-UTF16-V", "Japan1"},
    {"KSC-EUC-H", "Korea1"},     {"KSC-EUC-V", "Korea1"},     {"KSCms-UHC-H", "Korea1"},
    {"KSCms-UHC-V", "Korea1"},   {"KSCms-UHC-HW-H", "Korea1"}, {"KSCms-UHC-HW-V", "Korea1"},
    {"KSCpc-EUC-H", "Korea1"},   {"UniKS-UCS2-H", "Korea1"},  {"UniKS-UCS2-V", "Korea1"},
    {"UniKS-UTF16-H", "Korea1"}, {"UniKS-UTF16-V", "Korea1"}, {"Identity-H", "Identity"},
    {"Identity-V", "Identity"},  {"UniJIS2004-UTF16-H", "Japan1"}, {"UniJIS2004-UTF16-V", "Japan1"},
    {"UniJISX0213-UTF32-H", "Japan1"}, {"UniJISX0213-UTF32-V", "Japan1"},
    {"UniJISX02132004-UTF32-H", "Japan1"}, {"UniJISX02132004-UTF32-V", "Japan1"},
    {"UniGB-UTF32-H", "GB1"},    {"UniGB-UTF32-V", "GB1"},    {"UniCNS-UTF32-H", "CNS1"},
    {"UniCNS-UTF32-V", "CNS1"},  {"UniKS-UTF32-H", "Korea1"},
};

// Decoding under the document's font budget.
class Decoder {
public:
    // Gives nothing for an object that isn't a stream, for a failed decode and once the budget is
    // spent. Results aren't kept, so a program shared by two fonts is decoded and charged twice.
    std::optional<std::vector<std::uint8_t>> decode(const Object& value) const {
        const auto* s = value.as_stream();
        if (s == nullptr || left_ == 0) return std::nullopt;
        auto d = s->decoded_within(kMaxFontBytes);
        if (!d) return std::nullopt;
        // The charge comes after decoding, so the stream that crosses the limit is still handed
        // out: with 10 bytes left, a 25-byte stream is returned, the budget drops to 0 and the
        // next call gives nothing. Clamping at 0 also keeps the unsigned subtraction from
        // wrapping.
        left_ = d->size() >= left_ ? 0 : left_ - d->size();
        return std::move(*d);
    }

private:
    // Mutable because the checks take the decoder by const reference yet must all draw on the same
    // count. Passing it by value would give each check a budget of its own.
    mutable std::uint64_t left_ = kFontBudget;
};

// Anything but a string reads as empty text, so a missing entry and an empty string look the same
// to callers.
std::string text_of(const Object& o) {
    if (const auto* s = o.as_string()) return std::string(s->bytes.begin(), s->bytes.end());
    return {};
}

// Used only as the label in findings. The lossy conversion is there because a PDF name may hold
// bytes that aren't valid UTF-8.
std::string font_name(const Dict& font) {
    const auto base = font.name("BaseFont");
    return base ? dovel_cos::utf8::lossy(*base) : std::string("(unnamed)");
}

// Registry, ordering and supplement of a CIDSystemInfo dictionary.
struct SystemInfo {
    std::string registry;
    std::string ordering;
    std::int64_t supplement = 0;
};

// No value means there is no dictionary to read. The collection comparison is then skipped, while
// the Unicode rule counts it as not mappable. A dictionary that lacks entries still gives a
// result, with empty strings and supplement 0.
std::optional<SystemInfo> system_info(const Lookup& lookup, const Object* value) {
    if (value == nullptr) return std::nullopt;
    Held v = lookup.held(*value);
    // The value may also be an array of dictionaries, of which only the first is looked at.
    if (const auto* a = v->as_array(); a != nullptr && !a->empty()) v = lookup.held(a->front());
    const Dict* d = dict_of(*v);
    if (d == nullptr) return std::nullopt;
    SystemInfo out;
    out.registry = text_of(*resolved_entry(lookup, *d, "Registry"));
    out.ordering = text_of(*resolved_entry(lookup, *d, "Ordering"));
    out.supplement = resolved_entry(lookup, *d, "Supplement")->as_int().value_or(0);
    return out;
}

// The integer a "/Key N def" in CMap data gives, the first one written.
std::optional<std::int64_t> data_integer(const std::vector<std::uint8_t>& data, std::string_view key) {
    // A view over the raw bytes, so the search copies nothing. The data must outlive it.
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    const auto at = text.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    // Starts right after the key: for "/WMode 1 def" the loops skip the space, take the digit run
    // "1" and return 1.
    std::size_t i = at + key.size();
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    std::size_t j = i;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    // With no digits std::stoll would throw, and with too many it could overflow; nine digits
    // always fit. A signed number has no digit at this point and so counts as absent.
    if (j == i || j - i > 9) return std::nullopt;
    return std::stoll(std::string(text.substr(i, j - i)));
}

// The names a CMap's data hands to "usecmap".
std::vector<std::string> data_usecmaps(const std::vector<std::uint8_t>& data) {
    std::vector<std::string> out;
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    std::size_t from = 0;
    // The cap bounds the work on data that repeats the operator many times.
    while (out.size() < 16) {
        const auto at = text.find("usecmap", from);
        if (at == std::string_view::npos) break;
        // Moves past the seven letters of the operator, so each search starts after the last match
        // and the loop ends.
        from = at + 7;
        // Reads backwards from the operator. In "/H usecmap" the match is at 3, e steps back over
        // the space to 2, and s stops at 1, just after the slash, which gives "H".
        std::size_t e = at;
        while (e > 0 && (text[e - 1] == ' ' || text[e - 1] == '\r' || text[e - 1] == '\n')) --e;
        std::size_t s = e;
        while (s > 0 && text[s - 1] != '/' && text[s - 1] != ' ' && text[s - 1] != '\n') --s;
        // Without a slash directly before it, the word isn't a name and is passed over.
        if (s > 0 && text[s - 1] == '/' && s < e) out.emplace_back(text.substr(s, e - s));
    }
    return out;
}

// The embedded CMap's own rules: WMode and what it uses.
void check_embedded_cmap(const Lookup& lookup, const Object& cmap, const Decoder& decoder, Sink& sink) {
    const Dict* d = dict_of(cmap);
    if (d == nullptr) return;
    const auto data = decoder.decode(cmap);
    // Only the checks on the CMap's text need the decoded data. The dictionary's own UseCMap entry
    // is checked below even when decoding fails.
    if (data) {
        const std::int64_t declared = resolved_entry(lookup, *d, "WMode")->as_int().value_or(0);
        // Both sides default to 0, horizontal writing, so leaving WMode out of both is consistent.
        // A dictionary without it and data with "/WMode 1 def" compare as 0 and 1 and are
        // reported.
        const std::int64_t written = data_integer(*data, "/WMode").value_or(0);
        if (declared != written) sink.report(Finding::CmapWMode);
        for (const auto& used : data_usecmaps(*data))
            if (!predefined_ordering(used)) sink.report(Finding::CmapUsesUnknown);
    }
    // Only a predefined CMap may be used, so an embedded one may not.
    if (const auto* use = d->get("UseCMap")) {
        const Held u = lookup.held(*use);
        const auto n = u->as_name();
        if (!n || !predefined_ordering(*n)) sink.report(Finding::CmapUsesUnknown);
    }
}

// The embedded program of a font descriptor and whether it is a TrueType one.
struct Program {
    std::vector<std::uint8_t> bytes;
    bool truetype = false;
};

// The first key present decides. If its stream can't be decoded the result is empty, and the
// remaining keys aren't tried.
std::optional<Program> program_of(const Lookup& lookup, const Dict& descriptor, const Decoder& decoder) {
    for (const char* key : {"FontFile2", "FontFile3", "FontFile"}) {
        const auto* v = descriptor.get(key);
        if (v == nullptr) continue;
        const Held s = lookup.held(*v);
        auto data = decoder.decode(*s);
        if (!data) return std::nullopt;
        Program p{std::move(*data), std::string_view(key) == "FontFile2"};
        if (std::string_view(key) == "FontFile3") {
            const Dict* sd = dict_of(*s);
            p.truetype = sd != nullptr && sd->name("Subtype") == "OpenType" &&
                         dovel_fonts::pdf::sfnt_table(p.bytes, dovel_fonts::pdf::tag("glyf")).has_value();
        }
        return p;
    }
    return std::nullopt;
}

// The returned dictionary may live inside what keep holds, so the caller must leave keep alive and
// unchanged for as long as it uses the pointer.
const Dict* descriptor_of(const Lookup& lookup, const Dict& font, Held& keep) {
    const auto* v = font.get("FontDescriptor");
    if (v == nullptr) return nullptr;
    keep = lookup.held(*v);
    return dict_of(*keep);
}

// Whether a width differs from an advance by more than 1/1000 em.
bool width_differs(double width, std::int64_t advance, std::uint16_t upem) {
    // Without an em size there is nothing to scale by. This avoids a division by zero and counts
    // as no difference.
    if (upem == 0) return false;
    // Scales the advance to the 1000-unit em that PDF widths use. An advance of 1229 at 2048 units
    // per em is about 600.1, so a width of 600 passes and 602 is reported.
    return std::fabs(width - static_cast<double>(advance) * 1000.0 / upem) > 1.0;
}

// The glyph a TrueType program shows for a simple font's code.
std::optional<std::uint32_t> simple_glyph(ByteView cmap, const std::vector<dovel_fonts::pdf::CmapRecord>& records,
                                          bool symbolic, std::uint32_t code) {
    // Finds the first subtable with this platform and encoding pair. The pointer refers into
    // records, so it is valid only while that vector is unchanged.
    auto find = [&](std::uint16_t p, std::uint16_t e) -> const dovel_fonts::pdf::CmapRecord* {
        for (const auto& r : records)
            if (r.platform == p && r.encoding == e) return &r;
        return nullptr;
    };
    if (symbolic) {
        if (const auto* r = find(3, 0)) {
            // Symbol subtables often place their glyphs in a private range, so code 0x41 is tried
            // as 0x41, 0xF041, 0xF141 and 0xF241. Glyph 0 counts as a miss and moves on to the
            // next candidate. If none hits, the other subtables aren't consulted.
            for (const std::uint32_t c : {code, 0xF000 + code, 0xF100 + code, 0xF200 + code})
                if (auto g = dovel_fonts::pdf::cmap_lookup(cmap, r->offset, c); g && *g != 0) return g;
            return std::nullopt;
        }
    }
    if (const auto* r = find(3, 1); r != nullptr && !symbolic) {
        // WinAnsi and Unicode agree on ASCII and on 160-255.
        if ((code >= 32 && code < 127) || code >= 160) return dovel_fonts::pdf::cmap_lookup(cmap, r->offset, code);
        return std::nullopt;
    }
    // Reached by a symbolic font without a (3,0) subtable and by a non-symbolic one without (3,1).
    // The Macintosh Roman subtable is keyed by single-byte codes, so the code goes in unchanged.
    if (const auto* r = find(1, 0)) return dovel_fonts::pdf::cmap_lookup(cmap, r->offset, code);
    // Last resort: a lone subtable is used whatever its platform and encoding.
    if (records.size() == 1) return dovel_fonts::pdf::cmap_lookup(cmap, records[0].offset, code);
    return std::nullopt;
}

// Widths and glyphs of a simple TrueType font against its program, for
// the codes the text shows.
void simple_glyphs(const Lookup& lookup, const Dict& font, const Program& program, bool symbolic,
                   const FontUse& use, const std::string& name, Sink& sink) {
    // The loop below indexes codes by every value from 0 to 255, so a table of another size can't
    // be used.
    if (use.codes.size() != 256) return;
    const auto cmap = dovel_fonts::pdf::sfnt_table(program.bytes, dovel_fonts::pdf::tag("cmap"));
    if (!cmap) return;
    const auto records = dovel_fonts::pdf::cmap_records(*cmap);
    auto face = dovel_fonts::pdf::FtFace::open_borrowed(program.bytes);
    if (!face) return;
    const auto first = resolved_entry(lookup, font, "FirstChar")->as_int();
    const Held widths = resolved_entry(lookup, font, "Widths");
    // Points into the object widths holds, so widths must stay in scope until the loop is done.
    const auto* a = widths->as_array();
    bool missing = false, differs = false;
    for (std::uint32_t code = 0; code < 256; ++code) {
        if (!use.codes[code]) continue;
        const auto glyph = simple_glyph(*cmap, records, symbolic, code);
        // Glyph 0 is .notdef, so here it counts as missing just like no mapping or an index past
        // the end of the program. The code then has no advance to compare.
        if (!glyph || *glyph == 0 || *glyph >= face->num_glyphs()) {
            missing = true;
            continue;
        }
        // Widths starts at FirstChar: with FirstChar 32, code 65 reads index 33. Codes outside the
        // array, or a font without either entry, skip only the width comparison; the glyph check
        // above has already run.
        if (!first || a == nullptr || code < *first || static_cast<std::size_t>(code - *first) >= a->size()) continue;
        const auto w = lookup.held((*a)[code - *first])->as_f64();
        const auto adv = face->advance(*glyph);
        if (w && adv && width_differs(*w, *adv, face->units_per_em())) differs = true;
    }
    // The flags gather the result over all codes, so a font gets at most one finding of each kind
    // however many codes fail.
    if (missing) sink.report(Finding::GlyphMissing, name);
    if (differs) sink.report(Finding::WidthsDiffer, name);
}

// The CID to glyph mapping of a CIDFontType2 font: identity, or a table.
struct CidMap {
    bool identity = true;
    // Two bytes per CID, high byte first, read only when identity is false.
    std::vector<std::uint8_t> table;
    std::optional<std::uint32_t> glyph(std::uint32_t cid) const {
        if (identity) return cid;
        // Both bytes must be there: CID 3 needs bytes 6 and 7, so a table of 8 bytes covers it and
        // one of 7 doesn't. Widening to size_t first keeps the doubling from wrapping.
        if (2 * std::size_t{cid} + 1 >= table.size()) return std::nullopt;
        return std::uint32_t(table[2 * cid]) << 8 | table[2 * cid + 1];
    }
};

// Calls f(cid, width) for the widths a /W array gives, at most kMaxWidthChecks.
template <class F>
void each_w(const Lookup& lookup, const Object* w, F&& f) {
    if (w == nullptr) return;
    const Held v = lookup.held(*w);
    const auto* a = v->as_array();
    if (a == nullptr) return;
    // Counts the entries visited, not just those passed to f, so non-numeric items and long ranges
    // use up the limit too.
    std::uint32_t done = 0;
    for (std::size_t i = 0; i < a->size() && done < kMaxWidthChecks;) {
        const auto start = lookup.held((*a)[i])->as_int();
        // A malformed entry ends the walk, because the position of the next group is then unknown.
        // Widths already passed to f stand.
        if (!start || *start < 0 || i + 1 >= a->size()) return;
        const Held next = lookup.held((*a)[i + 1]);
        // The form "c [w1 w2]" gives consecutive CIDs their own widths, while "first last w" gives
        // a range one width. From [10 [500 600] 20 22 700], f gets 10 with 500, 11 with 600, then
        // 20, 21 and 22 with 700.
        if (const auto* list = next->as_array()) {
            for (std::size_t k = 0; k < list->size() && done < kMaxWidthChecks; ++k, ++done)
                if (const auto x = lookup.held((*list)[k])->as_f64())
                    f(static_cast<std::uint32_t>(*start + static_cast<std::int64_t>(k)), *x);
            i += 2;
            continue;
        }
        if (i + 2 >= a->size()) return;
        const auto last = next->as_int();
        const auto x = lookup.held((*a)[i + 2])->as_f64();
        if (!last || !x || *last < *start) return;
        for (std::int64_t c = *start; c <= *last && done < kMaxWidthChecks; ++c, ++done)
            f(static_cast<std::uint32_t>(c), *x);
        i += 3;
    }
}

// Whether a CIDSet bit is set.
bool cid_set_has(const std::vector<std::uint8_t>& set, std::uint32_t cid) {
    const std::size_t byte = cid / 8;
    // Bits run from the high end of each byte: CID 10 is in byte 1 under mask 0x80 >> 2, which is
    // 0x20. A CID past the end of the set counts as absent.
    return byte < set.size() && (set[byte] & (0x80 >> (cid % 8))) != 0;
}

void check_cid_font(const Lookup& lookup, const Dict& cid_font, const std::string& name, const FontUse* use,
                    const Decoder& decoder, Sink& sink) {
    // A placeholder for descriptor_of to overwrite. It is declared here so that the descriptor
    // stays alive for the whole function.
    Held keep = Held::owned(unreadable());
    const Dict* descriptor = descriptor_of(lookup, cid_font, keep);
    if (descriptor == nullptr) return;
    const bool type2 = cid_font.name("Subtype") == "CIDFontType2";
    const bool embedded = descriptor->contains("FontFile2") || descriptor->contains("FontFile3") ||
                          descriptor->contains("FontFile");
    // The mapping from CIDs to glyphs matters only for an embedded TrueType-based CIDFont; other
    // kinds leave here without a finding.
    if (!type2 || !embedded) return;
    CidMap map;
    const Held to_gid = resolved_entry(lookup, cid_font, "CIDToGIDMap");
    if (to_gid->is_name("Identity")) {
        map.identity = true;
    } else if (to_gid->as_stream() != nullptr) {
        auto t = decoder.decode(*to_gid);
        // With an unreadable table no CID can be resolved, so the glyph, width and CIDSet checks
        // are all given up.
        if (!t) return;
        map.identity = false;
        map.table = std::move(*t);
    } else {
        // Neither the name Identity nor a stream, which includes a missing entry.
        sink.report(Finding::NoCidToGidMap, name);
        return;
    }
    const auto program = program_of(lookup, *descriptor, decoder);
    if (!program) return;
    auto face = dovel_fonts::pdf::FtFace::open_borrowed(program->bytes);
    if (!face) return;
    // The glyphs and widths of the CIDs the text shows (codes are CIDs).
    if (use != nullptr && use->two_byte && use->codes.size() == 65536) {
        // Unlike for simple fonts, a CID that maps to glyph 0 is kept apart from one with no glyph
        // at all, and each case has its own finding.
        bool missing = false, notdef = false, differs = false;
        for (std::uint32_t cid = 0; cid < 65536; ++cid) {
            if (!use->codes[cid]) continue;
            const auto g = map.glyph(cid);
            if (!g || *g >= face->num_glyphs()) missing = true;
            else if (*g == 0) notdef = true;
        }
        // Walks the W array rather than the shown codes, because W is a list of runs that can't be
        // indexed by CID. CIDs the text doesn't show are passed over, as are those already counted
        // as missing or .notdef.
        each_w(lookup, cid_font.get("W"), [&](std::uint32_t cid, double w) {
            // The bound must be tested before codes is indexed, since W may name CIDs above 65535.
            // Once one difference is found, the remaining calls do nothing.
            if (differs || cid >= 65536 || !use->codes[cid]) return;
            const auto g = map.glyph(cid);
            if (!g || *g == 0 || *g >= face->num_glyphs()) return;
            const auto adv = face->advance(*g);
            if (adv && width_differs(w, *adv, face->units_per_em())) differs = true;
        });
        if (missing) sink.report(Finding::GlyphMissing, name);
        if (notdef) sink.report(Finding::NotdefShown, name);
        if (differs) sink.report(Finding::WidthsDiffer, name);
    }
    // The CIDSet lists every CID the program has a glyph for.
    if (const auto* set_value = descriptor->get("CIDSet")) {
        const auto set = decoder.decode(*lookup.held(*set_value));
        if (!set) return;
        const std::uint32_t glyphs = face->num_glyphs();
        // Under identity each glyph index is a CID. Otherwise the table sets the range: 20 bytes
        // describe CIDs 0 to 9.
        const std::uint32_t cids =
            map.identity ? glyphs : static_cast<std::uint32_t>(std::min<std::size_t>(map.table.size() / 2, 65536));
        for (std::uint32_t cid = 0; cid < cids && cid < 65536; ++cid) {
            const auto g = map.glyph(cid);
            // Unused table slots hold 0, so a CID mapped to glyph 0 needn't be listed. CID 0 is
            // the exception, since .notdef is its proper glyph.
            if (!g || *g >= glyphs || (*g == 0 && cid != 0)) continue;
            if (!cid_set_has(*set, cid)) {
                sink.report(Finding::CidSetIncomplete, name);
                // One absent CID is enough for the finding. Bits set for CIDs without a glyph
                // aren't looked at.
                break;
            }
        }
    }
}

void check_composite(const Lookup& lookup, const Dict& font, const FontUse* use, const Decoder& decoder,
                     Sink& sink) {
    const std::string name = font_name(font);
    const Held descendants = resolved_entry(lookup, font, "DescendantFonts");
    const auto* a = descendants->as_array();
    // Holds the descendant for the rest of the function, as cid_font points into it. If the array
    // is missing or empty, the placeholder stands in.
    const Held first = a != nullptr && !a->empty() ? lookup.held(a->front()) : Held::owned(unreadable());
    const Dict* cid_font = dict_of(*first);
    const Held encoding = resolved_entry(lookup, font, "Encoding");
    std::optional<SystemInfo> cmap_info;
    bool identity = false;
    if (const auto n = encoding->as_name()) {
        const auto ordering = predefined_ordering(*n);
        if (!ordering) {
            // Reports the CMap's name rather than the font's. cmap_info stays empty, so the
            // collections aren't compared, but the descendant is still checked.
            sink.report(Finding::CmapNotEmbedded, dovel_cos::utf8::lossy(*n));
        } else if (*ordering == "Identity") {
            // Identity CMaps belong to no particular collection, so the comparison below is
            // skipped for them.
            identity = true;
        } else {
            // The table holds no supplements. The largest value makes the supplement test below
            // always pass, leaving only registry and ordering to compare.
            cmap_info = SystemInfo{"Adobe", std::string(*ordering), INT64_MAX};
        }
    } else if (const Dict* cmap = dict_of(*encoding); cmap != nullptr && encoding->as_stream() != nullptr) {
        cmap_info = system_info(lookup, cmap->get("CIDSystemInfo"));
        // Runs before the descendant is required, so an embedded CMap is checked even if the font
        // has no usable CIDFont.
        check_embedded_cmap(lookup, *encoding, decoder, sink);
    }
    if (cid_font == nullptr) return;
    if (!identity && cmap_info) {
        const auto own = system_info(lookup, cid_font->get("CIDSystemInfo"));
        // Registry and ordering must be equal, and the font's supplement may not exceed the
        // CMap's: a Japan1 font with supplement 6 under an embedded CMap with supplement 2 is
        // reported, the reverse isn't.
        if (own && (own->registry != cmap_info->registry || own->ordering != cmap_info->ordering ||
                    own->supplement > cmap_info->supplement))
            sink.report(Finding::CidSystemInfo, name);
    }
    check_cid_font(lookup, *cid_font, name, use, decoder, sink);
}

// A TrueType font's encoding and cmap rules, then its widths.
void check_truetype(const Lookup& lookup, const Dict& font, const FontUse* use, const Decoder& decoder,
                    Sink& sink) {
    Held keep = Held::owned(unreadable());
    const Dict* descriptor = descriptor_of(lookup, font, keep);
    if (descriptor == nullptr || !descriptor->contains("FontFile2")) return;
    const std::string name = font_name(font);
    const auto flags = resolved_entry(lookup, *descriptor, "Flags")->as_int().value_or(0);
    // The value 4 is the Symbolic flag of the descriptor: Flags 4 or 6 is symbolic, 32 isn't.
    // Missing Flags read as 0 and so as non-symbolic.
    const bool symbolic = (flags & 4) != 0;
    const Held encoding = resolved_entry(lookup, font, "Encoding");
    auto standard = [](const Object& o) { return o.is_name("MacRomanEncoding") || o.is_name("WinAnsiEncoding"); };
    if (symbolic) {
        // The mere presence of the entry is the breach, whatever its value.
        if (font.contains("Encoding")) sink.report(Finding::SymbolicEncoding, name);
    } else {
        bool ok = standard(*encoding);
        // An encoding dictionary is judged by its BaseEncoding alone, so one that holds only
        // Differences is reported.
        if (const Dict* d = encoding->as_dict()) ok = standard(*resolved_entry(lookup, *d, "BaseEncoding"));
        if (!ok) sink.report(Finding::NonSymbolicEncoding, name);
    }
    // The encoding findings above need only dictionaries, so they are made before this point and
    // don't depend on the program being readable.
    const auto program = program_of(lookup, *descriptor, decoder);
    if (!program) return;
    const auto cmap = dovel_fonts::pdf::sfnt_table(program->bytes, dovel_fonts::pdf::tag("cmap"));
    // A program without a cmap table gives an empty list, which fails the test below for symbolic
    // and non-symbolic fonts alike.
    const auto records = cmap ? dovel_fonts::pdf::cmap_records(*cmap) : std::vector<dovel_fonts::pdf::CmapRecord>{};
    auto has = [&](std::uint16_t p, std::uint16_t e) {
        for (const auto& r : records)
            if (r.platform == p && r.encoding == e) return true;
        return false;
    };
    if (symbolic) {
        // A symbolic font needs either exactly one subtable or a (3,0) one among several, so that
        // the choice of subtable is clear.
        if (records.size() != 1 && !has(3, 0)) sink.report(Finding::SymbolicCmap, name);
    } else if (!has(3, 1) && !has(1, 0)) {
        sink.report(Finding::NonSymbolicCmap, name);
    }
    if (use != nullptr) simple_glyphs(lookup, font, *program, symbolic, *use, name, sink);
}

// The glyph names a /CharSet string lists ("/A/B/space").
std::set<std::string, std::less<>> charset_names(std::string_view text) {
    // The std::less<> comparator lets the caller look up a string_view without building a string
    // for each glyph.
    std::set<std::string, std::less<>> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto slash = text.find('/', i);
        if (slash == std::string_view::npos) break;
        std::size_t end = slash + 1;
        while (end < text.size() && text[end] != '/' && text[end] != ' ' && text[end] != '\r' && text[end] != '\n' &&
               text[end] != '\t')
            ++end;
        // Two slashes in a row give an empty name, which is dropped. As end is always past the
        // slash, the scan moves on in either case.
        if (end > slash + 1) out.emplace(text.substr(slash + 1, end - slash - 1));
        i = end;
    }
    return out;
}

// A Type 1 font's /CharSet lists every named glyph of its embedded
// program (.notdef aside).
void check_charset(const Lookup& lookup, const Dict& font, const Decoder& decoder, Sink& sink) {
    Held keep = Held::owned(unreadable());
    const Dict* descriptor = descriptor_of(lookup, font, keep);
    if (descriptor == nullptr || (!descriptor->contains("FontFile") && !descriptor->contains("FontFile3"))) return;
    const Held charset = resolved_entry(lookup, *descriptor, "CharSet");
    const auto* cs = charset->as_string();
    // A font without a CharSet string has nothing to compare and isn't reported.
    if (cs == nullptr) return;
    const auto program = program_of(lookup, *descriptor, decoder);
    if (!program) return;
    auto face = dovel_fonts::pdf::FtFace::open_borrowed(program->bytes);
    if (!face) return;
    const auto ft = reinterpret_cast<FT_Face>(face->handle());
    // Without names in the program, its glyphs can't be matched against the list.
    if (!FT_HAS_GLYPH_NAMES(ft)) return;
    const auto listed = charset_names(std::string_view(reinterpret_cast<const char*>(cs->bytes.data()), cs->bytes.size()));
    // Caps the work for very large programs; glyphs beyond the limit aren't compared.
    const std::uint32_t glyphs = std::min<std::uint32_t>(face->num_glyphs(), kMaxCharSetGlyphs);
    for (std::uint32_t g = 0; g < glyphs; ++g) {
        char name[128] = {};
        // A glyph whose name FreeType can't give, or gives as empty, is passed over rather than
        // counted as unlisted.
        if (FT_Get_Glyph_Name(ft, g, name, sizeof name) != 0 || name[0] == 0) continue;
        const std::string_view n(name);
        if (n == ".notdef" || listed.contains(n)) continue;
        sink.report(Finding::CharSetIncomplete, font_name(font));
        // The first unlisted glyph settles it, so a font gets at most one finding. Names listed
        // without a matching glyph aren't reported.
        return;
    }
}

// Whether a font's codes map to Unicode without a ToUnicode map: a simple
// font of a predefined encoding, or of /Differences naming only glyphs
// whose text is known; a non-symbolic TrueType font; a Type 0 font of one
// of Adobe's four character collections.
bool maps_to_unicode(const Lookup& lookup, const Dict& font) {
    // Presence alone settles the question; the map's content isn't read here.
    if (font.contains("ToUnicode")) return true;
    const auto subtype = font.name("Subtype");
    if (subtype == "Type0") {
        const Held descendants = resolved_entry(lookup, font, "DescendantFonts");
        const auto* a = descendants->as_array();
        if (a == nullptr || a->empty()) return false;
        const Held first = lookup.held(a->front());
        const Dict* cid = dict_of(*first);
        const auto info = cid ? system_info(lookup, cid->get("CIDSystemInfo")) : std::nullopt;
        // An ordering of Identity fails this test, so such a font needs a ToUnicode map.
        return info && info->registry == "Adobe" &&
               (info->ordering == "GB1" || info->ordering == "CNS1" || info->ordering == "Japan1" ||
                info->ordering == "Korea1");
    }
    if (subtype == "TrueType") {
        Held keep = Held::owned(unreadable());
        const Dict* descriptor = descriptor_of(lookup, font, keep);
        // A font without a descriptor gets flags 0 and so counts as non-symbolic. A symbolic one
        // goes on to the encoding tests below like any other simple font.
        const auto flags = descriptor ? resolved_entry(lookup, *descriptor, "Flags")->as_int().value_or(0) : 0;
        if ((flags & 4) == 0) return true;
    }
    const Held encoding = resolved_entry(lookup, font, "Encoding");
    for (std::string_view n : {"MacRomanEncoding", "MacExpertEncoding", "WinAnsiEncoding"})
        if (encoding->is_name(n)) return true;
    const Dict* d = encoding->as_dict();
    if (d == nullptr) return false;
    const Held differences = resolved_entry(lookup, *d, "Differences");
    const auto* list = differences->as_array();
    if (list == nullptr) return false;
    // The array mixes code numbers with glyph names, and the numbers are passed over. For [65 /A
    // /foo], one name without known text is enough to fail the font.
    for (const auto& e : *list)
        if (const auto n = e.as_name(); n && !dovel_fonts::pdf::glyph_text(*n)) return false;
    return true;
}

}  // namespace

// Matches the whole name, case included. The returned view refers to a string literal in the
// table, so it stays valid after cmap_name is gone. No value means the CMap isn't predefined.
std::optional<std::string_view> predefined_ordering(std::string_view cmap_name) {
    for (const auto& [name, ordering] : kPredefined)
        if (name == cmap_name) return ordering;
    return std::nullopt;
}

void check(const Lookup& lookup, const ObjectList& list, const TextUse& use, bool unicode, Sink& sink) {
    // Made once per call and shared by all fonts in the list, so the fonts that come first use up
    // the budget first.
    const Decoder decoder;
    for (const auto& [ref, object] : list) {
        const Dict* d = dict_of(*object);
        // Descendant CIDFonts pass this test too, but no branch below takes their subtype; they
        // are checked through their Type0 parent.
        if (d == nullptr || d->name("Type") != "Font") continue;
        const auto subtype = d->name("Subtype");
        const auto it = use.find(ref);
        // Null when the text never uses the font. The checks on shown glyphs and widths are then
        // skipped, while those on the font's structure still run.
        const FontUse* shown = it != use.end() ? &it->second : nullptr;
        if (subtype == "Type0")
            check_composite(lookup, *d, shown, decoder, sink);
        else if (subtype == "TrueType")
            check_truetype(lookup, *d, shown, decoder, sink);
        else if (subtype == "Type1" || subtype == "MMType1")
            check_charset(lookup, *d, decoder, sink);
        // Keeps descendant CIDFonts out of the Unicode rule, as the Type0 font above them answers
        // for the mapping. Type3 fonts have no check of their own above but are included here.
        const bool simple_or_composite = subtype == "Type0" || subtype == "Type1" || subtype == "MMType1" ||
                                         subtype == "TrueType" || subtype == "Type3";
        if (unicode && simple_or_composite && !maps_to_unicode(lookup, *d))
            sink.report(Finding::NoUnicode, font_name(*d));
    }
}

}  // namespace dovel_preflight::font_rules
