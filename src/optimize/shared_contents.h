// Content streams the image inventory decoded, kept for the unused-entry
// scan so that each is decoded once. A kept decoding stands for a stream
// only while the stream holds the very stored bytes and the filters it was
// decoded from, and has no parameters to resolve.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "cos/object.h"

namespace dovel_optimize {

// Decoded bytes kept in all.
inline constexpr std::uint64_t kSharedContentBytes = 64u << 20;

class DecodedContents {
public:
    // Keeps `bytes` as the decoding of `stream`, object `num`, while the
    // total allows; a stream with parameters is not kept.
    void keep(std::uint32_t num, const dovel_cos::object::Stream& stream, std::span<const std::uint8_t> bytes);
    // The kept decoding of object `num` when `stream` is the stream it was
    // made from; null otherwise.
    const std::vector<std::uint8_t>* find(std::uint32_t num, const dovel_cos::object::Stream& stream) const;
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        dovel_cos::object::Stream source;  // the stored bytes held alive, and the dictionary
        std::vector<std::uint8_t> bytes;
    };
    std::unordered_map<std::uint32_t, Entry> entries_;
    std::uint64_t total_ = 0;
};

}  // namespace dovel_optimize
