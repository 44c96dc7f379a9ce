// The editable recognition output and the user dictionaries.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "edit/place.h"
#include "engine/ocr.h"
#include "engine/ocr/dictionary.h"
#include "engine/session.h"
#include "model/document_source.h"
#include "ocr/word_plan.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "testing/scratch.h"
#include "fonts/without_own_faces.h"

namespace dovel_engine::session {
namespace ocr_editable_test {

using namespace dovel_engine::ocr;
using dovel_ocr::PlacedWord;
using Shared = dovel_engine::document::Bytes;

Shared shared(const std::string& s) { return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end()); }

// MediaBox and Rotate sit on the Pages node, so each page inherits them. The pages have neither
// Contents nor Resources, which means that content or fonts found later come from the output
// writer. Page objects start at 10 to stay clear of the catalog and the page tree.
Shared pages(int count, int rotate = 0, std::string box = "0 0 612 792") {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < count; ++i) kids += std::to_string(10 + i) + " 0 R ";
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} /MediaBox [{}] /Rotate {} >>", kids, count, box, rotate));
    for (int i = 0; i < count; ++i) b.object(10 + i, "<< /Type /Page /Parent 2 0 R >>");
    return shared(b.build());
}

// Builds an upright word in the page's unrotated user space: origin is the lower-left corner, u
// runs along the width and v up the height. On a page with a rotation these are still source
// coordinates, not displayed ones.
PlacedWord placed(std::string text, double x, double y, double w = 60, double h = 12) {
    PlacedWord p;
    p.text = std::move(text);
    p.origin = {x, y};
    p.u = {w, 0};
    p.v = {0, h};
    return p;
}

// The index counts from zero, and fields not set here keep their defaults.
OcrPage page_of(std::uint64_t index, std::vector<PlacedWord> words) {
    OcrPage p;
    p.page = index;
    p.words = std::move(words);
    return p;
}

struct Opened {
    Session s;
    DocId id = 0;
    // A failed open is not reported here; id simply becomes 0.
    explicit Opened(Shared bytes) { id = s.open("e.pdf", std::nullopt, std::move(bytes), std::nullopt).value_or(0); }
};

// The new document reopened: its pages with their sizes and layer texts.
struct Reopened {
    dovel_cos::document::Document doc;
    std::vector<dovel_model::Page> list;
    // Takes the last content item of the page as the layer and returns its decoded operators. A
    // page without content gives an empty string, so a missing layer shows up as a failed text
    // search.
    std::string layer(std::size_t page) {
        const auto items = dovel_edit::place::contents(doc, list[page].reference);
        if (items.empty()) return "";
        const auto s = doc.resolve(items.back());
        const auto d = s->as_stream()->decoded();
        return std::string(d->begin(), d->end());
    }
    // Reads the upper-right corner of the box, which equals the page size only because the output
    // boxes start at 0 0.
    std::array<double, 2> size(std::size_t page) const {
        const auto* box = list[page].dict.get("MediaBox")->as_array();
        return {(*box)[2].as_f64().value_or(0), (*box)[3].as_f64().value_or(0)};
    }
};

// Uses EXPECT because the ASSERT macros return without a value and cannot stand in this function.
// The document is moved into the result first, so the pages are listed from the same object that
// later lookups use.
Reopened reopen(const Shared& bytes) {
    auto doc = dovel_cos::document::Document::open(bytes);
    EXPECT_TRUE(doc);
    Reopened r{std::move(*doc), {}};
    r.list = dovel_model::pages(r.doc);
    return r;
}

TEST(OcrEditable, RefusalsAndLimits) {
    Opened o(pages(3));
    EXPECT_EQ(o.s.editable_ocr_bytes(o.id + 5, {page_of(0, {placed("a", 1, 1)})}).error(), "no such document");
    // Page entries alone do not count as a result: two pages with empty word lists are refused.
    EXPECT_EQ(o.s.editable_ocr_bytes(o.id, {page_of(0, {}), page_of(1, {})}).error(),
              "the recognition found no words, so there is no editable text to write");
    std::vector<PlacedWord> many(65537, placed("a", 1, 1));
    EXPECT_EQ(o.s.editable_ocr_bytes(o.id, {page_of(7, many)}).error(), "OCR text layer is too large")
        << "counted even on pages past the end";
    // One coordinate that is not a number is enough to refuse the whole output.
    EXPECT_EQ(o.s.editable_ocr_bytes(o.id, {page_of(0, {placed("a", 1, std::nan(""))})}).error(),
              "OCR text coordinates must be finite");
    // Words that pass on the source page but overflow once moved.
    Opened tiny(pages(1, 0, "0 0 1e-30 1e-30"));
    // 3e38 is just under the largest single-precision value, about 3.4e38, while the word's far
    // corner at 3e38 + 3e38 = 6e38 is over it. The check is for a refusal only, whatever its
    // message.
    auto moved = tiny.s.editable_ocr_bytes(tiny.id, {page_of(0, {placed("a", 3e38, 3e38, 3e38, 3e38)})});
    EXPECT_FALSE(moved);
}

