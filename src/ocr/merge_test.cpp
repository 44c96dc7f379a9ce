/*
 * Tests the choice of engines and the merging of readings without a real engine. Scripted answers
 * a fixed reading or error and records how it was called, so the strategy tests can check whether
 * the second engine was asked. Small helpers build words and lines, and texts flattens a result to
 * strings such as "a/ROVER", so that text, source and line breaks are compared in one step. The
 * RoverMerge tests call rover_merge directly for pairing, voting, ties, the comparison cap and odd
 * boxes.
 */
#include "ocr/merge.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace merge = dovel_ocr::merge;
using dovel_ocr::Line;
using dovel_ocr::OcrError;
using dovel_ocr::OcrImage;
using dovel_ocr::Strategy;
using dovel_ocr::Word;

// The confidence is unknown unless given, and the empty default source lets tests see where the
// merge fills one in.
Word word(std::string text, float x0, float y0, float x1, float y1, std::optional<float> conf = std::nullopt,
          std::string source = "") {
    Word w;
    w.text = std::move(text);
    w.source = std::move(source);
    w.confidence = conf;
    w.x0 = x0, w.y0 = y0, w.x1 = x1, w.y1 = y1;
    return w;
}

// An engine that answers a fixed reading or error and counts its calls.
class Scripted : public dovel_ocr::Recognizer {
public:
    Scripted(std::string id, std::expected<std::vector<Line>, OcrError> answer)
        : id_(std::move(id)), answer_(std::move(answer)) {}
    std::string_view id() const override { return id_; }
    bool available() const override { return true; }
    std::vector<dovel_ocr::Language> languages() const override { return {}; }
    std::expected<std::vector<Line>, OcrError> recognize(const OcrImage&, std::string_view languages) const override {
        ++calls;
        last_language = std::string(languages);
        return answer_;
    }
    // Mutable because recognize is const; the tests read both fields after the run.
    mutable int calls = 0;
    mutable std::string last_language;

private:
    std::string id_;
    std::expected<std::vector<Line>, OcrError> answer_;
};

// One pixel of 4 bytes. Scripted ignores the image, so its content does not matter.
OcrImage image() { return std::move(OcrImage::make(1, 1, std::vector<std::uint8_t>(4, 255)).value()); }

// Gives one string per line, its words joined by spaces. A line without words gives an empty
// string, and a word without a source ends in a bare slash, as in "p/".
std::vector<std::string> texts(const std::vector<Line>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
        std::string s;
        for (const auto& w : l.words) s += (s.empty() ? "" : " ") + w.text + "/" + w.source;
        out.push_back(s);
    }
    return out;
}

std::vector<Line> one_line(std::vector<Word> words) { return {Line{std::move(words)}}; }

