#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "forms/read/lookups.h"
#include "forms/read/reader.h"
#include "forms/tab_order.h"
#include "forms/values/objects.h"

namespace dovel_forms::tab_order {

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
namespace objects = values::objects;

std::optional<std::uint64_t> page_of_field(const Field& f) {
    std::optional<std::uint64_t> page;
    for (const Widget& w : f.widgets) {
        if (w.page && (!page || *w.page < *page)) page = w.page;
    }
    return page;
}

}  // namespace

std::vector<TabOrder> tab_orders(const Document& doc) {
    std::vector<TabOrder> out;
    for (ObjRef page : read::page_refs(doc)) out.push_back(of_page(doc, page));
    return out;
}

std::expected<void, FormError> set_tab_order(Document& doc, const std::vector<std::uint64_t>& pages,
                                             TabOrder order) {
    if (pages.empty()) return {};
    const auto refs = read::page_refs(doc);
    for (std::uint64_t p : pages) {
        if (p >= refs.size()) return std::unexpected(FormError::invalid(fmt::format("page {} does not exist", p + 1)));
        auto r = objects::change(doc, refs[p], [&](Dict& d) {
            switch (order) {
                case TabOrder::Row: d.set("Tabs", Object::name("R")); break;
                case TabOrder::Column: d.set("Tabs", Object::name("C")); break;
                case TabOrder::Structure: d.set("Tabs", Object::name("S")); break;
                case TabOrder::Annotations: d.remove("Tabs"); break;
            }
        });
        if (!r) return r;
    }
    return {};
}

std::expected<void, FormError> move_in_tab_order(Document& doc, const std::string& name, bool earlier) {
    const auto fields = read::enumerate(doc).fields;
    bool named = false;
    std::optional<std::size_t> moved;
    std::uint64_t page = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name != name) continue;
        named = true;
        if (auto p = page_of_field(fields[i])) {
            moved = i;
            page = *p;
            break;
        }
    }
    if (!named) return std::unexpected(FormError::no_such_field(name));
    if (!moved) return std::unexpected(FormError::invalid(fmt::format("{} is not on a page", name)));

    struct Entry {
        std::uint64_t tab;
        std::size_t field;
    };
    std::vector<Entry> entries;
    std::unordered_set<ObjRef> on_page;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::optional<std::uint64_t> tab;
        for (const Widget& w : fields[i].widgets) {
            if (w.page != page) continue;
            on_page.insert(w.reference);
            if (!tab || w.tab < *tab) tab = w.tab;
        }
        if (tab) entries.push_back({*tab, i});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.tab != b.tab ? a.tab < b.tab : a.field < b.field;
    });
    std::size_t at = 0;
    while (at < entries.size() && entries[at].field != *moved) ++at;
    if (earlier) {
        if (at == 0) return {};
        std::swap(entries[at], entries[at - 1]);
    } else {
        if (at + 1 >= entries.size()) return {};
        std::swap(entries[at], entries[at + 1]);
    }
    std::vector<ObjRef> order;
    std::unordered_set<ObjRef> taken;
    for (const Entry& e : entries) {
        std::vector<const Widget*> ws;
        for (const Widget& w : fields[e.field].widgets)
            if (w.page == page) ws.push_back(&w);
        std::stable_sort(ws.begin(), ws.end(), [](const Widget* a, const Widget* b) { return a->tab < b->tab; });
        for (const Widget* w : ws)
            if (taken.insert(w->reference).second) order.push_back(w->reference);
    }

    const auto refs = read::page_refs(doc);
    if (page >= refs.size()) return std::unexpected(FormError::invalid("no such page"));
    const ObjRef page_ref = refs[page];
    auto page_object = doc.get(page_ref.num, page_ref.generation);
    const Dict* pd = read::dict_of(page_object.get());
    const Object* annots_entry = pd ? pd->get("Annots") : nullptr;
    if (!annots_entry) return std::unexpected(FormError::invalid("the page has no annotations"));
    const Object stored = *annots_entry;
    auto resolved = doc.resolve(stored);
    // Annots that is no array has no slots to rewrite: refused rather than
    // reported as a move that did not happen.
    const Array* listed = resolved ? resolved->as_array() : nullptr;
    if (!listed) return std::unexpected(FormError::invalid("the page has no annotations"));
    Array annots = *listed;
    std::size_t next = 0;
    std::unordered_set<ObjRef> met;
    for (Object& slot : annots) {
        if (next >= order.size()) break;
        auto ref = slot.as_ref();
        if (!ref || !on_page.contains(*ref) || !met.insert(*ref).second) continue;
        slot = Object(order[next++]);
    }
    if (auto ref = stored.as_ref()) {
        doc.set(ref->num, ref->generation, Object(std::move(annots)));
    } else {
        auto r = objects::change(doc, page_ref, [&](Dict& d) { d.set("Annots", Object(std::move(annots))); });
        if (!r) return r;
    }
    return objects::change(doc, page_ref, [](Dict& d) { d.remove("Tabs"); });
}

}  // namespace dovel_forms::tab_order
