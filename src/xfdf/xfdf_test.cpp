/*
 * Checks the export of comments and form fields to XFDF, the import back into a document, and the
 * recognition of pasted comment sets. Most tests write PDF objects as text, let `xt_doc` build a
 * two-page document from them, run an export or import, and compare exact strings through
 * `xt_lines`, `xt_serial`, `xt_dict` and `xt_annots`. Pages are named in two ways: the library
 * calls take a zero-based page index, while the helpers take the page's object number, so index 0
 * is object 3 and index 1 is object 4. New annotations are appended to a page's list, and many
 * checks rely on that order. Tables of cases pin down one rule per row, often with the last
 * accepted and the first refused value side by side.
 */
#include "xfdf/xfdf.h"

#include <gtest/gtest.h>

#include <map>

#include "cos/writer.h"
#include "forms/read/reader.h"
#include "forms/read/test_docs.h"
#include "forms/values.h"
#include "forms/values/test_form.h"
#include "xfdf/common.h"
#include "xfdf/import.h"
#include "xfdf/test_form.h"

namespace {

using namespace dovel_xfdf;
using namespace dovel_xfdf::xfdf;
using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

// A document of two pages (3, 4); page 3 lists the given annotations.
Document xt_doc(const std::map<std::uint32_t, std::string>& objects, const std::string& annots = "") {
    // Objects 2, 3 and 4 are written over whatever the caller passed under those numbers, so test
    // objects are numbered from 10 up. `annots` goes into the array as it stands and may therefore
    // hold direct dictionaries as well as references.
    std::map<std::uint32_t, std::string> all = objects;
    all[2] = "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>";
    all[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [" + annots + "] >>";
    all[4] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>";
    return dovel_forms::read::testing::doc_of(all);
}

// The comment lines between <annots> and </annots>.
std::vector<std::string> xt_lines(const std::string& xfdf) {
    std::vector<std::string> out;
    // The 9 below is the length of the start tag with its LF. If either tag is missing the result
    // is empty, just as for a set without comments, so an empty result alone doesn't prove that
    // the element was written.
    const auto a = xfdf.find("<annots>\n"), b = xfdf.find("</annots>");
    if (a == std::string::npos || b == std::string::npos) return out;
    std::string body = xfdf.substr(a + 9, b - a - 9);
    std::size_t i = 0;
    while (i < body.size()) {
        auto j = body.find(">\n<", i);
        // A comment line ends with its end tag and LF; Base64 lines hold no "<".
        std::size_t end = body.find('\n', i);
        while (end != std::string::npos && end + 1 < body.size() && body[end + 1] != '<') end = body.find('\n', end + 1);
        // Without a closing LF the last comment runs to the end of the body.
        if (end == std::string::npos) end = body.size();
        (void)j;
        out.push_back(body.substr(i, end - i));
        i = end + 1;
    }
    return out;
}

// The object in PDF syntax, without the blanks the writer puts before
// delimiters.
std::string xt_serial(const Object& o) {
    // Dropping these blanks lets expected values be written tightly, as in "/BS<</W 1/S/D>>"; the
    // blank before a number or a keyword stays. The filter doesn't track strings, so a blank
    // before "(" or "/" inside a literal string is dropped as well.
    std::vector<std::uint8_t> b;
    dovel_cos::writer::serialize(o, b);
    std::string out;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (b[i] == ' ' && i + 1 < b.size() && (b[i + 1] == '/' || b[i + 1] == '[' || b[i + 1] == '<' || b[i + 1] == '(')) continue;
        out += static_cast<char>(b[i]);
    }
    return out;
}

// A stream yields its dictionary, and an object of another kind yields an empty one, so a lookup
// on the result finds nothing instead of failing. The caller gets a copy that later changes to the
// document don't touch.
Dict xt_dict(const Document& doc, ObjRef r) {
    auto o = doc.get(r.num, r.generation);
    if (const auto* d = o->as_dict()) return *d;
    if (const auto* s = o->as_stream()) return s->dict;
    return {};
}

// `page` is the object number, 3 or 4, not the page index. The list keeps the order of the Annots
// array but leaves out direct dictionaries, so positions match the array only when each entry is a
// reference.
std::vector<ObjRef> xt_annots(const Document& doc, std::uint32_t page) {
    std::vector<ObjRef> out;
    const Dict d = xt_dict(doc, {page, 0});
    const Object* a = d.get("Annots");
    if (!a) return out;
    auto r = doc.resolve(*a);
    if (!r->as_array()) return out;
    for (const auto& item : *r->as_array())
        if (item.as_ref()) out.push_back(*item.as_ref());
    return out;
}

// The first element of `xml` parsed, given to `annot_from_xml`.
std::optional<Dict> xt_build(const std::string& element) {
    // Both are static, so the tree and its source text remain after the return, until the next
    // call replaces them.
    static pugi::xml_document xml;
    static std::string held;
    // The wrapper binds the `dovel` prefix to its namespace, which `dovel:keys` in the elements
    // under test depends on.
    held = "<xfdf xmlns=\"http://ns.adobe.com/xfdf/\" xmlns:dovel=\"" + std::string(kDovelNamespace) + "\"><annots>" +
           element + "</annots></xfdf>";
    EXPECT_TRUE(common::parse_xml(held, xml));
    // The steps go from the root to `annots` and on to the element. The subtype is passed as
    // Square whatever the element is called, and the page as object 3, so each result starts with
    // the same entries.
    const auto e = xml.document_element().first_child().first_child();
    return annot_from_xml(e, "Square", ObjRef{3, 0}, held);
}

TEST(XfdfCommentFormat, OneLinePerCommentWithAttributesInOrder) {
    struct Case {
        std::string annot;
        std::string line;
    };
    // The rows show what export normalises and what it drops. Rect corners are sorted, yet the
    // popup's rectangle keeps its written order. Flag bits 2 and 4 in /F 6 give "hidden,print",
    // and 512 has no name here. Grey 0.5 is 127.5 of 255 and rounds to 80 in hex, while four zeros
    // are CMYK white. A two-number colour, a justification of 5 and a three-name LE leave no
    // attribute. Unpaired numbers fall away: the ink list 10 20 30 40 50 ends at 30,40. Rich text
    // that isn't well-formed is escaped, with a `contents` element before it.
    const std::vector<Case> cases = {
        {"/Subtype /Square /Rect [100 200 50 20]", "<square page=\"0\" rect=\"50,20,100,200\" flags=\"\"></square>"},
        {"/Subtype /Square /Rect [0 0 1 1] /F 4", "<square page=\"0\" rect=\"0,0,1,1\" flags=\"print\"></square>"},
        {"/Subtype /Square /Rect [0 0 1 1] /F 6", "<square page=\"0\" rect=\"0,0,1,1\" flags=\"hidden,print\"></square>"},
        {"/Subtype /Square /Rect [0 0 1 1] /F 512", "<square page=\"0\" rect=\"0,0,1,1\" flags=\"\"></square>"},
        {"/Subtype /Circle /C [1 0 0]", "<circle page=\"0\" flags=\"\" color=\"#FF0000\"></circle>"},
        {"/Subtype /Circle /C [0.5]", "<circle page=\"0\" flags=\"\" color=\"#808080\"></circle>"},
        {"/Subtype /Circle /C [0 0 0 0]", "<circle page=\"0\" flags=\"\" color=\"#FFFFFF\"></circle>"},
        {"/Subtype /Circle /C [1 0.5 0] /IC [0 1]", "<circle page=\"0\" flags=\"\" color=\"#FF8000\"></circle>"},
        {"/Subtype /Circle /C []", "<circle page=\"0\" flags=\"\"></circle>"},
        {"/Subtype /FreeText /Q 1", "<freetext page=\"0\" flags=\"\" justification=\"centered\"></freetext>"},
        {"/Subtype /FreeText /Q 5", "<freetext page=\"0\" flags=\"\"></freetext>"},
        {"/Subtype /Redact /Q 1", "<redact page=\"0\" flags=\"\" justification=\"1\"></redact>"},
        {"/Subtype /Redact /Q 1.5", "<redact page=\"0\" flags=\"\"></redact>"},
        {"/Subtype /Square /BS << /W 2 /S /D /D [3 1] >>",
         "<square page=\"0\" flags=\"\" width=\"2\" style=\"dash\" dashes=\"3,1\"></square>"},
        {"/Subtype /Square /BS << /W 2 /S /S >>", "<square page=\"0\" flags=\"\" width=\"2\"></square>"},
        {"/Subtype /Square /Border [0 0 1 [2]]",
         "<square page=\"0\" flags=\"\" width=\"1\" style=\"dash\" dashes=\"2\"></square>"},
        {"/Subtype /Square /Border [0 0]", "<square page=\"0\" flags=\"\"></square>"},
        {"/Subtype /Square /BE << /S /C /I 1 >> /BS << /S /D /D [4] >>",
         "<square page=\"0\" flags=\"\" style=\"cloudy\" intensity=\"1\" dashes=\"4\"></square>"},
        {"/Subtype /Line /LE [/OpenArrow 5]", "<line page=\"0\" flags=\"\" head=\"OpenArrow\" tail=\"None\"></line>"},
        {"/Subtype /Line /LE [/A /B /C]", "<line page=\"0\" flags=\"\"></line>"},
        {"/Subtype /FreeText /LE /Square /CL [1 2 3 4]",
         "<freetext page=\"0\" flags=\"\" callout=\"1,2,3,4\" head=\"Square\"></freetext>"},
        {"/Subtype /FreeText /IT /FreeTextCallout",
         "<freetext page=\"0\" flags=\"\" intent=\"FreeTextCallout\" IT=\"FreeTextCallout\"></freetext>"},
        {"/Subtype /Text /RC (<?xml version=\"1.0\"?><body><p>a</p></body>)",
         "<text page=\"0\" flags=\"\"><contents-richtext><body><p>a</p></body></contents-richtext></text>"},
        {"/Subtype /Text /RC (a < b)",
         "<text page=\"0\" flags=\"\"><contents></contents><contents-richtext>a &lt; b</contents-richtext></text>"},
        {"/Subtype /Text /Contents (x\ny) /RC (a < b)",
         "<text page=\"0\" flags=\"\"><contents>x&#10;y</contents><contents-richtext>a &lt; b</contents-richtext></text>"},
        {"/Subtype /Ink /InkList [[10 20 30 40 50]]",
         "<ink page=\"0\" flags=\"\"><inklist><gesture>10,20;30,40</gesture></inklist></ink>"},
        {"/Subtype /Ink /InkList []", "<ink page=\"0\" flags=\"\"></ink>"},
        {"/Subtype /Polygon /Vertices [1 2 3]", "<polygon page=\"0\" flags=\"\"><vertices>1,2</vertices></polygon>"},
        {"/Subtype /Square /Rect [0 0 1 1] /T (Ann & Bo) /Subj /Check /M (D:2020) /RT /Group /Name /Key /CA 1.5 "
         "/Rotate 90.0 /RD [1 1 1 1] /LL 2 /LLE 3 /LLO 4 /Cap true /CP /Top /CO [1 2] /Sy /P /OverlayText (o) "
         "/Repeat false /QuadPoints [1 2 3] /L [1 2 3 4]",
         "<square page=\"0\" rect=\"0,0,1,1\" title=\"Ann &amp; Bo\" subject=\"Check\" date=\"D:2020\" "
         "replyType=\"Group\" icon=\"Key\" flags=\"\" opacity=\"1.5\" rotation=\"90\" fringe=\"1,1,1,1\" "
         "leaderLength=\"2\" leaderExtend=\"3\" leader-offset=\"4\" caption=\"yes\" caption-style=\"Top\" "
         "caption-offset-h=\"1\" caption-offset-v=\"2\" symbol=\"paragraph\" overlay-text=\"o\" "
         "overlay-text-repeat=\"false\" coords=\"1,2,3\" start=\"1,2\" end=\"3,4\"></square>"},
        {"/Subtype /Square /DA (/Helv 12 Tf) /DS (font: 12pt)",
         "<square page=\"0\" flags=\"\"><defaultappearance>/Helv 12 Tf</defaultappearance>"
         "<defaultstyle>font: 12pt</defaultstyle></square>"},
        {"/Subtype /Square /Popup << /Rect [100 200 50 20] /Open true >>",
         "<square page=\"0\" flags=\"\"><popup page=\"0\" rect=\"100,200,50,20\" open=\"yes\"/></square>"},
    };
    for (const auto& c : cases) {
        Document doc = xt_doc({{10, "<< /Type /Annot " + c.annot + " >>"}}, "10 0 R");
        // The first flag asks for comments, the second for fields. Each row gets a document of its
        // own, so the index in `page` is 0 and one line is expected.
        const auto lines = xt_lines(export_xfdf(doc, true, false, "f.pdf"));
        ASSERT_EQ(lines.size(), 1u) << c.annot;
        EXPECT_EQ(lines[0], c.line) << c.annot;
    }
    // Links, popups and annotations without a name subtype give nothing.
    Document other = xt_doc({{10, "<< /Subtype /Link /Rect [0 0 1 1] >>"},
                              {11, "<< /Subtype /Popup /Rect [0 0 1 1] >>"},
                              {12, "<< /Subtype (Square) /Rect [0 0 1 1] >>"},
                              {13, "<< /Subtype /square /Rect [0 0 1 1] >>"}},
                             "10 0 R 11 0 R 12 0 R 13 0 R");
    // The lower-case name in object 13 shows that subtypes are compared by case on export,
    // although import takes element names such as "SQUARE".
    EXPECT_TRUE(xt_lines(export_xfdf(other, true, false, "f.pdf")).empty());
}

TEST(XfdfCommentFormat, PrivateKeysOnlyInTheCommentExport) {
    // Two of these keys may travel: DVKind and DVOk. DVRef and DVS are references, which mean
    // nothing in another document, D lacks the DV prefix, and DVDeep nests five arrays where the
    // four of DVOk are still accepted.
    Document doc = xt_doc({{10, "<< /Subtype /Square /Rect [0 0 1 1] /NM (a) /DVKind /Added /DVRef 11 0 R /D /x "
                                "/DVDeep [[[[[1]]]]] /DVOk [[[[1]]]] /DVS 11 0 R >>"},
                           {11, "<< /Subtype /Square /Rect [0 0 1 1] >>"}},
                          "10 0 R 11 0 R");
    // Each pair is a page index and a position in that page's Annots array.
    const auto set = export_xfdf_comments(doc, {{0, 0}, {0, 1}}, "f.pdf");
    const auto lines = xt_lines(set);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("dovel:keys=\"&lt;&lt;/DVKind /Added/DVOk [[[[1]]]]&gt;&gt;\""), std::string::npos) << lines[0];
    // The second square has no such keys, so the attribute is left out instead of being written
    // empty.
    EXPECT_EQ(lines[1].find("dovel:keys"), std::string::npos);
    EXPECT_EQ(export_xfdf(doc, true, false, "f.pdf").find("dovel:keys"), std::string::npos);
    // Read back: the keys return, as they were.
    Document blank = xt_doc({});
    // The set is pasted onto page index 0, which is object 3, with "P" as the prefix for new names
    // and no offset.
    auto report = import_comments(blank, set, 0, "P", std::nullopt);
    ASSERT_TRUE(report) << report.error().message();
    const auto placed = xt_annots(blank, 3);
    ASSERT_EQ(placed.size(), 2u);
    const Dict d = xt_dict(blank, placed[0]);
    EXPECT_EQ(xt_serial(*d.get("DVKind")), "/Added");
    EXPECT_EQ(xt_serial(*d.get("DVOk")), "[[[[1]]]]");
    EXPECT_FALSE(d.contains("DVDeep"));
}

