// The session: the one owner of every document open in a command run or an
// automation object, the settings all documents share, and the lookup every
// other session operation finds its document through.
//
// Used by one caller at a time; only the shared pointers handed to a
// document's render pool and script worker are seen by other threads.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compare/compare.h"
#include "create/source_kind.h"
#include "edit/convert_colours.h"
#include "engine/assemble.h"
#include "engine/bookmarks.h"
#include "engine/comments.h"
#include "engine/document.h"
#include "engine/edit.h"
#include "engine/edit/run.h"
#include "engine/error.h"
#include "engine/history.h"
#include "engine/open.h"
#include "engine/optimizer.h"
#include "engine/scan_clean.h"
#include "engine/scan_fields.h"
#include "engine/text_links.h"
#include "forms/actions/actions.h"
#include "forms/detect/detect.h"
#include "js/session.h"
#include "cos/file_id.h"
#include "organize/outline_io.h"
#include "print/settings.h"
#include "render/open_error.h"
#include "render/raster.h"
#include "sign/pdf/types.h"
#include "sign/pkcs12.h"
#include "sign/status_layers.h"
#include "xfdf/format.h"

namespace dovel_sign::pdf::signing {
struct SignedUpdate;
}

// Recognition types, declared in engine/ocr.h (which this header does not
// need in full).
namespace dovel_engine::ocr {
struct DocStamp;
struct OcrJob;
struct OcrPage;
struct OcrSettings;
}  // namespace dovel_engine::ocr

namespace dovel_engine::session {

using document::DocId;
// A source of seconds: the current time since 1970-01-01 00:00 UTC, or the
// local offset from UTC.
using Seconds = std::function<std::int64_t()>;

struct Date {
    std::int64_t year = 1970;
    unsigned month = 1;
    unsigned day = 1;
    bool operator==(const Date&) const = default;
};

// The date a PDF date of `seconds` (read as UTC) names, read back from its
// text; 1970-01-01 when the text doesn't read as a date.
Date date_of(std::int64_t seconds);

// The system's UTC time in whole seconds since 1970 (negative before 1970).
std::int64_t system_seconds();

// The current time from a clock when one is installed, else from the system
// time, where a time before 1970 gives 0.
std::int64_t current_secs(const Seconds& clock, std::int64_t system);

// Today's date: offset from `offset` when installed, else 0 with a clock,
// else the local zone's offset; seconds from the clock, else the system time
// (a system time before 1970 gives 1970-01-01).
Date today_from(const Seconds& clock, const Seconds& offset, std::int64_t system);

// The date text ("Jan 05, 2024") and time text ("3:07 pm") stamps show.
struct StampDateTime {
    std::string date;
    std::string time;
    bool operator==(const StampDateTime&) const = default;
};

// Characters (Unicode scalar values) a custom stamp's line keeps.
inline constexpr std::size_t kStampLineMax = 200;

// The stamp date and time for a clock and an offset source, either optional,
// with `system` as the system's UTC time in seconds (used without a clock;
// before 1970 every part is 0: "Jan 00, 0" and "12:00 am").
StampDateTime stamp_date_time_at(const Seconds& clock, const Seconds& offset, std::int64_t system);

// An open failure as the session reports it: "the password is incorrect" as
// its own kind, every other failure with its text.
error::EditError open_failure(const dovel_render::OpenError& e);

inline constexpr std::string_view kDefaultDateFormat = "m/d/yyyy";

// The seed every save of the session mixes into new file identifiers; fixed,
// so the same document saved twice gets the same identifier.
inline constexpr std::uint64_t kFileIdSeed = dovel_cos::writer::kFileIdSeed;

// Bytes of output one stream may decode to when saved bytes are reopened.
inline constexpr std::uint64_t kReopenDecodeLimit = 1073741824;

// A private copy of the document as it is now: the editor's COS document,
// else the file bytes reopened with the document's password; "the edited
// document could not be written: {}" when that fails.
std::expected<dovel_cos::document::Document, error::EditError> working_copy(const document::Document& doc);

// A size-reduced copy: its bytes, the identical resources merged and the
// images left as they were because one run may not decode more.
struct Reduced {
    document::Bytes bytes;
    std::uint64_t merged_objects = 0;
    std::uint64_t images_refused = 0;
};

// The field a script job runs for: its full name and, to tell fields of
// one name apart, its identity (object number × 65,536 + generation). No
// name: a document-level job.
struct ScriptTarget {
    std::optional<std::string> name;
    std::optional<std::uint64_t> identity;
};

// The document actions whose scripts the session runs, with their event
// names "Open", "WillSave" and "WillPrint".
enum class DocumentAction : std::uint8_t { Open, WillSave, WillPrint };
std::string_view action_name(DocumentAction action);

inline constexpr const char* kJavaScriptOff = "JavaScript is turned off (Preferences \u25b8 JavaScript)";
inline constexpr const char* kIdentityMismatch = "script field identity does not match the named field in this document";
inline constexpr const char* kCalculationLimit = "script calculation work limit exceeded";
inline constexpr const char* kResetCallLimit = "script reset call limit exceeded; no script edits were committed";
inline constexpr const char* kResetWorkLimit =
    "script reset work limit exceeded; use fewer reset calls or combine field selections";
// Limits of the resets one run may commit.
inline constexpr std::uint64_t kMaxResetRequests = 64;
inline constexpr std::uint64_t kMaxResetNames = 4096;
inline constexpr std::uint64_t kMaxResetWork = 8388608;

class Session {
public:
    Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    Session(Session&&) = default;
    Session& operator=(Session&&) = default;

