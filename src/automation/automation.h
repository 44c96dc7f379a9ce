// The automation object: the state behind every automated front end (`run`,
// `batch`, `mcp`). It owns one session with every open document, the caches
// the tools keep across calls, the optional root folder and the optional
// read and write confinement roots. Every tool runs through `call`.
//
// Used on one thread, one call at a time; nothing here is locked.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "automation/confinement.h"
#include "platform/fd.h"
#include "platform/input.h"
#include "automation/error.h"
#include "automation/text_cache.h"
#include "engine/object_clip.h"
#include "engine/ocr.h"
#include "engine/session.h"
#include "platform/staging.h"
#include "preflight/verify.h"
#include "render/raster.h"

namespace dovel_forms::author {
struct FieldProps;
}

namespace dovel_automation {

using dovel_engine::document::DocId;
using error::ToolError;
using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// A PNG image a tool returns, with its size in pixels.
struct Image {
    SharedBytes png;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// One output item of a tool call.
using Content = std::variant<nlohmann::json, Image>;
using Output = std::expected<std::vector<Content>, ToolError>;

// A tool's answer of one JSON value, or its error.
inline Output one(std::expected<nlohmann::json, ToolError> value) {
    if (!value) return std::unexpected(value.error());
    std::vector<Content> out;
    out.emplace_back(std::move(*value));
    return out;
}

// The argument error of a path text holding a NUL character, which the
// system would read only up to the NUL.
std::expected<void, ToolError> refuse_nul(std::string_view given);

// The most text, in UTF-8 bytes, that one argument may put on a page (an
// added text box, a replacement, an edited line or paragraph): more than the
// largest page holds at a legible size, checked before any layout is made.
inline constexpr std::size_t kMaxPageText = 131'072;

// The argument error "{name} is {n} bytes of text; at most 131072 fit on a
// page" for a longer text.
std::expected<void, ToolError> refuse_long_text(std::string_view name, std::string_view text);

// A recognition kept between `ocr_words` and `ocr_review_apply`: the pages
// as they were listed and the guard of the document state they were read
// from. The guard is the recognition job's `DocStamp` (the document, the
// rendered byte snapshot compared by identity, the page and revision counts,
// and the change counter).
struct OcrReview {
    std::vector<dovel_engine::ocr::OcrPage> pages;
    dovel_engine::ocr::DocStamp guard;
    std::uint64_t id = 0;
};

// The most recognitions kept for review at once, one per document.
inline constexpr std::size_t kMaxOcrReviews = 8;

class Automation {
  public:
    Automation();
    Automation(const Automation&) = delete;
    Automation& operator=(const Automation&) = delete;
    Automation(Automation&&) = default;
    Automation& operator=(Automation&&) = default;

    // Runs one tool: checks the arguments against the catalogue entry, then
    // runs the tool. Null arguments count as an empty object.
    Output call(std::string_view name, const nlohmann::json& args);

    // ---- roots ----
    Automation& with_automation_roots(std::shared_ptr<const file_access::AutomationRoots> roots);
    const std::shared_ptr<const file_access::AutomationRoots>& roots() const { return roots_; }
    // The canonical root folder of `--root`.
    void set_root(std::filesystem::path root);
    const std::optional<std::filesystem::path>& root() const { return root_; }
    bool confined() const { return root_ || roots_; }

