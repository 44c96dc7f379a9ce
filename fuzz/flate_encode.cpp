// Flate compression read back: the input after its first byte, repeated 1
// to 128 times (so streams cross the one-call compressor's scratch size),
// is compressed by the general compressor and by the one for small streams
// (whole, and its first 1 KiB, which that one codes itself); each result
// carries a valid zlib header of a 32 KiB window and inflates to exactly
// its input.
#include <algorithm>

#include "common.h"
#include "filters/flate.h"
#include "filters/flate_small.h"
#include "filters/pipeline.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::size_t copies = std::size_t{1} << (in.byte() % 8);
    const auto body = in.rest();
    dovel_filters::ByteVec plain;
    plain.reserve(body.size() * copies);
    for (std::size_t i = 0; i < copies; ++i) plain.insert(plain.end(), body.begin(), body.end());
    auto check_back = [](const dovel_filters::ByteVec& input, const dovel_filters::ByteVec& z) {
        dovel_fuzz::check(z.size() >= 6 && z[0] == 0x78 && (z[0] * 256 + z[1]) % 31 == 0 && (z[1] & 0x20) == 0,
                          "a zlib header of a 32 KiB window without a dictionary");
        const dovel_filters::Chain chain{{dovel_filters::Filter::Flate, {}}};
        auto back = dovel_filters::decode(chain, z, input.size() + 1);
        dovel_fuzz::check(back.has_value() && *back == input, "the compressed stream inflates to its input");
    };
    check_back(plain, dovel_filters::flate::encode(plain));
    check_back(plain, dovel_filters::flate_small::encode(plain));
    const dovel_filters::ByteVec head(plain.begin(),
                                      plain.begin() + static_cast<std::ptrdiff_t>(
                                                          std::min(plain.size(), dovel_filters::flate_small::kMaxSmall)));
    check_back(head, dovel_filters::flate_small::encode(head));
    return 0;
}
