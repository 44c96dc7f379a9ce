/*
 * Checks the alignment, the grouping into changes, the report and the image comparison on small
 * hand-made inputs and on random ones. The word tests turn a line of text into words with made-up
 * boxes, hash them into keys, run the diff on the keys and replay the script to prove that it
 * rebuilds the new list. Later tests feed words through the whole comparison and look at the
 * sides, neighbours, counts and report text that come out. The image tests mark pixels in white
 * pictures and expect exact pixel regions. The random tests use fixed seeds, so each run sees the
 * same lists.
 */
#include "compare/compare.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/siphash.h"
#include <string>
#include <vector>

namespace dovel_compare {
namespace {

// Words of one line each, 10 units high, 20 units apart.
std::vector<Word> words_of(std::string_view text, std::uint32_t page = 0) {
    // A word gets a box 15 wide and the next starts 20 further on, so neighbours are 5 apart. At
    // height 10 that is close enough for a run of changed words to merge into one box.
    std::vector<Word> out;
    std::size_t start = 0;
    double x = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        // The last word has no space after it. Taking the end of the text instead sets start to
        // size + 1 below, which ends the loop.
        if (end == std::string_view::npos) end = text.size();
        // Two spaces in a row give an empty piece. It is skipped without moving x, since a Word's
        // text is never empty.
        if (end > start) {
            out.push_back({std::string(text.substr(start, end - start)), page, {x, 100, x + 15, 110}});
            x += 20;
        }
        start = end + 1;
    }
    return out;
}

// The diff sees nothing but these keys, so page and box never influence the alignment in these
// tests.
std::vector<std::uint64_t> hashes_of(const std::vector<Word>& w) {
    std::vector<std::uint64_t> out;
    for (const auto& x : w) out.push_back(hash(x.text));
    return out;
}

// Applies a script to the old list; the result must be the new list.
std::vector<std::uint64_t> replay(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b,
                                  const std::vector<Op>& script) {
    // The walk keeps one index per list: Equal moves both, Delete only i, Insert only j. Equal
    // also checks that the paired keys really match, so a script with the right shape but wrong
    // pairs is caught.
    std::vector<std::uint64_t> out;
    std::size_t i = 0, j = 0;
    for (Op op : script) {
        if (op == Op::Equal) {
            EXPECT_LT(i, a.size());
            EXPECT_LT(j, b.size());
            // EXPECT_LT records a failure but does not stop the function, so this return is what
            // prevents a read past the end. The empty result also fails the caller's comparison
            // whenever the new list has words.
            if (i >= a.size() || j >= b.size()) return {};
            EXPECT_EQ(a[i], b[j]);
            out.push_back(a[i]);
            ++i;
            ++j;
        } else if (op == Op::Delete) {
            // Nothing is read from the old list here, so no bound is checked on the spot. Deleting
            // too many words shows up in the check of i after the loop.
            ++i;
        } else {
            if (j >= b.size()) return {};
            out.push_back(b[j++]);
        }
    }
    // Both lists must be used up exactly. Without the check on i, a script that forgot its
    // trailing deletions would still rebuild the new list and pass.
    EXPECT_EQ(i, a.size());
    EXPECT_EQ(j, b.size());
    return out;
}

// One character per step, '=' for Equal, '-' for Delete and '+' for Insert, so that a failing case
// prints a readable script. ops_of further down reads the same notation back.
std::string ops_text(const std::vector<Op>& s) {
    std::string out;
    for (Op op : s) out.push_back(op == Op::Equal ? '=' : op == Op::Delete ? '-' : '+');
    return out;
}

TEST(CompareHash, SipHashOfBytesThenFF) {
    // The standard library's default hasher of a string: SipHash-1-3, zero
    // key, over the bytes and 0xFF; these are its values.
    const std::uint8_t bytes[] = {'a', 'b', 0xFF};
    // The expected value is built from the hasher itself, with the 0xFF terminator as an ordinary
    // third byte. It therefore pins which bytes hash() feeds in, not the hasher's own arithmetic.
    dovel_platform::siphash::Sip13 whole;
    whole.write(bytes);
    EXPECT_EQ(hash("ab"), whole.finish());
    EXPECT_NE(hash("Word"), hash("word"));
    EXPECT_NE(hash("a"), hash("a "));
    EXPECT_EQ(hash("same"), hash(std::string("same")));
}

TEST(CompareDiff, ScriptsOfSmallCases) {
    struct Case {
        const char* old_text;
        const char* new_text;
        const char* script;
    };
    // The exact script matters, not just its length, because the choice between equally short
    // scripts decides which words are shown as changed. In the last case c, a, b and a are kept,
    // so 7 + 6 - 2 * 4 = 5 edits remain, the five signs other than '=' in its script.
    const Case cases[] = {
        {"a b c", "a b c", "==="},
        {"", "", ""},
        {"", "a b", "++"},
        {"a b", "", "--"},
        {"a b c", "a x c", "=-+="},
        {"a b c", "a c", "=-="},
        {"a c", "a b c", "=+="},
        {"a b c d", "a b", "==--"},
        {"x a b", "a b", "-=="},
        // Myers prefers the deletion first when both reach equally far.
        {"a b", "b a", "-=+"},
        {"a b c a b b a", "c b a b a c", "--=+==-=+"},
    };
    for (const auto& c : cases) {
        const auto a = hashes_of(words_of(c.old_text)), b = hashes_of(words_of(c.new_text));
        std::vector<Op> script;
        diff(a, b, script, 0);
        EXPECT_EQ(ops_text(script), c.script) << c.old_text << " -> " << c.new_text;
        EXPECT_EQ(replay(a, b, script), b);
    }
}

TEST(CompareDiff, MyersScriptIsShortestOnRandomLists) {
    // Keys drawn from only five values repeat a lot, which gives many competing alignments. Each
    // list has at most 39 keys, so both together stay far below kExactDiffWords and the result has
    // to be a shortest script.
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::uint64_t> a(rng() % 40), b(rng() % 40);
        for (auto& x : a) x = rng() % 5;
        for (auto& x : b) x = rng() % 5;
        std::vector<Op> script;
        diff(a, b, script, 0);
        ASSERT_EQ(replay(a, b, script), b);
        // The edits of a shortest script: |a| + |b| - 2 LCS.
        std::vector<std::vector<int>> l(a.size() + 1, std::vector<int>(b.size() + 1, 0));
        // l[i][j] is the length of the longest common subsequence of a from i on and b from j on.
        // Filling from the end means the three entries it needs are ready, and the extra row and
        // column of zeros stand for an empty rest.
        for (std::size_t i = a.size(); i-- > 0;)
            for (std::size_t j = b.size(); j-- > 0;)
                l[i][j] = a[i] == b[j] ? l[i + 1][j + 1] + 1 : std::max(l[i + 1][j], l[i][j + 1]);
        const auto edits = std::count_if(script.begin(), script.end(), [](Op o) { return o != Op::Equal; });
        // Only the number of edits is compared, because several different scripts can be equally
        // short.
        EXPECT_EQ(edits, static_cast<long>(a.size() + b.size()) - 2 * l[0][0]);
    }
}

