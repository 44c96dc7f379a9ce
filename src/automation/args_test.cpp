/*
 * Feeds small JSON literals to the argument readers and compares either the value read or the
 * exact error text. A literal goes through `parse`, is wrapped in an `Args` or passed to a free
 * reader, and `err_of` flattens the result to a string. Because the messages are compared word for
 * word, a change of wording in a reader breaks these tests. `Args` keeps a reference, so the
 * parsed value has to outlive it.
 */
#include "automation/args.h"

#include <gtest/gtest.h>

#include "automation/json.h"

namespace dovel_automation::json {
namespace {

using nlohmann::json;

// The result is dereferenced unchecked, so the literal must be valid JSON; malformed text would be
// undefined behaviour here, not a failed expectation.
json parse(std::string_view text) {
    return *read(text);
}

// Success becomes "ok", which lets one table hold accepted and refused inputs alike. The value
// itself is dropped, so tests that care about it dereference the result separately.
std::string err_of(const auto& r) {
    return r ? std::string("ok") : r.error().message();
}

// "big" is 2^63, one more than a signed 64-bit integer holds, and has to be refused instead of
// wrapping to a negative number. "f" is 2.0, which JSON parsing stores as a floating-point value,
// so it is no integer although it is whole.
TEST(ToolArgs, ScalarAccessorsAndTheirMessages) {
    const json v = parse(
        R"({"n": null, "i": -5, "f": 2.0, "big": 9223372036854775808, "max": 9223372036854775807,
            "s": "x", "b": true, "bs": "true", "one": 1, "half": 1.5})");
    const Args a(v);
    EXPECT_EQ(err_of(a.int_("n")), "missing argument n");
    EXPECT_EQ(err_of(a.int_("absent")), "missing argument absent");
    EXPECT_EQ(*a.int_("i"), -5);
    EXPECT_EQ(*a.int_("max"), 9223372036854775807);
    EXPECT_EQ(err_of(a.int_("f")), "f must be an integer");
    EXPECT_EQ(err_of(a.int_("big")), "big must be an integer");
    // Two layers: the outer expected succeeds and the inner optional is empty. That is why present
    // optional values are read with two stars below.
    EXPECT_FALSE(a.opt_int("n")->has_value());
    EXPECT_EQ(**a.opt_num("one"), 1.0);
    EXPECT_EQ(**a.opt_num("half"), 1.5);
    EXPECT_EQ(err_of(a.opt_num("s")), "s must be a number");
    EXPECT_EQ(*a.str("s"), "x");
    EXPECT_EQ(err_of(a.str("i")), "i must be a string");
    EXPECT_EQ(**a.opt_bool("b"), true);
    EXPECT_EQ(err_of(a.opt_bool("bs")), "bs must be true or false");
    EXPECT_EQ(err_of(a.opt_bool("one")), "one must be true or false");
}

// One wrong element fails the whole list, 2.0 among integers included. Positions keep their order
// while moving to base 0, so [2, 1] becomes {1, 0}.
TEST(ToolArgs, ListsPathsAndPages) {
    const json v = parse(
        R"({"e": [], "mixed": ["a", 1], "ints": [1, -3], "frac": [1, 2.0], "p": [2, 1],
            "p0": [2, 0], "path": []})");
    const Args a(v);
    EXPECT_TRUE(a.strs("e")->empty());
    EXPECT_EQ(err_of(a.strs("mixed")), "mixed must be an array of strings");
    EXPECT_EQ(**a.opt_ints("ints"), (std::vector<std::int64_t>{1, -3}));
    EXPECT_EQ(err_of(a.opt_ints("frac")), "frac must be an array of integers");
    EXPECT_EQ(**a.opt_path("p"), (std::vector<std::size_t>{1, 0}));
    // An empty list counts as present for the optional reader, while `path` refuses it.
    EXPECT_TRUE((*a.opt_path("e"))->empty());
    EXPECT_EQ(err_of(a.opt_path("p0")), "p0 must be 1-based positions");
    EXPECT_EQ(err_of(a.path()), "path must not be empty");
    EXPECT_EQ(err_of(Args(json::object()).path()), "missing argument path");
    // The first number below 1 is the one named: 0 here, although -1 follows.
    EXPECT_EQ(err_of(one_based({3, 0, -1})), "page numbers start at 1 (got 0)");
    EXPECT_EQ(*one_based({3, 1}), (std::vector<std::size_t>{2, 0}));
}

TEST(ToolArgs, NumberArraysCoordinatesAndColours) {
    const json v = parse(
        R"({"r3": [1, 2, 3], "rs": [1, 2, "3", 4], "r": [0, 0, 612.5, 792], "edge": 1000000,
            "neg": -1000000, "over": 1000000.5, "red": "RED", "hex": "##e32222",
            "five": "#12345", "list": [1, 2, 3]})");
    const Args a(v);
    EXPECT_EQ(err_of(a.nums<4>("r3")), "r3 must be an array of 4 numbers");
    EXPECT_EQ(err_of(a.nums<4>("rs")), "rs must be an array of 4 numbers");
    EXPECT_EQ((**a.nums<4>("r"))[2], 612.5);
    EXPECT_EQ(err_of(a.need<2>("at", "a note")), "a note needs `at`");
    // Both bounds are inclusive, and a float holds 1000000 exactly, so comparing for equality is
    // sound.
    EXPECT_EQ(**a.bookmark_coordinate("edge"), 1000000.0f);
    EXPECT_EQ(**a.bookmark_coordinate("neg"), -1000000.0f);
    EXPECT_EQ(err_of(a.bookmark_coordinate("over")),
              "over must be between -1000000 and 1000000 points");
    // The name "red" stands for e32222, not for full red, and both letter case and the number of
    // "#" signs are ignored.
    EXPECT_EQ(**a.color("red"), **a.color("hex"));
    EXPECT_EQ(err_of(a.color("five")), "\"#12345\" is not a colour (use #RRGGBB or a name)");
    EXPECT_EQ(err_of(a.color("list")), "list must be a string");
}

