#include "js/xfa/instances.h"

namespace dovel_js::xfa::instances {

void manager(duk_context* ctx, std::uint64_t, std::string_view) { duk_push_undefined(ctx); }

}  // namespace dovel_js::xfa::instances
