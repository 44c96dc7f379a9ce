// Paints as the wide tiles record them: a solid premultiplied colour, or an
// index into the render context's list of encoded paints; blend modes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <variant>

namespace sprent_common::pixmap {
struct Pixmap;
}

namespace sprent_common::paint {

// Premultiplied colour as four floats and packed R | G<<8 | B<<16 | A<<24.
struct PremulColor {
    std::array<float, 4> components{0, 0, 0, 0};
    std::uint32_t premul_u8 = 0;
    float alpha() const { return components[3]; }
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
class ImageResolver {
public:
    virtual ~ImageResolver() = default;
    virtual std::shared_ptr<const pixmap::Pixmap> resolve(std::uint32_t id) const = 0;
};

}  // namespace sprent_common::paint

namespace sprent_common::encode {

// The fields of an encoded image paint that coarse rasterisation reads to
// decide whether a solid span hides what lies beneath it.
struct EncodedImageOpacity {
    bool may_have_transparency = true;
    float alpha = 1;
    bool has_tint = false;
    float tint_alpha = 1;
};
struct EncodedGradientKind {};
// One entry of the encoded paint list: a gradient (never opaque here) or an
// image.
using EncodedPaintKind = std::variant<EncodedGradientKind, EncodedImageOpacity>;

}  // namespace sprent_common::encode
