/*
 * Checks page_as_form on small documents built in memory. Each test makes a source and a target,
 * converts a page and reads the resulting form back from the target, or compares the error
 * message. The first test runs a table of page attributes through the box, rotation and size
 * rules; the others cover content, copied resources and failures.
 */
#include "organize/import/form.h"

#include <gtest/gtest.h>

#include <string>

#include "organize/test_fixture.h"

namespace dovel_organize::import {
namespace {

using fixture::Doc;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;

// The key must be present and hold an array of numbers: the lookups are dereferenced unchecked,
// and value() throws on an element that is not a number.
std::vector<double> numbers(const Dict& d, const char* key) {
    std::vector<double> out;
    for (const Object& o : *d.get(key)->as_array()) out.push_back(o.as_f64().value());
    return out;
}

// One page whose dictionary holds `attrs`, content "q" and "Q" in two streams.
Doc one_page(const std::string& attrs) {
    Doc s;
    s.put(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // Resources sits on the Pages node and not on the page, so a form that has the font proves
    // that inherited resources are used.
    s.put(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /Font << /F1 5 0 R >> >> >>");
    s.put(3, "<< /Type /Page /Parent 2 0 R /Contents [6 0 R 7 0 R] " + attrs + " >>");
    s.put(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    s.stream(6, "<< >>", "q");
    s.stream(7, "<< >>", "Q");
    return s;
}

TEST(PageAsForm, BoxMatrixAndSize) {
    struct Case {
        std::string attrs;
        std::vector<double> bbox, matrix;
        double w, h;
    };
    // The rotated rows use a box 100 wide and 200 high, so a swapped size is easy to see. UserUnit
    // leaves the expected size unchanged. Rotations 90.5, 45 and 1e300 are not quarter turns and
    // expect the upright matrix, which just moves the box to the origin.
    const std::vector<Case> cases{
        {"/MediaBox [612 792 0 0]", {0, 0, 612, 792}, {1, 0, 0, 1, 0, 0}, 612, 792},
        {"/MediaBox [0 0 (x) 612 792]", {0, 0, 612, 792}, {1, 0, 0, 1, 0, 0}, 612, 792},
        {"/MediaBox [0 0 300]", {0, 0, 612, 792}, {1, 0, 0, 1, 0, 0}, 612, 792},
        {"/MediaBox [0 0 500 500] /CropBox [100 100 300 400]", {100, 100, 300, 400}, {1, 0, 0, 1, -100, -100}, 200, 300},
        {"/MediaBox [0 0 500 500] /CropBox [100 100 300 400] /UserUnit 2", {100, 100, 300, 400}, {1, 0, 0, 1, -100, -100}, 200, 300},
        {"/CropBox [10 20 110 220] /Rotate 90", {10, 20, 110, 220}, {0, -1, 1, 0, -20, 110}, 200, 100},
        {"/CropBox [10 20 110 220] /Rotate 90.0", {10, 20, 110, 220}, {0, -1, 1, 0, -20, 110}, 200, 100},
        {"/CropBox [10 20 110 220] /Rotate 90.5", {10, 20, 110, 220}, {1, 0, 0, 1, -10, -20}, 100, 200},
        {"/CropBox [10 20 110 220] /Rotate 180", {10, 20, 110, 220}, {-1, 0, 0, -1, 110, 220}, 100, 200},
        {"/CropBox [10 20 110 220] /Rotate -90", {10, 20, 110, 220}, {0, 1, -1, 0, 220, -10}, 200, 100},
        {"/CropBox [10 20 110 220] /Rotate 450", {10, 20, 110, 220}, {0, -1, 1, 0, -20, 110}, 200, 100},
        {"/CropBox [10 20 110 220] /Rotate 45", {10, 20, 110, 220}, {1, 0, 0, 1, -10, -20}, 100, 200},
        {"/CropBox [10 20 110 220] /Rotate 1e300", {10, 20, 110, 220}, {1, 0, 0, 1, -10, -20}, 100, 200},
    };
    for (const auto& c : cases) {
        Doc s = one_page(c.attrs);
        Doc t = fixture::pages_doc(1);
        auto r = page_as_form(t.doc, s.doc, 0);
        // Stops the test on a failed conversion, because the lines below read the result. The
        // attributes are printed to tell which row failed.
        ASSERT_TRUE(r) << c.attrs << ": " << r.error().message();
        EXPECT_EQ(r->form.generation, 0);
        EXPECT_DOUBLE_EQ(r->width, c.w) << c.attrs;
        EXPECT_DOUBLE_EQ(r->height, c.h) << c.attrs;
        const Dict& f = fixture::dict_at(t.doc, r->form);
        EXPECT_EQ(numbers(f, "BBox"), c.bbox) << c.attrs;
        EXPECT_EQ(numbers(f, "Matrix"), c.matrix) << c.attrs;
    }
}

TEST(PageAsForm, ContentResourcesAndKeys) {
    Doc s = one_page("/MediaBox [0 0 200 200]");
    Doc t = fixture::pages_doc(1);
    auto r = page_as_form(t.doc, s.doc, 0);
    ASSERT_TRUE(r) << r.error().message();
    Object form = fixture::at(t.doc, r->form);
    const auto* st = form.as_stream();
    ASSERT_NE(st, nullptr);
    std::vector<std::string> keys;
    for (const auto& [k, v] : st->dict.iter()) keys.emplace_back(k);
    // Comparing whole vectors checks the order of the keys and also that no others are present.
    EXPECT_EQ(keys, (std::vector<std::string>{"Type", "Subtype", "BBox", "Matrix", "Resources", "Filter"}));
    EXPECT_EQ(st->dict.name("Filter"), "FlateDecode");
    auto bytes = st->decoded().value();
    // The two content streams are joined with a space after each one, so the last token of one
    // cannot run into the first token of the next.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "q Q ");
    // The inherited font came along and is a copy in the target.
    auto res = t.doc.resolve(*st->dict.get("Resources"));
    auto fonts = t.doc.resolve(*res->as_dict()->get("Font"));
    auto f1 = fonts->as_dict()->reference("F1");
    ASSERT_TRUE(f1);
    EXPECT_EQ(fixture::dict_at(t.doc, *f1).name("BaseFont"), "Helvetica");
    fixture::expect_qpdf_check(t.doc);
}

TEST(PageAsForm, NoContentAndFailures) {
    // The page has no content, box or resources, and must still give a form, with empty content
    // and the default box.
    Doc s;
    s.put(1, "<< /Type /Catalog /Pages 2 0 R >>");
    s.put(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    s.put(3, "<< /Type /Page /Parent 2 0 R >>");
    Doc t = fixture::pages_doc(1);
    auto r = page_as_form(t.doc, s.doc, 0);
    ASSERT_TRUE(r) << r.error().message();
    // The object is kept in a variable because st points into it.
    const Object held = fixture::at(t.doc, r->form);
    const auto* st = held.as_stream();
    EXPECT_TRUE(st->decoded().value().empty());
    EXPECT_EQ(numbers(st->dict, "BBox"), (std::vector<double>{0, 0, 612, 792}));

    // Page indices count from 0 and messages from 1, so index 1 is reported as page 2.
    auto missing = page_as_form(t.doc, s.doc, 1);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "page 2 does not exist");

    Doc bad = one_page("/MediaBox [0 0 10 10]");
    // An unknown filter on the second stream makes reading the content fail. Just the start of the
    // message is compared, since the rest comes from the underlying error.
    bad.stream(7, "<< /Filter /NoSuchFilter >>", "Q");
    auto broken = page_as_form(t.doc, bad.doc, 0);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message().rfind("page 1 content: ", 0), 0u) << broken.error().message();

    // An empty document fails in the page walk, whose error is passed on unchanged.
    Doc none;
    auto no_tree = page_as_form(t.doc, none.doc, 0);
    ASSERT_FALSE(no_tree);
    EXPECT_EQ(no_tree.error().message(), "the document has no page tree");
}

}  // namespace
}  // namespace dovel_organize::import
