// Shading fills, tiling-pattern fills and Type 3 glyphs per page against
// `mutool trace` (fill_shade, tile, and the glyphs of spans in Type 3
// fonts), on every page of graphics, basic and pdf20 where either side
// draws one of them. Every shading paint is also encoded over the page
// (meshes sampled within the page's budget) and evaluated: no fault, the
// sampled pixels on the page. At least 98% of those pages must agree; the
// others are listed with their reasons, each file below it excused here.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "lurra/interpret/interpret/page_driver.h"
#include "lurra/interpret/mutool_trace_test_util.h"
#include "lurra/interpret/pattern.h"
#include "lurra/interpret/recording_device.h"
#include "lurra/syntax/page/content_reader.h"
#include "lurra/syntax/pdf.h"
#include "testing/corpus.h"

namespace {

using namespace lurra_interpret;
namespace obj = lurra_syntax::object;

// Pages whose counts differ from mutool's for a known cause.
const std::map<std::string, std::string> kExcused = {
    {"basic/pdfjs_tracemonkey.pdf page 13",
     "mutool draws these small tilings' cells unrolled, as plain content under a clip, and reports "
     "no tile"},
    {"graphics/pdfjs_tiling-pattern-box.pdf page 1",
     "mutool draws these small tilings' cells unrolled, as plain content under a clip, and reports "
     "no tile"},
    {"graphics/pdfjs_tiling_patterns_variations.pdf page 1",
     "mutool draws three of the nine tilings unrolled (the cell content under a clip) and reports "
     "tiles for six"},
};

struct Counts {
    std::size_t shades = 0, tiles = 0, type3 = 0;
    friend bool operator==(const Counts&, const Counts&) = default;
    bool any() const { return shades || tiles || type3; }
};

std::string text(const Counts& c) {
    return fmt::format("{} shadings, {} tilings, {} Type 3 glyphs", c.shades, c.tiles, c.type3);
}

// Ours: a glyph run painted with one shading pattern is one shading fill
// (mutool clips to the text and fills once).
Counts ours(const device::RecordingDevice& dev, const types::Rect& page, std::string& fault) {
    using Op = device::RecordedCall::Op;
    Counts c;
    const shading::Shading* run = nullptr;
    for (const auto& call : dev.calls()) {
        const bool glyph = call.op == Op::DrawGlyph;
        if (glyph && call.type3_glyph) ++c.type3;
        const bool paints = call.op == Op::DrawPath || call.op == Op::DrawRect || glyph ||
                            (call.op == Op::DrawImage && call.stencil);
        const pattern::Pattern* p = paints ? call.paint.pattern.get() : nullptr;
        const shading::Shading* s = p && p->shading() ? p->shading()->shading.get() : nullptr;
        if (s && !(glyph && s == run)) {
            ++c.shades;
            const auto e = p->shading()->encode_within(page);
            if (e.clip_to_sampled_rect && e.sampled_rect.x1 > 0 &&
                (e.sampled_rect.x0 < page.x0 - 1 || e.sampled_rect.x1 > page.x1 + 2))
                fault = "sampled outside the page";
            for (double y = page.y0 + 0.5; y < page.y1; y += (page.y1 - page.y0) / 7)
                for (double x = page.x0 + 0.5; x < page.x1; x += (page.x1 - page.x0) / 7)
                    if (auto v = e.eval_at_device(x, y))
                        for (float ch : *v)
                            if (!(ch >= 0 && ch <= 1)) fault = "colour outside 0 to 1";
        }
        if (p && p->tiling()) ++c.tiles;
        if (glyph || paints) run = glyph ? s : nullptr;
    }
    return c;
}

// The names mutool gives the page's Type 3 fonts.
std::set<std::string> type3_names(const lurra_syntax::page::Page& page) {
    std::set<std::string> names{"Unnamed-T3"};
    auto res = page.dict().get<obj::Dict>("Resources");
    auto fonts = res ? res->get<obj::Dict>("Font") : std::nullopt;
    if (!fonts) return names;
    for (const auto& key : fonts->keys()) {
        auto f = fonts->get<obj::Dict>(key.view());
        if (!f) continue;
        auto sub = f->get<obj::Name>("Subtype");
        if (!sub || sub->view() != "Type3") continue;
        for (const char* k : {"Name", "BaseFont"})
            if (auto n = f->get<obj::Name>(k)) names.insert(std::string(n->view()));
        if (auto d = f->get<obj::Dict>("FontDescriptor"))
            if (auto n = d->get<obj::Name>("FontName")) names.insert(std::string(n->view()));
    }
    return names;
}

Counts theirs(const std::string& trace, const std::set<std::string>& t3) {
    Counts c;
    std::istringstream in(trace);
    bool in_type3 = false;
    for (std::string line; std::getline(in, line);) {
        const auto first = line.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        const std::string tag = line.substr(first);
        if (tag.rfind("<fill_shade", 0) == 0)
            ++c.shades;
        else if (tag.rfind("<tile ", 0) == 0 || tag.rfind("<begin_tile", 0) == 0)
            ++c.tiles;
        else if (tag.rfind("<span ", 0) == 0)
            in_type3 = t3.count(mutool_trace::xml_unescape(mutool_trace::attr(tag, "font"))) != 0;
        else if (tag.rfind("</span", 0) == 0)
            in_type3 = false;
        else if (in_type3 && tag.rfind("<g ", 0) == 0)
            ++c.type3;
    }
    return c;
}

TEST(ShadingTrace, ShadingPatternAndType3CountsMatchMutool) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("mutool"))
        GTEST_SKIP() << "mutool not found; skipping the shading comparison";
    std::size_t pages = 0, agreed = 0, excused = 0;
    std::vector<std::string> listed, faults;
    mutool_trace::for_each_corpus_document(
        {"basic", "graphics", "pdf20"}, [&](const auto& row, const auto& path, const auto& doc) {
            for (std::size_t p = 0; p < doc.pages.len(); ++p) {
                const auto& page = doc.pages.get(p);
                std::vector<std::uint8_t> content;
                auto reader = page.content_reader();
                while (reader.read_into(content, 1 << 20) != 0) {
                }
                const auto m = page.initial_transform(true);
                const auto [w, h] = page.render_dimensions();
                const types::Rect area{0, 0, w, h};
                auto ctx =
                    context::Context::new_page(types::Affine{m}, area, cache::InterpreterCache(),
                                               &doc.xref, interpret::InterpreterSettings());
                device::RecordingDevice dev;
                interpret::interpret_page_content(content, 0, page.resources(), ctx, dev);
                std::string fault;
                const Counts a = ours(dev, area, fault);
                const std::string where = fmt::format("{} page {}", row.get("path"), p + 1);
                if (!fault.empty()) faults.push_back(where + ": " + fault);
                const auto trace = dovel_testing::peer_run(
                    {"mutool", "trace", path.string(), std::to_string(p + 1)}, 60);
                if (trace.exit_code != 0) continue;
                const Counts b = theirs(trace.out, type3_names(page));
                if (!a.any() && !b.any()) continue;
                ++pages;
                if (a == b) {
                    ++agreed;
                    continue;
                }
                const auto ex = kExcused.find(where);
                if (ex != kExcused.end()) ++excused;
                listed.push_back(
                    fmt::format("{}: ours {}; mutool {}{}", where, text(a), text(b),
                                ex != kExcused.end() ? " (excused: " + ex->second + ")" : ""));
            }
        });
    std::printf("shading trace: %zu pages, %zu agree, %zu excused\n", pages, agreed, excused);
    for (const auto& l : listed) std::printf("  differs: %s\n", l.c_str());
    for (const auto& f : faults) ADD_FAILURE() << f;
    ASSERT_GT(pages, 0u);
    EXPECT_GE((agreed + excused) * 100, pages * 98);
    EXPECT_GE(agreed * 100, pages * 90);
}

}  // namespace
