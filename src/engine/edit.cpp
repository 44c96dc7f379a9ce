#include "engine/edit.h"

#include <array>

#include "engine/edit/labels.h"
#include "preflight/verify.h"

namespace dovel_engine::edit {

using history::Label;
using labels::plural;

namespace {

#define DOVEL_EDIT_KIND_NAME(name) #name,
constexpr std::array<std::string_view, Edit::kKinds> kNames = {
    DOVEL_EDIT_KINDS(DOVEL_EDIT_KIND_NAME) "Batch"};
#undef DOVEL_EDIT_KIND_NAME

std::string_view review_label(ReviewState s) {
    switch (s) {
        case ReviewState::None: return "Set status None";
        case ReviewState::Accepted: return "Set status Accepted";
        case ReviewState::Rejected: return "Set status Rejected";
        case ReviewState::Cancelled: return "Set status Cancelled";
        case ReviewState::Completed: return "Set status Completed";
    }
    return "Set status None";
}

std::string_view measurement_label(dovel_measure::MeasurementKind k) {
    using K = dovel_measure::MeasurementKind;
    switch (k) {
        case K::Distance: return "Measure distance";
        case K::Perimeter: return "Measure perimeter";
        case K::Area: return "Measure area";
    }
    return "Measure distance";
}

std::string_view image_label(const doc_state::ImageEdit& e) {
    using T = doc_state::ImageEdit::Tag;
    switch (e.tag) {
        case T::Move: return "Move image";
        case T::RotateQuarter:
        case T::RotateDegrees: return "Rotate image";
        case T::Flip: return "Flip image";
        case T::Crop: return "Crop image";
        case T::Replace: return "Replace image";
        case T::Delete: return "Delete image";
        case T::Transform: return "Transform image";
        case T::Arrange:
            switch (e.byte) {
                case 0: return "Bring to front";
                case 1: return "Send to back";
                case 2: return "Bring forward";
                default: return "Send backward";
            }
        case T::RemoveCrop: return "Remove crop";
        case T::Ungroup: return "Ungroup artwork";
    }
    return "Delete image";
}

std::string_view marks_label(MarkKind k) {
    switch (k) {
        case MarkKind::HeaderFooter: return "Remove header & footer";
        case MarkKind::Watermark: return "Remove watermark";
        case MarkKind::Background: return "Remove background";
        case MarkKind::PrinterMarks: return "Remove printer marks";
    }
    return "Remove header & footer";
}

Label info_label(const std::string& key) {
    if (key == "Title") return Label::of("Change Title");
    if (key == "Author") return Label::of("Change Author");
    if (key == "Subject") return Label::of("Change Subject");
    if (key == "Keywords") return Label::of("Change Keywords");
    return Label::with("Change {key}", key);
}

struct LabelOf {
    Label operator()(const RotatePages& e) const {
        return plural("Rotate page", "Rotate pages", e.pages.size());
    }
    Label operator()(const DeletePages& e) const {
        return plural("Delete page", "Delete pages", e.pages.size());
    }
    Label operator()(const MovePages& e) const {
        return plural("Move page", "Move pages", e.pages.size());
    }
    Label operator()(const ReversePages&) const { return Label::of("Reverse pages"); }
    Label operator()(const InsertBlankPage&) const { return Label::of("Insert blank page"); }
    Label operator()(const DuplicatePages& e) const {
        return plural("Duplicate page", "Duplicate pages", e.pages.size());
    }
    Label operator()(const ReplacePages& e) const {
        return plural("Replace page", "Replace pages", e.pages.size());
    }
    Label operator()(const SetPageBoxes& e) const {
        if (e.box == PageBox::CropBox) return plural("Crop page", "Crop pages", e.pages.size());
        return Label::of("Set page boxes");
    }
    Label operator()(const SetTransitions&) const { return Label::of("Set page transitions"); }
    Label operator()(const SetInfo& e) const { return info_label(e.key); }
    Label operator()(const InsertPagesFromFile& e) const {
        return Label::with("Insert pages from {name}", e.source.name);
    }
    Label operator()(const AddBookmark&) const { return Label::of("Add bookmark"); }
    Label operator()(const RenameBookmark&) const { return Label::of("Rename bookmark"); }
    Label operator()(const DeleteBookmark&) const { return Label::of("Delete bookmark"); }
    Label operator()(const MoveBookmark&) const { return Label::of("Move bookmark"); }
    Label operator()(const SetBookmarkDestination&) const {
        return Label::of("Set bookmark destination");
    }
    Label operator()(const SetBookmarkColour&) const { return Label::of("Colour"); }
    Label operator()(const SetBookmarkStyle&) const { return Label::of("Style"); }
    Label operator()(const ImportBookmarks&) const { return Label::of("Import bookmarks"); }
    Label operator()(const BookmarksFromStructure&) const {
        return Label::of("New bookmarks from structure");
    }
    Label operator()(const BookmarksFromTextStyles&) const {
        return Label::of("New bookmarks from text styles");
    }
    Label operator()(const NumberPages&) const { return Label::of("Number pages"); }
    Label operator()(const AddMeasurement& e) const {
        return Label::of(measurement_label(e.measurement.kind));
    }
    Label operator()(const SetMeasurementScale&) const {
        return Label::of("Set measurement scale");
    }
    Label operator()(const AddAnnotation& e) const { return labels::add_annotation(e.annotation); }
    Label operator()(const AddPictureStamp&) const { return Label::of("Add stamp"); }
    Label operator()(const Add3DModel&) const { return Label::of("Add 3D model"); }
    Label operator()(const DeleteAnnotation&) const { return Label::of("Delete comment"); }
    Label operator()(const SetAnnotationText&) const { return Label::of("Edit comment"); }
    Label operator()(const Reply&) const { return Label::of("Reply"); }
    Label operator()(const SetReviewState& e) const { return Label::of(review_label(e.state)); }
    Label operator()(const EraseInk&) const { return Label::of("Erase"); }
    Label operator()(const AddTextReplacement&) const { return Label::of("Replace text"); }
    Label operator()(const SetMarked& e) const {
        return Label::of(e.marked ? "Mark with checkmark" : "Remove checkmark");
    }
    Label operator()(const SetLocked& e) const {
        return Label::of(e.locked ? "Lock comment" : "Unlock comment");
    }
    Label operator()(const MoveAnnotation&) const { return Label::of("Move comment"); }
    Label operator()(const SetAnnotationPoints&) const { return Label::of("Reshape comment"); }
    Label operator()(const SetPopup& e) const {
        if (e.rect) return Label::of("Move comment pop-up");
        return Label::of(e.open == SetPopup::Open::Open ? "Open comment pop-up" : "Close comment pop-up");
    }
    Label operator()(const SetAnnotationRect&) const { return Label::of("Resize comment"); }
    Label operator()(const SetAnnotationStyle&) const { return properties(); }
    Label operator()(const SetAnnotationFill&) const { return properties(); }
    Label operator()(const SetPartOpacity&) const { return properties(); }
    Label operator()(const SetFontSize&) const { return properties(); }
    Label operator()(const SetBorderColour&) const { return properties(); }
    Label operator()(const SetBorderShape&) const { return properties(); }
    Label operator()(const SetAnnotationInfo&) const { return properties(); }
    Label operator()(const FillField& e) const { return Label::with("Fill in {name}", e.name); }
    Label operator()(const ResetFields&) const { return Label::of("Clear form"); }
    Label operator()(const AddField&) const { return Label::of("Add field"); }
    Label operator()(const SetFieldProperties&) const {
        return Label::of("Change field properties");
    }
    Label operator()(const SetFieldImage& e) const {
        return Label::with("Set the image of {name}", e.name);
    }
    Label operator()(const SetFieldImageObject& e) const {
        return Label::with("Set the image of {name}", e.name);
    }
    Label operator()(const DuplicateField&) const { return Label::of("Duplicate field"); }
    Label operator()(const DeleteField&) const { return Label::of("Delete field"); }
    Label operator()(const DeleteWidget&) const { return Label::of("Delete field"); }
    Label operator()(const SetTabOrder&) const { return Label::of("Set tab order"); }
    Label operator()(const SetInitialView&) const { return Label::of("Change initial view"); }
    Label operator()(const AddPrinterMarks&) const { return Label::of("Add printer marks"); }
    Label operator()(const FixHairlines&) const { return Label::of("Fix hairlines"); }
    Label operator()(const AddAttachment& e) const { return Label::with("Attach {name}", e.name); }
    Label operator()(const DeleteAttachment& e) const {
        return Label::with("Delete attachment {key}", e.name);
    }
    Label operator()(const ConvertColours&) const { return Label::of("Convert colours"); }
    Label operator()(const SetAttachmentDescription&) const {
        return Label::of("Edit attachment description");
    }
    Label operator()(const AutotagText&) const { return Label::of("Automatically tag text"); }
    Label operator()(const SetAltText&) const { return Label::of("Set alternate text"); }
    Label operator()(const TagFormFields&) const { return Label::of("Tag form fields"); }
    Label operator()(const SetTagProperty&) const { return Label::of("Change tag properties"); }
    Label operator()(const MoveTag&) const { return Label::of("Move object"); }
    Label operator()(const MarkDecorative&) const { return Label::of("Mark figure as decorative"); }
    Label operator()(const MarkArtifact&) const { return Label::of("Mark content as artifact"); }
    Label operator()(const LayoutTableToBlocks&) const {
        return Label::of("Change tag properties");
    }
    Label operator()(const SetDocumentScript& e) const {
        return Label::of(e.script ? "Edit document JavaScript" : "Delete document JavaScript");
    }
    Label operator()(const SetFieldScript& e) const {
        return Label::with("Edit script of {name}", e.name);
    }
    Label operator()(const ConvertToPdfA& e) const {
        return Label::with(
            "Save as {level}",
            std::string(dovel_preflight::Level::from_number(e.level).value_or(dovel_preflight::Level::A2b).text()));
    }
    Label operator()(const RemoveStandardId& e) const {
        return Label::with("Remove {standard} identification", e.pdfx ? "PDF/X" : "PDF/A");
    }
    Label operator()(const ApplyScriptChanges&) const { return Label::of("Run JavaScript"); }
    Label operator()(const RunXfaEvent&) const { return Label::of("Run form script"); }
    Label operator()(const AddOcrText&) const { return Label::of("Recognize text"); }
    Label operator()(const CleanScan&) const { return Label::of("Enhance scanned file"); }
    Label operator()(const ReplaceLine&) const { return Label::of("Edit text"); }
    Label operator()(const ChangePageImage& e) const { return Label::of(image_label(e.change)); }
    Label operator()(const MoveObjects& e) const {
        return plural("Move object", "Move objects", e.objects.size());
    }
    Label operator()(const DeleteObjects&) const { return Label::of("Delete content"); }
    Label operator()(const RewriteParagraph&) const { return Label::of("Edit text"); }
    Label operator()(const PrepareGroupedText&) const { return Label::of("Prepare grouped text"); }
    Label operator()(const RegisterTextFont&) const { return Label::of("Load document font"); }
    Label operator()(const MoveInTabOrder&) const { return Label::of("Set tab order"); }
    Label operator()(const SetCalculationOrder&) const {
        return Label::of("Set calculation order");
    }
    Label operator()(const AddHeaderFooter& e) const {
        return Label::of(e.update ? "Update header & footer" : "Add header & footer");
    }
    Label operator()(const AddWatermark& e) const {
        return Label::of(e.update ? "Update watermark" : "Add watermark");
    }
    Label operator()(const AddBackground& e) const {
        return Label::of(e.update ? "Update background" : "Add background");
    }
    Label operator()(const RemoveMarks& e) const { return Label::of(marks_label(e.kind)); }
    Label operator()(const AddText&) const { return Label::of("Add text"); }
    Label operator()(const AddImage&) const { return Label::of("Add image"); }
    Label operator()(const UpdateAdded&) const { return Label::of("Edit content"); }
    Label operator()(const DeleteAdded&) const { return Label::of("Delete content"); }
    Label operator()(const ReplaceAddedImage&) const { return Label::of("Replace image"); }
    Label operator()(const PasteAdded&) const { return Label::of("Paste"); }
    Label operator()(const PasteObjects&) const { return Label::of("Paste"); }
    Label operator()(const ApplyRedactions&) const { return Label::of("Apply redactions"); }
    Label operator()(const ClearRedactionMarks&) const {
        return Label::of("Remove redaction marks");
    }
    Label operator()(const AddLink&) const { return Label::of("Add link"); }
    Label operator()(const SetLink&) const { return Label::of("Change link properties"); }
    Label operator()(const DeleteLink&) const { return Label::of("Delete link"); }
    Label operator()(const RemoveAllLinks&) const { return Label::of("Remove all links"); }
    Label operator()(const AddLinks& e) const {
        return plural("Create link", "Create links", e.links.size());
    }
    Label operator()(const ImportData& e) const {
        return Label::with("Import {name}", e.file.name);
    }
    Label operator()(const PasteComments&) const { return Label::of("Paste comments"); }
    Label operator()(const RemoveHidden&) const { return Label::of("Remove hidden information"); }
    Label operator()(const Sanitize&) const { return Label::of("Sanitize document"); }
    Label operator()(const ConvertToStaticForm&) const {
        return Label::of("Convert to a static form");
    }
    Label operator()(const Flatten& e) const {
        if (e.comments && !e.fields) return Label::of("Flatten comments");
        if (e.fields && !e.comments) return Label::of("Flatten form fields");
        return Label::of("Flatten");
    }
    Label operator()(const FlattenFillSign&) const { return Label::of("Flatten Fill & Sign"); }
    Label operator()(const Protect&) const { return Label::of("Protect with password"); }
    Label operator()(const RemoveSecurity&) const { return Label::of("Remove security"); }
    Label operator()(const Batch& e) const { return Label::of(e.label); }

    static Label properties() { return Label::of("Change comment properties"); }
};

}  // namespace

#define DOVEL_EDIT_KIND_CTOR(name) \
    Edit::Edit(name kind) : v(std::move(kind)) {}
DOVEL_EDIT_KINDS(DOVEL_EDIT_KIND_CTOR)
Edit::Edit(Batch kind) : v(std::move(kind)) {}
#undef DOVEL_EDIT_KIND_CTOR

Edit::Edit(const Edit&) = default;
Edit::Edit(Edit&&) noexcept(std::is_nothrow_move_constructible_v<Variant>) = default;
Edit& Edit::operator=(const Edit&) = default;
Edit& Edit::operator=(Edit&&) noexcept(std::is_nothrow_move_assignable_v<Variant>) = default;
Edit::~Edit() = default;

std::string_view Edit::kind_name() const { return kNames[v.index()]; }

Label Edit::label() const { return std::visit(LabelOf{}, v); }

}  // namespace dovel_engine::edit
