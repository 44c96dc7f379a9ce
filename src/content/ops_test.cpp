#include "content/ops.h"
#include "content/parse_into.h"

#include <gtest/gtest.h>

#include "content/reference_ops.h"
#include "content/test_util.h"
#include "cos/parser.h"

#include <bit>
#include <limits>
#include <random>

namespace dovel_content {
namespace {

using testing::view;

struct Expect {
    std::string op;
    std::size_t operands;
    std::size_t start;
    std::size_t end;
};

TEST(Parse, OperationsAndTheirRanges) {
    struct Case {
        std::string content;
        std::vector<Expect> ops;
        std::uint64_t skipped;
    } cases[] = {
        {"q Q", {{"q", 0, 0, 1}, {"Q", 0, 2, 3}}, 0},
        {"1 0 0 1 5 5 cm", {{"cm", 6, 0, 14}}, 0},
        {"/F1 12 Tf", {{"Tf", 2, 0, 9}}, 0},
        {"[(a) 120 (b)] TJ", {{"TJ", 1, 0, 16}}, 0},
        {"10 20", {}, 2},
        {") Tj", {{"Tj", 0, 2, 4}}, 1},
        {"(abc Tj", {}, 7},
        {"%comment\nq", {{"q", 0, 9, 10}}, 0},
        {"true false null x", {{"x", 3, 0, 17}}, 0},
        {"1 0 R d0", {{"d0", 1, 0, 8}}, 0},
        {"] } > { q", {{"q", 0, 8, 9}}, 4},
        {"/P <</MCID 3>> BDC EMC", {{"BDC", 2, 0, 18}, {"EMC", 0, 19, 22}}, 0},
        {"5 BI /W 1 /H 1 /CS /G /BPC 8 ID x EI Q", {{"BI", 0, 0, 36}, {"Q", 0, 37, 38}}, 0},
        // After an opener fails, later ones that are closed further on still read.
        {"[ [ 1 ] q", {{"q", 1, 2, 9}}, 1},
        {"[ q [ 1 ] [ Q", {{"q", 0, 2, 3}, {"Q", 1, 4, 13}}, 2},
        {"<< /A <41> q", {{"q", 2, 3, 12}}, 2},
    };
    for (const auto& c : cases) {
        Parsed p = parse(view(c.content));
        ASSERT_EQ(p.ops.size(), c.ops.size()) << c.content;
        for (std::size_t k = 0; k < c.ops.size(); ++k) {
            EXPECT_EQ(p.ops[k].operator_, c.ops[k].op) << c.content;
            EXPECT_EQ(p.ops[k].operands.size(), c.ops[k].operands) << c.content;
            EXPECT_EQ(p.ops[k].start, c.ops[k].start) << c.content;
            EXPECT_EQ(p.ops[k].end, c.ops[k].end) << c.content;
        }
        EXPECT_EQ(p.skipped, c.skipped) << c.content;
        EXPECT_TRUE(p.edges.empty());
    }
}

TEST(Parse, OperandValues) {
    Parsed p = parse(view("true false null 1 0 R x"));
    ASSERT_EQ(p.ops.size(), 1u);
    const auto& o = p.ops[0].operands;
    EXPECT_EQ(o[0], Object(true));
    EXPECT_EQ(o[1], Object(false));
    EXPECT_TRUE(o[2].is_null());
    EXPECT_EQ(o[3].as_ref(), (dovel_cos::object::ObjRef{1, 0}));
}

TEST(Parse, LongUnparsableNumberRunsAreSkippedWhole) {
    std::string run = "1" + std::string(70, 'x');  // not a number, 71 bytes
    Parsed long_run = parse(view(run + " q"));
    ASSERT_EQ(long_run.ops.size(), 1u);
    EXPECT_EQ(long_run.ops[0].operator_, "q");
    EXPECT_EQ(long_run.skipped, 71u);
    // A short run is stepped over one byte at a time; what remains reads as
    // a token.
    Parsed short_run = parse(view("12a q"));
    ASSERT_EQ(short_run.ops.size(), 2u);
    EXPECT_EQ(short_run.ops[0].operator_, "a");
    EXPECT_EQ(short_run.skipped, 2u);
}

TEST(Parse, NeverFailsOnHostileBytes) {
    std::string nested(200, '[');
    Parsed deep = parse(view(nested + " q"));
    ASSERT_EQ(deep.ops.size(), 1u);
    EXPECT_EQ(deep.skipped, 200u);
    std::string junk;
    for (int k = 0; k < 4096; ++k) junk.push_back(static_cast<char>((k * 7919) % 256));
    Parsed p = parse(view(junk));
    for (const auto& op : p.ops) EXPECT_LE(op.start, op.end);
}

// Each opener that fails is retried one byte further on; openers that are
// never closed are each stepped over without reading on to the end again
// (these took seconds when every one was parsed to the end).
TEST(Parse, ManyOpenersNeverClosed) {
    constexpr std::size_t n = 20000;
    struct Case {
        std::string unit;
        std::uint64_t skipped_per_unit;
        std::size_t operands;
        std::size_t start;
    } cases[] = {
        {"[ ", 1, 0, 2 * n},
        {"<< ", 2, 0, 3 * n},
        {"<< /A [ ", 3, n, 3},
    };
    for (const auto& c : cases) {
        std::string content;
        for (std::size_t k = 0; k < n; ++k) content += c.unit;
        content += "q";
        Parsed p = parse(view(content));
        ASSERT_EQ(p.ops.size(), 1u) << c.unit;
        EXPECT_EQ(p.ops[0].operator_, "q");
        EXPECT_EQ(p.ops[0].operands.size(), c.operands) << c.unit;
        EXPECT_EQ(p.ops[0].start, c.start) << c.unit;
        EXPECT_EQ(p.ops[0].end, content.size()) << c.unit;
        EXPECT_EQ(p.skipped, c.skipped_per_unit * n) << c.unit;
    }
}

TEST(Parse, ManyOpenersClosedFarAway) {
    // Each opener fails only after the long stretch before its closer (the
    // first ones nest down to the depth limit); every retry one byte further on
    // must come to the same result as reading it all again.
    auto repeat = [](std::string_view unit, std::size_t n) {
        std::string out;
        for (std::size_t k = 0; k < n; ++k) out += unit;
        return out;
    };
    struct Case {
        std::string label;
        std::string content;
        std::size_t operands;
        std::size_t start;
        std::uint64_t skipped;
    } cases[] = {
        // The last "[" holds all the numbers: one Array operand.
        {"arrays", repeat(std::string_view("[\0", 2), 2000) + repeat("7 ", 20000) + "] q", 1, 3998, 1999},
        {"dictionaries", repeat("<< ", 2000) + repeat("x ", 20000) + ">> q", 1, 5997, 3998},
        {"mixed with a comment", repeat("[ << /A ", 1500) + "%c\n ) " + repeat("1 ", 20000) + "] >> q", 21500, 5,
         4504},
    };
    for (const auto& c : cases) {
        Parsed p = parse(view(c.content));
        ASSERT_EQ(p.ops.size(), 1u) << c.label;
        EXPECT_EQ(p.ops[0].operator_, "q") << c.label;
        EXPECT_EQ(p.ops[0].operands.size(), c.operands) << c.label;
        EXPECT_EQ(p.ops[0].start, c.start) << c.label;
        EXPECT_EQ(p.ops[0].end, c.content.size()) << c.label;
        EXPECT_EQ(p.skipped, c.skipped) << c.label;
    }
}

// Runs of openers nested past the object reader's depth, closed once at the
// end: each opener fails as reading it would find, and only the first few
// are read down to the depth limit (each of them cost 129 levels before).
TEST(Parse, DeepRunsOfOpenersAreRefusedWithoutReadingEachDown) {
    constexpr std::size_t n = 6000;
    for (const std::string unit : {"[", "[ ", "[0 ", "[/a 1 ", "[\n"}) {
        std::string content;
        for (std::size_t k = 0; k < n; ++k) content += unit;
        content += "] 1 w";
        Ops quick(view(content));
        std::vector<Op> got;
        while (auto op = quick.next()) got.push_back(std::move(*op));
        EXPECT_LE(quick.nesting_refusals(), 2u) << unit;
        ASSERT_EQ(got.size(), 1u) << unit;
        EXPECT_EQ(got[0].operator_, "w") << unit;
        const std::string differs = testing::first_difference(view(content));
        EXPECT_EQ(differs, "") << unit;
    }
}

TEST(ParsePieces, CommentRunningIntoTheNextPiece) {
    // Pieces "q %c" and "Q" joined with a space after each: ends 5 and 7.
    std::string joined = "q %c Q ";
    std::vector<std::size_t> ends{5, 7};
    Parsed p = parse_pieces(view(joined), ends);
    ASSERT_EQ(p.ops.size(), 1u);
    EXPECT_EQ(p.ops[0].operator_, "q");
    ASSERT_EQ(p.edges.size(), 2u);
    EXPECT_EQ(p.edges[0], (Edge{false, true}));
    EXPECT_EQ(p.edges[1], (Edge{true, true}));
    // A comment closed inside its piece marks nothing.
    std::string closed = "q %c\n Q ";
    std::vector<std::size_t> closed_ends{6, 8};
    Parsed c = parse_pieces(view(closed), closed_ends);
    EXPECT_EQ(c.ops.size(), 2u);
    EXPECT_EQ(c.edges[0], (Edge{false, false}));
    EXPECT_EQ(c.edges[1], (Edge{false, false}));
}

TEST(Ops, IteratorEndsForGood) {
    std::string content = "q 1 2";
    Ops it(view(content));
    EXPECT_TRUE(it.next());
    EXPECT_FALSE(it.next());
    EXPECT_FALSE(it.next());
    EXPECT_EQ(it.skipped(), 2u);
}

TEST(Ops, ReadingIntoOneOperationGivesWhatEachNewOneGets) {
    const std::string many_operands = [] {
        std::string s;
        for (int k = 0; k < 300; ++k) s += std::to_string(k) + " ";
        return s + "x q 1 2 3 4 5 6 cm";
    }();
    struct Case {
        std::string content;
        std::vector<std::size_t> piece_ends;
    } cases[] = {
        {"", {}},
        {"q 1 0 0 1 5 5 cm /F1 12 Tf [(a) 120 (b)] TJ Q", {}},
        // Operands left over at the end, stray closers, a broken string.
        {"q 1 2", {}},
        {"] } > { q 3 Tw (abc Tj", {}},
        // Inline images between operations, one with operands before it and
        // one that never ends.
        {"5 BI /W 1 /H 1 /CS /G /BPC 8 ID x EI Q 7 w BI /W 1 /H 1 /CS /G /BPC 8 ID x EI", {}},
        {"q BI /W 2 /H 2 /CS /RGB /BPC 8 ID xyz", {}},
        {"/P <</MCID 3 /Alt (a\\)b)>> BDC 0 g EMC true false null 1 0 R d0", {}},
        // Failing openers, then containers that do close.
        {"[ q [ 1 ] [ Q << /A <41> q", {}},
        {"1" + std::string(70, 'x') + " q 12a q", {}},
        // A long list, then short ones reusing its room.
        {many_operands, {}},
        // Comments hiding piece ends.
        {"q %c Q ", {5, 7}},
        {"q %c\n Q 1 %d\n 2 m %e", {6, 14, 22}},
    };
    for (const auto& c : cases) {
        const Parsed want = parse_pieces(view(c.content), c.piece_ends);
        Ops it(view(c.content), c.piece_ends);
        // Starts out holding a different operation with an image.
        Op op("Do", {Object(1), Object(2), Object::name("Im")});
        op.image = InlineImage{};
        op.start = 9;
        op.end = 99;
        std::vector<Op> got;
        while (it.next_into(op)) got.push_back(op);
        EXPECT_EQ(got, want.ops) << c.content;
        EXPECT_EQ(it.skipped(), want.skipped) << c.content;
        EXPECT_EQ(it.uncertain_images(), want.uncertain_images) << c.content;
        EXPECT_EQ(it.edges(), want.edges) << c.content;
        // Past the end it stays empty and keeps answering false.
        EXPECT_EQ(op, Op()) << c.content;
        EXPECT_FALSE(it.next_into(op)) << c.content;
        EXPECT_EQ(op, Op()) << c.content;
    }
    // Whole contents parsed one after another over one list, in both
    // orders, so that each takes the room that longer and shorter ones
    // left, give what parsing each anew gives.
    Parsed into;
    into.ops.emplace_back("Do", std::vector<Object>{Object(1), Object::name("Im")});
    into.ops.back().image = InlineImage{};
    into.skipped = 5;
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t k = 0; k < std::size(cases); ++k) {
            const Case& c = cases[pass == 0 ? k : std::size(cases) - 1 - k];
            const Parsed want = parse_pieces(view(c.content), c.piece_ends);
            parse_pieces_into(view(c.content), c.piece_ends, into);
            EXPECT_EQ(into.ops, want.ops) << c.content;
            EXPECT_EQ(into.edges, want.edges) << c.content;
            EXPECT_EQ(into.skipped, want.skipped) << c.content;
            EXPECT_EQ(into.uncertain_images, want.uncertain_images) << c.content;
        }
}

// Operands are what the object reader reads, one object after another, for
// numbers in every form (the plain ones take a shorter way) and references.
TEST(Ops, NumbersAreWhatTheObjectReaderReads) {
    const std::string texts[] = {
        "0", "-0", "-0.0", "12", "-12", ".5", "-.5", "5.", "-5.", "007", "0.1", "0.30000000000000004",
        "3.14159265358979323846264", "123456789012345678", "1234567890123456789", "99999999999999999999",
        "9007199254740993.0", "0.000000000000000000000001", "1.0000000000000000000000000001", "1e5", "+3",
        "--2", "+-4", "1.2.3", "-.", "4 0 R", "4 0 R 5",
        "4 0\nR", "4 0 %c\nR", "1 2 3", "12[3]", "5/N", "6(s)", "7<41>", "8%c\n9",
    };
    for (const std::string& text : texts) {
        std::vector<Object> want;
        dovel_cos::parser::Lexer lexer(view(text), 0);
        for (;;) {
            lexer.skip_ws();
            if (lexer.at_end()) break;
            auto o = lexer.object();
            ASSERT_TRUE(o) << text;
            want.push_back(std::move(*o));
        }
        const std::string content = text + " x";
        Ops it(view(content));
        Op op;
        ASSERT_TRUE(it.next_into(op)) << text;
        EXPECT_EQ(op.operator_, "x");
        EXPECT_EQ(it.skipped(), 0u) << text;
        ASSERT_EQ(op.operands.size(), want.size()) << text;
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(op.operands[i].kind(), want[i].kind()) << text << " " << i;
            EXPECT_EQ(op.operands[i], want[i]) << text << " " << i;
            if (auto r = want[i].as_f64(); r && want[i].kind() == Object::Kind::Real) {
                EXPECT_EQ(std::bit_cast<std::uint64_t>(*op.operands[i].as_f64()), std::bit_cast<std::uint64_t>(*r))
                    << text << " " << i;
            }
        }
    }
}

