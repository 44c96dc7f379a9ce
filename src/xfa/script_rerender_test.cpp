// Laying a laid-out form out again in place: one set of form fields in
// /Fields after any number of re-renders, field nodes and signature fields
// kept as objects, fields from the file only unlinked and those added since
// freed with their appearances, the earlier pages freed likewise, so that
// many re-renders hold no more than one rendering; a document without XFA
// is refused unchanged.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/incremental.h"
#include "cos/object.h"
#include "testing/pdf_builder.h"
#include "xfa/form_testing.h"
#include "xfa/layout.h"
#include "xfa/lib.h"
#include "xfa/parse.h"
#include "xfa/pdf/strip.h"
#include "xfa/pdf/markers.h"
#include "xfa/pdf_testing.h"
#include "xfa/script.h"

namespace {

namespace script_rerender_test {

namespace script = dovel_xfa::script;
namespace pt = dovel_xfa::pdf_testing;
using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

Document open(const std::vector<std::uint8_t>& bytes) {
    auto d = Document::open(std::make_shared<const std::vector<std::uint8_t>>(bytes));
    EXPECT_TRUE(d.has_value());
    return d ? std::move(*d) : Document::new_empty();
}

// A generated dynamic form laid out and read back from its saved bytes, as
// an open leaves it.
Document laid_out_form(std::size_t rows = 5) {
    const std::string pdf = dovel_xfa::form_testing::dynamic_form_pdf({.rows = rows});
    Document doc = open(std::vector<std::uint8_t>(pdf.begin(), pdf.end()));
    EXPECT_TRUE(dovel_xfa::render_into(doc));
    return open(pt::saved(doc));
}

std::vector<ObjRef> top_fields(const Document& doc) {
    const auto af = script::acroform(doc);
    std::vector<ObjRef> out;
    const Object* f = af ? af->dict.get("Fields") : nullptr;
    if (f && f->as_array())
        for (const Object& e : *f->as_array())
            if (e.as_ref()) out.push_back(*e.as_ref());
    return out;
}

// Objects of the edit overlay that are not free.
std::size_t live_overlay(const Document& doc) {
    std::size_t n = 0;
    for (const std::uint32_t num : doc.modified_objects()) {
        const auto o = doc.get(num, 0);
        if (o && !o->is_null()) ++n;
    }
    return n;
}

TEST(XfaRerender, OneSetOfFieldsAfterEachRender) {
    Document doc = laid_out_form();
    const auto form = script::template_of(doc);
    ASSERT_TRUE(form);
    const auto first = top_fields(doc);
    ASSERT_FALSE(first.empty());
    for (int i = 0; i < 2; ++i) {
        const auto r = script::rerender(doc, *form);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->fields, 20u);
        EXPECT_GT(r->xfa_bytes, 0u);
        const auto now = top_fields(doc);
        EXPECT_EQ(now.size(), first.size());
        for (const ObjRef f : now) EXPECT_TRUE(pt::dict_at(doc, f).contains("DVSom") ||
                                               pt::dict_at(doc, f).contains("DVXfaNode"));
    }
    // Fields of the file are only unlinked; the first re-render's own fields
    // were freed by the second.
    for (const ObjRef f : first) EXPECT_TRUE(doc.get(f.num, f.generation)) << f.num;
    EXPECT_EQ(dovel_xfa::pdf::strip::existing_layout(doc)->fields, 20u);
    EXPECT_FALSE(pt::saved(doc).empty());
}

TEST(XfaRerender, ManyRendersHoldOneRendering) {
    Document doc = laid_out_form(40);
    const auto form = script::template_of(doc);
    ASSERT_TRUE(form);
    ASSERT_TRUE(script::rerender(doc, *form));
    const std::size_t one = live_overlay(doc);
    for (int i = 0; i < 49; ++i) ASSERT_TRUE(script::rerender(doc, *form));
    const std::size_t fifty = live_overlay(doc);
    EXPECT_LE(fifty, 2 * one) << "one rendering " << one << ", after fifty " << fifty;
    std::printf("live overlay objects: %zu after one re-render, %zu after fifty\n", one, fifty);
    const auto saved = pt::saved(doc);
    EXPECT_FALSE(saved.empty());
}

TEST(XfaRerender, KeptAndFreedFields) {
    Document doc = laid_out_form(2);
    // A field node and a signature field of an earlier rendering, added since
    // the file was opened, and a plain field of it with an appearance.
    const ObjRef node{doc.add(Object(Dict{})), 0};
    {
        Dict n;
        n.set("DVXfaNode", Object::boolean(true));
        n.set("T", Object(dovel_cos::object::PdfString::from_bytes("n")));
        doc.set(node.num, 0, Object(std::move(n)));
    }
    const ObjRef appearance{doc.add(Object(dovel_cos::object::Stream::from_raw({}, {}))), 0};
    Dict ap;
    ap.set("N", Object(appearance));
    Dict plain;
    plain.set("DVSom", Object(dovel_cos::object::PdfString::from_bytes("form1[0].gone[0]")));
    plain.set("AP", Object(std::move(ap)));
    const ObjRef field{doc.add(Object(std::move(plain))), 0};
    Dict sig;
    sig.set("DVSom", Object(dovel_cos::object::PdfString::from_bytes("form1[0].s[0]")));
    sig.set("FT", Object::name("Sig"));
    const ObjRef signature{doc.add(Object(std::move(sig))), 0};
    auto af = script::acroform(doc);
    ASSERT_TRUE(af);
    Dict form_dict = af->dict;
    auto list = *form_dict.get("Fields")->as_array();
    for (const ObjRef r : {node, field, signature}) list.push_back(Object(r));
    form_dict.set("Fields", Object(std::move(list)));
    Dict catalog = pt::dict_at(doc, *doc.root());
    catalog.set("AcroForm", Object(std::move(form_dict)));
    doc.set(doc.root()->num, 0, Object(std::move(catalog)));

    const auto form = script::template_of(doc);
    ASSERT_TRUE(form);
    ASSERT_TRUE(script::rerender(doc, *form));
    const auto now = top_fields(doc);
    for (const ObjRef r : {node, field, signature})
        EXPECT_EQ(std::find(now.begin(), now.end(), r), now.end()) << r.num << " unlinked";
    EXPECT_TRUE(pt::dict_at(doc, node).contains("DVXfaNode")) << "a field node is kept";
    EXPECT_TRUE(pt::dict_at(doc, signature).contains("FT")) << "a signature field is kept";
    for (const ObjRef r : {field, appearance}) {
        const auto o = doc.get(r.num, r.generation);
        EXPECT_TRUE(!o || o->is_null()) << r.num << " freed";
    }
}

TEST(XfaRerender, ADocumentWithoutXfa) {
    auto t = dovel_xfa::parse::parse(
        "<template xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\"/></template>");
    ASSERT_TRUE(t);
    Document plain = open(dovel_testing::to_bytes(dovel_testing::PdfBuilder::minimal().build()));
    const auto none = script::rerender(plain, t->first);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "the document is not an XFA form");
    EXPECT_TRUE(plain.modified_objects().empty());
}


