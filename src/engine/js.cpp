/*
 * Splits a page's glyphs into boxed words, words the warnings for failed field scripts, and
 * gathers what scripts said under fixed caps. In the collecting part, a run's outcome or a second
 * output is fed through the same capped adders, so the limits hold whichever way the data arrives.
 * Overflow leaves a note in the lists themselves, and that note also serves as state: later calls
 * look for it to decide whether to add more or report again. Requests and errors share one
 * overflow note and one drop count, while the console has its own note and surplus alerts go
 * uncounted.
 */
#include "engine/js.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "render/inspect/model.h"
#include "render/text.h"

namespace dovel_engine::js {

namespace {

// The code point starting at `at` (advancing it); a malformed byte is taken
// as itself.
char32_t page_word_code_point(std::string_view s, std::size_t& at) {
    // Needs `at` below the size of `s`; the lead byte's high bits give the sequence length.
    const auto b = static_cast<unsigned char>(s[at]);
    const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    if (len == 1 || at + len > s.size()) {
        ++at;
        return b;
    }
    // The shift leaves the lead byte's payload bits: for C2 A0, len is 2, C2 & 1F gives 2, and (2
    // << 6) | 20 gives A0, the no-break space.
    char32_t cp = b & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3F);
    at += len;
    return cp;
}

// The code points with Unicode's White_Space property, no-break spaces included; the zero-width
// space U+200B is not among them and stays in a word's text.
bool page_word_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// What a glyph adds to a word.
enum class GlyphClass : std::uint8_t { Nothing, Space, Underscore, Text };

// The glyph's class and its text without white space.
GlyphClass classify_page_glyph(std::string_view text, std::string& kept) {
    kept.clear();
    if (text.empty()) return GlyphClass::Nothing;
    bool underscores = true;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        const char32_t c = page_word_code_point(text, at);
        if (page_word_space(c)) continue;
        kept.append(text.substr(start, at - start));
        if (c != U'_') underscores = false;
    }
    if (kept.empty()) return GlyphClass::Space;
    return underscores ? GlyphClass::Underscore : GlyphClass::Text;
}

}  // namespace

// Keeps one open word and ends it at a white space glyph, a change of line or class, or a marked
// space. So "Name____" gives two words, "Name" and "____".
std::vector<PageWord> page_words(const dovel_render::text::PageText& text,
                                 const dovel_render::inspect::model::PageInfo& page) {
    std::vector<PageWord> words;
    std::string word;
    dovel_render::text::Rect box{};
    bool open = false;
    GlyphClass open_class = GlyphClass::Nothing;
    std::uint32_t open_line = 0;
    const auto close = [&] {
        if (open && !word.empty()) {
            const auto user = page.view_rect_to_user(box);
            words.push_back({word, {user[0], user[1], user[2], user[3]}});
        }
        word.clear();
        open = false;
    };
    // A NaN edge yields to the other operand, so one bad glyph box doesn't spoil the whole word's
    // box; plain std::min and std::max would give a result that depends on argument order.
    const auto lower = [](float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); };
    const auto upper = [](float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); };
    std::string kept;
    for (std::size_t i = 0; i < text.glyphs.size(); ++i) {
        const auto& glyph = text.glyphs[i];
        const GlyphClass cls = classify_page_glyph(glyph.text, kept);
        const std::uint32_t line = i < text.lines.size() ? text.lines[i] : 0;
        const bool spaced = i < text.space_before.size() && text.space_before[i] != 0;
        // A glyph without text neither ends the open word nor widens its box.
        if (cls == GlyphClass::Nothing) continue;
        if (cls == GlyphClass::Space) {
            close();
            continue;
        }
        if (open && (line != open_line || spaced || cls != open_class)) close();
        if (!open) {
            open = true;
            open_class = cls;
            open_line = line;
            box = glyph.bbox;
        } else {
            box = {lower(box[0], glyph.bbox[0]), lower(box[1], glyph.bbox[1]), upper(box[2], glyph.bbox[2]),
                   upper(box[3], glyph.bbox[3])};
        }
        word += kept;
    }
    // The last word has no following glyph to end it.
    close();
    return words;
}

std::string calculation_failed(std::string_view field, std::string_view error, std::string_view kept) {
    // Without a line break, find returns npos and substr keeps the whole error.
    return fmt::format(kCalculationFailed, dovel_forms::quote(field), error.substr(0, error.find('\n')), kept);
}

std::string script_failed(std::string_view event, std::string_view field, std::string_view error) {
    std::string name(event);
    // std::tolower is undefined for negative values, hence the cast through unsigned char.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return fmt::format(kScriptFailed, name, dovel_forms::quote(field),
                       error.substr(0, error.find('\n')));
}

void add_once(std::vector<std::string>& warnings, std::string warning) {
    if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end())
        warnings.push_back(std::move(warning));
}

std::string console_overflow_note() { return fmt::format(kConsoleOverflow, kMaxConsoleLines, kMaxConsoleBytes); }

