/*
 * Runs the audit on small PDFs built in memory and compares its findings, or its error, with
 * expectations written by hand. Two tables vary one thing at a time around the same line of text:
 * first the page content, then the annotations. The remaining tests pin down the refusals and
 * budgets, the order of pages and of errors, the numbering that covers and lines share, and the
 * effect of forbidden extraction. Most documents are opened through open_bytes; the permission
 * test writes files and needs the qpdf tool.
 */
#include "audit/audit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <fmt/format.h>

#include "audit/test_util.h"
#include "cos/document/open.h"
#include "edit/text/lines.h"
#include "model/document_source.h"
#include "testing/corpus.h"

namespace dovel_audit {
namespace {

using testing::open_bytes;
using testing::page_pdf;
using FK = FindingKind;

// The constructor's defaults let {{"Secret"}} stand for one covered-text finding. The rectangle is
// compared only where a case gives one.
struct Want {
    Want(std::string t, FindingKind k = FK::CoveredText, std::optional<Rect> r = std::nullopt)
        : text(std::move(t)), kind(k), rect(r) {}
    std::string text;
    FindingKind kind;
    std::optional<Rect> rect;
};

// An error is recorded as a test failure and becomes an empty list, so the caller can go on to its
// own checks without touching a failed result.
std::vector<AuditFinding> audit_of(const std::string& pdf) {
    auto doc = open_bytes(pdf);
    auto got = audit_redactions(doc);
    EXPECT_TRUE(got) << got.error().message();
    return got ? std::move(*got) : std::vector<AuditFinding>{};
}

// The line starts at x 100 on baseline 700. The closing space lets further operators be appended
// directly.
constexpr const char* kSecret = "BT /F 12 Tf 100 700 Td (Secret) Tj ET ";
// Spans 90 to 190 by 690 to 720, which takes in the whole of the line above.
constexpr const char* kBlackBar = "0 g 90 690 100 30 re f ";

TEST(Audit, ContentCovers) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<Want> want;
        std::string resources = "";
        // Extra objects by number. In a stream value, the part before the bar character goes into
        // the dictionary and the part after it is the data.
        std::map<std::uint32_t, std::string> objects = {};
    };
    const std::string form_res = "/XObject <</Fm 10 0 R>>";
    // The colours sit on both sides of the limit of 3. Against black text, grey 0.2 has a contrast
    // of about 1.7 and is reported, while grey 0.6 has about 7.4 and is not. The two reds differ
    // by a ratio of about 1.2. The turned bar's corners span roughly 70 to 125 by 664 to 719, so
    // its box takes in the first letter at x 100. A bar over the middle of three shows gives one
    // word, but over a single show it gives the full line. Two equal bars make two findings, since
    // covers are judged separately.
    const Case cases[] = {
        {"black bar after the text", std::string(kSecret) + kBlackBar, {{"Secret", FK::CoveredText, Rect{90, 690, 190, 720}}}},
        {"black bar before the text", std::string(kBlackBar) + kSecret, {}},
        {"white bar", std::string(kSecret) + "1 g 90 690 100 30 re f", {}},
        {"dark grey bar", std::string(kSecret) + "0.2 g 90 690 100 30 re f", {{"Secret"}}},
        {"mid grey bar (contrast above 3)", std::string(kSecret) + "0.6 g 90 690 100 30 re f", {}},
        {"red text under a dark red bar", "0.5 0 0 rg BT /F 12 Tf 100 700 Td (Secret) Tj ET 0.4 0 0 rg 90 690 100 30 re f",
         {{"Secret"}}},
        {"bar at /ca 0.5", std::string(kSecret) + "/Half gs " + kBlackBar, {}, "/ExtGState <</Half <</ca 0.5>>>>"},
        {"bar beside the text", std::string(kSecret) + "0 g 300 690 100 30 re f", {}},
        {"second of three shows", "BT /F 12 Tf 100 700 Td (one) Tj 30 0 Td (two) Tj 30 0 Td (three) Tj ET 0 g 128 690 24 30 re f",
         {{"two"}}},
        {"one show reports the whole line", "BT /F 12 Tf 100 700 Td (one two three) Tj ET 0 g 124 690 22 30 re f",
         {{"one two three"}}},
        {"two lines under one bar", "BT /F 12 Tf 100 700 Td (Secret) Tj 0 -20 Td (Other) Tj ET 0 g 90 670 100 50 re f",
         {{"Secret Other"}}},
        {"two bars over the same words", std::string(kSecret) + kBlackBar + kBlackBar, {{"Secret"}, {"Secret"}}},
        {"blank text only", "BT /F 12 Tf 100 700 Td (   ) Tj ET 0 g 90 690 100 30 re f", {}},
        {"no text", kBlackBar, {}},
        {"text inside a Form under a bar", std::string("/Fm Do ") + kBlackBar, {}, form_res,
         {{10, "stream:/Subtype /Form /BBox [0 0 612 792] /Resources <</Font <</F 5 0 R>>>>|" + std::string(kSecret)}}},
        {"bar drawn by a Form over page text", std::string(kSecret) + "/Fm Do", {{"Secret"}}, form_res,
         {{10, std::string("stream:/Subtype /Form /BBox [0 0 612 792]|") + kBlackBar}}},
        {"bar turned by 30 degrees counts by its box",
         std::string(kSecret) + "q 0.866025 0.5 -0.5 0.866025 0 0 cm 0 g 410 530 40 40 re f Q", {{"Secret"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = audit_of(page_pdf(c.content, c.resources, "", c.objects));
        // Stops the test on a wrong count, because the loop below indexes both lists.
        ASSERT_EQ(got.size(), c.want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].text, c.want[i].text);
            EXPECT_EQ(got[i].kind, c.want[i].kind);
            EXPECT_EQ(got[i].page, 0u);
            if (c.want[i].rect) {
                EXPECT_EQ(got[i].rect, *c.want[i].rect);
            }
        }
    }
}

TEST(Audit, AnnotationCovers) {
    struct Case {
        const char* name;
        std::string annots;  // the page's /Annots value
        std::vector<Want> want;
        // Black text by default, so that most cases differ in the annotation alone.
        std::string content = kSecret;
    };
    auto annot = [](std::string_view entries) { return fmt::format("[<<{}>>]", entries); };
    // For Redact only the rectangle matters, which is why white text is reported as well. A Square
    // also needs a usable interior colour, full opacity and neither hiding flag: /F 4 has no bit
    // in common with 2 or 32, and 32.0 shows that a whole real is read as an integer. A name
    // inside /Rect is skipped, while one inside /IC refuses the colour. Content covers come before
    // annotations, and annotations keep the order of their array.
    const Case cases[] = {
        {"Redact over text", annot("/Subtype /Redact /Rect [90 690 190 720]"),
         {{"Secret", FK::UnappliedMark, Rect{90, 690, 190, 720}}}},
        {"Redact over white text", annot("/Subtype /Redact /Rect [90 690 190 720]"), {{"Secret", FK::UnappliedMark}},
         "1 g BT /F 12 Tf 100 700 Td (Secret) Tj ET"},
        {"Redact over nothing", annot("/Subtype /Redact /Rect [300 300 400 400]"), {}},
        {"Redact rectangle normalised", annot("/Subtype /Redact /Rect [190 720 90 690]"),
         {{"Secret", FK::UnappliedMark, Rect{90, 690, 190, 720}}}},
        {"Rect with three numbers", annot("/Subtype /Redact /Rect [90 690 190]"), {}},
        {"Rect with a name among four numbers", annot("/Subtype /Redact /Rect [90 /X 690 190 720]"),
         {{"Secret", FK::UnappliedMark, Rect{90, 690, 190, 720}}}},
        {"Rect given by reference", "[<</Subtype /Redact /Rect 10 0 R>>]", {{"Secret", FK::UnappliedMark}}},
        {"Subtype given by reference", "[<</Subtype 11 0 R /Rect [90 690 190 720]>>]", {{"Secret", FK::UnappliedMark}}},
        {"Square with a black interior", annot("/Subtype /Square /Rect [90 690 190 720] /IC [0 0 0]"),
         {{"Secret", FK::CoveredText, Rect{90, 690, 190, 720}}}},
        {"Square with a grey interior", annot("/Subtype /Square /Rect [90 690 190 720] /IC [0.1]"), {{"Secret"}}},
        {"Square with a CMYK black interior", annot("/Subtype /Square /Rect [90 690 190 720] /IC [0 0 0 1]"), {{"Secret"}}},
        {"Square with a white interior", annot("/Subtype /Square /Rect [90 690 190 720] /IC [1 1 1]"), {}},
        {"Square hidden", annot("/Subtype /Square /Rect [90 690 190 720] /IC [0 0 0] /F 2"), {}},
        {"Square not viewed", annot("/Subtype /Square /Rect [90 690 190 720] /IC [0 0 0] /F 32.0"), {}},
        {"Square printable", annot("/Subtype /Square /Rect [90 690 190 720] /IC [0 0 0] /F 4"), {{"Secret"}}},
        {"Square half opaque", annot("/Subtype /Square /Rect [90 690 190 720] /IC [0 0 0] /CA 0.5"), {}},
        {"Square with a /CA that is no number", annot("/Subtype /Square /Rect [90 690 190 720] /IC [0 0 0] /CA /X"),
         {{"Secret"}}},
        {"Square without /IC", annot("/Subtype /Square /Rect [90 690 190 720]"), {}},
        {"Square with /C only", annot("/Subtype /Square /Rect [90 690 190 720] /C [0 0 0]"), {}},
        {"Square with two components", annot("/Subtype /Square /Rect [90 690 190 720] /IC [0 0]"), {}},
        {"Square with an empty /IC", annot("/Subtype /Square /Rect [90 690 190 720] /IC []"), {}},
        {"Square with a name in /IC", annot("/Subtype /Square /Rect [90 690 190 720] /IC [0 /X 0]"), {}},
        {"other subtypes", annot("/Subtype /Highlight /Rect [90 690 190 720] /IC [0 0 0]"), {}},
        {"no subtype", annot("/Rect [90 690 190 720]"), {}},
        {"not a dictionary", "[1 (x) /Name]", {}},
        {"content bar, then Redact, over the same text",
         annot("/Subtype /Redact /Rect [90 690 190 720]"),
         {{"Secret", FK::CoveredText}, {"Secret", FK::UnappliedMark}},
         std::string(kSecret) + kBlackBar},
        {"annotations in /Annots order",
         "[<</Subtype /Square /Rect [90 690 190 720] /IC [0 0 0]>> <</Subtype /Redact /Rect [90 690 190 720]>>]",
         {{"Secret", FK::CoveredText}, {"Secret", FK::UnappliedMark}}},
    };
    // Every case's document gets both objects, but only the two cases with a reference use them:
    // 10 as a rectangle, 11 as a subtype.
    const std::map<std::uint32_t, std::string> objects = {{10, "[90 690 190 720]"}, {11, "/Redact"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = audit_of(page_pdf(c.content, "", "/Annots " + c.annots, objects));
        ASSERT_EQ(got.size(), c.want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].text, c.want[i].text);
            EXPECT_EQ(got[i].kind, c.want[i].kind);
            if (c.want[i].rect) {
                EXPECT_EQ(got[i].rect, *c.want[i].rect);
            }
        }
    }
}

