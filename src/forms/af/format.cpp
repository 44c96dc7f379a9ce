/*
 * Turns a field's stored value into the text its format shows, and decides whether a typed value
 * is accepted. Both entry points dispatch on the format variant and share the same parsers:
 * make_number for numbers and percents, apply_mask for masks, parse_date for dates and times. They
 * differ in what a failed parse means: formatting returns the value unchanged, while a keystroke
 * returns a message naming the field. An accepted keystroke yields a value without decoration,
 * which formatting later dresses up.
 */
#include "forms/af/format.h"

#include <fmt/format.h>

#include "forms/af/chars.h"
#include "forms/utf8.h"

namespace dovel_forms::af::format {

namespace {

// The sign goes outside the currency: with "$" in front, -5 shows as "-$5", or as "($5)" when
// negative is 2 or 3 (no decimals).
std::string shown_number(const Format::Number& f, double n) {
    std::string digits = number_text(n, f.decimals, f.separator);
    std::string text = f.currency.empty() ? std::move(digits)
                       : f.prepend        ? f.currency + digits
                                          : digits + f.currency;
    // Written as a negation so that NaN, for which each comparison is false, takes this way out
    // along with zero and positive numbers.
    if (!(n < 0)) return text;
    if (f.negative == 2 || f.negative == 3) return "(" + text + ")";
    return "-" + text;
}

// 0.25 is shown as 25 followed by the percent sign; the minus is put in front of the digits here.
std::string shown_percent(const Format::Percent& f, double n) {
    std::string text = number_text(n * 100, f.decimals, f.separator);
    if (n < 0) text.insert(0, 1, '-');
    text += '%';
    return text;
}

std::string masked_or_same(std::string_view mask, std::string_view value) {
    if (auto m = apply_mask(mask, value)) return std::move(*m);
    return std::string(value);
}

std::string refused_format(std::string_view field) {
    return fmt::format("The value entered does not match the format of the field [ {} ]", field);
}

std::string refused_date(std::string_view field, std::string_view pattern) {
    return fmt::format(
        "Invalid date/time: please ensure that the date/time exists. Field [ {} ] should match "
        "format {}",
        field, pattern);
}

// The masked text holds, character by character, what the mask asks for.
bool fits_mask_exactly(std::string_view mask, std::string_view text) {
    // Decoding first makes "é" count as one character, so a position in the text matches a
    // position in the mask.
    const std::u32string t = chars::decode(text);
    if (t.size() != mask.size()) return false;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        const char m = mask[i];
        const char32_t c = t[i];
        // Any other mask character stands for itself. The cast keeps a byte above 127 from turning
        // negative where char is signed.
        const bool ok = m == '9'   ? chars::digit(c)
                        : m == 'A' ? chars::alphabetic(c)
                        : m == 'O' ? chars::alphanumeric(c)
                        : m == 'X' ? true
                                   : c == static_cast<unsigned char>(m);
        if (!ok) return false;
    }
    return true;
}

// Has to list each alternative that format_value_in writes with names; one left out would get the
// English table instead of the process-wide one.
bool date_kind(const Format& format) {
    return std::holds_alternative<Format::Date>(format.v) ||
           std::holds_alternative<Format::Time>(format.v);
}

}  // namespace

std::string format_value_in(const Format& format, std::string_view value, const DateNames& names) {
    if (value.empty()) return {};
    return std::visit(
        [&](const auto& f) -> std::string {
            using T = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<T, Format::Number> || std::is_same_v<T, Format::Percent>) {
                const auto n = make_number(value);
                if (!n) return std::string(value);
                if constexpr (std::is_same_v<T, Format::Number>)
                    return shown_number(f, *n);
                else
                    return shown_percent(f, *n);
            } else if constexpr (std::is_same_v<T, Format::Special>) {
                return masked_or_same(special_mask(f.index), value);
            } else if constexpr (std::is_same_v<T, Format::Mask>) {
                return masked_or_same(f.mask, value);
            } else if constexpr (std::is_same_v<T, Format::Date> || std::is_same_v<T, Format::Time>) {
                // `names` only serves the writing: the value is read with the process-wide names,
                // whatever table the caller passes.
                if (const auto d = parse_date(value, f.pattern))
                    return format_date_in(*d, f.pattern, names);
                return std::string(value);
            } else {
                return std::string(value);
            }
        },
        format.v);
}

std::string format_value(const Format& format, std::string_view value) {
    // Only dates and times use names; the others need no copy of them.
    if (!date_kind(format)) return format_value_in(format, value, DateNames::english());
    // The copy is a temporary that lives until the call has returned, so the reference to it stays
    // valid.
    return format_value_in(format, value, DATE_NAMES.copy());
}

KeystrokeResult keystroke(const Format& format, std::string_view field, std::string_view value) {
    // Comes before the blank check, so a field without a format keeps typed blanks, while a field
    // with one stores them as empty text and can thus be cleared.
    if (format.is_none()) return std::string(value);
    if (chars::blank(value)) return std::string();
    return std::visit(
        [&](const auto& f) -> KeystrokeResult {
            using T = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<T, Format::Number> || std::is_same_v<T, Format::Percent>) {
                const auto n = make_number(value);
                if (!n) return std::unexpected(refused_format(field));
                // The stored text is the plain number, not what was typed.
                return plain_number_text(*n);
            } else if constexpr (std::is_same_v<T, Format::Special>) {
                const std::string_view mask = special_mask(f.index);
                const auto m = apply_mask(mask, value);
                // A filled mask is not enough here: each position must also hold the right kind of
                // character. The plain mask below asks only that apply_mask succeeds.
                if (!m || !fits_mask_exactly(mask, *m)) return std::unexpected(refused_format(field));
                // The typed text is stored, not the masked one; the mask is applied again for
                // display.
                return std::string(chars::trim(value));
            } else if constexpr (std::is_same_v<T, Format::Mask>) {
                if (!apply_mask(f.mask, value)) return std::unexpected(refused_format(field));
                return std::string(chars::trim(value));
            } else if constexpr (std::is_same_v<T, Format::Date> || std::is_same_v<T, Format::Time>) {
                if (!parse_date(value, f.pattern))
                    return std::unexpected(refused_date(field, f.pattern));
                return std::string(chars::trim(value));
            } else {
                return std::string(value);
            }
        },
        format.v);
}

}  // namespace dovel_forms::af::format
