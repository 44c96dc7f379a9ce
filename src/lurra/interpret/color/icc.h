// ICC profiles through lcms2: parsed under a size limit with a silent error
// handler, its link to sRGB made at once without precalculation (it serves
// short runs: single painting colours cost no table), or, while colours are
// not converted on this thread (`UnconvertedColours`), only checked and made
// on first use; the precalculated 8-bit
// transform for longer runs and the float transform built on first use; and
// the process-wide CMYK-to-sRGB transform made from the built-in CMYK profile,
// whose precalculated table (a coarser grid) also serves the colours of
// shadings, and whose link is made on first use (a page of shadings may never
// need it).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace lurra_interpret::color::icc {

// Profiles of this many bytes or more are refused before parsing.
inline constexpr std::size_t ICC_PROFILE_SIZE_LIMIT = 10'485'760;
// 8-bit runs of at most this many colours go through the direct link; longer
// ones through the precalculated table, whose building costs as much as some
// 80,000 direct conversions.
inline constexpr std::size_t DIRECT_RUN_LIMIT = 16;
// Longer runs are converted this many colours at a time, each run of equal
// neighbouring colours once; after a batch in which more than three colours
// in four start a run, this many batches are converted without looking for
// runs.
inline constexpr std::size_t RUN_CHUNK = 1024;
inline constexpr std::size_t RUN_SEARCH_PAUSE = 7;
// A picture going through the direct link has its colours remembered while
// it is converted, in a table of twice as many entries (8 bytes each) as the
// colours converted at once, at most this many (256 KiB), up to three
// quarters of them.
inline constexpr std::size_t PICTURE_COLOUR_SLOTS = 32768;
// Single colours converted through the direct link are remembered per thread
// in a table of this many entries (16 bytes each, made on the thread's first
// conversion), indexed by a hash of profile and bytes. Shadings convert one
// sample at a time, and a page's samples repeat their bytes across thousands
// of other colours.
inline constexpr std::size_t SINGLE_COLOUR_CACHE_SIZE = 16384;
// Grid points per channel of the built-in CMYK profile's precalculated
// table. The profile's own grid has 6 points per channel: with 11 every one
// of its points is a node of the table, and one more node lies midway, so
// the table stays as close to the direct link on average as lcms2's default
// grid of 17 while costing a sixth of its 83,521 evaluations to build. lcms2
// builds it when the program is built (lurra/interpret/cmyk_table).
inline constexpr std::uint32_t CMYK_TABLE_GRID_POINTS = 11;
// Grid points per channel of lcms2's own precalculated table for a profile
// of 4 channels and of fewer (a link through the profile's lookup tables is
// sampled at every node of this grid: 83,521 evaluations for CMYK).
inline constexpr std::uint32_t LCMS_GRID_POINTS_4 = 17;
inline constexpr std::uint32_t LCMS_GRID_POINTS_FEWER = 33;

// While one of these lives on a thread (text extraction, which reads no
// colour), a profile's link to sRGB is not made when the profile is read: the
// profile is checked instead through a link to XYZ, which reads the same
// profile data and fails for the same profiles (the sRGB end of a link never
// fails) at a small part of the cost, spent mostly on inverting sRGB's tone
// curves. The sRGB link is made on first use.
class UnconvertedColours {
public:
    UnconvertedColours();
    ~UnconvertedColours();
    UnconvertedColours(const UnconvertedColours&) = delete;
    UnconvertedColours& operator=(const UnconvertedColours&) = delete;

private:
    bool was_;
};

class ICCProfile {
public:
    // Nothing when the bytes are refused or do not parse, when N is not 1, 3
    // or 4 or differs from the profile's channel count, or when no
    // transform to sRGB can be made.
    static std::shared_ptr<const ICCProfile> make(std::span<const std::uint8_t> bytes, std::uint32_t n);
    ~ICCProfile();
    ICCProfile(const ICCProfile&) = delete;
    ICCProfile& operator=(const ICCProfile&) = delete;

    std::uint32_t n() const { return n_; }
    bool is_srgb() const { return srgb_; }
    bool is_lab() const { return lab_; }

