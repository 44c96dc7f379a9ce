// The writer of a whole laid-out form: what it keeps of the document, the
// page tree, radio groups and field nodes, optional content properties, the
// form dictionary with its fonts and layout marker, and the catalog; the
// pictures a template links from the XFAImages name tree; the pipeline that
// lays a dynamic form out into its own document.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "crypt/digest.h"
#include "testing/pdf_builder.h"
#include "xfa/lib.h"
#include "xfa/linked_images.h"
#include "xfa/parse.h"
#include "xfa/pdf.h"
#include "xfa/pdf/markers.h"
#include "xfa/pdf/strip.h"
#include "xfa/pdf_testing.h"
#include "xfa/xml.h"

namespace {

namespace pdf_write_test {

namespace items = dovel_xfa::layout::items;
namespace pt = dovel_xfa::pdf_testing;
namespace pdf = dovel_xfa::pdf;
using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using Kind = items::WidgetKind;

// The bytes are copied into a shared vector that is handed to the document. A failed open is
// recorded with EXPECT, because ASSERT needs a function returning void, and an empty document is
// returned so that the caller still has something to work on.
Document open(const std::string& pdf) {
    auto d = Document::open(std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()));
    EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().message());
    return d ? std::move(*d) : Document::new_empty();
}

// Objects 1 to 3 are fixed: the catalog, the page tree root and one 10 x 10 page. Tests refer to
// these numbers directly, as in ObjRef{2, 0} and is_edited(1). catalog_extra is pasted inside the
// catalog dictionary, so it must be whole key and value pairs in PDF syntax.
Document doc_of(std::string catalog_extra, std::vector<std::pair<std::uint32_t, std::string>> objects = {}) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
    // The /Parent on a tree root is out of place on purpose: the first test checks that writing
    // the form takes it away.
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Parent 9 0 R >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
    // These go in after the fixed ones. The shared picture test passes number 3 again to give the
    // page resources, so it relies on this order.
    for (const auto& [n, body] : objects) b.object(n, body);
    return open(b.build());
}

Dict catalog(const Document& doc) { return pt::dict_at(doc, *doc.root()); }
// The form dictionary may sit directly in the catalog or be an object of its own, and both are
// followed. A missing entry gives an empty dictionary; an entry that is neither a reference nor a
// dictionary would dereference null.
Dict acroform(const Document& doc) {
    const Dict c = catalog(doc);
    const Object* a = c.get("AcroForm");
    if (!a) return {};
    if (const auto r = a->as_ref()) return pt::dict_at(doc, *r);
    return *a->as_dict();
}

items::Page page_with(std::vector<items::Item> list) {
    items::Page p;
    p.items = std::move(list);
    return p;
}

// The path is built from the name, so "s" gives "form1[0].s[0]". The signature test depends on
// that form to match the /DVSom entries of its old fields.
items::Widget widget(Kind kind, std::string name) {
    items::Widget w;
    w.name = name;
    w.som = "form1[0]." + name + "[0]";
    w.rect = {10, 10, 50, 20};
    w.kind = std::move(kind);
    return w;
}

// A fill marked for the screen alone. Together with print_fill it makes the writer create two
// optional content groups with opposite visibility.
items::Item screen_fill() {
    items::Relevant r;
    r.item = dovel_xfa::model::Boxed<items::Item>(items::Item(items::Fill{{0, 0, 5, 5}, {}}));
    r.screen = true;
    return items::Item(std::move(r));
}

items::Item print_fill() {
    items::Relevant r;
    r.item = dovel_xfa::model::Boxed<items::Item>(items::Item(items::Fill{{0, 0, 5, 5}, {}}));
    r.print = true;
    return items::Item(std::move(r));
}

// Null and anything but an array give an empty list, and direct elements are skipped. A size check
// on the result therefore counts references alone, and also fails when an entry is missing
// altogether.
std::vector<ObjRef> refs_of(const Object* a) {
    std::vector<ObjRef> out;
    if (a && a->as_array())
        for (const Object& e : *a->as_array())
            if (e.as_ref()) out.push_back(*e.as_ref());
    return out;
}

