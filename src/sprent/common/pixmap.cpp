/*
 * Makes, resizes and lends out pixel storage, with each constructor and resize() leaving the
 * list's length equal to width × height. The byte views point into that same storage, so a resize
 * that reallocates leaves earlier views dangling.
 */
#include "sprent/common/pixmap.h"

#include "sprent/common/fault.h"

namespace sprent_common::pixmap {

Pixmap::Pixmap(std::uint16_t w, std::uint16_t h) : data(std::size_t(w) * h, Rgba8{0, 0, 0, 0}), width(w), height(h) {}

Pixmap Pixmap::from_parts_with_opacity(std::vector<Rgba8> pixels, std::uint16_t w, std::uint16_t h,
                                       bool may_have_opacities) {
    // The cast comes before the product: 65535 × 65535 does not fit in the int that the two sides
    // would otherwise be multiplied in.
    if (pixels.size() != std::size_t(w) * h)
        internal_fault("Expected `data` to have length of exactly `width * height`");
    Pixmap p;
    p.data = std::move(pixels);
    p.width = w;
    p.height = h;
    p.may_have_opacities = may_have_opacities;
    return p;
}

void Pixmap::resize(std::uint16_t w, std::uint16_t h) {
    const std::size_t n = std::size_t(w) * h;
    // A cut adds no transparency, so the flag then keeps its value.
    if (n > data.size()) may_have_opacities = true;
    data.resize(n, Rgba8{0, 0, 0, 0});
    width = w;
    height = h;
}

std::span<std::uint8_t> Pixmap::data_as_u8_slice_mut() {
    return {reinterpret_cast<std::uint8_t*>(data.data()), data.size() * 4};
}

std::span<const std::uint8_t> Pixmap::data_as_u8_slice() const {
    return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size() * 4};
}

}  // namespace sprent_common::pixmap
