// Placing on top with the page's contents already looked at: a stamp checks
// that its page's marked content can be closed before it adds its resources,
// and places its bytes after them over the same contents, so the walk over
// those contents is made once.
#pragma once

#include <expected>
#include <span>
#include <string_view>

#include "edit/place.h"

namespace dovel_edit::place {

// The isolation of the page's stored contents; refuses (kTooDeep) a page
// whose marked content can't be closed, as `check_on_top` does.
std::expected<ContentIsolation, EditError> checked_isolation(const Document& doc, const Page& page);

// `place_tagged` on top, with `known`, the isolation `checked_isolation`
// found of the page's contents, which have not changed since.
std::expected<ObjRef, EditError> place_on_top_known(Document& doc, const Page& page, std::string_view kind,
                                                    std::span<const std::uint8_t> bytes,
                                                    const ContentIsolation& known);

}  // namespace dovel_edit::place
