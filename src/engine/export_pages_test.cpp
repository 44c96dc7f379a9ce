// The page exporter: resolutions used, worker counts, page images and text,
// picture names, and the ordered worker pool behind parallel exports.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/document.h"
#include "engine/export.h"
#include "engine/session.h"
#include "engine/white_space.h"
#include "testing/pdf_builder.h"

namespace export_pages_test {
namespace {

namespace ex = dovel_engine::export_;
using dovel_engine::document::ExportSource;
using Bytes = std::vector<std::uint8_t>;

// Copies the string into a buffer with shared ownership, so an exporter or several renderers can
// hold the bytes after the string itself is gone.
dovel_render::raster::Bytes shared(const std::string& s) {
    return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
}

dovel_render::inspect::model::PageInfo sized(float w, float h) {
    dovel_render::inspect::model::PageInfo p;
    p.width = w;
    p.height = h;
    return p;
}

// A snapshot of `bytes` whose pages have the given displayed sizes.
ExportSource source_of(const std::string& bytes, std::vector<std::pair<float, float>> sizes) {
    // The sizes are what the test claims, not what the bytes say. Tests that check only
    // resolutions or worker counts can therefore pass bytes that are no PDF at all, while tests
    // that draw must pass sizes that agree with the file.
    ExportSource s{shared(bytes), {}, {}};
    for (auto [w, h] : sizes) s.pages.push_back(sized(w, h));
    return s;
}

// Letter pages showing the given texts in Helvetica 12 (lines split at "|").
std::string text_pages(const std::vector<std::string>& texts) {
    std::vector<std::string> contents;
    for (const auto& t : texts) {
        // TL sets a leading of 14 points, which T* needs to move down to the next line.
        std::string content = "BT /F 12 Tf 72 700 Td 14 TL";
        std::size_t at = 0;
        for (;;) {
            const auto bar = t.find('|', at);
            // The last piece has no bar, so its length is npos and substr takes the rest.
            // "Alpha|Beta" becomes (Alpha) Tj T* (Beta) Tj T*, and an empty text still gives one
            // empty string. Texts go in unescaped, so they must not hold unbalanced parentheses or
            // backslashes.
            content += fmt::format(" ({}) Tj T*", t.substr(at, bar == std::string::npos ? bar : bar - at));
            if (bar == std::string::npos) break;
            at = bar + 1;
        }
        contents.push_back(content + " ET");
    }
    return dovel_testing::PdfBuilder::helvetica_pages(contents).build();
}

// Reads four bytes with the most significant first, as PNG stores its numbers. The caller must
// have made sure that at + 3 lies inside the file.
std::uint32_t be32(const Bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// Resolutions are worked out from the page sizes alone, in two steps: the request is held between
// 18 and 1200, then lowered until the page fits the limits on side and area.
TEST(ExportResolution, ClampedThenLoweredToTheRenderersLimits) {
    const ex::Exporter e = ex::Exporter::from_source(source_of(
        "not a pdf", {{612, 792}, {14400, 14400}, {0, 0}, {NAN, 792}, {INFINITY, 10}, {200, 100}}));
    // The wanted values repeat the narrowing to float on purpose: the scale, dpi / 72, is held as
    // a float and widened again. At 300 the scale 4.1666… loses its last digits, so the result
    // falls just short of 300. Page 1 at 72 would be 14400 × 14400 pixels: the side limit alone
    // would allow 40.96 dots per inch, but 64,000,000 pixels allow only about 40, so the area
    // decides.
    const struct {
        std::uint64_t page;
        double dpi, want;
    } cases[] = {
        {0, 10, static_cast<double>(float(18.0 / 72)) * 72},
        {0, 300, static_cast<double>(float(300.0 / 72)) * 72},  // 299.99998…
        {0, 1200, static_cast<double>(8192.0f / 792.0f) * 72},  // the side limit: 744.727…
        {0, 5000, static_cast<double>(8192.0f / 792.0f) * 72},
        {1, 72, static_cast<double>(std::sqrt(64'000'000.0f / (14400.0f * 14400.0f))) * 72},  // 39.99999…
        {2, 150, static_cast<double>(float(150.0 / 72)) * 72},   // 0 × 0 counts as 1 × 1
        {3, 150, static_cast<double>(float(150.0 / 72)) * 72},   // NaN counts as 1
        {4, 150, static_cast<double>(1.1754944e-38f) * 72},      // no scale fits: the smallest normal
        {5, -3, static_cast<double>(float(18.0 / 72)) * 72},
        {6, 5000, 1200},  // no size known: the clamped request
        {9, 10, 18},
    };
    // Compared exactly, not within a tolerance, so a change in where the rounding to float happens
    // shows up here.
    for (const auto& c : cases) EXPECT_EQ(e.dpi_used(c.page, c.dpi), c.want) << c.page << " @ " << c.dpi;
    EXPECT_NEAR(e.dpi_used(0, 1200), 744.727, 0.001);
    EXPECT_NEAR(e.dpi_used(1, 72), 39.99999, 0.00001);
    // These two pin the direction of the rounding: the used value stays below the round number,
    // which matters to code that truncates it.
    EXPECT_LT(e.dpi_used(1, 72), 40.0);
    EXPECT_LT(e.dpi_used(0, 300), 300.0);
}

// The count is the smallest of several bounds and never less than one. Each row is set up so that
// a particular bound, or the floor of one, can be seen in the result.
TEST(ExportWorkers, BoundByPagesProcessorsAndMemory) {
    std::vector<std::pair<float, float>> letters(10, {612, 792});
    // The large page has index 10, so the list of ten leaves it out and only the "big" row uses
    // it.
    letters.emplace_back(14400, 14400);
    const ex::Exporter e = ex::Exporter::from_source(source_of("x", letters));
    const std::vector<std::uint64_t> ten{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::vector<std::uint64_t> one{0}, unknown{20, 21, 22}, big{0, 10}, three{0, 1, 2};
    // For the memory rows the size after lowering counts, not the size asked for. A Letter page at
    // 1200 would be 10200 × 13200 pixels but is drawn at 6331 × 8192, and the large page takes
    // 8000 × 8000 × 8 = 512,000,000 bytes, of which two still fit.
    const struct {
        const std::vector<std::uint64_t>* pages;
        double dpi;
        std::size_t processors, want;
    } cases[] = {
        {&ten, 150, 16, 8},    // the processor bound
        {&ten, 1200, 16, 2},   // 6331 × 8192 pixels at 8 bytes: just under 0.39 GiB each
        {&ten, 150, 1, 1},     // one processor: every export on one worker
        {&ten, 150, 0, 1},     // an unknown count counts as 1
        {&ten, 150, 4, 3},     // one processor left free
        {&three, 150, 16, 3},  // no more than the pages listed
        {&one, 150, 16, 1},
        {&unknown, 150, 16, 3},  // no sizes known: pages and processors alone
        {&unknown, 150, 2, 1},
        {&big, 1200, 16, 2},     // 14,400-point page at 1200 is drawn at 8000 × 8000
    };
    for (const auto& c : cases)
        EXPECT_EQ(e.image_workers_with(*c.pages, c.dpi, c.processors), c.want)
            << c.pages->size() << " pages @ " << c.dpi << " on " << c.processors;
    // This overload takes no processor count, so the result for ten pages may differ between
    // machines and only its range is checked. A single page gives one worker everywhere.
    EXPECT_EQ(e.image_workers(one, 150), 1u);
    EXPECT_GE(e.image_workers(ten, 150), 1u);
    EXPECT_LE(e.image_workers(ten, 150), ex::MAX_WORKERS);
}

TEST(ExportPages, MissingPagesAndUnparsableBytes) {
    ex::Exporter good = ex::Exporter::from_source(source_of(text_pages({"A", "B", "C", "D", "E"}),
                                                            std::vector<std::pair<float, float>>(5, {612, 792})));
    // Indexes count from 0 while messages count from 1, so index 5 in a document of five pages is
    // reported as page 6.
    EXPECT_EQ(good.image(5, 72, ex::kPng, 85).error(), "page 6 does not exist");
    EXPECT_EQ(good.text(5).error(), "page 6 does not exist");
    // One missing page fails the whole list: the text of page 0 is not returned, although that
    // page exists.
    const std::vector<std::uint64_t> past{0, 7};
    EXPECT_EQ(good.text_of(past).error(), "page 8 does not exist");
    // A parse failure stays in the renderer and surfaces at every render.
    ex::Exporter bad = ex::Exporter::from_source(source_of("%PDF-1.7 junk", {{612, 792}, {612, 792}}));
    EXPECT_EQ(bad.image(1, 72, ex::kPng, 85).error(), "page 2: the document could not be parsed");
    EXPECT_EQ(bad.text(0).error(), "page 1: the document could not be parsed");
    std::vector<std::string> seen;
    const std::vector<std::uint64_t> both{0, 1};
    // The sink notes any page that reaches it. Both pages fail to draw, so it must stay unused,
    // and the error must be that of the first page listed even if another worker fails sooner.
    const auto r = bad.images(both, 72, ex::kPng, 85, [&](std::uint64_t page, Bytes) -> std::expected<void, std::string> {
        seen.push_back(std::to_string(page));
        return {};
    });
    EXPECT_EQ(r.error(), "page 1: the document could not be parsed");
    EXPECT_TRUE(seen.empty());
}

TEST(ExportPages, FormatsSizesAndRecordedResolution) {
    ex::Exporter e = ex::Exporter::from_source(source_of(text_pages({"Hello"}), {{612, 792}}));
    const auto png = e.image(0, 72, ex::kPng, 85);
    ASSERT_TRUE(png) << png.error();
    ASSERT_GT(png->size(), 24u);
    // A PNG begins with an 8-byte signature and the IHDR chunk's 8-byte length and type, so the
    // width stands at byte 16, the height at 20 and the colour type at 25. At 72 dots per inch one
    // point is one pixel.
    EXPECT_EQ(be32(*png, 16), 612u);
    EXPECT_EQ(be32(*png, 20), 792u);
    EXPECT_EQ((*png)[25], 2);  // opaque: RGB
    // JPEG: the JFIF density is the resolution used (300 for 299.99998…).
    const auto jpeg = e.image(0, 300, ex::kJpeg, 0);
    ASSERT_TRUE(jpeg) << jpeg.error();
    ASSERT_GT(jpeg->size(), 18u);
    EXPECT_EQ((*jpeg)[13], 1);  // dots per inch
    // The density is a 16-bit number with the high byte first. The used resolution lies just below
    // 300, so it must be rounded: cutting it off would record 299.
    EXPECT_EQ((*jpeg)[14] << 8 | (*jpeg)[15], 300);
    // A 10 × 2000 point strip at 1200 is lowered to 8192 / 2000 × 72 =
    // 294.912 dots per inch: 41 × 8192 pixels, a density of 295.
    auto strip = dovel_testing::PdfBuilder::minimal();
    // The MediaBox here and the size listed for the source have to agree, because the resolution
    // comes from the listed size and the drawing from the file.
    strip.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 2000] /Contents 4 0 R >>");
    ex::Exporter tall = ex::Exporter::from_source(source_of(strip.build(), {{10, 2000}}));
    EXPECT_NEAR(tall.dpi_used(0, 1200), 294.912, 0.0001);
    const auto lowered = tall.image(0, 1200, ex::kJpeg, 85);
    ASSERT_TRUE(lowered) << lowered.error();
    EXPECT_EQ((*lowered)[14] << 8 | (*lowered)[15], 295);
    const auto lowered_png = tall.image(0, 1200, ex::kPng, 85);
    ASSERT_TRUE(lowered_png) << lowered_png.error();
    // The scale is 8192 / 2000 = 4.096, so the width is 10 × 4.096 = 40.96, rounded up to 41
    // pixels.
    EXPECT_EQ(be32(*lowered_png, 16), 41u);
    EXPECT_EQ(be32(*lowered_png, 20), 8192u);
    const auto tiff = e.image(0, 18, 7, 85);  // any other format is TIFF
    ASSERT_TRUE(tiff) << tiff.error();
    // The length of 4 is given because the marker ends in a zero byte, where a plain C string
    // would stop.
    EXPECT_EQ(std::string(tiff->begin(), tiff->begin() + 4), std::string("II*\0", 4));
}

// Trimming goes by whole UTF-8 characters, not by bytes: U+00A0 is stored as C2 A0 and U+3000
// takes three bytes. The lone C2 is the first byte of such a character with the rest missing, so
// it is kept, along with the space before it. White space inside the text is left alone.
TEST(ExportText, TrailingWhiteSpaceTable) {
    const struct {
        std::string in, want;
    } cases[] = {
        {"", ""},
        {"a b", "a b"},
        {"a \t\r\n\v\f", "a"},
        {"a\u00A0\u3000\u2000\u200A\u2028\u2029\u202F\u205F\u1680\u0085", "a"},
        {"a\u200B", "a\u200B"},      // zero width space is not White_Space
        {" \n ", ""},
        {"a \xC2", "a \xC2"},        // a cut character ends the trimming
        {"a\n\nb \n", "a\n\nb"},
    };
    for (const auto& c : cases) EXPECT_EQ(dovel_engine::white_space::trim_end(c.in), c.want) << c.in;
}

TEST(ExportText, PagesTrimmedAndSeparatedByFormFeeds) {
    ex::Exporter e = ex::Exporter::from_source(
        source_of(text_pages({"Alpha|Beta", "Gamma", ""}), std::vector<std::pair<float, float>>(3, {612, 792})));
    const std::vector<std::uint64_t> two{0, 1};
    // Each page is trimmed and then given one newline. The form feed stands between pages only, so
    // none follows the last.
    EXPECT_EQ(e.text_of(two).value(), "Alpha\nBeta\n\fGamma\n");
    const std::vector<std::uint64_t> repeated{1, 2, 1};
    // A page without text still gives its newline, and a page listed twice is written twice. This
    // keeps the pieces between form feeds in step with the list.
    EXPECT_EQ(e.text_of(repeated).value(), "Gamma\n\f\n\fGamma\n");
    // An empty list is a success with empty text, not an error.
    EXPECT_EQ(e.text_of({}).value(), "");
}

// The page index counts from 0 and is written from 1, padded to as many digits as the last
// argument has: 120 turns page 3 into 003, 12 turns page 7 into 07, and 9 or 0 add nothing. The
// picture number is padded to four digits and simply grows beyond that, as 12345 does.
TEST(ExportNames, PictureFileNames) {
    dovel_create::extract::ExtractedImage image;
    image.page = 2;
    image.extension = "png";
    EXPECT_EQ(ex::image_file_name("report", image, 7, 120), "report_Page_003_Image_0007.png");
    EXPECT_EQ(ex::image_file_name("report", image, 7, 9), "report_Page_3_Image_0007.png");
    EXPECT_EQ(ex::image_file_name("report", image, 12345, 9), "report_Page_3_Image_12345.png");
    EXPECT_EQ(ex::image_file_name("r", image, 1, 0), "r_Page_3_Image_0001.png");
    image.page = 6;
    image.extension = "jpg";
    EXPECT_EQ(ex::image_file_name("x", image, 1, 100), "x_Page_007_Image_0001.jpg");
    EXPECT_EQ(ex::image_file_name("x", image, 2, 12), "x_Page_07_Image_0002.jpg");
}

TEST(ExportPictures, FromAFreshOpeningOfTheSnapshot) {
    auto b = dovel_testing::PdfBuilder::minimal("q 10 0 0 10 0 0 cm /Im Do Q");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R "
                "/Resources << /XObject << /Im 5 0 R >> >> >>");
    // Two by three samples of one byte each make exactly the six bytes given as data.
    b.stream(5, "/Type /XObject /Subtype /Image /Width 2 /Height 3 /ColorSpace /DeviceGray /BitsPerComponent 8",
             std::string("\x00\x40\x80\xC0\xFF\x10", 6));
    const std::vector<std::uint64_t> page{0};
    const auto got = ex::extract_images(source_of(b.build(), {{100, 100}}), page, 0);
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->images.size(), 1u);
    EXPECT_EQ(got->images[0].extension, "png");
    // The size is the picture's own in pixels, not the 10 × 10 points at which the page shows it.
    EXPECT_EQ(got->images[0].width, 2u);
    EXPECT_EQ(got->images[0].height, 3u);
    // With 3 as the last argument the picture is left out: its height reaches 3 but its width of 2
    // does not. The result is still a success, with an empty list.
    EXPECT_TRUE(ex::extract_images(source_of(b.build(), {{100, 100}}), page, 3)->images.empty());
    // A file that cannot be opened gives an error with a message, so it can be told apart from a
    // document without pictures.
    const auto bad = ex::extract_images(source_of("garbage", {{100, 100}}), page, 0);
    ASSERT_FALSE(bad);
    EXPECT_FALSE(bad.error().empty());
}

TEST(ExportSnapshot, OutlivesTheDocument) {
    dovel_engine::session::Session s;
    auto id = s.open("t.pdf", std::nullopt, shared(text_pages({"Kept", "Too"})), std::nullopt);
    ASSERT_TRUE(id);
    ex::Exporter from_doc(*s.get(*id));
    EXPECT_EQ(from_doc.page_count(), 2u);
    ExportSource source = s.get(*id)->export_source();
    // Both the exporter and the source were taken while the document was open. Closing it must
    // leave each with everything it needs, since the id can no longer be used to reach the
    // document.
    s.close(*id);
    ex::Exporter later = ex::Exporter::from_source(std::move(source));
    const std::vector<std::uint64_t> both{0, 1};
    EXPECT_EQ(later.text_of(both).value(), "Kept\n\fToo\n");
    EXPECT_EQ(from_doc.text_of(both).value(), "Kept\n\fToo\n");
}

// ---- the ordered pool, over drawers that make their own files ----

Bytes file_of(std::size_t pos) { return {static_cast<std::uint8_t>(pos), static_cast<std::uint8_t>(pos >> 8)}; }

// What a sink received, in order of arrival: files[i] belongs to pages[i], since both grow under
// the same lock.
struct Delivered {
    std::mutex mutex;
    std::vector<std::uint64_t> pages;
    std::vector<Bytes> files;
};

// The sink holds a reference, so the Delivered must outlive it. It accepts every page and so never
// ends an export itself.
ex::PageSink collect(Delivered& d) {
    return [&d](std::uint64_t page, Bytes bytes) -> std::expected<void, std::string> {
        std::lock_guard lock(d.mutex);
        d.pages.push_back(page);
        d.files.push_back(std::move(bytes));
        return {};
    };
}

TEST(ExportPool, ListOrderWithinTheWindowWhileOnePageLags) {
    constexpr std::size_t kWorkers = 4;
    std::vector<std::uint64_t> pages;
    // Page numbers are three times their position, so a drawer that is handed a position in place
    // of a page, or the reverse, is caught.
    for (std::uint64_t p = 0; p < 10; ++p) pages.push_back(p * 3);
    std::atomic<std::size_t> delivered{0}, past_window{0}, drawn{0};
    Delivered d;
    const ex::MakeDrawer make = [&](std::size_t) -> ex::DrawPosition {
        return [&](std::size_t pos, std::uint64_t page) -> ex::Encoded {
            // The sink raises this count before it returns, and the pool moves its window only
            // after that. The count is therefore never behind the pool's own, and a position the
            // window allows is never reported here by mistake.
            if (pos >= delivered.load() + kWorkers) ++past_window;
            if (page != pages[pos]) return std::unexpected("wrong page");
            // The third page lags until every page the window allows is drawn.
            if (pos == 2)
                while (drawn.load() < kWorkers - 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Counted before the file is handed back, so a page being delivered is already in the
            // count.
            ++drawn;
            return file_of(pos);
        };
    };
    const ex::PageSink sink = [&](std::uint64_t page, Bytes bytes) -> std::expected<void, std::string> {
        // At the k-th delivery at most the window's pages have been drawn
        // and not yet delivered.
        EXPECT_LE(drawn.load() - delivered.load(), kWorkers);
        // Each call makes a new collecting sink, but all of them write to the same Delivered.
        auto r = collect(d)(page, std::move(bytes));
        ++delivered;
        return r;
    };
    ASSERT_TRUE(ex::ordered_export(pages, kWorkers, make, sink));
    EXPECT_EQ(d.pages, pages);
    for (std::size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(d.files[i], file_of(i));
    EXPECT_EQ(past_window.load(), 0u);
}

// With position 4 held back, positions 5 and 6 are drawn ahead of it. Its failure must still be
// the result, and the later files must be dropped, not delivered.
TEST(ExportPool, FirstFailureInListOrderEndsTheExport) {
    const std::vector<std::uint64_t> pages{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::atomic<int> sixth_and_seventh{0};
    Delivered d;
    const ex::MakeDrawer make = [&](std::size_t) -> ex::DrawPosition {
        return [&](std::size_t pos, std::uint64_t page) -> ex::Encoded {
            if (pos == 4) {
                // Fails only once the 6th and 7th are drawn.
                while (sixth_and_seventh.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return std::unexpected(fmt::format("page {}: broken", page + 1));
            }
            if (pos == 5 || pos == 6) ++sixth_and_seventh;
            return file_of(pos);
        };
    };
    const auto r = ex::ordered_export(pages, 4, make, collect(d));
    EXPECT_EQ(r.error(), "page 5: broken");
    EXPECT_EQ(d.pages, (std::vector<std::uint64_t>{0, 1, 2, 3}));
}

TEST(ExportPool, SinkFailureStopsEveryWorker) {
    constexpr std::size_t kWorkers = 3;
    // The list is far longer than the window, so workers that ran on after the failure would push
    // the count of started pages well above the bound.
    std::vector<std::uint64_t> pages(200, 1);
    std::atomic<std::size_t> started{0};
    // A plain number is enough, because the pool calls the sink only on the thread that called
    // ordered_export.
    std::size_t taken = 0;
    const ex::MakeDrawer make = [&](std::size_t) -> ex::DrawPosition {
        return [&](std::size_t pos, std::uint64_t) -> ex::Encoded {
            ++started;
            return file_of(pos);
        };
    };
    const ex::PageSink sink = [&](std::uint64_t, Bytes) -> std::expected<void, std::string> {
        if (++taken == 3) return std::unexpected("the disk is full");
        return {};
    };
    EXPECT_EQ(ex::ordered_export(pages, kWorkers, make, sink).error(), "the disk is full");
    // Two delivered, the third refused: no position past the window was begun.
    EXPECT_LE(started.load(), 2 + kWorkers);
    EXPECT_EQ(taken, 3u);
}

TEST(ExportPool, FaultsWhileDrawingAndOutsideIt) {
    const std::vector<std::uint64_t> pages{4, 5, 6, 7, 8};
    Delivered d;
    const ex::MakeDrawer crashing = [&](std::size_t) -> ex::DrawPosition {
        return [&](std::size_t pos, std::uint64_t) -> ex::Encoded {
            // An exception from a drawer counts as an ordinary failure of that page: position 2 is
            // index 6, reported as page 7, after the two pages before it were delivered.
            if (pos == 2) throw std::runtime_error("boom");
            return file_of(pos);
        };
    };
    EXPECT_EQ(ex::ordered_export(pages, 3, crashing, collect(d)).error(), "page 7: the export crashed");
    EXPECT_EQ(d.pages, (std::vector<std::uint64_t>{4, 5}));
    // A worker that cannot even start drawing faults the whole export, once
    // every worker is joined.
    const ex::MakeDrawer unmade = [&](std::size_t worker) -> ex::DrawPosition {
        if (worker == 1) throw std::runtime_error("no renderer");
        return [&](std::size_t pos, std::uint64_t) -> ex::Encoded { return file_of(pos); };
    };
    // What arrives here is not checked, since the other workers may or may not have delivered some
    // pages before the fault is seen.
    Delivered e;
    EXPECT_THROW((void)ex::ordered_export(pages, 3, unmade, collect(e)), std::runtime_error);
}

TEST(ExportPool, EmptyRepeatedAndSequentialLists) {
    std::atomic<int> made{0};
    std::set<std::thread::id> threads;
    std::mutex m;
    const ex::MakeDrawer make = [&](std::size_t) -> ex::DrawPosition {
        ++made;
        return [&](std::size_t pos, std::uint64_t) -> ex::Encoded {
            std::lock_guard lock(m);
            threads.insert(std::this_thread::get_id());
            return file_of(pos);
        };
    };
    Delivered none;
    // The workers start and may make their drawers, but there is no position to draw, so the set
    // of threads stays empty for the check at the end.
    EXPECT_TRUE(ex::ordered_export({}, 4, make, collect(none)));
    EXPECT_TRUE(none.pages.empty());
    // One worker: one drawer, on the calling thread.
    made = 0;
    // The counter was reset above because the empty export may have made drawers of its own.
    Delivered seq;
    const std::vector<std::uint64_t> twice{2, 2};
    EXPECT_TRUE(ex::ordered_export(twice, 1, make, collect(seq)));
    EXPECT_EQ(made.load(), 1);
    EXPECT_EQ(seq.pages, twice);
    // The page listed twice keeps two positions and gives two different files, so the pool does
    // not merge repeats.
    EXPECT_EQ(seq.files, (std::vector<Bytes>{file_of(0), file_of(1)}));
    EXPECT_EQ(threads, (std::set<std::thread::id>{std::this_thread::get_id()}));
}

// A document of `count` pages of 2 × 2 points sharing one empty content
// stream.
std::string tiny_pages(std::uint32_t count) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    // Ten characters hold the longest entry used here, "10009 0 R " for the last of ten thousand
    // pages.
    kids.reserve(count * 10);
    for (std::uint32_t k = 0; k < count; ++k) kids += fmt::format("{} 0 R ", 10 + k);
    b.object(2, fmt::format("<< /Type /Pages /Count {} /Kids [{}] >>", count, kids));
    b.stream(3, "", "0 0 1 1 re f");
    // Page objects are numbered from 10, matching the kids list, which leaves the low numbers to
    // the catalog, the page tree and the shared stream.
    for (std::uint32_t k = 0; k < count; ++k)
        b.object(10 + k, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 2 2] /Contents 3 0 R >>");
    return b.build();
}

// Ten thousand real pages on eight workers: at each delivery no more than
// eight pages are drawn and not yet delivered.
TEST(ExportPool, TenThousandPagesHoldAtMostTheWorkerCountInFlight) {
    constexpr std::size_t kWorkers = 8;
    constexpr std::uint32_t kPages = 10'000;
    const auto bytes = shared(tiny_pages(kPages));
    std::vector<std::uint64_t> pages(kPages);
    for (std::uint32_t k = 0; k < kPages; ++k) pages[k] = k;
    std::atomic<std::size_t> drawn{0};
    // Only the sink touches these two, on the calling thread, so they need no lock. The count of
    // drawn pages is raised by the workers and is atomic.
    std::size_t delivered = 0, most_in_flight = 0;
    const ex::MakeDrawer make = [&](std::size_t) -> ex::DrawPosition {
        // Each worker gets its own renderer over the same bytes. The shared pointer keeps it alive
        // for as long as the drawer exists.
        auto renderer = std::make_shared<dovel_render::raster::PageRenderer>(bytes, dovel_render::raster::RenderConfig{});
        return [renderer, &drawn](std::size_t, std::uint64_t page) -> ex::Encoded {
            auto file = ex::draw_image(*renderer, page, 72, ex::kPng, 85, 72);
            ++drawn;
            return file;
        };
    };
    const ex::PageSink sink = [&](std::uint64_t page, Bytes png) -> std::expected<void, std::string> {
        // The arriving page is already drawn but not yet counted as delivered, so the difference
        // is at least 1 here.
        most_in_flight = std::max(most_in_flight, drawn.load() - delivered);
        // The list is 0, 1, 2 and so on, so the next page must equal the number delivered so far.
        // A page 2 points wide at 72 dots per inch is 2 pixels wide.
        if (page != delivered || png.size() < 24 || be32(png, 16) != 2) return std::unexpected("out of order");
        ++delivered;
        return {};
    };
    const auto r = ex::ordered_export(pages, kWorkers, make, sink);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(delivered, kPages);
    EXPECT_LE(most_in_flight, kWorkers);
    EXPECT_GE(most_in_flight, 1u);
}

// The exporter's own pool gives the files one worker gives, in list order.
TEST(ExportPool, ExporterFilesAreTheSameOnOneWorkerAndOnMany) {
    std::vector<std::string> texts;
    for (int i = 0; i < 12; ++i) texts.push_back(fmt::format("Page {}", i + 1));
    ex::Exporter e = ex::Exporter::from_source(
        source_of(text_pages(texts), std::vector<std::pair<float, float>>(12, {612, 792})));
    // All twelve pages out of order, with page 3 listed twice, so both the order and the repeat
    // have to survive the pool.
    const std::vector<std::uint64_t> pages{3, 0, 11, 3, 7, 1, 2, 4, 5, 6, 8, 9, 10};
    std::vector<Bytes> alone;
    // These are drawn one at a time through the exporter's own renderer and serve as the
    // reference. The files must match byte for byte, whichever worker's renderer drew them.
    for (const auto p : pages) alone.push_back(e.image(p, 36, ex::kPng, 85).value());
    Delivered d;
    ASSERT_TRUE(e.images(pages, 36, ex::kPng, 85, collect(d)));
    EXPECT_EQ(d.pages, pages);
    EXPECT_EQ(d.files, alone);
}

}  // namespace
}  // namespace export_pages_test
