// Pages made from page areas, the move to the next content area or page,
// and the bordered sections carried across such breaks.
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/progress.h"
#include "xfa/layout.h"
#include "xfa/model.h"
#include "xfa/script.h"
#include "xfa/traverse.h"

namespace dovel_xfa::layout {

// The first area with uses left is taken, and the last is used again once all are spent: with
// maxima of 1 and 2 the pages take areas 0, 1, 1 and 1. With no page areas the 0 returned is
// refused by new_page_of.
std::size_t Layouter::choose_page_area() const {
    for (std::size_t i = 0; i < page_areas.size(); ++i)
        if (!page_areas[i]->occur_max || *page_areas[i]->occur_max > area_uses[i]) return i;
    return page_areas.empty() ? 0 : page_areas.size() - 1;
}

double Layouter::area_bottom() const {
    return area_state == AreaState::None ? kNoAreaBottom : area.y + area.h;
}

OpenedOn Layouter::here() const {
    return OpenedOn{pages.size(), area.page_area, area.content_area};
}

namespace {

// Whether an override key of either map begins with the prefix.
bool overridden_here(const pdf::markers::Overrides& o, const std::string& prefix) {
    // The maps are ordered by key, so the first key not below the prefix is the only one to look
    // at: if that one does not begin with it, none does.
    for (const auto* map : {&o.presence, &o.access}) {
        const auto it = map->lower_bound(prefix);
        if (it != map->end() && it->first.starts_with(prefix)) return true;
    }
    return false;
}

}  // namespace

bool Layouter::earlier_pages_final() const {
    // An open frame with a border holds pieces for the pages it has left, so those pages do not
    // count as complete until it closes.
    return !splitting && std::none_of(frames.begin(), frames.end(), [](const Frame& f) { return f.border.has_value(); });
}

Status Layouter::new_page_of(std::size_t i) {
    // The pages asked for are complete: nothing after them is laid out.
    if (stop_after && pages.size() >= *stop_after && (stopped || earlier_pages_final())) {
        // Pages asked for that show the page count need the whole layout:
        // it goes on from here, as a layout of every page would, and keeps
        // those pages at the end.
        if (!stopped && shows_page_count(pages, *stop_after)) {
            keep_first = stop_after;
            stop_after.reset();
        } else {
            stopped = true;
            return std::unexpected(XfaError(std::string(kStopped)));
        }
    }
    if (pages.size() >= kMaxPages)
        return std::unexpected(XfaError(fmt::format(fmt::runtime(kTooManyPages), kMaxPages)));
    if (i >= page_areas.size())
        return std::unexpected(XfaError::template_(std::string(kNoPageArea)));
    const model::PageArea& pa = *page_areas[i];
    // Counted before the content is drawn, so the page's own path uses the count less 1: the first
    // page of an area has index 0.
    ++area_uses[i];
    pages.push_back(items::Page{{}, pa.name, pa.width, pa.height});
    // The page count is known only once the form is laid out.
    if (!dovel_platform::progress::step(pages.size(), 0, fmt::format("page {}", pages.size())))
        return std::unexpected(XfaError(std::string(dovel_platform::progress::kCancelled)));
    if (!pa.content_areas.empty()) {
        const Rect& c = pa.content_areas.front();
        area = CurrentArea{i, 0, c.x, c.y, c.w, c.h};
    } else {
        // A page area without content areas is filled as one area the size of the page.
        area = CurrentArea{i, 0, 0, 0, pa.width, std::max(pa.height, 0.0)};
    }
    cursor = area.y;
    area_state = AreaState::Fresh;

    Ctx ctx;
    if (pa.name) ctx.som = traverse::with_som("", *pa.name, area_uses[i] - 1);
    const Views saved{screen, print};
    // Page area content is drawn with both views on, whatever the flow was in; the loop below ends
    // on a failure instead of returning, so the saved views are put back then too.
    screen = print = true;
    const std::vector<model::Node>* content = &pa.children;
    if (overrides && pa.name && overridden_here(*overrides, ctx.som + ".")) {
        auto copy = std::make_shared<std::vector<model::Node>>(pa.children);
        script::apply_overrides_to(*copy, ctx.som, *overrides, 0);
        // The copy has to stay alive after this call: size_of keys its cache by node address, and
        // a freed copy's address could come back as another node and be given the wrong size.
        overridden.push_back(copy);
        content = copy.get();
    }
    const model::SomIndices indices = model::SomIndices::of(*content);
    Status result;
    for (std::size_t k = 0; k < content->size() && result; ++k)
        result = draw_positioned_child((*content)[k], Rect{0, 0, pa.width, pa.height}, ctx, 0,
                                       indices.indices[k]);
    screen = saved.screen;
    print = saved.print;
    return result;
}

Status Layouter::next_area() {
    if (area_state != AreaState::None && area.page_area < page_areas.size()) {
        const auto& cas = page_areas[area.page_area]->content_areas;
        if (area.content_area + 1 < cas.size()) {
            const Rect& c = cas[area.content_area + 1];
            area = CurrentArea{area.page_area, area.content_area + 1, c.x, c.y, c.w, c.h};
            cursor = c.y;
            area_state = AreaState::Fresh;
            return {};
        }
    }
    return new_page_of(choose_page_area());
}

Status Layouter::break_frames(double reserve, bool new_page) {
    const double bottom = area_bottom();
    double level = area_state == AreaState::None ? 0 : cursor;
    const OpenedOn now = here();
    const std::size_t items_now = last_page_items();
    // Frames close from the innermost outwards, each adding its bottom inset below the one inside
    // it: from a cursor at 700, insets of 5 and 10 put the bottoms at 705 and 715, unless the area
    // ends first.
    for (std::size_t k = frames.size(); k-- > 0;) {
        Frame& f = frames[k];
        const bool opened_here = f.opened_on == now;
        const bool drew = f.holds_split_field || items_now > f.start_items;
        level = std::min(level + f.bottom_inset, bottom);
        if (!opened_here) {
            f.overflowed = true;
        } else if (drew && level - f.start_y >= kEps) {
            f.pieces.push_back(BorderPiece{pages.empty() ? 0 : pages.size() - 1, f.start_items,
                                           Rect{f.x, f.start_y, f.width, level - f.start_y}});
        }
    }
    if (auto r = new_page ? new_page_of(choose_page_area()) : next_area(); !r) return r;
    double room =
        std::max(area_bottom() - (area_state == AreaState::None ? 0 : cursor) - reserve, 0.0);
    for (Frame& f : frames) {
        f.opened_on = here();
        f.start_y = cursor;
        f.start_items = last_page_items();
        f.holds_split_field = false;
        // Top insets are opened again from the outermost inwards, but only within the room left
        // above the reserve: with 12 left, insets of 8 and 8 become 8 and 4.
        const double t = std::min(room, std::max(f.top_inset, 0.0));
        cursor += t;
        room = std::max(room - t, 0.0);
    }
    return {};
}

}  // namespace dovel_xfa::layout
