// The image pass: images the pages draw, decided and recompressed.
#pragma once

#include <vector>

#include "optimize/lib.h"

namespace dovel_optimize::images {

// Decides every image the pages draw and applies the decisions in order.
Result<void> run(dovel_cos::document::Document& doc, const std::vector<ObjRef>& pages,
                 const Settings& settings, Stats& stats, Progress& progress,
                 dovel_cos::budget::ImageBudget& budget);

}  // namespace dovel_optimize::images
