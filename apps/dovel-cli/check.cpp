/*
 * Checks that PDF files open and draw, and audits a single file for faux redactions. check()
 * gathers and sorts the files, then runs check-one on each in a child process of this same
 * executable, so a crash or a hang costs one record and not the whole run. The child answers with
 * one JSON line on stdout, which run_child() reads back or replaces with a timeout, crash or
 * harness-error record. check_one() inspects the file, draws its pages and reads their text, and
 * with --edit also puts the file through edit_round_trip(). audit() stands apart from these and
 * works in its own process.
 */
#include "check.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "audit/audit.h"
#include "automation/audit_tools.h"
#include "automation/json.h"
#include "commands.h"
#include "progress.h"
#include "cos/budget.h"
#include "cos/document/document.h"
#include "cos/document/open.h"
#include "cos/full_save.h"
#include "cos/incremental.h"
#include "engine/display.h"
#include "engine/session.h"
#include "options.h"
#include "platform/child.h"
#include "platform/paths.h"
#include "organize/pages.h"
#include "render/inspect/core.h"
#include "render/raster.h"

namespace dovel_cli::check {

namespace {

using dovel_automation::json::quote;
using nlohmann::json;
using options::OptionSpec;
namespace fs = std::filesystem;

// The second member tells whether the option takes a value. The same table goes to
// validate_options() and to positional(), which has to tell files from option values, so a new
// option must be entered here with the right flag.
constexpr OptionSpec kCheckOptions[] = {
    {"--timeout", true}, {"--dpi", true},    {"--json", true},
    {"--shard", true},   {"--jsonl", false}, {"--progress", false}};
// check() passes only --dpi to its children, so the edit round trip runs only when check-one is
// called with --edit directly.
constexpr OptionSpec kCheckOneOptions[] = {{"--dpi", true}, {"--edit", false}};
constexpr OptionSpec kAuditOptions[] = {{"--password", true}};
// The largest decoded size of one stream of an audited file.
constexpr std::uint64_t kAuditDecodeLimit = 1073741824;

// Returns the parsed number and also leaves the text as typed in `text`, because check() hands
// that text to its children, which parse it again by this same function. Without the option both
// come from "36".
std::expected<float, CliError> check_dpi(const Args& args, std::string& text) {
    text = options::flag(args, "--dpi").value_or("36");
    auto dpi = options::positive_float(text);
    if (!dpi) {
        return fail(fmt::format("bad --dpi: expected a positive number of dots per inch, got {}",
                                quote(text)));
    }
    return *dpi;
}

// The next scalar value of a UTF-8 text at `i` (advanced); U+FFFD for an
// invalid sequence.
UChar32 next_char(std::string_view text, std::size_t& i) {
    UChar32 c = 0;
    auto pos = static_cast<std::int32_t>(i);
    // U8_NEXT sets `c` negative for an ill-formed sequence but still moves the position on, so
    // loops over this function always end, even on arbitrary bytes. The caller must keep `i` below
    // the size, and the text must be short enough for a 32-bit length.
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), pos,
            static_cast<std::int32_t>(text.size()), c);
    i = static_cast<std::size_t>(pos);
    return c < 0 ? 0xFFFD : c;
}

// Letters go by the Alphabetic property and digits by general category, so numbers outside 0-9,
// such as a superscript two or a Roman numeral sign, count as part of a word too.
bool alphanumeric(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool printable(UChar32 c) {
    // The plain space is let through first because its category, U_SPACE_SEPARATOR, is refused
    // below. Other spaces, such as U+00A0, thus come out as visible escapes.
    if (c == ' ') return true;
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
            return false;
        default:
            return true;
    }
}

void append_utf8(std::string& out, UChar32 c) {
    icu::UnicodeString(c).toUTF8String(out);
}