    // The path a tool uses for `given`: the text itself when neither a root
    // nor confinement roots are set, otherwise the canonical path that was
    // checked. Refusals are failures.
    // A path holding a NUL character is an argument error.
    std::expected<std::filesystem::path, ToolError> resolve_for(std::string_view given,
                                                                bool writing, bool may_be_missing);
    // Reads a resolved input file (at most 512 MiB); a confined path is
    // opened without following a link in its last component.
    std::expected<SharedBytes, ToolError> read_input(const std::filesystem::path& resolved) const;
    // The same with the failure's reason alone (no path in front).
    std::expected<SharedBytes, std::string> read_bytes(const std::filesystem::path& resolved) const;
    // A resolved input opened for reading (a regular file, opened as
    // read_input opens it) for a reader that takes only what it needs;
    // failures "{path}: {reason}".
    std::expected<dovel_platform::UniqueFd, ToolError> open_input(const std::filesystem::path& resolved) const;
    // The same opening with the reason alone (a missing file's error keeps
    // its code) and the opened file's identity: the one opening every tool
    // that reads a file it was given goes through, so a FIFO, a folder or a
    // device is refused with "not a regular file" and never blocks.
    std::expected<dovel_platform::input::Opened, dovel_platform::input::InputError> open_named(
        const std::filesystem::path& resolved, std::uint64_t limit = dovel_platform::input::kInputLimit) const;
    // The same, with the stamp of the file read, for a document opened from
    // it: a file of at most 256 KiB read whole, a larger one's bytes held as
    // `dovel_platform::input::hold_opened` holds them (mapped under a lease,
    // copied before the file changes; read whole where no lease can be had).
    struct StampedInput {
        dovel_engine::document::Bytes bytes;
        dovel_engine::disk_stamp::Stamp stamp;
    };
    std::expected<StampedInput, ToolError> read_stamped_input(
        const std::filesystem::path& resolved) const;
    // The folder a resolved path is opened beneath: the confinement root of
    // its direction, else the `--root` folder; null when unconfined. A
    // confined path whose root could not be held open is refused.
    std::expected<const dovel_platform::beneath::Root*, ToolError> held_root(bool writing) const;
    // Replaces a resolved output file atomically (paths::write_atomic),
    // beneath the held root when confined.
    std::expected<void, std::string> write_file(
        const std::filesystem::path& resolved, std::span<const std::uint8_t> bytes,
        const dovel_platform::staging::Replacement& replacement = {},
        dovel_platform::staging::Flush flush = dovel_platform::staging::Flush::Now) const;
    // Makes a resolved output folder and any missing above it, beneath the
    // held root when confined. Failure: "{folder}: {error}".
    std::expected<void, std::string> make_folders(const std::filesystem::path& resolved) const;
    // Writes an output file the caller named; gives the resolved path.
    std::expected<std::filesystem::path, ToolError> write_output(
        std::string_view given, std::span<const std::uint8_t> bytes);

    // The folders a caller gives in "directories" (of `text_font_files`),
    // each resolved for reading. Argument errors "directories must be at most
    // 16 paths" (also for a value that is not an array) and "directory must
    // be a path"; a refused path fails with its own words.
    std::expected<std::vector<std::filesystem::path>, ToolError> read_directories(
        const nlohmann::json& directories);

    // The open document named by the required "doc" argument. Errors: the
    // integer reading's, "doc must be positive", and the failure "no open
    // document with id {} (see doc_list)".
    std::expected<const dovel_engine::document::Document*, ToolError> doc(
        const nlohmann::json& args) const;
    // Fails with the message a document gives once its file changed on disk
    // and the bytes it was opened with could not be kept; no failure for
    // any other document, or none by that id.
    std::expected<void, ToolError> lost_document(DocId id) const;
    // The same document whether or not its file's bytes were lost (for
    // closing it).
    std::expected<const dovel_engine::document::Document*, ToolError> doc_even_lost(
        const nlohmann::json& args) const;

    // ---- page arguments (page_tools.cpp) ----
    // The 0-based index of the required "page", checked against the page
    // count of "doc" (looked up first): "page {} is out of range: the
    // document has {} pages".
    std::expected<std::uint64_t, ToolError> page(const nlohmann::json& args) const;
    // The 0-based insertion position of `name` (1 to count + 1 at the
    // boundary); absent or null gives none without looking "doc" up.
    std::expected<std::optional<std::uint64_t>, ToolError> opt_position(
        const nlohmann::json& args, std::string_view name) const;
    // `opt_position` of the required "to".
    std::expected<std::uint64_t, ToolError> position(const nlohmann::json& args) const;

