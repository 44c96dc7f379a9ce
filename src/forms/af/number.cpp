/*
 * Reads numbers from field texts, writes them back as text, fits values to masks and words the
 * messages for values out of range. Reading collects the kept characters in a fixed stack buffer,
 * settles which of comma and point is the decimal mark, and then parses strictly. Writing has two
 * routes: a fixed number of decimals with grouping, or the shortest digits without an exponent.
 * The range check joins both, reading the value with make_number and quoting the limits through
 * plain_number_text. No state is kept between calls.
 */
#include "forms/af/number.h"

#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "forms/af/chars.h"
#include "forms/utf8.h"

namespace dovel_forms::af::format {

namespace {

using chars::alphabetic;
using chars::alphanumeric;
using chars::blank;
using chars::white_space;

// These are dropped wherever they stand, not just at the ends. A percent sign does not scale the
// number: "50%" reads as 50.
bool dropped_in_number(char32_t c) {
    return c == '$' || c == '%' || c == '\'' || c == U'\u00A3' || c == U'\u00A5' ||
           c == U'\u20AC' || white_space(c);
}

// Counts UTF-8 characters rather than bytes by skipping continuation bytes, which have 10 as their
// top two bits.
std::size_t chars_in(std::string_view s) {
    std::size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

struct Separators {
    char group;  // 0: none
    char mark;
};

// Style 0 and any value above 4 fall to the default of comma grouping with a point.
Separators separators(std::uint8_t style) {
    switch (style) {
        case 1: return {0, '.'};
        case 2: return {'.', ','};
        case 3: return {0, ','};
        case 4: return {'\'', '.'};
        default: return {',', '.'};
    }
}

}  // namespace

std::optional<double> make_number(std::string_view text) {
    std::array<char, kMaxNumberChars> buf;
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        auto c = utf8::next(text, i);
        // An invalid byte is not dropped. It goes into the buffer and makes the text fail the
        // character check further down.
        if (c && dropped_in_number(*c)) continue;
        // Kept bytes alone count towards the limit, so a text of 10000 blanks fits and is then
        // refused as empty.
        if (n + (i - start) > buf.size()) return std::nullopt;
        for (std::size_t k = start; k < i; ++k) buf[n++] = text[k];
    }
    if (n == 0) return std::nullopt;
    std::string_view s(buf.data(), n);
    // Both parentheses are needed for a negative number: "(5)" is -5 but "(5" is 5. This must be
    // decided before the parentheses are stripped.
    const bool negative = s.front() == '(' && s.back() == ')';
    while (!s.empty() && s.front() == '(') s.remove_prefix(1);
    while (!s.empty() && s.back() == ')') s.remove_suffix(1);

    const auto last_dot = s.rfind('.');
    const auto last_comma = s.rfind(',');
    // With both characters present, the later one is the decimal mark: "1.234,56" is 1234.56 and
    // "1,234.5" is 1234.5. With commas alone, exactly three characters after the last one mean
    // grouping, so "1,234" is 1234 while "12,5" is 12.5.
    bool commas_are_marks = false;
    if (last_dot != std::string_view::npos) {
        commas_are_marks = last_comma != std::string_view::npos && last_comma > last_dot;
    } else if (last_comma != std::string_view::npos) {
        commas_are_marks = chars_in(s.substr(last_comma + 1)) != 3;
    }
    // Rewrite in place: the text only shrinks.
    char* out = buf.data();
    std::size_t m = 0;
    // Stripping parentheses may have moved the start of s, so reading begins at that offset while
    // writing begins at 0. The write index cannot pass the read index, so no unread character is
    // overwritten.
    const std::size_t from = static_cast<std::size_t>(s.data() - buf.data());
    for (std::size_t k = from; k < from + s.size(); ++k) {
        char ch = buf[k];
        if (commas_are_marks) {
            if (ch == '.') continue;
            if (ch == ',') ch = '.';
        } else if (ch == ',') {
            continue;
        }
        out[m++] = ch;
    }
    std::string_view num(out, m);
    // from_chars would accept "inf" and "nan", so letters other than the exponent's are refused
    // first.
    for (char ch : num) {
        const bool ok = (ch >= '0' && ch <= '9') || ch == '.' || ch == 'e' || ch == 'E' ||
                        ch == '+' || ch == '-';
        if (!ok) return std::nullopt;
    }
    // from_chars takes no leading plus, so it is removed here. A second sign must then be refused,
    // or "+-1" would read as -1.
    if (!num.empty() && num.front() == '+') {
        num.remove_prefix(1);
        if (!num.empty() && (num.front() == '-' || num.front() == '+')) return std::nullopt;
    }
    if (num.empty()) return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), v,
                                     std::chars_format::general);
    // Requires the whole text to be used, which refuses "1.2.3" and "1e". A value too large for a
    // double, such as 1e400, arrives as an error code.
    if (ec != std::errc() || end != num.data() + num.size() || !std::isfinite(v))
        return std::nullopt;
    return negative ? -v : v;
}

