// Statements, expressions, operators, the work budget and conversions.
#include "js/formcalc/interp.h"

#include <charconv>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace dovel_js::formcalc {

using value::List;
using value::Val;

namespace {

// is_limit recognises these messages by their exact text, so they serve as identifiers as well as
// wording.
constexpr std::string_view kTooLong = "the script ran too long";
constexpr std::string_view kNested = "the script is nested too deeply";
constexpr std::string_view kLooped = "the script looped too many times";

// Stops at the largest value instead of wrapping; a wrapped total would come out small and slip
// under the work budget.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Raises the nesting depth for one activation, failing past the limit.
class DepthGuard {
public:
    explicit DepthGuard(Interp& in) : in_(in) {
        ++in_.depth;
        ok_ = in_.depth <= in_.max_depth;
        // A refused activation takes its own increment back, and the destructor then leaves the
        // counter alone. With a limit of 128 the 129th level fails and depth is 128 again.
        if (!ok_) --in_.depth;
    }
    ~DepthGuard() {
        if (ok_) --in_.depth;
    }
    bool ok() const { return ok_; }

private:
    Interp& in_;
    bool ok_ = false;
};

// The whole trimmed text as a finite number.
std::optional<double> whole_finite(std::string_view s) {
    s = xfa::model::trim_space(s);
    // std::from_chars does not accept a leading plus, so it is removed here. The check for a minus
    // after it stops "+-5" from being read as -5.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '-') return std::nullopt;
    }
    if (s.empty()) return std::nullopt;
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // Trailing characters disqualify the text, so "12abc" is not a number.
    if (r.ptr != s.data() + s.size()) return std::nullopt;
    // from_chars leaves `v` unchanged when out of range, so strtod decides which side it was:
    // "1e999" becomes infinity and is refused below, while "1e-999" becomes zero or nearly so and
    // is kept.
    if (r.ec == std::errc::result_out_of_range) v = std::strtod(std::string(s).c_str(), nullptr);
    else if (r.ec != std::errc()) return std::nullopt;
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

// Unordered stands for a comparison with NaN or of null with something else; it makes <> true and
// the other comparisons false.
enum class Order { Less, Equal, Greater, Unordered };

Order num_order(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return Order::Unordered;
    return a < b ? Order::Less : a > b ? Order::Greater : Order::Equal;
}

// Texts compare by characters without regard to locale, so "10" sorts before "9" and "B" before
// "a".
Order text_order(std::string_view a, std::string_view b) {
    const int c = a.compare(b);
    return c < 0 ? Order::Less : c > 0 ? Order::Greater : Order::Equal;
}

// Expects values that went through deref, since it does not look inside a node.
bool null_like(const Val& v) { return v.is_null() || (v.list() && v.list()->empty()); }

}  // namespace

// Tells an exhausted limit from an ordinary script error by comparing the whole message. A limit
// whose wording changes has to change here as well, or it will be taken for an ordinary error.
bool is_limit(std::string_view m) {
    return m == "a list is too long" || m == "a string is too long" || m == kTooLong || m == kNested ||
           m == "functions are nested too deeply" || m == kLooped;
}

Interp::Interp(xfa::host::XHost& h, xfa::model::XfaEvent ev, std::chrono::nanoseconds time_limit,
               std::uint64_t loop_limit, std::uint64_t recursion_limit)
    : event(std::move(ev)), host(h) {
    // The outermost scope must exist before any script runs, because declare does nothing when
    // there is no scope.
    scopes.emplace_back();
    const auto now = std::chrono::steady_clock::now();
    // A negative limit, or one that would push the clock past its largest value, leaves `deadline`
    // unset, and the run is then bounded by work, loops and depth alone.
    if (time_limit.count() >= 0 && time_limit <= std::chrono::steady_clock::time_point::max() - now)
        deadline = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(time_limit);
    loops_left = loop_limit;
    max_depth = std::clamp(recursion_limit, kMinDepth, kMaxDepth);
}

// Called before or along with each piece of work. The units stay counted after a failure, so later
// charges fail too once the budget is exceeded.
Res<void> Interp::charge(std::uint64_t units) {
    const std::uint64_t old = work;
    work = sat_add(work, units);
    if (work > kWorkBudget) return std::unexpected(std::string(kTooLong));
    // The cancel flag and the clock are looked at only when the total crosses a multiple of
    // kClockEvery. If that were 1000, going from 990 to 1010 would look and going from 1010 to
    // 1020 would not. The division, unlike a remainder test, also notices a charge that jumps over
    // the multiple.
    if ((old / kClockEvery) != (work / kClockEvery) &&
        ((cancel && cancel->load(std::memory_order_relaxed)) ||
         (deadline && std::chrono::steady_clock::now() > *deadline))) {
        // Set for cancellation and deadline but not for a spent budget, although all three return
        // the same message.
        timed_out = true;
        return std::unexpected(std::string(kTooLong));
    }
    return {};
}

