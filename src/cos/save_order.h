// Which objects a full save writes and under which numbers: every object
// reachable from the trailer, numbered from 1 in breadth-first order, and
// nothing else. Also the small reference walks and rewrites that both savers
// share.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cos/error.h"
#include "cos/object.h"
#include "cos/document/document.h"

namespace dovel_cos::writer {

// Estimated bytes of objects the ordering keeps loaded for the writing pass,
// at most; never more than the document's file size either, so that a full
// save's peak memory stays within twice its output plus the document.
inline constexpr std::size_t kKeepBudget = 67108864;
// The largest object number a save may give.
inline constexpr std::uint32_t kMaxObjectNumber = 4294967295U;
// Text of the error when numbers run out.
inline constexpr const char* kTooManyObjects = "too many objects to save";

// One object of the new file: entry i becomes object i + 1, generation 0.
struct OrderEntry {
    std::uint32_t num = 0;         // source number
    std::uint16_t generation = 0;  // canonical source generation
    bool is_stream = false;
};

using RenumberMap = std::unordered_map<object::ObjRef, std::uint32_t>;

struct SaveOrder {
    std::vector<OrderEntry> order;
    RenumberMap map;
    // One per order entry: the object read while ordering, or null.
    std::vector<document::SharedObject> kept;
};

// The save order of everything reachable from `trailer`, read through `reader`.
std::expected<SaveOrder, CosError> full_save_order(document::ObjectReader& reader,
                                                   const object::Dict& trailer, bool keep_objects);
// The keep budget for a document: kKeepBudget, or its file size when smaller.
std::size_t keep_budget(const document::Document& doc);
// The source numbers a full save of the document would write, in save order.
std::expected<std::vector<std::uint32_t>, CosError> reachable_objects(const document::Document& doc);
// Appends every reference inside the object, depth first in its own order;
// references are not followed.
void collect_refs(const object::Object& object, std::vector<object::ObjRef>& out);
// The trailer keys the writers build themselves and never copy.
bool trailer_key_rewritten(std::string_view key);
// The object with every mapped reference renumbered (generation 0) and every
// unmapped one turned into null. Stream data stays shared.
object::Object renumber(const object::Object& object, const RenumberMap& map);

// CosError for running out of object numbers.
inline CosError too_many_objects() { return CosError::syntax(kTooManyObjects, 0); }

}  // namespace dovel_cos::writer
