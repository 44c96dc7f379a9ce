/*
 * Extracts pages from small generated documents and reads the results back through helpers that
 * turn page contents and bookmark titles into plain lists. The tests check what goes along with
 * the pages and what stays behind, and that extraction from a source read once for splitting saves
 * to the same bytes as extraction that reads it itself. Page lists are 0-based, while the
 * fixture's texts and the error messages count from one. Split ranges are tested on numbers alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "organize/import/combine.h"
#include "organize/info.h"
#include "organize/labels.h"
#include "organize/pages.h"
#include "organize/test_fixture.h"

namespace dovel_organize::import::combine {
namespace extract_test {
namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using fixture::Doc;

ObjRef R(std::uint32_t n) { return ObjRef{n, 0}; }

// A missing or non-string value gives "?", so a wrong title shows up as a failed comparison and
// not as a null dereference.
std::string text_of(const Object* o) { return o && o->as_string() ? o->as_string()->to_text() : "?"; }

// Returned by value: a pointer taken from the result is valid only within the same expression. The
// document must have a root, which is not checked.
Dict catalog(const Document& doc) { return fixture::dict_at(doc, *doc.root()); }

std::vector<std::string> page_texts(const Document& doc) {
    std::vector<std::string> out;
    auto pages = walk(doc);
    // A failed walk becomes a one-element list, so its message appears in the failed comparison.
    if (!pages) return {pages.error().message()};
    for (const auto& [ref, inherited] : *pages) {
        const Object* contents = fixture::dict_at(doc, ref).get("Contents");
        auto stream = contents ? doc.resolve(*contents) : nullptr;
        if (!stream || !stream->as_stream()) {
            // The placeholder keeps later pages at their position in the list.
            out.push_back("-");
            continue;
        }
        auto v = stream->as_stream()->data.view();
        std::string s(v.begin(), v.end());
        // Cuts two characters from the front and one from the end, which leaves `page 4` for the
        // fixture's fourth page. Content of three characters or fewer is returned whole, as the
        // cut would leave nothing.
        out.push_back(s.size() > 3 ? std::string(s.begin() + 2, s.end() - 1) : s);
    }
    return out;
}

// Five pages, bookmarks to pages 3 and 4 and a top-level web link, labels,
// an attachment, an opening mode and an Info dictionary.
Doc five() {
    Doc d = fixture::pages_doc(5);
    // Pages are objects 3 to 7, so page index n is object n + 3. The labels read i, ii, p1, p2,
    // p3.
    d.put(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 30 0 R /PageMode /UseThumbs "
             "/PageLabels << /Nums [0 << /S /r >> 2 << /S /D /P (p) >>] >> "
             "/Names << /EmbeddedFiles << /Names [(a.txt) << /Type /Filespec /F (a.txt) >>] >> >> >>");
    d.put(30, "<< /Type /Outlines /First 31 0 R /Last 33 0 R /Count 3 >>");
    d.put(31, "<< /Title (Third) /Parent 30 0 R /Next 32 0 R /Dest [5 0 R /Fit] >>");
    d.put(32, "<< /Title (Fourth) /Parent 30 0 R /Prev 31 0 R /Next 33 0 R /A << /S /GoTo /D [6 0 R /Fit] >> >>");
    d.put(33, "<< /Title (Web) /Parent 30 0 R /Prev 32 0 R /A << /S /URI /URI (https://example.com) >> >>");
    d.put(50, "<< /Title (Report) /Author (Ann) /Creator (Maker) >>");
    d.doc.trailer.set("Info", Object(R(50)));
    return d;
}

std::vector<std::string> top_titles(const Document& doc) {
    auto outlines = catalog(doc).reference("Outlines");
    if (!outlines) return {};
    std::vector<std::string> out;
    auto at = fixture::dict_at(doc, *outlines).reference("First");
    // The bound ends the walk even if a wrongly linked outline makes /Next go round in circles.
    while (at && out.size() < 50) {
        const Dict& d = fixture::dict_at(doc, *at);
        out.push_back(text_of(d.get("Title")));
        at = d.reference("Next");
    }
    return out;
}

TEST(ExtractPages, CarriesWhatBelongsToThePages) {
    Doc s = five();
    // The order asked for is the order of the result: the fourth page comes first.
    auto out = extract_pages(s.doc, {3, 1});
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(page_texts(*out), (std::vector<std::string>{"page 4", "page 2"}));
    // `Third` leads to a page that was not taken and `Web` leads to no page at all, so both go.
    EXPECT_EQ(top_titles(*out), (std::vector<std::string>{"Fourth"}));
    const Dict& root = fixture::dict_at(*out, *catalog(*out).reference("Outlines"));
    // Counted anew for the one bookmark kept; the source's outline says 3.
    EXPECT_EQ(*root.get("Count"), Object(1));
    const Dict& fourth = fixture::dict_at(*out, *root.reference("First"));
    // The source bookmark used a /GoTo action; the copy carries a /Dest on the extract's own first
    // page.
    EXPECT_EQ(fourth.get("Dest")->as_array()->front(), Object(walk(*out).value()[0].first));
    auto ranges = labels::checked_ranges(*out);
    ASSERT_TRUE(ranges);
    ASSERT_EQ(ranges->size(), 2u);
    EXPECT_EQ((*ranges)[0].prefix, "p");  // the fourth page: p2
    EXPECT_EQ((*ranges)[0].first, 2u);
    EXPECT_EQ((*ranges)[1].style, labels::LabelStyle::LowerRoman);
    EXPECT_EQ(info(*out, "Title"), std::optional<std::string>("Report"));
    EXPECT_EQ(info(*out, "Author"), std::optional<std::string>("Ann"));
    EXPECT_EQ(info(*out, "Creator"), std::nullopt);
    // Attachments and the opening mode belong to the whole source document, not to the pages
    // taken.
    EXPECT_FALSE(catalog(*out).contains("Names"));
    EXPECT_FALSE(catalog(*out).contains("PageMode"));
    fixture::expect_qpdf_check(*out);

    auto missing = extract_pages(s.doc, {5});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "page 6 does not exist");
}

// Splitting walks the source and reads its outline once and hands both to
// each extraction: every part saves to the same bytes as an extraction that
// reads them itself, and no part reads the outline again.
TEST(ExtractPages, ASplitSourceGivesTheSamePartsAndReadsTheOutlineOnce) {
    Doc s = five();
    // A child bookmark reached through a named destination, and one whose
    // destination is an indirect array.
    s.put(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 30 0 R /Dests << /second [4 0 R /XYZ 0 792 null] >> >>");
    s.put(31, "<< /Title (Third) /Parent 30 0 R /Next 32 0 R /Dest [5 0 R /Fit] /First 34 0 R /Last 35 0 R "
              "/Count 2 >>");
    s.put(34, "<< /Title (Named) /Parent 31 0 R /Next 35 0 R /Dest (second) >>");
    s.put(35, "<< /Title (Indirect) /Parent 31 0 R /Prev 34 0 R /Dest 36 0 R >>");
    s.put(36, "[7 0 R /FitH 100]");
    // The counter is a running total, so only differences between two readings mean anything.
    const std::uint64_t before = carry::outline_reads();
    auto split = read_split_source(s.doc);
    ASSERT_TRUE(split);
    EXPECT_EQ(carry::outline_reads() - before, 1u);
    EXPECT_EQ(split->pages.size(), 5u);
    ASSERT_EQ(split->bookmarks.size(), 3u);
    EXPECT_EQ(split->bookmarks[0].children.size(), 2u);
    // Covers single pages, reversed order, the same page twice and the full document.
    for (const auto& pages : std::vector<std::vector<std::uint64_t>>{
             {0}, {1}, {3}, {4}, {3, 1}, {4, 4}, {1, 2}, {0, 1, 2, 3, 4}}) {
        auto alone = extract_pages(s.doc, pages);
        // Read after the extraction above, which reads the outline itself and would otherwise be
        // counted against the split one.
        const std::uint64_t reads = carry::outline_reads();
        auto given = extract_pages(s.doc, *split, pages);
        EXPECT_EQ(carry::outline_reads(), reads) << pages.size() << " pages from " << pages[0];
        ASSERT_TRUE(alone && given);
        // Comparing saved bytes also catches differences in object numbering or order that a look
        // at pages and titles would miss.
        EXPECT_EQ(fixture::save(*alone), fixture::save(*given)) << pages.size() << " pages from " << pages[0];
    }
    // The named and the indirect destinations lead to the copied pages.
    auto part = extract_pages(s.doc, *split, {1, 4});
    ASSERT_TRUE(part);
    // Indexes 1 and 4 are the targets of the two child bookmarks. `Third` itself leads to index 2,
    // which was not taken, and remains only as their parent.
    EXPECT_EQ(top_titles(*part), (std::vector<std::string>{"Third"}));
    auto missing = extract_pages(s.doc, *split, {5});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "page 6 does not exist");
}

TEST(ExtractPages, FiltersBookmarksEvenWithEveryPage) {
    Doc s = five();
    auto out = extract_pages(s.doc, {0, 1, 2, 3, 4});
    ASSERT_TRUE(out);
    // `Web` is gone although no page was left out.
    EXPECT_EQ(top_titles(*out), (std::vector<std::string>{"Third", "Fourth"}));

    Doc plain = fixture::pages_doc(2);
    plain.put(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 60 0 R "
                 "/OutputIntents [<< /Type /OutputIntent /S /GTS_PDFX /OutputConditionIdentifier (FOGRA39) >>] >>");
    plain.stream(60, "<< /Type /Metadata /Subtype /XML >>",
                 "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                 "<rdf:Description xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title><rdf:Alt>"
                 "<rdf:li xml:lang='x-default'>From XMP</rdf:li></rdf:Alt></dc:title></rdf:Description>"
                 "</rdf:RDF></x:xmpmeta>");
    auto x = extract_pages(plain.doc, {1});
    ASSERT_TRUE(x) << x.error().message();
    EXPECT_FALSE(catalog(*x).contains("PageLabels"));
    EXPECT_FALSE(catalog(*x).contains("Outlines"));
    // No Info dictionary is set up in this source; the title is found in its XMP metadata and
    // written to the extract's Info.
    EXPECT_EQ(info(*x, "Title"), std::optional<std::string>("From XMP"));
    EXPECT_TRUE(catalog(*x).contains("OutputIntents"));
    fixture::expect_qpdf_check(*x);
}

TEST(ExtractPages, PrunesWhatTheExtractDoesNotDraw) {
    Doc s = fixture::pages_doc(2);
    const char* image = "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray >>";
    for (std::uint32_t p : {3u, 4u}) {
        // Both pages share resource dictionary 10, and their contents are objects 100 and 101 (97
        // + 3 and 97 + 4). Each draws just one of the two images listed there.
        s.put(p, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources 10 0 R /Contents " +
                     std::to_string(97 + p) + " 0 R >>");
    }
    s.put(10, "<< /XObject << /Im1 21 0 R /Im2 22 0 R >> >>");
    s.stream(21, image, "x").stream(22, image, "y");
    s.stream(100, "<< >>", "q /Im1 Do Q").stream(101, "<< >>", "q /Im2 Do Q");
    auto out = extract_pages(s.doc, {1});
    ASSERT_TRUE(out);
    const auto page = walk(*out).value()[0];
    const auto res_ref = fixture::dict_at(*out, page.first).reference("Resources");
    ASSERT_TRUE(res_ref);
    const Dict& xobjects = *fixture::dict_at(*out, *res_ref).get("XObject")->as_dict();
    EXPECT_TRUE(xobjects.contains("Im2"));
    EXPECT_FALSE(xobjects.contains("Im1"));
    fixture::expect_qpdf_check(*out);
}

TEST(SplitRanges, Rules) {
    using V = std::vector<PageRange>;
    EXPECT_EQ(split_ranges(10, Every{3}), (V{{0, 3}, {3, 6}, {6, 9}, {9, 10}}));
    EXPECT_EQ(split_ranges(10, Every{0}).size(), 10u);
    EXPECT_EQ(split_ranges(10, Every{10}), (V{{0, 10}}));
    EXPECT_EQ(split_ranges(10, Every{25}), (V{{0, 10}}));
    // 0 and 12 fall outside the usable cuts, and the unsorted, repeated rest becomes 3 and 7.
    EXPECT_EQ(split_ranges(10, Before{{7, 0, 3, 3, 12}}), (V{{0, 3}, {3, 7}, {7, 10}}));
    EXPECT_TRUE(split_ranges(0, Every{1}).empty());
    EXPECT_TRUE(split_ranges(0, Before{{0, 1}}).empty());
    // Multiples near the top of the range don't wrap around.
    const std::uint64_t big = UINT64_MAX;
    // The step is 2^63 and the count 2^64 - 1. After the cut at 2^63 the next multiple would be
    // 2^64, which wraps to 0, so there must be one cut and two ranges.
    EXPECT_EQ(split_ranges(big, Every{big / 2 + 1}), (V{{0, big / 2 + 1}, {big / 2 + 1, big}}));
}

}  // namespace
}  // namespace extract_test
}  // namespace dovel_organize::import::combine