    // ---- documents ----
    const std::vector<document::Document>& documents() const { return documents_; }
    document::Document* get(DocId id);
    const document::Document* get(DocId id) const;
    // The document, or "no such document"; "this document can't be edited:
    // {reason}" when it has no editor.
    std::expected<document::Document*, error::EditError> editable(DocId id);
    // ---- script jobs (script_jobs.cpp, field_triggers.cpp) ----
    // Runs one piece of document JavaScript on a working copy of the
    // document and commits what it changed (`apply_script_outcome`). A
    // target with a name makes a field event (default "Mouse Up"), one
    // without a document event (default "Console"); `at_open` marks the
    // jobs of opening. A push button of a laid-out XFA form with a click
    // script runs that script as a "Run form script" edit instead of the
    // source. Refusals, in order: "JavaScript is turned off
    // (Preferences ▸ JavaScript)", "no such document", "this document can't
    // be edited: {}", "script field identity does not match the named field
    // in this document", "document script runtime is
    // unavailable"; then those of committing. The runtime is replaced after
    // an abandoned worker or a failed commit. A run whose changes are
    // refused commits none of them (they are one edit); what it said (its
    // alerts, console lines and errors) stays in the document's collected
    // output and, given `refused`, is put there as an outcome.
    std::expected<dovel_js::model::Outcome, error::EditError> run_javascript_job(
        DocId id, std::string_view source, const ScriptTarget& target, dovel_js::session::Answers answers,
        std::optional<std::string_view> event, bool at_open,
        std::optional<dovel_js::model::Outcome>* refused = nullptr);
    std::expected<dovel_js::model::Outcome, error::EditError> run_javascript_answers_target(
        DocId id, std::string_view source, const ScriptTarget& target, dovel_js::session::Answers answers) {
        return run_javascript_job(id, source, target, std::move(answers), std::nullopt, false);
    }
    // Commits a finished run: its reset requests (each a "Clear form" edit,
    // none at open for a reset that changed nothing) and its field changes
    // measured after the resets, as one "Run JavaScript" undo step. Nothing
    // is committed for a run that did not complete. The reset limits (64
    // requests, 4,096 names, the work estimate) are checked before the
    // document is touched. The answer is the outcome without its resets.
    std::expected<dovel_js::model::Outcome, error::EditError> apply_script_outcome(
        DocId id, const std::vector<dovel_js::model::FieldState>& before, dovel_js::model::Outcome outcome,
        bool at_open);
    // Runs the scripts of a document action in order, each failure an error
    // line "{action} script: {text}"; only page, focus, zoom and highlight
    // requests are kept.
    js::JsOutput run_actions(DocId id, DocumentAction action, const std::vector<std::string>& scripts);
    // The same for the action's scripts in the document; empty with
    // JavaScript off, for an unknown document or an XFA form.
    js::JsOutput run_document_actions(DocId id, DocumentAction action);
    // Switches JavaScript for the session; turning it off gives every open
    // document a fresh script realm.
    void set_javascript(bool on);
    // Plays a widget trigger's JavaScript (in order; a failure becomes an
    // error line) and answers whether an edit changed the document. Pressed
    // triggers keep every request; the others' print, Save As, attachment
    // and panel requests become notes. False with JavaScript off, for an XFA
    // form, a document without an editor, a widget past the field's or one
    // without scripts; "there is no field named {}" for an unknown field.
    std::expected<bool, error::EditError> field_trigger_target(DocId id, std::string_view field,
                                                               std::optional<std::uint64_t> identity,
                                                               std::size_t widget, dovel_forms::actions::Trigger trigger);
    // Focus (or, with `blur`, blur) of a widget: the Focus or Blur trigger.
    // An XFA form with enter or exit scripts plays its own enter (exit) script
    // of the widget's node instead, as one edit through the script runner,
    // never the AcroForm triggers; false when that node has none.
    std::expected<bool, error::EditError> field_focus_target(DocId id, std::string_view field,
                                                             std::optional<std::uint64_t> identity,
                                                             std::size_t widget, bool blur);
    std::expected<bool, error::EditError> field_focus(DocId id, std::string_view field, std::size_t widget,
                                                      bool blur) {
        return field_focus_target(id, field, std::nullopt, widget, blur);
    }
    // The SOM expression of the XFA node whose preSign (postSign with `post`)
    // script belongs to the signature field; none with JavaScript off, for a
    // document without an XFA template or a field without that script.
    std::optional<std::string> sign_event_som(DocId id, std::string_view field, bool post) const;
    bool sign_event_scripted(DocId id, std::string_view field, bool post) const {
        return sign_event_som(id, field, post).has_value();
    }
    // Runs that script: false when there is none; "no such document".
    std::expected<bool, error::EditError> run_sign_event(DocId id, std::string_view field, bool post);
    // Moves the document's collected script output out, leaving it empty;
    // an unknown id gives empty lists.
    js::JsOutput take_js_output(DocId id);
    // Runs `op` with the document's collected script output set aside: the
    // output produced meanwhile is the answer, and the earlier collection is
    // put back. When `op` fails, what it produced joins the collection and
    // its error is the answer. An unknown id still runs `op`, with empty
    // output.
    std::expected<js::JsOutput, error::EditError> with_own_js_output(
        DocId id, const std::function<std::expected<void, error::EditError>(Session&)>& op);
    // Removes and drops the document; an unknown id changes nothing.
    void close(DocId id);
    DocId id_counter() const { return id_counter_; }

    // ---- time ----
    std::int64_t now_secs() const;
    Date today() const;
    void set_clock(Seconds clock) { clock_ = std::move(clock); }
    void set_utc_offset(Seconds offset) { utc_offset_ = std::move(offset); }

    // ---- stamp texts ----
    // The stamp date and time from the clock and the offset source: the
    // offset source, else 0 with a clock, else the local zone's offset.
    static StampDateTime stamp_date_time(const Seconds& clock, const Seconds& offset);
    // "By {author} at {time}, {date}", or "at {time}, {date}" when the
    // trimmed author is empty.
    std::string stamp_by_line(std::string_view author) const;
    // The trimmed template with "{name}", "{date}" and "{time}" replaced by
    // the trimmed author, the date and the time; at most 200 characters.
    std::string stamp_line(std::string_view templ, std::string_view author) const;

