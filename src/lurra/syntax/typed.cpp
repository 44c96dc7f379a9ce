// The typed layer over the tokenizer: the operator table with the operands
// each operator takes, checked from the top of the stack.
#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "lurra/syntax/content.h"

namespace lurra_syntax::content {

using object::Array;
using object::Name;
using object::Number;
using object::Stream;
using object::String;

namespace {

// Operand signatures, one letter per operand, the last one nearest the
// operator: n Number, N Name, s String, a Array, S Stream, o any object.
// "*" takes every operand as a number; "@" numbers and names (a named colour).
struct Entry {
    const char* op;
    Kind kind;
    const char* sig;
};

constexpr std::array<Entry, 71> kTable{{
    {"BX", Kind::BeginCompatibility, ""},
    {"EX", Kind::EndCompatibility, ""},
    {"q", Kind::SaveGraphicsState, ""},
    {"Q", Kind::RestoreGraphicsState, ""},
    {"cm", Kind::ConcatMatrix, "nnnnnn"},
    {"w", Kind::SetLineWidth, "n"},
    {"J", Kind::SetLineCap, "n"},
    {"j", Kind::SetLineJoin, "n"},
    {"M", Kind::SetMiterLimit, "n"},
    {"d", Kind::SetDashPattern, "an"},
    {"ri", Kind::SetRenderingIntent, "N"},
    {"i", Kind::SetFlatness, "n"},
    {"gs", Kind::SetGraphicsStateParameters, "N"},
    {"m", Kind::BeginSubpath, "nn"},
    {"l", Kind::AppendLine, "nn"},
    {"c", Kind::AppendCurve, "nnnnnn"},
    {"v", Kind::AppendCurveInitialReplicated, "nnnn"},
    {"y", Kind::AppendCurveFinalReplicated, "nnnn"},
    {"h", Kind::CloseSubpath, ""},
    {"re", Kind::AppendRectangle, "nnnn"},
    {"S", Kind::StrokePath, ""},
    {"s", Kind::CloseAndStrokePath, ""},
    {"f", Kind::FillNonZero, ""},
    {"F", Kind::FillNonZeroObsolete, ""},
    {"f*", Kind::FillEvenOdd, ""},
    {"B", Kind::FillAndStrokeNonZero, ""},
    {"B*", Kind::FillAndStrokeEvenOdd, ""},
    {"b", Kind::CloseFillAndStrokeNonZero, ""},
    {"b*", Kind::CloseFillAndStrokeEvenOdd, ""},
    {"n", Kind::EndPathNoPaint, ""},
    {"W", Kind::ClipNonZero, ""},
    {"W*", Kind::ClipEvenOdd, ""},
    {"CS", Kind::SetStrokeColorSpace, "N"},
    {"cs", Kind::SetFillColorSpace, "N"},
    {"SC", Kind::SetStrokeColor, "*"},
    {"SCN", Kind::SetStrokeColorWithName, "@"},
    {"sc", Kind::SetFillColor, "*"},
    {"scn", Kind::SetFillColorWithName, "@"},
    {"G", Kind::SetStrokeGray, "n"},
    {"g", Kind::SetFillGray, "n"},
    {"RG", Kind::SetStrokeRgb, "nnn"},
    {"rg", Kind::SetFillRgb, "nnn"},
    {"K", Kind::SetStrokeCmyk, "nnnn"},
    {"k", Kind::SetFillCmyk, "nnnn"},
    {"sh", Kind::PaintShading, "N"},
    {"Do", Kind::InvokeXObject, "N"},
    {"BI", Kind::InlineImage, "S"},
    {"Tc", Kind::SetCharacterSpacing, "n"},
    {"Tw", Kind::SetWordSpacing, "n"},
    {"Tz", Kind::SetHorizontalScaling, "n"},
    {"TL", Kind::SetTextLeading, "n"},
    {"Tf", Kind::SetTextFont, "Nn"},
    {"Tr", Kind::SetTextRenderingMode, "n"},
    {"Ts", Kind::SetTextRise, "n"},
    {"BT", Kind::BeginText, ""},
    {"ET", Kind::EndText, ""},
    {"Td", Kind::MoveTextPosition, "nn"},
    {"TD", Kind::MoveTextPositionAndSetLeading, "nn"},
    {"Tm", Kind::SetTextMatrix, "nnnnnn"},
    {"T*", Kind::NextLine, ""},
    {"Tj", Kind::ShowText, "s"},
    {"'", Kind::NextLineAndShowText, "s"},
    {"\"", Kind::SetSpacingNextLineAndShowText, "nns"},
    {"TJ", Kind::ShowTextArray, "a"},
    {"d0", Kind::SetGlyphWidth, "nn"},
    {"d1", Kind::SetGlyphWidthAndBounds, "nnnnnn"},
    {"MP", Kind::MarkedContentPoint, "N"},
    {"DP", Kind::MarkedContentPointWithProperties, "No"},
    {"BMC", Kind::BeginMarkedContent, "N"},
    {"BDC", Kind::BeginMarkedContentWithProperties, "No"},
    {"EMC", Kind::EndMarkedContent, ""},
}};

// Operator bytes (1 to 3) and their length packed into one key.
constexpr std::uint32_t key_of(const std::uint8_t* b, std::size_t n) {
    std::uint32_t k = static_cast<std::uint32_t>(n) << 24;
    for (std::size_t i = 0; i < n; ++i) k |= static_cast<std::uint32_t>(b[i]) << (8 * i);
    return k;
}

constexpr std::uint32_t key_of(const char* s) {
    std::uint8_t b[3] = {};
    std::size_t n = 0;
    while (s[n] != 0) b[n] = static_cast<std::uint8_t>(s[n]), ++n;
    return key_of(b, n);
}

constexpr std::size_t hash_of(std::uint32_t key) { return (key * 2654435761u) >> 23; }  // 9 bits

// Each entry's signature length, counted once.
constexpr std::uint8_t sig_length(const char* sig) {
    std::uint8_t n = 0;
    while (sig[n] != 0) ++n;
    return n;
}

// How an entry takes its operands: numbers only ("n" letters), by a
// signature with other letters, every operand as a number ("*"), numbers
// and a name ("@").
enum class Takes : std::uint8_t { Numbers, Fixed, AllNumbers, NamedColor };

constexpr Takes takes_of(const char* sig) {
    if (sig[0] == '*') return Takes::AllNumbers;
    if (sig[0] == '@') return Takes::NamedColor;
    for (const char* c = sig; *c != 0; ++c)
        if (*c != 'n') return Takes::Fixed;
    return Takes::Numbers;
}

// One slot holds all the loop needs of an entry. Keys carry the length in
// their top byte, so 0 marks an empty slot.
struct Slot {
    std::uint32_t key = 0;
    std::uint8_t entry = 0;
    std::uint8_t sig_length = 0;
    Takes takes = Takes::Numbers;
    Kind kind = Kind::Untyped;
};

// Open addressing over 512 slots.
constexpr std::array<Slot, 512> make_slots() {
    std::array<Slot, 512> t{};
    for (std::size_t e = 0; e < kTable.size(); ++e) {
        const std::uint32_t k = key_of(kTable[e].op);
        std::size_t h = hash_of(k);
        while (t[h].key != 0) h = (h + 1) % 512;
        t[h] = Slot{k, static_cast<std::uint8_t>(e), sig_length(kTable[e].sig), takes_of(kTable[e].sig),
                    kTable[e].kind};
    }
    return t;
}

constexpr std::array<Slot, 512> kSlots = make_slots();

const Slot* lookup(Bytes op) {
    if (op.empty() || op.size() > 3) return nullptr;
    const std::uint32_t k = key_of(op.data(), op.size());
    for (std::size_t h = hash_of(k);; h = (h + 1) % 512) {
        const Slot& slot = kSlots[h];
        if (slot.key == k) return &slot;
        if (slot.key == 0) return nullptr;
    }
}

bool is_path_construction(Kind k) {
    return k == Kind::BeginSubpath || k == Kind::AppendLine || k == Kind::AppendCurve ||
           k == Kind::AppendCurveInitialReplicated || k == Kind::AppendCurveFinalReplicated ||
           k == Kind::AppendRectangle;
}

// Fills the operand fields of `out` from the last operands by the entry's
// signature; false when they do not fit.
bool fill_fixed(const char* sig, std::size_t n, std::span<const Object> operands, TypedInstruction& out) {
    if (operands.size() < n) return false;
    const Object* last = operands.data() + (operands.size() - n);
    std::uint8_t numbers = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const Object& o = last[k];
        switch (sig[k]) {
            case 'n': {
                const Number* v = o.as<Number>();
                if (!v) return false;
                out.numbers[numbers++] = *v;
                break;
            }
            case 'N':
                if (!(out.name = o.as<Name>())) return false;
                break;
            case 's':
                if (!(out.string = o.as<String>())) return false;
                break;
            case 'a':
                if (!(out.array = o.as<Array>())) return false;
                break;
            case 'S':
                if (!(out.stream = o.as<Stream>())) return false;
                break;
            default:
                out.properties = &o;
                break;
        }
    }
    out.number_count = numbers;
    return true;
}

// Numbers as components and the last name as the pattern name.
bool fill_named_color(std::span<const Object> operands, Components& components,
                      TypedInstruction& out) {
    components.clear();
    for (const Object& o : operands) {
        if (const Number* v = o.as<Number>())
            components.push_back(*v);
        else if (const Name* name = o.as<Name>())
            out.name = name;
        else
            return false;
    }
    return true;
}

}  // namespace

