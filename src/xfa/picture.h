// Typed dates: a date field's edit picture may list several date forms
// separated by "|", the first being the preferred one; a date typed in a
// later form is written again in the first.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xfa/model.h"

namespace dovel_xfa::picture {

// Whether one alternative of a picture is a date clause: "date{...}",
// "date(locale){...}" (any letter case), or a bare picture.
bool is_date_clause(std::string_view alternative);
// The alternatives of a picture: split at each "|" outside single quotes
// and braces; at least one.
std::vector<std::string_view> alternatives(std::string_view picture);
// The typed text written in the first form of the date field's edit
// picture when it reads as a date in a later form; none when the text is to
// stay as it was typed.
std::optional<std::string> typed_date(const model::Template& form, std::string_view som, std::string_view typed);

}  // namespace dovel_xfa::picture
