/*
 * Takes a small stack program from text to a tree, from the tree to a flat instruction list, and
 * runs that list over a fixed operand stack. Type4::make does the first two steps once;
 * Type4::eval then needs the flat list, a fresh stack and a fresh step budget, so evaluations
 * share no changing state. One budget bounds the tokens parsed and another the steps run. Failure
 * at any stage comes back as an empty optional or as false, and the caller passes it on.
 */
#include "lurra/interpret/function/type4.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace lurra_interpret::function::type4 {

using lurra_syntax::byte_reader::Bytes;
using lurra_syntax::byte_reader::Reader;
using lurra_syntax::object::Number;

namespace {

struct Word {
    std::string_view text;
    Op op;
};
// Searched from front to back by exact spelling, so "ADD" is unknown. Op::Number has no entry
// because the parser recognises numbers by their first byte before it asks for a word.
constexpr Word WORDS[] = {
    {"abs", Op::Abs},         {"add", Op::Add},       {"atan", Op::Atan},   {"ceiling", Op::Ceiling},
    {"cos", Op::Cos},         {"cvi", Op::Cvi},       {"cvr", Op::Cvr},     {"div", Op::Div},
    {"exp", Op::Exp},         {"floor", Op::Floor},   {"idiv", Op::Idiv},   {"ln", Op::Ln},
    {"log", Op::Log},         {"mod", Op::Mod},       {"mul", Op::Mul},     {"neg", Op::Neg},
    {"round", Op::Round},     {"sin", Op::Sin},       {"sqrt", Op::Sqrt},   {"sub", Op::Sub},
    {"truncate", Op::Truncate}, {"and", Op::And},     {"bitshift", Op::Bitshift}, {"eq", Op::Eq},
    {"false", Op::False},     {"ge", Op::Ge},         {"gt", Op::Gt},       {"le", Op::Le},
    {"lt", Op::Lt},           {"ne", Op::Ne},         {"not", Op::Not},     {"or", Op::Or},
    {"true", Op::True},       {"xor", Op::Xor},       {"copy", Op::Copy},   {"dup", Op::Dup},
    {"exch", Op::Exch},       {"index", Op::Index},   {"pop", Op::Pop},     {"roll", Op::Roll},
    {"if", Op::If},           {"ifelse", Op::IfElse},
};

// Procedures read but not yet bound to "if" or "ifelse".
class ArgumentsStack {
public:
    // Two slots are enough for ifelse. A third waiting procedure makes the parse fail, as in { { 1
    // } { 2 } { 3 } }.
    bool push(std::shared_ptr<const Procedure> p) {
        if (count_ == 2) return false;
        slots_[count_++] = std::move(p);
        return true;
    }
    // Gives the procedure read last, or null when none is waiting, which the parser turns into a
    // failure for if and ifelse.
    std::shared_ptr<const Procedure> pop() {
        if (count_ == 0) return nullptr;
        return std::move(slots_[--count_]);
    }

private:
    std::shared_ptr<const Procedure> slots_[2];
    std::size_t count_ = 0;
};

bool starts_number(int b) { return b == '+' || b == '-' || b == '.' || (b >= '0' && b <= '9'); }

}  // namespace

std::optional<Op> op_of_word(std::string_view word) {
    for (const Word& w : WORDS)
        if (w.text == word) return w.op;
    return std::nullopt;
}

