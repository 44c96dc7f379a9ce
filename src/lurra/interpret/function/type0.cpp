#include "lurra/interpret/function/type0.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lurra/interpret/cache.h"

namespace lurra_interpret::function::type0 {

using lurra_syntax::object::Stream;

namespace {

constexpr std::uint64_t TABLE_KEY = 0x5459504530544142ULL;  // "TYPE0TAB"

// Checked product of the Size entries; nothing on overflow.
std::optional<std::uint64_t> positions_of(const ShortVec<std::uint32_t>& size) {
    std::uint64_t product = 1;
    for (std::uint32_t s : size)
        if (__builtin_mul_overflow(product, static_cast<std::uint64_t>(s), &product))
            return std::nullopt;
    return product;
}

std::vector<std::uint32_t> unpack(lurra_syntax::byte_reader::Bytes data, std::uint8_t bits,
                                  std::uint64_t wanted) {
    const std::uint64_t available = data.size() * 8ULL / bits;
    const std::uint64_t count = std::min(wanted, available);
    std::vector<std::uint32_t> out;
    out.reserve(count);
    if (bits == 8) {
        out.assign(data.begin(), data.begin() + count);
        return out;
    }
    if (bits == 16) {
        for (std::uint64_t k = 0; k < count; ++k)
            out.push_back(static_cast<std::uint32_t>(data[2 * k]) << 8 | data[2 * k + 1]);
        return out;
    }
    std::uint64_t bit = 0;
    for (std::uint64_t k = 0; k < count; ++k) {
        std::uint64_t v = 0;
        for (std::uint8_t b = 0; b < bits; ++b, ++bit)
            v = v << 1 | ((data[bit >> 3] >> (7 - (bit & 7))) & 1);
        out.push_back(static_cast<std::uint32_t>(v));
    }
    return out;
}

// The decoded, unpacked table of a stream; nothing when it cannot be decoded.
std::optional<SampleTable> decode_table(const Stream& stream, std::uint8_t bits,
                                        std::uint64_t wanted) {
    // The table needs this many bytes; a chain of filters gets room for a
    // step that shrinks what it is given.
    const std::uint64_t needed = (wanted * bits + 7) / 8;
    auto decoded = stream.decoded_within(needed * 2 + 64);
    if (!decoded) return std::nullopt;
    return std::make_shared<const std::vector<std::uint32_t>>(
        unpack(decoded->bytes(), bits, wanted));
}

}  // namespace

std::optional<Type0> Type0::make(const Stream& stream, BuildState& state) {
    const auto& dict = stream.dict;
    Type0 t;
    auto bits = dict.get<std::uint8_t>("BitsPerSample");
    if (!bits || std::find(std::begin(VALID_BITS_PER_SAMPLE), std::end(VALID_BITS_PER_SAMPLE),
                           *bits) == std::end(VALID_BITS_PER_SAMPLE))
        return std::nullopt;
    t.bits_per_sample = *bits;
    auto domain = dict.get<Pairs>("Domain");
    auto range = dict.get<Pairs>("Range");
    if (!domain || !range || range->empty()) return std::nullopt;
    t.clamper.domain = *domain;
    t.clamper.range = *range;
    t.outputs = static_cast<std::uint32_t>(range->size());
    auto size = dict.get<ShortVec<std::uint32_t>>("Size");
    if (!size) return std::nullopt;
    t.size = *size;
    if (auto encode = dict.get<Pairs>("Encode")) {
        t.encode = *encode;
    } else {
        for (std::uint32_t s : t.size)
            t.encode.push_back({0.0f, s == 0 ? 0.0f : static_cast<float>(s - 1)});
    }
    auto positions = positions_of(t.size);
    if (!positions || *positions > TYPE0_POSITION_LIMIT) return std::nullopt;
    std::uint64_t values = 0;
    if (__builtin_mul_overflow(*positions, static_cast<std::uint64_t>(t.outputs), &values) ||
        values > TYPE0_VALUE_LIMIT)
        return std::nullopt;
    t.decode = dict.get<Pairs>("Decode").value_or(*range);

    // The table: counted once per build and shared through the cache, both
    // by the content of the stream.
    auto raw = stream.raw_data();
    const cache::Key128 key = cache::KeyHasher().u64(TABLE_KEY).bytes(dict.text()).bytes(raw->bytes()).finish();
    const bool counted = state.counted_tables.contains(key);
    if (!counted && state.samples_used + values > TYPE0_VALUE_LIMIT) return std::nullopt;
    auto build = [&] { return decode_table(stream, t.bits_per_sample, values); };
    auto table = state.cache ? state.cache->get_or_insert_with<SampleTable>(key, build) : build();
    if (!table) return std::nullopt;
    t.samples = *table;
    if (!counted) {
        state.samples_used += values;
        state.counted_tables.insert(key);
    }

    std::uint64_t stride = 1;
    for (std::uint32_t s : t.size) {
        t.strides.push_back(stride);
        if (__builtin_mul_overflow(stride, static_cast<std::uint64_t>(s), &stride)) stride = UINT64_MAX;
    }
    return t;
}

std::optional<Values> Type0::interpolate(std::span<const float> x,
                                         std::span<const std::uint32_t> lo,
                                         std::span<const std::uint32_t> hi,
                                         std::span<std::uint32_t> key, std::size_t depth) const {
    const std::size_t inputs = std::min({x.size(), lo.size(), hi.size()});
    if (depth >= inputs) {
        const std::size_t dims = std::min({size.size(), strides.size(), key.size()});
        std::uint64_t offset = 0;
        for (std::size_t i = 0; i < dims; ++i) {
            if (key[i] >= size[i]) return std::nullopt;
            std::uint64_t step = 0;
            if (__builtin_mul_overflow(static_cast<std::uint64_t>(key[i]), strides[i], &step) ||
                __builtin_add_overflow(offset, step, &offset))
                return std::nullopt;
        }
        std::uint64_t first = 0, end = 0;
        if (__builtin_mul_overflow(offset, static_cast<std::uint64_t>(outputs), &first) ||
            __builtin_add_overflow(first, static_cast<std::uint64_t>(outputs), &end) ||
            end > samples->size())
            return std::nullopt;
        Values out;
        for (std::uint64_t k = first; k < end; ++k) out.push_back(static_cast<float>((*samples)[k]));
        return out;
    }
    key[depth] = lo[depth];
    auto r_lo = interpolate(x, lo, hi, key, depth + 1);
    if (!r_lo || lo[depth] == hi[depth]) return r_lo;
    key[depth] = hi[depth];
    auto r_hi = interpolate(x, lo, hi, key, depth + 1);
    if (!r_hi) return std::nullopt;
    const float l = static_cast<float>(lo[depth]), h = static_cast<float>(hi[depth]);
    const float f = (x[depth] - l) / (h - l);
    Values out;
    const std::size_t n = std::min(r_lo->size(), r_hi->size());
    for (std::size_t j = 0; j < n; ++j) out.push_back((*r_lo)[j] + ((*r_hi)[j] - (*r_lo)[j]) * f);
    return out;
}

namespace {
constexpr std::size_t FAST_OUTPUTS = SMALL_OUTPUTS;
constexpr std::size_t FAST_INPUTS = 32;

std::uint32_t to_index(float v) {
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0f) return UINT32_MAX;
    return static_cast<std::uint32_t>(v);
}
}  // namespace

