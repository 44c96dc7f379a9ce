// The bookmark node format: the writer, the two readers (a parsed list and
// the streamed file) giving the same nodes and the same first error, and the
// bookmark file's form.
#include "automation/bookmark_io.h"

#include <gtest/gtest.h>

#include <string>

#include "automation/json.h"

namespace dovel_automation::bookmark_io {
namespace {

using Json = nlohmann::json;
namespace jsn = dovel_automation::json;

// The result of a read as text: "ok N" with the node count, or the error.
std::string counted(const std::vector<OutlineNode>& nodes) {
    std::size_t n = 0;
    // The lambda takes itself as the parameter self because a lambda has no name by which it could
    // call itself. A node is counted before its children are walked, so A holding B and C gives
    // "ok 3".
    auto walk = [&](auto&& self, const std::vector<OutlineNode>& list) -> void {
        for (const auto& node : list) {
            ++n;
            self(self, node.children);
        }
    };
    walk(walk, nodes);
    return "ok " + std::to_string(n);
}

// Text that does not parse gives "not JSON", a result that no expected value in this file uses, so
// a mistyped list shows up as a failed row rather than as an agreement of the readers.
std::string inline_read(std::string_view list_text) {
    auto value = jsn::read(list_text);
    if (!value) return "not JSON";
    // list_of adds to this running number as it goes down the tree, so a new read has to start it
    // at zero or it would be charged for nodes of an earlier one.
    std::uint64_t count = 0;
    auto nodes = list_of(*value, {}, count);
    return nodes ? counted(*nodes) : nodes.error().message();
}

// Gives its result in the same form as inline_read, so that one expected string serves both. The
// truncated flag is dropped here and has its own table in FileLevelChecks.
std::string file_read(std::string_view file) {
    auto read = read_file(file);
    return read ? counted(read->nodes) : read.error().message();
}

// Both readers, on the list and on a file holding it.
void expect_both(std::string_view list_text, const std::string& expected) {
    EXPECT_EQ(inline_read(list_text), expected) << list_text;
    // The list is pasted in as raw text, not built as a JSON value, so duplicate keys, escaped key
    // names and number forms such as 2.0 or 1e0 reach the stream reader exactly as the row spells
    // them.
    const std::string file = "{\"bookmarks\": " + std::string(list_text) + "}";
    EXPECT_EQ(file_read(file), expected) << list_text;
    // Parsing and writing again leaves one member per key, in sorted order, so this second pass
    // shows that the first error reported does not depend on how the members were ordered in the
    // text.
    if (auto value = jsn::read(file)) {
        // The same read over the file as it would be written, indented.
        EXPECT_EQ(file_read(jsn::write_pretty(*value)), expected) << list_text;
    }
}

// Pins down which error wins when a node has several. The title, page and colour come first, then
// the children with their whole subtrees, then the view and the flags; with bold and italic both
// wrong, italic is the one reported. A null page, view, flag or children value counts as absent,
// while a null title is an error. An unknown key in a node is refused, but an extra key inside a
// view, such as zoom, is passed over.
TEST(BookmarkReader, ChecksAndMessages) {
    const struct {
        // Numbers are judged by their JSON form as well as their value: 2.0 and 1e0 are refused as
        // pages because they are floating point. Colour parts just outside the range pass when
        // they round into it as floats: 1.00000001 becomes 1 and -1e-60 becomes -0, whereas 1e300
        // becomes infinity and is refused.
        const char* list;
        // Either "ok N", with N counting nested nodes too, or the complete message with its
        // 1-based path: [2, 2] is the second child of the second bookmark.
        const char* expected;
    } cases[] = {
        {R"([{"title": ""}])", "ok 1"},
        {R"([{"title": "A", "page": 0}])", "bookmark [1]: page must be 1 or more"},
        {R"([{"title": "A", "page": 2.0}])", "bookmark [1]: page must be 1 or more"},
        {R"([{"title": "A", "page": "2"}])", "bookmark [1]: page must be 1 or more"},
        {R"([{"title": "A", "page": -3}])", "bookmark [1]: page must be 1 or more"},
        {R"([{"title": "A", "page": [1]}])", "bookmark [1]: page must be 1 or more"},
        {R"([{"title": "A", "page": null}])", "ok 1"},
        {R"([{"title": "A", "page": 18446744073709551615}])", "ok 1"},
        {R"({"title": "A"})", "bookmarks: children must be a list of bookmarks"},
        {R"(5)", "bookmarks: children must be a list of bookmarks"},
        {R"([{"title": "A", "children": 5}])", "bookmark [1]: children must be a list of bookmarks"},
        {R"([{"title": "A", "children": null}])", "ok 1"},
        {R"([{"title": "A", "url": "x", "link": 1}])",
         "bookmark [1]: unknown key \"link\" (a bookmark has title, page, view, color, bold, "
         "italic, open, children)"},
        {R"([{"title": "A", "a\"b": 1}])",
         "bookmark [1]: unknown key \"a\\\"b\" (a bookmark has title, page, view, color, bold, "
         "italic, open, children)"},
        {R"([{"page": 3}])", "bookmark [1]: needs a title"},
        {R"([{"title": null}])", "bookmark [1]: needs a title"},
        {R"([{"title": 7}])", "bookmark [1]: needs a title"},
        {R"([3])", "bookmark [1]: must be an object"},
        {R"([{"title": "A"}, {"title": "B", "children": [{"title": "C"}, {}]}])",
         "bookmark [2, 2]: needs a title"},
        {R"([{"title": "A", "color": [1, 0, 0.5]}])", "ok 1"},
        {R"([{"title": "A", "color": [1, 0]}])", "bookmark [1]: color must be [r, g, b], each from 0 to 1"},
        {R"([{"title": "A", "color": [1, 0, 2]}])", "bookmark [1]: color must be [r, g, b], each from 0 to 1"},
        {R"([{"title": "A", "color": ["1", 0, 0]}])", "bookmark [1]: color must be [r, g, b], each from 0 to 1"},
        {R"([{"title": "A", "color": []}])", "bookmark [1]: color must be [r, g, b], each from 0 to 1"},
        {R"([{"title": "A", "color": [0, 0, 0, 0]}])", "bookmark [1]: color must be [r, g, b], each from 0 to 1"},
        {R"([{"title": "A", "color": "red"}])", "bookmark [1]: color must be [r, g, b], each from 0 to 1"},
        {R"([{"title": "A", "color": [1e300, 0, 0]}])", "bookmark [1]: color must be [r, g, b], each from 0 to 1"},
        {R"([{"title": "A", "color": [-1e-60, 0, 1.00000001]}])", "ok 1"},
        {R"([{"title": "A", "view": {"type": "Fit"}}])", "ok 1"},
        {R"([{"title": "A", "view": {"type": "Fit", "values": []}}])", "ok 1"},
        {R"([{"title": "A", "view": {"type": "Fit", "zoom": 2}}])", "ok 1"},
        {R"([{"title": "A", "view": {"type": "XYZ"}}])",
         "bookmark [1]: a XYZ view takes 3 values (numbers, or null to keep the reader's)"},
        {R"([{"title": "A", "view": {"type": "XYZ", "values": [72, null, null]}}])", "ok 1"},
        {R"([{"title": "A", "view": {"type": "FitR", "values": [0, 0, 100, null]}}])",
         "bookmark [1]: a FitR view needs all four values: left, bottom, right, top"},
        {R"([{"title": "A", "view": {"type": "FitR", "values": [0, 0, 100, 200]}}])", "ok 1"},
        {R"([{"title": "A", "view": {"type": "fit"}}])",
         "bookmark [1]: view type must be XYZ (3 values: left, top, zoom), Fit, FitB (none), FitH, "
         "FitV, FitBH, FitBV (1) or FitR (4)"},
        {R"([{"title": "A", "view": {"type": "Fit", "values": [1, 2, 3, 4, 5]}}])",
         "bookmark [1]: view values must be a list of at most 4 numbers or nulls"},
        {R"([{"title": "A", "view": {"type": "Fit", "values": ["a", 2, 3, 4, 5]}}])",
         "bookmark [1]: view values must be a list of at most 4 numbers or nulls"},
        {R"([{"title": "A", "view": {"type": "FitH", "values": "1"}}])",
         "bookmark [1]: view values must be a list of at most 4 numbers or nulls"},
        {R"([{"title": "A", "view": {"type": "FitH", "values": [true]}}])",
         "bookmark [1]: view values must be numbers or null"},
        {R"([{"title": "A", "view": {"values": [1]}}])", "bookmark [1]: view needs a type such as XYZ or Fit"},
        {R"([{"title": "A", "view": {"type": 3}}])", "bookmark [1]: view needs a type such as XYZ or Fit"},
        {R"([{"title": "A", "view": []}])", "bookmark [1]: view needs a type such as XYZ or Fit"},
        {R"([{"title": "A", "view": null}])", "ok 1"},
        // The children are read before the node's own view and flags.
        {R"([{"title": "A", "view": {"type": "bad"}, "children": [{"title": "B", "page": 0}]}])",
         "bookmark [1, 1]: page must be 1 or more"},
        {R"([{"title": "A", "bold": "yes", "children": [{"title": "B", "italic": 1}]}])",
         "bookmark [1, 1]: italic must be true or false"},
        // ...but after its title, page and colour.
        {R"([{"children": [{"title": "B", "page": 0}]}])", "bookmark [1]: needs a title"},
        {R"([{"children": [{"title": "B"}], "color": [2, 0, 0], "title": "A"}])",
         "bookmark [1]: color must be [r, g, b], each from 0 to 1"},
        {R"([{"title": "A", "bold": "yes"}])", "bookmark [1]: bold must be true or false"},
        {R"([{"title": "A", "bold": "yes", "italic": 0}])", "bookmark [1]: italic must be true or false"},
        {R"([{"title": "A", "open": null, "bold": null, "italic": false}])", "ok 1"},
        {R"([{"title": "A", "open": 1}])", "bookmark [1]: open must be true or false"},
        {R"([{"title": "A", "view": {"type": "XYZ"}, "open": 1}])",
         "bookmark [1]: a XYZ view takes 3 values (numbers, or null to keep the reader's)"},
        // Duplicate keys keep their last value.
        {R"([{"title": 1, "title": "A"}])", "ok 1"},
        {R"([{"title": "A", "title": 1}])", "bookmark [1]: needs a title"},
        {R"([{"title": "A", "children": [{"page": 1}], "children": [{"title": "B"}]}])", "ok 2"},
        {R"([{"title": "A", "children": [{"title": "B"}], "children": 4}])",
         "bookmark [1]: children must be a list of bookmarks"},
        {R"([{"title": "A", "view": {"type": "XYZ"}, "view": {"type": "Fit"}}])", "ok 1"},
        {R"([{"title": "A", "view": {"type": "Fit", "type": "XYZ"}}])",
         "bookmark [1]: a XYZ view takes 3 values (numbers, or null to keep the reader's)"},
        {R"([{"title": "A", "child\u0072en": [{"page": 1}], "children": []}])", "ok 1"},
        {R"([{"title": "A\u00e9\n", "page": 1e0}])", "bookmark [1]: page must be 1 or more"},
        {R"([])", "ok 0"},
    };
    for (const auto& c : cases) expect_both(c.list, c.expected);
}

