// Edit requests: every kind's tag, name and undo label, and what its arm of
// the dispatcher does with a small document.
#include "engine/edit.h"

#include <gtest/gtest.h>

#include <expected>
#include <set>
#include <span>
#include <string>

#include "engine/edit/labels.h"
#include "engine/edit/run.h"
#include "engine/test_docs.h"

namespace dovel_engine::edit {
namespace {

using dovel_annot::types::FillMark;
using dovel_annot::types::LineEnding;
using dovel_annot::types::MarkupKind;
using dovel_annot::types::NewAnnotation;
using dovel_annot::types::Shape;
using history::Label;

struct Sample {
    Edit edit;
    std::string label;
};

MarkFile file(std::string name) {
    return MarkFile{std::move(name), test_docs::bytes_of("x")};
}

// One request of every kind, in tag order, with its label.
std::vector<Sample> samples() {
    Protect protect;
    protect.settings.open_password = "open";
    return {
        {RotatePages{{1}, 90}, "Rotate page"},
        {DeletePages{{0, 1}}, "Delete pages"},
        {MovePages{{2}, 0}, "Move page"},
        {ReversePages{{0, 1}}, "Reverse pages"},
        {InsertBlankPage{}, "Insert blank page"},
        {DuplicatePages{{0}, {}}, "Duplicate page"},
        {ReplacePages{{0, 1, 2}, file("a.pdf"), {0}}, "Replace pages"},
        {SetPageBoxes{{0}, PageBox::CropBox, {}}, "Crop page"},
        {SetTransitions{{0}, {}}, "Set page transitions"},
        {SetInfo{"Title", "x"}, "Change Title"},
        {InsertPagesFromFile{file("report"), {}, 0, false, {}}, "Insert pages from report"},
        {AddBookmark{}, "Add bookmark"},
        {RenameBookmark{}, "Rename bookmark"},
        {DeleteBookmark{}, "Delete bookmark"},
        {MoveBookmark{}, "Move bookmark"},
        {SetBookmarkDestination{}, "Set bookmark destination"},
        {SetBookmarkColour{}, "Colour"},
        {SetBookmarkStyle{}, "Style"},
        {ImportBookmarks{}, "Import bookmarks"},
        {BookmarksFromStructure{}, "New bookmarks from structure"},
        {BookmarksFromTextStyles{{{"Helvetica", 12, true, false}}}, "New bookmarks from text styles"},
        {NumberPages{}, "Number pages"},
        {AddMeasurement{}, "Measure distance"},
        {SetMeasurementScale{}, "Set measurement scale"},
        {AddAnnotation{}, "Add sticky note"},
        {AddPictureStamp{}, "Add stamp"},
        {Add3DModel{}, "Add 3D model"},
        {DeleteAnnotation{}, "Delete comment"},
        {SetAnnotationText{}, "Edit comment"},
        {Reply{}, "Reply"},
        {SetReviewState{{}, ReviewState::Accepted, {}}, "Set status Accepted"},
        {EraseInk{}, "Erase"},
        {AddTextReplacement{}, "Replace text"},
        {SetMarked{{}, true, {}}, "Mark with checkmark"},
        {SetLocked{{}, false}, "Unlock comment"},
        {MoveAnnotation{}, "Move comment"},
        {SetAnnotationPoints{}, "Reshape comment"},
        {SetPopup{{}, Rect{}, SetPopup::Open::Leave}, "Move comment pop-up"},
        {SetAnnotationRect{}, "Resize comment"},
        {SetAnnotationStyle{}, "Change comment properties"},
        {SetAnnotationFill{}, "Change comment properties"},
        {SetPartOpacity{}, "Change comment properties"},
        {SetFontSize{}, "Change comment properties"},
        {SetBorderColour{}, "Change comment properties"},
        {SetBorderShape{}, "Change comment properties"},
        {SetAnnotationInfo{}, "Change comment properties"},
        {FillField{"Total", {}}, "Fill in Total"},
        {ResetFields{}, "Clear form"},
        {AddField{}, "Add field"},
        {SetFieldProperties{}, "Change field properties"},
        {SetFieldImage{"Photo", {}}, "Set the image of Photo"},
        {SetFieldImageObject{"Logo", {}, {}}, "Set the image of Logo"},
        {DuplicateField{}, "Duplicate field"},
        {DeleteField{}, "Delete field"},
        {DeleteWidget{}, "Delete field"},
        {SetTabOrder{}, "Set tab order"},
        {SetInitialView{}, "Change initial view"},
        {AddPrinterMarks{}, "Add printer marks"},
        {FixHairlines{}, "Fix hairlines"},
        {AddAttachment{"data.csv", {}, {}, {}}, "Attach data.csv"},
        {DeleteAttachment{"old.txt"}, "Delete attachment old.txt"},
        {ConvertColours{}, "Convert colours"},
        {SetAttachmentDescription{}, "Edit attachment description"},
        {AutotagText{}, "Automatically tag text"},
        {SetAltText{}, "Set alternate text"},
        {TagFormFields{}, "Tag form fields"},
        {SetTagProperty{}, "Change tag properties"},
        {MoveTag{}, "Move object"},
        {MarkDecorative{}, "Mark figure as decorative"},
        {MarkArtifact{}, "Mark content as artifact"},
        {LayoutTableToBlocks{}, "Change tag properties"},
        {SetDocumentScript{"init", {"x"}}, "Edit document JavaScript"},
        {SetFieldScript{"Sum", "calculate", {}}, "Edit script of Sum"},
        {ConvertToPdfA{0}, "Save as PDF/A-2b"},
        {RemoveStandardId{false}, "Remove PDF/A identification"},
        {ApplyScriptChanges{}, "Run JavaScript"},
        {RunXfaEvent{}, "Run form script"},
        {AddOcrText{}, "Recognize text"},
        {CleanScan{}, "Enhance scanned file"},
        {ReplaceLine{}, "Edit text"},
        {ChangePageImage{}, "Delete image"},
        {MoveObjects{0, {{dovel_edit::objects::ObjectKind::Text, 1}}, {}}, "Move object"},
        {DeleteObjects{}, "Delete content"},
        {RewriteParagraph{}, "Edit text"},
        {PrepareGroupedText{}, "Prepare grouped text"},
        {RegisterTextFont{}, "Load document font"},
        {MoveInTabOrder{}, "Set tab order"},
        {SetCalculationOrder{}, "Set calculation order"},
        {AddHeaderFooter{}, "Add header & footer"},
        {AddWatermark{}, "Add watermark"},
        {AddBackground{}, "Add background"},
        {RemoveMarks{MarkKind::Watermark}, "Remove watermark"},
        {AddText{}, "Add text"},
        {AddImage{}, "Add image"},
        {UpdateAdded{}, "Edit content"},
        {DeleteAdded{}, "Delete content"},
        {ReplaceAddedImage{}, "Replace image"},
        {PasteAdded{}, "Paste"},
        {PasteObjects{}, "Paste"},
        {ApplyRedactions{}, "Apply redactions"},
        {ClearRedactionMarks{}, "Remove redaction marks"},
        {AddLink{}, "Add link"},
        {SetLink{}, "Change link properties"},
        {DeleteLink{}, "Delete link"},
        {RemoveAllLinks{}, "Remove all links"},
        {AddLinks{}, "Create links"},
        {ImportData{file("fields.xfdf")}, "Import fields.xfdf"},
        {PasteComments{}, "Paste comments"},
        {RemoveHidden{}, "Remove hidden information"},
        {Sanitize{}, "Sanitize document"},
        {ConvertToStaticForm{}, "Convert to a static form"},
        {Flatten{true, true}, "Flatten"},
        {FlattenFillSign{}, "Flatten Fill & Sign"},
        {protect, "Protect with password"},
        {RemoveSecurity{}, "Remove security"},
        {Batch{"Fill in form", {}}, "Fill in form"},
    };
}

TEST(EditKinds, EveryKindInTagOrderWithItsLabel) {
    const auto all = samples();
    ASSERT_EQ(all.size(), Edit::kKinds);
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Edit& e = all[i].edit;
        EXPECT_EQ(static_cast<std::size_t>(e.kind()), i) << e.kind_name();
        EXPECT_EQ(e.label().text, all[i].label) << "tag " << i << " " << e.kind_name();
        names.insert(e.kind_name());
    }
    EXPECT_EQ(names.size(), Edit::kKinds);
    EXPECT_EQ(all[0].edit.kind_name(), "RotatePages");
    EXPECT_EQ(all[10].edit.kind_name(), "InsertPagesFromFile");
    EXPECT_EQ(all[115].edit.kind_name(), "Batch");
}

// Every kind has an arm of its own: with a one-page unprotected document and
// a fresh context each one runs its operation, which either succeeds or
// refuses with a sentence of its own (none answers that it is not built).
TEST(EditKinds, EveryArmRunsItsOwnOperation) {
    for (const auto& [edit, label] : samples()) {
        auto doc = test_docs::with_pages(1);
        run::EditCtx ctx;
        ctx.random = [](std::span<std::uint8_t> out) -> std::expected<void, std::string> {
            for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i + 1);
            return {};
        };
        auto r = run::run_edit(doc, edit, ctx);
        if (r) continue;
        const std::string message = r.error().message();
        EXPECT_FALSE(message.empty()) << edit.kind_name();
        EXPECT_EQ(message.find("not built"), std::string::npos) << edit.kind_name() << ": " << message;
        EXPECT_NE(message, label) << edit.kind_name();
    }
}

