// Preparing a document state from file bytes, without touching the session.
//
// A full preparation runs, in this order: the COS parse; the summary, whose
// opening pass (version, pages, encryption) runs now and whose structure
// pass (labels, outline, comments, fields, fonts...) waits until the summary
// is first wanted, reading through the same parse (its named-destination
// tree at the first destination looked up, or at the end of a lazy pass,
// which a failed object of the tree abandons); the XFA stage (a dynamic
// form laid out on a copy, whose rewrite then replaces bytes, summary and
// parse); the page-tree check and its recovery by an in-memory rewrite; the signature listing; the document
// information; the editor; the form fields; the display bytes; the
// print-preview layers and the render pool. The display bytes of a document
// with nothing to draw are its file bytes, shared, never a rewrite.
//
// Callers that need less run less:
// - `copying_allowed`, for a command that draws or reads pages of a file
//   that may be protected, runs the COS parse and the summary's opening
//   pass only: the permissions, not the fields, signatures or display copy;
// - `inspect_then_prepare`, for a one-off report, reads the summary through
//   the one COS parse the state is then prepared from, makes no display copy
//   (the report shows no page), lists no signatures (it shows none) and
//   starts no render workers. The form's fields and widgets the summary
//   loads are handed to that parse (a handoff, closed when the preparation
//   ends), so that the form-field listing takes the ones the summary read
//   instead of parsing them again, with the same dependency records; of the
//   page-tree nodes only the entries the listing's page walk and page pass
//   read are held (Kids, Type, Annots, Tabs), which those take instead of
//   parsing the pages again; the rest it reads in part or not at all, and
//   none of it is held.
//   The summary reads through a handle of that parse wherever an opening at
//   its lower stream limit would read the same: the streams the parse
//   decoded while opening (cross-reference streams, object streams of the
//   objects it checked) gave no more than that limit and none failed. Only
//   such a failure, or an index rebuilt from the object headers that finds
//   objects in object streams, gives the summary an opening of its own.
// The renderer's page list walks the page tree only as far as the pages
// asked for; the summary's opening pass and the render pool read it whole.
//
// Each step reads through its own reader's objects: the summary through the
// COS parse (a handle of it with stores of its own) and the renderer's
// reader, the form-field listing through the editor's parse. A document's
// page annotations are parsed by both the summary's comments and the
// listing's page pass (which also gives the repair note of widgets /Fields
// omits); in the one-off report the widgets only once. The XFA stage reads the packets
// once: the test of a dynamic form hands them to its layout. On a damaged
// file each of the three readers makes its own repair scan, as the three
// follow rules of their own; each passes long runs of one byte quickly
// (the renderer's and the COS layer's by comparing the run with itself in
// chunks, the whole-file reader's eight bytes at a time), and the places where nothing can begin (a word's inside for the
// renderer's scan, a digit after no white space for the COS index rebuild)
// sixteen at a time.
//
// The XFA stage runs a laid-out form's opening scripts itself (unless
// JavaScript is off); the Open and document-level JavaScript of other forms
// runs once the session has taken the prepared state. The display copy
// shows each signature's verdict in the status layers of its appearance.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "cos/document/document.h"
#include "cos/error.h"
#include "cos/file_id.h"
#include "engine/document.h"
#include "render/inspect.h"
#include "render/inspect/core.h"
#include "render/open_error.h"
#include "sign/pdf/types.h"
#include "sign/status_layers.h"

