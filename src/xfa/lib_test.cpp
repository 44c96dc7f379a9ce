/*
 * Compares the nesting depth measured by the tag scanner with a table of small, often malformed
 * texts, then with one very deep text.
 */
#include "xfa/lib.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(XfaNesting, TableOfTexts) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t depth;
    };
    // A self-closing element counts as a level: in `<a><b/><c></c></a>` both b and c lie at level
    // 2. A `<` cut off by the end of the text counts too, while an unclosed comment hides the tags
    // after it.
    const std::vector<Case> cases = {
        {"empty text", "", 0},
        {"text without elements", "just words > and more", 0},
        {"an empty element beside an element", "<a><b/><c></c></a>", 2},
        {"a quoted > in an attribute", "<a x='>'><b y=\"a>b\"><c/></b></a>", 3},
        {"an empty element with white space before />", "<a><b / ><c/></a>", 2},
        {"a slash inside quotes does not make it empty", "<a x=\"/\"><b/></a>", 2},
        {"start tags in a comment", "<!-- <a><b><c> -->", 0},
        {"a comment that ends only after the fifth byte", "<!--><a>-->", 0},
        {"start tags in CDATA inside one element", "<a><![CDATA[<b><c><d>]]></a>", 1},
        {"a processing instruction", "<?pi <a><b> ?><a/>", 1},
        {"a declaration ends at its first >", "<!DOCTYPE x [<!ENTITY e '<a>'>]><r/>", 1},
        {"end tags never go below zero", "</a></b><c><d/></c>", 2},
        {"a < and one letter at the end", "<a", 1},
        {"a lone < at the end", "<", 1},
        {"an unclosed comment", "<a><!-- <b><c>", 1},
        {"siblings", "<r><a/><a/><a><b/></a></r>", 3},
    };
    for (const Case& c : cases) EXPECT_EQ(dovel_xfa::xml_nesting_depth(c.text), c.depth) << c.name;
}

TEST(XfaNesting, DeepTextIsMeasuredWithoutRecursion) {
    std::string deep;
    // Unclosed elements count, so 100,000 start tags alone give the depth.
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    EXPECT_EQ(dovel_xfa::xml_nesting_depth(deep), 100000u);
}

}  // namespace
