// Where a run of text without spaces may be broken into lines: the Unicode
// line-breaking rules as ICU applies them, with its dictionaries for the
// scripts written without spaces between words (Thai, Lao, Khmer, Burmese)
// and its rules for Chinese, Japanese and Korean.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>


namespace dovel_fonts::line_breaks {

// Every line-break boundary ICU's root-locale line breaker finds strictly
// inside the text, as ascending byte offsets on character boundaries, with
// no filtering by script (none when ICU's breaker can't be made).
std::vector<std::size_t> icu_boundaries(std::string_view text);

// Longest text looked at; a longer one is broken only where it holds
// spaces (no opportunities inside it are given).
inline constexpr std::size_t kMaxBrokenText = 1 << 20;

// The break opportunities strictly inside the text next to a character of
// a script written without spaces between words (Thai, Lao, Khmer, Burmese)
// or of the CJK scripts, as ascending byte offsets on character boundaries;
// none elsewhere (Latin words keep their hyphens and slashes whole), or
// when ICU's line breaker can't be made.
std::vector<std::size_t> opportunities(std::string_view text);

// How many texts this run has handed to ICU's line breaker (each call of
// `icu_boundaries` that reaches it), for checking which texts need it.
std::size_t texts_given_to_icu();

// The text cut at its opportunities (at least one piece, the text itself
// when it has none).
std::vector<std::string_view> segments(std::string_view text);

}  // namespace dovel_fonts::line_breaks