    // Runs one edit on the document "doc" names and answers as `applied`;
    // a refused edit is a failure with the session's message and changes
    // nothing.
    std::expected<nlohmann::json, ToolError> apply(const nlohmann::json& args,
                                                   dovel_engine::edit::Edit edit);
    // Runs one edit on the open document `doc` with its script output kept
    // apart from the document's collected output: the script error texts
    // the edit produced, then the certifications it broke
    // (`certification_broken`). A refused edit is a failure with the session's
    // text, and what its scripts produced joins the collected output.
    std::expected<std::vector<std::string>, ToolError> apply_with_warnings(DocId doc,
                                                                           dovel_engine::edit::Edit edit);
    // The signatures of the open document `doc` as the session last
    // validated them (null when it has none or is not open).
    using Signatures = std::shared_ptr<const std::vector<dovel_sign::pdf::SignatureInfo>>;
    Signatures signatures_of(DocId doc) const;
    // What an edit that made a certification's changes disallowed says, one
    // line a certification it broke: "this change breaks the certification
    // by {field} (level {n}: it does not permit {changes}); once saved, that
    // signature shows as invalid". `before` is the signature list before
    // the edit; a certification already broken then is not named again.
    // A signature whose field the edit took away is named too: "this change
    // removes the certification by {field}: ..." for a certification, "this
    // change removes the signature by {field}: once saved, the document
    // shows no signature of {field}" for any other (a document time stamp:
    // "the time stamp by {field}", "no time stamp of {field}").
    std::vector<std::string> certification_broken(DocId doc, const Signatures& before) const;
    // The PDF/A and print-readiness tools (standards_tools.cpp). The level
    // argument of the PDF/A tools: "2b" when absent or null, else a text
    // `Level::from_id` accepts.
    std::expected<dovel_preflight::Level, ToolError> pdfa_level(const nlohmann::json& args) const;
    // The verification of "doc" at the level with what it declares.
    std::expected<nlohmann::json, ToolError> pdfa_verify(const nlohmann::json& args);
    // The conversion edit as one undo step, then the verification of the
    // result with the edit's script warnings.
    std::expected<nlohmann::json, ToolError> pdfa_convert(const nlohmann::json& args);
    // The print-readiness report of "doc" as JSON with its text.
    std::expected<nlohmann::json, ToolError> print_readiness(const nlohmann::json& args);
    // The page-mark tools (doc_header_footer, doc_watermark, doc_background,
    // doc_printer_marks, doc_remove_marks): reads and checks the arguments
    // of `tool` and applies its edit.
    std::expected<nlohmann::json, ToolError> marks(const nlohmann::json& args, std::string_view tool);
    // doc_fix_hairlines: measures what fixing the hairlines of the listed
    // pages (or every page) would change on a copy and, when a stroke would
    // change, applies the "Fix hairlines" edit.
    std::expected<nlohmann::json, ToolError> fix_hairlines(const nlohmann::json& args);
    // doc_convert_colours: measures what converting the colours of the
    // listed pages (or every page) would change on a copy and, when a colour
    // or a picture would change, applies the "Convert colours" edit.
    std::expected<nlohmann::json, ToolError> convert_colours(const nlohmann::json& args);
    // The printing tools (printing.cpp): the printers, a printer's options
    // (none on this platform) and papers, and doc_print, which saves the
    // print-ready PDF ("path") or sends it to a printer ("printer").
    std::expected<nlohmann::json, ToolError> printers(const nlohmann::json& args);
    std::expected<nlohmann::json, ToolError> printer_options(const nlohmann::json& args);
    std::expected<nlohmann::json, ToolError> printer_papers(const nlohmann::json& args);
    std::expected<nlohmann::json, ToolError> doc_print(const nlohmann::json& args);
    // doc_backdrops: the listed pages that paint their own fill or picture
    // backdrop.
    std::expected<nlohmann::json, ToolError> backdrops(const nlohmann::json& args);
    // The picture source "file" (with "file_page") of a mark, when given.
    std::expected<std::optional<dovel_engine::pictures::MarkFile>, ToolError> mark_file(
        const nlohmann::json& args);
    // The document's summary, with "warnings" (the notices of the last edit,
    // as text) when there are any.
    std::expected<nlohmann::json, ToolError> applied(const nlohmann::json& args) const;
    // `doc`, refused with the session's copying text when the document's
    // security settings don't allow copying text and images.
    // ---- added content (content_tools.cpp) ----
    // The added item "page" and "index" (1-based) name in "doc": a copy of
    // its content, its 0-based page and index, and the page's view height.
    struct AddedItem {
        dovel_edit::added::Content content;
        std::uint64_t page = 0;
        std::uint64_t index = 0;
        double height = 0;
    };
    std::expected<AddedItem, ToolError> item(const nlohmann::json& args) const;
    // ---- comments (comment_tools.cpp) ----
    // The annotations of "doc" in the inspection model's order, pop-ups left
    // out (replies, states and group members stay).
    std::expected<std::vector<dovel_render::inspect::model::Annotation>, ToolError> comments(
        const nlohmann::json& args) const;
    // The 0-based (page, index) the tool's "id", or "page" and "index"
    // (1-based, values below 1 count as 1), name among `comments`.
    std::expected<dovel_engine::edit::CommentRef, ToolError> comment_target(const nlohmann::json& args) const;

