/*
 * Tests the PDF/A checks from the inside out: first the catalogue of findings, the filling of
 * message templates and the parsing of level names, then the collector with its duplicate removal,
 * and last whole runs of verify(). The unit tests mostly loop over tables of cases and compare
 * exact text, so a reworded finding has to be changed here too. The document tests assemble a
 * small PDF in memory, open it, and compare the messages, pages and arguments that come back. Most
 * of those PDFs deliberately have no XMP metadata, which is why one extra finding leads their
 * results.
 */
#include "preflight/verify.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "preflight/test_docs.h"

namespace dovel_preflight::verify_test {

using namespace dovel_preflight::test_docs;

// Keeps the catalogue in a shape the reporters can fill. A template takes at most one "{}",
// because a report carries a single argument, and any further "{}" would stay in the message as
// written.
TEST(Catalogue, EveryTemplateHasAtMostOnePositionalPlaceholder) {
    for (const auto& e : kCatalogue) {
        const auto first = e.template_.find("{}");
        if (first != std::string_view::npos) {
            EXPECT_EQ(e.template_.find("{}", first + 1), std::string_view::npos);
        }
        // Metadata findings carry named values only and never a page.
        if (e.metadata) {
            EXPECT_TRUE(e.clause == "6.6.2.3.1" || e.clause == "6.6.2.3.3") << e.template_;
            EXPECT_EQ(first, std::string_view::npos);
            EXPECT_FALSE(e.fixable);
        }
        // A finding tied to a page or to an annotation on a page must have a "{}", the opposite of
        // the metadata rule above. An entry marked as both would therefore fail one of the two
        // checks.
        if (e.page == PageOf::Page || e.page == PageOf::AnnotationPage) {
            EXPECT_NE(first, std::string_view::npos) << e.template_;
        }
    }
    // Ties the table to the number of findings, so a finding added on one side only is noticed
    // here.
    EXPECT_EQ(kCatalogue.size(), kFindings);
}

TEST(Catalogue, EntriesAsReported) {
    struct Row {
        Finding f;
        std::string_view clause;
        std::string_view text;
        bool fixable;
    };
    // The texts are compared byte for byte. In the real number row the literals are split after
    // \xB1 because a hex escape takes in as many hex digits as follow: joined up, the 3 of "3.403"
    // would become part of the escape.
    const Row rows[] = {
        {Finding::NoMetadata, "6.6.2.1", "The document has no XMP metadata", true},
        {Finding::PageActions, "6.5.2", "Page {} has additional actions", true},
        {Finding::AnnotationNoAppearance, "6.3.3", "A {} annotation has no appearance stream", false},
        {Finding::EmbeddedFile, "6.8", "Embedded files must be PDF/A files themselves (use PDF/A-3 for others)", false},
        {Finding::NoRelationship, "6.8", "An embedded file has no AFRelationship", true},
        {Finding::Real, "6.1.13",
         "A real number is outside \xC2\xB1" "3.403 \xC3\x97 10\xC2\xB3\xE2\x81\xB8, or nonzero but within \xC2\xB1"
         "1.175 \xC3\x97 10\xE2\x81\xBB\xC2\xB3\xE2\x81\xB8",
         false},
        {Finding::RenderingIntentNotName, "6.2.5", "A graphics state has a rendering intent that isn't a name", false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(entry(r.f).clause, r.clause);
        EXPECT_EQ(entry(r.f).template_, r.text);
        EXPECT_EQ(entry(r.f).fixable, r.fixable);
    }
}

TEST(Fill, Placeholders) {
    // {property} is listed twice on purpose: the cases below expect "dc:title", so the first value
    // with a name wins over later ones.
    const std::vector<NamedValue> values = {{"{property}", "dc:title"}, {"{object}", "5 0 R"}, {"{property}", "x"}};
    struct Case {
        std::string_view tmpl;
        std::optional<std::string> argument;
        std::string want;
    };
    // The argument goes into the first "{}" only, so "{} and {}" with "one" gives "one and {}".
    // Names are case-sensitive, and an unknown name, a brace without its partner or a "{}" without
    // an argument is copied unchanged. "{{}}" stays whole as well, although it contains the two
    // characters of a placeholder.
    const Case cases[] = {
        {"A {} action isn't allowed", "Launch", "A Launch action isn't allowed"},
        {"{} and {}", "one", "one and {}"},
        {"no argument {}", std::nullopt, "no argument {}"},
        {"{property} in {object}", std::nullopt, "dc:title in 5 0 R"},
        {"{Property} {missing}", std::nullopt, "{Property} {missing}"},
        {"open { never closed", "x", "open { never closed"},
        {"{} then {", "a", "a then {"},
        {"{{}}", "a", "{{}}"},
        {"", "a", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(fill(c.tmpl, c.argument, values), c.want) << c.tmpl;
}

TEST(LevelNames, FromId) {
    struct Case {
        std::string_view text;
        std::optional<Level> want;
    };
    // Letter case, spaces, hyphens and slashes don't matter, so "p d f a - 2 b" and "A-2/B" both
    // mean 2b. A leading tab, an underscore or a trailing dot makes the text invalid. What stands
    // before the part number must be nothing, "a" or "pdfa" in full: "aa2u" and "pdf2u" are
    // refused. Conformance "a", a missing conformance letter and part 4 give no level.
    const Case cases[] = {
        {"PDF/A-2b", Level::A2b},  {"PDF/A-3B", Level::A3b}, {"PDF/A-3b ", Level::A3b},
        {"\tPDF/A-3b", std::nullopt}, {"2b", Level::A2b},   {"a3b", Level::A3b},
        {"pdfa2b", Level::A2b},    {"p d f a - 2 b", Level::A2b}, {"A-2/B", Level::A2b},
        {"PDF/A-2a", std::nullopt}, {"PDF/A-2", std::nullopt}, {"pdfa_2b", std::nullopt},
        {"2b.", std::nullopt},     {"", std::nullopt},        {"4b", std::nullopt},
        {"PDF/A-2u", Level::A2u},  {"3U", Level::A3u},        {"pdfa3u", Level::A3u},
        {"a2u", Level::A2u},       {"aa2u", std::nullopt},    {"pdf2u", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = Level::from_id(c.text);
        // Fatal on purpose: it guarantees that got and want are both set or both empty, so the
        // dereferences below can't touch an empty optional.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
        if (got) {
            EXPECT_EQ(*got, *c.want) << c.text;
        }
    }
    EXPECT_EQ(Level(Level::A2b).part(), 2);
    EXPECT_EQ(Level(Level::A3b).part(), 3);
    EXPECT_EQ(Level(Level::A3b).text(), "PDF/A-3b");
    EXPECT_EQ(Level(Level::A2u).part(), 2);
    EXPECT_EQ(Level(Level::A3u).part(), 3);
    EXPECT_EQ(Level(Level::A3u).text(), "PDF/A-3u");
    EXPECT_EQ(Level(Level::A2u).conformance(), "U");
    EXPECT_EQ(Level(Level::A3b).conformance(), "B");
    // A bare part number maps to the "u" level of that part, not to "b".
    EXPECT_EQ(Level::from_number(3), Level(Level::A3u));
    EXPECT_EQ(Level::from_number(4), std::nullopt);
}

// Two issues are duplicates when clause, finished message and page agree. The template, the
// argument and the fixable flag don't count: the second report writes its "1" straight into the
// text and still equals the first.
TEST(Duplicates, SameClauseTextAndPage) {
    Collector c;
    c.report("6.5.2", "Page {} has additional actions", "1", 0, true);
    c.report("6.5.2", "Page 1 has additional actions", std::nullopt, 0, false);  // same triple
    c.report("6.5.2", "Page {} has additional actions", "1", std::nullopt, true);  // no page: differs
    c.report("6.5.1", "Page {} has additional actions", "1", 0, true);             // clause differs
    c.report("6.5.2", "Page {} has additional actions", "1", std::nullopt, true);  // repeats the third
    c.report("6.5.2", "Page {} has additional actions", "2", 1, true);
    // Six reports go in. The second falls to the first and the fifth to the third, which leaves
    // four in their original order.
    remove_duplicates(c.issues);
    ASSERT_EQ(c.issues.size(), 4u);
    // The earliest of the equal issues survives with its own fields, here the template with "{}"
    // and fixable set, although the dropped one said false.
    EXPECT_EQ(c.issues[0].template_, "Page {} has additional actions");
    EXPECT_TRUE(c.issues[0].fixable);
    EXPECT_FALSE(c.issues[1].page.has_value());
    EXPECT_EQ(c.issues[2].clause, "6.5.1");
    EXPECT_EQ(c.issues[3].message, "Page 2 has additional actions");
}

TEST(Reporters, FieldsOfEachReporter) {
    Collector c;
    c.report(Finding::ForbiddenAction, std::string("Launch"));
    // The named values are filled into the message but leave the argument empty. The object
    // reference is passed separately and isn't taken from the "{object}" text.
    c.report_xmp("6.6.2.3.3", entry(Finding::ExtensionNoBag).template_, {{"{object}", "7 0 R"}}, ObjRef{7, 0});
    ASSERT_EQ(c.issues.size(), 2u);
    EXPECT_EQ(c.issues[0].message, "A Launch action isn't allowed");
    EXPECT_EQ(c.issues[0].argument, "Launch");
    EXPECT_TRUE(c.issues[0].fixable);
    EXPECT_FALSE(c.issues[0].object.has_value());
    EXPECT_EQ(c.issues[1].message, "The XMP extension schema container in metadata stream 7 0 R holds no rdf:Bag");
    EXPECT_FALSE(c.issues[1].argument.has_value());
    EXPECT_EQ(c.issues[1].object, (ObjRef{7, 0}));
    EXPECT_FALSE(c.issues[1].fixable);
}

TEST(Verify, PlainDocument) {
    auto pdf = page_doc();
    // The file identifier is supplied so that its absence doesn't add a second finding. The other
    // document tests do this for the same reason.
    pdf.trailer("/ID [<0102> <0304>]");
    const auto issues = verify(open_pdf(pdf), Level::A2b);
    EXPECT_EQ(messages(issues), (std::vector<std::string>{"The document has no XMP metadata"}));
    EXPECT_TRUE(issues[0].fixable);
    EXPECT_FALSE(issues[0].page.has_value());
}

TEST(Verify, CatalogActionsAndForms) {
    struct Case {
        std::string catalog;
        std::vector<std::string> want;
    };
    const std::string aa = "The document has additional actions (/AA)";
    const std::string js = "The document has document-level JavaScript";
    const std::string need = "The form asks viewers to make appearances (NeedAppearances)";
    // The mere presence of /AA counts, even with a number as its value. /Names and /AcroForm are
    // followed when they are references, but NeedAppearances must be a direct true: object 7 holds
    // true and is still not reported.
    const Case cases[] = {
        {"/AA << >>", {aa}},
        {"/AA 3", {aa}},
        {"/Names << /JavaScript 9 0 R >>", {js}},
        {"/Names 8 0 R", {js}},  // resolved
        {"/Names << /Dests 9 0 R >>", {}},
        {"/AcroForm << /NeedAppearances true >>", {need}},
        {"/AcroForm << /NeedAppearances false >>", {}},
        {"/AcroForm << /NeedAppearances 7 0 R >>", {}},  // a reference is not followed
        {"/AcroForm 6 0 R", {need}},
        {"/AA << >> /Names << /JavaScript 9 0 R >> /AcroForm << /NeedAppearances true >>", {aa, js, need}},
    };
    for (const auto& c : cases) {
        // Objects 6 to 9 are written for every case, whether its catalog refers to them or not, so
        // the catalog entries are the only difference between cases.
        auto pdf = page_doc("", c.catalog);
        pdf.object(6, "<< /Fields [] /NeedAppearances true >>");
        pdf.object(7, "true");
        pdf.object(8, "<< /JavaScript 9 0 R >>");
        pdf.object(9, "<< /Names [] >>");
        pdf.trailer("/ID [<01> <02>]");
        auto issues = verify(open_pdf(pdf), Level::A2b);
        ASSERT_FALSE(issues.empty());
        // Relies on the metadata finding coming first. The check above makes sure there is
        // something to erase.
        issues.erase(issues.begin());  // no metadata
        EXPECT_EQ(messages(issues), c.want) << c.catalog;
    }
}

// An empty /AA dictionary on the first page is enough for a finding. The message and the argument
// count pages from 1, while the page field counts from 0: the third page gives "Page 3" and page
// 2.
TEST(Verify, PageActionsOnFirstAndThirdPage) {
    PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 100 100] >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /AA << >> >>");
    pdf.object(4, "<< /Type /Page /Parent 2 0 R >>");
    pdf.object(5, "<< /Type /Page /Parent 2 0 R /AA << /O 6 0 R >> >>");
    pdf.object(6, "<< /S /URI /URI (x) >>");
    pdf.trailer("/ID [<01> <02>]");
    const auto issues = verify(open_pdf(pdf), Level::A2b);
    ASSERT_EQ(issues.size(), 3u);
    EXPECT_EQ(issues[1].message, "Page 1 has additional actions");
    EXPECT_EQ(issues[1].page, 0u);
    EXPECT_EQ(issues[1].argument, "1");
    EXPECT_EQ(issues[2].message, "Page 3 has additional actions");
    EXPECT_EQ(issues[2].page, 2u);
}

TEST(Verify, MetadataStream) {
    auto pdf = page_doc("", "/Metadata 9 0 R");
    pdf.stream(9, "/Type /Metadata /Subtype /XML",
               "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
               "<rdf:Description xmlns:pdfaid='http://www.aiim.org/pdfa/ns/id/' pdfaid:part='2' "
               "pdfaid:conformance='B'/></rdf:RDF></x:xmpmeta>");
    pdf.trailer("/ID [<01> <02>]");
    // With an identifier and a matching metadata stream nothing is left to report, so this also
    // guards against new checks that fire on a plain page.
    EXPECT_TRUE(verify(open_pdf(pdf), Level::A2b).empty());
    // Written directly in the trailer, the catalog counts as empty.
    auto direct = page_doc();
    const std::string text = direct.build();
    const auto doc = open_text(text);
    auto copy = doc;
    copy.trailer.set("Root", dovel_cos::object::Object(dovel_cos::object::Dict()));
    EXPECT_TRUE(has(verify(copy, Level::A2b), "The document has no XMP metadata"));
}

TEST(Verify, FindingsInStepOrderWithoutDuplicates) {
    // Two pages share one hidden link: the per-object check reports it once
    // (its first page); an LZW image and an overlong string follow.
    PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /AA << >> >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 100 100] >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /Annots [5 0 R] /AA << >> >>");
    pdf.object(4, "<< /Type /Page /Parent 2 0 R /Annots [5 0 R << /Subtype /Link /Rect [0 0 1 1] /F 0 >>] >>");
    pdf.object(5, "<< /Subtype /Link /Rect [0 0 1 1] /F 2 >>");
    pdf.stream(6, "/Subtype /Image /Width 1 /Height 1 /Filter /LZWDecode", "x");
    // Both strings exceed the limit of 32767 bytes. Their contents differ, but the finding has the
    // same clause, text and no page, so one message stands for both.
    pdf.object(7, "(" + std::string(40000, 'a') + ")");
    pdf.object(8, "(" + std::string(40000, 'b') + ")");
    const auto issues = verify(open_pdf(pdf), Level::A2b);
    // The exact order is part of the test: document-wide findings, then pages, then the checks on
    // objects. It isn't simply the order of object numbers, as the direct annotation sits in
    // object 4 but comes after the LZW finding of object 6.
    EXPECT_EQ(messages(issues), (std::vector<std::string>{
                                    "The document has no XMP metadata",
                                    "The trailer has no file identifier (ID)",
                                    "The document has additional actions (/AA)",
                                    "Page 1 has additional actions",
                                    "A Link annotation isn't set to print, or is hidden",
                                    "A stream uses LZW compression",
                                    "A Link annotation isn't set to print, or is hidden",
                                    "A string is longer than 32767 bytes",
                                }));
    EXPECT_EQ(issues[4].page, 0u);
    EXPECT_EQ(issues[6].page, 1u);  // the direct annotation of the second page
}

TEST(Verify, EmbeddedFilesByLevel) {
    // Two file specifications share one embedded stream, and only the second states an
    // AFRelationship. Level 2b objects to both, which merge into one finding. Level 3b objects to
    // the first alone.
    auto pdf = page_doc();
    pdf.object(5, "<< /Type /Filespec /F (a.txt) /EF << /F 6 0 R >> >>");
    pdf.stream(6, "/Type /EmbeddedFile", "hello");
    pdf.object(7, "<< /Type /Filespec /F (b.txt) /EF << /F 6 0 R >> /AFRelationship /Data >>");
    pdf.trailer("/ID [<01> <02>]");
    const auto doc = open_pdf(pdf);
    const std::string two = "Embedded files must be PDF/A files themselves (use PDF/A-3 for others)";
    const std::string three = "An embedded file has no AFRelationship";
    const auto a2 = verify(doc, Level::A2b);
    EXPECT_EQ(count(a2, two), 1u);  // duplicates removed
    EXPECT_FALSE(has(a2, three));
    const auto a3 = verify(doc, Level::A3b);
    EXPECT_EQ(count(a3, three), 1u);
    EXPECT_FALSE(has(a3, two));
}

}  // namespace dovel_preflight::verify_test

namespace dovel_preflight::verify_test {

TEST(Verify, LongAndCyclicActionChains) {
    // 10,000 actions, each naming the next, and a ring of 100 around the
    // last: every one is walked as its own object too, each walk within its
    // steps; the finding stands once.
    auto pdf = page_doc("", "/OpenAction << /S /GoTo /D [3 0 R /Fit] /Next 10 0 R >>");
    for (std::uint32_t i = 0; i < 10000; ++i)
        pdf.object(10 + i, "<< /S /URI /URI (x) /Next " + std::to_string(11 + i) + " 0 R >>");
    // The chain runs through objects 10 to 10009, and the last of them names 10010, where the ring
    // begins. For i = 99 the modulo gives 10010 again and closes it. The ring writes /Next as an
    // array, so that form is walked too.
    for (std::uint32_t i = 0; i < 100; ++i)
        pdf.object(10010 + i, "<< /S /URI /URI (x) /Next [" + std::to_string(10010 + (i + 1) % 100) + " 0 R] >>");
    pdf.trailer("/ID [<01> <02>]");
    const auto issues = verify(open_pdf(pdf), Level::A2b);
    EXPECT_EQ(count(issues, "A too deeply chained action isn't allowed"), 1u);
    // The URI and GoTo actions used here give no findings of their own, so the depth finding is
    // the only one added by the chain.
    EXPECT_EQ(issues.size(), 2u);  // with the missing metadata
}

}  // namespace dovel_preflight::verify_test
