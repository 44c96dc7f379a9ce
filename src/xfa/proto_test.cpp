#include "xfa/proto.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "testing/corpus.h"
#include "xfa/parse.h"

namespace {

using dovel_xfa::xml::Document;

constexpr const char* kNamesNothing =
    "a prototype reference (use or usehref) names nothing of its kind in the template; the element is read "
    "without it";
constexpr const char* kLoop = "a prototype reference leads back to itself; the loop is cut there";
constexpr const char* kExternal = "a prototype reference (usehref) points to another document; it is not followed";

struct Resolved {
    std::optional<std::string> text;
    std::vector<std::string> warnings;
};

Resolved resolved_text(std::string_view text) {
    auto d = Document::parse(text);
    EXPECT_TRUE(d.has_value()) << (d ? "" : d.error());
    Resolved r;
    r.text = dovel_xfa::proto::resolve(d->root(), r.warnings);
    return r;
}

// A template whose root subform "r" holds `body`.
std::string in_root(std::string_view body) { return "<template><subform name=\"r\">" + std::string(body) + "</subform></template>"; }

TEST(XfaProto, ResolvedTemplatesAgainstHandWrittenOutput) {
    struct Case {
        const char* name;
        std::string body;
        std::string out;
        std::vector<std::string> warnings;
    };
    const std::string p = "<field id=\"p\" name=\"P\" w=\"10\" h=\"5\"><ui><textEdit/></ui></field>";
    const std::string p_out = "<field id=\"p\" name=\"P\" w=\"10\" h=\"5\"><ui><textEdit></textEdit></ui></field>";
    const std::string a_out = "<field name=\"a\" h=\"7\" w=\"10\"><ui><textEdit></textEdit></ui></field>";
    const std::vector<Case> cases = {
        {"use by id", p + "<field name=\"a\" use=\"#p\" h=\"7\"/>", p_out + a_out, {}},
        {"use by SOM", p + "<field name=\"a\" use=\"$template.r.P\" h=\"7\"/>", p_out + a_out, {}},
        {"usehref to this document by SOM", p + "<field name=\"a\" usehref=\" .#som($template.r.P) \" h=\"7\"/>",
         p_out + a_out, {}},
        {"usehref by SOM without the prefix", p + "<field name=\"a\" usehref=\"#som(r.P)\" h=\"7\"/>",
         p_out + a_out, {}},
        {"a use that SOM cannot follow is an id", p + "<field name=\"a\" use=\"p\" h=\"7\"/>", p_out + a_out, {}},
        {"usehref to another document", p + "<field name=\"a\" usehref=\"other.xdp#p\" h=\"7\"/>",
         p_out + "<field name=\"a\" h=\"7\"></field>", {kExternal}},
        {"usehref without a fragment", p + "<field name=\"a\" usehref=\"p\"/>", p_out + "<field name=\"a\"></field>",
         {kExternal}},
        {"references that find nothing or another kind are reported once",
         p + "<draw name=\"b\" use=\"#p\"/><field name=\"c\" use=\"#none\"/><field name=\"d\" use=\"r.P[-1]\"/>",
         p_out + "<draw name=\"b\"></draw><field name=\"c\"></field><field name=\"d\"></field>", {kNamesNothing}},
        {"a chain", "<field id=\"x\" a=\"1\"/><field id=\"y\" use=\"#x\" b=\"2\"/><field name=\"z\" use=\"#y\" c=\"3\"/>",
         "<field id=\"x\" a=\"1\"></field><field id=\"y\" b=\"2\" a=\"1\"></field><field name=\"z\" c=\"3\" b=\"2\" "
         "a=\"1\"></field>",
         {}},
        {"two elements that use each other",
         "<field name=\"x\" id=\"x\" use=\"#y\" w=\"1\"/><field name=\"y\" id=\"y\" use=\"#x\" h=\"2\"/>",
         "<field name=\"x\" id=\"x\" w=\"1\" h=\"2\"></field><field name=\"y\" id=\"y\" h=\"2\" w=\"1\"></field>",
         {kLoop}},
        {"a reference to itself", "<field name=\"x\" id=\"x\" use=\"#x\"/>", "<field name=\"x\" id=\"x\"></field>",
         {kLoop}},
        {"a local ui widget overrides the prototype's, its picture stays",
         "<field id=\"q\"><ui><textEdit/><picture>p</picture></ui></field>"
         "<field name=\"a\" use=\"#q\"><ui><checkButton/></ui></field>",
         "<field id=\"q\"><ui><textEdit></textEdit><picture>p</picture></ui></field>"
         "<field name=\"a\"><ui><checkButton></checkButton><picture>p</picture></ui></field>",
         {}},
        {"a local value kind overrides the prototype's",
         "<field id=\"q\"><value><float>1</float></value></field>"
         "<field name=\"a\" use=\"#q\"><value><text>hi</text></value></field>",
         "<field id=\"q\"><value><float>1</float></value></field>"
         "<field name=\"a\"><value><text>hi</text></value></field>",
         {}},
        {"rich text comes whole from the most local element that has any",
         "<draw id=\"q\"><value><exData><body>proto</body></exData></value></draw>"
         "<draw name=\"a\" use=\"#q\"><value><exData contentType=\"text/html\"><body>local</body></exData></value>"
         "</draw>",
         "<draw id=\"q\"><value><exData><body>proto</body></exData></value></draw>"
         "<draw name=\"a\"><value><exData contentType=\"text/html\"><body>local</body></exData></value></draw>",
         {}},
        {"blank own text takes the prototype's, own text keeps its own",
         "<field id=\"q\"><assist><toolTip>tip</toolTip><speak>say</speak></assist></field>"
         "<field name=\"a\" use=\"#q\"><assist><toolTip> </toolTip><speak>own</speak></assist></field>",
         "<field id=\"q\"><assist><toolTip>tip</toolTip><speak>say</speak></assist></field>"
         "<field name=\"a\"><assist><toolTip>tip</toolTip><speak>own</speak></assist></field>",
         {}},
        {"children merge by name and occurrence, prototype-only children follow",
         "<subform id=\"q\"><field w=\"1\"/><field w=\"2\"/><draw d=\"1\"/></subform>"
         "<subform name=\"s\" use=\"#q\"><field x=\"a\"/><text/><field x=\"b\"/></subform>",
         "<subform id=\"q\"><field w=\"1\"></field><field w=\"2\"></field><draw d=\"1\"></draw></subform>"
         "<subform name=\"s\"><field x=\"a\" w=\"1\"></field><text></text><field x=\"b\" w=\"2\"></field>"
         "<draw d=\"1\"></draw></subform>",
         {}},
        {"proto elements are left out and transparent to SOM",
         "<proto><field name=\"T\" w=\"3\"/></proto><field name=\"a\" use=\"r.T\"/>",
         "<field name=\"a\" w=\"3\"></field>", {}},
        {"an unnamed subform is transparent, a named one is not",
         "<subform><field name=\"T\" w=\"3\"/></subform><subform name=\"n\"><field name=\"U\" w=\"4\"/></subform>"
         "<field name=\"a\" use=\"r.T\"/><field name=\"b\" use=\"r.U\"/>",
         "<subform><field name=\"T\" w=\"3\"></field></subform><subform name=\"n\"><field name=\"U\" w=\"4\"></field>"
         "</subform><field name=\"a\" w=\"3\"></field><field name=\"b\"></field>",
         {kNamesNothing}},
        {"SOM indices", "<field name=\"T\" w=\"0\"/><field name=\"T\" w=\"1\"/>"
                        "<field name=\"a\" use=\"r.T[+1]\"/><field name=\"b\" use=\"r.T[ 1 ]\"/>"
                        "<field name=\"c\" use=\"r.T[]\"/><field name=\"d\" use=\"r.T[x]\"/>"
                        "<field name=\"e\" use=\"r.#field[1]\"/>",
         "<field name=\"T\" w=\"0\"></field><field name=\"T\" w=\"1\"></field><field name=\"a\" w=\"1\"></field>"
         "<field name=\"b\" w=\"1\"></field><field name=\"c\"></field><field name=\"d\"></field>"
         "<field name=\"e\" w=\"1\"></field>",
         {kNamesNothing}},
    };
    for (const Case& c : cases) {
        const Resolved r = resolved_text(in_root(c.body));
        ASSERT_TRUE(r.text.has_value()) << c.name;
        EXPECT_EQ(*r.text, in_root(c.out)) << c.name;
        EXPECT_EQ(r.warnings, c.warnings) << c.name;
        EXPECT_TRUE(Document::parse(*r.text).has_value()) << c.name;
        if (dovel_testing::have_tool("xmllint")) {
            EXPECT_EQ(dovel_testing::run_tool({"xmllint", "--noout", "-"}, *r.text).exit_code, 0) << c.name;
        }
    }
}

TEST(XfaProto, ChainsAreCutAt32) {
    std::string body = "<field id=\"f0\" a0=\"0\"/>";
    for (int i = 1; i < 40; ++i)
        body += fmt::format("<field id=\"f{}\" use=\"#f{}\" a{}=\"{}\"/>", i, i - 1, i, i);
    const Resolved r = resolved_text(in_root(body));
    ASSERT_TRUE(r.text.has_value());
    EXPECT_EQ(r.warnings,
              (std::vector<std::string>{"a chain of prototypes is longer than 32; the farthest are left out"}));
    auto d = Document::parse(*r.text);
    ASSERT_TRUE(d.has_value());
    dovel_xfa::xml::Node last = d->root().first_element().first_element();
    while (last.next_element()) last = last.next_element();
    EXPECT_EQ(last.attribute_count(), 33u);  // its id and the 32 elements' own attribute
    EXPECT_TRUE(last.attribute("a8").has_value());
    EXPECT_FALSE(last.attribute("a7").has_value());
}

TEST(XfaProto, NamespacesOfTheOutput) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"declarations in scope are written on the template element",
         "<xdp:xdp xmlns:xdp=\"X\"><template xmlns=\"T\"><subform name=\"r\"><field xmlns=\"\" name=\"a\"/>"
         "</subform></template></xdp:xdp>",
         "<template xmlns=\"T\" xmlns:xdp=\"X\"><subform name=\"r\"><field xmlns=\"\" name=\"a\"></field>"
         "</subform></template>"},
        {"an element with a bound prefix keeps it",
         "<t:template xmlns:t=\"T\"><t:subform name=\"r\"/></t:template>",
         "<t:template xmlns:t=\"T\"><t:subform name=\"r\"></t:subform></t:template>"},
        {"attributes in namespaces the scope binds otherwise get new prefixes",
         "<template xmlns:q=\"O\" xmlns:z=\"O2\"><subform name=\"r\">"
         "<field name=\"p\" id=\"p\" xmlns:q=\"Q\" xmlns:z=\"Z\" q:k=\"1\" z:m=\"2\" xml:lang=\"en\"/>"
         "<field name=\"a\" use=\"#p\"/></subform></template>",
         "<template xmlns:q=\"O\" xmlns:z=\"O2\"><subform name=\"r\">"
         "<field xmlns:q=\"Q\" xmlns:z=\"Z\" name=\"p\" id=\"p\" q:k=\"1\" z:m=\"2\" xml:lang=\"en\"></field>"
         "<field name=\"a\" xmlns:ns0=\"Q\" ns0:k=\"1\" xmlns:ns1=\"Z\" ns1:m=\"2\" xml:lang=\"en\"></field>"
         "</subform></template>"},
    };
    for (const Case& c : cases) {
        auto d = Document::parse(c.in);
        ASSERT_TRUE(d.has_value()) << c.name;
        dovel_xfa::xml::Node t = d->root();
        if (t.local_name() != "template") t = t.first_element();
        std::vector<std::string> warnings;
        const auto out = dovel_xfa::proto::resolve(t, warnings);
        ASSERT_TRUE(out.has_value()) << c.name;
        EXPECT_EQ(*out, c.out) << c.name;
        EXPECT_TRUE(warnings.empty()) << c.name;
        if (dovel_testing::have_tool("xmllint")) {
            EXPECT_EQ(dovel_testing::run_tool({"xmllint", "--noout", "-"}, *out).exit_code, 0) << c.name;
        }
    }
}

