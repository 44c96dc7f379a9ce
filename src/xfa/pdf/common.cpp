#include "xfa/pdf/common.h"

namespace dovel_xfa::pdf::common {

std::optional<JpegInfo> jpeg_info(std::span<const std::uint8_t> b) {
    if (b.size() < 6 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
    JpegInfo info;
    std::size_t p = 2;
    std::uint32_t moves = 0;
    const auto move_to = [&](std::size_t next) {
        if (++moves > kMaxJpegMoves || next + 4 > b.size()) return false;
        p = next;
        return true;
    };
    while (true) {
        if (p + 1 >= b.size()) return std::nullopt;
        if (b[p] != 0xFF || b[p + 1] == 0xFF) {
            if (!move_to(p + 1)) return std::nullopt;
            continue;
        }
        const std::uint8_t m = b[p + 1];
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD9)) {
            if (!move_to(p + 2)) return std::nullopt;
            continue;
        }
        if (m == 0xEE && p + 8 < b.size() && b[p + 4] == 'A' && b[p + 5] == 'd' &&
            b[p + 6] == 'o' && b[p + 7] == 'b' && b[p + 8] == 'e')
            info.adobe = true;
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            if (p + 9 >= b.size()) return std::nullopt;
            info.height = static_cast<std::uint32_t>(b[p + 5] << 8 | b[p + 6]);
            info.width = static_cast<std::uint32_t>(b[p + 7] << 8 | b[p + 8]);
            info.components = b[p + 9];
            if (info.width == 0 || info.height == 0) return std::nullopt;
            return info;
        }
        std::size_t len = static_cast<std::size_t>(b[p + 2] << 8 | b[p + 3]);
        if (len < 3) len = 2;
        if (!move_to(p + 2 + len)) return std::nullopt;
    }
}

}  // namespace dovel_xfa::pdf::common
