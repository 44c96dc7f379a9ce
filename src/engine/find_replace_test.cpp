// Find-and-replace planning: the checks before planning, matches in and
// across paragraphs, the counts of what is left alone, the first match by
// its glyphs, notes, and the limit of rewrites on one page.
#include "engine/find_replace.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <sstream>
#include <tuple>

#include "edit/text/lines.h"
#include "edit/text/rewrite.h"
#include "engine/session.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace dovel_engine::find_replace {
namespace {

// Pages of Helvetica text, one content stream each.
std::shared_ptr<const std::vector<std::uint8_t>> pdf_of(const std::vector<std::string>& contents) {
    dovel_testing::PdfBuilder b;
    std::string kids;
    for (std::size_t i = 0; i < contents.size(); ++i) kids += std::to_string(10 + 2 * i) + " 0 R ";
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>");
    b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    b.object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>");
    for (std::size_t i = 0; i < contents.size(); ++i) {
        const int page = static_cast<int>(10 + 2 * i);
        b.object(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F 3 0 R /FB 4 0 R >> >> "
                       "/Contents " + std::to_string(page + 1) + " 0 R >>");
        b.stream(page + 1, "", contents[i]);
    }
    const std::string text = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

const char* const kPage = "BT /F 12 Tf 72 700 Td (The cat sat on the cat mat) Tj ET "
                          "BT /F 12 Tf 72 600 Td (A dog and a cat) Tj ET "
                          "BT /F 12 Tf 72 500 Td (No match here) Tj ET";

struct Opened {
    session::Session s;
    document::DocId id = 0;
    const document::Document& doc() { return *s.get(id); }
};

std::unique_ptr<Opened> open(const std::vector<std::string>& pages) {
    auto o = std::make_unique<Opened>();
    auto id = o->s.open("f.pdf", std::nullopt, pdf_of(pages), std::nullopt);
    EXPECT_TRUE(id);
    o->id = id ? *id : 0;
    return o;
}

std::vector<std::string> texts(const document::Document& doc, std::uint64_t page) {
    std::vector<std::string> out;
    for (const auto& b : doc.text_blocks(page)) out.push_back(b.text);
    return out;
}

// A page number drawn last into the gap of its row ("2/", ". oldal", then
// "3" between them) reads in its order along the row: a replacement is found
// across the pieces, written in place when it fits its line and set again
// in that order when it doesn't. Text drawn over the middle of one show, not
// into a gap, can't be put in order: setting it again is refused.
TEST(PlanReplace, RowDrawnOutOfOrderReadsAndIsSetInItsOrderAlongTheRow) {
    const std::string gap = "BT /F 10 Tf 1 0 0 1 120 180 Tm (2/) Tj ET BT /F 10 Tf 1 0 0 1 133.9 180 Tm (. oldal) Tj ET "
                            "BT /F 10 Tf 1 0 0 1 128.34 180 Tm (3) Tj ET";
    struct Case {
        const char* name;
        std::string content;
        Query query;
        std::uint64_t replaced;
        std::vector<std::string> after;  // the paragraphs' texts
        std::vector<std::string> refusals;
    };
    const Case cases[] = {
        {"longer", gap, {"oldal", "oldalak of the document"}, 1, {"2/3. oldalak of the document"}, {}},
        {"same length", gap, {"oldal", "ladlo"}, 1, {"2/3. ladlo"}, {}},
        {"across the pieces", gap, {"3. oldal", "4. oldal"}, 1, {"2/4. oldal"}, {}},
        {"shorter", gap, {"oldal", "old"}, 1, {"2/3. old"}, {}},
        {"over one show", "BT /F 10 Tf 1 0 0 1 120 180 Tm (2/      oldal) Tj ET BT /F 10 Tf 1 0 0 1 130 180 Tm (3.) Tj ET",
         {"oldal", "oldalak of the document"}, 0, {"2/      oldal 3."},
         {std::string("page 1: ") + dovel_edit::text::rewrite::kInterleavedRuns}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = open({c.content});
        auto plan = o->doc().plan_replace({0}, c.query, All{}, std::nullopt);
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->replaced, c.replaced);
        EXPECT_EQ(plan->refusals, c.refusals);
        if (plan->edit) ASSERT_TRUE(o->s.apply(o->id, std::move(*plan->edit)));
        EXPECT_EQ(texts(o->doc(), 0), c.after);
    }
}

TEST(PlanReplace, ChecksBeforePlanning) {
    auto o = open({kPage});
    EXPECT_EQ(o->doc().plan_replace({0}, {"  \t", "x"}, All{}, std::nullopt).error().message(), kNothingToFind);
    EXPECT_EQ(o->doc().plan_replace({0}, {"", "x"}, All{}, std::nullopt).error().message(), kNothingToFind);
}

// A planned edit's page, place (the line of a line written in place, the
// paragraph of one set again) and new text; each paragraph of kPage is one
// line, so the two count alike.
struct Planned {
    std::uint64_t page = 0;
    std::size_t at = 0;
    std::string text;
    friend bool operator==(const Planned&, const Planned&) = default;
};
std::optional<Planned> planned(const edit::Edit& e) {
    if (const auto* l = std::get_if<edit::ReplaceLine>(&e.v)) return Planned{l->page, l->line, l->text};
    if (const auto* r = std::get_if<edit::RewriteParagraph>(&e.v); r && r->text)
        return Planned{r->page, r->paragraph, *r->text};
    return std::nullopt;
}

TEST(PlanReplace, ReplaceAllRewritesEachParagraphOnce) {
    auto o = open({kPage, kPage});
    // Pages out of order, twice and past the end: each planned once.
    auto plan = o->doc().plan_replace({1, 0, 1, 7}, {"cat", "lion"}, All{}, std::nullopt);
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->replaced, 6u);  // two paragraphs with 2 and 1 matches on each page
    EXPECT_EQ(plan->pages, (std::vector<std::uint64_t>{0, 1}));
    EXPECT_TRUE(plan->skipped_by.empty());
    ASSERT_TRUE(plan->edit);
    const auto* batch = std::get_if<edit::Batch>(&plan->edit->v);
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->label, "Replace all");
    ASSERT_EQ(batch->edits.size(), 4u);
    // Within a page the last paragraph first.
    EXPECT_EQ(planned(batch->edits[0]), (Planned{0, 1, "A dog and a lion"}));
    // The session document is untouched until the edit is applied.
    EXPECT_EQ(texts(o->doc(), 0)[0], "The cat sat on the cat mat");
    ASSERT_TRUE(o->s.apply(o->id, std::move(*plan->edit)));
    EXPECT_EQ(texts(o->doc(), 0), (std::vector<std::string>{"The lion sat on the lion mat", "A dog and a lion", "No match here"}));
    EXPECT_EQ(texts(o->doc(), 1)[1], "A dog and a lion");
    EXPECT_EQ(o->doc().editor->undo.back().label.text, "Replace all");
}

