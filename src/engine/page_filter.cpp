/*
 * Walks the requested indices once and keeps those that name a page and pass both the parity and
 * the shape test.
 */
#include "engine/page_filter.h"

namespace dovel_engine::page_filter {

namespace {

bool subset_keeps(Subset s, std::size_t i) {
    switch (s) {
        // Index 3 is page 4, and 3 % 2 is 1, so Even keeps it.
        case Subset::Even: return i % 2 == 1;
        case Subset::Odd: return i % 2 == 0;
        // All, like any unlisted value, keeps the page.
        default: return true;
    }
}

bool orientation_keeps(Orientation o, const dovel_render::inspect::model::PageInfo& p) {
    switch (o) {
        case Orientation::Landscape: return p.height < p.width;
        case Orientation::Portrait: return p.width <= p.height;
        default: return true;
    }
}

}  // namespace

std::vector<std::size_t> filter_pages(const dovel_render::inspect::DocInfo& info,
                                      std::span<const std::size_t> pages, Subset subset,
                                      Orientation orientation) {
    std::vector<std::size_t> out;
    for (std::size_t i : pages) {
        // Must come before `info.pages[i]` is read below.
        if (i >= info.pages.size()) continue;
        if (subset_keeps(subset, i) && orientation_keeps(orientation, info.pages[i])) {
            out.push_back(i);
        }
    }
    return out;
}

}  // namespace dovel_engine::page_filter
