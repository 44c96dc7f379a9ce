/*
 * Checks the signature picture pipeline from file bytes to placed stamp, using small PNG and JPEG
 * files built in memory by the fixtures. The bytes go through SignatureImage::from_bytes, and the
 * tests then look at the error kind or at the size, raw RGBA samples and PNG that come out.
 * Reduction steps are also called directly, so their arithmetic can be pinned without a codec in
 * between. Only the read test touches the disk, in a temporary directory of its own. An ASSERT
 * guards a result before its value is used, because reading the value of a failed result is
 * undefined.
 */
#include "engine/signature_image.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "engine/edit.h"
#include "engine/signature_fixtures.h"

namespace dovel_engine::signature_image {
namespace {

namespace fx = signature_fixtures;
using Kind = SignatureImageError::Kind;

const std::string kUnsupported = "Choose a PNG or JPEG image.";
// Also compared in the read test, where the text stands for the TooLarge kind.
const std::string kTooLarge = "Choose an image smaller than 4 MiB and 32 megapixels (at most 8192 pixels per side).";

fx::Bytes text_bytes(const std::string& s) { return fx::Bytes(s.begin(), s.end()); }

TEST(SignatureImageError, MessagesAreFixedSentences) {
    // The extra parentheses are needed: the preprocessor does not group by braces, so the comma
    // inside the initialiser would otherwise split the macro's arguments.
    EXPECT_EQ((SignatureImageError{Kind::Unsupported, {}}.message()), kUnsupported);
    EXPECT_EQ((SignatureImageError{Kind::TooLarge, {}}.message()), kTooLarge);
    EXPECT_EQ((SignatureImageError{Kind::TooLargeToPreview, {}}.message()),
              "This signature image is larger than 4 megapixels (or 4096 pixels per side), so it can't be previewed.");
    // Read and Decode append their detail after a colon; the three kinds above are given an empty
    // detail and give a complete sentence without it.
    EXPECT_EQ((SignatureImageError{Kind::Read, "No such file"}.message()), "Couldn't read the signature image: No such file");
    EXPECT_EQ((SignatureImageError{Kind::Decode, "bad"}.message()), "Couldn't decode the signature image: bad");
}

TEST(SignatureImage, RefusalsComeInTheirOrder) {
    const auto small_png = fx::png_of(4, 4, PNG_COLOR_TYPE_RGB, 8, fx::flat({10, 20, 30}));
    const auto small_jpeg = fx::jpeg_of(16, 16, 3, fx::flat({10, 20, 30}));
    // One byte past the limit, but starting with a whole valid PNG, so nothing except the length
    // can be the reason for refusal.
    fx::Bytes over(kMaxSourceBytes + 1, 0);
    std::copy(small_png.begin(), small_png.end(), over.begin());
    // Exactly the limit is still accepted; the zeros after the end of the small PNG are ignored by
    // decoding.
    fx::Bytes at_limit(kMaxSourceBytes, 0);
    std::copy(small_png.begin(), small_png.end(), at_limit.begin());
    // 40 bytes hold the 8-byte PNG signature and the 25-byte header chunk, so type and size checks
    // pass and the failure comes from the decoder.
    fx::Bytes truncated_png(small_png.begin(), small_png.begin() + 40);
    fx::Bytes truncated_jpeg(small_jpeg.begin(), small_jpeg.begin() + static_cast<std::ptrdiff_t>(small_jpeg.size() / 2));
    struct Case {
        const char* what;
        fx::Bytes bytes;
        std::optional<Kind> kind;  // none: accepted
    };
    // The rows separate the limits from each other. 6000 x 6000 keeps both sides under 8192 and
    // fails on 36,000,000 pixels alone, while 8193 x 10 has few pixels and fails on its side
    // alone. A zero side counts as TooLarge, not as a decoding error. Empty input has no
    // recognisable type and is Unsupported. The last row shows that the content decides the type.
    const Case cases[] = {
        {"GIF", text_bytes("GIF89a\x01\x00\x01\x00\x00\x00\x00;"), Kind::Unsupported},
        {"BMP", text_bytes("BM\x3a\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00"), Kind::Unsupported},
        {"WebP", text_bytes("RIFF\x24\x00\x00\x00WEBPVP8 "), Kind::Unsupported},
        {"text named .png", text_bytes("just some text"), Kind::Unsupported},
        {"empty", {}, Kind::Unsupported},
        {"4 MiB + 1", over, Kind::TooLarge},
        {"4 MiB PNG with trailing bytes", at_limit, std::nullopt},
        {"bomb 65535 x 65535 PNG", fx::png_claiming(small_png, 65535, 65535), Kind::TooLarge},
        {"bomb 65535 x 65535 JPEG", fx::jpeg_claiming(small_jpeg, 65535, 65535), Kind::TooLarge},
        {"36 megapixel JPEG", fx::jpeg_claiming(small_jpeg, 6000, 6000), Kind::TooLarge},
        {"8193 x 10 PNG", fx::png_of(8193, 10, PNG_COLOR_TYPE_GRAY, 8, fx::flat({0})), Kind::TooLarge},
        {"zero width PNG", fx::png_claiming(small_png, 0, 4), Kind::TooLarge},
        {"zero height JPEG", fx::jpeg_claiming(small_jpeg, 16, 0), Kind::TooLarge},
        {"truncated PNG", truncated_png, Kind::Decode},
        {"truncated JPEG", truncated_jpeg, Kind::Decode},
        {"JPEG named .png", small_jpeg, std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = SignatureImage::from_bytes(c.bytes);
        if (!c.kind) {
            // The streamed text is evaluated only when the expectation fails, so error() is not
            // called on a result that holds a value.
            EXPECT_TRUE(got.has_value()) << c.what << ": " << got.error().message();
            continue;
        }
        // Must stop the test here, since the next line reads error(), which exists only on a
        // failed result.
        ASSERT_FALSE(got.has_value()) << c.what;
        // The kinds are compared as integers so that a mismatch prints as readable numbers.
        EXPECT_EQ(static_cast<int>(got.error().kind), static_cast<int>(*c.kind)) << c.what << ": " << got.error().message();
    }
}

TEST(SignatureImage, SidesAtAndPastTheirLimits) {
    // 8192 per side is decoded (and reduced to 4096); 8193 is not.
    auto wide = SignatureImage::from_bytes(fx::png_of(8192, 2, PNG_COLOR_TYPE_GRAY, 8, fx::flat({7})));
    ASSERT_TRUE(wide) << wide.error().message();
    // Halving 8192 to fit the 4096 side limit also halves the height, from 2 to 1.
    EXPECT_EQ(wide->width, 4096u);
    EXPECT_EQ(wide->height, 1u);
    // 32 megapixels exactly passes the source check, one row more does not.
    const auto jpeg = fx::jpeg_of(16, 16, 3, fx::flat({1, 2, 3}));
    // 4096 x 8192 is 33,554,432, equal to kMaxSourcePixels, and 4097 x 8192 is 8192 more. Both
    // sides stay within 8192 in either case, so the pixel count alone decides. The different error
    // kinds tell whether the limit check or the decoder refused.
    EXPECT_EQ(decode_source(fx::jpeg_claiming(jpeg, 4097, 8192)).error().kind, Kind::TooLarge);
    auto at = decode_source(fx::jpeg_claiming(jpeg, 4096, 8192));
    ASSERT_FALSE(at.has_value());  // the header claims more data than there is
    EXPECT_EQ(at.error().kind, Kind::Decode);
}

TEST(SignatureImage, ReductionFitsTheComputedSize) {
    struct Case {
        std::uint32_t w, h, tw, th;
    };
    // The tighter of the two limits sets one scale for both sides, and results are rounded down.
    // 4000 x 3000 is scaled by sqrt(4194304 / 12000000), about 0.5912, giving 2364.8 x 1773.6 and
    // so 2364 x 1773. 5000 x 400 has few pixels but a long side: 4096 / 5000 turns 400 into
    // 327.68, so 327. 4096 x 1024 meets both limits exactly and is unchanged. 8192 x 1 would round
    // down to a height of 0, which is held at 1.
    const Case cases[] = {
        {4000, 3000, 2364, 1773}, {5000, 400, 4096, 327}, {2048, 2048, 2048, 2048},
        {2049, 2049, 2048, 2048}, {4096, 1024, 4096, 1024}, {1, 1, 1, 1}, {8192, 1, 4096, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(prepared_size(c.w, c.h), (std::pair{c.tw, c.th})) << c.w << " x " << c.h;
    }
    auto photo = SignatureImage::from_bytes(fx::png_of(4000, 3000, PNG_COLOR_TYPE_RGB, 8, fx::flat({200, 100, 50})));
    ASSERT_TRUE(photo) << photo.error().message();
    EXPECT_EQ(photo->width, 2364u);
    EXPECT_EQ(photo->height, 1773u);
    EXPECT_EQ(photo->rgba->size(), std::size_t(2364) * 1773 * 4);
    // Averaging a flat colour must return that same colour, and an RGB source without alpha
    // becomes fully opaque.
    EXPECT_EQ((*photo->rgba)[0], 200);
    EXPECT_EQ((*photo->rgba)[3], 255);
    EXPECT_LE(photo->png->size(), kMaxPngBytes);
}

TEST(SignatureImage, AreaAveragingCountsEverySourcePixelOnce) {
    SourcePicture in;
    in.width = 4;
    in.height = 2;
    in.channels = 3;
    // Columns 0 and 1 are 0 and 100, columns 2 and 3 are 200 and 250.
    for (int y = 0; y < 2; ++y)
        for (std::uint8_t v : {0, 100, 200, 250}) in.pixels.insert(in.pixels.end(), {v, v, v});
    // Each target pixel covers a block of 2 x 2 source pixels: (0 + 100) / 2 = 50 and (200 + 250)
    // / 2 = 225. Index 3 is the red sample of the second pixel.
    auto out = area_reduced(in, 2, 1);
    ASSERT_EQ(out.pixels.size(), 6u);
    EXPECT_EQ(out.pixels[0], 50);
    EXPECT_EQ(out.pixels[3], 225);
}

TEST(SignatureImage, ColourTypesBecomeRgba) {
    struct Case {
        const char* what;
        fx::Bytes file;
        std::array<std::uint8_t, 4> first;
    };
    // Grey is copied into all three colour samples, 16-bit samples scale so that 0xFFFF becomes
    // 255, and alpha is 255 where the file has none. Colour under zero alpha is kept (10, 20, 30),
    // so alpha is not multiplied in. In the palette row each pixel is index 1, which selects
    // colour 250, 5, 9 and the second transparency entry, 77.
    const Case cases[] = {
        {"grey", fx::png_of(3, 2, PNG_COLOR_TYPE_GRAY, 8, fx::flat({90})), {90, 90, 90, 255}},
        {"grey 16-bit", fx::png_of(3, 2, PNG_COLOR_TYPE_GRAY, 16, fx::flat({0xFFFF})), {255, 255, 255, 255}},
        {"grey and alpha", fx::png_of(3, 2, PNG_COLOR_TYPE_GRAY_ALPHA, 8, fx::flat({40, 128})), {40, 40, 40, 128}},
        {"RGB 16-bit", fx::png_of(3, 2, PNG_COLOR_TYPE_RGB, 16, fx::flat({0, 0xFFFF, 0})), {0, 255, 0, 255}},
        {"RGBA", fx::png_of(3, 2, PNG_COLOR_TYPE_RGBA, 8, fx::flat({10, 20, 30, 0})), {10, 20, 30, 0}},
        {"palette with transparency",
         fx::png_of(3, 2, PNG_COLOR_TYPE_PALETTE, 8, fx::flat({1}), std::nullopt, {0, 0, 0, 250, 5, 9}, {255, 77}),
         {250, 5, 9, 77}},
        {"grey JPEG", fx::jpeg_of(8, 8, 1, fx::flat({128})), {128, 128, 128, 255}},
    };
    for (const Case& c : cases) {
        auto got = SignatureImage::from_bytes(c.file);
        ASSERT_TRUE(got) << c.what << ": " << got.error().message();
        EXPECT_EQ(got->rgba->size(), std::size_t(got->width) * got->height * 4) << c.what;
        // One step of tolerance leaves room for rounding in depth conversion and in the lossy
        // JPEG.
        for (int k = 0; k < 4; ++k) EXPECT_NEAR((*got->rgba)[k], c.first[k], 1) << c.what << " sample " << k;
        // The PNG is an 8-bit RGBA picture of the same pixels.
        ASSERT_GE(got->png->size(), 26u);
        // Bytes 24 and 25 of a PNG are bit depth and colour type: they follow the 8-byte
        // signature, the chunk's length and name (4 each), and width and height (4 each). Colour
        // type 6 is RGBA.
        EXPECT_EQ((*got->png)[24], 8) << c.what;
        EXPECT_EQ((*got->png)[25], 6) << c.what;
    }
}

// A 3 x 2 picture whose pixels all differ: pixel (x, y) has red 10x + 1 and
// green 10y + 1.
fx::Pixel numbered() {
    // The added 1 gives pixel (0, 0) the unique pair red 1, green 1, distinct from zero-filled
    // memory.
    return [](std::uint32_t x, std::uint32_t y) {
        return std::vector<std::uint16_t>{static_cast<std::uint16_t>(10 * x + 1), static_cast<std::uint16_t>(10 * y + 1), 0};
    };
}

TEST(SignatureImage, ExifOrientationsTurnThePictureUpright) {
    // Where stored pixel (0, 0) lands, and the upright size, for each
    // orientation of a 3 x 2 picture.
    struct Case {
        int orientation;
        std::uint32_t w, h;
        std::uint32_t x, y;
    };
    // Orientations 5 to 8 swap the sides. For 6, stored (x, y) goes to (stored height - 1 - y, x),
    // so (0, 0) lands at (1, 0); for 8 it goes to (y, stored width - 1 - x), landing at (0, 2).
    const Case cases[] = {{1, 3, 2, 0, 0}, {2, 3, 2, 2, 0}, {3, 3, 2, 2, 1}, {4, 3, 2, 0, 1},
                          {5, 2, 3, 0, 0}, {6, 2, 3, 1, 0}, {7, 2, 3, 1, 2}, {8, 2, 3, 0, 2}};
    for (const Case& c : cases) {
        // The EXIF block may be written in either byte order, and both must give the same turn.
        for (bool little : {false, true}) {
            auto got = SignatureImage::from_bytes(
                fx::png_of(3, 2, PNG_COLOR_TYPE_RGB, 8, numbered(), fx::exif_block(c.orientation, little)));
            ASSERT_TRUE(got) << c.orientation << ": " << got.error().message();
            EXPECT_EQ(got->width, c.w) << c.orientation;
            EXPECT_EQ(got->height, c.h) << c.orientation;
            const std::size_t at = (std::size_t(c.y) * got->width + c.x) * 4;
            EXPECT_EQ((*got->rgba)[at], 1) << "orientation " << c.orientation;
            EXPECT_EQ((*got->rgba)[at + 1], 1) << "orientation " << c.orientation;
        }
    }
    // A JPEG stored sideways (orientation 6) comes out upright, sides swapped:
    // the dark left half of the stored picture becomes the top.
    const auto sideways = fx::jpeg_of(64, 32, 3, [](std::uint32_t x, std::uint32_t) {
        const std::uint16_t v = x < 32 ? 0 : 255;
        return std::vector<std::uint16_t>{v, v, v};
    }, fx::exif_block(6));
    auto upright = SignatureImage::from_bytes(sideways);
    ASSERT_TRUE(upright) << upright.error().message();
    EXPECT_EQ(upright->width, 32u);
    EXPECT_EQ(upright->height, 64u);
    // Rows 2 and 60 lie far from the edge at row 32, and the bounds are loose, because JPEG
    // compression shifts values, above all near a sharp edge.
    EXPECT_LT((*upright->rgba)[(std::size_t(2) * 32 + 16) * 4], 40);
    EXPECT_GT((*upright->rgba)[(std::size_t(60) * 32 + 16) * 4], 215);
}

TEST(SignatureImage, DamagedExifLeavesThePictureAsStored) {
    fx::Bytes loop = fx::exif_block(6);
    loop[7] = 0;  // the directory offset points at the header itself
    fx::Bytes past = fx::exif_block(6);
    past[7] = 200;  // past the block
    fx::Bytes wrong_type = fx::exif_block(6);
    // Byte 13 is the low byte of the entry's type field, and 4 marks a 32-bit value where
    // orientation is stored as a 16-bit one.
    wrong_type[13] = 4;
    // Orientations 0 and 9 lie just outside the valid 1 to 8, and the last block ends right after
    // its byte order mark.
    for (const auto& exif : {fx::exif_block(0), fx::exif_block(9), loop, past, wrong_type, fx::Bytes{'M', 'M'}}) {
        auto jpeg = SignatureImage::from_bytes(fx::jpeg_of(24, 16, 3, fx::flat({9, 9, 9}), exif));
        ASSERT_TRUE(jpeg) << jpeg.error().message();
        // Had orientation 6 been applied, the width would be 16 here and 2 for the PNG below.
        EXPECT_EQ(jpeg->width, 24u);
        auto png = SignatureImage::from_bytes(fx::png_of(3, 2, PNG_COLOR_TYPE_RGB, 8, numbered(), exif));
        ASSERT_TRUE(png) << png.error().message();
        EXPECT_EQ(png->width, 3u);
        EXPECT_EQ((*png->rgba)[0], 1);
    }
}

TEST(SignatureImage, ReadStopsPastTheLimit) {
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("dovel-sigread-{}", ::getpid());
    std::filesystem::create_directories(dir);
    // The file is closed before it is reopened for reading, so that buffered bytes have reached
    // it. The returned descriptor belongs to the caller, which hands it on to read().
    const auto write = [&](const std::string& name, const fx::Bytes& bytes) {
        const auto path = dir / name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return dovel_platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    };
    // 6 MiB of 0x89 is not a PNG, yet the expected answer is TooLarge: length is judged before
    // type.
    auto big = SignatureImage::read(write("big.png", fx::Bytes(6u << 20, 0x89)));
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message(), kTooLarge);
    auto fine = SignatureImage::read(write("ok.png", fx::png_of(5, 5, PNG_COLOR_TYPE_GRAY, 8, fx::flat({1}))));
    EXPECT_TRUE(fine);
    // Opening a directory read-only succeeds but reading from it fails, which yields a system read
    // error without depending on file permissions.
    auto unreadable = SignatureImage::read(dovel_platform::UniqueFd(::open(dir.c_str(), O_RDONLY | O_CLOEXEC)));
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind, Kind::Read);
    EXPECT_TRUE(unreadable.error().message().starts_with("Couldn't read the signature image: "));
    std::filesystem::remove_all(dir);
}

// Unwraps the picture stamp from the batch of exactly one edit that SignatureImage::edit returns.
const edit::AddPictureStamp& stamp_of(const edit::Edit& e) {
    const auto* batch = e.get<edit::Batch>();
    EXPECT_TRUE(batch);
    EXPECT_EQ(batch->edits.size(), 1u);
    return *batch->edits.at(0).get<edit::AddPictureStamp>();
}

TEST(SignatureImage, PlacementFitsTheBoxAndFollowsThePageTurn) {
    auto wide = SignatureImage::from_bytes(fx::png_of(300, 100, PNG_COLOR_TYPE_GRAY, 8, fx::flat({0})));
    ASSERT_TRUE(wide);
    struct Case {
        std::int64_t rotation;
        bool initials;
        std::array<double, 4> rect;
    };
    const double x = 100, y = 500;
    // 300 x 100 in the 150 x 32 box is scaled by min(0.5, 0.32), giving 96 x 32; the initials
    // height of 24 gives 72 x 24. The anchor stays in the middle of the edge where reading starts,
    // so the box grows right at 0, up at 90, left at 180 and down at 270. An angle that is no
    // quarter turn, such as 45, is placed like 0.
    const Case cases[] = {
        {0, false, {x, y - 16, x + 96, y + 16}},   {90, false, {x - 16, y, x + 16, y + 96}},
        {180, false, {x - 96, y - 16, x, y + 16}}, {270, false, {x - 16, y - 96, x + 16, y}},
        {45, false, {x, y - 16, x + 96, y + 16}},  {0, true, {x, y - 12, x + 72, y + 12}},
    };
    for (const Case& c : cases) {
        auto e = wide->edit(3, c.rotation, {x, y}, c.initials, "Ann");
        ASSERT_TRUE(e);
        EXPECT_EQ(e->label().text, c.initials ? "Add initials" : "Add signature");
        const auto& stamp = stamp_of(*e);
        EXPECT_EQ(stamp.name, c.initials ? "Initials" : "Signature");
        EXPECT_EQ(stamp.picture.name, "signature.png");
        // Compares shared pointers, so the stamp must hold the very same PNG buffer and not an
        // equal copy.
        EXPECT_EQ(stamp.picture.bytes, wide->png);
        EXPECT_EQ(stamp.author, "Ann");
        EXPECT_EQ(stamp.page, 3u);
        EXPECT_FALSE(stamp.line);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(stamp.box[k], c.rect[k], 1e-9) << c.rotation << " " << k;
    }
    auto dot = SignatureImage::from_bytes(fx::png_of(1, 1, PNG_COLOR_TYPE_RGB, 8, fx::flat({5, 5, 5})));
    ASSERT_TRUE(dot);
    EXPECT_EQ((*dot->rgba)[3], 255);
    const auto& square = stamp_of(*dot->edit(0, 0, {0, 0}, false, "A"));
    // Fitting also enlarges: the height limits a square picture, so one pixel grows to 32 x 32
    // points.
    EXPECT_DOUBLE_EQ(square.box[2] - square.box[0], 32);
    EXPECT_DOUBLE_EQ(square.box[3] - square.box[1], 32);
    const double inf = std::numeric_limits<double>::infinity();
    // A single non-finite coordinate, infinite or NaN, is enough to give no edit.
    EXPECT_FALSE(wide->edit(0, 0, {inf, 0}, false, "A"));
    EXPECT_FALSE(wide->edit(0, 0, {0, std::nan("")}, false, "A"));
}

}  // namespace
}  // namespace dovel_engine::signature_image
