// Taking the XFA out of a form: packets named and freed by the shape of
// /XFA, the private keys of the fields and groups removed, the data values no
// field showed counted, usage rights dropped, the notes; and the readers of a
// document's XFA shape, its earlier groups and the SOM maps of its fields.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "testing/pdf_builder.h"
#include "xfa/form_testing.h"
#include "xfa/lib.h"
#include "xfa/pdf.h"
#include "xfa/pdf/markers.h"
#include "xfa/pdf/strip.h"
#include "xfa/pdf_testing.h"
#include "xfa/script.h"

namespace {

namespace strip_test {

namespace strip = dovel_xfa::pdf::strip;
namespace pt = dovel_xfa::pdf_testing;
using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

// A PDF that cannot be opened is recorded as a failed expectation and replaced by an empty
// document, so the calling test runs on to its own checks instead of reading a value that is not
// there.
Document open(const std::string& pdf) {
    auto d = Document::open(std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()));
    EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().message());
    return d ? std::move(*d) : Document::new_empty();
}

// Builds a one-page PDF around the catalog entries under test. Objects 1 to 3 are taken by the
// catalog, the page tree and the page, so callers number their own objects above those. The extra
// text goes into the catalog dictionary as it stands and must be valid PDF syntax.
Document doc_of(const std::string& catalog_extra, std::vector<std::pair<std::uint32_t, std::string>> objects = {}) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
    for (const auto& [n, body] : objects) b.object(n, body);
    return open(b.build());
}

// Reads the form dictionary whether the catalog holds it directly or by reference, and gives an
// empty one when there is none. Any other kind of value must not come here, since the last line
// takes a direct dictionary for granted.
Dict acroform(const Document& doc) {
    const Dict c = pt::dict_at(doc, *doc.root());
    const Object* a = c.get("AcroForm");
    if (!a) return {};
    if (const auto r = a->as_ref()) return pt::dict_at(doc, *r);
    return *a->as_dict();
}

// Looks at the keys of this one dictionary only, not into dictionaries nested in it. The prefix
// has no slash here, as names are held without it.
bool has_private_key(const Dict& d) {
    for (const auto& [k, v] : d)
        if (k.view().starts_with("DV")) return true;
    return false;
}

// Nothing to take out is a success, not an error: the result names no packet and its single note
// speaks of the template. The three catalogs cover no form, a form without /XFA and an /AcroForm
// of the wrong type.
TEST(XfaStrip, WithoutXfaNothingChanges) {
    for (const char* extra : {"", "/AcroForm << /Fields [] >>", "/AcroForm 7"}) {
        Document doc = doc_of(extra);
        const auto s = strip::strip(doc);
        ASSERT_TRUE(s) << extra;
        EXPECT_TRUE(s->packets.empty());
        EXPECT_TRUE(s->notes().size() == 1 && s->notes()[0].starts_with("The template could not be read")) << extra;
        // Finding no XFA must leave the edit overlay empty and the rewrite flag unset, so that the
        // call alone gives no reason to save the file differently.
        EXPECT_TRUE(doc.modified_objects().empty()) << extra;
        EXPECT_FALSE(doc.full_rewrite);
        EXPECT_FALSE(strip::xfa_shape(doc)) << extra;
    }
}

