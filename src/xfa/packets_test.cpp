/*
 * Checks how XFA packets are taken out of a PDF form, decoded and joined into one text, and how a
 * form is judged dynamic or already laid out. Most tests build a small PDF in memory with
 * xfa_form, add numbered streams for the /XFA entry to refer to, open it with open_pdf and compare
 * what read_packets gives with an expected text. The codec tests skip the PDF and hand bytes
 * straight to decode, encode and to_text. Several tests also read counters that belong to no
 * document, so they take a value before the reading and compare the difference; nothing else may
 * read packets in between.
 */
#include "xfa/packets.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "cos/document/document.h"
#include "filters/encode.h"
#include "filters/test_util.h"
#include "platform/input.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "xfa/lib.h"
#include "xfa/pdf/strip.h"
#include "xfa/pdf/markers.h"

using namespace std::string_literals;

namespace {

using dovel_testing::PdfBuilder;
using dovel_xfa::XfaError;
using dovel_xfa::packets::PacketEncoding;
using Kind = PacketEncoding::Kind;

// The view carries its length, so zero bytes inside UTF-16 test data are copied too, as long as
// the caller passes a std::string and not a bare literal.
std::vector<std::uint8_t> raw_bytes(std::string_view s) { return {s.begin(), s.end()}; }

// The built bytes are copied into a shared vector that is handed to the document, so the result
// does not depend on the local string or on the builder.
dovel_cos::document::Document open_pdf(const PdfBuilder& b) {
    const std::string pdf = b.build();
    auto doc = dovel_cos::document::Document::open(
        std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()));
    EXPECT_TRUE(doc.has_value());
    // The document sits inside the local result object, so a plain return of *doc would copy it;
    // the move takes it out.
    return std::move(*doc);
}

// Catalog 1 (with `catalog` entries), pages 2, interactive form 3 (with
// `form` entries); streams are added by the caller from 10 on.
PdfBuilder xfa_form(std::string_view form, std::string_view catalog = "") {
    // The page tree is empty on purpose: reading packets needs only the catalog and the form. A
    // test that wants pages gives object 2 again and adds its own page objects.
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 3 0 R " + std::string(catalog) + " >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.object(3, "<< " + std::string(form) + " >>");
    return b;
}

// Folds two outcomes into one: an error fails the test here and gives nullopt, while a document
// without XFA gives nullopt with no failure. Tests that expect an error, or must tell the two
// apart, call read_packets themselves.
std::optional<dovel_xfa::packets::Packets> packets_of(const PdfBuilder& b) {
    auto r = dovel_xfa::packets::read_packets(open_pdf(b));
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r ? *r : std::nullopt;
}

TEST(XfaPackets, ArraysPairNamesWithTheirStreamsAndReadEachReferenceOnce) {
    struct Case {
        const char* name;
        const char* xfa;
        std::string text;
    };
    // An array is walked entry by entry, a name taking the entry after it. In [(a) (b) 10 0 R] the
    // name (a) uses up (b), and 10 0 R then stands without a name and is still read. Each packet
    // of an array ends in a line feed, a lone stream gets none, and neighbours under one name run
    // together: 10 and 14 give <template/><more/> before the line feed. Without the characters
    // "<template" somewhere the text is empty.
    const std::vector<Case> cases = {
        {"named packets", "[(template) 10 0 R (datasets) 11 0 R]", "<template/>\n<data/>\n"},
        {"a reference twice", "[(template) 10 0 R (again) 10 0 R]", "<template/>\n"},
        {"streams without names", "[10 0 R 11 0 R]", "<template/>\n<data/>\n"},
        {"a name after a name takes it as its packet", "[(a) (b) 10 0 R]", "<template/>\n"},
        {"a name at the end", "[10 0 R (tail)]", "<template/>\n"},
        {"entries that are not streams", "[(x) 5 12 0 R 10 0 R]", "<template/>\n"},
        {"one stream", "10 0 R", "<template/>"},
        {"a stream without a template", "11 0 R", ""},
        {"a template with a prefix only", "13 0 R", ""},
        {"neither stream nor array", "42", ""},
        {"a packet split under one name", "[(template) 10 0 R (template) 14 0 R (datasets) 11 0 R]",
         "<template/><more/>\n<data/>\n"},
        {"a name taken again after another packet", "[(template) 10 0 R (datasets) 11 0 R (template) 14 0 R]",
         "<template/>\n<data/>\n<more/>\n"},
    };
    for (const Case& c : cases) {
        PdfBuilder b = xfa_form(std::string("/XFA ") + c.xfa);
        b.stream(10, "", "<template/>");
        b.stream(11, "", "<data/>");
        // A dictionary that is no stream, so a reference to it is passed over just as the number 5
        // is.
        b.object(12, "<< /Not /AStream >>");
        // The prefix stands between "<" and "template", so the plain "<template" is not found and
        // this stream alone gives an empty text.
        b.stream(13, "", "<xfa:template xmlns:xfa=\"u\"/>");
        b.stream(14, "", "<more/>");
        const auto p = packets_of(b);
        ASSERT_TRUE(p.has_value()) << c.name;
        EXPECT_EQ(p->text, c.text) << c.name;
        // Each part spans its packet's text, up to its line feed.
        for (const auto& part : p->parts) {
            // An assertion rather than an expectation, because the next line indexes the text at
            // part.end. The lone stream's text has no line feed at all, so that case passes only
            // when it lists no parts.
            ASSERT_LE(part.end, p->text.size()) << c.name;
            EXPECT_EQ(p->text[part.end], '\n') << c.name;
        }
    }
}

