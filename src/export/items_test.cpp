/*
 * Checks the export sequence on hand-built pages: which items come out, in which order, and with
 * which heading levels, rectangles and sizes. Where the order is what counts, a helper flattens
 * the item variants into short strings, so one assertion compares a whole sequence. The last test
 * feeds a page far denser than real text and checks only bounds on the result.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "export/layout.h"
#include "export/layout_fixtures.h"

namespace items_test {

namespace l = dovel_export::layout;

using dovel_export::layout::fixtures::blk;

// "P:text", "T", "I" or "|" per item.
std::vector<std::string> kinds(const std::vector<l::Item>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) {
        if (const auto* p = std::get_if<l::Paragraph>(&item)) {
            std::string s = "P:";
            for (const auto& r : p->runs) s += r.text;
            out.push_back(s);
        } else if (std::holds_alternative<l::Table>(item)) {
            out.push_back("T");
        } else if (std::holds_alternative<const l::Image*>(item)) {
            out.push_back("I");
        } else {
            out.push_back("|");
        }
    }
    return out;
}

TEST(ExportSequence, PageBreaksBetweenEveryTwoPages) {
    EXPECT_TRUE(l::items({}).empty());
    std::vector<l::Page> pages(3);
    pages[0].blocks = {blk("one.", 72, 700, 200, 710)};
    pages[2].blocks = {blk("three.", 72, 700, 200, 710)};
    // The empty middle page adds no item but keeps its break, hence two breaks side by side.
    EXPECT_EQ(kinds(l::items(pages)), (std::vector<std::string>{"P:one.", "|", "|", "P:three."}));
    std::vector<l::Page> empty(3);
    EXPECT_EQ(kinds(l::items(empty)), (std::vector<std::string>{"|", "|"}));
}

TEST(ExportSequence, ParagraphsTablesAndImagesInReadingOrder) {
    l::Page page;
    // The blocks given no size carry 46 bytes of text against the heading's 7, so their size
    // becomes the body size that the levels are measured against.
    page.blocks = {blk("Heading", 72, 740, 300, 760, 20), blk("Body text.", 72, 700, 160, 710)};
    // The cells line up in three columns and three rows and the page has no rules, so alignment
    // alone must make the table.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            page.blocks.push_back(blk("cell", 72 + 100 * c, 600 - 14 * r, 112 + 100 * c, 610 - 14 * r));
    l::Image image;
    image.rect = {72, 300, 272, 500};
    image.height = 200;
    page.images.push_back(image);
    // The pages get a name because the items point into them; the last assertion compares such an
    // address.
    const std::vector<l::Page> pages{page};
    const auto items = l::items(pages);
    EXPECT_EQ(kinds(items), (std::vector<std::string>{"P:Heading", "P:Body text.", "T", "I"}));
    EXPECT_EQ(std::get<l::Paragraph>(items[0]).level, 1);
    EXPECT_EQ(std::get<l::Paragraph>(items[1]).level, 0);
    EXPECT_EQ(std::get<const l::Image*>(items[3]), &pages[0].images[0]);
}

TEST(ExportSequence, TurnedTextIsOrderedInItsOwnFrame) {
    // Text at 90 degrees reads upwards: the lower block of one strip first.
    l::Page page;
    page.blocks = {blk("second", 100, 300, 110, 400), blk("first", 100, 100, 110, 200)};
    for (auto& b : page.blocks) b.angle = 90;
    // In the turned frame a block's x comes from its y: "first" spans about 100 to 200 and
    // "second" 300 to 400 on one line, read from the left.
    EXPECT_EQ(kinds(l::items(std::vector<l::Page>{page})), (std::vector<std::string>{"P:first", "P:second"}));
    // Upright, the higher block comes first.
    for (auto& b : page.blocks) b.angle = 0;
    EXPECT_EQ(kinds(l::items(std::vector<l::Page>{page})), (std::vector<std::string>{"P:second", "P:first"}));
}

TEST(ExportSequence, EntrySizesAndRectangles) {
    l::Page page;
    page.blocks = {blk("tiny heading", 72, 780, 100, 780.5, 0.5), blk("wrapped first line", 72, 700, 500, 710),
                   blk("and its second", 72, 688, 520, 698)};
    l::Image small;
    small.rect = {0, 0, 10, 5};
    small.height = 5;
    l::Image large;
    large.rect = {0, 0, 300, 300};
    large.height = 300;
    page.images = {small, large};
    // Before ordering, paragraphs come first, then tables, then images in page order, which fixes
    // the indexes below.
    const auto entries = l::page_entries(page, 11);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].size, 1);  // a heading of 0.5 pt
    // The joined paragraph sits at its first line, with the larger right edge.
    const auto& joined = std::get<l::Paragraph>(entries[1].value);
    EXPECT_EQ(joined.runs.size(), 2u);
    EXPECT_EQ(entries[1].rect, (l::Rect{72, 700, 520, 710}));
    EXPECT_EQ(entries[2].size, 11);   // 5 pt high, body 11
    EXPECT_EQ(entries[3].size, 200);  // 300 pt high, clamped
}

TEST(ExportSequence, CrowdedPageFinishesWithinTheCaps) {
    l::Page page;
    // 500 rows of 400 one-point blocks, 1.5 apart across and 1.2 down, so nearly every block has
    // close neighbours on all sides.
    for (int i = 0; i < 200000; ++i) {
        const double x = (i % 400) * 1.5;
        const double y = 800 - (i / 400) * 1.2;
        page.blocks.push_back(blk("x", x, y - 1, x + 1, y, 1));
    }
    // Odd rules are vertical and even ones horizontal; positions repeat every 300 rules, so each
    // is drawn at least 333 times.
    for (int i = 0; i < 100000; ++i) {
        const double x = (i % 300) * 2.0;
        page.rules.push_back(i % 2 ? l::Rule{x, 0, x + 0.5, 800} : l::Rule{0, x, 600, x + 0.5});
    }
    // The pages are a temporary gone after this statement, so only the runs may be counted below,
    // not their blocks read.
    const auto items = l::items(std::vector<l::Page>{page});
    std::size_t runs = 0;
    for (const auto& item : items)
        if (const auto* p = std::get_if<l::Paragraph>(&item)) runs += p->runs.size();
    // No block may come out twice; one taken by a table makes no run.
    EXPECT_LE(runs, page.blocks.size());
    EXPECT_FALSE(items.empty());
}

}  // namespace items_test
