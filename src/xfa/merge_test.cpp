/*
 * Runs changes to form data through the merge and compares the resulting text byte for byte,
 * together with its warnings. Most tests wrap their data with `packet`, address nodes with `path`
 * and pass wants through `merged`; imports, pictures and removals go to `merge_all` directly. A
 * result without text can mean that nothing had to change or that the change was refused, so tests
 * of refusals also look at the warnings.
 */
#include "xfa/data/merge.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "xfa/data/import.h"
#include "xfa/data/path.h"

namespace {

namespace merge_tests {

using namespace dovel_xfa::data;
using merge::DatasetsChange;
using values::Want;

const std::string kNs = "http://www.xfa.org/schema/xfa-data/1.0/";

// The xfa prefix is declared on the datasets element, so an expected mark such as `xfa:dataNode`
// needs no declaration of its own.
std::string packet(const std::string& data) {
    return "<xfa:datasets xmlns:xfa=\"" + kNs + "\"><xfa:data>" + data +
           "</xfa:data></xfa:datasets>";
}

// Each step is a name and a zero-based index among the siblings of that name: `{"a", 0}, {"b", 2}`
// is the third b in the first a.
DataPath path(std::initializer_list<std::pair<const char*, std::uint64_t>> steps) {
    DataPath p;
    for (auto [n, i] : steps) p.push_back({n, i});
    return p;
}

Want want(DataPath p, std::string value, bool instance = false) {
    // Braces evaluate their members left to right, so the last step's name is read before `p` is
    // moved from. Warnings show this name: a want for f/s appears as som.s.
    return Want{"som." + (p.empty() ? std::string("data") : p.back().name), std::move(p),
                std::move(value), instance};
}

DatasetsChange values_change(std::vector<Want> wants) {
    return DatasetsChange{DatasetsChange::Values{std::move(wants)}};
}

// Gives `depth` elements, each inside the one before, and no text.
std::string nested(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<a>";
    for (int i = 0; i < depth; ++i) s += "</a>";
    return s;
}

// Passes all wants as one Values change, so they share one merge. `whole` tells whether the text
// is a complete document or a fragment that may use the xfa prefix undeclared.
std::optional<std::string> merged(const std::string& text, std::vector<Want> wants,
                                  std::vector<std::string>& warnings, bool whole = false) {
    return merge::merge_all(text, whole, {values_change(std::move(wants))}, warnings);
}

TEST(XfaMerge, ValuesAreWrittenAsMinimalEdits) {
    struct Case {
        const char* what;
        std::string data;
        std::vector<Want> wants;
        std::optional<std::string> expected;  // the data element's new content; none: no change
    };
    // An index past the existing nodes creates those between as empty elements: b 2 beside one b
    // adds two. Of two wants for one missing node the last value stands. In a group of value
    // elements each line is one value and empty lines are dropped, so "1\n\n3" gives 1 and 3. An
    // element with children is compared by its joined text, so `a<b>c</b>` already equals "ac" and
    // stays. An empty value makes a missing node only with the instance mark, and with that mark
    // it leaves the text of an existing node alone.
    const std::vector<Case> cases = {
        {"plain value",
         "<f><a>1</a></f>",
         {want(path({{"f", 0}, {"a", 0}}), "2")},
         "<f><a>2</a></f>"},
        {"self-closing", "<f><a/></f>", {want(path({{"f", 0}, {"a", 0}}), "x")}, "<f><a>x</a></f>"},
        {"self-closing with attributes",
         "<f><a b=\"1\" /></f>",
         {want(path({{"f", 0}, {"a", 0}}), "x")},
         "<f><a b=\"1\" >x</a></f>"},
        {"equal value", "<f><a>1</a></f>", {want(path({{"f", 0}, {"a", 0}}), "1")}, std::nullopt},
        {"escaped",
         "<f><a>1</a></f>",
         {want(path({{"f", 0}, {"a", 0}}), "<&")},
         "<f><a>&lt;&amp;</a></f>"},
        {"missing instances follow existing ones",
         "<a><b>1</b></a>",
         {want(path({{"a", 0}, {"b", 2}}), "v")},
         "<a><b>1</b><b></b><b>v</b></a>"},
        {"two wants for one missing node",
         "<f></f>",
         {want(path({{"f", 0}, {"n", 0}}), "1"), want(path({{"f", 0}, {"n", 0}}), "2")},
         "<f><n>2</n></f>"},
        {"value group rewritten",
         "<f><value>1</value><value>2</value></f>",
         {want(path({{"f", 0}}), "1\n\n3")},
         "<f><value>1</value><value>3</value></f>"},
        {"value group keeps carriage returns",
         "<f><value>1</value></f>",
         {want(path({{"f", 0}}), "1\r\n2")},
         "<f><value>1&#xD;</value><value>2</value></f>"},
        {"value group emptied gets the mark",
         "<f><value>1</value></f>",
         {want(path({{"f", 0}}), "")},
         "<f xfa:dataNode=\"dataGroup\"></f>"},
        {"empty value with the instance mark leaves a node",
         "<f>x</f>",
         {want(path({{"f", 0}}), "", true)},
         std::nullopt},
        {"empty value with the instance mark makes a node",
         "<f>x</f>",
         {want(path({{"g", 0}}), "", true)},
         "<f>x</f><g></g>"},
        {"empty value without the mark makes nothing",
         "<f>x</f>",
         {want(path({{"g", 0}}), "")},
         std::nullopt},
        {"empty value without the mark empties",
         "<f>x</f>",
         {want(path({{"f", 0}}), "")},
         "<f></f>"},
        {"structured content equal to the value",
         "<f>a<b>c</b></f>",
         {want(path({{"f", 0}}), "ac")},
         std::nullopt},
        {"attribute holding >",
         "<f><a t=\"x>y\">1</a></f>",
         {want(path({{"f", 0}, {"a", 0}}), "2")},
         "<f><a t=\"x>y\">2</a></f>"},
        {"comment kept outside the value",
         "<f><!-- c --><a>1</a></f>",
         {want(path({{"f", 0}, {"a", 0}}), "2")},
         "<f><!-- c --><a>2</a></f>"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> warnings;
        // Input and expectation go through the same wrapper, so a change outside the data element
        // fails the comparison too.
        auto out = merged(packet(c.data), c.wants, warnings);
        if (c.expected)
            EXPECT_EQ(out, packet(*c.expected)) << c.what;
        else
            EXPECT_FALSE(out.has_value()) << c.what << ": " << out.value_or("");
    }
}

TEST(XfaMerge, UntouchedBytesStay) {
    // The mixed quotes, the double space between attributes, the tabs and the processing
    // instruction would not all survive parsing and writing the document anew. They stay because
    // only the bytes of the value are replaced.
    const std::string text = "<?xml version=\"1.0\"?>\n<!-- head -->\n<xfa:datasets xmlns:xfa='" +
                             kNs +
                             "'>\n\t<xfa:data>\n\t\t<form1 b='2'  "
                             "a=\"1\">\n\t\t\t<name>Old</name>\n\t\t\t<?pi x?>\n\t\t</form1>\n"
                             "\t</xfa:data>\n</xfa:datasets>\n";
    std::vector<std::string> warnings;
    auto out = merged(text, {want(path({{"form1", 0}, {"name", 0}}), "New")}, warnings);
    ASSERT_TRUE(out);
    std::string expected = text;
    expected.replace(expected.find("Old"), 3, "New");
    EXPECT_EQ(*out, expected);
    EXPECT_TRUE(warnings.empty());
}

TEST(XfaMerge, WarningsNameTheFields) {
    std::vector<std::string> warnings;
    // For an existing node the first want is kept: a becomes 2 and the 3 is reported. The text of
    // s cannot be replaced without losing the element x, so s stays as it is. The bytes EF BF BF
    // are U+FFFF, which XML does not allow; the rest of that value is still written.
    auto out = merged(packet("<f><a>1</a><s>t<x/></s></f>"),
                      {want(path({{"f", 0}, {"a", 0}}), "2"), want(path({{"f", 0}, {"a", 0}}), "3"),
                       want(path({{"f", 0}, {"s", 0}}), "other"),
                       want(path({{"f", 0}, {"c", 0}}), "a\xEF\xBF\xBF")},
                      warnings);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, packet("<f><a>2</a><s>t<x/></s><c>a</c></f>"));
    // Warnings are grouped by kind and do not follow the order of the wants: the second want for a
    // comes before the others but is reported last.
    EXPECT_EQ(warnings,
              (std::vector<std::string>{
                  "XFA data not written for fields whose data node holds structured content: som.s",
                  "Characters XML can't hold were left out of the XFA data of: som.c",
                  "XFA data not written for fields bound to the same data node as another field"}));
}

TEST(XfaMerge, PrefixForTheGroupMark) {
    std::vector<std::string> warnings;
    // A prefix bound to the data namespace is used; otherwise the first
    // free dvxfa prefix is declared.
    auto a =
        merged("<datasets xmlns=\"" + kNs + "\"><data><f><value>1</value></f></data></datasets>",
               {want(path({{"f", 0}}), "")}, warnings);
    ASSERT_TRUE(a);
    EXPECT_NE(a->find("<f xmlns:dvxfa=\"" + kNs + "\" dvxfa:dataNode=\"dataGroup\"></f>"),
              std::string::npos)
        << *a;
    // The prefix x comes from an element outside datasets, so bindings are looked up through all
    // the ancestors of the node.
    auto b = merged(
        "<d xmlns:x=\"" + kNs + "\"><datasets><data><f><value>1</value></f></data></datasets></d>",
        {want(path({{"f", 0}}), "")}, warnings);
    ASSERT_TRUE(b);
    EXPECT_NE(b->find("<f x:dataNode=\"dataGroup\"></f>"), std::string::npos) << *b;
    // Here dvxfa is already bound to another namespace. Declaring it again on f would change its
    // meaning inside f, so the next free name, dvxfa1, is taken.
    auto c = merged(
        "<xfa:datasets xmlns=\"" + kNs + "\" xmlns:xfa=\"" + kNs +
            "\"><xfa:data xmlns:dvxfa=\"urn:x\"><f><value>1</value></f></xfa:data></xfa:datasets>",
        {want(path({{"f", 0}}), "")}, warnings);
    ASSERT_TRUE(c);
    EXPECT_NE(c->find("<f xmlns:dvxfa1=\"" + kNs + "\" dvxfa1:dataNode=\"dataGroup\"></f>"),
              std::string::npos)
        << *c;
}

TEST(XfaMerge, FragmentsAreReadThroughTheWrapper) {
    // Pins the length of the text set before a fragment, so that a change to the wrapper shows up
    // here.
    EXPECT_EQ(merge::wrap_head().size(), 101u);
    // The fragment uses xfa without declaring it, and the merge can read it only because the
    // wrapper supplies the binding. Nothing of the wrapper may appear in the result.
    const std::string fragment = "<xfa:datasets><xfa:data><f>1</f></xfa:data></xfa:datasets>";
    std::vector<std::string> warnings;
    auto out = merged(fragment, {want(path({{"f", 0}}), "2")}, warnings);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "<xfa:datasets><xfa:data><f>2</f></xfa:data></xfa:datasets>");
    EXPECT_TRUE(merge::readable(*out, false, warnings));
    // The same text taken as a whole document gets no wrapper, so its undeclared prefix makes it
    // unreadable.
    EXPECT_FALSE(merge::readable(*out, true, warnings));
    EXPECT_EQ(warnings.back(),
              "The XFA data would not be well-formed XML after this change; it was not written");
}

TEST(XfaMerge, TextsThatCannotBeMergedAreLeftWithTheirWarning) {
    struct Case {
        const char* what;
        std::string text;
        bool whole;
        std::string warning;
    };
    // With datasets and data around it, `nested(1023)` makes 1,025 levels. Each text must give
    // exactly one warning, and only its start is compared, since the reader's own message can
    // follow in the parentheses.
    const std::vector<Case> cases = {
        {"too deep", packet(nested(1023)), false,
         "The XFA data nests XML elements deeper than the reader accepts; the field values were "
         "not written to it"},
        {"not XML", "<a><b></a>", false, "The XFA data could not be read ("},
        {"doctype", "<!DOCTYPE a><a/>", false,
         "The XFA data could not be read (document type declarations"},
        {"no datasets", "<a/>", false,
         "The XFA datasets packet holds no datasets element; the field values were not written to "
         "it"},
        {"undeclared prefix in a whole document", "<xfa:datasets/>", true,
         "The XFA data could not be read ("},
    };
    for (const Case& c : cases) {
        std::vector<std::string> warnings;
        EXPECT_FALSE(merged(c.text, {want(path({{"f", 0}}), "v")}, warnings, c.whole)) << c.what;
        ASSERT_EQ(warnings.size(), 1u) << c.what;
        EXPECT_TRUE(warnings[0].starts_with(c.warning)) << c.what << ": " << warnings[0];
    }
}

TEST(XfaMerge, MissingDatasetsAndDataAreMade) {
    std::vector<std::string> warnings;
    const std::string xdp = "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><template/></xdp:xdp>";
    // Even a change without wants makes the missing datasets and data elements, as the last child
    // of the document element.
    auto a = merged(xdp, {}, warnings, true);
    ASSERT_TRUE(a);
    EXPECT_EQ(
        *a,
        "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><template/><xfa:datasets xmlns:xfa=\"" +
            kNs + "\"><xfa:data></xfa:data></xfa:datasets></xdp:xdp>");
    // Here datasets exists and only data is missing; it is made inside datasets under the same
    // prefix, and the value then goes into it.
    auto b = merged("<xfa:datasets xmlns:xfa=\"" + kNs + "\"></xfa:datasets>",
                    {want(path({{"f", 0}}), "1")}, warnings);
    ASSERT_TRUE(b);
    EXPECT_EQ(
        *b, "<xfa:datasets xmlns:xfa=\"" + kNs + "\"><xfa:data><f>1</f></xfa:data></xfa:datasets>");
    EXPECT_TRUE(warnings.empty());
    // Remove and Picture do nothing there.
    EXPECT_FALSE(merge::merge_all("<xfa:datasets xmlns:xfa=\"" + kNs + "\"/>", false,
                                  {DatasetsChange{DatasetsChange::Remove{path({{"f", 0}})}}},
                                  warnings));
}

TEST(XfaMerge, RemoveTakesTheWhiteSpaceBefore) {
    // The line break and indent before the removed element go with it, so no blank line is left
    // between the first and the third a.
    const std::string text = packet("\n  <r>\n    <a>1</a>\n    <a>2</a>\n    <a>3</a>\n  </r>\n");
    std::vector<std::string> warnings;
    auto out = merge::merge_all(
        text, false, {DatasetsChange{DatasetsChange::Remove{path({{"r", 0}, {"a", 1}})}}},
        warnings);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, packet("\n  <r>\n    <a>1</a>\n    <a>3</a>\n  </r>\n"));
    // With three a elements, index 5 names none; removing a missing node is no change, and nothing
    // is created for it.
    EXPECT_FALSE(merge::merge_all(
        text, false, {DatasetsChange{DatasetsChange::Remove{path({{"r", 0}, {"a", 5}})}}},
        warnings));
}

