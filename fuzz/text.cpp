// Page text over arbitrary PDF bytes: the first pages of the document read
// for text as `dovel-cli text` reads them; in the password target the first
// input bytes are a password (length byte, then the text). The environment
// variable DOVEL_FUZZ_TEXT_PAGES sets how many pages are read (0: all; for
// sweeps over whole files given one by one). Invariants: the three lists of a
// page text have one entry per glyph, line numbers never go down, a page
// holds at most the glyph-record cap, every glyph box is finite, and no
// fault happens inside extraction (the renderer would catch it as a
// "crashed" message).
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common.h"
#include "render/raster.h"
#include "render/text/device.h"

namespace {

constexpr std::size_t kPages = 4;

std::size_t pages_to_read() {
    static const std::size_t pages = [] {
        const char* v = std::getenv("DOVEL_FUZZ_TEXT_PAGES");
        if (!v || !*v) return kPages;
        const unsigned long long n = std::strtoull(v, nullptr, 10);
        return n == 0 ? static_cast<std::size_t>(-1) : static_cast<std::size_t>(n);
    }();
    return pages;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::string password = dovel_fuzz::password(in);
    const auto rest = in.rest();
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(rest.begin(), rest.end());
    dovel_render::raster::RenderConfig config;
    config.password = std::make_shared<const std::string>(password);
    dovel_render::raster::PageRenderer renderer(bytes, std::move(config));
    for (std::size_t p = 0; p < renderer.page_count() && p < pages_to_read(); ++p) {
        const auto rendered = renderer.render(dovel_render::raster::RenderRequest::text(p));
        dovel_fuzz::check(rendered.error.has_value() != (rendered.text != nullptr), "a text or an error");
        // A caught fault other than running out of memory is a finding.
        dovel_fuzz::check(!rendered.error || rendered.error->find("crashed") == std::string::npos ||
                              rendered.error->find("bad_alloc") != std::string::npos,
                          "no fault inside text extraction");
        const auto* text = rendered.text.get();
        if (!text) continue;
        dovel_fuzz::check(text->lines.size() == text->glyphs.size(), "one line number per glyph");
        dovel_fuzz::check(text->space_before.size() == text->glyphs.size(), "one space flag per glyph");
        dovel_fuzz::check(text->glyphs.size() <= dovel_render::text::device::MAX_GLYPH_RECORDS, "glyph cap");
        for (std::size_t i = 0; i < text->glyphs.size(); ++i) {
            if (i > 0) dovel_fuzz::check(text->lines[i] >= text->lines[i - 1], "line numbers never go down");
            for (float v : text->glyphs[i].bbox) dovel_fuzz::check(std::isfinite(v), "finite glyph box");
        }
        (void)text->plain_text();
    }
    return 0;
}
