// Creating a comment on page 0 of a document opened from bytes: the first
// 24 bytes choose the kind (every kind of new comment), its geometry (whole
// numbers, fractions, NaN, infinities, 1e308 and 1e7 among them), its text,
// size and style; the rest is the PDF. A created comment is found at the
// returned position of page 0, then its text is changed; a refusal leaves
// the document unchanged; the result saves and reopens.
#include <cmath>
#include <limits>

#include "annot/create.h"
#include "annot/lookup.h"
#include "annot/modify.h"
#include "common.h"
#include "cos/document/document.h"
#include "cos/full_save.h"

namespace {

namespace T = dovel_annot::types;
using T::Shape;

// Only the choices come from these bytes; the PDF begins right after them. A shape can ask for
// more than they hold: three strokes of five points take 1 + 3 * (1 + 10) = 34 bytes, so byte() is
// also called once the header is used up.
constexpr std::size_t kHeader = 24;

// Turns one byte into a number. Six of the sixteen remainders give extreme or special values: 0
// gives NaN and 21, with remainder 5, gives 0.25. The rest give whole numbers from -82 (byte 6) to
// 665 (byte 255), so ordinary geometry stays the more common case.
double coordinate(std::uint8_t b) {
    switch (b % 16) {
        case 0: return std::numeric_limits<double>::quiet_NaN();
        case 1: return std::numeric_limits<double>::infinity();
        case 2: return 1e308;
        case 3: return 1e7;
        case 4: return -9'999'999.5;
        case 5: return 0.25;
        default: return static_cast<double>(b) * 3.0 - 100.0;
    }
}

// Draws geometry from the input it refers to, so every call moves the same position on. The braced
// lists matter: their parts are evaluated left to right, while the order of function arguments is
// not fixed, and the same input has to build the same shape everywhere.
struct Seed {
    dovel_fuzz::Input& in;
    double c() { return coordinate(in.byte()); }
    T::Point p() { return {c(), c()}; }
    T::Corners corners() { return {p(), p()}; }
    std::vector<T::Point> points() {
        // 0 to 5 points, so empty lists and single points occur as well.
        std::vector<T::Point> out(in.byte() % 6);
        for (auto& q : out) q = p();
        return out;
    }
    std::vector<T::Stroke> strokes() {
        // 0 to 3 strokes, each with its own count byte, so an empty stroke can stand among filled
        // ones.
        std::vector<T::Stroke> out(in.byte() % 4);
        for (auto& s : out) s = points();
        return out;
    }
    std::vector<T::Quad> quads() {
        std::vector<T::Quad> out(in.byte() % 3);
        for (auto& q : out) {
            for (double& v : q) v = c();
        }
        return out;
    }
    T::LineEnding ending() { return static_cast<T::LineEnding::Value>(in.byte() % 10); }
};

// Maps the kind byte to one of twenty shapes and lets the shape take what it needs from the seed.
// Each modulus keeps an enum cast within the values meant for it, so it has to follow when a list
// of values changes.
Shape shape_of(Seed& s, std::uint8_t kind) {
    switch (kind % 20) {
        case 0: return Shape::Note{s.p(), static_cast<T::NoteIcon::Value>(s.in.byte() % 14)};
        case 1: return Shape::Markup{s.quads(), static_cast<T::MarkupKind>(s.in.byte() % 4)};
        case 2: return Shape::Square{s.corners()};
        case 3: return Shape::Circle{s.corners()};
        case 4: return Shape::Line{s.p(), s.p(), s.ending(), s.ending()};
        case 5: return Shape::FreehandHighlight{s.strokes()};
        case 6: return Shape::Pencil{s.strokes()};
        case 7: return Shape::TextBox{s.corners(), s.c()};
        case 8: return Shape::Typewriter{s.corners(), s.c()};
        case 9: return Shape::FillMark{s.corners(), static_cast<T::FillMark::Value>(s.in.byte() % 4)};
        case 10: return Shape::DrawnSignature{s.strokes()};
        // The result of from_index is dereferenced without a test, so the modulus must not exceed
        // the number of stamp kinds.
        case 11: return Shape::Stamp{std::string("by"), s.corners(), *T::StampKind::from_index(s.in.byte() % 22)};
        case 12: return Shape::TypedSignature{s.strokes(), s.corners()};
        // The name holds a space and a number sign and the text has blanks at both ends, so both
        // need handling when written.
        case 13: return Shape::CustomStamp{"My #1", std::string(" x "), s.corners(), {1, 0}, {s.c(), s.c()}, s.in.flag()};
        case 14: return Shape::Redact{s.quads(), s.in.flag() ? "Secret" : "", {s.c(), {1, 0, 0}, s.in.byte(), s.in.byte(), s.in.flag()}};
        case 15: return Shape::Polygon{s.points(), s.in.flag()};
        case 16: return Shape::PolyLine{s.points(), s.ending(), s.ending()};
        case 17: return Shape::Callout{s.corners(), s.p(), s.p(), s.c(), s.ending()};
        case 18: return Shape::Caret{s.corners()};
        // Takes the remaining value, 19. One of the two file names is only blanks, the other an
        // ordinary name.
        default: return Shape::FileAttachment{s.in.flag() ? "f.txt" : "  ", {1, 2, 3}, s.p(), T::AttachIcon::Tag};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Must come before the subtraction below, which would wrap round for a shorter input.
    if (size < kHeader) return 0;
    dovel_fuzz::Input head({data, kHeader});
    auto doc = dovel_cos::document::Document::open_with_stream_limit(
        dovel_fuzz::buffer({data + kHeader, size - kHeader}), std::nullopt, dovel_fuzz::kDecodeLimit);
    if (!doc) return 0;
    Seed seed{head};
    T::NewAnnotation a;
    // The first header byte is the kind, read before shape_of draws anything. The shape has to be
    // set before the style, whose defaults depend on it.
    a.shape = shape_of(seed, head.byte());
    a.style = T::Style::default_for(a.shape);
    // Each override first spends a flag, so defaults and drawn values mix freely. The drawn ones
    // can be NaN, infinite or negative.
    if (head.flag()) a.style.width = seed.c();
    if (head.flag()) a.style.opacity = seed.c();
    if (head.flag()) a.style.fill_opacity = seed.c();
    if (head.flag()) a.style.color = {seed.c(), 0.5, 1};
    static const char* const kTexts[] = {"", "Hello", "line one\nline two", "สวัสดีครับ", "日本語", "a\r\nb"};
    a.contents = kTexts[head.byte() % 6];
    a.author = "Fuzz";
    const auto before = doc->modified_objects().size();
    auto made = dovel_annot::create::add_annotation(*doc, a, {"fuzz-1", "D:20240102030405Z"});
    if (!made) {
        // Refusals of these two kinds are not held to the unchanged rule, nor are file attachments
        // of any error kind. For the others, the number of modified objects must be what it was
        // before the call.
        if (made.error().kind() != dovel_annot::AnnotError::Kind::Cos &&
            made.error().kind() != dovel_annot::AnnotError::Kind::CannotRestyle) {
            dovel_fuzz::check(doc->modified_objects().size() == before ||
                                  a.shape.kind() == Shape::Kind::FileAttachment,
                              "a refusal leaves the document unchanged");
        }
        return 0;
    }
    auto found = dovel_annot::lookup::annot_ref(*doc, 0, *made);
    dovel_fuzz::check(found.has_value(), "the new comment is at the returned position");
    // Then its text changes.
    if (auto changed = dovel_annot::modify::set_contents(*doc, 0, *made, kTexts[head.byte() % 6],
                                                          {"", "D:20250101000000Z"})) {
        // Changing the text must not move or remove the comment, so the position returned at
        // creation still has to resolve.
        dovel_fuzz::check(dovel_annot::lookup::annot_ref(*doc, 0, *made).has_value(), "the comment stays in place");
    }
    // A failed write is accepted, but bytes that were written have to open again.
    auto bytes = dovel_cos::writer::write_full(*doc, {});
    if (bytes) {
        auto reopened = dovel_cos::document::Document::open(
            std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
        dovel_fuzz::check(reopened.has_value(), "the saved result reopens");
    }
    return 0;
}
