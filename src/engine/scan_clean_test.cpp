// Scanned pages cleaned up in place: which pages are scans and which of
// their pictures are cleaned, the reasons pictures are left alone, the
// three stages and their refusals, the written-back image objects, undo,
// and the picture search inside Forms.
#include "engine/scan_clean.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "engine/copy_image.h"
#include "engine/protection.h"
#include "engine/session.h"
#include "optimize/images.h"
#include "testing/pdf_builder.h"

namespace dovel_engine::scan_clean {
namespace {

using dovel_testing::PdfBuilder;
using session::DocId;
using session::Session;
using Shared = std::shared_ptr<const std::vector<std::uint8_t>>;

// Copies the characters into a byte vector, so binary data with zero bytes survives unchanged.
Shared shared(const std::string& s) { return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end()); }

// Grey samples of an unevenly lit sheet with a few dark strokes.
std::string grey_scan(std::uint32_t w, std::uint32_t h) {
    std::string s(std::size_t{w} * h, '\0');
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // Brightness climbs from 170 at the left edge to 219 at the right one for a width of
            // 64 (50 * 63 / 64 truncates to 49).
            int v = 170 + static_cast<int>(50.0 * x / w);
            // Strokes lie on rows 3, 11, 19 and so on. With a width of 64 they run from column 13
            // to 50, leaving a bare margin on both sides.
            if (y % 8 == 3 && x > w / 5 && x < w * 4 / 5) v = 40;
            s[std::size_t{y} * w + x] = static_cast<char>(v);
        }
    return s;
}

// A 64 x 64 grey image dictionary (without /Length) and its data.
struct Img {
    // There is no /Filter here, and several tests depend on that: finding one afterwards shows
    // that the object was rewritten.
    std::string dict = "/Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceGray /BitsPerComponent 8";
    std::string data = grey_scan(64, 64);
};

// Pages of 200 x 200 points: page k (from 0) is object 10 + 2k with its
// content at 11 + 2k; `xobjects` are the resources every page shares
// (object 3), the images from object 50 on.
std::string doc_of(const std::vector<std::string>& contents, const std::string& xobjects,
                   const std::vector<Img>& images, PdfBuilder extra = {}) {
    // Objects the caller has put in `extra`, such as Forms, end up in the same file. Their numbers
    // must avoid those used here.
    PdfBuilder b = std::move(extra);
    std::string kids;
    for (std::size_t k = 0; k < contents.size(); ++k) {
        // Page and content numbers reach 48 and 49 at the twentieth page; one more would collide
        // with the first image at 50.
        const auto page = static_cast<std::uint32_t>(10 + 2 * k);
        kids += fmt::format("{} 0 R ", page);
        b.object(page, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources 3 0 R "
                                   "/Contents {} 0 R >>",
                                   page + 1));
        b.stream(page + 1, "", contents[k]);
    }
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, contents.size()));
    b.object(3, fmt::format("<< /XObject << {} >> >>", xobjects));
    for (std::size_t i = 0; i < images.size(); ++i)
        b.stream(static_cast<std::uint32_t>(50 + i), images[i].dict, images[i].data);
    return b.build();
}

// The matrix stretches the unit square an image is drawn in to 200 x 200 points, so the picture
// covers the whole page.
constexpr const char* kFull = "q 200 0 0 200 0 0 cm /Im0 Do Q";

// When opening fails the test is marked as failed but goes on with id 0.
DocId open(Session& s, const std::string& file) {
    auto id = s.open("scan.pdf", std::nullopt, shared(file), std::nullopt);
    EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().message());
    return id.value_or(0);
}

// An empty page list stands for the whole document. On an error the expectation fails and an empty
// report comes back, so later checks still have something to read.
ScanCleanReport cleaned(Session& s, DocId id, std::vector<std::uint64_t> pages = {},
                        ScanCleanSettings settings = ScanCleanSettings::default_()) {
    auto r = s.enhance_scanned_pages(id, pages, settings);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r.value_or(ScanCleanReport{});
}

const dovel_cos::object::Stream* image(Session& s, DocId id, std::uint32_t num) {
    // The static holder keeps the object alive behind the returned pointer. The next call replaces
    // it, so a pointer from an earlier call must not be used after that.
    static dovel_cos::document::SharedObject held;
    held = s.get(id)->editor->cos.get(num, 0);
    return held ? held->as_stream() : nullptr;
}