// Tokens that start like numbers: those the object reader takes are
// operands with its values, those it refuses are stepped over as before
// (one byte at a time, or whole when long), whichever bytes they hold.
TEST(Ops, NumberLikeTokensReadOrFailAsTheObjectReaderHasThem) {
    struct Case {
        std::string content;
        std::vector<std::pair<std::string, std::vector<Object>>> ops;  // operator, operands
        std::uint64_t skipped;
    };
    const Case cases[] = {
        {"12c x", {{"c", {}}, {"x", {}}}, 2},
        {"3.5c x", {{"x", {Object(3.5)}}}, 0},
        {"-2.c7 x", {{"x", {Object(-2.0)}}}, 0},
        {"1e5 x", {{"x", {Object(100000.0)}}}, 0},
        {"1E-3 2e+2 x", {{"x", {Object(0.001), Object(200.0)}}}, 0},
        {"-Infinity x", {{"x", {Object(-std::numeric_limits<double>::infinity())}}}, 0},
        {"+inf x", {{"x", {Object(std::numeric_limits<double>::infinity())}}}, 0},
        {"-5e x", {{"e", {}}, {"x", {}}}, 2},
        {"95-875 x", {{"x", {Object(std::int64_t{-875})}}}, 2},
        {"-f x", {{"f", {}}, {"x", {}}}, 1},
        {"4t y", {{"t", {}}, {"y", {}}}, 1},
        {"1\xc3\xa9 x", {{"\xc3\xa9", {}}, {"x", {}}}, 1},
        {"7\xff x", {{"\xff", {}}, {"x", {}}}, 1},
        {"2 3z w", {{"z", {Object(std::int64_t{2})}}, {"w", {}}}, 1},
        {"1" + std::string(70, 'q') + " x", {{"x", {}}}, 71},
        {"1" + std::string(70, 'e') + " x", {{"x", {}}}, 71},
        {"+" + std::string(70, '1') + "c x", {{"x", {}}}, 72},
    };
    for (const auto& c : cases) {
        Ops it(view(c.content));
        std::vector<std::pair<std::string, std::vector<Object>>> got;
        Op op;
        while (it.next_into(op)) got.emplace_back(op.operator_, op.operands);
        ASSERT_EQ(got.size(), c.ops.size()) << c.content;
        for (std::size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].first, c.ops[k].first) << c.content;
            ASSERT_EQ(got[k].second.size(), c.ops[k].second.size()) << c.content << " " << k;
            for (std::size_t i = 0; i < got[k].second.size(); ++i) {
                EXPECT_EQ(got[k].second[i].kind(), c.ops[k].second[i].kind()) << c.content << " " << k;
                EXPECT_EQ(got[k].second[i], c.ops[k].second[i]) << c.content << " " << k;
            }
        }
        EXPECT_EQ(it.skipped(), c.skipped) << c.content;
    }
}

