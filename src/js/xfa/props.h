// Element properties below the nodes of an XFA form: a field's border with
// its edges, corners and fill, its font, caption, ui, value, validate and so
// on. They are not nodes; scripts address them by property paths, texts of
// steps "name#index" joined by "/" (border#0/edge#3/color#0), the empty path
// standing for the node itself. A property's state lives in the node's
// template properties (the form definition, read-only) and in the host's
// record of what scripts wrote during the run; reads take written changes
// first, then the template, then the defaults fixed here.
//
// Everything here is a query over the host (its node table and written
// changes) and never changes it, except the three script methods at the end,
// which reach the host through the engine context. Names and paths compare
// byte for byte; malformed paths resolve to nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dovel_js::xfa::host {
class XHost;
}

namespace dovel_js::xfa::props {

using Attrs = std::vector<std::pair<std::string, std::string>>;

// An element of the form definition below a node.
struct XfaProp {
    std::string name;
    Attrs attrs;
    std::vector<XfaProp> children;
    std::shared_ptr<const std::string> text;  // none: the element has no character content
};

// A node's template properties: its own element's attributes and the
// property elements directly below it, in document order.
struct XfaProps {
    Attrs attrs;
    std::vector<XfaProp> children;
};

// The one empty record of nodes without template properties.
const std::shared_ptr<const XfaProps>& empty();

// A node's template properties as the host holds them: a record made
// beforehand, or one made from the form definition on its first read (a
// form has many property sets and its scripts read few). Copies share the
// record, made once whichever thread reads it first; two refer to the same
// properties when they share it. Reading a default one reads `empty()`.
class PropsRef {
public:
    PropsRef() = default;
    PropsRef(std::shared_ptr<const XfaProps> made) : made_(std::move(made)) {}
    PropsRef(std::shared_ptr<XfaProps> made) : made_(std::move(made)) {}
    // Properties `make` gives on the first read.
    static PropsRef lazy(std::function<XfaProps()> make);

