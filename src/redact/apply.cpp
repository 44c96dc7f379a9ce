/*
 * Applies the chosen redaction marks in a fixed order of steps and returns an error at the first
 * one that fails. Marks are checked, grouped by page and given their overlays while the document
 * is only read; then each marked page is redacted, and document-wide steps cut, verify and scrub
 * what remains. One ApplyRun links the two halves: the page steps fill it with removed texts,
 * tallies, doomed objects and pruned patterns, which the later steps use. Overlays are stamped
 * before the verification walk, so that walk has to leave their streams out.
 */
#include "redact/apply.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "cos/save_order.h"
#include "edit/place.h"
#include "fonts/undrawn.h"
#include "model/document_source.h"
#include "platform/progress.h"
#include "redact/annots.h"
#include "redact/apply_run.h"
#include "redact/globals.h"
#include "redact/interp/unlink.h"
#include "redact/interp/walk.h"
#include "redact/overlay.h"
#include "redact/pattern_guard.h"
#include "redact/tags.h"
#include "xfa/pdf/strip.h"

namespace dovel_redact {

namespace {

using dovel_cos::budget::ImageBudget;

using Selection = std::optional<std::span<const std::size_t>>;

// No list selects every page, while an empty list selects none, so a run with an empty list ends
// in NoMarks.
bool selected(const Selection& pages, std::size_t page) {
    return !pages || std::find(pages->begin(), pages->end(), page) != pages->end();
}

// The closing words hold because this refusal comes before the first change. Pages are 0-based in
// a mark and 1-based in the sentence.
std::string overlay_refusal(const Mark& mark, char32_t c) {
    return dovel_fonts::undrawable_message(fmt::format("the overlay text of a redaction mark on page {}", mark.page + 1),
                                           c) +
           "; change or clear that mark's overlay text, then apply again (nothing was redacted)";
}

// Whether the page's resources (inherited, resolved) have a /Pattern entry.
bool uses_patterns(const Document& doc, const dovel_model::Page& page) {
    const Object* value = page.dict.get("Resources");
    if (!value) return false;
    auto resources = interp::resolved_dict(doc, *value);
    // The key alone counts, even with an empty dictionary behind it. Resources that can't be
    // resolved count as having no patterns.
    return resources && resources->contains("Pattern");
}

// What is still under the marks of every group, the overlays left out.
std::expected<std::uint64_t, RedactError> still_found(Document& doc, std::span<const PageGroup> groups,
                                                      std::span<const ObjRef> created) {
    std::uint64_t total = 0;
    // The walk gets a budget of its own with nothing remaining, so verifying takes nothing from
    // the caller's image allowance.
    ImageBudget nothing(doc);
    nothing.remaining = 0;
    // Nothing changes while the pages are read.
    const auto pages = dovel_model::pages(doc);
    for (const PageGroup& group : groups) {
        // The page loop of apply_within passes over a page number beyond the list; here it is an
        // error, so such a page can't end in a successful report.
        if (group.page >= pages.size()) return std::unexpected(RedactError(RedactError::UnreadablePage{group.page + 1}));
        const auto& page = pages[group.page];
        auto content = page_streams(doc, page.dict, group.page);
        if (!content) return std::unexpected(std::move(content.error()));
        std::vector<std::vector<std::uint8_t>> pieces;
        for (std::size_t i = 0; i < content->streams.size(); ++i) {
            const auto ref = content->streams[i].as_ref();
            // Overlay text lies under the marks on purpose and would be counted as found. Entries
            // of streams and bytes go together by index, and a stream without a reference is still
            // walked.
            if (ref && std::find(created.begin(), created.end(), *ref) != created.end()) continue;
            pieces.push_back(std::move(content->bytes[i]));
        }
        const Object* value = page.dict.get("Resources");
        // Without readable resources the content is walked with an empty dictionary rather than
        // passed over.
        const Dict resources = value ? interp::resolved_dict(doc, *value).value_or(Dict{}) : Dict{};
        const std::vector<Rect> areas = group.areas();
        // The tallies of this walk are dropped; only out.found counts, so the report's numbers
        // aren't doubled.
        interp::Tally scratch;
        interp::Output out;
        interp::Scope scope(areas, true, scratch, DecodeBudget::page(), nothing);
        interp::process(out, doc, scope, pieces, resources);
        total += out.found;
    }
    return total;
}

// A redacted page's thumbnail is a picture of the page as it was, and its
// private data (/PieceInfo) is another application's copy of what it held:
// both leave the page with the content under the marks.
std::expected<void, RedactError> drop_page_copies(Document& doc, ObjRef page, Applied& report) {
    const auto object = doc.get(page.num, page.generation);
    const Dict* dict = dict_of(object.get());
    if (!dict) return {};
    // Both flags are read before the update, since afterwards the keys are gone and the counts
    // below could not tell which of them the page had.
    const bool thumb = dict->contains("Thumb");
    const bool private_data = dict->contains("PieceInfo");
    if (!thumb && !private_data) return {};
    auto updated = doc.update_dict(page, [](Dict& d) {
        d.remove("Thumb");
        d.remove("PieceInfo");
    });
    if (!updated) return std::unexpected(RedactError(std::move(updated.error())));
    report.thumbnails_removed += thumb ? 1 : 0;
    report.private_data_removed += private_data ? 1 : 0;
    return {};
}

// The trailer keys a file's cross-reference and its readers use; any other
// key is a writer's own and may refer to anything, the old content of a
// redacted page included, which a full save would then keep.
constexpr std::string_view kTrailerKeys[] = {"Size",  "Prev", "Root",   "Encrypt",     "Info",   "ID",    "XRefStm",
                                             "Type",  "W",    "Index",  "Filter",      "DecodeParms", "Length",
                                             "DocChecksum"};

void drop_private_trailer_keys(Document& doc) {
    // Names are gathered first and removed afterwards, because removing an entry would upset the
    // loop over the trailer. They are copied as strings, so they don't depend on the entries being
    // removed.
    std::vector<std::string> unknown;
    for (const auto& [key, value] : doc.trailer)
        if (std::find(std::begin(kTrailerKeys), std::end(kTrailerKeys), key.view()) == std::end(kTrailerKeys))
            unknown.emplace_back(key.view());
    for (const auto& key : unknown) doc.trailer.remove(key);
}

}  // namespace

std::expected<Applied, RedactError> apply_within(Document& doc, Selection pages, ImageBudget& images) {
    // Steps up to the overlays only read the document.
    auto [all, unusable] = marks_checked(doc);
    // Unusable marks on pages outside the selection don't refuse the run.
    const auto without_area = static_cast<std::uint64_t>(
        std::count_if(unusable.begin(), unusable.end(), [&](std::size_t p) { return selected(pages, p); }));
    if (without_area > 0) {
        // The count is of marks, the list is of pages: unusable entries 2, 0, 0 give a count of 3
        // and the pages 1 and 3.
        std::vector<std::uint64_t> where;
        for (const std::size_t p : unusable)
            if (selected(pages, p)) where.push_back(p + 1);
        std::sort(where.begin(), where.end());
        where.erase(std::unique(where.begin(), where.end()), where.end());
        return std::unexpected(RedactError(RedactError::MarksWithoutArea{without_area, std::move(where)}));
    }
    // The groups keep pointers into this vector, so it must not grow or lose elements once they
    // are built.
    std::vector<Mark> chosen;
    for (auto& m : all)
        if (selected(pages, m.page)) chosen.push_back(std::move(m));
    if (chosen.empty()) return std::unexpected(RedactError(RedactError::NoMarks{}));
    for (const Mark& mark : chosen)
        if (auto c = dovel_fonts::first_undrawable(mark.overlay_text))
            return std::unexpected(RedactError(RedactError::Message{overlay_refusal(mark, *c)}));
    // Taken before anything is unlinked; globals::unshare needs it near the end, when the document
    // no longer shows what was reachable at first.
    auto reachable = dovel_cos::writer::reachable_objects(doc);
    if (!reachable) return std::unexpected(RedactError(std::move(reachable.error())));

    ApplyRun run(images);
    std::vector<PageGroup> groups;
    for (const Mark& mark : chosen) {
        // Only neighbouring marks are joined, so the marks of a page must follow one another.
        // Pages 0, 0, 2 give two groups; 0, 2, 0 would give three, with page 0 worked on twice.
        if (groups.empty() || groups.back().page != mark.page) groups.push_back(PageGroup{mark.page, {}});
        groups.back().marks.push_back(&mark);
    }
    run.report.marks_applied = chosen.size();
    run.report.pages_redacted = groups.size();

    std::vector<std::size_t> group_pages;
    std::unordered_set<std::size_t> marked;
    for (const auto& g : groups) group_pages.push_back(g.page), marked.insert(g.page);
    // The pages as they are before any change; the overlays are built from
    // the marks alone, so the list still holds when the resources are made
    // the pages' own.
    const auto listed = dovel_model::pages(doc);
    // Noted before the content step, which prunes the pages' resources; later it widens the
    // pattern guard to the whole document.
    bool pattern_pages = false;
    for (const auto& g : groups)
        if (g.page < listed.size() && uses_patterns(doc, listed[g.page])) pattern_pages = true;

    std::vector<overlay::PageOverlay> overlays;
    // One budget is handed on from page to page, so many small overlays can together use it up and
    // refuse the run.
    std::uint64_t overlay_budget = overlay::kBudget;
    for (const auto& g : groups) {
        std::vector<Mark> marks;
        for (const Mark* m : g.marks) marks.push_back(*m);
        auto built = overlay::content(g.page, marks, overlay_budget);
        if (!built) return std::unexpected(std::move(built.error()));
        overlays.push_back(std::move(*built));
    }

    // From here on the document changes.
    if (auto l = localize_resources(doc, group_pages, listed); !l)
        return std::unexpected(RedactError(std::move(l.error())));
    // Listed again because localize_resources has changed the marked pages since the first list
    // was made.
    run.pages = dovel_model::pages(doc);
    std::vector<ObjRef> page_refs;
    page_refs.reserve(run.pages.size());
    for (const auto& p : run.pages) page_refs.push_back(p.reference);
    annots::Run annotations(doc, std::move(page_refs));
    // The progress step gets the number of pages already done: 0, 1, 2 for three groups.
    std::size_t redacted = 0;
    for (const auto& g : groups) {
        // Each page redacted is a step of the caller's progress; a job called
        // off stops here, its working copy dropped.
        if (!dovel_platform::progress::step(redacted++, groups.size(), fmt::format("page {}", g.page + 1)))
            return std::unexpected(
                RedactError(dovel_edit::EditError::message(std::string(dovel_platform::progress::kCancelled))));
        if (auto c = redact_page_content(doc, g, run); !c) return std::unexpected(std::move(c.error()));
        // Such a page has no reference to give the next steps. The verification walk refuses it
        // later.
        if (g.page >= run.pages.size()) continue;
        std::vector<ObjRef> refs;
        for (const Mark* m : g.marks) refs.push_back(m->annotation);
        if (auto a = annotations.page(doc, run.pages[g.page].reference, g.areas(), refs, run.report); !a)
            return std::unexpected(std::move(a.error()));
        if (auto d = drop_page_copies(doc, run.pages[g.page].reference, run.report); !d)
            return std::unexpected(std::move(d.error()));
    }
    // Asked once for all pages. The budget is the caller's, so one that already counts a refusal
    // on entry also ends the run here.
    if (images.refused > 0) return std::unexpected(RedactError(RedactError::ImagesOverBudget{}));
    if (auto f = annotations.finish(doc, run.report); !f) return std::unexpected(std::move(f.error()));

    if (dovel_xfa::pdf::strip::xfa_shape(doc)) {
        auto stripped = dovel_xfa::pdf::strip::strip(doc);
        if (!stripped)
            return std::unexpected(RedactError(dovel_edit::EditError::message(stripped.error().message())));
        // Stays false when the strip ran but took out no packets.
        run.report.xfa_removed = !stripped->packets.empty();
    }

    // The overlays are in page order: one walk of the page tree finds them
    // all (placing one changes only its own page).
    const dovel_model::DocumentSource source(doc);
    dovel_model::PageCursor cursor(source);
    for (const auto& o : overlays) {
        // Marks without a fill colour give no bytes, so the report may list fewer created streams
        // than redacted pages.
        if (o.bytes.empty()) continue;
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(o.bytes.data()), o.bytes.size());
        const auto page = cursor.at(o.page);
        if (!page) return std::unexpected(RedactError(dovel_edit::EditError::page(o.page)));
        auto placed = dovel_edit::place::stamp(doc, *page, overlay::kKind, bytes);
        if (!placed) return std::unexpected(RedactError(std::move(placed.error())));
        run.report.created.push_back(*placed);
    }

