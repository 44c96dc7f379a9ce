// Process-wide settings of the program.
#pragma once

namespace dovel_platform::process {

// Writes to a closed pipe then fail with EPIPE instead of ending the process.
void ignore_sigpipe();

}  // namespace dovel_platform::process
