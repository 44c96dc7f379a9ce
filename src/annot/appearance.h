// What every comment appearance is drawn with: the look read once per
// annotation, the drawing a routine writes into, and the shared readers and
// writers (colours, widths, dashes, opacities, RD, QuadPoints, font
// resources, the opacity state and the form wrapper).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cos/document/document.h"
#include "fonts/std14.h"

namespace dovel_annot::appearance {

using Rgb = std::array<double, 3>;
using Quad = std::array<double, 8>;  // x1 y1 ... x4 y4 as in QuadPoints

// What the reader of a colour key found.
struct ColourRead {
    enum class Kind : std::uint8_t { None, Rgb, Unreadable };
    Kind kind = Kind::None;
    Rgb rgb{};  // not clamped
    friend bool operator==(const ColourRead&, const ColourRead&) = default;
};

// Stroke, fill and text opacities, each in 0..1.
struct PartOpacity {
    double stroke = 1;
    double fill = 1;
    double text = 1;
    friend bool operator==(const PartOpacity&, const PartOpacity&) = default;
};

// The look of one annotation, read once and shared by every drawing routine.
struct AnnotationLook {
    std::optional<double> cloud;  // cloudy-border intensity, when cloudy
    std::optional<Rgb> colour;    // the stroke colour C
    const dovel_cos::document::Document* document = nullptr;
    dovel_cos::object::Dict dict;
    std::string subtype;
    std::array<double, 4> rect{};  // left, bottom, right, top; the form's BBox
    double opacity = 1;
    PartOpacity opacities;
    double width = 1;
};

// What a drawing routine writes: the form's resources, then graphics drawn
// first and text appended after them.
struct AppearanceDrawing {
    dovel_cos::object::Dict resources;
    std::string graphics;
    std::string text;
};

// Dash patterns longer than this are drawn solid.
inline constexpr std::size_t kMaxDashElements = 64;
// RD numbers above this count (slightly negative ones are rounding noise).
inline constexpr double kInsetFloor = -0.001;

ColourRead color(const dovel_cos::object::Dict& dict, std::string_view key);
// The key's direct array of numbers (any length), or none.
std::optional<std::vector<double>> nums(const dovel_cos::object::Dict& dict, std::string_view key);
std::string rg(double r, double g, double b);
std::string rg_stroke(double r, double g, double b);
// "[...] 0 d\n" for a dashed border, empty for a solid one.
std::string dash(const dovel_cos::object::Dict& dict);
// BS W, else Border's third number; 1 unless finite and not negative.
double border_width(const dovel_cos::object::Dict& dict);
PartOpacity part_opacity(const dovel_cos::object::Dict& dict);
// RD as four numbers, negative ones raised to 0; none unless usable.
std::optional<std::array<double, 4>> inset(const dovel_cos::object::Dict& dict);
// The usable quadrilaterals of QuadPoints (at single precision), or none.
std::optional<std::vector<Quad>> quads(const dovel_cos::document::Document& doc,
                                       const dovel_cos::object::Dict& dict);
bool is_drawn_from_points(const dovel_cos::object::Dict& dict);

// The font resource name an appearance gives a standard face, and the faces'
// base font names.
std::string_view resource_name(dovel_fonts::std14::Std14 face);
std::string_view base_font(dovel_fonts::std14::Std14 face);
// A font resources dictionary holding the face under its resource name.
dovel_cos::object::Dict font_resources(dovel_fonts::std14::Std14 face);
// The ExtGState resources for the opacities (GS0, and GS1 for text with an
// opacity of its own), or none when everything is opaque and not multiplied.
std::optional<dovel_cos::object::Dict> ext_gstate(const PartOpacity& opacities, bool multiply);
// A form XObject of the content drawn in page coordinates.
dovel_cos::object::Stream form(const std::array<double, 4>& rect, std::string_view content,
                               dovel_cos::object::Dict resources);
// The width of the text in Helvetica at `size` (as text_width_in measures).
double text_width(std::string_view text, double size);

// Comment text in the standard fonts (appearance_text.cpp).

// The text colour and size a DA string asks for.
struct DaText {
    Rgb colour{0, 0, 0};  // each in 0..1
    double size = 12;     // greater than 0, at most kMaxDaSize
    friend bool operator==(const DaText&, const DaText&) = default;
};

// Largest font size DA gives.
inline constexpr double kMaxDaSize = 400;

// The advance width in points of the text in a standard face at `size`:
// Thai runs by their shaped advances, the rest WinAnsi-encoded ("?" for what
// has no byte), no kerning.
double text_width_in(dovel_fonts::std14::Std14 face, std::string_view text, double size);
// The lines of the text that fit `max_width` in Helvetica at `size`.
std::vector<std::string> wrap(std::string_view text, double size, double max_width);
// The same in any standard face: paragraphs at line breaks, words at spaces
// (runs of spaces kept), a word too wide for a line broken between clusters
// (a character with its Thai marks); the first cluster of a line always
// goes on it.
std::vector<std::string> wrap_in(dovel_fonts::std14::Std14 face, std::string_view text,
                                 double size, double max_width);
// Fill colour (g, rg) and size (Tf) of DA: black and 12 unless given.
DaText parse_da(const dovel_cos::object::Dict& dict);
// The stroke colour (G, RG) of DA, clamped; none without one.
std::optional<Rgb> da_border(const dovel_cos::object::Dict& dict);

// The first character of a comment's drawn text that the standard fonts
// can't draw, with the label naming that text.
struct UndrawableText {
    std::string_view label;
    char32_t character = 0;
    friend bool operator==(const UndrawableText&, const UndrawableText&) = default;
};
std::optional<UndrawableText> undrawable_text(const dovel_cos::object::Dict& dict);

}  // namespace dovel_annot::appearance

namespace dovel_annot::appearance::symbols {

// RC characters the caption reader examines at most.
inline constexpr std::size_t kMaxCaptionRichChars = 16'384;
// Bytes of one rich-text tag collected at most.
inline constexpr std::size_t kMaxCaptionTagBytes = 16;
// Longest entity name (between "&" and ";") examined, in bytes.
inline constexpr std::size_t kMaxCaptionEntityBytes = 10;
// Characters a caption keeps at most.
inline constexpr std::size_t kMaxCaptionChars = 256;

// The caption of a Line with Cap true (no measurement label): Contents, else
// RC as plain text; white space collapsed, controls removed, at most
// kMaxCaptionChars characters; none when empty.
std::optional<std::string> line_caption(const dovel_cos::object::Dict& dict);

}  // namespace dovel_annot::appearance::symbols

namespace dovel_annot::modify {

// The number text of content streams and of DA, DS and rich-text strings:
// three decimals at most (ties to even on the exact value), trailing zeros and
// point removed, magnitudes below 0.0005 written as 0, never an exponent.
std::string n(double value);

}  // namespace dovel_annot::modify
