/*
 * Keeps a list of open documents, each found by its id, with the settings and clock they share.
 * Opening runs in two stages: open_context gathers the session's settings and a document is
 * prepared from them without touching the list, then commit_open gives it an id, brings its trust
 * store and captions up to date, appends it and runs its opening scripts. Setters on one document
 * look it up through get and report false when it is absent or nothing changed. The date functions
 * turn seconds into a calendar day, which today_text writes in the chosen format and language.
 */
#include "engine/session.h"

#include "engine/dates.h"

#include <utility>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <malloc.h>
#include <fmt/format.h>

#include "engine/display.h"
#include "engine/doc_state.h"
#include "engine/layers.h"
#include "platform/clock.h"
#include "render/raster/pool.h"
#include "sign/pdf/listing.h"
#include "platform/error.h"

namespace dovel_engine::session {

namespace {

// Days since 1970-01-01 to (year, month, day) in the proleptic Gregorian
// calendar.
Date civil_from_days(std::int64_t z) {
    // Moves day zero to 0000-03-01. With years that start in March the leap day comes last, so
    // month lengths follow one formula. Day 0 becomes 719468, giving era 4, doe 135080, yoe 369,
    // doy 306, mp 10, and so 1970-01-01.
    z += 719468;
    // An era is 400 years, or 146097 days. Division truncates toward zero, so negative values are
    // shifted first to round down, which keeps doe within 0 to 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, so they add one: 369 + 1600 + 1
    // is 1970.
    return Date{yoe + era * 400 + (m <= 2 ? 1 : 0), static_cast<unsigned>(m),
                static_cast<unsigned>(d)};
}

// "D:YYYYMMDDHHmmSSZ" for `seconds` read as UTC.
std::string pdf_date_text(std::int64_t seconds) {
    // Division truncates, so times before 1970 leave a negative remainder and must borrow a day.
    // For -1 this gives day 0 and rest -1, corrected to day -1 and 86399, which is 1969-12-31
    // 23:59:59.
    std::int64_t days = seconds / 86400, rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        days -= 1;
    }
    Date d = civil_from_days(days);
    return fmt::format("D:{:04}{:02}{:02}{:02}{:02}{:02}Z", d.year, d.month, d.day, rest / 3600,
                       rest / 60 % 60, rest % 60);
}

// Reads the whole of s as a decimal number, or gives nothing. Empty text, trailing characters and
// values too large for T are refused.
template <class T>
std::optional<T> number(std::string_view s) {
    T v{};
    // from_chars would take a leading minus for signed types, so signs are turned away before it
    // runs.
    if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

// Gets the day by writing the PDF date text and reading back its first eight digits:
// "D:19700102000000Z" yields 1970, 1, 2. A part that does not parse gives a default Date; year -1,
// for example, is written "-001" and its sign is refused.
Date date_of(std::int64_t seconds) {
    std::string text = pdf_date_text(seconds);
    std::string_view s = text;
    if (s.starts_with("D:")) s.remove_prefix(2);
    if (s.size() < 8) return Date{};
    auto y = number<std::int64_t>(s.substr(0, 4));
    auto m = number<unsigned>(s.substr(4, 2));
    auto d = number<unsigned>(s.substr(6, 2));
    if (!y || !m || !d) return Date{};
    return Date{*y, *m, *d};
}

std::int64_t system_seconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// A clock that is set is believed as it stands, even when negative; the system time is raised to
// at least 0.
std::int64_t current_secs(const Seconds& clock, std::int64_t system) {
    if (clock) return clock();
    return std::max<std::int64_t>(system, 0);
}

// A system time before 1970 with no clock set gives a default Date instead of a day.
Date today_from(const Seconds& clock, const Seconds& offset, std::int64_t system) {
    if (!clock && system < 0) return Date{};
    std::int64_t secs = clock ? clock() : system;
    // An explicit offset wins. Without one, a set clock is read as UTC, so its result does not
    // depend on the machine's time zone, and the system clock gets the local offset for that
    // moment. Second 86390 with offset 3600 becomes 89990, already 1970-01-02.
    std::int64_t off = offset ? offset() : clock ? 0 : dovel_platform::local_utc_offset(secs);
    return date_of(secs + off);
}

// A wrong password stays a kind of its own, so callers can tell it from other failures, which are
// reduced to their message text.
error::EditError open_failure(const dovel_render::OpenError& e) {
    if (std::holds_alternative<dovel_render::OpenError::WrongPassword>(e.kind())) {
        return error::EditError::WrongPassword{};
    }
    return error::EditError::message(e.message());
}

// Both pointers start at empty-constructed objects, not null. adopt_status_captions dereferences
// status_captions_ without a check and relies on this.
Session::Session()
    : trust_store_(std::make_shared<const dovel_sign::pdf::types::TrustStore>()),
      status_captions_(std::make_shared<const dovel_sign::status_layers::StatusCaptions>()) {}

// Searches by id and returns null when there is no match. The pointer leads into documents_, so
// look it up again after anything that may open or close a document.
document::Document* Session::get(DocId id) {
    auto it = std::find_if(documents_.begin(), documents_.end(),
                           [id](const document::Document& d) { return d.id == id; });
    return it == documents_.end() ? nullptr : &*it;
}

const document::Document* Session::get(DocId id) const {
    // The cast saves a second copy of the search; the other overload changes nothing.
    return const_cast<Session*>(this)->get(id);
}

// Separates an unknown id from a document that is open but has no editor; the second error carries
// the document's read-only text.
std::expected<document::Document*, error::EditError> Session::editable(DocId id) {
    document::Document* doc = get(id);
    if (!doc) return std::unexpected(error::EditError::NoSuchDocument{});
    if (!doc->editor) return std::unexpected(error::EditError::not_editable(doc->read_only_text()));
    return doc;
}

js::JsOutput Session::take_js_output(DocId id) {
    document::Document* doc = get(id);
    if (!doc) return {};
    // Leaves an empty output behind, so the same output is handed out once.
    return std::exchange(doc->js_output, js::JsOutput{});
}

// Runs op and returns the script output it produced, apart from what was already waiting. With A
// waiting and B produced by op, success returns B and leaves A on the document; failure returns
// the error and leaves A followed by B, so B is not lost. If op closes the document, A is dropped
// and the returned output is empty.
std::expected<js::JsOutput, error::EditError> Session::with_own_js_output(
    DocId id, const std::function<std::expected<void, error::EditError>(Session&)>& op) {
    // Must come before op, or the earlier output would be mixed with op's own.
    js::JsOutput earlier = take_js_output(id);
    auto done = op(*this);
    js::JsOutput own = take_js_output(id);
    // The operation may have closed the document or moved the list.
    if (document::Document* doc = get(id)) {
        doc->js_output = std::move(earlier);
        if (!done) doc->js_output.append(own);
    }
    if (!done) return std::unexpected(std::move(done.error()));
    return own;
}

// An unknown id is ignored. Pointers to the closed document end here.
void Session::close(DocId id) {
    auto it = std::find_if(documents_.begin(), documents_.end(),
                           [id](const document::Document& d) { return d.id == id; });
    if (it == documents_.end()) return;
    documents_.erase(it);
    // A closed document's pages go back to the system at once: the freed
    // blocks of its parse, caches and buffers would otherwise stay resident
    // in the allocator's arenas of a long-running server.
    malloc_trim(0);
}

std::int64_t Session::now_secs() const { return current_secs(clock_, system_seconds()); }

// Unlike now_secs, which gives unshifted seconds, this applies the offset before choosing the day.
Date Session::today() const { return today_from(clock_, utc_offset_, system_seconds()); }

std::optional<dovel_render::raster::RenderConfig> Session::render_config(DocId id) const {
    const document::Document* doc = get(id);
    if (!doc) return std::nullopt;
    return doc->render_config;
}

dovel_render::raster::RenderConfig Session::display_config(
    const dovel_render::raster::RenderConfig& config) {
    // Works on a copy, so the caller's config keeps its own system_fonts value.
    auto copy = config;
    copy.system_fonts = true;
    return copy;
}

bool Session::set_layer_visible(DocId id, std::size_t position, bool on) {
    // Wrapped as a list of one, so single and grouped changes take the same path.
    const std::pair<std::size_t, bool> change{position, on};
    document::Document* doc = get(id);
    return doc && layers::set_layers_visible(*doc, {&change, 1});
}

bool Session::set_layers_visible(DocId id,
                                 const std::vector<std::pair<std::size_t, bool>>& changes) {
    document::Document* doc = get(id);
    return doc && layers::set_layers_visible(*doc, changes);
}

bool Session::set_reading_colors(DocId id, const dovel_render::reading::ReadingColors& colors) {
    document::Document* doc = get(id);
    // An unchanged value returns early, which spares the call to show_released and leaves
    // display_generation alone.
    if (!doc || doc->render_config.reading_colors == colors) return false;
    doc->render_config.reading_colors = colors;
    // The new colours are already in render_config when this runs, and the generation is raised
    // last to mark the display as changed.
    show_released(*doc);
    ++doc->display_generation;
    return true;
}

bool Session::set_hide_comments(DocId id, bool hide) {
    document::Document* doc = get(id);
    if (!doc || doc->render_config.hide_comments == hide) return false;
    doc->render_config.hide_comments = hide;
    show_released(*doc);
    ++doc->display_generation;
    return true;
}

// The view may point into date_format_, so it must not be kept across a call to set_date_format.
std::string_view Session::date_format() const {
    return date_format_ ? std::string_view(*date_format_) : kDefaultDateFormat;
}

std::expected<void, std::string> Session::set_date_format(std::string_view format) {
    // The format is checked before anything is stored, so a refused one leaves the current setting
    // in place. What is kept is the checker's result, not the caller's text.
    auto checked = dates::check_date_format(format);
    if (!checked) return std::unexpected(std::move(checked.error()));
    if (*checked == kDefaultDateFormat) {
        // The default is held as no value, which date_format turns back into kDefaultDateFormat.
        date_format_.reset();
    } else {
        date_format_ = std::move(*checked);
    }
    return {};
}

std::expected<void, std::string> Session::set_date_language(std::optional<std::string_view> code) {
    if (!code) {
        date_language_.reset();
        return {};
    }
    const dates::DateLanguage* found = dates::date_language(*code);
    if (!found) {
        return std::unexpected(fmt::format("unknown date language {} (use one of {})",
                                           dates::quoted_debug(*code), dates::date_language_codes()));
    }
    // Stores the code from the language table, not the caller's spelling. An unknown code has
    // returned above with the old setting untouched.
    date_language_ = std::string(found->code);
    return {};
}

// Arguments override the session's settings for this call alone. A bad format is an error, whereas
// an unknown language falls back to the first table entry, not to the session's language.
std::expected<std::string, std::string> Session::today_text(std::optional<std::string_view> format,
                                                            std::optional<std::string_view> language) const {
    std::string pattern(date_format());
    if (format) {
        auto checked = dates::check_date_format(*format);
        if (!checked) return std::unexpected(std::move(checked.error()));
        pattern = std::move(*checked);
    }
    const dates::DateLanguage* lang = nullptr;
    if (language) {
        lang = dates::date_language(*language);
    } else if (date_language_) {
        lang = dates::date_language(*date_language_);
    }
    if (!lang) lang = &dates::DATE_LANGUAGES[0];
    const Date d = today();
    return dates::format_day(pattern, dates::Day{d.year, d.month, d.day}, *lang);
}

std::expected<std::string, std::string> Session::today_text_for_pdf(
    std::optional<std::string_view> format, std::optional<std::string_view> language) const {
    auto text = today_text(format, language);
    if (!text) return text;
    // An empty result means the whole text can be written; otherwise it names the trouble and goes
    // into the message.
    const std::string bad = dates::unwritable(*text);
    if (!bad.empty()) {
        return std::unexpected(fmt::format(
            "\"{}\" can't be written into the PDF yet: Fill & Sign text is Western European only ({}); pick a "
            "numeric format such as dd.mm.yyyy",
            *text, bad));
    }
    return text;
}

void Session::set_status_captions(
    std::shared_ptr<const dovel_sign::status_layers::StatusCaptions> captions) {
    // Null is ignored, which keeps status_captions_ fit to dereference.
    if (captions) status_captions_ = std::move(captions);
}

open::OpenContext Session::open_context() const {
    open::OpenContext ctx;
    std::int64_t t = clock_ ? clock_() : system_seconds();
    // Time is left at its default when negative, since the cast to unsigned would turn -1 into a
    // huge value.
    if (t >= 0) ctx.time = static_cast<std::uint64_t>(t);
    // The pointer itself is shared, and commit_open later compares it to see whether the store was
    // replaced since preparation.
    ctx.trust_store = trust_store_;
    ctx.status_captions = status_captions_;
    ctx.script_time_scale = script_time_scale();
    ctx.javascript_off = javascript_off_;
    ctx.field_highlighting = field_highlighting_;
    ctx.xfa_layout_off = xfa_layout_off_;
    ctx.xfa_pages = xfa_pages_;
    ctx.xfa_pictures_off = xfa_pictures_off_;
    ctx.xfa_never_saved = xfa_never_saved_;
    ctx.pages_only = pages_only_;
    return ctx;
}

void Session::adopt_status_captions(document::Document& doc) {
    // Compares contents, not pointers. Equal captions need no redraw, so the document just
    // switches to the session's shared object.
    if (doc.status_captions && *doc.status_captions == *status_captions_) {
        doc.status_captions = status_captions_;
        return;
    }
    doc.status_captions = status_captions_;
    const bool shown = doc.signatures && std::any_of(doc.signatures->begin(), doc.signatures->end(),
                                                     [](const auto& s) { return s.verdict_shown; });
    // With no verdict shown, or no editor to draw with, storing the new captions is enough.
    if (!shown || !doc.editor) return;
    // The captions changed: the display copy is drawn again, and the pool
    // is started again over it.
    auto signatures = *doc.signatures;
    doc.display_bytes =
        display::display_bytes(&*doc.editor, doc.file_bytes, signatures, *doc.status_captions);
    doc.signatures = std::make_shared<const display::Signatures>(std::move(signatures));
    show_released(doc);
}

DocId Session::commit_open(document::Document prepared) {
    // The id is set here and not during preparation, so a failed open uses none up.
    prepared.id = ++id_counter_;
    // A different store means the signatures were judged against an outdated one, so the document
    // is revalidated with the current captions already in place. With the same store, only the
    // captions may need catching up.
    if (prepared.trust_store != trust_store_) {
        prepared.status_captions = status_captions_;
        revalidate(prepared, trust_store_);
    } else {
        adopt_status_captions(prepared);
    }
    // The document must be in the list before its scripts run, since they are started by id.
    documents_.push_back(std::move(prepared));
    run_opening_scripts(id_counter_);
    return id_counter_;
}

namespace {

// A fault in opening: out of memory said as such, anything else a file
// that could not be read.
dovel_render::OpenError open_failure(const doc_state::Fault& fault) {
    if (fault.text == dovel_platform::kOutOfMemoryMessage) return dovel_render::OpenError::other(fault.text);
    return dovel_render::OpenError::not_pdf(doc_state::open_fault(fault));
}

// A prepared state, a fault in preparing it, or the open error.
template <class Prepared>
std::expected<document::Document, dovel_render::OpenError> settle(Prepared prepared) {
    // There are two layers: the outer one fails when preparation faulted, the inner one when the
    // open was refused. The outer must be tested first, as the inner exists only if it holds a
    // value.
    if (!prepared) return std::unexpected(open_failure(prepared.error()));
    if (!*prepared) return std::unexpected(prepared->error());
    return std::move(**prepared);
}

}  // namespace

std::expected<DocId, dovel_render::OpenError> Session::open(
    std::string name, std::optional<std::filesystem::path> path, document::Bytes bytes,
    std::optional<std::string> password) {
    // The arguments are moved away inside this lambda, so they must not be used after it.
    auto prepared = [&] {
        auto ctx = open_context();
        return settle(doc_state::guard([&] {
            return open::prepare_open_unguarded(ctx, std::move(name), std::move(path),
                                                std::move(bytes), std::move(password));
        }));
    }();
    if (!prepared) return std::unexpected(prepared.error());
    return commit_open(std::move(*prepared));
}

std::expected<document::Document, dovel_render::OpenError> Session::prepare_inspected(
    std::string name, document::Bytes bytes, dovel_render::inspect::DocInfo info) const {
    auto ctx = open_context();
    auto prepared = doc_state::guard([&] {
        return open::prepare_inspected_unguarded(ctx, std::move(name), std::move(bytes), std::move(info));
    });
    // Only one layer to unwrap here, because the guarded call yields a document directly. The
    // document has no id from this session until commit_open takes it.
    if (!prepared) return std::unexpected(open_failure(prepared.error()));
    return std::move(*prepared);
}

bool Session::copying_allowed(const document::Bytes& bytes, const std::optional<std::string>& password) const {
    return open::copying_allowed(open_context(), bytes, password);
}

std::expected<open::Inspected, dovel_render::OpenError> Session::inspect_and_prepare(
    std::string name, document::Bytes bytes, const std::optional<std::string>& password) const {
    return open::inspect_then_prepare(open_context(), std::move(name), std::move(bytes), password);
}

std::expected<DocId, dovel_render::OpenError> Session::open_parsed(
    std::string name, std::optional<std::filesystem::path> path, document::Bytes bytes,
    std::optional<std::string> password, open::Parsed parsed) {
    // Follows the same path as open, but hands over a parse the caller already has.
    auto prepared = [&] {
        auto ctx = open_context();
        return settle(doc_state::guard([&] {
            return open::prepare(ctx, std::move(name), std::move(path), std::move(bytes),
                                 std::move(password), std::move(parsed));
        }));
    }();
    if (!prepared) return std::unexpected(prepared.error());
    return commit_open(std::move(*prepared));
}

std::expected<DocId, dovel_render::OpenError> Session::open_new(std::string name,
                                                                document::Bytes bytes) {
    auto id = open(std::move(name), std::nullopt, std::move(bytes), std::nullopt);
    if (!id) return id;
    if (auto* doc = get(*id)) {
        // Marked as changed straight after opening, as the bytes came without a path.
        doc->dirty = true;
        doc->display_generation += 1;
    }
    return id;
}

std::expected<DocId, std::string> Session::open_revision(DocId id, std::uint64_t n) {
    const document::Document* doc = get(id);
    if (!doc) return std::unexpected(error::EditError(error::EditError::NoSuchDocument{}).message());
    const auto ends = doc->revision_ends();
    // Revisions count from 1. With ends at 1000 and 2500, n = 1 takes the first 1000 bytes, n = 2
    // the first 2500, and 0 or 3 is refused.
    if (n == 0 || n > ends.size()) {
        return std::unexpected(fmt::format("the document has {} revision(s)", ends.size()));
    }
    // Repeated endings are stripped too: "a.pdf.pdf" at revision 2 becomes "a (revision 2).pdf".
    std::string_view stem = doc->name;
    while (stem.ends_with(".pdf")) stem.remove_suffix(4);
    std::string name = fmt::format("{} (revision {}).pdf", stem, n);
    const auto& source = *doc->file_bytes;
    // Held to the file's size, so the copy cannot run past its end.
    const std::size_t take = std::min<std::size_t>(ends[n - 1], source.size());
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(source.begin(),
                                                                   source.begin() + take);
    // Opening appends to documents_ and may move its elements, so doc and source must not be used
    // after this call; the name, bytes and password are passed as copies. A revision is a prefix
    // of the same file, hence the same password.
    auto opened = open(std::move(name), std::nullopt, std::move(bytes), doc->render_password);
    if (!opened) return std::unexpected(opened.error().message());
    return *opened;
}

}  // namespace dovel_engine::session
