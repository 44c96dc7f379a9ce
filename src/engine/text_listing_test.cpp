/*
 * Checks that pages taken from one PageWalk read the same as pages looked up one by one from the
 * start of the document. Small PDFs are built in memory with varying root kids, and both ways are
 * compared on presence, error text and paragraph blocks.
 */
#include "engine/text_listing.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cos/bytes.h"
#include "edit/text/blocks.h"
#include "testing/pdf_builder.h"

namespace {

using dovel_engine::text_listing::PageWalk;

// The text is copied into a shared buffer, so the document doesn't depend on the caller's string.
dovel_cos::document::Document listing_open(const std::string& text) {
    auto doc = dovel_cos::document::Document::open(
        dovel_cos::bytes::Buffer(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end())));
    EXPECT_TRUE(doc);
    return std::move(*doc);
}

// A page tree of three readable pages and one whose content cannot be
// decoded, with the kids of the root as given.
dovel_cos::document::Document listing_tree(const std::string& kids, int count) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // MediaBox and Resources stand only here, so the pages must inherit them, those under object 4
    // through two levels.
    b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) +
                    " /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> >>");
    b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    // An inner node with two pages: root kids "5 0 R 4 0 R" give objects 5, 6 and 7 as pages 0, 1
    // and 2.
    b.object(4, "<< /Type /Pages /Parent 2 0 R /Kids [6 0 R 7 0 R] /Count 2 >>");
    b.object(5, "<< /Type /Page /Parent 2 0 R /Contents 20 0 R >>");
    b.object(6, "<< /Type /Page /Parent 4 0 R /Contents 21 0 R >>");
    b.object(7, "<< /Type /Page /Parent 4 0 R /Contents 22 0 R >>");
    b.object(8, "<< /Type /Font >>");
    b.object(9, "<< /Type /Page /Parent 2 0 R /Contents 23 0 R >>");
    b.stream(20, "", "BT /F1 12 Tf 72 700 Td (first page) Tj ET");
    b.stream(21, "", "BT /F1 18 Tf 72 700 Td (nested one) Tj ET");
    // Td moves from the start of the current line, so the three strings stand at y 600, 580 and
    // 380, a small gap and a large one.
    b.stream(22, "", "BT /F1 9 Tf 72 600 Td (nested two) Tj 0 -20 Td (more) Tj 0 -200 Td (apart) Tj ET");
    // The stream names a Flate filter over plain text, so decoding fails while the page object
    // itself is still found.
    b.stream(23, "/Filter /FlateDecode", "not deflated at all");
    return listing_open(b.build());
}

// Each page found by the one walk reads the paragraphs a lookup of that page
// from the first page reads, whatever order the pages are asked in: nested
// trees with inherited resources, a missing kid, a kid that is not a page, a
// /Count above the real pages, a page whose content is undecodable, indices
// past the end.
TEST(TextListing, PagesOfOneWalkReadAsEachPagesLookup) {
    const struct Case {
        const char* label;
        std::string kids;
        int count;
    } cases[] = {
        {"flat and nested", "5 0 R 4 0 R", 3},
        {"nested first", "4 0 R 5 0 R", 3},
        {"a missing kid between", "5 0 R 99 0 R 4 0 R", 3},
        {"a kid that is not a page", "5 0 R 8 0 R 4 0 R", 3},
        {"a count above the pages", "5 0 R 4 0 R", 9},
        {"an undecodable page between", "5 0 R 9 0 R 4 0 R", 4},
    };
    // The second order starts far in, so 1, 0 and 2 may come from pages already kept; 7 runs past
    // the end, and page 1 must still be given after that. The third repeats an index.
    const std::vector<std::uint64_t> orders[] = {{0, 1, 2, 3, 4}, {3, 1, 0, 2, 7, 1}, {2, 2, 0}};
    for (const auto& c : cases) {
        for (const auto& order : orders) {
            // A fresh document and walk for each order, so no page kept by an earlier order can
            // hide a fault.
            auto doc = listing_tree(c.kids, c.count);
            PageWalk walk(doc);
            std::size_t read = 0;
            for (std::uint64_t p : order) {
                auto want = dovel_edit::text::blocks::reading_blocks_checked(doc, p);
                const dovel_model::Page* found = walk.at(p);
                ASSERT_EQ(found != nullptr, dovel_model::page_at(doc, p).has_value()) << c.label << " page " << p;
                if (!found) {
                    EXPECT_FALSE(want) << c.label;
                    continue;
                }
                auto got = dovel_edit::text::blocks::reading_blocks_in(doc, *found);
                ASSERT_EQ(got.has_value(), want.has_value()) << c.label << " page " << p;
                // A page can be found and still fail to read; both ways must then fail with the
                // same message.
                if (!want) {
                    EXPECT_EQ(got.error().message(), want.error().message()) << c.label;
                    continue;
                }
                ++read;
                EXPECT_EQ(got->truncated, want->truncated) << c.label;
                ASSERT_EQ(got->blocks.size(), want->blocks.size()) << c.label << " page " << p;
                for (std::size_t i = 0; i < want->blocks.size(); ++i) {
                    EXPECT_EQ(got->blocks[i].text, want->blocks[i].text) << c.label;
                    EXPECT_EQ(got->blocks[i].box, want->blocks[i].box) << c.label;
                }
            }
            // Without this count a case where every page failed alike would pass with no blocks
            // compared.
            EXPECT_GT(read, 0u) << c.label;
        }
    }
}

// The bad page comes first here, so the last check shows that its failure doesn't keep the walk
// from giving a readable page 1.
TEST(TextListing, AnUndecodablePageReadsAsIncomplete) {
    auto doc = listing_tree("9 0 R 5 0 R", 2);
    PageWalk walk(doc);
    ASSERT_NE(walk.at(0), nullptr);
    auto got = dovel_edit::text::blocks::reading_blocks_in(doc, *walk.at(0));
    ASSERT_FALSE(got);
    auto want = dovel_edit::text::blocks::reading_blocks_checked(doc, 0);
    ASSERT_FALSE(want);
    EXPECT_EQ(got.error().message(), want.error().message());
    EXPECT_TRUE(dovel_edit::text::blocks::reading_blocks_in(doc, *walk.at(1)));
}

}  // namespace
