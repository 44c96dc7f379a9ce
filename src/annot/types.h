// A comment to create: its shape with the shape's parameters, where it goes,
// its texts and its style; and the identity (name, author, date) an edit
// gives a comment it creates or changes.
//
// Not built yet: comments can't be created; these are the request values the
// session's edit requests carry.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dovel_annot::types {

// Line endings in the order of the PDF standard's names (0 None, 4 OpenArrow).
enum class LineEnding : std::uint8_t {
    None,
    Square,
    Circle,
    Diamond,
    OpenArrow,
    ClosedArrow,
    Butt,
    ROpenArrow,
    RClosedArrow,
    Slash
};
enum class MarkupKind : std::uint8_t { Highlight, Underline, StrikeOut, Squiggly };
enum class FillSignMark : std::uint8_t { Check, Cross, Dot, Line };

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
    FillSignMark mark = FillSignMark::Check;    // FillSign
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
