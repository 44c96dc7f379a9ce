/*
 * Reads and writes big-endian 16-bit and 32-bit integers in byte buffers and adds up a buffer as
 * 32-bit words. Reads return nullopt when the value does not fit in the data, while the put
 * functions overwrite bytes that must already exist.
 */
#include "print/sfnt.h"

namespace dovel_print::sfnt {

std::optional<std::uint16_t> u16(Bytes data, std::size_t at) {
    if (!within(at, 2, data.size())) return std::nullopt;
    return static_cast<std::uint16_t>((data[at] << 8) | data[at + 1]);
}

std::optional<std::uint32_t> u32(Bytes data, std::size_t at) {
    if (!within(at, 4, data.size())) return std::nullopt;
    return (std::uint32_t{data[at]} << 24) | (std::uint32_t{data[at + 1]} << 16) | (std::uint32_t{data[at + 2]} << 8) |
           std::uint32_t{data[at + 3]};
}

// Does no bounds check: at + 1 must lie inside out.
void put_u16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t value) {
    out[at] = static_cast<std::uint8_t>(value >> 8);
    out[at + 1] = static_cast<std::uint8_t>(value);
}

void put_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    // Shifts by 24, 16, 8 and 0, so the highest byte comes first.
    for (int k = 0; k < 4; ++k) out[at + k] = static_cast<std::uint8_t>(value >> (24 - 8 * k));
}

void append_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// The sum wraps modulo 2^32.
std::uint32_t word_sum(Bytes data) {
    std::uint32_t sum = 0;
    std::size_t k = 0;
    for (; k + 4 <= data.size(); k += 4)
        sum += (std::uint32_t{data[k]} << 24) | (std::uint32_t{data[k + 1]} << 16) | (std::uint32_t{data[k + 2]} << 8) |
               std::uint32_t{data[k + 3]};
    std::uint32_t last = 0;
    // One to three leftover bytes count as a word padded with zeros on the right: a lone 0x80 adds
    // 0x80000000.
    for (std::size_t j = 0; k + j < data.size(); ++j) last |= std::uint32_t{data[k + j]} << (24 - 8 * j);
    return sum + last;
}

}  // namespace dovel_print::sfnt