TEST(XfdfFieldExport, SkeletonAndTree) {
    Document none = xt_doc({});
    // With both flags off, only the `f` element with the escaped file name is left. With both on,
    // empty `annots` and `fields` elements are still written.
    EXPECT_EQ(export_xfdf(none, false, false, "a&b.pdf"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xfdf xmlns=\"http://ns.adobe.com/xfdf/\" "
              "xml:space=\"preserve\">\n<f href=\"a&amp;b.pdf\"/>\n</xfdf>\n");
    EXPECT_EQ(export_xfdf(none, true, true, "x"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xfdf xmlns=\"http://ns.adobe.com/xfdf/\" "
              "xml:space=\"preserve\">\n<annots>\n</annots>\n<fields>\n</fields>\n<f href=\"x\"/>\n</xfdf>\n");

    using dovel_forms::values::testing::Form;
    using dovel_forms::values::testing::widget_field;
    Form f;
    f.objects[10] = widget_field("/FT /Tx /T (name.first) /V (A<&\"\n)");
    f.objects[11] = widget_field("/FT /Tx /T (name.last)");
    f.objects[12] = widget_field("/FT /Tx /T (age) /V (3)");
    std::string deep = "p0";
    // Gives a name of 70 parts, "p0.1.2" and so on up to ".9", which is more than the 64 levels
    // the tree may have.
    for (int i = 1; i < 70; ++i) deep += "." + std::to_string(i % 10);
    f.objects[13] = widget_field("/FT /Tx /T (" + deep + ") /V (d)");
    // Flag 65536 makes this button a push button. It holds no value, so neither it nor the
    // signature field below may appear in the output.
    f.objects[14] = widget_field("/FT /Btn /T (go) /Ff 65536");
    f.objects[15] = widget_field("/FT /Sig /T (sig)");
    // The empty part between the two dots must survive as a field element with an empty name, or
    // the name would read back as "a.b".
    f.objects[16] = widget_field("/FT /Tx /T (a..b) /V (e)");
    f.roots = {10, 11, 12, 13, 14, 15, 16};
    f.widgets = {10, 11, 12, 13, 14, 15, 16};
    Document form = f.build();
    const std::string out = export_xfdf(form, false, true, "f.pdf");
    // Names that share their first part share one parent element, so "name" appears once with
    // "first" and "last" inside it. A field without a value gets no `value` element, and the line
    // feed is written as a character reference.
    EXPECT_NE(out.find("<fields>\n<field name=\"name\"><field name=\"first\"><value>A&lt;&amp;&quot;&#10;</value>"
                       "</field>\n<field name=\"last\"></field>\n</field>\n<field name=\"age\"><value>3</value>"
                       "</field>\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("\"go\""), std::string::npos);
    EXPECT_EQ(out.find("\"sig\""), std::string::npos);
    EXPECT_NE(out.find("<field name=\"a\"><field name=\"\"><field name=\"b\"><value>e</value>"), std::string::npos);
    // 64 levels; the deepest keeps the last six dots.
    pugi::xml_document xml;
    ASSERT_TRUE(common::parse_xml(out, xml));
    pugi::xml_node at = xml.document_element().child("fields");
    int levels = 0;
    // `at` trails one step behind `c`, so when the chain ends it holds the deepest field. Its
    // starting value, the `fields` element, is used only to find "p0".
    for (auto c = at.find_child_by_attribute("field", "name", "p0"); c; c = c.child("field")) {
        ++levels;
        at = c;
    }
    EXPECT_EQ(levels, 64);
    // The first 63 parts take one level each. Level 64 holds everything after them, parts 63 to 69
    // counted from zero, so no part of the name is lost.
    EXPECT_STREQ(at.attribute("name").value(), "3.4.5.6.7.8.9");
    // The tree reads back into the same names.
    std::vector<FieldEntry> entries;
    // Joining the levels with dots, starting from an empty prefix, must give the 70-part name
    // again, including the dots inside the last element.
    ASSERT_TRUE(common::walk_xfdf(xml.document_element().child("fields"), "", entries, 0));
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const FieldEntry& e) { return e.name == deep; }));
}

