/*
 * Formats numbers, masked text and dates for scripts running in Duktape, and gathers the functions
 * into one global object. The script entry points read arguments from the Duktape stack, build a
 * std::string in plain C++ and push it back as the result. For dates, printd settles the pattern,
 * calls seven getters on the date object, takes a private copy of the month and day names, then
 * picks one of two pattern writers with different symbol sets. The names come from a process-wide
 * table behind a lock, unless a thread-local switch selects the built-in English ones.
 * install_util has to run before scripts can alter Date, because it also saves the original
 * constructor and methods.
 */
#include "js/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "js/globals.h"
#include "js/host.h"
#include "js/unicode.h"

namespace dovel_js::format {

using unicode::decode;
using unicode::encode;

// ---- printf ----

namespace {

// Digits of a number `value` written in fixed notation with `decimals`
// decimals, without sign; "NaN" and "inf" for those.
std::string fixed_digits(double value, std::uint64_t decimals) {
    if (std::isnan(value)) return "NaN";
    value = std::fabs(value);
    if (std::isinf(value)) return "inf";
    // 309 integer digits, the point and the decimals.
    std::string buf(static_cast<std::size_t>(decimals) + 320, '\0');
    // The largest finite double has 309 integer digits, so the buffer always has room and the
    // result's error code needs no check. Halves that are exact in binary round to even: 2.5 with
    // no decimals gives "2".
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed,
                           static_cast<int>(decimals));
    buf.resize(static_cast<std::size_t>(r.ptr - buf.data()));
    return buf;
}

// The separators for one style; a zero `group` means the integer digits are written without
// grouping.
struct Style {
    char group = 0;  // none
    char mark = '.';
};

Style style_of(int style) {
    switch (style) {
        case 0: return {',', '.'};
        case 2: return {'.', ','};
        case 3: return {0, ','};
        // Style 1 and the digits 4 to 9 share the plain form with a point.
        default: return {0, '.'};
    }
}

}  // namespace

std::string number_text(double value, std::uint64_t decimals, int style, bool plus, bool space,
                        std::optional<std::uint64_t> min_digits, bool keep_point) {
    // The digits stay unsigned and use '.' until the end, so padding and grouping can find the
    // integer part whatever mark the style writes.
    std::string digits = fixed_digits(value, decimals);
    if (std::isfinite(value)) {
        if (keep_point && decimals == 0) digits += '.';
        if (min_digits) {
            // find gives npos, the largest size_t, when there is no point, so min turns that into
            // the full length.
            const std::size_t whole = std::min(digits.find('.'), digits.size());
            if (*min_digits == 0 && value == 0)
                digits.erase(0, whole);
            else if (whole < *min_digits)
                digits.insert(0, static_cast<std::size_t>(*min_digits) - whole, '0');
        }
    }
    const Style s = style_of(style);
    std::string out;
    // Negative zero is not below zero and gets no minus, so -0.5 truncated for a `d` conversion is
    // written "0". NaN also fails this test and can take the plus or space.
    if (value < 0)
        out += '-';
    else if (plus)
        out += '+';
    else if (space)
        out += ' ';
    const std::size_t point = digits.find('.');
    const std::size_t whole = point == std::string::npos ? digits.size() : point;
    for (std::size_t i = 0; i < whole; ++i) {
        // A separator goes before a digit when a multiple of three digits remains: for "1234567"
        // that is at i = 1 and i = 4, giving 1,234,567. "NaN" and "inf" are three characters long
        // and so are never split.
        if (i > 0 && s.group && (whole - i) % 3 == 0) out += s.group;
        out += digits[i];
    }
    if (point != std::string::npos) {
        out += s.mark;
        out.append(digits, point + 1);
    }
    return out;
}

