/*
 * Tests run from the small parts to the whole: first the validators, `read` and `keep` of the
 * identification code on plain values, then `scrub` on small documents built in memory. The
 * `Scrub` tests mostly build a one-page document, override or add numbered objects, open it, scrub
 * it and look at both the returned `Scrubbed` and the objects left behind. In these documents
 * object 1 is the catalog and object 3 the page, while Info and XMP sit at 9 and above. Expected
 * XMP is compared byte for byte, so a change in how it is written shows up here.
 */
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "cos/object.h"
#include "redact/identification.h"
#include "redact/metadata.h"
#include "redact/test_util.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace dovel_redact::metadata {
namespace {

using dovel_cos::object::Dict;
using identification::Found;
using identification::Group;
using Outcome = IdentificationOutcome;
using Texts = std::vector<std::string>;

// Spelled out again instead of calling `packet`, so a change to the wrapper in the scrub makes the
// comparison fail.
constexpr std::string_view kHead =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">";
constexpr std::string_view kTail = "</rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
// The block `keep` is expected to write for part 2, conformance B. The elements carry the prefix
// `pdfaid` whatever prefix the source used, because `Found` holds values only.
constexpr std::string_view kPdfaBlock2B =
    "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\"><pdfaid:part>2</pdfaid:part>"
    "<pdfaid:conformance>B</pdfaid:conformance></rdf:Description>";

// An XMP packet holding a creator and the given extra description entries.
std::string xmp(std::string_view creator, std::string_view extra = "") {
    // The creator is where tests put the word to redact. Both identification namespaces are
    // declared even when `extra` is empty, which matters wherever the outcome comes from markers:
    // the declarations alone are enough to count.
    return fmt::format(
        "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
        "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\" "
        "xmlns:pdfuaid=\"http://www.aiim.org/pdfua/ns/id/\"><dc:creator>{}</dc:creator>{}</rdf:Description>"
        "</rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>",
        creator, extra);
}

// Gives "" both for a value that is no stream and for an empty stream, so compare it with
// non-empty data only. No filter is applied here.
std::string stream_bytes(const dovel_cos::document::Document& doc, const Object& value) {
    const auto s = doc.resolve(value);
    if (s == nullptr || s->as_stream() == nullptr) return "";
    const auto v = s->as_stream()->data.view();
    return std::string(v.begin(), v.end());
}

TEST(Identification, Validators) {
    // One or two ASCII digits pass, with no check that such a part exists: "00" is accepted.
    for (const char* s : {"1", "2", "12", "00"}) EXPECT_TRUE(identification::part(s)) << s;
    // The last value is the UTF-8 form of an Arabic-Indic digit one, a digit in Unicode but not in
    // ASCII. The space in " 1" fails too, so trimming has to happen before validation, as `read`
    // does.
    for (const char* s : {"", "123", "12a", " 1", "\xD9\xA1"}) EXPECT_FALSE(identification::part(s)) << s;
    EXPECT_TRUE(identification::year("2005"));
    // The last value has two capital letters O in place of zeros.
    for (const char* s : {"205", "20055", "2OO5"}) EXPECT_FALSE(identification::year(s)) << s;
    // Digits, colon, hyphen and full stop pass, up to 16 characters. The longest value here has
    // exactly 16, and its counterpart below has 17.
    for (const char* s : {"2005", "1:2005", "2005-1.2", "1234567890123456"})
        EXPECT_TRUE(identification::amendment(s)) << s;
    for (const char* s : {"", "12345678901234567", "amd 1", "1/2"}) EXPECT_FALSE(identification::amendment(s)) << s;
}

TEST(Identification, ReadsNamespacesThroughTheirPrefixes) {
    struct Case {
        std::string xml;
        std::optional<Found> found;
    };
    Found attributes;
    // The fields of `Group` are, in order, part, conformance, amendment and revision. An absent
    // one is `nullopt`, which differs from one found empty. The source has `' 2 '`, so the
    // expected "2" also shows that attribute values are trimmed.
    attributes.pdfa = Group{"2", "B", std::nullopt, std::nullopt};
    Found elements;
    elements.pdfa = Group{"3", "u", "2005", "2020"};
    elements.pdfua = Group{"1", std::nullopt, std::nullopt, "2014"};
    // Part is 1 and not 9: the unprefixed attribute is in no namespace, though it stands before
    // the element's text.
    Found first_wins;
    first_wins.pdfa.part = "1";
    const std::vector<Case> cases = {
        {"<r xmlns:a='http://www.aiim.org/pdfa/ns/id/' a:part=' 2 ' a:conformance='B'/>", attributes},
        {"<r xmlns:pdfaid='http://www.aiim.org/pdfa/ns/id/' xmlns:u='http://www.aiim.org/pdfua/ns/id/'>"
         "<pdfaid:part>3</pdfaid:part><pdfaid:conformance>\n u \n</pdfaid:conformance>"
         "<pdfaid:amd><![CDATA[2005]]></pdfaid:amd><pdfaid:rev>2020</pdfaid:rev>"
         "<u:part>1</u:part><u:rev>2014</u:rev></r>",
         elements},
        // the default namespace applies to elements, never to attributes
        {"<part xmlns='http://www.aiim.org/pdfa/ns/id/' part='9'>1</part>", first_wins},
        // a prefix bound to another namespace, and one bound nowhere
        {"<r xmlns:pdfaid='urn:other'><pdfaid:part>2</pdfaid:part><x:part>3</x:part></r>", Found{}},
        // bindings end with their element
        {"<r><s xmlns:p='http://www.aiim.org/pdfa/ns/id/'/><p:part>2</p:part></r>", Found{}},
        {"<r xmlns:p='http://www.aiim.org/pdfa/ns/id/'><p:part><b/>2</p:part><p:part>3</p:part></r>",
         [] {
             Found f;
             // The first `p:part` begins with a child element, so the 2 after it is not taken and
             // the value is empty. Empty still counts as found, which is why the later 3 does not
             // replace it.
             f.pdfa.part = "";
             return f;
         }()},
        {"<!DOCTYPE r><r/>", std::nullopt},
        {"<r><unclosed></r>", std::nullopt},
        {"", std::nullopt},
    };
    // Two results must stay apart: `Found{}` means well-formed XML without identification, while
    // `nullopt` means the text was refused, as with a document type declaration, a mismatched tag
    // or empty input. The scrub falls back on markers only for the second.
    for (const Case& c : cases) EXPECT_EQ(identification::read(c.xml), c.found) << c.xml;
}

TEST(Identification, NodeLimitCountedAfterParsing) {
    // Builds one root and n - 1 empty children, so n counts the root as well: `of(3)` is
    // `<r><a/><a/></r>`. The two calls below sit on either side of the limit, with 100000 elements
    // read and 100001 refused.
    auto of = [](std::size_t n) {
        std::string s = "<r>";
        for (std::size_t i = 1; i < n; ++i) s += "<a/>";
        return s + "</r>";
    };
    EXPECT_TRUE(identification::read(of(100000)).has_value());
    EXPECT_FALSE(identification::read(of(100001)).has_value());
}

TEST(Identification, KeepWritesWhatCanBeKept) {
    const std::string ua_block =
        "<rdf:Description rdf:about=\"\" xmlns:pdfuaid=\"http://www.aiim.org/pdfua/ns/id/\"><pdfuaid:part>1"
        "</pdfuaid:part></rdf:Description>";
    const std::string ext(identification::extension_schema_block());
    // The expected bodies below take this block from the function itself and would follow any
    // change to it. The fixed length is what notices an edit to its text.
    EXPECT_EQ(ext.size(), 880u);
    struct Case {
        const char* what;
        Group pdfa, pdfua;
        Texts texts;
        bool complete;
        std::string body;
        // `a` is the outcome expected for PDF/A and `u` the one for PDF/UA. A group with no fields
        // set is `Untouched`, as there was nothing to keep or lose.
        Outcome a, u;
    };
    // The rows show what costs a group its place and what costs only a field. A bad part or
    // conformance drops the whole group, while a redacted year only leaves out that field. The
    // conformance and amendment of PDF/UA are not written, so `{"1", "A", "x", "2014"}` gives part
    // and revision. Next to PDF/A part 2, PDF/UA needs the extension schema: if a redacted word
    // such as "internal" occurs in that block, PDF/UA is dropped and PDF/A stays. Part 4 and
    // PDF/UA alone do without the schema.
    const std::vector<Case> cases = {
        {"PDF/A-2b", {"2", "B", {}, {}}, {}, {"Jane"}, true, std::string(kPdfaBlock2B), Outcome::WrittenBack,
         Outcome::Untouched},
        {"with PDF/UA-1", {"2", "B", {}, {}}, {"1", {}, {}, {}}, {"Jane"}, true,
         std::string(kPdfaBlock2B) + ua_block + ext, Outcome::WrittenBack, Outcome::WrittenBack},
        {"PDF/A-4 needs no extension schema", {"4", {}, {}, {}}, {"1", "x", "y", {}}, {"Jane"}, true,
         "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\"><pdfaid:part>4"
         "</pdfaid:part></rdf:Description>" + ua_block,
         Outcome::WrittenBack, Outcome::WrittenBack},
        {"two-letter conformance", {"2", "BU", {}, {}}, {}, {"Jane"}, true, "", Outcome::Dropped,
         Outcome::Untouched},
        {"part 12a", {"12a", "B", {}, {}}, {}, {"Jane"}, true, "", Outcome::Dropped, Outcome::Untouched},
        {"UA rev without part", {}, {{}, {}, {}, "2014"}, {"Jane"}, true, "", Outcome::Untouched, Outcome::Dropped},
        {"UA alone", {}, {"1", "A", "x", "2014"}, {"Jane"}, true,
         "<rdf:Description rdf:about=\"\" xmlns:pdfuaid=\"http://www.aiim.org/pdfua/ns/id/\"><pdfuaid:part>1"
         "</pdfuaid:part><pdfuaid:rev>2014</pdfuaid:rev></rdf:Description>",
         Outcome::Untouched, Outcome::WrittenBack},
        {"extension schema holds a redacted word", {"2", "B", {}, {}}, {"1", {}, {}, {}}, {"internal"}, true,
         std::string(kPdfaBlock2B), Outcome::WrittenBack, Outcome::Dropped},
        {"cut short: years and amendments go, a digit and a letter stay", {"1", "a", "2005", "2005"}, {}, {"Jane"},
         false,
         "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\"><pdfaid:part>1"
         "</pdfaid:part><pdfaid:conformance>a</pdfaid:conformance></rdf:Description>",
         Outcome::WrittenBack, Outcome::Untouched},
        {"cut short: no extension schema", {"1", "a", {}, {}}, {"1", {}, {}, {}}, {"Jane"}, false,
         "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\"><pdfaid:part>1"
         "</pdfaid:part><pdfaid:conformance>a</pdfaid:conformance></rdf:Description>",
         Outcome::WrittenBack, Outcome::Dropped},
        {"a redacted year", {"3", {}, {}, "2011"}, {}, {"2011"}, true,
         "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\"><pdfaid:part>3"
         "</pdfaid:part></rdf:Description>",
         Outcome::WrittenBack, Outcome::Untouched},
    };
    for (const Case& c : cases) {
        // A fresh `Search` for each row, since `keep` takes it by mutable reference and no state
        // should pass from one row to the next.
        Search search(c.texts, c.complete);
        const auto kept = identification::keep(Found{c.pdfa, c.pdfua}, search);
        EXPECT_EQ(kept.body, c.body) << c.what;
        EXPECT_EQ(kept.pdfa, c.a) << c.what;
        EXPECT_EQ(kept.pdfua, c.u) << c.what;
    }
}

TEST(Scrub, NothingToLookForChangesNothing) {
    auto b = test_util::one_page("");
    b.object(9, "<< /Title (a) /Author (b) >>");
    b.trailer("/Info 9 0 R");
    auto doc = test_util::open_built(b);
    // Neither text gives the search anything to look for, although the title is exactly "a". The
    // document must then come back without a single modified object, not just with equal contents.
    const auto r = scrub(doc, Texts{"a", "-"}, true);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, Scrubbed{});
    EXPECT_TRUE(doc.modified_objects().empty());
}

