// A tesseract --list-langs listing from bytes, decoded as UTF-8 as the
// program's output is, and raw.
#include <algorithm>
#include <string>
#include <string_view>

#include "common.h"
#include "ocr/tesseract.h"
#include "ocr/text.h"

#define OCR_CHECK(x) dovel_fuzz::check((x), #x)

namespace {

void check_codes(std::string_view listing) {
    const auto codes = dovel_ocr::tesseract::parse_list_langs(listing);
    OCR_CHECK(codes.size() <= static_cast<std::size_t>(std::count(listing.begin(), listing.end(), '\n')) + 1);
    for (const auto& c : codes) {
        OCR_CHECK(!c.empty() && !dovel_ocr::text::has_white_space(c));
        OCR_CHECK(dovel_ocr::tesseract::display_name(c).size() > 0);
        OCR_CHECK(listing.find(c) != std::string_view::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    check_codes(dovel_ocr::text::decode_lossy(raw));
    check_codes(raw);
    const auto name = dovel_ocr::tesseract::language_code(raw);
    OCR_CHECK(name.size() >= 3);
    return 0;
}
