// The built-in finders: each pattern over tables of texts that match whole,
// in part or not at all, the shared digit run, month names and labels, and
// the word list.
#include "redact/patterns.h"

#include "cos/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dovel_redact::patterns {
namespace {

// Most tests are tables of a text and the matches expected in it: `check` runs the search through
// `found`, which turns the ranges back into UTF-8 so that a failure shows readable text instead of
// positions. The helpers below the patterns, such as the digit run, the month names and the label
// test, are called directly, because their positions and lengths matter to the matchers built on
// them. Other tests derive their invalid inputs from valid numbers by one small change. The last
// one feeds texts of a million characters to the same search.
std::string utf8(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) dovel_cos::utf8::append(c, out);
    return out;
}

// The matched texts of a pattern, joined by "|".
std::string found(Pattern p, std::u32string_view text) {
    std::string out;
    for (const Range& r : find(p, text)) {
        // An empty `out` stands for "no match yet", so the bar goes only between matches and a
        // single match compares equal to its plain text.
        if (!out.empty()) out += '|';
        out += utf8(text.substr(r.start, r.end - r.start));
    }
    return out;
}

// `want` is a narrow literal compared byte for byte with the output of `utf8`, so rows with
// accents need the compiler to encode such literals as UTF-8.
struct Case {
    std::u32string_view text;
    const char* want;  // matched texts joined by "|", "" for none
};

void check(Pattern p, std::initializer_list<Case> cases) {
    // An expectation and not an assertion, so one wrong row does not hide the rows after it. The
    // id and the text are printed because the failing line number is the same for every table.
    for (const Case& c : cases) EXPECT_EQ(found(p, c.text), c.want) << p.id() << ": " << utf8(c.text);
}

TEST(Patterns, IdsAreExact) {
    // Each id must lead back to its own pattern, so an id changed in only one of the two
    // directions fails here.
    for (Pattern::Value v : kPatterns) EXPECT_EQ(Pattern::from_id(Pattern(v).id()), Pattern(v));
    EXPECT_EQ(Pattern::from_id("credit-card"), Pattern(Pattern::CreditCard));
    // Near misses in case, white space and hyphens: an id is not trimmed or folded before the
    // comparison.
    for (const char* id : {"Phone", " phone", "phone ", "", "creditcard", "SSN", "e-mail"})
        EXPECT_FALSE(Pattern::from_id(id)) << id;
}

TEST(Patterns, EmptyTextsAndOneDigitFindNothing) {
    for (Pattern::Value v : kPatterns) {
        EXPECT_TRUE(find(v, U"").empty());
        EXPECT_TRUE(find(v, U"7").empty());
    }
}

TEST(Patterns, DigitRun) {
    // `end` is a position in the whole text and not a length, while `span` is counted from
    // `start`. In the last row the scan starts at 3 and may read positions 3 to 5, "34 ": it
    // counts two digits, moves the end back to 5, just after the "4", and reports a cut because
    // the text goes on at 6.
    struct Run {
        std::u32string_view text;
        std::size_t start;
        std::u32string_view separators;
        std::size_t span, end, digits;
        bool cut;
    };
    // The rows vary the separator list as well as the text, since one scan serves several
    // matchers. `cut` tells a run stopped by the span from one that ended by itself: ten digits
    // with a span of 4 are cut, four digits with the same span are not.
    const Run runs[] = {
        {U"1234 5678", 0, U" -", 29, 9, 8, false},
        {U"1234  5678", 0, U" -", 29, 4, 4, false},  // a separator must be followed by a digit
        {U"1234 -5678", 0, U" -", 29, 4, 4, false},
        {U"12-", 0, U" -", 29, 2, 2, false},
        {U"12/34", 0, U" /", 28, 5, 4, false},
        {U"12/ 34", 0, U" /", 28, 2, 2, false},    // "/" only between digits
        {U"/12", 0, U"/", 28, 0, 0, false},        // never at position 0
        {U"(555) 123", 0, U" ()", 28, 9, 6, false},  // parentheses pass whatever follows
        {U"12)", 0, U" ()", 28, 2, 2, false},      // end moved back to the last digit
        {U"abc", 0, U" -", 29, 0, 0, false},
        {U"1234567890", 0, U"", 4, 4, 4, true},    // out of span
        {U"1234", 0, U"", 4, 4, 4, false},         // span reaches the end of the text
        {U"12 34 56", 3, U" ", 3, 5, 2, true},
    };
    for (const Run& r : runs) {
        const DigitRun got = digit_run(r.text, r.start, r.separators, r.span);
        EXPECT_EQ(got.end, r.end) << utf8(r.text);
        EXPECT_EQ(got.digits, r.digits) << utf8(r.text);
        EXPECT_EQ(got.cut, r.cut) << utf8(r.text);
    }
}