TEST(CompareDiff, LargeMiddlesAreCutAtUniqueWords) {
    // 2000 unique words on each side, every 100th changed: far more than the
    // exact limit, yet the anchors keep every change to its one word.
    std::vector<std::uint64_t> a, b;
    // The changed positions are 50, 150, up to 3950, which makes 40. Their new keys start at
    // 1'000'050 and occur nowhere in the old list, so they can't be paired by accident.
    for (std::uint64_t i = 0; i < 4000; ++i) {
        a.push_back(i);
        b.push_back(i % 100 == 50 ? 1'000'000 + i : i);
    }
    // Change the first and last too, so nothing is trimmed.
    a.front() = 999'999'990;
    a.back() = 999'999'991;
    std::vector<Op> script;
    diff(a, b, script, 0);
    ASSERT_EQ(replay(a, b, script), b);
    const auto deletes = std::count(script.begin(), script.end(), Op::Delete);
    // Each changed word costs one Delete and one Insert: 40 from the loop and 2 from the changed
    // ends. A larger count would mean that unchanged words near a change were swept into it.
    EXPECT_EQ(deletes, 40 + 2);
}

TEST(CompareDiff, RepeatedWordsWithoutAnchorsBecomeOneReplacement) {
    // No word occurs once on each side: the middle is one replacement.
    std::vector<std::uint64_t> a(2000, 1), b(2000, 2);
    // The lists become 3 1 3 1 ... and 3 2 3 2 ..., so they share the key 3 at each even index.
    // After the common first word 1999 words remain on each side, 3998 together and over the exact
    // limit, and 3 occurs 999 times on each side, so it can't serve as an anchor.
    for (std::size_t i = 0; i < a.size(); i += 2) a[i] = 3;
    for (std::size_t i = 0; i < b.size(); i += 2) b[i] = 3;
    std::vector<Op> script;
    diff(a, b, script, 0);
    ASSERT_EQ(replay(a, b, script), b);
    EXPECT_EQ(std::count(script.begin(), script.end(), Op::Equal), 1);  // the trimmed first word
    EXPECT_EQ(std::count(script.begin(), script.end(), Op::Delete), 1999);
}

