#include "lurra/jbig2/decode/generic.h"

#include <algorithm>
#include <cstring>

#include "filters/fax/fax_codec.h"

namespace lurra_jbig2::decode::generic {
namespace {

thread_local std::uint64_t window_loads = 0;

using error::Region;

// The row count that ends a region of unstated length.
constexpr std::uint64_t kRowCountBytes = 4;

// Typical-prediction contexts of templates 0 to 3.
constexpr std::uint32_t kTypicalContext[4] = {0x9B25, 0x0795, 0x00E5, 0x0195};

struct Pixel {
    int bit;
    int dx;
    int dy;
};

// Every pixel of each template's context with the adaptive pixels at their
// nominal places (the adaptive ones come first, A1 to A4).
constexpr Pixel kLayout0[16] = {{4, 3, -1},   {10, -3, -1}, {11, 2, -2}, {15, -2, -2},
                                {14, -1, -2}, {13, 0, -2},  {12, 1, -2}, {9, -2, -1},
                                {8, -1, -1},  {7, 0, -1},   {6, 1, -1},  {5, 2, -1},
                                {3, -4, 0},   {2, -3, 0},   {1, -2, 0},  {0, -1, 0}};
constexpr Pixel kLayout1[13] = {{3, 3, -1},  {12, -1, -2}, {11, 0, -2}, {10, 1, -2}, {9, 2, -2},
                                {8, -2, -1}, {7, -1, -1},  {6, 0, -1},  {5, 1, -1},  {4, 2, -1},
                                {2, -3, 0},  {1, -2, 0},   {0, -1, 0}};
constexpr Pixel kLayout2[10] = {{2, 2, -1},  {9, -1, -2}, {8, 0, -2}, {7, 1, -2}, {6, -2, -1},
                                {5, -1, -1}, {4, 0, -1},  {3, 1, -1}, {1, -2, 0}, {0, -1, 0}};
constexpr Pixel kLayout3[10] = {{4, 2, -1}, {9, -3, -1}, {8, -2, -1}, {7, -1, -1}, {6, 0, -1},
                                {5, 1, -1}, {3, -4, 0},  {2, -3, 0},  {1, -2, 0},  {0, -1, 0}};

constexpr std::span<const Pixel> layout(int t) {
    switch (t) {
        case 0:
            return kLayout0;
        case 1:
            return kLayout1;
        case 2:
            return kLayout2;
        default:
            return kLayout3;
    }
}
constexpr int adaptive_count(int t) {
    return t == 0 ? 4 : 1;
}

// How each template's context moves one pixel to the right: the bits kept
// from the shifted context, the pixels that enter it, and the look-ahead.
struct Step {
    int look_ahead;
    std::uint32_t keep;
    Pixel fresh[3];
    int fresh_count;
};
constexpr Step kNominal[4] = {
    {3, 0xF7EE, {{11, 2, -2}, {4, 3, -1}, {0, -1, 0}}, 3},
    {3, 0x1DF6, {{9, 2, -2}, {3, 3, -1}, {0, -1, 0}}, 3},
    {2, 0x37A, {{7, 1, -2}, {2, 2, -1}, {0, -1, 0}}, 3},
    {2, 0x3EE, {{4, 2, -1}, {0, -1, 0}, {0, 0, 0}}, 2},
};
constexpr Step kGeneral[4] = {
    {2, 0x63CE, {{12, 1, -2}, {5, 2, -1}, {0, -1, 0}}, 3},
    {2, 0x1DE6, {{9, 2, -2}, {4, 2, -1}, {0, -1, 0}}, 3},
    {1, 0x372, {{7, 1, -2}, {3, 1, -1}, {0, -1, 0}}, 3},
    {1, 0x3CE, {{5, 1, -1}, {0, -1, 0}, {0, 0, 0}}, 2},
};

bool nominal(int t, std::span<const AdaptivePixel> at) {
    const auto lay = layout(t);
    for (int i = 0; i < adaptive_count(t); ++i)
        if (at[i].x != lay[i].dx || at[i].y != lay[i].dy) return false;
    return true;
}

// The context former of one arithmetic decode: windows of 64 pixels of the
// rows y - 2 and y - 1 from base x0, pixel x0 in bit 63; of row y the
// context takes in only the pixel before, handed in by the caller.
template <int T, bool Nominal>
class ContextGatherer {
  public:
    static constexpr Step kStep = Nominal ? kNominal[T] : kGeneral[T];

