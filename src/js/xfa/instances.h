// Instance managers of repeated subforms as node objects hand them out.
#pragma once

#include <cstdint>
#include <string_view>

#include "duktape.h"

namespace dovel_js::xfa::instances {

// Pushes the instance manager of `name` under `parent`. Until instance
// managers are built this pushes undefined.
void manager(duk_context* ctx, std::uint64_t parent, std::string_view name);

}  // namespace dovel_js::xfa::instances
