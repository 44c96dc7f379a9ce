// Page text for tools: cache use, request order, parallel extraction, and
// the text_extract tool's checks and answer.
#include "automation/text_tools.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

#include "platform/cpu.h"
#include "render/raster.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace dovel_automation {
namespace text_tools_test {

using nlohmann::json;

// Pages showing "Page n" in Helvetica.
std::shared_ptr<const std::vector<std::uint8_t>> text_pdf(int pages) {
    dovel_testing::PdfBuilder b;
    std::string kids;
    // Page i is object 10 + 2i and its content stream the object after it, so the kids can be
    // named before any page is written. Three pages give "10 0 R 12 0 R 14 0 R", clear of the
    // fixed objects 1 to 3.
    for (int i = 0; i < pages; ++i) kids += std::to_string(10 + 2 * i) + " 0 R ";
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // The media box sits on the page tree node and is inherited by the pages. With a height of
    // 792, the baseline at y 700 lies 92 points below the top, which the rect cases further down
    // depend on.
    b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " /MediaBox [0 0 612 792] >>");
    b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 0; i < pages; ++i) {
        const auto n = static_cast<std::uint32_t>(10 + 2 * i);
        b.object(n, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F 3 0 R >> >> /Contents " +
                        std::to_string(n + 1) + " 0 R >>");
        // The shown number is i + 1, so 0-based page 2 of a request reads "Page 3".
        b.stream(n + 1, "", "BT /F 12 Tf 72 700 Td (Page " + std::to_string(i + 1) + ") Tj ET");
    }
    const std::string text = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

DocId open(Automation& a, int pages) {
    auto id = a.session().open("t.pdf", std::nullopt, text_pdf(pages), std::nullopt);
    // A gtest ASSERT returns without a value and so can't stand in a function that returns an id.
    // A failed open is recorded here and the test goes on with id 0.
    EXPECT_TRUE(id);
    return id ? *id : 0;
}

// Flattens a result to one string, so that a page's text and its failure can be compared alike.
// The variant has two alternatives, so once the string is ruled out the `std::get` can't throw.
std::string text_of(const text_tools::PageResult& r) {
    if (const auto* m = std::get_if<std::string>(&r)) return "error: " + *m;
    return std::get<text_cache::SharedText>(r)->plain_text();
}

TEST(PageTextResults, OrderRepeatsRangeAndCache) {
    Automation a;
    const DocId id = open(a, 3);
    // Indexes are 0-based: 3 is one past the last page. The request mixes descending order, a
    // repeat and a bad index, and gets four results because a page's failure fills its own slot
    // and leaves the others alone.
    auto r = text_tools::page_text_results(a, id, {2, 0, 2, 3});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 4u);
    EXPECT_EQ(text_of((*r)[0]), "Page 3");
    EXPECT_EQ(text_of((*r)[1]), "Page 1");
    EXPECT_EQ(std::get<text_cache::SharedText>((*r)[0]), std::get<text_cache::SharedText>((*r)[2]));
    EXPECT_EQ(text_of((*r)[3]), "error: page is out of range");
    // Pages 2 and 0 are cached once although page 2 was asked for twice, and the out-of-range
    // failure leaves no entry.
    EXPECT_EQ(a.text_cache().size(), 2u);
    // A second request answers from the cache: the same shared text.
    auto again = text_tools::page_text_results(a, id, {2});
    ASSERT_TRUE(again);
    EXPECT_EQ(std::get<text_cache::SharedText>((*again)[0]), std::get<text_cache::SharedText>((*r)[0]));
    // An unknown document fails the call as a whole, while an unknown page fails one result.
    EXPECT_FALSE(text_tools::page_text_results(a, id + 100, {0}));
    // The strict form gives up the good text of page 0 because index 3 fails, and its message
    // counts from 1, hence "page 4".
    auto strict = text_tools::page_texts(a, id, {0, 3});
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error().text(), "page 4: page is out of range");
}

// A document `doc_open` holds on its file (mapped where the file can be
// leased) keeps its pages' text between calls as well.
TEST(PageTextResults, CacheHoldsForADocumentOpenedFromItsFile) {
    dovel_testing::TempDir dir;
    const auto path = dir / "t.pdf";
    const auto bytes = text_pdf(3);
    ASSERT_TRUE(dovel_testing::write_file(path, bytes->data(), bytes->size()));
    Automation a;
    // Opened through the tool and not with `session().open`, which the other tests hand their
    // bytes directly, so the document here rests on the file in the temporary directory.
    auto opened = a.call("doc_open", {{"path", path.string()}});
    ASSERT_TRUE(opened) << opened.error().text();
    const DocId id = std::get<json>(opened->front())["doc"].get<DocId>();
    auto first = text_tools::page_text_results(a, id, {2});
    ASSERT_TRUE(first);
    EXPECT_EQ(text_of((*first)[0]), "Page 3");
    auto again = text_tools::page_text_results(a, id, {2});
    ASSERT_TRUE(again);
    // Compares the shared texts themselves and not their characters: a page extracted a second
    // time would read the same but be another object.
    EXPECT_EQ(std::get<text_cache::SharedText>((*again)[0]), std::get<text_cache::SharedText>((*first)[0]));
}

