/*
 * Finds the pixel size and resolution of a JPEG 2000 image by walking its nested boxes, or by
 * fixed offsets when it is a raw codestream. jp2_boxes splits one level at a time into views of
 * the input, first picks a box by type, and jpx feeds that box's content back into jp2_boxes to go
 * one level deeper. Nothing is copied until the end, so the input bytes must outlive every box
 * list and view.
 */
#include "create/jpx.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "cos/object.h"

namespace dovel_create {

namespace jpx_reader {

// Packs a type name big-endian, as be32 reads it from the file, so the two compare as plain
// integers: "jp2h" becomes 0x6A703268.
constexpr std::uint32_t box(const char (&t)[5]) {
    return std::uint32_t(std::uint8_t(t[0])) << 24 | std::uint32_t(std::uint8_t(t[1])) << 16 |
           std::uint32_t(std::uint8_t(t[2])) << 8 | std::uint32_t(std::uint8_t(t[3]));
}

// No bounds check: the caller must know that at + 4 bytes exist. Widening before the shift keeps a
// top byte of 0x80 or more out of a signed int's sign bit.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}
std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

constexpr std::uint8_t kSignature[] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};

// The earliest box in file order wins, whichever of the two types it has. An or_type of 0 means
// there is no second choice.
std::optional<std::span<const std::uint8_t>> first(const std::vector<Jp2Box>& boxes, std::uint32_t type,
                                                   std::uint32_t or_type = 0) {
    for (const auto& b : boxes)
        if (b.type == type || (or_type != 0 && b.type == or_type)) return b.content;
    return std::nullopt;
}

// Grid points per metre as pixels per inch.
double per_inch(std::uint16_t n, std::uint16_t d, std::int8_t e) {
    // A zero denominator gives 0, which jpx's test for more than 1 then drops. Otherwise 3000 /
    // 254 with exponent 3 is about 11811 per metre, or 300 per inch.
    if (d == 0) return 0;
    return double(n) / double(d) * std::pow(10.0, e) * 0.0254;
}

}  // namespace jpx_reader
using namespace jpx_reader;

bool is_jpx(std::span<const std::uint8_t> b) {
    return (b.size() >= sizeof kSignature && std::equal(std::begin(kSignature), std::end(kSignature), b.begin())) ||
           (b.size() >= 4 && b[0] == 0xFF && b[1] == 0x4F && b[2] == 0xFF && b[3] == 0x51);
}

// For example, in 30 bytes a box of length 20 yields 12 content bytes and moves on to 20; a second
// one claiming 50 is cut at 30 and yields 2.
std::vector<Jp2Box> jp2_boxes(std::span<const std::uint8_t> range) {
    std::vector<Jp2Box> out;
    std::size_t at = 0;
    // at never passes range.size(), because end is clamped to it, so this unsigned subtraction
    // can't wrap.
    while (range.size() - at >= 8) {
        const std::uint32_t lbox = be32(range, at), type = be32(range, at + 4);
        std::uint64_t length = 0, header = 8;
        if (lbox == 0) {
            length = range.size() - at;
        } else if (lbox == 1) {
            // Length 1 means that a 64-bit length follows the type, so the header takes 16 bytes
            // and all of them must be there before be32 reads them.
            if (range.size() - at < 16) break;
            length = std::uint64_t{be32(range, at + 8)} << 32 | be32(range, at + 12);
            header = 16;
        } else {
            length = lbox;
        }
        // The length counts the header too; a smaller one would make the content size below wrap.
        if (length < header) break;
        const std::uint64_t end = std::min<std::uint64_t>(
            length > std::numeric_limits<std::uint64_t>::max() - at ? std::numeric_limits<std::uint64_t>::max()
                                                                    : at + length,
            range.size());
        if (end <= at) break;
        if (at + header > end) break;
        out.push_back({type, range.subspan(at + header, static_cast<std::size_t>(end - at - header))});
        at = static_cast<std::size_t>(end);
    }
    return out;
}

std::expected<Embedded, CreateError> jpx(std::string_view name, std::span<const std::uint8_t> bytes) {
    auto refuse = [&](const char* m) { return std::unexpected(CreateError::file(std::string(name), m)); };
    Embedded e;
    if (bytes.size() >= sizeof kSignature && std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin())) {
        // The box list is a temporary, but the returned span points into bytes and so stays valid
        // after the list is gone.
        const auto header = first(jp2_boxes(bytes), box("jp2h"));
        if (!header) return refuse("a JPEG 2000 file without a header");
        const auto inner = jp2_boxes(*header);
        const auto ihdr = first(inner, box("ihdr"));
        if (!ihdr) return refuse("a JPEG 2000 file without image size");
        if (ihdr->size() < 8) return refuse("bad image header");
        e.height = be32(*ihdr, 0);
        e.width = be32(*ihdr, 4);
        if (const auto res = first(inner, box("res "))) {
            const auto r = first(jp2_boxes(*res), box("resc"), box("resd"));
            if (r && r->size() >= 10) {
                const double v = per_inch(be16(*r, 0), be16(*r, 2), static_cast<std::int8_t>((*r)[8]));
                const double h = per_inch(be16(*r, 4), be16(*r, 6), static_cast<std::int8_t>((*r)[9]));
                // Both must be usable, or neither is taken and the resolution stays as Embedded
                // sets it up.
                if (v > 1 && h > 1) e.dpi_x = h, e.dpi_y = v;
            }
        }
    } else {
        if (bytes.size() < 24) return refuse("a damaged JPEG 2000 codestream");
        const std::uint32_t xsiz = be32(bytes, 8), ysiz = be32(bytes, 12), xo = be32(bytes, 16), yo = be32(bytes, 20);
        // The image size is the grid's extent less its offset, 1000 - 200 = 800 for example. An
        // offset at or past the extent would wrap or leave nothing.
        if (xo >= xsiz || yo >= ysiz) return refuse("a damaged JPEG 2000 codestream");
        e.width = xsiz - xo;
        e.height = ysiz - yo;
    }
    if (e.width < 1 || e.width > kJpxMaxSide || e.height < 1 || e.height > kJpxMaxSide)
        return refuse("unusual JPEG 2000 image size");
    e.dict.set("Filter", dovel_cos::object::Object::name("JPXDecode"));
    e.data.assign(bytes.begin(), bytes.end());
    e.encoded = true;
    return e;
}

}  // namespace dovel_create
