/*
 * Checks the property functions and remove_standard_id on documents built in memory. Most tests
 * build a Doc from a packet text and an Info dictionary, make a change, and read both sides back.
 * Packets are often compared as whole strings, so a single byte changed outside the edited
 * property fails the test.
 */
#include "organize/info.h"

#include <gtest/gtest.h>

#include "organize/standard_id.h"
#include "organize/xmp.h"

namespace info_test {
namespace {

using namespace dovel_organize;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::PdfString;
using dovel_cos::object::Stream;

Object ref(std::uint32_t n) { return Object(ObjRef{n, 0}); }
// Takes raw bytes without text encoding, so tests can place NULs in a value.
Object str(std::string_view s) { return Object(PdfString::from_bytes(s)); }

// Entries are set in the order given, which the tests of listing order and of edits in place
// depend on.
Dict dict(std::vector<std::pair<std::string, Object>> entries) {
    Dict d;
    for (auto& [k, v] : entries) d.set(k, std::move(v));
    return d;
}

// Wraps the same frame around each description. Equal arguments give equal text, so an expected
// packet can be written as another call.
std::string packet(std::string_view description) {
    return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
           "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
           "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n" +
           std::string(description) + "\n</rdf:RDF></x:xmpmeta>\n  \n<?xpacket end='w'?>";
}

// Catalog 1 with /Metadata 5 (when a packet is given) and Info 8.
struct Doc {
    Document doc{std::make_shared<const std::vector<std::uint8_t>>()};
    // With `flate` the packet is stored compressed, which shows whether an edit removes /Filter
    // and whether an untouched stream keeps it.
    explicit Doc(std::optional<std::string> xmp = std::nullopt, bool flate = false) {
        doc.trailer.set("Root", ref(1));
        Dict cat = dict({{"Type", Object::name("Catalog")}});
        if (xmp) {
            cat.set("Metadata", ref(5));
            Dict sd = dict({{"Type", Object::name("Metadata")}, {"Subtype", Object::name("XML")}});
            std::vector<std::uint8_t> bytes(xmp->begin(), xmp->end());
            doc.set(5, 0, Object(flate ? Stream::flate(sd, bytes) : Stream::from_raw(sd, bytes)));
        }
        doc.set(1, 0, Object(std::move(cat)));
    }
    // Number 8 is fixed so that a test can tell an Info dictionary edited in place from one moved
    // to a new object.
    void info(Dict d) {
        doc.set(8, 0, Object(std::move(d)));
        doc.trailer.set("Info", ref(8));
    }
    std::string xmp() const {
        auto p = xmp::find_packet(doc);
        return p ? p->text : std::string("<none>");
    }
    // The reference points into `keep`, which the next call replaces; finish with one result
    // before asking for another. Without an Info entry, or when it isn't a dictionary, a shared
    // empty one is returned.
    const Dict& info_dict() const {
        static Dict empty;
        auto r = doc.trailer.get("Info");
        if (!r) return empty;
        keep = doc.resolve(*r);
        return keep->as_dict() ? *keep->as_dict() : empty;
    }
    mutable std::shared_ptr<const Object> keep;
};

TEST(DocumentInfo, InfoFirstThenXmp) {
    Doc d(packet("<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
                 "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>From XMP</rdf:li></rdf:Alt>"
                 "</dc:title><pdf:Producer>XP</pdf:Producer></rdf:Description>"));
    EXPECT_EQ(info(d.doc, "Title"), "From XMP");
    // Title has a real value and now wins over XMP. Producer holds two NULs and two blanks, so its
    // explicit length of 4 is needed: without it the string would end at the first NUL.
    d.info(dict({{"Title", str("From Info")}, {"Producer", str(std::string("\0\0  ", 4))},
                 {"Trapped", Object::name("True")}, {"CreationDate", str(" ")},
                 {"Subject", str(std::string("  \0 \0", 5))}}));
    EXPECT_EQ(info(d.doc, "Title"), "From Info");
    EXPECT_EQ(info(d.doc, "Producer"), "XP");  // NULs then blanks: blank
    // The value is a name, not a string, and the packet has nothing for this key to fall back on.
    EXPECT_EQ(info(d.doc, "Trapped"), std::nullopt);
    EXPECT_EQ(info(d.doc, "Subject"), std::nullopt);  // NULs among blanks: blank
    EXPECT_EQ(info(d.doc, "CreationDate"), std::nullopt);
    EXPECT_EQ(info(d.doc, "Custom"), std::nullopt);
}

TEST(DocumentInfo, PacketsOverTheLimitOrNotUtf8ReadAsAbsent) {
    // 16 << 20 is 16777216, the whole limit in blanks alone; the markup around them takes the
    // packet over it.
    std::string big = packet("<pdf:Producer>P</pdf:Producer>" + std::string(16 << 20, ' '));
    Doc over(big);
    EXPECT_EQ(info(over.doc, "Producer"), std::nullopt);
    EXPECT_EQ(over.xmp(), "<none>");
    // The call succeeds because Info is written, even though the packet can't be edited.
    EXPECT_TRUE(set_info(over.doc, "Producer", "New").has_value());
    EXPECT_EQ(over.doc.get(5, 0)->as_stream()->data.size(), big.size());  // not rewritten
    Doc bad(packet("<pdf:Producer>\xFF</pdf:Producer>"));
    EXPECT_EQ(info(bad.doc, "Producer"), std::nullopt);
    EXPECT_TRUE(set_info(bad.doc, "Producer", "New").has_value());
    // Compares the stored bytes, since find_packet would refuse this packet and could not show
    // that it is unchanged.
    auto data = bad.doc.get(5, 0)->as_stream()->data.view();
    EXPECT_EQ(std::string(data.begin(), data.end()), packet("<pdf:Producer>\xFF</pdf:Producer>"));
}

TEST(DocumentInfo, CacheFollowsTheStoredObject) {
    Doc d(packet("<pdf:Keywords>one</pdf:Keywords>"));
    EXPECT_EQ(info(d.doc, "Keywords"), "one");
    // The second read meets the same stored object and can be answered from the cache.
    EXPECT_EQ(info(d.doc, "Keywords"), "one");
    // Stores a new object under number 5; a cache matched by number would go on answering "one".
    ASSERT_TRUE(set_info(d.doc, "Keywords", "two").has_value());
    d.doc.trailer.remove("Info");  // read from XMP again
    EXPECT_EQ(info(d.doc, "Keywords"), "two");
    // This packet is also object 5, but in another document, so the cached text must not be used.
    Doc other(packet("<pdf:Keywords>three</pdf:Keywords>"));
    EXPECT_EQ(info(other.doc, "Keywords"), "three");
}

TEST(DocumentInfo, SettingStandardKeysKeepsXmpInStep) {
    std::string original = packet(
        "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
        "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Old</rdf:li></rdf:Alt></dc:title>"
        "</rdf:Description>");
    Doc d(original, true);
    // Only Info changes. The packet isn't rewritten, which the surviving /Filter two lines below
    // shows.
    ASSERT_TRUE(set_info(d.doc, "CreationDate", "D:2020").has_value());
    EXPECT_EQ(d.xmp(), original);  // no XMP counterpart
    EXPECT_TRUE(d.doc.get(5, 0)->as_stream()->dict.contains("Filter"));

    // The outer blanks are trimmed in both places. The '<' and '>' have to be escaped in the
    // packet, and reading the property gives them back plain.
    ASSERT_TRUE(set_info(d.doc, "Title", "  Caf\xC3\xA9 <1>  ").has_value());
    EXPECT_EQ(*d.info_dict().get("Title"), Object(PdfString::text("Caf\xC3\xA9 <1>")));
    EXPECT_EQ(xmp::get_property(d.xmp(), "dc:title", xmp::Form::Alt), "Caf\xC3\xA9 <1>");
    const auto& sd = d.doc.get(5, 0)->as_stream()->dict;
    for (auto k : {"Filter", "DecodeParms", "DL", "Length"}) EXPECT_FALSE(sd.contains(k)) << k;
    // Keys that don't describe the encoding survive the rewrite.
    EXPECT_EQ(*sd.get("Subtype"), Object::name("XML"));
    // Outside the edited element every byte stays.
    auto now = d.xmp();
    // Compares the text before the opening tag, then the text from the closing tag on. Each side
    // is cut at its own offsets, because the new title has another length.
    EXPECT_EQ(now.substr(0, original.find("<dc:title>")), original.substr(0, original.find("<dc:title>")));
    EXPECT_EQ(now.substr(now.find("</dc:title>")), original.substr(original.find("</dc:title>")));

    // Nothing but white space means removal. The search text "dc:title>" would match an opening
    // tag as well as a closing one.
    ASSERT_TRUE(set_info(d.doc, "Title", " \t ").has_value());
    EXPECT_FALSE(d.info_dict().contains("Title"));
    EXPECT_EQ(d.xmp().find("dc:title>"), std::string::npos);
}

TEST(DocumentInfo, CustomKeysMirroredAsPdfx) {
    Doc d(packet("<rdf:Description rdf:about=''></rdf:Description>"));
    ASSERT_TRUE(set_info(d.doc, "Dept", "Sales").has_value());
    EXPECT_EQ(xmp::get_property(d.xmp(), "pdfx:Dept", xmp::Form::Text), "Sales");
    // The description declared no pdfx namespace, so the edit adds the declaration together with
    // the first property.
    EXPECT_NE(d.xmp().find("xmlns:pdfx=\"http://ns.adobe.com/pdfx/1.3/\"><pdfx:Dept>Sales</pdfx:Dept>"),
              std::string::npos);
    std::string before = d.xmp();
    ASSERT_TRUE(set_info(d.doc, "9lives", "x").has_value());  // not an XML name
    ASSERT_TRUE(set_info(d.doc, "a:b", "x").has_value());     // a colon
    EXPECT_EQ(d.xmp(), before);
    // Dept, 9lives and a:b are all in Info, although just the first was mirrored into the packet.
    EXPECT_EQ(custom_info(d.doc).size(), 3u);

    // pdfaid:part marks the packet as PDF/A. New is therefore kept out, while Old, already there
    // as an attribute, can be changed and removed.
    Doc pdfa(packet("<rdf:Description rdf:about='' pdfaid:part='2' pdfx:Old='1'/>"));
    ASSERT_TRUE(set_info(pdfa.doc, "New", "v").has_value());
    EXPECT_EQ(pdfa.xmp().find("pdfx:New"), std::string::npos);
    ASSERT_TRUE(set_info(pdfa.doc, "Old", "2").has_value());
    // The attribute keeps the single quotes it was written with.
    EXPECT_NE(pdfa.xmp().find("pdfx:Old='2'"), std::string::npos);
    ASSERT_TRUE(set_info(pdfa.doc, "Old", "").has_value());
    EXPECT_EQ(pdfa.xmp().find("pdfx:Old"), std::string::npos);

    // Here pdfx is bound to urn:x, so pdfx:K belongs to another namespace and must keep its value
    // '1'.
    std::string elsewhere = packet("<rdf:Description rdf:about='' xmlns:pdfx='urn:x' pdfx:K='1'/>");
    Doc other(elsewhere);
    ASSERT_TRUE(set_info(other.doc, "K", "2").has_value());
    EXPECT_EQ(other.xmp(), elsewhere);
}

TEST(DocumentInfo, CustomKeyChecks) {
    struct Case {
        std::string key, message;
    };
    // Each key breaks one rule and expects the exact message. The name of 128 bytes is one over
    // the limit. The last entries show the escaped forms: the bytes E3 80 80 are U+3000, a
    // white-space character outside ASCII.
    for (const auto& c : std::vector<Case>{
             {"", "a custom property needs a name"},
             {"Title", "Title is a standard document property, not a custom one"},
             {std::string(128, 'k'), "a custom property name is at most 127 bytes"},
             {"a b", "a custom property name can't contain ' '"},
             {"a(b", "a custom property name can't contain '('"},
             {"a#", "a custom property name can't contain '#'"},
             {"a\tb", "a custom property name can't contain '\\t'"},
             {std::string("a\0", 2), "a custom property name can't contain '\\0'"},
             {"a\xC2\x85", "a custom property name can't contain '\\u{85}'"},
             {"a\xE3\x80\x80", "a custom property name can't contain '\\u{3000}'"},
             {"a\x1B", "a custom property name can't contain '\\u{1b}'"},
         }) {
        auto r = check_custom_key(c.key);
        ASSERT_FALSE(r.has_value()) << c.key;
        EXPECT_EQ(r.error().message(), c.message);
    }
    EXPECT_TRUE(check_custom_key(std::string(127, 'k')).has_value());
    // Standard keys match by exact bytes, so the lower-case spelling passes as a custom name.
    EXPECT_TRUE(check_custom_key("title").has_value());
    EXPECT_TRUE(check_custom_key("caf\xC3\xA9").has_value());
    Doc d;
    EXPECT_FALSE(set_info(d.doc, "a b", "x").has_value());
    // The refusal comes before the Info step, so no empty dictionary is left behind.
    EXPECT_FALSE(d.doc.trailer.contains("Info"));
}

TEST(DocumentInfo, InfoDictionaryForms) {
    Doc direct;
    direct.doc.trailer.set("Info", Object(dict({{"Author", str("A")}})));
    // Title isn't in the direct dictionary, so there is nothing to remove and no reason to move it
    // into an object.
    ASSERT_TRUE(set_info_entry(direct.doc, "Title", std::nullopt).has_value());
    EXPECT_TRUE(direct.doc.trailer.get("Info")->as_dict());  // still direct, unchanged
    ASSERT_TRUE(set_info(direct.doc, "Title", "T").has_value());
    auto r = direct.doc.trailer.get("Info")->as_ref();
    ASSERT_TRUE(r.has_value());
    // Author was carried into the new object and Title added beside it.
    EXPECT_EQ(direct.info_dict().size(), 2u);

    Doc missing;
    // Object 40 doesn't exist. The new dictionary gets a number of its own and the trailer stops
    // pointing at 40.
    missing.doc.trailer.set("Info", ref(40));
    ASSERT_TRUE(set_info(missing.doc, "Title", "T").has_value());
    EXPECT_EQ(missing.info_dict().size(), 1u);
    EXPECT_NE(missing.doc.trailer.get("Info")->as_ref()->num, 40u);

    Doc indirect;
    indirect.info(dict({{"Title", str("a")}, {"Author", str("b")}}));
    ASSERT_TRUE(set_info(indirect.doc, "Title", "c").has_value());
    // Changing a present key keeps its place in the dictionary, and the object keeps its number.
    EXPECT_EQ(indirect.info_dict().iter().front().first, "Title");  // in place
    EXPECT_EQ(indirect.doc.trailer.get("Info")->as_ref()->num, 8u);
}

TEST(DocumentInfo, CustomListing) {
    Doc d;
    Dict info = dict({{"Title", str("t")}, {"Dept", str(std::string("\0 Sales \0", 9))},
                      {"Num", Object(3)}, {"Blank", str(" \0 ")}, {"title", str("lower")}});
    // Dept, title and K0 to K299 make 302 entries that qualify. The list stops at 256, so it ends
    // with K253; Title, Num and Blank are skipped without using a place.
    for (int i = 0; i < 300; ++i) info.set(fmt::format("K{}", i), str("v"));
    d.info(std::move(info));
    auto list = custom_info(d.doc);
    ASSERT_EQ(list.size(), 256u);
    // The nine stored bytes have a NUL and a blank at each end; both are stripped from the listed
    // value.
    EXPECT_EQ(list[0], (std::pair<std::string, std::string>{"Dept", "Sales"}));
    EXPECT_EQ(list[1].first, "title");
}

TEST(StandardId, PdfaAttributesRemoved) {
    Doc d(packet("<rdf:Description rdf:about='' xmlns:pdfaid='http://www.aiim.org/pdfa/ns/id/' "
                 "pdfaid:part='2'\n   pdfaid:conformance=\"B\" x='1'/>"
                 "<pdfaid:part>2</pdfaid:part><pdfaid:part>3</pdfaid:part>"),
          true);
    ASSERT_TRUE(remove_standard_id(d.doc, false).has_value());
    // Each removed attribute takes the white space before it along, including the line break. Both
    // pdfaid:part elements go too, while the namespace declaration and x stay.
    EXPECT_EQ(d.xmp(), packet("<rdf:Description rdf:about='' "
                              "xmlns:pdfaid='http://www.aiim.org/pdfa/ns/id/' x='1'/>"));
    // The first call left no declaration behind, so a repeat is refused and not reported as done.
    auto again = remove_standard_id(d.doc, false);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message(), "the document doesn't declare PDF/A");
    Doc none;
    EXPECT_FALSE(remove_standard_id(none.doc, false).has_value());
}

TEST(StandardId, Pdfx) {
    Doc info_only;
    info_only.info(dict({{"GTS_PDFXVersion", str("PDF/X-1:2001")},
                         {"GTS_PDFXConformance", str("PDF/X-1a:2001")}, {"Trapped", str("False")}}));
    ASSERT_TRUE(remove_standard_id(info_only.doc, true).has_value());
    // The two GTS keys are gone and Trapped is left. No packet is needed when Info makes the
    // declaration.
    EXPECT_EQ(info_only.info_dict().size(), 1u);

    // A pdfx:GTS_PDFXVersion on its own doesn't count as a declaration, so the call is refused and
    // the packet stays the same.
    std::string copy_only = packet("<rdf:Description rdf:about='' pdfx:GTS_PDFXVersion='X'/>");
    Doc only_copy(copy_only);
    auto refused = remove_standard_id(only_copy.doc, true);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "the document doesn't declare PDF/X");
    EXPECT_EQ(only_copy.xmp(), copy_only);

