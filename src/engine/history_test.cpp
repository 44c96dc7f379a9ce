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

TEST(HistoryLabel, SayingAndDisplay) {
    // A fixed label says any template as the template itself.
    EXPECT_EQ(Label::of("Rotate pages").said("Undo {}"), "Undo {}");
    auto total = Label::with("Fill in {name}", "Total");
    EXPECT_EQ(total.said("Import {name}"), "Import Total");
    EXPECT_EQ(total.message(), "Fill in Total");
    // An empty value removes the placeholder.
    EXPECT_EQ(Label::with("Attach {name}", "").text, "Attach ");
    // The name inside the braces is not looked at; an empty placeholder too.
    EXPECT_EQ(Label::with("Change {key}", "x").said("a{}b"), "axb");
    EXPECT_EQ(Label::with("{", "v").text, "{");
    EXPECT_EQ(Label::with("}{", "v").text, "}{");
    EXPECT_EQ(Label::with("a}b{c}", "v").text, "a}b{c}");
    // Copies are equal values.
    Label copy = total;
    EXPECT_EQ(copy, total);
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
