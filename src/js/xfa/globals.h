// Functions of the xfa global objects that node objects offer as well.
#pragma once

#include "duktape.h"

namespace dovel_js::xfa::globals {

// Records a recalculation request; returns undefined.
duk_ret_t recalculate(duk_context* ctx);
// Records a relayout request; returns undefined.
duk_ret_t relayout(duk_context* ctx);

}  // namespace dovel_js::xfa::globals
