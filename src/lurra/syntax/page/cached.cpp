#include "lurra/syntax/page/cached.h"

namespace lurra_syntax::page::cached {

using object::Name;

bool resolve_pages(const Dict& node, std::vector<Page>& pages, InheritedAttributes attributes,
                   Resources resources, VisitedSet& visited, std::size_t depth) {
    if (depth > PAGE_TREE_DEPTH_LIMIT) return false;
    if (const auto* d = node.context().data(); d && d->object_id)
        if (!visited.insert(*d->object_id).second) return false;
    if (auto v = node.get<Rect>("MediaBox")) attributes.media_box = v;
    if (auto v = node.get<Rect>("CropBox")) attributes.crop_box = v;
    if (auto v = node.get<std::int32_t>("Rotate")) attributes.rotate = v;
    std::optional<Dict> own;
    if (node.contains_key("Resources")) own = node.get<Dict>("Resources").value_or(Dict());
    Resources mine = Resources::for_page(std::move(own), std::move(resources));

    auto kids = node.get<object::Array>("Kids");
    if (!kids) return false;
    auto it = kids->iter<Dict>();
    while (auto kid = it.next()) {
        auto type = kid->get<Name>("Type");
        if (type && type->is("Pages")) {
            resolve_pages(*kid, pages, attributes, mine, visited, depth + 1);
            continue;
        }
        if (auto page = Page::make(*kid, attributes, mine, false)) pages.push_back(std::move(*page));
    }
    return true;
}

std::optional<CachedPages> CachedPages::make(const xref::XRef& store) {
    CachedPages out;
    out.xref_ = store;
    if (store.empty()) return std::nullopt;
    const auto context = reader::ReaderContext::make(store, false);
    const Resources root_resources = Resources::make(Dict(), nullptr, context);
    if (auto root = reader::resolve<Dict>(store.repr()->pages_ref.id(), context)) {
        VisitedSet visited;
        if (resolve_pages(*root, out.pages_, {}, root_resources, visited, 0)) return out;
    }
    out.pages_.clear();
    for (const auto& listed : store.objects()) {
        auto f = store.fetch<object::Object>(listed.id, reader::ReaderContext::make(store, false));
        if (!f.is_value()) continue;
        const auto* dict = f.value->as<Dict>();
        if (!dict) continue;
        if (auto page = Page::make(*dict, {}, root_resources, true)) out.pages_.push_back(std::move(*page));
    }
    if (out.pages_.empty()) return std::nullopt;
    return out;
}

}  // namespace lurra_syntax::page::cached
