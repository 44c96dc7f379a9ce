// Bookmarks from the tagged headings: each heading of the structure tree
// becomes one bookmark entry with its text as title and its page, level and
// element, in the same order.
#pragma once

#include <vector>

#include "a11y/headings.h"
#include "organize/outline.h"

namespace dovel_engine::edit::structure_bookmarks {

std::vector<dovel_organize::outline::OutlineEntry> entries(std::vector<dovel_a11y::headings::Heading> headings);

}  // namespace dovel_engine::edit::structure_bookmarks
