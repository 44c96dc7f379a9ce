// The field authoring arms: adding, duplicating and deleting fields and
// widgets, and a picture file as a push button's icon.
#include <gtest/gtest.h>

#include <png.h>

#include "cos/document/open.h"
#include "create/picture_files.h"
#include "engine/edit/run.h"
#include "forms/read/reader.h"
#include "testing/pdf_builder.h"

namespace dovel_engine::edit::run {
namespace field_authoring_arms_test {

using dovel_cos::document::Document;

// Page index 0 is object 3 and page index 1 is object 6. There is no AcroForm in the catalog, so
// the first field added has to bring the form with it.
Document two_pages() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    b.object(6, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    const std::string text = b.build();
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
    EXPECT_TRUE(doc);
    return std::move(*doc);
}

// The first field with exactly this name, or null when there is none.
const dovel_forms::Field* named(const std::vector<dovel_forms::Field>& fields, std::string_view name) {
    for (const auto& f : fields)
        if (f.name == name) return &f;
    return nullptr;
}

// The steps build on one another in a single document, so their order matters: the field has one
// widget, then two, then one again, and then it is gone.
TEST(FieldAuthoringArms, AddDuplicateDeleteRoundTrip) {
    auto doc = two_pages();
    EditCtx ctx;
    // No name is given, so the edit picks one; the later steps depend on it being Text1.
    ASSERT_TRUE(run_edit(doc, Edit(AddField{std::nullopt, dovel_forms::author::NewField::Text{}, 0, {10, 10, 110, 30}}), ctx));
    ASSERT_TRUE(named(dovel_forms::read::fields(doc), "Text1"));
    ASSERT_TRUE(run_edit(doc, Edit(DuplicateField{"Text1", {{1, {}}}}), ctx));
    EXPECT_EQ(named(dovel_forms::read::fields(doc), "Text1")->widgets.size(), 2u);
    // Both pages already hold a widget of the field, so the request is refused with a form error
    // and a message the test compares word for word.
    auto again = run_edit(doc, Edit(DuplicateField{"Text1", {{0, {}}, {1, {}}}}), ctx);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), error::EditError::Kind::Form);
    EXPECT_EQ(again.error().message(), "Text1 is already on those pages");
    // Widgets count from 0: this takes the second one, and the field stays because it still has
    // the first.
    ASSERT_TRUE(run_edit(doc, Edit(DeleteWidget{"Text1", 1}), ctx));
    EXPECT_EQ(named(dovel_forms::read::fields(doc), "Text1")->widgets.size(), 1u);
    ASSERT_TRUE(run_edit(doc, Edit(DeleteField{"Text1"}), ctx));
    EXPECT_TRUE(dovel_forms::read::fields(doc).empty());
    // Deleting a name that no longer exists is an error, not a quiet success.
    auto missing = run_edit(doc, Edit(DeleteField{"Text1"}), ctx);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "there is no field named \"Text1\"");
}

TEST(FieldAuthoringArms, PicturesBecomeButtonIcons) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::int64_t width, height;
    };
    // Width and height differ in both pictures, so a swap of the two would be noticed.
    const std::vector<Case> cases = {
        {"png", dovel_create::testing::png_file(7, 5, PNG_COLOR_TYPE_RGB), 7, 5},
        {"jpeg", dovel_create::testing::jpeg_file(9, 4, 3), 9, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto doc = two_pages();
        EditCtx ctx;
        ASSERT_TRUE(run_edit(doc, Edit(AddField{"Photo", dovel_forms::author::NewField::Image{}, 0, {10, 10, 110, 80}}), ctx));
        const auto* field = named(dovel_forms::read::fields(doc), "Photo");
        ASSERT_TRUE(field);
        const auto ref = field->reference;
        pictures::MarkFile file{"p", std::make_shared<const std::vector<std::uint8_t>>(c.bytes), 0};
        auto r = run_edit(doc, Edit(SetFieldImageObject{"Photo", ref, file}), ctx);
        ASSERT_TRUE(r) << r.error().message();
        auto w = doc.get(ref.num, ref.generation);
        auto icon = w->as_dict()->get("MK")->as_dict()->reference("I");
        ASSERT_TRUE(icon);
        const auto* form = doc.get(icon->num, icon->generation)->as_stream();
        ASSERT_TRUE(form);
        auto im = form->dict.get("Resources")->as_dict()->get("XObject")->as_dict()->reference("Im0");
        ASSERT_TRUE(im);
        const auto* image = doc.get(im->num, im->generation)->as_stream();
        EXPECT_EQ(image->dict.int_("Width"), c.width);
        EXPECT_EQ(image->dict.int_("Height"), c.height);
        // A number 1000 above the widget's belongs to no object in this small document, which
        // stands for a field that vanished after it was selected.
        auto gone = run_edit(doc, Edit(SetFieldImageObject{"Photo", {ref.num + 1000, 0}, file}), ctx);
        ASSERT_FALSE(gone);
        EXPECT_EQ(gone.error().message(), "the selected image field is no longer available");
        auto truncated = file;
        // The first 20 bytes of either file are too few to hold the picture, so the edit must fail
        // instead of storing an icon.
        truncated.bytes = std::make_shared<const std::vector<std::uint8_t>>(c.bytes.begin(), c.bytes.begin() + 20);
        EXPECT_FALSE(run_edit(doc, Edit(SetFieldImage{"Photo", truncated}), ctx));
    }
}

}  // namespace field_authoring_arms_test
}  // namespace dovel_engine::edit::run