    // ---- render configuration ----
    std::optional<dovel_render::raster::RenderConfig> render_config(DocId id) const;
    // A copy with installed-font substitution on: every on-screen pool uses one.
    static dovel_render::raster::RenderConfig display_config(
        const dovel_render::raster::RenderConfig& config);

    // ---- layers ----
    // Switches the layer at `position` of the document's layer list on or
    // off for display only. False (nothing done) for an unknown document, a
    // position past the list or a flag that already has that value; else the
    // renderer gets the new choices and true is returned. The change counter
    // is not raised: the file does not change.
    bool set_layer_visible(DocId id, std::size_t position, bool on);
    // The same for a list of (position, flag), applied in order; the renderer
    // gets the new choices once, when any flag changed. True when one did.
    bool set_layers_visible(DocId id, const std::vector<std::pair<std::size_t, bool>>& changes);

    // Stores the document's reading colours for display. False (nothing
    // done) for an unknown document or a setting equal to the stored one;
    // else the render pool starts again with the new configuration and the
    // change counter goes up by one.
    bool set_reading_colors(DocId id, const dovel_render::reading::ReadingColors& colors);
    // Hides comments from the document's rendering (links and widgets stay),
    // or shows them again; false and nothing done as set_reading_colors.
    bool set_hide_comments(DocId id, bool hide);

    // ---- shared settings ----
    std::string_view date_format() const;
    // Checks the pattern and stores it trimmed ("m/d/yyyy" as unset); a
    // refusal keeps the old setting.
    std::expected<void, std::string> set_date_format(std::string_view format);
    const std::optional<std::string>& date_language() const { return date_language_; }
    // None unsets the language; a known code is stored as the table writes
    // it; anything else is refused with the list of codes.
    std::expected<void, std::string> set_date_language(std::optional<std::string_view> code);
    // Today's date text by the given format (checked) or the session's, in
    // the given language or the session's (an unknown code reads as "en").
    std::expected<std::string, std::string> today_text(std::optional<std::string_view> format,
                                                       std::optional<std::string_view> language) const;
    // As today_text, refused when the standard fonts can't write the text.
    std::expected<std::string, std::string> today_text_for_pdf(
        std::optional<std::string_view> format, std::optional<std::string_view> language) const;
    std::uint32_t script_time_scale() const { return script_time_scale_.value_or(1); }
    void set_script_time_scale(std::optional<std::uint32_t> s) { script_time_scale_ = s; }
    const std::shared_ptr<const dovel_sign::pdf::types::TrustStore>& trust_store() const {
        return trust_store_;
    }
    // ---- signing and validation (signing.cpp) ----
    // The signed file's bytes of the document as it stands; the open
    // document, its history and its dirty flag are unchanged.
    std::expected<document::Bytes, error::EditError> sign(DocId id, const dovel_sign::pkcs12::DigitalId& signer,
                                                          dovel_sign::pdf::types::SignOptions request);
    // The same signed file as an update of the document's bytes, not joined
    // (stored with `dovel_cos::writer::put_pieces`); once stored, the file
    // must pass `check_signed` before it is adopted.
    std::expected<dovel_sign::pdf::signing::SignedUpdate, error::EditError> sign_update(
        DocId id, const dovel_sign::pkcs12::DigitalId& signer, dovel_sign::pdf::types::SignOptions request);
    // Refuses a stored signed file (`written`) that does not read back with
    // the new signature of `update` in a field with its byte range.
    std::expected<void, error::EditError> check_signed(DocId id, const dovel_sign::pdf::signing::SignedUpdate& update,
                                                       document::Bytes written) const;
    // Adopts stored signed bytes as the document's baseline (as `mark_saved`)
    // and empties its undo and redo lists. Given the `update` the bytes were
    // stored from, and where they hold exactly its bytes, the listing that
    // follows takes the digest the signature signs instead of hashing the
    // signed file again; where the document also held no change of its own,
    // only what a new signature changes is read again.
    std::expected<void, error::EditError> mark_signed(DocId id, document::Bytes bytes,
                                                      std::optional<std::filesystem::path> path,
                                                      const dovel_sign::pdf::signing::SignedUpdate* update = nullptr);
    // "D:YYYYMMDDHHmmSS" of the local wall-clock time, then "Z" or the
    // offset as +HH'mm' (-HH'mm').
    std::string signing_date() const;
    // Validates the document's signatures again against `store` and draws
    // their status anew (display bytes and render pool); nothing else changes.
    void revalidate(document::Document& doc, std::shared_ptr<const dovel_sign::pdf::types::TrustStore> store);
    // Replaces the trusted certificates and revalidates every open document.
    void set_trusted_certificates(dovel_sign::pdf::types::TrustStore store);
    const std::shared_ptr<const dovel_sign::status_layers::StatusCaptions>& status_captions()
        const {
        return status_captions_;
    }
    void set_status_captions(std::shared_ptr<const dovel_sign::status_layers::StatusCaptions> c);
    // The time one session script job may take (10 seconds; tests and the
    // fuzz targets shorten it).
    void set_script_run_limit(std::chrono::nanoseconds limit) { script_run_limit_ = limit; }
    bool javascript_off() const { return javascript_off_; }
    void set_javascript_off(bool off) { javascript_off_ = off; }
    // Opening leaves a dynamic XFA form's own pages as its file holds them,
    // without laying the form out (a report that needs no laid-out page).
    void set_xfa_layout_off(bool off) { xfa_layout_off_ = off; }
    // Opening lays a dynamic XFA form out only as far as its first `pages`
    // pages (none: all of it), for a job that shows no page after them.
    void set_xfa_pages(std::optional<std::size_t> pages) { xfa_pages_ = pages; }
    // Opening writes a dynamic XFA form's pictures as placeholders at their
    // places, for a job that reads only text (the pages it shows are never
    // drawn or saved).
    void set_xfa_pictures_off(bool off) { xfa_pictures_off_ = off; }
    // Opening writes a dynamic XFA form's laid-out pages with uncompressed
    // streams (their pictures' samples as decoded), for a job that draws or
    // reads the pages and never saves the document or a copy of it: nothing
    // is compressed to be inflated again at once.
    void set_xfa_never_saved(bool never) { xfa_never_saved_ = never; }
    // Opening serves a job that reads or draws the pages of the documents
    // and asks the session for nothing else about them (see
    // `OpenContext::pages_only`).
    void set_pages_only(bool only) { pages_only_ = only; }
    bool script_switch() const { return script_switch_; }
    void set_script_switch(bool on) { script_switch_ = on; }
    bool field_highlighting() const { return field_highlighting_; }
    void set_field_highlighting(bool on) { field_highlighting_ = on; }