TEST(RecognizeWithStrategy, AsksTheSecondEngineAsTheStrategySays) {
    struct Case {
        const char* name;
        Strategy strategy;
        std::vector<std::optional<float>> confidences;  // of the primary words
        bool with_secondary;
        bool secondary_asked;
    };
    // The gate includes its bound: 60 and 80 have the mean 70 and stop there, 69.9 goes on. A
    // reading with no words counts as confident, one whose words all lack a confidence does not.
    const std::vector<Case> cases = {
        {"primary", Strategy::Primary, {50}, true, false},
        {"confidence, no words", Strategy::Confidence, {}, true, false},
        {"confidence, none known", Strategy::Confidence, {std::nullopt, std::nullopt}, true, true},
        {"confidence, mean exactly 70", Strategy::Confidence, {60, 80}, true, false},
        {"confidence, mean 69.9", Strategy::Confidence, {69.9f}, true, true},
        {"confidence, mixed known mean 75", Strategy::Confidence, {std::nullopt, 75}, true, false},
        {"confidence, no secondary", Strategy::Confidence, {10}, false, false},
        {"rover", Strategy::Rover, {99}, true, true},
        {"rover, no words", Strategy::Rover, {}, true, true},
        {"rover, no secondary", Strategy::Rover, {10}, false, false},
    };
    for (const auto& c : cases) {
        std::vector<Word> words;
        for (std::size_t i = 0; i < c.confidences.size(); ++i)
            words.push_back(word("p" + std::to_string(i), 10.0f * i, 0, 10.0f * i + 8, 10, c.confidences[i], "tesseract"));
        Scripted primary("tesseract", one_line(words));
        // Placed far from the primary words and given no source, so when this engine is asked its
        // word comes through unpaired, as a last line "s/neural".
        Scripted secondary("neural", one_line({word("s", 500, 500, 510, 510)}));
        auto got = merge::recognize_with_strategy(primary, c.with_secondary ? &secondary : nullptr, c.strategy, image(),
                                                  "en+de");
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(primary.calls, 1) << c.name;
        EXPECT_EQ(primary.last_language, "en+de");
        EXPECT_EQ(secondary.calls, c.secondary_asked ? 1 : 0) << c.name;
        if (c.secondary_asked) {
            EXPECT_EQ(secondary.last_language, "en+de");
            ASSERT_FALSE(got->lines.empty());
            EXPECT_EQ(texts(got->lines).back(), "s/neural") << c.name;
        } else {
            // The count is 1 even with no primary words, since one_line makes a line in any case.
            EXPECT_EQ(got->lines.size(), 1u) << c.name;
        }
        EXPECT_TRUE(got->notes.empty()) << c.name;
    }
}

TEST(RecognizeWithStrategy, PrimaryErrorsEndTheReadingSecondaryErrorsBecomeANote) {
    Scripted failing("tesseract", std::unexpected(OcrError::tesseract_timeout(120)));
    Scripted other("neural", one_line({word("s", 0, 0, 1, 1)}));
    for (const Strategy s : {Strategy::Primary, Strategy::Confidence, Strategy::Rover}) {
        auto got = merge::recognize_with_strategy(failing, &other, s, image(), "en");
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message(), "tesseract did not finish within 120 seconds");
    }
    // Counted over all three strategies: a primary failure returns before the second engine is
    // considered.
    EXPECT_EQ(other.calls, 0);

    // Confidence 10 lies under the gate, so the Confidence strategy asks the broken engine too.
    // Strategy::Primary is left out of the loop below because it would not ask.
    Scripted primary("tesseract", one_line({word("p", 0, 0, 1, 1, 10)}));
    Scripted broken("neural", std::unexpected(OcrError::recognition("no model")));
    for (const Strategy s : {Strategy::Confidence, Strategy::Rover}) {
        auto got = merge::recognize_with_strategy(primary, &broken, s, image(), "en");
        ASSERT_TRUE(got);
        EXPECT_EQ(texts(got->lines), (std::vector<std::string>{"p/"}));
        EXPECT_EQ(got->notes, (std::vector<std::string>{
                                  "the neural engine failed (text recognition failed: no model) \u2014 the page keeps "
                                  "the primary reading alone"}));
    }
}

// Words 0.5 wide at steps of 1 do not overlap each other, and y keeps two readings apart: rows at
// 0..0.5 and 100..100.5 have no word that pairs.
std::vector<Line> many(std::size_t n, float y) {
    Line line;
    line.words.reserve(n);
    for (std::size_t i = 0; i < n; ++i) line.words.push_back(word("w", float(i), y, float(i) + 0.5f, y + 0.5f));
    return {std::move(line)};
}

