// oneTBB loaded on first use. The parallel loops (over the objects of a large
// file, the symbols of a JBIG2 encoding) are the only users of libtbb, and
// most runs of the program run none: a summary or a page of a small file, the
// start of any command. Yet a library linked at build time is loaded, bound
// and initialised at every start: about 260,000 instructions and a tenth of a
// millisecond, a twentieth of `info` of a small file. So the program is not
// linked against it: the library's entry points that the loops' templates
// call are defined here (under the names the templates call, kept inside the
// program), each passing its call on to the library's own function, looked
// up once, the library being opened by the first call of any of them (see
// lazy/open_library.h).
#include <cstddef>
#include <cstdint>

#include "lazy/open_library.h"

namespace {
constexpr const char* kTbb = "libtbb.so.12";
}  // namespace

#define DOVEL_TBB_FORWARD(ret, local, symbol, params, args) DOVEL_LAZY_FORWARD(kTbb, ret, local, symbol, params, args)

DOVEL_TBB_FORWARD(void*, dovel_tbb_allocate, "_ZN3tbb6detail2r18allocateERPNS0_2d117small_object_poolEm",
                  (void* pool, std::size_t bytes), (pool, bytes))
DOVEL_TBB_FORWARD(void*, dovel_tbb_allocate_in,
                  "_ZN3tbb6detail2r18allocateERPNS0_2d117small_object_poolEmRKNS2_14execution_dataE",
                  (void* pool, std::size_t bytes, const void* ed), (pool, bytes, ed))
DOVEL_TBB_FORWARD(void, dovel_tbb_deallocate,
                  "_ZN3tbb6detail2r110deallocateERNS0_2d117small_object_poolEPvmRKNS2_14execution_dataE",
                  (void* pool, void* ptr, std::size_t bytes, const void* ed), (pool, ptr, bytes, ed))
DOVEL_TBB_FORWARD(void, dovel_tbb_deallocate_plain, "_ZN3tbb6detail2r110deallocateERNS0_2d117small_object_poolEPvm",
                  (void* pool, void* ptr, std::size_t bytes), (pool, ptr, bytes))
DOVEL_TBB_FORWARD(void, dovel_tbb_notify_waiters, "_ZN3tbb6detail2r114notify_waitersEm", (std::uintptr_t at), (at))
DOVEL_TBB_FORWARD(void, dovel_tbb_initialize, "_ZN3tbb6detail2r110initializeERNS0_2d118task_group_contextE",
                  (void* ctx), (ctx))
DOVEL_TBB_FORWARD(void, dovel_tbb_destroy, "_ZN3tbb6detail2r17destroyERNS0_2d118task_group_contextE", (void* ctx),
                  (ctx))
DOVEL_TBB_FORWARD(bool, dovel_tbb_is_cancelled,
                  "_ZN3tbb6detail2r128is_group_execution_cancelledERNS0_2d118task_group_contextE", (void* ctx), (ctx))
DOVEL_TBB_FORWARD(void, dovel_tbb_spawn, "_ZN3tbb6detail2r15spawnERNS0_2d14taskERNS2_18task_group_contextE",
                  (void* task, void* ctx), (task, ctx))
DOVEL_TBB_FORWARD(void, dovel_tbb_spawn_at, "_ZN3tbb6detail2r15spawnERNS0_2d14taskERNS2_18task_group_contextEt",
                  (void* task, void* ctx, unsigned short slot), (task, ctx, slot))
DOVEL_TBB_FORWARD(unsigned short, dovel_tbb_execution_slot, "_ZN3tbb6detail2r114execution_slotEPKNS0_2d114execution_dataE",
                  (const void* ed), (ed))
DOVEL_TBB_FORWARD(int, dovel_tbb_max_concurrency, "_ZN3tbb6detail2r115max_concurrencyEPKNS0_2d115task_arena_baseE",
                  (const void* arena), (arena))
DOVEL_TBB_FORWARD(void, dovel_tbb_execute_and_wait,
                  "_ZN3tbb6detail2r116execute_and_waitERNS0_2d14taskERNS2_18task_group_contextERNS2_12wait_contextES6_",
                  (void* task, void* ctx, void* wait, void* wait_ctx), (task, ctx, wait, wait_ctx))
