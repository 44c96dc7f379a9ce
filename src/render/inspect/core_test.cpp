/*
 * Checks the inspection entry and the `Inspector` against small PDFs, most of them written in
 * memory by the tests so that page boxes, offsets and dictionary entries are known exactly. Many
 * tests go through `inspect` and compare the resulting `DocInfo`. Tests of allowances, text
 * readers and agreement between readers build an `Inspector` over a structure reader themselves;
 * that reader has to outlive the `Inspector`, which keeps a reference to it. The merge step is fed
 * hand-made `StructurePass` values, and the password test reads encrypted files from the corpus
 * and is skipped where its main file can't be read.
 */
#include "render/inspect/core.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <map>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "render/raster.h"
#include "render/test_util.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"
#include "testing/heap/heap_count.h"

namespace {

using namespace dovel_render::inspect::core;
using dovel_render::OpenError;
using dovel_render::inspect::DocInfo;
using dovel_render::test_util::bytes_of;
using dovel_render::test_util::lazy;
using dovel_render::test_util::pages_doc;
using dovel_render::test_util::whole;
using dovel_testing::PdfBuilder;

// A refusal is recorded as a non-fatal failure and an empty summary comes back, so the test runs
// on. Callers that index into a list therefore assert its size first.
DocInfo summary(const std::string& file, const std::optional<std::string>& password = std::nullopt) {
    auto r = inspect(bytes_of(file), password);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r ? *r : DocInfo{};
}

TEST(Inspect, PageBoxesSizesAndRotation) {
    PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 612 792] >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /Rotate 90 >>");
    pdf.object(4, "<< /Type /Page /Parent 2 0 R /UserUnit 2 >>");
    pdf.object(5, "<< /Type /Page /Parent 2 0 R /CropBox [10 20 310 420] >>");
    const auto file = pdf.build();
    auto info = summary(file);
    ASSERT_EQ(info.pages.size(), 3u);
    EXPECT_EQ(info.file_size, file.size());
    // The catalog has no /PageLabels, so labels are the page numbers counted from 1.
    EXPECT_EQ(info.pages[0].label, "1");
    EXPECT_EQ(info.pages[2].label, "3");
    EXPECT_EQ(info.pages[0].rotation, 90);
    // /Rotate 90 turns the inherited 612 by 792 box on its side, so width and height change
    // places.
    EXPECT_EQ(info.pages[0].width, 792);
    EXPECT_EQ(info.pages[0].height, 612);
    // /UserUnit 2 doubles the inherited box: 2 × 612 = 1224 and 2 × 792 = 1584.
    EXPECT_EQ(info.pages[1].width, 1224);
    EXPECT_EQ(info.pages[1].height, 1584);
    // The page's own /CropBox wins over the inherited /MediaBox. The box keeps its corner at 10,
    // 20, while the width is the difference 310 − 10 = 300.
    EXPECT_EQ(info.pages[2].box, (dovel_render::inspect::model::Rect4{10, 20, 310, 420}));
    EXPECT_EQ(info.pages[2].width, 300);
    EXPECT_TRUE(info.notes.empty());
}

// The summary needs each page's size once: a long page tree is walked
// without the renderer's list of its pages kept whole (about a kilobyte a
// page, its dictionaries and resources) at the peak.
TEST(Inspect, LongPageTreeWalkedWithoutKeepingItsPages) {
    constexpr int kPages = 4000;
    const std::string file = dovel_testing::paged_file(kPages, 100);
    const auto bytes = bytes_of(file);
    std::int64_t peak = 0;
    {
        // The file's bytes are made before the meter exists, so building them is outside the
        // measured stretch. The peak is read straight after the call, while the summary is still
        // held.
        dovel_testing::heap::PeakMeter meter;
        auto info = inspect(bytes, std::nullopt);
        peak = meter.peak();
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->pages.size(), std::size_t{kPages});
    }
    // About 2,100 bytes a page with the list kept, 990 without (most of
    // them the decoded object streams the walk read the pages from).
    EXPECT_LT(peak / kPages, 1400) << peak << " bytes at the peak";
}