TEST(ToolArgs, NotAnObjectReadsAsAbsent) {
    for (const json& v : {json::array({1}), json("x")}) {
        const Args a(v);
        EXPECT_FALSE(a.opt_int("doc")->has_value());
        EXPECT_EQ(err_of(a.int_("doc")), "missing argument doc");
    }
}

// The ten-element list holds plain numbers, yet the message is about the count, so the length is
// checked before any element. The index in "levels[1]" counts from 0.
TEST(ToolArgs, StyleLevels) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({})", "levels must list a style for each bookmark level"},
        {R"({"levels": null})", "levels must list a style for each bookmark level"},
        {R"({"levels": {}})", "levels must list a style for each bookmark level"},
        {R"({"levels": []})", "levels must list 1 to 9 styles"},
        {R"({"levels": [1,2,3,4,5,6,7,8,9,10]})", "levels must list 1 to 9 styles"},
        {R"({"levels": [{"font": "", "size": 3}]})",
         "levels[0]: font must be a font name from text_styles"},
        {R"({"levels": [{"font": "F", "size": 0}]})", "levels[0]: size must be a positive number"},
        {R"({"levels": [{"font": "F", "size": 12}, {"font": "G", "size": 9, "bold": "yes"}]})",
         "levels[1]: bold must be true or false"},
        {R"({"levels": [{"font": "F", "size": 12, "bold": null, "italic": true}]})", "ok"},
    };
    for (const auto& [text, message] : cases) {
        EXPECT_EQ(err_of(text_style_levels(parse(text))), message) << text;
    }
    auto levels =
        text_style_levels(parse(R"({"levels": [{"font": "F", "size": 12, "italic": true}]})"));
    EXPECT_EQ(levels->front(), (TextStyle{"F", 12.0, false, true}));
}

// A range of [5, 2] passes because the order of start and end is not checked at this stage. A
// wrong "bold" passes without "font", since the style flags are read only beside a font; with
// "times" present, a wrong "italic" is refused.
TEST(ToolArgs, StyleRanges) {
    const std::pair<const char*, const char*> cases[] = {
        {R"(null)", "ranges must be an array of at most 1024 style objects"},
        {R"({})", "ranges must be an array of at most 1024 style objects"},
        {R"([5])", "range must be [start,end] UTF-8 byte offsets"},
        {R"([{"range": [3]}])", "range must be [start,end] UTF-8 byte offsets"},
        {R"([{"range": [1.5, 3]}])", "range must be nonnegative byte offsets"},
        {R"([{"range": [5, 2]}])", "ok"},
        {R"([{"range": [0, 2], "font": "Helvetica"}])", "font must be helvetica, times or courier"},
        {R"([{"range": [0, 2], "font": 3}])", "font must be a string"},
        {R"([{"range": [0, 2], "bold": "x"}])", "ok"},
        {R"([{"range": [0, 2], "font": "times", "italic": 1}])", "italic must be true or false"},
        {R"([{"range": [0, 2], "font_resource": 1}])", "font_resource must be a string"},
        {R"([{"range": [0, 2], "size": "1"}])", "size must be a number"},
        {R"([{"range": [0, 2], "color": 1}])", "color must be a string"},
        {R"([{"range": [0, 2], "color": "mauve"}])",
         "\"mauve\" is not a colour (use #RRGGBB or a name)"},
        {R"([{"range": [0, 2], "underline": 1}])", "underline must be true or false"},
        {R"([{"range": [0, 2], "char_spacing": true}])", "char_spacing must be a number"},
        {R"([{"range": [0, 2], "scale": "2"}])", "scale must be a number"},
    };
    for (const auto& [text, message] : cases) {
        const json v = parse(text);
        EXPECT_EQ(err_of(parse_style_ranges(&v)), message) << text;
    }
    // A null pointer means the member is absent and gives an empty list, unlike a JSON null, which
    // the first case refuses.
    EXPECT_TRUE(parse_style_ranges(nullptr)->empty());
    json many = json::array();
    for (int i = 0; i < 1024; ++i) many.push_back({{"range", {0, 1}}});
    EXPECT_EQ(parse_style_ranges(&many)->size(), 1024u);
    many.push_back({{"range", {0, 1}}});
    EXPECT_FALSE(parse_style_ranges(&many));
    // Even a well-formed "bold" has no effect without a font.
    const json bold_without_font = parse(R"([{"range": [0, 2], "bold": true}])");
    const auto r = parse_style_ranges(&bold_without_font);
    EXPECT_FALSE(r->front().font.has_value());
    EXPECT_FALSE(r->front().bold);
}

}  // namespace
}  // namespace dovel_automation::json
