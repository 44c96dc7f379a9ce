// The form tree of an XFA template: the root subform with its children
// (subforms, areas, fields, draws, exclusion groups), page sets, and the
// lookups later layers need. Immutable once parsed; copying a node copies
// its whole subtree.
//
// C++ spellings: `Layout::parse` and `Presence::parse` are static members of
// small classes that convert to their enumerations, so `layout ==
// Layout::Tb` and switches read as for an enumeration.
//
// Not built yet, kept at their defaults until their readers exist: the
// common properties other than name, id and presence; field widgets,
// values, items, pictures and scripts; rich text; page areas.
#pragma once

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

// What every object of the form shares.
struct Common {
    std::optional<std::string> name;
    std::optional<std::string> id;
    Presence presence;
    friend bool operator==(const Common&, const Common&) = default;
};

// The content of a value element: empty, or plain text.
struct Value {
    std::optional<std::string> text;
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

struct Caption {
    Value value;
    friend bool operator==(const Caption&, const Caption&) = default;
};

struct Field {
    Common common;
    std::optional<Caption> caption;
    Value value;
    Access access = Access::Open;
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
    Layout layout;
    friend bool operator==(const ExclGroup&, const ExclGroup&) = default;
};

struct Node;

struct Rect {
    double x = 0, y = 0, w = 0, h = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct PageArea {
    std::optional<std::string> name;
    double width = 0;
    double height = 0;
    std::vector<Rect> content_areas;
    std::vector<Node> children;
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
    std::vector<Script> events;
    std::optional<PageSet> page_set;
    Occur occur;
    bool break_before = false;
    bool break_after = false;
    bool from_set = false;
    std::vector<double> column_widths;
    std::optional<std::string> overflow_leader;
};

struct Area {
    Common common;
    std::vector<Node> children;
};

// One node of the form tree; the variants in this order.
struct Node {
    std::variant<Subform, Area, Field, Draw, ExclGroup> v;

    const Common& common() const {
        return std::visit([](const auto& r) -> const Common& { return r.common; }, v);
    }
    Common& common() {
        return std::visit([](auto& r) -> Common& { return r.common; }, v);
    }
    template <class T>
    const T* as() const {
        return std::get_if<T>(&v);
    }
    template <class T>
    T* as() {
        return std::get_if<T>(&v);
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
struct Template {
    Subform root;
    std::vector<std::pair<std::string, PageRole>> page_roles;
    std::set<std::string> embedded;
    std::set<std::vector<std::string>> embedded_paths;
    TemplateCache cache;
};

}  // namespace dovel_xfa::model
