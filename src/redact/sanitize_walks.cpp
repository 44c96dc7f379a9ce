// Bounded walks of the document outline and of name trees.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "redact/page.h"
#include "redact/sanitize.h"

namespace dovel_redact::sanitize {

namespace {

// Counts outline items and name tree entries, and strips actions from outline items, with every
// walk held to fixed limits so that cyclic or huge structures still end. A set of visited
// references and a visit counter are passed by reference through the recursion, so the budget
// covers a whole walk and not one branch. The counting walks return what they have so far at a
// limit, so a count can fall short, whereas the cleaning walk gives up with nullopt. Cleaning
// edits copies of dictionaries and returns the changed ones beside their references.
void bump(std::uint64_t& counter) {
    if (counter != UINT64_MAX) ++counter;
}

// Compares before adding, since an unsigned sum would wrap to a small number: UINT64_MAX - 1 plus
// 3 gives UINT64_MAX, not 1.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The object a loaded value stands for; Null when it does not load.
dovel_cos::document::SharedObject load(const Document& doc, const Object& value) { return doc.resolve(value); }

}  // namespace

// Siblings are followed in the loop and only children recurse, so a long sibling list uses no
// extra stack. Two top items, the first with three children, give 0 + (3 + 1) = 4, then 4 + (0 +
// 1) = 5.
std::uint64_t outline_len_seen(const Document& doc, const Object* first, std::size_t depth, RefSet& seen,
                               std::uint64_t& visits) {
    if (!first || depth >= kOutlineDepth) return 0;
    Object current = *first;
    std::uint64_t n = 0;
    std::uint64_t taken = 0;
    while (true) {
        // The item limit applies to one sibling list, the visit limit to the whole walk.
        if (taken >= kOutlineItems || visits >= kWalkVisits) return n;
        if (auto r = current.as_ref()) {
            // Marked before loading, so a link back to an ancestor or earlier sibling ends this
            // list. Direct items have no reference to record and are held by the limits alone.
            if (!seen.insert(*r).second) return n;
        }
        const auto item = load(doc, current);
        const Dict* dict = dict_of(item.get());
        if (!dict) return n;
        bump(visits);
        const std::uint64_t children = outline_len_seen(doc, dict->get("First"), depth + 1, seen, visits);
        n = add_sat(n, add_sat(children, 1));
        ++taken;
        const Object* next = dict->get("Next");
        if (!next) return n;
        // Copied by value because next points into the dictionary that item keeps alive, and item
        // is released at the end of this pass.
        current = *next;
    }
}

// Edits the item in place and returns how many actions were replaced or removed, including those
// in directly nested items. Referenced neighbours are only pushed on the stack for the caller.
std::optional<std::uint64_t> clean_outline_item(const Document& doc, Dict& item, std::vector<ObjRef>& stack,
                                                std::uint64_t& visits, std::size_t depth) {
    bump(visits);
    if (depth > kCleanDepth || visits > kWalkVisits) return std::nullopt;
    std::uint64_t count = 0;
    if (const Object* a = item.get("A")) {
        const auto action_object = load(doc, *a);
        if (const Dict* action = dict_of(action_object.get())) {
            const bool go_to = action->get("S") && action->get("S")->is_name("GoTo");
            const bool chained = action->contains("Next");
            if (go_to && !chained) {
                // a plain destination stays
            } else if (go_to && action->contains("D")) {
                // Rebuilt from S and D alone, which drops Next and any other key. The new action
                // is set on the item, so an action object shared by reference stays untouched.
                Dict plain;
                plain.set("S", Object::name("GoTo"));
                plain.set("D", *action->get("D"));
                item.set("A", Object(std::move(plain)));
                count = 1;
            } else {
                // Also reached by a GoTo that has Next but no D, as there is no destination to
                // keep.
                item.remove("A");
                count = 1;
            }
        }
    }
    // Following all five links lets the walk spread from any starting item; the repeats this
    // pushes are filtered by the caller.
    for (const char* key : {"First", "Last", "Next", "Prev", "Parent"}) {
        Object* linked = item.get_mut(key);
        if (!linked) continue;
        if (auto r = linked->as_ref()) {
            stack.push_back(*r);
        } else if (Dict* direct = linked->as_dict_mut()) {
            auto inner = clean_outline_item(doc, *direct, stack, visits, depth + 1);
            if (!inner) return std::nullopt;
            count = add_sat(count, *inner);
        } else if (auto* s = linked->as_stream_mut()) {
            auto inner = clean_outline_item(doc, s->dict, stack, visits, depth + 1);
            if (!inner) return std::nullopt;
            count = add_sat(count, *inner);
        }
    }
    return count;
}

std::optional<CleanedOutline> outline_without_actions(const Document& doc, std::vector<ObjRef> stack,
                                                      std::uint64_t& visits) {
    RefSet seen;
    CleanedOutline out;
    while (!stack.empty()) {
        const ObjRef r = stack.back();
        stack.pop_back();
        if (!seen.insert(r).second) continue;
        // Fails outright, since a partial result would pass for a fully cleaned outline.
        if (seen.size() > kOutlineItems) return std::nullopt;
        const auto object = doc.get(r.num, r.generation);
        const Dict* dict = dict_of(object.get());
        if (!dict) continue;
        Dict copy = *dict;
        auto count = clean_outline_item(doc, copy, stack, visits, 0);
        if (!count) return std::nullopt;
        // Unchanged items are not reported, but their links are already on the stack.
        if (*count > 0) {
            out.changed.emplace_back(r, std::move(copy));
            out.removed = add_sat(out.removed, *count);
        }
    }
    return out;
}

std::uint64_t name_tree_len(const Document& doc, const Dict& node) {
    RefSet seen;
    std::uint64_t visits = 0;
    return name_tree_len_seen(doc, node, 0, seen, visits);
}

std::uint64_t name_tree_len_seen(const Document& doc, const Dict& node, std::size_t depth, RefSet& seen,
                                 std::uint64_t& visits) {
    bump(visits);
    if (depth > kNameTreeDepth || visits > kWalkVisits) return 0;
    std::uint64_t sum = 0;
    // Names alternates keys and values, so six elements count as three entries.
    if (const Object* names = node.get("Names")) {
        const auto resolved = load(doc, *names);
        if (const auto* a = resolved->as_array()) sum = a->size() / 2;
    }
    const Object* kids_value = node.get("Kids");
    if (!kids_value) return sum;
    const auto kids_object = load(doc, *kids_value);
    const auto* kids = kids_object->as_array();
    if (!kids) return sum;
    for (const Object& kid : *kids) {
        if (visits > kWalkVisits) break;
        if (auto r = kid.as_ref()) {
            if (!seen.insert(*r).second) {
                // Repeated or unusable kids also cost a visit, so a huge array of them still runs
                // into the budget.
                bump(visits);
                continue;
            }
            const auto object = doc.get(r->num, r->generation);
            if (const Dict* d = dict_of(object.get())) {
                sum = add_sat(sum, name_tree_len_seen(doc, *d, depth + 1, seen, visits));
            } else {
                bump(visits);
            }
        } else if (const Dict* d = dict_of(&kid)) {
            sum = add_sat(sum, name_tree_len_seen(doc, *d, depth + 1, seen, visits));
        } else {
            bump(visits);
        }
    }
    return sum;
}

}  // namespace dovel_redact::sanitize
