// The state of one open document, the notices of its last open or edit, and
// small services that put document facts into words and fields.
//
// Field names follow the open path that fills them: `file_bytes` are the
// bytes the inspection model and the signature list were made from (the
// source bytes), `display_generation` is the change counter, `edit_path_names`
// are the changed XFA names, `content_refresh_pending` the content-refreshed
// flag.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "annot/info.h"
#include "cos/bytes.h"
#include "audit/finding.h"
#include "a11y/alt.h"
#include "a11y/rules.h"
#include "a11y/tags.h"
#include "annot/links.h"
#include "annot/model3d.h"
#include "crypt/types.h"
#include "edit/added/types.h"
#include "engine/autotag.h"
#include "engine/printcheck.h"
#include "engine/office_format.h"
#include "engine/disk_stamp.h"
#include "engine/export_source.h"
#include "engine/rich_copy.h"
#include "engine/text_listing.h"
#include "engine/pictures.h"
#include "engine/signature_image.h"
#include "engine/text_preview.h"
#include "edit/images/listing.h"
#include "edit/text/editor.h"
#include "engine/text_style_bookmarks.h"
#include "edit/text/session.h"
#include "engine/error.h"
#include "engine/history.h"
#include "engine/js.h"
#include "forms/actions/actions.h"
#include "forms/appearance/layout.h"
#include "forms/field.h"
#include "redact/sanitize.h"
#include "js/session.h"
#include "preflight/declared.h"
#include "preflight/verify.h"
#include "render/inspect.h"
#include "render/raster.h"
#include "render/raster/pool.h"
#include "sign/pdf.h"
#include "measure/list.h"
#include "measure/scale.h"
#include "measure/snap.h"
#include "sign/pdf/listing.h"
#include "sign/pdf/types.h"
#include "sign/status_layers.h"
#include "xfa/model.h"
#include "xfa/report.h"

namespace dovel_engine::find_replace {
struct Query;
struct All;
struct First;
struct Nothing;
struct Replacement;
using Which = std::variant<All, First, Nothing>;
}  // namespace dovel_engine::find_replace

namespace dovel_compare {
struct Word;
}

namespace dovel_create::extract {
struct ImageFile;
}

namespace dovel_render::inspect::core {
struct PendingStructure;
}

namespace dovel_engine::document {

using Bytes = dovel_cos::bytes::Buffer;
using DocId = std::uint64_t;

// An undrawable character in a comment or a form field.
struct TextNotice {
    std::optional<std::string> field;  // absent for a comment
    std::uint64_t page = 0;
    char32_t character = 0;
    bool redrawn_elsewhere = false;

    // The notice's sentence.
    std::string message() const;
    bool operator==(const TextNotice&) const = default;
};

// Something the user should know after an edit that succeeded.
struct EditNotice {
    struct BackdropLeftOff {
        std::vector<std::uint64_t> pages;
    };
    struct RedactedTextElsewhere {
        // bookmark titles, attachments, comments, other metadata streams,
        // private data of other applications, scripts, form fields, named
        // destinations
        std::array<std::uint64_t, 8> counts{};
        bool not_searched = false;
        // Each place counted, as (kind: the index of its count above,
        // number of the object it is in, 0 for none), the first 1,000;
        // `places_cut` when there were more.
        std::vector<std::pair<std::uint8_t, std::uint32_t>> places;
        bool places_cut = false;
    };
    // Images and paths a redaction removed whole because a mark touched
    // them: (1-based page, images, paths) in page order.
    struct RemovedWhole {
        std::vector<std::array<std::uint64_t, 3>> pages;
    };
    // Invisible text (recognised text layers) that removing hidden text
    // took out: (1-based page, words) in page order.
    struct TextLayersRemoved {
        std::vector<std::array<std::uint64_t, 2>> pages;
    };
    struct XmpRemoved {
        std::uint8_t pdfa = 0;  // 0 no change, 1 written back, 2 couldn't be kept
        std::uint8_t pdfua = 0;
    };
    // Imported field values that were not set: the sentence saying which
    // and why.
    struct ValuesNotSet {
        std::string sentence;
    };
    // A field script that failed while the edit ran: the sentence naming
    // the field, the event and the error.
    struct ScriptFailed {
        std::string sentence;
    };
    // Signed signature fields whose widgets copied pages left off: their
    // full names in page order.
    struct SignaturesLeftOff {
        std::vector<std::string> fields;
    };
    std::variant<TextNotice, BackdropLeftOff, RedactedTextElsewhere, XmpRemoved, ValuesNotSet, ScriptFailed, RemovedWhole,
                 TextLayersRemoved, SignaturesLeftOff>
        kind;

