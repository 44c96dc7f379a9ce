// The renderer's DCTDecode step: hints (a draw size too, decoded scaled
// towards) and ColorTransform from the first bytes, JPEG data after them.
// Output sized as the image says.
#include <cstring>

#include "common.h"
#include "lurra/syntax/filter/dct.h"
#include "lurra/syntax/object.h"

namespace {

// Frames decoded at most (the step's own bound is 16,384 × 16,384).
constexpr std::uint64_t kMaxPixels = 1u << 20;

// Picked by two bits of the mode byte. The parsed result is dereferenced without a test, so each
// entry must be a dictionary that `Dict::read` accepts.
const char* const kParams[] = {"<< >>", "<< /ColorTransform 0 >>", "<< /ColorTransform 1 >>",
                               "<< /ColorTransform 2 >>"};

}  // namespace

// The mode byte decides which hints are read, in a fixed order, and what remains is the JPEG. Mode
// 0x0B reads a width and height (bit 1), then a component count (bit 2), and takes `kParams[2]`,
// since (0x0B >> 2) & 3 is 2.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lurra_syntax;
    dovel_fuzz::Input in(data, size);
    const std::uint8_t mode = in.byte();
    filter::ImageHints hints;
    if (mode & 1) {
        hints.width = in.u16();
        hints.height = in.u16();
    }
    // Gives 0 to 5, so counts that fit no common colour space are tried too.
    if (mode & 2) hints.component_count = static_cast<std::uint8_t>(in.byte() % 6);
    // Braces evaluate from left to right, so the first value read is the pair's first.
    if (mode & 16) hints.target_size = std::pair<std::uint32_t, std::uint32_t>{in.u16(), in.u16()};
    const char* text = kParams[(mode >> 2) & 3];
    byte_reader::Reader r(byte_reader::Bytes(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text)));
    const auto params = object::Dict::read(r, {});
    auto out = filter::dct::decode_within(in.rest(), *params, hints, kMaxPixels);
    if (!out) return 0;
    const auto& info = *out->image;
    const std::uint64_t components = info.color_space == filter::ImageColorSpace::Gray  ? 1
                                     : info.color_space == filter::ImageColorSpace::Rgb ? 3
                                     : info.color_space == filter::ImageColorSpace::Cmyk ? 4
                                                                                          : info.other_components;
    // Widened before multiplying, so the product is not cut to 32 bits. One byte per sample: 10 ×
    // 4 pixels in RGB need 120 bytes.
    dovel_fuzz::check(std::uint64_t(info.width) * info.height * components == out->data.size(),
                      "samples fill the image");
    dovel_fuzz::check(info.width <= filter::dct::MAX_DECODE_SIDE && info.height <= filter::dct::MAX_DECODE_SIDE,
                      "frame within the decoding bound");
    return 0;
}
