/*
 * These tests drive the XFA data import and export code from both ends. Parsing tests hand XML
 * text straight to `parse_data_file` and check the resulting nodes or the exact error text, and
 * others call `import_node` and `serialize_node` directly. The export, import and picture tests
 * build a small PDF in memory with `open_form`, run one operation on the opened document and
 * compare the text it returns or the stream it wrote. Expected strings are compared to the byte,
 * so a change in attribute order, prefixes or line ends in the writer fails here.
 */
#include "xfa/data/import.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "testing/pdf_builder.h"
#include "xfa/data/write.h"

namespace {

namespace import_tests {

using dovel_cos::document::Document;
using dovel_cos::object::ObjRef;
using dovel_testing::PdfBuilder;
using namespace dovel_xfa::data;
using import::ImportNode;

const std::string kNs = "http://www.xfa.org/schema/xfa-data/1.0/";
const std::string kTemplate =
    "<template xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform "
    "name=\"form1\"><field name=\"a\"/>"
    "</subform></template>";

// Wraps `data` without adding any white space, so the result serves both as an input packet and as
// the exact expected output.
std::string datasets(const std::string& data) {
    return "<xfa:datasets xmlns:xfa=\"" + kNs + "\"><xfa:data>" + data +
           "</xfa:data></xfa:datasets>";
}

// Builds a PDF without pages whose /XFA array pairs packet names with streams. Objects 5 and 6 are
// written whatever `xfa` says, so a test leaves a packet out of the form by not naming it in the
// array.
Document open_form(const std::string& packet,
                   const std::string& xfa = "[(template) 5 0 R (datasets) 6 0 R]") {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 3 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.object(3, "<< /Fields [] /XFA " + xfa + " >>");
    b.stream(5, "", kTemplate);
    b.stream(6, "", packet);
    const std::string bytes = b.build();
    auto doc = Document::open(
        std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()));
    EXPECT_TRUE(doc.has_value());
    return std::move(*doc);
}

// The reference must name a stream that can be decoded, because each step is dereferenced
// unchecked.
std::string stream_text(const Document& doc, ObjRef ref) {
    const auto o = doc.get(ref.num, ref.generation);
    auto bytes = o->as_stream()->decoded();
    return std::string(bytes->begin(), bytes->end());
}

// Folds success and failure into one string, so a test can compare either outcome with a single
// expectation. "(read)" stands for success.
std::string error_of(std::string_view text, std::optional<std::string_view> root = std::nullopt) {
    auto r = import::parse_data_file(text, root);
    return r ? std::string("(read)") : r.error().message();
}

TEST(XfaImport, DataFileShapes) {
    auto bare = import::parse_data_file("<form1><name>Ann</name></form1>", std::nullopt);
    ASSERT_TRUE(bare);
    ASSERT_EQ(bare->size(), 1u);
    EXPECT_EQ((*bare)[0].name, "form1");
    ASSERT_EQ((*bare)[0].children.size(), 1u);
    EXPECT_EQ((*bare)[0].children[0].text, "Ann");
    auto data = import::parse_data_file("<xfa:data xmlns:xfa=\"" + kNs + "\"><form1/></xfa:data>",
                                        std::nullopt);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->size(), 1u);
    auto plain = import::parse_data_file("<data><a/><b/></data>", std::nullopt);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->size(), 2u);
    // Two UTF-8 byte order marks in a row come before the XDP root, and both have to be skipped.
    // The datasets are then found inside the XDP wrapper, and the given root name matches the
    // element within them.
    auto xdp = import::parse_data_file(
        "\xEF\xBB\xBF\xEF\xBB\xBF<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\">" +
            datasets("<form1>x</form1>") + "</xdp:xdp>",
        "form1");
    ASSERT_TRUE(xdp);
    EXPECT_EQ((*xdp)[0].text, "x");
}

TEST(XfaImport, DataFileRefusals) {
    struct Case {
        std::string text;
        std::optional<std::string> root;
        std::string error;
    };
    std::string deep;
    // 65 nested elements are one more than the 64 levels allowed.
    for (int i = 0; i < 65; ++i) deep += "<a>";
    for (int i = 0; i < 65; ++i) deep += "</a>";
    const std::vector<Case> cases = {
        {"<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><xfa:datasets xmlns:xfa=\"" + kNs +
             "\"/></xdp:xdp>",
         std::nullopt, "the datasets hold no data element"},
        {"<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"/>", std::nullopt,
         "the XDP holds no datasets"},
        {"<form2/>", "form1", "the data file's root is <form2>; this form's data root is <form1>"},
        {"<form1 xmlns=\"urn:own\"/>", std::nullopt, "<form1> is not XFA form data"},
        {"<a><b></a>", std::nullopt, "the data file is not XML: "},
        {"<!DOCTYPE a><a/>", std::nullopt, "the data file is not XML: document type declarations"},
        {"<x:a/>", std::nullopt, "the data file is not XML: the prefix x is not declared"},
        {deep, std::nullopt, "the data file nests more than 64 levels deep"},
    };
    // Only the start of each message is compared, since the XML errors go on with details from the
    // parser.
    for (const Case& c : cases)
        EXPECT_TRUE(error_of(c.text, c.root).starts_with(c.error)) << error_of(c.text, c.root);
    // The document refused above for its root name is read when no root name is asked for.
    EXPECT_EQ(error_of("<form2/>"), "(read)");
    // The size limit: exactly 16 MiB is read, one byte more is refused.
    std::string big = "<a>" + std::string(import::kMaxDataFile - 7, 'x') + "</a>";
    EXPECT_EQ(error_of(big), "(read)");
    // The extra byte goes right after the opening tag, so the text stays well-formed and the size
    // alone can cause the refusal.
    big.insert(3, "y");
    EXPECT_EQ(error_of(big), "the data file is larger than 16 MB");
}

