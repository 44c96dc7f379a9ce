#include "optimize/links.h"

namespace dovel_optimize::links {

// Not built yet: behaves as for a document whose links all lead somewhere.
std::expected<std::pair<std::uint64_t, std::uint64_t>, CosError> remove_invalid(
    dovel_cos::document::Document&, const std::vector<ObjRef>&) {
    return std::pair<std::uint64_t, std::uint64_t>{0, 0};
}

// Not built yet: behaves as for a document whose named destinations are all used.
std::expected<std::uint64_t, CosError> remove_unreferenced_dests(dovel_cos::document::Document&) {
    return 0;
}

}  // namespace dovel_optimize::links
