// Edit requests: every change to an open document is one `Edit`, a tagged
// request of 116 kinds in a fixed order (tag 0 `RotatePages` to tag 115
// `Batch`), each carrying the arguments of the operation that executes it and
// named in the undo history by `Edit::label`.
//
// Pages are 0-based, geometry is in PDF user space, files are shared byte
// buffers with their names. Requests are plain values: copying one copies its
// members (a batch its member requests) and shares the byte buffers.
//
// Page boxes, transitions, the opening view, bookmark trees and label
// styles are page organisation's own types.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "cos/bytes.h"
#include "annot/links.h"
#include "annot/types.h"
#include "cos/obj_ref.h"
#include "cos/object.h"
#include "edit/added/types.h"
#include "edit/hairlines.h"
#include "edit/marks.h"
#include "edit/objects/objects.h"
#include "edit/printer_marks.h"
#include "edit/text/blocks.h"
#include "engine/doc_state.h"
#include "engine/history.h"
#include "engine/pictures.h"
#include "engine/protection.h"
#include "engine/text_style_bookmarks.h"
#include "forms/author.h"
#include "forms/scripting.h"
#include "forms/value.h"
#include "measure/annotation.h"
#include "measure/scale.h"
#include "ocr/ocr.h"
#include "organize/boxes.h"
#include "organize/labels.h"
#include "organize/outline_io.h"
#include "organize/transition.h"
#include "organize/view.h"
#include "redact/sanitize.h"

namespace dovel_engine::object_clip {
struct ObjectClip;
}

