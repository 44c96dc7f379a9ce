// The LibreOffice conversion driven by stand-in programs: the search for
// soffice, the work folder and its profile, the arguments, the limits and
// every failure, and the work folder gone after each.
#include "create/office.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/file_size_limit.h"
#include "testing/scratch.h"

namespace office_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dovel_create::office::Limits;
using OfficeSetup = dovel_create::office::Setup;
namespace native = dovel_create::office::native;
using dovel_testing::ScratchDir;

// A view without a copy, so the text must outlive the call that uses it. A literal ends at its
// first null byte here; input with one inside needs a std::string of explicit length.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A fake environment that owns its values. A name missing from the map counts as unset, while an
// empty value counts as set, a difference the search for soffice depends on.
dovel_create::office::Environment environment(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        // The map compares std::string keys, so the view has to be turned into a string for the
        // lookup.
        auto it = values.find(std::string(name));
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

// A search that finds only `program` (through DOVEL_SOFFICE), work folders
// made in `temp`.
OfficeSetup stand_in(const fs::path& program, const fs::path& temp, Limits limits = {}) {
    OfficeSetup s;
    s.environment = environment({{"DOVEL_SOFFICE", program.string()}, {"PATH", ""}});
    s.temp = temp;
    s.limits = limits;
    return s;
}

bool empty_folder(const fs::path& folder) {
    // is_empty throws for a path that doesn't exist; asking is_directory first turns a missing
    // folder into a plain false.
    return fs::is_directory(folder) && fs::is_empty(folder);
}

using dovel_testing::written_pid;

// Lays out programs, links and folders in a scratch folder and runs the search on them with
// made-up environments. Each program has its own path, so the result shows which candidate won.
TEST(OfficeSearch, DovelSofficeThenPathThenTheFixedPlaces) {
    ScratchDir dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    fs::create_directories(dir / "c");
    const auto given = dovel_testing::write_script(dir / "given", "exit 0");
    const auto in_b = dovel_testing::write_script(dir / "b" / "soffice", "exit 0");
    const auto in_c = dovel_testing::write_script(dir / "c" / "soffice", "exit 0");
    const auto fixed = dovel_testing::write_script(dir / "fixed", "exit 0");
    fs::create_symlink(given, dir / "link");
    fs::create_symlink(dir / "nothing", dir / "dangling");
    fs::create_directories(dir / "a" / "soffice");  // a folder is no program
    // In this order a/soffice comes first but is a folder, so a search through it must end at b.
    const std::string path =
        (dir / "a").string() + ":" + (dir / "b").string() + ":" + (dir / "c").string();
    // The first place doesn't exist, so finding `fixed` also shows that the search goes on within
    // the list.
    const std::vector<fs::path> locations = {dir / "none", fixed};
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        std::vector<fs::path> locations;
        std::optional<fs::path> found;
    };
    // An expected path is the candidate itself, not what it resolves to: the link case expects
    // dir/link and not `given`. When DOVEL_SOFFICE names a folder or a dangling link, the search
    // doesn't fail but continues with PATH and then the fixed places.
    const std::vector<Case> cases = {
        {"DOVEL_SOFFICE first",
         {{"DOVEL_SOFFICE", given.string()}, {"PATH", path}},
         locations,
         given},
        {"a link to a file", {{"DOVEL_SOFFICE", (dir / "link").string()}}, locations, dir / "link"},
        {"empty DOVEL_SOFFICE is ignored",
         {{"DOVEL_SOFFICE", ""}, {"PATH", path}},
         locations,
         in_b},
        {"a folder goes on with PATH",
         {{"DOVEL_SOFFICE", (dir / "a").string()}, {"PATH", path}},
         locations,
         in_b},
        {"a dangling link goes on",
         {{"DOVEL_SOFFICE", (dir / "dangling").string()}},
         locations,
         fixed},
        {"PATH entries in order",
         {{"PATH", (dir / "c").string() + ":" + (dir / "b").string()}},
         locations,
         in_c},
        {"relative and empty entries skipped", {{"PATH", "::c:b"}}, locations, fixed},
        {"the fixed places last", {{"PATH", (dir / "a").string()}}, locations, fixed},
        {"nothing anywhere", {{"PATH", (dir / "a").string()}}, {dir / "none"}, std::nullopt},
        {"no variables at all", {}, {}, std::nullopt},
    };
    // Relative entries are looked up nowhere, even from the folder that holds them.
    const auto here = fs::current_path();
    // From here "c" and "b" of the PATH "::c:b" do lead to real programs, so the case expecting
    // `fixed` would fail if relative entries were followed.
    fs::current_path(dir.path());
    for (const Case& c : cases) {
        // EXPECT rather than ASSERT: a failed case doesn't leave the function, so the current
        // folder, which belongs to the whole process, is still put back below.
        EXPECT_EQ(native::libreoffice(environment(c.env), c.locations), c.found) << c.what;
    }
    fs::current_path(here);
    EXPECT_EQ(native::default_locations(environment({})),
              std::vector<fs::path>{"/usr/lib/libreoffice/program/soffice"});
}

