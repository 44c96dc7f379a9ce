#include "lurra/interpret/color/icc.h"

#include "lurra/interpret/cmyk_table/profile.h"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <bit>
#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

namespace lurra_interpret::color::icc {

namespace {

void silent(cmsContext, cmsUInt32Number, const char*) {}

// One context for the whole process: errors are not printed.
cmsContext engine() {
    static cmsContext ctx = [] {
        cmsContext c = cmsCreateContext(nullptr, nullptr);
        cmsSetLogErrorHandlerTHR(c, silent);
        return c;
    }();
    return ctx;
}

cmsHPROFILE srgb_profile() {
    static cmsHPROFILE p = cmsCreate_sRGBProfileTHR(engine());
    return p;
}

// Layouts carry the profile's own colour space, which lets lcms2 optimise
// 8-bit transforms.
cmsUInt32Number byte_layout(cmsHPROFILE p) { return cmsFormatterForColorspaceOfProfile(p, 1, FALSE); }
cmsUInt32Number float_layout(cmsHPROFILE p) { return cmsFormatterForColorspaceOfProfile(p, 4, TRUE); }

constexpr cmsUInt32Number TRANSFORM_FLAGS = cmsFLAGS_NOCACHE;

thread_local bool unconverted_colours = false;

cmsHPROFILE xyz_profile() {
    static cmsHPROFILE p = cmsCreateXYZProfileTHR(engine());
    return p;
}

// Whether the profile's link to sRGB can be made, told by making its link to
// XYZ with the same intent and flags: both read the profile's side of the
// link alike, and neither output side fails.
bool links(cmsHPROFILE p) {
    cmsHTRANSFORM t = cmsCreateTransformTHR(engine(), p, byte_layout(p), xyz_profile(), TYPE_XYZ_16,
                                            INTENT_PERCEPTUAL, TRANSFORM_FLAGS | cmsFLAGS_NOOPTIMIZE);
    if (!t) return false;
    cmsDeleteTransform(t);
    return true;
}

// The channels of a colour space of 1, 3 or 4 that lcms2 names, as
// `cmsChannelsOf` counts them; none for any other signature (which lcms2
// would count as 3).
std::optional<std::uint32_t> space_channels(cmsUInt32Number space) {
    switch (space) {
        case cmsSigGrayData:
        case cmsSig1colorData:
        case cmsSigMCH1Data: return 1;
        case cmsSigXYZData:
        case cmsSigLabData:
        case cmsSigLuvData:
        case cmsSigYCbCrData:
        case cmsSigYxyData:
        case cmsSigRgbData:
        case cmsSigHsvData:
        case cmsSigHlsData:
        case cmsSigCmyData:
        case cmsSig3colorData:
        case cmsSigMCH3Data:
        case cmsSigNamedData: return 3;
        case cmsSigCmykData:
        case cmsSig4colorData:
        case cmsSigMCH4Data:
        case cmsSigLuvKData: return 4;
        default: return std::nullopt;
    }
}

std::uint8_t quantise(float v) {
    if (!(v > 0)) return 0;
    const float s = v * 255.0f + 0.5f;
    return s >= 255.0f ? 255 : static_cast<std::uint8_t>(s);
}

}  // namespace

UnconvertedColours::UnconvertedColours() : was_(std::exchange(unconverted_colours, true)) {}
UnconvertedColours::~UnconvertedColours() { unconverted_colours = was_; }

std::shared_ptr<const ICCProfile> ICCProfile::make(std::span<const std::uint8_t> bytes,
                                                   std::uint32_t n) {
    return parse(bytes, n);
}

std::shared_ptr<ICCProfile> ICCProfile::parse(std::span<const std::uint8_t> bytes, std::uint32_t n,
                                              bool link_now) {
    if (bytes.size() >= ICC_PROFILE_SIZE_LIMIT) return nullptr;
    if (n != 1 && n != 3 && n != 4) return nullptr;
    cmsHPROFILE p = cmsOpenProfileFromMemTHR(engine(), bytes.data(),
                                             static_cast<cmsUInt32Number>(bytes.size()));
    if (!p) return nullptr;
    std::shared_ptr<ICCProfile> out(new ICCProfile());
    out->profile_ = p;
    out->n_ = n;
    out->srgb_ = bytes.size() >= 56 && std::memcmp(bytes.data() + 52, "sRGB", 4) == 0;
    // The header's colour space, held as a number: a profile may name one
    // that is no value of lcms2's enumeration.
    const cmsUInt32Number space = cmsGetColorSpace(p);
    const auto channels = space_channels(space);
    out->lab_ = space == cmsSigLabData;
    if (!channels || *channels != n) return nullptr;
    // Ink amounts are 0 to 100 in lcms2's float layouts.
    out->ink_scale_ = space == cmsSigCmykData || space == cmsSigCmyData ? 100.0f : 1.0f;
    // lcms2 makes the 8-bit link of a matrix-shaper profile from its curves
    // and matrix; any other it samples at every node of its grid.
    if (cmsIsCLUT(p, INTENT_PERCEPTUAL, LCMS_USED_AS_INPUT) || !cmsIsMatrixShaper(p)) {
        const std::uint64_t grid = n == 4 ? LCMS_GRID_POINTS_4 : LCMS_GRID_POINTS_FEWER;
        out->sampled_entries_ = 1;
        for (std::uint32_t k = 0; k < n; ++k) out->sampled_entries_ *= grid;
    }
    // The link is made now without precalculation, which is quick, and kept
    // for short runs; the optimised 8-bit transform is made on the first long
    // run.
    if (link_now && !(unconverted_colours ? links(p) : out->direct() != nullptr)) return nullptr;
    static std::atomic<std::uint64_t> next_serial{1};
    out->serial_ = next_serial.fetch_add(1, std::memory_order_relaxed);
    return out;
}

ICCProfile::~ICCProfile() {
    if (transform_f_) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_f_));
    if (transform8_) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform8_));
    if (void* d = direct8_.load(std::memory_order_acquire)) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(d));
    if (profile_) cmsCloseProfile(static_cast<cmsHPROFILE>(profile_));
}

