/*
 * Runs the extension schema check on small packets built from strings and compares the findings,
 * turned into text lines, with the expected ones. packet wraps a container body in a complete XMP
 * packet, schema and the two entry constants supply well-formed parts, and each case leaves out or
 * alters one of them. lines parses the text, runs the check and renders the result, so a test
 * needs only a string and a list of lines.
 */
#include "preflight/xmp_extension.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "preflight/xmp.h"

namespace dovel_preflight::xmp_extension_test {

// All packets are checked under this one object, so repeats within a packet meet the same-object
// condition for being recorded once.
const xmp_extension::ObjRef kStream{12, 0};

// Binds the prefix pdfa to the same URI as pdfaSchema, which lets a case write schema entries with
// a prefix other than the required one and still have them found by namespace.
std::string packet(const std::string& container_body, const std::string& container_tag = "pdfaExtension:schemas") {
    return "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
           "<rdf:Description rdf:about='' xmlns:pdfaExtension='http://www.aiim.org/pdfa/ns/extension/' "
           "xmlns:pdfaSchema='http://www.aiim.org/pdfa/ns/schema#' "
           "xmlns:pdfaProperty='http://www.aiim.org/pdfa/ns/property#' "
           "xmlns:pdfaType='http://www.aiim.org/pdfa/ns/type#' xmlns:pdfaField='http://www.aiim.org/pdfa/ns/field#' "
           "xmlns:pdfa='http://www.aiim.org/pdfa/ns/schema#'><" +
           container_tag + ">" + container_body + "</" + container_tag + "></rdf:Description></rdf:RDF></x:xmpmeta>";
}

// Has all four required entries with content, so it adds no finding wherever it is used. With
// parseType='Resource' the rdf:li itself is the item that holds them.
const std::string kProperty =
    "<rdf:li rdf:parseType='Resource'><pdfaProperty:name>Sample</pdfaProperty:name>"
    "<pdfaProperty:valueType>Text</pdfaProperty:valueType><pdfaProperty:category>external</pdfaProperty:category>"
    "<pdfaProperty:description>d</pdfaProperty:description></rdf:li>";

// Adds nothing to the entries passed in, so whatever a case leaves out there is reported as
// missing.
std::string schema(const std::string& entries, const std::string& properties = kProperty) {
    return "<rdf:li rdf:parseType='Resource'>" + entries + "<pdfaSchema:property><rdf:Seq>" + properties +
           "</rdf:Seq></pdfaSchema:property></rdf:li>";
}

// The three entries a schema must have. The URI doubles as the schema's name in the expected
// lines, as name_of takes namespaceURI.
const std::string kEntries = "<pdfaSchema:schema>S</pdfaSchema:schema>"
                             "<pdfaSchema:namespaceURI>http://example.com/s/</pdfaSchema:namespaceURI>"
                             "<pdfaSchema:prefix>s</pdfaSchema:prefix>";

// The findings as lines: "missing schema|entry|item|empty", "bag found",
// "prefix written|namespace|prefix".
std::vector<std::string> lines(const std::string& text) {
    const auto tree = xmp::parse(text);
    // A packet that does not parse gives a line that matches no expectation, so a slip in a test
    // string fails instead of passing as "no findings".
    if (!tree) return {"no tree"};
    xmp_extension::Findings f;
    // The text goes in next to its tree because the written prefixes are read from it.
    xmp_extension::check(*tree, text, kStream, f);
    std::vector<std::string> out;
    // Grouped by kind, not by the order of the checks: a bag finding is recorded before the
    // missing entries of the same container but printed after them. Undescribed findings get no
    // line.
    for (const auto& m : f.missing)
        out.push_back(fmt::format("missing {}|{}|{}|{}", m.schema, m.entry, m.item.value_or("-"), m.empty));
    for (const auto& b : f.not_bag) out.push_back("bag " + b.found);
    for (const auto& p : f.prefix) out.push_back(fmt::format("prefix {}|{}|{}", p.written, p.namespace_, p.prefix));
    return out;
}

using V = std::vector<std::string>;

TEST(XmpExtension, Containers) {
    const std::string good = schema(kEntries);
    struct Case {
        std::string name, text;
        V want;
    };
    // The expected numbers and order follow from the walk. Two complete properties before a
    // nameless one make it "#3". The fields of Cell are examined before the next value type, so
    // "Cell/column" precedes "Row". That case also has no pdfaSchema:property, which is not a
    // required entry. The three pdfa: elements share prefix, namespace and object and so give one
    // line.
    const Case cases[] = {
        {"one well-formed schema", packet("<rdf:Bag>" + good + "</rdf:Bag>"), {}},
        {"a Seq: found and still examined",
         packet("<rdf:Seq>" + schema("<pdfaSchema:schema>S</pdfaSchema:schema>") + "</rdf:Seq>"),
         {"missing #1|pdfaSchema:namespaceURI|-|false", "missing #1|pdfaSchema:prefix|-|false", "bag rdf:Seq"}},
        {"two Bags", packet("<rdf:Bag/><rdf:Bag/>"), {"bag rdf:Bag, rdf:Bag"}},
        {"an empty container", packet(""), {"bag "}},
        {"no prefix", packet("<rdf:Bag>" + schema("<pdfaSchema:schema>S</pdfaSchema:schema><pdfaSchema:namespaceURI>"
                                                  "http://example.com/s/</pdfaSchema:namespaceURI>") + "</rdf:Bag>"),
         {"missing http://example.com/s/|pdfaSchema:prefix|-|false"}},
        {"a blank prefix; a blank schema is fine",
         packet("<rdf:Bag>" + schema("<pdfaSchema:schema> </pdfaSchema:schema><pdfaSchema:namespaceURI>"
                                     "http://example.com/s/</pdfaSchema:namespaceURI><pdfaSchema:prefix>  "
                                     "</pdfaSchema:prefix>") + "</rdf:Bag>"),
         {"missing http://example.com/s/|pdfaSchema:prefix|-|true"}},
        {"a property's valueType as an empty attribute",
         packet("<rdf:Bag>" +
                schema(kEntries, "<rdf:li><rdf:Description pdfaProperty:valueType='' pdfaProperty:name='P' "
                                 "pdfaProperty:category='internal' pdfaProperty:description=''/></rdf:li>") +
                "</rdf:Bag>"),
         {"missing http://example.com/s/|pdfaProperty:valueType|P|true"}},
        {"a valueType element with rdf:resource",
         packet("<rdf:Bag>" +
                schema(kEntries, "<rdf:li rdf:parseType='Resource'><pdfaProperty:name>P</pdfaProperty:name>"
                                 "<pdfaProperty:valueType rdf:resource='Text'/><pdfaProperty:category>internal"
                                 "</pdfaProperty:category><pdfaProperty:description/></rdf:li>") +
                "</rdf:Bag>"),
         {}},
        {"the third property without a name",
         packet("<rdf:Bag>" +
                schema(kEntries, kProperty + kProperty +
                                     "<rdf:li rdf:parseType='Resource'><pdfaProperty:valueType>Text"
                                     "</pdfaProperty:valueType><pdfaProperty:category>external</pdfaProperty:category>"
                                     "<pdfaProperty:description>d</pdfaProperty:description></rdf:li>") +
                "</rdf:Bag>"),
         {"missing http://example.com/s/|pdfaProperty:name|#3|false"}},
        {"a value type without a field; a field without a valueType",
         packet("<rdf:Bag><rdf:li rdf:parseType='Resource'>" + kEntries +
                "<pdfaSchema:valueType><rdf:Seq><rdf:li rdf:parseType='Resource'><pdfaType:type>Cell</pdfaType:type>"
                "<pdfaType:namespaceURI>http://example.com/t/</pdfaType:namespaceURI><pdfaType:prefix>t"
                "</pdfaType:prefix><pdfaType:description/><pdfaType:field><rdf:Seq><rdf:li rdf:parseType='Resource'>"
                "<pdfaField:name>column</pdfaField:name><pdfaField:description/></rdf:li></rdf:Seq></pdfaType:field>"
                "</rdf:li><rdf:li rdf:parseType='Resource'><pdfaType:type>Row</pdfaType:type><pdfaType:namespaceURI>"
                "http://example.com/t/</pdfaType:namespaceURI><pdfaType:prefix>t</pdfaType:prefix>"
                "<pdfaType:description/></rdf:li></rdf:Seq></pdfaSchema:valueType></rdf:li></rdf:Bag>"),
         {"missing http://example.com/s/|pdfaField:valueType|Cell/column|false",
          "missing http://example.com/s/|pdfaType:field|Row|false"}},
        {"the container written with another prefix, many times",
         packet("<rdf:Bag><rdf:li rdf:parseType='Resource'><pdfa:schema>S</pdfa:schema><pdfa:namespaceURI>"
                "http://example.com/s/</pdfa:namespaceURI><pdfa:prefix>s</pdfa:prefix></rdf:li></rdf:Bag>"),
         {"prefix pdfa|http://www.aiim.org/pdfa/ns/schema#|pdfaSchema"}},
        {"a schema without namespaceURI, first", packet("<rdf:Bag>" + schema("<pdfaSchema:prefix>s</pdfaSchema:prefix>"
                                                                          "<pdfaSchema:schema/>") + "</rdf:Bag>"),
         {"missing #1|pdfaSchema:namespaceURI|-|false"}},
    };
    // EXPECT lets the remaining cases run after a failure, and the case name tells which one it
    // was.
    for (const auto& c : cases) EXPECT_EQ(lines(c.text), c.want) << c.name;
}

TEST(XmpExtension, DefaultNamespaceAndNesting) {
    // The container takes its namespace from a plain xmlns, so its name has no colon and the
    // written prefix is empty. The single empty rdf:Bag is accepted and holds no schemas, which
    // leaves the prefix as the one finding.
    const std::string text =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description rdf:about=''><schemas xmlns='http://www.aiim.org/pdfa/ns/extension/'><rdf:Bag/></schemas>"
        "</rdf:Description></rdf:RDF></x:xmpmeta>";
    EXPECT_EQ(lines(text), (V{"prefix |http://www.aiim.org/pdfa/ns/extension/|pdfaExtension"}));
}

TEST(XmpExtension, FindingsAreCapped) {
    std::string schemas;
    // Each empty item lacks all three schema entries, so 600 items would give 1800 findings. The
    // cap is reached within item 334: 333 items give 999, and its first entry is the thousandth.
    for (int i = 0; i < 600; ++i) schemas += "<rdf:li rdf:parseType='Resource'/>";
    const auto got = lines(packet("<rdf:Bag>" + schemas + "</rdf:Bag>"));
    EXPECT_EQ(got.size(), 1000u);
    // The first item has no URI to be named by, and schema is the first entry asked for, so this
    // line shows that the earliest findings are the ones kept.
    EXPECT_EQ(got.front(), "missing #1|pdfaSchema:schema|-|false");
}

TEST(XmpExtension, LongNamesAreCut) {
    // Longer than the 200 characters of kMaxNameChars, so the schema's name has to be cut.
    const std::string uri(300, 'u');
    const auto got = lines(packet("<rdf:Bag>" + schema("<pdfaSchema:schema>S</pdfaSchema:schema><pdfaSchema:namespaceURI>" +
                                                       uri + "</pdfaSchema:namespaceURI>") + "</rdf:Bag>"));
    // ASSERT ends the test here on a wrong count, since got[0] must not be read from an empty
    // vector.
    ASSERT_EQ(got.size(), 1u);
    // The three bytes are the UTF-8 form of an ellipsis. It comes on top of the 200 characters
    // kept, so a cut name is 201 characters long.
    EXPECT_EQ(got[0], "missing " + std::string(200, 'u') + "\xE2\x80\xA6|pdfaSchema:prefix|-|false");
}

}  // namespace dovel_preflight::xmp_extension_test
