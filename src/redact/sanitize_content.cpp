// Removing hidden information from page content: text that draws nothing
// visible and content in hidden layers, page by page with the redaction
// interpreter.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "content/pieces.h"
#include "cos/image_budget.h"
#include "model/document_source.h"
#include "model/pages.h"
#include "redact/interp/prune.h"
#include "redact/interp/scope.h"
#include "redact/interp/unlink.h"
#include "redact/interp/walk.h"
#include "redact/page.h"
#include "redact/sanitize.h"
#include "redact/sanitize_detail.h"
#include "redact/tags.h"
#include "redact/type3.h"

namespace dovel_redact::sanitize {

namespace {

using dovel_cos::CosError;
using dovel_cos::budget::ImageBudget;
using dovel_cos::object::Array;
using dovel_cos::object::Stream;
using detail::cos;

// The index counts from 0 and the error from 1, so index 0 is reported as page 1.
RedactError unreadable(std::size_t index) { return RedactError(RedactError::UnreadablePage{index + 1}); }

// Whether the page takes its /Resources from an ancestor: only then does
// giving it its own change an object other than the page.
bool inherits_resources(const Document& doc, const dovel_model::Page& page) {
    // The page list's dictionary can carry inherited entries, so the stored page object is read
    // again: /Resources present in the first and absent from the second comes from an ancestor.
    if (!page.dict.contains("Resources")) return false;
    const auto own = doc.get(page.reference.num, page.reference.generation);
    const Dict* d = dict_of(own.get());
    return d && !d->contains("Resources");
}

// The page objects listed at more than one place of the page list.
RefSet listed_twice(const std::vector<dovel_model::Page>& pages) {
    // A page listed three times still enters the result once, as both are sets.
    RefSet seen, twice;
    for (const auto& p : pages)
        if (!seen.insert(p.reference).second) twice.insert(p.reference);
    return twice;
}

Dict page_resources(const Document& doc, const dovel_model::Page& page) {
    // Missing or unresolvable resources read as empty, so the walk still runs and simply finds no
    // names.
    const Object* value = page.dict.get("Resources");
    return value ? interp::resolved_dict(doc, *value).value_or(Dict{}) : Dict{};
}

// What a walk removes: text outside the crop box (ordered), hidden groups.
void aim(interp::Scope& scope, const Document& doc, const dovel_model::Page& page, bool hidden_text,
         bool hidden_layers, const RefSet& hidden) {
    if (hidden_text) {
        auto box = page.crop(doc);
        // The corners of a box may be stored in either order: 612 792 0 0 becomes 0 0 612 792.
        // Left unordered, the area would have negative sides.
        if (box[0] > box[2]) std::swap(box[0], box[2]);
        if (box[1] > box[3]) std::swap(box[1], box[3]);
        scope.visible_area = Rect{box[0], box[1], box[2], box[3]};
    }
    scope.hidden_groups = hidden;
    scope.drop_hidden_layers = hidden_layers;
}

// What one walk of a page counts: damaged content counts 1.
std::uint64_t page_count(const interp::Scope& scope, const interp::Tally& tally, const interp::Output& out) {
    // The tallies of a damaged page are set aside, since a walk over broken content may have
    // counted any part of it.
    if (out.syntax_damage || out.inline_image_damage) return 1;
    return scope.hidden_count + tally.glyphs_removed + out.found;
}

}  // namespace

// Counts without changing pages, one walk for each question. An empty optional in the result means
// not asked or given up, while 0 means asked and nothing found.
ScanPasses scan_passes(Document& doc, bool hidden_text, bool hidden_layers) {
    ScanPasses result;
    if (!hidden_text && !hidden_layers) return result;
    std::vector<ObjRef> groups;
    if (hidden_layers) groups = sanitize::hidden_layers(doc);
    const RefSet hidden(groups.begin(), groups.end());
    // The reference points into result, so counting or resetting through a Pass changes what is
    // returned.
    struct Pass {
        bool text;
        std::optional<std::uint64_t>& count;
    };
    std::vector<Pass> passes;
    if (hidden_text) {
        result.text.emplace(0);
        passes.push_back(Pass{true, result.text});
    }
    if (hidden_layers) {
        result.layers.emplace(0);
        passes.push_back(Pass{false, result.layers});
    }

    // Measured once and copied for each walk, so that one walk's images do not use up the
    // allowance of the next.
    const ImageBudget image_allowance(doc);
    interp::FontsByRef fonts;
    const auto pages = dovel_model::pages(doc);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto& page = pages[i];
        auto budget = DecodeBudget::page();
        auto content = page_streams_within(doc, page.dict, i, budget);
        if (!content) {
            // A page that cannot be read counts 1 in each pass still running, the same value as
            // damaged content.
            for (Pass& p : passes)
                if (p.count) ++*p.count;
            continue;
        }
        const Dict resources = page_resources(doc, page);
        // Both walks read the page's content and its small forms as one
        // reading gives them.
        const auto joined = dovel_content::Pieces::join(content->bytes);
        const auto parsed = dovel_content::parse_pieces(joined.bytes, joined.ends);
        // The forms parsed by the text walk are moved into its scope and taken back afterwards, so
        // the layer walk of the same page need not parse them again. The map starts empty for each
        // page.
        std::unordered_map<ObjRef, std::shared_ptr<const interp::ParsedForm>> parsed_forms;
        for (Pass& p : passes) {
            if (!p.count) continue;
            interp::Tally tally;
            ImageBudget images = image_allowance;
            interp::Output out;
            interp::Scope scope({}, true, tally, budget, images);
            scope.lent_fonts = &fonts;
            scope.parsed_forms = std::move(parsed_forms);
            // Each walk looks for one thing only: the text walk gets no hidden groups, the layer
            // walk no visible area. Their counts therefore stay apart, where content_pass adds
            // both in one walk.
            aim(scope, doc, page, p.text, !p.text, p.text ? RefSet{} : hidden);
            interp::process_parsed(out, doc, scope, joined, parsed, resources, interp::initial_state());
            parsed_forms = std::move(scope.parsed_forms);
            if (out.error) {
                // An interpreter error gives up this count for the rest of the document, as a
                // partial number would mislead. The other pass goes on.
                p.count.reset();
                continue;
            }
            *p.count += page_count(scope, tally, out);
        }
    }
    return result;
}

