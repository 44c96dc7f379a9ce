/*
 * Supplies page renderers and turns rendered pages into tool output. A renderer is built on the
 * first request for a document, kept in the Automation, and built again once the session's display
 * bytes are different ones. A page rendered with it then goes through the PNG encoder, and any
 * warnings follow the image as JSON.
 */
#include "automation/pages.h"

#include <memory>
#include <string>

#include "engine/export.h"

namespace dovel_automation {

// The pointer leads into the cache, which keeps ownership. A later call for the same document may
// overwrite the renderer behind it, so ask again after an edit.
std::expected<dovel_render::raster::PageRenderer*, ToolError> Automation::renderer(DocId id) {
    const auto* doc = session_.get(id);
    if (!doc) return std::unexpected(error::failed("no such document"));
    auto it = renderers_.find(id);
    // One identity comparison: the session replaces the display bytes
    // whenever what a page shows changes.
    if (it != renderers_.end() && it->second.display == doc->display_bytes) return &it->second.renderer;
    // The bytes are kept beside the renderer for the comparison above. The render settings are
    // read only at this point.
    CachedRenderer built{doc->display_bytes, dovel_render::raster::PageRenderer(dovel_render::raster::file_data(doc->display_bytes), doc->render_config)};
    if (it == renderers_.end()) {
        it = renderers_.emplace(id, std::move(built)).first;
    } else {
        it->second = std::move(built);
    }
    return &it->second.renderer;
}

namespace pages {

std::expected<Image, ToolError> encode_png(std::uint32_t width, std::uint32_t height,
                                           std::span<const std::uint8_t> rgba) {
    auto png = dovel_engine::export_::encode_png(width, height, rgba);
    if (!png) return std::unexpected(error::failed(png.error()));
    return Image{std::make_shared<const std::vector<std::uint8_t>>(std::move(*png)), width, height};
}

Output rendered_content(const dovel_render::raster::RenderedPage& page, std::uint64_t index) {
    auto image = encode_png(page.width, page.height, page.pixels.bytes());
    if (!image) return std::unexpected(image.error());
    std::vector<Content> out;
    out.emplace_back(std::move(*image));
    if (page.warnings.empty()) return out;
    nlohmann::json warnings = nlohmann::json::array();
    for (const auto kind : page.warnings) warnings.push_back(std::string(dovel_render::raster::warning_sentence(kind)));
    nlohmann::json part = nlohmann::json::object();
    // The index counts from 0, the reported page from 1.
    part["page"] = index + 1;
    part["warnings"] = std::move(warnings);
    out.emplace_back(std::move(part));
    return out;
}

}  // namespace pages
}  // namespace dovel_automation