    // The notice's sentence, as edit results report it.
    std::string message() const;
};

// A character for a notice: between double quotes (quote, backslash and
// unprintable characters escaped), then " (U+XXXX)".
std::string notice_character(char32_t c);
// Text between double quotes with the same escaping.
std::string notice_quoted(std::string_view text);
// Page indexes as 1-based numbers with runs merged: 0, 1, 2, 6 give "1-3, 7".
std::string page_ranges(const std::vector<std::uint64_t>& pages);

// What a document's protection is: the method's text ("RC4, 40-bit",
// "RC4, 128-bit", "AES, 128-bit", "AES, 256-bit", "Attachments only"), the
// permissions, whether owner rights were obtained with nothing pending, and
// whether the protection is a pending one set by an edit.
struct SecuritySummary {
    std::string method;
    dovel_crypt::Permissions permissions;
    bool full_access = false;
    bool pending = false;
};

// The text of a path for names, JSON and messages: its bytes as UTF-8, each
// invalid sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// One document-information entry to complete: which `DocInfo` entry, and the
// value read from the Info dictionary (none when empty after trimming).
struct InfoField {
    std::optional<std::string> dovel_render::inspect::DocInfo::*entry;
    std::optional<std::string> value;
};

// A summary whose structure pass is put off until it is first wanted (see
// `Document::info`).
struct PendingSummary;

// A dynamic XFA form as its file holds it (its placeholder page and its
// packets), kept while the editor works on the layout the opening made of
// it: a save or an optimised copy of the form unchanged since then writes
// this, so that only what was asked changes and the form stays dynamic.
struct OwnForm {
    Bytes bytes;
    dovel_cos::document::Document cos;
    std::uint64_t pages = 0;  // the pages of `cos`, which a saved copy is checked for
    Bytes layout;             // the opening's layout, which the editor read from then
};

// The state of one open document; owns its editor, render pool and caches.
struct Document {
    dovel_render::raster::pool::RenderPool render_pool;
    dovel_render::raster::RenderConfig render_config;
    std::string name;
    js::JsOutput js_output;
    std::vector<std::string> warnings;
    std::vector<EditNotice> notices;
    // What the last edit's PDF/A conversion repaired, one line a repair;
    // empty after any other edit.
    std::vector<std::string> conversion_changes;
    // Kept as the file system's path, so a name that is not valid UTF-8
    // still names the same file; text only for names, JSON and messages.
    std::optional<std::filesystem::path> path;
    // The file at `path` as it was when last read or written by this
    // document; a save over it first checks that it is still that file.
    std::optional<disk_stamp::Stamp> file_stamp;
    std::optional<std::string> render_password;
    std::optional<std::string> read_only_reason;  // present exactly when there is no editor
    std::optional<history::Editor> editor;
    std::optional<dovel_xfa::Report> xfa_report;
    std::shared_ptr<const OwnForm> xfa_own_form;
    Bytes file_bytes;
    Bytes display_bytes;
    // The last refresh's opening of the file bytes without a password, kept
    // while the display bytes are those same bytes: a one-shot render of
    // them (a paragraph's colours) draws from it instead of opening them
    // again. Null otherwise.
    std::shared_ptr<const lurra_syntax::pdf::Pdf> display_pdf;
    std::shared_ptr<const std::vector<dovel_forms::Field>> fields;
    std::shared_ptr<const std::vector<dovel_sign::pdf::SignatureInfo>> signatures;
    std::shared_ptr<const dovel_sign::pdf::types::TrustStore> trust_store;
    std::shared_ptr<const dovel_sign::status_layers::StatusCaptions> status_captions;
    std::shared_ptr<dovel_sign::pdf::listing::DigestCache> digest_cache;
    dovel_js::session::SharedScriptSession script_session;
    std::set<std::string> edit_path_names;
    DocId id = 0;
    std::uint64_t display_generation = 0;
    // Filled on first use by `added`, also through a const document.
    mutable std::optional<dovel_edit::added::types::MarkerScan> marker_scan;
    std::optional<std::vector<dovel_annot::links::LinkItem>> links;
    double script_zoom = 100.0;
    std::size_t script_page = 0;
    std::shared_ptr<const dovel_xfa::model::Template> xfa_template;
    bool dirty = false;
    bool xfa_scripts_off = false;
    bool content_refresh_pending = false;

