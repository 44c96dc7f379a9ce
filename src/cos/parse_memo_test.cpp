#include "cos/parse_memo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "cos/parser.h"

namespace dovel_cos::parser {
namespace {

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

std::string repeat(const std::string& unit, std::size_t n) {
    std::string out;
    out.reserve(unit.size() * n);
    for (std::size_t k = 0; k < n; ++k) out += unit;
    return out;
}

// Parses from each of `starts` in turn with one memo and without any, and
// expects the very same outcome each time: the object or the error, where the
// lexer stopped and the objects it began.
void expect_same_as_plain(const std::vector<std::uint8_t>& data, const std::vector<std::size_t>& starts,
                          const std::string& label) {
    ParseMemo memo;
    Lexer remembering(data, 0);
    remembering.memo = &memo;
    for (std::size_t at : starts) {
        Lexer plain(data, at);
        remembering.pos = at;
        remembering.count = 0;
        auto expected = plain.object_depth(0);
        auto got = remembering.object_depth(0);
        ASSERT_EQ(got.has_value(), expected.has_value()) << label << " at " << at;
        if (expected) {
            ASSERT_EQ(*got, *expected) << label << " at " << at;
        } else {
            ASSERT_EQ(got.error(), expected.error()) << label << " at " << at << ": " << expected.error().message();
        }
        ASSERT_EQ(remembering.pos, plain.pos) << label << " at " << at;
        ASSERT_EQ(remembering.count, plain.count) << label << " at " << at;
    }
}

std::vector<std::size_t> every_position(std::size_t n) {
    std::vector<std::size_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = i;
    return out;
}

std::vector<std::size_t> openers(const std::vector<std::uint8_t>& data) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < data.size(); ++i)
        if (data[i] == '[' || data[i] == '<') out.push_back(i);
    return out;
}

TEST(ParseMemo, SameOutcomesAsWithout) {
    const std::string deep = repeat("[", 129);
    struct Case {
        std::string label;
        std::string text;
    } cases[] = {
        // A failing container and containers nested in it.
        {"unterminated arrays", "[ 1 [ 2 [ 3 ] 4 [ 5"},
        {"arrays failing at a keyword", "[ [ 1 ] [ 2 Tj ] ] [ 3 ]"},
        {"dictionaries with stray items", "<< /A 1 << /B [ 2 ] x ) << /C 3 >> /D"},
        {"dictionary value failing", "<< /A << /B ( >> >> [ /C (x"},
        {"dictionary open at endobj", "<< /A 1 << /B 2 endobj << /C >>"},
        {"references and numbers", "[ 1 0 R [ 2 0 R 3 -- 4 ] 5 0 R"},
        {"strings hide closers", "[ (]) <5d> [ (%]) ] (a"},
        // At the depth limit a container steps over its bytes to "]" or to
        // ">>" and "/"; a start one level further in nests one level deeper.
        {"depth limit then a string", deep + "(])" + repeat("]", 128)},
        {"depth limit then junk", deep + "[[ x ) 1 2 ]" + repeat(" 7", 40)},
        {"depth limit across comments", deep + " %]\n ] %x]\n ]" + repeat("]", 130)},
        {"dictionaries at the depth limit", repeat("<<", 130) + " x /A >> y /B /C >> >> /D 1"},
        {"key before the end at the depth limit", repeat("<< ", 130) + " ) /K >> " + repeat(">> ", 130)},
        {"mixed nesting at the limit", repeat("[ << /A ", 70) + " %c\n ) ] >> ] " + repeat(">> ]", 70)},
    };
    for (const auto& c : cases) {
        const auto data = bytes_of(c.text);
        expect_same_as_plain(data, every_position(data.size()), c.label);
    }
}

TEST(ParseMemo, SameOutcomesOnRandomBytes) {
    // Small alphabets of PDF syntax, with runs of openers deep enough to meet
    // the nesting limit.
    const std::vector<std::string> pieces = {
        "[", "]", "<<", ">>", "<", ">", "/A", "/B", " ", "\n", "\0", "%", "(", ")", "1", "0 R",
        "2.5", "x", "endobj", "<61>", repeat("[", 130), repeat("<<", 130), repeat("[ /A <<", 45)};
    std::mt19937 rng(20261217);
    for (int round = 0; round < 60; ++round) {
        std::string text;
        const std::size_t n = 20 + rng() % 80;
        for (std::size_t k = 0; k < n; ++k) text += pieces[rng() % pieces.size()];
        const auto data = bytes_of(text);
        auto starts = every_position(data.size());
        if (round % 2) std::shuffle(starts.begin(), starts.end(), rng);
        expect_same_as_plain(data, starts, "round " + std::to_string(round));
        if (HasFatalFailure()) return;
    }
}

TEST(ParseMemo, RetriedOpenersStopWhereTheOutcomeIsKnown) {
    // Hundreds of openers, each nesting down to the depth limit, then a long
    // stretch before the one "]" and many stray items after it: parsing from
    // each opener in turn reads the stretch and the tail once, not once per
    // opener. Checked by outcome here (the counters are not observable); the
    // time is measured by the content benchmarks.
    std::string text = repeat(std::string("[\0", 2), 300) + repeat("7 ", 10000) + "]" + repeat(" 9", 10000);
    const auto data = bytes_of(text);
    expect_same_as_plain(data, openers(data), "openers");
    text = repeat("<< ", 300) + repeat("x ", 10000) + ">>" + repeat(" 9", 10000);
    const auto dicts = bytes_of(text);
    expect_same_as_plain(dicts, openers(dicts), "dictionaries");
}

}  // namespace
}  // namespace dovel_cos::parser
