// Fill and stroke colours against `mutool trace` on the corpus pages of
// basic, graphics, text, fonts, images and pdfa that draw no XObject,
// shading, pattern, inline image, optional content or Type 3 text (ExtGStates
// allowed) and have no annotations (mutool draws them too): per fill and stroke, in order, the same component count, values
// within 0.001, opacity, and for strokes width, cap, join and miter limit.
// At least 98% of the fills and strokes must agree; the rest are listed.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <cmath>
#include <map>
#include <sstream>

#include "lurra/interpret/color.h"
#include "lurra/interpret/interpret/page_driver.h"
#include "lurra/interpret/recording_device.h"
#include "lurra/syntax/page/content_reader.h"
#include "lurra/syntax/pdf.h"
#include "lurra/interpret/mutool_trace_test_util.h"
#include "testing/corpus.h"

namespace {

using namespace lurra_interpret;
using mutool_trace::attr;
using mutool_trace::numbers;

// One paint from either side, reduced to what is compared. Width, miter limit, cap and join are
// filled in for strokes only; a fill keeps their zeros and `differs` does not look at them.
struct Painted {
    bool stroke = false;
    std::vector<double> color;
    double alpha = 1;
    double width = 0, miter = 0;
    int cap = 0, join = 0;
};

// Gives the PDF cap number (0 butt, 1 round, 2 square), so that it compares directly with the
// integer read from the trace.
int pdf_cap(types::LineCap c) { return c == types::LineCap::Round ? 1 : c == types::LineCap::Square ? 2 : 0; }
int pdf_join(types::LineJoin j) { return j == types::LineJoin::Round ? 1 : j == types::LineJoin::Bevel ? 2 : 0; }

// Keeps the device's recording order, since the test pairs the two lists by index alone.
std::vector<Painted> ours(const device::RecordingDevice& dev) {
    std::vector<Painted> out;
    for (const auto& c : dev.paints()) {
        Painted p;
        p.stroke = c.mode.kind == types::PathDrawMode::Kind::Stroke;
        // mutool gives an Indexed colour as its clamped index over 255.
        const auto* space = c.paint.color.space.get();
        // The kind is tested before `std::get`, which throws on another alternative. `ix` stays
        // null for other spaces and for a colour without one, whose components then pass
        // unchanged.
        const auto* ix = space && space->kind() == color::ColorSpaceKind::Indexed
                             ? &std::get<color::Indexed>(space->type().payload)
                             : nullptr;
        // With hival 3, a component of 7.2 rounds to 7, is clamped to 3 and becomes 3/255, about
        // 0.0118.
        for (float v : c.paint.color.components)
            p.color.push_back(ix ? std::clamp(std::round(double(v)), 0.0, double(ix->hival)) / 255.0 : v);
        p.alpha = c.paint.color.opacity;
        if (p.stroke) {
            p.width = c.mode.stroke.line_width;
            p.miter = c.mode.stroke.miter_limit;
            p.cap = pdf_cap(c.mode.stroke.line_cap);
            p.join = pdf_join(c.mode.stroke.line_join);
        }
        out.push_back(std::move(p));
    }
    return out;
}


// Scans line by line instead of parsing XML, so a tag and its attributes must stand on one line.
// Lines that begin with neither prefix, such as the path elements inside a paint, are skipped.
std::vector<Painted> theirs(const std::string& trace) {
    std::vector<Painted> out;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        const auto first = line.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        const std::string tag = line.substr(first);
        const bool fill = tag.rfind("<fill_path", 0) == 0, stroke = tag.rfind("<stroke_path", 0) == 0;
        if (!fill && !stroke) continue;
        Painted p;
        p.stroke = stroke;
        p.color = numbers(attr(tag, "color"));
        const std::string a = attr(tag, "alpha");
        // A missing alpha means opaque; `atof` on the empty text would give 0 and report a false
        // difference.
        p.alpha = a.empty() ? 1.0 : std::atof(a.c_str());
        if (stroke) {
            p.width = std::atof(attr(tag, "linewidth").c_str());
            p.miter = std::atof(attr(tag, "miterlimit").c_str());
            // Read as a list, of which only the first number is compared; an empty list counts as
            // cap 0.
            const auto caps = numbers(attr(tag, "linecap"));
            p.cap = caps.empty() ? 0 : static_cast<int>(caps[0]);
            p.join = std::atoi(attr(tag, "linejoin").c_str());
        }
        out.push_back(std::move(p));
    }
    return out;
}

