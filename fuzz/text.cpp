// Page text over arbitrary PDF bytes: the first pages of the document read
// for text as `dovel-cli text` reads them. Invariants: the three lists of a
// page text have one entry per glyph, line numbers never go down, a page
// holds at most the glyph-record cap, every glyph box is finite, and no
// fault escapes (a caught fault is a message).
#include <cmath>
#include <memory>
#include <vector>

#include "common.h"
#include "lurra/interpret/interpret/settings.h"
#include "lurra/syntax/pdf.h"
#include "render/text/device.h"

namespace {

constexpr std::size_t kPages = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(data, data + size);
    auto pdf = lurra_syntax::pdf::Pdf::new_with_password(bytes, {});
    if (!pdf) return 0;
    const lurra_interpret::interpret::InterpreterSettings settings;
    for (std::size_t p = 0; p < (*pdf)->pages.len() && p < kPages; ++p) {
        auto text = dovel_render::text::device::extract_page_text(**pdf, p, settings);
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
