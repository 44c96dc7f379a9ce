// Recognised words written as a page's invisible text layer: the words and
// their page from the first bytes, over a small document (or the input's
// tail when it is a PDF), then the result written in full and read again.
//
// Input: a page byte (its low bits the page; bit 7 replaces the page's
// earlier layers, another program's invisible text over its picture
// included; bit 6 gives the words lines of four), a word count byte (0 to
// 63), then per word a length
// byte and that many text bytes and six coordinates, each a selector byte
// (a table of hostile values: NaN, infinities, 1e308, -0, tiny; or four raw
// bytes as a float); the rest, when it begins with "%PDF", is the document.
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common.h"
#include "cos/document/document.h"
#include "cos/full_save.h"
#include "engine/ocr/layer.h"
#include "model/document_source.h"
#include "testing/pdf_builder.h"

#define LAYER_CHECK(x) dovel_fuzz::check((x), #x)

namespace {

double coordinate(dovel_fuzz::Input& in) {
    static constexpr double kTable[] = {0, 1, -1, 72, 612, 792, 1e308, -1e308, 1e-300, -0.0, 0.5, 12.5, 100000,
                                        std::numeric_limits<double>::quiet_NaN(),
                                        std::numeric_limits<double>::infinity(),
                                        -std::numeric_limits<double>::infinity()};
    const std::uint8_t selector = in.byte();
    if (selector < 240) return kTable[selector % std::size(kTable)] + (selector / 16);
    std::uint32_t raw = 0;
    for (int i = 0; i < 4; ++i) raw = raw << 8 | in.byte();
    float f = 0;
    std::memcpy(&f, &raw, sizeof f);
    return f;
}

dovel_cos::bytes::Buffer small_document() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 6 0 R 10 0 R] /Count 4 /MediaBox [0 0 612 792] "
                "/Resources << /Font << /DVOcr0 7 0 R /DVHelv 7 0 R >> >> >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>");
    b.object(4, "<< /Type /Page /Parent 2 0 R /Resources 8 0 R /Contents [5 0 R 5 0 R] >>");
    b.stream(5, "", "q BT /OCR BMC (x) Tj");
    b.object(6, "[/not a page]");
    b.object(7, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    b.object(8, "<< /Font 9 0 R >>");
    b.object(9, "<< /DVOcr0 7 0 R >>");
    // A scanned page another program recognised: its picture, its invisible
    // text (one show left open into the next stream) and a visible line.
    b.object(10, "<< /Type /Page /Parent 2 0 R /Contents [11 0 R 12 0 R 5 0 R] "
                 "/Resources << /Font << /F 7 0 R >> /XObject << /Im 13 0 R >> >> >>");
    b.stream(11, "", "q 612 0 0 792 0 0 cm /Im Do Q BT 3 Tr /F 10 Tf (old) Tj (words) ' 1 2 (more) \" ET q BT");
    b.stream(12, "", "[(x)] TJ ET Q BT 0 Tr /F 10 Tf (kept) Tj ET Q Q");
    b.stream(13, "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8",
             std::string("\x00\xff\xff\x00", 4));
    const std::string s = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint8_t first = in.byte();
    const std::uint64_t page = (first & 0x3F) % 5;
    const bool replace = (first & 0x80) != 0, lines = (first & 0x40) != 0;
    const std::size_t count = in.byte() % 64;
    std::vector<dovel_ocr::PlacedWord> words(count);
    for (auto& w : words) {
        const std::size_t length = in.byte();
        for (std::size_t i = 0; i < length; ++i) w.text += char(in.byte());
        w.origin = {coordinate(in), coordinate(in)};
        w.u = {coordinate(in), coordinate(in)};
        w.v = {coordinate(in), coordinate(in)};
        if (lines) w.line = static_cast<std::uint32_t>(&w - words.data()) / 4;
    }
    const auto rest = in.rest();
    const bool own = rest.size() >= 4 && std::memcmp(rest.data(), "%PDF", 4) == 0;
    const auto bytes = own ? dovel_fuzz::buffer(rest) : small_document();
    auto opened = dovel_cos::document::Document::open(bytes);
    if (!opened) return 0;
    dovel_cos::document::Document doc = *opened;
    const std::size_t pages = dovel_model::pages(doc).size();
    auto written = dovel_engine::ocr::layer::add_text(doc, page, words, replace);
    if (!written) {
        LAYER_CHECK(!written.error().message().empty());
        return 0;
    }
    auto saved = dovel_cos::writer::write_full(doc, dovel_cos::writer::WriteOptions{});
    if (!saved) return 0;
    auto again = dovel_cos::document::Document::open(
        std::make_shared<const std::vector<std::uint8_t>>(std::move(*saved)));
    LAYER_CHECK(again.has_value());
    LAYER_CHECK(dovel_model::pages(*again).size() == pages);
    return 0;
}
