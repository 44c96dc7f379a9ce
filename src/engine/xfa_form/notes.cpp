/*
 * Adds new lines to a notice list and, for a document, also to its inspection notes. The two lists
 * are checked separately, so a line turned away by one that is full at 50 can still enter the
 * other.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "engine/session.h"
#include "engine/xfa_form.h"

namespace dovel_engine::xfa_form {

void note_warnings(std::vector<std::string>& notices, const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        if (std::find(notices.begin(), notices.end(), line) != notices.end()) continue;
        if (notices.size() >= kMaxNotices) continue;
        notices.push_back(line);
    }
}

void note_warnings(document::Document& doc, const std::vector<std::string>& lines) {
    note_warnings(doc.warnings, lines);
    auto& notes = doc.info_for_change().notes;
    for (const auto& line : lines) {
        if (notes.size() < kMaxNotices && std::find(notes.begin(), notes.end(), line) == notes.end())
            notes.push_back(line);
    }
}

}  // namespace dovel_engine::xfa_form
