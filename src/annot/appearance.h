// What every comment appearance is drawn with: the look read once per
// annotation, the drawing a routine writes into, and the shared readers and
// writers (colours, widths, dashes, opacities, RD, QuadPoints, font
// resources, the opacity state and the form wrapper).
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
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

namespace symbols {
struct LineLayout;
}

// The look of one annotation, read once and shared by every drawing routine.
struct AnnotationLook {
    AnnotationLook(const dovel_cos::document::Document& doc, const dovel_cos::object::Dict& d)
        : document(&doc), dict(d) {}

    std::optional<double> cloud;  // cloudy-border intensity, when cloudy
    std::optional<Rgb> colour;    // the stroke colour C
    const dovel_cos::document::Document* document = nullptr;
    // The annotation dictionary being drawn, read where the caller holds it
    // (a comment's point lists are not copied for every drawing).
    const dovel_cos::object::Dict& dict;
    std::string subtype;
    std::array<double, 4> rect{};  // left, bottom, right, top; the form's BBox
    double opacity = 1;
    PartOpacity opacities;
    double width = 1;
    // A line's layout when the drawn extent already worked it out from the
    // same dictionary and width.
    const symbols::LineLayout* line = nullptr;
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
// The same dictionary as a shared value: every appearance holding it holds
// one share instead of a copy (written out the same).
dovel_cos::object::Object font_resources_value(dovel_fonts::std14::Std14 face);
// The ExtGState resources for the opacities (GS0, and GS1 for text with an
// opacity of its own), or none when everything is opaque and not multiplied.
std::optional<dovel_cos::object::Dict> ext_gstate(const PartOpacity& opacities, bool multiply);
// A form XObject of the content drawn in page coordinates (its content as
// written inside a dovel_cos::object::PlainStreamsScope).
dovel_cos::object::Stream form(const std::array<double, 4>& rect, std::string_view content,
                               dovel_cos::object::Dict resources);
// The width of the text in Helvetica at `size` (as text_width_in measures).
double text_width(std::string_view text, double size);

// Drawing routines. Each writes one annotation kind into the drawing and
// says whether it could; a false result means the annotation gets no
// appearance. Numbers are written with modify::n.

using Point = std::array<double, 2>;
using Box = std::array<double, 4>;       // left, bottom, right, top
using Segment = std::array<double, 6>;   // control 1, control 2, end point

// Lines and their endings (appearance_lines.cpp).
bool draw_line(const AnnotationLook& look, AppearanceDrawing& drawing);
// Appends the ending `name` at (x, y) of a line whose other end is
// (other_x, other_y); false for an unknown name or non-finite geometry.
bool line_end(std::string& out, std::string_view name, double x, double y, double other_x,
              double other_y, double width);
// LE as exactly two known ending names; {None, None} when LE is missing;
// none when LE is present but malformed.
std::optional<std::array<std::string, 2>> line_ending_names(const dovel_cos::object::Dict& dict);

// Shapes and clouds (appearance_shapes.cpp).
// Arcs one cloud edge gets at most.
inline constexpr double kMaxCloudArcs = 10'000;
// Vertices of a cloudy oval at most and at least.
inline constexpr double kMaxOvalVertices = 20'000;
inline constexpr double kMinOvalVertices = 8;
// The scallop is never smaller than the perimeter divided by this.
inline constexpr double kCloudPerimeterDivisor = 40'000;
bool draw_box(const AnnotationLook& look, AppearanceDrawing& drawing);
bool draw_polygon(const AnnotationLook& look, AppearanceDrawing& drawing);
// BE S /C with a positive finite I: min(I, 2); none otherwise.
std::optional<double> cloud_intensity(const dovel_cos::object::Dict& dict);
// The scallop radius of a cloud of intensity `intensity` on a border `width`
// wide.
double cloud_size(double intensity, double width);
// Where the polygon under a cloud may lie so that its scallops stay inside
// `rect`; none when less than 1 by 1 is left.
std::optional<Box> cloud_inner(const dovel_cos::object::Dict& dict, const Box& rect, double r,
                               double width);
// The closed scalloped path over the polygon; the scallops bulge outwards
// whichever way the polygon turns.
std::string cloud_path(std::span<const Point> points, double r);

// Ink, markup, carets and redaction marks (appearance_marks.cpp).
// Squiggle steps per quadrilateral and per annotation at most.
inline constexpr double kMaxSquiggleSteps = 10'000;
inline constexpr double kMaxSquiggleStepsTotal = 1'000'000;
bool draw_ink(const AnnotationLook& look, AppearanceDrawing& drawing);
// The uniform Catmull-Rom spline through the points as Bezier segments.
std::vector<Segment> smooth_segments(std::span<const Point> points);
std::string smooth_curve(std::span<const Segment> segments);
bool draw_markup(const AnnotationLook& look, AppearanceDrawing& drawing);
void draw_caret(const AnnotationLook& look, AppearanceDrawing& drawing);
bool draw_redaction(const AnnotationLook& look, AppearanceDrawing& drawing);

// Note and attachment icons (appearance_icons.cpp): the icon of Name (or
// the default) on a 20 x 20 grid, written into `out` as the finished form.
// The family follows the default name: "Note" picks the note icons.
void draw_icon(std::optional<dovel_cos::object::Stream>& out, const AnnotationLook& look,
               std::string_view default_name, const Rgb& default_colour,
               AppearanceDrawing& drawing);

// Stamps (appearance_stamps.cpp): outline and picture stamps, Fill & Sign
// marks and the program's own text stamps; nothing for anything else.
std::optional<dovel_cos::object::Stream> draw_stamp(const AnnotationLook& look,
                                                    AppearanceDrawing& drawing);
// The "cm" operator that maps a picture into the rectangle: an image's unit
// square stretched over it, a form scaled by the rectangle over its natural
// size; none for a form without a natural size above 0 on both sides.
std::optional<std::string> picture_place(const Box& rect, bool image,
                                         const std::optional<std::array<double, 2>>& natural);

// Free text (appearance_free_text.cpp): text boxes, typewriter text and
// callouts, with the frame under the text; `dr_face` is the face of the
// form's default-resources font that DA names.
std::optional<dovel_cos::object::Stream> draw_free_text(
    const AnnotationLook& look, AppearanceDrawing& drawing,
    std::optional<dovel_fonts::std14::Std14> dr_face);

// The dispatch (appearance_dispatch.cpp).
// Characters of a measurement label at most.
inline constexpr std::size_t kMaxMeasureLabelChars = 256;
// The normal appearance of the annotation as a form XObject, or none when it
// can't be drawn. With a crop box, a comment drawn from points gets its
// rectangle grown to what it draws (within the crop box). Reads only.
std::optional<dovel_cos::object::Stream> build_on_page(const dovel_cos::document::Document& doc,
                                                       const dovel_cos::object::Dict& dict,
                                                       const std::optional<Box>& crop);

// What a comment drawn from points covers: the points and the margin drawn
// around them.
struct DrawnPoints {
    std::vector<double> points;  // x y x y ...
    double margin = 0;
};
// Input sizes the extent reads at most.
inline constexpr std::size_t kMaxExtentInkNumbers = 80'001;
inline constexpr std::size_t kMaxExtentVertexNumbers = 80'000;
inline constexpr std::size_t kMaxExtentQuadNumbers = 80'007;
std::optional<DrawnPoints> drawn_points(const dovel_cos::document::Document& doc,
                                        const dovel_cos::object::Dict& dict,
                                        std::string_view subtype, double width);
// The rectangle grown to cover the drawing, never beyond the crop box; the
// rectangle itself when the drawing lies inside it or off the page.
Box grown_rect(const Box& rect, const DrawnPoints& drawn, const Box& crop);

// Comment text in the standard fonts (appearance_text.cpp).

// The text colour and size a DA string asks for.
struct DaText {
    Rgb colour{0, 0, 0};  // each in 0..1
    double size = 12;     // greater than 0, at most kMaxDaSize
    friend bool operator==(const DaText&, const DaText&) = default;
};

// Largest font size DA gives.
inline constexpr double kMaxDaSize = 400;

// The text of a string (as PdfString::to_text gives it). The check for
// undrawable text and the drawing decode the same Contents one after the
// other, so the last long string decoded on this thread is kept with its
// bytes (up to kMaxKeptStringBytes) and its text given again for equal bytes.
inline constexpr std::size_t kMinKeptStringBytes = 64;
inline constexpr std::size_t kMaxKeptStringBytes = 65'536;
std::string string_text_of(const dovel_cos::object::PdfString& s);

// The advance width in points of the text in a standard face at `size`:
// Thai runs by their shaped advances, the rest WinAnsi-encoded ("?" for what
// has no byte), no kerning.
double text_width_in(dovel_fonts::std14::Std14 face, std::string_view text, double size);
// The lines of the text that fit `max_width` in Helvetica at `size`.
std::vector<std::string> wrap(std::string_view text, double size, double max_width);
// The same in any standard face: paragraphs at line breaks, words at spaces
// (runs of spaces kept), a word too wide for a line broken between clusters
// (a character with its Thai marks); the first cluster of a line always
// goes on it. With `max_lines`, wrapping stops once that many lines are
// made: they are the first lines of the whole wrap.
std::vector<std::string> wrap_in(dovel_fonts::std14::Std14 face, std::string_view text,
                                 double size, double max_width,
                                 std::size_t max_lines = static_cast<std::size_t>(-1));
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

// Where the pieces of one line go.
struct LineLayout {
    using Seg = std::array<double, 4>;  // x1 y1 x2 y2
    std::optional<Seg> caption_leader;
    std::vector<Seg> segments;
    std::vector<Seg> leaders;
    std::optional<std::string> caption;
    std::array<double, 6> caption_matrix{};
    std::array<double, 2> start{};
    std::array<double, 2> end{};
};
// Leader lengths and caption offsets are clamped to this magnitude.
inline constexpr double kMaxLeader = 14'400;
// The layout of a line from J = (x1, y1) to K = (x2, y2) drawn `width` wide;
// the straight line without leaders or caption when anything would not be
// finite.
LineLayout line_layout(const dovel_cos::object::Dict& dict, double x1, double y1, double x2,
                       double y2, double width);
// The closed ellipse path inscribed in the box from (x1, y1) to (x2, y2).
std::string ellipse(double x1, double y1, double x2, double y2);
// The same path added to `out`.
void append_ellipse(std::string& out, double x1, double y1, double x2, double y2);
// A closed circle of radius r around (cx, 10), for the 20 x 20 icons.
std::string circle_path(double cx, double r);
// The framed label of a text stamp in the rectangle: a rounded frame in a
// tint of the colour, or a left-pointing arrow in the colour with a white
// label; the by-line under the label; fonts HelvB and Helv added to the
// resources it takes over.
dovel_cos::object::Stream stamp(std::string_view label, bool arrow, const Box& rect,
                                const Rgb& colour, const std::optional<std::string>& by_line,
                                double opacity, dovel_cos::object::Dict resources);

}  // namespace dovel_annot::appearance::symbols

namespace dovel_annot::modify {

// The number text of content streams and of DA, DS and rich-text strings:
// three decimals at most (ties to even on the exact value), trailing zeros and
// point removed, magnitudes below 0.0005 written as 0, never an exponent.
std::string n(double value);
// The text of n(value) added to `out`.
void append_n(std::string& out, double value);
// Each value's text and a space, then `op` and a newline: "1 2 m\n".
void append_numbers(std::string& out, std::initializer_list<double> values, std::string_view op);

// Watches the calling thread's calls of n for a non-finite number: content
// that would carry one ("inf", "nan") is unusable, and its writer refuses it.
class NonFiniteWatch {
public:
    NonFiniteWatch();
    bool seen() const;

private:
    std::uint64_t start_;
};

}  // namespace dovel_annot::modify
