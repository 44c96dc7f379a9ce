/*
 * Lists the fonts a text edit on a page can choose from, and adds a font file to a page. The list
 * is built in three steps, from the page's own embedded fonts, then installed faces that match
 * their names, then the built-in Thai face, and one byte allowance runs through all three. Adding
 * a font checks the file before the document is changed and stores the page's Resources last.
 */
#include "edit/text/editor.h"

#include <fmt/format.h>

#include <algorithm>

#include "cos/budget.h"
#include "cos/utf8.h"
#include "edit/text/lines.h"
#include "edit/text/rewrite_common.h"
#include "fonts/embedding.h"
#include "fonts/pdf/complete.h"
#include "fonts/pdf/embedded.h"
#include "fonts/shaping.h"
#include "fonts/trelk.h"

namespace dovel_edit::text::editor {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;

namespace {

// Cuts up to and including the last plus sign, so "ABCDEF+Helvetica" becomes "Helvetica". A name
// without one is returned as it is.
std::string without_subset_tag(std::string name) {
    if (auto plus = name.rfind('+'); plus != std::string::npos) name.erase(0, plus + 1);
    return name;
}

}  // namespace

std::expected<std::vector<TextEditorFont>, EditError> text_editor_fonts(const dovel_cos::document::Document& doc,
                                                                        std::uint64_t page) {
    auto p = lines::page_dict(doc, page);
    if (!p) return std::unexpected(p.error());
    const Dict resources = rewrite::resolved_dict(doc, p->dict.get("Resources"));
    const Dict fonts = rewrite::resolved_dict(doc, resources.get("Font"));
    std::uint64_t allowance = kProgramAllowance;
    std::vector<TextEditorFont> out;
    std::size_t examined = 0;
    for (const auto& [key, value] : fonts) {
        // Counts entries looked at, not fonts listed, so a dictionary full of unusable entries
        // also ends here.
        if (examined++ >= kMaxListedEntries) break;
        auto font = rewrite::font_lookup(doc, value);
        if (!font) continue;
        // A new budget for each font limits what one program may decode to, while allowance limits
        // the sum over the list. A font that fails either is passed over, not reported as an
        // error.
        dovel_cos::budget::DecodeBudget budget(kProgramBudget, 0);
        auto program = dovel_fonts::pdf::embedded_sfnt_within(doc, *font, budget);
        if (!program || program->size() > allowance) continue;
        allowance -= program->size();
        out.push_back({dovel_cos::utf8::lossy(std::string_view(key)),
                       without_subset_tag(dovel_fonts::pdf::base_font_name(doc, *font))});
    }
    // Fixed before the loop because the loop appends to out; otherwise the added faces would be
    // matched in turn.
    const std::size_t page_fonts = out.size();
    for (std::size_t i = 0; i < page_fonts; ++i) {
        // A copy, since push_back below may move the elements and leave a reference dangling.
        const std::string display = out[i].font;
        for (const auto& face : dovel_fonts::embedding::matching_faces(display)) {
            const auto& program = face.program();
            const std::uint64_t size = program ? program->size() : 0;
            if (size > allowance) continue;
            std::string resource = fmt::format("DVApproved{} {}", face.family, face.style);
            // Two page fonts can lead to the same face. It is listed once, under the first font's
            // name, and charged to the allowance once.
            if (std::any_of(out.begin(), out.end(), [&](const TextEditorFont& f) { return f.resource == resource; }))
                continue;
            out.push_back({std::move(resource), display});
            allowance -= size;
        }
    }
    // The built-in Thai face, when the build has it and it fits.
    if (const auto* thai = builtin_thai_face()) {
        const std::uint64_t size = thai->program()->size();
        if (size <= allowance) out.push_back({builtin_thai_choice(fonts), std::string(thai->family)});
    }
    return out;
}

// Returns null unless the face exists, has a non-empty program and Thai shaping is available, so
// callers need to test just the pointer.
const dovel_fonts::trelk::TrelkFont* builtin_thai_face() {
    const auto* face = dovel_fonts::trelk::script_face("Thai");
    if (!face || face->program()->empty() || !dovel_fonts::shaping::face(dovel_fonts::shaping::ShapedScript::Thai))
        return nullptr;
    return face;
}

std::expected<void, EditError> register_text_font(dovel_cos::document::Document& doc, std::uint64_t page,
                                                  std::span<const std::uint8_t> file) {
    if (auto valid = dovel_fonts::embedding::validate_document_input(file); !valid)
        return std::unexpected(EditError::message(valid.error().message()));
    auto names = dovel_fonts::embedding::names(file);
    if (!names) return std::unexpected(EditError::message(names.error().message()));
    auto p = lines::page_dict(doc, page);
    if (!p) return std::unexpected(p.error());
    // Resources and fonts are local values here. The new font goes into fonts, fonts into
    // resources, and set_page_entry then puts them on the page, so the order of these steps
    // matters.
    Dict resources = rewrite::resolved_dict(doc, p->dict.get("Resources"));
    Dict fonts = rewrite::resolved_dict(doc, resources.get("Font"));
    auto embedded = dovel_fonts::embedding::embed(doc, fonts, file, names->postscript);
    if (!embedded) return std::unexpected(EditError::message(embedded.error().message()));
    resources.set("Font", Object(std::move(fonts)));
    if (auto set = lines::set_page_entry(doc, p->reference, "Resources", Object(std::move(resources))); !set)
        return std::unexpected(EditError(set.error()));
    return {};
}

// Adds underscores until the key is free in the page's fonts: with "builtin:thai" taken the result
// is "builtin:thai_". The same dictionary gives the same key each time.
std::string builtin_thai_choice(const Dict& fonts) {
    std::string key = "builtin:thai";
    while (fonts.get(key)) key += '_';
    return key;
}

}  // namespace dovel_edit::text::editor
