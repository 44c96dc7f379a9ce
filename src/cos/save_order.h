// Which objects a full save writes and under which numbers: every object
// reachable from the trailer, numbered from 1 in breadth-first order, and
// nothing else. Also the small reference walks and rewrites that both savers
// share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cos/error.h"
#include "cos/object.h"
#include "cos/document/document.h"

namespace dovel_cos::writer {

class SaveMemo;

// Estimated bytes of objects the ordering keeps loaded for the writing pass,
// at most; never more than the document's file size either, so that a full
// save's peak memory stays within twice its output plus the document.
inline constexpr std::size_t kKeepBudget = 67108864;
// The most a full save reserves for its output up front; a larger file grows
// its buffer as it is written.
inline constexpr std::size_t kMaxOutputReserve = 536870912;
// The largest object number a save may give.
inline constexpr std::uint32_t kMaxObjectNumber = 4294967295U;
// Text of the error when numbers run out.
inline constexpr const char* kTooManyObjects = "too many objects to save";

// One object of the new file: entry i becomes object i + 1, generation 0.
struct OrderEntry {
    std::uint32_t num = 0;         // source number
    std::uint16_t generation = 0;  // canonical source generation
    bool is_stream = false;
    // 0: the object itself; k: the k-th stream nested in it (depth first),
    // written as an object of its own.
    std::uint32_t nested = 0;
};

// The new number of each source reference a save writes (numbers from 1).
// One generation of a number sits in a table indexed by the number; other
// generations, and numbers past the table's room, sit in a hash map beside
// it (moved into the table when it widens past them). The table grows
// only while a number is below max(kMinRoom, kRoomPerReference times the
// references held), so a far object number or a hostile /Size makes it no
// larger: its room follows what is held.
class RenumberMap {
public:
    // Slots the table may always take.
    static constexpr std::size_t kMinRoom = 1024;
    // Slots per reference held the table may take beyond that (files leave
    // numbers unused, and a walk meets high numbers early).
    static constexpr std::size_t kRoomPerReference = 8;

    RenumberMap() = default;
    RenumberMap(std::initializer_list<std::pair<object::ObjRef, std::uint32_t>> refs) {
        for (const auto& [ref, number] : refs) emplace(ref, number);
    }

    // The new number of `ref`; 0 when it has none.
    std::uint32_t number(const object::ObjRef& ref) const {
        if (ref.num < slots_.size()) {
            const Slot& s = slots_[ref.num];
            if (s.number != 0 && s.generation == ref.generation) return s.number;
        }
        if (rest_.empty()) return 0;
        const auto it = rest_.find(ref);
        return it == rest_.end() ? 0 : it->second;
    }
    bool contains(const object::ObjRef& ref) const { return number(ref) != 0; }
    // Gives `ref` the number (at least 1) unless it has one already; true
    // when it was given.
    bool emplace(const object::ObjRef& ref, std::uint32_t number);
    // Forgets every reference; the table's memory stays for the next ones.
    void clear() {
        slots_.clear();
        rest_.clear();
        size_ = 0;
    }
    // Room for `count` references numbered densely.
    void reserve(std::size_t count) { slots_.reserve(std::min(count, kMaxReserve)); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Slots of the table (tests).
    std::size_t table_slots() const { return slots_.size(); }

private:
    // The most slots reserve() takes up front.
    static constexpr std::size_t kMaxReserve = std::size_t{1} << 24;
    struct Slot {
        std::uint32_t number = 0;  // 0: empty
        std::uint16_t generation = 0;
    };
    // Widens the table to `slots`, moving into it the references of the
    // hash map that fit.
    void grow(std::size_t slots);

    std::vector<Slot> slots_;
    std::unordered_map<object::ObjRef, std::uint32_t> rest_;
    std::size_t size_ = 0;
};

// The page tree as a page walk reads it, for writing it back consistently:
// for every node that is not a page (by source number), the number of pages
// the walk finds under it, and the numbers of /Kids arrays held as objects
// of their own. A saved node's /Count is that number and its /Kids drops
// nulls (references to missing objects), so a save never claims pages that
// were not read. Likewise a page's /Contents array (its own, or one held as
// an object of its own) drops the nulls of contents that were lost.
struct PageTreeNodes {
    std::unordered_map<std::uint32_t, std::uint64_t> counts;
    std::unordered_set<std::uint32_t> kids_arrays;
    std::unordered_set<std::uint32_t> content_pages;
    std::unordered_set<std::uint32_t> contents_arrays;
    // Whether a stream stands directly where the walk wants a reference (the
    // catalog's /Pages, a node's /Kids, a kid): the walk passes it by.
    bool direct_streams = false;

