// The bounded BMP reader: Windows and OS/2 headers, 1 to 32 bits a pixel,
// palettes, colour masks, RLE8 and RLE4, bottom-up and top-down rows.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "xfa/image.h"

namespace dovel_xfa::image {

namespace {

std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

bool known_header(std::uint32_t h) {
    switch (h) {
        case 12: case 16: case 40: case 52: case 56: case 64: case 108: case 124:
            return true;
        default:
            return false;
    }
}

struct Header {
    std::uint32_t size = 0;  // of the info header
    std::uint32_t width = 0, height = 0;
    bool top_down = false;
    std::uint16_t bits = 0;
    std::uint32_t compression = 0;
    std::uint32_t colors_used = 0;
    std::uint32_t offset = 0;
    std::array<std::uint32_t, 4> masks{};  // red, green, blue, alpha
    bool has_masks = false;
};

std::optional<Header> read_header(std::span<const std::uint8_t> b, std::string& why) {
    why = "not a BMP file";
    if (b.size() < 26 || b[0] != 'B' || b[1] != 'M') return std::nullopt;
    Header h;
    h.size = u32(b, 14);
    h.offset = u32(b, 10);
    if (!known_header(h.size)) return std::nullopt;
    why = "truncated header";
    if (b.size() < 14 + static_cast<std::size_t>(h.size)) return std::nullopt;
    std::int64_t w = 0, ht = 0;
    if (h.size == 12) {
        w = u16(b, 18);
        ht = u16(b, 20);
        h.bits = u16(b, 24);
    } else {
        w = static_cast<std::int32_t>(u32(b, 18));
        ht = static_cast<std::int32_t>(u32(b, 22));
        h.bits = u16(b, 28);
        if (h.size >= 40) {
            h.compression = u32(b, 30);
            h.colors_used = u32(b, 46);
        }
    }
    why = "bad size";
    if (w <= 0 || ht == 0) return std::nullopt;
    if (ht < 0) {
        h.top_down = true;
        ht = -ht;
    }
    if (w > 0xFFFFFFFFLL || ht > 0xFFFFFFFFLL) return std::nullopt;
    h.width = static_cast<std::uint32_t>(w);
    h.height = static_cast<std::uint32_t>(ht);
    why = "unsupported bit depth";
    switch (h.bits) {
        case 1: case 4: case 8: case 16: case 24: case 32:
            break;
        default:
            return std::nullopt;
    }
    why = "unsupported compression";
    const bool os2 = h.size == 16 || h.size == 64;
    switch (h.compression) {
        case 0:
            break;
        case 1:
            if (h.bits != 8 || h.top_down) return std::nullopt;
            break;
        case 2:
            if (h.bits != 4 || h.top_down) return std::nullopt;
            break;
        case 3:
        case 6:
            if (os2 || (h.bits != 16 && h.bits != 32)) return std::nullopt;
            h.has_masks = true;
            break;
        default:
            return std::nullopt;
    }
    if (h.has_masks) {
        const std::size_t at = 14 + 40;
        const std::size_t n = h.size > 40 ? (h.size >= 56 ? 4 : 3) : (h.compression == 6 ? 4 : 3);
        why = "truncated colour masks";
        if (b.size() < at + 4 * n) return std::nullopt;
        for (std::size_t i = 0; i < n; ++i) h.masks[i] = u32(b, at + 4 * i);
    } else if (h.bits == 16) {
        h.masks = {0x7C00, 0x03E0, 0x001F, 0};
        h.has_masks = true;
    }
    return h;
}

// A value taken out of a pixel by a mask, scaled to 0..255.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;
    explicit Channel(std::uint32_t m) : mask(m) {
        if (!m) return;
        while (!((m >> shift) & 1)) ++shift;
        max = m >> shift;
    }
    std::uint8_t of(std::uint32_t px) const {
        if (!mask) return 0;
        const std::uint64_t v = (px & mask) >> shift;
        return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
    }
};

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> bmp_size(std::span<const std::uint8_t> b) {
    std::string why;
    const auto h = read_header(b, why);
    if (!h) return std::nullopt;
    return std::pair{h->width, h->height};
}

namespace {

// The offset the pixel rows start at where the stored one is set right: the
// end of the header, colour masks and palette, or none to keep it.
std::optional<std::uint32_t> repaired_offset(std::span<const std::uint8_t> b) {
    if (b.size() < 18 || b[0] != 'B' || b[1] != 'M') return std::nullopt;
    const std::uint64_t hs = u32(b, 14), stored = u32(b, 10);
    if (!known_header(static_cast<std::uint32_t>(hs)) || stored > 14 + hs) return std::nullopt;
    std::uint64_t bits = 0, used = 0, entry = 4, masks = 0;
    if (hs == 12) {
        if (b.size() < 26) return std::nullopt;
        bits = u16(b, 24);
        entry = 3;
    } else {
        if (hs < 40 || b.size() < 50) return std::nullopt;
        const std::uint32_t compression = u32(b, 30);
        used = u32(b, 46);
        bits = u16(b, 28);
        if (hs == 40 && compression == 3) masks = 12;
        if (hs == 40 && compression == 6) masks = 16;
    }
    const std::uint64_t entries = used ? used : bits >= 1 && bits <= 8 ? 1u << bits : 0;
    const std::uint64_t expected = 14 + hs + masks + entries * entry;  // no overflow: under 2^35
    if (expected == stored || expected > b.size()) return std::nullopt;
    return static_cast<std::uint32_t>(expected);
}

// The palette, which follows the header and any masks stored after it
// (none above 8 bits a pixel).
std::vector<std::array<std::uint8_t, 3>> palette_of(std::span<const std::uint8_t> b, const Header& h) {
    std::vector<std::array<std::uint8_t, 3>> palette;
    if (h.bits > 8) return palette;
    const std::size_t entry = h.size == 12 ? 3 : 4;
    std::size_t at = 14 + h.size;
    if (h.size == 40 && h.compression == 3) at += 12;
    if (h.size == 40 && h.compression == 6) at += 16;
    std::uint64_t n = h.colors_used && h.size >= 40 ? h.colors_used : 1u << h.bits;
    n = std::min<std::uint64_t>(n, 256);
    for (std::uint64_t i = 0; i < n && at + entry <= b.size(); ++i, at += entry)
        palette.push_back({b[at + 2], b[at + 1], b[at]});
    return palette;
}

// `read_bmp` with the pixel rows starting at `offset` where given, instead
// of the stored offset.
std::expected<Rgba, Refusal> read_bmp_at(std::span<const std::uint8_t> b,
                                         std::optional<std::uint32_t> offset, bool pixels) {
    std::string why;
    auto hd = read_header(b, why);
    if (!hd) return std::unexpected(Refusal{false, why});
    if (offset) hd->offset = *offset;
    const Header& h = *hd;
    const std::uint64_t bytes = static_cast<std::uint64_t>(h.width) * h.height * 4;
    if (h.width > kMaxSide || h.height > kMaxSide || bytes > kMaxDecoderBytes)
        return std::unexpected(Refusal{true, "image too large"});

    const auto palette = palette_of(b, h);
    if (h.bits <= 8 && palette.empty()) return std::unexpected(Refusal{false, "no palette"});

    Rgba out;
    out.width = h.width;
    out.height = h.height;
    if (pixels) out.pixels.assign(static_cast<std::size_t>(bytes), 0);
    const auto put = [&](std::uint32_t x, std::uint32_t row, std::uint8_t r, std::uint8_t g,
                         std::uint8_t bl, std::uint8_t a) {
        if (!pixels) return;
        const std::uint32_t y = h.top_down ? row : h.height - 1 - row;
        std::uint8_t* p = &out.pixels[(static_cast<std::size_t>(y) * h.width + x) * 4];
        p[0] = r, p[1] = g, p[2] = bl, p[3] = a;
    };
    const auto put_index = [&](std::uint32_t x, std::uint32_t row, std::uint32_t i) {
        const auto& c = i < palette.size() ? palette[i] : std::array<std::uint8_t, 3>{0, 0, 0};
        put(x, row, c[0], c[1], c[2], 255);
    };
    if (h.offset >= b.size()) return std::unexpected(Refusal{false, "no pixel data"});
    const std::span<const std::uint8_t> data = b.subspan(h.offset);

    if (h.compression == 1 || h.compression == 2) {
        // Run-length data: pixels not written stay the first palette colour.
        const auto& c0 = palette[0];
        for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
            out.pixels[i] = c0[0], out.pixels[i + 1] = c0[1], out.pixels[i + 2] = c0[2];
            out.pixels[i + 3] = 255;
        }
        const bool four = h.compression == 2;
        std::uint32_t x = 0, y = 0;
        std::size_t i = 0;
        const auto index_at = [&](std::uint8_t v, std::uint32_t k) -> std::uint32_t {
            return four ? (k % 2 ? v & 0x0F : v >> 4) : v;
        };
        while (i + 1 < data.size() && y < h.height) {
            const std::uint8_t n = data[i], v = data[i + 1];
            i += 2;
            if (n) {
                for (std::uint32_t k = 0; k < n && x < h.width; ++k, ++x) put_index(x, y, index_at(v, k));
                continue;
            }
            if (v == 0) {
                x = 0, ++y;
            } else if (v == 1) {
                break;
            } else if (v == 2) {
                if (i + 1 >= data.size()) break;
                x += data[i], y += data[i + 1];
                i += 2;
            } else {
                const std::size_t len = four ? (v + 1u) / 2 : v;
                if (i + len > data.size()) return std::unexpected(Refusal{false, "truncated pixel data"});
                for (std::uint32_t k = 0; k < v && x < h.width; ++k, ++x)
                    put_index(x, y, index_at(data[i + (four ? k / 2 : k)], k));
                i += (len + 1) & ~std::size_t{1};
            }
        }
        return out;
    }