TEST(XfaMerge, ImportReplacesTheDataContent) {
    import::ImportNode form{"form1", std::nullopt, {}, "", {
                                { "a",
                                  std::nullopt,
                                  {},
                                  "1 & 2",
                                  {} }
                            }};
    std::vector<std::string> warnings;
    // The same change is applied to both texts below. It takes the place of all earlier content,
    // and the text of the nodes is escaped on writing: "1 & 2" becomes "1 &amp; 2".
    const std::vector<DatasetsChange> change = {DatasetsChange{DatasetsChange::Import{{form}}}};
    EXPECT_EQ(merge::merge_all(packet("<old/>"), false, change, warnings),
              packet("<form1><a>1 &amp; 2</a></form1>"));
    // The data element itself is written anew: its attribute k is gone, and the self-closing tag
    // has become a start and an end tag.
    EXPECT_EQ(merge::merge_all(
                  "<xfa:datasets xmlns:xfa=\"" + kNs + "\"><xfa:data k=\"1\"/></xfa:datasets>",
                  false, change, warnings),
              packet("<form1><a>1 &amp; 2</a></form1>"));
    EXPECT_TRUE(warnings.empty());
}

TEST(XfaMerge, PictureReplacesItsNode) {
    std::vector<std::string> warnings;
    // The order matters: the first change makes the img node, which an empty value does only with
    // the instance mark, and the second then replaces that node with the picture.
    const std::vector<DatasetsChange> change = {
        DatasetsChange{DatasetsChange::Values{{want(path({{"f", 0}, {"img", 0}}), "", true)}}},
        DatasetsChange{DatasetsChange::Picture{path({{"f", 0}, {"img", 0}}), "image/png", "QUJD"}}};
    EXPECT_EQ(merge::merge_all(packet("<f/>"), false, change, warnings),
              packet("<f><img xfa:contentType=\"image/png\">QUJD</img></f>"));
    // No xfa prefix is in scope in this fragment, so the new img declares it. The old element is
    // replaced with its attributes, which is why `a` is gone.
    EXPECT_EQ(merge::merge_all("<datasets><data><f><img a=\"1\">old</img></f></data></datasets>",
                               false, change, warnings),
              "<datasets><data><f><img xmlns:xfa=\"" + kNs +
                  "\" xfa:contentType=\"image/png\">QUJD</img></f></data>"
                  "</datasets>");
    EXPECT_TRUE(warnings.empty());
    // The Picture change alone is used here. An img with a child element is left as it is, and the
    // warning names it by its path, since a picture carries no field name as a want does.
    EXPECT_FALSE(merge::merge_all(packet("<f><img><x/></img></f>"), false, {change[1]}, warnings));
    EXPECT_EQ(warnings, (std::vector<std::string>{"XFA data not written for fields whose data node "
                                                  "holds structured content: f[0].img[0]"}));
}