TEST(Inspect, RefusalsAndPageCountCheck) {
    auto bad = inspect(bytes_of("not a pdf at all"), std::nullopt);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(),
              "the file is not a readable PDF: no readable page tree or cross-reference data was found");
    // Here the file parses but its page tree is empty, which has its own message, apart from that
    // for bytes with no PDF structure.
    auto none = inspect(bytes_of(pages_doc(0).build()), std::nullopt);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message(), "the file is not a readable PDF: the document has no pages");
    auto two = bytes_of(pages_doc(2).build());
    EXPECT_TRUE(check_pages(two, std::nullopt, 2).has_value());
    // The expected count is reported as the old one and the count found as the new one, hence
    // "from 3 to 2" for a two-page file.
    auto diff = check_pages(two, std::nullopt, 3);
    ASSERT_FALSE(diff.has_value());
    EXPECT_TRUE(std::holds_alternative<OpenError::NotPdf>(diff.error().kind()));
    EXPECT_EQ(diff.error().message(), "the file is not a readable PDF: the edit changed the page count from 3 to 2");
    // `inspect` refuses a document without pages, but this check compares counts alone, and 0
    // equals 0.
    EXPECT_TRUE(check_pages(bytes_of(pages_doc(0).build()), std::nullopt, 0).has_value());
}

// Gives nothing both when there is no corpus and when the named file can't be opened, so callers
// treat the two alike. A returned pointer is never null.
std::optional<std::shared_ptr<const std::vector<std::uint8_t>>> corpus_file(const std::string& name) {
    if (!dovel_testing::corpus_available()) return std::nullopt;
    std::ifstream in(dovel_testing::corpus_dir() / name, std::ios::binary);
    if (!in) return std::nullopt;
    return std::make_shared<const std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                             std::istreambuf_iterator<char>());
}

TEST(Inspect, PasswordsAbsentEmptyAndRight) {
    auto file = corpus_file("encrypted/opf_oo32-simple-open-nocopy-password.pdf");
    if (!file) GTEST_SKIP() << dovel_testing::kNoCorpus;
    auto none = inspect(*file, std::nullopt);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message(), "the document is protected by a password");
    // An empty password is not the same as none: it counts as an attempt, so the error says the
    // password is wrong rather than that one is needed.
    auto empty = inspect(*file, std::string());
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().message(), "the password is incorrect");
    auto right = inspect(*file, std::string("password"));
    ASSERT_TRUE(right.has_value()) << right.error().message();
    EXPECT_TRUE(right->encrypted);
    // Without the password the whole-file load ends holding nothing: that
    // is a failure, not an empty summary.
    auto pass = read_structure(*file, std::nullopt, right->pages);
    ASSERT_FALSE(pass.summary.has_value());
    EXPECT_EQ(pass.failure, "PDF is encrypted and requires a password");
    // This file opens without a password and is still reported as encrypted: the flag tells of the
    // encryption, not of whether a password was asked for. If the file is missing, just this last
    // part is left out.
    auto open = corpus_file("encrypted/opf_encryption_nocopy.pdf");
    if (open) {
        auto info = inspect(*open, std::nullopt);
        ASSERT_TRUE(info.has_value()) << info.error().message();
        EXPECT_TRUE(info->encrypted);
    }
}

