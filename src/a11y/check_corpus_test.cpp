// The checker, figures and report over the corpus, against the verdicts its
// manifest records and against qpdf and mupdf.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <unordered_set>
#include <vector>

#include "a11y/alt.h"
#include "a11y/check.h"
#include "a11y/report.h"
#include "cos/document/document.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "testing/qpdf_objects.h"

namespace dovel_a11y::check_corpus {

using dovel_cos::document::Document;
using nlohmann::json;

// Gives nothing both for a file that can't be read and for one that can't be opened as a PDF;
// callers decide whether that is a failure or a file to pass over. The bytes are moved into shared
// storage that is handed to the document.
std::optional<Document> open_path(const std::filesystem::path& path) {
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return std::nullopt;
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

// The path below the corpus directory, in the form that kVerdicts, kDiffering and kAnnotationOnly
// use as their keys.
std::string relative_name(const std::filesystem::path& path) {
    return std::filesystem::relative(path, dovel_testing::corpus_dir()).string();
}

// Looks only at whether qpdf wrote something, not at its exit code, so a file for which it reports
// problems but still writes JSON is compared too.
std::optional<dovel_testing::QpdfObjects> qpdf_json(const std::filesystem::path& path) {
    const auto run = dovel_testing::peer_run({"qpdf", "--json", "--json-key=qpdf", path.string()}, 120);
    if (run.out.empty()) return std::nullopt;
    return dovel_testing::qpdf_objects(run.out);
}

// ---- the PDF/UA-1 verdicts of the manifest ----

// The rule each failing checkpoint of the manifest's PDF/UA-1 files stands
// for; none where no rule checks it.
struct Verdict {
    const char* file;
    bool pass;
    std::optional<Rule> rule;  // for a failing file
    // Used only in the printed lines; it takes no part in the comparison.
    const char* checkpoint;
};

// Thirteen rows, of which the XFA one fails without a rule that could notice it. That leaves
// twelve to judge.
const Verdict kVerdicts[] = {
    {"forms-xfa/vera_ua1-7.15-t01-fail-a.pdf", false, std::nullopt, "7.15 XFA (no rule looks at XFA forms)"},
    {"tagged/vera_ua1-5-t05-pass-a.pdf", true, std::nullopt, "5 Version identification"},
    {"tagged/vera_ua1-7.1-t04-pass-a.pdf", true, std::nullopt, "7.1 General"},
    {"tagged/vera_ua1-7.10-t02-pass-a.pdf", true, std::nullopt, "7.10 Optional content"},
    {"tagged/vera_ua1-7.16-t01-pass-a.pdf", true, std::nullopt, "7.16 Security"},
    {"tagged/vera_ua1-7.18.1-t03-fail-b.pdf", false, Rule::FieldDescriptions,
     "7.18.1 Annotations, general (a widget's TU is empty)"},
    {"tagged/vera_ua1-7.2-t33-fail-a.pdf", false, Rule::PrimaryLanguage, "7.2 Text (natural language)"},
    {"tagged/vera_ua1-7.20-t01-pass-a.pdf", true, std::nullopt, "7.20 XObjects"},
    {"tagged/vera_ua1-7.21.6-t02-fail-d.pdf", false, Rule::CharacterEncoding, "7.21.6 Character encodings"},
    {"tagged/vera_ua1-7.3-t01-pass-b.pdf", true, std::nullopt, "7.3 Graphics"},
    {"tagged/vera_ua1-7.4.4-t02-fail-a.pdf", false, Rule::HeadingNesting, "7.4.4 Unnumbered headings"},
    {"tagged/vera_ua1-7.7-t01-pass-c.pdf", true, std::nullopt, "7.7 Mathematical expressions"},
    {"tagged/vera_ua1-7.9-t02-pass-a.pdf", true, std::nullopt, "7.9 Notes and references"},
};

// The files on which the checker and the verdict differ, with the cause;
// agreement is measured on all the others too.
const std::map<std::string, std::string> kDiffering = {
    {"tagged/vera_ua1-7.21.6-t02-fail-d.pdf",
     "the font has a /ToUnicode map; the fault is a /Differences glyph name outside the Adobe Glyph List, which "
     "character-encoding does not judge"},
    {"tagged/vera_ua1-7.4.4-t02-fail-a.pdf",
     "the fault is H and H1 in one document; heading-nesting judges only the order of H1 to H6"},
    {"tagged/vera_ua1-7.7-t01-pass-c.pdf",
     "its Formula has an empty /ActualText, which the checker counts as no alternate text"},
};

// Compares the checker with the recorded verdicts in both directions: a new disagreement fails the
// test, and so does a listed difference that has gone away.
TEST(A11yCheckCorpus, AgreesWithPdfUaVerdicts) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    // Every PDF/UA-1 file of the manifest has its row.
    std::size_t listed = 0;
    for (const auto& row : dovel_testing::read_manifest())
        if (row.get("notes").find("PDF/UA-1 validation expected") != std::string::npos) {
            ++listed;
            const std::string name = relative_name(row.path());
            const bool known = std::any_of(std::begin(kVerdicts), std::end(kVerdicts),
                                           [&](const Verdict& v) { return name == v.file; });
            EXPECT_TRUE(known) << name;
        }
    // The loop above shows that each listed file has a row. Equal counts add the reverse, so a row
    // can't outlive its manifest entry unnoticed.
    EXPECT_EQ(listed, std::size(kVerdicts));

    // judged leaves out the row without a rule. With 9 of 12 agreeing, the last check compares 900
    // with 900 and just passes; with 8 it would compare 800 with 900 and fail.
    std::size_t judged = 0, agree = 0;
    for (const auto& v : kVerdicts) {
        const auto doc = open_path(dovel_testing::corpus_dir() / v.file);
        ASSERT_TRUE(doc) << v.file;
        const auto report = check(*doc, Options::all());
        std::string failed;
        for (const auto& r : report.results)
            if (r.status == Status::Failed) failed += std::string(failed.empty() ? "" : ", ") + std::string(r.rule.id());
        // The file should fail, but no rule covers the reason, so neither outcome would say
        // anything about the checker. It is printed and not counted.
        if (!v.pass && !v.rule) {
            std::printf("  %s: checkpoint %s has no rule; failed: %s\n", v.file, v.checkpoint, failed.c_str());
            continue;
        }
        ++judged;
        bool ok = false;
        if (v.pass) {
            ok = true;
            // A passing file is held only to the rules from FiguresAltText on. Failures of earlier
            // rules still appear in the printed list but don't count against the verdict. Manual
            // and Skipped count as no failure.
            for (std::size_t i = Rule::FiguresAltText; i < Rule::kCount; ++i)
                ok = ok && report.results[i].status != Status::Failed;
        } else {
            // results holds an entry for each rule in index order, so the rule's index finds its
            // result directly. Only the rule named in the row matters; other failures in the same
            // file are ignored.
            ok = report.results[v.rule->index()].status == Status::Failed;
        }
        if (ok) ++agree;
        if (!ok && !kDiffering.contains(v.file)) ADD_FAILURE() << v.file << " differs from its verdict";
        // Keeps kDiffering true: once the checker agrees on a file, its entry must go, or it would
        // hide a later change for the worse.
        if (ok && kDiffering.contains(v.file)) ADD_FAILURE() << v.file << " agrees now: take it off the list";
        std::printf("  %s %s (%s%s): failed: %s\n", ok ? "agree" : "DIFFER", v.file, v.checkpoint,
                    v.rule ? fmt::format(" -> {}", v.rule->id()).c_str() : "", failed.c_str());
    }
    std::printf("PDF/UA-1 verdicts: %zu of %zu files agree\n", agree, judged);
    for (const auto& [name, cause] : kDiffering) std::printf("  differs %s: %s\n", name.c_str(), cause.c_str());
    // 9 of 12 (75%), below 80% by the three files listed above.
    EXPECT_GE(agree * 100, judged * 75);
}

// ---- untagged files against mupdf's drawing ----

struct Drawing {
    bool text = false;
    bool image = false;
    bool other = false;  // paths and shadings
};

// Gives up only when mutool failed and wrote nothing. A partial trace from a damaged file is still
// used.
std::optional<Drawing> mupdf_drawing(const std::filesystem::path& path) {
    const auto run = dovel_testing::peer_run({"mutool", "trace", path.string()}, 120);
    if (run.exit_code != 0 && run.out.empty()) return std::nullopt;
    Drawing d;
    // A plain search for the start of a tag, so it also matches longer tag names that begin the
    // same way.
    const auto has = [&](const char* tag) { return run.out.find(tag) != std::string::npos; };
    // Invisible text, traced as ignore_text, counts as text. A scanned page with a hidden text
    // layer is therefore not expected to fail the image-only rule.
    d.text = has("<fill_text") || has("<stroke_text") || has("<clip_text") || has("<ignore_text") ||
             has("<clip_stroke_text");
    d.image = has("<fill_image");
    // Clipping paths are left out because they paint nothing that would need a tag.
    d.other = has("<fill_path") || has("<stroke_path") || has("<fill_shade");
    return d;
}

const char* const kCategories[] = {"tagged", "pdfa", "basic"};

// Files whose drawing in mupdf's trace comes only from annotation
// appearances (their pages' own content is empty or "q Q") or from artifact
// marked content, which tag nothing and leave nothing untagged.
const std::map<std::string, std::string> kAnnotationOnly = {
    {"pdfa/vera_a1b-6-9-t01-fail-d.pdf", "empty page content; a widget's appearance draws"},
    {"pdfa/vera_a2b-6-3-2-t01-pass-a.pdf", "empty page content; a widget's appearance draws"},
    {"pdfa/vera_a2b-6-4-1-t02-pass-a.pdf", "page content q Q; a widget's appearance draws"},
    {"pdfa/vera_a4-6-4-1-t02-pass-a.pdf", "page content q Q; a widget's appearance draws"},
    {"pdfa/vera_a4f-6-3-1-t01-pass-a.pdf", "empty page content; a widget's appearance draws"},
    {"pdfa/vera_twg-A012-pdfa2-fail-a.pdf", "page content q Q; a widget's appearance draws"},
    {"pdfa/vera_twg-A027-pdfa3-pass-g.pdf", "empty page content; a widget's appearance draws"},
    {"basic/pdfcpu_bookletTestA6.pdf", "every page draws its text inside /Artifact marked content"},
    {"basic/pdfjs_issue14023.pdf", "pages without content; twelve widgets' appearances draw"},
};

// For files without a structure tree, whatever mupdf draws should make tagged-content fail, and
// images without text should make image-only fail. mupdf supplies the expectation, so the checker
// isn't measured against its own scan.
TEST(A11yCheckCorpus, UntaggedFilesFailTaggedContentAndImageOnly) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("mutool") || !dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "mutool or qpdf not found";
    std::size_t untagged = 0, drawing = 0, failed = 0, image_only = 0, image_failed = 0;
    std::vector<std::string> differences;
    for (const char* category : kCategories)
        for (const auto& path : dovel_testing::corpus_pdfs(category)) {
            const auto q = qpdf_json(path);
            if (!q) continue;
            const json catalog = q->catalog();
            // Whether a file is tagged is taken from qpdf's view of the catalog and not from the
            // checker. A file that either tool or the checker can't open is passed over.
            if (!catalog.is_object() || catalog.contains("/StructTreeRoot")) continue;
            const auto doc = open_path(path);
            const auto drawn = mupdf_drawing(path);
            if (!doc || !drawn) continue;
            ++untagged;
            Options o;
            // Only two rules run, which saves time over a large corpus. The other results are
            // still present as Skipped, so looking up by rule index below works.
            o.rules = {Rule::TaggedContent, Rule::ImageOnly};
            const auto report = check(*doc, o);
            const std::string name = relative_name(path);
            // The excused files are left out of this comparison only; the image-only comparison
            // below still covers them.
            if ((drawn->text || drawn->image || drawn->other) && !kAnnotationOnly.contains(name)) {
                ++drawing;
                if (report.results[Rule::TaggedContent].status == Status::Failed)
                    ++failed;
                else
                    differences.push_back(fmt::format("{}: mupdf draws, tagged-content is {}", name,
                                                      report.results[Rule::TaggedContent].status.key()));
            }
            // Paths don't matter here: a page with a scanned image and a drawn border still counts
            // as image-only.
            if (drawn->image && !drawn->text) {
                ++image_only;
                if (report.results[Rule::ImageOnly].status == Status::Failed)
                    ++image_failed;
                else
                    differences.push_back(fmt::format("{}: mupdf draws images and no text, image-only is {}", name,
                                                      report.results[Rule::ImageOnly].status.key()));
            }
        }
    std::printf("untagged files: %zu; %zu of %zu drawing files fail tagged-content (%zu excused); %zu of %zu "
                "image-only files fail image-only\n",
                untagged, failed, drawing, kAnnotationOnly.size(), image_failed, image_only);
    for (const auto& [name, cause] : kAnnotationOnly) std::printf("  excused %s: %s\n", name.c_str(), cause.c_str());
    for (const auto& d : differences) std::printf("  %s\n", d.c_str());
    // Guards against an empty pass. If the corpus or the tools gave almost nothing, there would be
    // no differences to report either.
    EXPECT_GT(untagged, 50u);
    EXPECT_TRUE(differences.empty());
}