TEST(XfdfFieldExport, ValuesByKindRoundTrip) {
    // The text value holds parentheses, which PDF strings treat specially, and a two-byte UTF-8
    // letter, so both escaping and encoding are exercised on the way out and back.
    auto filled = dovel_xfdf::testing::kinds_form("Jo (x) \xC3\xA9");
    dovel_forms::scripting::NoScripts none;
    using dovel_forms::FieldValue;
    using dovel_forms::values::set_value_with;
    ASSERT_TRUE(set_value_with(filled, "size", FieldValue::Radio{"m"}, none));
    ASSERT_TRUE(set_value_with(filled, "colours", FieldValue::Choice{{"Red", "Green"}}, none));
    ASSERT_TRUE(set_value_with(filled, "pick", FieldValue::Choice{{"b"}}, none));
    const std::string out = export_xfdf(filled, true, true, "f.pdf");
    // The button that is off is written as "Off", so importing can clear it. A choice with two
    // selections gets one `value` element for each, and the unfilled field gets none.
    EXPECT_NE(out.find("<field name=\"agree\"><value>Off</value></field>"), std::string::npos) << out;
    EXPECT_NE(out.find("<field name=\"colours\"><value>Red</value><value>Green</value></field>"), std::string::npos);
    EXPECT_NE(out.find("<field name=\"2nd line\"></field>"), std::string::npos);
    // The import goes into a fresh form with the same fields, so values that match the filled form
    // must have come through the XML.
    auto doc = dovel_xfdf::testing::kinds_form();
    auto report = import(doc, {reinterpret_cast<const std::uint8_t*>(out.data()), out.size()});
    ASSERT_TRUE(report) << report.error().message();
    for (const auto& f : dovel_forms::read::fields(filled)) {
        // Export leaves these two kinds out, so there is no value to compare.
        if (f.kind == dovel_forms::FieldKind::PushButton || f.kind == dovel_forms::FieldKind::Signature) continue;
        for (const auto& g : dovel_forms::read::fields(doc))
            if (g.name == f.name) {
                EXPECT_EQ(g.values, f.values) << f.name;
            }
    }
    dovel_forms::values::testing::expect_qpdf_check(doc);
}

TEST(XfdfCommentExport, NamesRepliesAndSelection) {
    // B (entry 1, no NM) is answered by C; D already carries dovel-0-3.
    Document doc = xt_doc({{10, "<< /Subtype /Text /NM (A) /Rect [0 0 1 1] >>"},
                           {11, "<< /Subtype /Text /Rect [0 0 1 1] >>"},
                           {12, "<< /Subtype /Text /IRT 11 0 R /Rect [0 0 1 1] >>"},
                           {13, "<< /Subtype /Text /Rect [0 0 1 1] /IRT 12 0 R >>"},
                           {14, "<< /Subtype /Text /NM (dovel-0-2) /Rect [0 0 1 1] >>"},
                           {15, "<< /Subtype /Text /IRT 99 0 R /Rect [0 0 1 1] >>"}},
                          "10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R << /Subtype /Text /NM (direct) >>");
    const auto all = xt_lines(export_xfdf(doc, true, false, "f.pdf"));
    // Six references and one direct dictionary give seven lines, since export also accepts entries
    // that aren't references. The positions in `all` are the positions in the Annots array.
    ASSERT_EQ(all.size(), 7u);
    EXPECT_NE(all[1].find("name=\"dovel-0-1\""), std::string::npos) << all[1];
    // A generated name is made from the page index and the entry index. Entry 2 would be
    // dovel-0-2, but entry 4 already has that as its NM, so an "x" is added. The reply in entry 3
    // has to use the changed name too.
    EXPECT_NE(all[2].find("name=\"dovel-0-2x\""), std::string::npos) << all[2];
    EXPECT_NE(all[2].find("inreplyto=\"dovel-0-1\""), std::string::npos);
    EXPECT_NE(all[3].find("inreplyto=\"dovel-0-2x\""), std::string::npos);
    // Nothing answers entry 3, so this export gives it no name. Entry 5 below points at object 99,
    // which doesn't exist, and loses its reply link but not its line.
    EXPECT_EQ(all[3].find("name="), std::string::npos) << all[3];
    EXPECT_EQ(all[5].find("inreplyto"), std::string::npos);
    EXPECT_NE(all[6].find("name=\"direct\""), std::string::npos);
    // Selecting B brings C and C's reply; selecting C does not bring B.
    const auto set = xt_lines(export_xfdf_comments(doc, {{0, 1}, {0, 1}, {7, 7}}, "f.pdf"));
    ASSERT_EQ(set.size(), 3u);
    // Unlike the full export, a selected set names a comment that nobody answers. The number is
    // the entry's place on the page, 3, not its place in the set.
    EXPECT_NE(set[2].find("name=\"dovel-0-3\""), std::string::npos) << set[2];
    EXPECT_EQ(xt_lines(export_xfdf_comments(doc, {{0, 2}}, "f.pdf")).size(), 2u);
    const std::string empty = export_xfdf_comments(doc, {}, "f.pdf");
    // Even an empty selection gives a complete set that declares the `dovel` namespace and holds
    // an empty `annots` element.
    EXPECT_NE(empty.find("xmlns:dovel=\"" + std::string(kDovelNamespace) + "\" xml:space=\"preserve\">\n<annots>\n</annots>\n<f href"),
              std::string::npos)
        << empty;
}

