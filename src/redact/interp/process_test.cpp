// The walk's driver: paths and inline images under the marks, which streams
// change and how they are written again, patterns, and paths that span
// streams.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "redact/interp/walk_fixture.h"

namespace {

using namespace dovel_redact;
using namespace dovel_redact::interp;
using fixture::Doc;

// A stream rewritten to nothing gives an empty `expected`, which differs from "<unchanged>", where
// the walk leaves the stream as it was. A row that gives no clipped count expects zero, so
// clipping a path that should be removed fails on the tallies as well as on the text.
struct PathCase {
    const char* name;
    std::string content;
    std::string expected;  // the rewritten stream, or "<unchanged>"
    std::uint64_t paths_removed;
    std::uint64_t paths_clipped = 0;
};

// The clip that keeps a path out of the mark from (100, 100) to (200, 200),
// around the path's own operations.
std::string clipped(const std::string& path) {
    // The outer square and the mark's square form one path under W*, the even-odd rule. A point in
    // the mark is enclosed twice and so falls outside the clip; a point around it is enclosed once
    // and stays visible. The n ends the clip path without painting it, and the q and Q keep the
    // clip from reaching whatever the stream draws next.
    return "q\n-1000010 -1000010 m\n1000010 -1000010 l\n1000010 1000010 l\n-1000010 1000010 l\nh\n"
           "100 100 m\n100 200 l\n200 200 l\n200 100 l\nh\nW*\nn\n" +
           path + "Q\n";
}

TEST(Paths, RemovesWhatDrawsUnderTheMark) {
    // One mark from (100, 100) to (200, 200). A path the mark only partly
    // covers stays, clipped out of it; one wholly under it goes.
    const std::vector<PathCase> cases = {
        {"a fill outside", "10 10 50 50 re f", "<unchanged>", 0},
        {"a fill inside", "110 110 10 10 re f", "", 1},
        {"a fill touching the edge", "50 50 50 50 re f", "<unchanged>", 0},
        {"a fill across the edge", "50 110 100 10 re f", clipped("50 110 100 10 re\nf\n"), 0, 1},
        {"a stroke missing by 1.4 at width 2", "2 w 98.6 110 m 98.6 150 l S",
         "2 w\n" + clipped("98.6 110 m\n98.6 150 l\nS\n"), 0, 1},
        {"a stroke missing by 1.5 at width 2", "2 w 98.5 110 m 98.5 150 l S", "<unchanged>", 0},
        {"two segments take the miter limit", "2 w 2 M 97.5 110 m 97.5 150 l 97.5 160 l S",
         "2 w\n2 M\n" + clipped("97.5 110 m\n97.5 150 l\n97.5 160 l\nS\n"), 0, 1},
        {"a rectangle takes the miter limit", "2 w 2 M 97.5 110 1 1 re S",
         "2 w\n2 M\n" + clipped("97.5 110 1 1 re\nS\n"), 0, 1},
        {"round joins take no miter", "2 w 1 j 97.5 110 m 97.5 150 l 97.5 160 l S", "<unchanged>", 0},
        {"projecting caps", "2 w 2 J 98.1 110 m 98.1 150 l S", "2 w\n2 J\n" + clipped("98.1 110 m\n98.1 150 l\nS\n"),
         0, 1},
        {"projecting caps by exactly their growth", "2 w 2 J 98 110 m 98 150 l S", "<unchanged>", 0},
        {"a hairline grows as width 1", "0 w 99.4 110 m 99.4 150 l S", "0 w\n" + clipped("99.4 110 m\n99.4 150 l\nS\n"),
         0, 1},
        {"a hairline missing by 0.8", "0 w 99.2 110 m 99.2 150 l S", "<unchanged>", 0},
        {"a tiny matrix still grows by a half", "0.001 0 0 0.001 0 0 cm 99600 110000 m 99600 150000 l S",
         "0.001 0 0 0.001 0 0 cm\nq\n-1000010000 -1000010000 m\n1000010000 -1000010000 l\n1000010000 1000010000 l\n"
         "-1000010000 1000010000 l\nh\n100000 100000 m\n100000 200000 l\n200000 200000 l\n200000 100000 l\nh\n"
         "W*\nn\n99600 110000 m\n99600 150000 l\nS\nQ\n",
         0, 1},
        {"a fill does not grow", "98.6 110 1 1 re f", "<unchanged>", 0},
        {"n never tests", "110 110 10 10 re n", "<unchanged>", 0},
        {"a clip and fill inside", "110 110 10 10 re W f", "0 0 0 0 re\nW\nn\n", 1},
        {"a clip and fill partly inside", "90 110 20 10 re W f", "", 1},
        {"a clip alone stays", "110 110 10 10 re W n", "<unchanged>", 0},
        {"state between construction and painting survives", "110 110 m 3 w 120 120 l /G0 gs S", "3 w\n/G0 gs\n", 1},
        {"state between a clipped path's construction and painting stays outside its q",
         "50 50 m 3 w 150 150 l S", "3 w\n" + clipped("50 50 m\n150 150 l\nS\n"), 0, 1},
        {"curves count their control points", "50 50 m 150 150 150 150 80 50 c f",
         clipped("50 50 m\n150 150 150 150 80 50 c\nf\n"), 0, 1},
        {"v and y count their points", "50 50 m 150 150 90 50 v 50 50 m 90 50 150 150 y f",
         clipped("50 50 m\n150 150 90 50 v\n50 50 m\n90 50 150 150 y\nf\n"), 0, 1},
        {"a path inside a text object goes whole", "BT 50 110 100 10 re f ET", "BT\nET\n", 1},
        {"a path without points is not tested", "h f", "<unchanged>", 0},
        {"a non-numeric point adds nothing", "/a /b m 10 10 l 20 20 l S", "<unchanged>", 0},
        {"a pending path is kept before another operator", "110 110 m 120 120 l q S Q", "<unchanged>", 0},
    };
    // In the tiny-matrix row the mark is still in page space, but the clip is written in the
    // stream's current space, so the mark's 100 becomes 100000. There x = 99600 lands at 99.6 on
    // the page, and the stroke is clipped although it is only 0.001 wide and 0.4 away from the
    // mark.
    for (const auto& c : cases) {
        Doc d;
        const auto r = fixture::walk(d, {c.content}, {{100, 100, 200, 200}});
        EXPECT_EQ(r.stream(0), c.expected) << c.name;
        EXPECT_EQ(r.tally.paths_removed, c.paths_removed) << c.name;
        EXPECT_EQ(r.tally.paths_clipped, c.paths_clipped) << c.name;
        const auto counted = fixture::walk(d, {c.content}, {{100, 100, 200, 200}}, fixture::counting());
        EXPECT_TRUE(counted.unchanged()) << c.name << ": a count-only walk tests no paths";
        // Paths never add to `found`, even in the rows where a normal walk removes one; inline
        // images do, as their own test shows.
        EXPECT_EQ(counted.out.found, 0u) << c.name;
    }
}

// A path carries over from stream to stream and is judged when its painting operator arrives, so
// an S in the second stream can empty the first one too. Such a path is not clipped: in the first
// row it runs from 0 to 100 and the mark starts at 50, yet it goes whole, where the same path
// within one stream would be clipped.
TEST(Paths, APathPaintedInALaterStreamIsTestedThere) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<std::string> expected;
        std::uint64_t removed;
    };
    // State operators between the parts of a removed path stay in the stream they came from, as 2
    // w does. A path that is still unpainted when the streams end draws nothing, so its streams
    // are kept as they are.
    const std::vector<Case> cases = {
        {"under a mark", {"0 0 m 100 100 l", "S"}, {"", ""}, 1},
        {"outside the marks", {"300 300 m 400 400 l", "S"}, {"<unchanged>", "<unchanged>"}, 0},
        {"with state between", {"q 0 0 m 2 w", "100 100 l", "S Q"}, {"q\n2 w\n", "", "Q\n"}, 1},
        {"across three streams outside", {"q 300 300 m", "2 w 400 400 l", "S Q"},
         {"<unchanged>", "<unchanged>", "<unchanged>"}, 0},
        {"a clip across streams", {"110 110 10 10 re", "W", "f"}, {"", "", "0 0 0 0 re\nW\nn\n"}, 1},
        {"still pending at the end", {"0 0 m", "100 100 l"}, {"<unchanged>", "<unchanged>"}, 0},
    };
    for (const auto& c : cases) {
        Doc d;
        const auto r = fixture::walk(d, c.pieces, {{50, 50, 150, 150}});
        // The loop below reads a result for each piece, so a wrong number of streams has to end
        // the test here.
        ASSERT_EQ(r.out.streams.size(), c.pieces.size()) << c.name;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) EXPECT_EQ(r.stream(i), c.expected[i]) << c.name << " " << i;
        EXPECT_EQ(r.tally.paths_removed, c.removed) << c.name;
    }
}