namespace {

// The n samples at grid position `offset` of a table of `count` values, as
// floats; false past the table.
[[gnu::always_inline]] inline bool fetch_samples(const std::uint32_t* table, std::uint64_t count, std::size_t n,
                                                 std::uint64_t offset, float* out) {
    const std::uint64_t first = offset * n;
    if (first + n > count) return false;
    const std::uint32_t* s = table + first;
    for (std::size_t j = 0; j < n; ++j) out[j] = static_cast<float>(s[j]);
    return true;
}

// The interpolation of `interpolate` over fixed arrays: the same mixing
// order, no allocation. False where a needed sample is missing.
struct FastInterpolation {
    const std::uint32_t* samples;
    std::uint64_t sample_count;
    const std::uint32_t* size;
    const std::uint64_t* strides;
    std::size_t outputs;
    const float* x;
    const std::uint32_t* lo;
    const std::uint32_t* hi;
    std::size_t inputs;

    bool run(std::size_t depth, std::uint64_t offset, float* out) const {
        const std::size_t n = outputs;
        if (depth == inputs) return fetch_samples(samples, sample_count, n, offset, out);
        if (lo[depth] >= size[depth]) return false;
        if (!run(depth + 1, offset + lo[depth] * strides[depth], out)) return false;
        if (lo[depth] == hi[depth]) return true;
        if (hi[depth] >= size[depth]) return false;
        float upper[FAST_OUTPUTS];
        if (!run(depth + 1, offset + hi[depth] * strides[depth], upper)) return false;
        const float l = static_cast<float>(lo[depth]), h = static_cast<float>(hi[depth]);
        const float t = (x[depth] - l) / (h - l);
        for (std::size_t j = 0; j < n; ++j) out[j] = out[j] + (upper[j] - out[j]) * t;
        return true;
    }
};

}  // namespace

