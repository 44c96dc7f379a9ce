// Comparing two open documents: their words, the word comparison and what
// is made of it (the comparison itself, a report PDF, comments on the newer
// document), and the comparison of their rendered pages.
#include "engine/compare.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string>

#include <fmt/format.h>

#include "annot/types.h"
#include "compare/compare.h"
#include "create/text.h"
#include "engine/js.h"
#include "engine/session.h"
#include "lurra/syntax/pdf.h"
#include "render/raster.h"

namespace dovel_engine::compare {

std::pair<bool, bool> weight_and_slant(std::string_view font_name) {
    std::string lower(font_name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    auto has = [&](std::string_view w) { return lower.find(w) != std::string::npos; };
    return {has("bold") || has("black") || has("heavy"), has("italic") || has("oblique")};
}

namespace {


// Grows `list` at once to half again the whole document's words as the
// pages read so far foretell (`read` words after `pages_read` of `pages`),
// capped at `limit`, rather than by doubling: each growth holds two copies
// of the list for a moment, and the untouched end of a large block costs no
// memory.
template <typename List>
void reserve_foretold(List& list, std::uint64_t read, std::size_t pages_read, std::size_t pages,
                      std::uint64_t limit) {
    if (read <= list.capacity()) return;
    const double foretold =
        static_cast<double>(read) * static_cast<double>(pages) / static_cast<double>(pages_read) * 1.5;
    const double capped = std::min(foretold, static_cast<double>(limit));
    if (capped > static_cast<double>(read) && capped < 1e12)
        list.reserve(std::max<std::size_t>(static_cast<std::size_t>(capped), read));
}

// A document's words as the comparison aligns them: the hash of every word
// in reading order and where each page's words start. Eight bytes a word
// rather than the word itself: the texts and boxes of the few words a
// comparison reports are read again afterwards.
struct HashedWords {
    std::vector<std::uint64_t> hashes;
    std::vector<std::uint64_t> page_starts;  // page i's words are [page_starts[i], page_starts[i + 1])
};

// Reads the hashes of `doc`'s words; false as soon as they would pass
// `limit`.
bool read_hashed_words(const document::Document& doc, HashedWords& out, std::uint64_t limit) {
    auto renderer = document::one_shot_renderer(doc);
    const std::size_t pages = doc.info().pages.size();
    out.page_starts.reserve(pages + 1);
    out.page_starts.push_back(0);
    for (std::size_t i = 0; i < pages; ++i) {
        auto rendered = renderer.render(dovel_render::raster::RenderRequest::text(i));
        if (!rendered.error && rendered.text) {
            const auto words = js::page_words(*rendered.text, doc.info().pages[i]);
            if (words.size() > limit || out.hashes.size() > limit - words.size()) return false;
            reserve_foretold(out.hashes, out.hashes.size() + words.size(), i + 1, pages, limit);
            for (const auto& w : words) out.hashes.push_back(dovel_compare::hash(w.text));
        }
        out.page_starts.push_back(out.hashes.size());
    }
    return true;
}

// The words at `indices` (ascending, no repeats) of a document whose hashes
// were read as `known`, in that order; none when a page no longer gives
// the words it gave, so the caller can fall back on reading every word.
std::optional<std::vector<dovel_compare::Word>> fetch_words(const document::Document& doc, const HashedWords& known,
                                                            std::span<const std::uint64_t> indices) {
    std::vector<dovel_compare::Word> out;
    if (indices.empty()) return out;
    out.reserve(indices.size());
    auto renderer = document::one_shot_renderer(doc);
    std::size_t at = 0;
    while (at < indices.size()) {
        const auto start = std::upper_bound(known.page_starts.begin(), known.page_starts.end(), indices[at]);
        if (start == known.page_starts.begin() || start == known.page_starts.end()) return std::nullopt;
        const std::size_t page = static_cast<std::size_t>(start - known.page_starts.begin()) - 1;
        const std::uint64_t first = known.page_starts[page], end = known.page_starts[page + 1];
        if (page >= doc.info().pages.size()) return std::nullopt;
        auto rendered = renderer.render(dovel_render::raster::RenderRequest::text(page));
        if (rendered.error || !rendered.text) return std::nullopt;
        auto words = js::page_words(*rendered.text, doc.info().pages[page]);
        if (words.size() != end - first) return std::nullopt;
        for (; at < indices.size() && indices[at] < end; ++at) {
            auto& w = words[indices[at] - first];
            if (dovel_compare::hash(w.text) != known.hashes[indices[at]]) return std::nullopt;
            out.push_back({std::move(w.text), static_cast<std::uint32_t>(page), w.rect});
        }
    }
    return out;
}

}  // namespace

}  // namespace dovel_engine::compare

namespace dovel_engine::document {

bool Document::words_within(std::vector<dovel_compare::Word>& out, std::uint64_t limit) const {
    auto renderer = document::one_shot_renderer(*this);
    for (std::size_t i = 0; i < info().pages.size(); ++i) {
        auto rendered = renderer.render(dovel_render::raster::RenderRequest::text(i));
        if (rendered.error || !rendered.text) continue;
        auto words = js::page_words(*rendered.text, info().pages[i]);
        if (words.size() > limit || out.size() > limit - words.size()) return false;
        compare::reserve_foretold(out, out.size() + words.size(), i + 1, info().pages.size(), limit);
        for (auto& w : words)
            out.push_back({std::move(w.text), static_cast<std::uint32_t>(i), w.rect});
    }
    return true;
}

std::vector<dovel_compare::Word> Document::words() const {
    std::vector<dovel_compare::Word> out;
    words_within(out, UINT64_MAX);
    return out;
}

}  // namespace dovel_engine::document

namespace dovel_engine::session {

using error::EditError;

namespace {

std::unexpected<EditError> too_many_words(std::uint64_t limit) {
    return std::unexpected(EditError::message(
        fmt::format("the documents hold more than {} words together; compare smaller documents", limit)));
}

}  // namespace

namespace {

// The comparison of every word of both documents, read in full.
std::expected<dovel_compare::Comparison, EditError> compare_read_in_full(const document::Document& old_doc,
                                                                        const document::Document& new_doc,
                                                                        std::uint64_t limit) {
    std::vector<dovel_compare::Word> old_words, new_words;
    if (!old_doc.words_within(old_words, limit)) return too_many_words(limit);
    if (&old_doc == &new_doc) {
        if (old_words.size() > limit - old_words.size()) return too_many_words(limit);
        return dovel_compare::compare(old_words, old_words);
    }
    if (!new_doc.words_within(new_words, limit - old_words.size())) return too_many_words(limit);
    return dovel_compare::compare(old_words, new_words);
}

// The indices of the words a comparison made of `runs` reports on one side
// of `count` words: the runs' words and the neighbours of empty sides.
std::vector<std::uint64_t> reported_words(std::span<const dovel_compare::Stretch> runs, bool new_side,
                                          std::uint64_t count) {
    std::vector<std::uint64_t> out;
    for (const auto& run : runs) {
        const std::uint64_t begin = new_side ? run.new_begin : run.old_begin;
        const std::uint64_t end = new_side ? run.new_end : run.old_end;
        for (std::uint64_t i = begin; i < end; ++i) out.push_back(i);
        if (begin == end)
            if (const auto n = dovel_compare::neighbour_index(end, count)) out.push_back(*n);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace

std::expected<dovel_compare::Comparison, EditError> Session::compare(DocId old_id, DocId new_id) const {
    const document::Document* old_doc = get(old_id);
    if (!old_doc) return std::unexpected(EditError::NoSuchDocument{});
    const document::Document* new_doc = get(new_id);
    if (!new_doc) return std::unexpected(EditError::NoSuchDocument{});
    if (auto allowed = old_doc->check_copying(); !allowed) return std::unexpected(allowed.error());
    if (auto allowed = new_doc->check_copying(); !allowed) return std::unexpected(allowed.error());
    const std::uint64_t limit = compare_word_limit_;
    // The words are aligned by their hashes alone; only the words of the
    // changes are then read again, with their texts and boxes.
    compare::HashedWords old_hashed, new_hashed;
    if (!compare::read_hashed_words(*old_doc, old_hashed, limit)) return too_many_words(limit);
    // A document compared with itself is read once; its words count twice
    // against the limit all the same.
    const bool same = old_doc == new_doc;
    if (same) {
        if (old_hashed.hashes.size() > limit - old_hashed.hashes.size()) return too_many_words(limit);
    } else if (!compare::read_hashed_words(*new_doc, new_hashed, limit - old_hashed.hashes.size())) {
        return too_many_words(limit);
    }
    const compare::HashedWords& new_side = same ? old_hashed : new_hashed;
    const std::uint64_t old_count = old_hashed.hashes.size(), new_count = new_side.hashes.size();
    std::vector<dovel_compare::Stretch> runs;
    {
        std::vector<dovel_compare::Op> script;
        script.reserve(std::max(old_count, new_count));
        dovel_compare::diff(old_hashed.hashes, new_side.hashes, script, 0);
        runs = dovel_compare::stretches(script);
    }
    const auto old_indices = reported_words(runs, false, old_count);
    const auto new_indices = reported_words(runs, true, new_count);
    auto old_words = compare::fetch_words(*old_doc, old_hashed, old_indices);
    auto new_words = old_words ? compare::fetch_words(*new_doc, new_side, new_indices) : std::nullopt;
    // A page that reads differently the second time: compare every word.
    if (!old_words || !new_words) return compare_read_in_full(*old_doc, *new_doc, limit);
    const auto look_up = [](const std::vector<std::uint64_t>& indices, const std::vector<dovel_compare::Word>& words) {
        return [&indices, &words](std::uint64_t i) -> const dovel_compare::Word& {
            return words[static_cast<std::size_t>(std::lower_bound(indices.begin(), indices.end(), i) -
                                                  indices.begin())];
        };
    };
    return dovel_compare::changes_of(runs, old_count, new_count, look_up(old_indices, *old_words),
                                     look_up(new_indices, *new_words));
}

std::expected<dovel_compare::Comparison, EditError> Session::compare_pages(
    DocId old_id, DocId new_id, const std::vector<std::uint64_t>& pages) const {
    auto result = compare(old_id, new_id);
    if (!result || pages.empty()) return result;
    std::erase_if(result->changes, [&](const dovel_compare::Change& c) {
        return std::none_of(pages.begin(), pages.end(), [&](std::uint64_t p) {
            return c.new_.first_page <= p && p <= c.new_.last_page;
        });
    });
    return result;
}

namespace {

// What the report calls the two documents: their names, or where the names
// are the same, their paths, or failing that the names with the documents'
// numbers, so that the report never names two documents alike.
std::pair<std::string, std::string> told_apart(const document::Document& old_doc, DocId old_id,
                                               const document::Document& new_doc, DocId new_id) {
    if (old_doc.name != new_doc.name || old_id == new_id) return {old_doc.name, new_doc.name};
    if (old_doc.path && new_doc.path && *old_doc.path != *new_doc.path)
        return {document::path_text(*old_doc.path), document::path_text(*new_doc.path)};
    return {fmt::format("{} (document {})", old_doc.name, old_id), fmt::format("{} (document {})", new_doc.name, new_id)};
}

}  // namespace

std::expected<document::Bytes, EditError> Session::compare_report_of(
    DocId old_id, DocId new_id, const std::vector<std::uint64_t>& pages) const {
    auto result = compare_pages(old_id, new_id, pages);
    if (!result) return std::unexpected(result.error());
    const auto [old_name, new_name] = told_apart(*get(old_id), old_id, *get(new_id), new_id);
    const std::string text = dovel_compare::report(*result, old_name, new_name);
    auto made = dovel_create::from_text_escaped("Compare Report", text, kTextPageWidth, kTextPageHeight, kTextSize);
    if (!made) return std::unexpected(EditError(made.error()));
    return write_new(std::move(made->first));
}

namespace {

std::string quoted_side(std::string_view text) { return fmt::format("\"{}\"", text); }

}  // namespace

std::expected<std::uint64_t, EditError> Session::mark_differences_of(DocId old_id, DocId new_id,
                                                                     const std::vector<std::uint64_t>& pages) {
    auto result = compare_pages(old_id, new_id, pages);
    if (!result) return std::unexpected(result.error());
    namespace types = dovel_annot::types;
    std::vector<edit::Edit> comments;
    for (const auto& change : result->changes) {
        types::NewAnnotation a;
        a.page = change.new_.first_page;
        a.author = "Compare";
        a.style.opacity = 1;
        a.style.width = 1;
        switch (change.kind) {
            case dovel_compare::ChangeKind::Inserted:
                a.contents = "Inserted: " + quoted_side(change.new_.text);
                a.style.color = {0.2, 0.75, 0.3};
                break;
            case dovel_compare::ChangeKind::Deleted:
                a.contents = "Deleted: " + quoted_side(change.old.text);
                a.style.color = {0.9, 0.25, 0.25};
                break;
            case dovel_compare::ChangeKind::Replaced:
                a.contents = "Replaced: " + quoted_side(change.old.text) + " with " + quoted_side(change.new_.text);
                a.style.color = {0.2, 0.45, 0.95};
                break;
        }
        if (!change.new_.rects.empty()) {
            types::shapes::Markup markup;
            markup.kind = types::MarkupKind::Highlight;
            for (const auto& [x0, y0, x1, y1] : change.new_.rects)
                markup.quads.push_back({x0, y1, x1, y1, x0, y0, x1, y0});
            a.shape = std::move(markup);
        } else if (change.new_.anchor) {
            const auto& r = *change.new_.anchor;
            a.shape = types::shapes::Note{{r[0], r[3]}, types::NoteIcon::Note};
        } else {
            continue;
        }
        comments.push_back(edit::AddAnnotation{std::move(a)});
    }
    if (comments.empty()) return 0;
    const std::uint64_t count = comments.size();
    auto applied = apply_reporting(new_id, edit::Batch{"Mark differences", std::move(comments)});
    if (!applied) return std::unexpected(applied.error());
    return count;
}

namespace {

// The user-space rectangle of a region of a page rendered `image_width`
// pixels wide.
std::array<double, 4> region_to_user(const dovel_render::inspect::model::PageInfo& page,
                                     std::uint32_t image_width, const dovel_compare::Region& region) {
    const float w = std::max(page.width, 0.001f), h = std::max(page.height, 0.001f);
    const float s = static_cast<float>(image_width) / w;
    const auto [bx0, by0, bx1, by1] = page.box;
    const auto map = [&](std::uint32_t px, std::uint32_t py) -> std::array<float, 2> {
        const float fx = static_cast<float>(px) / s / w, fy = static_cast<float>(py) / s / h;
        switch (page.rotation) {
            case 90: return {bx0 + fy * (bx1 - bx0), by0 + fx * (by1 - by0)};
            case 180: return {bx1 - fx * (bx1 - bx0), by0 + fy * (by1 - by0)};
            case 270: return {bx1 - fy * (bx1 - bx0), by1 - fx * (by1 - by0)};
            default: return {bx0 + fx * (bx1 - bx0), by1 - fy * (by1 - by0)};
        }
    };
    const auto a = map(region[0], region[1]), b = map(region[2], region[3]);
    return {std::min(a[0], b[0]), std::min(a[1], b[1]), std::max(a[0], b[0]), std::max(a[1], b[1])};
}

}  // namespace

std::expected<std::vector<Session::VisualDifference>, EditError> Session::compare_visual(DocId old_id,
                                                                                        DocId new_id,
                                                                                        float dpi) const {
    const document::Document* old_doc = get(old_id);
    if (!old_doc) return std::unexpected(EditError::NoSuchDocument{});
    const document::Document* new_doc = get(new_id);
    if (!new_doc) return std::unexpected(EditError::NoSuchDocument{});
    auto old_renderer = document::one_shot_renderer(*old_doc);
    auto new_renderer = document::one_shot_renderer(*new_doc);
    // A resolution that is not a number counts as the lowest.
    const float clamped = std::isnan(dpi) ? kMinCompareDpi : std::clamp(dpi, kMinCompareDpi, kMaxCompareDpi);
    const float scale = clamped / 72;
    std::vector<VisualDifference> out;
    const std::size_t pages = std::min(old_doc->info().pages.size(), new_doc->info().pages.size());
    for (std::size_t i = 0; i < pages; ++i) {
        dovel_render::raster::RenderRequest request;
        request.page = i;
        request.scale = scale;
        const auto old_page = old_renderer.render(request);
        if (old_page.error || old_page.pixels.empty()) continue;
        const auto new_page = new_renderer.render(request);
        if (new_page.error || new_page.pixels.empty()) continue;
        const auto regions = dovel_compare::visual_regions({new_page.pixels.bytes(), new_page.width, new_page.height},
                                                           {old_page.pixels.bytes(), old_page.width, old_page.height},
                                                           kCompareThreshold);
        for (const auto& region : regions)
            out.push_back({i, region_to_user(new_doc->info().pages[i], new_page.width, region)});
    }
    return out;
}

}  // namespace dovel_engine::session
