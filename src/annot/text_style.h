// The text style of a free-text comment (size, colour and one of the twelve
// Latin standard faces) worked out from its DA, its DS declarations and the
// form's default resources, and the pieces of the DS grammar.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "annot/appearance.h"
#include "cos/document/document.h"
#include "fonts/std14.h"

namespace dovel_annot::text_style {

using dovel_fonts::std14::Std14;

// DS bytes read at most (cut at the next character boundary).
inline constexpr std::size_t kMaxDsBytes = 4096;

struct TextStyle {
    double size = 12;                 // positive and finite
    appearance::Rgb colour{0, 0, 0};  // 0..1 from DA; a DS colour as read
    Std14 face = Std14::Helvetica;    // 0 to 11
    friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

// The style from DA and DS; `dr` is dr_face of the same comment.
TextStyle text_style(const dovel_cos::object::Dict& annot, std::optional<Std14> dr);
// The face of the AcroForm DR font that DA selects: the face its BaseFont
// names outright, else Helvetica; none when DA names no font or DR has none
// of that name.
std::optional<Std14> dr_face(const dovel_cos::document::Document& doc,
                             const dovel_cos::object::Dict& annot);
// The font resource name DA selects, without its slash.
std::optional<std::string> da_font_name(const dovel_cos::object::Dict& annot);
// The face of an appearance resource name (Helv, TiBo...), else of a font
// name that names a Latin face outright.
std::optional<Std14> resource_face(std::string_view name);
// Slanted (true), upright (false) or unrecognised (none).
std::optional<bool> slant(std::string_view text);
// Bold (true), not bold (false) or unrecognised (none).
std::optional<bool> weight(std::string_view text);
// A size with the suffix pt (or a bare number when allowed), after a "/"
// line height is cut off.
std::optional<double> font_size(std::string_view text, bool bare_number_allowed);
// "#rgb", "#rrggbb" or "rgb(r, g, b)" with numbers or percentages; not clamped.
std::optional<appearance::Rgb> css_color(std::string_view text);
// One piece of a family list: a generic family or a font naming a Latin
// face outright.
std::optional<Std14> family_face(std::string_view piece);

}  // namespace dovel_annot::text_style
