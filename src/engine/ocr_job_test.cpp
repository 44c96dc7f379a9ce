// The recognition job: building the snapshot, render scales, stepping pages
// (the skip rule, regions, the size check before drawing), placing words and
// the recognised-word filter of field detection.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cos/document/document.h"
#include "edit/images/listing.h"
#include "engine/ocr.h"
#include "engine/scan_fields.h"
#include "engine/session.h"
#include "ocr/merge.h"
#include "render/raster.h"
#include "testing/pdf_builder.h"

namespace dovel_engine::session {
namespace ocr_job_test {

using namespace dovel_engine::ocr;
using dovel_ocr::Line;
using dovel_ocr::OcrError;
using dovel_ocr::OcrImage;
using dovel_ocr::Word;

using Shared = std::shared_ptr<const std::vector<std::uint8_t>>;

Shared shared(const std::string& text) { return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()); }

// One page per entry: its media box size, its content, its rotation, and an
// optional gray image of w × h samples drawn as "/Im".
struct PageSpec {
    double width = 612, height = 792;
    std::string content;
    int rotate = 0;
    std::uint32_t image_w = 0, image_h = 0;
};

Shared document(const std::vector<PageSpec>& pages) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (std::size_t i = 0; i < pages.size(); ++i) kids += std::to_string(10 + 3 * i) + " 0 R ";
    b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto& p = pages[i];
        const auto n = static_cast<std::uint32_t>(10 + 3 * i);
        std::string res = "/Font << /F 3 0 R >>";
        if (p.image_w) res += " /XObject << /Im " + std::to_string(n + 2) + " 0 R >>";
        b.object(n, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(p.width) + " " +
                        std::to_string(p.height) + "] /Rotate " + std::to_string(p.rotate) + " /Contents " +
                        std::to_string(n + 1) + " 0 R /Resources << " + res + " >> >>");
        b.stream(n + 1, "", p.content);
        if (p.image_w)
            b.stream(n + 2,
                     "/Type /XObject /Subtype /Image /Width " + std::to_string(p.image_w) + " /Height " +
                         std::to_string(p.image_h) + " /ColorSpace /DeviceGray /BitsPerComponent 8",
                     std::string(std::size_t{p.image_w} * p.image_h, '\xc0'));
    }
    return shared(b.build());
}

DocId open(Session& s, const Shared& bytes) {
    auto parsed = dovel_cos::document::Document::open(bytes);
    EXPECT_TRUE(parsed);
    auto id = s.open_parsed("job.pdf", std::nullopt, bytes, std::nullopt, std::move(parsed));
    EXPECT_TRUE(id.has_value());
    return id.value_or(0);
}

const std::string kText = "BT /F 12 Tf 72 700 Td (Hello world) Tj ET";

OcrPage done(PageStep step) {
    EXPECT_TRUE(std::holds_alternative<OcrPage>(step));
    if (auto* p = std::get_if<OcrPage>(&step)) return std::move(*p);
    return {};
}

TEST(OcrJob, ChoosesPagesOnceInTheGivenOrderAndStampsTheSnapshot) {
    Session s;
    const DocId id = open(s, document({{}, {}, {}}));
    struct Case {
        std::vector<std::uint64_t> asked;
        std::vector<std::size_t> order;
    };
    for (const auto& c : std::vector<Case>{{{2, 0, 2, 9}, {2, 0}}, {{}, {0, 1, 2}}, {{9, 3}, {}}, {{1}, {1}}}) {
        auto job = s.ocr_job(id, c.asked, {});
        ASSERT_TRUE(job);
        EXPECT_EQ(job->order, c.order);
        EXPECT_EQ(job->pages.size(), 3u);
        EXPECT_EQ(job->densities.size(), 3u);
        EXPECT_EQ(job->stamp.bytes.get(), s.get(id)->display_bytes.get());
        EXPECT_EQ(job->bytes.get(), job->stamp.bytes.get());
        EXPECT_EQ(job->stamp.doc, id);
        EXPECT_EQ(job->stamp.page_count, 3u);
        EXPECT_EQ(job->stamp.revisions, s.get(id)->revision_ends().size());
    }
    OcrSettings settings;
    settings.languages = "de";
    EXPECT_FALSE(s.ocr_job(id + 100, {}, settings));
    EXPECT_EQ(s.ocr_job(id, {}, settings)->settings.languages, "de");
}

TEST(OcrJob, RenderScaleFollowsTheResolutionAndTheImages) {
    OcrJob job;
    PageInfo a4;
    a4.box = {0, 0, 595, 842};
    a4.width = 595, a4.height = 842;
    PageInfo large = a4;
    large.width = 1191, large.height = 1684;
    job.pages = {a4, a4, large, large};
    job.densities = {{}, {true, 2480.0f / 595}, {true, 0.1f}, {true, 100}};
    struct Case {
        std::size_t page;
        float dpi;
        float scale;
    };
    const std::vector<Case> cases = {
        {0, 300, 300.0f / 72}, {0, 50, 1}, {0, 1000, 600.0f / 72}, {0, 72, 1},
        {1, 150, 150.0f / 72}, {1, 600, 2480.0f / 595}, {1, 10, 1},  // the fit (1) is the floor
        {2, 300, 0.5f},                                            // fit = 842 / 1684
        {3, 300, 300.0f / 72},                                      // capped at s, not lowered for the size
        {9, 300, 300.0f / 72},                                      // past the page infos
    };
    for (const auto& c : cases) {
        job.settings.dpi = c.dpi;
        EXPECT_FLOAT_EQ(job.render_scale(c.page), c.scale) << c.page << " at " << c.dpi;
    }
    job.densities.push_back({true, 3});  // page 4: an image, but no page info (fit 1)
    job.settings.dpi = 600;
    EXPECT_FLOAT_EQ(job.render_scale(4), 3);
}

