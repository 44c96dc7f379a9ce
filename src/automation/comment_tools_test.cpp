// The comment listing tools through the dispatch: top comments with their
// replies and review states, the page argument, NoRotate boxes on turned
// pages, and hiding comments.
#include "automation/comment_tools.h"

#include <gtest/gtest.h>

#include "testing/pdf_builder.h"

namespace dovel_automation {
namespace comment_tools_test {

using nlohmann::json;

// Copies the bytes of `text` into a shared buffer and opens it as an in-memory file. A failed open
// records a test failure and gives 0, so the empty result is not dereferenced and the caller goes
// on with that id.
DocId open_text(Automation& a, const std::string& text) {
    auto id = a.session().open("a.pdf", std::nullopt,
                               std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()),
                               std::nullopt);
    EXPECT_TRUE(id);
    return id ? *id : 0;
}

// Page 1 (612 x 792, turned by `rotate`): a highlight with two replies and
// a review state, a NoRotate note; page 2: one square.
DocId open(Automation& a, int rotate = 0, bool comments = true) {
    // With `comments` false only page 1 loses its /Annots: objects 10 to 14 are still written but
    // no page names them, and page 2 keeps its square. Tests that need an empty page must
    // therefore ask for page 1.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate " + std::to_string(rotate) +
                    (comments ? " /Annots [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R]" : "") + " >>");
    b.object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [20 0 R] >>");
    // /F 128 is the PDF Locked flag, read back below as "locked": true. The middle colour part 0.5
    // is 127.5 of 255 and reads back as 80 in #FF8000, so it also pins the rounding up.
    b.object(10, "<< /Subtype /Highlight /Rect [100 700 200 720] /T (Ann) /NM (h) /C [1 0.5 0] /F 128 "
                 "/QuadPoints [100 720 200 720 100 700 200 700] >>");
    b.object(11, "<< /Subtype /Text /Rect [0 600 10 610] /IRT 10 0 R /T (Bob) /Contents (one) >>");
    b.object(12, "<< /Subtype /Text /Rect [0 500 10 510] /IRT 10 0 R /T (Cy) /Contents (two) >>");
    // It links to the highlight as the two replies do, but its /State makes it a review state: the
    // list must show it under "statuses" and not count it among "replies".
    b.object(13, "<< /Subtype /Text /Rect [0 400 10 410] /IRT 10 0 R /T (Rev) /State (Accepted) "
                 "/StateModel (Review) >>");
    // /F 16 is the NoRotate flag. The box is 20 wide and 30 high, unequal on purpose, so that a
    // swap of width and height on a turned page shows.
    b.object(14, "<< /Subtype /Text /Rect [300 300 320 330] /F 16 >>");
    b.object(20, "<< /Subtype /Square /Rect [0 0 50 50] /CA 0.5 >>");
    return open_text(a, b.build());
}

// Success reads as "ok", so one table can hold accepted and refused calls and compare them all as
// strings.
std::string err_of(const Output& r) { return r ? std::string("ok") : r.error().message(); }

// Uses EXPECT and a null value on failure because ASSERT can't be used in a function that returns
// a value. The first output item must be JSON; any other kind makes std::get throw.
json only_json(const Output& r) {
    EXPECT_TRUE(r) << err_of(r);
    if (!r) return json();
    return std::get<json>(r->front());
}

