/*
 * Writes dates by patterns such as "yyyy-mm-dd" and reads them back from text. For reading,
 * parse_date takes a snapshot of the shared month and day names, english_names rewrites the names
 * in the value as English ones, and read_date cuts the result into digit runs and words and deals
 * the runs out to the fields of the pattern. format_date_in goes the other way, one run of equal
 * pattern letters at a time. The shared name table sits behind a reader/writer lock, while the
 * candidates for the English names are cached. iso_date does both, reading a text and accepting it
 * only if writing the date gives the same text.
 */
#include "forms/af/date.h"

#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "forms/af/chars.h"
#include "forms/utf8.h"

namespace dovel_forms::af::format {

namespace {

using chars::alphabetic;
using chars::alphanumeric;
using chars::digit;

constexpr std::array<std::string_view, 12> kMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 12> kShortMonths = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                   "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed",
                                                        "Thu", "Fri", "Sat"};

template <std::size_t N>
std::array<std::string, N> strings(const std::array<std::string_view, N>& from) {
    std::array<std::string, N> out;
    for (std::size_t i = 0; i < N; ++i) out[i] = std::string(from[i]);
    return out;
}

struct Shared {
    // Mutable, so that copy() can lock it through a const reference.
    mutable std::shared_mutex lock;
    DateNames names = DateNames::english();
};

Shared& shared() {
    // Built on the first call, which C++ makes thread-safe, so it is also ready for code that runs
    // during static initialisation.
    static Shared s;
    return s;
}

// Runs of one repeated byte: the character and how often it repeats.
struct Run {
    char c;
    std::size_t n;
};

// Passes f the run with its start and end offsets. Runs are as long as possible: "ddmm" makes two
// calls, "dmd" three, and an empty pattern none.
template <class F>
void for_each_run(std::string_view pattern, F&& f) {
    for (std::size_t i = 0; i < pattern.size();) {
        std::size_t j = i;
        while (j < pattern.size() && pattern[j] == pattern[i]) ++j;
        f(Run{pattern[i], j - i}, i, j);
        i = j;
    }
}

// Sakamoto's method: 0 is Sunday.
unsigned weekday(const DateParts& d) {
    static constexpr int offsets[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    std::int64_t y = d.year;
    const std::uint32_t m = d.month;
    // January and February count as months of the year before, which puts the leap day at the end
    // of the counted year.
    if (m < 3) y -= 1;
    // The remainder keeps the index inside the table even for month 0.
    const int offset = offsets[(m + 11) % 12];
    // For 2024-03-01 this is 2024 + 506 - 20 + 5 + 2 + 1 = 2518, and 2518 % 7 = 5, a Friday.
    const std::int64_t sum = y + y / 4 - y / 100 + y / 400 + offset + static_cast<std::int64_t>(d.day);
    // A negative year can make the first remainder negative; adding 7 brings it back into 0..6.
    return static_cast<unsigned>(((sum % 7) + 7) % 7);
}

void write_number(std::string& out, std::uint32_t v, bool two) {
    if (two)
        fmt::format_to(std::back_inserter(out), "{:02}", v);
    else
        fmt::format_to(std::back_inserter(out), "{}", v);
}

// `what` must not be empty: an empty match would leave i where it is and the loop would not end.
std::string replace_all(std::string_view text, std::string_view what, std::string_view with) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text.substr(i, what.size()) == what) {
            out += with;
            i += what.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

// The pattern without day names: every "dddd", then every "ddd", a blank.
std::string without_day_names(std::string_view pattern) {
    // The longer name has to go first. Replacing "ddd" first would turn "dddd" into " d" and leave
    // a day field that the pattern does not have.
    return replace_all(replace_all(pattern, "dddd", " "), "ddd", " ");
}

// Counts characters, not bytes, by passing over UTF-8 continuation bytes (10xxxxxx).
std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// ---- names replaced by English names

struct Candidate {
    std::vector<std::string> elements;  // one folded character each
    bool month;
    // A view into the constant tables above, so it stays valid however the candidates are moved.
    std::string_view english;
};

// names[i] is to be replaced by english[i], so names must not be the longer of the two. A name
// yields one candidate as it stands and, if it ends in a dot, another without its final dots:
// "sept." gives "sept." and "sept".
void add_candidates(std::vector<Candidate>& out, std::span<const std::string> names,
                    std::span<const std::string_view> english, bool month) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string_view name = names[i];
        for (int form = 0; form < 2; ++form) {
            if (form == 1) {
                if (name.empty() || name.back() != '.') break;
                while (!name.empty() && name.back() == '.') name.remove_suffix(1);
            }
            const std::u32string cs = chars::decode(name);
            // Goes on instead of stopping, since a name that is too long only because of its dots
            // can still fit in the second form.
            if (cs.size() > kMaxNameChars) continue;
            Candidate c{{}, month, english[i]};
            c.elements.reserve(cs.size());
            for (char32_t ch : cs) c.elements.push_back(fold(ch));
            out.push_back(std::move(c));
        }
    }
}

