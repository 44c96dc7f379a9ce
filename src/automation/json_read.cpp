// The JSON reader: a recursive-descent parser over bytes with a nesting limit
// and fixed messages that name the line and column of the fault.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <nlohmann/json.hpp>

#include "automation/json.h"

namespace dovel_automation::json {

namespace detail {
// These are defined in json.cpp and have no shared header, so a changed signature must be changed
// in both places.
std::size_t decode_utf8_at(std::string_view s, std::size_t i, char32_t& cp);
void append_code_point(std::string& out, char32_t cp);
}  // namespace detail

std::string ReadError::message() const {
    if (line == 0) return description;
    return fmt::format("{} at line {} column {}", description, line, column);
}

namespace {

// The message depends on what was expected when the text ended: "[1" lacks the rest of a list, but
// "[1," lacks a value.
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";

// Parses one document with one cursor. Functions return at the first fault and leave the cursor
// and the depth count as they are, so a Reader is good for a single document() call. It keeps only
// a view of the text and pointers to `number_id` or `member`; all of them must outlive it.
class Reader {
public:
    using MemberFn = std::function<void(const std::string&, std::string_view)>;

    explicit Reader(std::string_view text, std::optional<std::string>* number_id = nullptr)
        : s_(text), number_id_(number_id) {}
    // Checks without building: every value comes back null, and the root
    // object's members are reported to `member`.
    Reader(std::string_view text, const MemberFn& member) : s_(text), member_(&member) {}

    // White space before the value is skipped by parse_value, that after it here. "1 x" fails at
    // column 3, on the x.
    std::expected<nlohmann::json, ReadError> document() {
        auto value = parse_value();
        if (!value) return value;
        skip_ws();
        if (i_ < s_.size()) return std::unexpected(peek_error("trailing characters"));
        return value;
    }

private:
    using Result = std::expected<nlohmann::json, ReadError>;

    ReadError at(std::size_t pos, const char* what) const {
        const auto head = s_.substr(0, pos);
        const auto nl = head.rfind('\n');
        const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
        const auto lines = static_cast<std::size_t>(
            std::count(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(line_start), '\n'));
        return ReadError{what, 1 + lines, pos - line_start};
    }
    // A fault at the byte not yet consumed: its 1-based column.
    ReadError peek_error(const char* what) const {
        // At the end of the text there is no next byte, so the position is held at the text's
        // length and equals that of error().
        return at(std::min(s_.size(), i_ + 1), what);
    }
    // A fault found after consuming bytes: the position reached.
    ReadError error(const char* what) const { return at(i_, what); }

    bool eof() const { return i_ >= s_.size(); }
    char peek() const { return s_[i_]; }

    void skip_ws() {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) {
            ++i_;
        }
    }

    // Chooses by the first byte without consuming it, except for a string's opening quote, which
    // parse_string expects to be gone. On success the cursor stands right after the value, which
    // parse_object relies on to cut out the value's text.
    Result parse_value() {
        skip_ws();
        if (eof()) return std::unexpected(peek_error(kEofValue));
        switch (peek()) {
            case 'n': return ident("null", nullptr);
            case 't': return ident("true", true);
            case 'f': return ident("false", false);
            case '"': {
                ++i_;
                std::string text;
                if (auto e = parse_string(text)) return std::unexpected(*e);
                // The string had to be parsed to be checked, but containers store nothing in this
                // mode, so its text is dropped.
                if (member_) return nlohmann::json();
                return nlohmann::json(std::move(text));
            }
            case '[': return parse_array();
            case '{': return parse_object();
            default: break;
        }
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return parse_number();
        return std::unexpected(peek_error("expected value"));
    }