TEST(CompareDiff, DepthPastTheLimitReplacesTheWholeMiddle) {
    std::vector<std::uint64_t> a, b;
    for (std::uint64_t i = 0; i < 4000; ++i) {
        a.push_back(i);
        b.push_back(i == 1000 ? 77'777'777 : i);
    }
    a.front() = 55'555'555;
    a.back() = 55'555'556;
    // These depths stand on either side of kMaxAnchorDepth. They and the test for 8 below have to
    // move along if that constant changes.
    for (unsigned depth : {8u, 9u}) {
        std::vector<Op> script;
        diff(a, b, script, depth);
        ASSERT_EQ(replay(a, b, script), b);
        const auto deletes = std::count(script.begin(), script.end(), Op::Delete);
        // At depth 8 the unique words still cut the middle into exact
        // stretches; past it the whole middle is one replacement.
        EXPECT_EQ(deletes, depth == 8 ? 3 : 4000);
    }
}

TEST(CompareSide, BoxesMergeByLineRuns) {
    struct Case {
        const char* what;
        std::vector<Box> boxes;
        std::vector<Box> merged;
    };
    // The cases sit close to the limits on purpose. Bottoms 4.9 apart at height 10 share a line
    // while 5 do not, and a left edge may step back by 1 but not by 1.1. In the tiny-word case the
    // gap is 7.9 at height 1, which merges only because small heights are raised to 4.
    const Case cases[] = {
        {"30 apart at height 10 stay apart", {{0, 0, 10, 10}, {40, 0, 50, 10}}, {{0, 0, 10, 10}, {40, 0, 50, 10}}},
        {"15 apart merge", {{0, 0, 10, 10}, {25, 0, 35, 10}}, {{0, 0, 35, 10}}},
        {"bottoms 5 apart at height 10 stay apart", {{0, 0, 10, 10}, {12, 5, 20, 15}}, {{0, 0, 10, 10}, {12, 5, 20, 15}}},
        {"bottoms 4.9 apart merge", {{0, 0, 10, 10}, {12, 4.9, 20, 14.9}}, {{0, 0, 20, 14.9}}},
        {"a step back of more than 1 starts a box", {{10, 0, 20, 10}, {8.9, 0, 30, 10}}, {{10, 0, 20, 10}, {8.9, 0, 30, 10}}},
        {"a step back of 1 merges", {{10, 0, 20, 10}, {9, 0, 30, 10}}, {{9, 0, 30, 10}}},
        {"tiny words use height 4 for the gap", {{0, 0, 1, 1}, {8.9, 0, 9.5, 1}}, {{0, 0, 9.5, 1}}},
        {"a new line starts a box", {{0, 20, 10, 30}, {0, 0, 10, 10}}, {{0, 20, 10, 30}, {0, 0, 10, 10}}},
    };
    for (const auto& c : cases) {
        std::vector<Word> words;
        for (const auto& b : c.boxes) words.push_back({"w", 0, b});
        // The references are taken after the last push_back. Taken earlier, they would dangle as
        // soon as the vector moved its words to a larger buffer.
        std::vector<std::reference_wrapper<const Word>> refs(words.begin(), words.end());
        EXPECT_EQ(side(refs, nullptr).rects, c.merged) << c.what;
    }
}

