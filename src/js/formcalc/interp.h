// The FormCalc interpreter: runs one parsed script against the script's XFA
// host. A tree walker whose every step is paid for from a work budget of
// 5,000,000 units (the clock read once per 256 units against the deadline),
// whose loops draw on one allowance for the whole script, and whose nesting
// of statement lists and evaluations is bounded, so a hostile script always
// ends with one of a fixed set of messages. Errors are owned texts without
// line numbers; the first one ends the script. Names resolve to variables,
// then to the special objects ($host, $event, $form, ...), then to form
// nodes; assignments to form objects and method calls go through the host,
// which records them as the script's effects.
//
// Usage by the XFA script session: parse, build one Interp per script with
// its time, loop and recursion limits, call `block` on the statements, then
// `deref`, `to_str` and (unless null) `truthy` of the last value; read
// `timed_out` afterwards (also set when the run was cancelled).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "js/formcalc/ast.h"
#include "js/formcalc/value.h"
#include "js/xfa/host.h"
#include "js/xfa/model.h"

namespace dovel_js::formcalc {

// Work units one script may spend.
inline constexpr std::uint64_t kWorkBudget = 5000000;
// The clock is read when the work count crosses a multiple of this.
inline constexpr std::uint64_t kClockEvery = 256;
// Bounds of the recursion limit a script is given.
inline constexpr std::uint64_t kMinDepth = 8, kMaxDepth = 128;
// Levels of ancestors a relative index looks through.
inline constexpr std::size_t kRelativeAncestors = 63;

// Whether a message is one of the six limit messages.
bool is_limit(std::string_view message);

// The functions of the built-in library, by family.
enum class Builtin : std::uint8_t;
// The lower-case names of the built-in library, in table order.
std::span<const std::string_view> builtin_names();
// The built-in function a called name stands for (ASCII case ignored).
std::optional<Builtin> find_builtin(std::string_view name);

// How a statement list ended.
struct Flow {
    enum Kind { Normal, Break, Continue, Return, Exit } kind = Normal;
    value::Val ret;  // the returned value of Return
};

template <class T>
using Res = std::expected<T, std::string>;

class Interp {
public:
    using Val = value::Val;

    // `time_limit` counts from now; `loop_limit` is the script's loop
    // allowance; `recursion_limit` is clamped into 8..128.
    Interp(xfa::host::XHost& host, xfa::model::XfaEvent event, std::chrono::nanoseconds time_limit,
           std::uint64_t loop_limit, std::uint64_t recursion_limit);

    // Statements, expressions, operators.
    Res<std::pair<Flow, Val>> block(const ast::Body& stmts);
    Res<Val> eval(const ast::Expr& e);
    Res<Val> binary(std::string_view op, Val left, Val right);
    Res<void> charge(std::uint64_t units);
    std::uint64_t cost(const Val& v) const;

    // Variables.
    void declare(const std::string& name, Val v);
    bool set_var(const std::string& name, Val v);
    std::optional<Val> lookup(const std::string& name) const;

    // Conversions.
    Val node_value(std::uint64_t node) const;
    Val deref(Val v) const;
    double to_num(const Val& v) const;
    std::string to_str(const Val& v) const;
    bool truthy(const Val& v) const;
    bool is_null(const Val& v) const;

    // Form references.
    Res<Val> ident(const std::string& name);
    Res<Val> member(Val object, const std::string& name);
    Res<Val> index(const ast::Expr& target, const ast::Idx& selector);
    Res<std::vector<std::uint64_t>> all_of(const ast::Expr& e);
    std::vector<std::uint64_t> nodes_of(const Val& v) const;
    std::vector<std::uint64_t> nodes_list(const Val& v) const;
    Res<void> list_push(value::List& list, std::unordered_set<std::uint64_t>& seen, Val v);
    Res<void> gather(std::vector<std::uint64_t>& set, std::unordered_set<std::uint64_t>& seen,
                     const std::vector<std::uint64_t>& candidates);
    Val set_val(const std::vector<std::uint64_t>& set, bool always_list) const;
    Res<void> assign_to(Val target, const std::string& name, Val v);

    // Calls.
    Res<Val> call(const ast::Expr& callee, const std::vector<ast::Expr>& args);
    Res<Val> method(Val receiver, const std::string& name, const std::vector<ast::Expr>& args);
    Res<Val> builtin_inner(const std::string& name, const std::vector<ast::Expr>& args);
    Res<Val> arg(const std::vector<ast::Expr>& args, std::size_t pos);
    Res<double> arg_num(const std::vector<ast::Expr>& args, std::size_t pos);
    Res<std::string> arg_str(const std::vector<ast::Expr>& args, std::size_t pos);
    // A choice list's item methods on a field node (lower-case names); null
    // for any other method.
    Res<Val> list_method(std::uint64_t node, const std::string& m, const std::vector<ast::Expr>& args);
    Res<value::List> arg_values_keeping(std::span<const ast::Expr> args, bool keep);

    std::vector<std::map<std::string, Val>> scopes;
    xfa::model::XfaEvent event;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // Set from outside to stop the run at its next deadline check, as if the
    // deadline had passed (none: never).
    std::shared_ptr<const std::atomic<bool>> cancel;
    xfa::host::XHost& host;
    std::map<std::string, std::shared_ptr<Func>> funcs;
    std::uint64_t work = 0;
    std::uint64_t loops_left = 0;
    std::uint64_t depth = 0;
    std::uint64_t max_depth = kMinDepth;
    bool exited = false;
    bool timed_out = false;

private:
    struct Done {
        Done() {}
        Done(Flow f, std::optional<Val> v) : flow(std::move(f)), value(std::move(v)) {}
        Flow flow;
        std::optional<Val> value;
    };
    Res<Done> exec(const ast::Stmt& s);
    Res<Done> loop_body(const ast::Body& body, bool& stop);
    Res<void> take_iteration();
    Res<Val> eval_inner(const ast::Expr& e);
    Res<Val> chain(const ast::Infix& top);
    Res<Val> descendants(const ast::Descendants& d);
    Res<Val> node_member(std::uint64_t node, const std::string& name);
    Res<Val> call_user(const std::shared_ptr<Func>& f, const std::vector<ast::Expr>& args);
    // The arms of the built-in library, one per family.
    using Args = std::vector<ast::Expr>;
    Res<Val> arith_builtin(Builtin f, const Args& args);
    Res<Val> finance_builtin(Builtin f, const Args& args);
    Res<Val> text_builtin(Builtin f, const Args& args);
    Res<Val> logic_builtin(Builtin f, const std::string& name, const Args& args);
    Res<Val> unit_builtin(Builtin f, const Args& args);
    Res<Val> picture_builtin(Builtin f, const Args& args);
    Res<Val> date_builtin(Builtin f, const Args& args);
    Res<Val> count_present(const Args& args);
    Res<Val> installments(Builtin f, const Args& args);
    Res<Val> eval_text(const Args& args);
    Res<std::string> focus_target(const std::vector<ast::Expr>& args);
    bool usable(std::uint64_t i) const { return host.usable(i); }
    // The node "$record" stands for: node 1 when it is usable, else the root.
    Val record() const;
    std::string display_name(std::uint64_t node) const;
};

}  // namespace dovel_js::formcalc
