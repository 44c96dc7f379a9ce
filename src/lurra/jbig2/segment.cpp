/*
 * Cuts a byte stream into segments. The header parser reads and checks the fields, and the data
 * parser uses that header to find how many bytes belong to the segment. Both advance the reader,
 * which must stand at the segment's data when the second one runs. A header without a length makes
 * the data parser search for an end marker.
 */
#include "lurra/jbig2/segment.h"

#include <utility>

namespace lurra_jbig2::segment {
namespace {

using error::Seg;

// Bytes of the region segment information and the generic region flags
// that precede the coded data of a region of unknown length.
constexpr std::uint64_t kUnknownLengthHead = 18;
// The row count that follows the end marker of such a region.
constexpr std::uint64_t kRowCountBytes = 4;

}  // namespace

// Gates the cast to SegmentType in the header parser, so a new type must be listed here before it
// can be parsed.
bool is_known_type(std::uint8_t t) {
    switch (t) {
        case 0:
        case 4:
        case 6:
        case 7:
        case 16:
        case 20:
        case 22:
        case 23:
        case 36:
        case 38:
        case 39:
        case 40:
        case 42:
        case 43:
        case 48:
        case 49:
        case 50:
        case 51:
        case 52:
        case 53:
        case 54:
        case 62:
            return true;
        default:
            return false;
    }
}

Result<SegmentHeader> parse_segment_header(Reader& r) {
    SegmentHeader h;
    auto number = r.u32();
    if (!number) return error::fail(number.error());
    h.number = *number;
    auto flags = r.u8();
    if (!flags) return error::fail(flags.error());
    const std::uint8_t type = *flags & 0x3F;
    if (!is_known_type(type)) return error::fail(DecodeError::segment(Seg::UnknownType));
    h.type = SegmentType(type);
    // The flag bit is inverted: a set bit 7 means do not retain.
    h.retain = (*flags & 0x80) == 0;
    const bool long_page = (*flags & 0x40) != 0;

    auto first = r.u8();
    if (!first) return error::fail(first.error());
    const unsigned short_count = *first >> 5;
    std::uint32_t count = short_count;
    if (short_count == 5 || short_count == 6)
        return error::fail(DecodeError::segment(Seg::ReferredCount));
    // In the long form the count has 29 bits. It is checked against kMaxReferred before it sizes
    // any allocation.
    if (short_count == 7) {
        auto more = r.uint(3);
        if (!more) return error::fail(more.error());
        const std::uint64_t c = (std::uint64_t(*first & 0x1F) << 24) | *more;
        if (c > kMaxReferred) return error::fail(DecodeError::segment(Seg::ReferredCount));
        count = std::uint32_t(c);
        // Skips one retention bit for each reference and one for this segment, rounded up to
        // bytes: 8 references take 2.
        if (auto s = r.skip_bytes((std::uint64_t(count) + 1 + 7) / 8); !s)
            return error::fail(s.error());
    }
    // References are below the segment's own number, so that number sets their width. Segment 256
    // can refer to 255 at most, which fits one byte.
    const unsigned size = h.number <= 256 ? 1 : h.number <= 65'536 ? 2 : 4;
    h.referred.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        auto n = r.uint(size);
        if (!n) return error::fail(n.error());
        // Demanding a smaller number also rules out self-reference and cycles.
        if (*n >= h.number) return error::fail(DecodeError::segment(Seg::RefersForward));
        h.referred.push_back(std::uint32_t(*n));
    }
    auto page = r.uint(long_page ? 4 : 1);
    if (!page) return error::fail(page.error());
    h.page_association = std::uint32_t(*page);
    auto length = r.u32();
    if (!length) return error::fail(length.error());
    // All ones means unknown, and the empty optional selects the marker search.
    if (*length != 0xFFFF'FFFFu) h.data_length = *length;
    return h;
}

Result<Segment> parse_segment_data(Reader& r, SegmentHeader header) {
    const Bytes rest = r.rest();
    std::uint64_t n = 0;
    if (header.data_length) {
        n = *header.data_length;
        if (rest.size() < n) return error::fail(DecodeError::parse());
    } else {
        if (rest.size() < kUnknownLengthHead) return error::fail(DecodeError::parse());
        // Bit 0 of the generic region flags tells MMR from arithmetic coding, which end in
        // different markers.
        const bool mmr = (rest[17] & 1) != 0;
        const std::uint8_t m0 = mmr ? 0x00 : 0xFF;
        const std::uint8_t m1 = mmr ? 0x00 : 0xAC;
        bool found = false;
        // Starting past the fixed fields keeps their bytes from matching. The bound ensures that
        // the row count follows the marker. A marker at offset 30 gives n = 36.
        for (std::uint64_t k = kUnknownLengthHead; k + 2 + kRowCountBytes <= rest.size(); ++k) {
            if (rest[k] == m0 && rest[k + 1] == m1) {
                n = k + 2 + kRowCountBytes;
                found = true;
                break;
            }
        }
        if (!found) return error::fail(DecodeError::segment(Seg::NoEndMarker));
    }
    (void)r.skip_bytes(n);
    return Segment{std::move(header), rest.first(n)};
}

}  // namespace lurra_jbig2::segment
