// The editing tools of one comment through the dispatch: finding the
// comment by id or by page and index, every argument message, the edits and
// their undo labels, and the changes read back through comment_list.
#include <gtest/gtest.h>

#include "automation/comment_tools.h"
#include "testing/pdf_builder.h"

namespace dovel_automation {
namespace comment_edit_tools_test {

using nlohmann::json;

// Page 1 (612 x 792, turned by `rotate`): a square with id "sq", a note
// with the id "dup", a highlight with the id "dup" and its pop-up, a locked
// NoRotate text box; page 2: a circle.
DocId open(Automation& a, int rotate = 0) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    // The order of /Annots fixes the index the tests pass: 10 is 1, 11 is 2, 12 is 3, the pop-up
    // 13 is 4 and the text box 14 is 5. Inserting or reordering an entry here shifts the numbers
    // in the tests below.
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate " + std::to_string(rotate) +
                    " /Annots [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R] >>");
    b.object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [20 0 R] >>");
    // /NM is the id the tools look up. This square has no /Popup and no /F, so it starts unlocked
    // and without a pop-up, which the label and read-back tests rely on.
    b.object(10, "<< /Type /Annot /Subtype /Square /Rect [100 600 200 700] /NM (sq) /T (Ann) /C [1 0 0] >>");
    // Sharing /NM with the highlight below makes a lookup by "dup" ambiguous, while page 1 with
    // index 2 still reaches this note.
    b.object(11, "<< /Type /Annot /Subtype /Text /Rect [300 600 320 620] /NM (dup) >>");
    b.object(12, "<< /Type /Annot /Subtype /Highlight /Rect [100 500 200 520] /NM (dup) /Popup 13 0 R "
                 "/QuadPoints [100 520 200 520 100 500 200 500] >>");
    b.object(13, "<< /Type /Annot /Subtype /Popup /Rect [210 400 410 520] /Parent 12 0 R /Open false >>");
    // 144 is 128 (Locked) plus 16 (NoRotate). The box has no /NM, so the tests reach it by page
    // and index.
    b.object(14, "<< /Type /Annot /Subtype /FreeText /Rect [100 100 200 150] /F 144 /DA (0 g /Helv 12 Tf) "
                 "/Contents (box) >>");
    b.object(20, "<< /Type /Annot /Subtype /Circle /Rect [0 0 50 50] >>");
    const std::string text = b.build();
    auto id = a.session().open("a.pdf", std::nullopt,
                               std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()),
                               std::nullopt);
    // A fatal assertion can't be used in a function that returns a value, so a failed open is
    // recorded here and the test goes on with id 0.
    EXPECT_TRUE(id);
    return id ? *id : 0;
}

// Folds success and failure into one string, so a table row can hold either "ok" or the exact
// message it expects.
std::string err_of(const Output& r) { return r ? std::string("ok") : r.error().message(); }

// Returns the first item of a successful result as JSON. A failed call marks the test as failed,
// prints the tool's message and yields null, so the caller carries on instead of reading a missing
// result.
json only_json(const Output& r) {
    EXPECT_TRUE(r) << err_of(r);
    if (!r) return json();
    return std::get<json>(r->front());
}

// Takes the arguments by value, so adding "doc" leaves the caller's table row or shared object as
// it was.
json with(DocId id, json args) {
    args["doc"] = id;
    return args;
}

// The top comment of comment_list at 1-based page and index.
json listed(Automation& a, DocId id, int page, int index) {
    const json all = only_json(a.call("comment_list", {{"doc", id}}));
    for (const json& c : all["comments"]) {
        // Matches the index field rather than the place in the array, because the two can differ:
        // with the pop-up left out, the text box is the fourth comment listed on page 1 but has
        // index 5.
        if (c["page"] == page && c["index"] == index) return c;
    }
    // Null means no such comment; the caller has to check for it before reading fields.
    return json();
}