// The record check_one() prints, with the same keys whatever the status. The detail is cut to
// kMaxDetail scalar values, and "ms" runs from `started` to this call, so it must be built after
// the work it is to measure.
json result(const std::string& file, std::string_view status, std::string_view detail,
            std::size_t pages, std::size_t failed, std::size_t warnings,
            std::chrono::steady_clock::time_point started) {
    json out = json::object();
    out["detail"] = std::string(first_chars(detail, kMaxDetail));
    out["failed_pages"] = failed;
    out["file"] = file;
    out["ms"] = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - started)
                                               .count());
    out["pages"] = pages;
    out["status"] = std::string(status);
    out["warnings"] = warnings;
    return out;
}

// The catalog of an opened document, "DovelFuzz" set to true, stored back
// under its own reference; anything missing leaves the document as it is.
void mark_catalog(dovel_cos::document::Document& doc) {
    const auto* root = doc.trailer.get("Root");
    if (!root) return;
    // The catalog has to be an indirect object: a direct one has no object number under which a
    // changed version could be stored.
    const auto ref = root->as_ref();
    if (!ref) return;
    auto loaded = doc.try_get_reference(ref->num, ref->generation);
    if (!loaded || !*loaded) return;
    const dovel_cos::object::Dict* dict = (*loaded)->as_dict();
    if (!dict) {
        if (const auto* stream = (*loaded)->as_stream()) dict = &stream->dict;
    }
    if (!dict) return;
    // The loaded dictionary is reached through a const pointer, so the key is set on a copy, which
    // set_existing() then puts in its place.
    dovel_cos::object::Dict copy = *dict;
    copy.set("DovelFuzz", dovel_cos::object::Object::boolean(true));
    (void)doc.set_existing(ref->num, ref->generation, dovel_cos::object::Object(std::move(copy)));
}

// A dynamic form laid out as a document opening does it: the number of
// pages its layout made and the display copy that draws them; none when the
// layout did not run.
struct LaidOutForm {
    std::size_t pages = 0;
    dovel_cos::bytes::Buffer display;
};

std::optional<LaidOutForm> laid_out_form(const std::string& file,
                                         const std::shared_ptr<const std::vector<std::uint8_t>>& bytes) {
    dovel_engine::session::Session session;
    // Set before open(), since the layout of the form happens during opening.
    session.set_javascript_off(true);
    auto id = session.open(file, std::nullopt, bytes, std::nullopt);
    if (!id) return std::nullopt;
    const auto* doc = session.get(*id);
    // Either one missing means there is no laid-out form to draw, and the caller then stays with
    // the file's own bytes and page count.
    if (!doc || !doc->xfa_report || !doc->display_bytes) return std::nullopt;
    // The session ends with this function, so the page count and the display buffer leave it in
    // the returned value.
    return LaidOutForm{doc->info().pages.size(), doc->display_bytes};
}

// Opens with no password given and with the round trip's own decode limit. A refusal is an
// ordinary end here, not an error to report, so its reason is dropped.
std::optional<dovel_cos::document::Document> open_for_round_trip(
    const std::shared_ptr<const std::vector<std::uint8_t>>& bytes) {
    auto doc = dovel_cos::document::Document::open_as(
        bytes, dovel_cos::document::Credentials::password(), kRoundTripDecodeLimit);
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

}  // namespace

// Counts code points, not bytes or visible characters: "é" as one code point takes two bytes and
// counts 1, while "e" with a combining accent counts 2.
std::size_t scalar_count(std::string_view text) {
    std::size_t i = 0, n = 0;
    while (i < text.size()) {
        next_char(text, i);
        ++n;
    }
    return n;
}

// Cuts only between scalar values, so the result never ends inside a UTF-8 sequence: the first 2
// of "héllo" are "hé", three bytes. A shorter text comes back whole. The result is a view into
// `text` and must not outlive it.
std::string_view first_chars(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < text.size(); ++k) next_char(text, i);
    return text.substr(0, i);
}

