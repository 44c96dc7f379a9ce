// Hostile and damaged files through the commands that write copies: each
// command either writes a copy holding the page the file shows (qpdf checks
// it clean and counts the page) or fails with one error line, within a few
// seconds and under an address-space limit. Never a copy without pages, a
// looping page tree written again, or a failure reported as success.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "testing/child_run.h"
#include "testing/corpus.h"

namespace {

namespace fs = std::filesystem;
using dovel_testing::TempDir;
using Args = std::vector<std::string>;

// The commands run under this address-space limit.
constexpr const char* kAddressSpace = "--as=4294967296";

dovel_testing::ToolRun cli_limited(const Args& args, int timeout = 120) {
    Args argv{"prlimit", kAddressSpace, DOVEL_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return dovel_testing::run_tool(argv, "", timeout);
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

const std::string kContent = "BT /F1 24 Tf 72 700 Td (Hello) Tj ET";
const std::string kPage =
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R "
    "/Resources << /Font << /F1 6 0 R >> >> >>";

// A one-page file indexed by a cross-reference stream; `compressed` names
// the object stream the index places object 3 (the page) in, and `extra`
// holds the bodies of any further objects (4 and up to 6 are the stream, the
// contents and the font).
struct XrefStreamFile {
    std::string text = "%PDF-1.5\n";
    std::vector<std::pair<std::uint32_t, std::uint64_t>> offsets;  // number, offset

    void object(std::uint32_t number, const std::string& body) {
        offsets.push_back({number, text.size()});
        text += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    }
    std::string finish(std::uint32_t page_container) {
        const std::uint32_t xref = 7;
        const std::uint64_t at = text.size();
        std::string rows;
        auto row = [&](int type, std::uint64_t field2, int field3) {
            rows += static_cast<char>(type);
            for (int k = 3; k >= 0; --k) rows += static_cast<char>((field2 >> (8 * k)) & 0xFF);
            rows += static_cast<char>((field3 >> 8) & 0xFF);
            rows += static_cast<char>(field3 & 0xFF);
        };
        row(0, 0, 65535);
        for (std::uint32_t n = 1; n < xref; ++n) {
            if (n == 3 && page_container) {
                row(2, page_container, 0);
                continue;
            }
            std::uint64_t offset = 0;
            for (const auto& [number, where] : offsets)
                if (number == n) offset = where;
            row(offset ? 1 : 0, offset, 0);
        }
        row(1, at, 0);
        text += "7 0 obj\n<< /Type /XRef /Size 8 /W [1 4 2] /Root 1 0 R /Length " + std::to_string(rows.size()) +
                " >>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
        return text;
    }
};

std::string stream_body(const std::string& dict, const std::string& data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// The index places the page in object 4, a content stream, while the page's
// body stands in the file.
std::string page_placed_in_a_content_stream() {
    XrefStreamFile f;
    f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    f.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    f.object(3, kPage);
    f.object(4, stream_body("", kContent));
    f.object(5, stream_body("", kContent));
    f.object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    return f.finish(4);
}

// A Flate stream made a piece at a time, for contents far larger than the
// file that holds them.
class Deflater {
public:
    explicit Deflater(int level) { deflateInit(&z_, level); }
    ~Deflater() { deflateEnd(&z_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    void feed(const std::string& in) { put(in, Z_NO_FLUSH); }
    std::string finish() {
        put("", Z_FINISH);
        return std::move(out_);
    }

private:
    void put(const std::string& in, int flush) {
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z_.avail_in = static_cast<uInt>(in.size());
        do {
            z_.next_out = reinterpret_cast<Bytef*>(packed_.data());
            z_.avail_out = static_cast<uInt>(packed_.size());
            deflate(&z_, flush);
            out_.append(packed_.data(), packed_.size() - z_.avail_out);
        } while (z_.avail_out == 0);
    }
    z_stream z_{};
    std::string packed_ = std::string(1 << 20, '\0');
    std::string out_;
};

// The page is the only member of an object stream that inflates to more
// than 1 GiB (the member first, then spaces).
std::string page_in_an_object_stream_past_a_gibibyte() {
    const std::string head = "3 0 ";
    Deflater z(9);
    z.feed(head + kPage + "\n");
    const std::string spaces(1 << 24, ' ');
    for (int i = 0; i < 66; ++i) z.feed(spaces);
    const std::string out = z.finish();
    XrefStreamFile f;
    f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    f.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    f.object(4, stream_body("/Type /ObjStm /N 1 /First " + std::to_string(head.size()) + " /Filter /FlateDecode", out));
    f.object(5, stream_body("", kContent));
    f.object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    return f.finish(4);
}

// A page tree node that names itself among its kids.
std::string page_tree_naming_itself() {
    XrefStreamFile f;
    f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    f.object(2, "<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 1 >>");
    f.object(3, kPage);
    f.object(5, stream_body("", kContent));
    f.object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    return f.finish(0);
}

// One /Kids array naming the same page a million times: one page.
std::string page_listed_a_million_times() {
    std::string kids;
    kids.reserve(6000000);
    for (int i = 0; i < 1000000; ++i) kids += "3 0 R ";
    XrefStreamFile f;
    f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    f.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count 1000000 >>");
    f.object(3, kPage);
    f.object(5, stream_body("", kContent));
    f.object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    return f.finish(0);
}

// A page tree that reaches no page (`kids` its /Kids) while a page object
// stands in the file: the page is collected by its /Type, as other readers
// collect it.
std::string page_no_tree_reaches(const std::string& kids) {
    XrefStreamFile f;
    f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    f.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count 1 >>");
    f.object(3, kPage);
    f.object(5, stream_body("", kContent));
    f.object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    return f.finish(0);
}

// A one-page file with no cross-reference table, followed by 1,200,000
// dictionaries opened and never closed.
std::string page_before_a_million_opened_dictionaries() {
    std::string text = "%PDF-1.4\n";
    auto object = [&](int number, const std::string& body) {
        text += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    };
    object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object(3, kPage);
    object(5, stream_body("", kContent));
    object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    text += "trailer\n<< /Root 1 0 R >>\n";
    text.reserve(text.size() + 6'000'000);
    for (int i = 0; i < 1'200'000; ++i) text += "<</A ";
    return text;
}

// A one-page file whose content inflates to 1 GiB of path operators: large
// shapes filled and stroked again and again (about 3 MB in the file).
std::string page_of_a_gibibyte_of_paths() {
    std::string block;
    for (int i = 0; i < 20000; ++i) block += "72 72 m 540 720 l 300 100 l h f 100 100 400 600 re S\n";
    Deflater z(1);
    for (std::size_t n = 0; n < (std::size_t{1} << 30); n += block.size()) z.feed(block);
    const std::string out = z.finish();
    XrefStreamFile f;
    f.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    f.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    f.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R >>");
    f.object(5, stream_body("/Filter /FlateDecode", out));
    return f.finish(0);
}

// qpdf's verdict on a written copy and its page count.
void expect_one_clean_page(const fs::path& copy, const std::string& what) {
    const auto check = dovel_testing::run_tool({"qpdf", "--check", copy.string()}, "", 120);
    if (check.exit_code == 127) GTEST_SKIP() << "qpdf not found: the copies cannot be checked";
    EXPECT_EQ(check.exit_code, 0) << what << ": " << check.out << check.err;
    EXPECT_EQ(check.out.find("Loop detected"), std::string::npos) << what << ": " << check.out;
    const auto pages = dovel_testing::run_tool({"qpdf", "--show-npages", copy.string()}, "", 120);
    EXPECT_EQ(pages.out, "1\n") << what;
}

TEST(HostileFiles, CopiesHoldTheShownPageOrFailWithOneLine) {
    if (dovel_testing::run_tool({"prlimit", "--version"}, "", 30).exit_code != 0)
        GTEST_SKIP() << "prlimit not found: the commands cannot be run under an address-space limit";
    struct Shape {
        const char* name;
        std::function<std::string()> make;
        int shown_pages;  // as `info` counts them
    };
    // A page listed again is a page again, as other readers count it, up to
    // a bound on the repeats listed.
    const std::vector<Shape> shapes = {
        {"page placed in a content stream", page_placed_in_a_content_stream, 1},
        {"page in an object stream past 1 GiB", page_in_an_object_stream_past_a_gibibyte, 1},
        {"page tree naming itself", page_tree_naming_itself, 1},
        {"page listed a million times", page_listed_a_million_times, 10001},
        {"page before a million opened dictionaries", page_before_a_million_opened_dictionaries, 1},
        {"page no tree reaches, kids empty", [] { return page_no_tree_reaches(""); }, 1},
        {"page no tree reaches, kid dangling", [] { return page_no_tree_reaches("9 0 R"); }, 1},
    };
    for (const auto& shape : shapes) {
        TempDir dir;
        const fs::path file = dir / "in.pdf";
        write_file(file, shape.make());
        const fs::path out = dir / "out";
        fs::create_directories(out);
        struct Command {
            const char* what;
            Args args;
            std::vector<fs::path> copies;  // what success must have written
        };
        const std::vector<Command> commands = {
            {"batch optimize", {"batch", file.string(), "--steps", "optimize", "--out-dir", out.string()},
             {out / "in.pdf"}},
            {"edit --full", {"edit", file.string(), "--out", (dir / "full.pdf").string(), "--title", "T", "--full"},
             {dir / "full.pdf"}},
            {"edit", {"edit", file.string(), "--out", (dir / "update.pdf").string(), "--title", "T"},
             {dir / "update.pdf"}},
            {"split", {"split", file.string(), "--every", "1", "--out-dir", (dir / "parts").string()},
             {dir / "parts" / "in-p1.pdf"}},
            {"extract", {"extract", file.string(), "--pages", "1", "--out", (dir / "one.pdf").string()},
             {dir / "one.pdf"}},
        };
        const auto info = cli_limited({"info", file.string()});
        EXPECT_EQ(info.exit_code, 0) << shape.name << ": " << info.err;
        EXPECT_NE(info.out.find("\"pages\": " + std::to_string(shape.shown_pages) + ","), std::string::npos)
            << shape.name;
        for (const auto& command : commands) {
            const std::string what = std::string(shape.name) + ", " + command.what;
            const auto run = cli_limited(command.args);
            bool failed = run.exit_code != 0;
            // The batch reports a file's failure in its record, not its exit.
            if (std::string(command.what) == "batch optimize")
                failed = run.out.find("\"status\": \"error\"") != std::string::npos;
            if (failed) {
                const std::string& line = std::string(command.what) == "batch optimize" ? run.out : run.err;
                EXPECT_FALSE(line.empty()) << what;
                if (std::string(command.what) != "batch optimize")
                    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << what << ": " << run.err;
                EXPECT_EQ(run.err.find("internal"), std::string::npos) << what << ": " << run.err;
                for (const auto& copy : command.copies) EXPECT_FALSE(fs::exists(copy)) << what;
                continue;
            }
            EXPECT_EQ(run.exit_code, 0) << what << ": " << run.err;
            for (const auto& copy : command.copies) {
                ASSERT_TRUE(fs::exists(copy)) << what << ": success without the copy";
                expect_one_clean_page(copy, what);
            }
        }
    }
}


// A page of endless paths is drawn up to the page's budget, which bounds the
// memory the drawing takes (the recorded scene, not only its coverage), and
// the rest of its content is not run; every command that draws the page
// answers within the bound.
TEST(HostileFiles, EndlessPathsAreDrawnWithinTheMemoryBudget) {
    TempDir dir;
    const fs::path file = dir / "paths.pdf";
    write_file(file, page_of_a_gibibyte_of_paths());
    struct Command {
        const char* what;
        Args args;
        fs::path written;
    };
    const std::vector<Command> commands = {
        {"render at 96 dpi", {"render", file.string(), "--page", "1", "--out", (dir / "a.png").string()}, dir / "a.png"},
        {"render at 300 dpi",
         {"render", file.string(), "--page", "1", "--dpi", "300", "--out", (dir / "b.png").string()},
         dir / "b.png"},
        {"check", {"check", file.string()}, {}},
    };
    // The budget's 256 MiB, the canvas and the program itself.
    constexpr double kPeakMiB = 640;
    for (const auto& command : commands) {
        Args argv{DOVEL_CLI_PATH};
        argv.insert(argv.end(), command.args.begin(), command.args.end());
        const auto run = dovel_testing::run_measured(argv);
        EXPECT_EQ(run.exit_code, 0) << command.what;
        EXPECT_LT(run.peak_mib, kPeakMiB) << command.what;
        if (!command.written.empty()) EXPECT_TRUE(fs::exists(command.written)) << command.what;
    }
    // The drawing says what it left out.
    const auto told = dovel_testing::run_tool(
        {DOVEL_CLI_PATH, "render", file.string(), "--page", "1", "--out", (dir / "c.png").string()}, "", 120);
    EXPECT_EQ(told.exit_code, 0);
    EXPECT_NE(told.err.find("content past the page's safety budget"), std::string::npos) << told.err;
}

}  // namespace
