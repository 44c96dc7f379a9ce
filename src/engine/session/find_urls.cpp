// Web and e-mail addresses written in the page text of an open document,
// with the user-space rectangles a link over each would take.
#include <cmath>

#include "annot/links.h"
#include "annot/text_scan.h"
#include "engine/session.h"
#include "render/raster.h"
#include "render/text.h"

namespace dovel_engine::session {

namespace {

namespace links = dovel_annot::links;

// The page's characters in reading order, white space as a plain space and
// one space between words and lines, each mapped to its glyph (none for a
// separator); at most `glyphs` glyphs are read.
void character_run(const dovel_render::text::PageText& text, std::size_t glyphs, std::u32string& run,
                   std::vector<std::optional<std::size_t>>& map) {
    // run and map grow together, one map entry per character, so a glyph that stands for two
    // characters, such as a ligature "fi", puts its index in map twice.
    const std::size_t n = std::min(text.glyphs.size(), glyphs);
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) {
            // A separator comes from the space flag or from a change of line. It is dropped at the
            // start of the run and after a space, so white space in the glyph text and a flag on
            // the next glyph do not double up.
            bool sep = i < text.space_before.size() && text.space_before[i] != 0;
            if (!sep && i - 1 < text.lines.size()) sep = i >= text.lines.size() || text.lines[i] != text.lines[i - 1];
            if (sep && !run.empty() && run.back() != U' ') {
                run.push_back(U' ');
                map.emplace_back();
            }
        }
        dovel_annot::text_scan::each_char(text.glyphs[i].text, [&](char32_t c, std::string_view) {
            run.push_back(dovel_annot::text_scan::is_white(c) ? U' ' : c);
            map.emplace_back(i);
        });
    }
}

// Strict comparisons, so rectangles that only share an edge do not overlap: {0,0,10,10} and
// {10,0,20,10} give false. Both need their lower corner first.
bool overlaps(const links::Rect& a, const links::Rect& b) {
    return a[2] > b[0] && a[0] < b[2] && a[3] > b[1] && a[1] < b[3];
}

}  // namespace

// Each entry keeps only the rectangles that no existing link overlaps. An unknown document or one
// without bytes gives an empty list, and a page that fails to render is skipped.
std::vector<links::NewLinks> Session::find_urls(DocId id, const UrlLimits& limits) {
    std::vector<links::NewLinks> out;
    document::Document* doc = get(id);
    if (!doc) return out;
    // The editor's file comes first, the same preference Session::links has, so text and existing
    // links are taken from the same side.
    const document::Bytes bytes = doc->editor ? doc->editor->cos.file : doc->file_bytes;
    if (!bytes) return out;
    dovel_render::raster::PageRenderer renderer(dovel_render::raster::file_data(bytes), doc->render_config);
    static const std::vector<links::LinkItem> kNone;
    const std::vector<links::LinkItem>* existing = nullptr;  // filled when first needed
    std::vector<links::Rect> page_links;                      // the links of page `page_links_of`
    std::size_t page_links_of = SIZE_MAX;
    std::size_t total = 0;
    const auto& pages = doc->info().pages;
    for (std::size_t p = 0; p < pages.size() && total < limits.total; ++p) {
        auto rendered = renderer.render(dovel_render::raster::RenderRequest::text(p));
        if (rendered.error || !rendered.text) continue;
        const auto& text = *rendered.text;
        std::u32string run;
        std::vector<std::optional<std::size_t>> map;
        character_run(text, limits.page_glyphs, run, map);
        std::size_t on_page = 0;
        for (const auto& found : links::find_urls(run)) {
            // This break leaves only the current page; the condition of the page loop ends the
            // whole scan once the total is reached.
            if (on_page >= limits.page_addresses || total >= limits.total) break;
            if (!(found.start < found.end) || found.end > run.size() || found.end > map.size()) continue;
            std::optional<std::size_t> first, last;
            // Separators have no glyph, so both ends move inward to the nearest real one. With map
            // entries {none, 4, 5, none} the result is first 4 and last 5; a range of separators
            // alone is skipped.
            for (std::size_t k = found.start; k < found.end && !first; ++k) first = map[k];
            for (std::size_t k = found.end; k > found.start && !last; --k) last = map[k - 1];
            if (!first || !last) continue;
            links::NewLinks entry{p, found.target, {}};
            for (const auto& r : text.line_rects(*first, *last + 1)) {
                if (!std::isfinite(r[0]) || !std::isfinite(r[1]) || !std::isfinite(r[2]) || !std::isfinite(r[3])) continue;
                const auto a = pages[p].view_to_user(r[0], r[1]);
                const auto b = pages[p].view_to_user(r[2], r[3]);
                // The change to user space may flip or turn the axes, so the corners are sorted
                // again; overlaps() gives wrong answers on unsorted ones.
                const links::Rect user{std::min<double>(a[0], b[0]), std::min<double>(a[1], b[1]),
                                       std::max<double>(a[0], b[0]), std::max<double>(a[1], b[1])};
                // Finite input can still overflow in the conversion, hence the second test.
                if (!std::isfinite(user[0]) || !std::isfinite(user[1]) || !std::isfinite(user[2]) ||
                    !std::isfinite(user[3]))
                    continue;
                if (!existing) {
                    // The call finds the member Session::links, while "links::" names the
                    // namespace alias. A failed listing counts as no links.
                    auto listed = links(id);
                    existing = listed ? *listed : &kNone;
                }
                if (page_links_of != p) {
                    page_links.clear();
                    for (const auto& l : *existing) {
                        if (l.page == p) page_links.push_back(l.rect);
                    }
                    page_links_of = p;
                }
                // Tested per rectangle: an address over two lines with a link on the first keeps
                // the rectangle of the second.
                bool covered = false;
                for (const auto& l : page_links) covered = covered || overlaps(user, l);
                if (!covered) entry.rects.push_back(user);
            }
            // Addresses without a rectangle left do not use up either limit.
            if (entry.rects.empty()) continue;
            out.push_back(std::move(entry));
            ++on_page;
            ++total;
        }
    }
    return out;
}

}  // namespace dovel_engine::session
