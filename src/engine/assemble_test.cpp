// Combining inputs, splitting and extracting, and the bookmark views.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cos/document/document.h"
#include "crypt/types.h"
#include "engine/assemble.h"
#include "engine/session.h"
#include "organize/import/carry.h"
#include "organize/pages.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

using namespace dovel_engine;
using dovel_engine::session::Session;
using Bytes = document::Bytes;
using document::DocId;
using Ranges = std::vector<assemble::PageRange>;

// Copies the text into a shared byte buffer, so the string passed in may be a temporary.
Bytes share(const std::string& s) { return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end()); }

// `pages` pages, page i (from 0) `width + i` points wide, so a page can be
// told from the others after copying; `outline` objects from 90 on.
std::string numbered_pdf(int pages, int width = 100, const std::string& outline_ref = "",
                         const std::vector<std::pair<int, std::string>>& extra = {}) {
    dovel_testing::PdfBuilder pdf;
    std::string kids;
    // Page i is object 3 + i, after the catalog and the page tree. Destinations in the outline
    // tests rely on this: object 7 is page index 4.
    for (int i = 0; i < pages; ++i) kids += std::to_string(3 + i) + " 0 R ";
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R" + (outline_ref.empty() ? "" : " /Outlines " + outline_ref) + " >>");
    pdf.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    for (int i = 0; i < pages; ++i) {
        // The box starts at 0, so its third number is the page's width. widths reads it back from
        // there.
        pdf.object(3 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width + i) + " 200] >>");
    }
    for (const auto& [num, body] : extra) pdf.object(static_cast<std::uint32_t>(num), body);
    return pdf.build();
}

// The widths of the pages of a written file, in page order.
std::vector<int> widths(const Bytes& bytes) {
    // Each kind of failure has its own negative number, so a failed comparison shows what went
    // wrong: -1 for a file that won't open, -2 for an unreadable page tree, -3 for a width that
    // isn't a number and -4 for a missing or malformed box. No real page here has a negative
    // width.
    auto doc = dovel_cos::document::Document::open(dovel_cos::bytes::Buffer(bytes));
    if (!doc) return {-1};
    auto pages = dovel_organize::walk(*doc);
    if (!pages) return {-2};
    std::vector<int> out;
    for (const auto& [ref, dict] : *pages) {
        const auto* box = dict.get("MediaBox");
        const auto* items = box ? box->as_array() : nullptr;
        out.push_back(items && items->size() == 4 ? static_cast<int>((*items)[2].as_f64().value_or(-3)) : -4);
    }
    return out;
}

// Uses EXPECT because the ASSERT macros return without a value and can't be used in a function
// that returns one. On failure the id falls back to 0 and the test carries on to fail.
DocId open_doc(Session& s, const std::string& file) {
    auto id = s.open("doc.pdf", std::nullopt, share(file), std::nullopt);
    EXPECT_TRUE(id.has_value());
    return id.value_or(0);
}

// Collects the parts through a receiver that accepts everything, so any error seen here comes from
// the splitting itself.
std::vector<assemble::SplitPart> split_all(Session& s, DocId id, const assemble::SplitRule& rule) {
    std::vector<assemble::SplitPart> parts;
    auto r = s.split(id, rule, [&](assemble::SplitPart p) -> std::expected<void, error::EditError> {
        parts.push_back(std::move(p));
        return {};
    });
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return parts;
}

// Reduces the parts to their one-based, inclusive page numbers, so that tests can compare the cuts
// apart from the contents.
std::vector<std::pair<std::uint64_t, std::uint64_t>> spans(const std::vector<assemble::SplitPart>& parts) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const auto& p : parts) out.emplace_back(p.first, p.last);
    return out;
}

// The two inputs use widths from 100 and from 300, so the result shows both the order of the
// inputs and the page order within each. The last check holds that combining leaves no document
// open in the session.
TEST(Combine, EveryPageOfEveryInputInOrder) {
    Session s;
    auto bytes = s.combine({{"a", share(numbered_pdf(2, 100))}, {"b", share(numbered_pdf(3, 300))}});
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
    EXPECT_EQ(widths(*bytes), (std::vector<int>{100, 101, 300, 301, 302}));
    EXPECT_TRUE(s.documents().empty());
}

