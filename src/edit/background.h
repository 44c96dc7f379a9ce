// The colour a page is painted in behind its content.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>

#include "cos/document/document.h"
#include "edit/error.h"
#include "edit/painted.h"

namespace dovel_edit::background {

// Share of the crop box an opaque fill covers to count as the page's
// background.
inline constexpr double kCoverShare = 0.98;

// The colour (0 to 1) of the last opaque fill covering the page that is
// painted before any text or image; none when there is none.
std::expected<std::optional<std::array<double, 3>>, EditError> page_background(
    const dovel_cos::document::Document& doc, std::uint64_t page);
// The same from the page's shapes read beforehand.
std::optional<std::array<double, 3>> page_background(const painted::Page& painted);

}  // namespace dovel_edit::background
