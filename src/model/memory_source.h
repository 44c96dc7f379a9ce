// A document held as objects in memory, for tests and benchmarks of the page
// model.
#pragma once

#include <unordered_map>

#include "model/source.h"

namespace dovel_model {

class MemorySource : public Source {
public:
    Dict trailer_dict;
    std::unordered_map<ObjRef, SharedObject> objects;

    const Dict& trailer() const override { return trailer_dict; }
    SharedObject load(ObjRef ref) const override {
        auto it = objects.find(ref);
        return it == objects.end() ? nullptr : it->second;
    }
    // Stores an object under number `num`, generation 0; returns its reference.
    ObjRef put(std::uint32_t num, Object o) {
        ObjRef r{num, 0};
        objects[r] = std::make_shared<const Object>(std::move(o));
        return r;
    }
};

}  // namespace dovel_model