// Estimates what copying a value costs, in units of 256 bytes. A list of three 100-byte texts
// counts 3 * (16 + 100) = 348 bytes, which is 1 unit; anything below 256 bytes is free. The
// explicit work list keeps deeply nested lists off the call stack.
std::uint64_t Interp::cost(const Val& v) const {
    std::uint64_t total = 0;
    std::vector<const Val*> work_list{&v};
    while (!work_list.empty()) {
        const Val* x = work_list.back();
        work_list.pop_back();
        if (const auto* t = x->text()) {
            total = sat_add(total, t->size());
        } else if (const auto* n = x->node()) {
            // A node counts with the length of its stored value, because deref will copy that
            // text.
            if (usable(n->index)) total = sat_add(total, host.nodes[n->index].value.size());
        } else if (const auto* l = x->list()) {
            // Texts and nodes of a list are counted in place; only lists
            // inside it wait their turn.
            for (const Val& e : *l) {
                total = sat_add(total, 16);
                if (const auto* t = e.text())
                    total = sat_add(total, t->size());
                else if (const auto* n = e.node())
                    total = usable(n->index) ? sat_add(total, host.nodes[n->index].value.size()) : total;
                else if (e.list())
                    work_list.push_back(&e);
            }
        }
    }
    return total / 256;
}

// Writes to the innermost scope and replaces a variable of the same name there. block() opens no
// scope of its own, so a variable declared in an if or loop body outlives that body.
void Interp::declare(const std::string& name, Val v) {
    if (scopes.empty()) return;
    scopes.back()[name] = std::move(v);
}

// Searches from the innermost scope outward and changes the first match. It creates nothing: false
// tells the assignment to look for a form node of that name.
bool Interp::set_var(const std::string& name, Val v) {
    for (auto it = scopes.rbegin(); it != scopes.rend(); ++it) {
        const auto f = it->find(name);
        if (f != it->end()) {
            f->second = std::move(v);
            return true;
        }
    }
    return false;
}

std::optional<Val> Interp::lookup(const std::string& name) const {
    for (auto it = scopes.rbegin(); it != scopes.rend(); ++it) {
        const auto f = it->find(name);
        if (f != it->end()) return f->second;
    }
    return std::nullopt;
}

// ---- conversions ----

Val Interp::node_value(std::uint64_t node) const {
    if (!usable(node)) return Val();
    const auto& n = host.nodes[node];
    if (n.value.empty()) return Val();
    // A numeric field whose text does not parse falls through and keeps its text. In a numeric
    // field "10" becomes the number 10; in a text field it stays the string "10".
    if (n.numeric)
        if (const auto x = value::parse_num(n.value)) return Val(*x);
    return Val(n.value);
}

// Replaces nodes by their present values, in lists at any depth, so the result no longer follows
// later changes to the form.
Val Interp::deref(Val v) const {
    if (const auto* n = v.node()) return node_value(n->index);
    if (auto* l = v.list()) {
        for (Val& e : *l) e = deref(std::move(e));
    }
    return v;
}

// Never fails: text that is not a number, null and the host objects count as 0, and a list counts
// as its first item.
double Interp::to_num(const Val& v) const {
    if (const auto* x = v.num()) return *x;
    if (const auto* t = v.text()) return value::parse_num(*t).value_or(0);
    if (const auto* n = v.node()) return to_num(node_value(n->index));
    if (const auto* l = v.list()) return l->empty() ? 0 : to_num(l->front());
    return 0;
}

// A list gives the text of its first item, and null gives an empty string.
std::string Interp::to_str(const Val& v) const {
    return std::visit(
        [this](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, double>)
                return value::num_text(x);
            else if constexpr (std::is_same_v<T, std::string>)
                return x;
            else if constexpr (std::is_same_v<T, value::Node>)
                return to_str(node_value(x.index));
            else if constexpr (std::is_same_v<T, List>)
                return x.empty() ? std::string() : to_str(x.front());
            else if constexpr (std::is_same_v<T, value::Host>)
                return "host";
            else if constexpr (std::is_same_v<T, value::Layout>)
                return "layout";
            else if constexpr (std::is_same_v<T, value::Event>)
                return "event";
            else if constexpr (std::is_same_v<T, value::Xfa>)
                return "xfa";
            else if constexpr (std::is_same_v<T, value::InstanceManager>)
                return "instanceManager";
            else
                return std::string();
        },
        v.v);
}

