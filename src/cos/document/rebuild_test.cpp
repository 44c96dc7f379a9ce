// Rebuilding the index from object headers when a stream holds text that
// looks like objects: an uncompressed embedded PDF must not replace the
// file's own objects or trailer.
#include <gtest/gtest.h>

#include <string>

#include "cos/document/open_test_util.h"
#include "cos/full_save.h"

namespace dovel_cos::document {
namespace {

using testing::open_text;

// Objects 1 (catalog), 2 (pages) and 3, a stream whose data is `inner`
// (with its /Length written as `length`), then `tail`; no table, so the
// opening rebuilds.
std::string with_embedded(const std::string& inner, std::size_t length, const std::string& tail) {
    std::string s = "%PDF-1.4\n";
    s += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /Names 3 0 R >>\nendobj\n";
    s += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    s += "3 0 obj\n<< /Length " + std::to_string(length) + " >>\nstream\n" + inner + "\nendstream\nendobj\n";
    return s + tail;
}

const std::string kInner =
    "1 0 obj\n<< /Producer 3 0 R >>\nendobj\n5 0 obj\n(inner)\nendobj\n"
    "trailer\n<< /Root 5 0 R >>\n";

TEST(OpenRebuild, SkipsHeadersAndTrailersInsideAStreamOfConfirmedLength) {
    auto d = open_text(with_embedded(kInner, kInner.size(), "trailer\n<< /Root 1 0 R >>\n%%EOF\n"));
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(d->notes->back(), "rebuilt cross-reference index from 3 object headers");
    auto catalog = d->try_get(1);
    ASSERT_TRUE(catalog);
    ASSERT_TRUE((*catalog)->as_dict());
    EXPECT_TRUE((*catalog)->as_dict()->contains("Pages"));
    EXPECT_FALSE(d->xref->lookup(5, d->bytes()));
    EXPECT_EQ(d->trailer.reference("Root"), (object::ObjRef{1, 0}));
    auto stream = d->try_get(3);
    ASSERT_TRUE(stream);
    ASSERT_TRUE((*stream)->as_stream());
    EXPECT_EQ((*stream)->as_stream()->data.size(), kInner.size());
}

TEST(OpenRebuild, StillFindsHeadersInsideAStreamWhoseLengthIsWrong) {
    // The declared length ends nowhere near endstream: the stream's extent is
    // not trusted, so what looks like objects in it is recovered as before.
    auto d = open_text(with_embedded(kInner, 7, "trailer\n<< /Root 1 0 R >>\n%%EOF\n"));
    ASSERT_TRUE(d) << d.error().message();
    auto five = d->try_get(5);
    ASSERT_TRUE(five);
    ASSERT_TRUE((*five)->as_string());
    EXPECT_EQ((*five)->as_string()->to_text(), "inner");
}

TEST(OpenRebuild, EncryptedFileWithObjectsInAStreamSavesToAFileThatReopens) {
    // RC4 40-bit, empty passwords, /ID of bytes 0..15. The stream's stored
    // bytes hold "1 0 obj" and "2 0 obj"; the save numbers /Encrypt 2. Were
    // the headers in the stream taken, the file's catalog would be the
    // stream's object 1, and the saved file's rebuild would read the
    // stream's object 2 as its encryption dictionary.
    const std::string inner = "1 0 obj\n<< /Producer 3 0 R >>\nendobj\n2 0 obj\n<< /A 1 >>\nendobj\n";
    const std::string tail =
        "9 0 obj\n<< /Filter /Standard /V 1 /R 2 /Length 40 /P -4 "
        "/O <2055c756c72e1ad702608e8196acad447ad32d17cff583235f6dd15fed7dab67> "
        "/U <b6271bb74f4fd4bf931172dcde8682912edc27b84ad0dc7cb83dc19fb91734d5> >>\nendobj\n"
        "trailer\n<< /Root 1 0 R /Encrypt 9 0 R "
        "/ID [<000102030405060708090a0b0c0d0e0f> <000102030405060708090a0b0c0d0e0f>] >>\n%%EOF\n";
    auto d = open_text(with_embedded(inner, inner.size(), tail));
    ASSERT_TRUE(d) << d.error().message();
    ASSERT_TRUE(d->security);
    writer::WriteOptions options;
    options.id_seed = 1;
    auto saved = writer::write_full(*d, options);
    ASSERT_TRUE(saved) << saved.error().message();
    auto again = Document::open(std::make_shared<const std::vector<std::uint8_t>>(*saved));
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_TRUE(again->security);
    auto catalog = again->dict(Object(*again->root()));
    ASSERT_TRUE(catalog);
    EXPECT_TRUE(catalog->contains("Pages"));
}

TEST(OpenRebuild, ALengthConfirmedOnlyByTrailingPaddingHidesNoObjects) {
    // No table and no startxref: the file ends in NUL padding, and the
    // stream's /Length runs past its endstream into that padding. The
    // endstream ends the data; the page tree after the stream is found.
    std::string s = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 4 0 R >>\nendobj\n";
    s += "3 0 obj\n<< /Length 400 >>\nstream\nhello\nendstream\nendobj\n";
    s += "4 0 obj\n<< /Type /Pages /Kids [5 0 R 6 0 R] /Count 2 >>\nendobj\n";
    s += "5 0 obj\n<< /Type /Page /Parent 4 0 R >>\nendobj\n";
    s += "6 0 obj\n<< /Type /Page /Parent 4 0 R >>\nendobj\n";
    s += "trailer\n<< /Root 1 0 R >>\n";
    s += std::string(512, '\0');
    auto d = open_text(s);
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(d->notes->back(), "rebuilt cross-reference index from 5 object headers");
    auto pages = d->try_get(4);
    ASSERT_TRUE(pages);
    ASSERT_TRUE((*pages)->as_dict());
    EXPECT_EQ((*pages)->as_dict()->int_("Count"), 2);
    auto stream = d->try_get(3);
    ASSERT_TRUE(stream);
    ASSERT_TRUE((*stream)->as_stream());
    EXPECT_EQ((*stream)->as_stream()->data.size(), 5u);
    // With no endstream at all, a length running into the padding is still
    // taken, but the headers inside it are not hidden.
    std::string t = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 4 0 R >>\nendobj\n";
    t += "3 0 obj\n<< /Length 300 >>\nstream\nhello\n";
    t += "4 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n";
    t += std::string(400, '\0');
    auto e = open_text(t);
    ASSERT_TRUE(e) << e.error().message();
    auto node = e->try_get(4);
    ASSERT_TRUE(node);
    EXPECT_TRUE((*node)->as_dict());
}

}  // namespace
}  // namespace dovel_cos::document

