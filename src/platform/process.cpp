#include "platform/process.h"

#include <csignal>

namespace dovel_platform::process {

void ignore_sigpipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace dovel_platform::process