// The candidates, longest first, and for each first element the positions
// of the candidates beginning with it, in the same order: a match at a
// position can only be one of those beginning with the text's folded
// character there.
struct Candidates {
    std::vector<Candidate> all;
    std::unordered_map<std::string, std::vector<std::size_t>> by_first;
};

Candidates build_candidates(const DateNames& names) {
    const auto& en = DateNames::english();
    std::vector<Candidate> out;
    // The order settles ties, because the sort below is stable: the given names come before the
    // English ones, and within each set months come before days. An abbreviation shared by a month
    // and a day is therefore met as the month first.
    add_candidates(out, names.months, kMonths, true);
    add_candidates(out, names.short_months, kShortMonths, true);
    add_candidates(out, names.days, kDays, false);
    add_candidates(out, names.short_days, kShortDays, false);
    add_candidates(out, en.months, kMonths, true);
    add_candidates(out, en.short_months, kShortMonths, true);
    add_candidates(out, en.days, kDays, false);
    add_candidates(out, en.short_days, kShortDays, false);
    // Longest first; equal lengths keep their order.
    std::stable_sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) {
        return a.elements.size() > b.elements.size();
    });
    Candidates c{std::move(out), {}};
    // Rising indices keep each list longest first. A candidate with no elements has no first
    // element to be filed under and is left out.
    for (std::size_t i = 0; i < c.all.size(); ++i)
        if (!c.all[i].elements.empty()) c.by_first[c.all[i].elements.front()].push_back(i);
    return c;
}

// The candidates of the English names are built once.
const Candidates& english_candidates() {
    static const Candidates c = build_candidates(DateNames::english());
    return c;
}

char32_t first_char(std::string_view s) {
    std::size_t i = 0;
    // An element can be empty, since fold drops U+0307. The 0 returned then is neither letter nor
    // digit, so the boundary tests in matches let it pass.
    return s.empty() ? 0 : utf8::next(s, i).value_or(U'\uFFFD');
}

// folds holds one entry for each character of value, so the same index serves both.
bool matches(const Candidate& c, const std::u32string& value, const std::vector<std::string>& folds,
             std::size_t i) {
    const std::size_t n = c.elements.size();
    if (n == 0 || i + n > value.size()) return false;
    for (std::size_t k = 0; k < n; ++k)
        if (folds[i + k] != c.elements[k]) return false;
    // A name must not be part of a longer word: "mar" is refused in "omar" and "marble" but
    // accepted in "5mar2024", because a digit next to a letter does not block it.
    if (i > 0 && alphabetic(first_char(c.elements.front())) && alphabetic(value[i - 1]))
        return false;
    if (i + n < value.size()) {
        const char32_t last = first_char(c.elements.back());
        const char32_t after = value[i + n];
        if (alphabetic(last) && alphabetic(after)) return false;
        // A name that ends in a digit must not cut a number short: "1" does not match at the start
        // of "12".
        if (digit(last) && digit(after)) return false;
    }
    return true;
}

// ---- reading

struct Field {
    char kind;  // y m d H M s, or 'L' for a literal number
    // Digits the field takes when a run is split; 0 means no fixed width.
    std::size_t width = 0;
    // True when another field letter follows with no separator. Only such a field may take part of
    // a digit run and leave the rest.
    bool adjacent = false;
    std::string literal;
};

