/*
 * Joins pages from several sources into one new document, in one of two ways. The Combiner takes
 * sources one by one and appends their pages in that order. The grouped form first merges the
 * selections that share a key, imports each file once, and then puts the pages into the requested
 * order. Along the way both gather bookmarks, attachments, page labels and the print standard, and
 * both end in the same finishing step, which writes these once all pages are in place.
 */
#include "organize/import/combine.h"

#include <unordered_set>

#include "organize/dedupe.h"
#include "organize/import/import.h"
#include "organize/pages.h"

namespace dovel_organize::import::combine {

namespace {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;

std::unexpected<OrganizeError> fail(OrganizeError e) { return std::unexpected(std::move(e)); }

std::vector<std::uint64_t> all_pages(std::uint64_t count) {
    std::vector<std::uint64_t> out(count);
    for (std::uint64_t i = 0; i < count; ++i) out[i] = i;
    return out;
}

// Repeated indices count once: [0, 0, 1] gives 2. With indices already checked against the page
// count, a result equal to that count means every page was chosen.
std::uint64_t distinct(const std::vector<std::uint64_t>& pages) {
    return std::unordered_set<std::uint64_t>(pages.begin(), pages.end()).size();
}

// Keeps the first source's identification, or compares a later one with it.
void note_standard(std::optional<Standard>& kept, bool& same, const Document& source, RefMap object_map) {
    auto standard = pdfx::PrintStandard::of(source);
    // The first source fills this even when it declares no standard, so each later source is
    // compared with the first one, not with the one before it.
    if (!kept) {
        std::optional<Document> copy;
        // The source is only borrowed during this call, while its output intents are needed at the
        // finishing step, so a copy is kept. Sources without output intents are not cloned.
        if (standard.output_intents) copy = source.clone();
        kept = Standard{std::move(standard), std::move(copy), std::move(object_map)};
    } else if (!pdfx::PrintStandard::same_as(kept->standard, standard)) {
        // Nothing sets this back to true, so a single differing source decides for the whole
        // result.
        same = false;
    }
}

// What every combining form gathers from its sources.
struct Gathered {
    std::vector<carry::Mark> marks;
    std::vector<carry::AttachmentEntry> attachments;
    std::vector<labels::LabelRange> label_ranges;
    std::optional<Standard> standard;
    // Label ranges are written at the end only if this has become true, however many ranges were
    // gathered.
    bool labels_seen = false;
    // Starts true so that a lone source, which is compared with nothing, keeps its standard.
    bool same_standard = true;
};

// The finishing steps shared by the Combiner and the grouped form.
std::expected<void, OrganizeError> finish_target(Document& document, Gathered& g) {
    // One differing source means no print standard is carried at all.
    if (g.standard && g.same_standard) {
        const Document* source = g.standard->source ? &*g.standard->source : nullptr;
        if (auto r = pdfx::carry(document, source, std::move(g.standard->standard),
                                 std::move(g.standard->object_map));
            !r) {
            return fail(r.error());
        }
    }
    // Lists the objects present now. The outline and the attachment tree are written further down,
    // so the objects made for them are not part of this pass.
    std::vector<ObjRef> objects;
    for (const std::uint32_t n : document.object_numbers()) objects.push_back(ObjRef{n, document.generation(n)});
    dedupe::dedupe_resources(document, objects, false);
    if (!g.label_ranges.empty() && g.labels_seen) {
        if (auto r = labels::set_page_label_ranges(document, g.label_ranges); !r) return fail(r.error());
    }
    if (auto r = carry::add_outline(document, g.marks); !r) return fail(r.error());
    // Renaming is on because two sources may bring the same name. The list is in source order, so
    // the earlier source keeps the plain name.
    if (auto r = carry::write_attachments(document, g.attachments, true); !r) return fail(r.error());
    return {};
}

}  // namespace

Combiner::Combiner() : document(Document::new_empty()) {}

Combiner::Combiner(bool merge) : document(Document::new_empty()), merge_fields(merge) {}

// Appends one source's chosen pages, or all of them when no selection is given. The page count,
// labels and marks change only after the import has succeeded.
std::expected<void, OrganizeError> Combiner::add(std::string_view name, const Document& source,
                                                 const Selection& pages) {
    auto walked = walk(source);
    if (!walked) return fail(walked.error());
    const std::uint64_t count = walked->size();
    std::vector<std::uint64_t> selection;
    if (pages) {
        if (auto r = check_pages(*pages, count); !r) return fail(r.error());
        selection = *pages;
    } else {
        selection = all_pages(count);
    }
    // Position of this source's first page in the result: after sources of 3 and 2 pages it is 5.
    const std::uint64_t at = pages_;
    // Labels are gathered into copies and stored back after the import, so a failed import leaves
    // the members as they were.
    auto ranges = label_ranges;
    bool seen = labels_seen;
    if (auto r = labels::collect_page_labels(source, selection, at, ranges, seen); !r) return fail(r.error());
    // The target is walked on the first call only; later calls reuse the stored state.
    if (!appending_) {
        auto target_pages = walk(document);
        if (!target_pages) return fail(target_pages.error());
        appending_ = Appending{std::move(*target_pages), {}};
    }
    auto imported = import_walked_pages(document, source, *walked, selection, at, merge_fields, &*appending_);
    if (!imported) {
        // After a failed import the stored page list may no longer match the document. Dropping it
        // makes the next call walk the target again.
        appending_.reset();
        return fail(imported.error());
    }
    pages_ += imported->new_pages.size();
    label_ranges = std::move(ranges);
    labels_seen = seen;
    renames.insert(renames.end(), std::make_move_iterator(imported->renames.begin()),
                   std::make_move_iterator(imported->renames.end()));
    const bool whole = distinct(selection) == count;
    if (!imported->new_pages.empty()) {
        // Must be worked out before the page map is moved away below. With 2 of 5 pages copied, 2
        // < 5 turns filtering on, and bookmarks leading nowhere are left out.
        const bool filter = imported->page_map.size() < count;
        marks.push_back(carry::Mark{std::string(name),
                                    carry::read_outline(source, std::move(imported->page_map), filter,
                                                        std::move(imported->dest_index)),
                                    imported->new_pages.front()});
    }
    // Attachments belong to the file and not to a page, so they come along only when every page
    // was chosen.
    if (whole) {
        if (auto r = carry::collect_attachments(document, source, attachments); !r) return fail(r.error());
    }
    note_standard(standard, same_standard, source, std::move(imported->object_map));
    return {};
}

// Callable only on an rvalue, since it moves the document and everything gathered out of the
// combiner, which must not be used afterwards.
std::expected<std::pair<Document, Renames>, OrganizeError> Combiner::finish_with_renames() && {
    Gathered g{std::move(marks), std::move(attachments), std::move(label_ranges), std::move(standard), labels_seen,
               same_standard};
    if (auto r = finish_target(document, g); !r) return fail(r.error());
    return std::pair{std::move(document), std::move(renames)};
}

std::expected<Document, OrganizeError> Combiner::finish() && {
    auto r = std::move(*this).finish_with_renames();
    if (!r) return fail(r.error());
    return std::move(r->first);
}

// Edits a copy of the object and stores it back, so its other entries are kept. An object that is
// neither a dictionary nor a stream gives an error and is not written.
std::expected<void, dovel_cos::CosError> set_outline_ends(Document& document, ObjRef outline, ObjRef first,
                                                          ObjRef last) {
    auto loaded = document.try_get_reference(outline.num, outline.generation);
    Object o = loaded && *loaded ? **loaded : Object();
    Dict* d = o.as_dict_mut();
    if (!d && o.as_stream_mut()) d = &o.as_stream_mut()->dict;
    if (!d) return std::unexpected(dovel_cos::CosError::not_dictionary(outline));
    d->set("First", Object(first));
    d->set("Last", Object(last));
    return document.set_existing(outline.num, outline.generation, std::move(o));
}

std::expected<Document, OrganizeError> combine(const std::vector<Named>& sources) {
    auto r = combine_with(sources, false);
    if (!r) return fail(r.error());
    return std::move(r->document);
}

std::expected<CombineOutcome, OrganizeError> combine_with(const std::vector<Named>& sources, bool merge) {
    std::vector<SelectedSource> selected;
    selected.reserve(sources.size());
    // An empty selection value stands for all pages of the source.
    for (const auto& [name, doc] : sources) selected.emplace_back(name, doc, std::nullopt);
    return combine_selected_with(selected, merge);
}

std::expected<CombineOutcome, OrganizeError> combine_selected_with(const std::vector<SelectedSource>& sources,
                                                                   bool merge) {
    Combiner combiner(merge);
    for (const auto& [name, doc, pages] : sources) {
        // The first failure ends the call, and the partly built document is dropped with the
        // combiner.
        if (auto r = combiner.add(name, doc.get(), pages); !r) return fail(r.error());
    }
    auto done = std::move(combiner).finish_with_renames();
    if (!done) return fail(done.error());
    return CombineOutcome{std::move(done->first), std::move(done->second)};
}

// Imports each file once even when its pages are spread over the result. For sources A[0,1], B[0],
// A[2], the files become A with pages 0, 1, 2 and B with page 0, and the segments (file, start,
// count) are (0,0,2), (1,0,1), (0,2,1). Importing gives A0 A1 A2 B0, and replaying the segments
// gives A0 A1 B0 A2.
std::expected<CombineOutcome, OrganizeError> combine_grouped_with(const std::vector<GroupedSource>& sources,
                                                                  bool merge) {
    struct File {
        std::uint64_t key;
        std::vector<std::uint64_t> pages;
        std::string name;
        // Borrowed from the caller's sources, which must live until the call returns.
        const Document* document;
        std::vector<PageItem> walked;  // the source's pages, walked once
        std::vector<ObjRef> new_pages;
    };
    struct Segment {
        // Index into the files vector; an index stays valid when that vector grows, which a
        // pointer would not.
        std::size_t file;
        std::size_t start;
        std::size_t count;
    };
    std::vector<File> files;
    std::vector<Segment> segments;
    for (const auto& [name, doc, key, selection] : sources) {
        // Sources are matched by key alone. The first one with a key supplies the name, document
        // and pages, so all sources sharing a key must mean the same document.
        std::size_t g = 0;
        while (g < files.size() && files[g].key != key) ++g;
        if (g == files.size()) {
            auto walked = walk(doc.get());
            if (!walked) return fail(OrganizeError(OrganizeError::NoPageTree{}));
            files.push_back(File{key, {}, name, &doc.get(), std::move(*walked), {}});
        }
        // Taken after the push_back above, which may move the elements, and not kept past this
        // round.
        File& file = files[g];
        const std::uint64_t count = file.walked.size();
        std::vector<std::uint64_t> indices;
        if (selection) {
            if (auto r = check_pages(*selection, count); !r) return fail(r.error());
            indices = *selection;
        } else {
            indices = all_pages(count);
        }
        // The start is the length of the file's page list before this selection is added, so the
        // segment has to be recorded before the insert.
        segments.push_back(Segment{g, file.pages.size(), indices.size()});
        file.pages.insert(file.pages.end(), indices.begin(), indices.end());
    }

    CombineOutcome outcome{Document::new_empty(), {}};
    Document& target = outcome.document;
    Gathered g;
    std::uint64_t at = 0;
    // The combined pages and taken field names, kept from one file to the next.
    auto target_pages = walk(target);
    if (!target_pages) return fail(target_pages.error());
    Appending appending{std::move(*target_pages), {}};
    for (File& file : files) {
        auto imported = import_walked_pages(target, *file.document, file.walked, file.pages, at, merge, &appending);
        if (!imported) return fail(imported.error());
        at += imported->new_pages.size();
        file.new_pages = std::move(imported->new_pages);
        outcome.renames.insert(outcome.renames.end(), std::make_move_iterator(imported->renames.begin()),
                               std::make_move_iterator(imported->renames.end()));
        if (!file.new_pages.empty()) {
            const bool filter = imported->page_map.size() < file.walked.size();
            g.marks.push_back(carry::Mark{file.name,
                                          carry::read_outline(*file.document, std::move(imported->page_map), filter,
                                                              std::move(imported->dest_index)),
                                          file.new_pages.front()});
        }
        // Counts over all segments of the file: A[0,1] and A[2] together cover a three-page A, so
        // its attachments are carried.
        if (distinct(file.pages) == file.walked.size()) {
            if (auto r = carry::collect_attachments(target, *file.document, g.attachments); !r) return fail(r.error());
        }
        note_standard(g.standard, g.same_standard, *file.document, std::move(imported->object_map));
    }

    std::vector<PageItem> order;
    std::uint64_t running = 0;
    for (const Segment& s : segments) {
        const File& file = files[s.file];
        // Positions in new_pages are read as matching those in the file's page list, so a segment
        // is replayed only if it fits inside what was imported.
        if (file.new_pages.size() >= s.start + s.count) {
            for (std::size_t i = s.start; i < s.start + s.count; ++i) order.emplace_back(file.new_pages[i], Dict{});
        }
        if (file.pages.size() >= s.start + s.count) {
            const auto first = file.pages.begin() + static_cast<std::ptrdiff_t>(s.start);
            const std::vector<std::uint64_t> part(first, first + static_cast<std::ptrdiff_t>(s.count));
            // Labels are gathered here and not in the import loop because a segment's final
            // position is known only now: 0, 2 and 3 in the example above.
            if (auto r = labels::collect_page_labels(*file.document, part, running, g.label_ranges, g.labels_seen);
                !r) {
                return fail(r.error());
            }
        }
        running = order.size();
    }
    // Pages were imported file by file; this puts them into the requested order, which the label
    // ranges gathered above already assume.
    if (auto r = rebuild(target, order); !r) return fail(r.error());
    if (auto r = finish_target(target, g); !r) return fail(r.error());
    return outcome;
}

}  // namespace dovel_organize::import::combine