    const std::uint64_t stride = (static_cast<std::uint64_t>(h.bits) * h.width + 31) / 32 * 4;
    if (stride * h.height > data.size()) return std::unexpected(Refusal{false, "truncated pixel data"});
    if (!pixels) return out;
    // Each row is written where it lands, by the loop of its bit depth.
    std::array<std::array<std::uint8_t, 4>, 256> colours{};  // beyond the palette: black
    if (h.bits <= 8)
        for (std::size_t i = 0; i < colours.size(); ++i)
            colours[i] =
                i < palette.size()
                    ? std::array<std::uint8_t, 4>{palette[i][0], palette[i][1], palette[i][2], 255}
                    : std::array<std::uint8_t, 4>{0, 0, 0, 255};
    const Channel cr(h.masks[0]), cg(h.masks[1]), cb(h.masks[2]), ca(h.masks[3]);
    const std::size_t row_bytes = static_cast<std::size_t>(h.width) * 4;
    for (std::uint32_t row = 0; row < h.height; ++row) {
        const std::uint8_t* p = data.data() + stride * row;
        const std::uint32_t y = h.top_down ? row : h.height - 1 - row;
        std::uint8_t* q = out.pixels.data() + static_cast<std::size_t>(y) * row_bytes;
        const auto index = [&](std::uint32_t x, std::uint32_t i) {
            std::memcpy(q + 4 * static_cast<std::size_t>(x), colours[i].data(), 4);
        };
        switch (h.bits) {
            case 1:
                for (std::uint32_t x = 0; x < h.width; ++x) index(x, (p[x / 8] >> (7 - x % 8)) & 1);
                break;
            case 4:
                for (std::uint32_t x = 0; x < h.width; ++x)
                    index(x, x % 2 ? p[x / 2] & 0x0F : p[x / 2] >> 4);
                break;
            case 8:
                for (std::uint32_t x = 0; x < h.width; ++x) index(x, p[x]);
                break;
            case 24:
                for (std::uint32_t x = 0; x < h.width; ++x, p += 3, q += 4)
                    q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = 255;
                break;
            default:
                if (h.bits == 32 && !h.has_masks) {
                    for (std::uint32_t x = 0; x < h.width; ++x, p += 4, q += 4)
                        q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = 255;
                    break;
                }
                for (std::uint32_t x = 0; x < h.width; ++x, q += 4) {
                    const std::uint32_t v = h.bits == 16
                                                ? static_cast<std::uint32_t>(p[2 * x] | p[2 * x + 1] << 8)
                                                : static_cast<std::uint32_t>(p[4 * x]) |
                                                      static_cast<std::uint32_t>(p[4 * x + 1]) << 8 |
                                                      static_cast<std::uint32_t>(p[4 * x + 2]) << 16 |
                                                      static_cast<std::uint32_t>(p[4 * x + 3]) << 24;
                    q[0] = cr.of(v), q[1] = cg.of(v), q[2] = cb.of(v),
                    q[3] = h.masks[3] ? ca.of(v) : 255;
                }
        }
    }
    return out;
}

// Gray samples straight from the stored rows (see `read_bmp_gray`), or none.
std::optional<Decoded> read_bmp_gray_at(std::span<const std::uint8_t> b, std::optional<std::uint32_t> offset) {
    std::string why;
    auto hd = read_header(b, why);
    if (!hd) return std::nullopt;
    if (offset) hd->offset = *offset;
    const Header& h = *hd;
    const std::uint64_t bytes = static_cast<std::uint64_t>(h.width) * h.height * 4;
    if (h.width > kMaxSide || h.height > kMaxSide || bytes > kMaxDecoderBytes) return std::nullopt;
    if (h.compression == 1 || h.compression == 2) return std::nullopt;
    if (h.bits != 1 && h.bits != 4 && h.bits != 8 && h.bits != 24) return std::nullopt;
    // The gray of each index a pixel can hold (beyond the palette: black).
    std::array<std::uint8_t, 256> grays{};
    if (h.bits <= 8) {
        const auto palette = palette_of(b, h);
        if (palette.empty()) return std::nullopt;
        for (std::size_t i = 0; i < palette.size() && i < (std::size_t{1} << h.bits); ++i) {
            const auto& c = palette[i];
            if (c[0] != c[1] || c[1] != c[2]) return std::nullopt;
            grays[i] = c[0];
        }
    }
    if (h.offset >= b.size()) return std::nullopt;
    const std::span<const std::uint8_t> data = b.subspan(h.offset);
    const std::uint64_t stride = (static_cast<std::uint64_t>(h.bits) * h.width + 31) / 32 * 4;
    if (stride * h.height > data.size()) return std::nullopt;
    // At 1 bit a pixel, the eight grays of each byte.
    std::array<std::array<std::uint8_t, 8>, 256> octets{};
    if (h.bits == 1)
        for (std::size_t v = 0; v < octets.size(); ++v)
            for (int bit = 0; bit < 8; ++bit) octets[v][bit] = grays[(v >> (7 - bit)) & 1];
    Decoded d;
    d.width = h.width;
    d.height = h.height;
    d.color_space = "DeviceGray";
    d.samples.resize(static_cast<std::size_t>(h.width) * h.height);
    for (std::uint32_t row = 0; row < h.height; ++row) {
        const std::uint8_t* p = data.data() + stride * row;
        const std::uint32_t y = h.top_down ? row : h.height - 1 - row;
        std::uint8_t* q = d.samples.data() + static_cast<std::size_t>(y) * h.width;
        switch (h.bits) {
            case 1: {
                const std::uint32_t whole = h.width / 8;
                for (std::uint32_t k = 0; k < whole; ++k, q += 8) std::memcpy(q, octets[p[k]].data(), 8);
                for (std::uint32_t x = whole * 8; x < h.width; ++x) *q++ = grays[(p[x / 8] >> (7 - x % 8)) & 1];
                break;
            }
            case 4:
                for (std::uint32_t x = 0; x < h.width; ++x) q[x] = grays[x % 2 ? p[x / 2] & 0x0F : p[x / 2] >> 4];
                break;
            case 8:
                for (std::uint32_t x = 0; x < h.width; ++x) q[x] = grays[p[x]];
                break;
            default:
                for (std::uint32_t x = 0; x < h.width; ++x, p += 3) {
                    if (p[0] != p[1] || p[1] != p[2]) return std::nullopt;
                    q[x] = p[0];
                }
        }
    }
    return d;
}

}  // namespace

std::optional<Decoded> read_bmp_gray(std::span<const std::uint8_t> b) {
    return read_bmp_gray_at(b, repaired_offset(b));
}

std::expected<Rgba, Refusal> read_bmp(std::span<const std::uint8_t> b, bool pixels) {
    return read_bmp_at(b, std::nullopt, pixels);
}

std::expected<Rgba, Refusal> read_bmp_repaired(std::span<const std::uint8_t> b, bool pixels) {
    return read_bmp_at(b, repaired_offset(b), pixels);
}

std::vector<std::uint8_t> bmp_with_pixel_offset(std::span<const std::uint8_t> b) {
    std::vector<std::uint8_t> same(b.begin(), b.end());
    if (const auto expected = repaired_offset(b))
        for (int k = 0; k < 4; ++k) same[10 + k] = static_cast<std::uint8_t>(*expected >> (8 * k));
    return same;
}

}  // namespace dovel_xfa::image