// Turns an error message into a short key for a status: runs of letters and digits are joined by
// "-" and lowercased, and everything else only separates. "Can't read" becomes "can-t-read" if the
// word limit allows three words.
std::string short_form(std::string_view message) {
    std::string joined;
    std::string piece;
    std::size_t pieces = 0;
    std::size_t i = 0;
    auto close_piece = [&] {
        // Several separators in a row, or one at the start, close an empty piece, which must add
        // neither a word nor a dash.
        if (piece.empty()) return;
        if (pieces < kShortWords) {
            if (pieces > 0) joined += '-';
            joined += piece;
        }
        ++pieces;
        piece.clear();
    };
    while (i < message.size() && pieces < kShortWords) {
        const UChar32 c = next_char(message, i);
        if (alphanumeric(c)) {
            append_utf8(piece, c);
        } else {
            close_piece();
        }
    }
    // A message that ends in a letter or digit has no separator to close its last word.
    close_piece();
    std::string lower;
    // The root locale keeps the key the same on every machine; under a Turkish locale, for
    // example, "I" would lowercase to a dotless i.
    icu::UnicodeString::fromUTF8(joined).toLower(icu::Locale::getRoot()).toUTF8String(lower);
    return lower;
}

std::string escape_debug(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    bool first = true;
    while (i < text.size()) {
        const UChar32 c = next_char(text, i);
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\'': out += "\\'"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case 0: out += "\\0"; break;
            default:
                // A combining mark at the very start would attach itself to whatever is printed
                // before the text, such as an opening quote, so there it is escaped. Later in the
                // text it belongs to the character before it and stays.
                if (!printable(c) || (first && u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND))) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                } else {
                    append_utf8(out, c);
                }
        }
        first = false;
    }
    return out;
}

// The text with its control characters written as escapes ("\u{1}"), for
// an error line that shows names taken from a file or the command line.
std::string escape_controls(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const UChar32 c = next_char(text, i);
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
            append_utf8(out, c);
        }
    }
    return out;
}

// Drives the decoders and writers over a file and reports nothing: every failure is passed over,
// and only a crash or a hang shows, as the end or the delay of the process. The steps are to
// decode the streams within a budget, change the catalog, write the document three ways and open
// each result again.
void edit_round_trip(const std::shared_ptr<const std::vector<std::uint8_t>>& bytes) {
    auto doc = open_for_round_trip(bytes);
    if (!doc) return;

    dovel_cos::budget::DecodeBudget budget(kRoundTripBudgetBytes, kRoundTripBudgetItems);
    const dovel_cos::budget::Decoder decoder = [](const dovel_cos::object::Stream& s, std::uint64_t limit) {
        return s.decoded_within_counted(limit);
    };
    std::size_t visited = 0;
    for (const std::uint32_t number : doc->object_numbers()) {
        // Three limits keep a huge or hostile file from running on: the number of objects tried,
        // the decoded bytes and the item count. Objects that fail to load count as visited too.
        if (visited == kRoundTripObjects || budget.remaining == 0 || budget.items == 0) break;
        ++visited;
        auto object = doc->try_get(number);
        if (!object || !*object) continue;
        if (const auto* stream = (*object)->as_stream()) {
            (void)budget.charge(*stream, dovel_cos::budget::kUnbounded, decoder);
        }
    }

    // Comes before the writers, so that the incremental one has a changed object to append
    // wherever the catalog could be reached.
    mark_catalog(*doc);

    dovel_cos::writer::WriteOptions packed;
    packed.object_streams = true;
    const dovel_cos::writer::WriteOptions plain;
    std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> written;
    if (auto w = dovel_cos::writer::write_incremental(*doc, packed)) written.push_back(std::make_shared<const std::vector<std::uint8_t>>(std::move(*w)));
    if (auto w = dovel_cos::writer::write_full(*doc, packed)) written.push_back(std::make_shared<const std::vector<std::uint8_t>>(std::move(*w)));
    if (auto w = dovel_cos::writer::write_full(*doc, plain)) written.push_back(std::make_shared<const std::vector<std::uint8_t>>(std::move(*w)));
    for (const auto& file : written) {
        auto again = open_for_round_trip(file);
        if (!again) continue;
        const auto* root = again->trailer.get("Root");
        if (!root) continue;
        // Looks the catalog up through the cross-reference data just written; the object itself is
        // not compared with anything.
        if (const auto ref = root->as_ref()) (void)again->try_get_reference(ref->num, ref->generation);
    }
}