// Contents at the edges of what the tokenizer reads straight from the bytes:
// each gives what the general reading gives (operations bit for bit, counts,
// comment edge flags), whole and split into two pieces at every offset.
TEST(Ops, QuickReadingsGiveWhatTheGeneralReadingGives) {
    const std::string cases[] = {
        // Numbers: every plain form, ends of data, references around comments.
        "0 -0 -0.0 .5 -.5 5. 007 0.30000000000000004 123456789012345678 1234567890123456789 x",
        "3.14159265358979323846264 99999999999999999999 1e5 +3 --2 +-4 1.2.3 -. . - + x",
        "9007199254740993.0 0.000000000000000000000001 x 1 2", "1 0 R 4 0 %c\nR 5 0\rR 6 -1 R 7 0 R8 x 9 0",
        "4294967296 0 R 4294967295 70000 R 0 0 R", "12", "12 0", "12 0 R", "-", "12a 3.5c -2.c7 -5e -f x",
        // Names: escapes, empty names, names running into delimiters.
        "/F1 12 Tf /A#20B /#41 / /A/B/C//D x /A#2", "/a(b)/c<41>/d[1]/e{/f}", "/",
        // Literal strings: nesting, escapes, CR line ends, unterminated.
        "(a) (b(c)d) (e\\)f) (\\n\\r\\t\\b\\f\\101\\7\\\\) (g\rh) (i\r\nj) (k\\\rl) Tj", "(abc", "(a(b) Tj",
        "(\\", "(a\\", "()", "(",
        // Hexadecimal strings: odd digits, spaces, bad digits, unterminated.
        "<41> <4> <> < 4 1\n> <41 4> <4G> <41 x", "<", "<4", "<<", "<</A 1>> BDC <</B <41>>> x",
        // Dictionaries: every kind of value, repeated keys, keys left without
        // a value, nesting, escapes, stray items, unterminated.
        "/P <</MCID 3>> BDC <</A/B/C 1 0 R/D (s)/E [1 2]/F<41>/G>> <<>> << >> x",
        "<</A <</B 1>>>> <</A#20 1>> <</A /B#20>> <<1 2>> <</A>> <</A 1 /A 2 /B 3 /A 4>> x",
        "<</A 1.5 /B -2 /C .5 /D +3 /E true /F null /G (a(b)c) /H <4G>>> <</A [<</B 1>>]>> x",
        "<</A", "<</A 1", "<</A 1>", "<</A %c\n 1 %d\n>> x", "<</A 12 0 R>> <</A 12 0>> x",
        // Arrays: what they hold and how they end.
        "[(a) 120 (b)] TJ [] [ ] [1 2 3] [/A /B#20 (c) <41> 1 0 R 2 0 R] x",
        "[(a) [1] (b)] [<</A 1>>] [true false null] [1 (x] [1 % c ] \n 2] x", "[", "[1", "[(a", "[<4",
        "[1e5 +3 --2 1.2.3] [1 2 3 R] [-.] x", "[ /A#2 ] [ /A# ] [ ) ] [ } ] x",
        "[<41> <4G>] [<41>>] x [(a)(b)]TJ", "[1 0 R]", "[1 0 %c\nR]",
        // After a failing opener the general reading decides arrays and
        // hexadecimal strings; strings, names and numbers stay quick.
        "[ q [ 1 ] [ Q << /A <41> q (a) /B 3.5 [<41> 2] <42> x", "<4G> x [1 2] <41> (a) x",
        // Keywords, stray closers, inline images, comments.
        "true false null BI ID EI x", "] } > { ) q", "BIx BI /W 1 /H 1 /CS /G /BPC 8 ID x EI Q",
        "q %c\n Q 1 %d\n 2 m %e", "%only", "q%c\nQ", "1%c\n2%c\r3 m",
        // Operators of every length and with odd bytes.
        "q Q cm BDC T* \" ' d0 \xff\xfe x#20y a.b", "true1 nulls BIG falsey",
    };
    for (const std::string& c : cases) {
        EXPECT_EQ(testing::first_difference(view(c)), "") << c;
        for (std::size_t cut = 0; cut <= c.size(); ++cut) {
            const std::size_t ends[] = {cut, c.size()};
            EXPECT_EQ(testing::first_difference(view(c), ends), "") << c << " cut at " << cut;
        }
    }
}

