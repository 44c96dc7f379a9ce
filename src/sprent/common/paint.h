// Paints as the wide tiles record them: a solid premultiplied colour, or an
// index into the render context's list of encoded paints; blend modes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <variant>

#include <algorithm>

namespace sprent_common::pixmap {
struct Pixmap;
}

namespace sprent_common::paint {

// Premultiplied colour as four floats and packed R | G<<8 | B<<16 | A<<24.
struct PremulColor {
    std::array<float, 4> components{0, 0, 0, 0};
    std::uint32_t premul_u8 = 0;
    float alpha() const { return components[3]; }
    // From a straight colour: (r·a, g·a, b·a, a), and each byte v·255 + 0.5
    // clamped to 0 … 255 and truncated (NaN gives 0).
    static PremulColor from_alpha_color(const std::array<float, 4>& rgba);
    friend bool operator==(const PremulColor&, const PremulColor&) = default;
};

struct IndexedPaint {
    std::uint32_t index = 0;
    friend bool operator==(const IndexedPaint&, const IndexedPaint&) = default;
};

// `Solid` or `Indexed`, in that order.
using Paint = std::variant<PremulColor, IndexedPaint>;

// Compose modes 0..13 (SrcOver is 3), mix modes 0..15 (Normal is 0).
inline constexpr std::uint8_t kComposeSrcOver = 3;
inline constexpr std::uint8_t kMixNormal = 0;
struct BlendMode {
    std::uint8_t mix = kMixNormal;
    std::uint8_t compose = kComposeSrcOver;
    friend bool operator==(const BlendMode&, const BlendMode&) = default;
};

// Finds the pixels of a registered image by its identifier during fine
// rasterisation: a new shared reference, or nothing for an unknown one.
// A float 0 … 1 as a byte: v·255 + 0.5 clamped to 0 … 255, truncated (NaN
// gives 0).
inline std::uint8_t unit_to_u8(float v) {
    const float s = v * 255.0f + 0.5f;
    if (!(s > 0)) return 0;
    return static_cast<std::uint8_t>(std::min(s, 255.0f));
}

inline PremulColor PremulColor::from_alpha_color(const std::array<float, 4>& c) {
    const float a = c[3];
    PremulColor p;
    p.components = {c[0] * a, c[1] * a, c[2] * a, a};
    p.premul_u8 = std::uint32_t(unit_to_u8(p.components[0])) | std::uint32_t(unit_to_u8(p.components[1])) << 8 |
                  std::uint32_t(unit_to_u8(p.components[2])) << 16 | std::uint32_t(unit_to_u8(p.components[3])) << 24;
    return p;
}

class ImageResolver {
public:
    virtual ~ImageResolver() = default;
    virtual std::shared_ptr<const pixmap::Pixmap> resolve(std::uint32_t id) const = 0;
};

}  // namespace sprent_common::paint