// `n` nodes, each the only child of the one before.
std::string chain(std::size_t n) {
    std::string text;
    // For n = 2 the text is [{"title": "x", "children": [{"title": "x", "children": null}]}]. This
    // loop leaves n lists and objects open, the null fills the innermost value without starting
    // another list, and the second loop closes the pairs again.
    for (std::size_t i = 0; i < n; ++i) text += R"([{"title": "x", "children": )";
    text += "null";
    for (std::size_t i = 0; i < n; ++i) text += "}]";
    return text;
}

std::string flat(std::size_t n, std::string_view node = R"({"title": ""})") {
    std::string text = "[";
    for (std::size_t i = 0; i < n; ++i) {
        if (i) text += ",";
        text += node;
    }
    return text + "]";
}

TEST(BookmarkReader, DepthAndCountLimits) {
    expect_both(chain(33), "ok 33");
    // The error names the owner of the list that is too deep, not a node in it: the text starts
    // with one 1 and the loop adds 32, giving a path of 33 positions.
    std::string deep = "bookmark [1";
    for (int i = 1; i < 33; ++i) deep += ", 1";
    deep += "]: bookmarks may nest at most 33 levels deep";
    expect_both(chain(34), deep);
    // The nesting check of a list comes before anything inside it.
    expect_both(chain(60), deep);
    // Exactly the limit still passes; one more node, in the next check, is refused. That message
    // has no bookmark path, since the count belongs to the whole read.
    expect_both(flat(100000), "ok 100000");
    const std::string too_many = "at most 100000 bookmarks can be imported at once";
    expect_both(flat(100001), too_many);
    // The count is charged per list before its elements are read: a first
    // bad node loses to a top-level list that is too long...
    expect_both("[{\"title\": \"A\", \"page\": 0}," + flat(100000).substr(1), too_many);
    // ...but wins over children that only later take the count past it.
    expect_both(R"([{"title": "A", "page": 0}, {"title": "B", "children": )" + flat(100000) + "}]",
                "bookmark [1]: page must be 1 or more");
    // The top-level list has already charged 1, so a child list of 100000, which would pass as a
    // top-level list, takes the count to 100001.
    expect_both(R"([{"title": "A", "children": )" + flat(100000) + "}]", too_many);
    // A node's own title check comes before its children's count.
    expect_both(R"([{"children": )" + flat(100001) + "}]", "bookmark [1]: needs a title");
    // The count check of a child list comes after a failure in an earlier
    // sibling's subtree.
    expect_both(R"([{"title": "A", "children": [{"title": "B", "bold": 2}]}, {"title": "C", "children": )" +
                    flat(100000) + "}]",
                "bookmark [1, 1]: bold must be true or false");
}