TEST(XfaPackets, JoinedTextIsHeldAtItsSize) {
    // A small packet, then a large one, then small ones again (a template
    // between a preamble and the datasets, as form designers write them);
    // the template split over two streams under one name.
    const std::string body(200'000, 'x');
    struct Case {
        const char* name;
        const char* xfa;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"packets", "[(preamble) 10 0 R (template) 11 0 R (datasets) 12 0 R]",
         "<xdp>\n<template>" + body + "</template>\n<data/>\n"},
        {"a packet in two streams", "[(preamble) 10 0 R (template) 11 0 R (template) 12 0 R]",
         "<xdp>\n<template>" + body + "</template><data/>\n"},
    };
    for (const Case& c : cases) {
        PdfBuilder b = xfa_form(std::string("/XFA ") + c.xfa);
        b.stream(10, "", "<xdp>");
        b.stream(11, "", "<template>" + body + "</template>");
        b.stream(12, "", "<data/>");
        auto r = dovel_xfa::packets::read_packets(open_pdf(b));
        // The outer result says whether reading succeeded, the inner optional whether the document
        // has XFA; both must hold before the text is reached through two dereferences.
        ASSERT_TRUE(r.has_value() && r->has_value()) << c.name;
        // Taking the text as a std::string asks for it in one piece, so the capacity below is that
        // of the joined string. The reference must not outlive r.
        const std::string& text = (*r)->text;
        EXPECT_EQ(text, c.text) << c.name;
        // The slack allowed is one sixteenth. The first case has 200036 bytes, so its capacity may
        // reach 200036 + 12502 = 212538.
        EXPECT_LE(text.capacity(), text.size() + text.size() / 16) << c.name;
    }
}

// Packets of an /XFA array in valid UTF-8 (with or without a mark) are
// joined from their decoded bytes as they stand; packets in UTF-16 or with
// ill-formed bytes are converted first. The joined text is the same.
TEST(XfaPackets, ValidUtf8PacketsAreJoinedWithoutATextOfTheirOwn) {
    struct Case {
        const char* name;
        std::string data;
        std::string text;
        std::uint64_t converted;
    };
    // The converted column counts only the second packet, since the first is plain ASCII in each
    // case. The s suffix keeps the zero bytes of the UTF-16 literal, which would otherwise end at
    // the first one. In the ill-formed case C3 opens a two-byte character but "<" follows, so that
    // one byte becomes U+FFFD, written EF BF BD.
    const std::vector<Case> cases = {
        {"UTF-8", "<data>\xC3\xA9t\xC3\xA9</data>", "<data>\xC3\xA9t\xC3\xA9</data>", 0},
        {"UTF-8 with its mark", "\xEF\xBB\xBF<data/>", "<data/>", 0},
        {"UTF-16LE", "<\0d\0/\0>\0"s, "<d/>", 1},
        {"ill-formed UTF-8", "<data>\xC3</data>", "<data>\xEF\xBF\xBD</data>", 1},
    };
    for (const Case& c : cases) {
        PdfBuilder b = xfa_form("/XFA [(template) 10 0 R (datasets) 11 0 R]");
        b.stream(10, "", "<template/>");
        b.stream(11, "", c.data);
        // The counter keeps running from case to case, so only its growth across this one reading
        // says anything.
        const std::uint64_t before = dovel_xfa::packets::pieces_converted();
        const auto p = packets_of(b);
        ASSERT_TRUE(p.has_value()) << c.name;
        EXPECT_EQ(p->text, "<template/>\n" + c.text + "\n") << c.name;
        EXPECT_EQ(dovel_xfa::packets::pieces_converted() - before, c.converted) << c.name;
    }
}

