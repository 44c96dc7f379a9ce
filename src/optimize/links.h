// Links, bookmark targets and named destinations that lead nowhere.
#pragma once

#include <expected>
#include <utility>
#include <vector>

#include "optimize/lib.h"

namespace dovel_optimize::links {

// (link annotations removed, outline items cleared).
std::expected<std::pair<std::uint64_t, std::uint64_t>, CosError> remove_invalid(
    dovel_cos::document::Document& doc, const std::vector<ObjRef>& pages);
// The number of named destinations removed.
std::expected<std::uint64_t, CosError> remove_unreferenced_dests(dovel_cos::document::Document& doc);

}  // namespace dovel_optimize::links
