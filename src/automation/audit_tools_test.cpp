// The redaction audit tool through the dispatch: findings in view points,
// rotated pages, the result's two keys and the refusals.
#include "automation/audit_tools.h"

#include <gtest/gtest.h>

#include <cmath>

#include "automation/json.h"
#include "testing/pdf_builder.h"

namespace dovel_automation {
namespace audit_tools_test {

using nlohmann::json;

// One US Letter page turned by `rotate` showing "Secret" under `after`.
DocId open(Automation& a, std::string_view after, std::string_view page_extra = "", int rotate = 0) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F 5 "
                "0 R >> >> /Rotate " +
                    std::to_string(rotate) + " " + std::string(page_extra) + " >>");
    // Operators in `after` run once the text is drawn, so what they paint lies on top of it. The
    // bar "90 690 100 30 re" spans 90 to 190 across and 690 to 720 up, around text that starts at
    // (100, 700).
    b.stream(4, "", "BT /F 12 Tf 100 700 Td (Secret) Tj ET " + std::string(after));
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const std::string text = b.build();
    auto id = a.session().open("a.pdf", std::nullopt,
                               std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()),
                               std::nullopt);
    EXPECT_TRUE(id);
    // EXPECT_TRUE records a failure without stopping, so a failed open must not be dereferenced
    // here.
    return id ? *id : 0;
}

// Gives a result or a refusal as one string, so a single table can hold both. The comparison is on
// text: nlohmann::json keeps object keys sorted, which fixes their order in the expected strings.
std::string result_of(Automation& a, DocId id) {
    auto r = a.call("doc_audit_redactions", {{"doc", id}});
    if (!r) return "error: " + r.error().message();
    return dovel_automation::json::write_compact(std::get<nlohmann::json>(r->front()));
}

TEST(AuditTool, Findings) {
    struct Case {
        const char* name;
        std::string after;
        std::string page_extra;
        int rotate;
        std::string want;
    };
    // On the upright page, 792 points high, the area 690 to 720 up becomes top 792 - 720 = 72 and
    // bottom 792 - 690 = 102. Turned by 90, the user-space y runs across and x runs down, giving
    // [690, 90, 720, 190]. A bar and a mark over the same word count as two findings, and a
    // dictionary where /Annots needs an array is refused.
    const Case cases[] = {
        {"clean", "", "", 0, R"({"count":0,"findings":[]})"},
        {"bar and unapplied mark", "0 g 90 690 100 30 re f", "/Annots [<< /Subtype /Redact /Rect [90 690 190 720] >>]", 0,
         R"({"count":2,"findings":[)"
         R"({"covered_text":"Secret","kind":"covered-text","page":1,"rect":[90.0,72.0,190.0,102.0]},)"
         R"({"covered_text":"Secret","kind":"unapplied-mark","page":1,"rect":[90.0,72.0,190.0,102.0]}]})"},
        {"turned page", "0 g 90 690 100 30 re f", "", 90,
         R"({"count":1,"findings":[{"covered_text":"Secret","kind":"covered-text","page":1,"rect":[690.0,90.0,720.0,190.0]}]})"},
        {"refusal", "", "/Annots << >>", 0, "error: page has a malformed /Annots entry"},
    };
    for (const Case& c : cases) {
        // A fresh instance for each case, so no open document carries over from the one before.
        Automation a;
        const DocId id = open(a, c.after, c.page_extra, c.rotate);
        EXPECT_EQ(result_of(a, id), c.want) << c.name;
    }
}

// The turned page's rectangle is where the comment listing puts a comment
// of the same area.
TEST(AuditTool, TurnedPageMatchesTheCommentListing) {
    Automation a;
    // The unapplied mark is an annotation, so the same rectangle reaches both the audit and the
    // comment listing. The page is turned because a conversion that ignored rotation would show up
    // here.
    const DocId id = open(a, "", "/Annots [<< /Subtype /Redact /Rect [90 690 190 720] >>]", 90);
    auto audit = a.call("doc_audit_redactions", {{"doc", id}});
    auto listing = a.call("comment_list", {{"doc", id}});
    // Both results are dereferenced below, so the test has to stop here if either call failed.
    ASSERT_TRUE(audit && listing);
    const json found = std::get<json>(audit->front());
    const json comments = std::get<json>(listing->front());
    ASSERT_EQ(found["count"], 1);
    ASSERT_EQ(comments["count"], 1);
    EXPECT_EQ(found["findings"][0]["rect"], comments["comments"][0]["rect"]);
}