TEST(XfdfCommentExport, AppearancesByRule) {
    const std::string stream = "<< /Length 8 /BBox [0 0 10 10] >>\nstream\n0 0 m 9 9\nendstream";
    // All six share the stream in object 20 and differ in what decides the export: subtype, a
    // rectangle without width (13), states with a chosen /AS (14), and states without one (15).
    Document doc = xt_doc({{10, "<< /Subtype /Stamp /Rect [0 0 10 10] /AP << /N 20 0 R >> >>"},
                           {11, "<< /Subtype /Square /Rect [0 0 10 10] /AP << /N 20 0 R >> >>"},
                           {12, "<< /Subtype /Redact /Rect [0 0 10 10] /AP << /N 20 0 R >> >>"},
                           {13, "<< /Subtype /Stamp /Rect [0 0 0 10] /AP << /N 20 0 R >> >>"},
                           {14, "<< /Subtype /Square /Rect [0 0 10 10] /AS /On /AP << /N << /On 20 0 R /Off 20 0 R >> "
                                "/D << /Off 20 0 R >> >> >>"},
                           {15, "<< /Subtype /Square /Rect [0 0 10 10] /AP << /N << /On 20 0 R >> >> >>"},
                           {20, stream}},
                          "10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R");
    const auto fields = xt_lines(export_xfdf(doc, true, false, "f.pdf"));
    ASSERT_EQ(fields.size(), 6u);
    // In the full export only the stamp with a real area carries its appearance. A selected set
    // also keeps those of other subtypes, but not of a redaction, of an empty rectangle, or of
    // states when no /AS picks one.
    const std::vector<bool> in_fields = {true, false, false, false, false, false};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(fields[i].find("<appearance>") != std::string::npos, in_fields[i]) << i;
    }
    const auto set = xt_lines(export_xfdf_comments(doc, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}}, "f.pdf"));
    const std::vector<bool> in_set = {true, true, false, false, true, false};
    for (std::size_t i = 0; i < set.size(); ++i) {
        EXPECT_EQ(set[i].find("<appearance>") != std::string::npos, in_set[i]) << i;
    }
    // The Base64 lines are 76 characters; the chosen state's tree has no
    // state dictionary left and no D entry.
    const auto a = set[4].find("<appearance>") + 12, b = set[4].find("</appearance>");
    const std::string base64 = set[4].substr(a, b - a);
    // Only lines that end in LF are measured, so a shorter last line is allowed. `nl` is set in
    // the condition before the body and the step read it.
    for (std::size_t at = 0, nl; (nl = base64.find('\n', at)) != std::string::npos; at = nl + 1) EXPECT_EQ(nl - at, 76u);
    Document target = xt_doc({});
    const std::string text = export_xfdf_comments(doc, {{0, 4}}, "f.pdf");
    // Page index 1 is object 4, which is why the result is looked up there.
    auto report = import_comments(target, text, 1, "P", std::nullopt);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_TRUE(report->without_appearance.empty());
    const auto placed = xt_annots(target, 4);
    ASSERT_EQ(placed.size(), 1u);
    const Dict d = xt_dict(target, placed[0]);
    auto ap = target.resolve(*d.get("AP"));
    ASSERT_TRUE(ap->as_dict());
    EXPECT_FALSE(ap->as_dict()->contains("D"));
    // N was a dictionary of states in the source. Here it must lead straight to the stream that
    // /AS chose, with its bytes unchanged.
    auto n = target.resolve(*ap->as_dict()->get("N"));
    ASSERT_TRUE(n->as_stream());
    EXPECT_EQ(std::string(n->as_stream()->data.view().begin(), n->as_stream()->data.view().end()), "0 0 m 9 9");
}

TEST(XfdfImport, AnnotationFromElement) {
    struct Case {
        std::string element;
        std::string want;  // the dictionary after /Rect, serialised
    };
    // Missing flags mean 4, print, but empty ones mean 0; flag names ignore case and outer blanks.
    // Numbers out of range are clamped: opacity 1.5 to 1, width -2 to 0, intensity 5 to 2.
    // Malformed ones, such as " 0.5" or rotation "90.0", are ignored. All-zero or negative dashes
    // lose the array but keep the dash style. A pair with a non-finite number goes as a whole, so
    // 1,2;3,inf;4,5 keeps four numbers. Of the private keys only DVa and DV pass, and the prefix
    // must be bound to the right namespace.
    const std::vector<Case> cases = {
        {"<square rect=\"1,2,3,4\"/>", "/F 4"},
        {"<square rect=\"1,2,3,4\" flags=\"\"/>", "/F 0"},
        {"<square rect=\"1,2,3,4\" flags=\"Hidden , PRINT,bogus\"/>", "/F 6"},
        {"<square rect=\"1,2,3,4\" replyType=\"Group\"/>", "/RT/Group/F 4"},
        {"<square rect=\"1,2,3,4\" replyType=\"\"/>", "/RT/R/F 4"},
        {"<square rect=\"1,2,3,4\" opacity=\"1.5\"/>", "/F 4/CA 1"},
        {"<square rect=\"1,2,3,4\" opacity=\" 0.5\"/>", "/F 4"},
        {"<square rect=\"1,2,3,4\" opacity=\"-inf\"/>", "/F 4/CA 0"},
        {"<square rect=\"1,2,3,4\" style=\"dash\" dashes=\"3,0\"/>", "/F 4/BS<</W 1/S/D/D[3 0]>>"},
        {"<square rect=\"1,2,3,4\" style=\"dash\" dashes=\"0 0\"/>", "/F 4/BS<</W 1/S/D>>"},
        {"<square rect=\"1,2,3,4\" style=\"dash\" dashes=\"-1 2\"/>", "/F 4/BS<</W 1/S/D>>"},
        {"<square rect=\"1,2,3,4\" width=\"-2\"/>", "/F 4/BS<</W 0/S/S>>"},
        {"<square rect=\"1,2,3,4\" style=\"cloudy\" intensity=\"5\"/>", "/F 4/BE<</S/C/I 2>>"},
        {"<square rect=\"1,2,3,4\" style=\"Cloudy\"/>", "/F 4"},
        {"<square rect=\"1,2,3,4\" rotation=\"450\"/>", "/F 4/Rotate 450"},
        {"<square rect=\"1,2,3,4\" rotation=\"90.0\"/>", "/F 4"},
        {"<square rect=\"1,2,3,4\" start=\"0,0\" end=\"10,10\"/>", "/F 4/L[0 0 10 10]"},
        {"<square rect=\"1,2,3,4\" start=\"0,0\"/>", "/F 4"},
        {"<square rect=\"1,2,3,4\" tail=\"OpenArrow\"/>", "/F 4/LE[/None/OpenArrow]"},
        {"<square rect=\"1,2,3,4\" tail=\"OpenArrow\" callout=\"1,2,3,4\"/>", "/F 4/CL[1 2 3 4]/IT/FreeTextCallout"},
        {"<square rect=\"1,2,3,4\"><vertices>1,2;3,4;5</vertices></square>", "/F 4/Vertices[1 2 3 4]"},
        {"<square rect=\"1,2,3,4\"><vertices>1</vertices></square>", "/F 4"},
        {"<square rect=\"1,2,3,4\"><contents>a<b/>b</contents></square>", "/F 4/Contents(a)"},
        {"<square rect=\"1,2,3,4\"><contents>a\r\nb\nc</contents></square>", "/F 4/Contents(a\\rb\\rc)"},
        {"<square rect=\"1,2,3,4\" color=\"#12345\" interior-color=\"#FF0000\"/>", "/F 4/IC[1 0 0]"},
        {"<square rect=\"1,2,3,4\" justification=\"center\" caption=\"true\" symbol=\"None\"/>",
         "/F 4/Q 1/Cap true/Sy/None"},
        {"<square rect=\"1,2,3,4\" caption-offset-v=\"3\" leaderExtend=\"-1\" leader-offset=\"2\"/>",
         "/F 4/LLO 2/CO[0 3]"},
        {"<square rect=\"1,2,3,4\" IT=\"FreeTextTypeWriter\" intent=\"\"/>", "/F 4/IT/FreeTextTypeWriter"},
        {"<square rect=\"1,2,3,4\" coords=\"\"/>", "/F 4/QuadPoints[]"},
        {"<square rect=\"1,2,3,4\"><inklist><gesture>1,2;3,inf;4,5</gesture><gesture/></inklist></square>",
         "/F 4/InkList[[1 2 4 5][]]"},
        {"<square rect=\"1,2,3,4\" dovel:keys=\"&lt;&lt;/DVa 1/DV 2/DX 3/D 4/DVr 1 0 R/F 9&gt;&gt;\"/>",
         "/F 4/DVa 1/DV 2"},
        {"<square rect=\"1,2,3,4\" other:keys=\"&lt;&lt;/DVa 1&gt;&gt;\" xmlns:other=\"urn:x\"/>", "/F 4"},
    };
    for (const auto& c : cases) {
        auto d = xt_build(c.element);
        ASSERT_TRUE(d) << c.element;
        std::string s = xt_serial(Object(*d));
        // These entries are the same for each case and are cut off together with the closing ">>",
        // the 2 below, so `want` lists only what the element adds, in the order it is written.
        const std::string head = "<</Type/Annot/Subtype/Square/P 3 0 R/Rect[1 2 3 4]";
        ASSERT_TRUE(s.starts_with(head)) << s;
        EXPECT_EQ(s.substr(head.size(), s.size() - head.size() - 2), c.want) << c.element;
    }
    // The rectangle is required and must hold four numbers.
    for (std::string bad : {"<square/>", "<square rect=\"1,2,3\"/>", "<square rect=\"1,2,3,nan\"/>"}) {
        EXPECT_FALSE(xt_build(bad)) << bad;
    }
    // A long extension value is ignored.
    std::string keys(kMaxExtensionBytes - 10, ' ');
    EXPECT_TRUE(xt_build("<square rect=\"1,2,3,4\" dovel:keys=\"&lt;&lt;/DVa 1" + keys + "&gt;&gt;\"/>")->contains("DVa"));
    keys += ' ';
    EXPECT_FALSE(xt_build("<square rect=\"1,2,3,4\" dovel:keys=\"&lt;&lt;/DVa 1" + keys + "&gt;&gt;\"/>")->contains("DVa"));
}