TEST(CompareSide, NaNCoordinatesYieldToTheOther) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<Word> words = {{"a", 0, {0, 0, 10, 10}}, {"b", 0, {12, 0, nan, 10}}};
    std::vector<std::reference_wrapper<const Word>> refs(words.begin(), words.end());
    // The second word starts 2 after the first, so it joins that box, but its right edge is not a
    // number and the 10 already there is kept. A NaN in the result would also fail this
    // comparison, since NaN is not equal to itself.
    EXPECT_EQ(side(refs, nullptr).rects, (std::vector<Box>{{0, 0, 10, 10}}));
}

TEST(CompareSide, TextPagesAndAnchors) {
    std::vector<Word> words = {{"one", 2, {0, 0, 10, 10}}, {"two", 3, {0, 0, 10, 10}}};
    std::vector<std::reference_wrapper<const Word>> refs(words.begin(), words.end());
    // A neighbour is passed although the side has words. It must be ignored: the anchor stays
    // empty and the pages run from the first word's to the last word's.
    const Side s = side(refs, &words[0]);
    EXPECT_EQ(s.text, "one two");
    EXPECT_EQ(s.first_page, 2u);
    EXPECT_EQ(s.last_page, 3u);
    EXPECT_FALSE(s.anchor);

    const Word n{"n", 5, {1, 2, 3, 4}};
    // Without words the neighbour supplies the anchor and both page numbers, while text and rects
    // stay empty.
    const Side empty = side({}, &n);
    EXPECT_EQ(empty.anchor, (Box{1, 2, 3, 4}));
    EXPECT_EQ(empty.first_page, 5u);
    EXPECT_EQ(empty.last_page, 5u);
    EXPECT_TRUE(empty.text.empty());
    EXPECT_TRUE(empty.rects.empty());
    // With neither words nor a neighbour the side equals a default one: no anchor and page 0.
    EXPECT_EQ(side({}, nullptr), Side{});
}

TEST(CompareWords, ChangesOfEdgeCases) {
    struct Case {
        const char* old_text;
        const char* new_text;
        std::vector<std::tuple<ChangeKind, std::string, std::string>> changes;
    };
    // In the sixth case the equal words c and d lie between the two edits, so they stay a deletion
    // and an insertion. Edits that touch, such as quick and slow, become one replacement.
    const Case cases[] = {
        {"the quick fox", "the quick fox", {}},
        {"", "", {}},
        {"", "all new", {{ChangeKind::Inserted, "", "all new"}}},
        {"all old", "", {{ChangeKind::Deleted, "all old", ""}}},
        {"the quick fox", "the slow fox", {{ChangeKind::Replaced, "quick", "slow"}}},
        {"Word here", "word here", {{ChangeKind::Replaced, "Word", "word"}}},
        {"a b c d", "a c d e", {{ChangeKind::Deleted, "b", ""}, {ChangeKind::Inserted, "", "e"}}},
        {"a b c d", "a x c y", {{ChangeKind::Replaced, "b", "x"}, {ChangeKind::Replaced, "d", "y"}}},
    };
    for (const auto& c : cases) {
        const auto a = words_of(c.old_text), b = words_of(c.new_text);
        const Comparison r = compare(a, b);
        EXPECT_EQ(r.old_words, a.size());
        EXPECT_EQ(r.new_words, b.size());
        std::vector<std::tuple<ChangeKind, std::string, std::string>> got;
        for (const auto& ch : r.changes) got.emplace_back(ch.kind, ch.old.text, ch.new_.text);
        EXPECT_EQ(got, c.changes) << c.old_text << " -> " << c.new_text;
    }
}

