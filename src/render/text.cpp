#include "render/text.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace dovel_render::text {

namespace {

float min_nan(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
float max_nan(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

}  // namespace

std::string PageText::text_of(std::size_t start, std::size_t end) const {
    std::string out;
    if (start >= end || start >= glyphs.size()) return out;
    // Where the line numbers or space flags stop short of the glyphs, a
    // missing entry counts as no line and no flag.
    auto line = [&](std::size_t i) { return i < lines.size() ? std::optional(lines[i]) : std::nullopt; };
    out = glyphs[start].text;
    for (std::size_t i = start + 1; i < end && i < glyphs.size(); ++i) {
        if (line(i - 1) == line(i)) {
            if (i < space_before.size() && space_before[i] == 1) out += ' ';
        } else {
            out += '\n';
        }
        out += glyphs[i].text;
    }
    return out;
}

std::vector<Rect> PageText::line_rects(std::size_t start, std::size_t end) const {
    std::vector<Rect> out;
    if (start >= end) return out;
    std::uint32_t line = 0;
    std::size_t last = 0;
    for (std::size_t i = start; i < end && i < glyphs.size() && i < lines.size(); ++i) {
        const Rect& b = glyphs[i].bbox;
        if (!out.empty() && lines[i] == line && last + 1 == i) {
            Rect& r = out.back();
            r = {min_nan(r[0], b[0]), min_nan(r[1], b[1]), max_nan(r[2], b[2]), max_nan(r[3], b[3])};
        } else {
            out.push_back(b);
            line = lines[i];
        }
        last = i;
    }
    return out;
}

std::vector<std::size_t> PageText::glyphs_in(const Rect& r) const {
    const float left = min_nan(r[0], r[2]), right = max_nan(r[0], r[2]);
    const float top = min_nan(r[1], r[3]), bottom = max_nan(r[1], r[3]);
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        const Rect& b = glyphs[i].bbox;
        const float cx = (b[0] + b[2]) / 2, cy = (b[1] + b[3]) / 2;
        if (left <= cx && cx <= right && top <= cy && cy <= bottom) out.push_back(i);
    }
    return out;
}

}  // namespace dovel_render::text