// The page's content as one text.
std::string content_of(const document::Document& doc, std::uint64_t page) {
    const auto& cos = doc.editor->cos;
    auto p = dovel_edit::text::lines::page_dict(cos, page);
    if (!p) return "-";
    auto streams = dovel_edit::text::lines::content_streams(cos, p->dict);
    if (!streams) return "-";
    std::string out;
    for (const auto& st : *streams) out.append(st.data.begin(), st.data.end());
    return out;
}

// A heading over a paragraph of three justified lines (word gaps as TJ
// moves and as Tw), a line of another size below.
const char* const kArticle =
    "BT /F 16 Tf 250 740 Td (Abstract) Tj ET "
    "BT /F 10 Tf 72 700 Td [(The cat is here) -800 (and) -800 (there)] TJ ET "
    "BT /F 10 Tf 72 688 Td 2.5 Tw (we saw the cat nap) Tj ET "
    "BT /F 10 Tf 72 676 Td (so it ends) Tj ET "
    "BT /F 7 Tf 72 640 Td (a small cat note) Tj ET";

// A replacement that fits its line rewrites that line alone: every other
// line keeps its bytes, its words and its place; the paragraph reads back
// with its spaces. Cyrillic and Greek are drawn in the built-in fallback
// glyphs, as a paragraph edit draws them.
TEST(PlanReplace, ReplacementThatFitsChangesOnlyItsLine) {
    struct Case {
        const char* find;
        const char* replace;
        std::vector<std::string> kept;  // content pieces that must stay byte for byte
        std::string paragraph;          // the paragraph read back
    };
    const std::vector<Case> cases{
        {"saw", "was", {"[(The cat is here) -800 (and) -800 (there)] TJ", "(so it ends) Tj", "(Abstract) Tj",
                        "(a small cat note) Tj"},
         "The cat is here and there we was the cat nap so it ends"},
        {"ends", "endsX", {"[(The cat is here) -800 (and) -800 (there)] TJ", "(we saw the cat nap) Tj"},
         "The cat is here and there we saw the cat nap so it endsX"},
        {"nap", "сон", {"[(The cat is here) -800 (and) -800 (there)] TJ", "(so it ends) Tj"},
         "The cat is here and there we saw the cat сон so it ends"},
        {"nap", "νύχ", {"(so it ends) Tj", "(a small cat note) Tj"},
         "The cat is here and there we saw the cat νύχ so it ends"},
    };
    for (const auto& c : cases) {
        auto o = open({kArticle});
        const auto before = o->doc().text_blocks(0);
        auto plan = o->doc().plan_replace({0}, {c.find, c.replace}, All{}, std::nullopt);
        ASSERT_TRUE(plan) << plan.error().message();
        EXPECT_EQ(plan->replaced, 1u) << c.replace;
        EXPECT_TRUE(plan->skipped_by.empty()) << c.replace;
        ASSERT_TRUE(plan->edit) << c.replace;
        ASSERT_TRUE(o->s.apply(o->id, std::move(*plan->edit)));
        const std::string content = content_of(o->doc(), 0);
        for (const auto& piece : c.kept)
            EXPECT_NE(content.find(piece), std::string::npos) << c.replace << ": " << piece << "\n" << content;
        const auto after = o->doc().text_blocks(0);
        ASSERT_EQ(after.size(), before.size()) << c.replace;
        EXPECT_EQ(after[0].text, "Abstract");
        bool found = false;
        for (const auto& b : after) found = found || b.text == c.paragraph;
        EXPECT_TRUE(found) << c.replace;
    }
}