    // ---- measurements (measure_tools.cpp) ----
    // The 0-based "page" and the "points" ([x, y] pairs from the top-left of
    // the displayed page) converted to the page's user space.
    struct MeasurementPoints {
        std::uint64_t page = 0;
        std::vector<dovel_measure::Point> points;
    };
    std::expected<MeasurementPoints, ToolError> measurement_points(const nlohmann::json& args) const;
    // Adds a measurement of the kind from "page", "points", "label" and
    // "author" as one edit, measured with the scale at the first point; the
    // document summary of `apply`.
    std::expected<nlohmann::json, ToolError> measurement_add(const nlohmann::json& args,
                                                             dovel_measure::MeasurementKind kind);

    // measure_info: the live reading of "points" ("type" distance,
    // perimeter or area) under the scale at the first point, nothing added.
    std::expected<nlohmann::json, ToolError> measurement_info(const nlohmann::json& args) const;
    // measure_list: the document's measurements (of "page" when given) with
    // their points on the displayed page, and those that can't be read.
    std::expected<nlohmann::json, ToolError> measurement_list(const nlohmann::json& args) const;
    // measure_export: the CSV of every listed measurement written to "out".
    std::expected<nlohmann::json, ToolError> measurement_export(const nlohmann::json& args);
    // measure_scale: the scale in effect at "at", or a new viewport over
    // "rect" whose scale comes from calibration "points", "units_per_point"
    // or a "page_distance" ratio.
    std::expected<nlohmann::json, ToolError> measurement_scale(const nlohmann::json& args);
    // measure_snap: the endpoint, midpoint, intersection or path point of
    // the page's drawing nearest to "at" within "tolerance".
    std::expected<nlohmann::json, ToolError> measurement_snap(const nlohmann::json& args) const;

    // ---- field properties (forms/props_tools.cpp) ----
    // The property arguments of form_set_props for the field of that name.
    std::expected<dovel_forms::author::FieldProps, ToolError> field_props_arg(const nlohmann::json& args,
                                                                             const std::string& name) const;

    std::expected<const dovel_engine::document::Document*, ToolError> doc_to_copy(
        const nlohmann::json& args) const;