// A render keeps its layout in the template it hands on; laying that
// template out again takes the layout when the data and pages are the same
// and the overrides change nothing of the template, and the pages written
// are those a fresh layout writes.
TEST(XfaRerender, KeptLayoutTakenOnlyWhenNothingItDependsOnChanged) {
    using dovel_xfa::pdf::markers::Overrides;
    struct Case {
        const char* what;
        Overrides overrides;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"no overrides", {}, true},
        {"a draw shown that is shown", {.presence = {{"form1[0].title[0]", "visible"}}}, true},
        {"a field opened that is open", {.access = {{"form1[0].row[0].name[0]", "open"}}}, true},
        {"a draw hidden", {.presence = {{"form1[0].title[0]", "hidden"}}}, false},
        {"a field made read-only", {.access = {{"form1[0].row[1].name[0]", "readOnly"}}}, false},
        {"an object the template does not hold", {.presence = {{"form1[0].row[9].name[0]", "hidden"}}}, false},
        {"a page area's object", {.presence = {{"Page[0].title[0]", "visible"}}}, false},
        {"a list's items", {.items = {{"form1[0].row[0].pick[0]", {{"1", "One"}}}}}, false},
    };
    const auto png = pt::png(8, 8, {0, 90, 0});
    const std::string pdf = dovel_xfa::form_testing::dynamic_form_pdf(
        {.rows = 3, .pictures = {{"p.png", std::string(png.begin(), png.end())}}});
    const std::vector<std::uint8_t> bytes(pdf.begin(), pdf.end());
    // The document after its render and one relayout under the overrides,
    // the template keeping the render's layout or not; a kept layout's
    // pictures keep their digests.
    const auto relaid = [&](const Overrides& o, bool keep, std::uint64_t& taken) {
        Document doc = open(bytes);
        const auto packets = dovel_xfa::dynamic_packets(doc);
        EXPECT_TRUE(packets);
        std::optional<dovel_xfa::model::Template> form;
        EXPECT_TRUE(dovel_xfa::render_into(doc, *packets, dovel_xfa::pdf::Streams::Compressed, &form));
        EXPECT_TRUE(form);
        if (!keep) dovel_xfa::layout::drop_layout(*form);
        EXPECT_TRUE(script::set_overrides(doc, o));
        const std::uint64_t before = dovel_xfa::layout::layouts_taken();
        const std::uint64_t digests = dovel_xfa::pdf::picture_digests();
        EXPECT_TRUE(script::rerender(doc, *form));
        taken = dovel_xfa::layout::layouts_taken() - before;
        EXPECT_EQ(dovel_xfa::pdf::picture_digests() == digests, taken == 1);
        // Taken once: a second relayout lays out.
        EXPECT_TRUE(script::rerender(doc, *form));
        EXPECT_EQ(dovel_xfa::layout::layouts_taken() - before, taken);
        return pt::saved(doc);
    };
    std::uint64_t none = 0;
    const auto plain = relaid({}, false, none);
    for (const Case& c : cases) {
        std::uint64_t taken = 0, fresh = 0;
        const auto kept = relaid(c.overrides, true, taken);
        EXPECT_EQ(taken, c.taken ? 1u : 0u) << c.what;
        EXPECT_TRUE(kept == relaid(c.overrides, false, fresh)) << c.what << ": the pages a fresh layout writes";
        EXPECT_EQ(fresh, 0u) << c.what;
    }
    EXPECT_EQ(none, 0u);
    EXPECT_FALSE(plain.empty());
}