TEST(CommentListTool, TopCommentsRepliesAndStates) {
    Automation a;
    DocId id = open(a);
    auto all = only_json(a.call("comment_list", {{"doc", id}}));
    // Five annotations on page 1 and one on page 2 give three top comments: the highlight, the
    // note and the square. The three with /IRT are folded into the highlight.
    ASSERT_EQ(all["count"], 3);
    const json& h = all["comments"][0];
    EXPECT_EQ(h["type"], "Highlight");
    EXPECT_EQ(h["color"], "#FF8000");
    EXPECT_EQ(h["status"], "Accepted");
    EXPECT_EQ(h["statuses"], json::parse(R"([{"author": "Rev", "status": "Accepted"}])"));
    EXPECT_EQ(h["locked"], true);
    EXPECT_EQ(h["opacity"], 1.0);
    // Shown boxes count y down from the top of the 792 high page: 792 - 720 = 72 is the top edge
    // and 792 - 700 = 92 the bottom one.
    EXPECT_EQ(h["rect"], json::parse("[100, 72, 200, 92]"));
    ASSERT_EQ(h["replies"].size(), 2u);
    EXPECT_EQ(h["replies"][0]["contents"], "one");
    EXPECT_EQ(h["replies"][1]["author"], "Cy");
    // Replies carry a smaller set of keys than top comments; these keys must be absent, not null
    // or false.
    for (const auto& r : h["replies"]) {
        for (const char* key : {"locked", "replies", "opacity", "fill_opacity", "text_opacity"}) {
            EXPECT_FALSE(r.contains(key)) << key;
        }
    }
    // Pages are listed in order, so the square of page 2 comes third, after the two top comments
    // of page 1.
    const json& square = all["comments"][2];
    EXPECT_EQ(square["page"], 2);
    EXPECT_EQ(square["fill_opacity"], 0.5);
    EXPECT_EQ(square["opacity"], 0.5);

    EXPECT_EQ(only_json(a.call("comment_list", {{"doc", id}, {"page", 0}}))["count"], 2) << "page 0 lists page 1";
    EXPECT_EQ(only_json(a.call("comment_list", {{"doc", id}, {"page", 2}}))["count"], 1);
    // A page past the end gives an empty list, not a refusal, unlike comments_paste, which refuses
    // page 3 of this document.
    EXPECT_EQ(only_json(a.call("comment_list", {{"doc", id}, {"page", 99}}))["count"], 0);
    EXPECT_EQ(err_of(a.call("comment_list", {{"doc", id}, {"page", "1"}})), "page must be an integer");

    // Without comments the array must still be there and empty, not null or missing.
    Automation b;
    EXPECT_EQ(only_json(b.call("comment_list", {{"doc", open(b, 0, false)}, {"page", 1}})),
              json::parse(R"({"comments": [], "count": 0})"));
}

// Types of the top comments page 1 lists, in order.
std::vector<std::string> listed_types(Automation& a, DocId id) {
    std::vector<std::string> out;
    const auto list = only_json(a.call("comment_list", {{"doc", id}, {"page", 1}}));
    for (const auto& c : list["comments"]) out.push_back(c["type"].get<std::string>());
    return out;
}

// A /Type given as the string (Annot) reads as the name does, and the media
// and 3D annotations are listed; links, widgets, pop-ups and marks are not.
// The file as opened and the file after an edit list the same comments.
TEST(CommentListTool, EveryPathReadsTheSameComments) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                "/Annots [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R 16 0 R 17 0 R 18 0 R 19 0 R] >>");
    b.object(10, "<< /Type (Annot) /Subtype /Square /Rect [0 700 10 710] >>");
    b.object(11, "<< /Type /Annot /Subtype /Text /Rect [0 650 10 660] >>");
    b.object(12, "<< /Type (Annot) /Subtype /Screen /Rect [0 600 10 610] >>");
    // No /Type at all is accepted, since the entry is optional for annotations; compare object 19,
    // whose /Type is present but names something else.
    b.object(13, "<< /Subtype /Movie /Rect [0 550 10 560] >>");
    b.object(14, "<< /Type /Annot /Subtype /3D /Rect [0 500 10 510] >>");
    b.object(15, "<< /Type (Annot) /Subtype /Link /Rect [0 450 10 460] >>");
    b.object(16, "<< /Subtype /Widget /Rect [0 400 10 410] >>");
    b.object(17, "<< /Subtype /Popup /Rect [0 350 10 360] >>");
    b.object(18, "<< /Subtype /PrinterMark /Rect [0 300 10 310] >>");
    // The wrong /Type alone keeps this circle out: its subtype is that of a comment.
    b.object(19, "<< /Type /XObject /Subtype /Circle /Rect [0 250 10 260] >>");
    Automation a;
    const DocId id = open_text(a, b.build());
    const std::vector<std::string> want{"Square", "Text", "Screen", "Movie", "3D"};
    EXPECT_EQ(listed_types(a, id), want);
    // The added note makes the second listing run on the edited document. It is an ASSERT because
    // the comparison below means nothing when the edit failed.
    ASSERT_EQ(err_of(a.call("comment_add", {{"doc", id}, {"page", 1}, {"type", "note"}, {"at", {300, 780}}})),
              "ok");
    auto after = want;
    // A "note" is stored with the subtype Text and goes to the end of the page's list, so the
    // order of the earlier comments must not change.
    after.push_back("Text");
    EXPECT_EQ(listed_types(a, id), after);
}

TEST(CommentListTool, NoRotateBoxAsShown) {
    Automation a;
    DocId id = open(a, 90);
    auto page1 = only_json(a.call("comment_list", {{"doc", id}, {"page", 1}}));
    ASSERT_EQ(page1["count"], 2);
    // Index 1 is the note with the NoRotate flag. A box turned with the page would measure 30 by
    // 20 here.
    const json& rect = page1["comments"][1]["rect"];
    // 20 wide and 30 high as stored, and so as shown on the turned page.
    EXPECT_EQ(rect[2].get<double>() - rect[0].get<double>(), 20);
    EXPECT_EQ(rect[3].get<double>() - rect[1].get<double>(), 30);
}