TEST(Scrub, RemovesInfoEntriesHoldingRedactedWords) {
    auto b = test_util::one_page("");
    // Three entries go. Title contains the word, Author is "Jane" in little-endian UTF-16 behind
    // its byte order mark, and Creator is reached through object 10, whose lower-case "jane" shows
    // that case is ignored. Keywords stays because its value is a name, and the empty Producer
    // because a complete search finds nothing in it.
    b.object(9,
             "<< /Title (Report on Jane Doe) /Author <FFFE4A0061006E006500> /Subject (other) /Keywords /Jane "
             "/Count 3 /CreationDate (D:20200101) /Creator 10 0 R /Producer () >>");
    b.object(10, "(jane)");
    b.trailer("/Info 9 0 R");
    auto doc = test_util::open_built(b);
    const auto r = scrub(doc, Texts{"Jane"}, true);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->removed, 3u);
    const auto info = doc.get(9, 0);
    ASSERT_NE(info->as_dict(), nullptr);
    std::vector<std::string> keys;
    for (const auto& [k, v] : *info->as_dict()) keys.emplace_back(k.view());
    // The comparison includes order: the entries that remain keep their original sequence.
    EXPECT_EQ(keys, (Texts{"Subject", "Keywords", "Count", "CreationDate", "Producer"}));
}

