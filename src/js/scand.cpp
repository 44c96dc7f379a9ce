// util.scand: a date read out of a text by a date pattern.
#include <algorithm>
#include <cmath>
#include <limits>

#include <unicode/uchar.h>

#include "js/format.h"
#include "js/formcalc/dates.h"
#include "js/host.h"
#include "js/unicode.h"

namespace dovel_js::format {
namespace {

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_letter(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }
bool is_alnum(char32_t c) {
    if (is_letter(c)) return true;
    const auto t = u_charType(static_cast<UChar32>(c));
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

enum class Unit : std::uint8_t {
    Year4, Year2, Month, MonthName, Day, DayName, Hour24, Hour12, Minute, Second, Meridiem
};

bool date_unit(Unit u) { return u <= Unit::DayName; }
bool numeric_unit(Unit u) { return u != Unit::MonthName && u != Unit::DayName && u != Unit::Meridiem; }

struct Part {
    bool literal = false;
    std::u32string text;  // literal
    Unit unit = Unit::Year4;
    std::size_t width = 0;
    bool run_on = false;
};

std::pair<Unit, std::size_t> unit_of(char32_t c, std::size_t run) {
    const std::size_t capped = std::min<std::size_t>(run, 2);
    switch (c) {
        case U'y': return run >= 4 ? std::pair{Unit::Year4, std::size_t{4}} : std::pair{Unit::Year2, std::size_t{2}};
        case U'm': return run >= 3 ? std::pair{Unit::MonthName, std::size_t{0}} : std::pair{Unit::Month, run};
        case U'd': return run >= 3 ? std::pair{Unit::DayName, std::size_t{0}} : std::pair{Unit::Day, run};
        case U'H': return {Unit::Hour24, capped};
        case U'h': return {Unit::Hour12, capped};
        case U'M': return {Unit::Minute, capped};
        case U's': return {Unit::Second, capped};
        default: return {Unit::Meridiem, 0};
    }
}

bool pattern_letter(char32_t c) { return c < 0x80 && std::u32string_view(U"ymdHhMst").find(c) != std::u32string_view::npos; }

std::vector<Part> compile(std::u32string_view p) {
    std::vector<Part> parts;
    bool field = false, growing = false;
    auto plain = [&](char32_t c) {
        if (is_alnum(c)) {
            if (growing && !parts.empty() && parts.back().literal)
                parts.back().text += c;
            else
                parts.push_back({true, std::u32string(1, c)});
            growing = true;
        } else {
            growing = false;
        }
        field = false;
    };
    for (std::size_t i = 0; i < p.size();) {
        const char32_t c = p[i];
        if (pattern_letter(c)) {
            std::size_t run = 1;
            while (i + run < p.size() && p[i + run] == c) ++run;
            i += run;
            auto [unit, width] = unit_of(c, run);
            if (numeric_unit(unit) && field && !parts.empty() && !parts.back().literal &&
                numeric_unit(parts.back().unit))
                parts.back().run_on = true;
            parts.push_back({false, {}, unit, width, false});
            field = true;
            growing = false;
        } else if (c == U'\\') {
            if (i + 1 < p.size()) plain(p[i + 1]);
            i += 2;
        } else {
            plain(c);
            ++i;
        }
    }
    return parts;
}

struct Piece {
    bool digits = false;
    std::u32string_view text;
};

std::vector<Piece> pieces(std::u32string_view t) {
    std::vector<Piece> out;
    for (std::size_t i = 0; i < t.size();) {
        const bool d = is_digit(t[i]);
        if (!d && !is_letter(t[i])) {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < t.size() && (d ? is_digit(t[j]) : (!is_digit(t[j]) && is_letter(t[j])))) ++j;
        out.push_back({d, t.substr(i, j - i)});
        i = j;
    }
    return out;
}

// The names of `names` from `from`, `count` of them, as their own list.
std::vector<std::string> slice(const Names& names, std::size_t from, std::size_t count) {
    return {names.begin() + static_cast<std::ptrdiff_t>(from), names.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

// The month (1..12) or the day position a word names, trying the table's
// full names, its abbreviations, then the English full names.
std::optional<std::size_t> name_position(std::u32string_view word, bool month) {
    const Names table = NAMES.copy();
    const std::size_t full = month ? 0 : 24, abbreviated = month ? 12 : 31, count = month ? 12 : 7;
    for (const auto& list : {slice(table, full, count), slice(table, abbreviated, count), slice(english(), full, count)})
        if (auto at = named(list, word)) return at;
    return std::nullopt;
}

struct Read {
    std::optional<std::int32_t> year;
    std::optional<std::uint32_t> month, day, hour, minute, second;
    bool twelve = false;
    int meridiem = 0;  // 1 am, 2 pm
};

std::uint32_t value_of(std::u32string_view digits) {
    std::uint32_t v = 0;
    for (char32_t c : digits) v = v * 10 + static_cast<std::uint32_t>(c - U'0');
    return v;
}

void store(Read& r, Unit unit, std::uint32_t v) {
    switch (unit) {
        case Unit::Year4: r.year = static_cast<std::int32_t>(v); break;
        case Unit::Year2: r.year = static_cast<std::int32_t>(v < 50 ? 2000 + v : 1900 + v); break;
        case Unit::Month: r.month = v; break;
        case Unit::Day: r.day = v; break;
        case Unit::Minute: r.minute = v; break;
        case Unit::Second: r.second = v; break;
        case Unit::Hour24: r.hour = v; break;
        case Unit::Hour12:
            r.hour = v;
            r.twelve = true;
            break;
        default: break;
    }
}

bool match(const std::vector<Part>& parts, const std::vector<Piece>& list, Read& r) {
    std::size_t part = 0, piece = 0;
    while (true) {
        if (part >= parts.size()) return piece >= list.size();
        if (piece >= list.size()) return false;
        const Part& p = parts[part];
        const Piece& t = list[piece];
        if (p.literal) {
            if (unicode::lower_text(t.text) != unicode::lower_text(p.text)) return false;
            ++part;
        } else if (!t.digits) {
            if (p.unit == Unit::MonthName) {
                auto at = name_position(t.text, true);
                if (!at) return false;
                r.month = static_cast<std::uint32_t>(*at + 1);
            } else if (p.unit == Unit::DayName) {
                if (!name_position(t.text, false)) return false;
            } else if (p.unit == Unit::Meridiem) {
                const std::u32string w = unicode::lower_text(t.text);
                if (w == U"a" || w == U"am")
                    r.meridiem = 1;
                else if (w == U"p" || w == U"pm")
                    r.meridiem = 2;
                else
                    return false;
            } else {
                return false;
            }
            ++part;
        } else {
            if (!numeric_unit(p.unit)) return false;
            std::size_t end = part + 1, sum = p.width;
            while (parts[end - 1].run_on && sum < t.text.size() && end < parts.size() && !parts[end].literal) {
                sum += parts[end].width;
                ++end;
            }
            std::size_t take = 0, widths = 0;
            for (std::size_t k = part; k < end; ++k) {
                widths += parts[k].width;
                if (widths == t.text.size()) {
                    take = k - part + 1;
                    break;
                }
            }
            if (take > 0) {
                std::size_t at = 0;
                for (std::size_t k = part; k < part + take; ++k) {
                    store(r, parts[k].unit, value_of(t.text.substr(at, parts[k].width)));
                    at += parts[k].width;
                }
                part += take;
            } else if (t.text.size() <= 2 && p.unit != Unit::Year4) {
                store(r, p.unit, value_of(t.text));
                ++part;
            } else {
                return false;
            }
        }
        ++piece;
    }
}

}  // namespace

std::u32string fold(char32_t c) {
    if (c == U'I' || c == 0x130 || c == 0x131) return U"i";
    if (c == 0x3C2) return std::u32string(1, 0x3C3);
    std::u32string out;
    if (c < 0xC0) {
        out = std::u32string(1, (c >= U'A' && c <= U'Z') ? c + 0x20 : c);
    } else {
        out = unicode::lower_chars(c);
    }
    std::erase(out, static_cast<char32_t>(0x307));
    return out;
}

std::u32string folded(std::u32string_view text) {
    std::u32string out;
    for (char32_t c : text) out += fold(c);
    return out;
}

std::optional<std::size_t> named(std::span<const std::string> names, std::u32string_view word) {
    const std::u32string w = folded(word);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::u32string f = folded(unicode::decode(names[i]));
        if (w == f) return i;
        std::u32string_view bare = f;
        while (!bare.empty() && bare.back() == U'.') bare.remove_suffix(1);
        if (w == bare) return i;
        if (w == std::u32string_view(f).substr(0, 3)) return i;
    }
    return std::nullopt;
}

namespace {

struct Form {
    std::vector<std::u32string> chars;  // folded, one text per character
    bool month = true;
    std::u32string_view canonical;
};

}  // namespace

std::u32string english_names(std::u32string_view text, std::u32string_view pattern, const Names& names) {
    static const std::u32string kCanonical[19] = {
        U"January", U"February", U"March",   U"April",     U"May",      U"June",   U"July",
        U"August",  U"September", U"October", U"November", U"December", U"Sunday", U"Monday",
        U"Tuesday", U"Wednesday", U"Thursday", U"Friday",  U"Saturday"};
    const Names& en = english();
    struct Table {
        const Names* names;
        std::size_t from, count;
        bool month;
    };
    const Table tables[] = {{&names, 0, 12, true},  {&names, 12, 12, true}, {&names, 24, 7, false},
                            {&names, 31, 7, false}, {&en, 0, 12, true},     {&en, 12, 12, true},
                            {&en, 24, 7, false},    {&en, 31, 7, false}};
    std::vector<Form> forms;
    for (const Table& t : tables) {
        for (std::size_t i = 0; i < t.count; ++i) {
            const std::u32string name = unicode::decode((*t.names)[t.from + i]);
            const std::u32string_view canonical = kCanonical[(t.month ? 0 : 12) + i];
            auto add = [&](std::u32string_view s) {
                if (s.empty()) return;
                Form f{{}, t.month, canonical};
                for (char32_t c : s) f.chars.push_back(fold(c));
                forms.push_back(std::move(f));
            };
            add(name);
            std::u32string_view bare = name;
            while (!bare.empty() && bare.back() == U'.') bare.remove_suffix(1);
            if (bare.size() != name.size()) add(bare);
        }
    }
    std::stable_sort(forms.begin(), forms.end(),
                     [](const Form& a, const Form& b) { return a.chars.size() > b.chars.size(); });
    std::vector<bool> order;  // true: month
    for (std::size_t i = 0; i < pattern.size();) {
        std::size_t run = 1;
        while (i + run < pattern.size() && pattern[i + run] == pattern[i]) ++run;
        if (run >= 3 && (pattern[i] == U'm' || pattern[i] == U'd')) order.push_back(pattern[i] == U'm');
        i += run;
    }
    std::vector<std::u32string> text_folded;
    text_folded.reserve(text.size());
    for (char32_t c : text) text_folded.push_back(fold(c));
    auto matches = [&](const Form& f, std::size_t p) {
        const std::size_t n = f.chars.size();
        if (p + n > text.size()) return false;
        for (std::size_t i = 0; i < n; ++i)
            if (text_folded[p + i] != f.chars[i]) return false;
        if (!f.chars.front().empty() && is_letter(f.chars.front()[0]) && p > 0 && is_letter(text[p - 1]))
            return false;
        if (!f.chars.back().empty() && p + n < text.size()) {
            const char32_t c = f.chars.back()[0];
            if (is_digit(c) && is_digit(text[p + n])) return false;
            if (is_letter(c) && is_letter(text[p + n])) return false;
        }
        return true;
    };
    std::u32string out;
    std::size_t index = 0;
    for (std::size_t p = 0; p < text.size();) {
        const Form* first = nullptr;
        std::size_t k = 0;
        for (; k < forms.size(); ++k)
            if (matches(forms[k], p)) {
                first = &forms[k];
                break;
            }
        if (!first) {
            out += text[p++];
            continue;
        }
        const Form* chosen = first;
        if (index < order.size()) {
            for (std::size_t j = k; j < forms.size() && forms[j].chars.size() == first->chars.size(); ++j)
                if (forms[j].month == order[index] && matches(forms[j], p)) {
                    chosen = &forms[j];
                    break;
                }
        }
        if (index < order.size() && order[index] == chosen->month) ++index;
        if (!out.empty() && is_alnum(out.back())) out += U' ';
        out += chosen->canonical;
        p += chosen->chars.size();
        if (p < text.size() && is_alnum(text[p])) out += U' ';
    }
    return out;
}

std::pair<ScanResult, ScannedDate> scan(std::string_view pattern_utf8, std::string_view text_utf8,
                                        std::int32_t current_year, const Names& names) {
    const std::u32string pattern = unicode::decode(pattern_utf8);
    std::u32string text = unicode::decode(text_utf8);
    if (text_utf8.size() <= kMaxNormalisedBytes) text = english_names(text, pattern, names);
    const std::vector<Part> parts = compile(pattern);
    const std::pair<ScanResult, ScannedDate> null{ScanResult::Null, {}};
    if (parts.empty()) return null;
    if (std::none_of(parts.begin(), parts.end(), [](const Part& p) { return !p.literal && date_unit(p.unit); }))
        return null;
    if (text.empty()) return {ScanResult::Today, {}};
    auto edge = [](char32_t c) { return is_digit(c) || is_letter(c); };
    if (!edge(text.front()) || !edge(text.back())) return null;
    Read r;
    if (!match(parts, pieces(text), r)) return null;
    ScannedDate d;
    d.second = r.second.value_or(0);
    d.minute = r.minute.value_or(0);
    d.day = std::max<std::uint32_t>(r.day.value_or(1), 1);
    d.month = std::max<std::uint32_t>(r.month.value_or(1), 1);
    d.year = r.year.value_or(current_year);
    if (d.month > 12) return null;
    if (d.day > formcalc::dates::days_in(d.year, d.month)) return null;
    if (r.hour) {
        std::uint32_t h = *r.hour;
        if (r.twelve && h >= 13) return null;
        if (r.meridiem == 1 && h == 12) h = 0;
        if (r.meridiem == 2 && h < 12) h += 12;
        d.hour = h;
    } else {
        d.hour = r.meridiem == 2 ? 12 : 0;
    }
    if (d.hour >= 24 || d.minute >= 60 || d.second >= 60) return null;
    return {ScanResult::Date, d};
}

namespace {

// Pushes the kept built-in (`name` empty: the constructor).
void push_builtin(duk_context* ctx, const char* name) {
    duk_push_heap_stash(ctx);
    duk_get_prop_string(ctx, -1, (std::string(kDateKey) + name).c_str());
    duk_remove(ctx, -2);
    if (!duk_is_callable(ctx, -1)) host::raise(ctx, host::error(host::kNotSetUp));
}

// Calls the built-in date method `name` on the object at `obj` with the numbers.
void call_date(duk_context* ctx, duk_idx_t obj, const char* name, std::initializer_list<double> args) {
    push_builtin(ctx, name);
    duk_dup(ctx, obj);
    for (double a : args) duk_push_number(ctx, a);
    duk_call_method(ctx, static_cast<duk_idx_t>(args.size()));
    duk_pop(ctx);
}

}  // namespace

duk_ret_t scand(duk_context* ctx) {
    globals::need_arguments(ctx, 2, "util.scand");
    const duk_idx_t top = duk_get_top(ctx);
    if (top < 2 || !duk_is_string(ctx, 1) || duk_is_symbol(ctx, 1)) {
        duk_push_null(ctx);
        return 1;
    }
    const std::string text = host::text(ctx, 1);
    const std::string pattern = host::text(ctx, 0);
    const Names names = NAMES.copy();
    push_builtin(ctx, "");
    duk_new(ctx, 0);
    const duk_idx_t date = duk_get_top_index(ctx);
    push_builtin(ctx, "getFullYear");
    duk_dup(ctx, date);
    duk_call_method(ctx, 0);
    const double y = duk_to_number(ctx, -1);
    duk_pop(ctx);
    std::int32_t year = 2000;
    if (std::isfinite(y))
        year = static_cast<std::int32_t>(std::clamp(y, -2147483648.0, 2147483647.0));
    auto [result, d] = scan(pattern, text, year, names);
    if (result == ScanResult::Null) {
        duk_push_null(ctx);
        return 1;
    }
    if (result == ScanResult::Today) {
        call_date(ctx, date, "setHours", {12, 0, 0, 0});
    } else {
        call_date(ctx, date, "setFullYear", {static_cast<double>(d.year), static_cast<double>(d.month) - 1,
                                            static_cast<double>(d.day)});
        call_date(ctx, date, "setHours",
                  {static_cast<double>(d.hour), static_cast<double>(d.minute), static_cast<double>(d.second), 0});
    }
    duk_dup(ctx, date);
    return 1;
}

}  // namespace dovel_js::format