TEST(CommentsHide, FlagAndRefusal) {
    Automation a;
    DocId id = open(a);
    // With no "hidden" argument the tool hides.
    EXPECT_EQ(only_json(a.call("comments_hide", {{"doc", id}})), json::parse(R"({"hidden": true})"));
    EXPECT_TRUE(a.session().get(id)->render_config.hide_comments);
    // Taken after the first hide, so the next call asks for the state already set and must leave
    // the number as it is. Taken before it, the comparison would also cover the real change.
    const auto generation = a.session().get(id)->display_generation;
    EXPECT_EQ(only_json(a.call("comments_hide", {{"doc", id}, {"hidden", true}})), json::parse(R"({"hidden": true})"));
    EXPECT_EQ(a.session().get(id)->display_generation, generation) << "the same flag twice changes nothing";
    EXPECT_EQ(only_json(a.call("comments_hide", {{"doc", id}, {"hidden", false}})), json::parse(R"({"hidden": false})"));
    // The number 1 is not read as true; only JSON booleans pass.
    EXPECT_EQ(err_of(a.call("comments_hide", {{"doc", id}, {"hidden", 1}})), "hidden must be true or false");
}

// Shown boxes are 32-bit values rounded to 0.01: a box edge at 0.125 is
// written as 0.13f widened, not as the decimal 0.13.
TEST(CommentListTool, BoxesAre32BitHundredths) {
    Automation a;
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R] >>");
    b.object(10, "<< /Subtype /Square /Rect [0.125 700 12.3456 791.875] >>");
    const json rect = only_json(a.call("comment_list", {{"doc", open_text(a, b.build())}}))["comments"][0]["rect"];
    // 0.125 has an exact binary form, so this is a true tie: halves away from zero give 0.13,
    // where rounding to even would give 0.12.
    EXPECT_EQ(rect[0].get<double>(), static_cast<double>(0.13f));
    // The top edge comes from the upper y: 792 - 791.875 = 0.125, the same tie after the flip.
    EXPECT_EQ(rect[1].get<double>(), static_cast<double>(0.13f));
    EXPECT_EQ(rect[2].get<double>(), static_cast<double>(12.35f));
    EXPECT_EQ(rect[3].get<double>(), 92.0);
}

TEST(CommentExchangeTools, ArgumentChecksBeforeTheExchange) {
    Automation a;
    DocId id = open(a);
    // One message covers each malformed shape: a value that is no array, an index of 0, below 0 or
    // with a fraction, a pair with one number, and an entry that is no pair.
    const std::string malformed = "comments: [[page, index], …] (1-based, as comment_list reports)";
    struct Case {
        const char* tool;
        json args;
        std::string message;
    };
    // Several paste cases are wrong in two ways to pin the order of checks: with the unreadable
    // xfdf "x", page 3 is reported first, then a short "at", and only then the text itself. In the
    // list [1, 1], [3, 1], [1, 9] the first bad pair is the one named, and a page that doesn't
    // exist reads as a missing comment.
    const Case cases[] = {
        {"comments_copy", {{"doc", id}}, "comments_copy: missing argument comments"},
        {"comments_copy", {{"doc", id}, {"comments", 1}}, malformed},
        {"comments_copy", {{"doc", id}, {"comments", json::parse("[[1, 0]]")}}, malformed},
        {"comments_copy", {{"doc", id}, {"comments", json::parse("[[1, -1]]")}}, malformed},
        {"comments_copy", {{"doc", id}, {"comments", json::parse("[[1, 1.5]]")}}, malformed},
        {"comments_copy", {{"doc", id}, {"comments", json::parse("[[1]]")}}, malformed},
        {"comments_copy", {{"doc", id}, {"comments", json::parse("[[1, 1], 7]")}}, malformed},
        {"comments_copy", {{"doc", id}, {"comments", json::parse("[[1, 7]]")}},
         "there is no comment 7 on page 1 (see comment_list)"},
        {"comments_copy", {{"doc", id}, {"comments", json::parse("[[1, 1], [3, 1], [1, 9]]")}},
         "there is no comment 1 on page 3 (see comment_list)"},
        {"comments_copy", {{"doc", id}, {"comments", json::parse("[[1, 1], [2, 1]]")}}, "ok"},
        {"comments_paste", {{"doc", id}, {"page", 3}, {"xfdf", "x"}},
         "page 3 is out of range: the document has 2 pages"},
        {"comments_paste", {{"doc", id}, {"page", 1}, {"xfdf", 5}}, "xfdf must be a string"},
        {"comments_paste", {{"doc", id}, {"page", 1}, {"xfdf", "x"}, {"at", json::parse("[1]")}},
         "at must be an array of 2 numbers"},
        {"comments_paste", {{"doc", id}, {"page", 1}, {"xfdf", "x"}, {"at", json::parse("[1, 2]")}},
         "xfdf: the text comments_copy returned (XFDF with <annots>)"},
        {"comments_paste", {{"doc", id}, {"page", 1}, {"xfdf", "<xfdf><fields/></xfdf>"}},
         "xfdf: the text comments_copy returned (XFDF with <annots>)"},
        {"comments_paste", {{"doc", id}, {"page", 1}, {"xfdf", "<xfdf><annots><square/></annots></xfdf>"},
          {"at", json::parse("[1, 2]")}},
         "xfdf: no comment with a rect to place"},
        {"comments_paste", {{"doc", id}, {"page", 1}, {"xfdf", "<xfdf><annots><note rect=\"0,0,1,1\"/></annots></xfdf>"}},
         "the clipboard holds no comments"},
        {"comments_paste", {{"doc", id}, {"page", 1}, {"xfdf", "<xfdf><annots><x></annots></xfdf>"}},
         "the file can't be read: "},
    };
    for (const auto& c : cases) {
        const std::string got = err_of(a.call(c.tool, c.args));
        // An expected message that ends in ": " is compared as a prefix only, because the detail
        // after it comes from the XML reader.
        if (c.message.ends_with(": ")) EXPECT_TRUE(got.starts_with(c.message)) << got;
        else EXPECT_EQ(got, c.message) << c.args.dump();
    }
    // A well-formed pair that names no comment is a failure of the call, not an argument error;
    // the table above compares only texts and can't tell the two apart.
    const auto r = a.call("comments_copy", {{"doc", id}, {"comments", json::parse("[[1, 7]]")}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), error::ToolError::Kind::Failure);
}

