// Counting and removing the ten kinds of hidden information.
#include "redact/sanitize.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cos/image_budget.h"
#include "cos/save_order.h"
#include "forms/read/reader.h"
#include "model/document_source.h"
#include "model/pages.h"
#include "redact/annots.h"
#include "redact/globals.h"
#include "redact/interp/unlink.h"
#include "redact/interp/walk.h"
#include "redact/page.h"
#include "redact/sanitize_detail.h"
#include "redact/sanitize_owned.h"
#include "redact/tags.h"

namespace dovel_redact::sanitize {

namespace {

using dovel_cos::CosError;
using dovel_cos::object::Array;
using detail::chosen;
using detail::cos;

// The owned keys with their kinds, in their fixed order.
constexpr std::array<std::pair<Hidden, std::string_view>, 6> kOwnedKeys = {{
    {Hidden::Metadata, "Metadata"},
    {Hidden::PrivateData, "PieceInfo"},
    {Hidden::PrivateData, "OPI"},
    {Hidden::PrivateData, "Alternates"},
    {Hidden::Attachments, "AF"},
    {Hidden::LinksActionsScripts, "AA"},
}};
// These positions index both kOwnedKeys and the count array in ScanState, so they must follow the
// table row by row: kOpi is 2, the "OPI" row. Reordering one without the other would report one
// key's count under another kind.
enum OwnedIndex : std::size_t { kMetadata, kPieceInfo, kOpi, kAlternates, kAf, kAa };

// A null pointer gives false, so the result of a failed lookup can be passed in directly. An
// /OpenAction that is a destination array gives false too, so it is neither counted nor removed as
// an action.
bool resolves_to_dict(const Document& doc, const Object* value) {
    if (!value) return false;
    return dict_of(doc.resolve(*value).get()) != nullptr;
}

// What one scan builds once, when a kind first needs it.
class ScanState {
public:
    explicit ScanState(const Document& doc) : doc_(doc) {
        // A document without a catalog leaves an empty dictionary here, so later lookups find
        // nothing and need no check of their own.
        auto c = catalog(doc);
        catalog_ = c ? std::move(c->second) : Dict{};
    }

    const Dict& catalog_dict() const { return catalog_; }

    // The dictionaries are copied, so they stay valid once the resolved object is released.
    // Entries that do not resolve to a dictionary are skipped. Nothing here merges an annotation
    // listed by two pages.
    const std::vector<Dict>& annotations() {
        if (!annotations_) {
            annotations_.emplace();
            for (const auto& page : dovel_model::pages(doc_)) {
                for (const Object& entry : annots_of(doc_, page.dict)) {
                    const auto object = doc_.resolve(entry);
                    if (const Dict* d = dict_of(object.get())) annotations_->push_back(*d);
                }
            }
        }
        return *annotations_;
    }

    const Dict& names() {
        // A missing /Names is stored as an empty dictionary, so the failed search is not repeated
        // on the next call.
        if (!names_) names_ = sub(doc_, catalog_, "Names").value_or(Dict{});
        return *names_;
    }

    std::uint64_t owner_count(std::size_t index) {
        if (!owned_) {
            std::array<std::string_view, kOwnedKeys.size()> keys;
            for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = kOwnedKeys[i].second;
            // One search covers all six keys, and its counts are kept for the later kinds of the
            // same scan.
            auto found = owners(doc_, keys);
            owned_.emplace();
            if (found && found->counts.size() == keys.size()) {
                std::copy(found->counts.begin(), found->counts.end(), owned_->begin());
            } else {
                // When the search fails, each key counts as 1 so that its kind does not look
                // empty. Private data, which adds three keys, then shows 3. The removal runs its
                // own owners search and returns that error.
                owned_->fill(1);
            }
        }
        return (*owned_)[index];
    }

    std::size_t annotations_with(std::string_view subtype) {
        std::size_t n = 0;
        for (const Dict& a : annotations()) n += a.name("Subtype") == std::optional<std::string_view>(subtype);
        return n;
    }