TEST(Scrub, CutShortCollectionRemovesEveryString) {
    auto b = test_util::one_page("");
    b.object(9, "<< /Title (x) /Producer () /Count 2 >>");
    b.trailer("/Info 9 0 R");
    auto doc = test_util::open_built(b);
    // With no texts and `complete` false the word list can't be relied on, so each string counts
    // as a match, even the empty Producer. Of three entries two go, and the number in Count
    // remains.
    const auto r = scrub(doc, Texts{}, false);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->removed, 2u);
    EXPECT_EQ(doc.get(9, 0)->as_dict()->len(), 1u);
}

TEST(Scrub, InfoWrittenBackWhereItLives) {
    // a direct dictionary in the trailer
    auto doc = test_util::open_built(test_util::one_page(""));
    Dict info;
    info.set("Title", Object(PdfString::from_bytes("Jane")));
    info.set("Subject", Object(PdfString::from_bytes("kept")));
    // Placed directly in the trailer, so there is no object number to write to and the result has
    // to appear in the trailer again.
    doc.trailer.set("Info", Object(info));
    ASSERT_TRUE(scrub(doc, Texts{"Jane"}, true).has_value());
    ASSERT_NE(doc.trailer.get("Info")->as_dict(), nullptr);
    EXPECT_FALSE(doc.trailer.get("Info")->as_dict()->contains("Title"));
    EXPECT_TRUE(doc.trailer.get("Info")->as_dict()->contains("Subject"));

    // a stream keeps its data; a loop, a number and a missing object do nothing
    auto b = test_util::one_page("");
    b.stream(9, "/Title (Jane)", "data");
    b.trailer("/Info 9 0 R");
    auto as_stream = test_util::open_built(b);
    const auto r = scrub(as_stream, Texts{"Jane"}, true);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->removed, 1u);
    const auto s = as_stream.get(9, 0);
    // Still a stream after the scrub: `with_dict` swaps the dictionary and carries the data over.
    ASSERT_NE(s->as_stream(), nullptr);
    EXPECT_FALSE(s->as_stream()->dict.contains("Title"));
    EXPECT_EQ(stream_bytes(as_stream, Object::reference(9, 0)), "data");
    for (const char* body : {"9 0 R", "12", "null"}) {
        auto odd = test_util::one_page("");
        odd.object(9, body);
        odd.trailer("/Info 9 0 R");
        auto d = test_util::open_built(odd);
        const auto none = scrub(d, Texts{"Jane"}, true);
        ASSERT_TRUE(none.has_value()) << body;
        EXPECT_EQ(none->removed, 0u) << body;
    }
}