namespace {

// Marks the serial under which a profile's table answers for single colours
// are remembered; serials count up from 1 and never reach it.
constexpr std::uint64_t TABLE_SERIAL_BIT = 1ull << 63;

struct SingleColour {
    std::uint64_t serial = 0;  // 0: empty
    std::uint32_t bytes = 0;
    std::uint8_t rgb[3] = {};
    // Set only within `convert_shading_colours`: the colour is on its way
    // through lcms2 as the batch's colour number rgb[0] | rgb[1] << 8.
    std::uint8_t pending = 0;
};

// Every batch of `convert_shading_colours` has at most this many colours
// (so a pending entry's number fits its two bytes).
constexpr std::size_t SHADING_BATCH = 1024;

// The per-thread table of remembered colours; null when it cannot be had.
SingleColour* remembered_colours() {
    thread_local std::unique_ptr<SingleColour[]> table;
    if (!table) table.reset(new (std::nothrow) SingleColour[SINGLE_COLOUR_CACHE_SIZE]);
    return table.get();
}

std::uint32_t colour_key(const std::uint8_t* in, std::uint32_t n) {
    std::uint32_t bytes = 0;
    switch (n) {
        case 1: bytes = in[0]; break;
        case 3: std::memcpy(&bytes, in, 3); break;
        default: std::memcpy(&bytes, in, 4); break;
    }
    return bytes;
}

std::size_t colour_slot(std::uint64_t serial, std::uint32_t bytes) {
    const std::uint64_t h = (serial * 0x9E3779B97F4A7C15ull) ^ (bytes * 0xC2B2AE3D27D4EB4Full);
    return (h >> 32) % SINGLE_COLOUR_CACHE_SIZE;
}

}  // namespace

namespace {
std::atomic<std::uint64_t> direct_links{0};
}  // namespace

std::uint64_t ICCProfile::direct_links_made() { return direct_links.load(std::memory_order_relaxed); }

void* ICCProfile::direct() const {
    if (void* d = direct8_.load(std::memory_order_acquire)) return d;
    std::call_once(direct_once_, [&] {
        auto p = static_cast<cmsHPROFILE>(profile_);
        void* made = cmsCreateTransformTHR(engine(), p, byte_layout(p), srgb_profile(), TYPE_RGB_8,
                                           INTENT_PERCEPTUAL, TRANSFORM_FLAGS | cmsFLAGS_NOOPTIMIZE);
        if (made) direct_links.fetch_add(1, std::memory_order_relaxed);
        direct8_.store(made, std::memory_order_release);
    });
    return direct8_.load(std::memory_order_acquire);
}