namespace {

float clamp_to_domain(float v, float lo, float hi) {
    if (std::isnan(v)) return hi;
    return std::max(lo, std::min(v, hi));
}

}  // namespace

namespace {

// Sample coordinates below this are split into grid lines by integer
// truncation; from here on every float is a whole number.
constexpr float EXACT_INDEX_LIMIT = 8388608.0f;  // 2^23

// The grid lines either side of a sample coordinate: to_index of its floor
// and of its ceiling. For 0 <= v < 2^23 truncation is the floor, and the
// ceiling is the next line exactly when v has a fraction; elsewhere (NaN,
// negative or whole values) the library's rounding is used.
inline void grid_lines(float v, std::uint32_t& lo, std::uint32_t& hi) {
    if (v >= 0.0f && v < EXACT_INDEX_LIMIT) {
        lo = static_cast<std::uint32_t>(v);
        hi = lo + (static_cast<float>(lo) != v ? 1u : 0u);
        return;
    }
    lo = to_index(std::floor(v));
    hi = to_index(std::ceil(v));
}

}  // namespace

std::optional<Values> Type0::eval_small(std::span<const float> inputs) const {
    float v[FAST_OUTPUTS];
    const int k = eval_small_into(inputs, v);
    if (k < 0) return std::nullopt;
    Values out;
    for (int j = 0; j < k; ++j) out.push_back(v[j]);
    return out;
}

