// The form tree of an XFA template: the root subform with its children
// (subforms, areas, fields, draws, exclusion groups), their common
// properties, values, rich text and scripts, page sets, and the lookups
// later layers need. Immutable once parsed; copying a node copies its whole
// subtree (the property records for scripts and rich-text links are shared,
// being immutable).
//
// C++ spellings: `Layout::parse`, `Presence::parse` and `HAlign::parse` are
// static members of small classes that convert to their enumerations, so
// `layout == Layout::Tb` and switches read as for an enumeration. Node
// records and the rectangle value are held through `Boxed`, a pointer that
// copies what it points to.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

namespace dovel_xfa::model {

// An owned value held by pointer; copies are deep, equality compares the
// values.
template <class T>
class Boxed {
public:
    Boxed() : p_(std::make_unique<T>()) {}
    Boxed(T v) : p_(std::make_unique<T>(std::move(v))) {}
    Boxed(const Boxed& o) : p_(std::make_unique<T>(*o.p_)) {}
    Boxed(Boxed&&) noexcept = default;
    Boxed& operator=(const Boxed& o) {
        if (this != &o) p_ = std::make_unique<T>(*o.p_);
        return *this;
    }
    Boxed& operator=(Boxed&&) noexcept = default;
    T& operator*() { return *p_; }
    const T& operator*() const { return *p_; }
    T* operator->() { return p_.get(); }
    const T* operator->() const { return p_.get(); }
    T* get() { return p_.get(); }
    const T* get() const { return p_.get(); }
    friend bool operator==(const Boxed& a, const Boxed& b) { return *a.p_ == *b.p_; }

