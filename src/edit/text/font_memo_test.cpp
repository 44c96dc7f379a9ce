#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "cos/bytes.h"
#include "edit/text/font_memo.h"
#include "edit/text/interp.h"
#include "fonts/pdf/metrics.h"
#include "testing/pdf_builder.h"

namespace {

using dovel_cos::budget::DecodeBudget;
using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_edit::text::interp::FontCache;
using dovel_edit::text::interp::FontEntry;
using dovel_edit::text::interp::FontMemo;
using dovel_edit::text::interp::FontShare;

// Font 3 takes its widths from object 4, its encoding from object 5 (code
// 0x41 stands for "B") and a ToUnicode program of some kilobytes from object
// 8 (code 0x42 stands for "Z"), whose decoding is its reading's only charge;
// font 6 is another font; object 7 is read by neither.
std::string memo_pdf(std::string_view widths = "[500 600]") {
    std::string cmap =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
        "1 begincodespacerange <00> <FF> endcodespacerange\n"
        "1 beginbfchar <42> <005A> endbfchar\n"
        "endcmap CMapName currentdict /CMap defineresource pop end end\n";
    for (int i = 0; i < 60; ++i) cmap += "% padding that makes the program cost some kilobytes to decode\n";
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /LastChar 66 "
                "/Widths 4 0 R /Encoding 5 0 R /ToUnicode 8 0 R >>");
    b.object(4, widths);
    b.object(5, "<< /Type /Encoding /Differences [65 /B] >>");
    b.object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    b.object(7, "(unrelated)");
    b.stream(8, "", cmap);
    return b.build();
}

Document open(const std::string& text) {
    auto doc = Document::open(
        dovel_cos::bytes::Buffer(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end())));
    EXPECT_TRUE(doc);
    return std::move(*doc);
}

Dict resources_naming(std::uint32_t font) {
    Dict fonts;
    fonts.set("F1", Object::reference(font, 0));
    Dict resources;
    resources.set("Font", Object(std::move(fonts)));
    return resources;
}

Dict dict_of(const Document& doc, std::uint32_t number) {
    auto o = doc.try_get(number);
    EXPECT_TRUE(o && *o && (*o)->as_dict());
    return *(*o)->as_dict();
}

constexpr int kFresh = -1;

// Reads font F1 of `resources` through `share` under `budget` (kept alive in
// `reads`), checks that the read gives what a fresh read under the same
// budget gives, and answers which earlier entry it is (kFresh: none). The
// entry is appended to `entries`, so an entry's address names one read.
int read_and_compare(const Document& doc, const Dict& resources, DecodeBudget& budget, FontShare& share,
                     std::vector<std::shared_ptr<FontCache>>& reads, std::vector<const FontEntry*>& entries,
                     const char* label) {
    DecodeBudget alone_budget = DecodeBudget::page();
    alone_budget.remaining = budget.remaining;
    auto cache = std::make_shared<FontCache>(doc, budget, &share);
    const FontEntry& got = cache->get(resources, "F1");
    reads.push_back(cache);
    FontCache alone(doc, alone_budget);
    const FontEntry& want = alone.get(resources, "F1");
    const auto earlier = std::find(entries.begin(), entries.end(), &got);
    const int taken = earlier == entries.end() ? kFresh : static_cast<int>(earlier - entries.begin());
    EXPECT_EQ(got.base_font, want.base_font) << label;
    EXPECT_EQ(got.metrics.first_char, want.metrics.first_char) << label;
    EXPECT_EQ(got.metrics.widths, want.metrics.widths) << label;
    EXPECT_EQ(got.metrics.unicode.text(0x41), want.metrics.unicode.text(0x41)) << label;
    EXPECT_EQ(got.metrics.unicode.text(0x42), want.metrics.unicode.text(0x42)) << label;
    EXPECT_EQ(got.metrics.truncated, want.metrics.truncated) << label;
    EXPECT_EQ(budget.remaining, alone_budget.remaining) << label;
    EXPECT_EQ(budget.refused, alone_budget.refused) << label;
    EXPECT_EQ(cache->truncated(), alone.truncated()) << label;
    entries.push_back(&got);
    return taken;
}