// Packet streams without filters are read where the file holds them: their
// bytes go into the joined text without a decoded copy of their own. A
// stream with filters is decoded as before; the text is the same.
TEST(XfaPackets, StreamsWithoutFiltersAreReadInPlace) {
    struct Case {
        const char* name;
        const char* xfa;
        const char* data_dict;
        std::string data;
        std::string text;
        std::uint64_t in_place;
    };
    // Compressed once and reused, so that the filtered case holds the same <data/> as the plain
    // one and must give the same text.
    const std::string deflated = [] {
        const auto z = dovel_filters::encode_flate(raw_bytes("<data/>"));
        return std::string(z.begin(), z.end());
    }();
    // The dictionary entries apply to stream 11 only, so the filtered case still counts stream 10
    // and gives 1. The UTF-16 case counts 2 although its second packet is converted: the count is
    // about where the stream's bytes are read, not about what is done to them afterwards. The lone
    // stream is 11, so it has to carry the template itself.
    const std::vector<Case> cases = {
        {"packets", "[(template) 10 0 R (datasets) 11 0 R]", "", "<data/>", "<template/>\n<data/>\n", 2},
        {"one stream", "11 0 R", "", "<template/><data/>", "<template/><data/>", 1},
        {"a packet with filters", "[(template) 10 0 R (datasets) 11 0 R]", "/Filter /FlateDecode", deflated,
         "<template/>\n<data/>\n", 1},
        {"a UTF-16 packet", "[(template) 10 0 R (datasets) 11 0 R]", "", "<\0d\0/\0>\0"s,
         "<template/>\n<d/>\n", 2},
        {"a packet split under one name", "[(template) 10 0 R (template) 11 0 R]", "", "<more/>",
         "<template/><more/>\n", 2},
    };
    for (const Case& c : cases) {
        PdfBuilder b = xfa_form(std::string("/XFA ") + c.xfa);
        b.stream(10, "", "<template/>");
        b.stream(11, c.data_dict, c.data);
        const std::uint64_t before = dovel_xfa::packets::streams_in_place();
        const auto p = packets_of(b);
        ASSERT_TRUE(p.has_value()) << c.name;
        EXPECT_EQ(p->text, c.text) << c.name;
        EXPECT_EQ(dovel_xfa::packets::streams_in_place() - before, c.in_place) << c.name;
    }
}

