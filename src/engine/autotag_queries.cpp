// The open document's tagging preview and declared standards.
#include <fmt/format.h>

#include "engine/document.h"

namespace dovel_engine::document {

std::expected<autotag::AutotagPreview, std::string> Document::autotag_preview(std::uint64_t page) const {
    if (page >= page_count()) return std::unexpected(fmt::format("page {} is outside the document", page + 1));
    if (!editor) return std::unexpected(std::string("the document can't be read"));
    return autotag::preview(editor->cos, page);
}

dovel_preflight::Declared Document::standards() const {
    if (!editor) return {};
    return dovel_preflight::declared(editor->cos);
}

}  // namespace dovel_engine::document
