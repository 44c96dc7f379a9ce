// Annotation rectangles and the annotation lookups of the summary (the
// `Inspector` members are defined in annotations.cpp).
#pragma once

#include "render/inspect/model.h"
#include "render/structure.h"

namespace dovel_render::inspect::annotations {

// A rectangle array as (x min, y min, x max, y max); anything but an array
// of four elements gives zeros, an element that is not a number reads 0.
model::Rect4 rect4(const structure::Object& value);

}  // namespace dovel_render::inspect::annotations