// A paragraph edit asking for its own text again changes no byte of the
// page; one with two words of a line swapped writes that line alone, so
// raised and kerned letters elsewhere ("LaTeX" drawn with rises) stay as
// they were and read as one word.
TEST(RewriteParagraphText, UnchangedTextAndSwappedWordsKeepTheRest) {
    const std::string page =
        "BT /F 16 Tf 250 740 Td (Abstract) Tj ET "
        "BT /F 10 Tf 72 700 Td [(The L) 36 (A) -15 (T) 7 (EX book is) -800 (here)] TJ ET "
        "BT /F 10 Tf 72 688 Td (we saw the cat nap) Tj ET "
        "BT /F 10 Tf 72 676 Td (so it ends) Tj ET";
    auto paragraph_of = [](const document::Document& doc) -> std::optional<std::pair<std::size_t, std::string>> {
        const auto blocks = doc.text_blocks(0);
        for (std::size_t i = 0; i < blocks.size(); ++i)
            if (blocks[i].text.find("so it ends") != std::string::npos) return std::pair{i, blocks[i].text};
        return std::nullopt;
    };
    {
        auto o = open({page});
        const std::string before = content_of(o->doc(), 0);
        const auto p = paragraph_of(o->doc());
        ASSERT_TRUE(p);
        ASSERT_TRUE(o->s.apply(o->id, edit::RewriteParagraph{0, p->first, p->second, {}, {}, false}));
        EXPECT_EQ(content_of(o->doc(), 0), before);
        // The editor's text, rows joined by line feeds, is the same text.
        std::string rows = p->second;
        std::replace(rows.begin(), rows.end(), ' ', '\n');
        ASSERT_TRUE(o->s.apply(o->id, edit::RewriteParagraph{0, p->first, rows, {}, {}, false}));
        EXPECT_EQ(content_of(o->doc(), 0), before);
    }
    {
        auto o = open({page});
        const auto p = paragraph_of(o->doc());
        ASSERT_TRUE(p);
        std::string swapped = p->second;
        const auto at = swapped.find("cat nap");
        ASSERT_NE(at, std::string::npos);
        swapped.replace(at, 7, "nap cat");
        ASSERT_TRUE(o->s.apply(o->id, edit::RewriteParagraph{0, p->first, swapped, {}, {}, false}));
        const std::string content = content_of(o->doc(), 0);
        EXPECT_NE(content.find("[(The L) 36 (A) -15 (T) 7 (EX book is) -800 (here)] TJ"), std::string::npos) << content;
        EXPECT_NE(content.find("(so it ends) Tj"), std::string::npos) << content;
        const auto again = paragraph_of(o->doc());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->second, swapped);
    }
}

// Two words swapped across a line end stay on their lines, each line
// written in place, the other lines keeping their bytes; a paragraph with a
// raised letter in a row ("LaTeX" drawn with a rise) that would have to be
// set again is refused rather than drawn as other words, while the same
// paragraph with its letters on one baseline is set again.
TEST(RewriteParagraphText, SwapsAcrossLinesStayInPlaceAndRaisedRowsAreNotSetAgain) {
    const std::string swap_page =
        "BT /F 10 Tf 72 700 Td (we saw the old cat) Tj ET "
        "BT /F 10 Tf 72 688 Td (nap on a warm mat) Tj ET "
        "BT /F 10 Tf 72 676 Td (and so it ends) Tj ET";
    {
        auto o = open({swap_page});
        const auto blocks = o->doc().text_blocks(0);
        ASSERT_EQ(blocks.size(), 1u);
        std::string swapped = blocks[0].text;
        const auto at = swapped.find("cat nap");
        ASSERT_NE(at, std::string::npos) << swapped;
        swapped.replace(at, 7, "nap cat");
        ASSERT_TRUE(o->s.apply(o->id, edit::RewriteParagraph{0, 0, swapped, {}, {}, false}));
        const std::string content = content_of(o->doc(), 0);
        EXPECT_NE(content.find("72 700 Td (we saw the old nap) Tj"), std::string::npos) << content;
        EXPECT_NE(content.find("72 688 Td (cat on a warm mat) Tj"), std::string::npos) << content;
        EXPECT_NE(content.find("72 676 Td (and so it ends) Tj"), std::string::npos) << content;
        EXPECT_EQ(texts(o->doc(), 0), (std::vector<std::string>{swapped}));
    }
    struct Case {
        const char* name;
        std::string first_line;
        bool refused;
    };
    const Case cases[] = {
        {"a raised letter", "(The L) Tj 2.5 Ts (A) Tj 0 Ts (TEX book is here) Tj", true},
        {"one baseline", "(The LATEX book is here) Tj", false},
    };
    for (const auto& c : cases) {
        auto o = open({"BT /F 10 Tf 72 700 Td " + c.first_line + " ET BT /F 10 Tf 72 688 Td (and so it ends) Tj ET"});
        const auto blocks = o->doc().text_blocks(0);
        ASSERT_FALSE(blocks.empty()) << c.name;
        std::size_t index = 0;
        while (index < blocks.size() && blocks[index].text.find("book") == std::string::npos) ++index;
        ASSERT_LT(index, blocks.size()) << c.name;
        const std::string before = content_of(o->doc(), 0);
        // A longer text than its lines hold: the paragraph is set again.
        const std::string longer = blocks[index].text + " with many more words than its two short lines can hold";
        auto r = o->s.apply(o->id, edit::RewriteParagraph{0, index, longer, {}, {}, false});
        EXPECT_EQ(!r, c.refused) << c.name;
        if (c.refused) {
            EXPECT_EQ(r.error().message(), kRewrapReadsOtherwise) << c.name;
            EXPECT_EQ(content_of(o->doc(), 0), before) << c.name;
        }
        // Emptied, the paragraph is removed whatever its rows hold: nothing
        // of it is set again.
        auto gone = o->s.apply(o->id, edit::RewriteParagraph{0, index, std::string(), {}, {}, false});
        ASSERT_TRUE(gone) << c.name << ": " << gone.error().message();
        for (const auto& t : texts(o->doc(), 0)) EXPECT_EQ(t.find("book"), std::string::npos) << c.name << ": " << t;
    }
}

