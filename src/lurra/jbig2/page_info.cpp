/*
 * Unpacks the fixed 19-byte page information record. One length check up front covers all the
 * reads, so their results are used directly and must keep this order.
 */
#include "lurra/jbig2/page_info.h"

namespace lurra_jbig2::page_info {
namespace {
constexpr std::uint64_t kPageInfoBytes = 19;
}

Result<PageInformation> parse_page_information(Reader& r) {
    if (r.bytes_left() < kPageInfoBytes) return error::fail(DecodeError::parse());
    PageInformation p;
    p.width = *r.u32();
    p.height = *r.u32();
    const std::uint32_t xres = *r.u32();
    const std::uint32_t yres = *r.u32();
    // Zero means no resolution was given, so the optional stays empty.
    if (xres != 0) p.x_resolution = xres;
    if (yres != 0) p.y_resolution = yres;
    const std::uint8_t flags = *r.u8();
    p.eventually_lossless = flags & 0x01;
    p.might_contain_refinements = flags & 0x02;
    p.default_pixel = (flags >> 2) & 1;
    p.default_combination_operator = (flags >> 3) & 3;
    p.requires_auxiliary_buffers = flags & 0x20;
    p.combination_operator_overridden = flags & 0x40;
    p.might_contain_coloured_segments = flags & 0x80;
    const std::uint16_t striping = *r.u16();
    // Bit 15 is the flag and the rest the size: 0x8010 means striped, at most 16 rows.
    p.striped = (striping & 0x8000) != 0;
    p.max_stripe_size = striping & 0x7FFF;
    return p;
}

}  // namespace lurra_jbig2::page_info
