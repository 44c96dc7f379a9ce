/*
 * Takes dead entries out of resource dictionaries in two phases that share one `walk_tree` result.
 * The first handles the dictionaries of page-tree nodes and gathers the content of the pages that
 * inherit from each; the second reads those dictionaries again and descends from them into forms
 * with their own resources. Both pick candidate names by value and read content just for a
 * dictionary that has a candidate, then leave the scan, the removal and the write to
 * `unlink_from`. A name goes when the scans show it undrawn, and a scan with gaps becomes a
 * refusal, which can follow edits already stored in the document.
 */
#include "redact/interp/unlink.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "content/ops.h"
#include "content/pieces.h"
#include "model/document_source.h"
#include "redact/interp/walk.h"
#include "redact/page.h"
#include "redact/type3.h"

namespace dovel_redact::interp::prune {

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Stream;
using Pieces = std::vector<std::vector<std::uint8_t>>;

RedactError cos(CosError e) { return RedactError(std::move(e)); }
RedactError shared_forms() { return cos(CosError::syntax(kSharedForms, 0)); }

// The walk of the page tree both holder readers share. With `strict`, every
// node's /Parent must name the node it was reached from (the root has
// none), and a node met twice or past the limit ends the walk as
// inconsistent.
struct TreeWalk {
    Holders holders;
    bool consistent = true;
};

TreeWalk walk_tree(const Document& doc, bool strict) {
    TreeWalk out;
    const auto pages_ref = pages_root(doc);
    if (!pages_ref) return out;
    struct Entry {
        ObjRef node;
        // An index into `holders.list`, not a pointer, since the list grows during the walk and
        // may move its elements.
        std::optional<std::size_t> holder;
        std::optional<ObjRef> parent;
    };
    std::vector<Entry> stack{{*pages_ref, std::nullopt, std::nullopt}};
    std::unordered_set<ObjRef> visited;
    while (!stack.empty()) {
        Entry e = stack.back();
        stack.pop_back();
        // `visited` counts nodes entered, so a tree of exactly kMaxHolderNodes distinct nodes is
        // still complete. The lenient walk goes on with what is left on the stack, which ends a
        // loop in /Kids without losing the siblings.
        if (visited.contains(e.node) || visited.size() >= kMaxHolderNodes) {
            out.holders.complete = false;
            if (strict) {
                out.consistent = false;
                return out;
            }
            continue;
        }
        visited.insert(e.node);
        auto node = doc.get(e.node.num, e.node.generation);
        const Dict* d = dict_of(node.get());
        if (!d) continue;
        if (strict) {
            const Object* parent = d->get("Parent");
            const auto parent_ref = parent ? parent->as_ref() : std::nullopt;
            // For the root `e.parent` is empty and /Parent must be absent altogether. For any
            // other node a missing or direct /Parent gives an empty `parent_ref`, which can't
            // equal the expected reference.
            const bool fits = e.parent ? parent_ref == e.parent : parent == nullptr;
            if (!fits) {
                out.consistent = false;
                return out;
            }
        }
        // Presence is enough: a /Resources that doesn't resolve to a dictionary still ends the
        // inheritance from above, and the unlinking skips it later through `resources_of`. A
        // node's own entry replaces the inherited holder outright: with resources on the root and
        // on page 2 of 3, the root's holder gets pages 3 and 1, in that order.
        if (d->get("Resources")) {
            out.holders.list.push_back(ResourceHolder{e.node, {}});
            e.holder = out.holders.list.size() - 1;
        }
        const auto type = d->name("Type");
        // A node without a /Type counts as inner when it has /Kids and as a page otherwise; a
        // /Type of Page wins over a stray /Kids.
        const bool inner = type == "Pages" || (d->get("Kids") && type != "Page");
        if (inner) {
            const Object* kids_value = d->get("Kids");
            if (!kids_value) continue;
            auto kids = doc.resolve(*kids_value);
            const Array* a = kids ? kids->as_array() : nullptr;
            if (!a) continue;
            // Kids that aren't references are passed over, since holders and pages are recorded by
            // reference.
            for (const Object& kid : *a)
                if (auto r = kid.as_ref()) stack.push_back(Entry{*r, e.holder, e.node});
        } else if (e.holder) {
            out.holders.list[*e.holder].pages.push_back(e.node);
        }
    }
    return out;
}

// A copy of the /Resources of a loaded holder or form, when it resolves to
// a dictionary (a stream's dictionary counts).
std::optional<Dict> resources_of(const Document& doc, const Object* object) {
    const Dict* d = dict_of(object);
    const Object* value = d ? d->get("Resources") : nullptr;
    if (!value) return std::nullopt;
    auto held = doc.resolve(*value);
    const Dict* r = dict_of(held.get());
    if (!r) return std::nullopt;
    return *r;
}

// The names of `xobjects` in entry order whose value is a doomed reference.
std::vector<std::string> doomed_names(const Dict& xobjects, const std::unordered_set<ObjRef>& doomed) {
    std::vector<std::string> out;
    for (const auto& [key, value] : xobjects)
        if (auto r = value.as_ref(); r && doomed.contains(*r)) out.emplace_back(key.view());
    return out;
}

// The names of the resources' /Properties whose value equals a retired one.
std::vector<std::string> retired_names(const Document& doc, const Dict& resources, std::span<const Object> retired) {
    std::vector<std::string> out;
    if (retired.empty()) return out;
    for (const auto& [key, value] : res_dict(doc, resources, "Properties"))
        if (std::find(retired.begin(), retired.end(), value) != retired.end()) out.emplace_back(key.view());
    return out;
}

// Takes the names `any_draws` answers not drawn out of `xobjects`; whether
// anything left, or none when a name is undecided.
std::optional<bool> drop_undrawn(Dict& xobjects, std::span<const std::string> names, std::span<const Scan> scans) {
    bool changed = false;
    for (const std::string& n : names) {
        switch (any_draws(scans, n)) {
            case Draw::Drawn:
                break;
            case Draw::NotDrawn:
                changed = xobjects.remove(n).has_value() || changed;
                break;
            case Draw::Undecided:
                // Names removed before this point are already gone from `xobjects`, so the caller
                // must throw that dictionary away on this answer. `unlink_from` does so by
                // returning before it stores it.
                return std::nullopt;
        }
    }
    return changed;
}

// Stores `resources` as the direct /Resources of object `ref`.
std::expected<void, RedactError> write_resources(Document& doc, ObjRef ref, Dict resources) {
    auto held = doc.get(ref.num, ref.generation);
    Object copy = held ? *held : Object();
    if (Stream* s = copy.as_stream_mut()) {
        s->dict.set("Resources", Object(std::move(resources)));
    } else if (Dict* d = copy.as_dict_mut()) {
        d->set("Resources", Object(std::move(resources)));
    } else {
        return std::unexpected(cos(CosError::not_dictionary(ref)));
    }
    if (auto r = doc.set_existing(ref.num, ref.generation, std::move(copy)); !r) return std::unexpected(cos(r.error()));
    return {};
}

std::expected<std::vector<std::uint8_t>, CosError> decode_form(const Document& doc, const Stream& form,
                                                               DecodeBudget& allowance) {
    return type3::decode_charged(doc, form, allowance, kFormLimit);
}

// Takes out of `resources` (those of object `owner`, with `xobjects` its
// /XObject copy) the doomed names no content draws and the retired names no
// content names, and writes them back when anything went; `undecided` is
// the refusal for a name the scans can't decide.
std::expected<void, RedactError> unlink_from(Document& doc, ObjRef owner, Dict& resources, Dict xobjects,
                                             std::span<const std::string> doomed_here,
                                             std::span<const std::string> retired_here, std::span<const Pieces> contents,
                                             DecodeBudget& allowance, const RedactError& undecided) {
    bool changed = false;
    if (!doomed_here.empty()) {
        std::vector<Scan> scans;
        scans.reserve(contents.size());
        // One scan per content, each reading names through the same `xobjects` before anything is
        // removed from it: the scans need the doomed entries to follow a doomed form that takes
        // its resources from here.
        for (const Pieces& c : contents) scans.push_back(names_content_draws(doc, c, xobjects, allowance));
        const auto dropped = drop_undrawn(xobjects, doomed_here, scans);
        if (!dropped) return std::unexpected(undecided);
        if (*dropped) {
            resources.set("XObject", Object(std::move(xobjects)));
            changed = true;
        }
    }
    auto pruned = prune_retired_properties(doc, resources, retired_here, contents);
    if (!pruned) return std::unexpected(cos(pruned.error()));
    if (changed || *pruned) return write_resources(doc, owner, resources);
    return {};
}

// A holder no page inherits from yields no contents, hence no scans, and `any_draws` then answers
// NotDrawn for each name: its doomed entries go without any decoding.
std::expected<void, RedactError> unlink_holders(Document& doc, const Holders& holders, const PageIndex& index,
                                                const std::unordered_set<ObjRef>& doomed,
                                                std::span<const Object> retired, DecodeBudget& allowance) {
    for (const ResourceHolder& h : holders.list) {
        auto held = doc.get(h.holder.num, h.holder.generation);
        auto resources = resources_of(doc, held.get());
        if (!resources) continue;
        Dict& r = *resources;
        Dict xobjects = res_dict(doc, r, "XObject");
        const auto doomed_here = doomed_names(xobjects, doomed);
        const auto retired_here = retired_names(doc, r, retired);
        if (doomed_here.empty() && retired_here.empty()) continue;

        std::vector<Pieces> contents;
        contents.reserve(h.pages.size());
        for (const ObjRef page_ref : h.pages) {
            auto page = doc.get(page_ref.num, page_ref.generation);
            const Dict* pd = dict_of(page.get());
            const auto at = index.find(page_ref);
            DecodeBudget budget = DecodeBudget::page();
            auto content = page_streams_within(doc, pd ? *pd : Dict(), at == index.end() ? 0 : at->second, budget);
            if (!content) return std::unexpected(content.error());
            contents.push_back(std::move(content->bytes));
        }

        if (auto u = unlink_from(doc, h.holder, r, std::move(xobjects), doomed_here, retired_here, contents, allowance,
                                 RedactError(RedactError::StillFound{1}));
            !u)
            return u;
    }
    return {};
}

// Has to run after `unlink_holders`: it reads the holders again, so a form isn't entered through
// an entry removed there. A form's entries are judged by its own content and the inheriting forms
// that content reaches, because the edit goes into this form's own object and touches no other
// user of a shared dictionary.
std::expected<void, RedactError> unlink_from_forms(Document& doc, const Holders& holders,
                                                   const std::unordered_set<ObjRef>& doomed,
                                                   std::span<const Object> retired, DecodeBudget& allowance) {
    std::vector<Dict> stack;
    for (const ResourceHolder& h : holders.list) {
        auto held = doc.get(h.holder.num, h.holder.generation);
        if (auto r = resources_of(doc, held.get())) stack.push_back(std::move(*r));
    }
    std::unordered_set<ObjRef> visited;
    while (!stack.empty()) {
        const Dict resources = std::move(stack.back());
        stack.pop_back();
        for (const auto& [key, value] : res_dict(doc, resources, "XObject")) {
            const auto ref = value.as_ref();
            // Marking comes before the type check, so images count towards kMaxFormRefs too. It
            // also keeps a form that lists itself from looping.
            if (!ref || !visited.insert(*ref).second) continue;
            if (visited.size() > kMaxFormRefs) return std::unexpected(shared_forms());
            auto held = doc.get(ref->num, ref->generation);
            const Stream* form = held ? held->as_stream() : nullptr;
            if (!form || form->dict.name("Subtype") != "Form") continue;
            auto own = resources_of(doc, held.get());
            // A form without its own resources has nothing to edit here; its draws belong to the
            // scan of the content that uses it.
            if (!own) continue;
            Dict& fr = *own;
            Dict fx = res_dict(doc, fr, "XObject");
            const auto doomed_here = doomed_names(fx, doomed);
            const auto retired_here = retired_names(doc, fr, retired);
            if (!doomed_here.empty() || !retired_here.empty()) {
                auto decoded = decode_form(doc, *form, allowance);
                if (!decoded) return std::unexpected(cos(decoded.error()));
                const std::vector<Pieces> contents{Pieces{std::move(*decoded)}};
                if (auto u = unlink_from(doc, *ref, fr, std::move(fx), doomed_here, retired_here, contents, allowance,
                                         shared_forms());
                    !u)
                    return u;
            }
            // `unlink_from` edited `fr` in place, so the walk goes on from the pruned dictionary
            // and doesn't descend through entries just removed.
            stack.push_back(std::move(fr));
        }
    }
    return {};
}

}  // namespace