    ContextGatherer(const Bitmap& bm, std::span<const AdaptivePixel> at) : bm_(bm), at_(at) {}

    void start_row(std::uint32_t y) {
        y_ = y;
        x0_ = 0;
        load_above();
        // The context of the virtual pixel x = -1, from rows y - 1 and y - 2.
        cx_ = 0;
        const auto lay = layout(T);
        for (std::size_t i = Nominal ? 0 : adaptive_count(T); i < lay.size(); ++i) {
            const Pixel& p = lay[i];
            if (p.dy < 0 && p.dx - 1 >= 0 && bm_.get(p.dx - 1, std::int64_t(y) + p.dy))
                cx_ |= 1u << p.bit;
        }
    }

    // The context of pixel x, `left` the pixel before it (0 when skipped or
    // at the row's start): the only pixel of row y a context takes in as it
    // moves along.
    std::uint32_t next(std::uint32_t x, std::uint32_t left) {
        if (x + kStep.look_ahead >= x0_ + 64) {
            x0_ = x < 4 ? 0 : x - 4;
            load_above();
        }
        std::uint32_t cx = (cx_ << 1) & kStep.keep;
        for (int i = 0; i < kStep.fresh_count; ++i) {
            const Pixel& p = kStep.fresh[i];
            if (p.dy == 0) {
                cx |= left << p.bit;
            } else {
                cx |= std::uint32_t((w_[2 + p.dy] >> (63 - (x + p.dx - x0_))) & 1) << p.bit;
            }
        }
        if constexpr (!Nominal) {
            const auto lay = layout(T);
            for (int i = 0; i < adaptive_count(T); ++i)
                if (bm_.get(std::int64_t(x) + at_[i].x, std::int64_t(y_) + at_[i].y))
                    cx |= 1u << lay[i].bit;
        }
        cx_ = cx;
        return cx;
    }

  private:
    std::uint64_t window(std::int64_t row) const {
        if (row < 0 || row >= bm_.height()) return 0;
        return bitmap::row_bits64(bm_.row(std::uint32_t(row)), bm_.stride(), x0_);
    }
    // The windows of rows y - 2 and y - 1 from x0 (counted as three with
    // the row being decoded, which the context takes from its own pixels).
    void load_above() {
        window_loads += 3;
        w_[0] = window(std::int64_t(y_) - 2);
        w_[1] = window(std::int64_t(y_) - 1);
    }