TEST(OcrJob, ImageDensityTakesTheDensestImage) {
    using dovel_edit::images::PageImage;
    auto image = [](std::uint32_t w, std::uint32_t h, double a, double b, double c, double d) {
        PageImage im;
        im.width = w, im.height = h;
        im.matrix = {a, b, c, d, 0, 0};
        return im;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<PageImage> images;
        bool has_image;
        float density;
    };
    const std::vector<Case> cases = {
        {"none", {}, false, 0},
        {"too small", {image(1, 500, 1, 0, 0, 1)}, false, 0},
        {"a form", {image(0, 0, 1, 0, 0, 1)}, false, 0},
        {"scan", {image(2480, 3508, 595, 0, 0, 842)}, true, 2480.0f / 595 > 3508.0f / 842 ? 2480.0f / 595 : 3508.0f / 842},
        {"turned", {image(100, 50, 0, 10, -20, 0)}, true, 10},
        {"densest wins", {image(10, 10, 10, 0, 0, 10), image(300, 300, 100, 0, 0, 100)}, true, 3},
        {"flat placement", {image(10, 10, 0, 0, 0, 5)}, true, 10e6f},
        {"NaN second side", {image(10, 10, 5, 0, nan, 0)}, true, 2},
        {"NaN image ignored", {image(10, 10, nan, 0, nan, 0), image(4, 4, 2, 0, 0, 2)}, true, 2},
    };
    for (const auto& c : cases) {
        const auto d = image_density(c.images);
        EXPECT_EQ(d.has_image, c.has_image) << c.name;
        EXPECT_FLOAT_EQ(d.pixels_per_point, c.density) << c.name;
    }
    // Through the session: a 1240 × 1754 scan over an A4 page, read at 600 dpi.
    Session s;
    PageSpec scan{595, 842, "q 595 0 0 842 0 0 cm /Im Do Q", 0, 1240, 1754};
    const DocId id = open(s, document({scan, {}}));
    OcrSettings settings;
    settings.dpi = 600;
    auto job = s.ocr_job(id, {0}, settings);
    ASSERT_TRUE(job);
    EXPECT_TRUE(job->densities[0].has_image);
    EXPECT_FLOAT_EQ(job->densities[0].pixels_per_point, 1240.0f / 595);  // the denser side
    EXPECT_FALSE(job->densities[1].has_image);  // not chosen
    EXPECT_FLOAT_EQ(job->render_scale(0), 1240.0f / 595);
}

// A one-page job's first step with these settings.
PageStep first_step(const PageSpec& page, OcrSettings settings) {
    Session s;
    const DocId id = open(s, document({page}));
    auto job = s.ocr_job(id, {}, std::move(settings));
    EXPECT_TRUE(job);
    auto steps = std::move(*job).steps();
    return steps.next_page();
}

TEST(OcrSteps, SkipsPagesWithTheirOwnText) {
    struct Case {
        const char* name;
        std::string content;
        bool skip_text_pages, force;
        bool skipped;
    };
    const std::vector<Case> cases = {
        {"text", kText, true, false, true},
        {"text, skipping off", kText, false, false, false},
        {"text, forced", kText, true, true, false},
        {"blank glyphs", "BT /F 12 Tf 72 700 Td (   ) Tj ET", true, false, false},
        {"no text", "0 0 m 10 10 l S", true, false, false},
    };
    for (const auto& c : cases) {
        OcrSettings settings;
        settings.dpi = 72;
        settings.skip_text_pages = c.skip_text_pages;
        settings.force_ocr = c.force;
        auto step = first_step({612, 792, c.content}, settings);
        if (c.skipped) {
            const OcrPage p = done(std::move(step));
            EXPECT_EQ(p.skipped, "the page already contains text") << c.name;
            EXPECT_TRUE(p.words.empty());
            EXPECT_EQ(p.already_on_page, 0u);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<OcrShot>(step)) << c.name;
        const auto& shot = std::get<OcrShot>(step);
        EXPECT_EQ(shot.image->width(), 612u) << c.name;
        EXPECT_EQ(shot.image->height(), 792u);
        EXPECT_EQ(shot.text_boxes.empty(), c.content != kText) << c.name;
        EXPECT_FLOAT_EQ(shot.scale, 1);
    }
}

