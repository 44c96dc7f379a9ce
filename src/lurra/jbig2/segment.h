// JBIG2 segment headers and the segments they introduce; a segment's data
// is a view of the caller's bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "lurra/jbig2/reader.h"

namespace lurra_jbig2::segment {

// The accepted segment types, by their type numbers.
enum class SegmentType : std::uint8_t {
    SymbolDictionary = 0,
    IntermediateTextRegion = 4,
    ImmediateTextRegion = 6,
    ImmediateLosslessTextRegion = 7,
    PatternDictionary = 16,
    IntermediateHalftoneRegion = 20,
    ImmediateHalftoneRegion = 22,
    ImmediateLosslessHalftoneRegion = 23,
    IntermediateGenericRegion = 36,
    ImmediateGenericRegion = 38,
    ImmediateLosslessGenericRegion = 39,
    IntermediateRefinementRegion = 40,
    ImmediateRefinementRegion = 42,
    ImmediateLosslessRefinementRegion = 43,
    PageInformation = 48,
    EndOfPage = 49,
    EndOfStripe = 50,
    EndOfFile = 51,
    Profiles = 52,
    Tables = 53,
    ColourPalette = 54,
    Extension = 62,
};

// True for the type numbers of `SegmentType`.
bool is_known_type(std::uint8_t type);

// The most segments one segment may refer to.
inline constexpr std::uint32_t kMaxReferred = 65'535;

struct SegmentHeader {
    std::vector<std::uint32_t> referred;
    std::optional<std::uint32_t> data_length;  // none: unknown (0xFFFFFFFF)
    std::uint32_t number = 0;
    std::uint32_t page_association = 0;
    bool retain = true;
    SegmentType type = SegmentType::EndOfFile;
};

struct Segment {
    SegmentHeader header;
    Bytes data;
};

Result<SegmentHeader> parse_segment_header(Reader& reader);
Result<Segment> parse_segment_data(Reader& reader, SegmentHeader header);

}  // namespace lurra_jbig2::segment

namespace lurra_jbig2 {
using segment::Segment;
using segment::SegmentHeader;
using segment::SegmentType;
}  // namespace lurra_jbig2
