// Where a page's fill backdrop was found in its joined content.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace dovel_edit::backdrop {

struct Found {
    std::size_t position = 0;        // offset of the fill operator in the joined content
    std::vector<std::size_t> ends;   // per stream: the offset its part ends at (ascending)
    std::vector<std::size_t> starts; // per stream: the offset its part starts at

    // (stream index, offset within that stream), or nothing when the
    // position lies before the start of its stream.
    std::optional<std::pair<std::size_t, std::size_t>> place() const;
};

}  // namespace dovel_edit::backdrop
