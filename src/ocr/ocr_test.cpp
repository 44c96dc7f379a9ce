/*
 * Checks the OCR support code: image validation and grey storage, error wording, the confidence
 * cut-off, PNG encoding and text clean-up. Inputs are built in memory, and several tests walk a
 * table of cases, tagging each failure with its case. Messages are compared word for word, so a
 * change of wording has to be made here as well. The image tests rely on the order of the checks,
 * because some cases break two rules at once and expect the error of the first.
 */
#include "ocr/ocr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "ocr/confidence.h"
#include "ocr/png.h"
#include "ocr/text.h"

namespace {

using dovel_ocr::OcrError;
using dovel_ocr::OcrImage;
using Kind = OcrError::Kind;

// One call of OcrImage::make and its outcome: with no `error` the image must be accepted and
// `message` is not looked at.
struct ImageCase {
    std::uint32_t width, height;
    std::size_t bytes;
    std::optional<Kind> error;
    std::string message;
};

TEST(OcrImage, ChecksSidesAreaAndBufferInOrder) {
    const std::string too_large = "the image is larger than the 10000-pixel side or 64000000-pixel limit";
    // 10000 x 6400 is exactly 64000000 pixels, so both limits are inclusive. The 10000 x 6401 case
    // passes no bytes yet expects ImageTooLarge, which pins the area check before the buffer
    // check. For 3 x 2 the buffer must be 3 * 2 * 4 = 24 bytes, and both 18 and 25 are refused, so
    // a longer buffer is no better than a short one.
    const std::vector<ImageCase> cases = {
        {10000, 6400, 10000ull * 6400 * 4, std::nullopt, ""},
        {1, 1, 4, std::nullopt, ""},
        {10000, 6401, 0, Kind::ImageTooLarge, too_large},
        {10001, 1, 10001 * 4, Kind::ImageTooLarge, too_large},
        {1, 10001, 10001 * 4, Kind::ImageTooLarge, too_large},
        {0, 5, 20, Kind::EmptyImage, "the image is empty"},
        {5, 0, 0, Kind::EmptyImage, "the image is empty"},
        {0, 20000, 0, Kind::EmptyImage, "the image is empty"},  // empty before too large
        {1, 1, 0, Kind::BufferSize, "the image buffer holds 0 bytes, expected 4 for 1x1 RGBA"},
        {3, 2, 18, Kind::BufferSize, "the image buffer holds 18 bytes, expected 24 for 3x2 RGBA"},
        {3, 2, 25, Kind::BufferSize, "the image buffer holds 25 bytes, expected 24 for 3x2 RGBA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " with " << c.bytes << " bytes");
        auto image = OcrImage::make(c.width, c.height, std::vector<std::uint8_t>(c.bytes, 7));
        if (!c.error) {
            // ASSERT rather than EXPECT: the lines below dereference the result, which holds no
            // image on failure.
            ASSERT_TRUE(image.has_value()) << image.error().message();
            EXPECT_EQ(image->width(), c.width);
            EXPECT_EQ(image->height(), c.height);
            EXPECT_EQ(image->pixels().size(), c.bytes);
        } else {
            ASSERT_FALSE(image.has_value());
            EXPECT_EQ(image.error().kind(), *c.error);
            EXPECT_EQ(image.error().message(), c.message);
        }
    }
}

TEST(OcrError, MessagesWithTheirFillIns) {
    // The rows stand in the order of the Kind enumerators, one for each value from 0 up; the loop
    // depends on that.
    const std::vector<std::pair<OcrError, std::string>> cases = {
        {OcrError::models_missing(),
         "the text recognition models are not installed (reinstall Dovel, or set DOVEL_MODELS to the folder "
         "that holds them)"},
        {OcrError::loading("/m/text-detection.onnx", "bad file"), "loading /m/text-detection.onnx: bad file"},
        {OcrError::recognition("boom"), "text recognition failed: boom"},
        {OcrError::empty_image(), "the image is empty"},
        {OcrError::image_too_large(), "the image is larger than the 10000-pixel side or 64000000-pixel limit"},
        {OcrError::buffer_size(5, 40000, 100, 100), "the image buffer holds 5 bytes, expected 40000 for 100x100 RGBA"},
        {OcrError::tesseract_unavailable("--list-langs reported no languages"),
         "the tesseract program is not available: --list-langs reported no languages"},
        {OcrError::tesseract_timeout(120), "tesseract did not finish within 120 seconds"},
        {OcrError::tesseract_output(67108864), "tesseract produced more than 67108864 bytes of output"},
        {OcrError::tesseract_failed("x exited with 3: no error message"),
         "tesseract failed: x exited with 3: no error message"},
    };
    int kind = 0;
    for (const auto& [error, message] : cases) {
        // `kind` counts along with the rows, so reordering the enumeration or the table, or adding
        // a kind in the middle of only one of them, fails here.
        EXPECT_EQ(static_cast<int>(error.kind()), kind++);
        EXPECT_EQ(error.message(), message);
    }
}

TEST(Confidence, LowAtOrUnderTheThresholdAndNeverNegativeOrNan) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A confidence equal to the threshold is low. Negative values are not low although they lie
    // under it, and a NaN on either side gives false. -0.0 compares equal to 0, so it counts as
    // zero and not as negative.
    const struct {
        float confidence, threshold;
        bool low;
    } cases[] = {
        {60, 60, true}, {0, 60, true},    {-1, 60, false},  {60.5f, 60, false},
        {nan, 60, false}, {30, nan, false}, {-0.0f, 0, true}, {100, 100, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dovel_ocr::confidence::low_confidence(c.confidence, c.threshold), c.low)
            << c.confidence << " against " << c.threshold;
}

// A grey page is held as one byte a pixel, its grey over white; a page
// with one coloured pixel stays RGBA; either comes back in RGBA alike.
TEST(OcrImage, GreyPagesAreHeldGrey) {
    struct Case {
        std::string name;
        std::vector<std::uint8_t> rgba;  // 2 × 1 pixels, premultiplied
        std::uint32_t channels;
        std::vector<std::uint8_t> held;
    };
    // With premultiplied colour, grey over white is the colour plus 255 minus alpha: 100 with
    // alpha 155 gives 100 + 100 = 200, and a fully clear pixel gives 0 + 255 = 255. In the last
    // case a single pixel whose green differs keeps all four channels.
    const std::vector<Case> cases = {
        {"grey", {0, 0, 0, 255, 200, 200, 200, 255}, 1, {0, 200}},
        {"clear", {100, 100, 100, 155, 0, 0, 0, 0}, 1, {200, 255}},
        {"colour", {0, 0, 0, 255, 200, 10, 200, 255}, 4, {0, 0, 0, 255, 200, 10, 200, 255}},
    };
    for (const auto& c : cases) {
        auto made = OcrImage::make(2, 1, c.rgba);
        ASSERT_TRUE(made) << c.name;
        // Set before greying so that the check further down shows the resolution survives the
        // change of storage.
        made->set_resolution(300);
        const OcrImage held = OcrImage::greyed(std::move(*made));
        EXPECT_EQ(held.channels(), c.channels) << c.name;
        EXPECT_EQ(held.pixels(), c.held) << c.name;
        EXPECT_EQ(held.resolution(), 300) << c.name;
        const OcrImage back = held.rgba();
        EXPECT_EQ(back.channels(), 4u) << c.name;
        std::vector<std::uint8_t> expected = c.rgba;
        // Going back to RGBA yields opaque pixels: the alpha was folded into the grey, so the
        // clear case does not return its original bytes.
        if (c.channels == 1) expected = {c.held[0], c.held[0], c.held[0], 255, c.held[1], c.held[1], c.held[1], 255};
        EXPECT_EQ(back.pixels(), expected) << c.name;
        // Made grey straight from the pixels: the same, or nothing for colour.
        const auto straight = OcrImage::grey_of(2, 1, c.rgba);
        // Two layers are told apart here: the optional is empty for a coloured page, and the
        // expected inside it carries an image or an error.
        ASSERT_EQ(straight.has_value(), c.channels == 1) << c.name;
        if (straight) {
            ASSERT_TRUE(*straight) << c.name;
            EXPECT_EQ((*straight)->channels(), 1u) << c.name;
            EXPECT_EQ((*straight)->pixels(), c.held) << c.name;
        }
    }
    // make's checks, in its order.
    const std::vector<std::uint8_t> grey(8, 0);
    // Eight bytes are two RGBA pixels. Width 0 therefore meets the empty check, and width 3, which
    // needs 12 bytes, meets the size check. The optional must be filled in both cases, since an
    // error is reported inside it.
    EXPECT_EQ(OcrImage::grey_of(0, 1, grey)->error().message(), OcrImage::make(0, 1, grey).error().message());
    EXPECT_EQ(OcrImage::grey_of(3, 1, grey)->error().message(), OcrImage::make(3, 1, grey).error().message());
}

// A colour page is handed to tesseract as RGB laid over white, converted a
// row at a time as the PNG is written: the same file as the whole
// conversion's, at the resolution given or none.
TEST(OcrPng, ColourPagesAreWrittenOverWhiteRowByRow) {
    // An odd size, a single pixel and a wide, flat page, so that a wrong row stride or row count
    // would show.
    for (const auto& [w, h] : {std::pair{37u, 23u}, std::pair{1u, 1u}, std::pair{300u, 2u}}) {
        std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4);
        // A fixed seed and wrapping unsigned arithmetic give the same bytes on each run. They are
        // not valid premultiplied colour, so colour plus uncovered white can pass 255 and the
        // clamping is exercised too.
        std::uint32_t state = 12345;
        for (auto& b : rgba) {
            state = state * 1103515245u + 12345u;
            b = static_cast<std::uint8_t>(state >> 16);
        }
        for (const auto dpi : {std::optional<double>(), std::optional<double>(300)}) {
            const auto rows = dovel_ocr::png::encode_rgb_on_white(rgba, w, h, dpi);
            const auto whole = dovel_ocr::png::encode_rgb(dovel_ocr::rgb_on_white(rgba), w, h, dpi);
            ASSERT_TRUE(rows && whole) << w;
            EXPECT_EQ(*rows, *whole) << w << " x " << h;
        }
    }
    // 2 x 2 RGBA needs 16 bytes, so 10 must be refused before any row is read.
    const std::vector<std::uint8_t> short_buffer(10);
    EXPECT_EQ(dovel_ocr::png::encode_rgb_on_white(short_buffer, 2, 2).error(), "the image buffer does not match its size");
}

TEST(OcrText, DecodesLossilyAndTrimsUnicodeWhiteSpace) {
    using dovel_ocr::text::decode_lossy;
    using dovel_ocr::text::trim;
    EXPECT_EQ(decode_lossy("ok"), "ok");
    // The literal is split because a hex escape takes in all hex digits that follow, and `b` is
    // one.
    EXPECT_EQ(decode_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(decode_lossy("\xE2\x82"), "\xEF\xBF\xBD");             // a cut sequence is one replacement
    // ED cannot be followed by A0 in valid UTF-8, so no sequence starts and each of the three
    // bytes is replaced on its own, unlike the cut sequence above, whose two bytes fit together.
    EXPECT_EQ(decode_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
    EXPECT_EQ(decode_lossy("\xE2\x82\xAC"), "\xE2\x82\xAC");         // the euro sign stays
    EXPECT_EQ(trim(" \t\r\xC2\xA0word\xE3\x80\x80 "), "word");       // NBSP and ideographic space
    // An invalid byte is not white space, and trim must neither drop nor replace it.
    EXPECT_EQ(trim("\xFF"), "\xFF");
    EXPECT_EQ(trim("   "), "");
    // The count is in characters, not bytes: the last three are the euro sign, b and c, five bytes
    // in all.
    EXPECT_EQ(dovel_ocr::text::last_chars("a\xE2\x82\xAC" "bc", 3), "\xE2\x82\xAC" "bc");
}

}  // namespace
