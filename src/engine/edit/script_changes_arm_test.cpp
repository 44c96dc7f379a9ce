// The script-changes arm: the changes a script run reported are written
// and the form recalculated; a refused list changes nothing it checked.
#include <gtest/gtest.h>

#include "cos/document/open.h"
#include "engine/edit/run.h"
#include "forms/read/reader.h"
#include "testing/pdf_builder.h"

namespace dovel_engine::edit::run {
namespace script_changes_arm_test {

using dovel_cos::document::Document;
using dovel_forms::scripting::FieldChange;

// Builds the form in memory: text fields A and B start at 2 and 3, and Total has no /V, so a value
// in Total can only come from a calculation.
Document sum_form() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R 11 0 R 12 0 R] >>");
    // /CO names object 12, which puts Total in the calculation order; its /C action in object 13
    // sums A and B.
    b.object(4, "<< /Fields [10 0 R 11 0 R 12 0 R] /CO [12 0 R] /DA (/Helv 0 Tf 0 g) "
                "/DR << /Font << /Helv 5 0 R >> >> >>");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    const std::string w = "/Type /Annot /Subtype /Widget /P 3 0 R /FT /Tx ";
    b.object(10, "<< " + w + "/Rect [10 700 100 720] /T (A) /V (2) >>");
    b.object(11, "<< " + w + "/Rect [10 600 100 620] /T (B) /V (3) >>");
    b.object(12, "<< " + w + "/Rect [10 500 100 520] /T (Total) /AA << /C 13 0 R >> >>");
    // The doubled backslashes leave \( and \) in the PDF literal string, which a reader turns back
    // into plain parentheses.
    b.object(13, "<< /S /JavaScript /JS (AFSimple_Calculate\\(\"SUM\", [\"A\", \"B\"]\\);) >>");
    const std::string text = b.build();
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
    EXPECT_TRUE(doc);
    return std::move(*doc);
}

// Returns the first value of the first field with this name. An empty string means the field has
// no value, and "?" means no field matched.
std::string value_in(const Document& doc, const std::string& name) {
    for (const auto& f : dovel_forms::read::fields(doc))
        if (f.name == name) return f.values.empty() ? "" : f.values.front();
    return "?";
}

TEST(ScriptChangesArm, ValuesAreWrittenAndTheFormRecalculated) {
    auto doc = sum_form();
    EditCtx ctx;
    ctx.script_runner.emplace();
    // Seeds one cache entry so that the emptiness check after the edit shows the edit dropped it.
    ctx.script_runner->snapshot_cache[1] = dovel_js::model::FieldState{};
    FieldChange a;
    a.name = "A";
    a.values = std::vector<std::string>{"10"};
    a.read_only = true;
    // No field has this name. The ghost goes first in the list, so the test also shows that an
    // unknown name neither fails the edit nor stops A from being written.
    FieldChange ghost;
    ghost.name = "nobody";
    ghost.values = std::vector<std::string>{"1"};
    ASSERT_TRUE(run_edit(doc, Edit(ApplyScriptChanges{{ghost, a}}), ctx));
    EXPECT_EQ(value_in(doc, "A"), "10");
    // The new A plus the untouched B: 10 + 3 = 13.
    EXPECT_EQ(value_in(doc, "Total"), "13");
    EXPECT_TRUE(ctx.script_runner->snapshot_cache.empty());
    // An empty change list is accepted too.
    EXPECT_TRUE(run_edit(doc, Edit(ApplyScriptChanges{}), ctx));
}

TEST(ScriptChangesArm, RefusalsCarryTheFormMessage) {
    auto doc = sum_form();
    EditCtx ctx;
    FieldChange bad;
    bad.name = "A";
    // RGB takes three components and this gives two, so the list is refused.
    bad.text_color = std::vector<std::string>{"RGB", "1", "1"};
    auto r = run_edit(doc, Edit(ApplyScriptChanges{{bad}}), ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "JavaScript field colours must be T, G, RGB or CMYK arrays with finite components between 0 and 1");
    FieldChange items;
    items.name = "A";
    // A is a text field (/FT /Tx), so a list of items cannot apply to it.
    items.items = std::vector<std::pair<std::string, std::string>>{{"x", "x"}};
    r = run_edit(doc, Edit(ApplyScriptChanges{{items}}), ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "A is not a combo box or list box: it has no items to set");
}

}  // namespace script_changes_arm_test
}  // namespace dovel_engine::edit::run