TEST(Merge, FailuresBecomeNotesAndKeepEncryption) {
    DocInfo info;
    info.version = "1.4";
    info.pages.resize(1);
    StructurePass failed;
    failed.failure = "object ID 1 0 not found";
    // A failed pass brings no summary of its own, so the flag has to come from the last argument,
    // the renderer's /Encrypt. Losing it would show an encrypted file as a plain one.
    merge_structure(info, failed, true);
    EXPECT_TRUE(info.encrypted);
    ASSERT_EQ(info.notes.size(), 1u);
    EXPECT_EQ(info.notes[0],
              "Some document structure (bookmarks, comments, fields) could not be read: object ID 1 0 not found");
    DocInfo crashed;
    StructurePass fault;
    fault.fault = "boom";
    merge_structure(crashed, fault, false);
    EXPECT_EQ(crashed.notes.at(0), "Document structure inspection crashed and was skipped: boom");
    DocInfo good;
    good.version = "1.7";
    good.file_size = 9;
    StructurePass ok;
    ok.summary.emplace();
    ok.summary->title = "T";
    // The pass's summary has no version or file size set. Replacing the whole of `good` with it
    // would lose the renderer's 1.7 and 9, so the merge must carry those over while taking the
    // title from the pass.
    merge_structure(good, ok, false);
    EXPECT_EQ(good.version, "1.7");
    EXPECT_EQ(good.file_size, 9u);
    EXPECT_EQ(good.title, "T");
}

TEST(Fill, InformationAndCustomProperties) {
    std::string custom;
    for (int i = 0; i < 260; ++i) custom += "/K" + std::to_string(i) + " (v) ";
    auto pdf = pages_doc(1, "/MarkInfo << /Marked true >> /URI << /Base (http://a.example/) >>");
    pdf.object(9, "<< /Title ( Report ) /Foo ( x ) /Num 3 /Empty () /CreationDate (D:2020) " + custom + " >>");
    pdf.trailer("/Info 9 0 R");
    auto info = summary(pdf.build());
    EXPECT_EQ(info.title, "Report");
    // Foo and the 260 K entries make 261 candidates, more than `kMaxCustomProperties` lets in.
    ASSERT_EQ(info.custom_properties.size(), 256u);
    // Values are trimmed, and the order of the dictionary is kept: Foo is written ahead of the K
    // entries and so comes first.
    EXPECT_EQ(info.custom_properties[0], (std::pair<std::string, std::string>{"Foo", "x"}));
    EXPECT_TRUE(info.tagged);
    EXPECT_EQ(info.base_uri, "http://a.example/");
    EXPECT_FALSE(info.encrypted);
    // Without an /AcroForm the XFA kind has no value at all, which differs from false, the answer
    // for a static form.
    EXPECT_FALSE(info.xfa_dynamic.has_value());
}

// A file whose cross-reference offsets are all one byte off (one byte lost
// near the start) opens only through a repair: the document information and
// the tagged flag are those of the trailer and catalog the COS store's repair
// finds.
TEST(Fill, InformationFromTheRepairedTrailer) {
    // The map is ordered by object number, and so is `offsets` below; the cross-reference rows,
    // which carry no number themselves, thus come out in the order 1 to 4.
    const std::map<int, std::string> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R /MarkInfo << /Marked true >> >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>"},
        {3, "<< /Type /Page /Parent 2 0 R >>"},
        {4, "<< /Title (Repaired title) /Author (Ann) /Dept (R&D) >>"}};
    for (const bool shifted : {false, true}) {
        std::string file = "%PDF-1.4\n%a comment line\n";
        std::map<int, std::size_t> offsets;
        for (const auto& [n, body] : objects) {
            offsets[n] = file.size();
            file += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
        }
        const std::size_t xref = file.size();
        file += "xref\n0 5\n0000000000 65535 f \n";
        // A row must be exactly 20 bytes long: ten digits, a space, five digits, a space, the
        // letter, then a space and a newline. Dropping the space before the newline would break
        // the table in the intact file too.
        for (const auto& [n, at] : offsets) file += fmt::format("{:010} 00000 n \n", at);
        file += fmt::format("trailer\n<< /Size 5 /Root 1 0 R /Info 4 0 R >>\nstartxref\n{}\n%%EOF\n", xref);
        // The byte is taken from the comment line ahead of object 1, so no object is damaged, but
        // all the objects and the table now start one byte before their recorded places.
        if (shifted) file.erase(file.find("comment"), 1);
        const auto info = summary(file);
        EXPECT_EQ(info.title, "Repaired title") << shifted;
        EXPECT_EQ(info.author, "Ann") << shifted;
        // Just /Dept is custom; /Title and /Author have fields of their own.
        EXPECT_EQ(info.custom_properties.size(), 1u) << shifted;
        EXPECT_TRUE(info.tagged) << shifted;
    }
}

