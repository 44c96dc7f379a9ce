// Removal of submit, reset and import actions.
//
// A form action is an action dictionary whose /S is ResetForm, SubmitForm or
// ImportData. Wherever a dictionary names actions to run (/A, /OpenAction,
// /Next, the entries of /AA) its form actions are taken out, the actions
// that followed one through its /Next taking its place, so the rest still
// run in their order. A rewritten list reached through a reference is
// written back into the referenced object; no object is deleted.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_set>
#include <vector>

#include "cos/object.h"
#include "optimize/lib.h"

namespace dovel_optimize::form_actions {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;

// Deepest nesting each walk follows.
inline constexpr std::uint32_t kMaxDepth = 64;
// Steps one object's walk may take.
inline constexpr std::uint64_t kStepsPerObject = 100000;
// Steps all walks of one document may take together.
inline constexpr std::uint64_t kStepsPerDocument = 1000000;

using List = std::vector<Object>;

// The number of form actions found before anything is removed: an indirect
// one once however often it is named, a direct one at each place.
Result<std::uint64_t> discard(dovel_cos::document::Document& doc);

bool is_form_action(const dovel_cos::document::Document& doc, const Dict& dict);
// A direct form action, or a reference to one (one step).
bool is_or_refers_to_form_action(const dovel_cos::document::Document& doc, const Object& object);
// One value that runs the list, or none for an empty list.
std::optional<Object> chain(const dovel_cos::document::Document& doc, const List& list);

// The counting pass, run before anything changes.
struct Count {
    std::unordered_set<ObjRef> form_objects;
    std::unordered_set<ObjRef> seen;
    std::uint64_t direct = 0;

    void object(const dovel_cos::document::Document& doc, const Object& value, std::uint32_t depth);
    void entry(const dovel_cos::document::Document& doc, const Object& value, std::uint32_t depth);
};

// The cleaning of one indirect object.
struct Walk {
    std::unordered_set<ObjRef> visited;
    std::map<ObjRef, Object> pending;
    ObjRef current;
    std::uint64_t steps = 0;
    std::uint64_t limit = 0;
    bool changed = false;
    bool failed = false;
    bool cycle = false;

    void clean(const dovel_cos::document::Document& doc, Object& object, std::uint32_t depth);
    std::optional<List> take(const dovel_cos::document::Document& doc, const Object& value);
    std::optional<List> without(const dovel_cos::document::Document& doc, const Object& value,
                                std::uint32_t depth);
    void put(const dovel_cos::document::Document& doc, Dict& d, std::string_view key,
             std::optional<ObjRef> origin, std::optional<Object> replacement, std::uint32_t depth);
    bool lists_form_action(const dovel_cos::document::Document& doc, const List& items,
                           std::unordered_set<ObjRef>& seen, std::vector<ObjRef>& later);

private:
    // Below the deepest level: nothing changes, a form action found fails.
    void search(const dovel_cos::document::Document& doc, const Object& object);
};

}  // namespace dovel_optimize::form_actions
