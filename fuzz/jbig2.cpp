// The JBIG2 decoder over segment data with optional globals: the first byte
// picks the work budget (2^0 to 2^24 units), the second whether the next
// two bytes give the length of a globals part taken from the front. The
// image is opened, its segments dispatched onto the page (generic,
// refinement, text and halftone regions, symbol and pattern dictionaries,
// tables) and the rows delivered to a sink.
#include "common.h"
#include "lurra/jbig2/file.h"
#include "lurra/jbig2/image.h"

namespace {

// Counts the pixels of every row.
struct CountingSink final : lurra_jbig2::PixelSink {
    void run(bool, std::uint32_t n) override { x += n; }
    void row_end() override {
        rows_whole &= x == width;
        x = 0;
        ++rows;
    }
    std::uint64_t width = 0, x = 0, rows = 0;
    bool rows_whole = true;
};

}  // namespace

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
    auto image = lurra_jbig2::Image::new_embedded(rest, globals);
    if (!image) return 0;
    lurra_jbig2::DecoderContext context;
    std::uint64_t left = budget;
    const auto decoded = image->decode_page_within(context, left);
    dovel_fuzz::check(left <= budget, "the budget only decreases");
    if (decoded) {
        const auto& p = context.page;
        dovel_fuzz::check(p.width() == image->width() && p.height() == image->height(),
                          "the page has the opened size");
        CountingSink sink;
        sink.width = p.width();
        lurra_jbig2::deliver_rows(p, sink);
        dovel_fuzz::check(sink.rows == p.height() && sink.rows_whole,
                          "every row reaches the sink whole");
        dovel_fuzz::check(lurra_jbig2::bitmap::fits(p.width(), p.height()),
                          "the page is within the bitmap limit");
        if (p.width() % 32 != 0)
            for (std::uint32_t y = 0; y < p.height(); ++y)
                dovel_fuzz::check((p.row(y)[p.stride() - 1] & ~p.last_word_mask()) == 0,
                                  "padding bits stay 0");
    }
    return 0;
}
