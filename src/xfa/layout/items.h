// The laid-out form: pages of drawing items and field widgets in page
// coordinates (points, origin at the top-left corner, y downward), plus the
// warnings of the layout. This is the one value the layout hands to the PDF
// writer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "xfa/model.h"
#include "xfa/text.h"

namespace dovel_xfa::layout::items {

using model::Color;
using model::Rect;

struct Item;

// How a stroke is broken: not at all, by dashes, by dots, or by dashes with
// one or two dots between them; the pattern grows with the stroke's width.
enum class Dash : std::uint8_t { Solid, Dashed, Dotted, DashDot, DashDotDot };

struct Fill {
    Rect rect;
    Color color;
    std::optional<model::Paint> paint;  // drawn over `color` within the rectangle
};

// A straight stroked segment.
struct Line {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    double width = 0;
    Color color;
    Dash dash = Dash::Solid;
};

// A rectangle with per-corner radii (top-left, top-right, bottom-right,
// bottom-left), optional fill and optional stroke. `open_top` and
// `open_bottom` leave an edge undrawn where a box was divided.
// With `arc`, the ellipse inscribed in the rectangle (a circle centred in it
// when `circular`), from `start` degrees counter-clockwise through `sweep`;
// only a whole one is filled.
struct BorderBox {
    std::optional<Color> fill;
    std::optional<model::Paint> paint;  // drawn over `fill` within the shape
    double stroke_width = 0.5;  // 0.1 to 20
    Color stroke;
    std::uint8_t stroke_style = 0;  // 0 solid, 1 broken by `dash`, 2 no stroke
    Dash dash = Dash::Dashed;
    bool arc = false, circular = false;
    double start = 0, sweep = 360;
    Rect rect;
    std::array<double, 4> radii{};
    std::array<bool, 4> inverted{};
    bool open_top = false;
    bool open_bottom = false;
};

struct Image {
    std::string content_type;
    std::shared_ptr<const std::vector<std::uint8_t>> data;
    Rect rect;
    // The SHA-256 digest of `data`, once a write has taken it (a layout
    // written again finds it here).
    mutable std::optional<std::array<std::uint8_t, 32>> digest;
};

// What a push button does when clicked.
struct Action {
    struct Reset {};
    struct Print {};
    struct SaveAs {};
    struct Url {
        std::string url;
    };
    struct Script {
        std::string source;
    };
    std::variant<Reset, Print, SaveAs, Url, Script> v;
};

struct WidgetKind {
    struct Text {};
    struct Password {};
    struct Choice {
        std::vector<std::pair<std::string, std::string>> options;  // (export value, display text)
        bool list = false;
        bool multi = false;
        bool editable = false;
    };
    struct Signature {};
    struct Image {};
    struct Date {
        std::string format;
    };
    struct Check {
        std::string on;
        bool round = false;
    };
    struct Radio {
        std::string group;
        std::string on;
        bool round = false;
    };
    struct Button {
        std::string caption;
    };
    std::variant<Text, Password, Choice, Signature, Image, Date, Check, Radio, Button> v;
};

// The text style of a field's value.
struct Style {
    double size = 10;  // 1 to 300
    Color color;
    double scale = 1.0;
    text::Family family = text::Family::Courier;
    bool bold = false, italic = false, underline = false;
};

struct Widget {
    std::optional<std::size_t> max_chars;
    std::optional<Color> border_color;
    std::optional<Color> background;
    double border_width = 1;        // 0.1 to 12
    std::uint8_t border_style = 0;  // 0 none, 1 box, 2 underline
    bool dashed_border = false;     // a box of dashed or dotted edges
    std::optional<Action> action;
    std::string name;
    std::string som;
    std::vector<std::string> items;
    std::optional<std::string> tooltip, value, default_;
    WidgetKind kind;
    Style style;
    Rect rect;
    bool screen = true, print = true;
    bool multiline = false, read_only = false, no_scroll = false, required = false;
    std::uint8_t align = 0;  // 0 left, 1 centre, 2 right, 3 justify
};

// Items drawn under a rotation about (x, y); `top` and `bottom` are the
// rotated box's vertical extent on the page.
struct Turned {
    std::vector<Item> items;
    double x = 0, y = 0;
    double top = 0, bottom = 0;
    std::uint8_t turns = 1;  // quarter turns counter-clockwise: 1, 2 or 3
};

// An item shown in one view only: exactly one flag is true.
struct Relevant {
    model::Boxed<Item> item;
    bool screen = false;
    bool print = false;
};

// One thing drawn on a page; the variants in this order.
struct Item {
    enum class Kind : std::uint8_t { Fill, Line, Border, Text, Image, Widget, Relevant, Turned };
    std::variant<Fill, Line, model::Boxed<BorderBox>, text::Span, Image, model::Boxed<Widget>,
                 Relevant, model::Boxed<Turned>>
        v;

    Item() = default;
    Item(Fill f) : v(std::move(f)) {}
    Item(Line l) : v(std::move(l)) {}
    Item(BorderBox b) : v(model::Boxed<BorderBox>(std::move(b))) {}
    Item(text::Span s) : v(std::move(s)) {}
    Item(Image i) : v(std::move(i)) {}
    Item(Widget w) : v(model::Boxed<Widget>(std::move(w))) {}
    Item(Relevant r) : v(std::move(r)) {}
    Item(Turned t) : v(model::Boxed<Turned>(std::move(t))) {}

    Kind kind() const { return static_cast<Kind>(v.index()); }
    const Widget* widget() const {
        const auto* w = std::get_if<model::Boxed<Widget>>(&v);
        return w ? w->get() : nullptr;
    }
    Widget* widget() {
        auto* w = std::get_if<model::Boxed<Widget>>(&v);
        return w ? w->get() : nullptr;
    }
    const BorderBox* border() const {
        const auto* b = std::get_if<model::Boxed<BorderBox>>(&v);
        return b ? b->get() : nullptr;
    }
    const text::Span* span() const { return std::get_if<text::Span>(&v); }
    const Fill* fill() const { return std::get_if<Fill>(&v); }
    const Line* line() const { return std::get_if<Line>(&v); }
    const Relevant* relevant() const { return std::get_if<Relevant>(&v); }
    const Turned* turned() const {
        const auto* t = std::get_if<model::Boxed<Turned>>(&v);
        return t ? t->get() : nullptr;
    }
    Turned* turned() {
        auto* t = std::get_if<model::Boxed<Turned>>(&v);
        return t ? t->get() : nullptr;
    }
};

struct Page {
    std::vector<Item> items;
    std::optional<std::string> area;
    double width = 612, height = 792;
};

struct Form {
    std::vector<Page> pages;
    std::vector<std::string> warnings;
    std::size_t fields = 0;
};

}  // namespace dovel_xfa::layout::items
