/*
 * Converts day numbers to civil dates and back, and writes or reads dates through pictures made of
 * letter runs. Both conversions first split their input into 400-year cycles with floor_div, so
 * dates before year 1 follow the same path as later ones. format_date and parse_date walk a
 * picture alike, run by run through field_of and run_at, but E is a field on output and a plain
 * character on input. Weekday output goes through days_from_civil, and a day read from text is
 * checked with days_in. The functions keep no mutable state.
 */
#include "js/formcalc/dates.h"

#include <fmt/format.h>

#include <cctype>

#include "js/xfa/model.h"

namespace dovel_js::formcalc::dates {

// The short forms are the first three letters of these names, and parse_date lower-cases the first
// letter by adding 32, so each entry needs an ASCII capital and at least three letters.
const char* const kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};
const char* const kWeekdays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

namespace date_detail {

// 400 * 365 days plus 97 leap days (100 multiples of 4, less 4 centuries, plus 1 for the multiple
// of 400).
constexpr std::int64_t kCycle = 146097;  // days of 400 years

// Days before the first of `month` in a year.
std::uint32_t days_before(std::uint32_t month, bool leap) {
    static constexpr std::uint32_t kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    // `month` must be 1..12, as it indexes the table directly. 1 March of a leap year gives 59 + 1
    // = 60.
    return kBefore[month - 1] + (leap && month > 2 ? 1 : 0);
}

// Reducing the year to 0..399 first lets a 64-bit year fit the 32-bit parameter: -3 becomes 397,
// not a leap year.
bool leap_year(std::int64_t y) { return days_in(static_cast<std::int32_t>(((y % 400) + 400) % 400), 2) == 29; }

// a divided by b rounded toward negative infinity, with the remainder in
// [0, b). Quotients are computed in 64 bits when the dividend fits.
std::int64_t floor_div(__int128 a, std::int64_t b, std::int64_t& rem) {
    if (a >= INT64_MIN / 2 && a <= INT64_MAX / 2) {
        const auto x = static_cast<std::int64_t>(a);
        std::int64_t q = x / b;
        rem = x % b;
        // C++ division truncates toward zero, so a negative remainder is moved up by one divisor:
        // -1 / 400 gives 0 and -1, corrected to -1 and 399.
        if (rem < 0) {
            rem += b;
            --q;
        }
        return q;
    }
    __int128 q = a / b;
    __int128 r = a % b;
    if (r < 0) {
        r += b;
        --q;
    }
    rem = static_cast<std::int64_t>(r);
    return static_cast<std::int64_t>(q);
}

// Whether a byte may begin or end white space (ASCII controls and space,
// or part of a longer UTF-8 sequence).
bool maybe_space(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b <= 0x20 || b >= 0x80;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// The field letter of a picture character, or 0 for a literal.
char field_of(char c, bool weekday) {
    const char u = upper(c);
    if (u == 'D' || u == 'M' || u == 'Y') return u;
    if (weekday && c == 'E') return 'E';
    return 0;
}

// The length of the run of field `f` starting at `i`.
std::size_t run_at(std::string_view p, std::size_t i, char f, bool weekday) {
    std::size_t j = i;
    while (j < p.size() && field_of(p[j], weekday) == f) ++j;
    return j - i;
}

}  // namespace date_detail

Civil civil_from_days(std::int64_t n) {
    using namespace date_detail;
    std::int64_t rem = 0;
    // Widening before the sum keeps extreme day numbers from overflowing. Day 1 gives 693595,
    // which is cycle 4 with 109207 days left, then 2 centuries, 24 four-year groups and 3 years:
    // 1900.
    const std::int64_t cycles = floor_div(static_cast<__int128>(n) + kDayOffset - 1, kCycle, rem);
    std::int64_t d = rem;  // 0..146096 from 1 January of the cycle's first year
    // The last day of a cycle, d = 146096, divides to 4 centuries, but it still belongs to the
    // fourth, hence the cap at 3. The cap on c1 does the same for day 1460 of a four-year group.
    const std::int64_t c100 = std::min<std::int64_t>(d / 36524, 3);
    d -= c100 * 36524;
    const std::int64_t c4 = d / 1461;
    d -= c4 * 1461;
    const std::int64_t c1 = std::min<std::int64_t>(d / 365, 3);
    d -= c1 * 365;
    Civil out;
    out.year = static_cast<std::int64_t>(1 + 400 * static_cast<__int128>(cycles) + 100 * c100 + 4 * c4 + c1);
    const bool leap = leap_year(out.year);
    std::uint32_t m = 12;
    while (m > 1 && days_before(m, leap) > d) --m;
    out.month = m;
    out.day = static_cast<std::uint32_t>(d - days_before(m, leap) + 1);
    return out;
}

std::int64_t days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day) {
    using namespace date_detail;
    std::int64_t rem = 0;
    const std::int64_t cycles = floor_div(static_cast<__int128>(year) - 1, 400, rem);
    const std::int64_t y = rem;  // whole years before this one in its cycle
    const std::int64_t before = 365 * y + y / 4 - y / 100;
    // A month outside 1..12 counts as January, which keeps days_before within its table.
    const std::uint32_t m = month < 1 || month > 12 ? 1 : month;
    return cycles * kCycle + before + days_before(m, leap_year(year)) + day - kDayOffset;
}

