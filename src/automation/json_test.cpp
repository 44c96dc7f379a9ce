/*
 * Pins down the exact bytes and messages of the JSON writer, reader, skimmer, UTF-8 check and
 * quoting helper. The writer is checked twice: against literal text for chosen values, and against
 * a plain second writer, put_value with put_string and put_double, which walks the same nlohmann
 * values and must give the same bytes. The skimmer is held to the reader's verdict on the same
 * texts. The tests share no state, so their order doesn't matter.
 */
#include "automation/json.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace dovel_automation::json {
namespace {

using nlohmann::json;

TEST(JsonWrite, KeysInByteOrderCompactAndPretty) {
    json v = json::object();
    // The keys go in as b, a, é, Z and must come out as Z, a, b, é: 0x5A comes before 0x61, and
    // the lead byte 0xC3 counts as 195, not as a negative char.
    v["b"] = 1;
    v["a"] = json::array({true, nullptr, "x"});
    v["\xC3\xA9"] = json::object();  // é sorts after ASCII
    v["Z"] = json::array();
    EXPECT_EQ(write_compact(v), "{\"Z\":[],\"a\":[true,null,\"x\"],\"b\":1,\"\xC3\xA9\":{}}");
    EXPECT_EQ(write_pretty(v),
              "{\n  \"Z\": [],\n  \"a\": [\n    true,\n    null,\n    \"x\"\n  ],\n  \"b\": 1,\n"
              "  \"\xC3\xA9\": {}\n}");
}

TEST(JsonWrite, EscapesOnlyQuoteBackslashAndControls) {
    std::string out;
    append_string(out, std::string("a\"b\\c\n\t\x01\x7f/\xE2\x80\xA6", 13));
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\t\\u0001\x7f/\xE2\x80\xA6\"");
    out.clear();
    append_string(out, "ok\xFFz");  // invalid UTF-8 is replaced
    EXPECT_EQ(out, "\"ok\xEF\xBF\xBDz\"");
}

TEST(JsonWrite, NumberForms) {
    struct Case {
        double value;
        const char* text;
    };
    // The cases sit on both sides of the switch between plain and exponent form. 1e15 has 16
    // digits before the point and is written out, 1e16 would need 17 and gets an exponent;
    // 1.234e-5 has four zeros after the point and stays plain, 1.234e-6 would have five.
    const Case cases[] = {
        {0.0, "0.0"},        {-0.0, "-0.0"},       {1.0, "1.0"},
        {12.5, "12.5"},      {100.0, "100.0"},     {1e16, "1e16"},
        {1e15, "1000000000000000.0"},              {1e20, "1e20"},
        {1.5e300, "1.5e300"}, {0.001, "0.001"},    {1e-7, "1e-7"},
        {1.234e-5, "0.00001234"}, {1.234e-6, "1.234e-6"}, {0.0001, "0.0001"},
        {static_cast<double>(12.34f), "12.34000015258789"},
        {-2.5, "-2.5"},
    };
    for (const auto& c : cases) {
        std::string out;
        append_double(out, c.value);
        EXPECT_EQ(out, c.text) << c.text;
    }
    EXPECT_EQ(write_compact(json(std::numeric_limits<double>::infinity())), "null");
    // The largest unsigned 64-bit value must come out digit for digit; a detour through double
    // would round it to 18446744073709551616.
    EXPECT_EQ(write_compact(json::array({std::int64_t{-3}, std::uint64_t{18446744073709551615u}})),
              "[-3,18446744073709551615]");
}

