// The JBIG2 decoder over segment data with optional globals: the first byte
// picks the work budget (2^0 to 2^24 units), the second whether the next
// two bytes give the length of a globals part taken from the front. The
// segments are read and composed onto a page by the generic, refinement,
// pattern, halftone, symbol dictionary and table procedures.
#include "common.h"
#include "lurra/jbig2/compose_test_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint64_t budget = std::uint64_t(1) << (in.byte() % 25);
    const bool with_globals = in.flag();
    const std::size_t globals_size = in.u16();
    dovel_fuzz::Bytes rest = in.rest();
    std::optional<dovel_fuzz::Bytes> globals;
    if (with_globals) {
        const std::size_t n = std::min(globals_size, rest.size());
        globals = rest.first(n);
        rest = rest.subspan(n);
    }
    auto segments = lurra_jbig2::file::read_segments(rest, globals);
    if (segments) {
        for (std::size_t i = 0; i < segments->size(); ++i) {
            const auto& s = (*segments)[i];
            for (std::uint32_t r : s.header.referred)
                dovel_fuzz::check(r < s.header.number,
                                  "referred-to segments come before the segment");
            dovel_fuzz::check(s.data.empty() || (s.data.data() >= data &&
                                                 s.data.data() + s.data.size() <= data + size),
                              "segment data lie inside the input");
        }
    }
    auto page = lurra_jbig2::testing::compose(rest, globals, budget);
    if (page && !page->needs_symbols) {
        const auto& p = page->page;
        dovel_fuzz::check(lurra_jbig2::bitmap::fits(p.width(), p.height()),
                          "the page is within the bitmap limit");
        if (p.width() % 32 != 0)
            for (std::uint32_t y = 0; y < p.height(); ++y)
                dovel_fuzz::check((p.row(y)[p.stride() - 1] & ~p.last_word_mask()) == 0,
                                  "padding bits stay 0");
    }
    return 0;
}
