// The allocations the form model's readers make: property records and
// scripts are read without lists or strings kept only to look through.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "testing/heap/heap_count.h"
#include "xfa/parse.h"
#include "xfa/text.h"

namespace {

namespace parse = dovel_xfa::parse;
using dovel_xfa::xml::Document;

// A count of zero or less gives an empty string.
std::string repeated(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(XfaReadingWork, PropertyRecordAllocatesItsOwnListsAlone) {
    // A record of property elements without attributes or text holds two
    // blocks: its list of properties and the record itself. The object's
    // other children, however many, cost nothing.
    struct Case {
        const char* name;
        std::string text;
        // Expected size of the record's `children`. Repeats count one by one: ten pairs of `desc`
        // and `extras` make 20, not 2.
        std::size_t properties;
    };
    const std::vector<Case> cases = {
        {"one property", "<field><font/></field>", 1},
        {"six properties", "<field><ui/><font/><para/><margin/><border/><value/></field>", 6},
        {"twenty descriptions and extras", "<field>" + repeated("<desc/><extras/>", 10) + "</field>", 20},
        {"thirty-two property elements", "<subform>" + repeated("<occur/><keep/><break/><bind/>", 8) + "</subform>",
         32},
        {"properties among many other children",
         "<subform>" + repeated("<draw/><field/>", 50) + "<para/><margin/>" + repeated("<draw/>", 50) +
             "</subform>",
         2},
    };
    for (const Case& c : cases) {
        auto doc = Document::parse(c.text);
        ASSERT_TRUE(doc.has_value()) << c.name;
        parse::Warnings warnings;
        // Read after the parse and after `warnings` is built, so the difference covers the call to
        // `record` alone.
        const std::size_t before = dovel_testing::heap::allocations();
        const auto record = parse::parse_props::record(doc->root(), warnings);
        // The same two blocks are asked of one property and of thirty-two, so a list that took new
        // blocks as it grew would fail the longer cases.
        EXPECT_EQ(dovel_testing::heap::allocations() - before, 2u) << c.name;
        EXPECT_EQ(record->children.size(), c.properties) << c.name;
        // A warning would mean that an element was not taken as a plain property; its text could
        // also add blocks to the count.
        EXPECT_TRUE(warnings.empty()) << c.name;
    }
}

TEST(XfaReadingWork, ScriptLanguageReadWithoutACopyOfTheContentType) {
    struct Case {
        const char* content_type;
        dovel_xfa::model::ScriptLanguage language;
    };
    using L = dovel_xfa::model::ScriptLanguage;
    // The cases pin the rule: "javascript" anywhere in the type, in any letter case, selects
    // JavaScript, and the other types listed fall to FormCalc. So "xjavaScriptx" matches, while
    // "x-javascrip", one letter short, and "java script", split by a space, do not.
    const std::vector<Case> cases = {
        {"application/x-javascript", L::JavaScript},
        {"APPLICATION/X-JAVASCRIPT", L::JavaScript},
        {"text/JavaScript;version=1.5", L::JavaScript},
        {"javascript", L::JavaScript},
        {"xjavaScriptx", L::JavaScript},
        {"application/x-formcalc", L::FormCalc},
        {"application/x-javascrip", L::FormCalc},
        {"java script", L::FormCalc},
        {"", L::FormCalc},
    };
    for (const Case& c : cases) {
        auto doc = Document::parse(fmt::format("<script contentType=\"{}\">1</script>", c.content_type));
        ASSERT_TRUE(doc.has_value()) << c.content_type;
        const std::size_t before = dovel_testing::heap::allocations();
        const dovel_xfa::model::Script s = parse::parse_script(doc->root(), "click");
        // The activity and the source are short strings held in place.
        EXPECT_EQ(dovel_testing::heap::allocations() - before, 0u) << c.content_type;
        EXPECT_EQ(s.language, c.language) << c.content_type;
        EXPECT_EQ(s.source, "1") << c.content_type;
    }
    // An element with no contentType attribute at all must give the same answer as an empty one.
    auto none = Document::parse("<script>x</script>");
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(parse::parse_script(none->root(), "click").language, L::FormCalc);
}

TEST(XfaReadingWork, TextsTrimmedBeforeTheyAreCopied) {
    // A single text child is trimmed in place and copied once; other
    // contents are gathered first. Either way the text is `text_of`'s,
    // trimmed.
    struct Case {
        const char* name;
        std::string text;
        // An upper bound, compared with `EXPECT_LE`: fewer blocks than this also pass.
        std::size_t allocations;
    };
    // At 46 characters this is too long for the in-place buffer of the usual `std::string`, so a
    // copy of it shows up as an allocation. A short text such as "1" would hide it.
    const std::string long_text = "var total = fields.reduce((a, b) => a + b, 0);";
    const std::vector<Case> cases = {
        {"one text with white space around", "<script>\n    " + long_text + "\n  </script>", 1},
        {"one text without", "<script>" + long_text + "</script>", 1},
        {"one short text", "<script>\n 1 \n</script>", 0},
        {"white space alone", "<script> \n\t </script>", 0},
        {"an empty element", "<script/>", 0},
        {"text and a section", "<script> " + long_text + "<![CDATA[ x ]]></script>", 3},
        {"text in a child", "<script><p> " + long_text + " </p></script>", 2},
    };
    for (const Case& c : cases) {
        auto doc = Document::parse(c.text);
        ASSERT_TRUE(doc.has_value()) << c.name;
        // Worked out before the count is read, because gathering and trimming the text here may
        // allocate too.
        const std::string expected = dovel_xfa::text::trimmed_copy(parse::text_of(doc->root()));
        const std::size_t before = dovel_testing::heap::allocations();
        const dovel_xfa::model::Script s = parse::parse_script(doc->root(), "click");
        EXPECT_LE(dovel_testing::heap::allocations() - before, c.allocations) << c.name;
        EXPECT_EQ(s.source, expected) << c.name;
        // `trimmed_text_of` is held to the same result directly, apart from its use for a script's
        // source.
        EXPECT_EQ(parse::trimmed_text_of(doc->root()), expected) << c.name;
    }
}

}  // namespace