// The straightforward writer the span-based one replaced, kept as the
// reference its bytes are compared with: one character at a time through the
// decoder, numbers through temporary strings, keys through items().
namespace span_writer_reference {

// i moves by whole sequences: width is 1 for ASCII, 2 to 4 for a valid longer sequence, and 0
// marks a bad one. cp holds just the first byte, which is enough because the escaped characters
// are all below 0x80 and a lead byte falls to the default case.
void put_string(std::string& out, std::string_view text) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t width = b < 0x80 ? 1 : 0;
        char32_t cp = b;
        if (b >= 0x80) {
            // Whole-sequence check through the public validator.
            for (std::size_t w = 2; w <= 4 && i + w <= text.size(); ++w) {
                // The shortest width that validates must win: for C3 A9 followed by a quote, three
                // bytes would also pass, and the quote would be copied without its escape.
                if (!check_utf8(text.substr(i, w))) {
                    width = w;
                    break;
                }
            }
        }
        if (width == 0) {
            out += "\xEF\xBF\xBD";
            // Four bytes hold the longest sequence, so a missing error_len means that the text
            // itself ends inside one, and a single replacement covers the rest. Otherwise
            // error_len bytes are skipped: E2 80 z gives one replacement and goes on at z, FF FF
            // gives two.
            const auto bad = check_utf8(text.substr(i, 4));
            i = bad && bad->error_len ? i + *bad->error_len : text.size();
            continue;
        }
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (cp < 0x20) out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
                else out += text.substr(i, width);
        }
        i += width;
    }
    out += '"';
}

// Takes the shortest digits that read back to the same double and places the decimal point itself.
// The value is digits times ten to the k, so kk = n + k is where the point falls, counted from the
// first digit. 12.5 arrives as 1.25e+01: digits 125, exp10 1, n 3, k -1, kk 2, which puts the
// point after 12.
void put_double(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    // Writing the sign first also keeps it for -0.0, which arrives as -0e+00 and ends as -0.0.
    if (!sci.empty() && sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const auto epos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, epos)) {
        if (c != '.') digits += c;
    }
    int exp10 = 0;
    auto exp_text = sci.substr(epos + 1);
    // from_chars accepts a minus sign but not a plus, and to_chars writes e+02, so without this
    // step exp10 would stay 0 for positive exponents.
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);
    const int n = static_cast<int>(digits.size());
    const int k = exp10 - (n - 1);
    const int kk = n + k;
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        // 0.001 has digits 1 and kk -2, so two zeros stand between the point and the digit. The
        // bound on kk lets through at most four.
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        // A single digit gets no point, as in 1e20. kk - 1 equals exp10 and is printed without a
        // plus sign or padding.
        out += digits[0];
        if (n > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += fmt::format("e{}", kk - 1);
    }
}

// level is the depth of v itself: its elements are indented by level + 1 and the closing bracket
// by level. An empty container returns before the first indent, so it stays on one line in pretty
// form too.
void put_value(std::string& out, const json& v, bool pretty, std::size_t level) {
    const auto indent = [&](std::size_t l) {
        out += '\n';
        out.append(l * 2, ' ');
    };
    switch (v.type()) {
        case json::value_t::object:
        case json::value_t::array: {
            const bool obj = v.is_object();
            if (v.empty()) {
                out += obj ? "{}" : "[]";
                return;
            }
            out += obj ? '{' : '[';
            bool first = true;
            // For an array items() gives the index as key, which is why the key is written for
            // objects alone.
            for (const auto& item : v.items()) {
                if (!first) out += ',';
                first = false;
                if (pretty) indent(level + 1);
                if (obj) {
                    put_string(out, item.key());
                    out += pretty ? ": " : ":";
                }
                put_value(out, item.value(), pretty, level + 1);
            }
            if (pretty) indent(level);
            out += obj ? '}' : ']';
            return;
        }
        case json::value_t::string: put_string(out, v.get_ref<const std::string&>()); return;
        case json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
        case json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
        case json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
        case json::value_t::number_float: put_double(out, v.get<double>()); return;
        default: out += "null"; return;
    }
}

}  // namespace span_writer_reference