TEST(XfdfImport, RichText) {
    struct Case {
        std::string children;
        // An empty `rc` means that the row makes no statement about RC, while `contents` is always
        // compared.
        std::optional<std::string> rc, contents;
    };
    const std::string body = "<body xmlns=\"http://www.w3.org/1999/xhtml\">";
    // A `body` element is stored as it was written, blanks included, behind an XML declaration.
    // The plain text comes from its paragraphs and breaks: two paragraphs give "a", CR, "b",
    // breaks inside the text become CR, and the one at its end is dropped. An explicit `contents`
    // element wins over this derived text. Rich text that is only characters is stored without a
    // declaration.
    const std::vector<Case> cases = {
        {"<contents-richtext><body>\n  <p>a</p>\n  <p>b</p>\n</body></contents-richtext>",
         "<?xml version=\"1.0\"?><body>\n  <p>a</p>\n  <p>b</p>\n</body>", "a\rb"},
        {"<contents-richtext><body>x<br/><br/>y<br/></body></contents-richtext>", std::nullopt, "x\r\ry"},
        {"<contents>plain</contents><contents-richtext><body><p>a</p></body></contents-richtext>",
         "<?xml version=\"1.0\"?><body><p>a</p></body>", "plain"},
        {"<contents>c</contents><contents-richtext>x</contents-richtext>", "x", "c"},
        {"<contents-richtext>x\ny</contents-richtext>", std::nullopt, "x\ry"},
        {"<contents-richtext>" + body + "<p>a</p></body></contents-richtext>",
         "<?xml version=\"1.0\"?>" + body + "<p>a</p></body>", "a"},
    };
    for (const auto& c : cases) {
        auto d = xt_build("<square rect=\"1,2,3,4\">" + c.children + "</square>");
        ASSERT_TRUE(d);
        const auto rc = d->get("RC") ? std::optional(d->get("RC")->as_string()->to_text()) : std::nullopt;
        const auto contents = d->get("Contents") ? std::optional(d->get("Contents")->as_string()->to_text()) : std::nullopt;
        if (c.rc) {
            EXPECT_EQ(rc, c.rc) << c.children;
        }
        EXPECT_EQ(contents, c.contents) << c.children;
    }
    // A body inheriting the XHTML namespace gets it; the XFDF one is not added.
    pugi::xml_document xml;
    // RC holds the body alone, cut from its surroundings, so namespaces declared on an outer
    // element would be lost. The first body therefore gets the XHTML default and the `x` prefix
    // written into its tag, ahead of its own attribute. The second body inherits only the XFDF
    // namespace and stays bare.
    const std::string inherited =
        "<xfdf xmlns=\"http://ns.adobe.com/xfdf/\"><annots><square rect=\"1,2,3,4\"><contents-richtext "
        "xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:x=\"urn:x\"><body x:a=\"1\"><p>a</p></body></contents-richtext>"
        "</square><square rect=\"1,2,3,4\"><contents-richtext><body><p>b</p></body></contents-richtext></square>"
        "</annots></xfdf>";
    ASSERT_TRUE(common::parse_xml(inherited, xml));
    auto first = xml.document_element().first_child().first_child();
    auto d1 = annot_from_xml(first, "Square", {3, 0}, inherited);
    EXPECT_EQ(d1->get("RC")->as_string()->to_text(),
              "<?xml version=\"1.0\"?><body xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:x=\"urn:x\" x:a=\"1\"><p>a</p></body>");
    auto d2 = annot_from_xml(first.next_sibling(), "Square", {3, 0}, inherited);
    EXPECT_EQ(d2->get("RC")->as_string()->to_text(), "<?xml version=\"1.0\"?><body><p>b</p></body>");
    // Rich text nested past its limit is kept as escaped text on export.
    std::string deep;
    // 513 levels are one too many and the markup comes out escaped. The 512 levels further down
    // are the most that are still written as elements.
    for (int i = 0; i < 513; ++i) deep += "<b>";
    for (int i = 0; i < 513; ++i) deep += "</b>";
    Document doc = xt_doc({{10, "<< /Subtype /Text /Contents (c) /RC (" + deep + ") >>"}}, "10 0 R");
    const auto lines = xt_lines(export_xfdf(doc, true, false, "f"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("<contents-richtext>&lt;b&gt;"), std::string::npos);
    std::string fits;
    for (int i = 0; i < 512; ++i) fits += "<b>";
    for (int i = 0; i < 512; ++i) fits += "</b>";
    Document ok = xt_doc({{10, "<< /Subtype /Text /Contents (c) /RC (" + fits + ") >>"}}, "10 0 R");
    EXPECT_NE(xt_lines(export_xfdf(ok, true, false, "f"))[0].find("<contents-richtext><b><b>"), std::string::npos);
}

TEST(XfdfImport, DeclaresAnAttribute) {
    struct Case {
        std::string tag, name;
        bool want;
    };
    // The name must be a whole attribute name. Blanks before "=" and a tab before the name are
    // fine, but a longer name such as xmlns:x, the same letters inside a quoted value, or letters
    // that belong to the tag name don't count.
    const std::vector<Case> cases = {
        {"<body xmlns=\"u\">", "xmlns", true},       {"<body xmlns =\"u\">", "xmlns", true},
        {"<body xmlns:x=\"u\">", "xmlns", false},    {"<body a=\" xmlns=1\">", "xmlns", false},
        {"<body\txmlns:x='u'>", "xmlns:x", true},    {"<bodyxmlns=\"u\">", "xmlns", false},
    };
    for (const auto& c : cases) EXPECT_EQ(declares(c.tag, c.name), c.want) << c.tag;
}

std::string xt_set(const std::string& annots) {
    return "<?xml version=\"1.0\"?><xfdf xmlns=\"http://ns.adobe.com/xfdf/\"><annots>" + annots + "</annots></xfdf>";
}

TEST(XfdfImport, RefusalsLeaveTheDocumentAlone) {
    std::string opens, closes;
    // The comma operator makes both appends part of the loop, so the tags stay paired. With the
    // root around them, 1023 pairs are 1024 levels; the first case puts one more `<a/>` inside,
    // and a self-closing element counts as a level, which makes 1025.
    for (int i = 0; i < 1023; ++i) opens += "<a>", closes += "</a>";
    const std::string deep = opens + closes;
    std::string many = "<xfdf><annots>";
    // The elements alone come to one more than the 2000000 nodes the reader accepts, before the
    // root and `annots` are counted.
    for (int i = 0; i < 2'000'001; ++i) many += "<x/>";
    many += "</annots></xfdf>";
    struct Case {
        std::string text;
        std::string message;
        std::optional<std::uint64_t> page;
    };
    // The root name is compared by case, so "XFDF" isn't recognised. The option 2 is a zero-based
    // index, the third page, and the message counts from one. The unfinished text gives only the
    // start of its message, since the rest comes from the parser.
    const std::vector<Case> cases = {
        {"<xfdf>" + opens + "<a/>" + closes + "</xfdf>",
         "the file can't be read: the file nests XML elements 1025 deep, past the 1024 the reader accepts", {}},
        {"<!DOCTYPE xfdf><xfdf/>",
         "the file can't be read: the XML has a document type declaration, which is not accepted", {}},
        {many, "the file can't be read: the XML holds more than 2000000 nodes", {}},
        {"<XFDF><annots/></XFDF>", "this file isn't XFDF, FDF, XML or text form data", {}},
        {xt_set("<square rect=\"0,0,1,1\"/>"), "the file can't be read: page 3 is not in the document", 2},
        {"<xfdf><annots>", "the file can't be read: ", {}},
    };
    for (const auto& c : cases) {
        Document doc = xt_doc({{10, "<< /Subtype /Text /NM (n) /Rect [0 0 1 1] >>"}}, "10 0 R");
        // The page dictionary holds the Annots array, so comparing it before and after shows
        // whether a refused import added or removed an annotation there.
        const auto before = xt_serial(Object(xt_dict(doc, {3, 0})));
        ImportOptions options;
        options.page = c.page;
        auto r = import_xfdf_with(doc, c.text, options);
        ASSERT_FALSE(r) << c.message;
        // The comparison is by prefix because one expected message is only a beginning.
        EXPECT_TRUE(r.error().message().starts_with(c.message)) << r.error().message();
        if (c.page) {
            // Pasting has to refuse the same missing page, and the comparison below then covers
            // both calls.
            auto pasted = import_comments(doc, c.text, *c.page, "P", std::nullopt);
            ASSERT_FALSE(pasted);
        }
        EXPECT_EQ(xt_serial(Object(xt_dict(doc, {3, 0}))), before);
    }
    // 1024 levels pass the pre-check.
    Document doc = xt_doc({});
    // A text with neither comments nor fields is accepted, so passing the depth check is enough
    // for success.
    EXPECT_TRUE(import_xfdf_with(doc, "<xfdf>" + deep + "</xfdf>", {}));
}

TEST(XfdfImport, ElementsPagesAndSkips) {
    // Element names ignore case and "+1" is a valid page. The `widget` element, the pages -1, 2.0,
    // empty and 2, the missing page, and the missing or non-finite rectangle each cost only their
    // own element, not the import.
    const std::string text = xt_set(
        "<Square rect=\"0,0,1,1\" page=\"0\" name=\"a\"/>"
        "<SQUARE rect=\"0,0,1,1\" page=\"+1\"/>"
        "<widget rect=\"0,0,1,1\" page=\"0\"/>"
        "<square rect=\"0,0,1,1\" page=\"-1\"/><square rect=\"0,0,1,1\" page=\"2.0\"/>"
        "<square rect=\"0,0,1,1\" page=\"\"/><square rect=\"0,0,1,1\" page=\"2\"/>"
        "<square rect=\"0,0,1,1\"/><square page=\"0\"/>"
        "<square rect=\"0,0,NaN,1\" page=\"0\"/>"
        "<circle rect=\"0,0,5,5\" page=\"0\"><popup rect=\"1,2,3\" open=\"yes\"/></circle>"
        "<circle rect=\"0,0,5,5\" page=\"0\"><popup rect=\"1,2,3,4\" open=\"true\"/></circle>");
    Document doc = xt_doc({});
    auto r = import_xfdf_with(doc, text, {});
    ASSERT_TRUE(r) << r.error().message();
    // The two squares and two circles count; popups don't. The first circle's popup has three
    // numbers in its rectangle and isn't created, but the circle is kept.
    EXPECT_EQ(r->comments, 4u);
    const auto page0 = xt_annots(doc, 3), page1 = xt_annots(doc, 4);
    ASSERT_EQ(page0.size(), 4u);  // a, two circles, one popup
    ASSERT_EQ(page1.size(), 1u);
    EXPECT_EQ(xt_dict(doc, page0[0]).name("Subtype"), std::optional<std::string_view>("Square"));
    const Dict popup = xt_dict(doc, page0[3]);
    EXPECT_EQ(popup.name("Subtype"), std::optional<std::string_view>("Popup"));
    // Only "yes" opens a popup. The check accepts a missing Open as well as a false one.
    EXPECT_NE(popup.get("Open") ? popup.get("Open")->as_bool() : std::optional<bool>(), std::optional<bool>(true));
    // With the page option every element goes to that page.
    Document two = xt_doc({});
    ImportOptions to_second;
    to_second.page = 1;
    auto r2 = import_xfdf_with(two, text, to_second);
    ASSERT_TRUE(r2);
    // The option replaces the `page` attribute, so the five squares with a bad or missing page now
    // count. The `widget` and the two elements without a usable rectangle are still skipped.
    EXPECT_EQ(r2->comments, 9u);
    EXPECT_TRUE(xt_annots(two, 3).empty());
}

TEST(XfdfImport, PastingNamesOffsetsAndReplies) {
    // `name` and `page` of the elements don't survive a paste. The name "p" is used twice, and
    // "outside" exists only in the target document.
    const std::string text = xt_set(
        "<widget rect=\"0,0,1,1\"/>"
        "<square rect=\"0,0,5,5\" name=\"p\" page=\"7\" coords=\"0,0,1,1,2,2,3,3\"><popup rect=\"0,0,50,50\"/></square>"
        "<text rect=\"1,1,2,2\" name=\"r\" inreplyto=\"p\"/>"
        "<text rect=\"1,1,2,2\" inreplyto=\"outside\"/>"
        "<ink rect=\"0,0,1,1\" name=\"p\"><inklist><gesture>1,1;2,2</gesture></inklist></ink>");
    Document doc = xt_doc({{10, "<< /Subtype /Text /NM (outside) /Rect [0 0 1 1] >>"}}, "10 0 R");
    auto r = import_comments(doc, text, 0, "P", std::array<double, 2>{10, 20});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->comments, 4u);
    const auto refs = xt_annots(doc, 3);
    ASSERT_EQ(refs.size(), 6u);  // the old one, four pasted, one popup
    const Dict sq = xt_dict(doc, refs[1]);
    // The number is the element's place in the set, and the skipped `widget` still takes the first
    // one. Hence the pasted names are P-2 to P-5.
    EXPECT_EQ(sq.get("NM")->as_string()->to_text(), "P-2");
    // The offset 10, 20 is added to x and y alike in each coordinate: corner 5, 5 moves to 15, 25.
    // Quad points, ink and the popup's rectangle move along with it.
    EXPECT_EQ(xt_serial(*sq.get("Rect")), "[10 20 15 25]");
    EXPECT_EQ(xt_serial(*sq.get("QuadPoints")), "[10 20 11 21 12 22 13 23]");
    const Dict reply = xt_dict(doc, refs[3]);
    EXPECT_EQ(reply.get("NM")->as_string()->to_text(), "P-3");
    ASSERT_TRUE(reply.get("IRT"));
    // Two elements were called "p", and the reply goes to the first. The link is found by the
    // names in the text, although the pasted comments have new ones.
    EXPECT_EQ(*reply.get("IRT")->as_ref(), refs[1]);
    EXPECT_FALSE(xt_dict(doc, refs[4]).get("IRT"));  // not in the pasted set
    const Dict ink = xt_dict(doc, refs[5]);
    EXPECT_EQ(ink.get("NM")->as_string()->to_text(), "P-5");
    EXPECT_EQ(xt_serial(*ink.get("InkList")), "[[11 21 12 22]]");
    const Dict popup = xt_dict(doc, refs[2]);
    EXPECT_EQ(xt_serial(*popup.get("Rect")), "[10 20 60 70]");
    // Pasting twice gives two sets; nothing is replaced.
    auto again = import_comments(doc, text, 0, "Q", std::nullopt);
    ASSERT_TRUE(again);
    // The six from before plus four comments and a popup.
    EXPECT_EQ(xt_annots(doc, 3).size(), 11u);
    // An offset that is not finite is dropped.
    Document other = xt_doc({});
    // One bad component drops the whole offset, so y isn't moved by 1 either.
    ASSERT_TRUE(import_comments(other, text, 0, "P", std::array<double, 2>{NAN, 1}));
    EXPECT_EQ(xt_serial(*xt_dict(other, xt_annots(other, 3)[0]).get("Rect")), "[0 0 5 5]");
}