// Recursive descent: an inner "{" recurses with depth + 1, while the budget is passed by reference
// and so shared by all levels. On success the reader stands just past the matching "}". Procedures
// still waiting when that brace comes are dropped, so { { 1 } } parses to an empty program.
std::optional<Procedure> parse_procedure_inner(Reader& r, std::uint64_t& budget, int depth) {
    // The outermost procedure has depth 0, so the limit is the number of nested braces that still
    // parse.
    if (depth >= TYPE4_NESTING_LIMIT) return std::nullopt;
    r.skip_white_spaces_and_comments();
    if (r.peek_at(0) != '{') return std::nullopt;
    ++r.pos;
    Procedure out;
    ArgumentsStack waiting;
    for (;;) {
        r.skip_white_spaces_and_comments();
        const int b = r.peek_at(0);
        if (b < 0) return std::nullopt;
        if (b == '}') {
            ++r.pos;
            return out;
        }
        // A number, a word or an inner "{" costs one token; the outermost "{" and the closing
        // braces cost none. The test stands before the work, so a budget of 0 still lets a "}" end
        // the procedure.
        if (budget == 0) return std::nullopt;
        --budget;
        if (b == '{') {
            auto inner = parse_procedure_inner(r, budget, depth + 1);
            if (!inner) return std::nullopt;
            if (!waiting.push(std::make_shared<const Procedure>(std::move(*inner))))
                return std::nullopt;
            continue;
        }
        // A failed number read is not yet a parse error: the bytes at the reader's position are
        // then tried as a word.
        if (starts_number(b)) {
            if (auto n = Number::read(r)) {
                PostScriptOp op;
                op.number = static_cast<float>(n->as_f64());
                out.push_back(std::move(op));
                continue;
            }
        }
        const std::size_t start = r.pos;
        while (r.pos < r.data.size() && lurra_syntax::byte_reader::is_regular(r.data[r.pos])) ++r.pos;
        if (r.pos == start) return std::nullopt;  // a delimiter that has no place here
        const std::string_view word(reinterpret_cast<const char*>(r.data.data() + start),
                                    r.pos - start);
        auto op = op_of_word(word);
        if (!op) return std::nullopt;
        PostScriptOp instruction;
        instruction.op = *op;
        if (*op == Op::If) {
            instruction.first = waiting.pop();
            if (!instruction.first) return std::nullopt;
        } else if (*op == Op::IfElse) {
            // The false branch was pushed last and so comes off first. Exchanging these two pops
            // would swap the branches.
            instruction.second = waiting.pop();
            instruction.first = waiting.pop();
            if (!instruction.first || !instruction.second) return std::nullopt;
        }
        out.push_back(std::move(instruction));
    }
}

std::optional<Procedure> parse_program(Bytes program) {
    Reader r(program);
    std::uint64_t budget = TYPE4_TOKEN_LIMIT;
    return parse_procedure_inner(r, budget, 0);
}

namespace {

// A boolean counts as 1 or 0 wherever a number is wanted, so "true cvr" leaves 1.
float number_of(const Argument& a) { return a.is_bool ? (a.value != 0 ? 1.0f : 0.0f) : a.value; }

// Cuts towards zero after settling the values whose cast would be undefined: NaN becomes 0 and the
// rest saturate. The constant 2147483647.0f is stored as 2147483648, so the test catches the
// floats that do not fit, and the next one below, 2147483520, is cast.
std::int32_t to_integer(float v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

// Negative and NaN counts become 0, so "-1 copy" copies nothing. A huge count saturates and then
// fails the caller's comparison with the stack depth.
std::uint32_t to_count(float v) {
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= 4294967295.0f) return UINT32_MAX;
    return static_cast<std::uint32_t>(v);
}

// A condition need not be a boolean: a number other than zero is true, NaN included.
bool truthy(const Argument& a) { return a.is_bool ? a.value != 0 : a.value != 0.0f || std::isnan(a.value); }

// Each factor is named after the unit it converts from: DEGREES turns degrees into radians for sin
// and cos, RADIANS turns the result of atan2 into degrees.
constexpr float DEGREES = 0.017453292f;
constexpr float RADIANS = 57.29578f;

}  // namespace

namespace {

// Appends the instructions depth first and fills in each target once the branch is written and its
// length known. For { 0 { 2 } { 3 4 } ifelse } the list is 0, ifelse, 2, jump, 3, 4: the ifelse
// targets index 4, and the jump targets 6, the end. The tree must hold non-null procedures for if
// and ifelse, which the parser ensures.
void compile_into(const Procedure& program, FlatProgram& out) {
    for (const PostScriptOp& ins : program) {
        FlatOp f;
        f.op = ins.op;
        f.number = ins.number;
        // An index and not a reference, since the recursive calls push to the same vector and may
        // move its storage.
        const std::size_t at = out.size();
        out.push_back(f);
        if (ins.op == Op::If) {
            compile_into(*ins.first, out);
            out[at].target = static_cast<std::uint32_t>(out.size());
        } else if (ins.op == Op::IfElse) {
            compile_into(*ins.first, out);
            const std::size_t jump = out.size();
            FlatOp j;
            j.jump = true;
            out.push_back(j);
            out[at].target = static_cast<std::uint32_t>(out.size());
            compile_into(*ins.second, out);
            out[jump].target = static_cast<std::uint32_t>(out.size());
        }
    }
}

}  // namespace

