/*
 * Checks the XML reader through its public interface: what a read document answers about ranges,
 * texts, attributes and namespaces, which texts are refused with which message and fault, and
 * whether the records match the tree pugixml builds. Tests that look into a read document get it
 * from `xml_doc` and keep it in a named local, because the node handles taken from it point into
 * its records. Tests of refusals call `Document::parse` directly, as they need the error. Expected
 * offsets count bytes of the text as written, before references are resolved or line ends changed.
 */
#include "xfa/xml.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <pugixml.hpp>

#include <string>
#include <vector>

namespace {

using dovel_xfa::xml::Document;
using dovel_xfa::xml::Node;

// For texts that must read. Neither an owner nor `borrowed` is set, so the records point into a
// copy the document holds, and the caller's text may go away before the document does.
Document xml_doc(std::string_view text) {
    auto d = Document::parse(text);
    EXPECT_TRUE(d.has_value()) << (d ? "" : d.error());
    return std::move(*d);
}

// Every element in document order with the text its range covers.
std::vector<std::string> element_ranges(std::string_view text) {
    // The document has to outlive the loop, since each handle reads its records. The pieces are
    // cut from the caller's text, so they show the bytes as written.
    const Document d = xml_doc(text);
    std::vector<std::string> out;
    // The walk starts at the root itself because `next_in` gives only the nodes below its scope.
    for (Node n = d.root(); n; n = n.next_in(d.root()))
        if (n.is_element()) out.emplace_back(text.substr(n.range().begin, n.range().end - n.range().begin));
    return out;
}

TEST(XfaXml, ElementRangesRunFromStartTagToEndTag) {
    // The ">" in a quoted value, the "<c>" in a comment and the "<d>" in a CDATA section are not
    // tags, so only four elements come out. Spaces before the ">" of an end tag belong to the
    // range.
    EXPECT_EQ(element_ranges("<?xml version='1.0'?><a x='>'><b/><!-- <c> --><c><![CDATA[<d>]]></c>\n<e >t</e ></a>"),
              (std::vector<std::string>{"<a x='>'><b/><!-- <c> --><c><![CDATA[<d>]]></c>\n<e >t</e ></a>", "<b/>",
                                        "<c><![CDATA[<d>]]></c>", "<e >t</e >"}));
    // A CR LF pair counts as two bytes in a range, though the text and value read from it hold a
    // single character there.
    EXPECT_EQ(element_ranges("<r>\r\n<s a=\"1\r\n2\">x\r\ny</s></r>"),
              (std::vector<std::string>{"<r>\r\n<s a=\"1\r\n2\">x\r\ny</s></r>", "<s a=\"1\r\n2\">x\r\ny</s>"}));
}

TEST(XfaXml, TextAttributesAndReferences) {
    // The tab comes from a character reference and so stays a tab in the value; one typed
    // literally would read as a space.
    const Document d = xml_doc("<r a=\"x&amp;y&#9;&#x41;\" b='q\"'>one &lt;<![CDATA[two]]>  <e/></r>");
    const Node r = d.root();
    EXPECT_EQ(r.attribute("a"), "x&y\tA");
    EXPECT_EQ(r.attribute("b"), "q\"");
    std::string texts;
    // Text and CDATA that touch stay separate nodes, and the run of two spaces before the empty
    // element is kept as a node of its own.
    for (Node c = r.first_child(); c; c = c.next_sibling())
        if (c.is_text()) texts += "[" + std::string(c.text()) + "]";
    EXPECT_EQ(texts, "[one <][two][  ]");
}

TEST(XfaXml, NamespacesInScope) {
    // Three levels of declarations: the root binds x and the default namespace, the middle element
    // adds y, and below it one child empties the default while its sibling binds x anew.
    const Document d = xml_doc(
        "<x:r xmlns:x='ux' xmlns='ud'><a xmlns:y='uy' y:k='1' x:k='2' xml:lang='en' k='3'><b xmlns=''/>"
        "<y:c xmlns:x='ux2'/></a></x:r>");
    const Node r = d.root();
    EXPECT_EQ(r.local_name(), "r");
    EXPECT_EQ(r.prefix(), "x");
    EXPECT_EQ(r.namespace_uri(), "ux");
    const Node a = r.first_element();
    EXPECT_EQ(a.namespace_uri(), "ud");
    const auto attrs = a.attributes();
    ASSERT_EQ(attrs.size(), 4u);
    EXPECT_EQ(attrs[0].ns, "uy");
    EXPECT_EQ(attrs[1].ns, "ux");
    EXPECT_EQ(attrs[2].ns, dovel_xfa::xml::kXmlNamespace);
    // The default namespace applies to elements only: the unprefixed k has no namespace, while its
    // element a, also unprefixed, is in "ud".
    EXPECT_FALSE(attrs[3].ns.has_value());
    // The lookup goes by local name and takes the first match in source order, so y:k='1' wins
    // over x:k='2' and the plain k='3'.
    EXPECT_EQ(a.attribute("k"), "1");
    const Node b = a.first_element();
    EXPECT_FALSE(b.namespace_uri().has_value());
    const Node c = b.next_element();
    EXPECT_EQ(c.namespace_uri(), "uy");
    using dovel_xfa::xml::Binding;
    // Innermost bindings come first: c's own x, then y from its parent, then the default from the
    // root. The root's x='ux' is hidden by c's x and is not listed; the emptied default of b ends
    // with b and does not reach its sibling.
    EXPECT_EQ(c.namespaces(), (std::vector<Binding>{{"x", "ux2"},
                                                    {"y", "uy"},
                                                    {std::nullopt, "ud"},
                                                    {"xml", dovel_xfa::xml::kXmlNamespace}}));
    EXPECT_EQ(c.prefix_for("ux2"), "x");
    // "ux" is still declared on the root, but its prefix x means "ux2" here, so no prefix can
    // stand for it.
    EXPECT_FALSE(c.prefix_for("ux").has_value());
    EXPECT_EQ(c.parent(), a);
    EXPECT_FALSE(r.parent());
}

TEST(XfaXml, RefusedTexts) {
    using Fault = dovel_xfa::xml::Options::Fault;
    struct Case {
        const char* name;
        std::string text;
        const char* message_start;
        Fault fault;
    };
    // Several rows fix which fault wins or where it is reported. An ampersand after the root
    // counts as content outside the document element, not as a bad reference. A repeated attribute
    // is reported at the start tag of its element, byte 3 for the s after "<r>". Where both b and
    // i repeat, b is named, as its repeat comes first.
    const std::vector<Case> cases = {
        {"a document type declaration", "<!DOCTYPE r [<!ENTITY e 'x'>]><r>&e;</r>",
         "document type declarations are not accepted", Fault::Other},
        {"an undefined entity", "<r>&e;</r>", "undefined entity", Fault::Reference},
        {"a bare ampersand", "<r>A & B</r>", "undefined entity", Fault::Reference},
        {"a reference to no character", "<r a='&#0;'/>", "undefined entity", Fault::Reference},
        {"a second root", "<r/><s/>", "extra content after the document element", Fault::Other},
        {"text after the root", "<r/>x", "text outside the document element", Fault::Other},
        {"a bare ampersand after the root", "<r/>&", "text outside the document element", Fault::Other},
        {"a repeated attribute", "<r a='1' a='2'/>", "attribute a repeated", Fault::Other},
        {"an attribute repeated among many", "<r><s a='1' b='1' c='1' d='1' e='1' f='1' g='1' h='1' i='1' c='2'/></r>",
         "attribute c repeated at byte 3", Fault::Other},
        {"the first of a repeat among many", "<r b='1' b='2' c='1' d='1' e='1' f='1' g='1' h='1' i='1' i='2'/>",
         "attribute b repeated at byte 0", Fault::Other},
        {"a repeated declaration", "<r xmlns:p='u' xmlns:p='v'/>", "attribute xmlns:p repeated", Fault::Other},
        {"no element", "  ", "no document element", Fault::Other},
        {"a control character", "<r>\x01</r>", "character 0x01 not allowed", Fault::Character},
        {"invalid UTF-8", "<r>caf\xe9</r>", "invalid UTF-8 at byte 6", Fault::Character},
        {"a mismatched end tag", "<r><a></b></r>", "start-end tags mismatch", Fault::Other},
        {"an unclosed element", "<r><a>", "", Fault::Other},
        {"an attribute without quotes", "<r a=1/>", "", Fault::Other},
    };
    for (const Case& c : cases) {
        // Set anew for each case, so that a fault left by the case before cannot pass for this
        // one's.
        Fault fault = Fault::None;
        dovel_xfa::xml::Options options;
        options.fault = &fault;
        auto d = Document::parse(c.text, options);
        ASSERT_FALSE(d.has_value()) << c.name;
        EXPECT_TRUE(d.error().starts_with(c.message_start)) << c.name << ": " << d.error();
        EXPECT_EQ(fault, c.fault) << c.name;
    }
    // Starts as a fault, so the last check shows that a successful parse itself writes `None`. The
    // ampersand inside the comment is no reference and refuses nothing.
    Fault fault = Fault::Other;
    dovel_xfa::xml::Options options;
    options.fault = &fault;
    EXPECT_TRUE(Document::parse("<r>&amp;<!-- & --></r>", options));
    EXPECT_EQ(fault, Fault::None);
}

// Whether markup spans a byte: inside a tag, comment, CDATA section or
// processing instruction it does; in text, at an item's first byte or just
// past its last it does not.
TEST(XfaXml, MarkupSpanningAByte) {
    // The items start at bytes 0, 13, 23, 36 and 43 and end just before 9, 23, 36, 43 and 47;
    // bytes 9 to 12 are text.
    const std::string text = "<r a='1'>text<!-- c --><![CDATA[d]]><?p q?></r>";
    struct Case {
        std::size_t at;
        bool spanned;
    };
    // An item must start before the byte and end after it. Byte 28 lies within the CDATA section
    // (23 to 36) and is spanned; byte 23 is where the comment ends and the section starts, so
    // neither spans it.
    const Case cases[] = {{0, false}, {3, true}, {9, false}, {11, false}, {13, false}, {15, true},
                          {23, false}, {28, true}, {36, false}, {40, true}, {43, false}, {45, true}};
    for (const Case& c : cases) {
        // Seeded with the opposite of the expected answer, so the check fails if `parse` leaves it
        // unwritten.
        bool spanned = !c.spanned;
        dovel_xfa::xml::Options options;
        options.watch = c.at;
        options.watch_spanned = &spanned;
        ASSERT_TRUE(Document::parse(text, options));
        EXPECT_EQ(spanned, c.spanned) << c.at;
    }
}

TEST(XfaXml, NodeLimitIsCheckedBeforeTheTreeIsBuilt) {
    // The root and nine children make ten nodes: a limit of ten reads and a limit of nine refuses.
    std::string text = "<r>";
    for (int i = 0; i < 9; ++i) text += "<a/>";
    text += "</r>";
    // The braces fill `Options` by position, so `max_nodes` has to stay its first member.
    EXPECT_TRUE(Document::parse(text, {10}).has_value());
    auto over = Document::parse(text, {9});
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), "the text holds more than 9 nodes");
    // Text runs count too: r, "a", b and "c" make four nodes.
    EXPECT_FALSE(Document::parse("<r>a<b/>c</r>", {3}).has_value());
    EXPECT_TRUE(Document::parse("<r>a<b/>c</r>", {4}).has_value());
}