TEST(Combine, FirstUnreadableInputIsNamedAndLaterOnesAreNotOpened) {
    Session s;
    // Two inputs are broken, and the message has to name the earlier one. Had the third been tried
    // first, or the errors been merged, the prefix would differ.
    auto r = s.combine({{"a.pdf", share(numbered_pdf(1))}, {"bad.pdf", share("not a pdf")},
                        {"c.pdf", share("also not")}});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with("couldn't use bad.pdf: ")) << r.error().message();
}

TEST(Combine, ReportingFormsChoosePagesAfterEveryPartIsOpen) {
    Session s;
    // The first range is blank and must select all three pages. The second lists page 4 ahead of
    // 1-2, so widths 303, 300, 301 show that the written order is kept and not sorted.
    std::vector<assemble::CombinePart> parts{{"a", share(numbered_pdf(3, 100)), std::string("  ")},
                                             {"b", share(numbered_pdf(4, 300)), std::string("4, 1-2")}};
    auto ok = s.combine_unlocked_reporting(parts, {}, false);
    ASSERT_TRUE(ok.has_value()) << ok.error().message();
    EXPECT_EQ(widths(ok->bytes), (std::vector<int>{100, 101, 102, 303, 300, 301}));
    // With field merging off and no form fields in either input, there is nothing to rename.
    EXPECT_TRUE(ok->renames.empty());

    // A bad range of the second part is named by that part, but a broken
    // third part is found first: every part is opened before any range.
    parts[1].pages = "9";
    auto bad_range = s.combine_unlocked_reporting(parts, {}, false);
    // The second part has four pages, so page 9 doesn't exist.
    ASSERT_FALSE(bad_range.has_value());
    EXPECT_TRUE(bad_range.error().message().starts_with("b: ")) << bad_range.error().message();
    // The bad range from the previous step is left in place on purpose: both errors are now
    // present, and the one from opening must win.
    parts.push_back({"c", share("junk"), std::nullopt});
    auto bad_open = s.combine_unlocked_reporting(parts, {}, false);
    ASSERT_FALSE(bad_open.has_value());
    EXPECT_TRUE(bad_open.error().message().starts_with("couldn't use c: ")) << bad_open.error().message();
}

// Equal keys are taken as a promise that the parts are the same file. The test breaks the bytes of
// the later part to show that they aren't read.
TEST(Combine, GroupedPartsShareOneOpenedDocument) {
    Session s;
    const Bytes a = share(numbered_pdf(3, 100));
    // The third part shares the first's key: its (broken) bytes and its
    // password are never used.
    std::vector<assemble::CombinePart> parts{{"a", a, std::string("1")},
                                             {"b", share(numbered_pdf(1, 300)), std::nullopt},
                                             {"a", share("junk"), std::string("3")}};
    // Keys 7, 8, 7 make the third part use the first part's document, so its range "3" yields
    // width 102 from there.
    auto ok = s.combine_grouped_reporting(parts, {7, 8, 7}, {std::nullopt, std::nullopt, std::string("x")}, false);
    ASSERT_TRUE(ok.has_value()) << ok.error().message();
    EXPECT_EQ(widths(ok->bytes), (std::vector<int>{100, 300, 102}));
    // Past the end of the keys a part stands alone (and is opened).
    auto alone = s.combine_grouped_reporting(parts, {7, 8}, {}, false);
    // With one key fewer, the third part is no longer tied to the first. Its junk bytes are opened
    // and refused, under the name "a" that it shares with the first part.
    ASSERT_FALSE(alone.has_value());
    EXPECT_TRUE(alone.error().message().starts_with("couldn't use a: ")) << alone.error().message();
}

