#include "lurra/jbig2/decode/generic_refinement.h"

namespace lurra_jbig2::decode::generic_refinement {
namespace {

thread_local std::uint64_t window_loads = 0;

// Typical-prediction contexts: only reference (0, 0) set.
constexpr std::uint32_t kTypical0 = 0x0010;
constexpr std::uint32_t kTypical1 = 0x0008;

// One row of a bitmap, read 64 pixels at a time; no row (above the top or
// below the bottom) reads as 0.
class RowReader {
  public:
    void set(const Bitmap& bm, std::int64_t row) {
        row_ = row >= 0 && row < bm.height() ? bm.row(std::uint32_t(row)) : nullptr;
        words_ = bm.stride();
    }
    // Pixels `start` to `start` + 63, pixel `start` in bit 63.
    std::uint64_t load(std::int64_t start) const {
        return row_ ? bitmap::row_bits64(row_, words_, start) : 0;
    }

  private:
    const std::uint32_t* row_ = nullptr;
    std::uint32_t words_ = 0;
};

struct Pixel {
    int bit;
    bool reference;
    int dx;
    int dy;
};
// Template layouts with the adaptive pixels at their nominal places first.
constexpr Pixel kLayout0[13] = {{12, false, -1, -1}, {8, true, -1, -1}, {11, false, 0, -1},
                                {10, false, 1, -1},  {9, false, -1, 0}, {7, true, 0, -1},
                                {6, true, 1, -1},    {5, true, -1, 0},  {4, true, 0, 0},
                                {3, true, 1, 0},     {2, true, -1, 1},  {1, true, 0, 1},
                                {0, true, 1, 1}};
constexpr Pixel kLayout1[10] = {
    {9, false, -1, -1}, {8, false, 0, -1}, {7, false, 1, -1}, {6, false, -1, 0}, {5, true, 0, -1},
    {4, true, -1, 0},   {3, true, 0, 0},   {2, true, 1, 0},   {1, true, 0, 1},   {0, true, 1, 1}};

// Template 0 with GRAT1 = GRAT2 = (-1, -1), template 0 otherwise, template 1.
enum class Variant { Nominal, General, One };

// The context is moved one pixel to the right each step, the entering
// pixels read from 64-pixel windows of the four rows it draws on: the row
// above in the region and the reference rows above, at and below, all at the
// same offset `o` from their window's first column (the reference's windows
// start `dx` columns to the left of the region's), reloaded when the column
// after the next one leaves them.
template <Variant V>
void decode_rows(ArithmeticDecoder& shared, ContextStore store, Bitmap& target, const Bitmap& ref,
                 std::int32_t dx, std::int32_t dy, std::span<const AdaptivePixel> at, bool tpgron) {
    constexpr std::uint32_t keep = V == Variant::Nominal   ? 0x19B6
                                   : V == Variant::General ? 0x08B6
                                                           : 0x031A;
    constexpr std::uint32_t typical = V == Variant::One ? kTypical1 : kTypical0;
    const std::span<const Pixel> layout =
        V == Variant::One ? std::span<const Pixel>(kLayout1) : std::span<const Pixel>(kLayout0);
    // The registers live here while the region is decoded: the context
    // store's byte writes could otherwise alias them.
    ArithmeticDecoder d = shared;
    RowReader above, r_up, r_mid, r_down;
    int ltp = 0;
    const std::uint32_t width = target.width();
    for (std::uint32_t y = 0; y < target.height(); ++y) {
        if (tpgron) ltp ^= d.decode_bit(store, typical);
        const std::int64_t ry = std::int64_t(y) - dy;
        above.set(target, std::int64_t(y) - 1);
        r_up.set(ref, ry - 1);
        r_mid.set(ref, ry);
        r_down.set(ref, ry + 1);
        // The context of the virtual pixel x = -1.
        std::uint32_t cx = 0;
        for (std::size_t i = V == Variant::General ? 2 : 0; i < layout.size(); ++i) {
            const Pixel& p = layout[i];
            const bool v = p.reference ? ref.get(-1 - std::int64_t(dx) + p.dx, ry + p.dy)
                                       : target.get(-1 + p.dx, std::int64_t(y) + p.dy);
            if (v) cx |= 1u << p.bit;
        }
        std::uint32_t* const out = target.row(y);
        std::uint64_t wa = 0, wu = 0, wm = 0, wd = 0;
        unsigned o = 64;  // forces the first load
        std::uint32_t left = 0;  // region pixel (x - 1, y)
        std::uint32_t word = 0;  // the pixels of the word being decoded
        for (std::uint32_t x = 0; x < width; ++x, ++o) {
            if (o + 1 > 63) {
                // Columns x - 1 to x + 62.
                const std::int64_t x0 = std::int64_t(x) - 1;
                window_loads += 4;
                wa = above.load(x0);
                wu = r_up.load(x0 - dx);
                wm = r_mid.load(x0 - dx);
                wd = r_down.load(x0 - dx);
                o = 1;
            }
            // Bit positions of the columns x + 1 and x in the windows.
            const unsigned next = 62 - o, here = 63 - o;
            cx = (cx << 1) & keep;
            if constexpr (V == Variant::One) {
                cx |= std::uint32_t((wd >> next) & 1) | std::uint32_t((wm >> next) & 1) << 2 |
                      std::uint32_t((wu >> here) & 1) << 5 | left << 6 |
                      std::uint32_t((wa >> next) & 1) << 7;
            } else {
                cx |= std::uint32_t((wd >> next) & 1) | std::uint32_t((wm >> next) & 1) << 3 |
                      std::uint32_t((wu >> next) & 1) << 6 | left << 9 |
                      std::uint32_t((wa >> next) & 1) << 10;
                if constexpr (V == Variant::General) {
                    const std::int64_t rx = std::int64_t(x) - dx;
                    cx |= std::uint32_t(
                              target.get(std::int64_t(x) + at[0].x, std::int64_t(y) + at[0].y))
                          << 12;
                    cx |= std::uint32_t(ref.get(rx + at[1].x, ry + at[1].y)) << 8;
                }
            }
            int pixel;
            if (ltp) {
                // Reference columns rx - 1 to rx + 1 of each row.
                const auto u = std::uint32_t(wu >> next) & 7, m = std::uint32_t(wm >> next) & 7,
                           w = std::uint32_t(wd >> next) & 7;
                if ((u | m | w) == 0)
                    pixel = 0;
                else if ((u & m & w) == 7)
                    pixel = 1;
                else
                    pixel = d.decode_bit(store, cx);
            } else {
                pixel = d.decode_bit(store, cx);
            }
            // Gathered without a branch and stored once the word is whole (see
            // the generic region's decoding); GRAT1 may read the row itself,
            // so there each pixel's word is stored at once.
            word = word << 1 | std::uint32_t(pixel);
            if constexpr (V == Variant::General) out[x >> 5] = word << (31 - (x & 31));
            if ((x & 31) == 31) out[x >> 5] = word;
            left = std::uint32_t(pixel);
        }
        if (width & 31) out[width >> 5] = word << (32 - (width & 31));
    }
    shared = d;
}

}  // namespace

std::uint64_t row_window_loads() {
    return window_loads;
}

Result<RefinementRegionHeader> parse(Reader& r) {
    RefinementRegionHeader h;
    auto info = generic::parse_region_info(r);
    if (!info) return error::fail(info.error());
    auto rflags = r.u8();
    if (!rflags) return error::fail(rflags.error());
    h.width = info->width;
    h.height = info->height;
    h.x = info->x;
    h.y = info->y;
    h.external_operator = info->external_operator;
    h.template1 = *rflags & 1;
    h.tpgron = (*rflags >> 1) & 1;
    if (!h.template1) {
        auto at = parse_refinement_pixels(r);
        if (!at) return error::fail(at.error());
        h.at = std::move(*at);
    }
    h.data = r.rest();
    return h;
}

Result<std::vector<AdaptivePixel>> parse_refinement_pixels(Reader& r) {
    std::vector<AdaptivePixel> at;
    for (int i = 0; i < 2; ++i) {
        auto x = r.i8();
        if (!x) return error::fail(x.error());
        auto y = r.i8();
        if (!y) return error::fail(y.error());
        at.push_back({*x, *y});
    }
    return at;
}

Result<generic::Decoded> decode(const RefinementRegionHeader& h, const Bitmap& reference,
                                std::vector<std::uint8_t>& store) {
    auto bm = Bitmap::make_with(h.width, h.height, h.x, h.y, false);
    if (!bm) return error::fail(bm.error());
    if (auto s = decode_into(h, reference, *bm, store); !s) return error::fail(s.error());
    return generic::Decoded{std::move(*bm), CombinationOperator(h.external_operator)};
}

Status decode_into(const RefinementRegionHeader& h, const Bitmap& reference, Bitmap& target,
                   std::vector<std::uint8_t>& store) {
    if (reference.width() < h.width || reference.height() < h.height)
        return error::fail(DecodeError::region(error::Region::Dimension));
    ArithmeticDecoder d(h.data);
    generic::reset_store(store, context_count(h.template1));
    decode_bitmap(d, store, target, reference, 0, 0, h.template1, h.at, h.tpgron);
    return {};
}

void decode_bitmap(ArithmeticDecoder& d, ContextStore store, Bitmap& target,
                   const Bitmap& reference, std::int32_t dx, std::int32_t dy, bool template1,
                   std::span<const AdaptivePixel> at, bool tpgron) {
    if (template1) {
        decode_rows<Variant::One>(d, store, target, reference, dx, dy, at, tpgron);
    } else if (at.size() >= 2 && at[0] == AdaptivePixel{-1, -1} && at[1] == AdaptivePixel{-1, -1}) {
        decode_rows<Variant::Nominal>(d, store, target, reference, dx, dy, at, tpgron);
    } else {
        static constexpr AdaptivePixel kNone[2] = {{-1, -1}, {-1, -1}};
        decode_rows<Variant::General>(d, store, target, reference, dx, dy,
                                      at.size() >= 2 ? at : kNone, tpgron);
    }
}

}  // namespace lurra_jbig2::decode::generic_refinement
