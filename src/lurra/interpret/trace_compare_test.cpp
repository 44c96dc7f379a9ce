// Fills and strokes against `mutool trace` on the corpus pages of basic,
// graphics, text and fonts that draw no XObject, shading, pattern, inline
// image, ExtGState, optional content or Type 3 text: per page the same
// number of fills and strokes, and for each the same kind, device box
// (within 0.01 pt at 72 dpi) and stroke width, cap, join, miter limit and
// dash. At least 95% of the pages must match; the rest are listed (mutool
// also draws the page's annotations, which the page driver here does not).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>
#include <sstream>

#include <fmt/format.h>

#include "lurra/interpret/interpret/page_driver.h"
#include "lurra/interpret/recording_device.h"
#include "lurra/syntax/page/content_reader.h"
#include "lurra/syntax/pdf.h"
#include "lurra/interpret/mutool_trace_test_util.h"
#include "testing/corpus.h"

namespace trace_compare_test {
namespace {

using namespace lurra_interpret;
using mutool_trace::attr;
using mutool_trace::numbers;
using types::Rect;

// One fill or stroke, reduced to what both sides can supply. The box is in device space; width,
// miter, dash and phase are kept as given, without the transform. For a fill the stroke fields
// keep their defaults and are not compared.
struct Paint {
    bool stroke = false;
    Rect box;
    double width = 0, miter = 0;
    int cap = 0, join = 0;
    std::vector<double> dash;
    double phase = 0;
};

// Grows the box to hold p. The first point replaces the box, so its initial value never counts:
// (5, 5) then (7, 3) gives 5, 3, 7, 5. The caller keeps the flag and must clear it for each new
// box.
void add(Rect& b, bool& any, types::Point p) {
    if (!any) {
        b = {p.x, p.y, p.x, p.y};
        any = true;
        return;
    }
    b.x0 = std::min(b.x0, p.x);
    b.y0 = std::min(b.y0, p.y);
    b.x1 = std::max(b.x1, p.x);
    b.y1 = std::max(b.y1, p.y);
}

// PDF numbering of our caps and joins.
int pdf_cap(types::LineCap c) { return c == types::LineCap::Round ? 1 : c == types::LineCap::Square ? 2 : 0; }
int pdf_join(types::LineJoin j) { return j == types::LineJoin::Round ? 1 : j == types::LineJoin::Bevel ? 2 : 0; }

// Lists the recorded paints in the order they were drawn, which compare relies on when it pairs
// them by index.
std::vector<Paint> ours(const device::RecordingDevice& dev) {
    std::vector<Paint> out;
    for (const auto& c : dev.paints()) {
        Paint p;
        p.stroke = c.mode.kind == types::PathDrawMode::Kind::Stroke;
        bool any = false;
        if (c.op == device::RecordedCall::Op::DrawRect) {
            // All four corners are mapped because a rotation can make two of them too few. Turned
            // by 45 degrees, the corners (0, 0) and (1, 1) of a unit square land on one vertical
            // line, and only the other two give the width.
            for (types::Point q : {types::Point{c.rect.x0, c.rect.y0}, types::Point{c.rect.x1, c.rect.y0},
                                   types::Point{c.rect.x1, c.rect.y1}, types::Point{c.rect.x0, c.rect.y1}})
                add(p.box, any, c.transform.apply(q));
        } else {
            // Control points count as well, so the box can be larger than the curve itself. theirs
            // does the same for curves, which keeps the two comparable.
            for (const auto& el : c.path)
                for (std::size_t k = 0; k < el.point_count(); ++k) add(p.box, any, c.transform.apply(el.p[k]));
        }
        if (p.stroke) {
            const auto& s = c.mode.stroke;
            p.width = s.line_width;
            p.miter = s.miter_limit;
            p.cap = pdf_cap(s.line_cap);
            p.join = pdf_join(s.line_join);
            for (float d : s.dash_array) p.dash.push_back(d);
            // An offset without a dash pattern has no effect, so it is stored as 0.
            p.phase = s.dash_array.empty() ? 0 : s.dash_offset;
        }
        out.push_back(std::move(p));
    }
    return out;
}


// Reads the trace line by line and expects each tag at the start of its own line, after spaces.
// The paint is added at its opening tag and its box grows through out.back() until the closing
// tag, so a path without points still counts as a paint.
std::vector<Paint> theirs(const std::string& trace) {
    std::vector<Paint> out;
    std::istringstream in(trace);
    bool open = false;
    bool any = false;
    types::Affine t;
    for (std::string line; std::getline(in, line);) {
        const auto first = line.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        const std::string tag = line.substr(first);
        // rfind with position 0 can match only at the start, which makes it a prefix test.
        if (tag.rfind("<fill_path", 0) == 0 || tag.rfind("<stroke_path", 0) == 0) {
            Paint p;
            p.stroke = tag.rfind("<stroke_path", 0) == 0;
            const auto m = numbers(attr(tag, "transform"));
            if (m.size() == 6) t = types::Affine{{m[0], m[1], m[2], m[3], m[4], m[5]}};
            if (p.stroke) {
                p.width = std::atof(attr(tag, "linewidth").c_str());
                p.miter = std::atof(attr(tag, "miterlimit").c_str());
                // The cap attribute is read as a list of numbers, and the first one stands for the
                // stroke.
                const auto caps = numbers(attr(tag, "linecap"));
                p.cap = caps.empty() ? 0 : static_cast<int>(caps[0]);
                p.join = std::atoi(attr(tag, "linejoin").c_str());
                p.dash = numbers(attr(tag, "dash"));
                p.phase = std::atof(attr(tag, "dash_phase").c_str());
            }
            out.push_back(std::move(p));
            open = true;
            // Clearing the flag makes the next point start a new box instead of widening one left
            // from the paint before.
            any = false;
            continue;
        }
        if (tag.rfind("</fill_path", 0) == 0 || tag.rfind("</stroke_path", 0) == 0) {
            open = false;
            continue;
        }
        // Path points outside a fill or stroke, such as those of a clip path, belong to no paint
        // and are passed over.
        if (!open) continue;
        if (tag.rfind("<moveto", 0) == 0 || tag.rfind("<lineto", 0) == 0) {
            add(out.back().box, any, t.apply({std::atof(attr(tag, "x").c_str()), std::atof(attr(tag, "y").c_str())}));
        } else if (tag.rfind("<curveto", 0) == 0) {
            for (const char* k : {"1", "2", "3"})
                add(out.back().box, any,
                    t.apply({std::atof(attr(tag, std::string("x") + k).c_str()),
                             std::atof(attr(tag, std::string("y") + k).c_str())}));
        }
    }
    return out;
}

// The limit itself still counts as near. A NaN on either side compares false, so it shows up as a
// difference.
bool near(double a, double b, double tol) { return std::abs(a - b) <= tol; }

// Returns the first difference as text, or an empty string when the lists match. The counts are
// checked first because paints are paired by index, and one extra paint would shift all that
// follow it.
std::string compare(const std::vector<Paint>& a, const std::vector<Paint>& b) {
    if (a.size() != b.size()) return fmt::format("{} paints, mutool {}", a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        const Paint& x = a[i];
        const Paint& y = b[i];
        if (x.stroke != y.stroke) return fmt::format("paint {}: fill/stroke differ", i);
        const double tol = 0.01;
        if (!near(x.box.x0, y.box.x0, tol) || !near(x.box.y0, y.box.y0, tol) || !near(x.box.x1, y.box.x1, tol) ||
            !near(x.box.y1, y.box.y1, tol))
            return fmt::format("paint {}: box {} {} {} {} vs {} {} {} {}", i, x.box.x0, x.box.y0, x.box.x1, x.box.y1,
                               y.box.x0, y.box.y0, y.box.x1, y.box.y1);
        // The remaining fields describe strokes only.
        if (!x.stroke) continue;
        if (!near(x.width, y.width, 1e-3) || !near(x.miter, y.miter, 1e-3) || x.cap != y.cap || x.join != y.join)
            return fmt::format("paint {}: stroke w {} m {} c {} j {} vs w {} m {} c {} j {}", i, x.width, x.miter,
                               x.cap, x.join, y.width, y.miter, y.cap, y.join);
        // Equal lengths are needed before the loop, which indexes both patterns by the size of the
        // first.
        if (x.dash.size() != y.dash.size()) return fmt::format("paint {}: dash lengths differ", i);
        for (std::size_t k = 0; k < x.dash.size(); ++k)
            if (!near(x.dash[k], y.dash[k], 0.011)) return fmt::format("paint {}: dash differs", i);
        if (!x.dash.empty() && !near(x.phase, y.phase, 1e-3)) return fmt::format("paint {}: dash phase differs", i);
    }
    return {};
}


TEST(TraceCompare, FillsAndStrokesMatchMutool) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("mutool")) GTEST_SKIP() << "mutool not found; skipping the trace comparison";
    std::size_t files = 0, pages = 0, matched = 0, paints = 0;
    std::vector<std::string> listed;
    // The lambda captures by reference, so the totals and the list of differing pages add up over
    // all documents.
    mutool_trace::for_each_corpus_document({"basic", "graphics", "text", "fonts"}, [&](const auto&
                                                                                           row,
                                                                                       const auto&
                                                                                           path,
                                                                                       const auto&
                                                                                           doc) {
        // Lets a file be counted once, at its first page that is really compared; a file whose
        // pages are all skipped is left out of the total.
        bool counted = false;
        for (std::size_t p = 0; p < doc.pages.len(); ++p) {
            const auto& page = doc.pages.get(p);
            std::vector<std::uint8_t> content;
            auto reader = page.content_reader();
            // The body is empty because read_into does the work in the condition; a result of 0
            // ends the loop.
            while (reader.read_into(content, 1 << 20) != 0) {
            }
            // Tested before mutool is started, so no process is spent on a page that would not be
            // compared.
            if (!mutool_trace::draws_only_covered(page, content, false)) continue;
            // Pages are indexed from 0 here and numbered from 1 by mutool.
            const auto trace = dovel_testing::run_tool({"mutool", "trace", path.string(), std::to_string(p + 1)}, "", 60);
            // A page mutool fails on is dropped before it is counted, so it weighs neither for nor
            // against the match rate.
            if (trace.exit_code != 0) continue;
            const auto m = page.initial_transform(true);
            const auto [w, h] = page.render_dimensions();
            // A new context and cache for every page, so no graphics state carries over from the
            // page before.
            context::Context ctx = context::Context::new_page(types::Affine{m}, Rect{0, 0, w, h},
                                                              cache::InterpreterCache(), &doc.xref,
                                                              interpret::InterpreterSettings());
            device::RecordingDevice dev;
            interpret::interpret_page_content(content, 0, page.resources(), ctx, dev);
            const auto a = ours(dev);
            const auto b = theirs(trace.out);
            ++pages;
            // Counts the paints in mutool's list, not in ours.
            paints += b.size();
            if (!counted) {
                ++files;
                counted = true;
            }
            const std::string diff = compare(a, b);
            if (diff.empty())
                ++matched;
            else
                listed.push_back(fmt::format("{} page {}: {}", row.get("path"), p + 1, diff));
        }
    });
    // Printed on success too, since up to 5% of the pages may differ without failing the test.
    std::printf("mutool trace: %zu files, %zu pages, %zu fills and strokes; %zu pages match\n", files, pages, paints,
                matched);
    for (const auto& l : listed) std::printf("  differs: %s\n", l.c_str());
    // With no pages the rate check below would pass as 0 >= 0, so an empty run has to fail here.
    ASSERT_GT(pages, 0u);
    // Whole-number arithmetic avoids rounding at the limit: 19 of 20 pages gives 1900 >= 1900 and
    // passes, 18 of 19 gives 1800 against 1805 and fails.
    EXPECT_GE(matched * 100, pages * 95);
}

}  // namespace
}  // namespace trace_compare_test
