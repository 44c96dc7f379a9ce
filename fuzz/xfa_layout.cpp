// The XFA layout over bytes: the text read as an XFA text (template and
// datasets), laid out with its data into pages (measured texts, fields of
// every kind, borders, pictures). On success the form has 1 to 500 pages,
// at most 100 distinct warnings, exactly as many widgets as it counts, one
// view per view-limited item, sizes within their ranges, finite geometry
// and unique widget names; a failure is one of the layout's or the
// template's own messages. The laid-out pages are then written by the page
// emitter into a fresh document: every page is written, one widget
// annotation per widget, every terminal field counted once, content without
// a number that is not finite, and the document saves.
#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <string_view>

#include "common.h"
#include "cos/document/document.h"
#include "cos/full_save.h"
#include "xfa/data/path.h"
#include "xfa/layout.h"
#include "xfa/parse.h"
#include "xfa/pdf.h"

namespace {

namespace items = dovel_xfa::layout::items;

bool finite(double v) { return std::isfinite(v); }

// `widgets` and `names` belong to the caller and run over the whole form, so a name used on two
// pages fails as well. The range checks also catch NaN, because comparisons with it are false;
// positions have no range and are tested with `finite`.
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
        // An item shown in both views needs no wrapper, and one shown in neither should not be
        // there, so exactly one flag must be set.
        dovel_fuzz::check(r->screen != r->print, "a view-limited item not in exactly one view");
        dovel_fuzz::check(r->item->kind() != items::Item::Kind::Widget,
                          "a widget limited to a view");
        // Widgets found inside a view-limited item go into a count that is dropped, so they do not
        // enter the total compared with `fields`. The names still go into the shared set.
        std::size_t inner = 0;
        check_item(*r->item, inner, names);
    }
    // A turned group is looked through with the caller's own count, so its widgets are part of the
    // total.
    if (const auto* t = i.turned())
        for (const auto& k : t->items) check_item(k, widgets, names);
}

// The whole message must match, so a new or reworded layout error has to be added here, or the
// fuzzer reports it as unknown.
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

// Content with its literal strings (the texts shown) left out.
std::string outside_strings(std::string_view content) {
    std::string out;
    // PDF literal strings may hold balanced parentheses unescaped, so the nesting is counted:
    // "(a(b)c) Tj" goes through depths 1, 2, 1, 0 and leaves " Tj".
    int depth = 0;
    for (std::size_t i = 0; i < content.size(); ++i) {
        const char c = content[i];
        if (depth > 0) {
            // A backslash takes the next character with it, so an escaped parenthesis neither
            // opens nor closes a string.
            if (c == '\\') ++i;
            else if (c == '(') ++depth;
            else if (c == ')') --depth;
            continue;
        }
        if (c == '(') ++depth;
        else out += c;
    }
    return out;
}