TEST(PlanReplace, CountsWhatIsLeftAlone) {
    // "cat" ends one paragraph and "cat dog" would run into the next.
    auto o = open({"BT /F 12 Tf 72 700 Td (A black cat) Tj ET BT /F 12 Tf 72 600 Td (dog barks) Tj ET "
                   "BT /F 12 Tf 72 500 Td (cat) Tj ET"});
    auto spans = o->doc().plan_replace({0}, {"cat dog", "x"}, All{}, std::nullopt);
    ASSERT_TRUE(spans);
    EXPECT_EQ(spans->skipped_by.at(Skip::SpansParagraphs), 1u);
    EXPECT_EQ(spans->refusals, (std::vector<std::string>{std::string("page 1: ") + kSpansSentence}));
    EXPECT_FALSE(spans->edit);
    // The page text counts 5 where the paragraphs hold 2 and none spans: 3
    // lie outside editable paragraphs.
    auto counted = o->doc().plan_replace({0}, {"cat", "cat"}, All{}, std::map<std::uint64_t, std::uint64_t>{{0, 5}});
    ASSERT_TRUE(counted);
    EXPECT_EQ(counted->skipped_by.at(Skip::NotEditable), 3u);
    // Said once for the page, however many matches it leaves.
    EXPECT_EQ(counted->refusals, (std::vector<std::string>{std::string("page 1: ") + kNotEditableSentence}));
    // The same text, case sensitive: replaced, nothing to apply.
    EXPECT_EQ(counted->replaced, 2u);
    EXPECT_FALSE(counted->edit);
    EXPECT_TRUE(counted->pages.empty());
    EXPECT_EQ(counted->skipped_total(), 3u);
    // Fewer in the page text than in the paragraphs: nothing negative.
    auto fewer = o->doc().plan_replace({0}, {"cat", "cat"}, All{}, std::map<std::uint64_t, std::uint64_t>{{0, 1}});
    EXPECT_FALSE(fewer->skipped_by.contains(Skip::NotEditable));
}

TEST(PlanReplace, TextInsideAFormIsMadePageTextAndReplaced) {
    // Two pages draw one Form holding text: the page replaced draws the
    // Form's operations as its own, the other still draws the Form.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [10 0 R 12 0 R] /Count 2 >>");
    b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    b.stream(5, "/Type /XObject /Subtype /Form /BBox [0 0 600 800] /Resources << /Font << /F 3 0 R >> >>",
             "BT /F 12 Tf 72 700 Td (Grouped words drawn once) Tj ET");
    for (int page : {10, 12}) {
        b.object(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /XObject << /Fm 5 0 R >> "
                       ">> /Contents " + std::to_string(page + 1) + " 0 R >>");
        b.stream(page + 1, "", "q 1 0 0 1 0 50 cm /Fm Do Q");
    }
    const std::string text = b.build();
    session::Session s;
    auto id = s.open("f.pdf", std::nullopt, std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()),
                     std::nullopt);
    ASSERT_TRUE(id);
    const auto box_before = s.get(*id)->text_blocks(0).at(0).box;
    for (const bool all : {false, true}) {
        auto plan = all ? s.get(*id)->plan_replace({0}, {"words", "phrases"}, All{}, std::nullopt)
                        : s.get(*id)->plan_replace({0}, {"words", "phrases"}, First{0, {122, 46}, {148, 46}},
                                                   std::nullopt);
        ASSERT_TRUE(plan) << plan.error().message();
        EXPECT_EQ(plan->replaced, 1u) << all;
        EXPECT_TRUE(plan->skipped_by.empty()) << all << " " << (plan->refusals.empty() ? "" : plan->refusals.front());
        ASSERT_TRUE(plan->edit) << all;
        if (!all) continue;
        ASSERT_TRUE(s.apply(*id, std::move(*plan->edit)));
    }
    const auto after = s.get(*id)->text_blocks(0);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].text, "Grouped phrases drawn once");
    EXPECT_NEAR(after[0].box[0], box_before[0], 0.01);
    EXPECT_NEAR(after[0].box[1], box_before[1], 0.01);
    EXPECT_EQ(texts(*s.get(*id), 1), std::vector<std::string>{"Grouped words drawn once"});
    auto lines = dovel_edit::text::lines::text_lines(s.get(*id)->editor->cos, 1);
    ASSERT_TRUE(lines && !lines->empty());
    EXPECT_TRUE(lines->front().in_form);
    // A paragraph edit of the other page makes its grouped text page text
    // the same way.
    auto edited = s.apply(*id, edit::RewriteParagraph{1, 0, std::string("Grouped words drawn twice"), {}, {}, false});
    ASSERT_TRUE(edited) << edited.error().message();
    EXPECT_EQ(texts(*s.get(*id), 1), std::vector<std::string>{"Grouped words drawn twice"});
    EXPECT_EQ(texts(*s.get(*id), 0), std::vector<std::string>{"Grouped phrases drawn once"});
}