TEST(PageTextResults, ManyMissingPagesInParallel) {
    Automation a;
    const DocId id = open(a, 20);
    std::vector<std::uint64_t> pages;
    // The test runs before the decrement, so the unsigned counter yields 19 down to 0 and the loop
    // ends without using a wrapped value. The descending order shows that results are placed by
    // request position, not by page number or by which worker finishes first.
    for (std::uint64_t i = 20; i-- > 0;) pages.push_back(i);
    auto r = text_tools::page_texts(a, id, pages);
    ASSERT_TRUE(r) << r.error().text();
    for (std::size_t i = 0; i < pages.size(); ++i) EXPECT_EQ((*r)[i]->plain_text(), "Page " + std::to_string(pages[i] + 1));
    // Twenty missing pages are above the threshold of 8, so with two or more processors they come
    // from several workers, and all of them must still reach the cache.
    EXPECT_EQ(a.text_cache().size(), 20u);
}

// Workers are started only for the processors the calling thread may run
// on: confined to one, it extracts every page itself with one renderer.
TEST(PageTextResults, WorkersOnlyForTheProcessorsTheThreadMayUse) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // Process id 0 means the calling thread. Its mask may be smaller than the machine, for example
    // in a container, so the expected counts are taken from it and not from the hardware.
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    const unsigned count = static_cast<unsigned>(CPU_COUNT(&allowed));
    EXPECT_EQ(dovel_platform::usable_processor_count(), count);
    // Starts from a fresh `Automation` on each call, so the idle renderers counted at the end are
    // those this one request used and gave back. Twenty pages are enough to keep eight workers
    // from being limited by the work.
    auto idle_after_twenty_pages = [] {
        Automation a;
        const DocId id = open(a, 20);
        std::vector<std::uint64_t> pages;
        for (std::uint64_t i = 0; i < 20; ++i) pages.push_back(i);
        auto r = text_tools::page_texts(a, id, pages);
        EXPECT_TRUE(r);
        if (r) {
            for (std::size_t i = 0; i < pages.size(); ++i) EXPECT_EQ((*r)[i]->plain_text(), "Page " + std::to_string(i + 1));
        }
        return a.text_cache().idle_renderers(id);
    };
    // Four usable processors should leave 4 renderers and sixteen should leave 8, the worker cap.
    // With a single processor this check is skipped, since the confined run below covers that
    // case.
    if (count >= 2) { EXPECT_EQ(idle_after_twenty_pages(), std::min(count, text_tools::kMaxWorkers)); }
    unsigned confined_count = 0;
    std::size_t confined_idle = 0;
    // Affinity belongs to a thread, so narrowing it on a thread of its own leaves the test
    // runner's mask as it was for the tests that follow.
    std::thread confined([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        // Takes the first processor the mask already allows. A fixed choice such as processor 0
        // could lie outside the allowed set, and the kernel would then refuse the new mask.
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &allowed)) {
                CPU_SET(c, &one);
                break;
            }
        // Leaving early keeps both counts at 0, so the expectations after the join fail instead of
        // passing without having been tried.
        if (::sched_setaffinity(0, sizeof one, &one) != 0) return;
        confined_count = dovel_platform::usable_processor_count();
        confined_idle = idle_after_twenty_pages();
    });
    // The join has to come before the counts are read: the thread writes them through references,
    // without any other synchronisation.
    confined.join();
    EXPECT_EQ(confined_count, 1u);
    EXPECT_EQ(confined_idle, 1u);
}

// An allocation failure while one page's text is read, on a worker or on
// the calling thread, fails that page alone: the worker goes on with the
// next pages, and the failed page is not cached.
TEST(PageTextResults, AllocationFailureOnOnePage) {
    // Clears the injected fault when the test ends, also when an ASSERT returns early. The fault
    // is set outside any `Automation`, so it would otherwise stay on for later tests.
    struct Restore {
        ~Restore() { dovel_render::raster::inject_text_fault(std::nullopt); }
    } restore;
    // The fault is set by 0-based page index: 5 is the page that the messages call page 6.
    dovel_render::raster::inject_text_fault(5);
    // Chosen around the parallel threshold of 8 pages: 20 lies above it and 7 below, and both
    // documents contain page index 5.
    for (const int pages : {20, 7}) {  // in parallel, then on the calling thread
        Automation a;
        const DocId id = open(a, pages);
        std::vector<std::uint64_t> all;
        for (int i = 0; i < pages; ++i) all.push_back(static_cast<std::uint64_t>(i));
        auto r = text_tools::page_text_results(a, id, all);
        ASSERT_TRUE(r);
        for (int i = 0; i < pages; ++i) {
            const std::string want = i == 5 ? "error: text extraction on page 6: the work needed more memory than the process may use"
                                            : "Page " + std::to_string(i + 1);
            EXPECT_EQ(text_of((*r)[static_cast<std::size_t>(i)]), want) << pages;
        }
        // 19 of 20 texts, then 6 of 7: the pages read after the failed one are cached as usual.
        EXPECT_EQ(a.text_cache().size(), static_cast<std::size_t>(pages - 1));
        // The failed page was not cached, so it is read again and meets the fault again. The
        // number appears twice in the message because `page_texts` puts its own "page 6: " before
        // a failure text that already names the page.
        auto strict = text_tools::page_texts(a, id, {5});
        ASSERT_FALSE(strict);
        EXPECT_EQ(strict.error().text(), "page 6: text extraction on page 6: the work needed more memory than the process may use");
    }
}

