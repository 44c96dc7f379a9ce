// Reading a page's content streams as one byte sequence, for drawing pages
// as Forms and for finding the XObjects a page draws.
#pragma once

#include <cstdint>
#include <expected>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "cos/error.h"

namespace dovel_organize::prune {

// The content streams of `contents` (one stream or an array of them),
// decoded under one page's decode budget and joined, each followed by one
// blank; the flag tells that some stream decoded only in part.
std::expected<std::pair<std::vector<std::uint8_t>, bool>, dovel_cos::CosError> content_bytes(
    const dovel_cos::document::Document& document, const dovel_cos::object::Object& contents);

}  // namespace dovel_organize::prune