    // The document's summary. After opening, its structure part (labels,
    // outline, comments, fields, fonts...) may still be pending: `info` and
    // `info_for_change` finish it first; `page_count` and `encrypted` never
    // need it.
    const dovel_render::inspect::DocInfo& info() const;
    dovel_render::inspect::DocInfo& info_for_change();
    // Replaces the summary (and any pending part of it).
    void set_info(dovel_render::inspect::DocInfo info);
    // `info` as `inspect_pending` gave it with its pending pass; the
    // document information entries `fill` are stored where the finished
    // summary's are empty.
    void set_pending_info(dovel_render::inspect::DocInfo info,
                          std::unique_ptr<dovel_render::inspect::core::PendingStructure> pass,
                          std::vector<InfoField> fill);
    // `info` as `inspect_pending` gave it with its pending pass, which
    // `after` completes once finished (a refresh's layers shown, noted
    // warnings and document information); without a pending pass at once.
    void set_pending_refresh(dovel_render::inspect::DocInfo info,
                             std::unique_ptr<dovel_render::inspect::core::PendingStructure> pass,
                             std::function<void(dovel_render::inspect::DocInfo&)> after);
    // Whether part of the summary is still to be read.
    bool info_pending() const { return pending_summary_ != nullptr; }
    // Lets go of the part of the summary still to be read, unread, for a
    // state whose summary is never read: the summary keeps what it holds
    // (its pages), and the reading its pending part kept is freed.
    void drop_pending_summary() { pending_summary_.reset(); }
    // False where the summary, finished, is sure to list no layers (told
    // without finishing it where it is pending).
    bool summary_may_list_layers() const;
    std::size_t page_count() const { return summary_.pages.size(); }
    bool encrypted() const { return summary_.encrypted; }
    // The summary's pages: their sizes, boxes and turns are final; while the
    // summary is pending their labels are the page numbers.
    const std::vector<dovel_render::inspect::model::PageInfo>& pages() const { return summary_.pages; }
    // Sets the summary's file size, which finishing keeps as it is set.
    void set_file_size(std::uint64_t size) { summary_.file_size = size; }
    // The finished summary's `encrypted` where it is known without finishing
    // a pending summary; none where only finishing tells.
    std::optional<bool> finished_encrypted() const;

    // The reason operations that need the editor give ("" when none is
    // recorded).
    std::string read_only_text() const { return read_only_reason.value_or(""); }
    // Any listed signature field holds a signature.
    bool signed_() const;

