// A load that leaves the document's shared object cache as it was.
#pragma once

#include <cstdint>
#include <optional>

namespace dovel_cos::document {

// While one is alive on a thread, loading object `number` from the file on
// that thread hands the object over without keeping it in the shared object
// cache, and so without pushing out another entry to make room. For a caller
// that reads an object once and replaces it right after: a kept copy would
// only be stale, or a reader that keeps what it loads in a form of its own.
// A handle that hands its loads to another still hands this one over. An
// object that is already cached is used as before, and
// every other object (one the load follows, say) is kept as usual. The
// innermost scope decides.
class UnkeptLoad {
public:
    explicit UnkeptLoad(std::uint32_t number);
    ~UnkeptLoad();
    UnkeptLoad(const UnkeptLoad&) = delete;
    UnkeptLoad& operator=(const UnkeptLoad&) = delete;

private:
    std::optional<std::uint32_t> outer_;
};

}  // namespace dovel_cos::document