bool ICCProfile::convert_single(const std::uint8_t* in, std::uint8_t* out) const {
    // Black ink alone through the built-in profile: the link's bytes, made
    // when the program was built.
    if (builtin_ && cmyk_table::BLACKS_READY && in[0] == 0 && in[1] == 0 && in[2] == 0) {
        std::memcpy(out, cmyk_table::BLACKS + 3 * std::size_t(in[3]), 3);
        return true;
    }
    void* d = direct();
    if (!d) return false;
    return convert_remembered(d, serial_, in, out);
}

bool ICCProfile::convert_remembered(void* transform, std::uint64_t serial, const std::uint8_t* in,
                                    std::uint8_t* out) const {
    const auto t = static_cast<cmsHTRANSFORM>(transform);
    SingleColour* cache = remembered_colours();
    if (!cache) {
        cmsDoTransform(t, in, out, 1);
        return true;
    }
    // The colour's bytes as one key, copied by a known length.
    const std::uint32_t bytes = colour_key(in, n_);
    SingleColour& e = cache[colour_slot(serial, bytes)];
    if (e.serial != serial || e.bytes != bytes) {
        cmsDoTransform(t, in, e.rgb, 1);
        e.serial = serial;
        e.bytes = bytes;
    }
    std::memcpy(out, e.rgb, 3);
    return true;
}

void* ICCProfile::table() const {
    std::call_once(byte_once_, [&] {
        // The built-in profile's table was sampled by lcms2 when the program
        // was built, the same table this link would sample.
        if (builtin_ && cmyk_table::TABLE_READY) {
            transform8_ = cmyk_table::make_table_link(engine(), cmyk_table::TABLE);
            if (transform8_) return;
        }
        auto p = static_cast<cmsHPROFILE>(profile_);
        const cmsUInt32Number grid = table_grid_ != 0 ? cmsFLAGS_GRIDPOINTS(table_grid_) : 0;
        transform8_ = cmsCreateTransformTHR(engine(), p, byte_layout(p), srgb_profile(), TYPE_RGB_8,
                                            INTENT_PERCEPTUAL, TRANSFORM_FLAGS | grid);
        table_sampled_ = transform8_ != nullptr;
    });
    return transform8_;
}

bool ICCProfile::convert_shading_colour(const std::uint8_t* in, std::uint8_t* out) const {
    if (table_grid_ == 0) return convert_single(in, out);
    void* t = table();
    if (!t) return convert_single(in, out);
    // The table's answers are remembered apart from the direct link's.
    return convert_remembered(t, serial_ | TABLE_SERIAL_BIT, in, out);
}

bool ICCProfile::convert_shading_colours(const std::uint8_t* in, std::uint8_t* out, std::size_t count) const {
    void* t = table_grid_ != 0 ? table() : nullptr;
    if (!t || !convert_remembered_batch(t, serial_ | TABLE_SERIAL_BIT, in, out, count))
        for (std::size_t i = 0; i < count; ++i) convert_shading_colour(in + i * n_, out + i * 3);
    return true;
}

bool ICCProfile::convert_singles(const std::uint8_t* in, std::uint8_t* out, std::size_t count) const {
    void* d = direct();
    if (!d) {
        std::memset(out, 0, count * 3);
        return false;
    }
    if (!convert_remembered_batch(d, serial_, in, out, count))
        for (std::size_t i = 0; i < count; ++i) convert_single(in + i * n_, out + i * 3);
    return true;
}

