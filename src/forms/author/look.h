// The looks of form widgets as authoring sees them: for now the mark style
// of check boxes and radio buttons.
#pragma once

#include <cstdint>
#include <string_view>

#include "cos/document/document.h"
#include "forms/field.h"

namespace dovel_forms::author::look {

// The mark of a check box or radio button, with the ZapfDingbats character
// MK CA holds for it: "4", "l", "8", "u", "n", "H".
enum class CheckStyle : std::uint8_t { Check, Circle, Cross, Diamond, Square, Star };

// "check", "circle", ... as the tools name them.
std::string_view style_name(CheckStyle style);

// The style MK CA selects (one character), else circle for radio buttons
// and check for every other kind.
CheckStyle of_widget(const dovel_cos::document::Document& doc, const dovel_cos::object::Dict& widget, FieldKind kind);

// The style of the field's first widget.
CheckStyle check_style(const dovel_cos::document::Document& doc, const Field& field);

}  // namespace dovel_forms::author::look