TEST(TextExtractTool, ChecksAndAnswer) {
    Automation a;
    const DocId id = open(a, 3);
    struct Case {
        json args;
        std::string want;  // the JSON answer, or the error text
    };
    // Answers are compared as dumped JSON, whose keys come out in alphabetical order. No "pages"
    // means all pages, and a null "format" counts as absent. The format is checked before the
    // document is looked up, so document 999 with "HTML" reports the format. A rect with swapped
    // corners selects the same area, and one ending at x 60, left of the text at 72, still lists
    // the page, with empty text.
    const Case cases[] = {
        {{{"doc", id}}, R"({"pages":[{"page":1,"text":"Page 1"},{"page":2,"text":"Page 2"},{"page":3,"text":"Page 3"}]})"},
        {{{"doc", id}, {"pages", {3, 1, 3}}},
         R"({"pages":[{"page":3,"text":"Page 3"},{"page":1,"text":"Page 1"},{"page":3,"text":"Page 3"}]})"},
        {{{"doc", id}, {"format", nullptr}, {"pages", {2}}}, R"({"pages":[{"page":2,"text":"Page 2"}]})"},
        {{{"doc", id}, {"format", 3}}, "format must be a string"},
        {{{"doc", 999}, {"format", "HTML"}}, "format must be \"text\" or \"html\", not \"HTML\""},
        {{{"doc", id}, {"rect", {1, 2, 3}}}, "rect must be an array of 4 numbers"},
        {{{"doc", id}, {"rect", {1, 2, 3, "4"}}}, "rect must be an array of 4 numbers"},
        // "Page n" stands at x 72, baseline 92 points from the top.
        {{{"doc", id}, {"pages", {2}}, {"rect", {0, 0, 612, 792}}}, R"({"pages":[{"page":2,"text":"Page 2"}]})"},
        {{{"doc", id}, {"pages", {2}}, {"rect", {612, 792, 0, 0}}}, R"({"pages":[{"page":2,"text":"Page 2"}]})"},
        {{{"doc", id}, {"pages", {1}}, {"rect", {0, 0, 60, 792}}}, R"({"pages":[{"page":1,"text":""}]})"},
        {{{"doc", id}, {"format", "html"}, {"pages", {2}}},
         R"({"html_truncated":false,"pages":[{"html":"<p style=\"margin:0\"><span style=\"font-family:'Helvetica';)"
         R"(font-size:12pt\">Page 2</span></p>\n","page":2,"styles_incomplete":false,"text":"Page 2"}]})"},
        {{{"doc", id}, {"format", "html"}, {"pages", {1}}, {"rect", {0, 0, 60, 792}}},
         R"({"html_truncated":false,"pages":[{"html":"","page":1,"styles_incomplete":false,"text":""}]})"},
        // Each page may come four times, no more; the count comes first.
        {{{"doc", id}, {"pages", std::vector<int>(12, 3)}},
         R"({"pages":[)" + [] {
             // Writes the twelve equal entries of the largest allowed list, 4 times 3 pages, with
             // a comma before all but the first.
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
    // The cap is inclusive: three texts of 6 bytes fit in 18. With 17 the whole call fails, and no
    // shortened text is returned.
    auto at = text_tools::text_extract_within(a, all, 18);
    ASSERT_TRUE(at);
    auto past = text_tools::text_extract_within(a, all, 17);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().text(), "the text of these pages exceeds the limit of one call (17 bytes); ask for fewer pages");
}

