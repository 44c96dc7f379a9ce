/*
 * Pins the exact results of the stateless exchange helpers, mostly through tables of input and
 * expected output, with the edge cases beside the plain ones. XML cases pass through `parse_xml`
 * first, then `child_named` finds the fields element, and `walk_xfdf` appends its entries to a
 * caller's vector. Refusals are checked on both sides of the field nesting limit and just past the
 * node limit. The PDF object readers run against a small document built in memory.
 */
#include "xfdf/common.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "forms/read/test_docs.h"
#include "xfdf/format.h"

namespace {

using namespace dovel_xfdf;
using namespace dovel_xfdf::common;

TEST(DataFormat, FromExtension) {
    // Case is ignored, three spellings lead to `Format::Tab`, and the extension must come without
    // its point: ".xfdf" gives no format.
    const std::vector<std::pair<std::string, std::optional<Format>>> cases = {
        {"XFDF", Format::Xfdf}, {"fdf", Format::Fdf},   {"xml", Format::Xml}, {"CsV", Format::Csv},
        {"Txt", Format::Tab},   {"TSV", Format::Tab},   {"tab", Format::Tab}, {"xdp", Format::Xdp},
        {"pdf", std::nullopt},  {"", std::nullopt},     {".xfdf", std::nullopt}, {"x\xC3\x9Cml", std::nullopt},
    };
    for (const auto& [ext, want] : cases) {
        auto got = Format::from_extension(ext);
        // Presence is compared first because `*got` and `*want` may be read only when both hold a
        // value.
        ASSERT_EQ(got.has_value(), want.has_value()) << ext;
        if (got) {
            EXPECT_EQ(static_cast<int>(*got), static_cast<int>(*want)) << ext;
        }
    }
}

TEST(DataError, Messages) {
    EXPECT_EQ(DataError(DataError::NotFormData{}).message(), "this file isn't XFDF, FDF, XML or text form data");
    EXPECT_EQ(DataError::unreadable("x").message(), "the file can't be read: x");
    EXPECT_EQ(DataError(DataError::NoMatch{}).message(), "nothing in the file matches this document");
    EXPECT_EQ(DataError(DataError::FdfLimit{"objects"}).message(),
              "FDF export exceeds the objects limit; no data was exported");
    // The expected text is taken from the `CosError` itself, so this checks the pass-through and
    // not the wording.
    EXPECT_EQ(DataError(dovel_cos::CosError(dovel_cos::CosError::Missing{7})).message(),
              dovel_cos::CosError(dovel_cos::CosError::Missing{7}).message());
}

TEST(ExchangeHelpers, NumberText) {
    // Rounding comes before trimming: 0.123456 becomes "0.1235", while -0.00001 rounds to
    // "-0.0000", trims to "-0" and ends as "0". Trimming must stop at the point, or 100 would lose
    // its own zeros. Large values are written out in full, without an exponent.
    const std::vector<std::pair<double, std::string>> cases = {
        {1.5, "1.5"},       {2, "2"},          {100, "100"},
        {0.123456, "0.1235"}, {-0.00001, "0"}, {0.00004, "0"},
        {-0.00004, "0"},    {12.30001, "12.3"}, {1e21, "1000000000000000000000"},
        {-7.25, "-7.25"},   {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"}, {std::nan(""), "NaN"},
    };
    for (const auto& [x, want] : cases) EXPECT_EQ(n(x), want) << x;
}

TEST(ExchangeHelpers, XmlEscaping) {
    EXPECT_EQ(esc("a'b"), "a'b");
    // The explicit length 5 keeps the NUL inside the string; built from the bare literal it would
    // end after "x".
    EXPECT_EQ(esc(std::string("x\0y\vz", 5)), "xyz");
    // TAB, LF and CR become character references because an XML reader turns the raw characters
    // into spaces in attribute values.
    EXPECT_EQ(esc("\t\n\r\"&<>"), "&#9;&#10;&#13;&quot;&amp;&lt;&gt;");
    // The literals are split because "b" and "c" are hex digits and would otherwise extend the
    // escape before them. U+FFFD, next to the two dropped code points, is kept.
    EXPECT_EQ(esc("a\xEF\xBF\xBE" "b\xEF\xBF\xBF" "c\xEF\xBF\xBD"), "abc\xEF\xBF\xBD");
    EXPECT_EQ(esc("\xC3\xA9"), "\xC3\xA9");
}

TEST(ExchangeHelpers, NumberLists) {
    // A word that is no number is skipped, but a single infinite or NaN entry below empties the
    // whole list.
    EXPECT_EQ(csv("1, 2;3 x 4"), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_TRUE(csv("").empty());
    EXPECT_TRUE(csv("1 inf 2").empty());
    EXPECT_TRUE(csv("NaN").empty());
    EXPECT_TRUE(csv("1,Infinity").empty());
    EXPECT_EQ(csv("+1.5e1;-.5"), (std::vector<double>{15, -0.5}));
}

TEST(ExchangeHelpers, HexColours) {
    auto c = parse_hex("  ##ff8000 ");
    ASSERT_TRUE(c);
    EXPECT_DOUBLE_EQ((*c)[0], 1.0);
    // Hex 80 is 128, so the green part is 128/255, about 0.502.
    EXPECT_DOUBLE_EQ((*c)[1], 128 / 255.0);
    EXPECT_DOUBLE_EQ((*c)[2], 0.0);
    EXPECT_FALSE(parse_hex("#fff"));
    EXPECT_FALSE(parse_hex("#ff80001"));
    EXPECT_FALSE(parse_hex("#ff80g0"));
}

TEST(ExchangeHelpers, ObjectsRead) {
    auto doc = dovel_forms::read::testing::doc_of(
        {{10, "[1 2.5 (x) 3 0 R]"}, {11, "<< /R3 [0 0 1] /R4 [10 10 0 0] /RS [0 0 1 (a)] /RR 12 0 R /N (T\\351xt) "
                                        "/M /A#20b /I 3 >>"},
         {12, "[1 2 3 4]"}},
        "");
    auto arr = doc.get(10, 0);
    // The string and the reference add no number and don't void the list, unlike in `rect_strict`,
    // where the one string in /RS refuses the whole rectangle.
    EXPECT_EQ(nums_of(doc, arr.get()), (std::vector<double>{1, 2.5}));
    EXPECT_TRUE(nums_of(doc, nullptr).empty());
    auto d = doc.get(11, 0);
    const auto* dict = d->as_dict();
    ASSERT_TRUE(dict);
    EXPECT_FALSE(rect_strict(doc, dict->get("R3")));
    // The corners stay in array order; they are not sorted into lower left and upper right.
    EXPECT_EQ(rect_strict(doc, dict->get("R4")), (std::array<double, 4>{10, 10, 0, 0}));
    EXPECT_FALSE(rect_strict(doc, dict->get("RS")));
    EXPECT_EQ(rect_strict(doc, dict->get("RR")), (std::array<double, 4>{1, 2, 3, 4}));
    EXPECT_EQ(text_of(doc, *dict, "M"), "A b");
    EXPECT_FALSE(text_of(doc, *dict, "I"));
    EXPECT_FALSE(text_of(doc, *dict, "Missing"));
    EXPECT_EQ(text_of(doc, *dict, "N"), "T\xC3\xA9xt");
}

TEST(ExchangeHelpers, NestingDepth) {
    // Markup inside comments, CDATA and quoted attribute values doesn't count, stray end tags
    // don't take the depth below zero, and an unfinished tag such as "<b" still counts as a level.
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"<a><b/><c></c></a>", 2},
        {"<a><!-- <b><c><d> --></a>", 1},
        {"<a x='/>'><b/></a>", 2},
        {"</x></x></x><a/>", 1},
        {"<a><![CDATA[<b><c>]]></a>", 1},
        {"<?xml version='1.0'?><!DOCTYPE a><a><b></b></a>", 2},
        {"<a><b", 2},
        {"<a/ >", 1},
        {"", 0},
        {"<a><!-- never closed <b><c>", 1},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(xml_nesting_depth(text), want) << text;
    std::string deep;
    for (int i = 0; i < 1025; ++i) deep += "<e>";
    // 1025 is one past `kMaxDataNesting`: the count goes on beyond the limit instead of stopping
    // there.
    EXPECT_EQ(xml_nesting_depth(deep), 1025u);
}

std::vector<FieldEntry> walked(const std::string& xml) {
    pugi::xml_document d;
    EXPECT_TRUE(parse_xml(xml, d).has_value()) << xml;
    std::vector<FieldEntry> out;
    auto r = walk_xfdf(child_named(d.document_element(), "fields"), "", out, 0);
    // Non-fatal checks are used since gtest's ASSERT macros need a function returning void.
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return out;
}

TEST(ExchangeHelpers, XfdfFieldWalk) {
    EXPECT_EQ(walked("<xfdf><fields><field name='a'><field name='b'><value>1</value></field></field></fields></xfdf>"),
              (std::vector<FieldEntry>{{"a.b", {"1"}}}));
    // Prefixed and plain names mix freely. An empty field such as "e" still gives an entry without
    // values, whereas a field without a name is dropped together with its child "lost".
    EXPECT_EQ(walked("<x:xfdf xmlns:x='u'><x:fields><x:field name='a'><x:value>1</x:value><x:value>t<b>w</b>o</x:value>"
                     "</x:field><field name='e'/><field><field name='lost'/></field></x:fields></x:xfdf>"),
              (std::vector<FieldEntry>{{"a", {"1", "two"}}, {"e", {}}}));
    // A parent with its own value gives an entry besides its child's; "r", holding only rich text,
    // gives none.
    EXPECT_EQ(walked("<xfdf><fields><field name='p'><value>v</value><field name='c'><value>w</value></field></field>"
                     "<field name='r'><value-richtext>x</value-richtext></field></fields></xfdf>"),
              (std::vector<FieldEntry>{{"p", {"v"}}, {"p.c", {"w"}}}));
    auto nested = [](int levels) {
        std::string s = "<xfdf><fields>";
        for (int i = 0; i < levels; ++i) s += "<field name='f'>";
        s += "<value>v</value>";
        for (int i = 0; i < levels; ++i) s += "</field>";
        return s + "</fields></xfdf>";
    };
    pugi::xml_document d;
    // The outermost field is walked at depth 0, so 65 levels is the first count refused and 64 the
    // last accepted.
    ASSERT_TRUE(parse_xml(nested(65), d));
    std::vector<FieldEntry> out;
    auto deep = walk_xfdf(child_named(d.document_element(), "fields"), "", out, 0);
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message(), "the file can't be read: XFDF fields nest more than 64 deep");
    pugi::xml_document ok;
    ASSERT_TRUE(parse_xml(nested(64), ok));
    // `walk_xfdf` appends, so the vector is emptied before the size check below.
    out.clear();
    EXPECT_TRUE(walk_xfdf(child_named(ok.document_element(), "fields"), "", out, 0));
    // The 63 outer fields are pure parents; only the innermost one yields an entry.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].values, std::vector<std::string>{"v"});
}

TEST(ExchangeHelpers, XmlParseRefusals) {
    pugi::xml_document d;
    auto doctype = parse_xml("<?xml version='1.0'?><!DOCTYPE a [<!ENTITY x 'y'>]><a>&x;</a>", d);
    ASSERT_FALSE(doctype);
    pugi::xml_document d2;
    EXPECT_FALSE(parse_xml("<a><b></a>", d2));
    std::string many = "<r>";
    // Each "<e/>" takes 4 bytes, so the reserve covers all the elements and the root tags.
    many.reserve(2'000'010 * 4);
    for (int i = 0; i < 2'000'001; ++i) many += "<e/>";
    many += "</r>";
    pugi::xml_document d3;
    auto big = parse_xml(many, d3);
    ASSERT_FALSE(big);
    // `parse_xml` returns the bare detail, without the "the file can't be read: " that `DataError`
    // puts before it.
    EXPECT_EQ(big.error(), "the XML holds more than 2000000 nodes");
}

TEST(ExchangeText, DecodingHelpers) {
    const std::vector<std::uint8_t> bad = {'a', 0xFF, 'b', 0xC3, 0xA9, 0xE2, 0x82};
    // The cut-off sequence E2 82 at the end gives two U+FFFD, one for each byte.
    EXPECT_EQ(utf8_lossy(bad), "a\xEF\xBF\xBD" "b\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(body_of("\xEF\xBB\xBF\xEF\xBB\xBF \r\n<x"), "<x");
    EXPECT_EQ(parse_number("-12.5"), -12.5);
    EXPECT_FALSE(parse_number("-12 "));
    EXPECT_FALSE(parse_number("+-1"));
    EXPECT_TRUE(std::isinf(*parse_number("-inf")));
}

}  // namespace
