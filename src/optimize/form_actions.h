// Removal of submit, reset and import actions.
#pragma once

#include "optimize/lib.h"

namespace dovel_optimize::form_actions {

// The number of form actions found before anything is removed.
Result<std::uint64_t> discard(dovel_cos::document::Document& doc);

}  // namespace dovel_optimize::form_actions
