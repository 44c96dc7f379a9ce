/*
 * Turns a date typed in one of a picture's later forms into the picture's first form. typed_date
 * finds the field by its path, splits its edit picture and tries the later date clauses in order.
 * A text counts as a date only if formatting the parsed date with the same letters gives that text
 * back. No result means the text stays as it was typed.
 */
#include "xfa/picture.h"

#include "xfa/data/dates.h"
#include "xfa/data/path.h"
#include "xfa/text.h"

namespace dovel_xfa::picture {

namespace {

namespace dates = data::dates;

bool ascii_case_blind_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The ISO date of a text written exactly as the letters write that date.
std::optional<std::string> reads(std::string_view typed, std::string_view letters) {
    auto iso = dates::pattern_to_iso(typed, letters);
    if (!iso) return std::nullopt;
    // Writing the date again and comparing refuses a text the parser takes too loosely; only
    // letter case and what trim removes may differ.
    if (!ascii_case_blind_equal(dates::iso_to_pattern(*iso, letters), text::trim(typed))) return std::nullopt;
    return iso;
}

std::optional<std::string> clause_letters(std::string_view alternative) {
    if (!is_date_clause(alternative)) return std::nullopt;
    return dates::date_letters(alternative);
}

}  // namespace

bool is_date_clause(std::string_view alternative) {
    const std::string_view s = text::trim(alternative);
    const std::size_t open = s.find_first_of("{(");
    if (open == std::string_view::npos) return true;
    return ascii_case_blind_equal(text::trim(s.substr(0, open)), "date");
}

std::vector<std::string_view> alternatives(std::string_view picture) {
    std::vector<std::string_view> out;
    bool quoted = false;
    std::size_t depth = 0, start = 0;
    for (std::size_t i = 0; i < picture.size(); ++i) {
        const char c = picture[i];
        // A doubled quote toggles twice and leaves the state as it was, so it needs no case of its
        // own.
        if (c == '\'') {
            quoted = !quoted;
        } else if (quoted) {
            continue;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}') {
            // A stray closing brace is ignored; depth is unsigned, and wrapping it would hide the
            // later separators.
            if (depth > 0) --depth;
        } else if (c == '|' && depth == 0) {
            out.push_back(picture.substr(start, i - start));
            start = i + 1;
            quoted = false;
            depth = 0;
        }
    }
    // The rest is pushed even when empty, so an empty picture gives one empty part and typed_date
    // may read parts[0] unchecked.
    out.push_back(picture.substr(start));
    return out;
}

std::optional<std::string> typed_date(const model::Template& form, std::string_view som, std::string_view typed) {
    const model::Node* node = data::path::template_object(form.root, som);
    const model::Field* field = node ? node->as<model::Field>() : nullptr;
    if (!field || field->ui != model::UiKind::DateTimeEdit || !field->edit_picture) return std::nullopt;
    const auto parts = alternatives(*field->edit_picture);
    const auto first = clause_letters(parts[0]);
    // A text that already reads in the first form is left alone, even if a later form would read
    // it too.
    if (!first || reads(typed, *first)) return std::nullopt;
    for (std::size_t k = 1; k < parts.size(); ++k) {
        const auto letters = clause_letters(parts[k]);
        if (!letters) continue;
        const auto iso = reads(typed, *letters);
        if (!iso) continue;
        std::string form_text = dates::iso_to_pattern(*iso, *first);
        // The first form may drop part of the date, such as the day; the rewritten text is used
        // only if it still reads as the same date.
        if (dates::pattern_to_iso(form_text, *first) == iso) return form_text;
    }
    return std::nullopt;
}

}  // namespace dovel_xfa::picture
