// The fills and strokes of the first three pages of the corpus files in
// basic, graphics and text, drawn in solid black on white at 72 dpi through
// the render context, against mutool drawing a generated file that holds the
// same paths (each under its transform) at 72 dpi: the page's ink (255 − grey
// summed) within 2% (or 4 pixels) on at least 91.9% of the pages, every other
// page listed with its cause. 207 of 224 pages (92.4%) are within; the 17
// others are pages where mutool at 72 dpi departs from the exact area: drawn
// at 288 dpi (ink / 16) mutool comes to within 0.01-4.5% of our 72 dpi ink,
// which is the same at 72 and 288 dpi.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

#include <fmt/format.h>

#include "sprent/common/fault.h"
#include "sprent/common/peer_support.h"
#define SPRENT_TEST_SUPPORT_RECORDED
#include "sprent/common/test_support.h"
#include "sprent/cpu/render.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace sprent_cpu::render {
namespace {

namespace sc = sprent_common;
namespace li = lurra_interpret;

constexpr double kInkBar = 0.02;
constexpr double kPagesWithin = 0.919;

struct Page {
    std::string where;
    std::uint16_t w = 0, h = 0;
    double ours = 0;
    std::string content;
};

// Draws the page's paths through a render context and writes them as content.
Page draw_page(const std::string& where, double pw, double ph, const li::device::RecordingDevice& dev) {
    Page p;
    p.where = where;
    p.w = static_cast<std::uint16_t>(std::clamp(std::ceil(pw), 1.0, 8000.0));
    p.h = static_cast<std::uint16_t>(std::clamp(std::ceil(ph), 1.0, 8000.0));
    RenderContext ctx(p.w, p.h);
    for (const auto& call : dev.paints()) {
        const auto path = sc::test_support::recorded_path(call);
        sc::flatten::Affine t;
        for (int k = 0; k < 6; ++k) t.m[std::size_t(k)] = call.transform.m[std::size_t(k)];
        ctx.set_transform(t);
        // Page space is y-up: the content's matrix is the transform followed by the flip.
        const auto& m = t.m;
        p.content += fmt::format("q {:.6f} {:.6f} {:.6f} {:.6f} {:.6f} {:.6f} cm\n", m[0], -m[1], m[2], -m[3], m[4], p.h - m[5]);
        if (call.mode.kind == li::types::PathDrawMode::Kind::Stroke) {
            const auto st = sc::test_support::recorded_style(call.mode.stroke);
            ctx.set_stroke(st);
            ctx.stroke_path(path);
            p.content += sc::test_support::pdf_content(path, 0, &st, sc::strip::FillRule::NonZero);
        } else {
            const auto rule = call.mode.rule == li::types::FillRule::EvenOdd ? sc::strip::FillRule::EvenOdd
                                                                              : sc::strip::FillRule::NonZero;
            ctx.set_fill_rule(rule);
            ctx.fill_path(path);
            p.content += sc::test_support::pdf_content(path, 0, nullptr, rule);
        }
        p.content += "Q\n";
    }
    std::vector<std::uint8_t> buf(std::size_t(p.w) * p.h * 4);
    ctx.render_to_buffer({}, buf, p.w, p.h, 0);
    for (std::size_t i = 3; i < buf.size(); i += 4) p.ours += buf[i];
    return p;
}

// Pages over the bar, each with its cause (mutool's ink at 72 and at 288 dpi
// against ours, measured on the generated file).
constexpr const char* kZeroWidth =
    "zero-width dashed strokes: mutool draws one-pixel lines, the render context the width it is given";
constexpr const char* kThin =
    "strokes under a pixel wide: mutool inks them wider at 72 dpi (5-18% more), converging on ours at 288 dpi";
constexpr const char* kOnePixel = "one-pixel strokes: mutool 6-7% over at 72 dpi, within 1.6% of ours at 288 dpi";
constexpr const char* kFineFill =
    "one fill of sub-pixel detail: mutool 18% under at 72 dpi, 3.8% under at 288 dpi, ours the same at both";
const std::map<std::string, const char*> kExcused = {
    {"basic/pdfcpu_test.pdf page 1", kZeroWidth},
    {"basic/pdfcpu_testRot.pdf page 1", kZeroWidth},
    {"text/pdfcpu_testWithText.pdf page 1", kZeroWidth},
    {"basic/pdfjs_TAMReview.pdf page 1", kOnePixel},
    {"basic/pysample_reportlab-overlay.pdf page 1", kOnePixel},
    {"basic/pdfjs_tracemonkey.pdf page 3", kThin},
    {"basic/pdflib_normal.pdf page 2", kThin},
    {"graphics/pdfcpu_grid_example.pdf page 1", kThin},
    {"graphics/pdfcpu_grid_example.pdf page 2", kThin},
    {"graphics/pdfcpu_grid_example.pdf page 3", kThin},
    {"graphics/pypdf_AutoCad_Simple.pdf page 1", kThin},
    {"text/pdfminer_pr-00530-ml-lines.pdf page 1", kThin},
    {"text/pysample_multicolumn.pdf page 3", kThin},
    {"basic/pdflib_us_constitution.pdf page 2", kFineFill},
    {"basic/pdflib_us_constitution.pdf page 3", kFineFill},
    {"graphics/pdfjs_extgstate.pdf page 1",
     "a 10-pixel dashed stroke: mutool 6.6% under at 72 dpi, 1.6% under at 288 dpi"},
    {"graphics/pypdf_GeoBase_NHNC1_Data_Model_UML_EN.pdf page 2",
     "112 small even-odd fills: mutool 2.2% over at 72 dpi, 1.3% at 288 dpi"},
};

TEST(InkCorpus, PagesThroughTheRenderContextMatchMutool) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("mutool")) GTEST_SKIP() << "mutool not found; skipping the ink comparison";
    std::vector<Page> pages;
    std::vector<std::string> faults;
    sc::test_support::for_each_recorded_page(
        {"basic", "graphics", "text"}, 3, [&](const std::string& where, double pw, double ph, const auto& dev) {
            try {
                pages.push_back(draw_page(where, pw, ph, dev));
            } catch (const sc::InternalFault& f) {
                faults.push_back(fmt::format("{}: {}", where, f.what()));
            }
        });
    ASSERT_FALSE(pages.empty());
    std::vector<sc::peer_support::PeerPage> peer_pages;
    for (const auto& p : pages) peer_pages.push_back({p.w, p.h, p.content});
    const auto peer = sc::peer_support::mutool_grey(peer_pages, 72, "ink-corpus");
    ASSERT_TRUE(peer.error.empty()) << peer.error;
    std::size_t within = 0;
    std::vector<std::string> over;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const double theirs = peer.pages[i].ink();
        const double ours = pages[i].ours;
        const bool ok = std::abs(ours - theirs) <= std::max(kInkBar * theirs, 255.0 * 4);
        const bool listed = kExcused.contains(pages[i].where);
        if (ok) ++within;
        if (ok && listed) ADD_FAILURE() << pages[i].where << " now agrees; unlist it";
        if (!ok && !listed)
            over.push_back(fmt::format("{}: ours {:.0f}, mutool {:.0f} ({:+.2f}%)", pages[i].where, ours, theirs,
                                       theirs > 0 ? 100 * (ours - theirs) / theirs : 0.0));
    }
    const double share = double(within) / double(pages.size());
    std::printf("%zu pages, %zu within 2%% (%.2f%%), %zu listed, %zu faults\n", pages.size(), within, 100 * share,
                kExcused.size(), faults.size());
    EXPECT_GE(share, kPagesWithin);
    for (const auto& o : over) ADD_FAILURE() << o;
    for (const auto& f : faults) ADD_FAILURE() << f;
}

}  // namespace
}  // namespace sprent_cpu::render
