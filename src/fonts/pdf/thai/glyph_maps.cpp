#include "fonts/pdf/thai/glyph_maps.h"

#include "fonts/pdf/sfnt.h"

namespace dovel_fonts::pdf::thai {

std::optional<std::uint32_t> nominal_glyph(char32_t c) {
    if (c >= 0x0E01 && c <= 0x0E3A) return c - 0xD2B;
    if (c >= 0x0E3F && c <= 0x0E5B) return c - 0xD2F;
    return std::nullopt;
}

bool thsarabun_name(std::string_view name) {
    std::size_t plus = name.rfind('+');
    if (plus != std::string_view::npos) name = name.substr(plus + 1);
    return name.starts_with("THSarabunPSK");
}

std::optional<GlyphMaps> composite_glyph_maps(const Document& doc, const Dict& font, ByteView program,
                                              const Metrics& metrics, DecodeBudget& budget) {
    if (!entry_of(doc, font, "Encoding")->is_name("Identity-H")) return std::nullopt;
    Resolved df = entry_of(doc, font, "DescendantFonts");
    const auto* arr = df->as_array();
    if (!arr || arr->empty()) return std::nullopt;
    Resolved first = resolve(doc, (*arr)[0]);
    const Dict* descendant = first->as_dict();
    if (!descendant) return std::nullopt;

    std::optional<Bytes> gid_map;  // none: identity
    Resolved map = entry_of(doc, *descendant, "CIDToGIDMap");
    if (const Stream* s = map->as_stream()) {
        auto bytes = budget.decode_stages_within(doc, *s, kSmallStreamLimit);
        if (!bytes) return std::nullopt;
        gid_map = std::move(*bytes);
    } else if (!map->is_null() && !map->is_name("Identity")) {
        return std::nullopt;
    }

    if (!sfnt_header_ok(program)) return std::nullopt;
    auto loca = loca_offsets(program);
    if (!loca) return std::nullopt;
    auto face = FtFace::open(program);
    const std::uint64_t n = loca->size();
    auto has_outline = [&](std::uint64_t g) { return g + 1 < n && (*loca)[g] < (*loca)[g + 1]; };
    auto advance = [&](std::uint32_t g) -> std::optional<std::int64_t> {
        if (!face) return std::nullopt;
        return face->advance(g);
    };

    GlyphMaps out;
    for (std::uint32_t c = 0; c < kCidScanEnd; ++c) {
        std::uint32_t g = c;
        if (gid_map) {
            if (2 * std::size_t{c} + 2 > gid_map->size()) continue;
            g = be16(*gid_map, 2 * c);
        }
        // The last glyph of the 'loca' table is never taken: the bound is
        // n − 2, computed without wrapping for tables of 0 or 1 entries.
        if (g == 0 || n < 2 || g >= n - 2) continue;
        std::optional<char32_t> ch;
        if (auto t = metrics.unicode.text(c)) ch = single_char(*t);
        bool take = has_outline(g);
        if (!take && ch == U' ') {
            auto a = advance(g);
            take = a && *a > 0;
        }
        if (!take) continue;
        out.glyph_to_cid.try_emplace(g, static_cast<std::uint16_t>(c));
        if (ch && *ch >= 0x20 && !(*ch >= 0x7F && *ch <= 0x9F)) {
            auto [it, inserted] = out.char_to_glyph.try_emplace(*ch, g);
            if (!inserted && g < it->second) it->second = g;
        }
    }

    // Private-use forms of the THSarabunPSK family.
    std::string_view name(reinterpret_cast<const char*>(metrics.base_font.data()), metrics.base_font.size());
    auto text_is = [&](std::uint32_t cid, char32_t want) {
        auto t = metrics.unicode.text(cid);
        return t && single_char(*t) == want;
    };
    auto at = [&](char32_t c) -> std::optional<std::uint32_t> {
        auto it = out.char_to_glyph.find(c);
        if (it == out.char_to_glyph.end()) return std::nullopt;
        return it->second;
    };
    bool applies = thsarabun_name(name) && at(0x0E01) == 214u && at(0x0E2D) == 258u &&
                   ((text_is(352, 0x0E48) && text_is(353, 0x0E49)) || at(0xF70A));
    if (applies) {
        struct Variant {
            std::uint32_t glyph, i;
        };
        std::vector<Variant> variants;
        // The last glyph of 'loca' is left out here too (n − 2 bound).
        for (std::uint32_t i = 0; i < kVariantCount; ++i) {
            const std::uint32_t g = kFirstVariantGlyph + i;
            if (n >= 2 && g < n - 2 && has_outline(g)) variants.push_back({g, i});
        }
        for (const Variant& v : variants) {
            auto a = advance(v.glyph);
            bool spacing = v.i == 0 || v.i == 15;
            if (!a || (spacing ? *a <= 0 : *a > 0)) {
                applies = false;
                break;
            }
            // The CID of the variant, whose text (when it is one Thai
            // character) must be the variant's base.
            std::optional<std::uint32_t> cid;
            if (!gid_map) cid = v.glyph;
            else if (auto it = out.glyph_to_cid.find(v.glyph); it != out.glyph_to_cid.end()) cid = it->second;
            if (cid) {
                if (auto t = metrics.unicode.text(*cid)) {
                    auto c = single_char(*t);
                    if (c && *c >= 0x0E01 && *c <= 0x0E5B && *c != kVariantBase[v.i]) {
                        applies = false;
                        break;
                    }
                }
            }
        }
        if (applies) {
            for (const Variant& v : variants) {
                std::optional<std::uint32_t> cid;
                if (!gid_map) cid = v.glyph;
                else if (auto it = out.glyph_to_cid.find(v.glyph); it != out.glyph_to_cid.end()) cid = it->second;
                if (!cid) continue;
                out.char_to_glyph[kFirstVariantChar + v.i] = v.glyph;
                out.glyph_to_cid.try_emplace(v.glyph, static_cast<std::uint16_t>(*cid));
            }
        }
    }
    return out;
}

}  // namespace dovel_fonts::pdf::thai
