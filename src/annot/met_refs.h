// The references one walk over a document's pages has met, for walks that
// meet every comment of a large document: a bit for each generation-0
// number below the document's count (what pages list are mostly these, met
// in about ascending order, so the marks of neighbours share memory), and
// the seeded hashed set of VisitedRefs for every other reference.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "annot/lookup.h"

namespace dovel_annot::lookup {

// Object numbers marked in MetRefs' bit table at most.
inline constexpr std::uint32_t kMaxMarkedNumbers = 1u << 23;

class MetRefs {
public:
    // `numbers`: the document's count of object numbers (numbers at or past
    // it, or past kMaxMarkedNumbers, go to the hashed set).
    MetRefs(std::uint32_t numbers, std::uint64_t seed)
        : limit_(std::min(numbers, kMaxMarkedNumbers)), others_(seed) {}
    // False when the reference was met already.
    bool insert(ObjRef r) {
        if (r.generation != 0 || r.num >= limit_) return others_.insert(r);
        const std::size_t word = r.num / 64;
        if (word >= bits_.size()) {
            // The table grows as far as the numbers met, doubling.
            const std::size_t words = (static_cast<std::size_t>(limit_) + 63) / 64;
            bits_.resize(std::min(words, std::max(word + 1, bits_.size() * 2)), 0);
        }
        const std::uint64_t bit = std::uint64_t{1} << (r.num % 64);
        if ((bits_[word] & bit) != 0) return false;
        bits_[word] |= bit;
        return true;
    }
    bool contains(ObjRef r) const {
        if (r.generation != 0 || r.num >= limit_) return others_.contains(r);
        const std::size_t word = r.num / 64;
        return word < bits_.size() && (bits_[word] >> (r.num % 64) & 1) != 0;
    }
    // Words of the bit table (for tests of its growth).
    std::size_t table_words() const { return bits_.size(); }

private:
    std::uint32_t limit_;
    std::vector<std::uint64_t> bits_;
    VisitedRefs others_;
};

}  // namespace dovel_annot::lookup
