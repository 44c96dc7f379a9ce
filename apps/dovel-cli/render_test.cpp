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
        {{"render", pdf, "--page", "3", "--out", out}, "page 3 does not exist"},
        {{"render", pdf, "--dpi", "1e6", "--out", out},
         "requested page 1 raster scale 13888.889 exceeds renderer limits (maximum scale 81.92)"},
        {{"render", (dir / "junk.pdf").string(), "--out", out}, "the document could not be parsed"},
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

}  // namespace render_command_test
