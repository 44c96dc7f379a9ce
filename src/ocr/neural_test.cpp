/*
 * Exercises the model lookup and the steps around the engine without ever loading a model. The
 * lookup tests lay out real folders in a scratch directory and steer the search through
 * DOVEL_MODELS. The recognition tests put answers into a ScriptedEngine, run `Ocr::recognize` or a
 * `NeuralRecognizer` over it, and check both the returned lines and what the engine was handed.
 * Test and recogniser share one engine object, so a field changed between two calls takes effect
 * in the next.
 */
#include "ocr/neural.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/child.h"
#include "testing/scratch.h"

namespace neural_test {

namespace fs = std::filesystem;
namespace n = dovel_ocr::neural;
using dovel_ocr::OcrError;
using dovel_testing::EnvVar;
using dovel_testing::ScratchDir;
using Kind = OcrError::Kind;

// One byte of content is enough: the lookup asks only whether both names are regular files, and
// loading fails in this build whatever they hold.
void model_pair(const fs::path& dir) {
    fs::create_directories(dir);
    dovel_testing::write_file(dir / "text-detection.onnx", "d");
    dovel_testing::write_file(dir / "text-recognition.onnx", "r");
}

// Paths compare by their elements, without resolving "..", so the lookup has to return the two
// ".." folders unnormalised to match here.
TEST(NeuralModels, SearchFoldersInOrder) {
    const auto exe = dovel_platform::child::own_executable();
    ASSERT_TRUE(exe);
    const auto beside = n::Models::dirs_beside_exe(exe->parent_path());
    ASSERT_EQ(beside.size(), 3u);
    EXPECT_EQ(beside[0], exe->parent_path() / "models");
    EXPECT_EQ(beside[1], exe->parent_path() / "../Resources/models");
    EXPECT_EQ(beside[2], exe->parent_path() / "../share/dovel/models");
    {
        // With the variable unset the list is the three folders beside the program plus the source
        // tree's: 3 + 1 = 4.
        EnvVar unset("DOVEL_MODELS", std::nullopt);
        const auto dirs = n::Models::search_dirs();
        ASSERT_EQ(dirs.size(), 4u);
        EXPECT_EQ(std::vector(dirs.begin(), dirs.begin() + 3), beside);
    }
    // An empty value still adds an entry, and at the front: 1 + 3 + 1 = 5, with the empty path
    // first.
    EnvVar empty("DOVEL_MODELS", "");
    const auto dirs = n::Models::search_dirs();
    ASSERT_EQ(dirs.size(), 5u);
    EXPECT_EQ(dirs[0], fs::path(""));
}

TEST(NeuralModels, AFolderCountsOnlyWithBothFiles) {
    ScratchDir d;
    model_pair(d / "both");
    // "half" has the detection file, but its recognition file carries another extension, so the
    // pair is incomplete.
    fs::create_directories(d / "half");
    dovel_testing::write_file(d / "half" / "text-detection.onnx", "d");
    dovel_testing::write_file(d / "half" / "text-recognition.ort", "r");
    // Here the detection name exists as a folder. A test for mere existence would accept it; the
    // lookup must ask for a regular file.
    fs::create_directories(d / "dirs" / "text-detection.onnx");
    dovel_testing::write_file(d / "dirs" / "text-recognition.onnx", "r");
    const auto found = n::Models::in_dir(d / "both");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->detection, d / "both" / "text-detection.onnx");
    EXPECT_EQ(found->recognition, d / "both" / "text-recognition.onnx");
    EXPECT_FALSE(n::Models::in_dir(d / "half"));
    EXPECT_FALSE(n::Models::in_dir(d / "dirs"));
    EXPECT_FALSE(n::Models::in_dir(d / "missing"));

    {
        EnvVar models("DOVEL_MODELS", (d / "half").string());
        EXPECT_FALSE(n::Models::find());  // nothing further holds a pair in a build tree
        const auto missing = n::NeuralRecognizer::find();
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().kind(), Kind::ModelsMissing);
    }
    EnvVar models("DOVEL_MODELS", (d / "both").string());
    EXPECT_EQ(n::Models::find()->detection, d / "both" / "text-detection.onnx");
    // A found pair does not load in this build.
    const auto loaded = n::NeuralRecognizer::find();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(),
              "loading " + (d / "both" / "text-detection.onnx").string() + ": this build has no ONNX inference runtime");
}