// Pages with the given content streams, in Helvetica.
std::shared_ptr<const std::vector<std::uint8_t>> pages_pdf(const std::vector<std::string>& contents) {
    // One page per content stream. The streams select the font as /F, the name the tests' content
    // strings use.
    const std::string text = dovel_testing::PdfBuilder::helvetica_pages(contents).build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// The answer in brief: pages of the matches, "next", "complete" and
// "stopped_at_limit"; or the error text.
std::string find_summary(Automation& a, const json& args) {
    auto r = text_tools::text_find(a, "text_find", args);
    if (!r) return r.error().text();
    const json& out = std::get<json>(r->front());
    std::string s = "count=" + std::to_string(out["count"].get<int>()) + " pages=";
    // Page numbers are joined without a separator: "123" beside count=3 is one match on each of
    // pages 1, 2 and 3, while "40" beside count=1 is page 40. Read the two parts together.
    for (const auto& m : out["matches"]) s += std::to_string(m["page"].get<int>());
    // "next" is left out when the search is complete. Its dump sorts the keys, so "skip" comes
    // before "start_page" in the expected strings.
    if (out.contains("next")) s += " next=" + out["next"].dump();
    s += out["complete"].get<bool>() ? " complete" : " incomplete";
    // The key is in the answer when the call asked for "stop_at_limit", so summaries of other
    // calls end with the word complete or incomplete.
    if (out.contains("stopped_at_limit")) s += out["stopped_at_limit"].get<bool>() ? " stopped" : " ran";
    return s;
}

TEST(TextFindTool, ArgumentsLimitsAndContinuation) {
    Automation a;
    const DocId id = open(a, 3);
    // With limit 3 and exactly three matches the answer is complete, because the search looks on
    // for a further match and finds none. With "stop_at_limit" it ends at the third match without
    // looking, so it answers incomplete and resumes on page 3 after skipping 1. With limit 2 the
    // further match is found on page 3, hence start_page 3 and skip 0.
    struct Case {
        json args;
        std::string want;
    } cases[] = {
        {{{"doc", id}, {"query", "PAGE"}}, "count=3 pages=123 complete"},
        {{{"doc", id}, {"query", "page"}, {"limit", 3}}, "count=3 pages=123 complete"},
        {{{"doc", id}, {"query", "page"}, {"limit", 2}}, R"(count=2 pages=12 next={"skip":0,"start_page":3} incomplete)"},
        {{{"doc", id}, {"query", "page"}, {"limit", 0}}, R"(count=1 pages=1 next={"skip":0,"start_page":2} incomplete)"},
        {{{"doc", id}, {"query", "page"}, {"limit", -5}}, R"(count=1 pages=1 next={"skip":0,"start_page":2} incomplete)"},
        {{{"doc", id}, {"query", "page"}, {"limit", 2.5}}, "limit must be an integer"},
        {{{"doc", id}, {"query", "page"}, {"limit", "2"}}, "limit must be an integer"},
        {{{"doc", id}, {"query", "page"}, {"start_page", 0}}, "start_page 0 is out of range: the document has 3 pages"},
        {{{"doc", id}, {"query", "page"}, {"start_page", 4}}, "start_page 4 is out of range: the document has 3 pages"},
        {{{"doc", id}, {"query", "page"}, {"start_page", nullptr}}, "count=3 pages=123 complete"},
        {{{"doc", id}, {"query", "page"}, {"start_page", 2}}, "count=2 pages=23 complete"},
        {{{"doc", id}, {"query", "page"}, {"skip", 1}}, "count=2 pages=23 complete"},
        {{{"doc", id}, {"query", "page"}, {"skip", -1}}, "count=3 pages=123 complete"},
        {{{"doc", id}, {"query", "page"}, {"start_page", 3}, {"skip", 1}}, "count=0 pages= complete"},
        {{{"doc", id}, {"query", "page"}, {"limit", 3}, {"stop_at_limit", true}},
         R"(count=3 pages=123 next={"skip":1,"start_page":3} incomplete stopped)"},
        {{{"doc", id}, {"query", "page"}, {"start_page", 3}, {"skip", 1}, {"stop_at_limit", true}},
         "count=0 pages= complete ran"},
        {{{"doc", id}, {"query", "page"}, {"stop_at_limit", "yes"}}, "stop_at_limit must be true or false"},
        {{{"doc", id}, {"query", "page"}, {"skip", "x"}}, "skip must be an integer"},
        {{{"doc", id}, {"query", " \t "}}, "count=0 pages= complete"},
        {{{"doc", id}, {"query", "\u200b\u00ad"}}, "count=0 pages= complete"},
        {{{"doc", id}}, "missing argument query"},
        {{{"doc", id}, {"query", 3}}, "query must be a string"},
        // Argument order: the limit's error comes before the start page's.
        {{{"doc", id}, {"query", "page"}, {"limit", "x"}, {"start_page", 0}}, "limit must be an integer"},
    };
    // Numbers out of range are treated in two ways: a limit of 0 or -5 acts as 1 and a skip of -1
    // as 0, but a start page outside 1 to 3 is an error. Values of the wrong type are refused, 2.5
    // included. A query of blanks or ignorable characters alone is valid and finds nothing.
    for (const auto& c : cases) EXPECT_EQ(find_summary(a, c.args), c.want) << c.args.dump();
}

TEST(TextFindTool, EmptyDocumentAndAnswerKeys) {
    Automation a;
    auto id = a.session().open("t.pdf", std::nullopt, pages_pdf({"BT /F 12 Tf 72 700 Td (hello) Tj ET"}), std::nullopt);
    ASSERT_TRUE(id);
    // The leading space and the capital don't prevent the match with "hello", yet the answer must
    // repeat the query as it was given.
    auto r = text_tools::text_find(a, "text_find", {{"doc", *id}, {"query", " Hello"}});
    ASSERT_TRUE(r);
    const json& out = std::get<json>(r->front());
    // Collecting the keys catches added ones as well as lost ones. They iterate in alphabetical
    // order, so the expected list is sorted; "next" and "stopped_at_limit" are absent because the
    // search completed and didn't ask to stop.
    std::vector<std::string> keys;
    for (auto it = out.begin(); it != out.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"complete", "count", "matches", "query", "warning_count", "warnings",
                                              "warnings_truncated"}));
    EXPECT_EQ(out["query"], " Hello");
    ASSERT_EQ(out["matches"].size(), 1u);
    EXPECT_EQ(out["matches"][0]["text"], "hello");
    ASSERT_EQ(out["matches"][0]["rects"].size(), 1u);
    EXPECT_EQ(out["matches"][0]["rects"][0].size(), 4u);
}