namespace {

// The grid position of one or two inputs: sample coordinates and the grid
// lines either side.
struct SmallPosition {
    std::size_t inputs = 0;
    float x[2] = {};
    std::uint32_t lo[2] = {}, hi[2] = {};
    std::uint32_t size[2] = {};
    std::uint64_t strides[2] = {};
};

template <std::size_t N>
int small_decode(const Type0& f, std::size_t n, const float* v, float* result);

// The interpolation, decoding and Range clamp of `eval_small` for N outputs
// (0: the table's own count, read at run time), the table's facts read once.
template <std::size_t N>
int small_interpolation(const Type0& f, const SmallPosition& p, float* result) {
    const std::size_t n = N != 0 ? N : f.outputs;
    const std::uint32_t* table = f.samples->data();
    const std::uint64_t count = f.samples->size();
    // The samples at one grid position; false past the table.
    const auto fetch = [&](std::uint64_t offset, float* out) { return fetch_samples(table, count, n, offset, out); };
    // Along input `d` from `offset`: the lower grid line, mixed with the
    // upper one when they differ (the last input innermost). Lines that
    // differ are neighbours below 2^23 (`grid_lines`), so the distance
    // between them is exactly 1 and the fraction is x - lo itself.
    const auto along = [&](std::size_t d, std::uint64_t offset, float* out, auto&& inner) {
        if (p.lo[d] >= p.size[d]) return false;
        if (!inner(offset + p.lo[d] * p.strides[d], out)) return false;
        if (p.lo[d] == p.hi[d]) return true;
        if (p.hi[d] >= p.size[d]) return false;
        float upper[SMALL_OUTPUTS];
        if (!inner(offset + p.hi[d] * p.strides[d], upper)) return false;
        const float t = p.x[d] - static_cast<float>(p.lo[d]);
        for (std::size_t j = 0; j < n; ++j) out[j] = out[j] + (upper[j] - out[j]) * t;
        return true;
    };
    float v[SMALL_OUTPUTS];
    bool found;
    if (p.inputs == 1) {
        found = along(0, 0, v, fetch);
    } else {
        const auto last = [&](std::uint64_t offset, float* out) { return along(1, offset, out, fetch); };
        found = along(0, 0, v, last);
    }
    if (!found) return -1;
    return small_decode<N>(f, N != 0 ? N : n, v, result);
}

// The decoding and Range clamp of `eval_small` of n interpolated values
// (n is N when N is not 0).
template <std::size_t N>
[[gnu::always_inline]] inline int small_decode(const Type0& f, std::size_t n, const float* v, float* result) {
    // Decode, then the Range clamp of `Clamper::clamp_output` (NaN bounds
    // ignored, a NaN value the max, then at least the min).
    const float scale =
        f.bits_per_sample == 32 ? 4294967295.0f : static_cast<float>((1ULL << f.bits_per_sample) - 1);
    const std::size_t k = std::min<std::size_t>(n, f.decode.size());
    const auto* decode = f.decode.data();
    const auto& range = f.clamper.range;
    const std::size_t clamped = range ? std::min(k, range->size()) : 0;
    const auto* bounds = range ? range->data() : nullptr;
    for (std::size_t j = 0; j < k; ++j) {
        float r = decode[j].first + v[j] * (decode[j].second - decode[j].first) / scale;
        if (j < clamped) {
            r = clamp_to_range(r, bounds[j].first, bounds[j].second);
        }
        result[j] = r;
    }
    return static_cast<int>(k);
}

// The samples along the second input at grid column `i` of the first,
// interpolated at the second input's position, from the cache or fetched
// into the older of its two columns; `ok` is false when a fetch falls past
// the table.
[[gnu::always_inline]] inline const SmallRowCache::Column& cached_column(SmallRowCache& cache, const SmallPosition& p,
                                                                         const std::uint32_t* table,
                                                                         std::uint64_t count, std::size_t n,
                                                                         std::uint32_t i) {
    for (const auto& c : cache.columns)
        if (c.index == i) return c;
    SmallRowCache::Column& c = cache.columns[cache.next];
    cache.next ^= 1;
    c.index = i;
    const std::uint64_t offset = std::uint64_t{i} * p.strides[0];
    c.ok = false;
    if (p.lo[1] >= p.size[1]) return c;
    if (!fetch_samples(table, count, n, offset + p.lo[1] * p.strides[1], c.v)) return c;
    if (p.lo[1] != p.hi[1]) {
        if (p.hi[1] >= p.size[1]) return c;
        float upper[SMALL_OUTPUTS];
        if (!fetch_samples(table, count, n, offset + p.hi[1] * p.strides[1], upper)) return c;
        const float t = p.x[1] - static_cast<float>(p.lo[1]);
        for (std::size_t j = 0; j < n; ++j) c.v[j] = c.v[j] + (upper[j] - c.v[j]) * t;
    }
    c.ok = true;
    return c;
}

// `small_interpolation` of two inputs with the interpolation along the
// second one at a grid column taken from, or kept in, the cache: the same
// fetches, failures and arithmetic in the same order.
template <std::size_t N>
int small_interpolation_cached(const Type0& f, const SmallPosition& p, float input_y, SmallRowCache& cache,
                               float* result) {
    const std::size_t n = N != 0 ? N : f.outputs;
    std::uint32_t y_bits = 0;
    std::memcpy(&y_bits, &p.x[1], sizeof y_bits);
    if (cache.owner != &f || cache.y_bits != y_bits || cache.y_lo != p.lo[1] || cache.y_hi != p.hi[1]) {
        cache.owner = &f;
        cache.y_bits = y_bits, cache.y_lo = p.lo[1], cache.y_hi = p.hi[1];
        cache.columns[0].index = cache.columns[1].index = ~std::uint64_t{0};
    }
    cache.has_input = true;
    std::memcpy(&cache.input_bits, &input_y, sizeof cache.input_bits);
    const std::uint32_t* table = f.samples->data();
    const std::uint64_t count = f.samples->size();
    const auto column = [&](std::uint32_t i) -> const SmallRowCache::Column& {
        return cached_column(cache, p, table, count, n, i);
    };
    if (p.lo[0] >= p.size[0]) return -1;
    const auto& low = column(p.lo[0]);
    if (!low.ok) return -1;
    float v[SMALL_OUTPUTS];
    for (std::size_t j = 0; j < n; ++j) v[j] = low.v[j];
    if (p.lo[0] != p.hi[0]) {
        if (p.hi[0] >= p.size[0]) return -1;
        const auto& high = column(p.hi[0]);
        if (!high.ok) return -1;
        const float t = p.x[0] - static_cast<float>(p.lo[0]);
        for (std::size_t j = 0; j < n; ++j) v[j] = v[j] + (high.v[j] - v[j]) * t;
    }
    return small_decode<N>(f, N != 0 ? N : n, v, result);
}

// The clamped, encoded sample coordinate of input `i` of `eval_small_into`
// and its grid lines.
[[gnu::always_inline]] inline void axis_position(const Type0& f, std::size_t i, float v, SmallPosition& p) {
    p.size[i] = f.size[i];
    p.strides[i] = f.strides[i];
    if (i < f.clamper.domain.size()) {
        const auto d = f.clamper.domain[i];
        v = clamp_to_domain(v, d.first, d.second);
        if (i < f.encode.size()) {
            const auto en = f.encode[i];
            const float e = en.first + (v - d.first) * (en.second - en.first) / (d.second - d.first);
            const float top = p.size[i] == 0 ? 0.0f : static_cast<float>(p.size[i] - 1);
            v = std::isnan(e) ? 0.0f : std::clamp(e, 0.0f, top);
        }
    }
    p.x[i] = v;
    grid_lines(v, p.lo[i], p.hi[i]);
}

// The sample coordinates of one or two inputs.
[[gnu::always_inline]] inline SmallPosition small_position(const Type0& f, std::span<const float> inputs) {
    SmallPosition p;
    p.inputs = std::min<std::size_t>(inputs.size(), 2);
    for (std::size_t i = 0; i < p.inputs; ++i) axis_position(f, i, inputs[i], p);
    return p;
}

}  // namespace

