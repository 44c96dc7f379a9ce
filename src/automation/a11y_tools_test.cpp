// The accessibility tools over MCP-shaped calls: rule selection and page
// lists, fixes, review sidecars and records, tag listings and edits, and
// automatic tagging, each with its argument checks. Then the tagged corpus
// files against qpdf's JSON: every indirect structure element reached from
// the tree root through /K is listed, figures' alternate texts agree, the
// title and language rules follow /Title and /Lang, and a review sidecar
// loads back until an edit changes the document.
#include "automation/a11y_tools.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "automation/json.h"
#include "engine/document.h"
#include "engine/edit.h"
#include "forms/value.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "testing/qpdf_objects.h"

namespace dovel_automation::a11y {
namespace a11y_tools_test {

using nlohmann::json;
namespace fs = std::filesystem;

// The iterator pair copies the text byte for byte, so a NUL inside it would survive. The vector is
// const and shared, which is the form session().open takes its document bytes in.
SharedBytes bytes_of(const std::string& text) { return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()); }

// One page: a paragraph (MCID 0) and a figure with alternate text (MCID 1)
// under a Document element.
std::string tagged_pdf() {
    dovel_testing::PdfBuilder b;
    // The document language is set here but no title is given anywhere, and Marked plus
    // StructTreeRoot make the file a tagged one. AutotagTools relies on that: automatic tagging
    // must refuse this document.
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 6 0 R /MarkInfo << /Marked true >> /Lang (en) >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /StructParents 0 /Resources << /Font << /F 4 "
                "0 R >> >> /Contents 5 0 R >>");
    b.object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    // Each marked-content number ties a piece of drawing to one element: MCID 0 wraps the text
    // Hello, MCID 1 the filled square from 100,100 to 150,150. Tests compare both the text and the
    // square's position, so changing either string means changing the expected values in
    // ListingArguments and EditsAndUndo.
    b.stream(5, "", "/P << /MCID 0 >> BDC BT /F 12 Tf 72 700 Td (Hello) Tj ET EMC "
                    "/Figure << /MCID 1 >> BDC 0 0 1 rg 100 100 50 50 re f EMC");
    // The page's StructParents value 0 is the key into this number tree, and the array under it is
    // indexed by MCID: entry 0 is object 8, entry 1 is object 9. The order must stay in step with
    // the BDC operators in the content stream.
    b.object(6, "<< /Type /StructTreeRoot /K 7 0 R /ParentTree << /Nums [0 [8 0 R 9 0 R]] >> >>");
    b.object(7, "<< /Type /StructElem /S /Document /P 6 0 R /K [8 0 R 9 0 R] >>");
    // The Document element has no Pg entry, unlike its two children. That is why a listing limited
    // to page 1 is expected to count 2 tags while the full listing counts 3.
    b.object(8, "<< /Type /StructElem /S /P /P 7 0 R /Pg 3 0 R /K 0 >>");
    b.object(9, "<< /Type /StructElem /S /Figure /P 7 0 R /Pg 3 0 R /K 1 /Alt (A box) >>");
    return b.build();
}

// Two pages of plain text, no structure.
std::string untagged_pdf() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F 4 0 R >> >> "
                "/Contents 5 0 R >>");
    b.object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    std::string text;
    // Eight separate lines, 30 units apart, from y = 700 down to 700 - 30 * 7 = 490.
    // ApplyAndFormFields asks for 5 tags of the result and expects more than 5 in total, so the
    // page needs clearly more lines than that.
    for (int i = 0; i < 8; ++i) text += "BT /F 12 Tf 72 " + std::to_string(700 - 30 * i) + " Td (Line) Tj ET ";
    b.stream(5, "", text);
    b.object(6, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F 4 0 R >> >> "
                "/Contents 7 0 R >>");
    // The second page makes page 2 a valid number and page 3 the first one out of range, which the
    // page-list cases of RuleSelection depend on.
    b.stream(7, "", "BT /F 12 Tf 72 700 Td (Second) Tj ET");
    return b.build();
}

// Each test builds its own Automation with both documents open, so undo steps and edits never leak
// from one test to the next. The directory is named after the process id, which keeps parallel
// test processes apart. Within one process two fixtures must not live at once, because both would
// use the same directory and the first destructor would delete it.
struct Fixture {
    Automation a;
    DocId tagged = 0;
    DocId plain = 0;
    fs::path dir;

