/*
 * Turns FormCalc source text into a syntax tree by recursive descent. `parse` has the lexer split
 * the text into tokens, then a `Parser` walks them once from front to back: blocks hold
 * statements, statements hold expressions, and expressions are built by operator level. The
 * methods share one token position and two counters, one for nesting and one for operators in the
 * current expression, which keep hostile or huge scripts from exhausting the stack. The first
 * error is passed up as a message and ends the parse. Because long operator chains still give deep
 * trees, `Expr::unroll` takes such trees apart in a loop.
 */
#include "js/formcalc/parser.h"

#include <fmt/format.h>

#include <cmath>
#include <initializer_list>
#include <limits>

namespace dovel_js::formcalc {

namespace ast {

namespace {

// The child along which trees grow deep: the left operand of an infix
// operator, the object of a postfix operator, the operand of a prefix one.
ExprPtr* spine(Expr& e) {
    // The case numbers are positions in the variant `v`, so they must follow the order in which
    // its alternatives are declared. Adding or moving an alternative means updating this switch:
    // `std::get` throws `std::bad_variant_access` if a number no longer matches its type. A new
    // node type whose child can form a long chain needs a case here too.
    switch (e.v.index()) {
        case 4: return &std::get<Member>(e.v).object;
        case 5: return &std::get<Index>(e.v).object;
        case 6: return &std::get<Descendants>(e.v).object;
        case 7: return &std::get<Call>(e.v).callee;
        case 8: return &std::get<Neg>(e.v).operand;
        case 9: return &std::get<Not>(e.v).operand;
        case 10: return &std::get<Infix>(e.v).left;
        default: return nullptr;
    }
}

}  // namespace

// Frees a long chain of nodes with a loop in place of one destructor call per level. For `a.b.c`
// the outer node gives up `a.b`; the loop then takes `a` out of `a.b`, frees `a.b`, and goes on
// with `a`, which has no spine and ends the loop.
void Expr::unroll() {
    // The spine is detached one node at a time, so each node is freed with
    // an empty spine and its own destructor does no more walking. Other
    // children hang off a spine at most as deep as the parser's nesting
    // limit allows, so ordinary recursion frees them.
    ExprPtr* next = spine(*this);
    // Leaves and nodes whose child has already been moved away stop here. This is what a node
    // freed by the loop below meets.
    if (!next || !*next) return;
    ExprPtr node = std::move(*next);
    while (node) {
        ExprPtr* below = spine(*node);
        // The rest of the chain must be taken out before `node.reset()`; otherwise the reset would
        // free the whole remainder recursively.
        ExprPtr rest = below ? std::move(*below) : nullptr;
        node.reset();
        node = std::move(rest);
    }
}

}  // namespace ast

namespace parser {

using lexer::Token;

namespace {

constexpr std::string_view kNested = "the script is nested too deeply";

using Err = std::unexpected<std::string>;
template <class T>
using R = std::expected<T, std::string>;

// Equality of operator texts, which are at most two characters long.
bool same_op(std::string_view a, std::string_view b) {
    // Both texts must be non-empty, since the first character is read without a check. The sizes
    // are compared first, so `<` does not match `<=`.
    return a.size() == b.size() && a[0] == b[0] && (a.size() == 1 || a[1] == b[1]);
}

// Compares without regard to ASCII case. Only `a` is folded, so `kw` has to be given in lower
// case: `EndIf` matches `endif`, but nothing with a capital letter in `kw` could ever match.
bool ieq(std::string_view a, std::string_view kw) {
    if (a.size() != kw.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != kw[i]) return false;
    }
    return true;
}

// The shortest decimal text that reads back to x, without exponent.
std::string plain_number(double x) {
    // NaN and the infinities have no digits to rearrange, so they are answered before the text is
    // examined.
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    std::string s = fmt::format("{}", x);
    const std::size_t e = s.find('e');
    if (e == std::string::npos) return s;
    // `std::stoi` accepts the sign that follows the `e`, so both `e+20` and `e-07` are read
    // correctly.
    const int exp = std::stoi(s.substr(e + 1));
    std::string mant = s.substr(0, e);
    std::string sign;
    if (!mant.empty() && mant.front() == '-') {
        sign = "-";
        mant.erase(0, 1);
    }
    std::string digits;
    int point = 0;  // digits before the decimal point in `mant`
    bool seen_dot = false;
    for (char c : mant) {
        if (c == '.') {
            seen_dot = true;
            continue;
        }
        digits += c;
        if (!seen_dot) ++point;
    }
    // `point` is now where the decimal point falls, counted from the start of `digits`. For
    // 1.5e-07 the digits are `15` and the point moves from 1 to -6, which gives `0.` + six zeros +
    // `15`, or 0.00000015. For 1e+20 the digits are `1` and the point is 21, so twenty zeros are
    // appended.
    point += exp;
    std::string out;
    if (point <= 0) {
        out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    }
    return sign + out;
}

std::string debug_text(std::string_view s) {
    std::string out = "\"";
    for (char32_t c : lexer::decode_utf8(s)) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0))
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                else
                    lexer::append_utf8(out, c);
        }
    }
    out += '"';
    return out;
}