    // Holds a record owned elsewhere until `release` gives it back: for a
    // node that stands for a record without copying it. Copies stay deep.
    static Boxed lend(T* p) {
        Boxed b(Lent{});
        b.p_.reset(p);
        return b;
    }
    T* release() { return p_.release(); }

private:
    struct Lent {};
    explicit Boxed(Lent) {}
    std::unique_ptr<T> p_;
};

// An optional value held by pointer, for large records most objects lack
// (borders, captions): an empty one costs a pointer. Reads like
// std::optional; copies are deep, equality compares the values.
template <class T>
class OptBoxed {
public:
    OptBoxed() = default;
    OptBoxed(std::nullopt_t) {}
    OptBoxed(T v) : p_(std::make_unique<T>(std::move(v))) {}
    OptBoxed(const std::optional<T>& v) : p_(v ? std::make_unique<T>(*v) : nullptr) {}
    OptBoxed(std::optional<T>&& v) : p_(v ? std::make_unique<T>(std::move(*v)) : nullptr) {}
    OptBoxed(const OptBoxed& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
    OptBoxed(OptBoxed&&) noexcept = default;
    OptBoxed& operator=(const OptBoxed& o) {
        if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
        return *this;
    }
    OptBoxed& operator=(OptBoxed&&) noexcept = default;
    bool has_value() const { return p_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    T& operator*() { return *p_; }
    const T& operator*() const { return *p_; }
    T* operator->() { return p_.get(); }
    const T* operator->() const { return p_.get(); }
    void reset() { p_.reset(); }
    template <class... A>
    T& emplace(A&&... a) {
        p_ = std::make_unique<T>(std::forward<A>(a)...);
        return *p_;
    }
    operator std::optional<T>() const { return p_ ? std::optional<T>(*p_) : std::nullopt; }
    friend bool operator==(const OptBoxed& a, const OptBoxed& b) {
        return a.p_ ? b.p_ && *a.p_ == *b.p_ : !b.p_;
    }
    friend bool operator==(const OptBoxed& a, std::nullopt_t) { return !a.p_; }

private:
    std::unique_ptr<T> p_;
};

// How a container arranges its children.
class Layout {
public:
    enum Kind : std::uint8_t { Position, Tb, LrTb, RlTb, Table, Row };
    constexpr Layout(Kind k = Position) : k_(k) {}
    constexpr operator Kind() const { return k_; }
    // None, or any value but the keywords (trimmed), gives Position.
    static Layout parse(std::optional<std::string_view> value);

private:
    Kind k_;
};

class Presence {
public:
    enum Kind : std::uint8_t { Visible, Invisible, Hidden, Inactive };
    constexpr Presence(Kind k = Visible) : k_(k) {}
    constexpr operator Kind() const { return k_; }
    // "invisible", "hidden", "inactive" (trimmed); anything else Visible.
    static Presence parse(std::optional<std::string_view> value);

private:
    Kind k_;
};

class HAlign {
public:
    enum Kind : std::uint8_t { Left, Center, Right, Justify };
    constexpr HAlign(Kind k = Left) : k_(k) {}
    constexpr operator Kind() const { return k_; }
    // "left", "center", "right", "justify" and "justifyAll" (trimmed);
    // anything else, or no text, none.
    static std::optional<HAlign> parse(std::optional<std::string_view> value);

private:
    Kind k_;
};

enum class VAlign : std::uint8_t { Top, Middle, Bottom };

// The point of an object's box that its x and y place, as fractions across
// its width and down its height.
struct Anchor {
    double fx = 0;
    double fy = 0;
    static Anchor parse(std::optional<std::string_view> value);
    friend bool operator==(const Anchor&, const Anchor&) = default;
};

struct Color {
    double r = 0, g = 0, b = 0;  // 0 to 1
    // "r,g,b" with components 0 to 255; none when it does not read.
    static std::optional<Color> parse(std::string_view value);
    friend bool operator==(const Color&, const Color&) = default;
};

struct Margin {
    double top = 0, right = 0, bottom = 0, left = 0;
    friend bool operator==(const Margin&, const Margin&) = default;
};

// The font properties of the form model (not a font program).
struct Font {
    std::optional<std::string> typeface;
    std::optional<double> size;
    std::optional<bool> bold;
    std::optional<bool> italic;
    std::optional<bool> underline;
    std::optional<Color> color;
    std::optional<double> horizontal_scale;
    friend bool operator==(const Font&, const Font&) = default;
};

struct Para {
    std::optional<HAlign> h_align;
    std::optional<VAlign> v_align;
    std::optional<double> line_height;
    std::optional<double> margin_left, margin_right;
    std::optional<double> space_above, space_below;
    std::optional<double> text_indent;
    friend bool operator==(const Para&, const Para&) = default;
};

enum class Stroke : std::uint8_t { Solid, Dashed, Dotted, Relief };

struct Edge {
    double thickness = 0.5;
    Color color;
    Presence presence;
    Stroke stroke = Stroke::Solid;
    // A dashed stroke's dots between its dashes: 1 for dashDot, 2 for
    // dashDotDot.
    std::uint8_t dots = 0;
    friend bool operator==(const Edge&, const Edge&) = default;
};

// A fill other than one colour: hatching in `other` over the fill's colour,
// a stipple of `other` at `rate` (0 to 1) over it, or a gradient from the
// fill's colour to `other`.
struct Paint {
    enum class Kind : std::uint8_t { Hatch, Stipple, Linear, Radial };
    // Hatching: horizontal, vertical, crossHatch, diagonalLeft,
    // diagonalRight, crossDiagonal. Linear: toRight, toBottom, toLeft,
    // toTop. Radial: toEdge, toCenter.
    enum class Type : std::uint8_t {
        Horizontal, Vertical, CrossHatch, DiagonalLeft, DiagonalRight, CrossDiagonal,
        ToRight, ToBottom, ToLeft, ToTop, ToEdge, ToCenter
    };
    Kind kind = Kind::Hatch;
    Type type = Type::CrossHatch;
    Color other;
    double rate = 0.5;
    friend bool operator==(const Paint&, const Paint&) = default;
};

struct Corner {
    double radius = 0;
    Presence presence;
    bool inverted = false;
    friend bool operator==(const Corner&, const Corner&) = default;
};

struct Border {
    std::array<Edge, 4> edges;      // top, right, bottom, left
    std::array<Corner, 4> corners;  // spread like the edges
    std::optional<Color> fill;
    std::optional<Paint> paint;  // over the fill's colour, when the fill has one
    Presence presence;
    friend bool operator==(const Border&, const Border&) = default;
};

using Attrs = std::vector<std::pair<std::string, std::string>>;

// One recorded property element for scripts: children or text, never both.
struct Prop {
    std::string name;
    Attrs attrs;
    std::shared_ptr<const std::string> text;
    std::vector<Prop> children;
    friend bool operator==(const Prop& a, const Prop& b) {
        return a.name == b.name && a.attrs == b.attrs && (a.text ? b.text && *a.text == *b.text : !b.text) &&
               a.children == b.children;
    }
};

// An object's attributes and recorded property elements, bounded.
struct Props {
    Attrs attrs;
    std::vector<Prop> children;
    friend bool operator==(const Props&, const Props&) = default;
};

// The one empty record every object starts with.
std::shared_ptr<const Props> empty_props();

// What every object of the form shares.
struct Common {
    std::optional<std::string> name;
    std::optional<std::string> id;
    std::optional<double> x, y;
    Anchor anchor;
    std::uint8_t rotate = 0;  // quarter turns, 0 to 3
    std::optional<double> w, h;
    std::optional<double> min_w, max_w, min_h, max_h;
    Presence presence;
    std::optional<bool> relevant;
    std::optional<std::string> relevant_other;
    Margin margin;
    OptBoxed<Border> border;
    Font font;
    Para para;
    std::uint32_t col_span = 1;
    std::optional<std::string> traverse_first;
    std::optional<std::string> traverse_next;
    std::shared_ptr<const Props> props = empty_props();  // shared by copies, never null
    friend bool operator==(const Common& a, const Common& b);
};

// One styled run of rich text; `embed` marks where an embedded field's
// value shows (its text is then empty).
struct Run {
    std::string text;
    std::optional<double> size;
    std::optional<double> scale;
    std::optional<bool> bold;
    std::optional<bool> italic;
    std::optional<bool> underline;
    std::shared_ptr<const std::string> link;  // none: null; shared by the runs of one "a"
    std::optional<std::string> embed;
    friend bool operator==(const Run& a, const Run& b) {
        return a.text == b.text && a.size == b.size && a.scale == b.scale && a.bold == b.bold &&
               a.italic == b.italic && a.underline == b.underline &&
               (a.link ? b.link && *a.link == *b.link : !b.link) && a.embed == b.embed;
    }
};

struct Paragraph {
    std::vector<Run> runs;
    std::optional<HAlign> align;
    friend bool operator==(const Paragraph&, const Paragraph&) = default;
};

struct RichText {
    std::vector<Paragraph> paragraphs;
    // The runs' texts, paragraphs joined by a line feed.
    std::string plain() const;
    friend bool operator==(const RichText&, const RichText&) = default;
};

// The content of a value element, one of six kinds in this order.
struct Value {
    struct Empty {
        friend bool operator==(const Empty&, const Empty&) = default;
    };
    struct Text {
        std::string text;
        friend bool operator==(const Text&, const Text&) = default;
    };
    struct Rich {
        RichText rich;
        friend bool operator==(const Rich&, const Rich&) = default;
    };
    struct Image {
        std::string content_type;
        std::vector<std::uint8_t> data;
        std::optional<std::string> href;
        friend bool operator==(const Image&, const Image&) = default;
    };
    struct Line {
        Edge edge;
        bool slope_up = false;
        friend bool operator==(const Line&, const Line&) = default;
    };
    struct Rectangle {
        Border border;
        std::optional<Color> fill;
        // An arc: the ellipse inscribed in the box (a circle when circular),
        // from `start` degrees counter-clockwise through `sweep` degrees; a
        // whole one is filled like a rectangle.
        bool arc = false;
        bool circular = false;
        double start = 0, sweep = 360;
        friend bool operator==(const Rectangle&, const Rectangle&) = default;
    };
    enum class Kind : std::uint8_t { Empty, Text, Rich, Image, Line, Rectangle };

    std::variant<Empty, Text, Rich, Image, Line, Boxed<Rectangle>> v;

    Value() = default;
    Value(Text t) : v(std::move(t)) {}
    Value(Rich r) : v(std::move(r)) {}
    Value(Image i) : v(std::move(i)) {}
    Value(Line l) : v(std::move(l)) {}
    Value(Rectangle r) : v(Boxed<Rectangle>(std::move(r))) {}
    static Value text_(std::string t) { return Value(Text{std::move(t)}); }

    Kind kind() const { return static_cast<Kind>(v.index()); }
    bool empty() const { return kind() == Kind::Empty; }
    const std::string* text() const {
        const auto* t = std::get_if<Text>(&v);
        return t ? &t->text : nullptr;
    }
    const RichText* rich() const {
        const auto* r = std::get_if<Rich>(&v);
        return r ? &r->rich : nullptr;
    }
    const Image* image() const { return std::get_if<Image>(&v); }
    const Line* line() const { return std::get_if<Line>(&v); }
    const Rectangle* rectangle() const {
        const auto* r = std::get_if<Boxed<Rectangle>>(&v);
        return r ? r->get() : nullptr;
    }
    friend bool operator==(const Value&, const Value&) = default;
};

enum class ScriptLanguage : std::uint8_t { JavaScript, FormCalc };

struct Script {
    std::string activity;
    std::string source;
    ScriptLanguage language = ScriptLanguage::FormCalc;
    friend bool operator==(const Script&, const Script&) = default;
};

enum class Access : std::uint8_t { Open, ReadOnly, Protected, NonInteractive };

enum class UiKind : std::uint8_t {
    TextEdit,
    NumericEdit,
    DateTimeEdit,
    CheckButton,
    ChoiceList,
    Button,
    Signature,
    ImageEdit,
    Barcode,
    PasswordEdit,
    Other,
};

enum class CaptionPlacement : std::uint8_t { Left, Right, Top, Bottom, Inline };

struct Caption {
    CaptionPlacement placement = CaptionPlacement::Left;
    std::optional<double> reserve;
    Presence presence;
    Value value;
    Font font;
    Para para;
    friend bool operator==(const Caption&, const Caption&) = default;
};

struct Field {
    Common common;
    UiKind ui = UiKind::TextEdit;
    OptBoxed<Border> widget_border;
    Margin widget_margin;
    std::optional<double> check_size;
    bool round = false;
    bool multi_line = false;
    bool no_scroll = false;
    bool open_always = false;
    bool multi_select = false;
    bool text_entry = false;
    std::optional<std::uint64_t> max_chars;
    bool numeric = false;
    OptBoxed<Caption> caption;
    Value value;
    std::vector<std::string> items;       // shown
    std::vector<std::string> save_items;  // kept in the data, padded to `items`
    std::optional<std::string> tool_tip;
    std::optional<std::string> edit_picture;
    std::optional<std::string> data_picture;
    std::vector<Script> events;
    std::optional<Script> calculate;
    std::optional<Script> validate;
    std::optional<std::string> validate_message;
    std::optional<std::string> format_picture;
    bool required = false;
    bool bind_global_or_ref = false;
    bool keep_intact = false;
    Access access = Access::Open;

    // The text the form's data keeps for a shown value: for a choice list
    // the save texts of the chosen display texts, otherwise the text.
    std::string saved_value(std::string_view shown) const;
    friend bool operator==(const Field&, const Field&) = default;
};

struct Draw {
    Common common;
    Value value;
    friend bool operator==(const Draw&, const Draw&) = default;
};

struct ExclGroup {
    Common common;
    std::vector<Field> fields;
    std::vector<Script> events;
    std::optional<std::string> tool_tip;
    bool required = false;
    Layout layout;
    friend bool operator==(const ExclGroup&, const ExclGroup&) = default;
};

// Derived data of one list of children, made once on first use by its one
// user (the data-path lookups) and shared by readers on any thread. A copy
// starts empty, so a copied and changed tree never sees the data of the
// tree it came from.
class ChildrenSlot {
public:
    ChildrenSlot() = default;
    // Cannot fail, so that the records holding a slot move rather than copy
    // when a list of them grows.
    ChildrenSlot(const ChildrenSlot&) noexcept {}
    ChildrenSlot& operator=(const ChildrenSlot&) {
        std::lock_guard lock(m_);
        value_.reset();
        return *this;
    }
    template <class T, class Make>
    std::shared_ptr<const T> get_or_make(Make&& make) const {
        std::lock_guard lock(m_);
        if (!value_) value_ = std::make_shared<const T>(make());
        return std::static_pointer_cast<const T>(value_);
    }

private:
    mutable std::mutex m_;
    mutable std::shared_ptr<const void> value_;
};

struct Node;

struct Rect {
    double x = 0, y = 0, w = 0, h = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct PageArea {
    std::optional<std::string> name;
    double width = 612;
    double height = 792;
    std::vector<Rect> content_areas;
    std::vector<Node> children;
    ChildrenSlot lookup;
    std::uint64_t occur_min = 0;
    std::optional<std::uint64_t> occur_max;
};

struct PageSet {
    std::vector<PageArea> areas;
};

// What a field that shows page numbers shows.
enum class PageRole : std::uint8_t { Number, Count };

// How often a subform may and does repeat.
struct Occur {
    std::uint64_t min = 1;
    std::optional<std::uint64_t> max = 1;  // none: no upper bound
    std::uint64_t initial = 1;
    friend bool operator==(const Occur&, const Occur&) = default;
};

struct Subform {
    Common common;
    Layout layout;
    std::vector<Node> children;
    ChildrenSlot lookup;
    std::vector<Script> events;
    std::optional<PageSet> page_set;
    Occur occur;
    bool break_before = false;
    bool break_after = false;
    bool from_set = false;
    std::vector<double> column_widths;
    std::optional<std::string> overflow_leader;
    // scope="none": the subform is named for scripts alone and has no data
    // group of its own; its content binds in the enclosing one's.
    bool unscoped = false;
};

struct Area {
    Common common;
    std::vector<Node> children;
    ChildrenSlot lookup;
};

// One node of the form tree; the variants in this order, each record held
// by pointer.
struct Node {
    std::variant<Boxed<Subform>, Boxed<Area>, Boxed<Field>, Boxed<Draw>, Boxed<ExclGroup>> v;

    Node() = default;
    Node(Subform r) : v(Boxed<Subform>(std::move(r))) {}
    Node(Area r) : v(Boxed<Area>(std::move(r))) {}
    Node(Field r) : v(Boxed<Field>(std::move(r))) {}
    Node(Draw r) : v(Boxed<Draw>(std::move(r))) {}
    Node(ExclGroup r) : v(Boxed<ExclGroup>(std::move(r))) {}

    const Common& common() const {
        return std::visit([](const auto& r) -> const Common& { return r->common; }, v);
    }
    Common& common() {
        return std::visit([](auto& r) -> Common& { return r->common; }, v);
    }
    template <class T>
    const T* as() const {
        const auto* b = std::get_if<Boxed<T>>(&v);
        return b ? b->get() : nullptr;
    }
    template <class T>
    T* as() {
        auto* b = std::get_if<Boxed<T>>(&v);
        return b ? b->get() : nullptr;
    }
};

// The "[n]" of each node's SOM step: per name, the count of earlier nodes
// of the list with that name; unnamed nodes 0.
struct SomIndices {
    std::vector<std::uint64_t> indices;
    static SomIndices of(const std::vector<Node>& nodes);
};

// A slot holding at most one value of a type its first user chooses; safe
// from several threads at once. A copy carries the value it holds.
class TemplateCache {
public:
    TemplateCache() = default;
    TemplateCache(const TemplateCache& o) {
        std::lock_guard lock(o.m_);
        value_ = o.value_;
        type_ = o.type_;
    }
    TemplateCache& operator=(const TemplateCache& o) {
        if (this == &o) return *this;
        std::shared_ptr<const void> v;
        const std::type_info* t;
        {
            std::lock_guard lock(o.m_);
            v = o.value_;
            t = o.type_;
        }
        std::lock_guard lock(m_);
        value_ = std::move(v);
        type_ = t;
        return *this;
    }

    // The value, made by `make` on the first request; null when the slot
    // holds a value of another type.
    template <class T, class Make>
    std::shared_ptr<const T> get_or_make(Make&& make) const {
        std::lock_guard lock(m_);
        if (!type_) {
            value_ = std::make_shared<const T>(make());
            type_ = &typeid(T);
        }
        if (*type_ != typeid(T)) return nullptr;
        return std::static_pointer_cast<const T>(value_);
    }
    // The value when the slot holds one of this type.
    template <class T>
    std::shared_ptr<const T> get() const {
        std::lock_guard lock(m_);
        if (!type_ || *type_ != typeid(T)) return nullptr;
        return std::static_pointer_cast<const T>(value_);
    }

private:
    mutable std::mutex m_;
    mutable std::shared_ptr<const void> value_;
    mutable const std::type_info* type_ = nullptr;
};

// A parsed template.
// A slot for what one template object alone may use again: empty in a
// copy (a copy may be changed before it is used), carried by a move; safe
// from several threads at once.
class OwnSlot {
public:
    OwnSlot() = default;
    OwnSlot(const OwnSlot&) {}
    OwnSlot& operator=(const OwnSlot& o) {
        if (this != &o) clear();
        return *this;
    }
    OwnSlot(OwnSlot&& o) noexcept : value_(o.take()) {}
    OwnSlot& operator=(OwnSlot&& o) noexcept {
        if (this != &o) {
            auto v = o.take();
            std::lock_guard lock(m_);
            value_ = std::move(v);
        }
        return *this;
    }

    void put(std::shared_ptr<const void> value) const {
        std::lock_guard lock(m_);
        value_ = std::move(value);
    }
    // The value held, which the slot then no longer holds.
    std::shared_ptr<const void> take() const {
        std::lock_guard lock(m_);
        return std::move(value_);
    }
    void clear() const { take(); }

private:
    mutable std::mutex m_;
    mutable std::shared_ptr<const void> value_;
};

struct Template {
    Subform root;
    std::vector<std::pair<std::string, PageRole>> page_roles;
    std::set<std::string> embedded;
    std::set<std::vector<std::string>> embedded_paths;
    TemplateCache cache;
    // The layout a render made of this very object (layout.h), for laying
    // the form out again while nothing it depends on has changed.
    OwnSlot laid;
};

}  // namespace dovel_xfa::model
