/*
 * Builds small PDFs in memory, runs verify over them and compares the messages of the findings, so
 * the checks are tested through the whole verifier; packet_text alone is called directly. The
 * helpers work in layers: id writes an identification, packet wraps descriptions in one RDF
 * element, and metadata_messages puts the packet into stream 9, which the catalog refers to. Where
 * lists are compared, the order of the findings counts as well as their text. Where a case can
 * raise findings beside the one under test, the test first filters by message or by clause.
 */
#include "preflight/xmp_checks.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cos/document/document.h"
#include "filters/test_util.h"
#include "preflight/test_docs.h"

namespace dovel_preflight::xmp_checks_test {

using namespace dovel_preflight::test_docs;
using V = std::vector<std::string>;

// xmp and xap are bound to the same URI, so a test can write one property under two prefixes; my
// is bound to a namespace outside the predefined schemas. packet declares these on rdf:RDF, so
// descriptions use them freely. A prefix not listed here, such as pdfaExtension, has to be
// declared by the case that uses it.
const std::string kNs =
    "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#' xmlns:dc='http://purl.org/dc/elements/1.1/' "
    "xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmlns:xap='http://ns.adobe.com/xap/1.0/' "
    "xmlns:pdfaid='http://www.aiim.org/pdfa/ns/id/' xmlns:my='http://example.com/my/'";

std::string packet(const std::string& descriptions) {
    return "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF " + kNs + ">" + descriptions + "</rdf:RDF></x:xmpmeta>";
}

// Both values go in unchanged, so the spaces, leading zeros and letter case a test passes reach
// the check as written.
std::string id(std::string_view part, std::string_view conformance) {
    return fmt::format("<rdf:Description rdf:about='' pdfaid:part='{}' pdfaid:conformance='{}'/>", part, conformance);
}

// The metadata findings' messages of a document with the catalog packet
// (object 9) and further metadata streams from 10 on.
V metadata_messages(const std::string& catalog_packet, const std::string& info = "",
                    const std::vector<std::string>& more = {}, Level level = Level::A2b) {
    auto pdf = page_doc("", "/Metadata 9 0 R");
    pdf.stream(9, "/Type /Metadata /Subtype /XML", catalog_packet);
    // Nothing written here refers to these streams, so a finding in one of them shows that the
    // checks go through the objects of the file and not only the catalog's packet.
    for (std::size_t i = 0; i < more.size(); ++i) pdf.stream(10 + i, "/Type /Metadata", more[i]);
    std::string trailer = "/ID [<01> <02>]";
    // An empty `info` leaves out the trailer's /Info altogether, which is a different case from an
    // information dictionary without a title.
    if (!info.empty()) {
        pdf.object(8, info);
        trailer += " /Info 8 0 R";
    }
    pdf.trailer(trailer);
    V out;
    // The prefix keeps the findings of 6.6.2, 6.6.3 and 6.6.4 together in the order verify gives
    // them, and drops whatever the page itself may raise under other clauses.
    for (const auto& i : verify(open_pdf(pdf), level))
        if (i.clause.starts_with("6.6")) out.push_back(i.message);
    return out;
}

const std::string kNot2b = "The metadata doesn't identify the file as PDF/A-2b";
const std::string kNot3b = "The metadata doesn't identify the file as PDF/A-3b";
const std::string kTitle = "The title in the metadata and the document information differ";

TEST(XmpChecks, Identification) {
    struct Case {
        std::string packet;
        Level level;
        V want;
    };
    // The part is compared as text after trimming: ' 2 ' passes, but '02' fails although it is the
    // same number. The conformance ignores case, so 'b' passes, but 'A' and 'U' don't count as B.
    // Leaving out either of the two gives the same single finding as a wrong value. Level selects
    // the expected part: part 3 fails as A2b and passes as A3b.
    const Case cases[] = {
        {packet(id("2", "b")), Level::A2b, {}},
        {packet(id("2", "B")), Level::A2b, {}},
        {packet(id("02", "B")), Level::A2b, {kNot2b}},
        {packet(id("3", "B")), Level::A2b, {kNot2b}},
        {packet(id("2", "A")), Level::A2b, {kNot2b}},
        {packet(id("2", "U")), Level::A2b, {kNot2b}},
        {packet(id(" 2 ", " b ")), Level::A2b, {}},
        {packet("<rdf:Description rdf:about='' pdfaid:conformance='B'/>"), Level::A2b, {kNot2b}},
        {packet("<rdf:Description rdf:about='' pdfaid:part='2'/>"), Level::A2b, {kNot2b}},
        {packet(id("3", "B")), Level::A3b, {}},
        {packet(id("2", "B")), Level::A3b, {kNot3b}},
        {packet("<rdf:Description rdf:about=''><pdfaid:part>2</pdfaid:part><pdfaid:conformance>B"
                "</pdfaid:conformance></rdf:Description>"),
         Level::A2b,
         {}},
        // Not well-formed (a finding of its own), but the text search still
        // finds the values.
        {"<rdf:RDF><rdf:Description pdfaid:part=\"2\" pdfaid:conformance=\"B\"><unclosed></rdf:RDF>", Level::A2b,
         {"The XMP metadata isn't well-formed XML"}},
    };
    for (const auto& c : cases) EXPECT_EQ(metadata_messages(c.packet, "", {}, c.level), c.want) << c.packet;
}

TEST(XmpChecks, Title) {
    const std::string ok = id("2", "B");
    // The title goes into a second description, so the identification in `ok` stays intact and the
    // title can be looked for across descriptions.
    auto with_title = [&](const std::string& title) {
        return packet(ok + "<rdf:Description rdf:about=''>" + title + "</rdf:Description>");
    };
    struct Case {
        std::string packet, info;
        V want;
    };
    // Element text is trimmed before the comparison, so '  Report  ' equals Report; an attribute
    // is compared as written, so 'Report ' differs. Entities are resolved first (A &amp; B equals
    // A & B). An empty /Title () is still compared and differs from Report, while a missing Title
    // or a missing dc:title gives no difference. Of the three FEFF strings, the two with an extra
    // 0020 differ and the one without it equals the packet's UTF-8 text.
    const Case cases[] = {
        {with_title("<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>  Report  </rdf:li></rdf:Alt></dc:title>"),
         "<< /Title (Report) >>", {}},
        {with_title("<dc:title>  Report </dc:title>"), "<< /Title (Report) >>", {}},
        {packet(ok + "<rdf:Description rdf:about='' dc:title='Report '/>"), "<< /Title (Report) >>", {kTitle}},
        {packet(ok + "<rdf:Description rdf:about='' dc:title='Report'/>"), "<< /Title (Report) >>", {}},
        {with_title("<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Report</rdf:li></rdf:Alt></dc:title>"),
         "<< /Title (Other) >>", {kTitle}},
        {with_title("<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>A &amp; B</rdf:li></rdf:Alt></dc:title>"),
         "<< /Title (A & B) >>", {}},
        {with_title("<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Report</rdf:li></rdf:Alt></dc:title>"), "", {}},
        {with_title("<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Report</rdf:li></rdf:Alt></dc:title>"),
         "<< /Author (x) >>", {}},
        {packet(ok), "<< /Title (Report) >>", {}},
        {with_title("<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Report</rdf:li></rdf:Alt></dc:title>"),
         "<< /Title () >>", {kTitle}},
        {with_title("<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>R\xC3\xA9sum\xC3\xA9</rdf:li></rdf:Alt></dc:title>"),
         "<< /Title <FEFF00520065007300750020006D00E9> >>", {kTitle}},
        {with_title("<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>R\xC3\xA9sum\xC3\xA9</rdf:li></rdf:Alt></dc:title>"),
         "<< /Title <FEFF005200E9007300750020006D00E9> >>", {kTitle}},
        {with_title("<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>R\xC3\xA9sum\xC3\xA9</rdf:li></rdf:Alt></dc:title>"),
         "<< /Title <FEFF005200E900730075006D00E9> >>", {}},
    };
    for (const auto& c : cases) {
        const auto got = metadata_messages(c.packet, c.info);
        // The title is a plain text here, so a value-type finding may join; compare the title findings.
        V titles;
        // A packet without dc:title raises a message of its own when the information has a Title;
        // it is dropped here, which is why that case expects nothing. kNot2b is kept so that a
        // case whose identification stops being read fails.
        for (const auto& m : got)
            if (m == kTitle || m == kNot2b) titles.push_back(m);
        EXPECT_EQ(titles, c.want) << c.packet << " " << c.info;
    }
}

// A title or an author in the document information needs its equivalent in
// the metadata (dc:title, dc:creator), whatever its value.
TEST(XmpChecks, InformationWithoutItsEquivalent) {
    const std::string ok = id("2", "B");
    const std::string no_title = "The document information has a Title, but the metadata has no dc:title";
    const std::string no_author = "The document information has an Author, but the metadata has no dc:creator";
    const std::string title = "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Report</rdf:li></rdf:Alt></dc:title>";
    const std::string creator = "<dc:creator><rdf:Seq><rdf:li>Ann</rdf:li></rdf:Seq></dc:creator>";
    auto with = [&](const std::string& props) {
        return packet(ok + "<rdf:Description rdf:about=''>" + props + "</rdf:Description>");
    };
    struct Case {
        std::string packet, info;
        V want;
    };
    // Only presence counts: an Author of 'Someone else' is satisfied by a dc:creator of 'Ann', and
    // dc:title may be an attribute. With both missing, the title's message comes before the
    // author's. An empty string and a value that isn't a string (/Title () and /Author 7) need no
    // equivalent, and a Subject raises neither message.
    const Case cases[] = {
        {packet(ok), "<< /Title (Report) >>", {no_title}},
        {packet(ok), "<< /Author (Ann) >>", {no_author}},
        {packet(ok), "<< /Title (Report) /Author (Ann) >>", {no_title, no_author}},
        {with(title), "<< /Title (Report) /Author (Ann) >>", {no_author}},
        {with(title + creator), "<< /Title (Report) /Author (Ann) >>", {}},
        {with(creator), "<< /Author (Someone else) >>", {}},
        {packet(ok + "<rdf:Description rdf:about='' dc:title='Report'/>"), "<< /Title (Report) >>", {}},
        {packet(ok), "<< /Title () /Author 7 >>", {}},
        {packet(ok), "<< /Subject (S) >>", {}},
    };
    for (const auto& c : cases) {
        V got;
        for (const auto& m : metadata_messages(c.packet, c.info))
            if (m == no_title || m == no_author) got.push_back(m);
        EXPECT_EQ(got, c.want) << c.packet << " " << c.info;
    }
}

// The messages aren't filtered here, so the list must hold exactly one. It shows that a missing
// packet is reported once and isn't followed by an identification finding, nor by one about the
// Title that has no dc:title.
TEST(XmpChecks, NoCatalogPacket) {
    auto pdf = page_doc();
    pdf.object(8, "<< /Title (T) >>");
    pdf.trailer("/ID [<01> <02>] /Info 8 0 R");
    V got;
    for (const auto& i : verify(open_pdf(pdf), Level::A2b)) got.push_back(i.message);
    EXPECT_EQ(got, V{"The document has no XMP metadata"});
}

TEST(XmpChecks, ValueTypesOfMetadataStreams) {
    const std::string ok = id("2", "B");
    // The space between date and time, where XMP dates have a T, is what makes this value fail as
    // a Date.
    const std::string date = "<rdf:Description rdf:about=''><xmp:CreateDate>2024-03-05 14:30</xmp:CreateDate>"
                             "</rdf:Description>";
    const std::string xap = "<rdf:Description rdf:about=''><xap:CreateDate>2024-03-05 14:30</xap:CreateDate>"
                            "</rdf:Description>";
    // The message names the stream, so the expected texts depend on the object numbers
    // metadata_messages gives out: 9 for the catalog's packet, 10 for the first further one.
    const std::string typed = "The XMP property xmp:CreateDate in metadata stream 9 0 R should have the value type Date";
    struct Case {
        std::string name, packet;
        std::vector<std::string> more;
        V want;
    };
    // Repeats collapse within a packet but not across streams: the same date twice in stream 9
    // gives one message, once in 9 and once in 10 gives two. The order is by property name, not by
    // position: Rating, CreateDate, title in the packet come out as dc:title, xmp:CreateDate,
    // xmp:Rating. Of a nested description only the outer my:s is reported, not the xmp:Rating
    // inside it. A broken packet in stream 10 adds nothing, whereas a broken catalog packet has a
    // finding of its own.
    const Case cases[] = {
        {"a date with a space", packet(ok + date), {}, {typed}},
        {"written with the prefix xap", packet(ok + xap), {},
         {"The XMP property xmp:CreateDate in metadata stream 9 0 R, written xap:CreateDate, should have the value "
          "type Date"}},
        {"twice in one packet: once", packet(ok + date + date), {}, {typed}},
        {"in two streams: once each", packet(ok + date), {packet(date)},
         {typed, "The XMP property xmp:CreateDate in metadata stream 10 0 R should have the value type Date"}},
        {"a private namespace isn't typed, but needs an extension schema",
         packet(ok + "<rdf:Description rdf:about='' my:CreateDate='soon'/>"), {},
         {"The XMP property my:CreateDate in metadata stream 9 0 R, of the namespace http://example.com/my/, is in "
          "no predefined schema and no extension schema of the packet describes it"}},
        {"sorted within a packet",
         packet(ok + "<rdf:Description rdf:about='' xmp:Rating='x' xmp:CreateDate='y'><dc:title>T</dc:title>"
                     "</rdf:Description>"),
         {},
         {"The XMP property dc:title in metadata stream 9 0 R should have the value type Lang Alt",
          "The XMP property xmp:CreateDate in metadata stream 9 0 R should have the value type Date",
          "The XMP property xmp:Rating in metadata stream 9 0 R should have the value type Real"}},
        {"nested descriptions are values",
         packet(ok + "<rdf:Description rdf:about=''><my:s><rdf:Description xmp:Rating='x'/></my:s></rdf:Description>"),
         {},
         {"The XMP property my:s in metadata stream 9 0 R, of the namespace http://example.com/my/, is in no "
          "predefined schema and no extension schema of the packet describes it"}},
        {"an unparsable packet is skipped", packet(ok), {"<x:xmpmeta><unclosed></x:xmpmeta>"}, {}},
        {"types first, then extension findings",
         packet(ok + date +
                "<rdf:Description rdf:about='' xmlns:pdfaExtension='http://www.aiim.org/pdfa/ns/extension/'>"
                "<pdfaExtension:schemas/></rdf:Description>"),
         {},
         {typed, "The XMP extension schema container in metadata stream 9 0 R holds no rdf:Bag"}},
    };
    for (const auto& c : cases) EXPECT_EQ(metadata_messages(c.packet, "", c.more), c.want) << c.name;
}

TEST(XmpChecks, WhichStreamsAreExamined) {
    // A Rating of 'x' isn't a Real, so this packet gives exactly one finding if its stream is
    // examined and none if it is skipped.
    const std::string bad = packet("<rdf:Description rdf:about='' xmp:Rating='x'/>");
    const std::string rating = "The XMP property xmp:Rating in metadata stream 10 0 R should have the value type Real";
    // Stream 9 holds a valid catalog packet in each run, so only the dictionary and data of stream
    // 10 vary. The clause filter leaves the value-type findings alone.
    auto run = [&](const std::string& dict, const std::string& data) {
        auto pdf = page_doc("", "/Metadata 9 0 R");
        pdf.stream(9, "/Type /Metadata", packet(id("2", "B")));
        pdf.stream(10, dict, data);
        V out;
        for (const auto& i : verify(open_pdf(pdf), Level::A2b))
            if (i.clause == "6.6.2.3.1") out.push_back(i.message);
        return out;
    };
    // The name /Metadata as /Type is what selects a stream. The string (Metadata) isn't that name,
    // and /Subtype /XML alone isn't enough.
    EXPECT_EQ(run("/Type /Metadata /Subtype /XML", bad), V{rating});
    EXPECT_EQ(run("/Type (Metadata)", bad), V{});
    EXPECT_EQ(run("/Subtype /XML", bad), V{});
    // Widens each byte with a zero byte, before it for big-endian and after it for little-endian.
    // This gives correct UTF-16 only because `bad` is plain ASCII.
    auto utf16 = [&](bool big) {
        std::string out = big ? "\xFE\xFF" : "\xFF\xFE";
        for (const char c : bad) {
            if (big) out.push_back('\0');
            out.push_back(c);
            if (!big) out.push_back('\0');
        }
        return out;
    };
    EXPECT_EQ(run("/Type /Metadata", utf16(true)), V{rating});
    EXPECT_EQ(run("/Type /Metadata", utf16(false)), V{rating});
    EXPECT_EQ(run("/Type /Metadata", "\xEF\xBB\xBF" + bad), V{rating});
    // Over 8 MiB decoded: skipped.
    const auto big = dovel_filters::testing::zeros_deflated(3);
    // The string is built from the iterator range, so zero bytes in the compressed data don't cut
    // it short.
    EXPECT_EQ(run("/Type /Metadata /Filter /FlateDecode", std::string(big.begin(), big.end())), V{});
}

TEST(XmpChecks, AllowanceOfAllStreams) {
    // Eight streams of nearly 8 MiB spend the 64 MiB; the ninth is not examined.
    const std::string bad = packet("<rdf:Description rdf:about='' xmp:Rating='x'/>");
    // Spaces after the root element keep the packet well-formed. Each padded stream has 8388608 -
    // 16 = 8388592 bytes, just under the limit for one stream. Eight of them take 67108736 of the
    // 67108864 bytes and leave 128, less than the unpadded packet needs. If either limit in the
    // header changes, these numbers have to follow.
    std::string padded = bad + std::string(8388608 - bad.size() - 16, ' ');
    auto pdf = page_doc();
    for (int i = 0; i < 9; ++i) pdf.stream(10 + i, "/Type /Metadata", i < 8 ? padded : bad);
    V got;
    for (const auto& i : verify(open_pdf(pdf), Level::A2b))
        if (i.clause == "6.6.2.3.1") got.push_back(i.message);
    EXPECT_EQ(got.size(), 8u);
}

TEST(XmpChecks, PacketText) {
    // After the mark come 'a', the pair D83D DE00, which becomes one four-byte UTF-8 character,
    // and D800 without its second half, which becomes one replacement character while the 'b'
    // after it is kept. The single byte at the end is half a code unit and yields nothing.
    const std::vector<std::uint8_t> be = {0xFE, 0xFF, 0x00, 'a', 0xD8, 0x3D, 0xDE, 0x00, 0xD8, 0x00, 0x00, 'b', 0x00};
    // The literal is split before "b" because b is a hex digit and would otherwise be read as part
    // of the escape \xBD.
    EXPECT_EQ(packet_text(be), "a\xF0\x9F\x98\x80\xEF\xBF\xBD" "b");
    // DC00 is the second half of a pair with no first half before it, and is replaced too.
    const std::vector<std::uint8_t> le = {0xFF, 0xFE, 'a', 0x00, 0x00, 0xDC};
    EXPECT_EQ(packet_text(le), "a\xEF\xBF\xBD");
    // C3 opens a two-byte sequence that 'b' can't continue, so C3 alone is replaced and 'b'
    // survives.
    const std::vector<std::uint8_t> bad = {'a', 0xC3, 'b'};
    EXPECT_EQ(packet_text(bad), "a\xEF\xBF\xBD" "b");
    // The mark only selects the encoding; it must not appear in the text.
    const std::vector<std::uint8_t> bom = {0xEF, 0xBB, 0xBF, 'x'};
    EXPECT_EQ(packet_text(bom), "x");
}

}  // namespace dovel_preflight::xmp_checks_test
