#include "create/upright_image.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

namespace dovel_create::upright_image {

namespace marker_walk {

// The signature an extended-XMP APP1 payload begins with: its namespace
// text and a zero byte.
constexpr std::string_view kExtendedXmp("http://ns.adobe.com/xmp/extension/\0", 35);

// Calls `segment(start, end)` for each extended-XMP segment (from its 0xFF
// byte to its end, clipped to the data) in file order.
void walk(std::span<const std::uint8_t> d, const std::function<void(std::size_t, std::size_t)>& segment) {
    std::size_t i = 2;
    while (i < d.size()) {
        if (d[i] != 0xFF) {
            ++i;
            continue;
        }
        if (i + 1 >= d.size()) return;
        const std::uint8_t code = d[i + 1];
        if (code == 0xFF) {
            ++i;
            continue;
        }
        if (code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
            i += 2;
            continue;
        }
        if (code == 0xD9 || code == 0xDA) return;
        if (i + 3 >= d.size()) return;
        const std::size_t length = std::max<std::size_t>((std::size_t{d[i + 2]} << 8) | d[i + 3], 2);
        const std::size_t payload = i + 4;
        const std::size_t end = std::min(d.size(), i + 2 + length);
        if (code == 0xE1 && end >= payload && end - payload >= kExtendedXmp.size() &&
            std::memcmp(d.data() + payload, kExtendedXmp.data(), kExtendedXmp.size()) == 0)
            segment(i, end);
        i = i + 2 + length;
    }
}

}  // namespace marker_walk

using namespace marker_walk;

bool decodable_metadata(std::span<const std::uint8_t> data) {
    if (data.size() < 3) return true;
    std::size_t count = 0;
    walk(data, [&](std::size_t, std::size_t) { ++count; });
    return count <= kMaxExtendedXmp;
}

std::vector<std::uint8_t> without_extended_xmp(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out;
    out.reserve(data.size());
    std::size_t copied = 0;
    if (data.size() >= 3) {
        walk(data, [&](std::size_t start, std::size_t end) {
            out.insert(out.end(), data.begin() + copied, data.begin() + start);
            copied = end;
        });
    }
    out.insert(out.end(), data.begin() + copied, data.end());
    return out;
}

}  // namespace dovel_create::upright_image