bool field_letter(char c) {
    return c == 'y' || c == 'm' || c == 'd' || c == 'H' || c == 'h' || c == 'M' || c == 's';
}

// Turns the pattern into the list of numbers to expect. "yyyymmdd" gives y of width 4 and m of
// width 2, both adjacent, then d of width 2, not adjacent.
std::vector<Field> pattern_fields(std::string_view pattern) {
    const std::string p = without_day_names(pattern);
    std::vector<Field> fields;
    for (std::size_t i = 0; i < p.size();) {
        const char c = p[i];
        std::size_t j = i + 1;
        // Digits in the pattern are kept as a literal, because the same number is expected in the
        // value and has to be dropped there instead of being read as a field.
        if (digit(static_cast<unsigned char>(c))) {
            while (j < p.size() && digit(static_cast<unsigned char>(p[j]))) ++j;
            fields.push_back(Field{'L', 0, false, p.substr(i, j - i)});
            i = j;
            continue;
        }
        while (j < p.size() && p[j] == c) ++j;
        if (field_letter(c)) {
            const std::size_t n = j - i;
            // Both hour letters read the same number; read_date applies am and pm afterwards.
            const char kind = c == 'h' ? 'H' : c;
            const std::size_t width = n == 2 ? 2 : (c == 'y' && n == 4) ? 4 : 0;
            const bool adjacent = j < p.size() && field_letter(p[j]);
            // Fields of one kind in a row, as in "HH hh", become one with the later width, so the
            // value needs just one number for them.
            if (!fields.empty() && fields.back().kind == kind) {
                fields.back().width = width;
                fields.back().adjacent = adjacent;
            } else {
                fields.push_back(Field{kind, width, adjacent, {}});
            }
        }
        i = j;
    }
    return fields;
}

bool date_kind(char k) { return k == 'y' || k == 'm' || k == 'd'; }
bool time_kind(char k) { return k == 'H' || k == 'M' || k == 's'; }

std::optional<std::uint32_t> read_u32(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (!digit(static_cast<unsigned char>(c))) return std::nullopt;
    std::uint32_t v = 0;
    // from_chars reports a number above 4294967295 as an error, so an overlong run gives nullopt
    // and not a wrapped value.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::uint32_t month_length(std::int32_t year, std::uint32_t month) {
    switch (month) {
        case 4: case 6: case 9: case 11: return 30;
        case 2: {
            const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
            return leap ? 29 : 28;
        }
        default: return 31;
    }
}

std::u32string lower_case(std::u32string_view text) {
    std::u16string u16;
    u16.reserve(text.size());
    for (char32_t c : text) {
        // ICU works on UTF-16, so characters above U+FFFF are written as surrogate pairs here and
        // joined again by U16_NEXT below.
        if (c < 0x10000) {
            u16 += static_cast<char16_t>(c);
        } else {
            u16 += static_cast<char16_t>(U16_LEAD(c));
            u16 += static_cast<char16_t>(U16_TRAIL(c));
        }
    }
    std::u16string low(u16.size() + 16, u'\0');
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = u_strToLower(reinterpret_cast<UChar*>(low.data()), static_cast<int32_t>(low.size()),
                             reinterpret_cast<const UChar*>(u16.data()),
                             static_cast<int32_t>(u16.size()), "", &err);
    // Lower case can be longer than its source. On overflow ICU returns the length it needs, so
    // the second call has room.
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        low.assign(static_cast<std::size_t>(n), u'\0');
        err = U_ZERO_ERROR;
        n = u_strToLower(reinterpret_cast<UChar*>(low.data()), static_cast<int32_t>(low.size()),
                         reinterpret_cast<const UChar*>(u16.data()),
                         static_cast<int32_t>(u16.size()), "", &err);
    }
    if (U_FAILURE(err)) return std::u32string(text);
    std::u32string out;
    out.reserve(static_cast<std::size_t>(n));
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U16_NEXT(low.data(), i, n, c);
        out += static_cast<char32_t>(c);
    }
    return out;
}

// True when the text ends in `letter` with a digit as the last character
// before it that is not white space.
bool ends_in_flag(const std::u32string& s, char32_t letter) {
    if (s.empty() || s.back() != letter) return false;
    // Starts just before the letter itself. "3:05 p" is a flag; "sep" is not, since an 'e' comes
    // before the 'p'.
    for (std::size_t i = s.size() - 1; i-- > 0;) {
        if (chars::white_space(s[i])) continue;
        return digit(s[i]);
    }
    return false;
}

}  // namespace

