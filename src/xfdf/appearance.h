// The appearance of a comment as the exchange sees it: whether a comment
// carries a usable normal appearance.
#pragma once

#include "cos/document/document.h"
#include "cos/object.h"

namespace dovel_xfdf::appearance {

// True when /AP resolves to a dictionary (or a stream's dictionary) whose
// /N resolves to a stream, or to a non-empty dictionary of streams.
bool has_appearance(const dovel_cos::document::Document& doc, const dovel_cos::object::Dict& annot);

}  // namespace dovel_xfdf::appearance
