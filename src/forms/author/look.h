// The looks of form widgets as authoring keeps them: the mark style of
// check boxes and radio buttons, the frame (background and border) of a
// widget, push-button appearances with icon and caption, the redraw of a
// field's widgets after a change, and a push button's icon from an image.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cos/document/document.h"
#include "cos/error.h"
#include "forms/error.h"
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

// What `frame_only` draws for one widget and `form_stream` wraps.
struct WidgetFrame {
    std::string content;
    std::optional<std::array<double, 6>> matrix;  // rotated by 90, 180 or 270
    double width = 1;
    double height = 1;
};

// Background (MK BG) and border (MK BC) of the widget in its own box; MK
// counts only when direct in the widget, colours only as direct RGB arrays.
WidgetFrame frame_only(const dovel_cos::document::Document& doc, const Widget& widget);

// A Flate form XObject: Type, Subtype, BBox, Matrix when rotated, Resources.
dovel_cos::object::Stream form_stream(std::string content, const WidgetFrame& geometry,
                                      dovel_cos::object::Dict resources);

struct ButtonLook {
    dovel_cos::object::Stream stream;
    std::optional<char32_t> undrawn;
};

// The normal appearance of a push button: frame, icon (MK I) and caption
// (MK CA, unless MK TP is 1). Never changes the document.
ButtonLook button_appearance(const dovel_cos::document::Document& doc, const Widget& widget, std::string_view da);

// New normal appearances for the widget at `index` (every widget without
// one); DVUndrawn set or cleared; NeedAppearances asked for when something
// could not be drawn.
std::expected<void, dovel_cos::CosError> redraw_widgets_of(dovel_cos::document::Document& doc, const Field& field,
                                                           std::optional<std::uint64_t> index);

// The field looked up afresh by name (and reference), then redrawn.
std::expected<void, FormError> redraw_widgets_target(dovel_cos::document::Document& doc, std::string_view name,
                                                     std::optional<dovel_cos::object::ObjRef> reference,
                                                     std::optional<std::uint64_t> index);

// Shows the image (already an object of the document) as the icon of every
// widget of the push button, then redraws it.
std::expected<void, FormError> set_button_icon_target(dovel_cos::document::Document& doc, std::string_view name,
                                                      std::optional<dovel_cos::object::ObjRef> reference,
                                                      dovel_cos::object::ObjRef image, std::uint32_t width,
                                                      std::uint32_t height);

}  // namespace dovel_forms::author::look