TEST(OcrSteps, CropsRegionsAndRefusesEmptyOnes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::array<float, 4> region;
        std::optional<std::string> reason;
        std::uint32_t w, h;
        std::array<float, 2> offset;
    };
    const std::vector<Case> cases = {
        {{10.2f, 20.7f, 30.1f, 40.0f}, std::nullopt, 21, 20, {10, 20}},
        {{-50, -5, 5, 700}, std::nullopt, 5, 700, {0, 0}},
        {{600, 780, 900, 900}, std::nullopt, 12, 12, {600, 780}},
        {{700, 10, 800, 20}, "the selected region is outside the page", 0, 0, {}},
        {{nan, 10, 800, 20}, "the selected region is outside the page", 0, 0, {}},
        {{10, 10, 20, std::numeric_limits<float>::infinity()}, "the selected region is outside the page", 0, 0, {}},
        {{30, 20, 10, 40}, "the selected region is outside the page", 0, 0, {}},
        {{5, 5, 5, 9}, "the selected region is outside the page", 0, 0, {}},
    };
    for (const auto& c : cases) {
        OcrSettings settings;
        settings.dpi = 72;
        settings.region = c.region;
        auto step = first_step({612, 792, "0 0 m 10 10 l S"}, settings);
        if (c.reason) {
            EXPECT_EQ(done(std::move(step)).skipped, c.reason) << c.region[0];
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<OcrShot>(step)) << c.region[0];
        const auto& shot = std::get<OcrShot>(step);
        EXPECT_EQ(shot.image->width(), c.w);
        EXPECT_EQ(shot.image->height(), c.h);
        EXPECT_EQ(shot.offset, c.offset);
    }
}

TEST(OcrSteps, PagesTooLargeForAnImageAreRefusedBeforeDrawing) {
    // A drawn page would fail with the injected fault's text; the refusal
    // comes first, so nothing is drawn.
    const std::string too_large = "the image is larger than the 10000-pixel side or 64000000-pixel limit";
    struct Case {
        double w, h;
        float dpi;
        bool refused;
    };
    const std::vector<Case> cases = {
        {2384, 3370, 600, true},     // A0 at 600 dpi: about 558 million pixels
        {14400, 14400, 300, true},   // the largest page
        {14400, 14400, 72, true},    // 14,400 pixels a side
        {2384, 3370, 150, false},    // 4967 × 7021 = 34.9 million pixels
    };
    for (const auto& c : cases) {
        OcrSettings settings;
        settings.dpi = c.dpi;
        dovel_render::raster::inject_render_fault(0);
        auto step = first_step({c.w, c.h, "0 0 m 10 10 l S"}, settings);
        dovel_render::raster::inject_render_fault(std::nullopt);
        const OcrPage p = done(std::move(step));
        if (c.refused)
            EXPECT_EQ(p.skipped, too_large) << c.w;
        else
            EXPECT_NE(p.skipped, too_large) << c.w;  // drawn, and the injected fault reported
        EXPECT_TRUE(p.skipped.has_value());
    }
}

TEST(OcrSteps, ScansLargerThanA4AreReadAtTheirOwnResolutionWithinTheLimits) {
    struct Case {
        double w, h;               // points
        std::uint32_t iw, ih;      // image samples, drawn over the whole page
        std::uint32_t out_w, out_h;
        std::vector<std::string> notes;
        bool tiled = false;        // read in tiles, not as one image
        double placed = 0;         // the picture's placed side in points (0: the whole page)
    };
    const std::vector<Case> cases = {
        // A4 at 300 dpi, as before.
        {595, 842, 2480, 3508, 2480, 3509, {}},
        // Taller than A4 at 300 dpi: read whole (drawn in windows past the
        // renderer's side), no longer at about 119 dpi.
        {679, 2128, 2829, 8866, 2830, 8867, {}},
        // A long scan past the 10,000-pixel side: read in tiles at its own
        // resolution.
        {612, 3960, 2550, 16500, 2550, 16500, {}, true},
        // The largest page, its picture at 432 dpi (read at 300): 60,000
        // pixels a side is past what is read in tiles; the limit lowers it,
        // and the page says so.
        {14400, 14400, 600, 600, 24494, 24494,
         {"the page was read at 122 dpi instead of 300 dpi: at its own resolution its image would be larger than "
          "the 600000000-pixel limit of a page read in tiles"},
         true, 100},
    };
    for (const auto& c : cases) {
        PageSpec scan{c.w, c.h,
                      c.placed > 0 ? fmt::format("q {} 0 0 {} 0 0 cm /Im Do Q", c.placed, c.placed)
                                 : fmt::format("q {} 0 0 {} 0 0 cm /Im Do Q", c.w, c.h)};
        scan.image_w = c.iw, scan.image_h = c.ih;
        auto step = first_step(scan, {});
        auto* shot = std::get_if<OcrShot>(&step);
        ASSERT_TRUE(shot) << c.h << ": " << done(std::move(step)).skipped.value_or("");
        if (c.tiled) {
            ASSERT_TRUE(shot->tiles) << c.h;
            EXPECT_FALSE(shot->image) << c.h;
            EXPECT_NEAR(shot->tiles->width, c.out_w, 1) << c.h;
            EXPECT_NEAR(shot->tiles->height, c.out_h, 1) << c.h;
        } else {
            ASSERT_TRUE(shot->image) << c.h;
            EXPECT_FALSE(shot->tiles) << c.h;
            EXPECT_NEAR(shot->image->width(), c.out_w, 1) << c.h;
            EXPECT_NEAR(shot->image->height(), c.out_h, 1) << c.h;
        }
        EXPECT_EQ(shot->notes, c.notes) << c.h;
        // The note reaches the page's result ahead of the engines' notes.
        const OcrPage placed = shot->place(dovel_ocr::merge::Reading{{}, {"engine note"}});
        auto expected = c.notes;
        expected.push_back("engine note");
        EXPECT_EQ(placed.notes, expected);
    }
}