// The source has one page and the form two, so the counts show whether old pages were replaced or
// added to. With no /AcroForm to start from, everything found in the form dictionary afterwards
// was put there by the writer.
TEST(XfaPdfWrite, ADocumentWithoutAForm) {
    Document doc = doc_of("");
    const auto w = pdf::write_form(doc, {page_with({items::Item(widget(Kind{Kind::Text{}}, "a"))}),
                                         page_with({})});
    // ASSERT stops the test here, since the lines below dereference the result.
    ASSERT_TRUE(w) << w.error().message();
    EXPECT_EQ(w->page_count, 2u);
    EXPECT_EQ(w->field_count, 1u);
    EXPECT_FALSE(w->usage_rights_removed);
    const Dict form = acroform(doc);
    EXPECT_TRUE(catalog(doc).get("AcroForm")->as_dict()) << "a direct form dictionary";
    EXPECT_EQ(refs_of(form.get("Fields")).size(), 1u);
    EXPECT_EQ(form.get("DA")->as_string()->to_text(), "/Helv 0 Tf 0 g");
    const Dict& fonts = *form.get("DR")->as_dict()->get("Font")->as_dict();
    EXPECT_EQ(fonts.len(), 13u);
    // Every face must be present as a reference, not as a direct dictionary, and the object behind
    // it must carry the matching base font.
    for (const auto& [name, base] : dovel_xfa::pdf::common::all_faces()) {
        ASSERT_TRUE(fonts.reference(name)) << name;
        EXPECT_EQ(pt::dict_at(doc, *fonts.reference(name)).name("BaseFont"), base);
    }
    EXPECT_EQ(pt::dict_at(doc, *fonts.reference("ZaDb")).name("BaseFont"), "ZapfDingbats");
    const auto marker = pdf::markers::layout(doc, form);
    // Two pages and one field, the same counts the write returned, read back from the form
    // dictionary. The next check finds the same marker starting from the document.
    EXPECT_EQ(marker, (pdf::markers::Layout{2, 1, {}}));
    EXPECT_EQ(dovel_xfa::pdf::strip::existing_layout(doc)->pages, 2u);
    // The page tree: the new pages only, no /Parent.
    const Dict tree = pt::dict_at(doc, ObjRef{2, 0});
    // The count is 2 and not 3: the page the document came with is no longer in the tree, while
    // the tree root keeps its object number.
    EXPECT_EQ(tree.int_("Count"), 2);
    EXPECT_FALSE(tree.contains("Parent"));
    const auto kids = refs_of(tree.get("Kids"));
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_NE(kids[0], (ObjRef{3, 0}));
    EXPECT_EQ(pt::dict_at(doc, kids[0]).reference("Parent"), (ObjRef{2, 0}));
    // Saving shows that the edited document can still be serialised.
    const auto bytes = pt::saved(doc);
    EXPECT_FALSE(bytes.empty());
}

// Here the form dictionary is object 5, with a default appearance, a field and two fonts of its
// own. The writer has to add to these and replace none of them.
TEST(XfaPdfWrite, ExistingFormEntriesStay) {
    Document doc = doc_of("/AcroForm 5 0 R",
                          {{5, "<< /Fields [6 0 R] /DA (/Cour 9 Tf 0 g) /DR << /Font << /Helv 7 0 R /X << /Type /Font "
                               "/Subtype /Type1 /BaseFont /Symbol >> >> >> >>"},
                           {6, "<< /FT /Tx /T (old) >>"},
                           {7, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Mine true >>"}});
    const auto w = pdf::write_form(doc, {page_with({items::Item(widget(Kind{Kind::Text{}}, "a"))})});
    ASSERT_TRUE(w);
    const Dict form = pt::dict_at(doc, ObjRef{5, 0});
    EXPECT_EQ(form.get("DA")->as_string()->to_text(), "/Cour 9 Tf 0 g");
    const auto fields = refs_of(form.get("Fields"));
    // The old field keeps its place and the new one is appended, so the list goes from [6] to [6,
    // new]. The size is asserted first because the next line indexes the list.
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0], (ObjRef{6, 0}));
    const Dict& fonts = *form.get("DR")->as_dict()->get("Font")->as_dict();
    // The document has its own /Helv, a name the writer also uses. The reference must still be
    // object 7, so an existing font wins over the writer's.
    EXPECT_EQ(fonts.reference("Helv"), (ObjRef{7, 0}));
    ASSERT_TRUE(fonts.reference("X")) << "a direct font becomes an object of its own";
    EXPECT_EQ(pt::dict_at(doc, *fonts.reference("X")).name("BaseFont"), "Symbol");
    // The form dictionary is an object of its own: the catalog is not
    // rewritten.
    EXPECT_FALSE(doc.is_edited(1));
}

// Without /Pages there is no tree root to reuse, so a new one is made and the catalog has to be
// rewritten to point at it. That is why object 1 counts as edited here, unlike in the test above.
TEST(XfaPdfWrite, ACatalogWithoutPagesGetsATree) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /AcroForm 5 0 R >>");
    b.object(5, "<< /Fields [] >>");
    Document doc = open(b.build());
    const auto w = pdf::write_form(doc, {page_with({})});
    ASSERT_TRUE(w);
    const auto root = catalog(doc).reference("Pages");
    ASSERT_TRUE(root);
    EXPECT_EQ(pt::dict_at(doc, *root).int_("Count"), 1);
    EXPECT_TRUE(doc.is_edited(1));
}