TEST(Combine, AnInputWithoutPagesIsRefusedByName) {
    Session s;
    const Bytes good = share(numbered_pdf(2));
    // A well-formed file whose page tree has an empty /Kids and a /Count of 0, so it opens and
    // fails only on having no pages.
    const Bytes zero = share(numbered_pdf(0));
    const std::string refusal = "couldn't use zero: the document has no pages";
    // Alone, twice, or after a good input: never a file without that input.
    for (const auto& sources : std::vector<std::vector<assemble::Source>>{
             {{"zero", zero}, {"zero", zero}}, {{"good", good}, {"zero", zero}}, {{"zero", zero}, {"good", good}}}) {
        auto r = s.combine(sources);
        // The whole combine fails even where a good input stands beside the empty one, whichever
        // comes first.
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), refusal);
    }
    std::vector<assemble::CombinePart> parts{{"good", good, std::nullopt}, {"zero", zero, std::nullopt}};
    auto reporting = s.combine_unlocked_reporting(parts, {}, false);
    ASSERT_FALSE(reporting.has_value());
    EXPECT_EQ(reporting.error().message(), refusal);
    // The keys differ so that both parts are opened; the refusal must be worded the same in all
    // three combining calls.
    auto grouped = s.combine_grouped_reporting(parts, {1, 2}, {}, false);
    ASSERT_FALSE(grouped.has_value());
    EXPECT_EQ(grouped.error().message(), refusal);
    EXPECT_TRUE(s.documents().empty());
}

// Pages of width 100, 101, ... whose page tree is damaged: `tree` is the
// body of object 2, the /Pages node the catalog and the pages name, or empty
// for a /Pages node that is not in the file. The pages draw content 90.
std::string damaged_tree_pdf(int pages, const std::string& tree) {
    dovel_testing::PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // With an empty `tree` object 2 isn't written at all, yet the catalog and each page still
    // refer to it.
    if (!tree.empty()) pdf.object(2, tree);
    for (int i = 0; i < pages; ++i) {
        pdf.object(static_cast<std::uint32_t>(3 + i), "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " +
                                                          std::to_string(100 + i) + " 200] /Contents 90 0 R >>");
    }
    pdf.stream(90, "", "0 0 m 10 10 l S");
    return pdf.build();
}

