/*
 * Takes ResetForm, SubmitForm and ImportData actions out of a document's objects, letting the
 * actions that followed them through /Next take their place. discard first reads the objects once,
 * counting the form actions and picking those worth a walk, then runs a Walk over a copy of each
 * one picked. Within a walk, take works out the list that replaces a value, chain folds such a
 * list into one action where needed, and put stores it in the copy or sets it aside in pending for
 * the object it came from. Copies and pending contents reach the document only after a walk has
 * ended without failing.
 */
#include "optimize/form_actions.h"

#include <algorithm>
#include <array>

#include "optimize/dicts.h"

namespace dovel_optimize::form_actions {
namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Array;

// Keys whose value is an action or a list of them. /AA is handled apart, because its value is a
// dictionary with an action under each key.
constexpr std::array<std::string_view, 3> kListKeys = {"A", "OpenAction", "Next"};

// Whether a walk of the object can change anything or fail: it names an
// action key somewhere in its direct parts, or nests deeper than a walk
// follows (where a form action would fail the walk).
bool worth_walking(const Object& top) {
    // The stack holds pointers into top, which must not change meanwhile. References are not
    // followed, since each object is judged under its own number.
    std::vector<std::pair<const Object*, std::uint32_t>> stack{{&top, 0}};
    while (!stack.empty()) {
        auto [o, depth] = stack.back();
        stack.pop_back();
        if (depth > kMaxDepth) return true;
        if (const Array* a = o->as_array()) {
            for (const Object& e : *a) stack.emplace_back(&e, depth + 1);
        } else if (const Dict* d = o->as_dict()) {
            for (const auto& [key, value] : *d) {
                if (key == "A" || key == "OpenAction" || key == "Next" || key == "AA") return true;
                stack.emplace_back(&value, depth + 1);
            }
        }
    }
    return false;
}

// The elements of a resolved /Next as stored: an array's elements, or the
// value itself.
List successors(const Document& doc, const Object& next) {
    // A reference to a single action is returned as the reference, not as the loaded dictionary,
    // so the action stays shared. With 5 0 R naming an array [6 0 R 7 0 R] the result is those two
    // elements.
    auto resolved = doc.resolve(next);
    if (const Array* a = resolved->as_array()) return List(a->begin(), a->end());
    return List{next};
}

}  // namespace

// Counting, searching and cleaning all ask here, so the three types are listed once and the passes
// cannot disagree.
bool is_form_action(const Document& doc, const Dict& dict) {
    return action_is(doc, dict, {"ResetForm", "SubmitForm", "ImportData"});
}

// Follows one reference at most and answers false for arrays, so callers that may meet an array go
// through its elements themselves.
bool is_or_refers_to_form_action(const Document& doc, const Object& object) {
    if (const Dict* d = object.as_dict()) return is_form_action(doc, *d);
    if (auto r = object.as_ref()) {
        auto loaded = doc.get(r->num, r->generation);
        const Dict* d = loaded->as_dict();
        return d != nullptr && is_form_action(doc, *d);
    }
    return false;
}

// Folds a list into one action for places that hold just one. For [A B C], where A is followed by
// X, the result is a copy of A with /Next [X B C]. Entries that are not dictionaries are passed
// over, except that the last entry is returned as it stands. An empty list gives nothing, and the
// caller then removes the key.
std::optional<Object> chain(const Document& doc, const List& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i + 1 == list.size()) return list[i];
        auto resolved = doc.resolve(list[i]);
        const Dict* d = dict_of(*resolved);
        if (d == nullptr) continue;
        // A copy, because the list may name an object that other places use as well.
        Dict head = *d;
        Array next;
        if (const Object* n = head.get("Next")) next = successors(doc, *n);
        next.insert(next.end(), list.begin() + static_cast<std::ptrdiff_t>(i) + 1, list.end());
        head.set("Next", Object(std::move(next)));
        return Object(std::move(head));
    }
    return std::nullopt;
}

// ---- counting ----

void Count::object(const Document& doc, const Object& value, std::uint32_t depth) {
    if (depth > kMaxDepth) return;
    if (const Array* a = value.as_array()) {
        for (const Object& e : *a) object(doc, e, depth + 1);
        return;
    }
    const Dict* d = value.as_dict();
    if (d == nullptr) return;
    for (std::string_view key : kListKeys)
        if (const Object* v = d->get(key)) entry(doc, *v, depth);
    if (const Object* aa = d->get("AA")) {
        if (const Dict* ad = aa->as_dict()) {
            for (const auto& kv : *ad) entry(doc, kv.second, depth);
        } else if (auto r = aa->as_ref(); r && seen.insert(*r).second) {
            auto loaded = doc.get(r->num, r->generation);
            if (const Dict* ld = loaded->as_dict())
                for (const auto& kv : *ld) entry(doc, kv.second, depth);
        }
    }
    // entry does not look inside an action, so this descent finds the rest of a direct chain. In
    // /A << /S /SubmitForm /Next << /S /ResetForm >> >> the first is counted under /A and the
    // second on walking into that value, under /Next.
    for (const auto& kv : *d) object(doc, kv.second, depth + 1);
}

