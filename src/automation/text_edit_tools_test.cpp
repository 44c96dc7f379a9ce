// The paragraph and font tools: argument messages, line and paragraph
// edits through the session, layouts that change nothing, the editor's
// fonts, font import and grouped-text preparation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "automation/text_tools.h"
#include "cos/utf8.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "fonts/without_own_faces.h"

namespace dovel_automation {
namespace {

using nlohmann::json;

// Two paragraphs on a page, and a Form drawing text when `form` is set.
std::shared_ptr<const std::vector<std::uint8_t>> page_pdf(bool form = false) {
    // The two text lines sit 200 units apart, at y 700 and 500, so the tools see two lines and two
    // paragraphs. Tests refer to both by these exact words, so changing a string here changes
    // expected results further down.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    // The Form is listed under /XObject in both variants. What makes its text part of the page is
    // the /Fm Do operator in the contents, so with form unset text_prepare has nothing to work on.
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F 4 0 R >> "
                "/XObject << /Fm 6 0 R >> >> /Contents 5 0 R >>");
    b.object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    b.stream(5, "", std::string("BT /F 12 Tf 100 700 Td (The first paragraph) Tj ET ") +
                        "BT /F 12 Tf 100 500 Td (The second one) Tj ET" + (form ? " /Fm Do" : ""));
    b.stream(6, "/Type /XObject /Subtype /Form /BBox [0 0 600 800] /Resources << /Font << /F 4 0 R >> >>",
             "BT /F 12 Tf 100 300 Td (Grouped words) Tj ET");
    const std::string text = b.build();
    // The bytes are copied into a shared, immutable buffer, so the local string may go out of
    // scope while the session still holds the document.
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// Folds success and failure into one string, so a table of cases can compare either with a single
// EXPECT_EQ. On success the first output must exist and hold JSON, since std::get throws for
// another alternative; dump() writes it compactly, as in {"fonts":[]}.
std::string answer(const Output& r) { return r ? std::get<json>(r->front()).dump() : "error: " + r.error().text(); }

// A failed call gives a null json instead of throwing. Looking up a key in a non-const null value
// yields null, so later comparisons fail with a readable message and the test does not abort.
json result(const Output& r) { return r ? std::get<json>(r->front()) : json(); }

TEST(TextEditTools, ArgumentMessages) {
    Automation a;
    auto id = a.session().open("p.pdf", std::nullopt, page_pdf(), std::nullopt);
    ASSERT_TRUE(id);
    // Seventeen entries, one more than the limit of 16 named in the expected message, so this is
    // the smallest list that must be refused for its length.
    std::vector<json> dirs(17, "d");
    struct Case {
        const char* tool;
        json args;
        std::string want;
    };
    // Expected strings are matched whole, so rewording a message in the tools means changing it
    // here too. Two rows involve values that are in range: the empty directories list succeeds
    // with no fonts, and a find of two spaces counts as nothing to find.
    const Case cases[] = {
        {"text_edit", {{"page", 1}, {"line", 0}, {"text", "x"}}, "error: line 0 is out of range: page 1 has 2 lines"},
        {"text_edit", {{"page", 1}, {"line", 1}}, "error: missing argument text"},
        // Neither of the two alternatives: both are named.
        {"text_edit", {{"page", 1}, {"text", "x"}}, "error: missing argument paragraph or line"},
        {"text_edit", {{"page", 1}, {"paragraph", 9}, {"text", "x"}},
         "error: paragraph 9 is out of range: page 1 has 2 paragraphs"},
        {"text_edit", {{"page", 1}, {"paragraph", 1}, {"font", "Times"}},
         "error: unknown font \"Times\" (helvetica, times, courier)"},
        {"text_edit", {{"page", 1}, {"paragraph", 1}, {"align", "middle"}}, "error: unknown align middle"},
        {"text_edit", {{"page", 3}, {"paragraph", 1}}, "error: page 3 is out of range: the document has 1 pages"},
        {"text_edit_layout", {{"page", 1}, {"paragraph", 5}},
         "error: paragraph 5 is out of range: page 1 has 2 paragraphs"},
        {"text_font_files", {{"directories", dirs}}, "error: directories must be at most 16 paths"},
        {"text_font_files", {{"directories", {1}}}, "error: directory must be a path"},
        {"text_font_files", {{"directories", json::array()}}, R"({"fonts":[]})"},
        {"text_font_import", {{"page", 1}}, "error: text_font_import: missing argument path"},
        {"text_prepare", {{"page", 1}}, "error: this page has no supported grouped text to prepare"},
        {"text_replace", {{"replace", "x"}}, "error: text_replace: missing argument find"},
        {"text_replace", {{"find", "first"}, {"replace", "x"}, {"all", "yes"}}, "error: all must be true or false"},
        {"text_replace", {{"find", "  "}, {"replace", "x"}}, "error: there is nothing to find"},
    };
    for (const Case& c : cases) {
        json args = c.args;
        // text_font_files is called without a document; the other tools in the table get the id
        // here, so their rows hold just the arguments under test.
        if (std::string_view(c.tool) != "text_font_files") args["doc"] = *id;
        EXPECT_EQ(answer(a.call(c.tool, args)), c.want) << c.tool << " " << c.args.dump();
    }
    // One session serves the whole table, so this single check covers all the rows: had one of the
    // refused calls edited the document, it would be dirty now.
    EXPECT_FALSE(a.session().get(*id)->dirty);
}

TEST(TextEditTools, LineAndParagraphEdits) {
    Automation a;
    auto id = a.session().open("p.pdf", std::nullopt, page_pdf(), std::nullopt);
    ASSERT_TRUE(id);
    auto line = result(a.call("text_edit", {{"doc", *id}, {"page", 1}, {"line", 2}, {"text", "A new line"}}));
    EXPECT_EQ(line["line"]["text"], "A new line") << line.dump();
    EXPECT_EQ(line["undo"], "Edit text") << line.dump();

    // The paragraphs are listed again after the line edit and before one is addressed by number;
    // the answer to the edit below must then carry no stale_paragraphs.
    ASSERT_TRUE(a.call("text_paragraphs", {{"doc", *id}, {"page", 1}}));
    auto para = a.call("text_edit", {{"doc", *id}, {"page", 1}, {"paragraph", 1}, {"text", "Rewritten words"}});
    // The success check has to come before the lookups: out is const, and operator[] on a const
    // json needs the key to exist.
    ASSERT_TRUE(para) << para.error().text();
    const json out = result(para);
    EXPECT_EQ(out["paragraph"]["text"], "Rewritten words") << out.dump();
    EXPECT_EQ(out["paragraph"]["lines"], 1);
    EXPECT_FALSE(out.contains("stale_paragraphs")) << out.dump();
    // Only a colour: the text stays, and the paragraph is found again.
    auto coloured = result(a.call("text_edit", {{"doc", *id}, {"page", 1}, {"paragraph", 1}, {"color", "red"}}));
    EXPECT_EQ(coloured["paragraph"]["text"], "Rewritten words") << coloured.dump();
    const auto blocks = a.session().get(*id)->text_blocks(0);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].text, "Rewritten words");
    EXPECT_EQ(blocks[1].text, "A new line");
}