FlatProgram compile(const Procedure& program) {
    FlatProgram out;
    compile_into(program, out);
    return out;
}

// Compiles the program anew on each call, so it suits single runs. The depth is tested on entry
// alone, because nested procedures are flattened and run without recursion.
bool eval_inner(const Procedure& program, OperandStack& stack, std::uint64_t& budget, int depth) {
    if (depth >= TYPE4_NESTING_LIMIT) return false;
    return run(compile(program), stack, budget);
}

// Runs until the program counter reaches the end. On failure the stack and the budget stay as they
// were at that point, partly used, so the caller must not take results from them. Jumps go
// forwards only in lists made by compile, so such a run ends even apart from the budget.
bool run(const FlatProgram& program, OperandStack& stack, std::uint64_t& budget) {
    auto& s = stack.items;
    std::size_t& n = stack.count;
    auto push = [&](float v) {
        if (n >= TYPE4_STACK_LIMIT) return false;
        s[n++] = Argument{v, false};
        return true;
    };
    auto push_bool = [&](bool v) {
        if (n >= TYPE4_STACK_LIMIT) return false;
        s[n++] = Argument{v ? 1.0f : 0.0f, true};
        return true;
    };
    const std::size_t end = program.size();
    // A target may equal the program size, when a branch closes the program; the loop then simply
    // ends.
    for (std::size_t pc = 0; pc < end;) {
        const FlatOp& ins = program[pc++];
        // Handled before the budget test, so a run with no steps left can still leave a true
        // branch and finish.
        if (ins.jump) {
            pc = ins.target;
            continue;
        }
        if (budget == 0) return false;
        --budget;
        switch (ins.op) {
            case Op::Number:
                if (!push(ins.number)) return false;
                break;
            case Op::True:
            case Op::False:
                if (!push_bool(ins.op == Op::True)) return false;
                break;
            // One operand, numeric result.
            case Op::Abs: case Op::Ceiling: case Op::Cos: case Op::Cvi: case Op::Cvr: case Op::Floor:
            case Op::Ln: case Op::Log: case Op::Neg: case Op::Round: case Op::Sin: case Op::Sqrt:
            case Op::Truncate: {
                if (n < 1) return false;
                const float a = number_of(s[n - 1]);
                float r = a;
                switch (ins.op) {
                    case Op::Abs: r = std::fabs(a); break;
                    case Op::Ceiling: r = std::ceil(a); break;
                    case Op::Cos: r = std::cos(a * DEGREES); break;
                    // Both cut towards zero and stay floats, so cvi does not saturate at the
                    // 32-bit range as to_integer does.
                    case Op::Cvi:
                    case Op::Truncate: r = std::trunc(a); break;
                    case Op::Cvr: r = a; break;
                    case Op::Floor: r = std::floor(a); break;
                    // Logarithms of zero give minus infinity and those of negative numbers NaN.
                    // Neither fails the run; the output clamp deals with them where a Range pair
                    // applies.
                    case Op::Ln: r = std::log(a); break;
                    case Op::Log: r = std::log10(a); break;
                    case Op::Neg: r = -a; break;
                    case Op::Round: r = std::round(a); break;
                    case Op::Sin: r = std::sin(a * DEGREES); break;
                    case Op::Sqrt: r = std::sqrt(a); break;
                    default: break;
                }
                s[n - 1] = Argument{r, false};
                break;
            }
            case Op::Not: {
                if (n < 1) return false;
                Argument& a = s[n - 1];
                // A boolean is flipped and stays a boolean, while a number has all its 32 bits
                // complemented: "0 not" gives -1.
                if (a.is_bool)
                    a.value = a.value != 0 ? 0.0f : 1.0f;
                else
                    a = Argument{static_cast<float>(~to_integer(a.value)), false};
                break;
            }
            // Two operands.
            case Op::Add: case Op::Sub: case Op::Mul: case Op::Div: case Op::Exp: case Op::Mod:
            case Op::Atan: case Op::Idiv: case Op::Bitshift: case Op::Eq: case Op::Ne: case Op::Ge:
            case Op::Gt: case Op::Le: case Op::Lt: case Op::And: case Op::Or: case Op::Xor: {
                if (n < 2) return false;
                const Argument A = s[n - 2], B = s[n - 1];
                // Two slots are freed before one value is pushed, so the pushes below cannot meet
                // the stack limit and their results go unchecked.
                n -= 2;
                const float a = number_of(A), b = number_of(B);
                switch (ins.op) {
                    case Op::Add: push(a + b); break;
                    case Op::Sub: push(a - b); break;
                    case Op::Mul: push(a * b); break;
                    // Dividing by zero gives an infinity or NaN under IEEE rules and the run goes
                    // on, unlike idiv, which fails.
                    case Op::Div: push(a / b); break;
                    case Op::Exp: push(std::pow(a, b)); break;
                    case Op::Mod: push(std::fmod(a, b)); break;
                    case Op::Atan: {
                        // atan2 gives -180 to 180 degrees, and a negative angle is moved up a full
                        // turn: "-1 0 atan" gives -90 and then 270.
                        float deg = std::fmod(std::atan2(a, b) * RADIANS, 360.0f);
                        if (deg < 0) deg += 360.0f;
                        push(deg);
                        break;
                    }
                    case Op::Idiv: {
                        const std::int32_t x = to_integer(a), y = to_integer(b);
                        // These are the two integer divisions C++ leaves undefined: by zero, and
                        // INT32_MIN by -1, whose quotient does not fit.
                        if (y == 0 || (x == INT32_MIN && y == -1)) return false;
                        push(static_cast<float>(x / y));
                        break;
                    }
                    case Op::Bitshift: {
                        const std::int32_t v = to_integer(a), shift = to_integer(b);
                        // Shifting the unsigned pattern brings in zeros from the left: "-16 -28
                        // bitshift" turns 0xFFFFFFF0 into 15. Distances of 32 or more are settled
                        // apart, since C++ leaves such shifts undefined.
                        std::uint32_t bits = static_cast<std::uint32_t>(v);
                        if (shift >= 32 || shift <= -32)
                            bits = 0;
                        else if (shift >= 0)
                            bits <<= shift;
                        else
                            bits >>= -shift;
                        push(static_cast<float>(static_cast<std::int32_t>(bits)));
                        break;
                    }
                    case Op::Eq: push_bool(a == b); break;
                    case Op::Ne: push_bool(a != b); break;
                    case Op::Ge: push_bool(a >= b); break;
                    case Op::Gt: push_bool(a > b); break;
                    case Op::Le: push_bool(a <= b); break;
                    case Op::Lt: push_bool(a < b); break;
                    case Op::And:
                    case Op::Or:
                    case Op::Xor:
                        // One boolean operand is enough to make the operation logical, the other
                        // then counting by truthy. Two numbers are combined bit by bit: "5 3 xor"
                        // gives 6.
                        if (A.is_bool || B.is_bool) {
                            const bool x = truthy(A), y = truthy(B);
                            push_bool(ins.op == Op::And ? (x && y) : ins.op == Op::Or ? (x || y) : (x != y));
                        } else {
                            const std::int32_t x = to_integer(a), y = to_integer(b);
                            const std::int32_t r = ins.op == Op::And ? (x & y) : ins.op == Op::Or ? (x | y) : (x ^ y);
                            push(static_cast<float>(r));
                        }
                        break;
                    default: break;
                }
                break;
            }
            case Op::If:
            case Op::IfElse:
                if (n < 1) return false;
                // The condition is popped either way. When true, the run falls into the branch
                // that follows; when false, it goes past an if or to the second branch of an
                // ifelse.
                if (!truthy(s[--n])) pc = ins.target;
                break;
            case Op::Dup:
                if (n < 1 || n >= TYPE4_STACK_LIMIT) return false;
                s[n] = s[n - 1];
                ++n;
                break;
            case Op::Exch:
                if (n < 2) return false;
                std::swap(s[n - 1], s[n - 2]);
                break;
            case Op::Pop:
                if (n < 1) return false;
                --n;
                break;
            case Op::Copy: {
                // The count comes off the stack first, so k is compared with the entries that
                // remain: "1 2 4 copy" fails with n = 2.
                if (n < 1) return false;
                const std::uint32_t k = to_count(number_of(s[--n]));
                if (k > n) return false;
                if (k == 0) break;
                if (n + k > TYPE4_STACK_LIMIT) return false;
                for (std::uint32_t j = 0; j < k; ++j) s[n + j] = s[n - k + j];
                n += k;
                break;
            }
            case Op::Index: {
                if (n < 1) return false;
                const std::uint32_t k = to_count(number_of(s[--n]));
                // Widened to 64 bits because a saturated k plus 1 would wrap to 0 in 32 bits and
                // pass the test. No limit test is needed for the write below, as popping the index
                // has freed a slot.
                if (static_cast<std::uint64_t>(k) + 1 > n) return false;
                s[n] = s[n - 1 - k];
                ++n;
                break;
            }
            // The distance j lies on top and the group size k below it, so j must be popped first.
            case Op::Roll: {
                if (n < 2) return false;
                const std::int32_t j = to_integer(number_of(s[--n]));
                const std::uint32_t k = to_count(number_of(s[--n]));
                if (k > n) return false;
                // An empty group must leave here, because the remainder below would divide by
                // zero.
                if (k == 0) break;
                Argument* base = s + (n - k);
                // Moving each entry up by j places is a right rotation.
                const std::int64_t shift = ((static_cast<std::int64_t>(j) % k) + k) % k;
                // For "1 2 3 3 1 roll", shift is 1 and the rotation starts at base + 2, giving 3 1
                // 2. For j = -1, shift is 2 and it starts at base + 1, giving 2 3 1.
                std::rotate(base, base + (k - shift) % k, base + k);
                break;
            }
        }
    }
    return true;
}

