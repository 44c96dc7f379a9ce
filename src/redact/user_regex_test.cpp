// User regular expressions: the order of the refusals and their messages,
// the probe for empty matches, the nesting count, validators, the match cap
// and character positions.
#include "redact/user_regex.h"

#include <gtest/gtest.h>

#include <string>

namespace dovel_redact::user_regex {
namespace {

using patterns::Range;

// Folds both outcomes into one string, so that a single comparison covers acceptance and the exact
// refusal text.
std::string refusal(std::string_view pattern, std::optional<Validator> v = std::nullopt) {
    auto r = UserRegex::compile(pattern, v);
    return r ? std::string("(compiled)") : r.error().message();
}

TEST(UserRegex, RefusalsInOrderWithTheirMessages) {
    EXPECT_EQ(refusal(""), "regex is empty");
    // The limit is inclusive: 1,024 bytes compile and one more is refused.
    EXPECT_EQ(refusal(std::string(1024, 'a')), "(compiled)");
    EXPECT_EQ(refusal(std::string(1025, 'a')), "regex is 1025 bytes long; at most 1024 are allowed");
    // Length is checked before compiling: an invalid long pattern is too long.
    EXPECT_EQ(refusal(std::string(1025, '(')), "regex is 1025 bytes long; at most 1024 are allowed");
    // Everything after the prefix is RE2's own wording, passed through unchanged.
    EXPECT_EQ(refusal("a(b"), "invalid or too complex regex: missing ): a(b");
    for (const char* empty : {"a?", "x|", "|x", "\\b", "^$", "^", "a*", "(?:)", "\\B", "(a|)"})
        EXPECT_EQ(refusal(empty),
                  "regex matches the empty string, so it would mark nothing useful; require at least one character")
            << empty;
    EXPECT_EQ(refusal("\\d+"), "(compiled)");
    EXPECT_EQ(refusal("(?i)jane doe"), "(compiled)");
    // Matches empty only in texts the probes do not hold: accepted.
    EXPECT_EQ(refusal("q*(?:zz)?(?-m:\\bq\\b)?x"), "(compiled)");
}

// Covers the characters that look like structure but are not: escaped parentheses, parentheses
// within classes, a bracket placed first in a class, and braces that hold no count. Sibling
// groups, as in "(a)(b)(c)", do not add up.
TEST(UserRegex, NestingOfGroupsAndRepetitions) {
    struct Case {
        std::string pattern;
        std::size_t depth;
    };
    const Case cases[] = {
        {"a", 0},
        {"a*", 1},
        {"a*?", 1},
        {"a**", 2},
        {"(a)", 1},
        {"(a)*", 2},
        {"((a*)+)?", 5},
        {"(a)(b)(c)", 1},
        {"a{2,3}", 1},
        {"a{x}", 0},
        {"\\(\\(\\(", 0},
        {"[(((]", 0},
        {"[]((]", 0},
        {"[^]((]", 0},
        {"[[:alpha:](]", 0},
        {"\\p{Greek}+", 1},
        {"(a|(b))", 2},
    };
    for (const Case& c : cases) EXPECT_EQ(nesting(c.pattern), c.depth) << c.pattern;
    // Depths on both sides of the limit of 32, plus one well past it. At 33 groups the count
    // returns as soon as the last one opens, before any closing parenthesis is read.
    std::string deep32, deep33, deep40;
    for (int k = 0; k < 32; ++k) deep32 += '(';
    deep32 += 'a';
    for (int k = 0; k < 32; ++k) deep32 += ')';
    for (int k = 0; k < 33; ++k) deep33 += '(';
    deep33 += 'a';
    for (int k = 0; k < 33; ++k) deep33 += ')';
    for (int k = 0; k < 40; ++k) deep40 += '(';
    deep40 += 'a';
    for (int k = 0; k < 40; ++k) deep40 += ')';
    EXPECT_EQ(refusal(deep32), "(compiled)");
    const std::string nested = "invalid or too complex regex: groups and repetitions are nested more than 32 deep";
    EXPECT_EQ(refusal(deep33), nested);
    EXPECT_EQ(refusal(deep40), nested);
    // Only 32 groups open here, so the early return does not fire: the outermost group closes at
    // depth 32 and the star makes it 33.
    EXPECT_EQ(refusal(deep32 + "*"), nested);  // a repetition over 32 groups
}

TEST(UserRegex, AProgramPastItsLimitIsInvalid) {
    // Each counted repetition of a class copies it: the program passes 1 MiB.
    const std::string large = "(?:[a-zA-Z0-9\\p{Greek}\\p{Cyrillic}]{100}){100}";
    const std::string text = refusal(large);
    // Only the prefix is compared, as the rest is the engine's text. The pattern nests far below
    // 32, so the refusal does not come from the nesting count.
    EXPECT_TRUE(text.starts_with("invalid or too complex regex: ")) << text;
    EXPECT_EQ(refusal("[a-z]{100}"), "(compiled)");
}

TEST(UserRegex, ValidatorIds) {
    EXPECT_EQ(Validator::from_id("luhn"), Validator(Validator::Luhn));
    EXPECT_EQ(Validator::from_id("mod97"), Validator(Validator::Mod97));
    EXPECT_EQ(Validator::from_id("iban"), Validator(Validator::Iban));
    // Case, punctuation and surrounding spaces all matter, and an empty id names no validator.
    for (const char* id : {"Luhn", "MOD97", "mod-97", " iban", ""}) EXPECT_FALSE(Validator::from_id(id)) << id;
}

TEST(UserRegex, Validators) {
    struct Case {
        Validator v;
        const char* text;
        bool passes;
    };
    // The first number sums to 30: the leading 4 doubles to 8, seven doubled ones give 14 and
    // eight plain ones give 8. Changing the last digit to 2 makes it 31. "99" leaves remainder 2,
    // and the dot in "97.1" is not a separator that gets ignored, so the whole text fails.
    const Case cases[] = {
        {Validator::Luhn, "4111 1111 1111 1111", true},
        {Validator::Luhn, "4111-1111-1111-1111", true},
        {Validator::Luhn, "4111 1111 1111 1112", false},
        {Validator::Luhn, "4111 1111 1111 111a", false},
        {Validator::Luhn, "0", false},   // one digit is never enough
        {Validator::Luhn, "00", true},
        {Validator::Luhn, "18", true},
        {Validator::Mod97, "RF18539007547034", false},  // a reference is checked as written
        {Validator::Mod97, "539007547034RF18", true},
        {Validator::Mod97, "1", false},  // one character is never enough
        {Validator::Mod97, "98", true},
        {Validator::Mod97, "99", false},
        {Validator::Mod97, "97-1", true},
        {Validator::Mod97, "97.1", false},
        {Validator::Iban, "DE89 3704 0044 0532 0130 00", true},
        {Validator::Iban, "de89370400440532013000", true},
        {Validator::Iban, "DE98 3704 0044 0532 0130 00", false},
        {Validator::Iban, "DE89 3704 0044 0532 0130 0", false},
        {Validator::Iban, "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.v.check(c.text), c.passes) << c.v.id() << ": " << c.text;
}

TEST(UserRegex, FindKeepsValidatedMatchesInCharacters) {
    auto cards = UserRegex::compile("[0-9][0-9 -]+[0-9]", Validator::Luhn);
    ASSERT_TRUE(cards.has_value());
    auto found = cards->find(U"é 4111 1111 1111 1111 x 4111 1111 1111 1112 y 12a");
    ASSERT_TRUE(found.has_value());
    // The é is two bytes but one character, so the card starts at 2 and its 19 characters end at
    // 21. The second number matches the pattern but fails the check, and "12" is too short for the
    // pattern.
    EXPECT_EQ(*found, (std::vector<Range>{{2, 21}}));

    auto iban = UserRegex::compile("[A-Z]{2}[0-9]{2}(?: ?[A-Z0-9]{4})+(?: ?[A-Z0-9]{1,3})?", Validator::Iban);
    ASSERT_TRUE(iban.has_value());
    auto ibans = iban->find(U"ÄÖ DE89 3704 0044 0532 0130 00 und DE89 3704 0044 0532 0130 01");
    ASSERT_TRUE(ibans.has_value());
    // Three characters precede the first match, which is 22 significant characters and 5 spaces
    // long: 3 + 27 = 30. The second differs only in its last digit and is dropped.
    EXPECT_EQ(*ibans, (std::vector<Range>{{3, 30}}));

    auto word = UserRegex::compile("(?i)straße");
    ASSERT_TRUE(word.has_value());
    auto words = word->find(U"日本 STRASSE Straße STRAẞE");
    ASSERT_TRUE(words.has_value());
    // Case folding pairs one character with one character, so ß matches ẞ but not SS, and STRASSE
    // at 3 is not found.
    EXPECT_EQ(*words, (std::vector<Range>{{11, 17}, {18, 24}}));
}

TEST(UserRegex, TenThousandMatchesAPageAndNoMore) {
    auto digit = UserRegex::compile("[0-9]");
    ASSERT_TRUE(digit.has_value());
    const std::u32string ten_thousand(10000, U'7'), one_more(10001, U'7');
    auto all = digit->find(ten_thousand);
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->size(), 10000u);
    // Range ends are exclusive, so the last single digit runs from 9999 to 10000.
    EXPECT_EQ(all->back(), (Range{9999, 10000}));
    auto refused = digit->find(one_more);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(),
              "regex has more than 10000 matches on one page; narrow it so that every match can be marked");
    // Matches the validator drops do not count.
    auto checked = UserRegex::compile("[0-9]{2}", Validator::Luhn);
    ASSERT_TRUE(checked.has_value());
    // "01" sums to 1 and fails, while "00" sums to 0 and passes. The 20,000 failing pairs come
    // first, so a cap that counted raw matches would refuse this page before it reached a valid
    // one.
    std::u32string pairs;
    for (int k = 0; k < 20000; ++k) pairs += U"01 ";
    for (int k = 0; k < 10000; ++k) pairs += U"00 ";
    auto kept = checked->find(pairs);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->size(), 10000u);
}

}  // namespace
}  // namespace dovel_redact::user_regex
