// Page boxes: the five effective boxes of every page, read with PDF's
// defaults and clipping, and one kind of box set on a list of pages from a
// rectangle, from margins inside the media box, or removed.
//
// `PageBox` is a small class around its enumeration so that the box names
// are parsed by `PageBox::from_name`; `PageBox::CropBox` and the other
// values convert to it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "cos/document/document.h"
#include "organize/error.h"

namespace dovel_organize::boxes {

using dovel_cos::document::Document;
using dovel_cos::object::Object;

// [x0 y0 x1 y1] in user space, x0 < x1 and y0 < y1.
using Rect = std::array<double, 4>;

// US Letter: the media box of a page without a valid one.
inline constexpr Rect kDefaultMediaBox = {0, 0, 612, 792};
// The smallest width and height a box may be set to, in points.
inline constexpr double kSmallestBox = 1.0;

struct PageBox {
    enum Kind : std::uint8_t { MediaBox, CropBox, BleedBox, TrimBox, ArtBox };
    Kind kind = MediaBox;

    constexpr PageBox() = default;
    constexpr PageBox(Kind k) : kind(k) {}

    // "MediaBox", "CropBox", "BleedBox", "TrimBox" or "ArtBox".
    std::string_view key() const;
    // A box name typed by a user: trimmed, ASCII letters lower-cased, one
    // trailing "box" dropped, then media, crop, bleed, trim or art.
    static std::optional<PageBox> from_name(std::string_view text);

    friend constexpr bool operator==(PageBox a, PageBox b) { return a.kind == b.kind; }
};

// What to do to the chosen box of each listed page.
struct BoxChange {
    enum class Kind : std::uint8_t { Remove, Rect, Margins };
    Kind kind = Kind::Remove;
    // Rect: two opposite corners in any order. Margins: the distances kept
    // from the media box's left, bottom, right and top edges.
    std::array<double, 4> values{};

    static BoxChange remove() { return {}; }
    static BoxChange rect(double a, double b, double c, double d) {
        return {Kind::Rect, {a, b, c, d}};
    }
    static BoxChange margins(double left, double bottom, double right, double top) {
        return {Kind::Margins, {left, bottom, right, top}};
    }
    friend bool operator==(const BoxChange&, const BoxChange&) = default;
};

// The five boxes of one page in the order of `PageBox`.
using PageBoxes = std::array<Rect, 5>;

// A rectangle from a box value: four finite numbers (other elements passed
// over) with a positive size, normalised; none for anything else.
std::optional<Rect> rect_of(const Object* value, const Document& doc);

// The effective boxes of every page in page order.
std::expected<std::vector<PageBoxes>, OrganizeError> page_boxes(const Document& doc);

// Changes one kind of box on the listed pages; every check is made before
// the first page is written.
std::expected<void, OrganizeError> set_page_box(Document& doc, const std::vector<std::uint64_t>& pages,
                                                PageBox box, const BoxChange& change);

}  // namespace dovel_organize::boxes