    // ---- opening ----
    open::OpenContext open_context() const;
    // Gives a prepared document the next id and adds it. Never fails.
    DocId commit_open(document::Document prepared);
    // Opens a document: prepares it under the fault guard (a fault is "the
    // file is not a readable PDF: reading it failed unexpectedly ({})"),
    // then commits it. A failure leaves the session unchanged and uses no id.
    std::expected<DocId, dovel_render::OpenError> open(
        std::string name, std::optional<std::filesystem::path> path, document::Bytes bytes,
        std::optional<std::string> password);
    // The same from the bytes and an outcome of their COS parse.
    std::expected<DocId, dovel_render::OpenError> open_parsed(
        std::string name, std::optional<std::filesystem::path> path, document::Bytes bytes,
        std::optional<std::string> password, open::Parsed parsed);
    // The state `open` would add for bytes opened without a password whose
    // inspection model is already `info`, under the same fault guard, without
    // adding it to the session or starting its render workers.
    std::expected<document::Document, dovel_render::OpenError> prepare_inspected(
        std::string name, document::Bytes bytes, dovel_render::inspect::DocInfo info) const;
    // Whether `open` of the bytes with the password would fail or give a
    // document that allows copying its content, without preparing the rest.
    bool copying_allowed(const document::Bytes& bytes, const std::optional<std::string>& password) const;
    // The inspection model of bytes opened with `password` (or none) and the
    // state `prepare_inspected` gives for it short of its display copy and
    // its signatures' listing, from one COS parse of the bytes; the state is
    // absent when its preparation faulted.
    std::expected<open::Inspected, dovel_render::OpenError> inspect_and_prepare(
        std::string name, document::Bytes bytes, const std::optional<std::string>& password = std::nullopt) const;
    // Bytes the program has just made: no path, no password; the document
    // starts dirty with its change counter raised.
    std::expected<DocId, dovel_render::OpenError> open_new(std::string name, document::Bytes bytes);
    // Revision `n` (from 1) of an open document as a new document named
    // "{stem} (revision {n}).pdf", from a copy of that prefix of its source
    // bytes, opened with the document's password. Errors: "no such
    // document", "the document has {} revision(s)", or the open error's text.
    std::expected<DocId, std::string> open_revision(DocId id, std::uint64_t n);

    // ---- saving (save.cpp) ----
    // The options of every save: the modification date of the current time
    // (none before 1970 without a clock), the fixed identifier seed, object
    // streams on; `update` leaves unlinked additions out of an update.
    dovel_cos::writer::WriteOptions write_options(bool update) const;
    // The document as an update of its own file: the baseline itself when
    // nothing changed; the source bytes of a read-only document. A signed
    // document whose changes need a whole new file is refused.
    std::expected<document::Bytes, error::EditError> save_bytes(DocId id);
    // The document written in full; refused for signed and read-only ones.
    std::expected<document::Bytes, error::EditError> save_full_bytes(DocId id);
    // A full write of a document outside the session, dated by `clock` (the
    // system time when empty).
    static std::expected<document::Bytes, error::EditError> write_unchecked(
        const Seconds& clock, const dovel_cos::document::Document& doc);
    // `write_unchecked` with the session clock, then the bytes reopened and
    // their pages checked. The document is made only to be written: it is
    // released once written, before the checks.
    std::expected<document::Bytes, error::EditError> write_new(dovel_cos::document::Document&& doc) const;
    // Reopens saved bytes and checks they hold the document's pages; changes
    // nothing.
    std::expected<void, error::EditError> check_save(DocId id, const document::Bytes& bytes) const;
    // `check_save`, giving the reopened document (none for a document
    // without an editor) for `mark_saved` of the same bytes to adopt.
    std::expected<std::optional<dovel_cos::document::Document>, error::EditError> check_save_reopened(
        DocId id, const document::Bytes& bytes) const;
    // Adopts saved bytes as the document's baseline; with a path, the path
    // and its file name become the document's. Clears the dirty flag.
    // `written_whole` says the bytes are `save_full_bytes`'s, unchanged;
    // `signature_added`, that they are known to be the document's file
    // followed by an update that adds a signature and nothing else;
    // `reopened`, the bytes as `check_save_reopened` reopened them (they are
    // reopened here otherwise).
    std::expected<void, error::EditError> mark_saved(DocId id, document::Bytes bytes,
                                                     std::optional<std::filesystem::path> path,
                                                     bool written_whole = false, bool signature_added = false,
                                                     std::optional<dovel_cos::document::Document> reopened = {});
    // The pending open password becomes the document's (and its renderer's).
    static void adopt_keys(document::Document& doc);
    // Drops the working render pool; display and source bytes become the
    // bytes the COS document reads.
    static void release_working(document::Document& doc);
    // Starts the display render pool again over the display bytes.
    static void show_released(document::Document& doc);
    // Rebuilds everything derived from the COS document (bytes, inspection
    // model, fields, signatures, display bytes, render pool).
    std::expected<void, error::EditError> refresh_with_indexes(document::Document& doc,
                                                               bool reset_marker_scan) const;