namespace dovel_engine::edit {

using dovel_cos::object::ObjRef;
using Pages = std::vector<std::uint64_t>;
using Bytes = dovel_cos::bytes::Buffer;
using Rect = std::array<double, 4>;
using Point = std::array<double, 2>;
using Colour = std::array<float, 3>;
using BookmarkPath = std::vector<std::uint64_t>;
using pictures::MarkFile;

// ---- values of page organisation ----

using dovel_organize::boxes::BoxChange;
using dovel_organize::boxes::PageBox;
using dovel_organize::transition::Transition;
using dovel_organize::transition::TransitionSpec;
// One bookmark of an exchanged tree.
using OutlineNode = dovel_organize::outline_io::OutlineNode;
using LabelStyle = dovel_organize::labels::LabelStyle;
using dovel_organize::view::InitialView;

// A comment is named by its page and its position in the page's /Annots
// (both 0-based): every item of the array counts.
struct CommentRef {
    std::uint64_t page = 0;
    std::uint64_t index = 0;  // 0-based position in the page's /Annots
};
// A structure tag is named by its object number and generation.
using TagRef = ObjRef;

// ---- the kinds, in tag order ----

struct RotatePages { Pages pages; std::int64_t degrees = 90; };
struct DeletePages { Pages pages; };
struct MovePages { Pages pages; std::uint64_t target = 0; };
struct ReversePages { Pages pages; };
struct InsertBlankPage { std::uint64_t position = 0; double width = 612; double height = 792; };
struct DuplicatePages { Pages pages; std::optional<std::uint64_t> position; };
struct ReplacePages { Pages pages; MarkFile source; Pages source_pages; };
struct SetPageBoxes { Pages pages; PageBox box = PageBox::CropBox; BoxChange change; };
struct SetTransitions { Pages pages; TransitionSpec transition; };
struct SetInfo { std::string key; std::string value; };
struct InsertPagesFromFile {
    MarkFile source;
    std::optional<Pages> source_pages;  // all pages when absent
    std::uint64_t position = 0;
    bool keep_field_names = false;
    std::optional<std::string> password;
};
struct AddBookmark {
    BookmarkPath parent;
    std::uint64_t position = 0;
    std::string title;
    std::uint64_t page = 0;
    std::optional<double> left;
    std::optional<double> top;
};
struct RenameBookmark { BookmarkPath path; std::string title; };
struct DeleteBookmark { BookmarkPath path; };
struct MoveBookmark { BookmarkPath path; BookmarkPath new_parent; std::uint64_t position = 0; };
struct SetBookmarkDestination { BookmarkPath path; std::uint64_t page = 0; };
struct SetBookmarkColour { BookmarkPath path; std::optional<std::array<double, 3>> colour; };
struct SetBookmarkStyle { BookmarkPath path; std::optional<bool> bold; std::optional<bool> italic; };
struct ImportBookmarks {
    std::vector<OutlineNode> nodes;
    BookmarkPath parent;
    std::uint64_t position = 0;
    bool replace = false;
};
struct BookmarksFromStructure {};
struct BookmarksFromTextStyles { std::vector<text_style_bookmarks::TextStyle> levels; };
// Page labels for the pages from `from` to `to` (both included); no style
// labels them with the prefix alone.
struct NumberPages {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::optional<LabelStyle> style = LabelStyle::Decimal;
    std::string prefix;
    std::uint32_t first = 1;
};
struct AddMeasurement { dovel_measure::NewMeasurement measurement; };
struct SetMeasurementScale {
    std::uint64_t page = 0;
    Rect viewport{};
    dovel_measure::Scale scale;
    std::string name;
};
struct AddAnnotation { dovel_annot::types::NewAnnotation annotation; };
struct AddPictureStamp {
    std::string name;    // the stamp's name (/Name DVCustom...), its contents
    MarkFile picture;
    std::string author;  // its subject
    std::optional<std::string> line;  // the text under the picture
    std::uint64_t page = 0;
    Rect box{};  // a point when both corners coincide
};
struct Add3DModel {
    std::uint64_t page = 0;
    MarkFile model;
    std::optional<MarkFile> poster;
    Rect rect{};
    std::uint8_t activation = 0;  // explicit, page opens, page visible
    std::string description;
};
struct DeleteAnnotation { CommentRef comment; };
struct SetAnnotationText { CommentRef comment; std::string text; };
struct Reply { CommentRef comment; std::string text; std::string author; };
enum class ReviewState : std::uint8_t { None, Accepted, Rejected, Cancelled, Completed };
struct SetReviewState { CommentRef comment; ReviewState state = ReviewState::None; std::string author; };
struct EraseInk { CommentRef comment; std::vector<Point> path; double width = 1; };
struct AddTextReplacement {
    std::uint64_t page = 0;
    std::vector<std::array<double, 8>> quads;
    std::string replacement;
    std::string author;
    dovel_annot::types::Style strike_style;
    dovel_annot::types::Style caret_style;
};
struct SetMarked { CommentRef comment; bool marked = true; std::string author; };
struct SetLocked { CommentRef comment; bool locked = true; };
struct MoveAnnotation { CommentRef comment; Point offset{}; };
struct SetAnnotationPoints { CommentRef comment; std::vector<Point> points; };
// Adds, moves, opens or closes a comment's pop-up.
struct SetPopup {
    enum class Open : std::uint8_t { Close, Open, Leave };
    CommentRef comment;
    std::optional<Rect> rect;  // where the pop-up goes (it is made when missing)
    Open open = Open::Leave;
};
struct SetAnnotationRect { CommentRef comment; Rect rect{}; };
// A style change of comments: each given part is changed, the rest kept.
struct SetAnnotationStyle {
    std::vector<CommentRef> comments;
    std::optional<std::array<double, 3>> colour;
    std::optional<double> opacity;
    std::optional<double> width;
    std::optional<std::vector<dovel_annot::types::LineEnding>> endings;
};
struct SetAnnotationFill { CommentRef comment; std::optional<Colour> fill; };
struct SetPartOpacity { CommentRef comment; std::optional<double> fill; std::optional<double> text; };
struct SetFontSize { CommentRef comment; float size = 12; };
struct SetBorderColour { CommentRef comment; std::optional<Colour> colour; };
struct SetBorderShape { CommentRef comment; std::uint8_t shape = 0; };
struct SetAnnotationInfo {
    CommentRef comment;
    std::optional<std::string> author;
    std::optional<std::string> subject;
    std::optional<dovel_annot::types::NoteIcon> icon;  // sticky notes only
};
struct FillField { std::string name; dovel_forms::FieldValue value; };
struct ResetFields { std::optional<std::vector<std::string>> names; };  // all when absent
struct AddField {
    std::optional<std::string> name;  // the form layer's default name when absent
    dovel_forms::author::NewField field;
    std::uint64_t page = 0;           // 0-based
    Rect rect{};                      // x0 y0 x1 y1 in user space
};
struct SetFieldProperties {
    std::string name;
    std::optional<ObjRef> widget;  // the field itself when absent
    // In an allocation of its own: the request is large beside the other kinds.
    std::shared_ptr<const dovel_forms::author::FieldProps> props;
};
struct SetFieldImage { std::string name; MarkFile picture; };
struct SetFieldImageObject { std::string name; ObjRef field; MarkFile picture; };
struct DuplicateField { std::string name; std::vector<std::pair<std::uint64_t, Rect>> targets; };
struct DeleteField { std::string name; };
struct DeleteWidget { std::string name; std::uint64_t widget = 0; };
enum class TabOrder : std::uint8_t { Row, Column, Structure, Unspecified };
struct SetTabOrder { Pages pages; TabOrder order = TabOrder::Unspecified; };
struct SetInitialView { InitialView view; };
struct AddPrinterMarks {
    dovel_edit::printer_marks::PrinterMarks marks;
    Pages pages;
    bool replace = true;
};
struct FixHairlines { Pages pages; dovel_edit::hairlines::Hairlines settings; };
struct AddAttachment {
    std::string name;
    Bytes contents;
    std::optional<std::string> description;
    std::optional<std::string> mime;
};
struct DeleteAttachment { std::string name; };
struct ConvertColours {
    Pages pages;
    std::uint8_t target = 0;  // the device space
    bool keep_black = true;
    bool images = true;
    bool annotations = false;  // comment and field appearances too
};
struct SetAttachmentDescription { std::string name; std::optional<std::string> description; };
struct AutotagText {};
struct SetAltText { std::uint32_t figure = 0; std::optional<std::string> text; };
struct TagFormFields {};
struct SetTagProperty { TagRef tag; std::string property; std::optional<std::string> value; };
struct MoveTag { TagRef tag; TagRef sibling; bool before = true; };
struct MarkDecorative { std::uint32_t figure = 0; };
struct MarkArtifact { TagRef tag; };
struct LayoutTableToBlocks { TagRef table; };
struct SetDocumentScript { std::string name; std::optional<std::string> script; };
struct SetFieldScript { std::string name; std::string event; std::optional<std::string> script; };
struct ConvertToPdfA { std::uint8_t level = 0; };  // 0 PDF/A-2b, 1 PDF/A-3b, 2 PDF/A-2u, 3 PDF/A-3u
struct RemoveStandardId { bool pdfx = false; };   // PDF/A when clear
struct ApplyScriptChanges { std::vector<dovel_forms::scripting::FieldChange> changes; };
struct RunXfaEvent { std::string node; std::string event; };
// Recognised words written as a page's invisible text layer (the OCR-text
// edit, "Recognize text").
struct AddOcrText {
    std::uint64_t page = 0;
    std::vector<dovel_ocr::PlacedWord> words;
    bool replace = false;  // the page's earlier text layers go first
};
// Cleaned scans: each image object replaced by its new stream
// ("Enhance scanned file").
struct CleanScan { std::vector<std::pair<ObjRef, dovel_cos::object::Stream>> images; };
struct ReplaceLine { std::uint64_t page = 0; std::uint64_t line = 0; std::string text; };
struct ChangePageImage { std::uint64_t page = 0; std::uint64_t image = 0; doc_state::ImageEdit change; };
// Page objects as the object listing names them; the offset in user space.
using ObjectTarget = dovel_edit::objects::ObjectTarget;
struct MoveObjects { std::uint64_t page = 0; std::vector<ObjectTarget> objects; Point offset{}; };
// Sorted, without duplicates.
struct DeleteObjects { std::uint64_t page = 0; std::vector<ObjectTarget> selection; };
struct RewriteParagraph {
    std::uint64_t page = 0;
    std::uint64_t paragraph = 0;      // index into the page's grouped paragraphs
    std::optional<std::string> text;  // none: the paragraph keeps its text
    dovel_edit::text::blocks::BlockStyle style;
    // The colour behind the paragraph as sampled, and whether the request
    // asked for no style change.
    std::optional<std::array<double, 3>> background;
    bool keep_style = false;
    // The text colour was sampled, not asked for: visible text keeps the
    // colours each of its runs is drawn in.
    bool sampled_colour = false;
};
struct PrepareGroupedText { std::uint64_t page = 0; };
struct RegisterTextFont { std::uint64_t page = 0; MarkFile font; };
struct MoveInTabOrder { std::string name; bool later = true; };
struct SetCalculationOrder { std::vector<std::string> names; };
struct AddHeaderFooter { Pages pages; dovel_edit::marks::HeaderFooter settings; bool update = false; };
// The settings' picture is filled in from the picture source, when given.
struct AddWatermark {
    Pages pages;
    dovel_edit::marks::Watermark settings;
    std::optional<MarkFile> picture;
    bool update = false;
};
// The settings' picture is filled in from the picture source, when given.
struct AddBackground {
    Pages pages;
    dovel_edit::marks::Background settings;
    std::optional<MarkFile> picture;
    bool update = false;
};
enum class MarkKind : std::uint8_t { HeaderFooter, Watermark, Background, PrinterMarks };
struct RemoveMarks { MarkKind kind = MarkKind::HeaderFooter; };
// Added text boxes and pictures; an item is named by its 0-based page and
// its 0-based index among the page's added items.
using AddedText = dovel_edit::added::types::AddedText;
using AddedContent = dovel_edit::added::Content;
struct AddText { std::uint64_t page = 0; AddedText text; };
struct AddImage { std::uint64_t page = 0; MarkFile picture; std::optional<Rect> rect; };
struct UpdateAdded { std::uint64_t page = 0; std::uint64_t item = 0; AddedContent content; };
struct DeleteAdded { std::uint64_t page = 0; std::uint64_t item = 0; };
struct ReplaceAddedImage { std::uint64_t page = 0; std::uint64_t item = 0; MarkFile picture; };
// A copied item with its new box; a picture carries its picture file.
struct PasteAdded {
    std::uint64_t page = 0;
    AddedContent content;
    std::optional<MarkFile> picture;
};
// A copied selection shared with the clipboard; the offset in user space.
struct PasteObjects {
    std::uint64_t page = 0;
    Point position{};
    std::shared_ptr<const object_clip::ObjectClip> objects;
};
// The marks on the listed pages (0-based); every mark when absent.
struct ApplyRedactions { std::optional<std::vector<std::size_t>> pages; };
struct ClearRedactionMarks { std::optional<std::vector<std::size_t>> pages; };
struct AddLink {
    std::uint64_t page = 0;
    Rect rect{};
    dovel_annot::links::LinkAction action;
    dovel_annot::links::LinkStyle style;
};
struct SetLink {
    CommentRef link;
    std::optional<Rect> rect;
    std::optional<dovel_annot::links::LinkAction> action;
    std::optional<dovel_annot::links::LinkStyle> style;
};
struct DeleteLink { CommentRef link; };
struct RemoveAllLinks { std::optional<Pages> pages; };  // all when absent
struct AddLinks { std::vector<dovel_annot::links::NewLinks> links; dovel_annot::links::LinkStyle style; };
struct ImportData { MarkFile file; };
struct PasteComments { std::string xfdf; std::uint64_t page = 0; std::optional<Point> offset; };
struct RemoveHidden { std::vector<dovel_redact::sanitize::Hidden> kinds; };
struct Sanitize {};
struct ConvertToStaticForm {};
struct Flatten { bool comments = true; bool fields = true; };
struct FlattenFillSign {};
struct Protect { protection::Protection settings; };
struct RemoveSecurity {};
struct Edit;
struct Batch { std::string label; std::vector<Edit> edits; };

#define DOVEL_EDIT_KINDS(X)                                                                     \
    X(RotatePages) X(DeletePages) X(MovePages) X(ReversePages) X(InsertBlankPage)               \
    X(DuplicatePages) X(ReplacePages) X(SetPageBoxes) X(SetTransitions) X(SetInfo)              \
    X(InsertPagesFromFile) X(AddBookmark) X(RenameBookmark) X(DeleteBookmark) X(MoveBookmark)   \
    X(SetBookmarkDestination) X(SetBookmarkColour) X(SetBookmarkStyle) X(ImportBookmarks)       \
    X(BookmarksFromStructure) X(BookmarksFromTextStyles) X(NumberPages) X(AddMeasurement)       \
    X(SetMeasurementScale) X(AddAnnotation) X(AddPictureStamp) X(Add3DModel)                    \
    X(DeleteAnnotation) X(SetAnnotationText) X(Reply) X(SetReviewState) X(EraseInk)            \
    X(AddTextReplacement) X(SetMarked) X(SetLocked) X(MoveAnnotation) X(SetAnnotationPoints)    \
    X(SetPopup) X(SetAnnotationRect) X(SetAnnotationStyle) X(SetAnnotationFill)                 \
    X(SetPartOpacity) X(SetFontSize) X(SetBorderColour) X(SetBorderShape)                       \
    X(SetAnnotationInfo) X(FillField) X(ResetFields) X(AddField) X(SetFieldProperties)          \
    X(SetFieldImage) X(SetFieldImageObject) X(DuplicateField) X(DeleteField) X(DeleteWidget)    \
    X(SetTabOrder) X(SetInitialView) X(AddPrinterMarks) X(FixHairlines) X(AddAttachment)        \
    X(DeleteAttachment) X(ConvertColours) X(SetAttachmentDescription) X(AutotagText)            \
    X(SetAltText) X(TagFormFields) X(SetTagProperty) X(MoveTag) X(MarkDecorative)               \
    X(MarkArtifact) X(LayoutTableToBlocks) X(SetDocumentScript) X(SetFieldScript)               \
    X(ConvertToPdfA) X(RemoveStandardId) X(ApplyScriptChanges) X(RunXfaEvent) X(AddOcrText)     \
    X(CleanScan) X(ReplaceLine) X(ChangePageImage) X(MoveObjects) X(DeleteObjects)              \
    X(RewriteParagraph) X(PrepareGroupedText) X(RegisterTextFont) X(MoveInTabOrder)             \
    X(SetCalculationOrder) X(AddHeaderFooter) X(AddWatermark) X(AddBackground) X(RemoveMarks)   \
    X(AddText) X(AddImage) X(UpdateAdded) X(DeleteAdded) X(ReplaceAddedImage) X(PasteAdded)     \
    X(PasteObjects) X(ApplyRedactions) X(ClearRedactionMarks) X(AddLink) X(SetLink)             \
    X(DeleteLink) X(RemoveAllLinks) X(AddLinks) X(ImportData) X(PasteComments) X(RemoveHidden)  \
    X(Sanitize) X(ConvertToStaticForm) X(Flatten) X(FlattenFillSign) X(Protect)                 \
    X(RemoveSecurity)

#define DOVEL_EDIT_KIND_TYPE(name) name,
#define DOVEL_EDIT_KIND_ENUM(name) name,

// One edit request.
struct Edit {
    using Variant = std::variant<DOVEL_EDIT_KINDS(DOVEL_EDIT_KIND_TYPE) Batch>;
    enum class Kind : std::uint8_t { DOVEL_EDIT_KINDS(DOVEL_EDIT_KIND_ENUM) Batch };
    static constexpr std::size_t kKinds = 116;

