/*
 * Pins down what the lexer accepts, where its cursor ends and what it charges, then how a budget
 * takes in those charges. Most tests walk a table of short texts, each with a new lexer at
 * position 0, so no case depends on another. The limit tests pass their own small limits, which
 * makes the exact boundary easy to count by hand. The budget tests reuse a lexer that has already
 * read a small array.
 */
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "trelk/print/sheets/budget.h"
#include "trelk/print/sheets/lexer.h"

namespace trelk_print::sheets::lexer_test {
namespace {

// The span only borrows, so a text built at run time must be held in a variable that outlives its
// lexer, as the tests below do.
std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Expected values are in the form the lexer stores: numbers as written, names decoded and without
// the slash, strings with their delimiters.
Obj num(const char* t) { return Obj{Number{t}}; }
Obj name(const char* t) { return Obj{Name{t}}; }
Obj str(const char* t) { return Obj{String{t}}; }

TEST(LexerObject, TokensKeptInSourceForm) {
    struct Case {
        const char* text;
        std::optional<Obj> want;
        // Zero can mean "not checked" because a successful read always moves the cursor by at
        // least one byte.
        std::uint64_t pos = 0;  // cursor after the object (0: not checked)
    };
    // The first group is about references and their undoing: after "12 70000 R" the cursor is back
    // at 2, just behind the 12. Comments and line ends may stand between the three parts, which is
    // why the longest example ends at 23. In [1 2 R] the parts fuse into a single item.
    const Case cases[] = {
        {"12 0 R", Obj{Ref{12, 0}}, 6},
        {"12 70000 R", num("12"), 2},  // generation too large: the reference attempt is undone
        {"12 0 obj", num("12"), 2},
        {"12 0 Rx", num("12"), 2},  // "R" must stand alone
        {"+12 0 R", num("+12"), 3},
        {"4294967296 0 R", num("4294967296"), 10},  // number past 32 bits
        {"4294967295 65535 R", Obj{Ref{4294967295u, 65535}}, 18},
        {"12 % note\n 3 % again\r R", Obj{Ref{12, 3}}, 23},
        {"-12.50", num("-12.50")},
        {"1.2.3", num("1.2.3")},
        {"--4", num("--4")},
        {".5", num(".5")},
        {"1e5", std::nullopt},
        {"12abc", std::nullopt},
        {".", std::nullopt},
        {"+", std::nullopt},
        {"/A#42", name("AB")},
        {"/A#4", name("A#4")},
        {"/A#zz1", name("A#zz1")},
        {"/#20x", name(" x")},
        {"/", name("")},
        {"/Type/Page", name("Type"), 5},
        {"(a(b)c)", str("(a(b)c)")},
        {"(a\\)b)", str("(a\\)b)")},
        {"(a\\", std::nullopt},
        {"(a(b)", std::nullopt},
        {"<48656C6C6F>", str("<48656C6C6F>")},
        {"<not hex at all>", str("<not hex at all>")},
        {"<4865", std::nullopt},
        {"null", Obj{Null{}}},
        {"true", Obj{Bool{true}}},
        {"false", Obj{Bool{false}}},
        {"nullx", std::nullopt},
        {"]", std::nullopt},
        {">", std::nullopt},
        {")", std::nullopt},
        {"{", std::nullopt},
        {"}", std::nullopt},
        {"", std::nullopt},
        {"  % only a comment", std::nullopt},
        {"[1 /A (s) [2]]", Obj{Array{num("1"), name("A"), str("(s)"), Obj{Array{num("2")}}}}},
        {"[1 2 R]", Obj{Array{Obj{Ref{1, 2}}}}},
        {"[1 2", std::nullopt},
        {"[1 % to the end", std::nullopt},
        {"[1 }]", std::nullopt},
        {"<< /A 1 /B [2] >>", Obj{Dict{{"A", num("1")}, {"B", Obj{Array{num("2")}}}}}},
        {"<< /K 1 /L 2 /K 3 >>", Obj{Dict{{"L", num("2")}, {"K", num("3")}}}},
        {"<<>>", Obj{Dict{}}},
        {"<< /A >>", std::nullopt},
        {"<< A 1 >>", std::nullopt},
        {"<< /A 1", std::nullopt},
        {"<< /A 1 >", std::nullopt},
    };
    for (const Case& c : cases) {
        Lexer lx(bytes(c.text), 0);
        auto got = lx.object(0);
        EXPECT_EQ(got, c.want) << c.text;
        if (c.want && c.pos) {
            EXPECT_EQ(lx.pos, c.pos) << c.text;
        }
        // Malformed text must stay distinct from a limit that was reached, so the flag is false
        // even where no object is returned.
        EXPECT_FALSE(lx.exceeded) << c.text;
    }
}

TEST(LexerObject, DuplicateKeysKeepTheLaterValueAtTheLaterPlaceInLargeDictionaries) {
    std::string text = "<<";
    // Forty keys go past the 32 that are searched linearly, so the repeated K3 is found through
    // the set.
    for (int i = 0; i < 40; ++i) text += fmt::format(" /K{} {}", i, i);
    text += " /K3 (again) >>";
    Lexer lx(bytes(text), 0);
    auto got = lx.object(0);
    ASSERT_TRUE(got);
    const Dict& d = *got->as<Dict>();
    // Still 40 entries: the old K3 leaves index 3, K4 and the rest move down one, and the new K3
    // goes to the end.
    ASSERT_EQ(d.size(), 40u);
    EXPECT_EQ(d.back().first, "K3");
    EXPECT_EQ(d.back().second, str("(again)"));
    EXPECT_EQ(d[3].first, "K4");
}

TEST(LexerObject, DepthSixtyFourBelowTheTop) {
    // Each bracket puts its content one level deeper, with the outermost array at depth 0.
    const auto nested = [](int levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); };
    {
        const std::string text = nested(64);  // the innermost number is at depth 64
        Lexer lx(bytes(text), 0);
        EXPECT_TRUE(lx.object(0));
    }
    {
        const std::string text = nested(65);
        Lexer lx(bytes(text), 0);
        EXPECT_FALSE(lx.object(0));
        EXPECT_FALSE(lx.exceeded);
    }
    {
        std::string dicts;
        // Dictionary values go down a level just as array items do, so the 1 would stand at depth
        // 65.
        for (int i = 0; i < 65; ++i) dicts += "<< /A ";
        dicts += "1";
        for (int i = 0; i < 65; ++i) dicts += " >>";
        Lexer lx(bytes(dicts), 0);
        EXPECT_FALSE(lx.object(0));
    }
}

TEST(LexerObject, ObjectLimitCountsEveryCall) {
    // [1 2 3] is four objects.
    struct Case {
        std::uint64_t max_objects;
        bool ok;
    };
    for (const Case& c : {Case{4, true}, Case{3, false}, Case{0, false}}) {
        Lexer lx(bytes("[1 2 3]"), 0, c.max_objects, Lexer::kMaxBytes);
        EXPECT_EQ(lx.object(0).has_value(), c.ok) << c.max_objects;
        EXPECT_EQ(lx.exceeded, !c.ok);
        // The counter goes up before the refusal, hence one more than the limit: 4 for a limit of
        // 3, and 1 for a limit of 0.
        EXPECT_EQ(lx.objects, c.ok ? 4u : c.max_objects + 1);
    }
}

TEST(LexerObject, ByteLimitChargesSkipsAndTokens) {
    // "  /Name (str)": two skipped bytes, the name's four bytes, one more
    // skipped and the string's five.
    const std::string text = "  /Name (str)";
    struct Case {
        std::uint64_t max_bytes;
        bool ok;
    };
    // A limit of 6 is met exactly by 2 + 4. With 5, the name's four bytes no longer fit after the
    // two spaces; with 1, the skip itself stops after the first space.
    for (const Case& c : {Case{6, true}, Case{5, false}, Case{1, false}}) {
        Lexer lx(bytes(text), 0, Lexer::kMaxObjects, c.max_bytes);
        EXPECT_EQ(lx.object(0).has_value(), c.ok) << c.max_bytes;
        EXPECT_EQ(lx.exceeded, !c.ok) << c.max_bytes;
        if (c.ok) {
            EXPECT_EQ(lx.bytes, 6u);
        }
    }
    // The second call goes on from the same cursor and counters: 6 + 1 + 5 = 12, which reaches the
    // limit without passing it.
    Lexer both(bytes(text), 0, Lexer::kMaxObjects, 12);
    EXPECT_TRUE(both.object(0));
    EXPECT_TRUE(both.object(0));
    EXPECT_EQ(both.bytes, 12u);
    EXPECT_FALSE(both.exceeded);
}

TEST(LexerObject, UndoneReferenceRestoresCursorBytesAndExceeded) {
    // The generation's skip runs into the byte limit: undone, the Number stands.
    Lexer lx(bytes("12      0 R"), 0, Lexer::kMaxObjects, 4);
    auto got = lx.object(0);
    EXPECT_EQ(got, num("12"));
    EXPECT_EQ(lx.pos, 2u);
    EXPECT_EQ(lx.bytes, 2u);
    EXPECT_FALSE(lx.exceeded);
}

TEST(LexerKeyword, WholeWordOnly) {
    struct Case {
        const char* text;
        const char* word;
        bool found;
        std::uint64_t pos;
    };
    // Leading white space stays consumed even when the word is not found, so "  endobj" ends at 2.
    // A '<' right after the word is a delimiter and lets it match.
    const Case cases[] = {
        {"obj", "obj", true, 3},         {"  obj<<", "obj", true, 5},   {"objx", "obj", false, 0},
        {" % c\nobj", "obj", true, 8},   {"ob", "obj", false, 0},       {"  endobj", "obj", false, 2},
        {"stream\r\n", "stream", true, 6}, {"", "obj", false, 0},
    };
    for (const Case& c : cases) {
        Lexer lx(bytes(c.text), 0);
        EXPECT_EQ(lx.keyword(c.word), c.found) << c.text;
        EXPECT_EQ(lx.pos, c.pos) << c.text;
    }
}

TEST(LexerUnsigned, DigitsOnlyWithoutOverflow) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> value;
        std::uint64_t pos;
    };
    // Failures leave the cursor at the start of the word, after any white space. The two long
    // numbers are the largest 64-bit value and the one above it. In "1.5" the point is a regular
    // byte, so the whole word is refused rather than read as 1.
    const Case cases[] = {
        {" 42 ", 42, 3},
        {"18446744073709551615", 18446744073709551615ull, 20},
        {"18446744073709551616", std::nullopt, 0},
        {"  -1", std::nullopt, 2},
        {"  12abc", std::nullopt, 2},
        {"  1.5", std::nullopt, 2},
        {"  (", std::nullopt, 2},
        {"7/", 7, 1},
    };
    for (const Case& c : cases) {
        Lexer lx(bytes(c.text), 0);
        EXPECT_EQ(lx.unsigned_(), c.value) << c.text;
        EXPECT_EQ(lx.pos, c.pos) << c.text;
    }
}