    const Bitmap& bm_;
    std::span<const AdaptivePixel> at_;
    std::uint32_t y_ = 0;
    std::uint32_t x0_ = 0;
    std::uint64_t w_[2] = {0, 0};
    std::uint32_t cx_ = 0;
};

template <int T, bool Nominal, bool Skip>
void decode_rows(Bitmap& bm, ArithmeticDecoder& shared, ContextStore store, bool tpgdon,
                 std::span<const AdaptivePixel> at, const Bitmap* skip) {
    ContextGatherer<T, Nominal> g(bm, at);
    // The registers live here while the region is decoded: the context
    // store's byte writes could otherwise alias them.
    ArithmeticDecoder d = shared;
    int ltp = 0;
    const std::uint32_t width = bm.width();
    for (std::uint32_t y = 0; y < bm.height(); ++y) {
        if (tpgdon) {
            ltp ^= d.decode_bit(store, kTypicalContext[T]);
            if (ltp) {
                if (y > 0 && bm.stride() != 0)
                    std::memcpy(bm.row(y), bm.row(y - 1), std::size_t(bm.stride()) * 4);
                continue;
            }
        }
        g.start_row(y);
        std::uint32_t* const out = bm.row(y);
        // The pixels of the word being decoded, shifted in without a branch
        // (which pixels are black follows the picture, not a pattern a
        // predictor learns) and stored once the word is whole; adaptive
        // pixels away from their nominal places may read the row itself, so
        // there each pixel's word is stored at once.
        std::uint32_t word = 0, pixel = 0;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t cx = g.next(x, pixel);
            pixel = 0;
            if constexpr (Skip) {
                if (!skip->get(x, y)) pixel = std::uint32_t(d.decode_bit(store, cx));
            } else {
                pixel = std::uint32_t(d.decode_bit(store, cx));
            }
            word = word << 1 | pixel;
            if constexpr (!Nominal) out[x >> 5] = word << (31 - (x & 31));
            if ((x & 31) == 31) out[x >> 5] = word;
        }
        if (width & 31) out[width >> 5] = word << (32 - (width & 31));
    }
    shared = d;
}

template <int T>
void decode_template(Bitmap& bm, ArithmeticDecoder& d, ContextStore store, bool tpgdon,
                     std::span<const AdaptivePixel> at, const Bitmap* skip) {
    if (skip) {
        if (nominal(T, at))
            decode_rows<T, true, true>(bm, d, store, tpgdon, at, skip);
        else
            decode_rows<T, false, true>(bm, d, store, tpgdon, at, skip);
    } else if (nominal(T, at)) {
        decode_rows<T, true, false>(bm, d, store, tpgdon, at, skip);
    } else {
        decode_rows<T, false, false>(bm, d, store, tpgdon, at, skip);
    }
}

// The fax codec's sink over a bitmap: runs of black set their pixels.
class BitmapDecoder final : public dovel_filters::ccitt::PixelSink {
  public:
    explicit BitmapDecoder(Bitmap& bm) : bm_(bm) {}

    void run(bool black, std::uint32_t length) override {
        const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t(x_) + length, bm_.width());
        if (black && row_ < bm_.height() && x_ < end) fill(bm_.row(row_), x_, std::uint32_t(end));
        x_ = std::uint32_t(end);
    }
    void row_end() override {
        x_ = 0;
        ++row_;
    }

  private:
    static void fill(std::uint32_t* row, std::uint32_t from, std::uint32_t to) {
        std::uint32_t w = from >> 5;
        const std::uint32_t last = (to - 1) >> 5;
        const std::uint32_t head = 0xFFFF'FFFFu >> (from & 31);
        const std::uint32_t tail = (to & 31) == 0 ? 0xFFFF'FFFFu : ~(0xFFFF'FFFFu >> (to & 31));
        if (w == last) {
            row[w] |= head & tail;
            return;
        }
        row[w++] |= head;
        for (; w < last; ++w) row[w] = 0xFFFF'FFFFu;
        row[last] |= tail;
    }

    Bitmap& bm_;
    std::uint32_t x_ = 0;
    std::uint32_t row_ = 0;
};

}  // namespace

std::uint64_t row_window_loads() {
    return window_loads;
}

void reset_store(std::vector<std::uint8_t>& store, std::size_t n) {
    store.assign(n, 0);
}

Result<std::uint8_t> region_operator(std::uint8_t flags) {
    const std::uint8_t op = flags & 0x07;
    if (op > 4 || (flags & 0xF0) != 0)
        return error::fail(DecodeError::region(Region::CombinationOperator));
    return op;
}

Result<std::array<AdaptivePixel, 4>> parse_adaptive_template_pixels(Reader& r,
                                                                    std::uint8_t gb_template) {
    std::array<AdaptivePixel, 4> at{};
    const int n = gb_template == 0 ? 4 : 1;
    for (int i = 0; i < n; ++i) {
        auto x = r.i8();
        if (!x) return error::fail(x.error());
        auto y = r.i8();
        if (!y) return error::fail(y.error());
        if (!(*y < 0 || (*y == 0 && *x < 0)))
            return error::fail(DecodeError::template_(error::Template::AdaptivePixel));
        at[i] = {*x, *y};
    }
    return at;
}

Result<RegionInfo> parse_region_info(Reader& r) {
    RegionInfo info;
    for (std::uint32_t* field : {&info.width, &info.height, &info.x, &info.y}) {
        auto v = r.u32();
        if (!v) return error::fail(v.error());
        *field = *v;
    }
    auto flags = r.u8();
    if (!flags) return error::fail(flags.error());
    auto op = region_operator(*flags);
    if (!op) return error::fail(op.error());
    info.external_operator = *op;
    info.colour_extension = (*flags >> 3) & 1;
    return info;
}

