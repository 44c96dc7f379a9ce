/*
 * Parses a halftone region segment and draws it: a grid of gray values is decoded, and each value
 * picks the pattern stamped at its cell. `decode` makes a bitmap filled with the default pixel and
 * hands it to `decode_into`, which may first mark the cells that fall outside the target, then
 * decodes the gray values by MMR or arithmetic coding and combines the patterns. Both passes over
 * the grid go through `for_each_cell`, so they agree on cell positions and order.
 */
#include "lurra/jbig2/decode/halftone.h"

#include "lurra/jbig2/budget.h"
#include "lurra/jbig2/gray_scale.h"

namespace lurra_jbig2::decode::halftone {
namespace {

using error::Overflow;
using error::Region;

// A grid cell's position in the target.
struct Cell {
    // Whole pixels; negative when the cell starts left of or above the target.
    std::int64_t x;
    std::int64_t y;
};

// Walks the grid row by row: x = (HGX + mg HRY + ng HRX) >> 8,
// y = (HGY + mg HRX - ng HRY) >> 8, rounding toward minus infinity.
template <class F>
Status for_each_cell(const HalftoneRegionHeader& h, F&& f) {
    // Positions carry 8 fraction bits: with HGX = 256 and HRX = 384 the first row's cells start at
    // x = 1, 2 and 4 (256, 640 and 1024 shifted). The sums are 64 bits wide because 65,535 steps
    // of a 16-bit vector can overflow 32.
    std::int64_t row_x = h.grid_x;
    std::int64_t row_y = h.grid_y;
    for (std::uint32_t mg = 0; mg < h.grid_height; ++mg) {
        std::int64_t x = row_x;
        std::int64_t y = row_y;
        for (std::uint32_t ng = 0; ng < h.grid_width; ++ng) {
            if (auto s = f(mg, ng, Cell{x >> 8, y >> 8}); !s) return s;
            x += h.vector_x;
            y -= h.vector_y;
        }
        // The step between rows is the step between columns turned by a right angle, so the
        // vector's components change places.
        row_x += h.vector_y;
        row_y += h.vector_x;
    }
    return {};
}

// Combines one word of a pattern row under the pattern's mask.
std::uint32_t merge(CombinationOperator op, std::uint32_t t, std::uint32_t v, std::uint32_t m) {
    // Or, Xor and Replace rely on `v` being 0 outside `m`. And has to set those bits first, or it
    // would clear target pixels beside the pattern: t = 1111, v = 0100, m = 0110 gives 1101.
    switch (op) {
        case CombinationOperator::Or:
            return t | v;
        case CombinationOperator::And:
            return t & (v | ~m);
        case CombinationOperator::Xor:
            return t ^ v;
        case CombinationOperator::Xnor:
            return (t & ~m) | (~(v ^ t) & m);
        case CombinationOperator::Replace:
            return (t & ~m) | v;
    }
    return t;
}

}  // namespace

std::uint32_t bits_per_pixel(std::size_t patterns) {
    // Rounded up, and at least 1 even for a single pattern: 4 patterns take 2 bits, 5 take 3.
    std::uint32_t bits = 1;
    while ((std::uint64_t(1) << bits) < patterns) ++bits;
    return bits;
}

Result<HalftoneRegionHeader> parse(Bytes data) {
    Reader r(data);
    HalftoneRegionHeader h;
    auto info = generic::parse_region_info(r);
    if (!info) return error::fail(info.error());
    auto hflags = r.u8();
    if (!hflags) return error::fail(hflags.error());
    h.width = info->width;
    h.height = info->height;
    h.x = info->x;
    h.y = info->y;
    h.external_operator = info->external_operator;
    h.colour_extension = info->colour_extension;
    // For example, 0x4D means MMR, template 2, skipping on, operator 4 and default pixel 0.
    h.mmr = *hflags & 1;
    h.gb_template = (*hflags >> 1) & 3;
    h.enable_skip = (*hflags >> 3) & 1;
    h.combination_operator = (*hflags >> 4) & 7;
    h.default_pixel = (*hflags >> 7) & 1;
    if (h.combination_operator > 4)
        return error::fail(DecodeError::region(Region::CombinationOperator));
    std::uint32_t grid[4] = {};  // HGW, HGH, HGX, HGY
    for (int i = 0; i < 4; ++i) {
        auto v = r.u32();
        if (!v) return error::fail(v.error());
        grid[i] = *v;
        // Checked as soon as both dimensions are read, so an oversized grid fails before its
        // offsets are looked at.
        if (i == 1 && (grid[0] > 65'535 || grid[1] > 65'535 ||
                       std::uint64_t(grid[0]) * grid[1] > kMaxGridCells))
            return error::fail(DecodeError::overflow(Overflow::GridDimension));
    }
    auto rx = r.u16();
    if (!rx) return error::fail(rx.error());
    auto ry = r.u16();
    if (!ry) return error::fail(ry.error());
    h.grid_width = grid[0];
    h.grid_height = grid[1];
    // The offsets are signed: 0xFFFFFF00 is -256, one pixel left of the region.
    h.grid_x = std::int32_t(grid[2]);
    h.grid_y = std::int32_t(grid[3]);
    h.vector_x = *rx;
    h.vector_y = *ry;
    h.data = r.rest();
    return h;
}

// An estimate of the work from the dimensions alone. The sums saturate, so huge dimensions can't
// wrap round to a small charge.
std::uint64_t work_charge(const HalftoneRegionHeader& h, const PatternDictionary& d) {
    const std::uint64_t bpp = bits_per_pixel(d.patterns.size());
    const std::uint64_t planes =
        sat_mul(sat_mul(bpp, h.grid_height), std::uint64_t(h.grid_width) + 4);
    // Words touched per pattern row, plus one for a pattern that straddles a word boundary: 8
    // pixels wide counts as 2.
    const std::uint64_t cells =
        sat_mul(sat_mul(sat_mul(h.grid_width, h.grid_height), d.pattern_height),
                (std::uint64_t(d.pattern_width) + 31) / 32 + 1);
    const std::uint64_t region = sat_mul(h.height, (std::uint64_t(h.width) + 31) / 32 + 1);
    return sat_add(sat_add(planes, cells), region);
}

Result<generic::Decoded> decode(const HalftoneRegionHeader& h, const PatternDictionary& d,
                                std::vector<std::uint8_t>& store) {
    auto bm = Bitmap::make_with(h.width, h.height, h.x, h.y, h.default_pixel != 0);
    if (!bm) return error::fail(bm.error());
    if (auto s = decode_into(h, d, *bm, store); !s) return error::fail(s.error());
    return generic::Decoded{std::move(*bm), CombinationOperator(h.external_operator)};
}

Status decode_into(const HalftoneRegionHeader& h, const PatternDictionary& d, Bitmap& target,
                   std::vector<std::uint8_t>& store) {
    const std::size_t patterns = d.patterns.size();
    const std::int64_t pw = d.pattern_width;
    const std::int64_t ph = d.pattern_height;
    const std::int64_t bw = target.width();
    const std::int64_t bh = target.height();

    Bitmap skip;
    if (h.enable_skip) {
        auto made = Bitmap::make(h.grid_width, h.grid_height);
        if (!made) return error::fail(made.error());
        skip = std::move(*made);
        (void)for_each_cell(h, [&](std::uint32_t mg, std::uint32_t ng, Cell c) -> Status {
            const std::int32_t x = std::int32_t(c.x);
            const std::int32_t y = std::int32_t(c.y);
            // Only cells wholly outside are skipped: with patterns 8 wide, x = -8 is skipped but x
            // = -7 still shows one column.
            if (y >= bh || std::int64_t(y) + ph <= 0 || x >= bw || std::int64_t(x) + pw <= 0)
                skip.set(ng, mg);
            return {};
        });
    }

    const std::uint32_t bpp = bits_per_pixel(patterns);
    Result<std::vector<std::uint32_t>> gray;
    if (h.mmr) {
        gray = gray_scale::decode_bitplanes(bpp, h.grid_width, h.grid_height,
                                            gray_scale::decode_mmr(h.data));
    } else {
        ArithmeticDecoder decoder(h.data);
        // The contexts are zeroed once for the region, before the bit planes are decoded.
        generic::reset_store(store, generic::context_count(h.gb_template));
        gray = gray_scale::decode_bitplanes(
            bpp, h.grid_width, h.grid_height,
            gray_scale::decode_arithmetic(decoder, store, h.gb_template,
                                          h.enable_skip ? &skip : nullptr));
    }
    if (!gray) return error::fail(gray.error());

    const CombinationOperator op = CombinationOperator(h.combination_operator);
    const bool fast = !d.shifted_rows.empty();
    // The fast path takes patterns of at most 32 pixels wide; wider ones never
    // use the mask.
    const std::uint32_t full = pw >= 32 ? 0xFFFF'FFFFu : ~(0xFFFF'FFFFu >> pw);
    const std::uint32_t stride = target.stride();
    return for_each_cell(h, [&](std::uint32_t mg, std::uint32_t ng, Cell c) -> Status {
        const std::uint32_t g = (*gray)[std::size_t(mg) * h.grid_width + ng];
        // Possible because the bit count is rounded up: 5 patterns use 3 bits, which can also give
        // 5 to 7. Patterns drawn before the failure stay in the target.
        if (g >= patterns) return error::fail(DecodeError::region(Region::GrayValue));
        // The whole pattern must lie inside the target, as the loop below writes words without
        // clipping.
        if (fast && c.x >= 0 && c.y >= 0 && c.x + pw <= bw && c.y + ph <= bh) {
            const unsigned s = unsigned(c.x % 32);
            // Each pattern has 32 shifted copies of `ph` rows, two words a row: pattern 2 at shift
            // 5 with 8 rows starts at word 1104.
            const std::uint32_t* pair =
                d.shifted_rows.data() + 2 * ((std::size_t(g) * 32 + s) * std::size_t(ph));
            std::uint32_t* w =
                target.words().data() + std::size_t(c.y) * stride + std::size_t(c.x / 32);
            // In the last word of a row, `w[1]` would belong to the next row or lie past the end;
            // the pattern fits, so no pixels spill there.
            const bool second = s != 0 && std::uint32_t(c.x / 32) + 1 < stride;
            // A pattern 8 wide at shift 28 is split into 0x0000000F and 0xF0000000.
            const std::uint32_t m0 = full >> s;
            const std::uint32_t m1 = s == 0 ? 0 : full << (32 - s);
            for (std::int64_t r = 0; r < ph; ++r, pair += 2, w += stride) {
                w[0] = merge(op, w[0], pair[0], m0);
                if (second) w[1] = merge(op, w[1], pair[1], m1);
            }
        } else {
            // Patterns crossing an edge, or without shifted rows, are placed by their signed
            // position.
            Bitmap::combine(target, d.patterns[g], std::int32_t(c.x), std::int32_t(c.y), op);
        }
        return {};
    });
}

}  // namespace lurra_jbig2::decode::halftone
