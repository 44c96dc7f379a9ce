// Page text over arbitrary PDF bytes: the first pages of the document read
// for text as `dovel-cli text` reads them; in the password target the first
// input bytes are a password (length byte, then the text). The environment
// variable DOVEL_FUZZ_TEXT_PAGES sets how many pages are read (0: all; for
// sweeps over whole files given one by one). Invariants: the three lists of a
// page text have one entry per glyph, line numbers never go down, a page
// holds at most the glyph-record cap, every glyph box is finite, and no
// fault escapes (a caught fault is a message).
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common.h"
#include "lurra/interpret/interpret/settings.h"
#include "lurra/syntax/pdf.h"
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
    std::string password;
#ifdef DOVEL_FUZZ_PASSWORD
    const std::uint8_t length = in.byte() % 33;
    for (std::uint8_t i = 0; i < length; ++i) password += char(in.byte());
#endif
    const auto rest = in.rest();
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(rest.begin(), rest.end());
    auto pdf = lurra_syntax::pdf::Pdf::new_with_password(
        bytes, lurra_syntax::byte_reader::Bytes(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()));
    if (!pdf) return 0;
    const lurra_interpret::interpret::InterpreterSettings settings;
    for (std::size_t p = 0; p < (*pdf)->pages.len() && p < pages_to_read(); ++p) {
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