TEST(CompareWords, NeighboursOfEmptySides) {
    // Inserting into an empty document: no anchor, page 0.
    {
        const auto b = words_of("x y", 4);
        const Comparison r = compare({}, b);
        ASSERT_EQ(r.changes.size(), 1u);
        EXPECT_FALSE(r.changes[0].old.anchor);
        EXPECT_EQ(r.changes[0].old.first_page, 0u);
        EXPECT_EQ(r.changes[0].new_.first_page, 4u);
    }
    // A deletion at the end: the new side's anchor is the last new word.
    {
        auto a = words_of("a b c", 1);
        auto b = words_of("a b", 1);
        // Only the page of the last new word is changed. The alignment ignores pages, so the words
        // still match, and a page 2 in the result can only come from the anchor.
        b[1].page = 2;
        const Comparison r = compare(a, b);
        ASSERT_EQ(r.changes.size(), 1u);
        EXPECT_EQ(r.changes[0].kind, ChangeKind::Deleted);
        EXPECT_EQ(r.changes[0].new_.anchor, b[1].rect);
        EXPECT_EQ(r.changes[0].new_.first_page, 2u);
        EXPECT_EQ(r.changes[0].new_.last_page, 2u);
    }
    // A deletion in the middle: anchored at the next unchanged new word.
    {
        const auto a = words_of("a b c"), b = words_of("a c");
        const Comparison r = compare(a, b);
        ASSERT_EQ(r.changes.size(), 1u);
        // The new side is empty at index 1, where c now stands, so c is its anchor. The old side
        // has the deleted word itself and therefore a box instead of an anchor.
        EXPECT_EQ(r.changes[0].new_.anchor, b[1].rect);
        EXPECT_EQ(r.changes[0].old.rects, (std::vector<Box>{a[1].rect}));
    }
}

TEST(CompareWords, CountsByKind) {
    // a becomes x, c is deleted and f is added at the end, one change of each kind. The temporary
    // word lists live until the end of this statement, and the comparison keeps its own copies of
    // text and boxes.
    const Comparison r = compare(words_of("a b c d e"), words_of("x b d e f"));
    EXPECT_EQ(r.count(ChangeKind::Replaced), 1u);
    EXPECT_EQ(r.count(ChangeKind::Deleted), 1u);
    EXPECT_EQ(r.count(ChangeKind::Inserted), 1u);
}

TEST(CompareReport, ExactText) {
    EXPECT_EQ(report(compare(words_of("a"), words_of("a")), "old.pdf", "new.pdf"),
              "Compare Report\n\nOld file: old.pdf\nNew file: new.pdf\n\n"
              "0 changes: 0 replaced, 0 inserted, 0 deleted.\n\nThe documents' text is identical.\n");
    // Page index 1 is printed as page 2, because the report counts pages from 1. The deletion of e
    // still names a new page, taken from the anchor word d, but a side without words gets no text
    // line.
    auto b = words_of("a y c d", 1);
    const Comparison r = compare(words_of("a b c d e"), b);
    EXPECT_EQ(report(r, "", "n"),
              "Compare Report\n\nOld file: \nNew file: n\n\n"
              "2 changes: 1 replaced, 0 inserted, 1 deleted.\n"
              "\n1. Replaced (old page 1, new page 2)\n   Old: b\n   New: y\n"
              "\n2. Deleted (old page 1, new page 2)\n   Old: e\n");
    // The braces in the text must come out unchanged, which would fail if document words were ever
    // used as a format string. The empty old document has page index 0 and so reads as old page 1.
    EXPECT_EQ(report(compare({}, words_of("new {} text")), "o", "n"),
              "Compare Report\n\nOld file: o\nNew file: n\n\n"
              "1 changes: 0 replaced, 1 inserted, 0 deleted.\n"
              "\n1. Inserted (old page 1, new page 1)\n   New: new {} text\n");
}

