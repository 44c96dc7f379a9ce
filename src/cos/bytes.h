// Immutable byte ranges over shared, reference-counted buffers. Every parsed
// stream's data is a range of the file buffer; copying a range only bumps the
// buffer's reference count (atomically), it never copies bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace dovel_cos::bytes {

// A shared immutable byte buffer (typically a whole file).
using Buffer = std::shared_ptr<const std::vector<std::uint8_t>>;

class Bytes {
public:
    // The empty range (no buffer).
    Bytes() = default;
    // Takes over `owned` as a new buffer and covers it whole.
    explicit Bytes(std::vector<std::uint8_t> owned);
    // The range [start, end) of `buffer`. A range with start > end, or end
    // beyond the buffer, is kept as given but reads as empty.
    Bytes(Buffer buffer, std::size_t start, std::size_t end)
        : buffer_(std::move(buffer)), start_(start), end_(end) {}

    // The bytes of the range, or an empty view for an invalid range.
    std::span<const std::uint8_t> view() const {
        if (!buffer_ || start_ > end_ || end_ > buffer_->size()) return {};
        return {buffer_->data() + start_, end_ - start_};
    }
    std::size_t size() const { return view().size(); }
    bool empty() const { return view().empty(); }
    std::vector<std::uint8_t> to_vector() const {
        auto v = view();
        return {v.begin(), v.end()};
    }

    const Buffer& buffer() const { return buffer_; }
    std::size_t start() const { return start_; }
    std::size_t end() const { return end_; }

    // Same buffer and offsets answer at once; otherwise the contents decide.
    friend bool operator==(const Bytes& a, const Bytes& b);

private:
    Buffer buffer_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

}  // namespace dovel_cos::bytes