// A direct form action adds one for each occurrence, while an indirect one goes into a set by its
// reference. Two links naming the same 20 0 R therefore count once.
void Count::entry(const Document& doc, const Object& value, std::uint32_t depth) {
    if (depth > kMaxDepth) return;
    if (const Array* a = value.as_array()) {
        for (const Object& e : *a) entry(doc, e, depth + 1);
    } else if (const Dict* d = value.as_dict()) {
        if (is_form_action(doc, *d)) ++direct;
    } else if (auto r = value.as_ref()) {
        auto loaded = doc.get(r->num, r->generation);
        if (const Array* a = loaded->as_array()) {
            // Shared arrays are expanded once, which also stops an array that names itself.
            if (seen.insert(*r).second)
                for (const Object& e : *a) entry(doc, e, depth + 1);
        } else if (const Dict* ld = loaded->as_dict()) {
            if (is_form_action(doc, *ld)) form_objects.insert(*r);
        }
    }
}

// ---- cleaning ----

void Walk::search(const Document& doc, const Object& top) {
    // A reference to a form action, or to an array naming one.
    auto names_form_action = [&](const Object& v) {
        if (is_or_refers_to_form_action(doc, v)) return true;
        if (auto r = v.as_ref()) {
            auto loaded = doc.get(r->num, r->generation);
            if (const Array* a = loaded->as_array())
                return std::any_of(a->begin(), a->end(),
                                   [&](const Object& e) { return is_or_refers_to_form_action(doc, e); });
        }
        return false;
    };
    // Changes nothing: it only sets failed when a form action remains below the depth that clean
    // rewrites, so that the pass ends with an error instead of leaving it there unnoticed. It uses
    // a stack of its own because the nesting here is already past the limit for recursion.
    std::vector<const Object*> stack{&top};
    while (!stack.empty() && !failed) {
        const Object* o = stack.back();
        stack.pop_back();
        if (const Array* a = o->as_array()) {
            for (const Object& e : *a) stack.push_back(&e);
            continue;
        }
        const Dict* d = o->as_dict();
        if (d == nullptr) continue;
        if (is_form_action(doc, *d)) {
            failed = true;
            return;
        }
        for (std::string_view key : kListKeys) {
            const Object* v = d->get(key);
            if (v == nullptr) continue;
            // Only references are loaded here. Direct values go onto the stack below and are
            // tested when they are popped.
            bool found = v->as_ref() && names_form_action(*v);
            if (const Array* a = v->as_array())
                found = std::any_of(a->begin(), a->end(),
                                    [&](const Object& e) { return e.as_ref() && names_form_action(e); });
            if (found) {
                failed = true;
                return;
            }
        }
        if (const Object* aa = d->get("AA")) {
            auto resolved = doc.resolve(*aa);
            if (const Dict* ad = resolved->as_dict()) {
                for (const auto& kv : *ad)
                    if (is_or_refers_to_form_action(doc, kv.second)) {
                        failed = true;
                        return;
                    }
            }
        }
        for (const auto& kv : *d) stack.push_back(&kv.second);
    }
}