TEST(TextEditTools, StyledParagraphEdits) {
    // Ranges, a line break and a range that is refused: the paragraph tool
    // writes styled text through the paragraph rewrite, or refuses and
    // leaves the document as it was.
    struct Case {
        // Added to each assertion's message, so a failure names its row.
        const char* name;
        json args;
        std::string want;  // the paragraph's text afterwards, or the error
    };
    // Ranges are half-open byte offsets into the new text: [0, 3) of "Red and plain" is "Red". [0,
    // 4) and [2, 5) share bytes 2 and 3 and so overlap. An e with an acute accent takes two bytes
    // in UTF-8, so [0, 1) ends inside the first character. Both bad kinds get the same message.
    const Case cases[] = {
        {"a red range", {{"text", "Red and plain"}, {"ranges", {{{"range", {0, 3}}, {"color", "red"}}}}},
         "Red and plain"},
        {"a bigger underlined range",
         {{"text", "Big words"}, {"ranges", {{{"range", {0, 3}}, {"size", 20}, {"underline", true}}}}}, "Big words"},
        {"a line break", {{"text", "two\nrows"}}, "two\nrows"},
        {"overlapping ranges", {{"text", "Overlap"}, {"ranges", {{{"range", {0, 4}}}, {{"range", {2, 5}}}}}},
         "error: text style ranges must be disjoint UTF-8 boundaries with finite formatting (at most 1024 ranges)"},
        {"a range inside a character", {{"text", "\u00e9t\u00e9"}, {"ranges", {{{"range", {0, 1}}}}}},
         "error: text style ranges must be disjoint UTF-8 boundaries with finite formatting (at most 1024 ranges)"},
    };
    for (const Case& c : cases) {
        // A fresh session for each case keeps the dirty check honest: an edit accepted in an
        // earlier row would otherwise leave the document dirty for a row that must be refused.
        // Paragraph 1 also starts with the same text each time.
        Automation a;
        auto id = a.session().open("p.pdf", std::nullopt, page_pdf(), std::nullopt);
        ASSERT_TRUE(id);
        ASSERT_TRUE(a.call("text_paragraphs", {{"doc", *id}, {"page", 1}}));
        json args = c.args;
        args["doc"] = *id;
        args["page"] = 1;
        args["paragraph"] = 1;
        auto r = a.call("text_edit", args);
        // The prefix added by answer() decides the branch: a row whose wanted text starts with it
        // expects a refusal and an untouched document, and the rest expect the rewritten
        // paragraph.
        if (c.want.starts_with("error: ")) {
            EXPECT_EQ(answer(r), c.want) << c.name;
            EXPECT_FALSE(a.session().get(*id)->dirty) << c.name;
            continue;
        }
        ASSERT_TRUE(r) << c.name << ": " << r.error().text();
        EXPECT_EQ(result(r)["undo"], "Edit text") << c.name;
        // editor_text is compared here because the line break row must come back with its newline
        // in place, as "two\nrows".
        EXPECT_EQ(a.session().get(*id)->text_blocks(0).at(0).editor_text, c.want) << c.name;
        // The neighbouring paragraph must survive the rewrite of the first with its text
        // unchanged.
        EXPECT_EQ(a.session().get(*id)->text_blocks(0).at(1).text, "The second one") << c.name;
    }
}

