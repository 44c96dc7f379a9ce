// Output buffer of a decoder: grows geometrically but never past the stage
// limit, and is checked against the limit before it grows.
#pragma once

#include <algorithm>

#include "filters/filter.h"

namespace dovel_filters {

class Sink {
public:
    Sink(std::uint64_t limit, std::uint64_t first_size) : limit_(limit) {
        buf_.resize(static_cast<std::size_t>(std::min(first_size, limit)));
    }

    // Room for n more bytes, or null when they would pass the limit.
    std::uint8_t* room(std::size_t n) {
        if (n > limit_ || used_ > limit_ - n) return nullptr;
        if (used_ + n > buf_.size()) {
            const std::uint64_t want = std::max<std::uint64_t>({used_ + n, sat_mul(buf_.size(), 2), 4096});
            buf_.resize(static_cast<std::size_t>(std::min(want, limit_)));
        }
        std::uint8_t* p = buf_.data() + used_;
        used_ += n;
        return p;
    }

    // Appends one byte; false when it would pass the limit.
    bool put(std::uint8_t b) {
        if (used_ < buf_.size()) {
            buf_[used_++] = b;
            return true;
        }
        std::uint8_t* p = room(1);
        if (p == nullptr) return false;
        *p = b;
        return true;
    }

    std::size_t size() const { return used_; }
    ByteVec take() {
        buf_.resize(used_);
        return std::move(buf_);
    }

private:
    ByteVec buf_;
    std::size_t used_ = 0;
    std::uint64_t limit_;
};

}  // namespace dovel_filters
