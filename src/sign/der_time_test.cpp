/*
 * Checks DER and PDF time handling through fixed tables. Time text is wrapped in a DER element and
 * parsed, or a Time is encoded and compared with such an element. Other tables convert Unix
 * seconds, shift times by a number of seconds and parse PDF date strings. Between them they pin
 * where out-of-range fields are kept as read and where they are normalised, since parsing and
 * ordering keep them while moving by seconds does not.
 */
#include <gtest/gtest.h>

#include <string>

#include "sign/der.h"

namespace dovel_sign::der {
namespace {

Bytes element(std::uint8_t tag, std::string_view text) {
    return tlv(tag, View(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// UTCTime years below 50 belong to 20xx and the rest to 19xx, so 49 reads as 2049 and 50 as 1950.
// Missing seconds count as zero, while missing minutes are an error. Fields are not range-checked:
// 241301997575Z keeps month 13 and hour 99.
TEST(DerTime, ReadingUtcAndGeneralizedTimes) {
    struct Case {
        std::uint8_t tag;
        const char* text;
        Time want;
        const char* error = nullptr;
    };
    // The two 0x02 rows fix the order of the checks: 123 fails for lacking the Z before its tag is
    // looked at, and only 123Z gets as far as the tag error.
    const Case cases[] = {
        {0x17, "240501134500Z", {2024, 5, 1, 13, 45, 0}},
        {0x17, "9912312359Z", {1999, 12, 31, 23, 59, 0}},
        {0x17, "490101000000Z", {2049, 1, 1, 0, 0, 0}},
        {0x17, "500101000000Z", {1950, 1, 1, 0, 0, 0}},
        {0x17, "0001010000Z", {2000, 1, 1, 0, 0, 0}},
        {0x17, "241301997575Z", {2024, 13, 1, 99, 75, 75}},
        {0x18, "20240501134500.123Z", {2024, 5, 1, 13, 45, 0}},
        {0x18, "20240501134500Z", {2024, 5, 1, 13, 45, 0}},
        {0x18, "202405011345Z", {2024, 5, 1, 13, 45, 0}},
        {0x18, "99991231235959Z", {9999, 12, 31, 23, 59, 59}},
        {0x17, "+4+5+1+1+1+1Z", {2004, 5, 1, 1, 1, 1}},
        {0x18, "20240501134500+0100", {}, "times must be in UTC (Z)"},
        {0x18, "", {}, "times must be in UTC (Z)"},
        {0x18, "2024050113Z", {}, "time"},
        {0x17, "2405011345x0Z", {}, "time"},
        {0x17, "24-501134500Z", {}, "time"},
        {0x17, "2405011345000Z", {2024, 5, 1, 13, 45, 0}},
        {0x02, "123Z", {}, "expected a time"},
        {0x02, "123", {}, "times must be in UTC (Z)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Bytes in = element(c.tag, c.text);
        // The result of read is dereferenced unchecked, so a row must form a readable element;
        // failures are expected from time() alone.
        auto t = Tlv::read(in, false)->time();
        if (c.error) {
            ASSERT_FALSE(t);
            EXPECT_EQ(t.error().message(), std::string("malformed data: ") + c.error);
        } else {
            ASSERT_TRUE(t) << t.error().message();
            EXPECT_EQ(*t, c.want);
        }
    }
    // The length 0x0D covers the 13 bytes up to the final Z, so the UTC check passes and the 0xFF
    // inside the seconds is what fails.
    const Bytes not_utf8 = {0x17, 0x0D, '2', '4', '0', '5',  '0', '1',
                            '1',  '3',  '4', '5', '0', 0xFF, 'Z'};
    EXPECT_EQ(Tlv::read(not_utf8, false)->time().error().message(), "malformed data: time");
}

TEST(DerTime, WritingPicksTheTypeByYear) {
    struct Case {
        Time t;
        std::uint8_t tag;
        const char* text;
    };
    // The rows sit on both sides of the two-digit range: 1950 and 2049 still use tag 0x17, while
    // 1949 and 2050 need 0x18. Years under 1000 are padded to four digits, and 12345 is written
    // with all five.
    const Case cases[] = {
        {{2049, 12, 31, 23, 59, 59}, 0x17, "491231235959Z"},
        {{2050, 1, 1, 0, 0, 0}, 0x18, "20500101000000Z"},
        {{1950, 1, 1, 0, 0, 0}, 0x17, "500101000000Z"},
        {{1949, 12, 31, 0, 0, 0}, 0x18, "19491231000000Z"},
        {{900, 1, 2, 3, 4, 5}, 0x18, "09000102030405Z"},
        {{12345, 1, 1, 0, 0, 0}, 0x18, "123450101000000Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.t.encode(), element(c.tag, c.text));
        // Four-digit years read back as written.
        if (c.t.year >= 1000 && c.t.year <= 9999) {
            EXPECT_EQ(*Tlv::only(c.t.encode(), false)->time(), c.t);
        }
    }
}

TEST(DerTime, UnixSecondsAndMoving) {
    struct Case {
        std::int64_t seconds;
        Time want;
    };
    // Negative counts round down to the earlier day: -1 is day -1 at second 86399, hence 23:59:59
    // on 31 December 1969.
    const Case cases[] = {
        {0, {1970, 1, 1, 0, 0, 0}},
        {-1, {1969, 12, 31, 23, 59, 59}},
        {-86400, {1969, 12, 31, 0, 0, 0}},
        {951782400, {2000, 2, 29, 0, 0, 0}},
        {1714571100, {2024, 5, 1, 13, 45, 0}},
        {-62135596800, {1, 1, 1, 0, 0, 0}},
        {253402300799, {9999, 12, 31, 23, 59, 59}},
        // Outside the calendar's years: 1970-01-01 at the time of day.
        {std::numeric_limits<std::int64_t>::max(), {1970, 1, 1, 15, 30, 7}},
    };
    for (const Case& c : cases) EXPECT_EQ(Time::from_unix(c.seconds), c.want) << c.seconds;

    EXPECT_EQ((Time{2024, 2, 28, 23, 0, 0}).add_seconds(7200), (Time{2024, 2, 29, 1, 0, 0}));
    EXPECT_EQ((Time{2023, 2, 28, 23, 0, 0}).add_seconds(7200), (Time{2023, 3, 1, 1, 0, 0}));
    // A date that does not exist, such as month 13 or 29 February 2023, becomes 1970-01-01 even
    // when moved by zero seconds, and its time of day is kept. An hour too large carries over
    // instead: 99 hours are 4 days and 3 hours, giving 5 January 03:00.
    EXPECT_EQ((Time{2024, 13, 5, 10, 20, 30}).add_seconds(0), (Time{1970, 1, 1, 10, 20, 30}));
    EXPECT_EQ((Time{2023, 2, 29, 0, 0, 0}).add_seconds(0), (Time{1970, 1, 1, 0, 0, 0}));
    EXPECT_EQ((Time{2024, 1, 1, 99, 0, 0}).add_seconds(0), (Time{2024, 1, 5, 3, 0, 0}));
    EXPECT_EQ((Time{2024, 1, 1, 0, 0, 0}).add_seconds(-1), (Time{2023, 12, 31, 23, 59, 59}));
    // Extreme moves saturate instead of wrapping.
    EXPECT_EQ(
        (Time{2024, 1, 1, 0, 0, 0}).add_seconds(std::numeric_limits<std::int64_t>::max()).year,
        1970u);
    // The saturated count lies outside the calendar's years, so the date falls back to 1970.
    EXPECT_EQ(
        (Time{2024, 1, 1, 0, 0, 0}).add_seconds(std::numeric_limits<std::int64_t>::min()).year,
        1970u);
}

TEST(DerTime, PdfDates) {
    struct Case {
        const char* text;
        std::optional<Time> want;
    };
    // Offsets are taken off to reach UTC: 15:45 at +02'00' is 13:45, and midnight at -05'00' is
    // 05:00. Month 13 survives without an offset, but with +00'00' the date goes through
    // normalising and becomes 1970-01-01. The last literal is split because a hexadecimal escape
    // would otherwise swallow the digits 01.
    const Case cases[] = {
        {"D:20240501154500+02'00'", Time{2024, 5, 1, 13, 45, 0}},
        {"D:20240101000000+01'30'", Time{2023, 12, 31, 22, 30, 0}},
        {"D:20240101000000-05'00'", Time{2024, 1, 1, 5, 0, 0}},
        {"D:20240101000000-05'30", Time{2024, 1, 1, 5, 30, 0}},
        {"D:20240101000000-05", Time{2024, 1, 1, 5, 0, 0}},
        {"D:20240101000000-", Time{2024, 1, 1, 0, 0, 0}},
        {"D:20240101000000+xx'yy'", Time{2024, 1, 1, 0, 0, 0}},
        {"D:20240101000000+-1'00'", Time{2024, 1, 1, 1, 0, 0}},
        {"D:20240101000000Z", Time{2024, 1, 1, 0, 0, 0}},
        {"D:20240101000000Z00'00'", Time{2024, 1, 1, 0, 0, 0}},
        {"20240101000000", Time{2024, 1, 1, 0, 0, 0}},
        {"D:2024", Time{2024, 1, 1, 0, 0, 0}},
        {"D:202405", Time{2024, 5, 1, 0, 0, 0}},
        {"D:2024050", Time{2024, 5, 1, 0, 0, 0}},
        {"D:2024010112", Time{2024, 1, 1, 12, 0, 0}},
        {"D:20241301", Time{2024, 13, 1, 0, 0, 0}},
        {"D:20241301000000+00'00'", Time{1970, 1, 1, 0, 0, 0}},
        {"D:0000", std::nullopt},
        {"D:20x4", std::nullopt},
        {"D:202", std::nullopt},
        {"", std::nullopt},
        {"D:2024ab", std::nullopt},
        // A field whose positions cut a character takes its default.
        {"D:20241\xC3\xA9", Time{2024, 1, 1, 0, 0, 0}},
        {"D:2024\xC3\xA9"
         "01",
         std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(Time::from_pdf(c.text), c.want) << c.text;
}

TEST(DerTime, DisplayAndOrder) {
    EXPECT_EQ((Time{2024, 5, 1, 13, 45, 0}).display(), "2024.05.01 13:45:00 UTC");
    EXPECT_EQ((Time{900, 1, 1, 0, 0, 0}).display(), "0900.01.01 00:00:00 UTC");
    EXPECT_EQ((Time{12345, 1, 1, 0, 0, 0}).display(), "12345.01.01 00:00:00 UTC");
    EXPECT_EQ(fmt::format("{}", Time{2024, 5, 1, 13, 45, 0}), "2024.05.01 13:45:00 UTC");
    // Field by field, without normalising.
    EXPECT_LT((Time{2024, 5, 1, 0, 0, 0}), (Time{2024, 5, 1, 0, 0, 1}));
    EXPECT_LT((Time{2024, 12, 31, 0, 0, 0}), (Time{2024, 13, 1, 0, 0, 0}));
    // Hour 99 on 1 January really falls on 5 January, yet it sorts before 2 January because the
    // day is compared before the hour.
    EXPECT_LT((Time{2024, 1, 1, 99, 0, 0}), (Time{2024, 1, 2, 0, 0, 0}));
}

}  // namespace
}  // namespace dovel_sign::der