// The opening's case: the laid-out copy is read back from an update that
// keeps its object numbers, and its scripts lay it out again. A relayout
// that takes the kept layout, on a document holding that layout as written
// (nothing changed since but the overrides in the form dictionary), writes
// nothing: its pages and fields stand, showing what a fresh layout writes.
TEST(XfaRerender, KeptLayoutTheDocumentHoldsIsNotWrittenAgain) {
    using dovel_xfa::pdf::markers::Overrides;
    struct Case {
        const char* what;
        Overrides overrides;
        bool field_changed;  // a field object changed after the read back
        bool written;
    };
    const std::vector<Case> cases = {
        {"nothing changed", {}, false, false},
        {"a draw shown that is shown", {.presence = {{"form1[0].title[0]", "visible"}}}, false, false},
        {"a field object changed since", {}, true, true},
        {"a draw hidden", {.presence = {{"form1[0].title[0]", "hidden"}}}, false, true},
    };
    const std::string pdf = dovel_xfa::form_testing::dynamic_form_pdf({.rows = 3});
    const std::vector<std::uint8_t> bytes(pdf.begin(), pdf.end());
    // The copy laid out and read back with the template that keeps its
    // layout (or not).
    const auto read_back = [&](bool keep, std::optional<dovel_xfa::model::Template>& form) {
        Document doc = open(bytes);
        const auto packets = dovel_xfa::dynamic_packets(doc);
        EXPECT_TRUE(packets);
        EXPECT_TRUE(dovel_xfa::render_into(doc, *packets, dovel_xfa::pdf::Streams::Compressed, &form));
        EXPECT_TRUE(form);
        if (!keep) dovel_xfa::layout::drop_layout(*form);
        const auto update = dovel_cos::writer::write_incremental(doc, {});
        EXPECT_TRUE(update);
        return open(update ? *update : std::vector<std::uint8_t>{});
    };
    const auto page_texts = [](const Document& doc) {
        std::vector<std::string> out;
        const Dict tree = pt::dict_at(doc, pt::pages_root(doc));
        for (const Object& k : *tree.get("Kids")->as_array()) out.push_back(pt::content_of(doc, *k.as_ref()));
        return out;
    };
    for (const Case& c : cases) {
        std::optional<dovel_xfa::model::Template> kept_form, fresh_form;
        Document kept = read_back(true, kept_form);
        Document fresh = read_back(false, fresh_form);
        const auto fields_before = top_fields(kept);
        for (Document* d : {&kept, &fresh}) {
            ASSERT_TRUE(script::set_overrides(*d, c.overrides)) << c.what;
            if (c.field_changed) {
                const ObjRef f = top_fields(*d).front();
                Dict changed = pt::dict_at(*d, f);
                changed.set("TU", Object(dovel_cos::object::PdfString::from_bytes("changed")));
                ASSERT_TRUE(d->set_existing(f.num, f.generation, Object(std::move(changed))));
            }
        }
        const std::size_t modified_before = kept.modified_objects().size();
        const std::uint64_t before = script::relayouts_unwritten();
        const auto report = script::rerender(kept, *kept_form);
        ASSERT_TRUE(report) << c.what;
        EXPECT_EQ(report->wrote, c.written) << c.what;
        EXPECT_EQ(script::relayouts_unwritten() - before, c.written ? 0u : 1u) << c.what;
        if (!c.written) {
            EXPECT_EQ(kept.modified_objects().size(), modified_before) << c.what << ": nothing written";
            EXPECT_EQ(top_fields(kept), fields_before) << c.what;
        }
        const auto again = script::rerender(fresh, *fresh_form);
        ASSERT_TRUE(again) << c.what;
        EXPECT_TRUE(again->wrote) << c.what;
        EXPECT_EQ(report->pages, again->pages) << c.what;
        EXPECT_EQ(report->fields, again->fields) << c.what;
        EXPECT_EQ(report->warnings, again->warnings) << c.what;
        EXPECT_EQ(page_texts(kept), page_texts(fresh)) << c.what << ": the pages a fresh layout writes";
        EXPECT_EQ(top_fields(kept).size(), top_fields(fresh).size()) << c.what;
    }
}

}  // namespace script_rerender_test

}  // namespace
