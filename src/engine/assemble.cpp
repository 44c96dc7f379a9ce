/*
 * Makes new files from page selections and reads bookmarks as listings or cut points. The
 * combining calls open their inputs first, then resolve page ranges, join the pages and hand the
 * result to write_new. The cutting calls work on a document already in the session: cuttable
 * checks that it exists, is editable and permits the action, a plan turns a rule or size limit
 * into zero-based half-open ranges, and make_part writes one file per range. Bookmark reads use
 * the editor's document where there is one, else the outline recorded at inspection. Failures come
 * back as values, and the first one ends the operation.
 */
#include <fmt/format.h>

#include <algorithm>
#include <expected>
#include <limits>
#include <unordered_map>

#include "crypt/handler.h"
#include "crypt/types.h"
#include "engine/assemble.h"
#include "engine/bookmarks.h"
#include "engine/open.h"
#include "engine/session.h"
#include "engine/sources.h"
#include "organize/outline.h"
#include "organize/pages.h"
#include "print/range.h"
#include "render/inspect/core.h"

namespace dovel_engine::assemble {

// An empty optional inside a successful result means every page, so callers must not read it as a
// failure or as an empty selection. The document has to be open already, because the range is
// resolved against its page count.
std::expected<dovel_organize::import::combine::Selection, error::EditError> chosen_pages(
    const CombinePart& part, const dovel_cos::document::Document& doc) {
    if (!part.pages) return std::nullopt;
    const std::string_view text = dovel_print::range::trim(*part.pages);
    if (text.empty()) return std::nullopt;
    auto count = dovel_organize::page_count(doc);
    if (!count) return std::unexpected(error::EditError(count.error()));
    // The order written in the range is kept: "4, 1-2" on a four-page document selects the fourth
    // page, then the first, then the second.
    auto picked = dovel_print::range::select_pages(static_cast<std::size_t>(*count), text, {},
                                                   dovel_print::range::Subset::All, false);
    if (!picked) {
        // The part's name goes in front because the range error alone wouldn't tell which of
        // several inputs has the bad range.
        return std::unexpected(
            error::EditError::message(fmt::format("{}: {}", part.name, picked.error().message())));
    }
    return std::vector<std::uint64_t>(picked->begin(), picked->end());
}

}  // namespace dovel_engine::assemble