// Compares combining with opening the same damaged file: whatever pages the opened document has,
// each combining call must find too, in the same order.
TEST(Combine, TakesThePagesOpeningRecoversFromADamagedPageTree) {
    // `pages` lists the expected widths, and its length also gives the number of pages to extract.
    struct Case {
        const char* name;
        std::string file;
        std::vector<int> pages;
    };
    const std::vector<Case> cases{
        {"a /Pages node without /Kids", damaged_tree_pdf(1, "<< /Type /Pages /Count 1 >>"), {100}},
        {"a /Pages node missing from the file", damaged_tree_pdf(3, ""), {100, 101, 102}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        const Bytes bytes = share(c.file);
        // Opened, the document has these pages: extracting takes them all.
        const DocId id = open_doc(s, c.file);
        std::vector<std::uint64_t> all(c.pages.size());
        // Extraction takes zero-based indexes, so the list runs from 0 to one less than the page
        // count.
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
        auto extracted = s.extract(id, all);
        ASSERT_TRUE(extracted.has_value()) << extracted.error().message();
        EXPECT_EQ(widths(*extracted), c.pages);
        // The same damaged file is combined with itself, so the expected widths appear twice in a
        // row. Each copy is recovered separately.
        std::vector<int> twice = c.pages;
        twice.insert(twice.end(), c.pages.begin(), c.pages.end());
        auto combined = s.combine({{"a", bytes}, {"b", bytes}});
        ASSERT_TRUE(combined.has_value()) << combined.error().message();
        EXPECT_EQ(widths(*combined), twice);
        // The second part picks page 1 by range. This works only if the range is read against the
        // recovered pages, as the damaged tree itself counts none that can be used.
        std::vector<assemble::CombinePart> parts{{"a", bytes, std::nullopt}, {"b", bytes, std::string("1")}};
        auto reporting = s.combine_unlocked_reporting(parts, {}, false);
        ASSERT_TRUE(reporting.has_value()) << reporting.error().message();
        std::vector<int> first_of_b = c.pages;
        first_of_b.push_back(100);
        EXPECT_EQ(widths(reporting->bytes), first_of_b);
        // Equal keys make both parts use one recovered document, and the result has to match the
        // ungrouped call.
        auto grouped = s.combine_grouped_reporting(parts, {1, 1}, {}, false);
        ASSERT_TRUE(grouped.has_value()) << grouped.error().message();
        EXPECT_EQ(widths(grouped->bytes), first_of_b);
    }
}

TEST(Split, RulesGiveTheirParts) {
    struct Case {
        int pages;
        assemble::SplitRule rule;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> want;
    };
    // Each row has the page count, the rule and the one-based parts expected. A step of 0 acts
    // like 1. The starts 5, 0, 2, 2, 99 on six pages come down to 2 and 5: order and repeats don't
    // matter, and a cut before the first page or past the end adds nothing. The last group may be
    // short, as with 9 to 10.
    const std::vector<Case> cases{
        {3, assemble::Every{0}, {{1, 1}, {2, 2}, {3, 3}}},
        {6, assemble::Before{{5, 0, 2, 2, 99}}, {{1, 2}, {3, 5}, {6, 6}}},
        {10, assemble::Every{4}, {{1, 4}, {5, 8}, {9, 10}}},
        {1, assemble::Every{5}, {{1, 1}}},
    };
    for (const auto& c : cases) {
        Session s;
        const DocId id = open_doc(s, numbered_pdf(c.pages));
        auto parts = split_all(s, id, c.rule);
        EXPECT_EQ(spans(parts), c.want);
        for (const auto& p : parts) {
            std::vector<int> want;
            // Page k, counted from 1, is 100 + (k - 1) wide, hence 99 + k. Page 5 is 104 wide.
            for (auto k = p.first; k <= p.last; ++k) want.push_back(static_cast<int>(99 + k));
            EXPECT_EQ(widths(p.bytes), want);
        }
        // Splitting only reads the open document, so it must not be marked as changed.
        EXPECT_FALSE(s.get(id)->dirty);
    }
}

// The receiver counts its calls and refuses the second part. A count of 2 out of five possible
// parts shows that nothing was handed over after the refusal, and the message shows that the
// receiver's own error comes back.
TEST(Split, EachPartIsHandedOverBeforeTheNextIsMadeAndAFailureStops) {
    Session s;
    const DocId id = open_doc(s, numbered_pdf(5));
    int taken = 0;
    auto r = s.split(id, assemble::Every{1}, [&](assemble::SplitPart p) -> std::expected<void, error::EditError> {
        ++taken;
        if (p.first == 2) return std::unexpected(error::EditError::message("disk full"));
        return {};
    });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "disk full");
    EXPECT_EQ(taken, 2);
}

// No document is opened, so id 42 is unknown. Splitting and extracting share the lookup and must
// give the same message.
TEST(Split, CommonChecks) {
    Session s;
    auto none = s.split_plan(42, assemble::Every{1});
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message(), "no such document");
    auto no_doc = s.extract(42, {0});
    ASSERT_FALSE(no_doc.has_value());
    EXPECT_EQ(no_doc.error().message(), "no such document");
}