// Page reads of one document made one after another through the memo, as the
// editor's page listings are: each read gives what reading the font afresh
// gives, and takes the kept font exactly when it may — the same opening,
// nothing the font read consulted changed, and at least as much budget left
// as the kept read started with.
TEST(FontMemo, KeptFontsServeOnlyWhileWhatTheyReadIsUnchanged) {
    Document opened = open(memo_pdf());
    Document other_opening = open(memo_pdf());
    Document other_file = open(memo_pdf("[700 800]"));
    Document edited = opened.clone();
    const struct Case {
        const char* label;
        std::function<Document()> doc;
        std::uint32_t font;
        std::uint64_t left;
        int same_as;  // the case whose entry it takes, or kFresh for a read of its own
    } cases[] = {
        {"the first read reads it", [&] { return opened.clone(); }, 3, 1 << 20, kFresh},
        {"the same document takes it", [&] { return opened.clone(); }, 3, 1 << 20, 0},
        {"less left than that read had reads it, refused", [&] { return opened.clone(); }, 3, 100, kFresh},
        {"as much left again takes it", [&] { return opened.clone(); }, 3, 1 << 20, 0},
        {"an unrelated object edited takes it",
         [&] {
             edited.set(7, 0, Object::integer(1));
             return edited.clone();
         },
         3, 1 << 20, 0},
        {"the font object edited reads it",
         [&] {
             Dict font = dict_of(edited, 3);
             font.set("FirstChar", Object::integer(66));
             edited.set(3, 0, Object(std::move(font)));
             return edited.clone();
         },
         3, 1 << 20, kFresh},
        {"unchanged since takes that", [&] { return edited.clone(); }, 3, 1 << 20, 5},
        {"the widths it reaches edited reads it",
         [&] {
             Array widths;
             widths.push_back(Object::integer(250));
             widths.push_back(Object::integer(300));
             edited.set(4, 0, Object(std::move(widths)));
             return edited.clone();
         },
         3, 1 << 20, kFresh},
        {"the encoding it reaches edited reads it",
         [&] {
             Dict encoding = dict_of(edited, 5);
             Array differences;
             differences.push_back(Object::integer(65));
             differences.push_back(Object::name("C"));
             encoding.set("Differences", Object(std::move(differences)));
             edited.set(5, 0, Object(std::move(encoding)));
             return edited.clone();
         },
         3, 1 << 20, kFresh},
        {"the copy from before the edits reads it", [&] { return opened.clone(); }, 3, 1 << 20, kFresh},
        {"resources naming another font read that one", [&] { return opened.clone(); }, 6, 1 << 20, kFresh},
        {"the first font again takes its last read", [&] { return opened.clone(); }, 3, 1 << 20, 9},
        {"another opening of the same bytes reads it", [&] { return other_opening.clone(); }, 3, 1 << 20, kFresh},
        {"another file with the same numbers reads it", [&] { return other_file.clone(); }, 3, 1 << 20, kFresh},
        {"the first opening after the others reads it", [&] { return opened.clone(); }, 3, 1 << 20, kFresh},
    };
    FontMemo memo;
    // Every read's entry stays alive, so an entry's address names one read.
    std::vector<std::shared_ptr<FontCache>> reads;
    std::vector<Document> docs;
    std::vector<DecodeBudget> budgets;
    std::vector<const FontEntry*> entries;
    docs.reserve(std::size(cases));
    budgets.reserve(std::size(cases));
    for (const auto& c : cases) {
        docs.push_back(c.doc());
        const Document& doc = docs.back();
        const Dict resources = resources_naming(c.font);
        budgets.push_back(DecodeBudget::page());
        budgets.back().remaining = c.left;
        FontShare share(&memo);
        EXPECT_EQ(read_and_compare(doc, resources, budgets.back(), share, reads, entries, c.label), c.same_as)
            << c.label;
    }
    // The fixture reads what it says: the other file's widths and the edits.
    EXPECT_EQ(entries[13]->metrics.widths, (std::vector<double>{700, 800}));
    EXPECT_EQ(entries[7]->metrics.widths, (std::vector<double>{250, 300}));
    EXPECT_EQ(entries[8]->metrics.unicode.text(0x41), std::optional<std::string>("C"));
    EXPECT_EQ(entries[0]->metrics.unicode.text(0x41), std::optional<std::string>("B"));
    EXPECT_EQ(entries[0]->metrics.unicode.text(0x42), std::optional<std::string>("Z"));
    EXPECT_TRUE(entries[2]->metrics.truncated);
    EXPECT_FALSE(entries[0]->metrics.truncated);
}

