/*
 * Removes the redaction marks of the given pages, or of the whole document, along with the replies
 * and pop-ups that belong to them. The marks are picked first, then the annotation lists of the
 * whole document are gathered, so that what goes with a mark is looked for across pages. Last,
 * each page's list is filtered and written back if it changed.
 */
#include <algorithm>

#include "annot/lookup.h"
#include "annot/modify.h"
#include "model/document_source.h"
#include "redact/apply.h"

namespace dovel_redact {

namespace {

RedactError from_annot(const dovel_annot::AnnotError& e) {
    if (const auto* c = e.cos()) return RedactError(*c);
    return RedactError(RedactError::Message{e.message()});
}

}  // namespace

// No value for `pages` takes marks from the whole document; an empty span matches no page and so
// ends in NoMarks. The count returned leaves out replies and pop-ups.
std::expected<std::uint64_t, RedactError> clear_marks(Document& doc, std::optional<std::span<const std::size_t>> pages) {
    const auto found = marks_checked(doc).first;
    std::vector<ObjRef> chosen;
    dovel_annot::modify::RefSet chosen_set;
    for (const Mark& m : found) {
        if (pages && std::find(pages->begin(), pages->end(), m.page) == pages->end()) continue;
        // The set drops a repeated annotation; the vector keeps the order found.
        if (chosen_set.insert(m.annotation).second) chosen.push_back(m.annotation);
    }
    if (chosen.empty()) return std::unexpected(RedactError(RedactError::NoMarks{}));

    const auto list = dovel_model::pages(doc);
    std::vector<std::vector<Object>> per_page;
    std::vector<Object> every;
    per_page.reserve(list.size());
    for (const auto& page : list) {
        per_page.push_back(annots_of(doc, page.dict));
        every.insert(every.end(), per_page.back().begin(), per_page.back().end());
    }
    // The marks with their replies, the replies' replies and every pop-up.
    const auto cleared = dovel_annot::modify::with_replies_and_popups(doc, every, chosen);

    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& entries = per_page[i];
        std::vector<Object> staying;
        for (const Object& entry : entries)
            if (!dovel_annot::modify::goes_with(doc, entry, cleared)) staying.push_back(entry);
        auto released = dovel_annot::modify::release_members(doc, std::move(staying), cleared);
        if (!released) return std::unexpected(from_annot(released.error()));
        if (*released == entries) continue;
        if (auto set = dovel_annot::lookup::set_annots(doc, list[i].reference, std::move(*released)); !set)
            return std::unexpected(from_annot(set.error()));
    }
    return chosen.size();
}

}  // namespace dovel_redact