// The packets of an /XFA array stored without filters are held where they
// lie until the text is read whole, which joins them once; any packet with
// filters or converted to text of its own joins them at once. A packet's
// bytes are read where they lie, and "<template" is found across the
// streams of a packet split under one name.
TEST(XfaPackets, PacketsStoredWithoutFiltersAreJoinedWhenReadWhole) {
    struct Case {
        const char* name;
        const char* xfa;
        const char* data_dict;
        std::string first, data;
        std::string text;
        bool joined;  // joined as read
        bool spans;   // the first packet runs over two streams (reading it joins the text)
    };
    const std::string deflated = [] {
        const auto z = dovel_filters::encode_flate(raw_bytes("<data/>"));
        return std::string(z.begin(), z.end());
    }();
    // Where the streams share a name, "<a/><templ" and "ate/>" meet directly and the tag is found.
    // Under two names a line feed falls between them, the tag is broken, and the text is empty. An
    // empty text counts as joined from the start, as there is nothing left to hold in pieces.
    const std::vector<Case> cases = {
        {"packets", "[(template) 10 0 R (datasets) 11 0 R]", "", "<template/>", "<data/>",
         "<template/>\n<data/>\n", false, false},
        {"a packet with filters", "[(template) 10 0 R (datasets) 11 0 R]", "/Filter /FlateDecode", "<template/>",
         deflated, "<template/>\n<data/>\n", true, false},
        {"a UTF-16 packet", "[(template) 10 0 R (datasets) 11 0 R]", "", "<template/>", "<\0d\0/\0>\0"s,
         "<template/>\n<d/>\n", true, false},
        {"a packet split under one name", "[(template) 10 0 R (template) 11 0 R]", "", "<template/>", "<more/>",
         "<template/><more/>\n", false, true},
        {"the tag across the streams of one packet", "[(template) 10 0 R (template) 11 0 R]", "", "<a/><templ",
         "ate/>", "<a/><template/>\n", false, true},
        {"the tag across two packets", "[(a) 10 0 R (template) 11 0 R]", "", "<a/><templ", "ate/>", "", true, false},
        {"no template", "[(template) 10 0 R (datasets) 11 0 R]", "", "<config/>", "<data/>", "", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder b = xfa_form(std::string("/XFA ") + c.xfa);
        b.stream(10, "", c.first);
        b.stream(11, c.data_dict, c.data);
        const std::uint64_t before = dovel_xfa::packets::texts_joined();
        const auto p = packets_of(b);
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(p->text.joined(), c.joined);
        // The size and the walk over the pieces must both answer without joining; the unchanged
        // counter a few lines below proves it.
        EXPECT_EQ(p->text.size(), c.text.size());
        EXPECT_EQ(p->text.all_pieces([](std::string_view t) { return t.empty(); }), c.text.empty());
        // Copied while the text may still be in pieces, so that the later checks can show that
        // joining one of the two joins the other as well.
        const dovel_xfa::packets::Text copy = p->text;
        EXPECT_EQ(dovel_xfa::packets::texts_joined() - before, 0u);
        // The cases with an empty text have no parts to look at.
        if (!p->parts.empty()) {
            const auto& first = p->parts.front();
            // A part comes back as one run of bytes, so a packet lying in two streams cannot be
            // given without joining. <template/> and <more/> are 11 and 7 bytes, and the part from
            // 0 to 18 crosses from one stream into the other.
            EXPECT_EQ(p->text.part(first.begin, first.end), c.text.substr(first.begin, first.end - first.begin));
            EXPECT_EQ(p->text.joined(), c.joined || c.spans);
            // The line feed after it stands in a piece of its own.
            EXPECT_EQ(p->text.part(first.end, first.end + 1), "\n");
        }
        // Has to be taken before str(), which joins whatever is still in pieces.
        const bool joined_before = p->text.joined();
        EXPECT_EQ(p->text.str(), c.text);
        // The copy was never read itself, yet it is joined now, and both hand out the same shared
        // text: the state belongs to what they share and not to either object.
        EXPECT_TRUE(copy.joined());
        EXPECT_EQ(copy.shared(), p->text.shared());
        EXPECT_EQ(p->text.part(0, c.text.size()), c.text);
        EXPECT_EQ(std::string(copy), c.text);
        // Counted over the whole case. A text held in pieces is joined once, by part() or by
        // str(), whichever needs it first, and the later readings and the conversion of the copy
        // reuse it. A text joined as it was read adds nothing here.
        EXPECT_EQ(dovel_xfa::packets::texts_joined() - before, c.joined ? 0u : 1u);
        EXPECT_EQ(joined_before, c.joined || c.spans);
    }
}

// Within a repair scope, packets read again from equal entries are not
// decoded again, and the entries kept for the next comparison are the
// latest: a third reading of a copy's packets compares them with the copy's
// (the same data, equal at once), not again with the mapped file's, whose
// pages the second comparison let go.
TEST(XfaPackets, PacketsReadAgainAreComparedWithTheLatestEntries) {
    PdfBuilder b = xfa_form("/XFA [(template) 10 0 R (datasets) 11 0 R]");
    b.stream(10, "", "<template/>");
    b.stream(11, "", "<data/>");
    const std::string pdf = b.build();
    // Declared before the mapping and the documents, so it is destroyed after them, and the file's
    // directory outlasts what is mapped from it.
    dovel_testing::TempDir dir;
    const auto file = dir / "form.pdf";
    ASSERT_TRUE(dovel_testing::write_file(file, pdf.data(), pdf.size()));
    auto mapped = dovel_platform::input::map_input_file(file, "shortened\n");
    // Without a real mapping the counts of released streams below would have no meaning, so the
    // test stops here.
    ASSERT_TRUE(mapped.has_value() && mapped->mapped);
    // The owner goes into the buffer together with the bytes, which ties the mapping to the
    // document that reads from it.
    auto from_map = dovel_cos::document::Document::open(dovel_cos::bytes::Buffer::mapped(mapped->owner, mapped->bytes));
    ASSERT_TRUE(from_map.has_value());
    // The same PDF bytes in ordinary memory: the entries compare equal, but there are no mapped
    // pages to let go.
    const auto copy = open_pdf(b);

    struct Step {
        const char* name;
        const dovel_cos::document::Document* doc;
        std::uint64_t decoded, released;
    };
    // Must stay alive over all the steps, as the entries are kept for comparison only within it.
    // It is declared after both documents and so ends before they do.
    const dovel_xfa::packets::RepairScope scope;
    // The order matters, since each step is compared with the one before it. The first reading has
    // nothing to compare with and decodes both streams. After that nothing is decoded, and two
    // streams are released whenever one side of the comparison is the mapped file: in the second
    // step as the kept side, in the fourth as the newly read one. The third step has the copy on
    // both sides and releases none.
    const std::vector<Step> steps = {
        {"the file", &*from_map, 2, 0},
        {"a copy, compared with the file", &copy, 0, 2},
        {"the copy again, compared with itself", &copy, 0, 0},
        {"the file again, compared with the copy", &*from_map, 0, 2},
    };
    for (const Step& s : steps) {
        const std::uint64_t decoded = dovel_xfa::packets::streams_decoded();
        const std::uint64_t released = dovel_xfa::packets::mapped_streams_released();
        auto r = dovel_xfa::packets::read_packets(*s.doc);
        ASSERT_TRUE(r.has_value() && r->has_value()) << s.name;
        EXPECT_EQ((*r)->text, "<template/>\n<data/>\n") << s.name;
        EXPECT_EQ(dovel_xfa::packets::streams_decoded() - decoded, s.decoded) << s.name;
        EXPECT_EQ(dovel_xfa::packets::mapped_streams_released() - released, s.released) << s.name;
    }
}

TEST(XfaPackets, DocumentsWithoutXfaGiveNone) {
    // Three ways to have no XFA: the form lacks the entry, /AcroForm is a number, or the catalog
    // has no form at all. The last two build their PDF by hand because xfa_form always writes a
    // form dictionary.
    const std::vector<std::pair<const char*, PdfBuilder>> cases = {
        {"no /XFA", xfa_form("/Fields []")},
        {"/AcroForm not a dictionary", [] {
             PdfBuilder b;
             b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 7 >>");
             b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
             return b;
         }()},
        {"no /AcroForm", [] {
             PdfBuilder b;
             b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
             b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
             return b;
         }()},
    };
    for (const auto& [name, b] : cases) {
        auto r = dovel_xfa::packets::read_packets(open_pdf(b));
        ASSERT_TRUE(r.has_value()) << name;
        // A missing form is a normal answer, a success holding an empty optional, and not an
        // error.
        EXPECT_FALSE(r->has_value()) << name;
    }
}

TEST(XfaPackets, NeedsRenderingAndFields) {
    struct Case {
        const char* catalog;
        const char* form;
        bool needs_rendering;
        bool has_fields;
    };
    // Only the catalog's /NeedsRendering counts; the form's is ignored, as the first two rows show
    // by setting them against each other. The name /true is accepted like the boolean, the number
    // 1 is not, and a reference is followed. /Fields counts when it is a non-empty array, direct
    // or referenced, whatever its entries are: object 4 is not defined here, and object 21 holds
    // bare numbers.
    const std::vector<Case> cases = {
        {"/NeedsRendering true", "/NeedsRendering false", true, false},
        {"/NeedsRendering false", "/NeedsRendering true", false, false},
        {"/NeedsRendering /true", "/NeedsRendering true", true, false},
        {"/NeedsRendering 1", "", false, false},
        {"/NeedsRendering 20 0 R", "", true, false},
        {"", "/Fields [4 0 R]", false, true},
        {"", "/Fields []", false, false},
        {"", "/Fields 21 0 R", false, true},
        {"", "/Fields << >>", false, false},
    };
    for (const Case& c : cases) {
        PdfBuilder b = xfa_form(std::string(c.form) + " /XFA 10 0 R", c.catalog);
        b.stream(10, "", "<template/>");
        b.object(20, "true");
        b.object(21, "[1 2]");
        const auto p = packets_of(b);
        ASSERT_TRUE(p.has_value()) << c.catalog << c.form;
        EXPECT_EQ(p->needs_rendering, c.needs_rendering) << c.catalog << " | " << c.form;
        EXPECT_EQ(p->has_fields, c.has_fields) << c.catalog << " | " << c.form;
    }
}

TEST(XfaPackets, TextLimitCountsLineFeedsAndNamesTheLength) {
    // Each byte 0x80 is invalid UTF-8 and becomes U+FFFD, three bytes of
    // text, so a stream far below the decoded limit reaches the text limit.
    const std::string head = "<template";
    const std::size_t fill = (dovel_xfa::packets::kTextLimit - head.size()) / 3;
    // The fill must divide evenly to land on the limit itself: 9 + 3 * 33554429 = 100663296. With
    // a remainder the first case would stay below the limit and the exact lengths in the messages
    // would be wrong.
    ASSERT_EQ(head.size() + 3 * fill, dovel_xfa::packets::kTextLimit);
    {
        PdfBuilder b = xfa_form("/XFA 10 0 R");
        b.stream(10, "", head + std::string(fill, '\x80'));
        const auto p = packets_of(b);
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(p->text.size(), dovel_xfa::packets::kTextLimit);
    }
    {
        PdfBuilder b = xfa_form("/XFA 10 0 R");
        // One ASCII byte more makes the text 100663297 bytes, the smallest length that is refused.
        b.stream(10, "", head + "x" + std::string(fill, '\x80'));
        auto r = dovel_xfa::packets::read_packets(open_pdf(b));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(),
                  "the XFA packets come to 100663297 bytes of text, past the 100663296 bytes the reader accepts");
    }
    {
        // The same bytes in two streams of an array: the replaced text alone just fits, but each
        // packet brings a line feed, so the length is 100663296 + 2. The message names the full
        // length, not the point at which the limit was crossed.
        PdfBuilder b = xfa_form("/XFA [10 0 R 11 0 R]");
        b.stream(10, "", head + std::string(fill / 2, '\x80'));
        b.stream(11, "", std::string(fill - fill / 2, '\x80'));
        auto r = dovel_xfa::packets::read_packets(open_pdf(b));
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().is<XfaError::Message>());
        EXPECT_EQ(r.error().message(),
                  "the XFA packets come to 100663298 bytes of text, past the 100663296 bytes the reader accepts");
    }
    // The limit itself is still accepted.
    EXPECT_TRUE(dovel_xfa::packets::check_text(dovel_xfa::packets::kTextLimit).has_value());
    EXPECT_FALSE(dovel_xfa::packets::check_text(dovel_xfa::packets::kTextLimit + 1).has_value());
}