TEST(ScanClean, AFullPageImageIsCleanedInPlaceAndUndoneInOneStep) {
    Session s;
    const DocId id = open(s, doc_of({kFull}, "/Im0 50 0 R", {Img{}}));
    // Copies the stream's data instead of keeping the pointer, since the later calls to `image`
    // replace the held object.
    const auto before = image(s, id, 50)->data;
    const auto report = cleaned(s, id);
    EXPECT_EQ(report.pages_cleaned, std::vector<std::uint64_t>{0});
    EXPECT_EQ(report.images, 1u);
    EXPECT_TRUE(report.not_scanned.empty());
    EXPECT_TRUE(report.skipped.empty());
    const auto* after = image(s, id, 50);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->dict.int_("Width"), 64);
    EXPECT_EQ(after->dict.name("ColorSpace"), "DeviceGray");
    EXPECT_EQ(after->dict.int_("BitsPerComponent"), 8);
    // The source had no filter; the cleaned samples come back Flate-compressed while size, colour
    // space and depth stay as they were.
    EXPECT_EQ(after->dict.name("Filter"), "FlateDecode");
    auto undone = s.undo(id);
    ASSERT_TRUE(undone);
    EXPECT_EQ(undone->text, kLabel);
    // After the undo the data has its former length and the filter is gone again, which together
    // show that the former stream is back.
    EXPECT_EQ(image(s, id, 50)->data.view().size(), before.view().size());
    EXPECT_FALSE(image(s, id, 50)->dict.contains("Filter"));
}

TEST(ScanClean, AJpegScanStaysAJpegOfTheSameSizeAndColours) {
    std::vector<std::uint8_t> rgb;
    // Red and green are equal and blue is c / 2 + 100, so the channels differ: a stroke of 40
    // becomes (40, 40, 120). The picture is therefore truly coloured, not grey stored as RGB.
    for (char c : grey_scan(64, 64)) rgb.insert(rgb.end(), {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c),
                                                            static_cast<std::uint8_t>(static_cast<std::uint8_t>(c) / 2 + 100)});
    const auto jpeg = dovel_optimize::images::jpeg(rgb, 3, 64, 64, 90);
    ASSERT_TRUE(jpeg);
    Img photo{"/Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
              "/Filter /DCTDecode",
              std::string(jpeg->begin(), jpeg->end())};
    Session s;
    const DocId id = open(s, doc_of({kFull}, "/Im0 50 0 R", {photo}));
    const auto report = cleaned(s, id);
    EXPECT_EQ(report.images, 1u);
    const auto* after = image(s, id, 50);
    EXPECT_EQ(after->dict.name("Filter"), "DCTDecode");
    EXPECT_EQ(after->dict.name("ColorSpace"), "DeviceRGB");
    EXPECT_EQ(after->dict.int_("Height"), 64);
    const auto held = after->data.view();
    // The stream must differ from the JPEG that went in; otherwise the image could have been
    // reported as cleaned without being rewritten.
    EXPECT_FALSE(held.size() == jpeg->size() && std::equal(held.begin(), held.end(), jpeg->begin()));
}