TEST(Split, PermissionRule) {
    using dovel_crypt::Permissions;
    constexpr std::int32_t copy = 0x10, modify = 0x8, assemble_bit = 0x400;
    // The fields of Permissions are, in order, the revision, the granted bits and whether the
    // owner's rights apply.
    struct Case {
        Permissions p;
        bool allowed;
    };
    // The first four rows pair up: the same bits change from allowed to refused as the revision
    // moves between 2 and 3. The fifth lacks copying, and the last has no bits at all but passes
    // on owner rights.
    const std::vector<Case> cases{
        {{3, copy | assemble_bit, false}, true},
        {{2, copy | assemble_bit, false}, false},
        {{2, copy | modify, false}, true},
        {{3, copy | modify, false}, false},
        {{4, assemble_bit, false}, false},
        {{4, 0, true}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(assemble::may_cut_apart(c.p), c.allowed) << c.p.revision << " " << c.p.bits;
    }
    // The action phrase is placed inside the sentence, so this also pins the wording that the
    // phrase has to fit.
    EXPECT_EQ(error::EditError(error::EditError::NotPermitted{"splitting the document"}).message(),
              "the document's security settings don't allow splitting the document; open it with the "
              "owner password to make this change");
}

TEST(Split, BySizeIsGreedyAndAPageOverTheLimitStandsAlone) {
    Session s;
    const DocId id = open_doc(s, numbered_pdf(4));
    // With a limit of 0 every page is over it. Each still gets a part of its own, and no empty
    // part appears ahead of the first.
    auto each = s.split_by_size_plan(id, 0);
    ASSERT_TRUE(each.has_value());
    EXPECT_EQ(*each, (Ranges{{0, 1}, {1, 2}, {2, 3}, {3, 4}}));
    // A limit far above the whole file leaves no cut, so a single range covers all four pages.
    auto all = s.split_by_size_plan(id, 1u << 30);
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(*all, (Ranges{{0, 4}}));
    // One page measured on its own, then a limit of two such pages (with
    // room for small differences between pages): parts of two.
    auto single = s.split_part(id, {0, 1});
    ASSERT_TRUE(single.has_value());
    const std::uint64_t m = single->bytes->size();
    // The first page brings the sum to about m and the second to about 2m, which fits. The third
    // would need about 3m and starts a new part at index 2, and the fourth joins it.
    auto pairs = s.split_by_size_plan(id, 2 * m + 8);
    ASSERT_TRUE(pairs.has_value());
    EXPECT_EQ(*pairs, (Ranges{{0, 2}, {2, 4}}));
    std::vector<assemble::SplitPart> parts;
    // The call that makes the parts must cut where the plan did. The plan's {0, 2} and {2, 4}
    // appear here as pages 1 to 2 and 3 to 4.
    auto r = s.split_by_size(id, 2 * m + 8, [&](assemble::SplitPart p) -> std::expected<void, error::EditError> {
        parts.push_back(std::move(p));
        return {};
    });
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(spans(parts), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 2}, {3, 4}}));
}

TEST(Split, EmptyRangeIsRefused) {
    Session s;
    const DocId id = open_doc(s, numbered_pdf(4));
    // The end is exclusive, so {3, 3} holds no page even though index 3 exists in a four-page
    // document.
    auto r = s.split_part(id, {3, 3});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "a part of a split needs at least one page");
    // The indexes 2 and 3 are copied and reported as pages 3 to 4.
    auto ok = s.split_part(id, {2, 4});
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->first, 3u);
    EXPECT_EQ(ok->last, 4u);
}

TEST(Extract, ListedPagesInOrderAndPagesPastTheEndRefused) {
    Session s;
    const DocId id = open_doc(s, numbered_pdf(4));
    // Index 2 is listed twice, so its page must be copied twice and the list must not be sorted.
    auto made = s.extract(id, {2, 0, 2});
    ASSERT_TRUE(made.has_value()) << made.error().message();
    EXPECT_EQ(widths(*made), (std::vector<int>{102, 100, 102}));
    // Four pages have the indexes 0 to 3. Index 4 makes the whole call fail, although index 1
    // alone would be fine.
    EXPECT_FALSE(s.extract(id, {1, 4}).has_value());
}

