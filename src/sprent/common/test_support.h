// Test and benchmark helpers of the rasteriser's common layer (header only,
// not part of the library): summed coverage of strips, and the interpreter's
// recorded paths and stroke settings in the rasteriser's own types.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "sprent/common/strip.h"
#include "sprent/common/stroke.h"

namespace sprent_common::test_support {

// Covered pixels of one path's strips (coverage bytes / 255 plus solid gaps)
// on a canvas `width` pixels wide.
inline double covered_pixels(std::span<const strip::Strip> strips, std::span<const std::uint8_t> alphas,
                             std::uint16_t width) {
    double sum = 0;
    for (std::size_t i = 0; i + 1 < strips.size(); ++i) {
        const auto& a = strips[i];
        const auto& b = strips[i + 1];
        for (std::uint32_t k = a.alpha_idx(); k < b.alpha_idx(); ++k) sum += alphas[k];
        if (b.fill_gap() && b.y == a.y && !a.is_end()) {
            const double x1 = a.x + (b.alpha_idx() - a.alpha_idx()) / 4.0;
            sum += 255.0 * 4 * ((b.is_end() ? width : b.x) - x1);
        }
    }
    return sum / 255.0;
}

// Appends an "o"-like glyph outline of cubics centred at (x, y): an outer
// ring of radius `outer` and an inner one of radius `inner` wound the other
// way.
inline void glyph_outline(std::vector<flatten::PathEl>& p, double x, double y, double outer, double inner) {
    using flatten::PathEl;
    const double k = 0.5522847498;
    auto ring = [&](double r, bool cw) {
        const double s = cw ? -1 : 1;
        p.push_back(PathEl::move_to(x + r, y));
        p.push_back(PathEl::curve_to(x + r, y + s * k * r, x + k * r, y + s * r, x, y + s * r));
        p.push_back(PathEl::curve_to(x - k * r, y + s * r, x - r, y + s * k * r, x - r, y));
        p.push_back(PathEl::curve_to(x - r, y - s * k * r, x - k * r, y - s * r, x, y - s * r));
        p.push_back(PathEl::curve_to(x + k * r, y - s * r, x + r, y - s * k * r, x + r, y));
        p.push_back(PathEl::close());
    };
    ring(outer, false);
    ring(inner, true);
}

// PDF content operators drawing `path` (device pixels, y down) on a page
// `side` units high at 72 dpi: black, stroked with `style` or filled by
// `rule`. Quadratics are written as their exact cubics. With a side of 0 the
// coordinates are written as they are (for a path under a `cm`).
inline std::string pdf_content(std::span<const flatten::PathEl> path, double side,
                               const flatten::StrokeStyle* style, strip::FillRule rule) {
    std::string c = "0 g 0 G\n";
    if (style) {
        const auto& st = *style;
        const int join = st.join == flatten::Join::Miter ? 0 : st.join == flatten::Join::Round ? 1 : 2;
        const int cap = st.start_cap == flatten::Cap::Butt ? 0 : st.start_cap == flatten::Cap::Round ? 1 : 2;
        c += fmt::format("{:.6f} w {} j {} J {:.6f} M\n", st.width, join, cap, st.miter_limit);
        if (!st.dash_pattern.empty()) {
            c += "[";
            for (double d : st.dash_pattern) c += fmt::format("{:.6f} ", d);
            c += fmt::format("] {:.6f} d\n", st.dash_offset);
        }
    }
    auto y = [side](double v) { return side == 0 ? v : side - v; };
    flatten::PathPoint cur{0, 0};
    for (const auto& e : path) {
        switch (e.verb) {
            case flatten::PathVerb::MoveTo: c += fmt::format("{:.6f} {:.6f} m\n", e.p[0].x, y(e.p[0].y)); break;
            case flatten::PathVerb::LineTo: c += fmt::format("{:.6f} {:.6f} l\n", e.p[0].x, y(e.p[0].y)); break;
            case flatten::PathVerb::QuadTo: {
                const auto& q = e.p[0];
                const auto& p = e.p[1];
                c += fmt::format("{:.6f} {:.6f} {:.6f} {:.6f} {:.6f} {:.6f} c\n", cur.x + 2 * (q.x - cur.x) / 3, y(cur.y + 2 * (q.y - cur.y) / 3),
                                 p.x + 2 * (q.x - p.x) / 3, y(p.y + 2 * (q.y - p.y) / 3), p.x, y(p.y));
                break;
            }
            case flatten::PathVerb::CubicTo:
                c += fmt::format("{:.6f} {:.6f} {:.6f} {:.6f} {:.6f} {:.6f} c\n", e.p[0].x, y(e.p[0].y), e.p[1].x, y(e.p[1].y), e.p[2].x,
                                 y(e.p[2].y));
                break;
            case flatten::PathVerb::ClosePath: c += "h\n"; break;
        }
        if (e.verb == flatten::PathVerb::MoveTo || e.verb == flatten::PathVerb::LineTo) cur = e.p[0];
        if (e.verb == flatten::PathVerb::QuadTo) cur = e.p[1];
        if (e.verb == flatten::PathVerb::CubicTo) cur = e.p[2];
    }
    c += style ? "S\n" : rule == strip::FillRule::EvenOdd ? "f*\n" : "f\n";
    return c;
}

}  // namespace sprent_common::test_support