    // ---- bookmark trees (bookmark_io.cpp) ----
    // The outline of the open document `id` from its editable model, or the
    // subtree at the 0-based path. Failures: "document {id} is not open, or
    // its bookmarks can't be read for editing", "there is no bookmark at
    // {path}" (1-based).
    std::expected<dovel_organize::outline_io::OutlineTree, ToolError> outline_of(
        DocId id, const std::vector<std::uint64_t>& path) const;
    // Places the nodes into "doc" under "parent" at "position" (or, with
    // "replace", as the whole outline) as one edit; the answer of `apply`
    // plus "unmapped", the 1-based paths of the nodes whose page "doc" lacks.
    std::expected<nlohmann::json, ToolError> write_tree(
        const nlohmann::json& args, std::vector<dovel_organize::outline_io::OutlineNode> nodes);

    // ---- produced documents (assemble.cpp) ----
    // Writes new bytes to "out" (when given), then opens them as a new,
    // unsaved document named `name` ("open"; by default only without
    // "out"); gives {"bytes", "path"?, "document"?}.
    std::expected<nlohmann::json, ToolError> deliver(const nlohmann::json& args,
                                                     std::string_view name,
                                                     const SharedBytes& bytes);
    // The 0-based pages of the required array "pages" of 1-based numbers,
    // checked against the page count of the document "doc" names.
    std::expected<std::vector<std::uint64_t>, ToolError> pages(const nlohmann::json& args) const;
    // `pages` when "pages" is given (not null), otherwise every page of the
    // document "doc" names (looked up first).
    std::expected<std::vector<std::uint64_t>, ToolError> pages_or_all(const nlohmann::json& args) const;
    // One file "{base}-page{n}.pdf" per page into the folder; a failure
    // removes the files and the folder this run created.
    std::expected<std::vector<std::filesystem::path>, ToolError> extract_separate(
        DocId id, const std::vector<std::uint64_t>& pages, std::string_view folder,
        std::string_view base);
    // One new PDF per input into the folder "out_dir" names, files that are
    // already PDFs skipped and no existing file replaced: {"files": [one
    // report per input, in order]}. Problems of one input go into its report;
    // only the folder and a failed write end the run.
    std::expected<nlohmann::json, ToolError> create_separate(const std::vector<std::string_view>& paths,
                                                             const nlohmann::json& args);

    // ---- exports (documents.cpp) ----
    // doc_export_images, doc_export_all_images and doc_export_text (chosen
    // by `tool`): page images, the pictures pages draw, or page text written
    // from the document's current state, which stays unchanged.
    std::expected<nlohmann::json, ToolError> export_(const nlohmann::json& args, std::string_view tool);

    // ---- Bates numbering (bates.cpp) ----
    // doc_bates_multi: checks every input and output, numbers the files'
    // pages in one sequence and (unless a dry run) stamps each file and
    // writes it to its new output; {"completed", "dry_run", "failed", "files"}.
    std::expected<nlohmann::json, ToolError> doc_bates_multi(const nlohmann::json& args);
    // ---- batches (batch.cpp) ----
    // doc_batch: runs the steps of "steps" over every file found under
    // "paths", one file at a time in a session of its own, and writes each
    // result as a new PDF under "out_dir" (planned only with "dry_run");
    // {"completed", "dry_run", "failed", "files", "skipped", "stopped"}.
    std::expected<nlohmann::json, ToolError> doc_batch(const nlohmann::json& args);
    // ---- desktop commands (commands.cpp) ----
    // {"commands": [...]}: every desktop command in table order, for the state of "doc"
    // (absent: no document), narrowed by "filter" and "enabled_only".
    std::expected<nlohmann::json, ToolError> command_list(const nlohmann::json& args) const;
    // Runs the tool behind the command "id" with "params" through `call`; params the tool
    // doesn't accept are dropped with a warning in the first JSON item.
    Output command_run(const nlohmann::json& args);
    // Runs every step of "steps" through `command_run` once all are valid;
    // {"completed", "failed", "results"}.
    std::expected<nlohmann::json, ToolError> command_batch(const nlohmann::json& args);

