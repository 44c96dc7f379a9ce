// Calls: user functions, methods of the scripting objects, the built-in
// library's entry and the argument readers.
#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "js/formcalc/interp.h"
#include "js/xfa/nodes.h"

namespace dovel_js::formcalc {

using value::List;
using value::Val;
namespace nodes = xfa::nodes;
namespace model = xfa::model;

namespace {

// A message-box code: a whole number from 0 to 3, else 0.
std::uint8_t box_code(double x) {
    if (!(x >= 0 && x <= 3) || x != std::trunc(x)) return 0;
    return static_cast<std::uint8_t>(x);
}

}  // namespace

Res<Val> Interp::arg(const std::vector<ast::Expr>& args, std::size_t pos) {
    if (pos >= args.size()) return Val();
    auto v = eval(args[pos]);
    if (!v) return v;
    if (auto c = charge(cost(*v)); !c) return std::unexpected(c.error());
    return deref(std::move(*v));
}

Res<double> Interp::arg_num(const std::vector<ast::Expr>& args, std::size_t pos) {
    auto v = arg(args, pos);
    if (!v) return std::unexpected(v.error());
    return to_num(*v);
}

Res<std::string> Interp::arg_str(const std::vector<ast::Expr>& args, std::size_t pos) {
    auto v = arg(args, pos);
    if (!v) return std::unexpected(v.error());
    if (auto* t = std::get_if<std::string>(&v->v)) return std::move(*t);
    return to_str(*v);
}

Res<List> Interp::arg_values_keeping(std::span<const ast::Expr> args, bool keep) {
    List out;
    for (const ast::Expr& e : args) {
        auto v = eval(e);
        if (!v) return std::unexpected(v.error());
        Val x = std::move(*v);
        if (!keep) {
            if (auto c = charge(cost(x)); !c) return std::unexpected(c.error());
            x = deref(std::move(x));
        }
        if (x.is_null()) {
        } else if (auto* l = x.list()) {
            if (out.empty()) {
                out = std::move(*l);
                std::erase_if(out, [](const Val& el) { return el.is_null(); });
            } else {
                out.reserve(out.size() + l->size());
                for (Val& el : *l)
                    if (!el.is_null()) out.push_back(std::move(el));
            }
        } else {
            out.push_back(std::move(x));
        }
        if (out.size() > value::kMaxList) return std::unexpected(std::string("a list is too long"));
    }
    return out;
}

Res<Val> Interp::call(const ast::Expr& callee, const std::vector<ast::Expr>& args) {
    if (const auto* id = std::get_if<ast::Ident>(&callee.v)) {
        if (!funcs.empty()) {
            const auto f = funcs.find(value::ascii_lower(id->name));
            if (f != funcs.end()) return call_user(f->second, args);
        }
        auto r = builtin_inner(id->name, args);
        if (!r) return r;
        if (const auto* t = r->text()) {
            if (t->size() > value::kMaxText) return std::unexpected(std::string("a string is too long"));
            if (auto c = charge(t->size() / 256); !c) return std::unexpected(c.error());
        }
        return r;
    }
    if (const auto* m = std::get_if<ast::Member>(&callee.v)) {
        auto o = eval(*m->object);
        if (!o) return o;
        return method(std::move(*o), m->name, args);
    }
    return std::unexpected(std::string("not a function"));
}

Res<Val> Interp::call_user(const std::shared_ptr<Func>& fn, const std::vector<ast::Expr>& args) {
    const std::shared_ptr<Func> f = fn;
    List values;
    for (std::size_t i = 0; i < args.size(); ++i) {
        auto v = arg(args, i);
        if (!v) return v;
        values.push_back(std::move(*v));
    }
    if (scopes.size() > max_depth) return std::unexpected(std::string("functions are nested too deeply"));
    std::map<std::string, Val> scope;
    for (std::size_t i = 0; i < f->params.size(); ++i)
        scope[f->params[i]] = i < values.size() ? std::move(values[i]) : Val();
    scopes.push_back(std::move(scope));
    auto r = block(f->body);
    scopes.pop_back();
    if (!r) return std::unexpected(r.error());
    switch (r->first.kind) {
        case Flow::Return:
            return std::move(r->first.ret);
        case Flow::Exit:
            exited = true;
            return std::move(r->second);
        default:
            return std::move(r->second);
    }
}

Res<std::string> Interp::focus_target(const std::vector<ast::Expr>& args) {
    if (args.empty()) return std::string();
    auto v = eval(args[0]);
    if (!v) return std::unexpected(v.error());
    const auto found = nodes_of(*v);
    if (!found.empty()) return usable(found[0]) ? host.nodes[found[0]].som.str() : std::string();
    std::string text = to_str(*v);
    const auto r = nodes::resolve_som(host.nodes, host.current, text);
    if (!r.empty() && usable(r[0])) return host.nodes[r[0]].som;
    return text;
}

Res<Val> Interp::list_method(std::uint64_t node, const std::string& m, const std::vector<ast::Expr>& args) {
    if (m == "additem") {
        auto shown = arg_str(args, 0);
        if (!shown) return std::unexpected(shown.error());
        std::string save = *shown;
        if (args.size() > 1) {
            auto s = arg_str(args, 1);
            if (!s) return std::unexpected(s.error());
            save = std::move(*s);
        }
        host.add_item(node, std::move(save), std::move(*shown));
    } else if (m == "clearitems") {
        host.set_items(node, {});
    } else if (m == "setitems") {
        auto list = arg_str(args, 0);
        if (!list) return std::unexpected(list.error());
        double pairs = 1;
        if (args.size() > 1) {
            auto n = arg_num(args, 1);
            if (!n) return std::unexpected(n.error());
            pairs = *n;
        }
        if (!host.is_choice_list(node)) return Val(0.0);
        host.set_items(node, dovel_js::xfa::host::items_from_list(*list, pairs == 2));
        return Val(1.0);
    } else if (m == "bounditem") {
        auto shown = arg_str(args, 0);
        if (!shown) return std::unexpected(shown.error());
        return Val(host.bound_item(node, *shown));
    } else if (m == "getdisplayitem" || m == "getsaveitem") {
        auto n = arg_num(args, 0);
        if (!n) return std::unexpected(n.error());
        if (!std::isfinite(*n) || *n < 0 || *n >= 18446744073709551615.0) return Val();
        auto text = host.item_at(node, static_cast<std::uint64_t>(std::trunc(*n)), m == "getsaveitem");
        return text ? Val(std::move(*text)) : Val();
    }
    return Val();
}

Res<Val> Interp::method(Val receiver, const std::string& name, const std::vector<ast::Expr>& args) {
    const std::string m = value::ascii_lower(name);
    if (receiver.is_null()) return std::unexpected(fmt::format("no object to call {} on", name));
    if (receiver.num() || receiver.text())
        return std::unexpected(fmt::format("{} has no method {}", to_str(receiver), name));
    const auto* node = receiver.node();
    if (node || std::holds_alternative<value::Xfa>(receiver.v)) {
        if (m == "resolvenode" || m == "resolvenodes") {
            auto t = arg_str(args, 0);
            if (!t) return std::unexpected(t.error());
            const std::uint64_t from = node ? node->index : host.current;
            auto found = nodes::resolve_som(host.nodes, from, *t);
            if (found.size() > value::kMaxList) return std::unexpected(std::string("a list is too long"));
            return set_val(found, m == "resolvenodes");
        }
        if (m == "recalculate") host.push(model::Recalculate{});
        if (m == "remerge") host.push(model::Relayout{});
        if (node) return list_method(node->index, m, args);
        return Val();
    }
    if (std::holds_alternative<value::Host>(receiver.v)) {
        if (m == "beep") {
            host.push(model::Beep{});
        } else if (m == "print") {
            host.push(model::Print{});
        } else if (m == "gotourl") {
            auto t = arg_str(args, 0);
            if (!t) return std::unexpected(t.error());
            host.push(model::OpenUrl{std::move(*t)});
        } else if (m == "setfocus") {
            auto t = focus_target(args);
            if (!t) return std::unexpected(t.error());
            host.push(model::SetFocus{std::move(*t)});
        } else if (m == "resetdata") {
            auto t = arg_str(args, 0);
            if (!t) return std::unexpected(t.error());
            host.push(model::ResetData{model::reset_names(*t)});
        } else if (m == "messagebox") {
            auto msg = arg_str(args, 0);
            if (!msg) return std::unexpected(msg.error());
            auto title = arg_str(args, 1);
            if (!title) return std::unexpected(title.error());
            auto icon = arg_num(args, 2);
            if (!icon) return std::unexpected(icon.error());
            auto buttons = arg_num(args, 3);
            if (!buttons) return std::unexpected(buttons.error());
            model::MessageBox box{std::move(*msg), std::nullopt, box_code(*icon), box_code(*buttons)};
            if (!title->empty()) box.title = std::move(*title);
            host.push(std::move(box));
            return Val(1.0);
        }
        return Val();
    }
    if (std::holds_alternative<value::Layout>(receiver.v)) {
        for (std::size_t i = 0; i < args.size(); ++i)
            if (auto a = arg(args, i); !a) return a;
        const double page = static_cast<double>(host.settings.page);
        if (m == "page") return Val(page + 1);
        if (m == "abspage" || m == "sheet") return Val(page);
        if (m == "pagecount" || m == "abspagecount" || m == "sheetcount")
            return Val(static_cast<double>(host.settings.page_count));
        if (m == "relayout" || m == "relayoutpagearea") {
            host.push(model::Relayout{});
            return Val();
        }
        return Val(0.0);
    }
    if (const auto* im = std::get_if<value::InstanceManager>(&receiver.v)) {
        if (m == "addinstance" || m == "insertinstance") {
            const auto n = host.add_instance(im->parent, im->name);
            return n ? Val(value::Node{*n}) : Val();
        }
        if (m == "setinstances" || m == "removeinstance") {
            auto x = arg_num(args, 0);
            if (!x) return std::unexpected(x.error());
            if (!std::isfinite(*x) || *x < 0) return Val();
            const auto n = *x >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                         : static_cast<std::uint64_t>(std::trunc(*x));
            if (m == "setinstances")
                host.set_instances(im->parent, im->name, n);
            else
                host.remove_instance(im->parent, im->name, n);
        }
        return Val();
    }
    return Val();
}

}  // namespace dovel_js::formcalc
