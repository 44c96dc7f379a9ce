// A shared library the program opens at its first call into it, and the
// forwarding functions that stand for the library's entry points: each is
// defined under the library's own name for it and hidden, so that the
// program's calls reach it, and the library, once opened, still binds its
// own calls to itself. The libraries are installed with the program's
// others; without one, the first call ends the program with a one-line
// error, as the loader did at start when the program was linked against it.
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace dovel_cli::lazy {

// The library `soname`, opened once for the life of the process.
template <const char* const& soname>
void* library() {
    static void* const handle = [] {
        void* h = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            const char* why = ::dlerror();
            std::fprintf(stderr, "dovel-cli: cannot load %s: %s\n", soname, why ? why : "not found");
            std::_Exit(70);
        }
        return h;
    }();
    return handle;
}

// The library's entry point `name`, of type `F`.
template <const char* const& soname, class F>
F* entry(const char* name) {
    void* f = ::dlsym(library<soname>(), name);
    if (!f) {
        std::fprintf(stderr, "dovel-cli: %s lacks %s\n", soname, name);
        std::_Exit(70);
    }
    return reinterpret_cast<F*>(f);
}

}  // namespace dovel_cli::lazy

// One forwarding function of the library `soname`, under its name `symbol`:
// `params` are its parameters (each reference or pointer of the library's
// types passed as a pointer), `args` the call's arguments.
#define DOVEL_LAZY_FORWARD(soname, ret, local, symbol, params, args)                    \
    extern "C" __attribute__((visibility("hidden"))) ret local params __asm__(symbol); \
    extern "C" ret local params {                                                      \
        static auto* const f = ::dovel_cli::lazy::entry<soname, ret params>(symbol);   \
        return f args;                                                                 \
    }