TEST(Scrub, CatalogXmpKeepsItsIdentification) {
    // The argument ends up in the page's dictionary, so page and catalog each have XMP of their
    // own, and both packets name the redacted person.
    auto b = test_util::one_page("/Metadata 11 0 R");
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 10 0 R >>");
    b.stream(10, "/Type /Metadata /Subtype /XML",
             xmp("Jane Doe", "<pdfaid:part>2</pdfaid:part><pdfaid:conformance>B</pdfaid:conformance>"));
    b.stream(11, "/Type /Metadata /Subtype /XML", xmp("Jane Doe"));
    auto doc = test_util::open_built(b);
    const auto r = scrub(doc, Texts{"Jane Doe"}, true);
    ASSERT_TRUE(r.has_value());
    // The 2 is the catalog's entry, replaced, plus the page's entry, removed. PDF/UA is
    // `Untouched` because the packet declares its namespace but holds no value from it, and here
    // the XML was really read.
    EXPECT_EQ(*r, (Scrubbed{2, Outcome::WrittenBack, Outcome::Untouched}));
    const auto catalog = doc.get(1, 0);
    const auto fresh = catalog->as_dict()->reference("Metadata");
    ASSERT_TRUE(fresh.has_value());
    // The catalog must point to a new object, not to the old stream 10 with changed contents.
    EXPECT_NE(fresh->num, 10u);
    const auto stream = doc.get(fresh->num, 0);
    ASSERT_NE(stream->as_stream(), nullptr);
    Dict want;
    want.set("Type", Object::name("Metadata"));
    want.set("Subtype", Object::name("XML"));
    // The whole dictionary is compared, so a key carried over from the old stream would fail the
    // test.
    EXPECT_EQ(stream->as_stream()->dict, want);
    EXPECT_EQ(stream_bytes(doc, Object(*fresh)), std::string(kHead) + std::string(kPdfaBlock2B) + std::string(kTail));
    // The page's packet is not replaced, even though the catalog's is.
    EXPECT_FALSE(doc.get(3, 0)->as_dict()->contains("Metadata"));

    // The saved file opens in qpdf without errors.
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found";
    // Reached only where qpdf is installed, because `GTEST_SKIP` returns from the test. The checks
    // above have run by then, but the test is still reported as skipped.
    dovel_cos::writer::WriteOptions options;
    options.id_seed = 1;
    const auto bytes = dovel_cos::writer::write_full(doc, options);
    ASSERT_TRUE(bytes.has_value());
    dovel_testing::TempDir dir;
    dovel_testing::write_file(dir / "s.pdf", bytes->data(), bytes->size());
    const auto check = dovel_testing::run_tool({"qpdf", "--check", (dir / "s.pdf").string()});
    // With `--check`, qpdf exits with 0 only if it has neither errors nor warnings, so a mere
    // warning fails this too.
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

TEST(Scrub, CatalogXmpRemovedWhenNothingCanBeKept) {
    struct Case {
        const char* what;
        std::string data;
        std::string filter;
        Scrubbed want;
    };
    // These come on top of the equals signs in the wrapper that `xmp` writes. They sit in an XML
    // comment, so the packet stays well-formed and only the count stands in the way of reading it.
    const std::string equals(4097, '=');
    // With this filter pair the XMP gives no text, so it is treated as a match and the outcomes
    // rest on the undecoded data.
    const std::string ascii_hex_twice = "/Filter [/ASCIIHexDecode /ASCIIHexDecode]";
    // In the first two rows the XML is read and `keep` decides, so declared namespaces without
    // values leave `Untouched`. In the others markers decide, and a namespace address or a
    // prefixed name is enough: `xmp` declares both namespaces, hence two times `Dropped`, while
    // the "not XML" row has only the PDF/A address and leaves PDF/UA `Untouched`. A document type
    // declaration therefore also costs a valid `pdfuaid:part`.
    const std::vector<Case> cases = {
        {"no identification", xmp("Jane"), "", {1, Outcome::Untouched, Outcome::Untouched}},
        {"two-letter conformance", xmp("Jane", "<pdfaid:part>2</pdfaid:part><pdfaid:conformance>BB</pdfaid:conformance>"),
         "", {1, Outcome::Dropped, Outcome::Untouched}},
        {"two filters with markers", "pdfaid:part pdfuaid:part Jane>", ascii_hex_twice,
         {1, Outcome::Dropped, Outcome::Dropped}},
        {"two filters without markers", "4a616e65>", ascii_hex_twice, {1, Outcome::Untouched, Outcome::Untouched}},
        {"4,097 equals signs", xmp("Jane", "<pdfaid:part>2</pdfaid:part><!--" + equals + "-->"), "",
         {1, Outcome::Dropped, Outcome::Dropped}},  // both namespaces are declared
        {"a document type declaration", "<!DOCTYPE x>" + xmp("Jane", "<pdfuaid:part>1</pdfuaid:part>"), "",
         {1, Outcome::Dropped, Outcome::Dropped}},
        {"not XML", "<a>Jane http://www.aiim.org/pdfa/ns/id/", "", {1, Outcome::Dropped, Outcome::Untouched}},
    };
    for (const Case& c : cases) {
        auto b = test_util::one_page("");
        b.object(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 10 0 R >>");
        b.stream(10, c.filter, c.data);
        auto doc = test_util::open_built(b);
        const auto r = scrub(doc, Texts{"Jane"}, true);
        ASSERT_TRUE(r.has_value()) << c.what;
        EXPECT_EQ(*r, c.want) << c.what;
        // The entry has to be gone altogether, not left pointing to an empty packet.
        EXPECT_FALSE(doc.get(1, 0)->as_dict()->contains("Metadata")) << c.what;
    }
    // 4,096 equals signs are still read
    auto b = test_util::one_page("");
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 10 0 R >>");
    b.stream(10, "", xmp("Jane", "<pdfaid:part>2</pdfaid:part><!--" + std::string(4096 - 12, '=') + "-->"));
    auto doc = test_util::open_built(b);
    const auto r = scrub(doc, Texts{"Jane"}, true);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->pdfa, Outcome::WrittenBack);
}

TEST(Scrub, XmpWithoutRedactedWordsStays) {
    auto b = test_util::one_page("/Metadata 11 0 R");
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 10 0 R >>");
    b.stream(10, "", xmp("Someone"));
    b.stream(11, "", xmp("Another"));
    auto doc = test_util::open_built(b);
    const auto r = scrub(doc, Texts{"Jane"}, true);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, Scrubbed{});
    // Neither holder is rewritten when its XMP has no match, so the identical result is not
    // reached by writing the same contents back.
    EXPECT_TRUE(doc.modified_objects().empty());
}

