// PDF open parameters after a "#" in a document path: which destination the
// caller asks for.
#pragma once

#include <string_view>

#include "render/inspect/model.h"

namespace dovel_engine::open_parameters {

// The destination the text after "#" asks for: a page ("page=N", 1-based), a
// named destination ("nameddest=..." or a text without "="), or none. Other
// parameters are accepted and ignored; a later valid request replaces an
// earlier one. Never fails.
dovel_render::inspect::model::RemoteDestination destination(std::string_view params);

}  // namespace dovel_engine::open_parameters
