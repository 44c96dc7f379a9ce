/*
 * Decides whether a PDF action, or an action reached from it through Next, is forbidden,
 * recognises annotations, and collects the references to page contents and Type 3 glyph
 * procedures. The chain check works in two layers: walk_chain follows what is nested directly and
 * queues referenced objects in a ChainWalk, and chain_forbidden empties that queue under the same
 * step count and visited set. The content search takes the page contents first and then looks
 * through each listed object for Type 3 fonts. The overloads on a plain document wrap it in a
 * Lookup and forward.
 */
#include "preflight/actions.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "cos/document/document.h"
#include "cos/utf8.h"
#include "model/document_source.h"
#include "preflight/held.h"

namespace dovel_preflight {

namespace {

using dovel_cos::object::Array;

std::string text_of(std::string_view name) { return dovel_cos::utf8::lossy(name); }

// Adds `n` steps; true once the walk is past its allowance.
bool spend(std::uint32_t& steps, std::uint64_t n) {
    // Added in 64 bits and clamped, so the 32-bit counter cannot wrap round and fall back below
    // the limit.
    const std::uint64_t total = std::uint64_t{steps} + n;
    steps = total > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(total);
    return steps > kMaxChainSteps;
}


// The verdict on one action's own type.
std::optional<std::string> judge(const Lookup& doc, const Dict& action) {
    // An action whose S is missing or not a name gets no verdict, and the walk goes on to its
    // Next.
    const auto* s = action.get("S");
    if (s == nullptr) return std::nullopt;
    const Held type = doc.held(*s);
    const auto name = type->as_name();
    if (!name) return std::nullopt;
    if (forbidden_type(*name)) return text_of(*name);
    if (*name != "Named") return std::nullopt;
    const auto* n = action.get("N");
    // A named action with no usable N is forbidden too, reported as plain "Named". With N of Print
    // the result is "Named Print", while NextPage gives none.
    if (n == nullptr) return std::string("Named");
    const Held which = doc.held(*n);
    const auto named = which->as_name();
    if (!named) return std::string("Named");
    if (allowed_named(*named)) return std::nullopt;
    return fmt::format("Named {}", text_of(*named));
}

}  // namespace

bool forbidden_type(std::string_view s) {
    static constexpr std::array<std::string_view, 13> kForbidden = {
        "Launch", "Sound", "Movie",   "ResetForm",  "ImportData", "Hide", "SetOCGState",
        "Rendition", "Trans", "GoTo3DView", "JavaScript", "SetState", "NOP"};
    return std::find(kForbidden.begin(), kForbidden.end(), s) != kForbidden.end();
}

bool allowed_named(std::string_view n) {
    return n == "NextPage" || n == "PrevPage" || n == "FirstPage" || n == "LastPage";
}

void hold_referenced(const Lookup& doc, const std::vector<Object>& elements,
                     RefSet& visited, std::vector<SharedObject>& pending) {
    std::size_t taken = 0;
    for (const auto& e : elements) {
        // The limit counts references, repeated ones included; direct elements in between do not
        // use it up.
        if (taken == kMaxChainArray) break;
        const auto ref = e.as_ref();
        if (!ref) continue;
        ++taken;
        // Marked as visited before it is resolved, so an object is queued once and a chain that
        // leads back to itself comes to an end.
        if (visited.insert(*ref).second) pending.push_back(doc.resolve(e));
    }
}

// Covers only what is nested directly in the start dictionary. No result means no finding so far:
// the caller still has to work through walk.pending, as chain_forbidden does.
std::optional<std::string> walk_chain(const Lookup& doc, const Dict& start,
                                      ChainWalk& walk) {
    // An explicit stack, so a long chain does not deepen the call stack. It holds bare pointers
    // into the start dictionary, which must stay alive for the whole walk.
    std::vector<const Dict*> stack{&start};
    while (!stack.empty()) {
        const Dict& top = *stack.back();
        // Running out of steps is reported as a finding, so callers treat a chain that is too long
        // as forbidden.
        if (spend(walk.steps, 1)) return std::string(kTooDeep);
        if (auto verdict = judge(doc, top)) return verdict;
        const Object* next = top.get("Next");
        if (next == nullptr) {
            stack.pop_back();
        } else if (const auto* d = next->as_dict()) {
            // Replaces the finished entry instead of pushing, so a plain chain of any length needs
            // one slot.
            stack.back() = d;
        } else if (const auto* a = next->as_array()) {
            // The cost of the array is charged before its elements are looked at.
            if (spend(walk.steps, std::min(a->size(), kMaxChainArray))) return std::string(kTooDeep);
            hold_referenced(doc, *a, walk.visited, walk.pending);
            stack.pop_back();
            for (const auto& e : *a)
                if (const Dict* nested = dict_of(e)) stack.push_back(nested);
        } else if (const auto ref = next->as_ref()) {
            if (walk.visited.insert(*ref).second) walk.pending.push_back(doc.resolve(*next));
            stack.pop_back();
        } else {
            stack.pop_back();
        }
    }
    return std::nullopt;
}

std::optional<std::string> chain_forbidden(const Lookup& doc, const Dict& action) {
    // One walk state for the whole chain: the steps add up over all queued objects and do not
    // start again for each.
    ChainWalk walk;
    if (auto found = walk_chain(doc, action, walk)) return found;
    while (!walk.pending.empty()) {
        // Moved out before the pop, so the object stays alive while walk_chain points into it and
        // adds to the same queue.
        const SharedObject item = std::move(walk.pending.back());
        walk.pending.pop_back();
        if (const auto* a = item->as_array()) {
            // The extra 1 makes even an empty array cost a step.
            if (spend(walk.steps, std::uint64_t{std::min(a->size(), kMaxChainArray)} + 1))
                return std::string(kTooDeep);
            hold_referenced(doc, *a, walk.visited, walk.pending);
            std::size_t taken = 0;
            for (const auto& e : *a) {
                if (taken == kMaxChainArray) break;
                const Dict* d = dict_of(e);
                if (d == nullptr) continue;
                ++taken;
                if (auto found = walk_chain(doc, *d, walk)) return found;
            }
        } else if (const auto* d = item->as_dict()) {
            if (auto found = walk_chain(doc, *d, walk)) return found;
        }
    }
    return std::nullopt;
}

bool forbidden(const Lookup& doc, const Object& value) {
    const Held v = doc.held(value);
    if (const auto* d = v->as_dict()) return chain_forbidden(doc, *d).has_value();
    // A value that comes out as null counts as forbidden; one that is neither a dictionary nor
    // null does not.
    return v->is_null();
}

bool is_annotation(const Lookup& doc, const Dict& dict,
                   std::optional<std::string_view> type, std::optional<std::string_view> subtype, bool listed) {
    // Type Annot settles it alone. Otherwise a subtype and a Rect array are required, and also
    // either a place in a list of annotations or a P entry.
    if (type == "Annot") return true;
    if (!subtype) return false;
    const auto* rect = dict.get("Rect");
    if (rect == nullptr || doc.held(*rect)->as_array() == nullptr) return false;
    return listed || dict.contains("P");
}

std::vector<ObjRef> content_references(const Lookup& lookup, const Object* contents) {
    std::vector<ObjRef> out;
    if (contents == nullptr) return out;
    auto refs_of = [&out](const Array& a) {
        for (const auto& e : a)
            if (const auto r = e.as_ref()) out.push_back(*r);
    };
    if (const auto* a = contents->as_array()) {
        refs_of(*a);
    } else if (const auto ref = contents->as_ref()) {
        // A reference may lead to a stream or to an array of streams. If 5 0 R is the array [6 0 R
        // 7 0 R], the result is 6 and 7 without 5; if it is a stream, the result is 5.
        const auto fetched = lookup.get(*ref);
        if (const auto* fa = fetched->as_array())
            refs_of(*fa);
        else
            out.push_back(*ref);
    }
    return out;
}

void type3_procs(const Lookup& doc, const Dict& dict, std::uint8_t depth, RefSet& examined,
                 RefSet& result) {
    const auto* procs = dict.get("CharProcs");
    if (procs != nullptr && dict.name("Subtype") == "Type3") {
        const auto ref = procs->as_ref();
        // A CharProcs dictionary shared by several fonts is read once; one written directly in the
        // font has no reference to remember and is read each time.
        if (!ref || examined.insert(*ref).second) {
            const Held value = doc.held(*procs);
            if (const Dict* d = dict_of(*value)) {
                for (const auto& [key, v] : *d)
                    if (const auto r = v.as_ref()) result.insert(*r);
            }
        }
    }
    // Goes on through every value, whether or not this dictionary was a Type 3 font, since fonts
    // can lie deep inside resources.
    for (const auto& [key, v] : dict) type3_procs_within(doc, v, static_cast<std::uint8_t>(depth + 1), examined, result);
}

void type3_procs_within(const Lookup& doc, const Object& value, std::uint8_t depth,
                        RefSet& examined, RefSet& result) {
    // Ends the mutual recursion with type3_procs. Each nested array or dictionary adds one: a
    // dictionary at 0 holding an array of dictionaries reaches those at depth 2. References are
    // not followed.
    if (depth > kMaxType3Depth) return;
    if (const auto* a = value.as_array()) {
        for (const auto& e : *a) type3_procs_within(doc, e, static_cast<std::uint8_t>(depth + 1), examined, result);
    } else if (const auto* d = value.as_dict()) {
        type3_procs(doc, *d, depth, examined, result);
    }
}

// A Subtype that is a name decides alone, and only Form qualifies. Without one a BBox is enough,
// unless ShadingType is present, because shadings may have a BBox too.
bool examined_alone(const Dict& d) {
    const auto* subtype = d.get("Subtype");
    if (subtype != nullptr && subtype->as_name()) return subtype->is_name("Form");
    return d.contains("BBox") && !d.contains("ShadingType");
}

RefSet referenced_content(const dovel_cos::document::Document& document, const std::vector<dovel_model::Page>& pages,
                          const ObjectList& list) {
    RefSet result;
    const Lookup lookup(document, list);
    const Lookup& doc = lookup;
    for (const auto& page : pages)
        for (const auto& r : content_references(lookup, page.dict.get("Contents"))) result.insert(r);
    // Shared by all objects of the list, while the depth starts again at 0 for each of them.
    RefSet examined;
    for (const auto& [ref, object] : list)
        if (const Dict* d = dict_of(*object)) type3_procs(doc, *d, 0, examined, result);
    return result;
}

RefSet referenced_content(const dovel_cos::document::Document& doc, const ObjectList& list) {
    return referenced_content(doc, dovel_model::pages(doc), list);
}

// ---- the same over the document alone ----

std::optional<std::string> chain_forbidden(const dovel_cos::document::Document& doc, const Dict& action) {
    return chain_forbidden(Lookup(doc), action);
}

std::optional<std::string> walk_chain(const dovel_cos::document::Document& doc, const Dict& start, ChainWalk& walk) {
    // The Lookup lasts for this call only; steps, visited references and pending objects stay with
    // the caller in walk.
    return walk_chain(Lookup(doc), start, walk);
}

void hold_referenced(const dovel_cos::document::Document& doc, const std::vector<Object>& elements, RefSet& visited,
                     std::vector<SharedObject>& pending) {
    hold_referenced(Lookup(doc), elements, visited, pending);
}

bool forbidden(const dovel_cos::document::Document& doc, const Object& value) { return forbidden(Lookup(doc), value); }

bool is_annotation(const dovel_cos::document::Document& doc, const Dict& dict, std::optional<std::string_view> type,
                   std::optional<std::string_view> subtype, bool listed) {
    return is_annotation(Lookup(doc), dict, type, subtype, listed);
}

void type3_procs(const dovel_cos::document::Document& doc, const Dict& dict, std::uint8_t depth, RefSet& examined,
                 RefSet& result) {
    // The descent calls the Lookup overloads from here on, so one Lookup serves all of it.
    type3_procs(Lookup(doc), dict, depth, examined, result);
}

void type3_procs_within(const dovel_cos::document::Document& doc, const Object& value, std::uint8_t depth,
                        RefSet& examined, RefSet& result) {
    type3_procs_within(Lookup(doc), value, depth, examined, result);
}

}  // namespace dovel_preflight
