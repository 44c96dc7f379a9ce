// The private markers: each one written and read back, and every reader
// taking a missing or mistyped marker as absent.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "xfa/pdf/markers.h"

namespace {

namespace pdf_markers_test {

namespace markers = dovel_xfa::pdf::markers;
using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::PdfString;

// Wraps the bytes as they are, with none of the encoding that set_text applies, so a test can
// plant exactly the value a reader should meet.
Object str(std::string_view s) { return Object(PdfString::from_bytes(s)); }

TEST(XfaPdfMarkers, TextMarkersRoundTrip) {
    Document doc = Document::new_empty();
    // Paired with keys by index: readers[k] must be the reader for the marker stored under
    // keys[k], so a new marker goes at the same place in both arrays and raises the loop bound of
    // 3.
    const std::function<std::optional<std::string>(const Document&, const Dict&)> readers[] = {
        markers::som, markers::on_value, markers::area};
    const std::string_view keys[] = {markers::kSom, markers::kOn, markers::kArea};
    for (std::size_t k = 0; k < 3; ++k)
        for (const std::string value : {"form1[0].name[0]", "f\xC3\xBC\xC3\x9F[0].x[0]", ""}) {
            Dict d;
            markers::set_text(d, keys[k], value);
            const auto* s = d.get(keys[k])->as_string();
            // The assert stops the test before s is dereferenced, should the marker not be stored
            // as a string.
            ASSERT_TRUE(s);
            EXPECT_FALSE(s->hex);
            // Only the value with UTF-8 letters outside ASCII contains the byte C3. It must be
            // stored as UTF-16BE, whose byte order mark FE FF puts 0xFE first.
            if (value.find('\xC3') != std::string::npos) {
                EXPECT_EQ(s->bytes[0], 0xFE) << "UTF-16BE";
            }
            // The empty value matters here: it has to come back as a present, empty text, since an
            // absent optional would not compare equal to "".
            EXPECT_EQ(readers[k](doc, d), value);
        }
    // Through a reference, and mistyped.
    Dict d;
    // The second argument is the generation number, 0 for an object just added to the document.
    // The reader needs doc to follow the reference to the string.
    d.set(markers::kSom, Object::reference(doc.add(str("a[0]")), 0));
    EXPECT_EQ(markers::som(doc, d), "a[0]");
    // A name, an integer, an array holding a text and a null object: none is a string itself, and
    // the array must not be unwrapped to reach the one inside.
    for (const Object& bad : {Object::name("a"), Object::integer(1), Object(Array{str("a")}), Object()}) {
        Dict b;
        b.set(markers::kSom, bad);
        b.set(markers::kOn, bad);
        EXPECT_FALSE(markers::som(doc, b));
        EXPECT_FALSE(markers::on_value(doc, b));
    }
    EXPECT_FALSE(markers::som(doc, Dict{}));
}

TEST(XfaPdfMarkers, Flags) {
    Document doc = Document::new_empty();
    const struct {
        const char* what;
        // With nullopt the key isn't set at all, which differs from a key set to false.
        std::optional<Object> value;
        // What the two kinds of reader must answer: presence is for those that ask only whether
        // the key exists, boolean for those that want the value true.
        bool presence, boolean;
    } cases[] = {
        {"absent", std::nullopt, false, false},
        {"true", Object::boolean(true), true, true},
        {"false", Object::boolean(false), true, false},
        {"the integer 1", Object::integer(1), true, false},
        {"a name", Object::name("true"), true, false},
        {"a reference to true", Object::reference(doc.add(Object::boolean(true)), 0), true, true},
    };
    for (const auto& c : cases) {
        Dict d;
        if (c.value)
            for (const auto key : {markers::kNode, markers::kClick, markers::kDate, markers::kImage,
                                   markers::kRound})
                d.set(key, *c.value);
        // These two take no document, so they can't resolve a reference; any value under the key
        // counts, even false.
        EXPECT_EQ(markers::is_node(d), c.presence) << c.what;
        EXPECT_EQ(markers::is_click(d), c.presence) << c.what;
        // These three resolve references through doc and accept only a real boolean true, so the
        // integer 1 and the name "true" both read as false.
        EXPECT_EQ(markers::is_date(doc, d), c.boolean) << c.what;
        EXPECT_EQ(markers::is_image(doc, d), c.boolean) << c.what;
        EXPECT_EQ(markers::is_round(doc, d), c.boolean) << c.what;
    }
    Dict w;
    // set_flag writes a direct boolean true, a value that satisfies both kinds of reader.
    markers::set_flag(w, markers::kClick);
    EXPECT_EQ(w.get(markers::kClick)->as_bool(), std::optional<bool>(true));
}

TEST(XfaPdfMarkers, Items) {
    Document doc = Document::new_empty();
    Dict d;
    markers::set_items(d, {"on value", "", "b\xC3\xA4r"});
    EXPECT_EQ(markers::items(doc, d, 100), (std::vector<std::string>{"on value", "", "b\xC3\xA4r"}));
    // The last argument caps how many texts are returned: with 2, the third of the three is cut
    // off. The empty text keeps its place and counts towards the cap.
    EXPECT_EQ(markers::items(doc, d, 2), (std::vector<std::string>{"on value", ""}));
    Dict mixed;
    // Entries that aren't strings are dropped one by one and the rest keep their order, so one bad
    // entry doesn't lose the list.
    mixed.set(markers::kItems, Object(Array{Object::integer(1), str("x"), Object::name("y"), str("z")}));
    EXPECT_EQ(markers::items(doc, mixed, 10), (std::vector<std::string>{"x", "z"}));
    Dict bad;
    // A bare string isn't taken as a list of one; without an array the marker is absent.
    bad.set(markers::kItems, str("x"));
    EXPECT_FALSE(markers::items(doc, bad, 10));
}

TEST(XfaPdfMarkers, ImageDigests) {
    Document doc = Document::new_empty();
    std::array<std::uint8_t, 32> digest{};
    // Gives bytes of both shapes that hex text can get wrong: i = 0 gives 160, or A0, with a
    // letter digit, while i = 14 gives 258, which wraps to 2 and needs its leading zero, 02.
    for (std::size_t i = 0; i < 32; ++i) digest[i] = static_cast<std::uint8_t>(i * 7 + 160);
    Dict d;
    markers::set_sha256(d, digest);
    const auto* s = d.get(markers::kSha256)->as_string();
    ASSERT_EQ(s->bytes.size(), 64u);
    // The digest is kept as a text of 64 hex digits, two for each of the 32 bytes, and not as a
    // PDF hex string of the raw bytes.
    EXPECT_FALSE(s->hex);
    EXPECT_EQ(markers::sha256(doc, d), digest);
    std::string upper(s->bytes.begin(), s->bytes.end());
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Upper-case digits are read. The refused texts are 63 digits, 65 digits, 64 characters ending
    // in a non-hex "g", and nothing.
    const struct {
        std::string text;
        bool read;
    } cases[] = {{upper, true},
                 {upper.substr(1), false},
                 {upper + "0", false},
                 {upper.substr(0, 63) + "g", false},
                 {"", false}};
    for (const auto& c : cases) {
        Dict x;
        x.set(markers::kSha256, str(c.text));
        EXPECT_EQ(markers::sha256(doc, x).has_value(), c.read) << c.text;
        if (c.read) {
            EXPECT_EQ(markers::sha256(doc, x), digest);
        }
    }
    Dict name;
    // Valid digits held by a name are still refused: the type is checked as well as the text.
    name.set(markers::kSha256, Object::name(upper));
    EXPECT_FALSE(markers::sha256(doc, name));
}

TEST(XfaPdfMarkers, OptionalContentGroups) {
    Document doc = Document::new_empty();
    const struct {
        markers::Relevance r;
        const char* relevant;
        const char* name;
        const char* view;
        const char* print;
        const char* property;
    } cases[] = {
        {markers::Relevance::Screen, "Screen", "Form: screen only", "ON", "OFF", "DVXfaScreen"},
        {markers::Relevance::Print, "Print", "Form: print only", "OFF", "ON", "DVXfaPrint"},
    };
    for (const auto& c : cases) {
        const Object g = markers::group(c.r);
        const Dict& d = *g.as_dict();
        // The exact length guards the indexing below, up to iter()[3], and with the other three
        // positions checked it leaves Usage in third place.
        ASSERT_EQ(d.len(), 4u);
        EXPECT_EQ(d.iter()[0].first, "Type");
        EXPECT_EQ(d.name("Type"), "OCG");
        EXPECT_EQ(d.iter()[1].first, "Name");
        EXPECT_EQ(d.get("Name")->as_string()->to_text(), c.name);
        const Dict& usage = *d.get("Usage")->as_dict();
        EXPECT_EQ(usage.iter()[0].first, "View");
        // The two states are opposites: a screen-only group is ON for viewing and OFF for
        // printing, a print-only group the reverse.
        EXPECT_EQ(usage.get("View")->as_dict()->name("ViewState"), c.view);
        EXPECT_EQ(usage.get("Print")->as_dict()->name("PrintState"), c.print);
        EXPECT_EQ(d.iter()[3].first, "DVXfaRelevant");
        EXPECT_EQ(d.name("DVXfaRelevant"), c.relevant);
        EXPECT_EQ(markers::relevance(doc, d), c.r);
        EXPECT_EQ(markers::group_kind(c.r).property, c.property);
    }
    Dict other;
    // An unknown name gives no relevance rather than a default; below, the right word as a string
    // instead of a name fails too.
    other.set(markers::kRelevant, Object::name("View"));
    EXPECT_FALSE(markers::relevance(doc, other));
    other.set(markers::kRelevant, str("Screen"));
    EXPECT_FALSE(markers::relevance(doc, other));
}

TEST(XfaPdfMarkers, LayoutMarker) {
    Document doc = Document::new_empty();
    const Object m = markers::layout_marker({2, 5, {"one", "tw\xC3\xB6"}});
    const Dict& d = *m.as_dict();
    ASSERT_EQ(d.len(), 3u);
    EXPECT_EQ(d.iter()[0].first, "Pages");
    EXPECT_EQ(d.iter()[1].first, "Fields");
    EXPECT_EQ(d.iter()[2].first, "Warnings");
    Dict form;
    form.set(markers::kLayout, m);
    EXPECT_EQ(markers::layout(doc, form), (markers::Layout{2, 5, {"one", "tw\xC3\xB6"}}));

    // Builds a layout marker from two raw values and stores it by reference, so each case also
    // checks that layout resolves the marker.
    const auto read = [&](Object pages, Object fields) {
        Dict inner;
        inner.set("Pages", std::move(pages));
        inner.set("Fields", std::move(fields));
        Dict f;
        f.set(markers::kLayout, Object::reference(doc.add(Object(std::move(inner))), 0));
        return markers::layout(doc, f);
    };
    // A bad number becomes 0 without making the marker absent: 2.0 reads as 2, but 2.5, -3 and the
    // string "2" give 0. Large ones are clamped, pages to 100000 and fields to 1000000, including
    // 1e300, which no 64-bit integer could hold.
    const struct {
        Object pages, fields;
        std::uint64_t p, f;
    } cases[] = {
        {Object::real(2.0), Object::integer(3), 2, 3},
        {Object::real(2.5), Object::integer(-3), 0, 0},
        {str("2"), Object::integer(5000000), 0, 1000000},
        {Object::integer(200000), Object::real(1e300), 100000, 1000000},
    };
    for (const auto& c : cases) {
        const auto l = read(c.pages, c.fields);
        ASSERT_TRUE(l);
        EXPECT_EQ(l->pages, c.p);
        EXPECT_EQ(l->fields, c.f);
    }
    // The cap of 100 counts the texts kept, not the entries looked at. The two leading non-texts
    // are skipped, so the last warning is w99; counting entries would end at w97.
    Array many{Object::integer(1), Object::name("x")};
    for (int i = 0; i < 150; ++i) many.push_back(str(fmt::format("w{}", i)));
    Dict big;
    big.set("Warnings", Object(std::move(many)));
    Dict f;
    f.set(markers::kLayout, Object(std::move(big)));
    const auto l = markers::layout(doc, f);
    ASSERT_EQ(l->warnings.size(), 100u);
    EXPECT_EQ(l->warnings[99], "w99");
    Dict not_dict;
    not_dict.set(markers::kLayout, Object::integer(1));
    EXPECT_FALSE(markers::layout(doc, not_dict));
}

TEST(XfaPdfMarkers, Overrides) {
    Document doc = Document::new_empty();
    Dict form;
    markers::Overrides o;
    o.presence = {{"form1[0].b[0]", "hidden"}, {"form1[0].a[0]", "visible"}};
    markers::set_overrides(form, o);
    const Dict& d = *form.get(markers::kOverrides)->as_dict();
    // A section with nothing in it is left out rather than written as an empty dictionary.
    EXPECT_FALSE(d.contains("Access"));
    const Dict& presence = *d.get("Presence")->as_dict();
    // Keys are written in sorted order, although b was given before a above.
    EXPECT_EQ(presence.iter()[0].first, "form1[0].a[0]");
    EXPECT_EQ(markers::overrides(doc, form), o);

    o.access = {{"x[0]", "readOnly"}};
    markers::set_overrides(form, o);
    EXPECT_EQ(markers::overrides(doc, form), o);
    // Choice list items: each list an array of saved and shown texts in
    // turn; an empty list stays; a lone last text and non-texts are skipped.
    o.items = {{"form1[0].c[0]", {{"r", "Red"}, {"g", "Gr\xC3\xBCn"}}}, {"form1[0].e[0]", {}}};
    markers::set_overrides(form, o);
    const Array& list = *form.get(markers::kOverrides)->as_dict()->get("Items")->as_dict()->get("form1[0].c[0]")->as_array();
    // Two pairs flatten to four entries: r, Red, g, Grün.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(markers::overrides(doc, form), o);
    markers::Overrides only_items;
    only_items.items = {{"c", {{"1", "One"}}}};
    // The form still holds presence, access and items from the call before. Reading back only the
    // new items shows that set_overrides replaces the whole marker and doesn't merge.
    markers::set_overrides(form, only_items);
    EXPECT_EQ(markers::overrides(doc, form), only_items);
    Dict odd_lists;
    // Pairs go by position: 1 with One, the integer 2 with Two, and 3 alone. The second pair is
    // dropped whole; removing just the integer would shift the rest and wrongly pair Two with 3.
    odd_lists.set("c", Object(Array{str("1"), str("One"), Object::integer(2), str("Two"), str("3")}));
    Dict odd;
    odd.set("Items", Object(std::move(odd_lists)));
    Dict f3;
    f3.set(markers::kOverrides, Object(std::move(odd)));
    EXPECT_EQ(markers::overrides(doc, f3)->items,
              (std::map<std::string, markers::ListItems>{{"c", {{"1", "One"}}}}));
    // Empty overrides remove the key itself, leaving no empty marker in the form.
    markers::set_overrides(form, {});
    EXPECT_FALSE(form.contains(markers::kOverrides));

    markers::Overrides many;
    // Zero padding to five digits makes text order match number order, so the cap of 10000 entries
    // keeps f00000 to f09999 and drops the last five.
    for (int i = 0; i < 10005; ++i) many.access[fmt::format("f{:05}", i)] = "open";
    markers::set_overrides(form, many);
    // Checked on the stored dictionary, so it is the writer that applies the cap, before any
    // reading.
    EXPECT_EQ(form.get(markers::kOverrides)->as_dict()->get("Access")->as_dict()->len(), 10000u);
    const auto back = markers::overrides(doc, form);
    EXPECT_EQ(back->access.size(), 10000u);
    EXPECT_EQ(back->access.rbegin()->first, "f09999");

    Dict inner;
    // FF is never valid in UTF-8. The reader keeps the entry and turns that byte into U+FFFD, the
    // bytes EF BF BD expected below, while the entry with an integer value is dropped.
    inner.set("a\xFF", str("hidden"));
    inner.set("b", Object::integer(1));
    Dict od;
    od.set("Presence", Object::reference(doc.add(Object(std::move(inner))), 0));
    Dict f2;
    f2.set(markers::kOverrides, Object(std::move(od)));
    const auto read = markers::overrides(doc, f2);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->presence, (std::map<std::string, std::string>{{"a\xEF\xBF\xBD", "hidden"}}));
}

}  // namespace pdf_markers_test

}  // namespace
