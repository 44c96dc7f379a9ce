// Stamp texts under a fixed clock and offset.
#include <gtest/gtest.h>

#include "engine/session.h"

namespace dovel_engine::session {
namespace {

constexpr std::int64_t kJan5 = 1704416820;  // 2024-01-05 01:07:00 UTC

// The same value at each call, used both as a clock and as a UTC offset, in seconds.
Seconds fixed(std::int64_t v) {
    return [v] { return v; };
}

TEST(StampDateTime, ClockAndOffset) {
    // The offset is added to the clock before the text is made: 01:07 UTC plus 7200 seconds reads
    // 3:07 am. The last argument is the system time, which counts only when no clock is given.
    EXPECT_EQ(stamp_date_time_at(fixed(kJan5), fixed(7200), 0),
              (StampDateTime{"Jan 05, 2024", "3:07 am"}));
    // A clock without an offset source shows UTC.
    EXPECT_EQ(stamp_date_time_at(fixed(kJan5), nullptr, 0),
              (StampDateTime{"Jan 05, 2024", "1:07 am"}));
    // Without a clock the system time is used.
    EXPECT_EQ(stamp_date_time_at(nullptr, fixed(0), kJan5),
              (StampDateTime{"Jan 05, 2024", "1:07 am"}));
}

TEST(StampDateTime, TwelveHourClock) {
    const std::int64_t midnight = 1704412800;  // 2024-01-05 00:00 UTC
    struct Case {
        std::int64_t hour;
        const char* time;
    };
    // Hours 0 and 12 both print as 12, and the suffix changes at noon, so the cases sit on either
    // side of those steps.
    const Case cases[] = {{0, "12:00 am"}, {1, "1:00 am"}, {11, "11:00 am"},
                          {12, "12:00 pm"}, {13, "1:00 pm"}, {23, "11:00 pm"}};
    for (const auto& c : cases) {
        EXPECT_EQ(stamp_date_time_at(fixed(midnight + c.hour * 3600), nullptr, 0).time, c.time);
    }
    // The last second of 2024. Seconds are dropped, not rounded: 23:59:59 stays 11:59 pm and the
    // date doesn't move on.
    EXPECT_EQ(stamp_date_time_at(fixed(1735689599), nullptr, 0),
              (StampDateTime{"Dec 31, 2024", "11:59 pm"}));
}

TEST(StampDateTime, SystemTimeBefore1970) {
    // A negative system time gives one fixed text rather than a date in 1969, by five seconds or
    // by a whole day.
    EXPECT_EQ(stamp_date_time_at(nullptr, fixed(0), -5),
              (StampDateTime{"Jan 00, 0", "12:00 am"}));
    EXPECT_EQ(stamp_date_time_at(nullptr, nullptr, -86400),
              (StampDateTime{"Jan 00, 0", "12:00 am"}));
}

class StampTexts : public ::testing::Test {
protected:
    void SetUp() override {
        session.set_clock(fixed(kJan5));
        session.set_utc_offset(fixed(7200));
    }
    Session session;
};

TEST_F(StampTexts, ByLine) {
    EXPECT_EQ(session.stamp_by_line("Ana"), "By Ana at 3:07 am, Jan 05, 2024");
    // Spaces and tabs around the name are dropped. A name that is then empty takes the "By" part
    // with it, leaving no leading space.
    EXPECT_EQ(session.stamp_by_line("  Ana \t"), "By Ana at 3:07 am, Jan 05, 2024");
    EXPECT_EQ(session.stamp_by_line("  "), "at 3:07 am, Jan 05, 2024");
    EXPECT_EQ(session.stamp_by_line(""), "at 3:07 am, Jan 05, 2024");
}

TEST_F(StampTexts, LineTemplates) {
    EXPECT_EQ(session.stamp_line("  Approved {name} {date} {time}  ", " Ana "),
              "Approved Ana Jan 05, 2024 3:07 am");
    // Unclosed braces and unknown or differently cased names stay as written.
    EXPECT_EQ(session.stamp_line("{name", "Ana"), "{name");
    EXPECT_EQ(session.stamp_line("{Name} {year}", "Ana"), "{Name} {year}");
    // Replaced text is never scanned again.
    EXPECT_EQ(session.stamp_line("{name}", "{date}"), "{date}");
    // The outer braces are plain text around a replaced {name}.
    EXPECT_EQ(session.stamp_line("{{name}}", "A"), "{A}");
}

TEST_F(StampTexts, LineIsCutAt200ScalarValues) {
    EXPECT_EQ(session.stamp_line(std::string(300, 'x'), ""), std::string(200, 'x'));
    std::string wide;
    for (int i = 0; i < 250; ++i) wide += "\xC3\xA9";  // é
    const std::string cut = session.stamp_line(wide, "");
    // 200 characters of two bytes each: the limit counts characters, so none is split.
    EXPECT_EQ(cut.size(), 400u);
    EXPECT_EQ(cut.substr(0, 2), "\xC3\xA9");
    // The cut comes after replacement: 199 letters leave room for just the "J" of the date.
    std::string near = std::string(199, 'x') + "{date}";
    EXPECT_EQ(session.stamp_line(near, ""), std::string(199, 'x') + "J");
}

}  // namespace
}  // namespace dovel_engine::session
