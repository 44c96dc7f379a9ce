/*
 * Checks that doc_state::writable gives back the document itself while its password field holds no
 * value, and otherwise a copy from which the typed password is gone while the open document still
 * has it.
 */
#include <gtest/gtest.h>

#include "engine/doc_state.h"
#include "engine/test_docs.h"

namespace {

using namespace dovel_engine;
using namespace dovel_engine::test_docs;

// Counted from 1, as PDF numbers the bits of Ff, this is bit 14, the Password flag of a text
// field.
constexpr std::int64_t kPasswordFlag = 1 << 13;

TEST(Writable, DocumentWithoutTypedPasswordsIsWrittenItself) {
    auto cos = with_pages(1);
    add_form(cos, {{20, dict({{"FT", Object::name("Tx")}, {"T", text("name")}, {"V", text("Ann")}})},
                   {21, dict({{"FT", Object::name("Tx")}, {"T", text("pin")},
                              {"Ff", Object(kPasswordFlag)}})}});  // empty password field
    auto w = doc_state::writable(cos);
    ASSERT_TRUE(w.has_value());
    EXPECT_FALSE(w->is_copy());
    // Comparing addresses shows that no copy was made, which equal contents alone would not.
    EXPECT_EQ(&w->get(), &cos);
}

TEST(Writable, TypedPasswordIsRemovedFromTheCopyOnly) {
    auto cos = with_pages(1);
    add_form(cos, {{20, dict({{"FT", Object::name("Tx")}, {"Ff", Object(kPasswordFlag)},
                              {"T", text("group")}, {"Kids", Object(Array{ref(22)})}})},
                   {21, dict({{"FT", Object::name("Tx")}, {"T", text("name")}, {"V", text("Ann")}})}});
    cos.set(22, 0, Object(dict({{"T", text("pin")}, {"V", text("1234")}})));  // inherits the flag
    auto w = doc_state::writable(cos);
    ASSERT_TRUE(w.has_value());
    ASSERT_TRUE(w->is_copy());
    EXPECT_FALSE(w->get().get(22, 0)->as_dict()->contains("V"));
    EXPECT_TRUE(w->get().get(21, 0)->as_dict()->contains("V"));
    EXPECT_TRUE(cos.get(22, 0)->as_dict()->contains("V"));  // the open document keeps it
}

}  // namespace
