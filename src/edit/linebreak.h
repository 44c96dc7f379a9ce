// Where a text may be broken into rows besides its white space: between
// Chinese, Japanese and Korean characters (with the rules that keep closing
// and opening punctuation, small kana and marks attached) and between Thai
// words, which a dictionary segmenter finds.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace dovel_edit::linebreak {

// Break opportunities as byte offsets, ascending, each strictly inside the
// text and on a character boundary; empty for a text of one character.
std::vector<std::size_t> breaks(std::string_view text);
// The Thai word boundaries the segmenter reports that pass the break rule.
std::vector<std::size_t> thai_breaks(std::string_view text);

}  // namespace dovel_edit::linebreak