// A file whose content stream lost its carriage returns after it was
// written: every later offset is off. The whole-file reader finds no page
// tree; the COS store's repair does, and the summary is read from it.
TEST(Fill, RepairedDocumentWhenTheWholeFileReaderFindsNoPages) {
    const std::string content = "BT\r\n/F0 36 Tf\r\n50 700 Td\r\n(Hi) Tj\r\nET\r\n";
    const std::vector<std::string> objects = {
        "<< /Kids [2 0 R] /Type /Pages /Count 1 >>",
        "<< /Parent 1 0 R /MediaBox [0 0 612 792] /Resources 3 0 R /Type /Page /Contents 4 0 R >>",
        "<< /Font << /F0 << /BaseFont /Times-Italic /Subtype /Type1 >> >> >>",
        fmt::format("<< /Length {} >>\nstream\n{}endstream", content.size(), content),
        "<< /Pages 1 0 R /Type /Catalog /Outlines 6 0 R >>",
        "<< /First 7 0 R /Last 7 0 R /Count 1 >>",
        "<< /Title (Only) /Parent 6 0 R /Dest [2 0 R /Fit] >>"};
    std::string file = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(file.size());
        file += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
    }
    const std::size_t xref = file.size();
    // Entry 0, the head of the free list, is counted too, so seven objects give a section and a
    // /Size of 8.
    file += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
    for (auto at : offsets) file += fmt::format("{:010} 00000 n \n", at);
    file += fmt::format("trailer\n<< /Root 5 0 R /Size {} >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
    std::string lost = file;
    // Drops the carriage return and searches on from the newline now in its place. The content has
    // five such pairs, so objects 5 to 7 (the catalog among them) and the table start five bytes
    // early, and the stream's /Length is five too large.
    for (auto at = lost.find("\r\n"); at != std::string::npos; at = lost.find("\r\n", at)) lost.erase(at, 1);
    for (const auto& f : {file, lost}) {
        const auto info = summary(f);
        ASSERT_EQ(info.pages.size(), 1u);
        ASSERT_EQ(info.fonts.size(), 1u) << (f == file ? "intact" : "carriage returns lost");
        EXPECT_EQ(info.fonts[0].name, "Times-Italic");
        ASSERT_EQ(info.outline.size(), 1u);
        EXPECT_EQ(info.outline[0].title, "Only");
        // A successful repair is not reported: neither variant may leave a note.
        EXPECT_TRUE(info.notes.empty());
    }
}

TEST(Fill, HugeCustomValueIsChargedEachTime) {
    auto pdf = pages_doc(1);
    std::string refs;
    // Forty keys refer to one 2 MiB string. Were it charged once per object instead of once per
    // use, all forty would fit and the summary would hold 80 MiB of text.
    for (int i = 0; i < 40; ++i) refs += "/C" + std::to_string(i) + " 8 0 R ";
    pdf.object(8, "(" + std::string(2 * 1024 * 1024, 'a') + ")");
    pdf.object(9, "<< " + refs + " >>");
    pdf.trailer("/Info 9 0 R");
    auto s = lazy(pdf.build());
    ASSERT_TRUE(s);
    // `fill` is called directly because the allowance left over is read from the `Inspector`
    // afterwards, and `inspect` doesn't hand its own out.
    Inspector inspector(*s);
    DocInfo info;
    inspector.fill(info);
    EXPECT_EQ(info.custom_properties.size(), 31u);  // 64 MiB / (2 MiB + key)
    // The 31 values took 62 of the 64 MiB. What is left is short of 2 MiB by the keys charged,
    // which is why the 32nd value did not fit.
    EXPECT_LT(inspector.text_allowance, 3u * 1024 * 1024);
}

