/*
 * Adds each line once to the document's warnings and once to the notes of its inspection model;
 * duplicates are checked per list, and only the notes stop growing, at 50.
 */
#include "engine/session.h"
#include "engine/xfa_form.h"

#include <algorithm>

namespace dovel_engine::xfa_form {

void note_warnings(document::Document& doc, const std::vector<std::string>& lines) {
    constexpr std::size_t kMaxNotes = 50;
    for (const auto& line : lines) {
        if (std::find(doc.warnings.begin(), doc.warnings.end(), line) == doc.warnings.end()) {
            doc.warnings.push_back(line);
        }
        auto& notes = doc.info_for_change().notes;
        if (notes.size() < kMaxNotes && std::find(notes.begin(), notes.end(), line) == notes.end()) {
            notes.push_back(line);
        }
    }
}

}  // namespace dovel_engine::xfa_form
