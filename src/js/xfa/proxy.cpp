/*
 * Wraps engine stack calls for building script objects. The handler of each proxy kind is stored
 * in the global stash under its key and shared by later proxies, while a carried value sits under
 * a hidden symbol on its function, where data_of finds it through the running call. Object indexes
 * are normalized first, because the helpers' own pushes would shift a negative one.
 */
#include "js/xfa/proxy.h"

#include <cmath>
#include <limits>

namespace dovel_js::xfa::proxy {
namespace {

constexpr const char* kData = DUK_HIDDEN_SYMBOL("xfaData");

void put_trap(duk_context* ctx, const char* name, duk_c_function fn, int args) {
    if (!fn) return;
    duk_push_c_function(ctx, fn, args);
    duk_put_prop_string(ctx, -2, name);
}

}  // namespace

void wrap(duk_context* ctx, const Traps& traps) {
    duk_push_global_stash(ctx);
    // A miss leaves undefined on the stack, popped before the handler is built. The handler is
    // duplicated because storing it in the stash consumes one reference and the proxy needs the
    // other.
    if (!duk_get_prop_string(ctx, -1, traps.key)) {
        duk_pop(ctx);
        duk_push_bare_object(ctx);
        put_trap(ctx, "get", traps.get, 3);
        put_trap(ctx, "set", traps.set, 4);
        put_trap(ctx, "has", traps.has, 2);
        duk_dup_top(ctx);
        duk_put_prop_string(ctx, -3, traps.key);
    }
    duk_remove(ctx, -2);  // [target handler]
    duk_push_proxy(ctx, 0);
}

void fix(duk_context* ctx, duk_idx_t obj, const char* name) {
    obj = duk_normalize_index(ctx, obj);
    duk_push_string(ctx, name);
    duk_insert(ctx, -2);
    duk_def_prop(ctx, obj,
                 DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_CLEAR_WRITABLE | DUK_DEFPROP_CLEAR_ENUMERABLE |
                     DUK_DEFPROP_CLEAR_CONFIGURABLE);
}

void push_carrying(duk_context* ctx, duk_c_function fn, duk_idx_t data, int magic) {
    data = duk_normalize_index(ctx, data);
    duk_push_c_function(ctx, fn, DUK_VARARGS);
    duk_set_magic(ctx, -1, magic);
    duk_dup(ctx, data);
    duk_put_prop_string(ctx, -2, kData);
}

void data_of(duk_context* ctx) {
    duk_push_current_function(ctx);
    duk_get_prop_string(ctx, -1, kData);
    duk_remove(ctx, -2);
}

void accessor(duk_context* ctx, duk_idx_t obj, const char* name) {
    obj = duk_normalize_index(ctx, obj);
    duk_push_string(ctx, name);
    duk_insert(ctx, -3);  // [name getter setter]
    duk_def_prop(ctx, obj, DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_HAVE_SETTER | DUK_DEFPROP_SET_ENUMERABLE |
                               DUK_DEFPROP_CLEAR_CONFIGURABLE);
}

void push_plain(duk_context* ctx, duk_c_function fn) { duk_push_c_function(ctx, fn, DUK_VARARGS); }

bool is_symbol(duk_context* ctx, duk_idx_t idx) { return duk_is_symbol(ctx, idx) != 0; }

void pad(duk_context* ctx, duk_idx_t n) {
    if (duk_get_top(ctx) < n) duk_set_top(ctx, n);
}

std::optional<std::uint64_t> position_of(double n) {
    if (std::isnan(n) || std::isinf(n) || n < 0) return std::nullopt;
    // The bound, 2^64, is exact as a double, and testing it before the cast keeps the conversion
    // in range. 2.9 gives 2.
    if (n >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(std::trunc(n));
}

}  // namespace dovel_js::xfa::proxy
