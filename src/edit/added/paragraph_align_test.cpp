// Per-paragraph alignments across text changes.
#include "edit/added/paragraph_align.h"

#include <gtest/gtest.h>

namespace dovel_edit::added::paragraph_align {
namespace {

TEST(ParagraphAlign, CountAndTidy) {
    EXPECT_EQ(count(""), 1u);
    EXPECT_EQ(count("one\n"), 2u);
    EXPECT_EQ(count("a\r\nb"), 2u);
    // The last 1 turns into 255 and is trimmed, but the first must stay as a placeholder so that
    // the 0 still belongs to the second paragraph.
    EXPECT_EQ(tidy({1, 0, 1}, 1), (Aligns{255, 0}));
    EXPECT_EQ(tidy({1, 1}, 1), Aligns{});
    EXPECT_EQ(tidy({255, 255, 2, 255}, 0), (Aligns{255, 255, 2}));
}

// For "A\nB" becoming "A\nX\nB", one paragraph matches at each end and no old one is left over, so
// X takes the 2 of A. For "A\nY\nC" the old B is left over, so Y takes the 2 of B. The repeated
// "A" cases have no unique match: without a cursor the start is matched first, and with one the
// result depends on its offset.
TEST(ParagraphAlign, RemapKeepsSurvivingParagraphs) {
    struct Case {
        const char* name;
        const char* before;
        const char* after;
        Aligns list;
        bool has_cursor;
        std::size_t cursor;
        Aligns want;
    };
    const Case cases[] = {
        {"an added last paragraph inherits", "A\nB", "A\nB\nC", {2}, false, 0, {2}},
        {"an inserted paragraph takes the one before", "A\nB", "A\nX\nB", {2, 1}, false, 0, {2, 2, 1}},
        {"a replaced paragraph keeps its alignment", "A\nB\nC", "A\nY\nC", {0, 2, 1}, false, 0, {0, 2, 1}},
        {"a removed first paragraph", "A\nB", "B", {2, 1}, false, 0, {1}},
        {"repeats without a cursor", "A\nA", "A\nA\nA", {2, 1}, false, 0, {2, 1, 1}},
        {"repeats with the cursor at 0", "A\nA", "A\nA\nA", {2, 1}, true, 0, {2, 2, 1}},
        {"repeats with the cursor at the end", "A\nA", "A\nA\nA", {2, 1}, true, 5, {2, 1, 1}},
        {"a cursor past the text", "A\nA", "A\nA\nA", {2, 1}, true, 99, {2, 1, 1}},
        {"equal texts keep trailing inherits", "A\nB", "A\nB", {2, 255}, false, 0, {2, 255}},
        {"an empty list stays empty", "A", "A\nB\nC", {}, false, 0, {}},
        {"trailing inherits are dropped", "A\nB\nC", "A\nB", {2, 255, 255}, false, 0, {2}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(remap_at(c.before, c.after, c.list, c.has_cursor, c.cursor), c.want) << c.name;
    EXPECT_EQ(remap("A\nB", "A\nX\nB", {2, 1}), (Aligns{2, 2, 1}));
}

}  // namespace
}  // namespace dovel_edit::added::paragraph_align