TEST(PlanReplace, RecognisedTextIsCorrectedOverACoverOfThePaper) {
    // Words laid invisibly over a scan (a grey fill stands for its paper),
    // each placed on its own as text recognition places them.
    const std::string scan =
        "0.9 g 0 0 600 800 re f BT 3 Tr /F 10 Tf 1 0 0 1 72 700 Tm (The) Tj 1 0 0 1 94 700 Tm (quick) Tj "
        "1 0 0 1 124 700 Tm (brown) Tj 1 0 0 1 160 700 Tm (fox) Tj ET";
    struct Case {
        const char* find;
        const char* with;
        bool covered;  // drawn anew over a cover, or corrected in place
    };
    for (const Case& c : {Case{"brown", "black", false}, Case{"brown", "brownish-orange", true}}) {
        auto o = open({scan});
        ASSERT_TRUE(o->doc().text_blocks(0).at(0).invisible);
        auto plan = o->doc().plan_replace({0}, {c.find, c.with}, All{}, std::nullopt);
        ASSERT_TRUE(plan) << plan.error().message();
        EXPECT_EQ(plan->replaced, 1u) << c.with;
        EXPECT_TRUE(plan->skipped_by.empty()) << c.with << " " << (plan->refusals.empty() ? "" : plan->refusals.front());
        ASSERT_TRUE(plan->edit) << c.with;
        ASSERT_TRUE(o->s.apply(o->id, std::move(*plan->edit)));
        std::string read;
        for (const auto& b : o->doc().text_blocks(0)) read += (read.empty() ? "" : " ") + b.text;
        EXPECT_EQ(read, std::string("The quick ") + c.with + " fox");
        const std::string content = content_of(o->doc(), 0);
        // The words kept keep their own operations.
        for (const char* kept : {"(The) Tj", "(quick) Tj", "(fox) Tj"})
            EXPECT_NE(content.find(kept), std::string::npos) << kept << "\n" << content;
        // The paper's colour, as sampled, covers the old word before the new
        // one is drawn visibly.
        EXPECT_EQ(content.find("0.902 0.902 0.902 rg") != std::string::npos, c.covered) << content;
    }
}

TEST(PlanReplace, ALongerWordRunsOverASpaceBesideIt) {
    // A title followed on its row by a space of another size (a line of
    // its own that draws nothing): the longer title is written in its line.
    auto o = open({"BT /F 34 Tf 220 700 Td (WALDEN) Tj ET BT /F 28 Tf 366 702 Td ( ) Tj ET "
                   "BT /F 12 Tf 72 500 Td (By Henry David Thoreau) Tj ET"});
    auto plan = o->doc().plan_replace({0}, {"WALDEN", "WALDENNED"}, All{}, std::nullopt);
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->replaced, 1u) << (plan->refusals.empty() ? "" : plan->refusals.front());
    EXPECT_TRUE(plan->skipped_by.empty());
    ASSERT_TRUE(plan->edit);
    ASSERT_TRUE(o->s.apply(o->id, std::move(*plan->edit)));
    const auto after = texts(o->doc(), 0);
    EXPECT_NE(std::find(after.begin(), after.end(), "WALDENNED"), after.end());
    EXPECT_NE(std::find(after.begin(), after.end(), "By Henry David Thoreau"), after.end());
}

TEST(PlanReplace, EmptyReplacementDeletesTheMatch) {
    auto o = open({kPage});
    auto plan = o->doc().plan_replace({0}, {"a cat", ""}, All{}, std::nullopt);
    ASSERT_TRUE(plan && plan->edit);
    ASSERT_TRUE(o->s.apply(o->id, std::move(*plan->edit)));
    EXPECT_EQ(texts(o->doc(), 0)[1], "A dog and ");
}

TEST(PlanReplace, RefusalsAreNotedUpToTen) {
    // Eleven paragraphs of text that also clips, which can't be rewritten.
    std::string content;
    for (int i = 0; i < 11; ++i)
        content += "BT /F 12 Tf 4 Tr 72 " + std::to_string(750 - 60 * i) + " Td (clip cat) Tj ET ";
    auto o = open({content});
    auto plan = o->doc().plan_replace({0}, {"cat", "dog"}, All{}, std::nullopt);
    ASSERT_TRUE(plan);
    ASSERT_TRUE(plan->skipped_by.contains(Skip::Refused));
    ASSERT_EQ(plan->refusals.size(), kMaxNotes);
    EXPECT_TRUE(plan->refusals[0].starts_with("page 1: text used as a clipping path")) << plan->refusals[0];
    EXPECT_FALSE(plan->edit);
    // A page text that couldn't be read is one more refusal, noted while
    // there is room.
    Replacement r;
    r.unreadable_page(4, "boom");
    EXPECT_EQ(r.refusals, (std::vector<std::string>{"page 5: its text could not be read: boom"}));
    EXPECT_EQ(r.skipped_by.at(Skip::Refused), 1u);
    r.skip(Skip::Refused, 0);
    r.skip(Skip::Refused, UINT64_MAX);
    EXPECT_EQ(r.skipped_total(), UINT64_MAX);
}