TEST(OcrEditable, PagesOfTheDisplayedSizeWithTheirWords) {
    Opened o(pages(3, 90));
    // Page 1's first result only; page 9 does not exist.
    const std::vector<OcrPage> result = {page_of(1, {placed("Top", 10, 10, 12, 60)}), page_of(1, {placed("second", 1, 1)}),
                                         page_of(9, {placed("gone", 1, 1)})};
    auto bytes = o.s.editable_ocr_bytes(o.id, result);
    ASSERT_TRUE(bytes) << bytes.error();
    auto r = reopen(*bytes);
    ASSERT_EQ(r.list.size(), 3u);
    // A quarter turn swaps the sides: the 612 by 792 source becomes an unrotated 792 by 612 page.
    EXPECT_EQ(r.size(0), (std::array<double, 2>{792, 612}));
    EXPECT_FALSE(r.list[0].dict.get("Contents")) << "no words, no content";
    const std::string layer = r.layer(1);
    // Text mode 0 fills the glyphs, so the words are visible, unlike the invisible mode 3 usual
    // for text behind a scan.
    EXPECT_TRUE(layer.starts_with("/OCR BMC\nq\nBT\n0 Tr\n/DVHelv 1 Tf\n")) << layer;
    EXPECT_NE(layer.find("(Top) Tj"), std::string::npos);
    EXPECT_EQ(layer.find("second"), std::string::npos);
    // A word near the source's lower-left corner of a page turned by 90
    // shows near the displayed top-left corner.
    const auto tm = layer.find(" Tm ");
    ASSERT_NE(tm, std::string::npos);
    std::vector<double> numbers;
    std::string line = layer.substr(layer.rfind('\n', tm) + 1, tm - layer.rfind('\n', tm) - 1);
    for (std::size_t at = line.find("Tf ") + 3, next; at < line.size(); at = next + 1) {
        next = line.find(' ', at);
        if (next == std::string::npos) next = line.size();
        numbers.push_back(std::stod(line.substr(at, next - at)));
    }
    // Tm takes six operands; the last two, at indexes 4 and 5, are the position of the text on the
    // page.
    ASSERT_EQ(numbers.size(), 6u) << line;
    // Turned clockwise by 90, the source point (10, 10) lands at x = 10 and y = 612 - 10 = 602,
    // inside both bounds: below 40 and above 532.
    EXPECT_LT(numbers[4], 40);
    EXPECT_GT(numbers[5], 612 - 80);
    // Looked up on the last page, which has no words: the font resource is there all the same.
    const auto fonts = r.doc.dict(*r.doc.dict(*r.list[2].dict.get("Resources"))->get("Font"));
    ASSERT_TRUE(fonts && fonts->get("DVHelv"));
    const auto helv = r.doc.dict(*fonts->get("DVHelv"));
    std::vector<std::string> keys;
    for (const auto& [k, v] : *helv) keys.push_back(std::string(k.begin(), k.end()));
    // The exact key list shows a font named but not embedded: no widths and no descriptor. The
    // order of the keys matters too.
    EXPECT_EQ(keys, (std::vector<std::string>{"Type", "Subtype", "BaseFont", "Encoding"}));
    // The source document is unchanged.
    EXPECT_FALSE(o.s.get(o.id)->dirty);
}

TEST(OcrEditable, WordsNoFaceShowsBecomeQuestionMarks) {
    const dovel_fonts::WithoutOwnFaces without;  // a build without Dovel's own faces
    Opened o(pages(1));
    auto bytes = o.s.editable_ocr_bytes(o.id, {page_of(0, {placed("\xce\xb1\xce\xb2\xce\xb3", 72, 700), placed("a\tb", 72, 600)})});
    ASSERT_TRUE(bytes) << bytes.error();
    const auto layer = reopen(*bytes).layer(0);
    // One question mark for each character, not each byte: three Greek letters take six bytes. The
    // marks are escaped because two of them before a closing parenthesis form a trigraph.
    EXPECT_NE(layer.find("(\?\?\?) Tj"), std::string::npos) << layer;
    EXPECT_NE(layer.find("(a b) Tj"), std::string::npos) << layer;
    // Placing counts them for the editable output.
    dovel_ocr::WordPlanner planner({});
    auto plan = dovel_fonts::plan::TextPlan::default_();
    // The return value counts the characters that cannot be shown: the three Greek letters count
    // and the x does not. The tab and the euro sign in the next call count as shown.
    EXPECT_EQ(planner.add(plan, "\xce\xb1\xce\xb2\xce\xb3x"), 3u);
    EXPECT_EQ(planner.add(plan, "a\tb\xe2\x82\xac"), 0u);
    EXPECT_EQ(plan.rows.size(), 2u);
}

