/*
 * Strips actions that lead outside the document from link annotations and bookmarks, and counts
 * the entries edited. Pages are handled first, then the outline tree reached from the catalog;
 * both hand an entry's /A value to strip_action. That works in two phases over one Walk: read-only
 * scans find which indirect objects lead to an external action, then strip rebuilds the Next chain
 * without such actions. The holding set must be complete before strip runs, because strip leaves
 * references outside it untouched. Rebuilt indirect actions are added as new objects, so the ones
 * they came from stay as they were.
 */
#include "optimize/external_refs.h"

#include <unordered_map>

#include "optimize/dicts.h"

namespace dovel_optimize::external_refs {
namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Stream;

// The object with its dictionary replaced: a stream keeps its data.
Object with_dict(const Object& original, Dict dict) {
    if (const Stream* s = original.as_stream()) {
        Stream copy = *s;
        copy.dict = std::move(dict);
        return Object(std::move(copy));
    }
    return Object(std::move(dict));
}

// Callers rule out Kind::Unchanged first: whatever is not Remove reaches the set, so an unchanged
// outcome would overwrite the action.
void apply(Dict& d, Outcome outcome) {
    if (outcome.kind == Outcome::Kind::Remove)
        d.remove("A");
    else
        d.set("A", std::move(outcome.value));
}

// Counts link annotations whose action changed. Edits go into doc as the loop runs, so an error
// part way leaves the earlier ones in place.
Result<std::uint64_t> discard_links(Document& doc, const std::vector<ObjRef>& pages) {
    std::uint64_t changed = 0;
    std::unordered_set<ObjRef> removed;
    for (const ObjRef& page : pages) {
        Array annots;
        {
            auto loaded = doc.get(page.num, page.generation);
            const Dict* pd = dict_of(*loaded);
            if (pd == nullptr) continue;
            const Object* value = pd->get("Annots");
            if (value == nullptr) continue;
            auto resolved = doc.resolve(*value);
            const Array* a = resolved->as_array();
            if (a == nullptr) continue;
            // Copied out so the loop can move entries from it and write to doc without depending
            // on the loaded page or array.
            annots = *a;
        }
        Array entries;
        bool page_changed = false;
        for (Object& entry : annots) {
            auto resolved = doc.resolve(entry);
            const Dict* ad = dict_of(*resolved);
            if (ad == nullptr) {
                entries.push_back(std::move(entry));
                continue;
            }
            // Read before the entry is moved from; the reference is still needed afterwards to
            // store the annotation and to look it up in removed.
            const auto entry_ref = entry.as_ref();
            const ObjRef owner = entry_ref.value_or(page);
            const Object* subtype = ad->get("Subtype");
            const Object* action = ad->get("A");
            dovel_cos::document::SharedObject hold;
            if (subtype != nullptr && action != nullptr && follow(doc, *subtype, hold).is_name("Link")) {
                auto outcome = strip_action(doc, *action, owner);
                if (!outcome) return std::unexpected(outcome.error());
                if (outcome->kind != Outcome::Kind::Unchanged) {
                    Dict annot = *ad;
                    apply(annot, std::move(*outcome));
                    ++changed;
                    // A link survives while it can still go somewhere, through what is left of its
                    // action or through a Dest.
                    const bool keeps = annot.contains("A") || annot.contains("Dest");
                    if (entry_ref) {
                        // An indirect annotation is rewritten under its own number, so a page that
                        // keeps it needs no new array. It is stored even when dropped here:
                        // another page listing it then finds no A and falls through to the removed
                        // check below.
                        doc.set(entry_ref->num, entry_ref->generation, with_dict(*resolved, std::move(annot)));
                        if (keeps) {
                            entries.push_back(std::move(entry));
                        } else {
                            removed.insert(*entry_ref);
                            page_changed = true;
                        }
                    } else {
                        if (keeps) entries.emplace_back(std::move(annot));
                        page_changed = true;
                    }
                    continue;
                }
            }
            // Catches later mentions of an annotation already dropped. If 12 0 is listed by two
            // pages, the first visit strips it and records it; on the second page it has no action
            // left, and this check takes it out there too.
            if (entry_ref && removed.contains(*entry_ref)) {
                page_changed = true;
                continue;
            }
            entries.push_back(std::move(entry));
        }
        if (!page_changed) continue;
        Object copy = *doc.get(page.num, page.generation);
        Dict* pd = dict_of_mut(copy);
        if (pd == nullptr) return fail(CosError::not_dictionary(page));
        // The filtered array is stored directly in the page, even where Annots was a reference;
        // the referenced array object is not edited.
        pd->set("Annots", Object(std::move(entries)));
        if (auto ok = doc.set_existing(page.num, page.generation, std::move(copy)); !ok) return fail(ok.error());
    }
    return changed;
}

// Returns the number of bookmarks whose action changed, or 0 when Root is not a reference or does
// not lead to a dictionary.
Result<std::uint64_t> discard_bookmarks(Document& doc) {
    const Object* root = doc.trailer.get("Root");
    const auto cat_ref = root != nullptr ? root->as_ref() : std::nullopt;
    if (!cat_ref) return 0;
    Object outlines;
    {
        auto loaded = doc.get(cat_ref->num, cat_ref->generation);
        const Dict* cat = dict_of(*loaded);
        if (cat == nullptr) return 0;
        if (const Object* o = cat->get("Outlines")) outlines = *o;
    }
    Outline outline;
    std::unordered_set<ObjRef> visited;
    // Visits a copy of the object's dictionary and writes it back only on a change. Items found
    // behind references are queued by the visit, not entered here.
    auto visit_object = [&](ObjRef r, bool is_item) -> Result<void> {
        auto loaded = doc.get(r.num, r.generation);
        const Dict* d = dict_of(*loaded);
        if (d == nullptr) return {};
        Dict copy = *d;
        auto changed = outline.visit(doc, copy, r, 0, is_item);
        if (!changed) return std::unexpected(changed.error());
        if (*changed) doc.set(r.num, r.generation, with_dict(*loaded, std::move(copy)));
        return {};
    };
    if (const Dict* od = outlines.as_dict()) {
        Dict copy = *od;
        auto changed = outline.visit(doc, copy, *cat_ref, 0, false);
        if (!changed) return std::unexpected(changed.error());
        if (*changed) {
            // An outline dictionary held directly in the catalog has no object number of its own,
            // so the edited copy goes back through the catalog.
            auto ok = doc.update_dict(*cat_ref, [&](Dict& cat) { cat.set("Outlines", Object(std::move(copy))); });
            if (!ok) return fail(ok.error());
        }
    } else if (auto r = outlines.as_ref()) {
        visited.insert(*r);
        if (auto ok = visit_object(*r, false); !ok) return std::unexpected(ok.error());
    }
    // Working from a queue keeps long sibling chains off the call stack, and visited ends loops
    // among items that point back to each other.
    while (!outline.queue.empty()) {
        const ObjRef r = outline.queue.back();
        outline.queue.pop_back();
        if (!visited.insert(r).second) continue;
        if (auto ok = visit_object(r, true); !ok) return std::unexpected(ok.error());
    }
    return outline.cleared;
}

}  // namespace

