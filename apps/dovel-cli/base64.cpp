/*
 * Turns padded base64 text into bytes, or into a message about the first fault it meets. Alphabet,
 * length and padding are checked before decoding starts, so the loop that packs the bits can rely
 * on symbol values from 0 to 63. Only the unused bits of the last symbol are checked afterwards.
 */
#include "base64.h"

#include <fmt/format.h>

#include <array>

namespace dovel_cli::base64 {

namespace {

constexpr int value_of(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The symbol is printed as its byte number, so '!' at the start reads "Invalid symbol 33, offset
// 0.". A non-empty `what` must bring its own trailing space.
std::string invalid(const char* what, std::size_t offset, char c) {
    return fmt::format("Invalid {}symbol {}, offset {}.", what, static_cast<unsigned char>(c), offset);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view text) {
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    const std::string_view body = text.substr(0, text.size() - padding);
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (value_of(body[i]) < 0) {
            // At most two '=' were taken off the end, so a third one, or one further forward,
            // turns up here.
            if (body[i] == '=') return std::unexpected(std::string("Invalid padding"));
            return std::unexpected(invalid("", i, body[i]));
        }
    }
    // A single symbol left over carries six bits, too few for a byte.
    if (body.size() % 4 == 1) return std::unexpected(std::string("Invalid input length."));
    if (text.size() % 4 != 0) return std::unexpected(std::string("Invalid padding"));
    std::vector<std::uint8_t> out;
    out.reserve(body.size() / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : body) {
        acc = (acc << 6) | static_cast<std::uint32_t>(value_of(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
            // Dropping the bits already written keeps at most four in `acc`, so the shift by six
            // cannot overflow.
            acc &= (1u << bits) - 1;
        }
    }
    // "QQ==" leaves four zero bits and gives byte 65, while "QR==" leaves 1 and is refused. A
    // non-zero `acc` also means that `body` is not empty, as back() requires.
    if (acc != 0) {  // leftover bits of the last symbol must be zero
        return std::unexpected(invalid("last ", body.size() - 1, body.back()));
    }
    return out;
}

}  // namespace dovel_cli::base64
