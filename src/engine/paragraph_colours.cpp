#include "engine/paragraph_colours.h"

#include <algorithm>
#include <cmath>
#include <compare>

#include "engine/document.h"
#include "lurra/syntax/pdf.h"
#include "render/raster.h"

namespace dovel_engine::paragraph_colours {

double luminance(const Rgb& c) { return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]; }

std::array<double, 2> displayed_point(const dovel_render::inspect::model::PageInfo& page, double x, double y) {
    const double left = page.box[0], top = page.box[3];
    const double bw = std::max<double>(page.box[2] - page.box[0], 0.001);
    const double bh = std::max<double>(page.box[3] - page.box[1], 0.001);
    const double s = (x - left) / bw, t = (top - y) / bh;
    double u = s, v = t;
    switch (page.rotation) {
        case 90: u = 1 - t, v = s; break;
        case 180: u = 1 - s, v = 1 - t; break;
        case 270: u = t, v = 1 - s; break;
        default: break;
    }
    return {u * page.width, v * page.height};
}

std::optional<std::array<double, 4>> displayed_rect(const dovel_render::inspect::model::PageInfo& page,
                                                    const std::array<double, 4>& box) {
    const auto a = displayed_point(page, box[0], box[1]), b = displayed_point(page, box[2], box[3]);
    const double xs[2] = {a[0], b[0]}, ys[2] = {a[1], b[1]};
    const std::array<double, 4> r{std::min(xs[0], xs[1]), std::min(ys[0], ys[1]), std::max(xs[0], xs[1]),
                                  std::max(ys[0], ys[1])};
    for (double v : r)
        if (!std::isfinite(v)) return std::nullopt;
    if (!(r[0] < r[2]) || !(r[1] < r[3])) return std::nullopt;
    return r;
}

namespace {

// Sorting a million pixels to take a median and the darkest eighth is most
// of a sampling's cost, while a rendered area holds few distinct colours:
// the colours are counted instead and taken in the order the sort puts
// them in. Pixels of one luminance come out of the sort in an order of its
// own, so when distinct colours share the luminance the answer needs, the
// pixels are sorted as before.

std::uint32_t packed_pixel(std::span<const std::uint8_t> rgba, std::size_t i) {
    return (static_cast<std::uint32_t>(rgba[i]) << 16) | (static_cast<std::uint32_t>(rgba[i + 1]) << 8) | rgba[i + 2];
}

Rgb unpacked_pixel(std::uint32_t c) {
    return {static_cast<double>((c >> 16) & 0xFF) / 255.0, static_cast<double>((c >> 8) & 0xFF) / 255.0,
            static_cast<double>(c & 0xFF) / 255.0};
}

bool by_luminance(const Rgb& a, const Rgb& b) { return std::strong_order(luminance(a), luminance(b)) < 0; }

// Distinct colours of one luminance, in ascending order of luminance.
struct LuminanceGroup {
    Rgb colour{};           // the first colour of the group
    std::uint64_t count = 0;
    bool one_colour = true;
};

// Counts of packed colours (24 bits each) in a table of open addressing:
// a rendered area holds few distinct colours and many runs of one colour.
class ColourCounts {
public:
    // Adds `n` pixels of colour `c`.
    void add(std::uint32_t c, std::uint64_t n) {
        if (c == last_ && last_slot_ < keys_.size()) {
            counts_[last_slot_] += n;
            return;
        }
        if ((used_ + 1) * 2 > keys_.size()) grow();
        std::size_t i = slot_of(c);
        if (keys_[i] == kEmpty) keys_[i] = c, ++used_;
        counts_[i] += n;
        last_ = c, last_slot_ = i;
    }
    // Adds the pixels of `rgba` from pixel `from` to pixel `to`, a run of
    // one colour at a time.
    void add_pixels(std::span<const std::uint8_t> rgba, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to;) {
            const std::uint32_t c = packed(rgba, i);
            std::size_t j = i + 1;
            while (j < to && packed(rgba, j) == c) ++j;
            add(c, j - i);
            i = j;
        }
    }
    std::uint64_t total() const {
        std::uint64_t n = 0;
        for (std::size_t i = 0; i < keys_.size(); ++i)
            if (keys_[i] != kEmpty) n += counts_[i];
        return n;
    }
    // The colours with their counts, in ascending order of the packed value.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> sorted() const {
        std::vector<std::pair<std::uint32_t, std::uint64_t>> out;
        out.reserve(used_);
        for (std::size_t i = 0; i < keys_.size(); ++i)
            if (keys_[i] != kEmpty) out.emplace_back(keys_[i], counts_[i]);
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;  // no 24-bit colour
    static std::uint32_t packed(std::span<const std::uint8_t> rgba, std::size_t pixel) {
        return packed_pixel(rgba, pixel * 4);
    }
    std::size_t slot_of(std::uint32_t c) const {
        const std::size_t mask = keys_.size() - 1;
        std::size_t i = (static_cast<std::size_t>(c) * 0x9E3779B1u >> 7) & mask;
        while (keys_[i] != kEmpty && keys_[i] != c) i = (i + 1) & mask;
        return i;
    }
    void grow() {
        std::vector<std::uint32_t> keys = std::move(keys_);
        std::vector<std::uint64_t> counts = std::move(counts_);
        keys_.assign(std::max<std::size_t>(64, keys.size() * 2), kEmpty);
        counts_.assign(keys_.size(), 0);
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i] != kEmpty) {
                const std::size_t j = slot_of(keys[i]);
                keys_[j] = keys[i], counts_[j] = counts[i];
            }
        last_slot_ = SIZE_MAX;
    }
    std::vector<std::uint32_t> keys_;
    std::vector<std::uint64_t> counts_;
    std::size_t used_ = 0;
    std::uint32_t last_ = kEmpty;
    std::size_t last_slot_ = SIZE_MAX;
};

