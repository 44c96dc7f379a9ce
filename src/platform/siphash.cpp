/*
 * Computes a keyed hash of a byte stream from four 64-bit state words and a tail of up to seven
 * pending bytes. The key seeds the state, writes mix in whole little-endian 8-byte blocks, and
 * finishing adds the tail and length on a copy of the state. How the input is split among writes
 * does not change the result. The 128-bit form needs wide() before the first write and finish128()
 * at the end.
 */
#include "platform/siphash.h"

#include <bit>
#include <cstring>

namespace dovel_platform::siphash {

namespace {

// `b` must lie in 1 to 63: at 0 the right shift would be by 64, which is undefined.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
}

}  // namespace

Sip13::Sip13(std::array<std::uint64_t, 2> key)
    : v0_(key[0] ^ 0x736f6d6570736575ULL),
      v1_(key[1] ^ 0x646f72616e646f6dULL),
      v2_(key[0] ^ 0x6c7967656e657261ULL),
      v3_(key[1] ^ 0x7465646279746573ULL) {}

// An XOR, so a second call would undo the first.
void Sip13::wide() { v1_ ^= 0xee; }

void Sip13::absorb(std::uint64_t m) {
    v3_ ^= m;
    for (int i = 0; i < c_rounds_; ++i) round(v0_, v1_, v2_, v3_);
    v0_ ^= m;
}

void Sip13::write(std::span<const std::uint8_t> data) {
    length_ += data.size();
    std::size_t i = 0;
    // Tops up the block an earlier write left open: with 5 bytes pending and 10 new ones, 3
    // complete the block and 7 end up in the tail.
    while (tail_len_ != 0 && i < data.size()) {
        tail_ |= static_cast<std::uint64_t>(data[i++]) << (8 * tail_len_);
        if (++tail_len_ == 8) {
            absorb(tail_);
            tail_ = 0;
            tail_len_ = 0;
        }
    }
    if (i + 8 <= data.size()) {
        // Whole blocks with the state in locals: the data's bytes may alias
        // the members, so the compiler would otherwise store them each block.
        std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
        const int rounds = c_rounds_;
        for (; i + 8 <= data.size(); i += 8) {
            std::uint64_t m = 0;
            if constexpr (std::endian::native == std::endian::little) {
                std::memcpy(&m, data.data() + i, 8);
            } else {
                for (int k = 7; k >= 0; --k) m = (m << 8) | data[i + static_cast<std::size_t>(k)];
            }
            v3 ^= m;
            for (int r = 0; r < rounds; ++r) round(v0, v1, v2, v3);
            v0 ^= m;
        }
        v0_ = v0;
        v1_ = v1;
        v2_ = v2;
        v3_ = v3;
    }
    // Fewer than eight bytes remain, and if any do the tail is empty, so the shift stays below 64.
    for (; i < data.size(); ++i) tail_ |= static_cast<std::uint64_t>(data[i]) << (8 * tail_len_++);
}

void Sip13::write_u8(std::uint8_t v) { write(std::span<const std::uint8_t>(&v, 1)); }

void Sip13::write_u16(std::uint16_t v) {
    std::array<std::uint8_t, 2> b{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    write(b);
}

void Sip13::write_u32(std::uint32_t v) {
    std::array<std::uint8_t, 4> b{};
    // Shifts fix the byte order on every host: 0x01020304 is fed as 04 03 02 01.
    for (int i = 0; i < 4; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    write(b);
}

void Sip13::write_u64(std::uint64_t v) {
    std::array<std::uint8_t, 8> b{};
    for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    write(b);
}

std::uint64_t Sip13::finish() const {
    std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    // The length modulo 256 takes the top byte; the tail fills at most the low 56 bits, so they
    // cannot overlap.
    const std::uint64_t last = (length_ << 56) | tail_;
    v3 ^= last;
    for (int i = 0; i < c_rounds_; ++i) round(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xff;
    for (int i = 0; i < d_rounds_; ++i) round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

std::array<std::uint64_t, 2> Sip13::finish128() const {
    std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    const std::uint64_t last = (length_ << 56) | tail_;
    v3 ^= last;
    for (int i = 0; i < c_rounds_; ++i) round(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xee;
    for (int i = 0; i < d_rounds_; ++i) round(v0, v1, v2, v3);
    const std::uint64_t first = v0 ^ v1 ^ v2 ^ v3;
    // The second word continues from the state that gave the first, so `first` must be taken
    // before this.
    v1 ^= 0xdd;
    for (int i = 0; i < d_rounds_; ++i) round(v0, v1, v2, v3);
    return {first, v0 ^ v1 ^ v2 ^ v3};
}

std::uint64_t siphash13(std::array<std::uint64_t, 2> key, std::span<const std::uint8_t> data) {
    Sip13 h(key);
    h.write(data);
    return h.finish();
}

std::array<std::uint64_t, 2> siphash13_128(std::array<std::uint64_t, 2> key, std::span<const std::uint8_t> data) {
    Sip13 h(key);
    h.wide();
    h.write(data);
    return h.finish128();
}

std::array<std::uint64_t, 2> siphash_generic(int c, int d, bool wide, std::array<std::uint64_t, 2> key,
                                             std::span<const std::uint8_t> data) {
    Sip13 h(key);
    // Set before any write, because each absorbed block already uses the round count.
    h.c_rounds_ = c;
    h.d_rounds_ = d;
    if (wide) h.wide();
    h.write(data);
    if (wide) return h.finish128();
    return {h.finish(), 0};
}

}  // namespace dovel_platform::siphash
