#include "automation/json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace dovel_automation::json {
namespace {

using nlohmann::json;

TEST(JsonWrite, KeysInByteOrderCompactAndPretty) {
    json v = json::object();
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
    EXPECT_EQ(write_compact(json::array({std::int64_t{-3}, std::uint64_t{18446744073709551615u}})),
              "[-3,18446744073709551615]");
}

TEST(JsonRead, ValuesAndNumberKinds) {
    auto v = read(" {\"b\": [1, -2, 1.5, 1e2, 18446744073709551616], \"a\": \"x\\u00e9\\ud83d\\ude00\","
                  " \"a\": null} \r\n");
    ASSERT_TRUE(v.has_value()) << v.error().message();
    EXPECT_TRUE((*v)["a"].is_null());  // the last duplicate wins
    EXPECT_TRUE((*v)["b"][0].is_number_unsigned());
    EXPECT_TRUE((*v)["b"][1].is_number_integer());
    EXPECT_TRUE((*v)["b"][2].is_number_float());
    EXPECT_TRUE((*v)["b"][3].is_number_float());
    EXPECT_TRUE((*v)["b"][4].is_number_float());
    auto s = read("\"x\\u00e9\\ud83d\\ude00\"");
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->get<std::string>(), "x\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(JsonRead, ErrorMessagesNameLineAndColumn) {
    struct Case {
        const char* text;
        const char* message;
    };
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
    const std::string deep = std::string(128, '[') + std::string(128, ']');
    auto v = read(deep);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().message(), "recursion limit exceeded at line 1 column 128");
    // A very deep document does not exhaust the stack.
    EXPECT_FALSE(read(std::string(1'000'000, '[')).has_value());
}

TEST(JsonRoundTrip, WriteThenRead) {
    json v = {{"k", {1, 2.5, "t\"\\\x01"}}, {"n", nullptr}, {"e", json::object()}};
    auto back = read(write_pretty(v));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, v);
}

TEST(Utf8, MessagesOfBadSequences) {
    struct Case {
        std::string bytes;
        const char* message;  // nullptr: valid
    };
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
    EXPECT_EQ(lossy_utf8("a\xFF\xE2\x82" "b\xE2\x82"), "a\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(Quoted, EscapesQuotesBackslashesAndControls) {
    EXPECT_EQ(quote("abc"), "\"abc\"");
    EXPECT_EQ(quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(quote(std::string("\t\r\n\0\x1b\x7f", 6)), "\"\\t\\r\\n\\0\\u{1b}\\u{7f}\"");
    EXPECT_EQ(quote("\xC3\xA9"), "\"\xC3\xA9\"");
    EXPECT_EQ(quote(""), "\"\"");
}

}  // namespace
}  // namespace dovel_automation::json
