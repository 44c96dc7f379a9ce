/*
 * Pins down how XMP packets are scanned, parsed and searched, and how PDF dates and Info entries
 * become text. The first tests fix the exact limits of the scan and what the parser refuses, then
 * look at the tree it builds: namespaces, byte ranges into the packet, and nodes that survive a
 * move. The later ones cover the lookups on top, where an identifier comes from the tree if the
 * packet parses and from a plain text search if it does not. Most expectations are tables of input
 * and wanted result, in which an empty optional and an empty string are different answers.
 */
#include "preflight/xmp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cos/document/document.h"
#include "testing/pdf_builder.h"

namespace {

using namespace dovel_preflight;

// Builds depth elements inside each other with the outermost one counted, so nested(1) is
// "<a></a>".
std::string nested(std::size_t depth) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += "<a>";
    for (std::size_t i = 0; i < depth; ++i) s += "</a>";
    return s;
}

// Numbers the names x0, x1 and so on because XML forbids a repeated attribute in one tag; equal
// names would make parse refuse the packet for a reason other than the count.
std::string attributes(std::size_t count) {
    std::string s = "<a";
    for (std::size_t i = 0; i < count; ++i) s += " x" + std::to_string(i) + "='1'";
    return s + "/>";
}

TEST(XmpParse, NestingAndAttributeLimits) {
    // 1024 is the deepest nesting accepted. prescan names the reason for a refusal, while parse
    // only returns an empty result, so both are asked about 1025.
    EXPECT_TRUE(xmp::parse(nested(1024)).has_value());
    EXPECT_EQ(xmp::prescan(nested(1025)), xmp::Scan::TooDeep);
    EXPECT_FALSE(xmp::parse(nested(1025)).has_value());
    // Empty-element tags, comments, CDATA and instructions holding '<' do not deepen.
    std::string flat = "<r>";
    // Each of the 2000 rounds holds four constructs; if one of them raised the depth without
    // lowering it again, the total would pass 1024.
    for (int i = 0; i < 2000; ++i) flat += "<e/><!-- <x> --><![CDATA[<y>]]><?p <z>?>";
    flat += "</r>";
    EXPECT_TRUE(xmp::parse(flat).has_value());

    EXPECT_TRUE(xmp::parse(attributes(128)).has_value());
    EXPECT_EQ(xmp::prescan(attributes(129)), xmp::Scan::TooManyTagAttributes);
    std::string many = "<r>";
    // 41 tags of 100 attributes make 4100, over the total of 4096, while each tag stays below the
    // limit of 128 per tag. This way only the total can be the cause.
    for (int i = 0; i < 41; ++i) many += attributes(100);
    many += "</r>";
    EXPECT_EQ(xmp::prescan(many), xmp::Scan::TooManyAttributes);
    // 4096 in all is still accepted.
    std::string all = "<r>";
    for (int i = 0; i < 32; ++i) all += attributes(128);
    all += "</r>";
    EXPECT_EQ(xmp::prescan(all), xmp::Scan::Accepted);
    // An '=' inside a quoted value is not an attribute.
    EXPECT_EQ(xmp::prescan("<a x='" + std::string(500, '=') + "' y=\"==\"/>"), xmp::Scan::Accepted);
    // A start tag without its end stops the scan without refusing.
    EXPECT_EQ(xmp::prescan("<a b='>"), xmp::Scan::Accepted);
}

TEST(XmpParse, RefusedPackets) {
    const char* cases[] = {
        "<!DOCTYPE x [<!ENTITY a 'b'>]><x/>",  // document type declaration
        "<p:x/>",                               // unbound prefix
        "<a><b></a>",                           // not well-formed
        "<a/><b/>",                             // two document elements
        "text<a/>",                             // text outside the element
        "",
    };
    for (const char* c : cases) EXPECT_FALSE(xmp::parse(c).has_value()) << c;
    std::string big = "<r>";
    // These elements are flat and carry no attributes, so neither the nesting limit nor the
    // attribute limits can refuse them; their sheer number does.
    for (int i = 0; i < 100000; ++i) big += "<e/>";
    big += "</r>";
    EXPECT_FALSE(xmp::parse(big).has_value());
}