std::vector<LuminanceGroup> luminance_groups(const ColourCounts& counts) {
    std::vector<std::pair<Rgb, std::uint64_t>> distinct;
    for (const auto& [packed, count] : counts.sorted()) distinct.emplace_back(unpacked_pixel(packed), count);
    std::sort(distinct.begin(), distinct.end(), [](const auto& a, const auto& b) { return by_luminance(a.first, b.first); });
    std::vector<LuminanceGroup> out;
    for (const auto& [colour, count] : distinct) {
        if (!out.empty() && !by_luminance(out.back().colour, colour)) {
            out.back().count += count;
            out.back().one_colour = false;
            continue;
        }
        out.push_back({colour, count, true});
    }
    return out;
}

// The colour at 0-based rank `rank` of the sorted pixels; none when the
// sort's own order of equal luminances decides it.
std::optional<Rgb> colour_at(const std::vector<LuminanceGroup>& groups, std::uint64_t rank) {
    std::uint64_t before = 0;
    for (const auto& g : groups) {
        if (rank < before + g.count) return g.one_colour ? std::optional<Rgb>(g.colour) : std::nullopt;
        before += g.count;
    }
    return std::nullopt;
}

// The sum of the first `n` sorted pixels, added in the sort's order; none
// when that order or which pixels come first depends on the sort.
std::optional<Rgb> sum_of_first(const std::vector<LuminanceGroup>& groups, std::uint64_t n) {
    Rgb sum{0, 0, 0};
    std::uint64_t left = n;
    for (const auto& g : groups) {
        if (left == 0) break;
        if (!g.one_colour) return std::nullopt;
        const std::uint64_t take = std::min(left, g.count);
        for (std::uint64_t i = 0; i < take; ++i)
            for (int k = 0; k < 3; ++k) sum[k] += g.colour[k];
        left -= take;
    }
    return sum;
}

}  // namespace