TEST(CommentExchangeTools, CopiedCommentsPasteWithTheirRepliesAroundAPoint) {
    Automation a;
    DocId from = open(a);
    // The highlight and its three replies; the note is not chosen.
    auto copied = only_json(a.call("comments_copy", {{"doc", from}, {"comments", json::parse("[[1, 1]]")}}));
    // Counts the chosen pairs, not what is exported: one pair here, though the paste below adds
    // four comments, the highlight and the three annotations that reply to it.
    EXPECT_EQ(copied["comments"], 1);
    const std::string xfdf = copied["xfdf"];
    // XFDF counts pages from 0, so page 1 of the tool is page="0" in the text, and the rect stays
    // in user space with y up.
    EXPECT_NE(xfdf.find("<highlight page=\"0\" rect=\"100,700,200,720\" name=\"h\""), std::string::npos) << xfdf;
    EXPECT_EQ(xfdf.find("rect=\"300,300,320,330\""), std::string::npos);
    DocId to = open(a, 0, false);
    // At (300, 100) from the top left: the highlight's centre, (150, 710)
    // in user space, moves to (300, 692).
    auto pasted = only_json(
        a.call("comments_paste", {{"doc", to}, {"page", 1}, {"xfdf", xfdf}, {"at", json::parse("[300, 100]")}}));
    EXPECT_EQ(pasted["comments"], 4);
    auto list = only_json(a.call("comment_list", {{"doc", to}, {"page", 1}}));
    ASSERT_EQ(list["count"], 1);
    const json& h = list["comments"][0];
    EXPECT_EQ(h["type"], "Highlight");
    // The highlight is 100 by 20, so centred on (300, 100) it spans 300 - 50 to 300 + 50 and 100 -
    // 10 to 100 + 10.
    EXPECT_EQ(h["rect"], json::parse("[250, 90, 350, 110]"));
    EXPECT_EQ(h["replies"].size(), 2u);
    EXPECT_EQ(h["status"], "Accepted");
    // Pasting again adds a second set under other names.
    auto again = only_json(a.call("comments_paste", {{"doc", to}, {"page", 2}, {"xfdf", xfdf}}));
    EXPECT_EQ(again["comments"], 4);
    // The highlight on page 1, the square page 2 had from the start, and the second highlight. Had
    // the second set kept the first one's names, its replies could have been tied to the wrong
    // highlight.
    EXPECT_EQ(only_json(a.call("comment_list", {{"doc", to}}))["count"], 3);
}

}  // namespace comment_tools_test
}  // namespace dovel_automation
