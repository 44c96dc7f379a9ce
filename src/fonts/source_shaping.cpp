#include "fonts/source_shaping.h"

#include <algorithm>
#include <memory>

#include <hb-ot.h>
#include <hb.h>

#include <fmt/format.h>

#include "cos/utf8.h"
#include "fonts/win_ansi.h"

namespace dovel_fonts::source_shaping {

namespace {

bool ascender(char32_t base) { return base == 0x0E1B || base == 0x0E1D || base == 0x0E1F; }
bool consonant(char32_t c) { return c >= 0x0E01 && c <= 0x0E2E; }
// Characters of joining and Indic scripts, which cannot be drawn without the
// program's layout tables.
bool needs_layout(char32_t c) {
    return (c >= 0x0600 && c <= 0x08FF) || (c >= 0x0900 && c <= 0x0DFF) || (c >= 0xFB50 && c <= 0xFDFF) ||
           (c >= 0xFE70 && c <= 0xFEFF);
}
bool upper_mark(char32_t c) {
    return c == 0x0E31 || (c >= 0x0E34 && c <= 0x0E37) || c == 0x0E47 || c == 0x0E4D || c == 0x0E4E;
}

struct HbFace {
    hb_blob_t* blob = nullptr;
    hb_face_t* face = nullptr;
    hb_font_t* font = nullptr;
    explicit HbFace(std::span<const std::uint8_t> program) {
        blob = hb_blob_create(reinterpret_cast<const char*>(program.data()),
                              static_cast<unsigned>(program.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
        face = hb_face_create(blob, 0);
        font = hb_font_create(face);
    }
    ~HbFace() {
        hb_font_destroy(font);
        hb_face_destroy(face);
        hb_blob_destroy(blob);
    }
    HbFace(const HbFace&) = delete;
    HbFace& operator=(const HbFace&) = delete;
};

}  // namespace

char32_t legacy_thai_form(char32_t c, char32_t base, bool upper, char32_t next) {
    bool asc = ascender(base);
    switch (c) {
        case 0x0E31: return asc ? 0xF710 : 0;
        case 0x0E33: return asc ? 0xF711 : 0;
        case 0x0E47: return asc ? 0xF712 : 0;
        case 0x0E4D: return asc ? 0xF711 : 0;
        default: break;
    }
    if (c >= 0x0E34 && c <= 0x0E37) return asc ? 0xF701 + (c - 0x0E34) : 0;
    if (c >= 0x0E48 && c <= 0x0E4C) {
        char32_t k = c - 0x0E48;
        if (upper) return asc ? 0xF713 + k : 0;
        if (next == 0x0E33) return asc ? 0xF713 + k : 0;
        return asc ? 0xF705 + k : 0xF70A + k;
    }
    if (c >= 0x0E38 && c <= 0x0E3A) {
        char32_t k = c - 0x0E38;
        if (base == 0x0E0E || base == 0x0E0F) return 0xF718 + k;
        if (base == 0x0E0D) return 0xF70F;
        if (base == 0x0E10) return 0xF700;
        return 0;
    }
    return 0;
}

void legacy_thai_step(char32_t c, char32_t& base, bool& upper) {
    if (consonant(c)) {
        base = c;
        upper = false;
    } else if (upper_mark(c)) {
        upper = true;
    } else if ((c >= 0x0E38 && c <= 0x0E3A) || (c >= 0x0E48 && c <= 0x0E4C)) {
        // marks below and tone marks leave the state as it is
    } else {
        base = 0;
        upper = false;
    }
}

namespace {

enum class Direction : std::uint8_t { FromText, LeftToRight, RightToLeft };

std::expected<ShapedRun, FontError> shape(std::span<const std::uint8_t> program, std::string_view word, bool legacy,
                                          Direction direction) {
    if (word.size() > kMaxShapeBytes) return std::unexpected(FontError("the text is too long to shape"));
    HbFace hb(program);
    const unsigned upem = hb_face_get_upem(hb.face);
    const unsigned glyph_count = hb_face_get_glyph_count(hb.face);
    if (glyph_count == 0 || upem == 0) return std::unexpected(FontError("the font program has no glyphs to shape with"));
    std::vector<char32_t> chars;
    detail::for_each_char(word, [&](char32_t c) { chars.push_back(c); });
    if (std::any_of(chars.begin(), chars.end(), needs_layout) && !hb_ot_layout_has_substitution(hb.face) &&
        !hb_ot_layout_has_positioning(hb.face))
        return std::unexpected(FontError("the font program has no layout data to shape this text"));
    std::vector<std::uint32_t> shaped(chars.begin(), chars.end());
    if (legacy) {
        char32_t base = 0;
        bool upper = false;
        for (std::size_t i = 0; i < chars.size(); ++i) {
            char32_t next = i + 1 < chars.size() ? chars[i + 1] : 0;
            char32_t form = legacy_thai_form(chars[i], base, upper, next);
            hb_codepoint_t g;
            if (form != 0 && hb_font_get_nominal_glyph(hb.font, form, &g)) shaped[i] = form;
            legacy_thai_step(chars[i], base, upper);
        }
    }
    std::unique_ptr<hb_buffer_t, decltype(&hb_buffer_destroy)> buf(hb_buffer_create(), hb_buffer_destroy);
    hb_buffer_set_cluster_level(buf.get(), HB_BUFFER_CLUSTER_LEVEL_MONOTONE_GRAPHEMES);
    hb_buffer_add_utf32(buf.get(), shaped.data(), static_cast<int>(shaped.size()), 0, static_cast<int>(shaped.size()));
    // Direction, script and language from the text itself.
    hb_buffer_guess_segment_properties(buf.get());
    if (direction != Direction::FromText)
        hb_buffer_set_direction(buf.get(),
                                direction == Direction::RightToLeft ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_shape(hb.font, buf.get(), nullptr, 0);
    unsigned n = 0;
    hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf.get(), &n);
    hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf.get(), &n);
    std::vector<std::uint32_t> starts;
    starts.reserve(n);
    for (unsigned i = 0; i < n; ++i) starts.push_back(info[i].cluster);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    ShapedRun out;
    out.glyphs.reserve(n);
    std::int64_t pen = 0;
    const double em = upem;
    for (unsigned i = 0; i < n; ++i) {
        std::uint32_t cl = info[i].cluster;
        if (info[i].codepoint == 0 && cl < chars.size()) {
            std::string ch;
            dovel_cos::utf8::append(chars[cl], ch);
            return std::unexpected(FontError(fmt::format("the font program has no glyph for {} (U+{:04X})", ch,
                                                         static_cast<std::uint32_t>(chars[cl]))));
        }
        // Layout tables may substitute ids the program does not have.
        if (info[i].codepoint >= glyph_count)
            return std::unexpected(FontError("the font program's layout data names a glyph it does not have"));
        ShapedGlyph g;
        if (i == 0 || info[i - 1].cluster != cl) {
            auto next = std::upper_bound(starts.begin(), starts.end(), cl);
            std::size_t end = next == starts.end() ? chars.size() : *next;
            for (std::size_t k = cl; k < end && k < chars.size(); ++k) dovel_cos::utf8::append(chars[k], g.text);
        }
        g.glyph = info[i].codepoint;
        g.x = static_cast<double>(pen + pos[i].x_offset) / em;
        g.y = pos[i].y_offset / em;
        g.advance = pos[i].x_advance / em;
        g.cluster = cl;
        pen += pos[i].x_advance;
        out.glyphs.push_back(std::move(g));
    }
    out.advance = static_cast<double>(pen) / em;
    return out;
}

}  // namespace

std::expected<ShapedRun, FontError> shape_inner(std::span<const std::uint8_t> program, std::string_view word,
                                                bool legacy) {
    return shape(program, word, legacy, Direction::FromText);
}

std::expected<ShapedRun, FontError> shape_directed(std::span<const std::uint8_t> program, std::string_view text,
                                                   bool right_to_left) {
    return shape(program, text, false, right_to_left ? Direction::RightToLeft : Direction::LeftToRight);
}

bool positions_thai_marks(std::span<const std::uint8_t> program) {
    HbFace hb(program);
    const hb_tag_t gpos = HB_OT_TAG_GPOS;
    const hb_tag_t marks[] = {HB_TAG('m', 'a', 'r', 'k'), HB_TAG('m', 'k', 'm', 'k'),
                              HB_TAG('a', 'b', 'v', 'm'), HB_TAG('b', 'l', 'w', 'm')};
    for (hb_tag_t script : {HB_TAG('t', 'h', 'a', 'i'), HB_TAG('D', 'F', 'L', 'T')}) {
        unsigned si = 0;
        if (!hb_ot_layout_table_find_script(hb.face, gpos, script, &si)) continue;
        unsigned langs = hb_ot_layout_script_get_language_tags(hb.face, gpos, si, 0, nullptr, nullptr);
        for (unsigned li = 0; li <= langs; ++li) {
            unsigned lang = li == langs ? HB_OT_LAYOUT_DEFAULT_LANGUAGE_INDEX : li;
            hb_tag_t tags[64];
            unsigned offset = 0;
            while (true) {
                unsigned count = 64;
                hb_ot_layout_language_get_feature_tags(hb.face, gpos, si, lang, offset, &count, tags);
                if (count == 0) break;
                for (unsigned k = 0; k < count; ++k)
                    if (std::find(std::begin(marks), std::end(marks), tags[k]) != std::end(marks)) return true;
                offset += count;
                if (offset > 4096) break;
            }
        }
    }
    return false;
}

}  // namespace dovel_fonts::source_shaping
