// Shading fills, tiling-pattern fills and Type 3 glyphs per page against
// `mutool trace` (fill_shade, tile, and the glyphs of spans in Type 3
// fonts), on every page of graphics, basic and pdf20 where either side
// draws one of them. Every shading paint is also encoded over the page
// (meshes sampled within the page's budget) and evaluated: no fault, the
// sampled pixels on the page. At least 98% of those pages must agree; the
// others are listed with their reasons, each file below it excused here.
//
// Colours: every axial and radial shading filled on those pages (opaque,
// outside groups and soft masks) is evaluated at up to 64 points of its
// area that nothing drawn later covers, against `mutool draw -r 72` pixels
// there: within 3 per channel for RGB and grey shadings; CMYK and other
// spaces are listed apart.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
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

// Shadings whose colours differ from mutool's by more than 3 for a known
// cause.
const std::map<std::string, std::string> kExcusedColours = {
    {"graphics/pdfjs_issue7847_radial.pdf page 1 paint 2",
     "a stitched function whose red and blue run through 255 steps in half its domain: mutool "
     "draws it from a "
     "256-entry colour table (2 units a step), we evaluate the function at each pixel; largest "
     "difference 4"},
};

// Tallies for one page from one side. Pages agree only when all three are equal, and a page where
// any() is false on both sides is left out of the percentages.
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
    // Walks the recorded calls once. Shadings and tilings are counted from the paint, Type 3
    // glyphs from the glyph itself whatever it is painted with.
    Counts c;
    // The shading of the glyph painted last, or null when the last painting call was not a glyph
    // with a shading.
    const shading::Shading* run = nullptr;
    for (const auto& call : dev.calls()) {
        const bool glyph = call.op == Op::DrawGlyph;
        if (glyph && call.type3_glyph) ++c.type3;
        // Of the images, only stencils take the current paint; others bring their own colours and
        // cannot use a pattern.
        const bool paints = call.op == Op::DrawPath || call.op == Op::DrawRect || glyph ||
                            (call.op == Op::DrawImage && call.stencil);
        const pattern::Pattern* p = paints ? call.paint.pattern.get() : nullptr;
        const shading::Shading* s = p && p->shading() ? p->shading()->shading.get() : nullptr;
        // A glyph continuing a run with the same shading adds nothing. Three glyphs with one
        // shading and then a path with it count as 2: the run and the path.
        if (s && !(glyph && s == run)) {
            ++c.shades;
            // Encoded against the page area, so that a mesh that has to be sampled is sampled
            // within the page.
            const auto e = p->shading()->encode_within(page);
            // The sampled area may pass the page by 1 on the left and 2 on the right before it
            // counts as a fault.
            if (e.clip_to_sampled_rect && e.sampled_rect.x1 > 0 &&
                (e.sampled_rect.x0 < page.x0 - 1 || e.sampled_rect.x1 > page.x1 + 2))
                fault = "sampled outside the page";
            // Starts at a pixel centre and moves by a seventh of the page, giving at most 7 by 7
            // points. A point the shading does not paint returns no value and is no fault. The
            // channel test is written negated so that NaN fails it too.
            for (double y = page.y0 + 0.5; y < page.y1; y += (page.y1 - page.y0) / 7)
                for (double x = page.x0 + 0.5; x < page.x1; x += (page.x1 - page.x0) / 7)
                    if (auto v = e.eval_at_device(x, y))
                        for (float ch : *v)
                            if (!(ch >= 0 && ch <= 1)) fault = "colour outside 0 to 1";
        }
        // Tilings have no run rule: each call painted with one counts, glyphs included.
        if (p && p->tiling()) ++c.tiles;
        // Calls that paint nothing, such as clip changes, leave the run open; a path, rectangle or
        // stencil ends it, and so does a glyph without a shading.
        if (glyph || paints) run = glyph ? s : nullptr;
    }
    return c;
}

