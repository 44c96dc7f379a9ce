// Object-reference tables of one form reading: open addressing with linear
// probing, so that a lookup costs one memory access in the common case
// (the reader asks several per widget, and the node-based standard tables
// fall out of the caches on large forms).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "cos/obj_ref.h"

namespace dovel_forms::read {

template <class T>
class RefTable {
  public:
    // The value under `ref`, or null.
    const T* find(dovel_cos::object::ObjRef ref) const {
        if (slots_.empty()) return nullptr;
        for (std::size_t i = home(ref);; i = (i + 1) & mask()) {
            const Slot& s = slots_[i];
            if (!s.used) return nullptr;
            if (s.ref == ref) return &s.value;
        }
    }
    T* find(dovel_cos::object::ObjRef ref) { return const_cast<T*>(std::as_const(*this).find(ref)); }
    bool contains(dovel_cos::object::ObjRef ref) const { return find(ref) != nullptr; }

    // Inserts `value` under `ref` unless present; the entry and whether it is new.
    std::pair<T*, bool> try_emplace(dovel_cos::object::ObjRef ref, T value = T{}) {
        if (2 * (size_ + 1) > slots_.size()) grow();
        for (std::size_t i = home(ref);; i = (i + 1) & mask()) {
            Slot& s = slots_[i];
            if (!s.used) {
                s.used = true;
                s.ref = ref;
                s.value = std::move(value);
                ++size_;
                return {&s.value, true};
            }
            if (s.ref == ref) return {&s.value, false};
        }
    }
    std::size_t size() const { return size_; }

  private:
    struct Slot {
        dovel_cos::object::ObjRef ref;
        bool used = false;
        T value{};
    };
    std::size_t mask() const { return slots_.size() - 1; }
    std::size_t home(dovel_cos::object::ObjRef ref) const { return std::hash<dovel_cos::object::ObjRef>{}(ref) & mask(); }
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 64 : 2 * old.size(), Slot{});
        size_ = 0;
        for (auto& s : old)
            if (s.used) try_emplace(s.ref, std::move(s.value));
    }
    std::vector<Slot> slots_;
    std::size_t size_ = 0;
};

// A set of references: `insert` tells whether the reference is new.
class RefSet {
  public:
    bool insert(dovel_cos::object::ObjRef ref) { return table_.try_emplace(ref).second; }
    bool contains(dovel_cos::object::ObjRef ref) const { return table_.contains(ref); }
    std::size_t size() const { return table_.size(); }

  private:
    struct Empty {};
    RefTable<Empty> table_;
};

}  // namespace dovel_forms::read
