// The header of JPEG 2000 image data as PDF/A judges it: the JP2 boxes
// (image header, bit depths, colour specifications) or, for a bare
// codestream, its SIZ marker segment.
//
// Reads untrusted bytes within bounds: at most kMaxJpxBoxes boxes are
// walked, nesting one superbox deep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace dovel_preflight::jpx {

inline constexpr std::size_t kMaxJpxBoxes = 4096;

// What the header says; none of the optional parts when it can't be read.
struct Header {
    std::optional<std::uint32_t> channels;  // NC, or Csiz of a codestream
    std::vector<std::uint8_t> depths;       // bit depth of each channel (1 to 38 when sound)
    struct Colour {
        std::uint8_t method = 0;
        std::uint8_t approx = 0;
        std::optional<std::uint32_t> enumerated;  // EnumCS for method 1
    };
    std::vector<Colour> colours;  // the colr boxes, in order
};

// The header of the data; none when it is neither a JP2 file nor a
// codestream, or is cut short before its header.
std::optional<Header> read_header(std::span<const std::uint8_t> data);

// The PDF/A problems of a header, each once.
struct Problems {
    std::optional<std::uint32_t> channels;  // a count other than 1, 3 or 4
    bool approx = false;                    // several specifications, not exactly one APPROX 1
    std::optional<std::uint8_t> method;     // the first METH outside 1-3
    bool cie_jab = false;                   // EnumCS 19
    bool depth = false;                     // a depth outside 1-38, or depths unequal
};

Problems problems(const Header& h);

}  // namespace dovel_preflight::jpx
