// The vocabularies of comments (stamp kinds, icons, line endings, border
// shapes, review states, Fill & Sign marks); a comment to create: its shape
// with the shape's parameters, where it goes, its texts and its style; and the
// identity (name, author, date) an edit gives a comment it creates or changes.
//
// Not built yet: comments can't be created; the comment description is the
// request value the session's edit requests carry.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

struct Shape {
    enum class Kind : std::uint8_t {
        Note,
        Markup,
        Square,
        Circle,
        Line,
        FreehandHighlight,
        Pencil,
        TextBox,
        Typewriter,
        FillSign,
        Ink,
        Stamp,
        TypedSignature,
        PictureStamp,
        Redaction,
        Polygon,
        Polyline,
        Callout,
        Caret,
        FileAttachment
    };
    Kind kind = Kind::Note;
    MarkupKind markup = MarkupKind::Highlight;  // Markup
    FillMark mark = FillMark::Check;            // FillSign
    LineEnding start = LineEnding::None;        // Line
    LineEnding end = LineEnding::None;          // Line
    bool cloud = false;                         // Polygon
    std::string name;                           // stamp kind, signature text, file name
    std::shared_ptr<const std::vector<std::uint8_t>> file;  // picture or attached file
};

struct Style {
    std::optional<std::array<float, 3>> colour;
    std::optional<std::array<float, 3>> fill;
    std::optional<float> width;
    std::optional<float> opacity;
    std::optional<std::string> font;
    std::optional<float> font_size;
};

struct NewAnnotation {
    std::uint64_t page = 0;
    std::array<double, 4> rect{};
    std::vector<std::vector<std::array<double, 2>>> points;  // strokes, vertices or quads
    Shape shape;
    std::string contents;
    std::optional<std::string> author;
    std::optional<std::string> subject;
    Style style;
};

// The identity an edit gives a comment: a fresh unique name, the date of the
// edit (a PDF date) and the session's author.
struct Meta {
    std::string name;
    std::optional<std::string> date;
    std::optional<std::string> author;
};

}  // namespace dovel_annot::types