    // New entries of the inspection model's page list, by page index.
    using PagePatch = std::vector<std::pair<std::size_t, dovel_render::inspect::model::PageInfo>>;
    // `refresh_with_indexes` with the inspection model known: the model
    // before the edit with the pages of `pages` replaced is what reading the
    // new bytes would give, so they are not read.
    // With `field_values` (an edit that changed form field values alone),
    // only the parts of the model such an edit can alter are read again
    // where they can be read alone and the model holds no notes of its own
    // reading; everything else as before. With `plain_display`, the bytes
    // themselves are known to be what the display shows (nothing is drawn
    // and no status layer shown): the display copy is not made.
    std::expected<void, error::EditError> refresh_derived(document::Document& doc,
                                                          bool reset_marker_scan,
                                                          const PagePatch* pages,
                                                          bool field_values = false,
                                                          bool plain_display = false) const;

    // ---- editing (apply.cpp, refresh.cpp, refresh_pages.cpp) ----
    // Runs one edit on a copy of the document's COS document and, when it
    // succeeds, makes the copy current with one undo step, refreshed views
    // and the edit's notices on the document. A refused or failed edit
    // leaves the document's COS document, history, keys and dirty flag as
    // they were. Gives the text preparation's result for that edit.
    std::expected<std::optional<dovel_edit::text::forms::Preparation>, error::EditError>
    apply_reporting(DocId id, edit::Edit edit);
    // `apply_reporting` without its result.
    std::expected<void, error::EditError> apply(DocId id, edit::Edit edit);
    // What fixing the hairlines of `pages` would change: the fixer run on a
    // throwaway copy of the document's current state; zeros when it fails.
    dovel_edit::hairlines::HairlineCounts count_hairlines(DocId id, std::span<const std::uint64_t> pages,
                                                          const dovel_edit::hairlines::Hairlines& settings) const;
    // What converting the colours of `pages` would change, measured the
    // same way, images recoloured by the optimiser's image recolourer.
    dovel_edit::convert_colours::ColourCounts count_colours(DocId id, std::span<const std::uint64_t> pages,
                                                            const dovel_edit::convert_colours::ColourOptions& options) const;
    // The document's links (`dovel_annot::links::list` of its current state),
    // built on first use and kept until an edit refreshes the document.
    std::expected<const std::vector<dovel_annot::links::LinkItem>*, error::EditError> links(DocId id);
    // What one address scan takes in at most: glyphs and addresses of one
    // page (beyond them the page gives nothing more) and addresses in all.
    struct UrlLimits {
        std::size_t page_glyphs = 200'000;
        std::size_t page_addresses = 512;
        std::size_t total = 100'000;
    };
    // The web and e-mail addresses written in the page text of every page,
    // each with its line rectangles in user space, the parts under existing
    // links left out. Empty for an unknown document.
    std::vector<dovel_annot::links::NewLinks> find_urls(DocId id, const UrlLimits& limits);
    std::vector<dovel_annot::links::NewLinks> find_urls(DocId id) { return find_urls(id, UrlLimits{}); }
    // Pages one text-link scan reads at most, and the count of addresses
    // after whose page it stops.
    static constexpr std::uint64_t kTextLinkPages = 100;
    static constexpr std::size_t kTextLinkStop = 2'000;
    // The web and e-mail addresses written in the page text from page
    // `first` (0-based) on, with their line rectangles in the page view,
    // those touching a link of the inspection model left out; at most
    // kTextLinkPages pages, and no page after the one that brings the count
    // to kTextLinkStop. Empty for an unknown document.
    dovel_engine::text_links::TextLinkScan text_links(DocId id, std::uint64_t first);
    // Swaps the newest undo (redo) step back in and gives its label.
    std::expected<history::Label, error::EditError> undo(DocId id);
    std::expected<history::Label, error::EditError> redo(DocId id);
    // Rebuilds what an edit of the given scope can have changed.
    std::expected<void, error::EditError> refresh_scoped(document::Document& doc,
                                                         history::Scope scope) const;
    // After a content refresh (which keeps the inspection model) the font
    // list may be out of date: reads it again from the source bytes, keeping
    // the rest of the model; a failed reading keeps the old list. Does
    // nothing for an unknown id or without a pending content refresh.
    void refresh_fonts(DocId id);
    // The refresh after an edit of the whole document's scope: for page
    // edits whose effect on the inspection model is known (pages turned),
    // that model is updated in place of reading the new bytes; every other
    // edit gets the full refresh. Both give the same document state.
    std::expected<void, error::EditError> refresh_after(document::Document& doc,
                                                        const edit::Edit& edit) const;
    // The edited bytes become the source: their size, the signatures listed
    // again (when there are any), the display bytes and a new render pool.
    void show_edited(document::Document& doc, document::Bytes bytes) const;
    // The refresh after a comment edit: the comment list, form fields,
    // signatures and display bytes read again from the COS document.
    std::expected<void, error::EditError> refresh_comments(document::Document& doc) const;
    // The refresh after an edit of page content (none: any content edit).
    std::expected<void, error::EditError> refresh_content(document::Document& doc,
                                                          const edit::Edit* edit) const;
    // (added content may change, page marks may change) for an edit; both
    // true without one.
    static std::pair<bool, bool> content_refresh_lists(const edit::Edit* edit);