// Each page is 40000 square points, so a picture's share is its width times its height divided by
// that. One document holds all the cases, and the report shows on which side of the limits each
// page falls.
TEST(ScanClean, CoverageDecidesWhichPagesAreScans) {
    // Object 60 is a Form drawing image 51, which is large enough for 10 %
    // of the page; object 61 draws a 4 x 4 picture.
    Img big;
    Img tiny;
    tiny.dict = "/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8";
    tiny.data = std::string(16, '\x80');
    Img strip;
    strip.dict = "/Type /XObject /Subtype /Image /Width 1 /Height 600 /ColorSpace /DeviceGray /BitsPerComponent 8";
    strip.data = std::string(600, '\x80');
    PdfBuilder forms;
    // Both Forms have a unit box and an identity matrix inside, so the matrix on the page alone
    // decides how much they cover. They differ in their picture: 64 x 64 is 4096 pixels, 4 x 4
    // only 16.
    forms.stream(60, "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /P 51 0 R >> >>",
                 "q 1 0 0 1 0 0 cm /P Do Q");
    forms.stream(61, "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /P 52 0 R >> >>",
                 "q 1 0 0 1 0 0 cm /P Do Q");
    const std::string xobjects = "/Im0 50 0 R /Big 51 0 R /Tiny 52 0 R /Strip 53 0 R /F 60 0 R /G 61 0 R";
    // The totals are 0.6 for the first page and 0.55 for the next two. The second loses its Forms,
    // each under 0.1, and falls back to 0.45; the third keeps its Form, whose share is exactly
    // 0.1. The strip is one pixel wide, and the last Form would need 10000 pixels, so these two
    // pages total 0.
    const std::vector<std::string> pages = {
        // two images of 30 % each
        "q 200 0 0 60 0 0 cm /Im0 Do Q q 200 0 0 60 0 100 cm /Big Do Q",
        // 45 % image and two small Forms of 5 % each
        "q 200 0 0 90 0 0 cm /Im0 Do Q q 100 0 0 20 0 100 cm /F Do Q q 100 0 0 20 100 100 cm /F Do Q",
        // 45 % image and a Form of 10 %
        "q 200 0 0 90 0 0 cm /Im0 Do Q q 200 0 0 20 0 100 cm /F Do Q",
        // a 1 x 600 strip over the whole page
        "q 200 0 0 200 0 0 cm /Strip Do Q",
        // a Form whose picture is too small for what it covers
        "q 200 0 0 200 0 0 cm /G Do Q",
    };
    Session s;
    const DocId id = open(s, doc_of(pages, xobjects, {big, Img{}, tiny, strip}, forms));
    const auto report = cleaned(s, id);
    EXPECT_EQ(report.pages_cleaned, (std::vector<std::uint64_t>{0, 2}));
    // Objects 50 and 51 are the two images. Object 51 is cleaned because the first page draws it
    // directly, although the third page reaches it through a Form.
    EXPECT_EQ(report.images, 2u);
    EXPECT_EQ(report.not_scanned, (std::vector<std::uint64_t>{1, 3, 4}));
    ASSERT_EQ(report.skipped.size(), 1u);
    // The same Form on the second page is not listed, since pictures are reported only for pages
    // that count as scans.
    EXPECT_EQ(report.skipped[0], (SkippedImage{{2}, "F", kInForm}));
}

TEST(ScanClean, AnImageDrawnOnSeveralPagesIsOneTarget) {
    Session s;
    const DocId id = open(s, doc_of({kFull, "0 0 m 1 1 l S", kFull}, "/Im0 50 0 R", {Img{}}));
    // The list is out of order and repeats a page, yet the report names each page once, in
    // ascending order.
    const auto report = cleaned(s, id, {2, 0, 2});
    EXPECT_EQ(report.pages_cleaned, (std::vector<std::uint64_t>{0, 2}));
    EXPECT_EQ(report.images, 1u);
    // Skipped: both pages on one entry.
    auto level0 = s.enhance_scanned_pages(id, {}, ScanCleanSettings{false, false, 0});
    // With every stage off, the image is refused before any cleaning runs, and the entry carries
    // the target's whole page list.
    ASSERT_TRUE(level0);
    ASSERT_EQ(level0->skipped.size(), 1u);
    EXPECT_EQ(level0->skipped[0], (SkippedImage{{0, 2}, "Im0", kAlreadyClean}));
    // The middle page only strokes a line, so it has no pictures and its coverage is 0.
    EXPECT_EQ(level0->not_scanned, std::vector<std::uint64_t>{1});
    EXPECT_EQ(level0->images, 0u);
}

TEST(ScanClean, NothingRewrittenMakesNoUndoStep) {
    Session s;
    const DocId id = open(s, doc_of({kFull}, "/Im0 50 0 R", {Img{}}));
    // Taken before the call to show that a run which rewrites nothing leaves the display
    // generation alone, besides adding no undo step.
    const auto generation = s.get(id)->display_generation;
    const auto report = cleaned(s, id, {}, ScanCleanSettings{false, false, 0});
    EXPECT_EQ(report.images, 0u);
    EXPECT_EQ(s.get(id)->display_generation, generation);
    EXPECT_FALSE(s.undo(id));
}

