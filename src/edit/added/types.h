// Added text boxes and pictures: the parameters a user asked for, kept with
// each item so that it can be listed, changed, moved and deleted again; the
// scan result of a document's added content; and the standard font families
// new text is written in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "cos/object.h"
#include "edit/marks.h"

namespace dovel_edit::added::types {

using dovel_cos::object::ObjRef;
using Rect = std::array<double, 4>;

// A standard font family.
enum class Family : unsigned char { Helvetica, Times, Courier };

// The standard Type 1 base name of a family's regular, italic, bold or bold
// italic face.
constexpr std::string_view base_font(Family family, bool bold, bool italic) {
    constexpr std::string_view names[3][4] = {
        {"Helvetica", "Helvetica-Oblique", "Helvetica-Bold", "Helvetica-BoldOblique"},
        {"Times-Roman", "Times-Italic", "Times-Bold", "Times-BoldItalic"},
        {"Courier", "Courier-Oblique", "Courier-Bold", "Courier-BoldOblique"},
    };
    const unsigned f = static_cast<unsigned>(family) < 3 ? static_cast<unsigned>(family) : 0;
    return names[f][(bold ? 2 : 0) + (italic ? 1 : 0)];
}

struct FontStyle {
    Family family = Family::Helvetica;
    bool bold = false;
    bool italic = false;
    friend bool operator==(const FontStyle&, const FontStyle&) = default;
};

// A base font name back to its family and style: "Times…" is Times,
// "Courier…" Courier, anything else Helvetica; bold with "Bold", italic with
// "Italic" or "Oblique".
FontStyle from_base(std::string_view name);

// A print ink that paints a text box instead of its RGB colour.
struct Gray {
    double level = 0;
    friend bool operator==(const Gray&, const Gray&) = default;
};
struct Cmyk {
    std::array<double, 4> v{};
    friend bool operator==(const Cmyk&, const Cmyk&) = default;
};
using Ink = std::variant<Gray, Cmyk>;

// The RGB colour an ink gives.
std::array<double, 3> ink_rgb(const Ink& ink);
// Every component finite, not negative and at most 1.
bool ink_in_range(const Ink& ink);

// Colour agreement: each component within this of the other.
inline constexpr double kInkTolerance = 0.000001;

// Alignments of a text box and its paragraphs.
inline constexpr std::uint8_t kAlignLeft = 0;
inline constexpr std::uint8_t kAlignCentre = 1;
inline constexpr std::uint8_t kAlignRight = 2;
inline constexpr std::uint8_t kAlignJustify = 3;
inline constexpr std::uint8_t kAlignInherit = 255;

struct AddedText {
    std::string text;  // paragraphs separated by line feeds
    Family family = Family::Helvetica;
    bool bold = false;
    bool italic = false;
    double size = 12;
    std::array<double, 3> color{0, 0, 0};
    std::optional<Ink> ink;
    std::uint8_t align = kAlignLeft;
    std::vector<std::uint8_t> aligns;  // per paragraph; 255 follows `align`
    double char_spacing = 0;
    Rect rect{};

    // The ink when it gives `color` (within kInkTolerance per component).
    std::optional<Ink> painted_ink() const;
    // Forgets an ink that no longer gives `color`.
    void drop_stale_ink();
    // Stores a valid ink, each component to the nearest thousandth, and
    // takes its RGB colour; an ink out of range (or none) is cleared.
    void set_ink(std::optional<Ink> ink);
    // The fill-colour operator: "k" or "g" for a painted ink, else "rg".
    std::string fill_op() const;

    friend bool operator==(const AddedText&, const AddedText&) = default;
};

struct AddedImage {
    ObjRef image{};
    Rect rect{};
    std::array<double, 4> crop{};  // fractions cut at the left, bottom, right, top
    std::uint8_t rotate = 0;       // quarter turns counter-clockwise
    bool flip_h = false;
    bool flip_v = false;

    // Each fraction finite, not negative and below 1; left + right and
    // bottom + top each at most 0.95 (with a tolerance of 1e-9).
    bool crop_valid() const;

    friend bool operator==(const AddedImage&, const AddedImage&) = default;
};

}  // namespace dovel_edit::added::types

namespace dovel_edit::added {

// A request to add or change an added item.
using Content = std::variant<types::AddedText, types::AddedImage>;

// The item's rectangle.
types::Rect rect_of(const Content& content);
// A copy of the content with `rect` in place of its own.
Content with_rect(const Content& content, const types::Rect& rect);

}  // namespace dovel_edit::added

namespace dovel_edit::added::types {

// One added item found on a page.
struct Added {
    Content content;
    std::size_t page = 0;
    ObjRef stream{};
    friend bool operator==(const Added&, const Added&) = default;
};

// What a scan of a document finds: the page-mark kinds (each once, in the
// order first met) and the added items in page and content order.
struct MarkerScan {
    std::vector<marks::MarkKind> marks;
    std::vector<Added> added;

    bool has(marks::MarkKind kind) const;
};

}  // namespace dovel_edit::added::types
