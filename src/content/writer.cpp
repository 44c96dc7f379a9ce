#include "content/writer.h"

#include <cmath>

#include "cos/writer.h"

namespace dovel_content {

namespace {

// Magnitudes from which a whole value is no longer written as an integer.
constexpr double kIntegerLimit = 1e15;
// Decimals kept of other values.
constexpr double kDecimalScale = 10000;

void append(std::vector<std::uint8_t>& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

void write_image(const Op& op, std::vector<std::uint8_t>& out) {
    append(out, "BI");
    for (const auto& [key, value] : op.image->dict) {
        out.push_back(' ');
        dovel_cos::writer::write_name(key, out);
        out.push_back(' ');
        dovel_cos::writer::serialize(value, out);
    }
    append(out, " ID ");
    out.insert(out.end(), op.image->data.begin(), op.image->data.end());
    append(out, "\nEI\n");
}

}  // namespace

void write_op(const Op& op, std::vector<std::uint8_t>& out) {
    if (op.image) {
        write_image(op, out);
        return;
    }
    for (const auto& operand : op.operands) {
        dovel_cos::writer::serialize(operand, out);
        out.push_back(' ');
    }
    append(out, op.operator_);
    out.push_back('\n');
}

std::vector<std::uint8_t> serialize_ops(std::span<const Op> ops) {
    std::vector<std::uint8_t> out;
    for (const auto& op : ops) write_op(op, out);
    return out;
}

Object num(double x) {
    if (std::fabs(x) < kIntegerLimit && x - std::trunc(x) == 0)
        return Object::integer(static_cast<std::int64_t>(x));
    const double scaled = x * kDecimalScale;
    // Values so large that scaling overflows are whole already: kept as they
    // are instead of turning into infinities.
    if (std::isfinite(x) && !std::isfinite(scaled)) return Object::real(x);
    return Object::real(std::round(scaled) / kDecimalScale);
}

std::vector<Object> matrix_operands(const std::array<double, 6>& m) {
    std::vector<Object> operands;
    operands.reserve(6);
    for (double v : m) operands.push_back(num(v));
    return operands;
}

}  // namespace dovel_content