    Fixture() {
        // A fixed clock and a zero offset make the dates in reports and sidecars the same on every
        // machine. The instant is 22:13 UTC, so a zone two hours ahead would already be on the
        // next day and the date comparisons would fail.
        a.session().set_clock([] { return std::int64_t{1'700'000'000}; });
        a.session().set_utc_offset([] { return std::int64_t{0}; });
        // The name carries the three characters that HTML must escape; RecordAndPage looks for
        // their escaped form in the review page. The results are dereferenced unchecked, so both
        // built files must open.
        tagged = *a.session().open("tagged <&>.pdf", std::nullopt, bytes_of(tagged_pdf()), std::nullopt);
        // The upper-case extension is deliberate input: the title fix is expected to turn this
        // name into "report", so the suffix has to be recognised whatever its case.
        plain = *a.session().open("report.PDF", std::nullopt, bytes_of(untagged_pdf()), std::nullopt);
        dir = fs::temp_directory_path() / ("dovel_a11y_tools_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    ~Fixture() {
        // The error_code overload reports a failed removal through ec instead of throwing, since
        // an exception leaving a destructor would end the test program.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    // The JSON answer, or "error: " and the message.
    json call(std::string_view tool, json args) {
        auto r = a.call(tool, args);
        if (!r) return "error: " + r.error().text();
        return std::get<json>(r->front());
    }
    // Refused calls must leave this count unchanged and each accepted edit must raise it by one.
    // Comparing it before and after is how the tests show that a refusal did not touch the
    // document.
    std::size_t undo_steps(DocId id) { return a.session().get(id)->editor->undo.size(); }
};

// The order of the results is kept, so a caller can compare the list as a whole. The report must
// hold "results": operator[] on a const JSON object does not add a missing key, and reading one is
// undefined.
std::vector<std::string> rule_ids(const json& report) {
    std::vector<std::string> out;
    for (const auto& r : report["results"]) out.push_back(r["rule"]);
    return out;
}

// Binary mode keeps line ends as they are, which the byte-for-byte comparisons need. A file that
// cannot be opened reads as an empty string and not as an error.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// An existing file is truncated first. The stream closes when the function returns, so the next
// tool call sees the complete contents.
void write_file(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

TEST(A11yCheckTool, RuleSelection) {
    Fixture f;
    // The text field has two readings, chosen by count. Without a count it is the message that
    // must follow "error: ". With a count it names a rule that must be in the results, or, with a
    // leading "!", one that must not be.
    struct Case {
        json extra;
        std::optional<std::size_t> count;  // none: error expected
        std::string text;                  // error text, or a rule that must (not) be present
    };
    // Absent, null and empty differ. With no selection, or with nulls, 31 rules run and
    // color-contrast stays out; "all" brings it in as the 32nd. An empty array selects nothing, so
    // 0 rules run. Rules and categories intersect: title and table-rows limited to the category
    // tables leave only table-rows, count 1. A rule or page named twice counts once.
    const std::vector<Case> cases = {
        {json::object(), 31, "!color-contrast"},
        {{{"all", true}}, 32, "color-contrast"},
        {{{"all", nullptr}, {"rules", nullptr}, {"categories", nullptr}}, 31, "!color-contrast"},
        {{{"rules", json::array()}}, 0, ""},
        {{{"categories", json::array()}}, 0, ""},
        {{{"all", true}, {"categories", {"document"}}}, 8, "color-contrast"},
        {{{"rules", {"title", "table-rows"}}, {"categories", {"tables"}}}, 1, "table-rows"},
        {{{"rules", {"title", "title"}}}, 1, "title"},
        {{{"all", "yes"}}, std::nullopt, "all must be true or false"},
        {{{"rules", "title"}}, std::nullopt, "rules must be an array of strings"},
        {{{"rules", {1}}}, std::nullopt, "rules must be an array of strings"},
        {{{"rules", {"Title"}}}, std::nullopt, "unknown rule \"Title\""},
        {{{"rules", {"a\"b\\"}}}, std::nullopt, "unknown rule \"a\\\"b\\\\\""},
        {{{"rules", {"title"}}, {"categories", {"nope"}}}, std::nullopt, "unknown category \"nope\""},
        {{{"pages", {0}}}, std::nullopt, "page numbers start at 1 (got 0)"},
        {{{"pages", {3}}}, std::nullopt, "page 3 is out of range: the document has 2 pages"},
        {{{"pages", json::array()}}, std::nullopt, "pages must list at least one page"},
        {{{"pages", {2, 2}}}, 31, "!color-contrast"},
    };
    for (const auto& c : cases) {
        json args = c.extra;
        args["doc"] = f.plain;
        const json out = f.call("accessibility_check", args);
        SCOPED_TRACE(args.dump());
        // An error case ends here. If the call wrongly succeeds, out is an object and the
        // comparison with the string fails, printing the whole answer.
        if (!c.count) {
            EXPECT_EQ(out, "error: " + c.text);
            continue;
        }
        ASSERT_TRUE(out.is_object()) << out.dump();
        EXPECT_EQ(out["results"].size(), *c.count);
        // The four counters must split the results with none left over and none counted twice. In
        // the default case passed, failed, manual and skipped add up to 31, the same number as the
        // entries in "results".
        const std::size_t total = out["passed"].get<std::size_t>() + out["failed"].get<std::size_t>() +
                                  out["manual"].get<std::size_t>() + out["skipped"].get<std::size_t>();
        EXPECT_EQ(total, *c.count);
        if (c.text.empty()) continue;
        const auto ids = rule_ids(out);
        // "!color-contrast" gives want = false and the rule name without its first character; a
        // plain name gives want = true. The check then compares presence with want, so one line
        // covers both directions.
        const bool want = c.text[0] != '!';
        const std::string rule = want ? c.text : c.text.substr(1);
        EXPECT_EQ(std::find(ids.begin(), ids.end(), rule) != ids.end(), want);
    }
}

TEST(A11yCheckTool, ResultShapeAndReport) {
    Fixture f;
    const json out = f.call("accessibility_check", {{"doc", f.plain}, {"all", true}});
    std::vector<std::string> keys;
    // The JSON library iterates object keys in sorted order, so the expected list is alphabetical.
    // Comparing the full list also catches an added key, which separate contains checks would
    // miss.
    for (auto it = out.begin(); it != out.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"failed", "manual", "passed", "results", "skipped"}));
    bool saw_finding = false;
    for (const auto& r : out["results"]) {
        // The id of each result is looked up in the rule table and must lead back to the name
        // given beside it, so id and name cannot drift apart in the answer.
        EXPECT_EQ(dovel_a11y::Rule::from_id(r["rule"].get<std::string>())->name(), r["name"]);
        for (const auto& finding : r["findings"]) {
            saw_finding = true;
            EXPECT_TRUE(finding.contains("message"));
            // An object number and its generation form one reference: either both are null or both
            // are set.
            EXPECT_EQ(finding["object"].is_null(), finding["object_generation"].is_null());
            if (!finding["bbox_user_space"].is_null()) {
                // The coordinates have to be written as floating-point numbers even when they are
                // whole, so 100.0 is accepted and 100 is not.
                for (const auto& n : finding["bbox_user_space"]) EXPECT_TRUE(n.is_number_float());
            }
        }
    }
    // Without this the checks inside the findings loop could pass by never running.
    EXPECT_TRUE(saw_finding);
    // The report: same JSON plus the path; the check runs before the path is read.
    const json report = f.call("accessibility_report", {{"doc", f.plain}, {"all", true}, {"path", f.path("r.html")}});
    ASSERT_TRUE(report.is_object()) << report.dump();
    EXPECT_EQ(report["path"], f.path("r.html"));
    // Once the path is taken out, the report's answer must equal that of accessibility_check for
    // the same selection, so the two tools cannot report different results for one document.
    json without = report;
    without.erase("path");
    EXPECT_EQ(without, out);
    const std::string html = read_file(f.path("r.html"));
    EXPECT_NE(html.find("report.PDF"), std::string::npos);
    EXPECT_NE(html.find("2023-11-14"), std::string::npos);
    EXPECT_EQ(f.call("accessibility_report", {{"doc", f.plain}, {"rules", {"x"}}, {"path", f.path("s.html")}}),
              "error: unknown rule \"x\"");
    // The bad rule stops the call before any output, so no half-made report is left behind.
    EXPECT_FALSE(fs::exists(f.path("s.html")));
    // Untagged content: three rules at most; other selections are refused.
    const json untagged = f.call("accessibility_find_untagged", {{"doc", f.plain}, {"pages", {1}}});
    // Both the set of rules and their order are fixed here, because whole vectors are compared.
    EXPECT_EQ(rule_ids(untagged),
              (std::vector<std::string>{"tagged-content", "tagged-annotations", "tagged-form-fields"}));
    // This tool accepts a page list but not a rule selection. The test asks only for a refusal and
    // leaves the wording open.
    EXPECT_TRUE(f.call("accessibility_find_untagged", {{"doc", f.plain}, {"all", true}}).is_string());
}

TEST(A11yFixTool, FixesAndRefusals) {
    Fixture f;
    struct Case {
        json args;
        std::string error;
    };
    // A missing language and one made of blanks give the same message, so the value is trimmed
    // before it is tested. Rule ids are case-sensitive: "Title" is unknown although "title"
    // exists. The first case names the rule by its display name and not by its id.
    const std::vector<Case> refused = {
        {{{"rule", "bookmarks"}}, "\"Bookmarks\" has no automatic fix"},
        {{{"rule", "primary-language"}, {"value", "  "}}, "give the document language (for example en-US)"},
        {{{"rule", "primary-language"}}, "give the document language (for example en-US)"},
        {{{"rule", "Title"}}, "unknown rule \"Title\""},
        {{{"rule", "title"}, {"value", 3}}, "value must be a string"},
    };
    for (const auto& c : refused) {
        json args = c.args;
        args["doc"] = f.plain;
        EXPECT_EQ(f.call("accessibility_fix", args), "error: " + c.error) << args.dump();
    }
    // The refusals are run before the first real fix, so the count must still be zero here.
    EXPECT_EQ(f.undo_steps(f.plain), 0u);
    // No value is passed, so the title has to come from the document's own name: "report.PDF"
    // becomes "report".
    const json title = f.call("accessibility_fix", {{"doc", f.plain}, {"rule", "title"}});
    EXPECT_EQ(title, (json{{"rule", "title"}, {"status", "passed"}}));
    EXPECT_EQ(f.a.session().get(f.plain)->info().title, "report");
    const json lang = f.call("accessibility_fix", {{"doc", f.plain}, {"rule", "primary-language"}, {"value", " de "}});
    EXPECT_EQ(lang, (json{{"rule", "primary-language"}, {"status", "passed"}}));
    EXPECT_EQ(f.call("accessibility_fix", {{"doc", f.plain}, {"rule", "tab-order"}})["status"], "passed");
    // Three accepted fixes, title, language and tab order, make exactly three undo steps: each fix
    // is a single step however many objects it changes.
    EXPECT_EQ(f.undo_steps(f.plain), 3u);
}

TEST(A11yReview, Decisions) {
    struct Case {
        json decisions;
        std::string error;  // empty: accepted
    };
    // The longest note that is accepted. The limit is in bytes, and the text is one byte per
    // letter, so one more "n" gives 4097 and the refusal.
    const std::string note4096(4096, 'n');
    // The page is part of a decision's identity: title without a page and title on page 1 can
    // stand together, while title twice without a page is a duplicate. Page 0 and page 3 are
    // outside a document of 2 pages, but -1 and 1.0 already fail as numbers and get a different
    // message. Properties not in the known set are refused, not ignored.
    const std::vector<Case> cases = {
        {json::array(), ""},
        {{{{"rule", "title"}, {"decision", "accepted"}}, {{"rule", "title"}, {"decision", "skipped"}, {"page", 1}}}, ""},
        {{{{"rule", "title"}, {"decision", "accepted"}, {"note", note4096}}}, ""},
        {{{{"rule", "title"}, {"decision", "accepted"}, {"note", note4096 + "n"}}}, "decision note exceeds 4096 bytes"},
        {{{{"rule", "title"}, {"decision", "accepted"}}, {{"rule", "title"}, {"decision", "skipped"}}},
         "duplicate decision for a rule and page"},
        {json::object(), "decisions must be an array"},
        {{1}, "each decision must be an object"},
        {{{{"rule", "title"}, {"decision", "accepted"}, {"reviewer", "me"}}}, "unknown decision property"},
        {{{{"decision", "accepted"}}}, "decision has an unknown rule"},
        {{{{"rule", 5}, {"decision", "accepted"}}}, "decision has an unknown rule"},
        {{{{"rule", "title"}}}, "decision status is required"},
        {{{{"rule", "title"}, {"decision", "Accepted"}}}, "decision must be accepted, needs_work or skipped"},
        {{{{"rule", "title"}, {"decision", "accepted"}, {"page", 0}}}, "decision page is outside the document"},
        {{{{"rule", "title"}, {"decision", "accepted"}, {"page", 3}}}, "decision page is outside the document"},
        {{{{"rule", "title"}, {"decision", "accepted"}, {"page", -1}}}, "decision page must be positive"},
        {{{{"rule", "title"}, {"decision", "accepted"}, {"page", 1.0}}}, "decision page must be positive"},
        {{{{"rule", "title"}, {"decision", "accepted"}, {"note", 1}}}, "decision note must be text"},
    };
    for (const auto& c : cases) {
        // The second argument is the page count, the upper bound for a decision's page. The
        // function needs no open document, so it can be tested on plain JSON.
        auto got = review_decisions(c.decisions, 2);
        SCOPED_TRACE(c.decisions.dump());
        if (c.error.empty()) {
            ASSERT_TRUE(got) << got.error().text();
            EXPECT_EQ(got->size(), c.decisions.size());
        } else {
            // On an unexpected success the left side reads "accepted", which matches none of the
            // messages, so the case fails with a readable difference.
            EXPECT_EQ(got ? std::string("accepted") : got.error().text(), c.error);
        }
    }
    auto stored = review_decisions(json::array({{{"rule", "title"}, {"decision", "accepted"}}}), 2);
    // A stored decision has a fixed shape: a note or page that was left out appears as null, and
    // the keys are sorted. The full qualification is needed because plain "json" here means the
    // library type, while the writer lives in a namespace of the same name.
    EXPECT_EQ(dovel_automation::json::write_compact((*stored)[0]),
              R"({"decision":"accepted","note":null,"page":null,"rule":"title"})");
    // 10^5 decisions of one rule and page: the second is the duplicate.
    json many = json::array();
    for (int i = 0; i < 100'000; ++i) many.push_back({{"rule", "title"}, {"decision", "accepted"}});
    EXPECT_EQ(review_decisions(many, 2).error().text(), "duplicate decision for a rule and page");
}

TEST(A11yReview, SidecarReading) {
    const std::string hash(64, 'a');
    // The extra text goes between the hash and the closing brace, so it must begin with a comma to
    // keep the object valid.
    auto sidecar = [&](const std::string& extra) {
        return R"({"date": "x", "decisions": [], "pages": 2, "schema": 1, "sha256": ")" + hash + "\"" + extra + "}";
    };
    struct Case {
        std::string bytes;
        std::string error;
    };
    // The cases show the order of the checks. Text that does not parse, or holds NaN, is no
    // sidecar. Then a string hash is required, and after it schema 1, at least one page and 64
    // hexadecimal digits: "abc" is too short, and 63 letters a plus a "g" has the length but not
    // the digits. The decisions come last and are measured against the sidecar's own page count.
    // Unknown top-level keys are allowed.
    const std::vector<Case> cases = {
        {sidecar(""), ""},
        {sidecar(R"(, "other": [1])"), ""},
        {"not json", "file is not an accessibility review sidecar"},
        {"[1]", "review sidecar has no document hash"},
        {R"({"sha256": 1})", "review sidecar has no document hash"},
        {R"({"decisions": [], "pages": 2, "schema": 2, "sha256": ")" + hash + "\"}",
         "unsupported or invalid accessibility review sidecar"},
        {R"({"decisions": [], "pages": 0, "schema": 1, "sha256": ")" + hash + "\"}",
         "unsupported or invalid accessibility review sidecar"},
        {R"({"decisions": [], "pages": 1, "schema": 1, "sha256": "abc"})",
         "unsupported or invalid accessibility review sidecar"},
        {R"({"decisions": [], "pages": 1, "schema": 1, "sha256": ")" + std::string(63, 'a') + "g\"}",
         "unsupported or invalid accessibility review sidecar"},
        {R"({"pages": 2, "schema": 1, "sha256": ")" + hash + "\"}", "decisions must be an array"},
        {R"({"decisions": [{"rule": "title", "decision": "accepted", "page": 3}], "pages": 2, "schema": 1, "sha256": ")" +
             hash + "\"}",
         "decision page is outside the document"},
        {R"({"decisions": [], "pages": 2, "schema": 1, "sha256": ")" + hash + "\", \"n\": NaN}",
         "file is not an accessibility review sidecar"},
    };
    for (const auto& c : cases) {
        auto got = parse_review_sidecar(c.bytes);
        // Success is turned into an empty string, matching the empty error in the table. The error
        // here is a plain string, unlike that of review_decisions, which has to be asked for its
        // text.
        EXPECT_EQ(got ? std::string() : got.error(), c.error) << c.bytes;
    }
    // The size bound: at the limit read, one past it refused.
    Fixture f;
    std::string big = sidecar("");
    // For a sidecar of n bytes this gives n - 1 bytes without the brace, kMaxSidecarBytes - n
    // blanks and the brace again, in all kMaxSidecarBytes. The padding stands inside the object,
    // where JSON allows blanks, so the result still parses.
    const std::string at_limit = big.substr(0, big.size() - 1) + std::string(kMaxSidecarBytes - big.size(), ' ') + "}";
    ASSERT_EQ(at_limit.size(), kMaxSidecarBytes);
    write_file(f.path("limit.json"), at_limit);
    auto read = read_review_sidecar(f.path("limit.json"));
    ASSERT_TRUE(read) << read.error();
    EXPECT_TRUE(parse_review_sidecar(*read));
    // A blank after the closing brace is still valid JSON, so only the size, one byte past the
    // limit, can be the reason for the refusal.
    write_file(f.path("over.json"), at_limit + " ");
    EXPECT_EQ(read_review_sidecar(f.path("over.json")).error(), "file is not an accessibility review sidecar");
    EXPECT_FALSE(read_review_sidecar(f.path("missing.json")));
}