// The memo holds at most its number of fonts and its bytes, the least
// recently used giving way; a font larger than the whole allowance is never
// kept.
TEST(FontMemo, BoundedInFontsAndBytes) {
    Document doc = open(memo_pdf());
    const dovel_cos::document::state::Reads none;
    auto small = std::make_shared<const FontEntry>();
    FontMemo memo;
    for (std::uint32_t n = 1; n <= FontMemo::kMaxFonts + 10; ++n) memo.keep(doc, {n, 0}, {small, 100, 1}, none);
    EXPECT_EQ(memo.size(), FontMemo::kMaxFonts);
    EXPECT_FALSE(memo.find(doc, {1, 0}, 100));
    EXPECT_TRUE(memo.find(doc, {11, 0}, 100));
    EXPECT_TRUE(memo.find(doc, {FontMemo::kMaxFonts + 10, 0}, 100));
    EXPECT_FALSE(memo.find(doc, {11, 0}, 99));

    auto sized = [](std::size_t bytes) {
        auto e = std::make_shared<FontEntry>();
        e->metrics.widths.assign(bytes / sizeof(double), 0);
        return std::shared_ptr<const FontEntry>(std::move(e));
    };
    FontMemo big;
    big.keep(doc, {1, 0}, {sized(FontMemo::kMaxBytes + 8), 0, 0}, none);
    EXPECT_EQ(big.size(), 0u);
    for (std::uint32_t n = 1; n <= 4; ++n) big.keep(doc, {n, 0}, {sized(FontMemo::kMaxBytes / 3), 0, 0}, none);
    EXPECT_EQ(big.size(), 2u);
    EXPECT_LE(big.bytes(), FontMemo::kMaxBytes);
    EXPECT_TRUE(big.find(doc, {4, 0}, 0));
    EXPECT_FALSE(big.find(doc, {1, 0}, 0));
    // An untracked read is not kept.
    FontMemo untracked;
    untracked.keep(doc, {1, 0}, {small, 0, 0}, dovel_cos::document::state::Reads::untracked());
    EXPECT_EQ(untracked.size(), 0u);
}

// Reads that bring no memo of their own use the memo in use on their thread
// while its scope lasts, and the reads without a budget take from it only
// fonts it may serve: what reading without a budget gives.
TEST(FontMemo, InUseServesReadsWithoutAMemoOfTheirOwn) {
    Document doc = open(memo_pdf());
    const Dict resources = resources_naming(3);
    const Object font = Object::reference(3, 0);
    FontMemo memo;
    auto read_in = [&](const Document& d) {
        auto budget = std::make_shared<DecodeBudget>(DecodeBudget::page());
        auto cache = std::make_shared<FontCache>(d, *budget, nullptr);
        const FontEntry* got = &cache->get(resources, "F1");
        return std::make_tuple(got, cache, budget);
    };
    auto [outside, outside_cache, outside_budget] = read_in(doc);
    EXPECT_EQ(memo.size(), 0u);
    EXPECT_EQ(FontMemo::in_use(), nullptr);
    EXPECT_EQ(FontMemo::unbounded(doc, font), nullptr);
    {
        FontMemo::InUse use(&memo);
        EXPECT_EQ(FontMemo::in_use(), &memo);
        auto [first, first_cache, first_budget] = read_in(doc);
        EXPECT_NE(first, outside);
        EXPECT_EQ(memo.size(), 1u);
        auto [again, again_cache, again_budget] = read_in(doc.clone());
        EXPECT_EQ(again, first);
        EXPECT_EQ(again_budget->remaining, outside_budget->remaining);

        const auto kept = FontMemo::unbounded(doc, font);
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept.get(), first);
        const auto direct = dovel_fonts::pdf::Metrics::from_dict(doc, dict_of(doc, 3));
        EXPECT_EQ(kept->metrics.widths, direct.widths);
        EXPECT_EQ(kept->metrics.unicode.text(0x41), direct.unicode.text(0x41));
        EXPECT_EQ(kept->metrics.unicode.text(0x42), direct.unicode.text(0x42));
        EXPECT_EQ(FontMemo::unbounded(doc, Object(dict_of(doc, 3))), nullptr);

        Document edited = doc.clone();
        Array widths;
        widths.push_back(Object::integer(1));
        widths.push_back(Object::integer(2));
        edited.set(4, 0, Object(std::move(widths)));
        EXPECT_EQ(FontMemo::unbounded(edited, font), nullptr);
        EXPECT_EQ(FontMemo::unbounded(open(memo_pdf()), font), nullptr);
        {
            FontMemo::InUse none(nullptr);
            EXPECT_EQ(FontMemo::in_use(), nullptr);
            EXPECT_EQ(FontMemo::unbounded(doc, font), nullptr);
        }
        EXPECT_EQ(FontMemo::in_use(), &memo);
    }
    EXPECT_EQ(FontMemo::in_use(), nullptr);
    EXPECT_EQ(FontMemo::unbounded(doc, font), nullptr);
}