TEST(EditLabels, CountedLabelsAreSingularOnlyForOne) {
    struct Case {
        Edit edit;
        const char* text;
    };
    const Case cases[] = {
        {RotatePages{{}, 90}, "Rotate pages"},
        {RotatePages{{4}, 90}, "Rotate page"},
        {RotatePages{{0, 1, 2}, 90}, "Rotate pages"},
        {DeletePages{{3}}, "Delete page"},
        {MovePages{{}, 0}, "Move pages"},
        {DuplicatePages{{0, 1}, {}}, "Duplicate pages"},
        {ReplacePages{{1}, {}, {}}, "Replace page"},
        {SetPageBoxes{{0, 1}, PageBox::CropBox, {}}, "Crop pages"},
        {SetPageBoxes{{0}, PageBox::TrimBox, {}}, "Set page boxes"},
        {MoveObjects{0, {}, {}}, "Move objects"},
        {MoveObjects{0, {{dovel_edit::objects::ObjectKind::Text, 1}, {dovel_edit::objects::ObjectKind::Image, 2}}, {}}, "Move objects"},
        {AddLinks{{{0, "https://a", {}}}, {}}, "Create link"},
        {AddLinks{{{0, "https://a", {}}, {1, "https://b", {}}}, {}}, "Create links"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.edit.label().text, c.text);
    EXPECT_EQ(labels::plural("Move page", "Move pages", 0).text, "Move pages");
    EXPECT_EQ(labels::plural("Move page", "Move pages", 1).template_, "Move page");
}

Edit measurement(dovel_measure::MeasurementKind kind) {
    AddMeasurement m;
    m.measurement.kind = kind;
    return m;
}

TEST(EditLabels, LabelsChosenByFlagsAndValues) {
    struct Case {
        Edit edit;
        const char* text;
    };
    const Case cases[] = {
        {SetInfo{"Author", ""}, "Change Author"},
        {SetInfo{"Subject", ""}, "Change Subject"},
        {SetInfo{"Keywords", ""}, "Change Keywords"},
        {SetInfo{"title", ""}, "Change title"},
        {SetInfo{"Producer", ""}, "Change Producer"},
        {measurement(dovel_measure::MeasurementKind::Perimeter), "Measure perimeter"},
        {measurement(dovel_measure::MeasurementKind::Area), "Measure area"},
        {SetReviewState{{}, ReviewState::None, {}}, "Set status None"},
        {SetReviewState{{}, ReviewState::Rejected, {}}, "Set status Rejected"},
        {SetReviewState{{}, ReviewState::Cancelled, {}}, "Set status Cancelled"},
        {SetReviewState{{}, ReviewState::Completed, {}}, "Set status Completed"},
        {SetMarked{{}, false, {}}, "Remove checkmark"},
        {SetLocked{{}, true}, "Lock comment"},
        {SetPopup{{}, std::nullopt, SetPopup::Open::Open}, "Open comment pop-up"},
        {SetPopup{{}, std::nullopt, SetPopup::Open::Close}, "Close comment pop-up"},
        {SetDocumentScript{"init", {}}, "Delete document JavaScript"},
        {ConvertToPdfA{1}, "Save as PDF/A-3b"},
        {RemoveStandardId{true}, "Remove PDF/X identification"},
        {AddHeaderFooter{{}, {}, true}, "Update header & footer"},
        {AddWatermark{{}, {}, {}, true}, "Update watermark"},
        {AddBackground{{}, {}, {}, true}, "Update background"},
        {RemoveMarks{MarkKind::HeaderFooter}, "Remove header & footer"},
        {RemoveMarks{MarkKind::Background}, "Remove background"},
        {RemoveMarks{MarkKind::PrinterMarks}, "Remove printer marks"},
        {Flatten{true, false}, "Flatten comments"},
        {Flatten{false, true}, "Flatten form fields"},
        {Flatten{false, false}, "Flatten"},
        {Batch{"Edit comment", {Edit(DeletePages{{0}})}}, "Edit comment"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.edit.label().text, c.text) << c.edit.kind_name();

    const Label info = Edit(SetInfo{"title", "x"}).label();
    EXPECT_EQ(info.template_, "Change {key}");
    EXPECT_EQ(info.value, "title");
    const Label fixed = Edit(SetInfo{"Title", "x"}).label();
    EXPECT_EQ(fixed.template_, "Change Title");
    EXPECT_FALSE(fixed.value);
    const Label fill = Edit(FillField{"Total", {}}).label();
    EXPECT_EQ(fill.template_, "Fill in {name}");
    EXPECT_EQ(fill.value, "Total");
    EXPECT_EQ(Edit(AddAttachment{"", {}, {}, {}}).label().text, "Attach ");
}

TEST(EditLabels, ImageEditsByTag) {
    using T = doc_state::ImageEdit::Tag;
    struct Case {
        T tag;
        std::uint8_t byte;
        const char* text;
    };
    const Case cases[] = {
        {T::Move, 0, "Move image"},        {T::RotateQuarter, 0, "Rotate image"},
        {T::RotateDegrees, 0, "Rotate image"}, {T::Flip, 1, "Flip image"},
        {T::Crop, 0, "Crop image"},        {T::Replace, 0, "Replace image"},
        {T::Delete, 0, "Delete image"},    {T::Transform, 0, "Transform image"},
        {T::Arrange, 0, "Bring to front"}, {T::Arrange, 1, "Send to back"},
        {T::Arrange, 2, "Bring forward"},  {T::Arrange, 3, "Send backward"},
        {T::RemoveCrop, 0, "Remove crop"}, {T::Ungroup, 0, "Ungroup artwork"},
    };
    for (const auto& c : cases) {
        doc_state::ImageEdit change;
        change.tag = c.tag;
        change.byte = c.byte;
        EXPECT_EQ(Edit(ChangePageImage{0, 0, change}).label().text, c.text);
    }
}

TEST(EditLabels, NewCommentsByShape) {
    using S = Shape;
    auto markup = [](MarkupKind m) { return Shape(S::Markup{{}, m}); };
    auto line = [](LineEnding a, LineEnding b) { return Shape(S::Line{{}, {}, a, b}); };
    auto mark = [](FillMark m) { return Shape(S::FillMark{{}, m}); };
    struct Case {
        Shape shape;
        const char* text;
    };
    const Case cases[] = {
        {S::Note{}, "Add sticky note"},
        {markup(MarkupKind::Highlight), "Add highlight"},
        {markup(MarkupKind::Underline), "Add underline"},
        {markup(MarkupKind::StrikeOut), "Add strikethrough"},
        {markup(MarkupKind::Squiggly), "Add squiggly underline"},
        {S::Square{}, "Add rectangle"},
        {S::Circle{}, "Add oval"},
        {line(LineEnding::None, LineEnding::OpenArrow), "Add arrow"},
        {line(LineEnding::OpenArrow, LineEnding::OpenArrow), "Add line"},
        {line(LineEnding::None, LineEnding::ClosedArrow), "Add line"},
        {line(LineEnding::None, LineEnding::None), "Add line"},
        {S::FreehandHighlight{}, "Add freehand highlight"},
        {S::Pencil{}, "Add drawing"},
        {S::TextBox{}, "Add text box"},
        {S::Typewriter{}, "Add text"},
        {mark(FillMark::Check), "Add checkmark"},
        {mark(FillMark::Cross), "Add cross"},
        {mark(FillMark::Dot), "Add dot"},
        {mark(FillMark::Line), "Add line"},
        {S::DrawnSignature{}, "Add signature"},
        {S::Stamp{}, "Add stamp"},
        {S::TypedSignature{}, "Add signature"},
        {S::CustomStamp{}, "Add stamp"},
        {S::Redact{}, "Add redaction mark"},
        {S::Polygon{}, "Add polygon"},
        {S::Polygon{{}, true}, "Add cloud"},
        {S::PolyLine{}, "Add connected lines"},
        {S::Callout{}, "Add callout"},
        {S::Caret{}, "Add inserted text"},
        {S::FileAttachment{}, "Add file attachment"},
    };
    for (const auto& c : cases) {
        NewAnnotation a;
        a.shape = c.shape;
        const Label l = Edit(AddAnnotation{a}).label();
        EXPECT_EQ(l.text, c.text);
        EXPECT_EQ(l.template_, c.text);
        EXPECT_FALSE(l.value);
    }
}

TEST(EditValues, CopiesAreDeepAndShareFileBytes) {
    auto bytes = test_docs::bytes_of("%PDF-1.7");
    Edit inner = InsertPagesFromFile{MarkFile{"a", bytes}, {}, 0, false, {}};
    Edit batch = Batch{"Insert", {inner, Edit(DeletePages{{0}})}};
    Edit copy = batch;
    const auto& edits = copy.get<Batch>()->edits;
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_EQ(edits[0].get<InsertPagesFromFile>()->source.bytes, bytes);
    EXPECT_EQ(edits[1].kind(), Edit::Kind::DeletePages);
}

}  // namespace
}  // namespace dovel_engine::edit
