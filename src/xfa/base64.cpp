/*
 * Converts between bytes and Base64 text with tables computed at compile time. Decoding sends
 * every group but the last through tables that already hold each letter's shifted bits, and checks
 * for errors once after the loop. The last group is read letter by letter, because only there may
 * padding stand. Encoding packs three bytes into 24 bits and reads them back as four six-bit
 * indexes.
 */
#include "xfa/base64.h"

#include <array>

namespace dovel_xfa::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Signed so that -1 can mark the 192 bytes that are no letters. "=" is among them, so padding in
// an unexpected place fails like a stray character.
constexpr std::array<std::int8_t, 256> kValues = [] {
    std::array<std::int8_t, 256> v{};
    v.fill(-1);
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return v;
}();

// The six bits of each letter in place for each of a group's four
// positions; a byte outside the alphabet sets the top bit.
constexpr auto kPlaced = [] {
    // Shifts run 18, 12, 6, 0, so a group fills bits 0 to 23 and bit 31 stays free as the error
    // mark.
    std::array<std::array<std::uint32_t, 256>, 4> t{};
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 256; ++c)
            t[k][c] = kValues[c] < 0 ? 0x80000000u : static_cast<std::uint32_t>(kValues[c]) << (18 - 6 * k);
    return t;
}();

}  // namespace

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t pad = 0;
    // At most two signs count as padding; in "====" the first two are then looked up as letters
    // and refused.
    if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    const std::size_t groups = text.size() / 4;
    std::vector<std::uint8_t> out(groups * 3);
    // Every group but the last, four letters to three bytes at a time; a
    // letter outside the alphabet shows in the top bit of the groups' union.
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    std::uint8_t* o = out.data();
    std::uint32_t bad = 0;
    // Written as g + 1 < groups because groups - 1 would wrap round for empty text.
    for (std::size_t g = 0; g + 1 < groups; ++g, in += 4, o += 3) {
        const std::uint32_t group = kPlaced[0][in[0]] | kPlaced[1][in[1]] | kPlaced[2][in[2]] | kPlaced[3][in[3]];
        bad |= group;
        o[0] = static_cast<std::uint8_t>(group >> 16);
        o[1] = static_cast<std::uint8_t>(group >> 8);
        o[2] = static_cast<std::uint8_t>(group);
    }
    if (bad & 0x80000000u) return std::nullopt;
    // Empty text gives an empty vector, not none; there is no last group to read.
    if (groups == 0) return out;
    // The last group, with its padding.
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        std::int8_t v;
        if (k >= 4 - pad)
            v = 0;
        else if ((v = kValues[in[k]]) < 0)
            return std::nullopt;
        group = group << 6 | static_cast<std::uint32_t>(v);
    }
    o[0] = static_cast<std::uint8_t>(group >> 16);
    o[1] = static_cast<std::uint8_t>(group >> 8);
    o[2] = static_cast<std::uint8_t>(group);
    // Bits that padding cuts off must be zero, so that one byte string has one spelling. "Zh=="
    // has h = 33, which leaves 0x1000 in the low 16 bits, and is refused; "Zg==" leaves none.
    if (pad == 2 && (group & 0xFFFF)) return std::nullopt;
    if (pad == 1 && (group & 0xFF)) return std::nullopt;
    out.resize(out.size() - pad);
    return out;
}

std::string encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t g = std::uint32_t(bytes[i]) << 16 | std::uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        out += kAlphabet[g >> 18];
        out += kAlphabet[g >> 12 & 63];
        out += kAlphabet[g >> 6 & 63];
        out += kAlphabet[g & 63];
    }
    if (const std::size_t left = bytes.size() - i; left > 0) {
        // One or two bytes remain here, so the second is read only when it exists; the missing
        // bits are zero, as decode demands.
        const std::uint32_t g = std::uint32_t(bytes[i]) << 16 | (left == 2 ? std::uint32_t(bytes[i + 1]) << 8 : 0);
        out += kAlphabet[g >> 18];
        out += kAlphabet[g >> 12 & 63];
        out += left == 2 ? kAlphabet[g >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace dovel_xfa::base64
