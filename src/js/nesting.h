// The lexical half of the source pre-check: a scan that follows every
// plausible reading of a script text at once (code, strings, template text,
// regular expressions, comments) without parsing it, and measures how deeply
// each reading nests brackets, runs of prefix operators and `?`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovel_js::nesting {

// Limits of the reading scan; passing one refuses the text.
inline constexpr std::uint32_t kMaxDepth = 64;
inline constexpr std::uint32_t kMaxUnaryRun = 64;
inline constexpr std::uint32_t kMaxQuestions = 4096;
inline constexpr std::size_t kMaxReadings = 16;

enum class Mode : std::uint8_t { Code, String, Template, Regex, LineComment, BlockComment };

// One interpretation of the text up to the current byte. The payload fields
// (quote; in_class and groups) are kept 0 outside their modes, so the
// default comparison is the readings' equality and order.
struct Reading {
    Mode mode = Mode::Code;
    std::uint8_t quote = 0;     // String: the quote byte
    bool in_class = false;      // Regex: inside [...]
    std::uint32_t groups = 0;   // Regex: open groups
    std::uint32_t skip = 0;     // bytes to pass over unexamined
    std::vector<std::uint32_t> templates;  // per open ${: braces opened inside it
    std::uint32_t depth = 0;
    std::uint32_t unary = 0;
    std::uint32_t questions = 0;

    auto operator<=>(const Reading&) const = default;
    bool operator==(const Reading&) const = default;
    // Same mode (with payload), skip and template stack.
    bool same_shape(const Reading& o) const;
};

// Merges each run of same-shaped readings of a sorted list into its first
// one, which takes the largest depth, unary run and question count.
void settle(std::vector<Reading>& readings);

// The reading scan over the whole text (no length limit): whether it stays
// within the limits above.
bool scan(std::string_view text);

}  // namespace dovel_js::nesting
