#include "engine/signature_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/signature_fixtures.h"

namespace dovel_engine::signature_scan {
namespace {

namespace fx = signature_fixtures;

// An RGB photo of paper (`paper` grey) with a hand-drawn looking stroke: a
// sine wave `thick` pixels thick across the box (x0, y0, w, h) in `ink`.
struct Photo {
    std::uint32_t w, h;
    std::vector<std::uint8_t> rgb;
    void fill(std::uint8_t v) { std::fill(rgb.begin(), rgb.end(), v); }
    void set(std::uint32_t x, std::uint32_t y, std::array<std::uint8_t, 3> c) {
        if (x < w && y < h) std::copy(c.begin(), c.end(), rgb.begin() + (std::size_t(y) * w + x) * 3);
    }
    void wave(std::uint32_t x0, std::uint32_t y0, std::uint32_t bw, std::uint32_t bh, std::uint32_t thick,
              std::array<std::uint8_t, 3> ink, bool vertical = false) {
        for (std::uint32_t t = 0; t < (vertical ? bh : bw); ++t) {
            const double phase = double(t) / 40.0;
            const double across = (vertical ? bw : bh) * (0.5 + 0.4 * std::sin(phase));
            for (std::uint32_t k = 0; k < thick; ++k) {
                const auto a = static_cast<std::uint32_t>(across) + k;
                if (vertical)
                    set(x0 + a, y0 + t, ink);
                else
                    set(x0 + t, y0 + a, ink);
            }
        }
    }
    SignaturePhoto photo() const {
        return SignaturePhoto{std::make_shared<const std::vector<std::uint8_t>>(rgb), w, h};
    }
};

Photo paper(std::uint32_t w, std::uint32_t h, std::uint8_t v = 235) {
    Photo p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 3)};
    p.fill(v);
    return p;
}

TEST(SignatureScan, MessagesAreFixedSentences) {
    using K = ScanError::Kind;
    EXPECT_EQ((ScanError{K::Unsupported, {}, {}}.message()), "Choose a PNG or JPEG photo.");
    EXPECT_EQ((ScanError{K::TooLarge, {}, {}}.message()),
              "Choose a photo smaller than 4 MiB and 32 megapixels (at most 8192 pixels per side).");
    EXPECT_EQ((ScanError{K::NotFound, {}, {}}.message()),
              "No signature was found in the frame. Move the frame over the signature or raise the ink sensitivity.");
    EXPECT_EQ((ScanError{K::Read, "gone", {}}.message()), "Couldn't read the photo: gone");
    EXPECT_EQ((ScanError{K::Decode, "bad", {}}.message()), "Couldn't decode the photo: bad");
    const signature_image::SignatureImageError decode{signature_image::SignatureImageError::Kind::Decode, "x"};
    EXPECT_EQ((ScanError{K::Image, {}, decode}.message()), decode.message());
}

TEST(SignatureScan, PhotoSourcesAreRelabelled) {
    using K = ScanError::Kind;
    const std::string text = "plain text";
    EXPECT_EQ(SignaturePhoto::from_bytes(fx::Bytes(text.begin(), text.end())).error().kind, K::Unsupported);
    EXPECT_EQ(SignaturePhoto::from_bytes(fx::Bytes(signature_image::kMaxSourceBytes + 1, 0xFF)).error().kind,
              K::TooLarge);
    const auto jpeg = fx::jpeg_of(16, 16, 3, fx::flat({1, 2, 3}));
    EXPECT_EQ(SignaturePhoto::from_bytes(fx::jpeg_claiming(jpeg, 9000, 10)).error().kind, K::TooLarge);
    EXPECT_EQ(SignaturePhoto::from_bytes(fx::Bytes(jpeg.begin(), jpeg.begin() + 200)).error().kind, K::Image);
    auto rgba = SignaturePhoto::from_bytes(fx::png_of(4, 3, PNG_COLOR_TYPE_RGBA, 8, fx::flat({9, 8, 7, 0})));
    ASSERT_TRUE(rgba);
    EXPECT_EQ(rgba->rgb->size(), 4u * 3 * 3);  // alpha dropped
    EXPECT_EQ((*rgba->rgb)[0], 9);
}

TEST(SignatureScan, ThresholdsFollowTheSensitivity) {
    EXPECT_EQ(ink_thresholds(0), (std::pair{100.0f, 50.0f}));
    EXPECT_EQ(ink_thresholds(100), (std::pair{12.0f, 6.0f}));
    EXPECT_EQ(ink_thresholds(200), ink_thresholds(100));
    EXPECT_FLOAT_EQ(ink_thresholds(50).first, 56.0f);
}

