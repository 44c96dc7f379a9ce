// Time values: reading UTCTime and GeneralizedTime, writing them, and the
// conversions from PDF dates and Unix seconds. Proleptic Gregorian calendar,
// days of exactly 86,400 seconds.
#include <fmt/format.h>

#include <limits>

#include "sign/der.h"
#include "sign/text.h"

namespace dovel_sign::der {
namespace {

constexpr std::int64_t kDay = 86'400;

// An unsigned decimal number: an optional "+", then one or more ASCII digits.
std::optional<std::uint32_t> unsigned_field(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so v is below 2^32 before the next multiplication and cannot
        // wrap, however long the text is.
        if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

// A signed decimal number: an optional "+" or "-", then digits.
std::optional<std::int32_t> signed_field(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    const auto v = unsigned_field(s);
    // unsigned_field() accepts a plus sign of its own, so "-+5" would pass without the second
    // test. 2^31 gets through here for the sake of -2147483648; the check on r refuses it when
    // positive.
    if (!v || s.starts_with('+') || *v > 2'147'483'648u) return std::nullopt;
    const std::int64_t r = negative ? -std::int64_t(*v) : std::int64_t(*v);
    if (r > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(r);
}

// Days since 1970-01-01 of a civil date (any year).
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // Years start in March here, which puts the leap day last; January and February belong to the
    // year before. 1970-01-01 becomes year 1969: era 4, year of era 369, day of year 306, and 4 *
    // 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    // Division truncates towards zero, hence the shift for negative years: -1 must land in era -1,
    // not 0.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146'097 + doe - 719'468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, std::int64_t& m, std::int64_t& d) {
    z += 719'468;
    const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
    const std::int64_t doe = z - era * 146'097;
    // Takes out the leap days so that dividing by 365 gives the year. The last term matters on the
    // final day of an era: 146096 - 100 + 4 - 1 = 145999 gives 399, where 146000 would give 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // Month index 0 is March, so 10 and 11 are January and February, which the next line moves to
    // the following year.
    m = mp < 10 ? mp + 3 : mp - 9;
    y = yoe + era * 400 + (m <= 2);
}

bool leap(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

bool real_date(std::int64_t y, std::uint32_t m, std::uint32_t d) {
    static constexpr std::uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Has to come before the table lookup, which would otherwise read outside kDays for month 0 or
    // 13.
    if (m < 1 || m > 12 || d < 1) return false;
    const std::uint32_t last = kDays[m - 1] + (m == 2 && leap(y) ? 1 : 0);
    return d <= last;
}

bool boundary(std::string_view s, std::size_t i) {
    return i == 0 || i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

// s[a, b) when s reaches that far and both ends fall on character boundaries.
std::optional<std::string_view> part(std::string_view s, std::size_t a, std::size_t b) {
    // A cut through a multi-byte character counts as a missing part, so from_pdf() takes its
    // default there.
    if (s.size() < b || !boundary(s, a) || !boundary(s, b)) return std::nullopt;
    return s.substr(a, b - a);
}

}  // namespace

Result<Time> Tlv::time() const {
    // The contents must be valid UTF-8: lossy decoding changes nothing.
    const std::string checked = text::utf8_lossy(contents);
    if (std::string_view(checked) !=
        std::string_view(reinterpret_cast<const char*>(contents.data()), contents.size()))
        return std::unexpected(bad("time"));
    std::string_view s(checked);
    if (s.empty() || s.back() != 'Z') return std::unexpected(bad("times must be in UTC (Z)"));
    s.remove_suffix(1);
    std::size_t p;
    std::uint32_t year;
    auto field = [&](std::size_t a, std::size_t b) -> std::optional<std::uint32_t> {
        if (s.size() < b) return std::nullopt;
        return unsigned_field(s.substr(a, b - a));
    };
    if (tag == 0x17) {
        const auto yy = field(0, 2);
        if (!yy) return std::unexpected(bad("time"));
        // 49 is 2049 and 50 is 1950. encode() picks UTCTime for this same span, so a written year
        // reads back unchanged.
        year = *yy < 50 ? 2000 + *yy : 1900 + *yy;
        p = 2;
    } else if (tag == 0x18) {
        const auto yyyy = field(0, 4);
        if (!yyyy) return std::unexpected(bad("time"));
        year = *yyyy;
        p = 4;
    } else {
        return std::unexpected(bad("expected a time"));
    }
    const auto month = field(p, p + 2), day = field(p + 2, p + 4), hour = field(p + 4, p + 6),
               minute = field(p + 6, p + 8);
    if (!month || !day || !hour || !minute) return std::unexpected(bad("time"));
    std::uint32_t second = 0;
    // Seconds may be absent: 2405011345Z leaves ten characters, short of p + 10 = 12, and gives
    // second 0.
    if (s.size() >= p + 10) {
        const auto sec = field(p + 8, p + 10);
        if (!sec) return std::unexpected(bad("time"));
        second = *sec;
    }
    return Time{year, *month, *day, *hour, *minute, second};
}

Bytes Time::encode() const {
    std::string s;
    std::uint8_t tag;
    if (year >= 1950 && year <= 2049) {
        tag = 0x17;
        s = fmt::format("{:02}{:02}{:02}{:02}{:02}{:02}Z", year % 100, month, day, hour, minute,
                        second);
    } else {
        tag = 0x18;
        s = fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}Z", year, month, day, hour, minute, second);
    }
    return tlv(tag, std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

Time Time::from_unix(std::int64_t t) {
    std::int64_t days = t / kDay;
    std::int64_t s = t - days * kDay;
    // Times before 1970 leave a negative remainder: -1 becomes day -1 and second 86399, which is
    // 1969-12-31 23:59:59.
    if (s < 0) {
        s += kDay;
        --days;
    }
    std::int64_t y, m, d;
    civil_from_days(days, y, m, d);
    // Outside the covered years the date falls back to 1970-01-01, while the time of day is kept.
    if (y < kMinCalendarYear || y > kMaxCalendarYear) {
        y = 1970;
        m = 1;
        d = 1;
    }
    return Time{static_cast<std::uint32_t>(y),
                static_cast<std::uint32_t>(m),
                static_cast<std::uint32_t>(d),
                static_cast<std::uint32_t>(s / 3600),
                static_cast<std::uint32_t>(s % 3600 / 60),
                static_cast<std::uint32_t>(s % 60)};
}

Time Time::add_seconds(std::int64_t seconds) const {
    // A date that does not exist, such as 30 February, counts as 1970-01-01 and keeps only its
    // time of day.
    std::int64_t base = 0;
    if (year <= kMaxCalendarYear && real_date(year, month, day))
        base = days_from_civil(year, month, day) * kDay;
    __int128 total = static_cast<__int128>(base) + 3600 * static_cast<__int128>(hour) +
                     60 * static_cast<__int128>(minute) + second + seconds;
    constexpr __int128 lo = std::numeric_limits<std::int64_t>::min();
    constexpr __int128 hi = std::numeric_limits<std::int64_t>::max();
    // The sum is formed in 128 bits and clamped to what from_unix() takes, so a huge shift cannot
    // overflow.
    if (total < lo) total = lo;
    if (total > hi) total = hi;
    return from_unix(static_cast<std::int64_t>(total));
}

std::optional<Time> Time::from_pdf(std::string_view text) {
    std::string_view s = text;
    if (s.starts_with("D:")) s.remove_prefix(2);
    bool ok = true;
    auto field = [&](std::size_t a, std::size_t b, std::uint32_t fallback) -> std::uint32_t {
        const auto piece = part(s, a, b);
        if (!piece) return fallback;
        const auto v = unsigned_field(*piece);
        // A missing part takes its default, but one that is present and not a number drops the
        // whole date once the fields are read.
        if (!v) ok = false;
        return v.value_or(0);
    };
    const auto year_text = part(s, 0, 4);
    if (!year_text) return std::nullopt;
    const auto year = unsigned_field(*year_text);
    if (!year || *year == 0) return std::nullopt;
    Time t{*year,           field(4, 6, 1),   field(6, 8, 1),
           field(8, 10, 0), field(10, 12, 0), field(12, 14, 0)};
    if (!ok) return std::nullopt;
    if (s.size() <= 14) return t;
    const char relation = s[14];
    // Without an offset the fields are returned as read; with one they pass through add_seconds(),
    // which carries hour 25 into the next day.
    if (relation != '+' && relation != '-') return t;
    auto offset = [&](std::size_t a, std::size_t b) -> std::int64_t {
        const auto piece = part(s, a, b);
        if (!piece) return 0;
        return signed_field(*piece).value_or(0);
    };
    // The character at 17 is the apostrophe and is skipped. Time ahead of UTC must be reduced:
    // 20240501154500+02'00 gives a shift of 7200 and 13:45:00 UTC.
    const std::int64_t shift = 3600 * offset(15, 17) + 60 * offset(18, 20);
    return t.add_seconds(relation == '+' ? -shift : shift);
}

std::string Time::display() const {
    return fmt::format("{:04}.{:02}.{:02} {:02}:{:02}:{:02} UTC", year, month, day, hour, minute,
                       second);
}

}  // namespace dovel_sign::der
