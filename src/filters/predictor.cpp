/*
 * Undoes and applies row prediction, either TIFF sample differences or PNG row filters. Both
 * directions pass predictor 1 through untouched, then validate the predictor number, then take the
 * row geometry from layout, whose checks the row loops rely on. Decoding works inside the buffer
 * it is given: each PNG row loses its type byte, so the write position stays behind the read
 * position. Encoding leaves its input alone and builds a new vector, because PNG rows are
 * predicted from unfiltered bytes. Both directions accept a last row cut short by the data.
 */
#include "filters/predictor.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace dovel_filters::predictor {
namespace {

bool is_png(std::int64_t p) { return p >= 10 && p <= 15; }

// The neighbour nearest to a + b - c wins, and ties go to a, then b, then c. Encoder and decoder
// must break ties alike. With a = 10, b = 20, c = 12 the estimate is 18, the distances are 8, 2
// and 6, and b is returned.
inline std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int da = std::abs(p - a);
    const int db = std::abs(p - b);
    const int dc = std::abs(p - c);
    if (da <= db && da <= dc) return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(db <= dc ? b : c);
}

// Reads / writes sample k of a row of `bits`-bit samples packed MSB first.
inline unsigned get_sample(const std::uint8_t* row, std::uint64_t k, unsigned bits) {
    if (bits == 8) return row[k];
    if (bits == 16) return (unsigned(row[2 * k]) << 8) | row[2 * k + 1];
    // Samples of 1, 2 or 4 bits never straddle two bytes. Sample 5 at 2 bits starts at bit 10, so
    // it comes from byte 1 with a shift of 4.
    const std::uint64_t bit = k * bits;
    const unsigned shift = 8 - bits - unsigned(bit % 8);
    return (row[bit / 8] >> shift) & ((1u << bits) - 1);
}

inline void set_sample(std::uint8_t* row, std::uint64_t k, unsigned bits, unsigned v) {
    if (bits == 8) {
        row[k] = static_cast<std::uint8_t>(v);
    } else if (bits == 16) {
        row[2 * k] = static_cast<std::uint8_t>(v >> 8);
        row[2 * k + 1] = static_cast<std::uint8_t>(v);
    } else {
        const std::uint64_t bit = k * bits;
        const unsigned shift = 8 - bits - unsigned(bit % 8);
        const unsigned mask = ((1u << bits) - 1) << shift;
        std::uint8_t& b = row[bit / 8];
        // Only the sample's own bits change, so its neighbours in the same byte and any row
        // padding survive.
        b = static_cast<std::uint8_t>((b & ~mask) | ((v << shift) & mask));
    }
}

// TIFF predictor 2 over every row, in place; `undo` adds (decoding), else
// subtracts from the last sample down (encoding).
void tiff_rows(const Layout& l, std::uint8_t* data, std::size_t size, bool undo) {
    const auto bits = static_cast<unsigned>(l.bits_per_component);
    const unsigned mask = bits == 16 ? 0xFFFF : (1u << bits) - 1;
    for (std::uint64_t start = 0; start < size; start += l.bytes_per_row) {
        const std::uint64_t len = std::min<std::uint64_t>(l.bytes_per_row, size - start);
        // A cut last row holds fewer samples: 5 bytes at 16 bits give 2, and the odd byte stays as
        // it is. In a full row the first bound leaves the padding bits out.
        const std::uint64_t n = std::min(l.samples_per_row, len * 8 / bits);
        std::uint8_t* row = data + start;
        // The first pixel has no left neighbour and stays raw. Leaving here also keeps n - 1 below
        // from wrapping when n is 0.
        if (n <= l.colors) continue;
        if (bits == 8 && undo) {
            for (std::uint64_t k = l.colors; k < n; ++k) row[k] = std::uint8_t(row[k] + row[k - l.colors]);
        } else if (undo) {
            for (std::uint64_t k = l.colors; k < n; ++k)
                set_sample(row, k, bits, (get_sample(row, k, bits) + get_sample(row, k - l.colors, bits)) & mask);
        } else {
            // Going backwards, the left sample is still the original when it is subtracted. The
            // loop ends before k can wrap, since layout makes colors at least 1. The difference is
            // cut to the sample width, so 1 - 3 at 4 bits is stored as 14.
            for (std::uint64_t k = n - 1; k >= l.colors; --k)
                set_sample(row, k, bits, (get_sample(row, k, bits) - get_sample(row, k - l.colors, bits)) & mask);
        }
    }
}