namespace dovel_engine::session {

using assemble::chosen_pages;

namespace {

using dovel_cos::document::Document;
using error::EditError;
namespace combine_ns = dovel_organize::import::combine;

// The password list may be shorter than the list of parts. An index past its end counts as no
// password, so an empty list serves inputs that need none.
std::optional<std::string> password_of(const assemble::Passwords& passwords, std::size_t i) {
    return i < passwords.size() ? passwords[i] : std::nullopt;
}

// Why a source that has no pages can't be combined, in the words the other
// commands use for such a file.
constexpr std::string_view kNoPages = "the document has no pages";

// One input opened as a source of pages. A page tree that counts no page is
// rebuilt from the page objects as opening a document rebuilds it, so the
// input gives the pages the other commands find in it; a file that still has
// none adds nothing, and the combined file must not silently lack it.
std::expected<Document, EditError> open_input(const open::OpenContext& ctx, const std::string& name,
                                              const document::Bytes& bytes,
                                              const std::optional<std::string>& password) {
    // A file that can't be opened fails here, before any attempt at recovery, which needs the
    // opened document as well as the raw bytes.
    auto doc = sources::open_source_with(name, bytes, password);
    if (!doc) return doc;
    auto count = dovel_organize::page_count(*doc);
    // The usual way out: a readable tree with at least one page skips the second, costlier reading
    // of the bytes below.
    if (count && *count > 0) return doc;
    // Reached with a count of zero or an unreadable tree. If either the inspection or the recovery
    // fails, control falls through to the two error cases below instead of reporting that inner
    // failure.
    if (auto info = dovel_render::inspect::core::inspect(bytes, password)) {
        if (auto rebuilt = open::recover_pages(ctx, *info, *doc, bytes, password, password)) {
            return std::move(rebuilt->cos);
        }
    }
    // An unreadable page tree is the combining's own error to report.
    if (!count) return doc;
    // Only a count of exactly zero gets here. The name is attached so the message reads like
    // "couldn't use zero: the document has no pages".
    return std::unexpected(error::SourceProblem(error::SourceProblem::Message{std::string(kNoPages)})
                               .for_source(name));
}

// A document without security settings has nothing to forbid the cut, so permissions are looked at
// only when there are some.
bool may_cut(const Document& cos) {
    return !cos.security || assemble::may_cut_apart(cos.security->permissions());
}

}  // namespace

// The sources are taken by value so that this call can let go of their bytes before the result is
// written. Inputs are opened without a password, in list order, and the first failure returns at
// once, leaving later ones unopened.
std::expected<document::Bytes, EditError> Session::combine(std::vector<assemble::Source> sources) const {
    std::vector<Document> opened;
    opened.reserve(sources.size());
    for (const auto& s : sources) {
        auto doc = open_input(open_context(), s.name, s.bytes, std::nullopt);
        if (!doc) return std::unexpected(doc.error());
        opened.push_back(std::move(*doc));
    }
    std::vector<combine_ns::Named> named;
    named.reserve(sources.size());
    // References into `opened` are taken only after the loop that fills it has ended, since
    // growing the vector could move the documents and leave the references dangling.
    for (std::size_t i = 0; i < sources.size(); ++i) named.emplace_back(sources[i].name, std::cref(opened[i]));
    auto combined = combine_ns::combine(named);
    if (!combined) return std::unexpected(EditError(combined.error()));
    // The combined document holds its own copies: the inputs' memory
    // serves the writing and its checks.
    opened.clear();
    // Bytes are shared, so this drops only this call's hold on them; a buffer is freed here if
    // nobody else keeps it.
    sources.clear();
    return write_new(std::move(*combined));
}

// Works in two passes, opening every part before resolving any range. A broken third part is
// therefore reported ahead of a bad range in the second. Each part is opened on its own, even when
// two parts carry the same bytes; combine_grouped_reporting is the variant that shares them.
std::expected<assemble::Combined, EditError> Session::combine_unlocked_reporting(
    const std::vector<assemble::CombinePart>& parts, const assemble::Passwords& passwords,
    bool merge_fields) const {
    std::vector<Document> opened;
    opened.reserve(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto doc = open_input(open_context(), parts[i].name, parts[i].bytes, password_of(passwords, i));
        if (!doc) return std::unexpected(doc.error());
        opened.push_back(std::move(*doc));
    }
    std::vector<combine_ns::SelectedSource> entries;
    entries.reserve(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto pages = chosen_pages(parts[i], opened[i]);
        if (!pages) return std::unexpected(pages.error());
        entries.emplace_back(parts[i].name, std::cref(opened[i]), std::move(*pages));
    }
    auto combined = combine_ns::combine_selected_with(entries, merge_fields);
    if (!combined) return std::unexpected(EditError(combined.error()));
    // The entries hold references into `opened`, so they go first. Both are released before
    // writing to keep the parsed inputs and the new file from sharing memory for longer than
    // needed.
    entries.clear();
    opened.clear();
    auto bytes = write_new(std::move(combined->document));
    if (!bytes) return std::unexpected(bytes.error());
    // Moving the document out for writing left the renames in place, so they can still be handed
    // over here, once the write has succeeded.
    return assemble::Combined{std::move(combined->renames), std::move(*bytes)};
}

// Parts with equal keys share one opened document, so a file used several times is parsed once.
// With keys 7, 8, 7 two documents are opened and doc_of becomes 0, 1, 0. The first part with a key
// supplies the bytes and the password; those of later parts with that key are not looked at, so
// equal keys must mean the same input.
std::expected<assemble::Combined, EditError> Session::combine_grouped_reporting(
    const std::vector<assemble::CombinePart>& parts, const std::vector<std::uint64_t>& keys,
    const assemble::Passwords& passwords, bool merge_fields) const {
    std::vector<Document> opened;
    std::vector<std::size_t> doc_of(parts.size());
    std::unordered_map<std::uint64_t, std::size_t> by_key;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The key list may be shorter than the parts. A part past its end has no key, so it is
        // opened separately and isn't recorded for sharing.
        if (i < keys.size()) {
            if (auto it = by_key.find(keys[i]); it != by_key.end()) {
                doc_of[i] = it->second;
                continue;
            }
        }
        auto doc = open_input(open_context(), parts[i].name, parts[i].bytes, password_of(passwords, i));
        if (!doc) return std::unexpected(doc.error());
        // The index is taken before the push, when the size equals the position the new document
        // is about to get. Indexes stay valid while the vector grows, which references would not.
        doc_of[i] = opened.size();
        if (i < keys.size()) by_key.emplace(keys[i], opened.size());
        opened.push_back(std::move(*doc));
    }
    std::vector<combine_ns::GroupedSource> entries;
    entries.reserve(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Document& doc = opened[doc_of[i]];
        auto pages = chosen_pages(parts[i], doc);
        if (!pages) return std::unexpected(pages.error());
        // The document index doubles as the group number, telling the combining which entries come
        // from the same document. Each entry still has its own name and page selection.
        entries.emplace_back(parts[i].name, std::cref(doc), doc_of[i], std::move(*pages));
    }
    auto combined = combine_ns::combine_grouped_with(entries, merge_fields);
    if (!combined) return std::unexpected(EditError(combined.error()));
    entries.clear();
    opened.clear();
    auto bytes = write_new(std::move(combined->document));
    if (!bytes) return std::unexpected(bytes.error());
    return assemble::Combined{std::move(combined->renames), std::move(*bytes)};
}