TEST(A11yReview, SaveLoadAndRevisions) {
    Fixture f;
    const std::string side = f.path("review.json");
    const json decisions = {{{"rule", "title"}, {"decision", "needs_work"}, {"page", 2}, {"note", "check"}}};
    const json saved = f.call("accessibility_review_save", {{"doc", f.plain}, {"path", side}, {"decisions", decisions}});
    ASSERT_TRUE(saved.is_object()) << saved.dump();
    // The hash is taken over the bytes the document currently displays, not over a file on disk.
    // Any edit that changes those bytes therefore makes an earlier sidecar belong to another
    // revision.
    const std::string hash = review_hash(*f.a.session().get(f.plain)->display_bytes);
    EXPECT_EQ(saved["review"]["sha256"], hash);
    EXPECT_EQ(saved["review"]["date"], "2023-11-14");
    EXPECT_EQ(saved["review"]["pages"], 2);
    const std::string text = read_file(side);
    // The file holds exactly the pretty-printed form of the review that the tool returned, with no
    // newline at the end. A change to the writer's layout shows up here.
    EXPECT_EQ(text, dovel_automation::json::write_pretty(saved["review"]));
    EXPECT_NE(text.back(), '\n');
    const json loaded = f.call("accessibility_review_load", {{"doc", f.plain}, {"path", side}});
    EXPECT_EQ(loaded["review"], saved["review"]);
    EXPECT_EQ(loaded["path"], side);
    // The same revision replaces without "replace".
    EXPECT_TRUE(f.call("accessibility_review_save", {{"doc", f.plain}, {"path", side}, {"decisions", json::array()}})
                    .is_object());
    // An edit changes the hash: load refuses, save needs "replace".
    ASSERT_TRUE(f.call("accessibility_fix", {{"doc", f.plain}, {"rule", "tab-order"}}).is_object());
    // The tab-order fix has changed the displayed bytes, so the hash in the sidecar no longer
    // matches even though the document id is the same.
    EXPECT_EQ(f.call("accessibility_review_load", {{"doc", f.plain}, {"path", side}}),
              "error: review sidecar belongs to a different PDF revision");
    // The contents are kept so that the two refused saves below can be shown to have left the file
    // alone; a truncated or rewritten file would differ.
    const std::string before = read_file(side);
    EXPECT_EQ(f.call("accessibility_review_save", {{"doc", f.plain}, {"path", side}, {"decisions", json::array()}}),
              "error: review sidecar belongs to a different PDF revision; pass replace: true to replace it");
    // "replace" takes a real boolean. The string "yes" is an error of its own and is not read as
    // consent to overwrite.
    EXPECT_EQ(f.call("accessibility_review_save",
                     {{"doc", f.plain}, {"path", side}, {"decisions", json::array()}, {"replace", "yes"}}),
              "error: replace must be true or false");
    EXPECT_EQ(read_file(side), before);
    EXPECT_TRUE(f.call("accessibility_review_save",
                       {{"doc", f.plain}, {"path", side}, {"decisions", json::array()}, {"replace", true}})
                    .is_object());
    // The replaced sidecar now carries the hash of the edited document, so loading works again.
    EXPECT_TRUE(f.call("accessibility_review_load", {{"doc", f.plain}, {"path", side}}).is_object());
    // A file that is no sidecar is never replaced.
    const std::string pdf = f.path("not.json");
    // "replace" only covers sidecars of another revision. A file with other contents, here the
    // start of a PDF, is refused even with replace: true, which protects a user who passes the
    // wrong path.
    write_file(pdf, "%PDF-1.7");
    EXPECT_EQ(f.call("accessibility_review_save",
                     {{"doc", f.plain}, {"path", pdf}, {"decisions", json::array()}, {"replace", true}}),
              "error: file is not an accessibility review sidecar");
    EXPECT_EQ(read_file(pdf), "%PDF-1.7");
    // The right hash in upper case passes the checks but never matches.
    const std::string current = review_hash(*f.a.session().get(f.plain)->display_bytes);
    std::string up = current;
    // The cast is needed because toupper is defined only for values that fit an unsigned char. The
    // case rests on the digest holding at least one letter from a to f, as digits have no upper
    // case.
    for (auto& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Upper-case digits count as hexadecimal, so the sidecar is well formed and parsing succeeds.
    // The later comparison with the lower-case hash is exact, which is why the message speaks of a
    // revision and not of an invalid file.
    write_file(f.path("upper.json"), R"({"decisions": [], "pages": 2, "schema": 1, "sha256": ")" + up + "\"}");
    EXPECT_EQ(f.call("accessibility_review_load", {{"doc", f.plain}, {"path", f.path("upper.json")}}),
              "error: review sidecar belongs to a different PDF revision");
    // Argument checks come before anything is written.
    EXPECT_EQ(f.call("accessibility_review_save", {{"doc", f.plain}, {"path", f.path("n.json")}, {"decisions", nullptr}}),
              "error: accessibility_review_save: missing argument decisions");
    EXPECT_FALSE(fs::exists(f.path("n.json")));
}

