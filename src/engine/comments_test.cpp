/*
 * Checks the comment list, the summary text and the small tables behind them. The summary and kind
 * tests build annotation records by hand and compare the resulting text, so no PDF is involved.
 * The list tests build a one-page PDF in memory, open it and read its records through
 * comment_list. Records refer to each other by page and index, not by their place in the vector,
 * so the numbers given to the helpers decide which comment answers which.
 */
#include "engine/comments.h"

#include "render/inspect/core.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "cos/document/document.h"
#include "testing/pdf_builder.h"

namespace {

using namespace dovel_engine::comments;

Annotation note(std::size_t page, std::size_t index, std::optional<std::string> author,
                std::optional<std::string> contents = std::nullopt, std::string subtype = "Text") {
    Annotation a;
    a.page = page;
    a.index = index;
    a.author = std::move(author);
    a.contents = std::move(contents);
    a.subtype = std::move(subtype);
    return a;
}

// The page and index are those of the comment being answered; the record keeps its own. It is
// taken by value, so the caller's copy stays unlinked.
Annotation reply_to(Annotation a, std::size_t page, std::size_t index) {
    a.in_reply_to = std::pair{page, index};
    return a;
}

TEST(CommentSummary, NoComments) {
    EXPECT_EQ(comment_summary("a.pdf", {}, SummarySort::Page),
              "Summary of Comments on a.pdf\n\nThis document has no comments.\n");
    // A record that carries a state is no comment of its own, whether it answers another (the
    // review) or stands alone (the mark), so a list of nothing else reads as empty.
    auto review = reply_to(note(0, 1, "R"), 0, 0);
    review.state = "Accepted";
    auto mark = note(0, 2, "M");
    mark.state = "Unmarked";
    EXPECT_EQ(comment_summary("a.pdf", {review, mark}, SummarySort::Page),
              "Summary of Comments on a.pdf\n\nThis document has no comments.\n");
}

TEST(CommentSummary, OrdersPageLinesAndNumbers) {
    auto a = note(0, 0, "Bob", "first");
    a.modified = "2024-01-02 03:04";
    // With no author the field stays empty but its separators remain, giving three spaces before
    // "Subject". With no contents the blank line follows the header at once.
    auto b = note(0, 1, std::nullopt, std::nullopt, "Square");
    b.modified = "not a date";
    // Page index 2 is shown as "Page: 3". Numbering starts again at 1 there, and page 2, having no
    // comments, gets no heading.
    auto c = note(2, 0, "alice", "x\ny");
    auto review = reply_to(note(0, 5, "Rev"), 0, 0);
    review.state = "Accepted";
    const std::vector<Annotation> list{a, b, c, review};
    EXPECT_EQ(comment_summary("d", list, SummarySort::Page),
              "Summary of Comments on d\n\n"
              "Page: 1\n"
              "Number: 1  Author: Bob  Subject: Sticky Note  Date: 2024-01-02 03:04\nfirst\n\n"
              "Number: 2  Author:   Subject: Rectangle  Date: not a date\n\n"
              "Page: 3\n"
              "Number: 1  Author: alice  Subject: Sticky Note  Date: \nx\ny\n\n");
    // Outside page order the headings go and each header names its page instead. The number is
    // still the one the comment has within its page, so the rectangle comes first but stays number
    // 2.
    EXPECT_EQ(comment_summary("d", list, SummarySort::Type),
              "Summary of Comments on d\n\n"
              "Number: 2  Author:   Subject: Rectangle  Page: 1  Date: not a date\n\n"
              "Number: 1  Author: Bob  Subject: Sticky Note  Page: 1  Date: 2024-01-02 03:04\nfirst\n\n"
              "Number: 1  Author: alice  Subject: Sticky Note  Page: 3  Date: \nx\ny\n\n");
    const std::string by_author = comment_summary("d", list, SummarySort::Author);
    // Two spaces after the colon match just the empty author. Names sort by their bytes: "B" comes
    // before "a", so Bob precedes alice.
    EXPECT_LT(by_author.find("Author:  "), by_author.find("Author: Bob"));
    EXPECT_LT(by_author.find("Author: Bob"), by_author.find("Author: alice"));
    const std::string by_date = comment_summary("d", list, SummarySort::Date);
    EXPECT_LT(by_date.find("Author: alice"), by_date.find("Author: Bob")) << "no date first";
    EXPECT_LT(by_date.find("Author: Bob"), by_date.find("not a date")) << "dates by their bytes";
}

TEST(CommentSummary, RepliesIndentedAndGroupMembersSkipped) {
    // 0: caret; 1: strikeout grouped with it, answering it; 2: reply to the
    // strikeout; 3: reply to the reply, with three lines.
    auto caret = note(0, 0, "A", "new", "Caret");
    caret.intent = "Replace";
    // The strikeout gets no entry, being part of the caret's group. Its reply r1 moves up into its
    // place at level 0, indented 4 spaces, and r2 follows at level 1 with 8.
    auto strike = reply_to(note(0, 1, "A", std::nullopt, "StrikeOut"), 0, 0);
    strike.grouped = true;
    auto r1 = reply_to(note(0, 2, "B", "ok"), 0, 1);
    // A CR LF pair counts as one line break and the final newline adds no empty line, so three
    // indented lines come out.
    auto r2 = reply_to(note(0, 3, std::nullopt, "l1\r\nl2\nl3\n"), 0, 2);
    EXPECT_EQ(comment_summary("d", {caret, strike, r1, r2}, SummarySort::Page),
              "Summary of Comments on d\n\nPage: 1\n"
              "Number: 1  Author: A  Subject: Replace Text  Date: \nnew\n"
              "    Author: B  Subject: Reply  Date: \n    ok\n"
              "        Author:   Subject: Reply  Date: \n        l1\n        l2\n        l3\n\n");

    // A chain of 100 replies writes 65 levels.
    std::vector<Annotation> chain{note(0, 0, "top")};
    for (std::size_t i = 1; i <= 100; ++i) chain.push_back(reply_to(note(0, i, "r"), 0, i - 1));
    const std::string text = comment_summary("d", chain, SummarySort::Page);
    std::size_t replies = 0;
    // Stepping one past each match keeps find from returning the same one forever.
    for (std::size_t at = 0; (at = text.find("Subject: Reply", at)) != std::string::npos; ++at) ++replies;
    EXPECT_EQ(replies, kMaxReplyNesting);
    // A loop of reply links ends too.
    std::vector<Annotation> loop{note(0, 0, "top"), reply_to(note(0, 1, "a"), 0, 2), reply_to(note(0, 2, "b"), 0, 1)};
    loop[1].in_reply_to = std::pair{0, 0};
    loop.push_back(reply_to(note(0, 3, "c"), 0, 1));
    loop[1].in_reply_to = std::pair{0, 3};
    loop[3].in_reply_to = std::pair{0, 1};
    // By now 1 answers 3 and 3 answers 1, with 2 hanging from 1, so none of these links leads back
    // to comment 0. The text is not compared; the call has to return.
    EXPECT_NO_FATAL_FAILURE(comment_summary("d", loop, SummarySort::Page));
}

TEST(CommentKind, Tables) {
    // Subtypes match case-sensitively: "text" comes back unchanged. An intent counts only with a
    // subtype it belongs to, so FreehandHighlight renames an Ink but leaves a Polygon a Polygon,
    // and an unknown intent falls back to the subtype's name.
    const struct {
        const char* subtype;
        std::optional<std::string> intent;
        const char* kind;
    } cases[] = {
        {"Text", std::nullopt, "Sticky Note"},         {"FreeText", std::nullopt, "Text Box"},
        {"Square", std::nullopt, "Rectangle"},         {"Circle", std::nullopt, "Oval"},
        {"PolyLine", std::nullopt, "Polygonal Line"},  {"StrikeOut", std::nullopt, "Strikethrough"},
        {"Caret", std::nullopt, "Inserted Text"},      {"Ink", std::nullopt, "Pencil"},
        {"FileAttachment", std::nullopt, "File Attachment"}, {"Redact", std::nullopt, "Redaction"},
        {"Projection", std::nullopt, "Projection"},    {"text", std::nullopt, "text"},
        {"StrikeOut", "StrikeOutTextEdit", "Replace Text"}, {"Caret", "Replace", "Replace Text"},
        {"Polygon", "PolygonCloud", "Cloud"},          {"FreeText", "FreeTextCallout", "Callout"},
        {"FreeText", "FreeTextTypeWriter", "Typewriter"}, {"Ink", "FreehandHighlight", "Freehand Highlight"},
        {"Polygon", "FreehandHighlight", "Polygon"},   {"Square", "Other", "Rectangle"},
    };
    for (const auto& c : cases) {
        auto a = note(0, 0, std::nullopt, std::nullopt, c.subtype);
        a.intent = c.intent;
        EXPECT_EQ(comment_kind(a), c.kind) << c.subtype;
    }
}

TEST(SummarySortParse, Words) {
    EXPECT_EQ(SummarySort::parse("Date"), SummarySort::Date);
    EXPECT_EQ(SummarySort::parse("TYPE"), SummarySort::Type);
    EXPECT_EQ(SummarySort::parse("page"), SummarySort::Page);
    EXPECT_EQ(SummarySort::parse("aUtHoR"), SummarySort::Author);
    // The whole word has to match, so a longer word starting with "page" fails. Empty text gives
    // no value rather than the default Page.
    EXPECT_FALSE(SummarySort::parse("pages"));
    EXPECT_FALSE(SummarySort::parse(""));
}

TEST(CommentList, RecordsWithReadableDatesAndGroupText) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R 11 0 R 12 0 R] >>");
    // The tops fall 700, 600, 500 in /Annots order, so array order and top-to-bottom order agree
    // and the indices below hold either way.
    b.object(10, "<< /Subtype /StrikeOut /Rect [0 0 1 700] /M (D:202401020304) >>");
    // The link runs from caret to strikeout, yet the text travels the other way: record 0 has no
    // /Contents and is given "new".
    b.object(11, "<< /Subtype /Caret /Rect [0 0 1 600] /Contents (new) /RT /Group /IRT 10 0 R >>");
    b.object(12, "<< /Subtype /Text /Rect [0 0 1 500] /IRT 12 0 R >>");
    const auto src = b.build();
    auto doc = dovel_cos::document::Document::open(
        std::make_shared<const std::vector<std::uint8_t>>(src.begin(), src.end()));
    ASSERT_TRUE(doc);
    auto list = comment_list(*doc);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].modified, "2024-01-02 03:04");
    EXPECT_EQ(list[1].in_reply_to, (Location{0, 0}));
    EXPECT_EQ(list[0].contents, "new") << "a grouped strikeout takes its caret's text";
    EXPECT_FALSE(list[2].in_reply_to) << "a reply to itself loses its link";
}

