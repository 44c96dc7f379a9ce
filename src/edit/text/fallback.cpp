#include "edit/text/fallback.h"

namespace dovel_edit::text::fallback {

namespace {

std::string_view without_subset(std::string_view name) {
    if (name.size() < 7 || name[6] != '+') return name;
    for (std::size_t i = 0; i < 6; ++i)
        if (name[i] < 'A' || name[i] > 'Z') return name;
    return name.substr(7);
}

}  // namespace

bool same_base_font(std::string_view a, std::string_view b) {
    const auto x = without_subset(a);
    const auto y = without_subset(b);
    return !x.empty() && x == y;
}

bool same_paint(const interp::TextState& line, const interp::TextState& run) {
    const bool eq = line.stroke_ops == run.stroke_ops && line.line_width == run.line_width &&
                    line.dash == run.dash && line.dash_phase == run.dash_phase &&
                    line.line_cap == run.line_cap;
    const int r1 = line.render_mode, r2 = run.render_mode;
    const bool stroked_both = (r1 == 1 || r1 == 2) && (r2 == 1 || r2 == 2);
    return (eq || !stroked_both) && (r1 == r2 || r1 >= 3 || r2 >= 3);
}

bool is_type3_fallback(const dovel_cos::object::Dict& font) {
    if (font.name("Subtype") != "Type3") return false;
    const auto name = font.name("Name");
    return name == "DVThai" || name == "DVLatin" || name == "DVHebrew" || name == "DVJapanese";
}

}  // namespace dovel_edit::text::fallback
