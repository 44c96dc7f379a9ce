// The vocabularies of comments (stamp kinds, icons, line endings, border
// shapes, review states, Fill & Sign marks); a comment to create: its shape
// with the shape's parameters, where it goes, its texts and its style; and the
// identity (name, author, date) an edit gives a comment it creates or changes.
// The comment description is the request value the session's edit requests
// carry.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "cos/object.h"

namespace dovel_annot::types {

// The closed vocabularies comments are made of. Each is a one-byte value
// numbered from 0 in the order listed, with its stored PDF name and the parser
// that turns a caller's word into a value (none for an unknown word).

using Rect = std::array<double, 4>;      // x0 y0 x1 y1
using Point = std::array<double, 2>;     // x y
using Polyline = std::vector<Point>;

// A Fill & Sign mark (the stored /Name of its stamp).
class FillMark {
public:
    enum Value : std::uint8_t { Check, Cross, Dot, Line };
    constexpr FillMark(Value v = Check) : v_(v) {}
    constexpr operator Value() const { return v_; }

    std::string_view name() const;
    // The mark's box centred on (cx, cy) on a page turned by `rotation`
    // degrees (any integer).
    static Rect rect_at(FillMark kind, Point centre, std::int64_t rotation);
    // The polylines that draw the mark inside `r`, whose corners are used as
    // given.
    static std::vector<Polyline> strokes(FillMark kind, const Rect& r);

private:
    Value v_;
};

// A stamp kind: its stored /Name, printed label and default size.
class StampKind {
public:
    enum Value : std::uint8_t {
        Approved, Completed, Confidential, Draft, Final, ForComment, ForPublicRelease,
        InformationOnly, NotApproved, NotForPublicRelease, PreliminaryResults, Void,
        Accepted, InitialHere, Rejected, SignHere, Witness,
        DynApproved, DynConfidential, DynReceived, DynReviewed, DynRevised
    };
    static constexpr std::size_t kCount = 22;
    // Narrowest a new stamp is made, in points.
    static constexpr double kMinWidth = 80;

    constexpr StampKind(Value v = Approved) : v_(v) {}
    constexpr operator Value() const { return v_; }
    static std::optional<StampKind> from_index(std::uint8_t n);

    std::string_view name() const;
    std::string_view label() const;
    // Width and height of a new stamp of this kind in points.
    std::array<double, 2> size() const;
    bool sign_here() const { return v_ >= Accepted && v_ <= Witness; }
    bool dynamic() const { return v_ >= DynApproved; }

private:
    Value v_;
};

// Line endings of /LE, written as the Name with the same letters.
class LineEnding {
public:
    enum Value : std::uint8_t {
        None, Square, Circle, Diamond, OpenArrow, ClosedArrow, Butt, ROpenArrow, RClosedArrow,
        Slash
    };
    constexpr LineEnding(Value v = None) : v_(v) {}
    constexpr operator Value() const { return v_; }

    // Exact, case-sensitive.
    static std::optional<LineEnding> parse(std::string_view text);
    std::string_view name() const;

private:
    Value v_;
};

// File-attachment icons.
class AttachIcon {
public:
    enum Value : std::uint8_t { PushPin, Paperclip, Graph, Tag };
    constexpr AttachIcon(Value v = PushPin) : v_(v) {}
    constexpr operator Value() const { return v_; }

    // ASCII case-insensitive.
    static std::optional<AttachIcon> from_name(std::string_view text);
    std::string_view name() const;

private:
    Value v_;
};

// The outline of a text box.
class BorderShape {
public:
    enum Value : std::uint8_t { Rectangle, Oval, Circle };
    constexpr BorderShape(Value v = Rectangle) : v_(v) {}
    constexpr operator Value() const { return v_; }

