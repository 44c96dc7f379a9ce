/*
 * Checks reading and writing of page streams on small documents built in memory. Page 0 is object
 * 3 in each of them, so read_page reads by index what the write tests then address as {3, 0}. The
 * tests look at the document's objects after a write, both the page's new /Contents and the stream
 * that was replaced.
 */
#include "edit/page_streams.h"

#include <gtest/gtest.h>

#include "edit/test_util.h"
#include "edit/text/lines.h"
#include "testing/pdf_builder.h"

namespace dovel_edit::page_streams {
namespace {

using dovel_cos::object::Object;
using dovel_edit::testing::bytes_of;
using dovel_edit::testing::flate;
using dovel_edit::testing::open_pdf;
using dovel_edit::testing::page_with;
using dovel_edit::testing::text_of;
using dovel_testing::PdfBuilder;

std::optional<PageStreams> read_page(const Document& doc) {
    auto page = text::lines::page_dict(doc, 0);
    EXPECT_TRUE(page);
    return PageStreams::read(doc, page->dict);
}

TEST(PageStreams, ReadsEveryFormOfContents) {
    // An empty want means that read must refuse the page, while an empty vector means that it
    // succeeds with no streams, as for a page without /Contents.
    struct Case {
        const char* name;
        PdfBuilder pdf;
        std::optional<std::vector<std::pair<std::uint32_t, std::string>>> want;
    };
    std::vector<Case> cases;
    cases.push_back({"none", PdfBuilder().object(1, "<</Type /Catalog /Pages 2 0 R>>")
                                 .object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>")
                                 .object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 9 9]>>"),
                     std::vector<std::pair<std::uint32_t, std::string>>{}});
    cases.push_back({"reference", page_with("4 0 R").stream(4, "", "q Q"),
                     std::vector<std::pair<std::uint32_t, std::string>>{{4, "q Q"}}});
    cases.push_back({"reference to an array",
                     page_with("6 0 R").object(6, "[4 0 R 5 0 R]").stream(4, "", "q").stream(5, "", "Q"),
                     std::vector<std::pair<std::uint32_t, std::string>>{{4, "q"}, {5, "Q"}}});
    // One bad entry refuses the whole page, even though stream 4 beside it is readable.
    cases.push_back({"a null in the array", page_with("[4 0 R null]").stream(4, "", "q"), std::nullopt});
    cases.push_back({"a missing object", page_with("[4 0 R 9 0 R]").stream(4, "", "q"), std::nullopt});
    cases.push_back({"a nested array", page_with("[4 0 R [4 0 R]]").stream(4, "", "q"), std::nullopt});
    // Only the first 20 bytes of the compressed data are kept, so the stream starts as Flate but
    // cannot decode whole.
    cases.push_back({"damaged Flate",
                     page_with("[4 0 R]").stream(4, "/Filter /FlateDecode",
                                                 flate(std::string(3000, 'x')).substr(0, 20)),
                     std::nullopt});
    for (auto& c : cases) {
        Document doc = open_pdf(c.pdf.build());
        auto got = read_page(doc);
        // Both sides must agree on success before either is dereferenced below.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
        if (!got) continue;
        ASSERT_EQ(got->streams.size(), c.want->size()) << c.name;
        ASSERT_EQ(got->data.size(), c.want->size()) << c.name;
        for (std::size_t i = 0; i < got->streams.size(); ++i) {
            EXPECT_EQ(got->streams[i].first.num, (*c.want)[i].first) << c.name;
            EXPECT_EQ(text_of(got->data[i]), (*c.want)[i].second) << c.name;
        }
    }
}

TEST(PageStreams, WritesOnlyChangedStreams) {
    Document doc = open_pdf(page_with("[4 0 R 5 0 R 6 0 R]")
                                .stream(4, "", "q")
                                .stream(5, "/Filter /FlateDecode /DL 3 /DVMark /Added", flate("2 w"))
                                .stream(6, "", "Q")
                                .build());
    auto ps = read_page(doc);
    ASSERT_TRUE(ps);
    // Each call writes through a temporary copy, because write consumes its object and ps is
    // needed again. A list that is empty, or holds only empty entries, reports false.
    EXPECT_EQ(*PageStreams(*ps).write(doc, {3, 0}, {}), false);
    EXPECT_EQ(*PageStreams(*ps).write(doc, {3, 0}, {std::nullopt, std::nullopt}), false);
    // Three streams but four entries: only position 1 changes, and the "x" at position 3 has no
    // stream and is ignored.
    std::vector<std::optional<Bytes>> changed = {std::nullopt, bytes_of("3 w"), std::nullopt, bytes_of("x")};
    auto r = std::move(*ps).write(doc, {3, 0}, changed);
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r);
    auto page = doc.resolve(Object::reference(3, 0));
    const auto* a = page->as_dict()->get("Contents")->as_array();
    ASSERT_TRUE(a);
    ASSERT_EQ(a->size(), 3u);
    EXPECT_EQ((*a)[0], Object::reference(4, 0));
    EXPECT_EQ((*a)[2], Object::reference(6, 0));
    const auto* s = doc.resolve((*a)[1])->as_stream();
    ASSERT_TRUE(s);
    EXPECT_EQ(text_of(*s->decoded()), "3 w");
    // DL described the length of the old decoded data, so it must not be carried to the new
    // stream, while the unrelated DVMark entry has to survive.
    EXPECT_FALSE(s->dict.contains("DL"));
    EXPECT_EQ(s->dict.name("DVMark"), "Added");
    // The new bytes went into another object; object 5 still holds its old content for whatever
    // else refers to it.
    EXPECT_EQ(text_of(*doc.resolve(Object::reference(5, 0))->as_stream()->decoded()), "2 w");
}

// A single stream is written back as a plain reference, even where /Contents was an array before.
TEST(PageStreams, OneElementArrayBecomesOneReference) {
    Document doc = open_pdf(page_with("[4 0 R]").stream(4, "", "q").build());
    auto ps = read_page(doc);
    ASSERT_TRUE(ps);
    ASSERT_TRUE(*std::move(*ps).write(doc, {3, 0}, {bytes_of("n")}));
    EXPECT_TRUE(doc.resolve(Object::reference(3, 0))->as_dict()->get("Contents")->as_ref());
}

// The streams come from the real page, but the write is aimed at object 7, an array. The failure
// must come back as an error that names that object.
TEST(PageStreams, APageReferenceNamingAnArrayIsNotADictionary) {
    Document doc = open_pdf(page_with("4 0 R").stream(4, "", "q").object(7, "[1 2]").build());
    auto ps = read_page(doc);
    auto r = std::move(*ps).write(doc, {7, 0}, {bytes_of("n")});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), dovel_cos::CosError::not_dictionary({7, 0}));
}

}  // namespace
}  // namespace dovel_edit::page_streams
