#include "lurra/interpret/font/font.h"

namespace lurra_interpret::font {

CodeRead read_cmap_code(const cmap::CMap& encoding, std::span<const std::uint8_t> bytes, std::size_t pos) {
    if (pos >= bytes.size()) return {0, 1};
    std::uint32_t code = 0;
    for (std::size_t n = 1; n <= 4 && pos + n <= bytes.size(); ++n) {
        code = code << 8 | bytes[pos + n - 1];
        if (encoding.lookup_cid(code, static_cast<int>(n))) return {code, static_cast<std::uint32_t>(n)};
    }
    return {0, 1};
}

std::optional<std::uint32_t> cid_of_code(const cmap::CMap& encoding, std::uint32_t code) {
    for (int n = 1; n <= 4; ++n)
        if (auto cid = encoding.lookup_cid(code, n)) return cid;
    return std::nullopt;
}

Affine glyph_transform(const GlyphPlacement& p, double x, double y) {
    const auto& m = p.text_matrix.m;
    const float th = p.horizontal_scaling / 100.0f;
    const double sx = 0.001 * double{p.font_size} * double{th};
    const double sy = 0.001 * double{p.font_size};
    const double a = sx * m[0], b = sx * m[1], c = sy * m[2], d = sy * m[3];
    const double rise = p.rise;
    return Affine{{a, b, c, d, m[4] + rise * m[2] + x * a + y * c, m[5] + rise * m[3] + x * b + y * d}};
}

cache::Key128 glyph_identifier_key(std::uint32_t glyph_id, const cache::Key128& font_key) {
    return cache::KeyHasher().u32(glyph_id).u64(font_key.lo).u64(font_key.hi).finish();
}

cache::Key128 affine_cache_key(const Affine& t) {
    cache::KeyHasher h;
    h.u64(6);
    for (double v : t.m) h.f64(v);
    return h.finish();
}

}  // namespace lurra_interpret::font