bool ICCProfile::convert_remembered_batch(void* t, std::uint64_t serial, const std::uint8_t* in,
                                          std::uint8_t* out, std::size_t count) const {
    SingleColour* cache = remembered_colours();
    if (!cache) return false;
    // Colours not remembered, each once; where each colour's answer comes
    // from: the batch's answer number `from[i]`, or `out` already.
    std::uint8_t firsts[SHADING_BATCH * 4];
    std::uint8_t rgb[SHADING_BATCH * 3];
    std::uint16_t from[SHADING_BATCH];
    SingleColour* claimed[SHADING_BATCH];
    constexpr std::uint16_t KNOWN = 0xFFFF;
    static_assert(SHADING_BATCH < KNOWN);
    for (std::size_t done = 0; done < count;) {
        const std::size_t k = std::min(SHADING_BATCH, count - done);
        const std::uint8_t* src = in + done * n_;
        std::uint8_t* dst = out + done * 3;
        std::size_t misses = 0;
        for (std::size_t i = 0; i < k; ++i) {
            const std::uint8_t* c = src + i * n_;
            const std::uint32_t bytes = colour_key(c, n_);
            SingleColour& e = cache[colour_slot(serial, bytes)];
            if (e.serial == serial && e.bytes == bytes) {
                if (e.pending) {
                    from[i] = static_cast<std::uint16_t>(e.rgb[0] | e.rgb[1] << 8);
                } else {
                    std::memcpy(dst + i * 3, e.rgb, 3);
                    from[i] = KNOWN;
                }
                continue;
            }
            // Claimed for this colour now, so that its repeats in the batch
            // wait for the same answer; a later colour may take the entry
            // over, and each keeps its own answer number.
            std::memcpy(firsts + misses * n_, c, n_);
            e.serial = serial;
            e.bytes = bytes;
            e.pending = 1;
            e.rgb[0] = static_cast<std::uint8_t>(misses);
            e.rgb[1] = static_cast<std::uint8_t>(misses >> 8);
            claimed[misses] = &e;
            from[i] = static_cast<std::uint16_t>(misses++);
        }
        if (misses != 0) cmsDoTransform(static_cast<cmsHTRANSFORM>(t), firsts, rgb, static_cast<cmsUInt32Number>(misses));
        for (std::size_t i = 0; i < k; ++i)
            if (from[i] != KNOWN) std::memcpy(dst + i * 3, rgb + from[i] * 3, 3);
        // Each entry still waiting is remembered with its answer.
        for (std::size_t j = 0; j < misses; ++j) {
            SingleColour& e = *claimed[j];
            if (e.pending && (e.rgb[0] | e.rgb[1] << 8) == static_cast<int>(j)) {
                std::memcpy(e.rgb, rgb + j * 3, 3);
                e.pending = 0;
            }
        }
        done += k;
    }
    return true;
}

