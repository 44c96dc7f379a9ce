// What the page model reads of a COS document: its trailer, objects loaded by
// reference, and values with their chains of references followed. The COS
// document store answers these; tests answer them from objects in memory.
#pragma once

#include <memory>

#include "cos/object.h"

namespace dovel_model {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using SharedObject = std::shared_ptr<const Object>;

// Steps of a chain of references `resolve` follows after the first.
inline constexpr int kResolveSteps = 32;

class Source {
public:
    virtual ~Source() = default;
    virtual const Dict& trailer() const = 0;
    // The object at a reference; nullptr when it cannot be loaded.
    virtual SharedObject load(ObjRef ref) const = 0;
    // The value with references followed (at most kResolveSteps after the
    // first); the null object when the chain is missing or too long.
    virtual SharedObject resolve(const Object& value) const;
};

}  // namespace dovel_model
