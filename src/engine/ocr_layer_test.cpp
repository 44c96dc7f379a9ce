// The invisible text layer written over a page: its two forms byte for
// byte, the fonts and ToUnicode maps of the Type 3 form, the limits checked
// before anything is written, and the edit through the dispatcher.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cos/document/document.h"
#include "edit/place.h"
#include "engine/edit.h"
#include "engine/edit/run.h"
#include "engine/ocr/layer.h"
#include "engine/test_docs.h"
#include "ocr/text_layer.h"
#include "edit/text/blocks.h"
#include "edit/text/lines.h"
#include "edit/text/ocr_words.h"
#include "testing/corpus.h"
#include "testing/scratch.h"

namespace dovel_engine::ocr_layer_test {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_ocr::PlacedWord;
using ocr::layer::add_text;

// Builds a placed word as an origin plus two edge vectors: u runs along the baseline and v goes up
// the word's height. The defaults make a level word 40 wide and 10 high, so a test passes just the
// values it cares about.
PlacedWord word(std::string text, std::array<double, 2> o = {72, 700}, std::array<double, 2> u = {40, 0},
                std::array<double, 2> v = {0, 10}) {
    PlacedWord w;
    w.text = std::move(text);
    w.origin = o;
    w.u = u;
    w.v = v;
    return w;
}

std::string text_of(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// The page's streams: tag and decoded text of each.
struct Layer {
    std::vector<std::string> tags;
    std::vector<std::string> texts;
};

// `page` is an object number, not an index: in these documents page index 0 is object 10 and index
// 1 is object 11.
Layer layer_of(Document& doc, std::uint32_t page = 10) {
    Layer out;
    for (const Object& item : dovel_edit::place::contents(doc, {page, 0})) {
        auto target = doc.resolve(item);
        const auto* s = target->as_stream();
        // The decltype operand is never evaluated, so a null `s` is not dereferenced here. An item
        // that is no stream, or whose data do not decode, gives "?" below instead of dropping out,
        // which keeps tags and texts the same length.
        auto decoded = s ? s->decoded() : decltype(s->decoded()){};
        out.tags.push_back(dovel_edit::place::stream_tag(doc, item).value_or(""));
        out.texts.push_back(s && decoded ? text_of(*decoded) : "?");
    }
    return out;
}

// Returns a copy of the page's Font dictionary. Nothing is checked on the way, so the page must
// already have Resources with a Font entry; the tests call this after add_text has succeeded.
Dict fonts_of(Document& doc, std::uint32_t page = 10) {
    const auto p = doc.get(page, 0);
    const auto res = doc.dict(*p->as_dict()->get("Resources"));
    const auto fonts = doc.dict(*res->get("Font"));
    return *fonts;
}

// A missing name gives nullopt, which lets tests ask whether a font was added at all as well as
// look inside it.
std::optional<Dict> font(Document& doc, const Dict& fonts, std::string_view name) {
    const Object* f = fonts.get(name);
    if (!f) return std::nullopt;
    return doc.dict(*f);
}

std::string to_unicode(Document& doc, const Dict& font) {
    const auto s = doc.resolve(*font.get("ToUnicode"));
    return text_of(*s->as_stream()->decoded());
}

TEST(OcrLayer, HelveticaFormOnTopTaggedOcr) {
    auto doc = test_docs::with_pages(1);
    // The sizes are picked to give round numbers. Helvetica's H and i are 0.722 and 0.222 em wide,
    // 0.944 together, so an edge of 94.4 needs a horizontal scale of 100. The height of 7.18 over
    // Helvetica's 0.718 em ascender gives a vertical scale of 10.
    ASSERT_TRUE(add_text(doc, 0, std::vector<PlacedWord>{word("Hi", {10, 20}, {94.4, 0}, {0, 7.18})}));
    const auto l = layer_of(doc);
    ASSERT_FALSE(l.tags.empty());
    EXPECT_EQ(l.tags.back(), "OCR");
    EXPECT_EQ(l.texts.back(), "/OCR BMC\nq\nBT\n3 Tr\n/DVHelv 1 Tf\n100 0 0 10 10 20 Tm (Hi) Tj\nET\nQ\nEMC\n");
    const auto helv = font(doc, fonts_of(doc), "DVHelv");
    ASSERT_TRUE(helv);
    EXPECT_EQ(helv->get("BaseFont")->as_name(), std::optional<std::string_view>("Helvetica"));
}

TEST(OcrLayer, EmptyListStampsAnEmptyLayerWithItsFont) {
    auto doc = test_docs::with_pages(1);
    ASSERT_TRUE(add_text(doc, 0, {}));
    EXPECT_EQ(layer_of(doc).texts.back(), "/OCR BMC\nq\nBT\n3 Tr\n/DVHelv 1 Tf\nET\nQ\nEMC\n");
    EXPECT_TRUE(font(doc, fonts_of(doc), "DVHelv"));
}

// A second call adds its own stream and leaves the first in place; replacing an earlier layer is
// not add_text's job.
TEST(OcrLayer, TwiceLeavesTwoLayers) {
    auto doc = test_docs::with_pages(1);
    ASSERT_TRUE(add_text(doc, 0, std::vector<PlacedWord>{word("a")}));
    ASSERT_TRUE(add_text(doc, 0, std::vector<PlacedWord>{word("b")}));
    const auto l = layer_of(doc);
    EXPECT_EQ(std::count(l.tags.begin(), l.tags.end(), "OCR"), 2);
}

TEST(OcrLayer, FormChosenByThePagesCharacters) {
    struct Case {
        std::vector<std::string> words;
        bool type3;
    };
    const std::vector<Case> cases = {
        {{"plain", "ASCII"}, false},
        {{"price", "12\xe2\x82\xac"}, false},          // € is in the plain set
        {{"plain", "c\xc5\x93ur"}, true},              // one œ anywhere switches the page
        {{"tab\there"}, true},                         // tab is not plain
        {{"\xf0\x9f\x98\x80"}, true},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh document, so the fonts and streams of one case cannot satisfy the
        // checks of the next.
        auto doc = test_docs::with_pages(1);
        std::vector<PlacedWord> words;
        for (const auto& t : c.words) words.push_back(word(t));
        ASSERT_TRUE(add_text(doc, 0, words));
        const auto fonts = fonts_of(doc);
        // The form is checked from both sides: the DVOcr0 font is present exactly when Type 3 is
        // expected, and the content names DVHelv exactly when it is not.
        EXPECT_EQ(font(doc, fonts, "DVOcr0").has_value(), c.type3) << c.words.back();
        const auto text = layer_of(doc).texts.back();
        EXPECT_EQ(text.find("/DVHelv") == std::string::npos, c.type3) << text;
    }
}

TEST(OcrLayer, Type3ContentAndFontByteForByte) {
    auto doc = test_docs::with_pages(1);
    // "bœa" and "x": sorted a (01), b (02), x (03), œ (04).
    ASSERT_TRUE(add_text(doc, 0, std::vector<PlacedWord>{word("b\xc5\x93" "a", {10, 20}, {30, 0}, {0, 12.5}),
                                                          word("x", {0, 0}, {0, 0}, {0, 1})}));
    const auto l = layer_of(doc);
    // Three characters share the 30-unit edge, so each is 10 wide. The glyph box reaches 0.2 em
    // below the baseline, so the baseline is raised by 0.2 x 12.5 = 2.5, from 20 to 22.5, and the
    // box then spans 20 to 32.5, the word's own height. The codes follow the sorted order: b 02, œ
    // 04, a 01.
    const std::string want = "/OCR BMC\nq\nBT\n3 Tr\n/DVOcr0 1 Tf\n10 0 0 12.5 10 22.5 Tm <020401> Tj\nET\nQ\nEMC\n";
    // "x" has a zero-length edge and is skipped, but its character is planned.
    EXPECT_EQ(l.texts.back(), want);
    const auto fonts = fonts_of(doc);
    const auto f = font(doc, fonts, "DVOcr0");
    ASSERT_TRUE(f);
    // The keys are collected in the order the dictionary yields them, so the comparison fixes
    // their order as well as their presence.
    std::vector<std::string> keys;
    for (const auto& [k, v] : *f) keys.push_back(std::string(k.begin(), k.end()));
    EXPECT_EQ(keys, (std::vector<std::string>{"Type", "Subtype", "FontBBox", "FontMatrix", "FirstChar", "LastChar",
                                              "Widths", "Encoding", "CharProcs", "Resources", "ToUnicode"}));
    EXPECT_EQ(f->get("LastChar")->as_int(), 4);
    const auto procs = doc.dict(*f->get("CharProcs"));
    ASSERT_TRUE(procs);
    const auto proc = doc.resolve(*procs->get("g01"));
    // The raw data are compared without decoding, which works because the stream has no Filter.
    // The glyph program sets a width of 1000 and a box from -200 to 800, and paints nothing.
    EXPECT_EQ(text_of(proc->as_stream()->data.to_vector()), "1000 0 0 -200 1000 800 d1\n");
    EXPECT_FALSE(proc->as_stream()->dict.get("Filter"));
    EXPECT_EQ(to_unicode(doc, *f),
              "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
              "/CIDSystemInfo << /Registry (Dovel) /Ordering (Unicode) /Supplement 0 >> def\n"
              "/CMapName /DovelOCR def\n/CMapType 2 def\n1 begincodespacerange\n<01> <FF>\nendcodespacerange\n"
              "4 beginbfchar\n<01> <0061>\n<02> <0062>\n<03> <0078>\n<04> <0153>\nendbfchar\n"
              "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n");
}

TEST(OcrLayer, ThreeHundredCharactersMakeTwoFonts) {
    auto doc = test_docs::with_pages(1);
    std::string text;
    for (char32_t c = 0x400; c < 0x400 + 300; ++c) {
        // Every character from U+0400 to U+052B takes two bytes in UTF-8, so this short encoding
        // is enough; U+0400 becomes D0 80.
        const char buf[2] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        text.append(buf, 2);
    }
    ASSERT_TRUE(add_text(doc, 0, std::vector<PlacedWord>{word(text)}));
    const auto fonts = fonts_of(doc);
    const auto f0 = font(doc, fonts, "DVOcr0"), f1 = font(doc, fonts, "DVOcr1");
    ASSERT_TRUE(f0 && f1);
    // Codes are one byte and start at 1, so a font holds at most 255 characters. The first takes
    // U+0400 to U+04FE, and the remaining 45 start again at code 01 in the second.
    EXPECT_EQ(f0->get("LastChar")->as_int(), 255);
    EXPECT_EQ(f1->get("LastChar")->as_int(), 45);
    const auto m0 = to_unicode(doc, *f0), m1 = to_unicode(doc, *f1);
    // A bfchar block may hold at most 100 entries, so 255 are split into 100, 100 and 55. The
    // second block starts at code 101 (hex 65), which maps to U+0464, and the third at 201 (hex
    // C9), U+04C8.
    EXPECT_NE(m0.find("100 beginbfchar\n<01> <0400>\n"), std::string::npos);
    EXPECT_NE(m0.find("100 beginbfchar\n<65> <0464>\n"), std::string::npos);
    EXPECT_NE(m0.find("55 beginbfchar\n<C9> <04C8>\n"), std::string::npos);
    EXPECT_NE(m0.find("<FF> <04FE>\nendbfchar\nendcmap"), std::string::npos);
    EXPECT_NE(m1.find("45 beginbfchar\n<01> <04FF>\n"), std::string::npos);
    EXPECT_NE(m1.find("<2D> <052B>\nendbfchar\nendcmap"), std::string::npos);
    const auto content = layer_of(doc).texts.back();
    EXPECT_NE(content.find("/DVOcr0 1 Tf\n"), std::string::npos);
    // The word's 40 units are shared by all 300 characters, whichever font they fall in, so the
    // second font's run has the same horizontal scale of 40/300.
    EXPECT_NE(content.find(fmt::format("/DVOcr1 1 Tf\n{} 0 0 10 ", dovel_ocr::shortest(40.0 / 300))), std::string::npos);
}

TEST(OcrLayer, TakenNamesGetAnX) {
    auto doc = test_docs::with_pages(1);
    auto page = *doc.get(10, 0);
    // Both the plain name and its first alternative are taken, so one x is not enough and the
    // search has to go on to DVOcr0xx. An existing entry must not be overwritten, since other
    // content may draw with it.
    page.as_dict_mut()->set("Resources", Object(test_docs::dict({{"Font", Object(test_docs::dict({
                                                                              {"DVOcr0", Object(ObjRef{1, 0})},
                                                                              {"DVOcr0x", Object(ObjRef{1, 0})}}))}})));
    doc.set(10, 0, std::move(page));
    ASSERT_TRUE(add_text(doc, 0, std::vector<PlacedWord>{word("\xc5\x93")}));
    const auto fonts = fonts_of(doc);
    EXPECT_TRUE(font(doc, fonts, "DVOcr0xx"));
    EXPECT_NE(layer_of(doc).texts.back().find("/DVOcr0xx 1 Tf\n"), std::string::npos);
}

TEST(OcrLayer, SurrogatePairsInTheMap) {
    // U+1F600 less 0x10000 is 0xF600. Its top ten bits, 0x3D, give D83D and its low ten, 0x200,
    // give DE00: the UTF-16 pair that ToUnicode maps use.
    EXPECT_NE(ocr::layer::cmap_text(std::vector<char32_t>{0x1F600}).find("<01> <D83DDE00>\n"), std::string::npos);
}

TEST(OcrLayer, RefusalsLeaveThePageAlone) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<PlacedWord> words;
        std::uint64_t page;
        std::string message;
    };
    // One word over the limit of 65536; the next list has a single word one character over
    // 4194304.
    std::vector<PlacedWord> many(65537, word("a"));
    std::vector<PlacedWord> heavy = {word(std::string(4194305, 'a'))};
    // The bad word comes second, after one that could be written, so a check made while writing
    // would leave a partial layer behind.
    std::vector<PlacedWord> infinite = {word("a"), word("b", {0, 0}, {inf, 0})};
    const std::vector<Case> cases = {
        {many, 0, "OCR text layer is too large"},
        {heavy, 0, "OCR text layer is too large"},
        {infinite, 0, "OCR text coordinates must be finite"},
        {{word("a")}, 3, "page 4 does not exist"},
        {{word("\xc5\x93")}, 3, "OCR page does not exist"},
    };
    for (const auto& c : cases) {
        auto doc = test_docs::with_pages(1);
        const auto before = test_docs::file_of(doc);
        auto r = add_text(doc, c.page, c.words);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.message);
        if (c.page == 0) {
            // The whole saved file is compared, not just the page's streams, so changes elsewhere
            // in the document show up too.
            EXPECT_EQ(*test_docs::file_of(doc), *before) << c.message;
        }
    }
    // At the limits themselves.
    auto doc = test_docs::with_pages(1);
    std::vector<PlacedWord> limit(65536, word("a", {0, 0}, {0, 0}));  // zero-length edges: counted, not drawn
    EXPECT_TRUE(add_text(doc, 0, limit));
    EXPECT_EQ(layer_of(doc).texts.back(), "/OCR BMC\nq\nBT\n3 Tr\n/DVHelv 1 Tf\nET\nQ\nEMC\n");
    auto doc2 = test_docs::with_pages(1);
    EXPECT_TRUE(add_text(doc2, 0, std::vector<PlacedWord>{word(std::string(4194304, 'a'))}));
}

