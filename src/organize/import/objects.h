// Moving single objects between documents: measuring what a copy would
// bring along (every reachable indirect object, under object and byte
// limits) and copying one value with what it references, merged with equal
// resources the target already has.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "cos/document/document.h"
#include "organize/error.h"

namespace dovel_organize::import {

// Every indirect object reachable from `start`, each once (in the order
// met). Fails as soon as more than `max_objects` references were met or
// more than `max_bytes` stored stream bytes were walked; reaching a limit
// exactly is allowed. Objects that can't be loaded count as Null.
std::expected<std::vector<dovel_cos::object::ObjRef>, OrganizeError> reachable(
    const dovel_cos::document::Document& document, const dovel_cos::object::Object& start,
    std::uint64_t max_objects, std::uint64_t max_bytes);

// Copies `value` with everything it references from `source` into `target`,
// then merges the copied resources with equal objects already in `target`;
// the copied value, whose references point at the kept objects.
std::expected<dovel_cos::object::Object, OrganizeError> import_value(dovel_cos::document::Document& target,
                                                                     const dovel_cos::document::Document& source,
                                                                     const dovel_cos::object::Object& value);

}  // namespace dovel_organize::import