// Top-level bookmarks to pages 4, 0, 4 and none (A, B, C, D); B has a child.
std::string outlined_pdf() {
    // Objects 91 to 94 are the top level, chained by /Next. B's children, 95 and 96, lead to page
    // indexes 1 and 2, pages that no top-level bookmark points to. D has no destination.
    return numbered_pdf(6, 100, "90 0 R",
                        {{90, "<< /Type /Outlines /First 91 0 R /Last 94 0 R /Count 4 >>"},
                         {91, "<< /Title (A) /Parent 90 0 R /Next 92 0 R /Dest [7 0 R /Fit] >>"},
                         {92, "<< /Title (B) /Parent 90 0 R /Prev 91 0 R /Next 93 0 R /Dest [3 0 R /Fit] "
                              "/First 95 0 R /Last 96 0 R /Count 2 >>"},
                         {93, "<< /Title (C) /Parent 90 0 R /Prev 92 0 R /Next 94 0 R /Dest [7 0 R /Fit] >>"},
                         {94, "<< /Title (D) /Parent 90 0 R /Prev 93 0 R >>"},
                         {95, "<< /Title (B1) /Parent 92 0 R /Next 96 0 R /Dest [4 0 R /Fit] >>"},
                         {96, "<< /Title (B2) /Parent 92 0 R /Prev 95 0 R /Dest [5 0 R /XYZ 10 20 0] >>"}});
}

// The top-level bookmark titles of a written file.
std::vector<std::string> top_titles(const Bytes& bytes) {
    auto doc = dovel_cos::document::Document::open(dovel_cos::bytes::Buffer(bytes));
    if (!doc) return {"?"};
    auto catalog = doc->dict(dovel_cos::object::Object(*doc->root()));
    auto outlines = catalog ? catalog->get("Outlines") : nullptr;
    auto root = outlines ? doc->dict(*outlines) : std::nullopt;
    std::vector<std::string> out;
    auto at = root ? root->reference("First") : std::nullopt;
    // The walk follows /Next from the first item. The cap of 10 ends it even if a written file had
    // a chain that loops back on itself.
    while (at && out.size() < 10) {
        auto d = doc->dict(dovel_cos::object::Object(*at));
        if (!d) break;
        const auto* title = d->get("Title");
        // A missing or non-text title becomes "?", so the item still counts and the comparison
        // shows where it stands.
        out.push_back(title && title->as_string() ? title->as_string()->to_text() : "?");
        at = d->reference("Next");
    }
    return out;
}

TEST(Split, TheOutlineIsReadOncePerSplit) {
    Session s;
    const DocId id = open_doc(s, outlined_pdf());
    // The counter runs on across calls, so the test compares the difference and not the value
    // itself.
    const std::uint64_t before = dovel_organize::import::carry::outline_reads();
    auto parts = split_all(s, id, assemble::Every{1});
    EXPECT_EQ(dovel_organize::import::carry::outline_reads() - before, 1u);
    ASSERT_EQ(parts.size(), 6u);
    // Each part keeps the bookmarks that lead to its page.
    const std::vector<std::vector<std::string>> want{{"B"}, {"B"}, {"B"}, {}, {"A", "C"}, {}};
    // Page 0 has B itself. Pages 1 and 2 keep B because its children B1 and B2 lead there. Page 4
    // has A and C, while no bookmark leads to pages 3 and 5. D leads nowhere and is in no part.
    for (std::size_t i = 0; i < parts.size(); ++i) EXPECT_EQ(top_titles(parts[i].bytes), want[i]) << i;
    const std::uint64_t sized = dovel_organize::import::carry::outline_reads();
    // The limit is large enough for one part. The reads don't grow with the six pages that are
    // measured.
    auto r = s.split_by_size(id, 1u << 30, [](assemble::SplitPart) -> std::expected<void, error::EditError> {
        return {};
    });
    ASSERT_TRUE(r.has_value());
    // Once to measure the pages, once to make the parts.
    EXPECT_EQ(dovel_organize::import::carry::outline_reads() - sized, 2u);
}

TEST(Bookmarks, SplitPointsTopLevelOnlyFirstOfAPageWins) {
    Session s;
    const DocId id = open_doc(s, outlined_pdf());
    using P = bookmarks::SplitPoint;
    // B1 and B2 are left out, though their pages 1 and 2 have no other bookmark. C points to the
    // same page as A and comes later, so A's title stands.
    EXPECT_EQ(s.bookmark_splits(id), (std::vector<P>{{0, "B"}, {4, "A"}}));
    EXPECT_TRUE(s.bookmark_splits(99).empty());
    // Calls the helper directly with the same top-level entries in outline order, to check the
    // sorting and dropping apart from the reading of a document.
    EXPECT_EQ(bookmarks::split_points({{4, "A"}, {0, "B"}, {4, "C"}, {std::nullopt, "D"}}),
              (std::vector<P>{{0, "B"}, {4, "A"}}));
}