// Prints one JSON line and reports through its status, so a file that does not open or has failing
// pages still returns success. A file that cannot be read prints its line and returns the error as
// well. Bad options end the call before any line is printed.
Outcome check_one(const Args& args) {
    if (auto r = options::validate_options("check-one", args, kCheckOneOptions); !r) return r;
    const Args files = options::positional(args, kCheckOneOptions);
    if (files.empty()) return fail("check-one: missing file");
    std::string dpi_text;
    const auto dpi = check_dpi(args, dpi_text);
    if (!dpi) return std::unexpected(dpi.error());
    const bool edit = std::find(args.begin(), args.end(), "--edit") != args.end();
    const std::string& file = files.front();

    const auto started = std::chrono::steady_clock::now();
    auto bytes = commands::read(file);
    if (!bytes) {
        const std::string message = bytes.error().message();
        // The status is told from the wording of the message, so a change to that wording where
        // the file is read would turn "input-too-large" into "read-error".
        const bool too_large = message.find("larger than") != std::string::npos;
        auto line = result(file, too_large ? "input-too-large" : "read-error", message, 0, 0, 0, started);
        if (auto r = write_stdout_line(dovel_automation::json::write_compact(line)); !r) return r;
        return std::unexpected(bytes.error());
    }

    std::string status;
    std::string detail;
    std::size_t pages = 0, failed = 0, warnings = 0;
    bool opened = false;
    bool dynamic_xfa = false;
    {
        // Only the counts are kept: the inspection model is let go before
        // any page is drawn.
        auto model = dovel_render::inspect::core::inspect(*bytes, std::nullopt);
        if (!model) {
            detail = model.error().message();
        } else {
            opened = true;
            pages = model->pages.size();
            warnings = model->notes.size();
            dynamic_xfa = model->xfa_dynamic == true;
        }
    }
    // A dynamic form's pages are those its layout makes, as `info` counts
    // and `render` draws them: they are checked in the document's display copy.
    dovel_cos::bytes::Buffer shown = *bytes;
    if (dynamic_xfa) {
        // The page count and the bytes change together, since the count belongs to the display
        // copy. If the layout did not run, both stay as the inspection found them.
        if (auto laid_out = laid_out_form(file, *bytes)) {
            pages = laid_out->pages;
            shown = std::move(laid_out->display);
        }
    }
    if (!opened) {
        // The part before the colon is what check() tallies by; the part after it tells one kind
        // of refusal from another in the record.
        status = "open-error:" + short_form(detail);
    } else {
        // Hands the memory of the inspection model back to the system before drawing starts.
        malloc_trim(0);
        dovel_render::raster::PageRenderer renderer(dovel_render::raster::file_data(shown),
                                                    dovel_render::raster::RenderConfig{});
        // PDF user space has 72 units to the inch, so the default of 36 dpi draws at a scale of
        // 0.5.
        const float scale = *dpi / 72;
        // Pages past the limit are neither drawn nor read, though "pages" in the record still
        // gives the full number.
        const std::size_t n = std::min(pages, kMaxCheckedPages);
        std::vector<std::string> failures;
        for (std::size_t i = 0; i < n; ++i) {
            dovel_render::raster::RenderRequest pixels;
            pixels.page = i;
            pixels.scale = scale;
            // Only whether the page drew is kept: its pixels are freed before
            // its text is read.
            const std::optional<std::string> drawn = renderer.render(pixels).error;
            const auto text = renderer.render(dovel_render::raster::RenderRequest::text(i));
            // Requests count pages from 0, messages from 1: a text failure at i = 2 reads "p3
            // text: ...", a drawing failure "p3: ...".
            if (text.error) failures.push_back(fmt::format("p{} text: {}", i + 1, *text.error));
            if (drawn) failures.push_back(fmt::format("p{}: {}", i + 1, *drawn));
            // Each page is drawn once: of the pictures decoded so far only
            // those this page drew stay for the next one (a picture every
            // page repeats is decoded once), and the memory freed goes back
            // to the system before it.
            renderer.release_images_unused_since_last_call();
            malloc_trim(0);
        }
        failed = failures.size();
        status = failures.empty() ? "ok" : "page-errors";
        detail = failure_detail(failures);
    }

    // Runs before the line is printed, so if the round trip brings the process down there is no
    // line, and the file can't pass for a checked one.
    if (edit) {
        auto again = commands::read(file);
        if (!again) return std::unexpected(again.error());
        edit_round_trip(*again);
    }
    return write_stdout_line(
        dovel_automation::json::write_compact(result(file, status, detail, pages, failed, warnings, started)));
}