// Both failures concern the catalog: first no /Root in the trailer at all, then a /Root whose
// object is the number 1. Each must come back as an error with its own message.
TEST(XfaPdfWrite, Errors) {
    Document a = Document::new_empty();
    a.trailer.remove("Root");
    auto r = pdf::write_form(a, {page_with({})});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the XFA template could not be read: the document has no catalog");
    Document b = Document::new_empty();
    b.set(b.root()->num, 0, Object::integer(1));
    r = pdf::write_form(b, {page_with({})});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the XFA template could not be read: the catalog is not a dictionary");
}

// Visibility is written twice over: as the default state of the groups in /D, and as usage entries
// in /AS that let a viewer switch them for viewing and printing.
TEST(XfaPdfWrite, OptionalContentProperties) {
    Document doc = doc_of("");
    // The order of the fills fixes the order of the groups: ocgs[0] belongs to the screen and
    // ocgs[1] to print. The checks below index by it.
    ASSERT_TRUE(pdf::write_form(doc, {page_with({screen_fill(), print_fill()})}));
    const Dict ocp = *catalog(doc).get("OCProperties")->as_dict();
    const auto ocgs = refs_of(ocp.get("OCGs"));
    ASSERT_EQ(ocgs.size(), 2u);
    EXPECT_EQ(pdf::markers::relevance(doc, pt::dict_at(doc, ocgs[0])), pdf::Relevance::Screen);
    const Dict& d = *ocp.get("D")->as_dict();
    // Groups are on unless /BaseState says otherwise, so just the print group needs listing, and
    // no /ON array is written.
    EXPECT_EQ(refs_of(d.get("OFF")), std::vector<ObjRef>{ocgs[1]});
    EXPECT_FALSE(d.contains("ON"));
    const auto& as = *d.get("AS")->as_array();
    ASSERT_EQ(as.size(), 2u);
    EXPECT_EQ(as[0].as_dict()->name("Event"), "View");
    // The View entry lists both groups, not the screen one alone, since the event has to turn one
    // on and the other off.
    EXPECT_EQ(refs_of(as[0].as_dict()->get("OCGs")), ocgs);
    EXPECT_EQ(as[1].as_dict()->name("Event"), "Print");
    EXPECT_TRUE(as[1].as_dict()->get("Category")->as_array()->at(0).is_name("Print"));

    // Base state OFF: the screen-only group turned on; a usage entry of
    // two categories is not the View entry.
    Document off = doc_of("/OCProperties << /OCGs [] /D << /BaseState /OFF /AS [<< /Event /View /OCGs [] "
                          "/Category [/View /Print] >>] >> >>");
    ASSERT_TRUE(pdf::write_form(off, {page_with({screen_fill(), print_fill()})}));
    const Dict d2 = *catalog(off).get("OCProperties")->as_dict()->get("D")->as_dict();
    EXPECT_EQ(refs_of(d2.get("ON")).size(), 1u);
    EXPECT_FALSE(d2.contains("OFF"));
    // One entry was there and two are added, for View and for Print, which makes three. The old
    // one stays first and its /OCGs stays empty, as the next line checks.
    EXPECT_EQ(d2.get("AS")->as_array()->size(), 3u);
    EXPECT_TRUE(refs_of(d2.get("AS")->as_array()->at(0).as_dict()->get("OCGs")).empty());
}