    Variant v;

    // One constructor a kind, each compiled once in edit.cpp: a constructor
    // template instantiated the variant's converting constructor, a
    // recursion as deep as the kind's tag, in every file for every kind it
    // makes.
#define DOVEL_EDIT_KIND_CTOR(name) Edit(name kind);
    DOVEL_EDIT_KINDS(DOVEL_EDIT_KIND_CTOR)
    Edit(Batch kind);
#undef DOVEL_EDIT_KIND_CTOR

    // Copies, moves and destruction are compiled once, in edit.cpp: inline,
    // each of them instantiated the variant's operations for every kind and
    // its members in every file that passes a request around.
    Edit(const Edit&);
    Edit(Edit&&) noexcept(std::is_nothrow_move_constructible_v<Variant>);
    Edit& operator=(const Edit&);
    Edit& operator=(Edit&&) noexcept(std::is_nothrow_move_assignable_v<Variant>);
    ~Edit();

    Kind kind() const { return static_cast<Kind>(v.index()); }
    template <class T>
    const T* get() const {
        return std::get_if<T>(&v);
    }
    // The kind's name as spelled in code ("RotatePages").
    std::string_view kind_name() const;
    // The label of the undo step this request makes.
    history::Label label() const;
};

#undef DOVEL_EDIT_KIND_TYPE
#undef DOVEL_EDIT_KIND_ENUM

static_assert(std::variant_size_v<Edit::Variant> == Edit::kKinds);

}  // namespace dovel_engine::edit
