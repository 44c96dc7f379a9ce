// The guides a newcomer follows run as written: every command of the README's
// "How do I…" table, in table order, and the worked step file each doc opens
// with, on a copy of examples/ in a folder of their own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "testing/corpus.h"
#include "testing/scratch.h"

namespace guide_test {
namespace {

namespace fs = std::filesystem;
using dovel_testing::TempDir;

using dovel_testing::lines_of;
using dovel_testing::read_text;

// The commands in backquotes that begin with "dovel-cli ", in the rows of
// the README table under the "How do I…" heading.
std::vector<std::string> table_commands(const std::string& readme) {
    std::vector<std::string> out;
    bool in_section = false;
    static const std::regex command("`(dovel-cli [^`]*)`");
    for (const std::string& line : lines_of(readme)) {
        if (line.starts_with("## ")) in_section = line.starts_with("## How do I");
        if (!in_section || !line.starts_with("|")) continue;
        for (std::sregex_iterator m(line.begin(), line.end(), command), end; m != end; ++m) {
            out.push_back((*m)[1].str());
        }
    }
    return out;
}

// The words of a command, split at spaces (the table's commands quote nothing).
std::vector<std::string> words_of(const std::string& command) {
    std::vector<std::string> out;
    std::istringstream in(command);
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// A folder holding a copy of examples/, where the guides' commands run.
struct Workspace {
    TempDir dir;
    Workspace() {
        fs::copy(dovel_testing::project_root() / "examples", dir / "examples", fs::copy_options::recursive);
    }
    // Runs the program with `args` in the folder.
    dovel_testing::ToolRun run(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{"/bin/sh", "-c", "cd \"$1\" && shift && exec \"$0\" \"$@\"", DOVEL_CLI_PATH,
                                      dir.path().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return dovel_testing::run_tool(argv, "", 300);
    }
};

TEST(Guide, EveryCommandOfTheReadmeTableRuns) {
    const auto commands = table_commands(read_text(dovel_testing::project_root() / "README.md"));
    ASSERT_GE(commands.size(), 11u) << "the README's \"How do I\" table lost its commands";
    const bool tesseract = dovel_testing::have_tool("tesseract");
    Workspace work;
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        auto args = words_of(command);
        args.erase(args.begin());
        // Text recognition needs the tesseract program; the rest needs nothing.
        if (!tesseract && command.find("ocr") != std::string::npos) continue;
        const auto r = work.run(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
    }
    // What the table's steps wrote is a sound file.
    if (dovel_testing::have_tool("qpdf")) {
        for (const char* name : {"form-filled.pdf", "signed.pdf", "redacted.pdf", "sample-pdfa.pdf",
                                 "print-ready.pdf", "combined.pdf"}) {
            const auto check = dovel_testing::run_tool({"qpdf", "--check", (work.dir / name).string()});
            EXPECT_EQ(check.exit_code, 0) << name << ": " << check.out << check.err;
        }
    }
}

// Each doc and each guide page opens, before its first section, with a
// paragraph for a user and a worked step file, which runs.
TEST(Guide, EachDocOpensWithAParagraphAndAStepFileThatRuns) {
    const bool tesseract = dovel_testing::have_tool("tesseract");
    std::vector<fs::path> docs;
    for (const char* folder : {"docs", "docs/guide"}) {
        for (const auto& entry : fs::directory_iterator(dovel_testing::project_root() / folder)) {
            if (entry.path().extension() == ".md") docs.push_back(entry.path());
        }
    }
    std::sort(docs.begin(), docs.end());
    ASSERT_FALSE(docs.empty());
    Workspace work;
    // The signed file of the signature step file is what later ones validate.
    ASSERT_EQ(work.run({"run", "--script", "examples/steps/sign.json"}).exit_code, 0);
    ASSERT_EQ(work.run({"run", "--script", "examples/steps/redact.json"}).exit_code, 0);
    ASSERT_EQ(work.run({"render", "examples/sample.pdf", "--page", "1", "--dpi", "300", "--out", "scan.png"}).exit_code,
              0);
    for (const fs::path& doc : docs) {
        const std::string name = fs::relative(doc, dovel_testing::project_root() / "docs").string();
        SCOPED_TRACE(name);
        const auto lines = lines_of(read_text(doc));
        std::size_t prose = 0;
        std::string steps;
        bool in_block = false, block_done = false;
        for (std::size_t i = 1; i < lines.size() && !lines[i].starts_with("## "); ++i) {
            const std::string& line = lines[i];
            if (in_block) {
                if (line == "```") {
                    in_block = false;
                    block_done = true;
                } else {
                    steps += line + "\n";
                }
            } else if (line == "```json" && !block_done) {
                in_block = true;
            } else if (!line.empty() && !block_done) {
                prose += line.size();
            }
        }
        EXPECT_GE(prose, 200u) << "no opening paragraph for a user";
        if (!block_done) {
            ADD_FAILURE() << "no worked step file (a ```json block) before the first section";
            continue;
        }
        const std::string folder = doc.parent_path().filename().string();
        const fs::path file = work.dir / ("steps-" + folder + "-" + doc.stem().string() + ".json");
        std::ofstream(file) << steps;
        if (!tesseract && steps.find("ocr_") != std::string::npos) continue;
        const auto r = work.run({"run", "--script", file.filename().string()});
        EXPECT_EQ(r.exit_code, 0) << r.err;
    }
}

}  // namespace
}  // namespace guide_test
