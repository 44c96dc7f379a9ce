/*
 * Checks the HTML by comparing strings: one complete page for an empty report, and selected pieces
 * for reports with rows. `with` builds a report from pairs of rule and status, and summary_of cuts
 * the summary sentence out of a page. Pages are made with in_english except in the last test,
 * which passes a translation that adds markup.
 */
#include "a11y/report.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace dovel_a11y::report {
namespace report_test {

Report with(std::vector<std::pair<Rule, Status>> statuses) {
    Report r;
    // The findings start out empty; a test that needs some adds them to the result afterwards.
    for (const auto& [rule, status] : statuses) r.results.push_back({{}, status, rule});
    return r;
}

std::string summary_of(const std::string& page) {
    // The 9 is the length of the searched text, which first occurs after the Summary heading. The
    // returned sentence is still escaped.
    const auto start = page.find("</h2>\n<p>") + 9;
    return page.substr(start, page.find("</p>", start) - start);
}

TEST(ReportHtml, EscapesInOrder) {
    // The apostrophe is left as it is.
    EXPECT_EQ(esc("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e'f");
    // Text that is already escaped is escaped once more, so callers must pass plain text.
    EXPECT_EQ(esc("&amp;"), "&amp;amp;");
}

TEST(ReportHtml, Summaries) {
    const struct {
        std::vector<std::pair<Rule, Status>> statuses;
        const char* summary;
    } cases[] = {
        {{}, "The checker found no problems in this document."},
        {{{Rule::Title, Status::Passed}}, "The checker found no problems in this document."},
        {{{Rule::Title, Status::Failed}, {Rule::Scripts, Status::Manual}, {Rule::Bookmarks, Status::Manual}},
         "The checker found problems which may prevent the document from being fully accessible."},
        {{{Rule::Title, Status::Manual},
          {Rule::Scripts, Status::Manual},
          {Rule::Bookmarks, Status::Manual},
          {Rule::TabOrder, Status::Skipped},
          {Rule::TableRows, Status::Skipped}},
         "Needs manual check: 3"},
        {{{Rule::Title, Status::Skipped}, {Rule::TabOrder, Status::Passed}}, "Skipped: 1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(summary_of(report_html(with(c.statuses), "f.pdf", "2026-03-07", "en", in_english)), c.summary);
}

TEST(ReportHtml, WholePageOfAnEmptyReport) {
    const std::string page = report_html(Report{}, "a.pdf", "2026-03-07", "en", in_english);
    std::string expected =
        "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Accessibility Report</title>\n"
        "<style>\n"
        "body{font:14px/1.45 system-ui,sans-serif;margin:24px;color:#1d1d1f}h1{font-size:22px}h2{font-size:17px;"
        "margin-top:28px}table{border-collapse:collapse;width:100%}th,td{border:1px solid #ccc;padding:6px 8px;"
        "text-align:left;vertical-align:top}th{background:#f2f2f2}.Failed{color:#b3261e;font-weight:600}"
        ".Passed{color:#1e7b34}ul{margin:4px 0 0;padding-left:18px}\n"
        "</style></head><body>\n<h1>Accessibility Report</h1>\n"
        "<p>Filename: <b>a.pdf</b><br>Report created: 2026-03-07</p>\n"
        "<h2>Summary</h2>\n<p>The checker found no problems in this document.</p>\n<ul>\n"
        "<li>Needs manual check: 0</li>\n<li>Skipped: 0</li>\n<li>Passed: 0</li>\n<li>Failed: 0</li>\n</ul>\n"
        "<h2>Detailed Report</h2>\n";
    // All seven categories appear in this order even though the report has no results.
    for (const char* c : {"Document", "Page Content", "Forms", "Alternate Text", "Tables", "Lists", "Headings"})
        expected += std::string("<h3>") + c +
                    "</h3>\n<table><tr><th>Rule Name</th><th>Status</th><th>Description</th></tr>\n</table>\n";
    expected += "</body></html>\n";
    EXPECT_EQ(page, expected);
    const auto style_start = page.find("<style>\n") + 8;
    // The 1 counts the line break after the style sheet, so the sheet itself has 358 characters.
    // The 8 above is the length of "<style>" with its line break.
    EXPECT_EQ(page.find("\n</style>") - style_start + 1, 359u);
}

TEST(ReportHtml, RowsFindingsAndTranslation) {
    Report r = with({{Rule::Title, Status::Failed}, {Rule::TableRows, Status::Passed}});
    // The argument and the template both hold markup, so the test shows that the filled sentence
    // is escaped as a whole.
    r.results[0].findings.push_back(Finding::make(std::nullopt, "Say \"{x}\" & <b>", {{"{x}", "<i>"}}));
    const std::string page = report_html(r, "R&D <1>.pdf", "2026-03-07", "e\"n", in_english);
    EXPECT_NE(page.find("<html lang=\"e&quot;n\">"), std::string::npos);
    EXPECT_NE(page.find("<b>R&amp;D &lt;1&gt;.pdf</b>"), std::string::npos);
    EXPECT_NE(page.find("<tr><td>Title</td><td class=\"Failed\">Failed</td><td>" +
                        std::string(Rule(Rule::Title).description()) +
                        "<ul><li>Say &quot;&lt;i&gt;&quot; &amp; &lt;b&gt;</li></ul></td></tr>\n"),
              std::string::npos);
    // The Rows result is second in the list but must come first in the Tables section, since rows
    // are grouped by category.
    EXPECT_NE(page.find("<h3>Tables</h3>\n<table><tr><th>Rule Name</th><th>Status</th><th>Description</th></tr>\n"
                        "<tr><td>Rows</td><td class=\"Passed\">Passed</td>"),
              std::string::npos);
    // A translation with markup cannot break the page.
    const Translate loud = [](std::string_view s) { return "<" + std::string(s) + ">"; };
    const std::string translated = report_html(r, "a", "d", "en", loud);
    EXPECT_NE(translated.find("<h1>&lt;Accessibility Report&gt;</h1>"), std::string::npos);
    // The translation wraps the template once, and {x} is filled in afterwards, so the argument
    // gets no brackets of its own.
    EXPECT_NE(translated.find("<li>&lt;Say &quot;&lt;i&gt;&quot; &amp; &lt;b&gt;&gt;</li>"), std::string::npos);
    EXPECT_EQ(translated.find("<script"), std::string::npos);
    EXPECT_TRUE(translated.ends_with("</body></html>\n"));
}

}  // namespace report_test
}  // namespace dovel_a11y::report