TEST(XfaPackets, DecodedLimitsPerStreamAndInAll) {
    // The data arrives already compressed; this only turns the bytes into the string that the
    // builder takes.
    auto flate = [](const dovel_filters::ByteVec& data) { return std::string(data.begin(), data.end()); };
    const std::string half = flate(dovel_filters::testing::zeros_deflated(8));  // 32 MiB
    {
        PdfBuilder b = xfa_form("/XFA [10 0 R 11 0 R]");
        b.stream(10, "/Filter /FlateDecode", half);
        b.stream(11, "/Filter /FlateDecode", half);
        const auto p = packets_of(b);
        ASSERT_TRUE(p.has_value());
        // Two streams of 32 MiB fill the total of 64 MiB exactly and are accepted. The text is
        // empty because zeros hold no template.
        EXPECT_EQ(p->text, "");
    }
    {
        PdfBuilder b = xfa_form("/XFA [10 0 R 11 0 R 12 0 R]");
        b.stream(10, "/Filter /FlateDecode", half);
        b.stream(11, "/Filter /FlateDecode", half);
        // A single byte, without a filter, is enough to pass the total, so plain streams count
        // towards it as well.
        b.stream(12, "", "x");
        auto r = dovel_xfa::packets::read_packets(open_pdf(b));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), "the XFA packets are larger than 64 MB");
    }
    {
        PdfBuilder b = xfa_form("/XFA 10 0 R");
        b.stream(10, "/Filter /FlateDecode", flate(dovel_filters::testing::zeros_deflated(17)));
        auto r = dovel_xfa::packets::read_packets(open_pdf(b));
        ASSERT_FALSE(r.has_value());
        // A stream too large on its own is refused while it is being decoded, so the error is of
        // the Cos kind and not the reader's own message about the total.
        EXPECT_TRUE(r.error().is<XfaError::Cos>()) << r.error().message();
    }
}