TEST(TextFindTool, MatchAcrossLines) {
    Automation a;
    auto id = a.session().open(
        "t.pdf", std::nullopt,
        pages_pdf({"BT /F 12 Tf 72 700 Td (say hello) Tj 0 -14 Td (world now) Tj ET"}), std::nullopt);
    ASSERT_TRUE(id);
    // The query's space has to match the line break between the two rows, which are 14 points
    // apart.
    auto r = text_tools::text_find(a, "text_find", {{"doc", *id}, {"query", "hello world"}});
    ASSERT_TRUE(r);
    const json& out = std::get<json>(r->front());
    ASSERT_EQ(out["count"], 1);
    // The match keeps the page's own line break instead of the query's space, and has one
    // rectangle for each of the two lines it touches.
    EXPECT_EQ(out["matches"][0]["text"], "hello\nworld");
    EXPECT_EQ(out["matches"][0]["rects"].size(), 2u);
}

TEST(TextFindTool, SearchesTheDocumentAsEdited) {
    // Searched before and after an edit: the second search reads the
    // edited page, not the file the document was opened from.
    Automation a;
    auto id = a.session().open("t.pdf", std::nullopt, pages_pdf({"BT /F 12 Tf 72 700 Td (old words) Tj ET"}),
                               std::nullopt);
    ASSERT_TRUE(id);
    // This first search is needed for the test to mean anything: it has the old text read, so the
    // search after the edit would show a stale cache.
    EXPECT_EQ(find_summary(a, {{"doc", *id}, {"query", "old"}}), "count=1 pages=1 complete");
    // Goes through the tool, as a caller would, and names the page and line counting from 1.
    ASSERT_TRUE(a.call("text_edit", {{"doc", *id}, {"page", 1}, {"line", 1}, {"text", "new words"}}));
    EXPECT_EQ(find_summary(a, {{"doc", *id}, {"query", "old"}}), "count=0 pages= complete");
    EXPECT_EQ(find_summary(a, {{"doc", *id}, {"query", "new"}}), "count=1 pages=1 complete");
    // And back after an undo.
    ASSERT_TRUE(a.call("edit_undo", {{"doc", *id}}));
    EXPECT_EQ(find_summary(a, {{"doc", *id}, {"query", "old"}}), "count=1 pages=1 complete");
}

// A call returns at most 10,000 matches whatever the limit, and "next"
// resumes after them.
TEST(TextFindTool, MatchesOfOneCallAreCapped) {
    // The ' operator moves down by the leading of 5 before it shows a string, so the rows don't
    // overlap. 101 rows from y 780 end at 780 - 505 = 275, still above the bottom of the page.
    std::string content = "BT /F 4 Tf 10 780 Td 5 TL";
    for (int line = 0; line < 100; ++line) {
        content += " (";
        for (int i = 0; i < 100; ++i) content += "x ";
        content += ") '";
    }
    // 100 rows of 100 give 10,000 matches; this single x is the 10,001st, one more than a call may
    // return.
    content += " (x) ' ET";
    Automation a;
    auto id = a.session().open("t.pdf", std::nullopt, pages_pdf({content}), std::nullopt);
    ASSERT_TRUE(id);
    // A limit above the cap is lowered to it without an error.
    auto r = text_tools::text_find(a, "text_find", {{"doc", *id}, {"query", "x"}, {"limit", 1000000}});
    ASSERT_TRUE(r);
    const json& out = std::get<json>(r->front());
    EXPECT_EQ(out["count"], text_tools::kMaxFindMatches);
    // All matches are on one page, so the continuation stays on page 1 and skips the 10,000
    // already returned.
    EXPECT_EQ(out["next"], (json{{"start_page", 1}, {"skip", 10000}}));
    EXPECT_EQ(out["complete"], false);
    // Feeding "next" back in yields the one match left, with nothing repeated or lost.
    EXPECT_EQ(find_summary(a, {{"doc", *id}, {"query", "x"}, {"start_page", 1}, {"skip", 10000}}),
              "count=1 pages=1 complete");
}

// Queries of 16 MiB, of ignorables only and of white space only find
// nothing on any page and read every page once.
TEST(TextFindTool, HugeAndEmptyQueries) {
    Automation a;
    const DocId id = open(a, 40);
    // 16 shifted left by 20 is 16,777,216 bytes.
    constexpr std::size_t kBig = 16u << 20;
    // The zero-width space takes 3 bytes in UTF-8, so the loop stops slightly past the target, at
    // 5,592,406 characters or 16,777,218 bytes.
    std::string zero_width;
    while (zero_width.size() < kBig) zero_width += "\xE2\x80\x8B";
    // The run of "e" starts to match in the word "Page" on all 40 pages and then fails, while the
    // other two queries have nothing left to search for.
    for (const std::string& query : {std::string(kBig, 'e'), zero_width, std::string(kBig, ' ')})
        EXPECT_EQ(find_summary(a, {{"doc", id}, {"query", query}}), "count=0 pages= complete");
    // An ordinary query still works afterwards. Its match lies on the last page, beyond the first
    // batch of 8, so the search has to go through further batches to reach it.
    EXPECT_EQ(find_summary(a, {{"doc", id}, {"query", "page 40"}}), "count=1 pages=40 complete");
}