bool Interp::truthy(const Val& v) const {
    if (v.is_null()) return false;
    if (const auto* x = v.num()) return *x != 0 && !std::isnan(*x);
    // Text is true only when it reads as a number other than zero, so "abc" and "0" are both
    // false.
    if (const auto* t = v.text()) {
        const auto n = value::parse_num(*t);
        return n && *n != 0;
    }
    if (const auto* n = v.node()) return truthy(node_value(n->index));
    // A list is judged by having items, not by what they hold: a list containing just 0 is true.
    if (const auto* l = v.list()) return !l->empty();
    return true;
}

bool Interp::is_null(const Val& v) const {
    if (v.is_null()) return true;
    if (const auto* l = v.list()) return l->empty();
    // A node with an empty value is null, whereas a plain empty string is not.
    if (const auto* n = v.node()) return !usable(n->index) || host.nodes[n->index].value.empty();
    return false;
}

// ---- statements ----

Res<std::pair<Flow, Val>> Interp::block(const ast::Body& stmts) {
    DepthGuard guard(*this);
    if (!guard.ok()) return std::unexpected(std::string(kNested));
    Val last;
    for (const ast::Stmt& s : stmts) {
        // One unit per statement makes even statements that copy nothing use up the budget and
        // reach the clock check.
        if (auto c = charge(1); !c) return std::unexpected(c.error());
        auto r = exec(s);
        if (!r) return std::unexpected(r.error());
        if (r->flow.kind == Flow::Normal) {
            // Statements without a value, such as loops and function definitions, leave the
            // previous value standing as the block's result.
            if (r->value) last = std::move(*r->value);
            // The flag covers an exit that happened while a statement ran but whose flow came back
            // as normal; without this test the block would carry on.
            if (exited) return std::pair{Flow{Flow::Exit, {}}, std::move(last)};
            continue;
        }
        return std::pair{std::move(r->flow), std::move(last)};
    }
    return std::pair{Flow{}, std::move(last)};
}

// One counter serves while, for and foreach together, nested loops included: an outer loop of 10
// around an inner loop of 10 uses 110.
Res<void> Interp::take_iteration() {
    if (loops_left == 0) return std::unexpected(std::string(kLooped));
    --loops_left;
    return {};
}

// Runs a loop body; `stop` tells the loop to end (break, return, exit),
// and a return or exit flow is handed back in the result.
Res<Interp::Done> Interp::loop_body(const ast::Body& body, bool& stop) {
    auto r = block(body);
    if (!r) return std::unexpected(r.error());
    switch (r->first.kind) {
        // Break ends here and is not passed on, so it leaves just the innermost loop.
        case Flow::Break:
            stop = true;
            return Done{};
        case Flow::Return:
        case Flow::Exit:
            stop = true;
            return Done{std::move(r->first), std::nullopt};
        // Continue lands here with the normal end: block() has already skipped the remaining
        // statements, and the loop simply goes on.
        default:
            return Done{};
    }
}

