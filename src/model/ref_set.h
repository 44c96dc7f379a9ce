// A set of object references with open addressing: the walk's record of
// visited objects, one flat table instead of a node per reference.
#pragma once

#include <cstdint>
#include <vector>

#include "cos/obj_ref.h"

namespace dovel_model {

class RefSet {
public:
    // Adds the reference; false when it was already there.
    bool insert(dovel_cos::object::ObjRef ref);
    std::size_t size() const { return size_; }

private:
    static std::uint64_t key(dovel_cos::object::ObjRef r) {
        return ((std::uint64_t{r.num} << 16) | r.generation) + 1;  // 0 marks an empty slot
    }
    void grow();

    std::vector<std::uint64_t> slots_;
    std::size_t size_ = 0;
};

}  // namespace dovel_model