TEST(Audit, Refusals) {
    std::string many_streams = "/Contents [";
    // One element more than the 50,000 allowed. None of them is a stream, yet all count, and the
    // page has no cover that would call for its lines.
    for (int i = 0; i < 50'001; ++i) many_streams += "null ";
    many_streams += "]";
    struct Case {
        const char* name;
        std::string pdf;
        std::string error;
    };
    // An /Annots entry that is present but unusable must fail, whether it is a dictionary or a
    // reference to an object that doesn't exist. The expected message for the third case counts
    // pages from 1, though findings number them from 0.
    const Case cases[] = {
        {"Annots as a dictionary", page_pdf(kSecret, "", "/Annots <</Subtype /Redact>>"),
         "page has a malformed /Annots entry"},
        {"Annots naming a missing object", page_pdf(kSecret, "", "/Annots 99 0 R"), "page has a malformed /Annots entry"},
        {"unreadable text names the page from 1",
         dovel_testing::PdfBuilder()
             .object(1, "<</Type /Catalog /Pages 2 0 R>>")
             .object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>")
             .object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + many_streams + ">>")
             .build(),
         "page 1: the page content is too large to read: it has more than 50000 content streams"},
        {"undecodable content", page_pdf("x", "", "/Contents 10 0 R", {{10, "stream:/Filter /FlateDecode|not flate"}}),
         "?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = open_bytes(c.pdf);
        auto got = audit_redactions(doc);
        ASSERT_FALSE(got);
        // A question mark means that only the kind of error is fixed, not its wording, which comes
        // from the decoder.
        if (c.error == "?") EXPECT_TRUE(got.error().is<AuditError::Cos>()) << got.error().message();
        else EXPECT_EQ(got.error().message(), c.error);
    }
}

// With no page to visit the audit succeeds with an empty list; it is not an error.
TEST(Audit, NoPagesGiveNoFindings) {
    auto doc = open_bytes(dovel_testing::PdfBuilder()
                              .object(1, "<</Type /Catalog /Pages 2 0 R>>")
                              .object(2, "<</Type /Pages /Kids [] /Count 0>>")
                              .build());
    auto got = audit_redactions(doc);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->empty());
}