TEST(XfaMerge, EditsThatCannotApplyDropTheWholeChange) {
    // Apply through a whole merge: a character boundary inside a value is
    // never produced by the merge itself, so the checks are those of the
    // edit operations on odd ranges.
    const std::string text = "<a>\xC3\xA9</a>";
    // The text is 9 bytes long, so an end of 10 lies outside it.
    EXPECT_FALSE(merge::replace_edit(text, {0, text.size() + 1}, "x"));
    // The two bytes of the letter are at offsets 3 and 4, so a range ending at 4 would cut it in
    // half.
    EXPECT_FALSE(merge::replace_edit(text, {0, 4}, "x"));
    // The quote is never closed, so the `>` belongs to the attribute value and the start tag has
    // no end to append behind.
    EXPECT_FALSE(merge::append_edit("<a b=\"1>", {0, 8}, "x"));
    EXPECT_EQ(merge::qname("<a:b c>", {0, 7}), "a:b");
    EXPECT_FALSE(merge::qname("<>", {0, 2}));
    // An edit holds its new text and the range it replaces: bytes 2 to 4 are the `/>`, which gives
    // way to `>x</a>`.
    EXPECT_EQ(merge::replace_edit("<a/>", {0, 4}, "x"), (merge::Edit{">x</a>", 2, 4}));
    // An equal start and end make an insertion: offset 4 is just before `</a>`, after the existing
    // content.
    EXPECT_EQ(merge::append_edit("<a>1</a>", {0, 8}, "<b/>"), (merge::Edit{"<b/>", 4, 4}));
}

