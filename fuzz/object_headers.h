// Object headers found by scanning a fuzz input's bytes, for the targets that
// build a cross-reference table of their own from whatever "N G obj" headers
// the input holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "common.h"
#include "lurra/syntax/byte_reader.h"
#include "lurra/syntax/object.h"
#include "lurra/syntax/xref.h"

namespace dovel_fuzz {

// Each object header that starts at the beginning or after white space, with
// its offset, in file order; at most `limit` of them.
inline std::vector<std::pair<lurra_syntax::object::ObjectIdentifier, std::uint64_t>> object_headers(Bytes file,
                                                                                                    std::size_t limit) {
    namespace byte_reader = lurra_syntax::byte_reader;
    std::vector<std::pair<lurra_syntax::object::ObjectIdentifier, std::uint64_t>> found;
    for (std::size_t k = 0; k < file.size() && found.size() < limit; ++k) {
        if (file[k] < '0' || file[k] > '9' || (k > 0 && !byte_reader::is_white_space(file[k - 1]))) continue;
        byte_reader::Reader r(file);
        r.pos = k;
        if (auto id = lurra_syntax::object::ObjectIdentifier::read(r)) found.emplace_back(*id, k);
    }
    return found;
}

// A store whose table maps each object header found in `bytes` (at most
// `limit`) to its offset, with the objects found, in file order.
struct HeaderStore {
    std::vector<lurra_syntax::object::ObjectIdentifier> found;
    lurra_syntax::xref::XRef store;
};

inline HeaderStore header_store(std::shared_ptr<const std::vector<std::uint8_t>> bytes, std::size_t limit) {
    namespace xref = lurra_syntax::xref;
    xref::ObjectMap map;
    std::vector<lurra_syntax::object::ObjectIdentifier> found;
    for (const auto& [id, offset] : object_headers(Bytes(*bytes), limit)) {
        found.push_back(id);
        map.emplace(id, xref::EntryType::InFile(offset));
    }
    return {std::move(found), xref::XRef::from_map(std::move(bytes), std::move(map), false)};
}

}  // namespace dovel_fuzz