TEST(A11yReview, RecordAndPage) {
    Fixture f;
    // A third document with the same bytes as f.plain but another name. Equal bytes let the first
    // record come out with no changes, and the separate id meets the rule that before and after
    // must differ.
    const auto copy = *f.a.session().open("copy.pdf", std::nullopt, bytes_of(untagged_pdf()), std::nullopt);
    struct Case {
        json args;
        std::string error;
    };
    // Two equal ids are refused before either is looked up: 99 and 99 gives the message about
    // separate documents, not the one about a missing document. The before id is looked up ahead
    // of the after id. The cases with the literal id 1 rely on the fixture having a document open
    // under that number.
    const std::vector<Case> refused = {
        {{{"before", 0}, {"after", 1}}, "before must be positive"},
        {{{"before", 1}, {"after", -1}}, "after must be positive"},
        {{{"before", 99}, {"after", 99}}, "before and after must be separate open documents"},
        {{{"before", 99}, {"after", 1}}, "no open document with id 99"},
        {{{"before", 1}, {"after", 98}}, "no open document with id 98"},
        {{{"before", f.plain}, {"after", copy}, {"all", "x"}}, "all must be true or false"},
    };
    for (const auto& c : refused) {
        // Both tools must give the same messages for the same arguments, so each case runs through
        // both.
        for (const char* tool : {"accessibility_review_record", "accessibility_review_html"}) {
            json args = c.args;
            args["path"] = f.path("rec");
            EXPECT_EQ(f.call(tool, args), "error: " + c.error) << tool << args.dump();
        }
    }
    EXPECT_FALSE(fs::exists(f.path("rec")));
    const json same = f.call("accessibility_review_record", {{"before", f.plain}, {"after", copy}, {"path", f.path("r.json")}});
    ASSERT_TRUE(same.is_object()) << same.dump();
    // Identical bytes give identical rule results, so the list of changed rules is an empty array
    // and not null.
    EXPECT_EQ(same["record"]["changed"], json::array());
    EXPECT_EQ(same["record"]["before"]["sha256"], same["record"]["after"]["sha256"]);
    EXPECT_EQ(same["record"]["note"], kRecordNote);
    EXPECT_EQ(read_file(f.path("r.json")), dovel_automation::json::write_pretty(same["record"]));
    // After fixing the title the rule changes; the page escapes names.
    ASSERT_TRUE(f.call("accessibility_fix", {{"doc", copy}, {"rule", "title"}}).is_object());
    // The before side is the tagged document so that its awkward name reaches the page. The record
    // keeps the name as it is; escaping happens only when the HTML is made.
    const json rec = f.call("accessibility_review_html", {{"before", f.tagged}, {"after", copy}, {"path", f.path("r.html")}});
    ASSERT_TRUE(rec.is_object()) << rec.dump();
    EXPECT_EQ(rec["record"]["before"]["name"], "tagged <&>.pdf");
    const std::string html = read_file(f.path("r.html"));
    EXPECT_NE(html.find("tagged &lt;&amp;&gt;.pdf"), std::string::npos);
    EXPECT_EQ(html.rfind("<!doctype html>\n", 0), 0u);
    EXPECT_EQ(html.back(), '\n');
    // The exact number of line ends pins down the page's layout: one after the doctype, one at the
    // very end and one between.
    EXPECT_EQ(std::count(html.begin(), html.end(), '\n'), 3);
    // Building the page again from the returned record must give the same bytes as the written
    // file. The page therefore depends on nothing but the record, neither the clock nor the open
    // documents.
    auto page = review_html(rec["record"]);
    EXPECT_EQ(*page, html);
    for (const char* key : {"date", "rules", "review_required", "note"}) {
        // A fresh copy for each key, so only one is missing at a time and the message must name
        // that one.
        json broken = rec["record"];
        broken.erase(key);
        EXPECT_EQ(review_html(broken).error(), std::string("review record is missing ") + key);
    }
    json bad = rec["record"];
    bad["rules"][0].erase("rule");
    EXPECT_EQ(review_html(bad).error(), "review record has a rule without an id");
    bad = rec["record"];
    // The braces make an array holding the number 1. Entries of review_required have to be rule
    // ids in text form, so a number is refused and not printed.
    bad["review_required"] = {1};
    EXPECT_EQ(review_html(bad).error(), "review record has an invalid review_required entry");
    // Rows: equal statuses and counts read Unchanged; a differing one Changed.
    json record = {{"date", "d"}, {"note", "n"}, {"review_required", {"title", "zz"}},
                   {"before", {{"name", "a"}, {"sha256", "h"}, {"summary", {{"passed", 1}, {"failed", 0}, {"manual", 0}, {"skipped", 1}}}}},
                   {"after", {{"name", "b"}, {"sha256", "h"}, {"summary", {{"passed", 0}, {"failed", 1}, {"manual", 0}, {"skipped", 1}}}}},
                   {"rules", {{{"rule", "title"}, {"before", {{"findings", 0}, {"status", "skipped"}}}, {"after", {{"findings", 0}, {"status", "failed"}}}},
                              {{"rule", "zz"}, {"before", {{"findings", 1}, {"status", "manual"}}}, {"after", {{"findings", 1}, {"status", "manual"}}}}}}};
    // The title row has 0 findings on both sides but goes from skipped to failed, so a differing
    // status alone makes it Changed. The zz row is equal in both status and count. As zz is not a
    // known rule it is shown by its id, where title is shown by its display name.
    const std::string rows = *review_html(record);
    EXPECT_NE(rows.find("<tr><th scope=\"row\">Title</th><td>skipped</td><td>0</td><td>failed</td><td>0</td><td>Changed</td></tr>"),
              std::string::npos);
    EXPECT_NE(rows.find("<tr><th scope=\"row\">zz</th><td>manual</td><td>1</td><td>manual</td><td>1</td><td>Unchanged</td></tr>"),
              std::string::npos);
    // The list of rules still to be reviewed by hand uses the same naming: the display name where
    // the rule is known, otherwise the id.
    EXPECT_NE(rows.find("<li>Title</li><li>zz</li>"), std::string::npos);
    // Each character is replaced once. Were the ampersand handled after the others, the ampersands
    // of the new entities would be escaped a second time.
    EXPECT_EQ(html_escape("&<>\"'"), "&amp;&lt;&gt;&quot;&#39;");
}

