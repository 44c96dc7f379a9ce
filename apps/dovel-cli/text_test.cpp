// Black-box tests of `dovel-cli text`: page texts separated by form-feed
// lines, failed pages, copy protection, and the text of corpus files
// against pdftotext's and mutool's (median word F1 per shard of a
// category) and page counts against pdfinfo's.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <bit>
#include <map>
#include <string>
#include <numeric>
#include <optional>
#include <regex>
#include <set>
#include <nlohmann/json.hpp>
#include <sstream>

#include "commands.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/word_order.h"
#include "testing/pdf_builder.h"
#include "xfa/form_testing.h"

namespace text_test {
namespace {

using dovel_testing::median_of;
using dovel_testing::multi_column_pages;
using dovel_testing::order_figure;
using dovel_testing::shared_words;
using dovel_testing::word_list;

// Files whose symbols (dingbats, arrows, shapes) stand in a column of their
// own beside the words they name, with the cause: pdftotext reads a column's
// symbols before their names, where we read each symbol with its name, so
// the order of these files is measured on their words, the symbols left out.
const std::map<std::string, const char*> kSymbolsBesideTheirNames = {
    {"fonts/pdfjs_ZapfDingbats.pdf",
     "three columns of dingbats beside their names: read as pdftotext's characters, each with its name; pdftotext "
     "reads the dingbats of a column before the names, its layout reading across the three columns"},
};

// The words that are not symbols alone (every code point from U+2190 to
// U+2BFF: arrows, technical signs, enclosed numbers, shapes, dingbats).
std::vector<std::string> without_symbols(std::vector<std::string> words) {
    const auto symbol_only = [](const std::string& w) {
        if (w.empty()) return false;
        for (std::size_t i = 0; i < w.size();) {
            const auto b = static_cast<unsigned char>(w[i]);
            if ((b & 0xF0) != 0xE0 || i + 2 >= w.size()) return false;
            const char32_t c = ((b & 0x0F) << 12) | ((static_cast<unsigned char>(w[i + 1]) & 0x3F) << 6) |
                               (static_cast<unsigned char>(w[i + 2]) & 0x3F);
            if (c < 0x2190 || c > 0x2BFF) return false;
            i += 3;
        }
        return true;
    };
    std::erase_if(words, symbol_only);
    return words;
}

using Args = std::vector<std::string>;
using dovel_testing::TempDir;

dovel_testing::ToolRun cli(const Args& args) {
    Args argv{DOVEL_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return dovel_testing::run_tool(argv, "", 120);
}

// Pages drawing the given texts in Helvetica; an empty text draws nothing.
std::string text_pdf(const std::vector<std::string>& texts) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (std::size_t i = 0; i < texts.size(); ++i) kids += std::to_string(10 + 2 * i) + " 0 R ";
    b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(texts.size()) + " >>");
    b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto n = static_cast<std::uint32_t>(10 + 2 * i);
        b.object(n, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                    "/Contents " + std::to_string(n + 1) + " 0 R >>");
        b.stream(n + 1, "", texts[i].empty() ? "" : "BT /F1 12 Tf 72 700 Td (" + texts[i] + ") Tj ET");
    }
    return b.build();
}

std::string write(const TempDir& dir, const std::string& name, const std::string& bytes) {
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

// One page's text or picture reads the parts of the file that page needs:
// the bytes of a 32 MiB stream no page uses (a long manual's other pages)
// add little to the peak memory of `text --page 1` and `render --page 1` of
// the same file without it. An encrypted file is still checked for its
// permissions. (A child's peak counts this process's memory at the fork:
// the files' texts are let go before any run.)
TEST(TextCommand, OnePageReadsOnlyWhatThePageNeeds) {
    TempDir dir;
    const std::string small_file = write(dir, "small.pdf", text_pdf({"Alpha", "Beta"}));
    std::string large_file;
    {
        // The pages of text_pdf and the stream, object 50.
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [10 0 R 12 0 R] /Count 2 >>");
        b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        for (const auto& [n, text] : {std::pair{10u, "Alpha"}, std::pair{12u, "Beta"}}) {
            b.object(n, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
                        ">> /Contents " + std::to_string(n + 1) + " 0 R >>");
            b.stream(n + 1, "", std::string("BT /F1 12 Tf 72 700 Td (") + text + ") Tj ET");
        }
        b.stream(50, "", std::string(std::size_t{32} << 20, 'x'));
        large_file = write(dir, "large.pdf", b.build());
    }
    const auto out = (dir / "page.png").string();
    for (const auto& command : {Args{"text", "--page", "1"}, Args{"render", "--page", "1", "--out", out}}) {
        SCOPED_TRACE(command[0]);
        const auto run = [&](const std::string& file) {
            std::vector<std::string> argv{DOVEL_CLI_PATH, command[0], file};
            argv.insert(argv.end(), command.begin() + 1, command.end());
            return dovel_testing::run_measured(argv);
        };
        const auto small = run(small_file);
        const auto big = run(large_file);
        ASSERT_EQ(small.exit_code, 0);
        ASSERT_EQ(big.exit_code, 0);
        EXPECT_LT(big.peak_mib - small.peak_mib, 4.0) << small.peak_mib << " MiB against " << big.peak_mib;
    }
    const auto text = cli({"text", large_file, "--page", "2"});
    EXPECT_EQ(text.exit_code, 0) << text.err;
    EXPECT_EQ(text.out, "Beta\n");
}

// DOVEL_TEXT_DEBUG, defined with any value (0 too), prints one line per
// glyph taken (its text escaped, both transforms) and one per glyph without
// Unicode text, which is not taken.
TEST(TextCommand, TextDebugLines) {
    TempDir dir;
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R /F3 6 0 R >> "
                ">> /Contents 4 0 R >>");
    b.stream(4, "", "BT /F1 12 Tf 72 700 Td (\") Tj 20 0 Td (\\\\) Tj /F3 12 Tf 20 0 Td <0041> Tj ET");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    // Identity-H without ToUnicode: no Unicode text for its glyphs.
    b.object(6, "<< /Type /Font /Subtype /Type0 /BaseFont /Foo /Encoding /Identity-H /DescendantFonts [8 0 R] >>");
    b.object(8, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Foo /CIDSystemInfo << /Registry (Adobe) /Ordering "
                "(Identity) /Supplement 0 >> /FontDescriptor 9 0 R /DW 1000 >>");
    b.object(9, "<< /Type /FontDescriptor /FontName /Foo /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 800 "
                "/Descent -200 /CapHeight 700 /StemV 80 >>");
    const std::string file = write(dir, "debug.pdf", b.build());
    struct Case {
        Args env;
        std::string err;
    };
    const std::string lines =
        "ol \"\\\"\" transform=[1.0, 0.0, 0.0, -1.0, 0.0, 792.0] glyph_transform=[0.012, 0.0, 0.0, 0.012, 72.0, 700.0]\n"
        "ol \"\\\\\" transform=[1.0, 0.0, 0.0, -1.0, 0.0, 792.0] glyph_transform=[0.012, 0.0, 0.0, 0.012, 92.0, 700.0]\n"
        "NOUNICODE ol [0.012, 0.0, 0.0, -0.012, 112.0, 92.0]\n";
    const Case cases[] = {
        {{"-u", "DOVEL_TEXT_DEBUG"}, ""},
        {{"DOVEL_TEXT_DEBUG=0"}, lines},
        {{"DOVEL_TEXT_DEBUG="}, lines},
    };
    for (const auto& c : cases) {
        Args argv{"/usr/bin/env"};
        argv.insert(argv.end(), c.env.begin(), c.env.end());
        argv.insert(argv.end(), {DOVEL_CLI_PATH, "text", file});
        const auto r = dovel_testing::run_tool(argv, "", 120);
        EXPECT_EQ(r.exit_code, 0) << c.env.back();
        // A gap of 1.3 em parts the two glyphs as words however few gaps the
        // line has (pdftotext and mutool part them too, onto lines of their own).
        EXPECT_EQ(r.out, "\" \\\n") << c.env.back();
        EXPECT_EQ(r.err, c.err) << c.env.back();
    }
}