TEST(PlanReplace, RewritesOfOnePageAreBounded) {
    // Five paragraphs to rewrite, at most three at once: the other two are
    // refused with one note, and a second call finishes them.
    std::string content;
    for (int i = 0; i < 5; ++i) content += "BT /F 12 Tf 72 " + std::to_string(700 - 60 * i) + " Td (one cat) Tj ET ";
    auto o = open({content});
    auto plan = o->doc().plan_replace({0}, {"cat", "dog"}, All{}, std::nullopt, 3);
    ASSERT_TRUE(plan && plan->edit);
    EXPECT_EQ(plan->replaced, 3u);
    EXPECT_EQ(plan->skipped_by.at(Skip::Refused), 2u);
    EXPECT_EQ(plan->refusals, (std::vector<std::string>{std::string("page 1: ") + kTooMany}));
    ASSERT_TRUE(o->s.apply(o->id, std::move(*plan->edit)));
    auto again = o->doc().plan_replace({0}, {"cat", "dog"}, All{}, std::nullopt, 3);
    ASSERT_TRUE(again && again->edit);
    EXPECT_EQ(again->replaced, 2u);
    EXPECT_TRUE(again->refusals.empty());
}

TEST(PlanReplace, FirstMatchByItsGlyphs) {
    auto o = open({kPage});
    // Displayed coordinates: y from the top. "cat" of the second paragraph
    // (baseline 600 → about 196 from the top), after "A dog and a ".
    const float y = 800 - 604;
    auto second = o->doc().plan_replace({0}, {"cat", "lion"}, First{0, {142, y}, {152, y}}, std::nullopt);
    ASSERT_TRUE(second && second->edit) << (second ? "" : second.error().message());
    EXPECT_EQ(planned(*second->edit), (Planned{0, 1, "A dog and a lion"}));
    EXPECT_EQ(second->replaced, 1u);
    // The later of two matches in one paragraph, by distance.
    const float top = 800 - 704;
    auto later = o->doc().plan_replace({0}, {"cat", "lion"}, First{0, {170, top}, {180, top}}, std::nullopt);
    ASSERT_TRUE(later && later->edit);
    EXPECT_EQ(planned(*later->edit), (Planned{0, 0, "The cat sat on the lion mat"}));
    // No paragraph there: one match left as not editable.
    auto nowhere = o->doc().plan_replace({0}, {"cat", "lion"}, First{0, {500, 10}, {510, 10}}, std::nullopt);
    ASSERT_TRUE(nowhere);
    EXPECT_FALSE(nowhere->edit);
    EXPECT_EQ(nowhere->skipped_by.at(Skip::NotEditable), 1u);
    EXPECT_EQ(nowhere->refusals, (std::vector<std::string>{std::string("page 1: ") + kNotEditableSentence}));
    // The last glyph in another paragraph: spans paragraphs.
    auto across = o->doc().plan_replace({0}, {"cat", "lion"}, First{0, {142, y}, {80, 800 - 504}}, std::nullopt);
    ASSERT_TRUE(across);
    EXPECT_EQ(across->skipped_by.at(Skip::SpansParagraphs), 1u);
    // Nothing found: nothing planned.
    auto none = o->doc().plan_replace({0}, {"cat", "lion"}, Nothing{}, std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->edit);
    EXPECT_EQ(none->skipped_total(), 0u);
}

}  // namespace
}  // namespace dovel_engine::find_replace

namespace dovel_engine::find_replace {
namespace {

// A page set the way LaTeX sets a paragraph: a font whose encoding has no
// space (code 12 the fi ligature), every word gap a large negative TJ
// offset, kerned pairs as small ones, the lines justified to one width.
std::shared_ptr<const std::vector<std::uint8_t>> latex_pdf(const std::string& content) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman "
                "/Encoding << /Type /Encoding /Differences [12 /fi 32 /.notdef] >> >>");
    b.object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F8 3 0 R >> >> "
                 "/Contents 11 0 R >>");
    b.stream(11, "", content);
    const std::string text = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

const char* const kLatexBody =
    "BT /F8 9.963 Tf 72 700 Td "
    "[(The)-333(con)28(troller)-334(pac)28(k)56(age)-333(is)-333(a)-334(\\014ne)-333(to)28(ol)-333(for)-333(it)]TJ "
    "0 -11.955 Td [(w)28(orking)-333(with)-334(La)-36(T)-84(eX)-333(do)-28(cumen)28(ts)-333(and)-333(their)]TJ "
    "0 -11.955 Td [(\\014les)-333(and)-334(the)-333(pac)28(k)56(ages)-333(they)-333(load.)]TJ ET "
    "BT /F8 9.963 Tf 72 600 Td [(Another)-333(paragraph)-333(far)-334(below.)]TJ ET";

std::string words_read(const std::string& text) {
    std::istringstream in(text);
    std::string w, out;
    while (in >> w) out += w + " ";
    return out;
}