TEST(Paths, APathSplitAcrossAThousandStreams) {
    std::vector<std::string> pieces = {"10 10 m"};
    // The x values run from 11 to 60 and start over, so the path crosses the mark from 20 to 30
    // again and again but stays far from the one at 500.
    for (int i = 0; i < 998; ++i) pieces.push_back(fmt::format("{} 10 l", 11 + i % 50));
    pieces.push_back("S");
    Doc d;
    const auto outside = fixture::walk(d, pieces, {{500, 500, 600, 600}});
    EXPECT_TRUE(outside.unchanged());
    const auto under = fixture::walk(d, pieces, {{20, 0, 30, 20}});
    EXPECT_EQ(under.tally.paths_removed, 1u);
    // Streams whose own point lies outside the mark, such as the first at x = 10, must be emptied
    // as well, since a leftover l would have no m to start from.
    for (std::size_t i = 0; i < pieces.size(); ++i) EXPECT_EQ(under.stream(i), "") << i;
}

TEST(InlineImages, AreRemovedWholeUnderAMark) {
    // One pixel of 8 bits in one component makes the data exactly one byte, the \x80 after ID.
    const std::string image = "BI /W 1 /H 1 /BPC 8 /CS /G ID \x80\nEI";
    struct Case {
        const char* name;
        std::string content;
        bool count_only;
        std::string expected;
        std::uint64_t removed, found;
    };
    // An image fills the unit square under the current matrix, so the first row places it from 60
    // to 160 in both directions. Only the part past 100 is under the mark, but the image goes
    // whole instead of being clipped. Placed from 200 on, it shares just an edge with the mark and
    // stays.
    const std::vector<Case> cases = {
        {"touching a mark", "q 100 0 0 100 60 60 cm " + image + " Q", false, "q\n100 0 0 100 60 60 cm\nQ\n", 1, 0},
        {"in a count-only walk", "q 100 0 0 100 60 60 cm " + image + " Q", true, "<unchanged>", 0, 1},
        {"outside", "q 10 0 0 10 0 0 cm " + image + " Q", false, "<unchanged>", 0, 0},
        {"sharing an edge", "q 100 0 0 100 200 100 cm " + image + " Q", false, "<unchanged>", 0, 0},
    };
    for (const auto& c : cases) {
        Doc d;
        fixture::Options o;
        o.count_only = c.count_only;
        const auto r = fixture::walk(d, {c.content}, {{100, 100, 200, 200}}, o);
        EXPECT_EQ(r.stream(0), c.expected) << c.name;
        EXPECT_EQ(r.tally.images_removed, c.removed) << c.name;
        EXPECT_EQ(r.out.found, c.found) << c.name;
    }
}

