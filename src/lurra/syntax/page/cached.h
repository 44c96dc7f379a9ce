// The page list of a document opened for rendering: a depth-first walk of
// the page tree from the catalogue's /Pages, carrying the inheritable
// attributes down, or, when the tree cannot be walked, every dictionary with
// a /Contents entry in file order. Built once, then read from any thread.
//
// Mapping of names: `CachedPages::new` is `CachedPages::make`.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <vector>

#include "lurra/syntax/page.h"
#include "lurra/syntax/xref.h"

namespace lurra_syntax::page::cached {

// Page-tree nodes deeper than this are refused.
inline constexpr std::size_t PAGE_TREE_DEPTH_LIMIT = 256;

struct IdLess {
    bool operator()(const object::ObjectIdentifier& a, const object::ObjectIdentifier& b) const {
        return std::pair(a.num, a.generation) < std::pair(b.num, b.generation);
    }
};
using VisitedSet = std::set<object::ObjectIdentifier, IdLess>;

class CachedPages {
public:
    // Nothing when the tree walk refused the root and no page was found in
    // file order.
    static std::optional<CachedPages> make(const xref::XRef& store);

    std::size_t len() const { return pages_.size(); }
    const Page& get(std::size_t index) const { return pages_[index]; }
    const std::vector<Page>& pages() const { return pages_; }
    const xref::XRef& xref() const { return xref_; }

private:
    std::vector<Page> pages_;
    xref::XRef xref_;
};

// Walks one node; false when it is refused (too deep, visited, no /Kids).
bool resolve_pages(const Dict& node, std::vector<Page>& pages, InheritedAttributes attributes,
                   Resources resources, VisitedSet& visited, std::size_t depth);

}  // namespace lurra_syntax::page::cached