TEST(A11yTagTools, ListingArguments) {
    Fixture f;
    struct Case {
        json args;
        std::string want;  // error text, or "count/next/listed"
    };
    // The three numbers are the tags matching the filters, the offset to continue from, and the
    // tags in this answer. With limit 1 the result is 3/1/1: three match, go on at 1, one shown.
    // Offset 2 with limit 2 leaves one tag and no next. Filters change the count, paging does not.
    // An offset past the end is an empty answer, not an error. Type names are case-sensitive, and
    // an empty filter list matches nothing.
    const std::vector<Case> cases = {
        {json::object(), "3/null/3"},
        {{{"limit", 1}}, "3/1/1"},
        {{{"limit", 2}, {"offset", 2}}, "3/null/1"},
        {{{"offset", 3}}, "3/null/0"},
        {{{"offset", 9}}, "3/null/0"},
        {{{"limit", 1000}}, "3/null/3"},
        {{{"max_depth", 0}}, "1/null/1"},
        {{{"types", {"Figure"}}}, "1/null/1"},
        {{{"types", {"figure"}}}, "0/null/0"},
        {{{"types", json::array()}}, "0/null/0"},
        {{{"pages", json::array()}}, "0/null/0"},
        {{{"pages", {1}}}, "2/null/2"},
        {{{"limit", 0}}, "limit must be from 1 to 1000"},
        {{{"limit", 1001}}, "limit must be from 1 to 1000"},
        {{{"limit", 2.5}}, "limit must be an integer"},
        {{{"offset", -1}}, "offset must be 0 or more"},
        {{{"offset", "a"}}, "offset must be an integer"},
        {{{"pages", {0}}}, "pages must be 1-based page numbers"},
        {{{"max_depth", -1}}, "max_depth must be 0 or more"},
        {{{"types", "P"}}, "types must be an array of strings"},
    };
    for (const auto& c : cases) {
        json args = c.args;
        args["doc"] = f.tagged;
        const json out = f.call("accessibility_tags", args);
        SCOPED_TRACE(args.dump());
        // A string is a refusal and is compared as a message. Should a case expected to fail
        // succeed, it reaches the comparison below and differs there.
        if (out.is_string()) {
            EXPECT_EQ(out, "error: " + c.want);
            continue;
        }
        EXPECT_EQ(out["count"].dump() + "/" + out["next"].dump() + "/" + std::to_string(out["tags"].size()), c.want);
    }
    // A bad argument is reported before "doc" is looked up.
    EXPECT_EQ(f.call("accessibility_tags", {{"doc", 99}, {"limit", 0}}), "error: limit must be from 1 to 1000");
    const json all = f.call("accessibility_tags", {{"doc", f.tagged}});
    // Tags are listed parent first: Document, paragraph, figure, so index 2 is the figure at depth
    // 1. Properties that the element lacks are present as null, so a caller can rely on every key.
    EXPECT_EQ(all["tags"][2], (json{{"actual_text", nullptr}, {"alternate_text", "A box"}, {"depth", 1},
                                    {"generation", 0}, {"language", nullptr}, {"object", 9}, {"page", 1},
                                    {"parent", {{"generation", 0}, {"object", 7}}}, {"scope", nullptr},
                                    {"summary", nullptr}, {"title", nullptr}, {"type", "Figure"}}));
    // Content of one tag, and the reference checks.
    const json content = f.call("accessibility_tag_content", {{"doc", f.tagged}, {"object", 8}, {"generation", 0}});
    EXPECT_EQ(content, (json{{"content", {{{"mcid", 0}, {"page", 1}, {"text", "Hello"}}}}, {"count", 1}}));
    // The numbers sit just past the limits. 4294967296 is 2^32, one more than an unsigned 32-bit
    // number holds. 9223372036854775808 is 2^63, one past the signed 64-bit range, so it fails
    // earlier, as not being an integer. 65536 is one past a 16-bit generation.
    const std::vector<std::pair<json, std::string>> refs = {
        {{{"object", 0}, {"generation", 0}}, "object must be a positive tag object number"},
        {{{"object", -1}, {"generation", 0}}, "object must be a positive tag object number"},
        {{{"object", 4294967296}, {"generation", 0}}, "object must be a positive tag object number"},
        {{{"object", 9223372036854775808ull}, {"generation", 0}}, "object must be an integer"},
        {{{"object", 8}, {"generation", 65536}}, "generation must be a PDF object generation"},
    };
    for (const auto& [args, want] : refs) {
        json call = args;
        call["doc"] = f.tagged;
        EXPECT_EQ(f.call("accessibility_tag_content", call), "error: " + want) << call.dump();
        // The two tools share the checks but not quite the wording: for the generation, the
        // editing tool adds where the number comes from. The expected text is extended for that
        // case only.
        EXPECT_EQ(f.call("accessibility_mark_tag_artifact", call),
                  "error: " + (want.starts_with("generation") ? want + " from accessibility_tags" : want));
    }
    // Object 5 exists, but it is the page's content stream and not a structure element, so a valid
    // reference alone is not enough.
    EXPECT_TRUE(f.call("accessibility_tag_content", {{"doc", f.tagged}, {"object", 5}, {"generation", 0}}).is_string());
    // An untagged document lists nothing.
    EXPECT_EQ(f.call("accessibility_tags", {{"doc", f.plain}})["count"], 0);
}

TEST(A11yTagTools, EditsAndUndo) {
    Fixture f;
    const json figures = f.call("accessibility_figures", {{"doc", f.tagged}});
    ASSERT_EQ(figures["count"], 1);
    EXPECT_EQ(figures["figures"][0]["figure"], 9);
    EXPECT_EQ(figures["figures"][0]["alt"], "A box");
    // The rectangle is measured from the top of the page, unlike PDF's own coordinates. The square
    // runs from y = 100 to 150 on a page 800 high, so its top is 800 - 150 = 650 and its bottom
    // 800 - 100 = 700; x stays 100 to 150.
    EXPECT_EQ(figures["figures"][0]["rect"], json::array({100.0, 650.0, 150.0, 700.0}));
    // set_alt argument order and texts.
    const std::vector<std::pair<json, std::string>> refused = {
        {{{"figure", -1}}, "figure must be a figure number from accessibility_figures"},
        {{{"figure", 4294967296}}, "figure must be a figure number from accessibility_figures"},
        {{{"figure", 9}, {"decorative", "yes"}}, "decorative must be true or false"},
        {{{"figure", 9}, {"alt", 3}}, "alt must be a string"},
        {{{"object", 9}, {"generation", 0}, {"property", "colour"}}, "unknown tag property \"colour\""},
        {{{"object", 9}, {"generation", 0}, {"anchor", 8}, {"anchor_generation", 0}, {"placement", "Before"}},
         "placement must be before or after, not \"Before\""},
        {{{"object", 9}, {"generation", 0}, {"anchor", 0}, {"anchor_generation", 0}, {"placement", "before"}},
         "anchor must be a positive tag object number"},
        {{{"object", 9}, {"generation", 0}, {"anchor", 8}, {"anchor_generation", 70000}, {"placement", "before"}},
         "anchor_generation must be a PDF object generation from accessibility_tags"},
    };
    for (const auto& [args, want] : refused) {
        json call = args;
        call["doc"] = f.tagged;
        // The tool follows from the arguments: "figure" belongs to set_alt, "property" to
        // set_tag_property, and what remains is a move. A new case for another tool needs its own
        // branch here.
        const char* tool = args.contains("figure") ? "accessibility_set_alt"
                           : args.contains("property") ? "accessibility_set_tag_property"
                                                       : "accessibility_move_tag";
        EXPECT_EQ(f.call(tool, call), "error: " + want) << call.dump();
    }
    // All refusals come before the first real edit, so one check covers them together.
    EXPECT_EQ(f.undo_steps(f.tagged), 0u);
    // Edits: each one undo step, with its label, and the listing after it.
    const json alt = f.call("accessibility_set_alt", {{"doc", f.tagged}, {"figure", 9}, {"alt", " Blue box "}});
    // The blanks around the new text are trimmed off before it is stored.
    EXPECT_EQ(alt["figures"][0]["alt"], "Blue box");
    EXPECT_FALSE(alt.contains("warnings"));
    const json prop = f.call("accessibility_set_tag_property",
                             {{"doc", f.tagged}, {"object", 8}, {"generation", 0}, {"property", "title"}, {"value", "T"}});
    // Index 1 is still the paragraph, object 8, because the move has not happened yet.
    EXPECT_EQ(prop["tags"][1]["title"], "T");
    const json moved = f.call("accessibility_move_tag", {{"doc", f.tagged}, {"object", 9}, {"generation", 0},
                                                         {"anchor", 8}, {"anchor_generation", 0}, {"placement", "before"}});
    ASSERT_TRUE(moved.is_object()) << moved.dump();
    // After the move the listing order is 7, 9, 8, so the figure takes index 1. Later lines
    // address the tags by object number, which a move does not change.
    EXPECT_EQ(moved["tags"][1]["object"], 9);
    EXPECT_TRUE(f.call("accessibility_move_tag", {{"doc", f.tagged}, {"object", 9}, {"generation", 0}, {"anchor", 9},
                                                  {"anchor_generation", 0}, {"placement", "after"}})
                    .is_string());
    const json artifact = f.call("accessibility_mark_tag_artifact", {{"doc", f.tagged}, {"object", 8}, {"generation", 0}});
    ASSERT_TRUE(artifact.is_object()) << artifact.dump();
    // Three tags less the paragraph leaves two: marking content as an artifact also removes its
    // element from the tree.
    EXPECT_EQ(artifact["count"], 2);
    // With decorative set to true the alt argument is not looked at. The number 4 passes here,
    // although a number was refused above when decorative was absent. The figure then leaves the
    // list, so the count drops to 0.
    const json decorative = f.call("accessibility_set_alt", {{"doc", f.tagged}, {"figure", 9}, {"decorative", true}, {"alt", 4}});
    ASSERT_TRUE(decorative.is_object()) << decorative.dump();
    EXPECT_EQ(decorative["count"], 0);
    // Object 7 is the Document element and not a table, so the conversion is refused and must add
    // no step; the label list below would show one.
    EXPECT_TRUE(f.call("accessibility_layout_table_to_blocks", {{"doc", f.tagged}, {"object", 7}, {"generation", 0}})
                    .is_string());
    const auto& undo = f.a.session().get(f.tagged)->editor->undo;
    std::vector<std::string> labels;
    for (const auto& step : undo) labels.push_back(step.label.text);
    // Five accepted edits give five labels, in the order they were made. The move of a tag next to
    // itself and the table conversion are missing from the list because they were refused.
    EXPECT_EQ(labels, (std::vector<std::string>{"Set alternate text", "Change tag properties", "Move object",
                                                "Mark content as artifact", "Mark figure as decorative"}));
}

