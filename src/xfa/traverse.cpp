/*
 * Turns a form template into a flat vector of nodes and walks it into one list of widget
 * positions. tab_order drives both halves: add_subform, add and add_field store nodes through
 * push, and order ranks a container's children once they are stored; then chain moves from node to
 * node with target and leave. Nodes refer to one another by index, since the vector may move while
 * it grows. Fields use up the widgets map as they claim positions, and som_cache is filled from
 * finished nodes, so a Tree serves one tab_order call, and pick and target need that call first.
 */
#include "xfa/traverse.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "xfa/layout.h"
#include "xfa/layout/common.h"
#include "xfa/text.h"

namespace dovel_xfa::traverse {

namespace {

bool is_container(Class c) {
    return c == Class::Subform || c == Class::Area || c == Class::ExclGroup;
}

bool visible(const model::Common& c) {
    return c.presence == model::Presence::Visible;
}

// The name and index of one SOM step; none when the index does not read.
std::optional<std::pair<std::string_view, std::size_t>> split_step(std::string_view step) {
    const std::size_t open = step.find('[');
    // A step without a bracket means index 0. For "F[2]" the bracket is at 1, so one character is
    // read from offset 2, giving F and 2.
    if (open == std::string_view::npos) return std::pair{step, std::size_t{0}};
    if (step.back() != ']' || step.size() < open + 2) return std::nullopt;
    std::string_view inside = text::trim(step.substr(open + 1, step.size() - open - 2));
    // from_chars accepts no plus sign, so one is dropped here; "++1" still fails on the second,
    // and "-1" fails because the index is unsigned.
    if (!inside.empty() && inside.front() == '+') inside.remove_prefix(1);
    if (inside.empty()) return std::nullopt;
    std::size_t index = 0;
    const auto [end, ec] = std::from_chars(inside.data(), inside.data() + inside.size(), index);
    // The whole text between the brackets must be used up, which refuses "1x"; a number too large
    // for the type gives an error code, not a wrapped index.
    if (ec != std::errc() || end != inside.data() + inside.size()) return std::nullopt;
    return std::pair{step.substr(0, open), index};
}

std::optional<Class> class_named(std::string_view name) {
    if (name == "#subform" || name == "#subformSet") return Class::Subform;
    if (name == "#area") return Class::Area;
    if (name == "#exclGroup") return Class::ExclGroup;
    if (name == "#field") return Class::Field;
    if (name == "#draw") return Class::Draw;
    return std::nullopt;
}

}  // namespace

std::string with_som(std::string_view prefix, std::optional<std::string_view> name,
                     std::uint64_t index) {
    if (!name) return std::string(prefix);
    // Built in place: the layout and the scripts' form make one per object.
    char digits[20];
    // The largest index has 20 digits and just fills the buffer. No terminator is written, so the
    // length comes from the end pointer.
    const std::size_t n = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, index).ptr - digits);
    std::string out;
    // One dot and two brackets join the parts: "form1[0]", "row" and 12 need 8 + 1 + 3 + 2 + 2 =
    // 16 characters.
    out.reserve(prefix.size() + 1 + name->size() + n + 2);
    if (!prefix.empty()) {
        out.append(prefix);
        out.push_back('.');
    }
    out.append(*name);
    out.push_back('[');
    out.append(digits, n);
    out.push_back(']');
    return out;
}

std::pair<bool, std::size_t> Tree::push(Class c, const model::Common& common,
                                        std::optional<std::size_t> parent, bool shown) {
    // The flag stays set, which stops the recursion and makes tab_order return an empty list
    // instead of a partial order.
    if (nodes.size() >= kMaxNodes) {
        overflow = true;
        return {false, 0};
    }
    TNode t;
    t.parent = parent;
    // The name and reference pointers lead into the template, which must outlive the tree
    // unchanged.
    t.name = common.name ? &*common.name : nullptr;
    // The anchor fractions lead back to the top left corner: y 24, height 5 and fy 1 give a top of
    // 19, which sorts before a field at 20.
    t.top = common.y.value_or(0) - common.h.value_or(0) * common.anchor.fy;
    t.left = common.x.value_or(0) - common.w.value_or(0) * common.anchor.fx;
    t.first = common.traverse_first ? &*common.traverse_first : nullptr;
    t.next = common.traverse_next ? &*common.traverse_next : nullptr;
    t.shown = shown;
    t.class_ = c;
    const std::size_t at = nodes.size();
    nodes.push_back(std::move(t));
    // children stays in template order, which SOM indices count by; the walking order is kept
    // apart in ordered.
    if (parent) nodes[*parent].children.push_back(at);
    return {true, at};
}

