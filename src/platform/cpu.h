// Processor count of the machine, as the operating system reports it.
#pragma once

namespace dovel_platform {

// The number of processors currently online, or 0 when the system does not
// report it.
unsigned processor_count();

// The processors the calling thread may run on: its affinity set, or the
// online count when that cannot be read.
unsigned usable_processor_count();

}  // namespace dovel_platform
