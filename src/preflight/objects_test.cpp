/*
 * Tests the checks of one object in isolation, then the way verify finds the objects to check.
 * Dictionaries are parsed from text and streams are loaded from a small document, and both are
 * passed straight to check_one_object with a collecting sink; the resulting messages are compared
 * as whole lists, so extra findings and a changed order fail too. The FontReferences tests build
 * complete documents instead, because whether a font counts depends on the resources that name it.
 */
#include "preflight/objects.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "preflight/test_docs.h"

namespace dovel_preflight::objects_test {

using namespace dovel_preflight::test_docs;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;

// What check_one_object reports for one value (a dictionary, or a stream
// given as object 20 of `pdf`).
std::vector<std::string> check(const std::string& text, bool listed = false, bool is_font = false, bool pdfa3 = false,
                               std::vector<std::optional<std::size_t>>* pages = nullptr) {
    auto pdf = page_doc();
    // The case texts refer to these objects: 10 is a font descriptor with a font file, 12 one
    // without, 13 an appearance dictionary. Whatever 11 and 14 hold is irrelevant, because only
    // the presence of /FontFile2 and /N is tested.
    pdf.object(10, "<< /FontFile2 11 0 R >>");
    pdf.object(12, "<< /Flags 4 >>");
    pdf.object(13, "<< /N 14 0 R >>");
    pdf.object(15, "/LZWDecode");
    const auto doc = open_pdf(pdf);
    const Object value = value_of(text);
    Collector sink;
    const Dict* d = value.as_dict();
    // A marker instead of an empty list, so a mistyped case can't pass as one without findings.
    if (d == nullptr) return {"not a dictionary"};
    // Listed stands for being named in some page's /Annots; index 2 is an arbitrary page that can
    // be recognised in the findings.
    check_one_object(doc, pdfa3, *d, value, is_font, listed ? std::optional<std::size_t>(2) : std::nullopt, sink);
    if (pages)
        for (const auto& i : sink.issues) pages->push_back(i.page);
    return messages(sink);
}

// Puts the entries on a real stream, because the stream checks run only when the value itself is a
// stream. It is checked as neither a font nor a listed annotation, below PDF/A-3.
std::vector<std::string> check_stream_dict(const std::string& entries) {
    auto pdf = page_doc();
    pdf.object(15, "/LZWDecode");
    pdf.stream(20, entries, "data");
    const auto doc = open_pdf(pdf);
    const auto object = doc.get(20, 0);
    Collector sink;
    // Keeps a stream that failed to load from looking like one without findings.
    if (object->as_stream() == nullptr) return {"not a stream"};
    check_one_object(doc, false, object->as_stream()->dict, *object, false, std::nullopt, sink);
    return messages(sink);
}

using Messages = std::vector<std::string>;

TEST(CheckOneObject, Annotations) {
    // The flag cases use Link because links need no appearance, so their results depend on /F
    // alone.
    const std::string hidden = "A Link annotation isn't set to print, or is hidden";
    struct Case {
        std::string text;
        bool listed;
        Messages want;
    };
    // Flags pass when /F & 0x27 is exactly 4. So 4 and 260 pass (260 is 256 + 4, and 256 is
    // ignored), while 6 and 36 add a forbidden bit. 4.0 is whole and read as 4; 4.5, a string or
    // no /F at all count as wrong. The last case is unlisted and recognised by its /Type alone,
    // and its missing subtype leaves two spaces in the message. Screen with /AA gives one finding,
    // because a banned type ends the checks.
    const Case cases[] = {
        {"<< /Subtype /Link /Rect [0 0 1 1] /F 4 >>", true, {}},
        {"<< /Subtype /Link /Rect [0 0 1 1] /F 6 >>", true, {hidden}},
        {"<< /Subtype /Link /Rect [0 0 1 1] >>", true, {hidden}},
        {"<< /Subtype /Link /Rect [0 0 1 1] /F 4.0 >>", true, {}},
        {"<< /Subtype /Link /Rect [0 0 1 1] /F 4.5 >>", true, {hidden}},
        {"<< /Subtype /Link /Rect [0 0 1 1] /F 260 >>", true, {}},
        {"<< /Subtype /Link /Rect [0 0 1 1] /F 36 >>", true, {hidden}},  // NoView
        {"<< /Subtype /Link /Rect [0 0 1 1] /F (4) >>", true, {hidden}},
        {"<< /Subtype /Link /Rect [0 0 1 1] /F 6 >>", false, {}},  // not an annotation
        {"<< /Subtype /Widget /Rect [0 0 0 0] /F 4 >>", true, {}},
        {"<< /Subtype /Widget /Rect [0 0 10 10] /F 4 >>", true, {"A Widget annotation has no appearance stream"}},
        {"<< /Subtype /Widget /Rect [0 0 10 10] /F 4 /AP << /N 14 0 R >> >>", true, {}},
        {"<< /Subtype /Widget /Rect [0 0 10 10] /F 4 /AP 13 0 R >>", true, {}},
        {"<< /Subtype /Widget /Rect [0 0 10 10] /F 4 /AP << /D 14 0 R >> >>", true,
         {"A Widget annotation has no appearance stream"}},
        {"<< /Subtype /Popup /Rect [0 0 10 10] >>", true, {}},
        {"<< /Subtype /Screen /Rect [0 0 10 10] /AA << >> >>", true, {"Screen annotations aren't allowed"}},
        {"<< /Subtype /RichMedia /Rect [0 0 10 10] >>", true, {"RichMedia annotations aren't allowed"}},
        {"<< /Subtype /Text /Rect [0 0 10 10] /F 4 /AP << /N 14 0 R >> /AA << >> >>", true,
         {"A Text annotation has additional actions"}},
        {"<< /Subtype /Widget /FT /Tx /Rect [0 0 10 10] /F 4 /AP << /N 14 0 R >> /AA << >> >>", true,
         {"A Widget annotation has additional actions"}},
        {"<< /FT /Tx /AA << >> >>", false, {"A form field has additional actions"}},
        {"<< /Type /Annot /F 4 /Rect [0 0 10 10] >>", false, {"A  annotation has no appearance stream"}},
    };
    for (const auto& c : cases) EXPECT_EQ(check(c.text, c.listed), c.want) << c.text;
    // The messages don't name the page, so the page index handed to the sink is checked
    // separately.
    std::vector<std::optional<std::size_t>> pages;
    check("<< /Subtype /Link /Rect [0 0 1 1] /F 6 >>", true, false, false, &pages);
    EXPECT_EQ(pages, (std::vector<std::optional<std::size_t>>{2}));
}

TEST(CheckOneObject, Actions) {
    struct Case {
        std::string text;
        Messages want;
    };
    // Without /Type, an /S entry makes an action unless /P and /K are both there; with /Type, only
    // Action does. The reference under /OpenAction is not followed from here. The last case shows
    // the order: the dictionary itself, then /A, then /OpenAction, each giving its own finding.
    const Case cases[] = {
        {"<< /S /JavaScript /JS (x) >>", {"A JavaScript action isn't allowed"}},
        {"<< /Type /Action /S /Launch >>", {"A Launch action isn't allowed"}},
        {"<< /Type /StructElem /S /Launch >>", {}},
        {"<< /S /Launch /P 3 0 R /K 0 >>", {}},  // a structure element
        {"<< /Type /Action /S /Launch /P 3 0 R /K 0 >>", {"A Launch action isn't allowed"}},
        {"<< /Type /Catalog /OpenAction << /S /JavaScript >> >>", {"A JavaScript action isn't allowed"}},
        {"<< /Type /Catalog /OpenAction 3 0 R >>", {}},
        {"<< /S /Hide /A << /S /Launch >> /OpenAction << /S /Movie >> >>",
         {"A Hide action isn't allowed", "A Launch action isn't allowed", "A Movie action isn't allowed"}},
    };
    for (const auto& c : cases) EXPECT_EQ(check(c.text), c.want) << c.text;
}

TEST(CheckOneObject, Fonts) {
    struct Case {
        std::string text;
        bool is_font;
        Messages want;
    };
    // The first two cases differ only in is_font: a font that no resources name is not examined.
    // Descriptor 10 has a font file and 12 has none. The last two Type0 cases fail because the
    // file must come from the first descendant: an empty array has none, and a descriptor on the
    // Type0 dictionary itself doesn't count.
    const Case cases[] = {
        {"<< /Type /Font /Subtype /TrueType /BaseFont /Helvetica >>", true, {"The font Helvetica isn't embedded"}},
        {"<< /Type /Font /Subtype /TrueType /BaseFont /Helvetica >>", false, {}},
        {"<< /Type /Font /Subtype /TrueType >>", true, {"A font isn't embedded"}},
        {"<< /Subtype /Type1 /BaseFont /Times /FontDescriptor 10 0 R >>", true, {}},
        {"<< /Subtype /Type1 /BaseFont /Times /FontDescriptor 12 0 R >>", true, {"The font Times isn't embedded"}},
        {"<< /Type /Font /Subtype /Type3 >>", true, {}},
        {"<< /BaseFont /Times >>", true, {}},  // not taken as a font
        {"<< /Type /Font /Subtype /Type0 /BaseFont /C /DescendantFonts [<< /FontDescriptor 10 0 R >>] >>", true, {}},
        {"<< /Type /Font /Subtype /Type0 /BaseFont /C /DescendantFonts [] >>", true, {"The font C isn't embedded"}},
        {"<< /Type /Font /Subtype /Type0 /BaseFont /C /FontDescriptor 10 0 R >>", true, {"The font C isn't embedded"}},
    };
    for (const auto& c : cases) EXPECT_EQ(check(c.text, false, c.is_font), c.want) << c.text;
}

TEST(CheckOneObject, Streams) {
    const std::string lzw = "A stream uses LZW compression";
    struct Case {
        std::string entries;
        Messages want;
    };
    // A chain with two LZW filters gives one finding, and so does a filter name reached through
    // object 15. /FFilter /LZWDecode is reported as external data, not as LZW, because only
    // /Filter is searched for it. An image can give two findings, interpolation first, and an
    // empty /Alternates is enough for the second.
    const Case cases[] = {
        {"/Filter [/FlateDecode /LZWDecode]", {lzw}},
        {"/Filter [/LZW /LZWDecode]", {lzw}},
        {"/Filter 15 0 R", {lzw}},
        {"/Filter /FlateDecode", {}},
        {"/F (file.dat)", {"A stream refers to an external file"}},
        {"/FFilter /LZWDecode", {"A stream refers to an external file"}},
        {"/Subtype /PS", {"PostScript XObjects aren't allowed"}},
        {"/Subtype /Image /Interpolate true /OPI << >>",
         {"An image asks to be interpolated", "An image has alternates or OPI information"}},
        {"/Subtype /Image /Interpolate false", {}},
        {"/Subtype /Image /Alternates []", {"An image has alternates or OPI information"}},
        {"/Subtype /image /Interpolate true", {}},  // names are byte-exact
    };
    for (const auto& c : cases) EXPECT_EQ(check_stream_dict(c.entries), c.want) << c.entries;
}

TEST(CheckOneObject, EmbeddedFiles) {
    // The same dictionary is judged at both levels. Below PDF/A-3 the embedded file itself is
    // reported; in PDF/A-3 only the missing relationship is.
    const std::string text = "<< /Type /Filespec /EF << /F 11 0 R >> >>";
    EXPECT_EQ(check(text, false, false, false),
              Messages{"Embedded files must be PDF/A files themselves (use PDF/A-3 for others)"});
    EXPECT_EQ(check(text, false, false, true), Messages{"An embedded file has no AFRelationship"});
    // An empty /EF still counts as present, so it is /AFRelationship that makes this pass.
    EXPECT_EQ(check("<< /Type /Filespec /EF << >> /AFRelationship /Source >>", false, false, true), Messages{});
    // Without /EF the file is only named and not embedded, so there is nothing to report.
    EXPECT_EQ(check("<< /Type /Filespec /F (x) >>", false, false, false), Messages{});
}

TEST(FontReferences, ReferencesLeadingFromFontResources) {
    // F1 leads straight to a font, F2 reaches one through the extra reference in object 21, and F3
    // is written directly and so has no reference to collect.
    auto pdf = page_doc("/Resources << /Font << /F1 20 0 R /F2 21 0 R /F3 << /Type /Font >> >> >>");
    pdf.object(20, "<< /Type /Font /Subtype /TrueType /BaseFont /Helvetica >>");
    pdf.object(21, "22 0 R");
    pdf.object(22, "<< /Type /Font /Subtype /Type1 /BaseFont /Times >>");
    // A font as faulty as the others, but named by no resources.
    pdf.object(23, "<< /Type /Font /Subtype /Type1 /BaseFont /Unused >>");
    pdf.trailer("/ID [<01> <02>]");
    const auto doc = open_pdf(pdf);
    // The set holds where a chain of references ends: F2 contributes 22, not 21.
    EXPECT_EQ(font_references(doc, objects(doc)), (RefSet{{20, 0}, {22, 0}}));
    // The same document through verify shows the effect of that set: Helvetica and Times are
    // reported, and the unused font is left alone.
    const auto issues = verify(doc, Level::A2b);
    EXPECT_TRUE(has(issues, "The font Helvetica isn't embedded"));
    EXPECT_TRUE(has(issues, "The font Times isn't embedded"));
    EXPECT_FALSE(has(issues, "The font Unused isn't embedded"));
}

// Font dictionaries and other dictionaries written directly, not as objects
// of their own, are checked as objects are: in page, form, pattern and
// Type 3 resources, in resource and font dictionaries that are objects of
// their own, in annotations and in name trees.
TEST(FontReferences, DirectDictionariesAreCheckedWhereverWritten) {
    const std::string helvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    // Each case describes the additions to a one-page document: entries for the page dictionary,
    // further objects by number, and the one message expected.
    struct Case {
        std::string page_extra;
        std::map<std::uint32_t, std::string> objects;
        std::string want;
    };
    const std::string font = "The font Helvetica isn't embedded";
    // The first four cases move the same font through each way of splitting page resources: all
    // direct, /Resources as an object, /Font as an object, and both. The later ones nest it deeper
    // or use dictionaries that are not fonts.
    const Case cases[] = {
        {"/Resources << /Font << /F1 " + helvetica + " >> >>", {}, font},
        {"/Resources 20 0 R", {{20, "<< /Font << /F1 " + helvetica + " >> >>"}}, font},
        {"/Resources << /Font 20 0 R >>", {{20, "<< /F1 " + helvetica + " >>"}}, font},
        {"/Resources 20 0 R", {{20, "<< /Font 21 0 R >>"}, {21, "<< /F1 " + helvetica + " >>"}}, font},
        // A Type 3 font written directly, whose own resources name a direct font.
        {"/Resources << /Font << /T3 << /Type /Font /Subtype /Type3 /Resources << /Font << /F1 " + helvetica +
             " >> >> >> >> >>",
         {},
         font},
        // A shading pattern written in the page's resources, with an
        // ExtGState whose soft mask group has resources of its own.
        {"/Resources << /Pattern << /P1 << /PatternType 2 /ExtGState << /SMask << /G << /Resources << /Font << "
         "/F1 " + helvetica + " >> >> >> >> >> >> >> >>",
         {},
         font},
        // A font in an annotation's direct appearance characteristics is no
        // font of any resources: not examined.
        {"/Annots [20 0 R]", {{20, "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /F 4 /MK << /F1 " + helvetica +
                                       " >> >>"}},
         ""},
        // A direct popup of an annotation is an annotation.
        {"/Annots [20 0 R]",
         {{20, "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] /F 4 /AP << /N 31 0 R >> /Popup << /Type /Annot "
               "/Subtype /Widget /Rect [0 0 1 1] /F 6 >> >>"}},
         "A Widget annotation isn't set to print, or is hidden"},
        // An attached file's /Filespec dictionary written directly in the embedded-files name tree.
        {"", {{20, "<< /Names [(a) << /Type /Filespec /F (a) /EF << /F 31 0 R >> >>] >>"}},
         "Embedded files must be PDF/A files themselves (use PDF/A-3 for others)"},
        // An action written directly under any key of an annotation is judged.
        {"/Annots [20 0 R]",
         {{20, "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /F 4 /PA << /S /Launch /F (x.exe) >> >>"}},
         "A Launch action isn't allowed"},
    };
    for (const auto& c : cases) {
        auto pdf = page_doc(c.page_extra);
        for (const auto& [num, body] : c.objects) pdf.object(num, body);
        // Serves both as an appearance stream and as the embedded file, so those references lead
        // to a real stream and add no findings of their own.
        pdf.stream(31, "", "q Q");
        pdf.trailer("/ID [<01> <02>]");
        const auto issues = verify(open_pdf(pdf), Level::A2b);
        // An empty expectation stands for a document in which the planted dictionary must go
        // unreported. One issue remains because the documents are built without metadata, so the
        // total is compared and not a message.
        if (c.want.empty()) {
            EXPECT_EQ(issues.size(), 1u) << c.page_extra << messages(issues).back();  // the missing metadata
        } else {
            // The count must be exactly one: none means the direct dictionary was missed, and two
            // mean it was judged both on its own and through the object around it. Other findings
            // are allowed here.
            EXPECT_EQ(count(issues, c.want), 1u) << c.page_extra;
        }
    }
}

}  // namespace dovel_preflight::objects_test
