// PNG files of rows read back: the first bytes pick a width (1 to 256), a
// height (1 to 256), the channels (1, 3 or 4) and how many of the last rows
// are a blank margin (rows equal to the one above); the rows are the rest
// of the input, repeated. The file is written in one libdeflate call and
// with the margin as a block of its own (asked for from 1 byte on, so even
// short margins take it); both inflate to the same filtered rows. The rest
// of the input is also read as a raw deflate stream's blocks, which end
// inside it when they are found whole.
#include <vector>

#include <zlib.h>

#include "common.h"
#include "filters/spliced_deflate.h"
#include "filters/png_file.h"

namespace {

// The zlib data of the file's one IDAT chunk, inflated; empty when zlib
// refuses it.
std::vector<std::uint8_t> idat_inflated(const std::vector<std::uint8_t>& file, std::size_t expected) {
    std::size_t at = 8;
    while (at + 8 <= file.size()) {
        const std::size_t len = std::size_t{file[at]} << 24 | std::size_t{file[at + 1]} << 16 |
                                std::size_t{file[at + 2]} << 8 | file[at + 3];
        if (at + 12 + len > file.size()) return {};
        if (file[at + 4] == 'I' && file[at + 5] == 'D' && file[at + 6] == 'A' && file[at + 7] == 'T') {
            std::vector<std::uint8_t> out(expected + 1);
            uLongf n = out.size();
            if (uncompress(out.data(), &n, file.data() + at + 8, static_cast<uLong>(len)) != Z_OK) return {};
            out.resize(n);
            return out;
        }
        at += 12 + len;
    }
    return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace png = dovel_filters::png_file;
    dovel_fuzz::Input in(data, size);
    const std::uint32_t width = 1 + in.byte();
    const std::uint32_t height = 1 + in.byte();
    static constexpr int kChannels[] = {1, 3, 4};
    const int channels = kChannels[in.byte() % 3];
    const std::uint32_t margin = in.byte() % (height + 1);
    const auto body = in.rest();
    const std::size_t stride = std::size_t{width} * static_cast<std::size_t>(channels);
    auto rows = [&](std::uint32_t y, std::uint8_t* out) {
        const std::uint32_t from = y >= height - margin && height > margin ? height - margin - 1 : y;
        for (std::size_t i = 0; i < stride; ++i) {
            const std::size_t k = std::size_t{from} * stride + i;
            out[i] = body.empty() ? 0 : body[k % body.size()];
        }
    };
    const auto one_call = png::encode(width, height, channels, rows, png::Settings{3, std::size_t{4} << 20, false, 0});
    const auto margins = png::encode(width, height, channels, rows, png::Settings{3, std::size_t{4} << 20, false, 1});
    dovel_fuzz::check(one_call.has_value() && margins.has_value(), "both files are written");
    const std::size_t filtered = (stride + 1) * height;
    const auto want = idat_inflated(*one_call, filtered);
    dovel_fuzz::check(want.size() == filtered, "the one call's file inflates to its rows");
    dovel_fuzz::check(idat_inflated(*margins, filtered) == want, "the margin's file inflates to the same rows");
    if (const auto shape = dovel_filters::spliced_deflate::shape_of(body)) {
        dovel_fuzz::check(shape->last_flag_bit < shape->end_bit && shape->end_bit <= std::uint64_t{body.size()} * 8,
                          "a stream's blocks end inside it");
    }
    return 0;
}
