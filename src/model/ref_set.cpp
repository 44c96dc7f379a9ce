#include "model/ref_set.h"

namespace dovel_model {

namespace {

std::size_t hash(std::uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    return static_cast<std::size_t>(k);
}

}  // namespace

void RefSet::grow() {
    std::vector<std::uint64_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, 0);
    const std::size_t mask = slots_.size() - 1;
    for (std::uint64_t k : old) {
        if (k == 0) continue;
        std::size_t i = hash(k) & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = k;
    }
}

bool RefSet::insert(dovel_cos::object::ObjRef ref) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    const std::uint64_t k = key(ref);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash(k) & mask;
    while (slots_[i] != 0) {
        if (slots_[i] == k) return false;
        i = (i + 1) & mask;
    }
    slots_[i] = k;
    ++size_;
    return true;
}

}  // namespace dovel_model
