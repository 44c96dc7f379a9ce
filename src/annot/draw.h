// Cache of drawn comment appearances of one document's display copy.
//
// Not built yet: appearances are not drawn, so the cache stays empty.
#pragma once

#include <cstddef>

namespace dovel_annot::draw {

class AppearanceCache {
public:
    void clear() {}
    std::size_t size() const { return 0; }
};

}  // namespace dovel_annot::draw
