// The accessibility checker: runs the selected rules over a document and
// gives one result per rule in index order. Each selected page's content is
// walked once for every page rule; the structure rules share one pass over
// the structure tree; the document rules are decided here. Every rule keeps
// at most 200 findings and a summary finding of how many more there were.
// The document is only read.
#pragma once

#include "a11y/rules.h"
#include "cos/document/document.h"

namespace dovel_a11y {

// Pages past which a document without bookmarks fails the bookmarks rule.
inline constexpr std::size_t kBookmarkPages = 20;

Report check(const dovel_cos::document::Document& doc, const Options& options);

}  // namespace dovel_a11y