TEST(XfaPackets, ManyEntriesRepeatingOneReferenceReadItOnce) {
    std::string array = "[";
    // Were each entry read, the text would be a million times 12 bytes, about 12 MB. That is below
    // the text limit and would raise no error, so only the comparison of the text shows that the
    // repeats are skipped.
    for (int i = 0; i < 1000000; ++i) array += "10 0 R ";
    array += "]";
    // The array is reached through a reference, which is followed before its entries are looked
    // at.
    PdfBuilder b = xfa_form("/XFA 11 0 R");
    b.object(11, array);
    b.stream(10, "", "<template/>");
    const auto p = packets_of(b);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->text, "<template/>\n");
}

TEST(XfaPackets, OddUtf16FallsBackToForgivingDecoding) {
    // Eleven characters make 22 bytes, and the "!" adds a 23rd that has no partner. Strict
    // decoding refuses the whole, while reading the packet drops the last byte and keeps the
    // template.
    std::string le = "<\0t\0e\0m\0p\0l\0a\0t\0e\0/\0>\0!"s;
    PdfBuilder b = xfa_form("/XFA 10 0 R");
    b.stream(10, "", le);
    EXPECT_FALSE(dovel_xfa::packets::decode(raw_bytes(le)).has_value());
    const auto p = packets_of(b);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->text, "<template/>");
}

TEST(XfaPacketCodec, DecodeAndEncodeRoundTripInEveryEncoding) {
    // Characters of two, three and four UTF-8 bytes; the last needs a surrogate pair in UTF-16.
    // The leading "<" matters for the encodings without a mark, which must be told from the bytes
    // alone: 3C 00 for little-endian, 00 3C for big-endian.
    const std::string text = "<a>\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e</a>";  // é € 𝄞
    const std::vector<PacketEncoding> encodings = {
        {Kind::Utf8, false}, {Kind::Utf8, true}, {Kind::Utf16Le, false},
        {Kind::Utf16Le, true}, {Kind::Utf16Be, false}, {Kind::Utf16Be, true},
    };
    for (const PacketEncoding& e : encodings) {
        const auto encoded = dovel_xfa::packets::encode(text, e);
        const auto decoded = dovel_xfa::packets::decode(encoded);
        ASSERT_TRUE(decoded.has_value()) << int(e.kind) << e.bom;
        EXPECT_EQ(decoded->first, text);
        EXPECT_EQ(decoded->second, e);
        // The mark is left out of the decoded text and kept in the encoding, so encoding with the
        // detected value gives back the same bytes, mark included.
        EXPECT_EQ(dovel_xfa::packets::encode(decoded->first, decoded->second), encoded);
        EXPECT_EQ(dovel_xfa::packets::to_text(encoded), text);
    }
}

