// Creating comments: one description (`NewAnnotation`) becomes an annotation
// on its page with the keys of its kind, its opacities, its appearance and,
// for sticky notes, a popup; and the geometry of new comments (their
// rectangles with room for line width, endings and clouds, callout knees and
// sides, Thai text boxes, custom stamp sizes, turned picture stamps).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "annot/error.h"
#include "annot/types.h"
#include "cos/document/document.h"

namespace dovel_annot::create {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::ObjRef;
using types::Point;
using types::Rect;

// Coordinates at or beyond this magnitude are unusable.
inline constexpr double kMaxCoordinate = 10'000'000;
// Colour components at or beyond this magnitude make a style invalid.
inline constexpr double kMaxColourComponent = 10'000'000;
// Side of the icon of a sticky note or an attachment.
inline constexpr double kIconSize = 20;
// Distance of a callout's knee from the middle of the side it faces.
inline constexpr double kKneeDistance = 12;
// How close a point must be to a side to count as on it.
inline constexpr double kSideTolerance = 0.01;
// Font sizes of text boxes: the range a given size is clamped into, and the
// size used when none usable is given.
inline constexpr double kMinFontSize = 1;
inline constexpr double kMaxFontSize = 400;
inline constexpr double kDefaultFontSize = 12;
// Redaction overlay sizes above this are written as it.
inline constexpr double kMaxOverlaySize = 400;

// A side of a rectangle: 0 left, 1 right, 2 top (larger y), 3 bottom.
enum class BoxSide : std::uint8_t { Left, Right, Top, Bottom };

// Creates the comment; the new comment's 0-based /Annots position (the count
// the array had before). A refusal before the object is added leaves the
// document untouched.
std::expected<std::uint64_t, AnnotError> add_annotation(dovel_cos::document::Document& doc,
                                                        const types::NewAnnotation& annotation,
                                                        const types::Meta& meta);

// The new comment's dictionary before it is added (every key of its kind,
// its opacities, the Fill & Sign mark) and its popup's rectangle; the checks
// of `add_annotation` before the object is added. An attachment's file
// objects are added to the document.
struct Built {
    Dict dict;
    ObjRef page;
    std::optional<Rect> popup;
};
std::expected<Built, AnnotError> build_dict(dovel_cos::document::Document& doc,
                                            const types::NewAnnotation& annotation, const types::Meta& meta);

// Type, Subtype, Rect, Contents, T, M, CreationDate, NM, P and F 4.
Dict base_dict(std::string_view subtype, const Rect& rect, ObjRef page, std::string_view contents,
               std::string_view author, const types::Meta& meta);

// A popup << /Subtype /Popup /Rect /Parent /Open false /F 28 >> for the
// parent, named by its /Popup and appended to `annots`; nothing without a
// rectangle.
std::expected<void, AnnotError> add_popup(dovel_cos::document::Document& doc, std::uint32_t parent,
                                          const std::optional<Rect>& rect,
                                          std::vector<dovel_cos::object::Object>& annots);

// Three reals, each clamped into 0..1.
Array rgb(const types::Rgb& c);
// The numbers as reals, unchanged.
Array num_array(std::span<const double> values);

// The keys of a redaction mark: C, IC, QuadPoints and, with an overlay
// text, OverlayText, DA, Q and Repeat.
void set_redaction_properties(Dict& annot, const types::Style& style, std::span<const types::Quad> quads,
                              std::string_view overlay_text, const types::OverlayStyle& overlay);

// The annotation rectangle of a new comment; "invalid {}" naming the problem.
std::expected<Rect, AnnotError> rect_for(const types::Shape& shape, double width);
// The box of every point of the strokes with the control points of their
// smoothed curves; none without points.
std::optional<Rect> ink_bounds(std::span<const types::Stroke> strokes);
// The box [min x, min y, max x, max y] of the points; a coordinate that is
// not a number is skipped; none without points.
std::optional<Rect> bounds(std::span<const Point> points);
// A polygon's rectangle with room for its line and, given an intensity, its
// cloud; "invalid polygon (it needs three points)".
std::expected<Rect, AnnotError> polygon_rect(std::span<const Point> points, double width,
                                             std::optional<double> cloud_intensity);

// Where a callout's line bends: 12 outside the middle of the side facing the
// tip.
Point callout_knee(const Rect& box, const Point& tip);
BoxSide callout_side(const Rect& box, const Point& p);
// Where the callout line from the knee meets the box.
Point callout_attach(const Rect& box, const Point& knee);
bool on_side(const Rect& box, BoxSide side, const Point& p);
// [/start /end].
Array ending_pair(types::LineEnding start, types::LineEnding end);

// The box grown at the bottom of its upright text, when the text holds Thai,
// so that the marks above and below its lines fit.
Rect fit_thai_ink(const Rect& rect, std::int64_t rotation, std::string_view text, double size, double inset);
// The size of a custom stamp that prints a label under its picture.
std::array<double, 2> custom_stamp_size(double width, double height, const std::optional<std::string>& label);
// Turns a picture stamp's appearance to the page rotation (its /Matrix).
std::expected<void, AnnotError> orient_image_stamp(dovel_cos::document::Document& doc, std::uint64_t page,
                                                   std::uint64_t index, std::int64_t rotation);

}  // namespace dovel_annot::create