    // A page the page tree no longer lists (one a form's layout replaced)
    // would still be saved, with all it shows, through the structure tree.
    auto unlisted = tags::drop_unlisted_pages(doc);
    if (!unlisted) return std::unexpected(std::move(unlisted.error()));
    run.report.tags_cleaned += *unlisted;

    // The page steps gathered these references; they are cut before still_found, so that the
    // verification reads the pages with them gone.
    if (auto u = interp::prune::unlink_doomed(doc, run.doomed, run.doomed_objects); !u)
        return std::unexpected(std::move(u.error()));
    if (auto u = interp::prune::unlink_pruned_patterns(doc, run.pruned_patterns); !u)
        return std::unexpected(std::move(u.error()));

    auto found = still_found(doc, groups, run.report.created);
    if (!found) return std::unexpected(std::move(found.error()));
    // A single item is enough to refuse the whole run, whichever page it was found on.
    if (*found > 0) return std::unexpected(RedactError(RedactError::StillFound{*found}));

    // Every page is guarded when a removed appearance may also be drawn elsewhere. After an
    // overflow the appearance set is incomplete and can't answer that, so sharing is assumed; the
    // search through unmarked pages comes last and only when there is something to look for.
    const bool whole = annotations.overflow() || pattern_pages ||
                       (annotations.has_appearances() && annotations.shares_appearances(doc, marked));
    std::vector<std::size_t> guarded = group_pages;
    if (whole) {
        // The list of marked pages is overwritten with all page indices: four pages give 0, 1, 2,
        // 3.
        guarded.resize(dovel_model::pages(doc).size());
        for (std::size_t i = 0; i < guarded.size(); ++i) guarded[i] = i;
    }
    // uses_patterns looks only at a page's own resources, so a pattern found deeper, as in a form,
    // may show only in pruned_patterns.
    const bool flag = pattern_pages || !run.pruned_patterns.empty();
    if (auto g = pattern_guard::check(doc, guarded, flag); !g) return std::unexpected(std::move(g.error()));
    // There is at least one group, since an empty choice of marks was refused above.
    if (auto g = pattern_guard::check_pruned_unreachable(doc, run.pruned_patterns, groups.front().page + 1); !g)
        return std::unexpected(std::move(g.error()));