// The names mutool gives the page's Type 3 fonts.
std::set<std::string> type3_names(const lurra_syntax::page::Page& page) {
    // The set starts with the name used for Type 3 fonts that carry none, so it is never empty,
    // even when the page has no fonts.
    std::set<std::string> names{"Unnamed-T3"};
    auto res = page.dict().get<obj::Dict>("Resources");
    auto fonts = res ? res->get<obj::Dict>("Font") : std::nullopt;
    if (!fonts) return names;
    for (const auto& key : fonts->keys()) {
        auto f = fonts->get<obj::Dict>(key.view());
        if (!f) continue;
        auto sub = f->get<obj::Name>("Subtype");
        // Other font types are left out, since their names would make theirs() count ordinary
        // glyphs.
        if (!sub || sub->view() != "Type3") continue;
        // Name, BaseFont and the descriptor's FontName are all collected, so a match does not
        // depend on which of them mutool prints.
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
    // True between a span whose font is in `t3` and its closing tag; `<g` lines count as glyphs
    // only in that stretch.
    bool in_type3 = false;
    for (std::string line; std::getline(in, line);) {
        // Nested elements are indented, so the leading spaces go before the tag is matched by its
        // prefix.
        const auto first = line.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        const std::string tag = line.substr(first);
        // The space at the end of "<tile ", "<span " and "<g " belongs to the match and keeps out
        // longer tags that begin with the same letters. The font attribute is unescaped before the
        // lookup, because the names in `t3` are plain text.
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

// A binary PNM (P6) image.
struct Pixmap {
    // Three bytes per pixel, row after row, so pixel (x, y) starts at (y * width + x) * 3.
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};

// Returns nothing for a missing file, another format, a sample depth other than 8 bits or
// truncated data. A file that cannot be opened leaves `magic` empty and fails the first test.
std::optional<Pixmap> read_pnm(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string magic;
    in >> magic;
    if (magic != "P6") return std::nullopt;
    Pixmap m;
    int max = 0;
    // Skips white space and whole `#` comment lines before each header number. A number that
    // cannot be read leaves 0, which the range check below refuses.
    auto number = [&](int& v) {
        in >> std::ws;
        while (in.peek() == '#') in.ignore(1 << 20, '\n'), in >> std::ws;
        in >> v;
    };
    number(m.width), number(m.height), number(max);
    // Exactly one byte separates the header from the pixels. Skipping white space here instead
    // would swallow leading pixel bytes that happen to equal a space or newline.
    in.get();
    if (max != 255 || m.width <= 0 || m.height <= 0) return std::nullopt;
    // Widened before multiplying, so the product is not computed in int.
    m.rgb.resize(std::size_t(m.width) * m.height * 3);
    in.read(reinterpret_cast<char*>(m.rgb.data()), std::streamsize(m.rgb.size()));
    // A short read sets the stream's fail state, so a truncated image is refused instead of being
    // compared with zero-filled pixels.
    if (!in) return std::nullopt;
    return m;
}

// Bounds every point of the path after the transform, curve control points included. A curve stays
// within the hull of its points, so the box may be too large but not too small.
types::Rect device_box(const types::Path& path, const types::Affine& t) {
    // Starts inside out, so the first point sets all four sides. An empty path leaves it that way;
    // inside() then accepts no point, and intersecting with it gives an empty area.
    types::Rect b{1e300, 1e300, -1e300, -1e300};
    for (const auto& el : path)
        for (std::size_t k = 0; k < el.point_count(); ++k) {
            const auto q = t.apply(el.p[k]);
            b.x0 = std::min(b.x0, q.x), b.y0 = std::min(b.y0, q.y);
            b.x1 = std::max(b.x1, q.x), b.y1 = std::max(b.y1, q.y);
        }
    return b;
}

types::Path rect_path(const types::Rect& r) {
    using types::PathEl;
    // Goes round all four corners, so device_box() also bounds a rotated or skewed rectangle
    // correctly.
    return {PathEl::move_to({r.x0, r.y0}), PathEl::line_to({r.x1, r.y0}),
            PathEl::line_to({r.x1, r.y1}), PathEl::line_to({r.x0, r.y1}), PathEl::close()};
}

// The device box of what a call paints; nothing for calls that paint none.
std::optional<types::Rect> painted_box(const device::RecordedCall& c) {
    using Op = device::RecordedCall::Op;
    // Paths and rectangles go through their transform, and an image is the unit square under its
    // own.
    if (c.op == Op::DrawPath) return device_box(c.path, c.transform);
    if (c.op == Op::DrawRect) return device_box(rect_path(c.rect), c.transform);
    if (c.op == Op::DrawImage) return device_box(rect_path({0, 0, 1, 1}), c.transform);
    // A glyph gets a fixed box, -100 to 1100 across and -300 to 1100 up, in place of its outline.
    // Where that is larger than the ink, the colour test merely loses some sample points.
    if (c.op == Op::DrawGlyph)
        return device_box(rect_path({-100, -300, 1100, 1100}), c.ctm * c.transform);
    return std::nullopt;
}

// Edges count as inside.
bool inside(const types::Rect& r, double x, double y) {
    return x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1;
}

// A page interpreted into a recording device at 72 dpi, with its pixel area.
template <class Doc>
std::pair<std::unique_ptr<device::RecordingDevice>, types::Rect> record_page(const Doc& doc,
                                                                             std::size_t p) {
    const auto& page = doc.pages.get(p);
    std::vector<std::uint8_t> content;
    auto reader = page.content_reader();
    // Reads pieces of up to 1 MiB until nothing more comes; the work is done in the condition.
    while (reader.read_into(content, 1 << 20) != 0) {
    }
    const auto m = page.initial_transform(true);
    const auto [w, h] = page.render_dimensions();
    // The origin is (0, 0), so x1 and y1 are the page's width and height in pixels, and callers
    // use them as such.
    const types::Rect area{0, 0, w, h};
    // Each page gets a new cache, so nothing built for one page carries over to the next.
    auto ctx = context::Context::new_page(types::Affine{m}, area, cache::InterpreterCache(),
                                          &doc.xref, interpret::InterpreterSettings());
    auto dev = std::make_unique<device::RecordingDevice>();
    interpret::interpret_page_content(content, 0, page.resources(), ctx, *dev);
    // The content buffer and the context end here; callers work from the recorded calls alone.
    return {std::move(dev), area};
}

// Interprets each corpus page, counts both sides and requires a share of the pages to agree. Needs
// the corpus and mutool, and is skipped without either.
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
                const auto [recorded, area] = record_page(doc, p);
                const device::RecordingDevice& dev = *recorded;
                std::string fault;
                const Counts a = ours(dev, area, fault);
                // Page numbers start at 1 here, as in the keys of kExcused and in mutool's
                // arguments.
                const std::string where = fmt::format("{} page {}", row.get("path"), p + 1);
                // Noted before mutool runs, so a fault on our side is reported even for a page
                // mutool cannot trace.
                if (!fault.empty()) faults.push_back(where + ": " + fault);
                const auto trace = dovel_testing::peer_run(
                    {"mutool", "trace", path.string(), std::to_string(p + 1)}, 60);
                // With nothing to compare against, the page enters neither the total nor the
                // agreed count.
                if (trace.exit_code != 0) continue;
                const Counts b = theirs(trace.out, type3_names(page));
                // Pages without shadings, tilings or Type 3 glyphs on both sides would agree
                // trivially and inflate the percentage.
                if (!a.any() && !b.any()) continue;
                ++pages;
                if (a == b) {
                    ++agreed;
                    continue;
                }
                const auto ex = kExcused.find(where);
                // An excused page is still listed, with its reason, so that it stays in view.
                if (ex != kExcused.end()) ++excused;
                listed.push_back(
                    fmt::format("{}: ours {}; mutool {}{}", where, text(a), text(b),
                                ex != kExcused.end() ? " (excused: " + ex->second + ")" : ""));
            }
        });
    // Printed before the checks, so the list of differing pages appears even when the assertion
    // below ends the test.
    std::printf("shading trace: %zu pages, %zu agree, %zu excused\n", pages, agreed, excused);
    for (const auto& l : listed) std::printf("  differs: %s\n", l.c_str());
    for (const auto& f : faults) ADD_FAILURE() << f;
    // With no pages at all, both percentages below would hold as 0 >= 0.
    ASSERT_GT(pages, 0u);
    // Whole-number percentages: of 200 pages, 196 must agree or be excused.
    EXPECT_GE((agreed + excused) * 100, pages * 98);
    // Excuses can carry the result only so far: nine pages in ten must agree without one.
    EXPECT_GE(agreed * 100, pages * 90);
}

}  // namespace