TEST(XfdfImport, RepliesOfAFileLinkToTheFileFirstThenTheDocument) {
    // Here b names an element that comes after it and lies on the other page, so links can only be
    // resolved against the complete set, not while reading from top to bottom.
    const std::string text = xt_set(
        "<text rect=\"0,0,1,1\" page=\"0\" name=\"a\" inreplyto=\"old\"/>"
        "<text rect=\"0,0,1,1\" page=\"0\" name=\"b\" inreplyto=\"c\"/>"
        "<text rect=\"0,0,1,1\" page=\"1\" name=\"c\" inreplyto=\"b\"/>"
        "<text rect=\"0,0,1,1\" page=\"0\" name=\"d\" inreplyto=\"dup\"/>"
        "<text rect=\"0,0,1,1\" page=\"1\" name=\"dup\"/>"
        "<text rect=\"0,0,1,1\" page=\"0\" name=\"e\" inreplyto=\"nobody\"/>");
    Document doc = xt_doc({{10, "<< /Subtype /Text /NM (old) /Rect [0 0 1 1] >>"},
                           {11, "<< /Subtype /Text /NM (dup) /Rect [0 0 1 1] /F 128 >>"}},
                          "10 0 R 11 0 R");
    auto r = import_xfdf_with(doc, text, {});
    ASSERT_TRUE(r) << r.error().message();
    const auto p0 = xt_annots(doc, 3), p1 = xt_annots(doc, 4);
    // The two old annotations keep the first places, so a, b, d and e are at 2 to 5. The other
    // page holds c and dup.
    ASSERT_EQ(p0.size(), 6u);
    ASSERT_EQ(p1.size(), 2u);
    const auto irt = [&](ObjRef r) { return xt_dict(doc, r).reference("IRT"); };
    // The file has no "old", so the search goes on to the names in the document.
    EXPECT_EQ(irt(p0[2]), std::optional(ObjRef{10, 0}));
    EXPECT_EQ(irt(p0[3]), std::optional(p1[0]));  // b answers c, c answers b: a cycle, both linked as written
    EXPECT_EQ(irt(p1[0]), std::optional(p0[3]));
    EXPECT_EQ(irt(p0[4]), std::optional(p1[1]));  // the file's dup, not the document's
    // A name found in neither place leaves the comment without a link, but the comment is still
    // added.
    EXPECT_FALSE(irt(p0[5]));
}