TEST(XfaXml, UndeclaredPrefixesCanBeRefused) {
    struct Case {
        const char* text;
        const char* error;  // with declared prefixes required; nullptr: read
    };
    // The byte reported is the start of the tag that uses the prefix, even when an attribute
    // carries it, as with q:k at byte 0. In the last row, "<a>" takes 3 bytes and the b tag 16, so
    // x:c stands at byte 19; b's declaration of x is no longer in scope there.
    const Case cases[] = {
        {"<x:a xmlns:x=\"u\"><x:b x:c=\"1\"/></x:a>", nullptr},
        {"<a xml:lang=\"de\"/>", nullptr},
        {"<a xmlns:p=\"u\" p:k=\"1\"/>", nullptr},
        {"<x:a/>", "the prefix x is not declared at byte 0"},
        {"<a><y:b/></a>", "the prefix y is not declared at byte 3"},
        {"<a q:k=\"1\"/>", "the prefix q is not declared at byte 0"},
        {"<a><b xmlns:x=\"u\"/><x:c/></a>", "the prefix x is not declared at byte 19"},
    };
    for (const Case& c : cases) {
        // Without the option, an unbound prefix reads as no namespace, so each of these texts
        // reads.
        EXPECT_TRUE(Document::parse(c.text).has_value()) << c.text;
        auto strict = Document::parse(c.text, {dovel_xfa::xml::kNodeLimit, true});
        if (!c.error) {
            // The streamed message is evaluated only when the check fails, so `error()` is not
            // called on a text that read.
            EXPECT_TRUE(strict.has_value()) << c.text << ": " << strict.error();
        } else {
            ASSERT_FALSE(strict.has_value()) << c.text;
            EXPECT_EQ(strict.error(), c.error);
        }
    }
}

}  // namespace