TEST(OcrSteps, ScansThatDrawNothingSaySo) {
    // A JPEG scan cut short after its first bytes: the picture can't be
    // decoded and the page draws white.
    const auto page = [](const std::string& image_dict, const std::string& data) {
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R "
                    "/Resources << /XObject << /Im 5 0 R >> >> >>");
        b.stream(4, "", "q 200 0 0 100 0 0 cm /Im Do Q");
        b.stream(5, "/Type /XObject /Subtype /Image /Width 400 /Height 200 " + image_dict, data);
        return shared(b.build());
    };
    struct Case {
        Shared bytes;
        std::vector<std::string> notes;
    };
    const std::vector<Case> cases = {
        {page("/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10)),
         {std::string(kBlankPicture)}},
        // A picture of one grey is drawn: no note.
        {page("/ColorSpace /DeviceGray /BitsPerComponent 8", std::string(400 * 200, '\x80')), {}},
    };
    for (const auto& c : cases) {
        Session s;
        const DocId id = open(s, c.bytes);
        auto steps = std::move(*s.ocr_job(id, {}, {})).steps();
        auto step = steps.next_page();
        auto* shot = std::get_if<OcrShot>(&step);
        ASSERT_TRUE(shot);
        EXPECT_EQ(shot->notes, c.notes);
    }
}

TEST(OcrSteps, PagesDrawnInWindowsMatchOneDrawing) {
    const auto bytes = document({{200, 300, "0.2 0.4 0.6 rg 13.3 17.7 151.1 80.2 re f 0 0 m 199 299 l 3 w S " + kText}});
    dovel_render::raster::PageRenderer renderer(bytes, {});
    for (const float scale : {1.0f, 2.37f}) {
        const auto w = static_cast<std::uint32_t>(std::ceil(200 * scale - 0.01)),
                   h = static_cast<std::uint32_t>(std::ceil(300 * scale - 0.01));
        const auto whole = draw_page(renderer, 0, scale, w, h);
        const auto windows = draw_page(renderer, 0, scale, w, h, 64);
        ASSERT_TRUE(whole && windows);
        EXPECT_EQ(whole->width, windows->width);
        EXPECT_EQ(whole->height, windows->height);
        int most = 0;
        std::size_t differ = 0;
        for (std::size_t i = 0; i < whole->rgba.size(); ++i) {
            const int d = std::abs(int(whole->rgba[i]) - int(windows->rgba[i]));
            most = std::max(most, d);
            differ += d != 0;
        }
        // The same pixels, up to the rounding of the shifted edges' coverage.
        EXPECT_LE(most, 1) << scale;
        EXPECT_LT(differ, whole->rgba.size() / 10000) << scale;
    }
}

