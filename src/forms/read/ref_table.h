// Tables keyed by object reference for one reading of a form. Object numbers
// of a document are bounded by its cross-reference size, so a table keeps
// one slot per number below that bound, in blocks of a fixed size (the last
// one cut at the bound) made when a number of their range is first added
// and freed whole with the table: a
// lookup is two indexes, and no block is large enough for the allocator to
// map it on its own (such blocks would change where later allocations of
// the process come from and keep them resident after documents close).
// References beyond the bound (dangling numbers) and a second generation of
// a number already held go to a small hashed side table, so every reference
// is kept apart exactly as a hashed table would.
#pragma once

#include <algorithm>
#include <bit>
#include <memory>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cos/document/document.h"

namespace dovel_forms::read {

// Object numbers a dense table holds at most; higher ones go to the side table.
inline constexpr std::uint32_t kMaxDenseNumbers = 8388608;

// The numbers below which a document's objects lie: past its highest listed
// number and its next new one, at most `kMaxDenseNumbers`.
inline std::uint32_t dense_bound(const dovel_cos::document::Document& doc) {
    std::uint64_t bound = doc.next_num;
    if (doc.xref) bound = std::max<std::uint64_t>(bound, std::uint64_t{doc.xref->highest_number()} + 1);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(bound, kMaxDenseNumbers));
}

// Bytes of one block of slots at most.
inline constexpr std::size_t kRefBlockBytes = 65536;

template <class T>
class RefTable {
  public:
    explicit RefTable(std::uint32_t bound) : bound_(bound) {}
    explicit RefTable(const dovel_cos::document::Document& doc) : bound_(dense_bound(doc)) {}

    // The value under `ref` and whether it was added now; an existing value
    // is kept.
    std::pair<T*, bool> try_emplace(dovel_cos::object::ObjRef ref, T value = T()) {
        if (ref.num < bound_) {
            if (blocks_.empty()) blocks_.resize((bound_ - 1) / kBlockSlots + 1);
            auto& block = blocks_[ref.num / kBlockSlots];
            // The last block holds only the numbers below the bound: a small
            // document's table is as small as the document.
            if (!block) block = std::make_unique<Slot[]>(std::min(kBlockSlots, bound_ - ref.num / kBlockSlots * kBlockSlots));
            Slot& slot = block[ref.num % kBlockSlots];
            if (!slot.used) {
                slot.used = true;
                slot.generation = ref.generation;
                slot.value = std::move(value);
                ++size_;
                return {&slot.value, true};
            }
            if (slot.generation == ref.generation) return {&slot.value, false};
        }
        auto [it, added] = other_.try_emplace(ref, std::move(value));
        if (added) ++size_;
        return {&it->second, added};
    }

    // Adds `ref` with a default value; true when it was not there.
    bool insert(dovel_cos::object::ObjRef ref) { return try_emplace(ref).second; }

    T* find(dovel_cos::object::ObjRef ref) {
        return const_cast<T*>(static_cast<const RefTable&>(*this).find(ref));
    }
    const T* find(dovel_cos::object::ObjRef ref) const {
        if (ref.num < bound_) {
            if (blocks_.empty()) return nullptr;
            const auto& block = blocks_[ref.num / kBlockSlots];
            if (!block) return nullptr;
            const Slot& slot = block[ref.num % kBlockSlots];
            if (!slot.used) return nullptr;
            if (slot.generation == ref.generation) return &slot.value;
        }
        if (other_.empty()) return nullptr;
        auto it = other_.find(ref);
        return it == other_.end() ? nullptr : &it->second;
    }
    bool contains(dovel_cos::object::ObjRef ref) const { return find(ref) != nullptr; }

    // The value under `ref`, added with a default when absent.
    T& operator[](dovel_cos::object::ObjRef ref) { return *try_emplace(ref).first; }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

  private:
    struct Slot {
        [[no_unique_address]] T value{};
        std::uint16_t generation = 0;
        bool used = false;
    };
    static constexpr std::uint32_t kBlockSlots =
        static_cast<std::uint32_t>(std::bit_floor(std::max<std::size_t>(kRefBlockBytes / sizeof(Slot), 1)));

    std::uint32_t bound_;
    std::size_t size_ = 0;
    std::vector<std::unique_ptr<Slot[]>> blocks_;
    std::unordered_map<dovel_cos::object::ObjRef, T> other_;
};

struct Present {};
using RefSet = RefTable<Present>;

}  // namespace dovel_forms::read
