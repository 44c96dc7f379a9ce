/*
 * Builds a complete ICC display profile for sRGB in memory: a 128-byte header, a table of nine
 * tags, then the data elements. The functions desc, text, xyz and curve each return one element
 * starting with its type signature and four zero bytes. srgb lays these out first, because the
 * header needs the total size and the table needs each offset, and only then writes everything in
 * order. All numbers are written with the most significant byte first.
 */
#include "preflight/icc.h"

#include <array>
#include <cmath>
#include <limits>
#include <string_view>

namespace dovel_preflight::icc {

namespace {

constexpr std::size_t kHeaderSize = 128;
constexpr std::uint32_t kTagCount = 9;
// A four-byte count and nine entries of twelve bytes (signature, offset, size) make 112 bytes.
constexpr std::size_t kTableSize = 4 + 12 * kTagCount;

// The D50 illuminant and the colorants of sRGB adapted to it.
constexpr std::array<double, 3> kWhite = {0.9642, 1.0, 0.8249};
// The three colorants add up to the white point within rounding: X gives 0.9643 against 0.9642 and
// Y gives 1.0000. Changing one alone would tint white.
constexpr std::array<double, 3> kRed = {0.4361, 0.2225, 0.0139};
constexpr std::array<double, 3> kGreen = {0.3851, 0.7169, 0.0971};
constexpr std::array<double, 3> kBlue = {0.1431, 0.0606, 0.7141};

void put32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// Writes no length and no terminator, so signatures must be passed as exactly four characters,
// with the trailing space in "XYZ " included.
void put_text(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

void zeros(Bytes& out, std::size_t n) { out.insert(out.end(), n, 0); }

void put_fixed(Bytes& out, double v) { put32(out, static_cast<std::uint32_t>(s15fixed16(v))); }

// Rounds up to a multiple of 4: 103 becomes 104, and 104 stays.
std::size_t padded(std::size_t n) { return (n + 3) / 4 * 4; }

}  // namespace

// Converts to a signed number with 16 fraction bits: 1.0 becomes 65536 and 0.9642 becomes 63190.
std::int32_t s15fixed16(double value) {
    // NaN would pass both range checks below and reach the cast, which is undefined for it, as it
    // is for values out of range.
    if (std::isnan(value)) return 0;
    const double scaled = std::round(value * 65536.0);
    constexpr double kLow = std::numeric_limits<std::int32_t>::min();
    constexpr double kHigh = std::numeric_limits<std::int32_t>::max();
    if (scaled <= kLow) return std::numeric_limits<std::int32_t>::min();
    if (scaled >= kHigh) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(scaled);
}

Bytes desc() {
    static constexpr std::string_view kName = "sRGB (Dovel)";
    Bytes out;
    put_text(out, "desc");
    zeros(out, 4);
    // The count includes the terminating zero: 12 characters give 13.
    put32(out, static_cast<std::uint32_t>(kName.size() + 1));
    put_text(out, kName);
    out.push_back(0);
    put32(out, 0);  // Unicode language code
    put32(out, 0);  // Unicode length
    put16(out, 0);  // ScriptCode code
    out.push_back(0);  // ScriptCode length
    // A fixed field that is present even when unused; the whole element comes to 103 bytes.
    zeros(out, 67);
    return out;
}

Bytes text() {
    Bytes out;
    put_text(out, "text");
    zeros(out, 4);
    put_text(out, "No copyright, use freely");
    out.push_back(0);
    return out;
}

Bytes xyz(double x, double y, double z) {
    Bytes out;
    put_text(out, "XYZ ");
    zeros(out, 4);
    put_fixed(out, x);
    put_fixed(out, y);
    put_fixed(out, z);
    return out;
}

Bytes curve() {
    Bytes out;
    out.reserve(12 + 2 * kCurveEntries);
    put_text(out, "curv");
    zeros(out, 4);
    put32(out, kCurveEntries);
    for (std::uint32_t j = 0; j < kCurveEntries; ++j) {
        // Dividing by one less than the count makes the last entry exactly 1.0, stored as 65535.
        const double a = static_cast<double>(j) / (kCurveEntries - 1);
        // The sRGB decoding curve: linear near black, a power above. An input of 0.5 gives about
        // 0.214.
        const double linear = a <= 0.04045 ? a / 12.92 : std::pow((a + 0.055) / 1.055, 2.4);
        const double v = std::round(linear * 65535.0);
        put16(out, static_cast<std::uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v));
    }
    return out;
}

Bytes srgb() {
    struct Tag {
        std::string_view signature;
        std::size_t element;  // index into the elements; the curve is shared
    };
    const std::array<Bytes, 7> elements = {desc(),
                                           text(),
                                           xyz(kWhite[0], kWhite[1], kWhite[2]),
                                           xyz(kRed[0], kRed[1], kRed[2]),
                                           xyz(kGreen[0], kGreen[1], kGreen[2]),
                                           xyz(kBlue[0], kBlue[1], kBlue[2]),
                                           curve()};
    // The indexes follow the order of `elements`, so reordering that array means changing them
    // here too.
    static constexpr std::array<Tag, kTagCount> kTags = {{{"desc", 0},
                                                          {"cprt", 1},
                                                          {"wtpt", 2},
                                                          {"rXYZ", 3},
                                                          {"gXYZ", 4},
                                                          {"bXYZ", 5},
                                                          {"rTRC", 6},
                                                          {"gTRC", 6},
                                                          {"bTRC", 6}}};
    // Each element placed once, at a multiple of 4.
    std::array<std::size_t, 7> offsets{};
    Bytes data;
    std::size_t at = kHeaderSize + kTableSize;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        offsets[i] = at;
        data.insert(data.end(), elements[i].begin(), elements[i].end());
        zeros(data, padded(elements[i].size()) - elements[i].size());
        at += padded(elements[i].size());
    }
    Bytes out;
    out.reserve(at);
    // The fields from here up to the tag count must add up to 128 bytes, since the offsets above
    // already rely on it.
    put32(out, static_cast<std::uint32_t>(at));
    put32(out, 0);  // preferred CMM
    put32(out, 0x02100000);  // version 2.1.0
    put_text(out, "mntr");
    put_text(out, "RGB ");
    put_text(out, "XYZ ");
    zeros(out, 12);  // creation date and time
    put_text(out, "acsp");
    zeros(out, 4 * 4 + 8);  // platform, flags, manufacturer, model, attributes
    put32(out, 0);  // perceptual
    for (const double v : kWhite) put_fixed(out, v);
    put32(out, 0);  // creator
    zeros(out, 44);
    put32(out, kTagCount);
    for (const Tag& t : kTags) {
        put_text(out, t.signature);
        put32(out, static_cast<std::uint32_t>(offsets[t.element]));
        // The table gives the size without padding, 103 for the description, while the offsets
        // include it.
        put32(out, static_cast<std::uint32_t>(elements[t.element].size()));
    }
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace dovel_preflight::icc