TEST(Scrub, DirectCatalogIsNotLookedAt) {
    auto b = test_util::one_page("/Metadata 11 0 R");
    b.stream(10, "", xmp("Jane"));
    b.stream(11, "", xmp("Jane"));
    auto doc = test_util::open_built(b);
    // Object 1 stays in the document, but once the copy is set as Root the trailer no longer
    // refers to it.
    Dict catalog = *doc.get(1, 0)->as_dict();
    catalog.set("Metadata", Object::reference(10, 0));
    doc.trailer.set("Root", Object(catalog));
    const auto holders = catalog_and_pages(doc);
    // `reference("Root")` yields nothing for a direct dictionary, so the list holds pages only.
    for (const ObjRef& h : holders) EXPECT_NE(h.num, 1u);
    const auto r = scrub(doc, Texts{"Jane"}, true);
    ASSERT_TRUE(r.has_value());
    // The entry still points to the original stream although its creator matches, which pins down
    // that only an indirect catalog is handled.
    EXPECT_EQ(doc.trailer.get("Root")->as_dict()->reference("Metadata"), (ObjRef{10, 0}));
}

TEST(Scrub, XmpOverSixteenMebibytesCountsAsMentioning) {
    auto b = test_util::one_page("/Metadata 10 0 R");
    // Only spaces, so no word can be found in it: the match below comes from the size alone, one
    // byte over the limit.
    b.stream(10, "", std::string(kMaxXmpBytes + 1, ' '));
    b.stream(11, "", std::string(kMaxXmpBytes, ' '));
    const auto doc = test_util::open_built(b);
    EXPECT_FALSE(xmp_text(doc, Object::reference(10, 0)).has_value());
    // Exactly the limit is still read. No page refers to object 11; it is passed in directly.
    EXPECT_TRUE(xmp_text(doc, Object::reference(11, 0)).has_value());
    Search s(Texts{"Jane"}, true);
    EXPECT_TRUE(s.xmp(doc, Object::reference(10, 0)));
}

}  // namespace
}  // namespace dovel_redact::metadata
