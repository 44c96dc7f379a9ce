// Opening a shared library on first use and binding its entry points, for
// the cryptographic libraries that jobs load only when they need them.
#pragma once

#include <dlfcn.h>

namespace dovel_crypt::shared_library {

// Opens `soname` for the life of the process (the handle is never
// released); null when it cannot be opened.
inline void* open(const char* soname) { return dlopen(soname, RTLD_NOW | RTLD_LOCAL); }

// Binds `slot` to the entry point `name`; false when the library lacks it.
template <class F>
bool bind(void* library, const char* name, F& slot) {
    slot = reinterpret_cast<F>(dlsym(library, name));
    return slot != nullptr;
}

}  // namespace dovel_crypt::shared_library
