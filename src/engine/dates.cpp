/*
 * Reads a date pattern as runs of equal characters, checks it against a small set of codes and
 * writes one day by it. Text is first decoded from UTF-8, so lengths and runs count characters and
 * not bytes. The check and the formatter share one run splitter, so an escape means the same to
 * both. The formatter does not call the check and still has a result for run lengths the check
 * refuses. Nothing here keeps state between calls; the language table is only read.
 */
#include "engine/dates.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "fonts/win_ansi.h"

namespace dovel_engine::dates {

namespace {

// ICU's macros index with 32-bit signed integers, so input past INT32_MAX bytes is left out.
// U8_NEXT gives a negative value for an ill-formed sequence, which becomes U+FFFD, so bad bytes
// still take a place in the result.
std::vector<char32_t> date_chars(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    std::int32_t i = 0;
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(s.size(), INT32_MAX));
    while (i < n) {
        UChar32 c;
        U8_NEXT(s.data(), i, n, c);
        out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return out;
}

void date_put(std::string& out, char32_t c) {
    char buf[4];
    std::int32_t len = 0;
    UBool bad = false;
    U8_APPEND(buf, len, 4, static_cast<UChar32>(c), bad);
    if (bad) return;
    out.append(buf, static_cast<std::size_t>(len));
}

bool date_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// The result is a view into the argument, so that text must outlive it. With " d " start is 1 and
// end is 2; end moves past each character that is not white space, so inner blanks stay. A blank
// text returns before chars_out is filled.
std::string_view date_trimmed(std::string_view s, std::vector<char32_t>* chars_out) {
    // Trims by scalar values so that only white space characters go.
    std::int32_t i = 0, start = -1, end = 0;
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(s.size(), INT32_MAX));
    while (i < n) {
        const std::int32_t at = i;
        UChar32 c;
        U8_NEXT(s.data(), i, n, c);
        if (c >= 0 && date_space(static_cast<char32_t>(c))) continue;
        if (start < 0) start = at;
        end = i;
    }
    if (start < 0) return {};
    std::string_view t = s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
    if (chars_out) *chars_out = date_chars(t);
    return t;
}

bool time_letter(char32_t c) { return c == U'H' || c == U'M' || c == U'h' || c == U's' || c == U't'; }

// An escaped character never joins a neighbour: \dd gives an escaped d, then a plain run of one d.
// A lone backslash at the end stands for itself, as an escaped run.
std::vector<Run> runs_of(const std::vector<char32_t>& cs) {
    std::vector<Run> out;
    for (std::size_t i = 0; i < cs.size(); ++i) {
        if (cs[i] == U'\\') {
            const char32_t shown = i + 1 < cs.size() ? cs[++i] : U'\\';
            out.push_back({1, shown, true});
            continue;
        }
        if (!out.empty() && !out.back().escaped && out.back().ch == cs[i]) {
            ++out.back().count;
        } else {
            out.push_back({1, cs[i], false});
        }
    }
    return out;
}

// 0 is Sunday; none outside years 1 to 9999, months 1 to 12, days 1 to 31.
std::optional<unsigned> weekday(const Day& d) {
    if (d.year < 1 || d.year > 9999 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31)
        return std::nullopt;
    // One offset per month, added to the year, its leap days and the day. For 2024-03-05 the sum
    // is 2024 + 506 - 20 + 5 + 2 + 5 = 2522, and 2522 mod 7 is 2, Tuesday.
    static constexpr int t[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count with the year before, so a leap day only moves the weekdays from
    // March on.
    const std::int64_t y = d.month < 3 ? d.year - 1 : d.year;
    return static_cast<unsigned>((y + y / 4 - y / 100 + y / 400 + t[d.month - 1] + d.day) % 7);
}

}  // namespace

std::vector<Run> runs(std::string_view pattern) { return runs_of(date_chars(pattern)); }

std::expected<std::string, std::string> check_date_format(std::string_view pattern) {
    std::vector<char32_t> cs;
    const std::string_view t = date_trimmed(pattern, &cs);
    if (t.empty()) return std::unexpected(std::string("the date format is empty"));
    if (cs.size() > kDateFormatMax)
        return std::unexpected(fmt::format("the date format is longer than {} characters", kDateFormatMax));
    std::vector<char32_t> letters;
    for (std::size_t i = 0; i < cs.size(); ++i) {
        if (cs[i] == U'\\') {
            ++i;
            continue;
        }
        letters.push_back(cs[i]);
    }
    // Time letters are refused before the other checks, so the pattern hello is told of its h and
    // not of missing date codes.
    for (char32_t c : letters) {
        if (time_letter(c)) {
            std::string l;
            date_put(l, c);
            return std::unexpected(
                fmt::format("`{}` is a time letter (H h M s t); put \\ before it to show it as is", l));
        }
    }
    if (std::none_of(letters.begin(), letters.end(),
                     [](char32_t c) { return c == U'd' || c == U'm' || c == U'y'; }))
        return std::unexpected(std::string("the date format shows no year (y), month (m) or day (d)"));
    // Escapes are taken out before counting: in \yyyy the first y is escaped and the other three
    // make a refused run. The cast to char below loses nothing, as only d, m and y set a message.
    for (const Run& r : runs_of(cs)) {
        if (r.escaped) continue;
        const char* use = nullptr;
        if (r.ch == U'd' && r.count > 4) use = "d, dd, ddd or dddd";
        if (r.ch == U'm' && r.count > 4) use = "m, mm, mmm or mmmm";
        if (r.ch == U'y' && r.count != 2 && r.count != 4) use = "yy or yyyy";
        if (use) {
            return std::unexpected(fmt::format("`{}` is not a date code; use {}",
                                               std::string(r.count, static_cast<char>(r.ch)), use));
        }
    }
    return std::string(t);
}

std::string format_day(std::string_view pattern, const Day& day, const DateLanguage& language) {
    const auto rs = runs(pattern);
    // A day number anywhere in the pattern, before or after the month, picks the genitive names:
    // Czech "d. mmmm" gives "5. března", while "dddd mmmm" keeps "březen".
    const bool genitive =
        language.genitive_months &&
        std::any_of(rs.begin(), rs.end(), [](const Run& r) { return !r.escaped && r.ch == U'd' && r.count < 3; });
    const Months& month_names = genitive ? *language.genitive_months : language.months;
    // Without a weekday, runs of three or more d write the day number, so the dereferences below
    // never meet an empty value. The month test below guards the name arrays in the same way.
    const auto wd = weekday(day);
    const bool month_known = day.month >= 1 && day.month <= 12;
    std::string out;
    for (const Run& r : rs) {
        if (r.escaped) {
            date_put(out, r.ch);
        } else if (r.ch == U'd') {
            if (r.count == 1 || (r.count >= 3 && !wd)) {
                out += fmt::format("{}", day.day);
            } else if (r.count == 2) {
                out += fmt::format("{:02}", day.day);
            } else if (r.count == 3) {
                out += language.short_days[*wd];
            } else {
                out += language.days[*wd];
            }
        } else if (r.ch == U'm') {
            if (r.count == 1 || (r.count >= 3 && !month_known)) {
                out += fmt::format("{}", day.month);
            } else if (r.count == 2) {
                out += fmt::format("{:02}", day.month);
            } else if (r.count == 3) {
                out += language.short_months[day.month - 1];
            } else {
                out += month_names[day.month - 1];
            }
        } else if (r.ch == U'y') {
            if (r.count <= 3) {
                // The remainder of a negative year is negative in C++; adding 100 brings it into 0
                // to 99, so -1 gives 99.
                out += fmt::format("{:02}", ((day.year % 100) + 100) % 100);
            } else {
                out += fmt::format("{:04}", std::clamp<std::int64_t>(day.year, 0, 9999));
            }
        } else {
            // Counts come from at most the pattern's length.
            for (std::uint64_t k = 0; k < r.count; ++k) date_put(out, r.ch);
        }
    }
    return out;
}

std::string unwritable(std::string_view text) {
    std::vector<char32_t> found;
    for (char32_t c : date_chars(text)) {
        if (c == U'?') continue;
        if (dovel_fonts::win_ansi_char(c)) continue;
        if (std::find(found.begin(), found.end(), c) == found.end()) found.push_back(c);
    }
    std::string out;
    for (char32_t c : found) date_put(out, c);
    return out;
}

const DateLanguage* date_language(std::string_view code) {
    const std::string_view t = date_trimmed(code, nullptr);
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    for (const DateLanguage& l : DATE_LANGUAGES) {
        // Sizes are compared first because std::equal reads as many characters of the table's code
        // as the given text has.
        if (l.code.size() == t.size() &&
            std::equal(t.begin(), t.end(), l.code.begin(), [&](char a, char b) { return lower(a) == lower(b); }))
            return &l;
    }
    return nullptr;
}

std::string date_language_codes() {
    std::string out;
    for (const DateLanguage& l : DATE_LANGUAGES) {
        if (!out.empty()) out += ", ";
        out += l.code;
    }
    return out;
}

std::string quoted_debug(std::string_view text) {
    std::string out = "\"";
    for (char32_t c : date_chars(text)) {
        switch (c) {
            case U'"': out += "\\\""; break;
            case U'\\': out += "\\\\"; break;
            case U'\n': out += "\\n"; break;
            case U'\r': out += "\\r"; break;
            case U'\t': out += "\\t"; break;
            case U'\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                } else {
                    date_put(out, c);
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace dovel_engine::dates