    // ---- creating (create.cpp) ----
    // Pages and type size of documents made from text (US Letter, 11 points).
    static constexpr double kTextPageWidth = 612;
    static constexpr double kTextPageHeight = 792;
    static constexpr double kTextSize = 11;
    // `count` empty pages of one size, written and checked; refused with
    // "invalid page size or count" outside 3..14,400 points or 1..10,000 pages.
    std::expected<document::Bytes, error::EditError> create_blank(double width, double height,
                                                                  std::uint64_t count) const;
    // The text laid out on US Letter pages at 11 points under the title;
    // a text no built-in face can draw is refused naming its character.
    std::expected<document::Bytes, error::EditError> create_from_text(std::string_view title,
                                                                      std::string_view text) const;
    // One page per image of the (file name, bytes) list (every TIFF page),
    // at the given resolution or each image's own; written and checked.
    std::expected<document::Bytes, error::EditError> create_from_images_with_resolution(
        const std::vector<std::pair<std::string, document::Bytes>>& images,
        std::optional<double> dpi) const;

    // ---- converting other files to PDF (convert.cpp) ----
    // An input of any kind as PDF bytes, with its kind: a PDF proven to open
    // and allow taking pages (the same shared buffer comes back), an image
    // or a text file made into a new document, an office file converted
    // (refused when `refuse_office`). Refusals read "couldn't use {name}:
    // ...", creation refusals keep their own text.
    std::expected<std::pair<dovel_create::SourceKind, document::Bytes>, error::EditError> convert(
        const std::string& name, const document::Bytes& bytes, bool refuse_office) const;
    std::expected<std::pair<dovel_create::SourceKind, document::Bytes>, error::EditError> convert_to_pdf(
        const std::string& name, const document::Bytes& bytes) const;
    // A PDF (by its bytes, or a name ending in ".pdf" in any case when the
    // bytes are of no kind) as it is, unopened; anything else converted.
    std::expected<document::Bytes, error::EditError> as_pdf_with(const std::string& name,
                                                                 const document::Bytes& bytes,
                                                                 bool refuse_office) const;
    std::expected<document::Bytes, error::EditError> as_pdf(const std::string& name,
                                                            const document::Bytes& bytes) const;

    // A new PDF listing the document's comments in the sort order, titled
    // "Summary of Comments on {name}"; refused when the document doesn't
    // allow copying text and images.
    std::expected<document::Bytes, error::EditError> summarize_comments(DocId id,
                                                                        comments::SummarySort sort) const;

    // ---- form data and comment exchange (exchange.cpp) ----
    // The document's fields (and for XFDF and FDF its comments, as asked)
    // in a data format, from its current state; XDP is refused for a
    // document without an XFA form. The document is not changed.
    std::expected<document::Bytes, error::EditError> export_data(DocId id, dovel_xfdf::Format format,
                                                                 bool comments, bool fields) const;
    // The comments at the 0-based (page, index) pairs, or every comment for
    // an empty list, as XFDF.
    std::expected<document::Bytes, error::EditError> export_comments(
        DocId id, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& selection) const;

    // ---- printing (print.cpp) ----
    // The print-ready PDF of the document under the settings: refused when
    // the security settings forbid printing, rendered as pictures when they
    // allow only low-quality printing (or the settings ask for it), else a
    // private copy with missing appearances drawn, the layers as they print
    // and shown signature status layers, imposed on the sheets. The open
    // document is not changed.
    std::expected<std::vector<std::uint8_t>, error::EditError> print_pdf(
        DocId id, const dovel_print::settings::Settings& settings) const;

    // ---- combining, splitting, extracting (assemble.cpp) ----
    // Every input opened (first failure: "couldn't use {name}: {problem}")
    // before anything is combined; the new file written and checked. The
    // inputs are let go once combined.
    std::expected<document::Bytes, error::EditError> combine(std::vector<assemble::Source> sources) const;
    // Each part opened with its own password, then reduced to its pages.
    std::expected<assemble::Combined, error::EditError> combine_unlocked_reporting(
        const std::vector<assemble::CombinePart>& parts, const assemble::Passwords& passwords,
        bool merge_fields) const;
    // Parts with equal keys share one document, opened once with the first
    // such part's password; a part past the end of `keys` stands alone.
    std::expected<assemble::Combined, error::EditError> combine_grouped_reporting(
        const std::vector<assemble::CombinePart>& parts, const std::vector<std::uint64_t>& keys,
        const assemble::Passwords& passwords, bool merge_fields) const;
    // The document's checks (it exists, can be edited, may be split) and
    // its ranges; nothing is written. Parts are then made one at a time
    // with `split_part`, so a caller holds one part at a time.
    std::expected<std::vector<assemble::PageRange>, error::EditError> split_plan(
        DocId id, const assemble::SplitRule& rule) const;
    // The same for parts near `limit` bytes: every page measured as a
    // one-page file, a new part started before a page that would take a
    // non-empty part over the limit.
    std::expected<std::vector<assemble::PageRange>, error::EditError> split_by_size_plan(
        DocId id, std::uint64_t limit) const;
    // One range [start, end) of the document's current state as a new,
    // checked file.
    std::expected<assemble::SplitPart, error::EditError> split_part(DocId id,
                                                                    assemble::PageRange range) const;
    // The pages and bookmarks of the document's current state, after the
    // split's checks, for `split_part` below: a run of parts walks the page
    // tree and reads the outline once.
    std::expected<assemble::WalkedPages, error::EditError> split_pages(DocId id) const;
    // `split_part` with the pages `split_pages` gave for the same state.
    std::expected<assemble::SplitPart, error::EditError> split_part(DocId id, assemble::PageRange range,
                                                                    const assemble::WalkedPages& pages) const;
    // Plans the split, then hands each part to `take` as soon as it is
    // made; the first failure (of making a part, or of `take`) ends it.
    using PartSink = std::function<std::expected<void, error::EditError>(assemble::SplitPart)>;
    std::expected<void, error::EditError> split(DocId id, const assemble::SplitRule& rule,
                                                const PartSink& take) const;
    std::expected<void, error::EditError> split_by_size(DocId id, std::uint64_t limit,
                                                        const PartSink& take) const;
    // The listed pages, in order, as a new checked file.
    std::expected<document::Bytes, error::EditError> extract(
        DocId id, const std::vector<std::uint64_t>& pages) const;

