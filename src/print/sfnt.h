// Small helpers over sfnt font programs (TrueType and OpenType): big-endian
// reads that never leave their buffer, big-endian writes into a buffer the
// caller has sized, and the 32-bit word sum the table checksums use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace dovel_print::sfnt {

using Bytes = std::span<const std::uint8_t>;

// The 16- or 32-bit big-endian number at `at`; none when it doesn't lie
// wholly inside `data`.
std::optional<std::uint16_t> u16(Bytes data, std::size_t at);
std::optional<std::uint32_t> u32(Bytes data, std::size_t at);

// Whether the `length` bytes from `offset` lie inside a buffer of `size`
// bytes (no overflow whatever the values).
constexpr bool within(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return offset <= size && length <= size - offset;
}

// Writes the number at `at`; the caller makes sure it fits.
void put_u16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t value);
void put_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value);
// Appends the number.
void append_u16(std::vector<std::uint8_t>& out, std::uint16_t value);

// The sum, modulo 2^32, of `data` read as big-endian 32-bit words, the last
// word padded with zero bytes.
std::uint32_t word_sum(Bytes data);

}  // namespace dovel_print::sfnt
