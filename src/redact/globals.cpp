/*
 * Resolves a value through the document and, while the result is still a reference, fetches again
 * by object number and generation.
 */
#include "redact/globals.h"

namespace dovel_redact::globals {

dovel_cos::document::SharedObject followed(const dovel_cos::document::Document& doc,
                                           const dovel_cos::object::Object& value) {
    auto held = doc.resolve(value);
    // The bound ends a loop of references; the result can then still be a reference, and it can
    // also be null.
    for (int i = 0; i < kMoreFetches && held && held->kind() == dovel_cos::object::Object::Kind::Reference; ++i) {
        const auto ref = *held->as_ref();
        held = doc.get(ref.num, ref.generation);
    }
    return held;
}

}  // namespace dovel_redact::globals
