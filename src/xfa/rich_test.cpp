// Rich text from XHTML: paragraphs, runs and their styles, plain text and
// the ids of embedded fields.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "xfa/parse.h"

namespace {

using namespace dovel_xfa::model;
namespace parse = dovel_xfa::parse;
using dovel_xfa::xml::Document;

// Binds the xfa prefix as well as the default namespace, so that the cases can write xfa:embed.
constexpr const char* kXhtml = "xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"";

// Wraps the fragment in a body element, which becomes the root that parse_rich walks from. The
// result owns its strings, so it may outlive the parsed document.
RichText rich_of(const std::string& inner) {
    auto d = Document::parse(fmt::format("<body {}>{}</body>", kXhtml, inner));
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void. The early return below does the stopping.
    EXPECT_TRUE(d.has_value()) << (d ? "" : d.error()) << inner;
    if (!d) return {};
    return parse::parse_rich(d->root());
}

// Gives one string per paragraph, with its runs joined. An embedded field shows as its id in
// braces, so a case can check where it stands among the text.
std::vector<std::string> texts(const RichText& r) {
    std::vector<std::string> out;
    for (const Paragraph& p : r.paragraphs) {
        std::string t;
        for (const Run& run : p.runs) t += run.embed ? "{" + *run.embed + "}" : run.text;
        out.push_back(t);
    }
    return out;
}

TEST(XfaRich, Paragraphs) {
    struct Case {
        const char* name;
        std::string xhtml;
        std::vector<std::string> paragraphs;
        std::string plain;
    };
    // White space between two p elements falls into the unflagged paragraph opened after the first
    // one, and is dropped as blank. With "A<br/><br/>B" the middle paragraph is empty but begun by
    // a break, so it stays. In "A<br/>" the same kind of paragraph comes last and is trimmed.
    const std::vector<Case> cases = {
        {"two paragraphs with white space between", "\n  <p>Hello</p>\n  <p>World</p>\n", {"Hello", "World"},
         "Hello\nWorld"},
        {"a trailing break is dropped", "<p>A<br/></p>", {"A"}, "A"},
        {"two breaks keep an empty paragraph", "<p>A<br/><br/>B</p>", {"A", "", "B"}, "A\n\nB"},
        {"text before the first paragraph", "lead<p>in</p>tail", {"lead", "in", "tail"}, "lead\nin\ntail"},
        {"white space only", "  \n ", {}, ""},
        {"div starts no paragraph", "<p>a<div>b</div>c</p>", {"abc"}, "abc"},
        {"unknown elements are transparent", "<p><strong>s</strong><em>e</em></p>", {"se"}, "se"},
        {"runs are not merged and keep their spaces", "<p> a <span>b </span></p>", {" a b "}, " a b "},
        {"nothing at all", "", {}, ""},
    };
    for (const Case& c : cases) {
        const RichText r = rich_of(c.xhtml);
        EXPECT_EQ(texts(r), c.paragraphs) << c.name;
        EXPECT_EQ(r.plain(), c.plain) << c.name;
    }
    // The joined text cannot show where runs end, so the count is checked here: " a " and "b "
    // stay two runs.
    EXPECT_EQ(rich_of("<p> a <span>b </span></p>").paragraphs[0].runs.size(), 2u);
    EXPECT_EQ(RichText{}.plain(), "");
}

TEST(XfaRich, Alignment) {
    struct Case {
        std::string style;
        std::optional<HAlign> align;
    };
    // "middle" is no alignment, so the search goes on to "right"; with left and then right, both
    // valid, the first is kept. A declaration without a colon is skipped, and white space around
    // the key is trimmed.
    const std::vector<Case> cases = {
        {"text-align:center", HAlign::Center},
        {"text-align: middle; text-align: right", HAlign::Right},
        {"TEXT-ALIGN:center", std::nullopt},
        {"color:red;text-align : justifyAll ;", HAlign::Justify},
        {"text-align", std::nullopt},
        {"text-align:left;text-align:right", HAlign::Left},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rich_of("<p style=\"" + c.style + "\">x</p>").paragraphs.at(0).align, c.align) << c.style;
    // The alignment belongs to the paragraph that p opens; the one a break starts has none.
    const RichText r = rich_of("<p style=\"text-align:center\">x<br/>y</p>");
    ASSERT_EQ(r.paragraphs.size(), 2u);
    EXPECT_EQ(r.paragraphs[0].align, HAlign::Center);
    EXPECT_FALSE(r.paragraphs[1].align);
}

TEST(XfaRich, Styles) {
    struct Case {
        const char* name;
        std::string xhtml;
        dovel_xfa::model::Run want;
    };
    // Builds the expected run. The text is fixed to "x", so each case must put exactly that inside
    // its markup.
    auto run = [](std::optional<double> size, std::optional<double> scale, std::optional<bool> bold,
                  std::optional<bool> italic, std::optional<bool> underline) {
        dovel_xfa::model::Run r;
        r.text = "x";
        r.size = size;
        r.scale = scale;
        r.bold = bold;
        r.italic = italic;
        r.underline = underline;
        return r;
    };
    const std::optional<double> none;
    // Unset differs from false: unset means no declaration touched the property, while false means
    // one was read and did not turn it on, as with font-weight:599.
    const std::optional<bool> unset;
    // 4294967296 is one past the largest 32-bit value, so it is not bold although it is above 600.
    // A bad size or scale ends as unset, even where an outer element gave a good size. In "normal
    // style" the u element sets the underline while its style attribute sets italic to false.
    const std::vector<Case> cases = {
        {"b overrides the style", "<b style=\"font-weight:normal\">x</b>", run(none, none, true, unset, unset)},
        {"weight 700", "<span style=\"font-weight:700\">x</span>", run(none, none, true, unset, unset)},
        {"weight 600", "<span style=\"font-weight:600\">x</span>", run(none, none, true, unset, unset)},
        {"weight +700", "<span style=\"font-weight:+700\">x</span>", run(none, none, true, unset, unset)},
        {"weight 599", "<span style=\"font-weight:599\">x</span>", run(none, none, false, unset, unset)},
        {"weight bolder", "<span style=\"font-weight:bolder\">x</span>", run(none, none, false, unset, unset)},
        {"weight empty", "<span style=\"font-weight:\">x</span>", run(none, none, false, unset, unset)},
        {"weight past 32 bits", "<span style=\"font-weight:4294967296\">x</span>", run(none, none, false, unset, unset)},
        {"a bad size unsets the inherited one",
         "<span style=\"font-size:12pt\"><span style=\"font-size:-3pt\">x</span></span>",
         run(none, none, unset, unset, unset)},
        {"sizes inherit", "<span style=\"font-size:12pt\"><i>x</i></span>", run(12, none, unset, true, unset)},
        {"underline anywhere", "<span style=\"text-decoration:underline line-through\">x</span>",
         run(none, none, unset, unset, true)},
        {"Underline is not", "<span style=\"text-decoration:Underline\">x</span>", run(none, none, unset, unset, false)},
        {"oblique", "<font style=\"font-style:oblique\">x</font>", run(none, none, unset, true, unset)},
        {"normal style", "<u style=\"font-style:normal\">x</u>", run(none, none, unset, false, true)},
        {"scale", "<span style=\"xfa-font-horizontal-scale:150%\">x</span>", run(none, 1.5, unset, unset, unset)},
        {"bad scale", "<span style=\"xfa-font-horizontal-scale:0\">x</span>", run(none, none, unset, unset, unset)},
        {"later declarations win", "<span style=\"font-size:10pt;font-size:11pt;color:red;font-family:x\">x</span>",
         run(11, none, unset, unset, unset)},
        {"keys are case-sensitive", "<span style=\"Font-Size:10pt\">x</span>", run(none, none, unset, unset, unset)},
    };
    for (const Case& c : cases) {
        const RichText r = rich_of("<p>" + c.xhtml + "</p>");
        // Fatal checks, because the lines below index the first paragraph and its first run.
        ASSERT_EQ(r.paragraphs.size(), 1u) << c.name;
        ASSERT_EQ(r.paragraphs[0].runs.size(), 1u) << c.name;
        EXPECT_EQ(r.paragraphs[0].runs[0], c.want) << c.name;
    }
}

TEST(XfaRich, LinksAndEmbeddedFields) {
    // Four runs come out: "o" under the outer link with its spaces trimmed, "i" whose empty href
    // keeps the outer link, "j" under its own link, and "n" after the outer element has closed,
    // with none.
    const RichText links = rich_of("<p><a href=\" http://a \">o<a href=\"\">i</a><a href=\"http://b\">j</a></a>n</p>");
    const auto& runs = links.paragraphs.at(0).runs;
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(*runs[0].link, "http://a");
    EXPECT_EQ(*runs[1].link, "http://a");
    // Compares the pointers, not the text: runs under one link share a single string.
    EXPECT_EQ(runs[0].link.get(), runs[1].link.get());
    EXPECT_EQ(*runs[2].link, "http://b");
    EXPECT_FALSE(runs[3].link);

    // Both leading # signs are stripped. The run has no text, yet its paragraph is kept because an
    // embed counts as visible.
    const RichText embedded = rich_of("<p><span xfa:embed=\"##f1\" xfa:embedType=\"uri\"/></p>");
    ASSERT_EQ(embedded.paragraphs.size(), 1u);
    ASSERT_EQ(embedded.paragraphs[0].runs.size(), 1u);
    EXPECT_EQ(embedded.paragraphs[0].runs[0].embed, "f1");
    EXPECT_EQ(embedded.paragraphs[0].runs[0].text, "");
    EXPECT_EQ(embedded.plain(), "");
    // Only styled elements embed; the run comes before the element's text.
    EXPECT_EQ(texts(rich_of("<p embed=\"no\">a<b embed=\"#x\">t</b><br embed=\"y\"/></p>")),
              (std::vector<std::string>{"a{x}t"}));
    // Stripping stops at the first character that is not #, so the leading space keeps the id
    // whole.
    EXPECT_EQ(texts(rich_of("<p><i embed=\" #y\"/></p>")), (std::vector<std::string>{"{ #y}"}));
}

// "kept" is read before the nested spans begin, so cutting them off must leave it in place and
// report nothing.
TEST(XfaRich, DeepNestingIsCutSilently) {
    std::string deep;
    for (int i = 0; i < 1000; ++i) deep += "<span>";
    deep += "lost";
    for (int i = 0; i < 1000; ++i) deep += "</span>";
    EXPECT_TRUE(rich_of("<p>kept" + deep + "</p>").plain() == "kept");
    // 64 spans below the paragraph are the deepest read: body's children are
    // at depth 1.
    std::string edge = "x";
    // The content of p is walked at depth 1 and each span adds one. With 63 spans the x is read at
    // depth 64; the extra span in the last check moves it to 65, where the walk returns at once.
    for (int i = 0; i < 63; ++i) edge = "<span>" + edge + "</span>";
    EXPECT_EQ(rich_of("<p>" + edge + "</p>").plain(), "x");
    EXPECT_EQ(rich_of("<p><span>" + edge + "</span></p>").plain(), "");
}

// Puts an embedded field in each place the collector looks: a draw, a field's caption, a member of
// an exclusion group, a field inside an area, and a page area. Each has its own id, so a missing
// one tells which branch failed.
TEST(XfaRich, EmbeddedIdsOfATemplate) {
    const std::string draw_rich =
        "<draw><value><exData contentType=\"text/html\"><body " + std::string(kXhtml) +
        "><p>Total <span xfa:embed=\"#total\"/></p></body></exData></value></draw>";
    const std::string text = fmt::format(
        "<template xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"r\">{}"
        "<field><caption><value><exData><body {}><span embed=\"cap\"/></body></exData></value></caption></field>"
        "<exclGroup><field><value><exData><body><b embed=\"g\"/></body></exData></value></field></exclGroup>"
        "<area><field><value><exData contentType=\"text/html\"><i embed=\"a\"/></exData></value></field></area>"
        "<pageSet><pageArea>{}</pageArea></pageSet></subform></template>",
        draw_rich, kXhtml, "<draw><value><exData><body><u embed=\"page\"/></body></exData></value></draw>");
    auto r = parse::parse(text);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->first.embedded, (std::set<std::string>{"a", "cap", "g", "page", "total"}));
    EXPECT_TRUE(r->first.embedded_paths.empty());
    // Nodes deeper than the walk goes add nothing.
    std::vector<Node> nodes;
    Subform s;
    Draw d;
    d.value = Value::Rich{rich_of("<p><span embed=\"deep\"/></p>")};
    s.children.emplace_back(d);
    nodes.emplace_back(s);
    std::set<std::string> ids;
    // Started at 64, the walk still visits the subform, but its children would be at 65 and are
    // cut. Started at 63, the draw is at 64, the last depth read.
    parse::collect_embedded(nodes, ids, 64);
    EXPECT_TRUE(ids.empty());
    parse::collect_embedded(nodes, ids, 63);
    EXPECT_EQ(ids, (std::set<std::string>{"deep"}));
}

}  // namespace