// An engine that answers from a script and records what it was given.
struct ScriptedEngine : n::Engine {
    std::vector<n::Region> regions;
    std::vector<std::vector<n::Region>> lines;  // the grouping it answers
    // Matched to `lines` by position: entry i holds the characters of line i, or nothing when that
    // line gave none.
    std::vector<std::optional<std::vector<n::Glyph>>> read;
    std::optional<std::string> detect_error, read_error;
    // Mutable because the engine's methods are const. Each call overwrites the record, so a test
    // sees only the latest run.
    mutable std::vector<std::uint8_t> seen_pixels;
    mutable std::uint32_t seen_channels = 0;
    mutable std::vector<std::vector<n::Region>> seen_lines;

    std::expected<std::vector<n::Region>, std::string> detect(const n::Pixels& image) const override {
        // Copied, because the span does not own its bytes and the test looks at them after the
        // call has returned. Recording comes before the scripted failure, so a failing run leaves
        // its input visible too.
        seen_pixels.assign(image.bytes.begin(), image.bytes.end());
        seen_channels = image.channels;
        if (detect_error) return std::unexpected(*detect_error);
        return regions;
    }
    // Ignores the detected regions, so a test sets the grouping directly and leaves `regions`
    // empty. This relies on `recognize` going on to the grouping even when nothing was detected.
    std::vector<std::vector<n::Region>> group_lines(std::vector<n::Region>) const override { return lines; }
    std::expected<std::vector<std::optional<std::vector<n::Glyph>>>, std::string> recognize_lines(
        const n::Pixels&, const std::vector<std::vector<n::Region>>& prepared) const override {
        seen_lines = prepared;
        if (read_error) return std::unexpected(*read_error);
        return read;
    }
};

// Lays the characters out in cells 10 pixels apart, each box 8 wide and 10 high. Spaces take a
// cell as well: in "a  b" the b is the fourth character and spans x 30 to 38.
std::vector<n::Glyph> glyphs(std::u32string_view text, int x = 0, int y = 0) {
    std::vector<n::Glyph> out;
    for (const char32_t c : text) {
        out.push_back({c, x, y, x + 8, y + 10});
        x += 10;
    }
    return out;
}

struct Scripted {
    std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
    std::expected<std::vector<dovel_ocr::Line>, OcrError> recognize(std::uint32_t w = 4, std::uint32_t h = 2,
                                                                    std::size_t bytes_per_pixel = 4) const {
        std::vector<std::uint8_t> pixels(std::size_t{w} * h * bytes_per_pixel);
        // Counting bytes make each position recognisable, so a dropped or moved channel shows in
        // what the engine saw.
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i);
        // No channel count is passed: `recognize` has to tell the layout from the buffer's length,
        // which is all that `bytes_per_pixel` changes.
        return n::Ocr(engine).recognize(pixels, w, h);
    }
};

TEST(NeuralRecognize, SizeChecksComeFirst) {
    // 8000 × 8000 and 10000 × 6400 are both exactly 64,000,000 pixels, so the limits are
    // inclusive. The oversized cases bring only 4 bytes, which fits no layout, and still must
    // report the size: that fixes the order of the checks. An empty buffer counts as an empty
    // image even when the sides are valid.
    const struct {
        std::uint32_t w, h;
        std::size_t bytes;
        std::optional<Kind> error;
    } cases[] = {
        {8000, 8000, 8000ull * 8000, std::nullopt},  // grey, so the test holds one copy
        {8000, 8001, 4, Kind::ImageTooLarge},
        {10001, 1, 4, Kind::ImageTooLarge},
        {10000, 6400, 10000ull * 6400, std::nullopt},
        {0, 100, 4, Kind::EmptyImage},
        {100, 100, 0, Kind::EmptyImage},
        {3, 2, 7, Kind::Recognition},  // 7 bytes for 6 pixels
    };
    Scripted run;
    for (const auto& c : cases) {
        std::vector<std::uint8_t> pixels(c.bytes, 255);
        const auto lines = n::Ocr(run.engine).recognize(pixels, c.w, c.h);
        if (!c.error) {
            // The streamed text is evaluated only when the expectation fails, so `error()` is not
            // called on a result that holds a value.
            EXPECT_TRUE(lines) << c.w << "x" << c.h << ": " << lines.error().message();
        } else {
            ASSERT_FALSE(lines) << c.w << "x" << c.h;
            EXPECT_EQ(lines.error().kind(), *c.error) << lines.error().message();
        }
    }
}