    // ---- queries (queries.cpp) ----
    // Permissions: an opened handler that withholds the right, without owner
    // rights, says no; a document without an editor allows copying and
    // printing unless it is encrypted, and nothing else.
    bool can_unlock() const;
    bool allows_copying() const;
    bool allows_printing() const;
    bool allows_modification() const;
    // "the document's security settings don't allow copying text and images;
    // open it with the owner password to make this change"
    std::expected<void, error::EditError> check_copying() const;
    // The words of every page of the current state (the display bytes), in
    // reading order, page after page; pages whose text can't be had add
    // none. `words_within` appends to `out` and stops, giving false, as
    // soon as `out` would pass `limit` words.
    std::vector<dovel_compare::Word> words() const;
    bool words_within(std::vector<dovel_compare::Word>& out, std::uint64_t limit) const;
    // The text styles of the document's first 5000 pages, the largest first;
    // empty without an editor or when copying text is not allowed.
    std::vector<text_style_bookmarks::TextStyleUse> text_styles() const;
    std::optional<SecuritySummary> security_summary() const;
    std::vector<std::string> repair_log() const;
    std::vector<std::size_t> revision_ends() const;
    // The objects of the COS document that fail to load, each tried first.
    std::vector<std::string> unreadable_objects() const;
    // The bytes of the last open or save (the file bytes without an editor).
    Bytes saved_bytes() const;
    // The dynamic XFA form as its file holds it, while the editor holds the
    // layout exactly as the opening made it (nothing edited, or every edit
    // undone); null otherwise.
    const OwnForm* unchanged_own_form() const;
    bool is_signed() const { return signed_(); }
    // The content the program added to pages (page-mark kinds and added
    // items), scanned on first use and kept until a refresh resets it.
    const dovel_edit::added::types::MarkerScan& added() const;
    // Redact annotations of the inspection model.
    std::size_t redaction_marks() const;
    // The hidden information of all nine kinds, or of the chosen ones,
    // counted without changing the document; empty without an editor.
    dovel_redact::sanitize::Counts hidden_info() const;
    dovel_redact::sanitize::Counts hidden_info_of(std::span<const dovel_redact::sanitize::Hidden> kinds) const;
    // The editable properties of the comment at a 0-based page and /Annots
    // position; none without an editor or a comment there.
    std::optional<dovel_annot::info::Props> comment_props(std::size_t page, std::size_t position) const;
    // The text lines of a 0-based page; empty on any error or without an editor.
    std::vector<dovel_edit::text::lines::TextLine> text_lines(std::size_t page) const;
    // A copy of the page's paragraphs from the editor's cache; empty on any
    // error or without an editor.
    std::vector<dovel_edit::text::blocks::TextBlock> text_blocks(std::size_t page) const;
    // The fonts the inline editor offers on a 0-based page; empty on any
    // error or without an editor.
    std::vector<dovel_edit::text::editor::TextEditorFont> text_editor_fonts(std::size_t page) const;
    // Where a proposed rewrite of a paragraph would stand; nothing changes.
    std::expected<dovel_edit::text::session::ParagraphLayout, std::string> text_edit_layout(
        std::size_t page, std::size_t paragraph, std::string_view text,
        const dovel_edit::text::blocks::BlockStyle& style) const;
    // Editing previews, each a private copy written in memory: the page
    // without a paragraph, without its `index`-th added item (which must be
    // text: "the selected added item is not text"), or without a picture
    // signature or initials stamp (none when the comment is no such stamp).
    // "the document can't be read" without an editor; the layers'
    // sentences; an internal fault as its text.
    std::expected<text_preview::TextEditPreview, std::string> text_edit_preview(std::uint64_t page,
                                                                                std::size_t paragraph) const;
    std::expected<text_preview::TextEditPreview, std::string> added_text_preview(std::uint64_t page,
                                                                                 std::uint64_t index) const;
    std::expected<std::optional<signature_image::ImageSignaturePreview>, std::string> image_signature_preview(
        std::uint64_t page, std::uint64_t index) const;
    // The picture file of the `index`-th added item of a 0-based page:
    // refused without the right to copy, and with "item {} on page {} is not
    // an added image" for anything but an added picture.
    std::expected<pictures::MarkFile, std::string> added_image_file(std::uint64_t page, std::uint64_t index) const;
    // The 0-based /Annots positions of the page's 3D annotations, and the
    // model of one of them; "the document can't be read" without an editor,
    // else the annotation layer's refusal as text.
    std::expected<std::vector<std::uint64_t>, std::string> model_3d_annotations(std::uint64_t page) const;
    std::expected<dovel_annot::model3d::Model3d, std::string> model_3d(std::uint64_t page,
                                                                        std::uint64_t index) const;
    // The faux-redaction audit of the document's COS document: "the
    // document can't be read" without one; an audit error with its text.
    std::expected<std::vector<dovel_audit::AuditFinding>, error::EditError> audit_redactions() const;
    // The plan of a find and replace over the 0-based pages (any order,
    // repeats and pages past the end allowed): the edit repeating each
    // paragraph rewrite that succeeded on a private copy, the pages it
    // changes, and the matches replaced and skipped by reason. Errors: no
    // editable document (its recorded reason), a permission refusing text
    // edits, "there is nothing to find".
    std::expected<find_replace::Replacement, error::EditError> plan_replace(
        std::vector<std::uint64_t> pages, const find_replace::Query& query, const find_replace::Which& which,
        const std::optional<std::map<std::uint64_t, std::uint64_t>>& counts,
        std::size_t max_rewrites_per_page = 1000) const;
    // What automatic tagging would propose for a 0-based page: "page {} is
    // outside the document", "the document can't be read", or the
    // paragraph reader's and the preview's messages.
    std::expected<autotag::AutotagPreview, std::string> autotag_preview(std::uint64_t page) const;
    // The accessibility checker's report on the COS document; none without
    // one.
    std::optional<dovel_a11y::Report> accessibility_check(const dovel_a11y::Options& options) const;
    // The tagged figures with their alternate text; empty without a COS
    // document.
    std::vector<dovel_a11y::alt::Figure> figures() const;
    // The structure tags in document order; empty without a COS document.
    std::vector<dovel_a11y::tags::TagInfo> tags() const;
    // The marked content one tag owns directly; empty without a COS
    // document, else the listing's refusal for a reference that is no tag.
    std::expected<std::vector<dovel_a11y::tags::TagContentItem>, dovel_a11y::tags::TagError> tag_content(
        std::uint32_t object, std::uint16_t generation) const;
    // The edit that fixes a rule (primary language, title, tab order),
    // returned, not applied; other rules are refused by name. The text is
    // trimmed first.
    std::expected<edit::Edit, std::string> accessibility_fix(dovel_a11y::Rule rule,
                                                             std::optional<std::string_view> text) const;
    // Measurement on a 0-based page: the scale in effect at a user-space
    // point (1/72 inch per point where no viewport holds it), and points
    // converted between the displayed page (points from the top-left, y
    // down) and user space. "the document can't be read" without a COS
    // document, else the measurement layer's message.
    std::expected<dovel_measure::Scale, std::string> measurement_scale(std::uint64_t page,
                                                                       const dovel_measure::Point& point) const;
    std::expected<dovel_measure::Point, std::string> measurement_to_user(std::uint64_t page,
                                                                         const dovel_measure::Point& view) const;
    std::expected<dovel_measure::Point, std::string> measurement_to_view(std::uint64_t page,
                                                                         const dovel_measure::Point& user) const;
    // The measurements of the document's dimension annotations, with those
    // that can't be read listed apart; "the document can't be read" without
    // a COS document.
    std::expected<dovel_measure::Listing, std::string> measurements() const;
    // The vector geometry a 0-based page draws, for snapping, read with the
    // default limits and built afresh on each call; "the document can't be
    // read" without a COS document, else the measurement layer's message.
    std::expected<dovel_measure::snap::Geometry, std::string> measurement_paths(std::uint64_t page) const;
    // The standards the document declares; nothing declared without a COS
    // document.
    dovel_preflight::Declared standards() const;
    // The PDF/A findings of the document at `level`; without a COS document
    // the one finding that the file can't be read, with the reason.
    std::vector<dovel_preflight::Issue> pdfa_verify(dovel_preflight::Level level) const;
    // The print-readiness report; only the "document" finding and the
    // unreadable file's PDF/A finding without a COS document. Never fails
    // and changes nothing.
    printcheck::PrintReadiness print_readiness() const;
    // The images and Forms 0-based page `page` draws, in drawing order;
    // empty when the page can't be listed or there is no editor.
    std::vector<dovel_edit::images::PageImage> page_images(std::uint64_t page) const;
    // The file of the 0-based `image` of 0-based `page` (stored JPEG bytes or
    // a PNG), or the message why it can't be had: copying not allowed, no
    // such image, Form artwork, an image without an object, or the
    // conversion's own refusal.
    std::expected<dovel_create::extract::ImageFile, std::string> page_image_file(std::uint64_t page,
                                                                                 std::uint64_t image) const;
    // ---- office export (office_export.cpp) ----
    // Every page of the inspection model as the office export model, read
    // from the editable COS document (no pages without one); pictures only
    // when asked for; scanned pages as `scanned` says.
    compare::OfficePages office_pages(bool with_pictures,
                                      compare::ScannedPages scanned = compare::ScannedPages::Text) const;
    // The whole document as one office file, with the pages that went past
    // a limit of the readers or of the writers' pictures. Never fails and
    // checks no permission.
    compare::OfficeExport export_office_checked(compare::OfficeFormat format,
                                                compare::ScannedPages scanned = compare::ScannedPages::Text) const;
    // The current bytes, the render configuration and the page list, for
    // renderers and exports of their own. The pages' sizes, boxes and turns
    // are final; while the summary is pending their labels are the page
    // numbers.
    ExportSource export_source() const;
    // `display_pdf` when it is an opening of the current display bytes that
    // needs no password (the document a renderer of `export_source` would
    // open); null otherwise.
    std::shared_ptr<const lurra_syntax::pdf::Pdf> display_document() const;
    // The selected glyphs of a 0-based page (indices into `text`, in the
    // order given) as styled HTML; the copying refusal when not allowed.
    // `walk`, when given, finds the page (one walk of the page tree for the
    // pages of one listing); it must be over this document's editing copy.
    std::expected<rich_copy::RichCopy, error::EditError> rich_copy(
        std::uint64_t page, const dovel_render::text::PageText& text, std::span<const std::size_t> selection,
        text_listing::PageWalk* walk = nullptr) const;
    // The two halves of `rich_copy`: the page's styles (read without the
    // copying check), then the copy made with them (with it).
    rich_copy::PageStyles rich_styles(std::uint64_t page, text_listing::PageWalk* walk = nullptr) const;
    std::expected<rich_copy::RichCopy, error::EditError> rich_copy_with(
        const rich_copy::PageStyles& styles, const dovel_render::text::PageText& text,
        std::span<const std::size_t> selection) const;
private:
    // Finishes the pending summary into `summary_`.
    void finish_summary() const;
    // `redaction_marks` read while the summary is pending, leaving it so;
    // none where only finishing it tells.
    std::optional<std::size_t> pending_redaction_marks() const;

