#include "js/xfa/globals.h"

#include "js/xfa/host.h"

namespace dovel_js::xfa::globals {
namespace {

duk_ret_t push_effect(duk_context* ctx, model::XfaEffect effect) {
    host::host_or_throw(ctx).write()->push(std::move(effect));
    return 0;
}

}  // namespace

duk_ret_t recalculate(duk_context* ctx) { return push_effect(ctx, model::Recalculate{}); }
duk_ret_t relayout(duk_context* ctx) { return push_effect(ctx, model::Relayout{}); }

}  // namespace dovel_js::xfa::globals