namespace {

// The document's COS document once it exists, can be edited and its
// security allows `action`.
std::expected<const Document*, EditError> cuttable(const document::Document* doc,
                                                   std::string_view action) {
    // The checks run from the most basic to the most specific: a missing document can't be asked
    // for its editor, nor one without an editor for its permissions. The returned pointer refers
    // into the session's document and owns nothing, so it is good only while that document stays
    // open.
    if (!doc) return std::unexpected(EditError::NoSuchDocument{});
    if (!doc->editor) return std::unexpected(EditError::not_editable(doc->read_only_text()));
    const Document& cos = doc->editor->cos;
    if (!may_cut(cos)) return std::unexpected(EditError::NotPermitted{std::string(action)});
    return &cos;
}

// These phrases end up inside messages, such as "the document's security settings don't allow
// splitting the document", so they must read well in the middle of a sentence.
constexpr std::string_view kSplitting = "splitting the document";
constexpr std::string_view kExtracting = "extracting pages";

// The pages the editing store reads, where it reads some: a document shown
// with pages whose tree yields none to the store (pages held in damaged
// object streams past the decoding limit) is refused, never cut into empty
// parts or parts that lose pages silently.
std::expected<std::uint64_t, EditError> cuttable_pages(const document::Document& doc, const Document& cos,
                                                       std::string_view action) {
    auto count = dovel_organize::page_count(cos);
    if (!count) return std::unexpected(EditError(count.error()));
    const std::uint64_t shown = doc.page_count();
    // Tested ahead of the general mismatch below because it also applies to XFA forms, which that
    // check exempts, and because it can name the cause more exactly.
    if (*count == 0 && shown > 0) {
        return std::unexpected(EditError::message(
            fmt::format("{}: the document shows {} page(s), but none of its page objects can be read for editing",
                        action, shown)));
    }
    // A laid-out XFA form shows its layout's pages; any other document is
    // cut from the pages it shows, or not at all.
    if (!doc.xfa_own_form && *count != shown) {
        return std::unexpected(EditError::message(
            fmt::format("{}: the document shows {} page(s), but its page tree gives {} to edit", action, shown,
                        *count)));
    }
    // This is the page tree's count, which for a laid-out XFA form may differ from the number of
    // pages shown. Ranges are planned on this number.
    return *count;
}

}  // namespace

// Computes the ranges without making any file. For ten pages and a rule of every four, they are
// {0, 4}, {4, 8} and {8, 10}.
std::expected<std::vector<assemble::PageRange>, EditError> Session::split_plan(
    DocId id, const assemble::SplitRule& rule) const {
    auto cos = cuttable(get(id), kSplitting);
    if (!cos) return std::unexpected(cos.error());
    // Looking the document up again without a null check is sound, because cuttable has already
    // refused an id that has none.
    auto count = cuttable_pages(*get(id), **cos, kSplitting);
    if (!count) return std::unexpected(count.error());
    return combine_ns::split_ranges(*count, rule);
}