Result<GenericRegionHeader> parse(Reader& r, bool unknown_length) {
    GenericRegionHeader h;
    auto info = parse_region_info(r);
    if (!info) return error::fail(info.error());
    auto gflags = r.u8();
    if (!gflags) return error::fail(gflags.error());
    h.width = info->width;
    h.height = info->height;
    h.x = info->x;
    h.y = info->y;
    h.external_operator = info->external_operator;
    h.mmr = *gflags & 1;
    h.gb_template = (*gflags >> 1) & 3;
    h.tpgdon = (*gflags >> 3) & 1;
    if (!h.mmr) {
        auto at = parse_adaptive_template_pixels(r, h.gb_template);
        if (!at) return error::fail(at.error());
        h.at = *at;
    }
    h.data = r.rest();
    if (unknown_length) {
        // Cut short: no row count to read.
        if (h.data.size() < kRowCountBytes)
            return error::fail(DecodeError::region(Region::CutShort));
        const Bytes tail = h.data.last(kRowCountBytes);
        const std::uint32_t rows = (std::uint32_t(tail[0]) << 24) | (std::uint32_t(tail[1]) << 16) |
                                   (std::uint32_t(tail[2]) << 8) | tail[3];
        if (rows > h.height) return error::fail(DecodeError::region(Region::Dimension));
        h.height = rows;
        h.data = h.data.first(h.data.size() - kRowCountBytes);
    }
    return h;
}

Result<Decoded> decode(const GenericRegionHeader& h, std::vector<std::uint8_t>& store) {
    auto bm = Bitmap::make_with(h.width, h.height, h.x, h.y, false);
    if (!bm) return error::fail(bm.error());
    if (auto s = decode_into(h, *bm, store); !s) return error::fail(s.error());
    return Decoded{std::move(*bm), CombinationOperator(h.external_operator)};
}

Status decode_into(const GenericRegionHeader& h, Bitmap& target, std::vector<std::uint8_t>& store) {
    if (h.mmr) {
        auto n = decode_bitmap_mmr(target, h.data);
        if (!n) return error::fail(n.error());
        return {};
    }
    ArithmeticDecoder d(h.data);
    reset_store(store, context_count(h.gb_template));
    decode_bitmap_arithmetic_coding(target, d, store, h.gb_template, h.tpgdon, h.at);
    return {};
}

void decode_bitmap_arithmetic_coding(Bitmap& target, ArithmeticDecoder& d, ContextStore store,
                                     std::uint8_t gb_template, bool tpgdon,
                                     std::span<const AdaptivePixel> at, const Bitmap* skip) {
    switch (gb_template) {
        case 0:
            decode_template<0>(target, d, store, tpgdon, at, skip);
            break;
        case 1:
            decode_template<1>(target, d, store, tpgdon, at, skip);
            break;
        case 2:
            decode_template<2>(target, d, store, tpgdon, at, skip);
            break;
        default:
            decode_template<3>(target, d, store, tpgdon, at, skip);
            break;
    }
}

Result<std::uint64_t> decode_bitmap_mmr(Bitmap& target, Bytes data) {
    if (target.width() == 0 || target.height() == 0) return std::uint64_t(0);
    namespace ccitt = dovel_filters::ccitt;
    ccitt::FaxSettings s;
    s.k = -1;
    s.columns = target.width();
    s.rows = target.height();
    s.end_of_block = true;
    s.end_of_line = false;
    s.byte_align = false;
    BitmapDecoder sink(target);
    ccitt::FaxEnd end;
    const ccitt::FaxOutcome outcome = ccitt::fax_decode(data, s, sink, end);
    if (outcome == ccitt::FaxOutcome::Error || end.inside_row)
        return error::fail(DecodeError::region(Region::Mmr));
    return std::min<std::uint64_t>((end.bits + 7) / 8, data.size());
}

}  // namespace lurra_jbig2::decode::generic
