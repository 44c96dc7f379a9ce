// Two readings from bytes (word boxes from a table of awkward values and
// from the bytes, optional confidences, empty and full sources), read under
// each strategy through scripted engines (the second may fail), and merged
// directly.
#include <cmath>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"
#include "ocr/merge.h"

// Checks that merging two readings accounts for their words: exactly for the direct merge, within
// bounds for the strategies. One input is consumed in a fixed order, the mode byte, both line
// counts, then the primary's words and the secondary's, so moving a read changes what every later
// byte means.
#define OCR_CHECK(x) dovel_fuzz::check((x), #x)

namespace {

using dovel_ocr::Line;
using dovel_ocr::OcrError;
using dovel_ocr::OcrImage;
using dovel_ocr::Word;
namespace merge = dovel_ocr::merge;

// Bytes from 5 up are shifted down by 128: 5 gives -123, 128 gives 0 and 255 gives 127.
float coordinate(dovel_fuzz::Input& in) {
    const std::uint8_t b = in.byte();
    switch (b) {
        case 0: return std::numeric_limits<float>::quiet_NaN();
        case 1: return std::numeric_limits<float>::infinity();
        case 2: return -std::numeric_limits<float>::infinity();
        case 3: return std::numeric_limits<float>::max();
        case 4: return -1e30f;
        default: return static_cast<float>(b) - 128;
    }
}

std::vector<Line> reading(dovel_fuzz::Input& in, std::size_t lines) {
    std::vector<Line> out(lines);
    for (auto& line : out) {
        const std::size_t words = in.byte() % 24;
        for (std::size_t i = 0; i < words; ++i) {
            Word w;
            w.x0 = coordinate(in), w.y0 = coordinate(in);
            // The far corner is an offset from the near one, so a box may be inverted, and
            // opposite infinities add up to NaN. Byte 228 gives 100 and so a width of 25.
            w.x1 = w.x0 + coordinate(in) / 4, w.y1 = w.y0 + coordinate(in) / 4;
            const std::uint8_t c = in.byte();
            // An even byte sets no confidence. An odd one gives half its value rounded down, so
            // 201 gives 100 and 253 gives 126, above 100; 255 gives NaN.
            if (c & 1) w.confidence = c == 255 ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(c / 2);
            // Length and letter come from the same byte, so equal bytes in the two readings make
            // words with equal text: 7 gives "hh".
            w.text = std::string(1 + c % 3, static_cast<char>('a' + c % 26));
            if (c & 2) w.source = "engine";
            line.words.push_back(std::move(w));
        }
    }
    return out;
}

// Adds to *rover without resetting it, so the caller must start it at zero.
std::size_t count(const std::vector<Line>& lines, std::size_t* rover = nullptr) {
    std::size_t n = 0;
    for (const auto& l : lines)
        for (const auto& w : l.words) {
            ++n;
            if (rover && w.source == merge::kRoverSource) ++*rover;
        }
    return n;
}

// Returns the same stored answer on every call, whatever the image or language, so one pair of
// engines serves all the strategies.
class Scripted : public dovel_ocr::Recognizer {
public:
    Scripted(std::string id, std::expected<std::vector<Line>, OcrError> answer)
        : id_(std::move(id)), answer_(std::move(answer)) {}
    std::string_view id() const override { return id_; }
    bool available() const override { return true; }
    std::vector<dovel_ocr::Language> languages() const override { return {}; }
    std::expected<std::vector<Line>, OcrError> recognize(const OcrImage&, std::string_view) const override {
        return answer_;
    }

private:
    std::string id_;
    std::expected<std::vector<Line>, OcrError> answer_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint8_t mode = in.byte();
    const std::size_t primary_lines = in.byte() % 8, secondary_lines = in.byte() % 8;
    const auto primary = reading(in, primary_lines);
    const auto secondary = reading(in, secondary_lines);
    const std::size_t p = count(primary), s = count(secondary);

    auto merged = merge::rover_merge(primary, secondary, "second");
    std::size_t rover = 0;
    const std::size_t total = count(merged, &rover);
    OCR_CHECK(rover <= p && rover <= s);
    // A word marked kRoverSource stands for one word from each reading and so counts twice: with p
    // = 3, s = 2 and one such word, 4 words remain and 4 + 1 = 5.
    OCR_CHECK(total + rover == p + s);
    // Lines past the primary's count must hold words that name a source, though the words read in
    // may have none. The primary's own lines may be empty.
    for (std::size_t i = primary.size(); i < merged.size(); ++i) {
        OCR_CHECK(!merged[i].words.empty());
        for (const auto& w : merged[i].words) OCR_CHECK(!w.source.empty());
    }
    OCR_CHECK(merged.size() >= primary.size());

    const auto image = OcrImage::make(1, 1, std::vector<std::uint8_t>(4, 255));
    OCR_CHECK(image.has_value());
    Scripted first("first", primary);
    Scripted second("second", (mode & 1) ? std::expected<std::vector<Line>, OcrError>(std::unexpected(
                                               OcrError::tesseract_timeout(120)))
                                         : std::expected<std::vector<Line>, OcrError>(secondary));
    for (const auto strategy : {dovel_ocr::Strategy::Primary, dovel_ocr::Strategy::Confidence, dovel_ocr::Strategy::Rover}) {
        // Bit 1 of the mode removes the second engine, whatever bit 0 chose for its answer. The
        // primary always answers, so a result is required either way.
        auto got = merge::recognize_with_strategy(first, (mode & 2) ? nullptr : &second, strategy, *image, "en");
        OCR_CHECK(got.has_value());
        OCR_CHECK(got->notes.size() <= 1);
        const std::size_t n = count(got->lines);
        OCR_CHECK(n >= p && n <= p + s);
        // A result with a note must have the primary's word count, with no extra words from the
        // second reading.
        if (!got->notes.empty()) OCR_CHECK(n == p);
    }
    return 0;
}