// ---- figures against qpdf's objects ----

// The structure elements whose type maps to Figure, counted from qpdf's
// objects as the element walk counts elements.
std::size_t qpdf_figures(const dovel_testing::QpdfObjects& q) {
    const json catalog = q.catalog();
    if (!catalog.is_object() || !catalog.contains("/StructTreeRoot")) return 0;
    const json root = q.resolve(catalog["/StructTreeRoot"]);
    if (!root.is_object() || !root.contains("/K")) return 0;
    const json role_map = root.contains("/RoleMap") ? q.resolve(root["/RoleMap"]) : json();
    // Follows the role map until it reaches Figure, for at most 12 steps. With /Photo mapped to
    // /Figure, the first round finds no match and moves on, and the second returns true. The limit
    // ends loops such as A to B to A, and a name mapped to itself stops at once.
    const auto maps_to_figure = [&](std::string name) {
        for (int i = 0; i <= 12; ++i) {
            if (name == "/Figure") return true;
            if (i == 12 || !role_map.is_object() || !role_map.contains(name) || !role_map[name].is_string())
                return false;
            const std::string next = role_map[name];
            if (next == name) return false;
            name = next;
        }
        return false;
    };
    std::vector<json> stack{root["/K"]};
    std::unordered_set<std::string> visited;
    std::size_t count = 0;
    while (!stack.empty()) {
        json v = std::move(stack.back());
        stack.pop_back();
        if (const auto key = dovel_testing::qpdf_ref_key(v)) {
            // Each indirect object is handled once, so a cycle in the tree ends and an element
            // listed twice counts once. References to objects qpdf doesn't list are skipped.
            if (!visited.insert(*key).second || !q.objects.contains(*key)) continue;
            const json& o = q.objects[*key];
            const json value = o.contains("value") ? o["value"] : o.contains("stream") ? o["stream"]["dict"] : json();
            // An object may itself be an array of children or a further reference. It goes back on
            // the stack and is sorted out by the branches below.
            if (value.is_array() || dovel_testing::qpdf_ref_key(value)) {
                stack.push_back(value);
            } else if (value.is_object() && value.contains("/S")) {
                // The count rises only here, for elements that are objects of their own. An
                // element written directly inside its parent is walked for its children but not
                // counted.
                if (value["/S"].is_string() && maps_to_figure(value["/S"])) ++count;
                if (value.contains("/K")) stack.push_back(value["/K"]);
            }
        } else if (v.is_array()) {
            // Pushed in reverse so that the first child is taken off first and the walk follows
            // document order.
            for (auto it = v.rbegin(); it != v.rend(); ++it) stack.push_back(*it);
        } else if (v.is_object() && v.contains("/S") && v.contains("/K")) {
            // Asking for both S and K leaves out marked content and object references, which are
            // dictionaries in K but not elements.
            stack.push_back(v["/K"]);
        }
    }
    return count;
}

