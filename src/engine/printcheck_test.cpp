// The print-readiness report over documents built in memory: page boxes and
// bleed, image resolutions where drawn, output intents, unembedded fonts,
// the findings' order and the text report.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "engine/printcheck.h"
#include "testing/pdf_builder.h"

namespace dovel_engine::printcheck_test {

using dovel_engine::printcheck::check;
using dovel_engine::printcheck::Finding;
using dovel_engine::printcheck::PrintReadiness;
using dovel_testing::PdfBuilder;
using Cos = dovel_cos::document::Document;

// Returns null when the built bytes don't open, so a test has to assert the pointer before using
// it.
std::unique_ptr<Cos> open(const PdfBuilder& b, std::uint32_t root = 1) {
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(dovel_testing::to_bytes(b.build(root)));
    auto doc = Cos::open(bytes);
    if (!doc) return nullptr;
    return std::make_unique<Cos>(std::move(*doc));
}

// A document whose pages have the given page dictionary extras (boxes) and
// content, sharing the XObjects given as resources; objects from 100 on are
// free for the caller.
PdfBuilder pages_doc(const std::vector<std::pair<std::string, std::string>>& pages, std::string_view xobjects = "",
                     std::string_view catalog_extra = "") {
    PdfBuilder b;
    std::string kids;
    // Page i is object 10 + 2i and its content 11 + 2i: the first page takes 10 and 11, the second
    // 12 and 13. The range from 100 on stays free for up to 45 pages.
    for (std::size_t i = 0; i < pages.size(); ++i) kids += fmt::format("{} 0 R ", 10 + 2 * i);
    b.object(1, fmt::format("<< /Type /Catalog /Pages 2 0 R {} >>", catalog_extra));
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size()));
    for (std::size_t i = 0; i < pages.size(); ++i) {
        b.object(10 + 2 * i, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] {} /Resources << "
                                         "/XObject << {} >> >> /Contents {} 0 R >>",
                                         pages[i].first, xobjects, 11 + 2 * i));
        b.stream(11 + 2 * i, "", pages[i].second);
    }
    return b;
}

// The stream holds a single byte whatever size is declared. The resolution tests therefore rest on
// /Width and /Height, not on decoded samples.
void add_image(PdfBuilder& b, std::uint32_t num, int w, int h) {
    b.stream(num, fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceGray "
                              "/BitsPerComponent 8",
                              w, h),
             "\x80");
}

// Keeps the report's order, so comparing the list checks the sorting as well as which findings
// exist.
std::vector<std::string> ids(const PrintReadiness& r) {
    std::vector<std::string> out;
    for (const Finding& f : r.findings) out.emplace_back(f.id);
    return out;
}

// Pins the whole text for an empty report, including the lines that are printed when a list has
// nothing in it.
TEST(PrintReadiness, NoObjectGraphGivesTheDocumentFindingAlone) {
    const auto r = check(nullptr);
    ASSERT_EQ(r.findings.size(), 1u);
    EXPECT_EQ(r.findings[0].id, "document");
    EXPECT_EQ(r.findings[0].severity, "info");
    EXPECT_FALSE(r.findings[0].page);
    EXPECT_TRUE(r.pages.empty() && r.images.empty() && r.pdfa_issues.empty());
    EXPECT_EQ(r.text(),
              "Print readiness (verification only; the file was not changed)\n"
              "Output intent: none\n"
              "Fonts: every referenced font is embedded, or the file has none\n"
              "PDF/A-2b: no problems found by the structural check\n"
              "Print checks:\n"
              "- [info] The document has no object graph to measure.\n"
              "Not checked: PDF/X, overprint, total area coverage, spot colours, transparency flattening.\n");
}