// A Thread action counts only with a non-null F, which names another file; without one it stays
// inside this document. An F that refers to a null object is treated as absent.
bool is_external(const Document& doc, const Dict& dict) {
    if (action_is(doc, dict, {"GoToR", "GoToE", "Launch", "ImportData"})) return true;
    if (!action_is(doc, dict, {"Thread"})) return false;
    const Object* f = dict.get("F");
    dovel_cos::document::SharedObject hold;
    return f != nullptr && !follow(doc, *f, hold).is_null();
}

// Turns a Next value into a list of actions. A single action is returned as given, so a reference
// stays a reference; an array yields its elements, and anything else an empty list.
List listed(const Document& doc, const Object& value) {
    auto resolved = doc.resolve(value);
    if (dict_of(*resolved) != nullptr) return List{value};
    if (const Array* a = resolved->as_array()) return List(a->begin(), a->end());
    return {};
}

void set_next(Document& doc, Dict& dict, List list) {
    if (list.empty()) {
        dict.remove("Next");
        return;
    }
    if (list.size() == 1) {
        dict.set("Next", std::move(list.front()));
        return;
    }
    // Direct dictionaries and arrays become objects of their own here, so the stored array holds
    // references to them. A lone successor is stored as it is, without an array.
    for (Object& e : list)
        if (e.as_array() || e.as_dict()) e = Object(ObjRef{doc.add(std::move(e)), 0});
    dict.set("Next", Object(Array(std::move(list))));
}

