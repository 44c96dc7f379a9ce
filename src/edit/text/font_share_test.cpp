#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cos/bytes.h"
#include "edit/text/interp.h"
#include "testing/pdf_builder.h"

namespace {

using dovel_cos::budget::DecodeBudget;
using dovel_edit::text::interp::FontCache;
using dovel_edit::text::interp::FontEntry;
using dovel_edit::text::interp::FontShare;

// A font whose reading decodes a ToUnicode program of some kilobytes: the
// only charge of its reading, so a page budget can be set to pay for it or
// not. Code 0x41 stands for "Z".
dovel_cos::document::Document font_share_doc() {
    std::string cmap =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
        "1 begincodespacerange <00> <FF> endcodespacerange\n"
        "1 beginbfchar <41> <005A> endbfchar\n"
        "endcmap CMapName currentdict /CMap defineresource pop end end\n";
    for (int i = 0; i < 60; ++i) cmap += "% padding that makes the program cost some kilobytes to decode\n";
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 4 0 R >>");
    b.stream(4, "", cmap);
    const std::string text = b.build();
    auto doc = dovel_cos::document::Document::open(
        dovel_cos::bytes::Buffer(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end())));
    EXPECT_TRUE(doc);
    return std::move(*doc);
}

DecodeBudget budget_left(std::uint64_t remaining) {
    DecodeBudget b = DecodeBudget::page();
    b.remaining = remaining;
    return b;
}

// Pages of one listing reading the same font with what their budgets have
// left: each page's entry and budget after the reading equal those of a page
// reading the font on its own, whether the page takes the shared font (the
// charge replayed) or must read it again (less left than the shared read
// started with, or a read its budget refused).
TEST(FontShare, EachPageGetsWhatReadingTheFontAloneGives) {
    auto doc = font_share_doc();
    dovel_cos::object::Dict resources;
    dovel_cos::object::Dict fonts;
    fonts.set("F1", dovel_cos::object::Object::reference(3, 0));
    resources.set("Font", dovel_cos::object::Object(std::move(fonts)));

    // What one reading costs.
    auto probe = budget_left(1 << 20);
    FontCache(doc, probe).get(resources, "F1");
    const std::uint64_t cost = (1 << 20) - probe.remaining;
    ASSERT_GT(cost, 1000u);

    const struct Case {
        const char* label;
        std::uint64_t left;
        bool shared;  // the entry comes from an earlier page
    } pages[] = {
        {"the first page reads it", 10 * cost, false},
        {"as much left takes it", 10 * cost, true},
        {"more left takes it", 20 * cost, true},
        {"less left reads it again", 5 * cost, false},
        {"as little as that read takes it", 5 * cost, true},
        {"too little left reads it and is refused", cost - 1, false},
        {"nothing left is refused", 0, false},
        {"after refusals, enough left still takes it", 5 * cost, true},
        {"just enough reads it", cost, false},
        {"just enough again takes it", cost, true},
    };
    FontShare share;
    std::vector<std::shared_ptr<FontCache>> earlier;  // pages keep their entries alive
    std::vector<DecodeBudget> budgets;
    budgets.reserve(std::size(pages));
    std::vector<const FontEntry*> seen;
    for (const auto& c : pages) {
        budgets.push_back(budget_left(c.left));
        auto cache = std::make_shared<FontCache>(doc, budgets.back(), &share);
        const FontEntry& got = cache->get(resources, "F1");
        earlier.push_back(cache);

        auto alone_budget = budget_left(c.left);
        FontCache alone(doc, alone_budget);
        const FontEntry& want = alone.get(resources, "F1");

        EXPECT_EQ(budgets.back().remaining, alone_budget.remaining) << c.label;
        EXPECT_EQ(budgets.back().refused, alone_budget.refused) << c.label;
        EXPECT_EQ(got.found, want.found) << c.label;
        EXPECT_EQ(got.base_font, want.base_font) << c.label;
        EXPECT_EQ(got.metrics.truncated, want.metrics.truncated) << c.label;
        EXPECT_EQ(got.metrics.unicode.text(0x41), want.metrics.unicode.text(0x41)) << c.label;
        EXPECT_EQ(got.metrics.widths, want.metrics.widths) << c.label;
        EXPECT_EQ(cache->truncated(), alone.truncated()) << c.label;
        const bool from_earlier = std::find(seen.begin(), seen.end(), &got) != seen.end();
        EXPECT_EQ(from_earlier, c.shared) << c.label;
        seen.push_back(&got);

        // The same page asking again is not charged again.
        const std::uint64_t after = budgets.back().remaining;
        EXPECT_EQ(&cache->get(resources, "F1"), &got) << c.label;
        EXPECT_EQ(budgets.back().remaining, after) << c.label;
    }
    EXPECT_EQ(share.size(), 1u);
    // The fixture's font maps its code through the program.
    EXPECT_EQ(seen[0]->metrics.unicode.text(0x41), std::optional<std::string>("Z"));
}

// A share holds at most its number of fonts; fonts past it are read by each
// page.
TEST(FontShare, KeepsAtMostItsNumberOfFonts) {
    FontShare share;
    auto entry = std::make_shared<const FontEntry>();
    for (std::uint32_t n = 1; n <= FontShare::kMaxFonts + 10; ++n) share.keep({n, 0}, {entry, 100, 10});
    EXPECT_EQ(share.size(), FontShare::kMaxFonts);
    EXPECT_NE(share.usable({1, 0}, 100), nullptr);
    EXPECT_EQ(share.usable({1, 0}, 99), nullptr);
    EXPECT_EQ(share.usable({FontShare::kMaxFonts + 1, 0}, 1000), nullptr);
    // A read that started with less left replaces one that needed more.
    share.keep({1, 0}, {entry, 50, 10});
    EXPECT_NE(share.usable({1, 0}, 60), nullptr);
    share.keep({1, 0}, {entry, 80, 10});
    EXPECT_NE(share.usable({1, 0}, 60), nullptr);
}

}  // namespace