// A multi-byte character or a bad byte at every place of texts on both
// sides of the reader's block sizes: the text reads as it is, or not at
// all, and the forgiving reading replaces the bad byte where it stands.
TEST(XfaPacketCodec, NonAsciiBytesAreFoundWhereverTheyStand) {
    const struct {
        const char* name;
        std::string bytes;
        bool valid;
        std::string forgiving;
    } inserts[] = {
        {"a two-byte character", "\xc3\xa9", true, "\xc3\xa9"},
        {"a four-byte character", "\xf0\x9f\x98\x80", true, "\xf0\x9f\x98\x80"},
        {"a bad byte", "\xff", false, "\xef\xbf\xbd"},
        {"a cut character", "\xe2\x82", false, "\xef\xbf\xbd"},
    };
    for (const auto& insert : inserts) {
        // Lengths just below, at and just above 8, 32, 64 and 128, not counting the inserted
        // bytes. The upper bound of the inner loop is included, so the insert also stands at the
        // very end, where a cut character meets the end of the input and not a following "y".
        for (const std::size_t length :
             {0u, 1u, 7u, 8u, 9u, 31u, 32u, 33u, 63u, 64u, 65u, 100u, 127u, 128u, 129u, 200u}) {
            for (std::size_t at = 0; at <= length; ++at) {
                const std::string before(at, 'x'), after(length - at, 'y');
                const std::string in = before + insert.bytes + after;
                const std::string label = fmt::format("{} at {} of {}", insert.name, at, length);
                const auto strict = dovel_xfa::packets::decode(raw_bytes(in));
                ASSERT_EQ(strict.has_value(), insert.valid) << label;
                if (strict) EXPECT_EQ(strict->first, in) << label;
                // The cut character is two bytes but gives one replacement, not two, and the text
                // on both sides of it is untouched.
                EXPECT_EQ(dovel_xfa::packets::to_text(raw_bytes(in)), before + insert.forgiving + after) << label;
            }
        }
    }
}

TEST(XfaPacketCodec, DetectionAndInvalidText) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string in;
        std::optional<std::string> strict;
        PacketEncoding encoding;
        std::string forgiving;
    };
    // A mark alone is a valid empty text in its encoding, while "ab" without a mark or a zero byte
    // is UTF-8. A lone surrogate is replaced as one unit and the character after it is kept. Some
    // literals are split in two because a hex escape runs on over following hex digits: "\xd8A"
    // would be read as a single escape.
    const std::vector<Case> cases = {
        {"empty", "", "", {Kind::Utf8, false}, ""},
        {"one byte", "a", "a", {Kind::Utf8, false}, "a"},
        {"two bytes without a mark", "ab", "ab", {Kind::Utf8, false}, "ab"},
        {"a little-endian mark alone", "\xff\xfe", "", {Kind::Utf16Le, true}, ""},
        {"a big-endian mark alone", "\xfe\xff", "", {Kind::Utf16Be, true}, ""},
        {"big-endian without a mark", "\0<\0a"s, "<a", {Kind::Utf16Be, false}, "<a"},
        {"UTF-8 mark", "\xef\xbb\xbfx", "x", {Kind::Utf8, true}, "x"},
        {"invalid UTF-8", "a\xff" "b", std::nullopt, {}, "a\xef\xbf\xbd" "b"},
        {"truncated UTF-8", "a\xe2\x82", std::nullopt, {}, "a\xef\xbf\xbd"},
        {"lone high surrogate", "\xff\xfe\x00\xd8" "A\0"s, std::nullopt, {}, "\xef\xbf\xbd" "A"},
        {"lone low surrogate", "\xfe\xff\xdc\x00\0B"s, std::nullopt, {}, "\xef\xbf\xbd" "B"},
        {"odd UTF-16", "<\0a"s, std::nullopt, {}, "<"},
    };
    for (const Case& c : cases) {
        const auto d = dovel_xfa::packets::decode(raw_bytes(c.in));
        ASSERT_EQ(d.has_value(), c.strict.has_value()) << c.name;
        // The rows that strict decoding refuses leave the encoding at its default, and it is not
        // compared.
        if (d) {
            EXPECT_EQ(d->first, *c.strict) << c.name;
            EXPECT_EQ(d->second, c.encoding) << c.name;
        }
        EXPECT_EQ(dovel_xfa::packets::to_text(raw_bytes(c.in)), c.forgiving) << c.name;
    }
}