// Joins the failures in page order, as in "p1: a | p2 text: b", and stops adding once there is
// surely enough for the cut, so a document with thousands of bad pages builds no huge string. No
// failures give an empty text.
std::string failure_detail(const std::vector<std::string>& failures) {
    std::string detail;
    // Each scalar value takes at most four bytes: enough text for the cut.
    for (std::size_t k = 0; k < failures.size() && detail.size() < kMaxDetail * 4; ++k) {
        if (k > 0) detail += " | ";
        detail += failures[k];
    }
    return std::string(first_chars(detail, kMaxDetail));
}

bool has_pdf_extension(const fs::path& path) {
    const std::string name = path.filename().string();
    if (name.empty() || name == "..") return false;
    const auto dot = name.rfind('.');
    // A name whose only dot comes first, such as ".pdf", is a hidden file without an extension.
    if (dot == std::string::npos || dot == 0) return false;
    const std::string_view ext = std::string_view(name).substr(dot + 1);
    // Setting bit 0x20 lowercases an ASCII letter ('P' is 0x50, 'p' 0x70), so "a.PDF" passes,
    // while "a.pdf.bak" does not.
    return ext.size() == 3 && (ext[0] | 0x20) == 'p' && (ext[1] | 0x20) == 'd' && (ext[2] | 0x20) == 'f';
}

namespace {

// One element of a path for sorting: its kind in the order root, leading
// ".", "..", name; then the name's bytes.
using Element = std::pair<int, std::string_view>;

// Splits a path into sortable elements without touching the file system: "./a//b/../c" gives a
// leading ".", a, b, "..", c, with the ".." kept and not resolved. The names are views into
// `path`, which must outlive the result.
std::vector<Element> elements(const std::string& path) {
    std::vector<Element> out;
    std::size_t i = 0;
    if (!path.empty() && path[0] == '/') {
        out.emplace_back(0, std::string_view());
        while (i < path.size() && path[i] == '/') ++i;
    } else if (path == "." || path.starts_with("./")) {
        out.emplace_back(1, std::string_view());
    }
    while (i < path.size()) {
        std::size_t end = path.find('/', i);
        if (end == std::string::npos) end = path.size();
        const std::string_view name = std::string_view(path).substr(i, end - i);
        if (name == "..") {
            out.emplace_back(2, std::string_view());
        } else if (!name.empty() && name != ".") {
            out.emplace_back(3, name);
        }
        i = end + 1;
    }
    return out;
}

// Stands in for the child's record when there is none to use. It has only these three keys, so
// readers of the report can't count on "pages" or "ms" being there.
json parent_record(const std::string& file, std::string status, std::string detail) {
    json out = json::object();
    out["detail"] = std::move(detail);
    out["file"] = file;
    out["status"] = std::move(status);
    return out;
}

// The child's output is only known to be JSON, so its shape is checked here: anything but an
// object with a string "status" becomes "?", which is also how it is tallied.
std::string status_of(const json& record) {
    if (record.is_object()) {
        auto it = record.find("status");
        if (it != record.end() && it->is_string()) return it->get<std::string>();
    }
    return "?";
}

std::string detail_of(const json& record) {
    if (record.is_object()) {
        auto it = record.find("detail");
        if (it != record.end() && it->is_string()) return it->get<std::string>();
    }
    return "";
}

std::string trim(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return "";
    const auto last = text.find_last_not_of(kSpace);
    return std::string(text.substr(first, last - first + 1));
}

// Progress and summary lines are a courtesy: a closed stderr must not stop a run, so the result of
// the write is dropped.
void write_stderr(std::string_view text) {
    (void)dovel_platform::write_all(STDERR_FILENO, text);
}

}  // namespace