// Luhn doubles every second digit from the right and wants a sum divisible by 10. For 4111 1111
// 1111 1111 that is 8 + 14 + 8 = 30. With one more 1 the doubling shifts and the sum is 28, so the
// 17 digits fail as a whole and the match is cut back to the group boundary. A letter may stand
// right before a card number but a digit may not: 54111111111111111 must not give the 16 digits
// after its 5.
TEST(Patterns, PaymentCards) {
    // 4111 1111 1111 1111 passes Luhn; 41111111111111111 (17 digits) fails.
    check(Pattern::CreditCard, {
        {U"4111 1111 1111 1111", "4111 1111 1111 1111"},
        {U"card 4111-1111-1111-1111.", "4111-1111-1111-1111"},
        {U"4111111111111111", "4111111111111111"},
        {U"4111 1111 1111 1111 1", "4111 1111 1111 1111"},  // the shortened run ends before the space
        {U"4111 1111 1111 1111  -  2", ""},                 // a digit follows past separators
        {U"41111111111111110000", ""},                      // 20 digits: no group boundary to cut at
        {U"4111 1111 1111 1112", ""},                       // one digit changed fails Luhn
        {U"x4111111111111111", "4111111111111111"},
        {U"54111111111111111", ""},
        {U"378282246310005", "378282246310005"},            // 15 digits
        {U"4222222222222", "4222222222222"},                // 13 digits
        {U"411111111111", ""},                              // 12 digits
    });
}

// The two separators may differ, but each must be a single character, and no digit may touch
// either end of the match. A first group of 000, 666 or 900 and up is refused, whatever the other
// groups hold.
TEST(Patterns, SocialSecurityNumbers) {
    check(Pattern::Ssn, {
        {U"123-45-6789", "123-45-6789"},
        {U"123 45 6789", "123 45 6789"},
        {U"123-45 6789", "123-45 6789"},
        {U"SSN: 078-05-1120.", "078-05-1120"},
        {U"000-12-3456", ""},
        {U"666-12-3456", ""},
        {U"900-12-3456", ""},
        {U"987-65-4321", ""},
        {U"123456789", ""},
        {U"123-45-67890", ""},
        {U"1123-45-6789", ""},
        {U"123-45-678", ""},
        {U"123--45-6789", ""},
    });
}

// Spaces are accepted only singly and between groups of four, and the match keeps the spaces and
// the case of the text. The country fixes where the match must end, so a letter or digit directly
// after that place refuses it altogether instead of giving a shorter match.
TEST(Patterns, Ibans) {
    check(Pattern::Iban, {
        {U"DE89 3704 0044 0532 0130 00", "DE89 3704 0044 0532 0130 00"},
        {U"DE89370400440532013000", "DE89370400440532013000"},
        {U"de89 3704 0044 0532 0130 00", "de89 3704 0044 0532 0130 00"},
        {U"IBAN: GB82 WEST 1234 5698 7654 32.", "GB82 WEST 1234 5698 7654 32"},
        {U"DE89  3704 0044 0532 0130 00", ""},   // two spaces
        {U"DE89 37040 044 0532 0130 00", ""},    // a space inside a group
        {U"DE89 3704 0044 0532 0130 001", ""},   // a digit follows
        {U"DE89 3704 0044 0532 0130 00X", ""},   // a letter follows
        {U"XDE89370400440532013000", ""},        // a letter before
        {U"DE89 3704 0044 0532 0130 01", ""},    // check digits fail
        {U"ZZ89 3704 0044 0532 0130 00", ""},    // no such country
        {U"DE89 3704 0044", ""},                 // text ends first
    });
    // The length leaves out spaces but counts the country letters and check digits: DE89 3704 0044
    // 0532 0130 00 has five groups of four and two more, 22. The last line below shows that lower
    // case is not looked up, so the matcher has to raise "de89" to upper case first.
    EXPECT_EQ(iban_length("DE"), 22u);
    EXPECT_EQ(iban_length("NO"), 15u);
    EXPECT_EQ(iban_length("RU"), 33u);
    EXPECT_FALSE(iban_length("US"));
    EXPECT_FALSE(iban_length("de"));
}

