/*
 * Runs the content of one page through the interpreter with the areas marked on it, stores the
 * streams that changed as new objects and points the page at them. The page's resources are then
 * pruned against the new bytes, and where the document has a structure tree, the elements whose
 * content changed are cleaned. ApplyRun carries what outlives the page: tallies, gathered text,
 * the text allowance and the lists of objects marked for removal. The page dictionary is written
 * after the pruning, and the tags are cleaned after that, because they compare the stored page
 * with the old bytes.
 */
#include <set>
#include <unordered_set>

#include "content/pieces.h"
#include "model/document_source.h"
#include "redact/apply_run.h"
#include "redact/interp/prune.h"
#include "redact/interp/walk.h"
#include "redact/tags.h"
#include "redact/type3.h"

namespace dovel_redact {

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Stream;

// Bytes a rewritten stream is decoded again to at most.
constexpr std::uint64_t kRedecodeLimit = 268'435'456;

// Lets the steps below return a CosError as the RedactError this function promises, in one
// expression.
std::unexpected<RedactError> cos(CosError e) { return std::unexpected(RedactError(std::move(e))); }

// Serves the old and the new version of the page alike, so that the tag comparison sees both
// joined by the same rule.
std::vector<std::uint8_t> joined(std::span<const std::vector<std::uint8_t>> pieces) {
    return dovel_content::Pieces::join(pieces).bytes;
}

}  // namespace

// Keeps the order of the marks and does not merge overlapping or equal rectangles. A group without
// marks gives an empty list.
std::vector<Rect> PageGroup::areas() const {
    std::vector<Rect> out;
    for (const Mark* m : marks) out.insert(out.end(), m->areas.begin(), m->areas.end());
    return out;
}