TEST(Bookmarks, PagedListingWithPaths) {
    Session s;
    const DocId id = open_doc(s, outlined_pdf());
    // The limit equals the number of bookmarks, so everything fits and no next offset may be
    // offered.
    auto all = s.bookmark_page(id, 0, 6);
    ASSERT_TRUE(all.has_value());
    ASSERT_EQ(all->rows.size(), 6u);
    EXPECT_FALSE(all->next.has_value());
    // Rows come depth first: A, B, B1, B2, C, D. B2 is the second child of the second top-level
    // item, hence the path {1, 1}, and it leads to object 5, which is page index 2.
    EXPECT_EQ(all->rows[3].title, "B2");
    EXPECT_EQ(all->rows[3].path, (std::vector<std::uint64_t>{1, 1}));
    EXPECT_EQ(all->rows[3].page, std::optional<std::uint64_t>(2));
    EXPECT_TRUE(all->rows[3].view.has_value());
    auto first = s.bookmark_page(id, 0, 5);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->rows.size(), 5u);
    // One row remains after five, and the next offset is the index of that row.
    EXPECT_EQ(first->next, std::optional<std::uint64_t>(5));
    // An offset past the end is an empty page of an existing document, unlike the unknown id
    // below, which gives no page at all.
    auto beyond = s.bookmark_page(id, 10, 5);
    ASSERT_TRUE(beyond.has_value());
    EXPECT_TRUE(beyond->rows.empty());
    EXPECT_FALSE(beyond->next.has_value());
    EXPECT_FALSE(s.bookmark_page(99, 0, 5).has_value());
    EXPECT_FALSE(s.outline_tree(99, {}).has_value());
    EXPECT_TRUE(s.outline_tree(id, {}).has_value());
}

TEST(Bookmarks, DocumentWithoutEditorIsReadFromTheInspection) {
    Session s;
    const std::string file = outlined_pdf();
    // Passing an error in place of the parsed document opens the file without an editor, so the
    // bookmark calls have to use the inspected outline.
    auto ro = s.open_parsed("r.pdf", std::nullopt, share(file), std::nullopt,
                            std::unexpected(dovel_cos::CosError::missing(9)));
    ASSERT_TRUE(ro.has_value());
    ASSERT_FALSE(s.get(*ro)->editor.has_value());
    // Starts at the second row, so the rows are B, B1 and B2. Paging counts rows across levels,
    // and paths are still given from the top of the outline.
    auto page = s.bookmark_page(*ro, 1, 3);
    ASSERT_TRUE(page.has_value());
    ASSERT_EQ(page->rows.size(), 3u);
    EXPECT_EQ(page->rows[0].title, "B");
    EXPECT_EQ(page->rows[2].path, (std::vector<std::uint64_t>{1, 1}));
    // Offset 1 plus three rows is 4, with C and D still to come.
    EXPECT_EQ(page->next, std::optional<std::uint64_t>(4));
    EXPECT_FALSE(page->truncated);
    using P = bookmarks::SplitPoint;
    // The cuts must equal those found through the editor, so that a read-only document lists the
    // same split points.
    EXPECT_EQ(s.bookmark_splits(*ro), (std::vector<P>{{0, "B"}, {4, "A"}}));
    EXPECT_FALSE(s.outline_tree(*ro, {}).has_value());
    // It can't be cut apart.
    auto refused = s.split_plan(*ro, assemble::Every{1});
    ASSERT_FALSE(refused.has_value());
    // The message carries the reason the editing store gave when the document was opened, not just
    // the fact that editing is unavailable.
    EXPECT_EQ(refused.error().message(),
              "this document can't be edited: " + dovel_cos::CosError::missing(9).message());
}

}  // namespace
