// The audit command: its one result line, the findings error and the
// refusals, run as a program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

namespace fs = std::filesystem;
using dovel_testing::PdfBuilder;
using dovel_testing::TempDir;
using Args = std::vector<std::string>;

// The words in `args` follow the program path and the command name, so callers pass only the file
// and its options. The program gets empty standard input and a limit of 120.
dovel_testing::ToolRun audit_cli(const Args& args) {
    Args argv{DOVEL_CLI_PATH, "audit"};
    argv.insert(argv.end(), args.begin(), args.end());
    return dovel_testing::run_tool(argv, "", 120);
}

// A US Letter page showing "Secret" in Helvetica at (100, 700), drawing
// `after` after it, with `page_extra` in the page dictionary.
std::string page(std::string_view after, std::string_view page_extra = "") {
    // The text is shown before `after` is drawn, so a filled rectangle there paints over it.
    // `page_extra` lands inside the page dictionary just before its closing brackets and must
    // therefore be whole entries, such as "/Rotate 90".
    return PdfBuilder()
        .object(1, "<</Type /Catalog /Pages 2 0 R>>")
        .object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>")
        .object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                   "/Resources <</Font <</F 5 0 R>>>> " + std::string(page_extra) + ">>")
        .stream(4, "", "BT /F 12 Tf 100 700 Td (Secret) Tj ET " + std::string(after))
        .object(5, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>")
        .build();
}

// Control characters of a file's name reach standard error as escapes,
// never as the raw bytes.
TEST(AuditCommand, ControlCharactersInNamesAreEscaped) {
    dovel_testing::TempDir dir;
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"bell\x07.pdf", "bell\\u{7}.pdf"},
        {"line\nbreak.pdf", "line\\u{a}break.pdf"},
        {"esc\x1b[31m.pdf", "esc\\u{1b}[31m.pdf"},
    };
    for (const auto& c : cases) {
        const auto file = dir / c.name;
        // The content is no PDF, so the command has to fail with a message that names the file.
        // The temporary stream closes at the end of the statement, before the program reads the
        // file.
        std::ofstream(file) << "not a pdf";
        const auto r = audit_cli({file.string()});
        EXPECT_NE(r.exit_code, 0) << c.shown;
        EXPECT_EQ(r.err.find(c.name), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err;
        // The last character, the newline ending the message, is left out because it is itself
        // below 0x20. The cast matters where char is signed: a byte of 0x80 or more would
        // otherwise be negative and fail the comparison.
        for (char ch : r.err.substr(0, r.err.size() - 1)) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << r.err;
    }
}