// Holds the state of one parse. On success a method leaves the position just after what it has
// read; on failure the position and the out parameter may be left half-way, which is harmless
// because callers pass the error on and do not try another reading.
class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    // With no terminators, the outermost block can end only at the end of the script.
    R<ast::Body> script() { return block({}); }

private:
    // Reading past the last token yields `end_`, so callers can look at the current token, or
    // ahead with `peek`, without checking bounds.
    const Token& cur() const { return pos_ < tokens_.size() ? tokens_[pos_] : end_; }
    const Token& peek(std::size_t k) const { return pos_ + k < tokens_.size() ? tokens_[pos_ + k] : end_; }
    std::uint64_t line() const { return cur().line; }

    bool is_op(const Token& t, std::string_view op) const {
        const auto* o = std::get_if<lexer::Op>(&t.tok);
        return o && same_op(o->text, op);
    }
    bool is_kw(const Token& t, std::string_view kw) const {
        const auto* i = std::get_if<lexer::Ident>(&t.tok);
        return i && ieq(i->text, kw);
    }
    bool eat_kw(std::string_view kw) {
        if (!is_kw(cur(), kw)) return false;
        ++pos_;
        return true;
    }
    bool eat_op(std::string_view op) {
        if (!is_op(cur(), op)) return false;
        ++pos_;
        return true;
    }
    R<void> expect_kw(std::string_view kw) {
        if (eat_kw(kw)) return {};
        return Err(fmt::format("line {}: expected {}", line(), kw));
    }
    R<void> expect_op(std::string_view op) {
        if (eat_op(op)) return {};
        return Err(fmt::format("line {}: expected {}", line(), op));
    }
    void skip_newlines() {
        while (std::holds_alternative<lexer::Newline>(cur().tok)) ++pos_;
    }
    // Takes any identifier and keeps its spelling. Keywords are not refused, so in `x.step` the
    // word `step` is an ordinary member name.
    std::optional<std::string> ident_name() {
        if (pos_ >= tokens_.size()) return std::nullopt;
        auto* i = std::get_if<lexer::Ident>(&tokens_[pos_].tok);
        if (!i) return std::nullopt;
        std::string n(i->text);
        ++pos_;
        return n;
    }

    // Counts one level of recursion and refuses to go beyond `kMaxNesting`, which bounds stack use
    // here and in recursive walks over the tree. Blocks, expressions and unary operands each take
    // a level, so one pair of parentheses costs two: `(1)` passes through `expr` and `unary`
    // twice. Each successful call must be paired with `leave`.
    R<void> enter() {
        ++nesting_;
        if (nesting_ > kMaxNesting) return Err(std::string(kNested));
        return {};
    }
    void leave() {
        if (nesting_ > 0) --nesting_;
    }
    // Limits infix and postfix operators together. Chains such as `a+a+a` or `a.b.c` are read by
    // loops and do not raise the nesting count, yet each operator makes the tree one level deeper,
    // so they need a limit of their own.
    R<void> count_op(std::uint64_t at_line) {
        if (++ops_ > kMaxOps) return Err(fmt::format("line {}: an expression is too long", at_line));
        return {};
    }

    // Statements are built in their place in the body.
    template <class T>
    static R<void> put(ast::Stmt& out, T&& x) {
        out.v.emplace<std::decay_t<T>>(std::forward<T>(x));
        return {};
    }

    // Reads statements up to one of the terminators and leaves that word for the caller, which
    // needs it to tell `else` from `endif`. The end of the script also stops the loop without an
    // error; a caller that wanted a terminator reports it through `expect_kw`. No newline is
    // required between statements, so `if a then b endif` fits on one line.
    R<ast::Body> block(std::initializer_list<std::string_view> terminators) {
        if (auto e = enter(); !e) return Err(e.error());
        ast::Body out;
        for (;;) {
            skip_newlines();
            if (std::holds_alternative<lexer::End>(cur().tok)) break;
            bool stop = false;
            for (std::string_view t : terminators) stop = stop || is_kw(cur(), t);
            if (stop) break;
            // The statement is written straight into the new element. Nested blocks grow their own
            // bodies, so this reference stays valid while the statement is being read.
            if (auto s = statement(out.emplace_back()); !s) return Err(s.error());
        }
        leave();
        return out;
    }

    // Entry point for an expression that belongs directly to a statement. It restarts the operator
    // count, while parts inside an expression go through `expr` so that they count towards the
    // same total.
    R<ast::Expr> top_expr() {
        ops_ = 0;
        return expr();
    }
    R<void> top_expr(ast::Expr& out) {
        ops_ = 0;
        return expr(out);
    }

    // Chooses the kind of statement from its first word and hands anything else to
    // `simple_statement`. The two tests before the keyword comparisons are shortcuts that must
    // admit every keyword: lengths run from 2 (`if`, `do`) to 8 (`continue`), and the letters are
    // listed in the switch. A new keyword outside them would be read as a plain name.
    R<void> statement(ast::Stmt& out) {
        const std::uint64_t first = line();
        // Only a name of a keyword's length can start a keyword statement.
        const auto* word = std::get_if<lexer::Ident>(&cur().tok);
        if (!word || word->text.size() < 2 || word->text.size() > 8) return simple_statement(out);
        // Keywords start with one of these letters, in either case.
        switch (word->text[0] | 0x20) {
            case 'b': case 'c': case 'd': case 'e': case 'f': case 'i': case 'r': case 't': case 'v': case 'w': break;
            default: return simple_statement(out);
        }
        if (eat_kw("if")) return if_stmt(out);
        if (eat_kw("while")) {
            auto c = top_expr();
            if (!c) return Err(c.error());
            if (auto e = expect_kw("do"); !e) return Err(e.error());
            auto b = block({"endwhile"});
            if (!b) return Err(b.error());
            if (auto e = expect_kw("endwhile"); !e) return Err(e.error());
            return put(out, ast::While{std::move(*c), std::move(*b)});
        }
        if (eat_kw("for")) return for_stmt(first, out);
        if (eat_kw("foreach")) return foreach_stmt(first, out);
        if (eat_kw("do")) {
            auto b = block({"end"});
            if (!b) return Err(b.error());
            if (auto e = expect_kw("end"); !e) return Err(e.error());
            // A `do` block has no node type of its own. It becomes an `If` with a single arm whose
            // condition is the number 1.
            ast::If s;
            s.arms.emplace_back(ast::Expr(ast::Number{1}), std::move(*b));
            return put(out, std::move(s));
        }
        if (eat_kw("func")) return func_stmt(first, out);
        if (eat_kw("var")) {
            auto name = ident_name();
            if (!name) return Err(fmt::format("line {}: expected a name after var", first));
            auto& v = out.v.emplace<ast::Var>();
            // `init` stays empty when there is no `=`, which keeps `var x` distinct from a
            // declaration with a value.
            v.name = std::move(*name);
            if (eat_op("=")) return top_expr(v.init.emplace());
            return {};
        }
        if (eat_kw("return")) {
            // A return without a value is recognised by the line end or script end after it;
            // anything else on the line is read as the value.
            if (std::holds_alternative<lexer::Newline>(cur().tok) || std::holds_alternative<lexer::End>(cur().tok))
                return put(out, ast::Return{});
            auto v = top_expr();
            if (!v) return Err(v.error());
            return put(out, ast::Return{std::move(*v)});
        }
        if (eat_kw("break")) return put(out, ast::Break{});
        if (eat_kw("continue")) return put(out, ast::Continue{});
        if (eat_kw("exit")) return put(out, ast::Exit{});
        if (eat_kw("throw")) {
            auto v = top_expr();
            if (!v) return Err(v.error());
            return put(out, ast::Throw{std::move(*v)});
        }
        return simple_statement(out);
    }

    // An assignment or an expression.
    R<void> simple_statement(ast::Stmt& out) {
        // The kind of statement is not known until the expression has been read, so it starts as
        // an `ExprStmt`. `=` is not an infix operator here, so the expression stops in front of
        // it. Any expression is accepted as a target; its form is not checked at this point.
        auto& stmt = out.v.emplace<ast::ExprStmt>();
        if (auto r = top_expr(stmt.expr); !r) return r;
        if (eat_op("=")) {
            // The target has to be moved out first: the `emplace` on the next line destroys the
            // `ExprStmt` that `stmt` refers to.
            ast::Expr target = std::move(stmt.expr);
            auto& assign = out.v.emplace<ast::Assign>();
            assign.target = std::move(target);
            return top_expr(assign.value);
        }
        return {};
    }

    R<void> if_stmt(ast::Stmt& out) {
        ast::If s;
        // Reads a condition, `then` and a body, and adds them as one arm. It serves both the
        // opening `if` and each `elseif`, so arms stand in source order.
        auto arm = [&]() -> R<void> {
            auto c = top_expr();
            if (!c) return Err(c.error());
            if (auto e = expect_kw("then"); !e) return e;
            auto b = block({"elseif", "else", "endif"});
            if (!b) return Err(b.error());
            s.arms.emplace_back(std::move(*c), std::move(*b));
            return {};
        };
        if (auto e = arm(); !e) return Err(e.error());
        for (;;) {
            if (eat_kw("elseif")) {
                if (auto e = arm(); !e) return Err(e.error());
            } else if (eat_kw("else")) {
                auto b = block({"endif"});
                if (!b) return Err(b.error());
                s.otherwise = std::move(*b);
            } else {
                break;
            }
        }
        if (auto e = expect_kw("endif"); !e) return Err(e.error());
        return put(out, std::move(s));
    }

    // Reads the rest of a `for` loop, such as `for i = 10 downto 1 step 2 do ... endfor`. The
    // expressions need no marker to end them: `upto`, `downto`, `step` and `do` are not infix
    // words, so the operator loop stops there by itself.
    R<void> for_stmt(std::uint64_t first, ast::Stmt& out) {
        auto name = ident_name();
        if (!name) return Err(fmt::format("line {}: expected a variable after for", first));
        if (auto e = expect_op("="); !e) return Err(e.error());
        auto start = top_expr();
        if (!start) return Err(start.error());
        bool upward = true;
        if (eat_kw("upto")) {
        } else if (eat_kw("downto")) {
            upward = false;
        } else {
            return Err(fmt::format("line {}: expected upto or downto", first));
        }
        auto end = top_expr();
        if (!end) return Err(end.error());
        // Stays empty if no `step` is written, leaving the default to whoever runs the loop. The
        // direction is kept apart in `upward`, and the sign of the step is not examined.
        std::optional<ast::Expr> step;
        if (eat_kw("step")) {
            auto s = top_expr();
            if (!s) return Err(s.error());
            step = std::move(*s);
        }
        if (auto e = expect_kw("do"); !e) return Err(e.error());
        auto b = block({"endfor"});
        if (!b) return Err(b.error());
        if (auto e = expect_kw("endfor"); !e) return Err(e.error());
        return put(out, ast::For{std::move(*name), std::move(*start), std::move(*end), std::move(step), std::move(*b),
                                  upward});
    }

    R<void> foreach_stmt(std::uint64_t first, ast::Stmt& out) {
        auto name = ident_name();
        if (!name) return Err(fmt::format("line {}: expected a variable after foreach", first));
        if (auto e = expect_kw("in"); !e) return Err(e.error());
        if (auto e = expect_op("("); !e) return Err(e.error());
        std::vector<ast::Expr> items;
        skip_newlines();
        // The list may be empty, and line ends are allowed around its items. After a comma another
        // item is required, so `(a, b,)` is an error.
        if (!is_op(cur(), ")")) {
            for (;;) {
                auto it = top_expr();
                if (!it) return Err(it.error());
                items.push_back(std::move(*it));
                skip_newlines();
                if (!eat_op(",")) break;
                skip_newlines();
            }
        }
        if (auto e = expect_op(")"); !e) return Err(e.error());
        if (auto e = expect_kw("do"); !e) return Err(e.error());
        // `foreach` closes with `endfor`, the same word that closes `for`.
        auto b = block({"endfor"});
        if (!b) return Err(b.error());
        if (auto e = expect_kw("endfor"); !e) return Err(e.error());
        return put(out, ast::Foreach{std::move(*name), std::move(items), std::move(*b)});
    }

    // Reads a function's parameters and body. The parameter list follows the same rules as the
    // list in `foreach`: it may be empty, may span lines and takes no trailing comma. Repeated
    // parameter names are not checked here.
    R<void> func_stmt(std::uint64_t first, ast::Stmt& out) {
        auto name = ident_name();
        if (!name) return Err(fmt::format("line {}: expected a name after func", first));
        if (auto e = expect_op("("); !e) return Err(e.error());
        auto f = std::make_shared<Func>();
        skip_newlines();
        if (!is_op(cur(), ")")) {
            for (;;) {
                auto p = ident_name();
                if (!p) return Err(fmt::format("line {}: expected a parameter name", first));
                f->params.push_back(std::move(*p));
                skip_newlines();
                if (!eat_op(",")) break;
                skip_newlines();
            }
        }
        if (auto e = expect_op(")"); !e) return Err(e.error());
        if (auto e = expect_kw("do"); !e) return Err(e.error());
        auto b = block({"endfunc"});
        if (!b) return Err(b.error());
        if (auto e = expect_kw("endfunc"); !e) return Err(e.error());
        f->body = std::move(*b);
        return put(out, ast::FuncStmt{std::move(*name), std::move(f)});
    }

    // The infix operator at the current token and its level (0 or, 1 and,
    // 2 comparison, 3 additive, 4 multiplicative), without consuming it.
    std::optional<std::pair<std::string_view, int>> peek_infix() const {
        const Token& t = cur();
        if (const auto* o = std::get_if<lexer::Op>(&t.tok)) {
            const std::string_view x = o->text;
            const char c = x[0];
            if (x.size() == 1) {
                switch (c) {
                    case '|': return std::pair{x, 0};
                    case '&': return std::pair{x, 1};
                    case '<': case '>': return std::pair{x, 2};
                    case '+': case '-': return std::pair{x, 3};
                    case '*': case '/': return std::pair{x, 4};
                    default: return std::nullopt;
                }
            }
            if (c == '.') return std::nullopt;  // ".."
            return std::pair{x, 2};             // "==", "<>", "<=", ">="
        }
        const auto* i = std::get_if<lexer::Ident>(&t.tok);
        // The word operators have two or three letters, so other names skip the table. A longer
        // word operator would need this test widened.
        if (!i || i->text.size() < 2 || i->text.size() > 3) return std::nullopt;
        static constexpr std::pair<std::string_view, std::pair<std::string_view, int>> kWords[] = {
            {"or", {"|", 0}},  {"and", {"&", 1}}, {"eq", {"==", 2}}, {"ne", {"<>", 2}},
            {"lt", {"<", 2}},  {"le", {"<=", 2}}, {"gt", {">", 2}},  {"ge", {">=", 2}}};
        for (const auto& [w, op] : kWords)
            if (ieq(i->text, w)) return op;
        return std::nullopt;
    }

    // Operands joined by infix operators of level `min` and above; each
    // level is left-associative and built by a loop. Expressions are built
    // in place in `out`, so a node is moved only when it becomes a child.
    R<void> infix_from(int min, ast::Expr& out) {
        if (auto e = unary(out); !e) return e;
        for (;;) {
            const auto op = peek_infix();
            if (!op || op->second < min) break;
            ++pos_;
            if (auto e = count_op(line()); !e) return e;
            auto right = std::make_unique<ast::Expr>();
            // Asking for one level more than the operator's own keeps an equal operator out of the
            // right side, which makes the level left-associative. It also bounds this recursion,
            // as no operator lies above level 4.
            if (auto e = infix_from(op->second + 1, *right); !e) return e;
            // The left side must be moved to its own node before `out.v.emplace`, which destroys
            // whatever `out` still holds.
            auto left = std::make_unique<ast::Expr>(std::move(out));
            out.v.emplace<ast::Infix>(ast::Infix{op->first, std::move(left), std::move(right)});
        }
        return {};
    }

    R<void> expr(ast::Expr& out) {
        if (auto e = enter(); !e) return e;
        auto r = infix_from(0, out);
        leave();
        return r;
    }

    R<ast::Expr> expr() {
        ast::Expr e;
        if (auto r = expr(e); !r) return Err(r.error());
        return e;
    }

    // Counts a nesting level for each prefix operator, because a run such as `- - - x` recurses
    // once per sign.
    R<void> unary(ast::Expr& out) {
        if (auto e = enter(); !e) return e;
        auto r = unary_inner(out);
        leave();
        return r;
    }

    // Prefix operators bind tighter than infix ones and looser than postfix ones: `-a.b * c` is
    // `(-(a.b)) * c`, and `not a eq b` is `(not a) eq b`. A leading `+` is dropped and leaves no
    // node.
    R<void> unary_inner(ast::Expr& out) {
        bool neg = false, negate = false;
        const Token& t = cur();
        if (const auto* o = std::get_if<lexer::Op>(&t.tok)) {
            if (same_op(o->text, "+")) {
                ++pos_;
                return unary(out);
            }
            neg = negate = same_op(o->text, "-");
        } else if (const auto* i = std::get_if<lexer::Ident>(&t.tok)) {
            negate = ieq(i->text, "not") || i->text == "!";
        }
        if (negate) {
            ++pos_;
            auto o = std::make_unique<ast::Expr>();
            if (auto e = unary(*o); !e) return e;
            if (neg)
                out.v.emplace<ast::Neg>(ast::Neg{std::move(o)});
            else
                out.v.emplace<ast::Not>(ast::Not{std::move(o)});
            return {};
        }
        if (auto e = primary(out); !e) return e;
        return postfix(out);
    }

    R<void> primary(ast::Expr& out) {
        if (pos_ >= tokens_.size()) return Err(fmt::format("line {}: unexpected {}", end_.line, describe(end_)));
        Token& t = tokens_[pos_];
        if (const auto* n = std::get_if<lexer::Number>(&t.tok)) {
            ++pos_;
            out.v.emplace<ast::Number>(ast::Number{n->value});
            return {};
        }
        if (auto* s = std::get_if<lexer::Str>(&t.tok)) {
            // The text is moved out of the token, which is why a string token can be read only
            // once. That holds because the position never goes back.
            out.v.emplace<ast::Str>(ast::Str{std::move(s->text)});
            ++pos_;
            return {};
        }
        // Parentheses leave no node; they show only in the shape of the tree. Line ends are
        // skipped just inside them, not around an operator between them.
        if (is_op(t, "(")) {
            ++pos_;
            skip_newlines();
            if (auto e = expr(out); !e) return e;
            skip_newlines();
            return expect_op(")");
        }
        if (auto* i = std::get_if<lexer::Ident>(&t.tok)) {
            // The named constants match in any case and are replaced here, so `TRUE` is already
            // the number 1 in the tree. Other words keep their spelling as an `Ident`.
            const std::string_view w = i->text;
            // The named constants are words of 3, 4, 5 or 8 letters.
            if (w.size() < 3 || w.size() == 6 || w.size() == 7 || w.size() > 8)
                out.v.emplace<ast::Ident>(ast::Ident{std::string(w)});
            else if (ieq(w, "nan"))
                out.v.emplace<ast::Number>(ast::Number{std::numeric_limits<double>::quiet_NaN()});
            else if (ieq(w, "true"))
                out.v.emplace<ast::Number>(ast::Number{1});
            else if (ieq(w, "false"))
                out.v.emplace<ast::Number>(ast::Number{0});
            else if (ieq(w, "infinity"))
                out.v.emplace<ast::Number>(ast::Number{std::numeric_limits<double>::infinity()});
            else if (ieq(w, "null"))
                out.v.emplace<ast::Null>(ast::Null{});
            else
                out.v.emplace<ast::Ident>(ast::Ident{std::string(w)});
            ++pos_;
            return {};
        }
        return Err(fmt::format("line {}: unexpected {}", t.line, describe(t)));
    }

    // Applies the member, call and index operators that follow `e`.
    R<void> postfix(ast::Expr& e) {
        for (;;) {
            const Token& t = cur();
            if (is_op(t, ".") || is_op(t, "..")) {
                const bool desc = is_op(t, "..");
                if (auto x = count_op(t.line); !x) return Err(x.error());
                ++pos_;
                auto name = ident_name();
                if (!name) return Err(fmt::format("line {}: expected a name after {}", line(), desc ? ".." : "."));
                auto obj = std::make_unique<ast::Expr>(std::move(e));
                if (desc)
                    e.v.emplace<ast::Descendants>(ast::Descendants{std::move(obj), std::move(*name)});
                else
                    e.v.emplace<ast::Member>(ast::Member{std::move(obj), std::move(*name)});
            } else if (is_op(t, "(")) {
                if (auto x = count_op(t.line); !x) return Err(x.error());
                ++pos_;
                std::vector<ast::Expr> args;
                skip_newlines();
                if (!is_op(cur(), ")")) {
                    args.reserve(4);  // most calls take a few arguments: one allocation
                    for (;;) {
                        // The argument is built in its slot in `args`. Calls nested within it fill
                        // their own vectors, so the slot does not move meanwhile.
                        if (auto x = expr(args.emplace_back()); !x) return x;
                        skip_newlines();
                        if (!eat_op(",")) break;
                        skip_newlines();
                    }
                }
                skip_newlines();
                if (auto x = expect_op(")"); !x) return Err(x.error());
                auto callee = std::make_unique<ast::Expr>(std::move(e));
                e.v.emplace<ast::Call>(ast::Call{std::move(callee), std::move(args)});
            } else if (is_op(t, "[")) {
                if (auto x = count_op(t.line); !x) return Err(x.error());
                ++pos_;
                auto sel = selector();
                if (!sel) return Err(sel.error());
                if (auto x = expect_op("]"); !x) return Err(x.error());
                auto obj = std::make_unique<ast::Expr>(std::move(e));
                e.v.emplace<ast::Index>(ast::Index{std::move(obj), std::move(*sel)});
            } else {
                return {};
            }
        }
    }

    // Reads what stands between the brackets and leaves `]` to the caller. `*` selects `All`; a
    // sign, a number and `]` give an offset, so `a[-2]` is `Relative` -2; the rest is an
    // expression to compute.
    R<ast::Idx> selector() {
        if (is_op(cur(), "*")) {
            ++pos_;
            return ast::Idx(ast::All{});
        }
        if (is_op(cur(), "+") || is_op(cur(), "-")) {
            const auto* n = std::get_if<lexer::Number>(&peek(1).tok);
            // The token after the number must be `]`, otherwise the sign merely begins an
            // expression: `a[-1 + i]` is `Computed`. So is a signed number of 1000000 or more. A
            // fraction is cut towards zero, making `a[+1.7]` an offset of 1.
            if (n && std::isfinite(n->value) && n->value < 1000000 && is_op(peek(2), "]")) {
                const bool minus = is_op(cur(), "-");
                const auto k = static_cast<std::int64_t>(std::trunc(n->value));
                pos_ += 2;
                return ast::Idx(ast::Relative{minus ? -k : k});
            }
        }
        auto e = std::make_unique<ast::Expr>();
        if (auto x = expr(*e); !x) return Err(x.error());
        return ast::Idx(ast::Computed{std::move(e)});
    }

    std::vector<Token> tokens_;
    // Index of the next token to read. It only moves forward, and `tokens_` does not change in
    // size, so references to tokens stay valid after the position advances.
    std::size_t pos_ = 0;
    std::size_t nesting_ = 0;
    std::size_t ops_ = 0;
    Token end_{lexer::End{}, 0};
};

}  // namespace

// Names a token for the `unexpected ...` messages. Numbers are written without an exponent and
// strings are quoted and escaped, so a string holding a line break still gives a message on one
// line.
std::string describe(const Token& token) {
    return std::visit(
        [](const auto& t) -> std::string {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, lexer::Number>)
                return "number " + plain_number(t.value);
            else if constexpr (std::is_same_v<T, lexer::Str>)
                return "string " + debug_text(t.text);
            else if constexpr (std::is_same_v<T, lexer::Ident>)
                return std::string(t.text);
            else if constexpr (std::is_same_v<T, lexer::Op>)
                return fmt::format("\"{}\"", t.text);
            else if constexpr (std::is_same_v<T, lexer::Newline>)
                return "end of line";
            else
                return "end of script";
        },
        token.tok);
}

// Errors from the lexer are returned as they are, before any parsing starts; on success the tokens
// are moved into a parser used for this one script.
std::expected<ast::Body, std::string> parse(std::string_view source) {
    auto tokens = lexer::lex(source);
    if (!tokens) return std::unexpected(tokens.error());
    return Parser(std::move(*tokens)).script();
}

}  // namespace parser

}  // namespace dovel_js::formcalc