// Shows the order of the checks in office_to_pdf: first the search for the program, then the
// extension, then the work.
TEST(OfficeSearch, NotInstalledComesBeforeTheNameCheck) {
    ScratchDir dir;
    OfficeSetup none;
    none.environment = environment({{"PATH", (dir / "nowhere").string()}});
    none.temp = dir.path();
    // Good, missing and foreign extensions and a name that isn't valid UTF-8 all get the same
    // message, so the extension can't have been looked at first. The name must come back byte for
    // byte.
    for (const char* name : {"report.docx", "notes", "../x.odt", "a.pdf", "bad\xff.doc"}) {
        auto r = dovel_create::office::office_to_pdf(name, bytes_of("x"), none);
        ASSERT_FALSE(r) << name;
        ASSERT_NE(r.error().get<dovel_create::CreateError::Conversion>(), nullptr);
        EXPECT_EQ(r.error().message(),
                  std::string(name) +
                      ": opening Word, Excel and PowerPoint files needs LibreOffice, which isn't "
                      "installed (get it free from libreoffice.org)");
    }
    // Found, but the name has no office extension: refused before any folder is made.
    const auto program = dovel_testing::write_script(dir / "soffice", "exit 0");
    // The program found here would end without a PDF and give a different message, so the one
    // expected below also shows that it wasn't the program's result that was reported.
    fs::create_directories(dir / "tmp");
    // "report." has nothing after its dot and "docx" has no dot at all, so neither has an
    // extension, although the second spells one.
    for (const char* name : {"notes", "notes.txt", "report.", "docx"}) {
        auto r = dovel_create::office::office_to_pdf(name, bytes_of("x"),
                                                     stand_in(program, dir / "tmp"));
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().message(),
                  std::string(name) + ": this isn't a Word, Excel or PowerPoint file");
    }
    EXPECT_TRUE(empty_folder(dir / "tmp"));
}

