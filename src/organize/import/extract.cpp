// Extracting pages into a new document and planning split points.
#include <algorithm>
#include <array>

#include "organize/import/combine.h"
#include "organize/import/import.h"
#include "organize/info.h"
#include "organize/outline.h"
#include "organize/prune.h"

namespace dovel_organize::import::combine {

namespace {

// `std::unexpected` converts to an `expected` of any value type, so one helper serves the
// functions here that return nothing, a document or a split source.
std::unexpected<OrganizeError> extract_fail(OrganizeError e) { return std::unexpected(std::move(e)); }

// Writes the kept bookmarks as the new document's outline.
std::expected<void, OrganizeError> carry_bookmarks(Document& target, std::vector<carry::OutlineNode> nodes) {
    // Returning before the container is asked for keeps an extract without bookmarks free of an
    // /Outlines entry.
    if (nodes.empty()) return {};
    auto root = outline::container(target, {});
    if (!root) return extract_fail(root.error().to_organize());
    auto written = carry::write_outline_level(target, *root, nodes);
    if (!written) return extract_fail(written.error());
    if (written->ends) {
        if (auto r = set_outline_ends(target, *root, written->ends->first, written->ends->second); !r) {
            return extract_fail(OrganizeError(r.error()));
        }
    }
    // This follows the writing of the root's ends because a PDF outline's children are found from
    // its /First.
    const auto children = outline::children(target, *root);
    if (auto r = outline::relink_and_recount(target, *root, children); !r) return extract_fail(r.error().to_organize());
    return {};
}

// The source's pages are walked and its bookmarks read here unless given.
std::expected<Document, OrganizeError> extract_from(const Document& source, const SplitSource* split,
                                                    const std::vector<std::uint64_t>& pages) {
    Document target = Document::new_empty();
    std::vector<labels::LabelRange> ranges;
    bool had_labels = false;
    if (auto r = labels::collect_page_labels(source, pages, 0, ranges, had_labels); !r) return extract_fail(r.error());
    // Besides adding the pages, the result holds the maps that later steps use: `page_map` and
    // `dest_index` for the bookmarks, `object_map` for `pdfx::carry`. They are moved out below, so
    // a step added after those cannot read them again.
    auto imported = split ? import_walked_pages(target, source, split->pages, pages, 0, true)
                          : import_pages_mapped(target, source, pages, 0, true);
    if (!imported) return extract_fail(imported.error());
    // Without the `had_labels` test, a source that has no labels would give an extract that has
    // some.
    if (!ranges.empty() && had_labels) {
        if (auto r = labels::set_page_label_ranges(target, ranges); !r) return extract_fail(r.error());
    }
    // Always filtered: a bookmark leading nowhere stays only as the parent
    // of a kept one, even when every page was taken.
    auto bookmarks = split ? carry::mapped_outline(source, split->bookmarks, std::move(imported->page_map), true,
                                                   std::move(imported->dest_index))
                           : carry::read_outline(source, std::move(imported->page_map), true,
                                                 std::move(imported->dest_index));
    if (auto r = carry_bookmarks(target, std::move(bookmarks)); !r) return extract_fail(r.error());
    // Other Info entries, such as /Creator, stay behind, and a key without a value is not written.
    for (const char* key : std::array{"Title", "Author", "Subject", "Keywords"}) {
        if (auto value = info(source, key)) {
            if (auto r = set_info(target, key, *value); !r) return extract_fail(r.error());
        }
    }
    if (auto r = pdfx::carry(target, &source, pdfx::PrintStandard::of(source), std::move(imported->object_map)); !r) {
        return extract_fail(r.error());
    }
    // Comes last, when everything is in the target. Pages sharing one resource dictionary bring
    // along each other's images, even those that the extracted pages never draw.
    if (auto r = prune::prune_unused_xobjects(target); !r) return extract_fail(r.error());
    return target;
}

}  // namespace

std::expected<Document, OrganizeError> extract_pages(const Document& source, const std::vector<std::uint64_t>& pages) {
    return extract_from(source, nullptr, pages);
}

std::expected<SplitSource, OrganizeError> read_split_source(const Document& source) {
    auto walked = walk(source);
    if (!walked) return extract_fail(walked.error());
    return SplitSource{std::move(*walked), carry::read_bookmarks(source)};
}

// `split` must have been read from this same `source`, since its pages and bookmarks refer to
// objects there.
std::expected<Document, OrganizeError> extract_pages(const Document& source, const SplitSource& split,
                                                     const std::vector<std::uint64_t>& pages) {
    return extract_from(source, &split, pages);
}

// A cut is the 0-based index of a page that starts a new range. Ranges are half-open and cover all
// pages without gaps: 10 pages with `Every{3}` are cut at 3, 6 and 9, giving 0-3, 3-6, 6-9 and
// 9-10.
std::vector<PageRange> split_ranges(std::uint64_t page_count, const SplitRule& rule) {
    std::vector<std::uint64_t> cuts;
    if (const auto* every = std::get_if<Every>(&rule)) {
        // A step of 0 would never advance the loop below, so it counts as 1.
        const std::uint64_t m = every->n == 0 ? 1 : every->n;
        // Multiples below the count, without overflowing near 2^64.
        for (std::uint64_t c = m; c < page_count; c += m) {
            cuts.push_back(c);
            if (c > UINT64_MAX - m) break;
        }
    } else {
        // A cut at 0 or at or past the end would only make an empty range.
        for (const std::uint64_t c : std::get<Before>(rule).pages)
            if (c != 0 && c < page_count) cuts.push_back(c);
        // `std::unique` removes neighbouring duplicates only, so sorting must come first: 7, 0, 3,
        // 3, 12 with 10 pages gives 3, 7.
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    }
    std::vector<PageRange> out;
    std::uint64_t start = 0;
    for (const std::uint64_t c : cuts) {
        if (c > start) {
            out.emplace_back(start, c);
            start = c;
        }
    }
    // The remainder: the whole document when there are no cuts, nothing when it has no pages.
    if (page_count > start) out.emplace_back(start, page_count);
    return out;
}

}  // namespace dovel_organize::import::combine
