// Shared routines of the PDF/A checks and of conversion: whether an action
// chain holds an action PDF/A forbids, whether a dictionary is an
// annotation, and which content streams are reachable as page content or
// Type 3 glyph procedures.
//
// Nothing here fails or reports: an unreadable or missing object reads as
// null. Every walk is bounded: an action chain by its step counter, each
// indirect action examined once; the Type 3 search by its depth, never
// following references.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cos/object.h"
#include "model/pages.h"
#include "preflight/held.h"

namespace dovel_cos::document {
class Document;
}  // namespace dovel_cos::document

namespace dovel_preflight {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using RefSet = std::unordered_set<ObjRef>;

// Steps one action chain may take; past them the chain is "too deeply chained".
inline constexpr std::uint32_t kMaxChainSteps = 1024;
// References and dictionaries taken from one array of a chain.
inline constexpr std::size_t kMaxChainArray = 1024;
// Nesting of direct arrays and dictionaries the Type 3 search descends.
inline constexpr std::uint8_t kMaxType3Depth = 8;
// The text reported for a chain that runs out of steps.
inline constexpr std::string_view kTooDeep = "too deeply chained";

// Whether an action type (the /S name) is forbidden.
bool forbidden_type(std::string_view s);
// Whether a named action (the /N name) is allowed.
bool allowed_named(std::string_view n);

// The first forbidden action in the chain starting at `action` (its /S
// name, "Named", "Named " and its /N, or kTooDeep); none for a clean chain.
std::optional<std::string> chain_forbidden(const dovel_cos::document::Document& doc, const Dict& action);

// One chain walk's state.
struct ChainWalk {
    std::uint32_t steps = 0;
    RefSet visited;
    std::vector<SharedObject> pending;
};

// Examines `start` and every action directly nested in it through /Next,
// holding referenced actions in the walk's pending list.
std::optional<std::string> walk_chain(const dovel_cos::document::Document& doc, const Dict& start,
                                      ChainWalk& walk);

// The first kMaxChainArray Reference elements: each not yet visited is
// resolved and held for walking.
void hold_referenced(const dovel_cos::document::Document& doc, const std::vector<Object>& elements,
                     RefSet& visited, std::vector<SharedObject>& pending);

// Whether an /OpenAction or /A value must go: a dictionary whose chain is
// forbidden, or null (a dangling reference too); any other value is kept.
bool forbidden(const dovel_cos::document::Document& doc, const Object& value);

// Whether a dictionary is an annotation: /Type /Annot; else, given a
// /Subtype name, a /Rect array and either listed in some page's /Annots or
// holding /P.
bool is_annotation(const dovel_cos::document::Document& doc, const Dict& dict,
                   std::optional<std::string_view> type, std::optional<std::string_view> subtype, bool listed);

// The references a page's /Contents names: a direct array's references; a
// reference fetched once, giving its array's references or else itself.
std::vector<ObjRef> content_references(const Lookup& lookup, const Object* contents);

// Whether a stream's content is read although it is neither page content
// nor a glyph procedure: a Form, or, without a /Subtype name, a stream with
// /BBox and no /ShadingType.
bool examined_alone(const Dict& stream_dict);

// The references of every page content stream and Type 3 glyph procedure.
RefSet referenced_content(const dovel_cos::document::Document& doc, const ObjectList& list);
// The same over pages already walked.
RefSet referenced_content(const dovel_cos::document::Document& doc, const std::vector<dovel_model::Page>& pages,
                          const ObjectList& list);

// The Type 3 search below one dictionary and one value.
void type3_procs(const dovel_cos::document::Document& doc, const Dict& dict, std::uint8_t depth, RefSet& examined,
                 RefSet& result);
void type3_procs_within(const dovel_cos::document::Document& doc, const Object& value, std::uint8_t depth,
                        RefSet& examined, RefSet& result);

// The same, reading objects through a lookup (the object list first).
std::optional<std::string> chain_forbidden(const Lookup& lookup, const Dict& action);
std::optional<std::string> walk_chain(const Lookup& lookup, const Dict& start, ChainWalk& walk);
void hold_referenced(const Lookup& lookup, const std::vector<Object>& elements, RefSet& visited,
                     std::vector<SharedObject>& pending);
bool forbidden(const Lookup& lookup, const Object& value);
bool is_annotation(const Lookup& lookup, const Dict& dict, std::optional<std::string_view> type,
                   std::optional<std::string_view> subtype, bool listed);
void type3_procs(const Lookup& lookup, const Dict& dict, std::uint8_t depth, RefSet& examined, RefSet& result);
void type3_procs_within(const Lookup& lookup, const Object& value, std::uint8_t depth, RefSet& examined,
                        RefSet& result);

}  // namespace dovel_preflight
