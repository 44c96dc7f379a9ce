#include "engine/history.h"

#include <gtest/gtest.h>

#include "engine/edit.h"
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

namespace {

using dovel_engine::edit::Edit;
namespace E = dovel_engine::edit;
using dovel_engine::history::Keys;
using dovel_engine::history::Scope;

TEST(HistoryScope, ByKindAndBatch) {
    dovel_annot::types::NewAnnotation attachment;
    attachment.shape = dovel_annot::types::Shape::FileAttachment{};
    const std::vector<std::pair<Edit, Scope>> cases = {
        {E::SetInfo{}, Scope::Info},
        {E::RotatePages{}, Scope::Full},
        {E::InsertPagesFromFile{}, Scope::Full},
        {E::AddMeasurement{}, Scope::Annotations},
        {E::AddAnnotation{}, Scope::Annotations},
        {E::AddAnnotation{attachment}, Scope::Full},
        {E::SetAnnotationInfo{}, Scope::Annotations},
        {E::PasteComments{}, Scope::Annotations},
        {E::SetMeasurementScale{}, Scope::Full},
        {E::FillField{}, Scope::FieldValues},
        {E::ResetFields{}, Scope::FieldValues},
        {E::SetFieldImageObject{}, Scope::FieldValues},
        {E::ApplyScriptChanges{}, Scope::FieldValues},
        {E::RunXfaEvent{}, Scope::Full},
        {E::AddLink{}, Scope::Links},
        {E::AddLinks{}, Scope::Links},
        {E::FixHairlines{}, Scope::Content},
        {E::ConvertColours{}, Scope::Content},
        {E::AddOcrText{}, Scope::Content},
        {E::PrepareGroupedText{}, Scope::Content},
        {E::RegisterTextFont{}, Scope::Full},
        {E::AddHeaderFooter{}, Scope::Content},
        {E::PasteObjects{}, Scope::Content},
        {E::ApplyRedactions{}, Scope::Full},
        {E::Protect{}, Scope::Full},
        {E::Batch{}, Scope::Full},
        {E::Batch{"b", {E::SetPopup{}, E::AddAnnotation{}}}, Scope::Annotations},
        {E::Batch{"b", {E::SetPopup{}, E::AddLink{}}}, Scope::Full},
    };
    for (const auto& [edit, scope] : cases) {
        EXPECT_EQ(dovel_engine::history::scope_of(edit), scope) << edit.kind_name();
    }
}

TEST(HistoryKeys, AfterProtectRemoveAndBatches) {
    auto protect = [](std::optional<std::string> open, std::optional<std::string> perms) {
        dovel_engine::protection::Protection p;
        p.open_password = std::move(open);
        p.permissions_password = std::move(perms);
        return Edit(E::Protect{p});
    };
    using dovel_engine::history::keys_after;
    EXPECT_EQ(keys_after(protect("u", std::nullopt)), (Keys{"u", "u"}));
    EXPECT_EQ(keys_after(protect(std::nullopt, "o")), (Keys{std::nullopt, "o"}));
    EXPECT_EQ(keys_after(protect("u", "o")), (Keys{"u", "o"}));
    EXPECT_EQ(keys_after(E::RemoveSecurity{}), Keys{});
    EXPECT_EQ(keys_after(E::SetInfo{}), std::nullopt);
    EXPECT_EQ(keys_after(E::Batch{"b", {protect("a", std::nullopt), E::SetInfo{}}}),
              (Keys{"a", "a"}));
    EXPECT_EQ(keys_after(E::Batch{"b", {protect("a", std::nullopt), protect("b", "c")}}),
              (Keys{"b", "c"}));
    EXPECT_EQ(keys_after(E::Batch{"b", {E::SetInfo{}}}), std::nullopt);
}

}  // namespace
