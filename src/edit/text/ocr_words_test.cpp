#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "edit/text/blocks.h"
#include "edit/text/ocr_words.h"
#include "edit/text/rewrite.h"
#include "edit/text/test_pages.h"
#include "fonts/embedding.h"

namespace dovel_edit::text::regions::ocr_words {
namespace {

using dovel_cos::document::Document;
using dovel_edit::testing::open_pdf;
using dovel_edit::testing::page_content;
using dovel_edit::testing::text_page;

// A recognised text layer as text recognition writes it: invisible words
// (render mode 3) in a DVOcr font, each placed on its own.
constexpr const char* kOcrResources = "<</Font <</DVOcr1 5 0 R>>>>";
constexpr const char* kFourWords =
    "BT 3 Tr /DVOcr1 10 Tf 1 0 0 1 20 200 Tm (The) Tj 1 0 0 1 42 200 Tm (quick) Tj "
    "1 0 0 1 72 200 Tm (brown) Tj 1 0 0 1 108 200 Tm (fox) Tj ET";

Document ocr_page(const char* content = kFourWords) { return open_pdf(text_page(content, kOcrResources).build()); }

BlockStyle recognised() {
    BlockStyle s;
    s.recognised_words = true;
    return s;
}

std::optional<std::optional<std::string>> rewrite_words(Document& doc, std::string_view text,
                                                        const BlockStyle& style = recognised()) {
    auto lines = lines::text_lines(doc, 0);
    EXPECT_TRUE(lines);
    auto blocks = blocks::group_layout(*lines, true);
    EXPECT_FALSE(blocks.empty());
    return rewrite_changed_words(doc, 0, blocks.front(), *lines, style, text, 240);
}

struct Word {
    std::string text;
    blocks::Rect box;
};
std::vector<Word> words_of(const Document& doc) {
    std::vector<Word> out;
    if (auto w = lines::word_lines(doc, 0))
        for (const auto& l : *w) out.push_back({l.text, l.box});
    return out;
}

// The words of `after` with the text and box of a word of `before`.
std::vector<std::string> kept_of(const std::vector<Word>& before, const std::vector<Word>& after) {
    std::vector<std::string> out;
    for (const auto& a : after)
        for (const auto& b : before)
            if (a.text == b.text && std::fabs(a.box[0] - b.box[0]) < 0.01 && std::fabs(a.box[2] - b.box[2]) < 0.01 &&
                std::fabs(a.box[1] - b.box[1]) < 0.01 && std::fabs(a.box[3] - b.box[3]) < 0.01) {
                out.push_back(a.text);
                break;
            }
    return out;
}

TEST(OcrWords, WordRanges) {
    using R = std::vector<std::pair<std::size_t, std::size_t>>;
    EXPECT_EQ(word_ranges(""), R{});
    EXPECT_EQ(word_ranges("  "), R{});
    EXPECT_EQ(word_ranges("a bc"), (R{{0, 1}, {2, 4}}));
    EXPECT_EQ(word_ranges(" a\tb "), (R{{1, 2}, {3, 4}}));
    EXPECT_EQ(word_ranges("a\u00a0b\u3000c"), (R{{0, 1}, {3, 4}, {7, 8}}));  // no-break and ideographic spaces
    EXPECT_EQ(word_ranges("\u00e9t\u00e9"), (R{{0, 5}}));
}

TEST(OcrWords, ChangedRuns) {
    struct Case {
        const char* name;
        std::vector<std::size_t> counts;
        std::vector<std::optional<std::size_t>> kept;
        std::vector<std::string> new_words;
        std::vector<Change> want;
        std::set<std::size_t> absorbed;
    };
    using O = std::optional<std::size_t>;
    const Case cases[] = {
        {"nothing changed", {1, 1, 1}, {0, 1, 2}, {"a", "b", "c"}, {}, {}},
        {"the middle word", {1, 1, 1}, {0, O{}, 2}, {"a", "x", "c"}, {{std::nullopt, "x", 1, 2, 1, 2}}, {}},
        {"the last word", {1, 1}, {0, O{}}, {"a", "x"}, {{std::nullopt, "x", 1, 2, 1, 2}}, {}},
        {"a word removed", {1, 1, 1}, {0, O{}, 1}, {"a", "c"}, {{std::nullopt, "", 1, 2, 1, 1}}, {}},
        {"two new words for one", {1, 1, 1}, {0, O{}, 3}, {"a", "x", "y", "c"}, {{std::nullopt, "x y", 1, 2, 1, 3}},
         {}},
        {"a word typed first", {1, 1}, {1, 2}, {"new", "a", "b"}, {{std::nullopt, "new a", 0, 1, 0, 2}}, {0}},
        {"a word typed last", {1, 1}, {0, 1}, {"a", "b", "new"}, {{std::nullopt, "b new", 1, 2, 1, 3}}, {1}},
        {"a recognised word of two words", {2, 1}, {0, O{}, 2}, {"a", "x", "c"}, {{std::nullopt, "a x", 0, 1, 0, 2}},
         {}},
    };
    for (const Case& c : cases) {
        std::set<std::size_t> absorbed;
        EXPECT_EQ(changes(c.counts, c.kept, c.new_words, absorbed), c.want) << c.name;
        EXPECT_EQ(absorbed, c.absorbed) << c.name;
    }
    // An absorbed word joins the run beside it.
    std::set<std::size_t> absorbed{2};
    const std::vector<std::size_t> counts{1, 1, 1};
    const std::vector<std::optional<std::size_t>> kept{0, std::nullopt, 2};
    const std::vector<std::string> new_words{"a", "x", "c"};
    EXPECT_EQ(changes(counts, kept, new_words, absorbed), (std::vector<Change>{{std::nullopt, "x c", 1, 3, 1, 3}}));
}

TEST(OcrWords, SpacingKeptOnlyBesideChanges) {
    const std::vector<Change> middle{{std::nullopt, "x", 1, 2, 1, 2}};
    struct Case {
        const char* text;
        bool fits;
    };
    const Case cases[] = {
        {"a x c", true},        {"a  x c", true},   // two spaces before the change
        {"a x  c", true},       {"a x\tc", false},  // a tab, even beside a change
        {"a x\u00a0c", false},  {"a\tx c", false},
    };
    for (const Case& c : cases) EXPECT_EQ(spacing_fits(c.text, word_ranges(c.text), middle), c.fits) << c.text;
    const std::string three = "a b  c d";
    const std::vector<Change> last{{std::nullopt, "d", 3, 4, 3, 4}};
    EXPECT_FALSE(spacing_fits(three, word_ranges(three), last)) << "two spaces between unchanged words";
}

TEST(OcrWords, CorrectsOnlyTheChangedWords) {
    // Word boxes at 10 points in Helvetica: The 20-37.23, quick 42-65.34,
    // brown 72-99.23, fox 108-121.34.
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::string> kept;  // recognised words left as they were
        const char* squeezed;           // a new word drawn narrower to end by the middle of the gap after it
        std::size_t gap;                // the recognised word after that gap
    };
    const Case cases[] = {
        {"a shorter word", "The quick black fox", {"The", "quick", "fox"}, nullptr, 0},
        // 32.23 points wide: past the middle of the gap, short of fox.
        {"a longer word squeezed into its gap", "The quick browns fox", {"The", "quick", "fox"}, "browns", 3},
        // Over fox, whose word the reader then joins to it: too far to
        // squeeze, so the run takes fox in.
        {"a word running over the next takes it in", "The quick browner fox", {"The", "quick"}, nullptr, 0},
        {"a word too long for its gap takes in the next", "The quick brownish-orange fox", {"The", "quick"}, nullptr,
         0},
        {"the last word, never squeezed", "The quick brown foxglove-coloured", {"The", "quick", "brown"}, nullptr, 0},
        // The typed word takes in the first; too wide beside quick, the run
        // takes quick in too and is squeezed before brown.
        {"a word typed before the first", "See The quick brown fox", {"brown", "fox"}, "quick", 2},
        {"two spaces beside the change", "The quick  black fox", {"The", "quick", "fox"}, nullptr, 0},
    };
    for (const Case& c : cases) {
        Document doc = ocr_page();
        const auto before = words_of(doc);
        ASSERT_EQ(before.size(), 4u);
        auto r = rewrite_words(doc, c.text);
        ASSERT_TRUE(r) << c.name << ": the road declined";
        const auto after = words_of(doc);
        const std::string content = page_content(doc);
        EXPECT_EQ(kept_of(before, after), c.kept) << c.name << "\n" << content;
        std::string read;
        for (const auto& w : after) read += (read.empty() ? "" : " ") + w.text;
        std::string want;
        for (const auto& [s, e] : word_ranges(c.text)) want += (want.empty() ? "" : " ") + std::string(c.text).substr(s, e - s);
        EXPECT_EQ(read, want) << c.name;
        // Every word kept is drawn by its own operation, as it was.
        for (const auto& k : c.kept)
            EXPECT_NE(content.find("(" + k + ") Tj"), std::string::npos) << c.name << ": " << k << " was rewritten";
        if (c.squeezed) {
            double right = 0;
            for (const auto& w : after)
                if (w.text == c.squeezed) right = w.box[2];
            const double limit = (before[c.gap - 1].box[2] + before[c.gap].box[0]) / 2;
            EXPECT_LE(right, limit + kFitSlack) << c.name;
            EXPECT_GT(right, limit - 3) << c.name << ": squeezed too far";
            bool narrowed = false;
            for (auto at = content.find(" Tz"); at != std::string::npos; at = content.find(" Tz", at + 1)) {
                const auto line = content.rfind('\n', at);
                const double tz = std::strtod(content.c_str() + (line == std::string::npos ? 0 : line + 1), nullptr);
                if (tz > 1 && tz < 99) narrowed = true;
            }
            EXPECT_TRUE(narrowed) << c.name << "\n" << content;
        }
        dovel_edit::testing::expect_checker_passes(doc);
    }
}

TEST(OcrWords, ArabicIndicDigitsKeepTheRoad) {
    // Digits of the Arabic-Indic sets are no right-to-left letters: drawn in
    // a face that has them, they replace one word.
    auto program = dovel_testing::read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    if (!program) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    Document doc = ocr_page();
    auto page = lines::page_dict(doc, 0);
    dovel_cos::object::Dict resources = *page->dict.get("Resources")->as_dict();
    dovel_cos::object::Dict fonts = *resources.get("Font")->as_dict();
    auto name = dovel_fonts::embedding::embed(doc, fonts, *program, "Digits");
    ASSERT_TRUE(name);
    resources.set("Font", dovel_cos::object::Object(fonts));
    ASSERT_TRUE(lines::set_page_entry(doc, page->reference, "Resources", dovel_cos::object::Object(resources)));
    BlockStyle style = recognised();
    style.font_resource = *name;
    const auto before = words_of(doc);
    ASSERT_TRUE(rewrite_words(doc, "The quick \u0663\u0664 fox", style));
    const auto after = words_of(doc);
    EXPECT_EQ(kept_of(before, after), (std::vector<std::string>{"The", "quick", "fox"}));
    // Right-to-left letters among them make the road decline.
    Document hebrew = ocr_page();
    EXPECT_FALSE(rewrite_words(hebrew, "The quick \u0663\u05e9 fox", style));
}

TEST(OcrWords, DeclinesLeavingTheDocumentAlone) {
    constexpr const char* kTwoRows =
        "BT 3 Tr /DVOcr1 10 Tf 1 0 0 1 20 200 Tm (The) Tj 1 0 0 1 42 200 Tm (quick) Tj "
        "1 0 0 1 20 186 Tm (brown) Tj 1 0 0 1 53 186 Tm (fox) Tj ET";
    constexpr const char* kTurned =
        "BT 3 Tr /DVOcr1 10 Tf 0.9848 0.1736 -0.1736 0.9848 20 200 Tm (The) Tj 0.9848 0.1736 -0.1736 0.9848 42 204 Tm "
        "(quick) Tj ET";
    BlockStyle plain;
    struct Case {
        const char* name;
        const char* content;
        const char* text;
        BlockStyle style;
    };
    const Case cases[] = {
        {"the flag is not set", kFourWords, "The quick black fox", plain},
        {"a line break", kFourWords, "The quick\nblack fox", recognised()},
        {"a tab between unchanged words", kFourWords, "The\tquick black fox", recognised()},
        {"a no-break space between unchanged words", kFourWords, "The\u00a0quick black fox", recognised()},
        {"two spaces between unchanged words", kFourWords, "The  quick black fox", recognised()},
        {"Hebrew letters", kFourWords, "The quick \u05e9\u05dc\u05d5\u05dd fox", recognised()},
        {"two rows", kTwoRows, "The quick black fox", recognised()},
        {"a turned word", kTurned, "The slow", recognised()},
        {"one word changed", "BT 3 Tr /DVOcr1 10 Tf 20 200 Td (Alone) Tj ET", "Other", recognised()},
    };
    for (const Case& c : cases) {
        Document doc = ocr_page(c.content);
        auto r = rewrite_words(doc, c.text, c.style);
        EXPECT_FALSE(r) << c.name;
        EXPECT_EQ(page_content(doc), c.content) << c.name;
        EXPECT_TRUE(doc.modified_objects().empty()) << c.name;
    }
    // The same text: the road completes and changes nothing.
    Document doc = ocr_page();
    auto same = rewrite_words(doc, "The quick brown fox");
    ASSERT_TRUE(same);
    EXPECT_FALSE(*same);
    EXPECT_EQ(page_content(doc), kFourWords);
}

TEST(OcrWords, ParagraphRewriteTriesTheRoadFirst) {
    // Asked for, the road takes the paragraph and the other words keep
    // their operations; declined (a line break), the paragraph is
    // rewritten whole.
    Document doc = ocr_page();
    ASSERT_TRUE(rewrite::rewrite_block(doc, 0, 0, std::string_view("The quick black fox"), recognised()));
    const std::string content = page_content(doc);
    for (const char* k : {"(The) Tj", "(quick) Tj", "(fox) Tj"}) EXPECT_NE(content.find(k), std::string::npos) << content;
    EXPECT_EQ(content.find("(brown) Tj"), std::string::npos) << content;

    Document whole = ocr_page();
    ASSERT_TRUE(rewrite::rewrite_block(whole, 0, 0, std::string_view("The quick\nblack fox"), recognised()));
    EXPECT_EQ(page_content(whole).find("(fox) Tj"), std::string::npos) << page_content(whole);
}

// A recognised layer of `count` words on one row, each placed on its own as
// recognition writes it, the word after word k reading "w{k mod 10}".
std::string one_row_of_words(std::size_t count) {
    std::string content = "BT 3 Tr /DVOcr1 0.1 Tf ";
    for (std::size_t k = 0; k < count; ++k) content += fmt::format("1 0 0 1 {} 400 Tm (w{}) Tj ", 5 + 0.15 * k, k % 10);
    return content + "ET";
}

TEST(OcrWords, AHundredThousandWordRowChangesOneWord) {
    // The pairing of a long row stays within its edit budget: one changed
    // word is redrawn and the other 99,999 keep their operations.
    constexpr std::size_t kWords = 100000;
    const std::string content = one_row_of_words(kWords);
    Document doc = open_pdf(text_page(content.c_str(), kOcrResources).build());
    auto lines = lines::text_lines(doc, 0);
    ASSERT_TRUE(lines);
    auto blocks = blocks::group_layout(*lines, true);
    ASSERT_EQ(blocks.size(), 1u);
    std::string text = blocks.front().text;
    ASSERT_EQ(text.substr(0, 3), "w0 ");
    text.replace(0, 2, "changed");
    auto r = rewrite_changed_words(doc, 0, blocks.front(), *lines, recognised(), text, 240);
    ASSERT_TRUE(r) << "the road declined";
    const std::string after = page_content(doc);
    EXPECT_EQ(after.find("1 0 0 1 5 400 Tm (w0) Tj"), std::string::npos);  // the first word, redrawn
    std::size_t kept = 0;
    for (auto at = after.find(") Tj"); at != std::string::npos; at = after.find(") Tj", at + 1)) ++kept;
    EXPECT_GE(kept, kWords - 1);
    const auto words = words_of(doc);
    ASSERT_EQ(words.size(), kWords);
    EXPECT_EQ(words.front().text, "changed");
    EXPECT_EQ(words[1].text, "w1");
}

}  // namespace
}  // namespace dovel_edit::text::regions::ocr_words