// Rewrites the action keys of one dictionary, then goes down into its direct values. The keys come
// first so that replacements just stored are cleaned by the same descent. A reference ends the
// descent.
void Walk::clean(const Document& doc, Object& object, std::uint32_t depth) {
    if (depth > kMaxDepth) {
        search(doc, object);
        return;
    }
    if (Array* a = object.as_array_mut()) {
        for (Object& e : *a) clean(doc, e, depth + 1);
        return;
    }
    Dict* d = object.as_dict_mut();
    if (d == nullptr) return;
    for (std::string_view key : {std::string_view("A"), std::string_view("OpenAction")}) {
        const Object* v = d->get(key);
        if (v == nullptr) continue;
        // Copied because put may replace or remove the entry that v points to.
        const Object value = *v;
        if (auto list = take(doc, value)) put(doc, *d, key, value.as_ref(), chain(doc, *list), depth);
    }
    if (const Object* v = d->get("Next")) {
        const Object value = *v;
        if (auto list = take(doc, value)) {
            std::optional<Object> replacement;
            // /Next may hold an array, so a longer list need not be folded. A single survivor is
            // stored by itself.
            if (list->size() == 1) {
                replacement = list->front();
            } else if (list->size() > 1) {
                // If /Next named an indirect dictionary, put writes the replacement into that
                // object, which an /A elsewhere may name as well. It must stay one action there,
                // so the list is folded by chain instead of becoming an array.
                bool single = false;
                if (auto r = value.as_ref()) single = dict_of(*doc.get(r->num, r->generation)) != nullptr;
                replacement = single ? chain(doc, *list) : std::optional<Object>(Object(Array(*list)));
            }
            put(doc, *d, "Next", value.as_ref(), std::move(replacement), depth);
        }
    }
    if (const Object* v = d->get("AA")) {
        const Object value = *v;
        auto resolved = doc.resolve(value);
        if (const Dict* ad = resolved->as_dict()) {
            Dict c = *ad;
            bool modified = false;
            // The names are gathered first because the loop sets and removes entries of c.
            std::vector<std::string> keys;
            keys.reserve(c.size());
            for (const auto& kv : c) keys.emplace_back(kv.first.view());
            for (const std::string& key : keys) {
                const Object entry = *c.get(key);
                auto list = take(doc, entry);
                if (!list) continue;
                modified = true;
                if (auto ch = chain(doc, *list))
                    c.set(key, std::move(*ch));
                else
                    c.remove(key);
            }
            if (modified) {
                std::optional<Object> replacement;
                // An /AA that lost its last entry is removed as a whole.
                if (!c.empty()) replacement = Object(std::move(c));
                put(doc, *d, "AA", value.as_ref(), std::move(replacement), depth);
            }
        }
    }
    for (std::size_t i = 0; i < d->iter().size(); ++i) {
        const std::string key(d->iter()[i].first.view());
        if (Object* v = d->get_mut(key)) clean(doc, *v, depth + 1);
    }
}

// Gives the list that replaces value, or nothing when it stays as it is or the walk has failed.
// visited and cycle start afresh for each value, but steps runs on, since the limit covers the
// whole walk.
std::optional<List> Walk::take(const Document& doc, const Object& value) {
    visited.clear();
    cycle = false;
    auto list = without(doc, value, 0);
    if (!list) return std::nullopt;
    // without stops at an array it is already inside, so the list may still name a form action by
    // way of that array. The arrays reached from the list are searched here, and finding one fails
    // the walk.
    if (cycle) {
        std::unordered_set<ObjRef> seen;
        std::vector<ObjRef> later;
        bool names = lists_form_action(doc, *list, seen, later);
        while (!names && !failed && !later.empty()) {
            const ObjRef r = later.back();
            later.pop_back();
            auto loaded = doc.get(r.num, r.generation);
            if (const Array* a = loaded->as_array()) names = lists_form_action(doc, List(a->begin(), a->end()), seen, later);
        }
        if (names || failed) {
            failed = true;
            return std::nullopt;
        }
    }
    changed = true;
    return list;
}

// Nothing returned means value is to be kept; an empty list means it goes and leaves no follower.
// A SubmitForm followed by a URI gives [URI], and [JavaScript SubmitForm] gives [JavaScript]. The
// /Next of an action that stays is not followed here. Running out of depth or steps also returns
// nothing, so failed has to be checked before a result is stored.
std::optional<List> Walk::without(const Document& doc, const Object& value, std::uint32_t depth) {
    ++steps;
    if (depth > kMaxDepth || steps > limit) {
        failed = true;
        return std::nullopt;
    }
    auto resolved = doc.resolve(value);
    const auto ref = value.as_ref();
    if (const Array* a = resolved->as_array()) {
        if (ref) {
            if (visited.contains(*ref)) {
                cycle = true;
                return std::nullopt;
            }
            visited.insert(*ref);
        }
        List out;
        bool change = false;
        for (const Object& e : *a) {
            auto sub = without(doc, e, depth + 1);
            if (!sub) {
                out.push_back(e);
            } else {
                out.insert(out.end(), std::make_move_iterator(sub->begin()), std::make_move_iterator(sub->end()));
                change = true;
            }
        }
        // visited holds just the references on the current path, so an array named twice side by
        // side is not taken for a cycle.
        if (ref) visited.erase(*ref);
        if (!change) return std::nullopt;
        return out;
    }
    const Dict* d = resolved->as_dict();
    if (d == nullptr || !is_form_action(doc, *d)) return std::nullopt;
    if (ref) {
        // A form action met again on its own path adds nothing, which closes the loop. With 20 a
        // SubmitForm followed by 21, and 21 a ResetForm followed by 20, both go and the list is
        // empty.
        if (visited.contains(*ref)) return List{};
        visited.insert(*ref);
    }
    List out;
    if (const Object* next = d->get("Next")) {
        const Object next_value = *next;
        if (auto sub = without(doc, next_value, depth + 1))
            out = std::move(*sub);
        else
            out = successors(doc, next_value);
    }
    if (ref) visited.erase(*ref);
    return out;
}

