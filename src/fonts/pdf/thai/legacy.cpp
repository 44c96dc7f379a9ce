#include "fonts/pdf/thai/legacy.h"

#include <cmath>

#include <fmt/format.h>

#include "cos/utf8.h"
#include "fonts/pdf/editor_cmap.h"
#include "fonts/pdf/embedded.h"
#include "fonts/pdf/glyph_names.h"
#include "fonts/pdf/sfnt.h"
#include "fonts/pdf/thai/glyph_maps.h"
#include "fonts/win_ansi.h"

namespace dovel_fonts::pdf::thai {

namespace {

bool thai(char32_t c) { return c >= 0x0E01 && c <= 0x0E5B; }
bool variant_glyph(std::uint32_t g) { return g >= kFirstVariantGlyph && g < kFirstVariantGlyph + kVariantCount; }
bool may_use_variant(char32_t c) {
    return c == 0x0E0D || c == 0x0E10 || c == 0x0E31 || (c >= 0x0E34 && c <= 0x0E3A) || (c >= 0x0E47 && c <= 0x0E4E);
}

}  // namespace

std::expected<std::optional<LegacyThaiFont>, FontError> LegacyThaiFont::from_pdf(const Document& doc, const Dict& font,
                                                                                double space_width,
                                                                                DecodeBudget& budget) {
    Metrics m = Metrics::from_dict_within(doc, font, budget);
    std::string_view name(reinterpret_cast<const char*>(m.base_font.data()), m.base_font.size());
    if (!thsarabun_name(name)) return std::nullopt;
    if (m.truncated) return std::unexpected(FontError("the source Thai font's metrics are past the edit's allowance"));
    if (!std::isfinite(space_width) || space_width < 0)
        return std::unexpected(FontError("the source space width is invalid"));
    auto program = embedded_sfnt_within(doc, font, budget);
    if (!program) return std::unexpected(FontError("the source Thai font has no readable glyph program"));
    LegacyThaiFont out;
    out.positions_marks = sfnt_header_ok(*program) && source_shaping::positions_thai_marks(*program);
    auto maps = composite_glyph_maps(doc, font, *program, m, budget);
    if (!maps) return std::unexpected(FontError("the Thai source glyph codes cannot be recovered safely"));
    bool any_thai = false;
    for (auto [c, g] : maps->char_to_glyph) any_thai = any_thai || thai(c);
    if (!any_thai) return std::nullopt;
    if (!out.positions_marks) {
        for (auto [c, g] : maps->char_to_glyph) {
            if (!thai(c)) continue;
            if (nominal_glyph(c) == g) continue;
            if (may_use_variant(c) && variant_glyph(g)) continue;
            return std::nullopt;
        }
        auto face = FtFace::open(*program);
        if (!face) return std::unexpected(FontError(FtFace::open_error(*program)));
        bool variant_mapped = false;
        face->each_mapping(kMaxMergedMappings, [&](char32_t c, std::uint32_t g) {
            variant_mapped = variant_mapped || (thai(c) && variant_glyph(g));
        });
        if (variant_mapped) {
            std::map<std::uint32_t, std::uint32_t> rebuilt;
            face->each_mapping(kMaxMergedMappings, [&](char32_t c, std::uint32_t g) {
                if (thai(c) && variant_glyph(g)) return;
                rebuilt[c] = g;
            });
            if (!append_editor_cmap(*program, rebuilt))
                return std::unexpected(FontError("the Thai source glyph map cannot be rebuilt safely"));
        }
    }
    out.program = std::move(*program);
    out.cids = std::move(maps->glyph_to_cid);
    out.space_width = space_width;
    return out;
}

std::optional<Bytes> embedded_truetype(const Document& doc, const Dict& font) {
    auto fdp = font.position("FontDescriptor");
    auto fd = dict(doc, fdp ? &font.iter()[*fdp].second : nullptr);
    if (!fd) return std::nullopt;
    Resolved ff = entry_of(doc, *fd, "FontFile2");
    const Stream* s = ff->as_stream();
    if (!s) return std::nullopt;
    DecodeBudget budget(kTrueTypeBudget, 0);
    auto r = budget.decode_with_damage(doc, *s, kTrueTypeBudget);
    if (!r) return std::nullopt;
    return std::move(r->first);
}

namespace {

struct Fingerprint {
    std::array<std::pair<std::uint32_t, char32_t>, 17> pairs;
    std::uint16_t range_unit;
};

constexpr Fingerprint kFingerprints[] = {
    {{{{217, 0x0E04}, {226, 0x0E0D}, {250, 0x0E25}, {256, 0x0E2B}, {258, 0x0E2D}, {356, 0x0E4C}, {358, 0x0E31},
       {360, 0x0E47}, {214, 0x000F}, {240, 0x0029}, {248, 0x0023}, {261, 0x003E}, {263, 0x0040}, {265, 0x003E},
       {273, 0x004E}, {352, 0x004E}, {353, 0x004F}}},
     0x0032},
    {{{{217, 0x0E04}, {256, 0x0E2B}, {258, 0x0E2D}, {297, 0x0E58}, {347, 0x0E48}, {356, 0x0E4C}, {358, 0x0E31},
       {360, 0x0E47}, {214, 0x000F}, {226, 0x000F}, {240, 0x0027}, {248, 0x002F}, {250, 0x0031}, {265, 0x0042},
       {273, 0x004E}, {352, 0x004E}, {353, 0x004F}}},
     0x0032},
    {{{{217, 0x0E04}, {226, 0x0E0D}, {232, 0x0E13}, {234, 0x0E15}, {236, 0x0E17}, {243, 0x0E1E}, {250, 0x0E25},
       {256, 0x0E2B}, {258, 0x0E2D}, {356, 0x0E4C}, {214, 0x000F}, {240, 0x0021}, {248, 0x0031}, {263, 0x0040},
       {273, 0x004E}, {352, 0x004E}, {353, 0x004F}}},
     0x0030}};

bool matches(const Unicode& u, const Fingerprint& f) {
    for (auto [cid, c] : f.pairs) {
        auto t = u.text(cid);
        if (!t || single_char(*t) != c) return false;
    }
    for (const BfRange& r : u.ranges)
        if (r.first == 255 && r.last == 511 && r.units.size() == 1 && r.units[0] == f.range_unit) return true;
    return false;
}

}  // namespace

std::optional<std::vector<std::pair<std::uint16_t, char32_t>>> recovered_thai_map(const Document& doc,
                                                                                 const Dict& font) {
    auto bp = font.position("BaseFont");
    auto bf = bp ? font.iter()[*bp].second.as_name() : std::nullopt;
    if (!bf) return std::nullopt;
    std::string_view name = *bf;
    if (auto plus = name.rfind('+'); plus != std::string_view::npos) name = name.substr(plus + 1);
    if (name != "THSarabunPSK" && name != "THSarabunPSK-Bold" && name != "THSarabunPSK-Italic" &&
        name != "THSarabunPSK-BoldItalic")
        return std::nullopt;
    auto sp = font.position("Subtype");
    if (!sp || !font.iter()[*sp].second.is_name("Type0")) return std::nullopt;
    if (!entry_of(doc, font, "Encoding")->is_name("Identity-H")) return std::nullopt;
    Resolved df = entry_of(doc, font, "DescendantFonts");
    const auto* arr = df->as_array();
    if (!arr || arr->empty()) return std::nullopt;
    Resolved first = resolve(doc, (*arr)[0]);
    const Dict* descendant = first->as_dict();
    if (!descendant) return std::nullopt;
    Resolved map = entry_of(doc, *descendant, "CIDToGIDMap");
    if (!map->is_null() && !map->is_name("Identity")) return std::nullopt;

    DecodeBudget budget(dovel_cos::budget::kUnbounded, 0);
    Reads reads{doc, budget};
    Unicode u = unicode_map(doc, font, true, reads);
    bool any = false;
    for (const Fingerprint& f : kFingerprints) any = any || matches(u, f);
    if (!any) return std::nullopt;

    auto program = embedded_truetype(doc, *descendant);
    if (!program) return std::nullopt;
    auto face = FtFace::open(*program);
    auto loca = loca_offsets(*program);
    if (!face || !loca) return std::nullopt;

    std::vector<std::pair<std::uint32_t, char32_t>> candidates;
    for (std::uint32_t g = 214; g <= 298; ++g)
        candidates.emplace_back(g, g <= 271 ? g + 0xD2B : g + 0xD2F);
    const std::pair<std::uint32_t, char32_t> extra[] = {{343, 0x0E34}, {344, 0x0E35}, {347, 0x0E48},
                                                        {351, 0x0E4C}, {352, 0x0E48}, {353, 0x0E49},
                                                        {356, 0x0E4C}, {358, 0x0E31}, {360, 0x0E47}};
    candidates.insert(candidates.end(), std::begin(extra), std::end(extra));
    std::vector<std::pair<std::uint16_t, char32_t>> out;
    const std::uint64_t n = loca->size();
    for (auto [g, c] : candidates) {
        if (std::uint64_t{g} + 1 >= n || (*loca)[g] >= (*loca)[g + 1]) continue;
        auto adv = face->advance(g);
        if (!adv) return std::nullopt;
        bool zero = *adv == 0;
        bool must_be_zero = c == 0x0E31 || (c >= 0x0E34 && c <= 0x0E3A) || (c >= 0x0E47 && c <= 0x0E4E);
        if (zero != must_be_zero) return std::nullopt;
        out.emplace_back(static_cast<std::uint16_t>(g), c);
    }
    return out;
}

std::expected<source_shaping::ShapedRun, FontError> LegacyThaiFont::shape(std::string_view row) const {
    using source_shaping::ShapedGlyph;
    if (row.size() > kMaxRowBytes || row.find_first_of("\r\n") != std::string_view::npos)
        return std::unexpected(FontError("shape one bounded Thai source row at a time"));
    if (!positions_marks) {
        if (!sfnt_header_ok(program)) return std::unexpected(FontError(FtFace::open_error(program)));
        auto face = FtFace::open(program);
        if (!face) return std::unexpected(FontError(FtFace::open_error(program)));
        std::vector<char32_t> chars;
        detail::for_each_char(row, [&](char32_t c) { chars.push_back(c); });
        char32_t base = 0;
        bool upper = false;
        for (std::size_t i = 0; i < chars.size(); ++i) {
            char32_t c = chars[i];
            char32_t next = i + 1 < chars.size() ? chars[i + 1] : 0;
            char32_t form = source_shaping::legacy_thai_form(c, base, upper, next);
            if (form != 0 && face->map_char(form) == 0) {
                std::string ch;
                dovel_cos::utf8::append(c, ch);
                return std::unexpected(FontError(fmt::format(
                    "the Thai subset lacks a required contextual mark for {} (U+{:04X}); load the complete original "
                    "face or explicitly select a replacement font",
                    ch, static_cast<std::uint32_t>(c))));
            }
            source_shaping::legacy_thai_step(c, base, upper);
        }
    }
    source_shaping::ShapedRun run;
    const source_shaping::Shaper shaper(program);
    std::size_t start = 0;
    while (start < row.size()) {
        std::size_t sp = row.find(' ', start);
        bool spaced = sp != std::string_view::npos;
        std::string_view word = row.substr(start, spaced ? sp - start : row.npos);
        start = spaced ? sp + 1 : row.size();
        if (!word.empty()) {
            auto shaped = source_shaping::shape_inner(shaper, word, !positions_marks);
            if (!shaped) return std::unexpected(shaped.error());
            for (ShapedGlyph& g : shaped->glyphs) {
                auto it = cids.find(g.glyph);
                if (it == cids.end())
                    return std::unexpected(
                        FontError("the Thai subset lacks a required contextual glyph; load the complete original face"));
                g.x += run.advance;
                run.codes.push_back({static_cast<std::uint8_t>(it->second >> 8), static_cast<std::uint8_t>(it->second)});
                run.glyphs.push_back(std::move(g));
            }
            run.advance += shaped->advance;
        }
        if (spaced) {
            run.glyphs.push_back(ShapedGlyph::space(run.advance));
            run.codes.emplace_back();
            run.advance += space_width;
        }
        if (run.glyphs.size() > kMaxRowGlyphs || !std::isfinite(run.advance))
            return std::unexpected(FontError("Thai source row exceeds the shaping budget"));
    }
    return run;
}

}  // namespace dovel_fonts::pdf::thai