// Each run starts outside a word, so a word never spans two runs: "ab cd" and "ef" give 3, while
// "ab" and "cd" give 2 even if they were drawn side by side.
std::uint64_t word_count(std::span<const std::string> runs) {
    std::uint64_t words = 0;
    for (const std::string& run : runs) {
        bool in_word = false;
        for (const char c : run) {
            // The six ASCII spaces are compared by byte, independent of the locale. Bytes of
            // multi-byte characters count as part of a word.
            const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
            if (!space && !in_word) ++words;
            in_word = !space;
        }
    }
    return words;
}

// With write false this only counts, and an unreadable page adds 1. With write true such a page is
// an error, since its content could not be shown to be removed. Pages are rewritten one by one, so
// an error on a later page leaves the earlier ones changed. The word list is filled only when
// writing with hidden text chosen.
std::expected<ContentPass, RedactError> content_pass(Document& doc, bool hidden_text, bool hidden_layers,
                                                     bool write, InvisibleWords* words) {
    ContentPass pass;
    std::vector<ObjRef> groups;
    if (hidden_layers) groups = sanitize::hidden_layers(doc);
    if (!hidden_text && !hidden_layers) return pass;
    const RefSet hidden(groups.begin(), groups.end());

    // Both lists grow over the pages and are handed over once after the loop, when the last page
    // has its new content and resources.
    std::vector<ObjRef> doomed;
    std::vector<Object> retired;
    // No image is read without marks, so the allowance each page gets need
    // not be measured again after each written page.
    const ImageBudget image_allowance(doc);
    // Content passes change no font object.
    interp::FontsByRef fonts;
    auto pages = dovel_model::pages(doc);
    RefSet repeated = listed_twice(pages);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // A copy, because pages may be read anew further down while this page is still in use.
        const auto page = pages[i];
        auto budget = DecodeBudget::page();
        auto content = page_streams_within(doc, page.dict, i, budget);
        if (!content) {
            if (write) return std::unexpected(unreadable(i));
            ++pass.count;
            continue;
        }
        Dict resources = page_resources(doc, page);
        // Kept from before the pruning: the marked content of the old bytes has to be looked up in
        // the resources they were drawn with.
        const Dict resources_before = resources;

        interp::Tally tally;
        ImageBudget images = image_allowance;
        interp::Output out;
        interp::Scope scope({}, !write, tally, budget, images);
        scope.lent_fonts = &fonts;
        aim(scope, doc, page, hidden_text, hidden_layers, hidden);
        scope.collect_invisible = write && hidden_text && words;
        interp::process(out, doc, scope, content->bytes, resources);
        if (scope.collect_invisible) {
            // The runs are read only after the flush. A page without words gets no entry, and the
            // index stored counts from 0.
            scope.flush();
            if (const std::uint64_t n = word_count(scope.runs); n != 0) words->pages.emplace_back(i, n);
        }

        // Unlike in scan_passes, an interpreter error ends the whole call, even when only
        // counting.
        if (out.error) return cos(std::move(*out.error));
        if (out.syntax_damage || out.inline_image_damage) {
            if (write) return std::unexpected(unreadable(i));
            ++pass.count;
            continue;
        }
        pass.count += page_count(scope, tally, out);
        pass.keep.insert(scope.kept_hidden_groups.begin(), scope.kept_hidden_groups.end());
        // The pruning below spends what the walk left of the page's allowance. The scope is moved
        // from here, so whatever is needed from it must be read before.
        budget = std::move(scope).into_budget();
        if (!write) continue;

        doomed.insert(doomed.end(), out.doomed_xobjects.begin(), out.doomed_xobjects.end());
        retired.insert(retired.end(), out.retired_properties.begin(), out.retired_properties.end());
        Array contents = content->streams;
        bool any_stream = false;
        // Only streams with new bytes are replaced, each at its own place: if only the second of
        // three changed, the list becomes first, new, third.
        for (std::size_t s = 0; s < contents.size() && s < out.streams.size(); ++s) {
            if (!out.streams[s]) continue;
            any_stream = true;
            const auto old = doc.resolve(content->streams[s]);
            // The new stream keeps the other entries of the old dictionary; /Length described the
            // old bytes. It is added as a new object because another page may share the old one,
            // which must stay as it was.
            const auto* stream = old ? old->as_stream() : nullptr;
            Dict dict = stream ? stream->dict : Dict{};
            dict.remove("Length");
            dict.remove("DVAdded");
            const std::uint32_t added = doc.add(Object(Stream::flate(std::move(dict), *out.streams[s])));
            contents[s] = Object(ObjRef{added, 0});
        }

        // A page whose streams and form names are unchanged is not written at all.
        if (any_stream || !out.new_xobjects.empty() || !out.replaced_names.empty()) {
            const bool inherited = inherits_resources(doc, page);
            if (inherited) {
                const std::size_t own[] = {i};
                if (auto l = localize_resources(doc, own); !l) return cos(std::move(l.error()));
            }
            // The new list is tried on a copy of the page dictionary and read back, so that the
            // pruning sees the bytes the page will have while the page object is still untouched.
            Dict with_list = page.dict;
            with_list.set("Contents", Object(contents));
            auto back = page_streams(doc, with_list, i);
            if (!back) return std::unexpected(std::move(back.error()));
            if (!out.new_xobjects.empty() || !out.replaced_names.empty()) {
                // The new forms are entered before pruning, so that the names the rewritten
                // content uses are there when unused ones are dropped.
                Dict xobjects = interp::res_dict(doc, resources, "XObject");
                for (const auto& [name, ref] : out.new_xobjects) xobjects.set(name, Object(ref));
                if (auto p = interp::prune::prune(doc, budget, xobjects, out.replaced_names, back->bytes); !p)
                    return cos(std::move(p.error()));
                resources.set("XObject", Object(std::move(xobjects)));
            }
            auto props = interp::prune::prune_properties(doc, budget, resources, back->bytes);
            if (!props) return cos(std::move(props.error()));
            retired.insert(retired.end(), props->begin(), props->end());
            if (auto t = type3::prune_type3_from_resources(doc, budget, resources, back->bytes, &page.dict); !t)
                return cos(std::move(t.error()));
            // Content and resources are set in one step after the pruning, so the page never pairs
            // new content with half-pruned resources.
            if (auto w = detail::rewrite(doc, page.reference,
                                         [&](Dict& d) {
                                             d.set("Contents", Object(contents));
                                             d.set("Resources", Object(resources));
                                         });
                !w)
                return std::unexpected(std::move(w.error()));

            // Old and new bytes are compared to find the marked content that changed or no longer
            // paints, and only those entries of the structure tree are cleaned.
            const auto before = dovel_content::Pieces::join(content->bytes).bytes;
            const auto after = dovel_content::Pieces::join(back->bytes).bytes;
            const auto touched = tags::touched(doc, resources_before, before, after);
            auto cleaned =
                tags::clean_within(doc, page.reference, std::nullopt, touched.changed_mcids, touched.unpainted_mcids);
            if (!cleaned) return std::unexpected(std::move(cleaned.error()));
            // The later pages read differently only when an ancestor or a
            // page listed again changed.
            if (inherited || repeated.contains(page.reference)) {
                pages = dovel_model::pages(doc);
                repeated = listed_twice(pages);
            }
        }
        // Once a form's references are pointed at its first copy, the tree
        // names the form no more on this page: its later copies clean nothing.
        const auto named = out.rewritten_forms.empty() ? tags::FormsInTree{} : tags::forms_in_tree(doc);
        // A form drawn several times can be listed more than once. The test for its name comes
        // first, so only forms the tree names are recorded, and each is cleaned once for this
        // page.
        std::unordered_set<ObjRef> cleaned_forms;
        for (const auto& form : out.rewritten_forms) {
            if (!named.names(form.old_form) || !cleaned_forms.insert(form.old_form).second) continue;
            auto cleaned = tags::clean_within(doc, page.reference, tags::StreamPair{form.old_form, form.new_form},
                                              form.changed_mcids, form.unpainted_mcids);
            if (!cleaned) return std::unexpected(std::move(cleaned.error()));
        }
    }
    if (write) {
        if (auto u = interp::prune::unlink_doomed(doc, doomed, retired); !u) return std::unexpected(u.error());
    }
    return pass;
}

}  // namespace dovel_redact::sanitize