// A longer word in such a paragraph, in a line of its own or set again with
// the paragraph, reads back in pdftotext with every word and gap of the
// page: the words beside it don't run together.
TEST(PlanReplace, ALongerWordInALatexParagraphKeepsTheWordGaps) {
    if (!dovel_testing::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext not installed; skipping";
    struct Case {
        const char* find;
        const char* replace;
    };
    const Case cases[] = {
        {"controller", "controllerrel"},  // past the paragraph's width: set again
        {"below", "belowwol"},            // a line with room beside it
        {"files", "filesel"},             // a ligature in the word itself
    };
    dovel_testing::TempDir tmp;
    const auto original = latex_pdf(kLatexBody);
    ASSERT_TRUE(dovel_testing::write_file(tmp / "in.pdf", original->data(), original->size()));
    const std::string before = words_read(dovel_testing::run_tool({"pdftotext", (tmp / "in.pdf").string(), "-"}).out);
    ASSERT_NE(before.find("The controller package is a fine tool for it working with LaTeX documents"),
              std::string::npos) << before;
    for (const Case& c : cases) {
        session::Session s;
        auto id = s.open("latex.pdf", std::nullopt, original, std::nullopt);
        ASSERT_TRUE(id);
        auto plan = s.get(*id)->plan_replace({0}, {c.find, c.replace}, All{}, std::nullopt);
        ASSERT_TRUE(plan) << plan.error().message();
        ASSERT_EQ(plan->replaced, 1u) << c.find << ": " << (plan->refusals.empty() ? "" : plan->refusals.front());
        ASSERT_TRUE(plan->edit);
        ASSERT_TRUE(s.apply(*id, std::move(*plan->edit)));
        auto saved = s.save_full_bytes(*id);
        ASSERT_TRUE(saved);
        ASSERT_TRUE(dovel_testing::write_file(tmp / "out.pdf", (*saved)->data(), (*saved)->size()));
        std::string want = before;
        const std::string f = c.find;
        const auto at = want.find(f);
        ASSERT_NE(at, std::string::npos) << c.find << ": " << before;
        want.replace(at, f.size(), c.replace);
        const std::string got = words_read(dovel_testing::run_tool({"pdftotext", (tmp / "out.pdf").string(), "-"}).out);
        EXPECT_EQ(got, want) << c.find << "\n" << content_of(*s.get(*id), 0);
    }
}

// A paragraph set again without a colour asked for keeps the colour of
// each of its runs as drawn (a red word among black ones, a navy bold run
// beside a grey caption), not one colour sampled from the render.
TEST(RewriteParagraphText, RunsKeepTheirOwnColoursAndFonts) {
    struct Case {
        const char* name;
        std::string page;
        std::string text;  // set again: longer than its lines hold
        // (a word, its resource name, its fill colour) after the edit
        std::vector<std::tuple<std::string, std::string, std::array<double, 3>>> want;
    };
    const Case cases[] = {
        {"a red run among black ones",
         "BT /F 10 Tf 72 700 Td 0 g (This paragraph is black with a ) Tj 1 0 0 rg (red) Tj 0 g "
         "( word in it, and it goes on) Tj 0 -12 Td (for a second row of black text.) Tj ET",
         "This paragraph here is quite black with a red word in it, and it goes on for a second row of black text.",
         {{"quite", "F", {0, 0, 0}}, {"red", "F", {1, 0, 0}}, {"second", "F", {0, 0, 0}}}},
        {"one black paragraph", "BT /F 10 Tf 72 700 Td 0 g (A black line of text) Tj ET",
         "A black line of text that is now a good deal longer than the line it was",
         {{"black", "F", {0, 0, 0}}, {"longer", "F", {0, 0, 0}}}},
        {"a navy bold run beside a grey caption",
         "BT /FB 9 Tf 0 0 0.5 rg 72 700 Td (Navy bold) Tj /F 9 Tf 0.5 g ( grey regular caption text) Tj ET",
         "Navy bold grey regular caption text, which is now much longer than it was before",
         {{"Navy", "FB", {0, 0, 0.5}}, {"grey", "F", {0.5, 0.5, 0.5}}, {"longer", "F", {0.5, 0.5, 0.5}}}},
    };
    for (const Case& c : cases) {
        auto o = open({c.page});
        ASSERT_EQ(o->doc().text_blocks(0).size(), 1u) << c.name;
        auto r = o->s.apply(o->id, edit::RewriteParagraph{0, 0, c.text, {}, {}, false});
        ASSERT_TRUE(r) << c.name << ": " << r.error().message();
        ASSERT_EQ(texts(o->doc(), 0), std::vector<std::string>{c.text}) << c.name;
        auto lines = dovel_edit::text::lines::text_lines(o->doc().editor->cos, 0);
        ASSERT_TRUE(lines) << c.name;
        for (const auto& [word, font, colour] : c.want) {
            const auto at = std::find_if(lines->begin(), lines->end(), [&](const auto& l) {
                return l.text.find(word) != std::string::npos;
            });
            ASSERT_NE(at, lines->end()) << c.name << ": " << word;
            EXPECT_EQ(at->font, font) << c.name << ": " << word << "\n" << content_of(o->doc(), 0);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(at->colour[k], colour[k], 0.001) << c.name << ": " << word << "\n" << content_of(o->doc(), 0);
        }
    }
}

// A longer replacement in a block of rows ended on purpose (an address)
// sets the paragraph again keeping those ends: a row whose next row's first
// word would have fitted, or that ends a sentence before a capital.
TEST(PlanReplace, SetAgainKeepsTheRowsEndedOnPurpose) {
    struct Case {
        const char* name;
        std::string page;
        Query query;
        std::string want_start;  // the editor text afterwards begins so
    };
    const Case cases[] = {
        {"an address",
         "BT /F 10 Tf 72 700 Td 12 TL (Mr John Smith of the Company Ltd) Tj T* (12 High Street) Tj T* "
         "(Springfield) Tj ET",
         {"Springfield", "Springfield upon the River Avon in the County"},
         "Mr John Smith of the Company Ltd\n12 High Street\nSpringfield upon the"},
        {"a sentence before a capital",
         "BT /F 10 Tf 72 700 Td 12 TL (The first row is a long one here.) Tj T* (Second row here.) Tj ET",
         {"Second", "Second and a much longer replacement"},
         "The first row is a long one here.\nSecond and a"},
    };
    for (const Case& c : cases) {
        auto o = open({c.page});
        auto plan = o->doc().plan_replace({0}, c.query, All{}, std::nullopt);
        ASSERT_TRUE(plan) << c.name << ": " << plan.error().message();
        ASSERT_EQ(plan->replaced, 1u) << c.name << ": " << (plan->refusals.empty() ? "" : plan->refusals.front());
        ASSERT_TRUE(o->s.apply(o->id, std::move(*plan->edit)));
        const auto blocks = o->doc().text_blocks(0);
        ASSERT_EQ(blocks.size(), 1u) << c.name;
        EXPECT_TRUE(blocks[0].editor_text.starts_with(c.want_start))
            << c.name << ": " << blocks[0].editor_text << "\n" << content_of(o->doc(), 0);
    }
}

// A footnote number drawn as a show of its own beside a word (smaller,
// raised, placed by its own text matrix) moves with that word when a
// replacement in its line changes the width of the text before it: it keeps
// its font, size and rise, no other text moves, and pdftotext reads the
// page as before with only the word changed. A mark beside a word before
// the change stays.
TEST(PlanReplace, AMarkDrawnBesideAWordMovesWithIt) {
    using dovel_edit::text::lines::text_lines;
    const std::string line = "BT /F 12 Tf 72 700 Td [(Query) -600 (Management) -600 (Facility)] TJ ET";
    const std::string other = "BT /F 12 Tf 72 650 Td (Other words below) Tj ET";
    struct Case {
        const char* after;  // the word the mark follows
        const char* find;
        const char* replace;
    };
    const Case cases[] = {
        {"Facility", "Query", "Que"},         {"Management", "Query", "Que"}, {"Query", "Query", "Que"},
        {"Facility", "Management", "Manage"}, {"Facility", "Query", "Quiry"}, {"Query", "Facility", "Fac"},
    };
    // Where a word of the line ends, as read.
    const auto word_end = [](const dovel_edit::text::lines::TextLine& l, std::string_view word) {
        const std::size_t end = l.text.find(word) + word.size();
        for (std::size_t g = 0; g < l.glyph_ends.size(); ++g)
            if (l.glyph_ends[g] == end) return l.glyph_boxes[g][2];
        return -1.0;
    };
    const bool peers = dovel_testing::have_tool("pdftotext") && dovel_testing::have_tool("qpdf");
    dovel_testing::TempDir tmp;
    // The words pdftotext reads in the document saved, which passes qpdf --check.
    const auto peer_words = [&](session::Session& s, document::DocId id) {
        auto saved = s.save_full_bytes(id);
        EXPECT_TRUE(saved);
        if (!saved) return std::string();
        const auto file = (tmp / "marked.pdf").string();
        EXPECT_TRUE(dovel_testing::write_file(file, (*saved)->data(), (*saved)->size()));
        EXPECT_EQ(dovel_testing::run_tool({"qpdf", "--check", file}).exit_code, 0);
        std::istringstream in(dovel_testing::run_tool({"pdftotext", file, "-"}).out);
        std::string words, w;
        while (in >> w) words += w + " ";
        return words;
    };
    for (const auto& c : cases) {
        auto plain = open({line});
        auto read = text_lines(plain->doc().editor->cos, 0);
        ASSERT_TRUE(read && read->size() == 1);
        const std::string mark = fmt::format("BT /F 7 Tf 1 0 0 1 {:.4f} 704 Tm (1) Tj ET", word_end((*read)[0], c.after));
        auto o = open({line + " " + mark + " " + other});
        const auto before = text_lines(o->doc().editor->cos, 0);
        ASSERT_TRUE(before && before->size() == 3);
        std::string want = peers ? peer_words(o->s, o->id) : "";
        if (peers) want.replace(want.find(c.find), std::string_view(c.find).size(), c.replace);
        auto plan = o->doc().plan_replace({0}, {c.find, c.replace}, All{}, std::nullopt);
        ASSERT_TRUE(plan) << plan.error().message();
        EXPECT_EQ(plan->replaced, 1u) << c.replace << (plan->refusals.empty() ? "" : plan->refusals.front());
        ASSERT_TRUE(plan->edit) << c.replace;
        ASSERT_TRUE(o->s.apply(o->id, std::move(*plan->edit)));
        const auto after = text_lines(o->doc().editor->cos, 0);
        ASSERT_TRUE(after && after->size() == 3) << c.replace;
        const auto& [main, moved, below] = std::tie((*after)[0], (*after)[1], (*after)[2]);
        ASSERT_EQ(moved.text, "1") << c.replace;
        EXPECT_NEAR(moved.box[0], word_end(main, c.after == std::string(c.find) ? c.replace : c.after), 0.05) << c.replace;
        EXPECT_NEAR(moved.box[2] - moved.box[0], (*before)[1].box[2] - (*before)[1].box[0], 0.01) << c.replace;
        EXPECT_NEAR(moved.origin[1], 704, 0.01) << c.replace;
        EXPECT_EQ(moved.size, 7) << c.replace;
        EXPECT_EQ(moved.font, "F") << c.replace;
        EXPECT_EQ(below.box, (*before)[2].box) << c.replace;
        const std::string content = content_of(o->doc(), 0);
        EXPECT_NE(content.find("(Other words below) Tj"), std::string::npos) << content;
        if (peers) EXPECT_EQ(peer_words(o->s, o->id), want) << c.replace;
    }
}

}  // namespace
}  // namespace dovel_engine::find_replace
