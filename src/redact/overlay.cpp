/*
 * Builds the PDF operators for one page's marks as text. For each mark with a fill, the boxes of
 * its areas are painted first and its text is then written area by area, so a later box of the
 * same mark can't cover text already drawn. All output goes through Output::push, which takes its
 * size from the caller's budget, and the first refusal ends the page. Numbers are checked to be
 * finite before they are formatted, since infinities and NaN have no form in PDF syntax.
 */
#include "redact/overlay.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "fonts/std14.h"
#include "fonts/win_ansi.h"

namespace dovel_redact::overlay {

namespace {

using dovel_fonts::std14::Std14;

// The one error of this code, given for non-finite geometry as well as for an exhausted budget.
std::unexpected<RedactError> refuse() { return std::unexpected(RedactError(RedactError::AppearanceBudget{})); }

bool finite(std::initializer_list<double> values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// Must stay in step with resource_of: text is measured with this face but shown with that
// resource, and a mismatch would misplace it.
Std14 face_of(MarkFont font) {
    switch (font) {
        case MarkFont::TimesRoman: return Std14::TimesRoman;
        case MarkFont::Courier: return Std14::Courier;
        case MarkFont::Helvetica: break;
    }
    return Std14::Helvetica;
}

std::string_view resource_of(MarkFont font) {
    switch (font) {
        case MarkFont::TimesRoman: return "DVTimes";
        case MarkFont::Courier: return "DVCour";
        case MarkFont::Helvetica: break;
    }
    return "DVHelv";
}

std::string_view view(const dovel_fonts::Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Measures the WinAnsi bytes, the same encoding that area_text writes, so the width belongs to
// what is shown.
double width(Std14 face, std::string_view text, double size) {
    return Std14::text_width(face, view(dovel_fonts::win_ansi(text)), size);
}

// The text of one mark in one area.
std::expected<void, RedactError> area_text(Output& out, const Mark& mark, const Rect& area,
                                           const std::array<double, 3>& colour) {
    const auto [x0, y0, x1, y1] = area;
    const double w = x1 - x0, h = y1 - y0;
    const Std14 face = face_of(mark.font);
    // Automatic size: a height of 10 gives 7, and heights from about 17.2 up give 12.
    const double automatic = std::min(0.7 * h, 12.0);
    double size = mark.font_size > 0 ? mark.font_size : automatic;
    if (!(mark.font_size > 0)) {
        const double natural = width(face, mark.overlay_text, size);
        // Width grows in proportion to size, so one scaling is enough. With w = 52 and a natural
        // width of 100 at size 12, the size becomes 12 * 50 / 100 = 6. An area no wider than 2
        // brings it down to 0.
        if (natural > w - 2 && natural > 0) size *= std::max(w - 2, 0.0) / natural;
    }
    // Below 2 the text is left out and the call succeeds, leaving the plain box; this holds for a
    // size set on the mark too. The negated form also catches NaN.
    if (!(size >= 2)) return {};
    std::string line = mark.overlay_text;
    double lines = 1;
    if (mark.repeat) {
        const double unit = width(face, mark.overlay_text + " ", size);
        // The unit includes the separating space. With w = 102 and a unit of 30, three columns
        // fit; the lower bound of 0.01 prevents a division by zero, and one column is drawn even
        // where none fits.
        const double columns = std::max(1.0, std::floor((w - 2) / std::max(unit, 0.01)));
        const double rows = std::max(1.0, std::floor(h / (1.2 * size)));
        const double left = static_cast<double>(out.remaining());
        // Must come before the cast below, as converting a double out of range to an integer is
        // undefined. It also bounds the loops by the budget.
        if (!finite({columns, rows}) || columns > left || rows > left) return refuse();
        // Three columns of "ABC" take 3 * 4 - 1 = 11 bytes, as the last has no space after it.
        // Checking this first keeps the line from being allocated beyond the budget.
        const double length = columns * static_cast<double>(mark.overlay_text.size() + 1) - 1;
        if (length > left) return refuse();
        const auto n = static_cast<std::size_t>(columns);
        line.clear();
        line.reserve(static_cast<std::size_t>(length));
        for (std::size_t c = 0; c < n; ++c) {
            if (c) line.push_back(' ');
            line += mark.overlay_text;
        }
        lines = rows;
    }
    const auto literal = dovel_fonts::literal(dovel_fonts::win_ansi(line));
    // Refuses early on the literals and their " Tj " of 4 bytes alone; the remaining operators are
    // charged as they are pushed.
    if ((static_cast<double>(literal.size()) + 4) * lines > static_cast<double>(out.remaining())) return refuse();
    const double line_width = width(face, line, size);
    double x = x0 + 1;
    if (mark.alignment == 1) x = (w - line_width) / 2 + x0;
    if (mark.alignment == 2) x = x1 - 1 - line_width;
    // Centres a block of 1.2 * size per line in the area and puts the first baseline 0.95 * size
    // below its top. With y0 = 0, h = 20, size 10 and one line: (12 + 20) / 2 - 9.5 = 6.5.
    double baseline = y0 + (lines * 1.2 * size + h) / 2 - 0.95 * size;
    if (!finite({line_width, x, baseline})) return refuse();
    if (auto r = out.push(fmt::format("q {} {} {} {} re W n BT {} {} {} rg /{} {} Tf ", number(x0), number(y0),
                                      number(w), number(h), number(colour[0]), number(colour[1]),
                                      number(colour[2]), resource_of(mark.font), number(size)));
        !r)
        return r;
    const std::string_view shown = view(literal);
    for (double row = 0; row < lines; ++row) {
        // Tm sets an absolute position, so each row is placed on its own and not relative to the
        // row before.
        if (auto r = out.push(fmt::format("1 0 0 1 {} {} Tm ", number(x), number(baseline))); !r) return r;
        if (auto r = out.push(shown); !r) return r;
        if (auto r = out.push(" Tj "); !r) return r;
        baseline -= 1.2 * size;
    }
    // Q also drops the clip, which would otherwise cut off the text of the next area.
    return out.push("ET Q\n");
}

std::expected<void, RedactError> one_mark(Output& out, const Mark& mark) {
    if (!mark.fill) return {};
    const auto& fill = *mark.fill;
    if (!finite({fill[0], fill[1], fill[2]})) return refuse();
    for (const Rect& a : mark.areas)
        if (!finite({a[0], a[1], a[2], a[3]})) return refuse();
    if (auto r = out.push(fmt::format("q {} {} {} rg\n", number(fill[0]), number(fill[1]), number(fill[2]))); !r)
        return r;
    for (const Rect& a : mark.areas) {
        const double w = a[2] - a[0], h = a[3] - a[1];
        // Finite corners can still overflow when subtracted, as 1e308 - (-1e308) does.
        if (!finite({w, h})) return refuse();
        if (auto r = out.push(fmt::format("{} {} {} {} re f\n", number(a[0]), number(a[1]), number(w), number(h)));
            !r)
            return r;
    }
    if (auto r = out.push("Q\n"); !r) return r;
    if (mark.overlay_text.empty()) return {};
    // Stops an oversized text before it is encoded and measured for the areas.
    if (out.remaining() < mark.overlay_text.size()) return refuse();
    const auto& c = mark.text_color;
    if (!finite({mark.font_size, c[0], c[1], c[2]})) return refuse();
    const std::array<double, 3> colour{std::clamp(c[0], 0.0, 1.0), std::clamp(c[1], 0.0, 1.0),
                                       std::clamp(c[2], 0.0, 1.0)};
    for (const Rect& area : mark.areas)
        if (auto r = area_text(out, mark, area, colour); !r) return r;
    return {};
}

}  // namespace

// Expects a finite value. 1.5 goes from "1.500" to "1.5" and 100 from "100.000" to "100"; zeros
// are stripped only when there is a point, so those of the whole part stay.
std::string number(double v) {
    // Fixed notation, three decimals, rounded as printf rounds; the longest
    // (the largest double) is 309 digits, a sign, a point and three more.
    char buffer[320];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 3);
    std::string s(buffer, written.ptr);
    if (s.find('.') != std::string::npos) {
        while (s.ends_with('0')) s.pop_back();
        if (s.ends_with('.')) s.pop_back();
    }
    return s;
}

// All or nothing: the size is compared before it is subtracted, so the unsigned budget can't wrap
// and a refused text changes neither the bytes nor the budget.
std::expected<void, RedactError> Output::push(std::string_view text) {
    if (text.size() > *budget_) return refuse();
    *budget_ -= text.size();
    bytes.append(text);
    return {};
}

std::expected<PageOverlay, RedactError> content(std::size_t page, std::span<const Mark> marks,
                                                std::uint64_t& budget) {
    // Works directly on the caller's budget. After a refusal the bytes are discarded, but what was
    // already charged isn't given back.
    Output out(budget);
    for (const Mark& mark : marks)
        if (auto r = one_mark(out, mark); !r) return std::unexpected(std::move(r.error()));
    return PageOverlay{page, std::move(out.bytes)};
}

}  // namespace dovel_redact::overlay
