// Merging structurally equal resource objects (fonts, images, colour spaces,
// graphics states, shadings, patterns, functions...): one copy of each is
// kept, references are pointed at it and the others are freed. Streams are
// compared by their stored bytes, never decoded.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cos/document/document.h"
#include "platform/siphash.h"

namespace dovel_organize::dedupe {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using RefMap = std::unordered_map<ObjRef, ObjRef>;
using RefSet = std::unordered_set<ObjRef>;

// Merge passes at most.
inline constexpr int kMaxPasses = 16;

// Merges equal resource objects of `objects` into equal earlier ones (with
// `include_existing`, also into the document's other objects, which are
// never changed); the number of objects merged away.
std::uint64_t dedupe_resources(Document& doc, const std::vector<ObjRef>& objects, bool include_existing);

void collect_resource_refs(const Document& doc, const Object& object, RefSet& refs);
bool is_identity_dict(const Document& doc, const Dict& dict);
void hash_obj(const Object& object, const Document& doc, const RefMap& map,
              dovel_platform::siphash::Sip13& hasher);
bool eq_obj(const Object& a, const Object& b, const Document& doc, const RefMap& map);
bool contains_ref(const Object& object, const RefMap& map);
Object rewrite(const Object& object, const RefMap& map);

namespace detail {
// Stored stream bytes `dedupe_resources` has hashed in this process, for
// tests.
std::uint64_t stream_bytes_hashed();
}  // namespace detail

}  // namespace dovel_organize::dedupe