TEST(OfficeProfile, SettingsAddressAndFolderName) {
    // The text is compared byte for byte, so a change to a setting, its order or the line breaks
    // has to be made here as well.
    EXPECT_EQ(
        native::profile_settings(),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
        "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
        "<item oor:path=\"/org.openoffice.Office.Common/Security/Scripting\"><prop "
        "oor:name=\"DisableMacrosExecution\" oor:op=\"fuse\"><value>true</value></prop></item>\n"
        "<item oor:path=\"/org.openoffice.Office.Common/Security/Scripting\"><prop "
        "oor:name=\"MacroSecurityLevel\" oor:op=\"fuse\"><value>3</value></prop></item>\n"
        "<item oor:path=\"/org.openoffice.Office.Common/Security/Scripting\"><prop "
        "oor:name=\"BlockUntrustedRefererLinks\" "
        "oor:op=\"fuse\"><value>true</value></prop></item>\n"
        "<item oor:path=\"/org.openoffice.Office.Writer/Content/Update\"><prop oor:name=\"Link\" "
        "oor:op=\"fuse\"><value>2</value></prop></item>\n"
        "<item oor:path=\"/org.openoffice.Office.Calc/Content/Update\"><prop oor:name=\"Link\" "
        "oor:op=\"fuse\"><value>1</value></prop></item>\n"
        "</oor:items>\n");
    // Encoding works on bytes, not letters: the two UTF-8 bytes of "ü" become %C3%BC. A path
    // without a leading "/" gets one, which is why "C:/Users/x/p" ends up with three slashes, and
    // "%" itself becomes %25.
    const std::vector<std::pair<std::string, std::string>> addresses = {
        {"/tmp/dovel-office-4242-0-15/profile", "file:///tmp/dovel-office-4242-0-15/profile"},
        {"/home/My User/tmp/p", "file:///home/My%20User/tmp/p"},
        {"/home/J\xC3\xBCrgen/p", "file:///home/J%C3%BCrgen/p"},
        {"C:/Users/x/p", "file:///C:/Users/x/p"},
        {"/a-b.c_d~e/%#?&+=", "file:///a-b.c_d~e/%25%23%3F%26%2B%3D"},
        {"rel/p", "file:///rel/p"},
    };
    for (const auto& [path, address] : addresses)
        EXPECT_EQ(native::profile_address(path), address) << path;
    const std::regex pattern("dovel-office-([0-9]+)-([0-9]+)-([0-9]+)");
    std::smatch first, second;
    // `a` is initialised before `b`, so b must carry the next counter value. Both are named
    // variables because the match results hold iterators into them.
    const std::string a = native::work_folder_name(), b = native::work_folder_name();
    ASSERT_TRUE(std::regex_match(a, first, pattern)) << a;
    ASSERT_TRUE(std::regex_match(b, second, pattern)) << b;
    EXPECT_EQ(first[1], std::to_string(::getpid()));
    // The counter grows by one per name made in this process, so this holds as long as nothing
    // makes another between the two calls.
    EXPECT_EQ(std::stoull(second[2]), std::stoull(first[2]) + 1);
    // The last number is below one thousand million, the count of nanoseconds in a second.
    EXPECT_LT(std::stoull(first[3]), 1'000'000'000ull);
}

TEST(OfficeLimits, NamedValuesAndExitStatusText) {
    EXPECT_EQ(dovel_create::office::kMaxOutputBytes, 536'870'912u);
    EXPECT_EQ(dovel_create::office::kTimeLimit, 120s);
    EXPECT_EQ(dovel_create::office::kCheckInterval, 50ms);
    // A default Limits has to pick up the named constants; stand_in relies on it when no limits
    // are passed.
    const Limits defaults;
    EXPECT_EQ(defaults.max_output, 536'870'912u);
    EXPECT_EQ(defaults.time_limit, 120s);
    // The argument is a raw wait status, with the exit code in its second byte: 1 << 8 is 256 and
    // stands for exit code 1.
    EXPECT_EQ(native::exit_status_text(1 << 8), "exit code: 1");
    EXPECT_EQ(native::exit_status_text(255 << 8), "exit code: 255");
    // A status of 9 means ended by SIGKILL and is written as a shell would, 128 + 9 = 137.
    EXPECT_EQ(native::exit_status_text(SIGKILL), "exit code: 137");
    // This status describes neither an exit nor a signal death. It is printed as a whole, in
    // hexadecimal because its top bit is set.
    EXPECT_EQ(native::exit_status_text(static_cast<int>(0x8000'007Fu)), "exit code: 0x8000007f");
}

// One stand-in run: the script's body (its arguments as LibreOffice's), the
// limits, and the message expected ("" when the PDF is expected).
struct StandIn {
    // Printed with a failed check to tell which case it was.
    const char* what;
    std::string body;
    std::string message;
    std::string pdf;  // the bytes expected on success
    // Defaults to the real limits, so a case names its own only when it needs smaller ones.
    Limits limits = {};
};

// Argument 11 is the output folder; the braces are needed because the shell reads $11 as $1
// followed by a 1. printf turns %% into a single %. The trailing "; " lets a script body continue
// after it.
constexpr const char* kWritePdf = "printf '%%PDF-1.4 stand-in' > \"${11}/document.pdf\"; ";

TEST(OfficeStandIns, EveryOutcomeAndTheFolderGone) {
    ScratchDir dir;
    const auto temp = dir / "tmp";
    fs::create_directories(temp);
    // A sparse file of 1 MiB and one of a byte more, for the finished-size check.
    const auto exact = dir / "exact.pdf";
    const auto over = dir / "over.pdf";
    // The header makes the file pass as a PDF, and resize_file then fills it up with zeros to the
    // wanted size.
    dovel_testing::write_file(exact, "%PDF-1.7\n");
    fs::resize_file(exact, 1048576);
    dovel_testing::write_file(over, "%PDF-1.7\n");
    fs::resize_file(over, 1048577);
    Limits one_mib;
    one_mib.max_output = 1048576;
    // A PDF counts as success whatever the exit status; without one, status 0 and other statuses
    // give different messages. For the running limit, 536870913 is one byte too many, while
    // 536870000 + 912 = 536870912 is exactly allowed. That second script holds its files for 0.3
    // seconds, several times the 50 ms check interval, so the total is seen before they are
    // removed.
    const std::vector<StandIn> cases = {
        {"a PDF and exit status 1", std::string(kWritePdf) + "exit 1", "", "%PDF-1.4 stand-in"},
        {"a PDF and exit status 0", std::string(kWritePdf) + "exit 0", "", "%PDF-1.4 stand-in"},
        {"no PDF, exit status 0", "exit 0",
         "report.docx: LibreOffice didn't produce a PDF; the file may be damaged or "
         "password-protected",
         ""},
        {"no PDF, exit status 3", "exit 3",
         "report.docx: LibreOffice couldn't convert it (exit code: 3)", ""},
        {"no PDF, exit status 1", "exit 1",
         "report.docx: LibreOffice couldn't convert it (exit code: 1)", ""},
        {"not a PDF", "printf 'hello world' > \"${11}/document.pdf\"",
         "report.docx: LibreOffice's output isn't a PDF", ""},
        {"shorter than the header", "printf '%%PDF' > \"${11}/document.pdf\"",
         "report.docx: LibreOffice's output isn't a PDF", ""},
        {"a folder in its place", "mkdir \"${11}/document.pdf\"",
         "report.docx: couldn't read the converted PDF: Is a directory (os error 21)", ""},
        // Links are not counted while it runs, so these reach the final check.
        {"exactly the limit", "ln -s '" + exact.string() + "' \"${11}/document.pdf\"", "",
         "%PDF-1.7\n" + std::string(1048576 - 9, '\0'), one_mib},
        {"a byte past the limit", "ln -s '" + over.string() + "' \"${11}/document.pdf\"",
         "report.docx: the converted PDF is larger than 1 MB", "", one_mib},
        {"512 MiB passed while running (sparse)",
         "truncate -s 536870913 \"${11}/big\"; exec sleep 60",
         "report.docx: the converted PDF is larger than 512 MB; LibreOffice was stopped", ""},
        {"512 MiB exactly while running is allowed",
         "truncate -s 536870000 \"${11}/a\"; truncate -s 912 \"${11}/b\"; sleep 0.3; rm "
         "\"${11}/a\" \"${11}/b\"; " +
             std::string(kWritePdf) + "exit 0",
         "", "%PDF-1.4 stand-in"},
    };
    for (const StandIn& c : cases) {
        // Each case overwrites the same script, which works because office_to_pdf returns after
        // the previous run has ended.
        const auto program = dovel_testing::write_script(dir / "soffice", c.body);
        const auto started = std::chrono::steady_clock::now();
        auto r = dovel_create::office::office_to_pdf("report.docx", bytes_of("PK\x03\x04 docx"),
                                                     stand_in(program, temp, c.limits));
        // The oversized case sleeps for 60 seconds, so finishing within 20 shows that it was
        // stopped and not waited for.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << c.what;
        // An empty message marks a case that must succeed; then the PDF's bytes are compared
        // instead.
        if (c.message.empty()) {
            ASSERT_TRUE(r) << c.what << ": " << r.error().message();
            EXPECT_EQ(std::string(r->begin(), r->end()), c.pdf) << c.what;
        } else {
            ASSERT_FALSE(r) << c.what;
            // Checks the kind of the error as well as its text, since callers can tell kinds
            // apart.
            ASSERT_NE(r.error().get<dovel_create::CreateError::Conversion>(), nullptr) << c.what;
            EXPECT_EQ(r.error().message(), c.message) << c.what;
        }
        // The folder is shared by the cases, so it has to be empty after each one for the next
        // check to mean anything.
        EXPECT_TRUE(empty_folder(temp)) << c.what;
    }
}

// Covers both ways a helper process could outlive a conversion: the program is stopped at the
// limit, or it ends by itself and leaves the helper behind.
TEST(OfficeStandIns, TimeLimitKillsTheWholeTree) {
    ScratchDir dir;
    const auto temp = dir / "tmp";
    fs::create_directories(temp);
    // The script writes the helper's process id here, outside the work folder, so that it can
    // still be read after the conversion.
    const auto helper = dir / "helper";
    // It starts a helper of its own, then never ends.
    const auto program = dovel_testing::write_script(
        dir / "soffice", "sleep 60 & echo $! > '" + helper.string() + "'; exec sleep 60");
    Limits limits;
    // One second keeps the test short, and the script's 60-second sleeps are far beyond it.
    limits.time_limit = 1s;
    const auto started = std::chrono::steady_clock::now();
    // The extension is matched without regard to case, but the message repeats the name as it was
    // given.
    auto r = dovel_create::office::office_to_pdf("sheet.XLSX", bytes_of("x"),
                                                 stand_in(program, temp, limits));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(r);
    // The message has one fixed wording, "seconds" even for 1.
    EXPECT_EQ(r.error().message(),
              "sheet.XLSX: LibreOffice took longer than 1 seconds and was stopped");
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 5s);
    const pid_t pid = written_pid(helper);
    // A real process id proves that the helper was started; without it the next check would show
    // nothing.
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(dovel_testing::process_ends(pid));
    EXPECT_TRUE(empty_folder(temp));

    // One that ends on its own but leaves a helper running: the helper is
    // killed too, before the folder goes.
    const auto left = dir / "left";
    // The shell exits at once with a finished PDF while its background sleep would go on for a
    // minute.
    const auto leaving = dovel_testing::write_script(
        dir / "soffice2",
        "sleep 60 & echo $! > '" + left.string() + "'; " + std::string(kWritePdf) + "exit 0");
    // Runs with the default limits, so here the helper's end comes from the cleaning up after a
    // normal finish and not from the time limit.
    auto ok = dovel_create::office::office_to_pdf("a.odt", bytes_of("x"), stand_in(leaving, temp));
    ASSERT_TRUE(ok) << ok.error().message();
    const pid_t left_pid = written_pid(left);
    ASSERT_GT(left_pid, 0);
    EXPECT_TRUE(dovel_testing::process_ends(left_pid));
    EXPECT_TRUE(empty_folder(temp));
}

TEST(OfficeStandIns, TwelveArgumentsProfileAndPrivateFolder) {
    ScratchDir dir;
    const auto temp =
        dir / "t m\xC3\xBC";  // a space and a non-ASCII letter in the temporary folder
    fs::create_directories(temp);
    // The records lie outside the temporary folder, so they survive the removal and don't disturb
    // the check that it is empty.
    const auto log = dir / "log";
    fs::create_directories(log);
    // It records what it got, from inside the work folder, then converts.
    const std::string l = log.string();
    // Argument 11 is the output folder, its parent the work folder, and argument 12 the copy of
    // the input. The standard input test is a chain: not a terminal, then a read that fails at
    // once at the end of the input, and then "null-input" is written. If a read succeeded, the
    // file would stay missing.
    const auto program = dovel_testing::write_script(
        dir / "soffice", "echo $# > '" + l +
                             "/count'; for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + l +
                             "/args'; "
                             "w=$(dirname \"${11}\"); stat -c %a \"$w\" > '" +
                             l + "/mode'; ls -A \"$w\" > '" + l +
                             "/entries'; "
                             "cp \"$w/profile/user/registrymodifications.xcu\" '" +
                             l + "/xcu'; cp \"${12}\" '" + l +
                             "/copy'; "
                             "[ -d \"${11}\" ] && [ -z \"$(ls -A \"${11}\")\" ] && echo empty > '" +
                             l +
                             "/out'; "
                             "[ -t 0 ] || read x || echo null-input > '" +
                             l + "/stdin'; " + std::string(kWritePdf) + "exit 0");
    // The length 16 is given because the literal holds a null byte, where a string made without it
    // would stop: 4 bytes of signature, 10 of text, the null and 0xFF.
    const std::string input = std::string("PK\x03\x04 the bytes\0\xff", 16);
    // A folder and capitals in the name must leave no trace in the working copy, which is expected
    // as document.docx.
    auto r = dovel_create::office::office_to_pdf("dir/Report.DOCX", bytes_of(input),
                                                 stand_in(program, temp));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(empty_folder(temp));
    EXPECT_EQ(dovel_testing::read_text(log / "count"), "12\n");
    std::vector<std::string> args;
    // The script wrote one argument per line, which works because none of them holds a line break.
    std::istringstream lines(dovel_testing::read_text(log / "args"));
    for (std::string line; std::getline(lines, line);) args.push_back(line);
    // Fatal, because args[10] and args[0] are read below.
    ASSERT_EQ(args.size(), 12u);
    // Counted from zero, args[10] is the script's argument 11.
    const fs::path out = args[10];
    const fs::path work = out.parent_path();
    EXPECT_EQ(work.parent_path(), temp);
    EXPECT_TRUE(std::regex_match(work.filename().string(),
                                 std::regex("dovel-office-[0-9]+-[0-9]+-[0-9]+")));
    EXPECT_EQ(out, work / "out");
    const std::vector<std::string> expected = {
        "-env:UserInstallation=" + native::profile_address((work / "profile").string()),
        "--headless",
        "--invisible",
        "--nologo",
        "--norestore",
        "--nodefault",
        "--nolockcheck",
        "--convert-to",
        "pdf",
        "--outdir",
        (work / "out").string(),
        (work / "document.docx").string()};
    EXPECT_EQ(args, expected);
    // In the address the space and the "ü" are percent-encoded, while --outdir and the input path
    // are passed as plain file names.
    EXPECT_NE(args[0].find("t%20m%C3%BC/dovel-office-"), std::string::npos) << args[0];
    EXPECT_EQ(dovel_testing::read_text(log / "mode"), "700\n");
    // ls -A shows hidden names too, so these three are all there was when the program started.
    EXPECT_EQ(dovel_testing::read_text(log / "entries"), "document.docx\nout\nprofile\n");
    // The settings must lie at user/registrymodifications.xcu inside the profile, the place where
    // LibreOffice reads them.
    EXPECT_EQ(dovel_testing::read_text(log / "xcu"), native::profile_settings());
    // The copy is compared with its null byte and 0xFF included, so nothing treated it as text.
    EXPECT_EQ(dovel_testing::read_text(log / "copy"), input);
    // Written only when the output folder already existed and had nothing in it.
    EXPECT_EQ(dovel_testing::read_text(log / "out"), "empty\n");
    EXPECT_EQ(dovel_testing::read_text(log / "stdin"), "null-input\n");
    // The working copy's name comes from the extension table alone, whatever
    // the input's name holds.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"../../up.docx", "document.docx"},
        {"bad\xff\xfe.Doc", "document.doc"},
        {"a.b.c.PPSX", "document.ppsx"},
        {"/abs/path/x.rtf", "document.rtf"}};
    for (const auto& [name, copy] : names) {
        auto named =
            dovel_create::office::office_to_pdf(name, bytes_of(input), stand_in(program, temp));
        ASSERT_TRUE(named) << named.error().message();
        // The script opens its log with ">", so the file holds the arguments of the latest run
        // alone; the last line is argument 12, the working copy.
        std::istringstream got(dovel_testing::read_text(log / "args"));
        std::string last;
        for (std::string line; std::getline(got, line);) last = line;
        EXPECT_EQ(fs::path(last).filename(), copy) << name;
        // Two levels up from the copy is the temporary folder itself, so "../.." or an absolute
        // path in the name doesn't move the copy elsewhere.
        EXPECT_EQ(fs::path(last).parent_path().parent_path(), temp) << name;
        EXPECT_TRUE(empty_folder(temp)) << name;
    }
}

// The program gets an address space of its own and only the environment it
// needs: what it reads of both is written into the PDF it makes.
TEST(OfficeStandIns, AddressSpaceLimitAndAnEnvironmentOfItsOwn) {
    ScratchDir dir;
    const auto temp = dir / "temp";
    fs::create_directories(temp);
    ::setenv("DOVEL_OFFICE_TEST_SECRET", "not for children", 1);
    // $$ is the shell's own process id, so the limits read are those the program was started with.
    // The "---" line divides them from the environment, and both travel back inside the PDF.
    const auto program = dovel_testing::write_script(
        dir / "soffice", "{ printf '%%PDF-1.4\n'; grep 'Max address space' /proc/$$/limits; echo ---; env; } > "
                         "\"${11}/document.pdf\"; exit 0");
    auto r = dovel_create::office::office_to_pdf("a.docx", bytes_of("PK"), stand_in(program, temp));
    ::unsetenv("DOVEL_OFFICE_TEST_SECRET");
    ASSERT_TRUE(r) << r.error().message();
    const std::string seen(r->begin(), r->end());
    // The two numbers are the soft and the hard limit, each 2 GiB (2 × 1024³ bytes). With the hard
    // one equal, the program can't raise its own soft limit past it.
    EXPECT_TRUE(std::regex_search(seen, std::regex("Max address space +2147483648 +2147483648 +bytes"))) << seen;
    // The 4 skips the marker and its line break.
    const std::string env = seen.substr(seen.find("---\n") + 4);
    std::set<std::string> names;
    std::istringstream lines(env);
    // A line without "=" can only continue a value of several lines, so it names no variable.
    for (std::string line; std::getline(lines, line);)
        if (const auto eq = line.find('='); eq != std::string::npos) names.insert(line.substr(0, eq));
    // An upper bound: a name from this list may be missing, but one outside it fails the test.
    const std::set<std::string> allowed = {"PATH", "LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "TZ", "FONTCONFIG_FILE",
                                           "FONTCONFIG_PATH", "HOME", "TMPDIR", "TMP", "TEMP",
                                           "PWD", "SHLVL", "_"};  // the last three the shell's own
    for (const auto& name : names) EXPECT_TRUE(allowed.contains(name)) << name << " reached the program";
    EXPECT_FALSE(names.contains("DOVEL_OFFICE_TEST_SECRET"));
    // Its home and temporary folder are the work folder, gone after it.
    std::smatch home;
    // The start of a line is required before HOME, so a variable whose name merely ends that way
    // doesn't match. The second group is the value.
    ASSERT_TRUE(std::regex_search(env, home, std::regex("(^|\n)HOME=([^\n]*)")));
    // HOME lies directly under the temporary folder, which is where work folders are made.
    EXPECT_EQ(fs::path(home[2].str()).parent_path(), temp);
    EXPECT_NE(env.find("TMPDIR=" + home[2].str() + "\n"), std::string::npos);
    EXPECT_TRUE(empty_folder(temp));
}

TEST(OfficeStandIns, FailuresBeforeTheStart) {
    ScratchDir dir;
    const auto temp = dir / "tmp";
    fs::create_directories(temp);
    // A file that isn't executable is found but can't be started.
    const auto plain = dir / "soffice";
    // Without an execute bit the search still accepts it, since it asks only for a file, and the
    // failure comes at the start of the program.
    dovel_testing::write_file(plain, "not a program", 0644);
    auto r = dovel_create::office::office_to_pdf("a.ppt", bytes_of("x"), stand_in(plain, temp));
    ASSERT_FALSE(r);
    // The message carries the program's path, the system's error text and its number.
    EXPECT_EQ(r.error().message(), "a.ppt: couldn't start LibreOffice (" + plain.string() +
                                       "): Permission denied (os error 13)");
    EXPECT_TRUE(empty_folder(temp));
    // No temporary folder to make the work folder in.
    const auto program =
        dovel_testing::write_script(dir / "soffice2", std::string(kWritePdf) + "exit 0");
    // The temporary folder itself isn't created when missing; the conversion fails instead.
    r = dovel_create::office::office_to_pdf("a.ppt", bytes_of("x"),
                                            stand_in(program, dir / "missing"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "a.ppt: couldn't make a temporary folder: No such file or directory (os error 2)");
    // A work folder that exists already is an error: it is neither used nor
    // removed, and LibreOffice is not started.
    const auto ran = dir / "ran";
    const auto marking = dovel_testing::write_script(
        dir / "soffice3", "touch '" + ran.string() + "'; " + std::string(kWritePdf) + "exit 0");
    const auto taken = temp / "dovel-office-taken";
    fs::create_directories(taken);
    dovel_testing::write_file(taken / "theirs", "kept");
    // Tried with a folder and with a regular file of that name, because both make the creation of
    // the work folder fail with the same error.
    for (const fs::path& existing : {taken, dir / "soffice2"}) {
        // Called one level below office_to_pdf, which makes up a fresh folder name and so couldn't
        // be led to a taken one.
        auto in_taken = native::convert_in(marking, "docx", bytes_of("x"), existing, Limits{});
        ASSERT_FALSE(in_taken) << existing;
        EXPECT_EQ(in_taken.error(), "couldn't make a temporary folder: File exists (os error 17)")
            << existing;
        // The script's first act is to touch this file, so its absence shows that it wasn't
        // started.
        EXPECT_FALSE(fs::exists(ran)) << existing;
    }
    // The contents matter as much as the folder: a cleanup that removed them would destroy
    // something the conversion didn't create.
    EXPECT_EQ(dovel_testing::read_text(taken / "theirs"), "kept");
    EXPECT_TRUE(fs::is_regular_file(dir / "soffice2"));
    // Cleared away so that the last check can again expect an empty temporary folder.
    fs::remove_all(taken);
    // The working copy can't be written (the file size limit is below it).
    {
        // The limit covers the whole process, so the block holds just this one conversion and the
        // checks come after it.
        const dovel_testing::FileSizeLimit small(1000);
        ASSERT_TRUE(small.ok());
        // 4000 bytes against a limit of 1000, so writing the working copy must fail partway.
        const std::string big(4000, 'x');
        r = dovel_create::office::office_to_pdf("a.ppt", bytes_of(big), stand_in(program, temp));
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "a.ppt: couldn't prepare the conversion: File too large (os error 27)");
    // The work folder existed already when the copy failed, so this shows that it is removed on
    // that path too.
    EXPECT_TRUE(empty_folder(temp));
}

}  // namespace office_test