    // ---- comparing documents (compare.cpp) ----
    // At most this many words are read from two documents being compared.
    static constexpr std::uint64_t kMaxCompareWords = 5'000'000;
    // The word comparison of two open documents, old first; both must allow
    // copying text and images. Refused past the word limit with "the
    // documents hold more than {limit} words together; compare smaller
    // documents".
    std::expected<dovel_compare::Comparison, error::EditError> compare(DocId old_id, DocId new_id) const;
    // The same, keeping only the changes whose new side touches one of the
    // 0-based pages (all changes for an empty list).
    std::expected<dovel_compare::Comparison, error::EditError> compare_pages(
        DocId old_id, DocId new_id, const std::vector<std::uint64_t>& pages) const;
    // The compare report as a new, checked PDF ("Compare Report", US Letter,
    // 11 points); no document changes.
    std::expected<document::Bytes, error::EditError> compare_report_of(
        DocId old_id, DocId new_id, const std::vector<std::uint64_t>& pages) const;
    std::expected<document::Bytes, error::EditError> compare_report(DocId old_id, DocId new_id) const {
        return compare_report_of(old_id, new_id, {});
    }
    // One comment per change on the new document, as one undo step "Mark
    // differences"; the number added (0 changes nothing).
    std::expected<std::uint64_t, error::EditError> mark_differences_of(DocId old_id, DocId new_id,
                                                                       const std::vector<std::uint64_t>& pages);
    std::expected<std::uint64_t, error::EditError> mark_differences(DocId old_id, DocId new_id) {
        return mark_differences_of(old_id, new_id, {});
    }
    // A region where the rendered pages differ: 0-based page and a rectangle
    // in the new page's user space.
    struct VisualDifference {
        std::uint64_t page = 0;
        std::array<double, 4> rect{};
        bool operator==(const VisualDifference&) const = default;
    };
    // The pages both documents have, rendered at `dpi` (clamped to 18 to
    // 150) and compared cell by cell.
    std::expected<std::vector<VisualDifference>, error::EditError> compare_visual(DocId old_id, DocId new_id,
                                                                                float dpi) const;
    static constexpr float kMinCompareDpi = 18, kMaxCompareDpi = 150;
    // A colour channel differing by more than this marks a cell.
    static constexpr std::uint8_t kCompareThreshold = 24;
    // Lowers the word limit of comparisons, for tests.
    void set_compare_word_limit(std::uint64_t limit) { compare_word_limit_ = limit; }

    // ---- field detection (detect_fields.cpp) ----
    // One detected blank: its 0-based page, the candidate (rectangle in the
    // page's user space) and the rotation its widget is turned by (the
    // page's rotation for blanks found in a scanned page's pixels, else 0).
    struct DetectedField {
        std::uint64_t page = 0;
        dovel_forms::detect::Candidate candidate;
        std::int64_t rotation = 0;
    };
    // Share of a page that images must cover for it to count as scanned.
    static constexpr double kScannedShare = 0.5;
    // Longest side in pixels, and largest scale, of a page rendered for its
    // pixel shapes.
    static constexpr double kDetectRenderSide = 3000;
    static constexpr double kDetectRenderScale = 2.0;
    // Text fields higher than this (wider, when turned by 90 or 270 degrees)
    // are added multi-line.
    static constexpr double kMultilineHeight = 30;
    // The resolution scanned pages without text of their own are recognised at.
    static constexpr float kDetectOcrDpi = 300;
    // The blanks of the given pages (0-based; empty: every page; pages past
    // the end skipped), named against the document's fields and each other.
    // Empty for an unknown document or one without an editor.
    std::vector<DetectedField> detect_fields_turned(DocId id, const std::vector<std::uint64_t>& pages);
    // The same as (page, candidate) pairs; the document is not changed.
    std::vector<std::pair<std::uint64_t, dovel_forms::detect::Candidate>> detect_fields(
        DocId id, const std::vector<std::uint64_t>& pages);
    // Adds every detected blank as a field in one undoable edit "Detect form
    // fields" and answers their names; nothing found adds nothing.
    std::expected<std::vector<std::string>, error::EditError> auto_detect_fields(
        DocId id, const std::vector<std::uint64_t>& pages);

    // ---- text recognition (ocr/job.cpp, ocr/words.cpp) ----
    // A recognition job over a snapshot of the document: the given 0-based
    // pages (empty: all) in the order given, each once, pages past the end
    // dropped. Nothing when no open document has the id.
    std::optional<ocr::OcrJob> ocr_job(DocId id, const std::vector<std::uint64_t>& pages,
                                       ocr::OcrSettings settings) const;
    // The placed words of recognised pages, in order, as boxes of the frame's
    // target space; words whose corners cannot be mapped, or under 4 points
    // tall, are left out.
    static std::vector<dovel_forms::detect::Word> recognized_words(const std::vector<ocr::OcrPage>& pages,
                                                                   const scan_fields::Frame& frame);
    static constexpr double kMinRecognizedHeight = 4;
    // The recognised words of one scanned page (a one-page job), in the frame.
    std::vector<dovel_forms::detect::Word> recognized_page_words(DocId id, std::uint64_t page,
                                                                 const scan_fields::Frame& frame);

