// SipHash-1-3: one compression round per 8-byte block, three finishing
// rounds, 64- or 128-bit result. Fed in pieces or in one call.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace dovel_platform::siphash {

class Sip13 {
public:
    explicit Sip13(std::array<std::uint64_t, 2> key = {0, 0});

    // Switches to the 128-bit form; call before writing anything.
    void wide();

    void write(std::span<const std::uint8_t> data);
    // Little-endian integers.
    void write_u8(std::uint8_t v);
    void write_u16(std::uint16_t v);
    void write_u32(std::uint32_t v);
    void write_u64(std::uint64_t v);
    // The hash of everything written so far; the hasher stays usable.
    std::uint64_t finish() const;
    // The 128-bit hash (after `wide`): the first and second output words,
    // which are the low and high halves of the little-endian result.
    std::array<std::uint64_t, 2> finish128() const;

private:
    void absorb(std::uint64_t m);
    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;  // bytes of an unfinished block
    unsigned tail_len_ = 0;
    std::uint64_t length_ = 0;
    int c_rounds_ = 1;
    int d_rounds_ = 3;
    friend std::array<std::uint64_t, 2> siphash_generic(int, int, bool, std::array<std::uint64_t, 2>,
                                                        std::span<const std::uint8_t>);
};

// SipHash-1-3 of `data` under the key.
std::uint64_t siphash13(std::array<std::uint64_t, 2> key, std::span<const std::uint8_t> data);
// 128-bit SipHash-1-3 of `data` under the key.
std::array<std::uint64_t, 2> siphash13_128(std::array<std::uint64_t, 2> key, std::span<const std::uint8_t> data);
// SipHash-c-d of `data` (64-bit result in the first word unless `wide`);
// lets tests check the rounds against the published SipHash-2-4 vectors.
std::array<std::uint64_t, 2> siphash_generic(int c, int d, bool wide, std::array<std::uint64_t, 2> key,
                                             std::span<const std::uint8_t> data);

}  // namespace dovel_platform::siphash
