#include "optimize/external_refs.h"

namespace dovel_optimize::external_refs {

// Not built yet: behaves as for a document without external references.
Result<std::pair<std::uint64_t, std::uint64_t>> discard(dovel_cos::document::Document&,
                                                        const std::vector<ObjRef>&) {
    return std::pair<std::uint64_t, std::uint64_t>{0, 0};
}

}  // namespace dovel_optimize::external_refs