const DateNames& DateNames::english() {
    static const DateNames names{strings(kMonths), strings(kShortMonths), strings(kDays),
                                 strings(kShortDays)};
    return names;
}

DateNames SharedDateNames::copy() const {
    const Shared& s = shared();
    // Readers share the lock. The result is copied before the lock is released, so the caller gets
    // names that no longer depend on the shared table.
    std::shared_lock lock(s.lock);
    return s.names;
}

std::string fold(char32_t c) {
    // Dotted and dotless i fold alike in both cases, so a name matches whichever of them the text
    // uses.
    if (c == 'I' || c == 0x130 || c == 0x131) return "i";
    if (c == 0x3C2) return "\xCF\x83";  // σ
    // U16_APPEND_UNSAFE does not check its code point, so surrogates and values out of range are
    // replaced first.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = U'\uFFFD';
    std::string out;
    // Below U+00C0 only A to Z have a lower-case form, so ICU is not needed.
    if (c < 0xC0) {
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        utf8::append(out, c);
        return out;
    }
    UChar src[2];
    int32_t n = 0;
    U16_APPEND_UNSAFE(src, n, c);
    UChar dst[8];
    UErrorCode err = U_ZERO_ERROR;
    const int32_t m = u_strToLower(dst, 8, src, n, "", &err);
    if (U_FAILURE(err)) {
        utf8::append(out, c);
        return out;
    }
    for (int32_t i = 0; i < m;) {
        UChar32 l;
        U16_NEXT(dst, i, m, l);
        // Dropping the combining dot above makes "i" followed by U+0307 fold like a plain "i".
        // U+0307 alone folds to an empty string.
        if (l != 0x307) utf8::append(out, static_cast<char32_t>(l));
    }
    return out;
}

std::string folded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = utf8::next(text, i).value_or(U'\uFFFD');
        if (c < 0x80 && !(c >= 'A' && c <= 'Z') && c != 'I')
            out += static_cast<char>(c);
        else
            out += fold(c);
    }
    return out;
}

// Finds the first name that begins with the word, as a zero-based index. The word must be folded
// already; the names are folded here. With English names "sept" gives 8, while "ma" is too short
// to count.
std::optional<std::size_t> month_named(std::string_view folded_word,
                                       std::span<const std::string> names) {
    if (char_count(folded_word) < 3) return std::nullopt;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (folded(names[i]).starts_with(folded_word)) return i;
    return std::nullopt;
}

std::string format_date_in(const DateParts& date, std::string_view pattern, const DateNames& names) {
    std::string out;
    out.reserve(pattern.size() + 16);
    // Guards the name tables: a month outside 1..12 is written as a number even under "mmm".
    const bool named_month = date.month >= 1 && date.month <= 12;
    for_each_run(pattern, [&](Run r, std::size_t, std::size_t) {
        switch (r.c) {
            case 'y':
                // The double remainder keeps a two-digit year in 0..99 for negative years too: -5
                // gives 95.
                if (r.n >= 4)
                    fmt::format_to(std::back_inserter(out), "{:04}", date.year);
                else
                    fmt::format_to(std::back_inserter(out), "{:02}", ((date.year % 100) + 100) % 100);
                return;
            case 'm':
                if (r.n >= 3 && named_month)
                    out += r.n == 3 ? names.short_months[date.month - 1] : names.months[date.month - 1];
                else
                    write_number(out, date.month, r.n == 2);
                return;
            case 'd':
                if (r.n >= 3) {
                    const unsigned w = weekday(date);
                    out += r.n == 3 ? names.short_days[w] : names.days[w];
                } else {
                    write_number(out, date.day, r.n == 2);
                }
                return;
            case 'H': write_number(out, date.hour, r.n == 2); return;
            case 'h': {
                // On the 12-hour clock 0 and 12 are both written 12, and 13 is written 1.
                const std::uint32_t h = date.hour % 12;
                write_number(out, h == 0 ? 12 : h, r.n == 2);
                return;
            }
            case 'M': write_number(out, date.minute, r.n == 2); return;
            case 's': write_number(out, date.second, r.n == 2); return;
            case 't':
                if (r.n == 2)
                    out += date.hour < 12 ? "am" : "pm";
                else
                    out += date.hour < 12 ? "a" : "p";
                return;
            default: out.append(r.n, r.c);
        }
    });
    return out;
}

