// The read side of a tagged document's logical structure: the structure
// tree root, structure types resolved through the role map, the structure
// elements in document order, the marked-content identifiers (MCIDs) an
// element owns and a BDC operation carries, and a page's content streams.
// Everything reads a COS document and never fails: a missing, mistyped or
// unreadable value reads as absent.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cos/budget.h"
#include "cos/document/document.h"
#include "cos/object.h"

namespace dovel_a11y::structure {

using dovel_cos::budget::DecodeBudget;
using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::Stream;
using SharedObject = std::shared_ptr<const Object>;

// Role-map steps one type name follows at most.
inline constexpr int kMaxRoleSteps = 12;
// Elements past which the element list stops.
inline constexpr std::size_t kMaxElements = 1'000'000;

// One reachable indirect structure element.
struct Element {
    ObjRef id;
    Dict dict;                    // a copy (a stream's dictionary for a stream)
    std::optional<ObjRef> parent; // nearest enclosing indirect element
    std::uint64_t depth = 0;      // 0 for elements reached from the root's /K
    std::optional<ObjRef> page;   // own /Pg reference, else inherited
};

// How one content stream of a page was decoded.
enum class Read : std::uint8_t { Whole, Damaged, Unreadable };

// A stream of /Contents with what decoding it gave.
struct DecodedStream {
    Stream stream;                     // a copy; the raw bytes stay shared
    std::vector<std::uint8_t> bytes;   // empty when unreadable
    Read read = Read::Whole;
};

// One entry of a page's /Contents as written, decoded when it is a stream.
struct PageStream {
    Object entry;
    std::optional<DecodedStream> decoded;
};

// The dictionary of a dictionary or a stream; null for anything else.
const Dict* dict_of(const Object& object);

// The value itself when it is direct, else the object it names (loaded
// into `hold`, which keeps it alive); direct values are not copied.
const Object& resolved(const Document& doc, const Object& value, SharedObject& hold);

// The structure tree root as stored (a dictionary or a stream), or null.
SharedObject struct_root(const Document& doc);
// A copy of the structure tree root dictionary, or none.
std::optional<Dict> tree_root(const Document& doc);
// The role map of a root: its /RoleMap resolved, copied; empty otherwise.
Dict role_map(const Document& doc, const Dict& root);

// Whether the name is one of the 57 standard structure types.
bool is_standard(std::string_view name);
// The standard type a name maps to through the role map, or the last name
// reached (at most 12 mappings; a self-mapping or a non-Name stops).
std::string standard(const Document& doc, const Dict& role_map, std::string_view name);

// The structure elements in document order (at most kMaxElements + 1).
std::vector<Element> elements(const Document& doc);

// The MCIDs an element owns directly, in /K order, duplicates kept.
std::vector<std::int64_t> mcids(const Document& doc, const Dict& element);

// The MCID of a BDC operation's property list (its second operand).
std::optional<std::int64_t> bdc_mcid(const Document& doc, const Dict& properties,
                                     std::span<const Object> operands);

// A copy of the page's /Resources /Properties, or an empty dictionary.
Dict page_properties(const Document& doc, const Dict& page);

// The page's content streams that decode, in /Contents order, each followed
// by one space; the caller's budget is charged.
std::vector<std::uint8_t> page_content_within(const Document& doc, const Dict& page, DecodeBudget& budget);

// The page's /Contents entries decoded one by one under a fresh page
// budget; none when that budget ran out at a failing stream.
std::optional<std::vector<PageStream>> decode_page_streams(const Document& doc, const Dict& page);

// Whether an operation's last `n` operands are all numbers; they are
// written to `out` in order.
bool last_numbers(std::span<const Object> operands, std::size_t n, double* out);

// Whether the element's /K holds a structure element.
bool has_child_structure(const Document& doc, const Dict& element);

}  // namespace dovel_a11y::structure
