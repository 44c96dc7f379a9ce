// The XFA layout over bytes: the text read as an XFA text (template and
// datasets), laid out with its data into pages (measured texts, fields of
// every kind, borders, pictures). On success the form has 1 to 500 pages,
// at most 100 distinct warnings, exactly as many widgets as it counts, one
// view per view-limited item, sizes within their ranges, finite geometry
// and unique widget names; a failure is one of the layout's or the
// template's own messages.
#include <cmath>
#include <set>
#include <string>
#include <string_view>

#include "common.h"
#include "xfa/data/path.h"
#include "xfa/layout.h"
#include "xfa/parse.h"

namespace {

namespace items = dovel_xfa::layout::items;

bool finite(double v) { return std::isfinite(v); }

void check_item(const items::Item& i, std::size_t& widgets, std::set<std::string>& names) {
    if (const auto* w = i.widget()) {
        ++widgets;
        dovel_fuzz::check(names.insert(w->name).second, "two widgets with one name");
        dovel_fuzz::check(w->rect.w >= 1 && w->rect.h >= 1, "a widget under a point");
        dovel_fuzz::check(finite(w->rect.x) && finite(w->rect.y), "a widget at no finite place");
        dovel_fuzz::check(w->border_width >= 0.1 && w->border_width <= 12,
                          "a widget border width out of range");
        dovel_fuzz::check(w->style.size >= 1 && w->style.size <= 300,
                          "a widget text size out of range");
    }
    if (const auto* s = i.span()) {
        dovel_fuzz::check(s->size > 0 && s->size <= 300, "a text size out of range");
        dovel_fuzz::check(finite(s->x) && finite(s->y), "a text at no finite place");
    }
    if (const auto* img = std::get_if<items::Image>(&i.v))
        dovel_fuzz::check(img->data != nullptr && img->rect.w >= 0 && img->rect.h >= 0, "a picture without data");
    if (const auto* b = i.border())
        dovel_fuzz::check(b->stroke_width >= 0.1 && b->stroke_width <= 20,
                          "a border width out of range");
    if (const auto* r = i.relevant()) {
        dovel_fuzz::check(r->screen != r->print, "a view-limited item not in exactly one view");
        dovel_fuzz::check(r->item->kind() != items::Item::Kind::Widget,
                          "a widget limited to a view");
        std::size_t inner = 0;
        check_item(*r->item, inner, names);
    }
    if (const auto* t = i.turned())
        for (const auto& k : t->items) check_item(k, widgets, names);
}

bool known_error(const std::string& m) {
    static const std::set<std::string_view> messages = {
        dovel_xfa::layout::kTooDeep,
        dovel_xfa::layout::kTooManyItems,
        dovel_xfa::layout::kSplitTooOften,
        dovel_xfa::layout::kPicturesTooLarge,
        dovel_xfa::layout::kTooMuchText,
        "the form lays out to more than 500 pages",
        "the XFA template could not be read: the template has no page area",
    };
    return messages.contains(m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto parsed = dovel_xfa::parse::parse(text);
    if (!parsed) return 0;
    const auto tree = dovel_xfa::data::path::parse_datasets(text);
    const auto form = dovel_xfa::layout::layout_inner(parsed->first, tree ? &*tree : nullptr);
    if (!form) {
        dovel_fuzz::check(known_error(form.error().message()),
                          "a layout error that is not the layout's own");
        return 0;
    }
    dovel_fuzz::check(!form->pages.empty() && form->pages.size() <= dovel_xfa::layout::kMaxPages,
                      "a page count out of range");
    dovel_fuzz::check(form->warnings.size() <= dovel_xfa::layout::kMaxWarnings,
                      "more warnings than kept");
    dovel_fuzz::check(std::set<std::string>(form->warnings.begin(), form->warnings.end()).size() ==
                          form->warnings.size(),
                      "a warning kept twice");
    std::size_t widgets = 0, count = 0;
    std::set<std::string> names;
    for (const auto& p : form->pages) {
        count += p.items.size();
        for (const auto& i : p.items) check_item(i, widgets, names);
    }
    dovel_fuzz::check(count <= dovel_xfa::layout::kMaxItems, "more items than the limit");
    dovel_fuzz::check(widgets == form->fields,
                      "the widget count differs from the widgets on the pages");
    return 0;
}