// Each page is one case: 9 points of bleed all round, just above the 2 mm limit, just below it, a
// trim that passes the bleed box, a TrimBox alone, and neither box.
TEST(PrintReadiness, BleedMarginsAndTheirFindings) {
    const auto doc = open(pages_doc({
        {"/BleedBox [0 0 612 792] /TrimBox [9 9 603 783]", ""},
        {"/BleedBox [0 0 612 792] /TrimBox [5.67 5.67 606.33 786.33]", ""},
        {"/BleedBox [0 0 612 792] /TrimBox [5.6 9 603 783]", ""},
        {"/BleedBox [10 10 602 782] /TrimBox [5 20 590 770]", ""},
        {"/TrimBox [9 9 603 783]", ""},
        {"", ""},
    }));
    ASSERT_TRUE(doc);
    const auto r = check(doc.get());
    ASSERT_EQ(r.pages.size(), 6u);
    // 9 points × 25.4 / 72 is 3.175 mm, the same on all four sides.
    for (const double m : r.pages[0].bleed_margin_mm) EXPECT_NEAR(m, 3.175, 1e-9);
    EXPECT_NEAR(r.pages[0].media_mm[0], 215.9, 1e-9);
    EXPECT_NEAR(r.pages[0].media_mm[1], 279.4, 1e-9);
    EXPECT_NEAR(r.pages[0].trim_mm[0], 594 * 25.4 / 72, 1e-9);
    EXPECT_NEAR(r.pages[1].bleed_margin_mm[0], 2.00025, 1e-9);
    EXPECT_NEAR(r.pages[2].bleed_margin_mm[0], 5.6 * 25.4 / 72, 1e-9);
    // The trim starts at 5 and the bleed at 10, so the left margin is -5 points, about -1.76 mm.
    EXPECT_NEAR(r.pages[3].bleed_margin_mm[0], -5 * 25.4 / 72, 1e-9);
    EXPECT_TRUE(r.pages[4].trim_set);
    EXPECT_FALSE(r.pages[4].bleed_set);
    EXPECT_NEAR(r.pages[4].bleed_mm[0], 215.9, 1e-9);  // the crop box stands in
    EXPECT_FALSE(r.pages[5].trim_set);

    // Pages 1, 2 and 5 have enough bleed. Page 6 appears only in the "page-trim" count, since its
    // bleed can't be judged without a trim.
    ASSERT_EQ(ids(r), (std::vector<std::string>{"page-trim", "page-bleed", "page-bleed"}));
    EXPECT_EQ(r.findings[0].message, "1 of 6 pages have no TrimBox, so their bleed can't be measured.");
    EXPECT_EQ(r.findings[1].page, 3u);
    EXPECT_EQ(r.findings[1].severity, "warn");
    EXPECT_EQ(r.findings[1].message,
              "Page 3 has 2.0 mm of bleed past the trim on its tightest side (a press usually wants about 3 mm). "
              "Nothing was added.");
    EXPECT_EQ(r.findings[2].page, 4u);
    // The finding raises the negative margin to zero. The text report further down shows the same
    // page at -1.8 mm.
    EXPECT_NE(r.findings[2].message.find("has 0.0 mm of bleed"), std::string::npos);

    const auto text = r.text();
    // The trim is 209.55 × 273.05 mm. Both stored values lie just under the half, so they print as
    // 209.5 and 273.0.
    EXPECT_NE(text.find("Page 1: media 215.9 × 279.4 mm, trim 209.5 × 273.0 mm, bleed margin 3.2 mm\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Page 4: media 215.9 × 279.4 mm, trim 206.4 × 264.6 mm, bleed margin -1.8 mm\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("bleed margin 3.2 mm (no BleedBox)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Page 6: media 215.9 × 279.4 mm, no TrimBox\n"), std::string::npos) << text;
}

// Two untrimmed pages of two select the "No page" wording. A document without pages gets no
// finding at all, not a count of 0 of 0.
TEST(PrintReadiness, PageTrimCountsAndNoPages) {
    const auto none = open(pages_doc({{"", ""}, {"", ""}}));
    ASSERT_TRUE(none);
    const auto r = check(none.get());
    ASSERT_EQ(ids(r), (std::vector<std::string>{"page-trim"}));
    EXPECT_EQ(r.findings[0].message, "No page has a TrimBox, so bleed can't be measured.");

    const auto empty = open(pages_doc({}));
    ASSERT_TRUE(empty);
    const auto e = check(empty.get());
    EXPECT_TRUE(e.pages.empty());
    EXPECT_TRUE(e.findings.empty());
    EXPECT_EQ(e.text().find("Page "), std::string::npos);
}

TEST(PrintReadiness, ResolutionWhereEachImageIsDrawn) {
    // 9 points of bleed on both pages keep bleed and trim findings out of the list, which leaves
    // only the image findings to compare.
    const std::string trim = "/BleedBox [0 0 612 792] /TrimBox [9 9 603 783]";
    // Each image is 1000 pixels square. Edges of 240, 480 and 500 points give 300, 150 and 144
    // ppi, and C on 200 × 500 points takes the lower of 360 and 144. The fifth placement has one
    // edge of 0.0000001 points, under the degenerate limit, so it is only counted.
    auto b = pages_doc({{trim,
                         "q 240 0 0 240 0 0 cm /A Do Q q 480 0 0 480 0 0 cm /A Do Q q 500 0 0 500 0 0 cm /B Do Q "
                         "q 200 0 0 500 0 0 cm /C Do Q q 100 0 0 0.0000001 0 0 cm /A Do Q q 1 0 0 1 0 0 cm /F Do Q"},
                        {trim, "q 1 0 0 1 0 0 cm /G Do Q"}},
                       "/A 100 0 R /B 101 0 R /C 102 0 R /F 103 0 R /G 104 0 R /H 105 0 R");
    add_image(b, 100, 1000, 1000);
    add_image(b, 101, 1000, 1000);
    add_image(b, 102, 1000, 1000);
    add_image(b, 105, 1000, 1000);
    // Form F draws A again (already placed directly); Form G draws H only.
    b.stream(103, "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /XObject << /A 100 0 R >> >>",
             "q 240 0 0 240 0 0 cm /A Do Q");
    b.stream(104, "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /XObject << /H 105 0 R >> >>",
             "q 480 0 0 480 0 0 cm /H Do Q");
    const auto doc = open(b);
    ASSERT_TRUE(doc);
    const auto r = check(doc.get());
    // The entries are A twice, B, C and, on page 2, H. The use of A inside form F adds none,
    // because A is already placed directly on that page.
    ASSERT_EQ(r.images.size(), 5u);
    // page, name, then ppi
    EXPECT_EQ(r.images[0].name, "A");
    // The two placements of A share page and name, so the ppi decides and 150 comes before 300.
    EXPECT_NEAR(r.images[0].ppi, 150, 1e-9);
    EXPECT_EQ(r.images[1].name, "A");
    EXPECT_NEAR(r.images[1].ppi, 300, 1e-9);
    // 240 points are 84.67 mm, which the text report rounds to 84.7.
    EXPECT_NEAR(r.images[1].size_mm[0], 240 * 25.4 / 72, 1e-9);
    EXPECT_EQ(r.images[1].pixels, (std::array<std::uint32_t, 2>{1000, 1000}));
    EXPECT_EQ(r.images[2].name, "B");
    EXPECT_NEAR(r.images[2].ppi, 144, 1e-9);
    EXPECT_EQ(r.images[3].name, "C");
    EXPECT_NEAR(r.images[3].ppi, 144, 1e-9);
    // H is reached only through form G, so the entry carries its object number as a name and zero
    // pixels.
    EXPECT_EQ(r.images[4].name, "object 105 0 R");
    EXPECT_EQ(r.images[4].page, 2u);
    EXPECT_NEAR(r.images[4].ppi, 150, 1e-9);
    EXPECT_EQ(r.images[4].pixels, (std::array<std::uint32_t, 2>{0, 0}));
    EXPECT_EQ(r.resolution_unknown, 1u);

    // The unknown count has no page and sorts first. A at exactly 300 ppi raises nothing, so four
    // of the five images have a finding.
    ASSERT_EQ(ids(r), (std::vector<std::string>{"image-ppi-unknown", "image-ppi", "image-ppi", "image-ppi",
                                                "image-ppi"}));
    EXPECT_EQ(r.findings[0].message,
              "The resolution of 1 image placement couldn't be measured (its placement matrix is degenerate or "
              "not finite).");
    // on page 1 by message: A at 150 (warn), B and C at 144 (fail)
    EXPECT_EQ(r.findings[1].message, "Image A on page 1 is drawn at 150 ppi, below 300 for close-up print.");
    EXPECT_EQ(r.findings[1].severity, "warn");
    EXPECT_EQ(r.findings[2].message,
              "Image B on page 1 is drawn at 144 ppi, below 150. Enlarging it would not add detail.");
    EXPECT_EQ(r.findings[2].severity, "fail");
    EXPECT_EQ(r.findings[4].page, 2u);
    EXPECT_NE(r.text().find("Image A on page 1: 300 ppi, 1000 × 1000 px, 84.7 × 84.7 mm\n"), std::string::npos);
    EXPECT_NE(r.text().find("Image object 105 0 R on page 2: 150 ppi, 0 × 0 px, 0.0 × 0.0 mm\n"),
              std::string::npos);
    EXPECT_NE(r.text().find("Images with unknown resolution: 1\n"), std::string::npos);
}

// The refused cases are an edge of no length, a NaN, an infinite edge and an image zero pixels
// wide. Each gives no value instead of a number that could reach the report.
TEST(PrintReadiness, PlacementPpiEdges) {
    using dovel_engine::printcheck::placement_ppi;
    const double nan = std::nan("");
    EXPECT_FALSE(placement_ppi(100, 0, 0, 0, 10, 10));
    EXPECT_FALSE(placement_ppi(nan, 0, 0, 100, 10, 10));
    EXPECT_FALSE(placement_ppi(HUGE_VAL, 0, 0, 100, 10, 10));
    EXPECT_FALSE(placement_ppi(100, 0, 0, 100, 0, 10));
    // The width edge is (0, 72) and the height edge (-72, 0), each one inch long. 300 and 600
    // pixels give 300 and 600 ppi, and the lower is returned.
    EXPECT_NEAR(*placement_ppi(0, 72, -72, 0, 300, 600), 300, 1e-9);  // turned a quarter
}

// Covers a screen profile alone, a screen profile beside a press profile, a press profile alone,
// and a name that is recognised only by the word "display".
TEST(PrintReadiness, OutputIntentScreenProfileWarning) {
    const auto intent = [](std::string_view id) {
        return fmt::format("<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier ({}) >>", id);
    };
    struct Case {
        std::vector<std::string> ids;
        bool warned;
    };
    const std::vector<Case> cases = {
        {{"sRGB IEC61966-2.1"}, true},
        {{"sRGB IEC61966-2.1", "FOGRA39"}, false},
        {{"Coated FOGRA39"}, false},
        {{"Generic Display"}, true},
    };
    for (const auto& c : cases) {
        std::string array;
        for (const auto& id : c.ids) array += intent(id) + " ";
        // The trim fills the page, so the bleed is zero and each document also gets a "page-bleed"
        // finding. The intent finding has no page and sorts before it, which is why the check
        // below can look at the first finding alone.
        const auto doc = open(pages_doc({{"/TrimBox [0 0 612 792]", ""}}, "", "/OutputIntents [" + array + "]"));
        ASSERT_TRUE(doc);
        const auto r = check(doc.get());
        EXPECT_EQ(r.output_intents, c.ids);
        EXPECT_EQ(!r.findings.empty() && r.findings[0].id == "output-intent", c.warned) << c.ids[0];
        // The message lists every intent, so it can be compared with a single name only when the
        // case has just one.
        if (c.warned && c.ids.size() == 1)
            EXPECT_EQ(r.findings[0].message,
                      fmt::format("The output intent ({}) is a screen profile. A press condition was not added, "
                                  "because inventing one would retint the file.",
                                  c.ids[0]));
        EXPECT_NE(r.text().find("Output intent: " + c.ids[0]), std::string::npos);
    }
}

// The font has no font file in the document, so it must show up both in the font list and among
// the PDF/A issues.
TEST(PrintReadiness, UnembeddedFontsAndPdfaIssues) {
    const auto doc = open(PdfBuilder::helvetica_pages({"BT /F 12 Tf 72 720 Td (Hi) Tj ET"}));
    ASSERT_TRUE(doc);
    const auto r = check(doc.get());
    ASSERT_EQ(r.fonts_not_embedded, (std::vector<std::string>{"Helvetica"}));
    EXPECT_FALSE(r.pdfa_issues.empty());
    const auto text = r.text();
    EXPECT_NE(text.find("Fonts not embedded: Helvetica\n"), std::string::npos);
    // The plural is written out here, so the test relies on the document having more than one
    // issue.
    EXPECT_NE(text.find(fmt::format("PDF/A-2b: {} problems\n", r.pdfa_issues.size())), std::string::npos);
    // The line has no "page" prefix because this issue isn't tied to a page.
    EXPECT_NE(text.find("- The font Helvetica isn't embedded\n"), std::string::npos) << text;
}

// Page 1 has a bleed of 1 point, about 0.35 mm, and an image at 144 ppi. Page 2 lacks a TrimBox.
// Together they give one document-wide finding and two on the same page.
TEST(PrintReadiness, SortPutsPagelessFirstAndImagesBeforeBleed) {
    auto b = pages_doc({{"/BleedBox [0 0 612 792] /TrimBox [1 1 611 791]", "q 500 0 0 500 0 0 cm /A Do Q"},
                        {"", ""}});
    add_image(b, 100, 1000, 1000);
    // Object 10 is the first page. It is given again with /A in its resources, because pages_doc
    // was called without XObjects and the content stream couldn't find the image otherwise.
    b.object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /BleedBox [0 0 612 792] /TrimBox [1 1 611 "
                 "791] /Resources << /XObject << /A 100 0 R >> >> /Contents 11 0 R >>");
    const auto doc = open(b);
    ASSERT_TRUE(doc);
    const auto r = check(doc.get());
    // Both page findings belong to page 1, so their order comes from comparing the ids as text.
    ASSERT_EQ(ids(r), (std::vector<std::string>{"page-trim", "image-ppi", "page-bleed"}));
}

}  // namespace dovel_engine::printcheck_test

namespace dovel_engine::printcheck_test {

// The page listing passes over placements of no area, so a degenerate
// placement is one whose height is below the threshold but not zero.
TEST(PrintReadiness, DegeneratePlacementsAreUnknown) {
    // One page checks the singular wording and two pages the plural.
    for (const int pages : {1, 2}) {
        // Repeats the same page entry, so every page draws the one shared image at 100 × 0.0000001
        // points. The height is under the limit of 0.000001.
        std::vector<std::pair<std::string, std::string>> list(
            pages, {"/BleedBox [0 0 612 792] /TrimBox [9 9 603 783]", "q 100 0 0 0.0000001 0 0 cm /A Do Q"});
        auto b = pages_doc(list, "/A 100 0 R");
        add_image(b, 100, 10, 10);
        const auto doc = open(b);
        ASSERT_TRUE(doc);
        const auto r = check(doc.get());
        EXPECT_TRUE(r.images.empty());
        // Each page counts its placement once. The same object on two pages counts twice, and the
        // walk through the page doesn't add to the number.
        EXPECT_EQ(r.resolution_unknown, static_cast<std::uint64_t>(pages));
        ASSERT_EQ(ids(r), (std::vector<std::string>{"image-ppi-unknown"}));
        EXPECT_EQ(r.findings[0].message, fmt::format("The resolution of {} image placement{} couldn't be measured "
                                                     "(its placement matrix is degenerate or not finite).",
                                                     pages, pages == 1 ? "" : "s"));
    }
}

}  // namespace dovel_engine::printcheck_test
