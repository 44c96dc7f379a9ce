// The PDF/A and print-readiness tools: level reading, the verification and
// declaration keys, conversion as one undo step followed by verification,
// and the print report's JSON.
#include "automation/standards_tools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "testing/pdf_builder.h"

namespace dovel_automation::standards_tools {
namespace {

using nlohmann::json;

// The page draws "Hi" in Helvetica, which the file names without embedding: the print report below
// lists it under fonts_not_embedded. That gap gives the verification something to find while
// conversion can still supply the font.
std::shared_ptr<const std::vector<std::uint8_t>> text_pdf() {
    const std::string text = dovel_testing::PdfBuilder::helvetica_pages({"BT /F 12 Tf 72 720 Td (Hi) Tj ET"}).build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// The same page in a font no installed face is named for: conversion can't
// embed it, so the file stays short of PDF/A.
std::shared_ptr<const std::vector<std::uint8_t>> unmatched_font_pdf() {
    auto pdf = dovel_testing::PdfBuilder::helvetica_pages({"BT /F 12 Tf 72 720 Td (Hi) Tj ET"});
    // Object 3 is the font dictionary that the builder's page selects as /F, so replacing it swaps
    // the font and leaves the page content as it was. If the builder numbered its objects
    // differently, this would overwrite something else and the Frobozz expectations below would
    // fail.
    pdf.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Frobozz >>");
    const std::string text = pdf.build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// A failed call becomes "error: " plus its text and a good one the compact dump of its first
// output, so a single string comparison covers both outcomes. The first output must be JSON, since
// std::get throws on another alternative.
std::string answer(const Output& r) { return r ? std::get<json>(r->front()).dump() : "error: " + r.error().text(); }

// Gives JSON null for a failed call, which is why the tests assert is_object() before they index
// the answer.
json value(const Output& r) { return r ? std::get<json>(r->front()) : json(nullptr); }

// nlohmann::json keeps object keys sorted, so the expected lists in these tests are in
// alphabetical order whatever order the tool filled them in.
std::vector<std::string> keys(const json& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
}

TEST(PdfaTools, LevelArgument) {
    Automation a;
    auto id = a.session().open("t.pdf", std::nullopt, text_pdf(), std::nullopt);
    ASSERT_TRUE(id);
    struct Case {
        json level;
        std::string want;
    };
    // A null level here stands for leaving the argument out, which gives PDF/A-2b. The accepted
    // spellings differ in case and in the prefixes "A-", "pdfa-" and "PDF/A ". Refused strings
    // come back quoted as JSON, so a"b is answered as "a\"b"; the number 2 gets the message about
    // its type instead.
    const std::vector<Case> cases = {
        {json(), "PDF/A-2b"},       {json("2b"), "PDF/A-2b"},   {json("A-2b"), "PDF/A-2b"},
        {json("3B"), "PDF/A-3b"},   {json("pdfa-3b"), "PDF/A-3b"}, {json("PDF/A 3b"), "PDF/A-3b"},
        {json("2u"), "PDF/A-2u"},   {json("PDF/A-3U"), "PDF/A-3u"},
        {json("4b"), "error: unknown PDF/A level \"4b\" (2b, 3b, 2u or 3u)"},
        {json("a\"b"), "error: unknown PDF/A level \"a\\\"b\" (2b, 3b, 2u or 3u)"},
        {json(2), "error: level must be a string"},
    };
    for (const auto& c : cases) {
        json args = {{"doc", *id}};
        if (!c.level.is_null()) args["level"] = c.level;
        const auto got = a.call("pdfa_verify", args);
        const std::string text = got ? value(got)["level"].get<std::string>() : answer(got);
        EXPECT_EQ(text, c.want) << c.level.dump();
    }
    EXPECT_EQ(answer(a.call("pdfa_verify", {{"doc", *id}, {"level", nullptr}})).find("error"), std::string::npos);
    // The level is read before the document.
    EXPECT_EQ(answer(a.call("pdfa_convert", {{"doc", 99}, {"level", "4b"}})), "error: unknown PDF/A level \"4b\" (2b, 3b, 2u or 3u)");
}

TEST(PdfaTools, VerifyReportsIssuesAndDeclaration) {
    Automation a;
    auto id = a.session().open("t.pdf", std::nullopt, text_pdf(), std::nullopt);
    ASSERT_TRUE(id);
    const json out = value(a.call("pdfa_verify", {{"doc", *id}}));
    ASSERT_TRUE(out.is_object());
    EXPECT_EQ(keys(out), (std::vector<std::string>{"compliant", "declared", "issues", "level"}));
    EXPECT_EQ(out["compliant"], false);
    // Comparing the dump checks the nulls and the empty array together: a file that claims nothing
    // still gets the three keys.
    EXPECT_EQ(out["declared"].dump(), R"({"output_intents":[],"pdfa":null,"pdfua":null})");
    ASSERT_FALSE(out["issues"].empty());
    bool pageless = false;
    for (const auto& issue : out["issues"]) {
        EXPECT_EQ(keys(issue), (std::vector<std::string>{"clause", "fixable", "message", "page"}));
        // One issue without a page is enough: it concerns the file as a whole, and its page key is
        // then null rather than absent, as the key check above requires.
        pageless |= issue["page"].is_null();
    }
    EXPECT_TRUE(pageless);
    EXPECT_FALSE(a.session().get(*id)->dirty);
    EXPECT_TRUE(a.session().get(*id)->editor->undo.empty());
}

TEST(PdfaTools, ConvertIsOneUndoStepThenVerifies) {
    Automation a;
    auto id = a.session().open("t.pdf", std::nullopt, unmatched_font_pdf(), std::nullopt);
    ASSERT_TRUE(id);
    const json converted = value(a.call("pdfa_convert", {{"doc", *id}, {"level", "3b"}}));
    ASSERT_TRUE(converted.is_object());
    EXPECT_FALSE(converted.contains("warnings"));
    EXPECT_EQ(converted["level"], "PDF/A-3b");
    // Its font isn't embedded, so the file claims no level.
    EXPECT_EQ(converted["declared"]["pdfa"], nullptr);
    // However many rules the conversion repairs, one undo has to take it back. The assertion also
    // guards back() on the next line, which needs a history that isn't empty.
    ASSERT_EQ(a.session().get(*id)->editor->undo.size(), 1u);
    EXPECT_EQ(a.session().get(*id)->editor->undo.back().label.text, "Save as PDF/A-3b");
    const json again = value(a.call("pdfa_verify", {{"doc", *id}, {"level", "3b"}}));
    // The conversion's answer is the verification with what was fixed and
    // what remains.
    json verified_part = converted;
    // Erasing a missing key does nothing, so the loop works with or without an attention line. The
    // equality that follows shows that the conversion answered from the converted document, since
    // a fresh verification of it gives the same result.
    for (const char* key : {"attention", "fixed", "remains"}) verified_part.erase(key);
    EXPECT_EQ(again, verified_part);
    // What remains can't be fixed, but for the identification a file that
    // isn't PDF/A goes without.
    for (const auto& issue : converted["issues"]) {
        if (issue["clause"] != "6.6.4") {
            EXPECT_EQ(issue["fixable"], false) << issue.dump();
        }
    }
}

TEST(PrintReadinessTool, AnswersTheReportAndChangesNothing) {
    Automation a;
    auto id = a.session().open("t.pdf", std::nullopt, text_pdf(), std::nullopt);
    ASSERT_TRUE(id);
    const json out = value(a.call("print_readiness", {{"doc", *id}}));
    ASSERT_TRUE(out.is_object());
    EXPECT_EQ(keys(out), (std::vector<std::string>{"findings", "fonts_not_embedded", "images", "output_intents",
                                                   "pages", "pdfa_issues", "resolution_unknown", "text"}));
    EXPECT_EQ(out["fonts_not_embedded"], json::array({"Helvetica"}));
    ASSERT_EQ(out["pages"].size(), 1u);
    EXPECT_EQ(keys(out["pages"][0]), (std::vector<std::string>{"bleed_margin_mm", "bleed_mm", "bleed_set", "crop_mm",
                                                               "media_mm", "page", "trim_mm", "trim_set"}));
    EXPECT_EQ(out["pages"][0]["page"], 1);
    // The missing TrimBox comes first in the findings, and its page is null because it holds for
    // the document and not for one page.
    EXPECT_EQ(out["findings"][0].dump(),
              R"({"id":"page-trim","message":"No page has a TrimBox, so bleed can't be measured.","page":null,)"
              R"("severity":"info"})");
    for (const auto& issue : out["pdfa_issues"])
        EXPECT_EQ(keys(issue), (std::vector<std::string>{"clause", "message", "page"}));
    EXPECT_EQ(out["text"], a.session().get(*id)->print_readiness().text());
    EXPECT_FALSE(a.session().get(*id)->dirty);
    EXPECT_TRUE(a.session().get(*id)->editor->undo.empty());
    // rfind with position 0 can match only at the start, so this tests for the error prefix of a
    // call without a document.
    EXPECT_EQ(answer(a.call("print_readiness", json::object())).rfind("error: ", 0), 0u);
}

TEST(PrintReadinessTool, NumbersThatAreNotFiniteAreNull) {
    dovel_engine::printcheck::PrintReadiness r;
    // The resolution is NaN, which JSON can't express. A json value built from NaN is still a
    // number and turns to null only when dumped, so the is_null() check below passes only if
    // readiness_json puts the null in itself.
    r.images.push_back({"Im1", NAN, {4, 5}, {1, 2}, 1});
    dovel_engine::printcheck::PageMedia p;
    p.page = 1;
    p.trim_set = true;
    p.bleed_margin_mm = {-1.5, 0, 0, 0};
    r.pages.push_back(p);
    const json out = readiness_json(r);
    EXPECT_TRUE(out["images"][0]["ppi"].is_null());
    EXPECT_EQ(keys(out["images"][0]), (std::vector<std::string>{"name", "page", "pixels", "ppi", "size_mm"}));
    EXPECT_EQ(out["images"][0]["pixels"], json::array({4, 5}));
    EXPECT_EQ(out["pages"][0]["bleed_margin_mm"][0], -1.5);
    // A null document yields a report too, with a finding that names the document, so there is
    // still something to turn into JSON.
    const json none = readiness_json(dovel_engine::printcheck::check(nullptr));
    EXPECT_EQ(none["findings"][0]["id"], "document");
    EXPECT_EQ(none["resolution_unknown"], 0);
}

// A file that opens read-only, without a COS document, is never compliant:
// the answer says why it could not be read, and print readiness agrees.
TEST(PdfaTools, UnreadableFileIsNotCompliant) {
    Automation a;
    auto id = a.session().open("t.pdf", std::nullopt, text_pdf(), std::nullopt);
    ASSERT_TRUE(id);
    // The state opening leaves when the COS reading fails.
    auto* doc = a.session().get(*id);
    // Dropping the editor and setting the reason reproduces that state by hand; the reason then
    // has to appear inside the issue's message.
    doc->editor.reset();
    doc->read_only_reason = "no document catalog found";
    const json out = value(a.call("pdfa_verify", {{"doc", *id}}));
    ASSERT_TRUE(out.is_object());
    EXPECT_EQ(out["compliant"], false);
    ASSERT_EQ(out["issues"].size(), 1u);
    EXPECT_EQ(out["issues"][0].dump(),
              R"({"clause":"6.1","fixable":false,"message":"The file can't be read as a PDF document: )"
              R"(no document catalog found","page":null})");
    const json print = value(a.call("print_readiness", {{"doc", *id}}));
    ASSERT_EQ(print["pdfa_issues"].size(), 1u);
    EXPECT_EQ(print["pdfa_issues"][0]["clause"], "6.1");
}

// The conversion lists what it fixed and what remains; while rules remain,
// the answer's first key says the file is not PDF/A yet, and the file
// claims no level.
TEST(PdfaTools, ConvertSaysWhatItFixedAndWhatRemains) {
    Automation a;
    auto id = a.session().open("t.pdf", std::nullopt, unmatched_font_pdf(), std::nullopt);
    ASSERT_TRUE(id);
    const json out = value(a.call("pdfa_convert", {{"doc", *id}, {"level", "3b"}}));
    ASSERT_TRUE(out.is_object());
    EXPECT_EQ(keys(out), (std::vector<std::string>{"attention", "compliant", "declared", "fixed", "issues", "level",
                                                   "remains"}));
    EXPECT_EQ(out["declared"]["pdfa"], nullptr);
    // The count in this sentence matches the two entries of remains checked further down, and the
    // missing identification is counted as one of them.
    EXPECT_EQ(out["attention"].get<std::string>(),
              "Not PDF/A-3b yet: 2 rules still are broken (see remains), so the file carries no PDF/A "
              "identification. Fix them and convert again.");
    const std::vector<std::string> fixed = out["fixed"];
    EXPECT_NE(std::find(fixed.begin(), fixed.end(),
                        "Wrote the XMP metadata without a PDF/A identification: the file isn't PDF/A-3b while "
                        "findings remain"),
              fixed.end());
    EXPECT_EQ(out["remains"], json::array({"6.6.4 The metadata doesn't identify the file as PDF/A-3b",
                                           "6.2.11.4 The font Frobozz isn't embedded"}));
    ASSERT_EQ(out["issues"].size(), 2u);

    // Helvetica gets the program of its URW face, and nothing remains.
    auto helvetica = a.session().open("h.pdf", std::nullopt, text_pdf(), std::nullopt);
    ASSERT_TRUE(helvetica);
    // The level is the same as for the Frobozz file, so the font is what decides between two
    // remaining rules and none.
    const json embedded = value(a.call("pdfa_convert", {{"doc", *helvetica}, {"level", "3b"}}));
    EXPECT_EQ(embedded["compliant"], true) << embedded.dump();
    EXPECT_EQ(embedded["declared"]["pdfa"], "PDF/A-3b");

    // A file that conversion makes compliant gets no attention line.
    const std::string plain = dovel_testing::PdfBuilder::minimal().build();
    auto other = a.session().open("p.pdf", std::nullopt,
                                  std::make_shared<const std::vector<std::uint8_t>>(plain.begin(), plain.end()),
                                  std::nullopt);
    ASSERT_TRUE(other);
    // No level is given, so this converts to the default PDF/A-2b.
    const json clean = value(a.call("pdfa_convert", {{"doc", *other}}));
    EXPECT_EQ(clean["compliant"], true) << clean.dump();
    EXPECT_FALSE(clean.contains("attention"));
    // remains stays in the answer as an empty array while attention is left out, so a caller can
    // test for the attention key alone.
    EXPECT_EQ(clean["remains"], json::array());
    EXPECT_FALSE(clean["fixed"].empty());
}

}  // namespace
}  // namespace dovel_automation::standards_tools