// Owns the pixels of a test image, which starts opaque white. image() returns a view into px, so
// the Picture has to outlive the Image made from it.
struct Picture {
    std::uint32_t w, h;
    std::vector<std::uint8_t> px;
    Picture(std::uint32_t w_, std::uint32_t h_) : w(w_), h(h_), px(std::size_t{w_} * h_ * 4, 255) {}
    // Only the red byte is written, which is enough to show that one channel alone can mark a
    // cell. In a picture 40 wide, pixel (9, 9) starts at byte (9 * 40 + 9) * 4 = 1476.
    void set(std::uint32_t x, std::uint32_t y, std::uint8_t r) { px[(std::size_t{y} * w + x) * 4] = r; }
    Image image() const { return {px, w, h}; }
};

TEST(CompareVisual, RegionsOfMarkedCells) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> changed;  // pixels of the second image
        std::uint8_t value;
        std::vector<Region> regions;
    };
    // Cells are 8 pixels wide and join up to 2 cells apart. Pixels 1 and 17 fall in cells 0 and 2
    // and give one region from 0 to 24, while pixel 25 falls in cell 3 and stays separate. The
    // threshold is 24, so a drop from 255 to 231 does not mark and a drop to 230 does.
    const Case cases[] = {
        {"no difference", {}, 0, {}},
        {"one pixel", {{9, 9}}, 0, {{8, 8, 16, 16}}},
        {"a difference equal to the threshold does not mark", {{9, 9}}, 255 - 24, {}},
        {"one more marks", {{9, 9}}, 255 - 25, {{8, 8, 16, 16}}},
        {"one unmarked cell between joins", {{1, 1}, {17, 1}}, 0, {{0, 0, 24, 8}}},
        {"two unmarked cells between split", {{1, 1}, {25, 1}}, 0, {{0, 0, 8, 8}, {24, 0, 32, 8}}},
        {"diagonal within reach joins", {{1, 1}, {17, 17}}, 0, {{0, 0, 24, 24}}},
        {"edge cells are clipped", {{39, 35}}, 0, {{32, 32, 40, 36}}},
        {"scan order of first cells", {{33, 1}, {1, 33}}, 0, {{32, 0, 40, 8}, {0, 32, 8, 36}}},
    };
    for (const auto& c : cases) {
        // A height of 36 leaves a last row of cells only 4 pixels high, which the clipping case
        // needs.
        Picture a(40, 36), b(40, 36);
        for (auto [x, y] : c.changed) b.set(x, y, c.value);
        EXPECT_EQ(visual_regions(a.image(), b.image(), 24), c.regions) << c.what;
    }
}

TEST(CompareVisual, SecondImageIsSampledOntoTheFirst) {
    // 10 × 10 against 20 × 20: first (x, y) meets second (2x, 2y).
    Picture a(10, 10), b(20, 20);
    b.set(1, 1, 0);  // never sampled
    EXPECT_TRUE(visual_regions(a.image(), b.image(), 24).empty());
    b.set(18, 18, 0);  // sampled by (9, 9)
    // The pixel set at (1, 1) is still black here and must add no region. First pixel (9, 9) lies
    // in the cell starting at 8, which is cut to the first image's size of 10.
    EXPECT_EQ(visual_regions(a.image(), b.image(), 24), (std::vector<Region>{{8, 8, 10, 10}}));
    // Smaller second image: (x, y) meets (x / 2, y / 2).
    Picture c(4, 4);
    c.set(0, 0, 0);
    EXPECT_EQ(visual_regions(a.image(), c.image(), 24), (std::vector<Region>{{0, 0, 8, 8}}));
}

TEST(CompareVisual, AlphaIsIgnoredAndShortBuffersGiveNothing) {
    Picture a(8, 8), b(8, 8);
    // Byte 3 is the alpha of the first pixel, so the two images now differ in alpha alone.
    b.px[3] = 0;
    EXPECT_TRUE(visual_regions(a.image(), b.image(), 24).empty());
    // From here on the images differ visibly, so the empty results below come from the sizes being
    // refused and not from equal pictures.
    b.set(0, 0, 0);
    // An 8 by 8 image needs 256 bytes and this view has 255. Being a single byte short is enough
    // to give no regions.
    const Image short_second{std::span(b.px).first(b.px.size() - 1), 8, 8};
    EXPECT_TRUE(visual_regions(a.image(), short_second, 24).empty());
    EXPECT_TRUE(visual_regions({a.px, 0, 8}, b.image(), 24).empty());
    EXPECT_TRUE(visual_regions(a.image(), {b.px, 8, 0}, 24).empty());
    // A size whose byte count overflows is refused, not read.
    EXPECT_TRUE(visual_regions(a.image(), {b.px, 0xFFFFFFFFu, 0xFFFFFFFFu}, 24).empty());
}

}  // namespace
}  // namespace dovel_compare