// Covers only what is directly inside the value: array elements and Next chains. References are
// collected for the caller instead of followed, and the explicit stack avoids recursion. After the
// step limit the result means nothing, so callers must check failed.
bool Walk::scan(const Document& doc, const Object& value, std::vector<ObjRef>& references) {
    if (failed) return false;
    std::vector<const Object*> stack{&value};
    bool found = false;
    while (!stack.empty()) {
        const Object* o = stack.back();
        stack.pop_back();
        if (++steps > kMaxSteps) {
            failed = true;
            return false;
        }
        if (const Array* a = o->as_array()) {
            for (const Object& e : *a) stack.push_back(&e);
        } else if (const Dict* d = dict_of(*o)) {
            if (is_external(doc, *d)) found = true;
            if (const Object* next = d->get("Next")) stack.push_back(next);
        } else if (auto r = o->as_ref()) {
            references.push_back(*r);
        }
    }
    return found;
}

// Depends on holding for anything behind a reference, so the answer is complete only once
// strip_action has filled that set.
bool Walk::holds_external(const Document& doc, const Object& value) {
    std::vector<ObjRef> references;
    if (scan(doc, value, references)) return true;
    for (const ObjRef& r : references)
        if (holding.contains(r)) return true;
    return false;
}

// No value means nothing changed and the caller keeps the original; a list is the replacement, and
// an empty list means the value disappears. Recursion is bounded by depth, the work by the shared
// step count.
std::optional<List> Walk::strip(Document& doc, const Object& value, std::uint32_t depth) {
    if (failed) return std::nullopt;
    if (++steps > kMaxSteps) {
        failed = true;
        return std::nullopt;
    }
    // Past the depth limit a branch is kept if it holds nothing external and otherwise dropped
    // whole. The truncated flag makes that count as a change even when removed is still 0.
    if (depth > kMaxStripDepth) {
        if (!holds_external(doc, value)) return std::nullopt;
        truncated = true;
        return List{};
    }
    if (const Array* a = value.as_array()) {
        List out;
        bool change = false;
        for (const Object& e : *a) {
            auto sub = strip(doc, e, depth + 1);
            if (!sub) {
                out.push_back(e);
            } else {
                // Replacements are spliced in flat, so an element that turns into two actions adds
                // two entries, not a nested array.
                out.insert(out.end(), std::make_move_iterator(sub->begin()), std::make_move_iterator(sub->end()));
                change = true;
            }
        }
        if (!change) return std::nullopt;
        return out;
    }
    if (const Dict* d = dict_of(value)) {
        std::optional<List> next;
        const Object* next_value = d->get("Next");
        // The successors are cleaned before the action itself is judged, because an external
        // action is replaced by them. A Launch whose Next is [B, C] yields the list B, C.
        if (next_value != nullptr) next = strip(doc, *next_value, depth + 1);
        if (is_external(doc, *d)) {
            ++removed;
            if (next_value == nullptr) return List{};
            if (next) return next;
            return listed(doc, *next_value);
        }
        if (!next) return std::nullopt;
        Dict copy = *d;
        set_next(doc, copy, std::move(*next));
        return List{Object(std::move(copy))};
    }
    if (auto r = value.as_ref()) {
        if (holding.empty() || !holding.contains(*r)) return std::nullopt;
        // A reference already on the current path closes a loop, so it is cut. The path is popped
        // after each descent, which lets an object shared by two branches be handled in both.
        for (const ObjRef& p : path)
            if (p == *r) return List{};
        path.push_back(*r);
        auto loaded = doc.get(r->num, r->generation);
        auto sub = strip(doc, *loaded, depth + 1);
        path.pop_back();
        // A rewritten dictionary goes into a new object, so the result is again a reference and
        // other users of the original see no change.
        if (sub && sub->size() == 1 && sub->front().as_dict())
            return List{Object(ObjRef{doc.add(std::move(sub->front())), 0})};
        return sub;
    }
    return std::nullopt;
}