bool TypedInstruction::shows_text() const {
    return kind == Kind::ShowText || kind == Kind::NextLineAndShowText ||
           kind == Kind::SetSpacingNextLineAndShowText || kind == Kind::ShowTextArray;
}

std::optional<std::pair<Components, const Name*>> parse_named_color(std::span<const Object> operands) {
    Components components;
    TypedInstruction scratch;
    if (!fill_named_color(operands, components, scratch)) return std::nullopt;
    return std::pair{std::move(components), scratch.name};
}

// Inlined into `next`, its only caller: one call less per instruction.
[[gnu::always_inline]] inline const TypedInstruction* TypedIter::type_instruction(const Operator* op, bool checking) {
    TypedInstruction& t = current_;
    const Stack& stack = inner_.stack();
    // Every field but the number slots is reset; slots past `number_count`
    // hold nothing of this instruction.
    t.kind = Kind::Untyped;
    t.op = op;
    t.operands = &stack;
    t.number_count = 0;
    t.name = nullptr;
    t.string = nullptr;
    t.array = nullptr;
    t.stream = nullptr;
    t.properties = nullptr;
    t.components = {};
    const Slot* slot = lookup(op->bytes());
    if (!slot) return &t;
    bool fits = false;
    if (const auto numbers = stack.numbers()) {
        // Every operand a number: the number signatures fit when there are
        // enough; one naming another type cannot.
        switch (slot->takes) {
            case Takes::Numbers: {
                const std::size_t n = slot->sig_length;
                fits = numbers->size() >= n;
                if (fits && n > 0) {
                    // A fixed count of slots is copied (the stack has room
                    // past its last operand): no length-dependent copy.
                    std::copy_n(stack.plain_tail(n), t.numbers.size(), t.numbers.begin());
                    t.number_count = static_cast<std::uint8_t>(n);
                }
                break;
            }
            case Takes::AllNumbers:
            case Takes::NamedColor:
                t.components = *numbers;
                fits = true;
                break;
            case Takes::Fixed: break;
        }
    } else {
        const Entry& e = kTable[slot->entry];
        switch (slot->takes) {
            case Takes::AllNumbers:
                fits = inner_stack_numbers(stack.as_slice());
                if (fits) t.components = components_.span();
                break;
            case Takes::NamedColor:
                fits = fill_named_color(stack.as_slice(), components_, t);
                if (fits) t.components = components_.span();
                break;
            default: fits = fill_fixed(e.sig, slot->sig_length, stack.as_slice(), t); break;
        }
    }
    if (fits) {
        t.kind = slot->kind;
        return &t;
    }
    if (checking && is_path_construction(slot->kind)) return nullptr;
    t = TypedInstruction{};
    t.op = op;
    t.operands = &stack;
    return &t;
}

const TypedInstruction* TypedIter::next() {
    if (needs_more_) return nullptr;
    const bool checking = inner_.checking();
    if (final_) {
        const Operator* op = inner_.advance();
        if (!op) return nullptr;
        return type_instruction(op, checking);
    }
    inner_.clear_touched();
    const Operator* op = inner_.advance();
    if (!op) {
        // The data ran out inside an instruction, or the tokenizer stopped at
        // an operand it could not read, which more bytes may complete: ask
        // for them (a stop that more bytes do not change comes back in the
        // final window).
        needs_more_ = true;
        return nullptr;
    }
    if (inner_.touched_end() || inner_.offset() >= size_) {
        needs_more_ = true;
        return nullptr;
    }
    consumed_ = inner_.offset();
    return type_instruction(op, checking);
}

bool TypedIter::inner_stack_numbers(std::span<const Object> operands) {
    components_.clear();
    for (const Object& o : operands) {
        const Number* v = o.as<Number>();
        if (!v) return false;
        components_.push_back(*v);
    }
    return true;
}

}  // namespace lurra_syntax::content