TEST(XmpParse, NamespacesAndNameRanges) {
    const std::string packet =
        "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
        "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description xmlns:pdfaid='http://www.aiim.org/pdfa/ns/id/' pdfaid:part='2'/>"
        "</rdf:RDF></x:xmpmeta>";
    const auto tree = xmp::parse(packet);
    ASSERT_TRUE(tree.has_value());
    // Points into tree->nodes and is valid only as long as the tree is neither changed nor
    // destroyed.
    const xmp::Node* description = nullptr;
    for (const auto& n : tree->nodes) {
        if (n.kind == xmp::Node::Kind::Element && n.local() == "Description") description = &n;
    }
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(description->ns(), "http://www.w3.org/1999/02/22-rdf-syntax-ns#");
    // A name is a range of byte offsets into the original packet, end excluded, and it includes
    // the prefix.
    EXPECT_EQ(packet.substr(description->name().begin, description->name().end - description->name().begin),
              "rdf:Description");
    // Namespace declarations stay in the attribute list in written order: index 0 is xmlns:pdfaid
    // and index 1 is pdfaid:part.
    ASSERT_EQ(description->attributes().size(), 2u);
    const auto& part = description->attributes()[1];
    EXPECT_EQ(part.ns, xmp::kPdfaId);
    EXPECT_EQ(part.local, "part");
    EXPECT_EQ(packet.substr(part.name.begin, part.name.end - part.name.begin), "pdfaid:part");
    // The line break between the instruction and the element leaves no node of its own.
    EXPECT_EQ(tree->root().children().size(), 2u);  // the instruction and the element
}

// Ends inside the start tag of rdf:Description, so a case can add attributes first. Each case must
// then supply the closing '>' before any content or kTail.
const std::string kHead =
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
    "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
    "xmlns:pdfaid='http://www.aiim.org/pdfa/ns/id/' "
    "xmlns:pdfuaid='http://www.aiim.org/pdfua/ns/id/' xmlns:dc='http://purl.org/dc/elements/1.1/'";
const std::string kTail = "</rdf:Description></rdf:RDF></x:xmpmeta>";


