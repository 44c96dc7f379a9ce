// The session's colour count: the converter run on a throwaway copy, with
// every image declined.
#include "edit/convert_colours.h"
#include "engine/session.h"

namespace dovel_engine::session {

dovel_edit::convert_colours::ColourCounts Session::count_colours(
    DocId id, std::span<const std::uint64_t> pages, const dovel_edit::convert_colours::ColourOptions& options) const {
    const auto* doc = get(id);
    if (!doc || !doc->editor) return {};
    try {
        dovel_cos::document::Document copy = doc->editor->cos;
        auto counted = dovel_edit::convert_colours::convert_colours(copy, pages, options,
                                                                    dovel_edit::convert_colours::keep_images);
        return counted ? *counted : dovel_edit::convert_colours::ColourCounts{};
    } catch (...) {
        return {};
    }
}

}  // namespace dovel_engine::session