std::string format_date(std::int64_t year, std::uint32_t month, std::uint32_t day, std::string_view p) {
    using namespace date_detail;
    std::string out;
    out.reserve(p.size() + 8);
    // With a month outside 1..12 a run of three or more M writes nothing, while shorter runs still
    // print the number.
    const bool named = month >= 1 && month <= 12;
    for (std::size_t i = 0; i < p.size();) {
        const char f = field_of(p[i], true);
        if (f == 0) {
            out += p[i++];
            continue;
        }
        const std::size_t n = run_at(p, i, f, true);
        i += n;
        switch (f) {
            case 'D':
                fmt::format_to(std::back_inserter(out), "{:0{}}", day, n == 1 ? 1 : 2);
                break;
            case 'M':
                if (n <= 2)
                    fmt::format_to(std::back_inserter(out), "{:0{}}", month, n);
                else if (named)
                    out += n == 3 ? std::string_view(kMonths[month - 1], 3) : std::string_view(kMonths[month - 1]);
                break;
            case 'Y':
                if (n <= 2)
                    fmt::format_to(std::back_inserter(out), "{:02}", ((year % 100) + 100) % 100);
                else
                    fmt::format_to(std::back_inserter(out), "{:04}", year);
                break;
            default: {
                // Day 0 was a Sunday, so the remainder indexes kWeekdays directly; adding 7 covers
                // days before it. One or two E write 1 for Sunday up to 7 for Saturday.
                const std::int64_t w = ((days_from_civil(year, month, day) % 7) + 7) % 7;
                if (n <= 2)
                    fmt::format_to(std::back_inserter(out), "{}", w + 1);
                else
                    out += n == 3 ? std::string_view(kWeekdays[w], 3) : std::string_view(kWeekdays[w]);
            }
        }
    }
    return out;
}

std::optional<Civil> parse_date(std::string_view text, std::string_view p) {
    using namespace date_detail;
    if (p.empty()) return std::nullopt;
    if (!text.empty() && (maybe_space(text.front()) || maybe_space(text.back()))) text = xfa::model::trim_space(text);
    // A field that occurs twice in the picture keeps the value of its last run.
    std::optional<std::int64_t> year, month, day;
    std::size_t at = 0;
    for (std::size_t i = 0; i < p.size();) {
        const char f = field_of(p[i], false);
        if (f == 0) {
            if (at >= text.size() || text[at] != p[i]) return std::nullopt;
            ++at;
            ++i;
            continue;
        }
        const std::size_t n = run_at(p, i, f, false);
        i += n;
        if (f == 'M' && n >= 3) {
            // Nine characters hold the longest name, September. `at` stays within the text, so
            // substr cannot throw.
            std::string head(text.substr(at, 9));
            for (char& c : head)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
            bool hit = false;
            for (std::uint32_t m = 0; m < 12 && !hit; ++m) {
                std::string name = kMonths[m];
                name[0] = static_cast<char>(name[0] + 32);
                // The full name is tried before its three-letter form; otherwise "June" would
                // consume just "Jun" and leave the "e" to fail against the next literal.
                if (head.starts_with(name)) {
                    at += name.size();
                } else if (head.starts_with(std::string_view(name).substr(0, 3))) {
                    at += 3;
                } else {
                    continue;
                }
                month = m + 1;
                hit = true;
            }
            if (!hit) return std::nullopt;
            continue;
        }
        // A single letter accepts one or two digits, so "D" reads both 5 and 15; longer runs read
        // at most their own length.
        const std::size_t most = n == 1 ? 2 : n;
        std::size_t read = 0;
        std::int64_t v = 0;
        while (read < most && at < text.size() && text[at] >= '0' && text[at] <= '9') {
            const int digit = text[at] - '0';
            constexpr std::int64_t kTenth = INT64_MAX / 10;
            if (v >= kTenth && (v > kTenth || digit > INT64_MAX % 10)) return std::nullopt;
            v = v * 10 + digit;
            ++read;
            ++at;
        }
        if (read == 0) return std::nullopt;
        // Two-digit years pivot at 30: 29 becomes 2029 and 30 becomes 1930.
        if (f == 'Y' && n <= 2) v += v < 30 ? 2000 : 1900;
        (f == 'Y' ? year : f == 'M' ? month : day) = v;
    }
    // The year is required, while a missing month or day becomes 1, so "YYYY" on "2024" gives 1
    // January 2024.
    if (!year) return std::nullopt;
    const std::int64_t m = month.value_or(1), d = day.value_or(1);
    // This has to come before the days_in call: it makes the narrowing casts fit and rejects bad
    // months, for which days_in would answer 31.
    if (*year < -kMaxReadYear || *year > kMaxReadYear || m < 1 || m > 12) return std::nullopt;
    if (d < 1 || d > days_in(static_cast<std::int32_t>(*year), static_cast<std::uint32_t>(m))) return std::nullopt;
    return Civil{*year, static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(d)};
}

}  // namespace dovel_js::formcalc::dates