    // ---- page renderers (pages.cpp) ----
    // The document's page renderer, built over its current display bytes and
    // render configuration on first use and again once the session has
    // replaced those bytes; valid until the next call on this object.
    // Failure: "no such document".
    std::expected<dovel_render::raster::PageRenderer*, ToolError> renderer(DocId id);
    // Drops the document's renderer, so that the next render builds one with
    // the document's current render configuration.
    void drop_renderer(DocId id) { renderers_.erase(id); }

    // ---- paragraph listings (paragraph_listing.cpp) ----
    // Remembers the identity of each listed paragraph of (doc, page); when
    // 256 listings are held and this page has none, every listing is dropped
    // first and their documents marked.
    void record_listing(DocId doc, std::uint64_t page, std::span<const dovel_edit::text::blocks::TextBlock> blocks);
    // The index among `blocks` (the page's current paragraphs) of the
    // paragraph the listed number n named; argument errors for numbers out
    // of range, paragraphs an edit changed and listings dropped for space.
    std::expected<std::size_t, ToolError> paragraph_index(DocId doc, std::uint64_t page, std::int64_t n,
                                                          std::span<const dovel_edit::text::blocks::TextBlock> blocks) const;
    // Takes the edited paragraph's new identity for number n and gives the
    // listed numbers (1-based, ascending) no longer found among `blocks`.
    std::vector<std::uint64_t> follow_edit(DocId doc, std::uint64_t page, std::int64_t n,
                                           const std::optional<dovel_edit::text::blocks::TextBlock>& edited,
                                           std::span<const dovel_edit::text::blocks::TextBlock> blocks);

    // ---- digital signatures (signing.cpp) ----
    // sign_list: {"all_valid", "count", "signatures", "signed"} of "doc".
    std::expected<nlohmann::json, ToolError> sign_list(const nlohmann::json& args) const;
    // The JSON of one signature field of "doc" (looked up for its pages).
    std::expected<nlohmann::json, ToolError> sig_json(const nlohmann::json& args,
                                                      const dovel_sign::pdf::SignatureInfo& info) const;
    // sign_document: signs "doc" with the digital ID "id", writes the signed
    // file to "out" and adopts it; {"bytes", "form_scripts"?, "path", "signature"}.
    std::expected<nlohmann::json, ToolError> sign_document(const nlohmann::json& args);
    // sign_trust: the trusted certificates with those of "paths" added (or,
    // with "clear", only those); {"trusted"}.
    std::expected<nlohmann::json, ToolError> sign_trust(const nlohmann::json& args);
    // sign_id_create: a new self-signed digital ID written to "path";
    // {"certificate", "path"}.
    std::expected<nlohmann::json, ToolError> sign_id_create(const nlohmann::json& args);
    // A digital ID file opened with its password: a wrong password is the
    // argument error "the digital ID password is incorrect", every other
    // problem a failure with the signing layer's words.
    static std::expected<dovel_sign::pkcs12::DigitalId, ToolError> open_id(std::span<const std::uint8_t> bytes,
                                                                           std::string_view password);
    // The certificate JSON of a certificate, kept by its DER for later
    // listings (at most kMaxCertRecords at once).
    const nlohmann::json& cert_record(const dovel_sign::x509::Certificate& certificate) const;
    static constexpr std::size_t kMaxCertRecords = 256;
    // The "graphic" of a visible signature: a picture file, a typed name or
    // pen strokes.
    std::expected<dovel_sign::graphic::Graphic, ToolError> signature_graphic(const nlohmann::json& value);
    // Runs a signature field's preSign (postSign with `post`) scripts: the
    // session's, unless a test put its own runner in place.
    using SignEventRunner = std::function<std::expected<bool, dovel_engine::error::EditError>(
        dovel_engine::session::Session&, DocId, std::string_view, bool)>;
    std::expected<bool, dovel_engine::error::EditError> run_sign_event(DocId id, std::string_view field, bool post);
    void set_sign_event_runner(SignEventRunner runner) { sign_event_runner_ = std::move(runner); }

