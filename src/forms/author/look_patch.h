// A look given to the widgets of a field as a whole or in part: the three
// standard text fonts, the border styles, a complete look and a patch of
// it, the default appearance text written for them and the MK and BS
// entries a patch changes on one widget.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cos/document/document.h"
#include "cos/object.h"
#include "forms/error.h"
#include "forms/field.h"

namespace dovel_forms::author::look {

using Rgb = std::array<double, 3>;

enum class LookFont : std::uint8_t { Helvetica, Times, Courier };
enum class BorderStyle : std::uint8_t { Solid, Dashed, Beveled, Inset, Underline };

// "Helv", "TiRo", "Cour": the DA resource name of the font.
std::string_view resource_name(LookFont font);
// "S", "D", "B", "I", "U": the BS S name of the style.
std::string_view style_letter(BorderStyle style);

// A complete look of a field.
struct Look {
    std::optional<Rgb> border_color;
    std::optional<Rgb> background_color;
    double border_width = 1;
    Rgb text_color{0, 0, 0};
    LookFont font = LookFont::Helvetica;
    BorderStyle border_style = BorderStyle::Solid;
    bool operator==(const Look&) const = default;
};

// What a patch does to one colour entry.
struct ColorChange {
    enum class State : std::uint8_t { Keep, Remove, Set };
    State state = State::Keep;
    Rgb color{0, 0, 0};
    static ColorChange keep() { return {}; }
    static ColorChange remove() { return {State::Remove, {0, 0, 0}}; }
    static ColorChange set(Rgb c) { return {State::Set, c}; }
    bool operator==(const ColorChange& o) const { return state == o.state && (state != State::Set || color == o.color); }
};

// A partial change of a field's look; a member left out keeps what the
// widget has.
struct LookPatch {
    std::optional<double> border_width;
    std::optional<Rgb> text_color;
    ColorChange border_color;
    ColorChange background_color;
    std::optional<LookFont> font;
    std::optional<BorderStyle> border_style;
    bool empty() const {
        return !border_width && !text_color && border_color.state == ColorChange::State::Keep &&
               background_color.state == ColorChange::State::Keep && !font && !border_style;
    }
    bool operator==(const LookPatch&) const = default;
};

// Text sizes a complete DA holds at most.
inline constexpr double kMaxLookSize = 100;

// "/{font} {size} Tf {r} {g} {b} rg", the size clamped to 0..100.
std::string da_string(LookFont font, double size, const Rgb& color);

// The DA with the patch's font and text colour and the given size (clamped
// to 0..300); unchanged byte for byte when none of the three is given.
std::string patch_da(std::string_view da, std::optional<double> size, const LookPatch& patch);

// The patch's colours on the widget's MK, its width and style on its BS;
// an indirect MK or BS is replaced under its own number.
std::expected<void, FormError> patch_widget_look(dovel_cos::document::Document& doc, dovel_cos::object::ObjRef widget,
                                                 const LookPatch& patch);

// The look of a field's first widget as it stands: MK's BC and BG (none
// when absent or empty; gray and CMYK turned to RGB), the BS width (1 by
// default), the DA's text colour and the BS style (solid by default). The
// font is always Helvetica here. A field without widgets has the defaults.
Look look(const dovel_cos::document::Document& doc, const Field& field);

}  // namespace dovel_forms::author::look
