// Duktape's configuration for the script host: the packaged configuration,
// then the options the host's run limits need. The build copies this file
// beside duktape.h as duk_config.h and the packaged one as
// duk_config_packaged.h.
#if !defined(DOVEL_DUK_CONFIG_H_INCLUDED)
#define DOVEL_DUK_CONFIG_H_INCLUDED

#include "duk_config_packaged.h"

#if defined(__cplusplus)
#include <exception>
#include <stdexcept>
#endif

#if defined(__cplusplus)
extern "C" {
#endif
// The host's limit check (src/js/engine.cpp): true once the realm's limit
// state is tripped or its job was cancelled; the engine then throws at every
// instruction until the evaluation has unwound.
int dovel_duk_exec_timeout(void* heap_udata);
// The nested-call limit of the calling thread, given the current call-stack
// depth; a depth at the limit is noted as the recursion limit being passed,
// and the engine's interrupt counter is set to 0 so that the check above
// runs at the next instruction.
long dovel_duk_callstack_limit(long callstack_top, duk_int_t* interrupt_counter);
// The host's check inside long built-in calls (src/js/engine.cpp): counts one
// unit of the evaluation's work and gives true once a limit has tripped or
// the job was cancelled and the engine's instruction loop has not yet seen
// it; the engine then throws a RangeError from inside the call.
int dovel_duk_native_check(void* heap_udata);
// The next number of Math.random (and of the engine's own random choices)
// from the realm's generator, in [0, 1).
double dovel_duk_random(void* heap_udata);
#if defined(__cplusplus)
}
#endif

// Our check runs every 262,144 instructions (the engine's default interval).
#define DUK_USE_INTERRUPT_COUNTER
#undef DUK_USE_EXEC_TIMEOUT_CHECK
#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) (dovel_duk_exec_timeout((udata)) != 0)

// Every use of the limit compares the current thread's call-stack depth
// (`thr->callstack_top`) with it; `thr` is in scope at each.
#undef DUK_USE_CALLSTACK_LIMIT
#define DUK_USE_CALLSTACK_LIMIT (dovel_duk_callstack_limit((long)thr->callstack_top, &thr->interrupt_counter))

// The engine's native-stack check runs at every call, at every number
// converted to text and at every value JSON reads or writes: the points a
// long built-in call (join, sort, map, JSON ...) passes again and again.
#undef DUK_USE_NATIVE_STACK_CHECK
#define DUK_USE_NATIVE_STACK_CHECK() (dovel_duk_native_check(thr->heap->heap_udata))

// Random numbers come from the realm's own generator, the engine's algorithm
// seeded the engine's way (src/js/engine.cpp), rather than from state in the
// heap: a realm laid back from a copy of a fresh one draws its own seed.
#undef DUK_USE_GET_RANDOM_DOUBLE
#define DUK_USE_GET_RANDOM_DOUBLE(udata) dovel_duk_random((udata))

// No tail calls: `return f()` nests like any call, so endless recursion
// meets the nested-call limit.
#undef DUK_USE_TAILCALL

// Engine errors are C++ exceptions, so natives written in C++ unwind
// properly, and an exception escaping a native becomes a script error.
#define DUK_USE_CPP_EXCEPTIONS

#endif
