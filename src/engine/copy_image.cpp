#include "engine/copy_image.h"

#include <fmt/format.h>

#include <set>

#include "edit/added/store.h"
#include "engine/document.h"

namespace dovel_engine::copy_image {

std::optional<dovel_cos::object::ObjRef> added_picture(const dovel_cos::document::Document& doc,
                                                        std::span<const std::uint8_t> bytes) {
    std::set<dovel_cos::object::ObjRef> asked;
    for (const auto& item : dovel_edit::added::store::list_added(doc)) {
        const auto* pic = std::get_if<dovel_edit::added::types::AddedImage>(&item.content);
        if (!pic || !asked.insert(pic->image).second) continue;
        if (is_picture(doc, pic->image, bytes)) return pic->image;
    }
    return std::nullopt;
}

}  // namespace dovel_engine::copy_image

namespace dovel_engine::document {

std::expected<pictures::MarkFile, std::string> Document::added_image_file(std::uint64_t page,
                                                                          std::uint64_t index) const {
    if (auto allowed = check_copying(); !allowed) return std::unexpected(allowed.error().message());
    if (!editor) return std::unexpected(std::string("the document can't be read"));
    std::uint64_t skip = index;
    for (const auto& item : added().added) {
        if (item.page != page) continue;
        if (skip-- != 0) continue;
        const auto* pic = std::get_if<dovel_edit::added::types::AddedImage>(&item.content);
        if (!pic) break;
        auto file = copy_image::picture_file(editor->cos, pic->image.num, pic->image.generation);
        if (!file) return std::unexpected(file.error());
        return pictures::MarkFile{fmt::format("Pasted image.{}", file->extension),
                                  std::make_shared<const std::vector<std::uint8_t>>(std::move(file->bytes)), 0};
    }
    return std::unexpected(fmt::format("item {} on page {} is not an added image", index + 1, page + 1));
}

}  // namespace dovel_engine::document
