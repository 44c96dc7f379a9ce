#include "optimize/form_actions.h"

namespace dovel_optimize::form_actions {

// Not built yet: behaves as for a document without form actions.
Result<std::uint64_t> discard(dovel_cos::document::Document&) { return 0; }

}  // namespace dovel_optimize::form_actions
