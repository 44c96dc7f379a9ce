/*
 * Searches a byte span for a byte string, forward for a caller's needle and backward for one fixed
 * word, and returns an offset from the start of the span.
 */
#include "lurra/syntax/util.h"

#include <cstring>

namespace lurra_syntax::util {

std::optional<std::size_t> find_needle(std::span<const std::uint8_t> haystack,
                                       std::span<const std::uint8_t> needle) {
    if (needle.empty()) return 0;
    if (haystack.size() < needle.size()) return std::nullopt;
    const std::uint8_t* base = haystack.data();
    // The last offset at which the needle still fits: 7 for 10 bytes and a needle of 3. Keeping k
    // at or below it stops memcmp from reading past the end.
    const std::size_t last = haystack.size() - needle.size();
    std::size_t k = 0;
    while (k <= last) {
        const void* hit = std::memchr(base + k, needle[0], last - k + 1);
        if (!hit) return std::nullopt;
        k = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - base);
        if (std::memcmp(base + k, needle.data(), needle.size()) == 0) return k;
        ++k;
    }
    return std::nullopt;
}

std::optional<std::size_t> findr_needle(std::span<const std::uint8_t> haystack) {
    static constexpr char word[] = "startxref";
    constexpr std::size_t n = sizeof word - 1;
    if (haystack.size() < n) return std::nullopt;
    // The decrement comes before the body, so 12 bytes start k at 4 and test offset 3 first;
    // offset 0 is still tested.
    for (std::size_t k = haystack.size() - n + 1; k-- > 0;) {
        if (haystack[k] == 's' && std::memcmp(haystack.data() + k, word, n) == 0) return k;
    }
    return std::nullopt;
}

}  // namespace lurra_syntax::util
