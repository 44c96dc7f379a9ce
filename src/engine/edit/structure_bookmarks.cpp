/*
 * Maps headings to outline entries one for one, with an empty list giving an empty result; the
 * list is taken by value so each title can be moved out rather than copied.
 */
#include "engine/edit/structure_bookmarks.h"

#include <utility>

namespace dovel_engine::edit::structure_bookmarks {

std::vector<dovel_organize::outline::OutlineEntry> entries(std::vector<dovel_a11y::headings::Heading> headings) {
    std::vector<dovel_organize::outline::OutlineEntry> out;
    out.reserve(headings.size());
    for (auto& h : headings) {
        dovel_organize::outline::OutlineEntry entry;
        entry.title = std::move(h.text);
        entry.page = h.page;
        entry.element = h.object;
        entry.level = h.level;
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace dovel_engine::edit::structure_bookmarks
