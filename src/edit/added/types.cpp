/*
 * Converts between print inks, RGB colours and font names for added content, and checks crops and
 * ranges. An AddedText keeps an optional ink beside its RGB colour, and the ink counts only while
 * ink_rgb still gives that colour: set_ink writes both together, painted_ink compares them, and
 * fill_op falls back to RGB when they differ. A caller that changes the colour alone thus gets the
 * new colour painted without having to clear the ink.
 */
#include "edit/added/types.h"

#include <algorithm>
#include <cmath>

#include "edit/marks.h"

namespace dovel_edit::added::types {

namespace {

// A NaN gives 0, because std::max keeps its first argument when the comparison fails.
double clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }

bool unit(double v) { return std::isfinite(v) && v >= 0 && v <= 1; }

double thousandth(double v) { return std::round(v * 1000) / 1000; }

}  // namespace

FontStyle from_base(std::string_view name) {
    FontStyle s;
    if (name.starts_with("Times"))
        s.family = Family::Times;
    else if (name.starts_with("Courier"))
        s.family = Family::Courier;
    s.bold = name.find("Bold") != std::string_view::npos;
    s.italic = name.find("Italic") != std::string_view::npos ||
               name.find("Oblique") != std::string_view::npos;
    return s;
}

std::array<double, 3> ink_rgb(const Ink& ink) {
    if (const Gray* g = std::get_if<Gray>(&ink)) {
        const double c = clamp01(g->level);
        return {c, c, c};
    }
    // Black is added to each other component before the sum is capped at 1: cyan 0.2 with black
    // 0.3 gives red 0.5.
    const auto& v = std::get<Cmyk>(ink).v;
    return {1 - std::min(1.0, std::max(0.0, v[0] + v[3])), 1 - std::min(1.0, std::max(0.0, v[1] + v[3])),
            1 - std::min(1.0, std::max(0.0, v[2] + v[3]))};
}

bool ink_in_range(const Ink& ink) {
    if (const Gray* g = std::get_if<Gray>(&ink)) return unit(g->level);
    for (double v : std::get<Cmyk>(ink).v)
        if (!unit(v)) return false;
    return true;
}

std::optional<Ink> AddedText::painted_ink() const {
    if (!ink) return std::nullopt;
    const auto rgb = ink_rgb(*ink);
    // The negated test also rejects a NaN difference.
    for (int i = 0; i < 3; ++i)
        if (!(std::fabs(rgb[i] - color[i]) < kInkTolerance)) return std::nullopt;
    return ink;
}

void AddedText::drop_stale_ink() { ink = painted_ink(); }

void AddedText::set_ink(std::optional<Ink> wanted) {
    // A refused ink leaves the colour as it was.
    if (!wanted || !ink_in_range(*wanted)) {
        ink.reset();
        return;
    }
    // Rounding comes before the colour is derived, so both describe the same ink: grey 0.12345 is
    // stored as 0.123 with colour 0.123.
    if (Gray* g = std::get_if<Gray>(&*wanted))
        g->level = thousandth(g->level);
    else
        for (double& v : std::get<Cmyk>(*wanted).v) v = thousandth(v);
    color = ink_rgb(*wanted);
    ink = wanted;
}

std::string AddedText::fill_op() const {
    if (auto painted = painted_ink()) {
        if (const Gray* g = std::get_if<Gray>(&*painted)) return marks::n(clamp01(g->level)) + " g";
        const auto& v = std::get<Cmyk>(*painted).v;
        return marks::n(clamp01(v[0])) + " " + marks::n(clamp01(v[1])) + " " + marks::n(clamp01(v[2])) + " " +
               marks::n(clamp01(v[3])) + " k";
    }
    return marks::rgb(color[0], color[1], color[2]);
}

bool AddedImage::crop_valid() const {
    for (double v : crop)
        if (!std::isfinite(v) || v < 0 || !(v < 1)) return false;
    constexpr double limit = 0.9500000009999999;
    return crop[0] + crop[2] <= limit && crop[1] + crop[3] <= limit;
}

bool MarkerScan::has(marks::MarkKind kind) const {
    return std::find(marks.begin(), marks.end(), kind) != marks.end();
}

}  // namespace dovel_edit::added::types

namespace dovel_edit::added {

types::Rect rect_of(const Content& content) {
    return std::visit([](const auto& item) { return item.rect; }, content);
}

Content with_rect(const Content& content, const types::Rect& rect) {
    Content copy = content;
    std::visit([&](auto& item) { item.rect = rect; }, copy);
    return copy;
}

}  // namespace dovel_edit::added
