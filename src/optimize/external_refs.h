// Actions that lead to other documents taken out of links and bookmarks.
#pragma once

#include <utility>
#include <vector>

#include "optimize/lib.h"

namespace dovel_optimize::external_refs {

// (link annotations changed, bookmarks changed).
Result<std::pair<std::uint64_t, std::uint64_t>> discard(dovel_cos::document::Document& doc,
                                                        const std::vector<ObjRef>& pages);

}  // namespace dovel_optimize::external_refs
