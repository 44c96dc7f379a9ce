/*
 * Remembers which references were already inserted and reports whether one is new. Small object
 * numbers of generation 0 take one bit each in a table, the rest go into an open-addressed hash
 * table with linear probing, and insert picks the side and counts new entries for both.
 */
#include "model/ref_set.h"

#include <algorithm>

namespace dovel_model {

namespace {

std::size_t hash(std::uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    return static_cast<std::size_t>(k);
}

}  // namespace

bool RefSet::insert(dovel_cos::object::ObjRef ref) {
    const bool added = ref.generation == 0 && ref.num < kDenseLimit ? insert_dense(ref.num)
                                                                     : insert_sparse(ref);
    if (added) ++size_;
    return added;
}

bool RefSet::insert_dense(std::uint32_t num) {
    const std::size_t word = num / 64;
    if (word >= dense_.size()) {
        // Doubling keeps the growth linear; the bound keeps the table small.
        const std::size_t words = std::min<std::size_t>(std::max(word + 1, dense_.size() * 2),
                                                        kDenseLimit / 64);
        dense_.resize(words, 0);
    }
    const std::uint64_t bit = std::uint64_t{1} << (num % 64);
    if (dense_[word] & bit) return false;
    dense_[word] |= bit;
    return true;
}

void RefSet::grow() {
    std::vector<std::uint64_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, 0);
    // The size starts at 64 and only doubles, so it is a power of two and the mask can replace a
    // modulo.
    const std::size_t mask = slots_.size() - 1;
    for (std::uint64_t k : old) {
        if (k == 0) continue;
        std::size_t i = hash(k) & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = k;
    }
}

bool RefSet::insert_sparse(dovel_cos::object::ObjRef ref) {
    // Keeping the table at most half full leaves empty slots, which the probe loops need to stop:
    // the 33rd key grows 64 slots to 128.
    if ((sparse_ + 1) * 2 > slots_.size()) grow();
    const std::uint64_t k = key(ref);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash(k) & mask;
    // A slot of 0 is empty, so stored keys have to be nonzero.
    while (slots_[i] != 0) {
        if (slots_[i] == k) return false;
        i = (i + 1) & mask;
    }
    slots_[i] = k;
    ++sparse_;
    return true;
}

}  // namespace dovel_model