// Fills parts greedily: each page is written as a file of its own, and pages join the current part
// while the sum of those sizes stays within the limit. With sizes 40, 40, 40 and a limit of 100,
// the first two pages sum to 80, the third would make 120, so the ranges are {0, 2} and {2, 3}.
// The sum is the measure used; the joined part itself isn't written here.
std::expected<std::vector<assemble::PageRange>, EditError> Session::split_by_size_plan(
    DocId id, std::uint64_t limit) const {
    auto cos = cuttable(get(id), kSplitting);
    if (!cos) return std::unexpected(cos.error());
    if (auto readable = cuttable_pages(*get(id), **cos, kSplitting); !readable)
        return std::unexpected(readable.error());
    // The pages and bookmarks are read once and reused for every page measured below, so the tree
    // isn't walked again for each one.
    auto walked = combine_ns::read_split_source(**cos);
    if (!walked) return std::unexpected(EditError(walked.error()));
    const std::uint64_t count = walked->pages.size();
    combine_ns::Before starts;
    std::uint64_t total = 0;
    for (std::uint64_t k = 0; k < count; ++k) {
        auto one = combine_ns::extract_pages(**cos, *walked, {k});
        if (!one) return std::unexpected(EditError(one.error()));
        // The single-page file serves only to learn its size and is dropped at the end of the
        // turn.
        auto bytes = write_unchecked(clock_, *one);
        if (!bytes) return std::unexpected(bytes.error());
        const std::uint64_t m = (*bytes)->size();
        // A part that is still empty accepts its page whatever the size, so a page over the limit
        // stands alone and page 0 never becomes a cut. Testing total against the limit first keeps
        // the unsigned subtraction from wrapping, which can come up after such an oversized page.
        if (total > 0 && (total > limit || m > limit - total)) {
            starts.pages.push_back(k);
            total = 0;
        }
        // The sum sticks at the largest value instead of wrapping to a small one, which would make
        // a full part look nearly empty.
        total = m > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                     : total + m;
    }
    return combine_ns::split_ranges(count, starts);
}

namespace {

// One range of the document as a new, checked file; `walked` (the
// document's pages, when the caller has them) spares the page-tree walk.
std::expected<assemble::SplitPart, EditError> make_part(const Session& session, const Document& cos,
                                                        assemble::PageRange range,
                                                        const assemble::WalkedPages* walked) {
    // A file without pages is no part.
    if (range.second <= range.first) {
        return std::unexpected(EditError::invalid("a part of a split needs at least one page"));
    }
    std::vector<std::uint64_t> pages;
    // The check above guarantees that the end lies past the start, so this difference can't wrap
    // around.
    pages.reserve(range.second - range.first);
    for (std::uint64_t p = range.first; p < range.second; ++p) pages.push_back(p);
    auto made = walked ? combine_ns::extract_pages(cos, *walked, pages) : combine_ns::extract_pages(cos, pages);
    if (!made) return std::unexpected(EditError(made.error()));
    auto bytes = session.write_new(std::move(*made));
    if (!bytes) return std::unexpected(bytes.error());
    // Turns the zero-based, half-open range into the one-based, inclusive numbers of a SplitPart:
    // {2, 4} copies pages 2 and 3 and is reported as first 3, last 4. Only the start needs the
    // added one.
    return assemble::SplitPart{range.first + 1, range.second, std::move(*bytes)};
}

}  // namespace

// Suited to a single part, since the pages are read afresh for it. For a run of parts, call
// split_pages once and pass its result to the other overload.
std::expected<assemble::SplitPart, EditError> Session::split_part(DocId id,
                                                                  assemble::PageRange range) const {
    auto cos = cuttable(get(id), kSplitting);
    if (!cos) return std::unexpected(cos.error());
    return make_part(*this, **cos, range, nullptr);
}

std::expected<assemble::WalkedPages, EditError> Session::split_pages(DocId id) const {
    auto cos = cuttable(get(id), kSplitting);
    if (!cos) return std::unexpected(cos.error());
    auto walked = combine_ns::read_split_source(**cos);
    if (!walked) return std::unexpected(EditError(walked.error()));
    return std::move(*walked);
}

// The walked pages must come from split_pages for this same id, as the range indexes into them.
// The id is looked up and the permissions checked again on every call.
std::expected<assemble::SplitPart, EditError> Session::split_part(DocId id, assemble::PageRange range,
                                                                  const assemble::WalkedPages& pages) const {
    auto cos = cuttable(get(id), kSplitting);
    if (!cos) return std::unexpected(cos.error());
    return make_part(*this, **cos, range, &pages);
}

namespace {

// Makes one part, hands it over, and only then makes the next, so no more than one finished file
// is held here at a time. Parts already taken stay with the receiver when a later one fails.
std::expected<void, EditError> each_part(const Session& session, DocId id,
                                         const std::vector<assemble::PageRange>& ranges,
                                         const Session::PartSink& take) {
    auto walked = session.split_pages(id);
    if (!walked) return std::unexpected(walked.error());
    for (const auto& range : ranges) {
        auto part = session.split_part(id, range, *walked);
        if (!part) return std::unexpected(part.error());
        // An error from the receiver stops the run and goes back to the caller unchanged, which
        // lets a full disk, for example, end the split early.
        if (auto taken = take(std::move(*part)); !taken) return taken;
    }
    return {};
}

}  // namespace

