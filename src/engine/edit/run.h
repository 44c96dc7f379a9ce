// The edit dispatcher: the permission check of an edit request, the context
// one edit runs in, and `run_edit`, which executes a request on a working
// copy of the COS document, one arm per kind.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "annot/types.h"
#include "cos/document/document.h"
#include "cos/document/state.h"
#include "crypt/types.h"
#include "edit/text/forms.h"
#include "edit/text/lines.h"
#include "engine/edit.h"
#include "engine/error.h"
#include "engine/js.h"
#include "engine/protection.h"
#include "redact/apply.h"
#include "redact/mark.h"
#include "xfa/model.h"

namespace dovel_engine::edit::run {

using dovel_cos::document::Document;
using error::EditError;
using Result = std::expected<void, EditError>;

// The fill function of the platform's secure random source.
using RandomFill = std::function<std::expected<void, std::string>(std::span<std::uint8_t>)>;

// The state the XFA adapter shares between consecutive runs of one edit.
struct XfaRunState {
    std::uint64_t runs = 0;
    std::uint64_t changes = 0;
    std::uint64_t session = 0;  // handle of the XFA script session, 0 for none
};

// The date of an edit as a date value.
struct Today {
    std::int64_t year = 1970;
    unsigned month = 1;
    unsigned day = 1;
};

// The context the session lends the dispatcher for one edit; a batch shares
// it among its members. Built afresh for every edit.
struct EditCtx {
    EditCtx();

    // ---- collected for the session ----
    js::JsOutput script_output;
    std::vector<std::string> xfa_removals;
    // (old name, new name) of the fields the last page insertion renamed.
    std::vector<std::pair<std::string, std::string>> field_renames;
    // XFA scripts that failed while the edit ran them: the warnings naming
    // the event, the field and the error.
    std::vector<std::string> script_failures;
    // The signed signature fields whose widgets copied pages left off.
    std::vector<std::string> signatures_left_off;
    // Why each imported field value that was not set was not.
    std::vector<std::string> values_not_set;
    // Content streams a redaction added on top of pages.
    std::vector<dovel_cos::object::ObjRef> redaction_overlays;
    // Every redaction mark applied in this call, with its page's reference.
    std::vector<std::pair<dovel_cos::object::ObjRef, dovel_redact::Mark>> redaction_marks;
    // The report of the last redaction applied in this call.
    std::optional<dovel_redact::Applied> redaction_applied;
    // The words of invisible text (recognised text layers) that removing
    // hidden text took out: (1-based page, words) in page order.
    std::vector<std::array<std::uint64_t, 2>> invisible_words;
    std::optional<dovel_edit::text::forms::Preparation> preparation;
    // Bookmark titles, attachments, comments, other metadata streams and
    // other applications' private data in which redacted text still occurs;
    // the three-state byte is 2 when nothing was recorded, else 1 when the
    // text could not be searched for.
    std::array<std::uint64_t, 8> redacted_counts{};
    std::uint8_t redacted_unsearched = 2;
    std::vector<std::string> notes;
    std::vector<std::string> notices;
    // What a PDF/A conversion in this call repaired, one line a repair.
    std::vector<std::string> conversion_changes;
    std::vector<std::string> xfa_notes;
    // What became of the PDF/A and PDF/UA identification when a redaction
    // scrubbed the XMP: 0 untouched, 1 written back, 2 dropped.
    std::array<std::uint8_t, 2> xmp_flags{};
    bool scripts_off = false;
    bool script_only = false;

    // ---- lent by the session ----
    std::optional<js::JsRunner> script_runner;
    std::optional<std::string> date;  // PDF date of the edit's time, when known
    Today today;
    RandomFill random = nullptr;  // the system's source when not set
    std::shared_ptr<const dovel_xfa::model::Template> xfa_template;
    std::uint64_t page_count = 0;
    std::optional<std::string> author;
    std::uint64_t seed = 0;
    std::uint64_t meta_counter = 0;
    std::array<std::uint8_t, 12> script_clock{};
    std::uint32_t script_time_scale = 1;
    bool script_switch = false;
    // The text lines of a page as the session last read them and the state
    // of the document they were read from: a paragraph rewrite of that page
    // takes them instead of reading the page again while the document it
    // runs on is still in that state.
    struct KnownLines {
        std::uint64_t page = 0;
        dovel_cos::document::state::ReadState state;
        std::shared_ptr<const std::vector<dovel_edit::text::lines::TextLine>> lines;
    };
    std::optional<KnownLines> known_lines;

    // ---- shared between the members of a batch ----
    std::uint8_t batch_reset = 0;
    XfaRunState xfa_state;
    bool xfa_changed = false;
    bool focus_outcome = false;
    bool xfa_carried = false;

    // A fresh unique comment name (a version-4 form identifier made from the
    // seed and the counter, which advances by 2) with the edit's date.
    dovel_annot::types::Meta meta();
    // 32 bytes from the secure random source: "no secure randomness
    // available: {}" when it fails, "no secure randomness available" for 32
    // zero bytes.
    std::expected<protection::Entropy, EditError> entropy();
};

// The identifier `EditCtx::meta` makes from a seed and a counter value.
std::string meta_identifier(std::uint64_t seed, std::uint64_t counter);

// Whether the document's permissions allow the edit: owner rights allow
// everything; otherwise by kind, a batch by its members in order (the first
// refusal is returned, an empty batch passes).
Result check_permission(const Edit& edit, const dovel_crypt::Permissions& permissions);

// Executes one edit on the working copy. On failure the caller discards the
// copy, so an arm may leave it half changed.
Result run_edit(Document& doc, const Edit& edit, EditCtx& ctx);

// The members of a batch, in order, on one working copy and context.
Result run_batch(Document& doc, const std::vector<Edit>& edits, EditCtx& ctx);

// Drops the script runner's cached calculations and field snapshots, so the
// next script run reads every field again. Nothing without a runner.
void invalidate_form_script_snapshot(EditCtx& ctx);

// The context's script runner as the form layer's script hook; `none`
// without one.
dovel_forms::scripting::Scripts& scripts_of(EditCtx& ctx, dovel_forms::scripting::NoScripts& none);

// Bytes examined for a PDF header.
inline constexpr std::size_t kHeaderWindow = 1024;

// "%PDF-" starts at a position where all five bytes lie within the first
// 1,024 bytes.
bool has_pdf_header(std::span<const std::uint8_t> bytes);

// The SOM path of an image field in a map from SOM paths to field names,
// taken in the map's own order and consumed: the key of the first entry
// whose value is the field's name, else the name itself.
std::string image_field_som(std::map<std::string, std::string> by_som, std::string_view name);

// The name inserted pages are titled by: the path's last component without
// its extension (invalid UTF-8 replaced by U+FFFD), or the whole path when it
// has no such component.
std::string source_name(std::string_view path);

}  // namespace dovel_engine::edit::run
