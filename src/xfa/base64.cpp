#include "xfa/base64.h"

#include <array>

namespace dovel_xfa::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> kValues = [] {
    std::array<std::int8_t, 256> v{};
    v.fill(-1);
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return v;
}();

}  // namespace

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t pad = 0;
    if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    const std::size_t groups = text.size() / 4;
    std::vector<std::uint8_t> out(groups * 3);
    // Every group but the last, four letters to three bytes at a time; a
    // letter outside the alphabet shows in the sign of the values' union.
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    std::uint8_t* o = out.data();
    int bad = 0;
    for (std::size_t g = 0; g + 1 < groups; ++g, in += 4, o += 3) {
        const int a = kValues[in[0]], b = kValues[in[1]], c = kValues[in[2]], d = kValues[in[3]];
        bad |= a | b | c | d;
        const std::uint32_t group = static_cast<std::uint32_t>(a) << 18 | static_cast<std::uint32_t>(b) << 12 |
                                    static_cast<std::uint32_t>(c) << 6 | static_cast<std::uint32_t>(d);
        o[0] = static_cast<std::uint8_t>(group >> 16);
        o[1] = static_cast<std::uint8_t>(group >> 8);
        o[2] = static_cast<std::uint8_t>(group);
    }
    if (bad < 0) return std::nullopt;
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
        const std::uint32_t g = std::uint32_t(bytes[i]) << 16 | (left == 2 ? std::uint32_t(bytes[i + 1]) << 8 : 0);
        out += kAlphabet[g >> 18];
        out += kAlphabet[g >> 12 & 63];
        out += left == 2 ? kAlphabet[g >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace dovel_xfa::base64
