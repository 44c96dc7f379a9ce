// Hostile and damaged input to the pipeline: picture name trees with cycles,
// a million entries or deep nesting, a picture that decodes past its limit,
// catalogs and form dictionaries of other shapes, a million existing fields,
// and a form that lays out to more pages than allowed.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "testing/pdf_builder.h"
#include "xfa/form_testing.h"
#include "xfa/layout/items.h"
#include "xfa/lib.h"
#include "xfa/linked_images.h"
#include "xfa/parse.h"
#include "xfa/pdf.h"
#include "xfa/pdf_testing.h"

namespace {

namespace render_input_test {

namespace items = dovel_xfa::layout::items;
namespace li = dovel_xfa::linked_images;
namespace pt = dovel_xfa::pdf_testing;
using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::PdfString;
using dovel_cos::object::Stream;

Object text(std::string_view s) { return Object(PdfString::from_bytes(s)); }

// A fresh document whose catalog gains the entry.
Document with_catalog_entry(const char* key, Object value, Document doc = Document::new_empty()) {
    const ObjRef root = *doc.root();
    Dict catalog = *doc.get(root.num, root.generation)->as_dict();
    catalog.set(key, std::move(value));
    doc.set(root.num, root.generation, Object(std::move(catalog)));
    return doc;
}

Document with_name_tree(Object tree, Document doc = Document::new_empty()) {
    Dict names;
    names.set("XFAImages", std::move(tree));
    return with_catalog_entry("Names", Object(std::move(names)), std::move(doc));
}

dovel_xfa::model::Template form_linking(const std::vector<std::string>& hrefs) {
    std::string draws;
    for (const auto& h : hrefs) draws += fmt::format("<draw><value><image href=\"{}\"/></value></draw>", h);
    auto r = dovel_xfa::parse::parse("<template xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform "
                                     "name=\"form1\">" + draws + "</subform></template>");
    EXPECT_TRUE(r.has_value());
    return r ? std::move(r->first) : dovel_xfa::model::Template{};
}

bool filled(const dovel_xfa::model::Node& n) {
    const auto* d = n.as<dovel_xfa::model::Draw>();
    const auto* i = d ? std::get_if<dovel_xfa::model::Value::Image>(&d->value.v) : nullptr;
    return i && !i->data.empty();
}

TEST(XfaHostileInput, NameTreesStayBounded) {
    Document doc = Document::new_empty();
    const ObjRef picture{doc.add(Object(Stream::from_raw({}, {'P', 'I', 'C'}))), 0};

    // A million pairs whose keys are not strings: 16,384 examined.
    Array odd;
    for (int i = 0; i < 1000000; ++i) {
        odd.push_back(Object::integer(i));
        odd.push_back(Object(picture));
    }
    Dict odd_node;
    odd_node.set("Names", Object(std::move(odd)));
    li::Walk walk{doc, {}, {}, 0, 0};
    walk.node(Object(std::move(odd_node)), 0);
    EXPECT_EQ(walk.entries, li::kMaxEntries);
    EXPECT_TRUE(walk.names.empty());

    // 5,000 distinct names: the walk stops taking them at 4,096.
    Array many;
    for (int i = 0; i < 5000; ++i) {
        many.push_back(text(fmt::format("n{}", i)));
        many.push_back(Object(picture));
    }
    Dict many_node;
    many_node.set("Names", Object(std::move(many)));
    Document named = with_name_tree(Object(std::move(many_node)), doc.clone());
    auto form = form_linking({"n0", "n4095", "n4096", "n4999"});
    EXPECT_TRUE(li::resolve(form, named).empty()) << "names past the limit are left out without a note";
    const auto& kids = form.root.children;
    EXPECT_TRUE(filled(kids[0]));
    EXPECT_TRUE(filled(kids[1]));
    EXPECT_FALSE(filled(kids[2]));
    EXPECT_FALSE(filled(kids[3]));

    // A node whose million kids all refer back to itself, beside a kid
    // holding one name: each reference followed once, 4,096 visits at most.
    const ObjRef self{doc.allocate_num(), 0};
    Array back(1000000, Object(self));
    Dict leaf;
    Array pair;
    pair.push_back(text("logo"));
    pair.push_back(Object(picture));
    leaf.set("Names", Object(std::move(pair)));
    back.insert(back.begin(), Object(std::move(leaf)));
    Dict loop;
    loop.set("Kids", Object(std::move(back)));
    doc.set(self.num, 0, Object(std::move(loop)));
    li::Walk cycle{doc, {}, {}, 0, 0};
    cycle.node(Object(self), 0);
    EXPECT_EQ(cycle.nodes, li::kMaxNodes);
    EXPECT_EQ(cycle.visited.size(), 1u);
    EXPECT_TRUE(cycle.names.contains("logo"));

    // Nesting: names below 32 levels are not read.
    Dict deep;
    for (int level = 40; level >= 0; --level) {
        Dict n;
        Array p;
        p.push_back(text(fmt::format("level{}", level)));
        p.push_back(Object(picture));
        n.set("Names", Object(std::move(p)));
        if (level < 40) n.set("Kids", Object(Array{Object(std::move(deep))}));
        deep = std::move(n);
    }
    li::Walk nested{doc, {}, {}, 0, 0};
    nested.node(Object(std::move(deep)), 0);
    EXPECT_TRUE(nested.names.contains("level32"));
    EXPECT_FALSE(nested.names.contains("level33"));

    // A name longer than 4,096 bytes is skipped.
    Dict long_node;
    Array long_pair;
    long_pair.push_back(text(std::string(4097, 'x')));
    long_pair.push_back(Object(picture));
    long_node.set("Names", Object(std::move(long_pair)));
    li::Walk long_walk{doc, {}, {}, 0, 0};
    long_walk.node(Object(std::move(long_node)), 0);
    EXPECT_TRUE(long_walk.names.empty());
}

TEST(XfaHostileInput, APictureDecodingPast32MiB) {
    Document doc = Document::new_empty();
    const std::vector<std::uint8_t> big(li::kMaxPicture + 1024 * 1024, 0);
    const ObjRef picture{doc.add(Object(Stream::flate({}, big))), 0};
    Dict node;
    Array pair;
    pair.push_back(text("big"));
    pair.push_back(Object(picture));
    node.set("Names", Object(std::move(pair)));
    Document named = with_name_tree(Object(std::move(node)), std::move(doc));
    auto form = form_linking({"big", "big"});
    EXPECT_EQ(li::resolve(form, named),
              std::vector<std::string>{"a picture the form keeps in the file (big) could not be read; it is left out"});
    EXPECT_FALSE(filled(form.root.children[0]));
    EXPECT_FALSE(filled(form.root.children[1]));
}

items::Page one_field_page() {
    items::Widget w;
    w.name = "name";
    w.som = "form1[0].name[0]";
    w.rect = {10, 10, 50, 20};
    w.kind.v = items::WidgetKind::Text{};
    items::Page p;
    p.items.push_back(items::Item(std::move(w)));
    return p;
}

std::vector<ObjRef> field_refs(const Document& doc) {
    const Dict catalog = pt::dict_at(doc, *doc.root());
    const Object* a = catalog.get("AcroForm");
    const auto form = a ? doc.resolve(*a) : nullptr;
    std::vector<ObjRef> out;
    const Object* fields = form && form->as_dict() ? form->as_dict()->get("Fields") : nullptr;
    if (fields && fields->as_array())
        for (const Object& e : *fields->as_array())
            if (e.as_ref()) out.push_back(*e.as_ref());
    return out;
}

TEST(XfaHostileInput, CatalogsOfOtherShapes) {
    // A form dictionary that is not one, directly or behind a reference: a
    // new direct one, or the referenced object replaced by it; a reference
    // to no object cannot be replaced.
    Document arrayed = Document::new_empty();
    const std::uint32_t list = arrayed.add(Object(Array{Object::integer(1)}));
    Document direct = with_catalog_entry("AcroForm", Object::integer(7), arrayed.clone());
    auto w = dovel_xfa::pdf::write_form(direct, {one_field_page()});
    ASSERT_TRUE(w) << w.error().message();
    EXPECT_EQ(w->field_count, 1u);
    EXPECT_TRUE(pt::dict_at(direct, *direct.root()).get("AcroForm")->as_dict());
    EXPECT_EQ(field_refs(direct).size(), 1u);
    Document referenced = with_catalog_entry("AcroForm", Object(ObjRef{list, 0}), arrayed.clone());
    w = dovel_xfa::pdf::write_form(referenced, {one_field_page()});
    ASSERT_TRUE(w) << w.error().message();
    EXPECT_TRUE(pt::dict_at(referenced, ObjRef{list, 0}).contains("DVXfaLayout"));
    EXPECT_EQ(field_refs(referenced).size(), 1u);
    Document dangling = with_catalog_entry("AcroForm", Object(ObjRef{999, 0}), arrayed.clone());
    w = dovel_xfa::pdf::write_form(dangling, {one_field_page()});
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message(), "object 999 is missing");
    // A page tree root that is not a dictionary: a new root.
    for (Object shape : {Object::integer(3), Object(ObjRef{list, 0})}) {
        Document doc = with_catalog_entry("Pages", shape, arrayed.clone());
        ASSERT_TRUE(dovel_xfa::pdf::write_form(doc, {one_field_page(), one_field_page()}));
        const auto root = pt::dict_at(doc, *doc.root()).reference("Pages");
        ASSERT_TRUE(root);
        EXPECT_NE(root->num, list);
        EXPECT_EQ(pt::dict_at(doc, *root).int_("Count"), 2);
    }
    EXPECT_FALSE(pt::saved(arrayed).empty());
}

TEST(XfaHostileInput, AMillionExistingFields) {
    // References to fields that do not exist, then one that does: the walk
    // stops after 20,000 entries, every entry is kept and the new field
    // follows them.
    Document doc = Document::new_empty();
    const std::uint32_t old = doc.add(Object(Dict{}));
    Array fields;
    for (std::uint32_t i = 0; i < 1000000; ++i) fields.push_back(Object(ObjRef{100000 + i, 0}));
    fields.push_back(Object(ObjRef{old, 0}));
    Dict form;
    form.set("Fields", Object(std::move(fields)));
    doc = with_catalog_entry("AcroForm", Object(std::move(form)), std::move(doc));
    const auto w = dovel_xfa::pdf::write_form(doc, {one_field_page()});
    ASSERT_TRUE(w) << w.error().message();
    const auto refs = field_refs(doc);
    ASSERT_EQ(refs.size(), 1000002u);
    EXPECT_EQ(refs[1000000], (ObjRef{old, 0}));
    EXPECT_TRUE(pt::dict_at(doc, refs.back()).contains("DVSom"));
}

TEST(XfaHostileInput, AFormOfMoreThan500Pages) {
    // A row fills a page: 501 rows lay out to 501 pages.
    std::string rows;
    for (int i = 0; i < 501; ++i) rows += "<r><a>x</a></r>";
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /NeedsRendering true /AcroForm << /Fields [] /XFA 4 0 R >> >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
    b.stream(4, "",
             "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><template xmlns=\"http://www.xfa.org/schema/"
             "xfa-template/3.3/\"><subform name=\"form1\" layout=\"tb\"><pageSet><pageArea><contentArea w=\"500\" "
             "h=\"300\"/><medium short=\"612\" long=\"792\"/></pageArea></pageSet><subform name=\"r\" w=\"500\" "
             "h=\"300\"><occur min=\"0\" max=\"-1\"/><field name=\"a\" w=\"100\" h=\"20\"/></subform></subform>"
             "</template><xfa:datasets xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><xfa:data><form1>" +
                 rows + "</form1></xfa:data></xfa:datasets></xdp:xdp>");
    const std::string pdf = b.build();
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()));
    ASSERT_TRUE(doc);
    const auto r = dovel_xfa::render_into(*doc);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the form lays out to more than 500 pages");
    EXPECT_TRUE(doc->modified_objects().empty()) << "nothing written";
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLimitAddressSpace = false;  // the sanitizer's shadow needs the room
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kLimitAddressSpace = false;
#else
constexpr bool kLimitAddressSpace = true;
#endif
#else
constexpr bool kLimitAddressSpace = true;
#endif