Res<Interp::Done> Interp::exec(const ast::Stmt& s) {
    using Out = Res<Done>;
    return std::visit(
        [this](const auto& x) -> Out {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, ast::Var>) {
                if (!x.init) {
                    declare(x.name, Val());
                    return Done{{}, Val()};
                }
                auto v = eval(*x.init);
                if (!v) return std::unexpected(v.error());
                // The cost is charged before deref and the copies below, so an oversized value is
                // refused before it is duplicated.
                if (auto c = charge(cost(*v)); !c) return std::unexpected(c.error());
                // The variable receives the field's present value, not the node, so later changes
                // to the field do not show through it.
                Val d = deref(std::move(*v));
                declare(x.name, d);
                return Done{{}, std::move(d)};
            } else if constexpr (std::is_same_v<T, ast::Assign>) {
                // The value is evaluated before the target, so side effects on the right happen
                // first.
                auto v = eval(x.value);
                if (!v) return std::unexpected(v.error());
                if (auto c = charge(cost(*v)); !c) return std::unexpected(c.error());
                Val d = deref(std::move(*v));
                Res<void> done;
                if (const auto* id = std::get_if<ast::Ident>(&x.target.v)) {
                    // A variable hides a form node of the same name. When no scope holds the name,
                    // it is resolved as a node and the value goes to its rawValue.
                    if (!set_var(id->name, d)) {
                        auto t = ident(id->name);
                        if (!t) return std::unexpected(t.error());
                        done = assign_to(std::move(*t), "rawValue", d);
                    }
                } else if (const auto* m = std::get_if<ast::Member>(&x.target.v)) {
                    auto t = eval(*m->object);
                    if (!t) return std::unexpected(t.error());
                    done = assign_to(std::move(*t), m->name, d);
                } else if (std::holds_alternative<ast::Index>(x.target.v) ||
                           std::holds_alternative<ast::Descendants>(x.target.v)) {
                    // An indexed or descendant target stands for nodes, not for a property, so
                    // here too the value goes to rawValue.
                    auto t = eval(x.target);
                    if (!t) return std::unexpected(t.error());
                    done = assign_to(std::move(*t), "rawValue", d);
                } else {
                    return std::unexpected(std::string("cannot assign to that"));
                }
                if (!done) return std::unexpected(done.error());
                return Done{{}, std::move(d)};
            } else if constexpr (std::is_same_v<T, ast::ExprStmt>) {
                auto v = eval(x.expr);
                if (!v) return std::unexpected(v.error());
                if (auto c = charge(cost(*v)); !c) return std::unexpected(c.error());
                return Done{{}, deref(std::move(*v))};
            } else if constexpr (std::is_same_v<T, ast::If>) {
                const ast::Body* chosen = nullptr;
                // Conditions run in order up to the first true one; those after it are not
                // evaluated and have no effects.
                for (const auto& [cond, body] : x.arms) {
                    auto c = eval(cond);
                    if (!c) return std::unexpected(c.error());
                    if (truthy(*c)) {
                        chosen = &body;
                        break;
                    }
                }
                if (!chosen && x.otherwise) chosen = &*x.otherwise;
                if (!chosen) return Done{};
                // The value of the chosen body becomes the value of the statement, so an if at the
                // end of a script can supply its result.
                auto r = block(*chosen);
                if (!r) return std::unexpected(r.error());
                return Done{std::move(r->first), std::move(r->second)};
            } else if constexpr (std::is_same_v<T, ast::While>) {
                for (;;) {
                    // The condition is tested before an iteration is taken, so a loop that needs
                    // exactly the iterations left still finishes normally.
                    auto c = eval(x.cond);
                    if (!c) return std::unexpected(c.error());
                    if (!truthy(*c)) break;
                    if (auto t = take_iteration(); !t) return std::unexpected(t.error());
                    bool stop = false;
                    auto r = loop_body(x.body, stop);
                    if (!r) return r;
                    if (stop) return Done{std::move(r->flow), std::nullopt};
                }
                return Done{};
            } else if constexpr (std::is_same_v<T, ast::For>) {
                // Start, end and step are evaluated once, in that order; changing the end inside
                // the body does not move the bound.
                auto a = eval(x.start);
                if (!a) return std::unexpected(a.error());
                const double start = to_num(*a);
                auto b = eval(x.end);
                if (!b) return std::unexpected(b.error());
                const double end = to_num(*b);
                double step = x.upward ? 1 : -1;
                if (x.step) {
                    auto s = eval(*x.step);
                    if (!s) return std::unexpected(s.error());
                    const double n = to_num(*s);
                    if (n == 0 || std::isnan(n)) return std::unexpected(std::string("bad for loop bounds"));
                    // The direction comes from the keyword and not from the sign of the step:
                    // counting down from 5 to 1 with step 1 or step -1 gives 5, 4, 3, 2, 1 either
                    // way.
                    step = x.upward ? std::fabs(n) : -std::fabs(n);
                }
                if (!std::isfinite(start) || !std::isfinite(end))
                    return std::unexpected(std::string("bad for loop bounds"));
                declare(x.name, Val(start));
                // The count is kept in `i`, so a body that assigns to the loop variable does not
                // alter the number of passes. Where adding the step no longer changes a huge `i`,
                // take_iteration is what ends the loop.
                for (double i = start; x.upward ? i <= end : i >= end; i += step) {
                    if (auto t = take_iteration(); !t) return std::unexpected(t.error());
                    set_var(x.name, Val(i));
                    bool stop = false;
                    auto r = loop_body(x.body, stop);
                    if (!r) return r;
                    if (stop) return Done{std::move(r->flow), std::nullopt};
                }
                return Done{};
            } else if constexpr (std::is_same_v<T, ast::Foreach>) {
                auto items = arg_values_keeping(x.items, true);
                if (!items) return std::unexpected(items.error());
                // Gives set_var a variable in the innermost scope to write to; without it a
                // same-named variable further out would be changed. With no items the variable
                // stays null.
                declare(x.name, Val());
                for (Val& item : *items) {
                    if (auto t = take_iteration(); !t) return std::unexpected(t.error());
                    set_var(x.name, std::move(item));
                    bool stop = false;
                    auto r = loop_body(x.body, stop);
                    if (!r) return r;
                    if (stop) return Done{std::move(r->flow), std::nullopt};
                }
                return Done{};
            } else if constexpr (std::is_same_v<T, ast::FuncStmt>) {
                // Keys are lower-cased, so names differing only in case are one function and a
                // later definition replaces the earlier.
                funcs[value::ascii_lower(x.name)] = x.func;
                return Done{};
            } else if constexpr (std::is_same_v<T, ast::Return>) {
                if (!x.value) return Done{Flow{Flow::Return, Val()}, std::nullopt};
                auto v = eval(*x.value);
                if (!v) return std::unexpected(v.error());
                if (auto c = charge(cost(*v)); !c) return std::unexpected(c.error());
                // The returned value is read out of its node at once, so the caller gets the value
                // as it was at the return.
                return Done{Flow{Flow::Return, deref(std::move(*v))}, std::nullopt};
            } else if constexpr (std::is_same_v<T, ast::Break>) {
                return Done{Flow{Flow::Break, {}}, std::nullopt};
            } else if constexpr (std::is_same_v<T, ast::Continue>) {
                return Done{Flow{Flow::Continue, {}}, std::nullopt};
            } else if constexpr (std::is_same_v<T, ast::Exit>) {
                return Done{Flow{Flow::Exit, {}}, std::nullopt};
            } else {
                auto v = eval(x.value);
                if (!v) return std::unexpected(v.error());
                if (auto c = charge(cost(*v)); !c) return std::unexpected(c.error());
                // A throw travels as an ordinary error through the same path as internal failures,
                // with its text shortened by clip.
                return std::unexpected(xfa::model::clip(to_str(*v)));
            }
        },
        s.v);
}