// Renderers come back for the next call on the same bytes, share one
// opened document, and are dropped when the bytes change.
TEST(TextCacheRenderers, KeptBetweenCallsOfTheSameBytes) {
    // Uses the cache alone, without a session, so the test picks the document id 1 and passes the
    // bytes itself.
    text_cache::TextCache cache;
    const auto bytes = text_pdf(2), other = text_pdf(3);
    auto first = cache.take_renderers(1, bytes, std::nullopt, 3);
    ASSERT_EQ(first.size(), 3u);
    ASSERT_NE(first[0]->document(), nullptr);
    // Three renderers were asked for, but the bytes are opened once and the document is shared
    // among them.
    EXPECT_EQ(first[1]->document(), first[0]->document());
    EXPECT_EQ(first[2]->page_count(), 2u);
    // Remembers the renderer's address before the vector is moved into the cache; ownership passes
    // to the cache with `give_back`.
    const auto* kept = first[0].get();
    cache.give_back(1, bytes, std::move(first));
    auto again = cache.take_renderers(1, bytes, std::nullopt, 1);
    ASSERT_EQ(again.size(), 1u);
    // Which of the three idle renderers comes back is not fixed, so another one passes too,
    // provided it stands on the same opened document.
    EXPECT_TRUE(again[0].get() == kept || again[0]->document() == kept->document());
    cache.give_back(1, bytes, std::move(again));
    // Tells the cache that document 1 now has other bytes. The page count of 3 below, not 2, shows
    // that no renderer of the old bytes was handed out.
    cache.invalidate(1, other);
    auto fresh = cache.take_renderers(1, other, std::nullopt, 1);
    EXPECT_EQ(fresh[0]->page_count(), 3u);
}

TEST(Utf8Prefix, Table) {
    const std::string e_acute = "\xC3\xA9";
    // "ab" plus the accented letter is 4 bytes, so a cap of 3 would cut the letter in half and the
    // prefix falls back to 2. The same letter alone under a cap of 1 leaves an empty prefix, while
    // text that fits the cap exactly is kept whole.
    struct Case {
        std::string text;
        std::size_t cap;
        std::size_t want;
    } cases[] = {
        {"abc", 3, 3}, {"abcd", 3, 3}, {"ab" + e_acute, 3, 2}, {"ab" + e_acute, 4, 4}, {"", 0, 0}, {e_acute, 1, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(text_tools::utf8_prefix(c.text, c.cap).size(), c.want) << c.text;
}

}  // namespace text_tools_test
}  // namespace dovel_automation