namespace dovel_engine::open {

// What preparing a document reads instead of the session.
struct OpenContext {
    std::optional<std::uint64_t> time;  // seconds since 1970; absent before 1970
    std::shared_ptr<const dovel_sign::pdf::types::TrustStore> trust_store;
    std::shared_ptr<const dovel_sign::status_layers::StatusCaptions> status_captions;
    std::uint32_t script_time_scale = 1;
    bool javascript_off = false;
    bool field_highlighting = false;
    // A dynamic XFA form keeps the pages its file holds: it is not laid out.
    bool xfa_layout_off = false;
    // A dynamic XFA form is laid out only until this many of its first
    // pages are complete and the pages after them can no longer change them
    // (none: every page).
    std::optional<std::size_t> xfa_pages;
    // A dynamic XFA form's pictures are laid out as placeholders, for a job
    // that reads only the pages' text.
    bool xfa_pictures_off = false;
    // The document opened is drawn or read and let go, never saved (nor a
    // copy of it): a dynamic XFA form's laid-out pages keep their streams,
    // pictures included, uncompressed.
    bool xfa_never_saved = false;
    // The document opened serves a job that reads or draws its pages and
    // nothing else (no summary, signature list, warning, print or render
    // request of the session): its signature list holds the fields alone
    // (what the display copy's status layers read), without the document
    // time stamps no field holds; the summary's pending part is let go
    // unread and the form's notes are not added to it or to the warnings,
    // and no render pool is made.
    bool pages_only = false;
};

// The outcome of the COS parse of the bytes.
// A parse that faulted is held as its read-only reason.
using Parsed = std::expected<dovel_cos::document::Document, dovel_cos::CosError>;

// Bytes of output one stream may decode to while a document is open.
inline constexpr std::uint64_t kOpenDecodeLimit = 1073741824;

// The read-only reason of a document whose COS parse faulted.
inline constexpr const char* kStructureUnreadable =
    "the document structure could not be read for editing";

// The options of the in-memory rewrites of opening: the display copy's, with
// the time of opening as modification date.
dovel_cos::writer::WriteOptions rewrite_options(const OpenContext& ctx);

// Bytes of an in-memory rewrite, their inspection model and their reopened
// COS document; the model's structure pass, when it was put off (`pending`).
struct Rewrite {
    document::Bytes bytes;
    dovel_render::inspect::DocInfo info;
    dovel_cos::document::Document cos;
    bool laid_out = false;  // a dynamic XFA form's layout
    std::unique_ptr<dovel_render::inspect::core::PendingStructure> pending;
};

// What becomes of a rewrite's bytes: they become the document's file (saved
// and drawn later), or they are read back once for a report and let go.
enum class Kept : bool { AsFile, ReadBack };

// How much of a rewrite's inspection model is read at once: all of it, or
// its pages with the structure pass put off where it can be (a stage whose
// rewrite may be replaced by a later one before the model is read).
enum class Summary : bool { Whole, Pending };

// `changed` written as an update, inspected with the render password and
// reopened with the given one; the repair notes of `changed` are carried.
// The inspection reads through the reopened document where the two
// passwords are the same. Fails with the text of the step that failed
// (the inspection's before the reopening's).
std::expected<Rewrite, std::string> rewrite_in_memory(
    const OpenContext& ctx, const std::optional<std::string>& render_password,
    const std::optional<std::string>& password, const dovel_cos::document::Document& changed,
    Kept kept = Kept::AsFile, Summary summary = Summary::Whole);

// The page tree rebuilt from the page objects when the inspection model has
// pages but the COS page tree counts none: kept only for an unsigned
// document whose rewrite shows the same page count, displayed sizes (within
// 0.01 point) and rotations; none otherwise.
std::optional<Rewrite> recover_pages(const OpenContext& ctx,
                                     const dovel_render::inspect::DocInfo& info,
                                     const dovel_cos::document::Document& cos,
                                     const document::Bytes& bytes,
                                     const std::optional<std::string>& render_password,
                                     const std::optional<std::string>& password);

// A page that the page tree lists more than once is one page to the COS
// page walk and one page per listing to the renderer, so the two page lists
// part after it (an edit of a displayed page would reach another). Each
// listing after the first gets a copy of the page under a new number: kept
// only for an unsigned document whose COS walk then counts the inspection
// model's pages and whose rewrite shows the same pages (as `recover_pages`);
// none otherwise.
std::optional<Rewrite> separate_repeated_pages(const OpenContext& ctx,
                                               const dovel_render::inspect::DocInfo& info,
                                               const dovel_cos::document::Document& cos,
                                               const document::Bytes& bytes,
                                               const std::optional<std::string>& render_password,
                                               const std::optional<std::string>& password);

// Parses the bytes with the COS layer (a fault becomes the read-only reason
// "the document structure could not be read for editing"), inspects them and
// builds the document state. Only the inspection can fail the open.
std::expected<document::Document, dovel_render::OpenError> prepare_open_unguarded(
    const OpenContext& ctx, std::string name, std::optional<std::filesystem::path> path,
    document::Bytes bytes, std::optional<std::string> password);

// The document state from bytes and their COS parse outcome. A COS failure
// makes the document read-only with the error's text as the reason.
std::expected<document::Document, dovel_render::OpenError> prepare(
    const OpenContext& ctx, std::string name, std::optional<std::filesystem::path> path,
    document::Bytes bytes, std::optional<std::string> password, Parsed parsed);

// The document state `prepare_open_unguarded` builds for bytes opened without
// a password whose inspection model is already at hand, without starting the
// render pool: for a caller that reads the state once and shows no page.
document::Document prepare_inspected_unguarded(const OpenContext& ctx, std::string name,
                                               document::Bytes bytes, dovel_render::inspect::DocInfo info);

// Whether a document prepared from the bytes with the password would allow
// copying its content (`Document::check_copying`), or would not open at
// all: read from the COS parse and the summary's opening pass alone, without
// the structure pass, the signatures, the form fields or a display copy.
// Bytes whose COS parse fails are prepared in full to answer.
bool copying_allowed(const OpenContext& ctx, const document::Bytes& bytes,
                     const std::optional<std::string>& password);

// The summary of bytes opened with `password` (or none) and the state
// `prepare_inspected_unguarded` builds from it, with one COS parse of the
// bytes: the summary reads through it (as the open path's does), then the
// state is prepared from it, short of its display copy (its display bytes
// are the file's). A state whose preparation faulted is absent. The state's
// own summary holds no outline, comments or links (they are the report's,
// in `info`), but for a dynamic XFA form, whose state lays it out again.
struct Inspected {
    dovel_render::inspect::DocInfo info;
    std::optional<document::Document> doc;
};
std::expected<Inspected, dovel_render::OpenError> inspect_then_prepare(
    const OpenContext& ctx, std::string name, document::Bytes bytes,
    const std::optional<std::string>& password = std::nullopt);

}  // namespace dovel_engine::open