// Example IBANs published by the national registries, each valid, and each
// with two neighbouring characters swapped (invalid).
TEST(Patterns, PublishedIbansAndTheirSwaps) {
    const std::u32string_view examples[] = {
        U"AD1200012030200359100100",         U"AT611904300234573201",
        U"BE68539007547034",                 U"BG80BNBG96611020345678",
        U"CH9300762011623852957",            U"CY17002001280000001200527600",
        U"CZ6508000000192000145399",         U"DE89370400440532013000",
        U"DK5000400440116243",               U"EE382200221020145685",
        U"ES9121000418450200051332",         U"FI2112345600000785",
        U"FR1420041010050500013M02606",      U"GB29NWBK60161331926819",
        U"GR1601101250000000012300695",      U"HR1210010051863000160",
        U"HU42117730161111101800000000",     U"IE29AIBK93115212345678",
        U"IS140159260076545510730339",       U"IT60X0542811101000000123456",
        U"LT121000011101001000",             U"LU280019400644750000",
        U"LV80BANK0000435195001",            U"MT84MALT011000012345MTLCAST001S",
        U"NL91ABNA0417164300",               U"NO9386011117947",
        U"PL61109010140000071219812874",     U"PT50000201231234567890154",
        U"RO49AAAA1B31007593840000",         U"SE4550000000058398257466",
        U"SI56263300012039086",              U"SK3112000000198742637541",
        U"TR330006100519786457841326",
    };
    for (std::u32string_view iban_text : examples) {
        EXPECT_EQ(found(Pattern::Iban, iban_text), utf8(iban_text));
        // Swap two different neighbouring characters after the country code.
        std::u32string swapped(iban_text);
        // Starting at 4 keeps the country and the check digits, so a refusal comes from the check
        // and not from an unknown country. Swapping neighbouring digits a and b changes the number
        // by 9 * (a - b) times a power of ten, which the prime 97 never divides. For AT611904...
        // the first pair already differs and 1904 becomes 9104; equal pairs are passed over
        // because swapping them changes nothing.
        for (std::size_t k = 4; k + 1 < swapped.size(); ++k) {
            if (swapped[k] != swapped[k + 1]) {
                std::swap(swapped[k], swapped[k + 1]);
                break;
            }
        }
        EXPECT_EQ(found(Pattern::Iban, swapped), "") << utf8(swapped);
    }
}

// The test card numbers the major networks publish pass, and with one digit
// changed fail.
TEST(Patterns, PublishedTestCardsAndOneDigitChanged) {
    const std::u32string_view cards[] = {
        U"4111111111111111", U"4012888888881881", U"4222222222222",    U"5555555555554444",
        U"5105105105105100", U"2223003122003222", U"378282246310005",  U"371449635398431",
        U"6011111111111117", U"6011000990139424", U"3530111333300000", U"3566002020360505",
        U"30569309025904",   U"38520000023237",   U"6200000000000005",
    };
    for (std::u32string_view card : cards) {
        EXPECT_EQ(found(Pattern::CreditCard, card), utf8(card));
        std::u32string changed(card);
        // A 9 becomes 0 so that the character stays a digit. Luhn notices any change of a single
        // digit, as the ten digits give ten different amounts, doubled or not: for
        // 4111111111111111 the sixth digit turns from 1 to 2 and the sum from 30 to 31.
        changed[5] = changed[5] == U'9' ? U'0' : static_cast<char32_t>(changed[5] + 1);
        EXPECT_EQ(found(Pattern::CreditCard, changed), "") << utf8(changed);
    }
}