// Font 3 is a Type 3 font whose two glyph procedures, 40 KiB each, are its
// reading's only charges: each is decoded under its own 64 KiB limit, so a
// read with less left than the first but at least 64 KiB + 40 KiB + 1
// (the second's limit and what was spent before it) decodes them alike.
std::string type3_pdf() {
    std::string proc = "0 0 0 0 10 10 d1\n";
    proc.resize(40960, ' ');
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.object(3, "<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 10 10] "
                "/CharProcs << /a 4 0 R /b 5 0 R >> /Encoding << /Differences [65 /a /b] >> "
                "/FirstChar 65 /LastChar 66 /Widths [500 600] >>");
    b.stream(4, "", proc);
    b.stream(5, "", proc);
    return b.build();
}

// A kept read serves a budget with less left than it started with exactly
// where reading again gives the same: every decoding ran under its own limit
// with that much less left. Reads with less left than the second decoding's
// limit plus what was spent before it read afresh, and those the budget
// would refuse are refused, not served. The pages of one listing sharing
// their fonts without a memo take kept reads alike.
TEST(FontMemo, KeptReadsServeLowerBudgetsWhereEveryDecodingHadItsOwnLimit) {
    constexpr std::uint64_t kProc = 40960;
    constexpr std::uint64_t kNeed = dovel_fonts::pdf::kType3ProcLimit + kProc + 1;
    constexpr std::uint64_t kPage = dovel_cos::budget::kPageBytes;
    const struct Case {
        const char* label;
        std::uint64_t left;
        int same_as;
    } cases[] = {
        {"the first read, under the page budget", kPage, kFresh},
        {"less left, far above what the decodings need, takes it", kPage / 2, 0},
        {"just what the second decoding needs takes it", kNeed, 0},
        {"the second decoding's limit alone reads it, refused",
         dovel_fonts::pdf::kType3ProcLimit + 1, kFresh},
        {"a little left reads it, refused", 100, kFresh},
        {"one less than needed reads it", kNeed - 1, kFresh},
        {"as much left takes that read", kNeed - 1, 5},
        {"more left takes that read", kPage, 5},
        {"less left than that read had reads it", 2 * kProc, kFresh},
        {"a little left again reads it, refused", 100, kFresh},
    };
    Document doc = open(type3_pdf());
    const Dict resources = resources_naming(3);
    for (const bool with_memo : {true, false}) {
        SCOPED_TRACE(with_memo ? "a share per page over one memo" : "one share for every page");
        FontMemo memo;
        FontShare listing;
        std::vector<std::shared_ptr<FontCache>> reads;
        std::vector<std::unique_ptr<DecodeBudget>> budgets;
        std::vector<const FontEntry*> entries;
        for (const auto& c : cases) {
            budgets.push_back(std::make_unique<DecodeBudget>(DecodeBudget::page()));
            budgets.back()->remaining = c.left;
            FontShare own(&memo);
            FontShare& share = with_memo ? own : listing;
            EXPECT_EQ(read_and_compare(doc, resources, *budgets.back(), share, reads, entries, c.label), c.same_as)
                << c.label;
        }
        // The fixture charges what it says, and the short budgets are refused.
        EXPECT_EQ(budgets[0]->remaining, kPage - 2 * kProc);
        EXPECT_FALSE(entries[0]->metrics.truncated);
        for (int refused : {3, 4, 9})
            EXPECT_TRUE(entries[refused]->metrics.truncated) << cases[refused].label;
        for (int whole : {5, 8})
            EXPECT_FALSE(entries[whole]->metrics.truncated) << cases[whole].label;
    }
}

}  // namespace