namespace dovel_automation {
namespace text_tools_test {

// A page of two paragraphs, the first of two rows; the media box is offset
// so that view rectangles differ from user space.
std::shared_ptr<const std::vector<std::uint8_t>> paragraphs_pdf(std::string_view content) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F 4 0 R >> >> "
                "/Contents 5 0 R >>");
    b.object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.stream(5, "", content);
    const std::string text = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// T* moves down by the leading of 12, so the first two rows stand at 700 and 688 and form one
// paragraph. The third, at 600 and twice the size, becomes its own: three lines in two paragraphs.
constexpr const char* kTwoParagraphs =
    "BT /F 10 Tf 12 TL 100 700 Td (first row) Tj T* (second row) Tj ET "
    "BT /F 20 Tf 100 600 Td (Apart) Tj ET";

// The prefix on failures keeps them apart from any JSON answer, so one string comparison covers
// both outcomes.
std::string answer(const Output& r) { return r ? std::get<json>(r->front()).dump() : "error: " + r.error().text(); }

TEST(TextLinesTool, RowsOfLines) {
    Automation a;
    auto id = a.session().open("p.pdf", std::nullopt, paragraphs_pdf(kTwoParagraphs), std::nullopt);
    ASSERT_TRUE(id);
    auto r = a.call("text_lines", {{"doc", *id}, {"page", 1}});
    ASSERT_TRUE(r) << r.error().text();
    const json& out = std::get<json>(r->front());
    EXPECT_EQ(out["page"], 1);
    EXPECT_EQ(out["count"], 3);
    ASSERT_EQ(out["lines"].size(), 3u);
    const json& first = out["lines"][0];
    EXPECT_EQ(first["font"], "Helvetica");
    EXPECT_EQ(first["line"], 1);
    EXPECT_EQ(first["size"], 10);
    EXPECT_EQ(first["text"], "first row");
    // View space: y from the top of the 800-point page.
    EXPECT_EQ(first["rect"][0], 100);
    // The baseline is at 800 - 700 = 100 in view space. The rectangle's second number is its top
    // and the fourth its bottom, so the baseline must lie between them; the exact edges depend on
    // font metrics and are not fixed here.
    EXPECT_LT(first["rect"][1].get<double>(), 100);
    EXPECT_GT(first["rect"][3].get<double>(), 100);
    EXPECT_EQ(out["lines"][2]["size"], 20);
    struct Case {
        json args;
        const char* want;
    };
    const Case refused[] = {
        {{{"doc", *id}, {"page", 2}}, "error: page 2 is out of range: the document has 1 pages"},
        {{{"doc", *id}}, "error: text_lines: missing argument page"},
    };
    // Compares the beginning of the message alone, so an error may carry more text after the
    // expected part.
    for (const Case& c : refused) {
        const std::string got = answer(a.call("text_lines", c.args));
        EXPECT_EQ(got.substr(0, std::string(c.want).size()), c.want) << got;
    }
}

TEST(TextParagraphsTool, RowsAndListingMemory) {
    Automation a;
    auto id = a.session().open("p.pdf", std::nullopt, paragraphs_pdf(kTwoParagraphs), std::nullopt);
    ASSERT_TRUE(id);
    // The call does more than answer: it records the listing of page 0 that the `paragraph_index`
    // checks below rely on.
    auto r = a.call("text_paragraphs", {{"doc", *id}, {"page", 1}});
    ASSERT_TRUE(r) << r.error().text();
    const json& out = std::get<json>(r->front());
    EXPECT_EQ(out["count"], 2);
    const json& p = out["paragraphs"][0];
    EXPECT_EQ(p["paragraph"], 1);
    // The plain text joins the paragraph's rows with a space, while the editor's text keeps them
    // as separate lines.
    EXPECT_EQ(p["text"], "first row second row");
    EXPECT_EQ(p["editor_text"], "first row\nsecond row");
    // "lines" holds the line numbers in one flat list; "rows" groups the same numbers by row, here
    // one line in each.
    EXPECT_EQ(p["lines"], json::array({1, 2}));
    EXPECT_EQ(p["rows"], json::parse("[[1],[2]]"));
    EXPECT_EQ(out["paragraphs"][1]["text"], "Apart");

    // The listing names these paragraphs until the page is listed again.
    auto doc = a.session().get(*id);
    // Takes the grouping from the document itself, in the form `paragraph_index` compares with the
    // recorded listing. Paragraph numbers count from 1 and the returned indexes from 0, so
    // paragraph 2 is index 1.
    const auto blocks = doc->text_blocks(0);
    EXPECT_EQ(a.paragraph_index(*id, 0, 2, blocks), 1u);
    EXPECT_EQ(a.paragraph_index(*id, 0, 3, blocks).error().text(),
              "paragraph 3 is out of range: page 1 has 2 paragraphs");
    // With the order reversed, paragraph 1 is found at index 1: a listed number follows the
    // paragraph's content and not its place.
    std::vector<dovel_edit::text::blocks::TextBlock> regrouped(blocks.rbegin(), blocks.rend());
    EXPECT_EQ(a.paragraph_index(*id, 0, 1, regrouped), 1u);
    // Index 1 holds the former paragraph 1. Once its text differs from the listing it can't be
    // recognised, and the call refuses instead of returning whatever stands at that position.
    regrouped[1].text = "changed";
    EXPECT_EQ(a.paragraph_index(*id, 0, 1, regrouped).error().text(),
              "paragraph 1 of page 1 is no longer a paragraph of its own: an edit changed it or how the page is "
              "grouped. List the page again with text_paragraphs");
    // Following an edit of paragraph 2 reports paragraph 1, whose listed content is not in the new
    // grouping. When the changed block is passed as the new form of paragraph 1, nothing is left
    // to report.
    EXPECT_EQ(a.follow_edit(*id, 0, 2, std::nullopt, regrouped), std::vector<std::uint64_t>{1});
    EXPECT_TRUE(a.follow_edit(*id, 0, 1, regrouped[1], regrouped).empty());
    // Pages never listed take numbers as positions.
    EXPECT_EQ(a.paragraph_index(*id, 5, 2, blocks), 1u);
    EXPECT_EQ(a.paragraph_index(*id, 5, 0, blocks).error().text(),
              "paragraph 0 is out of range: page 6 has 2 paragraphs");
    // Closing the document forgets its listings.
    a.forget_document(*id);
    // The changed paragraph was refused while the listing stood; without one, number 1 is again
    // simply the first position.
    EXPECT_EQ(a.paragraph_index(*id, 0, 1, regrouped), 0u);
}

TEST(TextParagraphsTool, ListingsDroppedForSpace) {
    Automation a;
    auto id = a.session().open("p.pdf", std::nullopt, paragraphs_pdf(kTwoParagraphs), std::nullopt);
    auto other = a.session().open("q.pdf", std::nullopt, paragraphs_pdf(kTwoParagraphs), std::nullopt);
    ASSERT_TRUE(id && other);
    const auto blocks = a.session().get(*id)->text_blocks(0);
    // Fills the store with 256 listings. Page numbers are taken as given here, so the one-page
    // document can stand in for many pages.
    for (std::uint64_t page = 0; page < 256; ++page) a.record_listing(*id, page, blocks);
    a.record_listing(*id, 0, blocks);  // replacing a listing keeps the others
    EXPECT_EQ(a.paragraph_index(*id, 255, 1, blocks), 0u);
    // The 257th listing empties the store across documents before it is recorded itself, which is
    // why the last check still finds it.
    a.record_listing(*other, 0, blocks);  // one more page: every listing goes
    // A page whose listing was dropped gives an error, unlike a page never listed: the caller may
    // still hold numbers from the old listing, and reading them as positions could name another
    // paragraph.
    EXPECT_EQ(a.paragraph_index(*id, 3, 1, blocks).error().text(),
              "page 4 has no paragraph listing any more: too many pages were listed and the oldest listings were "
              "dropped. List the page again with text_paragraphs");
    EXPECT_EQ(a.paragraph_index(*other, 0, 1, blocks), 0u);
}

TEST(TextStylesTool, AnswersAfterTheCopyingCheck) {
    Automation a;
    auto id = a.session().open("p.pdf", std::nullopt, paragraphs_pdf(kTwoParagraphs), std::nullopt);
    ASSERT_TRUE(id);
    // The style at size 20 comes before the one at size 10 although it covers fewer lines. The
    // sample of the two-line style is its first line.
    EXPECT_EQ(answer(a.call("text_styles", {{"doc", *id}})),
              R"({"styles":[{"bold":false,"font":"Helvetica","italic":false,"lines":1,"pages":1,"sample":"Apart",)"
              R"("size":20.0},{"bold":false,"font":"Helvetica","italic":false,"lines":2,"pages":1,)"
              R"("sample":"first row","size":10.0}]})");
    // Compares the first 26 characters, enough to tell this error from others without fixing its
    // full wording.
    EXPECT_EQ(answer(a.call("text_styles", {{"doc", 99}})).substr(0, 26), "error: no open document wi");
    dovel_engine::protection::Protection p;
    p.open_password = "u";
    p.permissions_password = "o";
    ASSERT_TRUE(a.session().apply(*id, dovel_engine::edit::Protect{p}));
    // The protected document is saved and opened again from its bytes with the open password,
    // which gives a reader's rights and not the owner's.
    auto bytes = a.session().save_bytes(*id);
    ASSERT_TRUE(bytes);
    auto user = a.session().open("p.pdf", std::nullopt, *bytes, std::string("u"));
    ASSERT_TRUE(user);
    const std::string refusal =
        "error: the document's security settings don't allow copying text and images; open it with the owner "
        "password to make this change";
    for (const char* tool : {"text_styles", "text_lines", "text_paragraphs", "text_word_count"}) {
        json args = {{"doc", *user}};
        // The three branches exist because the tools take different arguments: "pages" for the
        // word count, none beyond the document for the styles, "page" for the other two.
        if (std::string_view(tool) == "text_word_count") {
            args["pages"] = "malformed";  // permission comes first
        } else if (std::string_view(tool) != "text_styles") {
            args["page"] = 1;
        }
        EXPECT_EQ(answer(a.call(tool, args)), refusal) << tool;
    }
    // `text_extract` is called apart from the loop with the html format, and must give the same
    // refusal.
    EXPECT_EQ(answer(a.call("text_extract", {{"doc", *user}, {"format", "html"}})), refusal);
}

TEST(TextWordCountTool, ChecksAndAnswer) {
    Automation a;
    auto id = a.session().open("w.pdf", std::nullopt,
                               pages_pdf({"BT /F 12 Tf 72 700 Td (one two) Tj ET",
                                          "BT /F 12 Tf 72 700 Td (can't well-known 3.5 ...) Tj ET", "BT ET"}),
                               std::nullopt);
    ASSERT_TRUE(id);
    // Words are runs between spaces: "can't", "well-known", "3.5" and even "..." make 4. Their 5 +
    // 10 + 3 + 3 characters are 21, and the three spaces bring the count to 24.
    struct Case {
        json args;
        std::string want;
    };
    // A repeated page is counted once, at its first place in the list: pages 2, 2, 1 give 24 + 7 =
    // 31 characters and 4 + 2 = 6 words. A page without text keeps its row of zeros and adds to
    // "pages_without_text". A null "exclude_tables" counts as absent, so the unclassified flag
    // stays false.
    const Case cases[] = {
        {{{"doc", *id}, {"pages", {2, 2, 1}}},
         R"({"pages":[{"counts":{"characters":24,"characters_without_spaces":21,"words":4},"page":2},)"
         R"({"counts":{"characters":7,"characters_without_spaces":6,"words":2},"page":1}],"pages_without_text":0,)"
         R"("total":{"characters":31,"characters_without_spaces":27,"words":6},"unclassified_structure":false})"},
        {{{"doc", *id}, {"pages", {3}}, {"exclude_tables", nullptr}},
         R"({"pages":[{"counts":{"characters":0,"characters_without_spaces":0,"words":0},"page":3}],)"
         R"("pages_without_text":1,"total":{"characters":0,"characters_without_spaces":0,"words":0},)"
         R"("unclassified_structure":false})"},
        // No structure tree: asking for tables reports unclassified structure.
        {{{"doc", *id}, {"pages", {1}}, {"exclude_tables", true}},
         R"({"pages":[{"counts":{"characters":7,"characters_without_spaces":6,"words":2},"page":1}],)"
         R"("pages_without_text":0,"total":{"characters":7,"characters_without_spaces":6,"words":2},)"
         R"("unclassified_structure":true})"},
        {{{"doc", *id}, {"pages", {4}}}, "error: page 4 is out of range: the document has 3 pages"},
        {{{"doc", *id}, {"exclude_code", "yes"}}, "error: exclude_code must be true or false"},
        {{{"doc", *id}, {"exclude_images", 1}}, "error: exclude_images must be true or false"},
    };
    for (const auto& c : cases) EXPECT_EQ(answer(a.call("text_word_count", c.args)), c.want) << c.args.dump();
    // Without "pages" the whole document is counted. The empty third page adds nothing, so the
    // total equals that of pages 1 and 2 above.
    auto empty = answer(a.call("text_word_count", {{"doc", *id}}));
    EXPECT_NE(empty.find(R"("total":{"characters":31,"characters_without_spaces":27,"words":6})"), std::string::npos)
        << empty;
}

}  // namespace text_tools_test
}  // namespace dovel_automation
