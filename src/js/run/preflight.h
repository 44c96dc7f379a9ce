// The token half of the source pre-check: one pass over the text counting,
// per bracket level, the pending right-associative operators (assignments,
// `**`, `=>`, conditional `?`) of the open levels, and runs of prefix
// operators. Fixed tables for the 65 levels; nothing allocated.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dovel_js::run::preflight {

inline constexpr std::size_t kMaxLevel = 64;
inline constexpr std::size_t kMaxPrefixRun = 64;
inline constexpr std::size_t kMaxAssignments = 4096;
inline constexpr std::size_t kMaxPowers = 4096;
inline constexpr std::size_t kMaxArrows = 256;
inline constexpr std::size_t kMaxConditionals = 4096;

// Nothing, or one of `run::refuse`'s two texts.
std::optional<std::string> refuse(std::string_view text);
// The token scan alone, without the length check: whether the text passes.
bool scan(std::string_view text);

}  // namespace dovel_js::run::preflight
