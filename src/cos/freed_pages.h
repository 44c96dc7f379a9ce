// Handing freed heap pages back to the system during a long save.
#pragma once

namespace dovel_cos::writer {

// Returns the pages of the heap's freed memory to the system (glibc only;
// elsewhere nothing).
void release_freed_pages();

}  // namespace dovel_cos::writer