// Nodes read the packet's bytes through the tree's store: they must stay
// right when the tree moves, for texts the reader rewrote in place (entities,
// line ends), composed instruction texts and names whose prefix is too long
// to note in the node.
TEST(XmpParse, NodesAfterTheTreeMoves) {
    const std::string long_prefix(70000, 'p');
    const std::string packet = "<?xpacket begin=''?><a xmlns:" + long_prefix + "='urn:long' xmlns:s='urn:s'>" +
                               "x &amp; y\r\nz<!--note--><" + long_prefix + ":b/><s:c/><![CDATA[<d>]]></a>";
    auto parsed = xmp::parse(packet);
    ASSERT_TRUE(parsed.has_value());
    std::vector<xmp::Tree> trees;
    trees.push_back(std::move(*parsed));
    // Drops the moved-from source, so the nodes cannot be reading through it by accident.
    parsed.reset();
    // Each pass hands the live tree from the last slot to a new last slot; afterwards only
    // trees.back() holds the content, and the slots before it are moved-from.
    for (int i = 0; i < 8; ++i) trees.push_back(std::move(trees.back()));  // the vector grows and moves them
    const xmp::Tree& tree = trees.back();
    std::vector<std::string> seen;
    for (const auto& n : tree.nodes) {
        switch (n.kind) {
            case xmp::Node::Kind::Element:
                // Writes the namespace, the prefix length, the local name and the byte length of
                // the whole name. For s:c that is "element urn:s 1 c 3". Lengths stand in for the
                // long prefix to keep failure output readable.
                seen.push_back("element " + std::string(n.ns()) + " " + std::to_string(n.prefix().size()) + " " +
                               std::string(n.local()) + " " + std::to_string(n.name().end - n.name().begin));
                break;
            case xmp::Node::Kind::Root: seen.push_back("root " + std::to_string(n.children().size())); break;
            default: seen.push_back("text " + std::string(n.text())); break;
        }
    }
    // The nodes lie in document order. The entity has become '&' and the CR LF pair a single line
    // feed, while the long name measures 70000 + 1 + 1 = 70002 bytes. The element a has no
    // namespace, hence the two spaces in its line.
    const std::vector<std::string> want = {
        "root 2",
        "text xpacket begin=''",
        "element  0 a 1",
        "text x & y\nz",
        "text note",
        "element urn:long 70000 b 70002",
        "element urn:s 1 c 3",
        "text <d>",
    };
    EXPECT_EQ(seen, want);
    // Child 0 of the root is the instruction, so the document element is child 1.
    const auto& a = tree.at(tree.root().children()[1]);
    ASSERT_EQ(a.attributes().size(), 2u);
    EXPECT_EQ(a.attributes()[0].ns, xmp::kXmlns);
    EXPECT_EQ(a.attributes()[0].local, long_prefix);
    EXPECT_EQ(a.attributes()[1].value, "urn:s");
    // The text, the comment, the two elements and the CDATA section.
    EXPECT_EQ(a.children().size(), 5u);
    for (const auto c : a.children()) EXPECT_EQ(tree.at(c).parent, tree.root().children()[1]);
}
TEST(XmpIdentifier, AttributeElementAndTextForms) {
    struct Case {
        std::string packet;
        std::string_view ns;
        std::optional<std::string> want;
    };
    // Values are trimmed of Unicode white space too, such as the em space E2 80 83; its literal is
    // split so that the following 3 is not read as part of the hex escape. An element holding only
    // blanks gives an empty string, but one with no content, or with a comment before its text,
    // gives no value. In the text search a namespace without a usual prefix finds nothing, even if
    // the packet uses one.
    const Case cases[] = {
        {kHead + " pdfaid:part='2'>" + kTail, xmp::kPdfaId, "2"},
        {kHead + "><pdfaid:part> 2 </pdfaid:part>" + kTail, xmp::kPdfaId, "2"},
        {kHead + "><pdfaid:part>\xE2\x80\x83" "3\n</pdfaid:part>" + kTail, xmp::kPdfaId, "3"},
        {kHead + "><pdfaid:part><!-- c -->2</pdfaid:part>" + kTail, xmp::kPdfaId, std::nullopt},
        {kHead + "><pdfaid:part/>" + kTail, xmp::kPdfaId, std::nullopt},
        {kHead + "><pdfaid:part>   </pdfaid:part>" + kTail, xmp::kPdfaId, ""},
        {kHead + "><pdfuaid:part>1</pdfuaid:part>" + kTail, xmp::kPdfuaId, "1"},
        {kHead + "><pdfuaid:part>1</pdfuaid:part>" + kTail, xmp::kPdfaId, std::nullopt},
        // The first match in document order decides; the attribute comes first.
        {kHead + " pdfaid:part='3'><pdfaid:part>1</pdfaid:part>" + kTail, xmp::kPdfaId, "3"},
        // Same local name in another namespace does not count.
        {kHead + " xmlns:o='urn:other' o:part='9'>" + kTail, xmp::kPdfaId, std::nullopt},
        // Not well-formed: text search with the usual prefix.
        {"<a><b pdfaid:part=\"2\"></a>", xmp::kPdfaId, "2"},
        {"<a><pdfaid:part> 3 </pdfaid:part><b></a>", xmp::kPdfaId, "3"},
        {"<a><pdfuaid:part>1</pdfuaid:part><b></a>", xmp::kPdfuaId, "1"},
        {"<a><o:part>1</o:part><b></a>", "urn:other", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(xmp::identifier(c.packet, c.ns, "part"), c.want) << c.packet;
    }
    // The blanks alone reach kMaxPacketBytes, so the whole packet is over it. No value comes back
    // although the attribute stands near the start: the text search does not step in for an
    // oversized packet.
    const std::string huge = kHead + " pdfaid:part='2'>" + std::string(xmp::kMaxPacketBytes, ' ') + kTail;
    EXPECT_EQ(xmp::identifier(huge, xmp::kPdfaId, "part"), std::nullopt);
}

TEST(XmpValue, TextSearchForms) {
    struct Case {
        std::string packet;
        std::optional<std::string> want;
    };
    // A quoted value ends at the next quote of the same kind, so 'it''s' gives "it". Entities are
    // resolved once, turning &amp;lt; into &lt;. For the element form the first rdf:li wins over
    // later languages, and a start tag with attributes is not matched.
    const Case cases[] = {
        {"<d dc:title=\"A &amp;lt; B\"/>", "A &lt; B"},
        {"<d dc:title='it''s'/>", "it"},
        {"<d dc:title=\"open/>", std::nullopt},
        {"<dc:title><rdf:Alt><rdf:li xml:lang='x-default'> One &amp; </rdf:li>"
         "<rdf:li xml:lang='de'>Zwei</rdf:li></rdf:Alt></dc:title>",
         "One &"},
        {"<dc:title>  plain  </dc:title>", "plain"},
        {"<dc:title a='1'>with attributes</dc:title>", std::nullopt},
        {"<dc:title>no end", std::nullopt},
        {"<dc:title><rdf:li no close</dc:title>", std::nullopt},
        {"nothing here", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(xmp::value(c.packet, "dc:title"), c.want) << c.packet;
}

TEST(XmpText, EscapesAndDates) {
    // Replacement is a single pass: the '&' made from &amp; does not combine with the "lt;" after
    // it. Numeric references are left as they are.
    EXPECT_EQ(xmp::unescape("&amp;lt; &lt;&gt;&quot;&apos; &#38;"), "&lt; <>\"' &#38;");
    // The apostrophe is kept, so the result fits element text and double-quoted attributes, but
    // not single-quoted ones.
    EXPECT_EQ(xmp::esc("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e'f");
    struct Case {
        const char* in;
        std::optional<std::string> want;
    };
    // Missing parts are filled in: month and day with 01, time with zeros, zone with Z. A year
    // shorter than four digits gives nothing. A sign without digits becomes +00:00, and an
    // incomplete minute field, as in +013, becomes 00. Month 13 is carried over as written, since
    // this is a conversion and not a calendar check.
    const Case dates[] = {
        {"D:2024", "2024-01-01T00:00:00Z"},
        {"D:202", std::nullopt},
        {"   D:D:20240102", "2024-01-02T00:00:00Z"},
        {"D:20240102030405-08'00", "2024-01-02T03:04:05-08:00"},
        {"D:20240102030405+", "2024-01-02T03:04:05+00:00"},
        {"D:20241302", "2024-13-02T00:00:00Z"},
        {"D:20240305143000+01'00'", "2024-03-05T14:30:00+01:00"},
        {"D:20240305143000Z", "2024-03-05T14:30:00Z"},
        {"D:20240305143000+013", "2024-03-05T14:30:00+01:00"},
        {"D:", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& c : dates) EXPECT_EQ(xmp::iso_date(c.in), c.want) << c.in;
}

TEST(XmpInfo, EntriesAsText) {
    auto pdf = dovel_testing::PdfBuilder::minimal();
    // Octal 374 is the single byte for u with diaeresis and must come out as the two UTF-8 bytes
    // C3 BC. The hex string in object 10 starts with the UTF-16 mark FE FF and is reached through
    // a reference. An empty string and a name both count as no entry.
    pdf.object(9, "<< /Title (T\\374tel) /Empty () /Named /N /Ref 10 0 R >>");
    pdf.object(10, "<FEFF0041>");
    pdf.trailer("/Info 9 0 R");
    const auto text = pdf.build();
    auto doc = dovel_cos::document::Document::open(
        std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(xmp::info(*doc, "Title"), "T\xC3\xBCtel");
    EXPECT_EQ(xmp::info(*doc, "Empty"), std::nullopt);
    EXPECT_EQ(xmp::info(*doc, "Named"), std::nullopt);
    EXPECT_EQ(xmp::info(*doc, "Ref"), "A");
    EXPECT_EQ(xmp::info(*doc, "Missing"), std::nullopt);
}

}  // namespace
