// The addresses written in the page text of a batch of pages, in page-view
// coordinates, less those an existing link of the inspection model touches.
#include <algorithm>

#include "engine/session.h"
#include "render/raster.h"

namespace dovel_engine::session {

namespace {

using dovel_render::inspect::model::PageInfo;
using dovel_render::text::Rect;

// Smallest box extent the conversion into the view divides by.
constexpr float kMinBoxExtent = 0.001f;

std::array<float, 2> to_view(const PageInfo& page, float x, float y) {
    // u and v are fractions of the page box. User space has y going up and the view has it going
    // down, so v is measured from the top edge.
    const float u = (x - page.box[0]) / std::max(page.box[2] - page.box[0], kMinBoxExtent);
    const float v = (page.box[3] - y) / std::max(page.box[3] - page.box[1], kMinBoxExtent);
    float s = u, t = v;
    // The fractions are turned clockwise with the page. With rotation 90 the box's top left corner
    // (u 0, v 0) becomes s 1, t 0, the top right of the view.
    switch (page.rotation) {
        case 90: s = 1 - v, t = u; break;
        case 180: s = 1 - u, t = 1 - v; break;
        case 270: s = v, t = 1 - u; break;
        default: break;
    }
    return {s * page.width, t * page.height};
}

// A user-space rectangle as [left, top, right, bottom] in the page view.
Rect view_of(const PageInfo& page, const dovel_render::inspect::model::Rect4& user) {
    // Two opposite corners are enough, but a turn can change which is left or top, so the sides
    // are sorted again.
    const auto a = to_view(page, user[0], user[1]);
    const auto b = to_view(page, user[2], user[3]);
    return {std::min(a[0], b[0]), std::min(a[1], b[1]), std::max(a[0], b[0]), std::max(a[1], b[1])};
}

// Strict comparisons: rectangles that merely share an edge don't overlap.
bool overlaps(const Rect& a, const Rect& b) { return a[2] > b[0] && a[0] < b[2] && a[3] > b[1] && a[1] < b[3]; }

}  // namespace

// Works from page `first` until a batch limit is met, then reports in next_page where the
// following call should start. An unknown id, a document without bytes or a `first` past the end
// gives the empty result.
dovel_engine::text_links::TextLinkScan Session::text_links(DocId id, std::uint64_t first) {
    dovel_engine::text_links::TextLinkScan out;
    document::Document* doc = get(id);
    if (!doc) return out;
    const auto& pages = doc->info().pages;
    if (first >= pages.size()) return out;
    const document::Bytes bytes = doc->editor ? doc->editor->cos.file : doc->file_bytes;
    if (!bytes) return out;
    dovel_render::raster::PageRenderer renderer(dovel_render::raster::file_data(bytes), doc->render_config);
    std::vector<Rect> page_links;
    for (std::uint64_t p = first; p < pages.size(); ++p) {
        auto rendered = renderer.render(dovel_render::raster::RenderRequest::text(static_cast<std::size_t>(p)));
        // A page that fails to render or has no text adds nothing, yet the scan goes on and counts
        // it.
        if (!rendered.error && rendered.text) {
            page_links.clear();
            for (const auto& l : doc->info().links) {
                if (l.page == p) page_links.push_back(view_of(pages[p], l.rect));
            }
            for (auto& found : dovel_engine::text_links::find_text_links(*rendered.text)) {
                // An address can have several rectangles; one that overlaps a link is enough to
                // drop the whole address.
                const bool covered = std::ranges::any_of(page_links, [&](const Rect& l) {
                    return std::ranges::any_of(found.rects, [&](const Rect& r) { return overlaps(r, l); });
                });
                if (!covered) out.links.emplace_back(p, std::move(found));
            }
        }
        const std::uint64_t next = p + 1;
        // Tested after a finished page, so each batch moves on by at least one page and no page is
        // split between batches. The link count may therefore pass kTextLinkStop. After the last
        // page next_page is left alone.
        if (next < pages.size() && (next - first >= kTextLinkPages || out.links.size() >= kTextLinkStop)) {
            out.next_page = next;
            return out;
        }
    }
    return out;
}

}  // namespace dovel_engine::session