    // ASCII case-insensitive: rectangle, oval, circle.
    static std::optional<BorderShape> parse(std::string_view text);
    // The shape of a free-text dictionary: a callout (/CL) is a rectangle;
    // otherwise a direct Name DVBorderShape of Oval or Circle; else a
    // rectangle.
    static BorderShape of(const dovel_cos::object::Dict& annot);
    // The text area inside an oval or circular outline drawn `width` wide
    // within `r`.
    static Rect inside(const Rect& r, double width);

private:
    Value v_;
};

// Sticky-note icons (the /Name of a Text annotation).
class NoteIcon {
public:
    enum Value : std::uint8_t {
        Comment, Note, Help, Insert, Key, NewParagraph, Paragraph, Check, Circle, Cross,
        CrossHairs, Star, RightArrow, UpArrow
    };
    constexpr NoteIcon(Value v = Note) : v_(v) {}
    constexpr operator Value() const { return v_; }

    // Exact, case-sensitive.
    static std::optional<NoteIcon> from_name(std::string_view text);
    std::string_view name() const;

private:
    Value v_;
};

// States of the Review state model.
class ReviewState {
public:
    enum Value : std::uint8_t { None, Accepted, Rejected, Cancelled, Completed };
    constexpr ReviewState(Value v = None) : v_(v) {}
    constexpr operator Value() const { return v_; }

    // ASCII case-insensitive.
    static std::optional<ReviewState> from_name(std::string_view text);
    std::string_view name() const;

private:
    Value v_;
};

static_assert(sizeof(FillMark) == 1 && sizeof(StampKind) == 1 && sizeof(LineEnding) == 1 &&
              sizeof(AttachIcon) == 1 && sizeof(BorderShape) == 1 && sizeof(NoteIcon) == 1 &&
              sizeof(ReviewState) == 1);

enum class MarkupKind : std::uint8_t { Highlight, Underline, StrikeOut, Squiggly };

using Rgb = std::array<double, 3>;             // r g b, clamped into 0-1 when written
using Corners = std::array<Point, 2>;          // two points in any order: their bounding box
using Quad = std::array<double, 8>;            // x1 y1 ... x4 y4 as in QuadPoints
using Stroke = std::vector<Point>;

// The text shown over a redacted area once it is applied.
struct OverlayStyle {
    double size = 0;
    Rgb color{};
    std::uint8_t align = 0;  // 0 left, 1 centre, 2 right (larger: right)
    std::uint8_t font = 0;   // 0 Helv, 1 TiRo, 2 Cour
    bool repeat = false;
};

// The parameters of each kind of new comment (see Shape).
namespace shapes {

struct Note {
    Point at{};  // top-left corner of the 20 x 20 icon
    NoteIcon icon = NoteIcon::Comment;
};
struct Markup {
    std::vector<Quad> quads;
    MarkupKind kind = MarkupKind::Highlight;
};
struct Square {
    Corners corners{};
};
struct Circle {
    Corners corners{};
};
struct Line {
    Point start{};
    Point end{};
    LineEnding start_ending = LineEnding::None;
    LineEnding end_ending = LineEnding::None;
};
struct FreehandHighlight {
    std::vector<Stroke> strokes;
};
struct Pencil {
    std::vector<Stroke> strokes;
};
struct TextBox {
    Corners corners{};
    double font_size = 12;
};
struct Typewriter {
    Corners corners{};
    double font_size = 12;
};
struct FillMark {
    Corners corners{};
    types::FillMark mark = types::FillMark::Check;
};
struct DrawnSignature {
    std::vector<Stroke> strokes;
};
struct Stamp {
    std::optional<std::string> by_line;
    Corners corners{};
    StampKind kind = StampKind::Approved;
};
struct TypedSignature {
    std::vector<Stroke> outlines;  // 0 to 1 across each side of the rectangle
    Corners corners{};
};
struct CustomStamp {
    std::string name;
    std::optional<std::string> by_line;
    Corners corners{};
    dovel_cos::object::ObjRef picture{};
    std::array<double, 2> picture_size{};
    bool is_image = false;
};
struct Redact {
    std::vector<Quad> quads;
    std::string overlay_text;
    OverlayStyle overlay;
};
struct Polygon {
    std::vector<Point> points;
    bool cloudy = false;
};
struct PolyLine {
    std::vector<Point> points;
    LineEnding start_ending = LineEnding::None;
    LineEnding end_ending = LineEnding::None;
};
struct Callout {
    Corners corners{};  // the text box
    Point knee{};
    Point tip{};
    double font_size = 12;
    LineEnding ending = LineEnding::None;
};
struct Caret {
    Corners corners{};
};
struct FileAttachment {
    std::string file_name;
    std::vector<std::uint8_t> data;
    Point at{};  // top-left corner of the 20 x 20 icon
    AttachIcon icon = AttachIcon::PushPin;
};

}  // namespace shapes

// The kind of a new comment with its geometry and parameters.
class Shape {
public:
    using Note = shapes::Note;
    using Markup = shapes::Markup;
    using Square = shapes::Square;
    using Circle = shapes::Circle;
    using Line = shapes::Line;
    using FreehandHighlight = shapes::FreehandHighlight;
    using Pencil = shapes::Pencil;
    using TextBox = shapes::TextBox;
    using Typewriter = shapes::Typewriter;
    using FillMark = shapes::FillMark;
    using DrawnSignature = shapes::DrawnSignature;
    using Stamp = shapes::Stamp;
    using TypedSignature = shapes::TypedSignature;
    using CustomStamp = shapes::CustomStamp;
    using Redact = shapes::Redact;
    using Polygon = shapes::Polygon;
    using PolyLine = shapes::PolyLine;
    using Callout = shapes::Callout;
    using Caret = shapes::Caret;
    using FileAttachment = shapes::FileAttachment;