// Every picture fills its page, so the page always counts as a scan and the outcome depends on the
// picture alone. Comparing the complete entry also pins the exact wording of the reason.
TEST(ScanClean, ReasonsPicturesAreLeftAlone) {
    const std::string grey = "/Type /XObject /Subtype /Image /Width 64 /Height 64";
    const std::string bpc8 = " /BitsPerComponent 8";
    // Except in the short-data case, the data is as long as the format asks for, so the length
    // can't be the cause of a refusal. Three bits per sample need 64 * 3 / 8 = 24 bytes a row, and
    // one bit needs 8 bytes a row, 512 in all. `what` only labels failures.
    struct Case {
        const char* what;
        std::string dict;
        std::string data;
        std::string reason;
    } cases[] = {
        {"16 bits", grey + " /ColorSpace /DeviceGray /BitsPerComponent 16", std::string(64 * 64 * 2, 'x'),
         "it has 16 bits per sample (8, and 1 for black and white, are supported)"},
        {"3 bits", grey + " /ColorSpace /DeviceGray /BitsPerComponent 3", std::string(64 * 24, 'x'),
         "it has 3 bits per sample (8, and 1 for black and white, are supported)"},
        {"CMYK", grey + bpc8 + " /ColorSpace /DeviceCMYK", std::string(64 * 64 * 4, 'x'),
         "its colour space is not grey or RGB (CMYK, indexed and special colours are not supported yet)"},
        {"indexed", grey + bpc8 + " /ColorSpace [/Indexed /DeviceRGB 1 <000000FFFFFF>]", std::string(64 * 64, '\1'),
         "its colour space is not grey or RGB (CMYK, indexed and special colours are not supported yet)"},
        {"colour key", grey + bpc8 + " /ColorSpace /DeviceGray /Mask [0 10]", grey_scan(64, 64), kColourKey},
        {"decode array", grey + bpc8 + " /ColorSpace /DeviceGray /Decode [1 0]", grey_scan(64, 64),
         "its decode array remaps the samples"},
        {"short data", grey + bpc8 + " /ColorSpace /DeviceGray", std::string(100, 'x'),
         "its data could not be decoded, or is shorter than its size says"},
        {"stencil", "/Type /XObject /Subtype /Image /Width 64 /Height 64 /ImageMask true", std::string(512, '\0'),
         "it is a stencil mask, not a picture"},
        {"black and white", grey + " /ColorSpace /DeviceGray /BitsPerComponent 1", std::string(512, '\x55'),
         kBlackAndWhite},
    };
    for (const auto& c : cases) {
        // A new session for each case keeps the undo check honest: no earlier case can have left a
        // step behind.
        Session s;
        const DocId id = open(s, doc_of({kFull}, "/Im0 50 0 R", {Img{c.dict, c.data}}));
        const auto report = cleaned(s, id);
        EXPECT_EQ(report.images, 0u) << c.what;
        ASSERT_EQ(report.skipped.size(), 1u) << c.what;
        EXPECT_EQ(report.skipped[0], (SkippedImage{{0}, "Im0", c.reason})) << c.what;
        EXPECT_FALSE(s.undo(id)) << c.what;
    }
}

TEST(ScanClean, ABlackAndWhiteScanIsOnlyDespeckledAndStaysOneBit) {
    // 64 x 64 white with one isolated black pixel and a black bar.
    std::string bits(8 * 64, '\xFF');
    // Each row is 8 bytes with the leftmost pixel in the highest bit. Byte 2 with 0x10 cleared is
    // therefore column 2 * 8 + 3 = 19 in row 10.
    bits[10 * 8 + 2] = static_cast<char>(0xFF & ~0x10);
    // Clears byte 4 in rows 30 to 33, a solid block 8 pixels wide and 4 high that despeckling must
    // not take for a speck.
    for (int y = 30; y < 34; ++y) bits[static_cast<std::size_t>(y) * 8 + 4] = '\0';
    Img one{"/Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceGray /BitsPerComponent 1", bits};
    Session s;
    const DocId id = open(s, doc_of({kFull}, "/Im0 50 0 R", {one}));
    // The other stages are on as well, yet a one-bit image gets despeckling alone, whatever the
    // level.
    const auto report = cleaned(s, id, {}, ScanCleanSettings{true, true, 50});
    EXPECT_EQ(report.images, 1u);
    const auto* after = image(s, id, 50);
    EXPECT_EQ(after->dict.int_("BitsPerComponent"), 1);
    const auto decoded = after->decoded();
    ASSERT_TRUE(decoded);
    // Stops the test on a wrong length, because the checks below index into the decoded bytes.
    ASSERT_EQ(decoded->size(), bits.size());
    EXPECT_EQ((*decoded)[10 * 8 + 2], 0xFF);  // the speck is gone
    EXPECT_EQ((*decoded)[31 * 8 + 4], 0);     // the bar stays
}