int Type0::eval_small_into(std::span<const float> inputs, float* result, SmallRowCache& cache) const {
    if (inputs.size() < 2 || !evaluates_small(2)) return eval_small_into(inputs, result);
    // The second input's coordinate is the one worked out for the same
    // input value before.
    SmallPosition p;
    p.inputs = 2;
    axis_position(*this, 0, inputs[0], p);
    std::uint32_t in_bits = 0;
    std::memcpy(&in_bits, &inputs[1], sizeof in_bits);
    if (cache.owner == this && cache.has_input && cache.input_bits == in_bits) {
        std::memcpy(&p.x[1], &cache.y_bits, sizeof p.x[1]);
        p.lo[1] = cache.y_lo, p.hi[1] = cache.y_hi;
        p.size[1] = size[1], p.strides[1] = strides[1];
    } else {
        axis_position(*this, 1, inputs[1], p);
    }
    switch (outputs) {
        case 1: return small_interpolation_cached<1>(*this, p, inputs[1], cache, result);
        case 3: return small_interpolation_cached<3>(*this, p, inputs[1], cache, result);
        case 4: return small_interpolation_cached<4>(*this, p, inputs[1], cache, result);
        default: return small_interpolation_cached<0>(*this, p, inputs[1], cache, result);
    }
}

