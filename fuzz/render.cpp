// Page pixels over arbitrary PDF bytes: the first pages drawn as
// `dovel-cli render` draws them, at a small scale the first byte's low five
// bits pick (2 to 64 dpi in steps of 2), its bit 5 drawing in reading colours and its bit
// 6 as a 40 × 30 window of the page in the print configuration (as the
// printer copies draw their tiles), pictures past the renderer's limit read
// for the window alone (as recognition draws its tiles). With bit 7 set the rest is one image
// instead: its dictionary entries up to the first newline, then its data,
// drawn on a 100 × 100 page under one of eight placements (the low three
// bits: over the page, magnified, stretched thin, rotated, sheared,
// zero-area, huge, nothing) in its own opacity and at half opacity; it may
// name a 2 × 2 soft mask (6 0 R) and a 3 × 1 stencil (7 0 R) as masks. Invariants: a request gives pixels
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
#include "testing/pdf_builder.h"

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

// A one-page PDF drawing the image whose dictionary entries and data
// `rest` holds.
std::vector<std::uint8_t> image_page(const std::uint8_t* rest, std::size_t size, unsigned placement) {
    static const char* const kPlacements[] = {"100 0 0 100 0 0", "300 0 0 200 -20 -50", "0.4 0 0 400 30 -100",
                                              "60 60 -60 60 50 0",  "100 40 0 100 0 0",    "100 100 100 100 0 0",
                                              "1e30 0 0 1e30 0 0",  "0 0 0 0 0 0"};
    const std::string_view all(reinterpret_cast<const char*>(rest), size);
    const std::size_t nl = all.find('\n');
    const std::string_view dict = all.substr(0, nl);
    const std::string_view data = nl == std::string_view::npos ? std::string_view() : all.substr(nl + 1);
    const std::string m = kPlacements[placement % 8];
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /Resources << /XObject << "
                "/Im 5 0 R >> /ExtGState << /G << /ca 0.5 >> >> >> >>");
    b.stream(4, "", "q " + m + " cm /Im Do Q q 1 0 0 rg /G gs " + m + " cm /Im Do Q");
    b.stream(5, "/Type /XObject /Subtype /Image " + std::string(dict), data);
    b.stream(6, "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8",
             std::string("\x00\xff\x80\x40", 4));
    b.stream(7, "/Type /XObject /Subtype /Image /Width 3 /Height 1 /ImageMask true /BitsPerComponent 1",
             std::string("\xa0", 1));
    const std::string pdf = b.build();
    return {pdf.begin(), pdf.end()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t choice = data[0];
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(
        choice & 128 ? image_page(data + 1, size - 1, choice) : std::vector<std::uint8_t>(data + 1, data + size));
    dovel_render::raster::RenderConfig config;
    config.strict_scale = true;
    if (choice & 32) config.reading_colors = *dovel_render::reading::ReadingColors::parse("white-on-black", {}, {}, {}, {});
    if (choice & 64) {
        config.print_mode = true;
        config.large_pictures_in_windows = true;
    }
    dovel_render::raster::PageRenderer renderer(bytes, std::move(config));
    // In windows, three of each page: one, one further down (read on from
    // the rows the first kept) and one back at the top.
    const std::uint32_t downs[] = {std::uint32_t(choice % 5), std::uint32_t(choice % 5) + 20, 0};
    const std::size_t windows = choice & 64 ? 3 : 1;
    for (std::size_t n = 0; n < renderer.page_count() * windows && n / windows < pages_to_draw(); ++n) {
        const std::size_t p = n / windows;
        dovel_render::raster::RenderRequest q;
        q.page = p;
        q.scale = static_cast<float>(2 + 2 * (choice % 32)) / 72.0f;
        if (choice & 64) q.fit = dovel_render::raster::RenderRequest::Fit{std::uint32_t(choice % 7), downs[n % windows], 40, 30};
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
