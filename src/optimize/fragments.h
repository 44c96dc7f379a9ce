// Strip merging: images a page draws as stacked strips become whole images.
#pragma once

#include "optimize/lib.h"

namespace dovel_optimize::fragments {

// The number of strips replaced on the page; `merged_images` counts the new
// images made.
Result<std::uint64_t> merge_page(dovel_cos::document::Document& doc, ObjRef page,
                                 std::uint64_t& merged_images, Progress& progress,
                                 dovel_cos::budget::ImageBudget& budget);

}  // namespace dovel_optimize::fragments