// Marking content as an artifact only wraps what the page draws: a reader
// that knows no tags (pdftotext) reads the same text before and after.
TEST(A11yTagTools, AnArtifactKeepsTheTextAReaderWithoutTagsSees) {
    if (!dovel_testing::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext not found";
    Fixture f;
    const auto text_of = [&](const std::string& name) {
        auto saved = f.a.session().save_bytes(f.tagged);
        // The lambda returns a value, and the ASSERT macros work only where the return type is
        // void. The failure is recorded here and the next line leaves by hand.
        EXPECT_TRUE(saved);
        if (!saved) return std::string();
        const fs::path p = f.dir / name;
        write_file(p, std::string((*saved)->begin(), (*saved)->end()));
        // The dash makes pdftotext write to standard output, so the text is read without a second
        // file.
        const auto run = dovel_testing::run_tool({"pdftotext", p.string(), "-"});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        return run.out;
    };
    const std::string before = text_of("before.pdf");
    // Without this, two empty outputs would compare equal and the test would show nothing.
    ASSERT_NE(before.find("Hello"), std::string::npos) << before;
    const json artifact = f.call("accessibility_mark_tag_artifact", {{"doc", f.tagged}, {"object", 8}, {"generation", 0}});
    ASSERT_TRUE(artifact.is_object()) << artifact.dump();
    EXPECT_EQ(text_of("after.pdf"), before);
}

TEST(A11yAutotagTools, ApplyAndFormFields) {
    Fixture f;
    const json tagged = f.call("accessibility_autotag_apply", {{"doc", f.plain}, {"limit", 5}});
    ASSERT_TRUE(tagged.is_object()) << tagged.dump();
    EXPECT_EQ(tagged["note"], kAutotagNote);
    // The limit shortens the listing but not the tagging: 5 tags are shown, while the count still
    // gives the full number. There is no "next" key, so the rest is read through
    // accessibility_tags.
    EXPECT_EQ(tagged["tags"].size(), 5u);
    EXPECT_GT(tagged["count"].get<int>(), 5);
    EXPECT_FALSE(tagged.contains("next"));
    // However many elements are created, the whole tagging is one step and a single undo takes it
    // back.
    EXPECT_EQ(f.undo_steps(f.plain), 1u);
    // A tagged document is refused and gains no step; so is a listing error after the edit.
    EXPECT_TRUE(f.call("accessibility_autotag_apply", {{"doc", f.plain}}).is_string());
    EXPECT_EQ(f.undo_steps(f.plain), 1u);
    EXPECT_TRUE(f.call("accessibility_autotag_apply", {{"doc", f.tagged}}).is_string());
    EXPECT_EQ(f.undo_steps(f.tagged), 0u);
    // No widgets: refused by the edit, no step, no check.
    EXPECT_TRUE(f.call("accessibility_autotag_form_fields", {{"doc", f.tagged}}).is_string());
    EXPECT_EQ(f.undo_steps(f.tagged), 0u);
    // An unknown document is reported as such, with the hint at doc_list, and not as a document
    // without form fields.
    EXPECT_EQ(f.call("accessibility_autotag_form_fields", {{"doc", 99}}),
              "error: no open document with id 99 (see doc_list)");
}


// Text fields a and total; total's calculation writes a console line and
// then fails, and an Open action raises an alert first.
std::string script_pdf() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R /OpenAction 30 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R 11 0 R] >>");
    // The calculation order names only field 11, total. Filling a therefore runs total's script,
    // although a has no script of its own.
    b.object(4, "<< /Fields [10 0 R 11 0 R] /CO [11 0 R] /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 5 0 R >> >> >>");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    // Field and widget are one dictionary here, and this is the part both share. P points to the
    // page whose Annots array lists them, and the two have to agree.
    const std::string w = "/Type /Annot /Subtype /Widget /P 3 0 R ";
    b.object(10, "<< " + w + "/Rect [10 700 200 720] /FT /Tx /T (a) /V (1) >>");
    // The doubled backslashes leave one in the PDF, where a backslash before a parenthesis inside
    // a literal string stands for the parenthesis itself. The console line comes first so that it
    // has been written by the time the unknown function raises the error.
    b.object(11, "<< " + w + "/Rect [10 600 200 620] /FT /Tx /T (total) /AA << /C << /S /JavaScript /JS "
                     "(console.println\\('calc'\\); no_such_function\\(\\);) >> >> >>");
    b.object(30, "<< /S /JavaScript /JS (app.alert\\('opened'\\);) >>");
    return b.build();
}

TEST(A11yWarnings, ScriptOutputOfEditsWithWarnings) {
    Automation a;
    const auto id = *a.session().open("f.pdf", std::nullopt, bytes_of(script_pdf()), std::nullopt);
    // This is a copy, made before any edit, so it still holds what opening the document alone
    // produced. The last check on it finds the one alert of the open action.
    const auto before = a.session().get(id)->js_output;
    struct Case {
        std::string field;
        bool succeeds;
    };
    const std::vector<Case> cases = {{"a", true}, {"no such field", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        // Copied for each case, because "now" below refers to the live output and would otherwise
        // be compared with itself.
        const auto earlier = a.session().get(id)->js_output;
        // The call fills the field and gathers what scripts printed or raised meanwhile. On
        // success that becomes the returned warnings, so the session's own output must look as if
        // nothing had been added.
        auto warnings = a.apply_with_warnings(
            id, dovel_engine::edit::FillField{c.field, dovel_forms::FieldValue{dovel_forms::FieldValue::Text{"5"}}});
        const auto& now = a.session().get(id)->js_output;
        EXPECT_EQ(warnings.has_value(), c.succeeds);
        if (c.succeeds) {
            // The calculation's error is the warning; the collected output is as it was.
            ASSERT_FALSE(warnings->empty());
            // The front warning must name the function that failed, so a caller can tell which
            // script is at fault even though the edit itself went through.
            EXPECT_NE(warnings->front().find("no_such_function"), std::string::npos) << warnings->front();
            EXPECT_EQ(now.console, earlier.console);
            EXPECT_EQ(now.errors, earlier.errors);
            EXPECT_EQ(now.alerts.size(), earlier.alerts.size());
        } else {
            // A refused edit keeps the earlier output first.
            ASSERT_GE(now.alerts.size(), earlier.alerts.size());
            // Earlier console lines must still stand at the beginning in the same order; a refused
            // edit may add after them but not remove or reorder them.
            EXPECT_TRUE(std::equal(earlier.console.begin(), earlier.console.end(), now.console.begin()));
        }
    }
    EXPECT_EQ(before.alerts.size(), 1u);
    // A tool whose edit sets off no script answers without "warnings".
    auto fixed = a.call("accessibility_fix", {{"doc", id}, {"rule", "title"}});
    ASSERT_TRUE(fixed) << fixed.error().text();
    // The key is left out altogether when there is nothing to report; it is not an empty array.
    EXPECT_FALSE(std::get<json>(fixed->front()).contains("warnings"));
}

}  // namespace a11y_tools_test

