// The typed layer over the tokenizer: the operator table with the operands
// each operator takes, checked from the top of the stack.
#include <algorithm>
#include <array>
#include <cstring>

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

const Entry* lookup(Bytes op) {
    if (op.empty() || op.size() > 3) return nullptr;
    for (const auto& e : kTable)
        if (std::strlen(e.op) == op.size() && std::memcmp(e.op, op.data(), op.size()) == 0)
            return &e;
    return nullptr;
}

bool has_type(const Object& o, char t) {
    switch (t) {
        case 'n': return o.is<Number>();
        case 'N': return o.is<Name>();
        case 's': return o.is<String>();
        case 'a': return o.is<Array>();
        case 'S': return o.is<Stream>();
        default: return true;
    }
}

bool operands_fit(const char* sig, std::span<const Object> operands) {
    if (sig[0] == '*')
        return std::all_of(operands.begin(), operands.end(),
                           [](const Object& o) { return o.is<Number>(); });
    if (sig[0] == '@')
        return std::all_of(operands.begin(), operands.end(),
                           [](const Object& o) { return o.is<Number>() || o.is<Name>(); });
    std::size_t n = std::strlen(sig);
    if (operands.size() < n) return false;
    auto last = operands.subspan(operands.size() - n);
    for (std::size_t k = 0; k < n; ++k)
        if (!has_type(last[k], sig[k])) return false;
    return true;
}

bool is_path_construction(Kind k) {
    return k == Kind::BeginSubpath || k == Kind::AppendLine || k == Kind::AppendCurve ||
           k == Kind::AppendCurveInitialReplicated || k == Kind::AppendCurveFinalReplicated ||
           k == Kind::AppendRectangle;
}

}  // namespace

const Stream* TypedInstruction::image() const {
    if (kind != Kind::InlineImage || instruction.operands.empty()) return nullptr;
    return instruction.operands.back().as<Stream>();
}

bool TypedInstruction::shows_text() const {
    return kind == Kind::ShowText || kind == Kind::NextLineAndShowText ||
           kind == Kind::SetSpacingNextLineAndShowText || kind == Kind::ShowTextArray;
}

std::optional<TypedInstruction> TypedIter::next() {
    const bool checking = inner_.checking();
    auto ins = inner_.next();
    if (!ins) return std::nullopt;
    const Entry* e = lookup(ins->op->bytes());
    if (!e) return TypedInstruction{Kind::Untyped, *ins};
    if (operands_fit(e->sig, ins->operands)) return TypedInstruction{e->kind, *ins};
    if (checking && is_path_construction(e->kind)) return std::nullopt;
    return TypedInstruction{Kind::Untyped, *ins};
}

}  // namespace lurra_syntax::content
