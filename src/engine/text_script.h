// Superscript and subscript forms of text: a selection of a paragraph's text
// turned into the Unicode superscript or subscript characters that stand for
// it, or back into ordinary characters when it already reads in that form.
// Plain text only; no document is touched.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace dovel_engine::text_script {

// UTF-8 byte offsets into the text: [start, end).
using Selection = std::pair<std::size_t, std::size_t>;

struct Toggled {
    std::string text;
    Selection selection;  // over the changed part
};

// Whether the selection (all of the text without one) already reads in the
// chosen form: it holds a script character of the form's table and no
// ordinary character the table converts. Other characters don't count.
bool is_in(std::string_view text, std::optional<Selection> selection, bool subscript);

// The text with the selection converted to the chosen form, or back to
// ordinary characters when it already reads in it; nothing when the
// selection is empty or nothing would change.
std::optional<Toggled> toggle(std::string_view text, std::optional<Selection> selection, bool subscript);

}  // namespace dovel_engine::text_script
