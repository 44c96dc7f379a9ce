// Whether a document is small enough for the document targets that decode
// its streams: at most `max_objects` objects, and no stream that decodes
// past the fuzzing limit (one such stream may take 256 MiB).
#pragma once

#include <cstddef>
#include <string>

#include "common.h"
#include "cos/document/document.h"

namespace dovel_fuzz {

inline bool small_streams(const dovel_cos::document::Document& doc, std::size_t max_objects) {
    const auto numbers = doc.object_numbers();
    if (numbers.size() > max_objects) return false;
    for (const auto n : numbers) {
        auto held = doc.get(n, doc.generation(n));
        const auto* s = held ? held->as_stream() : nullptr;
        if (!s) continue;
        auto decoded = doc.with_direct_parms(*s).decoded_within(kDecodeLimit);
        if (!decoded && decoded.error().message().find("limit") != std::string::npos) return false;
    }
    return true;
}

}  // namespace dovel_fuzz
