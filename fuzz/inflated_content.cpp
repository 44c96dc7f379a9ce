// Page content handed from one reader to the other: the bytes are opened by
// the editing reader and twice by the renderer's, the editing reader's
// content streams of the first pages are read with what it inflates whole
// kept, and each page's content as the renderer's reader gives it must be
// the same with those kept bytes in use (through one opening) as without
// them (through the other, read in the same order: what a damaged file's
// reading finds can depend on what it read before).
#include "common.h"
#include "edit/text/lines.h"
#include "lurra/syntax/page/content_reader.h"
#include "lurra/syntax/pdf.h"
#include "render/raster.h"

namespace {

std::vector<std::uint8_t> read_all(lurra_syntax::page::ContentReader reader) {
    std::vector<std::uint8_t> out;
    while (reader.read_into(out, 1 << 16) != 0) {
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const auto bytes = dovel_fuzz::buffer(in.rest());
    auto doc = dovel_cos::document::Document::open(bytes);
    if (!doc) return 0;
    const auto pdf = dovel_render::raster::open_or_null(bytes, nullptr);
    const auto other = dovel_render::raster::open_or_null(bytes, nullptr);
    if (!pdf || !other || other->pages.len() != pdf->pages.len()) return 0;
    lurra_syntax::page::InflatedContent inflated;
    const dovel_edit::text::lines::InflatedSink keep = [&](std::span<const std::uint8_t> raw,
                                                           const std::vector<std::uint8_t>& out) {
        inflated.add(raw.data(), raw.size(), out);
    };
    constexpr std::size_t kPages = 4;
    {
        const dovel_edit::text::lines::HandOnInflated hand_on(&keep);
        for (std::size_t p = 0; p < kPages; ++p) {
            auto page = dovel_edit::text::lines::page_dict(*doc, p);
            if (!page) break;
            (void)dovel_edit::text::lines::content_streams(*doc, page->dict);
        }
    }
    for (std::size_t p = 0; p < kPages && p < pdf->pages.len(); ++p) {
        const auto own = read_all(pdf->pages.get(p).content_reader());
        const lurra_syntax::page::UseInflatedContent use(&inflated);
        dovel_fuzz::check(read_all(other->pages.get(p).content_reader()) == own, "handed-on content reads otherwise");
    }
    return 0;
}