TEST(XfaImport, NodeBudgets) {
    std::string many = "<r>";
    for (int i = 0; i < 1000000; ++i) many += "<a/>";
    many += "</r>";
    // 1,000,001 elements: the reader's node limit refuses them first.
    EXPECT_TRUE(error_of(many).starts_with(
        "the data file is not XML: the text holds more than 1000000 nodes"));
    auto doc = dovel_xfa::xml::Document::parse("<r a=\"12345\">text<b/></r>");
    ASSERT_TRUE(doc);
    import::ImportBudget budget{1, 1000};
    EXPECT_EQ(import::import_node(doc->root(), 0, budget).error().message(),
              "the data file holds too many nodes");
    // Nine bytes are too few, because this document costs twelve, as the sum at the end of the
    // test shows.
    budget = {10, 9};
    EXPECT_EQ(import::import_node(doc->root(), 0, budget).error().message(),
              "the data file expands to more than 64 MB");
    budget = {10, 1000};
    auto node = import::import_node(doc->root(), 0, budget);
    ASSERT_TRUE(node);
    // The charge is 12 bytes: 1 for the name r, 1 for the attribute name a, 5 for its value, 4 for
    // "text" and 1 for the name b. Markup such as brackets and quotes costs nothing.
    EXPECT_EQ(budget.bytes, 1000u - 1 - 1 - 5 - 4 - 1);
}

TEST(XfaImport, TextOfImportedElements) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // White space alone is dropped when the element has child elements but kept when it has none.
    // Text with other characters keeps its spaces either way, and a comment in the middle doesn't
    // split the text.
    const std::vector<Case> cases = {
        {"<a> <b/> </a>", ""},         {"<a> x <b/></a>", " x "},         {"<a>  </a>", "  "},
        {"<a>1<!-- c -->2</a>", "12"}, {"<a><![CDATA[<x>]]></a>", "<x>"},
    };
    for (const Case& c : cases) {
        auto nodes = import::parse_data_file(c.text, std::nullopt);
        ASSERT_TRUE(nodes) << c.text;
        EXPECT_EQ((*nodes)[0].text, c.expected) << c.text;
    }
}

TEST(XfaImport, SerializedNodes) {
    // An element in a foreign namespace declares its prefix itself, and its attribute in the same
    // namespace shares that prefix. The child declares n0 again instead of relying on its parent.
    ImportNode foreign{
        "f", "urn:x", {{std::string("urn:x"), "k", "v"}}, "", {{"c", "urn:x", {}, "", {}}}};
    std::string out;
    import::serialize_node(foreign, "xfa", out, 0);
    EXPECT_EQ(out, "<n0:f xmlns:n0=\"urn:x\" n0:k=\"v\"><n0:c xmlns:n0=\"urn:x\"/></n0:f>");
    // The name is split into two literals because a hex escape takes in all hex digits that
    // follow, and the letter e is one. The two bytes of the sharp s come out as a single
    // underscore. The xml prefix needs no declaration, and the data namespace takes the prefix
    // passed in.
    ImportNode named{
        "Stra\xC3\x9F"
        "e",
        std::nullopt,
        {{std::string("http://www.w3.org/XML/1998/namespace"), "lang", "de"},
         {std::string(kNs), "dataNode", "dataGroup"}},
        "a<b",
        {}};
    out.clear();
    import::serialize_node(named, "p", out, 0);
    EXPECT_EQ(out, "<Stra_e xml:lang=\"de\" p:dataNode=\"dataGroup\">a&lt;b</Stra_e>");
    ImportNode wide{"w", std::nullopt, {}, "", {}};
    for (int i = 0; i < 300; ++i)
        wide.attributes.emplace_back(std::nullopt, fmt::format("a{}", i), "1");
    out.clear();
    import::serialize_node(wide, "xfa", out, 0);
    // Of the 300 attributes a0 to a299, the first 256 are written and the rest are left out.
    EXPECT_NE(out.find(" a255=\"1\""), std::string::npos);
    EXPECT_EQ(out.find(" a256="), std::string::npos);
}