    // The caller has already matched the first letter. Each byte is consumed before it is
    // compared, so a fault names the wrong byte: "nulx" fails at column 4.
    Result ident(std::string_view word, nlohmann::json value) {
        ++i_;
        for (char expected : word.substr(1)) {
            if (eof()) return std::unexpected(error(kEofValue));
            const char c = s_[i_++];
            if (c != expected) return std::unexpected(error("expected ident"));
        }
        return value;
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    // Checks the JSON grammar by hand and leaves only the conversion to number_value. It stops at
    // the first byte that cannot continue the number; whether that byte may stand there is for the
    // caller to decide, so "1x" fails as trailing characters.
    Result parse_number() {
        const std::size_t start = i_;
        const bool negative = peek() == '-';
        if (negative) ++i_;
        if (eof()) return std::unexpected(error(kEofValue));
        const char first = s_[i_++];
        if (first == '0') {
            // JSON allows no digit after a leading zero; "01" fails at column 2.
            if (!eof() && digit(peek())) return std::unexpected(peek_error("invalid number"));
        } else if (digit(first)) {
            while (!eof() && digit(peek())) ++i_;
        } else {
            return std::unexpected(error("invalid number"));
        }
        bool is_float = false;
        if (!eof() && peek() == '.') {
            is_float = true;
            ++i_;
            if (eof()) return std::unexpected(peek_error(kEofValue));
            if (!digit(peek())) return std::unexpected(peek_error("invalid number"));
            while (!eof() && digit(peek())) ++i_;
        }
        if (!eof() && (peek() == 'e' || peek() == 'E')) {
            is_float = true;
            ++i_;
            if (!eof() && (peek() == '+' || peek() == '-')) ++i_;
            if (eof()) return std::unexpected(error(kEofValue));
            // At least one exponent digit is required. It is consumed first so that a fault points
            // at it.
            if (!digit(s_[i_++])) return std::unexpected(error("invalid number"));
            while (!eof() && digit(peek())) ++i_;
        }
        return number_value(s_.substr(start, i_ - start), negative, is_float);
    }

    // Expects text that parse_number has checked. Integers are tried as 64-bit first and go on to
    // the double conversion when they do not fit: 18446744073709551615 stays unsigned, and one
    // more becomes a double.
    Result number_value(std::string_view text, bool negative, bool is_float) {
        const char* b = text.data();
        const char* e = text.data() + text.size();
        if (!is_float) {
            if (!negative) {
                std::uint64_t u = 0;
                if (std::from_chars(b, e, u).ec == std::errc{}) return nlohmann::json(u);
            } else {
                std::int64_t n = 0;
                if (std::from_chars(b, e, n).ec == std::errc{}) return nlohmann::json(n);
            }
        }
        double d = 0;
        const auto res = std::from_chars(b, e, d);
        if (res.ec == std::errc::result_out_of_range) {
            // Underflow reads as zero; overflow is refused.
            const auto epos = text.find_first_of("eE");
            // from_chars leaves `d` unchanged when out of range, so the direction is taken from
            // the exponent's sign: 1e-400 becomes 0.0, while 1e400 is an error.
            const bool tiny = epos != std::string_view::npos && text.substr(epos + 1, 1) == "-";
            if (!tiny) return std::unexpected(error("number out of range"));
            return nlohmann::json(negative ? -0.0 : 0.0);
        }
        if (!std::isfinite(d)) return std::unexpected(error("number out of range"));
        return nlohmann::json(d);
    }

    std::optional<ReadError> hex4(std::uint32_t& out) {
        // `i_` never passes the end, so the subtraction cannot wrap. With fewer than four bytes
        // left the fault is placed at the end of the text, whatever those bytes are.
        if (s_.size() - i_ < 4) {
            i_ = s_.size();
            return error(kEofString);
        }
        out = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s_[i_++];
            int v = -1;
            if (c >= '0' && c <= '9') v = c - '0';
            else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
            if (v < 0) return error("invalid escape");
            // Each digit shifts the earlier ones up by four bits: 00e9 goes 0, 0, 14, 233.
            out = out * 16 + static_cast<std::uint32_t>(v);
        }
        return std::nullopt;
    }

    std::optional<ReadError> unicode_escape(std::string& out) {
        std::uint32_t n = 0;
        if (auto e = hex4(n)) return e;
        // A low surrogate may only come second, so one met first is refused. After the checks
        // below, `n` is never a surrogate when it is appended.
        if (n >= 0xDC00 && n <= 0xDFFF) return error("lone leading surrogate in hex escape");
        if (n >= 0xD800 && n <= 0xDBFF) {
            if (eof() || peek() != '\\') return error("unexpected end of hex escape");
            ++i_;
            if (eof() || peek() != 'u') return error("unexpected end of hex escape");
            ++i_;
            std::uint32_t n2 = 0;
            if (auto e = hex4(n2)) return e;
            if (n2 < 0xDC00 || n2 > 0xDFFF) return error("lone leading surrogate in hex escape");
            // Each half carries ten bits above the 0x10000 base: D83D and DE00 give 0x10000 +
            // 0xF400 + 0x200 = 0x1F600.
            n = 0x10000 + ((n - 0xD800) << 10) + (n2 - 0xDC00);
        }
        detail::append_code_point(out, n);
        return std::nullopt;
    }