// The middle page has text but no cover and leaves no finding, so the page numbers go from 0 to 2:
// they are the real indexes, not a count of the findings.
TEST(Audit, FindingsComePageByPage) {
    auto b = dovel_testing::PdfBuilder::helvetica_pages(
        {"BT /F 12 Tf 100 700 Td (First) Tj ET 0 g 90 690 100 30 re f", "BT /F 12 Tf 100 700 Td (Clean) Tj ET",
         "BT /F 12 Tf 100 700 Td (Third) Tj ET 0 g 90 690 100 30 re f"});
    auto doc = open_bytes(b.build());
    auto got = audit_redactions(doc);
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ((*got)[0].page, 0u);
    EXPECT_EQ((*got)[0].text, "First");
    EXPECT_EQ((*got)[1].page, 2u);
    EXPECT_EQ((*got)[1].text, "Third");
}

TEST(Audit, CoveredTextOverTheReportBudgetIsRefused) {
    // Two pages, each a line of 1,000,000 bytes under 35 bars: 70 MB of
    // covered text, each page within the comparison budget.
    const std::string page = "BT /F 1 Tf (" + std::string(1'000'000, 'x') + ") Tj ET 0 g ";
    std::string bars;
    // With a glyph box per byte, a bar costs 1,000,000 units and 62,500 for its text, so 35 bars
    // spend 37,187,500 of the 50,000,000. In the report each finding counts 1,000,072 bytes. A
    // page adds 35,002,520, and the second page passes 67,108,864. The line is far longer than the
    // bars, but one covered glyph hides it and its single run is reported whole.
    for (int i = 0; i < 35; ++i) bars += "-10 -10 20000 500 re f ";
    auto doc = open_bytes(dovel_testing::PdfBuilder::helvetica_pages({page + bars, page + bars}).build());
    auto got = audit_redactions(doc);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "covered text exceeds the audit's report budget");
    // One page of it is reported.
    auto one = open_bytes(dovel_testing::PdfBuilder::helvetica_pages({page + bars}).build());
    auto found = audit_redactions(one);
    ASSERT_TRUE(found) << found.error().message();
    // One finding for each bar, although all bars are alike: equal covers are not merged.
    EXPECT_EQ(found->size(), 35u);
}