TEST(XfaImport, ExportAsXmlAndXdp) {
    struct Case {
        const char* what;
        std::string packet;
        bool xdp;
        std::string href;
        std::string expected;
    };
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const std::string xdp_head = head + "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\">\n";
    // A single data root becomes the root of the exported file, while several elements are wrapped
    // in xfa:data. Prefixes the packet uses without declaring are declared on the output root. A
    // packet with no datasets element, or one that isn't valid UTF-8, exports as empty datasets.
    const std::vector<Case> cases = {
        {"one data root", datasets("<form1 a=\"1\"><x>&amp;</x></form1>"), false, "",
         head + "<form1 xmlns:xfa=\"" + kNs + "\" a=\"1\"><x>&amp;</x></form1>\n"},
        {"two elements", datasets("<a/><b/>"), false, "",
         head + "<xfa:data xmlns:xfa=\"" + kNs + "\"><a/><b/></xfa:data>\n"},
        {"undeclared prefix", "<xfa:datasets><xfa:data><f/></xfa:data></xfa:datasets>", false, "",
         head + "<f xmlns:xfa=\"" + kNs + "\" xmlns:xdp=\"http://ns.adobe.com/xdp/\"/>\n"},
        {"xdp", datasets("<f/>"), true, "a&b.pdf",
         xdp_head + datasets("<f/>") +
             "\n<pdf href=\"a&amp;b.pdf\" xmlns=\"http://ns.adobe.com/xdp/pdf/\"/>\n</xdp:xdp>\n"},
        {"no datasets element", "<other/>", true, "d.pdf",
         xdp_head + datasets("") +
             "\n<pdf href=\"d.pdf\" xmlns=\"http://ns.adobe.com/xdp/pdf/\"/>\n</xdp:xdp>\n"},
        {"not text", "<a>\xFF</a>", false, "", head + datasets("") + "\n"},
    };
    for (const Case& c : cases) {
        Document doc = open_form(c.packet);
        auto out = import::export_data(doc, c.xdp, c.href);
        ASSERT_TRUE(out) << c.what << ": " << out.error().message();
        EXPECT_EQ(*out, c.expected) << c.what;
    }
    // Malformed XML is an error, unlike the undecodable bytes above, which export as empty
    // datasets.
    Document broken = open_form("<a><b></a>");
    EXPECT_EQ(import::export_data(broken, false, "").error().message(),
              "the XFA data could not be read");
    // This catalog has no /AcroForm entry, so there is no XFA to export.
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    const std::string bytes = b.build();
    auto plain = Document::open(
        std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()));
    EXPECT_EQ(import::export_data(*plain, true, "").error().message(),
              "the document is not an XFA form");
}

TEST(XfaImport, ImportIntoTheDatasets) {
    // The line breaks and spaces around form1 are part of the input so that the comparison below
    // shows they don't survive the import.
    Document doc = open_form(datasets("\n  <form1><a>1</a></form1>\n"));
    auto out =
        import::import_data(doc, "<form1><a>2</a><b x=\"1\"/></form1>", "form1", std::nullopt);
    ASSERT_TRUE(out) << out.error().message();
    // The count matches the three elements form1, a and b.
    EXPECT_EQ(out->count, 3u);
    ASSERT_TRUE(out->stream);
    EXPECT_EQ(stream_text(doc, *out->stream), datasets("<form1><a>2</a><b x=\"1\"/></form1>"));
    // A form without a datasets packet cannot take an import.
    Document none = open_form("", "[(template) 5 0 R]");
    EXPECT_EQ(import::import_data(none, "<form1/>", std::nullopt, std::nullopt).error().message(),
              "the data could not be written");
}

TEST(XfaImport, Pictures) {
    Document doc = open_form(datasets("<form1><a>1</a></form1>"));
    const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G'};
    // The path names an img element that doesn't exist yet, so the write has to create it after a.
    // The semicolon, space and equals sign are dropped from the content type, and the four bytes
    // become eight base64 characters with padding.
    auto out = import::write_data_image(doc, DataPath{{"form1", 0}, {"img", 0}},
                                        "image/png; charset=x", png, std::nullopt);
    ASSERT_TRUE(out && out->written);
    EXPECT_EQ(
        stream_text(doc, *out->stream),
        datasets(
            "<form1><a>1</a><img xfa:contentType=\"image/pngcharsetx\">iVBORw==</img></form1>"));
    EXPECT_EQ(import::write_data_image(doc, {}, "", png, std::nullopt).error().message(),
              "a picture needs a data path");
    // Exactly `kMaxPicture` bytes are accepted, and one byte more is refused below.
    const std::vector<std::uint8_t> largest(import::kMaxPicture, 1);
    EXPECT_TRUE(import::write_data_image(doc, DataPath{{"form1", 0}, {"a", 0}}, "image/png",
                                         largest, out->stream));
    const std::vector<std::uint8_t> larger(import::kMaxPicture + 1, 1);
    EXPECT_EQ(
        import::write_data_image(doc, DataPath{{"form1", 0}, {"a", 0}}, "", larger, std::nullopt)
            .error()
            .message(),
        "the picture is larger than 8 MB");
}

}  // namespace import_tests

}  // namespace
