// SipHash-1-3: one compression round per 8-byte block, three finishing
// rounds, 64-bit result. Fed in pieces or in one call.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace dovel_platform::siphash {

class Sip13 {
public:
    explicit Sip13(std::array<std::uint64_t, 2> key = {0, 0});

    void write(std::span<const std::uint8_t> data);
    // Little-endian integers.
    void write_u8(std::uint8_t v);
    void write_u16(std::uint16_t v);
    void write_u32(std::uint32_t v);
    void write_u64(std::uint64_t v);
    // The hash of everything written so far; the hasher stays usable.
    std::uint64_t finish() const;

private:
    void absorb(std::uint64_t m);
    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;  // bytes of an unfinished block
    unsigned tail_len_ = 0;
    std::uint64_t length_ = 0;
};

// SipHash-1-3 of `data` under the key.
std::uint64_t siphash13(std::array<std::uint64_t, 2> key, std::span<const std::uint8_t> data);

}  // namespace dovel_platform::siphash
