// The icons of push buttons as scripts hold them: an icon object stands for
// one icon handle of the document's table (an object with only a read-only
// `name` of null), the same object for the same handle as long as the run
// keeps it; scripts hand it back to buttonSetIcon.
#pragma once

#include "js/engine.h"
#include "js/host.h"

namespace dovel_js::icons {

inline constexpr const char* kFace = "only normal icon face 0 is supported";
inline constexpr const char* kNotButton = "icons require a push button";
inline constexpr const char* kTooMany = "too many icon handles";
inline constexpr const char* kForeign = "buttonSetIcon requires an icon from this document";

// Field methods bound to `ref` (read from the calling function).
duk_ret_t button_get_icon(duk_context* ctx, const host::FieldRef& ref);
duk_ret_t button_set_icon(duk_context* ctx, const host::FieldRef& ref);

}  // namespace dovel_js::icons