TEST(JsonWrite, SameBytesAsTheReferenceWriter) {
    // Strings: every escape, every control byte, DEL, valid sequences of each
    // width and the edges of the code space, and ill-formed UTF-8 of every
    // kind (stray continuation, overlong, surrogate, beyond U+10FFFF,
    // truncated at the end and before a plain byte).
    std::vector<std::string> strings = {
        "", "plain text", "\"", "\\", "/", "a\"b\\c", "\b\f\n\r\t",
        std::string("\0", 1), std::string("x\0y", 3), "\x7f", "\x1f\x20",
        "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEF\xBF\xBF",
        "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80!",
        "\x80", "\xBF", "a\x80z", "\xC0\xAF", "\xC1\xBF", "\xE0\x80\xAF", "\xED\xA0\x80",
        "\xF0\x80\x80\xAF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFE", "\xFF\xFF",
        "\xC3", "ab\xE2\x80", "\xF0\x9F\x98", "\xE2\x80z", "\xF0\x9Fz\"", "\xC3\"\\",
        "\xE2\x80\xA6\xE2\x80", "mixed \x01\xC3\xA9\x80\"\xF0\x9F\x98\x80\\\x1f end",
    };
    // Built byte by byte because it starts with NUL, where a plain literal would end. No byte from
    // 0x80 up is followed by a fitting continuation, so the upper 128 bytes all become
    // replacements.
    std::string every_byte;
    for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
    strings.push_back(every_byte);
    for (int b = 0; b < 0x20; ++b) strings.push_back(std::string(1, static_cast<char>(b)) + "x");
    for (int b = 0x80; b < 0x100; ++b) {
        strings.push_back(std::string(1, static_cast<char>(b)));
        strings.push_back(std::string(1, static_cast<char>(b)) + "\x80\x80\x80 q");
    }
    // The quote after the last of the 5000 lone 0xC3 bytes must still be escaped, not swallowed as
    // part of a sequence.
    strings.push_back(std::string(5000, 'a') + "\n" + std::string(5000, '\xC3') + "\"");
    // Each byte that needs a look at each position of runs up to 24 long, so
    // that no stretch of plain bytes read together hides it.
    for (const char special : {'"', '\\', '\x00', '\x1f', '\x7f', ' ', '\x80', '\xC3', '\xE2'}) {
        for (std::size_t len = 1; len <= 24; ++len) {
            for (std::size_t pos = 0; pos < len; ++pos) {
                std::string s(len, 'k');
                s[pos] = special;
                strings.push_back(s);
                if (pos + 1 < len) {
                    s[pos + 1] = '\xA9';  // completes U+00E9 after 0xC3
                    strings.push_back(s);
                }
            }
        }
    }

    // 9007199254740993.0 lies between two doubles and is stored as 9007199254740992, which has 16
    // digits and so is still written without an exponent.
    const double doubles[] = {
        0.0, -0.0, 1.0, -1.0, 0.1, 0.5, 12.5, 100.0, 123456789.0, 1e15, 1e16, 1e17, 1e20,
        9007199254740993.0, 1e-4, 1e-5, 1.234e-5, 1.234e-6, 1e-7,
        std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
        std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
        -std::numeric_limits<double>::denorm_min(), 1.7976931348623157e308, 2.2250738585072014e-308,
        static_cast<double>(12.34f), 1.0 / 3.0, -2.0 / 3.0, 1234567890123456.7, 0.000123,
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
    };

    json all = json::array();
    for (const auto& s : strings) all.push_back(s);
    for (double d : doubles) all.push_back(d);
    for (auto i : {std::numeric_limits<std::int64_t>::min(), std::int64_t{-1}, std::int64_t{0},
                   std::numeric_limits<std::int64_t>::max()})
        all.push_back(i);
    for (auto u : {std::uint64_t{0}, std::uint64_t{9}, std::uint64_t{10},
                   std::numeric_limits<std::uint64_t>::max()})
        all.push_back(u);
    json obj = json::object();
    // all starts with the same strings in the same order, so each key gets its own text as value.
    // Ill-formed UTF-8 thus reaches the writer's key path as well.
    for (std::size_t i = 0; i < strings.size(); ++i) obj[strings[i]] = all[i % all.size()];
    json nested = {{"e", json::object()}, {"a", json::array()},
                   {"n", json::array({json::array(), json::object(), json::array({json::object()}),
                                      nullptr, true, false})},
                   {"", {{"", {{"", json::array()}}}}}};
    const json values[] = {all, obj, nested, json::array(), json::object(), json(nullptr),
                           json(true), json(false), json(-0.0), json("\xFF")};

    for (const auto& v : values) {
        std::string want;
        span_writer_reference::put_value(want, v, false, 0);
        EXPECT_EQ(write_compact(v), want);
        std::string appended = "prefix";
        append_compact(appended, v);
        EXPECT_EQ(appended, "prefix" + want);
        std::string pretty;
        span_writer_reference::put_value(pretty, v, true, 0);
        EXPECT_EQ(write_pretty(v), pretty);
    }
    // Each string and number alone, so that a difference names its case.
    for (const auto& s : strings) {
        std::string want, got;
        span_writer_reference::put_string(want, s);
        append_string(got, s);
        // dump throws on ill-formed UTF-8, so the failure label is built from the repaired text.
        EXPECT_EQ(got, want) << json(lossy_utf8(s)).dump();
    }
    for (double d : doubles) {
        std::string want, got;
        span_writer_reference::put_double(want, d);
        append_double(got, d);
        EXPECT_EQ(got, want) << d;
    }
}

