/*
 * Checks the XMP text search, the reading of a print standard and its transfer to another
 * document. The fixtures build a one-page source whose catalog and Info vary by test; the profile
 * is object 60 and the metadata object 61 by convention, and a test that names them adds the
 * streams itself. Readings are compared through same_as, and written results are inspected in the
 * target's objects.
 */
#include <gtest/gtest.h>

#include <string>

#include "organize/info.h"
#include "organize/pdfx.h"
#include "organize/test_fixture.h"

namespace dovel_organize::pdfx {
namespace {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using fixture::Doc;

TEST(PdfxText, XmpValueForms) {
    struct Case {
        std::string xmp;
        std::optional<std::string> want;
    };
    // In the fourth case the empty attribute hides the usable element after it: the first form
    // found decides. The fifth and sixth lack their closing quote and closing tag, and the seventh
    // is blank once trimmed.
    const std::vector<Case> cases{
        {R"(<d pdfxid:GTS_PDFXVersion="PDF/X-4 &amp; more"/>)", "PDF/X-4 & more"},
        {R"(<d pdfxid:GTS_PDFXVersion='PDF/X-3'/>)", "PDF/X-3"},
        {"<pdfxid:GTS_PDFXVersion>\n  PDF/X-1a:2003\n</pdfxid:GTS_PDFXVersion>", "PDF/X-1a:2003"},
        {R"(<d pdfxid:GTS_PDFXVersion=""/><pdfxid:GTS_PDFXVersion>X</pdfxid:GTS_PDFXVersion>)", std::nullopt},
        {R"(<d pdfxid:GTS_PDFXVersion="open)", std::nullopt},
        {"<pdfxid:GTS_PDFXVersion>no end", std::nullopt},
        {"<pdfxid:GTS_PDFXVersion> </pdfxid:GTS_PDFXVersion>", std::nullopt},
        {"<other>x</other>", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(xmp_value(c.xmp, "pdfxid:GTS_PDFXVersion"), c.want) << c.xmp;
    // The first reference must lose one level only, which holds because &amp; is resolved after
    // the others.
    EXPECT_EQ(unescape("&amp;lt; &lt;&gt;&quot;&apos;"), "&lt; <>\"'");
}

// A one-page source; `catalog_extra` and `info` are added to the catalog and
// Info dictionaries.
Doc source(const std::string& catalog_extra, const std::string& info) {
    Doc s = fixture::pages_doc(1);
    // Object 1 is the catalog, replaced as a whole, so /Pages has to be repeated or the page tree
    // would be lost.
    s.put(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
    if (!info.empty()) {
        s.put(50, info);
        s.doc.trailer.set("Info", Object(ObjRef{50, 0}));
    }
    return s;
}

const std::string kIntents =
    "/OutputIntents [<< /Type /OutputIntent /S /GTS_PDFX /OutputConditionIdentifier (FOGRA39) "
    "/DestOutputProfile 60 0 R >>]";

TEST(PrintStandard, ReadsInfoThenXmp) {
    // The three Info entries take different paths: the blank version falls through to XMP, while
    // Trapped and the conformance are taken from Info.
    Doc s = source(kIntents + " /Metadata 61 0 R",
                   "<< /GTS_PDFXVersion ( ) /Trapped (True) /GTS_PDFXConformance (PDF/X-1a:2001) >>");
    s.stream(60, "<< /N 4 >>", "profile");
    s.stream(61, "<< /Type /Metadata >>",
             "<x pdfxid:GTS_PDFXVersion=\"PDF/X-1:2001\" pdf:Trapped=\"False\"/>");
    auto ps = PrintStandard::of(s.doc);
    EXPECT_EQ(ps.version, "PDF/X-1:2001");
    EXPECT_EQ(ps.conformance, "PDF/X-1a:2001");
    // The XMP says False, so this shows that Info takes precedence.
    EXPECT_EQ(ps.trapped, "True");
    EXPECT_TRUE(ps.has_metadata);
    ASSERT_EQ(ps.intents.size(), 1u);
    EXPECT_EQ(ps.intents[0].subtype, "GTS_PDFX");
    EXPECT_EQ(ps.intents[0].condition, "FOGRA39");
    auto v = ps.intents[0].profile.view();
    EXPECT_EQ(std::string(v.begin(), v.end()), "profile");

    // A lower-case Trapped in Info is no value; the XMP word stands.
    s.put(50, "<< /Trapped /true >>");
    EXPECT_EQ(PrintStandard::of(s.doc).trapped, "False");

    // Copied while Info still holds the lower-case word, so both documents need the Info entry put
    // back before profiles alone can be compared.
    Doc other = s;
    other.stream(60, "<< /N 4 >>", "profile2");
    EXPECT_TRUE(PrintStandard::same_as(ps, PrintStandard::of(s.doc)) == false);  // trapped differs
    s.put(50, "<< /GTS_PDFXVersion ( ) /Trapped (True) /GTS_PDFXConformance (PDF/X-1a:2001) >>");
    EXPECT_TRUE(PrintStandard::same_as(ps, PrintStandard::of(s.doc)));
    other.put(50, "<< /GTS_PDFXVersion ( ) /Trapped (True) /GTS_PDFXConformance (PDF/X-1a:2001) >>");
    // Info and XMP are equal again, and the profile bytes, profile against profile2, are the one
    // remaining difference.
    EXPECT_FALSE(PrintStandard::same_as(ps, PrintStandard::of(other.doc)));
}

TEST(PrintStandard, CarriesIntentsInfoAndPacket) {
    // Output intents and a version in Info, no XMP: intents and Info only.
    {
        Doc s = source(kIntents, "<< /GTS_PDFXVersion (PDF/X-3:2002) /Trapped /False >>");
        s.stream(60, "<< /N 4 >>", "profile");
        Doc t = fixture::pages_doc(1);
        // An empty object map: the intents and their profile have to be copied, with nothing to
        // reuse.
        ASSERT_TRUE(carry(t.doc, &s.doc, PrintStandard::of(s.doc), {}));
        EXPECT_EQ(info(t.doc, "GTS_PDFXVersion"), "PDF/X-3:2002");
        auto info_ref = t.doc.trailer.reference("Info");
        ASSERT_TRUE(info_ref);
        // Trapped must be a name in the target, not a string like the version.
        EXPECT_EQ(fixture::dict_at(t.doc, *info_ref).name("Trapped"), "False");
        const Dict& cat = fixture::dict_at(t.doc, ObjRef{1, 0});
        EXPECT_TRUE(cat.contains("OutputIntents"));
        EXPECT_FALSE(cat.contains("Metadata"));
        fixture::expect_qpdf_check(t.doc);
    }
    // Intents without a version: Info untouched even with Trapped.
    {
        // Trapped is read here, yet carry stops after the intents because no version is declared.
        Doc s = source(kIntents, "<< /Trapped /True >>");
        s.stream(60, "<< /N 4 >>", "profile");
        Doc t = fixture::pages_doc(1);
        ASSERT_TRUE(carry(t.doc, &s.doc, PrintStandard::of(s.doc), {}));
        EXPECT_FALSE(t.doc.trailer.contains("Info"));
        EXPECT_TRUE(fixture::dict_at(t.doc, ObjRef{1, 0}).contains("OutputIntents"));
        // The refusal comes before the catalog is touched; the target keeps the intents of the
        // first call.
        auto missing = carry(t.doc, nullptr, PrintStandard::of(s.doc), {});
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().message(), "the output intents' source document was not kept");
    }
    // With XMP: the packet byte for byte, the target's Title first.
    {
        Doc s = source("/Metadata 61 0 R", "<< /GTS_PDFXVersion (PDF/X-4) /Trapped /Unknown >>");
        // The conformance is resolved to A&B on reading and escaped again on writing, so the
        // packet shows the reference once, not doubled.
        s.stream(61, "<< >>", "<x pdfxid:GTS_PDFXConformance=\"A&amp;B\"/>");
        Doc t = fixture::pages_doc(1);
        // The title is set in the target only, which shows which document the packet takes it
        // from.
        t.put(70, "<< /Title (T<1>) >>");
        t.doc.trailer.set("Info", Object(ObjRef{70, 0}));
        ASSERT_TRUE(carry(t.doc, &s.doc, PrintStandard::of(s.doc), {}));
        auto md = fixture::dict_at(t.doc, ObjRef{1, 0}).reference("Metadata");
        ASSERT_TRUE(md);
        Object held = fixture::at(t.doc, *md);
        // Compared as stored, without decoding: carry writes the packet uncompressed.
        auto v = held.as_stream()->data.view();
        const std::string want =
            "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
            "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
            "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
            "  <rdf:Description rdf:about=\"\"\n"
            "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
            "    xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"\n"
            "    xmlns:pdfxid=\"http://www.npes.org/pdfx/ns/id/\">\n"
            "   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">T&lt;1&gt;</rdf:li></rdf:Alt></dc:title>\n"
            "   <pdf:Trapped>Unknown</pdf:Trapped>\n"
            "   <pdfxid:GTS_PDFXVersion>PDF/X-4</pdfxid:GTS_PDFXVersion>\n"
            "   <pdfxid:GTS_PDFXConformance>A&amp;B</pdfxid:GTS_PDFXConformance>\n"
            "  </rdf:Description>\n"
            "</rdf:RDF>\n"
            "</x:xmpmeta>\n"
            "<?xpacket end=\"w\"?>";
        EXPECT_EQ(std::string(v.begin(), v.end()), want);
        fixture::expect_qpdf_check(t.doc);
    }
}

// A thousand intents on one compressed profile decode it once and share the
// bytes; distinct profiles beyond the reading's allowance compare by their
// stored bytes instead of being decoded.
TEST(PrintStandard, ProfilesDecodeWithinOneAllowance) {
    // 32 MiB is half the limit for one profile, and eight of them equal the allowance of 268435456
    // bytes.
    const std::vector<std::uint8_t> zeros(32u << 20, 0);
    const auto packed = dovel_cos::object::Stream::flate(Dict{}, zeros);
    auto flate = [&](Doc& d, std::uint32_t n) { d.doc.set(n, 0, Object(packed)); };
    {
        std::string arr = "/OutputIntents [";
        for (int i = 0; i < 1000; ++i) arr += "<< /S /GTS_PDFX /DestOutputProfile 60 0 R >> ";
        Doc s = source(arr + "]", "");
        flate(s, 60);
        auto ps = PrintStandard::of(s.doc);
        ASSERT_EQ(ps.intents.size(), 1000u);
        EXPECT_EQ(ps.intents[0].profile.view().size(), zeros.size());
        // Equal addresses show that the last intent shares the first one's bytes; equal content
        // would not rule out a second decoding.
        EXPECT_EQ(ps.intents[999].profile.view().data(), ps.intents[0].profile.view().data());
    }
    {
        std::string arr = "/OutputIntents [";
        // Ten distinct objects ask for 320 MiB against 256 MiB, so the last one cannot be decoded
        // within the allowance.
        for (int i = 0; i < 10; ++i) arr += "<< /S /GTS_PDFX /DestOutputProfile " + std::to_string(100 + i) + " 0 R >> ";
        Doc s = source(arr + "]", "");
        for (int i = 0; i < 10; ++i) flate(s, 100 + i);
        auto ps = PrintStandard::of(s.doc);
        ASSERT_EQ(ps.intents.size(), 10u);
        EXPECT_EQ(ps.intents[0].profile.view().size(), zeros.size());
        EXPECT_LT(ps.intents[9].profile.view().size(), zeros.size());  // stored bytes
        // Each reading starts with a full allowance and goes through the intents in the same
        // order, so the same profiles fall back to stored bytes and the comparison holds.
        EXPECT_TRUE(PrintStandard::same_as(ps, PrintStandard::of(s.doc)));
    }
}

}  // namespace
}  // namespace dovel_organize::pdfx
