// PostScript calculator functions: the program parsed once into a tree of
// instructions and compiled once to a flat list (branches become jumps), run
// over a 64-entry operand stack within a step budget.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "lurra/interpret/function.h"

namespace lurra_interpret::function::type4 {

enum class Op : std::uint8_t {
    Number,
    Abs, Add, Atan, Ceiling, Cos, Cvi, Cvr, Div, Exp, Floor, Idiv, Ln, Log, Mod, Mul, Neg,
    Round, Sin, Sqrt, Sub, Truncate,
    And, Bitshift, Eq, False, Ge, Gt, Le, Lt, Ne, Not, Or, True, Xor,
    If, IfElse,
    Copy, Dup, Exch, Index, Pop, Roll,
};

struct PostScriptOp;
using Procedure = std::vector<PostScriptOp>;

struct PostScriptOp {
    Op op = Op::Number;
    float number = 0;  // Number: the value as pushed
    // If: first; IfElse: first (true branch) and second (false branch).
    std::shared_ptr<const Procedure> first;
    std::shared_ptr<const Procedure> second;
};

// One operand-stack value: a real or a boolean. Left unset on the stack
// until pushed, so that a run does not clear all 64 entries first.
struct Argument {
    float value;
    bool is_bool;
};

struct OperandStack {
    Argument items[TYPE4_STACK_LIMIT];
    std::size_t count = 0;
};

// The word's operator, or nothing ("if" and "ifelse" included).
std::optional<Op> op_of_word(std::string_view word);

// Parses a procedure ("{" ... "}") at the reader's position.
std::optional<Procedure> parse_procedure_inner(lurra_syntax::byte_reader::Reader& r,
                                               std::uint64_t& budget, int depth);
// Parses a whole program; bytes after the outermost "}" are ignored.
std::optional<Procedure> parse_program(lurra_syntax::byte_reader::Bytes program);

// One instruction of a compiled program. "if" and "ifelse" take their
// condition and jump to `target` when it is false; a jump (`jump` set) ends
// the true branch of an "ifelse" and costs no step, so that a compiled run
// spends the budget as the tree's would.
struct FlatOp {
    Op op = Op::Number;
    bool jump = false;
    float number = 0;
    std::uint32_t target = 0;
};
using FlatProgram = std::vector<FlatOp>;

// The procedure as one flat list.
FlatProgram compile(const Procedure& program);
// Runs a compiled program; false on any failure.
bool run(const FlatProgram& program, OperandStack& stack, std::uint64_t& budget);

// Runs a program; false on any failure.
bool eval_inner(const Procedure& program, OperandStack& stack, std::uint64_t& budget, int depth);

struct Type4 {
    Clamper clamper;
    Procedure program;
    FlatProgram flat;

    static std::optional<Type4> make(const lurra_syntax::object::Stream& stream);
    std::optional<Values> eval(std::span<const float> inputs) const;
};

}  // namespace lurra_interpret::function::type4