TEST(CommentTarget, IdPageAndIndex) {
    Automation a;
    const DocId id = open(a);
    struct Case {
        json args;
        std::string want;  // "ok" or the message
        bool argument;     // an argument error rather than a failure
    };
    // An id takes precedence: "dup" stays ambiguous even with page 1 and index 2 beside it, but a
    // null id counts as absent. 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit
    // integer, and gets the same message as 2.5 or "1". Index 4 on page 1 is the pop-up, and page
    // 3 is past the end. For page 0 and index 0 the row checks that the call succeeds, not which
    // comment it locks.
    const Case cases[] = {
        {{{"id", "sq"}}, "ok", false},
        {{{"id", "dup"}}, "several comments have the id \"dup\": pass page and index instead (see comment_list)",
         false},
        {{{"id", "dup"}, {"page", 1}, {"index", 2}},
         "several comments have the id \"dup\": pass page and index instead (see comment_list)", false},
        {{{"page", 1}, {"index", 2}}, "ok", false},
        {{{"id", "none\n"}}, "no comment with id \"none\\n\" (see comment_list)", false},
        {{{"id", 5}}, "id must be a string", true},
        {{{"id", nullptr}, {"page", 1}, {"index", 1}}, "ok", false},
        {{{"page", 0}, {"index", 0}}, "ok", false},
        {{{"page", 2.5}, {"index", 1}}, "page must be an integer", true},
        {{{"page", "1"}, {"index", 1}}, "page must be an integer", true},
        {{{"page", 18446744073709551615ull}, {"index", 1}}, "page must be an integer", true},
        {{{"page", 1}, {"index", "x"}}, "index must be an integer", true},
        {{{"page", 1}}, "pass the comment's id, or page and index", true},
        {json::object(), "pass the comment's id, or page and index", true},
        {{{"page", 1}, {"index", 4}}, "there is no comment 4 on page 1 (see comment_list)", false},
        {{{"page", 3}, {"index", 1}}, "there is no comment 1 on page 3 (see comment_list)", false},
    };
    for (const auto& c : cases) {
        // The rows share one document, so the square is locked more than once; locking a locked
        // comment still succeeds.
        auto r = a.call("comment_lock", with(id, c.args));
        EXPECT_EQ(err_of(r), c.want) << c.args.dump();
        if (!r) {
            // Argument covers values of the wrong type and a missing target; well-formed arguments
            // that match no comment, or several, are a Failure.
            EXPECT_EQ(r.error().kind() == error::ToolError::Kind::Argument, c.argument) << c.args.dump();
        }
    }
    EXPECT_EQ(err_of(a.call("comment_lock", {{"doc", 9}, {"id", "sq"}})), "no open document with id 9 (see doc_list)");
}

// Every row aims at the square by page and index, a target that resolves, so the message comes
// from the other arguments. Since each call is refused, one document serves the whole table.
TEST(CommentTools, ArgumentMessages) {
    Automation a;
    const DocId id = open(a);
    const json sq = {{"page", 1}, {"index", 1}};
    // Builds a fresh object per row from the document id and the target, then lays the row's own
    // keys over it.
    const auto args = [&](json more) {
        json out = with(id, sq);
        for (auto& [k, v] : more.items()) out[k] = v;
        return out;
    };
    struct Case {
        const char* tool;
        json args;
        std::string want;
    };
    // Rows with two bad values pin the order of the checks: comment_reply looks at author before
    // text, comment_set_status at status before author. The numeric rows sit just outside the
    // limits, such as 400.5 and 0.5 for a size of 1–400. One opacity out of range is enough: 1.5
    // is refused although the 0.5 beside it is fine. The string "1" is not converted to a number.
    const Case cases[] = {
        {"comment_lock", {{"locked", 1}}, "locked must be true or false"},
        {"comment_mark", {{"marked", "yes"}}, "marked must be true or false"},
        {"comment_mark", {{"author", 3}}, "author must be a string"},
        {"comment_popup", {{"open", 0}}, "open must be true or false"},
        {"comment_popup", json::object(), "nothing to change: pass open and/or rect"},
        {"comment_popup", {{"rect", {1, 2, 3}}}, "rect must be an array of 4 numbers"},
        {"comment_set_status", json::object(), "comment_set_status: missing argument status"},
        {"comment_set_status", {{"status", 1}}, "status must be a string"},
        {"comment_set_status", {{"status", "marked"}}, "unknown status \"marked\""},
        {"comment_set_status", {{"status", "Accepted"}, {"author", false}}, "author must be a string"},
        {"comment_set_status", {{"status", "bogus"}, {"author", false}}, "unknown status \"bogus\""},
        {"comment_reply", json::object(), "comment_reply: missing argument text"},
        {"comment_reply", {{"text", 4}}, "text must be a string"},
        {"comment_reply", {{"author", 1}, {"text", 4}}, "author must be a string"},
        {"comment_edit", json::object(),
         "nothing to change: pass contents, color, opacity, fill_opacity, text_opacity, width, fill, border_color, "
         "border_shape, font_size, rect, move or points"},
        {"comment_edit", {{"contents", 1}}, "contents must be a string"},
        {"comment_edit", {{"color", 1}}, "color must be a string"},
        {"comment_edit", {{"color", "nope"}}, "\"nope\" is not a colour (use #RRGGBB or a name)"},
        {"comment_edit", {{"opacity", "1"}}, "opacity must be a number"},
        {"comment_edit", {{"width", true}}, "width must be a number"},
        {"comment_edit", {{"fill", 1}}, "fill must be a string"},
        {"comment_edit", {{"border_color", "x"}}, "\"x\" is not a colour (use #RRGGBB or a name)"},
        {"comment_edit", {{"fill_opacity", 1.5}, {"text_opacity", 0.5}}, "fill_opacity and text_opacity are 0–1"},
        {"comment_edit", {{"text_opacity", -0.1}}, "fill_opacity and text_opacity are 0–1"},
        {"comment_edit", {{"font_size", 400.5}}, "font_size must be 1–400 pt"},
        {"comment_edit", {{"font_size", 0.5}}, "font_size must be 1–400 pt"},
        {"comment_edit", {{"rect", {1, 2}}}, "rect must be an array of 4 numbers"},
        {"comment_edit", {{"move", {1, 2, 3}}}, "move must be an array of 2 numbers"},
        {"comment_edit", {{"points", {{1, 2}, {3}}}},
         "points must be an array of [x, y] points (a line's two ends, or every corner)"},
        {"comment_edit", {{"points", 7}}, "points must be an array of [x, y] points (a line's two ends, or every corner)"},
        // The first error stops the tool, in the table's order.
        {"comment_edit", {{"contents", "ok"}, {"width", "w"}, {"color", 1}}, "color must be a string"},
    };
    for (const auto& c : cases) {
        auto r = a.call(c.tool, args(c.args));
        EXPECT_EQ(err_of(r), c.want) << c.tool << " " << c.args.dump();
        // There is no error to read if a call succeeds unexpectedly; the mismatch above has then
        // already been reported, and the remaining rows still run.
        if (!r) {
            EXPECT_EQ(r.error().kind(), error::ToolError::Kind::Argument) << c.tool << " " << c.args.dump();
        }
    }
    // Nothing was applied.
    EXPECT_EQ(only_json(a.call("doc_info", {{"doc", id}}))["undo"], nullptr);
}

