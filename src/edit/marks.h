// The page-mark kinds and the number form of page-mark placement matrices.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace dovel_edit::marks {

// The four page-mark kinds, in this order; their names are written after
// /DVMark.
enum class MarkKind : std::uint8_t { HeaderFooter, Watermark, Background, PrinterMarks };

std::string_view kind_name(MarkKind kind);

// Integral values within ±2,147,483,647 as integers; other finite values as
// the shortest decimal that reads back the same, never with an exponent, a
// "." appended when it has no decimal point; non-finite values as "0".
std::string matrix_number(double value);

}  // namespace dovel_edit::marks