TEST(OcrEditable, PlacingNotesTheCharactersNoFontShows) {
    const dovel_fonts::WithoutOwnFaces without;  // a build without Dovel's own faces
    OcrShot shot;
    shot.info.box = {0, 0, 612, 792};
    // The page geometry is filled in by hand, as no document is opened here.
    shot.info.width = 612, shot.info.height = 792;
    shot.editable = true;
    dovel_ocr::merge::Reading reading;
    dovel_ocr::Line line;
    line.words = {{"\xce\xb1\xce\xb2", "x", 90, 10, 10, 50, 30}, {"plain", "x", 90, 60, 10, 90, 30}};
    reading.lines = {line};
    auto page = shot.place(reading);
    ASSERT_EQ(page.notes.size(), 1u);
    EXPECT_EQ(page.notes[0], "2 characters had no font that could show them and appear as ? in the output");
    shot.editable = false;
    // The same reading gives no note once editable is off, so the note depends on that flag and
    // not on the words alone.
    EXPECT_TRUE(shot.place(reading).notes.empty());
}

TEST(OcrEditable, OutsideToolsReadTheDocument) {
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("pdftotext") || !dovel_testing::have_tool("pdffonts"))
        GTEST_SKIP() << "qpdf, pdftotext or pdffonts is not installed; skipping";
    Opened o(pages(2));
    // The first word spans 72 to 132 and the next starts at 140 on the same baseline. The gap of 8
    // points lets pdftotext join them as one line with a space between.
    auto bytes = o.s.editable_ocr_bytes(o.id, {page_of(0, {placed("Editable", 72, 700), placed("words", 140, 700)}),
                                               page_of(1, {placed("second", 72, 500, 80, 20)})});
    ASSERT_TRUE(bytes) << bytes.error();
    dovel_testing::ScratchDir dir;
    const auto path = (dir / "e.pdf").string();
    dovel_testing::write_file(path, std::string_view(reinterpret_cast<const char*>((*bytes)->data()), (*bytes)->size()));
    // qpdf exits with 0 only when it has neither errors nor warnings to report.
    EXPECT_EQ(dovel_testing::run_tool({"qpdf", "--check", path}).exit_code, 0);
    const auto text = dovel_testing::run_tool({"pdftotext", "-enc", "UTF-8", path, "-"}).out;
    EXPECT_NE(text.find("Editable words"), std::string::npos) << text;
    EXPECT_NE(text.find("second"), std::string::npos) << text;
    EXPECT_NE(dovel_testing::run_tool({"pdffonts", path}).out.find("Helvetica"), std::string::npos);
}