// Domain and Range are both required. The program is parsed and compiled here once, so a bad
// program fails the build and not the evaluation.
std::optional<Type4> Type4::make(const lurra_syntax::object::Stream& stream) {
    Type4 t;
    auto domain = stream.dict.get<Pairs>("Domain");
    auto range = stream.dict.get<Pairs>("Range");
    if (!domain || !range) return std::nullopt;
    t.clamper.domain = *domain;
    t.clamper.range = *range;
    auto decoded = stream.decoded();
    if (!decoded) return std::nullopt;
    auto program = parse_program(decoded->bytes());
    if (!program) return std::nullopt;
    t.program = std::move(*program);
    t.flat = compile(t.program);
    return t;
}

std::optional<Values> Type4::eval(std::span<const float> inputs) const {
    // Must come before the copy, since x has room for just this many values.
    if (inputs.size() > TYPE4_STACK_LIMIT) return std::nullopt;
    float x[TYPE4_STACK_LIMIT];
    std::copy(inputs.begin(), inputs.end(), x);
    clamper.clamp_input({x, inputs.size()});
    OperandStack stack;
    // Pushed in order, so the last input ends on top of the stack.
    for (std::size_t i = 0; i < inputs.size(); ++i) stack.items[stack.count++] = Argument{x[i], false};
    std::uint64_t budget = TYPE4_STEP_LIMIT;
    if (!run(flat, stack, budget)) return std::nullopt;
    Values out;
    // Whatever the program leaves becomes the output, bottom entry first, with booleans as 1 or 0.
    // The count is not compared with the Range pairs: { 5 6 } under Range [0 1] gives 1 and 6.
    for (std::size_t k = 0; k < stack.count; ++k) out.push_back(number_of(stack.items[k]));
    clamper.clamp_output(out);
    return out;
}

}  // namespace lurra_interpret::function::type4
