// A table of text fields as one edit: name checks, conversion into user
// space and the batch the session applies.
#include "engine/field_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "cos/document/open.h"
#include "engine/edit/run.h"
#include "forms/read/reader.h"
#include "testing/pdf_builder.h"

namespace dovel_engine::field_table {
namespace {

using dovel_forms::table::FieldTable;
using dovel_forms::table::TableColumn;
using K = dovel_forms::table::TableError::Kind;
using dovel_render::inspect::model::PageInfo;

// The box keeps its unrotated 612 by 792 for any rotation; only the view's width and height swap
// on a quarter turn, which is what makes the view's height run along user x.
PageInfo letter_page(std::uint16_t rotation = 0) {
    PageInfo p;
    p.box = {0, 0, 612, 792};
    const bool turned = rotation == 90 || rotation == 270;
    p.width = turned ? 792 : 612;
    p.height = turned ? 612 : 792;
    p.rotation = rotation;
    return p;
}

// Only the name is set, since the name checks read nothing else of a field.
std::vector<dovel_forms::Field> fields_named(std::initializer_list<const char*> names) {
    std::vector<dovel_forms::Field> out;
    for (const char* n : names) {
        dovel_forms::Field f;
        f.name = n;
        out.push_back(std::move(f));
    }
    return out;
}

// The rectangle is 300 by 100 in the view, so three equal columns and two rows give cells of 100
// by 50.
FieldTable grid(std::vector<TableColumn> columns, std::uint64_t rows) {
    FieldTable t({100, 100, 400, 200}, "T");
    t.columns = std::move(columns);
    t.rows = rows;
    return t;
}

// No document is opened here: the page number 3 is simply carried into each added field.
TEST(FieldTableEdit, BatchOfSingleLineTextFieldsInCellOrder) {
    auto made = edit(grid({{"A_N", 1}, {"B_N", 1}, {"C_N", 1}}, 2), 3, letter_page(), {});
    ASSERT_TRUE(made) << made.error().text();
    const auto* batch = made->get<edit::Batch>();
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->label, "Add text field table");
    ASSERT_EQ(batch->edits.size(), 6u);
    // Cell order runs across a row before going down, and N gives way to the row number.
    const char* names[] = {"A_1", "B_1", "C_1", "A_2", "B_2", "C_2"};
    for (std::size_t i = 0; i < 6; ++i) {
        const auto* add = batch->edits[i].get<edit::AddField>();
        ASSERT_TRUE(add);
        EXPECT_EQ(add->name, names[i]);
        EXPECT_EQ(add->page, 3u);
        ASSERT_TRUE(add->field.get<dovel_forms::author::NewField::Text>());
        EXPECT_FALSE(add->field.get<dovel_forms::author::NewField::Text>()->multiline);
    }
    // The first row is the top row: view y 100..150 is user y 642..692.
    const edit::Rect expected[] = {{100, 642, 200, 692}, {300, 592, 400, 642}};
    // The first and last cells pin opposite corners of the grid: C_2 covers view x 300..400 and y
    // 150..200, which is user y 592..642.
    const edit::Rect got[] = {batch->edits[0].get<edit::AddField>()->rect,
                              batch->edits[5].get<edit::AddField>()->rect};
    for (std::size_t i = 0; i < 2; ++i)
        for (std::size_t k = 0; k < 4; ++k)
            EXPECT_NEAR(got[i][k], expected[i][k], 1e-3) << i << " " << k;
}

// With two rows, a column named a, which has no N, gives a1 and a2. The x.y case would also be a
// taken name, so it fixes that the period check comes first.
TEST(FieldTableEdit, NamesCheckedBeforeAnyConversion) {
    struct Case {
        const char* what;
        std::vector<TableColumn> columns;
        std::vector<dovel_forms::Field> fields;
        std::optional<K> error;
        std::string name;
    };
    // In the last case the cells are P_1, P_1, P_2, P_2: the second cell repeats a name before the
    // third meets the taken P_2, so the duplicate is reported.
    const std::vector<Case> cases = {
        {"prefix of a taken name", {{"a", 1}}, fields_named({"a1.b"}), K::NameTaken, "a1"},
        {"last part is not taken", {{"b", 1}}, fields_named({"a.b1"}), std::nullopt, ""},
        {"full name taken", {{"x.y", 1}}, fields_named({"x.y1"}), K::NameHasPeriod, "x.y1"},
        {"exact name taken", {{"Qty_N", 1}}, fields_named({"Qty_2"}), K::NameTaken, "Qty_2"},
        {"two columns alike", {{"X_N", 1}, {"X_N", 1}}, {}, K::DuplicateName, "X_1"},
        {"first failing cell decides",
         {{"P_N", 1}, {"P_N", 1}},
         fields_named({"P_2"}),
         K::DuplicateName,
         "P_1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A page whose view is far larger than its box would fail the
        // conversion: names are judged first.
        PageInfo tiny = letter_page();
        // A column 300 wide in the view would shrink to about 300 / 612 = 0.49 points, so a size
        // error would show if conversion came first.
        tiny.box = {0, 0, 1, 1};
        auto made = edit(grid(c.columns, 2), 0, c.error ? tiny : letter_page(), c.fields);
        if (c.error) {
            ASSERT_FALSE(made);
            EXPECT_EQ(made.error().kind(), *c.error);
            EXPECT_EQ(made.error().name(), c.name);
        } else {
            EXPECT_TRUE(made) << made.error().text();
        }
    }
}

TEST(FieldTableEdit, ConvertedCellsKeepFourPoints) {
    // View cells 75 wide and 25 high; the box is a quarter of the view's
    // height, so rows become 6.25 points high, or on a turned page 6.25
    // points wide in user space.
    FieldTable t({0, 0, 300, 100}, "R");
    t.columns = {{"A_N", 1}, {"B_N", 1}, {"C_N", 1}, {"D_N", 1}};
    t.rows = 4;
    PageInfo squeezed = letter_page();
    // 198 / 792 is a quarter, so rows of 25 become 6.25 points and pass.
    squeezed.box = {0, 0, 612, 198};
    EXPECT_TRUE(edit(t, 0, squeezed, {}));
    squeezed.box = {0, 0, 612, 99};  // rows of 3.125 points
    auto low = edit(t, 0, squeezed, {});
    ASSERT_FALSE(low);
    EXPECT_EQ(low.error().kind(), K::RowsTooShort);
    // The box has its full height again, so rows stay 25 points high and only the columns can
    // fail: 75 × 30 / 612 is about 3.7.
    squeezed.box = {0, 0, 30, 792};  // columns of 3.7 points
    auto thin = edit(t, 0, squeezed, {});
    ASSERT_FALSE(thin);
    EXPECT_EQ(thin.error().kind(), K::ColumnTooNarrow);

    PageInfo turned = letter_page(90);
    // 153 / 612 is again a quarter, now along user x, so rows are 6.25 points wide there.
    turned.box = {0, 0, 153, 792};  // the view's height runs along user x
    turned.height = 612;
    auto sideways = edit(t, 0, turned, {});
    ASSERT_TRUE(sideways);
    // 25 × 76 / 612 is about 3.1 points. The error must still name the rows, although it is the
    // user-space width that is too small.
    turned.box = {0, 0, 76, 792};
    auto short_rows = edit(t, 0, turned, {});
    ASSERT_FALSE(short_rows);
    EXPECT_EQ(short_rows.error().kind(), K::RowsTooShort);

    PageInfo broken = letter_page();
    // An infinite width would pass a plain minimum test, so the error must come from the check for
    // finite numbers.
    broken.box = {0, 0, std::numeric_limits<float>::infinity(), 792};
    auto nan = edit(t, 0, broken, {});
    ASSERT_FALSE(nan);
    EXPECT_EQ(nan.error().kind(), K::NotNumbers);
}

// Runs the batch on a real document and reads the fields back from it, so it covers the step the
// other tests leave out.
TEST(FieldTableEdit, AppliedBatchAddsEveryCell) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    // The MediaBox matches letter_page, so the rectangles are converted for the page they land on.
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    const std::string text = b.build();
    auto doc = dovel_cos::document::Document::open(
        std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
    ASSERT_TRUE(doc);
    // The 2 given with Price_N does not shift its numbering: the names still run from Price_1 to
    // Price_3.
    auto made = edit(grid({{"Qty_N", 1}, {"Price_N", 2}}, 3), 0, letter_page(), {});
    ASSERT_TRUE(made);
    edit::run::EditCtx ctx;
    auto ran = edit::run::run_edit(*doc, *made, ctx);
    ASSERT_TRUE(ran) << ran.error().message();
    const auto fields = dovel_forms::read::fields(*doc);
    ASSERT_EQ(fields.size(), 6u);
    std::vector<std::string> names;
    for (const auto& f : fields) {
        names.push_back(f.name);
        EXPECT_EQ(f.kind, dovel_forms::FieldKind::Text);
        EXPECT_EQ(f.flags & dovel_forms::kFlagMultiline, 0u);
    }
    // Sorted so that the test does not depend on the order in which the reader lists the fields.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Price_1", "Price_2", "Price_3", "Qty_1", "Qty_2",
                                               "Qty_3"}));
}

}  // namespace
}  // namespace dovel_engine::field_table
