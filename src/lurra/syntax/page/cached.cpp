#include "lurra/syntax/page/cached.h"

#include <functional>
#include <mutex>

namespace lurra_syntax::page::cached {

using object::Name;

// One page-tree node being walked: its kids read so far, and what it hands
// down to them.
struct WalkFrame {
    Dict node;
    object::Array kids;
    object::array::ResolvedArrayIter<Dict> it;
    InheritedAttributes attributes;
    Resources mine;
    std::shared_ptr<const Resources> shared;
    std::size_t depth = 0;
};

struct TreeWalk {
    std::mutex mutex;
    std::deque<Page> pages;
    std::vector<WalkFrame> stack;  // the nodes entered and not finished, root first
    VisitedSet visited;
    VisitedSet pages_seen;
    std::size_t repeats = 0;
    bool done = false;
    // Called once when a walk that was begun ends without a page: a tree
    // that reaches none (no kids, or only dangling ones) while page objects
    // stand in the file.
    std::function<void(std::deque<Page>&)> when_empty;
    // A page was found by the walk (the list may have handed it on since).
    bool found = false;

    void finish() {
        stack.clear();
        done = true;
        if (!found && when_empty) {
            auto collect = std::move(when_empty);
            when_empty = nullptr;
            collect(pages);
        }
    }

    // Enters one node: false when it is refused (too deep, visited, no
    // /Kids). A refused node hands nothing down.
    bool enter(const Dict& node, InheritedAttributes attributes, Resources resources, std::size_t depth) {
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
        auto shared = std::make_shared<const Resources>(mine);
        WalkFrame frame{node, *kids, kids->iter<Dict>(), attributes, std::move(mine), std::move(shared), depth};
        stack.push_back(std::move(frame));
        return true;
    }

    // Reads kids, depth first, until the list has more than `index` pages
    // or the tree is finished. A fault ends the walk where it happened.
    void run(std::size_t index) {
        try {
            while (!done && pages.size() <= index) step();
        } catch (...) {
            stack.clear();
            done = true;
        }
        if (done && !found && when_empty) {
            try {
                finish();
            } catch (...) {
                pages.clear();
            }
        }
    }

    void step() {
        if (stack.empty()) {
            done = true;
            return;
        }
        WalkFrame& top = stack.back();
        auto kid = top.it.next();
        if (!kid) {
            // A kid that names no dictionary (a dangling reference) is no
            // page, but the kids after it are read on: they are pages the
            // file still holds, and the object layer lists them too.
            if (top.it.pass_over()) return;
            stack.pop_back();
            return;
        }
        auto type = kid->get<Name>("Type");
        if (type && type->is("Pages")) {
            // Copies: entering may move the frame.
            InheritedAttributes attributes = top.attributes;
            Resources mine = top.mine;
            const std::size_t depth = top.depth + 1;
            enter(*kid, std::move(attributes), std::move(mine), depth);
            return;
        }
        if (const auto* d = kid->context().data(); d && d->object_id && !pages_seen.insert(*d->object_id).second) {
            if (repeats >= PAGE_REPEAT_LIMIT) return;
            ++repeats;
        }
        if (auto page = Page::make(*kid, top.attributes, top.shared, false)) {
            pages.push_back(std::move(*page));
            found = true;
        }
    }
};

CachedPages::CachedPages() : walk_(std::make_unique<TreeWalk>()) { walk_->done = true; }
CachedPages::CachedPages(CachedPages&&) noexcept = default;
CachedPages& CachedPages::operator=(CachedPages&&) noexcept = default;
CachedPages::~CachedPages() = default;

void CachedPages::walk_to(std::size_t index) const {
    std::lock_guard lock(walk_->mutex);
    walk_->run(index);
}

std::size_t CachedPages::len() const {
    std::lock_guard lock(walk_->mutex);
    walk_->run(static_cast<std::size_t>(-1));
    return walk_->pages.size();
}

bool CachedPages::has(std::size_t index) const {
    std::lock_guard lock(walk_->mutex);
    walk_->run(index);
    return index < walk_->pages.size();
}

const Page& CachedPages::get(std::size_t index) const {
    std::lock_guard lock(walk_->mutex);
    walk_->run(index);
    return walk_->pages[index];  // elements stay in place while the list grows
}

const std::deque<Page>& CachedPages::pages() const {
    std::lock_guard lock(walk_->mutex);
    walk_->run(static_cast<std::size_t>(-1));
    return walk_->pages;  // finished: never changes again
}

void CachedPages::each_page(const std::function<void(const Page&)>& take) const {
    std::lock_guard lock(walk_->mutex);
    TreeWalk& walk = *walk_;
    for (const Page& page : walk.pages) take(page);
    const std::size_t kept = walk.pages.size();
    while (!walk.done) {
        walk.run(kept);  // one page more, or the end
        if (walk.pages.size() <= kept) continue;
        if (walk.pages.size() > kept + 1) break;  // the page objects, collected at once
        const Page page = std::move(walk.pages.back());
        walk.pages.pop_back();
        take(page);
    }
    for (std::size_t i = kept; i < walk.pages.size(); ++i) take(walk.pages[i]);
}

std::optional<CachedPages> CachedPages::make_lazy(const xref::XRef& store, bool collect_when_empty) {
    CachedPages out;
    out.xref_ = store;
    if (store.empty()) return std::nullopt;
    auto& walk = *out.walk_;
    walk.done = false;
    const auto context = reader::ReaderContext::make(store, false);
    const Resources root_resources = Resources::make(Dict(), nullptr, context);
    const auto shared_root = std::make_shared<const Resources>(root_resources);
    // The page objects of the file in the order they are listed, for a
    // file whose tree leads to no page.
    auto collect = [store, shared_root](std::deque<Page>& pages) {
        for (const auto& listed : store.objects()) {
            auto f = store.fetch<object::Object>(listed.id, reader::ReaderContext::make(store, false));
            if (!f.is_value()) continue;
            const auto* dict = f.value->as<Dict>();
            if (!dict) continue;
            if (auto page = Page::make(*dict, {}, shared_root, true)) pages.push_back(std::move(*page));
        }
    };
    if (auto root = reader::resolve<Dict>(store.repr()->pages_ref.id(), context)) {
        if (walk.enter(*root, {}, root_resources, 0)) {
            if (collect_when_empty) walk.when_empty = collect;
            return out;
        }
    }
    walk.done = true;
    walk.visited.clear();
    collect(walk.pages);
    if (walk.pages.empty()) return std::nullopt;
    return out;
}

std::optional<CachedPages> CachedPages::make(const xref::XRef& store, bool collect_when_empty) {
    auto out = make_lazy(store, collect_when_empty);
    if (out) {
        // Faults end the whole opening, as they always have.
        auto& walk = *out->walk_;
        while (!walk.done) walk.step();
        if (!walk.found && walk.when_empty) walk.finish();
    }
    return out;
}

}  // namespace lurra_syntax::page::cached
