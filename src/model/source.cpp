/*
 * Follows references one load at a time; the step limit also ends a chain that loops back on
 * itself.
 */
#include "model/source.h"

namespace dovel_model {

SharedObject Source::resolve(const Object& value) const {
    static const SharedObject kNull = std::make_shared<const Object>();
    auto ref = value.as_ref();
    if (!ref) return std::make_shared<const Object>(value);
    SharedObject current = load(*ref);
    for (int step = 0; current && step < kResolveSteps; ++step) {
        auto next = current->as_ref();
        if (!next) return current;
        current = load(*next);
    }
    // The last step's load has not been checked yet.
    if (current && !current->as_ref()) return current;
    return kNull;
}

}  // namespace dovel_model