std::uint64_t address_space() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

struct Laid {
    bool done = false;
    bool ok = false;
    std::size_t pages = 0;
    char message[200] = {};
};

// Lays the file's form out in a child whose address space may grow by
// `room_mib` at most.
Laid render_in_child(const std::string& pdf, std::uint64_t room_mib) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::alarm(120);
        if (kLimitAddressSpace) {
            const rlim_t room = address_space() + (rlim_t{room_mib} << 20);
            const rlimit limit{room, room};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        Laid a;
        auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()));
        if (doc) {
            const auto r = dovel_xfa::render_into(*doc);
            a.ok = r.has_value();
            if (r) a.pages = r->pages;
            else std::snprintf(a.message, sizeof a.message, "%s", r.error().message().c_str());
        }
        a.done = true;
        (void)!::write(fds[1], &a, sizeof a);
        ::_exit(0);
    }
    ::close(fds[1]);
    Laid a;
    if (pid < 0 || ::read(fds[0], &a, sizeof a) != static_cast<ssize_t>(sizeof a)) a = {};
    ::close(fds[0]);
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    return a;
}

TEST(XfaHostileInput, AHundredThousandSubformsLayOutInBoundedMemory) {
    // 100,000 named empty subforms: well inside the parser's and the
    // layout's limits, so the form lays out to one page. The template is
    // held once (the layout reads it in place) and its nodes are small, so
    // the whole run stays far below a copy per subform.
    std::string body;
    for (int i = 0; i < 100000; ++i) body += fmt::format("<subform name=\"s{}\"/>", i);
    const std::string pdf = dovel_xfa::form_testing::xfa_stream_pdf(
        "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><template xmlns=\"http://www.xfa.org/schema/"
        "xfa-template/3.3/\"><subform name=\"form1\" layout=\"tb\"><pageSet><pageArea><contentArea w=\"500\" "
        "h=\"700\"/><medium short=\"612\" long=\"792\"/></pageArea></pageSet>" +
        body + "</subform></template></xdp:xdp>");
    const Laid a = render_in_child(pdf, 240);
    ASSERT_TRUE(a.done) << "the layout did not finish within 240 MiB more address space";
    EXPECT_TRUE(a.ok) << a.message;
    EXPECT_EQ(a.pages, 1u);
}

}  // namespace render_input_test

}  // namespace