    Doc named;
    // The version is a name where a string is expected; it doesn't count and isn't removed.
    named.info(dict({{"GTS_PDFXVersion", Object::name("X")}}));
    EXPECT_FALSE(remove_standard_id(named.doc, true).has_value());
    EXPECT_TRUE(named.info_dict().contains("GTS_PDFXVersion"));

    Doc full(packet("<rdf:Description rdf:about='' pdfxid:GTS_PDFXVersion='X' "
                    "pdfx:GTS_PDFXVersion='X' pdfx:GTS_PDFXConformance='C' pdfx:Other='o'/>"));
    full.info(dict({{"GTS_PDFXVersion", str("X")}}));
    ASSERT_TRUE(remove_standard_id(full.doc, true).has_value());
    // Once PDF/X is declared, the pdfx copies of version and conformance go along with the pdfxid
    // attribute. An unrelated pdfx property stays.
    EXPECT_EQ(full.xmp(), packet("<rdf:Description rdf:about='' pdfx:Other='o'/>"));
    EXPECT_FALSE(full.info_dict().contains("GTS_PDFXVersion"));

    // The pdfxid attribute is enough for the call to succeed without Info. As pdfx is bound to
    // urn:no, its attribute of the same name belongs to something else and is kept.
    Doc elsewhere(packet("<rdf:Description rdf:about='' xmlns:pdfx='urn:no' "
                         "pdfxid:GTS_PDFXVersion='X' pdfx:GTS_PDFXVersion='X'/>"));
    ASSERT_TRUE(remove_standard_id(elsewhere.doc, true).has_value());
    EXPECT_EQ(elsewhere.xmp(), packet("<rdf:Description rdf:about='' xmlns:pdfx='urn:no' "
                                      "pdfx:GTS_PDFXVersion='X'/>"));
}

}  // namespace
}  // namespace info_test