Result<Outcome> strip_action(Document& doc, const Object& value, ObjRef owner) {
    Walk walk;
    std::vector<ObjRef> references;
    walk.scan(doc, value, references);
    std::unordered_set<ObjRef> seen;
    std::vector<ObjRef> direct;
    // Reverse edges: for each object, the objects that refer to it.
    std::unordered_map<ObjRef, std::vector<ObjRef>> users;
    while (!references.empty() && !walk.failed) {
        const ObjRef r = references.back();
        references.pop_back();
        if (!seen.insert(r).second) continue;
        auto loaded = doc.get(r.num, r.generation);
        std::vector<ObjRef> inner;
        if (walk.scan(doc, *loaded, inner)) direct.push_back(r);
        for (const ObjRef& s : inner) {
            users[s].push_back(r);
            references.push_back(s);
        }
    }
    if (!walk.failed) {
        // Spreads the finding backwards to the referrers. If the value refers to 5, 5 to 8, and 8
        // is external, direct starts as {8} and holding ends as {8, 5}. The insert check ends
        // cycles.
        while (!direct.empty()) {
            const ObjRef r = direct.back();
            direct.pop_back();
            if (!walk.holding.insert(r).second) continue;
            if (auto it = users.find(r); it != users.end()) direct.insert(direct.end(), it->second.begin(), it->second.end());
        }
    }
    const bool holds = walk.holds_external(doc, value);
    if (walk.failed) return fail(OptimizeError::external_refs_too_deep(owner));
    if (!holds) return Outcome{};
    // Stripping gets a full step budget of its own, apart from what the scans used.
    walk.steps = 0;
    auto list = walk.strip(doc, value, 0);
    if (walk.failed) return fail(OptimizeError::external_refs_too_deep(owner));
    // A list that came only from cutting a loop, with nothing removed or truncated, is not
    // reported as a change.
    if (!list || (walk.removed == 0 && !walk.truncated)) return Outcome{};
    // The first entry that resolves to a dictionary becomes the new action; entries before it
    // cannot serve as one and are dropped.
    std::size_t first = 0;
    while (first < list->size() && dict_of(*doc.resolve((*list)[first])) == nullptr) ++first;
    if (first == list->size()) return Outcome{Outcome::Kind::Remove, Object()};
    if (first + 1 == list->size()) return Outcome{Outcome::Kind::Replace, std::move((*list)[first])};
    // An A entry holds one action, so the rest hang from the head's Next, after its own
    // successors. With B, C left and B followed by D, a copy of B gets Next [D, C], which keeps
    // the order B, D, C.
    auto head_obj = doc.resolve((*list)[first]);
    Dict head = *dict_of(*head_obj);
    List successors;
    if (const Object* next = head.get("Next")) successors = listed(doc, *next);
    successors.insert(successors.end(), std::make_move_iterator(list->begin() + static_cast<std::ptrdiff_t>(first) + 1),
                      std::make_move_iterator(list->end()));
    set_next(doc, head, std::move(successors));
    return Outcome{Outcome::Kind::Replace, Object(ObjRef{doc.add(Object(std::move(head))), 0})};
}

// Edits dict in place and reports whether it changed, leaving the caller to store it. The outline
// root has no action to strip and only its First is followed; items also lead on through Next.
Result<bool> Outline::visit(Document& doc, Dict& dict, ObjRef owner, std::uint32_t depth, bool is_item) {
    bool changed = false;
    if (is_item) {
        if (++visits > kMaxOutlineItems) return fail(OptimizeError::external_refs_too_deep(owner));
        if (const Object* a = dict.get("A")) {
            auto outcome = strip_action(doc, *a, owner);
            if (!outcome) return std::unexpected(outcome.error());
            if (outcome->kind != Outcome::Kind::Unchanged) {
                apply(dict, std::move(*outcome));
                ++cleared;
                changed = true;
            }
        }
    }
    static constexpr std::string_view kOutlineKeys[] = {"First"};
    static constexpr std::string_view kItemKeys[] = {"Next", "First"};
    const std::span<const std::string_view> keys =
        is_item ? std::span<const std::string_view>(kItemKeys) : std::span<const std::string_view>(kOutlineKeys);
    for (std::string_view key : keys) {
        Object* v = dict.get_mut(key);
        if (v == nullptr) continue;
        if (auto r = v->as_ref()) {
            // Referenced items wait in the queue, while direct ones are visited at once, since
            // their edits belong to this same object.
            queue.push_back(*r);
        } else if (Dict* child = v->as_dict_mut()) {
            // D itself lies 512 or more levels below its object: no deeper direct item.
            if (depth >= kMaxOutlineNesting) return fail(OptimizeError::external_refs_too_deep(owner));
            auto sub = visit(doc, *child, owner, depth + 1, true);
            if (!sub) return sub;
            changed = changed || *sub;
        }
    }
    return changed;
}

Result<std::pair<std::uint64_t, std::uint64_t>> discard(Document& doc, const std::vector<ObjRef>& pages) {
    auto links = discard_links(doc, pages);
    if (!links) return std::unexpected(links.error());
    auto bookmarks = discard_bookmarks(doc);
    if (!bookmarks) return std::unexpected(bookmarks.error());
    return std::pair{*links, *bookmarks};
}

}  // namespace dovel_optimize::external_refs