TEST(Fill, XfaKind) {
    struct Case {
        std::string catalog;
        std::optional<bool> want;
    };
    // The comment, the prefixed root element and the space after "forbidden" are there to be coped
    // with: a match on the exact text of the element would miss the setting.
    const std::string config =
        "<xdp:xdp xmlns:xdp='x'><!-- c --><config><acrobat><acrobat7><dynamicRender> forbidden "
        "</dynamicRender></acrobat7></acrobat></config></xdp:xdp>";
    // No value means no XFA, false a static form, true a dynamic one. A form is static when its
    // configuration forbids dynamic rendering, whether that stands in a named packet or in a
    // single stream, and /NeedsRendering true overrides it. The first array ends in a name with no
    // packet after it, which must be tolerated.
    const Case cases[] = {
        {"", std::nullopt},
        {"/AcroForm << /XFA [(template) 8 0 R (config)] >>", true},
        {"/AcroForm << /XFA [(config) 9 0 R] >>", false},
        {"/AcroForm << /XFA [(config) 9 0 R] >> /NeedsRendering true", true},
        {"/AcroForm << /XFA 9 0 R >>", false},
        {"/AcroForm << /XFA 8 0 R >>", true},
    };
    for (const auto& c : cases) {
        auto pdf = pages_doc(1, c.catalog);
        pdf.stream(8, "", "<template/>");
        pdf.stream(9, "", config);
        auto info = summary(pdf.build());
        EXPECT_EQ(info.xfa_dynamic, c.want) << c.catalog;
    }
}

TEST(Readers, TextsAllowancesAndDates) {
    auto pdf = pages_doc(1);
    pdf.object(9, "<< /Subtype /FreeText /IT /FreeTextTypeWriter /Contents (  typed \\n) /N /#20#20#20#20#20#20 "
                  "/S (twelve bytes) /U (\\000 x \\000) >>");
    pdf.object(10, "<< /Contents (  spaced  ) >>");
    auto s = lazy(pdf.build());
    ASSERT_TRUE(s);
    Inspector inspector(*s);
    const auto* d = *s->get_dictionary({9, 0});
    // The /Contents of typewriter free text keeps its outer white space, which is part of what was
    // typed; the plain dictionary 10 below has its text trimmed.
    EXPECT_EQ(inspector.text(*d, "Contents"), "  typed \n");
    EXPECT_EQ(inspector.text(**s->get_dictionary({10, 0}), "Contents"), "spaced");
    EXPECT_EQ(inspector.text(*d, "U"), "x");
    // /S has twelve bytes against an allowance of 10, so it is refused, which is an error and not
    // a missing text, and nothing is charged for it.
    std::uint64_t allowance = 10;
    EXPECT_FALSE(inspector.budgeted_text_within(*d, "S", allowance).has_value());
    EXPECT_EQ(allowance, 10u);
    // The name /N is six spaces, which trim to nothing: the result is "no text", not a refusal.
    // The six bytes read are charged all the same, leaving 10 − 6 = 4.
    auto blank = inspector.budgeted_text_within(*d, "N", allowance);
    ASSERT_TRUE(blank.has_value());
    EXPECT_FALSE(blank->has_value());
    EXPECT_EQ(allowance, 4u);
    // Seconds and time zone are dropped, a doubled "D:" prefix is stripped as a whole, and a text
    // too short to hold a time is returned as it stands.
    EXPECT_EQ(pretty_date("D:20240131235959+01'00'"), "2024-01-31 23:59");
    EXPECT_EQ(pretty_date("D:D:202401312359"), "2024-01-31 23:59");
    EXPECT_EQ(pretty_date("2024"), "2024");
    // White space outside ASCII is trimmed as well, so the trimming has to work on characters and
    // not on single bytes.
    EXPECT_EQ(trimmed_text(Object::name("\xE2\x80\x83x\xC2\xA0")), "x");
}

