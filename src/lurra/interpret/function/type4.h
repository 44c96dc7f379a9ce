// PostScript calculator functions: the program parsed once into a tree of
// instructions, run over a 64-entry operand stack within a step budget.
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

// One operand-stack value: a real or a boolean.
struct Argument {
    float value = 0;
    bool is_bool = false;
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

// Runs a program; false on any failure.
bool eval_inner(const Procedure& program, OperandStack& stack, std::uint64_t& budget, int depth);

struct Type4 {
    Clamper clamper;
    Procedure program;

    static std::optional<Type4> make(const lurra_syntax::object::Stream& stream);
    std::optional<Values> eval(std::span<const float> inputs) const;
};

}  // namespace lurra_interpret::function::type4
