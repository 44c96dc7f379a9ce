// AF value formatting and checks for numbers, percentages and masks,
// computed without a script engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "forms/af/settings.h"

namespace dovel_forms::af::format {

// Characters of a number text kept after dropping blanks and currency
// signs, at most; a longer text does not read as a number.
inline constexpr std::size_t kMaxNumberChars = 4096;

// The number an AF script reads from a value text: blanks and currency
// signs dropped, "(...)" negative, "," or "." as decimal mark by position.
// Finite or none. Allocates nothing.
std::optional<double> make_number(std::string_view text);

// The magnitude of `number` rounded to `decimals` (halves away from zero, on
// the double itself) and written with the separator style's grouping and
// decimal mark.
std::string number_text(double number, std::uint8_t decimals, std::uint8_t separator);

// The fewest digits that read back as the number, in positional notation
// without an exponent and without ".0" ("2", "-0.25", "0.0000001", "1"
// and 308 zeros for 1e308, "-0" for negative zero); "0" when not finite.
std::string shortest_decimal(double number);

// A whole number below 1e15 without a point ("-3", "0" for -0), any other
// value as its shortest round-trip positional text ("2.5", "0.000001").
std::string plain_number_text(double number);

// The value fitted to the mask ("9" digit, "A" letter, "O"/"X" any
// alphanumeric, anything else itself), or none when it does not fit.
std::optional<std::string> apply_mask(std::string_view mask, std::string_view value);

// The mask of a Special format index (above 3 counts as 3).
std::string_view special_mask(std::uint8_t index);

// The message refusing a number outside the range, or none.
std::optional<std::string> validate(const Validate& range, std::string_view value);

}  // namespace dovel_forms::af::format
