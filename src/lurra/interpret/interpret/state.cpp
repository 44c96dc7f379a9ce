/*
 * Turns raw operand numbers into values the graphics and text state can hold, and moves the text
 * matrix. The setters replace an unusable operand with a fallback instead of refusing it, so a bad
 * number still leaves a complete state. Adjustments and advances both work out an offset in text
 * space and hand it to translate_in_place, leaving the line matrix alone.
 */
#include "lurra/interpret/interpret/state.h"

#include <cmath>
#include <limits>

namespace lurra_interpret::interpret::state {

std::int64_t operand_to_int(double v) {
    if (std::isnan(v)) return 0;
    // The bound is 2^63, exact as a double; casting a value at or past it would be undefined.
    if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);  // truncates toward zero
}

void GraphicsState::set_line_width(double w) {
    // Narrowed before the test, so 1e300, finite as a double but infinite as a float, also gives
    // 0.
    const auto f = static_cast<float>(w);
    line_width = std::isfinite(f) && f > 0 ? f : 0;
}

void GraphicsState::set_line_cap(double v) {
    switch (operand_to_int(v)) {
        case 1: line_cap = LineCap::Round; break;
        case 2: line_cap = LineCap::Square; break;
        default: line_cap = LineCap::Butt; break;
    }
}

void GraphicsState::set_line_join(double v) {
    switch (operand_to_int(v)) {
        case 1: line_join = LineJoin::Round; break;
        case 2: line_join = LineJoin::Bevel; break;
        default: line_join = LineJoin::Miter; break;
    }
}

DashArray convert_dash_array(std::span<const float> values) {
    bool all_zero = true;
    for (float v : values) {
        if (!std::isfinite(v) || (v < 0)) return {};
        if (v != 0) all_zero = false;
    }
    // Empty input ends here too.
    if (all_zero) return {};
    DashArray out;
    for (float v : values) out.push_back(v == 0 ? 0.01f : v);
    return out;
}

void GraphicsState::set_dash(std::span<const float> values, float phase) {
    dash_array = convert_dash_array(values);
    dash_offset = phase;
}

void TextState::set_render_mode(double v) {
    const std::int64_t n = operand_to_int(v);
    render_mode = n >= 0 && n <= 7 ? static_cast<std::uint8_t>(n) : 0;
}

Affine translate_in_place(const Affine& m, double tx, double ty) {
    Affine r = m;
    // With a scale of 2 and m[4] = 10, tx = 5 gives 10 + 5 * 2 = 20.
    r.m[4] = m.m[4] + tx * m.m[0] + ty * m.m[2];
    r.m[5] = m.m[5] + tx * m.m[1] + ty * m.m[3];
    return r;
}

void TextState::apply_adjustment(float adj) {
    float tx = 0, ty = 0;
    if (vertical()) {
        ty = (adj / -1000.0f) * font_size;
    } else {
        // A positive number moves back: 250 at size 12 and scaling 100 gives -3.
        tx = ((adj / -1000.0f) * font_size) * (horizontal_scaling / 100.0f);
    }
    text_matrix = translate_in_place(text_matrix, tx, ty);
}

void TextState::apply_advance(float width, bool vert, bool one_byte_space) {
    const float ws = one_byte_space ? word_spacing : 0.0f;
    float tx = 0, ty = 0;
    if (vert) {
        ty = (width / 1000.0f) * font_size + char_spacing + ws;
    } else {
        // Scaling covers the spacings too: width 500, size 10, char_spacing 1 and scaling 50 give
        // (5 + 1) * 0.5 = 3.
        tx = ((width / 1000.0f) * font_size + char_spacing + ws) * (horizontal_scaling / 100.0f);
    }
    text_matrix = translate_in_place(text_matrix, tx, ty);
}

}  // namespace lurra_interpret::interpret::state