// Each comment's date is shown as its own /M reads, whatever the comment
// before it carried.
TEST(CommentList, EachDateShownFromItsOwnModification) {
    // Repeats, near repeats and a return to an earlier date would expose a result wrongly carried
    // over from the record before. Seconds are not shown, so 05 and 06 read alike; a doubled "D:"
    // is dropped, a bare year stays as written, and an empty /M counts as no date.
    const char* dates[] = {
        "/M (D:20240102030405Z)", "/M (D:20240102030405Z)", "/M (D:20240102030406Z)", "", "/M (not a date)",
        "/M (D:20240102030405Z)", "/M (D:D:199912312359)", "/M (D:2024)", "/M (D:2024)", "/M ()",
    };
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    std::string annots;
    for (std::size_t k = 0; k < std::size(dates); ++k) {
        const auto num = static_cast<std::uint32_t>(10 + k);
        annots += fmt::format("{} 0 R ", num);
        // Tops run from 700 down to 610, keeping the records in the order of the table so that k
        // indexes both.
        b.object(num, fmt::format("<< /Subtype /Text /Rect [0 0 1 {}] {} >>", 700 - 10 * k, dates[k]));
    }
    // The page is added last because its /Annots needs every reference collected above; objects
    // may stand in any order in the file.
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [" + annots + "] >>");
    const auto src = b.build();
    auto doc = dovel_cos::document::Document::open(
        std::make_shared<const std::vector<std::uint8_t>>(src.begin(), src.end()));
    ASSERT_TRUE(doc);
    const auto list = comment_list(*doc);
    const auto raw = dovel_annot::info::summaries(*doc);
    ASSERT_EQ(list.size(), std::size(dates));
    ASSERT_EQ(raw.size(), std::size(dates));
    const std::optional<std::string> shown[] = {
        "2024-01-02 03:04", "2024-01-02 03:04", "2024-01-02 03:04", std::nullopt, "not a date",
        "2024-01-02 03:04", "1999-12-31 23:59", "D:2024", "D:2024", std::nullopt,
    };
    for (std::size_t k = 0; k < list.size(); ++k) {
        EXPECT_EQ(list[k].modified, shown[k]) << dates[k];
        // An empty /M must already be absent in the raw summary, not turn up there as an empty
        // string.
        EXPECT_EQ(list[k].modified.has_value(), raw[k].modified.has_value());
        if (raw[k].modified) { EXPECT_EQ(*list[k].modified, dovel_render::inspect::core::pretty_date(*raw[k].modified)); }
    }
}

}  // namespace