// Two things are carried over from the old document: image objects recognised by the digest stored
// on them, and signed signature fields recognised by their path. The fixture mixes real matches
// with near misses of both kinds.
TEST(XfaPdfWrite, SharedImagesAndKeptSignatures) {
    const auto png = pt::png(2, 2, {9, 9, 9});
    const auto sum = dovel_crypt::digest::sha256(png);
    std::array<std::uint8_t, 32> bytes{};
    std::copy(sum.bytes.begin(), sum.bytes.end(), bytes.begin());
    std::string digest = dovel_xfa::pdf::common::hex32(bytes);
    // The digest is stored in capitals, so the lookup has to accept either case. The cast to
    // unsigned char is needed because toupper is undefined for negative values.
    for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Object 10 carries the full digest of 64 digits. Object 11 has 63 digits, and object 12 has
    // 64 characters ending in "g", which is no hex digit, so neither may match. Object 10 also
    // claims to be 1 x 1 while the picture is 2 x 2: the digest decides, not the size.
    Document doc = doc_of(
        "/AcroForm << /Fields [20 0 R 22 0 R 24 0 R] >>",
        {{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources << /XObject << /A 10 0 R /B 11 0 R "
             "/C 12 0 R >> >> >>"},
         {10, "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /DVXfaSHA256 (" + digest + ") /Length 0 >>\nstream\n\nendstream"},
         {11, "<< /Type /XObject /Subtype /Image /DVXfaSHA256 (" + digest.substr(1) + ") /Length 0 >>\nstream\n\nendstream"},
         {12, "<< /Type /XObject /Subtype /Image /DVXfaSHA256 (" + digest.substr(1) + "g) /Length 0 >>\nstream\n\nendstream"},
         {20, "<< /FT /Sig /T (a) /V 30 0 R /DVSom (form1[0].s[0]) /AP << /N 31 0 R >> >>"},
         {22, "<< /FT /Sig /T (b) /DVSom (form1[0].u[0]) >>"},
         {24, "<< /FT /Sig /T (plain) /Kids [25 0 R] >>"},
         {25, "<< /T (x) /V 30 0 R /Kids [26 0 R] >>"},
         {26, "<< /Subtype /Widget /AP << /N 31 0 R >> >>"},
         {30, "<< /Type /Sig >>"},
         {31, "<< /Length 0 >>\nstream\n\nendstream"}});
    // Reading what survives: the emitter the writer builds is internal, so
    // the effects are checked on the pages written.
    items::Widget s = widget(Kind{Kind::Signature{}}, "s");
    items::Widget u = widget(Kind{Kind::Signature{}}, "u");
    items::Widget p = widget(Kind{Kind::Signature{}}, "px");
    // This path has no /DVSom to match. It is found by joining the /T names of objects 24 and 25,
    // "plain" and "x", while the new widget itself is named "px".
    p.som = "plain.x";
    // The widgets come in the order s, u, px, and the annotations are read back in that same order
    // below.
    const auto w = pdf::write_form(
        doc, {page_with({items::Item(s), items::Item(u), items::Item(p), pt::image_item(png, {0, 0, 2, 2})})});
    ASSERT_TRUE(w);
    const ObjRef page = refs_of(pt::dict_at(doc, ObjRef{2, 0}).get("Kids"))[0];
    EXPECT_EQ(pt::resource(doc, page, "XObject").reference("Im3"), (ObjRef{10, 0})) << "the image object is reused";
    const auto annots = refs_of(pt::dict_at(doc, page).get("Annots"));
    ASSERT_EQ(annots.size(), 3u);
    const Dict kept = pt::dict_at(doc, annots[0]);
    EXPECT_EQ(kept.reference("V"), (ObjRef{30, 0}));
    EXPECT_TRUE(kept.get("AP"));
    // Bit 1 of /Ff is the read-only flag, so a field that keeps its signature can no longer be
    // filled in.
    EXPECT_EQ(kept.int_("Ff"), 1);
    EXPECT_FALSE(pt::dict_at(doc, annots[1]).contains("V")) << "an unsigned field is not kept";
    // "plain.x" inherits /FT /Sig from its parent, and its appearance from
    // its first kid; the name is taken, so the new field stays flat.
    const Dict inherited = pt::dict_at(doc, annots[2]);
    EXPECT_EQ(inherited.reference("V"), (ObjRef{30, 0}));
    EXPECT_EQ(inherited.get("T")->as_string()->to_text(), "px");
}

// Three cases of /Perms: usage rights beside another permission, usage rights alone, and none. The
// result flag must be true for the first two only.
TEST(XfaPdfWrite, UsageRightsAreDropped) {
    Document doc = doc_of("/Perms << /UR3 << /Type /Sig >> /DocMDP 8 0 R >>", {{8, "<< /Type /Sig >>"}});
    auto w = pdf::write_form(doc, {page_with({})});
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->usage_rights_removed);
    const Dict perms = *catalog(doc).get("Perms")->as_dict();
    EXPECT_FALSE(perms.contains("UR3"));
    // Only the usage rights entry goes; the /DocMDP permission next to it has to survive.
    EXPECT_TRUE(perms.contains("DocMDP"));
    Document only = doc_of("/Perms << /UR << >> >>");
    ASSERT_TRUE(pdf::write_form(only, {page_with({})})->usage_rights_removed);
    // With /UR as the sole entry nothing would be left, so the whole /Perms dictionary is removed
    // instead of being kept empty.
    EXPECT_FALSE(catalog(only).contains("Perms"));
    Document none = doc_of("/Perms << /DocMDP 8 0 R >>", {{8, "<< >>"}});
    EXPECT_FALSE(pdf::write_form(none, {page_with({})})->usage_rights_removed);
}