TEST(OcrSteps, StepsPagesInOrderAndRunsCollectEveryResult) {
    Session s;
    const DocId id = open(s, document({{612, 792, kText}, {300, 200, "0 0 m 10 10 l S"}, {612, 792, kText}}));
    OcrSettings settings;
    settings.dpi = 72;
    auto job = s.ocr_job(id, {1, 0, 2}, settings);
    ASSERT_TRUE(job);
    EXPECT_TRUE(job->has_text());
    auto blank_job = s.ocr_job(id, {1}, settings);
    EXPECT_FALSE(blank_job->has_text());
    std::vector<std::uint64_t> read;
    auto pages = std::move(*job).run([&](OcrShot& shot) {
        read.push_back(shot.page);
        OcrPage p;
        p.page = shot.page;
        p.notes = {"read"};
        return p;
    });
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(read, (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(pages[0].page, 1u);
    EXPECT_EQ(pages[0].notes, (std::vector<std::string>{"read"}));
    EXPECT_EQ(pages[1].page, 0u);
    EXPECT_EQ(pages[1].skipped, "the page already contains text");
    EXPECT_EQ(pages[2].page, 2u);
    // A failed render is the page's reason and stepping goes on.
    auto again = s.ocr_job(id, {1, 1}, settings);
    auto steps = std::move(*again).steps();
    dovel_render::raster::inject_render_fault(1);
    const OcrPage failed = done(steps.next_page());
    dovel_render::raster::inject_render_fault(std::nullopt);
    EXPECT_TRUE(failed.skipped && failed.skipped->find("page 2: the work needed more memory than the process may use") == 0) << *failed.skipped;
    EXPECT_TRUE(std::holds_alternative<PageEnd>(steps.next_page()));
}

TEST(OcrSteps, RunsReadPagesAtOnceAndKeepTheirOrder) {
    Session s;
    const std::vector<PageSpec> specs(5, PageSpec{200, 100, "0 0 m 10 10 l S"});
    const DocId id = open(s, document(specs));
    OcrSettings settings;
    settings.dpi = 72;
    // Each reading waits until a second one is under way (or a long time
    // passes, which only a reader working alone would see).
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t active = 0, most = 0, finished = 0;
    auto pages = std::move(*s.ocr_job(id, {4, 0, 3, 1, 2}, settings)).run(
        [&](OcrShot& shot) {
            std::unique_lock lock(mutex);
            most = std::max(most, ++active);
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(60), [&] { return active >= 2 || finished >= 4; });
            --active;
            ++finished;
            changed.notify_all();
            OcrPage p;
            p.page = shot.page;
            p.notes = {fmt::format("{}x{}", shot.image->width(), shot.image->height())};
            return p;
        },
        2);
    EXPECT_EQ(most, 2u);
    ASSERT_EQ(pages.size(), 5u);
    const std::vector<std::uint64_t> order = {4, 0, 3, 1, 2};
    for (std::size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(pages[i].page, order[i]);
        EXPECT_EQ(pages[i].notes, (std::vector<std::string>{"200x100"}));
    }
    // One reader per usable processor, at most 8, at most the pages, and no
    // more page images than 1 GiB at a time.
    struct Case {
        std::size_t pages;
        unsigned processors;
        std::uint64_t pixels;
        std::size_t workers;
    };
    for (const auto& c : std::vector<Case>{{10, 4, 2480 * 3508, 4},
                                           {10, 0, 0, 1},
                                           {10, 1, 0, 1},
                                           {3, 16, 0, 3},
                                           {0, 4, 0, 1},
                                           {100, 64, 0, 8},
                                           {100, 64, 64'000'000, 4},
                                           {100, 64, 200'000'000, 1}})
        EXPECT_EQ(reading_workers(c.pages, c.processors, c.pixels), c.workers) << c.pages << " " << c.processors;
}

TEST(OcrSteps, PreprocessingMapsBackToTheRender) {
    // A 150-dpi page image with denoise: resampled to 300 dpi, the map halves.
    OcrSettings settings;
    settings.dpi = 150;
    settings.denoise = true;
    settings.region = std::array<float, 4>{100, 50, 300, 250};
    auto step = first_step({612, 792, "0 0 m 10 10 l S"}, settings);
    ASSERT_TRUE(std::holds_alternative<OcrShot>(step));
    const auto& shot = std::get<OcrShot>(step);
    EXPECT_EQ(shot.image->width(), 400u);
    EXPECT_EQ(shot.to_source, (dovel_ocr::preprocess::Affine{0.5, 0, 0, 0.5, 0, 0}));
    EXPECT_EQ(shot.offset, (std::array<float, 2>{100, 50}));
    EXPECT_FLOAT_EQ(shot.scale, 150.0f / 72);
    // Prepared pixel (0, 0) is render pixel (100, 50): view point (48, 24).
    const auto v = shot.to_view(0, 0);
    EXPECT_FLOAT_EQ(v[0], 100 / (150.0f / 72));
    EXPECT_FLOAT_EQ(v[1], 50 / (150.0f / 72));
}

// A shot of a 612 × 792 page at scale 2, identity map, no offset.
OcrShot letter_shot(std::uint16_t rotation) {
    OcrShot shot;
    shot.info.box = {0, 0, 612, 792};
    shot.info.rotation = rotation;
    const bool turned = rotation == 90 || rotation == 270;
    shot.info.width = turned ? 792 : 612;
    shot.info.height = turned ? 612 : 792;
    shot.scale = 2;
    shot.page = 4;
    shot.image = OcrImage::make(1, 1, std::vector<std::uint8_t>(4, 255)).value();
    return shot;
}

Word word(std::string text, float x0, float y0, float x1, float y1) {
    Word w;
    w.text = std::move(text);
    w.source = "tesseract";
    w.confidence = 91;
    w.x0 = x0, w.y0 = y0, w.x1 = x1, w.y1 = y1;
    return w;
}

dovel_ocr::merge::Reading reading(std::vector<Word> words) { return {{Line{std::move(words)}}, {"a note"}}; }

TEST(OcrShotPlace, PlacesWordsAsParallelogramsOnTurnedPages) {
    struct Case {
        std::uint16_t rotation;
        std::array<double, 2> origin, u, v;
    };
    const std::vector<Case> cases = {
        {0, {50, 672}, {100, 0}, {0, 20}},
        {90, {120, 50}, {0, 100}, {-20, 0}},
        {180, {562, 120}, {-100, 0}, {0, -20}},
        {270, {492, 742}, {0, -100}, {20, 0}},
    };
    for (const auto& c : cases) {
        const OcrShot shot = letter_shot(c.rotation);
        const OcrPage page = shot.place(reading({word("Hello", 100, 200, 300, 240)}));
        ASSERT_EQ(page.words.size(), 1u) << c.rotation;
        const auto& w = page.words[0];
        EXPECT_EQ(w.text, "Hello");
        EXPECT_EQ(w.source, "tesseract");
        EXPECT_EQ(w.confidence, 91);
        for (int i = 0; i < 2; ++i) {
            EXPECT_NEAR(w.origin[i], c.origin[i], 1e-3) << c.rotation;
            EXPECT_NEAR(w.u[i], c.u[i], 1e-3) << c.rotation;
            EXPECT_NEAR(w.v[i], c.v[i], 1e-3) << c.rotation;
        }
        EXPECT_EQ(page.page, 4u);
        EXPECT_EQ(page.notes, (std::vector<std::string>{"a note"}));
        EXPECT_FALSE(page.skipped);
    }
    // A page box away from the origin, with a crop offset and a quarter turn
    // composed into the map.
    OcrShot shot = letter_shot(0);
    shot.info.box = {100, 200, 712, 992};
    shot.offset = {20, 40};
    shot.to_source = {0, -1, 1, 0, 0, 99};  // prepared (x, y) is render (y, 99 - x)
    const OcrPage page = shot.place(reading({word("w", 0, 0, 10, 20)}));
    ASSERT_EQ(page.words.size(), 1u);
    // P0 = (0, 20) → map (20, 99) → render (40, 139) → view (20, 69.5) → user (120, 922.5).
    EXPECT_NEAR(page.words[0].origin[0], 120, 1e-3);
    EXPECT_NEAR(page.words[0].origin[1], 922.5, 1e-3);
}

TEST(OcrShotPlace, WordsOfSidewaysLinesAreWrittenAlongTheirLine) {
    // Lines of tall words following one another down (a page turned
    // clockwise) or up the picture: each word's baseline runs with its
    // line, its height across it; a single tall word takes the page's run.
    struct Case {
        std::vector<Line> lines;
        std::array<double, 2> origin, u, v;  // of the first word
    };
    const std::vector<Case> cases = {
        // Down: baseline on the left edge, from the top; letters' tops to the right.
        {{Line{{word("quick", 100, 200, 140, 400), word("fox", 100, 450, 140, 560)}}}, {50, 692}, {0, -100}, {20, 0}},
        // Up: baseline on the right edge, from the bottom; tops to the left.
        {{Line{{word("quick", 100, 400, 140, 600), word("fox", 100, 240, 140, 350)}}}, {70, 492}, {0, 100}, {-20, 0}},
        // A lone word after a downward line runs down too.
        {{Line{{word("dog", 200, 200, 240, 320)}}, Line{{word("quick", 100, 200, 140, 400), word("fox", 100, 450, 140, 560)}}},
         {100, 692}, {0, -60}, {20, 0}},
        // Level lines stay level, and so does a lone tall word.
        {{Line{{word("I", 100, 200, 110, 240)}}}, {50, 672}, {5, 0}, {0, 20}},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const OcrShot shot = letter_shot(0);
        const OcrPage page = shot.place(dovel_ocr::merge::Reading{cases[k].lines, {}});
        ASSERT_FALSE(page.words.empty()) << k;
        const auto& w = page.words[0];
        for (int i = 0; i < 2; ++i) {
            EXPECT_NEAR(w.origin[i], cases[k].origin[i], 1e-3) << k;
            EXPECT_NEAR(w.u[i], cases[k].u[i], 1e-3) << k;
            EXPECT_NEAR(w.v[i], cases[k].v[i], 1e-3) << k;
        }
    }
}

TEST(OcrShotPlace, DeskewedWordsAreWrittenLevelAroundTheirCentre) {
    // The prepared image was straightened by 2 degrees; on the picture the
    // word lies at that slant. It is written level, its own size, centred
    // where its centre lies on the picture.
    for (const double degrees : {2.0, -1.5}) {
        OcrShot shot = letter_shot(0);
        const double a = degrees * M_PI / 180;
        shot.to_source = {std::cos(a), std::sin(a), -std::sin(a), std::cos(a), 30, -12};
        const OcrPage page = shot.place(reading({word("Hello", 100, 200, 300, 240)}));
        ASSERT_EQ(page.words.size(), 1u);
        const auto& w = page.words[0];
        EXPECT_NEAR(w.u[0], 100, 1e-3) << degrees;  // 200 pixels at scale 2
        EXPECT_NEAR(w.u[1], 0, 1e-3) << degrees;
        EXPECT_NEAR(w.v[0], 0, 1e-3) << degrees;
        EXPECT_NEAR(w.v[1], 20, 1e-3) << degrees;
        const double cx = std::cos(a) * 200 - std::sin(a) * 220 + 30, cy = std::sin(a) * 200 + std::cos(a) * 220 - 12;
        EXPECT_NEAR(w.origin[0] + w.u[0] / 2, cx / 2, 1e-3) << degrees;
        EXPECT_NEAR(w.origin[1] + w.v[1] / 2, 792 - cy / 2, 1e-3) << degrees;
    }
}

TEST(OcrShotPlace, DropsWordsThePageTextCovers) {
    // The word (100, 200, 300, 240) at scale 2 is the view box (50, 100, 150, 120): area 2000.
    struct Case {
        const char* name;
        std::vector<std::array<float, 4>> boxes;
        bool dropped;
    };
    const std::vector<Case> cases = {
        {"half covered", {{50, 100, 100, 120}}, true},
        {"49 % covered", {{50, 100, 99, 120}}, false},
        {"two overlapping 30 % boxes", {{50, 100, 80, 120}, {60, 100, 90, 120}}, true},
        {"the same box twice at 30 %", {{50, 100, 80, 120}, {50, 100, 80, 120}}, true},
        {"no text", {}, false},
        {"NaN box", {{std::numeric_limits<float>::quiet_NaN(), 100, 150, 120}}, false},
        {"infinite box covers", {{-std::numeric_limits<float>::infinity(), 0, 600, 600}}, true},
        {"elsewhere", {{400, 400, 500, 500}}, false},
    };
    for (const auto& c : cases) {
        OcrShot shot = letter_shot(0);
        shot.text_boxes = c.boxes;
        const OcrPage page = shot.place(reading({word("Hello", 100, 200, 300, 240), word("other", 1300, 1300, 1350, 1350)}));
        EXPECT_EQ(page.already_on_page, c.dropped ? 1u : 0u) << c.name;
        EXPECT_EQ(page.words.size(), c.dropped ? 1u : 2u) << c.name;
    }
}

TEST(OcrShotPlace, DropsWordsWithoutAProperSizeSilently) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    OcrShot shot = letter_shot(0);
    shot.text_boxes = {{0, 0, 1000, 1000}};
    std::vector<Word> words = {word("zero", 5, 5, 5, 9), word("negative", 9, 9, 5, 5), word("nan", nan, 0, 5, 5),
                               word("inf", 0, 0, inf, 5), word("flat", 0, 0, 5, 0)};
    const OcrPage page = shot.place(reading(words));
    EXPECT_TRUE(page.words.empty());
    EXPECT_EQ(page.already_on_page, 0u);
    // 50,000 degenerate words: nothing placed, nothing counted.
    std::vector<Word> many(50000, word("x", 10, 10, 10, 10));
    EXPECT_TRUE(shot.place(reading(many)).words.empty());
    // A word whose mapped box has no area stays without the coverage test.
    OcrShot flat = letter_shot(0);
    flat.to_source = {0, 0, 0, 0, 5, 5};  // every pixel maps to one point
    flat.text_boxes = {{0, 0, 1000, 1000}};
    EXPECT_EQ(flat.place(reading({word("kept", 0, 0, 10, 10)})).words.size(), 1u);
}