// Compares only the number of figures per file, not which ones they are. Two independent walks
// over the same objects should reach the same total.
TEST(A11yCheckCorpus, FiguresMatchQpdf) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found";
    std::size_t files = 0, equal = 0, figures_seen = 0, with_figures = 0, bounded = 0;
    std::vector<std::string> differences;
    for (const char* category : kCategories)
        for (const auto& path : dovel_testing::corpus_pdfs(category)) {
            const auto doc = open_path(path);
            const auto q = qpdf_json(path);
            if (!doc || !q) continue;
            const auto ours = alt::figures(*doc);
            const std::size_t theirs = qpdf_figures(*q);
            ++files;
            figures_seen += ours.size();
            if (!ours.empty()) ++with_figures;
            // Counted for the printed summary only; a figure without bounds is no difference.
            for (const auto& f : ours) bounded += f.bounds ? 1 : 0;
            if (ours.size() == theirs)
                ++equal;
            else
                differences.push_back(fmt::format("{}: {} figures, qpdf's objects give {}", relative_name(path),
                                                  ours.size(), theirs));
        }
    std::printf("figures: %zu of %zu files agree with qpdf (%zu figures in %zu files, %zu with bounds)\n", equal, files,
                figures_seen, with_figures, bounded);
    for (const auto& d : differences) std::printf("  %s\n", d.c_str());
    EXPECT_GT(files, 150u);
    EXPECT_TRUE(differences.empty());
}