// The queue bounds the walk over old fields in two ways: a cap on how many are queued, and a
// record of object numbers already seen with their depth. Without these a huge or circular field
// tree could keep the walk going.
TEST(XfaPdfWrite, FieldQueueLimits) {
    pdf::FieldQueue q;
    Array list;
    for (std::uint32_t i = 1; i <= 30000; ++i) list.push_back(Object(ObjRef{i, 0}));
    list.push_back(Object::integer(1));
    q.queue(list, std::make_shared<const std::string>(), false, 0);
    // Of 30000 references 20000 are taken and the rest dropped without an error.
    EXPECT_EQ(q.stack.size(), 20000u);
    EXPECT_EQ(q.queued, 20000u);
    pdf::FieldQueue again;
    const Array twice{Object(ObjRef{5, 0}), Object(ObjRef{5, 1})};
    // Both references name object 5 and differ in generation, so one entry is queued, at depth 3.
    again.queue(twice, std::make_shared<const std::string>(), false, 3);
    EXPECT_EQ(again.stack.size(), 1u) << "the generation is ignored";
    // Depth 1 is less than the recorded 3, so object 5 is queued once more. The second reference
    // finds depth 1 already recorded and adds nothing, hence a stack of 2 and not 3.
    again.queue(twice, std::make_shared<const std::string>(), false, 1);
    EXPECT_EQ(again.stack.size(), 2u) << "queued again at a smaller depth";
}

// --- Linked pictures ---

dovel_xfa::model::Template form_of(const std::string& body) {
    // Each form made here has a page area with a draw linking "logo", besides the body given.
    // Pictures outside the body are therefore part of every test that uses it.
    auto r = dovel_xfa::parse::parse("<template xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform "
                                     "name=\"form1\"><pageSet><pageArea><draw name=\"p\"><value><image href=\"logo\"/>"
                                     "</value></draw></pageArea></pageSet>" + body + "</subform></template>");
    EXPECT_TRUE(r.has_value());
    return r ? std::move(r->first) : dovel_xfa::model::Template{};
}

// The result is a reference into the node, so it holds only while the template lives. The static
// empty vector gives a valid target when the node is no draw or its value is no image.
const std::vector<std::uint8_t>& image_data(const dovel_xfa::model::Node& n) {
    static const std::vector<std::uint8_t> none;
    const auto* d = n.as<dovel_xfa::model::Draw>();
    const auto* i = d ? std::get_if<dovel_xfa::model::Value::Image>(&d->value.v) : nullptr;
    return i ? i->data : none;
}