TEST(Readers, LazyAndWholeFileAgree) {
    auto pdf = pages_doc(3, "/PageLabels << /Nums [0 << /S /r >> 2 << /P (A-) /S /D >>] >> /Outlines 20 0 R",
                         "/Dur 2");
    pdf.object(20, "<< /Type /Outlines /First 21 0 R /Count 2 >>");
    pdf.object(21, "<< /Title (One) /Parent 20 0 R /Next 22 0 R /Dest [4 0 R /Fit] >>");
    pdf.object(22, "<< /Title (Two) /Parent 20 0 R /A << /S /URI /URI (http://x.example/) >> >>");
    pdf.object(9, "<< /Title (T) >>");
    pdf.trailer("/Info 9 0 R");
    const auto file = pdf.build();
    auto l = lazy(file);
    auto w = whole(file);
    ASSERT_TRUE(l && w);
    DocInfo a, b;
    // Within `inspect` the pages come from the renderer before the structure is read. Here blank
    // ones are put in so that the labels have entries to go to.
    a.pages.resize(3);
    b.pages.resize(3);
    Inspector(*l).fill(a);
    Inspector(*w->reader).fill(b);
    EXPECT_EQ(a.title, b.title);
    ASSERT_EQ(a.outline.size(), 2u);
    ASSERT_EQ(b.outline.size(), 2u);
    // Pages are indexed from 0, so the destination 4 0 R, the second page, gives 1.
    EXPECT_EQ(a.outline[0].page, 1u);
    EXPECT_EQ(b.outline[0].page, 1u);
    // The second label range starts at page index 2 and numbers afresh from 1, with its prefix in
    // front.
    EXPECT_EQ(a.pages[2].label, "A-1");
    EXPECT_EQ(b.pages[2].label, "A-1");
    EXPECT_EQ(a.transitions.size(), 3u);
    EXPECT_EQ(b.transitions.size(), 3u);
}

}  // namespace

namespace {

using namespace dovel_render::inspect::core;

TEST(Fill, XfaPacketIsReadUpToItsLimit) {
    const std::string config =
        "<config><acrobat><acrobat7><dynamicRender>forbidden</dynamicRender></acrobat7></acrobat></config>";
    for (bool padded : {false, true}) {
        auto pdf = dovel_render::test_util::pages_doc(1, "/AcroForm << /XFA 9 0 R >>");
        // With the padding, the configuration starts at offset `kXfaLimit`, the first byte past
        // what is read. The unpadded run shows that the same text is otherwise found.
        pdf.stream(9, "", (padded ? std::string(kXfaLimit, ' ') : std::string()) + config);
        auto info = inspect(dovel_render::test_util::bytes_of(pdf.build()), std::nullopt);
        ASSERT_TRUE(info.has_value());
        // Past the first 16 MiB the packet is not read: no "forbidden" seen.
        EXPECT_EQ(info->xfa_dynamic, padded);
    }
}

TEST(PanicMessage, TextOfACaughtFault) {
    auto caught = [](auto thrower) {
        try {
            thrower();
        } catch (...) {
            // `std::current_exception` has to be called inside the handler; outside it gives a
            // null pointer, and the message would be "unknown panic" for any fault.
            return dovel_render::raster::panic_message(std::current_exception());
        }
        // Reached when nothing was thrown; the empty text matches none of the expectations below,
        // so that case fails too.
        return std::string();
    };
    EXPECT_EQ(caught([] { throw std::runtime_error("broken"); }), "broken");
    EXPECT_EQ(caught([] { throw std::string("owned"); }), "owned");
    // A thrown literal arrives as a `const char*`, which a handler for `std::string` doesn't
    // catch, so it needs a case of its own.
    EXPECT_EQ(caught([] { throw "fixed"; }), "fixed");
    EXPECT_EQ(caught([] { throw 7; }), "unknown panic");
    EXPECT_EQ(dovel_render::raster::panic_message(nullptr), "unknown panic");
}

}  // namespace
