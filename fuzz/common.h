// Shared helpers of the fuzz targets: parameter bytes taken from the front
// of an input, invariant checks that abort (so the fuzzer keeps the input),
// and the document walks several targets share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cos/bytes.h"

namespace dovel_fuzz {

using Bytes = std::span<const std::uint8_t>;

// The output limit every target decodes under; small enough that a decoding
// bomb stays far below the fuzzer's memory limit.
inline constexpr std::uint64_t kDecodeLimit = 4'194'304;

// Reads parameter bytes from the front of an input; past the end every
// read answers zero.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data, size) {}
    std::uint8_t byte() { return pos_ < data_.size() ? data_[pos_++] : 0; }
    std::uint16_t u16() {
        const std::uint16_t hi = byte();
        return static_cast<std::uint16_t>(hi << 8 | byte());
    }
    bool flag() { return (byte() & 1) != 0; }
    Bytes rest() const { return data_.subspan(pos_ < data_.size() ? pos_ : data_.size()); }

private:
    Bytes data_;
    std::size_t pos_ = 0;
};

// The password the password variants of a target read from the front of an
// input: a length byte (0 to 32) and that many bytes. Other builds read
// nothing and answer the empty password.
inline std::string password(Input& in) {
    std::string out;
#ifdef DOVEL_FUZZ_PASSWORD
    const std::uint8_t length = in.byte() % 33;
    for (std::uint8_t i = 0; i < length; ++i) out += char(in.byte());
#else
    (void)in;
#endif
    return out;
}

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "invariant failed: %s\n", what);
    std::abort();
}

inline void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

// A shared copy of the input: the object layer's buffers are made from it,
// and the session takes it as it is.
inline std::shared_ptr<const std::vector<std::uint8_t>> buffer(Bytes bytes) {
    return std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
}

}  // namespace dovel_fuzz