// Scans the value from left to right and replaces the longest name found at each position. Other
// characters are copied, with invalid bytes turned into U+FFFD. The pattern does not decide
// whether a name is replaced, only whether an ambiguous one is read as a month or a day.
std::string english_names(std::string_view value, std::string_view pattern, const DateNames& names) {
    // A longer value comes back unchanged, which bounds the work of the scan.
    if (value.size() > kMaxNamedValueBytes) return std::string(value);
    // Declared out here because `set` may refer to it until the function returns.
    Candidates own;
    const bool english = names == DateNames::english();
    if (!english) own = build_candidates(names);
    const Candidates& set = english ? english_candidates() : own;
    const std::vector<Candidate>& candidates = set.all;

    // Expected kinds in pattern order: true a month name, false a day name.
    std::vector<bool> expected;
    for_each_run(pattern, [&](Run r, std::size_t, std::size_t) {
        if (r.n >= 3 && r.c == 'm') expected.push_back(true);
        if (r.n >= 3 && r.c == 'd') expected.push_back(false);
    });
    std::size_t next_kind = 0;

    const std::u32string text = chars::decode(value);
    std::vector<std::string> folds;
    folds.reserve(text.size());
    for (char32_t c : text) folds.push_back(fold(c));

    std::string out;
    out.reserve(value.size() + 16);
    char32_t last = 0;
    static const std::vector<std::size_t> kNone;
    for (std::size_t i = 0; i < text.size();) {
        const auto tried = set.by_first.find(folds[i]);
        const std::vector<std::size_t>& here = tried == set.by_first.end() ? kNone : tried->second;
        std::size_t first = here.size();
        // The list is longest first, so the first match is also the longest.
        for (std::size_t k = 0; k < here.size(); ++k)
            if (matches(candidates[here[k]], text, folds, i)) {
                first = k;
                break;
            }
        if (first == here.size()) {
            utf8::append(out, text[i]);
            last = text[i];
            ++i;
            continue;
        }
        const Candidate* chosen = &candidates[here[first]];
        const std::size_t n = chosen->elements.size();
        // The match is of the other kind than the pattern expects next, so a name of equal length
        // and the right kind is preferred. If "mar" is both a month and a day, "mar 5 mar" under
        // "ddd d mmm" becomes "Tue 5 Mar".
        if (next_kind < expected.size() && chosen->month != expected[next_kind]) {
            for (std::size_t k = first + 1; k < here.size(); ++k) {
                const Candidate& c = candidates[here[k]];
                // Lengths only fall from here on, so no further candidate can be as long.
                if (c.elements.size() != n) break;
                if (c.month == expected[next_kind] && matches(c, text, folds, i)) {
                    chosen = &c;
                    break;
                }
            }
        }
        if (next_kind < expected.size() && chosen->month == expected[next_kind]) ++next_kind;
        // Spaces keep a name apart from what touches it: with "mars" for March, "5mars2024"
        // becomes "5 March 2024".
        if (last != 0 && alphanumeric(last)) out += ' ';
        out += chosen->english;
        last = static_cast<unsigned char>(chosen->english.back());
        i += n;
        if (i < text.size() && alphanumeric(text[i])) {
            out += ' ';
            // Records the space just written, so that a name starting right here does not add a
            // second one.
            last = ' ';
        }
    }
    return out;
}