    // ---- state ----
    dovel_engine::session::Session& session() { return session_; }
    const dovel_engine::session::Session& session() const { return session_; }
    text_cache::TextCache& text_cache() { return text_cache_; }
    std::uint64_t next_ocr_review() { return ++ocr_review_count_; }

    // ---- text recognition (ocr_tools.cpp) ----
    // The recognition settings the tool arguments give; the first bad one is
    // the argument error.
    static std::expected<dovel_engine::ocr::OcrSettings, ToolError> ocr_settings(const nlohmann::json& args);
    // The argument "region" (points from the displayed page's top-left) in
    // the pixels the page is rendered at for these settings; none when not given.
    std::expected<std::optional<std::array<float, 4>>, ToolError> ocr_region(
        const nlohmann::json& args, DocId doc, std::uint64_t page,
        const dovel_engine::ocr::OcrSettings& settings) const;
    static nlohmann::json ocr_status();
    std::expected<nlohmann::json, ToolError> ocr_recognize(const nlohmann::json& args);
    std::expected<nlohmann::json, ToolError> ocr_dictionary(const nlohmann::json& args);
    // The words a recognition finds with their boxes, confidences and
    // suspect flags; with "retain_review" the pages are kept as the
    // document's review under a new handle. The document is not changed.
    std::expected<nlohmann::json, ToolError> ocr_words(const nlohmann::json& args);
    // A retained review applied with corrections (as the invisible layer or
    // a new editable file) or discarded; refused once the document changed.
    std::expected<nlohmann::json, ToolError> ocr_review_apply(const nlohmann::json& args);
    // Searchable copies of files that are not open, one per input, written
    // as new files into one folder.
    std::expected<nlohmann::json, ToolError> ocr_recognize_files(const nlohmann::json& args);
    // Writes a recognition's new output file (never replacing one), making
    // its missing folders first.
    std::expected<void, ToolError> publish_output(const std::filesystem::path& out,
                                                  std::span<const std::uint8_t> bytes);
    // Drops what the automation layer keeps for a document being closed.
    void forget_document(DocId doc);

    // The object clipboard of object_copy and object_paste: empty at start,
    // replaced by every copy, kept by pastes and by closing documents.
    std::optional<dovel_engine::object_clip::ObjectClipboard>& object_clipboard() { return object_clipboard_; }

    // Runs before every tool of `call`; lets tests raise an internal fault.
    void set_call_hook(std::function<void(std::string_view)> hook) { call_hook_ = std::move(hook); }

  private:
    Output run_tool(std::string_view name, const nlohmann::json& args);

    dovel_engine::session::Session session_;
    std::optional<std::filesystem::path> root_;
    std::shared_ptr<const dovel_platform::beneath::Root> root_held_;
    std::shared_ptr<const file_access::AutomationRoots> roots_;
    text_cache::TextCache text_cache_;
    std::map<std::pair<DocId, std::uint64_t>, std::vector<dovel_edit::text::blocks::BlockKey>> listings_;
    std::set<DocId> dropped_listings_;
    std::uint64_t ocr_review_count_ = 0;
    std::map<DocId, OcrReview> ocr_reviews_;
    std::function<void(std::string_view)> call_hook_;
    SignEventRunner sign_event_runner_;
    mutable std::map<std::string, nlohmann::json, std::less<>> cert_records_;
    std::optional<dovel_engine::object_clip::ObjectClipboard> object_clipboard_;
    // A renderer and the display bytes it was built over.
    struct CachedRenderer {
        dovel_engine::document::Bytes display;
        dovel_render::raster::PageRenderer renderer;
    };
    std::map<DocId, CachedRenderer> renderers_;
};

}  // namespace dovel_automation