// Bytes are recounted from the console on each call, so the total stays right after the list is
// swapped or appended to. Once the overflow note is the last line, nothing more is accepted; this
// also holds when the note came in with another output's lines.
void JsOutput::say(std::vector<std::string> lines) {
    if (lines.empty()) return;
    const std::string note = console_overflow_note();
    if (!console.empty() && console.back() == note) return;
    std::size_t total = 0;
    for (const auto& line : console) total += line.size();
    for (auto& line : lines) {
        // An oversized line counts as just past the cap, without adding its length. Otherwise the
        // sum decides: with 1048570 bytes held, a 10-byte line makes 1048580, over 1048576, so it
        // and the rest of the batch are left out, even shorter lines that would fit.
        const std::size_t next = line.size() > kMaxConsoleBytes ? kMaxConsoleBytes + 1 : total + line.size();
        if (console.size() >= kMaxConsoleLines || next > kMaxConsoleBytes) {
            if (std::find(console.begin(), console.end(), note) == console.end()) console.push_back(note);
            return;
        }
        total = next;
        console.push_back(std::move(line));
    }
}

// Counts each loss, but the note is entered at the first one only, since add_note finds it in
// `reported` afterwards.
void JsOutput::overflowed() {
    ++dropped;
    add_note(kRequestsOverflow);
}

void JsOutput::add_request(Request request) {
    if (requests.size() >= kMaxRequests) return overflowed();
    requests.push_back(std::move(request));
}

void JsOutput::add_error(std::string text) {
    if (errors.size() >= kMaxErrors) return overflowed();
    errors.push_back(std::move(text));
}

void JsOutput::add_note(std::string text) {
    if (std::find(reported.begin(), reported.end(), text) != reported.end()) return;
    // The overflow note itself always finds room, once.
    if (errors.size() >= kMaxErrors && text != kRequestsOverflow) return overflowed();
    reported.push_back(text);
    errors.push_back(std::move(text));
}

namespace {

template <class List>
void add_alerts(std::vector<Message>& to, List&& from) {
    // Returning here keeps the unsigned subtraction below from wrapping.
    if (to.size() >= kMaxAlerts) return;
    const std::size_t n = std::min(kMaxAlerts - to.size(), from.size());
    for (std::size_t i = 0; i < n; ++i) {
        // An lvalue list is copied from and an rvalue list is moved from, so absorb leaves its
        // outcome intact while append empties its argument.
        if constexpr (std::is_rvalue_reference_v<List&&>) to.push_back(std::move(from[i]));
        else to.push_back(from[i]);
    }
}

// The console notice that replaces a request an automatic script may not
// make; none for the requests passed on.
std::optional<std::string> automatic_notice(const Request& r) {
    using dovel_js::model::request::Attachment;
    using dovel_js::model::request::Panel;
    using dovel_js::model::request::Print;
    using dovel_js::model::request::SaveAs;
    if (std::holds_alternative<Print>(r.v)) return std::string(kPrintNotice);
    if (std::holds_alternative<SaveAs>(r.v)) return std::string(kSaveAsNotice);
    if (const auto* a = std::get_if<Attachment>(&r.v)) {
        std::string text = kAttachmentNotice;
        const auto at = text.find("{}");
        // The constant must keep its "{}": with npos as the position, replace would throw.
        text.replace(at, 2, a->name);
        return text;
    }
    if (std::holds_alternative<Panel>(r.v)) return std::string(kPanelNotice);
    return std::nullopt;
}

}  // namespace

void JsOutput::absorb(const Outcome& outcome) {
    add_alerts(alerts, outcome.messages);
    say(outcome.console);
    // Notices are held back until the loop ends and go through `say` as one batch, after the run's
    // own console lines.
    std::vector<std::string> notices;
    for (const auto& r : outcome.requests) {
        if (auto notice = automatic_notice(r)) {
            notices.push_back(std::move(*notice));
        } else {
            add_request(r);
        }
    }
    say(std::move(notices));
    // The run's error may repeat an earlier one and is kept each time, unlike the notes.
    if (outcome.error) add_error(*outcome.error);
    for (const auto& note : outcome.errors) add_note(note);
}

void JsOutput::append(JsOutput other) {
    add_alerts(alerts, std::move(other.alerts));
    say(std::move(other.console));
    for (auto& r : other.requests) add_request(std::move(r));
    for (auto& e : other.errors) {
        // `errors` mixes plain errors with notes, and `reported` tells them apart. Each match is
        // used up: with "x" twice in `errors` and once in `reported`, the first goes in as a note
        // and the second as a plain error.
        auto it = std::find(other.reported.begin(), other.reported.end(), e);
        if (it == other.reported.end()) {
            add_error(std::move(e));
            continue;
        }
        other.reported.erase(it);
        add_note(std::move(e));
    }
    dropped += other.dropped;
}

// `reported` and `dropped` stay with this output, so a note reported before the swap isn't entered
// again after it. The returned output has an empty `reported`, and append would therefore treat
// its notes as plain errors.
JsOutput JsOutput::put_back(JsOutput other) {
    JsOutput displaced;
    displaced.alerts = std::exchange(alerts, std::move(other.alerts));
    displaced.console = std::exchange(console, std::move(other.console));
    displaced.requests = std::exchange(requests, std::move(other.requests));
    displaced.errors = std::exchange(errors, std::move(other.errors));
    return displaced;
}
}  // namespace dovel_engine::js
