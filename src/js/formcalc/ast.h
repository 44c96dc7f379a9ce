// The FormCalc syntax tree. Everything is owned by its parent except the
// bodies of user functions, which the interpreter's function table shares
// once their func statement has run. Nodes keep no source positions.
// Infix chains are left-deep (a 1,000-term sum is 1,000 levels along its
// left operands), so the destructor of an expression unrolls them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace dovel_js::formcalc {

struct Func;

namespace ast {

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct Number {
    double value = 0;
};
struct Str {
    std::string text;
};
struct Null {};
struct Ident {
    std::string name;
};
struct Member {
    ExprPtr object;
    std::string name;
};
struct All {};
struct Computed {
    ExprPtr expr;
};
struct Relative {
    std::int64_t offset = 0;
};
using Idx = std::variant<All, Computed, Relative>;
struct Index {
    ExprPtr object;
    Idx selector;
};
struct Descendants {
    ExprPtr object;
    std::string name;
};
struct Call {
    ExprPtr callee;
    std::vector<Expr> args;
};
struct Neg {
    ExprPtr operand;
};
struct Not {
    ExprPtr operand;
};
struct Infix {
    std::string_view op;  // "|", "&", "==", "<>", "<", "<=", ">", ">=", "+", "-", "*", "/"
    ExprPtr left, right;
};

struct Expr {
    std::variant<Number, Str, Null, Ident, Member, Index, Descendants, Call, Neg, Not, Infix> v;

    Expr() : v(Null{}) {}
    Expr(Number x) : v(x) {}
    Expr(Str x) : v(std::move(x)) {}
    Expr(Null x) : v(x) {}
    Expr(Ident x) : v(std::move(x)) {}
    Expr(Member x) : v(std::move(x)) {}
    Expr(Index x) : v(std::move(x)) {}
    Expr(Descendants x) : v(std::move(x)) {}
    Expr(Call x) : v(std::move(x)) {}
    Expr(Neg x) : v(std::move(x)) {}
    Expr(Not x) : v(std::move(x)) {}
    Expr(Infix x) : v(std::move(x)) {}
    Expr(Expr&&) = default;
    Expr& operator=(Expr&&) = default;
    // Leaves own nothing deep, so only the other kinds look at their spine.
    ~Expr() {
        if (v.index() > 3) unroll();
    }

private:
    void unroll();
};

struct Stmt;
using Body = std::vector<Stmt>;

struct Var {
    std::string name;
    std::optional<Expr> init;
};
struct Assign {
    Expr target, value;
};
struct ExprStmt {
    Expr expr;
};
struct If {
    std::vector<std::pair<Expr, Body>> arms;
    std::optional<Body> otherwise;
};
struct While {
    Expr cond;
    Body body;
};
struct For {
    std::string name;
    Expr start, end;
    std::optional<Expr> step;
    Body body;
    bool upward = true;
};
struct Foreach {
    std::string name;
    std::vector<Expr> items;
    Body body;
};
struct FuncStmt {
    std::string name;
    std::shared_ptr<Func> func;
};
struct Return {
    std::optional<Expr> value;
};
struct Break {};
struct Continue {};
struct Exit {};
struct Throw {
    Expr value;
};

struct Stmt {
    std::variant<Var, Assign, ExprStmt, If, While, For, Foreach, FuncStmt, Return, Break, Continue, Exit, Throw> v;
};

}  // namespace ast

// A user function: parameter names as written and its body.
struct Func {
    std::vector<std::string> params;
    ast::Body body;
};

}  // namespace dovel_js::formcalc