// Stores what take and chain produced. When the old value was a reference to another object, a
// direct replacement is kept in pending for that object, so that its other users see the change
// and d keeps its reference. Otherwise the replacement goes straight into d.
void Walk::put(const Document& doc, Dict& d, std::string_view key, std::optional<ObjRef> origin,
               std::optional<Object> replacement, std::uint32_t depth) {
    if (!replacement) {
        d.remove(key);
        return;
    }
    if (origin && pending.contains(*origin)) return;
    if (origin && *origin != current && !replacement->as_ref()) {
        // The entry is made before cleaning, so that a path leading back to the same object finds
        // it pending and returns above instead of recursing again.
        pending[*origin] = Object();
        clean(doc, *replacement, depth + 1);
        pending[*origin] = std::move(*replacement);
        return;
    }
    d.set(key, std::move(*replacement));
}

// Looks through items and their direct arrays, but puts indirect arrays into later, each once, for
// take to load. False can also mean that the steps ran out, so the caller checks failed too.
bool Walk::lists_form_action(const Document& doc, const List& items, std::unordered_set<ObjRef>& seen,
                             std::vector<ObjRef>& later) {
    std::vector<Object> stack(items.begin(), items.end());
    while (!stack.empty()) {
        const Object o = std::move(stack.back());
        stack.pop_back();
        if (++steps > limit) {
            failed = true;
            return false;
        }
        if (const Array* a = o.as_array()) {
            stack.insert(stack.end(), a->begin(), a->end());
        } else if (const Dict* d = o.as_dict()) {
            if (is_form_action(doc, *d)) return true;
        } else if (auto r = o.as_ref()) {
            auto loaded = doc.get(r->num, r->generation);
            if (loaded->as_array()) {
                if (seen.insert(*r).second) later.push_back(*r);
            } else if (const Dict* ld = loaded->as_dict()) {
                if (is_form_action(doc, *ld)) return true;
            }
        }
    }
    return false;
}

Result<std::uint64_t> discard(Document& doc) {
    // The counting pass also notes which objects a cleaning walk could
    // change, so that the others are not read twice; an object a walk
    // rewrites is walked again in its turn.
    const std::vector<std::uint32_t> numbers = doc.object_numbers();
    std::unordered_set<std::uint32_t> to_walk;
    Count count;
    for (std::uint32_t n : numbers) {
        auto loaded = doc.get(n, doc.generation(n));
        if (!(loaded->as_array() || loaded->as_dict())) continue;
        count.object(doc, *loaded, 0);
        if (worth_walking(*loaded)) to_walk.insert(n);
    }
    std::uint64_t used = 0;
    for (std::uint32_t n : numbers) {
        if (!to_walk.contains(n)) continue;
        const std::uint16_t gen = doc.generation(n);
        auto loaded = doc.get(n, gen);
        if (!(loaded->as_array() || loaded->as_dict())) continue;
        // The walk edits this copy, so whatever it loads through doc still shows the contents from
        // before the walk.
        Object copy = *loaded;
        loaded.reset();
        Walk walk;
        walk.current = ObjRef{n, gen};
        // steps can end one above the limit, because it is raised before it is compared. Adding
        // the smaller of the two keeps used within kStepsPerDocument, and this subtraction cannot
        // wrap around.
        walk.limit = std::min(kStepsPerObject, kStepsPerDocument - used);
        walk.clean(doc, copy, 0);
        used += std::min(walk.steps, walk.limit);
        if (walk.failed) return fail(OptimizeError::form_actions_too_deep(walk.current));
        if (walk.changed) doc.set(n, gen, std::move(copy));
        for (auto& [ref, content] : walk.pending) {
            // put has already cleaned this content; the object is walked again if its turn in this
            // loop is still to come.
            to_walk.insert(ref.num);
            doc.set(ref.num, ref.generation, std::move(content));
        }
    }
    // Tallied before anything was removed: one direct action and one object named from two places
    // give 2.
    return count.direct + count.form_objects.size();
}

}  // namespace dovel_optimize::form_actions
