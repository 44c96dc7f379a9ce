// Number words of FormCalc's WordNum (English only) and the two decoders
// of its Decode: character references and URL percent escapes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dovel_js::formcalc::words {

// Amounts WordNum spells are below this.
inline constexpr double kWordLimit = 1e12;

// 0..999 in words ("One Hundred Twenty-Three"; 0 is "Zero").
std::string words_below_1000(std::uint64_t n);
// A number in words, optionally as dollars and cents ("One Dollar And 50
// Cents"); the empty text when it is negative, not finite or 10^12 or more.
std::string word_num(double x, bool currency);

// Numeric (&#65; &#x41;) and named references replaced by their
// characters: the five XML names always, the HTML 4.01 names in HTML mode;
// anything else is kept as written.
std::string decode_entities(std::string_view s, bool html);
// Every "%" and two hexadecimal digits replaced by the byte they spell,
// the bytes then read as UTF-8 (invalid sequences as U+FFFD).
std::string decode_percent(std::string_view s);
// The character an HTML 4.01 entity name stands for.
std::optional<char32_t> html_entity(std::string_view name);

}  // namespace dovel_js::formcalc::words
