#include "lurra/render/resample.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>

#include "sprent/common/fault.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lurra::resample {

namespace {

using u64 = std::uint64_t;
using u32 = std::uint32_t;

void warn(const char* message) { sprent_common::log::warn(LOG_TARGET, message); }

u64 ceil_div(u64 a, u64 b) { return (a + b - 1) / b; }

// The premultiplied byte of every (colour, alpha) pair by the rule of
// `premultiply_rgba`, built once.
struct PremulTable {
    std::array<std::uint8_t, 256 * 256> v{};
    // Whether an opaque pixel keeps its colour bytes (so opaque pixels may be
    // copied instead of looked up).
    bool opaque_kept = true;
    PremulTable() {
        const float k = std::bit_cast<float>(0x3B808081u);
        for (int a8 = 0; a8 < 256; ++a8) {
            const float a = float(a8) * k;
            for (int c = 0; c < 256; ++c) {
                const float x = ((float(c) * k) * a) * 255.0f + 0.5f;
                v[std::size_t(a8) * 256 + c] = static_cast<std::uint8_t>(std::clamp(x, 0.0f, 255.0f));
            }
        }
        for (int c = 0; c < 256; ++c) opaque_kept = opaque_kept && v[255 * 256 + c] == c;
    }
    const std::uint8_t* row(std::uint8_t alpha) const { return &v[std::size_t(alpha) * 256]; }
};

const PremulTable& premul_table() {
    static const PremulTable table;
    return table;
}

// The 16.16 weight of source pixel k in destination pixel i (S to D).
std::uint32_t area_weight(u64 S, u64 D, u64 i, u64 k) {
    const u64 g = i * S, f = (i + 1) * S;
    const auto C = [&](u64 x) { return (x * 65'536 + S / 2) / S; };
    const u64 hi = std::min(f, (k + 1) * D) - g;
    const u64 lo = k * D > g ? k * D - g : 0;
    return static_cast<std::uint32_t>(C(hi) - C(lo));
}

// The horizontal pass of the destination pixels before `padded_end` over
// their T padded weights; the count done.
template <std::uint32_t CH, std::size_t T>
std::size_t area_row_taps(const AreaAxis& ax, const std::uint8_t* row, std::uint8_t* out) {
    const std::size_t end = ax.padded_end;
    const std::uint32_t* w = ax.padded.data();
    for (std::size_t x = 0; x < end; ++x, out += CH, w += T) {
        const std::uint8_t* p = row + ax.starts[x] * CH;
        std::uint32_t sum[CH] = {};
        for (std::size_t j = 0; j < T; ++j, p += CH)
            for (std::uint32_t c = 0; c < CH; ++c) sum[c] += w[j] * p[c];
        for (std::uint32_t c = 0; c < CH; ++c) out[c] = std::uint8_t(std::min<u32>(255, (sum[c] + 32'768) >> 16));
    }
    return end;
}

// The horizontal pass of one row of CH-byte pixels; false when a weight
// range leaves the row.
template <std::uint32_t CH>
bool area_row(const AreaAxis& ax, const std::uint8_t* row, std::size_t sw, std::uint8_t* out) {
    const std::size_t tw = ax.starts.size();
#if defined(__SSE2__)
    if constexpr (CH == 4) {
        // The four bytes of a pixel weighed side by side in 16-bit
        // multiplies (products and sums as below) while the weights stay
        // under 65,536; a pixel with a whole share is summed as below.
        const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi32(32'768);
        const std::uint32_t* weights = ax.weights.data();
        for (std::size_t x = 0; x < tw; ++x, out += 4) {
            const std::size_t b = ax.offsets[x], e = ax.offsets[x + 1];
            if (ax.starts[x] + (e - b) > sw) return false;
            const std::uint8_t* p = row + ax.starts[x] * 4;
            __m128i sum = zero;
            bool whole = false;
            for (std::size_t j = b; j < e; ++j, p += 4) {
                const std::uint32_t w = weights[j];
                if (w >= 65'536) {
                    whole = true;
                    break;
                }
                std::int32_t bits;
                std::memcpy(&bits, p, 4);
                const __m128i px = _mm_unpacklo_epi8(_mm_cvtsi32_si128(bits), zero);
                const __m128i weight = _mm_set1_epi16(static_cast<short>(static_cast<std::uint16_t>(w)));
                sum = _mm_add_epi32(sum, _mm_unpacklo_epi16(_mm_mullo_epi16(px, weight), _mm_mulhi_epu16(px, weight)));
            }
            if (!whole) {
                // Each channel's sum stays below 2^24: the packs keep it.
                const __m128i v = _mm_srli_epi32(_mm_add_epi32(sum, half), 16);
                const std::int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(v, zero), zero));
                std::memcpy(out, &bytes, 4);
                continue;
            }
            std::uint32_t plain[4] = {};
            p = row + ax.starts[x] * 4;
            for (std::size_t j = b; j < e; ++j, p += 4)
                for (std::uint32_t c = 0; c < 4; ++c) plain[c] += weights[j] * p[c];
            for (std::uint32_t c = 0; c < 4; ++c) out[c] = std::uint8_t(std::min<u32>(255, (plain[c] + 32'768) >> 16));
        }
        return true;
    }
#endif
    std::size_t x = 0;
    if constexpr (CH != 4) {
        // Up to 4 taps, the pixels whose padded span stays in the row are
        // summed over that many (the padding adds nothing).
        switch (ax.taps) {
            case 1: x = area_row_taps<CH, 1>(ax, row, out); break;
            case 2: x = area_row_taps<CH, 2>(ax, row, out); break;
            case 3: x = area_row_taps<CH, 3>(ax, row, out); break;
            case 4: x = area_row_taps<CH, 4>(ax, row, out); break;
            default: break;
        }
        out += x * CH;
    }
    for (; x < tw; ++x, out += CH) {
        std::uint32_t sum[CH] = {};
        const std::size_t b = ax.offsets[x], e = ax.offsets[x + 1];
        if (ax.starts[x] + (e - b) > sw) return false;
        const std::uint8_t* p = row + ax.starts[x] * CH;
        for (std::size_t j = b; j < e; ++j, p += CH) {
            const std::uint32_t w = ax.weights[j];
            for (std::uint32_t c = 0; c < CH; ++c) sum[c] += w * p[c];
        }
        for (std::uint32_t c = 0; c < CH; ++c) out[c] = std::uint8_t(std::min<u32>(255, (sum[c] + 32'768) >> 16));
    }
    return true;
}

// Source row `src` (n bytes) times the weight `w`, set into or added to
// the sums `a`. A weight below 65,536 (any but a row's whole share) is
// multiplied sixteen bytes at a time where the processor allows: the
// products and sums are the same.
void weigh_row(std::uint32_t* a, const std::uint8_t* src, std::size_t n, std::uint32_t w, bool set) {
    std::size_t j = 0;
#if defined(__SSE2__)
    if (w < 65'536) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i weight = _mm_set1_epi16(static_cast<short>(static_cast<std::uint16_t>(w)));
        for (; j + 16 <= n; j += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + j));
            __m128i part[2] = {_mm_unpacklo_epi8(bytes, zero), _mm_unpackhi_epi8(bytes, zero)};
            for (int h = 0; h < 2; ++h) {
                const __m128i lo = _mm_mullo_epi16(part[h], weight), hi = _mm_mulhi_epu16(part[h], weight);
                __m128i p[2] = {_mm_unpacklo_epi16(lo, hi), _mm_unpackhi_epi16(lo, hi)};
                for (int q = 0; q < 2; ++q) {
                    auto* at = reinterpret_cast<__m128i*>(a + j + 8 * h + 4 * q);
                    _mm_storeu_si128(at, set ? p[q] : _mm_add_epi32(_mm_loadu_si128(at), p[q]));
                }
            }
        }
    }
#endif
    if (set)
        for (; j < n; ++j) a[j] = w * src[j];
    else
        for (; j < n; ++j) a[j] += w * src[j];
}

// The sums rounded to bytes: (sum + 32,768) >> 16, at most 255.
void rounded_row(const std::uint32_t* a, std::uint8_t* out, std::size_t n) {
    std::size_t j = 0;
#if defined(__SSE2__)
    // Each sum of weights 65,536 over bytes stays below 2^24, so the
    // shifted values fit the saturating packs unchanged.
    const __m128i half = _mm_set1_epi32(32'768);
    for (; j + 16 <= n; j += 16) {
        __m128i v[4];
        for (int q = 0; q < 4; ++q)
            v[q] = _mm_srli_epi32(_mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + j + 4 * q)), half), 16);
        const __m128i words = _mm_packus_epi16(_mm_packs_epi32(v[0], v[1]), _mm_packs_epi32(v[2], v[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), words);
    }
#endif
    for (; j < n; ++j) out[j] = std::uint8_t(std::min<u32>(255, (a[j] + 32'768) >> 16));
}

// Two passes, vertical first: `fetch(r, row)` gives source row r (ch × sw
// bytes), read in place or made in `row`, or nothing when it cannot.
// Appends th rows of ch × tw bytes to `out`.
template <class Fetch>
bool area_shrink_rows(Fetch&& fetch, u32 sw, u32 sh, u32 tw, u32 th, u32 ch, const AreaAxis* horizontal,
                      Bytes& row, Bytes& vertical, std::vector<std::uint32_t>& acc, Bytes& out) {
    const std::size_t n = std::size_t(ch) * sw;
    if (vertical.size() != (th != sh ? n : 0) || acc.size() != (th != sh ? n : 0)) return false;
    (void)row;
    if (tw != sw && (!horizontal || horizontal->starts.size() != tw)) return false;
    std::size_t last = SIZE_MAX;
    const std::uint8_t* src = nullptr;
    for (u32 y = 0; y < th; ++y) {
        const std::uint8_t* vrow;
        if (th == sh) {
            vrow = fetch(y, row);
            if (!vrow) return false;
        } else {
            const u64 first = u64(y) * sh / th, end = ceil_div(u64(y + 1) * sh, th);
            for (u64 r = first; r < end; ++r) {
                const std::uint32_t w = area_weight(sh, th, y, r);
                if (r != last) {
                    src = r < sh ? fetch(std::size_t(r), row) : nullptr;
                    if (!src) return false;
                    last = std::size_t(r);
                }
                // The first row sets the sums, the others add to them.
                weigh_row(acc.data(), src, n, w, r == first);
            }
            rounded_row(acc.data(), vertical.data(), n);
            vrow = vertical.data();
        }
        if (tw == sw) {
            out.insert(out.end(), vrow, vrow + n);
            continue;
        }
        const std::size_t at = out.size();
        out.resize(at + std::size_t(ch) * tw);
        const bool fits = ch == 1   ? area_row<1>(*horizontal, vrow, sw, out.data() + at)
                          : ch == 3 ? area_row<3>(*horizontal, vrow, sw, out.data() + at)
                                    : area_row<4>(*horizontal, vrow, sw, out.data() + at);
        if (!fits) return false;
    }
    return true;
}

// Buffers and the horizontal axis of an area reduction to tw × th of
// `ch`-byte pixels; nothing when a requirement fails.
struct AreaJob {
    Bytes row, vertical, out;
    std::vector<std::uint32_t> acc;
    std::optional<AreaAxis> axis;
};

std::optional<AreaJob> area_job(u32 sw, u32 sh, u32 tw, u32 th, u32 ch, bool made_rows) {
    if (tw < 1 || tw > sw || th < 1 || th > sh || sw > MAX_SOURCE_SIDE || sh > MAX_SOURCE_SIDE) return std::nullopt;
    if (tw == sw && th == sh) return std::nullopt;
    AreaJob job;
    const std::size_t n = std::size_t(ch) * sw;
    auto row = zeroed_buffer(made_rows ? n : 0), vertical = zeroed_buffer(th != sh ? n : 0);
    if (!row || !vertical) return std::nullopt;
    job.row = std::move(*row);
    job.vertical = std::move(*vertical);
    try {
        job.acc.assign(th != sh ? n : 0, 0u);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    if (tw != sw) {
        job.axis = AreaAxis::make(sw, tw);
        if (!job.axis) return std::nullopt;
    }
    if (u64(tw) * th > MAX_IMAGE_PIXELS) return std::nullopt;
    if (tw != sw && (tw > MAX_TARGET_SIDE || th > MAX_TARGET_SIDE)) return std::nullopt;
    auto out = image_buffer(std::size_t(ch) * tw * th);
    if (!out) return std::nullopt;
    job.out = std::move(*out);
    return job;
}

// One colour pixel as RGB (gray replicated).
inline void colour_at(std::span<const std::uint8_t> colour, u32 cch, std::size_t p, std::uint8_t* rgb) {
    if (cch == 1) {
        rgb[0] = rgb[1] = rgb[2] = colour[p];
    } else {
        std::memcpy(rgb, &colour[p * 3], 3);
    }
}

}  // namespace

std::optional<Bytes> image_buffer(std::size_t bytes) {
    try {
        Bytes b;
        b.reserve(bytes);
        return b;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
}

std::optional<Bytes> zeroed_buffer(std::size_t bytes) {
    auto b = image_buffer(bytes);
    if (b) b->resize(bytes);
    return b;
}

std::pair<bool, std::uint64_t> resampling_byte_len(u64 sw, u64 sh, u64 tw, u64 th, u64 ch, u64 n, bool interpolate) {
    const u64 out = ch * tw * th;
    if (ch == 2 || tw > MAX_TARGET_SIDE || th > MAX_TARGET_SIDE || sw * sh > MAX_IMAGE_PIXELS || n != ch * sw * sh ||
        tw == 0 || th == 0)
        return {false, out};
    const bool ok = tw * th <= MAX_IMAGE_PIXELS;
    if (!interpolate || !ok) return {ok, out};
    if (sw != tw || sh != th) {
        const u64 p = ch == 4 ? 4 * sw * sh : 0;
        u64 i = 0;
        if (sw != tw && sh != th) {
            i = sw * std::max(th, MIN_INTERMEDIATE_ROWS);
            if (i > MAX_IMAGE_PIXELS) return {false, out};
            i *= ch;
        }
        if (i + p > MAX_INTERMEDIATE_BYTES || sw * th > MAX_IMAGE_PIXELS) return {false, out};
    }
    if (sw > MAX_SOURCE_SIDE || sh > MAX_SOURCE_SIDE) return {false, out};
    const u64 tables = (sw == tw ? 0 : filter_plan_bytes(sw, tw)) + filter_plan_bytes(sh, th);
    return {tables <= MAX_FILTER_TABLE_BYTES, out};
}

std::uint64_t filter_plan_bytes(u64 n, u64 m) {
    if (n == m) return 0;
    if (m == 0) return UINT64_MAX / 4;
    const u64 q = ceil_div(4 * n, m);
    const u64 taps = q >= 5 ? q : MIN_TAPS;
    const u64 r = ceil_div(2 * taps, 64) * 64;
    return (4 * taps + r + 32) * m + 20 * taps;
}

std::optional<AreaAxis> AreaAxis::make(std::size_t S, std::size_t D) {
    if (S == 0 || D == 0) return std::nullopt;
    AreaAxis ax;
    try {
        ax.starts.reserve(D);
        ax.offsets.reserve(D + 1);
        ax.weights.reserve(2 * D + S);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
    ax.offsets.push_back(0);
    for (std::size_t i = 0; i < D; ++i) {
        const u64 g = u64(i) * S, f = u64(i + 1) * S;
        const u64 first = g / D, end = ceil_div(f, D);
        if (first >= end) return std::nullopt;
        for (u64 k = first; k < end; ++k) {
            if (ax.weights.size() == ax.weights.capacity()) return std::nullopt;
            ax.weights.push_back(area_weight(S, D, i, k));
        }
        ax.starts.push_back(std::size_t(first));
        ax.offsets.push_back(ax.weights.size());
    }
    for (std::size_t i = 0; i < D; ++i) ax.taps = std::max(ax.taps, ax.offsets[i + 1] - ax.offsets[i]);
    try {
        ax.padded.assign(D * ax.taps, 0u);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
    ax.padded_end = D;
    for (std::size_t i = 0; i < D; ++i) {
        std::copy(ax.weights.begin() + std::ptrdiff_t(ax.offsets[i]), ax.weights.begin() + std::ptrdiff_t(ax.offsets[i + 1]),
                  ax.padded.begin() + std::ptrdiff_t(i * ax.taps));
        if (ax.padded_end == D && ax.starts[i] + ax.taps > S) ax.padded_end = i;
    }
    return ax;
}

std::optional<Resized> area_resized(std::span<const std::uint8_t> samples, u32 sw, u32 sh, u32 tw, u32 th,
                                    Format format) {
    const u32 ch = channels(format);
    if (u64(sw) * sh > MAX_IMAGE_PIXELS || samples.size() != u64(ch) * sw * sh) return std::nullopt;
    auto job = area_job(sw, sh, tw, th, ch, false);
    if (!job) return std::nullopt;
    const std::size_t n = std::size_t(ch) * sw;
    const auto fetch = [&](std::size_t r, Bytes&) -> const std::uint8_t* {
        if ((r + 1) * n > samples.size()) return nullptr;
        return samples.data() + r * n;
    };
    if (!area_shrink_rows(fetch, sw, sh, tw, th, ch, job->axis ? &*job->axis : nullptr, job->row, job->vertical,
                          job->acc, job->out))
        return std::nullopt;
    return Resized{std::move(job->out), tw, th};
}

std::optional<Resized> area_resized_rows(const std::function<bool(std::size_t, std::span<std::uint8_t>)>& row, u32 sw,
                                         u32 sh, u32 tw, u32 th, Format format) {
    const u32 ch = channels(format);
    if (u64(sw) * sh > MAX_IMAGE_PIXELS) return std::nullopt;
    auto job = area_job(sw, sh, tw, th, ch, true);
    if (!job) return std::nullopt;
    const auto fetch = [&](std::size_t r, Bytes& held) -> const std::uint8_t* {
        return r < sh && row(r, held) ? held.data() : nullptr;
    };
    if (!area_shrink_rows(fetch, sw, sh, tw, th, ch, job->axis ? &*job->axis : nullptr, job->row, job->vertical,
                          job->acc, job->out))
        return std::nullopt;
    return Resized{std::move(job->out), tw, th};
}

Resized area_resize(Bytes samples, u32 sw, u32 sh, u32 tw, u32 th, Format format) {
    auto r = area_resized(samples, sw, sh, tw, th, format);
    if (!r) {
        warn(AREA_FAILED);
        return Resized{std::move(samples), sw, sh};
    }
    Bytes().swap(samples);
    return std::move(*r);
}

namespace {

// Colour with an alpha plane whose row r `alpha_row(r)` gives (sw bytes, or
// nothing), premultiplied and area-averaged to tw × th RGBA; the colour of
// row r `colour_row(r)` gives (cch × sw bytes, or nothing), or one pixel's
// colour for all (`one_colour`).
template <class ColourRow, class AlphaRow>
std::optional<Bytes> shrink_premultiplied(ColourRow&& colour_row, const std::uint8_t* one_colour, u32 cch,
                                          AlphaRow&& alpha_row, u32 sw, u32 sh, u32 tw, u32 th) {
    if (cch == 4 || u64(sw) * sh > MAX_IMAGE_PIXELS) return std::nullopt;
    auto job = area_job(sw, sh, tw, th, 4, true);
    if (!job) return std::nullopt;
    const PremulTable& pt = premul_table();
    // One colour: each alpha byte's premultiplied pixel, made once.
    std::array<std::uint8_t, 256 * 4> one{};
    if (one_colour) {
        std::uint8_t rgb[3];
        colour_at(std::span(one_colour, cch), cch, 0, rgb);
        for (int a = 0; a < 256; ++a) {
            const std::uint8_t* t = pt.row(std::uint8_t(a));
            one[a * 4] = t[rgb[0]], one[a * 4 + 1] = t[rgb[1]], one[a * 4 + 2] = t[rgb[2]], one[a * 4 + 3] = std::uint8_t(a);
        }
    }
    const auto fetch = [&](std::size_t r, Bytes& row) -> const std::uint8_t* {
        const std::uint8_t* alpha = alpha_row(r);
        if (!alpha) return nullptr;
        std::uint8_t* o = row.data();
        if (one_colour) {
            for (std::size_t p = 0; p < sw; ++p, o += 4) std::memcpy(o, &one[std::size_t(alpha[p]) * 4], 4);
            return row.data();
        }
        const std::uint8_t* c = colour_row(r);
        if (!c) return nullptr;
        // Opaque pixels keep their colour where the table says so.
        const bool copy_opaque = pt.opaque_kept;
        if (cch == 3) {
            for (std::size_t p = 0; p < sw; ++p, o += 4, c += 3) {
                const std::uint8_t a = alpha[p];
                if (a == 255 && copy_opaque) {
                    o[0] = c[0], o[1] = c[1], o[2] = c[2], o[3] = 255;
                    continue;
                }
                const std::uint8_t* t = pt.row(a);
                o[0] = t[c[0]], o[1] = t[c[1]], o[2] = t[c[2]], o[3] = a;
            }
        } else {
            for (std::size_t p = 0; p < sw; ++p, o += 4) {
                const std::uint8_t a = alpha[p];
                const std::uint8_t v = a == 255 && copy_opaque ? c[p] : pt.row(a)[c[p]];
                o[0] = o[1] = o[2] = v, o[3] = a;
            }
        }
        return row.data();
    };
    if (!area_shrink_rows(fetch, sw, sh, tw, th, 4, job->axis ? &*job->axis : nullptr, job->row, job->vertical,
                          job->acc, job->out))
        return std::nullopt;
    return std::move(job->out);
}

// The colour rows of samples held whole, or one pixel's colour for all.
template <class AlphaRow>
std::optional<Bytes> shrink_held_colour(std::span<const std::uint8_t> colour, Format colour_format,
                                        AlphaRow&& alpha_row, u32 sw, u32 sh, u32 tw, u32 th) {
    const u32 cch = channels(colour_format);
    if (cch == 4 || u64(sw) * sh > MAX_IMAGE_PIXELS || (colour.size() != u64(cch) * sw * sh && colour.size() != cch))
        return std::nullopt;
    const bool one = colour.size() == cch;
    const auto colour_row = [&](std::size_t r) -> const std::uint8_t* { return colour.data() + r * sw * cch; };
    return shrink_premultiplied(colour_row, one ? colour.data() : nullptr, cch, alpha_row, sw, sh, tw, th);
}

}  // namespace

std::optional<Bytes> area_shrink_premultiplied(std::span<const std::uint8_t> colour, Format colour_format,
                                               std::span<const std::uint8_t> alpha, u32 sw, u32 sh, u32 tw, u32 th) {
    if (alpha.size() != u64(sw) * sh) return std::nullopt;
    const auto row = [&](std::size_t r) -> const std::uint8_t* {
        return (r + 1) * sw > alpha.size() ? nullptr : alpha.data() + r * sw;
    };
    return shrink_held_colour(colour, colour_format, row, sw, sh, tw, th);
}

std::optional<Bytes> area_shrink_premultiplied_rows(std::span<const std::uint8_t> colour, Format colour_format,
                                                    const std::function<void(std::size_t, std::span<std::uint8_t>)>& alpha_row,
                                                    u32 sw, u32 sh, u32 tw, u32 th) {
    Bytes held;
    try {
        held.resize(sw);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
    const auto row = [&](std::size_t r) -> const std::uint8_t* {
        if (r >= sh) return nullptr;
        alpha_row(r, held);
        return held.data();
    };
    return shrink_held_colour(colour, colour_format, row, sw, sh, tw, th);
}

std::optional<Bytes> area_shrink_premultiplied_colour_rows(
    const std::function<bool(std::size_t, std::span<std::uint8_t>)>& colour_row, Format colour_format,
    std::span<const std::uint8_t> alpha, u32 sw, u32 sh, u32 tw, u32 th) {
    const u32 cch = channels(colour_format);
    if (cch == 4 || alpha.size() != u64(sw) * sh) return std::nullopt;
    Bytes held;
    try {
        held.resize(std::size_t(cch) * sw);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
    const auto colours = [&](std::size_t r) -> const std::uint8_t* {
        return r < sh && colour_row(r, held) ? held.data() : nullptr;
    };
    const auto row = [&](std::size_t r) -> const std::uint8_t* {
        return (r + 1) * sw > alpha.size() ? nullptr : alpha.data() + r * sw;
    };
    return shrink_premultiplied(colours, nullptr, cch, row, sw, sh, tw, th);
}

namespace {

// Adds `w` to the sums of the pixels whose bit is set in a row of `n`
// packed bytes (most significant bit first), marking the bytes that hold a
// set bit in `touched`; `sums` holds 8 × n entries. Returns whether any bit
// was set.
bool add_set_bits(std::uint32_t* sums, std::uint8_t* touched, const std::uint8_t* bits, std::size_t n,
                  std::uint32_t w) {
#if defined(__SSE2__)
    const __m128i high = _mm_setr_epi32(0x80, 0x40, 0x20, 0x10), low = _mm_setr_epi32(8, 4, 2, 1);
    const __m128i weight = _mm_set1_epi32(static_cast<int>(w));
#endif
    const auto add = [&](std::size_t k, std::uint8_t b) {
        touched[k] = 1;
        std::uint32_t* s = sums + 8 * k;
#if defined(__SSE2__)
        const __m128i v = _mm_set1_epi32(b);
        __m128i* lo = reinterpret_cast<__m128i*>(s);
        __m128i* hi = reinterpret_cast<__m128i*>(s + 4);
        const __m128i m0 = _mm_cmpeq_epi32(_mm_and_si128(v, high), high);
        const __m128i m1 = _mm_cmpeq_epi32(_mm_and_si128(v, low), low);
        _mm_storeu_si128(lo, _mm_add_epi32(_mm_loadu_si128(lo), _mm_and_si128(m0, weight)));
        _mm_storeu_si128(hi, _mm_add_epi32(_mm_loadu_si128(hi), _mm_and_si128(m1, weight)));
#else
        for (int i = 0; i < 8; ++i) s[i] += (b >> (7 - i)) & 1 ? w : 0;
#endif
    };
    bool any = false;
    std::size_t k = 0;
    // Runs of clear bytes are passed over eight at a time.
    for (; k + 8 <= n; k += 8) {
        std::uint64_t word;
        std::memcpy(&word, bits + k, 8);
        if (word == 0) continue;
        any = true;
        for (std::size_t i = 0; i < 8; ++i)
            if (bits[k + i] != 0) add(k + i, bits[k + i]);
    }
    for (; k < n; ++k)
        if (bits[k] != 0) any = true, add(k, bits[k]);
    return any;
}

// The horizontal pass of one row of bytes `v` into every fourth byte of
// `o`, each destination pixel's weights padded to `T` with zeros (`v`
// readable T bytes past the row); pixels whose span lies in bytes of
// `touched` that are clear keep what `o` holds.
template <std::size_t T>
void area_row_padded(const std::uint8_t* v, const std::uint8_t* touched, const std::size_t* starts,
                     const std::uint32_t* weights, std::size_t tw, std::uint8_t* o) {
    for (std::size_t x = 0; x < tw; ++x, weights += T, o += 4) {
        const std::size_t from = starts[x];
        // Up to 8 taps the span lies in two bytes.
        if (T <= 8 && !touched[from / 8] && !touched[(from + T - 1) / 8]) continue;
        const std::uint8_t* p = v + from;
        std::uint32_t sum = 0;
        for (std::size_t j = 0; j < T; ++j) sum += weights[j] * p[j];
        *o = std::uint8_t(std::min<u32>(255, (sum + 32'768) >> 16));
    }
}

// The same for any count of taps.
void area_row_padded(std::size_t taps, const std::uint8_t* v, const std::uint8_t* touched,
                     const std::size_t* starts, const std::uint32_t* weights, std::size_t tw, std::uint8_t* o) {
    for (std::size_t x = 0; x < tw; ++x, weights += taps, o += 4) {
        const std::size_t from = starts[x];
        bool clear = true;
        for (std::size_t k = from / 8; clear && k <= (from + taps - 1) / 8; ++k) clear = !touched[k];
        if (clear) continue;
        const std::uint8_t* p = v + from;
        std::uint32_t sum = 0;
        for (std::size_t j = 0; j < taps; ++j) sum += weights[j] * p[j];
        *o = std::uint8_t(std::min<u32>(255, (sum + 32'768) >> 16));
    }
}

}  // namespace

std::optional<Bytes> area_shrink_stencil_bits(std::span<const std::uint8_t> colour, Format colour_format,
                                              const std::function<const std::uint8_t*(std::size_t)>& bits_row,
                                              std::uint8_t zero, std::uint8_t one, u32 sw, u32 sh, u32 tw, u32 th) {
    const u32 cch = channels(colour_format);
    // The limits of the reduction of the plane of bytes.
    if (cch == 4 || colour.size() != cch || u64(sw) * sh > MAX_IMAGE_PIXELS) return std::nullopt;
    if (tw < 1 || tw > sw || th < 1 || th > sh || sw > MAX_SOURCE_SIDE || sh > MAX_SOURCE_SIDE) return std::nullopt;
    if ((tw == sw && th == sh) || u64(tw) * th > MAX_IMAGE_PIXELS) return std::nullopt;
    if (tw != sw && (tw > MAX_TARGET_SIDE || th > MAX_TARGET_SIDE)) return std::nullopt;
    // Each channel's premultiplied byte for a clear and a set bit; the
    // distinct pairs that differ are averaged once each.
    const PremulTable& pt = premul_table();
    std::uint8_t rgb[3];
    colour_at(colour, cch, 0, rgb);
    std::array<std::uint8_t, 4> at_zero{}, at_one{};
    for (int c = 0; c < 3; ++c) at_zero[c] = pt.row(zero)[rgb[c]], at_one[c] = pt.row(one)[rgb[c]];
    at_zero[3] = zero, at_one[3] = one;
    struct Channel {
        std::uint8_t a, b;
        std::array<bool, 4> to{};
    };
    std::array<Channel, 4> channel_list{};
    std::size_t count = 0;
    for (int c = 0; c < 4; ++c) {
        if (at_zero[c] == at_one[c]) continue;
        auto same = std::find_if(channel_list.begin(), channel_list.begin() + count,
                                 [&](const Channel& v) { return v.a == at_zero[c] && v.b == at_one[c]; });
        if (same == channel_list.begin() + count) *same = Channel{at_zero[c], at_one[c]}, ++count;
        same->to[c] = true;
    }
    const std::span<const Channel> varying(channel_list.data(), count);
    const std::size_t nbytes = (std::size_t(sw) + 7) / 8;
    // The horizontal weights padded to the most any destination pixel
    // takes, or none where the width is kept.
    std::optional<AreaAxis> axis;
    std::vector<std::uint32_t> sums;
    Bytes vertical, touched;
    auto out = image_buffer(std::size_t(4) * tw * th);
    if (!out) return std::nullopt;
    try {
        if (tw != sw) {
            axis = AreaAxis::make(sw, tw);
            if (!axis) return std::nullopt;
        }
        sums.assign(nbytes * 8, 0u);
        vertical.assign(nbytes * 8 + (axis ? axis->taps : 0), 0);
        touched.assign(nbytes + (axis ? axis->taps : 0) / 8 + 2, 0);
        out->resize(std::size_t(4) * tw * th);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
    // Every pixel starts as a clear bit's; only what lies over a set bit is
    // averaged.
    {
        std::uint8_t* o = out->data();
        for (std::size_t p = 0; p < std::size_t(tw) * th; ++p, o += 4) std::memcpy(o, at_zero.data(), 4);
    }
    std::size_t last = SIZE_MAX;
    const std::uint8_t* src = nullptr;
    for (u32 y = 0; y < th; ++y) {
        bool any = false;
        const u64 first = u64(y) * sh / th, end = ceil_div(u64(y + 1) * sh, th);
        for (u64 r = first; r < end; ++r) {
            // Bits past the row's width in its last byte add to sums that
            // are never read.
            if (r != last) src = bits_row(std::size_t(r)), last = std::size_t(r);
            const std::uint32_t w = th == sh ? 65'536 : area_weight(sh, th, y, r);
            any = add_set_bits(sums.data(), touched.data(), src, nbytes, w) || any;
        }
        if (!any) continue;
        std::uint8_t* o = out->data() + std::size_t(4) * tw * y;
        for (const Channel& ch : varying) {
            // The vertical sum of a pixel is a × 65,536 + (b - a) × its set
            // rows' weight: a's own byte where no bit is set.
            const std::int32_t base = std::int32_t(ch.a) * 65'536 + 32'768, step = std::int32_t(ch.b) - ch.a;
#if defined(__SSE2__)
            const bool rising = step > 0;
            const __m128i start = _mm_set1_epi32(base);
            const __m128i magnitude = _mm_set1_epi16(static_cast<short>(rising ? step : -step));
#endif
            for (std::size_t k = 0; k < nbytes; ++k) {
                std::uint8_t* v = vertical.data() + 8 * k;
                if (!touched[k]) {
                    std::memset(v, ch.a, 8);
                    continue;
                }
                const std::uint32_t* s = sums.data() + 8 * k;
#if defined(__SSE2__)
                // The products of sums of at most 65,536 and a step of at
                // most 255 in 16-bit halves: the low half's product and the
                // high half's (0 or the step) shifted in.
                __m128i part[2];
                for (int h = 0; h < 2; ++h) {
                    const __m128i sum = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * h));
                    const __m128i product =
                        _mm_add_epi32(_mm_mullo_epi16(sum, magnitude), _mm_slli_epi32(_mm_mulhi_epu16(sum, magnitude), 16));
                    part[h] = _mm_srli_epi32(rising ? _mm_add_epi32(start, product) : _mm_sub_epi32(start, product), 16);
                }
                const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(part[0], part[1]), _mm_setzero_si128());
                _mm_storel_epi64(reinterpret_cast<__m128i*>(v), bytes);
#else
                for (int i = 0; i < 8; ++i)
                    v[i] = std::uint8_t(std::min<std::int32_t>(255, (base + step * std::int32_t(s[i])) >> 16));
#endif
            }
            // The first channel the pair stands for is averaged, the others
            // copied from it.
            const int lead = ch.to[0] ? 0 : ch.to[1] ? 1 : ch.to[2] ? 2 : 3;
            std::uint8_t* lo = o + lead;
            const std::size_t* starts = axis ? axis->starts.data() : nullptr;
            const std::uint32_t* weights = axis ? axis->padded.data() : nullptr;
            const std::uint8_t* v = vertical.data();
            const std::uint8_t* marks = touched.data();
            switch (axis ? axis->taps : 0) {
                case 0:
                    for (u32 x = 0; x < tw; ++x)
                        if (marks[x / 8]) lo[4 * x] = v[x];
                    break;
                case 1: area_row_padded<1>(v, marks, starts, weights, tw, lo); break;
                case 2: area_row_padded<2>(v, marks, starts, weights, tw, lo); break;
                case 3: area_row_padded<3>(v, marks, starts, weights, tw, lo); break;
                case 4: area_row_padded<4>(v, marks, starts, weights, tw, lo); break;
                case 5: area_row_padded<5>(v, marks, starts, weights, tw, lo); break;
                case 6: area_row_padded<6>(v, marks, starts, weights, tw, lo); break;
                case 7: area_row_padded<7>(v, marks, starts, weights, tw, lo); break;
                case 8: area_row_padded<8>(v, marks, starts, weights, tw, lo); break;
                default: area_row_padded(axis->taps, v, marks, starts, weights, tw, lo); break;
            }
            for (int c = lead + 1; c < 4; ++c)
                if (ch.to[c])
                    for (u32 x = 0; x < tw; ++x) o[4 * x + c] = lo[4 * x];
        }
        // The sums of the bytes marked are cleared for the next row.
        for (std::size_t k = 0; k < nbytes; ++k)
            if (touched[k]) std::memset(sums.data() + 8 * k, 0, 32), touched[k] = 0;
    }
    return out;
}

std::optional<Bytes> nearest_premultiplied_rgba(std::span<const std::uint8_t> colour, Format colour_format,
                                                std::span<const std::uint8_t> alpha, u32 sw, u32 sh, u32 tw, u32 th) {
    const u32 cch = channels(colour_format);
    if (cch == 4 || tw < 1 || th < 1 || tw > MAX_TARGET_SIDE || th > MAX_TARGET_SIDE ||
        u64(tw) * th > MAX_IMAGE_PIXELS || sw == 0 || sh == 0)
        return std::nullopt;
    auto out = image_buffer(std::size_t(4) * tw * th);
    if (!out) return std::nullopt;
    out->resize(std::size_t(4) * tw * th);
    const u64 stepy = (u64(sh) << 32) / th, stepx = (u64(sw) << 32) / tw;
    const PremulTable& pt = premul_table();
    const bool uniform = colour.size() == cch;
    std::uint8_t* o = out->data();
    for (u32 j = 0; j < th; ++j) {
        const u64 sy = (stepy / 2 + stepy * j) >> 32;
        for (u32 i = 0; i < tw; ++i, o += 4) {
            const u64 sx = (stepx / 2 + stepx * i) >> 32;
            const u64 p = sy * sw + sx;
            if (p >= alpha.size() || (!uniform && (p + 1) * cch > colour.size())) return std::nullopt;
            const std::uint8_t a = alpha[p];
            const std::uint8_t* t = pt.row(a);
            std::uint8_t rgb[3];
            colour_at(colour, cch, uniform ? 0 : p, rgb);
            o[0] = t[rgb[0]], o[1] = t[rgb[1]], o[2] = t[rgb[2]], o[3] = a;
        }
    }
    return out;
}

std::optional<std::vector<GridEntry>> grid_axis(u64 S, u64 D, bool smooth) {
    if (S < 1 || S > D) return std::nullopt;
    std::vector<GridEntry> out;
    try {
        out.reserve(D);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
    if (smooth) {
        for (u64 i = 0; i < D; ++i) {
            const unsigned __int128 m128 = (unsigned __int128)(S * 65'536) * (2 * i + 1) / (2 * D);
            if (m128 > UINT64_MAX) return std::nullopt;
            const u64 m = u64(m128);
            const u64 t = m > 32'768 ? m - 32'768 : 0;
            const u64 o = std::min(t, (S - 1) * 65'536);
            out.push_back({std::size_t(o / 65'536), std::size_t(std::min(S - 1, o / 65'536 + 1)), u32(o % 65'536)});
        }
    } else {
        const u64 step = (S << 32) / D;
        for (u64 i = 0; i < D; ++i) {
            const u64 pos = step / 2 + step * i;
            out.push_back({std::size_t(pos >> 32), std::size_t(pos >> 32), 0});
        }
    }
    return out;
}

std::optional<Bytes> enlarge_alpha(std::span<const std::uint8_t> alpha, u32 a, u32 b, u32 w, u32 h, bool smooth) {
    if (w == 0 || h == 0 || a == 0 || b == 0 || u64(w) * h > MAX_IMAGE_PIXELS) return std::nullopt;
    auto out = image_buffer(std::size_t(w) * h);
    if (!out) return std::nullopt;
    const auto cols = grid_axis(a, w, smooth);
    const auto rows = grid_axis(b, h, smooth);
    if (!cols || !rows) return std::nullopt;
    for (const GridEntry& r : *rows) {
        if ((r.i0 + 1) * a > alpha.size() || (r.i1 + 1) * a > alpha.size()) return std::nullopt;
        const std::uint8_t* p0 = alpha.data() + r.i0 * a;
        const std::uint8_t* p1 = alpha.data() + r.i1 * a;
        const u64 fy = r.f;
        for (const GridEntry& c : *cols) {
            if (c.i0 >= a || c.i1 >= a) return std::nullopt;
            const u64 fx = c.f;
            const u64 top = p0[c.i0] * (65'536 - fx) + fx * p0[c.i1];
            const u64 bottom = p1[c.i0] * (65'536 - fx) + fx * p1[c.i1];
            const u64 v = (top * (65'536 - fy) + bottom * fy + (u64(1) << 31)) >> 32;
            out->push_back(std::uint8_t(std::min<u64>(v, 255)));
        }
    }
    return out;
}

namespace {

// Places an axis-aligned or quarter-turned image on whole device pixels:
// `edges(from, to, lo, hi)` turns the device span of one image axis into
// the pixel boundaries lo ≤ hi it is placed between.
template <class Edges>
std::optional<Snapped> snap_onto_pixels(const Affine& t, u32 sw, u32 sh, Edges edges) {
    const auto [a, b, c, d, e, f] = t.m;
    const double w = sw, h = sh;
    const auto in_range = [](double v) { return v > -1'000'000.0 && v < 1'000'000.0; };
    double x0, x1, y0, y1;
    Snapped s;
    double width, height;
    if (std::abs(b * w) <= 0.01 && std::abs(c * h) <= 0.01) {
        edges(e, w * a + e, x0, x1);
        edges(f, h * d + f, y0, y1);
        width = x1 - x0, height = y1 - y0;
        const bool pa = a > 0, pd = d > 0;
        s.transform.m = {pa ? 1.0 : -1.0, 0, 0, pd ? 1.0 : -1.0, pa ? x0 : x1, pd ? y0 : y1};
    } else if (std::abs(a * w) <= 0.01 && std::abs(d * h) <= 0.01) {
        edges(e, h * c + e, x0, x1);
        edges(f, w * b + f, y0, y1);
        width = y1 - y0, height = x1 - x0;
        const bool pb = b > 0, pc = c > 0;
        s.transform.m = {0, pb ? 1.0 : -1.0, pc ? 1.0 : -1.0, 0, pc ? x0 : x1, pb ? y0 : y1};
    } else {
        return std::nullopt;
    }
    if (!(width >= 1) || !(height >= 1)) return std::nullopt;
    if (!in_range(x0) || !in_range(x1) || !in_range(y0) || !in_range(y1)) return std::nullopt;
    const auto to_u32 = [](double v) { return u32(std::clamp(v, 0.0, 4294967295.0)); };
    s.width = to_u32(width);
    s.height = to_u32(height);
    return s;
}

}  // namespace

std::optional<Snapped> snap_onto_touched_pixels(const Affine& t, u32 sw, u32 sh) {
    // An edge within this much of a pixel boundary lies on it.
    constexpr double kOnBoundary = 1.0 / 1024;
    return snap_onto_pixels(t, sw, sh, [](double from, double to, double& lo, double& hi) {
        lo = std::floor(std::min(from, to) + kOnBoundary), hi = std::ceil(std::max(from, to) - kOnBoundary);
    });
}

std::optional<Snapped> snap_minified_image(const Affine& t, u32 sw, u32 sh, u32 tw, u32 th) {
    // Each edge rounded to the nearest pixel boundary.
    const auto s = snap_onto_pixels(t, sw, sh, [](double from, double to, double& lo, double& hi) {
        const double p = std::floor(from + 0.5), q = std::floor(to + 0.5);
        lo = std::min(p, q), hi = std::max(p, q);
    });
    const auto near = [](u32 p, u32 q) { return (p > q ? p - q : q - p) <= 1; };
    if (!s || !near(s->width, tw) || !near(s->height, th)) return std::nullopt;
    return s;
}

void premultiply_rgba(std::span<std::uint8_t> bytes) {
    const PremulTable& pt = premul_table();
    const std::size_t n = bytes.size() / 4 * 4;
    for (std::size_t i = 0; i < n; i += 4) {
        const std::uint8_t* t = pt.row(bytes[i + 3]);
        bytes[i] = t[bytes[i]], bytes[i + 1] = t[bytes[i + 1]], bytes[i + 2] = t[bytes[i + 2]];
    }
}

// ----- convolution -----

namespace {

// The Catmull-Rom cubic (B = 0, C = 0.5), support radius 2.
double catmull_rom(double x) {
    x = std::abs(x);
    if (x < 1) return (1.5 * x - 2.5) * x * x + 1;
    if (x < 2) return ((-0.5 * x + 2.5) * x - 4) * x + 2;
    return 0;
}

inline std::uint8_t clamp_u8(std::int32_t v) { return std::uint8_t(std::clamp(v, 0, 255)); }
constexpr std::int32_t kRound = 1 << (FILTER_SHIFT - 1);

// Vertical pass over ch × w bytes per row: `rows` rows of `src` to the
// axis's destination rows in `dst`.
void vertical_pass(const ResizePlan::Axis& ax, const std::uint8_t* src, std::size_t row_bytes, std::uint8_t* dst,
                   std::vector<std::int32_t>& acc) {
    const std::size_t rows = ax.starts.size();
    acc.assign(row_bytes, 0);
    for (std::size_t y = 0; y < rows; ++y) {
        std::fill(acc.begin(), acc.end(), kRound);
        const std::uint32_t b = ax.offsets[y], e = ax.offsets[y + 1];
        for (std::uint32_t j = b; j < e; ++j) {
            const std::int32_t w = ax.weights[j];
            const std::uint8_t* s = src + std::size_t(ax.starts[y] + (j - b)) * row_bytes;
            std::int32_t* a = acc.data();
            for (std::size_t x = 0; x < row_bytes; ++x) a[x] += w * s[x];
        }
        std::uint8_t* o = dst + y * row_bytes;
        for (std::size_t x = 0; x < row_bytes; ++x) o[x] = clamp_u8(acc[x] >> FILTER_SHIFT);
    }
}

template <std::uint32_t CH>
void horizontal_row(const ResizePlan::Axis& ax, const std::uint8_t* src, std::uint8_t* dst) {
    const std::size_t cols = ax.starts.size();
    for (std::size_t x = 0; x < cols; ++x) {
        std::int32_t sum[CH];
        for (std::uint32_t c = 0; c < CH; ++c) sum[c] = kRound;
        const std::uint32_t b = ax.offsets[x], e = ax.offsets[x + 1];
        const std::uint8_t* p = src + std::size_t(ax.starts[x]) * CH;
        for (std::uint32_t j = b; j < e; ++j, p += CH) {
            const std::int32_t w = ax.weights[j];
            for (std::uint32_t c = 0; c < CH; ++c) sum[c] += w * p[c];
        }
        for (std::uint32_t c = 0; c < CH; ++c) dst[x * CH + c] = clamp_u8(sum[c] >> FILTER_SHIFT);
    }
}

void horizontal_pass(const ResizePlan::Axis& ax, std::uint32_t ch, const std::uint8_t* src, std::size_t sw,
                     std::size_t rows, std::uint8_t* dst) {
    const std::size_t tw = ax.starts.size();
    for (std::size_t y = 0; y < rows; ++y) {
        const std::uint8_t* s = src + y * sw * ch;
        std::uint8_t* d = dst + y * tw * ch;
        switch (ch) {
            case 1: horizontal_row<1>(ax, s, d); break;
            case 3: horizontal_row<3>(ax, s, d); break;
            default: horizontal_row<4>(ax, s, d); break;
        }
    }
}

// Premultiplied RGBA back to straight: colour limited to alpha, then
// divided with rounding.
void unpremultiply(std::span<std::uint8_t> px) {
    for (std::size_t i = 0; i + 4 <= px.size(); i += 4) {
        const std::uint32_t a = px[i + 3];
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t v = std::min<std::uint32_t>(px[i + c], a);
            px[i + c] = a == 0 ? 0 : std::uint8_t(std::min<std::uint32_t>(255, (v * 255 + a / 2) / a));
        }
    }
}

}  // namespace

std::optional<ResizePlan::Axis> filter_axis(std::uint32_t S, std::uint32_t D, Filter filter) {
    if (S == 0 || D == 0) return std::nullopt;
    ResizePlan::Axis ax;
    try {
        ax.starts.reserve(D);
        ax.offsets.reserve(std::size_t(D) + 1);
        ax.offsets.push_back(0);
        if (filter == Filter::Nearest) {
            const u64 step = (u64(S) << 32) / D;
            for (u64 i = 0; i < D; ++i) {
                ax.starts.push_back(std::uint32_t((step / 2 + step * i) >> 32));
                ax.weights.push_back(std::int16_t(1 << FILTER_SHIFT));
                ax.offsets.push_back(std::uint32_t(ax.weights.size()));
            }
            return ax;
        }
        const double scale = double(S) / D;
        const double fscale = std::max(scale, 1.0);
        const double support = 2 * fscale;
        std::vector<double> w;
        for (u64 i = 0; i < D; ++i) {
            const double center = (double(i) + 0.5) * scale;
            const std::int64_t lo = std::max<std::int64_t>(0, std::int64_t(std::floor(center - support)));
            const std::int64_t hi = std::min<std::int64_t>(S, std::int64_t(std::ceil(center + support)));
            w.clear();
            double sum = 0;
            for (std::int64_t j = lo; j < hi; ++j) {
                const double v = catmull_rom((double(j) + 0.5 - center) / fscale);
                w.push_back(v);
                sum += v;
            }
            // Trim taps without weight at both ends.
            std::size_t b = 0, e = w.size();
            while (b < e && w[b] == 0) ++b;
            while (e > b && w[e - 1] == 0) --e;
            if (b == e || !(sum > 0)) {
                // A point sample (cannot happen for a positive support).
                ax.starts.push_back(std::uint32_t(std::min<std::int64_t>(S - 1, std::int64_t(center))));
                ax.weights.push_back(std::int16_t(1 << FILTER_SHIFT));
            } else {
                ax.starts.push_back(std::uint32_t(lo + std::int64_t(b)));
                std::int32_t total = 0;
                std::size_t largest = ax.weights.size();
                for (std::size_t k = b; k < e; ++k) {
                    const auto q = std::int16_t(std::lround(w[k] / sum * (1 << FILTER_SHIFT)));
                    if (ax.weights.size() == largest || q > ax.weights[largest]) largest = ax.weights.size();
                    ax.weights.push_back(q);
                    total += q;
                }
                ax.weights[largest] = std::int16_t(ax.weights[largest] + ((1 << FILTER_SHIFT) - total));
            }
            ax.offsets.push_back(std::uint32_t(ax.weights.size()));
        }
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
    return ax;
}

std::optional<ResizePlan> ResizePlan::make(u32 sw, u32 sh, u32 tw, u32 th, u32 ch, Filter filter) {
    if (ch != 1 && ch != 3 && ch != 4) return std::nullopt;
    if (sw == 0 || sh == 0 || tw == 0 || th == 0) return std::nullopt;
    ResizePlan p;
    p.sw_ = sw, p.sh_ = sh, p.tw_ = tw, p.th_ = th, p.ch_ = ch;
    p.scratch_ = 0;
    if (filter == Filter::Nearest || (sw == tw && sh == th)) {
        // A direct pick: no scratch, nothing premultiplied.
        auto x = filter_axis(sw, tw, Filter::Nearest), y = filter_axis(sh, th, Filter::Nearest);
        if (!x || !y) return std::nullopt;
        p.x_ = std::move(*x), p.y_ = std::move(*y);
        p.nearest_ = true;
        return p;
    }
    if (sw != tw) {
        auto x = filter_axis(sw, tw, filter);
        if (!x) return std::nullopt;
        p.x_ = std::move(*x);
    }
    if (sh != th) {
        auto y = filter_axis(sh, th, filter);
        if (!y) return std::nullopt;
        p.y_ = std::move(*y);
    }
    if (ch == 4) p.scratch_ += u64(4) * sw * sh;
    if (sw != tw && sh != th) p.scratch_ += u64(ch) * sw * th;
    return p;
}

bool ResizePlan::run(std::span<const std::uint8_t> source, std::span<std::uint8_t> scratch,
                     std::span<std::uint8_t> out) const {
    const std::size_t in_bytes = std::size_t(ch_) * sw_ * sh_;
    if (source.size() < in_bytes || scratch.size() < scratch_ || out.size() < std::size_t(ch_) * tw_ * th_)
        return false;
    if (nearest_) {
        std::uint8_t* o = out.data();
        for (u32 y = 0; y < th_; ++y) {
            const std::uint8_t* row = source.data() + std::size_t(y_.starts[y]) * sw_ * ch_;
            for (u32 x = 0; x < tw_; ++x, o += ch_) std::memcpy(o, row + std::size_t(x_.starts[x]) * ch_, ch_);
        }
        return true;
    }
    const std::uint8_t* src = source.data();
    std::size_t used = 0;
    if (ch_ == 4) {
        std::memcpy(scratch.data(), src, in_bytes);
        premultiply_rgba(scratch.subspan(0, in_bytes));
        src = scratch.data();
        used = in_bytes;
    }
    std::vector<std::int32_t> acc;
    const std::size_t row_bytes = std::size_t(ch_) * sw_;
    if (sw_ != tw_ && sh_ != th_) {
        std::uint8_t* mid = scratch.data() + used;
        vertical_pass(y_, src, row_bytes, mid, acc);
        horizontal_pass(x_, ch_, mid, sw_, th_, out.data());
    } else if (sh_ != th_) {
        vertical_pass(y_, src, row_bytes, out.data(), acc);
    } else {
        horizontal_pass(x_, ch_, src, sw_, sh_, out.data());
    }
    if (ch_ == 4) unpremultiply(out.subspan(0, std::size_t(4) * tw_ * th_));
    return true;
}

bool ResizePlan::run_rows(const std::function<bool(std::size_t, std::span<std::uint8_t>)>& row,
                          std::span<std::uint8_t> out) const {
    if (ch_ != 1 && ch_ != 3) return false;
    const std::size_t row_bytes = std::size_t(ch_) * sw_, out_row = std::size_t(ch_) * tw_;
    if (out.size() < out_row * th_) return false;
    // The source rows destination row y reads: [first[y], end[y]).
    const bool vertical = !nearest_ && sh_ != th_;
    std::vector<std::uint32_t> first(th_), end(th_);
    for (u32 y = 0; y < th_; ++y) {
        first[y] = nearest_ ? y_.starts[y] : vertical ? y_.starts[y] : y;
        end[y] = vertical ? first[y] + (y_.offsets[y + 1] - y_.offsets[y]) : first[y] + 1;
        if (end[y] > sh_ || end[y] <= first[y]) return false;
    }
    // Rows held at once: from the lowest first row still to come to the
    // highest end row reached so far.
    std::vector<std::uint32_t> low(th_);
    for (u32 y = th_; y-- > 0;) low[y] = y + 1 < th_ ? std::min(first[y], low[y + 1]) : first[y];
    std::size_t held = 1;
    std::uint32_t reached = 0;
    for (u32 y = 0; y < th_; ++y) {
        reached = std::max(reached, end[y]);
        held = std::max<std::size_t>(held, reached - low[y]);
    }
    auto ring = zeroed_buffer(held * row_bytes), mid = zeroed_buffer(vertical && sw_ != tw_ ? row_bytes : 0);
    if (!ring || !mid) return false;
    std::vector<std::int32_t> acc;
    try {
        acc.assign(vertical ? row_bytes : 0, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const auto at = [&](std::uint32_t r) { return ring->data() + std::size_t(r % held) * row_bytes; };
    std::uint32_t next = 0;
    const auto read_to = [&](std::uint32_t stop) {
        for (; next < stop; ++next)
            if (!row(next, std::span(at(next), row_bytes))) return false;
        return true;
    };
    for (u32 y = 0; y < th_; ++y) {
        if (!read_to(end[y])) return false;
        std::uint8_t* o = out.data() + std::size_t(y) * out_row;
        if (nearest_) {
            const std::uint8_t* s = at(first[y]);
            for (u32 x = 0; x < tw_; ++x, o += ch_) std::memcpy(o, s + std::size_t(x_.starts[x]) * ch_, ch_);
            continue;
        }
        const std::uint8_t* line = at(first[y]);
        if (vertical) {
            std::fill(acc.begin(), acc.end(), kRound);
            const std::uint32_t b = y_.offsets[y], e = y_.offsets[y + 1];
            for (std::uint32_t j = b; j < e; ++j) {
                const std::int32_t w = y_.weights[j];
                const std::uint8_t* s = at(first[y] + (j - b));
                std::int32_t* a = acc.data();
                for (std::size_t x = 0; x < row_bytes; ++x) a[x] += w * s[x];
            }
            std::uint8_t* v = sw_ != tw_ ? mid->data() : o;
            for (std::size_t x = 0; x < row_bytes; ++x) v[x] = clamp_u8(acc[x] >> FILTER_SHIFT);
            if (sw_ == tw_) continue;
            line = mid->data();
        }
        if (ch_ == 1)
            horizontal_row<1>(x_, line, o);
        else
            horizontal_row<3>(x_, line, o);
    }
    return read_to(sh_);
}

std::optional<Resized> resized_image_rows(const ResamplerConfig& config,
                                          const std::function<bool(std::size_t, std::span<std::uint8_t>)>& row, u32 sw,
                                          u32 sh, u32 tw, u32 th, Format format, bool interpolate) {
    const u32 ch = channels(format);
    if (ch == 4) return std::nullopt;
    const u64 n = u64(ch) * sw * sh;
    if (!resampling_byte_len(sw, sh, tw, th, ch, n, interpolate).first) return std::nullopt;
    const auto plan = ResizePlan::make(sw, sh, tw, th, ch, interpolate ? config.filter : Filter::Nearest);
    if (!plan) return std::nullopt;
    // The whole resize's own refusals, so that both answer alike.
    if (interpolate && sw != tw && sh != th && u64(sw) * std::max<u64>(th, MIN_INTERMEDIATE_ROWS) > MAX_IMAGE_PIXELS)
        return std::nullopt;
    auto out = zeroed_buffer(std::size_t(ch) * tw * th);
    if (!out || !plan->run_rows(row, *out)) return std::nullopt;
    return Resized{std::move(*out), tw, th};
}

std::optional<Resized> resized_image_data(const ResamplerConfig& config, std::span<const std::uint8_t> samples, u32 sw,
                                          u32 sh, u32 tw, u32 th, Format format, bool interpolate) {
    const u32 ch = channels(format);
    if (!resampling_byte_len(sw, sh, tw, th, ch, samples.size(), interpolate).first) return std::nullopt;
    if (samples.size() < u64(ch) * sw * sh) return std::nullopt;
    const auto plan = ResizePlan::make(sw, sh, tw, th, ch, interpolate ? config.filter : Filter::Nearest);
    if (!plan) return std::nullopt;
    u64 estimate = 0;
    if (interpolate && (sw != tw || sh != th)) {
        const bool both = sw != tw && sh != th;
        const u64 rows = u64(sw) * std::max<u64>(th, MIN_INTERMEDIATE_ROWS);
        if (both && rows > MAX_IMAGE_PIXELS) return std::nullopt;
        if (ch == 4) {
            if (u64(sw) * sh > MAX_IMAGE_PIXELS) return std::nullopt;
            estimate = u64(4) * sw * sh + (both ? 4 * rows : 0);
            if (estimate > MAX_INTERMEDIATE_BYTES) return std::nullopt;
        } else {
            estimate = both ? u64(ch) * rows : 0;
        }
    }
    if (plan->scratch_bytes() > estimate) return std::nullopt;
    auto out = zeroed_buffer(std::size_t(ch) * tw * th);
    auto scratch = zeroed_buffer(std::size_t(plan->scratch_bytes()));
    if (!out || !scratch) return std::nullopt;
    if (!plan->run(samples, *scratch, *out)) return std::nullopt;
    return Resized{std::move(*out), tw, th};
}

namespace {

// The RGBA resize's own refusals (the gray one refuses less).
bool black_rgba_refused(u32 sw, u32 sh, u32 tw, u32 th, bool interpolate) {
    if (!resampling_byte_len(sw, sh, tw, th, 4, u64(4) * sw * sh, interpolate).first) return true;
    if (interpolate && (sw != tw || sh != th)) {
        const bool both = sw != tw && sh != th;
        const u64 rows = u64(sw) * std::max<u64>(th, MIN_INTERMEDIATE_ROWS);
        if ((both && rows > MAX_IMAGE_PIXELS) || u64(sw) * sh > MAX_IMAGE_PIXELS) return true;
        if (u64(4) * sw * sh + (both ? 4 * rows : 0) > MAX_INTERMEDIATE_BYTES) return true;
    }
    return false;
}

// Black RGBA of a resized gray alpha plane.
std::optional<Bytes> black_rgba_of(const Bytes& gray, u32 tw, u32 th) {
    auto out = zeroed_buffer(std::size_t(4) * tw * th);
    if (!out) return std::nullopt;
    const std::uint8_t* a = gray.data();
    std::uint8_t* o = out->data();
    for (std::size_t i = 0, n = std::size_t(tw) * th; i < n; ++i) o[4 * i + 3] = a[i];
    return out;
}

}  // namespace

std::optional<Bytes> resized_black_rgba_rows(const ResamplerConfig& config,
                                             const std::function<bool(std::size_t, std::span<std::uint8_t>)>& alpha_row,
                                             u32 sw, u32 sh, u32 tw, u32 th, bool interpolate) {
    if (black_rgba_refused(sw, sh, tw, th, interpolate)) return std::nullopt;
    const auto gray = resized_image_rows(config, alpha_row, sw, sh, tw, th, Format::Gray, interpolate);
    if (!gray) return std::nullopt;
    return black_rgba_of(gray->samples, tw, th);
}

std::optional<Bytes> resized_black_rgba(const ResamplerConfig& config, std::span<const std::uint8_t> alpha, u32 sw,
                                        u32 sh, u32 tw, u32 th, bool interpolate) {
    if (alpha.size() != u64(sw) * sh || black_rgba_refused(sw, sh, tw, th, interpolate)) return std::nullopt;
    const auto gray = resized_image_data(config, alpha, sw, sh, tw, th, Format::Gray, interpolate);
    if (!gray) return std::nullopt;
    return black_rgba_of(gray->samples, tw, th);
}

Resized resize_image_data(const ResamplerConfig& config, Bytes samples, u32 sw, u32 sh, u32 tw, u32 th,
                          Format format, bool interpolate) {
    auto r = resized_image_data(config, samples, sw, sh, tw, th, format, interpolate);
    if (!r) {
        warn(RESIZE_FAILED);
        return Resized{std::move(samples), sw, sh};
    }
    Bytes().swap(samples);
    return std::move(*r);
}

}  // namespace lurra::resample
