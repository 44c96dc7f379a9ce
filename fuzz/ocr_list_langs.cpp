// A tesseract --list-langs listing from bytes, decoded as UTF-8 as the
// program's output is, and raw; and the same bytes as its orientation
// report (--psm 0) and as a settings language list.
#include <algorithm>
#include <cmath>
#include <vector>
#include <string>
#include <string_view>

#include "common.h"
#include "ocr/tesseract.h"
#include "ocr/text.h"

// Runs one input through several readers of tesseract's text, with no bytes set aside for choices.
// The code and report checks see it both decoded and raw, while the language check cuts the raw
// bytes in two, settings text first and listing second.
#define OCR_CHECK(x) dovel_fuzz::check((x), #x)

namespace {

void check_report(std::string_view report) {
    const auto found = dovel_ocr::tesseract::parse_osd(report);
    if (!found) return;
    OCR_CHECK(found->rotate == 0 || found->rotate == 90 || found->rotate == 180 || found->rotate == 270);
    // The comparison with 0 already fails for NaN; isfinite also rules out infinity.
    OCR_CHECK(found->confidence >= 0 && std::isfinite(found->confidence));
}

void check_languages(std::string_view text, std::string_view listing) {
    std::vector<dovel_ocr::Language> installed;
    for (auto& c : dovel_ocr::tesseract::parse_list_langs(listing)) installed.push_back({c, c});
    const auto chosen = dovel_ocr::tesseract::program_languages(text, installed);
    OCR_CHECK(!chosen.empty());
    // The + 3 leaves room for the non-empty answer that even an empty text must get; ten bytes of
    // text allow 43.
    OCR_CHECK(chosen.size() <= text.size() * 4 + 3);
}

void check_codes(std::string_view listing) {
    const auto codes = dovel_ocr::tesseract::parse_list_langs(listing);
    // The + 1 covers a last line without a newline: "a\nb" has one newline and may give two codes.
    OCR_CHECK(codes.size() <= static_cast<std::size_t>(std::count(listing.begin(), listing.end(), '\n')) + 1);
    for (const auto& c : codes) {
        OCR_CHECK(!c.empty() && !dovel_ocr::text::has_white_space(c));
        OCR_CHECK(dovel_ocr::tesseract::display_name(c).size() > 0);
        // A code must occur in the listing byte for byte, so parsing may cut text out but not
        // alter it.
        OCR_CHECK(listing.find(c) != std::string_view::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    check_codes(dovel_ocr::text::decode_lossy(raw));
    check_codes(raw);
    check_report(dovel_ocr::text::decode_lossy(raw));
    check_report(raw);
    check_languages(raw.substr(0, raw.size() / 2), raw.substr(raw.size() / 2));
    const auto name = dovel_ocr::tesseract::language_code(raw);
    OCR_CHECK(name.size() >= 3);
    return 0;
}
