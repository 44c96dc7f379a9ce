// The caption of a push button, centred in its form box in the DA's form
// font when that font can show it, else in Helvetica; and the objects a
// widget appearance reads through references.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cos/document/document.h"

namespace dovel_forms::appearance {

struct Caption {
    std::string content;  // one text object ending with a line feed
    std::string font_name;
    dovel_cos::object::Object font;  // for the appearance's Font resources
    std::optional<char32_t> undrawn;
};

// `fallback_size` serves a DA without a size.
Caption button_caption(const dovel_cos::document::Document& doc, std::string_view da, std::string_view caption,
                       double width, double height, double fallback_size);

// Appends the objects that the dictionary's entries refer to, except the
// page, existing appearances and field-tree links (P, AP, Kids, Parent,
// Fields); direct values are not appended.
void appearance_inputs(const dovel_cos::document::Document& doc, const dovel_cos::object::Dict& dict,
                       std::vector<dovel_cos::document::SharedObject>& out);

}  // namespace dovel_forms::appearance
