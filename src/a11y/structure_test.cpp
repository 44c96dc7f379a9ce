/*
 * Builds small PDFs in memory and checks the structure helpers on them, from finding the tree root
 * and walking its elements to reading marked-content ids and decoding page content. Documents made
 * with tagged take pairs of object number and source text, with object 5 as the structure tree
 * root. Tests that need their own page, a patched trailer or a very large tree go through
 * PdfBuilder and open_text instead. Loose dictionaries come from operands_of, which is given
 * content text closed by a dummy operator such as x, and the first operand is then used.
 */
#include "a11y/structure.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "a11y/test_docs.h"
#include "model/document_source.h"

namespace {

using namespace dovel_a11y::structure;
using dovel_a11y::test_docs::operands_of;
using dovel_a11y::test_docs::open_text;
using dovel_a11y::test_docs::tagged;
using dovel_testing::PdfBuilder;

// Reduces a walk result to object numbers in walk order, so one comparison checks both membership
// and order. Generations are dropped.
std::vector<std::uint32_t> ids(const std::vector<Element>& list) {
    std::vector<std::uint32_t> out;
    for (const auto& e : list) out.push_back(e.id.num);
    return out;
}

TEST(StructureRoot, FoundThroughAnIndirectCatalog) {
    const auto doc = tagged({{5, "<< /Type /StructTreeRoot /K 6 0 R >>"}, {6, "<< /S /P >>"}});
    ASSERT_TRUE(tree_root(doc));
    EXPECT_TRUE(tree_root(doc)->contains("K"));
    EXPECT_EQ(ids(elements(doc)), std::vector<std::uint32_t>{6});
}

TEST(StructureRoot, DirectCatalogOrMissingTreeGivesNothing) {
    // The trailer's /Root written as a direct dictionary.
    std::string text = PdfBuilder::minimal().build();
    const std::string from = "/Root 1 0 R";
    const auto at = text.find(from);
    // Without this guard a missing match would pass npos to replace, which throws
    // std::out_of_range instead of reporting a test failure.
    ASSERT_NE(at, std::string::npos);
    // The direct catalog does carry a /StructTreeRoot, so the missing root below comes from the
    // catalog being direct and not from an absent entry.
    text.replace(at, from.size(), "/Root << /Type /Catalog /Pages 2 0 R /StructTreeRoot << /K [] >> >>");
    const auto direct = open_text(text);
    EXPECT_FALSE(tree_root(direct));
    EXPECT_TRUE(elements(direct).empty());

    const auto untagged = open_text(PdfBuilder::minimal().build());
    EXPECT_FALSE(tree_root(untagged));
    EXPECT_TRUE(elements(untagged).empty());
    // A tree root that is not a dictionary.
    const auto number = tagged({{5, "42"}});
    EXPECT_FALSE(tree_root(number));
}

TEST(StructureTypes, RoleMapResolution) {
    // Object 7 is a bare name, there for the "Ref" role below to reach through a reference.
    const auto doc = tagged({{5, "<< /K [] >>"}, {7, "/P"}});
    const auto map = open_text(PdfBuilder::minimal().build());  // unused: role maps are given directly
    (void)map;
    dovel_cos::object::Dict roles;
    // P is standard already, so this entry must not turn it into H1. It also shows that MyPara
    // stops at P and does not go on to H1.
    roles.set("P", dovel_cos::object::Object::name("H1"));
    roles.set("MyPara", dovel_cos::object::Object::name("P"));
    // A and B name each other and X names itself. Resolution has to end by itself here, and each
    // name is expected back unchanged.
    roles.set("A", dovel_cos::object::Object::name("B"));
    roles.set("B", dovel_cos::object::Object::name("A"));
    roles.set("X", dovel_cos::object::Object::name("X"));
    // Role values that are a string or a number lead nowhere, so the looked-up name itself is the
    // result, even though the string spells P.
    roles.set("Str", dovel_cos::object::Object(dovel_cos::object::PdfString::from_bytes("P")));
    roles.set("Num", dovel_cos::object::Object(3));
    roles.set("Ref", dovel_cos::object::Object::reference(7, 0));
    roles.set("Deep", dovel_cos::object::Object::name("MyPara"));
    struct Case {
        const char* name;
        const char* want;
    };
    const Case cases[] = {{"P", "P"},     {"MyPara", "P"}, {"A", "A"},      {"B", "B"},       {"X", "X"},
                          {"Str", "Str"}, {"Num", "Num"},  {"Ref", "P"},    {"Deep", "P"},    {"Custom", "Custom"},
                          {"Figure", "Figure"}};
    for (const auto& c : cases) EXPECT_EQ(standard(doc, roles, c.name), c.want) << c.name;
    // A chain of 13 custom names ends at the 13th, not standard.
    dovel_cos::object::Dict chain;
    // Links C0 to C1, C1 to C2 and so on up to C12 to C13; the line after the loop links C13 to P.
    for (int i = 0; i < 13; ++i)
        chain.set("C" + std::to_string(i), dovel_cos::object::Object::name("C" + std::to_string(i + 1)));
    chain.set("C13", dovel_cos::object::Object::name("P"));
    // Twelve links are followed at most. From C0 that ends at C12, from C1 at C13, and from C2 the
    // twelfth link just reaches P.
    EXPECT_EQ(standard(doc, chain, "C0"), "C12");
    EXPECT_EQ(standard(doc, chain, "C1"), "C13");
    EXPECT_EQ(standard(doc, chain, "C2"), "P");
    EXPECT_TRUE(is_standard("Artifact"));
    EXPECT_TRUE(is_standard("DocumentFragment"));
    // Type names are case-sensitive: Figure is standard, figure is not.
    EXPECT_FALSE(is_standard("figure"));
}

TEST(StructureElements, DocumentOrderParentsPagesAndDepth) {
    // 6 Document (Pg 3) > [7 P, direct Div (/S) > [8 Span], 9 (no /S, skipped with its kids), 7 again]
    // 10 Sect without /Pg > 11 P.
    const auto doc = tagged({
        {5, "<< /Type /StructTreeRoot /K [6 0 R 10 0 R] >>"},
        {6, "<< /S /Document /Pg 3 0 R /K [7 0 R << /S /Div /K 8 0 R >> 9 0 R 7 0 R 3] >>"},
        {7, "<< /S /P /K 0 >>"},
        {8, "<< /S /Span /K 6 0 R >>"},
        {9, "<< /Type /MCR /K 12 0 R >>"},
        {10, "<< /S /Sect /K 11 0 R >>"},
        {11, "<< /S /P >>"},
        {12, "<< /S /P >>"},
    });
    const auto list = elements(doc);
    // Object 8 points back at its ancestor 6, and the last kid of 6 is the integer 3; neither adds
    // an entry. Object 12 hangs off 9 alone, so its absence shows that the walk does not go below
    // 9.
    ASSERT_EQ(ids(list), (std::vector<std::uint32_t>{6, 7, 8, 10, 11}));
    EXPECT_FALSE(list[0].parent);
    EXPECT_EQ(list[0].depth, 0u);
    EXPECT_EQ(list[1].parent, (ObjRef{6, 0}));
    EXPECT_EQ(list[1].depth, 1u);
    // Inside the direct Div: the enclosing indirect element is the parent, same depth.
    EXPECT_EQ(list[2].parent, (ObjRef{6, 0}));
    EXPECT_EQ(list[2].depth, 1u);
    // Neither 8 nor the Div around it has a /Pg, so page 3 is inherited from 6.
    EXPECT_EQ(list[2].page, (ObjRef{3, 0}));
    EXPECT_EQ(list[1].page, (ObjRef{3, 0}));
    // A page is inherited downwards and not from an earlier sibling: 10 follows 6 under the root
    // but does not take over its page 3.
    EXPECT_FALSE(list[3].page);
    EXPECT_FALSE(list[4].page);
    EXPECT_EQ(list[4].parent, (ObjRef{10, 0}));
    EXPECT_TRUE(list[0].dict.contains("S"));
}

TEST(StructureElements, SharedKidsAndCyclesListedOnce) {
    // Object 6 lists itself and the tree root, while 7 and 8 list each other, so a walk that did
    // not remember visited objects would never end.
    const auto doc = tagged({
        {5, "<< /K [6 0 R 7 0 R] >>"},
        {6, "<< /S /Div /K [8 0 R 6 0 R 5 0 R] >>"},
        {7, "<< /S /Div /Pg 3 0 R /K [8 0 R 9 0 R] >>"},
        {8, "<< /S /P /P 6 0 R /K 7 0 R >>"},
        {9, "[10 0 R]"},
        {10, "<< /S /Span >>"},
    });
    const auto list = elements(doc);
    ASSERT_EQ(ids(list), (std::vector<std::uint32_t>{6, 8, 7, 10}));
    // Object 8 is a kid of both 6 and 7. The first arrival, through 6, fixes its parent, depth and
    // page; through 7 it would have had page 3.
    EXPECT_EQ(list[1].parent, (ObjRef{6, 0}));
    EXPECT_EQ(list[1].depth, 1u);
    EXPECT_FALSE(list[1].page);
    // An element reached through a referenced array.
    EXPECT_EQ(list[3].parent, (ObjRef{7, 0}));
    // The referenced array 9 is no element, so 10 gets both its parent and its page from 7.
    EXPECT_EQ(list[3].page, (ObjRef{3, 0}));
}

TEST(StructureElements, DeepAndWideTreesStayBounded) {
    // A chain 20,000 deep, written as one object each.
    PdfBuilder pdf = PdfBuilder::minimal();
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 5 0 R >>");
    pdf.object(5, "<< /K 10 0 R >>");
    const int deep = 20000;
    // The elements take numbers 10 to 20009. The last one names 20010, which is not added here, so
    // the chain ends in a dangling reference.
    for (int i = 0; i < deep; ++i)
        pdf.object(10 + i, "<< /S /Div /K " + std::to_string(11 + i) + " 0 R >>");
    const auto doc = open_text(pdf.build());
    const auto list = elements(doc);
    ASSERT_EQ(list.size(), static_cast<std::size_t>(deep));
    // Depth counts from 0 at the first element, so the last of 20,000 is at 19,999. One level of
    // recursion per element would put such a depth on the call stack.
    EXPECT_EQ(list.back().depth, static_cast<std::uint64_t>(deep - 1));
}

TEST(StructureElements, StopsPastTheElementCap) {
    // 1,000,010 elements in one /K array: the list stops at 1,000,001.
    PdfBuilder pdf = PdfBuilder::minimal();
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 5 0 R >>");
    const std::uint32_t count = static_cast<std::uint32_t>(kMaxElements) + 10;
    std::string kids;
    // Twelve bytes cover the longest kid: the last number, 1000019, has seven digits and " 0 R "
    // adds five.
    kids.reserve(std::size_t{count} * 12);
    for (std::uint32_t i = 0; i < count; ++i) {
        kids += std::to_string(10 + i);
        kids += " 0 R ";
        pdf.object(10 + i, "<</S/P>>");
    }
    pdf.object(5, "<< /K [" + kids + "] >>");
    const auto list = elements(open_text(pdf.build()));
    // One entry more than the cap lets a caller tell a cut list from one that exactly fills it.
    ASSERT_EQ(list.size(), kMaxElements + 1);
    EXPECT_EQ(list.front().id.num, 10u);
    EXPECT_EQ(list.back().id.num, 10u + kMaxElements);
}

TEST(StructureMcids, OwnedKids) {
    // Objects 8, 9 and 10 are targets for the references in the cases: a bare id, an array of ids
    // and a marked-content reference.
    const auto doc = tagged({{5, "<< /K [] >>"}, {8, "5"}, {9, "[1 2]"}, {10, "<< /Type /MCR /MCID 4 >>"}});
    struct Case {
        const char* name;
        std::string element;
        std::vector<std::int64_t> want;
    };
    // A whole real counts as /MCID (2.0 gives 2), but a bare 3.0 in /K does not. References are
    // followed for items inside a /K array, yet a /K that is itself a reference to an array gives
    // nothing. Repeated ids stay repeated.
    const Case cases[] = {
        {"single integer", "<< /K 3 >>", {3}},
        {"array with MCR and real", "<< /K [1 << /Type /MCR /MCID 2.0 /Pg 3 0 R >> 3.0] >>", {1, 2}},
        {"MCR without Type", "<< /K << /MCID 2 >> >>", {}},
        {"reference to array", "<< /K 9 0 R >>", {}},
        {"referenced integer and MCR", "<< /K [8 0 R 10 0 R 7 7] >>", {5, 4, 7, 7}},
        {"no K", "<< /S /P >>", {}},
        {"OBJR ignored", "<< /K [<< /Type /OBJR /Obj 3 0 R >> 0] >>", {0}},
        {"fractional MCR", "<< /K << /Type /MCR /MCID 2.5 >> >>", {}},
    };
    for (const auto& c : cases) {
        const auto d = operands_of(c.element + " x");
        // Stops before d[0] is read from an empty vector.
        ASSERT_FALSE(d.empty()) << c.name;
        EXPECT_EQ(mcids(doc, *d[0].as_dict()), c.want) << c.name;
    }
}

TEST(StructureMcids, BdcPropertyLists) {
    const auto doc = tagged({{5, "<< /K [] >>"}, {8, "<< /MCID 9 >>"}});
    dovel_cos::object::Dict props;
    // The three entries cover a direct dictionary, a reference to one and a value that is no
    // dictionary.
    props.set("P1", operands_of("<< /MCID 7 >> x")[0]);
    props.set("P2", dovel_cos::object::Object::reference(8, 0));
    props.set("P3", dovel_cos::object::Object(4));
    struct Case {
        const char* content;
        std::optional<std::int64_t> want;
    };
    // A name operand is looked up in props, where P9 has no entry, while an inline dictionary is
    // read as it stands. An id of 2.0 gives 2 and 2.5 gives nothing.
    const Case cases[] = {
        {"/Span /P1 BDC", 7},         {"/Span /P2 BDC", 9},          {"/Span /P3 BDC", std::nullopt},
        {"/Span /P9 BDC", std::nullopt}, {"/P << /MCID 2.5 >> BDC", std::nullopt},
        {"/P << /MCID 2.0 >> BDC", 2}, {"/P BDC", std::nullopt},     {"/P (s) BDC", std::nullopt},
        {"/P << /Lang (en) >> BDC", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(bdc_mcid(doc, props, operands_of(c.content)), c.want) << c.content;
}

TEST(StructurePages, PropertiesAndChildStructure) {
    const auto doc = tagged({{5, "<< /K [] >>"}, {8, "<< /P1 << /MCID 1 >> >>"}, {9, "<< /S /P >>"},
                             {10, "[9 0 R]"}, {11, "<< /Type /MCR >>"}});
    const auto page = operands_of("<< /Resources << /Properties 8 0 R >> >> x")[0];
    EXPECT_TRUE(page_properties(doc, *page.as_dict()).contains("P1"));
    // /Resources that is not a dictionary gives an empty result, the same as no /Resources.
    EXPECT_TRUE(page_properties(doc, *operands_of("<< /Resources 4 >> x")[0].as_dict()).empty());
    EXPECT_TRUE(page_properties(doc, *operands_of("<< >> x")[0].as_dict()).empty());
    struct Case {
        const char* element;
        bool want;
    };
    // Direct arrays are searched even when nested, but an array behind a reference, as in object
    // 10, is not opened. A direct dictionary with /S counts as a child; a referenced
    // marked-content reference does not.
    const Case cases[] = {{"<< /K 9 0 R >>", true},       {"<< /K 10 0 R >>", false},
                          {"<< /K [0 [[9 0 R]]] >>", true}, {"<< /K << /S /Span >> >>", true},
                          {"<< /K 11 0 R >>", false},      {"<< /K [1 2] >>", false},
                          {"<< /S /P >>", false}};
    for (const auto& c : cases)
        EXPECT_EQ(has_child_structure(doc, *operands_of(std::string(c.element) + " x")[0].as_dict()), c.want)
            << c.element;
}

TEST(StructureContent, StreamsWithinABudget) {
    PdfBuilder pdf = PdfBuilder::minimal();
    // Of the four entries, 4 and 6 decode, 5 names an unknown filter and 7 is a string.
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents [4 0 R 5 0 R 6 0 R 7 0 R] >>");
    pdf.stream(4, "", "q");
    pdf.stream(5, "/Filter /NoSuchFilter", "data");
    pdf.stream(6, "", "Q");
    pdf.object(7, "(not a stream)");
    const auto doc = open_text(pdf.build());
    const auto pages = dovel_model::pages(doc);
    ASSERT_EQ(pages.size(), 1u);
    DecodeBudget budget = DecodeBudget::page();
    const auto bytes = page_content_within(doc, pages[0].dict, budget);
    // A space follows each decoded stream, so tokens on both sides of a boundary cannot run
    // together. Entries 5 and 7 add nothing, not even a space.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "q Q ");
    EXPECT_LT(budget.remaining, budget.total);

    const auto streams = decode_page_streams(doc, pages[0].dict);
    ASSERT_TRUE(streams);
    // Unlike the joined bytes, this list keeps one item per /Contents entry, so positions match
    // the array even where decoding failed.
    ASSERT_EQ(streams->size(), 4u);
    EXPECT_EQ((*streams)[0].entry, dovel_cos::object::Object::reference(4, 0));
    ASSERT_TRUE((*streams)[0].decoded);
    EXPECT_EQ((*streams)[0].decoded->read, Read::Whole);
    ASSERT_TRUE((*streams)[1].decoded);
    // An unknown filter still leaves a decoded record, marked as not whole; the string at index 3
    // has no record at all.
    EXPECT_NE((*streams)[1].decoded->read, Read::Whole);
    EXPECT_FALSE((*streams)[3].decoded);

    // A spent budget gives no bytes.
    DecodeBudget spent(0, 0);
    EXPECT_TRUE(page_content_within(doc, pages[0].dict, spent).empty());
}

TEST(StructureContent, DirectStreamAndNoContents) {
    const auto doc = tagged({{5, "<< /K [] >>"}});
    const auto page = operands_of("<< /Type /Page >> x")[0];
    // A page without /Contents is a success with an empty list, not an error.
    EXPECT_TRUE(decode_page_streams(doc, *page.as_dict())->empty());
    DecodeBudget budget = DecodeBudget::page();
    EXPECT_TRUE(page_content_within(doc, *page.as_dict(), budget).empty());
    // A page whose /Contents is a stream written directly.
    dovel_cos::object::Dict direct;
    direct.set("Contents", dovel_cos::object::Object(dovel_cos::object::Stream::from_raw({}, {'q', ' ', 'Q'})));
    const auto streams = decode_page_streams(doc, direct);
    ASSERT_TRUE(streams);
    ASSERT_EQ(streams->size(), 1u);
    // With no reference to name the stream, entry holds the stream object itself.
    EXPECT_TRUE((*streams)[0].entry.as_stream());
    ASSERT_TRUE((*streams)[0].decoded);
    EXPECT_EQ((*streams)[0].decoded->bytes, (std::vector<std::uint8_t>{'q', ' ', 'Q'}));
    // A number is no content.
    direct.set("Contents", dovel_cos::object::Object(5));
    EXPECT_TRUE(decode_page_streams(doc, direct)->empty());
}

}  // namespace