TEST(XfaDynamic, LayoutMarkerRenderingAndFields) {
    struct Case {
        const char* name;
        const char* form;
        const char* catalog;
        bool dynamic;
        // The page tree's root (object 2) and its pages (20, 21), when the
        // case has pages.
        const char* pages = nullptr;
    };
    // Page 21 under an inner node 20, with the annotations given.
    const auto tree = [](const char* annots) {
        // Three objects in one string, parted by "|": the root for object 2, the inner node for 20
        // and the page for 21. The inner node lists itself among its kids, which makes the loop.
        return std::string("<< /Type /Pages /Kids [20 0 R] /Count 1 >>|") +
               "<< /Type /Pages /Parent 2 0 R /Kids [21 0 R 20 0 R] /Count 1 >>|" +
               "<< /Type /Page /Parent 20 0 R /MediaBox [0 0 10 10] /Annots " + annots + " >>";
    };
    // The cases keep only pointers into these two strings, so both must live as long as the table
    // does.
    const std::string widget = tree("[<< /Subtype /Link /Rect [0 0 1 1] >> << /Subtype /Widget /Rect [0 0 1 1] >>]");
    const std::string link = tree("[<< /Subtype /Link /Rect [0 0 1 1] >>]");
    // A form is dynamic when its XFA can be read, it has no /DVXfaLayout dictionary, and it either
    // asks for rendering or has no fields. The layout marker wins even over /NeedsRendering true.
    // Stream 11 cannot be decoded within the limit, so a form pointing at it is not dynamic
    // although it has no fields.
    const std::vector<Case> cases = {
        {"no fields", "/XFA 10 0 R", "", true},
        {"an empty field list", "/XFA 10 0 R /Fields []", "", true},
        {"fields, no rendering asked", "/XFA 10 0 R /Fields [4 0 R]", "", false},
        {"fields, rendering asked", "/XFA 10 0 R /Fields [4 0 R]", "/NeedsRendering true", true},
        {"laid out already", "/XFA 10 0 R /DVXfaLayout << /Pages 1 >>", "/NeedsRendering true", false},
        {"a marker that is no dictionary", "/XFA 10 0 R /DVXfaLayout 3", "", true},
        {"no XFA", "/Fields []", "", false},
        {"an unreadable packet", "/XFA 11 0 R", "", false},
        // A static form's widgets are on its pages even when /Fields does
        // not list them; the tree's loop back to node 20 is walked once.
        {"an empty field list, a widget on a page", "/XFA 10 0 R /Fields []", "", false, widget.c_str()},
        {"no field list, a widget on a page", "/XFA 10 0 R", "", false, widget.c_str()},
        {"a widget on a page, rendering asked", "/XFA 10 0 R /Fields []", "/NeedsRendering true", true,
         widget.c_str()},
        {"an empty field list, only a link on a page", "/XFA 10 0 R /Fields []", "", true, link.c_str()},
    };
    for (const Case& c : cases) {
        PdfBuilder b = xfa_form(c.form, c.catalog);
        if (c.pages) {
            const std::string pages = c.pages;
            // The first "|" ends object 2 and the second ends object 20; what is left is object
            // 21.
            const auto first = pages.find('|'), second = pages.find('|', first + 1);
            b.object(2, pages.substr(0, first));
            b.object(20, pages.substr(first + 1, second - first - 1));
            b.object(21, pages.substr(second + 1));
        }
        b.stream(10, "", "<template/>");
        const auto bomb = dovel_filters::testing::zeros_deflated(17);
        b.stream(11, "/Filter /FlateDecode", std::string(bomb.begin(), bomb.end()));
        const auto doc = open_pdf(b);
        EXPECT_EQ(dovel_xfa::is_dynamic(doc), c.dynamic) << c.name;
        // Looks only at the cases with pages. There a widget counts as a field even with an empty
        // /Fields, so has_fields is expected when the form is static, or when it is dynamic merely
        // because rendering was asked for. The page with only a link is dynamic without that and
        // must report no fields.
        if (const auto shape = dovel_xfa::pdf::strip::xfa_shape(doc); shape && c.pages)
            EXPECT_EQ(shape->has_fields, !c.dynamic || shape->needs_rendering) << c.name;
    }
}

TEST(XfaLayoutMarker, ReadsCountsAndWarnings) {
    {
        // A negative count reads as 0, and a warning that is not a string, here the 5, is left out
        // while the ones around it keep their order.
        PdfBuilder b = xfa_form("/DVXfaLayout << /Pages 3 /Fields -2 /Warnings [(one) 5 (two)] >>");
        const auto r = dovel_xfa::pdf::strip::existing_layout(open_pdf(b));
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->pages, 3u);
        EXPECT_EQ(r->fields, 0u);
        EXPECT_EQ(r->warnings, (std::vector<std::string>{"one", "two"}));
    }
    {
        // The marker may be a stream too, whose dictionary is then read. 200000 pages are cut down
        // to kMaxLayoutPages, and the real number 7.0 is taken as 7.
        PdfBuilder b = xfa_form("/DVXfaLayout 10 0 R");
        b.stream(10, "/Pages 200000 /Fields 7.0", "");
        const auto r = dovel_xfa::pdf::strip::existing_layout(open_pdf(b));
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->pages, dovel_xfa::pdf::markers::kMaxLayoutPages);
        EXPECT_EQ(r->fields, 7u);
    }
    // A marker that is an array counts as no layout, just like a form without the entry.
    EXPECT_FALSE(dovel_xfa::pdf::strip::existing_layout(open_pdf(xfa_form("/DVXfaLayout [1]"))).has_value());
    EXPECT_FALSE(dovel_xfa::pdf::strip::existing_layout(open_pdf(xfa_form(""))).has_value());
}

}  // namespace
