/*
 * Runs the AF date functions over tables of cases: writing with a pattern, reading back, replacing
 * names by English ones, folding, and the single steps of the reader. Dates that were read are
 * compared as text through one helper, so a failure shows both the expected and the actual date,
 * or that there was none. Functions that take a table of names are given one by the test, while
 * parse_date works with the process-wide names. The last tests read from several threads at once
 * and feed very long or malformed input. No test changes shared state, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "forms/af/date.h"

namespace dovel_forms::af::format {
namespace {

// Fields are written without padding, so kMarch5 gives "2024-3-5 14:5:9" and a date without a time
// ends in " 0:0:0". An empty optional becomes "none", which lets refusals stand in the same tables
// as dates.
std::string dump(const std::optional<DateParts>& d) {
    if (!d) return "none";
    return std::to_string(d->year) + "-" + std::to_string(d->month) + "-" + std::to_string(d->day) +
           " " + std::to_string(d->hour) + ":" + std::to_string(d->minute) + ":" +
           std::to_string(d->second);
}

// A Tuesday whose month, day, minute and second have one digit and whose hour is past noon, so
// that padded and plain fields, and the 12-hour and 24-hour clocks, give different texts.
const DateParts kMarch5{2024, 3, 5, 14, 5, 9};

TEST(AfDates, WritingWithPatterns) {
    struct Case {
        DateParts date;
        std::string pattern;
        std::string text;
    };
    // Edge values have fixed texts too. The sign counts among the four places of yyyy, so -5 gives
    // "-005", while yy takes the year modulo 100 brought up from below zero: -2147483648 leaves
    // -48, and -48 + 100 is 52. A month outside 1 to 12 has no name and is written as its number.
    // Under h the hours 0 and 12 both show as 12, and 23 shows as 11.
    const Case cases[] = {
        {kMarch5, "dddd, mmmm d, yyyy", "Tuesday, March 5, 2024"},
        {kMarch5, "ddd mmm dd yy", "Tue Mar 05 24"},
        {kMarch5, "h:MM tt", "2:05 pm"},
        {kMarch5, "HH:MM:ss", "14:05:09"},
        {kMarch5, "hh t", "02 p"},
        {kMarch5, "yyyy-mm-ddTHH", "2024-03-05T14"},
        {{2024, 3, 5, 0, 0, 0}, "h:MM tt", "12:00 am"},
        {{5, 1, 1, 0, 0, 0}, "yyyy", "0005"},
        {{999, 1, 1, 0, 0, 0}, "yyyy", "0999"},
        {{-5, 1, 1, 0, 0, 0}, "yyyy", "-005"},
        {{-1, 1, 1, 0, 0, 0}, "yy", "99"},
        {{-1, 1, 1, 0, 0, 0}, "y", "99"},
        {{2024, 1, 1, 0, 0, 0}, "yyyyyy", "2024"},
        {{2024, 11, 1, 12, 0, 0}, "m/mm/mmm/mmmmm", "11/11/Nov/November"},
        {{2024, 13, 1, 0, 0, 0}, "mmm mmmm", "13 13"},
        {{2024, 0, 1, 0, 0, 0}, "mmm", "0"},
        {{2024, 3, 5, 9, 7, 3}, "HHH hhh MMM sss ttt", "9 9 7 3 a"},
        {{2024, 3, 5, 12, 7, 3}, "h tt", "12 pm"},
        {{2024, 3, 5, 23, 7, 3}, "hh", "11"},
        {{2000, 1, 1, 0, 0, 0}, "dddd", "Saturday"},
        {{2024, 2, 29, 0, 0, 0}, "ddd", "Thu"},
        {{1900, 1, 1, 0, 0, 0}, "ddd", "Mon"},
        {{-2147483647 - 1, 1, 1, 0, 0, 0}, "yyyy yy", "-2147483648 52"},
        {{2147483647, 12, 31, 0, 0, 0}, "yyyy", "2147483647"},
        {kMarch5, "'quoted' mm", "'quope5' 03"},  // no quoting: t and d are fields
        {kMarch5, "\xC3\xA9 d", "\xC3\xA9 5"},
    };
    // EXPECT, unlike ASSERT, goes on after a failing row, so one run reports all of them; the
    // pattern printed behind it tells which row failed.
    for (const auto& c : cases)
        EXPECT_EQ(format_date_in(c.date, c.pattern, DateNames::english()), c.text) << c.pattern;
}

TEST(AfDates, WritingWithOtherNames) {
    DateNames names = DateNames::english();
    // Index 2 is March among the months and Tuesday among the days, since the arrays start at
    // January and Sunday. Both changed names must come out, which shows that the table passed in
    // is the one used.
    names.months[2] = "März";
    names.short_days[2] = "Di";
    EXPECT_EQ(format_date_in(kMarch5, "ddd d mmmm", names), "Di 5 März");
}

TEST(AfDates, ReadingWithPatterns) {
    struct Case {
        std::string value;
        std::string pattern;
        std::string date;
    };
    // A time pattern leaves the date at 2000-1-1, and "9" for HH:MM leaves the minute at 0, but a
    // missing year refuses "March 5". Under yy, 49 gives 2049 and 50 gives 1950, while 100 stays
    // 100. 12 am is hour 0 and 12 pm is hour 12. Days are checked against the month and the leap
    // rule: 29 February passes in 2000 and fails in 1900.
    const Case cases[] = {
        {"3/5/24 2:30 PM", "m/d/yy h:MM tt", "2024-3-5 14:30:0"},
        {"12:30 am", "h:MM tt", "2000-1-1 0:30:0"},
        {"9", "HH:MM", "2000-1-1 9:0:0"},
        {"25:00", "HH:MM", "none"},
        {"20240305", "yyyymmdd", "2024-3-5 0:0:0"},
        {"2024035", "yyyymmdd", "none"},
        {"5 March 2024", "d-mmm-yy", "2024-3-5 0:0:0"},
        {"March 5", "mmmm d, yyyy", "none"},
        {"Feb 30, 2024", "mmm d, yyyy", "none"},
        {"29.02.2023", "dd.mm.yyyy", "none"},
        {"29.02.2024", "dd.mm.yyyy", "2024-2-29 0:0:0"},
        {"29.02.1900", "dd.mm.yyyy", "none"},
        {"29.02.2000", "dd.mm.yyyy", "2000-2-29 0:0:0"},
        {"2024-03-05", "mm/dd/yyyy", "none"},
        {"Tuesday, March 5, 2024", "mmmm d, yyyy", "2024-3-5 0:0:0"},
        {"sept 3 2024", "mmm d yyyy", "2024-9-3 0:0:0"},
        {"ma 3 2024", "mmm d yyyy", "none"},
        {"31/4/2024", "d/m/yyyy", "none"},
        {"30/4/2024", "d/m/yyyy", "2024-4-30 0:0:0"},
        {"1/1/49", "m/d/yy", "2049-1-1 0:0:0"},
        {"1/1/50", "m/d/yy", "1950-1-1 0:0:0"},
        {"1/1/100", "m/d/yy", "100-1-1 0:0:0"},
        {"1/1/2147483647", "m/d/yyyy", "2147483647-1-1 0:0:0"},
        {"1/1/2147483648", "m/d/yyyy", "none"},
        {"1/1/4294967296", "m/d/yyyy", "none"},
        {"", "m/d/yyyy", "none"},
        {"   ", "m/d/yyyy", "none"},
        {"1/2/2024 7", "m/d/yyyy", "none"},  // a number left over
        {"12jan2024", "dd-mmm-yyyy", "2024-1-12 0:0:0"},
        {"12pm", "h tt", "2000-1-1 12:0:0"},
        {"12a", "h t", "2000-1-1 0:0:0"},
        {"3p", "h t", "2000-1-1 15:0:0"},
        {"3 p", "h t", "2000-1-1 15:0:0"},
        {"14:05:09", "HH:MM:ss", "2000-1-1 14:5:9"},
        {"14:60", "HH:MM", "none"},
        {"14:05:60", "HH:MM:ss", "none"},
        {"1405", "HHMM", "2000-1-1 14:5:0"},
        {"13/1/2024", "m/d/yyyy", "none"},
        {"0/1/2024", "m/d/yyyy", "none"},
        {"1/0/2024", "m/d/yyyy", "none"},
        {"  MARCH 5, 2024  ", "mmmm d, yyyy", "2024-3-5 0:0:0"},
        {"2024 3 7", "yyyy 3 m", "2024-7-1 0:0:0"},  // the literal 3 is passed over
        {"2024 7", "yyyy 3 m", "2024-7-1 0:0:0"},    // a literal not there is skipped
        {"2024 3", "yyyy 3 m", "none"},              // no number left for the month
    };
    for (const auto& c : cases)
        EXPECT_EQ(dump(read_date(c.value, c.pattern, DateNames::english())), c.date)
            << c.value << " | " << c.pattern;
}

TEST(AfDates, ParsingTriesWithoutDayNames) {
    struct Case {
        std::string value;
        std::string pattern;
        std::string date;
    };
    // The first two rows share a pattern with dddd: the value may carry the day name or lack it. A
    // month name may touch the digits, as in "5mar2024", and blanks around the value do not
    // matter.
    const Case cases[] = {
        {"Tuesday, March 5, 2024", "dddd, mmmm d, yyyy", "2024-3-5 0:0:0"},
        {"March 5, 2024", "dddd, mmmm d, yyyy", "2024-3-5 0:0:0"},
        {"5mar2024", "d mmm yyyy", "2024-3-5 0:0:0"},
        {"MAR 5 2024", "mmm d yyyy", "2024-3-5 0:0:0"},
        {"2/30/2024", "m/d/yyyy", "none"},
        {" 2/29/2024 ", "m/d/yyyy", "2024-2-29 0:0:0"},
        {"", "m/d/yyyy", "none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dump(parse_date(c.value, c.pattern)), c.date) << c.value << " | " << c.pattern;
}

TEST(AfDates, EnglishNames) {
    struct Case {
        std::string value;
        std::string pattern;
        std::string out;
    };
    // A letter right after a candidate rules it out, so "Marching" stays as it is. A digit beside
    // a name does not, and gets a blank in between: "5mar2024" becomes "5 Mar 2024". Punctuation
    // needs no blank, as "tue,mar 5" shows.
    const Case cases[] = {
        {"MARCH 5", "mmmm d", "March 5"},
        {"5mar2024", "d mmm yyyy", "5 Mar 2024"},
        {"Marching", "mmmm", "Marching"},
        {"Marseille", "mmm", "Marseille"},  // Mar inside a longer word
        {"september", "mmm", "September"},  // the longest candidate first
        {"sep.", "mmm", "Sep."},
        {"tue,mar 5", "ddd, mmm d", "Tue,Mar 5"},
        {"", "mmm", ""},
        {"\xFF" "mar", "mmm", "\xEF\xBF\xBD" "Mar"},  // invalid bytes replaced
    };
    for (const auto& c : cases)
        EXPECT_EQ(english_names(c.value, c.pattern, DateNames::english()), c.out) << c.value;

    // 1024 blanks and three letters make 1027 bytes, over the limit, so the name at the end keeps
    // its lower case.
    const std::string long_value = std::string(kMaxNamedValueBytes, ' ') + "mar";
    EXPECT_EQ(english_names(long_value, "mmm", DateNames::english()), long_value);
    // 1021 blanks and three letters make exactly 1024 bytes: a value at the limit still has its
    // names replaced.
    const std::string at_cut = std::string(kMaxNamedValueBytes - 3, ' ') + "mar";
    EXPECT_EQ(english_names(at_cut, "mmm", DateNames::english()),
              std::string(kMaxNamedValueBytes - 3, ' ') + "Mar");
}

TEST(AfDates, EnglishNamesFromOtherNames) {
    DateNames names = DateNames::english();
    names.months[2] = "März";
    // The stored full stop is optional in the value. In "5.mär.2024" it belongs to the match and
    // disappears with it, so a blank has to part "Mar" from "2024".
    names.short_months[2] = "Mär.";
    names.days[2] = "Dienstag";
    names.months[4] = "Mai5";                  // ends in a digit
    names.months[5] = std::string(33, 'x');    // longer than 32 characters: not looked for
    struct Case {
        std::string value;
        std::string pattern;
        std::string out;
    };
    const Case cases[] = {
        {"5 MÄRZ 2024", "d mmmm yyyy", "5 March 2024"},
        {"5.mär.2024", "d mmm yyyy", "5.Mar 2024"},  // the stored name takes its full stop
        {"5 mär 2024", "d mmm yyyy", "5 Mar 2024"},  // the short name without its full stop
        {"dienstag 5", "dddd d", "Tuesday 5"},
        {"mai5 1", "mmmm d", "May 1"},
        {"mai55", "mmmm", "mai55"},  // a name ending in a digit before another digit
        {std::string(33, 'x'), "mmmm", std::string(33, 'x')},
    };
    for (const auto& c : cases) EXPECT_EQ(english_names(c.value, c.pattern, names), c.out) << c.value;
    // Neither word begins an English month name, so these two dates come out only if reading looks
    // in the table it was given.
    EXPECT_EQ(dump(read_date("5 märz 2024", "d mmmm yyyy", names)), "2024-3-5 0:0:0");
    EXPECT_EQ(dump(read_date("5 mär. 2024", "d mmm yyyy", names)), "2024-3-5 0:0:0");
}

TEST(AfDates, ExpectedKindChoosesAmongEqualLengths) {
    // "Mar" is a short month; a day name of the same length and text is
    // chosen when the pattern expects a day name there.
    DateNames names = DateNames::english();
    // March is also "Mar" among the short months, so the word alone cannot tell the month from
    // Tuesday.
    names.short_days[2] = "Mar";
    EXPECT_EQ(english_names("mar", "ddd", names), "Tue");
    EXPECT_EQ(english_names("mar", "mmm", names), "Mar");
    // The pattern's fields are matched in order: the first "mar" meets mmm and the second meets
    // ddd.
    EXPECT_EQ(english_names("mar mar", "mmm ddd", names), "Mar Tue");
    // With no field to expect anything, the month is chosen.
    EXPECT_EQ(english_names("mar", "", names), "Mar");
}

TEST(AfDates, Folding) {
    struct Case {
        char32_t c;
        std::string out;
    };
    const Case cases[] = {
        {U'\u0130', "i"},         {U'I', "i"},          {U'\u0131', "i"},
        {U'\u03C2', "\xCF\x83"},  {U'\u03A3', "\xCF\x83"}, {U'\u1E9E', "\xC3\x9F"},
        {U'\u00B5', "\xC2\xB5"},  {U'A', "a"},          {U'z', "z"},
        {U'1', "1"},              {U'\u00C4', "\xC3\xA4"}, {static_cast<char32_t>(0xD800), "\xEF\xBF\xBD"},
        {U'\u00DF', "\xC3\x9F"},  {0x110000, "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(fold(c.c), c.out) << static_cast<unsigned>(c.c);
    EXPECT_EQ(folded("SEPTEMBER"), "september");
    EXPECT_EQ(folded("\xC4\xB0stanbul"), "istanbul");
    // The second sigma ends the word and still gives σ, so a letter folds the same way wherever it
    // stands.
    EXPECT_EQ(folded("\xCE\xA3\xCE\xA3"), "\xCF\x83\xCF\x83");
}

TEST(AfDates, MonthNames) {
    const auto& months = DateNames::english().months;
    struct Case {
        std::string word;
        std::optional<std::size_t> month;
    };
    // "sept" is longer than the short name "Sep" but begins "September". "ju" would fit June and
    // July, and "ma" March and May; the minimum of three characters refuses both. "septembers"
    // runs past the name, so it is no beginning of it.
    const Case cases[] = {
        {"sept", 8}, {"sep", 8}, {"september", 8}, {"ju", std::nullopt}, {"ma", std::nullopt},
        {"mar", 2},  {"jun", 5}, {"septembers", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(month_named(c.word, months), c.month) << c.word;
    EXPECT_EQ(month_named(folded("SEPTEMBER"), months), 8u);
}

TEST(AfDates, WordStep) {
    DateNames names = DateNames::english();
    // "mai" does not begin "May", so it can only be found through the short names, here with a
    // full stop the word lacks.
    names.short_months[4] = "Mai.";
    struct Case {
        std::string word;
        std::optional<std::uint32_t> month;
        std::size_t numbers;
    };
    const Case cases[] = {
        {"Sept", 9, 0}, {"SEPTEMBER", 9, 0}, {"sep", 9, 0}, {"ma", std::nullopt, 0},
        {"mar", 3, 0},  {"mai", 5, 0},       {"2024", std::nullopt, 1}, {"", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        // word() clears the text it is given, so each row works on a copy.
        std::string w = c.word;
        reading::Numbers numbers;
        std::optional<std::uint32_t> month;
        reading::word(names, w, numbers, month);
        EXPECT_EQ(month, c.month) << c.word;
        EXPECT_EQ(numbers.size(), c.numbers) << c.word;
        // The word is emptied even when it named nothing; otherwise its letters would run into the
        // next word.
        EXPECT_TRUE(w.empty());
    }
    // A later month name replaces an earlier one; a word naming none keeps it.
    reading::Numbers numbers;
    std::optional<std::uint32_t> month;
    std::string w = "jan";
    reading::word(names, w, numbers, month);
    w = "feb";
    reading::word(names, w, numbers, month);
    w = "xyz";
    reading::word(names, w, numbers, month);
    // The months count from 1 here, so 2 is February: "feb" replaced "jan", and "xyz" left it
    // alone.
    EXPECT_EQ(month, 2u);
}

TEST(AfDates, NumberStep) {
    // One run feeds three fields. Width 4 cuts off "2024" and leaves "0305"; width 2 cuts off "03"
    // and leaves "05"; the last field may not split, and takes "05" whole because its length is
    // exactly 2.
    reading::Numbers q{"20240305"};
    bool split = false;
    EXPECT_EQ(reading::number(q, split, 4, true, 3, 2), 2024u);
    EXPECT_TRUE(split);
    // ASSERT stops the test here, since front() on an empty queue is undefined.
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q.front(), "0305");
    EXPECT_EQ(reading::number(q, split, 2, true, 2, 2), 3u);
    EXPECT_TRUE(split);
    EXPECT_EQ(q.front(), "05");
    EXPECT_EQ(reading::number(q, split, 2, false, 1, 0), 5u);
    // The last take used up a whole run, so the flag falls back to false.
    EXPECT_FALSE(split);

    struct Case {
        reading::Numbers queue;
        bool split;
        std::size_t width;
        bool splittable;
        std::size_t left;
        std::size_t next_width;
        std::optional<std::uint32_t> out;
    };
    // A run is cut only if the queue is short of runs and the rest can fill the next field. "2024"
    // and "3" are two runs for two fields, so 2024 stays whole; cutting "123" at 2 would leave one
    // digit for a field of two, so it stays whole too. An earlier split overrides this, as "1234"
    // shows. 4294967295 is the largest 32-bit value, and one more gives none.
    const Case cases[] = {
        {{"7"}, false, 2, false, 1, 0, 7},                       // short run, no earlier split
        {{"123"}, true, 2, false, 1, 0, std::nullopt},           // after a split, wrong length
        {{"12"}, true, 2, false, 1, 0, 12},
        {{}, false, 2, true, 1, 0, std::nullopt},                // empty queue
        {{"2024", "3"}, false, 2, true, 2, 0, 2024},             // enough runs: no split
        {{"4294967295"}, false, 0, false, 1, 0, 4294967295u},
        {{"4294967296"}, false, 0, false, 1, 0, std::nullopt},   // overflow
        {{"123"}, false, 2, true, 2, 2, 123},                    // rest shorter than the next width
        {{"1234"}, true, 2, true, 1, 9, 12},                     // after a split: split again
    };
    for (const auto& c : cases) {
        // number() consumes the queue and changes the flag, so both are copied and the row stays
        // intact for the failure message.
        reading::Numbers q2 = c.queue;
        bool s = c.split;
        EXPECT_EQ(reading::number(q2, s, c.width, c.splittable, c.left, c.next_width), c.out)
            << (c.queue.empty() ? "" : c.queue.front());
    }
}

TEST(AfDates, IsoDates) {
    struct Case {
        std::string text;
        std::string date;
    };
    // Writing back to the same text is what refuses near misses: "2024-1-01" would return with a
    // padded month, and the blank after "2024-03-05 " would be lost.
    const Case cases[] = {
        {"2024-02-29", "2024-2-29 0:0:0"}, {"2023-02-29", "none"}, {"2024-13-01", "none"},
        {"2024-1-01", "none"},             {"0099-01-01", "none"}, {"20240315", "2024-3-15 0:0:0"},
        {"2024-03-05 ", "none"},           {"", "none"},           {"2024/03/05", "none"},
        {"0100-01-01", "100-1-1 0:0:0"},
    };
    for (const auto& c : cases) EXPECT_EQ(dump(iso_date(c.text)), c.date) << c.text;
}

TEST(AfDates, ProcessWideNamesAreEnglishAndShared) {
    EXPECT_EQ(DATE_NAMES.copy(), DateNames::english());
    EXPECT_EQ(DateNames::english().months[8], "September");
    EXPECT_EQ(DateNames::english().short_days[6], "Sat");
    std::vector<std::thread> readers;
    // Four threads count into this, hence the atomic; it must outlive them, as they hold it by
    // reference.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                if (dump(parse_date("5 mar 2024", "d mmm yyyy")) != "2024-3-5 0:0:0") ++wrong;
        });
    // The joins come before the count is read, and destroying a thread that is still joinable
    // would end the process.
    for (auto& r : readers) r.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(AfDates, HostileValuesStayBounded) {
    // Ten MiB of digits, a thousand month names in a row, years at the ends of
    // the range: each read is one pass, nothing crashes.
    const std::string digits(10 << 20, '7');
    // The fields need eight digits and the single run holds 10,485,760, so the value must be
    // refused.
    EXPECT_EQ(parse_date(digits, "yyyymmdd"), std::nullopt);
    std::string months;
    // 1000 times five letters make 5000 bytes, above the 1024 up to which names are replaced.
    for (int i = 0; i < 1000; ++i) months += "march";
    EXPECT_EQ(english_names(months, "mmm", DateNames::english()), months);  // over the cut
    std::string spaced;
    for (int i = 0; i < 1000; ++i) spaced += "mar ";
    // This value is over that limit too, yet the month is still found; the repeated names set
    // March again and again, and the two numbers go to day and year.
    EXPECT_EQ(dump(parse_date(spaced + "5 2024", "mmm d yyyy")), "2024-3-5 0:0:0");
    // The three leading bytes encode a surrogate, which is not valid UTF-8; they must not disturb
    // the numbers behind them.
    EXPECT_EQ(dump(parse_date("\xED\xA0\x80 5/3/2024", "d/m/yyyy")), "2024-3-5 0:0:0");
    // The lowest 32-bit year puts the weekday arithmetic under strain. Only the presence of some
    // text is checked, not which day it names.
    EXPECT_EQ(format_date_in({-2147483647 - 1, 2, 29, 0, 0, 0}, "dddd yyyy",
                             DateNames::english()).empty(), false);
}

}  // namespace
}  // namespace dovel_forms::af::format