TEST(Audit, TooManyCoversOverTooManyLinesAreRefused) {
    // 10,000 covers over 10,000 lines: 100,000,000 comparison units.
    std::string content = "BT /F 12 Tf ";
    // The page's weight counts glyph boxes, so it reaches 10,000 even if neighbouring letters are
    // joined into one line.
    for (int i = 0; i < 10'000; ++i) content += fmt::format("1 0 0 1 {} {} Tm (a) Tj ", i % 100 * 6, i / 100 * 7);
    content += "ET 0 g ";
    // The covers are tiny, but each one pays the page's full weight before any overlap is tried.
    // The budget runs out about halfway through them.
    for (int i = 0; i < 10'000; ++i) content += "0 0 1 1 re f ";
    auto doc = open_bytes(page_pdf(content));
    auto got = audit_redactions(doc);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "page has more covers and text lines than the audit compares");
}

// The walk's drawing positions and the text model's line positions number
// streams (only the /Contents elements that are streams) and operations
// (over the joined content) the same way.
TEST(Audit, CoverAndLinePositionsShareOneNumbering) {
    const std::map<std::uint32_t, std::string> objects = {
        {10, "stream:|BT /F 12 Tf 100 700 Td (Before) Tj ET"},
        {11, "stream:|q 0 g 90 690 100 30 re f Q"},
        {12, "stream:|BT /F 12 Tf 100 700 Td (After) Tj ET"},
    };
    // The null and the reference to a missing object are no streams. The elements at 0, 2 and 4
    // become streams 0, 1 and 2, so an audit that used the raw indexes would compare a line at 4
    // with a cover at 1.
    auto doc = open_bytes(page_pdf("", "", "/Contents [10 0 R null 11 0 R 99 0 R 12 0 R]", objects));
    auto page = dovel_model::page_at(doc, 0);
    ASSERT_TRUE(page);
    auto lines = dovel_edit::text::lines::text_lines_in(doc, *page, false, false);
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 2u);
    auto content = page_content(doc, *page);
    ASSERT_TRUE(content);
    // Goes through the same steps as the audit, with the content's own budget, so that the
    // positions checked here are the ones it compares.
    auto found = cover::page_covers(doc, content->pieces, *doc.dict(*page->dict.get("Resources")), content->budget);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    // Stream 0: BT Tf Td Tj ET (0-4); stream 1: q g re f Q (5-9); stream 2: BT Tf Td Tj ET (10-14).
    EXPECT_EQ(line_position((*lines)[0], *content), (Position{0, 3}));
    // The cover takes the position of the operator that fills it, f at 8, and not of the re at 7
    // that only builds the path.
    EXPECT_EQ((*found)[0].position(), (Position{1, 8}));
    EXPECT_EQ(line_position((*lines)[1], *content), (Position{2, 13}));
    auto got = audit_redactions(doc);
    ASSERT_TRUE(got);
    // Both lines lie at the same place under the bar's rectangle. Only the one drawn before the
    // fill is hidden; the other is painted on top of it.
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].text, "Before");
}

