// The page list of a document opened for rendering: a depth-first walk of
// the page tree from the catalogue's /Pages, carrying the inheritable
// attributes down, or, when the tree cannot be walked, every dictionary with
// a /Contents entry in file order.
//
// A list made by `make` is walked whole at once. One made by `make_lazy`
// walks the tree only as far as it is asked: `get(i)` and `has(i)` read the
// kids up to the i-th page, `len` and `pages` the whole tree. Both give the
// same pages in the same order (the walk is the same, only paused); a list
// whose tree walk is refused at the root falls back to the file-order scan
// at once, as before. The list may be read and walked from any thread.
//
// Mapping of names: `CachedPages::new` is `CachedPages::make`.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "lurra/syntax/page.h"
#include "lurra/syntax/xref.h"

namespace lurra_syntax::page::cached {

// Page-tree nodes deeper than this are refused.
inline constexpr std::size_t PAGE_TREE_DEPTH_LIMIT = 256;
// Listings of a page object after its first place that are pages again (as
// other readers count them); further repeats are passed over, so that one
// /Kids array naming a page a million times costs a bounded list.
inline constexpr std::size_t PAGE_REPEAT_LIMIT = 10000;

struct IdLess {
    bool operator()(const object::ObjectIdentifier& a, const object::ObjectIdentifier& b) const {
        return std::pair(a.num, a.generation) < std::pair(b.num, b.generation);
    }
};
using VisitedSet = std::set<object::ObjectIdentifier, IdLess>;

// The paused state of a lazy walk (cached.cpp).
struct TreeWalk;

class CachedPages {
public:
    // Nothing when the tree walk refused the root and no page was found in
    // file order. The whole tree is walked.
    // With `collect_when_empty`, a tree that is walked but reaches no page
    // (no kids, or only dangling ones) gives the page objects in file order
    // instead of an empty list: the last reading of a damaged file.
    static std::optional<CachedPages> make(const xref::XRef& store, bool collect_when_empty = false);
    // The same list, its tree walked on demand.
    static std::optional<CachedPages> make_lazy(const xref::XRef& store, bool collect_when_empty = false);

    CachedPages();
    CachedPages(CachedPages&&) noexcept;
    CachedPages& operator=(CachedPages&&) noexcept;
    ~CachedPages();

    // Walks the whole tree.
    std::size_t len() const;
    // Whether the list has a page `index`; walks to it.
    bool has(std::size_t index) const;
    // The page `index` (which `has`); walks to it.
    const Page& get(std::size_t index) const;
    // Every page; walks the whole tree.
    const std::deque<Page>& pages() const;
    // Hands every page to `take` in order, as `pages` lists them, keeping
    // none that the walk had not reached yet: the tree is walked to its end
    // one page at a time, each page let go once `take` returns. For a reader
    // that needs each page once (their sizes) of a list nobody else reads:
    // afterwards the list is walked to its end and holds only the pages
    // walked before, so it is not a list of the document's pages any more.
    void each_page(const std::function<void(const Page&)>& take) const;
    const xref::XRef& xref() const { return xref_; }

private:
    // Walks until page `index` is found or the walk ends.
    void walk_to(std::size_t index) const;

    std::unique_ptr<TreeWalk> walk_;
    xref::XRef xref_;
};

}  // namespace lurra_syntax::page::cached