    // Called with the backslash already consumed; appends the decoded character to `out`.
    std::optional<ReadError> escape(std::string& out) {
        if (eof()) return error(kEofString);
        const char c = s_[i_++];
        switch (c) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': return unicode_escape(out);
            default: return error("invalid escape");
        }
        return std::nullopt;
    }

    // After the opening quote; consumes the closing one.
    std::optional<ReadError> parse_string(std::string& out) {
        // Decoded text is appended to `out`, which holds a partial string after a fault.
        for (;;) {
            if (eof()) return error(kEofString);
            // The byte must be unsigned: where char is signed, non-ASCII bytes would be negative
            // and pass for control characters below.
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return std::nullopt;
            }
            if (c == '\\') {
                ++i_;
                if (auto e = escape(out)) return e;
            } else if (c < 0x20) {
                ++i_;
                return error("control character (\\u0000-\\u001F) found while parsing a string");
            } else if (c < 0x80) {
                out += static_cast<char>(c);
                ++i_;
            } else {
                char32_t cp = 0;
                const std::size_t n = detail::decode_utf8_at(s_, i_, cp);
                if (n == 0) {
                    // One byte is consumed so that the column is that of the sequence's first
                    // byte, also when the text ends inside the sequence.
                    ++i_;
                    return error("invalid unicode code point");
                }
                out.append(s_.substr(i_, n));
                i_ += n;
            }
        }
    }

    // Empties a partly built array or object element by element when an
    // exception (out of memory) unwinds through it: the JSON value's own
    // destructor first allocates a work list as long as the container, which
    // under the same shortage would end the process.
    struct ReleaseOnUnwind {
        nlohmann::json& value;
        // Counted at construction, so the destructor acts only on an exception thrown since then,
        // not on one already in flight. A normal return, including one that carries a ReadError,
        // leaves the value alone.
        int pending = std::uncaught_exceptions();
        ~ReleaseOnUnwind() {
            if (std::uncaught_exceptions() <= pending) return;
            if (auto* a = value.get_ptr<nlohmann::json::array_t*>()) {
                while (!a->empty()) a->pop_back();
            } else if (auto* o = value.get_ptr<nlohmann::json::object_t*>()) {
                while (!o->empty()) o->erase(std::prev(o->end()));
            }
        }
    };

    // The count is lowered before the test: from 128, the 127th open container leaves 1 and the
    // 128th reaches 0 and is refused. The bracket is consumed only afterwards, so the error points
    // at it. Each successful exit of parse_array and parse_object must raise the count again.
    std::optional<ReadError> enter() {
        if (--remaining_depth_ == 0) return peek_error("recursion limit exceeded");
        ++i_;
        return std::nullopt;
    }

    Result parse_array() {
        if (auto e = enter()) return std::unexpected(*e);
        nlohmann::json arr = nlohmann::json::array();
        // Declared after `arr` so that it is destroyed first and can empty the array before the
        // array's own destructor runs.
        const ReleaseOnUnwind guard{arr};
        skip_ws();
        if (eof()) return std::unexpected(peek_error(kEofList));
        if (peek() == ']') {
            ++i_;
            ++remaining_depth_;
            return arr;
        }
        for (;;) {
            auto item = parse_value();
            if (!item) return item;
            // When only checking, items are dropped and the array stays empty.
            if (!member_) arr.push_back(std::move(*item));
            skip_ws();
            if (eof()) return std::unexpected(peek_error(kEofList));
            if (peek() == ']') break;
            if (peek() != ',') return std::unexpected(peek_error("expected `,` or `]`"));
            ++i_;
            skip_ws();
            // A bracket right after a comma must be caught here, or parse_value would report
            // "expected value". The end of the text is left to parse_value.
            if (!eof() && peek() == ']') return std::unexpected(peek_error("trailing comma"));
        }
        ++i_;
        ++remaining_depth_;
        return arr;
    }

    Result parse_object() {
        if (auto e = enter()) return std::unexpected(*e);
        nlohmann::json obj = nlohmann::json::object();
        const ReleaseOnUnwind guard{obj};
        skip_ws();
        // An end of text is not handled here; the loop reports it on its first turn.
        if (!eof() && peek() == '}') {
            ++i_;
            ++remaining_depth_;
            return obj;
        }
        bool after_comma = false;
        for (;;) {
            skip_ws();
            // After a comma another member is due, so the message changes: "{" alone is an
            // unfinished object, but a text ending after a comma is an unfinished value.
            if (eof()) return std::unexpected(peek_error(after_comma ? kEofValue : kEofObject));
            if (peek() != '"') {
                // Only a brace that follows a comma is a trailing comma; "{,}" fails because a key
                // must be a string.
                const bool trailing = after_comma && peek() == '}';
                return std::unexpected(
                    peek_error(trailing ? "trailing comma" : "key must be a string"));
            }
            ++i_;
            std::string key;
            if (auto e = parse_string(key)) return std::unexpected(*e);
            skip_ws();
            if (eof()) return std::unexpected(peek_error(kEofObject));
            if (peek() != ':') return std::unexpected(peek_error("expected `:`"));
            ++i_;
            skip_ws();
            // Taken after the white space, and parse_value stops right behind the value, so the
            // slice has no blanks around it: {"id": 1.50 } yields 1.50.
            const std::size_t value_start = i_;
            auto value = parse_value();
            if (!value) return value;
            // Inside the outermost container the count is one below its start. Nested containers
            // have raised it again by now, so this is true only for members of a root object; an
            // object within a root array sees 126.
            const bool root = remaining_depth_ == kMaxNesting - 1;
            if (member_) {
                if (root) (*member_)(key, s_.substr(value_start, i_ - value_start));
            } else if (number_id_ && root && key == "id") {
                if (value->is_number()) {
                    *number_id_ = std::string(s_.substr(value_start, i_ - value_start));
                } else {
                    // The last "id" decides: in {"id":1,"id":"x"} the text kept from the first is
                    // cleared again.
                    number_id_->reset();
                }
            }
            // Assignment through the key overwrites an earlier duplicate. The value is moved from
            // here, so its type had to be looked at before.
            if (!member_) obj[key] = std::move(*value);
            skip_ws();
            if (eof()) return std::unexpected(peek_error(kEofObject));
            if (peek() == '}') break;
            if (peek() != ',') return std::unexpected(peek_error("expected `,` or `}`"));
            ++i_;
            after_comma = true;
        }
        ++i_;
        ++remaining_depth_;
        return obj;
    }

    std::string_view s_;
    // Index of the next byte to consume; never beyond s_.size().
    std::size_t i_ = 0;
    std::size_t remaining_depth_ = kMaxNesting;
    std::optional<std::string>* number_id_ = nullptr;
    // When set, the Reader only checks: containers stay empty and root members are reported. No
    // constructor sets both this and number_id_.
    const MemberFn* member_ = nullptr;
};

}  // namespace

std::expected<nlohmann::json, ReadError> read(std::string_view text) {
    return Reader(text).document();
}

bool skim(std::string_view text,
          const std::function<void(const std::string& key, std::string_view value)>& member) {
    // Members are reported while parsing goes on, so `member` may have been called several times
    // before a later fault makes the result false. The views it receives point into `text`.
    return Reader(text, member).document().has_value();
}

std::optional<ReadError> check(std::string_view text) {
    // Passing a callback, even one that does nothing, is what selects checking without building.
    // Reader keeps its address, so it must live until document() returns.
    const Reader::MemberFn ignore = [](const std::string&, std::string_view) {};
    auto checked = Reader(text, ignore).document();
    if (checked) return std::nullopt;
    return std::move(checked.error());
}

std::expected<nlohmann::json, ReadError> read(std::string_view text,
                                              std::optional<std::string>& number_id) {
    number_id.reset();
    auto value = Reader(text, &number_id).document();
    // A fault after the id was read, as in {"id":7, with nothing following, would otherwise leave
    // its text behind. The reset before parsing clears what the caller passed in.
    if (!value || !value->is_object()) number_id.reset();
    return value;
}

}  // namespace dovel_automation::json
