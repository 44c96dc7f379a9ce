// Black-box tests of `dovel-cli render`: the output format chosen by the
// extension in any case, the PAM layout, the status line on standard error,
// page selection, failures passed through from the renderer, and the files
// read back by independent tools.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace render_command_test {

using Args = std::vector<std::string>;
using dovel_testing::TempDir;

dovel_testing::ToolRun render_cli(const Args& args) {
    Args argv{DOVEL_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return dovel_testing::run_tool(argv, "", 120);
}

std::string read_back(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Two pages of 100 × 50 and 200 × 100 points, each a black square at its
// lower left corner.
std::string two_square_pages(const TempDir& dir) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 50] /Contents 5 0 R >>");
    b.object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 5 0 R >>");
    b.stream(5, "", "0 g 0 0 10 10 re f");
    const auto path = dir / "two.pdf";
    std::ofstream(path, std::ios::binary) << b.build();
    return path.string();
}

TEST(RenderCommand, FormatsByExtensionAndTheStatusLine) {
    TempDir dir;
    const std::string pdf = two_square_pages(dir);
    struct Case {
        std::string out;
        Args extra;
        std::string magic;  // the file's first bytes
        std::string status;
    };
    const Case cases[] = {
        {"a.PNG", {}, "\x89PNG", "rendered page 1 at 96 dpi: 134\u00d767 px in "},
        {"b.jpeg", {"--dpi", "72"}, "\xFF\xD8\xFF", "rendered page 1 at 72 dpi: 100\u00d750 px in "},
        {"c.Tif", {"--page", "+2", "--dpi", "150.5"}, "II*", "rendered page 2 at 150.5 dpi: 419\u00d7210 px in "},
        {"d.pam", {"--dpi", "72", "--page"}, "P7\nWIDTH 100\nHEIGHT 50\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
         "rendered page 1 at 72 dpi: 100\u00d750 px in "},
    };
    for (const auto& c : cases) {
        Args args{"render", pdf, "--out", (dir / c.out).string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto run = render_cli(args);
        ASSERT_EQ(run.exit_code, 0) << c.out << ": " << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.substr(0, c.status.size()), c.status) << run.err;
        EXPECT_TRUE(std::regex_search(run.err, std::regex(" px in [0-9]+ ms\n$"))) << run.err;
        const std::string bytes = read_back(dir / c.out);
        EXPECT_EQ(bytes.substr(0, c.magic.size()), c.magic) << c.out;
    }
    // The PAM file: the header and exactly width × height × 4 bytes, the
    // square's pixels black and opaque at the lower left.
    const std::string pam = read_back(dir / "d.pam");
    const std::size_t header = pam.find("ENDHDR\n") + 7;
    ASSERT_EQ(pam.size(), header + 100 * 50 * 4);
    const std::size_t lower_left = header + (45 * 100 + 5) * 4;
    EXPECT_EQ(pam.substr(lower_left, 4), std::string("\0\0\0\xFF", 4));
    EXPECT_EQ(pam.substr(header, 4), "\xFF\xFF\xFF\xFF");
    // Independent readers agree on the sizes.
    const auto id = dovel_testing::run_tool({"tiffinfo", (dir / "c.Tif").string()});
    if (id.exit_code == 0) {
        EXPECT_NE(id.out.find("Image Width: 419 Image Length: 210"), std::string::npos) << id.out;
        EXPECT_NE(id.out.find("Resolution: 150.5, 150.5 pixels/inch"), std::string::npos) << id.out;
        EXPECT_NE(id.out.find("Compression Scheme: LZW"), std::string::npos) << id.out;
    }
}