std::expected<void, RedactError> redact_page_content(Document& doc, const PageGroup& group, ApplyRun& run) {
    // group.page counts from zero and errors name pages from one: index 4 is reported as page 5.
    if (group.page >= run.pages.size())
        return std::unexpected(RedactError(RedactError::UnreadablePage{group.page + 1}));
    const auto& page = run.pages[group.page];
    const std::uint64_t number = group.page + 1;
    const std::vector<Rect> areas = group.areas();

    // One decode budget covers reading the page, interpreting it and the pruning passes. It is
    // handed to the scope and taken back from it once the content has been processed.
    auto budget = DecodeBudget::page();
    auto content = page_streams_within(doc, page.dict, group.page, budget);
    if (!content) return std::unexpected(std::move(content.error()));
    const Object* resources_value = page.dict.get("Resources");
    // A missing or unresolvable /Resources counts as an empty dictionary, so the page is still
    // interpreted.
    Dict resources = resources_value ? interp::resolved_dict(doc, *resources_value).value_or(Dict{}) : Dict{};
    // resources is changed further down, while the tag comparison needs the entries that the old
    // bytes were written against.
    const Dict resources_before = resources;

    interp::Output out;
    // The tally runs on from page to page, so this page's share is a difference: 7 images before
    // and 9 after are reported as 2.
    const interp::Tally before = run.tally;
    interp::Scope scope(areas, false, run.tally, budget, run.images);
    // The allowance is shared by the whole run: this page starts with what is left and hands the
    // rest back below.
    scope.text_budget = run.text_allowance;
    interp::process(out, doc, scope, content->bytes, resources);
    // runs, incomplete and text_budget are read after this call, so whatever it still adds to them
    // is counted.
    scope.flush();
    for (auto& text : scope.runs) run.texts.push_back(std::move(text));
    run.cut_short = run.cut_short || scope.incomplete;
    const std::uint64_t images = run.tally.images_removed - before.images_removed;
    const std::uint64_t paths = run.tally.paths_removed - before.paths_removed;
    if (images > 0 || paths > 0) run.report.removed_whole.push_back({group.page, images, paths});
    run.text_allowance = scope.text_budget;
    // Consumes the scope, so whatever is needed from it has to be read above this line.
    budget = std::move(scope).into_budget();

    // The refusals come after the hand-over to run, which therefore holds this page's tallies and
    // texts even when the page is refused.
    if (out.error) return cos(std::move(*out.error));
    if (out.vertical_text) return std::unexpected(RedactError(RedactError::VerticalText{number}));
    if (out.inline_image_damage || out.syntax_damage)
        return std::unexpected(RedactError(RedactError::UnreadablePage{number}));
    // These objects are just noted here; this function does not remove them.
    run.doomed.insert(run.doomed.end(), out.doomed_xobjects.begin(), out.doomed_xobjects.end());
    run.doomed_objects.insert(run.doomed_objects.end(), out.retired_properties.begin(), out.retired_properties.end());

    Array contents = content->streams;
    bool any_stream = false;
    // Streams are matched by position, and an entry without rewritten bytes keeps its old
    // reference. The second bound covers an output list shorter than /Contents.
    for (std::size_t i = 0; i < contents.size() && i < out.streams.size(); ++i) {
        if (!out.streams[i]) continue;
        any_stream = true;
        auto old = doc.resolve(content->streams[i]);
        const auto* s = old ? old->as_stream() : nullptr;
        Dict dict = s ? s->dict : Dict{};
        dict.remove("Length");
        dict.remove("DVAdded");
        // A new object is added and the old stream left alone, because another page may list the
        // same stream in its own /Contents.
        const std::uint32_t added = doc.add(Object(Stream::flate(std::move(dict), *out.streams[i])));
        contents[i] = Object(ObjRef{added, 0});
    }

    // When nothing was rewritten or renamed, the page dictionary is not written and its own tags
    // are not compared.
    if (any_stream || !out.new_xobjects.empty() || !out.replaced_names.empty()) {
        if (!out.new_xobjects.empty() || !out.replaced_names.empty()) {
            // New names go in before the pruning, which is given the new bytes and has to find the
            // names they use.
            Dict xobjects = interp::res_dict(doc, resources, "XObject");
            for (const auto& [name, ref] : out.new_xobjects) xobjects.set(name, Object(ref));
            // A rewritten stream is read back from the object just stored;
            // the others keep the bytes read above.
            std::vector<std::vector<std::uint8_t>> now;
            now.reserve(contents.size());
            for (std::size_t i = 0; i < contents.size(); ++i) {
                if (!(i < out.streams.size() && out.streams[i])) {
                    now.push_back(content->bytes[i]);
                    continue;
                }
                auto stored = doc.resolve(contents[i]);
                const auto* s = stored ? stored->as_stream() : nullptr;
                auto decoded = s ? s->decoded_within(kRedecodeLimit) : Stream::DecodeResult(std::vector<std::uint8_t>{});
                now.push_back(decoded ? std::move(*decoded) : std::vector<std::uint8_t>{});
            }
            if (auto p = interp::prune::prune(doc, budget, xobjects, out.replaced_names, now); !p)
                return cos(std::move(p.error()));
            resources.set("XObject", Object(std::move(xobjects)));
        }
        // A trial copy of the page dictionary lets page_streams read the new /Contents while the
        // stored page still holds the old one.
        Dict with_list = page.dict;
        with_list.set("Contents", Object(contents));
        auto back = page_streams(doc, with_list, group.page);
        if (!back) return std::unexpected(std::move(back.error()));
        // Resource-less Type 3 text may paint with any pattern: none goes.
        std::vector<std::string> keep = out.used_patterns;
        if (out.type3_text) keep.insert(keep.end(), out.selected_patterns.begin(), out.selected_patterns.end());
        run.report.patterns_pruned +=
            interp::prune::prune_patterns(doc, resources, out.selected_patterns, keep, run.pruned_patterns);
        auto props = interp::prune::prune_properties(doc, budget, resources, back->bytes);
        if (!props) return cos(std::move(props.error()));
        run.doomed_objects.insert(run.doomed_objects.end(), props->begin(), props->end());
        if (auto t = type3::prune_type3_from_resources(doc, budget, resources, back->bytes, &page.dict); !t)
            return cos(std::move(t.error()));
        // Both keys change in one update, so the stored page does not pair new content with old
        // resources.
        auto written = doc.update_dict(page.reference, [&](Dict& d) {
            d.set("Contents", Object(contents));
            d.set("Resources", Object(resources));
        });
        if (!written) return cos(std::move(written.error()));

        // An untagged document has no element to clean: its page's two
        // versions are not compared.
        if (tags::has_tree(doc)) {
            // page.dict is still the copy from before the update, so the page has to be fetched
            // again.
            auto reread = doc.try_get_reference(page.reference.num, page.reference.generation);
            const Dict* now_page = reread ? dict_of(reread->get()) : nullptr;
            if (!now_page) return cos(CosError::not_dictionary(page.reference));
            auto after = page_streams(doc, *now_page, group.page);
            if (!after) return std::unexpected(std::move(after.error()));
            const auto before_bytes = joined(content->bytes);
            const auto after_bytes = joined(after->bytes);
            const auto touched = tags::touched(doc, resources_before, before_bytes, after_bytes);
            // nullopt stands for the page's own content; the loop over rewritten forms passes an
            // old and a new stream here.
            auto cleaned = tags::clean_within(doc, page.reference, std::nullopt, touched.changed_mcids,
                                              touched.unpainted_mcids);
            if (!cleaned) return std::unexpected(std::move(cleaned.error()));
            run.report.tags_cleaned += *cleaned;
        }
    }
    // Once a form's references are pointed at its first copy, the tree
    // names the form no more on this page: its later copies clean nothing.
    const auto named = out.rewritten_forms.empty() ? tags::FormsInTree{} : tags::forms_in_tree(doc);
    std::unordered_set<ObjRef> cleaned_forms;
    for (const auto& form : out.rewritten_forms) {
        // With copies 12 to 40 and 12 to 41, the first pair is cleaned and the second is skipped
        // because 12 is already in the set.
        if (!named.names(form.old_form) || !cleaned_forms.insert(form.old_form).second) continue;
        auto cleaned = tags::clean_within(doc, page.reference, tags::StreamPair{form.old_form, form.new_form},
                                          form.changed_mcids, form.unpainted_mcids);
        if (!cleaned) return std::unexpected(std::move(cleaned.error()));
        run.report.tags_cleaned += *cleaned;
    }
    return {};
}

}  // namespace dovel_redact