TEST(XfaLinkedImages, PicturesFromTheNameTree) {
    // The tree is built to go wrong: node 40 lists itself as a kid and node 41 points back to 40,
    // so the walk must end on a cycle. Node 41 also has "logo" twice, a stream whose filter does
    // not exist, and a pair whose key is a number.
    Document doc = doc_of("/Names << /XFAImages 40 0 R >>",
                          {{40, "<< /Kids [41 0 R 40 0 R] >>"},
                           {41, "<< /Names [(logo) 50 0 R (logo) 51 0 R (bad) 52 0 R 7 (x)] /Kids [40 0 R] >>"},
                           {50, "<< /Length 4 >>\nstream\nLOGO\nendstream"},
                           {51, "<< /Length 5 >>\nstream\nOTHER\nendstream"},
                           {52, "<< /Length 4 /Filter /NoSuchFilter >>\nstream\nnope\nendstream"}});
    // The five draws are a plain link, a name not in the tree, a link with content of its own, and
    // the same unreadable picture twice.
    auto form = form_of("<draw name=\"a\"><value><image href=\"logo\"/></value></draw>"
                        "<draw name=\"b\"><value><image href=\"missing\"/></value></draw>"
                        "<draw name=\"c\"><value><image href=\"logo\">AAAA</image></value></draw>"
                        "<draw name=\"d\"><value><image href=\"bad\"/></value></draw>"
                        "<draw name=\"e\"><value><image href=\"bad\"/></value></draw>");
    const auto notes = dovel_xfa::linked_images::resolve(form, doc);
    // Two draws link "bad" but there is one note, so notes are given per picture and not per use.
    // The name "missing" yields no note.
    EXPECT_EQ(notes, std::vector<std::string>{"a picture the form keeps in the file (bad) could not be read; it is left out"});
    const auto& kids = form.root.children;
    // "logo" appears twice in the tree and the first entry wins: LOGO, not OTHER.
    EXPECT_EQ(image_data(kids[0]), (std::vector<std::uint8_t>{'L', 'O', 'G', 'O'}));
    EXPECT_TRUE(image_data(kids[1]).empty());
    // "AAAA" is base64 for three zero bytes. The linked LOGO must not replace them.
    EXPECT_EQ(image_data(kids[2]), (std::vector<std::uint8_t>{0, 0, 0})) << "content is kept";
    EXPECT_TRUE(image_data(kids[3]).empty());
    // The draw in the page area is filled as well, so the walk covers the page set and not just
    // the body.
    EXPECT_EQ(image_data(form.root.page_set->areas[0].children[0]), (std::vector<std::uint8_t>{'L', 'O', 'G', 'O'}));

    // A catalog without /Names leaves the template as it was, and gives no note about the link
    // that could not be followed.
    Document without = doc_of("");
    auto untouched = form_of("<draw><value><image href=\"logo\"/></value></draw>");
    EXPECT_TRUE(dovel_xfa::linked_images::resolve(untouched, without).empty());
    EXPECT_TRUE(image_data(untouched.root.children[0]).empty());
}

// The limit counts what is placed in the template, not what is read: all eight draws link one
// stream, yet each copy adds its 20 MiB.
TEST(XfaLinkedImages, TheMemoryLimit) {
    std::string big(20 * 1024 * 1024, 'x');
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /Names << /XFAImages << /Names [(big) 50 0 R] >> >> >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.stream(50, "", big);
    Document doc = open(b.build());
    std::string draws;
    for (int i = 0; i < 8; ++i) draws += "<draw><value><image href=\"big\"/></value></draw>";
    auto form = form_of(draws);
    const auto notes = dovel_xfa::linked_images::resolve(form, doc);
    // Two pictures are left out, but the note about the limit appears once.
    EXPECT_EQ(notes, std::vector<std::string>{std::string(dovel_xfa::linked_images::kTooMuch)});
    std::size_t filled = 0;
    for (const auto& k : form.root.children) filled += image_data(k).empty() ? 0 : 1;
    // Six copies take 120 MiB; a seventh would make 140 and pass the limit.
    EXPECT_EQ(filled, 6u) << "128 MiB placed hold six pictures of 20 MiB";
}

// --- The pipeline ---

std::string xfa_pdf(const std::string& xfa, const std::string& extra = "") {
    // The packets go in whole as the single stream 4, not as an array of parts. The extra text
    // lands in the catalog, which the usage rights test uses for its /Perms.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /NeedsRendering true /AcroForm << /Fields [] /XFA 4 0 R >> " + extra +
                    " >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
    b.stream(4, "", xfa);
    return b.build();
}

// The first pair of braces takes the content of form1, the second whatever follows the template,
// such as the datasets. Since this is a string built at run time, callers wrap it in fmt::runtime;
// any other brace added here would be read as a format field.
const std::string kTemplate =
    "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><template xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\">"
    "<subform name=\"form1\" layout=\"tb\"><pageSet><pageArea><contentArea w=\"500\" h=\"700\"/><medium short=\"612\" "
    "long=\"792\"/></pageArea></pageSet>{}</subform></template>{}</xdp:xdp>";