TEST(RenderCommand, FailuresFromTheRenderer) {
    TempDir dir;
    const std::string pdf = two_square_pages(dir);
    const std::string out = (dir / "x.png").string();
    std::ofstream(dir / "junk.pdf") << "not a pdf";
    struct Case {
        Args args;
        std::string error;
    };
    const Case cases[] = {
        {{"render", pdf, "--page", "3", "--out", out}, "render: there is no page 3: the document has 2 pages"},
        {{"render", pdf, "--dpi", "1e6", "--out", out},
         "render: page 1 can be drawn at 5898 dpi at most (asked for 1e+06 dpi)"},
        {{"render", pdf, "--dpi", "1e-45", "--out", out}, "bad --dpi: 1e-45 dots per inch is too small to draw a page"},
        {{"render", pdf, "--out", (dir / "no-such-folder" / "x.png").string()},
         (dir / "no-such-folder" / "x.png").string() + ": No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        const auto run = render_cli(c.args);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err, "dovel-cli: " + c.error + "\n");
        EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(std::filesystem::exists(out));
}

// A file that can't be opened at all is refused by `render` with the reason
// `info` gives (and `text` after its own name): not the renderer's bare
// "could not be parsed", whatever made the file unreadable.
TEST(RenderCommand, AnUnreadableFileIsRefusedWithInfosReason) {
    TempDir dir;
    const std::string out = (dir / "x.png").string();
    dovel_testing::PdfBuilder unsupported;
    unsupported.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    unsupported.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    unsupported.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 50] >>");
    unsupported.object(4, "<< /Filter /NoSuchHandler /V 1 /R 2 /O <00> /U <00> /P -4 >>");
    unsupported.trailer(
        "/Encrypt 4 0 R /ID [<00112233445566778899aabbccddeeff> <00112233445566778899aabbccddeeff>]");
    struct Case {
        std::string name;
        std::string bytes;
        std::string reason;
    };
    const std::string not_pdf = "the file is not a readable PDF: no readable page tree or cross-reference data was found";
    const Case cases[] = {
        {"junk.pdf", "not a pdf", not_pdf},
        {"no-tree.pdf", "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n",
         not_pdf},
        {"unsupported.pdf", unsupported.build(), "encryption not supported: UnsupportedAlgorithm"},
    };
    for (const auto& c : cases) {
        const auto path = (dir / c.name).string();
        std::ofstream(path, std::ios::binary) << c.bytes;
        const auto info = render_cli({"info", path});
        EXPECT_EQ(info.err, "dovel-cli: " + c.reason + "\n") << c.name;
        const auto text = render_cli({"text", path});
        EXPECT_EQ(text.err, "dovel-cli: text: " + c.reason + "\n") << c.name;
        const auto run = render_cli({"render", path, "--out", out});
        EXPECT_EQ(run.exit_code, 1) << c.name;
        EXPECT_EQ(run.err, "dovel-cli: " + c.reason + "\n") << c.name;
        EXPECT_EQ(run.out, "") << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(out));
}

// Output files are replaced whole or not at all: when the new file can't be
// written (here the file-size limit stands for a full disk) or a folder has
// its name, the old file stays as it was, no temporary file is left, and the
// error line names the file.
TEST(OutputFiles, AFailedWriteLeavesTheOldFileAndNamesIt) {
    TempDir dir;
    const auto pdf = two_square_pages(dir);
    const std::string old_bytes(100, 'o');
    struct Case {
        std::string label;
        std::string name;
        Args args;  // the output's path follows
        bool folder_in_the_way;
    } cases[] = {
        {"render pam", "page.pam", {"render", pdf, "--dpi", "300", "--out"}, false},
        {"render png", "page.png", {"render", pdf, "--dpi", "300", "--out"}, true},
        {"check report", "report.json", {"check", pdf, "--json"}, false},
        {"check report over a folder", "folder.json", {"check", pdf, "--json"}, true},
    };
    for (const auto& c : cases) {
        const auto sub = dir / ("case-" + std::to_string(&c - cases));
        std::filesystem::create_directories(sub);
        const auto out = sub / c.name;
        if (c.folder_in_the_way) {
            std::filesystem::create_directories(out);
        } else {
            std::ofstream(out, std::ios::binary) << old_bytes;
        }
        Args argv{"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 0; exec \"$@\"", "sh", DOVEL_CLI_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back(out.string());
        const auto r = dovel_testing::run_tool(argv, "", 120);
        EXPECT_NE(r.exit_code, 0) << c.label;
        EXPECT_NE(r.err.find(out.string() + ": "), std::string::npos) << c.label << ": " << r.err;
        if (c.folder_in_the_way) {
            EXPECT_TRUE(std::filesystem::is_directory(out)) << c.label;
        } else {
            EXPECT_EQ(read_back(out), old_bytes) << c.label;
        }
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(sub)) ++entries;
        EXPECT_EQ(entries, 1u) << c.label << ": a temporary file was left";
    }
}

// A document that needs a password, given none or a wrong one, is refused
// by render in the words info uses, for every such file of the corpus.
TEST(RenderCommand, PasswordRefusalsAreInfosWords) {
    const auto rows = dovel_testing::read_manifest();
    if (rows.empty()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    TempDir dir;
    const std::string out = (dir / "x.png").string();
    std::size_t checked = 0;
    for (const auto& row : rows) {
        const auto password = dovel_testing::manifest_password(row.get("notes"));
        if (!password || password->empty()) continue;
        for (const Args extra : {Args{}, Args{"--password", "not-" + *password}}) {
            Args info{"info", row.path().string()}, render{"render", row.path().string(), "--out", out};
            info.insert(info.end(), extra.begin(), extra.end());
            render.insert(render.end(), extra.begin(), extra.end());
            const auto said = render_cli(info), drawn = render_cli(render);
            // Only refusals for the password (not damage or an unsupported
            // security handler, which render words as it always did).
            if (said.err.find("password") == std::string::npos) continue;
            ++checked;
            EXPECT_EQ(drawn.err, said.err) << row.path();
            EXPECT_NE(drawn.exit_code, 0) << row.path();
        }
    }
    EXPECT_GT(checked, 0u);
}

// One damaged file, one reason: `info`, `render` and `audit` refuse each
// shape with the same words (audit's line names the file first).
TEST(RenderCommand, DamagedFilesAreRefusedWithInfosReason) {
    TempDir dir;
    // The objects numbered from 1 and the trailer given, the cross-reference
    // table in place.
    const auto file = [](const std::vector<std::string>& objects, const std::string& trailer) {
        std::string out = "%PDF-1.7\n";
        std::vector<std::size_t> offsets;
        for (std::size_t i = 0; i < objects.size(); ++i) {
            offsets.push_back(out.size());
            out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
        }
        const std::size_t xref = out.size();
        out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
        for (const std::size_t o : offsets) {
            const std::string n = std::to_string(o);
            out += std::string(10 - n.size(), '0') + n + " 00000 n \n";
        }
        return out + "trailer\n" + trailer + "\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    };
    const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
    const std::string pages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>";
    const std::string unreadable =
        "the file is not a readable PDF: no readable page tree or cross-reference data was found";
    const std::string whole = file({catalog, pages, page}, "<< /Size 4 /Root 1 0 R >>");
    const struct {
        const char* name;
        std::string bytes;
        std::string reason;
    } cases[] = {
        {"revision-0.pdf",
         file({catalog, pages, page, "<< /Filter /Standard /V 0 /R 0 /O (x) /U (y) /P -4 >>"},
              "<< /Size 5 /Root 1 0 R /Encrypt 4 0 R /ID [(a)(a)] >>"),
         "encryption not supported: UnsupportedAlgorithm"},
        {"revision-0-no-root.pdf",
         file({catalog, pages, page, "<< /Filter /Standard /V 0 /R 0 >>"}, "<< /Size 5 /Root 9 0 R /Encrypt 4 0 R >>"),
         "encryption not supported: UnsupportedAlgorithm"},
        {"no-handler.pdf", file({catalog, pages, page, "<< /V 1 /R 2 >>"}, "<< /Size 5 /Root 1 0 R /Encrypt 4 0 R >>"),
         "encryption not supported: InvalidEncryption"},
        {"catalog-not-a-dictionary.pdf", file({"42", pages, page}, "<< /Size 4 /Root 1 0 R >>"), unreadable},
        {"no-page-tree.pdf", file({"<< /Type /Catalog >>"}, "<< /Size 2 /Root 1 0 R >>"), unreadable},
        {"page-tree-missing.pdf", file({"<< /Type /Catalog /Pages 5 0 R >>"}, "<< /Size 2 /Root 1 0 R >>"),
         unreadable},
        {"kids-not-an-array.pdf", file({catalog, "<< /Type /Pages /Kids 7 /Count 1 >>"}, "<< /Size 3 /Root 1 0 R >>"),
         unreadable},
        {"truncated.pdf", whole.substr(0, 120), "the file is not a readable PDF: the document has no pages"},
        {"no-objects.pdf", "%PDF-1.7\nhello world\n", unreadable},
        {"no-header.pdf", "hello", unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        std::ofstream(path, std::ios::binary) << c.bytes;
        const auto info = render_cli({"info", path});
        const auto render = render_cli({"render", path, "--out", (dir / "x.png").string()});
        const auto audit = render_cli({"audit", path});
        for (const auto* run : {&info, &render, &audit}) EXPECT_EQ(run->exit_code, 1);
        EXPECT_EQ(info.err, "dovel-cli: " + c.reason + "\n");
        EXPECT_EQ(render.err, "dovel-cli: " + c.reason + "\n");
        EXPECT_EQ(audit.err, "dovel-cli: " + path + ": " + c.reason + "\n");
    }
}

}  // namespace render_command_test
