/*
 * Turns the kinds of annotation parts, such as fill marks, stamps, line endings, icons and review
 * states, into names for the file and parses names back, and works out some sizes, shapes and
 * starting styles. Each kind is a small class around an enum value, and that value is the index
 * into a constexpr table here, so table and enum must keep the same order. Parsing searches the
 * table and gives nullopt for an unknown name, while name() indexes it without a check. The later
 * part picks the default colour, width, opacity and fill for a new shape. Nothing here holds state
 * that changes.
 */
#include "annot/types.h"

#include <algorithm>
#include <cmath>

#include "fonts/std14.h"

namespace dovel_annot::types {

namespace {

// Folds only A to Z, whatever the locale, so accented letters and other bytes must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The value whose name matches `text`, looked up in a table of names ordered
// by value.
template <class T, std::size_t N>
std::optional<T> find_name(const std::array<std::string_view, N>& names, std::string_view text,
                           bool any_case) {
    for (std::size_t i = 0; i < N; ++i) {
        if (any_case ? ascii_iequal(names[i], text) : names[i] == text) {
            // The row number becomes the enum value, so a row added or moved here without the same
            // change in the enum would silently give the wrong kind.
            return T(static_cast<typename T::Value>(i));
        }
    }
    return std::nullopt;
}

constexpr std::array<std::string_view, 4> kFillMarkNames = {"DVCheck", "DVCross", "DVDot",
                                                            "DVLine"};

// The name identifies the stamp and the label is the text shown on it. Labels repeat, as Approved
// and DVDynApproved both read APPROVED, so a stamp can't be recognised by its label.
struct StampRow {
    std::string_view name;
    std::string_view label;
};
// Rows follow the order of StampKind, and from_index relies on there being kCount of them. A row
// too few would still compile and leave an empty name and label at the end.
constexpr std::array<StampRow, StampKind::kCount> kStamps = {{
    {"Approved", "APPROVED"},
    {"DVCompleted", "COMPLETED"},
    {"Confidential", "CONFIDENTIAL"},
    {"Draft", "DRAFT"},
    {"Final", "FINAL"},
    {"ForComment", "FOR COMMENT"},
    {"ForPublicRelease", "FOR PUBLIC RELEASE"},
    {"DVInformationOnly", "INFORMATION ONLY"},
    {"NotApproved", "NOT APPROVED"},
    {"NotForPublicRelease", "NOT FOR PUBLIC RELEASE"},
    {"DVPreliminaryResults", "PRELIMINARY RESULTS"},
    {"DVVoid", "VOID"},
    {"DVAccepted", "ACCEPTED"},
    {"DVInitialHere", "INITIAL HERE"},
    {"DVRejected", "REJECTED"},
    {"DVSignHere", "SIGN HERE"},
    {"DVWitness", "WITNESS"},
    {"DVDynApproved", "APPROVED"},
    {"DVDynConfidential", "CONFIDENTIAL"},
    {"DVDynReceived", "RECEIVED"},
    {"DVDynReviewed", "REVIEWED"},
    {"DVDynRevised", "REVISED"},
}};

constexpr std::array<std::string_view, 10> kLineEndingNames = {
    "None", "Square", "Circle", "Diamond", "OpenArrow", "ClosedArrow", "Butt", "ROpenArrow",
    "RClosedArrow", "Slash"};
constexpr std::array<std::string_view, 4> kAttachIconNames = {"PushPin", "Paperclip", "Graph",
                                                              "Tag"};
// Words for parsing only; the annotation itself stores capitalised names, which BorderShape::of
// compares separately.
constexpr std::array<std::string_view, 3> kBorderShapeWords = {"rectangle", "oval", "circle"};
constexpr std::array<std::string_view, 14> kNoteIconNames = {
    "Comment", "Note",  "Help",  "Insert",     "Key",  "NewParagraph", "Paragraph",
    "Check",   "Circle", "Cross", "CrossHairs", "Star", "RightArrow",  "UpArrow"};
constexpr std::array<std::string_view, 5> kReviewStateNames = {"None", "Accepted", "Rejected",
                                                               "Cancelled", "Completed"};

// Label size and spacing of a new stamp, in points.
constexpr double kStampLabelSize = 16;
constexpr double kStampLabelScale = 1.12;
constexpr double kStampPadding = 24;
constexpr double kSignHereExtra = 14;
constexpr double kStampHeight = 30;
constexpr double kDynamicStampHeight = 42;

}  // namespace

std::string_view FillMark::name() const { return kFillMarkNames[v_]; }

// Centres a box on the point: 12 by 12 for most marks, 36 by 4 for a line. On a page turned by 90
// or 270 degrees the line's sides are swapped, so that it still looks horizontal to the reader.
Rect FillMark::rect_at(FillMark kind, Point centre, std::int64_t rotation) {
    std::int64_t turn = rotation % 360;
    // The remainder keeps the sign of the rotation, so -90 stays -90 until 360 is added and it
    // matches 270.
    if (turn < 0) turn += 360;
    double w = 12;
    double h = 12;
    if (kind == Line) {
        if (turn == 90 || turn == 270) {
            w = 4;
            h = 36;
        } else {
            w = 36;
            h = 4;
        }
    }
    return {centre[0] - w / 2, centre[1] - h / 2, centre[0] + w / 2, centre[1] + h / 2};
}

// Points are fractions of the rectangle, in the same coordinates as the rectangle. For a check in
// a box from 0 to 12 they are (1.8, 6), (4.8, 2.4) and (10.56, 10.2): down to the low point, then
// up to the right.
std::vector<Polyline> FillMark::strokes(FillMark kind, const Rect& r) {
    const double x0 = r[0], y0 = r[1], x1 = r[2], y1 = r[3];
    const double dx = x1 - x0, dy = y1 - y0;
    switch (kind) {
        case Check:
            return {{{x0 + 0.15 * dx, y0 + 0.5 * dy},
                     {x0 + 0.4 * dx, y0 + 0.2 * dy},
                     {x0 + 0.88 * dx, y0 + 0.85 * dy}}};
        case Cross: {
            // The arms stop 18% short of each side, which is 2.16 in a box of 12.
            const double ix = 0.18 * dx, iy = 0.18 * dy;
            return {{{x0 + ix, y0 + iy}, {x1 - ix, y1 - iy}},
                    {{x0 + ix, y1 - iy}, {x1 - ix, y0 + iy}}};
        }
        // A dot has no strokes, so an empty list is a normal answer and callers must not take it
        // for a failure.
        case Dot: return {};
        case Line: return {{{x0, y0 + 0.5 * dy}, {x1, y0 + 0.5 * dy}}};
    }
    return {};
}

std::optional<StampKind> StampKind::from_index(std::uint8_t n) {
    // This check must come before the cast, because name() and label() use the value as an index
    // without testing it.
    if (n >= kCount) return std::nullopt;
    return StampKind(static_cast<Value>(n));
}

std::string_view StampKind::name() const { return kStamps[v_].name; }
std::string_view StampKind::label() const { return kStamps[v_].label; }

// Sizes the stamp to its label. A label 100 points wide gives 100 * 1.12 + 24 = 136, or 150 for
// the sign-here kind, and short labels are widened to kMinWidth. Dynamic stamps are taller, 42
// instead of 30.
std::array<double, 2> StampKind::size() const {
    using dovel_fonts::std14::Std14;
    const double label_width = Std14::text_width(Std14::Helvetica, label(), kStampLabelSize);
    double width = label_width * kStampLabelScale + kStampPadding;
    if (sign_here()) width += kSignHereExtra;
    width = std::max(width, kMinWidth);
    return {width, dynamic() ? kDynamicStampHeight : kStampHeight};
}

std::optional<LineEnding> LineEnding::parse(std::string_view text) {
    // Line endings must match in case, unlike attachment icons, border shapes and review states,
    // which are accepted in any case.
    return find_name<LineEnding>(kLineEndingNames, text, false);
}
std::string_view LineEnding::name() const { return kLineEndingNames[v_]; }

std::optional<AttachIcon> AttachIcon::from_name(std::string_view text) {
    return find_name<AttachIcon>(kAttachIconNames, text, true);
}
std::string_view AttachIcon::name() const { return kAttachIconNames[v_]; }

std::optional<BorderShape> BorderShape::parse(std::string_view text) {
    return find_name<BorderShape>(kBorderShapeWords, text, true);
}

BorderShape BorderShape::of(const dovel_cos::object::Dict& annot) {
    // An annotation with a /CL entry, the line of a callout, is always a rectangle, whatever
    // /DVBorderShape says. A missing or unknown shape also falls back to a rectangle.
    if (annot.contains("CL")) return Rectangle;
    const auto* shape = annot.get("DVBorderShape");
    if (shape && shape->is_name("Circle")) return Circle;
    if (shape && shape->is_name("Oval")) return Oval;
    return Rectangle;
}

// Finds the box that fits inside an ellipse drawn in r, whose half sides are those of the ellipse
// divided by the square root of 2. For 0 to 100 and a width of 1, the margin t is 2 and half is 48
// / 1.414 = 33.9, giving about 16.1 to 83.9.
Rect BorderShape::inside(const Rect& r, double width) {
    const double t = std::max(width, 0.0) + 1;
    Rect out{};
    for (int axis = 0; axis < 2; ++axis) {
        double a = r[axis];
        double b = r[axis + 2];
        // One NaN edge takes the value of the other, so the axis shrinks to a point and the
        // minimum below applies: NaN and 10 give 9.5 to 10.5. With both NaN the result is NaN.
        if (std::isnan(a)) a = b;
        if (std::isnan(b)) b = a;
        const double lo = std::min(a, b);
        const double hi = std::max(a, b);
        const double c = (lo + hi) / 2;
        // The floor of 0.5 keeps the box at least 1 wide when the border takes up all the room,
        // where the difference would otherwise go negative and swap the edges.
        const double half = std::max(((hi - lo) / 2 - t) / std::sqrt(2.0), 0.5);
        out[axis] = c - half;
        out[axis + 2] = c + half;
    }
    return out;
}

std::optional<NoteIcon> NoteIcon::from_name(std::string_view text) {
    return find_name<NoteIcon>(kNoteIconNames, text, false);
}
std::string_view NoteIcon::name() const { return kNoteIconNames[v_]; }

std::optional<ReviewState> ReviewState::from_name(std::string_view text) {
    return find_name<ReviewState>(kReviewStateNames, text, true);
}
std::string_view ReviewState::name() const { return kReviewStateNames[v_]; }

}  // namespace dovel_annot::types