// ---- expressions ----

Res<Val> Interp::eval(const ast::Expr& e) {
    // Each expression costs a unit before it takes a nesting level, and the guard must live until
    // eval_inner returns for depth to reflect the recursion.
    if (auto c = charge(1); !c) return std::unexpected(c.error());
    DepthGuard guard(*this);
    if (!guard.ok()) return std::unexpected(std::string(kNested));
    return eval_inner(e);
}

Res<Val> Interp::eval_inner(const ast::Expr& e) {
    return std::visit(
        [this](const auto& x) -> Res<Val> {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, ast::Number>) {
                return Val(x.value);
            } else if constexpr (std::is_same_v<T, ast::Str>) {
                // Each evaluation of a literal copies it, so a 1000-byte string in a loop costs 3
                // extra units per pass.
                if (auto c = charge(x.text.size() / 256); !c) return std::unexpected(c.error());
                return Val(x.text);
            } else if constexpr (std::is_same_v<T, ast::Null>) {
                return Val();
            } else if constexpr (std::is_same_v<T, ast::Ident>) {
                auto v = ident(x.name);
                if (!v) return v;
                if (auto c = charge(cost(*v)); !c) return std::unexpected(c.error());
                return v;
            } else if constexpr (std::is_same_v<T, ast::Member>) {
                auto o = eval(*x.object);
                if (!o) return o;
                return member(std::move(*o), x.name);
            } else if constexpr (std::is_same_v<T, ast::Index>) {
                return index(*x.object, x.selector);
            } else if constexpr (std::is_same_v<T, ast::Descendants>) {
                return descendants(x);
            } else if constexpr (std::is_same_v<T, ast::Call>) {
                return call(*x.callee, x.args);
            } else if constexpr (std::is_same_v<T, ast::Neg>) {
                auto v = eval(*x.operand);
                if (!v) return v;
                // Negating null stays null instead of becoming zero, in line with arithmetic on
                // two nulls.
                if (is_null(*v)) return Val();
                return Val(-to_num(*v));
            } else if constexpr (std::is_same_v<T, ast::Not>) {
                auto v = eval(*x.operand);
                if (!v) return v;
                return Val(truthy(*v) ? 0.0 : 1.0);
            } else {
                return chain(x);
            }
        },
        e.v);
}