TEST(ScanClean, AnImageStoredInsideTheResourcesIsReportedPerOccurrence) {
    // PDF files hold streams as indirect objects, so the nested form is made in memory after
    // opening. The page draws the image twice to give two occurrences.
    auto doc = dovel_cos::document::Document::open(shared(doc_of({kFull + std::string(" ") + kFull}, "/Im0 50 0 R", {Img{}})));
    ASSERT_TRUE(doc);
    // The resources hold the image stream itself rather than a reference.
    const auto img = doc->get(50, 0);
    dovel_cos::object::Dict xobjects;
    xobjects.set("Im0", *img);
    dovel_cos::object::Dict resources;
    resources.set("XObject", dovel_cos::object::Object(std::move(xobjects)));
    doc->set(3, 0, dovel_cos::object::Object(std::move(resources)));
    // The clone is taken after object 3 was replaced, so the job sees the nested stream. Settings
    // stay at their defaults because only `classify` runs here and it never reads them.
    ScanCleanJob job{doc->clone(), {}, {}, 0, {}};
    dovel_render::inspect::model::PageInfo info;
    info.box = {0, 0, 200, 200};
    info.width = info.height = 200;
    const std::vector<dovel_render::inspect::model::PageInfo> pages{info};
    const std::vector<std::uint64_t> wanted{0};
    classify(job, pages, wanted);
    EXPECT_TRUE(job.targets.empty());
    ASSERT_EQ(job.report.skipped.size(), 2u);
    EXPECT_EQ(job.report.skipped[0], (SkippedImage{{0}, "Im0", kInResources}));
    // Two equal entries for one page: occurrences without a reference are not merged, unlike
    // images that have one.
    EXPECT_EQ(job.report.skipped[1], job.report.skipped[0]);
}

TEST(ScanClean, RefusalsOfTheStages) {
    Session s;
    const DocId id = open(s, doc_of({kFull, kFull, kFull}, "/Im0 50 0 R", {Img{}}));
    // Pages are 0-based here but 1-based in the message, so index 3 is reported as page 4. The
    // first page out of range is named, and the valid index 1 is not worked on its own.
    auto bad = s.enhance_scanned_pages(id, {1, 3, 7}, {});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "there is no page 4: the document has 3");
    EXPECT_EQ(s.enhance_scanned_pages(99, {}, {}).error().message(), "no such document");
    // Cancelled before the last target.
    auto job = s.scan_clean_job(id, {}, {});
    ASSERT_TRUE(job);
    // All three pages draw the same image, so there is one target and the callback's first call,
    // with 0 of 1, already stops the work.
    auto stopped = std::move(*job).work([](std::size_t, std::size_t) { return false; });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(), "cancelled");
    // An outcome made before another edit is refused whole.
    auto stale = s.scan_clean_job(id, {}, {});
    ASSERT_TRUE(stale);
    auto worked = std::move(*stale).work({});
    ASSERT_TRUE(worked);
    // This edit comes between making the outcome and applying it, so the outcome's generation is
    // no longer the document's.
    ASSERT_TRUE(s.enhance_scanned_pages(id, {0}, {}));
    auto late = s.apply_scan_clean(id, std::move(*worked));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message(), kChanged);
}

TEST(ScanClean, AnEncryptedDocumentNeedsTheRightToChangeIt) {
    Session s;
    const DocId id = open(s, doc_of({kFull}, "/Im0 50 0 R", {Img{}}));
    protection::Protection p;
    // Only the password for permissions is set, so the saved file still opens without one, but
    // with restricted rights.
    p.permissions_password = "owner";
    ASSERT_TRUE(s.apply(id, edit::Edit{edit::Protect{p}}));
    auto saved = s.save_bytes(id);
    ASSERT_TRUE(saved);
    auto locked = s.open("locked.pdf", std::nullopt, *saved, std::nullopt);
    ASSERT_TRUE(locked);
    auto refused = s.enhance_scanned_pages(*locked, {}, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "the document's security settings don't allow changes to the document; open it with the owner "
              "password to make this change");
    // The same bytes opened with the owner password are accepted, so the refusal above depends on
    // the rights and not on encryption itself.
    auto owner = s.open("owner.pdf", std::nullopt, *saved, std::string("owner"));
    ASSERT_TRUE(owner);
    EXPECT_TRUE(s.enhance_scanned_pages(*owner, {}, {}));
}