TEST(Patterns, EmailAddresses) {
    check(Pattern::Email, {
        {U"write to jane.doe@mail.example.com today", "jane.doe@mail.example.com"},
        {U"@example.com", ""},
        {U"a@b@example.com", "b@example.com"},
        {U"jane@localhost", ""},                  // no full stop
        {U"jane@example.c", ""},                  // one-letter last label
        {U"jane@example.c0m", ""},                // a digit in the last label
        {U"jane@example.com.", "jane@example.com"},
        {U"(jane+tag@example.org)", "jane+tag@example.org"},
        {U"..@example.com", ""},                  // no address character in the local part
        {U"测试jane@example.com", "jane@example.com"},
        {U"josé@correo.es", "josé@correo.es"},
        {U"jane@ex-ample.co.uk", "jane@ex-ample.co.uk"},
        {U"jane@example..com", ""},
        {U"jane", ""},
        {U"jane.", ""},
    });
}

// A numeric date needs the same separator twice and may have a year of two digits, while one with
// a month name needs four. What follows decides as well: 2020-3-5-1 still gives 2020-3-5, because
// a hyphen comes next, but 2020-03-051 gives nothing, because a digit does. The day must be parted
// from a month name after it, though the year may follow the name directly, as in "5 mars2020".
TEST(Patterns, Dates) {
    check(Pattern::Date, {
        {U"12/05/2020", "12/05/2020"},
        {U"1.2.20", "1.2.20"},
        {U"2020-03-05", "2020-03-05"},
        {U"05-3-2020", "05-3-2020"},
        {U"2020-3-5-1", "2020-3-5"},
        {U"1/2/3", ""},
        {U"12/05/20201", ""},
        {U"2020-03-051", ""},
        {U"123/45/2020", ""},
        {U"12/05-2020", ""},
        {U"5 March 2020", "5 March 2020"},
        {U"5. März 2020", "5. März 2020"},
        {U"5 mars2020", "5 mars2020"},
        {U"on 21 ekim 1999.", "21 ekim 1999"},
        {U"3 settembre 2021", "3 settembre 2021"},
        {U"5March 2020", ""},
        {U"5 March 20", ""},
        {U"March 5, 2020", "March 5, 2020"},
        {U"Sep. 5 2020", "Sep. 5 2020"},
        {U"MAYIS 5 2021", "MAYIS 5 2021"},
        {U"Şubat 14 2022", "Şubat 14 2022"},
        {U"March 2020", ""},
        {U"Sept. 5 2020", "Sept. 5 2020"},
        {U"on Sept. 9, 2019.", "Sept. 9, 2019"},
        {U"March 3rd, 2021", "March 3rd, 2021"},
        {U"the 21st March 2021", "21st March 2021"},
        {U"3RD MARCH 2021", "3RD MARCH 2021"},
        {U"March 3rdx, 2021", ""},
        {U"March 3xy, 2021", ""},
        {U"Septx. 5 2020", ""},
        // A dotted number after "version" or "v" is a version.
        {U"Version 3.10.12", ""},
        {U"version: 1.2.20", ""},
        {U"v. 3.10.12", ""},
        {U"V 3.10.12", ""},
        {U"Ver 3.10.12", ""},
        {U"conversion 3.10.12", "3.10.12"},
        {U"on 3.10.12", "3.10.12"},
        {U"remarch 5, 2020", ""},
        {U"Marchy 5, 2020", ""},
        {U"March 123 2020", ""},
        {U"x12/05/2020", ""},
    });
    // 123-45-6789 gives no date at its first character.
    EXPECT_FALSE(date(U"123-45-6789", 0));
}

