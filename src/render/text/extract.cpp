// Page text extraction: page geometry, the page content read in windows
// through the text device, then the glyphs put in order.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <tuple>

#include <fmt/format.h>

#include "lurra/interpret/color/icc.h"
#include "lurra/interpret/font/program.h"
#include "lurra/interpret/interpret/interpret.h"
#include "lurra/interpret/interpret/page_driver.h"
#include "lurra/interpret/interpret/settings.h"
#include "lurra/syntax/filter/jbig2.h"
#include "lurra/syntax/page/content_reader.h"
#include "lurra/syntax/pdf.h"
#include "render/text/annotations.h"
#include "render/text/device.h"
#include "render/text/layout.h"

namespace lurra_interpret::interpret {
template void interpret_window<dovel_render::text::device::TextDevice>(TypedIter&, const Resources&, Context&,
                                                                        dovel_render::text::device::TextDevice&);
}  // namespace lurra_interpret::interpret

namespace dovel_render::text::device {

namespace li_cache = lurra_interpret::cache;

namespace {

using lurra_interpret::interpret::InterpreterSettings;
using lurra_interpret::interpret::InterpreterWarning;

struct Geometry {
    float width = 612, height = 792;
    Affine transform;
    std::array<double, 4> bounds{};
};

Geometry geometry_of(const lurra_syntax::page::Page& page) {
    Geometry g;
    const auto box = page.intersected_crop_box();
    const double left = box.x0, right = box.x1, bottom = box.y0, top = box.y1;
    std::tie(g.width, g.height) = page.render_dimensions();
    g.transform = Affine{page.initial_transform(true)};
    const double xs[2] = {left, std::max(left, right)}, ys[2] = {bottom, std::max(bottom, top)};
    double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
    for (double x : xs)
        for (double y : ys) {
            const auto p = g.transform.apply({x, y});
            if (!std::isnan(p.x)) x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
            if (!std::isnan(p.y)) y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
        }
    g.bounds = {x0, y0, x1, y1};
    return g;
}

// What one page leaves in a shared cache for the next is bounded: past
// these the fonts, or the colour spaces and functions, are dropped before the
// next page (they are built again as needed, giving the same text).
void keep_within_carry_limits(const li_cache::InterpreterCache& cache) {
    namespace font = lurra_interpret::font;
    if (font::thread_program_bytes() > CARRIED_PROGRAM_BYTES) {
        cache.fonts->clear();
        font::forget_thread_programs();
    }
    if (cache.resources->size() > CARRIED_RESOURCES) cache.resources->clear();
}

}  // namespace

std::expected<RecordedPage, std::string> record_page_glyphs(const lurra_syntax::pdf::Pdf& doc, std::size_t index,
                                                            const InterpreterSettings& settings, TextFilter filter,
                                                            const li_cache::InterpreterCache* cache) {
    namespace li = lurra_interpret;
    if (!doc.pages.has(index)) return std::unexpected(std::string("the page could not be read"));
    if (cache) keep_within_carry_limits(*cache);
    // Glyphs are recorded without their colours: colour profiles are checked,
    // not linked for conversion.
    const li::color::icc::UnconvertedColours unconverted;
    const auto& page = doc.pages.get(index);
    const Geometry geo = geometry_of(page);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    InterpreterSettings local = settings;
    local.warning_sink = note_truncation(flag, settings.warning_sink);
    auto ctx = li::context::Context::new_page(geo.transform, li::types::Rect{0, 0, geo.width, geo.height},
                                              cache ? *cache : li::cache::InterpreterCache(), &doc.xref, local);
    TextDevice dev(geo.bounds, std::move(filter));
    // Room for as many glyphs as the thread's last page held (a document's
    // pages are much alike): the records are not moved as the list grows.
    thread_local std::size_t last_page_glyphs = 0;
    dev.glyphs_mut().reserve(std::min<std::size_t>(last_page_glyphs, GLYPH_ROOM_CARRIED));
    lurra_syntax::filter::jbig2::set_page_jbig2_work(settings.jbig2_page_work);

    // What the reader decoded while it was set up is held for the whole
    // page: it is taken from the page's content allowance.
    auto reader = page.content_reader();
    li::context::charge_content(reader.decoded_in_advance());
    const bool cut = li::interpret::interpret_page_windows(reader, page.resources(), ctx, dev);
    const bool cut_short = cut || reader.truncated() || li::context::content_was_truncated() || dev.capped();
    if (cut_short) local.warn(InterpreterWarning::ContentTruncated);
    if (li::context::take_color_fallback()) local.warn(InterpreterWarning::ColorFallback);

    if (local.draw_annotations && page.dict().get<lurra_syntax::object::Array>("Annots")) {
        dev.end_actual_text();
        draw_annotations(page.dict(), page.resources(), page.rotation(), ctx, dev);
        // Appearances can reach the caps or budgets too (a million
        // annotations, an appearance drawing itself): still warned once.
        if (!cut_short && (li::context::content_was_truncated() || dev.capped()))
            local.warn(InterpreterWarning::ContentTruncated);
    }
    lurra_syntax::filter::jbig2::set_page_jbig2_work(std::numeric_limits<std::uint64_t>::max());
    dev.end_actual_text();
    dev.finish();
    if (dev.mixed())
        return std::unexpected(std::string(
            "a replacement text span mixes included and excluded content; disable the exclusions to count this page"));
    last_page_glyphs = dev.glyphs().size();
    return RecordedPage{std::move(dev.glyphs_mut()), flag->load(), geo.width, geo.height};
}

std::expected<PageText, std::string> extract_page_filtered(const lurra_syntax::pdf::Pdf& doc, std::size_t index,
                                                           const InterpreterSettings& settings, TextFilter filter,
                                                           const li_cache::InterpreterCache* cache) {
    auto recorded = record_page_glyphs(doc, index, settings, std::move(filter), cache);
    if (!recorded) return std::unexpected(std::move(recorded.error()));
    PageText text = layout::page_text(std::move(recorded->glyphs), recorded->width, recorded->height);
    text.truncated = recorded->truncated;
    return text;
}

}  // namespace dovel_render::text::device
