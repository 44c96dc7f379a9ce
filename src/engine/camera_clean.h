// Making a photographed or scanned page look like a clean print: the shared
// cleaner of 8-bit grey or RGB samples (edge shadows lightened, the paper
// background divided out with a contrast stretch whose strength is a level
// from 0 to 100, isolated specks whitened), and the four looks offered for a
// straightened camera page. Every function is pure: it reads the samples
// given and returns new ones, or nothing when they don't match their size.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace dovel_engine::scan_clean {

// What sample cleaning does. `level` 0 turns background flattening off;
// values above 100 act as 100.
struct ScanCleanSettings {
    bool edge_shadows = true;
    bool despeckle = false;
    std::uint8_t level = 50;

    // Level 50, edge shadows on, despeckle off.
    static ScanCleanSettings default_() { return {}; }
    // The settings a level implies: shadows from 1, despeckle from 60.
    static ScanCleanSettings at(std::uint8_t level);

    friend bool operator==(const ScanCleanSettings&, const ScanCleanSettings&) = default;
};

}  // namespace dovel_engine::scan_clean

namespace dovel_engine::camera_clean {

using scan_clean::ScanCleanSettings;

// Level from which the camera looks despeckle.
inline constexpr std::uint8_t kDespeckleLevel = 60;
// The level a camera page is cleaned at when none is asked for: the paper
// evened out, so a shadowed photo reads as well as it would left alone or
// better (at 0 its shadows stay, and text in them stays unreadable).
inline constexpr std::uint8_t kDefaultCameraLevel = 50;

class Look {
public:
    enum Value : std::uint8_t { Original = 0, Colour = 1, Greyscale = 2, Bw = 3 };

    constexpr Look(Value v = Colour) : value_(v) {}  // NOLINT: implicit by design
    constexpr operator Value() const { return value_; }  // NOLINT
    // The look named exactly "original", "colour", "greyscale" or "bw".
    static std::optional<Look> from_name(std::string_view name);
    std::string_view name() const;

private:
    Value value_;
};

struct CleanedSamples {
    std::vector<std::uint8_t> samples;
    bool is_grey = false;  // 1 byte per pixel, else R, G, B
};

// A straightened RGB page in one of the looks; `level` 0..255.
std::optional<CleanedSamples> apply(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                                    Look look, std::uint8_t level);

// Cleaned samples of the same layout; nothing when `channels` is not 1 or
// 3, a side is 0, or the length is not width × height × channels.
std::optional<std::vector<std::uint8_t>> clean_samples(std::span<const std::uint8_t> samples, std::uint32_t channels,
                                                       std::uint32_t width, std::uint32_t height,
                                                       const ScanCleanSettings& settings);

// Whitens every dark pixel with fewer than two dark neighbours, in place;
// samples past the last whole pixel are left alone.
void despeckle(std::span<std::uint8_t> samples, std::uint32_t channels, std::uint32_t width, std::uint32_t height);

}  // namespace dovel_engine::camera_clean