namespace {

// Where the run of equal N-byte colours that starts at colour i of the k
// colours at `src` ends. A colour equals the one before it exactly when
// each of its bytes equals the byte N before it, so the run ends at the
// colour holding the first byte after its first colour that differs from
// the byte N before; bytes are compared eight at a time.
template <std::uint32_t N>
std::size_t run_end(const std::uint8_t* src, std::size_t i, std::size_t k) {
    const std::size_t bytes = k * N;
    std::size_t b = (i + 1) * N;
    if constexpr (std::endian::native == std::endian::little) {
        for (; b + 8 <= bytes; b += 8) {
            std::uint64_t here, before;
            std::memcpy(&here, src + b, 8);
            std::memcpy(&before, src + b - N, 8);
            if (const std::uint64_t differ = here ^ before)
                return (b + static_cast<std::size_t>(std::countr_zero(differ)) / 8) / N;
        }
    }
    while (b < bytes && src[b] == src[b - N]) ++b;
    return b / N;
}

// The `k` colours from `src` as runs of equal neighbours: each run's first
// colour into `firsts`, its length into `lengths`; the number of runs.
template <std::uint32_t N>
std::size_t split_runs(const std::uint8_t* src, std::size_t k, std::uint8_t* firsts, std::uint16_t* lengths) {
    std::size_t runs = 0;
    for (std::size_t i = 0; i < k;) {
        const std::size_t end = run_end<N>(src, i, k);
        std::memcpy(firsts + runs * N, src + i * N, N);
        lengths[runs++] = static_cast<std::uint16_t>(end - i);
        i = end;
    }
    return runs;
}

// `length` colours of 3 bytes from `rgb` on: the first copied, then what
// is written so far copied after itself until the run is whole.
void fill_run(std::uint8_t* out, const std::uint8_t* rgb, std::size_t length) {
    std::memcpy(out, rgb, 3);
    const std::size_t total = 3 * length;
    for (std::size_t filled = 3; filled < total;) {
        const std::size_t n = std::min(filled, total - filled);
        std::memcpy(out + filled, out, n);
        filled += n;
    }
}

// Converts `count` colours of N bytes through `transform`, each run of equal
// neighbours once: the transform is a function of the colour alone, so the
// bytes are those of converting every colour, and pictures with flat areas
// (scans, drawings, covers) cost a fraction of it. A batch with few repeats
// (photographs) is converted as it stands, and so are the next
// RUN_SEARCH_PAUSE batches on this thread without looking for runs.
template <std::uint32_t N>
void convert_each_run_once(cmsHTRANSFORM transform, const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
    thread_local std::size_t batches_without_search = 0;
    std::uint8_t firsts[RUN_CHUNK * N];
    std::uint8_t rgb[RUN_CHUNK * 3];
    std::uint16_t lengths[RUN_CHUNK];
    for (std::size_t done = 0; done < count;) {
        const std::size_t k = std::min(RUN_CHUNK, count - done);
        const std::uint8_t* src = in + done * N;
        if (batches_without_search != 0) {
            --batches_without_search;
            cmsDoTransform(transform, src, out + done * 3, static_cast<cmsUInt32Number>(k));
            done += k;
            continue;
        }
        const std::size_t runs = split_runs<N>(src, k, firsts, lengths);
        std::uint8_t* dst = out + done * 3;
        if (runs * 4 > k * 3) {
            batches_without_search = RUN_SEARCH_PAUSE;
            cmsDoTransform(transform, src, dst, static_cast<cmsUInt32Number>(k));
            done += k;
            continue;
        }
        cmsDoTransform(transform, firsts, rgb, static_cast<cmsUInt32Number>(runs));
        for (std::size_t r = 0; r < runs; ++r) {
            fill_run(dst, rgb + r * 3, lengths[r]);
            dst += 3 * std::size_t(lengths[r]);
        }
        done += k;
    }
}

// A small picture's colours through the direct link, which costs thousands
// of instructions a colour: each run of equal neighbours is looked up in a
// table of the picture's colours (open addressing, twice as many entries of
// 8 bytes as colours up to PICTURE_COLOUR_SLOTS, filled to three quarters at
// most), so each distinct
// colour is converted once wherever it repeats; the transform is a function
// of the colour alone, so the bytes are those of converting every colour.
// False when the table cannot be had.
template <std::uint32_t N>
bool convert_each_colour_once(cmsHTRANSFORM transform, const std::uint8_t* in, std::uint8_t* out,
                              std::size_t count) {
    // An entry: the colour's bytes, and 0 (empty), or FILLED with the answer's
    // three bytes, or PENDING with the number of the batch's colour on its way
    // through lcms2.
    struct Slot {
        std::uint32_t key;
        std::uint32_t value;
    };
    constexpr std::uint32_t FILLED = 1u << 31, PENDING = 1u << 30;
    static_assert(std::has_single_bit(PICTURE_COLOUR_SLOTS) && RUN_CHUNK < PENDING);
    // Twice as many entries as colours (a picture read a row at a time
    // converts a row in each call), at most PICTURE_COLOUR_SLOTS.
    const std::size_t size = std::min(PICTURE_COLOUR_SLOTS, std::bit_ceil(std::max<std::size_t>(2 * count, 64)));
    const std::size_t mask = size - 1;
    const int shift = 32 - std::countr_zero(size);
    const std::unique_ptr<Slot[]> slots(new (std::nothrow) Slot[size]());
    if (!slots) return false;
    std::size_t used = 0;
    std::uint8_t firsts[RUN_CHUNK * N], misses[RUN_CHUNK * N];
    std::uint8_t rgb[RUN_CHUNK * 3], answers[RUN_CHUNK * 3];
    std::uint16_t lengths[RUN_CHUNK];
    std::uint32_t from[RUN_CHUNK];
    Slot* claimed[RUN_CHUNK];
    constexpr std::uint32_t KNOWN = ~0u;
    for (std::size_t done = 0; done < count;) {
        const std::size_t k = std::min(RUN_CHUNK, count - done);
        const std::uint8_t* src = in + done * N;
        const std::size_t runs = split_runs<N>(src, k, firsts, lengths);
        std::size_t missed = 0;
        for (std::size_t r = 0; r < runs; ++r) {
            const std::uint8_t* c = firsts + r * N;
            const std::uint32_t key = colour_key(c, N);
            std::size_t at = std::size_t((key * 0x9E3779B1u) >> shift);
            while (slots[at].value != 0 && slots[at].key != key) at = (at + 1) & mask;
            Slot& e = slots[at];
            if (e.value & FILLED) {
                rgb[r * 3] = std::uint8_t(e.value);
                rgb[r * 3 + 1] = std::uint8_t(e.value >> 8);
                rgb[r * 3 + 2] = std::uint8_t(e.value >> 16);
                from[r] = KNOWN;
                continue;
            }
            if (e.value & PENDING) {
                from[r] = e.value & ~PENDING;
                continue;
            }
            // Not seen: converted in this batch, and remembered while the
            // table has room.
            std::memcpy(misses + missed * N, c, N);
            claimed[missed] = nullptr;
            if (used < size / 4 * 3) {
                e = {key, PENDING | std::uint32_t(missed)};
                claimed[missed] = &e;
                ++used;
            }
            from[r] = std::uint32_t(missed++);
        }
        if (missed != 0) cmsDoTransform(transform, misses, answers, static_cast<cmsUInt32Number>(missed));
        for (std::size_t j = 0; j < missed; ++j)
            if (claimed[j])
                claimed[j]->value = FILLED | answers[j * 3] | std::uint32_t(answers[j * 3 + 1]) << 8 |
                                    std::uint32_t(answers[j * 3 + 2]) << 16;
        std::uint8_t* dst = out + done * 3;
        for (std::size_t r = 0; r < runs; ++r) {
            fill_run(dst, from[r] == KNOWN ? rgb + r * 3 : answers + from[r] * 3, lengths[r]);
            dst += 3 * std::size_t(lengths[r]);
        }
        done += k;
    }
    return true;
}

}  // namespace

