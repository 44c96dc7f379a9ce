/*
 * Turns JBIG2 bytes into one flat list of segments, globals first and then the data. The reader
 * picks its path from the opening bytes: without the signature the data are plain sequential
 * segments, and with it the header flags choose between the two file layouts. One pair of counters
 * runs through every parse, so the limits hold for globals and data together. The first failure
 * ends the read and no partial list is returned.
 */
#include "lurra/jbig2/file.h"

#include <algorithm>
#include <utility>

#include "lurra/jbig2/budget.h"

namespace lurra_jbig2::file {
namespace {

// Bytes of the file header: signature and flags, then the page count when
// the flags say it is present.
constexpr std::size_t kSignatureBytes = 8;
constexpr std::size_t kHeaderWithoutCount = 9;
constexpr std::size_t kHeaderWithCount = 13;

// Both limits are inclusive: segment 1,048,576 still passes and the next one fails. The additions
// saturate, so a sum can't wrap back below its limit.
Status count(const SegmentHeader& h, Counters& c) {
    c.segments = sat_add(c.segments, 1);
    c.references = sat_add(c.references, h.referred.size());
    if (c.segments > kMaxSegments || c.references > kMaxReferences)
        return error::fail(DecodeError::overflow(error::Overflow::TooManySegments));
    return {};
}

}  // namespace

Status parse_segments_sequential(Reader& r, std::vector<Segment>& segments, Counters& counters) {
    while (!r.at_end()) {
        auto header = segment::parse_segment_header(r);
        if (!header) return error::fail(header.error());
        auto seg = segment::parse_segment_data(r, std::move(*header));
        if (!seg) return error::fail(seg.error());
        if (auto s = count(seg->header, counters); !s) return s;
        // Read before the move below, which gives the header away together with its segment.
        const bool end = seg->header.type == SegmentType::EndOfFile;
        segments.push_back(std::move(*seg));
        if (end) break;
    }
    return {};
}

Status parse_segments_random_access(Reader& r, std::vector<Segment>& segments, Counters& counters) {
    std::vector<SegmentHeader> headers;
    while (!r.at_end()) {
        auto header = segment::parse_segment_header(r);
        if (!header) return error::fail(header.error());
        if (auto s = count(*header, counters); !s) return s;
        const bool end = header->type == SegmentType::EndOfFile;
        headers.push_back(std::move(*header));
        if (end) break;
    }
    // The reader now stands just after the last header, and the data parts follow in header order,
    // so this loop must keep that order.
    for (auto& h : headers) {
        auto seg = segment::parse_segment_data(r, std::move(h));
        if (!seg) return error::fail(seg.error());
        segments.push_back(std::move(*seg));
    }
    return {};
}

Result<std::vector<Segment>> read_segments(Bytes data, std::optional<Bytes> globals) {
    std::vector<Segment> segments;
    Counters counters;
    if (globals) {
        Reader g(*globals);
        if (auto s = parse_segments_sequential(g, segments, counters); !s)
            return error::fail(s.error());
    }
    // The size test comes first so that shorter data are never compared past their end.
    const bool standalone = data.size() >= kSignatureBytes &&
                            std::equal(data.begin(), data.begin() + kSignatureBytes, kSignature);
    if (!standalone) {
        Reader r(data);
        if (auto s = parse_segments_sequential(r, segments, counters); !s)
            return error::fail(s.error());
        return segments;
    }
    if (data.size() == kSignatureBytes) return error::fail(DecodeError::parse());
    const std::uint8_t flags = data[kSignatureBytes];
    if (flags > 0x0F) return error::fail(DecodeError::format(error::Format::ReservedBits));
    std::size_t start = kHeaderWithoutCount;
    // Bit 1 clear means a four-byte page count follows the flags. It is stepped over unread, and
    // segments start at byte 13 instead of 9.
    if ((flags & 0x02) == 0) {
        if (data.size() < kHeaderWithCount) return error::fail(DecodeError::parse());
        start = kHeaderWithCount;
    }
    // The reader takes its start in bits: byte 9 is bit 72 and byte 13 is bit 104.
    Reader r(data, std::uint64_t(start) * 8);
    const Status s = (flags & 0x01) ? parse_segments_sequential(r, segments, counters)
                                    : parse_segments_random_access(r, segments, counters);
    if (!s) return error::fail(s.error());
    return segments;
}

}  // namespace lurra_jbig2::file
