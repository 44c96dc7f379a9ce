/*
 * Checks how dates move between three notations: picture clauses such as date{MM/DD/YYYY},
 * lowercase letter patterns such as mm/dd/yyyy, and ISO dates. Tables of cases drive the
 * conversions one step at a time: picture to letters, ISO date to text, and text back to ISO. The
 * typed-date tests then work on a parsed template, where text that fits a later alternative is
 * rewritten in the first. Input that cannot be used gives an empty optional, except in
 * iso_to_pattern, which hands such a date back unchanged.
 */
#include "xfa/data/dates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xfa/data/build.h"
#include "xfa/picture.h"
#include "xfa/parse.h"

namespace {

using namespace dovel_xfa::data::dates;

// The first alternative supplies the letters: capitals are lowered and E becomes d, so EEEE gives
// dddd. Lowercase picture letters, quoted text, non-ASCII bytes, a blank body or a missing closing
// brace give no letters. White space at the ends is trimmed, and a bare picture without date{} is
// accepted.
TEST(XfaDates, DateLettersOfPictures) {
    struct Case {
        std::string picture;
        std::optional<std::string> letters;
    };
    const std::vector<Case> cases = {
        {"date{YYYY-MM-DD}", "yyyy-mm-dd"},
        {"date(en_US){YYYY-MM-DD}", "yyyy-mm-dd"},
        {"date{yyyy-mm-dd}", std::nullopt},
        {"date{EEEE, MMMM D, YYYY}", "dddd, mmmm d, yyyy"},
        {"date{DD.MM.YY}", "dd.mm.yy"},
        {"date{YYYY}", "yyyy"},
        {"date{MM/DD/YYYY}|date{YYYY-MM-DD}", "mm/dd/yyyy"},
        {" YYYYMMDD ", "yyyymmdd"},
        {"date{ JJJ }", "jjj"},
        {"date{YYYY-MM-DD", std::nullopt},
        {"date{}", std::nullopt},
        {"date{   }", std::nullopt},
        {"date{'at' YYYY}", std::nullopt},
        {"date{YYYY\xC3\xA9}", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(date_letters(c.picture), c.letters) << c.picture;
    // A run of one letter becomes one lowercase token whatever its case, so YYyy is a single yyyy.
    // Other characters stand alone, and the two bytes of a UTF-8 character stay in one token.
    EXPECT_EQ(date_tokens("YYyy-mM/d, \xC3\xA9x"),
              (std::vector<std::string>{"yyyy", "-", "mm", "/", "d", ",", " ", "\xC3\xA9", "x"}));
    EXPECT_TRUE(date_tokens("").empty());
}

// A date comes back unchanged when it is not three numbers or when a token cannot be written: y
// and yyy are not supported, and month 13 has no name, though mm still prints 13. Day 35 prints
// too, because writing does not check its range. Year 999 becomes 0999 for yyyy and 99 for yy.
TEST(XfaDates, IsoDatesWrittenByLetters) {
    struct Case {
        std::string date;
        std::string letters;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"2024-03-05", "dddd, mmmm d, yyyy", "Tuesday, March 5, 2024"},
        {"2024-03-05", "ddd dd mmm yy", "Tue 05 Mar 24"},
        {"2024-03-05", "m/d/yyyy", "3/5/2024"},
        {"2024-3-5", "m/d/yyyy", "3/5/2024"},
        {" 2024-3-5 ", "mm/dd/yyyy", "03/05/2024"},
        {"2024-13-05", "mmmm", "2024-13-05"},
        {"2024-13-05", "mm", "13"},
        {"2024-01-05", "y/mm", "2024-01-05"},
        {"2024-01-05", "yyy", "2024-01-05"},
        {"free text", "yyyy", "free text"},
        {"2024-01-05-x", "yyyy", "2024-01-05-x"},
        {"2024-01", "yyyy", "2024-01"},
        {"+2024-+1-05", "yyyy-mm-dd", "2024-01-05"},
        {"-2024-01-05", "yyyy", "-2024-01-05"},
        {"4294967296-01-01", "yyyy", "4294967296-01-01"},
        {"999-01-01", "yyyy", "0999"},
        {"999-01-01", "yy", "99"},
        {"2024-01-35", "dd", "35"},
        {"2024-01-05", "", ""},
        {"2024-01-05", "j'\xC3\xA9", "j'\xC3\xA9"},
        {"2000-02-29", "dddd", "Tuesday"},
        {"1-01-01", "dddd", "Monday"},
        {"0-01-01", "ddd", "Sun"},  // the rule truncates its divisions
    };
    for (const auto& c : cases) EXPECT_EQ(iso_to_pattern(c.date, c.letters), c.out) << c.date << " " << c.letters;
}

// Reading is stricter than writing: year, month and day must all be present, mm and dd need two
// digits, and a weekday name must agree with the date. Days run to 31 in whatever month, so
// February 31 passes and January 32 does not. Two-digit years turn at 30: 29 is 2029, 30 is 1930.
TEST(XfaDates, TextsReadBackToIsoDates) {
    struct Case {
        std::string text;
        std::string letters;
        std::optional<std::string> iso;
    };
    const std::vector<Case> cases = {
        {"3/5/2024", "m/d/yyyy", "2024-03-05"},
        {"03/05/24", "mm/dd/yy", "2024-03-05"},
        {"03/05/30", "mm/dd/yy", "1930-03-05"},
        {"12/31/29", "mm/dd/yy", "2029-12-31"},
        {"tuesday, MARCH 5, 2024", "dddd, mmmm d, yyyy", "2024-03-05"},
        {"Monday, March 5, 2024", "dddd, mmmm d, yyyy", std::nullopt},
        {"Tue 05 mar 24", "ddd dd mmm yy", "2024-03-05"},
        {"2024-02-31", "yyyy-mm-dd", "2024-02-31"},
        {"2024-00-10", "yyyy-mm-dd", std::nullopt},
        {"2024-01-32", "yyyy-mm-dd", std::nullopt},
        {"2024-01-05x", "yyyy-mm-dd", std::nullopt},
        {"2024-1-05", "yyyy-mm-dd", std::nullopt},
        {"01/2024", "mm/yyyy", std::nullopt},
        {"  20240105 ", "yyyymmdd", "2024-01-05"},
        {"+024-01-05", "yyyy-mm-dd", "0024-01-05"},
        {"2024-01-05", "yyy-mm-dd", std::nullopt},
        {"2024-01-05", "", std::nullopt},
        {"2024/01/05", "yyyy-mm-dd", std::nullopt},
        {"1/5/2024", "d/m/yyyy", "2024-05-01"},
        {"/5/2024", "d/m/yyyy", std::nullopt},
        {"Ma 5 2024", "mmm d yyyy", std::nullopt},
        {"9999-12-31", "yyyy-mm-dd", "9999-12-31"},
    };
    for (const auto& c : cases) EXPECT_EQ(pattern_to_iso(c.text, c.letters), c.iso) << c.text << " " << c.letters;
}

// A match is the zero-based index of the name and the number of bytes it takes up, so marchx gives
// {2, 5} and leaves the x to the caller. The flag selects three-letter names: junE then matches
// Jun and stops after 3.
TEST(XfaDates, NamesAndDataPictures) {
    EXPECT_EQ(name_at("marchx", kMonths, false), (std::pair<std::size_t, std::size_t>{2, 5}));
    EXPECT_EQ(name_at("MAYBE", kMonths, false), (std::pair<std::size_t, std::size_t>{4, 3}));
    EXPECT_EQ(name_at("Mar", kMonths, false), std::nullopt);
    EXPECT_EQ(name_at("junE", kMonths, true), (std::pair<std::size_t, std::size_t>{5, 3}));
    EXPECT_EQ(name_at("Ju", kMonths, true), std::nullopt);
    EXPECT_EQ(name_at("Ma\xC3\xA9", kMonths, true), std::nullopt) << "the third byte ends no character";
    EXPECT_EQ(name_at("sat", kWeekdays, true), (std::pair<std::size_t, std::size_t>{6, 3}));

    dovel_xfa::model::Field f;
    EXPECT_EQ(data_date_letters(f), std::nullopt);
    struct Case {
        std::string picture;
        std::optional<std::string> letters;
    };
    // A data picture counts only if it yields a full date with the month in digits: a lone year or
    // a month name is refused, while a weekday name beside the digits is accepted.
    const std::vector<Case> cases = {
        {"date{YYYYMMDD}", "yyyymmdd"}, {"date{YYYY}", std::nullopt},      {"date{MMMM D, YYYY}", std::nullopt},
        {"date{D.M.YY}", "d.m.yy"},     {"date{EEE DD MM YYYY}", "ddd dd mm yyyy"}, {"num{z9}", std::nullopt},
    };
    for (const auto& c : cases) {
        f.data_picture = c.picture;
        EXPECT_EQ(data_date_letters(f), c.letters) << c.picture;
    }
}

TEST(XfaDates, HostilePictures) {
    const std::string huge(65536, 'Y');
    EXPECT_EQ(date_letters("date{" + huge + "}")->size(), huge.size());
    // A run of 65536 letters survives as one pattern but is no usable year form, so writing
    // returns the date itself and reading finds nothing.
    EXPECT_EQ(iso_to_pattern("2024-01-05", huge), "2024-01-05");
    EXPECT_EQ(pattern_to_iso("2024", huge), std::nullopt);
    std::string brackets(65536, '{');
    EXPECT_EQ(date_letters(brackets), std::nullopt);
    EXPECT_EQ(date_letters("}}date{YYYY-MM-DD"), std::nullopt);
    EXPECT_EQ(date_letters("date{YYYY-MM-DD}}}"), "yyyy-mm-dd");
    // The braces are still open when the bar is reached, so it does not split the picture.
    EXPECT_EQ(dovel_xfa::picture::alternatives(brackets + "|x").size(), 1u);
}

// Builds a form with two date fields: d, whose widget element is named by ui and which carries the
// picture, and plain, which has none. The picture goes into the XML as it stands, so it must not
// contain markup characters. A failed parse is recorded as a test failure and gives an empty
// template.
dovel_xfa::model::Template date_form(const std::string& picture, const std::string& ui = "dateTimeEdit") {
    auto r = dovel_xfa::parse::parse(
        "<template xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\">"
        "<field name=\"d\"><ui><" + ui + "/><picture>" + picture + "</picture></ui></field>"
        "<field name=\"plain\"><ui><dateTimeEdit/></ui></field></subform></template>");
    EXPECT_TRUE(r.has_value());
    return r ? std::move(r->first) : dovel_xfa::model::Template{};
}

// A result means the text must be replaced; nothing means it stays as typed, either because it
// already fits the first form or because it fits none. 1920-03-05 is left alone under MM/DD/YY,
// since 03/05/20 would read back as 2020. A first alternative that is no usable date stops the
// rewrite, but unusable ones further on are skipped.
TEST(XfaTypedDates, LaterFormsAreWrittenInTheFirst) {
    struct Case {
        std::string picture;
        std::string typed;
        std::optional<std::string> out;
    };
    const std::vector<Case> cases = {
        {"date{MM/DD/YYYY}|date{YYYY-MM-DD}", "2024-03-05", "03/05/2024"},
        {"date{MM/DD/YYYY}|date{YYYY-MM-DD}", " 2024-03-05 ", "03/05/2024"},
        {"date{MM/DD/YYYY}|date{YYYY-MM-DD}", "03/05/2024", std::nullopt},
        {"date{MM/DD/YYYY}|date{YYYY-MM-DD}", "3/5/2024", std::nullopt},
        {"date{MMMM D, YYYY}|date{MM/DD/YYYY}", "03/05/2024", "March 5, 2024"},
        {"date{MMMM D, YYYY}|date{MM/DD/YYYY}", "march 5, 2024", std::nullopt},
        {"DATE(en_US){MM/DD/YYYY}|date {YYYY-MM-DD}", "2024-03-05", "03/05/2024"},
        {"MM/DD/YYYY|YYYY-MM-DD", "2024-03-05", "03/05/2024"},
        {"text{999}|date{YYYY-MM-DD}", "2024-03-05", std::nullopt},
        {"date{yyyy}|date{YYYY-MM-DD}", "2024-03-05", std::nullopt},
        {"date{MM/DD/YYYY}|num{z9}|date{'|'}|date{YYYY-MM-DD}", "2024-03-05", "03/05/2024"},
        {"date{MM/DD/YY}|date{YYYY-MM-DD}", "1920-03-05", std::nullopt},
        {"date{MM/DD/YYYY|YYYY-MM-DD}", "2024-03-05", std::nullopt},
        {"date{MM/DD/YYYY}'|'date{YYYY-MM-DD}", "2024-03-05", std::nullopt},
        // An edit picture found in real forms.
        {"date{YYYY-MM-DD}|date{YYYYMMDD}|date{YYYY/MM/DD}", "20240229", "2024-02-29"},
        {"date{YYYY-MM-DD}|date{YYYYMMDD}|date{YYYY/MM/DD}", "0001/01/01", "0001-01-01"},
        {"date{YYYY-MM-DD}|date{YYYYMMDD}|date{YYYY/MM/DD}", "2024-2-29", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto form = date_form(c.picture);
        EXPECT_EQ(dovel_xfa::picture::typed_date(form, "form1[0].d[0]", c.typed), c.out) << c.picture << " " << c.typed;
    }
    const auto form = date_form("date{MM/DD/YYYY}|date{YYYY-MM-DD}");
    // Three ways to get no rewrite: a field without a picture, a path that names no field, and a
    // picture on a widget other than the date edit.
    EXPECT_EQ(dovel_xfa::picture::typed_date(form, "form1[0].plain[0]", "2024-03-05"), std::nullopt);
    EXPECT_EQ(dovel_xfa::picture::typed_date(form, "form1[0].none[0]", "2024-03-05"), std::nullopt);
    const auto text = date_form("date{MM/DD/YYYY}|date{YYYY-MM-DD}", "textEdit");
    EXPECT_EQ(dovel_xfa::picture::typed_date(text, "form1[0].d[0]", "2024-03-05"), std::nullopt);
}

TEST(XfaTypedDates, PicturesSplitOutsideQuotesAndBraces) {
    using dovel_xfa::picture::alternatives;
    using dovel_xfa::picture::is_date_clause;
    // Stray closing braces must not push the nesting below zero, or the bar in }}|x would no
    // longer split. Empty input still gives one alternative, and a trailing bar gives an empty
    // last one.
    EXPECT_EQ(alternatives("a|b{c|d}|'e|f'|g"), (std::vector<std::string_view>{"a", "b{c|d}", "'e|f'", "g"}));
    EXPECT_EQ(alternatives("}}|x"), (std::vector<std::string_view>{"}}", "x"}));
    EXPECT_EQ(alternatives(""), (std::vector<std::string_view>{""}));
    EXPECT_EQ(alternatives("a|"), (std::vector<std::string_view>{"a", ""}));
    // The name before the brace is compared without case, spaces or locale; a clause with no
    // braces counts as a date, and dates{x} shows that the whole name must match.
    EXPECT_TRUE(is_date_clause(" date {x}"));
    EXPECT_TRUE(is_date_clause("Date(fr){x}"));
    EXPECT_TRUE(is_date_clause("MM/DD"));
    EXPECT_FALSE(is_date_clause("num{x}"));
    EXPECT_FALSE(is_date_clause("dates{x}"));
}

}  // namespace