TEST(CommentTools, EditsAndTheirLabels) {
    struct Case {
        const char* tool;
        json args;
        std::string label;
    };
    // Left out, locked and marked count as true. Status names match in any case and the label uses
    // the listed spelling, so "ACCEPTED" gives "Accepted". Unlocking the unlocked square or
    // removing a checkmark it lacks still yields a label, and an empty reply text is accepted.
    // When rect and open come together, the label is that of the move.
    const Case cases[] = {
        {"comment_lock", json::object(), "Lock comment"},
        {"comment_lock", {{"locked", false}}, "Unlock comment"},
        {"comment_mark", json::object(), "Mark with checkmark"},
        {"comment_mark", {{"marked", false}}, "Remove checkmark"},
        {"comment_set_status", {{"status", "ACCEPTED"}}, "Set status Accepted"},
        {"comment_set_status", {{"status", "none"}}, "Set status None"},
        {"comment_reply", {{"text", ""}}, "Reply"},
        {"comment_popup", {{"open", true}}, "Open comment pop-up"},
        {"comment_popup", {{"open", false}}, "Close comment pop-up"},
        {"comment_popup", {{"rect", {10, 10, 210, 130}}, {"open", true}}, "Move comment pop-up"},
        {"comment_edit", {{"contents", "new"}}, "Edit comment"},
        {"comment_delete", json::object(), "Delete comment"},
    };
    for (const auto& c : cases) {
        // A new session and document for each row keep one row's lock or deletion from affecting
        // the next.
        Automation a;
        const DocId id = open(a);
        json args = with(id, c.args);
        args["id"] = "sq";
        const json out = only_json(a.call(c.tool, args));
        EXPECT_EQ(out["undo"], c.label) << c.tool << " " << c.args.dump();
    }
}

