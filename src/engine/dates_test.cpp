/*
 * Pins the date patterns, the language table and the session's date settings by exact text.
 * Pattern and formatting cases run from tables, so a failure names the pattern that gave it.
 * Language names are checked in two ways: a few records against written lists, and the full month
 * and weekday names of the whole table against ICU's own output. The last test drives a session
 * with a fixed clock, so its texts do not depend on the day of the run.
 */
#include "engine/dates.h"

#include <gtest/gtest.h>

#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/gregocal.h>

#include <string>

#include "engine/session.h"

namespace dovel_engine::dates {
namespace {

// EXPECT_NE does not stop the test, so a missing code is reported and the first table entry is
// used to avoid a null dereference.
const DateLanguage& lang(std::string_view code) {
    const DateLanguage* l = date_language(code);
    EXPECT_NE(l, nullptr) << code;
    return l ? *l : DATE_LANGUAGES[0];
}

// The length cases sit on the limit of 64: 60 dashes and dddd pass, 61 dashes and yyyy make 65 and
// fail, and 64 characters with blanks around them pass because trimming comes first. Sixty-four
// backslashes are 32 escaped pairs, within the limit but with no date code left.
TEST(DateFormats, CheckedInOrder) {
    struct Case {
        std::string pattern;
        std::string result;  // the trimmed pattern, or "!" and the refusal
    } cases[] = {
        {"  dd.mm.yyyy \t", "dd.mm.yyyy"},
        {"", "!the date format is empty"},
        {" \u3000 ", "!the date format is empty"},
        {std::string(64, 'd').replace(0, 60, std::string(60, '-')), std::string(60, '-') + "dddd"},
        {std::string(61, '-') + "yyyy", "!the date format is longer than 64 characters"},
        {"  " + std::string(60, '-') + "yyyy  ", std::string(60, '-') + "yyyy"},
        {"H:mm", "!`H` is a time letter (H h M s t); put \\ before it to show it as is"},
        {"hello", "!`h` is a time letter (H h M s t); put \\ before it to show it as is"},
        {"d M", "!`M` is a time letter (H h M s t); put \\ before it to show it as is"},
        {"d \\H", "d \\H"},
        {"abc", "!the date format shows no year (y), month (m) or day (d)"},
        {"\\d\\m\\y", "!the date format shows no year (y), month (m) or day (d)"},
        {std::string(64, '\\'), "!the date format shows no year (y), month (m) or day (d)"},
        {"yyy", "!`yyy` is not a date code; use yy or yyyy"},
        {"y", "!`y` is not a date code; use yy or yyyy"},
        {"ddddd", "!`ddddd` is not a date code; use d, dd, ddd or dddd"},
        {"mmmmm", "!`mmmmm` is not a date code; use m, mm, mmm or mmmm"},
        {"yyyy", "yyyy"},
        {"m", "m"},
        {"d", "d"},
        {"\\yyyy", "!`yyy` is not a date code; use yy or yyyy"},
        {"dd\\d", "dd\\d"},
    };
    for (const auto& c : cases) {
        auto r = check_date_format(c.pattern);
        EXPECT_EQ(r ? *r : "!" + r.error(), c.result) << c.pattern;
    }
}

// "é" takes two bytes in UTF-8, yet "é.é" gives three runs, which shows that runs are made of
// characters. The two "é" stay apart because only neighbours join.
TEST(DateFormats, Runs) {
    EXPECT_EQ(runs("dd\\d"), (std::vector<dates::Run>{{2, U'd', false}, {1, U'd', true}}));
    EXPECT_EQ(runs("d\\"), (std::vector<dates::Run>{{1, U'd', false}, {1, U'\\', true}}));
    EXPECT_EQ(runs("\\dd"), (std::vector<dates::Run>{{1, U'd', true}, {1, U'd', false}}));
    EXPECT_EQ(runs("é.é"), (std::vector<dates::Run>{{1, U'é', false}, {1, U'.', false}, {1, U'é', false}}));
    EXPECT_TRUE(runs("").empty());
}

TEST(DateFormats, FormatsADay) {
    const Day march5{2024, 3, 5};
    // The odd days show what happens outside the ranges: year 10000 is held at 9999 for yyyy while
    // yy gives 00, month 13 and the weekday of that day fall back to numbers, and 31 February
    // still gets a weekday, the one of 2 March.
    struct Case {
        const char* pattern;
        const char* language;
        Day day;
        const char* text;
    } cases[] = {
        {"m/d/yyyy", "en", march5, "3/5/2024"},
        {"dd.mm.yyyy", "en", march5, "05.03.2024"},
        {"yy", "en", march5, "24"},
        {"dddd, mmmm d, yyyy", "en", march5, "Tuesday, March 5, 2024"},
        {"ddd mmm", "en", march5, "Tue Mar"},
        {"d. mmmm yyyy", "cs", march5, "5. března 2024"},
        {"mmmm yyyy", "cs", march5, "březen 2024"},
        {"dddd mmmm", "cs", march5, "úterý březen"},
        {"dd\\d", "en", march5, "05d"},
        {"d \\H", "en", march5, "5 H"},
        {"d\\", "en", march5, "5\\"},
        {"yyyy", "en", Day{0, 1, 1}, "0000"},
        {"yyyy", "en", Day{-5, 1, 1}, "0000"},
        {"yyyy yy", "en", Day{10000, 1, 1}, "9999 00"},
        {"yy", "en", Day{2000, 1, 1}, "00"},
        {"yy", "en", Day{-1, 1, 1}, "99"},
        {"dddd mmmm", "en", Day{0, 1, 1}, "1 January"},
        {"dddd ddd mmmm mmm mm", "en", Day{2024, 13, 1}, "1 1 13 13 13"},
        {"dddd", "en", Day{2024, 2, 31}, "Saturday"},  // validity within the month is not tested
        {"dddd", "en", Day{1, 1, 1}, "Monday"},
        {"dddd", "en", Day{9999, 12, 31}, "Friday"},
        {"mmm dddd", "de", march5, "März Dienstag"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_day(c.pattern, c.day, lang(c.language)), c.text) << c.pattern;
}

TEST(DateLanguages, TableOrderAndWrittenRecords) {
    EXPECT_EQ(date_language_codes(),
              "en, ja, zh-hans, zh-hant, cs, pt-br, de, es, fr, ru, kk, bg, te, hu, uk, it, ar, ckb, fa, pl, sl, "
              "el, tr, lt, id, vi, fi, sq, th, ca, ro, lo, hi, ko, nb");
    const DateLanguage& en = lang("en");
    EXPECT_EQ(en.months, (Months{"January", "February", "March", "April", "May", "June", "July", "August",
                                 "September", "October", "November", "December"}));
    EXPECT_EQ(en.short_months,
              (Months{"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"}));
    EXPECT_EQ(en.days, (Weekdays{"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"}));
    EXPECT_EQ(en.short_days, (Weekdays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"}));
    EXPECT_FALSE(en.genitive_months);
    const DateLanguage& cs = lang("cs");
    EXPECT_EQ(cs.name, "Čeština");
    EXPECT_EQ(cs.months, (Months{"leden", "únor", "březen", "duben", "květen", "červen", "červenec", "srpen",
                                 "září", "říjen", "listopad", "prosinec"}));
    EXPECT_EQ(cs.short_months,
              (Months{"led", "úno", "bře", "dub", "kvě", "čvn", "čvc", "srp", "zář", "říj", "lis", "pro"}));
    EXPECT_EQ(cs.days, (Weekdays{"neděle", "pondělí", "úterý", "středa", "čtvrtek", "pátek", "sobota"}));
    EXPECT_EQ(cs.short_days, (Weekdays{"ne", "po", "út", "st", "čt", "pá", "so"}));
    // This is an ASSERT because the next check dereferences the optional.
    ASSERT_TRUE(cs.genitive_months);
    EXPECT_EQ(*cs.genitive_months, (Months{"ledna", "února", "března", "dubna", "května", "června", "července",
                                           "srpna", "září", "října", "listopadu", "prosince"}));
    const DateLanguage& de = lang("de");
    EXPECT_EQ(de.months, (Months{"Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August",
                                 "September", "Oktober", "November", "Dezember"}));
    EXPECT_EQ(de.short_months, (Months{"Jan.", "Feb.", "März", "Apr.", "Mai", "Juni", "Juli", "Aug.", "Sept.",
                                       "Okt.", "Nov.", "Dez."}));
    EXPECT_EQ(de.days,
              (Weekdays{"Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag"}));
    EXPECT_EQ(de.short_days, (Weekdays{"So.", "Mo.", "Di.", "Mi.", "Do.", "Fr.", "Sa."}));
    EXPECT_FALSE(de.genitive_months);
    std::string genitive;
    for (const auto& l : DATE_LANGUAGES)
        if (l.genitive_months) genitive += std::string(l.code) + " ";
    EXPECT_EQ(genitive, "cs ru uk pl sl el lt vi fi ca ");
    for (const auto& l : DATE_LANGUAGES) {
        for (auto s : l.months) EXPECT_FALSE(s.empty()) << l.code;
        for (auto s : l.days) EXPECT_FALSE(s.empty()) << l.code;
    }
}

// The table's spelling of the code comes back, not the given one. An empty text matches no entry
// because the lengths must agree.
TEST(DateLanguages, LookUpIgnoresCaseAndBlanks) {
    EXPECT_EQ(date_language(" FR ")->code, "fr");
    EXPECT_EQ(date_language("ZH-Hant")->code, "zh-hant");
    EXPECT_EQ(date_language("xx"), nullptr);
    EXPECT_EQ(date_language(""), nullptr);
}

// Every language and month by ICU's own formatting of the same pattern.
TEST(DateLanguages, MatchIcuFormatting) {
    // These must stay in the order of the language table, as locale i is compared with entry i.
    // Locale names use an underscore where the codes have a hyphen.
    const char* locales[] = {"en", "ja", "zh_Hans", "zh_Hant", "cs", "pt_BR", "de", "es", "fr", "ru", "kk", "bg",
                             "te", "hu", "uk", "it", "ar", "ckb", "fa", "pl", "sl", "el", "tr", "lt", "id", "vi",
                             "fi", "sq", "th", "ca", "ro", "lo", "hi", "ko", "nb"};
    for (std::size_t i = 0; i < kDateLanguageCount; ++i) {
        UErrorCode err = U_ZERO_ERROR;
        // Our digits are always Latin ones.
        const icu::Locale loc((std::string(locales[i]) + "@numbers=latn").c_str());
        // EEEE and MMMM are ICU's full weekday and month names, the month in the form used beside
        // a day, so languages with genitive months are tested in that form.
        icu::SimpleDateFormat f(icu::UnicodeString::fromUTF8("EEEE d MMMM y"), loc, err);
        ASSERT_TRUE(U_SUCCESS(err)) << locales[i];
        // The calendar takes ownership of the zone it is given, and getGMT returns a shared one,
        // hence the clone.
        icu::GregorianCalendar cal(icu::TimeZone::getGMT()->clone(), loc, err);
        // Locales such as th and fa can bring a calendar of their own; a Gregorian one keeps the
        // year at 2024 and the months alike for all. The formatter owns this clone, while cal
        // stays usable in the loop.
        f.adoptCalendar(cal.clone());
        f.setTimeZone(*icu::TimeZone::getGMT());
        for (std::uint32_t m = 1; m <= 12; ++m) {
            // Clearing drops the time of day and the fields of the last round. ICU counts months
            // from 0, hence m - 1 below. The 15ths of 2024 fall on every weekday at least once, so
            // the loop covers all seven day names too.
            cal.clear();
            cal.set(2024, static_cast<int>(m - 1), 15);
            icu::UnicodeString out;
            f.format(cal.getTime(err), out);
            std::string want;
            out.toUTF8String(want);
            EXPECT_EQ(format_day("dddd d mmmm yyyy", Day{2024, m, 15}, DATE_LANGUAGES[i]), want)
                << DATE_LANGUAGES[i].code << " " << m;
        }
    }
}

// A letter met twice is reported once, in order of first appearance: "марта марта" gives "март".
// The euro sign and "é" belong to WinAnsi, so they are not reported.
TEST(DateText, Unwritable) {
    EXPECT_EQ(unwritable("Tuesday, 5 March 2024 é€"), "");
    EXPECT_EQ(unwritable("5 марта марта?"), "март");
    EXPECT_EQ(unwritable("??"), "");
    EXPECT_EQ(unwritable("a\tb"), "");
}

TEST(DateSettings, SessionChecksStoresAndFormats) {
    session::Session s;
    // Clock and offset are both replaced, so today is 5 March 2024 on any machine.
    s.set_clock([] { return std::int64_t{1709640000}; });  // 2024-03-05 12:00 UTC
    s.set_utc_offset([] { return std::int64_t{0}; });
    EXPECT_EQ(s.date_format(), "m/d/yyyy");
    EXPECT_EQ(*s.today_text(std::nullopt, std::nullopt), "3/5/2024");
    ASSERT_TRUE(s.set_date_format("  dd.mm.yyyy "));
    EXPECT_EQ(s.date_format(), "dd.mm.yyyy");
    // A refused format leaves the stored one in place, and so does a refused language further
    // down.
    EXPECT_EQ(s.set_date_format("H").error(), "`H` is a time letter (H h M s t); put \\ before it to show it as is");
    EXPECT_EQ(s.date_format(), "dd.mm.yyyy");
    ASSERT_TRUE(s.set_date_format("m/d/yyyy"));
    EXPECT_EQ(s.date_format(), "m/d/yyyy");
    ASSERT_TRUE(s.set_date_language(" FR "));
    EXPECT_EQ(*s.date_language(), "fr");
    auto bad = s.set_date_language("x\"y");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "unknown date language \"x\\\"y\" (use one of " + date_language_codes() + ")");
    EXPECT_EQ(*s.date_language(), "fr");
    EXPECT_EQ(*s.today_text("d mmmm yyyy", std::nullopt), "5 mars 2024");
    // An unknown language given for one call yields English names, not the stored fr and not an
    // error.
    EXPECT_EQ(*s.today_text("d mmmm yyyy", "nope"), "5 March 2024");
    EXPECT_EQ(s.today_text("yyy", std::nullopt).error(), "`yyy` is not a date code; use yy or yyyy");
    ASSERT_TRUE(s.set_date_language(std::nullopt));
    EXPECT_FALSE(s.date_language());
    EXPECT_EQ(*s.today_text_for_pdf("dddd d mmmm yyyy", "en"), "Tuesday 5 March 2024");
    // The Russian numeric format passes because its text holds only digits and dots. With a month
    // name the same call is refused, and the message lists each letter once and leaves the
    // question mark out of that list.
    EXPECT_EQ(*s.today_text_for_pdf("dd.mm.yyyy", "ru"), "05.03.2024");
    EXPECT_EQ(s.today_text_for_pdf("d mmmm yyyy?", "ru").error(),
              "\"5 марта 2024?\" can't be written into the PDF yet: Fill & Sign text is Western European only "
              "(март); pick a numeric format such as dd.mm.yyyy");
}

}  // namespace
}  // namespace dovel_engine::dates
