// A load that leaves the document's shared object cache as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "cos/object.h"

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

// While one is alive on a thread, loading object `number` on that thread
// unkept (inside an `UnkeptLoad` of the same number) from an object stream
// offers the member's bytes to `read` first: the stream's decoded data and
// the offset the member starts at. A reader that keeps the object in a form
// of its own reads it there (`taken` is then set) and gives the highest
// object number its references name (those the load itself would note), or
// declines with nothing, and the load parses the member as usual. Every
// check of the load (the index, the object stream, its header) is made as
// before. Where it read, the load gives a null object, unless the object is
// to be handed to another handle: the reader is then also asked for the
// entries of `keys` the object has, where it is a dictionary (an empty
// dictionary otherwise), as the parse would give them (none where it cannot
// tell), and the handoff chooses by those; an object it holds, or of which
// it keeps a part, is parsed as well and given. The innermost scope decides.
class MemberRead {
public:
    struct Read {
        std::uint32_t highest = 0;
        std::optional<object::Dict> entries;
    };
    using Reader = std::optional<Read> (*)(void* context, std::span<const std::uint8_t> data, std::size_t offset,
                                           std::span<const std::string_view> keys);
    MemberRead(std::uint32_t number, Reader read, void* context);
    ~MemberRead();
    MemberRead(const MemberRead&) = delete;
    MemberRead& operator=(const MemberRead&) = delete;

    bool taken() const { return taken_; }
    // The scope offering `number`'s bytes on this thread, or null.
    static MemberRead* offering(std::uint32_t number);
    // Offers the bytes (`taken` set where the reader read them).
    std::optional<Read> offer(std::span<const std::uint8_t> data, std::size_t offset,
                              std::span<const std::string_view> keys);

private:
    std::uint32_t number_;
    Reader read_;
    void* context_;
    bool taken_ = false;
    MemberRead* outer_;
};

}  // namespace dovel_cos::document
