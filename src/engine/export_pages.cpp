// The page exporter: resolutions, one page as an image file, page text,
// the worker count of page-image exports, and picture export.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "cos/document/document.h"
#include "cos/document/open.h"
#include "engine/document.h"
#include "engine/export.h"
#include "engine/white_space.h"
#include "platform/cpu.h"

namespace dovel_engine::export_ {

namespace {

// A page side as the limits read it: below 1 point, or not a number, 1.
float side_of(float v) { return std::isnan(v) || v < 1.0f ? 1.0f : v; }

// `v` as an unsigned count, saturating: NaN or below 0 gives 0.
std::size_t saturated_count(double v) {
    // The negated test also catches NaN, for which every ordered comparison is false; a plain `v
    // <= 0` would let it through to the cast.
    if (!(v > 0)) return 0;
    // Casting a double beyond the target's range is undefined, so such values, infinity included,
    // stop here.
    if (v >= static_cast<double>(std::numeric_limits<std::size_t>::max())) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(v);
}

std::string missing_page(std::uint64_t page) { return fmt::format("page {} does not exist", page + 1); }

}  // namespace

// The argument order matters for NaN: `std::max` returns its first argument when the comparison is
// false, so MIN_DPI must come first.
double clamped_dpi(double dpi) { return std::min(MAX_DPI, std::max(MIN_DPI, dpi)); }

float page_scale(float width, float height, double dpi) {
    // There are 72 points to the inch, so 144 dpi asks for 2 pixels per point. `draw_image`
    // computes its request with the same expression; keep the two alike, or the recorded
    // resolution drifts from the drawn one.
    const auto requested = static_cast<float>(clamped_dpi(dpi) / 72.0);
    return dovel_render::raster::effective_scale(side_of(width), side_of(height), requested);
}

Encoded draw_image(dovel_render::raster::PageRenderer& renderer, std::uint64_t page, double dpi, ImageFormat format,
                   std::uint8_t quality, double dpi_used) {
    dovel_render::raster::RenderRequest request;
    request.page = page;
    request.scale = static_cast<float>(clamped_dpi(dpi) / 72.0);
    auto rendered = renderer.render(request);
    if (rendered.error) return std::unexpected(fmt::format("page {}: {}", page + 1, *rendered.error));
    // The pixels go as soon as the encoder has read them.
    auto pixels = std::move(rendered.pixels);
    // The encoder's span points into `pixels`, and the callback frees that storage, so the span is
    // dead once it has run. `pixels` is a local that outlives the call, which keeps the captured
    // reference valid.
    return encode_image(rendered.width, rendered.height, pixels.bytes(), format, quality, dpi_used,
                        [&pixels] { pixels = {}; });
}

// Members are initialised in declaration order, so `renderer_` reads the bytes and config before
// they are moved out of `source`. Moving `renderer_` below them in the class would hand it
// moved-from values. The unnamed int only selects this overload.
Exporter::Exporter(ExportSource source, int)
    : renderer_(dovel_render::raster::file_data(source.bytes), source.config),
      bytes_(std::move(source.bytes)),
      config_(std::move(source.config)),
      page_count_(source.pages.size()) {
    sizes_.reserve(source.pages.size());
    for (const auto& page : source.pages) sizes_.emplace_back(page.width, page.height);
}

Exporter Exporter::from_source(ExportSource source) { return Exporter(std::move(source), 0); }

Exporter::Exporter(const dovel_engine::document::Document& doc) : Exporter(doc.export_source(), 0) {}

double Exporter::dpi_used(std::uint64_t page, double dpi) const {
    if (page >= sizes_.size()) return clamped_dpi(dpi);
    const auto [w, h] = sizes_[page];
    // Goes through single precision, so even a request that isn't lowered may come back with a
    // tiny rounding difference.
    return static_cast<double>(page_scale(w, h, dpi)) * 72.0;
}

Encoded Exporter::image(std::uint64_t page, double dpi, ImageFormat format, std::uint8_t quality) {
    if (page >= page_count_) return std::unexpected(missing_page(page));
    return draw_image(renderer_, page, dpi, format, quality, dpi_used(page, dpi));
}

std::expected<std::string, std::string> Exporter::text(std::uint64_t page) {
    if (page >= page_count_) return std::unexpected(missing_page(page));
    const auto rendered = renderer_.render(dovel_render::raster::RenderRequest::text(page));
    // Text wins if present; the error is consulted only without it.
    if (rendered.text) return rendered.text->plain_text();
    return std::unexpected(fmt::format("page {}: {}", page + 1, rendered.error.value_or("no text layer")));
}

std::expected<std::string, std::string> Exporter::text_of(std::span<const std::uint64_t> pages) {
    std::string out;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // Written before each page but the first, so no form feed ends the result: texts "a " and
        // "b" give "a\n\fb\n". An empty list gives an empty string.
        if (i > 0) out += '\f';
        auto page = text(pages[i]);
        if (!page) return std::unexpected(std::move(page.error()));
        out += white_space::trim_end(*page);
        out += '\n';
    }
    return out;
}