// A list box whose stored appearance is empty under /NeedAppearances: the
// page shows its options (as `render` draws them), so `text` and
// `text_find` read them, as pdftotext does; one with an appearance of its
// own reads what that draws.
TEST(TextCommand, ListBoxOptionsAreReadAsThePageShowsThem) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* need;   // the form's /NeedAppearances
        const char* shown;  // the widget's stored appearance
        const char* want;
    };
    const Case cases[] = {
        {"generated", "true", "", "Choose a fruit:\nApple\nBanana\nCherry\n"},
        {"stored", "false", "BT /Helv 12 Tf 2 60 Td (Cherry) Tj ET", "Choose a fruit:\nCherry\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dovel_testing::PdfBuilder b;
        b.object(1, std::string("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R] /NeedAppearances ") +
                        c.need + " /DR << /Font << /Helv 5 0 R >> >> /DA (/Helv 0 Tf 0 g) >> >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 250] /Resources << /Font << /F1 5 0 R >> >> "
                    "/Contents 4 0 R /Annots [6 0 R] >>");
        b.stream(4, "", "BT /F1 12 Tf 40 200 Td (Choose a fruit:) Tj ET");
        b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
        b.object(6, "<< /Type /Annot /Subtype /Widget /FT /Ch /T (fruit) /Rect [40 100 160 180] /P 3 0 R "
                    "/Opt [(Apple) (Banana) (Cherry)] /V (Banana) /DA (/Helv 12 Tf 0 g) /F 4 /AP << /N 7 0 R >> >>");
        b.stream(7, "/Type /XObject /Subtype /Form /BBox [0 0 120 80] /Resources << /Font << /Helv 5 0 R >> >>",
                 c.shown);
        const std::string file = write(dir, std::string(c.name) + ".pdf", b.build());
        const auto text = cli({"text", file});
        EXPECT_EQ(text.exit_code, 0) << text.err;
        EXPECT_EQ(text.out, c.want);
        if (dovel_testing::have_tool("pdftotext")) {
            const auto peer = dovel_testing::run_tool({"pdftotext", "-enc", "UTF-8", file, "-"}, "", 120);
            EXPECT_EQ(word_list(text.out), word_list(peer.out));
        }
        const auto found = cli({"run", "text_find", "--open", file, "query=Cherry"});
        EXPECT_EQ(found.exit_code, 0) << found.err;
        EXPECT_NE(found.out.find("\"count\": 1"), std::string::npos) << found.out;
    }
}

TEST(TextCommand, PagesAndFailures) {
    TempDir dir;
    const std::string file = write(dir, "three.pdf", text_pdf({"First page", "", "Third"}));
    struct Case {
        Args args;
        int code;
        std::string out, err;
    };
    const Case cases[] = {
        {{"text", file}, 0, "First page\n\f\n\n\f\nThird\n", ""},
        {{"text", file, "--page", "3"}, 0, "Third\n", ""},
        {{"text", file, "--page", "2"}, 0, "\n", ""},
        {{"text", file, "--page", "3", "--page", "1"}, 0, "Third\n", ""},
        // A page past the end says how many pages there are.
        {{"text", file, "--page", "4"}, 1, "", "dovel-cli: text: there is no page 4: the document has 3 pages\n"},
        {{"text", file, "--page", "999"}, 1, "", "dovel-cli: text: there is no page 999: the document has 3 pages\n"},
    };
    for (const auto& c : cases) {
        const auto r = cli(c.args);
        EXPECT_EQ(r.exit_code, c.code) << c.args.back();
        EXPECT_EQ(r.out, c.out) << c.args.back();
        EXPECT_EQ(r.err, c.err) << c.args.back();
    }
    const std::string junk = write(dir, "junk.pdf", "not a pdf at all");
    const auto r = cli({"text", junk});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.rfind("dovel-cli: text: ", 0), 0u) << r.err;
}

