// Actions that lead to other documents taken out of links and bookmarks.
//
// An action is external when its /S is GoToR, GoToE, Launch or ImportData,
// or Thread with a file (/F). Only the /A of link annotations and of outline
// items is looked at. An external action leaves its chain and the actions
// that followed it through /Next take its place; a link left with neither
// /A nor /Dest leaves its page, a bookmark stays. An indirect action whose
// chain changes is copied to a new object; the old one stays for its other
// users.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cos/object.h"
#include "optimize/lib.h"

namespace dovel_optimize::external_refs {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;

// Steps of the reachability scan, and of the stripping, of one /A value.
inline constexpr std::uint64_t kMaxSteps = 100000;
// Deepest level the stripping walks; a deeper external action is cut off
// with everything below it.
inline constexpr std::uint32_t kMaxStripDepth = 512;
// Outline items one document may visit.
inline constexpr std::uint64_t kMaxOutlineItems = 100000;
// Direct nesting of outline items within one loaded object.
inline constexpr std::uint32_t kMaxOutlineNesting = 512;

using List = std::vector<Object>;

// (link annotations changed, bookmarks changed).
Result<std::pair<std::uint64_t, std::uint64_t>> discard(dovel_cos::document::Document& doc,
                                                        const std::vector<ObjRef>& pages);

bool is_external(const dovel_cos::document::Document& doc, const Dict& dict);

// What becomes of one /A value.
struct Outcome {
    enum class Kind : std::uint8_t { Unchanged, Remove, Replace };
    Kind kind = Kind::Unchanged;
    Object value;  // Replace only
};
Result<Outcome> strip_action(dovel_cos::document::Document& doc, const Object& value, ObjRef owner);

// The action list a /Next value stands for.
List listed(const dovel_cos::document::Document& doc, const Object& value);
// Makes the list the dictionary's /Next; a longer list's direct arrays and
// dictionaries become new objects first.
void set_next(dovel_cos::document::Document& doc, Dict& dict, List list);

// The stripping of one action value.
struct Walk {
    std::vector<ObjRef> path;
    std::unordered_set<ObjRef> holding;
    std::uint64_t removed = 0;
    std::uint64_t steps = 0;
    bool truncated = false;
    bool failed = false;

    bool scan(const dovel_cos::document::Document& doc, const Object& value, std::vector<ObjRef>& references);
    bool holds_external(const dovel_cos::document::Document& doc, const Object& value);
    std::optional<List> strip(dovel_cos::document::Document& doc, const Object& value, std::uint32_t depth);
};

// The bookmark half of the pass.
struct Outline {
    std::vector<ObjRef> queue;
    std::uint64_t visits = 0;
    std::uint64_t cleared = 0;

    Result<bool> visit(dovel_cos::document::Document& doc, Dict& dict, ObjRef owner, std::uint32_t depth,
                       bool is_item);
};

}  // namespace dovel_optimize::external_refs
