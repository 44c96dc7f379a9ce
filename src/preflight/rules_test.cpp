// One row per PDF/A rule: the smallest document that breaks it once and a
// twin that keeps it. The breaking file gets the finding with its clause and
// message; the twin gets no finding of that rule.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "fonts/pdf/sfnt.h"
#include "platform/input.h"
#include "preflight/font_embed.h"
#include "preflight/test_docs.h"
#include "testing/sfnt_builder.h"

namespace dovel_preflight::rules_test {

using namespace dovel_preflight::test_docs;
using dovel_testing::SfntBuilder;

// A TrueType program of three glyphs (.notdef, then two of advance 500
// shown by "A" and "B") with the given cmap subtables.
std::string program(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& subtables = {{3, 1}}) {
    SfntBuilder b;
    // The position in this list is the glyph index, so the cmap below can point to 1 and 2. Rows
    // depend on there being three glyphs: the one-byte CIDSet C0 is 1100 0000 in binary and lists
    // CIDs 0 and 1, leaving out glyph 2, while E0 is 1110 0000 and lists 0 to 2. A fourth glyph
    // here would make the E0 twin incomplete too, and would give CID 3 of the GlyphMissingCid row
    // a glyph.
    b.glyphs({{500, false}, {500, true}, {500, true}});
    for (const auto& [platform, encoding] : subtables) {
        // A (3,0) subtable keeps its characters in the private range from F000, so A (41
        // hexadecimal) is entered as F041 there. In the (3,1) and (1,0) subtables the same letter
        // stays at 41.
        const std::uint32_t base = platform == 3 && encoding == 0 ? 0xF000 : 0;
        b.cmap(platform, encoding, {{base + 'A', 1}, {base + 'B', 2}});
    }
    const auto bytes = b.build();
    // The font is carried as a std::string because the PDF builder takes stream data that way. The
    // iterator pair copies the zero bytes along with the rest; going through a C string would stop
    // at the first of them.
    return std::string(bytes.begin(), bytes.end());
}

// A page showing "AB" in the font object 5; `objects` adds the font and
// what it needs, as (number, body) or, with a stream, (number, dict, data).
struct Obj {
    // An object without data. The body is the complete object text with its own << and >>, or a
    // bare value such as the number 2 that a Length refers to. Rows on the stream syntax use this
    // form as well and spell out Length, stream and endstream themselves, so that a lone CR or a
    // wrong length reaches the file exactly as written.
    Obj(std::uint32_t n, std::string b) : num(n), body(std::move(b)) {}
    // A stream object. Here the body is just the dictionary's entries, without << and >>, and may
    // be empty, as it is for the font programs.
    Obj(std::uint32_t n, std::string b, std::string d) : num(n), body(std::move(b)), data(std::move(d)) {}
    std::uint32_t num;
    std::string body;
    // Whether this is set decides between a stream and a plain object. It is an optional rather
    // than an empty string so that a stream with no bytes can still be told from an object that
    // isn't a stream.
    std::optional<std::string> data;
};

// Adds each object, as a stream where it has data.
template <class Builder>
void add_objects(Builder& pdf, const std::vector<Obj>& objects) {
    for (const auto& o : objects) {
        // Tests whether data was given, not whether it has bytes, so an empty string still makes a
        // stream.
        if (o.data)
            pdf.stream(o.num, o.body, *o.data);
        else
            pdf.object(o.num, o.body);
    }
}

// The text comes with its own delimiters, so a caller can pass a literal string such as (AB) or a
// hexadecimal one such as <0001>. The mode is a run of operators set before the text is shown: "3
// Tr " gives BT /F1 12 Tf 3 Tr (AB) Tj ET.
std::string font_page(const std::vector<Obj>& objects, const std::string& text = "(AB)",
                      const std::string& mode = "") {
    // The page's resources name object 5, so the caller's objects must include the font under that
    // number.
    auto pdf = page_doc("/Resources << /Font << /F1 5 0 R >> >>");
    // Number 4 is taken by the content stream here and in the other page helpers, which is why the
    // numbers that rows pass in start at 5. Text rendering mode 3 neither fills nor strokes, so
    // the same unembedded Helvetica breaks the embedding rule with "1 Tr " and keeps it with "3 Tr
    // ".
    pdf.stream(4, "", "BT /F1 12 Tf " + mode + text + " Tj ET");
    add_objects(pdf, objects);
    return pdf.build();
}

// A composite font over a CIDFontType2 descendant (object 6) with
// descriptor 7 and program 8.
std::string cid_font(const std::string& encoding, const std::string& descendant_extra,
                     const std::string& descriptor_extra = "", std::vector<Obj> more = {},
                     const std::string& text = "<00010002>") {
    // The references form one chain: the Type0 font 5 names the descendant 6, which names the
    // descriptor 7, which names the program 8. Callers vary a single link by adding entries to the
    // descendant (CIDToGIDMap, W) or to the descriptor (CIDSet), and further objects they refer
    // to, such as a CIDSet stream 9, come in through the last list.
    std::vector<Obj> objects = {
        {5, "<< /Type /Font /Subtype /Type0 /BaseFont /Test /Encoding " + encoding + " /DescendantFonts [6 0 R] >>"},
        {6, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Test /CIDSystemInfo << /Registry (Adobe) /Ordering "
            "(Identity) /Supplement 0 >> /FontDescriptor 7 0 R " +
                descendant_extra + " >>"},
        {7, "<< /Type /FontDescriptor /FontName /Test /Flags 4 /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 800 "
            "/Descent -200 /CapHeight 700 /StemV 80 /FontFile2 8 0 R " +
                descriptor_extra + " >>"},
        {8, "", program()},
    };
    // The list was taken by value, so its strings can be moved out without touching the caller's
    // objects.
    for (auto& o : more) objects.push_back(std::move(o));
    // With Identity-H each two bytes are one CID, and with an Identity CIDToGIDMap the CID is the
    // glyph index. The default <00010002> therefore shows glyphs 1 and 2 of the program.
    // <00010003> asks for index 3, one past its last glyph, and <00000001> begins with index 0,
    // the .notdef glyph.
    return font_page(objects, text);
}

// A composite font over a CIDFontType0 descendant without a program, with
// the given encoding and descendant CIDSystemInfo.
std::string cid_info(const std::string& encoding, const std::string& info, std::vector<Obj> more = {}) {
    // The descendant has no descriptor, so the rows built on this are about the CMap and the
    // CIDSystemInfo alone. The missing program may bring findings of its own, which don't disturb
    // these rows because the test looks for nothing but the row's rule.
    std::vector<Obj> objects = {
        {5, "<< /Type /Font /Subtype /Type0 /BaseFont /Test /Encoding " + encoding + " /DescendantFonts [6 0 R] >>"},
        {6, "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Test /CIDSystemInfo " + info + " >>"},
    };
    for (auto& o : more) objects.push_back(std::move(o));
    // One two-byte code is enough to put the font to use, so that it is judged as a font that text
    // shows.
    return font_page(objects, "<0001>");
}

// An embedded CMap stream, object 9, with dictionary entries and data.
Obj cmap_stream(const std::string& entries, const std::string& data) {
    // The number is fixed at 9, so the font's Encoding has to be written as 9 0 R. The entries go
    // into the stream dictionary and the data is the CMap program itself; a row can thus make the
    // two disagree, or put a reference to another CMap in just one of them.
    return {9, "/Type /CMap /CMapName /Custom " + entries, data};
}

// A small complete CMap with two-byte codes whose one range maps a code to the CID of the same
// value, so <0001> gives CID 1. It sets WMode 0, which a dictionary entry of WMode 1 contradicts
// and one of WMode 0 matches. It has no usecmap of its own: the row on that operator puts a name
// and usecmap in front of this text.
const std::string kCmapData =
    "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Custom def /WMode 0 def "
    "1 begincodespacerange <0000> <FFFF> endcodespacerange 1 begincidrange <0000> <FFFF> 0 endcidrange "
    "endcmap CMapName currentdict /CMap defineresource pop end end";
// The same text serves the descendant font and the embedded CMap. Where both sides use it their
// character collections agree, and a row on WMode or UseCMap doesn't break the CIDSystemInfo rule
// as well.
const std::string kAdobeJapan = "<< /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >>";

// A simple TrueType font, object 5, with descriptor 7 and program 8.
std::string truetype(const std::string& font_extra, const std::string& flags,
                     const std::vector<std::pair<std::uint16_t, std::uint16_t>>& subtables = {{3, 1}},
                     const std::string& text = "(AB)") {
    // FirstChar 65 and LastChar 66 cover A and B, so a Widths array passed in needs two numbers,
    // and both match the program when they are 500. The flags are the descriptor's bit field in
    // decimal: 32 marks the font as non-symbolic and 4 as symbolic, which decides whether the
    // encoding and cmap rules for the one or the other kind apply. The text (AC) shows code 67,
    // for which the program's cmap has no entry.
    return font_page({
        {5, "<< /Type /Font /Subtype /TrueType /BaseFont /Test /FirstChar 65 /LastChar 66 /FontDescriptor 7 0 R " +
                font_extra + " >>"},
        {7, "<< /Type /FontDescriptor /FontName /Test /Flags " + flags +
                " /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 "
                "/FontFile2 8 0 R >>"},
        {8, "", program(subtables)},
    }, text);
}

// A page of `page_extra` and `catalog_extra` drawing `content`, with more
// objects.
std::string page(const std::string& page_extra, const std::string& content = "0 0 m 10 10 l S",
                 const std::vector<Obj>& objects = {}, const std::string& catalog_extra = "") {
    // The objects need not be referred to from the page. In the rows on hexadecimal strings and
    // stream syntax nothing points to object 5, so those rows also rely on the rules going through
    // the whole object list rather than just what the page reaches. The default content draws a
    // line and needs no font or other named resource.
    auto pdf = page_doc(page_extra, catalog_extra);
    pdf.stream(4, "", content);
    add_objects(pdf, objects);
    return pdf.build();
}

// A page drawing the form XObject 5 of the given entries and content.
std::string form_page(const std::string& entries, const std::string& content = "0 0 m 1 1 l S") {
    // The page draws the form with Do, so the form's content counts as used. Entries can add a
    // Group, a Ref or Resources to it. The page's own Resources don't stand in for the form's:
    // content of /GS0 gs breaks the rule while the form has no Resources, and an empty dictionary
    // is enough to keep it, even though GS0 isn't in it.
    return page("/Resources << /XObject << /X1 5 0 R >> >>", "/X1 Do",
                {{5, "/Type /XObject /Subtype /Form /BBox [0 0 10 10] " + entries, content}});
}

// A page with the annotation 5 of the given entries and its appearance 6.
std::string annot_page(const std::string& entries) {
    // Object 6 is written for each caller but not attached: the entries must name it, as in /AP <<
    // /N 6 0 R >>. That leaves the shape of the appearance dictionary to the row, for instance a
    // direct stream or a subdictionary of states for a button. The annotation flag value 4 is the
    // Print bit, set here so that rows needn't repeat it.
    return page("/Annots [5 0 R]", "0 0 m 10 10 l S",
                {{5, "<< /Type /Annot /Rect [0 0 10 10] /F 4 " + entries + " >>"},
                 {6, "/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 0 m 1 1 l S"}});
}

// JP2 data: the signature box, then a header box of an image header of
// `channels` channels of `bpc` (the ihdr byte) and colr
// boxes of (METH, APPROX, EnumCS).
struct Colr {
    // In braces the order is method, approximation, enumerated space, so {1, 0, 19} is method 1
    // with space 19.
    std::uint8_t method, approx;
    // Written out whatever the method is, so {2, 0, 0} and {4, 0, 0} also give boxes with four
    // zero bytes at the end.
    std::uint32_t enumerated;
};

// The result ends after the header box. There is no code stream, so the JPEG 2000 rows have to be
// decided from the boxes alone and the data can't be decoded as an image. The depth byte holds the
// depth less one: 7 means 8 bits, 37 means 38, the highest allowed, and 40 means 41, which breaks
// the rule.
std::string jp2(std::uint16_t channels, std::uint8_t bpc, const std::vector<Colr>& colours) {
    // Writes the low n bytes of a number with the highest first, as JP2 needs: a channel count of
    // 3 in two bytes is 00 03. Higher bytes that don't fit are dropped.
    auto be = [](std::uint64_t v, int n) {
        std::string out;
        for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return out;
    };
    // The length field counts its own four bytes and the four of the type besides the body. The
    // signature box with its body of four bytes is therefore given the length 12.
    auto boxed = [&](const std::string& type, const std::string& body) { return be(8 + body.size(), 4) + type + body; };
    // The body is 14 bytes: height and width of four each, two for the channels, one for the depth
    // and three more. The last three are built with an explicit length because two of them are
    // zero, and the plain literal would end after the first byte.
    std::string header = boxed("ihdr", be(1, 4) + be(1, 4) + be(channels, 2) + std::string(1, static_cast<char>(bpc)) +
                                           std::string("\x07\x00\x00", 3));
    // Boxes follow in the order given, and an empty list gives a header without a colour box. The
    // zero between method and approximation is the box's precedence field, which the rows don't
    // vary. One colour box is 8 + 7 = 15 bytes.
    for (const auto& c : colours)
        header += boxed("colr", std::string(1, static_cast<char>(c.method)) + std::string(1, '\0') +
                                    std::string(1, static_cast<char>(c.approx)) + be(c.enumerated, 4));
    // The colour boxes and the image header are nested in the one jp2h box, so its length is known
    // only once they have been put together. With one colour box that is 8 + 22 + 15 = 45 bytes.
    return boxed("jP  ", "\r\n\x87\n") + boxed("jp2h", header);
}

std::string jpx_page(const std::string& data) {
    // The image dictionary leaves out ColorSpace and BitsPerComponent, which PDF allows for
    // JPXDecode, so channels, depth and colour come from the data alone. Width and Height of 1
    // agree with the size jp2() writes.
    return page("/Resources << /XObject << /I 5 0 R >> >>", "/I Do",
                {{5, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /Filter /JPXDecode", data}});
}

// A device-independent colour space written as an array, ready to follow a key. Twins use it as a
// group's CS and as DefaultRGB, where it takes the place of DeviceRGB and so removes the need for
// an output intent.
const std::string kCalRgb = "[/CalRGB << /WhitePoint [0.9505 1 1.089] >>]";
// Entries without the surrounding << and >>, so that a row can append a DestOutputProfile. Two
// intents that share it differ in nothing but the profile object they name.
const std::string kIntent = "/Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (sRGB)";

// One rule with the documents that break and keep it. The documents are functions, not strings, so
// building the table makes no PDF, and the font file that the CharSet row needs is first read when
// that row runs.
struct Row {
    std::string name;
    // Looked up through entry() for the clause and the message template, which identify the rule.
    Finding finding;
    // The complete text, compared for equality, so it includes what was filled in, such as the
    // font name Test. Where a message shows an undecodable byte it holds the UTF-8 bytes EF BF BD
    // of the replacement character. The literal is split before the following c because that
    // letter is a hexadecimal digit and would otherwise be read as part of the escape.
    std::string message;
    std::function<std::string()> breaking;
    std::function<std::string()> keeping;
    // Most rows leave this at its default; those on Unicode mapping and on the U identification
    // set A2u, since they are about that level's demands.
    Level level = Level::A2b;
};

// A document whose catalog packet identifies it as part 2 of `conformance`.
std::string identified(const std::string& conformance, const std::vector<Obj>& more = {},
                       const std::string& page_extra = "", const std::string& content = "0 0 m 1 1 l S") {
    // The caller's list is copied because the packet is added to it. Number 9 is used for the
    // packet, so the list must not hold an object 9.
    std::vector<Obj> objects = more;
    // The part is fixed at 2 and the conformance letter is the variable. Verified at level A2u, a
    // packet with B doesn't identify the file as PDF/A-2u, while one with U does.
    objects.push_back({9, "/Type /Metadata /Subtype /XML",
                       "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
                       "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
                       "rdf:about='' xmlns:pdfaid='http://www.aiim.org/pdfa/ns/id/' pdfaid:part='2' "
                       "pdfaid:conformance='" + conformance + "'/></rdf:RDF></x:xmpmeta><?xpacket end='w'?>"});
    return page(page_extra, content, objects, "/Metadata 9 0 R");
}

// The page's file with its cross-reference table's first subsection header
// written as `header` ("0 N" with the object count as the builder wrote it).
std::string with_subsection_header(std::string file, const std::string& keyword_and_header) {
    // Searching from the end finds the table near the end of the file. The text after the keyword
    // is part of the pattern so that startxref, which ends in the same four letters but is
    // followed by an offset, isn't taken for it. The file must hold a table whose first subsection
    // begins at object 0.
    const auto at = file.rfind("xref\n0 ");
    // The header starts five characters after the match, behind xref and its line end. Searching
    // from there skips the line end after the keyword and finds the one after the header.
    const auto eol = file.find('\n', at + 5);
    // Seven characters are skipped, the keyword, its line end, the 0 and the space, which leaves
    // the object count. For xref, a line end, then 0 6, the match is at 0 and the next line end at
    // 8, so one character is taken: 6.
    const std::string count = file.substr(at + 7, eol - at - 7);
    std::string replacement = keyword_and_header;
    // The first capital N is the placeholder, so the text passed in must contain one and have no
    // other before it. The keyword is in lower case and doesn't clash with it.
    const auto n = replacement.find('N');
    replacement.replace(n, 1, count);
    // The line end after the header stays, and so does everything before the keyword. Since the
    // replacement begins with xref at the same position, an extra byte in the header moves neither
    // the objects in front of the table nor the start of the table itself, and the file's offsets
    // to them still hold.
    file.replace(at, eol - at, replacement);
    return file;
}

// A page whose document information has `info_title` and whose packet's
// dc:title is `xmp_title` (as written in the XML).
std::string titled(const std::string& info_title, const std::string& xmp_title) {
    // The information title comes with its delimiters, the metadata title as XML text. That lets a
    // row write one title in two encodings: the byte E9 in a literal string, 00E9 in UTF-16 after
    // the FEFF mark, and a character reference in XML are the same letter. A comparison of raw
    // bytes would fail the twins.
    auto pdf = page_doc("", "/Metadata 9 0 R");
    pdf.stream(4, "", "0 0 m 1 1 l S");
    pdf.object(6, "<< /Title " + info_title + " >>");
    // The title is put in unescaped, so character references work and markup characters would be
    // read as markup. In the row on line ends both sides hold CR LF, which a PDF literal string
    // and an XML parser each turn into a single LF; a space in its place is a real difference.
    pdf.stream(9, "/Type /Metadata /Subtype /XML",
               "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
               "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
               "xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title><rdf:Alt><rdf:li xml:lang='x-default'>" +
                   xmp_title + "</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF></x:xmpmeta>"
                   "<?xpacket end='w'?>");
    // Without this entry object 6 would be an ordinary dictionary that nothing names as the
    // document information, and there would be no title to compare with.
    pdf.trailer("/Info 6 0 R");
    return pdf.build();
}

// A document whose information dictionary holds `info` and whose catalog
// packet's one description declares `namespaces` and holds `body`.
std::string described(const std::string& info, const std::string& namespaces, const std::string& body) {
    // The packet is object 9, which is why the messages about undescribed properties speak of
    // metadata stream 9 0 R. Changing the number here means changing those messages.
    auto pdf = page_doc("", "/Metadata 9 0 R");
    pdf.stream(4, "", "0 0 m 1 1 l S");
    // With no entries this is an empty dictionary, still named by the trailer. The rows on
    // undescribed properties use that, as they have nothing to compare.
    pdf.object(6, "<< " + info + " >>");
    // The namespaces are placed inside the description's start tag, so that argument can carry
    // properties too: adding my:Tag='x' after the declaration writes the property as an attribute,
    // whereas an element goes into the body. Both forms have to be found by the rules. The prefix
    // rdf is declared by the packet itself and can be used in the body.
    pdf.stream(9, "/Type /Metadata /Subtype /XML",
               "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
               "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' " +
                   namespaces + ">" + body + "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>");
    pdf.trailer("/Info 6 0 R");
    return pdf.build();
}

// Complete attributes, ready to be passed as the namespaces of described(). Elements in the body
// have to use the prefix declared here, since XML namespaces don't allow an undeclared one.
constexpr const char* kDcNs = "xmlns:dc='http://purl.org/dc/elements/1.1/'";
constexpr const char* kPdfNs = "xmlns:pdf='http://ns.adobe.com/pdf/1.3/'";
constexpr const char* kXmpNs = "xmlns:xmp='http://ns.adobe.com/xap/1.0/'";
// A namespace of no predefined schema, so its properties need a description. It must stay equal to
// the namespaceURI in extension_of(); otherwise the twins' descriptions would be for another
// namespace and my:Tag would remain undescribed.
constexpr const char* kMine = "xmlns:my='http://example.com/my/'";

// An extension schema of the namespace http://example.com/my/ describing
// the property `name`.
std::string extension_of(const std::string& name) {
    // An element for the body of described(). It declares the three extension namespaces itself
    // but takes rdf from the packet. The description is tied to a property by its name as well as
    // its namespace: extension_of("Other") doesn't cover my:Tag, though the namespace is the same,
    // and extension_of("Tag") does.
    return "<pdfaExtension:schemas xmlns:pdfaExtension='http://www.aiim.org/pdfa/ns/extension/' "
           "xmlns:pdfaSchema='http://www.aiim.org/pdfa/ns/schema#' "
           "xmlns:pdfaProperty='http://www.aiim.org/pdfa/ns/property#'><rdf:Bag><rdf:li rdf:parseType='Resource'>"
           "<pdfaSchema:schema>Mine</pdfaSchema:schema>"
           "<pdfaSchema:namespaceURI>http://example.com/my/</pdfaSchema:namespaceURI>"
           "<pdfaSchema:prefix>my</pdfaSchema:prefix><pdfaSchema:property><rdf:Seq><rdf:li rdf:parseType='Resource'>"
           "<pdfaProperty:name>" +
           name +
           "</pdfaProperty:name><pdfaProperty:valueType>Text</pdfaProperty:valueType>"
           "<pdfaProperty:category>external</pdfaProperty:category>"
           "<pdfaProperty:description>A tag</pdfaProperty:description></rdf:li></rdf:Seq></pdfaSchema:property>"
           "</rdf:li></rdf:Bag></pdfaExtension:schemas>";
}

// The packet of described() holding one entry of `ns`:`element`.
std::string repeated(const std::string& info, const std::string& ns, const std::string& element) {
    // Used where an information entry is repeated in the metadata. Dates are compared as points in
    // time: 14:30 at +01:00 equals 13:30:00.25Z, with the fraction of a second disregarded, but
    // not 14:30Z, which is an hour later. An information date that ends at hour 14 stands for
    // 14:00, and as it names no zone it also agrees with 14:00 at +02:00, though not with 15:00.
    return described(info, ns, element);
}

// The bare CFF program of the URW Helvetica face (fonts-urw-base35, which
// scripts/setup installs), and the names of all its glyphs but .notdef.
struct Cff {
    std::string program;
    // In glyph order starting at glyph 1, so the name at position 0 belongs to glyph 1. Glyphs
    // without a readable name are left out, after which positions and indices would drift apart.
    std::vector<std::string> names;
};

// Reads the font on the first call and keeps it for the rest of the run, so the returned reference
// stays valid and later calls cost nothing. When the file or its table can't be read both members
// are empty; when just the face fails to open, the program is there without names. The CharSet row
// needs the names: without them charset_font(0) and charset_font(1) would build the same document.
const Cff& urw_cff() {
    static const Cff cff = [] {
        Cff out;
        const auto file = dovel_platform::input::read_input_bytes(std::string(font_embed::kUrwDir) +
                                                                  "NimbusSans-Regular.otf");
        if (!file) return out;
        // The installed face is an OpenType file, while a FontFile3 of subtype Type1C holds a bare
        // CFF program. So the one table is cut out and embedded without its wrapper.
        const auto table = dovel_fonts::pdf::sfnt_table(*file, dovel_fonts::pdf::tag("CFF "));
        if (!table) return out;
        out.program.assign(table->begin(), table->end());
        // The face is opened on the whole file rather than on the table, and is declared after the
        // file's bytes, so it is destroyed before them.
        auto face = dovel_fonts::pdf::FtFace::open(*file);
        if (!face) return out;
        // The handle isn't typed as a FreeType face, hence the cast. It is borrowed from the
        // wrapper and must not be used once that is gone; nothing here releases it.
        const auto ft = reinterpret_cast<FT_Face>(face->handle());
        // Starts at 1 because glyph 0 is .notdef, which the list leaves out.
        for (std::uint32_t g = 1; g < face->num_glyphs(); ++g) {
            char name[128] = {};
            // FreeType returns 0 on success and cuts a name to the buffer's size. Empty names are
            // skipped, as they would leave a bare slash in the CharSet.
            if (FT_Get_Glyph_Name(ft, g, name, sizeof name) == 0 && name[0] != 0) out.names.emplace_back(name);
        }
        return out;
    }();
    return cff;
}

// A Type 1 font over the URW program whose descriptor's CharSet lists the
// program's glyphs but the first `left_out`.
std::string charset_font(std::size_t left_out) {
    const Cff& cff = urw_cff();
    std::string charset;
    // A CharSet is written as names run together, each with its slash, as in /A/B. Leaving out 1
    // drops the name of glyph 1 while the program still contains that glyph, which is the smallest
    // way to make the list incomplete; 0 lists them all. A count at or above the number of names
    // gives an empty list.
    for (std::size_t i = left_out; i < cff.names.size(); ++i) charset += "/" + cff.names[i];
    // The font has no Encoding, so its codes go through the encoding built into the program. The
    // subtype on object 8 says that the data is bare CFF.
    return font_page({
        {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /LastChar 66 /Widths [667 667] "
            "/FontDescriptor 7 0 R >>"},
        {7, "<< /Type /FontDescriptor /FontName /Helvetica /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 "
            "/Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /CharSet (" + charset + ") /FontFile3 8 0 R >>"},
        {8, "/Subtype /Type1C", cff.program},
    });
}

// A row's two documents should differ in the one thing its rule is about, so that the twin shows
// what the rule accepts. Either may have findings of other rules, since the test looks only for
// the row's own. Some rows share a finding and differ in how it is reached, such as a page's and a
// form's transparency group, or a Length given directly and by reference. A new row needs a
// distinct name, because that is what a failure is reported under.
std::vector<Row> rows() {
    // Several pairs mark where a limit lies. Against advances of 500, a W entry of 498 is reported
    // and 500.5 isn't, so a difference of half a unit is accepted and one of two units isn't. In
    // the hexadecimal row <41 4> has three digits, as the space doesn't count, while <4> inside
    // parentheses is literal text and is left alone in the twin.
    return {
        // Fonts
        {"CidSystemInfoOrdering", Finding::CidSystemInfo, "The CIDSystemInfo of the composite font Test doesn't match its CMap's",
         [] { return cid_info("/UniJIS-UCS2-H", "<< /Registry (Adobe) /Ordering (GB1) /Supplement 0 >>"); },
         [] { return cid_info("/UniJIS-UCS2-H", kAdobeJapan); }},
        {"CidSystemInfoSupplement", Finding::CidSystemInfo, "The CIDSystemInfo of the composite font Test doesn't match its CMap's",
         [] { return cid_info("9 0 R", "<< /Registry (Adobe) /Ordering (Japan1) /Supplement 3 >>",
                              {cmap_stream("/CIDSystemInfo " + kAdobeJapan, kCmapData)}); },
         [] { return cid_info("9 0 R", "<< /Registry (Adobe) /Ordering (Japan1) /Supplement 1 >>",
                              {cmap_stream("/CIDSystemInfo " + kAdobeJapan, kCmapData)}); }},
        {"CidToGidMap", Finding::NoCidToGidMap, "The CIDFontType2 font Test has no CIDToGIDMap (a stream or /Identity)",
         [] { return cid_font("/Identity-H", ""); }, [] { return cid_font("/Identity-H", "/CIDToGIDMap /Identity"); }},
        {"CmapNotEmbedded", Finding::CmapNotEmbedded, "The CMap Custom-H is neither predefined nor embedded",
         [] { return cid_info("/Custom-H", kAdobeJapan); }, [] { return cid_info("/90ms-RKSJ-H", kAdobeJapan); }},
        {"CmapWMode", Finding::CmapWMode, "An embedded CMap's WMode differs from the one in its data",
         [] { return cid_info("9 0 R", kAdobeJapan, {cmap_stream("/CIDSystemInfo " + kAdobeJapan + " /WMode 1", kCmapData)}); },
         [] { return cid_info("9 0 R", kAdobeJapan, {cmap_stream("/CIDSystemInfo " + kAdobeJapan + " /WMode 0", kCmapData)}); }},
        {"CmapUsesCmap", Finding::CmapUsesUnknown, "An embedded CMap uses a CMap that isn't predefined",
         [] { return cid_info("9 0 R", kAdobeJapan, {cmap_stream("/CIDSystemInfo " + kAdobeJapan + " /UseCMap /Other-H", kCmapData)}); },
         [] { return cid_info("9 0 R", kAdobeJapan, {cmap_stream("/CIDSystemInfo " + kAdobeJapan + " /UseCMap /90ms-RKSJ-H", kCmapData)}); }},
        {"CmapUsesCmapInData", Finding::CmapUsesUnknown, "An embedded CMap uses a CMap that isn't predefined",
         [] { return cid_info("9 0 R", kAdobeJapan, {cmap_stream("/CIDSystemInfo " + kAdobeJapan, "/Other-H usecmap " + kCmapData)}); },
         [] { return cid_info("9 0 R", kAdobeJapan, {cmap_stream("/CIDSystemInfo " + kAdobeJapan, "/H usecmap " + kCmapData)}); }},
        {"CidSet", Finding::CidSetIncomplete, "The CIDSet of the font Test doesn't list every glyph of its program",
         [] { return cid_font("/Identity-H", "/CIDToGIDMap /Identity", "/CIDSet 9 0 R", {{9, "", std::string("\xC0")}}); },
         [] { return cid_font("/Identity-H", "/CIDToGIDMap /Identity", "/CIDSet 9 0 R", {{9, "", std::string("\xE0")}}); }},
        {"CidWidths", Finding::WidthsDiffer, "The widths of the font Test differ from its program's advance widths",
         [] { return cid_font("/Identity-H", "/CIDToGIDMap /Identity /W [1 [500 498]]"); },
         [] { return cid_font("/Identity-H", "/CIDToGIDMap /Identity /W [1 2 500.5]"); }},
        {"SimpleWidths", Finding::WidthsDiffer, "The widths of the font Test differ from its program's advance widths",
         [] { return truetype("/Encoding /WinAnsiEncoding /Widths [500 600]", "32"); },
         [] { return truetype("/Encoding /WinAnsiEncoding /Widths [500 500]", "32"); }},
        {"NonSymbolicEncoding", Finding::NonSymbolicEncoding,
         "The non-symbolic TrueType font Test has neither MacRomanEncoding nor WinAnsiEncoding as its encoding",
         [] { return truetype("/Encoding << /Differences [65 /A /B] >> /Widths [500 500]", "32"); },
         [] { return truetype("/Encoding << /BaseEncoding /MacRomanEncoding >> /Widths [500 500]", "32"); }},
        {"NonSymbolicCmap", Finding::NonSymbolicCmap, "The non-symbolic TrueType font Test has neither a (3,1) nor a (1,0) cmap subtable",
         [] { return truetype("/Encoding /WinAnsiEncoding /Widths [500 500]", "32", {{3, 0}}); },
         [] { return truetype("/Encoding /WinAnsiEncoding /Widths [500 500]", "32", {{1, 0}}); }},
        {"SymbolicEncoding", Finding::SymbolicEncoding, "The symbolic TrueType font Test has an Encoding entry",
         [] { return truetype("/Encoding /WinAnsiEncoding /Widths [500 500]", "4", {{3, 0}}); },
         [] { return truetype("/Widths [500 500]", "4", {{3, 0}}); }},
        {"SymbolicCmap", Finding::SymbolicCmap, "The symbolic TrueType font Test has neither exactly one cmap subtable nor a (3,0) one",
         [] { return truetype("/Widths [500 500]", "4", {{3, 1}, {1, 0}}); },
         [] { return truetype("/Widths [500 500]", "4", {{1, 0}, {3, 0}}); }},
        {"GlyphMissingSimple", Finding::GlyphMissing, "The font Test has no glyph for a code the text shows",
         [] { return truetype("/Encoding /WinAnsiEncoding /Widths [500 500]", "32", {{3, 1}}, "(AC)"); },
         [] { return truetype("/Encoding /WinAnsiEncoding /Widths [500 500]", "32", {{3, 1}}, "(BA)"); }},
        {"GlyphMissingCid", Finding::GlyphMissing, "The font Test has no glyph for a code the text shows",
         [] { return cid_font("/Identity-H", "/CIDToGIDMap /Identity", "", {}, "<00010003>"); },
         [] { return cid_font("/Identity-H", "/CIDToGIDMap /Identity", "", {}, "<00020001>"); }},
        {"Notdef", Finding::NotdefShown, "Text shows the .notdef glyph of the font Test",
         [] { return cid_font("/Identity-H", "/CIDToGIDMap /Identity", "", {}, "<00000001>"); },
         [] { return cid_font("/Identity-H", "/CIDToGIDMap /Identity", "", {}, "<0001>"); }},
        {"Type1CharSet", Finding::CharSetIncomplete, "The CharSet of the font Helvetica doesn't list every glyph of its program",
         [] { return charset_font(1); }, [] { return charset_font(0); }},
        {"InvisibleTextNeedsNoProgram", Finding::FontNotEmbedded, "The font Helvetica isn't embedded",
         [] { return font_page({{5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}}, "(A)", "1 Tr "); },
         [] { return font_page({{5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}}, "(A)", "3 Tr "); }},
        // The "u" levels
        {"UnicodeIdentification", Finding::NotIdentified, "The metadata doesn't identify the file as PDF/A-2u",
         [] { return identified("B"); }, [] { return identified("U"); }, Level::A2u},
        {"UnicodeMap", Finding::NoUnicode,
         "The font Helvetica has no ToUnicode map, and its codes can't be mapped to Unicode otherwise",
         [] { return font_page({{5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [65 /g123] >> >>"}}, "(A)"); },
         [] { return font_page({{5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [65 /Aacute] >> >>"}}, "(A)"); },
         Level::A2u},
        // Transparency
        {"GroupDeviceSpace", Finding::GroupDeviceSpace,
         "A transparency group blends in DeviceRGB, which no PDF/A output intent of that colour model covers",
         [] { return page("/Group << /S /Transparency /CS /DeviceRGB >>"); },
         [] { return page("/Group << /S /Transparency /CS " + kCalRgb + " >>"); }},
        {"FormGroupDeviceSpace", Finding::GroupDeviceSpace,
         "A transparency group blends in DeviceCMYK, which no PDF/A output intent of that colour model covers",
         [] { return form_page("/Group << /S /Transparency /CS /DeviceCMYK >>"); },
         [] { return form_page("/Group << /S /Transparency >>"); }},
        // Content streams
        {"UnknownOperator", Finding::UnknownOperator,
         "A content stream uses the operator zz, which ISO 32000-1 doesn't define",
         [] { return page("", "BX 1 2 zz EX"); }, [] { return page("", "BX EX q Q"); }},
        {"NoResources", Finding::NoResources, "A form XObject uses resources but has no Resources dictionary",
         [] { return form_page("", "/GS0 gs"); }, [] { return form_page("/Resources << >>", "/GS0 gs"); }},
        // Colour
        {"OutputIntentsDiffer", Finding::OutputIntentsDiffer,
         "The output intents don't share one DestOutputProfile object",
         [] { return page("", "0 0 m 1 1 l S", {{5, "/N 3", "x"}, {6, "/N 3", "x"}},
                          "/OutputIntents [<< " + kIntent + " /DestOutputProfile 5 0 R >> << " + kIntent +
                              " /DestOutputProfile 6 0 R >>]"); },
         [] { return page("", "0 0 m 1 1 l S", {{5, "/N 3", "x"}, {6, "/N 3", "x"}},
                          "/OutputIntents [<< " + kIntent + " /DestOutputProfile 5 0 R >> << " + kIntent +
                              " /DestOutputProfile 5 0 R >>]"); }},
        {"OverprintMode", Finding::OverprintMode,
         "Overprint mode 1 is set with overprinting on where an ICCBased CMYK colour space is used",
         [] { return page("/Resources << /ExtGState << /G << /OPM 1 /OP true >> >> /ColorSpace << /C [/ICCBased 5 0 R] >> >>",
                          "/G gs", {{5, "/N 4", "x"}}); },
         [] { return page("/Resources << /ExtGState << /G << /OPM 0 /OP true >> >> /ColorSpace << /C [/ICCBased 5 0 R] >> >>",
                          "/G gs", {{5, "/N 4", "x"}}); }},
        {"DefaultSpaceContent", Finding::DeviceColourNoIntent,
         "Device colour is used, but there is no PDF/A output intent",
         [] { return page("/Resources << >>", "1 0 0 rg 0 0 m 1 1 l f"); },
         [] { return page("/Resources << /ColorSpace << /DefaultRGB " + kCalRgb + " >> >>", "1 0 0 rg 0 0 m 1 1 l f"); }},
        {"DefaultSpaceImage", Finding::DeviceColourNoIntent,
         "Device colour is used, but there is no PDF/A output intent",
         [] { return page("/Resources << /XObject << /I 5 0 R >> >>", "/I Do",
                          {{5, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB",
                            "abc"}}); },
         [] { return page("/Resources << /XObject << /I 5 0 R >> /ColorSpace << /DefaultRGB " + kCalRgb + " >> >>", "/I Do",
                          {{5, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB",
                            "abc"}}); }},
        // Graphics states, images, XObjects
        {"FormPostScript", Finding::FormPostScript, "A form XObject has OPI or PostScript entries",
         [] { return form_page("/Subtype2 /PS"); }, [] { return form_page(""); }},
        {"ReferenceXObject", Finding::ReferenceXObject, "Reference XObjects aren't allowed",
         [] { return form_page("/Ref << /F (other.pdf) /Page 0 >>"); }, [] { return form_page(""); }},
        {"JpxChannels", Finding::JpxChannels, "A JPEG 2000 image has 2 colour channels: only 1, 3 or 4 are allowed",
         [] { return jpx_page(jp2(2, 7, {{1, 0, 17}})); }, [] { return jpx_page(jp2(1, 7, {{1, 0, 17}})); }},
        {"JpxApprox", Finding::JpxApprox,
         "A JPEG 2000 image has several colour boxes (colr), not exactly one of them with APPROX 1",
         [] { return jpx_page(jp2(3, 7, {{1, 0, 16}, {2, 0, 0}})); },
         [] { return jpx_page(jp2(3, 7, {{1, 1, 16}, {2, 0, 0}})); }},
        {"JpxMethod", Finding::JpxMethod, "A JPEG 2000 image's colour box (colr) has the method 4: only 1 to 3 are allowed",
         [] { return jpx_page(jp2(3, 7, {{4, 0, 0}})); }, [] { return jpx_page(jp2(3, 7, {{3, 0, 0}})); }},
        {"JpxCieJab", Finding::JpxCieJab, "A JPEG 2000 image uses the enumerated colour space 19 (CIEJab)",
         [] { return jpx_page(jp2(3, 7, {{1, 0, 19}})); }, [] { return jpx_page(jp2(3, 7, {{1, 0, 16}})); }},
        {"JpxDepth", Finding::JpxDepth, "A JPEG 2000 image has a bit depth outside 1 to 38, or channels of unequal depth",
         [] { return jpx_page(jp2(3, 40, {{1, 0, 16}})); }, [] { return jpx_page(jp2(3, 37, {{1, 0, 16}})); }},
        // File structure
        {"XrefKeywordEol", Finding::XrefSyntax,
         "A cross-reference table's xref keyword or subsection header isn't written as PDF/A requires",
         [] { return with_subsection_header(page(""), "xref\n\n0 N"); },
         [] { return with_subsection_header(page(""), "xref\r\n0 N"); }},
        {"XrefSubsectionSpace", Finding::XrefSyntax,
         "A cross-reference table's xref keyword or subsection header isn't written as PDF/A requires",
         [] { return with_subsection_header(page(""), "xref\n0  N"); },
         [] { return with_subsection_header(page(""), "xref\n0 N"); }},
        {"HexStringOdd", Finding::HexString,
         "A hexadecimal string has an odd number of digits or a character that isn't one",
         [] { return page("", "0 0 m 1 1 l S", {{5, "<< /V <41 4> /W (<4>) >>"}}); },
         [] { return page("", "0 0 m 1 1 l S", {{5, "<< /V <41 42> /W (<4>) >>"}}); }},
        {"HexStringNotHex", Finding::HexString,
         "A hexadecimal string has an odd number of digits or a character that isn't one",
         [] { return page("", "0 0 m 1 1 l S", {{5, "<< /V <4z> >>"}}); },
         [] { return page("", "0 0 m 1 1 l S", {{5, "<< /V <4a> >>"}}); }},
        {"InlineFilter", Finding::InlineFilter, "An inline image uses the filter LZW, which PDF/A doesn't allow",
         [] { return page("", "BI /W 1 /H 1 /BPC 8 /CS /G /F /LZW ID x EI"); },
         [] { return page("", "BI /W 1 /H 1 /BPC 8 /CS /G /F /AHx ID 00> EI"); }},
        {"ExternalDecodeParms", Finding::ExternalStream, "A stream refers to an external file",
         [] { return page("", "0 0 m 1 1 l S", {{5, "/FDecodeParms << >>", "x"}}); },
         [] { return page("", "0 0 m 1 1 l S", {{5, "/DecodeParms << >>", "x"}}); }},
        {"StreamKeyword", Finding::StreamKeyword, "A stream keyword is followed by a lone CR",
         [] { return page("", "0 0 m 1 1 l S", {{5, "<< /Length 3 >>\nstream\rabc\nendstream"}}); },
         [] { return page("", "0 0 m 1 1 l S", {{5, "<< /Length 3 >>\nstream\r\nabc\nendstream"}}); }},
        {"StreamLength", Finding::StreamLength, "A stream's Length differs from the length of its data",
         [] { return page("", "0 0 m 1 1 l S", {{5, "<< /Length 2 >>\nstream\nabc\nendstream"}}); },
         [] { return page("", "0 0 m 1 1 l S", {{5, "<< /Length 3 >>\nstream\nabc\nendstream"}}); }},
        {"StreamLengthReference", Finding::StreamLength, "A stream's Length differs from the length of its data",
         [] { return page("", "0 0 m 1 1 l S", {{5, "<< /Length 6 0 R >>\nstream\nabc\nendstream"}, {6, "2"}}); },
         [] { return page("", "0 0 m 1 1 l S", {{5, "<< /Length 6 0 R >>\nstream\nabc\nendstream"}, {6, "3"}}); }},
        {"EndstreamEol", Finding::EndstreamEol, "An endstream keyword has no end of line before it",
         [] { return page("", "0 0 m 1 1 l S", {{5, "<< /Length 3 >>\nstream\nabcendstream"}}); },
         [] { return page("", "0 0 m 1 1 l S", {{5, "<< /Length 3 >>\nstream\nabc\r\nendstream"}}); }},
        {"NameNotUtf8", Finding::NameNotUtf8, "The name Ab\xEF\xBF\xBD" "c isn't valid UTF-8",
         [] { return page("/Resources << /Font << /F1 5 0 R >> >>", "0 0 m 1 1 l S",
                          {{5, "<< /Type /Font /Subtype /Type1 /BaseFont /Ab#FFc >>"}}); },
         [] { return page("/Resources << /Font << /F1 5 0 R >> >>", "0 0 m 1 1 l S",
                          {{5, "<< /Type /Font /Subtype /Type1 /BaseFont /Ab#C3#A9c >>"}}); }},
        {"SeparationNameNotUtf8", Finding::NameNotUtf8, "The name Ab\xEF\xBF\xBD" "c isn't valid UTF-8",
         [] { return page("/Resources << /ColorSpace << /S [/Separation /Ab#FFc /DeviceGray 5 0 R] >> >>",
                          "0 0 m 1 1 l S", {{5, "<< /FunctionType 2 /Domain [0 1] /N 1 >>"}}); },
         [] { return page("/Resources << /ColorSpace << /S [/Separation /Abc /DeviceGray 5 0 R] >> >>",
                          "0 0 m 1 1 l S", {{5, "<< /FunctionType 2 /Domain [0 1] /N 1 >>"}}); }},
        {"PermsKey", Finding::PermsKey,
         "The permissions dictionary has the entry Foo: only UR3 and DocMDP are allowed",
         [] { return page("", "0 0 m 1 1 l S", {{5, "<< /Type /Sig >>"}}, "/Perms << /Foo 5 0 R >>"); },
         [] { return page("", "0 0 m 1 1 l S", {{5, "<< /Type /Sig >>"}}, "/Perms << /DocMDP 5 0 R >>"); }},
        {"SignatureDigest", Finding::SignatureDigest,
         "A signature reference has DigestLocation, DigestMethod or DigestValue",
         [] { return page("", "0 0 m 1 1 l S",
                          {{5, "<< /Type /Sig /Reference [<< /Type /SigRef /TransformMethod /DocMDP /DigestMethod /MD5 >>] >>"}}); },
         [] { return page("", "0 0 m 1 1 l S",
                          {{5, "<< /Type /Sig /Reference [<< /Type /SigRef /TransformMethod /DocMDP >>] >>"}}); }},
        // Annotations and forms
        {"AppearanceKeys", Finding::AppearanceKeys,
         "A Square annotation's appearance dictionary has entries other than N",
         [] { return annot_page("/Subtype /Square /AP << /N 6 0 R /D 6 0 R >>"); },
         [] { return annot_page("/Subtype /Square /AP << /N 6 0 R >>"); }},
        {"ButtonAppearance", Finding::ButtonAppearance, "A button's normal appearance isn't a subdictionary",
         [] { return annot_page("/Subtype /Widget /FT /Btn /T (b) /AP << /N 6 0 R >>"); },
         [] { return annot_page("/Subtype /Widget /FT /Btn /T (b) /AS /Off /AP << /N << /Off 6 0 R >> >>"); }},
        {"WidgetActions", Finding::WidgetActions, "A widget annotation has an action (A) or additional actions (AA)",
         [] { return annot_page("/Subtype /Widget /FT /Tx /T (t) /AP << /N 6 0 R >> /A << /S /GoTo /D [3 0 R /Fit] >>"); },
         [] { return annot_page("/Subtype /Widget /FT /Tx /T (t) /AP << /N 6 0 R >>"); }},
        // Metadata, embedded files, optional content
        {"TitleByValue", Finding::TitleDiffers, "The title in the metadata and the document information differ",
         [] { return titled("(Cafe)", "Caf&#xE9;"); }, [] { return titled("(Caf\351)", "Caf&#xE9;"); }},
        {"TitleUtf16", Finding::TitleDiffers, "The title in the metadata and the document information differ",
         [] { return titled("<FEFF00430061006600E8>", "Caf&#233;"); },
         [] { return titled("<FEFF00430061006600E9>", "Caf&#233;"); }},
        {"UndescribedElement", Finding::Undescribed,
         "The XMP property my:Tag in metadata stream 9 0 R, of the namespace http://example.com/my/, is in no "
         "predefined schema and no extension schema of the packet describes it",
         [] { return described("", kMine, "<my:Tag>x</my:Tag>"); },
         [] { return described("", kMine, "<my:Tag>x</my:Tag>" + extension_of("Tag")); }},
        {"UndescribedAttribute", Finding::Undescribed,
         "The XMP property my:Tag in metadata stream 9 0 R, of the namespace http://example.com/my/, is in no "
         "predefined schema and no extension schema of the packet describes it",
         [] { return described("", std::string(kMine) + " my:Tag='x'", extension_of("Other")); },
         [] { return described("", std::string(kMine) + " my:Tag='x'", extension_of("Tag")); }},
        {"UndescribedIdentification", Finding::Undescribed,
         "The XMP property pdfuaid:part in metadata stream 9 0 R, of the namespace http://www.aiim.org/pdfua/ns/id/, "
         "is in no predefined schema and no extension schema of the packet describes it",
         [] { return described("", "xmlns:pdfuaid='http://www.aiim.org/pdfua/ns/id/'", "<pdfuaid:part>1</pdfuaid:part>"); },
         [] { return described("", "xmlns:xmpMM='http://ns.adobe.com/xap/1.0/mm/' "
                                   "xmlns:stRef='http://ns.adobe.com/xap/1.0/sType/ResourceRef#' "
                                   "xmlns:pdfaid='http://www.aiim.org/pdfa/ns/id/'",
                               "<pdfaid:part>2</pdfaid:part><xmpMM:DerivedFrom rdf:parseType='Resource'>"
                               "<stRef:documentID>d</stRef:documentID></xmpMM:DerivedFrom>"); }},
        {"AuthorByValue", Finding::AuthorDiffers, "The author in the metadata and the document information differ",
         [] { return repeated("/Author (Ann)", kDcNs, "<dc:creator><rdf:Seq><rdf:li>Anne</rdf:li></rdf:Seq></dc:creator>"); },
         [] { return repeated("/Author <FEFF0041006E006E>", kDcNs,
                              "<dc:creator><rdf:Seq><rdf:li>Ann</rdf:li></rdf:Seq></dc:creator>"); }},
        {"SubjectByValue", Finding::SubjectDiffers, "The subject in the metadata and the document information differ",
         [] { return repeated("/Subject (Caf\351)", kDcNs,
                              "<dc:description><rdf:Alt><rdf:li xml:lang='x-default'>Cafe</rdf:li></rdf:Alt></dc:description>"); },
         [] { return repeated("/Subject (Caf\351)", kDcNs,
                              "<dc:description><rdf:Alt><rdf:li xml:lang='x-default'>Caf\xC3\xA9</rdf:li></rdf:Alt>"
                              "</dc:description>"); }},
        {"KeywordsByValue", Finding::KeywordsDiffer, "The keywords in the metadata and the document information differ",
         [] { return repeated("/Keywords (a, b)", kPdfNs, "<pdf:Keywords>a; b</pdf:Keywords>"); },
         [] { return repeated("/Keywords <FEFF0061002C00200062>", kPdfNs, "<pdf:Keywords>a, b</pdf:Keywords>"); }},
        {"CreatorByValue", Finding::CreatorDiffers,
         "The creating application in the metadata and the document information differ",
         [] { return repeated("/Creator (Writer 2)", kXmpNs, "<xmp:CreatorTool>Writer 3</xmp:CreatorTool>"); },
         [] { return repeated("/Creator (Writer 2)", kXmpNs, "<xmp:CreatorTool>Writer 2</xmp:CreatorTool>"); }},
        {"ProducerByValue", Finding::ProducerDiffers, "The producer in the metadata and the document information differ",
         [] { return repeated("/Producer (Maker)", kPdfNs, "<pdf:Producer>Maker 1.0</pdf:Producer>"); },
         [] { return repeated("/Producer <FEFF004D0061006B00650072>", kPdfNs, "<pdf:Producer>Maker</pdf:Producer>"); }},
        {"ProducerSpaces", Finding::ProducerDiffers, "The producer in the metadata and the document information differ",
         [] { return repeated("/Producer (Maker)", std::string(kPdfNs) + " pdf:Producer='Maker '", ""); },
         [] { return repeated("/Producer (Maker )", kPdfNs, "<pdf:Producer>Maker </pdf:Producer>"); }},
        {"CreationDateByValue", Finding::CreationDateDiffers,
         "The creation date in the metadata and the document information differ",
         [] { return repeated("/CreationDate (D:20240305143000+01'00')", kXmpNs,
                              "<xmp:CreateDate>2024-03-05T14:30:00Z</xmp:CreateDate>"); },
         [] { return repeated("/CreationDate (D:20240305143000+01'00')", kXmpNs,
                              "<xmp:CreateDate>2024-03-05T13:30:00.25Z</xmp:CreateDate>"); }},
        {"ModDateByValue", Finding::ModDateDiffers,
         "The modification date in the metadata and the document information differ",
         [] { return repeated("/ModDate (D:2024030514)", kXmpNs, "<xmp:ModifyDate>2024-03-05T15:00</xmp:ModifyDate>"); },
         [] { return repeated("/ModDate (D:2024030514)", kXmpNs,
                              "<xmp:ModifyDate>2024-03-05T14:00:00+02:00</xmp:ModifyDate>"); }},
        {"TitleLineEnds", Finding::TitleDiffers, "The title in the metadata and the document information differ",
         [] { return titled("(Caf\351\r\nau lait)", "Caf\xC3\xA9 au lait"); },
         [] { return titled("(Caf\351\r\nau lait)", "Caf\xC3\xA9\r\nau lait"); }},
        {"MetadataStreamType", Finding::MetadataStreamType,
         "A metadata stream isn't marked /Type /Metadata /Subtype /XML",
         [] { return page("", "0 0 m 1 1 l S", {{5, "/Type /Metadata", "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>"}},
                          "/Metadata 5 0 R"); },
         [] { return page("", "0 0 m 1 1 l S", {{5, "/Type /Metadata /Subtype /XML", "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>"}},
                          "/Metadata 5 0 R"); }},
        {"XmpNotWellFormed", Finding::XmpNotWellFormed, "The XMP metadata isn't well-formed XML",
         [] { return page("", "0 0 m 1 1 l S", {{5, "/Type /Metadata /Subtype /XML", "<x:xmpmeta xmlns:x='adobe:ns:meta/'><a></x:xmpmeta>"}},
                          "/Metadata 5 0 R"); },
         [] { return page("", "0 0 m 1 1 l S", {{5, "/Type /Metadata /Subtype /XML", "<x:xmpmeta xmlns:x='adobe:ns:meta/'><a/></x:xmpmeta>"}},
                          "/Metadata 5 0 R"); }},
        {"FileSpecNames", Finding::FileSpecNames, "An embedded file's /Filespec dictionary lacks F or UF",
         [] { return page("", "0 0 m 1 1 l S", {{5, "<< /Type /Filespec /F (a.txt) /EF << /F 6 0 R >> >>"}, {6, "/Type /EmbeddedFile", "a"}}); },
         [] { return page("", "0 0 m 1 1 l S", {{5, "<< /Type /Filespec /F (a.txt) /UF (a.txt) /EF << /F 6 0 R >> >>"}, {6, "/Type /EmbeddedFile", "a"}}); }},
        {"OcConfigNoName", Finding::OcConfigNoName, "An optional content configuration has no Name",
         [] { return page("", "0 0 m 1 1 l S", {{5, "<< /Type /OCG /Name (L) >>"}}, "/OCProperties << /OCGs [5 0 R] /D << /Order [5 0 R] >> >>"); },
         [] { return page("", "0 0 m 1 1 l S", {{5, "<< /Type /OCG /Name (L) >>"}}, "/OCProperties << /OCGs [5 0 R] /D << /Name (Default) >> >>"); }},
        {"OcConfigAs", Finding::OcConfigAs, "An optional content configuration has an AS entry",
         [] { return page("", "0 0 m 1 1 l S", {{5, "<< /Type /OCG /Name (L) >>"}}, "/OCProperties << /OCGs [5 0 R] /D << /Name (D) /AS [] >> >>"); },
         [] { return page("", "0 0 m 1 1 l S", {{5, "<< /Type /OCG /Name (L) >>"}}, "/OCProperties << /OCGs [5 0 R] /D << /Name (D) >> /Configs [<< /Name (E) >>] >>"); }},
    };
}

// The row's finding with its clause and message.
bool reports(const std::vector<Issue>& issues, const Row& row) {
    // The first issue with the row's exact message decides. If its clause differs from the one
    // listed for the finding the answer is false, so a right message under a wrong clause fails
    // the row.
    for (const auto& i : issues)
        if (i.message == row.message) return i.clause == entry(row.finding).clause;
    return false;
}

// Any finding of the row's rule, whatever fills its message.
bool reports_rule(const std::vector<Issue>& issues, const Row& row) {
    // Compares the template before anything is filled in. A group finding for DeviceCMYK would
    // thus count against a twin whose row expects the message for DeviceRGB, where a comparison of
    // messages would miss it.
    for (const auto& i : issues)
        if (i.template_ == entry(row.finding).template_) return true;
    return false;
}

TEST(Rules, EachRuleBrokenAndKept) {
    for (const auto& row : rows()) {
        // Adds the row's name to a failure within this pass of the loop. The checks below are
        // expectations rather than assertions, so one failing row doesn't keep the later ones from
        // running.
        SCOPED_TRACE(row.name);
        const auto broken = verify(open_text(row.breaking()), row.level);
        // The strict comparison is for the broken file, where the wording and clause matter. On
        // failure the messages that were reported are printed.
        EXPECT_TRUE(reports(broken, row)) << ::testing::PrintToString(messages(broken));
        const auto kept = verify(open_text(row.keeping()), row.level);
        // The looser comparison by rule is used here on purpose: the twin has to be free of the
        // finding in whatever wording, so a message that merely names something else can't make it
        // pass.
        EXPECT_FALSE(reports_rule(kept, row)) << ::testing::PrintToString(messages(kept));
    }
}

}  // namespace dovel_preflight::rules_test
