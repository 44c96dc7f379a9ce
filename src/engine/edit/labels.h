// The undo labels chosen by a count and by the shape of a new comment.
#pragma once

#include <cstdint>
#include <string_view>

#include "annot/types.h"
#include "engine/history.h"

namespace dovel_engine::edit::labels {

// The singular text for a count of exactly 1, else the plural text (0 too).
history::Label plural(std::string_view singular, std::string_view plural, std::uint64_t count);

// The label of adding a comment of this shape.
history::Label add_annotation(const dovel_annot::types::Shape& shape);
history::Label add_annotation(const dovel_annot::types::NewAnnotation& annotation);

}  // namespace dovel_engine::edit::labels
