// A tesseract TSV word table from bytes: read as the program's output
// (decoded as UTF-8 first) and as raw bytes.
#include <cmath>
#include <string>
#include <string_view>

#include "common.h"
#include "ocr/tesseract.h"
#include "ocr/text.h"

#define OCR_CHECK(x) dovel_fuzz::check((x), #x)

namespace {

void check_reading(const dovel_ocr::tesseract::TsvReading& reading) {
    std::size_t words = 0;
    for (const auto& line : reading.lines) {
        OCR_CHECK(!line.words.empty());
        for (const auto& w : line.words) {
            ++words;
            OCR_CHECK(!w.text.empty() && dovel_ocr::text::trim(w.text) == w.text);
            OCR_CHECK(w.source == "tesseract");
            OCR_CHECK(w.confidence && *w.confidence >= 0 && *w.confidence <= 100);
            OCR_CHECK(std::isfinite(w.x0) && std::isfinite(w.y0));
            // A sum of two finite floats may round to infinity; it never goes backwards.
            OCR_CHECK(w.x1 >= w.x0 && w.y1 >= w.y0);
        }
    }
    OCR_CHECK(words <= dovel_ocr::tesseract::MAX_TSV_WORDS);
    OCR_CHECK(!reading.truncated || words == dovel_ocr::tesseract::MAX_TSV_WORDS);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    const auto text = dovel_ocr::text::decode_lossy(raw);
    check_reading(dovel_ocr::tesseract::parse_tsv_bounded(text));
    check_reading(dovel_ocr::tesseract::parse_tsv_bounded(raw));
    return 0;
}
