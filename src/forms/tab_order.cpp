#include "forms/tab_order.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "forms/read/lookups.h"
#include "forms/read/recording.h"

namespace dovel_forms::tab_order {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::ObjRef;

TabOrder of_page(const Document& doc, ObjRef page) {
    auto object = read::load_part(doc, page, read::Part::PageNode);
    const Dict* d = read::dict_of(object.get());
    if (!d) return TabOrder::Annotations;
    auto tabs = read::resolved(doc, *d, "Tabs");
    auto name = tabs ? tabs->as_name() : std::nullopt;
    if (!name || name->size() != 1) return TabOrder::Annotations;
    switch ((*name)[0]) {
        case 'R': return TabOrder::Row;
        case 'C': return TabOrder::Column;
        case 'S': return TabOrder::Structure;
        default: return TabOrder::Annotations;
    }
}

namespace {

struct Entry {
    std::array<double, 4> rect;
    std::uint64_t page;
    std::size_t field;
    std::size_t widget;
    std::uint64_t position;
};

// The total order of doubles: -0 before +0, NaNs at the ends by sign.
std::int64_t total_key(double x) {
    std::int64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits < 0 ? bits ^ 0x7FFFFFFFFFFFFFFF : bits;
}

bool less(double a, double b) { return total_key(a) < total_key(b); }

bool right_to_left(const Document& doc) {
    auto root = doc.trailer.reference("Root");
    if (!root) return false;
    auto catalog = doc.get(root->num, root->generation);
    const Dict* cat = catalog ? catalog->as_dict() : nullptr;
    if (!cat) return false;
    auto prefs = read::resolved(doc, *cat, "ViewerPreferences");
    const Dict* p = prefs ? prefs->as_dict() : nullptr;
    if (!p) return false;
    auto direction = read::resolved(doc, *p, "Direction");
    return direction && direction->as_name() == std::optional<std::string_view>("R2L");
}

// Groups `list` (already sorted along the grouping axis) and sorts each group
// along the other axis.
void group_and_sort(std::vector<Entry*>& list, const std::function<double(const Entry&)>& lead,
                    const std::function<double(const Entry&)>& extent,
                    const std::function<bool(const Entry&, const Entry&)>& within) {
    std::size_t start = 0;
    while (start < list.size()) {
        const Entry& first = *list[start];
        const double threshold = std::max(extent(first) * 0.5, 2.0);
        std::size_t end = start + 1;
        while (end < list.size() && std::fabs(lead(first) - lead(*list[end])) < threshold) ++end;
        std::stable_sort(list.begin() + static_cast<std::ptrdiff_t>(start),
                         list.begin() + static_cast<std::ptrdiff_t>(end),
                         [&](const Entry* a, const Entry* b) { return within(*a, *b); });
        start = end;
    }
}

}  // namespace

void rank_tabs(const Document& doc, const std::vector<ObjRef>& pages,
               const std::function<const AnnotPlace*(ObjRef)>& placed, std::vector<Field>& fields) {
    std::vector<Entry> entries;
    for (std::size_t f = 0; f < fields.size(); ++f) {
        for (std::size_t w = 0; w < fields[f].widgets.size(); ++w) {
            auto& widget = fields[f].widgets[w];
            widget.tab = kNoTab;
            if (!widget.page) continue;
            const AnnotPlace* at = placed(widget.reference);
            entries.push_back({widget.rect, *widget.page, f, w, at ? at->position : 0});
        }
    }
    if (right_to_left(doc)) {
        for (auto& e : entries) {
            const double x0 = e.rect[0];
            e.rect[0] = -e.rect[2];
            e.rect[2] = -x0;
        }
    }
    std::vector<std::vector<Entry*>> by_page(pages.size());
    for (auto& e : entries)
        if (e.page < by_page.size()) by_page[e.page].push_back(&e);
    std::uint64_t next = 0;
    for (std::size_t p = 0; p < by_page.size(); ++p) {
        auto& list = by_page[p];
        if (list.empty()) continue;
        switch (of_page(doc, pages[p])) {
            case TabOrder::Row:
                std::stable_sort(list.begin(), list.end(),
                                 [](const Entry* a, const Entry* b) { return less(b->rect[3], a->rect[3]); });
                group_and_sort(
                    list, [](const Entry& e) { return e.rect[3]; },
                    [](const Entry& e) { return e.rect[3] - e.rect[1]; },
                    [](const Entry& a, const Entry& b) { return less(a.rect[0], b.rect[0]); });
                break;
            case TabOrder::Column:
                std::stable_sort(list.begin(), list.end(),
                                 [](const Entry* a, const Entry* b) { return less(a->rect[0], b->rect[0]); });
                group_and_sort(
                    list, [](const Entry& e) { return e.rect[0]; },
                    [](const Entry& e) { return e.rect[2] - e.rect[0]; },
                    [](const Entry& a, const Entry& b) { return less(b.rect[3], a.rect[3]); });
                break;
            case TabOrder::Structure:
            case TabOrder::Annotations:
                std::stable_sort(list.begin(), list.end(),
                                 [](const Entry* a, const Entry* b) { return a->position < b->position; });
                break;
        }
        for (const Entry* e : list) fields[e->field].widgets[e->widget].tab = next++;
    }
}

}  // namespace dovel_forms::tab_order