TEST(XfaProto, EscapedValuesComeBackUnchanged) {
    const std::string in = in_root(
        "<field id=\"p\" v=\"&amp;&lt;&gt;&quot;&#9;&#10;&#13;'\"><value><text>&amp;&lt;&gt;\"'</text></value>"
        "</field><field name=\"a\" use=\"#p\"/>");
    const Resolved r = resolved_text(in);
    ASSERT_TRUE(r.text.has_value());
    auto d = Document::parse(*r.text);
    ASSERT_TRUE(d.has_value()) << *r.text;
    const auto a = d->root().first_element().first_element().next_element();
    EXPECT_EQ(a.attribute("v"), "&<>\"\t\n\r'");
    EXPECT_EQ(dovel_xfa::parse::text_of(a), "&<>\"'");
}

TEST(XfaProto, LimitsStopTheWholeRewrite) {
    {
        std::string body = "<field id=\"p\">" + std::string(10000, 'x') + "</field>";
        for (int i = 0; i < 200; ++i) body += "<field use=\"#p\"/>";
        const Resolved r = resolved_text(in_root(body));
        EXPECT_FALSE(r.text.has_value());
        EXPECT_EQ(r.warnings, (std::vector<std::string>{"the template's prototypes would make it larger than 1 MB; it is "
                                                         "read without resolving them"}));
    }
    {
        std::string body;
        for (int i = 0; i < 260; ++i) body += "<subform>";
        body += "<field use=\"#x\"/>";
        for (int i = 0; i < 260; ++i) body += "</subform>";
        const Resolved r = resolved_text(in_root(body));
        EXPECT_FALSE(r.text.has_value());
        EXPECT_EQ(r.warnings, (std::vector<std::string>{"the template's prototypes nest deeper than 256 elements; it "
                                                         "is read without resolving them"}));
    }
}

TEST(XfaProto, EscapeTable) {
    std::string out;
    dovel_xfa::proto::escape("a&<>\"\t\n\r'", false, out);
    EXPECT_EQ(out, "a&amp;&lt;&gt;\"\t\n\r'");
    out.clear();
    dovel_xfa::proto::escape("a&<>\"\t\n\r'", true, out);
    EXPECT_EQ(out, "a&amp;&lt;&gt;&quot;&#9;&#10;&#13;'");
}

}  // namespace
