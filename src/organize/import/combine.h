// Building new documents out of pages of open ones: the Combiner (sources
// added one after another, bookmarks, attachments, page labels and a shared
// PDF/X identification carried, equal resources merged at the end), the
// combining entry points built on it or on the same steps, and extracting
// pages into a new document and planning where a document is split.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "cos/document/document.h"
#include "organize/error.h"
#include "organize/import/carry.h"
#include "organize/import/copy.h"
#include "organize/import/import.h"
#include "organize/labels.h"
#include "organize/pages.h"
#include "organize/pdfx.h"

namespace dovel_organize::import::combine {

using dovel_cos::document::Document;
using dovel_cos::object::ObjRef;
using Renames = std::vector<std::pair<std::string, std::string>>;
using Selection = std::optional<std::vector<std::uint64_t>>;

// The first source's PDF/X identification, that source (kept only when its
// output intents must be copied at the end) and its import's object map.
struct Standard {
    pdfx::PrintStandard standard;
    std::optional<Document> source;
    RefMap object_map;
};

class Combiner {
public:
    // An empty combined document; clashing form fields get new names.
    Combiner();
    // With `merge_fields`, imported fields keep clashing names.
    explicit Combiner(bool merge_fields);

    Document document;
    std::vector<carry::Mark> marks;
    std::vector<carry::AttachmentEntry> attachments;
    std::vector<labels::LabelRange> label_ranges;
    Renames renames;
    std::optional<Standard> standard;
    bool labels_seen = false;
    bool same_standard = true;
    bool merge_fields = false;

    // Appends the source's pages (all in order, or exactly `pages`) under a
    // top-level bookmark titled `name`.
    std::expected<void, OrganizeError> add(std::string_view name, const Document& source, const Selection& pages);
    std::expected<std::pair<Document, Renames>, OrganizeError> finish_with_renames() &&;
    std::expected<Document, OrganizeError> finish() &&;

private:
    std::uint64_t pages_ = 0;  // pages in `document`, kept as they are added
    // The document's pages and field names kept between adds; absent at
    // first and after a failed add, when they are read from the document.
    std::optional<Appending> appending_;
};

// Sets /First and /Last of the outline dictionary `outline`.
std::expected<void, dovel_cos::CosError> set_outline_ends(Document& document, ObjRef outline, ObjRef first,
                                                          ObjRef last);

struct CombineOutcome {
    Document document;
    Renames renames;
};

using Named = std::pair<std::string, std::reference_wrapper<const Document>>;
using SelectedSource = std::tuple<std::string, std::reference_wrapper<const Document>, Selection>;
using GroupedSource = std::tuple<std::string, std::reference_wrapper<const Document>, std::uint64_t, Selection>;

// Whole documents in order; clashing fields renamed, renames dropped.
std::expected<Document, OrganizeError> combine(const std::vector<Named>& sources);
// Whole documents in order; `merge` keeps clashing field names.
std::expected<CombineOutcome, OrganizeError> combine_with(const std::vector<Named>& sources, bool merge);
// A page selection per source (absent: every page).
std::expected<CombineOutcome, OrganizeError> combine_selected_with(const std::vector<SelectedSource>& sources,
                                                                   bool merge);
// Entries with equal keys are one source, copied once; pages land in entry
// order.
std::expected<CombineOutcome, OrganizeError> combine_grouped_with(const std::vector<GroupedSource>& sources,
                                                                  bool merge);

// The listed pages (in that order, repeats allowed) in a new document with
// their labels, the bookmarks leading to them, Title, Author, Subject and
// Keywords and the PDF/X identification; images and Forms the pages don't
// draw are removed.
std::expected<Document, OrganizeError> extract_pages(const Document& source, const std::vector<std::uint64_t>& pages);
// What splitting reads of its source once for all its parts: the pages as
// `walk` gives them and the bookmarks as `carry::read_bookmarks` reads them.
struct SplitSource {
    std::vector<PageItem> pages;
    std::vector<carry::OutlineNode> bookmarks;
};
std::expected<SplitSource, OrganizeError> read_split_source(const Document& source);
// As above, with what `read_split_source` read of the same source.
std::expected<Document, OrganizeError> extract_pages(const Document& source, const SplitSource& split,
                                                     const std::vector<std::uint64_t>& pages);

// How a document is cut: a new part every n pages (0 counts as 1), or
// before each listed 0-based page.
struct Every {
    std::uint64_t n = 1;
};
struct Before {
    std::vector<std::uint64_t> pages;
};
using SplitRule = std::variant<Every, Before>;
// Half-open [start, end) page ranges.
using PageRange = std::pair<std::uint64_t, std::uint64_t>;

// Adjacent non-empty ranges covering every page once, in order.
std::vector<PageRange> split_ranges(std::uint64_t page_count, const SplitRule& rule);

}  // namespace dovel_organize::import::combine