std::string hex_text(double value, std::optional<std::uint64_t> min_digits, bool prefix) {
    // Converting a double outside the int64 range is undefined behaviour, so both ends are clamped
    // before the cast. The upper test uses >= because 2^63 itself does not fit, the lower one <
    // because -2^63 does.
    std::int64_t n = 0;
    if (std::isnan(value))
        n = 0;
    else if (value >= 9223372036854775808.0)
        n = std::numeric_limits<std::int64_t>::max();
    else if (value < -9223372036854775808.0)
        n = std::numeric_limits<std::int64_t>::min();
    else
        n = static_cast<std::int64_t>(value);
    // Negative values appear as 64-bit two's complement: -1 gives sixteen F digits.
    std::string digits = fmt::format("{:X}", static_cast<std::uint64_t>(n));
    if (min_digits && *min_digits == 0 && n == 0) digits.clear();
    if (min_digits && digits.size() < *min_digits)
        digits.insert(0, static_cast<std::size_t>(*min_digits) - digits.size(), '0');
    if (prefix && n != 0) digits.insert(0, "0X");
    return digits;
}

namespace {

// Output size from which printf reserves its whole allowance.
constexpr std::size_t kGrowAtOnce = 65536;

// Reads decimal digits at `i`, saturating.
std::uint64_t read_count(std::string_view f, std::size_t& i) {
    std::uint64_t n = 0;
    constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        const unsigned d = static_cast<unsigned>(f[i] - '0');
        // The test is n * 10 + d <= kTop rearranged so that nothing overflows while testing.
        n = n > (kTop - d) / 10 ? kTop : n * 10 + d;
        ++i;
    }
    return n;
}

// Bytes of the UTF-8 character starting at `i`.
std::size_t char_bytes(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    return std::min(n, s.size() - i);
}

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The first `n` characters of `s`.
std::string_view first_chars(std::string_view s, std::uint64_t n) {
    std::size_t i = 0;
    for (std::uint64_t k = 0; k < n && i < s.size(); ++k) i += char_bytes(s, i);
    return s.substr(0, i);
}

[[noreturn]] void refuse(duk_context* ctx, const char* message, std::uint64_t limit) {
    // The message is chosen at run time, so fmt::runtime is needed to get past the compile-time
    // format check.
    host::raise(ctx, host::error(fmt::format(fmt::runtime(message), limit)));
}

double number_arg(duk_context* ctx, duk_idx_t i, duk_idx_t top) {
    if (i >= top) return std::numeric_limits<double>::quiet_NaN();
    // duk_to_number converts the stack slot in place; working on a duplicate leaves the argument
    // as the script passed it.
    duk_dup(ctx, i);
    const double d = duk_to_number(ctx, -1);
    duk_pop(ctx);
    return d;
}

std::string text_arg(duk_context* ctx, duk_idx_t i, duk_idx_t top) {
    if (i >= top) return {};
    return host::text(ctx, i);
}

}  // namespace

