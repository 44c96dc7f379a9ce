/*
 * Walks script text byte by byte, without parsing it, and refuses text whose bracket depth, run of
 * unary signs or number of question marks passes a limit. Where a byte has two meanings, such as a
 * slash that divides or opens a regular expression, `advance` forks and `scan` carries both
 * readings on side by side. A reading dies when its guess proves impossible. If too many stay
 * alive, those of the same shape are folded into one with their highest counts. One living reading
 * over a limit is enough to refuse the text.
 */
#include "js/nesting.h"

#include <algorithm>
#include <limits>

namespace dovel_js::nesting {
namespace {

constexpr std::uint32_t kSat = std::numeric_limits<std::uint32_t>::max();

// Stops at the maximum, since wrapping to 0 would bring a huge count back under its limit.
void inc(std::uint32_t& v) {
    if (v < kSat) ++v;
}
// Stops at 0, so stray closing brackets earn no credit: after `)))(` the depth is 1.
void dec(std::uint32_t& v) {
    if (v > 0) --v;
}

// Gives 0 past the end, which lets callers look ahead without a bounds check.
std::uint8_t at(std::string_view t, std::size_t i) { return i < t.size() ? static_cast<std::uint8_t>(t[i]) : 0; }

// U+2028 or U+2029 starts at i.
bool separator_at(std::string_view t, std::size_t i) {
    // Both are three bytes long in UTF-8, hence the skips of 2 after the first byte and 3 after a
    // backslash.
    return at(t, i) == 0xE2 && at(t, i + 1) == 0x80 && (at(t, i + 2) == 0xA8 || at(t, i + 2) == 0xA9);
}
bool terminator_at(std::string_view t, std::size_t i) {
    return at(t, i) == '\n' || at(t, i) == '\r' || separator_at(t, i);
}

// Resets only what belongs to a mode. Depth, unary, questions, templates and skip carry over, and
// a string's quote must be set after this call.
void set_mode(Reading& r, Mode m) {
    r.mode = m;
    r.quote = 0;
    r.in_class = false;
    r.groups = 0;
}

// Advances `r` by the byte at i; may append a fork to `forks`. False: it died.
bool advance(Reading& r, std::string_view t, std::size_t i, std::vector<Reading>& forks) {
    // These bytes belong to a token already handled, so they change no count.
    if (r.skip > 0) {
        --r.skip;
        return true;
    }
    const std::uint8_t c = at(t, i);
    switch (r.mode) {
        case Mode::Code:
            switch (c) {
                // White space does not end a run of signs: `- - -x` counts three.
                case '\t': case '\n': case '\f': case '\r': case ' ':
                    return true;
                case '!': case '+': case '~':
                    inc(r.unary);
                    return true;
                case '-':
                    if (at(t, i + 1) == '-' && at(t, i + 2) == '>') {
                        // Copied before the sign is counted: in the fork the dashes open a
                        // comment, while this reading takes `x-->0` as a decrement and a
                        // comparison.
                        Reading f = r;
                        set_mode(f, Mode::LineComment);
                        forks.push_back(std::move(f));
                    }
                    inc(r.unary);
                    return true;
                case '"': case '\'':
                    set_mode(r, Mode::String);
                    r.quote = c;
                    r.unary = 0;
                    return true;
                case '`':
                    set_mode(r, Mode::Template);
                    r.unary = 0;
                    return true;
                case '(': case '[':
                    inc(r.depth);
                    r.unary = 0;
                    return true;
                case '{':
                    inc(r.depth);
                    r.unary = 0;
                    if (!r.templates.empty()) inc(r.templates.back());
                    return true;
                case ')': case ']':
                    dec(r.depth);
                    r.unary = 0;
                    return true;
                case '}':
                    dec(r.depth);
                    r.unary = 0;
                    if (!r.templates.empty()) {
                        // The top entry counts the braces open inside the current `${`. In `${
                        // {a:1} }` it goes from 0 to 1 and back to 0, so the second closing brace
                        // is the one that returns to the template text.
                        if (r.templates.back() == 0) {
                            r.templates.pop_back();
                            set_mode(r, Mode::Template);
                        } else {
                            --r.templates.back();
                        }
                    }
                    return true;
                case '?':
                    inc(r.questions);
                    r.unary = 0;
                    return true;
                case '<':
                    r.unary = 0;
                    if (at(t, i + 1) == '!' && at(t, i + 2) == '-' && at(t, i + 3) == '-') {
                        Reading f = r;
                        set_mode(f, Mode::LineComment);
                        forks.push_back(std::move(f));
                    }
                    return true;
                case '/':
                    if (at(t, i + 1) == '*' && i + 1 < t.size()) {
                        set_mode(r, Mode::BlockComment);
                        r.skip = 1;
                    } else if (at(t, i + 1) == '/' && i + 1 < t.size()) {
                        set_mode(r, Mode::LineComment);
                    } else {
                        // What stands before the slash is not examined: the fork reads a regular
                        // expression, this reading a division, and later bytes tell which
                        // survives.
                        Reading f = r;
                        set_mode(f, Mode::Regex);
                        f.skip = 0;
                        forks.push_back(std::move(f));
                        r.unary = 0;
                    }
                    return true;
                default:
                    // A byte above 0x7F may be part of a Unicode space between two signs, so the
                    // run is kept.
                    if (c < 0x80) r.unary = 0;
                    return true;
            }
        case Mode::String:
            if (c == r.quote) {
                set_mode(r, Mode::Code);
                r.unary = 0;
            } else if (c == '\n' || c == '\r') {
                return false;
            } else if (c == '\\') {
                // A backslash before a line break swallows all of it: two bytes for CR LF, three
                // for a separator. For other multi-byte characters skipping the first byte is
                // enough, as the rest cannot look like a quote or backslash.
                if (at(t, i + 1) == '\r' && at(t, i + 2) == '\n')
                    r.skip = 2;
                else if (separator_at(t, i + 1))
                    r.skip = 3;
                else
                    r.skip = 1;
            }
            return true;
        case Mode::Template:
            if (c == '`') {
                set_mode(r, Mode::Code);
                r.unary = 0;
            } else if (c == '\\') {
                r.skip = 1;
            } else if (c == '$' && at(t, i + 1) == '{' && i + 1 < t.size()) {
                r.templates.push_back(0);
                inc(r.depth);
                r.unary = 0;
                set_mode(r, Mode::Code);
                r.skip = 1;
            }
            return true;
        case Mode::Regex:
            // A regular expression cannot span lines, close a group it never opened or end inside
            // one; each of these ends the reading. Within a class such as `[/)]` those characters
            // are literal.
            if (terminator_at(t, i)) return false;
            if (c == '\\') {
                if (terminator_at(t, i + 1)) return false;
                r.skip = 1;
            } else if (r.in_class) {
                if (c == ']') r.in_class = false;
            } else if (c == '[') {
                r.in_class = true;
            } else if (c == '(') {
                inc(r.groups);
            } else if (c == ')') {
                if (r.groups == 0) return false;
                --r.groups;
            } else if (c == '/') {
                if (r.groups > 0) return false;
                set_mode(r, Mode::Code);
                r.unary = 0;
            }
            return true;
        case Mode::LineComment:
            if (c == '\r' && at(t, i + 1) == '\n' && i + 1 < t.size()) {
                set_mode(r, Mode::Code);
                r.skip = 1;
            } else if (c == '\n' || c == '\r') {
                set_mode(r, Mode::Code);
            } else if (separator_at(t, i)) {
                set_mode(r, Mode::Code);
                r.skip = 2;
            }
            return true;
        case Mode::BlockComment:
            if (c == '*' && at(t, i + 1) == '/' && i + 1 < t.size()) {
                set_mode(r, Mode::Code);
                r.skip = 1;
            }
            return true;
    }
    return true;
}

}  // namespace

// Compares only what decides how coming bytes are read; the three counts are left out, so `settle`
// may merge readings that differ in them.
bool Reading::same_shape(const Reading& o) const {
    return mode == o.mode && quote == o.quote && in_class == o.in_class && groups == o.groups && skip == o.skip &&
           templates == o.templates;
}

// Looks only at neighbours, so the list must be sorted first. Depth 3 with unary 0 and depth 1
// with unary 2 become depth 3 with unary 2, an upper bound for both.
void settle(std::vector<Reading>& readings) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < readings.size(); ++i) {
        if (out > 0 && readings[out - 1].same_shape(readings[i])) {
            Reading& first = readings[out - 1];
            first.depth = std::max(first.depth, readings[i].depth);
            first.unary = std::max(first.unary, readings[i].unary);
            first.questions = std::max(first.questions, readings[i].questions);
            continue;
        }
        if (out != i) readings[out] = std::move(readings[i]);
        ++out;
    }
    readings.resize(out);
}