TEST(XfaMerge, ReadableLimit) {
    std::vector<std::string> warnings;
    // The tags `<a>` and `</a>` take 7 bytes, so the text is exactly as long as the limit, which
    // is still accepted; the one byte inserted below is too many.
    std::string text = "<a>" + std::string(merge::kMaxText - 7, 'x') + "</a>";
    ASSERT_EQ(text.size(), merge::kMaxText);
    EXPECT_TRUE(merge::readable(text, false, warnings));
    text.insert(3, "y");
    EXPECT_FALSE(merge::readable(text, false, warnings));
    EXPECT_EQ(
        warnings,
        (std::vector<std::string>{"The XFA data would be larger than 48 MB; it was not written"}));
}

TEST(XfaMerge, CreationBudgetIsShared) {
    std::vector<Want> wants;
    // The three wants name the same missing node, whose 9,001 elements are made once. Charged for
    // each want they would come to 27,003, and nothing would be left for g.
    for (int i = 0; i < 3; ++i) wants.push_back(want(path({{"f", 0}, {"r", 9000}}), "v"));
    wants.push_back(want(path({{"g", 0}, {"r", 9000}}), "w"));
    wants.push_back(want(path({{"h", 0}, {"r", 9000}}), "w"));
    std::vector<std::string> warnings;
    auto out = merged(packet("<f/><g/><h/>"), wants, warnings);
    ASSERT_TRUE(out);
    // 9,001 elements under f, 9,001 under g; h is past the 20,000.
    EXPECT_EQ(warnings, (std::vector<std::string>{"XFA data not written for fields whose data path "
                                                  "is too deep or repeats too often: som.r"}));
    // The budget belongs to the whole merge and not to one parent: f and g use 18,002, and another
    // 9,001 for h would go past it.
    EXPECT_NE(out->find("<g><r></r>"), std::string::npos);
    // None of the elements for h are made, not even as many as would still fit; its self-closing
    // tag has merely become a start and an end tag.
    EXPECT_NE(out->find("<h></h>"), std::string::npos);
}

}  // namespace merge_tests

}  // namespace