// Runs a left-nested row of operators in a loop, so a sum of a thousand terms does not use a
// thousand nesting levels. For 1 - 2 - 3 the descent collects the outer pair, then the inner one,
// and finds 1 as the first operand; going back gives -1, then -4.
Res<Val> Interp::chain(const ast::Infix& top) {
    std::vector<const ast::Infix*> pairs{&top};
    const ast::Expr* first = top.left.get();
    while (const auto* in = std::get_if<ast::Infix>(&first->v)) {
        pairs.push_back(in);
        first = in->left.get();
    }
    auto acc = eval(*first);
    if (!acc) return acc;
    Val a = std::move(*acc);
    for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
        const ast::Infix& p = **it;
        // Inner operators bypass eval, so their unit is charged here.
        if (auto c = charge(1); !c) return std::unexpected(c.error());
        if (p.op == "|" || p.op == "&") {
            const bool left = truthy(a);
            // A left side that decides the result skips the right operand altogether, including
            // its errors and side effects. The loop still goes on to the next operator.
            if (p.op == "|" && left) {
                a = Val(1.0);
                continue;
            }
            if (p.op == "&" && !left) {
                a = Val(0.0);
                continue;
            }
            auto r = eval(*p.right);
            if (!r) return r;
            // The left side did not decide, so the right one alone gives the result, reduced to 1
            // or 0.
            a = Val(truthy(*r) ? 1.0 : 0.0);
            continue;
        }
        auto r = eval(*p.right);
        if (!r) return r;
        if (auto c = charge(sat_add(cost(a), cost(*r))); !c) return std::unexpected(c.error());
        auto b = binary(p.op, std::move(a), std::move(*r));
        if (!b) return b;
        a = std::move(*b);
    }
    return a;
}

Res<Val> Interp::binary(std::string_view op, Val left, Val right) {
    left = deref(std::move(left));
    right = deref(std::move(right));
    if (op == "+" || op == "-" || op == "*" || op == "/") {
        // Null results only when both sides are null or empty lists; a single null counts as 0, so
        // null + 5 is 5.
        if (null_like(left) && null_like(right)) return Val();
        const double a = to_num(left), b = to_num(right);
        if (op == "+") return Val(a + b);
        if (op == "-") return Val(a - b);
        if (op == "*") return Val(a * b);
        // Tested after the null rule, so null / null is null while 5 / null is a division by zero.
        if (b == 0) return std::unexpected(std::string("division by zero"));
        return Val(a / b);
    }
    Order o;
    const auto* lt = left.text();
    const auto* rt = right.text();
    const auto* ln = left.num();
    const auto* rn = right.num();
    // Null equals null and is unordered against anything else, so 5 < null and 5 >= null are both
    // false and 5 <> null is true.
    if (left.is_null()) {
        o = right.is_null() ? Order::Equal : Order::Unordered;
    } else if (right.is_null()) {
        o = Order::Unordered;
    } else if (rt && ln) {
        const auto r = whole_finite(*rt);
        // A text that is wholly a number is compared as one, otherwise the number is turned into
        // text: 10 against "9" is greater, but 10 against "9a" is less, since '1' sorts before
        // '9'.
        o = r ? num_order(*ln, *r) : text_order(value::num_text(*ln), *rt);
    } else if (rt && lt) {
        const auto l = whole_finite(*lt);
        // Both texts must be numeric for a numeric comparison, so "10" is greater than "9" but
        // less than "9a".
        o = l && value::is_numeric_text(*rt) ? num_order(*l, to_num(right)) : text_order(*lt, *rt);
    } else if (rn && lt) {
        const auto l = whole_finite(*lt);
        o = l ? num_order(*l, *rn) : text_order(*lt, value::num_text(*rn));
    } else {
        // Two numbers arrive here, as do lists, which compare by their first item, and host
        // objects, which count as 0.
        o = num_order(to_num(left), to_num(right));
    }
    // An unordered result satisfies none of the tests below except <>, which asks merely for not
    // being equal.
    bool t = false;
    if (op == "<") t = o == Order::Less;
    else if (op == ">") t = o == Order::Greater;
    else if (op == "==") t = o == Order::Equal;
    else if (op == "<>") t = o != Order::Equal;
    else if (op == "<=") t = o == Order::Less || o == Order::Equal;
    else if (op == ">=") t = o == Order::Greater || o == Order::Equal;
    return Val(t ? 1.0 : 0.0);
}

}  // namespace dovel_js::formcalc
