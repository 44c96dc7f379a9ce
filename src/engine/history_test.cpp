#include "engine/history.h"

#include <gtest/gtest.h>

#include "engine/js.h"

namespace {

using dovel_engine::history::Label;

TEST(HistoryLabel, FixedAndValueLabels) {
    auto fixed = Label::of("Reverse pages");
    EXPECT_EQ(fixed.text, "Reverse pages");
    EXPECT_EQ(fixed.template_, "Reverse pages");
    EXPECT_FALSE(fixed.value.has_value());
    auto fill = Label::with("Fill in {name}", "email");
    EXPECT_EQ(fill.text, "Fill in email");
    EXPECT_EQ(fill.value, "email");
    EXPECT_EQ(fill.template_, "Fill in {name}");
    EXPECT_EQ(fill.said("{a} and {b}"), "email and {b}");  // first placeholder only
    EXPECT_EQ(fill.said("no braces"), "no braces");
    EXPECT_EQ(fill.said("} before {"), "} before {");
    EXPECT_EQ(fixed.said("Fill in {name}"), "Fill in {name}");
}

TEST(ScriptOutput, AppendKeepsOrder) {
    dovel_engine::js::JsOutput a, b;
    a.errors = {"one"};
    b.errors = {"two"};
    b.requests = {{dovel_engine::js::Request::Kind::Zoom, "200"}};
    a.append(b);
    EXPECT_EQ(a.errors, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(a.requests.size(), 1u);
}

}  // namespace