// A finding on a page the inspection model lacks (its page tree read
// otherwise, or no pages at all) keeps its user-space rectangle, narrowed
// to single precision and not rounded; one on a listed page is in view
// points rounded to 0.01.
TEST(AuditTool, FindingOnAPageTheInspectionLacks) {
    dovel_render::inspect::model::PageInfo letter;
    letter.box = {0, 0, 612, 792};
    letter.width = 612;
    letter.height = 792;
    // Only one page is passed in below, so the finding on page 0 is converted and the one on page
    // 1 falls past the end of the list.
    const std::vector<dovel_audit::AuditFinding> findings = {
        {"Secret", 0, {90.123, 690.5, 190, 720}, dovel_audit::FindingKind::CoveredText},
        {"Hidden", 1, {90.123, 690.5, 190.1, 720.3}, dovel_audit::FindingKind::UnappliedMark},
    };
    // Expected values take the same step from float to double as the code: 90.123 written as a
    // double is not equal to 90.123f widened, and the comparison is exact.
    const auto narrowed = [](float v) { return static_cast<double>(v); };
    const json kept = json::array({narrowed(90.123f), narrowed(690.5f), narrowed(190.1f), narrowed(720.3f)});
    const json out = audit_tools::findings_json(findings, std::span(&letter, 1));
    ASSERT_EQ(out["count"], 2);
    // Left is rounded from 90.123 to 90.12; top is 792 - 720 = 72 and bottom 792 - 690.5 = 101.5.
    EXPECT_EQ(out["findings"][0]["rect"], json::array({narrowed(90.12f), 72.0, 190.0, 101.5}));
    EXPECT_EQ(out["findings"][1]["rect"], kept);
    // The reported number is the finding's page plus one, even when that page is not in the list.
    EXPECT_EQ(out["findings"][1]["page"], 2);
    EXPECT_EQ(out["findings"][1]["kind"], "unapplied-mark");
    EXPECT_EQ(out["findings"][1]["covered_text"], "Hidden");
    // No pages at all: every finding keeps its own values.
    const json bare = audit_tools::findings_json(std::span(findings).subspan(1), {});
    // The remaining finding has the same rectangle as before, so an empty page list gives the same
    // values as a list that is too short.
    EXPECT_EQ(bare["findings"][0]["rect"], kept);
}

// No document is opened, so the id cannot be found and the call has to fail, not report zero
// findings.
TEST(AuditTool, UnknownDocument) {
    Automation a;
    auto r = a.call("doc_audit_redactions", {{"doc", 99}});
    ASSERT_FALSE(r);
}

// The space audit: sixteen rows in the fixed order that share out the file.
TEST(AuditTool, SpaceRows) {
    Automation a;
    // Built here and not through open(), because the checks below need the file's exact length.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F 5 "
                "0 R >> >> >>");
    b.stream(4, "", "BT /F 12 Tf 100 700 Td (Hello) Tj ET");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const std::string text = b.build();
    auto id = a.session().open("a.pdf", std::nullopt,
                               std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()),
                               std::nullopt);
    ASSERT_TRUE(id);
    auto r = a.call("doc_audit_space", {{"doc", *id}});
    ASSERT_TRUE(r) << r.error().message();
    const json out = std::get<json>(r->front());
    ASSERT_EQ(out.size(), 1u);
    const json& rows = out.at("categories");
    ASSERT_EQ(rows.size(), 16u);
    EXPECT_EQ(rows[0]["category"], "Images");
    EXPECT_EQ(rows[1]["category"], "Content Streams");
    EXPECT_EQ(rows[15]["category"], "Document Overhead");
    // The byte counts must add up to the file's length exactly, which shows that no byte is left
    // out or counted twice. The percentages can only be checked within a tolerance.
    std::uint64_t sum = 0;
    double percent = 0;
    for (const json& row : rows) {
        EXPECT_EQ(row.size(), 3u);
        sum += row["bytes"].get<std::uint64_t>();
        const double share = row["percent"].get<double>();
        // Rounded to 2 decimals.
        EXPECT_EQ(share, std::round(share * 100) / 100) << row;
        // Rounding to two decimals moves a value by at most 0.005.
        EXPECT_NEAR(share, 100.0 * row["bytes"].get<double>() / static_cast<double>(text.size()), 0.005) << row;
        percent += share;
    }
    EXPECT_EQ(sum, text.size());
    // Sixteen rows, each off by up to 0.005, can shift the total by up to 0.08.
    EXPECT_NEAR(percent, 100, 16 * 0.005);
    // The page has a content stream, so its row cannot be empty.
    EXPECT_GT(rows[1]["bytes"].get<std::uint64_t>(), 0u);
    EXPECT_GT(rows[2]["bytes"].get<std::uint64_t>(), 0u);
    // An unknown document is refused here too; it does not give an empty list of categories.
    EXPECT_FALSE(a.call("doc_audit_space", {{"doc", 99}}));
}

}  // namespace audit_tools_test
}  // namespace dovel_automation