namespace dovel_cos::document {
namespace {

TEST(OpenRebuild, NewObjectsAreNumberedAboveEveryReferenceOfTheLostObjects) {
    // Cut short after the first page: pages 4 and 5 and the contents 7 and 9
    // are lost, yet the page tree and the page still name them.
    const std::string cut =
        "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
        "2 0 obj\n<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>\nendobj\n"
        "3 0 obj\n<< /Type /Page /Parent 2 0 R /Contents [7 0 R 9 0 R] >>\nendobj\n4 0 o";
    auto d = testing::open_text(cut);
    ASSERT_TRUE(d) << d.error().message();
    ASSERT_TRUE(d->revisions->empty());
    // Only a new number needs the walk over every reachable object: opening does not.
    EXPECT_TRUE(d->numbers_above_references);
    EXPECT_LT(d->next_num, 10u);
    EXPECT_EQ(d->add(Object(Dict{})), 10u);
    EXPECT_FALSE(d->numbers_above_references);
    EXPECT_EQ(d->add(Object(Dict{})), 11u);
}

// A trailer /Size one above every object found, while the page names that
// number for its lost contents: the first new object must not become them.
TEST(OpenRebuild, NewObjectsSkipNamedNumbersAtTheTrailerSize) {
    const std::string cut =
        "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
        "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
        "3 0 obj\n<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>\nendobj\n"
        "xref\n0 0\ntrailer\n<< /Root 1 0 R /Size 4 >>\nstartxref\n9999\n%%EOF\n";
    auto d = testing::open_text(cut);
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(d->add(Object(Dict{})), 5u);
}

}  // namespace
}  // namespace dovel_cos::document

namespace dovel_cos::document {
namespace {

// Objects 1 to 3 (catalog, page tree, page) with a table whose /Size is 4;
// `moved` (2 or 3) gives that object's table entry the offset of object 1.
std::string three_objects(const std::string& kids, const std::string& contents, std::size_t moved = 0) {
    std::string s = "%PDF-1.4\n";
    const std::string bodies[] = {"<< /Type /Catalog /Pages 2 0 R >>",
                                  "<< /Type /Pages /Kids " + kids + " /Count 1 >>",
                                  "<< /Type /Page /Parent 2 0 R /Contents " + contents + " >>"};
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < 3; ++i) {
        at.push_back(s.size());
        s += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, bodies[i]);
    }
    if (moved >= 2 && moved <= 3) at[moved - 1] = at[0];
    const std::size_t xref = s.size();
    s += "xref\n0 4\n0000000000 65535 f \n";
    for (std::size_t a : at) s += fmt::format("{:010} 00000 n \n", a);
    return s + fmt::format("trailer\n<< /Root 1 0 R /Size 4 >>\nstartxref\n{}\n%%EOF\n", xref);
}

// A damaged file's references can name numbers at or above its /Size with
// a table that reads well: once an object naming such a number has been
// read or the reference followed, or once an object had to be looked for
// away from its table entry, new objects are numbered above every named
// number.
TEST(OpenTable, NewObjectsNeverTakeANamedNumber) {
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::uint32_t> read;  // followed before the new object
        std::uint32_t first_new;
    };
    const Case cases[] = {
        {"contents past /Size, followed", three_objects("[3 0 R]", "[4 0 R 6 0 R]"), {3, 4, 6}, 7},
        {"contents past /Size, the page read", three_objects("[3 0 R]", "[4 0 R 6 0 R]"), {3}, 7},
        {"contents past /Size, the page not read", three_objects("[3 0 R]", "[4 0 R 6 0 R]"), {}, 4},
        {"a misplaced page tree naming a lost page", three_objects("[3 0 R 8 0 R]", "[]", 2), {}, 9},
        {"a misplaced page naming lost contents", three_objects("[3 0 R]", "[8 0 R]", 3), {3}, 9},
    };
    for (const Case& c : cases) {
        auto d = open_text(c.file);
        ASSERT_TRUE(d) << c.name << ": " << d.error().message();
        EXPECT_TRUE(d->revisions && !d->revisions->empty()) << c.name << ": the table was read, not rebuilt";
        for (std::uint32_t n : c.read) (void)d->try_get(n);
        auto copy = *d;
        EXPECT_EQ(copy.add(Object(Dict{})), c.first_new) << c.name;
        EXPECT_EQ(d->add(Object(Dict{})), c.first_new) << c.name << " (the handle the copy was made from)";
    }
}

}  // namespace
}  // namespace dovel_cos::document