namespace {

// Replays each page's calls while tracking clips, groups, soft mask and blend mode, and compares
// only fills whose final pixel should be the shading's own colour. Each candidate area is cut down
// to what is visible, sampled on a grid and checked against mutool's rendering of the page.
TEST(ShadingTrace, AxialAndRadialColoursMatchMutoolDraw) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("mutool"))
        GTEST_SKIP() << "mutool not found; skipping the shading colours";
    using Op = device::RecordedCall::Op;
    std::size_t shadings = 0, points = 0, over = 0;
    std::vector<std::string> listed, apart;
    dovel_testing::TempDir tmp;
    mutool_trace::for_each_corpus_document(
        {"basic", "graphics", "pdf20"}, [&](const auto& row, const auto& path, const auto& doc) {
            for (std::size_t p = 0; p < doc.pages.len(); ++p) {
                const auto [recorded, page_area] = record_page(doc, p);
                const double w = page_area.x1, h = page_area.y1;
                const auto& dev = *recorded;
                const auto& calls = dev.calls();
                // The page is rendered at most once, and only when a shading qualifies. `drawn`
                // also remembers a failed attempt, so it is not repeated.
                std::optional<Pixmap> image;
                bool drawn = false;
                // Bounding boxes of the open clips, innermost last. The recorded clip paths are
                // boxed with the identity, that is, taken as already in device space.
                std::vector<types::Rect> clips;
                int groups = 0;
                bool masked = false;
                types::BlendMode blend = types::BlendMode::Normal;
                for (std::size_t k = 0; k < calls.size(); ++k) {
                    const auto& c = calls[k];
                    if (c.op == Op::PushClip)
                        clips.push_back(device_box(c.path, types::Affine::identity()));
                    // A pop without a matching push is ignored, as pop_back() on an empty vector
                    // is undefined.
                    if (c.op == Op::PopClip && !clips.empty()) clips.pop_back();
                    if (c.op == Op::PushGroup) ++groups;
                    if (c.op == Op::PopGroup) --groups;
                    if (c.op == Op::SetSoftMask) masked = c.has_mask;
                    if (c.op == Op::SetBlendMode) blend = c.blend;
                    // The state above is updated for every call before this filter; skipping
                    // earlier would lose track of clips and groups.
                    if (c.op != Op::DrawRect && c.op != Op::DrawPath) continue;
                    const auto* sp = c.paint.pattern ? c.paint.pattern->shading() : nullptr;
                    // Inside a group, under a mask, with another blend mode or with partial
                    // opacity, the pixel mixes in other colours and says nothing about the shading
                    // alone.
                    if (!sp || groups > 0 || masked || blend != types::BlendMode::Normal ||
                        sp->opacity < 1)
                        continue;
                    if (!std::holds_alternative<shading::RadialAxial>(*sp->shading->shading_type))
                        continue;
                    // painted_box() has a value for both kinds of call that get this far.
                    types::Rect area = *painted_box(c);
                    auto cut = [&](const types::Rect& r) {
                        // Intersects with `r`. If the two do not overlap, the sides cross and the
                        // size test below drops the fill.
                        area = {std::max(area.x0, r.x0), std::max(area.y0, r.y0),
                                std::min(area.x1, r.x1), std::min(area.y1, r.y1)};
                    };
                    cut({0, 0, w, h});
                    for (const auto& clip : clips) cut(clip);
                    if (sp->shading->clip_path)
                        cut(device_box(*sp->shading->clip_path, types::Affine::identity()));
                    // Stays two pixels away from the edges, where antialiasing blends in the
                    // background.
                    area = {area.x0 + 2, area.y0 + 2, area.x1 - 2, area.y1 - 2};
                    // Crossed sides, left by clips that do not overlap or by an area under four
                    // pixels wide, fail here, and so does NaN.
                    if (!(area.x1 > area.x0 && area.y1 > area.y0)) continue;
                    if (!drawn) {
                        drawn = true;
                        const auto out = tmp / "page.pnm";
                        const auto r = dovel_testing::run_tool(
                            {"mutool", "draw", "-q", "-r", "72", "-c", "rgb", "-F", "pnm", "-o",
                             out.string(), path.string(), std::to_string(p + 1)},
                            "", 120);
                        // The same file name serves every page, so the exit code is checked first;
                        // after a failed run the file may still hold an earlier page.
                        if (r.exit_code == 0) image = read_pnm(out);
                        // A size more than one pixel off means the two pixel grids do not line up,
                        // so the image is not used.
                        if (image &&
                            (std::abs(image->width - w) > 1 || std::abs(image->height - h) > 1))
                            image.reset();
                    }
                    // Leaves the loop over calls, since no other shading of this page could be
                    // compared either.
                    if (!image) break;
                    // No page limit is passed: axial and radial shadings are evaluated directly at
                    // each point.
                    const auto e = sp->encode_within(std::nullopt);
                    const auto kind = e.color_space.kind();
                    // Only these two spaces are held to the limit of 3. Others are measured too
                    // but just printed.
                    const bool compared = kind == color::ColorSpaceKind::DeviceRGB ||
                                          kind == color::ColorSpaceKind::DeviceGray;
                    // `k` is the position in the recorded calls, and kExcusedColours uses it in
                    // its keys. A change in what the device records can shift it and leave an
                    // excuse without its match.
                    const std::string where =
                        fmt::format("{} page {} paint {}", row.get("path"), p + 1, k);
                    int worst = 0, n = 0;
                    for (int gy = 0; gy < 8; ++gy)
                        for (int gx = 0; gx < 8; ++gx) {
                            // Centres of an 8 by 8 grid, rounded down to pixels: an area from 0 to
                            // 80 gives 5, 15 and so on up to 75. In an area under eight pixels
                            // wide, several cells fall on one pixel and each is counted.
                            const int px = int(area.x0 + (area.x1 - area.x0) * (gx + 0.5) / 8);
                            const int py = int(area.y0 + (area.y1 - area.y0) * (gy + 0.5) / 8);
                            if (px < 0 || py < 0 || px >= image->width || py >= image->height)
                                continue;
                            bool covered = false;
                            // Every later painting call is tested by its box, not its exact shape,
                            // so a point is given up when in doubt.
                            for (std::size_t j = k + 1; j < calls.size() && !covered; ++j)
                                if (auto b = painted_box(calls[j]))
                                    covered = inside(*b, px + 0.5, py + 0.5);
                            if (covered) continue;
                            // Evaluated at the pixel's centre. No value or an alpha below 1 means
                            // the shading does not fully paint there, and the pixel shows what
                            // lies beneath.
                            const auto ours = e.eval_at_device(px + 0.5, py + 0.5);
                            if (!ours || (*ours)[3] < 1) continue;
                            // Within this block, `ours` and `theirs` are the two colours and hide
                            // the counting functions of the same names.
                            const std::uint8_t* theirs =
                                &image->rgb[(std::size_t(py) * image->width + px) * 3];
                            for (int ch = 0; ch < 3; ++ch)
                                worst = std::max(worst, std::abs(int(color::to_byte((*ours)[ch])) -
                                                                 int(theirs[ch])));
                            ++n;
                        }
                    // Every point was covered or unpainted, so there is nothing to judge.
                    if (n == 0) continue;
                    if (!compared) {
                        apart.push_back(
                            fmt::format("{} ({} points, largest difference {})", where, n, worst));
                        continue;
                    }
                    ++shadings;
                    points += std::size_t(n);
                    if (worst > 3) {
                        // An excused shading is listed with its reason but does not add to `over`,
                        // which must end at 0.
                        const auto ex = kExcusedColours.find(where);
                        if (ex == kExcusedColours.end()) ++over;
                        listed.push_back(fmt::format(
                            "{}: {} points, largest difference {}{}", where, n, worst,
                            ex == kExcusedColours.end() ? "" : " (excused: " + ex->second + ")"));
                    }
                }
            }
        });
    std::printf("shading colours: %zu RGB and grey shadings, %zu points, %zu over 3\n", shadings,
                points, over);
    for (const auto& l : listed) std::printf("  over: %s\n", l.c_str());
    for (const auto& l : apart) std::printf("  other space: %s\n", l.c_str());
    // Guards against passing with nothing compared, for example when every mutool rendering
    // failed.
    EXPECT_GT(shadings, 0u);
    EXPECT_EQ(over, 0u);
}

}  // namespace