#ifdef SPRENT_TEST_SUPPORT_RECORDED
#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "lurra/interpret/interpret/page_driver.h"
#include "lurra/interpret/recording_device.h"
#include "lurra/syntax/page/content_reader.h"
#include "lurra/syntax/pdf.h"
#include "testing/corpus.h"

namespace sprent_common::test_support {

// A recorded fill or stroke's path (a rectangle as its closed outline).
inline std::vector<flatten::PathEl> recorded_path(const lurra_interpret::device::RecordedCall& call) {
    namespace li = lurra_interpret;
    std::vector<flatten::PathEl> out;
    if (call.op == li::device::RecordedCall::Op::DrawRect) {
        const auto& r = call.rect;
        return {flatten::PathEl::move_to(r.x0, r.y0), flatten::PathEl::line_to(r.x1, r.y0),
                flatten::PathEl::line_to(r.x1, r.y1), flatten::PathEl::line_to(r.x0, r.y1), flatten::PathEl::close()};
    }
    out.reserve(call.path.size());
    for (const auto& e : call.path) {
        flatten::PathEl el;
        el.verb = static_cast<flatten::PathVerb>(e.verb);  // same verbs in the same order
        for (int k = 0; k < 3; ++k) el.p[k] = {e.p[k].x, e.p[k].y};
        out.push_back(el);
    }
    return out;
}

// The recorded stroke settings as a stroke style (joins and caps share their
// numbering).
inline flatten::StrokeStyle recorded_style(const lurra_interpret::types::StrokeProps& sp) {
    flatten::StrokeStyle st;
    st.width = sp.line_width;
    st.join = static_cast<flatten::Join>(sp.line_join);
    st.start_cap = st.end_cap = static_cast<flatten::Cap>(sp.line_cap);
    st.miter_limit = sp.miter_limit;
    for (float d : sp.dash_array) st.dash_pattern.push_back(d);
    st.dash_offset = sp.dash_offset;
    return st;
}

// Page `p` of a document run through the interpreter into a recording
// device; also gives the page's rendered width and height.
inline lurra_interpret::device::RecordingDevice record_page(const lurra_syntax::pdf::Pdf& doc, std::size_t p,
                                                            double* width = nullptr, double* height = nullptr) {
    namespace li = lurra_interpret;
    const auto& page = doc.pages.get(p);
    auto reader = page.content_reader();
    std::vector<std::uint8_t> content;
    while (reader.read_into(content, 1 << 20) != 0) {
    }
    const auto [pw, ph] = page.render_dimensions();
    if (width) *width = pw;
    if (height) *height = ph;
    li::interpret::InterpreterSettings settings;
    li::cache::InterpreterCache cache;
    auto ctx = li::context::Context::new_page(li::types::Affine{page.initial_transform(true)},
                                              li::types::Rect{0, 0, pw, ph}, cache, &doc.xref, settings);
    li::device::RecordingDevice dev;
    li::interpret::interpret_page_content(content, 0, page.resources(), ctx, dev);
    return dev;
}

// Runs the first `pages` pages of every corpus file of the given categories
// through the interpreter into a recording device and calls
// visit(where, page width, page height, device) for each, `where` naming the
// file and page ("basic/x.pdf page 1"). Returns the number of files opened.
template <class Visit>
std::size_t for_each_recorded_page(std::initializer_list<std::string_view> categories, std::size_t pages,
                                   Visit&& visit) {
    std::size_t files = 0;
    for (const auto& row : dovel_testing::read_manifest()) {
        const auto cat = row.get("category");
        if (std::find(categories.begin(), categories.end(), cat) == categories.end()) continue;
        auto bytes = dovel_testing::read_file(row.path());
        if (!bytes) continue;
        ++files;
        const std::string password = dovel_testing::manifest_password(row.get("notes")).value_or("");
        auto data = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
        auto pdf = lurra_syntax::pdf::Pdf::new_with_password(
            data, {reinterpret_cast<const std::uint8_t*>(password.data()), password.size()});
        if (!pdf) continue;
        const auto& doc = **pdf;
        for (std::size_t p = 0; p < std::min(pages, doc.pages.len()); ++p) {
            double pw = 0, ph = 0;
            const auto dev = record_page(doc, p, &pw, &ph);
            visit(fmt::format("{} page {}", row.get("path"), p + 1), pw, ph, dev);
        }
    }
    return files;
}

}  // namespace sprent_common::test_support
#endif