TEST(RecognizeWithStrategy, ReadingsPastTheComparisonCapAreNotMerged) {
    // 10,000 × 10,000 is exactly the cap and is merged; one more word is not.
    Scripted primary("tesseract", many(10000, 0));
    Scripted at_cap("neural", many(10000, 100));
    auto merged = merge::recognize_with_strategy(primary, &at_cap, Strategy::Rover, image(), "en");
    ASSERT_TRUE(merged);
    EXPECT_TRUE(merged->notes.empty());
    ASSERT_EQ(merged->lines.size(), 2u);
    // No word pairs, so the secondary line comes through whole as the second line.
    EXPECT_EQ(merged->lines[1].words.size(), 10000u);

    Scripted over("neural", many(10001, 100));
    auto kept = merge::recognize_with_strategy(primary, &over, Strategy::Rover, image(), "en");
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->lines.size(), 1u);
    // 10,000 × 10,001 is 100,010,000, just over the cap.
    EXPECT_EQ(kept->notes, (std::vector<std::string>{
                               "the readings were too large to merge (10000 \u00d7 10001 comparisons, over the cap of "
                               "100000000) \u2014 the page keeps the primary reading alone and the neural reading is "
                               "unused"}));
    // rover_merge itself keeps the primary lines past the cap.
    auto direct = merge::rover_merge(many(10000, 0), many(10001, 100), "neural");
    EXPECT_EQ(direct.size(), 1u);
}

TEST(RoverMerge, PairsByOverlapAndVotesByConfidence) {
    struct Case {
        const char* name;
        Word primary;
        Word secondary;
        std::vector<std::string> expected;
    };
    // A 10 × 10 box against 20 × 10 gives 100 / 200 = 0.5 and pairs; against 20.5 × 10 it gives
    // 100 / 205, about 0.49, and does not. In the NaN case the intersection takes the other box's
    // corner, but the word's own area stays NaN, so no ratio comes out. A partner without a
    // confidence loses even to a 1.
    const std::vector<Case> cases = {
        {"more confident secondary wins", word("helo", 0, 0, 10, 10, 50, "t"), word("hello", 0, 0, 10, 10, 60, "n"),
         {"hello/ROVER"}},
        {"equal confidences keep the primary", word("a", 0, 0, 10, 10, 60, "t"), word("b", 0, 0, 10, 10, 60, "n"),
         {"a/ROVER"}},
        {"primary without confidence, partner at 70", word("a", 0, 0, 10, 10, std::nullopt, "t"),
         word("b", 0, 0, 10, 10, 70, "n"), {"b/ROVER"}},
        {"primary without confidence, partner at 69", word("a", 0, 0, 10, 10, std::nullopt, "t"),
         word("b", 0, 0, 10, 10, 69, "n"), {"a/ROVER"}},
        {"partner without confidence", word("a", 0, 0, 10, 10, 1, "t"), word("b", 0, 0, 10, 10, std::nullopt, "n"),
         {"a/ROVER"}},
        {"edges only touch", word("a", 0, 0, 10, 10, 1, "t"), word("b", 10, 0, 20, 10, 99, "n"), {"a/t", "b/n"}},
        {"zero width", word("a", 0, 0, 10, 10, 1, "t"), word("b", 5, 0, 5, 10, 99, "n"), {"a/t", "b/n"}},
        {"iou exactly 0.5", word("a", 0, 0, 10, 10, 1, "t"), word("b", 0, 0, 20, 10, 99, "n"), {"b/ROVER"}},
        {"iou under 0.5", word("a", 0, 0, 10, 10, 1, "t"), word("b", 0, 0, 20.5f, 10, 99, "n"), {"a/t", "b/n"}},
        {"NaN corner gives way", word("a", std::numeric_limits<float>::quiet_NaN(), 0, 10, 10, 1, "t"), word("b", 0, 0, 10, 10, 99, "n"),
         {"a/t", "b/n"}},
        {"empty secondary source takes the engine id", word("a", 0, 0, 10, 10, 1, "t"), word("b", 50, 0, 60, 10),
         {"a/t", "b/neural"}},
    };
    for (const auto& c : cases) {
        // One word meets one word: a pair leaves a single line, no pair leaves two.
        auto got = merge::rover_merge(one_line({c.primary}), one_line({c.secondary}), "neural");
        EXPECT_EQ(texts(got), c.expected) << c.name;
    }
    // The winner's box and confidence come along.
    auto got = merge::rover_merge(one_line({word("a", 0, 0, 10, 10, 10)}), one_line({word("b", 1, 1, 10, 10, 90)}), "n");
    // The boxes share 9 × 9 = 81 of a union of 100, so they pair at 0.81.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].words[0].x0, 1);
    EXPECT_EQ(got[0].words[0].confidence, 90);
}