namespace dovel_annot::types {

namespace {

constexpr Rgb kRed = {0.89, 0.13, 0.13};
constexpr Rgb kBlue = {0, 0.47, 0.84};
constexpr Rgb kYellow = {1, 0.94, 0};
constexpr Rgb kBlack = {0, 0, 0};

constexpr Rgb kStampGreen = {0.13, 0.55, 0.13};
constexpr Rgb kStampRed = {0.8, 0.1, 0.1};
constexpr Rgb kStampBlue = {0.1, 0.3, 0.7};
constexpr Rgb kStampOrange = {0.85, 0.35, 0.05};
// Stamp colours by stamp kind; kinds past the end take kStampBlue.
constexpr std::array<Rgb, 21> kStampColours = {
    kStampGreen,  kStampGreen, kStampRed,    kStampBlue,   kStampGreen, kStampBlue,
    kStampBlue,   kStampBlue,  kStampRed,    kStampRed,    kStampBlue,  kStampRed,
    kStampGreen,  kStampOrange, kStampRed,   kStampOrange, kStampOrange, kStampGreen,
    kStampRed,    kStampGreen, kStampGreen};

// Sets colour and width only; opacity and fill keep the defaults of Style unless the caller
// changes them.
Style look(Rgb color, double width) {
    Style s;
    s.color = color;
    s.width = width;
    return s;
}

}  // namespace

// The starting style of a new shape, chosen by its kind. Inner types are fetched with get only
// under the matching case, since the pointer is dereferenced without a test.
Style Style::default_for(const Shape& shape) {
    using K = Shape::Kind;
    switch (shape.kind()) {
        case K::Note: return look({1, 0.82, 0}, 1);
        case K::Markup:
            switch (shape.get<Shape::Markup>()->kind) {
                case MarkupKind::Highlight: return look(kYellow, 1);
                case MarkupKind::Underline: return look(kBlue, 1);
                case MarkupKind::StrikeOut: return look(kRed, 1);
                case MarkupKind::Squiggly: return look({0.18, 0.62, 0.36}, 1);
            }
            return look(kYellow, 1);
        case K::Square:
        case K::Circle:
        case K::Line:
        case K::Polygon:
        case K::PolyLine: return look(kRed, 2);
        // A wide stroke at 35% opacity, so that the text beneath still shows through.
        case K::FreehandHighlight: {
            Style s = look(kYellow, 14);
            s.opacity = 0.35;
            return s;
        }
        case K::Pencil: return look({0, 0.4, 0.87}, 2);
        case K::TextBox:
        case K::Typewriter:
        case K::TypedSignature:
        case K::CustomStamp: return look(kBlack, 0);
        case K::FillMark:
        case K::DrawnSignature: return look(kBlack, 1.5);
        case K::Stamp: {
            // The bounds test is needed because the colour table has 21 entries and the stamp
            // table 22: DVDynRevised, at index 21, takes the blue.
            const std::size_t kind = shape.get<Shape::Stamp>()->kind;
            return look(kind < kStampColours.size() ? kStampColours[kind] : kStampBlue, 2);
        }
        // The one kind here that gets a fill: red for its colour and black to cover the area.
        case K::Redact: {
            Style s = look(kRed, 1);
            s.fill = kBlack;
            return s;
        }
        case K::Callout: return look(kBlack, 1);
        case K::Caret:
        case K::FileAttachment: return look(kBlue, 1);
    }
    // Reached only by a value that no case names. The switch has no default label, so a compiler
    // can warn when a new kind is left out.
    return look(kBlack, 1);
}

}  // namespace dovel_annot::types
