/*
 * Presents a node's XFA properties to scripts as Duktape proxies that hold only a node number and
 * a slash-separated path, so property values are looked up in the host when a script asks for
 * them. The traps prop_get, prop_set and prop_has recover that pair with prop_ref, while methods
 * are native functions that carry the object and recover it the same way. Host data is copied out
 * under a short-lived read or write handle, and script objects are built from it once that handle
 * is gone. Lists are snapshots of node and path pairs, and a name that leads nowhere yields an
 * absent object that still answers reads and writes.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "js/document.h"
#include "js/host.h"
#include "js/xfa/host.h"
#include "js/xfa/objects.h"
#include "js/xfa/props.h"
#include "js/xfa/proxy.h"

namespace dovel_js::xfa::props {
namespace {

// Answers true although nothing is stored, because a set trap that returns false makes the
// assignment throw in strict mode code.
duk_ret_t empty_set(duk_context* ctx) {
    duk_push_true(ctx);
    return 1;
}

constexpr proxy::Traps kPropTraps{"dovel.xfa.prop", prop_get, prop_set, prop_has};
// Absent objects share prop_has with real ones, so that trap has to cope with a target that
// carries no node number.
constexpr proxy::Traps kEmptyTraps{"dovel.xfa.absent", empty_get, empty_set, prop_has};

// Names that prop_set accepts and drops, so that an assignment cannot end up as an attribute
// called, for instance, "parent" or "nodes".
constexpr std::string_view kReserved[] = {
    "then",         "nodes",        "parent",       "toJSON",        "length",        "valueOf",
    "loadXML",      "saveXML",      "toString",     "rawValue",      "className",     "oneOfChild",
    "getElement",   "resolveNode",  "getAttribute", "setAttribute",  "resolveNodes",  "__xfaPropNode",
    "__xfaPropPath", "somExpression", "isPropertySpecified"};

bool reserved(std::string_view key) {
    for (std::string_view k : kReserved)
        if (k == key) return true;
    return false;
}

// Strips one leading '#', so "#edge" and "edge" both give "edge". The result points into the
// caller's string and must not outlive it.
std::string_view bare(std::string_view key) { return key.starts_with('#') ? key.substr(1) : key; }

void push_text(duk_context* ctx, const std::string& s) { duk_push_lstring(ctx, s.data(), s.size()); }

// What a read gives, gathered while the host is held and pushed after.
struct Out {
    enum Kind { Undefined, Null, String, Prop, Absent, TypeError, General } kind = Undefined;
    // The value for String, the child's path for Prop, the message for TypeError; empty for the
    // other kinds.
    std::string text;
};

// The order of the tests is the precedence between names that clash. It takes no script context,
// so nothing here can throw into the engine while the host is held; errors are returned as kinds
// and raised by prop_get.
Out read_key(const host::XHost& h, std::uint64_t node, const std::string& path, const std::string& key) {
    const std::string_view tag = kind_of(path);
    // Named children come before the built-in words below: a child named "value" is what "value"
    // returns. A leading '#' skips this step.
    if (!key.starts_with('#') && has_named_children(h, node, path))
        if (auto c = named_child(h, node, path, key)) return {Out::Prop, std::move(*c)};
    if (tag == "message" && (key == "nullTest" || key == "scriptTest" || key == "formatTest"))
        return {Out::TypeError, fmt::format("the validation's message has no text named {}", key)};
    if (key == "value") {
        // A child element called value wins over the element's own text; index 0 is its first
        // occurrence.
        if (is_child_prop(h, node, path, "value")) return {Out::Prop, join(path, "value", 0)};
        return {Out::String, value_of(h, node, path)};
    }
    if (key == "oneOfChild") {
        const auto one = one_of_child(h, node, path);
        if (!one) return {Out::Null, {}};
        return {Out::Prop, join(path, *one, 0)};
    }
    const std::string_view b = bare(key);
    // Must come before the child tests, which could otherwise hand out an alternative that is not
    // the chosen one. Only a fill turns this into an error; other elements give null.
    if (is_other_one_of(h, node, path, b)) return {tag == "fill" ? Out::General : Out::Null, {}};
    if (key == "name") return {Out::String, attr(h, node, path, "name").value_or(std::string())};
    if (key == "rawValue") return {Out::String, raw_value(h, node, path)};
    // An attribute wins over a child element of the same name. The '#' form is tried again without
    // its prefix only after both have failed.
    if (is_attr(h, node, path, key)) return {Out::String, attr(h, node, path, key).value_or(std::string())};
    if (is_child_prop(h, node, path, key)) return {Out::Prop, join(path, key, 0)};
    if (key.starts_with('#') && is_child_prop(h, node, path, b)) return {Out::Prop, join(path, b, 0)};
    return {Out::Absent, {}};
}

// Also serves absent objects as their toString, valueOf, toJSON and getAttribute, which all need a
// function returning an empty string.
duk_ret_t save_xml(duk_context* ctx) {
    duk_push_string(ctx, "");
    return 1;
}
duk_ret_t give_null(duk_context* ctx) {
    duk_push_null(ctx);
    return 1;
}
duk_ret_t give_false(duk_context* ctx) {
    duk_push_false(ctx);
    return 1;
}

duk_ret_t get_element(duk_context* ctx, std::uint64_t node, const std::string& path) {
    const std::string name = dovel_js::host::text(ctx, 0);
    double index = 0;
    // Conversion to a number can run script code or throw, so it is done before the host is taken.
    // A missing index means the first occurrence.
    if (!duk_is_undefined(ctx, 1)) index = duk_to_number(ctx, 1);
    const auto at = proxy::position_of(index);
    // A '/' in the name would add steps to the joined path, so such a name gives null rather than
    // reaching a deeper element.
    if (!at || name.empty() || name.find_first_of("#/") != std::string::npos) {
        duk_push_null(ctx);
        return 1;
    }
    auto handle = host::host_or_throw(ctx);
    std::uint64_t count = 0;
    {
        auto h = handle.read();
        count = occurrences(*h, node, path, name);
    }
    // Positions start at zero: with two occurrences, 0 and 1 are accepted and 2 gives null.
    if (*at >= count) {
        duk_push_null(ctx);
        return 1;
    }
    const std::string child = join(path, name, *at);
    // The write handle is a temporary that ends with this statement, so it is released before
    // prop_object touches the script stack.
    handle.write()->instantiate(node, child);
    prop_object(ctx, node, child);
    return 1;
}

// One native function serves all the methods: the magic number set by method() selects the
// operation, and the carried object supplies node and path. Arguments are padded first so that
// indexes 0 and 1 exist even when the script passes fewer.
duk_ret_t bound(duk_context* ctx) {
    proxy::pad(ctx, 2);
    const auto op = static_cast<Op>(duk_get_current_magic(ctx));
    proxy::data_of(ctx);
    const auto [node, path] = prop_ref(ctx, -1);
    duk_pop(ctx);
    switch (op) {
        case Op::ToString: {
            auto handle = host::host_or_throw(ctx);
            std::string text;
            {
                auto h = handle.read();
                text = value_of(*h, node, path);
            }
            push_text(ctx, text);
            return 1;
        }
        case Op::GetElement: return get_element(ctx, node, path);
        case Op::ResolveOne:
        case Op::ResolveMany: {
            const std::string expression = dovel_js::host::text_line(ctx, 0);
            auto handle = host::host_or_throw(ctx);
            if (op == Op::ResolveOne) {
                std::optional<std::string> one;
                {
                    auto h = handle.write();
                    one = resolve_one(*h, node, path, expression);
                }
                if (one)
                    prop_object(ctx, node, *one);
                else
                    duk_push_null(ctx);
                return 1;
            }
            std::vector<std::string> found;
            {
                auto h = handle.write();
                found = resolve_many(*h, node, path, expression);
            }
            std::vector<std::pair<std::uint64_t, std::string>> entries;
            entries.reserve(found.size());
            // The resolved paths all lie under the same node, so each one is paired with it.
            for (auto& p : found) entries.emplace_back(node, std::move(p));
            list_object(ctx, entries);
            return 1;
        }
        case Op::GetAttribute: {
            const std::string name = dovel_js::host::text(ctx, 0);
            auto handle = host::host_or_throw(ctx);
            std::string text;
            {
                auto h = handle.read();
                text = get_attribute(*h, node, path, name);
            }
            push_text(ctx, text);
            return 1;
        }
        case Op::SetAttribute: {
            std::string value = dovel_js::host::text_line(ctx, 0);
            const std::string name = dovel_js::host::text(ctx, 1);
            // An empty path stands for the node itself, which has no property here to write to, so
            // the call does nothing.
            if (name.empty() || path.empty()) return 0;
            auto handle = host::host_or_throw(ctx);
            set_attribute(*handle.write(), node, path, std::move(value), name);
            return 0;
        }
        case Op::IsPropertySpecified: {
            const std::string name = dovel_js::host::text(ctx, 0);
            auto handle = host::host_or_throw(ctx);
            bool yes = false;
            {
                auto h = handle.read();
                yes = is_property_specified(*h, node, path, name);
            }
            duk_push_boolean(ctx, yes);
            return 1;
        }
    }
    return 0;
}

// Entries of a list object's store (at the top of the stack).
std::vector<std::pair<std::uint64_t, std::string>> listed(duk_context* ctx) {
    std::vector<std::pair<std::uint64_t, std::string>> out;
    // Taken as an absolute index, because the pushes below would shift a negative one.
    const duk_idx_t store = duk_get_top_index(ctx);
    duk_get_prop_string(ctx, store, "nodes");
    duk_get_prop_string(ctx, store, "paths");
    // Without both arrays the list counts as empty, so item and namedItem return null.
    if (!duk_is_object(ctx, -2) || !duk_is_object(ctx, -1)) {
        duk_pop_2(ctx);
        return out;
    }
    const duk_size_t n = duk_get_length(ctx, -2);
    for (duk_size_t i = 0; i < n; ++i) {
        duk_get_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i));
        const auto id = proxy::position_of(duk_to_number(ctx, -1));
        duk_pop(ctx);
        // An entry whose node number cannot be used is left out, and later entries move up one
        // position.
        if (!id) continue;
        duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(i));
        out.emplace_back(*id, dovel_js::host::text(ctx, -1));
        duk_pop(ctx);
    }
    duk_pop_2(ctx);
    return out;
}

// An empty path marks a whole node, anything else a property below it.
void push_entry(duk_context* ctx, const std::pair<std::uint64_t, std::string>& e) {
    if (e.second.empty())
        nodes::node_object(ctx, e.first);
    else
        prop_object(ctx, e.first, e.second);
}

duk_ret_t item(duk_context* ctx) {
    proxy::pad(ctx, 1);
    const auto at = proxy::position_of(duk_to_number(ctx, 0));
    if (!at) {
        duk_push_null(ctx);
        return 1;
    }
    proxy::data_of(ctx);
    const auto entries = listed(ctx);
    if (*at >= entries.size())
        duk_push_null(ctx);
    else
        push_entry(ctx, entries[*at]);
    return 1;
}

duk_ret_t named_item(duk_context* ctx) {
    proxy::pad(ctx, 1);
    const std::string name = dovel_js::host::text(ctx, 0);
    proxy::data_of(ctx);
    const auto entries = listed(ctx);
    auto handle = host::host_or_throw(ctx);
    std::optional<std::size_t> hit;
    {
        auto h = handle.read();
        // Names are tried over the entire list before kinds. If the first entry is an unnamed font
        // and the second is named "font", asking for "font" gives the second.
        for (std::size_t i = 0; i < entries.size() && !hit; ++i) {
            const auto& [node, path] = entries[i];
            // The bounds check is needed because the list keeps plain node numbers rather than
            // references. A property without a name attribute does not match, not even an empty
            // name.
            if (path.empty() ? node < h->nodes.size() && h->nodes[node].name == name
                             : attr(*h, node, path, "name") == name)
                hit = i;
        }
        // Whole nodes are skipped here, since kind_of works on a path and theirs is empty.
        for (std::size_t i = 0; i < entries.size() && !hit; ++i)
            if (!entries[i].second.empty() && kind_of(entries[i].second) == name) hit = i;
    }
    if (hit)
        push_entry(ctx, entries[*hit]);
    else
        duk_push_null(ctx);
    return 1;
}

}  // namespace

void prop_object(duk_context* ctx, std::uint64_t node, std::string_view path) {
    // Limits how deep a chain of property reads can go; past the limit the script gets an absent
    // object instead of an error.
    if (steps(path).size() > kMaxObjectSteps) {
        empty(ctx);
        return;
    }
    duk_push_object(ctx);
    // Script numbers are doubles, so a node number survives the round trip exactly up to 2^53.
    duk_push_number(ctx, static_cast<double>(node));
    proxy::fix(ctx, -2, "__xfaPropNode");
    duk_push_lstring(ctx, path.data(), path.size());
    proxy::fix(ctx, -2, "__xfaPropPath");
    // Both hidden fields are set before wrapping, while the object is still a plain target and no
    // trap intercepts the writes.
    proxy::wrap(ctx, kPropTraps);
}

// Reading an unknown name on this object gives another one like it, so a chain such as a.b.c does
// not fail halfway.
void empty(duk_context* ctx) {
    duk_push_object(ctx);
    proxy::wrap(ctx, kEmptyTraps);
}

// Works on a bare trap target, on the proxy itself, because prop_get answers both hidden names,
// and on the carrier made by node_method. Raises a script error when there is no usable node
// number.
std::pair<std::uint64_t, std::string> prop_ref(duk_context* ctx, duk_idx_t idx) {
    // A caller may pass -1, which would mean a different value after the first push.
    idx = duk_normalize_index(ctx, idx);
    if (!duk_is_object(ctx, idx)) dovel_js::host::raise(ctx, dovel_js::host::error(kNotProperty));
    duk_get_prop_string(ctx, idx, "__xfaPropNode");
    const auto id = proxy::position_of(duk_to_number(ctx, -1));
    duk_pop(ctx);
    if (!id) dovel_js::host::raise(ctx, dovel_js::host::error(kNotProperty));
    duk_get_prop_string(ctx, idx, "__xfaPropPath");
    std::string path = dovel_js::host::text(ctx, -1);
    duk_pop(ctx);
    return {*id, std::move(path)};
}

void method(duk_context* ctx, Op op, duk_idx_t target) { proxy::push_carrying(ctx, bound, target, static_cast<int>(op)); }

// Gives a node the same methods as a property by using a plain carrier with an empty path. Only
// the function stays on the stack; the carrier is removed from beneath it.
void node_method(duk_context* ctx, Op op, std::uint64_t node) {
    duk_push_object(ctx);
    duk_push_number(ctx, static_cast<double>(node));
    duk_put_prop_string(ctx, -2, "__xfaPropNode");
    duk_push_string(ctx, "");
    duk_put_prop_string(ctx, -2, "__xfaPropPath");
    method(ctx, op, -1);
    duk_remove(ctx, -2);
}

// Leaves one list object on the stack. The store is not a property of the list: item and namedItem
// carry it, and both read the same two parallel arrays, where position i holds the node and path
// of entry i.
void list_object(duk_context* ctx, const std::vector<std::pair<std::uint64_t, std::string>>& entries) {
    duk_push_object(ctx);  // the list
    duk_push_bare_object(ctx);  // its store
    duk_push_array(ctx);
    duk_push_array(ctx);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        duk_push_number(ctx, static_cast<double>(entries[i].first));
        // With the value on top, paths is at -2 and nodes at -3; once this call has consumed the
        // number, the text goes into paths at -2.
        duk_put_prop_index(ctx, -3, static_cast<duk_uarridx_t>(i));
        push_text(ctx, entries[i].second);
        duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i));
    }
    // Order matters, since each put removes the top value: paths goes into the store at -3, after
    // which nodes is on top and the store is at -2.
    duk_put_prop_string(ctx, -3, "paths");
    duk_put_prop_string(ctx, -2, "nodes");
    duk_push_number(ctx, static_cast<double>(entries.size()));
    proxy::fix(ctx, -3, "length");
    proxy::push_carrying(ctx, item, -1);
    duk_put_prop_string(ctx, -3, "item");
    proxy::push_carrying(ctx, named_item, -1);
    duk_put_prop_string(ctx, -3, "namedItem");
    // Drops the store and leaves the list as the result.
    duk_pop(ctx);
}

void nodes_object(duk_context* ctx, std::uint64_t node, std::string_view path) {
    auto handle = host::host_or_throw(ctx);
    std::vector<std::pair<std::uint64_t, std::string>> entries;
    {
        auto h = handle.read();
        const auto st = steps(path);
        if (st.size() == 1 && st[0].name == "items") {
            std::map<std::string, std::uint64_t, std::less<>> seen;
            // Counts each name separately, since an index in a path is per name: entries text,
            // text, integer become text 0, text 1 and integer 0.
            for (const auto& [name, text] : list_entries(*h, node, st[0].index))
                entries.emplace_back(node, join(path, name, seen[name]++));
        } else {
            for (auto& r : reachable_children(*h, node, path)) entries.emplace_back(node, std::move(r.path));
        }
    }
    list_object(ctx, entries);
}

std::string tag_of(std::string_view path) { return std::string(kind_of(path)); }

// Adds one ".name[index]" per step: "form1.f" with steps border 0 and edge 1 gives
// "form1.f.border[0].edge[1]".
std::string som_of(std::string_view node_som, std::string_view path) {
    std::string out(node_som);
    for (const auto& s : steps(path)) out += fmt::format(".{}[{}]", s.name, s.index);
    return out;
}

void general_error(duk_context* ctx) {
    duk_push_error_object(ctx, DUK_ERR_ERROR, "operation failed");
    duk_push_string(ctx, "GeneralError");
    // Scripts tell errors apart by name, so the default "Error" is replaced before throwing.
    duk_put_prop_string(ctx, -2, "name");
    duk_throw(ctx);
    __builtin_unreachable();
}

// Names answered before read_key cannot be hidden by a named child: "parent" is the parent even if
// a child is called that. Returning 0 gives the script undefined.
duk_ret_t prop_get(duk_context* ctx) {
    proxy::pad(ctx, 2);
    if (proxy::is_symbol(ctx, 1)) return 0;
    const std::string key = dovel_js::host::text(ctx, 1);
    const auto [node, path] = prop_ref(ctx, 0);
    // A callable "then" would make promises treat the object as a thenable, and a length would
    // make it look like an array, so both stay undefined.
    if (key == "then" || key == "length") return 0;
    if (key == "nodes") {
        nodes_object(ctx, node, path);
        return 1;
    }
    if (key == "parent") {
        // Cuts off the last step: "a/b" gives "a", while "a" has no slash, so its parent is the
        // node itself.
        const auto slash = path.rfind('/');
        if (slash == std::string::npos)
            nodes::node_object(ctx, node);
        else
            prop_object(ctx, node, std::string_view(path).substr(0, slash));
        return 1;
    }
    const auto bind = [&](Op op) {
        // The function carries the target at index 0, so it still works when a script stores it
        // and calls it without its object.
        method(ctx, op, 0);
        return 1;
    };
    if (key == "toString" || key == "valueOf" || key == "toJSON") return bind(Op::ToString);
    if (key == "getElement") return bind(Op::GetElement);
    if (key == "resolveNode") return bind(Op::ResolveOne);
    if (key == "resolveNodes") return bind(Op::ResolveMany);
    if (key == "getAttribute") return bind(Op::GetAttribute);
    if (key == "setAttribute") return bind(Op::SetAttribute);
    if (key == "isPropertySpecified") return bind(Op::IsPropertySpecified);
    if (key == "loadXML") {
        proxy::push_plain(ctx, document::noop);
        return 1;
    }
    if (key == "saveXML") {
        proxy::push_plain(ctx, save_xml);
        return 1;
    }
    if (key == "className") {
        push_text(ctx, tag_of(path));
        return 1;
    }
    if (key == "__xfaPropNode") {
        duk_push_number(ctx, static_cast<double>(node));
        return 1;
    }
    if (key == "__xfaPropPath") {
        push_text(ctx, path);
        return 1;
    }
    auto handle = host::host_or_throw(ctx);
    if (key == "somExpression") {
        std::string som;
        {
            auto h = handle.read();
            // The text is built while the host is held, because the node's expression is only a
            // view into host data. A node number out of range contributes an empty prefix.
            som = som_of(node < h->nodes.size() ? h->nodes[node].som.view() : std::string_view(), path);
        }
        push_text(ctx, som);
        return 1;
    }
    Out out;
    {
        auto h = handle.read();
        out = read_key(*h, node, path, key);
    }
    // Read access has ended by now, so building objects and throwing here cannot leave the host
    // held. The last two cases leave by throwing.
    switch (out.kind) {
        case Out::Undefined: return 0;
        case Out::Null: duk_push_null(ctx); break;
        case Out::String: push_text(ctx, out.text); break;
        case Out::Prop: prop_object(ctx, node, out.text); break;
        case Out::Absent: empty(ctx); break;
        case Out::TypeError: dovel_js::host::raise(ctx, dovel_js::host::error(out.text));
        case Out::General: general_error(ctx);
    }
    return 1;
}

duk_ret_t prop_set(duk_context* ctx) {
    proxy::pad(ctx, 3);
    // Pushed first so that every return below reports success; ignored assignments are silent for
    // the script.
    duk_push_true(ctx);
    if (proxy::is_symbol(ctx, 1)) return 1;
    const std::string key = dovel_js::host::text(ctx, 1);
    const auto [node, path] = prop_ref(ctx, 0);
    // The new value becomes text before the host is taken, as converting it may involve script
    // code.
    std::string text = dovel_js::host::text_line(ctx, 2);
    auto handle = host::host_or_throw(ctx);
    auto h = handle.write();
    if (path.empty()) return 1;
    if (!key.starts_with('#') && has_named_children(*h, node, path)) {
        // Follows the precedence in read_key, so that a name writes to the same child it reads
        // from. The child receives a raw value; it is not replaced.
        if (const auto c = named_child(*h, node, path, key)) {
            h->write_raw(node, *c, text);
            return 1;
        }
    }
    if (key == "rawValue") {
        h->write_raw(node, path, text);
        return 1;
    }
    if (key == "value") {
        const ElementSchema* s = schema(kind_of(path));
        // Only elements whose schema has content keep text of their own, written with no attribute
        // name. For others "value" falls through and is treated like any ordinary key.
        if (s && s->content) {
            h->write_prop(node, path, std::nullopt, text);
            return 1;
        }
    }
    // Child elements and reserved names cannot be overwritten by assignment. What remains is
    // written as an attribute-like property under its own key.
    if (is_child_prop(*h, node, path, key) || reserved(key)) return 1;
    h->write_prop(node, path, key, text);
    return 1;
}

duk_ret_t prop_has(duk_context* ctx) {
    proxy::pad(ctx, 2);
    // The "in" operator says yes by default, even for unknown names, since reading those gives an
    // absent object.
    bool answer = true;
    if (duk_is_object(ctx, 0) && !proxy::is_symbol(ctx, 1)) {
        const std::string key = dovel_js::host::text(ctx, 1);
        // The number is checked here first because prop_ref would raise an error for an absent
        // object, which has none.
        duk_get_prop_string(ctx, 0, "__xfaPropNode");
        const auto id = proxy::position_of(duk_to_number(ctx, -1));
        duk_pop(ctx);
        if (id) {
            const auto [node, path] = prop_ref(ctx, 0);
            auto handle = host::host_or_throw(ctx);
            auto h = handle.read();
            // Matches read_key, where reading such a name on a fill throws, so a script can test
            // with "in" before reading.
            if (kind_of(path) == "fill" && is_other_one_of(*h, node, path, bare(key))) answer = false;
        }
    }
    duk_push_boolean(ctx, answer);
    return 1;
}

// Answers without consulting the host. Text-like names give an empty string and method names give
// functions with neutral results, so callers need not test for absence first.
duk_ret_t empty_get(duk_context* ctx) {
    proxy::pad(ctx, 2);
    if (proxy::is_symbol(ctx, 1)) return 0;
    const std::string key = dovel_js::host::text(ctx, 1);
    if (key == "then" || key == "length") return 0;
    if (key == "name" || key == "value" || key == "className")
        duk_push_string(ctx, "");
    else if (key == "toString" || key == "valueOf" || key == "toJSON" || key == "getAttribute")
        proxy::push_plain(ctx, save_xml);
    else if (key == "getElement" || key == "setAttribute")
        proxy::push_plain(ctx, give_null);
    else if (key == "isPropertySpecified")
        proxy::push_plain(ctx, give_false);
    else
        empty(ctx);
    return 1;
}

}  // namespace dovel_js::xfa::props
