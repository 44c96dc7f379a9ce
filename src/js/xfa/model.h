// Text limits shared by the script layers: one-line texts handed out by
// scripts (messages, addresses, names) are cut to a fixed number of
// characters.
#pragma once

#include <cstddef>
#include <string>

namespace dovel_js::xfa::model {

// Characters (Unicode scalar values) a one-line text keeps.
inline constexpr std::size_t kClipChars = 4096;

// The text unchanged when it has at most 4,096 characters, else its first
// 4,096 characters followed by "…". Counts UTF-8 lead bytes, so the cut
// falls between characters.
std::string clip(std::string text);

}  // namespace dovel_js::xfa::model