TEST(XfdfImport, AppearanceAllowances) {
    // Works in whole groups of three bytes and rounds down. The 16777219 asked for below become
    // 16777218, which is two bytes over 16 MiB.
    const auto b64 = [](std::size_t bytes) { return std::string(bytes / 3 * 4, 'A'); };
    Document doc = xt_doc({});
    const std::string text = xt_set("<stamp rect=\"0,0,1,1\" page=\"0\" name=\"big\"><appearance>" +
                                    b64(16 * 1'048'576 + 3) + "</appearance></stamp>"
                                    "<stamp rect=\"0,0,1,1\" page=\"0\"><appearance>PERJQ1Q+PC9ESUNUPg==</appearance></stamp>"
                                    "<redact rect=\"0,0,1,1\" page=\"0\"><appearance>!!</appearance></redact>");
    auto r = import_xfdf_with(doc, text, {});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->comments, 3u);
    ASSERT_EQ(r->without_appearance.size(), 2u);
    // A problem is reported under the comment's name, or under the element name when it has none.
    // The redaction's text isn't Base64 either, yet it causes no entry, and all three comments are
    // imported.
    EXPECT_EQ(r->without_appearance[0], "big: the appearance is larger than 16 MiB");
    EXPECT_EQ(r->without_appearance[1], "stamp: the appearance has no normal appearance stream");
}

// Standard Base64 of the bytes, without line breaks.
std::string xt_base64(std::string_view s) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < s.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, s.size() - i);
        unsigned v = 0;
        // Three bytes are packed into 24 bits, with zeros in place of missing ones.
        for (std::size_t k = 0; k < 3; ++k) v = (v << 8) | (k < n ? static_cast<unsigned char>(s[i + k]) : 0u);
        // n bytes need n + 1 characters and the rest is "=": the single byte "M" becomes "TQ==".
        for (std::size_t k = 0; k < 4; ++k) out += k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// An appearance of exactly `bytes` decoded bytes (at least 80), with or
// without its normal appearance stream.
std::string xt_appearance(std::size_t bytes, bool normal = true) {
    // The filling sits in an XML comment, so the size changes while the content stays the same.
    // The fixed parts take 77 bytes with the stream, so 300 means 223 times "x". A size below the
    // fixed parts would wrap the unsigned subtraction.
    const std::string head = normal ? "<DICT><STREAM KEY='N'><DATA MODE='FILTERED'>q Q</DATA></STREAM><!--" : "<DICT><!--";
    const std::string tail = "--></DICT>";
    return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
}

TEST(XfdfImport, AppearanceAllowanceRunsOut) {
    // The whole import may read 1000 decoded bytes here; each comment
    // states what it leaves of them.
    const auto stamp = [](const std::string& name, const std::string& data) {
        return "<stamp rect=\"0,0,1,1\" page=\"0\" name=\"" + name + "\"><appearance>" + data + "</appearance></stamp>";
    };
    // Ideographic spaces are white space to the decoder and cost nothing.
    const std::string spaced = xt_base64(xt_appearance(600)).insert(8, "\u3000\u3000\u3000\u3000");
    // The order matters, as each element meets what the earlier ones left. Only data that was
    // decoded is charged: if c cost anything, f would no longer fit, and if d cost nothing, e
    // would.
    const std::string text = xt_set(stamp("a", spaced) +                                        // fits: 400 left
                                    stamp("b", xt_base64(xt_appearance(600))) +                 // too large: 400 left
                                    stamp("c", std::string(400, '!')) +                         // not Base64: 400 left
                                    stamp("d", xt_base64(xt_appearance(100, false))) +          // fits, refused later: 300 left
                                    stamp("e", xt_base64(xt_appearance(301))) +                 // too large: 300 left
                                    stamp("f", xt_base64(xt_appearance(300))) +                 // fits exactly: 0 left
                                    stamp("g", "PERJQ1Q+PC9ESUNUPg=="));                        // 13 bytes, too large
    Document doc = xt_doc({});
    ImportOptions options;
    options.appearance_allowance = 1000;
    auto r = import_xfdf_with(doc, text, options);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->comments, 7u);
    // The message gives the remaining allowance in whole MiB, so 400 or 300 bytes read as 0. For c
    // the decoder's own reason follows and is left open.
    const std::vector<std::string> want = {
        "b: the appearance is larger than 0 MiB", "c: the appearance is not base 64: ",
        "d: the appearance has no normal appearance stream", "e: the appearance is larger than 0 MiB",
        "g: the appearance is larger than 0 MiB"};
    ASSERT_EQ(r->without_appearance.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_TRUE(r->without_appearance[i].starts_with(want[i])) << r->without_appearance[i];
    const auto annots = xt_annots(doc, 3);
    ASSERT_EQ(annots.size(), 7u);
    // Only a and f keep an appearance. The other five are in the document without one, which is
    // why seven comments are counted.
    for (std::size_t i = 0; i < annots.size(); ++i)
        EXPECT_EQ(xt_dict(doc, annots[i]).contains("AP"), i == 0 || i == 5) << i;
}

