// Editing previews: a private copy of a document with one paragraph, one
// added text item or one picture signature taken away, written in memory as
// the file followed by one incremental update, from which that page is
// rendered at any scale without touching the open document.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "cos/document/document.h"
#include "cos/file_id.h"
#include "engine/doc_state.h"
#include "render/raster.h"

namespace dovel_engine::text_preview {

// A preview page: the render configuration the document had, the preview
// file's bytes (shared, never changed) and the 0-based page.
struct TextEditPreview {
    dovel_render::raster::RenderConfig config;
    dovel_render::raster::Bytes bytes;
    std::uint64_t page = 0;

    // The page drawn at `scale` pixels per point through a one-shot
    // renderer: "preview scale must be finite and positive" for a scale that
    // is not, the renderer's failure text, or the fault's text.
    std::expected<dovel_render::raster::RenderedPage, std::string> render_background(float scale) const;
};

// The background of `page` of the preview bytes at `scale`, as above.
std::expected<dovel_render::raster::RenderedPage, std::string> render_background(
    const dovel_render::raster::RenderConfig& config, const dovel_render::raster::Bytes& bytes, std::uint64_t page,
    float scale);

// `step`'s result, or the text of an internal fault that interrupted it.
template <class R, class F>
R guarded(F&& step) {
    auto done = doc_state::guard(std::forward<F>(step));
    if (!done) return std::unexpected(done.error().text);
    return std::move(*done);
}

// The working copy written as an incremental update in memory with the
// print save options; the COS error's text on failure.
std::expected<dovel_render::raster::Bytes, std::string> preview_bytes(const dovel_cos::document::Document& copy);

}  // namespace dovel_engine::text_preview
