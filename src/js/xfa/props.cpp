/*
 * Answers reads of a form node's nested properties by layering three sources: edits recorded in
 * the host's writes map, the node's template tree, and built-in defaults. An element is addressed
 * by a path such as "border#0/edge#2", where the number counts same-named siblings from zero and
 * the empty path means the node itself. Expressions become paths in resolve and
 * resolve_into_props, read_path maps a path to the place it is read from, and content and attr
 * then combine the layers. Form state stays in the host, and the functions here change it only
 * through write_prop and instantiate.
 */
#include "js/xfa/props.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>

#include "js/xfa/host.h"
#include "js/xfa/model.h"
#include "js/xfa/nodes.h"

namespace dovel_js::xfa::props {

namespace {

// Fill the slots of a kSchema row whose element has no attributes, child properties or one-of
// choices, so readers can loop over a slot without testing it first.
constexpr std::span<const std::pair<std::string_view, std::string_view>> kNoAttrs{};
constexpr std::span<const std::pair<std::string_view, std::uint64_t>> kNoProps{};
constexpr std::span<const std::string_view> kNoOneOf{};

// In the tables below, a_ arrays give attribute defaults, which default_attr hands out, and o_
// arrays list alternatives, of which one_of_child picks one. The number in a p_ array is the least
// count that occurrences reports for that child, even when the template has fewer: {"edge", 4}
// lets "border.edge[3]" resolve when only one edge is defined.
constexpr std::pair<std::string_view, std::uint64_t> p_assist[] = {{"speak", 1}, {"toolTip", 1}};
constexpr std::pair<std::string_view, std::string_view> a_bind[] = {{"match", "once"}, {"ref", ""}};
constexpr std::pair<std::string_view, std::uint64_t> p_bind[] = {{"picture", 1}};
constexpr std::pair<std::string_view, std::string_view> a_border[] = {{"presence", "visible"}};
constexpr std::pair<std::string_view, std::uint64_t> p_border[] = {{"corner", 4}, {"edge", 4}, {"fill", 1}, {"margin", 1}};
constexpr std::pair<std::string_view, std::string_view> a_break[] = {{"after", "auto"}, {"before", "auto"}};
constexpr std::pair<std::string_view, std::uint64_t> p_calculate[] = {{"extras", 1}, {"message", 1}, {"script", 1}};
constexpr std::pair<std::string_view, std::string_view> a_caption[] = {{"placement", "left"}, {"presence", "visible"}, {"reserve", "-1"}};
constexpr std::pair<std::string_view, std::uint64_t> p_caption[] = {{"font", 1}, {"margin", 1}, {"para", 1}, {"value", 1}};
constexpr std::pair<std::string_view, std::uint64_t> p_checkButton[] = {{"border", 1}, {"margin", 1}};
constexpr std::pair<std::string_view, std::uint64_t> p_choiceList[] = {{"border", 1}, {"margin", 1}};
constexpr std::pair<std::string_view, std::string_view> a_color[] = {{"value", "0,0,0"}};
constexpr std::pair<std::string_view, std::string_view> a_comb[] = {{"numberOfCells", "0"}};
constexpr std::pair<std::string_view, std::string_view> a_corner[] = {{"inverted", "0"}, {"join", "square"}, {"presence", "visible"}, {"radius", "0in"}, {"stroke", "solid"}, {"thickness", "0.5pt"}};
constexpr std::pair<std::string_view, std::uint64_t> p_corner[] = {{"color", 1}};
constexpr std::pair<std::string_view, std::uint64_t> p_dateTimeEdit[] = {{"border", 1}, {"comb", 1}, {"margin", 1}};
constexpr std::pair<std::string_view, std::string_view> a_edge[] = {{"cap", "square"}, {"presence", "visible"}, {"stroke", "solid"}, {"thickness", "0.5pt"}};
constexpr std::pair<std::string_view, std::uint64_t> p_edge[] = {{"color", 1}};
constexpr std::pair<std::string_view, std::string_view> a_fill[] = {{"presence", "visible"}};
constexpr std::pair<std::string_view, std::uint64_t> p_fill[] = {{"color", 1}};
constexpr std::string_view o_fill[] = {"linear", "pattern", "radial", "solid", "stipple"};
constexpr std::pair<std::string_view, std::string_view> a_font[] = {{"size", "10pt"}, {"typeface", "Courier"}, {"weight", "normal"}};
constexpr std::pair<std::string_view, std::uint64_t> p_font[] = {{"fill", 1}};
constexpr std::pair<std::string_view, std::uint64_t> p_format[] = {{"picture", 1}};
constexpr std::pair<std::string_view, std::uint64_t> p_imageEdit[] = {{"border", 1}, {"margin", 1}};
constexpr std::pair<std::string_view, std::string_view> a_items[] = {{"presence", "visible"}, {"save", "0"}};
constexpr std::pair<std::string_view, std::string_view> a_keep[] = {{"next", "none"}, {"previous", "none"}};
constexpr std::pair<std::string_view, std::string_view> a_linear[] = {{"type", "toRight"}};
constexpr std::pair<std::string_view, std::uint64_t> p_linear[] = {{"color", 1}};
constexpr std::pair<std::string_view, std::string_view> a_margin[] = {{"bottomInset", "0in"}, {"leftInset", "0in"}, {"rightInset", "0in"}, {"topInset", "0in"}};
constexpr std::pair<std::string_view, std::uint64_t> p_message[] = {{"text", 64}};
constexpr std::pair<std::string_view, std::uint64_t> p_numericEdit[] = {{"border", 1}, {"comb", 1}, {"margin", 1}};
constexpr std::pair<std::string_view, std::string_view> a_occur[] = {{"initial", "1"}, {"max", "1"}, {"min", "1"}};
constexpr std::pair<std::string_view, std::string_view> a_para[] = {{"hAlign", "left"}, {"vAlign", "top"}};
constexpr std::pair<std::string_view, std::uint64_t> p_passwordEdit[] = {{"border", 1}, {"margin", 1}};
constexpr std::pair<std::string_view, std::string_view> a_pattern[] = {{"type", "crossHatch"}};
constexpr std::pair<std::string_view, std::uint64_t> p_pattern[] = {{"color", 1}};
constexpr std::pair<std::string_view, std::string_view> a_radial[] = {{"type", "toEdge"}};
constexpr std::pair<std::string_view, std::uint64_t> p_radial[] = {{"color", 1}};
constexpr std::pair<std::string_view, std::uint64_t> p_signature[] = {{"border", 1}, {"margin", 1}};
constexpr std::pair<std::string_view, std::uint64_t> p_stipple[] = {{"color", 1}};
constexpr std::pair<std::string_view, std::uint64_t> p_textEdit[] = {{"border", 1}, {"comb", 1}, {"margin", 1}};
constexpr std::pair<std::string_view, std::uint64_t> p_ui[] = {{"picture", 1}};
constexpr std::string_view o_ui[] = {"barcode", "button", "checkButton", "choiceList", "dateTimeEdit", "defaultUi", "imageEdit", "numericEdit", "passwordEdit", "signature", "textEdit"};
constexpr std::pair<std::string_view, std::string_view> a_validate[] = {{"formatTest", "warning"}, {"nullTest", "disabled"}, {"scriptTest", "error"}};
constexpr std::pair<std::string_view, std::uint64_t> p_validate[] = {{"message", 1}, {"picture", 1}, {"script", 1}};
constexpr std::string_view o_value[] = {"arc", "boolean", "date", "dateTime", "decimal", "exData", "float", "image", "integer", "line", "rectangle", "text", "time"};

// Sorted by name (byte order).
const std::pair<std::string_view, ElementSchema> kSchema[] = {
    {"assist", {kNoAttrs, p_assist, kNoOneOf, std::nullopt, false}},
    {"bind", {a_bind, p_bind, kNoOneOf, std::nullopt, false}},
    {"boolean", {kNoAttrs, kNoProps, kNoOneOf, std::nullopt, true}},
    {"border", {a_border, p_border, kNoOneOf, std::nullopt, false}},
    {"break", {a_break, kNoProps, kNoOneOf, std::nullopt, false}},
    {"calculate", {kNoAttrs, p_calculate, kNoOneOf, std::nullopt, false}},
    {"caption", {a_caption, p_caption, kNoOneOf, std::nullopt, false}},
    {"checkButton", {kNoAttrs, p_checkButton, kNoOneOf, std::nullopt, false}},
    {"choiceList", {kNoAttrs, p_choiceList, kNoOneOf, std::nullopt, false}},
    {"color", {a_color, kNoProps, kNoOneOf, std::nullopt, false}},
    {"comb", {a_comb, kNoProps, kNoOneOf, std::nullopt, false}},
    {"corner", {a_corner, p_corner, kNoOneOf, std::nullopt, false}},
    {"date", {kNoAttrs, kNoProps, kNoOneOf, std::nullopt, true}},
    {"dateTime", {kNoAttrs, kNoProps, kNoOneOf, std::nullopt, true}},
    {"dateTimeEdit", {kNoAttrs, p_dateTimeEdit, kNoOneOf, std::nullopt, false}},
    {"decimal", {kNoAttrs, kNoProps, kNoOneOf, std::nullopt, true}},
    {"edge", {a_edge, p_edge, kNoOneOf, std::nullopt, false}},
    {"exData", {kNoAttrs, kNoProps, kNoOneOf, std::nullopt, true}},
    {"fill", {a_fill, p_fill, o_fill, std::string_view("solid"), false}},
    {"float", {kNoAttrs, kNoProps, kNoOneOf, std::nullopt, true}},
    {"font", {a_font, p_font, kNoOneOf, std::nullopt, false}},
    {"format", {kNoAttrs, p_format, kNoOneOf, std::nullopt, false}},
    {"imageEdit", {kNoAttrs, p_imageEdit, kNoOneOf, std::nullopt, false}},
    {"integer", {kNoAttrs, kNoProps, kNoOneOf, std::nullopt, true}},
    {"items", {a_items, kNoProps, kNoOneOf, std::nullopt, false}},
    {"keep", {a_keep, kNoProps, kNoOneOf, std::nullopt, false}},
    {"linear", {a_linear, p_linear, kNoOneOf, std::nullopt, false}},
    {"margin", {a_margin, kNoProps, kNoOneOf, std::nullopt, false}},
    {"message", {kNoAttrs, p_message, kNoOneOf, std::nullopt, false}},
    {"numericEdit", {kNoAttrs, p_numericEdit, kNoOneOf, std::nullopt, false}},
    {"occur", {a_occur, kNoProps, kNoOneOf, std::nullopt, false}},
    {"para", {a_para, kNoProps, kNoOneOf, std::nullopt, false}},
    {"passwordEdit", {kNoAttrs, p_passwordEdit, kNoOneOf, std::nullopt, false}},
    {"pattern", {a_pattern, p_pattern, kNoOneOf, std::nullopt, false}},
    {"picture", {kNoAttrs, kNoProps, kNoOneOf, std::nullopt, true}},
    {"radial", {a_radial, p_radial, kNoOneOf, std::nullopt, false}},
    {"script", {kNoAttrs, kNoProps, kNoOneOf, std::nullopt, true}},
    {"signature", {kNoAttrs, p_signature, kNoOneOf, std::nullopt, false}},
    {"speak", {kNoAttrs, kNoProps, kNoOneOf, std::nullopt, true}},
    {"stipple", {kNoAttrs, p_stipple, kNoOneOf, std::nullopt, false}},
    {"text", {kNoAttrs, kNoProps, kNoOneOf, std::nullopt, true}},
    {"textEdit", {kNoAttrs, p_textEdit, kNoOneOf, std::nullopt, false}},
    {"time", {kNoAttrs, kNoProps, kNoOneOf, std::nullopt, true}},
    {"toolTip", {kNoAttrs, kNoProps, kNoOneOf, std::nullopt, true}},
    {"ui", {kNoAttrs, p_ui, o_ui, std::string_view("textEdit"), false}},
    {"validate", {a_validate, p_validate, kNoOneOf, std::nullopt, false}},
    {"value", {kNoAttrs, kNoProps, o_value, std::string_view("text"), false}},
};

// Names accepted directly under a node whether or not its template defines them. "value" is not
// among them: is_child_prop accepts it only when the template has such a child, and
// resolve_into_props has to test for it separately.
constexpr std::string_view kNodeProperties[] = {
    "ui",     "font",   "para",   "bind",    "desc",     "keep",      "occur",      "break",      "items",      "border",
    "margin", "assist", "format", "extras",  "caption",  "validate",  "calculate",  "breakAfter", "breakBefore"};

// Returns null for an index past the end of the node list, so callers can pass on a node number
// they have not checked.
const host::HNode* node_at(const host::XHost& h, std::uint64_t node) {
    return node < h.nodes.size() ? &h.nodes[node] : nullptr;
}

// An unknown node, or one without properties, yields the shared empty set, so the returned
// reference can be used without a check. Callers that must tell an unknown node from an empty one
// ask node_at first.
const XfaProps& props_of(const host::XHost& h, std::uint64_t node) {
    const auto* n = node_at(h, node);
    return n && n->properties ? *n->properties : *empty();
}

// Null means that nothing was written to this node, which readers treat as "use the template".
const Writes* writes_of(const host::XHost& h, std::uint64_t node) {
    const auto it = h.writes.find(node);
    return it == h.writes.end() ? nullptr : &it->second;
}

// Gives a pointer to the first match inside attrs, so an attribute that is present but empty
// differs from a missing one (null). The pointer is good only while attrs is left unchanged.
const std::string* attr_in(const Attrs& attrs, std::string_view name) {
    for (const auto& [n, v] : attrs)
        if (n == name) return &v;
    return nullptr;
}

// An index text: an optional "+" and decimal digits within 64 bits.
std::optional<std::uint64_t> decimal(std::string_view t) {
    // std::from_chars does not accept a leading plus sign, so it is dropped here. Just one is
    // removed: "+3" gives 3, while "+" and "++3" give nothing.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    for (char c : t)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    // Digits that exceed 64 bits end with an error from from_chars and give no value, rather than
    // wrapping round to some other index.
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
    return v;
}

bool has_member(std::span<const std::string_view> list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// Null says that the name is not a listed child of this element, or that the element has no schema
// row. The loop binds by reference because the returned pointer must refer to the static table and
// not to a loop copy.
const std::uint64_t* schema_max(const ElementSchema* s, std::string_view name) {
    if (!s) return nullptr;
    for (const auto& [n, c] : s->properties)
        if (n == name) return &c;
    return nullptr;
}

// The parent path of a written key: its text before the last "/".
std::string_view parent_of(std::string_view key) {
    // "border#0/edge#1" gives "border#0". A key without a slash sits directly under the node and
    // gives the empty path.
    const auto slash = key.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : key.substr(0, slash);
}

// The template element a property path reads, or none.
const XfaProp* element_read(const host::XHost& h, std::uint64_t node, std::string_view path) {
    // Applies the edge and corner reuse of read_path before looking in the template. The empty
    // path yields null here, which is why template_attrs and template_children treat the node
    // itself as a case of their own.
    const auto rp = read_path(h, node, path);
    return rp ? template_prop_at(h, node, *rp) : nullptr;
}

bool in_template(const host::XHost& h, std::uint64_t node, std::string_view path) {
    return element_read(h, node, path) != nullptr;
}

}  // namespace

const std::shared_ptr<const XfaProps>& empty() {
    // Initialisation of a local static is thread-safe, and one object serves every caller, so
    // references to it stay valid until program exit.
    static const std::shared_ptr<const XfaProps> e = std::make_shared<const XfaProps>();
    return e;
}

namespace {
// Counts the builds completed by PropsRef::operator*, one for each cell and not one for each read.
std::atomic<std::uint64_t> g_lazy_made{0};
}  // namespace

// Stores the builder without running it. The cell is held by shared pointer, so copies of the
// reference share a single build and its result.
PropsRef PropsRef::lazy(std::function<XfaProps()> make) {
    PropsRef out;
    out.cell_ = std::make_shared<Cell>();
    out.cell_->make = std::move(make);
    return out;
}

const XfaProps& PropsRef::operator*() const {
    // A set supplied ready-made wins, a reference holding neither a set nor a cell reads as empty,
    // and otherwise the first dereference builds the set. The builder must not dereference the
    // same reference, since it would wait on its own call_once.
    if (made_) return *made_;
    if (!cell_) return *empty();
    Cell& c = *cell_;
    // Concurrent first readers wait here until one of them has built the value. If make throws,
    // the exception reaches the caller, the flag stays unset and a later read tries again.
    std::call_once(c.once, [&c] {
        c.value.emplace(c.make());
        // Drops the builder, and with it whatever it captured, once the value exists. This has to
        // come after the call, because a failed build needs the builder for the retry.
        c.make = nullptr;
        // The release store pairs with the acquire load in PropsRef::made, so a thread that sees
        // true there also sees the finished value.
        c.ready.store(true, std::memory_order_release);
        g_lazy_made.fetch_add(1, std::memory_order_relaxed);
    });
    return *c.value;
}

// Tells whether the set exists already without causing it to be built, unlike a dereference.
bool PropsRef::made() const {
    if (made_) return true;
    return cell_ && cell_->ready.load(std::memory_order_acquire);
}

std::uint64_t lazy_sets_made() { return g_lazy_made.load(std::memory_order_relaxed); }

const ElementSchema* schema(std::string_view element) {
    // A binary search, so a new kSchema row must go in byte order or lookups can miss it and its
    // neighbours. Some names in the child and one-of tables, such as "extras" and "barcode", have
    // no row; they return null and therefore get no defaults.
    const auto it = std::lower_bound(std::begin(kSchema), std::end(kSchema), element,
                                     [](const auto& e, std::string_view n) { return e.first < n; });
    return it != std::end(kSchema) && it->first == element ? &it->second : nullptr;
}

bool is_node_property(std::string_view name) { return has_member(kNodeProperties, name); }

// Splits "border#0/edge#2" into {border, 0} and {edge, 2}. A segment without "#" is dropped, and
// an index that is not a valid number reads as 0, so parsing does not fail. The empty path gives
// no steps.
std::vector<Step> steps(std::string_view path) {
    std::vector<Step> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::string_view seg =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // The last "#" separates name from index, so a name that itself contains "#" stays whole.
        if (const auto hash = seg.rfind('#'); !seg.empty() && hash != std::string_view::npos)
            out.push_back({seg.substr(0, hash), decimal(seg.substr(hash + 1)).value_or(0)});
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

void append_step(std::string& path, std::string_view name, std::uint64_t index) {
    // The separator is added only after an existing step, so paths never start with a slash and
    // can be compared as text with the keys in the writes map.
    if (!path.empty()) path += '/';
    path.append(name);
    path += '#';
    path += std::to_string(index);
}

std::string join(std::string_view path, std::string_view name, std::uint64_t index) {
    std::string out;
    // 22 covers the slash, the "#" and the 20 digits of the largest 64-bit index, so appending
    // needs no second allocation.
    out.reserve(path.size() + name.size() + 22);
    out.append(path);
    append_step(out, name, index);
    return out;
}

std::string_view kind_of(std::string_view path) {
    const auto st = steps(path);
    return st.empty() ? std::string_view() : st.back().name;
}

// Walks the template tree one step at a time and returns null as soon as a step has no match. It
// applies no edge or corner reuse, so callers pass a path that has been through read_path.
const XfaProp* template_prop_at(const host::XHost& h, std::uint64_t node, std::string_view path) {
    if (!node_at(h, node)) return nullptr;
    const auto st = steps(path);
    if (st.empty()) return nullptr;
    const std::vector<XfaProp>* children = &props_of(h, node).children;
    const XfaProp* at = nullptr;
    for (const Step& s : st) {
        at = nullptr;
        std::uint64_t seen = 0;
        for (const XfaProp& c : *children) {
            if (c.name != s.name) continue;
            // The index counts only siblings of the same name: with children font, edge, edge, the
            // step "edge#1" selects the third child.
            if (seen++ == s.index) {
                at = &c;
                break;
            }
        }
        if (!at) return nullptr;
        children = &at->children;
    }
    return at;
}

// The span views the host's own data, so it must not be kept across a change to the node's
// properties. An unknown node or element gives an empty span, and edits in the writes map are not
// included.
std::span<const std::pair<std::string, std::string>> template_attrs(const host::XHost& h, std::uint64_t node,
                                                                    std::string_view path) {
    if (path.empty()) {
        if (!node_at(h, node)) return {};
        return props_of(h, node).attrs;
    }
    const XfaProp* el = element_read(h, node, path);
    if (!el) return {};
    return el->attrs;
}

std::span<const XfaProp> template_children(const host::XHost& h, std::uint64_t node, std::string_view path) {
    if (path.empty()) {
        if (!node_at(h, node)) return {};
        return props_of(h, node).children;
    }
    const XfaProp* el = element_read(h, node, path);
    if (!el) return {};
    return el->children;
}

// Maps a path as asked for to the path whose data answers it. The two differ only for edges and
// corners of a border or rectangle: when the template defines fewer than four, the remaining sides
// borrow from those defined. Nothing is returned for an index above 3.
std::optional<std::string> read_path(const host::XHost& h, std::uint64_t node, std::string_view path) {
    const auto st = steps(path);
    // Two paths are built side by side: the one asked for, used to check for writes, and the
    // mapped one, used to read. They part ways once an index has been replaced.
    std::string written_path, template_path;
    // The template element at the template path built so far; the walk
    // stops for good once it leaves the form definition.
    const std::vector<XfaProp>* children = node_at(h, node) ? &props_of(h, node).children : nullptr;
    const XfaProp* at = nullptr;
    for (std::size_t k = 0; k < st.size(); ++k) {
        const Step& s = st[k];
        append_step(written_path, s.name, s.index);
        std::uint64_t index = s.index;
        if ((s.name == "edge" || s.name == "corner") && k > 0 &&
            (st[k - 1].name == "border" || st[k - 1].name == "rectangle")) {
            if (s.index > 3) return std::nullopt;
            std::uint64_t n = 0;
            if (at)
                for (const XfaProp& c : at->children) n += c.name == s.name;
            // Reuse needs at least one defined sibling of the same name. With none, the index
            // stays as it is and the read falls through to the defaults.
            if (at && !at->children.empty() && n != 0 && s.index >= n) {
                // One defined edge serves all four sides. With two, sides alternate, so index 2
                // reads 0 and index 3 reads 1. With three, only index 3 is left over, and it reads
                // 1.
                const std::uint64_t reuse = n == 1 ? 0 : n == 2 ? s.index % 2 : 1;
                // A side that has been written to, itself or below, stands on its own and stops
                // borrowing. If "border#0/edge#2/color#0" is in the writes map, edge 2 keeps its
                // index and no longer shows the data of edge 0.
                if (!made(h, node, written_path)) index = reuse;
            }
        }
        append_step(template_path, s.name, index);
        if (children) {
            const XfaProp* next = nullptr;
            std::uint64_t seen = 0;
            // seen advances only on a name match, because the second operand of && is not
            // evaluated otherwise; this keeps the count among same-named siblings.
            for (const XfaProp& c : *children)
                if (c.name == s.name && seen++ == index) {
                    next = &c;
                    break;
                }
            at = next;
            children = next ? &next->children : nullptr;
        }
    }
    return template_path;
}

// True when the element or something beneath it has been written. The path is compared as given,
// without reuse, because read_path calls this to decide whether reuse applies.
bool made(const host::XHost& h, std::uint64_t node, std::string_view path) {
    const Writes* w = writes_of(h, node);
    if (!w) return false;
    if (w->find(path) != w->end()) return true;
    std::string prefix(path);
    // The trailing slash keeps "edge#1" from matching keys under "edge#10". In an ordered map, the
    // first key not below the prefix is the only one that needs testing.
    prefix += '/';
    const auto it = w->lower_bound(prefix);
    return it != w->end() && it->first.starts_with(prefix);
}

// Looks up the write under the mapped path, so an unwritten side that borrows from edge 0 also
// shows edits made to edge 0.
const PropWrite* written(const host::XHost& h, std::uint64_t node, std::string_view path) {
    const Writes* w = writes_of(h, node);
    if (!w) return nullptr;
    const auto rp = read_path(h, node, path);
    if (!rp) return nullptr;
    const auto it = w->find(*rp);
    return it == w->end() ? nullptr : &it->second;
}

// --- structure ---

std::vector<Reachable> reachable_children(const host::XHost& h, std::uint64_t node, std::string_view path) {
    std::vector<Reachable> out;
    const auto kind = kind_of(path);
    // Must agree with read_path, which refuses edge and corner indexes above 3 under these two
    // kinds. Listing a fifth edge would hand out a path that cannot be read.
    const bool edged = kind == "border" || kind == "rectangle";
    std::map<std::string_view, std::uint64_t> seen;
    for (const XfaProp& c : template_children(h, node, path)) {
        // Counted before the skip below, so each index stays the position among same-named
        // siblings. The paths extend the one passed in: children of a borrowed edge 2 are listed
        // under "edge#2", though their data comes from the defined edge.
        const std::uint64_t index = seen[c.name]++;
        if (edged && index > 3 && (c.name == "corner" || c.name == "edge")) continue;
        out.push_back({join(path, c.name, index), &c});
    }
    return out;
}

// Tells how many children of this name can be addressed, not how many are defined. Schema children
// count up to their listed number, and node properties count as at least one, so a property
// missing from the template still has a path to read defaults from or write to.
std::uint64_t occurrences(const host::XHost& h, std::uint64_t node, std::string_view path, std::string_view name) {
    const bool top = path.empty();
    // Gives the same result as the general route below, but without building a path string for
    // each child of the node.
    if (top && name == "items") {
        std::uint64_t n = 0;
        if (node_at(h, node))
            for (const XfaProp& c : props_of(h, node).children) n += c.name == "items";
        return std::max<std::uint64_t>(n, 1);
    }
    std::uint64_t count = 0;
    for (const auto& r : reachable_children(h, node, path)) count += r.prop->name == name;
    if (top) return is_node_property(name) ? std::max<std::uint64_t>(count, 1) : count;
    const ElementSchema* s = schema(kind_of(path));
    if (!s) return count;
    std::uint64_t minimum = 0;
    if (const auto* m = schema_max(s, name))
        minimum = *m;
    else
        minimum = one_of_child(h, node, path) == name ? 1 : 0;
    return std::max(count, minimum);
}

// The first template child that is one of the alternatives wins, in template order rather than
// table order. Without one, the schema default applies, such as "solid" for "fill". Writes do not
// affect the choice.
std::optional<std::string_view> one_of_child(const host::XHost& h, std::uint64_t node, std::string_view path) {
    const ElementSchema* s = schema(kind_of(path));
    if (!s || s->one_of.empty()) return std::nullopt;
    for (const XfaProp& c : template_children(h, node, path))
        if (has_member(s->one_of, c.name)) return std::string_view(c.name);
    return s->one_of_default;
}

// Accepts a name that the schema lists, that is the chosen alternative, or that the template
// defines under this path. Comparing with an empty optional is false, so elements without
// alternatives pass on to the last test.
bool is_child_prop(const host::XHost& h, std::uint64_t node, std::string_view path, std::string_view name) {
    if (!path.empty()) {
        if (schema_max(schema(kind_of(path)), name)) return true;
        if (one_of_child(h, node, path) == name) return true;
    } else if (is_node_property(name)) {
        return true;
    }
    for (const XfaProp& c : template_children(h, node, path))
        if (c.name == name) return true;
    return false;
}

// True for an alternative that is valid for this element but displaced by the chosen one. With
// "numericEdit" defined under "ui", "textEdit" gives true and "numericEdit" false.
bool is_other_one_of(const host::XHost& h, std::uint64_t node, std::string_view path, std::string_view name) {
    const ElementSchema* s = schema(kind_of(path));
    if (!s || s->one_of.empty() || !has_member(s->one_of, name)) return false;
    return one_of_child(h, node, path) != name;
}

bool has_named_children(const host::XHost& h, std::uint64_t node, std::string_view path) {
    for (const XfaProp& c : template_children(h, node, path))
        if (attr_in(c.attrs, "name")) return true;
    if (const Writes* w = writes_of(h, node))
        for (const auto& [key, pw] : *w)
            if (parent_of(key) == path && attr_in(pw.attrs, "name")) return true;
    return false;
}

namespace {

// The candidates a selector's index text picks.
void select(std::vector<std::string>& candidates, std::optional<std::string_view> index,
            std::vector<std::string>& out) {
    // Without an index the first candidate is taken, "*" takes all of them, and a number takes
    // that position. Text that is no number, including empty brackets, or a position past the end
    // adds nothing. Chosen strings are moved out, so candidates must not be used afterwards.
    if (!index) {
        if (!candidates.empty()) out.push_back(std::move(candidates.front()));
        return;
    }
    if (*index == "*") {
        for (auto& c : candidates) out.push_back(std::move(c));
        return;
    }
    const auto at = decimal(*index);
    if (at && *at < candidates.size()) out.push_back(std::move(candidates[*at]));
}

std::vector<std::string> candidates_of(const host::XHost& h, std::uint64_t node, const std::string& p,
                                       std::string_view name, std::optional<std::string_view> index) {
    std::vector<std::string> out;
    // Bounds how deep an expression can go below the base: a path already over the limit offers no
    // candidates, which ends that branch.
    if (steps(p).size() > kMaxDescendSteps) return out;
    const auto kids = reachable_children(h, node, p);
    std::string_view cls;
    // A leading "#" selects by element name alone and skips the match on "name" attributes below.
    if (name.starts_with('#')) {
        cls = name.substr(1);
    } else if (name == "*") {
        for (const auto& k : kids) out.push_back(k.path);
        // An element with no defined children still offers its chosen alternative, so "*" below an
        // empty "value" gives "text#0".
        if (kids.empty())
            if (const auto oc = one_of_child(h, node, p)) out.push_back(join(p, *oc, 0));
        return out;
    } else if (name == "oneOfChild") {
        if (const auto oc = one_of_child(h, node, p)) out.push_back(join(p, *oc, 0));
        return out;
    } else {
        for (const auto& k : kids)
            if (const auto* n = attr_in(k.prop->attrs, "name"); n && *n == name) out.push_back(k.path);
        // Children carrying a matching "name" attribute hide elements of that name. Only when
        // there are none is the segment taken as an element name.
        if (!out.empty()) return out;
        cls = name;
    }
    std::uint64_t count = 0;
    // "*" counts what the template defines, while other selectors also count what the schema
    // allows. With one defined edge, "edge[*]" gives one path, but "edge[2]" finds a third
    // candidate and gives "edge#2".
    if (index && *index == "*") {
        if (cls == "items" && p.empty()) {
            if (node_at(h, node))
                for (const XfaProp& c : props_of(h, node).children) count += c.name == "items";
        } else {
            for (const auto& k : kids) count += k.prop->name == cls;
        }
    } else {
        count = occurrences(h, node, p, cls);
    }
    // Limits the number of strings built here, since the count can come from a template of any
    // size.
    count = std::min(count, kMaxClassCandidates);
    for (std::uint64_t i = 0; i < count; ++i) out.push_back(join(p, cls, i));
    return out;
}

}  // namespace

std::vector<std::string> resolve(const host::XHost& h, std::uint64_t node, std::string_view base,
                                 std::string_view expression) {
    // Paths below the base are built on its canonical form.
    std::string canon;
    // Rebuilding from the steps gives one spelling for each element, so "edge#+1" becomes "edge#1"
    // and matches the keys used elsewhere.
    for (const Step& s : steps(base)) append_step(canon, s.name, s.index);
    std::vector<std::string> current{std::move(canon)};
    std::size_t segments = 0;
    std::size_t start = 0;
    // Each round replaces the set of paths by the matches of the next dotted segment below them.
    // The search ends early once the set is empty.
    while (start <= expression.size() && segments < kMaxResolveSegments && !current.empty()) {
        const std::size_t dot = expression.find('.', start);
        const std::string_view seg = model::trim_space(
            expression.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        // Moving past the end, rather than to it, is what ends the loop after the last segment.
        start = dot == std::string_view::npos ? expression.size() + 1 : dot + 1;
        // Blank segments are skipped without being counted, so "font..fill" resolves like
        // "font.fill".
        if (seg.empty()) continue;
        ++segments;
        const std::size_t bracket = seg.find('[');
        const std::string_view name = seg.substr(0, bracket);
        std::optional<std::string_view> index;
        if (bracket != std::string_view::npos) {
            std::string_view t = seg.substr(bracket + 1);
            while (!t.empty() && t.back() == ']') t.remove_suffix(1);
            index = model::trim_space(t);
        }
        std::vector<std::string> next;
        for (const std::string& p : current) {
            auto cands = candidates_of(h, node, p, name, index);
            // The index applies within each parent separately: if two parents are in the set,
            // "[1]" picks the second match under each of them.
            select(cands, index, next);
            if (next.size() > kMaxResolved) {
                next.resize(kMaxResolved);
                break;
            }
        }
        current = std::move(next);
    }
    // A blank expression stands for the base itself. It is returned exactly as passed in, because
    // resolve_one and resolve_many compare against that text to recognise it.
    if (segments == 0) return {std::string(base)};
    return current;
}

// Splits a dotted expression into a node part and a property part, and returns pairs of node and
// property path. An empty path in a pair means the node itself. Expressions with more than
// kMaxNodeSegments segments give nothing.
std::vector<std::pair<std::uint64_t, std::string>> resolve_into_props(const host::XHost& h, std::uint64_t node,
                                                                      std::string_view expression) {
    const std::string_view e = model::trim_space(expression);
    std::vector<std::string_view> segs;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = e.find('.', start);
        segs.push_back(e.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (segs.size() > kMaxNodeSegments) return {};
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    const auto joined = [&](std::size_t from, std::size_t to) {
        std::string s;
        for (std::size_t i = from; i < to; ++i) {
            if (i > from) s += '.';
            s.append(segs[i]);
        }
        return s;
    };
    // Tries the rightmost property name as the split point first and moves left if that fails. For
    // "Field.border.edge", "edge" is no node property, so the split falls at "border": "Field" is
    // looked up as a node and "border.edge" is resolved within it.
    for (std::size_t k = segs.size(); k-- > 0;) {
        std::string_view name = model::trim_space(segs[k]);
        name = name.substr(0, name.find('['));
        const bool hash = name.starts_with('#');
        if (hash) name.remove_prefix(1);
        if (!is_node_property(name) && name != "value") continue;
        // With nothing before the split, the property belongs to the starting node, so no node
        // search is made.
        const std::vector<std::uint64_t> found =
            k == 0 ? std::vector<std::uint64_t>{node} : nodes::resolve_som(h.nodes, node, joined(0, k));
        const std::string rest = joined(k, segs.size());
        std::vector<std::pair<std::uint64_t, std::string>> pairs;
        bool any_path = false;
        for (std::uint64_t n : found) {
            if (pairs.size() >= kMaxResolved) break;
            // Names from kNodeProperties always pass; the test matters for "value", which must be
            // defined in that node's template.
            if (!is_child_prop(h, n, "", name)) continue;
            if (name == "value" && n < h.nodes.size() && h.nodes[n].kind == host::kDraw) continue;
            // A child node with the same name takes precedence over the property, and the rest is
            // then looked up as nodes. A leading "#" asks for the property regardless.
            if (!hash && nodes::child_named(h.nodes, n, name)) {
                for (std::uint64_t m : nodes::resolve_som(h.nodes, n, rest)) {
                    if (pairs.size() >= kMaxResolved) break;
                    pairs.emplace_back(m, std::string());
                }
            } else {
                for (auto& p : resolve(h, n, "", rest)) {
                    if (pairs.size() >= kMaxResolved) break;
                    any_path = any_path || !p.empty();
                    pairs.emplace_back(n, std::move(p));
                }
            }
        }
        // A split is accepted only if it reached at least one property. One that found just nodes,
        // or nothing, is dropped in favour of the next split to the left.
        if (any_path) return pairs;
    }
    return {};
}

// --- values ---

std::string content(const host::XHost& h, std::uint64_t node, std::string_view path) {
    // Written text wins even when it is empty, because the test is whether text was set. Clearing
    // a value therefore hides the template's text instead of revealing it again.
    if (const PropWrite* w = written(h, node, path); w && w->text) return *w->text;
    if (const XfaProp* el = element_read(h, node, path); el && el->text) return *el->text;
    return {};
}

std::optional<std::string> attr(const host::XHost& h, std::uint64_t node, std::string_view path,
                                std::string_view name) {
    // The order is written value, template value, default. A write that sets other attributes of
    // the element leaves this one to the later layers.
    if (const PropWrite* w = written(h, node, path))
        if (const auto* v = attr_in(w->attrs, name)) return *v;
    for (const auto& [n, v] : template_attrs(h, node, path))
        if (n == name) return v;
    return default_attr(h, node, path, name);
}

std::optional<std::string> default_attr(const host::XHost& h, std::uint64_t node, std::string_view path,
                                        std::string_view name) {
    const auto st = steps(path);
    if (st.empty()) return std::nullopt;
    // The plain default from the schema row of the last step. The cases below are those where the
    // default depends on the position in the tree or on the node.
    const auto from_schema = [&]() -> std::optional<std::string> {
        const ElementSchema* s = schema(st.back().name);
        if (!s) return std::nullopt;
        for (const auto& [n, d] : s->attributes)
            if (n == name) return std::string(d);
        return std::nullopt;
    };
    // Applies to the node's own border only: it is "hidden" unless the template defines it. A
    // nested one, such as "caption#0/border#0", takes the schema's "visible".
    if (st.size() == 1 && st[0].name == "border" && name == "presence") {
        if (!in_template(h, node, path)) return "hidden";
        return from_schema();
    }
    if (st.size() == 1 && st[0].name == "calculate" && name == "override")
        return in_template(h, node, path) ? "error" : "disabled";
    if (st.size() == 1 && st[0].name == "keep" && name == "intact") {
        const auto* n = node_at(h, node);
        if (!n) return std::nullopt;
        if (n->kind == host::kDraw) return "contentArea";
        if (n->kind == host::kSubform) {
            const std::string* layout = attr_in(props_of(h, node).attrs, "layout");
            // A subform without a "layout" attribute is treated as "position", so it defaults to
            // "contentArea". A layout not listed below, for example "tb", gives "none".
            const std::string_view l = layout ? std::string_view(*layout) : "position";
            if (l == "position" || l == "row" || l == "rl-row") return "contentArea";
        }
        return "none";
    }
    // The color inside a fill defaults to white, as in "border#0/fill#0/color#0", but under a font
    // it keeps the schema's "0,0,0", so text is black on a white background. Three steps are
    // required because the fill's parent decides.
    if (name == "value" && st.size() >= 3 && st[st.size() - 2].name == "fill" && st.back().name == "color") {
        if (st[st.size() - 3].name == "font") return from_schema();
        return "255,255,255";
    }
    return from_schema();
}

bool is_attr(const host::XHost& h, std::uint64_t node, std::string_view path, std::string_view name) {
    if (attr(h, node, path, name)) return true;
    // These three are valid attribute names although the schema holds no default for them, so attr
    // finds nothing until they are set.
    return name == "id" || name == "use" || name == "usehref";
}

// Elements flagged as content in the schema keep their value as text; others keep it in the
// "value" attribute, so an unset edge color gives "0,0,0".
std::string value_of(const host::XHost& h, std::uint64_t node, std::string_view path) {
    if (const ElementSchema* s = schema(kind_of(path)); s && s->content) return content(h, node, path);
    return attr(h, node, path, "value").value_or(std::string());
}

// Finds the path whose text holds the raw value: the element itself if it is a content kind,
// otherwise its first template child with text. For a "value" element holding a filled "text",
// that is "value#0/text#0".
std::optional<std::string> raw_source(const host::XHost& h, std::uint64_t node, std::string_view path) {
    if (const ElementSchema* s = schema(kind_of(path)); s && s->content) return std::string(path);
    std::map<std::string_view, std::uint64_t> seen;
    for (const XfaProp& c : template_children(h, node, path)) {
        // Children without text are counted too, so the index in the returned path is the real
        // position among siblings.
        const std::uint64_t index = seen[c.name]++;
        if (c.text) return join(path, c.name, index);
    }
    return std::nullopt;
}

std::string raw_value(const host::XHost& h, std::uint64_t node, std::string_view path) {
    // Reading through content rather than the template text lets an edit to the source element
    // take effect.
    if (const auto src = raw_source(h, node, path)) return content(h, node, *src);
    return attr(h, node, path, "value").value_or(std::string());
}

// With an empty path, name, access and presence come from the node's own fields, and other
// attributes from its template without defaults. A missing attribute reads as an empty string.
std::string get_attribute(const host::XHost& h, std::uint64_t node, std::string_view path, std::string_view name) {
    if (!path.empty()) return attr(h, node, path, name).value_or(std::string());
    const auto* n = node_at(h, node);
    if (!n) return {};
    if (name == "name") return n->name;
    if (name == "access") return n->access;
    if (name == "presence") return n->presence;
    const std::string* v = attr_in(props_of(h, node).attrs, name);
    return v ? *v : std::string();
}

void set_attribute(host::XHost& h, std::uint64_t node, std::string_view path, std::string value,
                   std::string_view name) {
    // Attributes of the node itself are not set through this function; an empty path or name
    // leaves the host unchanged.
    if (name.empty() || path.empty()) return;
    h.write_prop(node, path, name, value);
}

// Asks whether something was given by the template or by a write, as an attribute or as a child.
// Defaults do not count.
bool is_property_specified(const host::XHost& h, std::uint64_t node, std::string_view path, std::string_view name) {
    for (const auto& [n, v] : template_attrs(h, node, path))
        if (n == name) return true;
    for (const XfaProp& c : template_children(h, node, path))
        if (c.name == name) return true;
    if (const PropWrite* w = written(h, node, path); w && attr_in(w->attrs, name)) return true;
    const Writes* w = writes_of(h, node);
    if (!w) return false;
    std::string prefix;
    if (!path.empty()) {
        prefix.append(path);
        prefix += '/';
    }
    prefix.append(name);
    // Ending the prefix with "#" matches the full element name at any index, along with keys
    // beneath it, so "break" does not match "breakAfter#0".
    prefix += '#';
    const auto it = w->lower_bound(prefix);
    return it != w->end() && it->first.starts_with(prefix);
}

std::optional<std::string> resolve_one(host::XHost& h, std::uint64_t node, std::string_view path,
                                       std::string_view expression) {
    auto found = resolve(h, node, path, expression);
    // Getting the base back means the expression was blank, which counts as no match. The path is
    // instantiated before it is moved out, so the host call sees the intact string.
    if (found.empty() || found.front() == path) return std::nullopt;
    h.instantiate(node, found.front());
    return std::move(found.front());
}

std::vector<std::string> resolve_many(host::XHost& h, std::uint64_t node, std::string_view path,
                                      std::string_view expression) {
    auto found = resolve(h, node, path, expression);
    std::erase(found, path);
    // All paths are resolved before the first is instantiated, so changes made by the host cannot
    // alter the set being collected.
    for (const auto& p : found) h.instantiate(node, p);
    return found;
}

std::optional<std::string> named_child(const host::XHost& h, std::uint64_t node, std::string_view path,
                                       std::string_view wanted) {
    std::map<std::string_view, std::uint64_t> seen;
    for (const XfaProp& c : template_children(h, node, path)) {
        std::string child = join(path, c.name, seen[c.name]++);
        const std::string* name = nullptr;
        // A written name replaces the template's, so a renamed child is found under its new name
        // and no longer under the old one.
        if (const PropWrite* w = written(h, node, child)) name = attr_in(w->attrs, "name");
        if (!name) name = attr_in(c.attrs, "name");
        if (name && *name == wanted) return child;
    }
    if (const Writes* w = writes_of(h, node))
        for (const auto& [key, pw] : *w) {  // in key order: the smallest match wins
            // Elements present in the template were tested above with their current name. What
            // remains are direct children that exist through writes alone.
            if (parent_of(key) != path || in_template(h, node, key)) continue;
            if (const auto* n = attr_in(pw.attrs, "name"); n && *n == wanted) return key;
        }
    return std::nullopt;
}

std::optional<std::string> message_path(const host::XHost& h, std::uint64_t node, std::string_view test) {
    constexpr std::string_view kMessage = "validate#0/message#0";
    if (auto p = named_child(h, node, kMessage, test)) return p;
    std::uint64_t texts = 0;
    for (const XfaProp& c : template_children(h, node, kMessage)) texts += c.name == "text";
    // A single text without a name serves as the message for every test. With two or more texts,
    // only one named after the test is used.
    if (texts == 1) {
        const std::string text = join(kMessage, "text", 0);
        if (attr(h, node, text, "name").value_or(std::string()).empty()) return text;
    }
    return std::nullopt;
}

// --- node-level shorthands ---

std::vector<std::pair<std::string, std::string>> list_entries(const host::XHost& h, std::uint64_t node,
                                                              std::uint64_t k) {
    std::vector<std::pair<std::string, std::string>> out;
    // Reads the template alone, so written text is not reflected. An item without text is kept as
    // an empty string, which keeps entries in line with the element's children.
    const XfaProp* items = element_read(h, node, join("", "items", k));
    if (!items) return out;
    for (const auto& c : items->children) out.emplace_back(c.name, c.text ? *c.text : std::string());
    return out;
}

std::string node_prop_path(std::string_view name) { return join("", name, 0); }

std::optional<std::string_view> shorthand_color(std::string_view name) {
    // Addresses the first edge only. With a single defined edge, unwritten sides still follow it,
    // because read_path sends them to edge 0.
    if (name == "borderColor") return "border#0/edge#0/color#0";
    if (name == "fillColor") return "border#0/fill#0/color#0";
    if (name == "fontColor") return "font#0/fill#0/color#0";
    return std::nullopt;
}

std::optional<std::string_view> message_test(std::string_view name) {
    // Gives the name of the test that message_path looks for, which is also the name of an
    // attribute on "validate".
    if (name == "formatMessage") return "formatTest";
    if (name == "mandatoryMessage") return "nullTest";
    if (name == "validationMessage") return "scriptTest";
    return std::nullopt;
}

std::string node_message(const host::XHost& h, std::uint64_t node, std::string_view test) {
    const auto at = message_path(h, node, test);
    return at ? content(h, node, *at) : std::string();
}

std::string node_mandatory(const host::XHost& h, std::uint64_t node) {
    // Gives "disabled" even when the node has no "validate" element, since attr falls back to the
    // schema.
    return attr(h, node, "validate#0", "nullTest").value_or(std::string());
}
// --- copies ---

void copy_of_element(const host::XHost& h, std::uint64_t node, std::string_view source, std::string_view target,
                     std::vector<CopyRecord>& out, std::uint64_t depth) {
    // Flattens an element and its descendants into records, parents before children, with paths
    // moved from source to target. Only elements in the template start a copy, and defaults are
    // not recorded.
    const XfaProp* el = element_read(h, node, source);
    if (!el) return;
    CopyRecord rec{std::string(target), el->attrs, std::nullopt};
    // Written attributes are laid over the template's: a known name is replaced in place, so no
    // name is duplicated, and a new one is appended.
    if (const PropWrite* w = written(h, node, source)) {
        for (const auto& [n, v] : w->attrs) {
            bool replaced = false;
            for (auto& [rn, rv] : rec.attrs)
                if (rn == n) {
                    rv = v;
                    replaced = true;
                    break;
                }
            if (!replaced) rec.attrs.emplace_back(n, v);
        }
    }
    // Empty text is recorded as no text at all.
    if (std::string t = content(h, node, source); !t.empty()) rec.text = std::move(t);
    out.push_back(std::move(rec));
    if (depth >= kMaxCopyDepth) return;
    std::map<std::string_view, std::uint64_t> seen;
    for (const XfaProp& c : el->children) {
        const std::uint64_t index = seen[c.name]++;
        copy_of_element(h, node, join(source, c.name, index), join(target, c.name, index), out, depth + 1);
    }
    // Elements that exist through writes alone are collected once, by the outermost call. Its
    // prefix spans the whole subtree, so repeating this in nested calls would record them twice.
    if (depth != 0) return;
    const Writes* w = writes_of(h, node);
    if (!w) return;
    std::string prefix(source);
    prefix += '/';
    for (auto it = w->lower_bound(prefix); it != w->end() && it->first.starts_with(prefix); ++it) {
        // Template elements were handled by the recursion above, with their writes merged in. Keys
        // with too many steps are left out.
        if (in_template(h, node, it->first) || steps(it->first).size() > kMaxCopySteps) continue;
        const std::string_view rel = std::string_view(it->first).substr(prefix.size());
        CopyRecord r;
        // With source "font#0" and target "caption#0/font#0", the key "font#0/fill#0" becomes
        // "caption#0/font#0/fill#0". An empty target gets no leading slash.
        r.path = target.empty() ? std::string(rel) : std::string(target) + "/" + std::string(rel);
        r.attrs = it->second.attrs;
        r.text = it->second.text;
        out.push_back(std::move(r));
    }
}

}  // namespace dovel_js::xfa::props
