#include "optimize/images.h"

namespace dovel_optimize::images {

// Not built yet: behaves as for a document without images to recompress.
Result<void> run(dovel_cos::document::Document&, const std::vector<ObjRef>&, const Settings&, Stats&,
                 Progress&, dovel_cos::budget::ImageBudget&) {
    return {};
}

}  // namespace dovel_optimize::images