// Lengths count characters of the text as written, including the full stop of an abbreviation:
// "sep." gives 4, and AĞUSTOS gives 7 although it takes more bytes in UTF-8.
TEST(Patterns, MonthsAndWords) {
    EXPECT_EQ(month(U"september", 0), 9u);
    EXPECT_EQ(month(U"sep.", 0), 4u);
    EXPECT_EQ(month(U"Juli", 0), 4u);
    EXPECT_EQ(month(U"juillet", 0), 7u);  // the longest full name wins
    EXPECT_EQ(month(U"AĞUSTOS", 0), 7u);
    // The start is 1 here, so the letter refusing the match stands before it: `month` looks back
    // as well as ahead.
    EXPECT_FALSE(month(U"xmarch", 1));
    EXPECT_FALSE(month(U"marchx", 0));
    // Folding must turn the dotted capital into a single "i". If it became two characters, the
    // length would no longer fit the text and later positions would be off.
    EXPECT_EQ(word_at(U"İstanbul", 0, U"istanbul"), 8u);
    EXPECT_EQ(word_at(U"ıi", 0, U"ii"), 2u);
    EXPECT_FALSE(word_at(U"tele", 0, U"tel"));
    EXPECT_EQ(word_at(U"tel1", 0, U"tel"), 3u);  // a digit is not a letter
    // The text ends inside the word, which must be no match and must not read past the end.
    EXPECT_FALSE(word_at(U"te", 0, U"tel"));
}

// Ten digits without any grouping count only after a label, and the label must be a word of its
// own: "hotel" does not serve as "tel". A slash is taken only once and after an area code
// beginning with 0, so 089/1234567 matches and 89/1234567 does not; with "+39" in front the label
// is needed too. The form of three, two and four digits is refused even after a label and even for
// 000-12-3456, which `ssn` does not accept, so the grouping decides and not the number:
// 0780-5-1120 has the digits of 078-05-1120 and is found.
TEST(Patterns, PhoneNumbers) {
    check(Pattern::Phone, {
        {U"(555) 123-4567", "(555) 123-4567"},
        {U"555-123-4567", "555-123-4567"},
        {U"5551234567", ""},
        {U"Tel: 5551234567", "5551234567"},
        {U"TÉLÉPHONE 5551234567", "5551234567"},
        {U"hotel: 5551234567", ""},
        {U"+49 30 1234567", "+49 30 1234567"},
        {U"030 123456", "030 123456"},
        {U"01.02.2020", ""},
        {U"12 555-1234", ""},
        {U"555-123-4567 - 8", ""},
        {U"089/1234567", "089/1234567"},
        {U"89/1234567", ""},
        {U"089/123/4567", ""},
        {U"tel. +39 06/1234567", "+39 06/1234567"},
        {U"+39 06/1234567", ""},
        {U"tel. +49 89/1234567", ""},
        {U"Tel:      5551234567", ""},  // five separators
        {U"x555-123-4567", ""},
        {U"+1 555 123 4567", "+1 555 123 4567"},
        {U"+1234567", ""},              // seven digits after "+"
        {U"555 1234", ""},
        {U"123456789012345678901234567890", ""},
        // Numbers in the form of Social Security numbers are not phones.
        {U"078-05-1120", ""},
        {U"000-12-3456", ""},
        {U"078 05 1120", ""},
        {U"Tel: 078-05-1120", ""},
        {U"0780-5-1120", "0780-5-1120"},
    });
    // The position is that of the number's first digit, and the look goes backwards from it over
    // the separators to the word. At 0 there is nothing to look at, which gives false.
    EXPECT_TRUE(labelled(U"Tel: 1", 5));
    EXPECT_TRUE(labelled(U"(fax) 1", 6) == false);  // ")" is not a label separator
    EXPECT_FALSE(labelled(U"motel 1", 6));
    EXPECT_FALSE(labelled(U"1", 0));
    // Takes the index of the last digit itself, not the end of the run: 1 is the "2", and the scan
    // passes " - (" to reach the 3. Other characters, such as the "x" below, or the end of the
    // text stop it.
    EXPECT_TRUE(run_continues(U"12 - (3", 1));
    EXPECT_FALSE(run_continues(U"12 - x3", 1));
    EXPECT_FALSE(run_continues(U"12", 1));
}

