// Property paths, values, SOM expressions and the script objects from bytes
// over a generated form snapshot (a field with a two-edge border, a ui, a
// value, a validation message with named texts; a draw; a subform laid out in
// rows; repeated subforms with same-named nested ones): each operation byte
// picks a query, a write, a SOM resolution or a short script run over node
// and property objects, followed by length-prefixed texts (paths,
// expressions, names, values). Resolutions stay within their result limits
// and give canonical paths; SOM results are live nodes without repeats;
// template paths are canonical; writes stay within the run's text, copy and
// attribute limits and never become effects (scripts may record value,
// presence and access changes and requests, within the effect limit).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <unordered_set>

#include "common.h"
#include "js/engine.h"
#include "js/xfa/host.h"
#include "js/xfa/nodes.h"
#include "js/xfa/objects.h"
#include "js/xfa/props.h"

namespace {

namespace host = dovel_js::xfa::host;
namespace props = dovel_js::xfa::props;
namespace nodes = dovel_js::xfa::nodes;

// Makes one property element. A null `text` leaves the element without text, which differs from an
// empty string: that would still be allocated and set.
props::XfaProp el(std::string name, props::Attrs attrs = {}, std::vector<props::XfaProp> kids = {},
                  const char* text = nullptr) {
    props::XfaProp p{std::move(name), std::move(attrs), std::move(kids), nullptr};
    if (text) p.text = std::make_shared<const std::string>(text);
    return p;
}

// Builds the node tree once for all inputs. Property sets are shared, not copied: the root and `S`
// point to the same one, and so do `F`, `border` and the `amt` fields. An edit to one set here
// therefore changes several nodes.
std::shared_ptr<const host::XfaNode> snapshot() {
    auto field = std::make_shared<props::XfaProps>();
    // The repeated `edge` and `items`, and a named `text` beside an unnamed one, make lookups by
    // index and by name give different answers. `border` occurs both directly under the field and
    // inside `numericEdit`, so a path has to keep the two apart.
    field->children = {
        el("border", {{"presence", "visible"}},
           {el("edge", {{"thickness", "1pt"}}, {el("color", {{"value", "1,1,1"}})}), el("edge"), el("fill"),
            el("corner", {{"radius", "2pt"}})}),
        el("ui", {}, {el("numericEdit", {}, {el("border")})}),
        el("value", {}, {el("integer", {}, {}, "42")}),
        el("validate", {{"nullTest", "error"}},
           {el("message", {}, {el("text", {{"name", "scriptTest"}}, {}, "bad"), el("text", {}, {}, "plain")})}),
        el("caption", {}, {el("value", {}, {el("text", {}, {}, "Label")}), el("font", {{"typeface", "Arial"}})}),
        el("items"), el("items", {{"save", "1"}}, {el("text", {}, {}, "a")}),
        el("calculate", {}, {el("script", {}, {}, "1+1")}),
    };
    auto draw = std::make_shared<props::XfaProps>();
    draw->children = {el("value", {}, {el("text", {}, {}, "static")})};
    auto sub = std::make_shared<props::XfaProps>();
    sub->attrs = {{"layout", "row"}};
    // Three edges with no attributes can be told apart only by their index.
    sub->children = {el("border", {}, {el("edge"), el("edge"), el("edge")}), el("keep")};
    auto root = std::make_shared<host::XfaNode>();
    root->name = "form1";
    root->som = "form1[0]";
    root->properties = sub;
    const auto add = [&](std::string name, std::uint8_t kind, std::shared_ptr<const props::XfaProps> p) {
        host::XfaNode n;
        // The path must be built before the next line moves `name` away.
        n.som = "form1[0]." + name + "[0]";
        n.name = std::move(name);
        n.kind = kind;
        n.properties = std::move(p);
        root->children.push_back(std::move(n));
    };
    add("F", host::kField, field);
    add("D", host::kDraw, draw);
    add("S", host::kSubform, sub);
    // A field named like a property element, so that the name `border` can mean a child node or a
    // property.
    add("border", host::kField, field);
    for (int i = 0; i < 3; ++i) {
        host::XfaNode item;
        item.name = "item";
        item.som = "form1[0].item[" + std::to_string(i) + "]";
        item.kind = host::kSubform;
        item.repeatable = true;
        item.instance_index = i;
        host::XfaNode amt;
        amt.name = "amt";
        amt.som = item.som + ".amt[0]";
        amt.kind = host::kField;
        amt.numeric = true;
        amt.value = std::to_string(i);
        amt.properties = field;
        item.children.push_back(amt);
        // Only the middle item gets a nested item of the same name. It is copied while `item`
        // holds just its `amt`, so the nesting stops after one level. The copy keeps instance
        // index 1 and the old paths, so both paths are rewritten, to `form1[0].item[1].item[0]`
        // and the same with `.amt[0]`.
        if (i == 1) {
            host::XfaNode inner = item;
            inner.som = item.som + ".item[0]";
            inner.children[0].som = inner.som + ".amt[0]";
            item.children.push_back(inner);
        }
        root->children.push_back(std::move(item));
    }
    return root;
}

// A realm with the node and property objects reachable as node(i) and
// prop(i, path); the run's host is installed per input.
dovel_js::engine::Context& realm() {
    // Made once and kept for the whole process. `run_script` puts a host in and takes it out again
    // around each script, so the objects behind `node` and `prop` work only during a run.
    static const auto made = [] {
        auto c = dovel_js::engine::Context::make(dovel_js::engine::Hooks::NoCodeFromStrings);
        c->set_limits(20000, 64);
        (void)c->protect([&] {
            duk_context* d = c->duk();
            duk_push_global_object(d);
            duk_push_c_function(
                d,
                [](duk_context* x) -> duk_ret_t {
                    // The argument is coerced to 32 unsigned bits, so a script may name ids that
                    // do not exist: `node(-1)` asks for 4294967295. Returning 1 hands the value on
                    // top of the stack to the script.
                    dovel_js::xfa::nodes::node_object(x, static_cast<std::uint64_t>(duk_to_uint32(x, 0)));
                    return 1;
                },
                1);
            // The function is on top of the stack and the global object below it, hence -2. The
            // call pops the function, so the global object is on top again for the next one.
            duk_put_prop_string(d, -2, "node");
            duk_push_c_function(
                d,
                [](duk_context* x) -> duk_ret_t {
                    // The safe conversion gives an error's text when the value's own conversion
                    // throws, so an odd argument still yields a path. It is copied into a string
                    // of its own before the object is built.
                    const std::string path = duk_safe_to_string(x, 1);
                    dovel_js::xfa::props::prop_object(x, static_cast<std::uint64_t>(duk_to_uint32(x, 0)), path);
                    return 1;
                },
                2);
            duk_put_prop_string(d, -2, "prop");
            duk_pop(d);
        });
        return c;
    }();
    return *made;
}

// Short scripts over the objects; s1 and s2 are texts from the input, i a
// node id.
constexpr const char* kScripts[] = {
    "var r = node(i).resolveNodes(s1); for (var k = 0; k < r.length && k < 8; k++) { var o = r.item(k); "
    "String(o[s2]); o[s2] = s1; String(o.somExpression); }",
    "var o = node(i).resolveNode(s1); if (o) { String(o[s2]); o.rawValue = s2; o[s2] = s1; String(o.parent); }",
    "var o = node(i)[s1]; if (o !== null && typeof o === 'object') { String(o[s2]); o[s2] = s1; (s2 in o); "
    "var n = o.nodes; if (n) for (var k = 0; k < n.length && k < 8; k++) String(n.item(k)); }",
    "var p = prop(i, s1); String(p[s2]); p[s2] = s1; String(p.getElement(s2, i % 5)); "
    "String(p.resolveNode(s2)); var l = p.resolveNodes(s2); String(l.namedItem(s1)); "
    "p.setAttribute(s1, s2); String(p.getAttribute(s2)); String(p.isPropertySpecified(s2)); "
    "var n = p.nodes; for (var k = 0; k < n.length && k < 8; k++) String(n.item(k)[s1]);",
    "var o = node(i); o[s1] = s2; String(o[s2]); String(o.all.item(1)); String(o.getElement(s1, 0)); "
    "String(o.getAttribute(s2)); String(o.isPropertySpecified(s1)); String(o.mandatoryMessage);",
};

// Lends the host to the shared realm for one script. `h` is moved from at the start and filled
// again at the end, so nothing in between may use it, and an early return would leave the caller
// with an emptied host.
void run_script(host::XHost& h, std::uint64_t node, const std::string& s1, const std::string& s2,
                std::uint8_t which) {
    auto& c = realm();
    auto owned = std::make_shared<host::XHost>(std::move(h));
    host::install(c, owned);
    (void)c.protect([&] {
        duk_context* d = c.duk();
        duk_push_global_object(d);
        // Pushed with its length, since input texts may hold zero bytes that would end a C string
        // early. The globals `s1`, `s2` and `i` are overwritten on each run.
        duk_push_lstring(d, s1.data(), s1.size());
        duk_put_prop_string(d, -2, "s1");
        duk_push_lstring(d, s2.data(), s2.size());
        duk_put_prop_string(d, -2, "s2");
        duk_push_number(d, static_cast<double>(node));
        duk_put_prop_string(d, -2, "i");
        duk_pop(d);
    });
    // The realm outlives this run, so the loop count is restarted for each script instead of
    // carrying over from the one before.
    c.restart_loop_count();
    // The byte wraps around the five scripts, so 7 runs the one at index 2. Only a successful
    // evaluation leaves a result to pop; a script that fails is an accepted outcome.
    if (c.evaluate(kScripts[which % std::size(kScripts)])) duk_pop(c.duk());
    // Takes the host back with what the script recorded in it, so later operations of the same
    // input go on from that state.
    h = std::move(*host::take(c));
}

// One byte gives the length, and 255 means that a 16-bit length follows. The bytes 3, a, b, c give
// "abc". When the input ends early the text is cut short instead of being refused.
std::string text(dovel_fuzz::Input& in) {
    std::size_t n = in.byte();
    if (n == 255) n = in.u16();
    std::string out;
    for (std::size_t i = 0; i < n && !in.rest().empty(); ++i) out += static_cast<char>(in.byte());
    return out;
}

// A path is canonical when splitting it into steps and joining them again gives the same
// characters. The checks below use this to require one spelling for each result.
bool canonical(std::string_view path) {
    std::string again;
    for (const auto& s : props::steps(path)) again = props::join(again, s.name, s.index);
    return again == path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The snapshot is shared by all inputs as a pointer to const; changes go into the host, which
    // is made anew for each input.
    static const auto form = snapshot();
    dovel_fuzz::Input in(data, size);
    host::XHost h(form, true, "form1[0].F[0]", {});
    // The operations share one host, so a later query sees earlier writes. At most 64 run, and
    // fewer when the input ends.
    for (int op = 0; op < 64 && !in.rest().empty(); ++op) {
        // The low five bits choose the operation and the high three the node: 0xAB (171) gives
        // operation 11 on node 5.
        const std::uint8_t code = in.byte();
        // Taken before the operation, for the comparison at the end of the loop that shows whether
        // it recorded an effect.
        const std::size_t effects = h.effects.size();
        const std::uint64_t node = code >> 5;  // 0..7: the form's nodes and a few beyond
        const std::string a = text(in);
        switch (code & 31) {
            case 0: {
                // Results are built on the base path, so a base that is not canonical is replaced
                // by the empty one; otherwise the check on the results would fail because of the
                // input.
                const auto r = props::resolve(h, node, canonical(a) ? a : "", text(in));
                dovel_fuzz::check(r.size() <= props::kMaxResolved, "too many resolved paths");
                for (const auto& p : r) dovel_fuzz::check(canonical(p), "resolved path not canonical");
                break;
            }
            case 1: {
                const auto r = props::resolve_into_props(h, node, a);
                dovel_fuzz::check(r.size() <= props::kMaxResolved, "too many resolved pairs");
                // A result may name a node outside the list only if it is the very node asked
                // about, since `node` itself can be past the end.
                for (const auto& [n, p] : r)
                    dovel_fuzz::check((n < h.nodes.size() || n == node) && canonical(p), "bad pair");
                break;
            }
            case 2:
                if (const auto rp = props::read_path(h, node, a)) dovel_fuzz::check(canonical(*rp), "bad read path");
                break;
            case 3: {
                // Read in a statement of its own, so that the name comes before the value in the
                // input. An empty name is passed as no name at all, and the view given to the call
                // points into this string, which must live until it returns.
                const std::string name = text(in);
                h.write_prop(node, a, name.empty() ? std::nullopt : std::optional<std::string_view>(name), text(in));
                break;
            }
            case 4:
                h.put_prop(node, a, std::nullopt, text(in));
                break;
            case 5: {
                // The records are dropped after the call; the limits on text are checked after the
                // switch.
                std::vector<props::CopyRecord> out;
                props::copy_of_element(h, node, a, text(in), out, 0);
                break;
            }
            case 6: {
                const std::string name = text(in);
                (void)props::attr(h, node, a, name);
                (void)props::is_attr(h, node, a, name);
                (void)props::is_property_specified(h, node, a, name);
                (void)props::get_attribute(h, node, a, name);
                break;
            }
            case 7:
                (void)props::value_of(h, node, a);
                (void)props::raw_value(h, node, a);
                (void)props::content(h, node, a);
                break;
            case 8:
                h.write_raw(node, a, text(in));
                break;
            case 9:
                h.set_color(node, a, text(in));
                break;
            case 10:
                h.set_validation(node, a, text(in));
                break;
            case 11: {
                const std::string e = text(in);
                const std::string base = canonical(a) ? a : "";
                // The base itself does not count as a match, so a result equal to it is an error,
                // here and in the list form below.
                if (const auto r = props::resolve_one(h, node, base, e))
                    dovel_fuzz::check(*r != base && canonical(*r), "bad result");
                for (const auto& p : props::resolve_many(h, node, base, e))
                    dovel_fuzz::check(p != base && canonical(p), "bad results");
                break;
            }
            case 12: {
                const std::string name = text(in);
                (void)props::occurrences(h, node, a, name);
                (void)props::is_child_prop(h, node, a, name);
                (void)props::is_other_one_of(h, node, a, name);
                (void)props::one_of_child(h, node, a);
                (void)props::has_named_children(h, node, a);
                // A child's path has to be canonical only if `a` was, because `a` is passed on as
                // it came from the input.
                for (const auto& r : props::reachable_children(h, node, a))
                    dovel_fuzz::check((!canonical(a) || canonical(r.path)) && r.prop, "bad child");
                break;
            }
            case 13:
                h.instantiate(node, a);
                break;
            case 14:
                props::set_attribute(h, node, a, text(in), text(in));
                break;
            case 16:
            case 17: {
                // The two extra values reach past the end of the list: with 10 nodes the start is
                // 0 to 11, so missing start nodes are tried too.
                const std::uint64_t from = in.byte() % (h.nodes.size() + 2);
                const auto r = nodes::resolve_som(h.nodes, from, a);
                std::unordered_set<std::uint64_t> seen;
                for (std::uint64_t n : r) {
                    // `insert` reports false for an id already seen, which is how a repeated
                    // result is found.
                    dovel_fuzz::check(seen.insert(n).second, "a node twice in a SOM result");
                    // The start node may come back even if it is missing or removed; other results
                    // must exist and still be live.
                    dovel_fuzz::check(n == from || (n < h.nodes.size() && !h.nodes[n].removed),
                                      "a SOM result outside the live nodes");
                }
                for (std::uint64_t n : nodes::descendants_named(h.nodes, from, a, 0))
                    dovel_fuzz::check(n < h.nodes.size() && h.nodes[n].name == a, "bad descendant");
                break;
            }
            case 18:
            case 19: {
                // The start node is read before the second text and the script number, and this
                // order fixes what each input byte means.
                const std::uint64_t from = in.byte() % (h.nodes.size() + 2);
                const std::string b = text(in);
                run_script(h, from, a, b, in.byte());
                // Scripts may record effects, so here only the limit is checked and the comparison
                // after the switch leaves them out.
                dovel_fuzz::check(h.effects.size() <= host::kMaxEffects, "effects past their limit");
                break;
            }
            // Operation 15 and those from 20 to 31 come here.
            default:
                (void)props::template_attrs(h, node, a);
                (void)props::template_children(h, node, a);
                (void)props::made(h, node, a);
                break;
        }
        // Checked after each operation, not once at the end, so a finding points to the operation
        // that passed the limit.
        dovel_fuzz::check(h.text_total <= host::kMaxTextTotal, "text total past its limit");
        dovel_fuzz::check(h.copied_text <= host::kMaxCopiedText, "copied text past its limit");
        // All operations but the two script ones, 18 and 19, must leave the number of effects as
        // it was.
        if ((code & 31) < 18 || (code & 31) > 19) dovel_fuzz::check(h.effects.size() == effects, "a property write became an effect");
    }
    return 0;
}