Sample classify(const Region& region, const std::array<double, 4>& rect) {
    const auto [x0, y0, x1, y1] = rect;
    const double m = std::clamp(0.1 * (y1 - y0), 0.5, 2.0);
    const std::uint32_t width = std::max<std::uint32_t>(region.width, 1);
    const std::size_t count = region.rgba.size() / 4;
    // Whether a pixel lies inside the paragraph, or near it, depends on its
    // column and its row apart. Columns inside, and columns near, are each
    // one span of the row: a row's pixels are counted a span at a time.
    const std::size_t columns = std::min<std::size_t>(width, count);
    std::size_t in_from = columns, in_to = columns, near_from = columns, near_to = columns;
    for (std::size_t c = 0; c < columns; ++c) {
        const double cx = (static_cast<double>(c) + region.x0 + 0.5) / region.scale;
        const bool in = cx >= x0 && cx <= x1, near = cx >= x0 - m && cx <= x1 + m;
        if (in && in_from == columns) in_from = c;
        if (in && in_to != columns) return classify_sorted(region, rect);  // not one span
        if (!in && in_from != columns && in_to == columns) in_to = c;
        if (near && near_from == columns) near_from = c;
        if (near && near_to != columns) return classify_sorted(region, rect);
        if (!near && near_from != columns && near_to == columns) near_to = c;
        if (in && !near) return classify_sorted(region, rect);
    }
    if (in_from == columns) in_to = columns;
    if (near_from == columns) near_from = near_to = 0;
    ColourCounts inner, outer;
    for (std::size_t row = 0, start = 0; start < count; ++row, start += width) {
        const double cy = (static_cast<double>(row) + region.y0 + 0.5) / region.scale;
        const bool row_in = cy >= y0 && cy <= y1, row_near = cy >= y0 - m && cy <= y1 + m;
        const std::size_t end = std::min<std::size_t>(start + width, count);
        const std::size_t n = end - start;
        if (row_in) inner.add_pixels(region.rgba, start + std::min(in_from, n), start + std::min(in_to, n));
        if (row_near) {
            outer.add_pixels(region.rgba, start, start + std::min(near_from, n));
            outer.add_pixels(region.rgba, start + std::min(near_to, n), end);
        } else {
            outer.add_pixels(region.rgba, start, end);
        }
    }
    Sample out;
    const std::uint64_t inner_count = inner.total(), outer_count = outer.total();
    const std::uint64_t darkest = (inner_count + 7) / 8;
    const auto inner_groups = luminance_groups(inner);
    const auto outer_groups = luminance_groups(outer);
    std::optional<Rgb> background = outer_count ? colour_at(outer_groups, outer_count / 2) : std::nullopt;
    std::optional<Rgb> sum = inner_count ? sum_of_first(inner_groups, darkest) : std::nullopt;
    if ((outer_count && !background) || (inner_count && !sum)) return classify_sorted(region, rect);
    if (background) out.background = *background;
    if (sum)
        for (int k = 0; k < 3; ++k) out.ink[k] = (*sum)[k] / static_cast<double>(darkest);
    return out;
}

Sample classify_sorted(const Region& region, const std::array<double, 4>& rect) {
    const auto [x0, y0, x1, y1] = rect;
    const double m = std::clamp(0.1 * (y1 - y0), 0.5, 2.0);
    const std::uint32_t width = std::max<std::uint32_t>(region.width, 1);
    std::vector<Rgb> inner, outer;
    for (std::size_t i = 0; i + 3 < region.rgba.size(); i += 4) {
        const std::size_t index = i / 4;
        const double cx = (static_cast<double>(index % width) + region.x0 + 0.5) / region.scale;
        const double cy = (static_cast<double>(index / width) + region.y0 + 0.5) / region.scale;
        const Rgb c{region.rgba[i] / 255.0, region.rgba[i + 1] / 255.0, region.rgba[i + 2] / 255.0};
        if (cx >= x0 && cx <= x1 && cy >= y0 && cy <= y1)
            inner.push_back(c);
        else if (!(cx >= x0 - m && cx <= x1 + m && cy >= y0 - m && cy <= y1 + m))
            outer.push_back(c);
    }
    std::sort(inner.begin(), inner.end(), by_luminance);
    std::sort(outer.begin(), outer.end(), by_luminance);
    Sample out;
    if (!outer.empty()) out.background = outer[outer.size() / 2];
    if (!inner.empty()) {
        const std::size_t n = (inner.size() + 7) / 8;
        Rgb sum{0, 0, 0};
        for (std::size_t i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k) sum[k] += inner[i][k];
        for (int k = 0; k < 3; ++k) out.ink[k] = sum[k] / static_cast<double>(n);
    }
    return out;
}