TEST(Audit, ForbiddenExtractionGivesEmptyText) {
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    // The process id keeps test runs that go on at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("audit_perm_{}", ::getpid());
    std::filesystem::create_directories(dir);
    const auto plain = dir / "plain.pdf", locked = dir / "locked.pdf";
    {
        // The surrounding block closes the stream, so the file is fully written before qpdf reads
        // it.
        std::ofstream out(plain, std::ios::binary);
        // The blank line is hidden as well and comes first. It must not make a finding by itself:
        // when text is withheld, the audit has to pass over it and record the cover because of the
        // second line.
        out << page_pdf(std::string("BT /F 12 Tf 100 700 Td (   ) Tj 0 -20 Td (Secret) Tj ET ") +
                        "0 g 90 670 100 50 re f", "", "/Annots [<</Subtype /Redact /Rect [90 670 190 720]>>]");
    }
    // Makes a copy that denies extraction to whoever opens it without being the owner.
    auto run = dovel_testing::run_tool({"qpdf", "--encrypt", "", "owner", "256", "--extract=n", "--", plain.string(),
                                        locked.string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::ifstream in(locked, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove_all(dir);
    // One read-only buffer serves both openings below.
    auto buffer = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
    struct Case {
        std::optional<std::string> password;
        std::string text;
    };
    // Opened without a password, the file withholds its text, but both findings are still made.
    // Opened as the owner, it gives the text although the extract bit is off. The number, kinds
    // and order of the findings must be the same both times.
    for (const Case& c : {Case{std::nullopt, ""}, Case{"owner", "Secret"}}) {
        auto doc = dovel_cos::document::Document::open_as(buffer, dovel_cos::document::Credentials::password(c.password),
                                                          1 << 30);
        ASSERT_TRUE(doc) << doc.error().message();
        auto got = audit_redactions(*doc);
        ASSERT_TRUE(got) << got.error().message();
        ASSERT_EQ(got->size(), 2u);
        EXPECT_EQ((*got)[0].text, c.text);
        EXPECT_EQ((*got)[0].kind, FK::CoveredText);
        EXPECT_EQ((*got)[1].kind, FK::UnappliedMark);
        EXPECT_EQ((*got)[1].text, c.text);
    }
}

}  // namespace
}  // namespace dovel_audit

namespace dovel_audit {
namespace {

// The covers are looked for before the text lines are read, and a page
// without covers skips the lines; the errors still come in their order:
// the text lines' error first wherever reading them fails, then the
// content's. Each case is checked against the text lines read directly.
TEST(Audit, LineErrorsComeFirstWithOrWithoutCovers) {
    // Unlike the nulls used in the refusal test, these elements all name one real stream. The case
    // therefore gets past the content decoding, and the element count is what fails.
    std::string many_streams = "[";
    for (int i = 0; i < 50'001; ++i) many_streams += "10 0 R ";
    many_streams += "]";
    // Five run-length stages over bytes 0x81: each stage repeats them 64
    // times, past the page's decoding allowance.
    const std::string bomb = "stream:/Filter [/RunLengthDecode /RunLengthDecode /RunLengthDecode "
                             "/RunLengthDecode /RunLengthDecode]|" + std::string(64, '\x81');
    // LinesError expects the text model's own message behind the page number, and ContentError the
    // decoding error as it is, with the lines still readable. Clean is a success without findings,
    // Finding a success with exactly one.
    enum class Want { LinesError, ContentError, Clean, Finding };
    struct Case {
        const char* name;
        std::string pdf;
        Want want;
    };
    // The failures that the lines report are tried with and without a cover, because a page
    // without covers can return before its lines are read and could lose the error there. The
    // undecodable stream is the opposite case: the text model reads the page all the same, and
    // only the strict decoding refuses it.
    const Case cases[] = {
        {"more streams than a page allows, no cover",
         page_pdf("", "", "/Contents " + many_streams, {{10, "stream:|BT /F 12 Tf 100 700 Td (a) Tj ET"}}),
         Want::LinesError},
        {"more streams than a page allows, a cover",
         page_pdf("", "", "/Contents " + many_streams, {{10, std::string("stream:|") + kSecret + kBlackBar}}),
         Want::LinesError},
        {"a stream past the decoding allowance, no cover", page_pdf("", "", "/Contents 10 0 R", {{10, bomb}}),
         Want::LinesError},
        {"a stream past the allowance after a cover",
         page_pdf("", "", "/Contents [11 0 R 10 0 R]", {{10, bomb}, {11, std::string("stream:|") + kSecret + kBlackBar}}),
         Want::LinesError},
        {"undecodable content, no cover",
         page_pdf("", "", "/Contents 10 0 R", {{10, "stream:/Filter /FlateDecode|not flate"}}), Want::ContentError},
        {"text without covers", page_pdf(kSecret), Want::Clean},
        {"no content at all", page_pdf("", "", "/Contents null"), Want::Clean},
        {"text under a bar", page_pdf(std::string(kSecret) + kBlackBar), Want::Finding},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = open_bytes(c.pdf);
        const auto page = dovel_model::pages(doc).at(0);
        // Read directly, outside the audit, to give the message that the audit must pass on.
        const auto lines = dovel_edit::text::lines::text_lines_in(doc, page, false, false);
        const auto content = page_content(doc, page);
        auto got = audit_redactions(doc);
        switch (c.want) {
            case Want::LinesError:
                // If the direct reading succeeded, the case would no longer test which error comes
                // first.
                ASSERT_FALSE(lines);
                ASSERT_FALSE(got);
                // The page number is put in front of a line error only; the content error below is
                // compared without it.
                EXPECT_EQ(got.error().message(), "page 1: " + lines.error().message());
                break;
            case Want::ContentError:
                // Shows that the lines were readable, so the error the audit returns can only stem
                // from the content.
                ASSERT_TRUE(lines);
                ASSERT_FALSE(content);
                ASSERT_FALSE(got);
                EXPECT_EQ(got.error().message(), content.error().message());
                break;
            case Want::Clean:
                ASSERT_TRUE(got) << got.error().message();
                // Covers both ways to come out empty: text that nothing hides, and a /Contents
                // that holds no stream at all.
                EXPECT_TRUE(got->empty());
                break;
            case Want::Finding:
                ASSERT_TRUE(got) << got.error().message();
                ASSERT_EQ(got->size(), 1u);
                EXPECT_EQ((*got)[0].text, "Secret");
                break;
        }
    }
}

}  // namespace
}  // namespace dovel_audit
