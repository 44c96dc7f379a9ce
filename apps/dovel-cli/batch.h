// The batch command.
#pragma once

#include "cli.h"

namespace dovel_cli::batch {

Outcome run(const Args& args);

}  // namespace dovel_cli::batch