void Tree::add(const model::Node& node, std::optional<std::size_t> parent,
               std::string_view parent_som, std::uint64_t index, bool shown, std::size_t depth) {
    if (depth > kMaxDepth || overflow) return;
    const model::Common& c = node.common();
    // Presence is inherited: below a hidden ancestor nothing counts as shown, whatever its own
    // presence says.
    const bool me = shown && visible(c);
    if (const auto* s = node.as<model::Subform>())
        return add_subform(*s, parent, parent_som, index, shown, depth);
    if (const auto* f = node.as<model::Field>()) {
        if (parent) add_field(*f, *parent, parent_som, index, shown);
        return;
    }
    if (node.as<model::Draw>()) {
        // A draw carries no widget, yet its node can be the target of a step and takes a place
        // among its siblings.
        push(Class::Draw, c, parent, me);
        return;
    }
    const std::string som = with_som(parent_som, c.name, index);
    if (const auto* a = node.as<model::Area>()) {
        const auto [ok, n] = push(Class::Area, c, parent, me);
        if (!ok) return;
        const model::SomIndices indices = model::SomIndices::of(a->children);
        for (std::size_t i = 0; i < a->children.size(); ++i)
            add(a->children[i], n, som, indices.indices[i], me, depth + 1);
        order(n, true);
        return;
    }
    if (const auto* g = node.as<model::ExclGroup>()) {
        const auto [ok, n] = push(Class::ExclGroup, c, parent, me);
        if (!ok) return;
        std::map<std::string, std::uint64_t, std::less<>> seen;
        for (const model::Field& f : g->fields) {
            // Fields named a, b, a get the indices 0, 0 and 1; an unnamed one stays at 0.
            const std::uint64_t at = f.common.name ? seen[*f.common.name]++ : 0;
            add_field(f, n, som, at, me);
            if (overflow) return;
        }
        order(n, g->layout == model::Layout::Position);
    }
}

void Tree::add_subform(const model::Subform& s, std::optional<std::size_t> parent,
                       std::string_view parent_som, std::uint64_t index, bool shown,
                       std::size_t depth) {
    if (depth > kMaxDepth || overflow) return;
    const bool me = shown && visible(s.common);
    // The count has to agree with the layout's, or the keys built from it would not find the
    // laid-out widgets. A hidden subform is stored once, without asking.
    const std::size_t n_inst =
        me ? layout::subform_instances(root ? *root : s, data, s, parent_som) : 1;
    const model::SomIndices indices = model::SomIndices::of(s.children);
    for (std::size_t k = 0; k < n_inst; ++k) {
        // Instances continue from the subform's own index: index 2 with three instances gives [2],
        // [3] and [4].
        const std::string som = with_som(parent_som, s.common.name, index + k);
        const auto [ok, n] = push(Class::Subform, s.common, parent, me);
        if (!ok) return;
        for (std::size_t i = 0; i < s.children.size(); ++i)
            add(s.children[i], n, som, indices.indices[i], me, depth + 1);
        order(n, s.layout == model::Layout::Position);
        if (overflow) return;
    }
}

void Tree::add_field(const model::Field& field, std::size_t parent, std::string_view parent_som,
                     std::uint64_t index, bool shown) {
    const bool me = shown && visible(field.common);
    const auto [ok, n] = push(Class::Field, field.common, parent, me);
    // A hidden field keeps its node, so references can still pass through it, but claims no
    // position.
    if (!ok || !me) return;
    const std::string key =
        with_som(parent_som, field.common.name ? *field.common.name : "field", index);
    const auto it = widgets.find(key);
    if (it == widgets.end() || it->second.empty()) return;
    // Fields with the same key each take one position from the back of the list, in the order they
    // are added.
    const WidgetPos pos = it->second.back();
    it->second.pop_back();
    // The position is taken off the list even for a protected field; otherwise the next field with
    // this key would receive it.
    if (field.access != model::Access::Protected) nodes[n].widget = pos;
}

void Tree::order(std::size_t node, bool by_position) {
    std::vector<std::size_t> o = nodes[node].children;
    // Equal corners keep their template order because the sort is stable; the left edge decides
    // only between equal tops.
    if (by_position)
        std::stable_sort(o.begin(), o.end(), [&](std::size_t a, std::size_t b) {
            const auto ka = std::pair{layout::common::total_order_key(nodes[a].top),
                                      layout::common::total_order_key(nodes[a].left)};
            const auto kb = std::pair{layout::common::total_order_key(nodes[b].top),
                                      layout::common::total_order_key(nodes[b].left)};
            return ka < kb;
        });
    // leave uses this rank to find the next sibling without searching.
    for (std::size_t i = 0; i < o.size(); ++i) nodes[o[i]].position = i;
    nodes[node].ordered = std::move(o);
}

const SomIndex& Tree::index_of(std::size_t n) {
    // An entry is never refreshed, so a lookup made before the tree is complete would hide nodes
    // added later.
    if (const auto it = som_cache.find(n); it != som_cache.end()) return it->second;
    SomIndex si;
    // Unnamed containers are looked through; the walk is bounded by the
    // tree's own depth.
    const auto walk = [&](auto&& self, std::size_t at) -> void {
        for (std::size_t c : nodes[at].children) {
            const TNode& t = nodes[c];
            if (t.name) {
                si.by_name[*t.name].push_back(c);
                si.by_class[t.class_].push_back(c);
            } else if (is_container(t.class_)) {
                // The unnamed container itself enters neither list, so "#subform" cannot select
                // it, while its contents count as if they stood in its place. A named container is
                // listed but not entered.
                self(self, c);
            } else {
                si.by_class[t.class_].push_back(c);
            }
        }
    };
    walk(walk, n);
    return som_cache.emplace(n, std::move(si)).first->second;
}