// ---- over the tagged corpus files, against qpdf ----
namespace a11y_tools_corpus {

namespace fs = std::filesystem;
using nlohmann::json;

// The indirect elements reached from the tree root through /K, each once,
// with the /Alt of figures.
struct Reached {
    // Keys have the form "obj:9 0 R", as in qpdf's JSON. The tool's listing is turned into the
    // same form so that the two sets can be compared directly.
    std::set<std::string> elements;
    // The values keep qpdf's "u:" or "b:" prefix; qpdf_text takes it off only when the texts are
    // compared.
    std::map<std::string, std::string> figure_alt;
};

void walk(const dovel_testing::QpdfObjects& q, const json& kids, Reached& out, int depth) {
    // A bound on the recursion for badly nested files. An array and the elements in it each use a
    // level, so an element inside an array costs two.
    if (depth > 512) return;
    if (kids.is_array()) {
        for (const auto& k : kids) walk(q, k, out, depth + 1);
        return;
    }
    const auto key = dovel_testing::qpdf_ref_key(kids);
    const json node = q.resolve(kids);
    // Plain numbers among the kids are marked-content ids and not elements, so they end here, as
    // do references to streams or to nothing usable.
    if (!node.is_object() || q.is_stream(kids)) return;
    const std::string type = node.value("/Type", std::string());
    // Marked-content and object references are dictionaries too, but they point at content and are
    // not part of the element tree.
    if (type == "/MCR" || type == "/OBJR") return;
    if (!node.contains("/S")) return;
    if (key) {
        // An element already in the set is not followed again. This stops loops in damaged trees
        // and keeps one that is listed twice from being walked twice.
        if (!out.elements.insert(*key).second) return;
        // The type may itself be an indirect object, so it is resolved before the comparison; the
        // same holds for the alternate text.
        const json s = q.resolve(node["/S"]);
        if (s == "/Figure" && node.contains("/Alt")) {
            const json alt = q.resolve(node["/Alt"]);
            if (alt.is_string()) out.figure_alt[*key] = alt.get<std::string>();
        }
    }
    // Reached for direct elements as well: they have no key and are not recorded, but indirect
    // elements below them still count.
    if (node.contains("/K")) walk(q, node["/K"], out, depth + 1);
}

// A text of qpdf's JSON ("u:" text or "b:" hexadecimal bytes) without
// trailing NUL characters.
std::string qpdf_text(const json& v) {
    if (!v.is_string()) return {};
    std::string s = v.get<std::string>();
    if (s.starts_with("u:")) {
        s = s.substr(2);
    } else if (s.starts_with("b:")) {
        std::string bytes;
        // Two digits make one byte: "b:4869" gives 48 and 69, the letters "Hi". The bound i + 1
        // drops a single digit left at the end.
        for (std::size_t i = 2; i + 1 < s.size(); i += 2) bytes += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
        s = std::move(bytes);
    }
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

TEST(A11yToolsCorpus, TaggedFilesAgainstQpdf) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found";
    std::size_t files = 0, tags_equal = 0, alts_equal = 0, rules_equal = 0, reviews = 0;
    std::vector<std::string> differences;
    for (const auto& path : dovel_testing::corpus_pdfs("tagged")) {
        const std::string name = fs::relative(path, dovel_testing::corpus_dir()).string();
        const auto run = dovel_testing::peer_run({"qpdf", "--json", "--json-key=qpdf", path.string()}, 120);
        auto q = dovel_testing::qpdf_objects(run.out);
        // Files that qpdf's output cannot be read for, files without a structure tree and files
        // that do not open here are passed over and not counted. The equalities at the end thus
        // cover only files that both sides can read.
        if (!q) continue;
        const json catalog = q->catalog();
        if (!catalog.is_object() || !catalog.contains("/StructTreeRoot")) continue;
        Automation a;
        auto opened = a.call("doc_open", {{"path", path.string()}});
        if (!opened) continue;
        ++files;
        const auto id = std::get<json>(opened->front())["doc"].get<std::int64_t>();
        Reached reached;
        const json root = q->resolve(catalog["/StructTreeRoot"]);
        if (root.is_object() && root.contains("/K")) walk(*q, root["/K"], reached, 0);

        // Every listed tag, page by page of the listing.
        std::set<std::string> listed;
        std::map<std::string, std::string> alts;
        // The loop follows "next" until it is null, so trees of more than 1000 tags are collected
        // completely. It also exercises the paging: a skipped tag would show up as a difference
        // between the sets.
        for (std::int64_t offset = 0;;) {
            auto page = a.call("accessibility_tags", {{"doc", id}, {"offset", offset}, {"limit", 1000}});
            // ASSERT leaves the whole test, not just this file, so a listing error ends the run at
            // once.
            ASSERT_TRUE(page) << name << ": " << page.error().text();
            const json& out = std::get<json>(page->front());
            for (const auto& t : out["tags"]) {
                const std::string key = fmt::format("obj:{} {} R", t["object"].get<std::uint64_t>(),
                                                    t["generation"].get<std::uint64_t>());
                listed.insert(key);
                if (t["type"] == "Figure" && t["alternate_text"].is_string()) alts[key] = t["alternate_text"];
            }
            if (out["next"].is_null()) break;
            offset = out["next"].get<std::int64_t>();
        }
        if (listed == reached.elements) {
            ++tags_equal;
        } else {
            differences.push_back(fmt::format("{}: {} tags listed, qpdf reaches {}", name, listed.size(),
                                              reached.elements.size()));
        }
        // Only figures found on both sides are compared here. One missing from the listing already
        // shows as a difference between the tag sets, so it is not reported twice.
        bool same_alt = true;
        for (const auto& [key, alt] : reached.figure_alt) {
            if (!alts.contains(key)) continue;
            std::string ours = alts[key];
            while (!ours.empty() && ours.back() == '\0') ours.pop_back();
            // The listing's text is plain while qpdf's still has its prefix, and trailing NULs are
            // cut from both before comparing.
            if (ours != qpdf_text(json(alt))) same_alt = false;
        }
        if (same_alt) ++alts_equal; else differences.push_back(name + ": a figure's alternate text differs");

        // Title and language against the information dictionary and catalogue.
        auto check = a.call("accessibility_check", {{"doc", id}, {"rules", {"primary-language", "title"}}});
        ASSERT_TRUE(check) << name;
        std::map<std::string, std::string> status;
        for (const auto& r : std::get<json>(check->front())["results"]) status[r["rule"]] = r["status"];
        // An empty language counts as none, so the rule is expected not to pass in that case.
        const bool has_lang = catalog.contains("/Lang") && !qpdf_text(q->resolve(catalog["/Lang"])).empty();
        // qpdf's JSON keeps the trailer beside the numbered objects, with its dictionary under
        // "value". A file without an information dictionary gives null, and the title then counts
        // as missing.
        const json info = q->objects.contains("trailer")
                              ? q->resolve(q->objects["trailer"]["value"].value("/Info", json()))
                              : json();
        const bool info_title = info.is_object() && info.contains("/Title") &&
                                !qpdf_text(q->resolve(info["/Title"])).empty();
        // The title rule also asks that the window shows the title.
        const json prefs = catalog.contains("/ViewerPreferences") ? q->resolve(catalog["/ViewerPreferences"]) : json();
        const bool shows = prefs.is_object() && prefs.contains("/DisplayDocTitle") &&
                           q->resolve(prefs["/DisplayDocTitle"]) == true;
        // This compares two booleans: the rule passes exactly when a language is present. Failing
        // with a language or passing without one are both differences.
        const bool lang_ok = (status["primary-language"] == "passed") == has_lang;
        // Three situations: title present and shown must pass; title not shown must fail, whatever
        // the title is; shown but without a title in the information dictionary accepts either
        // status, as that dictionary alone does not settle it.
        const bool title_ok = (info_title && shows) ? status["title"] == "passed"
                              : !shows             ? status["title"] == "failed"
                                                   : true;
        if (lang_ok && title_ok) {
            ++rules_equal;
        } else {
            differences.push_back(fmt::format("{}: language {} (qpdf /Lang {}), title {} (qpdf /Title {}, shown {})",
                                              name, status["primary-language"], has_lang, status["title"],
                                              info_title, shows));
        }

        // A review sidecar round trip; an edit in between makes the load refuse.
        dovel_testing::TempDir dir;
        const std::string side = (dir / "review.json").string();
        auto saved = a.call("accessibility_review_save", {{"doc", id}, {"path", side}, {"decisions", json::array()}});
        ASSERT_TRUE(saved) << name << ": " << saved.error().text();
        auto loaded = a.call("accessibility_review_load", {{"doc", id}, {"path", side}});
        ASSERT_TRUE(loaded) << name << ": " << loaded.error().text();
        auto fixed = a.call("accessibility_fix", {{"doc", id}, {"rule", "tab-order"}});
        // Where the fix is refused the document has not changed and there is nothing to compare,
        // so the file is left out of the round-trip count. That count is printed but not required
        // to equal the number of files.
        if (fixed) {
            auto again = a.call("accessibility_review_load", {{"doc", id}, {"path", side}});
            EXPECT_FALSE(again) << name;
            ++reviews;
        }
    }
    for (const auto& d : differences) std::printf("  %s\n", d.c_str());
    std::printf("a11y tools corpus: %zu tagged files; tags as qpdf %zu, figure texts %zu, title and language %zu, "
                "review round trips %zu\n",
                files, tags_equal, alts_equal, rules_equal, reviews);
    // An empty or unreadable corpus would satisfy all the equalities below with zeros, so at least
    // one file is required.
    EXPECT_GT(files, 0u);
    EXPECT_EQ(tags_equal, files);
    EXPECT_EQ(alts_equal, files);
    EXPECT_EQ(rules_equal, files);
}


// Saving the result of a tool through doc_save, then qpdf --check of it.
bool saved_clean(Automation& a, std::int64_t id, const fs::path& out, std::string& why) {
    auto saved = a.call("doc_save", {{"doc", id}, {"path", out.string()}});
    if (!saved) {
        why = saved.error().text();
        return false;
    }
    const auto check = dovel_testing::run_tool({"qpdf", "--check", out.string()}, "", 120);
    why = check.out.substr(0, 300) + check.err.substr(0, 300);
    // qpdf exits with 0 for a file without complaints and 3 for one with warnings only. Both are
    // accepted; errors, exit code 2, are not.
    return check.exit_code == 0 || check.exit_code == 3;
}

// Taken before the first edit and again after the undos, so that restoring can be judged on the
// bytes and not on the visible structure.
std::string display_hash(Automation& a, std::int64_t id) {
    return review_hash(*a.session().get(static_cast<DocId>(id))->display_bytes);
}

// The alternate text, the move and the artifact on up to 30 tagged files:
// each saved file passes qpdf --check, qpdf sees the new alternate text,
// and undoing every step gives back the opened document's bytes.
TEST(A11yToolsCorpus, TagEditsSaveCleanAndUndo) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found";
    std::size_t files = 0, clean = 0, alt_seen = 0, alts = 0, moves = 0, artifacts = 0, undone = 0;
    std::vector<std::string> differences;
    for (const auto& path : dovel_testing::corpus_pdfs("tagged")) {
        // Only files that reach the counter below use up the limit; those that do not open or have
        // no tags are free.
        if (files == 30) break;
        const std::string name = fs::relative(path, dovel_testing::corpus_dir()).string();
        Automation a;
        auto opened = a.call("doc_open", {{"path", path.string()}});
        if (!opened) continue;
        const auto id = std::get<json>(opened->front())["doc"].get<std::int64_t>();
        auto listing = a.call("accessibility_tags", {{"doc", id}, {"limit", 1000}});
        if (!listing || std::get<json>(listing->front())["count"] == 0) continue;
        ++files;
        const std::string original = display_hash(a, id);
        // A copy of the listing from before any edit, limited to the first 1000 tags. The object
        // numbers in it are used for the later edits.
        const json tags = std::get<json>(listing->front())["tags"];
        // Raised only when an edit is accepted, because a refused one leaves nothing to undo. The
        // undo loop at the end runs exactly this many times.
        std::size_t steps = 0;
        std::optional<std::uint64_t> figure;
        auto figs = a.call("accessibility_figures", {{"doc", id}});
        if (figs && !std::get<json>(figs->front())["figures"].empty()) {
            figure = std::get<json>(figs->front())["figures"][0]["figure"].get<std::uint64_t>();
            if (a.call("accessibility_set_alt", {{"doc", id}, {"figure", *figure}, {"alt", "Checked picture"}})) {
                ++alts, ++steps;
            } else {
                // A refused text must not be looked for in the saved file, and with the number
                // cleared the artifact loop no longer has to spare that figure.
                figure.reset();
            }
        }
        // The last of two siblings moved before the first.
        std::map<std::string, std::vector<json>> by_parent;
        // The parent reference is written out as text to serve as the map key; tags without a
        // parent all fall under "null". Within a group the listing order is kept, so front and
        // back are the first and last sibling.
        for (const auto& t : tags) by_parent[t["parent"].dump()].push_back(t);
        for (const auto& [parent, kids] : by_parent) {
            if (parent == "null" || kids.size() < 2) continue;
            const json& first = kids.front();
            const json& last = kids.back();
            if (a.call("accessibility_move_tag", {{"doc", id}, {"object", last["object"]}, {"generation", last["generation"]},
                                                  {"anchor", first["object"]}, {"anchor_generation", first["generation"]},
                                                  {"placement", "before"}})) {
                ++moves, ++steps;
            }
            // Only the first parent with two or more listed kids is tried, whether or not the move
            // is accepted.
            break;
        }
        // A leaf tag with content becomes an artifact.
        for (const auto& t : tags) {
            if (figure && t["object"] == *figure) continue;  // keeps the figure whose text is looked for
            auto content = a.call("accessibility_tag_content", {{"doc", id}, {"object", t["object"]}, {"generation", t["generation"]}});
            // Containers without content of their own are skipped, since there is nothing on the
            // page to mark. The loop ends at the first tag that has some, even if marking it is
            // refused.
            if (!content || std::get<json>(content->front())["count"] == 0) continue;
            if (a.call("accessibility_mark_tag_artifact", {{"doc", id}, {"object", t["object"]}, {"generation", t["generation"]}})) {
                ++artifacts, ++steps;
            }
            break;
        }
        dovel_testing::TempDir dir;
        std::string why;
        const fs::path out = dir / "saved.pdf";
        if (saved_clean(a, id, out, why)) {
            ++clean;
        } else {
            differences.push_back(name + ": " + why);
        }
        if (figure) {
            const auto run = dovel_testing::run_tool({"qpdf", "--json", "--json-key=qpdf", out.string()}, "", 120);
            bool seen = false;
            if (auto q = dovel_testing::qpdf_objects(run.out)) {
                // Any object carrying the text will do, so the check does not depend on object
                // numbers staying the same when the file is saved.
                for (auto it = q->objects.begin(); it != q->objects.end(); ++it) {
                    const json& v = it->contains("value") ? (*it)["value"] : json();
                    if (v.is_object() && v.value("/Alt", json()) == "u:Checked picture") seen = true;
                }
            }
            if (seen) ++alt_seen; else differences.push_back(name + ": qpdf does not show the new alternate text");
        }
        // An undo that fails would leave the document part-way and make the hash comparison
        // pointless, hence the ASSERT.
        for (std::size_t i = 0; i < steps; ++i) ASSERT_TRUE(a.call("edit_undo", {{"doc", id}})) << name;
        if (display_hash(a, id) == original) ++undone; else differences.push_back(name + ": undo did not restore the bytes");
    }
    for (const auto& d : differences) std::printf("  %s\n", d.c_str());
    std::printf("a11y tag edits corpus: %zu files (%zu alternate texts, %zu moves, %zu artifacts); qpdf --check clean "
                "%zu, new text seen by qpdf %zu, undone %zu\n",
                files, alts, moves, artifacts, clean, alt_seen, undone);
    EXPECT_GT(files, 0u);
    EXPECT_EQ(clean, files);
    // Compared with the number of accepted texts and not with the files, as some files have no
    // figure or refuse the text.
    EXPECT_EQ(alt_seen, alts);
    EXPECT_EQ(undone, files);
}

