// The scan of content this program added to pages (text boxes, pictures,
// page marks).
//
// Not built yet: no page is scanned, so a scan finds nothing.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace dovel_edit::added::types {

struct MarkerScan {
    std::vector<std::size_t> pages_with_items;
    std::vector<std::string> mark_kinds;
};

}  // namespace dovel_edit::added::types