// A copy whose text alone is read draws one shared 1 x 1 placeholder
// where each picture is, leaves out what a full write leaves out with the
// same warnings, and decodes no BMP's pixels.
TEST(XfaPdfWrite, PicturesAsPlaceholders) {
    // One row of two pixels is 6 bytes, padded to a multiple of four, which gives the 8 after the
    // 54 bytes of headers.
    std::vector<std::uint8_t> bmp(54 + 8, 0);  // 2 x 1, 24 bits a pixel
    // These are the signature, pixel data offset, header size, width, height, planes and bits per
    // pixel. The fields are little-endian and the values fit in a byte, so the low byte is enough.
    bmp[0] = 'B', bmp[1] = 'M', bmp[10] = 54, bmp[14] = 40, bmp[18] = 2, bmp[22] = 1, bmp[26] = 1, bmp[28] = 24;
    // Half of the 8 pixel bytes are missing, while the headers still promise the whole row.
    const std::vector<std::uint8_t> cut(bmp.begin(), bmp.end() - 4);
    const std::vector<std::uint8_t> other(16, 'x');
    // Just the start and end markers of a JPEG, with no frame header to give a size.
    const std::vector<std::uint8_t> no_frame = {0xFF, 0xD8, 0xFF, 0xD9};
    // Three of the six can be drawn: the BMP, the JPEG header and the BMP again. The cut BMP, the
    // unknown type and the JPEG without a frame are left out, one warning each.
    const items::Page page =
        page_with({pt::image_item(bmp, {0, 0, 2, 1}, "image/bmp"), pt::image_item(cut, {0, 2, 2, 1}, "image/bmp"),
                   pt::image_item(other, {0, 4, 2, 1}, "image/x"), pt::image_item(no_frame, {0, 6, 2, 1}, "image/jpeg"),
                   pt::image_item(pt::jpeg_header(3, 3, 3, false), {3, 0, 3, 3}, "image/jpeg"),
                   pt::image_item(bmp, {6, 0, 4, 2}, "image/bmp")});
    Document full = doc_of("");
    Document placed = doc_of("");
    const auto a = pdf::write_form(full, {page});
    // The counter covers the whole process, so it is read after the full write. The difference
    // then belongs to the placeholder write alone.
    const std::uint64_t before = dovel_xfa::image::pixel_decodes();
    const auto b = pdf::write_form(placed, {page}, pdf::Streams::Compressed, pdf::Pictures::Placeholders);
    EXPECT_EQ(dovel_xfa::image::pixel_decodes(), before);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->warnings, b->warnings);
    EXPECT_EQ(b->warnings.size(), 3u);
    const auto first = [](const Document& doc) {
        return refs_of(pt::dict_at(doc, pt::pages_root(doc)).get("Kids")).at(0);
    };
    // Equal content streams mean the same picture names drawn at the same places; what differs is
    // the objects those names lead to.
    EXPECT_EQ(pt::content_of(full, first(full)), pt::content_of(placed, first(placed)));
    const Dict shown = pt::resource(placed, first(placed), "XObject");
    const Dict pictures = pt::resource(full, first(full), "XObject");
    ASSERT_EQ(shown.size(), 3u);
    ASSERT_EQ(pictures.size(), 3u);
    std::optional<ObjRef> shared;
    for (const auto& [name, ref] : shown) {
        EXPECT_TRUE(pictures.contains(name.view())) << name.view();
        // On the first turn there is nothing to compare with, so the reference is just stored;
        // each later name must lead to that same object.
        if (shared) EXPECT_EQ(ref.as_ref(), shared);
        shared = ref.as_ref();
    }
    ASSERT_TRUE(shared);
    const Dict placeholder = pt::dict_at(placed, *shared);
    EXPECT_EQ(placeholder.int_("Width"), 1);
    EXPECT_EQ(placeholder.int_("Height"), 1);
}

// The way through from packets to pages: template and data are merged, laid out and written into
// the same document, which is an ordinary form afterwards.
TEST(XfaRender, AFormLaysOutIntoItsDocument) {
    Document doc = open(xfa_pdf(fmt::format(fmt::runtime(kTemplate),
                                            "<field name=\"name\" w=\"100\" h=\"20\"/><draw w=\"100\" h=\"20\"><value>"
                                            "<text>Hello</text></value></draw>",
                                            "<xfa:datasets xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\">"
                                            "<xfa:data><form1><name>Ada</name></form1></xfa:data></xfa:datasets>")));
    const auto r = dovel_xfa::render_into(doc);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->pages, 1u);
    EXPECT_EQ(r->fields, 1u);
    EXPECT_GT(r->xfa_bytes, 100u);
    EXPECT_FALSE(dovel_xfa::is_dynamic(doc));
    // A second run is refused and not repeated, because the document no longer counts as a dynamic
    // form. Callers that need the packets must take them before rendering.
    const auto again = dovel_xfa::render_into(doc);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "the document is not an XFA form");
    const auto marker = dovel_xfa::pdf::strip::existing_layout(doc);
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->pages, 1u);
    const Dict form = acroform(doc);
    const auto fields = refs_of(form.get("Fields"));
    ASSERT_EQ(fields.size(), 1u);
    // The value comes from the datasets: the data element name inside form1 is bound to the field
    // of that name.
    EXPECT_EQ(pt::dict_at(doc, fields[0]).get("V")->as_string()->to_text(), "Ada");
    EXPECT_FALSE(pt::saved(doc).empty());
}