// The plan is complete before the first part is made, so a refused document or an unreadable page
// tree means the receiver is never called.
std::expected<void, EditError> Session::split(DocId id, const assemble::SplitRule& rule,
                                              const PartSink& take) const {
    auto ranges = split_plan(id, rule);
    if (!ranges) return std::unexpected(ranges.error());
    return each_part(*this, id, *ranges, take);
}

std::expected<void, EditError> Session::split_by_size(DocId id, std::uint64_t limit,
                                                      const PartSink& take) const {
    auto ranges = split_by_size_plan(id, limit);
    if (!ranges) return std::unexpected(ranges.error());
    return each_part(*this, id, *ranges, take);
}

// Page indexes are zero-based, and their order and repeats are kept: 2, 0, 2 gives a three-page
// file with the third page at both ends.
std::expected<document::Bytes, EditError> Session::extract(
    DocId id, const std::vector<std::uint64_t>& pages) const {
    auto cos = cuttable(get(id), kExtracting);
    if (!cos) return std::unexpected(cos.error());
    // The count itself isn't needed; the call is made for its refusals.
    if (auto count = cuttable_pages(*get(id), **cos, kExtracting); !count) return std::unexpected(count.error());
    auto made = combine_ns::extract_pages(**cos, pages);
    if (!made) return std::unexpected(EditError(made.error()));
    return write_new(std::move(*made));
}

// ---- bookmarks ----

