/*
 * Builds small PDFs in memory and checks what declared() and the catalog helpers read from them.
 * Property text is wrapped into an XMP packet, stored as a stream the catalog points to, and the
 * built bytes are parsed back into a document. Tables pair well-formed, boundary and malformed
 * entries with the expected result, and the tests at the end cover the catalog lookup and the
 * decoding of metadata on their own.
 */
#include "preflight/declared.h"

#include <gtest/gtest.h>

#include <string>

#include "cos/document/document.h"
#include "preflight/catalog.h"
#include "testing/pdf_builder.h"

namespace {

using dovel_cos::document::Document;
using dovel_preflight::Declared;
using dovel_testing::PdfBuilder;

// The text passed in continues the open rdf:Description tag, so it must close that tag itself. "
// pdfaid:part='2'>" adds an attribute, while "><pdfaid:part>3</pdfaid:part>" ends the tag first
// and adds a child element.
std::string packet(const std::string& properties) {
    return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
           "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
           "rdf:about='' xmlns:pdfaid='http://www.aiim.org/pdfa/ns/id/' "
           "xmlns:pdfuaid='http://www.aiim.org/pdfua/ns/id/'" +
           properties + "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
}

Document open(const std::string& text) {
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
    EXPECT_TRUE(doc.has_value());
    // EXPECT_TRUE records the failure without leaving the function, so an empty document is
    // returned instead of dereferencing an empty optional.
    return doc ? std::move(*doc) : Document::new_empty();
}

// A one-page document whose catalog carries `extra` entries; object 20 is
// the metadata stream when `xmp` is given.
Document with_catalog(const std::string& extra, const std::optional<std::string>& xmp,
                      const std::function<void(PdfBuilder&)>& more = {}) {
    auto pdf = PdfBuilder::minimal();
    // Object 1 is the catalog, and its /Pages must keep pointing at object 2, the page tree of the
    // minimal document.
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R " + extra + " >>");
    if (xmp) pdf.stream(20, "/Type /Metadata /Subtype /XML", *xmp);
    // The default is an empty std::function, which would throw if called.
    if (more) more(pdf);
    return open(pdf.build());
}

Declared of_xmp(const std::string& properties) {
    return dovel_preflight::declared(with_catalog("/Metadata 20 0 R", packet(properties)));
}

TEST(Declared, PdfaAndPdfuaParts) {
    using Pdfa = std::optional<std::pair<std::uint8_t, std::string>>;
    struct Case {
        std::string properties;
        Pdfa pdfa;
        std::optional<std::uint8_t> pdfua;
    };
    // An unusable part drops the whole pair, conformance included, while '0' is kept because only
    // the number's form and range are checked. The blanks in " 2 " must be gone before
    // part_number() sees the text, as it accepts digits only after the sign; '2 3' fails on its
    // inner blank.
    const Case cases[] = {
        {" pdfaid:part='2' pdfaid:conformance='b'>", Pdfa{{2, "B"}}, std::nullopt},
        {"><pdfaid:part>3</pdfaid:part><pdfaid:conformance>u</pdfaid:conformance>", Pdfa{{3, "U"}},
         std::nullopt},
        {" pdfaid:part='+3' pdfaid:conformance='A'>", Pdfa{{3, "A"}}, std::nullopt},
        {" pdfaid:part='03' pdfaid:conformance='a'>", Pdfa{{3, "A"}}, std::nullopt},
        {"><pdfaid:part> 2 </pdfaid:part><pdfaid:conformance>b</pdfaid:conformance>", Pdfa{{2, "B"}},
         std::nullopt},
        {" pdfaid:part='0' pdfaid:conformance='b'>", Pdfa{{0, "B"}}, std::nullopt},
        {" pdfaid:part='1'>", Pdfa{{1, ""}}, std::nullopt},
        {" pdfaid:part='256' pdfaid:conformance='b'>", std::nullopt, std::nullopt},
        {" pdfaid:part='-1' pdfaid:conformance='b'>", std::nullopt, std::nullopt},
        {" pdfaid:part='2a' pdfaid:conformance='b'>", std::nullopt, std::nullopt},
        {" pdfaid:part='2.0' pdfaid:conformance='b'>", std::nullopt, std::nullopt},
        {" pdfaid:part='' pdfaid:conformance='b'>", std::nullopt, std::nullopt},
        {" pdfaid:part='+' pdfaid:conformance='b'>", std::nullopt, std::nullopt},
        {" pdfaid:part='2 3' pdfaid:conformance='b'>", std::nullopt, std::nullopt},
        {" pdfaid:conformance='b'>", std::nullopt, std::nullopt},
        {" pdfuaid:part='1'>", std::nullopt, 1},
        {" pdfaid:part='2' pdfaid:conformance='u' pdfuaid:part='1'>", Pdfa{{2, "U"}}, 1},
        {" pdfuaid:part='x'>", std::nullopt, std::nullopt},
        // Full Unicode upper-casing: the sharp s becomes SS.
        {" pdfaid:part='4' pdfaid:conformance='\xC3\x9F'>", Pdfa{{4, "SS"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto d = of_xmp(c.properties);
        EXPECT_EQ(d.pdfa, c.pdfa) << c.properties;
        EXPECT_EQ(d.pdfua, c.pdfua) << c.properties;
        // of_xmp() writes no /OutputIntents, so the packet alone must not produce any.
        EXPECT_TRUE(d.output_intents.empty());
    }
}

TEST(Declared, MetadataThatCannotBeRead) {
    const std::string intents = "/OutputIntents [30 0 R]";
    // Every case carries this valid intent, so the loop can show that failing metadata leaves the
    // output intents readable.
    const auto with_intent = [](PdfBuilder& pdf) {
        pdf.object(30, "<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (sRGB) >>");
    };
    const std::string good = packet(" pdfaid:part='2' pdfaid:conformance='b'>");
    // Control: readable metadata gives the part.
    EXPECT_TRUE(dovel_preflight::declared(with_catalog("/Metadata 20 0 R " + intents, good, with_intent))
                    .pdfa.has_value());
    // The last case uses the same packet as the control and adds kMaxMetadataBytes blanks, so it
    // exceeds the limit by the packet's own length and differs from the control only in size.
    const Document cases[] = {
        with_catalog(intents, std::nullopt, with_intent),                   // no /Metadata
        with_catalog("/Metadata 21 0 R " + intents, std::nullopt,           // not a stream
                     [&](PdfBuilder& pdf) {
                         with_intent(pdf);
                         pdf.object(21, "<< /Type /Metadata >>");
                     }),
        with_catalog("/Metadata 20 0 R " + intents, std::nullopt,           // undecodable
                     [&](PdfBuilder& pdf) {
                         with_intent(pdf);
                         pdf.stream(20, "/Filter /FlateDecode", "not deflate data");
                     }),
        with_catalog("/Metadata 20 0 R " + intents,                         // over the limit
                     good + std::string(dovel_preflight::kMaxMetadataBytes, ' '), with_intent),
    };
    for (const auto& doc : cases) {
        const auto d = dovel_preflight::declared(doc);
        EXPECT_FALSE(d.pdfa.has_value());
        EXPECT_FALSE(d.pdfua.has_value());
        EXPECT_EQ(d.output_intents, std::vector<std::string>{"sRGB"});
    }
}

TEST(Declared, OutputIntents) {
    struct Case {
        std::string entry;
        std::vector<std::string> want;
    };
    // All cases share these objects; those a case's entry does not reach have no effect on its
    // result.
    const auto objects = [](PdfBuilder& pdf) {
        pdf.object(30, "<< /S /GTS_PDFA1 /OutputConditionIdentifier (sRGB IEC61966-2.1) >>");
        pdf.object(31, "<< /S /GTS_PDFX /OutputConditionIdentifier (sRGB IEC61966-2.1) >>");
        pdf.object(32, "<< /S /GTS_PDFA1 >>");
        // The identifier is a name, not a string, so it gives an empty entry just like object 32,
        // which has none. Object 34 is no dictionary at all and gives no entry.
        pdf.object(33, "<< /S /GTS_PDFA1 /OutputConditionIdentifier /Name >>");
        pdf.object(34, "42");
        pdf.object(35, "[30 0 R 31 0 R]");
        pdf.object(36, "<< /OutputConditionIdentifier 37 0 R >>");
        // UTF-16BE with a byte order mark: 00C4 is U+00C4, which is C3 84 in the expected UTF-8.
        pdf.object(37, "<FEFF00C4>");
        // A stream in the array is read through its dictionary; its data plays no part.
        pdf.stream(38, "/OutputConditionIdentifier (FOGRA39)", "icc");
    };
    // Object 99 is not defined, so its reference adds nothing. The two entries that give a
    // dictionary where an array belongs yield no intents, even though the dictionary is itself a
    // valid intent.
    const Case cases[] = {
        {"/OutputIntents [30 0 R 30 0 R]", {"sRGB IEC61966-2.1"}},
        {"/OutputIntents [30 0 R 31 0 R]", {"sRGB IEC61966-2.1", "sRGB IEC61966-2.1"}},
        {"/OutputIntents [34 0 R /Name 7 << /OutputConditionIdentifier (direct) >>]", {"direct"}},
        {"/OutputIntents [32 0 R 33 0 R]", {"", ""}},
        {"/OutputIntents 35 0 R", {"sRGB IEC61966-2.1", "sRGB IEC61966-2.1"}},
        {"/OutputIntents [36 0 R 38 0 R 99 0 R]", {"\xC3\x84", "FOGRA39"}},
        {"/OutputIntents << /S /GTS_PDFA1 /OutputConditionIdentifier (x) >>", {}},
        {"/OutputIntents 30 0 R", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dovel_preflight::declared(with_catalog(c.entry, std::nullopt, objects)).output_intents,
                  c.want)
            << c.entry;
    }
}

TEST(Declared, LongIdentifierDecodesItsFirstBytes) {
    // Both identifiers exceed the 1024 bytes that are decoded, one as a literal and one as a hex
    // string. The hex one has 4001 digits: 4000 fours make 2000 bytes of 0x44, the letter D, and
    // the odd last digit is padded to 0x10, beyond the cut.
    const std::string long_id(3000, 'x');
    const auto doc = with_catalog("/OutputIntents [<< /OutputConditionIdentifier (" + long_id + ") >> "
                                  "<< /OutputConditionIdentifier <" + std::string(4000, '4') + "1> >>]",
                                  std::nullopt);
    const auto d = dovel_preflight::declared(doc);
    // ASSERT stops the test here, since the lines below index both entries.
    ASSERT_EQ(d.output_intents.size(), 2u);
    EXPECT_EQ(d.output_intents[0], std::string(1024, 'x'));
    EXPECT_EQ(d.output_intents[1], std::string(1024, 'D'));
}

TEST(Catalog, OnlyAReferencedRootIsRead) {
    auto pdf = PdfBuilder::minimal();
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 20 0 R >>");
    pdf.stream(20, "/Type /Metadata", packet(" pdfaid:part='2'>"));
    const auto doc = open(pdf.build());
    EXPECT_EQ(dovel_preflight::catalog(doc).name("Type"), "Catalog");
    EXPECT_TRUE(dovel_preflight::metadata(doc).has_value());

    auto direct = doc.clone();
    // Puts the catalog dictionary itself into the trailer in place of a reference to it. The
    // content is the same, so the empty result comes from the missing reference alone.
    direct.trailer.set("Root", *doc.get(1, 0));
    EXPECT_TRUE(dovel_preflight::catalog(direct).empty());
    EXPECT_FALSE(dovel_preflight::metadata(direct).has_value());
    auto missing = doc.clone();
    // No object 77 exists, so the reference leads nowhere; declared() then returns a default value
    // instead of failing.
    missing.trailer.set("Root", dovel_cos::object::Object::reference(77, 0));
    EXPECT_TRUE(dovel_preflight::catalog(missing).empty());
    EXPECT_EQ(dovel_preflight::declared(missing), Declared{});
}

TEST(Metadata, InvalidUtf8IsReplaced) {
    const auto doc = with_catalog("/Metadata 20 0 R", std::string("<a>\xFF\xC3</a>"));
    // FF can't occur in UTF-8, and C3 begins a two-byte sequence that the following "<" does not
    // complete. Each becomes one U+FFFD, written EF BF BD, and the "<" is kept.
    EXPECT_EQ(dovel_preflight::metadata(doc), "<a>\xEF\xBF\xBD\xEF\xBF\xBD</a>");
}

}  // namespace
