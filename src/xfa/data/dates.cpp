/*
 * Turns date pictures into date letters and converts dates between ISO form and text laid out by
 * those letters. `date_letters` lowers a picture, and `date_tokens` cuts the result into runs that
 * both conversions walk from left to right. Writing falls back to the date text it was given when
 * something does not fit, while reading gives none. The two field functions pass on only letters
 * that hold a year, a month and a day, and differ in whether the month may be a name.
 */
#include "xfa/data/dates.h"

#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "xfa/numbers.h"
#include "xfa/text.h"

namespace dovel_xfa::data::dates {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ascii_case_blind(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool letter(char c) { return c == 'y' || c == 'm' || c == 'd'; }

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The length of the UTF-8 character at the front of `s` (1 for a stray byte).
std::size_t char_length(std::string_view s) {
    // Starts at 1 so that `date_tokens` moves on even over a stray continuation byte; a 0 here
    // would make its loop endless.
    std::size_t n = 1;
    while (n < s.size() && continuation(s[n])) ++n;
    return n;
}

std::optional<std::uint32_t> u32(std::string_view s) {
    const auto v = numbers::unsigned_number(s);
    // Checked before the cast, which would otherwise cut a larger number down to its low 32 bits.
    if (!v || *v > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

// Sakamoto's rule; 0 is Sunday.
int weekday(std::int64_t year, std::int64_t month, std::int64_t day) {
    static constexpr int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count with the year before, which puts the leap day at the end of the
    // counted year.
    const std::int64_t y = month == 1 || month == 2 ? year - 1 : year;
    // `iso_to_pattern` can pass a month outside 1 to 12 here; it takes 0 instead of reading past
    // the table.
    const std::int64_t tm = month >= 1 && month <= 12 ? t[month - 1] : 0;
    // For 2024-03-05 this is 2024 + 506 - 20 + 5 + 2 + 5 = 2522, and 2522 % 7 = 2, a Tuesday.
    const std::int64_t r = (y + y / 4 - y / 100 + y / 400 + tm + day) % 7;
    // C++ keeps the sign in `%`: year 0, month 1, day 0 gives -1, which becomes 6. The result must
    // stay within 0 to 6 because it indexes `kWeekdays`.
    return static_cast<int>(r < 0 ? r + 7 : r);
}

}  // namespace

std::optional<std::string> date_letters(std::string_view picture) {
    std::string_view body = picture;
    // Without a closed pair of braces the whole picture is taken as the body, so a bare
    // "YYYY-MM-DD" works too.
    if (const std::size_t open = picture.find('{'); open != std::string_view::npos) {
        const std::size_t close = picture.find('}', open + 1);
        if (close != std::string_view::npos) body = picture.substr(open + 1, close - open - 1);
    }
    body = text::trim(body);
    if (body.empty()) return std::nullopt;
    std::string out;
    out.reserve(body.size());
    for (char c : body) {
        if (std::string_view("YMDEJ-/., :").find(c) == std::string_view::npos) return std::nullopt;
        // E and D both become "d", and the length of the run then tells them apart: "EEEE, D MMMM
        // YYYY" gives "dddd, d mmmm yyyy".
        out.push_back(c == 'E' ? 'd' : lower(c));
    }
    return out;
}

std::vector<std::string> date_tokens(std::string_view letters) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < letters.size();) {
        const char c = lower(letters[i]);
        if (letter(c)) {
            std::size_t j = i + 1;
            while (j < letters.size() && lower(letters[j]) == c) ++j;
            out.emplace_back(j - i, c);
            i = j;
        } else {
            // A literal is taken as a whole UTF-8 character, so the bytes of a non-ASCII one stay
            // in one token.
            const std::size_t n = char_length(letters.substr(i));
            out.emplace_back(letters.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string iso_to_pattern(std::string_view date, std::string_view letters) {
    const std::string_view trimmed = text::trim(date);
    const std::size_t a = trimmed.find('-');
    // The search for the second dash runs only when there is a first; otherwise `b` is none as
    // well and one test covers both.
    const std::size_t b = a == std::string_view::npos ? a : trimmed.find('-', a + 1);
    if (b == std::string_view::npos) return std::string(date);
    const auto year = u32(trimmed.substr(0, a));
    const auto month = u32(trimmed.substr(a + 1, b - a - 1));
    const auto day = u32(trimmed.substr(b + 1));
    if (!year || !month || !day) return std::string(date);
    std::string out;
    for (const std::string& t : date_tokens(letters)) {
        if (t.empty() || !letter(t[0])) {
            out += t;
            continue;
        }
        const bool named_month = t == "mmm" || t == "mmmm";
        // A month is range checked just where it indexes `kMonths`; the numeric forms write the
        // number as it is.
        if (named_month && (*month < 1 || *month > 12)) return std::string(date);
        if (t == "d")
            out += fmt::format("{}", *day);
        else if (t == "dd")
            out += fmt::format("{:02}", *day);
        else if (t == "ddd" || t == "dddd") {
            const std::string_view name = kWeekdays[weekday(*year, *month, *day)];
            out += t == "ddd" ? name.substr(0, 3) : name;
        } else if (t == "m")
            out += fmt::format("{}", *month);
        else if (t == "mm")
            out += fmt::format("{:02}", *month);
        else if (named_month) {
            const std::string_view name = kMonths[*month - 1];
            out += t == "mmm" ? name.substr(0, 3) : name;
        } else if (t == "yy")
            out += fmt::format("{:02}", *year % 100);
        else if (t == "yyyy")
            out += fmt::format("{:04}", *year);
        else
            return std::string(date);
    }
    return out;
}

// Each token takes its part off the front of `s`. "3/5/24" read by "m/d/yy" gives month 3, day 5
// and year 24; two-digit years from 30 up belong to 1900 and lower ones to 2000, so the result is
// "2024-03-05".
std::optional<std::string> pattern_to_iso(std::string_view input, std::string_view letters) {
    std::string_view s = text::trim(input);
    const auto tokens = date_tokens(letters);
    if (tokens.empty()) return std::nullopt;
    std::optional<std::uint64_t> year, month, day;
    std::optional<int> wday;
    auto fixed = [&](std::size_t width) -> std::optional<std::uint64_t> {
        if (s.size() < width) return std::nullopt;
        const auto v = numbers::unsigned_number(s.substr(0, width));
        if (v) s.remove_prefix(width);
        return v;
    };
    // Takes one or two digits, as many as there are, so "m" and "d" read both "3" and "03".
    auto digits = [&]() -> std::optional<std::uint64_t> {
        std::size_t n = 0;
        while (n < 2 && n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
        if (n == 0) return std::nullopt;
        const auto v = numbers::unsigned_number(s.substr(0, n));
        s.remove_prefix(n);
        return v;
    };
    auto name = [&](std::span<const std::string_view> names, bool abbreviated) -> std::optional<std::size_t> {
        const auto hit = name_at(s, names, abbreviated);
        if (!hit) return std::nullopt;
        s.remove_prefix(hit->second);
        return hit->first;
    };
    for (const std::string& t : tokens) {
        if (t.empty() || !letter(t[0])) {
            // Literals must match byte for byte, case included, unlike month and weekday names.
            if (!s.starts_with(t)) return std::nullopt;
            s.remove_prefix(t.size());
            continue;
        }
        std::optional<std::uint64_t> v;
        if (t == "d" || t == "m") {
            v = digits();
        } else if (t == "dd" || t == "mm" || t == "yy") {
            v = fixed(2);
        } else if (t == "yyyy") {
            v = fixed(4);
        } else if (t == "mmm" || t == "mmmm") {
            // `name` counts from 0 and months from 1, so "Mar" is found at 2 and stored as 3.
            if (const auto k = name(kMonths, t == "mmm")) v = *k + 1;
        } else if (t == "ddd" || t == "dddd") {
            const auto k = name(kWeekdays, t == "ddd");
            if (!k) return std::nullopt;
            // The weekday can stand before the date it belongs to, so it is held until year, month
            // and day are known.
            wday = static_cast<int>(*k);
            continue;
        }
        // Also ends the read for a run of a length no branch handles, such as "yyy".
        if (!v) return std::nullopt;
        if (t[0] == 'd')
            day = v;
        else if (t[0] == 'm')
            month = v;
        else
            year = t == "yy" ? (*v >= 30 ? 1900 + *v : 2000 + *v) : *v;
    }
    // Text left over after the last token is a mismatch too.
    if (!s.empty() || !year || !month || !day) return std::nullopt;
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
    // A named weekday must agree with the date: "Mon" is refused for 2024-03-05, a Tuesday.
    if (wday && *wday != weekday(static_cast<std::int64_t>(*year), static_cast<std::int64_t>(*month),
                                 static_cast<std::int64_t>(*day)))
        return std::nullopt;
    return fmt::format("{:04}-{:02}-{:02}", *year, *month, *day);
}

std::optional<std::string> data_date_letters(const model::Field& field) {
    if (!field.data_picture) return std::nullopt;
    auto letters = date_letters(*field.data_picture);
    if (!letters) return std::nullopt;
    bool y = false, m = false, d = false;
    for (const std::string& t : date_tokens(*letters)) {
        // Only numeric forms count, so a data picture with "MMM" gives none here, though
        // `display_date_letters` would accept it.
        y |= t == "yy" || t == "yyyy";
        m |= t == "m" || t == "mm";
        d |= t == "d" || t == "dd";
    }
    if (!y || !m || !d) return std::nullopt;
    return letters;
}

std::optional<std::string> display_date_letters(const model::Field& field) {
    if (!field.format_picture) return std::nullopt;
    std::string_view first = *field.format_picture;
    if (const std::size_t bar = first.find('|'); bar != std::string_view::npos) first = first.substr(0, bar);
    first = text::trim(first);
    // Only the first four characters and a brace are looked at, so text between "date" and the
    // brace, such as a locale, is passed over.
    if (first.size() < 5 || !same_ascii_case_blind(first.substr(0, 4), "date") || first.find('{') == std::string_view::npos)
        return std::nullopt;
    auto letters = date_letters(first);
    if (!letters) return std::nullopt;
    bool y = false, m = false, d = false;
    for (const std::string& t : date_tokens(*letters)) {
        y |= t == "yy" || t == "yyyy";
        m |= t.front() == 'm' && t.size() <= 4;
        d |= t == "d" || t == "dd";
    }
    if (!y || !m || !d) return std::nullopt;
    return letters;
}

std::optional<std::pair<std::size_t, std::size_t>> name_at(std::string_view s, std::span<const std::string_view> names,
                                                           bool abbreviated) {
    if (abbreviated) {
        // A continuation byte after the third byte means the cut would fall inside a character, so
        // nothing matches.
        if (s.size() < 3 || (s.size() > 3 && continuation(s[3]))) return std::nullopt;
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i].size() >= 3 && same_ascii_case_blind(names[i].substr(0, 3), s.substr(0, 3)))
                return std::pair{i, std::size_t{3}};
        return std::nullopt;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::size_t n = names[i].size();
        if (s.size() < n || (s.size() > n && continuation(s[n]))) continue;
        if (same_ascii_case_blind(names[i], s.substr(0, n))) return std::pair{i, n};
    }
    return std::nullopt;
}

}  // namespace dovel_xfa::data::dates
