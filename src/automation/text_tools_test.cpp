// Page text for tools: cache use, request order, parallel extraction, and
// the text_extract tool's checks and answer.
#include "automation/text_tools.h"

#include <gtest/gtest.h>

#include "render/raster.h"
#include "testing/pdf_builder.h"

namespace dovel_automation {
namespace {

using nlohmann::json;

// Pages showing "Page n" in Helvetica.
std::shared_ptr<const std::vector<std::uint8_t>> text_pdf(int pages) {
    dovel_testing::PdfBuilder b;
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(10 + 2 * i) + " 0 R ";
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " /MediaBox [0 0 612 792] >>");
    b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 0; i < pages; ++i) {
        const auto n = static_cast<std::uint32_t>(10 + 2 * i);
        b.object(n, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F 3 0 R >> >> /Contents " +
                        std::to_string(n + 1) + " 0 R >>");
        b.stream(n + 1, "", "BT /F 12 Tf 72 700 Td (Page " + std::to_string(i + 1) + ") Tj ET");
    }
    const std::string text = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

DocId open(Automation& a, int pages) {
    auto id = a.session().open("t.pdf", std::nullopt, text_pdf(pages), std::nullopt);
    EXPECT_TRUE(id);
    return id ? *id : 0;
}

std::string text_of(const text_tools::PageResult& r) {
    if (const auto* m = std::get_if<std::string>(&r)) return "error: " + *m;
    return std::get<text_cache::SharedText>(r)->plain_text();
}

TEST(PageTextResults, OrderRepeatsRangeAndCache) {
    Automation a;
    const DocId id = open(a, 3);
    auto r = text_tools::page_text_results(a, id, {2, 0, 2, 3});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 4u);
    EXPECT_EQ(text_of((*r)[0]), "Page 3");
    EXPECT_EQ(text_of((*r)[1]), "Page 1");
    EXPECT_EQ(std::get<text_cache::SharedText>((*r)[0]), std::get<text_cache::SharedText>((*r)[2]));
    EXPECT_EQ(text_of((*r)[3]), "error: page is out of range");
    EXPECT_EQ(a.text_cache().size(), 2u);
    // A second request answers from the cache: the same shared text.
    auto again = text_tools::page_text_results(a, id, {2});
    ASSERT_TRUE(again);
    EXPECT_EQ(std::get<text_cache::SharedText>((*again)[0]), std::get<text_cache::SharedText>((*r)[0]));
    EXPECT_FALSE(text_tools::page_text_results(a, id + 100, {0}));
    auto strict = text_tools::page_texts(a, id, {0, 3});
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error().text(), "page 4: page is out of range");
}

TEST(PageTextResults, ManyMissingPagesInParallel) {
    Automation a;
    const DocId id = open(a, 20);
    std::vector<std::uint64_t> pages;
    for (std::uint64_t i = 20; i-- > 0;) pages.push_back(i);
    auto r = text_tools::page_texts(a, id, pages);
    ASSERT_TRUE(r) << r.error().text();
    for (std::size_t i = 0; i < pages.size(); ++i) EXPECT_EQ((*r)[i]->plain_text(), "Page " + std::to_string(pages[i] + 1));
    EXPECT_EQ(a.text_cache().size(), 20u);
}

// An allocation failure while one page's text is read, on a worker or on
// the calling thread, fails that page alone: the worker goes on with the
// next pages, and the failed page is not cached.
TEST(PageTextResults, AllocationFailureOnOnePage) {
    struct Restore {
        ~Restore() { dovel_render::raster::inject_text_fault(std::nullopt); }
    } restore;
    dovel_render::raster::inject_text_fault(5);
    for (const int pages : {20, 7}) {  // in parallel, then on the calling thread
        Automation a;
        const DocId id = open(a, pages);
        std::vector<std::uint64_t> all;
        for (int i = 0; i < pages; ++i) all.push_back(static_cast<std::uint64_t>(i));
        auto r = text_tools::page_text_results(a, id, all);
        ASSERT_TRUE(r);
        for (int i = 0; i < pages; ++i) {
            const std::string want = i == 5 ? "error: text extraction crashed on page 6: std::bad_alloc"
                                            : "Page " + std::to_string(i + 1);
            EXPECT_EQ(text_of((*r)[static_cast<std::size_t>(i)]), want) << pages;
        }
        EXPECT_EQ(a.text_cache().size(), static_cast<std::size_t>(pages - 1));
        auto strict = text_tools::page_texts(a, id, {5});
        ASSERT_FALSE(strict);
        EXPECT_EQ(strict.error().text(), "page 6: text extraction crashed on page 6: std::bad_alloc");
    }
}

TEST(TextExtractTool, ChecksAndAnswer) {
    Automation a;
    const DocId id = open(a, 3);
    struct Case {
        json args;
        std::string want;  // the JSON answer, or the error text
    };
    const Case cases[] = {
        {{{"doc", id}}, R"({"pages":[{"page":1,"text":"Page 1"},{"page":2,"text":"Page 2"},{"page":3,"text":"Page 3"}]})"},
        {{{"doc", id}, {"pages", {3, 1, 3}}},
         R"({"pages":[{"page":3,"text":"Page 3"},{"page":1,"text":"Page 1"},{"page":3,"text":"Page 3"}]})"},
        {{{"doc", id}, {"format", nullptr}, {"pages", {2}}}, R"({"pages":[{"page":2,"text":"Page 2"}]})"},
        {{{"doc", id}, {"format", 3}}, "format must be a string"},
        {{{"doc", 999}, {"format", "HTML"}}, "format must be \"text\" or \"html\", not \"HTML\""},
        {{{"doc", id}, {"rect", {1, 2, 3}}}, "rect must be an array of 4 numbers"},
        {{{"doc", id}, {"rect", {1, 2, 3, 4}}}, "text_extract: \"rect\" needs column text, which this build lacks"},
        {{{"doc", id}, {"format", "html"}}, "text_extract: \"html\" needs the rich copy, which this build lacks"},
        // Each page may come four times, no more; the count comes first.
        {{{"doc", id}, {"pages", std::vector<int>(12, 3)}},
         R"({"pages":[)" + [] {
             std::string list;
             for (int i = 0; i < 12; ++i) list += std::string(i ? "," : "") + R"({"page":3,"text":"Page 3"})";
             return list;
         }() + "]}"},
        {{{"doc", id}, {"pages", std::vector<int>(13, 3)}},
         "pages lists 13 entries; at most 12 (4 times the page count) are allowed"},
        {{{"doc", id}, {"pages", std::vector<int>(13, 9)}},
         "pages lists 13 entries; at most 12 (4 times the page count) are allowed"},
    };
    for (const auto& c : cases) {
        auto r = text_tools::text_extract(a, "text_extract", c.args);
        const std::string got = r ? std::get<json>(r->front()).dump() : r.error().text();
        EXPECT_EQ(got, c.want) << c.args.dump();
    }
}

// The answer's text is capped: past the cap the call fails with one line
// naming it, at the cap it is answered.
TEST(TextExtractTool, TextCap) {
    Automation a;
    const DocId id = open(a, 3);
    const json all = {{"doc", id}};  // "Page 1" "Page 2" "Page 3": 18 bytes of text
    auto at = text_tools::text_extract_within(a, all, 18);
    ASSERT_TRUE(at);
    auto past = text_tools::text_extract_within(a, all, 17);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().text(), "the text of these pages exceeds the limit of one call (17 bytes); ask for fewer pages");
}

}  // namespace
}  // namespace dovel_automation