TEST(OcrShotPlace, FailuresAndMissingImagesMakeFailedPages) {
    OcrShot shot = letter_shot(0);
    const OcrPage failed = shot.place(std::unexpected(std::string("tesseract did not finish within 120 seconds")));
    EXPECT_EQ(failed.skipped, "tesseract did not finish within 120 seconds");
    EXPECT_TRUE(failed.words.empty() && failed.notes.empty());
    EXPECT_EQ(failed.page, 4u);

    class Counting : public dovel_ocr::Recognizer {
    public:
        std::string_view id() const override { return "scripted"; }
        bool available() const override { return true; }
        std::vector<dovel_ocr::Language> languages() const override { return {}; }
        std::expected<std::vector<Line>, OcrError> recognize(const OcrImage&, std::string_view) const override {
            ++calls;
            if (fail) return std::unexpected(OcrError::recognition("broken"));
            return std::vector<Line>{Line{{word("w", 0, 0, 10, 10)}}};
        }
        mutable int calls = 0;
        bool fail = false;
    };
    auto engine = std::make_shared<Counting>();
    Recognizers recs{engine, nullptr};
    EXPECT_EQ(shot.read(recs).words.size(), 1u);
    EXPECT_EQ(shot.read(recs).words.size(), 1u);
    EXPECT_EQ(engine->calls, 2);  // the image is lent, not consumed
    engine->fail = true;
    EXPECT_EQ(shot.read(recs).skipped, "text recognition failed: broken");
    shot.image.reset();
    EXPECT_EQ(shot.read(recs).skipped, "the page's image was handed to another reader");
    EXPECT_EQ(engine->calls, 3);
}