TEST(XfaStrip, PacketsByTheShapeOfXfa) {
    // An array of names, each followed by its stream; a stray reference.
    Document listed = doc_of("/NeedsRendering true /AcroForm 5 0 R",
                             {{5, "<< /Fields [] /XFA [(preamble) 10 0 R (template) 11 0 R (datasets) 12 0 R "
                                  "(postamble) 13 0 R 14 0 R] /NeedsRendering true /DVXfaOverrides << >> >>"},
                              {10, "<< /Length 7 >>\nstream\n<xdp:xdp\nendstream"},
                              {11, "<< /Length 11 >>\nstream\n<template/>\nendstream"},
                              {12, "<< /Length 11 >>\nstream\n<datasets/>\nendstream"},
                              {13, "<< /Length 10 >>\nstream\n</xdp:xdp>\nendstream"},
                              {14, "<< >>"}});
    auto s = strip::strip(listed);
    ASSERT_TRUE(s) << s.error().message();
    // Five objects are referenced but four are named: 14 0 R has no name before it, so it adds
    // nothing to this list, though the loop below expects it freed with the others.
    EXPECT_EQ(s->packets, (std::vector<std::string>{"preamble", "template", "datasets", "postamble"}));
    for (std::uint32_t n = 10; n <= 14; ++n) {
        // The edit check is needed beside the null check, because a number the file never held
        // would also read as nothing. Together they show that the object was there and that strip
        // freed it.
        EXPECT_TRUE(listed.is_edited(n)) << n;
        const auto o = listed.get(n, 0);
        EXPECT_TRUE(!o || o->is_null()) << n << " is freed";
    }
    const Dict form = acroform(listed);
    // /NeedsRendering stands in both the form dictionary and the catalog of this document, and has
    // to go from both. The catalog's copy is checked on the next line.
    for (const char* key : {"XFA", "NeedsRendering", "DVXfaOverrides"}) EXPECT_FALSE(form.contains(key)) << key;
    EXPECT_FALSE(pt::dict_at(listed, ObjRef{1, 0}).contains("NeedsRendering"));
    // An incremental save appends to the old bytes and would leave the packets readable in the
    // file, so taking them out has to force a full rewrite.
    EXPECT_TRUE(listed.full_rewrite);
    EXPECT_EQ(s->notes().front(),
              "The XFA was taken out of the form: its preamble, template, datasets, postamble packet(s) are gone from "
              "the saved file");

    // One stream: the xdp root's children; anything unreadable is "xdp".
    const std::string xdp =
        "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><template/><xfa:datasets "
        "xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"/><config/></xdp:xdp>";
    const struct {
        std::string body;
        std::vector<std::string> names;
    } streams[] = {
        {xdp, {"template", "datasets", "config"}},
        {"<template/>", {"template"}},
        {"<xdp:xdp><template>", {"xdp"}},
        {"<!DOCTYPE x><x/>", {"xdp"}},
        {std::string(1100, '<') , {"xdp"}},
    };
    // The packet names are local names, so xfa:datasets gives "datasets". A root other than xdp
    // names itself, as the lone template does. The unclosed, DOCTYPE and 1100-bracket bodies all
    // fall back to "xdp", and their stream is freed all the same.
    for (const auto& c : streams) {
        // The length is computed from the body, so that each stream is read whole whatever the
        // case holds.
        Document doc = doc_of("/AcroForm << /XFA 20 0 R >>",
                              {{20, fmt::format("<< /Length {} >>\nstream\n{}\nendstream", c.body.size(), c.body)}});
        auto r = strip::strip(doc);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->packets, c.names) << c.body.substr(0, 40);
        const auto o = doc.get(20, 0);
        EXPECT_TRUE(!o || o->is_null());
        EXPECT_FALSE(acroform(doc).contains("XFA"));
    }
}

// A laid-out form whose data holds values no field shows.
Document laid_out(const std::string& extra_data, const std::string& catalog_extra = "") {
    // The extra data is placed inside form1 after the value of field a, where the template has no
    // field to match it, so whatever a caller adds there is data no field shows.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /NeedsRendering true /AcroForm << /Fields [] /XFA 4 0 R >> " +
                    catalog_extra + " >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
    b.stream(4, "",
             "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><template xmlns=\"http://www.xfa.org/schema/"
             "xfa-template/3.3/\"><subform name=\"form1\" layout=\"tb\"><pageSet><pageArea><contentArea w=\"500\" "
             "h=\"700\"/><medium short=\"612\" long=\"792\"/></pageArea></pageSet><field name=\"a\" w=\"100\" "
             "h=\"20\"/><field name=\"go\" w=\"50\" h=\"20\"><ui><button/></ui><event activity=\"click\"><script>"
             "xfa.host.beep();</script></event></field><field name=\"pic\" w=\"50\" h=\"50\"><ui><imageEdit/></ui>"
             "</field><draw name=\"d\" w=\"50\" h=\"20\"><value><text>Hi &amp; there</text></value></draw>"
             "</subform></template><xfa:datasets xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><xfa:data>"
             "<form1><a>shown</a>" + extra_data + "</form1></xfa:data></xfa:datasets></xdp:xdp>");
    Document doc = open(b.build());
    // The layout is made in memory and not saved and reopened, so the tests strip a document that
    // still has the render's edits pending.
    const auto r = dovel_xfa::render_into(doc);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return doc;
}