TEST(ScanClean, WriteBackRefusesAReferenceThatIsNoLongerAnImage) {
    Session s;
    const DocId id = open(s, doc_of({kFull}, "/Im0 50 0 R", {Img{}}));
    auto job = s.scan_clean_job(id, {}, {});
    ASSERT_TRUE(job);
    auto worked = std::move(*job).work({});
    ASSERT_TRUE(worked);
    // A copy, because the unaltered list is needed again for the batch at the end.
    auto changes = worked->changes;
    ASSERT_EQ(changes.size(), 1u);
    // Listed after a good one, a reference to the catalog fails the whole edit.
    changes.emplace_back(dovel_cos::object::ObjRef{1, 0}, changes[0].second);
    // Object 1 is the catalog, a dictionary and not a stream. As it comes second, `write_back` has
    // already replaced object 50 when it refuses this one.
    auto r = s.apply(id, edit::Edit{edit::CleanScan{changes}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "object 1 is no longer an image; the scan was not changed");
    // No filter means that object 50 is as it was before, so applying an edit through the session
    // is all or nothing even though `write_back` works step by step.
    EXPECT_FALSE(image(s, id, 50)->dict.contains("Filter"));
    // Through a batch the edit applies.
    std::vector<edit::Edit> batch;
    batch.push_back(edit::Edit{edit::CleanScan{worked->changes}});
    ASSERT_TRUE(s.apply(id, edit::Edit{edit::Batch{"Batch", std::move(batch)}}));
    EXPECT_TRUE(image(s, id, 50)->dict.contains("Filter"));
}

TEST(ScanClean, PictureSearchInFormsIsBoundedAndStopsOnCycles) {
    // Forms 100.. each naming the next; the last names image 50.
    auto chain = [](int depth) {
        // Builds `depth` Forms numbered from 100, each with the next in its resources and the last
        // with the image, then searches from the first one.
        PdfBuilder b;
        for (int i = 0; i < depth; ++i) {
            const std::string inner = i + 1 < depth ? fmt::format("/N {} 0 R", 101 + i) : "/P 50 0 R";
            // The content is the same for every Form, even the last, whose resources name /P and
            // not /N. The image is still expected to be found, so the search follows the resources
            // rather than the drawing operators.
            b.stream(static_cast<std::uint32_t>(100 + i),
                     fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << {} >> >>",
                                 inner),
                     "/N Do");
        }
        b.stream(50, Img{}.dict, Img{}.data);
        // A catalog without pages is enough, since the search starts from a Form's reference.
        b.object(1, "<< /Type /Catalog >>");
        auto doc = dovel_cos::document::Document::open(shared(b.build()));
        EXPECT_TRUE(doc);
        return copy_image::picture_in_form(*doc, {100, 0});
    };
    EXPECT_EQ(chain(1), (dovel_cos::object::ObjRef{50, 0}));
    EXPECT_EQ(chain(13), (dovel_cos::object::ObjRef{50, 0}));  // 12 levels below the first
    // One level deeper the image still exists but the answer is empty: the depth limit gives "no
    // picture", not an error.
    EXPECT_FALSE(chain(14));
    // Two Forms drawing each other.
    PdfBuilder b;
    // Form 100 leads to 101, which names both 100 and itself, so there is a cycle of two and one
    // of one. No image can be reached, and the search must end with an empty result.
    b.stream(100, "/Subtype /Form /Resources << /XObject << /A 101 0 R >> >>", "");
    b.stream(101, "/Subtype /Form /Resources << /XObject << /B 100 0 R /C 101 0 R >> >>", "");
    b.object(1, "<< /Type /Catalog >>");
    auto doc = dovel_cos::document::Document::open(shared(b.build()));
    ASSERT_TRUE(doc);
    EXPECT_FALSE(copy_image::picture_in_form(*doc, {100, 0}));
}

}  // namespace
}  // namespace dovel_engine::scan_clean