// Compares element by element and not by the whole string, so a folder's content stays together:
// "a/z" comes before "a.b", although "." sorts before "/" as a byte. Paths with equal elements
// keep the order they came in.
void sort_paths(std::vector<fs::path>& paths) {
    std::stable_sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) {
        return elements(a.native()) < elements(b.native());
    });
}

// Codes with the top bit set are shown as 32-bit hex, the rest in decimal: -1 gives "exit code:
// 0xffffffff", 1 gives "exit code: 1".
std::string exit_status_text(int code) {
    if (static_cast<std::uint32_t>(code) & 0x80000000u) {
        return fmt::format("exit code: 0x{:x}", static_cast<std::uint32_t>(code));
    }
    return fmt::format("exit code: {}", code);
}

// Runs one child to its end or to the limit and always returns a record, so no failure of a single
// file can stop the caller's loop.
json run_child(const std::vector<std::string>& argv, const std::string& file, std::uint64_t limit_seconds) {
    auto child = dovel_platform::child::spawn(argv);
    if (!child) return parent_record(file, "harness-error", child.error().message());
    const auto started = std::chrono::steady_clock::now();
    // A limit beyond any run's length is held as a century.
    const auto limit = std::chrono::seconds(std::min<std::uint64_t>(limit_seconds, 3'155'760'000ULL));
    int status = 0;
    for (;;) {
        // Polled before the clock is looked at, so a child that has ended is never called a
        // timeout because this process slept past the limit.
        auto polled = child->poll();
        if (!polled) return parent_record(file, "harness-error", polled.error().message());
        if (*polled) {
            status = **polled;
            break;
        }
        // With a nanosecond clock the limit is converted to nanoseconds for this comparison. The
        // cap of 3,155,760,000 seconds makes about 3.2e18, which still fits a signed 64-bit count
        // (9.2e18); a larger limit could overflow.
        if (std::chrono::steady_clock::now() - started > limit) {
            // The child is ended and reaped before the return, so neither a running process nor a
            // zombie is left when the next file starts.
            child->kill_and_reap();
            return parent_record(file, "timeout", fmt::format("exceeded {}s", limit_seconds));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    std::string output = child->read_output();
    // check_utf8() yields a value when it finds fault with the text. Such output is discarded
    // whole and not repaired.
    if (dovel_automation::json::check_utf8(output)) output.clear();
    // Any readable JSON wins over the exit status: check-one returns an error after its
    // "read-error" line, and that line must not turn into a "crash".
    if (auto value = dovel_automation::json::read(trim(output))) return std::move(*value);
    return parent_record(file, "crash",
                         fmt::format("child exited with {}",
                                     exit_status_text(dovel_platform::child::exit_code(status))));
}

// Walks the roots with an explicit stack, so deep folders use no call depth; the order of the walk
// doesn't matter, as the list is sorted at the end. A path that is no folder is judged by its name
// alone, even when it was given as a root.
std::vector<fs::path> find_pdf_files(const Args& roots) {
    std::vector<fs::path> stack(roots.begin(), roots.end());
    std::unordered_set<std::string> visited;
    std::vector<fs::path> files;
    while (!stack.empty()) {
        fs::path path = std::move(stack.back());
        stack.pop_back();
        if (dovel_platform::paths::is_folder(path)) {
            auto canonical = dovel_platform::paths::canonical(path);
            if (!canonical) {
                write_stderr(fmt::format("{}: could not resolve directory: {}\n",
                                         escape_debug(path.native()), canonical.error().message()));
                continue;
            }
            // Folders are remembered by canonical path, so a link back to a parent can't loop and
            // overlapping roots are walked once. Files are not remembered: one named as a root and
            // also found in a folder is listed twice.
            if (!visited.insert(canonical->native()).second) continue;
            std::error_code ec;
            fs::directory_iterator it(path, ec);
            // A folder that can't be listed is passed over without a message, and the walk goes
            // on.
            if (ec) continue;
            for (; it != fs::directory_iterator(); it.increment(ec)) {
                if (ec) break;
                // Built on the path as it was reached, not on the canonical one, so reports and
                // sharding use the spelling the user gave.
                stack.push_back(path / it->path().filename());
            }
            continue;
        }
        if (has_pdf_extension(path)) files.push_back(std::move(path));
    }
    sort_paths(files);
    return files;
}

// Gives the counts as, for example, {"ok": 3, "timeout": 1}, ordered by key because the map is. A
// length above 1 means an entry already follows the brace, so a comma is due.
std::string tally_text(const std::map<std::string, std::uint64_t>& tally) {
    std::string out = "{";
    for (const auto& [kind, count] : tally) {
        if (out.size() > 1) out += ", ";
        out += fmt::format("\"{}\": {}", escape_debug(kind), count);
    }
    return out + "}";
}

// Runs the files one after another and returns success even when some of them fail: the outcome of
// each is in the records and the tally. Errors are kept for bad options, no files, no path to the
// own executable and output that can't be written.
Outcome check(const Args& args) {
    if (auto r = options::validate_options("check", args, kCheckOptions); !r) return r;
    const std::string timeout = options::flag(args, "--timeout").value_or("20");
    const auto limit = options::positive_whole_number(timeout);
    if (!limit) {
        return fail(fmt::format("bad --timeout: expected a positive whole number of seconds, got {}",
                                quote(timeout)));
    }
    std::string dpi_text;
    // Parsed here only to refuse a bad value once, before any child starts; what is passed on is
    // the text.
    if (auto dpi = check_dpi(args, dpi_text); !dpi) return std::unexpected(dpi.error());
    const std::optional<std::string> report = options::flag(args, "--json");

    std::optional<options::Shard> shard;
    if (const auto text = options::flag(args, "--shard")) {
        auto read = options::shard_of(*text);
        if (!read) return fail(read.error());
        shard = *read;
    }
    std::vector<fs::path> files = find_pdf_files(options::positional(args, kCheckOptions));
    // Tested before the shard is applied: a shard that happens to hold no files is a normal run
    // that checks 0 files, not an error.
    if (files.empty()) return fail("check: no PDF files found");
    if (shard) std::erase_if(files, [&](const fs::path& f) { return !shard->holds(f.native()); });
    const bool jsonl = std::find(args.begin(), args.end(), "--jsonl") != args.end();
    auto program = dovel_platform::child::own_executable();
    if (!program) return fail(program.error().message());

    json results = json::array();
    std::map<std::string, std::uint64_t> tally;
    progress::Progress shown_progress(std::find(args.begin(), args.end(), "--progress") != args.end());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string file = dovel_automation::json::lossy_utf8(files[i].native());
        shown_progress.step(i, files.size(), escape_debug(file));
        json record = run_child({program->native(), "check-one", file, "--dpi", dpi_text}, file, *limit);
        const std::string status = status_of(record);
        // Counts by the part before the colon, so "open-error:bad-header" adds to "open-error".
        // Without a colon, find() gives npos and the whole status is the key.
        ++tally[status.substr(0, status.find(':'))];
        if (status != "ok") {
            const std::string shown = escape_debug(status);
            // The inner min keeps the unsigned subtraction from wrapping: a status longer than the
            // column gets no padding. The width is taken from the escaped text, since that is what
            // is printed.
            const std::size_t width = kStatusColumn - std::min(kStatusColumn, scalar_count(shown));
            write_stderr(fmt::format("{}[{}/{}] {}{} {}  {}\n", shown_progress.line_start(), i + 1, files.size(), shown,
                                     std::string(width, ' '), escape_debug(file),
                                     escape_debug(first_chars(detail_of(record), kProgressDetail))));
        }
        if (jsonl) {
            // Written as soon as the file is done, so a reader can follow the run; if stdout
            // fails, the run stops here.
            if (auto w = write_stdout_line(dovel_automation::json::write_compact(record)); !w) return w;
        }
        // Moves the record away, so it has to stay the last use of it in the loop.
        results.push_back(std::move(record));
    }
    shown_progress.finish();
    write_stderr(fmt::format("\nchecked {} files: {}\n", files.size(), tally_text(tally)));
    if (jsonl) {
        // Closes the stream of records with one line of another shape, such as
        // {"checked":4,"statuses":{"ok":3,"timeout":1}}. It has no "file" key, by which a reader
        // can tell it from a record.
        json summary = {{"checked", files.size()}, {"statuses", json::object()}};
        for (const auto& [kind, count] : tally) summary["statuses"][kind] = count;
        if (auto w = write_stdout_line(dovel_automation::json::write_compact(summary)); !w) return w;
    }

    if (report) {
        if (auto w = commands::write_output_file(*report, dovel_automation::json::write_pretty(results)); !w) return w;
    }
    return {};
}

// Prints the findings as one JSON line and then returns an error if there were any, so a script
// can go by the exit status alone while the line still holds the details.
Outcome audit(const Args& args) {
    if (auto r = options::validate_options("audit", args, kAuditOptions); !r) return r;
    const Args files = options::positional(args, kAuditOptions);
    if (files.empty()) return fail("audit: missing file");
    const std::string& file = files.front();
    auto bytes = commands::read(file);
    if (!bytes) return fail(escape_controls(bytes.error().message()));
    const std::optional<std::string> password = options::flag(args, "--password");
    auto doc = dovel_cos::document::Document::open_as(*bytes, dovel_cos::document::Credentials::password(password),
                                                      kAuditDecodeLimit);
    // A file that does not open, or has no page tree to audit, is refused
    // with the reason `info` and `render` give, where their reading refuses
    // it too.
    const auto info_refusal = [&]() -> std::optional<Outcome> {
        // The inspection takes its password in the form render_password_for() gives for these
        // bytes, not as it was typed.
        const auto render_password = dovel_engine::display::render_password_for(*bytes, password);
        auto model = dovel_render::inspect::core::inspect(*bytes, render_password);
        if (model) return std::nullopt;
        return fail(escape_controls(fmt::format("{}: {}", file, model.error().message())));
    };
    if (!doc) {
        if (auto refused = info_refusal()) return *refused;
        // Reached when the inspection accepts a file that the document reader refuses; the
        // reader's own reason is then the one to show.
        return fail(escape_controls(fmt::format("{}: {}", file, doc.error().message())));
    }
    if (auto pages = dovel_organize::page_count(*doc); !pages || *pages == 0)
        if (auto refused = info_refusal()) return *refused;
    auto found = dovel_audit::audit_redactions(*doc);
    if (!found) return fail(escape_controls(fmt::format("{}: {}", file, found.error().message())));
    std::vector<dovel_render::inspect::model::PageInfo> pages;
    // The page data serves only to describe findings, so the second reading of the file is spared
    // when there are none, and findings_json() gets an empty list.
    if (!found->empty()) {
        const auto render_password = dovel_engine::display::render_password_for(*bytes, password);
        auto model = dovel_render::inspect::core::inspect(*bytes, render_password);
        if (!model) return fail(escape_controls(fmt::format("{}: {}", file, model.error().message())));
        pages = std::move(model->pages);
    }
    json line = dovel_automation::audit_tools::findings_json(*found, pages);
    line["file"] = file;
    if (auto r = write_stdout_line(dovel_automation::json::write_compact(line)); !r) return r;
    // Comes after the line has been written; returning earlier would lose the findings.
    if (!found->empty()) return fail(fmt::format("audit: {} faux redaction(s) found", found->size()));
    return {};
}

}  // namespace dovel_cli::check