TEST(RoverMerge, EqualOverlapsPairTheEarlierWordAndTakenWordsPairOnce) {
    // Two secondary words with the same IoU: the earlier one pairs.
    auto got = merge::rover_merge(one_line({word("a", 0, 0, 10, 10, 1)}),
                                  {Line{{word("first", 0, 0, 10, 12, 99)}}, Line{{word("second", 0, -2, 10, 10, 99)}}},
                                  "n");
    // Both candidates share 100 of a union of 120 with "a", about 0.83. The loser stays in the
    // reading and takes the engine id as its source.
    EXPECT_EQ(texts(got), (std::vector<std::string>{"first/ROVER", "second/n"}));
    // A taken word is out of the running for later primary words; a
    // secondary line left without words adds no line; empty primary lines stay.
    got = merge::rover_merge({Line{{word("a", 0, 0, 10, 10, 1), word("b", 0, 0, 10, 10, 1)}}, Line{}},
                             {Line{{word("x", 0, 0, 10, 10, 99, "n")}}, Line{{word("y", 30, 0, 40, 10, 5, "n")}}}, "n");
    // "b" covers the box of "x" exactly, yet keeps its text and empty source. "y" sits in the
    // second secondary line, so it also shows that word positions run on from one line to the
    // next.
    EXPECT_EQ(texts(got), (std::vector<std::string>{"x/ROVER b/", "", "y/n"}));
    // An empty primary reading gives the secondary's non-empty lines.
    got = merge::rover_merge({}, {Line{{word("x", 0, 0, 1, 1)}}, Line{}, Line{{word("y", 2, 0, 3, 1, 5, "own")}}}, "n");
    // "x" had no source and takes the id, while "y" keeps its own.
    EXPECT_EQ(texts(got), (std::vector<std::string>{"x/n", "y/own"}));
}

TEST(RoverMerge, DegenerateReadingsAreBounded) {
    // 50,000 words against 50,000 pass the cap: the primary reading stays.
    // At the cap, words of zero or negative size never pair.
    Line zero, negative;
    for (int i = 0; i < 50000; ++i) {
        zero.words.push_back(word("z", 5, 5, 5, 5, 99));
        negative.words.push_back(word("n", 10, 10, 0, 0, 99));
    }
    // The product here is 2.5 billion, so the function returns before it compares a box.
    auto got = merge::rover_merge({zero}, {negative}, "n");
    ASSERT_EQ(got.size(), 1u);
    // Cut to 10,000 words each, exactly the cap, so the pairing loop runs through all 100,000,000
    // comparisons.
    zero.words.resize(10000);
    negative.words.resize(10000);
    got = merge::rover_merge({zero}, {negative}, "n");
    ASSERT_EQ(got.size(), 2u);
    // An empty source shows that no vote took place, since a vote would write ROVER.
    EXPECT_EQ(got[0].words[0].source, "");
    EXPECT_EQ(got[1].words.size(), 10000u);
    const float inf = std::numeric_limits<float>::infinity();
    // The shared area and both box areas are infinite, so the union is inf + inf - inf, a NaN, and
    // the pair is refused although the boxes are equal.
    got = merge::rover_merge(one_line({word("a", -inf, -inf, inf, inf, 1)}), one_line({word("b", -inf, -inf, inf, inf, 99)}), "n");
    EXPECT_EQ(got.size(), 2u);  // infinite boxes have no finite overlap
}

}  // namespace
