// What kind of annotation a dictionary is, and its text values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cos/document/document.h"

namespace dovel_annot::info {

// False for the subtypes that are no comment (3D, Link, Popup, Movie, Widget,
// Screen, TrapNet, RichMedia, Watermark, PrinterMark); true for every other
// name.
bool is_comment_subtype(std::string_view subtype);

// The key's value resolved, as text: a string decoded, a name's bytes read as
// UTF-8; NULs at both ends and surrounding white space removed (not for the
// Contents of a typewriter box). None for a missing key, another kind of
// value or an empty result.
std::optional<std::string> text_value(const dovel_cos::document::Document& doc,
                                      const dovel_cos::object::Dict& dict, std::string_view key);

}  // namespace dovel_annot::info