TEST(SignatureScan, FiltersMatchTheirPlainDefinitions) {
    std::mt19937 rng(7);
    for (std::uint32_t n : {1u, 2u, 5u, 17u, 64u}) {
        for (std::uint32_t r : {1u, 2u, 3u, 9u, 40u}) {
            std::vector<std::uint8_t> line(n);
            for (auto& v : line) v = static_cast<std::uint8_t>(rng() % 256);
            for (Extremum which : {Extremum::Min, Extremum::Max}) {
                auto got = line;
                sliding_extremum(got, r, which);
                for (std::uint32_t i = 0; i < n; ++i) {
                    std::uint8_t want = line[i];
                    for (std::int64_t j = std::int64_t(i) - r; j <= std::int64_t(i) + r; ++j) {
                        const std::uint8_t v = line[std::size_t(std::clamp<std::int64_t>(j, 0, n - 1))];
                        want = which == Extremum::Max ? std::max(want, v) : std::min(want, v);
                    }
                    ASSERT_EQ(got[i], want) << n << " " << r << " " << i;
                }
            }
        }
    }
    // The box blur averages only what lies inside each line.
    std::vector<float> v = {0, 3, 6, 9, 12, 0, 0, 0, 0, 0};
    box_blur(v, 5, 2, 1);
    EXPECT_FLOAT_EQ(v[0], (0 + 3 + 0 + 0) / 4.0f);
    EXPECT_FLOAT_EQ(v[2], (3 + 6 + 9 + 0 + 0 + 0) / 6.0f);
    std::vector<float> odd = {1, 2, 3};
    box_blur(odd, 2, 2, 1);  // length is not width x height: left alone
    EXPECT_EQ(odd, (std::vector<float>{1, 2, 3}));
    // Components join through all 8 neighbours.
    const std::vector<std::uint8_t> set = {1, 0, 0, 1,  //
                                           0, 1, 0, 1,  //
                                           0, 0, 0, 0,  //
                                           1, 1, 0, 1};
    const auto c = label_components(set, 4, 4);
    EXPECT_EQ(c.count, 4u);
    EXPECT_EQ(c.labels[0], c.labels[5]);
    EXPECT_EQ(c.labels[3], c.labels[7]);
    EXPECT_NE(c.labels[12], c.labels[15]);
}

TEST(SignatureScan, BlankPaperGivesTheDefaultFrameAndNoInk) {
    auto photo = paper(700, 1000).photo();
    EXPECT_FALSE(photo.detect());
    EXPECT_EQ(photo.auto_frame(), (PhotoFrame{100, 350, 500, 300}));
    auto scanned = photo.scan({100, 350, 500, 300}, 50, 2400);
    ASSERT_FALSE(scanned);
    EXPECT_EQ(scanned.error().kind, ScanError::Kind::NotFound);
    // One colour, tiny photos and zero-sized frames never fail otherwise.
    auto one = paper(1, 1, 0).photo();
    EXPECT_EQ(one.auto_frame(), (PhotoFrame{0, 0, 1, 1}));
    EXPECT_EQ(one.scan({5, 5, 0, 0}, 100, 0).error().kind, ScanError::Kind::NotFound);
}

TEST(SignatureScan, FramesAreClampedToThePhoto) {
    EXPECT_EQ(clamp_frame({900, 900, 500, 500}, 700, 1000), (PhotoFrame{200, 500, 500, 500}));
    EXPECT_EQ(clamp_frame({10, 10, 0, 0}, 700, 1000), (PhotoFrame{10, 10, 1, 1}));
    EXPECT_EQ(clamp_frame({0, 0, 5000, 5000}, 700, 1000), (PhotoFrame{0, 0, 700, 1000}));
    const std::vector<std::uint8_t> rgb(std::size_t(7) * 5 * 3, 9);
    const auto crop = scaled(rgb, 7, 5, {6, 4, 100, 100}, 100);
    EXPECT_EQ(crop.width, 7u);
    EXPECT_EQ(crop.height, 5u);
    const auto small = scaled(std::vector<std::uint8_t>(std::size_t(400) * 200 * 3, 50), 400, 200, {0, 0, 400, 200}, 100);
    EXPECT_EQ(small.width, 100u);
    EXPECT_EQ(small.height, 50u);
    EXPECT_EQ(small.pixels[0], 50);
}

