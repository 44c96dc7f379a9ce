/*
 * Makes a preview by cloning the open document, removing one paragraph or added text item from the
 * clone, and writing the clone to bytes that a renderer later draws. The two Document methods do
 * the removal and hand over to finish, which packs bytes, render configuration and page into a
 * TextEditPreview. Errors travel back as text, and guarded turns an internal fault into text as
 * well.
 */
#include "engine/text_preview.h"

#include <cmath>

#include "cos/incremental.h"
#include "edit/added/store.h"
#include "edit/text/blocks.h"
#include "engine/doc_state.h"
#include "engine/document.h"
#include "print/imposition.h"

namespace dovel_engine::text_preview {


std::expected<dovel_render::raster::Bytes, std::string> preview_bytes(const dovel_cos::document::Document& copy) {
    auto bytes = dovel_cos::writer::write_incremental(copy, dovel_print::print_save_options());
    if (!bytes) return std::unexpected(bytes.error().message());
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
}

std::expected<dovel_render::raster::RenderedPage, std::string> render_background(
    const dovel_render::raster::RenderConfig& config, const dovel_render::raster::Bytes& bytes, std::uint64_t page,
    float scale) {
    using Result = std::expected<dovel_render::raster::RenderedPage, std::string>;
    // The lambda names its return type because its returns differ: an unexpected in some places, a
    // RenderedPage in another.
    return guarded<Result>([&]() -> Result {
        // isfinite turns away NaN and the infinities, the second test zero and negative scales,
        // before a renderer is built.
        if (!std::isfinite(scale) || !(scale > 0)) return std::unexpected(std::string("preview scale must be finite and positive"));
        dovel_render::raster::PageRenderer renderer(bytes, config);
        dovel_render::raster::RenderRequest request;
        request.page = page;
        request.scale = scale;
        auto rendered = renderer.render(request);
        // The renderer reports failure inside its result, so it is moved to the error side here;
        // callers then have one place to look.
        if (rendered.error) return std::unexpected(*rendered.error);
        return rendered;
    });
}

std::expected<dovel_render::raster::RenderedPage, std::string> TextEditPreview::render_background(float scale) const {
    // The namespace must be written out, since the member's own name hides the free function.
    return text_preview::render_background(config, bytes, page, scale);
}

}  // namespace dovel_engine::text_preview

namespace dovel_engine::document {

namespace {

using Preview = std::expected<text_preview::TextEditPreview, std::string>;

// The result holds the written bytes and not the copy, so the caller's clone may end with its
// scope.
Preview finish(const Document& doc, const dovel_cos::document::Document& copy, std::uint64_t page) {
    auto bytes = text_preview::preview_bytes(copy);
    if (!bytes) return std::unexpected(bytes.error());
    return text_preview::TextEditPreview{doc.render_config, std::move(*bytes), page};
}

template <class F>
Preview guarded_preview(F&& step) {
    return text_preview::guarded<Preview>(std::forward<F>(step));
}

}  // namespace

std::expected<text_preview::TextEditPreview, std::string> Document::text_edit_preview(std::uint64_t page,
                                                                                      std::size_t paragraph) const {
    return guarded_preview([&]() -> Preview {
        // Must come before the clone, which reads through editor.
        if (!editor) return std::unexpected(std::string("the document can't be read"));
        dovel_cos::document::Document copy = editor->cos.clone();
        if (auto cleared = dovel_edit::text::blocks::clear_block(copy, page, paragraph); !cleared)
            return std::unexpected(cleared.error().message());
        return finish(*this, copy, page);
    });
}

std::expected<text_preview::TextEditPreview, std::string> Document::added_text_preview(std::uint64_t page,
                                                                                       std::uint64_t index) const {
    return guarded_preview([&]() -> Preview {
        const auto& scan = added();
        const dovel_edit::added::types::Added* item = nullptr;
        // index counts only the items of this page: with items on pages 0, 2 and 2, page 2 and
        // index 1 pass over the first, lower skip to 0 at the second and pick the third.
        std::uint64_t skip = index;
        for (const auto& a : scan.added) {
            if (a.page != page) continue;
            if (skip == 0) {
                item = &a;
                break;
            }
            --skip;
        }
        // An index past the page's items leaves item null and gives the same message as an item of
        // another kind.
        if (!item || !std::holds_alternative<dovel_edit::added::types::AddedText>(item->content))
            return std::unexpected(std::string("the selected added item is not text"));
        if (!editor) return std::unexpected(std::string("the document can't be read"));
        dovel_cos::document::Document copy = editor->cos.clone();
        // item served only for the kind check; the deletion goes by page and index again, so
        // delete_content must number the items as the loop above does.
        if (auto deleted = dovel_edit::added::store::delete_content(copy, page, index); !deleted)
            return std::unexpected(deleted.error().message());
        return finish(*this, copy, page);
    });
}

}  // namespace dovel_engine::document
