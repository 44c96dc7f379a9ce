// AF value texts as the form layer reads them without a script engine. The
// first bytes pick a setting (decimals, separator style, format kind, flags
// and a date); then a split point: the text before it is a mask, pattern,
// currency or name, the rest the value. Numbers read are finite; masked
// texts keep the mask's shape; dates read lie in their ranges; name texts
// turn back into the same bytes; outputs stay bounded by their input.
#include <cmath>
#include <string>
#include <string_view>

#include "common.h"
#include "forms/af/actions.h"
#include "forms/af/date.h"
#include "forms/af/format.h"
#include "forms/af/number.h"
#include "forms/af/script.h"
#include "forms/field.h"

namespace {

using namespace dovel_forms;
using namespace dovel_forms::af;

// The remainder of kind picks the alternative: 0 ends in the default as no format, so 7 does too,
// while 8 is a number again. The same head text serves as the number's currency or as a date, time
// or mask pattern, and the percent and special kinds ignore it.
Format pick_format(std::uint8_t kind, std::uint8_t decimals, std::uint8_t style, std::uint8_t flags,
                   std::string_view head) {
    switch (kind % 7) {
        case 1:
            // The lowest flag bit becomes the boolean and the seven bits above it, shifted down,
            // the last member: flags 0x05 gives true and 2. Decimals and style go in unreduced, so
            // the formatter must cope with values up to 255.
            return Format::Number{std::string(head), (flags & 1) != 0, decimals, style,
                                  static_cast<std::uint8_t>(flags >> 1)};
        case 2: return Format::Percent{decimals, style};
        case 3: return Format::Date{std::string(head)};
        case 4: return Format::Time{std::string(head)};
        case 5: return Format::Special{static_cast<std::uint8_t>(style % 4)};
        case 6: return Format::Mask{std::string(head)};
        default: return Format::None{};
    }
}

// A text that does not parse passes, since refusing it is a valid answer. Hour, minute and second
// are bounded for every date that was read.
void check_date(const std::optional<format::DateParts>& d, std::string_view pattern) {
    if (!d) return;
    dovel_fuzz::check(d->hour <= 23 && d->minute <= 59 && d->second <= 59, "time of a date read in range");
    // One of these lowercase letters is enough to demand both a valid month and a valid day, so
    // even "yyyy" must leave them in range. The capitals of "HH:MM" do not count, which leaves a
    // pure time pattern exempt.
    if (pattern.find_first_of("dmy") != std::string_view::npos)
        dovel_fuzz::check(d->month >= 1 && d->month <= 12 && d->day >= 1 && d->day <= 31,
                          "month and day of a date read in range");
}

void dates_and_formats(dovel_fuzz::Input& in, std::uint8_t decimals, std::uint8_t style,
                       std::string_view head, std::string_view value) {
    // From here on eleven bytes are read: kind, flags, four for the year and five single ones. The
    // entry point skips the same number before it takes the text, so a change here must be made
    // there too.
    const std::uint8_t kind = in.byte();
    const std::uint8_t flags = in.byte();
    format::DateParts date;
    // Joining the halves unsigned keeps the shift out of the sign bit, and the cast then covers
    // the whole signed range: 0xFFFF and 0xFFFE give -2. Month 0 or hour 255 can follow, so the
    // writer meets dates that do not exist.
    date.year = static_cast<std::int32_t>(static_cast<std::uint32_t>(in.u16()) << 16 | in.u16());
    date.month = in.byte();
    date.day = in.byte();
    date.hour = in.byte();
    date.minute = in.byte();
    date.second = in.byte();

    const auto& names = format::DateNames::english();
    const std::string written = format::format_date_in(date, head, names);
    dovel_fuzz::check(written.size() <= 12 * head.size(), "date text within 12 bytes a pattern byte");
    // The text written from an impossible date may fail to parse; if it does parse, the result
    // must be in range. It is not compared with the date it came from.
    check_date(format::parse_date(written, head), head);

    const auto parsed = format::parse_date(value, head);
    check_date(parsed, head);
    const std::string english = format::english_names(value, head, names);
    dovel_fuzz::check(english.size() <= 4 * value.size() + 16, "English names bounded");
    check_date(format::read_date(value, head, names), head);
    (void)af::iso_date(value);

    const Format f = pick_format(kind, decimals, style, flags, head);
    const std::string shown = format::format_value(f, value);
    dovel_fuzz::check(shown.size() <= 4 * value.size() + 12 * head.size() + 1400,
                      "formatted value bounded");
    dovel_fuzz::check(!value.empty() || shown.empty(), "an empty value shows empty");
    const auto typed = format::keystroke(f, "field", value);
    if (typed) dovel_fuzz::check(typed->size() <= value.size() + 1200, "stored value bounded");

    // The same format is run again through the field's actions. With the top flag bit set, the
    // keystroke below must return a value; without it, a refusal is allowed.
    Actions field;
    field.format = f;
    field.xfa_date = (flags & 0x80) != 0;
    const std::string field_shown = field.format_value_in(value, names);
    dovel_fuzz::check(field_shown.size() <= 4 * value.size() + 12 * head.size() + 1400,
                      "field value bounded");
    const auto field_typed = field.keystroke("field", value);
    dovel_fuzz::check(field_typed.has_value() || !field.xfa_date, "an XFA date field refuses nothing");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint8_t decimals = in.byte();
    const std::uint8_t style = in.byte();
    const std::size_t split = in.u16();
    // The copy keeps its place at the parameter bytes while the original moves past them to the
    // text.
    dovel_fuzz::Input params = in;
    for (int i = 0; i < 11; ++i) (void)in.byte();
    const auto rest = in.rest();
    const std::string_view all(reinterpret_cast<const char*>(rest.data()), rest.size());
    // A split beyond the end gives everything to the head: with "$$$12", split 3 yields "$$$" and
    // "12", split 9 leaves the value empty.
    const std::string_view head = all.substr(0, split < all.size() ? split : all.size());
    const std::string_view value = all.substr(head.size());

    if (const auto n = format::make_number(value)) {
        dovel_fuzz::check(std::isfinite(*n), "numbers read are finite");
        const std::string shown = format::number_text(*n, decimals, style);
        dovel_fuzz::check(shown.size() <= 4 * 330 + 256, "number text bounded");
        const std::string plain = format::plain_number_text(*n);
        dovel_fuzz::check(format::make_number(plain) == *n,
                          "a plain number text reads back as the same number");
        // The first bound is missing when the head is no number, and may exceed the second: head
        // "5" with value "3" gives a range from 5 to 3.
        Validate range = Validate::Range{format::make_number(head), *n};
        (void)format::validate(range, value);
    }
    if (const auto masked = format::apply_mask(head, value)) {
        dovel_fuzz::check(masked->size() <= head.size() * 4, "masked text within four bytes a mask character");
    }
    (void)format::apply_mask(format::special_mask(style), value);
    dates_and_formats(params, decimals, style, head, value);
    const std::string text = name_text(all);
    dovel_fuzz::check(name_bytes(text) == all, "name bytes survive text and back");
    dovel_fuzz::check(quote(all).size() <= all.size() * 10 + 2, "quoted form bounded");
    dovel_fuzz::check(script::js_str(all).size() <= all.size() * 12 + 2, "literal bounded");
    (void)script::hex4(head);
    return 0;
}