    // The kinds in their fixed order.
    using Variant = std::variant<Note, Markup, Square, Circle, Line, FreehandHighlight, Pencil,
                                 TextBox, Typewriter, FillMark, DrawnSignature, Stamp,
                                 TypedSignature, CustomStamp, Redact, Polygon, PolyLine, Callout,
                                 Caret, FileAttachment>;
    enum class Kind : std::uint8_t {
        Note, Markup, Square, Circle, Line, FreehandHighlight, Pencil, TextBox, Typewriter,
        FillMark, DrawnSignature, Stamp, TypedSignature, CustomStamp, Redact, Polygon, PolyLine,
        Callout, Caret, FileAttachment
    };

    Shape() = default;
    template <class T>
        requires std::is_constructible_v<Variant, T&&>
    Shape(T&& v) : v_(std::forward<T>(v)) {}

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    const Variant& variant() const { return v_; }
    template <class T>
    const T* get() const {
        return std::get_if<T>(&v_);
    }

private:
    Variant v_;
};

// The look of a new comment.
struct Style {
    std::optional<Rgb> fill;          // /IC; the background /C of text boxes and callouts
    std::optional<Rgb> border_color;  // text box and callout border, an RG in DA
    std::optional<double> fill_opacity;  // /ca; absent: as `opacity`
    std::optional<double> text_opacity;  // DVTextOpacity; absent: as the fill part
    Rgb color{};                      // /C; the text colour of text boxes and callouts
    double opacity = 1;               // /CA
    double width = 1;                 // /BS /W
    BorderShape border_shape = BorderShape::Rectangle;

    // The look a new comment of this kind gets when the user names none.
    static Style default_for(const Shape& shape);
};

// A comment to create.
struct NewAnnotation {
    std::uint64_t page = 0;  // 0-based
    Shape shape;
    std::string contents;
    std::string author;  // /T when not empty
    Style style;
};

// The stamp of one created or stamped comment: its unique name (/NM when not
// empty) and the edit's date (a PDF date: /M and /CreationDate).
struct Meta {
    std::string name;
    std::optional<std::string> date;
};

}  // namespace dovel_annot::types
