// Calendar arithmetic and date pictures of FormCalc's date functions. Days
// are counted in the proleptic Gregorian calendar with 1 for 1900-01-01
// (0 is 1899-12-31, 25568 is 1970-01-01); every conversion works in
// 400-year cycles of 146,097 days, so any year converts exactly. Names are
// English; there are no other languages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dovel_js::formcalc::dates {

// The days of `month` of `year` (the year taken modulo 400); 31 when the
// month is outside 1..12.
constexpr std::uint32_t days_in(std::int32_t year, std::uint32_t month) {
    switch (month) {
        case 4: case 6: case 9: case 11: return 30;
        case 2: {
            const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
            return leap ? 29 : 28;
        }
        default: return 31;
    }
}

// Offset between the day number and the count of days from 0001-01-01
// (that day being 1).
inline constexpr std::int64_t kDayOffset = 693595;
// Years a date read from text may have, either side of zero.
inline constexpr std::int64_t kMaxReadYear = 200000;

struct Civil {
    std::int64_t year = 0;
    std::uint32_t month = 1, day = 1;
    friend bool operator==(const Civil&, const Civil&) = default;
};

// The civil date of a day number.
Civil civil_from_days(std::int64_t n);
// The day number of a civil date (month 1..12, day 1..31).
std::int64_t days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day);

// The date written with an output picture: runs of D, M, Y (either case)
// and E (upper case only) are fields; every other character is copied.
std::string format_date(std::int64_t year, std::uint32_t month, std::uint32_t day, std::string_view picture);
// The date an input picture reads from a text (trimmed): D, M and Y runs
// read numbers (MMM and longer a month name), every other character must
// match exactly; text left over is ignored. None when no valid date.
std::optional<Civil> parse_date(std::string_view text, std::string_view picture);

// Month and weekday names (index 0 = January, Sunday).
extern const char* const kMonths[12];
extern const char* const kWeekdays[7];

}  // namespace dovel_js::formcalc::dates