namespace {

bool asks_no_style(const edit::RewriteParagraph& e) {
    const auto& s = e.style;
    return !s.size && !s.colour && !s.line_spacing && !s.char_spacing && !s.h_scale && !s.move && !s.width &&
           s.ranges.empty() && s.aligns.empty() && !s.font_resource && !s.standard_font && !s.bold && !s.underline &&
           s.align == 255 && !s.recognised_words && !s.cover && s.sources.empty() && !e.background && !e.keep_style;
}

std::uint32_t pixel(double v, double limit) {
    const double c = std::floor(std::clamp(v, 0.0, limit));
    if (!(c > 0)) return 0;
    if (c >= 4294967295.0) return UINT32_MAX;
    return static_cast<std::uint32_t>(c);
}

// A renderer of the display bytes: over the last refresh's opening of them
// when it made one (the same document the one-shot renderer would open).
dovel_render::raster::PageRenderer sampling_renderer_of(const document::Document& doc,
                                                        const history::Bytes& bytes) {
    const auto data = dovel_render::raster::file_data(bytes);
    if (doc.display_pdf && doc.display_pdf->file == data)
        return dovel_render::raster::PageRenderer(doc.display_pdf, data, dovel_render::raster::RenderConfig{});
    return dovel_render::raster::PageRenderer(data, dovel_render::raster::RenderConfig{});
}

// The requested area of the display bytes, drawn by the editor's kept
// renderer while it draws these very bytes; a renderer's fonts and outlines
// kept from one request to the next draw the same pixels as fresh ones. The
// kept renderer lets go of its pictures after each request, and one whose
// request failed is not kept.
dovel_render::raster::RenderedPage sampled_area(const document::Document& doc,
                                                const dovel_render::raster::RenderRequest& request) {
    const history::Bytes bytes = doc.export_source().bytes;
    if (!doc.editor) return sampling_renderer_of(doc, bytes).render(request);
    history::SamplingRenderer& kept = *doc.editor->sampling_renderer;
    std::lock_guard lock(kept.mutex);
    if (!kept.renderer || kept.bytes != bytes) {
        kept.renderer.reset();
        kept.renderer = std::make_shared<dovel_render::raster::PageRenderer>(sampling_renderer_of(doc, bytes));
        kept.bytes = bytes;
    }
    auto rendered = kept.renderer->render(request);
    kept.renderer->release_decoded_images();
    if (rendered.error) {
        kept.renderer.reset();
        kept.bytes.reset();
    }
    return rendered;
}

}  // namespace

bool fill(const document::Document& doc, edit::RewriteParagraph& e) {
    const bool no_style = asks_no_style(e);
    if (e.background || e.page >= doc.pages().size()) return false;
    const auto blocks = doc.text_blocks(e.page);
    if (e.paragraph >= blocks.size() || !blocks[e.paragraph].reveal) return false;
    const auto& block = blocks[e.paragraph];
    const auto& page = doc.pages()[e.page];
    auto rect = displayed_rect(page, block.box);
    if (!rect) return false;
    const auto [x0, y0, x1, y1] = *rect;
    double scale = kScale;
    const double area = (x1 - x0 + 2 * kMargin) * (y1 - y0 + 2 * kMargin) * kScale * kScale;
    if (area > kMaxPixels) scale = std::sqrt(kMaxPixels / area) * kScale;
    const double w = page.width * scale, h = page.height * scale;
    const std::uint32_t px0 = pixel((x0 - kMargin) * scale, w), py0 = pixel((y0 - kMargin) * scale, h);
    const std::uint32_t px1 = pixel((x1 + kMargin) * scale, w), py1 = pixel((y1 + kMargin) * scale, h);
    if (!(px1 > px0) || !(py1 > py0)) return false;
    dovel_render::raster::RenderRequest request;
    request.page = e.page;
    request.scale = static_cast<float>(scale);
    request.fit = dovel_render::raster::RenderRequest::Fit{px0, py0, px1 - px0, py1 - py0};
    auto rendered = sampled_area(doc, request);
    if (rendered.error || rendered.pixels.empty()) return false;
    const Sample s = classify({rendered.pixels.bytes(), rendered.width, px0, py0, scale}, *rect);
    e.background = s.background;
    e.sampled_colour = !e.style.colour;
    if (!e.style.colour)
        e.style.colour = luminance(s.background) - luminance(s.ink) >= kMinContrast ? s.ink : Rgb{0, 0, 0};
    e.keep_style = no_style;
    return no_style && (!e.text || block.same_words(*e.text));
}

}  // namespace dovel_engine::paragraph_colours
