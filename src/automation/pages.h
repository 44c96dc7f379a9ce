// The picture of a rendered page as a tool's output: the PNG image, then
// {"page", "warnings"} when the picture is incomplete or approximate.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "automation/automation.h"
#include "render/raster.h"

namespace dovel_automation::pages {

// PNG bytes of premultiplied RGBA pixels; the encoder's refusal is a failure
// in its own words.
std::expected<Image, ToolError> encode_png(std::uint32_t width, std::uint32_t height,
                                           std::span<const std::uint8_t> rgba);

// The image of a page rendered without failure, followed, when it carries
// warnings, by {"page": index + 1, "warnings": [the sentence of each code]}.
Output rendered_content(const dovel_render::raster::RenderedPage& page, std::uint64_t index);

}  // namespace dovel_automation::pages