    mutable dovel_render::inspect::DocInfo summary_;
    // Shared by copies of the document: the first to finish keeps the
    // finished summary for the others.
    mutable std::shared_ptr<PendingSummary> pending_summary_;

public:
    // The trigger actions of the field's first widget; empty without an
    // editor or when they can't be read.
    dovel_forms::actions::TriggerActions field_actions(const std::string& name) const;
    // The (name, script) pairs of the document-level scripts, sorted; empty
    // without an editor.
    std::vector<std::pair<std::string, std::string>> document_scripts() const;
    // The first widget of the field named exactly `name` whose value does
    // not fit it, with the report; none without an editor or an overflow.
    std::optional<std::pair<dovel_forms::Widget, dovel_forms::appearance::Overflow>> field_overflow(
        std::string_view name) const;
    // `field_overflow` of each name, in order, through one index of the
    // field list.
    std::vector<std::optional<std::pair<dovel_forms::Widget, dovel_forms::appearance::Overflow>>> field_overflows(
        const std::vector<std::string>& names) const;
};

// The six keys "Title", "Author", "Subject", "Keywords", "Creator",
// "Producer", in this order, each with its `DocInfo` entry and the Info
// value with NUL characters and then white space removed from both ends.
std::vector<InfoField> info_fields(const dovel_cos::document::Document& cos);

// Stores each value of `info_fields` where the summary's entry is empty.
void fill_info(dovel_render::inspect::DocInfo& info, const dovel_cos::document::Document& cos);

// "PDF/A", "PDF/UA" or "PDF/A and PDF/UA": the standards whose flag equals
// `wanted`; none when neither does.
std::optional<std::string> standards_with(bool pdfa, bool pdfua, bool wanted);

// Password bytes as text for the page renderer: the bytes as UTF-8 when they
// are valid UTF-8, else decoded from PDFDocEncoding.
std::string render_password_text(std::span<const std::uint8_t> password);

// The user password the document's security handler recovered, as text for
// the page renderer; none without a handler or a recovered password.
std::optional<std::string> recovered_render_password(const dovel_cos::document::Document& cos);

// A one-shot renderer over the document's current bytes with the default
// configuration and the document's password; the display bytes' opening of
// the last refresh is reused when it is of these bytes and needs no
// password.
dovel_render::raster::PageRenderer one_shot_renderer(const Document& doc);

}  // namespace dovel_engine::document