// Same choice and tie order as paeth, with the estimate p cancelled out: p - a is b - c, p - b is
// a - c, and p - c is a + b - 2c.
inline int paeth_fast(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    const int bc = pb <= pc ? b : c;
    return pa <= pb && pa <= pc ? a : bc;
}

// Paeth over a row whose pixels are `Bpp` bytes, with left and upper-left
// kept in registers per channel.
template <std::size_t Bpp>
void paeth_row(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prev, std::size_t len) {
    int a[Bpp];
    int c[Bpp];
    for (std::size_t k = 0; k < Bpp; ++k) {
        // With left and upper-left taken as zero, the predictor comes out as the byte above, so
        // that is added directly. len must be at least Bpp, as this loop does not check it.
        a[k] = std::uint8_t(in[k] + prev[k]);
        c[k] = prev[k];
        out[k] = std::uint8_t(a[k]);
    }
    std::size_t j = Bpp;
    for (; j + Bpp <= len; j += Bpp) {
        for (std::size_t k = 0; k < Bpp; ++k) {
            const int b = prev[j + k];
            const int v = std::uint8_t(in[j + k] + paeth_fast(a[k], b, c[k]));
            out[j + k] = std::uint8_t(v);
            a[k] = v;
            c[k] = b;
        }
    }
    for (std::size_t k = 0; j < len; ++j, ++k) out[j] = std::uint8_t(in[j] + paeth_fast(a[k], prev[j], c[k]));
}

// Returns false, with nothing written, when the row is shorter than a pixel or the pixel size has
// no instance, such as 5 bytes; png_row then runs its general loop. prev must not be null.
bool paeth_fixed(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prev, std::size_t len,
                 std::size_t bpp) {
    if (len < bpp) return false;
    switch (bpp) {
        case 1: paeth_row<1>(in, out, prev, len); return true;
        case 2: paeth_row<2>(in, out, prev, len); return true;
        case 3: paeth_row<3>(in, out, prev, len); return true;
        case 4: paeth_row<4>(in, out, prev, len); return true;
        case 6: paeth_row<6>(in, out, prev, len); return true;
        case 8: paeth_row<8>(in, out, prev, len); return true;
        default: return false;
    }
}

// Decodes one PNG row in place: `in` holds the filtered bytes, `out` (at or
// before `in`) receives the row, `prev` is the row above or null for zeros.
bool png_row(std::uint8_t type, const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prev,
             std::size_t len, std::size_t bpp) {
    const std::size_t head = std::min(bpp, len);
    switch (type) {
        case 0:
            std::copy(in, in + len, out);
            return true;
        case 1:
            std::copy(in, in + head, out);
            for (std::size_t j = head; j < len; ++j) out[j] = std::uint8_t(in[j] + out[j - bpp]);
            return true;
        case 2:
            if (prev == nullptr) {
                std::copy(in, in + len, out);
            } else {
                for (std::size_t j = 0; j < len; ++j) out[j] = std::uint8_t(in[j] + prev[j]);
            }
            return true;
        case 3:
            for (std::size_t j = 0; j < head; ++j) out[j] = std::uint8_t(in[j] + (prev ? prev[j] >> 1 : 0));
            // The sum is formed as int and keeps its ninth bit: left 250 and up 20 give 135, where
            // an 8-bit sum would give 7.
            for (std::size_t j = head; j < len; ++j)
                out[j] = std::uint8_t(in[j] + ((out[j - bpp] + (prev ? prev[j] : 0)) >> 1));
            return true;
        case 4:
            if (prev != nullptr && paeth_fixed(in, out, prev, len, bpp)) return true;
            for (std::size_t j = 0; j < head; ++j) out[j] = std::uint8_t(in[j] + (prev ? prev[j] : 0));
            // With nothing above, the Paeth estimate equals the left byte, so the row decodes just
            // like type 1.
            if (prev == nullptr) {
                for (std::size_t j = head; j < len; ++j) out[j] = std::uint8_t(in[j] + out[j - bpp]);
            } else {
                for (std::size_t j = head; j < len; ++j)
                    out[j] = std::uint8_t(in[j] + paeth(out[j - bpp], prev[j], prev[j - bpp]));
            }
            return true;
        default:
            return false;
    }
}