std::string number_text(double number, std::uint8_t decimals, std::uint8_t separator) {
    double mag = std::fabs(number);
    const double scale = std::pow(10.0, decimals);
    // Rounding before formatting sends exact halves away from zero: 0.125 at 2 decimals scales to
    // 12.5, rounds to 13 and gives 0.13. When the scaled value overflows, the step is skipped and
    // the number is formatted as it is.
    if (std::isfinite(mag * scale)) mag = std::round(mag * scale) / scale;
    const std::string fixed = fmt::format("{:.{}f}", mag, static_cast<int>(decimals));
    const auto [group, mark] = separators(separator);
    const auto point = fixed.find('.');
    const std::string_view whole =
        std::string_view(fixed).substr(0, point == std::string::npos ? fixed.size() : point);
    std::string out;
    out.reserve(fixed.size() + whole.size() / 3 + 1);
    for (std::size_t i = 0; i < whole.size(); ++i) {
        // A separator goes in where the digits left are a multiple of three: in 1234567 before the
        // 2, with six left, and before the 5, with three left.
        if (group && i > 0 && (whole.size() - i) % 3 == 0 && std::isdigit(static_cast<unsigned char>(whole[i])))
            out += group;
        out += whole[i];
    }
    if (point != std::string::npos) {
        out += mark;
        out.append(fixed, point + 1);
    }
    return out;
}

std::string shortest_decimal(double number) {
    if (!std::isfinite(number)) return "0";
    // Shortest round-trip digits in exponent form, then laid out positionally.
    std::array<char, 64> buf;
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), number,
                                         std::chars_format::scientific);
    if (ec != std::errc()) return "0";
    const std::string_view sci(buf.data(), static_cast<std::size_t>(end - buf.data()));
    const std::size_t e = sci.find('e');
    std::string_view mantissa = sci.substr(0, e);
    std::string out;
    if (mantissa.starts_with('-')) {
        out += '-';
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (const char c : mantissa)
        if (c != '.') digits += c;
    int exponent = 0;
    // Skips a plus in the exponent, which from_chars would not accept; a minus is read as part of
    // the number.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
    // The point stands after digit number `point` (it may lie outside).
    const long point = 1L + exponent;
    // The number is below 1 in magnitude: 1e-7 has the digit "1" and point -6, so six zeros go
    // between "0." and the 1.
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        // All digits stand before the point: 1e21 has one digit and point 22, so 21 zeros are
        // appended.
        out += digits;
        out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point));
    }
    return out;
}

std::string plain_number_text(double number) {
    // Below 1e15 a whole double converts exactly to a 64-bit integer. The conversion also loses
    // the sign of negative zero, which shortest_decimal would write as "-0".
    if (std::fabs(number) < 1e15 && number == std::trunc(number))
        return fmt::format("{}", static_cast<std::int64_t>(number));
    return shortest_decimal(number);
}

std::optional<std::string> apply_mask(std::string_view mask, std::string_view value) {
    std::string out;
    out.reserve(mask.size());
    std::size_t v = 0;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        const char m = mask[i];
        if (m != '9' && m != 'A' && m != 'O' && m != 'X') {
            out += m;
            continue;
        }
        std::optional<char32_t> c;
        std::size_t start = v;
        // Skips punctuation, blanks and invalid bytes in the value, so "(555) 123 4567" and
        // "5551234567" fit the same mask. The reset leaves c empty if the value runs out, and the
        // mask is then not filled.
        while (v < value.size()) {
            start = v;
            c = utf8::next(value, v);
            if (c && alphanumeric(*c)) break;
            c.reset();
        }
        if (!c) return std::nullopt;
        if (m == '9' && !(*c >= '0' && *c <= '9')) return std::nullopt;
        if (m == 'A' && !alphabetic(*c)) return std::nullopt;
        out.append(value.substr(start, v - start));
    }
    // Punctuation may be left over, but a further letter or digit means the value is too long for
    // the mask.
    while (v < value.size()) {
        auto c = utf8::next(value, v);
        if (c && alphanumeric(*c)) return std::nullopt;
    }
    return out;
}

std::string_view special_mask(std::uint8_t index) {
    switch (index) {
        case 0: return "99999";
        case 1: return "99999-9999";
        case 2: return "(999) 999-9999";
        default: return "999-99-9999";
    }
}

// None means there is no objection, which includes blank and unreadable values as well as those in
// range. Both limits are inclusive.
std::optional<std::string> validate(const Validate& range, std::string_view value) {
    const auto* r = std::get_if<Validate::Range>(&range.v);
    if (!r || blank(value)) return std::nullopt;
    const auto n = make_number(value);
    if (!n) return std::nullopt;
    const bool above = r->upper && *n > *r->upper;
    if (!r->lower) {
        if (above)
            return fmt::format("Invalid value: must be less than or equal to {}.",
                               plain_number_text(*r->upper));
        return std::nullopt;
    }
    if (*n >= *r->lower && !above) return std::nullopt;
    // With two limits the message names both, whichever one was broken.
    if (r->upper)
        return fmt::format(
            "Invalid value: must be greater than or equal to {} and less than or equal to {}.",
            plain_number_text(*r->lower), plain_number_text(*r->upper));
    return fmt::format("Invalid value: must be greater than or equal to {}.",
                       plain_number_text(*r->lower));
}

}  // namespace dovel_forms::af::format
