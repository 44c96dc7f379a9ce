// The session's hairline count: the fixer run on a throwaway copy.
#include "edit/hairlines.h"
#include "engine/session.h"

namespace dovel_engine::session {

dovel_edit::hairlines::HairlineCounts Session::count_hairlines(DocId id, std::span<const std::uint64_t> pages,
                                                               const dovel_edit::hairlines::Hairlines& settings) const {
    const auto* doc = get(id);
    if (!doc || !doc->editor) return {};
    dovel_cos::document::Document copy = doc->editor->cos;
    auto counted = dovel_edit::hairlines::fix_hairlines(copy, pages, settings);
    return counted ? *counted : dovel_edit::hairlines::HairlineCounts{};
}

}  // namespace dovel_engine::session
