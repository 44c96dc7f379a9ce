/*
 * Turns a font dictionary into a finished Metrics. The three public readings differ in the decode
 * budget and in whether outlines are wanted, and all end in read_whole_metrics, which starts from
 * the basic metrics and fills in the rest step by step. Order matters there: the name decides the
 * subset flag, which steers the outline set and the embedded widths, and the Unicode map must be
 * in place before the widths, the encode map and the legacy Indic check read it. Decoding is
 * charged to one budget, and what it refused ends up in the truncated flag.
 */
#include "fonts/pdf/complete.h"

#include <algorithm>

#include "cos/utf8.h"
#include "fonts/pdf/glyph_names.h"
#include "fonts/pdf/sfnt.h"
#include "fonts/win_ansi.h"

namespace dovel_fonts::pdf {

namespace {

// Valid UTF-8 is copied as it is. Otherwise the bytes are decoded one step at a time and each
// resulting character is encoded again, so the result can differ in length from the input.
std::string lossy_text(std::string_view bytes) {
    ByteView in(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (dovel_cos::utf8::valid(in)) return std::string(bytes);
    std::string out;
    while (!in.empty()) {
        auto s = dovel_cos::utf8::step(in);
        dovel_cos::utf8::append(s.c, out);
        in = in.subspan(s.used);
    }
    return out;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool contains_any(std::string_view s, std::initializer_list<std::string_view> words) {
    for (auto w : words)
        if (s.find(w) != std::string_view::npos) return true;
    return false;
}

// U+0900 to U+0D7F runs from the Devanagari block to the end of Malayalam; one character in it is
// enough.
bool indic(std::string_view text) {
    bool found = false;
    detail::for_each_char(text, [&](char32_t c) { found = found || (c >= 0x0900 && c <= 0x0D7F); });
    return found;
}

}  // namespace

// Eight characters are the least: six letters, the "+" and at least one character of name, so
// "ABCDEF+" alone has no tag.
bool has_subset_tag(std::string_view name) {
    if (name.size() < 8 || name[6] != '+') return false;
    for (int i = 0; i < 6; ++i)
        if (name[i] < 'A' || name[i] > 'Z') return false;
    return true;
}

std::string base_font_name(const Document& doc, const Dict& font) {
    // The entry is read without following a reference, so an indirect /BaseFont counts as no name
    // and the Type 3 rule is tried next.
    if (auto p = font.position("BaseFont")) {
        if (auto n = font.iter()[*p].second.as_name()) return lossy_text(*n);
    }
    if (auto p = font.position("Subtype"); p && font.iter()[*p].second.is_name("Type3")) {
        auto fdp = font.position("FontDescriptor");
        if (auto fd = dict(doc, fdp ? &font.iter()[*fdp].second : nullptr)) {
            if (auto q = fd->position("FontName"))
                if (auto n = fd->iter()[*q].second.as_name()) return lossy_text(*n);
        }
    }
    return {};
}

// Id n is bit n % 64 of word n / 64, and the vector ends at the word of the largest id: {1, 2, 5}
// gives one word, 0b100110, and {65535} gives 1024 words. Duplicates set the same bit again.
std::vector<std::uint64_t> bit_set_below_64k(std::span<const std::uint32_t> ids) {
    if (ids.empty()) return {};
    std::uint32_t largest = *std::max_element(ids.begin(), ids.end());
    std::vector<std::uint64_t> out(largest / 64 + 1, 0);
    for (std::uint32_t id : ids) out[id / 64] |= std::uint64_t{1} << (id % 64);
    return out;
}

// Follows DescendantFonts, its first element, FontDescriptor and FontFile2; a missing link, or a
// program that does not open or has no loca, gives an empty set.
std::vector<std::uint64_t> cids_with_outlines(const Document& doc, const Dict& font, DecodeBudget& budget) {
    Reads reads{doc, budget};
    Resolved df = entry_of(doc, font, "DescendantFonts");
    const auto* arr = df->as_array();
    if (!arr || arr->empty()) return {};
    auto descendant = dict(doc, &(*arr)[0]);
    if (!descendant) return {};
    auto fdp = descendant->position("FontDescriptor");
    auto fd = dict(doc, fdp ? &descendant->iter()[*fdp].second : nullptr);
    if (!fd) return {};
    Resolved ff = entry_of(doc, *fd, "FontFile2");
    const Stream* s = ff->as_stream();
    if (!s) return {};
    auto program = reads.decode_within(*s, kFontStreamLimit);
    if (!program || !FtFace::open(*program)) return {};
    auto loca = loca_offsets(*program);
    if (!loca) return {};
    const std::uint64_t n = loca->size();
    // Glyph g occupies loca[g] up to loca[g + 1], and equal offsets mean no outline. The last
    // entry only closes the last glyph, so n entries describe n - 1 glyphs and g + 1 < n keeps the
    // read inside the table.
    auto outline = [&](std::uint64_t g) { return g <= 65535 && g + 1 < n && (*loca)[g] < (*loca)[g + 1]; };
    std::vector<std::uint32_t> ids;
    Resolved map = entry_of(doc, *descendant, "CIDToGIDMap");
    // With no map, or a named one, the CID is the glyph number.
    if (map->is_null() || map->as_name()) {
        std::uint64_t end = std::min<std::uint64_t>(n == 0 ? 0 : n - 1, 65536);
        for (std::uint64_t g = 0; g < end; ++g)
            if (outline(g)) ids.push_back(static_cast<std::uint32_t>(g));
    } else if (const Stream* ms = map->as_stream()) {
        auto bytes = reads.decode(*ms);
        if (!bytes) return {};
        // Each CID has a two-byte big-endian glyph number; an odd last byte is dropped, so 7 bytes
        // cover CIDs 0 to 2.
        std::size_t count = bytes->size() / 2;
        for (std::size_t cid = 0; cid < count && cid <= kMaxOutlineCid; ++cid)
            if (outline(be16(*bytes, 2 * cid))) ids.push_back(static_cast<std::uint32_t>(cid));
    } else {
        return {};
    }
    return bit_set_below_64k(ids);
}

namespace {

// Widths of codes 0-255 from an embedded TrueType/OpenType program.
std::vector<double> embedded_widths(const Metrics& m, const FtFace& face, ByteView program) {
    std::vector<double> out(256, 0);
    auto cmap = sfnt_table(program, tag("cmap"));
    std::vector<CmapRecord> records;
    // Without a usable cmap the records stay empty, so the lookup below never dereferences the
    // missing table.
    if (cmap && cmap->size() >= 4) records = cmap_records(*cmap);
    const double upem = face.units_per_em();
    for (std::uint32_t c = 0; c < 256; ++c) {
        std::optional<std::uint32_t> glyph;
        // First pass: the code's encoding text, if it is a single character, is looked up in the
        // preferred cmap, and for a symbol cmap also at 0xF000 above it.
        if (face.has_preferred() && !m.unicode.encoding_texts.empty()) {
            auto it = m.unicode.encoding_texts.find(c);
            if (it != m.unicode.encoding_texts.end()) {
                if (auto ch = single_char(it->second)) {
                    std::uint32_t g = face.map_char(*ch);
                    if (g == 0 && *ch <= 255 && face.preferred_is_symbol()) g = face.map_char(*ch + 0xF000);
                    if (g != 0) glyph = g;
                }
            }
        }
        // Second pass, by raw code: for each candidate the first record that gives an answer
        // decides. A zero answer ends the search for that candidate and moves on to the next one.
        for (std::uint32_t code : {c, c + 0xF000, c + 0xF100, c + 0xF200}) {
            if (glyph) break;
            for (const CmapRecord& r : records) {
                auto g = cmap_lookup(*cmap, r.offset, code);
                if (!g) continue;
                if (*g != 0) glyph = g;
                break;
            }
        }
        if (!glyph) {
            // A subset leaves the width of an unmapped code at 0; a full font gives it the advance
            // of glyph 0.
            if (m.subset) continue;
            glyph = 0;
        }
        out[c] = face.advance(*glyph).value_or(0) * 1000.0 / upem;
    }
    return out;
}

}  // namespace

Metrics read_whole_metrics(const Document& doc, const Dict& font, DecodeBudget& budget, bool outlines);

Metrics Metrics::from_dict(const Document& doc, const Dict& font) {
    DecodeBudget budget(dovel_cos::budget::kUnbounded, 0);
    return from_dict_within(doc, font, budget);
}

Metrics Metrics::from_dict_within(const Document& doc, const Dict& font, DecodeBudget& budget) {
    return read_whole_metrics(doc, font, budget, true);
}

Metrics Metrics::for_text(const Document& doc, const Dict& font) {
    DecodeBudget budget(dovel_cos::budget::kUnbounded, 0);
    return read_whole_metrics(doc, font, budget, false);
}

// The whole reading; without `outlines` (the reading for text) neither
// the outlines nor the encode map are made.
Metrics read_whole_metrics(const Document& doc, const Dict& font, DecodeBudget& budget, bool outlines) {
    Reads reads{doc, budget};
    Metrics m = Metrics::read_metrics_from(Metrics::fallback_without_texts(), doc, font, reads);

    std::string name = base_font_name(doc, font);
    m.subset = has_subset_tag(name);
    std::string lower = ascii_lower(name);
    // Style words are sought only after the first "+", whether or not a valid tag precedes it:
    // "Foo+SemiBold" is bold without being a subset.
    std::size_t plus = lower.find('+');
    std::string_view style = plus == std::string::npos ? std::string_view(lower) : std::string_view(lower).substr(plus + 1);
    if (contains_any(style, {"bold", "black", "heavy", "semibold", "demi"})) m.bold = true;
    if (contains_any(style, {"italic", "oblique", "slanted"})) m.italic = true;
    m.base_font.assign(name.begin(), name.end());

    if (outlines && m.composite && m.subset) {
        // cids_with_outlines keeps its own Reads, so a refusal inside it is noticed here by the
        // budget's count having grown.
        std::uint64_t before = budget.refused;
        m.outlines = cids_with_outlines(doc, font, budget);
        if (budget.refused > before) reads.truncated = true;
    }
    switch (m.code_space.kind) {
        case Codes::OneByte: m.max_code_len = 1; break;
        case Codes::TwoByte: m.max_code_len = 2; break;
        // Taking the last range's length as the maximum relies on the list being non-empty and
        // having its longest codes last.
        case Codes::Ranges: m.max_code_len = m.code_space.ranges.back().n; break;
    }
    m.unicode = unicode_map(doc, font, m.composite, reads);

    if (m.std14) {
        auto fdp = font.position("FontDescriptor");
        if (auto fd = dict(doc, fdp ? &font.iter()[*fdp].second : nullptr)) {
            for (const char* key : {"FontFile2", "FontFile3"}) {
                Resolved ff = entry_of(doc, *fd, key);
                const Stream* s = ff->as_stream();
                if (!s) continue;
                auto bytes = reads.decode_within(*s, kFontStreamLimit);
                if (!bytes) continue;
                auto shared = std::make_shared<const Bytes>(std::move(*bytes));
                auto face = FtFace::open(shared);
                // A zero units-per-em would be the divisor in embedded_widths, so such a program
                // is passed over and the next key is tried.
                if (!face || face->units_per_em() == 0) continue;
                m.widths = embedded_widths(m, *face, *shared);
                // The new table starts at code 0, so a /FirstChar read earlier must not shift it.
                m.first_char = 0;
                break;
            }
        }
    }
    m.truncated = reads.truncated;

    if (outlines) {
        std::unordered_map<char32_t, std::uint32_t> enc;
        auto consider = [&](std::uint32_t code, const std::string& text) {
            if (auto c = single_char(text); c && m.shows(code, *c)) keep(enc, *c, code);
        };
        for (const auto& [code, e] : m.unicode.explicit_) consider(code, e.text);
        for (const auto& [code, t] : m.unicode.encoding_texts) consider(code, t);
        m.encode_map = std::move(enc);
    }

    std::string_view bare = name;
    // Seven characters are enough here, unlike in has_subset_tag: "ABCDEF+" leaves an empty key,
    // which matches no family.
    if (bare.size() >= 7 && bare.find('+') == 6 &&
        std::all_of(bare.begin(), bare.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; }))
        bare = bare.substr(7);
    std::string key = ascii_lower(bare);
    bool family = contains_any(key, {"kruti", "devlys", "chanakya", "shusha", "shivaji", "walkman", "akruti"}) ||
                  key.starts_with("aps-") || key.starts_with("dv-");
    // The name alone is not enough: some code must also map to Indic text, so a listed family
    // whose map gives Latin letters stays false.
    m.legacy_indic = false;
    if (family) {
        for (const auto& [code, e] : m.unicode.explicit_)
            if (!m.legacy_indic && indic(e.text)) m.legacy_indic = true;
        for (const auto& [code, t] : m.unicode.encoding_texts)
            if (!m.legacy_indic && indic(t)) m.legacy_indic = true;
        // Range targets are 16-bit units, and the characters sought each fit in one, so the units
        // are compared directly.
        for (const BfRange& r : m.unicode.ranges)
            for (std::uint16_t u : r.units)
                if (u >= 0x0900 && u <= 0x0D7F) m.legacy_indic = true;
    }
    // Comes after the encoding texts are in place, since the settled widths must equal what a
    // lookup through them gives.
    m.settle_std14_widths();
    return m;
}

}  // namespace dovel_fonts::pdf
