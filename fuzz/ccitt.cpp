// The CCITT fax decoder with parameters from the first input bytes. The
// output is whole packed rows and never more than the rows asked for.
#include "common.h"
#include "filters/ccitt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    dovel_filters::ccitt::FaxParams p;
    p.k = static_cast<std::int8_t>(in.byte());
    const std::uint16_t columns = in.u16();
    p.columns = columns >= 0xfff0 ? -static_cast<std::int64_t>(columns & 0xf) : columns;
    p.rows = in.u16() % 4096;
    const std::uint8_t flags = in.byte();
    p.end_of_line = flags & 1;
    p.encoded_byte_align = flags & 2;
    p.end_of_block = flags & 4;
    p.black_is_1 = flags & 8;
    const std::uint32_t rows = in.u16() % 4096;
    // Decoding costs time in proportion to its output, which the work
    // counter bounds: 4 MiB of rows stays well inside a second.
    std::uint64_t work = dovel_fuzz::kDecodeLimit;
    const std::uint64_t before = work;
    auto result = dovel_filters::ccitt::decode_ccitt_within(in.rest(), p, rows, work);
    dovel_fuzz::check(work <= before, "work counter only decreases");
    if (result && p.columns > 0) {
        const std::uint64_t row_bytes = (static_cast<std::uint64_t>(p.columns) + 7) / 8;
        dovel_fuzz::check(result->size() % row_bytes == 0, "output is whole rows");
        if (rows > 0) dovel_fuzz::check(result->size() <= rows * row_bytes, "no more rows than asked");
    }
    return 0;
}
