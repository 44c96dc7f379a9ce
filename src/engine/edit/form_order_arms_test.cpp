// The edit arms over tab orders, field and document scripts and the
// calculation order: each runs its form operation on the working copy, the
// script and order arms recalculate, refusals carry the form's message.
#include <gtest/gtest.h>

#include "cos/document/open.h"
#include "engine/edit/run.h"
#include "forms/read/reader.h"
#include "forms/scripts.h"
#include "forms/tab_order.h"
#include "testing/pdf_builder.h"

namespace dovel_engine::edit::run {
namespace form_order_arms_test {

using dovel_cos::document::Document;

// Builds a two-page form in memory. Text fields A (2), B (3) and Total (no value) are objects 10,
// 11 and 12, all on the first page, object 3, and listed there in that order. That page starts
// with row tab order, the second has no /Tabs entry, and no field has a script yet; the tests
// below rely on these numbers.
Document form_doc() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Tabs /R /Annots [10 0 R 11 0 R 12 0 R] >>");
    b.object(6, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    b.object(4, "<< /Fields [10 0 R 11 0 R 12 0 R] /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 5 0 R >> >> >>");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    const std::string w = "/Type /Annot /Subtype /Widget /P 3 0 R /FT /Tx ";
    b.object(10, "<< " + w + "/Rect [10 700 100 720] /T (A) /V (2) >>");
    b.object(11, "<< " + w + "/Rect [10 600 100 620] /T (B) /V (3) >>");
    b.object(12, "<< " + w + "/Rect [10 500 100 520] /T (Total) >>");
    const std::string text = b.build();
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
    EXPECT_TRUE(doc);
    return std::move(*doc);
}

// Returns the field's first value. An empty string means the field exists without a value, while
// "?" means no field has that name, so a lost field can't pass for an empty one.
std::string value_of(const Document& doc, const std::string& name) {
    for (const auto& f : dovel_forms::read::fields(doc))
        if (f.name == name) return f.values.empty() ? "" : f.values.front();
    return "?";
}

TEST(FormOrderArms, TabOrdersMapUnspecifiedToTheAnnotationsOrder) {
    using dovel_forms::tab_order::TabOrder;
    auto doc = form_doc();
    EditCtx ctx;
    ASSERT_TRUE(run_edit(doc, Edit(SetTabOrder{{1}, edit::TabOrder::Column}), ctx));
    EXPECT_EQ(dovel_forms::tab_order::tab_orders(doc), (std::vector<TabOrder>{TabOrder::Row, TabOrder::Column}));
    // Unspecified reads back as Annotations on both pages, including the first, which began as
    // Row.
    ASSERT_TRUE(run_edit(doc, Edit(SetTabOrder{{0, 1}, edit::TabOrder::Unspecified}), ctx));
    EXPECT_EQ(dovel_forms::tab_order::tab_orders(doc),
              (std::vector<TabOrder>{TabOrder::Annotations, TabOrder::Annotations}));
    // Edits count pages from 0 and messages from 1, so index 2 in this two-page document is
    // reported as page 3.
    auto missing = run_edit(doc, Edit(SetTabOrder{{2}, edit::TabOrder::Row}), ctx);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "page 3 does not exist");
    // Moving A with true puts it behind its neighbour: the page's /Annots began with 10, 11, and
    // must now begin with 11, which is B.
    ASSERT_TRUE(run_edit(doc, Edit(MoveInTabOrder{"A", true}), ctx));
    auto annots = doc.get(3, 0)->as_dict()->get("Annots");
    EXPECT_EQ(annots->as_array()->front().as_ref()->num, 11u);
}

TEST(FormOrderArms, FieldScriptsAndCalculationOrderRecalculate) {
    auto doc = form_doc();
    EditCtx ctx;
    const std::string sum = "AFSimple_Calculate(\"SUM\", [\"A\", \"B\"]);";
    // Setting the script is enough to fill Total: 2 + 3 = 5, with no separate request to
    // calculate.
    ASSERT_TRUE(run_edit(doc, Edit(SetFieldScript{"Total", "calculate", sum}), ctx));
    EXPECT_EQ(value_of(doc, "Total"), "5");
    auto unknown = run_edit(doc, Edit(SetFieldScript{"Total", "blur", std::string("x")}), ctx);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(),
              "unknown field event \"blur\" (keystroke, format, validate, calculate, mouse_up)");
    ASSERT_TRUE(run_edit(doc, Edit(SetFieldScript{"A", "calculate", "AFSimple_Calculate(\"SUM\", [\"B\"]);"}), ctx));
    // The order matters because Total reads A. A runs first and takes 3 from B, then Total adds 3
    // + 3 = 6; a Total worked out from the old A of 2 would stay at 5.
    ASSERT_TRUE(run_edit(doc, Edit(SetCalculationOrder{{"A", "Total"}}), ctx));
    EXPECT_EQ(value_of(doc, "A"), "3");
    EXPECT_EQ(value_of(doc, "Total"), "6");
    auto twice = run_edit(doc, Edit(SetCalculationOrder{{"A", "A"}}), ctx);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().message(), "A is in the order twice");
}

TEST(FormOrderArms, DocumentScriptsAreSetAndRemoved) {
    auto doc = form_doc();
    EditCtx ctx;
    ASSERT_TRUE(run_edit(doc, Edit(SetDocumentScript{"init", std::string("var x = 1;")}), ctx));
    EXPECT_EQ(dovel_forms::scripting::document_scripts(doc), (std::vector<std::string>{"var x = 1;"}));
    // An empty optional in place of the source removes the script stored under that name.
    ASSERT_TRUE(run_edit(doc, Edit(SetDocumentScript{"init", std::nullopt}), ctx));
    EXPECT_TRUE(dovel_forms::scripting::document_scripts(doc).empty());
}

}  // namespace form_order_arms_test
}  // namespace dovel_engine::edit::run
