// The allocations the form model's readers make: property records and
// scripts are read without lists or strings kept only to look through.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "testing/heap/heap_count.h"
#include "xfa/parse.h"

namespace {

namespace parse = dovel_xfa::parse;
using dovel_xfa::xml::Document;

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
        const std::size_t before = dovel_testing::heap::allocations();
        const auto record = parse::parse_props::record(doc->root(), warnings);
        EXPECT_EQ(dovel_testing::heap::allocations() - before, 2u) << c.name;
        EXPECT_EQ(record->children.size(), c.properties) << c.name;
        EXPECT_TRUE(warnings.empty()) << c.name;
    }
}

TEST(XfaReadingWork, ScriptLanguageReadWithoutACopyOfTheContentType) {
    struct Case {
        const char* content_type;
        dovel_xfa::model::ScriptLanguage language;
    };
    using L = dovel_xfa::model::ScriptLanguage;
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
    auto none = Document::parse("<script>x</script>");
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(parse::parse_script(none->root(), "click").language, L::FormCalc);
}

}  // namespace