    const XfaProps& operator*() const;
    const XfaProps* operator->() const { return &**this; }
    explicit operator bool() const { return made_ != nullptr || cell_ != nullptr; }
    // Whether the record exists (made beforehand or read once).
    bool made() const;
    friend bool operator==(const PropsRef& a, const PropsRef& b) {
        return a.made_ == b.made_ && a.cell_ == b.cell_;
    }

private:
    struct Cell {
        std::once_flag once;
        std::function<XfaProps()> make;
        std::optional<XfaProps> value;
        std::atomic<bool> ready{false};
    };
    std::shared_ptr<const XfaProps> made_;
    std::shared_ptr<Cell> cell_;
};

// Records made on their first read by this process (a work count for tests).
std::uint64_t lazy_sets_made();

// What scripts wrote to one property element of one node.
struct PropWrite {
    Attrs attrs;
    std::optional<std::string> text;
    friend bool operator==(const PropWrite&, const PropWrite&) = default;
};

// Property path → what was written there.
using Writes = std::map<std::string, PropWrite, std::less<>>;
// Node id → its writes.
using WriteMap = std::map<std::uint64_t, Writes>;

struct Step {
    std::string_view name;
    std::uint64_t index = 0;
    friend bool operator==(const Step&, const Step&) = default;
};

// Element names and attributes with their defaults, per element kind.
struct ElementSchema {
    std::span<const std::pair<std::string_view, std::string_view>> attributes;  // (name, default)
    std::span<const std::pair<std::string_view, std::uint64_t>> properties;     // (child, maximum count)
    std::span<const std::string_view> one_of;
    std::optional<std::string_view> one_of_default;
    bool content = false;
};

// Limits of one resolution.
inline constexpr std::size_t kMaxResolveSegments = 8;
inline constexpr std::size_t kMaxNodeSegments = 64;
inline constexpr std::size_t kMaxDescendSteps = 7;
inline constexpr std::uint64_t kMaxClassCandidates = 64;
inline constexpr std::size_t kMaxResolved = 4096;
// Levels an element copy reaches below the copied element, and the steps of
// a written-only descendant it carries.
inline constexpr std::uint64_t kMaxCopyDepth = 8;
inline constexpr std::size_t kMaxCopySteps = 8;

// The schema record of an element kind (exact, case-sensitive), or none.
const ElementSchema* schema(std::string_view element);
// Whether a name is one of the properties every node has by name.
bool is_node_property(std::string_view name);

// The steps of a path; segments without "#" and empty segments are skipped,
// a bad index reads as 0.
std::vector<Step> steps(std::string_view path);
// Appends one step to a path in place.
void append_step(std::string& path, std::string_view name, std::uint64_t index);
// The path with one more step.
std::string join(std::string_view path, std::string_view name, std::uint64_t index);
// The name of a path's last step (its element kind), or "" without steps.
std::string_view kind_of(std::string_view path);

const XfaProp* template_prop_at(const host::XHost& h, std::uint64_t node, std::string_view path);
std::span<const std::pair<std::string, std::string>> template_attrs(const host::XHost& h, std::uint64_t node,
                                                                    std::string_view path);
std::span<const XfaProp> template_children(const host::XHost& h, std::uint64_t node, std::string_view path);
// The template path to read for a property path (edges and corners a border
// or rectangle gives fewer than four of read a sibling), or none.
std::optional<std::string> read_path(const host::XHost& h, std::uint64_t node, std::string_view path);
// Whether scripts made the element at the path or anything below it.
bool made(const host::XHost& h, std::uint64_t node, std::string_view path);
const PropWrite* written(const host::XHost& h, std::uint64_t node, std::string_view path);

// --- structure ---

struct Reachable {
    std::string path;
    const XfaProp* prop = nullptr;
};
std::vector<Reachable> reachable_children(const host::XHost& h, std::uint64_t node, std::string_view path);
std::uint64_t occurrences(const host::XHost& h, std::uint64_t node, std::string_view path, std::string_view name);
std::optional<std::string_view> one_of_child(const host::XHost& h, std::uint64_t node, std::string_view path);
bool is_child_prop(const host::XHost& h, std::uint64_t node, std::string_view path, std::string_view name);
bool is_other_one_of(const host::XHost& h, std::uint64_t node, std::string_view path, std::string_view name);
bool has_named_children(const host::XHost& h, std::uint64_t node, std::string_view path);
// The child of the element at a path whose name attribute (written, else
// in the template) is `wanted`; then elements only scripts made there.
std::optional<std::string> named_child(const host::XHost& h, std::uint64_t node, std::string_view path,
                                       std::string_view wanted);
// The path of a validation's message text for a test ("scriptTest",
// "formatTest", "nullTest"), or none.
std::optional<std::string> message_path(const host::XHost& h, std::uint64_t node, std::string_view test);
// The entries of the node's k-th items element: (element name, text) of
// its template children, in order; none when it is not in the template.
std::vector<std::pair<std::string, std::string>> list_entries(const host::XHost& h, std::uint64_t node,
                                                              std::uint64_t k);
// The one-step path of a node's element property: the name and "#0".
std::string node_prop_path(std::string_view name);
// The colour element "fillColor", "fontColor" and "borderColor" read.
std::optional<std::string_view> shorthand_color(std::string_view name);
// The validation test a message name stands for ("formatMessage" →
// "formatTest", "mandatoryMessage" → "nullTest", "validationMessage" →
// "scriptTest").
std::optional<std::string_view> message_test(std::string_view name);
// The validation message text of a test, or "".
std::string node_message(const host::XHost& h, std::uint64_t node, std::string_view test);
// The nullTest attribute of the node's validate element, or "".
std::string node_mandatory(const host::XHost& h, std::uint64_t node);
// The paths an expression of dotted steps names below a base path, at most
// 4,096, duplicates kept.
std::vector<std::string> resolve(const host::XHost& h, std::uint64_t node, std::string_view base,
                                 std::string_view expression);
// A node-level expression that ends inside properties (Total.border.edge[1]):
// the (node, path) pairs it names, at most 4,096; empty when it names only
// nodes.
std::vector<std::pair<std::uint64_t, std::string>> resolve_into_props(const host::XHost& h, std::uint64_t node,
                                                                      std::string_view expression);

// --- values ---

std::string content(const host::XHost& h, std::uint64_t node, std::string_view path);
std::optional<std::string> attr(const host::XHost& h, std::uint64_t node, std::string_view path,
                                std::string_view name);
std::optional<std::string> default_attr(const host::XHost& h, std::uint64_t node, std::string_view path,
                                        std::string_view name);
bool is_attr(const host::XHost& h, std::uint64_t node, std::string_view path, std::string_view name);
std::string value_of(const host::XHost& h, std::uint64_t node, std::string_view path);
std::optional<std::string> raw_source(const host::XHost& h, std::uint64_t node, std::string_view path);
std::string raw_value(const host::XHost& h, std::uint64_t node, std::string_view path);

// The text getAttribute gives (the empty path: the node's name, access,
// presence or own template attribute).
std::string get_attribute(const host::XHost& h, std::uint64_t node, std::string_view path, std::string_view name);
// setAttribute's write: nothing for an empty name or an empty path.
void set_attribute(host::XHost& h, std::uint64_t node, std::string_view path, std::string value,
                   std::string_view name);
bool is_property_specified(const host::XHost& h, std::uint64_t node, std::string_view path, std::string_view name);
// The first result of a resolution below a property, instantiated; none when
// nothing (or only the property itself) is found.
std::optional<std::string> resolve_one(host::XHost& h, std::uint64_t node, std::string_view path,
                                       std::string_view expression);
// Every result but the property itself, each instantiated.
std::vector<std::string> resolve_many(host::XHost& h, std::uint64_t node, std::string_view path,
                                      std::string_view expression);

// --- copies ---

struct CopyRecord {
    std::string path;
    Attrs attrs;
    std::optional<std::string> text;
    friend bool operator==(const CopyRecord&, const CopyRecord&) = default;
};
// Appends the effective state of the element at `source` and of everything
// below it, with paths moved to `target`.
void copy_of_element(const host::XHost& h, std::uint64_t node, std::string_view source, std::string_view target,
                     std::vector<CopyRecord>& out, std::uint64_t depth);

}  // namespace dovel_js::xfa::props
