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
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            std::int8_t v;
            if (last && k >= 4 - pad)
                v = 0;
            else if ((v = kValues[static_cast<unsigned char>(c)]) < 0)
                return std::nullopt;
            group = group << 6 | static_cast<std::uint32_t>(v);
        }
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        if (last && pad == 2) {
            if (group & 0xFFFF) return std::nullopt;
            break;
        }
        out.push_back(static_cast<std::uint8_t>(group >> 8));
        if (last && pad == 1) {
            if (group & 0xFF) return std::nullopt;
            break;
        }
        out.push_back(static_cast<std::uint8_t>(group));
    }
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