bool scan(std::string_view text) {
    std::vector<Reading> readings(1);
    if (text.size() >= 2 && text[0] == '#' && text[1] == '!') set_mode(readings[0], Mode::LineComment);
    std::vector<Reading> next;
    std::vector<Reading> forks;
    for (std::size_t i = 0; i < text.size(); ++i) {
        next.clear();
        bool died = false;
        std::vector<std::uint32_t> died_templates;
        std::uint32_t died_depth = 0, died_unary = 0, died_questions = 0;
        for (Reading& r : readings) {
            forks.clear();
            if (advance(r, text, i, forks)) {
                next.push_back(std::move(r));
            } else {
                if (!died) died_templates = r.templates;
                died = true;
                died_depth = std::max(died_depth, r.depth);
                died_unary = std::max(died_unary, r.unary);
                died_questions = std::max(died_questions, r.questions);
            }
            for (Reading& f : forks) next.push_back(std::move(f));
        }
        // No guess survived this byte. Reading resumes as code with the highest counts of the dead
        // readings and the first one's templates, so broken text does not start again from zero.
        if (next.empty()) {
            Reading r;
            r.templates = std::move(died_templates);
            r.depth = died_depth;
            r.unary = died_unary;
            r.questions = died_questions;
            next.push_back(std::move(r));
        }
        // Checked after each byte, before any merging; a count equal to its limit still passes.
        for (const Reading& r : next)
            if (r.depth > kMaxDepth || r.unary > kMaxUnaryRun || r.questions > kMaxQuestions) return false;
        if (next.size() >= 2) {
            std::sort(next.begin(), next.end());
            // Exact duplicates go first, which loses nothing. Folding raises counts and is used
            // only when too many readings remain; if it does not help, the text is refused.
            next.erase(std::unique(next.begin(), next.end()), next.end());
            if (next.size() > kMaxReadings) settle(next);
            if (next.size() > kMaxReadings) return false;
        }
        std::swap(readings, next);
    }
    return true;
}

}  // namespace dovel_js::nesting