    // min(in / N, out / 3) colours of 8-bit components to RGB bytes: short
    // runs exactly, longer ones through the precalculated table (within one
    // level of the exact result for colours inside the sRGB gamut).
    // `picture` is the number of colours of the whole picture these are
    // (some rows of; 0: not a picture, or not known): a picture of fewer
    // colours than the table would have entries is converted through the
    // direct link instead, each run of equal neighbours once, since building
    // the table would cost more than converting each colour.
    bool convert_u8(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                    std::uint64_t picture = 0) const;
    // The same from floats: 0 to 1 per component, or L*, a*, b* as they
    // stand for a profile whose data are Lab.
    bool convert_f32(std::span<const float> in, std::span<std::uint8_t> out) const;
    // One colour of a shading, whose painting converts tens of thousands of
    // distinct colours one at a time: for the built-in CMYK profile through
    // the precalculated table that long runs use (CMYK_TABLE_GRID_POINTS per
    // channel), remembered per thread as single colours are; as `convert_u8`
    // converts one colour otherwise.
    bool convert_shading_colour(const std::uint8_t* in, std::uint8_t* out) const;
    // `count` colours of a shading as `convert_shading_colour` converts each,
    // the ones not remembered handed to lcms2 together. lcms2's answer for a
    // colour does not depend on its neighbours in a call, so the bytes are
    // those of converting one at a time.
    bool convert_shading_colours(const std::uint8_t* in, std::uint8_t* out, std::size_t count) const;
    // One colour of n() bytes into 3: what `convert_u8` gives for one colour.
    bool convert_single(const std::uint8_t* in, std::uint8_t* out) const;
    // `count` colours as `convert_single` converts each, the ones not
    // remembered handed to lcms2 together (as `convert_shading_colours`).
    bool convert_singles(const std::uint8_t* in, std::uint8_t* out, std::size_t count) const;

    // Whether lcms2 has sampled this profile's precalculated table in this
    // run (the built-in CMYK profile's comes sampled from the build).
    bool table_sampled() const { return table_sampled_; }
    // Direct links made in this process, of every profile.
    static std::uint64_t direct_links_made();

private:
    ICCProfile() = default;
    // With `link_now`, nothing as well when the link cannot be made (checked
    // through the XYZ link under `UnconvertedColours`); without it the link
    // is made on first use.
    static std::shared_ptr<ICCProfile> parse(std::span<const std::uint8_t> bytes, std::uint32_t n,
                                             bool link_now = true);
    // The link without precalculation; null when it cannot be made.
    void* direct() const;
    // The precalculated 8-bit transform, made on first use; null when it
    // cannot be made.
    void* table() const;
    // Through `transform`, remembered under `serial` in the per-thread table.
    bool convert_remembered(void* transform, std::uint64_t serial, const std::uint8_t* in,
                            std::uint8_t* out) const;
    // `count` colours as `convert_remembered` converts each, those not
    // remembered in one call of lcms2 per batch; false when the remembered
    // colours cannot be had.
    bool convert_remembered_batch(void* transform, std::uint64_t serial, const std::uint8_t* in,
                                  std::uint8_t* out, std::size_t count) const;
    friend const ICCProfile& cmyk_transform();

    void* profile_ = nullptr;    // cmsHPROFILE
    mutable std::atomic<void*> direct8_{nullptr};  // cmsHTRANSFORM without precalculation
    mutable std::once_flag direct_once_;
    std::uint64_t serial_ = 0;   // names the profile in the single-colour cache
    mutable void* transform8_ = nullptr;  // cmsHTRANSFORM
    mutable std::once_flag byte_once_;
    mutable void* transform_f_ = nullptr;
    mutable std::once_flag float_once_;
    std::uint32_t table_grid_ = 0;  // grid points of transform8_; 0: lcms2's choice
    mutable bool table_sampled_ = false;
    bool builtin_ = false;  // the built-in CMYK profile
    // Entries of lcms2's sampled table for this profile's link (0 when the
    // link is optimised without one: matrix-shaper profiles).
    std::uint64_t sampled_entries_ = 0;
    std::uint32_t n_ = 0;
    float ink_scale_ = 1;
    bool srgb_ = false;
    bool lab_ = false;
};

// The built-in CMYK profile (ICC 2.1 input profile, CMYK to Lab, one lut16
// A2B0 transform with 48-entry input curves and a 6-point grid), made on
// first use.
const std::vector<std::uint8_t>& builtin_cmyk_profile();
// The process-wide profile built from it.
const ICCProfile& cmyk_transform();
// The Lab value our characterisation gives for ink coverages in 0 to 1.
void cmyk_characterisation(double c, double m, double y, double k, double lab[3]);

}  // namespace lurra_interpret::color::icc