TEST(XfdfImport, CommentsOnlyIgnoresFields) {
    auto doc = dovel_xfdf::testing::kinds_form();
    const std::string text = "<xfdf><annots><square rect=\"0,0,1,1\" page=\"0\"/></annots><fields><field name=\"name\">"
                             "<value>X</value></field></fields></xfdf>";
    ImportOptions options;
    options.comments_only = true;
    auto r = import_xfdf_with(doc, text, options);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->fields, 0u);
    // The same document and text are used again, so the only thing that lets the field through is
    // the missing option.
    auto full = import_xfdf_with(doc, text, {});
    ASSERT_TRUE(full);
    EXPECT_EQ(full->fields, 1u);
}

TEST(XfdfPaste, RecognitionAndBounds) {
    struct Case {
        std::string text;
        bool is_set;
        std::optional<std::array<double, 4>> bounds;
    };
    // 25 characters come before the filling and 3 close the comment, so with 367 the tag "<xfdf"
    // ends at character 400, the last one looked at. With 368 its final letter falls outside.
    const std::string comment_390(367, 'c');
    const std::string comment_400(368, 'c');
    // Recognition and bounds are separate answers: the first row is a comment set but has no box.
    // In the fourth row the circle's corners are sorted to 25,5,30,40 before they widen the
    // square's box. In the fifth an unknown element, a reply and two bad rectangles change
    // nothing.
    const std::vector<Case> cases = {
        {"<?xml version=\"1.0\"?><!--" + comment_390 + "--><xfdf><annots/></xfdf>", true, std::nullopt},
        {"<?xml version=\"1.0\"?><!--" + comment_400 + "--><xfdf><annots/></xfdf>", false, std::nullopt},
        {"<xfdf><fields/></xfdf>", false, std::nullopt},
        {xt_set("<square rect=\"10,10,20,20\"/><circle rect=\"30,5,25,40\"/>"), true, std::array<double, 4>{10, 5, 30, 40}},
        {xt_set("<Square rect=\"10,10,20,20\"/><note rect=\"0,0,100,100\"/><text rect=\"0,0,900,900\" inreplyto=\"\"/>"
                "<ink rect=\"0,0,1\"/><ink rect=\"0,0,inf,1\"/>"),
         true, std::array<double, 4>{10, 10, 20, 20}},
        {"<XFDF><annots><square rect=\"0,0,1,1\"/></annots></XFDF>", false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_xfdf_comments(c.text), c.is_set) << c.text.substr(0, 80);
        EXPECT_EQ(comments_bounds(c.text), c.bounds) << c.text.substr(0, 80);
    }
    // 400 characters, not bytes: two-byte letters before the root.
    std::string umlauts;
    // 4 + 388 + 3 + 5 makes 400 characters but 788 bytes, so counting bytes would miss the root.
    // The text is left unclosed, which doesn't matter because recognition never parses.
    for (int i = 0; i < 388; ++i) umlauts += "\xC3\xA4";
    EXPECT_TRUE(is_xfdf_comments("<!--" + umlauts + "--><xfdf><annots/>"));
    std::string past;
    for (int i = 0; i < 389; ++i) past += "\xC3\xA4";
    EXPECT_FALSE(is_xfdf_comments("<!--" + past + "--><xfdf><annots/>"));
    std::string deep = "<xfdf><annots><square rect=\"0,0,1,1\"/>";
    // With the root and `annots` this opens 1026 levels. The square in front has a valid
    // rectangle, yet no box may come from such a text.
    for (int i = 0; i < 1024; ++i) deep += "<a>";
    EXPECT_EQ(comments_bounds(deep), std::nullopt);
}

TEST(XfdfRoundTrip, CommentsComeBackWithTheirKeys) {
    Document doc = xt_doc({{10, "<< /Type /Annot /Subtype /Square /Rect [10 20 110 220] /NM (sq) /T (Ann) "
                                "/Contents (two\nlines) /C [1 0 0] /IC [0 0 1] /CA 0.5 /BS << /W 3 /S /D /D [2 1] >> "
                                "/F 4 /Popup 12 0 R >>"},
                           {11, "<< /Type /Annot /Subtype /Text /Rect [0 0 20 20] /IRT 10 0 R /Name /Comment "
                                "/State (Accepted) /StateModel (Review) /F 28 >>"},
                           {12, "<< /Type /Annot /Subtype /Popup /Rect [120 20 300 120] /Parent 10 0 R /Open true >>"},
                           {13, "<< /Type /Annot /Subtype /Line /Rect [0 0 50 50] /L [1 2 40 45] /LE [/OpenArrow /None] "
                                "/IT /LineArrow /LL 5 /Cap true >>"}},
                          "10 0 R 11 0 R 12 0 R 13 0 R");
    const std::string text = export_xfdf(doc, true, true, "doc.pdf");
    Document blank = xt_doc({});
    auto r = import_xfdf_with(blank, text, {});
    ASSERT_TRUE(r) << r.error().message();
    // The popup is written inside its square and isn't counted as a comment.
    EXPECT_EQ(r->comments, 3u);
    const auto refs = xt_annots(blank, 3);
    ASSERT_EQ(refs.size(), 4u);  // square, its popup, reply, line
    const Dict sq = xt_dict(blank, refs[0]);
    // Line feeds of contents come back as carriage returns.
    EXPECT_EQ(xt_serial(*sq.get("Contents")), "(two\\rlines)");
    // These keys must come back exactly as they were. Contents is checked on its own above because
    // its line ending changes.
    for (const char* key : {"Rect", "NM", "T", "C", "IC", "CA", "BS", "F"}) {
        const auto a = xt_serial(*xt_dict(doc, {10, 0}).get(key));
        ASSERT_TRUE(sq.get(key)) << key;
        EXPECT_EQ(xt_serial(*sq.get(key)), a) << key;
    }
    // Follows the square's new Popup reference, since object numbers in the target differ from the
    // source.
    const Dict popup = xt_dict(blank, *sq.reference("Popup"));
    EXPECT_EQ(xt_serial(*popup.get("Rect")), "[120 20 300 120]");
    Dict reply;
    // The reply and the line are found by subtype, so these checks don't depend on where in the
    // list they were placed.
    for (auto ref : refs)
        if (xt_dict(blank, ref).name("Subtype") == std::optional<std::string_view>("Text")) reply = xt_dict(blank, ref);
    EXPECT_EQ(reply.reference("IRT"), std::optional(refs[0]));
    // 28 is 4 + 8 + 16, three flags that must all pass through their names in the `flags`
    // attribute.
    EXPECT_EQ(xt_serial(*reply.get("F")), "28");
    EXPECT_EQ(reply.get("State")->as_string()->to_text(), "Accepted");
    Dict line;
    for (auto ref : refs)
        if (xt_dict(blank, ref).name("Subtype") == std::optional<std::string_view>("Line")) line = xt_dict(blank, ref);
    for (const char* key : {"L", "LE", "IT", "LL", "Cap"}) {
        ASSERT_TRUE(line.get(key)) << key;
        EXPECT_EQ(xt_serial(*line.get(key)), xt_serial(*xt_dict(doc, {13, 0}).get(key))) << key;
    }
    dovel_forms::values::testing::expect_qpdf_check(blank);
}

}  // namespace