StageResult png_decode(const Layout& l, std::int64_t predictor, ByteVec data, std::string_view name,
                       std::optional<std::uint32_t> image_rows) {
    const std::uint64_t bpr = l.bytes_per_row;
    // With type bytes the data would be rows * (bpr + 1) long, so a size of exactly rows * bpr is
    // taken to mean they are absent: 4 rows of 6 bytes give 24, not 28. A product that overflows
    // skips this test.
    if (image_rows && *image_rows != 0 && bpr != 0) {
        std::uint64_t want;
        if (!__builtin_mul_overflow(std::uint64_t(*image_rows), bpr, &want) && want == data.size()) {
            auto error = FilterError::corrupt(
                name, fmt::format("PNG predictor {} declared, but its {} rows carry no filter-type bytes: "
                                  "read as unpredicted samples",
                                  predictor, *image_rows));
            return fail(std::move(data), std::move(error));
        }
    }
    const auto bpp = static_cast<std::size_t>(l.bytes_per_pixel);
    std::size_t in = 0;
    std::size_t out = 0;
    const std::uint8_t* prev = nullptr;
    std::uint8_t* base = data.data();
    while (in < data.size()) {
        // The row's own type byte selects the filter, whichever PNG predictor was declared. A type
        // byte at the very end gives len 0 but is still validated.
        const std::uint8_t type = base[in++];
        const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(bpr, data.size() - in));
        if (!png_row(type, base + in, base + out, prev, len, bpp)) {
            data.resize(out);
            return fail(std::move(data), FilterError::corrupt(name, fmt::format("invalid PNG filter type {}", type)));
        }
        prev = base + out;
        in += len;
        out += len;
    }
    data.resize(out);
    return data;
}

// Sums the magnitudes of the bytes read as signed values, so small differences of either sign
// score low: 3 and 253 both count 3.
std::uint64_t filtered_score(const std::uint8_t* row, std::size_t len) {
    std::uint64_t sum = 0;
    for (std::size_t j = 0; j < len; ++j) sum += row[j] < 128 ? row[j] : 256 - row[j];
    return sum;
}

}  // namespace

std::expected<Layout, std::string> layout(const Params& p) {
    const auto bpc = p.bits_per_component;
    if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16)
        return std::unexpected(fmt::format("invalid BitsPerComponent {}", bpc));
    if (p.colors < 1 || p.colors > 255) return std::unexpected(fmt::format("invalid Colors {}", p.colors));
    if (p.columns < 1) return std::unexpected(fmt::format("invalid Columns {}", p.columns));
    Layout l;
    l.bits_per_component = std::uint64_t(bpc);
    l.colors = std::uint64_t(p.colors);
    std::uint64_t bits_per_row;
    // With colors at most 255 and depth at most 16, only the multiplication by columns can
    // overflow. samples_per_row is no larger than bits_per_row, so this check covers it too.
    if (__builtin_mul_overflow(l.colors * l.bits_per_component, std::uint64_t(p.columns), &bits_per_row))
        return std::unexpected(fmt::format("Columns {} too large", p.columns));
    const std::uint64_t pixel_bits = l.colors * l.bits_per_component;
    // Rounded up by testing the remainder, since adding 7 first could overflow. 3 colors of 4 bits
    // make 12 bits, or 2 bytes per pixel, and 5 such columns make 60 bits, or 8 bytes per row.
    l.bytes_per_pixel = pixel_bits / 8 + (pixel_bits % 8 != 0);
    l.bytes_per_row = bits_per_row / 8 + (bits_per_row % 8 != 0);
    l.samples_per_row = l.colors * std::uint64_t(p.columns);
    return l;
}

StageResult decode(const Params& params, ByteVec data, std::string_view filter_name,
                   std::optional<std::uint32_t> image_rows) {
    const auto p = params.predictor;
    if (p == 1) return data;
    if (p != 2 && !is_png(p))
        return fail({}, FilterError::corrupt(filter_name, fmt::format("invalid Predictor {}", p)));
    auto l = layout(params);
    if (!l) return fail({}, FilterError::corrupt(filter_name, l.error()));
    if (p == 2) {
        tiff_rows(*l, data.data(), data.size(), true);
        return data;
    }
    return png_decode(*l, p, std::move(data), filter_name, image_rows);
}

