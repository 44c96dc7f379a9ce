// Reading and writing AF script text: string literals, the literal
// argument lists of AF calls, and the format, validate and calculate
// settings read from scripts and written back as standard calls.
// The argument kinds Number, Text, Bool and Array are nested types of `Arg`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "forms/af/actions.h"
#include "forms/af/settings.h"

namespace dovel_forms::af::script {

// The text as a double-quoted JavaScript string literal: \t \n \r \" \\,
// printable ASCII as itself, every other character as \uXXXX escapes of its
// UTF-16 code units (upper-case hex). Invalid UTF-8 bytes are written as
// U+FFFD.
std::string js_str(std::string_view text);

// Four hexadecimal digits as their 16-bit value; none unless `digits` is
// exactly four of 0-9, a-f, A-F.
std::optional<std::uint16_t> hex4(std::string_view digits);

// One literal argument of a script call.
struct Arg {
    struct Number {
        double value = 0;  // finite
        bool operator==(const Number&) const = default;
    };
    struct Text {
        std::string text;
        bool operator==(const Text&) const = default;
    };
    struct Bool {
        bool value = false;
        bool operator==(const Bool&) const = default;
    };
    struct Array {
        std::vector<Arg> items;
        bool operator==(const Array& other) const;
    };

    std::variant<Number, Text, Bool, Array> v;

    // A number its value, a boolean 1 or 0, a text trimmed of white space and
    // read as a finite decimal number; none for a list or an unreadable text.
    std::optional<double> num() const;
    // A text itself, a number its shortest decimal text; none otherwise.
    std::optional<std::string> string() const;

    bool operator==(const Arg&) const = default;
};

inline bool Arg::Array::operator==(const Array& other) const { return items == other.items; }

// Arrays nest at most this deep in an argument list.
inline constexpr std::size_t kMaxListDepth = 64;

// The reading state of literal argument lists over one script text.
struct Parser {
    std::string_view text;
    std::size_t position = 0;  // next byte to read
    std::size_t depth = 0;     // arrays open around the current list

    // The literals up to and including `closing`, read from just after the
    // opening bracket; none when the text is not a literal list.
    std::optional<std::vector<Arg>> list(char closing);
    // The string literal whose quote stands at `position`, decoded; none
    // when it is unterminated or holds a malformed escape.
    std::optional<std::string> string();
};

// The literal arguments of the first call of `name` (a name not preceded by
// ".", ending where a token ends, followed by "("); none when there is no
// such call or its list is not literal.
std::optional<std::vector<Arg>> call(std::string_view script, std::string_view name);

// The format setting of the first AF format or keystroke-mask call found
// with a literal argument list; never `None`. With `whole`, only of a script
// that is that one call (and semicolons): a script that does more is a
// custom script, which runs, calling the same functions as script globals.
std::optional<Format> parse_format(std::string_view script, bool whole = false);

// The format a keystroke script checks typed values against: a script that
// is one AF keystroke call with a literal argument list (AFNumber_Keystroke,
// AFPercent_Keystroke, AFDate_KeystrokeEx, AFDate_Keystroke,
// AFTime_KeystrokeEx, AFTime_Keystroke, AFSpecial_Keystroke,
// AFSpecial_KeystrokeEx), read with the arguments of its format call.
std::optional<Format> parse_keystroke(std::string_view script);

// The format script and the keystroke script of a setting; none for `None`.
std::optional<std::pair<std::string, std::string>> format_js(const Format& format);

// The range of an AFRange_Validate call; always `Range`.
std::optional<Validate> parse_validate(std::string_view script, bool whole = false);

std::optional<std::string> validate_js(const Validate& validate);

// A stored notation, else an AFSimple_Calculate call: `Notation` or `Simple`.
std::optional<Calculate> parse_calculate(std::string_view script);

std::optional<std::string> calculate_js(const Calculate& calculate);

// Whether the notation reads back with the same token texts once written.
bool notation_storable(std::string_view notation);

}  // namespace dovel_forms::af::script

namespace dovel_forms::af {

// What a push-button script does: print, page moves, reset, alert, open an
// address, import an icon, or else the trimmed script itself.
ButtonAction button_script(std::string_view script);

}  // namespace dovel_forms::af
