// The normal appearance of a text, combo or list widget: its frame and its
// value (a list box: its options, the selected ones highlighted) laid out in
// the DA's form font or Helvetica, with the first character the font can't
// draw and the report of a value that does not fit. Nothing is stored.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "forms/appearance/layout.h"
#include "forms/appearance/toolkit.h"
#include "forms/field.h"

namespace dovel_forms::appearance {

// The text operators of the rows in the font, each row at its x and
// baseline; in Thai mode the runs of the built-in faces' scripts are drawn
// with the shaped fonts, which join `fonts`. `undrawn` gets the first
// character of a plain piece the font can't show.
std::string draw_lines(const std::vector<TextRow>& rows, const std::string& font_name, const FontText& font,
                       double size, bool thai, dovel_cos::object::Dict& fonts, std::optional<char32_t>& undrawn,
                       dovel_fonts::shaped_text::Scripts scripts = dovel_fonts::shaped_text::Scripts::All);

struct FieldAppearance {
    dovel_cos::object::Stream appearance;
    std::optional<char32_t> undrawn;
    std::optional<Overflow> overflow;
};

// `format`: show a text or combo value as the field's format script would.
FieldAppearance field_appearance_fit(const dovel_cos::document::Document& doc, const Field& field,
                                     const Widget& widget, const std::vector<std::string>& values, bool format);

std::pair<dovel_cos::object::Stream, std::optional<char32_t>> field_appearance_drawn(
    const dovel_cos::document::Document& doc, const Field& field, const Widget& widget,
    const std::vector<std::string>& values, bool format);

// Whether the current value of a text field overflows this widget.
std::optional<Overflow> value_overflow(const dovel_cos::document::Document& doc, const Field& field,
                                       const Widget& widget);

}  // namespace dovel_forms::appearance
