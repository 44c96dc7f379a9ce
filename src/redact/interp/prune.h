// The pruning steps' readers of content: the XObject names a content draws,
// and whether a form draws with the resources of the content that uses it.
#pragma once

#include <set>
#include <span>
#include <string>

#include "cos/document/document.h"
#include "cos/object.h"
#include "redact/page.h"

namespace dovel_redact::interp::prune {

// Adds the last operand of every Do whose last operand is a name.
void names_drawn(std::set<std::string>& names, std::span<const std::uint8_t> content);

// Whether a form's /Resources value resolves to neither a dictionary nor a
// stream, so that the form inherits the resources of whoever draws it.
bool inherits_resources(const Document& doc, const Object& resources);

}  // namespace dovel_redact::interp::prune
