// JSON and text conventions shared by every command and tool.
//
// Values are plain `nlohmann::json` (objects keep their keys in ascending byte
// order). This module writes them in the program's own forms and reads JSON
// text with a nesting limit and fixed error messages; nlohmann's own dump and
// parse are not used for output or input, because their escaping, number forms
// and messages differ from ours.
//
// Also here: UTF-8 validation with the program's messages, lossy decoding, and
// the quoted form in which messages show a value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace dovel_automation::json {

// ---- Writing ------------------------------------------------------------

// One line, no spaces between tokens.
std::string write_compact(const nlohmann::json& value);

// Two spaces per level, ": " between key and value, "{}" and "[]" for empty
// containers. No line feed after the last line.
std::string write_pretty(const nlohmann::json& value);

// Appends the compact form of the value to `out`.
void append_compact(std::string& out, const nlohmann::json& value);

// A JSON string literal: only the double quote, the backslash and control
// characters are escaped; invalid UTF-8 is replaced by U+FFFD.
void append_string(std::string& out, std::string_view text);

// A double in its shortest form that reads back to the same value, with ".0"
// for whole values (12.0, 1e20 as "1e20", 1e-7 as "1e-7"); NaN and infinities
// are written as null.
void append_double(std::string& out, double value);

// ---- Reading ------------------------------------------------------------

// Arrays and objects may nest at most 127 levels; the 128th is refused.
inline constexpr std::size_t kMaxNesting = 128;

struct ReadError {
    std::string description;  // e.g. "expected value"
    std::size_t line = 0;     // 1-based; 0 when no position applies
    std::size_t column = 0;

    // "{description} at line {line} column {column}", or the description alone
    // when the line is 0.
    std::string message() const;
};

// Parses exactly one JSON value; white space (space, tab, line feed, carriage
// return) may surround it. Duplicate keys keep their last value. Integers
// become unsigned when they fit 64 bits unsigned, signed when they are
// negative and fit, otherwise doubles.
std::expected<nlohmann::json, ReadError> read(std::string_view text);

// The same; when the value is an object whose "id" member (the last one, as
// duplicates keep their last value) is a number, `number_id` receives that
// number's text exactly as written, so that it can be echoed unchanged
// (integers beyond 64 bits and fractions do not survive the value).
// Otherwise `number_id` is left empty.
std::expected<nlohmann::json, ReadError> read(std::string_view text,
                                              std::optional<std::string>& number_id);

// Checks `text` exactly as `read` does, without building the value. When the
// value is an object, `member` is called with the key and the text of the
// value of each of its members, in order (a repeated key each time). True
// when `read` would succeed.
bool skim(std::string_view text,
          const std::function<void(const std::string& key, std::string_view value)>& member);

// The error `read` would give for `text`, found without building the value
// (memory does not grow with the text); nothing when it would succeed.
std::optional<ReadError> check(std::string_view text);

// ---- UTF-8 --------------------------------------------------------------

struct Utf8Error {
    std::size_t valid_up_to = 0;            // bytes before the first bad sequence
    std::optional<std::size_t> error_len;   // none: the text ends mid-sequence

    // "invalid utf-8 sequence of {} bytes from index {}" or
    // "incomplete utf-8 byte sequence from index {}".
    std::string message() const;
};

// Nothing when the bytes are valid UTF-8.
std::optional<Utf8Error> check_utf8(std::string_view bytes);

// The bytes with each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The quoted form of a value in messages: double quotes around it, a backslash
// before each double quote and backslash, control characters as backslash
// escapes (\t, \r, \n, \0, otherwise \u{hex}).
std::string quote(std::string_view text);

// Whether two texts are equal with the ASCII letters A to Z taken as their
// lower-case forms (texts of different lengths never are).
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b);

}  // namespace dovel_automation::json
