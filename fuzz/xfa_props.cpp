// Property paths and values from bytes over a generated form snapshot (a
// field with a two-edge border, a ui, a value, a validation message with
// named texts; a draw; a subform laid out in rows): each operation byte picks
// a query or a write, followed by length-prefixed texts (paths, expressions,
// names, values). Resolutions stay within their result limits and give
// canonical paths; template paths are canonical; writes stay within the
// run's text, copy and attribute limits and never become effects.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"
#include "js/xfa/host.h"
#include "js/xfa/props.h"

namespace {

namespace host = dovel_js::xfa::host;
namespace props = dovel_js::xfa::props;

props::XfaProp el(std::string name, props::Attrs attrs = {}, std::vector<props::XfaProp> kids = {},
                  const char* text = nullptr) {
    props::XfaProp p{std::move(name), std::move(attrs), std::move(kids), nullptr};
    if (text) p.text = std::make_shared<const std::string>(text);
    return p;
}

std::shared_ptr<const host::XfaNode> snapshot() {
    auto field = std::make_shared<props::XfaProps>();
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
    sub->children = {el("border", {}, {el("edge"), el("edge"), el("edge")}), el("keep")};
    auto root = std::make_shared<host::XfaNode>();
    root->name = "form1";
    root->som = "form1[0]";
    root->properties = sub;
    const auto add = [&](std::string name, std::uint8_t kind, std::shared_ptr<const props::XfaProps> p) {
        host::XfaNode n;
        n.som = "form1[0]." + name + "[0]";
        n.name = std::move(name);
        n.kind = kind;
        n.properties = std::move(p);
        root->children.push_back(std::move(n));
    };
    add("F", host::kField, field);
    add("D", host::kDraw, draw);
    add("S", host::kSubform, sub);
    add("border", host::kField, field);
    return root;
}

std::string text(dovel_fuzz::Input& in) {
    std::size_t n = in.byte();
    if (n == 255) n = in.u16();
    std::string out;
    for (std::size_t i = 0; i < n && !in.rest().empty(); ++i) out += static_cast<char>(in.byte());
    return out;
}

bool canonical(std::string_view path) {
    std::string again;
    for (const auto& s : props::steps(path)) again = props::join(again, s.name, s.index);
    return again == path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto form = snapshot();
    dovel_fuzz::Input in(data, size);
    host::XHost h(form, true, "form1[0].F[0]", {});
    for (int op = 0; op < 64 && !in.rest().empty(); ++op) {
        const std::uint8_t code = in.byte();
        const std::uint64_t node = code >> 5;  // 0..7: the form's nodes and a few beyond
        const std::string a = text(in);
        switch (code % 16) {
            case 0: {
                const auto r = props::resolve(h, node, canonical(a) ? a : "", text(in));
                dovel_fuzz::check(r.size() <= props::kMaxResolved, "too many resolved paths");
                for (const auto& p : r) dovel_fuzz::check(canonical(p), "resolved path not canonical");
                break;
            }
            case 1: {
                const auto r = props::resolve_into_props(h, node, a);
                dovel_fuzz::check(r.size() <= props::kMaxResolved, "too many resolved pairs");
                for (const auto& [n, p] : r)
                    dovel_fuzz::check((n < h.nodes.size() || n == node) && canonical(p), "bad pair");
                break;
            }
            case 2:
                if (const auto rp = props::read_path(h, node, a)) dovel_fuzz::check(canonical(*rp), "bad read path");
                break;
            case 3: {
                const std::string name = text(in);
                h.write_prop(node, a, name.empty() ? std::nullopt : std::optional<std::string_view>(name), text(in));
                break;
            }
            case 4:
                h.put_prop(node, a, std::nullopt, text(in));
                break;
            case 5: {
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
            default:
                (void)props::template_attrs(h, node, a);
                (void)props::template_children(h, node, a);
                (void)props::made(h, node, a);
                break;
        }
        dovel_fuzz::check(h.text_total <= host::kMaxTextTotal, "text total past its limit");
        dovel_fuzz::check(h.copied_text <= host::kMaxCopiedText, "copied text past its limit");
        dovel_fuzz::check(h.effects.empty(), "a property write became an effect");
    }
    return 0;
}
