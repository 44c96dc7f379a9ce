// The on and off appearances of check boxes and radio buttons: the frame,
// and for the on state one of six vector marks in the widget's text colour
// (MK CA only picks the mark), so no font is needed.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "forms/field.h"

namespace dovel_forms::appearance {

// A filled polygon: the fill colour, the points, "h f".
std::string check_mark(std::string_view fill, const std::vector<std::pair<double, double>>& points);

// Adds the on and then the off appearance stream of the widget to the
// document and gives the widget's new appearance dictionary: N with the
// on-state first and Off second. `fallback_da` serves a widget without a DA.
dovel_cos::object::Dict check_box_states(dovel_cos::document::Document& doc, const Widget& widget, FieldKind kind,
                                         std::string_view on_state, std::string_view fallback_da);

}  // namespace dovel_forms::appearance
