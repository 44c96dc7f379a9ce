// The numeric part of page labels in the letter (/a, /A) and roman (/r, /R)
// styles. Results are lower-case ASCII; upper-case styles convert them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dovel_cos::page_labels {

// Longest numeral made, whatever budget the caller allows.
inline constexpr std::uint64_t kMaxLabelBytes = 1024;

// a..z, aa..zz, aaa...; 0 counts as 1. None when longer than
// min(budget, kMaxLabelBytes).
std::optional<std::string> alpha(std::uint64_t number, std::uint64_t budget);
// Lower-case roman numeral (thousands as repeated m); 0 gives "". None when
// longer than min(budget, kMaxLabelBytes).
std::optional<std::string> roman(std::uint64_t number, std::uint64_t budget);

}  // namespace dovel_cos::page_labels
