// Text helpers of the path rules: ASCII case, UTF-8, the checks every
// specification passes before it is parsed, and the folding of "." and "..".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "trelk/docpath/docpath.h"

namespace trelk_docpath::text {

inline bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// Equal but for ASCII case.
bool ieq(std::string_view a, std::string_view b);
bool valid_utf8(std::string_view s);
// Letters, digits, "+", "-", ".".
bool is_scheme_char(char c);
// The scheme-like prefix "xx...:" of at least two characters, or empty.
std::string_view scheme_prefix(std::string_view s);

// Steps shared by both forms, before parsing: an empty specification,
// control characters and slash look-alikes are `Invalid`; a "file:" address
// is decoded into the path it names (hosts other than "" and "localhost" are
// `OtherComputer`); a scheme prefix is `Device` or `NotFilePath`.
Result<std::string> prepare_spec(std::string_view spec);

// "." dropped, ".." taking the last kept component away; a ".." with
// nothing to take stays when `keeps_dots`, and is `Invalid` otherwise.
Result<std::vector<std::string>> normalise(const std::vector<std::string>& pieces, bool keeps_dots);

}  // namespace trelk_docpath::text
