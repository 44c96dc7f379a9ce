// Date stamps: a small checked pattern language for date formats, the month
// and day names of 35 languages, the formatting of one day, and the test of
// which characters the standard (WinAnsi) fonts cannot write.
//
// DATE_LANGUAGES is a constant table: any thread reads it without a lock.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovel_engine::dates {

// Characters (Unicode scalar values) a date format may hold, after trimming.
inline constexpr std::size_t kDateFormatMax = 64;
inline constexpr std::size_t kDateLanguageCount = 35;

using Months = std::array<std::string_view, 12>;
using Weekdays = std::array<std::string_view, 7>;

struct DateLanguage {
    std::string_view code;
    std::string_view name;  // the language's own name
    Months months;          // January first
    Months short_months;
    Weekdays days;          // Sunday first
    Weekdays short_days;
    std::optional<Months> genitive_months;  // the form after a day number
};

extern const std::array<DateLanguage, kDateLanguageCount> DATE_LANGUAGES;

struct Day {
    std::int64_t year = 1970;
    std::uint32_t month = 1;  // 1 to 12
    std::uint32_t day = 1;    // 1 to 31
};

// One run of a pattern: equal unescaped characters in a row, or one escaped
// character.
struct Run {
    std::uint64_t count = 0;
    char32_t ch = 0;
    bool escaped = false;
    bool operator==(const Run&) const = default;
};

std::vector<Run> runs(std::string_view pattern);

// The pattern trimmed of white space, or the refusal message.
std::expected<std::string, std::string> check_date_format(std::string_view pattern);

// The date text of a day by a pattern in a language. Never fails.
std::string format_day(std::string_view pattern, const Day& day, const DateLanguage& language);

// The characters of the text the standard fonts cannot write, each once, in
// order of first appearance; question marks are never reported.
std::string unwritable(std::string_view text);

// The language of a code (trimmed, ASCII case ignored), or none.
const DateLanguage* date_language(std::string_view code);

// The 35 codes in table order joined by ", ".
std::string date_language_codes();

// The text in double quotes with backslash escapes, as messages quote a
// given value.
std::string quoted_debug(std::string_view text);

}  // namespace dovel_engine::dates
