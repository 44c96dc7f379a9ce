#include "optimize/fragments.h"

namespace dovel_optimize::fragments {

// Not built yet: behaves as for a page without strips.
Result<std::uint64_t> merge_page(dovel_cos::document::Document&, ObjRef, std::uint64_t&, Progress&,
                                 dovel_cos::budget::ImageBudget&) {
    return 0;
}

}  // namespace dovel_optimize::fragments
