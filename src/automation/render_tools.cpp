/*
 * Turns tool arguments into a picture of one page, either at a chosen dpi or as a preview bounded
 * by its longer side. Both entry points check their arguments first, then reach the renderer
 * cached for the document through one shared helper, which maps its failure to a tool error. A dpi
 * request that hides a paragraph or an added text item takes another path, drawing from an edit
 * preview instead. Pages are numbered from 1 in messages and arguments but from 0 once they reach
 * the renderer.
 */
#include "automation/render_tools.h"

#include <fmt/format.h>

#include <cmath>

#include "automation/args.h"
#include "automation/pages.h"

namespace dovel_automation::render_tools {

namespace {

using dovel_automation::json::Args;
using nlohmann::json;

// Page `index` of the document at `scale` through its cached renderer;
// `failure` turns the renderer's message into the tool's.
template <class Failure>
Output render_page(Automation& a, DocId id, std::uint64_t index, float scale, Failure failure) {
    auto renderer = a.renderer(id);
    if (!renderer) return std::unexpected(renderer.error());
    dovel_render::raster::RenderRequest request;
    request.page = index;
    request.scale = scale;
    const auto rendered = (*renderer)->render(request);
    if (rendered.error) return std::unexpected(error::failed(failure(*rendered.error)));
    return pages::rendered_content(rendered, index);
}

// A "hide_…" argument: absent, or an integer.
std::expected<std::optional<std::int64_t>, ToolError> hide_index(const Args& given, std::string_view key) {
    auto v = given.opt_int(key);
    if (!v) return std::unexpected(v.error());
    return *v;
}

// The page drawn without one paragraph ("hide_text_block", 1-based as the
// paragraph listing numbers them) or one added text item ("hide_added_text",
// 1-based as the object listing numbers them), from a private copy.
Output editor_background(Automation& a, const dovel_engine::document::Document& doc, std::uint64_t page,
                         std::optional<std::int64_t> block, std::optional<std::int64_t> added, float scale) {
    std::expected<dovel_engine::text_preview::TextEditPreview, std::string> preview;
    // Relies on the caller having set exactly one of the two indices: without a paragraph index,
    // the other is dereferenced unchecked.
    if (block) {
        // The listed number is resolved against the page's current text blocks, so a number that
        // can't be resolved ends here, before a preview is built.
        auto index = a.paragraph_index(doc.id, page, *block, doc.text_blocks(page));
        if (!index) return std::unexpected(index.error());
        preview = doc.text_edit_preview(page, *index);
    } else {
        // The caller has already refused values below 1, so the subtraction can't go negative and
        // wrap in the unsigned cast; item 1 becomes index 0.
        preview = doc.added_text_preview(page, static_cast<std::uint64_t>(*added - 1));
    }
    if (!preview) return std::unexpected(error::failed(preview.error()));
    auto rendered = preview->render_background(scale);
    if (!rendered) return std::unexpected(error::failed(rendered.error()));
    return pages::rendered_content(*rendered, page);
}

}  // namespace

Output page_render(Automation& a, std::string_view, const json& args) {
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    const DocId id = (*doc)->id;
    auto page = a.page(args);
    if (!page) return std::unexpected(page.error());
    const Args given(args);
    double dpi = 96;
    if (const json* v = given.get("dpi")) {
        if (!v->is_number()) return std::unexpected(Args::wrong("dpi", "a number"));
        dpi = v->get<double>();
        // Written as a negated range because a NaN fails both comparisons and is thus refused
        // along with values out of range.
        if (!(dpi >= 1 && dpi <= kMaxDpi)) {
            return std::unexpected(ToolError::argument(fmt::format("dpi must be between 1 and {}", kMaxDpi)));
        }
    }
    // Scale 1 is 72 dpi, one pixel per PDF point, so the default 96 dpi gives about 1.333.
    const float scale = static_cast<float>(dpi / 72.0);
    auto block = hide_index(given, "hide_text_block");
    if (!block) return std::unexpected(block.error());
    auto added = hide_index(given, "hide_added_text");
    if (!added) return std::unexpected(added.error());
    // Must come before the branch to the hidden-item drawing, which would otherwise use the
    // paragraph and silently ignore the added text.
    if (*block && *added) {
        return std::unexpected(ToolError::argument("choose only one of hide_text_block and hide_added_text"));
    }
    if (*block && **block <= 0) {
        return std::unexpected(
            ToolError::argument("hide_text_block must be a positive paragraph index from text_paragraphs"));
    }
    if (*added && **added <= 0) {
        return std::unexpected(
            ToolError::argument("hide_added_text must be a positive added text index from object_list"));
    }
    const std::uint64_t index = *page;
    // Returns before the size check further down, so a picture with something hidden gets no
    // reduced-dpi warning from here.
    if (*block || *added) return editor_background(a, **doc, index, *block, *added, scale);
    auto out = render_page(a, id, index, scale, [&](const std::string& message) {
        return fmt::format("page {} could not be rendered: {}", index + 1, message);
    });
    if (!out) return out;
    // A page too large for the pixels asked for is drawn smaller, and says so.
    auto again = a.doc(args);
    // The picture is already made, so a failed lookup here costs only the warning, not the result.
    if (!again) return out;
    const auto& pages = (*again)->info().pages;
    if (index < pages.size()) {
        // For example, 144 dpi asks for scale 2; if the page's size limits it to 1.5, the warning
        // reports 108 dpi.
        const float drawn = dovel_render::raster::effective_scale(pages[index].width, pages[index].height, scale);
        // A hair under the scale is float rounding, not a smaller picture.
        if (drawn < scale * 0.9999f) {
            const std::string warning = fmt::format(
                "the page was drawn at {:.4g} dpi, the most it can be drawn at, instead of the {} dpi asked for",
                double(drawn) * 72, dpi);
            // The warning joins the last JSON part of the output, after warnings already there; a
            // new part is added only when there is none. The pointer is taken again after the
            // append, since growing the output can move its items.
            json* part = nullptr;
            for (Content& item : *out) {
                if (auto* j = std::get_if<json>(&item)) part = j;
            }
            if (!part) {
                out->emplace_back(json{{"page", index + 1}, {"warnings", json::array()}});
                part = &std::get<json>(out->back());
            }
            (*part)["warnings"].push_back(warning);
        }
    }
    return out;
}

Output render_preview(Automation& a, std::string_view, const json& args) {
    const Args given(args);
    std::optional<DocId> id;
    if (given.get("doc")) {
        if (!given.opt_int("doc")) return std::unexpected(ToolError::argument("doc must be an integer"));
        auto doc = a.doc(args);
        if (!doc) return std::unexpected(doc.error());
        id = (*doc)->id;
    } else if (a.session().documents().size() == 1) {
        id = a.session().documents().front().id;
    } else {
        return std::unexpected(
            error::failed("give doc from doc_list (a single open document is selected automatically)"));
    }
    std::int64_t page = 1;
    if (given.get("page")) {
        auto p = given.opt_int("page");
        if (!p) return std::unexpected(ToolError::argument("page must be an integer"));
        page = **p;
    }
    std::int64_t side = kPreviewSide;
    if (given.get("max_side")) {
        auto s = given.opt_int("max_side");
        if (!s) return std::unexpected(ToolError::argument("max_side must be an integer"));
        if (**s < 1 || **s > kMaxPreviewSide) {
            return std::unexpected(
                ToolError::argument(fmt::format("max_side must be between 1 and {}", kMaxPreviewSide)));
        }
        side = **s;
    }
    // Checked while the number is still signed: cast to unsigned, a negative page would turn into
    // a huge one, and 0 would pass the range check and then index before the first page.
    if (page < 1) return std::unexpected(error::failed("page must be at least 1"));
    const auto* doc = a.session().get(*id);
    if (!doc) return std::unexpected(error::failed("no such document"));
    if (static_cast<std::uint64_t>(page) > doc->info().pages.size()) {
        return std::unexpected(error::failed("page is out of range"));
    }
    const auto& shown = doc->info().pages[static_cast<std::size_t>(page - 1)];
    // A side that is not a number gives way to the other.
    const float w = shown.width, h = shown.height;
    // NaN is tested explicitly because std::max gives a different answer depending on which side
    // holds it. If both sides are NaN the result is NaN too, and the negated test below refuses it
    // together with zero and negative sizes.
    const float longer = std::isnan(w) ? h : std::isnan(h) ? w : std::max(w, h);
    if (!(longer > 0) || std::isinf(longer)) return std::unexpected(error::failed("page has invalid dimensions"));
    // The cap at 1 means a preview shrinks a page but never enlarges it: a 612 by 792 page with
    // max_side 396 is drawn at 0.5, while a max_side of 1000 leaves it at 1.
    const float scale = std::min(static_cast<float>(side) / longer, 1.0f);
    return render_page(a, *id, static_cast<std::uint64_t>(page - 1), scale,
                       [](const std::string& message) { return message; });
}

}  // namespace dovel_automation::render_tools