// A fault is found at its own byte wherever it stands in the text: inside
// or past long runs of indented lines (read many bytes at a time), after
// UTF-8 and at the last bytes of the text.
TEST(XfaXml, CharacterFaultsAreFoundAtTheirByte) {
    const std::string body = "\n\t\t<a x=\"1\">\r\n\t\t\t text\t</a>\n";
    const std::string lines = "<r>" + body;
    // 31 bytes: 3 for the root's start tag and 28 for the body. The expected positions are given
    // relative to it.
    const std::size_t l = lines.size();
    const auto at = [](std::size_t byte) { return " at byte " + std::to_string(byte); };
    struct Case {
        std::string text;
        std::string error;  // empty: read
    };
    // A forbidden character is reported as such even after the root's end tag, where other content
    // would be refused for its place. In the row with 20 letters x, "caf" and the two-byte
    // character take 5 bytes, so the stray byte stands at l + 25. The zero byte is added through a
    // string constructor, as it would end a literal.
    const std::vector<Case> cases = {
        {lines + body + "</r>", ""},
        {lines + "caf\xc3\xa9 \xe2\x82\xac " + body + "</r>", ""},
        {lines + body + "\x01</r>", "character 0x01 not allowed" + at(l + body.size())},
        {lines + "\x1f" + body + "</r>", "character 0x1f not allowed" + at(l)},
        {lines + "\x0b</r>", "character 0x0b not allowed" + at(l)},
        {lines + "\x0c</r>", "character 0x0c not allowed" + at(l)},
        {lines + "caf\xc3\xa9" + std::string(20, 'x') + "\xe9" + "</r>", "invalid UTF-8" + at(l + 25)},
        {lines + std::string(13, ' ') + "\xff</r>", "invalid UTF-8" + at(l + 13)},
        {lines + "</r>\x01", "character 0x01 not allowed" + at(l + 4)},
        {lines + "</r" + std::string(1, '\0') + ">", "character 0x00 not allowed" + at(l + 3)},
    };
    for (const Case& c : cases) {
        auto d = Document::parse(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(d.has_value()) << c.text << ": " << (d ? "" : d.error());
        } else {
            ASSERT_FALSE(d.has_value()) << c.error;
            EXPECT_EQ(d.error(), c.error);
        }
    }
}