TEST(AuditCommand, ResultLineAndExit) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string pdf;
        std::string out;  // {} stands for the file name
        // Takes the same {} placeholder as `out`. For the "not a PDF" case it holds only the start
        // of the message.
        std::string err;
        int exit = 0;
    };
    // The bar spans x 90 to 190 and y 690 to 720, over the text's baseline at 700. Findings
    // measure from the top of the 792 high page, so its rect reads 792 - 720 = 72 to 792 - 690 =
    // 102.
    const std::string bar = "0 g 90 690 100 30 re f";
    // The mark's /Rect names its corners in reverse and still comes out as 90, 72, 190, 102. An x
    // of 90.344 is rounded to 90.34, which in single precision prints as 90.33999633789062. With
    // /Rotate 90 the axes change places: the bar's y range of 690 to 720 becomes the rect's x
    // range, and its x range becomes the y range.
    const Case cases[] = {
        {"clean", page(""), R"({"count":0,"file":"{}","findings":[]})", ""},
        {"two findings in the audit's order", page(bar, "/Annots [<</Subtype /Redact /Rect [190 720 90 690]>>]"),
         R"({"count":2,"file":"{}","findings":[)"
         R"({"covered_text":"Secret","kind":"covered-text","page":1,"rect":[90.0,72.0,190.0,102.0]},)"
         R"({"covered_text":"Secret","kind":"unapplied-mark","page":1,"rect":[90.0,72.0,190.0,102.0]}]})",
         "dovel-cli: audit: 2 faux redaction(s) found\n", 1},
        {"single-precision values rounded to hundredths", page("0 g 90.344 690.5 100 30 re f"),
         R"({"count":1,"file":"{}","findings":[)"
         R"({"covered_text":"Secret","kind":"covered-text","page":1,"rect":[90.33999633789062,71.5,190.33999633789062,101.5]}]})",
         "dovel-cli: audit: 1 faux redaction(s) found\n", 1},
        {"page turned by 90 degrees", page("0 g 90.344 690 100 30 re f", "/Rotate 90"),
         R"({"count":1,"file":"{}","findings":[)"
         R"({"covered_text":"Secret","kind":"covered-text","page":1,"rect":[690.0,90.33999633789062,720.0,190.33999633789062]}]})",
         "dovel-cli: audit: 1 faux redaction(s) found\n", 1},
        {"refused by the audit", page(bar, "/Annots <<>>"), "", "dovel-cli: {}: page has a malformed /Annots entry\n", 1},
        {"not a PDF", "plain text", "", "dovel-cli: {}: ", 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / ("f" + std::to_string(n++) + ".pdf");
        std::ofstream(file, std::ios::binary) << c.pdf;
        // Works on its own copy and replaces the first {} only; text without one comes back
        // unchanged. The path goes into the expected JSON as it is, so it must hold no character
        // that JSON would escape.
        auto fill = [&](std::string text) {
            if (auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, file.string());
            return text;
        };
        const auto r = audit_cli({file.string()});
        EXPECT_EQ(r.exit_code, c.exit);
        EXPECT_EQ(r.out, c.out.empty() ? "" : fill(c.out) + "\n");
        // Only the prefix with the file name is pinned here, since the rest is the wording of the
        // parse error. rfind with position 0 matches nowhere but at the start.
        if (std::string(c.name) == "not a PDF") {
            EXPECT_EQ(r.err.rfind(fill(c.err), 0), 0u) << r.err;
        } else {
            EXPECT_EQ(r.err, fill(c.err));
        }
    }
}

TEST(AuditCommand, EncryptedFiles) {
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    TempDir dir;
    std::ofstream(dir / "plain.pdf", std::ios::binary) << page("0 g 90 690 100 30 re f");
    const fs::path locked = dir / "locked.pdf";
    // The words after --encrypt are the user password, the owner password and the key length; the
    // bare -- ends the encryption options.
    const auto q = dovel_testing::run_tool(
        {"qpdf", "--encrypt", "user", "owner", "256", "--", (dir / "plain.pdf").string(), locked.string()});
    ASSERT_EQ(q.exit_code, 0) << q.err;
    const auto without = audit_cli({locked.string()});
    EXPECT_EQ(without.exit_code, 1);
    EXPECT_EQ(without.out, "");
    EXPECT_EQ(without.err.rfind("dovel-cli: " + locked.string() + ": ", 0), 0u) << without.err;
    // Only the exit code and the empty output are checked for a wrong password, not the message.
    const auto wrong = audit_cli({locked.string(), "--password", "nope"});
    EXPECT_EQ(wrong.exit_code, 1);
    EXPECT_EQ(wrong.out, "");
    // Either password must open the file. The exit code is 1 here as well, because of the finding,
    // so the result line is what tells success from a refusal.
    for (const char* password : {"user", "owner"}) {
        const auto with = audit_cli({locked.string(), "--password", password});
        EXPECT_EQ(with.exit_code, 1) << password;
        EXPECT_EQ(with.out, R"({"count":1,"file":")" + locked.string() +
                                R"(","findings":[{"covered_text":"Secret","kind":"covered-text","page":1,"rect":[90.0,72.0,190.0,102.0]}]})"
                                "\n");
        EXPECT_EQ(with.err, "dovel-cli: audit: 1 faux redaction(s) found\n");
    }
}

}  // namespace
