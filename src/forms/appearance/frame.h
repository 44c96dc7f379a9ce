// The background and border every widget appearance starts with, drawn in
// the widget's own form box (origin at its lower left corner), and the
// circles of round widgets.
#pragma once

#include <string>

#include "cos/document/document.h"

namespace dovel_forms::appearance {

// Bevel shading of beveled (light, dark) and inset (dark, mid) borders.
inline constexpr std::string_view kBevelLight = "1 g";
inline constexpr std::string_view kBevelDark = "0.5 g";
inline constexpr std::string_view kInsetLight = "0.75 g";
// The control distance of a quarter circle as a share of its radius.
inline constexpr double kCircleKappa = 0.5523;

struct Frame {
    std::string content;  // whole lines, possibly none
    double inset = 0;     // how far the border reaches in from each side
};

// MK's BG and BC with BS's W and S, in the box w × h: background first,
// then the border.
Frame frame(const dovel_cos::document::Document& doc, const dovel_cos::object::Dict& widget, double w, double h);

// A closed circle path counter-clockwise from its rightmost point, without a
// painting operator, ending with a blank.
std::string circle_path(double cx, double cy, double r);

}  // namespace dovel_forms::appearance