// Walks the format once, copying literal text and expanding conversions. `out` never exceeds
// kMaxPrintfOutput, because each append is checked first, and the later subtractions from that
// limit rely on it.
duk_ret_t printf(duk_context* ctx) {
    globals::need_arguments(ctx, 1, "util.printf");
    const duk_idx_t top = duk_get_top(ctx);
    const std::string format = text_arg(ctx, 0, top);
    const std::string_view f = format;
    std::string out;
    // Index 0 is the format itself. Each conversion takes the next argument, while "%%" takes
    // none.
    duk_idx_t next = 1;
    // A long output gets its whole allowance at once instead of being copied
    // through every doubling (pages not yet written cost nothing).
    auto room = [&](std::size_t more) {
        if (out.size() + more > out.capacity() && out.capacity() >= kGrowAtOnce) out.reserve(kMaxPrintfOutput);
    };
    auto put = [&](std::string_view s) {
        // Compares against the space left rather than adding sizes, so the check cannot wrap.
        if (s.size() > kMaxPrintfOutput - out.size()) refuse(ctx, kPrintfOutput, kMaxPrintfOutput);
        room(s.size());
        out.append(s);
    };
    std::size_t i = 0;
    while (i < f.size()) {
        if (f[i] != '%') {
            const std::size_t n = char_bytes(f, i);
            put(f.substr(i, n));
            i += n;
            continue;
        }
        ++i;
        if (i < f.size() && f[i] == '%') {
            put("%");
            ++i;
            continue;
        }
        int style = 1;
        bool space = false, plus = false, zero = false, alternate = false, has_conversion = true;
        std::optional<std::uint64_t> precision;
        std::string_view conversion;
        // A comma introduces the style digit. "%,2.2f" with 1234.5 gives "1.234,50": style 2, no
        // width, precision 2. Another character after the comma is consumed and means style 0; a
        // format ending at the comma has no conversion and writes its argument as text.
        if (i < f.size() && f[i] == ',') {
            ++i;
            if (i >= f.size()) {
                style = 0;
                has_conversion = false;
            } else {
                const std::size_t n = char_bytes(f, i);
                style = (n == 1 && f[i] >= '0' && f[i] <= '9') ? f[i] - '0' : 0;
                i += n;
            }
        }
        std::uint64_t width = 0;
        if (has_conversion) {
            // Flags may come in any order and repeat. Leading zeros are consumed here, so "%05d"
            // reads as the zero flag and width 5.
            for (; i < f.size(); ++i) {
                if (f[i] == ' ')
                    space = true;
                else if (f[i] == '+')
                    plus = true;
                else if (f[i] == '0')
                    zero = true;
                else if (f[i] == '#')
                    alternate = true;
                else
                    break;
            }
            width = read_count(f, i);
            if (i < f.size() && f[i] == '.') {
                ++i;
                // A point without digits gives precision 0, which differs from having no precision
                // at all.
                precision = read_count(f, i);
            }
            if (i < f.size()) {
                const std::size_t n = char_bytes(f, i);
                conversion = f.substr(i, n);
                i += n;
            }
        }
        // This must come before the number is formatted: the precision sizes the buffer in
        // fixed_digits and is cast to int there.
        if (width > kMaxPrintfWidth || (precision && *precision > kMaxPrintfWidth))
            refuse(ctx, kPrintfWidth, kMaxPrintfWidth);
        const duk_idx_t arg = next++;
        std::string text;
        // Zeros fill a finite number's width as in C: after its sign or
        // "0X", and for `d` and `x` only when no precision gives the digits.
        bool zero_fill = false;
        if (conversion == "d") {
            const double v = std::trunc(number_arg(ctx, arg, top));
            // The default of one digit makes zero print as "0", while "%.0d" of zero prints no
            // digits.
            text = number_text(v, 0, style, plus, space, precision.value_or(1));
            zero_fill = zero && !precision && std::isfinite(v);
        } else if (conversion == "f") {
            const double v = number_arg(ctx, arg, top);
            text =
                number_text(v, precision.value_or(6), style, plus, space, std::nullopt, alternate);
            zero_fill = zero && std::isfinite(v);
        } else if (conversion == "x") {
            text = hex_text(number_arg(ctx, arg, top), precision, alternate);
            zero_fill = zero && !precision;
        } else {
            // An unknown or absent conversion letter is handled like text. Precision then counts
            // characters, and the cut falls on a character boundary.
            text = text_arg(ctx, arg, top);
            if (precision) text.resize(first_chars(text, *precision).size());
        }
        // Width is measured in characters but the output limit in bytes, so both sizes are needed
        // below.
        const std::size_t chars = char_count(text);
        const std::uint64_t fill = width > chars ? width - chars : 0;
        // The order matters: the first two tests make sure that fill + text.size() cannot wrap or
        // pass the limit before the third compares it with the space left.
        if (fill > kMaxPrintfOutput || text.size() > kMaxPrintfOutput - fill ||
            fill + text.size() > kMaxPrintfOutput - out.size())
            refuse(ctx, kPrintfOutput, kMaxPrintfOutput);
        room(fill + text.size());
        std::string_view rest = text;
        // The sign or prefix moves ahead of the zeros. "%08.2f" with -3.14159 has the text "-3.14"
        // and a fill of 3, giving "-0003.14"; "%#08x" with 255 gives "0X0000FF".
        if (zero_fill) {
            if (!rest.empty() && (rest[0] == ' ' || rest[0] == '+' || rest[0] == '-')) {
                out += rest[0];
                rest.remove_prefix(1);
            } else if (rest.starts_with("0X")) {
                out += "0X";
                rest.remove_prefix(2);
            }
            out.append(fill, '0');
        } else {
            out.append(fill, ' ');
        }
        out.append(rest);
    }
    duk_push_lstring(ctx, out.data(), out.size());
    return 1;
}