// A page read in tiles: its tiles are recognised side by side on the
// processors the job gives the page (its share when pages are read beside
// it), and the page gets the words, lines and order it gets read one tile
// at a time.
TEST(OcrTiles, ReadSideBySideAsOneAtATime) {
    class Overlapping : public dovel_ocr::Recognizer {
    public:
        explicit Overlapping(std::chrono::seconds wait) : wait_(wait) {}
        std::string_view id() const override { return "scripted"; }
        bool available() const override { return true; }
        std::vector<dovel_ocr::Language> languages() const override { return {}; }
        std::expected<std::vector<Line>, OcrError> recognize(const OcrImage& image, std::string_view) const override {
            std::unique_lock lock(mutex_);
            ++active_;
            most = std::max(most, active_);
            changed_.notify_all();
            // Waits for a second tile to be read beside this one.
            changed_.wait_for(lock, wait_, [&] { return most >= 2; });
            --active_;
            const float cx = float(image.width()) / 2, cy = float(image.height()) / 2;
            const std::string size = fmt::format("{}x{}", image.width(), image.height());
            return std::vector<Line>{Line{{word("one" + size, cx - 40, cy - 10, cx, cy + 10),
                                           word("two", cx + 10, cy - 10, cx + 40, cy + 10)}},
                                     Line{{word("three", cx - 40, cy + 30, cx, cy + 50)}}};
        }
        mutable int most = 0;

    private:
        std::chrono::seconds wait_;
        mutable std::mutex mutex_;
        mutable std::condition_variable changed_;
        mutable int active_ = 0;
    };
    // A long scan of 2550 x 16500 samples: five tiles down the page.
    Session s;
    const DocId id = open(s, document({{612, 3960, "q 612 0 0 3960 0 0 cm /Im Do Q", 0, 2550, 16500}}));
    struct Read {
        std::vector<OcrPage> pages;
        std::size_t processors = 0;  // the page's, for its tiles
        int most = 0;                // tiles recognised at once
    };
    auto read = [&](std::size_t processors, std::size_t workers, std::chrono::seconds wait) {
        auto job = s.ocr_job(id, {}, {});
        EXPECT_TRUE(job);
        job->processors = processors;
        const auto engine = std::make_shared<Overlapping>(wait);
        Read r;
        r.pages = std::move(*job).run(
            [&](OcrShot& shot) {
                r.processors = shot.tiles ? shot.tiles->processors : 0;
                return shot.read({engine, nullptr});
            },
            workers);
        r.most = engine->most;
        return r;
    };
    const Read alone = read(1, 1, std::chrono::seconds(0));
    EXPECT_EQ(alone.processors, 1u);
    EXPECT_EQ(alone.most, 1);
    ASSERT_EQ(alone.pages.size(), 1u);
    const OcrPage& one = alone.pages[0];
    ASSERT_FALSE(one.skipped) << *one.skipped;
    ASSERT_EQ(one.words.size(), 15u);
    for (std::size_t i = 0; i < one.words.size(); ++i) EXPECT_EQ(one.words[i].line, std::optional<std::uint32_t>(i / 3 * 2 + (i % 3 == 2))) << i;
    // Eight processors, two of them reading pages: four for the tiles.
    const Read beside = read(8, 2, std::chrono::seconds(60));
    EXPECT_EQ(beside.processors, 4u);
    EXPECT_GE(beside.most, 2);
    ASSERT_EQ(beside.pages.size(), 1u);
    const OcrPage& many = beside.pages[0];
    ASSERT_FALSE(many.skipped) << *many.skipped;
    ASSERT_EQ(many.words.size(), one.words.size());
    for (std::size_t i = 0; i < one.words.size(); ++i) {
        EXPECT_EQ(many.words[i].text, one.words[i].text) << i;
        EXPECT_EQ(many.words[i].line, one.words[i].line) << i;
        EXPECT_EQ(many.words[i].origin, one.words[i].origin) << i;
        EXPECT_EQ(many.words[i].u, one.words[i].u) << i;
    }
    EXPECT_EQ(many.notes, one.notes);
}

