// Resolutions and worker counts of page-image export: page sizes (raw
// 32-bit floats, NaN, infinities and negatives among them) and a requested
// resolution (a table value or raw 64-bit bits) from the input, then every
// page's resolution used, its scale and pixel sides, and the worker count of
// lists of those pages on 1 to 64 processors. A resolution used is positive,
// finite and no higher than the clamped request; the drawn sides stay
// within 8192 pixels and 64,000,000 pixels unless no scale fits at all; a
// worker count is 1 to 8, no more than the pages listed and one less than
// the processors (at least 1).
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "common.h"
#include "engine/export.h"

namespace {

namespace ex = dovel_engine::export_;

constexpr double kDpis[] = {0,    18,   1200, 72,   150,  -1,   1e308, -1e308, 17.99, 1200.01, 600,
                            std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(), 4.9e-324};
constexpr std::size_t kMaxPages = 64;

float raw_float(dovel_fuzz::Input& in) {
    const std::uint32_t bits = std::uint32_t(in.u16()) << 16 | in.u16();
    return std::bit_cast<float>(bits);
}

double request(dovel_fuzz::Input& in) {
    const std::uint8_t pick = in.byte();
    if (pick < 128) return kDpis[pick % std::size(kDpis)];
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = bits << 8 | in.byte();
    return std::bit_cast<double>(bits);
}

float side(float v) { return std::isnan(v) || v < 1.0f ? 1.0f : v; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const double dpi = request(in);
    const std::size_t processors = in.byte() % 65;
    const std::size_t count = in.byte() % (kMaxPages + 1);
    dovel_engine::document::ExportSource source{std::make_shared<const std::vector<std::uint8_t>>(), {}, {}};
    for (std::size_t i = 0; i < count; ++i) {
        dovel_render::inspect::model::PageInfo page;
        page.width = raw_float(in);
        page.height = raw_float(in);
        source.pages.push_back(page);
    }
    std::vector<std::uint64_t> list;
    for (std::uint8_t b = in.byte(); list.size() < 256 && b != 0xFF && !in.rest().empty(); b = in.byte())
        list.push_back(b % (kMaxPages + 4));
    const auto pages = source.pages;
    const ex::Exporter exporter = ex::Exporter::from_source(std::move(source));
    const double clamped = ex::clamped_dpi(dpi);
    dovel_fuzz::check(clamped >= ex::MIN_DPI && clamped <= ex::MAX_DPI, "the request clamps to 18 … 1200");
    for (std::size_t p = 0; p < kMaxPages + 4; ++p) {
        const double used = exporter.dpi_used(p, dpi);
        dovel_fuzz::check(std::isfinite(used) && used > 0, "a resolution used is positive and finite");
        dovel_fuzz::check(used <= clamped * (1 + 1e-6), "a resolution used is never above the clamped request");
        if (p >= pages.size()) {
            dovel_fuzz::check(used == clamped, "a page without a size gets the clamped request");
            continue;
        }
        const float s = ex::page_scale(pages[p].width, pages[p].height, dpi);
        dovel_fuzz::check(static_cast<double>(s) * 72 == used, "the scale is the resolution used over 72");
        if (s == std::numeric_limits<float>::min()) continue;  // nothing fits: the smallest scale
        const double w = double(side(pages[p].width)) * s, h = double(side(pages[p].height)) * s;
        dovel_fuzz::check(w <= 8192 * (1 + 1e-6) && h <= 8192 * (1 + 1e-6), "no side beyond 8192 pixels");
        dovel_fuzz::check(w * h <= 64e6 * (1 + 1e-5), "no page beyond 64,000,000 pixels");
    }
    const std::size_t workers = exporter.image_workers_with(list, dpi, processors);
    dovel_fuzz::check(workers >= 1 && workers <= ex::MAX_WORKERS, "1 to 8 workers");
    dovel_fuzz::check(workers == 1 || (workers <= list.size() && workers + 1 <= processors),
                      "no more workers than pages, nor than the processors less one");
    return 0;
}