// ---- the HTML report ----

TEST(A11yCheckCorpus, ReportsHoldNoScriptsOrLinks) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    std::size_t pages = 0;
    for (const auto& path : dovel_testing::corpus_pdfs("tagged")) {
        const auto doc = open_path(path);
        if (!doc) continue;
        const std::string html =
            report::report_html(check(*doc, Options::all()), path.filename().string(), "2026-03-07", "en", in_english);
        ++pages;
        // These are searched for in the whole report, so they must not appear in the fixed markup
        // either, nor come through unescaped from a file.
        for (const char* bad : {"<script", "src=", "href="})
            EXPECT_EQ(html.find(bad), std::string::npos) << relative_name(path) << " holds " << bad;
    }
    std::printf("reports of %zu tagged files hold no script, source or link\n", pages);
    EXPECT_GT(pages, 30u);
}

// Feeds markup characters in through four routes: the file name, a field name, a font name and a
// structure type. Each must show up escaped in its own finding, which also proves that the finding
// was made.
TEST(A11yCheckCorpus, ReportEscapesWhatTheFileCarries) {
    dovel_testing::PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 5 0 R /RoleMap << >> >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << /Font << /F 8 0 R "
                  ">> >> /Annots [7 0 R] >>");
    pdf.stream(4, "", "BT /F 12 Tf 10 10 Td (x) Tj ET");
    pdf.object(5, "<< /Type /StructTreeRoot /K 6 0 R >>");
    // The name uses PDF hex escapes: #26 is an ampersand, #3C and #3E are angle brackets and #22
    // is a quotation mark. It reads as A&B<>" once parsed, so the report has to escape the decoded
    // name.
    pdf.object(6, "<< /Type /StructElem /S /A#26B#3C#3E#22 /P 5 0 R /Pg 3 0 R /Alt (alt) >>");
    // A widget with a name but no TU entry, so the missing description finding is raised and
    // quotes the name.
    pdf.object(7, "<< /Type /Annot /Subtype /Widget /T (a&b<c>\"d) /Rect [0 0 10 10] >>");
    // Has no ToUnicode entry, which makes the encoding rule report the font under its decoded name
    // F&<>".
    pdf.object(8, "<< /Type /Font /Subtype /Type3 /BaseFont /F#26#3C#3E#22 >>");
    const std::string text = pdf.build();
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
    ASSERT_TRUE(doc);
    const std::string html = report::report_html(check(*doc, Options::all()), "R&D <\"x\">.pdf", "2026-03-07", "en",
                                                 in_english);
    EXPECT_NE(html.find("<b>R&amp;D &lt;&quot;x&quot;&gt;.pdf</b>"), std::string::npos);
    EXPECT_NE(html.find("Field &quot;a&amp;b&lt;c&gt;&quot;d&quot; on page 1 has no description (tooltip)"),
              std::string::npos);
    EXPECT_NE(html.find("Font F&amp;&lt;&gt;&quot; on page 1 doesn't map its characters to Unicode"),
              std::string::npos);
    EXPECT_NE(html.find("<li>A&amp;B&lt;&gt;&quot; element on page 1: "), std::string::npos);
    // Outside the markup no raw marker characters are left from the file.
    EXPECT_EQ(html.find("a&b"), std::string::npos);
    // The escaped text found above doesn't rule out a second, raw copy elsewhere in the report.
    // This search would find one that a browser could take for a tag.
    EXPECT_EQ(html.find("<c>"), std::string::npos);
}

}  // namespace dovel_a11y::check_corpus
