// What field detection asks of text recognition: whether an engine can run,
// and a page's own text as recognition reads it to see whether a page
// already holds text.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "render/raster.h"
#include "render/text.h"

namespace dovel_engine::ocr {

// Whether a recognition engine can run. No engine is built in yet: false.
bool available();

// The page's existing text (0-based page) under the fixed filter of
// recognition's own-text check: nothing excluded, spans that draw no glyph
// left out. A failure text when the page's text cannot be read.
std::expected<dovel_render::text::PageText, std::string> own_text(
    dovel_render::raster::PageRenderer& renderer, std::uint64_t page);

}  // namespace dovel_engine::ocr