TEST(CommentTools, ChangesReadBack) {
    Automation a;
    const DocId id = open(a);
    const json sq = with(id, {{"id", "sq"}});
    // Adds the given keys to a copy of the square's arguments, and records a test failure if the
    // tool refuses.
    const auto call = [&](const char* tool, json more) {
        json args = sq;
        for (auto& [k, v] : more.items()) args[k] = v;
        return only_json(a.call(tool, args));
    };
    call("comment_reply", {{"text", "first reply"}, {"author", "Bob"}});
    // No author is passed, and the status reads back below under the name "Dovel".
    call("comment_set_status", {{"status", "accepted"}});
    // An empty author is kept as given rather than replaced by the default name, so marked_by
    // holds one empty string.
    call("comment_mark", {{"author", ""}});
    // The square has no pop-up yet, so this creates one beside it. From /Rect [100 600 200 700], x
    // runs from 200 + 10 = 210 to 200 + 210 = 410 and y from 700 - 120 = 580 to 700. Measured down
    // from the top of the 792 pt page, that is 792 - 700 = 92 to 792 - 580 = 212.
    call("comment_popup", {{"open", true}});
    call("comment_lock", json::object());
    const json c = listed(a, id, 1, 1);
    // Fatal, because the checks below read fields that a null value doesn't have.
    ASSERT_FALSE(c.is_null());
    EXPECT_EQ(c["status"], "Accepted");
    EXPECT_EQ(c["statuses"], json::parse(R"([{"author": "Dovel", "status": "Accepted"}])"));
    EXPECT_EQ(c["marked"], true);
    EXPECT_EQ(c["marked_by"], json::parse(R"([""])"));
    EXPECT_EQ(c["locked"], true);
    EXPECT_EQ(c["popup"]["open"], true);
    // [R2 + 10, R3 - 120, R2 + 210, R3] shown from the top-left.
    EXPECT_EQ(c["popup"]["rect"], json::parse("[210, 92, 410, 212]"));
    // Fatal, since the next lines read the first reply. A size of one also shows that the status
    // and the checkmark are not listed as replies.
    ASSERT_EQ(c["replies"].size(), 1u);
    EXPECT_EQ(c["replies"][0]["contents"], "first reply");
    EXPECT_EQ(c["replies"][0]["author"], "Bob");
    // A locked comment can't be deleted; unlocked it goes with its reply,
    // states and pop-up.
    auto refused = a.call("comment_delete", sq);
    EXPECT_EQ(err_of(refused), "the comment is locked");
    // The arguments are well formed and the comment's state is what forbids the deletion, hence
    // Failure rather than Argument.
    EXPECT_EQ(refused.error().kind(), error::ToolError::Kind::Failure);
    call("comment_lock", {{"locked", false}});
    call("comment_delete", json::object());
    const json all = only_json(a.call("comment_list", {{"doc", id}, {"page", 1}}));
    // This loop would also pass on an empty list, so the lookup by id that follows confirms
    // separately that the square is gone.
    for (const json& left : all["comments"]) EXPECT_NE(left["id"], "sq");
    EXPECT_EQ(err_of(a.call("comment_lock", sq)), "no comment with id \"sq\" (see comment_list)");
}

// The steps share one document and their order matters: the refused calls come first, while the
// undo entry is still null, and the edits that succeed follow.
TEST(CommentTools, PopupsAreNeverAddressedAndLookAndGeometryEditsRun) {
    Automation a;
    const DocId id = open(a);
    // The pop-up is entry 4 of page 1; the list leaves it out.
    EXPECT_EQ(err_of(a.call("comment_lock", {{"doc", id}, {"page", 1}, {"index", 4}})),
              "there is no comment 4 on page 1 (see comment_list)");
    // A text box refuses a pop-up of its own.
    EXPECT_EQ(err_of(a.call("comment_popup", {{"doc", id}, {"page", 1}, {"index", 5}, {"open", true}})),
              "FreeText comments have no pop-up of their own");
    // A batch refused by one of its edits changes nothing.
    EXPECT_EQ(err_of(a.call("comment_edit", {{"doc", id}, {"id", "sq"}, {"color", "blue"}, {"font_size", 20}})),
              "only text boxes, typewriter text and callouts have a font size");
    // The colour alone would have been valid, so a null undo shows that it was not kept when the
    // font size was refused. It also covers the two refused calls before it.
    EXPECT_EQ(only_json(a.call("doc_info", {{"doc", id}}))["undo"], nullptr) << "a refused batch changes nothing";
    // An empty string counts as a change to the contents, not as a missing argument.
    EXPECT_EQ(only_json(a.call("comment_edit", {{"doc", id}, {"id", "sq"}, {"contents", ""}}))["undo"], "Edit comment");
    // The look and geometry edits run: one edit under its own label, several as one step.
    EXPECT_EQ(only_json(a.call("comment_edit", {{"doc", id}, {"id", "sq"}, {"color", "blue"}, {"width", 3}}))["undo"],
              "Change comment properties");
    EXPECT_EQ(only_json(a.call("comment_edit", {{"doc", id}, {"id", "sq"}, {"move", {5, 5}}}))["undo"], "Move comment");
    // With contents in the batch the label is "Edit comment", even though the rectangle changes
    // too.
    EXPECT_EQ(only_json(a.call("comment_edit", {{"doc", id}, {"id", "sq"}, {"contents", "x"}, {"rect", {0, 0, 9, 9}}}))
                  ["undo"],
              "Edit comment");
    // These points have the right shape and pass the argument check; the refusal comes from the
    // kind of comment, as a square has no movable points.
    EXPECT_EQ(err_of(a.call("comment_edit", {{"doc", id}, {"id", "sq"}, {"points", {{1, 1}, {2, 2}}}})),
              "Square comments have no points to move");
}

}  // namespace comment_edit_tools_test
}  // namespace dovel_automation
