// Page pixels over arbitrary PDF bytes: the first pages drawn as
// `dovel-cli render` draws them, at a small scale the first byte's low five
// bits pick (2 to 64 dpi in steps of 2), its bit 5 drawing in reading colours and its bit
// 6 as a 40 × 30 window of the page. Invariants: a request gives pixels
// of its size or an error; every pixel is premultiplied (no colour above its
// alpha); no fault happens while drawing (the renderer would catch it as a
// "crashed" message) other than running out of memory.
// DOVEL_FUZZ_RENDER_PAGES sets how many pages are drawn (0: all).
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common.h"
#include "render/raster.h"
#include "render/reading.h"

namespace {

constexpr std::size_t kPages = 3;

// DOVEL_FUZZ_RENDER_PAGES: another count of pages drawn (0: all; for sweeps
// over whole files given one by one).
std::size_t pages_to_draw() {
    static const std::size_t pages = [] {
        const char* v = std::getenv("DOVEL_FUZZ_RENDER_PAGES");
        if (!v || !*v) return kPages;
        const unsigned long long n = std::strtoull(v, nullptr, 10);
        return n == 0 ? static_cast<std::size_t>(-1) : static_cast<std::size_t>(n);
    }();
    return pages;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t choice = data[0];
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(data + 1, data + size);
    dovel_render::raster::RenderConfig config;
    config.strict_scale = true;
    if (choice & 32) config.reading_colors = *dovel_render::reading::ReadingColors::parse("white-on-black", {}, {}, {}, {});
    dovel_render::raster::PageRenderer renderer(bytes, std::move(config));
    for (std::size_t p = 0; p < renderer.page_count() && p < pages_to_draw(); ++p) {
        dovel_render::raster::RenderRequest q;
        q.page = p;
        q.scale = static_cast<float>(2 + 2 * (choice % 32)) / 72.0f;
        if (choice & 64) q.fit = dovel_render::raster::RenderRequest::Fit{std::uint32_t(choice % 7), std::uint32_t(choice % 5), 40, 30};
        const auto page = renderer.render(q);
        dovel_fuzz::check(page.error.has_value() == page.pixels.empty(), "pixels or an error");
        dovel_fuzz::check(page.pixels.data.size() == std::size_t(page.width) * page.height, "pixels of the size");
        dovel_fuzz::check(!page.error || page.error->find("crashed") == std::string::npos ||
                              page.error->find("bad_alloc") != std::string::npos,
                          "no fault while drawing");
        for (const std::uint32_t px : page.pixels.data) {
            const std::uint32_t a = px >> 24;
            dovel_fuzz::check((px & 0xFF) <= a && ((px >> 8) & 0xFF) <= a && ((px >> 16) & 0xFF) <= a,
                              "premultiplied pixels");
        }
    }
    return 0;
}