// A copy laid out to be read back for its summary alone stores its pages'
// contents and pictures as they are, and is otherwise the same; the
// template and the data are read from one reading of the packets' text.
TEST(XfaRender, ACopyReadBackKeepsItsStreamsPlain) {
    const std::string pdf = xfa_pdf(fmt::format(fmt::runtime(kTemplate),
                                                "<field name=\"name\" w=\"100\" h=\"20\"/><draw w=\"100\" h=\"20\">"
                                                "<value><text>Hello</text></value></draw>",
                                                "<xfa:datasets xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\">"
                                                "<xfa:data><form1><name>Ada</name></form1></xfa:data></xfa:datasets>"));
    // Both documents come from the same bytes, so differences in the results stem from the stream
    // mode.
    Document kept = open(pdf);
    Document read_back = open(pdf);
    // Read before either render and passed to both. Once rendered, the document would not offer
    // its packets as a dynamic form.
    const auto packets = dovel_xfa::dynamic_packets(kept);
    ASSERT_TRUE(packets);
    const auto a = dovel_xfa::render_into(kept, *packets);
    // Taken after the first render, so that the check below counts the texts read by the second
    // one alone.
    const std::uint64_t before = dovel_xfa::xml::Document::texts_read();
    const auto b = dovel_xfa::render_into(read_back, *packets, dovel_xfa::pdf::Streams::Plain);
    EXPECT_EQ(dovel_xfa::xml::Document::texts_read() - before, 1u);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->pages, b->pages);
    EXPECT_EQ(a->fields, b->fields);
    EXPECT_EQ(a->warnings, b->warnings);
    const auto page = [](const Document& doc) {
        return refs_of(pt::dict_at(doc, pt::pages_root(doc)).get("Kids")).at(0);
    };
    const Dict compressed = pt::dict_at(kept, pt::dict_at(kept, page(kept)).reference("Contents").value());
    const Dict plain = pt::dict_at(read_back, pt::dict_at(read_back, page(read_back)).reference("Contents").value());
    EXPECT_TRUE(compressed.contains("Filter"));
    EXPECT_FALSE(plain.contains("Filter"));
    // The stored streams differ in their filter, but the content read through them must be
    // identical.
    EXPECT_EQ(pt::content_of(kept, page(kept)), pt::content_of(read_back, page(read_back)));
}

// Two documents that cannot be rendered: one with no form at all, and one whose packets hold data
// but no template.
TEST(XfaRender, Failures) {
    Document plain = doc_of("");
    EXPECT_EQ(dovel_xfa::render_into(plain).error().message(), "the document is not an XFA form");
    Document data_only = open(xfa_pdf("<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><xfa:datasets "
                                      "xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"/></xdp:xdp>"));
    const auto r = dovel_xfa::render_into(data_only);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the XFA template could not be read: the XFA packets hold no template");
    EXPECT_FALSE(data_only.is_edited(1)) << "nothing written before the write";
}

// The hidden root suppresses its field, so the layout has nothing to place. One page must still
// come out, with a page area that gives neither a content area nor a medium. The packet here is a
// bare template without the xdp wrapper.
TEST(XfaRender, AHiddenRootStillGivesAPage) {
    Document doc = open(xfa_pdf(
        "<template xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\" presence=\"hidden\">"
        "<pageSet><pageArea/></pageSet><field name=\"f\"/></subform></template>"));
    const auto r = dovel_xfa::render_into(doc);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->pages, 1u);
    EXPECT_EQ(r->fields, 0u);
}

TEST(XfaRender, UsageRightsWarningEndsTheReport) {
    Document doc = open(xfa_pdf(fmt::format(fmt::runtime(kTemplate), "<field name=\"a\"/>", ""),
                                "/Perms << /UR3 << /Type /Sig >> >>"));
    const auto r = dovel_xfa::render_into(doc);
    ASSERT_TRUE(r) << r.error().message();
    // back() on an empty vector is undefined, so this has to stop the test first.
    ASSERT_FALSE(r->warnings.empty());
    EXPECT_EQ(r->warnings.back(),
              "the form's usage rights were removed: laying it out voids them, and a form with void usage rights can "
              "open with every field locked");
    // /UR3 was the sole entry, so /Perms goes with it.
    EXPECT_FALSE(catalog(doc).contains("Perms"));
}

}  // namespace pdf_write_test

}  // namespace
