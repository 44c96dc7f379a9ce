// Processor count of the machine, as the operating system reports it.
#pragma once

namespace dovel_platform {

// The number of processors currently online, or 0 when the system does not
// report it.
unsigned processor_count();

}  // namespace dovel_platform