TEST(Patterns, AlphanumericTest) {
    // Digits of other scripts and numeric signs count too, with "²" the lowest character of the
    // Numeric rule. The cast to int prints the code number, since C++20 does not let a char32_t be
    // written to a narrow stream.
    for (char32_t c : {U'a', U'Z', U'5', U'é', U'ж', U'中', U'²', U'Ⅻ', U'٣'}) EXPECT_TRUE(alphanumeric(c)) << int(c);
    for (char32_t c : {U' ', U'-', U'@', U'.', U'\u00A0', U'€'}) EXPECT_FALSE(alphanumeric(c)) << int(c);
}

TEST(Patterns, WordLists) {
    struct WordCase {
        std::u32string_view text;
        std::vector<std::u32string> want;
    };
    std::u32string long_line(300, U'x');
    // The two lines differ only in character 257. Cutting has to come before the search for
    // duplicates, or the list would hold the same 256 characters twice.
    std::u32string two_long = std::u32string(256, U'y') + U"a\n" + std::u32string(256, U'y') + U"b";
    // Duplicates are compared after trimming but with their case, so "  Jane Doe  " is dropped and
    // "jane doe" stays. White space includes wide Unicode spaces, and a final line break adds no
    // entry.
    const WordCase cases[] = {
        {U"", {}},
        {U"\n\n  \n\t\n", {}},
        {U"Jane Doe\n  Jane Doe  \njane doe", {U"Jane Doe", U"jane doe"}},
        {U"one\r\ntwo\r\n", {U"one", U"two"}},
        {U"one\ntwo\n", {U"one", U"two"}},
        {U"\u3000wide\u2003", {U"wide"}},
        {long_line, {std::u32string(256, U'x')}},
        {two_long, {std::u32string(256, U'y')}},
    };
    // The message is cut to 40 bytes so that the long lines do not flood the output.
    for (const WordCase& c : cases) EXPECT_EQ(word_list(c.text), c.want) << utf8(c.text).substr(0, 40);
    std::u32string many;
    // All 1,500 lines differ, so only the limit can shorten the list. The first thousand are 0 to
    // 999, hence "999" as the last entry.
    for (int k = 0; k < 1500; ++k) {
        for (char ch : std::to_string(k)) many += static_cast<char32_t>(ch);
        many += U'\n';
    }
    const auto list = word_list(many);
    // Must stop the test on a wrong size, as `front` and `back` of an empty list are undefined.
    ASSERT_EQ(list.size(), 1000u);
    EXPECT_EQ(list.front(), U"0");
    EXPECT_EQ(list.back(), U"999");
}

// Hostile texts: long runs of what the matchers pass over stay linear and
// find what the rules give.
TEST(Patterns, HostileTextsAreBounded) {
    // No time is measured. A search that read the rest of the text again from every position would
    // take about 5 * 10^11 steps on a million characters, so a loss of the linear bound shows as a
    // test that hardly ends.
    const std::u32string digits(1'000'000, U'1');
    const std::u32string separators(1'000'000, U'-');
    const std::u32string ats(1'000'000, U'@');
    std::u32string dots;
    // One unbroken run of address characters without an "@". The e-mail matcher has no fixed limit
    // to its look ahead and stays linear only because it is not started again inside such a run.
    for (int k = 0; k < 500'000; ++k) dots += U"a.";
    for (Pattern::Value v : kPatterns) {
        EXPECT_TRUE(find(v, separators).empty()) << Pattern(v).id();
        EXPECT_TRUE(find(v, ats).empty()) << Pattern(v).id();
        EXPECT_TRUE(find(v, dots).empty()) << Pattern(v).id();
    }
    // An endless row of digits must not yield a piece of its middle: the card and phone matchers
    // have to refuse a run that goes on past their span, and the other two need separators.
    EXPECT_TRUE(find(Pattern::CreditCard, digits).empty());
    EXPECT_TRUE(find(Pattern::Phone, digits).empty());
    EXPECT_TRUE(find(Pattern::Ssn, digits).empty());
    EXPECT_TRUE(find(Pattern::Date, digits).empty());
}

}  // namespace
}  // namespace dovel_redact::patterns