TEST(XfaStrip, ALaidOutFormBecomesAPlainForm) {
    Document doc = laid_out("<b>lost</b><c>   </c><g><e>nested</e><e>twice</e></g>", "/Perms << /UR3 << >> >>");
    // This map has to be taken before the strip, because it is keyed by the private SOM entries
    // that strip removes; the same call afterwards gives an empty map.
    const auto before = dovel_xfa::script::field_objects_by_som(doc);
    // The three are a, go and pic; the draw is no form field. Each entry pairs the field's name
    // with its object reference.
    ASSERT_EQ(before.size(), 3u);
    EXPECT_EQ(before.at("form1[0].a[0]").first, "a");
    auto s = strip::strip(doc);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->values_lost, std::optional<std::uint64_t>(3)) << "b and the two e; not a, not the blank c";
    // The one button is go, which has a click script, and the one image field is pic. The last
    // note below is made from these two counts.
    EXPECT_EQ(s->buttons, 1u);
    EXPECT_EQ(s->images, 1u);
    // Only a lower bound, so that the test does not depend on exactly how many private keys the
    // layout writes.
    EXPECT_GE(s->keys_removed, 5u);
    EXPECT_FALSE(s->usage_rights_removed) << "laying out dropped them already";
    EXPECT_TRUE(dovel_xfa::script::field_objects_by_som(doc).empty());
    const Dict form = acroform(doc);
    EXPECT_FALSE(has_private_key(form));
    // The references from before the strip are used again here: fields are cleaned in place and
    // keep their object numbers.
    for (const auto& [som, field] : before) EXPECT_FALSE(has_private_key(pt::dict_at(doc, field.second))) << som;
    EXPECT_FALSE(strip::xfa_shape(doc));
    EXPECT_FALSE(dovel_xfa::is_dynamic(doc));
    EXPECT_EQ(s->notes(), (std::vector<std::string>{
                              "The XFA was taken out of the form: its template, datasets packet(s) are gone from the saved file",
                              "3 value(s) the form's XFA data held that no field showed are gone with it",
                              "1 button(s) that ran XFA scripts and 1 image field(s) do nothing now"}));
    EXPECT_FALSE(pt::saved(doc).empty());
}

