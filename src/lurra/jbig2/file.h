// Reading JBIG2 bytes into segments: standalone files (sequential and
// random-access organisation) and PDF-embedded segment sequences with
// their globals.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "lurra/jbig2/segment.h"

namespace lurra_jbig2::file {

// Limits over the globals and the data of one image together.
inline constexpr std::uint64_t kMaxSegments = 1'048'576;
inline constexpr std::uint64_t kMaxReferences = 4'194'304;

// The eight bytes that open a standalone JBIG2 file.
inline constexpr std::uint8_t kSignature[8] = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};

// Segments read and the referred-to numbers they hold, saturating.
struct Counters {
    std::uint64_t segments = 0;
    std::uint64_t references = 0;
};

Status parse_segments_sequential(Reader& reader, std::vector<Segment>& segments,
                                 Counters& counters);
Status parse_segments_random_access(Reader& reader, std::vector<Segment>& segments,
                                    Counters& counters);

// The segments of the globals (when given) and then of the data, each in
// reading order; the data are a standalone file when they begin with the
// signature and embedded segments otherwise.
Result<std::vector<Segment>> read_segments(Bytes data, std::optional<Bytes> globals);

}  // namespace lurra_jbig2::file