void png_filter(std::uint8_t type, ByteView cur, ByteView prev, std::size_t bpp, ByteVec& out) {
    // One loop a filter type, written in place: the row's first pixel has
    // no left neighbour, a first row (no `prev`) no upper one.
    const std::size_t len = cur.size();
    const std::size_t at = out.size();
    // Resizing may move the storage, so o is taken afterwards, and neither cur nor prev may view
    // out.
    out.resize(at + 1 + len);
    std::uint8_t* o = out.data() + at + 1;
    out[at] = type;
    const std::uint8_t* c = cur.data();
    const std::uint8_t* u = prev.empty() ? nullptr : prev.data();
    const std::size_t first = std::min(bpp, len);
    switch (type) {
        case 1:
            for (std::size_t j = 0; j < first; ++j) o[j] = c[j];
            for (std::size_t j = first; j < len; ++j) o[j] = static_cast<std::uint8_t>(c[j] - c[j - bpp]);
            return;
        case 2:
            for (std::size_t j = 0; j < len; ++j) o[j] = static_cast<std::uint8_t>(c[j] - (u ? u[j] : 0));
            return;
        case 3:
            for (std::size_t j = 0; j < first; ++j) o[j] = static_cast<std::uint8_t>(c[j] - ((u ? u[j] : 0) >> 1));
            for (std::size_t j = first; j < len; ++j)
                o[j] = static_cast<std::uint8_t>(c[j] - ((c[j - bpp] + (u ? u[j] : 0)) >> 1));
            return;
        case 4:
            if (u == nullptr) {
                for (std::size_t j = 0; j < first; ++j) o[j] = c[j];
                for (std::size_t j = first; j < len; ++j) o[j] = static_cast<std::uint8_t>(c[j] - c[j - bpp]);
                return;
            }
            for (std::size_t j = 0; j < first; ++j) o[j] = static_cast<std::uint8_t>(c[j] - u[j]);
            for (std::size_t j = first; j < len; ++j)
                o[j] = static_cast<std::uint8_t>(c[j] - paeth(c[j - bpp], u[j], u[j - bpp]));
            return;
        default:
            std::copy(c, c + len, o);
            return;
    }
}

std::expected<ByteVec, FilterError> encode(const Params& params, ByteView data) {
    const auto p = params.predictor;
    if (p == 1) return ByteVec(data.begin(), data.end());
    if (p != 2 && !is_png(p)) return std::unexpected(FilterError::unsupported(fmt::format("Predictor {}", p)));
    auto l = layout(params);
    if (!l) return std::unexpected(FilterError::unsupported(l.error()));
    if (p == 2) {
        ByteVec out(data.begin(), data.end());
        tiff_rows(*l, out.data(), out.size(), false);
        return out;
    }
    const std::uint64_t bpr = l->bytes_per_row;
    const auto bpp = static_cast<std::size_t>(l->bytes_per_pixel);
    ByteVec out;
    // One type byte is added per row, counting a cut last one: 10 bytes in rows of 4 need 13.
    out.reserve(data.size() + data.size() / bpr + (data.size() % bpr != 0));
    ByteVec trial;
    ByteView prev;
    for (std::size_t start = 0; start < data.size();) {
        const auto len = static_cast<std::size_t>(std::min<std::uint64_t>(bpr, data.size() - start));
        const ByteView cur = data.subspan(start, len);
        if (p != 15) {
            png_filter(static_cast<std::uint8_t>(p - 10), cur, prev, bpp, out);
        } else {
            std::uint8_t best = 0;
            std::uint64_t best_score = UINT64_MAX;
            for (std::uint8_t t = 0; t <= 4; ++t) {
                trial.clear();
                png_filter(t, cur, prev, bpp, trial);
                const std::uint64_t s = filtered_score(trial.data() + 1, len);
                if (s < best_score) best = t, best_score = s;
            }
            png_filter(best, cur, prev, bpp, out);
        }
        // This views the input, not the filtered output: the decoder predicts from restored rows,
        // so the encoder has to use the same values.
        prev = cur;
        start += len;
    }
    return out;
}

}  // namespace dovel_filters::predictor