// Damaged content: realistic content with bytes changed, inserted, deleted,
// repeated and cut off (a fixed seed, so every run checks the same inputs),
// and random token soup, read as the general reading reads it.
TEST(Ops, QuickReadingsHoldOnDamagedContent) {
    const std::string seeds[] = {
        "BT /F1 12 Tf 72 712 Td [(Hello) -120 (W) 30 (orld)] TJ 0 -14 TD (a\\(b\\)c) Tj ET",
        "q 1 0 0 1 5.5 -6.25 cm 0 0 m 10 0 l 10 10 l h f Q 0.5 g 1 0 0 RG [3 2] 0 d",
        "/P <</MCID 3>> BDC /Span <</ActualText (x)>> BDC [<0041> -20 <00420043>] TJ EMC EMC",
        "/GS1 gs /Im1 Do 4 0 R 7 w BI /W 2 /H 1 /CS /G /BPC 8 ID ab EI %c\n Q",
        "[(\\101) 1 0 R (a(b)c) <41 42> /N] TJ 12345678901234567890 .5 -.5 5. x",
    };
    const std::string soup[] = {"(",  ")",  "[",  "]",  "<",  ">",  "<<", ">>", "/",   "%",  "\n", "\r", " ",
                                "\\", "#",  "0",  "1",  "-",  ".",  "+",  "e",  "R",   "Tj", "BI", "ID", "EI",
                                "q",  "41", "true", "null", "{", "}", std::string(1, '\0'), "\x80", "9999999999999999999"};
    std::mt19937_64 rng(20261230);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    std::size_t checked = 0;
    for (int round = 0; round < 6000; ++round) {
        std::string c;
        if (round % 3 == 2) {
            for (std::size_t k = 0, n = 1 + pick(40); k < n; ++k) c += soup[pick(std::size(soup))];
        } else {
            c = seeds[pick(std::size(seeds))];
            for (std::size_t k = 0, n = 1 + pick(4); k < n && !c.empty(); ++k) {
                const std::size_t at = pick(c.size());
                switch (pick(5)) {
                    case 0: c[at] = static_cast<char>(rng()); break;
                    case 1: c.insert(at, soup[pick(std::size(soup))]); break;
                    case 2: c.erase(at, 1 + pick(4)); break;
                    case 3: c.insert(at, c.substr(at, pick(12))); break;
                    default: c.resize(at); break;
                }
            }
        }
        const std::size_t split[] = {pick(c.size() + 1), c.size()};
        ASSERT_EQ(testing::first_difference(view(c)), "") << c;
        ASSERT_EQ(testing::first_difference(view(c), split), "") << c << " cut at " << split[0];
        ++checked;
    }
    EXPECT_EQ(checked, 6000u);
}

TEST(Op, NumsAndNameBack) {
    Parsed p = parse(view("0 0 10 20 re /GS1 gs 1 (s) 2 3 x"));
    const Op& re = p.ops[0];
    EXPECT_EQ(re.nums<4>(), (std::array<double, 4>{0, 0, 10, 20}));
    EXPECT_EQ(re.nums<2>(), (std::array<double, 2>{10, 20}));
    EXPECT_FALSE(re.nums<6>());
    EXPECT_EQ(p.ops[1].name_back(0), "GS1");
    EXPECT_FALSE(p.ops[1].name_back(1));
    EXPECT_FALSE(p.ops[2].nums<3>());
    EXPECT_EQ(p.ops[2].nums<2>(), (std::array<double, 2>{2, 3}));
    Op built("cm", {});
    EXPECT_EQ(built.start, 0u);
    EXPECT_EQ(built.end, 0u);
}

}  // namespace
}  // namespace dovel_content
