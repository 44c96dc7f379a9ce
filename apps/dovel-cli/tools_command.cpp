// The tools command: prints the automation tool catalogue.
#include "run.h"

namespace dovel_cli::run {

Outcome tools() { return not_built("tools"); }

}  // namespace dovel_cli::run
