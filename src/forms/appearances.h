// Cache of drawn field appearances of one document's display copy.
//
// Not built yet: field appearances are not drawn, so the cache stays empty.
#pragma once

#include <cstddef>

namespace dovel_forms::appearances {

class FieldAppearanceCache {
public:
    void clear() {}
    std::size_t size() const { return 0; }
};

}  // namespace dovel_forms::appearances
