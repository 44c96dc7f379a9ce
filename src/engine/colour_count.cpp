// The session's colour count: the converter run on a throwaway copy, images
// recoloured as a conversion would, within one image budget.
#include "cos/image_budget.h"
#include "edit/convert_colours.h"
#include "engine/session.h"
#include "optimize/images.h"

namespace dovel_engine::session {

dovel_edit::convert_colours::ColourCounts Session::count_colours(
    DocId id, std::span<const std::uint64_t> pages, const dovel_edit::convert_colours::ColourOptions& options) const {
    const auto* doc = get(id);
    if (!doc || !doc->editor) return {};
    try {
        dovel_cos::document::Document copy = doc->editor->cos;
        dovel_cos::budget::ImageBudget budget(copy);
        auto recolour = [&budget](const dovel_cos::document::Document& d, const dovel_cos::object::Stream& image,
                                  dovel_edit::convert_colours::ColourTarget target) {
            return dovel_optimize::images::recolour_image(d, image, target, budget);
        };
        auto counted = dovel_edit::convert_colours::convert_colours(copy, pages, options, recolour);
        return counted ? *counted : dovel_edit::convert_colours::ColourCounts{};
    } catch (...) {
        return {};
    }
}

}  // namespace dovel_engine::session
