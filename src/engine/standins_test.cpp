// The appearance caches, the field reader and the XFA error for documents
// without drawn appearances or XFA.
#include <gtest/gtest.h>

#include "annot/draw.h"
#include "engine/test_docs.h"
#include "forms/appearances.h"
#include "forms/passwords.h"
#include "forms/read/reader.h"
#include "xfa/error.h"

namespace {

using namespace dovel_engine::test_docs;

TEST(StandIns, NoDrawnAppearances) {
    auto cos = with_pages(1);
    add_form(cos, {{20, dict({{"FT", Object::name("Tx")}, {"T", text("a")}})}});
    // The form itself is read for real: one text field without widgets.
    auto read = dovel_forms::read::enumerate(cos);
    ASSERT_EQ(read.fields.size(), 1u);
    EXPECT_EQ(read.fields[0].name, "a");
    EXPECT_EQ(read.adopted, 0u);
    dovel_annot::draw::AppearanceCache annots;
    dovel_forms::appearances::FieldAppearanceCache fields;
    annots.clear();
    EXPECT_EQ(annots.size() + fields.size(), 0u);
    EXPECT_EQ(dovel_xfa::XfaError("bad packet").message(), "bad packet");
}

TEST(StandIns, PasswordFieldsAreFoundNotAssumedAbsent) {
    auto cos = with_pages(1);
    add_form(cos, {{20, dict({{"FT", Object::name("Tx")}, {"T", text("pin")},
                              {"Ff", Object(std::int64_t{1} << 13)}, {"V", text("9")}})},
                   {21, dict({{"FT", Object::name("Btn")}, {"T", text("b")},
                              {"Ff", Object(std::int64_t{1} << 13)}})}});
    auto found = dovel_forms::values::password_fields(cos);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "pin");
    ASSERT_TRUE(dovel_forms::values::clear_password_values(cos).has_value());
    EXPECT_FALSE(cos.get(20, 0)->as_dict()->contains("V"));
}

}  // namespace