// ---- printx ----

namespace {

bool alphabetic(char32_t c) {
    // ORing 0x20 folds ASCII capitals onto small letters, so plain letters skip the ICU lookup.
    return (c < 0x80 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) || u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
}

bool numeric(char32_t c) {
    const auto t = u_charType(c);
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

}  // namespace

// The mask drives the output and `at` moves forward through the source, never back. Mask ">A<*"
// with source "bONE" gives "Bone". The case mode applies to characters taken from the source;
// literals from the mask are written as they stand.
std::string mask_text(std::string_view mask_utf8, std::string_view source_utf8) {
    const std::u32string mask = decode(mask_utf8);
    const std::u32string source = decode(source_utf8);
    enum class Case { Keep, Upper, Lower } mode = Case::Keep;
    std::string out;
    std::size_t at = 0;
    auto take = [&](char32_t c) {
        if (mode == Case::Keep)
            encode(c, out);
        else
            out += mode == Case::Upper ? unicode::upper(c) : unicode::lower(c);
    };
    // Drops source characters until one is accepted, so mask "99-99" with "a1b2c34" gives "12-34".
    // If none fits, the source is used up and later placeholders write nothing, though mask
    // literals still appear.
    auto seek = [&](auto accept) {
        while (at < source.size()) {
            const char32_t c = source[at++];
            if (accept(c)) {
                take(c);
                return;
            }
        }
    };
    for (std::size_t m = 0; m < mask.size(); ++m) {
        const char32_t c = mask[m];
        switch (c) {
            case U'?':
                if (at < source.size()) take(source[at++]);
                break;
            case U'9': seek([](char32_t s) { return s >= U'0' && s <= U'9'; }); break;
            case U'A': seek(alphabetic); break;
            case U'X':
                // `numeric` admits digits and number signs from other scripts, which the '9'
                // placeholder does not take.
                seek([](char32_t s) { return alphabetic(s) || (s >= U'0' && s <= U'9') || numeric(s); });
                break;
            case U'*':
                while (at < source.size()) take(source[at++]);
                break;
            case U'>': mode = Case::Upper; break;
            case U'<': mode = Case::Lower; break;
            case U'=': mode = Case::Keep; break;
            case U'\\':
                // A backslash at the very end of the mask has nothing to escape and is written
                // itself.
                if (m + 1 < mask.size()) ++m;
                encode(mask[m], out);
                break;
            default: encode(c, out); break;
        }
    }
    return out;
}

duk_ret_t printx(duk_context* ctx) {
    globals::need_arguments(ctx, 2, "util.printx");
    const duk_idx_t top = duk_get_top(ctx);
    const std::string mask = text_arg(ctx, 0, top);
    const std::string source = text_arg(ctx, 1, top);
    const std::string out = mask_text(mask, source);
    duk_push_lstring(ctx, out.data(), out.size());
    return 1;
}

// ---- printd ----

const Names& english() {
    // The order is an index contract with both date writers: full months start at 0, short months
    // at 12, full days at 24 and short days at 31, with Sunday first in each day group.
    static const Names kEnglish = {
        "January", "February", "March",    "April",    "May",      "June",     "July",   "August",
        "September", "October", "November", "December", "Jan",     "Feb",      "Mar",    "Apr",
        "May",     "Jun",      "Jul",      "Aug",      "Sep",      "Oct",      "Nov",    "Dec",
        "Sunday",  "Monday",   "Tuesday",  "Wednesday", "Thursday", "Friday",  "Saturday", "Sun",
        "Mon",     "Tue",      "Wed",      "Thu",      "Fri",      "Sat"};
    return kEnglish;
}

// Calling english() here is sound during static initialisation because its table is a
// function-local static, built on first use.
NamesTable NAMES{{}, english()};

Names NamesTable::copy() const {
    std::shared_lock read(lock);
    return names;
}

// Returns a copy either way, so no lock is held while a date is being written.
Names printd_names() { return PRINTD_ENGLISH ? english() : NAMES.copy(); }

std::string_view numbered_pattern(std::int32_t n) {
    // These patterns use the symbols of date_text. The "D:" prefix comes out literally because
    // neither character is a symbol there.
    if (n == 0) return "D:yyyymmddHHMMss";
    if (n == 1) return "yyyy.mm.dd HH:MM:ss";
    return "m/d/yy h:MM:ss tt";
}

namespace {

void number(std::string& out, std::int64_t v, int width) {
    // Subtracting in unsigned arithmetic gives the magnitude even for the smallest int64, whose
    // negation would overflow.
    std::string digits = v < 0 ? fmt::format("{}", static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(v))
                               : fmt::format("{}", v);
    const int sign = v < 0 ? 1 : 0;
    if (sign) out += '-';
    // The sign counts towards the width: -5 at width 4 becomes "-005".
    for (int k = static_cast<int>(digits.size()) + sign; k < width; ++k) out += '0';
    out += digits;
}

// The % operator keeps the sign of the dividend, so -1 % 12 is -1; this gives 11, a usable table
// index.
std::int64_t floor_mod(std::int64_t v, std::int64_t m) {
    const std::int64_t r = v % m;
    return r < 0 ? r + m : r;
}

}  // namespace

std::string date_text(std::string_view p, const DateFields& d, const Names& names) {
    // Months are zero-based as JavaScript gives them. A value saturated to the int64 maximum stays
    // as it is, since adding 1 would overflow.
    const std::int64_t month_number = d.month == std::numeric_limits<std::int64_t>::max() ? d.month : d.month + 1;
    const auto month_name = static_cast<std::size_t>(floor_mod(d.month, 12));
    const auto day_name = static_cast<std::size_t>(floor_mod(d.weekday, 7));
    std::int64_t twelve = d.hours % 12;
    if (twelve == 0) twelve = 12;
    const char* marker = d.hours < 12 ? "am" : "pm";
    const std::int64_t year2 = d.year % 100;
    std::string out;
    std::size_t i = 0;
    while (i < p.size()) {
        const char c = p[i];
        if (c == '\\') {
            if (i + 1 >= p.size()) {
                out += '\\';
                ++i;
                continue;
            }
            // The escaped character is copied whole, since splitting a multibyte one would leave
            // its tail to be read as pattern text.
            const std::size_t n = char_bytes(p, i + 1);
            out.append(p.substr(i + 1, n));
            i += 1 + n;
            continue;
        }
        if (std::string_view("ymdHhMst").find(c) == std::string_view::npos) {
            const std::size_t n = char_bytes(p, i);
            out.append(p.substr(i, n));
            i += n;
            continue;
        }
        // The length of a run of one letter selects the form: for a zero-based month 6, "m" gives
        // 7, "mm" gives 07, "mmm" gives Jul and "mmmm" gives July.
        std::size_t run = 1;
        while (i + run < p.size() && p[i + run] == c) ++run;
        i += run;
        switch (c) {
            case 'y':
                if (run < 4)
                    number(out, year2, 2);
                else
                    number(out, d.year, 4);
                break;
            case 'm':
                if (run <= 2)
                    number(out, month_number, static_cast<int>(run));
                else
                    out += names[(run == 3 ? 12 : 0) + month_name];
                break;
            case 'd':
                if (run <= 2)
                    number(out, d.day, static_cast<int>(run));
                else
                    out += names[(run == 3 ? 31 : 24) + day_name];
                break;
            case 'H': number(out, d.hours, run >= 2 ? 2 : 1); break;
            case 'h': number(out, twelve, run >= 2 ? 2 : 1); break;
            case 'M': number(out, d.minutes, run >= 2 ? 2 : 1); break;
            case 's': number(out, d.seconds, run >= 2 ? 2 : 1); break;
            case 't':
                if (run == 1)
                    out += marker[0];
                else
                    out += marker;
                break;
        }
    }
    return out;
}

namespace {

// The order must match the members of DateFields, which printd fills by position; getDay is the
// weekday and getDate the day of the month.
constexpr const char* kGetters[] = {"getFullYear", "getMonth", "getDate", "getDay",
                                    "getHours",    "getMinutes", "getSeconds"};

// Callers must rule out NaN first, since it passes both tests and its cast is undefined. The upper
// constant rounds to 2^63 as a double, hence >=.
std::int64_t saturate(double v) {
    if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

}  // namespace

namespace {

void padded(std::string& out, std::int64_t v, int width) {
    std::string digits = std::to_string(v < 0 ? -v : v);
    if (v < 0) out += '-';
    // Unlike in `number`, the sign is not counted in the width: -5 at width 4 becomes "-0005".
    for (int k = static_cast<int>(digits.size()); k < width; ++k) out += '0';
    out += digits;
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The day of the year, 1 for January 1.
std::int64_t day_of_year(const DateFields& d) {
    static constexpr int kBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    // The clamp keeps the table index valid for a month outside 0 to 11.
    const auto m = static_cast<std::size_t>(std::clamp<std::int64_t>(d.month, 0, 11));
    // The table is for common years, so leap years add a day from March on: 1 March 2024 is 59 + 1
    // + 1 = 61.
    return kBefore[m] + d.day + (m >= 2 && leap(d.year) ? 1 : 0);
}

}  // namespace

namespace {

// The length of "date{", "time{" or one with a locale ("date(en_US){") at
// the start of `picture`, or 0. The locale is read past: the names written
// are those of `names`.
std::size_t category_open(std::string_view picture) {
    if (!picture.starts_with("date") && !picture.starts_with("time")) return 0;
    if (picture.substr(4).starts_with("{")) return 5;
    if (!picture.substr(4).starts_with("(")) return 0;
    constexpr std::size_t kLongestLocale = 32;
    // The search starts after the bracket, so close - 5 is the locale's length and cannot wrap.
    // For "date(en_US){" close is 10 and the result is 12, the length of the whole opening.
    const std::size_t close = picture.find(')', 5);
    if (close == std::string_view::npos || close - 5 > kLongestLocale) return 0;
    return picture.substr(close + 1).starts_with("{") ? close + 2 : 0;
}

}  // namespace

std::string xfa_date_text(std::string_view picture, const DateFields& d, const Names& names) {
    std::string out;
    // Inside "time{...}" M counts minutes; inside "date{...}" months; in a
    // bare picture months until an hour is written, minutes after it.
    bool time = false;
    std::size_t i = 0;
    const auto month_index = static_cast<std::size_t>(std::clamp<std::int64_t>(d.month, 0, 11));
    const auto day_index = static_cast<std::size_t>(std::clamp<std::int64_t>(d.weekday, 0, 6));
    while (i < picture.size()) {
        const char c = picture[i];
        // Tested before the symbols; otherwise the category word and brace would be copied out as
        // literal text and M would keep its earlier meaning.
        if (const std::size_t open = category_open(picture.substr(i))) {
            time = picture[i] == 't';
            i += open;
            continue;
        }
        // Closing braces outside quotes are dropped without being matched to an opening, and
        // `time` keeps its value.
        if (c == '}') {
            ++i;
            continue;
        }
        if (c == '\'') {
            const std::size_t end = picture.find('\'', i + 1);
            if (end == i + 1) {
                out += '\'';
                i += 2;
                continue;
            }
            // A quote that is never closed takes the rest of the picture as literal text.
            out += picture.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1);
            i = end == std::string_view::npos ? picture.size() : end + 1;
            continue;
        }
        std::size_t n = 1;
        while (i + n < picture.size() && picture[i + n] == c) ++n;
        const std::int64_t hour12 = d.hours % 12 == 0 ? 12 : d.hours % 12;
        bool used = true;
        switch (c) {
            // Date symbols set `time` back to false and hour symbols set it to true, so in "HH:MM
            // DD.MM" the first MM is minutes and the second the month.
            case 'D': padded(out, d.day, n >= 2 ? 2 : 1); time = false; break;
            case 'J': padded(out, day_of_year(d), n >= 3 ? 3 : 1); time = false; break;
            case 'E':
                if (n >= 4) out += names[24 + day_index];
                else if (n == 3) out += names[31 + day_index];
                else padded(out, d.weekday + 1, 1);
                time = false;
                break;
            case 'Y':
                if (n >= 4) padded(out, d.year, 4);
                else padded(out, ((d.year % 100) + 100) % 100, 2);
                time = false;
                break;
            case 'M':
                if (time) padded(out, d.minutes, n >= 2 ? 2 : 1);
                else if (n >= 4) out += names[month_index];
                else if (n == 3) out += names[12 + month_index];
                else padded(out, d.month + 1, n >= 2 ? 2 : 1);
                break;
            // The four hour symbols differ at the ends of their ranges: at midnight h gives 12, k
            // gives 0, H gives 0 and K gives 24.
            case 'h': padded(out, hour12, n >= 2 ? 2 : 1); time = true; break;
            case 'k': padded(out, d.hours % 12, n >= 2 ? 2 : 1); time = true; break;
            case 'H': padded(out, d.hours, n >= 2 ? 2 : 1); time = true; break;
            case 'K': padded(out, d.hours == 0 ? 24 : d.hours, n >= 2 ? 2 : 1); time = true; break;
            case 'S': padded(out, d.seconds, n >= 2 ? 2 : 1); break;
            // DateFields has no fraction of a second, so up to three zeros are written.
            case 'F': padded(out, 0, static_cast<int>(std::min<std::size_t>(n, 3))); break;
            case 'A': out += d.hours < 12 ? "AM" : "PM"; break;
            default: used = false;
        }
        if (!used) {
            // Copying one byte at a time still keeps UTF-8 intact, because the bytes of a
            // multibyte character never equal an ASCII symbol.
            out += c;
            i += 1;
            continue;
        }
        // Runs longer than a symbol's longest form repeat it.
        i += c == 'A' ? 1 : n;
    }
    return out;
}

duk_ret_t printd(duk_context* ctx) {
    const duk_idx_t top = duk_get_top(ctx);
    std::string pattern;
    // A numeric format is truncated and clamped to int32 to choose a numbered pattern: 1.9 selects
    // pattern 1, and NaN selects pattern 0.
    if (top >= 1 && duk_is_number(ctx, 0)) {
        const double n = duk_get_number(ctx, 0);
        std::int32_t k = 0;
        if (std::isnan(n))
            k = 0;
        else if (n >= 2147483647.0)
            k = std::numeric_limits<std::int32_t>::max();
        else if (n <= -2147483648.0)
            k = std::numeric_limits<std::int32_t>::min();
        else
            k = static_cast<std::int32_t>(n);
        pattern = numbered_pattern(k);
    } else {
        pattern = text_arg(ctx, 0, top);
    }
    if (top < 2 || !duk_is_object(ctx, 1)) host::raise(ctx, host::error(kNeedsDate));
    std::int64_t values[7];
    for (int k = 0; k < 7; ++k) {
        // The getters are looked up on the object itself, so any object offering these seven
        // methods is accepted, not just a real Date.
        duk_get_prop_string(ctx, 1, kGetters[k]);
        if (!duk_is_callable(ctx, -1)) host::raise(ctx, host::error(kNeedsDate));
        // duk_call_method expects the function and then its `this` value, and replaces both with
        // the result, so a single pop restores the stack.
        duk_dup(ctx, 1);
        duk_call_method(ctx, 0);
        const double v = duk_to_number(ctx, -1);
        duk_pop(ctx);
        // An invalid Date returns NaN from its getters; this has to be caught before saturate.
        if (std::isnan(v)) host::raise(ctx, host::error(kInvalidDate));
        values[k] = saturate(v);
    }
    const Names names = printd_names();
    const DateFields d{values[0], values[1], values[2], values[3], values[4], values[5], values[6]};
    // A true third argument: the format is an XFA picture.
    const bool xfa_picture = top >= 3 && duk_to_boolean(ctx, 2) && !duk_is_number(ctx, 0);
    const std::string out = xfa_picture ? xfa_date_text(pattern, d, names) : date_text(pattern, d, names);
    duk_push_lstring(ctx, out.data(), out.size());
    return 1;
}

void keep_date_builtins(duk_context* ctx) {
    duk_push_heap_stash(ctx);
    duk_get_global_string(ctx, "Date");
    for (const char* name : {"getFullYear", "setFullYear", "setHours"}) {
        duk_get_prop_string(ctx, -1, "prototype");
        duk_get_prop_string(ctx, -1, name);
        // At this point the stack holds stash, Date, prototype and method, so -4 is the stash. The
        // put takes the method off and the pop below removes the prototype, leaving Date on top
        // for the next round.
        duk_put_prop_string(ctx, -4, (std::string(kDateKey) + name).c_str());
        duk_pop(ctx);
    }
    duk_put_prop_string(ctx, -2, kDateKey);
    duk_pop(ctx);
}

// util.byteToChar(n): the one-character string of code n, a whole number
// from 0 to 255; anything else is a TypeError.
duk_ret_t byte_to_char(duk_context* ctx) {
    if (duk_get_top(ctx) < 1 || !duk_is_number(ctx, 0)) host::raise(ctx, host::error(kNeedsByte));
    const double n = duk_get_number(ctx, 0);
    // Written as a negated range so that NaN, which fails both comparisons, is refused as well
    // before the cast.
    if (!(n >= 0 && n <= 255) || n != std::floor(n)) host::raise(ctx, host::error(kNeedsByte));
    const auto code = static_cast<unsigned>(n);
    std::string out;
    // Codes from 0x80 up take two bytes in UTF-8: 0xE9 becomes C3 A9.
    if (code >= 0x80) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(code);
    }
    duk_push_lstring(ctx, out.data(), out.size());
    return 1;
}

void install_util(duk_context* ctx, duk_idx_t global) {
    using globals::Attrs;
    // A negative index is relative to the stack top and would point elsewhere once the new object
    // is pushed, so it is made absolute first.
    global = duk_normalize_index(ctx, global);
    duk_push_object(ctx);
    const duk_idx_t util = duk_get_top_index(ctx);
    globals::define_function(ctx, util, "printf", printf, 1, Attrs::Method);
    globals::define_function(ctx, util, "printd", printd, 2, Attrs::Method);
    globals::define_function(ctx, util, "printx", printx, 2, Attrs::Method);
    globals::define_function(ctx, util, "scand", scand, 2, Attrs::Method);
    globals::define_function(ctx, util, "byteToChar", byte_to_char, 1, Attrs::Method);
    globals::define_value(ctx, global, "util", Attrs::GlobalData);
    keep_date_builtins(ctx);
}

}  // namespace dovel_js::format