// The first table covers errors of the file as a whole, the second the truncated flag. When
// "bookmarks" stands twice the last one decides in both directions: a bad earlier list is
// forgiven, and a good earlier list does not hide a bad later one.
TEST(BookmarkFile, FileLevelChecks) {
    const struct {
        const char* file;
        // A null pointer means that the text is not JSON at all and that the expected message is
        // built in the loop below. Text after the closing brace and a byte that is not UTF-8
        // belong to this group.
        const char* expected;
    } cases[] = {
        {"[]", "not a bookmark file: it has no \"bookmarks\" list"},
        {R"({"items": []})", "not a bookmark file: it has no \"bookmarks\" list"},
        {R"({"bookmarks": [{"title": "A"}], "other": {"deep": [1, 2]}})", "ok 1"},
        {R"({"bookmarks": [{"title": "A"}], "bookmarks": [{"x": 1}]})",
         "bookmark [1]: unknown key \"x\" (a bookmark has title, page, view, color, bold, italic, "
         "open, children)"},
        {R"({"bookmarks": [{"x": 1}], "bookmarks": [{"title": "A"}]})", "ok 1"},
        {R"({"bookmarks": null})", "bookmarks: children must be a list of bookmarks"},
        {"{\"bookmarks\": [}", nullptr},
        {"", nullptr},
        {"{\"bookmarks\": []} x", nullptr},
        {"{\"bookmarks\": [\"\xff\"]}", nullptr},
    };
    for (const auto& c : cases) {
        std::string expected;
        if (c.expected) {
            expected = c.expected;
        } else {
            // The reason is taken from the reader that parses the whole value, so the stream
            // reader has to report a syntax error in the very same words.
            auto wrong = jsn::read(c.file);
            ASSERT_FALSE(wrong) << c.file;
            expected = "not a bookmark file: " + wrong.error().message();
        }
        EXPECT_EQ(file_read(c.file), expected) << c.file;
    }
    const struct {
        const char* file;
        // True only for the JSON value true: "yes" and 1 leave it false, and a later false
        // overrides an earlier true.
        bool truncated;
    } flags[] = {
        {R"({"bookmarks": [{"title": "A"}], "truncated": true})", true},
        {R"({"bookmarks": [{"title": "A"}], "truncated": "yes"})", false},
        {R"({"bookmarks": [{"title": "A"}], "truncated": 1})", false},
        {R"({"truncated": true, "bookmarks": [{"title": "A"}], "truncated": false})", false},
        {R"({"bookmarks": [{"title": "A"}]})", false},
    };
    for (const auto& f : flags) {
        auto read = read_file(f.file);
        ASSERT_TRUE(read) << f.file;
        EXPECT_EQ(read->truncated, f.truncated) << f.file;
    }
}

