// Small stateless writers of the PDF writer of laid-out forms: numbers and
// colours of content streams, box outlines with rounded or inverted corners,
// the twelve standard text faces, font and JavaScript-action dictionaries,
// empty appearance forms, appearance-state names, the header facts of a JPEG
// file and the hexadecimal text of a digest.
//
// Geometry comes in page coordinates of the laid-out form (points, origin at
// the top-left corner, y downward); every point these writers put into
// content is turned as (x, y) -> (x, page height - y).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "cos/document/document.h"
#include "cos/object.h"
#include "xfa/model.h"
#include "xfa/text.h"

namespace dovel_xfa::pdf::common {

// The text of a number in content: 0 for what is not finite or below
// 0.0005 in magnitude, else fixed-point with three decimals (rounded from
// the float's exact value, ties to even), trailing zeros and point removed.
std::string n(double value);
// Appends n(value) to `out`.
void append_n(std::string& out, double value);

// "r g b" of a colour, each through n; the caller adds "rg" or "RG".
std::string rgb(const model::Color& color);

// The path of a box outline (corners top-left, top-right, bottom-right,
// bottom-left), ending with a space so that a painting operator can follow.
// An open top or bottom leaves that edge out (both: the two side edges only).
std::string outline(const model::Rect& rect, const std::array<double, 4>& radii,
                    const std::array<bool, 4>& inverted, bool open_top, bool open_bottom,
                    double page_height);

// The dash operators of a broken stroke of this width ("" for a solid
// one), each ending with a space: dashes of three units on and off, dots
// (round caps) two units apart (below one point of width, square dots one
// point on and off), and dashes with one or two dots between;
// a unit is the width, at least 2/3 of a point, so that a thin dashed
// stroke is 2 on, 2 off.
std::string dash_text(std::uint8_t dash, double width);
// The closed path of the ellipse inscribed in the box (a circle centred in
// it when `circular`), ending with a space.
std::string ellipse(const model::Rect& rect, bool circular, double page_height);
// The open path of an arc of that ellipse from `start` degrees
// counter-clockwise through `sweep` degrees, ending with a space.
std::string ellipse_arc(const model::Rect& rect, bool circular, double start, double sweep,
                        double page_height);
// The content of a fill painted within a closed path (`clip`, as `outline`
// or `ellipse` give it) over the box it lies in: the base colour, then the
// hatching, the stipple's mixed colour or the gradient's bands, all inside
// "q ... Q". Hatching is spaced so that at most 2,000 lines are drawn.
std::string paint(const model::Paint& paint, const model::Color& base, const model::Rect& bounds,
                  std::string_view clip, double page_height);

// The resource name of a standard face ("Helv", "TiBI", ...).
std::string_view face_name(text::Family family, bool bold, bool italic);

// The twelve standard text faces as (resource name, base font).
const std::array<std::pair<std::string_view, std::string_view>, 12>& all_faces();

// The base font of a resource name of all_faces, or none.
std::optional<std::string_view> base_font_of(std::string_view resource);

// << /Type /Font /Subtype /Type1 /BaseFont /{name} /Encoding /WinAnsiEncoding >>
dovel_cos::object::Object standard_font(std::string_view base_font);

// A new empty Form XObject of the size (/BBox [0 0 w h] as reals), added to
// the document; a reference to it.
dovel_cos::object::Object empty_form(dovel_cos::document::Document& doc, double width,
                                     double height);

// The appearance-state name of an export value: trimmed, white space,
// controls and the delimiters ()<>[]{}/%# as "_"; "Yes" for an empty name
// or "Off".
std::string state_name(std::string_view value);

// The facts of a JPEG file's frame header.
struct JpegInfo {
    std::uint32_t width = 0, height = 0;
    std::uint8_t components = 0;
    bool adobe = false;  // an APP14 "Adobe" segment came before the frame header
};

// Moves the marker walk makes at most.
inline constexpr std::uint32_t kMaxJpegMoves = 9999;

// A walk over the markers of a JPEG file to its frame header; none when the
// bytes are not a usable JPEG. Image data are never decoded.
std::optional<JpegInfo> jpeg_info(std::span<const std::uint8_t> bytes);

// << /S /JavaScript /JS (script) >> with the script's bytes unchanged.
dovel_cos::object::Object js_action(std::string_view script);

// 64 lowercase hexadecimal digits of a 32-byte digest.
std::string hex32(const std::array<std::uint8_t, 32>& digest);

// (category, << /{state_key} /{state} >>): one entry of an optional content
// group's /Usage.
std::pair<std::string, dovel_cos::object::Dict> usage_pair(std::string_view category,
                                                           std::string_view state_key,
                                                           std::string_view state);

}  // namespace dovel_xfa::pdf::common
