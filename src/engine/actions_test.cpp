#include "engine/actions.h"

#include <gtest/gtest.h>

namespace dovel_engine::actions {
namespace {

TEST(ActionSteps, AllInOfferingOrder) {
    const char* ids[] = {"recognize_text",   "reduce_file_size", "remove_hidden_information",
                         "sanitize",         "flatten_comments", "flatten_fields",
                         "add_watermark",    "add_header",       "add_footer",
                         "set_title",        "detect_form_fields", "run_javascript"};
    const auto all = Step::all();
    ASSERT_EQ(all.size(), 12u);
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].id(), ids[i]);
        EXPECT_TRUE(all[i].text.empty());
    }
    EXPECT_EQ(static_cast<int>(Step::Tag::AddFooter), 7);
    EXPECT_EQ(static_cast<int>(Step::Tag::AddHeader), 8);
}

TEST(ActionSteps, FromIdIsExactAndKeepsOnlyParameters) {
    auto footer = Step::from_id("add_footer", "Page 1");
    ASSERT_TRUE(footer);
    EXPECT_EQ(footer->tag, Step::Tag::AddFooter);
    EXPECT_EQ(footer->text, "Page 1");
    EXPECT_FALSE(Step::from_id("Add_Footer", "Page 1"));
    EXPECT_FALSE(Step::from_id("add_footer ", ""));
    EXPECT_FALSE(Step::from_id("", ""));
    auto sanitize = Step::from_id("sanitize", "anything");
    ASSERT_TRUE(sanitize);
    EXPECT_EQ(sanitize->tag, Step::Tag::Sanitize);
    EXPECT_TRUE(sanitize->text.empty());
    for (const char* id : {"add_watermark", "add_header", "set_title", "run_javascript"}) {
        auto s = Step::from_id(id, "t");
        ASSERT_TRUE(s) << id;
        EXPECT_EQ(s->text, "t");
        EXPECT_TRUE(s->has_parameter());
    }
    for (const auto& s : Step::all()) {
        auto again = Step::from_id(s.id(), "");
        ASSERT_TRUE(again);
        EXPECT_EQ(again->tag, s.tag);
    }
}

}  // namespace
}  // namespace dovel_engine::actions