namespace dovel_compare {
namespace {

TEST(CompareWords, HostileListsStayBounded) {
    struct Case {
        const char* what;
        std::vector<std::uint64_t> a, b;
        std::size_t changes;
        std::size_t changed_old;
    };
    // one_off can start as a copy of same because same is declared before it in the same
    // statement. The two distinct lists are filled below with ranges that do not overlap.
    std::vector<std::uint64_t> same(10'000, 7), one_off = same, distinct_a(10'000), distinct_b(10'000);
    one_off[5'000] = 8;
    for (std::uint64_t i = 0; i < 10'000; ++i) {
        distinct_a[i] = i;
        distinct_b[i] = 100'000 + i;
    }
    // Ends that differ, so nothing is trimmed, around repeats only.
    std::vector<std::uint64_t> framed_a = same, framed_b(9'000, 7);
    framed_a.front() = 1;
    framed_a.back() = 2;
    framed_b.front() = 3;
    framed_b.back() = 4;
    // With one changed word, the equal words on either side of it must survive, leaving one
    // deletion. In the last case the lists could share 8998 sevens, but 19,000 words are over the
    // exact limit and no key is unique on both sides, so all 10,000 old words count as replaced.
    const Case cases[] = {
        {"every word equal", same, same, 0, 0},
        {"one word changed among equal words", same, one_off, 1, 1},
        {"every word different", distinct_a, distinct_b, 1, 10'000},
        {"repeats without anchors between changed ends", framed_a, framed_b, 1, 10'000},
    };
    for (const auto& c : cases) {
        std::vector<Op> script;
        diff(c.a, c.b, script, 0);
        ASSERT_EQ(replay(c.a, c.b, script), c.b) << c.what;
        std::size_t changes = 0, deleted = 0;
        for (std::size_t i = 0; i < script.size(); ++i) {
            // A change begins at an edit that opens the script or follows an Equal, so touching
            // deletions and insertions count once.
            if (script[i] != Op::Equal && (i == 0 || script[i - 1] == Op::Equal)) ++changes;
            deleted += script[i] == Op::Delete;
        }
        EXPECT_EQ(changes, c.changes) << c.what;
        EXPECT_EQ(deleted, c.changed_old) << c.what;
    }
}

}  // namespace
}  // namespace dovel_compare

namespace dovel_compare {
namespace {

// Reads the notation of ops_text back into steps. Anything other than '=' and '-' becomes an
// Insert.
std::vector<Op> ops_of(std::string_view text) {
    std::vector<Op> out;
    for (char c : text) out.push_back(c == '=' ? Op::Equal : c == '-' ? Op::Delete : Op::Insert);
    return out;
}

TEST(CompareStretches, RunsOfScripts) {
    struct Case {
        const char* script;
        std::vector<Stretch> runs;
    };
    // In "=--=++" the first run covers old words 1 and 2 and is empty on the new side at 1. The
    // Equal after it moves both positions on to 4 and 2, where the second run adds new words 2 and
    // 3. In "-+-+" no Equal intervenes, so it is a single run.
    const Case cases[] = {
        {"", {}},
        {"===", {}},
        {"-", {{0, 1, 0, 0}}},
        {"+", {{0, 0, 0, 1}}},
        {"=-+=", {{1, 2, 1, 2}}},
        {"-+-+", {{0, 2, 0, 2}}},
        {"=--=++", {{1, 3, 1, 1}, {4, 4, 2, 4}}},
        {"+==-", {{0, 0, 0, 1}, {2, 3, 3, 3}}},
    };
    for (const auto& c : cases) EXPECT_EQ(stretches(ops_of(c.script)), c.runs) << c.script;
    EXPECT_EQ(neighbour_index(0, 0), std::nullopt);
    EXPECT_EQ(neighbour_index(2, 5), 2u);
    EXPECT_EQ(neighbour_index(5, 5), 4u);
}

// A comparison built from looked-up words is the comparison of the lists,
// and it asks only for the changed words and the neighbours of the sides
// without words, in increasing order on each side.
TEST(CompareStretches, OnlyChangedWordsAndNeighboursAreLookedUp) {
    // All rounds share one generator, so a round's lists depend on the rounds before it. To study
    // a failing round, run the loop up to it.
    std::mt19937_64 rng(5);
    for (int round = 0; round < 300; ++round) {
        const std::size_t n = rng() % 40;
        std::vector<Word> a;
        for (std::size_t i = 0; i < n; ++i)
            a.push_back({std::string(1, static_cast<char>('a' + rng() % 6)), static_cast<std::uint32_t>(i / 7),
                         {double(i), 0, double(i) + 1, 10}});
        std::vector<Word> b = a;
        const std::size_t edits = rng() % 6;
        for (std::size_t e = 0; e < edits; ++e) {
            const auto kind = rng() % 3;
            // An insertion may also land behind the last word, hence one more position for kind 1.
            // The check for an empty list avoids a remainder by zero.
            const std::size_t at = b.empty() ? 0 : rng() % (b.size() + (kind == 1 ? 1 : 0));
            if (kind == 0 && !b.empty() && at < b.size())
                b.erase(b.begin() + static_cast<std::ptrdiff_t>(at));
            else if (kind == 1)
                b.insert(b.begin() + static_cast<std::ptrdiff_t>(std::min(at, b.size())),
                         Word{"new", 9, {1, 2, 3, 4}});
            else if (!b.empty() && at < b.size())
                b[at].text = "changed";
        }
        std::vector<Op> script;
        diff(hashes_of(a), hashes_of(b), script, 0);
        const auto runs = stretches(script);
        std::vector<std::uint64_t> asked_old, asked_new, expect_old, expect_new;
        for (const auto& r : runs) {
            for (auto i = r.old_begin; i < r.old_end; ++i) expect_old.push_back(i);
            for (auto i = r.new_begin; i < r.new_end; ++i) expect_new.push_back(i);
            // An empty old side adds one lookup, its neighbour. The expected order is run by run,
            // which is also the order in which changes_of has to ask.
            if (r.old_begin == r.old_end)
                if (auto k = neighbour_index(r.old_end, a.size())) expect_old.push_back(*k);
            if (r.new_begin == r.new_end)
                if (auto k = neighbour_index(r.new_end, b.size())) expect_new.push_back(*k);
        }
        const Comparison got = changes_of(
            runs, a.size(), b.size(),
            [&](std::uint64_t i) -> const Word& {
                asked_old.push_back(i);
                // at() throws on an index outside the list, so a wrong lookup fails the test
                // instead of reading past the end.
                return a.at(i);
            },
            [&](std::uint64_t i) -> const Word& {
                asked_new.push_back(i);
                return b.at(i);
            });
        const Comparison whole = compare(a, b);
        EXPECT_EQ(got.changes, whole.changes) << "round " << round;
        EXPECT_EQ(got.old_words, whole.old_words);
        EXPECT_EQ(got.new_words, whole.new_words);
        EXPECT_EQ(asked_old, expect_old) << "round " << round;
        EXPECT_EQ(asked_new, expect_new) << "round " << round;
        // Sorted here allows repeats. If a b becomes a x b y, both insertions have b as their old
        // neighbour, first as the next word and then as the last one, so index 1 is asked for
        // twice.
        EXPECT_TRUE(std::is_sorted(asked_old.begin(), asked_old.end()));
        EXPECT_TRUE(std::is_sorted(asked_new.begin(), asked_new.end()));
    }
}

}  // namespace
}  // namespace dovel_compare
