// The pixel measure that page drawings are compared with: two RGB images
// (from PPM or PAM bytes) are each reduced by 2 × 2 box averaging over the
// part both cover, and agree when fewer than MAX_DIFFERING_SHARE of the
// reduced pixels differ by more than PIXEL_TOLERANCE in any channel.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace dovel_testing::pixels {

inline constexpr int PIXEL_TOLERANCE = 48;
inline constexpr double MAX_DIFFERING_SHARE = 0.01;
// Sides of two drawings of one page differ by at most this many pixels.
inline constexpr std::uint32_t MAX_SIDE_DIFFERENCE = 1;

struct Image {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgb;  // 3 bytes per pixel, rows from the top
};

// A binary PPM (P6, maxval 255) or PAM (P7, depth 3 or 4, maxval 255; with
// alpha the colour is taken as premultiplied and composited over white).
std::optional<Image> read_pnm(std::string_view bytes);

// Each 2 × 2 block averaged (rounded); an odd last row or column averages
// what it has.
Image reduced(const Image& image, std::uint32_t width, std::uint32_t height);

struct Comparison {
    bool sizes_agree = false;  // sides within MAX_SIDE_DIFFERENCE
    double differing = 1;      // share of reduced pixels past the tolerance
    bool agrees() const { return sizes_agree && differing < MAX_DIFFERING_SHARE; }
};

Comparison compare(const Image& a, const Image& b);

}  // namespace dovel_testing::pixels
