// A set of object references: the walk's record of visited objects. The
// references of most files are generation 0 with numbers from 1 up, so those
// below a bound are kept as one bit per number, a small table that stays in
// the cache; all others go to a flat open-addressing table instead of a node
// per reference.
#pragma once

#include <cstdint>
#include <vector>

#include "cos/obj_ref.h"

namespace dovel_model {

class RefSet {
public:
    // Numbers below this with generation 0 take one bit each (512 KiB at most).
    static constexpr std::uint32_t kDenseLimit = std::uint32_t{1} << 22;

    // Adds the reference; false when it was already there.
    bool insert(dovel_cos::object::ObjRef ref);
    std::size_t size() const { return size_; }

private:
    static std::uint64_t key(dovel_cos::object::ObjRef r) {
        return ((std::uint64_t{r.num} << 16) | r.generation) + 1;  // 0 marks an empty slot
    }
    bool insert_dense(std::uint32_t num);
    bool insert_sparse(dovel_cos::object::ObjRef ref);
    void grow();

    std::vector<std::uint64_t> dense_;  // bit n: "n 0 R" is in the set
    std::vector<std::uint64_t> slots_;
    std::size_t sparse_ = 0;  // references held in slots_
    std::size_t size_ = 0;
};

}  // namespace dovel_model