// Every byte below 0x20 but tab, line feed and carriage return, and every
// byte of 0x80 and above standing alone, refuses the text at its own byte,
// wherever it stands in a long run of lines (read many bytes at a time); the
// three line bytes and DEL read.
TEST(XfaXml, EachByteNoTextHoldsIsFoundAtEveryPlace) {
    // Each round adds 32 bytes, so the filler ends at 224, longer than the 150 places tried below;
    // a byte put there still has text after it.
    std::string filler;
    while (filler.size() < 200) filler += "\tab cd\r\nef gh\tij\nkl mn op qr st\r";
    struct Case {
        unsigned char byte;
        std::string error;  // empty: read
    };
    std::vector<Case> cases;
    for (int c = 0; c < 0x20; ++c)
        cases.push_back({static_cast<unsigned char>(c),
                         c == '\t' || c == '\n' || c == '\r' ? "" : fmt::format("character 0x{:02x} not allowed", c)});
    cases.push_back({0x7F, ""});
    // The filler is pure ASCII, so no byte from 0x80 up finds the neighbours it would need to form
    // a UTF-8 sequence.
    for (int c = 0x80; c < 0x100; ++c) cases.push_back({static_cast<unsigned char>(c), "invalid UTF-8"});
    // A text of every length reads to its last byte, and not past it.
    for (std::size_t n = 0; n < 150; ++n) {
        const std::string text = "<r>" + filler.substr(0, n) + "</r>";
        EXPECT_TRUE(Document::parse(text).has_value()) << text.size() << " bytes";
    }
    for (const Case& c : cases) {
        // Starts past the three bytes of "<r>". The byte replaces one of the filler, so the text's
        // length stays the same and the expected position is simply `at`.
        for (std::size_t at = 3; at < 3 + 150; ++at) {
            std::string text = "<r>" + filler + "</r>";
            text[at] = static_cast<char>(c.byte);
            auto d = Document::parse(text);
            if (c.error.empty()) {
                EXPECT_TRUE(d.has_value()) << int(c.byte) << " at " << at;
            } else {
                ASSERT_FALSE(d.has_value()) << int(c.byte) << " at " << at;
                EXPECT_EQ(d.error(), c.error + " at byte " + std::to_string(at));
            }
        }
    }
}