namespace reading {

// Files one finished word and leaves w empty for the next. Digits join the queue of numbers;
// letters may set the month, and a later month name replaces an earlier one. A word that names no
// month is ignored.
void word(const DateNames& names, std::string& w, Numbers& numbers,
          std::optional<std::uint32_t>& month) {
    if (w.empty()) return;
    if (digit(static_cast<unsigned char>(w.front()))) {
        numbers.push_back(std::move(w));
        w.clear();
        return;
    }
    const std::string f = folded(w);
    w.clear();
    if (auto i = month_named(f, names.months)) {
        month = static_cast<std::uint32_t>(*i + 1);
        return;
    }
    // Short names have to match in full, which also admits those under three characters. Their
    // final dots are removed because read_date ends a word at a dot.
    for (std::size_t i = 0; i < names.short_months.size(); ++i) {
        std::string s = folded(names.short_months[i]);
        while (!s.empty() && s.back() == '.') s.pop_back();
        if (s == f) {
            month = static_cast<std::uint32_t>(i + 1);
            return;
        }
    }
    if (auto i = month_named(f, DateNames::english().months)) month = static_cast<std::uint32_t>(*i + 1);
}

// Takes the next number for a field. `left` counts the fields of its group still to be read, this
// one included, and `split` tells the next call that the front run is the rest of a divided one.
// For "20240315" under "yyyymmdd" the first call takes "2024" and puts back "0315", the second
// takes "03", and the third finds "15".
std::optional<std::uint32_t> number(Numbers& numbers, bool& split, std::size_t width,
                                    bool splittable, std::size_t left, std::size_t next_width) {
    if (numbers.empty()) return std::nullopt;
    std::string run = std::move(numbers.front());
    numbers.pop_front();
    const bool was_split = split;
    split = false;
    bool splitting = false;
    if (splittable && width != 0 && run.size() > width) {
        // A fresh run is divided only if too few runs remain for the fields after this one and the
        // rest can fill the next width. A run already divided goes on being divided.
        splitting = was_split ||
                    (run.size() - width >= next_width && left > 0 && numbers.size() < left - 1);
    }
    if (splitting) {
        numbers.push_front(run.substr(width));
        run.resize(width);
        split = true;
    } else if (width != 0 && was_split && run.size() != width) {
        // The rest of a divided run must fit its field exactly: a final "153" for "dd" is refused.
        return std::nullopt;
    }
    return read_u32(run);
}

}  // namespace reading

