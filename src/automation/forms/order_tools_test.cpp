// The tab order, calculation order and document script tools through the
// dispatch: modes, messages byte for byte, the report keys, undo steps.
#include "automation/forms/order_tools.h"

#include <gtest/gtest.h>

#include "automation/json.h"
#include "engine/document.h"
#include "testing/pdf_builder.h"

namespace dovel_automation {
namespace order_tools_test {

using nlohmann::json;

// One dispatch with one open document. Every test makes its own, so undo counts start at zero and
// no edit reaches another test.
struct Opened {
    Automation a;
    std::int64_t id = 0;
};

// Two pages: page 1 lists a link and text fields A, B and the first widget
// of R; page 2 the second widget of R and C. Sum calculates A + B, Twice
// reads Sum but runs first, the CO lists only Twice.
void open_form(Opened& o, const std::string& catalog_extra = "") {
    dovel_testing::PdfBuilder b;
    // catalog_extra is put into the catalog dictionary as it is, so it must be whole PDF key and
    // value pairs, such as a /Names entry.
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R " + catalog_extra + " >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 7 0 R] /Count 2 >>");
    // The order of /Annots is what the tab order tests read. This page has no /Tabs and is
    // reported as "annotations"; the link, object 9, is no field and must not appear in the
    // result.
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [9 0 R 10 0 R 11 0 R 21 0 R 30 0 R 31 0 R] >>");
    // The second widget of R comes before C here, and /Tabs /C makes the page report "column".
    b.object(7, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Tabs /C /Annots [22 0 R 12 0 R] >>");
    // /CO holds only Twice, object 31. Sum has a calculation but is not listed, which gives the
    // report one field that runs too early and one that is not in the order.
    b.object(4, "<< /Fields [10 0 R 11 0 R 20 0 R 12 0 R 30 0 R 31 0 R] /CO [31 0 R] /DA (/Helv 0 Tf 0 g) "
                "/DR << /Font << /Helv 5 0 R >> >> >>");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    b.object(9, "<< /Type /Annot /Subtype /Link /Rect [0 0 5 5] >>");
    const std::string w = "/Type /Annot /Subtype /Widget ";
    b.object(10, "<< " + w + "/P 3 0 R /Rect [10 700 100 720] /FT /Tx /T (A) /V (1) >>");
    b.object(11, "<< " + w + "/P 3 0 R /Rect [10 600 100 620] /FT /Tx /T (B) /V (2) >>");
    b.object(12, "<< " + w + "/P 7 0 R /Rect [10 600 100 620] /FT /Tx /T (C) >>");
    // 49152 is 32768 + 16384, the radio flag and the flag that keeps one button on. The two kids
    // sit on different pages, so R turns up twice in the tab sequence.
    b.object(20, "<< /FT /Btn /Ff 49152 /T (R) /Kids [21 0 R 22 0 R] >>");
    b.object(21, "<< " + w + "/P 3 0 R /Parent 20 0 R /Rect [10 500 30 520] /AP << /N << /a 6 0 R /Off 6 0 R >> >> >>");
    b.object(22, "<< " + w + "/P 7 0 R /Parent 20 0 R /Rect [10 700 30 720] /AP << /N << /b 6 0 R /Off 6 0 R >> >> >>");
    b.object(30, "<< " + w + "/P 3 0 R /Rect [10 400 100 420] /FT /Tx /T (Sum) "
                 "/AA << /C << /S /JavaScript /JS (AFSimple_Calculate\\(\"SUM\", [\"A\", \"B\"]\\);) >> >> >>");
    // Twice adds Sum to itself, so it depends on Sum and has to run after it.
    b.object(31, "<< " + w + "/P 3 0 R /Rect [10 300 100 320] /FT /Tx /T (Twice) "
                 "/AA << /C << /S /JavaScript /JS (AFSimple_Calculate\\(\"SUM\", [\"Sum\", \"Sum\"]\\);) >> >> >>");
    b.object(6, "<< /Length 0 >>\nstream\n\nendstream");
    const std::string text = b.build();
    auto id = o.a.session().open("f.pdf", std::nullopt,
                                 std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()),
                                 std::nullopt);
    // ASSERT_TRUE leaves the function with a plain return, so this helper has to be void and fills
    // in the caller's Opened instead of returning one.
    ASSERT_TRUE(id);
    o.id = static_cast<std::int64_t>(*id);
}

// A success reads as "ok", so a single EXPECT_EQ covers both outcomes and shows the message when a
// call fails unexpectedly.
std::string err(const Output& r) { return r ? "ok" : r.error().message(); }
// A failed call gives null, so a lookup in the result then fails the comparison instead of reading
// a missing value.
json result(const Output& r) { return r ? std::get<json>(r->front()) : json(); }
std::size_t undo_count(const Opened& o) {
    // The number of undo steps shows whether a call changed the document: refused calls and plain
    // reads must leave it as it was.
    return o.a.session().get(static_cast<std::uint64_t>(o.id))->editor->undo.size();
}

TEST(FormTabOrderTool, ArgumentMessages) {
    Opened o;
    open_form(o);
    struct Case {
        json args;
        std::string message;
    };
    // The messages are compared in full, so a change of wording in a tool has to be made here too.
    // Names are case-sensitive: "Row" is refused, although "row" is an order.
    const std::vector<Case> cases = {
        {{{"field", 3}}, "field must be a string"},
        {{{"field", "A"}, {"move", 1}}, "move must be a string"},
        {{{"field", "A"}, {"move", "up"}}, "move must be earlier or later, not \"up\""},
        {{{"order", "Row"}}, "unknown order \"Row\" (row, column, structure, annotations)"},
        {{{"field", "Z"}}, "there is no field named \"Z\""},
        {{{"pages", {5}}, {"order", "row"}}, "page 5 is out of range: the document has 2 pages"},
    };
    // Each case is copied so that the document id can be added to its arguments.
    for (auto c : cases) {
        c.args["doc"] = o.id;
        EXPECT_EQ(err(o.a.call("form_tab_order", c.args)), c.message) << c.args.dump();
    }
    EXPECT_EQ(undo_count(o), 0u);
}

TEST(FormTabOrderTool, ReadSetAndMove) {
    Opened o;
    open_form(o);
    auto read = o.a.call("form_tab_order", {{"doc", o.id}});
    ASSERT_EQ(err(read), "ok");
    // Page 1 gives A, B, R, Sum, Twice and page 2 gives R, C. R is named twice because other
    // fields stand between its two widgets.
    EXPECT_EQ(result(read), (json{{"page_tabs", {"annotations", "column"}},
                                  {"tab_order", {"A", "B", "R", "Sum", "Twice", "R", "C"}}}));
    EXPECT_EQ(undo_count(o), 0u);

    // "rows" is accepted as well as "row". Pages count from 1, so only the first page changes and
    // the second keeps "column".
    auto rows = o.a.call("form_tab_order", {{"doc", o.id}, {"order", "rows"}, {"pages", {1}}});
    ASSERT_EQ(err(rows), "ok");
    EXPECT_EQ(result(rows)["page_tabs"], (json{"row", "column"}));
    EXPECT_TRUE(result(rows).contains("doc"));
    auto unspecified = o.a.call("form_tab_order", {{"doc", o.id}, {"order", "unspecified"}});
    // Without pages the order goes to the whole document, and "unspecified" is reported back as
    // "annotations".
    EXPECT_EQ(result(unspecified)["page_tabs"], (json{"annotations", "annotations"}));

    // B changes places with its neighbour R. The order given in the same call has no effect, as
    // the unchanged page_tabs below show: a field to move comes first.
    auto moved = o.a.call("form_tab_order", {{"doc", o.id}, {"field", "B"}, {"move", "later"}, {"order", "row"}});
    ASSERT_EQ(err(moved), "ok");
    EXPECT_EQ(result(moved)["tab_order"], (json{"A", "R", "B", "Sum", "Twice", "R", "C"}));
    EXPECT_EQ(result(moved)["page_tabs"], (json{"annotations", "annotations"}));
    // No move is given, and A already stands first, so it has to stay there.
    auto first = o.a.call("form_tab_order", {{"doc", o.id}, {"field", "A"}});
    ASSERT_EQ(err(first), "ok");
    EXPECT_EQ(result(first)["tab_order"][0], "A");
}

TEST(FormCalculationOrderTool, ReportMessagesAndChanges) {
    Opened o;
    open_form(o);
    auto report = o.a.call("form_calculation_order", {{"doc", o.id}});
    ASSERT_EQ(err(report), "ok");
    const json r = result(report);
    EXPECT_EQ(r.size(), 4u);
    // The order that really runs: the listed Twice first, then Sum, which has a calculation but no
    // place in /CO. The entries of "fields" follow the same order, so index 0 is Twice and index 1
    // is Sum.
    EXPECT_EQ(r["calculation_order"], (json{"Twice", "Sum"}));
    EXPECT_TRUE(r["fixable"].get<bool>());
    EXPECT_EQ(r["fields"][0]["issues"][0], (json{{"issue", "runs_too_early"}, {"field", "Sum"}}));
    EXPECT_EQ(r["fields"][1]["issues"][0], (json{{"issue", "not_in_order"}}));
    EXPECT_FALSE(r["fields"][1]["listed"].get<bool>());
    EXPECT_TRUE(r["fields"][0]["formula"].is_object());

    struct Case {
        json args;
        std::string message;
    };
    // A field without a calculation gets a different message depending on whether it is named by
    // field or inside order, and both are pinned here.
    const std::vector<Case> cases = {
        {{{"fix", 1}}, "fix must be true or false"},
        {{{"field", 1}}, "field must be a string"},
        {{{"order", {1}}}, "order must be an array of strings"},
        {{{"order", {"Sum"}}, {"fix", true}}, "give one change at a time: order, field with move, or fix"},
        {{{"field", "Sum"}, {"move", "up"}}, "move must be earlier or later, not \"up\""},
        {{{"field", "A"}}, "\"A\" is not a calculated field"},
        {{{"order", {"A"}}}, "A has no calculation"},
    };
    for (auto c : cases) {
        c.args["doc"] = o.id;
        EXPECT_EQ(err(o.a.call("form_calculation_order", c.args)), c.message) << c.args.dump();
    }
    // Twice is already first and no move is given, so nothing changes. The result then has no
    // "doc" key, and no undo step is added.
    auto edge = o.a.call("form_calculation_order", {{"doc", o.id}, {"field", "Twice"}});
    EXPECT_FALSE(result(edge).contains("doc"));
    EXPECT_EQ(undo_count(o), 0u);

    auto fixed = o.a.call("form_calculation_order", {{"doc", o.id}, {"fix", true}});
    ASSERT_EQ(err(fixed), "ok");
    // The fix adds the missing Sum and puts it before Twice, which reads it. Both corrections
    // together make one undo step.
    EXPECT_EQ(result(fixed)["calculation_order"], (json{"Sum", "Twice"}));
    EXPECT_FALSE(result(fixed)["fixable"].get<bool>());
    EXPECT_EQ(undo_count(o), 1u);
    // Nothing is left to fix, so the call must not report a changed document.
    auto again = o.a.call("form_calculation_order", {{"doc", o.id}, {"fix", true}});
    EXPECT_FALSE(result(again).contains("doc"));
    // A false fix beside a move does not count as a second change. The move is carried out even
    // though it puts Twice before Sum again. Two undo steps remain, as the repeated fix added
    // none.
    auto swapped = o.a.call("form_calculation_order", {{"doc", o.id}, {"field", "Sum"}, {"move", "later"}, {"fix", false}});
    EXPECT_EQ(result(swapped)["calculation_order"], (json{"Twice", "Sum"}));
    EXPECT_EQ(undo_count(o), 2u);
}

TEST(DocumentScriptTools, ListSetReplaceDelete) {
    Opened o;
    open_form(o);
    // A document without scripts gives an empty array, not a missing key.
    EXPECT_EQ(result(o.a.call("js_document_scripts", {{"doc", o.id}})), (json{{"scripts", json::array()}}));
    EXPECT_EQ(err(o.a.call("js_set_document_script", {{"doc", o.id}})), "js_set_document_script: missing argument name");
    EXPECT_EQ(err(o.a.call("js_set_document_script", {{"doc", o.id}, {"name", "a"}, {"script", 1}})),
              "script must be a string");
    auto set = o.a.call("js_set_document_script", {{"doc", o.id}, {"name", "zeta"}, {"script", "var z;"}});
    ASSERT_EQ(err(set), "ok");
    // Added after zeta but listed before it: the scripts come back sorted by name, not in the
    // order they were set.
    o.a.call("js_set_document_script", {{"doc", o.id}, {"name", "alpha"}, {"script", "var a;"}});
    EXPECT_EQ(result(o.a.call("js_document_scripts", {{"doc", o.id}})),
              (json{{"scripts", {{{"name", "alpha"}, {"script", "var a;"}}, {{"name", "zeta"}, {"script", "var z;"}}}}}));
    // A null script deletes the entry, while a number was refused above. The result lists the
    // scripts that are left.
    auto removed = o.a.call("js_set_document_script", {{"doc", o.id}, {"name", "zeta"}, {"script", nullptr}});
    EXPECT_EQ(result(removed), (json{{"scripts", {{{"name", "alpha"}, {"script", "var a;"}}}}}));
    // Two additions and one deletion; the two refused calls at the start added no step.
    EXPECT_EQ(undo_count(o), 3u);
}

TEST(DocumentScriptTools, TreesWithKidsAreRefused) {
    Opened o;
    // The builder is given no object 40, so the expected refusal rests on the /Kids entry and not
    // on what the kid holds.
    open_form(o, "/Names << /JavaScript << /Kids [40 0 R] >> >>");
    EXPECT_EQ(err(o.a.call("js_set_document_script", {{"doc", o.id}, {"name", "a"}, {"script", "x"}})),
              "the document's JavaScript name tree has kids; edit it with a full editor");
    EXPECT_EQ(undo_count(o), 0u);
}

}  // namespace order_tools_test
}  // namespace dovel_automation
