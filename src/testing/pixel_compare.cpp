/*
 * Turns binary PNM bytes into 8-bit RGB images and measures how much two of them differ.
 * `read_pnm` takes the header apart with `Reader` and then copies the samples that follow it.
 * `compare` crops both images to their common size, halves them with `reduced` so that
 * single-pixel differences weigh less, and counts the pixels that still differ.
 */
#include "testing/pixel_compare.h"

#include <cstring>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace dovel_testing::pixels {

namespace {

// The header's tokens up to `count` of them (P6) or up to ENDHDR (P7).
struct Reader {
    std::string_view s;
    std::size_t pos = 0;
    // Stops on the byte after the token without consuming it, which `read_pnm` relies on to find
    // the samples. After a comment the loop starts again, since more white space or another
    // comment may follow.
    std::optional<std::string_view> token() {
        for (;;) {
            while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
            if (pos < s.size() && s[pos] == '#') {
                while (pos < s.size() && s[pos] != '\n') ++pos;
                continue;
            }
            break;
        }
        const std::size_t start = pos;
        while (pos < s.size() && !std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
        if (start == pos) return std::nullopt;
        return s.substr(start, pos - start);
    }
    std::optional<std::uint32_t> number() {
        const auto t = token();
        // Nine digits at most keep the value below 2^32, so the sum can't overflow.
        if (!t || t->empty() || t->size() > 9) return std::nullopt;
        std::uint32_t v = 0;
        for (char c : *t) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + static_cast<std::uint32_t>(c - '0');
        }
        return v;
    }
};

}  // namespace

std::optional<Image> read_pnm(std::string_view bytes) {
    Reader r{bytes};
    const auto magic = r.token();
    if (!magic) return std::nullopt;
    Image img;
    std::uint32_t depth = 3;
    if (*magic == "P6") {
        const auto w = r.number(), h = r.number(), max = r.number();
        if (!w || !h || !max || *max != 255) return std::nullopt;
        img.width = *w, img.height = *h;
    } else if (*magic == "P7") {
        std::optional<std::uint32_t> w, h, d, max;
        // The fields may come in any order; one that is absent or malformed stays empty and is
        // refused after the loop.
        for (;;) {
            const auto key = r.token();
            if (!key) return std::nullopt;
            if (*key == "ENDHDR") break;
            if (*key == "WIDTH") w = r.number();
            else if (*key == "HEIGHT") h = r.number();
            else if (*key == "DEPTH") d = r.number();
            else if (*key == "MAXVAL") max = r.number();
            else if (*key == "TUPLTYPE") r.token();
        }
        if (!w || !h || !d || !max || *max != 255 || (*d != 3 && *d != 4)) return std::nullopt;
        img.width = *w, img.height = *h, depth = *d;
    } else {
        return std::nullopt;
    }
    // Exactly one byte, because a first sample may itself have the value of a white-space
    // character.
    ++r.pos;  // the single white-space byte before the samples
    const std::size_t n = std::size_t(img.width) * img.height;
    // The position is tested first, as the subtraction would wrap if the header ended the input.
    // Both tests precede the resize, so a short file claiming huge sides allocates nothing.
    if (r.pos > bytes.size() || bytes.size() - r.pos < n * depth) return std::nullopt;
    img.rgb.resize(n * 3);
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data() + r.pos);
    if (depth == 3) {
        if (n != 0) std::memcpy(img.rgb.data(), p, n * 3);
        return img;
    }
    for (std::size_t i = 0; i < n; ++i) {
        // Lays the pixel over white, taking its colour as already multiplied by alpha: black at
        // alpha 128 becomes 0 + 127 = 127. The sum is capped at 255.
        const unsigned lift = depth == 4 ? 255u - p[i * 4 + 3] : 0u;
        for (int c = 0; c < 3; ++c)
            img.rgb[i * 3 + c] = static_cast<std::uint8_t>(std::min(255u, p[i * depth + c] + lift));
    }
    return img;
}

// `width` and `height` pick the top left part of `image` and must not exceed its sides. An odd
// side rounds up: 5 columns become 3, the last averaged from one source column.
Image reduced(const Image& image, std::uint32_t width, std::uint32_t height) {
    Image out;
    out.width = (width + 1) / 2;
    out.height = (height + 1) / 2;
    out.rgb.resize(std::size_t(out.width) * out.height * 3);
    for (std::uint32_t y = 0; y < out.height; ++y)
        for (std::uint32_t x = 0; x < out.width; ++x) {
            unsigned sum[3] = {0, 0, 0}, count = 0;
            for (std::uint32_t dy = 0; dy < 2; ++dy)
                for (std::uint32_t dx = 0; dx < 2; ++dx) {
                    const std::uint32_t sx = 2 * x + dx, sy = 2 * y + dy;
                    if (sx >= width || sy >= height) continue;
                    // Rows are stepped by the image's full width, not the cropped one.
                    const std::size_t at = (std::size_t(sy) * image.width + sx) * 3;
                    for (int c = 0; c < 3; ++c) sum[c] += image.rgb[at + c];
                    ++count;
                }
            // Adding half the count rounds to nearest: a sum of 10 over 4 pixels gives 3. The
            // count is at least 1, since the block's first pixel is inside the crop.
            for (int c = 0; c < 3; ++c)
                out.rgb[(std::size_t(y) * out.width + x) * 3 + c] =
                    static_cast<std::uint8_t>((sum[c] + count / 2) / count);
        }
    return out;
}

Comparison compare(const Image& a, const Image& b) {
    Comparison c;
    auto near = [](std::uint32_t x, std::uint32_t y) { return (x > y ? x - y : y - x) <= MAX_SIDE_DIFFERENCE; };
    c.sizes_agree = near(a.width, b.width) && near(a.height, b.height);
    const std::uint32_t w = std::min(a.width, b.width), h = std::min(a.height, b.height);
    // Without a common area there is no pixel to divide by further down.
    if (w == 0 || h == 0) return c;
    const Image ra = reduced(a, w, h), rb = reduced(b, w, h);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < ra.rgb.size(); i += 3) {
        for (int k = 0; k < 3; ++k)
            if (std::abs(int(ra.rgb[i + k]) - int(rb.rgb[i + k])) > PIXEL_TOLERANCE) {
                // A pixel counts once, however many of its channels are off.
                ++differing;
                break;
            }
    }
    // A share of the halved pixels: for two 100 x 100 images, 25 differing out of 2,500 give 0.01.
    c.differing = double(differing) / double(ra.rgb.size() / 3);
    return c;
}

}  // namespace dovel_testing::pixels
