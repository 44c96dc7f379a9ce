// The renderer's JPXDecode step: hints from the first bytes (target size,
// bit depth, component count, whether the dictionary gives /Indexed),
// JPEG 2000 data after them. Output sized as the image says.
#include "common.h"
#include "lurra/syntax/filter/jpx.h"
#include "lurra/syntax/object.h"

namespace {

// Output decoded at most (the step's own cap is 1 GiB).
constexpr std::uint64_t kMaxOutput = 4u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lurra_syntax;
    dovel_fuzz::Input in(data, size);
    const std::uint8_t mode = in.byte();
    filter::ImageHints hints;
    if (mode & 1) hints.target_size = std::pair<std::uint32_t, std::uint32_t>{in.byte(), in.byte()};
    if (mode & 2) hints.bits_per_component = static_cast<std::uint8_t>(in.byte() % 34);
    if (mode & 4) hints.component_count = static_cast<std::uint8_t>(in.byte() % 5);
    hints.indexed_space = (mode & 8) != 0;
    auto out = filter::jpx::decode_within(in.rest(), object::Dict(), hints, kMaxOutput);
    if (!out) return 0;
    const auto& info = *out->image;
    const std::uint64_t components = info.color_space == filter::ImageColorSpace::Gray  ? 1
                                     : info.color_space == filter::ImageColorSpace::Rgb ? 3
                                     : info.color_space == filter::ImageColorSpace::Cmyk ? 4
                                                                                          : info.other_components;
    const std::uint64_t row = (std::uint64_t(info.width) * components * info.bits_per_component + 7) / 8;
    dovel_fuzz::check(row * info.height == out->data.size(), "samples fill the image");
    if (info.alpha) {
        const std::uint64_t alpha_row = (std::uint64_t(info.width) * info.bits_per_component + 7) / 8;
        dovel_fuzz::check(alpha_row * info.height == info.alpha->size(), "alpha fills the image");
    }
    return 0;
}