TEST(JsonRead, ValuesAndNumberKinds) {
    auto v = read(" {\"b\": [1, -2, 1.5, 1e2, 18446744073709551616], \"a\": \"x\\u00e9\\ud83d\\ude00\","
                  " \"a\": null} \r\n");
    ASSERT_TRUE(v.has_value()) << v.error().message();
    EXPECT_TRUE((*v)["a"].is_null());  // the last duplicate wins
    // The kind follows from spelling and range: 1 is unsigned, -2 signed, and 1e2 a float though
    // its value is whole. 18446744073709551616 is one above the largest unsigned 64-bit value and
    // becomes a float instead of an error.
    EXPECT_TRUE((*v)["b"][0].is_number_unsigned());
    EXPECT_TRUE((*v)["b"][1].is_number_integer());
    EXPECT_TRUE((*v)["b"][2].is_number_float());
    EXPECT_TRUE((*v)["b"][3].is_number_float());
    EXPECT_TRUE((*v)["b"][4].is_number_float());
    // The two escapes are a surrogate pair and must join into the one code point U+1F600, four
    // bytes in UTF-8, not two sequences of three.
    auto s = read("\"x\\u00e9\\ud83d\\ude00\"");
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->get<std::string>(), "x\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(JsonRead, ErrorMessagesNameLineAndColumn) {
    struct Case {
        const char* text;
        const char* message;
    };
    // At the end of input the column is the number of bytes read on that line: 0 for the empty
    // text, 4 for the unclosed string. For a byte that is refused it is the 1-based place, as 5
    // for the x after [1]. A newline starts the next line at column 0, which is where the raw
    // newline inside a string is reported.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"x", "expected value at line 1 column 1"},
        {"[1] x", "trailing characters at line 1 column 5"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{\"a\":1 x", "expected `,` or `}` at line 1 column 8"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"a\\x\"", "invalid escape at line 1 column 4"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"1e999", "number out of range at line 1 column 5"},
        {"\n\n  ]", "expected value at line 3 column 3"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
    };
    for (const auto& c : cases) {
        auto v = read(c.text);
        ASSERT_FALSE(v.has_value()) << c.text;
        EXPECT_EQ(v.error().message(), c.message) << c.text;
    }
    EXPECT_EQ((ReadError{"plain", 0, 0}.message()), "plain");
}

TEST(JsonRead, NumberIdText) {
    struct Case {
        const char* text;
        std::optional<std::string> id;
    };
    // The id is the number's own source text, so thirty digits and the zero in -1.50e+3 survive.
    // Of two id members the last decides: a string after a number leaves nothing, a number after a
    // string counts. An id in a nested object or an array is not taken.
    const Case cases[] = {
        {R"({"id": 123456789012345678901234567890 })", "123456789012345678901234567890"},
        {R"({"id":-1.50e+3,"x":1})", "-1.50e+3"},
        {R"({"id":1,"id":"a"})", std::nullopt},
        {R"({"id":"a","id":0})", "0"},
        {R"({"a":{"id":1}})", std::nullopt},
        {R"([{"id":1}])", std::nullopt},
        {R"({"id":1} x)", std::nullopt},
        {"5", std::nullopt},
    };
    for (const auto& c : cases) {
        // The stale start value shows that read clears the output when no number applies, even if
        // the text fails to parse.
        std::optional<std::string> id = "stale";
        (void)read(c.text, id);
        EXPECT_EQ(id, c.id) << c.text;
    }
}

TEST(JsonSkim, AcceptsWhatReadAcceptsAndReportsRootMembers) {
    const char* texts[] = {
        R"( {"a" : [1, {"b":2}], "c":"\u00e9", "a":null} )", "[1,2]", "\"x\"", "{}",
        R"({"a":1,})", R"({"a":1} x)", "[", "{\"a\":\"\\ud800\"}", "1e400", "",
    };
    for (const char* text : texts) {
        EXPECT_EQ(skim(text, [](const std::string&, std::string_view) {}), read(text).has_value())
            << text;
    }
    // The value is the member's source text without the white space around it and with escapes
    // undecoded. read keeps the last of two equal keys, but skim reports both, in source order.
    std::vector<std::pair<std::string, std::string>> members;
    ASSERT_TRUE(skim(texts[0], [&](const std::string& key, std::string_view value) {
        members.emplace_back(key, value);
    }));
    EXPECT_EQ(members, (std::vector<std::pair<std::string, std::string>>{
                           {"a", R"([1, {"b":2}])"}, {"c", R"("\u00e9")"}, {"a", "null"}}));
    // The nesting limit holds as for read.
    std::string deep = std::string(127, '[') + std::string(127, ']');
    EXPECT_TRUE(skim(deep, [](const std::string&, std::string_view) {}));
    deep = "[" + deep + "]";
    EXPECT_FALSE(skim(deep, [](const std::string&, std::string_view) {}));
}

TEST(JsonRead, NestingLimit) {
    const std::string ok = std::string(127, '[') + std::string(127, ']');
    EXPECT_TRUE(read(ok).has_value());
    // The error names column 128, the bracket that goes one level too deep.
    const std::string deep = std::string(128, '[') + std::string(128, ']');
    auto v = read(deep);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().message(), "recursion limit exceeded at line 1 column 128");
    // A very deep document does not exhaust the stack.
    EXPECT_FALSE(read(std::string(1'000'000, '[')).has_value());
}

