// Page-range selection: turns the text a user types ("1-3, 7, ii-iv, (5)")
// into the 0-based page indexes it names, in order, with the document's page
// labels, an odd/even subset and an optional reversal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "print/error.h"

namespace dovel_print::range {

using error::PrintError;

// The smallest cap on the number of pages one selection may name; the cap is
// the larger of this and the page count.
inline constexpr std::uint64_t kMinPageCap = 100'000;

enum class Subset : std::uint8_t { All = 0, Odd = 1, Even = 2 };

// Label text -> index of the first page that carries exactly that text.
class Labels {
public:
    Labels() = default;
    explicit Labels(const std::vector<std::string>& labels);
    std::optional<std::size_t> get(std::string_view text) const;

private:
    std::unordered_map<std::string_view, std::size_t> map_;
    std::size_t longest_ = 0;
};

// Trims Unicode white space from both ends of UTF-8 text.
std::string_view trim(std::string_view text);

// Resolves one token: a label, a page number or "(n)" for physical page n.
std::expected<std::size_t, PrintError> page_of(std::string_view token, std::size_t page_count,
                                               const Labels& labels);

std::expected<std::vector<std::size_t>, PrintError> select_pages(
    std::size_t page_count, std::optional<std::string_view> text,
    const std::vector<std::string>& labels, Subset subset, bool reverse);

}  // namespace dovel_print::range