    // The counts of the content passes asked for, run on a copy the first
    // time one is needed; a pass that refuses still offers its kind for
    // removal, where the refusal is then reported.
    std::uint64_t pass_count(std::span<const Hidden> kinds, bool text) {
        // The first call fixes which passes run, and `kinds` is ignored after that. Both calls of
        // a scan must therefore pass the same list, or a pass left out the first time would read
        // as 1.
        if (!passes_) {
            Document copy(doc_);
            passes_ = scan_passes(copy, chosen(kinds, Hidden::HiddenText), chosen(kinds, Hidden::HiddenLayers));
        }
        return (text ? passes_->text : passes_->layers).value_or(1);
    }

private:
    const Document& doc_;
    Dict catalog_;
    // Each optional stays unset until first needed; a set but empty value means that the search
    // was made and found nothing. The cached values are not refreshed, so the document must not
    // change while this object is in use.
    std::optional<std::vector<Dict>> annotations_;
    std::optional<Dict> names_;
    std::optional<std::array<std::uint64_t, kOwnedKeys.size()>> owned_;
    std::optional<ScanPasses> passes_;
};

// The outline actions of the catalog's /Outlines: the items reached by
// reference are cleaned from `stack`. None when a walk passed a bound.
struct OutlineActions {
    std::uint64_t removed = 0;
    bool gave_up = false;
    // Cleaned copies that are not yet in the document. The removal writes them back, while the
    // scan drops them.
    std::vector<std::pair<ObjRef, Dict>> changed;
};
// A direct /Outlines dictionary is cleaned in place inside `catalog_dict`, while one held by
// reference goes on the stack and comes back in `changed`. The caller must therefore store both
// the dictionary and the list to make the removal take effect.
OutlineActions outline_actions(const Document& doc, Dict& catalog_dict) {
    OutlineActions out;
    Object* outlines = catalog_dict.get_mut("Outlines");
    if (!outlines) return out;
    std::vector<ObjRef> stack;
    std::uint64_t visits = 0;
    if (auto r = outlines->as_ref()) {
        stack.push_back(*r);
    } else if (Dict* direct = outlines->as_dict_mut()) {
        // The visit counter goes on into the walk below, so one bound covers both. If this step
        // gives up, the references already stacked are still walked and `removed` holds a partial
        // count.
        auto count = clean_outline_item(doc, *direct, stack, visits, 0);
        if (count)
            out.removed += *count;
        else
            out.gave_up = true;
    } else {
        return out;
    }
    auto rest = outline_without_actions(doc, std::move(stack), visits);
    if (rest) {
        out.removed += rest->removed;
        out.changed = std::move(rest->changed);
    } else {
        out.gave_up = true;
    }
    return out;
}

// A kind missing from the list counts as 0, the same as a kind that was scanned and not found.
std::uint64_t count_of(const Counts& counts, Hidden k) {
    for (const auto& [kind, n] : counts) {
        if (kind == k) return n;
    }
    return 0;
}

}  // namespace

std::vector<ObjRef> thumbnail_pages(const Document& doc) {
    std::vector<ObjRef> out;
    RefSet seen;
    for (const auto& page : dovel_model::pages(doc)) {
        if (!seen.insert(page.reference).second) continue;
        // The test reads the object stored under the page's reference, the same one the removal
        // rewrites, so a page listed here does have a key to remove.
        const auto object = doc.get(page.reference.num, page.reference.generation);
        const Dict* d = dict_of(object.get());
        if (d && d->contains("Thumb")) out.push_back(page.reference);
    }
    return out;
}

std::vector<Hidden> all_kinds() {
    std::vector<Hidden> out;
    for (std::size_t i = 0; i < kHiddenKinds; ++i) out.push_back(static_cast<Hidden>(i));
    return out;
}

Counts scan_only(const Document& doc, std::span<const Hidden> kinds) {
    ScanState state(doc);
    const Dict& cat = state.catalog_dict();
    Counts out;
    // Walking the full set and testing membership, instead of walking `kinds`, fixes the order and
    // merges duplicates. A chosen kind with nothing found is still listed, with 0.
    for (const Hidden k : all_kinds()) {
        if (!chosen(kinds, k)) continue;
        std::uint64_t n = 0;
        switch (k) {
        case Hidden::Metadata: {
            if (const Object* info = doc.trailer.get("Info")) {
                const auto object = doc.resolve(*info);
                if (const Dict* d = dict_of(object.get())) n = d->len();
            }
            // The entries of /Info and the /Metadata count are added up: 4 entries and a count of
            // 2 give 6.
            n += state.owner_count(kMetadata);
            break;
        }
        case Hidden::Attachments: {
            if (auto files = sub(doc, state.names(), "EmbeddedFiles")) n = name_tree_len(doc, *files);
            n += state.annotations_with("FileAttachment") + state.owner_count(kAf);
            break;
        }
        case Hidden::Comments:
            for (const Dict& a : state.annotations()) {
                const auto s = a.name("Subtype");
                n += is_comment(s ? *s : std::string_view());
            }
            break;
        case Hidden::FormFields:
            n = dovel_forms::read::enumerate(doc).fields.size();
            // A form without fields still counts as 1, so that its /AcroForm entry is offered for
            // removal.
            if (n == 0 && cat.contains("AcroForm")) n = 1;
            break;
        case Hidden::HiddenText:
            n = state.pass_count(kinds, true);
            break;
        case Hidden::HiddenLayers:
            // Hidden groups and the content pass's count are added, so two groups and a refused
            // pass give 3.
            n = hidden_layers(doc).size() + state.pass_count(kinds, false);
            break;
        case Hidden::Bookmarks:
            if (auto outlines = sub(doc, cat, "Outlines")) {
                RefSet seen;
                std::uint64_t visits = 0;
                n = outline_len_seen(doc, outlines->get("First"), 0, seen, visits);
            }
            break;
        case Hidden::LinksActionsScripts: {
            n = state.annotations_with("Link");
            if (resolves_to_dict(doc, cat.get("OpenAction"))) ++n;
            n += state.owner_count(kAa);
            for (const Dict& a : state.annotations()) {
                // A widget that has /AA is left to the /AA count added above. Counting its /A here
                // as well would count the same widget twice.
                n += !a.contains("AA") && a.name("Subtype") == std::optional<std::string_view>("Widget") &&
                     a.contains("A");
            }
            if (auto scripts = sub(doc, state.names(), "JavaScript")) n += name_tree_len(doc, *scripts);
            // The outline walk edits the dictionary it is given, so it works on a copy and the
            // scan's catalog stays as read.
            Dict copy = cat;
            const auto actions = outline_actions(doc, copy);
            n += actions.removed;
            // A walk that passed its bound adds one, so the kind is not reported as empty: 3
            // actions found before giving up show as 4.
            if (actions.gave_up) ++n;
            break;
        }
        case Hidden::PrivateData:
            n = state.owner_count(kPieceInfo) + state.owner_count(kOpi) + state.owner_count(kAlternates);
            break;
        case Hidden::Thumbnails:
            n = thumbnail_pages(doc).size();
            break;
        }
        out.emplace_back(k, n);
    }
    return out;
}

std::expected<std::uint64_t, RedactError> unlink_undrawn(Document& doc) {
    const auto index = interp::prune::page_index(doc);
    const auto holders = interp::prune::resource_holders(doc);
    // An incomplete list of holders ends the step with 0 and no error, so the rest of the removal
    // goes on with the resources untouched.
    if (!holders.complete) return 0;
    std::uint64_t removed_all = 0;
    for (const auto& holder : holders.list) {
        const auto object = doc.get(holder.holder.num, holder.holder.generation);
        const Dict* d = dict_of(object.get());
        if (!d) continue;
        const Object* res_value = d->get("Resources");
        if (!res_value) continue;
        auto resources = interp::resolved_dict(doc, *res_value);
        if (!resources) continue;
        const auto candidates = interp::prune::undrawn_candidates(doc, *resources);
        if (candidates.empty()) continue;
        Dict xobjects = interp::res_dict(doc, *resources, "XObject");
        std::uint64_t removed = 0;
        // names_drawn is asked again after each change, because taking one entry out can leave
        // another undrawn. If the first round drops A and the second drops B, the third finds
        // nothing, ends the loop, and `removed` is 2.
        for (int round = 0; round < kUnlinkRounds; ++round) {
            const auto drawn = interp::prune::names_drawn(doc, *resources, holder.pages, index);
            // Without an answer nothing more is taken out, but what earlier rounds removed is
            // still written below.
            if (!drawn) break;
            std::uint64_t now = 0;
            for (const auto& name : candidates) {
                if (drawn->contains(name)) continue;
                if (xobjects.remove(name)) ++now;
            }
            if (now == 0) break;
            removed += now;
            // The next round reads `resources`, so the smaller dictionary must be in it by then.
            // It is copied, not moved, because `xobjects` is used again.
            resources->set("XObject", Object(xobjects));
        }
        if (removed == 0) continue;
        // The changed resources are stored directly in this holder. A /Resources object it shared
        // by reference with another holder keeps its entries.
        if (auto w = detail::rewrite(doc, holder.holder,
                                     [&](Dict& d) { d.set("Resources", Object(std::move(*resources))); });
            !w)
            return std::unexpected(std::move(w.error()));
        removed_all += removed;
    }
    return removed_all;
}

// The order of steps matters: fields are flattened first, then content and annotations are
// cleaned, then the catalog is edited and written, and only then are owned keys and undrawn
// entries taken out. `counts` should come from a scan of this same document, since a zero can skip
// the content pass.
std::expected<Counts, RedactError> remove_counted(Document& doc, std::span<const Hidden> kinds,
                                                  const Counts& counts, InvisibleWords* words) {
    const auto root = catalog(doc);
    // The catalog is written back under this number at the end, so a trailer without a /Root
    // reference cannot be handled.
    const auto root_ref = doc.trailer.reference("Root");
    if (!root || !root_ref) return std::unexpected(RedactError(RedactError::NoMarks{}));
    // Collected before the first change and handed to unshare at the end, when the removals have
    // already cut objects loose.
    auto reachable = dovel_cos::writer::reachable_objects(doc);
    if (!reachable) return cos(std::move(reachable.error()));
    // Read now because flattening takes /AcroForm out of the catalog. It also lets a form be
    // flattened when its count is 0.
    const bool had_form = root->second.contains("AcroForm");

    // Must be taken before flattening, which can change what the pages list.
    const RefSet listed_before = annots::listed_annotations(doc);
    bool flattened = false;
    if (chosen(kinds, Hidden::FormFields) && (had_form || count_of(counts, Hidden::FormFields) > 0)) {
        if (auto f = flatten_fields(doc); !f) return std::unexpected(std::move(f.error()));
        flattened = true;
    }
    const bool annotations = flattened || chosen(kinds, Hidden::Attachments) || chosen(kinds, Hidden::Comments) ||
                             chosen(kinds, Hidden::LinksActionsScripts);

    const bool text = chosen(kinds, Hidden::HiddenText);
    const bool layers = chosen(kinds, Hidden::HiddenLayers);
    RefSet keep;
    // Flattening adds field appearances to page content after the scan was made, so a count of 0
    // no longer proves that there is nothing to remove. The pass therefore also runs whenever
    // fields were flattened.
    if ((text && (flattened || count_of(counts, Hidden::HiddenText) > 0)) ||
        (layers && (flattened || count_of(counts, Hidden::HiddenLayers) > 0))) {
        auto pass = content_pass(doc, text, layers, true, words);
        if (!pass) return std::unexpected(std::move(pass.error()));
        keep = std::move(pass->keep);
    }
    if (annotations) {
        if (auto a = annotation_pass(doc, kinds, flattened, listed_before); !a) return std::unexpected(a.error());
    }

    const auto hidden = hidden_layers(doc);
    Dict cat;
    // The catalog is read again because the passes above may have rewritten it. Writing back the
    // copy in `root` would bring /AcroForm back.
    const auto root_object = doc.get(root_ref->num, root_ref->generation);
    if (const Dict* d = dict_of(root_object.get())) cat = *d;
    std::optional<Dict> names = sub(doc, cat, "Names");

    Counts recorded;
    for (const Hidden k : kinds) {
        switch (k) {
        case Hidden::Metadata:
            doc.trailer.remove("Info");
            doc.info_removed = true;
            break;
        case Hidden::Attachments:
            if (names) names->remove("EmbeddedFiles");
            break;
        // These kinds need no catalog edit: comments went in the annotation pass, hidden text in
        // the content pass, and private data goes with the owned keys below.
        case Hidden::Comments:
        case Hidden::HiddenText:
        case Hidden::PrivateData:
            break;
        case Hidden::Thumbnails:
            for (const ObjRef page : thumbnail_pages(doc)) {
                if (auto w = detail::rewrite(doc, page, [](Dict& d) { d.remove("Thumb"); }); !w)
                    return std::unexpected(std::move(w.error()));
            }
            break;
        case Hidden::FormFields:
            cat.remove("AcroForm");
            break;
        case Hidden::HiddenLayers: {
            if (hidden.empty()) break;
            auto properties = sub(doc, cat, "OCProperties");
            if (!properties) break;
            // A hidden group that remaining content still needs is kept. With 5 and 7 hidden and 7
            // in `keep`, an /OCGs list of 5, 7, 9 becomes 7, 9.
            Removal removal{RefSet(hidden.begin(), hidden.end()), &keep};
            if (const Object* ocgs_value = properties->get("OCGs")) {
                const auto ocgs = doc.resolve(*ocgs_value);
                if (const auto* a = ocgs->as_array()) {
                    Array kept;
                    for (const Object& e : *a) {
                        const auto r = e.as_ref();
                        if (r && removal.removes(*r)) continue;
                        kept.push_back(e);
                    }
                    properties->set("OCGs", Object(std::move(kept)));
                }
            }
            // One map goes through the default and the alternate configurations, so both work from
            // the same record of objects met.
            SeenMap seen;
            if (auto d = sub(doc, *properties, "D")) {
                auto cleaned = config_without(doc, std::move(*d), removal, seen);
                if (!cleaned) return std::unexpected(std::move(cleaned.error()));
                properties->set("D", Object(std::move(*cleaned)));
            }
            if (const Object* configs_value = properties->get("Configs")) {
                const auto configs = doc.resolve(*configs_value);
                if (const auto* a = configs->as_array()) {
                    auto out = detail::configs_without(doc, *a, removal, seen);
                    if (!out) return std::unexpected(std::move(out.error()));
                    properties->set("Configs", Object(std::move(*out)));
                }
            }
            cat.set("OCProperties", Object(std::move(*properties)));
            break;
        }
        case Hidden::Bookmarks:
            cat.remove("Outlines");
            // This mode asks a viewer to open the bookmarks panel, which would now be empty. Other
            // modes stay.
            if (const Object* mode = cat.get("PageMode"); mode && mode->is_name("UseOutlines")) cat.remove("PageMode");
            break;
        case Hidden::LinksActionsScripts: {
            if (resolves_to_dict(doc, cat.get("OpenAction"))) cat.remove("OpenAction");
            if (names) names->remove("JavaScript");
            if (chosen(kinds, Hidden::Bookmarks)) {
                // With the links, actions and bookmarks gone nothing in the
                // file goes to a named destination: the names go too (they
                // are text a reader of the file sees).
                cat.remove("Dests");
                if (names) names->remove("Dests");
                break;
            }
            // Reached when the bookmarks stay, so their actions must go one by one. A direct
            // outline is cleaned inside `cat`; linked items are separate objects and need their
            // own write. A walk that gave up is refused here, since actions could remain.
            auto actions = outline_actions(doc, cat);
            if (actions.gave_up) return std::unexpected(RedactError(RedactError::NestingTooDeep{}));
            for (auto& [r, item] : actions.changed) doc.set(r.num, r.generation, Object(std::move(item)));
            break;
        }
        }
        const std::uint64_t n = count_of(counts, k);
        // Flattened fields are recorded with at least 1, even if the scan counted 0. For other
        // kinds a zero is left out of the result.
        if (k == Hidden::FormFields && flattened)
            recorded.emplace_back(k, n == 0 ? 1 : n);
        else if (n > 0)
            recorded.emplace_back(k, n);
    }
    // The edited names go into `cat` before it is written, as a direct value. A document without
    // /Names does not gain one.
    if (names) cat.set("Names", Object(std::move(*names)));
    doc.set(root_ref->num, root_ref->generation, Object(std::move(cat)));

    std::vector<std::string_view> keys;
    for (const auto& [kind, key] : kOwnedKeys) {
        if (chosen(kinds, kind)) keys.push_back(key);
    }
    if (!keys.empty()) {
        // This search must follow the write of the catalog, which can hold owned keys itself.
        // Writing `cat` afterwards would put back a key stripped here.
        auto found = owners(doc, keys);
        if (!found) return std::unexpected(std::move(found.error()));
        for (const auto& [r, held] : found->owners) {
            const auto object = doc.get(r.num, r.generation);
            Object copy = object ? *object : Object();
            strip_owned(copy, held, keys, 0);
            doc.set(r.num, r.generation, std::move(copy));
        }
    }

    auto unlinked = unlink_undrawn(doc);
    if (!unlinked) return std::unexpected(std::move(unlinked.error()));
    // A page the page tree no longer lists is hidden too, all it shows.
    auto unlisted = tags::drop_unlisted_pages(doc);
    if (!unlisted) return std::unexpected(std::move(unlisted.error()));
    // Unlinked entries or dropped pages alone also count as a change: the call then succeeds with
    // an empty list.
    if (recorded.empty() && *unlinked == 0 && *unlisted == 0)
        return std::unexpected(RedactError(RedactError::NoMarks{}));

    dovel_cos::budget::ImageBudget budget(doc);
    if (auto u = globals::unshare(doc, *reachable, budget); !u) {
        // An exceeded image budget is reported to the caller as Jbig2ReadLimit; other errors pass
        // through unchanged.
        if (u.error().kind() == RedactError::Kind::ImagesOverBudget)
            return std::unexpected(RedactError(RedactError::Jbig2ReadLimit{}));
        return std::unexpected(std::move(u.error()));
    }
    // An incremental save would append to the old file and leave the removed objects readable in
    // its earlier bytes, so a full rewrite is required.
    doc.full_rewrite = true;
    doc.fresh_id = true;
    return recorded;
}

std::expected<Counts, RedactError> remove_hidden(Document& doc, std::span<const Hidden> kinds,
                                                 InvisibleWords* words) {
    const Counts counts = scan_only(doc, kinds);
    return remove_counted(doc, kinds, counts, words);
}

std::expected<Counts, RedactError> sanitize(Document& doc, InvisibleWords* words) {
    const auto kinds = all_kinds();
    auto removed = remove_hidden(doc, kinds, words);
    // Finding nothing is a success here. The flags are set by hand because remove_counted returned
    // before reaching them; other errors pass through without them.
    if (!removed && removed.error().kind() == RedactError::Kind::NoMarks) {
        doc.full_rewrite = true;
        doc.fresh_id = true;
        return Counts{};
    }
    return removed;
}

}  // namespace dovel_redact::sanitize
