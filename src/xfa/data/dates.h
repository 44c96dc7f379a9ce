// The small date language of form data: date letters (y, m and d runs and
// literal characters, in the style of AcroForm date formats, such as
// "mm/dd/yyyy" or "dddd, mmmm d, yyyy") made from XFA date pictures, and the
// two conversions between ISO dates (year-month-day) and text written by
// date letters. English month and day names only.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xfa/model.h"

namespace dovel_xfa::data::dates {

inline constexpr std::string_view kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                               "July",    "August",   "September", "October", "November", "December"};
inline constexpr std::string_view kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                 "Thursday", "Friday", "Saturday"};

// The date letters of a picture ("date{YYYY-MM-DD}" gives "yyyy-mm-dd"):
// the first clause's body, of the characters "YMDEJ-/., :" only; none
// otherwise.
std::optional<std::string> date_letters(std::string_view picture);
// Runs of one of the letters y, m, d (lowered) and every other character
// alone.
std::vector<std::string> date_tokens(std::string_view letters);
// The date ("2024-03-05", or "2024-3-5") written by the letters; the date
// text unchanged when it is not three numbers or the letters cannot write it.
std::string iso_to_pattern(std::string_view date, std::string_view letters);
// The ISO date of a text written by the letters, or none.
std::optional<std::string> pattern_to_iso(std::string_view text, std::string_view letters);
// The letters of the field's data picture when they hold a numeric year,
// month and day; none otherwise.
std::optional<std::string> data_date_letters(const model::Field& field);
// The letters of the field's display (format) picture when its first
// alternative is a date clause ("date{D MMM YYYY}") holding a year, a month
// (as a number or a name) and a day; none otherwise.
std::optional<std::string> display_date_letters(const model::Field& field);
// The position of the name the text starts with (its first three letters
// when `abbreviated`), ASCII case ignored, and the bytes it takes.
std::optional<std::pair<std::size_t, std::size_t>> name_at(std::string_view text,
                                                           std::span<const std::string_view> names, bool abbreviated);

}  // namespace dovel_xfa::data::dates