namespace {

// `eval_small_into` with the cache along a row of one second input, N
// outputs: the second input's position, the column reset, the Domain,
// Encode, Decode and Range constants taken once; each point then takes the
// same steps in the same order as `small_interpolation_cached`.
// With `Plain`, every output is decoded and has a Range pair with no NaN
// bound, so the clamp needs no test of the bounds.
template <std::size_t N, bool Plain>
void small_row(const Type0& f, const float* xs, std::size_t count, float y, float* out, int* counts,
               SmallRowCache& cache) {
    SmallPosition p;
    p.inputs = 2;
    axis_position(f, 1, y, p);
    std::uint32_t y_bits = 0, in_bits = 0;
    std::memcpy(&y_bits, &p.x[1], sizeof y_bits);
    std::memcpy(&in_bits, &y, sizeof in_bits);
    if (cache.owner != &f || cache.y_bits != y_bits || cache.y_lo != p.lo[1] || cache.y_hi != p.hi[1]) {
        cache.owner = &f;
        cache.y_bits = y_bits, cache.y_lo = p.lo[1], cache.y_hi = p.hi[1];
        cache.columns[0].index = cache.columns[1].index = ~std::uint64_t{0};
    }
    cache.has_input = true;
    cache.input_bits = in_bits;
    const std::uint32_t* table = f.samples->data();
    const std::uint64_t table_count = f.samples->size();
    const auto column = [&](std::uint32_t i) -> const SmallRowCache::Column& {
        return cached_column(cache, p, table, table_count, N, i);
    };
    // The first input's clamp and encoding, as `axis_position` takes them.
    p.size[0] = f.size[0];
    p.strides[0] = f.strides[0];
    const bool clamps = !f.clamper.domain.empty();
    const bool encodes = clamps && !f.encode.empty();
    const auto d = clamps ? f.clamper.domain[0] : std::remove_cvref_t<decltype(f.clamper.domain[0])>{};
    const auto en = encodes ? f.encode[0] : std::remove_cvref_t<decltype(f.encode[0])>{};
    const float en_span = en.second - en.first, d_span = d.second - d.first;
    const float top = p.size[0] == 0 ? 0.0f : static_cast<float>(p.size[0] - 1);
    // The decoding and Range clamp of `small_decode`.
    const float scale =
        f.bits_per_sample == 32 ? 4294967295.0f : static_cast<float>((1ULL << f.bits_per_sample) - 1);
    const std::size_t k = std::min<std::size_t>(N, f.decode.size());
    const auto& range = f.clamper.range;
    const std::size_t clamped = range ? std::min(k, range->size()) : 0;
    float dec_lo[N] = {}, dec_span[N] = {}, r_lo[N] = {}, r_hi[N] = {};
    for (std::size_t j = 0; j < k; ++j) {
        dec_lo[j] = f.decode[j].first;
        dec_span[j] = f.decode[j].second - f.decode[j].first;
        r_lo[j] = j < clamped ? (*range)[j].first : 0.0f;
        r_hi[j] = j < clamped ? (*range)[j].second : 0.0f;
    }
    for (std::size_t i = 0; i < count; ++i) {
        float x = xs[i];
        if (clamps) {
            x = clamp_to_domain(x, d.first, d.second);
            if (encodes) {
                const float e = en.first + (x - d.first) * en_span / d_span;
                x = std::isnan(e) ? 0.0f : std::clamp(e, 0.0f, top);
            }
        }
        std::uint32_t lo = 0, hi = 0;
        grid_lines(x, lo, hi);
        counts[i] = -1;
        if (lo >= p.size[0]) continue;
        const auto& low = column(lo);
        if (!low.ok) continue;
        float v[N];
        for (std::size_t j = 0; j < N; ++j) v[j] = low.v[j];
        if (lo != hi) {
            if (hi >= p.size[0]) continue;
            const auto& high = column(hi);
            if (!high.ok) continue;
            const float t = x - static_cast<float>(lo);
            for (std::size_t j = 0; j < N; ++j) v[j] = v[j] + (high.v[j] - v[j]) * t;
        }
        float* result = out + i * SMALL_OUTPUTS;
        if constexpr (Plain) {
            for (std::size_t j = 0; j < N; ++j) {
                float r = dec_lo[j] + v[j] * dec_span[j] / scale;
                if (std::isnan(r)) r = r_hi[j];
                r = std::min(r, r_hi[j]);
                result[j] = std::max(r, r_lo[j]);
            }
            counts[i] = static_cast<int>(N);
            continue;
        }
        for (std::size_t j = 0; j < k; ++j) {
            float r = dec_lo[j] + v[j] * dec_span[j] / scale;
            if (j < clamped) {
                r = clamp_to_range(r, r_lo[j], r_hi[j]);
            }
            result[j] = r;
        }
        counts[i] = static_cast<int>(k);
    }
}

}  // namespace