TEST(JsonRoundTrip, WriteThenRead) {
    json v = {{"k", {1, 2.5, "t\"\\\x01"}}, {"n", nullptr}, {"e", json::object()}};
    // The 1 is written from a signed integer and read back as an unsigned one; nlohmann compares
    // numbers across these kinds by value, so == still holds.
    auto back = read(write_pretty(v));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, v);
}

TEST(Utf8, MessagesOfBadSequences) {
    struct Case {
        std::string bytes;
        const char* message;  // nullptr: valid
    };
    // The index counts the valid bytes before the fault, and the length covers the bytes that
    // could still have begun a character. In ED A0 80 the second byte already rules one out, so
    // just ED is bad; in E2 82 x two bytes fit. A sequence cut off by the end is called incomplete
    // and has no length.
    const Case cases[] = {
        {"plain \xC3\xA9 \xF0\x9F\x98\x80", nullptr},
        {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
        {"x\xE2\x82", "incomplete utf-8 byte sequence from index 1"},
        {"\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 0"},
        {"\xF0\x9F\x98x", "invalid utf-8 sequence of 3 bytes from index 0"},
        {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
    };
    for (const auto& c : cases) {
        auto e = check_utf8(c.bytes);
        if (c.message == nullptr) {
            EXPECT_FALSE(e.has_value()) << c.bytes;
        } else {
            ASSERT_TRUE(e.has_value()) << c.message;
            EXPECT_EQ(e->message(), c.message);
        }
    }
    // The literals are split before b because b is a hex digit and would join the escape in front
    // of it. Each bad part gets one replacement, not each byte: FF, then E2 82 before b, then E2
    // 82 at the end.
    EXPECT_EQ(lossy_utf8("a\xFF\xE2\x82" "b\xE2\x82"), "a\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(Quoted, EscapesQuotesBackslashesAndControls) {
    EXPECT_EQ(quote("abc"), "\"abc\"");
    EXPECT_EQ(quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
    // The length 6 keeps the bytes after NUL. This form is not JSON: NUL becomes \0, other
    // controls get braces without padding, and DEL is escaped, while append_string leaves DEL as
    // it is.
    EXPECT_EQ(quote(std::string("\t\r\n\0\x1b\x7f", 6)), "\"\\t\\r\\n\\0\\u{1b}\\u{7f}\"");
    EXPECT_EQ(quote("\xC3\xA9"), "\"\xC3\xA9\"");
    EXPECT_EQ(quote(""), "\"\"");
}

}  // namespace
}  // namespace dovel_automation::json