// Returns an empty string when the paints agree, else the first difference found. Text before a
// colon serves the test as the key under which differences are counted.
std::string differs(const Painted& x, const Painted& y) {
    if (x.stroke != y.stroke) return "fill/stroke";
    // Must come before the component loop, which indexes both vectors by the length of the first.
    if (x.color.size() != y.color.size()) return fmt::format("{} components, mutool {}", x.color.size(), y.color.size());
    // The negated comparison makes a NaN component count as a difference; a plain `> 0.001` would
    // let it through.
    for (std::size_t k = 0; k < x.color.size(); ++k)
        if (!(std::abs(x.color[k] - y.color[k]) <= 0.001))
            return fmt::format("component {}: {} vs {}", k, x.color[k], y.color[k]);
    // mutool writes the opacity as a byte fraction.
    if (!(std::abs(std::clamp(x.alpha, 0.0, 1.0) - y.alpha) <= 0.004)) return fmt::format("alpha {} vs {}", x.alpha, y.alpha);
    if (x.stroke && (std::abs(x.width - y.width) > 1e-3 || std::abs(x.miter - y.miter) > 1e-3 || x.cap != y.cap ||
                     x.join != y.join))
        return "line settings";
    return {};
}


TEST(ColorTrace, FillAndStrokeColoursMatchMutool) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("mutool")) GTEST_SKIP() << "mutool not found; skipping the colour comparison";
    std::size_t pages = 0, paints = 0, agreed = 0;
    std::map<std::string, std::size_t> reasons;
    std::vector<std::string> listed;
    mutool_trace::for_each_corpus_document(
        {"basic", "graphics", "text", "fonts", "images", "pdfa"},
        [&](const auto& row, const auto& path, const auto& doc) {
            // Only the first 20 pages of a document are compared.
            for (std::size_t p = 0; p < doc.pages.len() && p < 20; ++p) {
                const auto& page = doc.pages.get(p);
                std::vector<std::uint8_t> content;
                auto reader = page.content_reader();
                // The body is empty because the condition does the reading; the loop ends at the
                // first call that returns 0.
                while (reader.read_into(content, 1 << 20) != 0) {
                }
                // mutool also draws the annotations, which the page driver does not.
                if (!mutool_trace::draws_only_covered(page, content, true) ||
                    page.dict().contains_key("Annots"))
                    continue;
                // `p` counts from 0, while mutool numbers pages from 1.
                const auto trace = dovel_testing::run_tool(
                    {"mutool", "trace", path.string(), std::to_string(p + 1)}, "", 60);
                // A page mutool fails on is left out before any counter moves, so it changes
                // neither side of the ratio.
                if (trace.exit_code != 0) continue;
                const auto m = page.initial_transform(true);
                const auto [w, h] = page.render_dimensions();
                // `new_page` also refills this thread's allowances, so one corpus page cannot use
                // up the budget of the next.
                auto ctx = context::Context::new_page(types::Affine{m}, types::Rect{0, 0, w, h},
                                                      cache::InterpreterCache(), &doc.xref,
                                                      interpret::InterpreterSettings());
                device::RecordingDevice dev;
                interpret::interpret_page_content(content, 0, page.resources(), ctx, dev);
                const auto a = ours(dev);
                const auto b = theirs(trace.out);
                ++pages;
                // The ratio is taken over mutool's paints, so one missed here lowers it: with 9
                // paints against mutool's 10, at most 9 of 10 can agree. A paint missing or added
                // early also shifts each later pair on the page.
                paints += b.size();
                const std::size_t n = std::min(a.size(), b.size());
                for (std::size_t k = 0; k < n; ++k) {
                    const std::string d = differs(a[k], b[k]);
                    if (d.empty()) {
                        ++agreed;
                        continue;
                    }
                    // The first three differences of a reason are listed and later ones only
                    // counted. "component 0: 0.1 vs 0.2" is filed under "component 0"; a text
                    // without a colon is its own key, since `substr` then takes it whole.
                    if (reasons[d.substr(0, d.find(':'))]++ < 3)
                        listed.push_back(
                            fmt::format("{} page {} paint {}: {}", row.get("path"), p + 1, k, d));
                }
                if (a.size() != b.size()) {
                    // Listed for each such page, without the limit of three.
                    ++reasons["paint count"];
                    listed.push_back(fmt::format("{} page {}: {} paints, mutool {}",
                                                 row.get("path"), p + 1, a.size(), b.size()));
                }
            }
        });
    std::printf("colour trace: %zu pages, %zu fills and strokes, %zu agree\n", pages, paints, agreed);
    for (const auto& [r, k] : reasons) std::printf("  %s: %zu\n", r.c_str(), k);
    for (const auto& l : listed) std::printf("  differs: %s\n", l.c_str());
    // Without this, a run that compared nothing would pass the next check as 0 >= 0.
    ASSERT_GT(paints, 0u);
    // Whole-number form of the 98% rule: of 1000 paints at least 980 must agree, as 980 * 100
    // equals 1000 * 98.
    EXPECT_GE(agreed * 100, paints * 98);
}

}  // namespace