namespace dictionary_test {

namespace d = dovel_engine::ocr::dictionary;

TEST(OcrDictionary, ReadsLinesTrimmedAndLowered) {
    // Blank lines are dropped, and the two spellings of hello become one entry once lowered.
    const auto w = d::words(" Hello \r\n\r\nWORLD\nhello");
    ASSERT_TRUE(w);
    EXPECT_EQ(*w, (std::set<std::string>{"hello", "world"}));
    EXPECT_EQ(d::word("Z\xc3\x9cRICH\f").value_or(""), "z\xc3\xbcrich") << "form feed trimmed";
    EXPECT_EQ(d::word("\xc4\xb0").value_or(""), "i\xcc\x87") << "full lower-casing lengthens";
    // The fallback holds a word, so an error cannot pass for the expected empty set.
    EXPECT_EQ(d::words(std::string(1000000, '\n')).value_or(std::set<std::string>{"x"}), std::set<std::string>{});
}

TEST(OcrDictionary, WordRefusals) {
    const std::vector<std::pair<std::string, std::string_view>> cases = {
        {"a\tb", d::kBadWord},
        {"", d::kBadWord},
        {"   ", d::kBadWord},
        {"a\xc2\x85" "b", d::kBadWord},  // U+0085 is white space only at the ends
        {std::string(1025, 'a'), d::kBadWord},
        {"\xff\xfe", d::kNotUtf8},
        {std::string(512, '\0') , d::kBadWord},
    };
    // An empty or blank word is refused here, although a blank line in a whole text is merely
    // skipped.
    for (const auto& [text, message] : cases) EXPECT_EQ(d::word(text).error(), message) << text.size();
    EXPECT_TRUE(d::word(std::string(1024, 'a')));
    // 512 dotted capital I: 1,024 bytes that lower-case to 1,536.
    std::string dotted;
    for (int i = 0; i < 512; ++i) dotted += "\xc4\xb0";
    // The length is checked again after lowering, with its own message, because the input itself
    // is within 1,024 bytes.
    EXPECT_EQ(d::word(dotted).error(), d::kLongLowered);
}

TEST(OcrDictionary, LimitsAtAndPastEachBound) {
    std::string text;
    for (int i = 0; i < 65536; ++i) text += fmt::format("w{}\n", i);
    EXPECT_TRUE(d::words(text));
    EXPECT_EQ(d::words(text + "one-more\n").error(), d::kTooManyWords);
    // This single line is also far too long for a word, yet the size error is the one reported, so
    // the size of the text is checked before its words.
    EXPECT_EQ(d::words(std::string(4194305, 'a')).error(), d::kTooLarge);
    EXPECT_EQ(d::words(std::string(4194304, '\n')).value_or(std::set<std::string>{"x"}).size(), 0u);
    // The limit applies to the merged result: 65,536 stored words plus one new word.
    EXPECT_EQ(d::update(text, {"one-more"}, {}).error(), d::kTooManyWords);
    // All entries are the same word and would merge into one, so the requested lists are counted
    // before duplicates are removed.
    std::vector<std::string> lots(65537, "x");
    EXPECT_EQ(d::update("", lots, {}).error(), d::kTooManyWords);
    EXPECT_EQ(d::update("", {}, lots).error(), d::kTooManyWords);
    // Written text: each word and its line feed within 4 MiB.
    std::vector<std::string> big;
    // Each word has 4 digits and 1,019 letters, 1,023 bytes, and its line feed makes 1,024. So
    // 4,096 words fill exactly 4,194,304 bytes, and the extra "b" with its line feed goes over.
    for (int i = 0; i < 4096; ++i) big.push_back(fmt::format("{:04}", i) + std::string(1019, 'a'));
    auto written = d::update("", big, {});
    ASSERT_TRUE(written);
    EXPECT_EQ(written->size(), 4096u * 1024);
    big.push_back("b");
    EXPECT_EQ(d::update("", big, {}).error(), d::kTooLarge);
}

TEST(OcrDictionary, UpdateRemovesFirstAndWritesSorted) {
    // The word is in both lists and survives, because removal happens before adding. Both lists
    // are lowered, so the spellings match.
    EXPECT_EQ(d::update("", {"Z\xc3\xbcrich"}, {"z\xc3\xbcrich"}).value_or(""), "z\xc3\xbcrich\n");
    EXPECT_EQ(d::update("b\na\n", {"C", "a"}, {}).value_or(""), "a\nb\nc\n");
    // Removing a word that is not there is no error, and an emptied dictionary is written as no
    // text at all, without a line feed.
    EXPECT_EQ(d::update("b\na\n", {}, {"A", "B", "missing"}).value_or("x"), "");
    // A bad line already in the stored text refuses the whole update; it is not dropped silently.
    // Words to remove are checked by the same rule.
    EXPECT_EQ(d::update("ok\nbad\tword\n", {"x"}, {}).error(), d::kBadWord);
    EXPECT_EQ(d::update("", {"x"}, {"tab\there"}).error(), d::kBadWord);
}

TEST(OcrDictionary, FilesReadWithinTheLimitAndReplacedWhole) {
    dovel_testing::ScratchDir dir;
    const auto path = dir / "en.txt";
    EXPECT_EQ(d::read_file(path).value_or("x"), "") << "no file yet";
    ASSERT_TRUE(d::write_file(path, "alpha\nbeta\n"));
    EXPECT_EQ(d::read_file(path).value_or(""), "alpha\nbeta\n");
    // Written by the test helper, since the dictionary's own writer refuses this size, as checked
    // below.
    dovel_testing::write_file(path.string(), std::string(4194305, 'a'));
    EXPECT_EQ(d::read_file(path).error(), d::kTooLarge);
    EXPECT_EQ(d::write_file(path, std::string(4194305, 'a')).error(), d::kTooLarge);
    // Only a missing file reads as empty; a directory in its place is an error.
    EXPECT_FALSE(d::read_file(dir.path()));
}

}  // namespace dictionary_test

}  // namespace ocr_editable_test
}  // namespace dovel_engine::session
