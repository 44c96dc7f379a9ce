/*
 * Turns a pattern string into a compiled, shared RE2 object, then runs it over page text to yield
 * half-open character ranges. Compilation applies its checks from cheapest to dearest: size, a
 * hand-written nesting scan, the engine itself, then the probe texts. Searching encodes the page
 * to UTF-8, walks the matches with the same loop the probes use, lets the validator drop
 * candidates, and maps byte offsets back to characters. Failures travel as RegexError values, and
 * the object holds no state that changes between searches.
 */
#include "redact/user_regex.h"

#include <re2/re2.h>


#include <algorithm>
#include <array>

namespace dovel_redact::user_regex {
namespace {

using patterns::Range;

// Texts every accepted pattern is run over: an empty match in any of them
// refuses the pattern, as it would mark nothing.
constexpr std::array<std::string_view, 9> kProbes = {
    "", " ", "a", "1", "a a", "a\n", "\n", "\xC3\xA9", "aa 11",
};

// Length of the character that starts with this byte, used to step past an empty match without
// landing inside a character: 0xC3, the lead of é, gives 2. A continuation byte gives 1, so the
// step is never zero.
std::size_t utf8_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// Calls `on_match(start, end)` for each successive leftmost-first match of
// the text in byte offsets, empty ones included, until it returns false. An
// empty match right where the previous match ended is passed over, and the
// search moves on by one character after an empty match.
template <class F>
void each_match(const re2::RE2& re, std::string_view text, F&& on_match) {
    // The whole text is passed along with a start offset, not a shortened suffix, so that ^ and \b
    // still see what comes before pos.
    const re2::StringPiece whole(text.data(), text.size());
    std::size_t pos = 0;
    std::optional<std::size_t> last_end;
    while (pos <= text.size()) {
        re2::StringPiece m;
        if (!re.Match(whole, pos, text.size(), re2::RE2::UNANCHORED, &m, 1)) return;
        const std::size_t start = static_cast<std::size_t>(m.data() - text.data()), end = start + m.size();
        const bool empty = start == end;
        // With a* over "ab", the match 0..1 is reported, the empty one at 1 is passed over because
        // it touches the previous end, and the empty one at 2 is reported.
        if (!(empty && last_end == end)) {
            if (!on_match(start, end)) return;
            last_end = end;
        }
        if (!empty) {
            pos = end;
        } else {
            // An empty match at the very end has no character left to step over, and text[end]
            // would lie outside the text.
            if (end >= text.size()) return;
            pos = end + utf8_length(static_cast<unsigned char>(text[end]));
        }
    }
}

// The UTF-8 length of a text, and the text written into a buffer that long.
std::size_t utf8_size(patterns::Text text) {
    // The thresholds must stay the same as those in encode(), which writes without a bounds check
    // into a buffer of exactly this size.
    std::size_t n = 0;
    for (char32_t c : text) n += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    return n;
}

// Each branch puts the high bits in the lead byte and six bits in each continuation byte: U+00E9
// becomes 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
void encode(patterns::Text text, char* out) {
    for (char32_t c : text) {
        if (c < 0x80) {
            *out++ = static_cast<char>(c);
        } else if (c < 0x800) {
            *out++ = static_cast<char>(0xC0 | (c >> 6));
            *out++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *out++ = static_cast<char>(0xE0 | (c >> 12));
            *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *out++ = static_cast<char>(0xF0 | (c >> 18));
            *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
}

bool ignored(char c) { return c == ' ' || c == '-'; }

// MOD 97-10 over letters and digits; none for anything else.
std::optional<unsigned> mod97(std::string_view text, std::size_t& folded) {
    // The remainder is reduced at every character, so a text of any length fits in an unsigned:
    // the largest intermediate value is 96 * 100 + 35.
    unsigned r = 0;
    for (char c : text) {
        if (ignored(c)) continue;
        if (c >= '0' && c <= '9') {
            r = (10 * r + static_cast<unsigned>(c - '0')) % 97;
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            // Setting bit 0x20 folds case, so A and a both give 10 and Z gives 35. A letter stands
            // for two decimal digits, hence the factor 100 below where a digit uses 10.
            const unsigned v = static_cast<unsigned>((c | 0x20) - 'a') + 10;
            r = (100 * r + v) % 97;
        } else {
            return std::nullopt;
        }
        // Counts only the characters that entered the remainder, so that separators cannot help a
        // text reach the minimum length in mod97_check().
        ++folded;
    }
    return r;
}

// Walks from the right, as the last digit is the one that is never doubled. The position is
// counted in digits, not characters, so a separator does not shift which digits are doubled. For
// "18": 8, then 1 doubled to 2, sum 10, which passes.
bool luhn(std::string_view text) {
    unsigned sum = 0, digits = 0;
    for (std::size_t i = text.size(); i > 0; --i) {
        const char c = text[i - 1];
        if (ignored(c)) continue;
        if (c < '0' || c > '9') return false;
        unsigned d = static_cast<unsigned>(c - '0');
        if (digits % 2 == 1) {
            d *= 2;
            // Subtracting 9 equals adding the two digits of the product: 7 doubles to 14, and 14 -
            // 9 = 5 = 1 + 4.
            if (d > 9) d -= 9;
        }
        sum += d;
        ++digits;
    }
    return digits >= 2 && sum % 10 == 0;
}

bool mod97_check(std::string_view text) {
    std::size_t folded = 0;
    const auto r = mod97(text, folded);
    // The count rules out a lone "1", whose remainder is 1 by itself. "98" passes, since 98 = 97 +
    // 1.
    return r && folded > 1 && *r == 1;
}

// Separators are removed before the rotation so that exactly four significant characters move to
// the end: "DE89 3704 ..." is checked as "3704...DE89".
bool iban(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (char c : text)
        if (!ignored(c)) kept += c;
    // The size test keeps begin() + 4 inside the string. A shorter text goes on to the check
    // unrotated.
    if (kept.size() > 4) std::rotate(kept.begin(), kept.begin() + 4, kept.end());
    return mod97_check(kept);
}

}  // namespace

// Compares against id(), so each name is spelled in one place. A new enumerator has to be added to
// this list as well as to id() and check().
std::optional<Validator> Validator::from_id(std::string_view id) {
    for (Validator::Value v : {Luhn, Mod97, Iban})
        if (Validator(v).id() == id) return Validator(v);
    return std::nullopt;
}

std::string_view Validator::id() const {
    switch (value) {
        case Luhn: return "luhn";
        case Mod97: return "mod97";
        case Iban: return "iban";
    }
    return "";
}

bool Validator::check(std::string_view text) const {
    switch (value) {
        case Luhn: return luhn(text);
        case Mod97: return mod97_check(text);
        case Iban: return iban(text);
    }
    return false;
}

std::string RegexError::message() const {
    // std::visit needs a call operator for each alternative, so adding an error kind without its
    // text here fails to compile.
    struct Visit {
        std::string operator()(const Empty&) const { return "regex is empty"; }
        std::string operator()(const TooLong& e) const {
            return fmt::format("regex is {} bytes long; at most {} are allowed", e.length, kMaxPatternBytes);
        }
        std::string operator()(const Invalid& e) const { return fmt::format("invalid or too complex regex: {}", e.engine); }
        std::string operator()(const MatchesEmpty&) const {
            return "regex matches the empty string, so it would mark nothing useful; require at least one character";
        }
        std::string operator()(const TooManyMatches&) const {
            return fmt::format(
                "regex has more than {} matches on one page; narrow it so that every match can be marked",
                kMaxMatchesPerPage);
        }
    };
    return std::visit(Visit{}, value_);
}

// A single pass that approximates the pattern's structure without validating it; malformed
// patterns are left for RE2 to refuse. For "((a*)+)?", the star gives 1, the inner group 2, the
// plus 3, the outer group 4 and the question mark 5.
std::size_t nesting(std::string_view p) {
    // One frame per open group: the deepest nesting inside it and the depth
    // of its last item (which a repetition wraps once more).
    struct Frame {
        std::size_t deepest = 0, last = 0;
    };
    std::vector<Frame> frames(1);
    std::size_t deepest = 0;
    bool after_repeat = false;
    auto item = [&](std::size_t depth) {
        frames.back().last = depth;
        frames.back().deepest = std::max(frames.back().deepest, depth);
        after_repeat = false;
    };
    // Wraps the last item once more without resetting it, so stacked repetitions add up: "a**"
    // gives 2.
    auto repeat = [&] {
        Frame& f = frames.back();
        f.last += 1;
        f.deepest = std::max(f.deepest, f.last);
        after_repeat = true;
    };
    for (std::size_t i = 0; i < p.size(); ++i) {
        const char c = p[i];
        if (c == '\\') {
            // An escape is one item; \p{..}, \P{..} and \x{..} run to their brace.
            if (i + 2 < p.size() && (p[i + 1] == 'p' || p[i + 1] == 'P' || p[i + 1] == 'x') && p[i + 2] == '{') {
                const std::size_t close = p.find('}', i + 3);
                // Without a closing brace the rest of the pattern belongs to the escape, and the
                // loop ends after this item.
                i = close == std::string_view::npos ? p.size() : close;
            } else {
                ++i;
            }
            item(0);
        } else if (c == '[') {
            // A class is one item: skip to its closing bracket, past escapes,
            // nested [:name:] classes and a leading "]" or "^]".
            std::size_t j = i + 1;
            if (j < p.size() && p[j] == '^') ++j;
            // A bracket in this first position is a literal member of the class; taking it for the
            // end would make the rest of the class count as groups.
            if (j < p.size() && p[j] == ']') ++j;
            int depth = 1;
            while (j < p.size() && depth > 0) {
                if (p[j] == '\\') {
                    j += 2;
                    continue;
                }
                if (p[j] == '[' && j + 1 < p.size() && p[j + 1] == ':') ++depth;
                else if (p[j] == ']') --depth;
                ++j;
            }
            i = j - 1;
            item(0);
        } else if (c == '(') {
            frames.push_back({});
            after_repeat = false;
            // Past the nesting we refuse, the rest need not be counted.
            if (frames.size() - 1 > kMaxNesting) return frames.size() - 1;
        } else if (c == ')') {
            // A closing parenthesis with no open group is passed over, which keeps the outermost
            // frame in place for back().
            if (frames.size() > 1) {
                const std::size_t inside = frames.back().deepest;
                frames.pop_back();
                item(inside + 1);
            }
        } else if (c == '*' || c == '+' || c == '?') {
            // A "?" right after a repetition makes it lazy.
            if (c == '?' && after_repeat) {
                after_repeat = false;
                continue;
            }
            repeat();
        } else if (c == '{') {
            std::size_t j = i + 1;
            while (j < p.size() && ((p[j] >= '0' && p[j] <= '9') || p[j] == ',')) ++j;
            // A brace that does not hold digits or commas up to its closing brace is literal text:
            // "a{2,3}" repeats, "a{x}" does not.
            if (j < p.size() && p[j] == '}' && j > i + 1) {
                i = j;
                repeat();
            } else {
                item(0);
            }
        } else if (c == '|') {
            // A new alternative starts with no item before it, while the deepest value of the
            // earlier ones is kept.
            frames.back().last = 0;
            after_repeat = false;
        } else {
            item(0);
        }
        // A group still open has not yet passed its depth to its parent, so every frame is
        // examined; unclosed groups thus count too. The early return above keeps this at 33 frames
        // or fewer.
        for (const Frame& f : frames) deepest = std::max(deepest, f.deepest);
        deepest = std::max(deepest, frames.size() - 1);
    }
    return deepest;
}

std::expected<UserRegex, RegexError> UserRegex::compile(std::string_view pattern, std::optional<Validator> validator) {
    if (pattern.empty()) return std::unexpected(RegexError(RegexError::Empty{}));
    if (pattern.size() > kMaxPatternBytes) return std::unexpected(RegexError(RegexError::TooLong{pattern.size()}));
    // Runs before the engine is constructed, so RE2 never parses a pattern nested past the limit,
    // and after the length check, which bounds the scan.
    if (nesting(pattern) > kMaxNesting)
        return std::unexpected(RegexError(
            RegexError::Invalid{fmt::format("groups and repetitions are nested more than {} deep", kMaxNesting)}));
    re2::RE2::Options options;
    options.set_max_mem(kEngineMemory);
    // The engine's complaint goes back to the caller in the error instead of to the log.
    options.set_log_errors(false);
    auto re = std::make_shared<re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
    if (!re->ok()) return std::unexpected(RegexError(RegexError::Invalid{re->error()}));
    for (std::string_view probe : kProbes) {
        bool empty = false;
        each_match(*re, probe, [&](std::size_t start, std::size_t end) {
            // Stops at the first empty match; otherwise the flag holds the result of the last
            // match seen, which was not empty.
            empty = start == end;
            return !empty;
        });
        if (empty) return std::unexpected(RegexError(RegexError::MatchesEmpty{}));
    }
    return UserRegex(std::move(re), validator);
}

std::expected<std::vector<Range>, RegexError> UserRegex::find(patterns::Text text) const {
    // The encoded copy has to outlive the search, as the matches are offsets into it.
    std::string bytes(utf8_size(text), '\0');
    encode(text, bytes.data());
    // Byte offsets become character positions through one cursor moving
    // forward, as matches come in text order (each byte is counted once).
    std::size_t cursor_byte = 0, cursor_char = 0;
    // Counts every byte that is not a continuation byte. Calls must never go backwards: after "é
    // ", byte 3 is character 2.
    auto position = [&](std::size_t byte) {
        for (; cursor_byte < byte; ++cursor_byte)
            if ((static_cast<unsigned char>(bytes[cursor_byte]) & 0xC0) != 0x80) ++cursor_char;
        return cursor_char;
    };
    std::vector<Range> out;
    bool too_many = false;
    each_match(*re_, bytes, [&](std::size_t start, std::size_t end) {
        // The probes are only samples, so a compiled pattern may still match emptily on a real
        // page; such matches are skipped here.
        if (start == end) return true;
        // A rejected match is still consumed: the search resumes at its end and tries no shorter
        // candidate within it.
        if (validator_ && !validator_->check(std::string_view(bytes).substr(start, end - start))) return true;
        // Tested before adding, so exactly the maximum is accepted and the next accepted match
        // refuses the page.
        if (out.size() == kMaxMatchesPerPage) {
            too_many = true;
            return false;
        }
        const std::size_t from = position(start);
        out.push_back({from, position(end)});
        return true;
    });
    // The ranges gathered so far are discarded, so the caller never gets a partial list.
    if (too_many) return std::unexpected(RegexError(RegexError::TooManyMatches{}));
    return out;
}

}  // namespace dovel_redact::user_regex
