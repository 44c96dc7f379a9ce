/*
 * Finds the font program behind a PDF font dictionary and returns its bytes, with a new cmap when
 * its own map falls short. The search goes from the descriptor to FontFile2 and then FontFile3,
 * and a program that fails a step makes way for the next key. A usable map normally ends the
 * search with the bytes unchanged. Otherwise character-to-glyph pairs are gathered from composite
 * glyph maps or, for simple fonts, from each code's text and raw cmap entry, and
 * append_editor_cmap writes them.
 */
#include "fonts/pdf/embedded.h"

#include <map>

#include "fonts/pdf/complete.h"
#include "fonts/pdf/editor_cmap.h"
#include "fonts/pdf/sfnt.h"
#include "fonts/pdf/thai/glyph_maps.h"

namespace dovel_fonts::pdf {

std::optional<Bytes> embedded_sfnt(const Document& doc, const Dict& font) {
    DecodeBudget budget(dovel_cos::budget::kUnbounded, 0);
    return embedded_sfnt_within(doc, font, budget);
}

namespace {

// The glyph of a code in a program's raw cmap: the first subtable with an
// entry for the code decides; then the same for the symbol area.
std::optional<std::uint32_t> raw_glyph(ByteView program, std::uint32_t code) {
    auto cmap = sfnt_table(program, tag("cmap"));
    if (!cmap || cmap->size() < 4) return std::nullopt;
    auto records = cmap_records(*cmap);
    for (std::uint32_t c : {code, code + 0xF000}) {
        for (const CmapRecord& r : records) {
            // A stored glyph 0 ends the search with no glyph, without trying later subtables or
            // the symbol area. A code 0x41 that no subtable holds is looked up again as 0xF041.
            if (auto g = cmap_lookup(*cmap, r.offset, c)) return *g == 0 ? std::nullopt : g;
        }
    }
    return std::nullopt;
}

bool usable(ByteView program) {
    auto face = FtFace::open(program);
    return face && face->usable_cmap();
}

}  // namespace

std::optional<Bytes> embedded_sfnt_within(const Document& doc, const Dict& font, DecodeBudget& budget) {
    std::optional<Dict> holder;
    Resolved df = entry_of(doc, font, "DescendantFonts");
    // A Type0 font keeps its descriptor on the descendant, so the first descendant is asked in
    // place of the font.
    if (const auto* a = df->as_array(); a && !a->empty()) holder = dict(doc, &(*a)[0]);
    const Dict& h = holder ? *holder : font;
    auto fdp = h.position("FontDescriptor");
    auto fd = dict(doc, fdp ? &h.iter()[*fdp].second : nullptr);
    if (!fd) return std::nullopt;

    std::string base;
    if (auto p = font.position("BaseFont"))
        if (auto n = font.iter()[*p].second.as_name()) base = std::string(*n);
    const bool thai_name = thai::thsarabun_name(base);
    const bool type0 = [&] {
        auto p = font.position("Subtype");
        return p && font.iter()[*p].second.is_name("Type0");
    }();

    for (const char* key : {"FontFile2", "FontFile3"}) {
        Resolved ff = entry_of(doc, *fd, key);
        const Stream* s = ff->as_stream();
        if (!s) continue;
        auto decoded = budget.decode_stages_within(doc, *s, kFontStreamLimit);
        if (!decoded) continue;
        Bytes program = std::move(*decoded);
        auto face = FtFace::open(program);
        if (!face || face->units_per_em() == 0) continue;
        const bool own_map = face->usable_cmap();
        if (own_map && !thai_name) return program;
        if (type0 && !entry_of(doc, font, "Encoding")->is_name("Identity-H")) {
            if (own_map) return program;
            continue;
        }
        Metrics m = Metrics::from_dict_within(doc, font, budget);
        if (m.truncated) continue;
        std::map<std::uint32_t, std::uint32_t> working;
        if (m.composite) {
            // Tells two failures apart: if the refusal count rises, the budget stopped the work
            // and the program is skipped; otherwise working just stays empty.
            std::uint64_t before = budget.refused;
            auto maps = thai::composite_glyph_maps(doc, font, program, m, budget);
            if (maps) working = std::move(maps->char_to_glyph);
            else if (budget.refused > before) continue;
            if (own_map) {
                // Merging: a legacy Thai program whose own map works.
                bool all_mapped = true;
                for (auto [c, g] : working) {
                    bool mapped = face->map_char(c) != 0 ||
                                  (face->preferred_is_symbol() && c <= 0xFF && face->map_char(c + 0xF000) != 0);
                    if (!mapped) {
                        all_mapped = false;
                        break;
                    }
                }
                if (all_mapped) return program;
                // The program's own pairs are written last and win over the composite ones. The
                // limit is one above kMaxEditorCmapEntries, so 65537 pairs make the append fail
                // and the original is returned, not a shortened map.
                face->each_mapping(kMaxMergedMappings, [&](char32_t c, std::uint32_t g) { working[c] = g; });
                // A failed append leaves its buffer unspecified, so it works on a copy and program
                // stays fit to return.
                Bytes copy = program;
                if (append_editor_cmap(copy, working) && usable(copy)) return copy;
                return program;
            }
        } else {
            if (own_map) return program;
            for (std::uint32_t code = 0; code < 256; ++code) {
                auto t = m.unicode.text(code);
                if (!t) continue;
                auto c = single_char(*t);
                if (!c) continue;
                auto g = raw_glyph(program, code);
                if (!g) continue;
                // The first glyph stays, so when two codes give the same character the lower code
                // wins.
                working.try_emplace(*c, *g);
            }
        }
        // Rebuilding: the program's own map is not usable.
        if (working.empty()) continue;
        // The append may spoil program itself here, because on failure the loop drops it.
        if (append_editor_cmap(program, working) && sfnt_header_ok(program) && usable(program)) return program;
    }
    return std::nullopt;
}

}  // namespace dovel_fonts::pdf