TEST(OcrCoverIndex, SumsExactlyAsTheWholeList) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> at(-50, 700), size(0, 30);
    std::vector<std::array<float, 4>> boxes;
    for (int i = 0; i < 5000; ++i) {
        const float x = at(rng), y = at(rng);
        boxes.push_back({x, y, x + size(rng), y + size(rng) / 3});
    }
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    boxes.push_back({0, 0, 800, 800});      // spans the grid
    boxes.push_back({-inf, 10, 20, 30});    // infinite edge
    boxes.push_back({nan, 10, 20, 30});     // never adds
    boxes.push_back({30, 30, 10, 10});      // reversed
    const CoverIndex index(boxes);
    for (int i = 0; i < 2000; ++i) {
        const float x = at(rng), y = at(rng);
        const std::array<float, 4> w{x, y, x + size(rng) * 3, y + size(rng)};
        ASSERT_EQ(index.covered(w), covered_brute_force(boxes, w)) << i;
    }
    const CoverIndex none({});
    EXPECT_EQ(none.covered({0, 0, 10, 10}), 0);
}

TEST(OcrRecognizedWords, MapsCornersAndLeavesOutShortWords) {
    // Sides of powers of two keep the mapping exact.
    scan_fields::Frame frame;
    frame.origin = {0, 0};
    frame.size = {512, 1024};
    frame.width = 512;
    frame.height = 1024;
    auto placed = [](std::string text, double x, double y, double w, double h) {
        dovel_ocr::PlacedWord p;
        p.text = std::move(text);
        p.origin = {x, y};
        p.u = {w, 0};
        p.v = {0, h};
        return p;
    };
    OcrPage one, two;
    one.words = {placed("tall", 10, 20, 30, 4), placed("short", 10, 20, 30, 3.9)};
    two.words = {placed("next", 100, 200, 50, 12), placed("nan", std::nan(""), 0, 1, 10)};
    const auto words = Session::recognized_words({one, two}, frame);
    std::string listed;
    for (const auto& w : words) listed += fmt::format("{} [{} {} {} {}] ", w.text, w.rect[0], w.rect[1], w.rect[2], w.rect[3]);
    ASSERT_EQ(words.size(), 2u) << listed;
    EXPECT_EQ(words[0].text, "tall");
    EXPECT_EQ(words[0].rect, (dovel_forms::detect::Box{10, 20, 40, 24}));
    EXPECT_EQ(words[1].text, "next");
    // A turned frame maps the corners through the turn.
    frame.rotation = 90;
    frame.width = 1024;
    frame.height = 512;
    const auto turned = Session::recognized_words({two}, frame);
    ASSERT_EQ(turned.size(), 1u);
    EXPECT_NEAR(turned[0].rect[3] - turned[0].rect[1], 50, 1e-9);  // the word's length is now its height
}

}  // namespace ocr_job_test
}  // namespace dovel_engine::session