bool ICCProfile::convert_u8(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                            std::uint64_t picture) const {
    const std::size_t count = std::min(in.size() / n_, out.size() / 3);
    if (count == 0) return true;
    if (count == 1) return convert_single(in.data(), out.data());
    if (count <= DIRECT_RUN_LIMIT) {
        void* d = direct();
        if (!d) return false;
        cmsDoTransform(static_cast<cmsHTRANSFORM>(d), in.data(), out.data(), static_cast<cmsUInt32Number>(count));
        return true;
    }
    // A picture smaller than the table lcms2 would sample goes through the
    // direct link (the built-in CMYK profile's coarser table, shared by
    // every CMYK picture and shading, is kept).
    const bool small_picture = table_grid_ == 0 && picture != 0 && picture < sampled_entries_;
    const auto t = static_cast<cmsHTRANSFORM>(small_picture ? direct() : table());
    if (!t) return false;
    if (small_picture) {
        bool converted = false;
        switch (n_) {
            case 1: converted = convert_each_colour_once<1>(t, in.data(), out.data(), count); break;
            case 3: converted = convert_each_colour_once<3>(t, in.data(), out.data(), count); break;
            default: converted = convert_each_colour_once<4>(t, in.data(), out.data(), count); break;
        }
        if (converted) return true;
    }
    switch (n_) {
        case 1: convert_each_run_once<1>(t, in.data(), out.data(), count); break;
        case 3: convert_each_run_once<3>(t, in.data(), out.data(), count); break;
        default: convert_each_run_once<4>(t, in.data(), out.data(), count); break;
    }
    return true;
}

bool ICCProfile::convert_f32(std::span<const float> in, std::span<std::uint8_t> out) const {
    std::call_once(float_once_, [&] {
        transform_f_ = cmsCreateTransformTHR(engine(), static_cast<cmsHPROFILE>(profile_),
                                             lab_ ? TYPE_Lab_FLT : float_layout(static_cast<cmsHPROFILE>(profile_)), srgb_profile(),
                                             TYPE_RGB_FLT, INTENT_PERCEPTUAL, TRANSFORM_FLAGS);
    });
    if (!transform_f_) return false;
    const std::size_t count = std::min(in.size() / n_, out.size() / 3);
    constexpr std::size_t CHUNK = 256;
    float rgb[CHUNK * 3];
    float scaled[CHUNK * 4];
    for (std::size_t done = 0; done < count;) {
        const std::size_t k = std::min(CHUNK, count - done);
        const float* src = in.data() + done * n_;
        if (ink_scale_ != 1.0f) {
            for (std::size_t j = 0; j < k * n_; ++j) scaled[j] = src[j] * ink_scale_;
            src = scaled;
        }
        cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_f_), src, rgb, static_cast<cmsUInt32Number>(k));
        for (std::size_t j = 0; j < k * 3; ++j) out[done * 3 + j] = quantise(rgb[j]);
        done += k;
    }
    return true;
}

// ---- The built-in CMYK profile ----

void cmyk_characterisation(double c, double m, double y, double k, double lab[3]) {
    cmyk_table::characterisation_lab(c, m, y, k, lab);
}

const std::vector<std::uint8_t>& builtin_cmyk_profile() {
    static const std::vector<std::uint8_t> bytes = cmyk_table::make_profile(engine());
    return bytes;
}

const ICCProfile& cmyk_transform() {
    static const std::shared_ptr<const ICCProfile> profile = [] {
        auto p = ICCProfile::parse(builtin_cmyk_profile(), 4, false);
        if (p) {
            p->table_grid_ = CMYK_TABLE_GRID_POINTS;
            p->builtin_ = true;
        }
        return std::shared_ptr<const ICCProfile>(std::move(p));
    }();
    return *profile;
}

}  // namespace lurra_interpret::color::icc
