// AF dates: writing a date and time with a pattern of format letters
// ("mm/dd/yyyy", "h:MM tt") and reading one back leniently (month names in
// any case, names of the table or English, compact digit runs, am/pm).
// The one process-wide table of month and day names, DATE_NAMES, holds the
// English names and is only read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dovel_forms::af::format {

struct DateParts {
    std::int32_t year = 2000;
    std::uint32_t month = 1;   // 1 to 12
    std::uint32_t day = 1;     // 1 to 31
    std::uint32_t hour = 0;    // 0 to 23
    std::uint32_t minute = 0;  // 0 to 59
    std::uint32_t second = 0;  // 0 to 59
    bool operator==(const DateParts&) const = default;
};

// Month and day names in calendar order, January and Sunday first.
struct DateNames {
    std::array<std::string, 12> months;
    std::array<std::string, 12> short_months;
    std::array<std::string, 7> days;
    std::array<std::string, 7> short_days;

    static const DateNames& english();
    bool operator==(const DateNames&) const = default;
};

// The process-wide names behind a reader-writer lock. Readers take a copy
// under the read lock and format with the copy; nothing writes them.
class SharedDateNames {
public:
    DateNames copy() const;
};

inline constexpr SharedDateNames DATE_NAMES{};

// Value texts longer than this keep their names as they are.
inline constexpr std::size_t kMaxNamedValueBytes = 1024;
// Names longer than this (in characters) are not looked for.
inline constexpr std::size_t kMaxNameChars = 32;

// The date written with the pattern: each run of one letter is a field
// (y year, m month, d day, H/h hour, M minute, s second, t am/pm), every
// other character is copied.
std::string format_date_in(const DateParts& date, std::string_view pattern, const DateNames& names);

// The value read as a date of the pattern with the process-wide names; a
// second try leaves day names out of what is expected.
std::optional<DateParts> parse_date(std::string_view value, std::string_view pattern);

// The value with the month and day names of `names` (and the English ones)
// replaced by English names, each set off by blanks from letters and digits.
std::string english_names(std::string_view value, std::string_view pattern, const DateNames& names);

// The value read as a date of the pattern: numbers taken by the pattern's
// fields in order, a month also by its name.
std::optional<DateParts> read_date(std::string_view value, std::string_view pattern,
                                   const DateNames& names);

// The form in which names are compared: I, İ and ı give "i", ς gives "σ",
// from U+00C0 up the full lower-case mapping without U+0307, below it only
// A to Z change.
std::string fold(char32_t c);
std::string folded(std::string_view text);

// The position of the first name whose folded form begins with the folded
// word; none for a word of fewer than three characters.
std::optional<std::size_t> month_named(std::string_view folded_word,
                                       std::span<const std::string> names);

// The steps of reading a date, for its tests.
namespace reading {

// The digit runs of the value not yet taken, front first.
using Numbers = std::deque<std::string>;

// A finished word of the value: a digit run joins the numbers; another word
// that names a month sets `month` (1 to 12). The word is cleared.
void word(const DateNames& names, std::string& word, Numbers& numbers,
          std::optional<std::uint32_t>& month);

// One number for a field of `width` digits (0: any) that may split a run
// when `splittable`, with `left` fields of its group still to read
// (itself included) and the next field's width; `split` tells whether the
// last take split a run, and is updated.
std::optional<std::uint32_t> number(Numbers& numbers, bool& split, std::size_t width,
                                    bool splittable, std::size_t left, std::size_t next_width);

}  // namespace reading

}  // namespace dovel_forms::af::format

namespace dovel_forms::af {

// An ISO date of a converted XFA form ("2024-03-15" or "20240315") that
// writes back to the same text; none otherwise.
std::optional<format::DateParts> iso_date(std::string_view text);

}  // namespace dovel_forms::af
