// The byte buffer and byte view of the stream filters and of the fax codec.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace dovel_filters {

using ByteVec = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

}  // namespace dovel_filters