// References: the predefined entities whole, and near misses refused.
TEST(XfaXml, ReferencesAreReadWholeOrRefused) {
    const Document d = xml_doc("<r a='&lt;&gt;&amp;&quot;&apos;&#x41;'>&lt;&gt;&amp;&quot;&apos;&#66;</r>");
    EXPECT_EQ(d.root().attribute("a"), "<>&\"'A");
    EXPECT_EQ(d.root().first_child().text(), "<>&\"'B");
    // The misses cover a missing semicolon before markup or a quote, one letter too many, one too
    // few, and a wrong letter in a name of the right length (&gx;).
    for (const char* text : {"<r>&lt</r>", "<r>&lte;</r>", "<r>&gx;</r>", "<r>&amp</r>", "<r>&quo;</r>",
                             "<r>&aposs;</r>", "<r a='&lt'/>", "<r>&l;</r>"}) {
        auto refused = Document::parse(text);
        ASSERT_FALSE(refused.has_value()) << text;
        EXPECT_TRUE(refused.error().starts_with("undefined entity")) << text << ": " << refused.error();
    }
}

// Empty-element tags are told by their last byte outside quoted values.
TEST(XfaXml, EmptyElementTagsWithQuotedValues) {
    // Only a slash outside quotes, right before the ">", closes an element at once. The b tag has
    // a quoted slash and then a space, so its range runs on to its end tag.
    EXPECT_EQ(element_ranges("<r><a x=\"/\"/><b y='/' ></b><c z=\"a/\" /><d\n/></r>"),
              (std::vector<std::string>{"<r><a x=\"/\"/><b y='/' ></b><c z=\"a/\" /><d\n/></r>", "<a x=\"/\"/>",
                                        "<b y='/' ></b>", "<c z=\"a/\" />", "<d\n/>"}));
}

// A text that reads is walked once after pugixml builds its tree: the
// elements matched to their tags, repeated attributes looked for and the
// namespaces worked out in the same walk.
TEST(XfaXml, OneWalkOfTheTreePerText) {
    // The counter runs on for the whole thread, so only the difference across one parse means
    // anything.
    const std::uint64_t before = Document::tree_walks();
    const Document d = xml_doc("<x:r xmlns:x='u'><a k='1' l='2'/><x:b/></x:r>");
    EXPECT_EQ(Document::tree_walks() - before, 1u);
    EXPECT_EQ(d.root().first_element().next_element().namespace_uri(), "u");
    EXPECT_FALSE(d.root().first_element().namespace_uri().has_value());
}

