// Form references: bare names, members of each kind of object, index
// selectors, node sets, and assignment to form objects.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "js/formcalc/interp.h"
#include "js/xfa/nodes.h"

namespace dovel_js::formcalc {

using value::List;
using value::Val;
namespace nodes = xfa::nodes;

namespace {

constexpr std::string_view kListLong = "a list is too long";

// node_member indexes this by a node's kind after checking that the kind is below 6, so the order
// here has to match the kind numbers: kind 2 reads as "field", kind 6 as an empty text.
constexpr std::string_view kKindNames[] = {"form", "subform", "field", "exclGroup", "draw", "area"};

// node_member tests these names, case and all, before it looks for a child. A child called "desc"
// is therefore hidden from a plain member read, yet an indexed one still reaches it, because
// all_of looks among the children first.
constexpr std::string_view kInertMembers[] = {
    "h", "w", "x", "y", "ui", "font", "para", "bind", "keep", "minH", "maxH", "minW", "maxW", "desc",
    "items", "mode", "event", "border", "margin", "assist", "format", "layout", "locale", "extras",
    "caption", "colSpan", "validate", "relevant", "dataNode", "fillColor", "fontColor", "editValue",
    "calculate", "traversal", "oneOfChild", "borderColor", "defaultValue", "selectedIndex"};

// x truncated toward zero into an unsigned index, saturating.
std::uint64_t to_index(double x) {
    // The literal rounds to 2^64 as a double, so anything that passes this line fits the cast,
    // which would otherwise be undefined. NaN and negative numbers are not handled here: index and
    // assign_to turn them away before calling. 2.9 becomes 2.
    if (x >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(std::trunc(x));
}

}  // namespace

// An empty set becomes null, a single node stands alone, and more nodes form a list. With
// always_list the result stays a list even for no node or one, which the "all" member and the
// all-selector rely on. The size is not checked here; callers bound it where they need to.
Val Interp::set_val(const std::vector<std::uint64_t>& set, bool always_list) const {
    if (!always_list) {
        if (set.empty()) return Val();
        if (set.size() == 1) return Val(value::Node{set[0]});
    }
    List l;
    l.reserve(set.size());
    for (std::uint64_t i : set) l.emplace_back(value::Node{i});
    return Val(std::move(l));
}

// Node 1 when the table has at least two entries and node 1 is usable, otherwise the root, node 0.
Val Interp::record() const { return Val(value::Node{host.nodes.size() >= 2 && usable(1) ? 1u : 0u}); }

Res<Val> Interp::ident(const std::string& name) {
    // A name that lookup knows wins over the reserved words and the form's nodes. The reserved
    // words are then compared in lower case, while node resolution gets the name exactly as
    // written.
    if (auto v = lookup(name)) return std::move(*v);
    const std::string low = value::ascii_lower(name);
    if (low == "$" || low == "this") return Val(value::Node{host.current});
    if (low == "xfa" || low == "$xfa" || low == "$template") return Val(value::Xfa{});
    if (low == "$host") return Val(value::Host{});
    if (low == "$event") return Val(value::Event{});
    if (low == "$layout") return Val(value::Layout{});
    if (low == "$form" || low == "$data" || low == "$dataset" || low == "$datasets") return Val(value::Node{0});
    if (low == "$record") return record();
    // "_Row" resolves "Row" from the current node and pairs the name with the first match's
    // parent, since a manager is identified by those two. A miss is an error here, whereas the
    // same form used as a member of a node gives null.
    if (!name.empty() && name.front() == '_') {
        const std::string rest = name.substr(1);
        const auto found = nodes::resolve_som(host.nodes, host.current, rest);
        if (!found.empty() && usable(found.front()) && host.nodes[found.front()].parent)
            return Val(value::InstanceManager{rest, *host.nodes[found.front()].parent});
        return std::unexpected(fmt::format("unknown instance manager _{}", rest));
    }
    const auto found = nodes::resolve_som(host.nodes, host.current, name);
    if (found.empty()) return std::unexpected(fmt::format("unknown name {}", name));
    // Checked before set_val, which would otherwise build a list of any length.
    if (found.size() > value::kMaxList) return std::unexpected(std::string(kListLong));
    return set_val(found, false);
}

Res<Val> Interp::node_member(std::uint64_t i, const std::string& name) {
    // An unusable index reads as null instead of failing, and the test has to come before the
    // table is indexed.
    if (!usable(i)) return Val();
    const auto& n = host.nodes[i];
    // Property names are matched case-sensitively and before children, so a child called "value"
    // or "name" is not reached from here. Members of the host, event, xfa and instance manager
    // objects are compared in lower case instead.
    if (name == "name") return Val(n.name);
    if (name == "value" || name == "rawValue") return node_value(i);
    if (name == "formattedValue") return n.formatted ? Val(*n.formatted) : node_value(i);
    if (name == "isNull") return Val(n.value.empty() ? 1.0 : 0.0);
    if (name == "index" || name == "instanceIndex") return Val(static_cast<double>(n.instance_index));
    if (name == "somExpression") return Val(n.som);
    if (name == "presence") return Val(n.presence);
    if (name == "access") return Val(n.access);
    if (name == "className") return Val(std::string(n.kind < 6 ? kKindNames[n.kind] : ""));
    if (name == "mandatory") return Val(std::string("disabled"));
    if (name == "parent") return n.parent ? Val(value::Node{*n.parent}) : Val();
    if (name == "nodes") {
        List l;
        for (std::uint64_t c : n.children)
            if (usable(c)) l.emplace_back(value::Node{c});
        return Val(std::move(l));
    }
    // All instances that share this node's name under its parent, this node's own name being the
    // key. The result is a list even for one instance; only a node without a parent comes back as
    // a plain node.
    if (name == "all") {
        if (!n.parent) return Val(value::Node{i});
        return set_val(nodes::instances(host.nodes, *n.parent, n.name), true);
    }
    if (name == "instanceManager") {
        if (!n.parent) return Val();
        return Val(value::InstanceManager{n.name, *n.parent});
    }
    for (std::string_view m : kInertMembers)
        if (name == m) return Val(value::Inert{});
    if (!name.empty() && name.front() == '_') {
        const std::string rest = name.substr(1);
        if (nodes::child_named(host.nodes, i, rest)) return Val(value::InstanceManager{rest, i});
        return Val();
    }
    // Anything else is taken as a child name. No match gives null, not an error, so in a.b.c a
    // missing b only fails one step later, when member is asked to take c from null.
    return set_val(nodes::instances(host.nodes, i, name), false);
}

Res<Val> Interp::member(Val object, const std::string& name) {
    if (object.is_null()) return std::unexpected(fmt::format("no object to take {} from", name));
    if (object.num() || object.text())
        return std::unexpected(fmt::format("{} has no property {}", to_str(object), name));
    // These two absorb any member name, so a longer chain through them runs on without an error.
    if (std::holds_alternative<value::Layout>(object.v) || std::holds_alternative<value::Inert>(object.v))
        return Val(value::Inert{});
    // The member is taken from each element in turn and the results are joined into one flat list:
    // nulls are skipped and a node met twice is kept once. The first error ends the whole read. As
    // in set_val, no result gives null and a single one loses its list.
    if (auto* l = object.list()) {
        List out;
        std::unordered_set<std::uint64_t> seen;
        for (Val& e : *l) {
            auto r = member(std::move(e), name);
            if (!r) return r;
            if (r->is_null()) continue;
            if (auto* rl = r->list()) {
                for (Val& x : *rl)
                    if (auto p = list_push(out, seen, std::move(x)); !p) return std::unexpected(p.error());
            } else if (auto p = list_push(out, seen, std::move(*r)); !p) {
                return std::unexpected(p.error());
            }
        }
        if (out.empty()) return Val();
        if (out.size() == 1) return std::move(out.front());
        return Val(std::move(out));
    }
    if (const auto* n = object.node()) return node_member(n->index, name);
    const std::string low = value::ascii_lower(name);
    if (std::holds_alternative<value::Xfa>(object.v)) {
        if (low == "form" || low == "data" || low == "datasets") return Val(value::Node{0});
        if (low == "record") return record();
        if (low == "host") return Val(value::Host{});
        if (low == "event") return Val(value::Event{});
        if (low == "layout") return Val(value::Layout{});
        return Val(value::Inert{});
    }
    if (std::holds_alternative<value::Host>(object.v)) {
        if (low == "name") return Val(std::string("Acrobat"));
        if (low == "apptype") return Val(std::string("Exchange-Pro"));
        if (low == "version") return Val(std::string("11"));
        if (low == "variation") return Val(std::string("Full"));
        if (low == "platform") return Val(std::string("WIN"));
        if (low == "language") return Val(std::string("en"));
        if (low == "title") return Val(host.settings.title);
        if (low == "numpages") return Val(static_cast<double>(host.settings.page_count));
        if (low == "currentpage") return Val(static_cast<double>(host.settings.page));
        if (low == "validationsenabled" || low == "calculationsenabled") return Val(1.0);
        return Val(value::Inert{});
    }
    if (std::holds_alternative<value::Event>(object.v)) {
        if (low == "name") return Val(event.activity);
        if (low == "newtext" || low == "fulltext") return Val(event.value);
        if (low == "prevtext") return Val(event.prev);
        if (low == "change") return Val(std::string());
        if (low == "target") return Val(value::Node{host.current});
        static constexpr std::string_view kZero[] = {"selstart", "selend",   "shift",     "reenter",
                                                     "keydown",  "modifier", "commitkey", "cancelaction"};
        for (std::string_view z : kZero)
            if (low == z) return Val(0.0);
        return Val(value::Inert{});
    }
    // The manager holds only a name and a parent, so its instances are looked up again at each
    // read and the count follows changes to the form. Limits come from the first instance: with no
    // instances min is 0, and max is -1 both then and when no limit is set.
    if (const auto* m = std::get_if<value::InstanceManager>(&object.v)) {
        const auto set = nodes::instances(host.nodes, m->parent, m->name);
        if (low == "count") return Val(static_cast<double>(set.size()));
        if (low == "classname") return Val(std::string("instanceManager"));
        if (low == "min") return Val(set.empty() ? 0.0 : static_cast<double>(host.nodes[set[0]].min_occurs));
        if (low == "max") {
            if (set.empty() || !host.nodes[set[0]].max_occurs) return Val(-1.0);
            return Val(static_cast<double>(*host.nodes[set[0]].max_occurs));
        }
        return Val(value::Inert{});
    }
    return Val(value::Inert{});
}

// Flattens nested lists with its own stack, so deep nesting does not use up the call stack.
// Children are pushed in reverse to come off in list order: [a, [b, c]] gives a, b, c. Values that
// are not nodes are dropped and repeated nodes are kept.
std::vector<std::uint64_t> Interp::nodes_of(const Val& v) const {
    std::vector<std::uint64_t> out;
    std::vector<const Val*> stack{&v};
    while (!stack.empty()) {
        const Val* x = stack.back();
        stack.pop_back();
        if (const auto* n = x->node()) {
            out.push_back(n->index);
        } else if (const auto* l = x->list()) {
            for (auto it = l->rbegin(); it != l->rend(); ++it) stack.push_back(&*it);
        }
    }
    return out;
}

// The same nodes in the same order, each kept only where it first appears.
std::vector<std::uint64_t> Interp::nodes_list(const Val& v) const {
    std::vector<std::uint64_t> out;
    std::unordered_set<std::uint64_t> seen;
    for (std::uint64_t i : nodes_of(v))
        if (seen.insert(i).second) out.push_back(i);
    return out;
}

// The charge comes first, so a dropped duplicate costs as much as an added value. Duplicates also
// leave before the size test, so repeating a known node does not fail on a full list. Values other
// than nodes are not compared.
Res<void> Interp::list_push(List& list, std::unordered_set<std::uint64_t>& seen, Val v) {
    if (auto c = charge(1); !c) return c;
    if (const auto* n = v.node()) {
        if (!seen.insert(n->index).second) return {};
    }
    if (list.size() >= value::kMaxList) return std::unexpected(std::string(kListLong));
    list.push_back(std::move(v));
    return {};
}

// Adds the candidates not yet in `set`, charging one step for each and one more at the end, so an
// empty candidate list still costs a step. `seen` may lag behind `set` between calls; callers pass
// the same pair each time and should not read `seen` themselves.
Res<void> Interp::gather(std::vector<std::uint64_t>& set, std::unordered_set<std::uint64_t>& seen,
                         const std::vector<std::uint64_t>& candidates) {
    // The first gather of increasing nodes (a parent's instances in table
    // order) has nothing to skip: it takes them all and leaves `seen` to be
    // filled by the next gather, if there is one.
    if (seen.size() < set.size()) seen.insert(set.begin(), set.end());
    // Finding no neighbour pair with left >= right means the candidates strictly increase and so
    // hold no duplicates: {3, 7, 9} is copied whole, while {3, 3} or {7, 3} goes through the loop
    // below.
    if (set.empty() && std::adjacent_find(candidates.begin(), candidates.end(), std::greater_equal<>()) ==
                           candidates.end()) {
        // Matches the loop below, which would charge for 100,001 candidates and fail on the last
        // of them. Keep cost and error equal on both paths.
        if (candidates.size() >= value::kMaxList + 1) {
            if (auto r = charge(value::kMaxList + 1); !r) return r;
            return std::unexpected(std::string(kListLong));
        }
        if (auto r = charge(candidates.size()); !r) return r;
        set = candidates;
        return charge(1);
    }
    for (std::uint64_t c : candidates) {
        if (auto r = charge(1); !r) return r;
        if (seen.insert(c).second) {
            if (set.size() >= value::kMaxList) return std::unexpected(std::string(kListLong));
            set.push_back(c);
        }
    }
    return charge(1);
}

// Finds the nodes an index selector chooses from. It takes the expression, not its value, because
// a plain name may evaluate to one node while the selector has to count all instances beside it.
Res<std::vector<std::uint64_t>> Interp::all_of(const ast::Expr& e) {
    std::vector<std::uint64_t> set;
    std::unordered_set<std::uint64_t> seen;
    if (const auto* id = std::get_if<ast::Ident>(&e.v)) {
        // These names are not resolved as form nodes, so their value is used as it stands, without
        // widening it to sibling instances.
        if (lookup(id->name) || (!id->name.empty() && id->name.front() == '$') || value::ascii_lower(id->name) == "xfa") {
            auto v = eval(e);
            if (!v) return std::unexpected(v.error());
            return nodes_list(*v);
        }
        // Each match is widened to all instances of its name under its parent. Several matches may
        // share a parent, and gather then drops the repeats. A node without a usable entry or a
        // parent stands for itself.
        for (std::uint64_t n : nodes::resolve_som(host.nodes, host.current, id->name)) {
            if (!usable(n) || !host.nodes[n].parent) {
                if (auto g = gather(set, seen, {n}); !g) return std::unexpected(g.error());
            } else if (auto g = gather(set, seen, nodes::instances(host.nodes, *host.nodes[n].parent,
                                                                   host.nodes[n].name));
                       !g) {
                return std::unexpected(g.error());
            }
        }
        return set;
    }
    if (const auto* m = std::get_if<ast::Member>(&e.v)) {
        auto o = eval(*m->object);
        if (!o) return std::unexpected(o.error());
        for (std::uint64_t n : nodes_list(*o))
            if (auto g = gather(set, seen, nodes::instances(host.nodes, n, m->name)); !g)
                return std::unexpected(g.error());
        // Children come first; only when there are none is the name read as a property, such as
        // "parent" or "all". The object was evaluated once and is moved away here, so it cannot be
        // used afterwards.
        if (!set.empty()) return set;
        auto v = member(std::move(*o), m->name);
        if (!v) return std::unexpected(v.error());
        return nodes_list(*v);
    }
    if (const auto* d = std::get_if<ast::Descendants>(&e.v)) {
        auto o = eval(*d->object);
        if (!o) return std::unexpected(o.error());
        for (std::uint64_t n : nodes_list(*o))
            if (auto g = gather(set, seen, nodes::descendants_named(host.nodes, n, d->name, 0)); !g)
                return std::unexpected(g.error());
        return set;
    }
    auto v = eval(e);
    if (!v) return std::unexpected(v.error());
    return nodes_list(*v);
}

// Unlike the same case in all_of, the result is collapsed by set_val: one match is a plain node
// and no match is null.
Res<Val> Interp::descendants(const ast::Descendants& d) {
    auto o = eval(*d.object);
    if (!o) return o;
    std::vector<std::uint64_t> set;
    std::unordered_set<std::uint64_t> seen;
    for (std::uint64_t n : nodes_list(*o))
        if (auto g = gather(set, seen, nodes::descendants_named(host.nodes, n, d.name, 0)); !g)
            return std::unexpected(g.error());
    return set_val(set, false);
}

// The target is resolved before the selector's own expression is evaluated, so effects and errors
// come in that order.
Res<Val> Interp::index(const ast::Expr& target, const ast::Idx& selector) {
    auto s = all_of(target);
    if (!s) return std::unexpected(s.error());
    const auto& set = *s;
    if (std::holds_alternative<ast::All>(selector)) return set_val(set, true);
    if (const auto* c = std::get_if<ast::Computed>(&selector)) {
        auto v = eval(*c->expr);
        if (!v) return v;
        // Positions count from zero and fractions are cut off: 1.9 picks the second node. NaN,
        // infinite, negative and too large positions give null, not an error; -0.5 counts as
        // negative and does not become 0.
        const double x = to_num(*v);
        if (std::isnan(x) || std::isinf(x) || x < 0) return Val();
        const std::uint64_t i = to_index(x);
        return i < set.size() ? Val(value::Node{set[i]}) : Val();
    }
    // A relative offset counts from the instance that contains the current node. With the set {5,
    // 8, 11} and the current node inside 8, the start position is 1: offset -1 gives node 5 and
    // offset 2 lands on 3, past the end, which gives null.
    const std::int64_t k = std::get<ast::Relative>(selector).offset;
    std::vector<std::uint64_t> chain;
    std::optional<std::uint64_t> at = host.current;
    // Collects the current node and its ancestors. The step limit ends the walk even if the parent
    // links were to form a loop.
    for (std::size_t step = 0; step <= kRelativeAncestors && at; ++step) {
        chain.push_back(*at);
        at = *at < host.nodes.size() ? host.nodes[*at].parent : std::nullopt;
    }
    // Stays 0 when no node of the set is on the chain, so the offset then counts from the first
    // node.
    std::int64_t p = 0;
    for (std::size_t j = 0; j < set.size(); ++j) {
        if (std::find(chain.begin(), chain.end(), set[j]) != chain.end()) {
            p = static_cast<std::int64_t>(j);
            break;
        }
    }
    std::int64_t t = 0;
    // A sum that overflows is pinned to the end of the range, where the bounds test below turns it
    // into null.
    if (__builtin_add_overflow(p, k, &t)) t = k < 0 ? std::numeric_limits<std::int64_t>::min()
                                                    : std::numeric_limits<std::int64_t>::max();
    if (t < 0 || static_cast<std::uint64_t>(t) >= set.size()) return Val();
    return Val(value::Node{set[static_cast<std::size_t>(t)]});
}

// Names a node in error messages. It indexes the table directly, so the caller has to have checked
// the node, as assign_to does.
std::string Interp::display_name(std::uint64_t node) const {
    const std::string& som = host.nodes[node].som;
    return som.empty() ? std::string("the form") : som;
}

// Works by reducing each target to simpler ones: lists to their elements, child names to
// "rawValue" on each child, "_name" to the count of an instance manager. A failure part way leaves
// the earlier assignments in place.
Res<void> Interp::assign_to(Val target, const std::string& name, Val v) {
    if (const auto* n = target.node()) {
        const std::uint64_t i = n->index;
        if (!usable(i)) return {};
        // All three names store the same text; the formatted value is not set separately.
        if (name == "value" || name == "rawValue" || name == "formattedValue") {
            if (!host.set_value(i, to_str(v))) return std::unexpected(fmt::format("{} is not a field", display_name(i)));
            return {};
        }
        if (name == "access") {
            std::string t = to_str(v);
            // Only these exact spellings take effect; any other text is ignored without an error,
            // as with presence below.
            if (t == "open" || t == "readOnly" || t == "protected" || t == "nonInteractive")
                host.set_state(i, xfa::model::SetAccess{host.nodes[i].som, std::move(t)});
            return {};
        }
        if (name == "presence") {
            std::string t = to_str(v);
            if (t == "hidden" || t == "visible" || t == "inactive" || t == "invisible")
                host.set_state(i, xfa::model::SetPresence{host.nodes[i].som, std::move(t)});
            return {};
        }
        if (!name.empty() && name.front() == '_') {
            const std::string rest = name.substr(1);
            if (!nodes::child_named(host.nodes, i, rest)) return {};
            // Assigning 3 to "_Row" on a node thus takes the same path as setting the count of its
            // Row manager to 3, but only if a child of that name exists.
            return assign_to(Val(value::InstanceManager{rest, i}), "count", std::move(v));
        }
        const auto kids = nodes::instances(host.nodes, i, name);
        if (kids.empty()) return std::unexpected(fmt::format("{} has no {} to assign to", display_name(i), name));
        for (std::uint64_t c : kids) {
            // Charged before each copy, since `v` is copied in full for every child and a long
            // text or list would otherwise be multiplied at no cost.
            if (auto r = charge(cost(v)); !r) return r;
            if (auto r = assign_to(Val(value::Node{c}), "rawValue", v); !r) return r;
        }
        return {};
    }
    if (auto* l = target.list()) {
        for (Val& e : *l) {
            if (auto r = charge(cost(v)); !r) return r;
            if (auto r = assign_to(std::move(e), name, v); !r) return r;
        }
        return {};
    }
    if (const auto* m = std::get_if<value::InstanceManager>(&target.v)) {
        if (value::ascii_lower(name) != "count") return {};
        // NaN, infinite and negative counts are ignored, which also keeps them away from to_index.
        // A fraction is cut off: 2.9 asks for 2 instances.
        const double n = to_num(v);
        if (!std::isfinite(n) || n < 0) return {};
        host.set_instances(m->parent, m->name, to_index(n));
        return {};
    }
    // Assignments to the remaining kinds, such as the host, the event or an inert part, succeed
    // and change nothing.
    return {};
}

}  // namespace dovel_js::formcalc