// A page of three paragraphs: "x2", "Caf\u00e9 x2" and "Q?!".
std::shared_ptr<const std::vector<std::uint8_t>> script_pdf() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F 4 0 R >> >> "
                "/Contents 5 0 R >>");
    b.object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    // The doubled backslash leaves \351 in the PDF string, an octal escape for byte 0xE9, which
    // WinAnsiEncoding maps to the accented e. The paragraph is therefore 7 characters long but 8
    // bytes in UTF-8, a difference the range tests rely on.
    b.stream(5, "", "BT /F 12 Tf 100 700 Td (x2) Tj ET BT /F 12 Tf 100 500 Td (Caf\\351 x2) Tj ET "
                    "BT /F 12 Tf 100 300 Td (Q?!) Tj ET");
    const std::string text = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

TEST(TextScriptTool, RaisesOrLowersAndRewritesThroughTextEdit) {
    Automation a;
    auto id = a.session().open("s.pdf", std::nullopt, script_pdf(), std::nullopt);
    ASSERT_TRUE(id);
    ASSERT_TRUE(a.call("text_paragraphs", {{"doc", *id}, {"page", 1}}));
    // Confirms the text on which the offsets below are based: C, a and f are bytes 0 to 2, the
    // accented e is bytes 3 and 4, then come the space, x and 2, making 8 bytes.
    ASSERT_EQ(a.session().get(*id)->text_blocks(0).at(1).editor_text, "Caf\u00e9 x2");
    const std::string range_message =
        "error: range must be [start, end]: UTF-8 byte offsets of the paragraph's editor_text (from text_paragraphs) "
        "with start < end <= {}, on character boundaries";
    // Fills the paragraph's byte length into the one {} of the message: 2 for "x2", 8 for the
    // second paragraph.
    auto ranged = [&](std::size_t length) {
        std::string m = range_message;
        return m.replace(m.find("{}"), 2, std::to_string(length));
    };
    struct Case {
        json args;
        std::string want;
    };
    // The bad ranges are, in order, empty, three numbers long, negative, and one byte past the end
    // of "x2". The fifth, [0, 4) of the second paragraph, is within its length but ends between
    // the two bytes of the accented e. Script names are case-sensitive, and "Q?!" holds no
    // character with either form, so a valid request there is still an error.
    const Case cases[] = {
        {{{"page", 1}, {"paragraph", 1}, {"script", "Superscript"}},
         "error: unknown script \"Superscript\" (superscript, subscript)"},
        {{{"page", 1}, {"paragraph", 1}}, "error: text_script: missing argument script"},
        {{{"page", 1}, {"paragraph", 1}, {"script", "superscript"}, {"range", {0, 0}}}, ranged(2)},
        {{{"page", 1}, {"paragraph", 1}, {"script", "superscript"}, {"range", {0, 1, 2}}}, ranged(2)},
        {{{"page", 1}, {"paragraph", 1}, {"script", "superscript"}, {"range", {-1, 1}}}, ranged(2)},
        {{{"page", 1}, {"paragraph", 1}, {"script", "superscript"}, {"range", {0, 3}}}, ranged(2)},
        {{{"page", 1}, {"paragraph", 2}, {"script", "superscript"}, {"range", {0, 4}}}, ranged(8)},
        {{{"page", 1}, {"paragraph", 3}, {"script", "superscript"}},
         "error: nothing to change: no character of the text has a superscript form"},
        {{{"page", 1}, {"paragraph", 3}, {"script", "subscript"}},
         "error: nothing to change: no character of the text has a subscript form"},
    };
    for (const Case& c : cases) {
        json args = c.args;
        args["doc"] = *id;
        EXPECT_EQ(answer(a.call("text_script", args)), c.want) << c.args.dump();
    }
    // Checked before the first accepted change below, after which the document would be dirty
    // anyway.
    EXPECT_FALSE(a.session().get(*id)->dirty);

    // Part of the paragraph: the two is raised, the x stays.
    auto raised = a.call("text_script", {{"doc", *id}, {"page", 1}, {"paragraph", 1}, {"script", "superscript"},
                                         {"range", {1, 2}}});
    ASSERT_TRUE(raised) << raised.error().text();
    const json out = result(raised);
    EXPECT_EQ(out["script"], "superscript") << out.dump();
    // Bytes [1, 2) of "x2" are just the digit, so it becomes U+00B2 while the x before it stays.
    EXPECT_EQ(out["paragraph"]["text"], "x\u00b2") << out.dump();
    EXPECT_EQ(out["undo"], "Edit text") << out.dump();
    // The session is read as well as the answer, to show that the document itself holds the raised
    // digit.
    EXPECT_EQ(a.session().get(*id)->text_blocks(0).at(0).text, "x\u00b2");
    // The whole range of the other paragraph, accepted, lowered.
    auto lowered = result(a.call("text_script", {{"doc", *id}, {"page", 1}, {"paragraph", 2}, {"script", "subscript"},
                                                 {"range", {0, 8}}}));
    EXPECT_EQ(lowered["script"], "subscript") << lowered.dump();
    // Characters without a subscript form pass through: C, f and the accented e stay, while a, x
    // and 2 change. One convertible character is enough for the call to succeed, unlike "Q?!"
    // above. The end offset 8 equals the text's length and is accepted.
    EXPECT_EQ(lowered["paragraph"]["text"], "C\u2090f\u00e9 \u2093\u2082") << lowered.dump();
}