Holders resource_holders(const Document& doc) { return walk_tree(doc, false).holders; }

// Starts with the content itself (the entry without `form`) and works through a stack of forms.
// The streams scanned all resolve names in the same `xobjects`; a form with its own resources
// gives names another meaning, so it is noted by name but not entered. A name is recorded even
// when `xobjects` has no such entry.
Scan names_content_draws(const Document& doc, Content content, const Dict& xobjects, DecodeBudget& allowance) {
    Scan out;
    struct Entry {
        std::optional<ObjRef> form;
        std::uint64_t depth = 0;
    };
    std::vector<Entry> stack{{std::nullopt, 0}};
    std::unordered_set<ObjRef> visited;
    while (!stack.empty()) {
        const Entry e = stack.back();
        stack.pop_back();
        std::vector<std::uint8_t> decoded;
        std::span<const std::uint8_t> bytes;
        dovel_content::Pieces joined;
        if (e.form) {
            auto held = doc.get(e.form->num, e.form->generation);
            const Stream* s = held ? held->as_stream() : nullptr;
            if (!s) continue;
            auto d = decode_form(doc, *s, allowance);
            if (!d) {
                out.incomplete = true;
                continue;
            }
            decoded = std::move(*d);
            bytes = decoded;
        } else {
            joined = dovel_content::Pieces::join(content);
            bytes = joined.bytes;
        }
        auto reader = dovel_content::ops(bytes);
        dovel_content::Op op;
        while (reader.next_into(op)) {
            if (op.operator_ != "Do") continue;
            const auto name = op.name_back(0);
            // One look per name is enough, since a name means the same entry in every stream of
            // this scan.
            if (!name || !out.names.emplace(*name).second) continue;
            const Object* value = xobjects.get(*name);
            const auto ref = value ? value->as_ref() : std::nullopt;
            if (!ref) continue;
            auto target = doc.get(ref->num, ref->generation);
            const Stream* s = target ? target->as_stream() : nullptr;
            if (!s || s->dict.name("Subtype") != "Form") continue;
            const Object* own = s->dict.get("Resources");
            if (own && !inherits_resources(doc, *own)) continue;
            if (!visited.insert(*ref).second) continue;
            // The content is depth 0, so forms at depths 1 to 50 are read and a new one drawn from
            // depth 50 is left out. The scan is then incomplete, not failed: the names it did find
            // still count as drawn.
            if (e.depth >= kMaxDrawDepth) {
                out.incomplete = true;
                continue;
            }
            stack.push_back(Entry{*ref, e.depth + 1});
        }
    }
    return out;
}