namespace {

// The nodes of a tree in document order, one line each: depth, kind, name
// or text, and the attributes as written.
std::string described(const Node& root) {
    std::string out;
    const auto one = [&](const Node& n, std::size_t depth) {
        out += std::string(depth, ' ');
        if (n.is_element()) {
            out += "<" + std::string(n.qname());
            for (const auto& a : n.attributes()) out += " " + std::string(a.qname) + "=" + std::string(a.value);
            out += n.declares_namespaces() ? " +ns" : "";
        } else {
            out += "'" + std::string(n.text()) + "'";
        }
        out += "\n";
    };
    // An explicit stack keeps the walk in document order: children are pushed last to first, so
    // the first child is popped next, and its whole subtree comes before its sibling.
    std::vector<std::pair<Node, std::size_t>> stack{{root, 0}};
    while (!stack.empty()) {
        // Taken by value, because the next line removes the entry from the stack.
        auto [n, depth] = stack.back();
        stack.pop_back();
        one(n, depth);
        std::vector<Node> kids;
        for (Node c = n.first_child(); c; c = c.next_sibling()) {
            // Checks the parent links on the way, as the description itself shows only child and
            // sibling links.
            EXPECT_EQ(c.parent(), n);
            kids.push_back(c);
        }
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.emplace_back(*it, depth + 1);
    }
    return out;
}

// Writes the same lines from pugixml's tree, so the two strings can be compared whole; a change to
// the format has to be made in both functions.
std::string described(pugi::xml_node root) {
    std::string out;
    std::vector<std::pair<pugi::xml_node, std::size_t>> stack{{root, 0}};
    while (!stack.empty()) {
        auto [n, depth] = stack.back();
        stack.pop_back();
        out += std::string(depth, ' ');
        if (n.type() == pugi::node_element) {
            out += "<" + std::string(n.name());
            bool declares = false;
            for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
                const std::string_view q = a.name();
                // pugixml lists namespace declarations among the plain attributes, while
                // `Node::attributes` leaves them out. They are skipped here and leave only the
                // "+ns" mark.
                if (q == "xmlns" || q.starts_with("xmlns:")) {
                    declares = true;
                    continue;
                }
                out += " " + std::string(q) + "=" + a.value();
            }
            out += declares ? " +ns" : "";
        } else {
            out += "'" + std::string(n.value()) + "'";
        }
        out += "\n";
        std::vector<pugi::xml_node> kids;
        for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) kids.push_back(c);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.emplace_back(*it, depth + 1);
    }
    return out;
}

}  // namespace

// A read text keeps its nodes as records of its own: the tree they make is
// the one pugixml builds of the same text (names, texts, attributes and
// links), and pugixml's tree is not held beside them.
TEST(XfaXml, NodeRecordsMirrorTheParsedTree) {
    const std::vector<std::string> texts = {
        "<r/>",
        "<r a='1' b=\"2\">t<e/>u<![CDATA[c]]><f x='&lt;'>v&amp;w</f>  </r>",
        "<x:r xmlns:x='u' xmlns='d'><x:a y:k='1' xmlns:y='v'><b/>\r\n<c>one\r\ntwo</c></x:a><!-- n --><?p i?>z</x:r>",
        "<?xml version='1.0'?>\n<r>\n <a>&#x41;&#66;</a>\n <b c=' s\tp '/>\n</r>\n",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const Document d = xml_doc(text);
        EXPECT_FALSE(d.holds_parser_tree());
        // pugixml parses in place: it writes into the buffer and its nodes point there. So it gets
        // a copy, which is declared before the tree and outlives it.
        std::string copy = text;
        pugi::xml_document p;
        // The flags keep CDATA sections and whitespace-only texts, resolve references, and turn
        // line ends into LF and tabs in values into spaces. Comments and processing instructions
        // are dropped, as no flag asks for them, which matches what the reader keeps.
        ASSERT_TRUE(p.load_buffer_inplace(copy.data(), copy.size(),
                                          pugi::parse_cdata | pugi::parse_escapes | pugi::parse_wconv_attribute |
                                              pugi::parse_eol | pugi::parse_ws_pcdata,
                                          pugi::encoding_utf8));
        EXPECT_EQ(described(d.root()), described(p.document_element()));
        for (Node n = d.root(); n; n = n.next_in(d.root())) {
            if (!n.is_element()) continue;
            const auto q = n.qname();
            // The first colon splits the name: "x:a" gives the prefix x and the local name a, and
            // a name without a colon is all local and has no prefix.
            const auto colon = q.find(':');
            EXPECT_EQ(n.local_name(), colon == std::string_view::npos ? q : q.substr(colon + 1));
            EXPECT_EQ(n.prefix().has_value(), colon != std::string_view::npos);
        }
    }
}