std::optional<DateParts> read_date(std::string_view value, std::string_view pattern,
                                   const DateNames& names) {
    const std::string_view trimmed = chars::trim(value);
    if (trimmed.empty()) return std::nullopt;
    const std::u32string low = lower_case(chars::decode(trimmed));

    const auto contains = [&](std::u32string_view s) { return low.find(s) != std::u32string::npos; };
    // Looked for in the whole text, as the flag may stand next to a digit or be a word of its own.
    const bool pm = contains(U"pm") || ends_in_flag(low, U'p');
    const bool am = contains(U"am") || ends_in_flag(low, U'a');

    reading::Numbers numbers;
    std::optional<std::uint32_t> month_name;
    std::string w;
    bool in_digits = false;
    for (char32_t c : low) {
        const bool d = digit(c);
        if (d || alphanumeric(c)) {
            // A change between letters and digits ends a word as a separator does, so "5march2024"
            // gives "5", "march" and "2024".
            if (!w.empty() && d != in_digits) reading::word(names, w, numbers, month_name);
            in_digits = d;
            utf8::append(w, c);
        } else {
            reading::word(names, w, numbers, month_name);
        }
    }
    reading::word(names, w, numbers, month_name);

    const std::vector<Field> fields = pattern_fields(pattern);
    const auto counted = [&](const Field& f) {
        // A month given by name uses up no number, so its field must not be counted when number
        // decides whether runs are scarce.
        return f.kind == 'y' || f.kind == 'd' || (f.kind == 'm' && !month_name);
    };
    std::size_t date_left = 0, time_left = 0;
    for (const auto& f : fields) {
        if (counted(f)) ++date_left;
        if (time_kind(f.kind)) ++time_left;
    }

    std::optional<std::int64_t> year;
    std::optional<std::uint32_t> month, day, hour, minute, second;
    bool split = false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const Field& f = fields[i];
        const std::size_t next_width = i + 1 < fields.size() ? fields[i + 1].width : 0;
        if (f.kind == 'L') {
            // A literal that is not next in the queue is passed over without an error.
            if (!numbers.empty() && numbers.front() == f.literal) numbers.pop_front();
            continue;
        }
        if (f.kind == 'm' && month_name) {
            month = month_name;
            continue;
        }
        std::size_t& left = date_kind(f.kind) ? date_left : time_left;
        // Time fields may be missing at the end: "2024-03-05" under "yyyy-mm-dd HH:MM" is
        // midnight. A missing date field makes the read fail.
        if (time_kind(f.kind) && numbers.empty()) {
            (f.kind == 'H' ? hour : f.kind == 'M' ? minute : second) = 0;
            if (left > 0) --left;
            continue;
        }
        const auto n = reading::number(numbers, split, f.width, f.adjacent, left, next_width);
        if (left > 0) --left;
        if (!n) return std::nullopt;
        switch (f.kind) {
            case 'y': {
                std::int64_t y = *n;
                // Years 0 to 49 become 2000 to 2049 and 50 to 99 become 1950 to 1999, whatever the
                // width, so "0024" is 2024 as well.
                if (y <= 49) y += 2000;
                else if (y <= 99) y += 1900;
                // The year is narrowed to 32 bits below, so larger values are refused here.
                if (y > 2147483647) return std::nullopt;
                year = y;
                break;
            }
            case 'm': month = *n; break;
            case 'd': day = *n; break;
            case 'H': hour = *n; break;
            case 'M': minute = *n; break;
            default: second = *n; break;
        }
    }
    // A number that no field took means the text does not fit the pattern.
    if (!numbers.empty()) return std::nullopt;

    DateParts out;
    // The default year 2000 is a leap year, so "29/02" is accepted under "dd/mm".
    out.year = static_cast<std::int32_t>(year.value_or(2000));
    out.month = month.value_or(1);
    out.day = day.value_or(1);
    out.hour = hour.value_or(0);
    out.minute = minute.value_or(0);
    out.second = second.value_or(0);
    // 3 pm becomes 15 and 12 am becomes 0, while 12 pm and hours already above 12 stay as they
    // are.
    if (pm && out.hour < 12) out.hour += 12;
    if (am && out.hour == 12) out.hour = 0;
    if (pattern.find_first_of("dmy") != std::string_view::npos) {
        if (out.month < 1 || out.month > 12) return std::nullopt;
        if (out.day < 1 || out.day > month_length(out.year, out.month)) return std::nullopt;
    }
    if (out.hour > 23 || out.minute > 59 || out.second > 59) return std::nullopt;
    return out;
}

std::optional<DateParts> parse_date(std::string_view value, std::string_view pattern) {
    // One copy serves both attempts, so they work with the same names.
    const DateNames names = DATE_NAMES.copy();
    if (auto d = read_date(english_names(value, pattern, names), pattern, names)) return d;
    // The second attempt is for values that leave out the day name. If "mar" is both a day and a
    // month, "5 mar 2024" under "ddd d mmm yyyy" first takes it for the day and fails; with no day
    // name expected, it is the month.
    const std::string second = without_day_names(pattern);
    if (second == pattern) return std::nullopt;
    // read_date gets the full pattern, since pattern_fields removes the day names itself.
    return read_date(english_names(value, second, names), pattern, names);
}

}  // namespace dovel_forms::af::format

namespace dovel_forms::af {

std::optional<format::DateParts> iso_date(std::string_view text) {
    // Does not check bounds, so the size must be tested before each call, as the conditions below
    // do.
    const auto digits = [&](std::size_t from, std::size_t n) {
        for (std::size_t i = from; i < from + n; ++i)
            if (!format::chars::digit(static_cast<unsigned char>(text[i]))) return false;
        return true;
    };
    std::string_view pattern;
    if (text.size() == 10 && digits(0, 4) && text[4] == '-' && digits(5, 2) && text[7] == '-' &&
        digits(8, 2))
        pattern = "yyyy-mm-dd";
    else if (text.size() == 8 && digits(0, 8))
        pattern = "yyyymmdd";
    else
        return std::nullopt;
    const auto date = format::parse_date(text, pattern);
    if (!date) return std::nullopt;
    // Writing the date again catches texts that were read as another date: "0024-03-05" is read as
    // the year 2024, comes out as "2024-03-05" and is refused.
    if (format::format_date_in(*date, pattern, format::DATE_NAMES.copy()) != text) return std::nullopt;
    return date;
}

}  // namespace dovel_forms::af
