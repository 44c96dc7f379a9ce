/*
 * Applies a field's parsed format and keystroke settings, with extra handling of date fields from
 * XFA forms, whose stored value may be an ISO date instead of text in the field's pattern.
 */
#include "forms/af/actions.h"

#include "forms/af/chars.h"

namespace dovel_forms::af {

namespace {

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

std::string Actions::format_value_in(std::string_view value, const format::DateNames& names) const {
    const auto* date = std::get_if<Format::Date>(&format.v);
    if (!date || !xfa_date) return format::format_value_in(format, value, names);
    const std::string_view t = format::chars::trim(value);
    const std::string& pattern = date->pattern;
    // Parsing alone does not prove that the value is in the pattern. The parsed date must also
    // format back to the same text, ignoring ASCII case; otherwise the ISO reading is tried.
    bool in_pattern = false;
    if (const auto d = format::parse_date(t, pattern))
        in_pattern =
            same_ignoring_ascii_case(format::format_date_in(*d, pattern, format::DATE_NAMES.copy()), t);
    if (!in_pattern)
        if (const auto iso = iso_date(t)) return format::format_date_in(*iso, pattern, names);
    return std::string(value);
}

format::KeystrokeResult Actions::keystroke(std::string_view field, std::string_view value) const {
    auto r = format::keystroke(typed, field, value);
    // A refusal becomes acceptance here, so an ISO date that does not fit the pattern can still be
    // stored.
    if (!r && xfa_date) return std::string(value);
    return r;
}

}  // namespace dovel_forms::af
