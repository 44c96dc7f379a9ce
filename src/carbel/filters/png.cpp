#include "carbel/filters/png.h"

#include <cstdlib>
#include <fmt/format.h>

namespace carbel::filters::png {

void decode_row(std::uint8_t filter, std::size_t bpp, std::span<const std::uint8_t> prev, std::span<std::uint8_t> cur) {
    const std::size_t n = cur.size();
    switch (filter) {
        case 1:
            for (std::size_t i = bpp; i < n; ++i) cur[i] = static_cast<std::uint8_t>(cur[i] + cur[i - bpp]);
            break;
        case 2:
            for (std::size_t i = 0; i < n; ++i) cur[i] = static_cast<std::uint8_t>(cur[i] + prev[i]);
            break;
        case 3:
            for (std::size_t i = 0; i < n; ++i) {
                const unsigned left = i >= bpp ? cur[i - bpp] : 0;
                cur[i] = static_cast<std::uint8_t>(cur[i] + ((left + prev[i]) >> 1));
            }
            break;
        case 4:
            for (std::size_t i = 0; i < n; ++i) {
                const int a = i >= bpp ? cur[i - bpp] : 0;
                const int b = prev[i];
                const int c = i >= bpp ? prev[i - bpp] : 0;
                const int p = a + b - c;
                const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                cur[i] = static_cast<std::uint8_t>(cur[i] + pred);
            }
            break;
        default: break;
    }
}

std::expected<std::vector<std::uint8_t>, std::string> decode_frame(std::span<const std::uint8_t> data, std::size_t bpp,
                                                                   std::size_t row) {
    std::vector<std::uint8_t> out;
    if (data.empty()) return out;
    if (row >= data.size()) return std::unexpected(std::string("PNG predictor row is longer than the data"));
    std::vector<std::uint8_t> prev(row, 0), cur(row, 0);
    out.reserve(data.size() / (row + 1) * row);
    std::size_t pos = 0;
    while (pos < data.size()) {
        const std::uint8_t type = data[pos];
        if (type > 4) return std::unexpected(fmt::format("invalid PNG filter type ({})", type));
        if (data.size() - pos - 1 < row) return std::unexpected(std::string("failed to fill whole buffer"));
        std::copy(data.begin() + pos + 1, data.begin() + pos + 1 + row, cur.begin());
        decode_row(type, bpp, prev, cur);
        out.insert(out.end(), cur.begin(), cur.end());
        std::swap(prev, cur);
        pos += row + 1;
    }
    return out;
}

}  // namespace carbel::filters::png
