/*
 * Runs layout_table_to_blocks on small documents built from object text and compares the written
 * objects with the expected text. The tests cover which elements convert and into what, which
 * inputs are refused, and how nesting is bounded for direct and for indirect children. The refusal
 * tests also check that the document has no modified objects.
 */
#include "a11y/layout_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "a11y/structure.h"
#include "a11y/test_docs.h"

namespace dovel_a11y::layout_table {
namespace layout_table_test {

using test_docs::canon;
using test_docs::tagged;
using test_docs::written;

// Reads with generation 0, so it fits only objects the tests number themselves.
std::string text_of(const Document& doc, std::uint32_t num) { return written(*doc.get(num, 0)); }

// A tree: root 5 (with `root_extra`) whose /K is the table 6; the objects given.
Document tree(std::map<std::uint32_t, std::string> objects, const std::string& root_extra = "") {
    // Object 5 is overwritten if a case supplies it, and the table has to be object 6 because the
    // root's /K points there.
    objects[5] = "<< /Type /StructTreeRoot /K [6 0 R] " + root_extra + " >>";
    return tagged(objects);
}

TEST(LayoutTable, ConvertsTablePartsToBlocks) {
    // count is the number of converted elements, direct ones included. expected may leave out
    // objects, and it also lists objects that must stay as they were.
    struct Case {
        const char* name;
        std::map<std::uint32_t, std::string> objects;
        std::string root_extra;
        std::uint64_t count;
        std::map<std::uint32_t, std::string> expected;
    };
    // In the shared row case, row 9 is queued by both 7 and 8 but counted once: 6, 7, 8 and 9 make
    // 4. In the referenced array case, array 7 holds a direct cell, so its converted copy moves
    // into the /K of 6 while object 7 keeps its TD; array 8 holds no element and stays a
    // reference. In the attributes case, the integer 3 disappears with the table attributes before
    // it, and cell 9 keeps its reference because array 10 has none to drop.
    const std::vector<Case> cases = {
        {"row of two cells",
         {{6, "<< /Type /StructElem /S /Table /K [7 0 R] >>"},
          {7, "<< /S /TR /P 6 0 R /K [8 0 R 9 0 R] >>"},
          {8, "<< /S /TD /P 7 0 R /K 0 /Pg 3 0 R >>"},
          {9, "<< /S /TD /P 7 0 R /K [10 0 R] >>"},
          {10, "<< /S /Figure /P 9 0 R /K 1 /Pg 3 0 R >>"}},
         "",
         4,
         {{6, "<</Type/StructElem/S/Div/K[7 0 R]>>"},
          {7, "<</S/Div/P 6 0 R/K[8 0 R 9 0 R]>>"},
          {8, "<</S/P/P 7 0 R/K 0/Pg 3 0 R>>"},
          {9, "<</S/Div/P 7 0 R/K[10 0 R]>>"},
          {10, "<</S/Figure/P 9 0 R/K 1/Pg 3 0 R>>"}}},
        {"role map",
         {{6, "<< /S /MyTable /K [7 0 R] >>"}, {7, "<< /S /MyCell /P 6 0 R /K 0 >>"}},
         "/RoleMap << /MyTable /Table /MyCell /TD >>",
         2,
         {{6, "<</S/Div/K[7 0 R]>>"}, {7, "<</S/P/P 6 0 R/K 0>>"}}},
        {"nested table stays",
         {{6, "<< /S /Table /K [7 0 R] >>"},
          {7, "<< /S /TD /K [8 0 R] >>"},
          {8, "<< /S /Table /K [9 0 R] >>"},
          {9, "<< /S /TR /K 0 >>"}},
         "",
         2,
         {{7, "<</S/Div/K[8 0 R]>>"}, {8, "<</S/Table/K[9 0 R]>>"}, {9, "<</S/TR/K 0>>"}}},
        {"row shared by head and body",
         {{6, "<< /S /Table /K [7 0 R 8 0 R] >>"},
          {7, "<< /S /THead /K [9 0 R] >>"},
          {8, "<< /S /TBody /K [9 0 R] >>"},
          {9, "<< /S /TR /K 0 >>"}},
         "",
         4,
         {{7, "<</S/Div/K[9 0 R]>>"}, {8, "<</S/Div/K[9 0 R]>>"}, {9, "<</S/Div/K 0>>"}}},
        {"referenced arrays",
         {{6, "<< /S /Table /K [7 0 R 8 0 R] >>"},
          {7, "[ << /S /TD /K 0 >> ]"},
          {8, "[ 1 ]"}},
         "",
         2,
         {{6, "<</S/Div/K[[<</S/P/K 0>>]8 0 R]>>"}, {7, "[<</S/TD/K 0>>]"}}},
        {"direct caption with tags",
         {{6, "<< /S /Table /K [ << /S /Caption /K [ << /S /Span /K 0 >> ] >> << /Type /MCR /MCID 2 >> ] >>"}},
         "",
         2,
         {{6, "<</S/Div/K[<</S/Div/K[<</S/Span/K 0>>]>><</Type/MCR/MCID 2>>]>>"}}},
        {"attributes",
         {{6, "<< /S /Table /K [7 0 R 8 0 R 9 0 R 11 0 R 12 0 R] "
              "/A [ << /O /Table /Summary (x) >> 3 << /O /Layout /Placement /Block >> ] >>"},
          {7, "<< /S /TD /A << /O /Table >> >>"},
          {8, "<< /S /TD /A [ << /O /Table >> ] >>"},
          {9, "<< /S /TD /A 10 0 R >>"},
          {10, "[ << /O /List >> ]"},
          {11, "<< /S /TD /A [] >>"},
          {12, "<< /S /TD /A [ << /O /List >> ] >>"}},
         "",
         6,
         {{6, "<</S/Div/K[7 0 R 8 0 R 9 0 R 11 0 R 12 0 R]/A[<</O/Layout/Placement/Block>>]>>"},
          {7, "<</S/P>>"},
          {8, "<</S/P>>"},
          {9, "<</S/P/A 10 0 R>>"},
          {11, "<</S/P>>"},
          {12, "<</S/P/A[<</O/List>>]>>"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Document doc = tree(c.objects, c.root_extra);
        const auto r = layout_table_to_blocks(doc, 6, 0);
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_EQ(*r, c.count);
        // The expected text goes through canon, so it is compared in the same form as the written
        // object and spacing in the literals doesn't matter.
        for (const auto& [num, text] : c.expected) EXPECT_EQ(text_of(doc, num), canon(text)) << num;
    }
}

TEST(LayoutTable, Refuses) {
    struct Case {
        const char* name;
        std::map<std::uint32_t, std::string> objects;
        std::uint32_t number;
        std::string message;
    };
    // The first two cases find a tag of the wrong type. The last asks for object 4, which isn't an
    // element of the tree, although the table in object 6 is valid.
    const std::vector<Case> cases = {
        {"row", {{6, "<< /S /TR /K 0 >>"}}, 6, "the tag is not a table"},
        {"section", {{6, "<< /S /Sect /K 0 >>"}}, 6, "the tag is not a table"},
        {"not a tag", {{6, "<< /S /Table >>"}}, 4, "object 4 0 R is not a reachable indirect structure tag"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Document doc = tree(c.objects);
        const auto r = layout_table_to_blocks(doc, c.number, 0);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), c.message);
        EXPECT_TRUE(doc.modified_objects().empty());
    }
}

// Each cell is a direct element inside a referenced array, so nothing is queued and the recursion
// carries the depth along. One level costs two steps, one for following the array and one for
// entering the kids. The first cell is converted at depth 2 and the 128th at 256, whose kids at
// 257 exceed kMaxDepth.
TEST(LayoutTable, BoundsDeepNesting) {
    // Cells nested 10,000 deep, each in an array of its own object.
    std::map<std::uint32_t, std::string> objects;
    objects[6] = "<< /S /Table /K 100 0 R >>";
    for (std::uint32_t i = 0; i < 10'000; ++i)
        objects[100 + i] = "[ << /S /TD /K " + (i + 1 < 10'000 ? std::to_string(101 + i) + " 0 R" : std::string("0")) + " >> ]";
    Document doc = tree(objects);
    const auto r = layout_table_to_blocks(doc, 6, 0);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "the table has too many tags, or tags nested too deeply");
    EXPECT_TRUE(doc.modified_objects().empty());
}

// The counterpart to the deep nesting test: these rows are indirect elements, so each is queued
// and starts again at depth zero. A chain of 1000 therefore passes although kMaxDepth is 256.
TEST(LayoutTable, ConvertsAChainOfIndirectRowsEachFromDepthZero) {
    std::map<std::uint32_t, std::string> objects;
    objects[6] = "<< /S /Table /K 100 0 R >>";
    for (std::uint32_t i = 0; i < 1000; ++i)
        objects[100 + i] = "<< /S /TR /K " + (i + 1 < 1000 ? std::to_string(101 + i) + " 0 R" : std::string("0")) + " >>";
    Document doc = tree(objects);
    const auto r = layout_table_to_blocks(doc, 6, 0);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    // The 1000 rows and the table itself.
    EXPECT_EQ(*r, 1001u);
    // Object 1099 is the last row, 100 + 999, so the whole chain was followed.
    EXPECT_EQ(text_of(doc, 1099), canon("<</S/Div/K 0>>"));
}

}  // namespace layout_table_test
}  // namespace dovel_a11y::layout_table