std::size_t Exporter::image_workers(std::span<const std::uint64_t> pages, double dpi) const {
    return image_workers_with(pages, dpi, dovel_platform::usable_processor_count());
}

std::size_t Exporter::image_workers_with(std::span<const std::uint64_t> pages, double dpi,
                                         std::size_t processors) const {
    if (pages.size() < 2) return 1;
    // Raising 0 processors to 1 before subtracting keeps the unsigned value from wrapping. One
    // processor gives a bound of 0, which the last line lifts to 1; twelve give 8.
    const std::size_t bound = std::min(std::max<std::size_t>(processors, 1) - 1, MAX_WORKERS);
    double largest = 0;
    for (const std::uint64_t page : pages) {
        // Pages out of range don't affect the memory estimate but still count in the list length
        // below.
        if (page >= sizes_.size()) continue;
        const auto [w, h] = sizes_[page];
        const double s = page_scale(w, h, dpi);
        const double bytes = std::ceil(double(w) * s) * std::ceil(double(h) * s) * BYTES_PER_PIXEL_IN_FLIGHT;
        // A NaN size fails this test and leaves `largest` unchanged.
        if (bytes > largest) largest = bytes;
    }
    // A 612 × 792 point page at 600 dpi, if its scale isn't lowered, takes 5100 × 6600 × 8 =
    // 269,280,000 bytes, so 3 renders fit. A page larger than the whole budget gives 0, raised to
    // 1 at the end.
    std::size_t n = largest > 0 ? std::min(saturated_count(WORKER_MEMORY / largest), bound) : bound;
    n = std::min(n, pages.size());
    return std::max<std::size_t>(n, 1);
}

std::expected<dovel_create::extract::ImageExport, std::string> extract_images(const ExportSource& source,
                                                                               std::span<const std::uint64_t> pages,
                                                                               std::uint32_t min_side) {
    using dovel_cos::document::Credentials;
    auto password = source.config.password ? std::optional<std::string>(*source.config.password) : std::nullopt;
    auto doc = dovel_cos::document::Document::open_as(source.bytes, Credentials::password(std::move(password)),
                                                      PICTURE_DECODE_LIMIT);
    if (!doc) return std::unexpected(doc.error().message());
    return dovel_create::extract::extract_images(*doc, pages, min_side);
}

std::string image_file_name(std::string_view stem, const dovel_create::extract::ExtractedImage& image,
                            std::uint64_t number, std::uint64_t page_count) {
    const std::size_t digits = fmt::formatted_size("{}", std::max<std::uint64_t>(page_count, 1));
    // Widths are minimums, so longer numbers print whole. With 120 pages, stem "report", page
    // index 6, number 12 and extension "png", the name is "report_Page_007_Image_0012.png".
    return fmt::format("{}_Page_{:0{}}_Image_{:04}.{}", stem, std::uint64_t{image.page} + 1, digits, number,
                       image.extension);
}

}  // namespace dovel_engine::export_
