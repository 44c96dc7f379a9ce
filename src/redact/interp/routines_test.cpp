// The small readers beside the walk (form bounding boxes, resource copies,
// names drawn, inherited resources, image filter tests) and hostile content.
#include <gtest/gtest.h>

#include <cmath>

#include "redact/image.h"
#include "redact/interp/prune.h"
#include "redact/interp/walk_fixture.h"
#include "redact/interp/xobject.h"

namespace {

using namespace dovel_redact;
using namespace dovel_redact::interp;
using fixture::Doc;

// Checks small readers one at a time on values written as text, then sends extreme content through
// the whole walk. This helper rebuilds the caller's document with the text as object 4 and returns
// a reference to it, so each reader must resolve the value itself, and the value means something
// only beside that document. The last test walks content, writes the result back and walks it
// again, expecting nothing more to be found.
Object parse_object(Document& doc, const std::string& body) {
    auto b = test_util::one_page("");
    b.object(4, body);
    doc = test_util::open_built(b);
    return Object(ObjRef{4, 0});
}

TEST(FormBoundingBox, TakesExactlyFourNumbers) {
    struct Case {
        const char* name;
        std::string value;
        std::optional<Rect> box;
    };
    // Numbers are counted and other elements ignored, so "[0 /x 0 (y) 10 20]" has four and passes.
    // Swapped corners come back ordered. A reference counts as no number, which leaves three in
    // the last case.
    const std::vector<Case> cases = {
        {"ordered", "[0 0 10 20]", Rect{0, 0, 10, 20}},
        {"corners swapped", "[10 20 0 0]", Rect{0, 0, 10, 20}},
        {"other elements skipped", "[0 /x 0 (y) 10 20]", Rect{0, 0, 10, 20}},
        {"three numbers", "[0 0 10]", std::nullopt},
        {"five numbers", "[0 0 10 20 30]", std::nullopt},
        {"not an array", "<< >>", std::nullopt},
        {"a reference inside is not followed", "[0 0 10 4 0 R]", std::nullopt},
    };
    for (const auto& c : cases) {
        Document doc = Document::new_empty();
        const Object value = parse_object(doc, c.value);
        EXPECT_EQ(xobject::bbox(doc, value), c.box) << c.name;
    }
    Document doc = Document::new_empty();
    // Built directly because content text has no way to write a NaN. The second x falls back to
    // the first, giving a box from 1 to 1 with no width instead of a NaN that would upset later
    // comparisons.
    dovel_cos::object::Array nan_corner{Object(1), Object(2), Object(std::nan("")), Object(5)};
    EXPECT_EQ(xobject::bbox(doc, Object(nan_corner)), (Rect{1, 2, 1, 5})) << "a NaN takes the first corner's";
}

TEST(FormResources, CopiesKeepTheirOrder) {
    Dict d;
    d.set("B", Object(1));
    d.set("A", Object(2));
    const Dict copy = xobject::copy_dict(d);
    ASSERT_EQ(copy.len(), 2u);
    // B was set first, so a copy that sorted its keys would show A here.
    EXPECT_EQ(copy.begin()->first.view(), "B");
    EXPECT_EQ(copy, d);
}

TEST(NamesDrawn, TakesTheLastNameOfEveryDo) {
    // Starts with a name in it, to show that the call adds to the set and does not clear it.
    std::set<std::string> names = {"Old"};
    // "/A /X2 Do" gives X2 alone, and the Do after a number or a string gives nothing. The stray
    // parenthesis does not end the reading, so X3 is found; unlike resource_ops, this function has
    // no way to report damage.
    const std::string content = "/X1 Do q /A /X2 Do Q 5 Do /X1 Do (s) Do ) /X3 Do";
    prune::names_drawn(names, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(content.data()),
                                                             content.size()));
    EXPECT_EQ(names, (std::set<std::string>{"Old", "X1", "X2", "X3"}));
}

TEST(InheritedResources, AnythingButADictionaryInherits) {
    struct Case {
        const char* value;
        bool inherits;
    };
    const std::vector<Case> cases = {{"<< /Font << >> >>", false}, {"null", true}, {"5", true}, {"[1 2]", true}};
    for (const auto& c : cases) {
        Document doc = Document::new_empty();
        // The value arrives as a reference, so "null" and "5" are judged after resolving and not
        // by the reference itself.
        const Object value = parse_object(doc, c.value);
        EXPECT_EQ(prune::inherits_resources(doc, value), c.inherits) << c.value;
    }
    Document doc = Document::new_empty();
    EXPECT_TRUE(prune::inherits_resources(doc, Object(ObjRef{99, 0}))) << "a missing object";
}