// Groups 30 and 32 are both marked for print and 31 for screen, so there is one duplicate to pass
// over. The XFA stream is cut short on purpose, as the groups, warnings and rights must be dealt
// with even when the packets cannot be read.
TEST(XfaStrip, GroupsWarningsAndUsageRights) {
    // An earlier rendering's groups lose their marker; its warnings are kept.
    Document doc = doc_of("/AcroForm << /XFA 20 0 R /DVXfaLayout << /Pages 1 /Fields 0 /Warnings [(one) (two)] >> >> "
                          "/OCProperties << /OCGs [30 0 R 31 0 R 32 0 R] >> /Perms << /UR3 << >> /DocMDP 33 0 R >>",
                          {{20, "<< /Length 3 >>\nstream\n<a/\nendstream"},
                           {30, "<< /Type /OCG /DVXfaRelevant /Print >>"},
                           {31, "<< /Type /OCG /DVXfaRelevant /Screen >>"},
                           {32, "<< /Type /OCG /DVXfaRelevant /Print >>"},
                           {33, "<< >>"}});
    // Read before the strip, since the marker that strip removes is what the groups are found by.
    // The pair holds the screen group first, so 31 comes before 30 although the document lists
    // them the other way round.
    const auto groups = strip::earlier_groups(doc, pt::dict_at(doc, ObjRef{1, 0}));
    EXPECT_EQ(groups, (strip::EarlierGroups{ObjRef{31, 0}, ObjRef{30, 0}}));
    auto s = strip::strip(doc);
    ASSERT_TRUE(s);
    // These come from /Warnings in the form's /DVXfaLayout, in the order written there, and return
    // below as one "Kept as laid out" note each.
    EXPECT_EQ(s->kept, (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(s->usage_rights_removed);
    EXPECT_FALSE(pt::dict_at(doc, ObjRef{30, 0}).contains("DVXfaRelevant"));
    EXPECT_FALSE(pt::dict_at(doc, ObjRef{31, 0}).contains("DVXfaRelevant"));
    EXPECT_TRUE(pt::dict_at(doc, ObjRef{32, 0}).contains("DVXfaRelevant")) << "only the first of each kind";
    const Dict catalog = pt::dict_at(doc, ObjRef{1, 0});
    // Only the usage rights entry leaves /Perms. Another permission in it keeps the dictionary in
    // place.
    EXPECT_TRUE(catalog.get("Perms")->as_dict()->contains("DocMDP"));
    EXPECT_FALSE(catalog.get("Perms")->as_dict()->contains("UR3"));
    const auto notes = s->notes();
    ASSERT_EQ(notes.size(), 5u);
    EXPECT_EQ(notes[2], "Kept as laid out: one");
    EXPECT_EQ(notes[3], "Kept as laid out: two");
    EXPECT_EQ(notes[4], "Adobe Reader extended features were removed (changing the form voids them)");
}

TEST(XfaStrip, FieldTreesWithCycles) {
    // Each object once, however the kids refer back.
    Document doc = doc_of("/AcroForm << /XFA [] /Fields [5 0 R 5 0 R] >>",
                          {{5, "<< /T (p) /Kids 8 0 R /DVXfaNode true >>"},
                           {6, "<< /T (c) /Kids [5 0 R 6 0 R] /DVSom (x) /DVXfaClick true >>"},
                           {8, "[6 0 R 5 0 R]"}});
    // An empty /XFA array is enough for strip to go ahead and clean the fields. Object 5 is listed
    // twice and is also a kid of 6 and of itself through the array in object 8, so a walk that did
    // not remember visited objects would count twice or not end.
    auto s = strip::strip(doc);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->buttons, 1u);
    // One key on object 5 (DVXfaNode) and two on object 6 (DVSom and DVXfaClick). The last of
    // these is also what makes 6 the one button.
    EXPECT_EQ(s->keys_removed, 3u);
    EXPECT_FALSE(has_private_key(pt::dict_at(doc, ObjRef{5, 0})));
    EXPECT_FALSE(has_private_key(pt::dict_at(doc, ObjRef{6, 0})));

    // The SOM map over the same kind of tree: names from the root, the field
    // walked last wins, a field without /T is left out.
    Document maps = doc_of("/AcroForm << /Fields [5 0 R 7 0 R] >>",
                           {{5, "<< /T (p) /Kids [6 0 R 5 0 R 9 0 R] >>"},
                            {6, "<< /T (c) /DVSom (s) /Kids [5 0 R] >>"},
                            {7, "<< /T (d) /DVSom (s) >>"},
                            {9, "<< /DVSom (u) >>"}});
    // Objects 6 and 7 both carry the SOM name s. The tree under 5 is walked first, so the name of
    // 6 is entered and then replaced by "d" from 7. Object 9 has a SOM name but no /T and gives no
    // entry.
    const auto by_som = dovel_xfa::script::fields_by_som(maps);
    EXPECT_EQ(by_som, (std::map<std::string, std::string>{{"s", "d"}}));
}

TEST(XfaStrip, UnboundData) {
    dovel_xfa::data::DataNode root;
    dovel_xfa::data::DataNode* at = &root;
    // Each level gets a branch, which holds the next level, and a leaf with a value. The branch
    // has no value of its own, so only leaves can count.
    for (int level = 0; level < 70; ++level) {
        at->children.push_back({fmt::format("n{}", level), "", {}, false});
        at->children.push_back({"leaf", fmt::format("v{}", level), {}, false});
        // The step down comes after both children are added, so nothing more is pushed to the list
        // that the pointer points into.
        at = &at->children.front();
    }
    std::uint64_t count = 0;
    dovel_xfa::data::DataPath path;
    // The set of bound paths holds a single path of one step, the first "leaf" directly under the
    // root. Of the 70 leaves that one is left out as bound and the five at levels 65 to 69 lie
    // past the depth limit, which leaves 64.
    strip::unbound_data::walk(root, path, {{{"leaf", 0}}}, count, 0);
    EXPECT_EQ(count, 64u) << "levels 1 to 64 below the root, the bound leaf at level 0 not counted";
    // The walk uses the caller's path as its working stack and must hand it back as it came, also
    // from branches it stops at.
    EXPECT_TRUE(path.empty());
}

TEST(XfaStrip, XfaShape) {
    // The flags are, in order, rendering needed, fields present and a layout of ours recorded. A
    // true /NeedsRendering in either the catalog or the form dictionary sets the first, but the
    // number 1 does not. /Fields must be an array with something in it, while /DVXfaLayout counts
    // whatever its value, here 5.
    const struct {
        std::string catalog;
        std::optional<strip::XfaShape> shape;
    } cases[] = {
        {"/AcroForm << /Fields [] >>", std::nullopt},
        {"/AcroForm << /XFA 3 >>", strip::XfaShape{false, false, false}},
        {"/NeedsRendering true /AcroForm << /XFA [] /Fields [1] >>", strip::XfaShape{true, true, false}},
        {"/NeedsRendering false /AcroForm << /XFA [] /NeedsRendering true /DVXfaLayout 5 >>",
         strip::XfaShape{true, false, true}},
        {"/NeedsRendering 1 /AcroForm << /XFA [] /Fields 4 >>", strip::XfaShape{false, false, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(strip::xfa_shape(doc_of(c.catalog)), c.shape) << c.catalog;
}

TEST(XfaStrip, AFormWrittenTwiceSharesItsGroups) {
    // The document starts without /OCProperties, so the first write has to create the groups and
    // the second has to find and reuse them.
    Document doc = doc_of("");
    for (int i = 0; i < 2; ++i) {
        dovel_xfa::layout::items::Page page;
        // One item for screen only and one for print only, so that each write needs both kinds of
        // group.
        for (const bool screen : {true, false}) {
            dovel_xfa::layout::items::Relevant r;
            r.item = dovel_xfa::model::Boxed<dovel_xfa::layout::items::Item>(
                dovel_xfa::layout::items::Item(dovel_xfa::layout::items::Fill{{0, 0, 5, 5}, {}}));
            r.screen = screen;
            r.print = !screen;
            page.items.push_back(dovel_xfa::layout::items::Item(std::move(r)));
        }
        ASSERT_TRUE(dovel_xfa::pdf::write_form(doc, {page}));
    }
    const Dict ocp = *pt::dict_at(doc, *doc.root()).get("OCProperties")->as_dict();
    // Two groups after two writes; a second write that made its own would give four. The lists
    // below are checked as well, since reused groups could still be entered in them a second time.
    EXPECT_EQ(ocp.get("OCGs")->as_array()->size(), 2u);
    const Dict& d = *ocp.get("D")->as_dict();
    EXPECT_EQ(d.get("OFF")->as_array()->size(), 1u);
    ASSERT_EQ(d.get("AS")->as_array()->size(), 2u);
    // Each usage entry has to list both groups exactly once, so a size of 2 also rules out repeats
    // from the second write.
    for (const Object& usage : *d.get("AS")->as_array())
        EXPECT_EQ(usage.as_dict()->get("OCGs")->as_array()->size(), 2u);
}

}  // namespace strip_test

}  // namespace
