// The walk that finds the dictionaries holding owned keys (/Metadata,
// /PieceInfo, /OPI, /Alternates, /AF, /AA) anywhere in a document, with the
// rule of where keys are PDF keys, and the removal and collection of those
// keys; shared by the leftovers count and the removal of hidden information.
//
// Names: `Held::child` is the free function `child(Held, key)`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "redact/error.h"

namespace dovel_redact::sanitize {

// Deepest nesting of arrays and dictionaries the owned-key walks follow.
inline constexpr std::size_t kMaxOwnedDepth = 64;

// How the keys of a dictionary met in a document-wide walk are read.
enum class Held : std::uint8_t {
    Plain,         // PDF keys: owned keys are looked for
    NameMap,       // names chosen by the document: never read as keys
    InAppearance,  // the keys of an /AP dictionary
};

// The state of the value under `key` of a dictionary read as `state`.
Held child(Held state, std::string_view key);

using OwnerList = std::vector<std::pair<dovel_cos::object::ObjRef, Held>>;

// Counts, per key asked for, the dictionaries of `object` (references not
// followed) that hold it, and appends the references met with their state.
// True when a key was found; NestingTooDeep past kMaxOwnedDepth.
std::expected<bool, RedactError> find_owned(const dovel_cos::object::Object& object, Held state,
                                            std::span<const std::string_view> keys,
                                            std::vector<std::uint64_t>& counts, OwnerList& references,
                                            std::size_t depth);

struct Owned {
    std::vector<std::uint64_t> counts;  // per key, in the order asked
    OwnerList owners;                   // in the order visited
};

// Every object reachable from the catalog that holds one of the keys, each
// visited once per state it is reached in.
std::expected<Owned, RedactError> owners(const dovel_cos::document::Document& doc,
                                         std::span<const std::string_view> keys);

// Removes the keys from `object` and the direct values nested in it.
void strip_owned(dovel_cos::object::Object& object, Held state, std::span<const std::string_view> keys,
                 std::size_t depth);

// One /Metadata value found by `collect_owned`.
struct CollectedMetadata {
    dovel_cos::object::ObjRef owner;
    bool top_level = false;  // on the owner's own dictionary
    dovel_cos::object::Object value;
};

// Appends every /Metadata value held by `object` or the direct dictionaries
// nested in it.
void collect_owned(const dovel_cos::object::Object& object, Held state, std::size_t depth,
                   std::vector<CollectedMetadata>& out, dovel_cos::object::ObjRef owner);
// The same for the values of another owned key.
void collect_owned(const dovel_cos::object::Object& object, Held state, std::size_t depth,
                   std::vector<CollectedMetadata>& out, dovel_cos::object::ObjRef owner, std::string_view key);

// The catalog's reference and a copy of its dictionary, when /Root is a
// reference to a dictionary or a stream.
std::optional<std::pair<dovel_cos::object::ObjRef, dovel_cos::object::Dict>> catalog(
    const dovel_cos::document::Document& doc);
// A copy of the dictionary the key's value resolves to.
std::optional<dovel_cos::object::Dict> sub(const dovel_cos::document::Document& doc,
                                           const dovel_cos::object::Dict& dict, std::string_view key);

}  // namespace dovel_redact::sanitize