TEST(TextScriptTool, EveryFormReadsBackThroughPdftotext) {
    // Each character with a form, written as a paragraph, raised or lowered
    // by the tool: the saved file reads back through pdftotext with the
    // form's character, and a second toggle gives the plain one back (a
    // paragraph drawn in more than one font, a fallback glyph beside the
    // page's font, is rewritten through the styled road). One answer is
    // allowed besides: a refusal because no face of this build draws the
    // form's character (the capital superscripts).
    if (!dovel_testing::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext not installed; skipping";
    // These lists fix what the test covers: 59 superscript and 32 subscript characters. Gaps are
    // deliberate input, such as q in both lists and C or F among the capitals; a character added
    // here must be converted by the tool or refused with the allowed message.
    const std::u32string super = U"0123456789+\u2212=()abcdefghijklmnoprstuvwxyzABDEGHIJKLMNOPRTUVW";
    const std::u32string sub = U"0123456789+\u2212=()aehijklmnoprstuvx";
    // Matches by prefix, because the rest of the message differs with the character. A refusal
    // with another wording counts as a fault.
    const auto allowed = [](const std::string& m) {
        return m.starts_with("the Inter fallback font has no glyph for ");
    };
    dovel_testing::TempDir tmp;
    // Faults are collected and reported after the loops, so one bad character does not hide the
    // results of those after it. The ASSERT lines inside the loops still end the test at once.
    std::vector<std::string> faults;
    std::size_t read_back = 0, unshown = 0, restored = 0;
    for (const auto& [chars, script] : {std::pair{super, "superscript"}, std::pair{sub, "subscript"}}) {
        for (char32_t c : chars) {
            std::string plain;
            dovel_cos::utf8::append(c, plain);
            const std::string where = plain + " (" + script + ")";
            // Each character starts from a new document, so an earlier fallback font or edit
            // cannot affect its result.
            Automation a;
            auto id = a.session().open("s.pdf", std::nullopt, script_pdf(), std::nullopt);
            ASSERT_TRUE(id);
            ASSERT_TRUE(a.call("text_paragraphs", {{"doc", *id}, {"page", 1}}));
            // Paragraph 1 becomes the single plain character. The script call further down gives
            // no range, so it applies to the whole paragraph, which is that character.
            auto set = a.call("text_edit", {{"doc", *id}, {"page", 1}, {"paragraph", 1}, {"text", plain}});
            ASSERT_TRUE(set) << where << ": " << set.error().text();
            ASSERT_TRUE(a.call("text_paragraphs", {{"doc", *id}, {"page", 1}}));
            auto changed = a.call("text_script", {{"doc", *id}, {"page", 1}, {"paragraph", 1}, {"script", script}});
            if (!changed) {
                if (allowed(changed.error().text()))
                    ++unshown;
                else
                    faults.push_back(where + ": " + changed.error().text());
                // A refused character has no form to save or toggle back, so it skips both steps
                // and stays out of read_back and restored.
                continue;
            }
            const std::string formed = result(changed)["paragraph"]["text"];
            // The full file is saved and read by a separate program, so the check covers the
            // written bytes and not just the session's own view of the text. The same file name is
            // overwritten in each round.
            auto bytes = a.session().save_full_bytes(*id);
            ASSERT_TRUE(bytes) << where;
            const auto file = tmp / "s.pdf";
            ASSERT_TRUE(dovel_testing::write_file(file, (*bytes)->data(), (*bytes)->size()));
            const std::string read = dovel_testing::run_tool({"pdftotext", "-f", "1", "-l", "1", file.string(), "-"}).out;
            // The second condition looks at the tool's answer, not at what pdftotext read: the
            // page still holds "x2" with its accented word, so a plain 2 or x appears in the
            // output even after a correct change. An answer that still contains the plain
            // character means nothing was converted.
            if (read.find(formed) == std::string::npos || formed.find(plain) != std::string::npos)
                faults.push_back(where + ": pdftotext reads \"" + read.substr(0, 40) + "\" for \"" + formed + "\"");
            else
                ++read_back;
            ASSERT_TRUE(a.call("text_paragraphs", {{"doc", *id}, {"page", 1}}));
            // The same script is asked for again, which takes the form off and must restore the
            // plain character. This runs even when the read-back above failed.
            auto back = a.call("text_script", {{"doc", *id}, {"page", 1}, {"paragraph", 1}, {"script", script}});
            if (back && result(back)["paragraph"]["text"] == plain)
                ++restored;
            else
                faults.push_back(where + ": the second toggle gives " +
                                 (back ? result(back)["paragraph"]["text"].dump() : back.error().text()));
        }
    }
    std::cout << "  " << read_back << " forms read back by pdftotext, " << restored << " toggled back; " << unshown
              << " refused without a face that draws them\n";
    // The size of a u32string counts code points, so the total is 59 + 32 = 91 characters. A
    // character that was neither read back nor refused in the allowed way makes the sum fall
    // short.
    EXPECT_EQ(read_back + unshown, super.size() + sub.size());
    EXPECT_EQ(restored, read_back);
    // Turns each collected line into its own failure, naming the character and script.
    for (const auto& f : faults) ADD_FAILURE() << f;
}

// The steps share one document, and later ones depend on the letters earlier ones left behind, so
// their order matters.
TEST(TextReplaceTool, AllOrTheFirstMatchAsOneUndoStep) {
    Automation a;
    auto id = a.session().open("p.pdf", std::nullopt, page_pdf(), std::nullopt);
    ASSERT_TRUE(id);
    // The first match only: "The" of the first paragraph.
    auto first = a.call("text_replace", {{"doc", *id}, {"find", "the"}, {"replace", "One"}, {"all", false}});
    // Lowercase "the" finds "The", since matching ignores case unless case_sensitive is set. With
    // all set to false a single replacement is made, and its undo step carries the ordinary edit
    // name.
    ASSERT_TRUE(first) << first.error().text();
    json out = std::get<json>(first->front());
    EXPECT_EQ(out["replaced"], 1) << out.dump();
    EXPECT_EQ(out["changed"], true);
    EXPECT_EQ(out["pages"], json::array({1}));
    EXPECT_EQ(out["skipped"], 0);
    EXPECT_EQ(out["skipped_by"], json::object());
    // The refusals key is absent when something was replaced, whereas skipped and skipped_by are
    // present even when empty.
    EXPECT_FALSE(out.contains("refusals"));
    EXPECT_EQ(out["undo"], "Edit text");
    const auto blocks = a.session().get(*id)->text_blocks(0);
    EXPECT_EQ(blocks.at(0).text, "One first paragraph");
    EXPECT_EQ(blocks.at(1).text, "The second one");
    // Every match: one step.
    auto all = std::get<json>(a.call("text_replace", {{"doc", *id}, {"find", "e"}, {"replace", "E"}, {"case_sensitive", true}})->front());
    // Leaving out all means every match. With case_sensitive set, the three lowercase e's of "The
    // second one" change, giving "ThE sEcond onE", and "One" in the first paragraph becomes "OnE".
    EXPECT_EQ(all["undo"], "Replace all") << all.dump();
    EXPECT_EQ(a.session().get(*id)->text_blocks(0).at(1).text, "ThE sEcond onE");
    // Nothing found: nothing changes, the summary answers.
    auto none = std::get<json>(a.call("text_replace", {{"doc", *id}, {"find", "zebra"}, {"replace", "x"}})->front());
    // Finding no match is a successful answer, not an error: it still has an undo name, and the
    // reason is given in refusals.
    EXPECT_EQ(none["changed"], false);
    EXPECT_EQ(none["replaced"], 0);
    EXPECT_EQ(none["undo"], "Replace all");
    EXPECT_EQ(none["refusals"], json::array({"no match"})) << none.dump();
    // Whole words: finding only parts of longer words ("Econd" of "sEcond")
    // says so, first match or every one; a whole word is replaced quietly.
    for (bool every : {false, true}) {
        // Case is ignored again here, so "econd" does match inside "sEcond"; it is the whole-word
        // rule that rejects it. Hence the reason differs from the plain "no match" given for
        // "zebra". Neither round changes the text, so both see the same document.
        auto parts = std::get<json>(a.call("text_replace", {{"doc", *id}, {"find", "econd"}, {"replace", "x"},
                                                            {"whole_words", true}, {"all", every}})
                                        ->front());
        EXPECT_EQ(parts["replaced"], 0) << parts.dump();
        EXPECT_EQ(parts["refusals"], json::array({"no whole-word match"})) << parts.dump();
    }
    auto whole = std::get<json>(a.call("text_replace", {{"doc", *id}, {"find", "first"}, {"replace", "1st"},
                                                        {"whole_words", true}, {"all", false}})
                                    ->front());
    EXPECT_EQ(whole["replaced"], 1) << whole.dump();
    EXPECT_FALSE(whole.contains("refusals")) << whole.dump();
    // The result carries two steps at once: the capital E from the replace-all and the whole word
    // "first" turned into "1st".
    EXPECT_EQ(a.session().get(*id)->text_blocks(0).at(0).text, "OnE 1st paragraph");
}

TEST(TextEditTools, LayoutChangesNothing) {
    // Declared before the session, so it is still in force when the session is destroyed at the
    // end of the test.
    const dovel_fonts::WithoutOwnFaces without;  // a build without Dovel's own faces
    Automation a;
    auto id = a.session().open("p.pdf", std::nullopt, page_pdf(), std::nullopt);
    ASSERT_TRUE(id);
    auto same = result(a.call("text_edit_layout", {{"doc", *id}, {"page", 1}, {"paragraph", 1}}));
    // With no change requested, the draft must occupy exactly the source rectangle and need no
    // embedded fonts. This is the baseline for the larger draft below.
    EXPECT_EQ(same["source_rect"], same["draft_rect"]) << same.dump();
    EXPECT_EQ(same["overflow"], false);
    EXPECT_EQ(same["embedded_fonts"], json::array());
    auto longer = result(a.call("text_edit_layout", {{"doc", *id}, {"page", 1}, {"paragraph", 1}, {"size", 30}}));
    // Size 30 is two and a half times the page's 12, so the draft no longer fits. Overflow is
    // reported as a flag in a successful answer, not as an error.
    EXPECT_EQ(longer["overflow"], true) << longer.dump();
    EXPECT_EQ(longer["paragraph"], 1);
    // Two layouts have run by now, one of them overflowing, and neither may leave a mark on the
    // document or its text.
    EXPECT_FALSE(a.session().get(*id)->dirty);
    EXPECT_EQ(a.session().get(*id)->text_blocks(0)[0].text, "The first paragraph");
}

TEST(TextEditTools, FontsImportAndPreparation) {
    const dovel_fonts::WithoutOwnFaces without;  // a build without Dovel's own faces
    Automation a;
    auto id = a.session().open("p.pdf", std::nullopt, page_pdf(true), std::nullopt);
    ASSERT_TRUE(id);
    // The page's own Helvetica is not listed; the list stays empty until the import at the end
    // adds a face.
    EXPECT_EQ(answer(a.call("text_fonts", {{"doc", *id}, {"page", 1}})), "{\"fonts\":[]}");

    auto prepared = result(a.call("text_prepare", {{"doc", *id}, {"page", 1}}));
    EXPECT_EQ(prepared["prepared_groups"], 1) << prepared.dump();
    EXPECT_EQ(prepared["repaired_fonts"], 0);
    EXPECT_EQ(prepared["refused_groups"], json::array());
    EXPECT_EQ(prepared["undo"], "Prepare grouped text");
    const auto blocks = a.session().get(*id)->text_blocks(0);
    // The two paragraphs drawn directly on the page plus the one that was inside the Form, which
    // comes last.
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[2].text, "Grouped words");

    dovel_testing::TempDir tmp;
    {
        // The inner scope closes the stream, so the file is complete on disk before the tool opens
        // it.
        std::ofstream big(tmp / "big.ttf", std::ios::binary);
        // Seeking to the limit and writing one byte there gives a file of kMaxFontInput + 1 bytes,
        // the smallest that is too large, without building 16 MiB in memory.
        big.seekp(text_tools::kMaxFontInput);
        big.put('\0');
    }
    EXPECT_EQ(answer(a.call("text_font_import", {{"doc", *id}, {"page", 1}, {"path", (tmp / "big.ttf").string()}})),
              "error: font input exceeds 16 MiB");
    const char* dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    // Checked this late so that preparation and the size limit are still tested on a machine
    // without the font; just the import checks are skipped.
    if (!std::filesystem::exists(dejavu)) GTEST_SKIP() << "fonts-dejavu-core not installed";
    auto imported = result(a.call("text_font_import", {{"doc", *id}, {"page", 1}, {"path", dejavu}}));
    // Only the prefix of the resource name is compared, so the remainder may vary.
    EXPECT_TRUE(imported["resource"].get<std::string>().starts_with("DVFull")) << imported.dump();
    EXPECT_EQ(imported["font"], "DejaVuSans");
    EXPECT_EQ(imported["undo"], "Load document font");
    auto fonts = result(a.call("text_fonts", {{"doc", *id}, {"page", 1}}));
    // Must stop the test on a mismatch, because the lines below index the first entry.
    ASSERT_EQ(fonts["fonts"].size(), 1u) << fonts.dump();
    EXPECT_EQ(fonts["fonts"][0]["full_face"], true);
    EXPECT_EQ(fonts["fonts"][0]["preview_only"], false);
}

}  // namespace
}  // namespace dovel_automation
