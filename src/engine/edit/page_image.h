// The edit of one image or piece of Form artwork a page draws: the request
// checked, the image found among the page's images, and the request turned
// into one change of the image layer (moves, turns and flips as matrices
// about the image's frame) and applied.
//
// A picture the program placed as an added item is rewritten through the
// added-item store when the change is a move, quarter turn, flip,
// axis-aligned transform or replacement, so it stays re-editable; any other
// change first makes it plain page content.
#pragma once

#include <cstdint>
#include <expected>

#include "cos/document/document.h"
#include "engine/doc_state.h"
#include "engine/error.h"

namespace dovel_engine::edit::run {

// Smallest determinant magnitude of a transform request.
inline constexpr double kMinTransformDeterminant = 1e-9;

// Changes image `image` (0-based, in drawing order) of 0-based page `page`.
std::expected<void, error::EditError> run_edit_page_image(dovel_cos::document::Document& doc,
                                                          std::uint64_t page, std::uint64_t image,
                                                          const doc_state::ImageEdit& change);

}  // namespace dovel_engine::edit::run