void Type0::eval_small_row(const float* xs, std::size_t count, float y, float* out, int* counts,
                           SmallRowCache& cache) const {
    if (count != 0 && evaluates_small(2)) {
        // Every output decoded and clamped to a Range pair without NaN.
        bool plain = clamper.range && decode.size() >= outputs && clamper.range->size() >= outputs;
        for (std::size_t j = 0; plain && j < outputs; ++j)
            plain = !std::isnan((*clamper.range)[j].first) && !std::isnan((*clamper.range)[j].second);
        switch (outputs) {
            case 1:
                return plain ? small_row<1, true>(*this, xs, count, y, out, counts, cache)
                             : small_row<1, false>(*this, xs, count, y, out, counts, cache);
            case 4:
                return plain ? small_row<4, true>(*this, xs, count, y, out, counts, cache)
                             : small_row<4, false>(*this, xs, count, y, out, counts, cache);
            default: break;
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        const float in[2] = {xs[i], y};
        counts[i] = eval_small_into(in, out + i * SMALL_OUTPUTS, cache);
    }
}

int Type0::eval_small_into(std::span<const float> inputs, float* result) const {
    const SmallPosition p = small_position(*this, inputs);
    switch (outputs) {
        case 1: return small_interpolation<1>(*this, p, result);
        case 3: return small_interpolation<3>(*this, p, result);
        case 4: return small_interpolation<4>(*this, p, result);
        default: return small_interpolation<0>(*this, p, result);
    }
}

std::optional<Values> Type0::eval(std::span<const float> inputs) const {
    const std::size_t m = inputs.size();
    if (m != size.size()) return std::nullopt;
    if (evaluates_small(m)) return eval_small(inputs);
    // Sample coordinates and grid indices; a few inputs stay on the stack.
    float x_small[FAST_INPUTS];
    std::uint32_t lo_small[FAST_INPUTS], hi_small[FAST_INPUTS];
    std::vector<float> x_big;
    std::vector<std::uint32_t> lo_big, hi_big;
    float* x = x_small;
    std::uint32_t* lo = lo_small;
    std::uint32_t* hi = hi_small;
    if (m > FAST_INPUTS) {
        x_big.resize(m), lo_big.resize(m), hi_big.resize(m);
        x = x_big.data(), lo = lo_big.data(), hi = hi_big.data();
    }
    std::copy(inputs.begin(), inputs.end(), x);
    clamper.clamp_input({x, m});
    for (std::size_t i = 0; i < m; ++i) {
        if (i < clamper.domain.size() && i < encode.size()) {
            const auto d = clamper.domain[i];
            const auto en = encode[i];
            float e = en.first + (x[i] - d.first) * (en.second - en.first) / (d.second - d.first);
            const float top = size[i] == 0 ? 0.0f : static_cast<float>(size[i] - 1);
            x[i] = std::isnan(e) ? 0.0f : std::clamp(e, 0.0f, top);
        }
        lo[i] = to_index(std::floor(x[i]));
        hi[i] = to_index(std::ceil(x[i]));
    }
    std::optional<Values> r;
    if (outputs <= FAST_OUTPUTS && m <= strides.size()) {
        float v[FAST_OUTPUTS];
        const FastInterpolation fast{samples->data(), samples->size(), size.data(), strides.data(), outputs,
                                     x, lo, hi, m};
        if (!fast.run(0, 0, v)) return std::nullopt;
        r.emplace();
        for (std::size_t j = 0; j < outputs; ++j) r->push_back(v[j]);
    } else {
        std::vector<std::uint32_t> key(m, 0);
        r = interpolate({x, m}, {lo, m}, {hi, m}, key, 0);
        if (!r) return std::nullopt;
    }
    const float scale = bits_per_sample == 32 ? 4294967295.0f : static_cast<float>((1ULL << bits_per_sample) - 1);
    Values out;
    const std::size_t n = std::min<std::size_t>({r->size(), outputs, decode.size()});
    for (std::size_t j = 0; j < n; ++j)
        out.push_back(decode[j].first + (*r)[j] * (decode[j].second - decode[j].first) / scale);
    clamper.clamp_output(out);
    return out;
}

}  // namespace lurra_interpret::function::type0
