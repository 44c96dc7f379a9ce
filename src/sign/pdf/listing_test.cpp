/*
 * Builds small documents in memory, object by object, and checks what the signature-field walk,
 * the value readers, the fingerprint and the final listing make of them. Most walk and listing
 * tests start from a form whose catalog is object 1 and whose fields and widgets are put in from
 * object 2 on, then compare names, widgets and the completeness flag. That flag is the thread
 * through the walk tests: it must turn false when a signature may have been passed over, and stay
 * true when what was skipped can't hide one. The readers are tested on bare dictionaries without a
 * form.
 */
#include "sign/pdf/listing.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sign/keys.h"

namespace {
namespace listing_tests {

using namespace dovel_sign::pdf;
using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::PdfString;
using listing::walk_sig_fields;

// Generation 0 matches the generation under which the tests store their objects; any other would
// point at nothing.
Object ref(std::uint32_t n) { return Object(ObjRef{n, 0}); }
Object name(const char* n) { return Object::name(n); }
Object str(std::string s) { return Object(PdfString::from_bytes(s)); }

Dict dict(std::vector<std::pair<std::string, Object>> entries) {
    Dict d;
    for (auto& [k, v] : entries) d.set(k, std::move(v));
    return d;
}

// The file has no bytes at all, so whatever a test reads comes from objects it set. Byte ranges
// therefore always reach past the end of the file.
Document empty_doc() { return Document{std::make_shared<const std::vector<std::uint8_t>>()}; }

// A document whose catalog (1 0 R) holds /AcroForm with the given /Fields.
struct Form {
    Document doc = empty_doc();
    // Object 1 is taken by the catalog, so tests number their own objects from 2. The fields may
    // be a direct array or a reference to one.
    explicit Form(Object fields) {
        doc.trailer.set("Root", ref(1));
        doc.set(1, 0, Object(dict({{"AcroForm", Object(dict({{"Fields", std::move(fields)}}))}})));
    }
    void put(std::uint32_t n, Dict d) { doc.set(n, 0, Object(std::move(d))); }
    void put(std::uint32_t n, Object o) { doc.set(n, 0, std::move(o)); }
    // Walks the document anew on each call, so a test may change an object between two calls and
    // see the effect.
    listing::FieldWalk walk() const { return walk_sig_fields(doc); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& f : walk().fields) out.push_back(f.name);
        return out;
    }
    // The trust store is empty: no test here depends on a trusted certificate.
    std::vector<SignatureInfo> listed() const {
        return listing::list(doc, doc.file, types::TrustStore{});
    }
};

// The extra entries are set after /FT and /T, to add a value, kids or a widget subtype to the
// field.
Dict sig_field(std::string t, std::vector<std::pair<std::string, Object>> more = {}) {
    Dict d = dict({{"FT", name("Sig")}, {"T", str(std::move(t))}});
    for (auto& [k, v] : more) d.set(k, std::move(v));
    return d;
}

// A form that is absent, null or a dangling reference has nothing to miss, so the walk is
// complete. A number as /AcroForm or a dictionary as /Fields is something present that can't be
// read, so it isn't.
TEST(SignatureFieldWalk, FormsWithoutFieldsAndTheirCompleteness) {
    struct Case {
        const char* what;
        std::function<void(Document&)> setup;
        bool complete;
    };
    const Case cases[] = {
        {"no root", [](Document&) {}, true},
        {"root not a reference",
         [](Document& d) { d.trailer.set("Root", Object(dict({{"AcroForm", Object(dict({}))}}))); },
         true},
        {"no form", [](Document& d) { d.set(1, 0, Object(dict({{"Type", name("Catalog")}}))); }, true},
        {"form null", [](Document& d) { d.set(1, 0, Object(dict({{"AcroForm", Object()}}))); }, true},
        {"form missing object", [](Document& d) { d.set(1, 0, Object(dict({{"AcroForm", ref(7)}}))); },
         true},
        {"form a number", [](Document& d) { d.set(1, 0, Object(dict({{"AcroForm", Object(3)}}))); },
         false},
        {"no fields", [](Document& d) { d.set(1, 0, Object(dict({{"AcroForm", Object(dict({}))}}))); },
         true},
        {"fields null",
         [](Document& d) {
             d.set(1, 0, Object(dict({{"AcroForm", Object(dict({{"Fields", Object()}}))}})));
         },
         true},
        {"fields a dictionary",
         [](Document& d) {
             d.set(1, 0, Object(dict({{"AcroForm", Object(dict({{"Fields", Object(dict({}))}}))}})));
         },
         false},
    };
    for (const Case& c : cases) {
        Document doc = empty_doc();
        // These two cases are told apart by their text, so renaming one changes its setup. The
        // first keeps the trailer empty; the second puts the catalog directly in the trailer,
        // where the walk finds no form but still counts as complete.
        if (std::string(c.what) != "no root" && std::string(c.what) != "root not a reference")
            doc.trailer.set("Root", ref(1));
        c.setup(doc);
        auto w = walk_sig_fields(doc);
        EXPECT_TRUE(w.fields.empty()) << c.what;
        EXPECT_EQ(w.complete, c.complete) << c.what;
    }
}

TEST(SignatureFieldWalk, NamesOrderInheritanceAndSharing) {
    // Object 2 stands twice in /Fields, yet A must be listed once.
    Form f(Object(Array{ref(2), ref(2), ref(3), ref(5), ref(7)}));
    // A with a kid field B: both listed, A first; A's own widget is itself.
    f.put(2, sig_field("A", {{"Subtype", name("Widget")}, {"Kids", Object(Array{ref(4)})}}));
    // B has no /FT and takes Sig from A. Its full name joins the partial names with a dot: A.B.
    f.put(4, dict({{"T", str("B")}}));
    // Inherited /FT Sig; the kid back-reference to its parent doesn't loop.
    f.put(3, dict({{"FT", name("Sig")}, {"T", str("Parent")}, {"Kids", Object(Array{ref(6), ref(3)})}}));
    f.put(6, dict({{"T", str("Sig")}}));
    // /FT Tx on the parent and none on the kid lists nothing.
    f.put(5, dict({{"FT", name("Tx")}, {"T", str("Text")}, {"Kids", Object(Array{ref(8)})}}));
    f.put(8, dict({{"T", str("kid")}}));
    // A kid with its own /FT Sig under a text parent is a signature field.
    f.put(7, dict({{"FT", name("Tx")}, {"T", str("Mixed")}, {"Kids", Object(Array{ref(9)})}}));
    // The text parent gives its name to the result, Mixed.s, but isn't listed itself.
    f.put(9, sig_field("s"));
    auto w = f.walk();
    EXPECT_TRUE(w.complete);
    EXPECT_EQ(f.names(), (std::vector<std::string>{"A", "A.B", "Parent", "Parent.Sig",
                                                   "Mixed.s"}));
}

TEST(SignatureFieldWalk, DepthFirstInArrayOrder) {
    Form f(Object(Array{ref(2), ref(3)}));
    // The numbers are chosen so that the visiting order 2, 4, 6, 5, 3 differs from numeric order,
    // and a breadth-first walk would put b before a.x.
    f.put(2, sig_field("a", {{"Kids", Object(Array{ref(4), ref(5)})}}));
    f.put(4, dict({{"T", str("x")}, {"Kids", Object(Array{ref(6)})}}));
    f.put(6, dict({{"T", str("deep")}}));
    f.put(5, dict({{"T", str("y")}}));
    f.put(3, sig_field("b"));
    EXPECT_EQ(f.names(), (std::vector<std::string>{"a", "a.x", "a.x.deep", "a.y", "b"}));
}

TEST(SignatureFieldWalk, WidgetsAreSharedAndSelfWidgetComesFirst) {
    Form f(Object(Array{ref(2), ref(3)}));
    // Object 2 is field and widget in one, so it comes first among its own widgets, before the
    // kids 10 and 11.
    f.put(2, sig_field("one", {{"Subtype", name("Widget")}, {"Kids", Object(Array{ref(10), ref(11)})}}));
    f.put(3, sig_field("two", {{"Kids", Object(Array{ref(10)})}}));
    // Kids without /T are widgets of the field above them, not fields of their own.
    f.put(10, dict({{"Subtype", name("Widget")}, {"Rect", Object(Array{Object(0), Object(0), Object(5), Object(5)})}}));
    f.put(11, dict({{"Subtype", name("Widget")}}));
    auto w = f.walk();
    ASSERT_EQ(w.fields.size(), 2u);
    const auto& one = w.fields[0];
    ASSERT_EQ(one.widgets.size(), 3u);
    EXPECT_EQ(one.widgets[0].reference, (ObjRef{2, 0}));
    EXPECT_EQ(one.widgets[1].reference, (ObjRef{10, 0}));
    EXPECT_EQ(one.widgets[2].reference, (ObjRef{11, 0}));
    EXPECT_EQ(one.reference, (ObjRef{2, 0}));
    // No /Parent was put in, and the walk must not add one to the field's dictionary.
    EXPECT_FALSE(one.dict.contains("Parent"));
    // Field two has no widget subtype, so it isn't its own widget and has just the shared one.
    ASSERT_EQ(w.fields[1].widgets.size(), 1u);
    EXPECT_EQ(w.fields[1].widgets[0].dict.get(), one.widgets[1].dict.get());  // one shared record
}

TEST(SignatureFieldWalk, DirectNodesOfIndirectArraysHaveIdentity) {
    // /Fields given by reference holding a direct field: listed once even
    // when the array is named twice through /Kids.
    Form f(ref(20));
    // The direct field has no object number, so its place in array 20 must identify it. The array
    // is reached from /Fields and again through the kids of object 2; a second visit would list
    // p.direct as well. Object 2 has no /FT and isn't listed itself.
    f.put(20, Object(Array{Object(sig_field("direct")), ref(2)}));
    f.put(2, dict({{"T", str("p")}, {"Kids", ref(20)}}));
    EXPECT_EQ(f.names(), (std::vector<std::string>{"direct"}));
}

TEST(SignatureFieldWalk, UnnamedAndHiddenSignaturesMakeTheWalkIncomplete) {
    {
        Form f(Object(Array{ref(2)}));
        f.put(2, dict({{"T", str("Parent")}, {"Kids", Object(Array{ref(3)})}}));
        // With neither /T nor kids, this node counts as a widget of Parent, which is no signature
        // field. Its signature would vanish silently, so the walk has to say it is incomplete.
        f.put(3, dict({{"FT", name("Sig")}, {"V", ref(9)}, {"Subtype", name("Widget")}}));
        f.put(9, dict({{"Type", name("Sig")}}));
        auto w = f.walk();
        EXPECT_TRUE(w.fields.empty());  // a widget of a text-less parent: not listed
        EXPECT_FALSE(w.complete);
    }
    {
        // A signature node without /T but with /Kids is walked under its parent's name.
        Form f(Object(Array{ref(2)}));
        f.put(2, dict({{"T", str("Parent")}, {"Kids", Object(Array{ref(3)})}}));
        // The leaf inherits Sig from this node and is listed, but the signature held here gets no
        // entry of its own, which leaves the walk incomplete.
        f.put(3, dict({{"FT", name("Sig")}, {"V", ref(9)}, {"Kids", Object(Array{ref(4)})}}));
        f.put(4, dict({{"T", str("leaf")}}));
        f.put(9, dict({{"Type", name("Sig")}}));
        auto w = f.walk();
        EXPECT_EQ(f.names(), (std::vector<std::string>{"Parent.leaf"}));
        EXPECT_FALSE(w.complete);
    }
    {
        // A widget with a signature value the field lacks.
        Form f(Object(Array{ref(2)}));
        f.put(2, sig_field("s", {{"Kids", Object(Array{ref(3)})}}));
        f.put(3, dict({{"Subtype", name("Widget")}, {"V", ref(9)}}));
        f.put(9, dict({{"Type", name("Sig")}}));
        EXPECT_FALSE(f.walk().complete);
        // Once the field holds the same value as its widget, nothing is hidden any more and the
        // walk is complete.
        f.doc.update_dict(ObjRef{2, 0}, [](Dict& d) { d.set("V", ref(9)); });
        EXPECT_TRUE(f.walk().complete);
    }
    {
        // A signature widget under a text field.
        Form f(Object(Array{ref(2)}));
        f.put(2, dict({{"FT", name("Tx")}, {"T", str("t")}, {"Kids", Object(Array{ref(3)})}}));
        // No /V is needed: a signature type that the listed fields don't account for is enough.
        f.put(3, dict({{"Subtype", name("Widget")}, {"FT", name("Sig")}}));
        EXPECT_FALSE(f.walk().complete);
    }
}

// A name of 4,096 bytes is still listed and one of 4,097 is not. What an overlong name does to
// completeness depends on what is lost: a signature field or a node with kids makes the walk
// incomplete, a text field without kids doesn't.
TEST(SignatureFieldWalk, NameLimits) {
    struct Case {
        std::size_t partial;
        bool sig;
        bool kids;
        bool listed;
        bool complete;
    };
    const Case cases[] = {
        {8194, true, false, false, false},  // full name too long
        {4096, true, false, true, true},
        {4097, true, false, false, false},
        {8195, true, false, false, false},
        {8195, false, false, false, true},  // a terminal text field is skipped quietly
        {8195, false, true, false, false},
    };
    for (const Case& c : cases) {
        Form f(Object(Array{ref(2)}));
        Dict d = dict({{"T", str(std::string(c.partial, 'n'))}});
        if (c.sig) d.set("FT", name("Sig"));
        // Even an empty array sets the node apart from a terminal field, and the outcome changes
        // from complete to incomplete.
        if (c.kids) d.set("Kids", Object(Array{}));
        f.put(2, d);
        auto w = f.walk();
        EXPECT_EQ(w.fields.size(), c.listed ? 1u : 0u) << c.partial;
        // The length 8195 occurs in three cases, so the message needs both flags to tell them
        // apart.
        EXPECT_EQ(w.complete, c.complete) << c.partial << " sig " << c.sig << " kids " << c.kids;
    }
}

TEST(SignatureFieldWalk, AllowancesBoundHostileForms) {
    {
        // More than 20,000 nodes: what was queued is listed, the walk incomplete.
        Array fields;
        // The fields run from f0 to f20000, one more than the limit, so exactly one is left
        // unread.
        for (int i = 0; i < 20001; ++i) fields.push_back(Object(sig_field("f" + std::to_string(i))));
        Form f(Object(std::move(fields)));
        auto w = f.walk();
        EXPECT_EQ(w.fields.size(), 20000u);
        EXPECT_FALSE(w.complete);
        auto list = f.listed();
        // The listing has one entry per walked field and a closing one for the unread rest: 20,000
        // + 1. That entry claims to be signed with an unknown verdict, so a caller asking whether
        // the document is signed gets a cautious yes.
        ASSERT_EQ(list.size(), 20001u);
        EXPECT_EQ(list.back().field, "UnreadFields");
        EXPECT_TRUE(list.back().signed_);
        EXPECT_EQ(list.back().verdict, types::Status::Unknown);
        ASSERT_EQ(list.back().details.size(), 1u);
        EXPECT_EQ(list.back().details[0].text,
                  "This form has too many fields, or a field name too long, for Dovel to read them "
                  "all. Any signature among the rest is not listed, so the document is treated as "
                  "signed.");
    }
    {
        // 100,000 array elements examined at most.
        Array kids(150000, Object(7));
        Form f(Object(Array{ref(2)}));
        // The kids are plain numbers and yield no node, yet each one examined uses up the
        // allowance. The field itself was already found and stays listed.
        f.put(2, sig_field("big", {{"Kids", Object(std::move(kids))}}));
        auto w = f.walk();
        EXPECT_EQ(w.fields.size(), 1u);
        EXPECT_FALSE(w.complete);
    }
    {
        // Names of listed fields: 4 MiB together, then the walk stops at once.
        Array fields;
        // All names together take 1,100 × 4,000 = 4,400,000 bytes, more than the 4,194,304
        // allowed. The first 1,048 take 4,192,000 and one more would go over. Only 26 different
        // names occur, which shows that equal names at different nodes are listed separately.
        for (int i = 0; i < 1100; ++i) fields.push_back(Object(sig_field(std::string(4000, 'a' + i % 26))));
        Form f(Object(std::move(fields)));
        auto w = f.walk();
        EXPECT_EQ(w.fields.size(), 4194304u / 4000u);
        EXPECT_FALSE(w.complete);
    }
    {
        // 65 levels of nesting through a cycle of two nodes.
        Form f(Object(Array{ref(2)}));
        f.put(2, sig_field("a", {{"Kids", Object(Array{ref(3)})}}));
        // Objects 2 and 3 are each other's kids; coming back to 2 must not produce a.b.a.
        f.put(3, dict({{"T", str("b")}, {"Kids", Object(Array{ref(2)})}}));
        EXPECT_EQ(f.names(), (std::vector<std::string>{"a", "a.b"}));
    }
}

// A field's value falls into three groups: nothing there (absent, null or a reference to a missing
// object), a signature, or something else. Signature and foreign are never both true, and both are
// false for the first group.
TEST(SignatureFieldWalk, SignatureAndForeignValues) {
    Document doc = empty_doc();
    doc.set(9, 0, Object(dict({{"Type", name("Sig")}})));
    doc.set(10, 0, Object(dovel_cos::object::Stream::from_raw(dict({{"Type", name("Sig")}}), {})));
    // Object 12 is left unset on purpose, so that a reference to it stands for a missing object.
    doc.set(11, 0, Object(5));
    struct Case {
        std::optional<Object> v;
        bool signature;
        bool foreign;
    };
    // A stream counts as a signature as a dictionary does, and so does an empty dictionary: no
    // /Type is asked for.
    const Case cases[] = {
        {std::nullopt, false, false}, {Object(), false, false},   {ref(12), false, false},
        {ref(9), true, false},        {ref(10), true, false},     {ref(11), false, true},
        {str("x"), false, true},      {name("N"), false, true},   {Object(Array{}), false, true},
        {Object(true), false, true},  {Object(2.5), false, true}, {Object(dict({})), true, false},
    };
    for (const Case& c : cases) {
        listing::Field f;
        if (c.v) f.dict.set("V", *c.v);
        EXPECT_EQ(f.signature(doc).has_value(), c.signature);
        EXPECT_EQ(f.has_foreign_value(doc), c.foreign);
    }
    // A chain of references longer than the document follows.
    for (std::uint32_t n = 100; n < 140; ++n) doc.set(n, 0, ref(n + 1));
    // The chain runs from 100 through 139 to the missing object 140. Followed to its end it would
    // be as empty as the reference to 12; given up on the way, it must count as a foreign value,
    // so that an unread value isn't taken for an empty field.
    listing::Field chained;
    chained.dict.set("V", ref(100));
    EXPECT_TRUE(chained.has_foreign_value(doc));
}

TEST(SignatureReaders, TextAndNums) {
    Document doc = empty_doc();
    // The explicit length 8 keeps the zero bytes at both ends, which a plain C string would cut
    // off. The reader must trim them along with the spaces.
    doc.set(5, 0, Object(PdfString::from_bytes(std::string("\0 Name \0", 8))));
    Dict d = dict({{"a", ref(5)},
                   {"b", name("A B")},
                   {"c", Object(3)},
                   {"d", str("  \t ")},
                   {"e", Object(PdfString(std::vector<std::uint8_t>{0xFE, 0xFF, 0x00, 0x41, 0x30, 0x00}))},
                   {"n", Object(Array{Object(0), Object(0), name("x"), Object(10), ref(6)})}});
    // Set after the dictionary that refers to it was built: references are resolved when read.
    doc.set(6, 0, Object(20.5));
    EXPECT_EQ(listing::text(doc, d, "a"), "Name");
    EXPECT_EQ(listing::text(doc, d, "b"), "A B");
    EXPECT_EQ(listing::text(doc, d, "c"), std::nullopt);
    // Text made of white space alone counts as missing, not as an empty string.
    EXPECT_EQ(listing::text(doc, d, "d"), std::nullopt);
    EXPECT_EQ(listing::text(doc, d, "e"), "A");  // U+3000 is white space
    EXPECT_EQ(listing::text(doc, d, "missing"), std::nullopt);
    // The name among the numbers is skipped rather than spoiling the whole array, and the
    // reference is followed to 20.5.
    EXPECT_EQ(listing::nums(doc, d, "n"), (std::vector<double>{0, 0, 10, 20.5}));
    EXPECT_EQ(listing::nums(doc, d, "a"), std::nullopt);
}

// Flag 2 is hidden and 32 is no-view, so either one hides the widget, and 34.0 shows that a whole
// real number is read as flags too. The fraction 2.5 is not, and the widget stays shown. The
// rectangle must have four finite numbers and a real extent: a width of 0.4 is too thin, while -10
// just means swapped corners and counts as 10.
TEST(SignatureReaders, WidgetShown) {
    Document doc = empty_doc();
    auto rect = [](double w, double h) {
        return Object(Array{Object(0), Object(0), Object(w), Object(h)});
    };
    struct Case {
        std::optional<Object> f;
        Object rect;
        bool shown;
    };
    const Case cases[] = {
        {Object(2), rect(10, 10), false},   {Object(32), rect(10, 10), false},
        {Object(34.0), rect(10, 10), false}, {Object(4), rect(0.4, 100), false},
        {std::nullopt, rect(10, 10), true}, {Object(2.5), rect(10, 10), true},
        {std::nullopt, Object(Array{Object(0), Object(0), Object(10)}), false},
        {std::nullopt, Object(Array{Object(0), Object(0), Object(10), Object(std::nan(""))}), false},
        {Object(4), rect(-10, 10), true},
    };
    for (const Case& c : cases) {
        Dict w = dict({{"Rect", c.rect}});
        if (c.f) w.set("F", *c.f);
        EXPECT_EQ(listing::widget_shown(doc, w), c.shown);
    }
}

// The angle is rounded and brought into 0 to 270: -90 gives 270, 450 gives 90 and -89.5 becomes
// -90, hence 270. Angles that are no quarter turn, such as 45, give 0. The smallest 64-bit integer
// is included because negating it would overflow.
TEST(SignatureReaders, MkRotation) {
    Document doc = empty_doc();
    const std::pair<Object, int> cases[] = {
        {Object(-90), 270},      {Object(450), 90},        {Object(45), 0},
        {Object(89.5), 90},      {Object(1000000000.0), 0}, {Object(1000000.5), 0},
        {Object(180.0), 180},    {Object(-89.5), 270},     {name("x"), 0},
        {Object(std::numeric_limits<std::int64_t>::min()), 0},
    };
    for (const auto& [r, want] : cases) {
        Dict w = dict({{"MK", Object(dict({{"R", r}}))}});
        EXPECT_EQ(listing::mk_rotation(doc, w), want);
    }
    // A widget without /MK isn't rotated.
    EXPECT_EQ(listing::mk_rotation(doc, Dict{}), 0);
}

// The reader gets just the dictionary and no document, so it can't follow a reference in
// /SubFilter. /Type must be present as DocTimeStamp or Sig, and the subfilter must match in full,
// not by its beginning.
TEST(SignatureReaders, DocTimestampNeedsDirectNames) {
    struct Case {
        Dict d;
        bool yes;
    };
    const Case cases[] = {
        {dict({{"Type", name("DocTimeStamp")}, {"SubFilter", name("ETSI.RFC3161")}}), true},
        {dict({{"Type", name("Sig")}, {"SubFilter", name("ETSI.RFC3161")}}), true},
        {dict({{"SubFilter", name("ETSI.RFC3161")}}), false},
        {dict({{"Type", name("Sig")}, {"SubFilter", ref(3)}}), false},
        {dict({{"Type", name("Sig")}, {"SubFilter", name("ETSI.RFC3161x")}}), false},
        {dict({{"Type", name("Annot")}, {"SubFilter", name("ETSI.RFC3161")}}), false},
    };
    for (const Case& c : cases) EXPECT_EQ(listing::is_doc_timestamp(c.d), c.yes);
}

TEST(SignatureReaders, FingerprintSamples) {
    using dovel_sign::keys::DigestAlg;
    // The fixed array has room for exactly the 32 bytes of a SHA-256 digest.
    auto sha = [](std::span<const std::uint8_t> b) {
        auto d = DigestAlg(DigestAlg::Sha256).digest({b});
        std::array<std::uint8_t, 32> out{};
        std::copy(d.begin(), d.end(), out.begin());
        return out;
    };
    // Empty input has no sample bytes, so what is hashed is its length alone, 0 written as eight
    // bytes.
    const std::vector<std::uint8_t> zeros(8, 0);
    EXPECT_EQ(listing::fingerprint({}), sha(zeros));
    // Short input: 64 whole copies and the length.
    std::vector<std::uint8_t> abc{'a', 'b', 'c'};
    std::vector<std::uint8_t> joined;
    for (int i = 0; i < 64; ++i) joined.insert(joined.end(), abc.begin(), abc.end());
    // The length follows as eight bytes, highest first: seven zeros, then 3. With 64 × 3 sample
    // bytes, 200 bytes are hashed.
    for (int k = 7; k >= 0; --k) joined.push_back(k == 0 ? 3 : 0);
    EXPECT_EQ(listing::fingerprint(abc), sha(joined));
    // Long input: a byte no sample covers doesn't count, one in a sample does.
    std::vector<std::uint8_t> big(10 * 1024 * 1024, 7);
    auto base = listing::fingerprint(big);
    // The samples start s / 63 = 166,424 bytes apart, with s as the last start. The byte changed
    // below is at 168,424, which is 2,000 past the second start and well before the third at
    // 332,848, so it falls between samples.
    const std::size_t s = big.size() - 1024;
    auto gap = big;
    gap[s / 63 + 2000] ^= 1;
    EXPECT_EQ(listing::fingerprint(gap), base);
    auto covered = big;
    // The last sample reaches the very end of the data and the first begins at byte 0, so changes
    // at either end must show.
    covered[big.size() - 1] ^= 1;
    EXPECT_NE(listing::fingerprint(covered), base);
    auto start = big;
    start[0] ^= 1;
    EXPECT_NE(listing::fingerprint(start), base);
    // The added byte equals all the others, so the samples look the same as before; it is the
    // hashed length that changes the result.
    big.push_back(7);
    EXPECT_NE(listing::fingerprint(big), base);
}

TEST(SignatureListing, SignedAndUnsignedFields) {
    Form f(Object(Array{ref(2), ref(3), ref(4)}));
    f.put(2, sig_field("Approval", {{"V", ref(9)}}));
    // The second part of the range ends at 300 + 50 = 350. That end is the signed length expected
    // below, not the 150 bytes the two parts cover.
    f.put(9, dict({{"Type", name("Sig")},
                   {"ByteRange", Object(Array{Object(0), Object(100), Object(300), Object(50)})}}));
    f.put(3, sig_field("Empty"));
    // A foreign value leaves the field in the list as unsigned, just like a field without any
    // value.
    f.put(4, sig_field("Foreign", {{"V", Object(5)}}));
    auto list = f.listed();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].field, "Approval");
    EXPECT_TRUE(list[0].signed_);
    // The range lies beyond this small file's bytes.
    EXPECT_EQ(list[0].verdict, types::Status::Invalid);
    ASSERT_EQ(list[0].details.size(), 1u);
    EXPECT_EQ(list[0].details[0].text, "The signature's byte range does not match the file.");
    EXPECT_EQ(list[0].signed_length, 350u);  // named even though the range is refused
    EXPECT_EQ(list[1].field, "Empty");
    EXPECT_FALSE(list[1].signed_);
    EXPECT_EQ(list[1].signed_length, 0u);
    EXPECT_FALSE(list[2].signed_);  // a number is no signature dictionary
}

// An unsigned signature field still gets an entry, while a form with text fields alone gives an
// empty list, as does a document without a form.
TEST(SignatureListing, DocumentsWithoutAFormListNothing) {
    Document doc = empty_doc();
    EXPECT_TRUE(listing::list(doc, doc.file, types::TrustStore{}).empty());
    Form text_only(Object(Array{ref(2)}));
    text_only.put(2, dict({{"FT", name("Tx")}, {"T", str("name")}, {"V", str("x")}}));
    EXPECT_TRUE(text_only.listed().empty());
    Form null_value(Object(Array{ref(2)}));
    // An explicit null value means the same as no /V at all.
    null_value.put(2, sig_field("s", {{"V", Object()}}));
    auto list = null_value.listed();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_FALSE(list[0].signed_);
}

}  // namespace listing_tests
}  // namespace