TEST(OcrLayer, TheEditRunsThroughTheDispatcher) {
    auto doc = test_docs::with_pages(2);
    edit::run::EditCtx ctx;
    // The edit is wrapped in a batch here and passed bare below, so both routes through the
    // dispatcher are covered. Page indexes count from 0, while the messages count from 1: index 5
    // is reported as page 6.
    const edit::Edit e = edit::Batch{"Recognize text", {edit::AddOcrText{1, {word("hello")}}}};
    ASSERT_TRUE(edit::run::run_edit(doc, e, ctx));
    EXPECT_EQ(layer_of(doc, 11).tags.back(), "OCR");
    auto r = edit::run::run_edit(doc, edit::AddOcrText{5, {word("a")}}, ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "page 6 does not exist");
}

// Our layer, then the correction of recognised words, read by pdftotext.
TEST(OcrLayer, CorrectedWordByWordAndReadBack) {
    if (!dovel_testing::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext is not installed; skipping";
    auto doc = test_docs::with_pages(1);
    std::vector<PlacedWord> row;
    double x = 72;
    for (const char* w : {"The", "quick", "brown", "fox"}) {
        // Six units per character and a gap of 4 put the words at 72, 94, 128 and 162, close
        // enough on one baseline to be grouped as one line.
        row.push_back(word(w, {x, 700}, {6.0 * std::string_view(w).size(), 0}, {0, 10}));
        x += 6.0 * std::string_view(w).size() + 4;
    }
    ASSERT_TRUE(add_text(doc, 0, row));
    auto lines = dovel_edit::text::lines::text_lines(doc, 0);
    ASSERT_TRUE(lines);
    auto blocks = dovel_edit::text::blocks::group_layout(*lines, true);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks.front().text, "The quick brown fox");
    dovel_edit::text::blocks::BlockStyle style;
    style.recognised_words = true;
    auto r = dovel_edit::text::regions::ocr_words::rewrite_changed_words(doc, 0, blocks.front(), *lines, style,
                                                                        "The quick red fox", 240);
    ASSERT_TRUE(r) << "the correction declined our layer";
    const auto saved = test_docs::file_of(doc);
    dovel_testing::ScratchDir dir;
    const auto path = (dir / "corrected.pdf").string();
    dovel_testing::write_file(path, std::string_view(reinterpret_cast<const char*>(saved->data()), saved->size()));
    std::string text;
    // Runs of white space become one space and leading space is dropped, so the phrase is found
    // however pdftotext breaks the line. The cast is needed because isspace is undefined for
    // negative values, which UTF-8 bytes can be in a plain char.
    for (const char c : dovel_testing::run_tool({"pdftotext", "-enc", "UTF-8", path, "-"}).out)
        if (!std::isspace(static_cast<unsigned char>(c)) || (!text.empty() && text.back() != ' ')) text += std::isspace(static_cast<unsigned char>(c)) ? ' ' : c;
    EXPECT_NE(text.find("The quick red fox"), std::string::npos) << text;
    // The old word must be gone from the layer, not merely followed by the new one, or a search
    // would still find it.
    EXPECT_EQ(text.find("brown"), std::string::npos) << text;
}

}  // namespace dovel_engine::ocr_layer_test