TEST(BookmarkWriter, NodesAndFileForm) {
    OutlineNode plain;
    plain.title = "Intro";
    // Pages are 0-based in a node and 1-based in the JSON, so 4 is written as 5.
    plain.page = 4;
    plain.open = true;
    EXPECT_EQ(jsn::write_compact(node_json(plain)), R"({"open":true,"page":5,"title":"Intro"})");
    // A node without a page is written with an explicit null, and open is written when false too;
    // bold, italic, color, view and children are left out when they are unset.
    OutlineNode nowhere;
    nowhere.title = "x";
    EXPECT_EQ(jsn::write_compact(node_json(nowhere)), R"({"open":false,"page":null,"title":"x"})");

    OutlineNode full;
    full.title = "Ünïcode";
    full.page = 0;
    // Infinity has no JSON form and comes out as null, the same as the unset second value.
    full.view = View{"XYZ", {72.5, std::nullopt, std::numeric_limits<double>::infinity()}};
    // 0.1f is written with the digits of the float widened to double, 0.10000000149011612, so that
    // reading it and narrowing it again gives the same float.
    full.colour = std::array<float, 3>{0.1f, 0.5f, 1.0f};
    full.bold = true;
    full.italic = true;
    full.open = true;
    full.children = {plain};
    const std::string text = file_text({full}, true);
    EXPECT_EQ(text,
              "{\n"
              "  \"bookmarks\": [\n"
              "    {\n"
              "      \"bold\": true,\n"
              "      \"children\": [\n"
              "        {\n"
              "          \"open\": true,\n"
              "          \"page\": 5,\n"
              "          \"title\": \"Intro\"\n"
              "        }\n"
              "      ],\n"
              "      \"color\": [\n"
              "        0.10000000149011612,\n"
              "        0.5,\n"
              "        1.0\n"
              "      ],\n"
              "      \"italic\": true,\n"
              "      \"open\": true,\n"
              "      \"page\": 1,\n"
              "      \"title\": \"Ünïcode\",\n"
              "      \"view\": {\n"
              "        \"type\": \"XYZ\",\n"
              "        \"values\": [\n"
              "          72.5,\n"
              "          null,\n"
              "          null\n"
              "        ]\n"
              "      }\n"
              "    }\n"
              "  ],\n"
              "  \"truncated\": true\n"
              "}");
    EXPECT_EQ(file_text({}, false), "{\n  \"bookmarks\": []\n}");

    // What the writer gives, both readers take back as it was, but for the
    // value that was not finite.
    auto back = read_file(text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_TRUE(back->truncated);
    ASSERT_EQ(back->nodes.size(), 1u);
    OutlineNode expected = full;
    // The infinity written as null can come back only as an unset value, so the expected tree is
    // changed in that one place before whole nodes, children included, are compared.
    expected.view->second[2] = std::nullopt;
    EXPECT_EQ(back->nodes[0], expected);
    EXPECT_EQ((*back->nodes[0].colour)[0], 0.1f);
    std::uint64_t count = 0;
    auto parsed = jsn::read(text);
    ASSERT_TRUE(parsed);
    auto again = list_of((*parsed)["bookmarks"], {}, count);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, back->nodes);
    EXPECT_EQ(count, 2u);
}

}  // namespace
}  // namespace dovel_automation::bookmark_io