    // Tells the three steps that search for run.texts whether the list is whole or was cut short.
    const bool complete = !run.cut_short;
    auto scrubbed = metadata::scrub(doc, run.texts, complete);
    if (!scrubbed) return std::unexpected(RedactError(std::move(scrubbed.error())));
    run.report.metadata_removed = scrubbed->removed;
    run.report.pdfa = scrubbed->pdfa;
    run.report.pdfua = scrubbed->pdfua;

    // Goes on with what the page steps left of the allowance. What unshare uses is not written
    // back to the caller's budget.
    ImageBudget left(doc);
    left.remaining = images.remaining;
    left.refused = 0;
    auto unshared = globals::unshare(doc, *reachable, left);
    if (!unshared) return std::unexpected(std::move(unshared.error()));
    run.report.images_unshared = *unshared;

    drop_private_trailer_keys(doc);
    std::string overlay;
    for (const auto& g : groups) {
        for (const Mark* m : g.marks) {
            // The first text that isn't empty wins, in page order: "", "Withheld", "Other" gives
            // "Withheld".
            if (overlay.empty()) overlay = m->overlay_text;
        }
    }
    run.report.descriptions_replaced = elsewhere::replace_descriptions(doc, run.texts, complete, overlay);
    // Runs after the scrubbing and the replacing, so it reports what is still there once both are
    // done.
    run.report.leftovers = elsewhere::find(doc, run.texts, complete);
    const auto& t = run.tally;
    run.report.glyphs_removed = t.glyphs_removed;
    run.report.images_removed = t.images_removed;
    run.report.images_cleared = t.images_cleared;
    run.report.paths_removed = t.paths_removed;
    run.report.paths_clipped = t.paths_clipped;
    run.report.forms_rewritten = t.forms_rewritten;
    run.report.forms_removed = t.forms_removed;
    run.report.properties_cleaned = t.properties_cleaned;
    // The old content streams are still objects of the document. A save that only appended to the
    // file would keep their bytes, so it has to be written anew.
    doc.full_rewrite = true;
    doc.fresh_id = true;
    // A member isn't moved on return by itself; without std::move the whole report would be
    // copied.
    return std::move(run.report);
}

std::expected<Applied, RedactError> apply(Document& doc, Selection pages) {
    Document copy = doc.clone();
    // Made for the copy, which is the document the run reads and changes.
    ImageBudget images(copy);
    auto applied = apply_within(copy, pages, images);
    if (applied) doc = std::move(copy);
    return applied;
}

std::string redacted_file_name(std::string_view name) {
    std::string_view stem = name;
    // For a shorter name, size() - 4 would wrap round and substr would throw.
    if (stem.size() >= 4) {
        const auto tail = stem.substr(stem.size() - 4);
        // Folds ASCII letters only, whatever the locale, so "x.Pdf" loses its ending too.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(tail[0]) == '.' && lower(tail[1]) == 'p' && lower(tail[2]) == 'd' && lower(tail[3]) == 'f')
            stem.remove_suffix(4);
    }
    // The suffix isn't doubled, so "a_Redacted.pdf" gets its own name back. The comparison minds
    // case: "a_redacted.pdf" becomes "a_redacted_Redacted.pdf". Other endings stay, as in
    // "notes.txt_Redacted.pdf".
    if (stem.ends_with("_Redacted")) return std::string(stem) + ".pdf";
    return std::string(stem) + "_Redacted.pdf";
}

}  // namespace dovel_redact