TEST(LexerSkip, BoundedByWhatIsLeft) {
    // Five spaces against a limit of 3: the fourth one sets the flag and is not consumed.
    Lexer lx(bytes("     x"), 0, Lexer::kMaxObjects, 3);
    lx.skip();
    EXPECT_EQ(lx.pos, 3u);
    EXPECT_TRUE(lx.exceeded);
    EXPECT_EQ(lx.bytes, 3u);
    // Here the limit is used up exactly, but the next byte is no white space, so nothing more is
    // asked for.
    Lexer exact(bytes("   x"), 0, Lexer::kMaxObjects, 3);
    exact.skip();
    EXPECT_EQ(exact.pos, 3u);
    EXPECT_FALSE(exact.exceeded);
    Lexer comments(bytes("%a\r%b\nx"), 0);
    comments.skip();
    EXPECT_EQ(comments.pos, 6u);
    EXPECT_EQ(comments.bytes, 6u);
    // The length is given because the text begins with a NUL, at which a view made from the bare
    // literal would end.
    Lexer white(bytes(std::string_view("\0\t\n\f\r x", 7)), 0);
    white.skip();
    EXPECT_EQ(white.pos, 6u);
}

TEST(LexerWord, RunOfRegularBytes) {
    Lexer lx(bytes("abc/def"), 0);
    EXPECT_EQ(lx.word(), "abc");
    // The cursor stands on the slash, a delimiter, so the second call returns an empty word and
    // does not move.
    EXPECT_EQ(lx.word(), "");
    EXPECT_EQ(lx.pos, 3u);
}