namespace {

using dovel_render::inspect::model::DestView;
using dovel_render::inspect::model::OutlineItem;

bookmarks::BookmarkRow row_of(const dovel_organize::outline::Bookmark& b) {
    bookmarks::BookmarkRow row;
    row.page = b.page;
    row.path = b.path;
    row.title = b.title;
    row.colour = b.colour;
    row.open = b.open;
    row.italic = b.italic;
    row.bold = b.bold;
    if (b.view) {
        std::vector<std::optional<float>> numbers;
        numbers.reserve(b.view->second.size());
        for (const auto& n : b.view->second) {
            // An absent operand stays as a gap in the list, so the operands after it keep their
            // positions.
            numbers.push_back(n ? std::optional<float>(static_cast<float>(*n)) : std::nullopt);
        }
        row.view = DestView::from_operands(b.view->first, numbers, numbers.size());
    }
    return row;
}

// The path is passed in by the caller, which works it out from its place in the tree walk; the
// editor's bookmarks above bring their own.
bookmarks::BookmarkRow row_of(const OutlineItem& item, std::vector<std::uint64_t> path) {
    bookmarks::BookmarkRow row;
    row.page = item.page ? std::optional<std::uint64_t>(*item.page) : std::nullopt;
    row.path = std::move(path);
    row.title = item.title;
    row.colour = item.color;
    row.view = item.view;
    row.open = item.open;
    row.italic = item.italic;
    row.bold = item.bold;
    return row;
}

// Stops at the largest value instead of wrapping, so a caller may pass a huge limit to mean "the
// rest" together with any offset.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

std::optional<bookmarks::BookmarkPage> Session::bookmark_page(DocId id, std::uint64_t offset,
                                                              std::uint64_t limit) const {
    const document::Document* doc = get(id);
    if (!doc) return std::nullopt;
    bookmarks::BookmarkPage page;
    if (doc->editor) {
        // With an editor, the listing does the paging itself, so the rows match the document as it
        // now stands for editing.
        auto [next, listed] = dovel_organize::outline::list(doc->editor->cos,
                                                            dovel_organize::outline::kListingDepth,
                                                            offset, limit);
        page.next = next;
        page.rows.reserve(listed.size());
        for (const auto& b : listed) page.rows.push_back(row_of(b));
        return page;
    }
    // One open level of the depth-first walk below. `next` is the item to visit next, so the one
    // being visited is at next - 1. The items are borrowed from the document's inspection.
    struct Level {
        const std::vector<OutlineItem>* items;
        std::size_t next = 0;
    };
    std::vector<bookmarks::BookmarkRow> all;
    std::vector<Level> stack{{&doc->info().outline, 0}};
    while (!stack.empty()) {
        Level& top = stack.back();
        if (top.next >= top.items->size()) {
            stack.pop_back();
            continue;
        }
        // The index moves on before the path is built, which is why the path subtracts one on
        // every level. For the second child of the second top-level item both levels stand at 2,
        // giving the path {1, 1}.
        const OutlineItem& item = (*top.items)[top.next++];
        std::vector<std::uint64_t> path;
        path.reserve(stack.size());
        for (const auto& l : stack) path.push_back(l.next - 1);
        all.push_back(row_of(item, std::move(path)));
        // Pushing may move the stack's storage and invalidate `top`, so it comes last in the turn.
        // `item` is unaffected, as it lives in the document's outline and not on the stack.
        // Children go on top, so they are listed before their parent's next sibling.
        if (!item.children.empty()) stack.push_back({&item.children, 0});
    }
    const std::uint64_t total = all.size();
    // An offset past the end leaves the rows empty and isn't an error. It also keeps the iterator
    // arithmetic below within the list.
    if (offset < total && limit > 0) {
        const std::uint64_t end = std::min(saturating_add(offset, limit), total);
        page.rows.assign(std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(offset)),
                         std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    // The next offset is given only if rows remain: with six rows, offset 1 and limit 3 give 4,
    // while offset 0 and limit 6 give none.
    if (saturating_add(offset, limit) < total) page.next = saturating_add(offset, limit);
    page.truncated = doc->info().outline_more;
    return page;
}

// Uses top-level bookmarks only, whichever source they come from: depth 0 in the editor's listing,
// or the outer items of the inspected outline without their children. An unknown id gives an empty
// list, the same as a document without bookmarks.
std::vector<bookmarks::SplitPoint> Session::bookmark_splits(DocId id) const {
    const document::Document* doc = get(id);
    if (!doc) return {};
    std::vector<std::pair<std::optional<std::uint64_t>, std::string>> entries;
    if (doc->editor) {
        auto listed = dovel_organize::outline::list(doc->editor->cos, 0, 0,
                                                    std::numeric_limits<std::uint64_t>::max())
                          .second;
        for (auto& b : listed) entries.emplace_back(b.page, std::move(b.title));
    } else {
        for (const auto& item : doc->info().outline) {
            entries.emplace_back(item.page ? std::optional<std::uint64_t>(*item.page) : std::nullopt,
                                 item.title);
        }
    }
    return bookmarks::split_points(std::move(entries));
}

// The outer optional is empty if there is no such document or it has no editor; errors about the
// outline or the path are in the inner result.
std::optional<std::expected<dovel_organize::outline_io::OutlineTree, dovel_organize::outline::OutlineError>>
Session::outline_tree(DocId id, const std::vector<std::uint64_t>& path) const {
    const document::Document* doc = get(id);
    if (!doc || !doc->editor) return std::nullopt;
    return dovel_organize::outline_io::outline_tree(doc->editor->cos, path);
}

}  // namespace dovel_engine::session

namespace dovel_engine::assemble {

// The bit that must accompany copying depends on the revision. Copy with modify suffices at
// revision 2 but not at 3, where copy with assemble is needed.
bool may_cut_apart(const dovel_crypt::Permissions& p) {
    if (p.owner) return true;
    const std::int32_t moving = p.revision <= 2 ? dovel_crypt::kPermModify : dovel_crypt::kPermAssemble;
    const std::int32_t need = moving | dovel_crypt::kPermCopy;
    // Both bits have to be set, so the masked value is compared with the whole mask; a test for
    // nonzero would accept either one alone.
    return (p.bits & need) == need;
}

}  // namespace dovel_engine::assemble

namespace dovel_engine::bookmarks {

// Gives one cut per page in page order. Entries (4, A), (0, B), (4, C) and D without a page become
// (0, B), (4, A): D is dropped, and C loses to A, which came first.
std::vector<SplitPoint> split_points(
    std::vector<std::pair<std::optional<std::uint64_t>, std::string>> entries) {
    std::vector<SplitPoint> points;
    points.reserve(entries.size());
    for (auto& [page, title] : entries) {
        if (page) points.emplace_back(*page, std::move(title));
    }
    // Stability keeps bookmarks of the same page in outline order, which is what lets the first
    // one win below. The sort must also precede the removal, since std::unique compares only
    // neighbours.
    std::ranges::stable_sort(points, {}, &SplitPoint::first);
    auto same_page = [](const SplitPoint& a, const SplitPoint& b) { return a.first == b.first; };
    points.erase(std::unique(points.begin(), points.end(), same_page), points.end());
    return points;
}

}  // namespace dovel_engine::bookmarks
