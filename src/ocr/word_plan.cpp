/*
 * Gives each word a row of glyph entries in the shared plan. A word that Helvetica covers leaves
 * its row empty; otherwise one face is chosen for the whole word, and each character takes a
 * remembered entry, a newly added glyph or a question mark, in that order. The remembered entries
 * point into the plan's fonts by index, so a planner must stay with the plan it started on.
 */
#include "ocr/word_plan.h"

#include <algorithm>
#include <numeric>

#include "fonts/script.h"
#include "fonts/win_ansi.h"
#include "ocr/text_layer.h"

namespace dovel_ocr {

namespace {

std::size_t glyphs_in(const dovel_fonts::plan::TextPlan& plan) {
    return std::accumulate(plan.fonts.begin(), plan.fonts.end(), std::size_t{0},
                           [](std::size_t n, const auto& f) { return n + f.glyph_count(); });
}

}  // namespace

std::size_t WordPlanner::add(dovel_fonts::plan::TextPlan& plan, std::string_view text) {
    plan.rows.emplace_back();
    const auto chars = chars_of(text);
    const auto helvetica = [](char32_t c) { return c == U'\t' || dovel_fonts::win_ansi_byte(c).has_value(); };
    if (std::all_of(chars.begin(), chars.end(), helvetica)) return 0;
    const auto chosen = dovel_fonts::plan::choose_face(faces_, text);
    if (!chosen) return static_cast<std::size_t>(std::count_if(chars.begin(), chars.end(), [&](char32_t c) {
        return !helvetica(c);
    }));
    const auto& face = faces_[*chosen];
    std::size_t unshown = 0;
    for (const char32_t c : chars) {
        auto& row = plan.rows.back();
        if (const auto known = planned_.find(c); known != planned_.end()) {
            row.push_back(known->second);
            continue;
        }
        std::optional<dovel_fonts::plan::Entry> entry;
        // The budget counts the glyphs of all fonts: at 2399 one more fits, at 2400 none does.
        // Characters planned earlier were served above and still get their glyph.
        if (glyphs_in(plan) < kMaxPlannedGlyphs)
            if (auto glyph = dovel_fonts::script::glyph_in_face(face, c)) entry = plan.add_glyph(face, c, *glyph);
        if (entry) {
            planned_.emplace(c, *entry);
            row.push_back(*entry);
            continue;
        }
        // A failure isn't remembered, so a character that occurs twice is tried and counted twice.
        ++unshown;
        const bool same_face = !row.empty() && row.back().font < plan.fonts.size() &&
                               plan.fonts[row.back().font].face == face;
        if (auto mark = plan.question_mark(face, same_face, same_face ? row.back().font : 0)) row.push_back(*mark);
    }
    return unshown;
}

}  // namespace dovel_ocr