TEST(ImageFilters, NameTheFiltersClearingCanStoreAgain) {
    EXPECT_TRUE(image::is_fax_filter("CCF"));
    EXPECT_TRUE(image::is_fax_filter("CCITTFaxDecode"));
    EXPECT_FALSE(image::is_fax_filter("DCTDecode"));
    const auto names = [](std::initializer_list<const char*> list) {
        std::vector<Object> out;
        for (const char* n : list) out.push_back(Object::name(n));
        return out;
    };
    // An empty list passes, as there is no filter in it to object to.
    EXPECT_TRUE(image::all_general_filters({}));
    // Full names and their short forms, in pairs; both spellings must be accepted.
    EXPECT_TRUE(image::all_general_filters(names({"FlateDecode", "Fl", "LZWDecode", "LZW", "ASCII85Decode", "A85",
                                                  "ASCIIHexDecode", "AHx", "RunLengthDecode", "RL"})));
    EXPECT_FALSE(image::all_general_filters(names({"FlateDecode", "DCTDecode"})));
    // An element that is not a name fails the whole list.
    EXPECT_FALSE(image::all_general_filters(std::vector<Object>{Object(1)}));
}

TEST(HostileContent, IsWalkedWithinBoundsAndKeepsItsShape) {
    struct Case {
        const char* name;
        std::string content;
    };
    std::string many_ops;
    // Six operations a round, 1,200,000 in all, with each q closed by its Q so that the saved
    // states do not pile up.
    for (int i = 0; i < 200'000; ++i) many_ops += "q 1 0 0 1 0 0 cm 0 0 m 1 1 l S Q ";
    std::string big_tj = "BT /F9 10 Tf [";
    // Even rounds add a string and odd ones a number, 500,000 of each in a single operand array.
    for (int i = 0; i < 1'000'000; ++i) big_tj += i % 2 ? "1 " : "(a)";
    big_tj += "] TJ ET";
    std::string nested_q;
    for (int i = 0; i < 100'000; ++i) nested_q += "q ";
    // This is 1e308, close to the largest double. Scaling the 10 point text by it already passes
    // the range, so the walk has to cope with infinite positions.
    const std::string huge = "1" + std::string(308, '0');
    const std::vector<Case> cases = {
        {"unbalanced q and Q", "Q Q q q q 0 0 m 150 150 l S"},
        {"unbalanced marked content", "EMC EMC /Span BMC /A << /Alt (x) >> BDC 110 110 m 120 120 l S"},
        {"a million operations", many_ops},
        {"a TJ of a million elements", big_tj},
        {"100,000 saved states", nested_q + "0 0 m 150 150 l S"},
        {"huge matrices", huge + " 0 0 " + huge + " 0 0 cm BT /F9 10 Tf (abc) Tj ET 0 0 m 1 1 l S /Sh0 sh"},
        {"a missing font", "BT /Nope 12 Tf 110 110 Td (abc) Tj ET"},
        {"Tz 0", "BT /F9 12 Tf 0 Tz 110 110 Td (abc) Tj ET"},
        {"a comment running across", "% comment 110 110 m 150 150 l S"},
    };
    for (const auto& c : cases) {
        Doc d;
        // The second piece is a comment and the third paints a square at 110, 110, inside the area
        // from 100 to 200. Reaching the end at all is part of the test, as the inputs are meant to
        // exhaust time or stack.
        const auto r = fixture::walk(d, {c.content, "% next", "110 110 5 5 re f"}, {{100, 100, 200, 200}});
        // The written content walked again finds nothing left.
        const auto again = fixture::walk(d, fixture::rewritten({c.content, "% next", "110 110 5 5 re f"}, r),
                                         {{100, 100, 200, 200}}, fixture::counting());
        EXPECT_EQ(again.out.found, 0u) << c.name;
        // The written content must also parse cleanly, even where the input had unbalanced
        // operators.
        EXPECT_FALSE(again.out.syntax_damage) << c.name;
    }
}

}  // namespace
