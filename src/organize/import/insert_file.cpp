/*
 * Imports pages of a source document into a target, then hangs the source's bookmarks under one
 * new bookmark in the target's outline. Control runs in a fixed order: page import, dedupe,
 * reading the source outline through the page map, finding the place, writing the carried level,
 * relinking, recounting. The outline steps are skipped when no page or no bookmark came across.
 */
#include "organize/import/insert_file.h"

#include <algorithm>
#include <unordered_set>

#include "organize/dedupe.h"
#include "organize/import/carry.h"
#include "organize/import/import.h"
#include "organize/outline.h"
#include "organize/pages.h"

namespace dovel_organize::import {

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::PdfString;

std::unexpected<OrganizeError> outline_error(const outline::OutlineError& e) {
    return std::unexpected(e.to_organize());
}

}  // namespace

std::expected<InsertedFile, OrganizeError> insert_file_pages(dovel_cos::document::Document& target,
                                                             const dovel_cos::document::Document& source,
                                                             std::string_view title,
                                                             const std::vector<std::uint64_t>& pages,
                                                             std::uint64_t at, bool merge_fields) {
    const auto numbers = target.object_numbers();
    // Taken before the import, as this set is what lets added_objects tell the new objects from
    // those target already held.
    const std::unordered_set<std::uint32_t> before(numbers.begin(), numbers.end());
    auto imported = import_pages_mapped(target, source, pages, at, merge_fields);
    if (!imported) return std::unexpected(imported.error());
    dedupe::dedupe_resources(target, added_objects(target, before), true);
    InsertedFile result{std::move(imported->new_pages), std::move(imported->renames)};
    auto nodes = carry::source_outline(source, std::move(imported->page_map));
    // Returning before outline::container keeps a target without an outline free of an empty one.
    if (result.new_pages.empty() || nodes.empty()) return result;

    auto count = page_count(target);
    if (!count) return std::unexpected(count.error());
    const std::uint64_t k = result.new_pages.size();
    // The count already includes the k new pages, so count - k is the old length and caps `at`.
    // With 3 old pages, 2 inserted at 1: start = min(5 - 2, 1) = 1 and after = 3. With 2 old
    // pages, 1 inserted at 9: start = 2.
    const std::uint64_t start = std::min(*count - std::min(*count, k), at);
    const std::uint64_t after = start + k;
    const auto top = outline::top_level_bookmarks(target);
    std::size_t index = top.size();
    for (std::size_t i = 0; i < top.size(); ++i) {
        // Bookmarks without a page are passed over. If none leads to `after` or beyond, index
        // stays top.size() and the new bookmark goes last.
        if (top[i].page && *top[i].page >= after) {
            index = i;
            break;
        }
    }

    auto root = outline::container(target, {});
    if (!root) return outline_error(root.error());
    // An empty object is added first to obtain a number, because the carried bookmarks need their
    // parent's reference before its First and Last are known.
    const ObjRef mark{target.add(Object()), 0};
    Dict d;
    d.set("Title", Object(PdfString::text(title)));
    d.set("Dest", Object(Array{Object(result.new_pages.front()), Object::name("Fit")}));
    auto written = carry::write_outline_level(target, mark, nodes);
    if (!written) return std::unexpected(written.error());
    if (written->ends) {
        d.set("First", Object(written->ends->first));
        d.set("Last", Object(written->ends->second));
        // A negative Count marks the bookmark as closed; two carried bookmarks at its top level
        // give -2.
        d.set("Count", Object(-static_cast<std::int64_t>(written->count)));
    }
    target.set(mark.num, 0, Object(std::move(d)));

    outline::RefSet visited{*root};
    auto children = outline::children_of(target, *root, visited);
    // index was counted on a separate read of the outline, so it is clamped to keep the insertion
    // within this list.
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(std::min(index, children.size())), mark);
    if (auto r = outline::relink(target, *root, children); !r) return outline_error(r.error());
    if (auto r = outline::recount(target); !r) return outline_error(r.error());
    return result;
}

}  // namespace dovel_organize::import
