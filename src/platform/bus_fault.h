// The process's one handler for bus faults (a read of a mapped file past its
// end, or of a page the file no longer backs), shared by the mapped inputs
// and the held files.
#pragma once

#include <cstdint>

namespace dovel_platform::input::bus_fault {

// Installs the handler once; false where the system refuses it.
bool install();

// A hook asked first for each fault, with the faulting address: true when it
// has made the address readable again (the read is then done again), false
// when the fault is not one of its mappings'. Called in the signal handler,
// so it may only use what a signal handler may.
using Hook = bool (*)(std::uintptr_t address);
void set_hook(Hook hook);

}  // namespace dovel_platform::input::bus_fault
