/*
 * Turns a page number into letters or a roman numeral, checking each length against the smaller of
 * budget and kMaxLabelBytes before the text grows.
 */
#include "cos/page_labels.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace dovel_cos::page_labels {

namespace {

// Descending order, subtractive pairs included, lets greedy division work: 49 takes xl, then ix.
constexpr std::array<std::pair<std::uint64_t, std::string_view>, 13> kRoman = {{
    {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
    {40, "xl"}, {10, "x"}, {9, "ix"}, {5, "v"}, {4, "iv"}, {1, "i"},
}};

}  // namespace

std::optional<std::string> alpha(std::uint64_t number, std::uint64_t budget) {
    const std::uint64_t limit = std::min(budget, kMaxLabelBytes);
    const std::uint64_t m = number == 0 ? 0 : number - 1;
    if (m / 26 >= limit) return std::nullopt;
    // For 53, m is 52: three copies of 'a'.
    return std::string(static_cast<std::size_t>(m / 26 + 1), static_cast<char>('a' + m % 26));
}

std::optional<std::string> roman(std::uint64_t number, std::uint64_t budget) {
    const std::uint64_t limit = std::min(budget, kMaxLabelBytes);
    std::string text;
    std::uint64_t n = number;
    for (const auto& [value, symbol] : kRoman) {
        const std::uint64_t count = n / value;
        n %= value;
        // 8 with budget 3 takes v, then needs three i where two fit.
        if (count > (limit - text.size()) / symbol.size()) return std::nullopt;
        for (std::uint64_t i = 0; i < count; ++i) text += symbol;
    }
    return text;
}

}  // namespace dovel_cos::page_labels