    // ---- photographed and scanned pages (camera_page.cpp, scan_pages.cpp) ----
    // The corners of the photographed sheet on a 0-based page, in its user
    // space, top-left first as displayed; nothing when the document or page
    // is missing, the page can't be rendered or no sheet is found.
    std::optional<std::array<std::array<double, 2>, 4>> detect_camera_corners(DocId id, std::uint64_t page) const;
    // Replaces the page by the sheet inside `corners` (user space, any
    // order) straightened, in the look and level given, as one undoable
    // "Enhance camera image" step.
    std::expected<void, error::EditError> enhance_camera_page_at(DocId id, std::uint64_t page,
                                                                 const std::array<std::array<double, 2>, 4>& corners,
                                                                 camera_clean::Look look, std::uint8_t level);
    // The scan clean-up job of the given 0-based pages (empty: all).
    std::expected<scan_clean::ScanCleanJob, error::EditError> scan_clean_job(
        DocId id, const std::vector<std::uint64_t>& pages, const scan_clean::ScanCleanSettings& settings) const;
    // Applies a worked job's replacements as one "Enhance scanned file" step
    // (none when nothing changed), refused when the document was edited
    // since the job was made.
    std::expected<scan_clean::ScanCleanReport, error::EditError> apply_scan_clean(DocId id,
                                                                                 scan_clean::ScanCleanOutcome outcome);
    // Job, work and apply in a row, never cancelled.
    std::expected<scan_clean::ScanCleanReport, error::EditError> enhance_scanned_pages(
        DocId id, const std::vector<std::uint64_t>& pages, const scan_clean::ScanCleanSettings& settings);

    // ---- optimising (optimizer.cpp) ----
    // The optimisation job of the document's current state, the open
    // document left as it is. Refusals, in order: "no such document", a
    // signed document ("this document is signed: rewriting it would
    // invalidate its signatures (save it incrementally instead)"), "this
    // document can't be edited: {}".
    std::expected<optimizer::OptimizeJob, error::EditError> optimize_job(
        DocId id, const dovel_optimize::Settings& settings, std::vector<dovel_redact::sanitize::Hidden> hidden) const;
    // The job made and worked at once, never cancelled; an internal fault
    // gives its message ("unknown error" when it has none).
    std::expected<optimizer::OptimizeOutcome, error::EditError> optimized_bytes(
        DocId id, const dovel_optimize::Settings& settings, std::vector<dovel_redact::sanitize::Hidden> hidden) const;
    // `optimized_bytes` with exactly the Standard settings and nothing hidden
    // removed.
    std::expected<Reduced, error::EditError> reduced_bytes(DocId id) const;

    // ---- recognised text into documents (ocr/apply.cpp, ocr/editable.cpp) ----
    // Recognises the given 0-based pages (empty: all) and adds their words
    // as the invisible text layer in one "Recognize text" step; the page
    // results in step order, or why nothing was applied: "no such
    // document", the read-only reason, the engine choice's message or the
    // refused edit's text.
    std::expected<std::vector<ocr::OcrPage>, std::string> recognize_text(DocId id,
                                                                          const std::vector<std::uint64_t>& pages,
                                                                          ocr::OcrSettings settings);
    // One text-layer edit per page with words, applied together as one
    // "Recognize text" step (none when no page has words); the words counted
    // over every given page.
    std::expected<std::size_t, error::EditError> apply_ocr(DocId id, const std::vector<ocr::OcrPage>& pages);
    // `apply_ocr` of a result held back for review, refused when it belongs
    // to another document or its stamp has gone stale.
    std::expected<std::size_t, std::string> apply_ocr_checked(DocId id, const std::vector<ocr::OcrPage>& pages,
                                                              const ocr::DocStamp& stamp);
    // Why a result made from the stamp may no longer be applied; none while
    // it may.
    std::optional<std::string> stale_reason(const ocr::DocStamp& stamp) const;
    // A new document of visible, editable text: one page per page of the
    // document at its displayed size, holding the recognised words of that
    // page. The document and the session are left unchanged.
    std::expected<document::Bytes, std::string> editable_ocr_bytes(DocId id,
                                                                   const std::vector<ocr::OcrPage>& pages) const;

    // ---- bookmarks (assemble.cpp) ----
    std::optional<bookmarks::BookmarkPage> bookmark_page(DocId id, std::uint64_t offset,
                                                         std::uint64_t limit) const;
    // Empty for an unknown document.
    std::vector<bookmarks::SplitPoint> bookmark_splits(DocId id) const;
    std::optional<std::expected<dovel_organize::outline_io::OutlineTree,
                                dovel_organize::outline::OutlineError>>
    outline_tree(DocId id, const std::vector<std::uint64_t>& path) const;

    // The dispatcher edits run through; `run_edit` unless a test installs
    // another.
    using EditRunner = std::function<edit::run::Result(
        dovel_cos::document::Document&, const edit::Edit&, edit::run::EditCtx&)>;
    void set_edit_runner(EditRunner runner) { edit_runner_ = std::move(runner); }

private:
    // Adopts the session's status captions, drawing the layers again when
    // they changed and one is drawn.
    void adopt_status_captions(document::Document& doc);
    // The document-level scripts and Open action of a document just
    // committed, their output kept in its collected output.
    void run_opening_scripts(DocId id);

    std::vector<document::Document> documents_;
    std::optional<std::string> date_format_;
    std::optional<std::string> date_language_;
    std::optional<std::uint32_t> script_time_scale_;
    std::shared_ptr<const dovel_sign::pdf::types::TrustStore> trust_store_;
    std::shared_ptr<const dovel_sign::status_layers::StatusCaptions> status_captions_;
    DocId id_counter_ = 0;
    Seconds clock_;
    Seconds utc_offset_;
    EditRunner edit_runner_;
    std::chrono::nanoseconds script_run_limit_ = dovel_js::session::kRunLimit;
    bool javascript_off_ = false;
    bool xfa_layout_off_ = false;
    std::optional<std::size_t> xfa_pages_;
    bool xfa_pictures_off_ = false;
    bool xfa_never_saved_ = false;
    bool pages_only_ = false;
    bool script_switch_ = false;
    bool field_highlighting_ = false;
    std::uint64_t compare_word_limit_ = kMaxCompareWords;
};

}  // namespace dovel_engine::session
