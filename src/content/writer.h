// Writing operations back as content: one operation per line, operands
// separated by single spaces, each written by the COS serializer; numbers the
// editors compute go through `num` (integers when whole, else at most four
// decimals, never with an exponent).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "content/ops.h"

namespace dovel_content {

// Appends one operation. An operation with an inline image is written as
// "BI", its entries, " ID ", the data, LF "EI" LF (its operands are not
// written); any other as its operands each followed by a space, the operator
// and LF. Never fails and checks nothing.
void write_op(const Op& op, std::vector<std::uint8_t>& out);

// Every operation written by write_op, in order.
std::vector<std::uint8_t> serialize_ops(std::span<const Op> ops);

// Whole values below 10^15 in magnitude become Integers; anything else a Real
// rounded to four decimals (halves away from zero; NaN and infinities kept).
Object num(double x);

// A matrix a b c d e f as six operands, each through `num` (for "cm").
std::vector<Object> matrix_operands(const std::array<double, 6>& m);

}  // namespace dovel_content