TEST(NeuralRecognize, AlphaIsDroppedAndOtherLayoutsPassUnchanged) {
    Scripted run;
    ASSERT_TRUE(run.recognize(2, 1, 4));
    EXPECT_EQ(run.engine->seen_channels, 3u);
    // Bytes 3 and 7 are the alphas. The colours arrive unchanged despite those low alphas, so
    // alpha is dropped here and not blended over white as `rgb_on_white` does.
    EXPECT_EQ(run.engine->seen_pixels, (std::vector<std::uint8_t>{0, 1, 2, 4, 5, 6}));
    ASSERT_TRUE(run.recognize(2, 1, 3));
    EXPECT_EQ(run.engine->seen_channels, 3u);
    EXPECT_EQ(run.engine->seen_pixels, (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5}));
    ASSERT_TRUE(run.recognize(2, 1, 1));
    EXPECT_EQ(run.engine->seen_channels, 1u);
}

TEST(NeuralRecognize, EngineFailuresAreRecognitionErrors) {
    Scripted run;
    run.engine->detect_error = "no detector";
    auto lines = run.recognize();
    ASSERT_FALSE(lines);
    EXPECT_EQ(lines.error().message(), "text recognition failed: no detector");
    // Cleared so that the second run gets past detection. No lines are scripted, so the read error
    // surfaces only because `recognize_lines` is called even for an empty grouping.
    run.engine->detect_error.reset();
    run.engine->read_error = "decoder broke";
    lines = run.recognize();
    ASSERT_FALSE(lines);
    EXPECT_EQ(lines.error().message(), "text recognition failed: decoder broke");
}