// The laid-out pages written into a fresh document.
void write(const items::Form& form) {
    auto doc = dovel_cos::document::Document::new_empty();
    // The page tree root of the new document is the parent given for each page written.
    const auto pages = doc.get(doc.root()->num, 0)->as_dict()->reference("Pages");
    dovel_xfa::pdf::Emitter e(doc);
    std::size_t widgets = 0, groups = 0;
    // Groups are remembered across pages, so a radio group with buttons on two pages counts once.
    std::set<std::string> radio_groups;
    for (const auto& p : form.pages) {
        const auto page = e.page(p, *pages);
        dovel_fuzz::check(page.has_value(), "a page the emitter did not write");
        const auto written = doc.get(page->num, 0);
        const auto* d = written ? written->as_dict() : nullptr;
        dovel_fuzz::check(d && d->contains("Contents"), "a page without content");
        const auto content = doc.get(d->reference("Contents")->num, 0)->as_stream()->decoded();
        dovel_fuzz::check(content.has_value(), "content that does not decode");
        // The shown texts are removed first because words such as "banana" or "information" would
        // match the search for "nan" and "inf".
        const std::string ops = outside_strings(
            std::string_view(reinterpret_cast<const char*>(content->data()), content->size()));
        dovel_fuzz::check(ops.find("nan") == std::string::npos && ops.find("inf") == std::string::npos,
                          "a number in content that is not finite");
        std::size_t on_page = 0;
        // Counts the widgets that lie directly on the page; those inside turned or view-limited
        // items are not looked for here.
        for (const auto& i : p.items)
            if (const auto* w = i.widget()) {
                ++on_page;
                ++widgets;
                if (const auto* r = std::get_if<items::WidgetKind::Radio>(&w->kind.v))
                    if (radio_groups.insert(r->group).second) ++groups;
            }
        const auto* annots = d->get("Annots");
        // A page without /Annots counts as 0, which is enough when it has no widgets. More
        // annotations than widgets are accepted.
        dovel_fuzz::check((annots ? annots->as_array()->size() : 0) >= on_page, "a widget without its annotation");
    }
    std::size_t buttons = 0;
    for (const auto& [name, group] : e.radios) buttons += group.second.size();
    dovel_fuzz::check(e.radios.size() == groups, "a radio group made twice or not at all");
    // Each radio group is one field on top of its buttons. A text field and a group of three
    // buttons give 4 widgets and 1 group on the right; on the left `field_count` is 2 and
    // `buttons` 3, so both sides are 5.
    dovel_fuzz::check(e.field_count + buttons == widgets + groups, "terminal fields counted wrongly");
    const auto saved = dovel_cos::writer::write_full(doc, {});
    dovel_fuzz::check(saved.has_value(), "the written document does not save");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto parsed = dovel_xfa::parse::parse(text);
    if (!parsed) return 0;
    // The same text is read twice, for its template and for its data. Without readable data the
    // layout gets a null pointer and still runs.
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
    // A set keeps one of each text, so a smaller set means a repeated warning.
    dovel_fuzz::check(std::set<std::string>(form->warnings.begin(), form->warnings.end()).size() ==
                          form->warnings.size(),
                      "a warning kept twice");
    std::size_t widgets = 0, count = 0;
    std::set<std::string> names;
    for (const auto& p : form->pages) {
        // Only the items directly on the pages count towards the limit, while `check_item` also
        // goes into the nested ones.
        count += p.items.size();
        for (const auto& i : p.items) check_item(i, widgets, names);
    }
    dovel_fuzz::check(count <= dovel_xfa::layout::kMaxItems, "more items than the limit");
    dovel_fuzz::check(widgets == form->fields,
                      "the widget count differs from the widgets on the pages");
    // The first pages laid out alone are those of the whole layout.
    const std::size_t asked = 1 + text.size() % 3;
    const auto first = dovel_xfa::layout::layout_inner(parsed->first, tree ? &*tree : nullptr, nullptr, nullptr, asked);
    dovel_fuzz::check(first.has_value(), "the first pages alone fail where the whole layout does not");
    // A form shorter than the number asked for gives all its pages, hence the smaller of the two.
    dovel_fuzz::check(first->pages.size() == std::min(asked, form->pages.size()), "not the pages asked for");
    for (std::size_t k = 0; k < first->pages.size(); ++k) {
        const auto& a = first->pages[k];
        const auto& b = form->pages[k];
        // Sizes are compared exactly, without a tolerance: stopping early must not change a page
        // at all. The equal item counts also let one index serve both pages below.
        dovel_fuzz::check(a.items.size() == b.items.size() && a.width == b.width && a.height == b.height &&
                              a.area == b.area,
                          "a page laid out alone differs from the whole layout's");
        for (std::size_t i = 0; i < a.items.size(); ++i) {
            const auto* wa = a.items[i].widget();
            const auto* wb = b.items[i].widget();
            // At each position either both items are widgets or neither is, and two widgets must
            // have the same SOM path. Other differences between items are not looked at.
            dovel_fuzz::check(!wa == !wb && (!wa || wa->som == wb->som),
                              "a page laid out alone holds other widgets than the whole layout's");
        }
    }
    // Comes last, so the emitter gets only forms that passed the checks above.
    write(*form);
    return 0;
}
