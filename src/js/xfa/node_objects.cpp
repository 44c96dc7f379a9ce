/*
 * Gives scripts their view of XFA nodes through proxies that hold only a node id and look up the
 * rest in the run's host on each access. A read goes from the get trap to read_key, which
 * describes the answer in a plain record while the host is held, and then to push_out, which
 * builds the script value once the host is released. A write turns key and value into text first
 * and then hands the change to the host. List access, item methods and resolvers carry their node
 * ids as bound data. A node id outside the host's table reads as undefined and takes no writes.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "js/document.h"
#include "js/document/field.h"
#include "js/globals.h"
#include "js/host.h"
#include "js/xfa/globals.h"
#include "js/xfa/host.h"
#include "js/xfa/instances.h"
#include "js/xfa/model.h"
#include "js/xfa/nodes.h"
#include "js/xfa/objects.h"
#include "js/xfa/props.h"
#include "js/xfa/proxy.h"

namespace dovel_js::xfa::nodes {
namespace {

constexpr proxy::Traps kNodeTraps{"dovel.xfa.node", node_get, node_set, node_has};
// The slots are name, get, set and has, as in kNodeTraps. node_has stands in the set slot because
// it only pushes true, so a write to a sink is accepted and dropped.
constexpr proxy::Traps kSinkTraps{"dovel.xfa.sink", sink_get, node_has, nullptr};

// read_key tries these names last, after children and properties, so a child called "model" is
// still found. With no such child the read gives a sink, and a chain like F.layout.x.value ends in
// "" instead of failing on undefined.
constexpr std::string_view kSinkNames[] = {
    "h",        "w",        "x",        "y",         "minH",      "maxH",        "minW",
    "maxW",     "model",    "event",    "layout",    "locale",    "colSpan",     "relevant",
    "dataNode", "editValue", "traversal", "oneOfChild", "defaultValue", "selectedIndex"};

// These read as a function that does nothing. They are matched before children, so a child called
// "clone" is reached through a SOM expression, not as a plain member.
constexpr std::string_view kNoops[] = {"clone",         "loadXML",        "saveXML",       "setElement",  "setAttribute",
                                       "execEvent",     "execInitialize", "execCalculate", "execValidate"};

// The item methods of choice list fields, by magic number, with the
// arguments each needs.
enum ListOp : int { kAddItem, kClearItems, kSetItems, kBoundItem, kGetDisplayItem, kGetSaveItem };
// The order must match ListOp: read_key passes the index in this table as the magic number, and
// list_method switches on it. The second value is the least number of arguments.
constexpr std::pair<std::string_view, int> kListMethods[] = {{"addItem", 1},        {"clearItems", 0},
                                                             {"setItems", 1},       {"boundItem", 1},
                                                             {"getDisplayItem", 1}, {"getSaveItem", 1}};

// Indexed by the node's kind, so the order must follow the host's kind numbers. read_key answers
// "subform" for a kind of 6 or more.
constexpr std::string_view kClassNames[] = {"form", "subform", "field", "exclGroup", "draw", "area"};

template <std::size_t N>
bool one_of(const std::string_view (&list)[N], std::string_view key) {
    for (std::string_view k : list)
        if (k == key) return true;
    return false;
}

// A position or id from a number: none for NaN, infinities and negative
// numbers; truncated, and saturated at the largest 64-bit value.
bool child_first(std::string_view key) {
    // Each of these is both a shorthand over the node's properties and a possible child name. On a
    // read the child wins, and node_set drops the write while such a child exists, so both
    // directions agree on what the name means.
    return key == "mandatory" || key == "fillColor" || key == "fontColor" || key == "borderColor" ||
           key == "formatMessage" || key == "mandatoryMessage" || key == "validationMessage";
}

// What a read gives, gathered while the host is held and pushed after.
struct Out {
    enum Kind {
        Undefined,
        Null,
        String,
        Number,
        Boolean,
        Node,
        NodeList,
        Prop,
        Sink,
        Resolver,
        Method,
        ToString,
        Recalculate,
        Relayout,
        Noop,
        Manager,
        ListMethod,
    } kind = Undefined;
    // The string itself, the property path for Prop, or the name of the instances for Manager.
    std::string text;
    // The value for Number; for ListMethod, the method's index in kListMethods.
    double number = 0;
    // The node the result is bound to; for Manager, the parent that holds the instances.
    std::uint64_t node = 0;
    std::vector<std::uint64_t> ids;
    // The value for Boolean; for Resolver, whether it is resolveNodes.
    bool flag = false;
    props::Op op = props::Op::ToString;
};

Out str(std::string s) {
    Out o;
    o.kind = Out::String;
    o.text = std::move(s);
    return o;
}

Out of_kind(Out::Kind k, std::uint64_t node = 0) {
    Out o;
    o.kind = k;
    o.node = node;
    return o;
}

// The node's value as a script reads it.
Out value_of(const host::HNode& n) {
    if (n.value.empty()) return of_kind(Out::Null);
    // Being numeric is not enough to read as a number: " 42 " gives 42, while "042" yields no
    // number from read_number and stays the string "042", keeping its leading zero.
    if (n.numeric) {
        const auto r = document::field::read_number(n.value);
        if (r.number) {
            Out o = of_kind(Out::Number);
            o.number = r.n;
            return o;
        }
    }
    return str(n.value);
}

// The first match wins, so the order of the tests is the precedence: built-in names, then list
// methods on fields, "_name", "#name", children, property names and sink names. A subform with a
// child called "value" therefore reads its own value under that name; the child needs a SOM
// expression such as form1.S.value.
Out read_key(const host::XHost& h, std::uint64_t id, const std::string& key) {
    if (id >= h.nodes.size()) return {};
    const host::HNode& n = h.nodes[id];
    if (child_first(key)) {
        if (const auto c = child_named(h.nodes, id, key)) return of_kind(Out::Node, *c);
        if (key == "mandatory") return str(props::node_mandatory(h, id));
        if (const auto color = props::shorthand_color(key))
            return str(props::attr(h, id, *color, "value").value_or(std::string()));
        // Only the three message names get this far, since "mandatory" and the colours have
        // returned above. The dereference relies on message_test knowing each of them, so a name
        // added to child_first needs its own answer here.
        return str(props::node_message(h, id, *props::message_test(key)));
    }
    if (key == "name") return str(n.name);
    if (key == "value" || key == "rawValue") return value_of(n);
    if (key == "formattedValue") return str(n.formatted ? n.formatted->str() : n.value);
    if (key == "isNull") {
        Out o = of_kind(Out::Boolean);
        o.flag = n.value.empty();
        return o;
    }
    if (key == "index" || key == "instanceIndex" || key == "__xfaNode") {
        Out o = of_kind(Out::Number);
        // "__xfaNode" has to be answered here too, because node_index may be given the proxy
        // itself, as in node_to_string, and then its property read comes back through this
        // function.
        o.number = static_cast<double>(key == "__xfaNode" ? id : n.instance_index);
        return o;
    }
    if (key == "className") return str(std::string(kClassNames[n.kind < 6 ? n.kind : 1]));
    if (key == "somExpression") return str(n.som);
    if (key == "presence") return str(n.presence);
    if (key == "access") return str(n.access);
    if (key == "parent") return n.parent ? of_kind(Out::Node, *n.parent) : of_kind(Out::Null);
    if (key == "all") {
        Out o = of_kind(Out::NodeList);
        // The root has no siblings and lists itself. For a removed node the list leaves that node
        // out and can be empty.
        o.ids = n.parent ? instances(h.nodes, *n.parent, n.name) : std::vector<std::uint64_t>{id};
        return o;
    }
    if (key == "nodes") {
        Out o = of_kind(Out::NodeList);
        for (std::uint64_t c : n.children)
            if (c < h.nodes.size() && !h.nodes[c].removed) o.ids.push_back(c);
        return o;
    }
    if (key == "instanceManager") {
        if (!n.parent) return {};
        // Bound to the parent and the name, not to this node, so one manager covers all instances
        // of the name.
        Out o = of_kind(Out::Manager, *n.parent);
        o.text = n.name;
        return o;
    }
    if (key == "resolveNode" || key == "resolveNodes") {
        Out o = of_kind(Out::Resolver, id);
        o.flag = key == "resolveNodes";
        return o;
    }
    if (key == "getElement" || key == "getAttribute" || key == "isPropertySpecified") {
        Out o = of_kind(Out::Method, id);
        o.op = key == "getElement"     ? props::Op::GetElement
               : key == "getAttribute" ? props::Op::GetAttribute
                                       : props::Op::IsPropertySpecified;
        return o;
    }
    if (key == "toString" || key == "valueOf" || key == "toJSON") return of_kind(Out::ToString);
    if (key == "recalculate") return of_kind(Out::Recalculate);
    if (key == "remerge") return of_kind(Out::Relayout);
    if (one_of(kNoops, key)) return of_kind(Out::Noop);
    if (n.kind == host::kField)
        for (std::size_t i = 0; i < std::size(kListMethods); ++i)
            if (kListMethods[i].first == key) {
                Out o = of_kind(Out::ListMethod, id);
                o.number = static_cast<double>(i);
                return o;
            }
    // Answered before the child lookup, so a node never shows a length, not even through a child
    // of that name.
    if (key == "length") return {};
    if (key.starts_with('_')) {
        const std::string_view rest = std::string_view(key).substr(1);
        // form1._item manages the children called "item". Once no child of that name is left
        // unremoved, the key reads as undefined.
        if (!child_named(h.nodes, id, rest)) return {};
        Out o = of_kind(Out::Manager, id);
        o.text = rest;
        return o;
    }
    // The "#" passes over children: S['#border'] is the property even when S has a child field
    // called border. An unknown name falls through with its "#" still on, which finds a child
    // literally named "#subform".
    if (key.starts_with('#') && props::is_node_property(std::string_view(key).substr(1))) {
        Out o = of_kind(Out::Prop, id);
        o.text = props::node_prop_path(std::string_view(key).substr(1));
        return o;
    }
    if (const auto c = child_named(h.nodes, id, key)) return of_kind(Out::Node, *c);
    if (props::is_node_property(key)) {
        Out o = of_kind(Out::Prop, id);
        o.text = props::node_prop_path(key);
        return o;
    }
    if (one_of(kSinkNames, key)) return of_kind(Out::Sink);
    return {};
}

// A choice list field's item method (its node carried, the method as the
// magic number). Changes go through the host; reads see the run's changes.
duk_ret_t list_method(duk_context* ctx) {
    const int op = duk_get_current_magic(ctx);
    const auto& [name, needs] = kListMethods[op];
    dovel_js::globals::need_arguments(ctx, needs, std::string(name).c_str());
    const duk_idx_t given = duk_get_top(ctx);
    // Pushes the carried node id, which is popped again below so that stack indices 0 and 1 remain
    // the script's arguments.
    proxy::data_of(ctx);
    const std::uint64_t id = proxy::position_of(duk_to_number(ctx, -1)).value_or(0);
    duk_pop(ctx);
    auto handle = host::host_or_throw(ctx);
    const auto index_arg = [&]() -> std::optional<std::uint64_t> {
        const double n = duk_to_number(ctx, 0);
        return std::isfinite(n) ? proxy::position_of(n) : std::nullopt;
    };
    switch (op) {
        case kAddItem: {
            // Arguments become text before the write guard is taken, because the conversion can
            // run a script's own toString, which may read nodes or throw.
            const std::string shown = dovel_js::host::text(ctx, 0);
            const std::string save =
                given > 1 && !duk_is_undefined(ctx, 1) ? dovel_js::host::text(ctx, 1) : shown;
            auto h = handle.write();
            // The host takes the saved text first, the reverse of the script's order.
            // addItem("Red") saves "Red"; addItem("Red", "r") shows "Red" and saves "r".
            h->add_item(id, save, shown);
            return 0;
        }
        case kClearItems: {
            auto h = handle.write();
            h->set_items(id, {});
            return 0;
        }
        case kSetItems: {
            // A comma-separated list: each item shown and saved alike, or
            // with two to a pair, the shown text, then the saved one.
            const std::string list = dovel_js::host::text(ctx, 0);
            // Pairing happens only for exactly 2: "One,1,Two,2" then makes two items, and with any
            // other number four.
            const double pairs = given > 1 ? duk_to_number(ctx, 1) : 1;
            host::ListItems items = host::items_from_list(list, pairs == 2);
            auto h = handle.write();
            if (!h->is_choice_list(id)) {
                duk_push_false(ctx);
                return 1;
            }
            h->set_items(id, std::move(items));
            duk_push_true(ctx);
            return 1;
        }
        case kBoundItem: {
            const std::string shown = dovel_js::host::text(ctx, 0);
            std::string out;
            {
                auto h = handle.read();
                out = h->bound_item(id, shown);
            }
            duk_push_lstring(ctx, out.data(), out.size());
            return 1;
        }
        default: {
            // Shared by getDisplayItem and getSaveItem. A negative or non-finite index, or one the
            // host has no item for, gives null.
            const auto at = index_arg();
            std::optional<std::string> out;
            if (at) {
                auto h = handle.read();
                out = h->item_at(id, *at, op == kGetSaveItem);
            }
            if (out)
                duk_push_lstring(ctx, out->data(), out->size());
            else
                duk_push_null(ctx);
            return 1;
        }
    }
}

// Called with the host released, since building values runs engine code that can throw. Each kind
// must leave exactly one value on the stack, because node_get returns 1 whatever the kind.
void push_out(duk_context* ctx, const Out& o) {
    switch (o.kind) {
        case Out::Undefined: duk_push_undefined(ctx); break;
        case Out::Null: duk_push_null(ctx); break;
        case Out::String: duk_push_lstring(ctx, o.text.data(), o.text.size()); break;
        case Out::Number: duk_push_number(ctx, o.number); break;
        case Out::Boolean: duk_push_boolean(ctx, o.flag); break;
        case Out::Node: node_object(ctx, o.node); break;
        case Out::NodeList: list_object(ctx, o.ids); break;
        case Out::Prop: props::prop_object(ctx, o.node, o.text); break;
        case Out::Sink: sink(ctx); break;
        case Out::Resolver: resolver(ctx, o.node, o.flag); break;
        case Out::Method: props::node_method(ctx, o.op, o.node); break;
        case Out::ToString: proxy::push_plain(ctx, node_to_string); break;
        case Out::Recalculate: proxy::push_plain(ctx, globals::recalculate); break;
        case Out::Relayout: proxy::push_plain(ctx, globals::relayout); break;
        case Out::Noop: proxy::push_plain(ctx, document::noop); break;
        case Out::Manager: instances::manager(ctx, o.node, o.text); break;
        case Out::ListMethod: {
            duk_push_number(ctx, static_cast<double>(o.node));
            proxy::push_carrying(ctx, list_method, -1, static_cast<int>(o.number));
            // Drops the bound number from beneath the function, leaving the one value.
            duk_remove(ctx, -2);
            break;
        }
    }
}

duk_ret_t list_item(duk_context* ctx) {
    // The arguments are counted before data_of pushes the id array; otherwise item() would take
    // that array for its argument. A missing index becomes NaN and so null, and 1.9 picks entry 1.
    const double n = duk_get_top(ctx) < 1 ? std::nan("") : duk_to_number(ctx, 0);
    const auto pos = proxy::position_of(n);
    proxy::data_of(ctx);
    if (!pos || *pos >= duk_get_length(ctx, -1)) {
        duk_push_null(ctx);
        return 1;
    }
    duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(*pos));
    const auto id = proxy::position_of(duk_to_number(ctx, -1));
    node_object(ctx, id.value_or(0));
    return 1;
}

duk_ret_t resolve_native(duk_context* ctx) {
    proxy::pad(ctx, 1);
    const std::string expression = dovel_js::host::text(ctx, 0);
    const bool many = duk_get_current_magic(ctx) != 0;
    proxy::data_of(ctx);
    const auto start = proxy::position_of(duk_to_number(ctx, -1)).value_or(0);
    duk_pop(ctx);
    auto handle = host::host_or_throw(ctx);
    std::vector<std::uint64_t> found;
    std::vector<std::pair<std::uint64_t, std::string>> pairs;
    {
        auto h = handle.read();
        // Both lookups run under one guard and so see the same table. If there are property
        // matches, they alone decide the answer, with an empty path standing for a node.
        found = resolve_som(h->nodes, start, expression);
        pairs = props::resolve_into_props(*h, start, expression);
    }
    if (pairs.empty()) {
        if (many)
            list_object(ctx, found);
        else if (found.empty())
            duk_push_null(ctx);
        else
            node_object(ctx, found.front());
        return 1;
    }
    // Cut to one before the loop below, so that resolveNode creates no more than the one element
    // it returns.
    if (!many) pairs.resize(1);
    {
        // Resolving a property also makes it in the host: asking for F.border.edge[3] records the
        // path border#0/edge#3 though nothing was written. The read guard ended with its block
        // above, before this one is taken.
        auto h = handle.write();
        for (const auto& [node, path] : pairs)
            if (!path.empty()) h->instantiate(node, path);
    }
    if (many)
        props::list_object(ctx, pairs);
    else if (pairs.front().second.empty())
        node_object(ctx, pairs.front().first);
    else
        props::prop_object(ctx, pairs.front().first, pairs.front().second);
    return 1;
}

}  // namespace

void node_object(duk_context* ctx, std::uint64_t node) {
    duk_push_object(ctx);
    duk_push_number(ctx, static_cast<double>(node));
    // The traps receive this inner object as their target, so reading the id from it does not run
    // node_get again.
    proxy::fix(ctx, -2, "__xfaNode");
    proxy::wrap(ctx, kNodeTraps);
}

// Truncates, so 3.7 names node 3, while -1 or a missing property throws. The id is not checked
// against the table; callers do that while they hold the host.
std::uint64_t node_index(duk_context* ctx, duk_idx_t idx) {
    if (!duk_is_object(ctx, idx)) dovel_js::host::raise(ctx, dovel_js::host::error(kNotNode));
    duk_get_prop_string(ctx, idx, "__xfaNode");
    const auto id = proxy::position_of(duk_to_number(ctx, -1));
    duk_pop(ctx);
    if (!id) dovel_js::host::raise(ctx, dovel_js::host::error(kNotNode));
    return *id;
}

void list_object(duk_context* ctx, const std::vector<std::uint64_t>& ids) {
    duk_push_object(ctx);
    duk_push_number(ctx, static_cast<double>(ids.size()));
    duk_put_prop_string(ctx, -2, "length");
    duk_push_array(ctx);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        duk_push_number(ctx, static_cast<double>(ids[i]));
        duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i));
    }
    // The ids live in an array bound to item, not on the list, so list[0] is undefined and
    // changing length does not alter what item accepts.
    proxy::push_carrying(ctx, list_item, -1);
    duk_remove(ctx, -2);
    duk_put_prop_string(ctx, -2, "item");
}

void sink(duk_context* ctx) {
    duk_push_object(ctx);
    proxy::wrap(ctx, kSinkTraps);
}

void resolver(duk_context* ctx, std::uint64_t start, bool many) {
    duk_push_number(ctx, static_cast<double>(start));
    proxy::push_carrying(ctx, resolve_native, -1, many ? 1 : 0);
    duk_remove(ctx, -2);
}

duk_ret_t node_get(duk_context* ctx) {
    proxy::pad(ctx, 2);
    const std::uint64_t id = node_index(ctx, 0);
    if (proxy::is_symbol(ctx, 1)) return 0;
    const std::string key = dovel_js::host::text(ctx, 1);
    auto handle = host::host_or_throw(ctx);
    Out out;
    {
        auto h = handle.read();
        out = read_key(*h, id, key);
    }
    push_out(ctx, out);
    return 1;
}

// Answers true even when nothing was stored, because a false answer from a set trap is a TypeError
// in strict code. Unknown names and refused values are therefore dropped silently.
duk_ret_t node_set(duk_context* ctx) {
    proxy::pad(ctx, 3);
    const std::uint64_t id = node_index(ctx, 0);
    if (proxy::is_symbol(ctx, 1)) {
        duk_push_true(ctx);
        return 1;
    }
    const std::string key = dovel_js::host::text(ctx, 1);
    std::string text = dovel_js::host::text(ctx, 2);
    auto handle = host::host_or_throw(ctx);
    {
        auto h = handle.write();
        if (id < h->nodes.size()) {
            const std::string som = h->nodes[id].som;
            if (key == "rawValue" || key == "value" || key == "formattedValue") {
                h->set_value(id, std::move(text));
            } else if (key == "presence") {
                // Compared exactly, here and for access: "readonly" is refused where "readOnly" is
                // taken, and the old state stays.
                if (text == "visible" || text == "invisible" || text == "hidden" || text == "inactive")
                    h->set_state(id, model::SetPresence{som, text});
            } else if (key == "access") {
                if (text == "open" || text == "readOnly" || text == "protected" || text == "nonInteractive")
                    h->set_state(id, model::SetAccess{som, text});
            } else if (key == "mandatory" || props::message_test(key)) {
                if (!child_named(h->nodes, id, key)) h->set_validation(id, key, model::clip(std::move(text)));
            } else if (props::shorthand_color(key)) {
                if (!child_named(h->nodes, id, key)) h->set_color(id, key, model::clip(std::move(text)));
            }
        }
    }
    duk_push_true(ctx);
    return 1;
}

duk_ret_t node_has(duk_context* ctx) {
    duk_push_true(ctx);
    return 1;
}

// Serves toString, valueOf and toJSON alike, so a numeric field gives its raw text, " 42 " and not
// 42, in JSON and when joined to a string.
duk_ret_t node_to_string(duk_context* ctx) {
    duk_push_this(ctx);
    const std::uint64_t id = node_index(ctx, -1);
    auto handle = host::host_or_throw(ctx);
    std::string text;
    {
        auto h = handle.read();
        if (id < h->nodes.size()) text = h->nodes[id].value;
    }
    duk_push_lstring(ctx, text.data(), text.size());
    return 1;
}

duk_ret_t sink_get(duk_context* ctx) {
    proxy::pad(ctx, 2);
    if (proxy::is_symbol(ctx, 1)) return 0;
    const std::string key = dovel_js::host::text(ctx, 1);
    if (key == "toString" || key == "valueOf" || key == "value")
        duk_push_string(ctx, "");
    else
        sink(ctx);
    return 1;
}

}  // namespace dovel_js::xfa::nodes