// The walks get no marks, so patterns must be recorded even where nothing could be removed.
// Selections are listed in the order of the scn and SCN operators, uses in the order of painting.
TEST(Patterns, RecordsSelectedAndPaintedPatterns) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> selected, used;
    };
    // B records its fill before its stroke, so selecting P2 for strokes and then P1 for fills
    // still gives P1, P2 as used. A pattern replaced before anything is painted, by g, cs or a
    // numeric scn, stays among the selected ones but never reaches the used ones.
    const std::vector<Case> cases = {
        {"a fill with P1", "/Pattern cs /P1 scn 0 0 10 10 re f", {"P1"}, {"P1"}},
        {"g clears the fill pattern", "/Pattern cs /P1 scn 0 g 0 0 10 10 re f", {"P1"}, {}},
        {"a colour space clears it", "/P1 scn /DeviceRGB cs 0 0 10 10 re f", {"P1"}, {}},
        {"a stroke", "/P2 SCN /P1 scn 0 0 m 1 1 l S", {"P2", "P1"}, {"P2"}},
        {"B fills and strokes", "/P2 SCN /P1 scn 0 0 m 1 1 l B", {"P2", "P1"}, {"P1", "P2"}},
        {"n paints nothing", "/P1 scn 0 0 m 1 1 l n", {"P1"}, {}},
        {"scn with numbers clears", "/P1 scn 0.5 scn 0 0 m 1 1 l f", {"P1"}, {}},
        {"an inline image paints with the fill", "/P1 scn BI /W 1 /H 1 /IM true ID \x80\nEI", {"P1"}, {"P1"}},
        {"Do paints with both", "/P1 scn /P2 SCN /X0 Do", {"P1", "P2"}, {"P1", "P2"}},
        {"repeats are kept", "/P1 scn 0 0 m 1 1 l f 0 0 m 1 1 l f", {"P1"}, {"P1", "P1"}},
    };
    for (const auto& c : cases) {
        Doc d;
        const auto r = fixture::walk(d, {c.content}, {});
        EXPECT_EQ(r.out.selected_patterns, c.selected) << c.name;
        EXPECT_EQ(r.out.used_patterns, c.used) << c.name;
    }
}

