/*
 * Runs small shell scripts in place of the tesseract program, so that output, exit codes, timing
 * and arguments can be dictated by each test. A fixture points TMPDIR at a scratch folder, writes
 * the script to a second one and, when the test ends, requires that no private folder is left
 * behind. The derived fixture goes through recognize instead of run_capture: its scripts leave
 * their arguments or the page image in the second folder, where they survive the removal of the
 * private one. Exact error messages are compared, so a change of wording in the engine shows up
 * here.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "ocr/ocr.h"
#include "ocr/tesseract.h"
#include "testing/png_read.h"
#include "testing/scratch.h"

namespace tesseract_run_test {

namespace fs = std::filesystem;
namespace t = dovel_ocr::tesseract;
using dovel_ocr::OcrError;
using dovel_testing::EnvVar;
using dovel_testing::ScratchDir;
using dovel_testing::write_script;
using Kind = OcrError::Kind;
using namespace std::chrono_literals;

// Runs fake programs with their private folders in a scratch temporary
// folder, which each test checks is left empty.
class FakeRun : public testing::Test {
protected:
    ScratchDir tmp;     // the temporary folder of the runs
    ScratchDir files;   // the programs and what they leave for the test
    // Declared after `tmp`, whose path it needs: members are initialised in the order they are
    // declared.
    EnvVar tmpdir{"TMPDIR", tmp.path().string()};

    // The engine holds a mutex and cannot be moved, so it has to be built directly in the return
    // statement. Calling this again with the same name rewrites the same script, so one test can
    // try several bodies but should not keep an earlier engine for its old behaviour.
    t::TesseractCli program(std::string_view body, std::string_view name = "fake") {
        return t::TesseractCli(write_script(files / name, body));
    }
    std::expected<t::CapturedOutput, OcrError> run(std::string_view body, std::chrono::milliseconds limit = 10s,
                                                   std::uint64_t output = t::kOutputLimit) {
        // The space inside the first argument shows that arguments reach the program one by one,
        // without a shell splitting them.
        return program(body).run_capture({"a b", "--x"}, limit, output);
    }
    // Also runs after a failed assertion, so the failing paths of run_capture are held to the same
    // clean-up as the successful ones.
    void TearDown() override {
        int left = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp.path())) ++left;
        EXPECT_EQ(left, 0) << "private folders left in " << tmp.path();
    }
    std::string fake_path() const { return (files / "fake").string(); }
};

TEST_F(FakeRun, CapturesOutputAndErrorOfASuccessfulRun) {
    auto out = run("exit 0");
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->stdout_, "");
    EXPECT_EQ(out->stderr_, "");
    // Octal 377 is the byte 0xFF, which is never valid in UTF-8 and comes back as the replacement
    // character EF BF BD. The bare cat would wait for input, or copy it into the output, if
    // standard input were anything but empty.
    out = run("printf 'out\\377put'; printf 'warn' >&2; cat; echo \"[$1][$2][$#]\"");
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->stdout_, "out\xEF\xBF\xBDput[a b][--x][2]\n");  // standard input is empty
    EXPECT_EQ(out->stderr_, "warn");
}

TEST_F(FakeRun, NonZeroExitNamesTheCodeAndTheEndOfStandardError) {
    // Standard error holds only white space here, so trimming leaves nothing and the fixed text
    // takes its place.
    auto out = run("printf '  \\n\\t ' >&2; exit 3");
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), Kind::TesseractFailed);
    EXPECT_EQ(out.error().message(), fmt::format("tesseract failed: {} exited with 3: no error message", fake_path()));

    // 5,000 times "x" and the five characters "END \n" make 5,005; the last 2,048 are 2,043 times
    // "x" plus those five, and trimming then drops the space and the newline. Trimming before
    // cutting would have kept 2,045 times "x".
    out = run("printf 'start' >&2; head -c 5000 /dev/zero | tr '\\0' x >&2; printf 'END \\n' >&2; exit 2");
    ASSERT_FALSE(out);
    const std::string tail = std::string(2043, 'x') + "END";  // the last 2,048 characters end with "END \n"
    EXPECT_EQ(out.error().message(), fmt::format("tesseract failed: {} exited with 2: {}", fake_path(), tail));

    // Death by a signal is given as 128 plus its number, as shells do: 128 + 9 = 137.
    out = run("echo dying >&2; kill -9 $$");
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), fmt::format("tesseract failed: {} exited with 137: dying", fake_path()));
}

TEST_F(FakeRun, LargeStandardErrorStopsARunningProgramWithTheOutputLimit) {
    const auto start = std::chrono::steady_clock::now();
    // 300,000 bytes exceed the 262,144 allowed for standard error, and the sleep keeps the program
    // alive until a look at the file notices. Ending within 20 seconds proves it was killed and
    // not waited for.
    auto out = run("head -c 300000 /dev/zero | tr '\\0' e >&2; sleep 30");
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), Kind::TesseractOutput);
    EXPECT_EQ(out.error().message(), "tesseract produced more than 67108864 bytes of output");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST_F(FakeRun, LargeStandardErrorOfAFinishedProgramKeepsItsEnd) {
    // The error file's size counts only while the program runs: a look that
    // falls between the last write and the exit stops the run, so that (rare)
    // outcome is tried again.
    auto out = run("head -c 300000 /dev/zero | tr '\\0' e >&2; printf Z >&2");
    for (int retry = 0; retry < 5 && !out && out.error().kind() == Kind::TesseractOutput; ++retry)
        out = run("head -c 300000 /dev/zero | tr '\\0' e >&2; printf Z >&2");
    ASSERT_TRUE(out) << out.error().message();
    // 300,001 bytes were written and 262,144 come back. The final Z shows that the beginning was
    // dropped and not the end.
    ASSERT_EQ(out->stderr_.size(), t::kErrorFileLimit);
    EXPECT_EQ(out->stderr_.back(), 'Z');
}

TEST_F(FakeRun, OutputPastTheLimitIsRefused) {
    // Printing forever, and a finished program whose output is too large.
    for (const char* body : {"while :; do echo yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy; done", "head -c 4096 /dev/zero"}) {
        // The endless loop has to be stopped while it runs. The 4,096 bytes may be written and the
        // program gone before the first look, which leaves the refusal to the size check after the
        // exit; both ways must give the same message.
        auto out = run(body, 20s, 1000);
        ASSERT_FALSE(out) << body;
        EXPECT_EQ(out.error().message(), "tesseract produced more than 1000 bytes of output");
    }
    auto out = run("head -c 1000 /dev/zero", 20s, 1000);  // exactly the limit
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->stdout_.size(), 1000u);
}

TEST_F(FakeRun, TimeLimitEndsTheProgramAndItsHelpers) {
    const auto helper_pid = files / "helper.pid";
    const auto start = std::chrono::steady_clock::now();
    // The script starts a background sleep and records its process id, then sleeps itself. Killing
    // just the shell would leave that helper running for a minute.
    auto out = run(fmt::format("sleep 60 & echo $! > '{}'; sleep 60", helper_pid.string()), 1s);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), Kind::TesseractTimeout);
    EXPECT_EQ(out.error().message(), "tesseract did not finish within 1 seconds");
    // The lower bound shows the program was not stopped early, the upper one that neither
    // 60-second sleep was waited for.
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 10s);
    const pid_t helper = std::stoi(dovel_testing::read_text(helper_pid));
    // The helper was killed with the group: gone, or a zombie waiting for its new parent.
    bool gone = false;
    // Polls for up to about 2 seconds (100 times 20 ms), since a killed process takes a moment to
    // disappear. In /proc's stat line the state letter follows the command name in parentheses;
    // the name may itself contain a parenthesis, hence the search for the last one, and the state
    // stands two characters after it.
    for (int i = 0; i < 100 && !gone; ++i) {
        const std::string stat = dovel_testing::read_text(fmt::format("/proc/{}/stat", helper));
        const auto close = stat.rfind(')');
        gone = stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z");
        if (!gone) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(gone) << "helper " << helper << " still runs";
    // Keeps a failed test from leaving the helper asleep on the machine.
    if (!gone) ::kill(helper, SIGKILL);
}

TEST_F(FakeRun, ProgramSeesOnlyItsReducedEnvironmentAndPrivateFolder) {
    // Of these five variables only TESSDATA_PREFIX may arrive with its value. The lower-case
    // spelling is a different variable on Linux and must not slip through, nor may the home
    // folders.
    EnvVar prefix("TESSDATA_PREFIX", "/data/tess");
    EnvVar lower("tessdata_prefix", "/lower");
    EnvVar profile("USERPROFILE", "/home/someone");
    EnvVar home("HOME", "/root");
    // A user's thread limit does not reach the program: every run gets one thread.
    EnvVar threads("OMP_THREAD_LIMIT", "8");
    // Sorting by bytes fixes the order of the names compared below, whatever the locale of the
    // machine. The setting stands before sort alone, so env does not list it.
    auto out = run("env | LC_ALL=C sort; echo \"cwd=$(pwd)\"; echo \"dirperm=$(stat -c %a .)\"");
    ASSERT_TRUE(out) << out.error().message();
    std::vector<std::string> lines;
    for (std::size_t pos = 0; pos < out->stdout_.size();) {
        const auto nl = out->stdout_.find('\n', pos);
        lines.push_back(out->stdout_.substr(pos, nl - pos));
        pos = nl + 1;
    }
    std::string folder;
    for (const auto& l : lines)
        if (l.starts_with("TMP=")) folder = l.substr(4);
    // The folder's name is learnt from TMP, because its time and counter parts cannot be
    // predicted; only the process id can. The checks below then require the other variables and
    // the working folder to agree with it.
    ASSERT_TRUE(folder.starts_with((tmp / fmt::format("dovel-ocr-{}-", ::getpid())).string())) << folder;
    std::vector<std::string> names;
    for (const auto& l : lines)
        if (!l.starts_with("cwd=") && !l.starts_with("dirperm=")) names.push_back(l.substr(0, l.find('=')));
    // The shell adds PWD, SHLVL and "_" of its own.
    std::erase_if(names, [](const std::string& n) { return n == "PWD" || n == "SHLVL" || n == "_" || n == "OLDPWD"; });
    EXPECT_EQ(names,
              (std::vector<std::string>{"OMP_THREAD_LIMIT", "PATH", "TEMP", "TESSDATA_PREFIX", "TMP", "TMPDIR"}));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "OMP_THREAD_LIMIT=1"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "TESSDATA_PREFIX=/data/tess"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "TMPDIR=" + folder), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "TEMP=" + folder), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "cwd=" + folder), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "dirperm=700"), lines.end());
}

TEST_F(FakeRun, ProgramRunsWithinAnAddressSpaceOfItsOwn) {
    auto out = run("grep 'Max address space' /proc/$$/limits");
    // The script reads the limits of its own shell, whose id is $$. The two numbers are the soft
    // and the hard limit, both 2 GiB, so the program cannot raise its limit again.
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_TRUE(std::regex_search(out->stdout_, std::regex("Max address space +2147483648 +2147483648 +bytes")))
        << out->stdout_;
}

TEST_F(FakeRun, ProgramThatCannotStart) {
    // No such file exists, so the failure belongs to starting the program: its kind is
    // TesseractUnavailable, not the TesseractFailed of a program that ran and exited badly. The
    // private folder was already made by then and must still be removed.
    auto out = t::TesseractCli(files / "missing").run_capture({"--version"}, 10s, 1000);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), Kind::TesseractUnavailable);
    EXPECT_EQ(out.error().message(),
              fmt::format("the tesseract program is not available: {} could not start: No such file or directory (os "
                          "error 2)",
                          (files / "missing").string()));
    EXPECT_EQ(t::TesseractCli(files / "missing").version(), std::nullopt);
}

TEST_F(FakeRun, PrivateFolderCreation) {
    std::vector<fs::path> made;
    {
        // Both folders come from one process and possibly from one clock reading, so the counter
        // has to make their names differ.
        auto a = t::TempDir::create();
        auto b = t::TempDir::create();
        ASSERT_TRUE(a && b);
        EXPECT_NE(a->path(), b->path());
        EXPECT_EQ(a->path().parent_path(), tmp.path());
        struct stat st {};
        ASSERT_EQ(::stat(a->path().c_str(), &st), 0);
        // The mask leaves out the file type bits that st_mode also carries.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        dovel_testing::write_file(a->path() / "inside", "x");
        made = {a->path(), b->path()};
    }
    // Both handles went out of scope with the block. The first folder held a file, so removal has
    // to be recursive.
    for (const auto& p : made) EXPECT_FALSE(fs::exists(p));
    // The temporary folder is looked up at every creation, so the new value takes effect at once.
    // Its missing parent is not created, and the error is not a taken name, so no other name is
    // tried.
    EnvVar missing("TMPDIR", (tmp / "missing").string());
    auto c = t::TempDir::create();
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().message(),
              "tesseract failed: creating the private temp directory failed: No such file or directory (os error 2)");
}

TEST_F(FakeRun, LanguagesFromEitherStreamOrNone) {
    // The heading contains spaces and is therefore not taken for a language; the three single
    // words are.
    auto out = program("echo 'List of available languages in \"/x/\" (3):'; echo eng; echo deu; echo chi_sim")
                   .list_langs();
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(*out, (std::vector<dovel_ocr::Language>{{"eng", "eng"}, {"deu", "deu"}, {"chi_sim", "chi_sim"}}));
    // The same listing on standard error counts as well. Here "en" is one of the known two-letter
    // codes and gets a proper name, while "osd" stands for itself.
    out = program("echo 'List of available languages' >&2; echo en >&2; echo osd >&2").list_langs();
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(*out, (std::vector<dovel_ocr::Language>{{"en", "English"}, {"osd", "osd"}}));

    // The program runs and exits with 0 but names no language, which counts as unavailable. `at`
    // then gives null, while an engine built directly exists and only finds out when it is asked.
    const auto heading = write_script(files / "heading", "echo 'List of available languages in \"/x/\" (0):'");
    auto none = t::TesseractCli(heading).list_langs();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "the tesseract program is not available: --list-langs reported no languages");
    EXPECT_EQ(t::TesseractCli::at(heading), nullptr);
    t::TesseractCli late(heading);
    EXPECT_FALSE(late.available());
    EXPECT_TRUE(late.languages().empty());

    const auto good = write_script(files / "good", "echo eng");
    auto found = t::TesseractCli::at(good);
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(found->available());
    EXPECT_EQ(found->id(), "tesseract");
    EXPECT_EQ(found->time_limit(), 120s);
    EXPECT_EQ(found->output_limit(), 67108864u);
    // The cache answers without running the program again.
    fs::remove(good);
    EXPECT_EQ(found->languages(), (std::vector<dovel_ocr::Language>{{"eng", "eng"}}));
    EXPECT_TRUE(found->available());
}

TEST_F(FakeRun, VersionIsTheFirstNonBlankLine) {
    EXPECT_EQ(program("echo; echo '  tesseract 5.3.0  '; echo ' leptonica'").version(), "tesseract 5.3.0");
    // A blank standard output does not count as an answer, so the line on standard error is used.
    EXPECT_EQ(program("echo '   ' ; echo 'tesseract 4.1.1' >&2").version(), "tesseract 4.1.1");
    EXPECT_EQ(program("echo ' '").version(), std::nullopt);
    // A version line printed before a failing exit is not believed.
    EXPECT_EQ(program("echo 'tesseract 5'; exit 1").version(), std::nullopt);
}

// A fake tesseract that records its arguments and prints a table from a file.
class FakeRecognize : public FakeRun {
protected:
    std::expected<std::vector<dovel_ocr::Line>, OcrError> recognize(const std::string& table, std::string_view lang) {
        dovel_testing::write_file(files / "table.tsv", table);
        // The script writes one argument per line, so the arguments here must not contain
        // newlines. It then saves the first 8 bytes of the page file, enough for the PNG
        // signature, and prints the prepared table as its own result.
        const auto cli = program(fmt::format(
            "printf '%s\\n' \"$@\" > '{0}/args'; test -f \"$1\" && head -c 8 \"$1\" > '{0}/magic'; cat '{0}/table.tsv'",
            files.path().string()));
        // 3 × 2 pixels of 4 bytes each need exactly these 24 bytes.
        auto image = dovel_ocr::OcrImage::make(3, 2, std::vector<std::uint8_t>(24, 200));
        return cli.recognize(*image, lang);
    }
    // Recognises `pixels` (3 × 1 RGBA) with a program that keeps the page file.
    std::expected<std::vector<dovel_ocr::Line>, OcrError> recognize_kept(std::vector<std::uint8_t> pixels,
                                                                         std::optional<double> dpi = std::nullopt) {
        // The copy is needed because the page file disappears with the private folder before
        // recognize returns. The script prints nothing, which counts as a page without words and
        // not as a failure.
        const auto cli = program(fmt::format("cp \"$1\" '{}/kept.png'", files.path().string()));
        auto image = dovel_ocr::OcrImage::make(3, 1, std::move(pixels));
        image->set_resolution(dpi);
        return cli.recognize(*image, "en");
    }
    std::vector<std::string> args() const {
        std::vector<std::string> out;
        const auto text = dovel_testing::read_text(files / "args");
        for (std::size_t pos = 0; pos < text.size();) {
            const auto nl = text.find('\n', pos);
            out.push_back(text.substr(pos, nl - pos));
            pos = nl + 1;
        }
        return out;
    }
};

TEST_F(FakeRecognize, HandsThePageAsPngWithFiveArguments) {
    // A word row has twelve columns: level 5, five counters, then left 1, top 2, width 3, height
    // 4, the confidence and the text.
    const auto lines = recognize("5\t1\t1\t1\t1\t1\t1\t2\t3\t4\t91.5\tWord\n", "de");
    ASSERT_TRUE(lines) << lines.error().message();
    ASSERT_EQ(lines->size(), 1u);
    EXPECT_EQ((*lines)[0].words[0].text, "Word");
    EXPECT_EQ((*lines)[0].words[0].source, "tesseract");
    const auto a = args();
    ASSERT_EQ(a.size(), 5u);
    EXPECT_TRUE(a[0].starts_with((tmp / fmt::format("dovel-ocr-{}-", ::getpid())).string())) << a[0];
    EXPECT_TRUE(a[0].ends_with("/page.png")) << a[0];
    EXPECT_EQ(std::vector<std::string>(a.begin() + 1, a.end()), (std::vector<std::string>{"stdout", "-l", "deu", "tsv"}));
    EXPECT_EQ(dovel_testing::read_text(files / "magic"), "\x89PNG\r\n\x1a\n");
    // An empty table is a successful reading, and a language that is not known falls back to
    // "eng". The second call overwrote the recorded arguments.
    ASSERT_TRUE(recognize("", "xx"));
    EXPECT_EQ(args()[3], "eng");
}

TEST_F(FakeRecognize, HandsThePageWithoutAlphaOverWhite) {
    // Opaque grey, transparent, and half-covered red (alpha premultiplied).
    ASSERT_TRUE(recognize_kept({90, 90, 90, 255, 0, 0, 0, 0, 128, 0, 0, 128}));
    const auto file = dovel_testing::read_text(files / "kept.png");
    ASSERT_GT(file.size(), 26u);
    // Byte 25 is the colour type: 8 bytes of signature, 4 of length, 4 of chunk type, 4 each of
    // width and height and 1 of bit depth come before it.
    EXPECT_EQ(static_cast<int>(file[25]), 2) << "colour type RGB, no alpha channel";
    const auto px = dovel_testing::read_png_rgba(files / "kept.png");
    ASSERT_TRUE(px);
    EXPECT_EQ(px->rgba, (std::vector<std::uint8_t>{90, 90, 90, 255, 255, 255, 255, 255, 255, 127, 127, 255}));
    // No resolution known, none written; a known one in pixels per metre, as
    // pdftoppm writes it (300 dpi: 11811).
    EXPECT_EQ(file.find("pHYs"), std::string::npos);
    ASSERT_TRUE(recognize_kept(std::vector<std::uint8_t>(12, 255), 300));
    const auto with = dovel_testing::read_text(files / "kept.png");
    const auto at = with.find("pHYs");
    ASSERT_NE(at, std::string::npos);
    // After the chunk's name come the horizontal and vertical density, 4 bytes each with the
    // highest first, and a unit byte, 1 for metres. 300 / 0.0254 rounds to 11811, which is 0x2E23.
    // The explicit length 9 is needed because the text contains zero bytes.
    EXPECT_EQ(with.substr(at + 4, 9), std::string("\0\0\x2e\x23\0\0\x2e\x23\x01", 9));
}

TEST_F(FakeRecognize, ThePageIsWrittenAndReadInOneFolder) {
    // The script notes its working folder and then the folder of the page file, so `where` holds
    // two lines that must be equal. The listing goes to the other scratch folder and so does not
    // show up in itself; the three names also prove that no second private folder was used for the
    // output files.
    const auto cli = program(fmt::format("pwd > '{0}/where'; dirname \"$1\" >> '{0}/where'; ls > '{0}/entries'",
                                         files.path().string()));
    auto image = dovel_ocr::OcrImage::make(3, 2, std::vector<std::uint8_t>(24, 200));
    ASSERT_TRUE(cli.recognize(*image, "en"));
    const auto where = dovel_testing::read_text(files / "where");
    const auto newline = where.find('\n');
    ASSERT_NE(newline, std::string::npos) << where;
    EXPECT_EQ(where.substr(0, newline + 1), where.substr(newline + 1)) << where;
    EXPECT_EQ(dovel_testing::read_text(files / "entries"), "err.txt\nout.txt\npage.png\n");
}

TEST_F(FakeRecognize, RefusesAPageOverTheWordLimit) {
    std::string table;
    // All rows carry the same block, paragraph and line numbers, so the words gather in one line,
    // and its size is the count of all words.
    for (std::size_t i = 0; i < t::MAX_TSV_WORDS; ++i) table += "5\t1\t1\t1\t1\t1\t1\t2\t3\t4\t91\tw\n";
    auto lines = recognize(table, "en");
    ASSERT_TRUE(lines) << lines.error().message();
    EXPECT_EQ(lines->at(0).words.size(), 50000u);
    // One word more turns the whole reading into an error, so a caller never takes a cut-off page
    // for a complete one.
    lines = recognize(table + "5\t1\t1\t1\t1\t1\t1\t2\t3\t4\t91\tw\n", "en");
    ASSERT_FALSE(lines);
    EXPECT_EQ(lines.error().message(),
              "text recognition failed: the 50000-word limit was exceeded; the incomplete reading was rejected");
}

}  // namespace tesseract_run_test