// Automatic tagging of untagged text-only files: pdfinfo then reports a
// tagged file, and qpdf --check is clean.
TEST(A11yToolsCorpus, AutotagUntaggedTextFiles) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("pdfinfo")) {
        GTEST_SKIP() << "qpdf or pdfinfo not found";
    }
    std::size_t tagged = 0, reported = 0, clean = 0;
    std::vector<std::string> differences;
    for (const char* category : {"basic", "text", "fonts"}) {
        for (const auto& path : dovel_testing::corpus_pdfs(category)) {
            // The limit holds for all three categories together. The break leaves only the inner
            // loop, but the counter stays at 30, so each later category stops at its first file.
            if (tagged == 30) break;
            const std::string name = fs::relative(path, dovel_testing::corpus_dir()).string();
            Automation a;
            auto opened = a.call("doc_open", {{"path", path.string()}});
            if (!opened) continue;
            const auto id = std::get<json>(opened->front())["doc"].get<std::int64_t>();
            // The limit of 1 keeps the answer short; the whole document is tagged regardless.
            if (!a.call("accessibility_autotag_apply", {{"doc", id}, {"limit", 1}})) continue;  // not untagged text only
            ++tagged;
            dovel_testing::TempDir dir;
            const fs::path out = dir / "tagged.pdf";
            std::string why;
            if (saved_clean(a, id, out, why)) ++clean; else differences.push_back(name + ": " + why);
            const auto info = dovel_testing::run_tool({"pdfinfo", out.string()}, "", 60);
            // pdfinfo pads its labels with blanks to line up the values, so the pattern allows one
            // or more of them.
            if (std::regex_search(info.out, std::regex("Tagged: +yes"))) {
                ++reported;
            } else {
                differences.push_back(name + ": pdfinfo does not report a tagged file");
            }
        }
    }
    for (const auto& d : differences) std::printf("  %s\n", d.c_str());
    std::printf("a11y autotag corpus: %zu files tagged; pdfinfo Tagged yes %zu, qpdf --check clean %zu\n", tagged,
                reported, clean);
    // If every file were refused, the two equalities below would hold as 0 = 0; this makes such a
    // run fail.
    EXPECT_GT(tagged, 0u);
    EXPECT_EQ(reported, tagged);
    EXPECT_EQ(clean, tagged);
}

}  // namespace a11y_tools_corpus
}  // namespace dovel_automation::a11y