TEST(SignatureScan, InkIsFoundColouredAndCropped) {
    Photo p = paper(1200, 800);
    p.wave(300, 300, 600, 150, 6, {20, 40, 200});
    auto photo = p.photo();
    auto frame = photo.auto_frame();
    EXPECT_EQ(photo.width, 1200u);  // lying down: not turned
    // The frame holds the stroke.
    EXPECT_LE(frame.x, 300u);
    EXPECT_LE(frame.y, 310u);
    EXPECT_GE(frame.x + frame.width, 900u);
    EXPECT_GE(frame.y + frame.height, 440u);
    EXPECT_LT(frame.width, 800u);
    auto image = photo.scan(frame, 50, 2400);
    ASSERT_TRUE(image) << image.error().message();
    // Blue ink gives a blue picture, every pixel the same colour.
    const auto& rgba = *image->rgba;
    std::size_t full = 0;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        EXPECT_GT(rgba[i + 2], rgba[i]);
        full += rgba[i + 3] == 255;
    }
    EXPECT_GT(full, 1000u);
    // Cropped to the ink with its margin, not to the frame.
    EXPECT_LE(image->width, 600u + 2 * kInkMargin + 4);
    EXPECT_GE(image->width, 590u);
    // A fainter ink needs a higher sensitivity.
    Photo faint = paper(600, 400);
    faint.wave(100, 150, 400, 80, 4, {205, 205, 205});
    EXPECT_EQ(faint.photo().scan({0, 0, 600, 400}, 0, 2400).error().kind, ScanError::Kind::NotFound);
    EXPECT_TRUE(faint.photo().scan({0, 0, 600, 400}, 100, 2400));
}

TEST(SignatureScan, UprightWritingIsTurnedAnticlockwise) {
    Photo p = paper(1500, 2000);
    p.wave(650, 400, 200, 1200, 8, {10, 10, 10}, true);
    auto photo = p.photo();
    auto frame = photo.auto_frame();
    EXPECT_EQ(photo.width, 2000u);
    EXPECT_EQ(photo.height, 1500u);
    EXPECT_GT(frame.width, frame.height);
    auto image = photo.scan(frame, 50, 2400);
    ASSERT_TRUE(image) << image.error().message();
    EXPECT_GT(image->width, image->height);
}

TEST(SignatureScan, TurnsMapFramesAndPixels) {
    Photo p = paper(4, 3);
    p.set(0, 0, {1, 2, 3});
    auto photo = p.photo();
    const PhotoFrame f{1, 0, 2, 1};
    const auto a = photo.turn(Turn::Anticlockwise, f);
    EXPECT_EQ(photo.width, 3u);
    EXPECT_EQ(photo.height, 4u);
    EXPECT_EQ(a, (PhotoFrame{0, 1, 1, 2}));
    // (0, 0) moves to (0, W - 1).
    EXPECT_EQ((*photo.rgb)[(std::size_t(3) * 3 + 0) * 3], 1);
    const auto back = photo.turn(Turn::Clockwise, a);
    EXPECT_EQ(back, f);
    EXPECT_EQ((*photo.rgb)[0], 1);
}

TEST(SignatureScan, ShadowsAndTableEdgesAreNotInk) {
    // The lower part of the photo is a dark table: its edge is no ink.
    Photo p = paper(800, 600);
    for (std::uint32_t y = 380; y < 600; ++y)
        for (std::uint32_t x = 0; x < 800; ++x) p.set(x, y, {40, 30, 25});
    auto scanned = p.photo().scan({0, 0, 800, 600}, 50, 2400);
    ASSERT_FALSE(scanned) << scanned->width << " x " << scanned->height;
    EXPECT_EQ(scanned.error().kind, ScanError::Kind::NotFound);
}

TEST(SignatureScan, SpecksBelowTheNoiseFloorAreDropped) {
    // 2400 x 1600: a component needs 77 strong pixels (76.8 rounded).
    const std::uint32_t w = 2400, h = 1600;
    for (auto [side, found] : {std::pair{6u, false}, std::pair{12u, true}}) {
        std::vector<std::uint8_t> grey(std::size_t(w) * h, 230);
        for (std::uint32_t y = 800; y < 800 + side; ++y)
            for (std::uint32_t x = 1200; x < 1200 + side; ++x) grey[std::size_t(y) * w + x] = 20;
        const auto mask = extract_ink(grey, w, h, {std::nullopt, true, 50});
        EXPECT_EQ(mask.found, found) << side;
    }
    // In 300 x 200 the floor of 6 applies.
    std::vector<std::uint8_t> small(300 * 200, 230);
    for (std::uint32_t y = 100; y < 103; ++y)
        for (std::uint32_t x = 150; x < 153; ++x) small[y * 300 + x] = 20;
    EXPECT_TRUE(extract_ink(small, 300, 200, {std::nullopt, true, 50}).found);
    EXPECT_FALSE(extract_ink(small, 300, 100, {std::nullopt, true, 50}).found);  // wrong length
}

}  // namespace
}  // namespace dovel_engine::signature_scan