TEST(NeuralRecognize, LinesAreEnlargedByTheMedianHeight) {
    Scripted run;
    // Values are cx, cy, width, height, angle. Growth is 0.24 of the median height for heights and
    // 0.2 of it for the end widths.
    run.engine->lines = {
        {{50, 20, 30, 20, 0}},                                           // one region of height 20
        {{10, 10, 10, 0, 0}, {30, 10, 10, 0, 0}},                        // heights 0: no growth
        {{10, 50, 10, 10, 0}, {30, 50, 10, 30, 0}, {50, 50, 10, 20, 0}, {70, 50, 10, NAN, 0}},  // median 20 of 10, 20, 30
        {},
    };
    run.engine->read = {std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    auto lines = run.recognize();
    ASSERT_TRUE(lines);
    EXPECT_TRUE(lines->empty());
    const auto& seen = run.engine->seen_lines;
    ASSERT_EQ(seen.size(), 4u);
    // Median 20 gives 30 + 0.2 × 20 = 34 and 20 + 0.24 × 20 = 24.8. A lone region is both first
    // and last, yet its width grows once.
    EXPECT_FLOAT_EQ(seen[0][0].width, 34);
    EXPECT_FLOAT_EQ(seen[0][0].height, 24.8f);
    EXPECT_FLOAT_EQ(seen[0][0].cx, 50);
    EXPECT_FLOAT_EQ(seen[0][0].cy, 20);
    EXPECT_FLOAT_EQ(seen[1][0].width, 10);
    EXPECT_FLOAT_EQ(seen[1][1].height, 0);
    EXPECT_FLOAT_EQ(seen[2][0].width, 14);   // first grows
    EXPECT_FLOAT_EQ(seen[2][1].width, 10);   // middle keeps its width
    EXPECT_FLOAT_EQ(seen[2][2].width, 10);
    // The region with a NaN height is left out of the median but still counts as the last one, so
    // its width grows by 4.
    EXPECT_FLOAT_EQ(seen[2][3].width, 14);   // last grows
    EXPECT_FLOAT_EQ(seen[2][1].height, 34.8f);
    EXPECT_TRUE(seen[3].empty());
}

TEST(NeuralRecognize, RotatedRegionBounds) {
    // A quarter turn swaps the sides: 20 × 10 about (50, 50) becomes 10 wide and 20 high. The
    // tolerance allows for float sine and cosine not being exact at 90 degrees.
    const auto b = n::detail::bounds({50, 50, 20, 10, 90});
    EXPECT_NEAR(b.x0, 45, 1e-4);
    EXPECT_NEAR(b.x1, 55, 1e-4);
    EXPECT_NEAR(b.y0, 40, 1e-4);
    EXPECT_NEAR(b.y1, 60, 1e-4);
    const std::vector<n::Region> two{{10, 10, 4, 2, 0}, {30, 12, 4, 6, 0}};
    // The boxes are 8..12 × 9..11 and 28..32 × 9..15; their union is 8..32 × 9..15.
    const auto box = n::detail::line_box(two);
    ASSERT_TRUE(box);
    EXPECT_FLOAT_EQ(box->x0, 8);
    EXPECT_FLOAT_EQ(box->y0, 9);
    EXPECT_FLOAT_EQ(box->x1, 32);
    EXPECT_FLOAT_EQ(box->y1, 15);
    EXPECT_FALSE(n::detail::line_box({}));
    EXPECT_FLOAT_EQ(n::detail::median_height(two), 6);  // the upper of two
}

TEST(NeuralRecognize, CharactersSplitIntoWordsClippedToTheLineBox) {
    Scripted run;
    // Line 0's box is 0..100 × 0..20; line 1 has no regions, so no box.
    run.engine->lines = {{{50, 10, 100, 20, 0}}, {}, {{50, 10, 100, 20, 0}}, {{50, 10, 100, 20, 0}}};
    // The scripts cover a double space, spaces at both ends, a line of spaces only, and a word
    // that runs over its line box.
    run.engine->read = {glyphs(U"a  b"), glyphs(U" \u20ACx ", 500, 500), glyphs(U"   "), glyphs(U"zz", 95, 15)};
    auto lines = run.recognize();
    ASSERT_TRUE(lines) << lines.error().message();
    ASSERT_EQ(lines->size(), 3u);  // the line of spaces yields no word
    const auto& first = (*lines)[0].words;
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].text, "a");
    EXPECT_EQ(first[1].text, "b");
    EXPECT_FLOAT_EQ(first[1].x0, 30);
    EXPECT_FLOAT_EQ(first[1].x1, 38);
    for (const auto& w : first) {
        EXPECT_EQ(w.source, "neural");
        // A glyph carries no score, so the words have no confidence to report.
        EXPECT_FALSE(w.confidence);
    }
    const auto& euro = (*lines)[1].words;
    ASSERT_EQ(euro.size(), 1u);
    // Word text is UTF-8: U+20AC becomes three bytes.
    EXPECT_EQ(euro[0].text, "\xE2\x82\xAC" "x");
    EXPECT_FLOAT_EQ(euro[0].x0, 510);  // no line box: unclipped
    const auto& cut = (*lines)[2].words[0];
    EXPECT_FLOAT_EQ(cut.x0, 95);
    EXPECT_FLOAT_EQ(cut.x1, 100);  // cut back to the line box
    EXPECT_FLOAT_EQ(cut.y1, 20);
    // Wholly outside its line box: keeps its own box.
    const auto outside = n::detail::words_of(glyphs(U"q", 200, 200), n::detail::Box{0, 0, 100, 20});
    ASSERT_EQ(outside.size(), 1u);
    EXPECT_FLOAT_EQ(outside[0].x0, 200);
}

TEST(NeuralRecognize, RecognizerIgnoresTheLanguageAndOffersEnglish) {
    Scripted run;
    run.engine->lines = {{{50, 10, 100, 20, 0}}};
    run.engine->read = {glyphs(U"Hi there")};
    const n::NeuralRecognizer recognizer(n::Ocr(run.engine));
    EXPECT_EQ(recognizer.id(), "neural");
    EXPECT_EQ(recognizer.languages(), (std::vector<dovel_ocr::Language>{{"en", "English"}}));
    auto image = dovel_ocr::OcrImage::make(4, 2, std::vector<std::uint8_t>(32, 255));
    const auto en = recognizer.recognize(*image, "en");
    const auto de = recognizer.recognize(*image, "de");
    ASSERT_TRUE(en && de);
    ASSERT_EQ(en->size(), 1u);
    ASSERT_EQ((*en)[0].words.size(), 2u);
    ASSERT_EQ((*de)[0].words.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ((*en)[0].words[i].text, (*de)[0].words[i].text);
    ScratchDir d;
    // The folder does not exist yet. The recogniser already holds a working engine and still
    // answers false, because `available` looks for the model files at each call and not at that
    // engine.
    EnvVar none("DOVEL_MODELS", (d / "none").string());
    EXPECT_FALSE(recognizer.available());
    model_pair(d / "none");
    EXPECT_TRUE(recognizer.available());
}

}  // namespace neural_test