// Corpus pages set in unembedded CIDFontType2 fonts with Identity-H and no
// ToUnicode: a Times New Roman whose glyph ids follow the standard Macintosh
// order reads as pdftotext reads it; an Arial whose codes are glyph ids past
// that order (Cyrillic), with a substitute that numbers its glyphs its own
// way, gives its word spaces and no letters. pdftotext prints those codes as
// characters (Latin letters from U+024D on) and mutool U+FFFD: neither is
// the text, and nothing here guesses it.
TEST(TextCommand, UnembeddedCidFontsWithoutAMapGuessNoLetters) {
    if (dovel_testing::corpus_pdfs("").empty()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    struct Case {
        const char* file;
        std::string contains;  // empty: only white space
    };
    const Case cases[] = {
        {"signatures/pdfjs_issue6127.pdf", "DES AYANTS DROIT AUTRES QUE LES ENFANTS"},
        {"pdfa/pdfjs_issue20453.pdf", ""},
    };
    for (const auto& c : cases) {
        const auto path = dovel_testing::corpus_dir() / c.file;
        if (!std::filesystem::exists(path)) continue;
        const auto r = cli({"text", path.string(), "--page", "1"});
        EXPECT_EQ(r.exit_code, 0) << c.file << ": " << r.err;
        if (c.contains.empty())
            EXPECT_TRUE(std::all_of(r.out.begin(), r.out.end(), [](unsigned char ch) { return std::isspace(ch); }))
                << c.file << ": " << r.out;
        else
            EXPECT_NE(r.out.find(c.contains), std::string::npos) << c.file << ": " << r.out;
    }
}

TEST(TextCommand, CopyProtectionNeedsTheOwnerPassword) {
    const auto files = dovel_testing::corpus_pdfs("encrypted");
    if (files.empty()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    const std::pair<const char*, const char*> cases[] = {{"opf_encryption_nocopy.pdf", "test123"},
                                                         {"opf_oo32-simple-password-nocopy.pdf", "password"}};
    for (const auto& [name, owner] : cases) {
        const auto it = std::find_if(files.begin(), files.end(), [&](const auto& p) { return p.filename() == name; });
        if (it == files.end()) continue;
        const auto refused = cli({"text", it->string()});
        EXPECT_EQ(refused.exit_code, 1) << name;
        EXPECT_EQ(refused.err,
                  "dovel-cli: text: the document's permissions don't allow copying its text; pass the owner "
                  "password with --password to extract it\n");
        const auto allowed = cli({"text", it->string(), "--password", owner});
        EXPECT_EQ(allowed.exit_code, 0) << name << allowed.err;
        EXPECT_FALSE(allowed.out.empty()) << name;
    }
}

// The permission check loads the document only when its bytes could name an
// /Encrypt entry: plainly, or through a name's # escapes. A file the gate
// lets through unchecked must have no way to spell the key.
TEST(TextCommand, EncryptEntryGate) {
    auto gate = [](std::string_view s) {
        return dovel_cli::commands::may_name_encrypt({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
    };
    struct Case {
        const char* bytes;
        bool may;
    };
    const Case cases[] = {
        {"trailer << /Root 1 0 R /Encrypt 5 0 R >>", true},
        {"<< /Encr#79pt 5 0 R >>", true},           // one escaped letter
        {"<< /#45#6e#63#72#79#70#74 5 0 R >>", true},  // every letter escaped
        {"<</#45ncrypt<<>>>>", true},                // delimiters right around it
        {"<< /Encr#ypt 5 0 R >>", true},            // a malformed '#' dropped
        {"<< /Encr#7ypt 5 0 R >>", true},           // ... with its one hex digit
        {"<< /Encr#7 5 0 R >>", false},             // no reading gives the word
        {"<< /Encr#7g 5 0 R >>", false},
        {"<< /#Encr#ypt#>>", true},
        {"<< /EncryptMetadata false >>", true},     // the letters alone suffice
        {"trailer << /Root 1 0 R /Size 9 >>", false},
        {"<< /Encr#79pts 5 0 R >>", false},          // reads "Encrypts"
        {"<< /Encr #79pt >>", false},               // the escape starts no name
        {"<< /X#20Y 1 /Encryp 2 >>", false},
        {"#", false},
        {"/", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(gate(c.bytes), c.may) << c.bytes;
    // The same answers wherever the bytes fall against the gate's blocks of
    // sixteen, and at the end of the file.
    for (const auto& c : cases) {
        for (std::size_t before = 0; before <= 40; ++before) {
            for (const std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{17}}) {
                const std::string s = std::string(before, '\x9c') + c.bytes + std::string(after, '\x9c');
                EXPECT_EQ(gate(s), c.may) << c.bytes << " after " << before << " bytes";
            }
        }
    }
    // The same bytes buried in binary stream data.
    std::string binary(100'000, '\x9c');
    binary.replace(50'000, 15, "/En#63r#79#70t ");
    EXPECT_TRUE(gate(binary));
    binary.replace(50'000, 15, "/En#63r#79#70s ");
    EXPECT_FALSE(gate(binary));
    // Slashes and stray '#' in binary data do not make a file suspect.
    for (std::size_t i = 0; i + 8 < binary.size(); i += 97) binary.replace(i, 8, "/q#zx#9/");
    EXPECT_FALSE(gate(binary));
}

// Every encrypted corpus file, opened with its user password (or none): the
// command refuses exactly where qpdf reports "extract for any purpose: not
// allowed", unless the password is also the owner password (owner access
// allows everything, as qpdf's "Supplied password is owner password" says).
TEST(TextCommand, CopyRefusalsAgreeWithQpdf) {
    if (dovel_testing::corpus_pdfs("encrypted").empty()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed; skipping";
    const std::regex encrypted_note(R"((^|; )R[2-6] V[0-9])");
    int refused = 0, read = 0;
    for (const auto& row : dovel_testing::read_manifest()) {
        const std::string name = row.get("path"), notes = row.get("notes");
        if (!name.ends_with(".pdf") || (row.get("category") != "encrypted" && !std::regex_search(notes, encrypted_note)))
            continue;
        const auto user = dovel_testing::manifest_quoted(notes, "user password ");
        Args qpdf{"qpdf", "--show-encryption"}, args{"text", row.path().string()};
        if (user && !user->empty()) {
            qpdf.push_back("--password=" + *user);
            args.insert(args.end(), {"--password", *user});
        }
        qpdf.push_back(row.path().string());
        const auto shown = dovel_testing::run_tool(qpdf, "", 60);
        if (shown.exit_code == 2 || shown.out.find("Incorrect password supplied") != std::string::npos) continue;
        const bool forbidden = shown.out.find("extract for any purpose: not allowed") != std::string::npos &&
                               shown.out.find("Supplied password is owner password") == std::string::npos;
        const auto ours = cli(args);
        const bool refusal = ours.err.find("permissions don't allow copying its text") != std::string::npos;
        EXPECT_EQ(refusal, forbidden) << name << ": " << ours.err;
        (refusal ? refused : read) += 1;
    }
    std::cout << refused << " encrypted files refused, " << read << " not refused\n";
    EXPECT_GT(refused, 0);
    EXPECT_GT(read, 0);
}

// Over MCP: the text resource of a document, its page resources and the
// text_extract tool give the same page texts, whether the resource or the
// tool reads the pages first, and the same as `dovel-cli text`.
void expect_same_texts_over_mcp(const std::string& path, const std::optional<std::string>& password) {
    using nlohmann::json;
    json open_args = {{"path", path}};
    if (password) open_args["password"] = *password;
    int id = 0;
    std::string input;
    const auto request = [&](const std::string& method, json params) {
        input += json{{"jsonrpc", "2.0"}, {"id", ++id}, {"method", method}, {"params", std::move(params)}}.dump() + "\n";
    };
    const auto call = [&](const std::string& tool, json args) {
        request("tools/call", {{"name", tool}, {"arguments", std::move(args)}});
    };
    request("initialize", {{"protocolVersion", "2024-11-05"}, {"capabilities", json::object()}});
    call("doc_open", open_args);  // 2: document 1, its resource read first
    call("doc_open", open_args);  // 3: document 2, its tool called first
    request("resources/read", {{"uri", "dovel://doc/1/text"}});  // 4
    call("text_extract", {{"doc", 1}});                           // 5
    call("text_extract", {{"doc", 2}});                           // 6
    request("resources/read", {{"uri", "dovel://doc/2/text"}});  // 7
    const auto r = dovel_testing::run_tool({DOVEL_CLI_PATH, "mcp", "--root", "/"}, input, 120);
    ASSERT_EQ(r.exit_code, 0) << path << r.err;
    std::map<int, json> answers;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const json answer = json::parse(line);
        answers[answer["id"].get<int>()] = answer;
    }
    ASSERT_EQ(answers.size(), 7u) << path;
    const json pages = answers[5]["result"]["structuredContent"]["pages"];
    const long count = answers[2]["result"]["structuredContent"]["pages"].get<long>();
    ASSERT_EQ(static_cast<long>(pages.size()), count) << path;
    ASSERT_EQ(answers[6]["result"]["structuredContent"]["pages"], pages) << path;
    // The document resource: each page under "Page N", pages apart by a blank line.
    std::string whole;
    for (const json& page : pages) {
        if (!whole.empty()) whole += "\n\n";
        whole += "Page " + std::to_string(page["page"].get<long>()) + "\n" + page["text"].get<std::string>();
    }
    for (int at : {4, 7}) {
        const json contents = answers[at]["result"]["contents"];
        ASSERT_EQ(contents.size(), 1u) << path << answers[at].dump();
        EXPECT_EQ(contents[0]["text"].get<std::string>(), whole) << path;
        EXPECT_EQ(contents[0]["mimeType"], "text/plain");
    }
    // Page resources, on a server with nothing read yet, and the command line.
    std::string page_input;
    page_input += json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                       {"params", {{"name", "doc_open"}, {"arguments", open_args}}}}.dump() + "\n";
    for (long n = 1; n <= count; ++n) {
        const std::string uri = "dovel://doc/1/page/" + std::to_string(n) + "/text";
        page_input += json{{"jsonrpc", "2.0"}, {"id", n + 1}, {"method", "resources/read"}, {"params", {{"uri", uri}}}}
                          .dump() + "\n";
    }
    const auto per_page = dovel_testing::run_tool({DOVEL_CLI_PATH, "mcp", "--root", "/"}, page_input, 120);
    std::istringstream page_lines(per_page.out);
    std::string line;
    std::getline(page_lines, line);  // doc_open
    std::string printed;
    for (const json& page : pages) {
        ASSERT_TRUE(std::getline(page_lines, line)) << path;
        const json answer = json::parse(line);
        EXPECT_EQ(answer["result"]["contents"][0]["text"], page["text"]) << path << " page " << page["page"];
        if (!printed.empty()) printed += "\f\n";
        printed += page["text"].get<std::string>() + "\n";
    }
    Args args{"text", path};
    if (password) args.insert(args.end(), {"--password", *password});
    const auto cli_run = cli(args);
    EXPECT_EQ(cli_run.exit_code, 0) << path << cli_run.err;
    EXPECT_EQ(cli_run.out, printed) << path;
}

TEST(TextOverMcp, ToolResourcesAndCommandAgree) {
    TempDir dir;
    // Twelve pages: read on several threads when none is cached yet.
    std::vector<std::string> texts;
    for (int i = 1; i <= 12; ++i) texts.push_back(i == 5 ? "" : "Page text " + std::to_string(i) + " (Tj) here");
    expect_same_texts_over_mcp(write(dir, "twelve.pdf", text_pdf(texts)), std::nullopt);
    const auto corpus = dovel_testing::corpus_pdfs("");
    if (corpus.empty()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    const std::pair<const char*, std::optional<std::string>> files[] = {
        {"basic/pdfjs_tracemonkey.pdf", std::nullopt},
        {"annotations/pdflib_with_annots.pdf", std::nullopt},
        {"forms-acro/pdflib_fancy_fields.pdf", std::nullopt},
        {"encrypted/opf_oo32-simple-open-password.pdf", "password"},
    };
    for (const auto& [name, password] : files) {
        const auto path = dovel_testing::corpus_dir() / name;
        if (!std::filesystem::exists(path)) continue;
        expect_same_texts_over_mcp(path.string(), password);
    }
}

// A dynamic XFA form is read as the session lays it out, on the pages every
// tool reads, not as the file's own empty page.
TEST(TextOverMcp, DynamicXfaFormReadAsLaidOut) {
    TempDir dir;
    const std::string file = write(dir, "form.pdf", dovel_xfa::form_testing::dynamic_form_pdf({.rows = 40}));
    const auto r = cli({"text", file});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Members of the garden club"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Person 39"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\f\n"), std::string::npos) << "one page only: " << r.out;
    const auto second = cli({"text", file, "--page", "2"});
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_NE(second.out.find("Entry of one member"), std::string::npos) << second.out;
    expect_same_texts_over_mcp(file, std::nullopt);
}

std::map<std::string, int> words(const std::string& text) {
    const std::string norm = dovel_testing::nfkc(text);
    std::map<std::string, int> out;
    std::istringstream in(norm);
    for (std::string w; in >> w;) ++out[w];
    return out;
}

double word_f1(const std::string& a, const std::string& b) {
    const auto x = words(a), y = words(b);
    std::size_t nx = 0, ny = 0, both = 0;
    for (const auto& [w, n] : x) {
        nx += static_cast<std::size_t>(n);
        if (auto it = y.find(w); it != y.end()) both += static_cast<std::size_t>(std::min(n, it->second));
    }
    for (const auto& [w, n] : y) ny += static_cast<std::size_t>(n);
    if (nx == 0 && ny == 0) return 1;
    if (both == 0) return 0;
    const double p = static_cast<double>(both) / static_cast<double>(nx);
    const double r = static_cast<double>(both) / static_cast<double>(ny);
    return 2 * p * r / (p + r);
}


TEST(TextOrderFigure, Table) {
    const struct {
        const char* ours;
        const char* ref;
        double want;
    } cases[] = {
        {"a b c d", "a b c d", 1.0},         {"b a c d", "a b c d", 0.75}, {"a x b", "a b y", 1.0},
        {"", "a b", 1.0},                    {"d c b a", "a b c d", 0.25}, {"soft\u00ADhy\u200Bphen a", "softhyphen a", 1.0},
        {"a a b", "b a a", 2.0 / 3.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(order_figure(word_list(c.ours), word_list(c.ref)), c.want, 1e-9) << c.ours << " | " << c.ref;
    // Across block borders of the bit-parallel form.
    std::vector<std::string> ref, ours;
    for (int i = 0; i < 300; ++i) ref.push_back(std::to_string(i));
    ours = ref;
    std::swap(ours[10], ours[200]);
    EXPECT_NEAR(order_figure(ours, ref), 298.0 / 300.0, 1e-9);
}

// Median word F1 (NFKC, white-space tokens, multisets) against pdftotext
// and mutool over every PDF file of a category, and pages printed against
// pdfinfo's count. A category is cut into shards by manifest index modulo
// its shard count (the median is taken per shard) so that ctest runs them in
// parallel and each stays short.
struct Category {
    const char* name;
    int shards;
    // pdftotext joins words hyphenated at line ends and prints text outside
    // the crop box, which large's books and reports have plenty of.
    double pdftotext_median;
    // The least median and the least mean order figure of the category's
    // shards (our word order against pdftotext's), less 0.01.
    double order_median = 0.99;
    double order_mean = 0.99;
};

constexpr double kMedianF1 = 0.98;

constexpr Category kCategories[] = {
    {"basic", 3, kMedianF1, 0.99, 0.960},        {"text", 1, kMedianF1, 0.99, 0.917},
    {"fonts", 2, kMedianF1, 0.99, 0.979},        {"large", 2, 0.95, 0.956, 0.962},
    {"annotations", 2, kMedianF1, 0.99, 0.980},  {"forms-acro", 2, kMedianF1, 0.99, 0.913},
    {"tagged", 2, kMedianF1, 0.99, 0.952},       {"linearized", 1, kMedianF1, 0.99, 0.957},
    {"xref-streams", 1, kMedianF1, 0.99, 0.989}, {"incremental", 1, kMedianF1, 0.99, 0.950},
    {"pdf20", 1, kMedianF1, 0.99, 0.99},         {"signatures", 2, kMedianF1, 0.99, 0.942},
};

struct CorpusShard {
    Category category;
    int index;
};

std::vector<CorpusShard> text_shards() {
    std::vector<CorpusShard> out;
    for (const auto& c : kCategories)
        for (int i = 0; i < c.shards; ++i) out.push_back({c, i});
    return out;
}

// Shards print as their category and index in test listings.
void PrintTo(const CorpusShard& shard, std::ostream* out) { *out << shard.category.name << "_" << shard.index; }

class TextCorpus : public testing::TestWithParam<CorpusShard> {};

// mutool's time on one file: it spends minutes on a Type 3 glyph drawing
// itself (fonts/pdfjs_ContentStreamCycleType3insideType3.pdf); such files
// are left out of its comparison.
constexpr int kMutoolSeconds = 3;

// The text mutool prints for a file; none when it printed nothing or ran out
// of time (it exits 1 after repairing a damaged file but still writes the text).
std::optional<std::string> mutool_text(const Args& argv) {
    const auto r = dovel_testing::peer_run(argv, kMutoolSeconds);
    if (r.exit_code == -1 || (r.exit_code != 0 && r.out.empty())) return std::nullopt;
    return r.out;
}

TEST_P(TextCorpus, WordsAgreeWithPdftotextAndMutoolAndPagesWithPdfinfo) {
    const auto shard = GetParam();
    const std::string category = shard.category.name;
    if (dovel_testing::corpus_pdfs(category).empty()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdftotext") || !dovel_testing::have_tool("pdfinfo"))
        GTEST_SKIP() << "pdftotext or pdfinfo not installed; skipping";
    const bool mutool = dovel_testing::have_tool("mutool");
    if (!mutool) std::cout << "mutool not installed; the comparison with its text is skipped\n";
    // mutool_ref: mutool's own text against pdftotext's, on the same files.
    std::vector<double> scores, mutool_scores, mutool_ref, orders;
    std::size_t index = 0, files = 0;
    for (const auto& row : dovel_testing::read_manifest()) {
        const std::string name = row.get("path");
        if (row.get("category") != category || !name.ends_with(".pdf")) continue;
        if (static_cast<int>(index++ % static_cast<std::size_t>(shard.category.shards)) != shard.index) continue;
        ++files;
        const std::string path = row.path().string();
        const auto password = dovel_testing::manifest_password(row.get("notes"));
        Args args{"text", path};
        Args theirs{"pdftotext", "-enc", "UTF-8"}, info{"pdfinfo"}, mu{"mutool", "draw", "-q", "-F", "txt", "-o", "-"};
        if (password) {
            args.insert(args.end(), {"--password", *password});
            theirs.insert(theirs.end(), {"-upw", *password});
            info.insert(info.end(), {"-upw", *password});
            mu.insert(mu.end(), {"-p", *password});
        }
        theirs.insert(theirs.end(), {path, "-"});
        info.push_back(path);
        mu.push_back(path);
        const auto ref = dovel_testing::peer_run(theirs);
        const auto pages = dovel_testing::peer_run(info);
        if (ref.exit_code != 0 || pages.exit_code != 0) continue;
        const auto ours = cli(args);
        if (ours.err.find("permissions don't allow copying") != std::string::npos) continue;
        const double f1 = word_f1(ours.out, ref.out);
        scores.push_back(f1);
        // Files whose tables pdftotext reads column by column, each with its
        // cause: their order is measured against its layout reading, which
        // reads tables row by row as we do.
        static const std::map<std::string, std::string> tables_by_column = {
            {"large/pdfcpu_itu-t81.pdf",
             "its Huffman code tables, read row by row (0.945 against pdftotext -layout, 0.918 against pdftotext)"},
            {"xref-streams/pdfjs_bug2014080.pdf",
             "its table of temperatures by day and city, read row by row (1.000 against pdftotext -layout, 0.697 "
             "against pdftotext)"},
        };
        std::string order_reference = ref.out;
        if (tables_by_column.contains(name)) {
            Args rows{"pdftotext", "-layout", "-enc", "UTF-8"};
            if (password) rows.insert(rows.end(), {"-upw", *password});
            rows.insert(rows.end(), {path, "-"});
            if (const auto by_rows = dovel_testing::peer_run(rows); by_rows.exit_code == 0) order_reference = by_rows.out;
        }
        if (kSymbolsBesideTheirNames.contains(name))
            orders.push_back(order_figure(without_symbols(word_list(ours.out)), without_symbols(word_list(order_reference))));
        else
            orders.push_back(order_figure(word_list(ours.out), word_list(order_reference)));
        if (orders.back() < 0.95) std::cout << "  " << name << ": order " << orders.back() << " against pdftotext\n";
        if (f1 < 0.9) std::cout << "  " << name << ": word F1 " << f1 << " against pdftotext\n";
        if (mutool) {
            if (const auto text = mutool_text(mu)) {
                mutool_scores.push_back(word_f1(ours.out, *text));
                mutool_ref.push_back(word_f1(*text, ref.out));
                if (mutool_scores.back() < 0.9)
                    std::cout << "  " << name << ": word F1 " << mutool_scores.back() << " against mutool\n";
            }
        }
        // Pages printed: one more than the form-feed lines.
        const auto at = pages.out.find("Pages:");
        if (at != std::string::npos && ours.exit_code == 0) {
            const long want = std::stol(pages.out.substr(at + 6));
            const long feeds = static_cast<long>(std::count(ours.out.begin(), ours.out.end(), '\f'));
            if (want > 0) {
                EXPECT_EQ(feeds + 1, want) << name;
            }
        }
    }
    if (scores.empty()) GTEST_SKIP() << "no file of " << category << " readable by pdftotext";
    const double median = median_of(scores);
    std::cout << category << " shard " << shard.index << ": " << files << " files, "
              << scores.size() << " compared, median word F1 " << median << " against pdftotext";
    if (!mutool_scores.empty())
        std::cout << ", " << median_of(mutool_scores) << " against mutool (mutool's against pdftotext "
                  << median_of(mutool_ref) << ")";
    const double order_mean = std::accumulate(orders.begin(), orders.end(), 0.0) / static_cast<double>(orders.size());
    std::cout << "; order median " << median_of(orders) << ", mean " << order_mean << "\n";
    EXPECT_GE(median, shard.category.pdftotext_median);
    EXPECT_GE(median_of(orders), shard.category.order_median);
    EXPECT_GE(order_mean, shard.category.order_mean);
    if (!mutool_scores.empty()) {
        EXPECT_GE(median_of(mutool_scores), kMedianF1);
        // Where pdftotext differs (large), we agree with it as well as mutool does.
        EXPECT_GE(median, median_of(mutool_ref) - 0.01);
    }
}

INSTANTIATE_TEST_SUITE_P(Categories, TextCorpus, testing::ValuesIn(text_shards()), [](const auto& info) {
    std::string n = fmt::format("{}_{}", info.param.category.name, info.param.index);
    std::replace(n.begin(), n.end(), '-', '_');
    return n;
});

// The order of multi-column pages against pdftotext's, ours and mutool's:
// per file the median over its flagged pages with 20 shared words or more,
// then the median over files; and the two side by side over the pages both
// read, where ours leads mutool's by 0.03 at least, as it stands and with
// tables measured row by row. Text columns read down each column lead.
TEST(TextColumnsCorpus, ColumnsReadDownBeforeRightAgainstPdftotextAndMutool) {
    if (dovel_testing::corpus_pdfs("").empty()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdftotext") || !dovel_testing::have_tool("mutool"))
        GTEST_SKIP() << "pdftotext or mutool not installed; skipping";
    // Pages of text in columns.
    const std::set<std::string> text_columns = dovel_testing::text_column_files();
    // Files whose figure fell by more than 0.05 from line-by-line drawing
    // order, with the cause.
    const std::map<std::string, const char*> excused = {
        {"forms-acro/pdflib_with_combed_fields.pdf", "form labels in cells: each column of cells is read down"},
        {"signatures/pdfcpu_adbe-x509-rsa_sha1-sample01.pdf", "form cells read down each column"},
        {"large/opf_govdocs-027613.pdf",
         "a table pdftotext reads column by column (page 13): read row by row, 0.94 against its row by row reading"},
        {"basic/pdfcpu_T6.pdf",
         "tables of code words pdftotext reads column by column: read row by row, 1.0 against its row by row reading"},
    };
    // Each file's figure with the line-by-line order that came before.
    const std::map<std::string, double> before = {
        {"annotations/pdflib_with_annots.pdf", 0.985}, {"annotations/pdflib_with_comments.pdf", 0.559},
        {"basic/opf_ibooks-lorem-ipsum.pdf", 0.864},   {"basic/pdfcpu_T6.pdf", 0.965},
        {"basic/pdfjs_tracemonkey.pdf", 0.994},        {"basic/pdflib_normal.pdf", 0.985},
        {"basic/pdflib_us_constitution.pdf", 0.914},   {"basic/pdflib_with_cropbox.pdf", 0.750},
        {"fonts/opf_test_fontArialNotEmbedded.pdf", 0.952}, {"fonts/pdfjs_ZapfDingbats.pdf", 0.899},
        {"forms-acro/pdfbox_AcroFormsBasicFields.pdf", 0.975}, {"forms-acro/pdfbox_AcroFormsRotation.pdf", 0.915},
        {"forms-acro/pdflib_fancy_fields.pdf", 0.695}, {"forms-acro/pdflib_with_combed_fields.pdf", 0.823},
        {"forms-xfa/pdfjs_pdfjs_wikipedia.pdf", 0.787}, {"forms-xfa/pdflib_with_xfa_fields.pdf", 0.804},
        {"graphics/pdfbox_4PP-Highlighting.pdf", 0.964}, {"graphics/pdfbox_survey.pdf", 0.916},
        {"graphics/pdfjs_canvas.pdf", 0.684},          {"graphics/pypdf_AutoCad_Diagram.pdf", 0.861},
        {"graphics/pypdf_GeoBase_NHNC1_Data_Model_UML_EN.pdf", 0.562}, {"images/pdfcpu_5116.DCT_Filter.pdf", 0.965},
        {"incremental/pdfjs_comments.pdf", 0.994},     {"incremental/pdflib_with_update_sections.pdf", 0.661},
        {"large/opf_govdocs-027613.pdf", 0.899},       {"large/pdfjs_freeculture.pdf", 1.000},
        {"signatures/pdfcpu_adbe-pkcs7-detached-usageRights.pdf", 0.731},
        {"signatures/pdfcpu_adbe-x509-rsa_sha1-sample01.pdf", 0.909}, {"signatures/pdfjs_issue6127.pdf", 0.713},
        {"signatures/pdfjs_prefilled_f1040.pdf", 0.673}, {"tagged/pdfjs_bug1997343.pdf", 0.675},
        {"tagged/pdfjs_chrome-text-selection-markedContent.pdf", 0.648},
        {"text-rtl-cjk/pdfminer_issue-625-identity-cmap.pdf", 0.709},
        {"text/pdfminer_issue-1061-colour-space-stack.pdf", 0.999}, {"text/pdfminer_pr-00530-ml-lines.pdf", 0.829},
        {"text/pysample_multicolumn.pdf", 0.548},      {"xref-streams/pdfjs_bug2014080.pdf", 0.697},
    };
    // ours_same_pages and mutool_same_pages: per file over the pages both
    // read with 20 shared words or more.
    std::vector<double> ours_all, mutool_all, ours_columns, ours_same_pages, mutool_same_pages;
    std::vector<double> ours_same_pages_rows, mutool_same_pages_rows;
    std::size_t flagged_files = 0, pages_measured = 0, pages_by_rows = 0;
    for (const auto& row : dovel_testing::read_manifest()) {
        const std::string name = row.get("path");
        const std::string category = row.get("category");
        if (!name.ends_with(".pdf") || category == "damaged" || category == "encrypted") continue;
        const std::string path = row.path().string();
        const auto password = dovel_testing::manifest_password(row.get("notes"));
        const auto with_password = [&](Args a, const char* option) {
            if (password) a.insert(a.end(), {option, *password});
            return a;
        };
        auto layout_args = with_password({"pdftotext", "-bbox-layout", "-f", "1", "-l", "20"}, "-upw");
        layout_args.insert(layout_args.end(), {path, "-"});
        const auto layout = dovel_testing::peer_run(layout_args, 20);
        if (layout.exit_code != 0) continue;
        const auto pages = multi_column_pages(layout.out);
        if (pages.empty()) continue;
        ++flagged_files;
        auto args = with_password({"text", path}, "--password");
        const auto text = cli(args);
        std::vector<std::string> ours_pages;
        for (std::size_t a = 0;;) {
            const auto b = text.out.find('\f', a);
            ours_pages.push_back(text.out.substr(a, b == std::string::npos ? std::string::npos : b - a));
            if (b == std::string::npos) break;
            a = b + 1;
        }
        // ours_rows and the *_rows_shared figures: against whichever of
        // pdftotext's readings, as it stands and row by row, the text
        // follows more closely.
        std::vector<double> ours, theirs, ours_shared, theirs_shared, ours_rows, ours_rows_shared, theirs_rows_shared;
        for (const int page : pages) {
            const std::string n = std::to_string(page);
            auto ref_args = with_password({"pdftotext", "-enc", "UTF-8", "-f", n, "-l", n}, "-upw");
            ref_args.insert(ref_args.end(), {path, "-"});
            const auto ref = dovel_testing::peer_run(ref_args, 20);
            if (ref.exit_code != 0) continue;
            const bool symbols_apart = kSymbolsBesideTheirNames.contains(name);
            const auto measured = [&](std::vector<std::string> words) {
                return symbols_apart ? without_symbols(std::move(words)) : words;
            };
            const auto ref_words = measured(word_list(ref.out));
            // pdftotext reads a table column by column; its layout mode reads
            // it row by row, as we do: a page is measured against whichever
            // of the two readings the text follows more closely.
            auto rows_args = with_password({"pdftotext", "-layout", "-enc", "UTF-8", "-f", n, "-l", n}, "-upw");
            rows_args.insert(rows_args.end(), {path, "-"});
            const auto rows = dovel_testing::peer_run(rows_args, 20);
            const auto row_words = rows.exit_code == 0 ? measured(word_list(rows.out)) : std::vector<std::string>{};
            const auto rows_figure = [&](const std::vector<std::string>& words, double plain) {
                return std::max(plain, row_words.empty() ? 0 : order_figure(words, row_words));
            };
            const auto ours_words =
                measured(word_list(static_cast<std::size_t>(page) <= ours_pages.size() ? ours_pages[page - 1] : ""));
            const bool ours_counted = shared_words(ours_words, ref_words) >= 20;
            if (ours_counted) {
                ours.push_back(order_figure(ours_words, ref_words));
                ours_rows.push_back(rows_figure(ours_words, ours.back()));
                ++pages_measured;
                if (ours_rows.back() > ours.back()) ++pages_by_rows;
            }
            auto mu_args = with_password({"mutool", "draw", "-q", "-F", "txt", "-o", "-"}, "-p");
            mu_args.insert(mu_args.end(), {path, n});
            if (const auto mu = mutool_text(mu_args)) {
                const auto mu_words = measured(word_list(*mu));
                if (shared_words(mu_words, ref_words) >= 20) {
                    theirs.push_back(order_figure(mu_words, ref_words));
                    if (ours_counted) {
                        ours_shared.push_back(ours.back());
                        theirs_shared.push_back(theirs.back());
                        ours_rows_shared.push_back(ours_rows.back());
                        theirs_rows_shared.push_back(rows_figure(mu_words, theirs.back()));
                    }
                }
            }
        }
        if (!theirs.empty()) mutool_all.push_back(median_of(theirs));
        if (!ours_shared.empty()) {
            ours_same_pages.push_back(median_of(ours_shared));
            mutool_same_pages.push_back(median_of(theirs_shared));
            ours_same_pages_rows.push_back(median_of(ours_rows_shared));
            mutool_same_pages_rows.push_back(median_of(theirs_rows_shared));
        }
        if (ours.empty()) continue;
        const double figure = median_of(ours);
        ours_all.push_back(figure);
        if (text_columns.contains(name)) ours_columns.push_back(figure);
        std::cout << "  " << name << ": " << pages.size() << " pages, order " << figure << ", row by row "
                  << median_of(ours_rows);
        if (!theirs_rows_shared.empty())
            std::cout << " (mutool " << median_of(theirs) << ", row by row " << median_of(theirs_rows_shared) << ")";
        std::cout << "\n";
        if (const auto it = before.find(name); it != before.end() && !excused.contains(name)) {
            EXPECT_GE(figure, it->second - 0.05) << name;
        }
    }
    ASSERT_FALSE(ours_all.empty());
    std::cout << flagged_files << " multi-column files, " << ours_all.size() << " measured: median order "
              << median_of(ours_all) << " (mutool " << (mutool_all.empty() ? 0 : median_of(mutool_all))
              << "); text columns " << (ours_columns.empty() ? 0 : median_of(ours_columns)) << "; on the pages both read "
              << (ours_same_pages.empty() ? 0 : median_of(ours_same_pages)) << " against mutool's "
              << (mutool_same_pages.empty() ? 0 : median_of(mutool_same_pages)) << " over " << ours_same_pages.size()
              << " files; " << pages_by_rows << " of " << pages_measured
              << " pages read closer to pdftotext's row by row reading (tables it reads by column), and with"
              << " those measured row by row " << median_of(ours_same_pages_rows) << " against mutool's "
              << median_of(mutool_same_pages_rows) << "\n";
    EXPECT_EQ(ours_columns.size(), text_columns.size());
    EXPECT_GE(median_of(ours_columns), 0.97);
    EXPECT_GE(median_of(ours_all), 0.89);
    ASSERT_FALSE(mutool_all.empty());
    EXPECT_GE(median_of(ours_all), median_of(mutool_all) + 0.03);
    ASSERT_FALSE(ours_same_pages.empty());
    EXPECT_GE(median_of(ours_same_pages), median_of(mutool_same_pages) + 0.03);
    EXPECT_GE(median_of(ours_same_pages_rows), median_of(mutool_same_pages_rows) + 0.03);
}

// The 1-based pages of pdftotext's text that read as an index: 15 lines or
// more that are an entry and its page numbers ("Homotopie, 44",
// "blogs on, 41, 42-45").
std::vector<int> index_pages(const std::string& text) {
    static const std::regex entry(R"(^\s*\S[^,]{0,40},\s*\d+n?(?:(?:-|\xE2\x80\x93)\d+n?)?(?:,\s*\d+n?(?:(?:-|\xE2\x80\x93)\d+n?)?)*\s*$)");
    std::vector<int> out;
    const auto pages = dovel_testing::form_feed_pages(text);
    for (std::size_t p = 0; p < pages.size(); ++p) {
        int entries = 0;
        std::istringstream lines(pages[p]);
        for (std::string line; std::getline(lines, line);) entries += std::regex_match(line, entry);
        if (entries >= 15) out.push_back(static_cast<int>(p + 1));
    }
    return out;
}

// The order of every page a rule finds in pdftotext's text of a corpus
// file (damaged and encrypted files aside), ours and mutool's, each against
// pdftotext's as it stands and its layout reading (row by row), whichever
// it follows more closely. The rule reads the whole file's layout text when
// `find_in_layout`, its plain text otherwise; the other reading is taken a
// page at a time.
struct PageOrders {
    std::vector<double> ours, theirs;
};
PageOrders orders_of_found_pages(bool find_in_layout, std::vector<int> (*find)(const std::string&)) {
    PageOrders out;
    const auto pdftotext = [](bool layout, const std::string& path, std::optional<int> page) {
        Args args{"pdftotext"};
        if (layout) args.push_back("-layout");
        args.insert(args.end(), {"-enc", "UTF-8"});
        if (page) args.insert(args.end(), {"-f", std::to_string(*page), "-l", std::to_string(*page)});
        args.insert(args.end(), {path, "-"});
        return dovel_testing::peer_run(args, page ? 20 : 60);
    };
    for (const auto& row : dovel_testing::read_manifest()) {
        const std::string name = row.get("path");
        const std::string category = row.get("category");
        if (!name.ends_with(".pdf") || category == "damaged" || category == "encrypted") continue;
        const std::string path = row.path().string();
        const auto whole = pdftotext(find_in_layout, path, std::nullopt);
        if (whole.exit_code != 0) continue;
        const auto pages = find(whole.out);
        if (pages.empty()) continue;
        const auto whole_pages = dovel_testing::form_feed_pages(whole.out);
        const auto text = cli({"text", path});
        const auto ours_pages = dovel_testing::form_feed_pages(text.out);
        for (const int page : pages) {
            const auto other = pdftotext(!find_in_layout, path, page);
            const auto found_words = word_list(whole_pages[static_cast<std::size_t>(page - 1)]);
            const auto other_words = other.exit_code == 0 ? word_list(other.out) : std::vector<std::string>{};
            const auto figure = [&](const std::vector<std::string>& words) {
                double best = 0;
                for (const auto* ref : {&found_words, &other_words})
                    if (!ref->empty()) best = std::max(best, order_figure(words, *ref));
                return best;
            };
            const auto mine = word_list(static_cast<std::size_t>(page) <= ours_pages.size() ? ours_pages[page - 1] : "");
            out.ours.push_back(figure(mine));
            double mu = 0;
            if (const auto m = mutool_text({"mutool", "draw", "-q", "-F", "txt", "-o", "-", path, std::to_string(page)})) {
                mu = figure(word_list(*m));
                out.theirs.push_back(mu);
            }
            std::cout << "  " << name << " page " << page << ": order " << out.ours.back() << " (mutool " << mu << ")\n";
        }
    }
    return out;
}

// Index pages (entries with their page numbers, in columns): the order of
// each against pdftotext's (as it stands and row by row, whichever it
// follows more closely), ours and mutool's, the median over the pages. Both
// read these pages almost as pdftotext does, so no lead over mutool can be
// asked: ours stays within 0.01 of mutool's and at 0.99 or more.
TEST(TextIndexCorpus, IndexPagesReadDownTheirColumnsAgainstPdftotextAndMutool) {
    if (dovel_testing::corpus_pdfs("").empty()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdftotext") || !dovel_testing::have_tool("mutool"))
        GTEST_SKIP() << "pdftotext or mutool not installed; skipping";
    const auto [ours, theirs] = orders_of_found_pages(false, index_pages);
    if (ours.empty()) GTEST_SKIP() << "no index pages in the corpus";
    ASSERT_FALSE(theirs.empty());
    std::cout << ours.size() << " index pages: median order " << median_of(ours) << " (mutool " << median_of(theirs)
              << ")\n";
    EXPECT_GE(median_of(ours), 0.99);
    EXPECT_GE(median_of(ours), median_of(theirs) - 0.01);
}

// The 1-based pages of pdftotext's layout text that hold a code listing
// with line numbers: a run of 5 lines or more, each starting (within 4
// columns of the page's leftmost text) with the number after the one
// before and then its code or nothing, where half of the lines with code
// or more, and 3 at least, hold a bracket, a semicolon or a comparison or
// assignment sign and are not figures alone (a table's rows numbered down
// its first column), nor prose with a line number before each line.
std::vector<int> listing_pages(const std::string& layout) {
    struct Numbered {
        std::size_t indent = 0;
        long number = 0;
        std::string code;
    };
    const auto numbered = [](const std::string& line) -> std::optional<Numbered> {
        std::size_t i = line.find_first_not_of(' ');
        const std::size_t digits = i == std::string::npos ? 0 : line.find_first_not_of("0123456789", i);
        const std::size_t end = digits == std::string::npos ? line.size() : digits;
        if (i == std::string::npos || end == i || end - i > 4 || (end < line.size() && line[end] != ' ')) return std::nullopt;
        const std::size_t code = line.find_first_not_of(' ', end);
        return Numbered{i, std::stol(line.substr(i, end - i)), code == std::string::npos ? "" : line.substr(code)};
    };
    const auto is_code = [](const std::string& code) {
        return code.find_first_of("(){}[];=<>") != std::string::npos &&
               code.find_first_not_of("0123456789ABCDEFabcdef.,'X+- ") != std::string::npos;
    };
    std::vector<int> out;
    const auto pages = dovel_testing::form_feed_pages(layout);
    for (std::size_t p = 0; p < pages.size(); ++p) {
        std::vector<std::string> lines;
        std::size_t left = std::string::npos;
        std::istringstream in(pages[p]);
        for (std::string line; std::getline(in, line);)
            if (const auto first = line.find_first_not_of(' '); first != std::string::npos) {
                left = std::min(left, first);
                lines.push_back(std::move(line));
            }
        bool listing = false;
        std::vector<std::string> run;
        long last = 0;
        const auto run_ends = [&] {
            std::size_t with_code = 0, code_like = 0;
            for (const auto& code : run) with_code += !code.empty(), code_like += is_code(code);
            listing |= run.size() >= 5 && code_like >= 3 && 2 * code_like >= with_code;
            run.clear();
        };
        for (const auto& line : lines) {
            const auto n = numbered(line);
            if (!n || n->indent > left + 4) {
                run_ends();
                continue;
            }
            if (!run.empty() && n->number != last + 1) run_ends();
            run.push_back(n->code);
            last = n->number;
        }
        run_ends();
        if (listing) out.push_back(static_cast<int>(p + 1));
    }
    return out;
}

// Code listings with line numbers in a narrow left column: the order of
// each page against pdftotext's (as it stands and row by row, whichever it
// follows more closely), ours and mutool's, the median over the pages.
// Ours leads mutool's by 0.03, or where mutool's stands within 0.03 of
// the ceiling, reads at the ceiling: the corpus's one such page (a Go
// program's fifteen lines) both read as pdftotext does.
TEST(TextListingCorpus, ListingsReadNumberThenCodeAgainstPdftotextAndMutool) {
    if (dovel_testing::corpus_pdfs("").empty()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdftotext") || !dovel_testing::have_tool("mutool"))
        GTEST_SKIP() << "pdftotext or mutool not installed; skipping";
    const auto [ours, theirs] = orders_of_found_pages(true, listing_pages);
    if (ours.empty()) GTEST_SKIP() << "no listing pages in the corpus";
    ASSERT_FALSE(theirs.empty());
    std::cout << ours.size() << " listing pages: median order " << median_of(ours) << " (mutool "
              << median_of(theirs) << ")\n";
    EXPECT_GE(median_of(ours), std::min(1.0, median_of(theirs) + 0.03));
}

// Whether mutool's structured text of the first 20 pages has a line that
// does not run left to right along the page.
bool has_turned_line(const std::string& stext) {
    for (std::size_t at = stext.find(" dir=\""); at != std::string::npos; at = stext.find(" dir=\"", at + 1))
        if (stext.compare(at + 6, 4, "1 0\"") != 0) return true;
    return false;
}

// The first `pages` pages of a text of form-feed separated pages.
std::string first_pages(const std::string& text, std::size_t pages) {
    std::size_t at = 0;
    for (std::size_t p = 0; p < pages; ++p) {
        at = text.find('\f', at);
        if (at == std::string::npos) return text;
        ++at;
    }
    return text.substr(0, at);
}

// Files mutool can't read within the check's time, with the cause: they are
// not looked at for turned text.
const std::map<std::string, const char*> kMutoolTooSlow = {
    {"fonts/pdfjs_ContentStreamCycleType3insideType3.pdf",
     "mutool follows the Type 3 glyph that draws itself until it is stopped; pdftotext and we read no turned line"},
};

// Files with turned, upside-down or slanted text (a line of mutool's that
// does not run left to right): word F1 and order of their first 20 pages
// against pdftotext, ours and mutool's.
TEST(TextTurnedCorpus, TurnedTextAgainstPdftotextAndMutool) {
    if (dovel_testing::corpus_pdfs("").empty()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdftotext") || !dovel_testing::have_tool("mutool"))
        GTEST_SKIP() << "pdftotext or mutool not installed; skipping";
    // Files whose order is more than 0.15 below mutool's, with the cause.
    const std::map<std::string, const char*> excused = {};
    std::vector<double> f1s, ours, theirs;
    for (const auto& row : dovel_testing::read_manifest()) {
        const std::string name = row.get("path");
        const std::string category = row.get("category");
        if (!name.ends_with(".pdf") || category == "damaged" || category == "encrypted" || category == "large") continue;
        const std::string path = row.path().string();
        const auto password = dovel_testing::manifest_password(row.get("notes"));
        const auto with_password = [&](Args a, const char* option) {
            if (password) a.insert(a.end(), {option, *password});
            return a;
        };
        if (kMutoolTooSlow.contains(name)) continue;
        auto stext_args = with_password({"mutool", "draw", "-q", "-F", "stext", "-o", "-"}, "-p");
        stext_args.insert(stext_args.end(), {path, "1-20"});
        const auto stext = dovel_testing::peer_run(stext_args, 20);
        if (!has_turned_line(stext.out)) continue;
        auto ref_args = with_password({"pdftotext", "-enc", "UTF-8", "-l", "20"}, "-upw");
        ref_args.insert(ref_args.end(), {path, "-"});
        const auto ref = dovel_testing::peer_run(ref_args, 20);
        if (ref.exit_code != 0) continue;
        const auto text = cli(with_password({"text", path}, "--password"));
        const std::string mine = first_pages(text.out, 20);
        const auto ref_words = word_list(ref.out);
        f1s.push_back(word_f1(mine, ref.out));
        ours.push_back(order_figure(word_list(mine), ref_words));
        auto mu_args = with_password({"mutool", "draw", "-q", "-F", "txt", "-o", "-"}, "-p");
        mu_args.insert(mu_args.end(), {path, "1-20"});
        double mu = 1;
        if (const auto m = mutool_text(mu_args)) {
            mu = order_figure(word_list(*m), ref_words);
            theirs.push_back(mu);
        }
        std::cout << "  " << name << ": word F1 " << f1s.back() << ", order " << ours.back() << " (mutool " << mu
                  << ")\n";
        if (!excused.contains(name)) {
            EXPECT_GE(ours.back(), mu - 0.15) << name;
        }
    }
    ASSERT_FALSE(ours.empty());
    ASSERT_FALSE(theirs.empty());
    std::cout << ours.size() << " files with turned text: median word F1 " << median_of(f1s) << ", order "
              << median_of(ours) << " (mutool " << median_of(theirs) << ")\n";
    EXPECT_GE(median_of(f1s), 0.995);
    EXPECT_GE(median_of(ours), median_of(theirs));
}

}  // namespace
}  // namespace text_test
