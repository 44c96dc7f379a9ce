// The checker commands: check, its child check-one, and audit.
#pragma once

#include "cli.h"

namespace dovel_cli::check {

Outcome check(const Args& args);
Outcome check_one(const Args& args);
Outcome audit(const Args& args);

}  // namespace dovel_cli::check