TEST(Budget, ParsedTestsInOrder) {
    // Three objects, the array and its two numbers, and three bytes; the brackets are not charged.
    Lexer small(bytes("[1 2]"), 0);
    ASSERT_TRUE(small.object(0));
    {
        Budget b;
        EXPECT_TRUE(b.parsed(small));
        EXPECT_EQ(b.objects, 3u);
        EXPECT_EQ(b.bytes, small.bytes);
    }
    {
        // Sets the flag by hand on a copy. The refused lexer's counts must not reach the budget.
        Lexer over = small;
        over.exceeded = true;
        Budget b;
        EXPECT_FALSE(b.parsed(over));
        EXPECT_TRUE(b.exhausted);
        EXPECT_EQ(b.objects, 0u);
    }
    struct Case {
        Budget budget;
        bool ok;
    };
    // The fields are entries, decoded, objects, bytes and exhausted. Each limit appears as a pair
    // around its edge: 249,997 objects and 3 more make 250,000, which is allowed, while 249,998
    // leaves room for only 2.
    const Case cases[] = {
        {Budget{0, 0, 0, 0, true}, false},
        {Budget{500'000, 0, 0, 0, false}, true},
        {Budget{500'001, 0, 0, 0, false}, false},
        {Budget{0, 33'554'432, 0, 0, false}, true},
        {Budget{0, 33'554'433, 0, 0, false}, false},
        {Budget{0, 0, 249'997, 0, false}, true},  // reaches the limit
        {Budget{0, 0, 249'998, 0, false}, false},
        {Budget{0, 0, 0, 16'777'216 - 3, false}, true},
        {Budget{0, 0, 0, 16'777'216 - 2, false}, false},
    };
    ASSERT_EQ(small.bytes, 3u);  // "1", the space and "2"
    for (const Case& c : cases) {
        // Works on a copy because parsed() changes the budget it is called on.
        Budget b = c.budget;
        EXPECT_EQ(b.parsed(small), c.ok) << b.entries << " " << b.decoded << " " << b.objects << " " << b.bytes;
        EXPECT_EQ(b.exhausted, !c.ok);
    }
}

TEST(Budget, LexerLimitsFromWhatIsLeft) {
    struct Case {
        std::uint64_t objects, bytes, max_objects, max_bytes;
    };
    // Whichever is smaller applies. An unused budget gives the limits for one object; the second
    // row leaves 250,000 - 240,000 = 10,000 objects and 16,777,216 - 16,000,000 = 777,216 bytes; a
    // spent one leaves nothing.
    const Case cases[] = {
        {0, 0, 32'000, 1'048'576},
        {240'000, 16'000'000, 10'000, 777'216},
        {250'000, 16'777'216, 0, 0},
    };
    for (const Case& c : cases) {
        Budget b;
        b.objects = c.objects;
        b.bytes = c.bytes;
        Lexer lx = Lexer::within(bytes("x"), 0, b);
        EXPECT_EQ(lx.max_objects, c.max_objects);
        EXPECT_EQ(lx.max_bytes, c.max_bytes);
    }
}

}  // namespace
}  // namespace trelk_print::sheets::lexer_test