TEST(Streams, ChangeOnlyWhereSomethingChanged) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<std::string> expected;
    };
    // When an operation is split, its operands move to the stream that holds the operator: 1 0 0
    // leaves the first stream and the second begins with 1 0 0 RG. Both must be rewritten
    // together, or the operands would appear twice or be lost.
    const std::vector<Case> cases = {
        {"only the stream with the removed path", {"0 0 10 10 re f", "110 110 10 10 re f", "q Q"},
         {"<unchanged>", "", "<unchanged>"}},
        {"an operation split across two streams", {"0 0 10 10 re f 1 0 0", "RG 110 110 10 10 re f"},
         {"0 0 10 10 re\nf\n", "1 0 0 RG\n"}},
        {"a split operation changes both even when kept", {"0 0 10 10 re f 1 0 0", "RG 0 0 10 10 re f 110 110 5 5 re f"},
         {"0 0 10 10 re\nf\n", "1 0 0 RG\n0 0 10 10 re\nf\n"}},
        {"a stream after an open comment begins with a line feed", {"q % open", "comment\n110 110 10 10 re f Q"},
         {"<unchanged>", "\nQ\n"}},
        {"a comment running into the next stream ends with %", {"110 110 10 10 re f % open", "comment\n0 0 m"},
         {"%", "<unchanged>"}},
    };
    // The comment rows guard the seam between a rewritten stream and an unchanged neighbour.
    // Without the leading line feed, the open comment before it would swallow the Q. Without the
    // kept %, the word "comment" in the next stream would be read as an operator.
    for (const auto& c : cases) {
        Doc d;
        const auto r = fixture::walk(d, c.pieces, {{100, 100, 200, 200}});
        ASSERT_EQ(r.out.streams.size(), c.pieces.size()) << c.name;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) EXPECT_EQ(r.stream(i), c.expected[i]) << c.name << " " << i;
    }
}

TEST(Streams, CountOnlyWalksRewriteNothing) {
    Doc d;
    // The operands of RG sit in the first stream, a split that makes a normal walk rewrite both.
    const auto r = fixture::walk(d, {"0 0 10 10 re f 1 0 0", "RG /Sh0 sh"}, {{100, 100, 200, 200}}, fixture::counting());
    ASSERT_EQ(r.out.streams.size(), 2u);
    EXPECT_TRUE(r.unchanged()) << "not even for an operation split across streams";
}

TEST(Streams, NoStreamsGiveNoOutput) {
    Doc d;
    // The result is an empty list, not a list with one empty stream, even though a mark is given.
    const auto r = fixture::walk(d, {}, {{0, 0, 10, 10}});
    EXPECT_TRUE(r.out.streams.empty());
}

TEST(Streams, DamageIsReported) {
    Doc d;
    // The stray ) closes no string, so it counts as damage although the path around it is well
    // formed.
    const auto syntax = fixture::walk(d, {"0 0 m ) 10 10 l S"}, {});
    EXPECT_TRUE(syntax.out.syntax_damage);
    const auto clean = fixture::walk(d, {"0 0 m 10 10 l S"}, {});
    EXPECT_FALSE(clean.out.syntax_damage);
    EXPECT_FALSE(clean.out.inline_image_damage);
}

}  // namespace