    // Whether the rules change the written form of source object `num`.
    bool fixes(std::uint32_t num) const {
        return counts.contains(num) || kids_arrays.contains(num) || content_pages.contains(num) ||
               contents_arrays.contains(num);
    }
};
// The dictionary of a page-tree object (a stream's dictionary counts), or
// null for any other object.
const object::Dict* page_tree_dict(const object::Object& o);
// Whether the page walk takes a page-tree node for a page: not /Type /Pages,
// and without /Kids unless its /Type is /Page.
bool page_tree_leaf(const object::Dict& d);
// References the page walk visits at most (as the page model's walk).
inline constexpr std::size_t kMaxPageTreeVisits = 1'000'000;
// Objects are read through `memo` when one is given; with `order`, the
// order made of the same document in the same state, the objects it kept are
// taken from it instead of being read again.
struct SaveOrder;
PageTreeNodes page_tree_nodes(document::ObjectReader& reader, const object::Dict& trailer,
                              SaveMemo* memo = nullptr, const SaveOrder* order = nullptr);
// Applies the page-tree rules to the renumbered form of source object `num`.
void fix_page_tree_node(const PageTreeNodes& nodes, std::uint32_t num, object::Object& renumbered);

struct SaveOrder {
    std::vector<OrderEntry> order;
    RenumberMap map;
    // One per order entry: the object read while ordering, or null.
    std::vector<document::SharedObject> kept;
    // Whether nested streams have entries of their own (`hoist_nested`).
    bool hoist = false;
    // The page-tree nodes, filled by the full save before writing.
    PageTreeNodes pages;
    // Bytes of stream data the ordered objects hold apart from the file, to
    // size the output; at most kMaxOutputReserve.
    std::size_t stream_bytes = 0;
    // Objects kept as their written text instead (`full_save_order` with
    // `as_text`), ascending by entry: the text without the numbers of its
    // references, and each reference with the place its number goes.
    struct Text {
        std::uint32_t entry = 0;  // index into `order`
        std::uint32_t begin = 0, end = 0;  // in text_bytes
        std::uint32_t cuts_begin = 0, cuts_end = 0;  // in text_cuts
    };
    std::vector<Text> texts;
    std::vector<std::uint8_t> text_bytes;
    std::vector<std::pair<std::uint32_t, object::ObjRef>> text_cuts;  // place from the text's begin
};

// Appends the text of `t` with its references' numbers under `order.map`.
void write_text(const SaveOrder& order, const SaveOrder::Text& t, std::vector<std::uint8_t>& out);

// The save order of everything reachable from `trailer`, read through `reader`.
// With `hoist_nested`, each stream nested in an object gets an entry of its
// own right after that object's.
// Objects are read (and their sizes taken) through `memo` when one is given.
// With `as_text`, for a document made in memory that no one reads again,
// read without a memo and written with object streams: each dictionary or
// array the walk orders whose references all name objects it writes, that
// nests no stream and that `as_text` does not fix, is kept as its text and
// let go from the document at once (a later read of it gives Null).
std::expected<SaveOrder, CosError> full_save_order(document::ObjectReader& reader,
                                                   const object::Dict& trailer, bool keep_objects,
                                                   bool hoist_nested = false,
                                                   SaveMemo* memo = nullptr,
                                                   const PageTreeNodes* as_text = nullptr);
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
// unmapped one turned into null; a dictionary entry whose value ends up null
// is left out (the same as an absent entry). Stream data stays shared.
object::Object renumber(const object::Object& object, const RenumberMap& map);
// As `renumber`, with every stream nested in the object replaced by a
// reference to object `base` + k, k counting nested streams depth first from
// `first` + 1 (the object itself, even a stream, stays whole).
object::Object renumber_hoisting(const object::Object& object, const RenumberMap& map,
                                 std::uint32_t base, std::size_t first = 0);
// serialize() of `renumber_hoisting(object, map, base)` (of `renumber(object,
// map)` without `hoist`), written to `out` without building the renumbered
// copy; for objects that need no page-tree fix.
// With `spots`, each reference written with its new number is recorded with
// the place in `out` where its digits begin, in writing order; `whole` is
// cleared when part of the text was written without such records (a nested
// stream).
struct NumberSpots {
    std::vector<std::pair<std::size_t, object::ObjRef>> at;
    bool whole = true;
};
void write_renumbered(const object::Object& object, const RenumberMap& map, bool hoist, std::uint32_t base,
                      std::vector<std::uint8_t>& out, NumberSpots* spots = nullptr);
// write_indirect_around_data(number, 0, renumbered, out) where `renumbered`
// is renumber_hoisting(object, map, number) with `hoist`, else
// renumber(object, map): written without building the renumbered copy. For
// objects that need no page-tree fix and are written unencrypted.
std::optional<std::size_t> write_renumbered_indirect(const object::Object& object, const RenumberMap& map,
                                                     bool hoist, std::uint32_t number,
                                                     std::vector<std::uint8_t>& out);
// The number of streams nested in the object, and the k-th of them (1-based,
// depth first; null when there is none).
std::size_t nested_streams(const object::Object& object);
const object::Object* nested_stream(const object::Object& object, std::size_t k);

// CosError for running out of object numbers.
inline CosError too_many_objects() { return CosError::syntax(kTooManyObjects, 0); }

}  // namespace dovel_cos::writer