std::optional<std::size_t> Tree::pick(std::size_t node, std::string_view step) {
    const auto parsed = split_step(step);
    if (!parsed) return std::nullopt;
    const auto [name, index] = *parsed;
    const SomIndex& si = index_of(node);
    const std::vector<std::size_t>* list = nullptr;
    if (name.starts_with('#')) {
        const auto c = class_named(name);
        if (!c) return std::nullopt;
        if (const auto it = si.by_class.find(*c); it != si.by_class.end()) list = &it->second;
    } else if (const auto it = si.by_name.find(name); it != si.by_name.end()) {
        list = &it->second;
    }
    if (!list || index >= list->size()) return std::nullopt;
    return (*list)[index];
}

std::optional<std::size_t> Tree::target(std::size_t node, std::string_view ref) {
    std::vector<std::string_view> steps;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = ref.find('.', start);
        steps.push_back(
            text::trim(ref.substr(start, dot == std::string_view::npos ? ref.npos : dot - start)));
        if (steps.size() > kMaxRefSteps) return std::nullopt;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    std::optional<std::size_t> found;
    // The search begins among the node's own children and widens by one parent at a time. The
    // first scope that knows the first step is final: if a later step fails there, no outer scope
    // is tried.
    for (std::optional<std::size_t> from = node; from && !found; from = nodes[*from].parent)
        found = pick(*from, steps[0]);
    for (std::size_t i = 1; i < steps.size() && found; ++i) found = pick(*found, steps[i]);
    if (!found) return std::nullopt;
    // A hidden container is refused so that the caller falls back to its normal order. A hidden
    // field is accepted, as the walk just passes through it.
    if (is_container(nodes[*found].class_) && !nodes[*found].shown) return std::nullopt;
    return found;
}

bool Tree::enterable(std::size_t n) const {
    return !is_container(nodes[n].class_) || nodes[n].shown;
}

std::optional<std::size_t> Tree::leave(std::size_t n) {
    // Exclusion group fields can sit one level below the depth limit of 64, so the deepest path
    // has 66 nodes, as many as this loop can climb.
    for (std::size_t level = 0; level < kMaxLevels; ++level) {
        // A node's own reference goes before its next sibling, and the same holds for each
        // ancestor on the way up.
        if (nodes[n].next)
            if (auto t = target(n, *nodes[n].next)) return t;
        if (!nodes[n].parent) return std::nullopt;
        const std::size_t p = *nodes[n].parent;
        const auto& sib = nodes[p].ordered;
        for (std::size_t i = nodes[n].position + 1; i < sib.size(); ++i)
            if (enterable(sib[i])) return sib[i];
        n = p;
    }
    return std::nullopt;
}

void Tree::chain(std::size_t start, std::vector<bool>& visited, std::vector<WidgetPos>& out) {
    std::size_t budget = nodes.size() * kMaxLevels + 16;
    std::optional<std::size_t> cur = start;
    while (cur && budget > 0) {
        --budget;
        const std::size_t n = *cur;
        // Meeting a visited node ends this walk, which is what breaks reference cycles; tab_order
        // picks up the widgets left over.
        if (n >= nodes.size() || n >= visited.size() || visited[n]) return;
        visited[n] = true;
        if (is_container(nodes[n].class_) && nodes[n].shown) {
            std::optional<std::size_t> into;
            if (nodes[n].first) into = target(n, *nodes[n].first);
            if (!into)
                for (std::size_t c : nodes[n].ordered)
                    if (enterable(c)) {
                        into = c;
                        break;
                    }
            // A container with nothing to enter is left at once, like a field.
            cur = into ? into : leave(n);
            continue;
        }
        if (nodes[n].widget) out.push_back(*nodes[n].widget);
        cur = leave(n);
    }
}

std::vector<WidgetPos> Tree::tab_order(const model::Subform& root_subform) {
    add_subform(root_subform, std::nullopt, "", 0, true, 0);
    if (overflow || nodes.empty()) return {};
    std::vector<bool> visited(nodes.size(), false);
    std::vector<WidgetPos> out;
    chain(0, visited, out);
    std::vector<std::size_t> holders;
    std::vector<std::size_t> stack{0};
    while (!stack.empty()) {
        const std::size_t n = stack.back();
        stack.pop_back();
        if (nodes[n].widget) holders.push_back(n);
        // Children are pushed in reverse so that the first one is popped first, which lists the
        // holders in walking order without references.
        if (is_container(nodes[n].class_) && nodes[n].shown)
            for (auto it = nodes[n].ordered.rbegin(); it != nodes[n].ordered.rend(); ++it)
                stack.push_back(*it);
    }
    // Each widget not reached yet starts a walk of its own, and that walk may reach later holders,
    // so visited is tested again each time.
    for (std::size_t n : holders)
        if (!visited[n]) chain(n, visited, out);
    return out;
}

}  // namespace dovel_xfa::traverse