// A found name settles the answer even when its scan is incomplete; gaps matter when no scan has
// the name. With {Im1} complete and {Im2} incomplete, Im1 is Drawn and Im3 is Undecided. No scans
// at all answer NotDrawn.
Draw any_draws(std::span<const Scan> scans, std::string_view name) {
    bool incomplete = false;
    for (const Scan& s : scans) {
        if (s.names.contains(std::string(name))) return Draw::Drawn;
        incomplete = incomplete || s.incomplete;
    }
    return incomplete ? Draw::Undecided : Draw::NotDrawn;
}

PageIndex page_index(const Document& doc) {
    PageIndex out;
    const auto pages = dovel_model::pages(doc);
    // `emplace` keeps the first index of a page listed twice.
    for (std::size_t i = 0; i < pages.size(); ++i) out.emplace(pages[i].reference, i);
    return out;
}

std::expected<void, RedactError> unlink_doomed(Document& doc, std::span<const ObjRef> doomed,
                                               std::span<const Object> retired) {
    DecodeBudget allowance{kUnlinkAllowance, dovel_cos::budget::kUnbounded};
    return unlink_doomed(doc, doomed, retired, allowance);
}

std::expected<void, RedactError> unlink_doomed(Document& doc, std::span<const ObjRef> doomed,
                                               std::span<const Object> retired, DecodeBudget& allowance) {
    // Ahead of the early return, so the Type 3 clean-up runs even with nothing doomed or retired,
    // and ahead of the tree walk, so the holders are read after its edits.
    if (auto t = type3::unlink_type3(doc, allowance); !t) return t;
    if (doomed.empty() && retired.empty()) return {};
    const std::unordered_set<ObjRef> set(doomed.begin(), doomed.end());
    const Holders holders = resource_holders(doc);
    const PageIndex index = page_index(doc);
    if (auto h = unlink_holders(doc, holders, index, set, retired, allowance); !h) return h;
    return unlink_from_forms(doc, holders, set, retired, allowance);
}

std::expected<void, RedactError> unlink_pruned_patterns(Document& doc, std::span<const ObjRef> pruned) {
    if (pruned.empty()) return {};
    const std::unordered_set<ObjRef> set(pruned.begin(), pruned.end());
    const TreeWalk walk = walk_tree(doc, true);
    // An inconsistent tree can't show that a holder has no pages, so nothing is removed and the
    // call still succeeds.
    if (!walk.consistent) return {};
    for (const ResourceHolder& h : walk.holders.list) {
        if (!h.pages.empty()) continue;
        auto held = doc.get(h.holder.num, h.holder.generation);
        auto resources = resources_of(doc, held.get());
        if (!resources) continue;
        Dict patterns = res_dict(doc, *resources, "Pattern");
        const auto names = doomed_names(patterns, set);
        if (names.empty()) continue;
        for (const std::string& n : names) patterns.remove(n);
        if (patterns.empty()) {
            resources->remove("Pattern");
        } else {
            resources->set("Pattern", Object(std::move(patterns)));
        }
        if (auto w = write_resources(doc, h.holder, std::move(*resources)); !w) return w;
    }
    return {};
}

}  // namespace dovel_redact::interp::prune
