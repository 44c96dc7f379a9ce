/*
 * Checks submission from two sides: against FakeSystem, a printer system in memory whose worker
 * records its input in Seen, and, in through_cups, against the CUPS worker with stub programs in
 * place of the real ones. The tests build small PDFs with pdf() and compare result and error
 * texts. Installed and CupsSetup point TMPDIR at a folder of their own, so a test can see whether
 * a submission left something behind. TMPDIR and the installed printer system belong to the whole
 * process, so two of these tests running at once in one process would disturb each other.
 */
#include "trelk/print/submit.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/thread.h"
#include "trelk/print/cups.h"
#include "trelk/print/cups_stub.h"
#include "trelk/print/platform/printers.h"
#include "trelk/print/progress.h"
#include "trelk/print/sheets/plan.h"
#include "trelk/print/sheets/test_pdf.h"
#include "trelk/print/windows.h"

namespace submit_test {

namespace fs = std::filesystem;
using namespace trelk_print;
using platform::Sent;
using platform::WorkerInput;

// The defaults are one upright US Letter page in points, so an empty pair of braces in a test's
// list stands for such a page.
struct PageSpec {
    double w = 612, h = 792;
    int rotate = 0;
    const char* annots = nullptr;  // the /Annots value, written as is
};

// A print-ready PDF with one page for each entry.
std::vector<std::uint8_t> pdf(const std::vector<PageSpec>& pages) {
    sheets::test_pdf::File f;
    std::string kids;
    // Object 1 is the catalog and object 2 the page tree, so page i is object 3 + i; these
    // references must match the numbers given to the pages below.
    for (std::size_t i = 0; i < pages.size(); ++i) kids += fmt::format("{} 0 R ", 3 + i);
    f.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    f.obj(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size()));
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto& p = pages[i];
        std::string extra = p.rotate ? fmt::format(" /Rotate {}", p.rotate) : "";
        if (p.annots) extra += fmt::format(" /Annots {}", p.annots);
        f.obj(static_cast<std::uint32_t>(3 + i),
              fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}]{} >>", p.w, p.h, extra));
    }
    // The table comes after the last object, and the position it returns is what startxref must
    // give. /Size also counts object 0: two pages use objects 1 to 4, so it is 3 + 2 = 5.
    const auto at = f.table(fmt::format("/Size {} /Root 1 0 R", 3 + pages.size()));
    f.text += fmt::format("startxref\n{}\n%%EOF\n", at);
    return {f.text.begin(), f.text.end()};
}

// What the worker saw, copied out on its own thread.
struct Seen {
    Printer printer;
    fs::path spool_path;
    Job job;
    double paper_width = 0, paper_height = 0;
    std::uint32_t sheet_count = 0;
    bool landscape = false;
    std::size_t bytes = 0;
    std::string thread_name;
    bool folder_private = false;
};

// The answers are plain fields that a test overwrites before it submits. Untouched, they describe
// two printers, "Office" (the default) and "Lab", and a worker that succeeds at once.
struct FakeSystem : platform::Printers {
    std::expected<std::vector<std::string>, std::string> listed = std::vector<std::string>{"Office", "Lab"};
    std::optional<std::string> default_name = "Office";
    std::optional<bool> two_sided_answer = true;
    std::vector<std::string> two_sided_asked;
    std::function<Result<Sent>(const WorkerInput&)> worker = [](const WorkerInput&) { return Sent{}; };
    std::optional<Seen> seen;
    int workers = 0;

    std::expected<std::vector<std::string>, std::string> devices() override { return listed; }
    std::optional<std::string> default_printer() override { return default_name; }
    // One printer says yes and the other no, so a test can tell a real "no" from no answer.
    std::optional<bool> xps_driver(const Printer& d) override { return d.name == "Office"; }
    std::optional<bool> two_sided(const Printer& d) override {
        two_sided_asked.push_back(d.name);
        return two_sided_answer;
    }
    // Runs on the job's thread and writes these fields without a lock; the tests read them after
    // submit has returned.
    Result<Sent> print(const WorkerInput& in) override {
        ++workers;
        Seen s{in.printer, in.spool_path, in.job, in.paper_width, in.paper_height, in.sheet_count, in.landscape,
               in.bytes.size(), {}, false};
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        s.thread_name = name;
        struct stat st {};
        // The folder's mode has to be read here, while the job runs, because the folder is gone
        // once submit returns. Only exactly 0700 counts: access for the owner and nobody else.
        s.folder_private = ::stat(in.spool_path.parent_path().c_str(), &st) == 0 && (st.st_mode & 0777) == 0700;
        // Stored before the test's own worker is called, so the record is there even when that
        // worker throws.
        seen = s;
        return worker(in);
    }
};

// The fake in place, and TMPDIR a private folder, for one test.
struct Installed {
    FakeSystem fake;
    fs::path tmp;
    std::string old_tmp;
    bool had_tmp = false;
    Installed() {
        // The folder is made before TMPDIR changes, because temp_directory_path reads that
        // variable. mkdtemp replaces the six X characters in this string in place, which is why
        // the string itself becomes the path.
        std::string pattern = (fs::temp_directory_path() / "dovel-submit-XXXXXX").string();
        if (::mkdtemp(pattern.data())) tmp = pattern;
        if (const char* t = std::getenv("TMPDIR")) {
            had_tmp = true;
            old_tmp = t;
        }
        ::setenv("TMPDIR", tmp.c_str(), 1);
        platform::use_printer_system(&fake);
    }
    // The fake is taken out first, since it is a member and dies with this object. A TMPDIR that
    // was not set before is removed, not set to an empty value. The error code keeps remove_all
    // from throwing out of a destructor.
    ~Installed() {
        platform::use_printer_system(nullptr);
        if (had_tmp)
            ::setenv("TMPDIR", old_tmp.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        std::error_code ec;
        fs::remove_all(tmp, ec);
    }
    bool tmp_empty() const { return fs::is_empty(tmp); }
};

// With no printer given, the job goes to the default one. The upper-case ending of the title lets
// the tests see it come out as ".pdf".
Job job_for(std::optional<std::string> printer = std::nullopt) {
    Job j;
    j.title = "Quarterly report.PDF";
    j.printer = std::move(printer);
    return j;
}

TEST(SpoolFileName, Table) {
    // The rows show the rules. An ending of .pdf or .PDF is dropped before ".pdf" is added, but
    // .Pdf stays and gets a second one. Device names that Windows reserves get a leading
    // underscore whatever their case, judged by the part before the first dot without trailing
    // spaces; COM10 is not such a name. Refused characters, tabs and the emoji become one
    // underscore each, as does each broken UTF-8 byte, while letters and digits of other scripts
    // stay. Nothing left gives "Print".
    const std::pair<std::string, std::string> cases[] = {
        {"Quarterly report.PDF", "Quarterly report.pdf"},
        {"a/b:c?.pdf", "a_b_c_.pdf"},
        {"...", "Print.pdf"},
        {"con", "_con.pdf"},
        {"Lpt1.final", "_Lpt1.final.pdf"},
        {"COM10", "COM10.pdf"},
        {"nul .txt", "_nul .txt.pdf"},
        {"aux", "_aux.pdf"},
        {"report.Pdf", "report.Pdf.pdf"},
        {"  lead and trail. . ", "lead and trail.pdf"},
        {"", "Print.pdf"},
        {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xD9\xA3 \xE2\x85\xA7", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xD9\xA3 \xE2\x85\xA7.pdf"},
        {"tab\there\xF0\x9F\x98\x80", "tab_here_.pdf"},
        {"bad\xFF\xC3", "bad__.pdf"},
        {"a\"b<c>d|e*f", "a_b_c_d_e_f.pdf"},
    };
    for (const auto& [title, name] : cases) EXPECT_EQ(spool_file_name(title), name) << title;
    // The limit applies to the title's part alone; ".pdf" is added on top of it.
    EXPECT_EQ(spool_file_name(std::string(150, 'x')), std::string(100, 'x') + ".pdf");
    // A hundred characters, not bytes.
    std::string accents;
    for (int i = 0; i < 150; ++i) accents += "\xC3\xA9";
    // Each accented letter takes two bytes in UTF-8, so 100 of them are 200 bytes, and ".pdf" adds
    // 4.
    EXPECT_EQ(spool_file_name(accents).size(), 200u + 4u);
    EXPECT_EQ(spool_file_name(std::string(1'000'000, 'z')).size(), 104u);
}

TEST(PrinterLists, SortedUniqueAndMarked) {
    Installed in;
    // Eight entries become five: the blank and the empty name are dropped and the second "Office"
    // is merged, while " Office" keeps its space and is a printer of its own.
    in.fake.listed = std::vector<std::string>{"b", "B", "a", "Office", "   ", "", "Office", " Office"};
    in.fake.default_name = "b";
    const auto all = printers();
    std::vector<std::string> names;
    for (const auto& p : all) names.push_back(p.name);
    // The order is by byte value: the space first, then capitals, then small letters, so "a" comes
    // after "Office".
    EXPECT_EQ(names, (std::vector<std::string>{" Office", "B", "Office", "a", "b"}));
    // Every device was asked, those dropped too.
    EXPECT_EQ(in.fake.two_sided_asked.size(), 8u);
    for (const auto& p : all) {
        // The default is matched by its exact name, so "b" is marked and "B" is not.
        EXPECT_EQ(p.default_, p.name == "b") << p.name;
        EXPECT_EQ(p.two_sided, true);
    }
    in.fake.two_sided_asked.clear();
    const auto queues = printer_queues();
    EXPECT_EQ(queues.size(), 5u);
    EXPECT_TRUE(in.fake.two_sided_asked.empty());
    // This tests that there is no answer at all; an optional that held false would count as true
    // here.
    for (const auto& p : queues) EXPECT_FALSE(p.two_sided);
    in.fake.default_name = "";
    for (const auto& p : printer_queues()) EXPECT_FALSE(p.default_);
    // A failed listing reaches the caller as an empty list, with no error to tell it from a system
    // without printers.
    in.fake.listed = std::unexpected(std::string("Failed to enum printer device"));
    EXPECT_TRUE(printers().empty());
    EXPECT_TRUE(printer_queues().empty());
}

TEST(PrinterLists, SpoolerListAsksEveryDevice) {
    Installed in;
    in.fake.listed = std::vector<std::string>{"Office", "   ", ""};
    int asked = 0;
    // The first question is answered yes and later ones no. The result holds "Office" alone, but
    // the count of 3 shows that the two blank names were asked about before they were dropped.
    auto l = windows::spooler_list([&](const Printer&) -> std::optional<bool> { return ++asked == 1; });
    ASSERT_TRUE(l);
    EXPECT_EQ(*l, (windows::Answered{{"Office", true}}));
    EXPECT_EQ(asked, 3);
}

TEST(PrinterQuestions, ExactNamesOnly) {
    Installed in;
    EXPECT_EQ(two_sided("Office"), true);
    EXPECT_EQ(two_sided("office"), std::nullopt);
    EXPECT_EQ(xps_driver("Office"), true);
    // False is the printer's own answer; a name with one more space finds no printer, and so gives
    // no answer.
    EXPECT_EQ(xps_driver("Lab"), false);
    EXPECT_EQ(xps_driver("Lab "), std::nullopt);
    in.fake.listed = std::unexpected(std::string("no"));
    EXPECT_EQ(two_sided("Office"), std::nullopt);
    EXPECT_EQ(xps_driver("Office"), std::nullopt);
}

TEST(Submit, RefusalsBeforeTheWorkerInOrder) {
    Installed in;
    const auto one = pdf({{}});
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::function<void(FakeSystem&, Job&)> setup;
        std::string error;
    };
    const std::string garbage = "not a pdf";
    // The expected texts for an unreadable file and for mixed sizes are taken from the reader and
    // the planner themselves, so the test checks that submit passes them on unchanged.
    auto not_pdf = sheets::read(sheets::test_pdf::bytes(garbage));
    ASSERT_FALSE(not_pdf);
    // Two bare sheets, 612 x 792 and 595 x 842, the same sizes as the pages of the "mixed sizes"
    // case below.
    auto mixed_plan = sheets::plan({[] {
                                        sheets::Sheet s;
                                        s.crop_box = s.media_box = {0, 0, 612, 792};
                                        return s;
                                    }(),
                                    [] {
                                        sheets::Sheet s;
                                        s.crop_box = s.media_box = {0, 0, 595, 842};
                                        return s;
                                    }()},
                                   612, 792, false, 0);
    ASSERT_FALSE(mixed_plan);
    const Case cases[] = {
        {"unreadable", {garbage.begin(), garbage.end()}, nullptr, not_pdf.error().text},
        {"annotations shown on screen", pdf({{}, {612, 792, 0, "[<< /Subtype /Text /F 0 >>]"}}), nullptr,
         "flatten annotation print visibility into page content before native Windows printing; nothing was sent"},
        {"mixed sizes", pdf({{}, {595, 842}}), nullptr, mixed_plan.error()},
        {"no devices", one, [](FakeSystem& f, Job&) { f.listed = std::unexpected(std::string("x")); },
         "Failed to enum printer device"},
        {"no default", one, [](FakeSystem& f, Job&) { f.default_name.reset(); },
         "there is no default printer; choose a printer"},
        {"empty default", one, [](FakeSystem& f, Job&) { f.default_name = ""; },
         "there is no default printer; choose a printer"},
        {"unknown printer", one, [](FakeSystem&, Job& j) { j.printer = "office"; },
         "the printer is not available: office (reopen Print to refresh the list)"},
    };
    for (const auto& c : cases) {
        // A setup changes the shared fake, so its list and default name are put back from a new
        // one before each case; otherwise a failed listing would hide the refusals that come after
        // it.
        FakeSystem fresh;
        in.fake.listed = fresh.listed;
        in.fake.default_name = fresh.default_name;
        Job job = job_for();
        if (c.setup) c.setup(in.fake, job);
        auto r = submit(c.bytes, job);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().text, c.error) << c.what;
        // The count is never reset, so zero here also covers the cases before this one.
        EXPECT_EQ(in.fake.workers, 0) << c.what;
        EXPECT_TRUE(in.tmp_empty()) << c.what;
    }
    // Print-only annotations and shrinking let mixed sizes through.
    Job shrink = job_for();
    shrink.shrink_to_fit = true;
    EXPECT_TRUE(submit(pdf({{612, 792, 0, "[<< /Subtype /Text /F 4 >>]"}, {595, 842}}), shrink));
    // The refused cases started no worker, so this submission accounts for the one that is
    // counted.
    EXPECT_EQ(in.fake.workers, 1);
}

TEST(Submit, WorkerInputsThreadAndFolder) {
    Installed in;
    // A quarter turn shows a 612 x 792 page as 792 x 612, and the paper size and landscape flag
    // below follow the page as displayed.
    const auto bytes = pdf({{612, 792, 90}, {612, 792, 90}});
    Job job = job_for();
    job.copies = 3;
    job.options = {{"media", "Letter"}};
    auto r = submit(bytes, job);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(*r, "spooled 2 sheet(s)");
    ASSERT_TRUE(in.fake.seen);
    const Seen& s = *in.fake.seen;
    EXPECT_EQ(s.printer.name, "Office");  // the default printer
    EXPECT_EQ(s.job.copies, 3u);
    EXPECT_EQ(s.job.options, job.options);
    EXPECT_EQ(s.paper_width, 792);
    EXPECT_EQ(s.paper_height, 612);
    EXPECT_TRUE(s.landscape);
    EXPECT_EQ(s.sheet_count, 2u);
    EXPECT_EQ(s.bytes, bytes.size());
    EXPECT_EQ(s.thread_name, "print job");
    EXPECT_TRUE(s.folder_private);
    EXPECT_EQ(s.spool_path.filename(), "Quarterly report.pdf");
    EXPECT_EQ(s.spool_path.parent_path().parent_path(), in.tmp);
    const std::string folder = s.spool_path.parent_path().filename().string();
    // "trelk-print-" has 12 characters and the random part 6, which makes 18.
    EXPECT_EQ(folder.size(), 18u);
    EXPECT_EQ(folder.rfind("trelk-print-", 0), 0u);
    EXPECT_TRUE(in.tmp_empty());

    // A named printer, portrait.
    job.printer = "Lab";
    ASSERT_TRUE(submit(pdf({{612, 792}}), job));
    EXPECT_EQ(in.fake.seen->printer.name, "Lab");
    EXPECT_FALSE(in.fake.seen->landscape);
}

TEST(Submit, OutcomesAndWorkerFailures) {
    Installed in;
    const auto four = pdf({{}, {}, {}, {}});
    struct Case {
        const char* what;
        std::function<Result<Sent>(const WorkerInput&)> worker;
        Result<std::string> want;
    };
    // A repeat, several jobs and a plain success each have their own wording. An error from the
    // worker reaches the caller as it is, while an exception on the job's thread, which would end
    // the process if it escaped, is turned into a fixed message.
    const Case cases[] = {
        {"repeat", [](const WorkerInput&) { return Sent{sheets::Repeat{3, false}, 1}; },
         "spooled 4 sheet(s) 3 times, collated"},
        {"jobs", [](const WorkerInput&) { return Sent{std::nullopt, 3}; },
         "spooled 4 sheet(s) as 3 jobs, one per collated copy"},
        {"one", [](const WorkerInput&) { return Sent{}; }, "spooled 4 sheet(s)"},
        {"error", [](const WorkerInput&) -> Result<Sent> { return std::unexpected(Error{"DXGI print context error"}); },
         std::unexpected(Error{"DXGI print context error"})},
        {"fault", [](const WorkerInput&) -> Result<Sent> { throw std::runtime_error("boom"); },
         std::unexpected(Error{"the print job stopped unexpectedly; check the printer's queue before printing again"})},
    };
    for (const auto& c : cases) {
        in.fake.worker = c.worker;
        EXPECT_EQ(submit(four, job_for()), c.want) << c.what;
        EXPECT_TRUE(in.tmp_empty()) << c.what;
    }
    // With thread starts failing, the worker never runs, yet the temporary folder has been dealt
    // with all the same.
    dovel_platform::thread::fail_starts_for_tests(true);
    auto r = submit(four, job_for());
    // Turned off before the assertions, since a failed ASSERT leaves the test at once and later
    // tests would then be unable to start a thread.
    dovel_platform::thread::fail_starts_for_tests(false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text.rfind("the print job could not be started: ", 0), 0u);
    EXPECT_TRUE(in.tmp_empty());
}

TEST(Submit, ProgressReachesTheCallerInOrder) {
    Installed in;
    // Plays two jobs of three sheets, with totals over both. Each job opens by repeating the count
    // reached so far, so the second one starts at 3 x 1 = 3 and the caller hears {3, 6} twice.
    in.fake.worker = [](const WorkerInput& w) {
        const std::uint32_t n = 3, jobs = 2;
        for (std::uint32_t j = 0; j < jobs; ++j) {
            w.progress->send({n * j, n * jobs});
            for (std::uint32_t i = 0; i < n; ++i) w.progress->send({n * j + i + 1, n * jobs});
        }
        return Sent{std::nullopt, jobs};
    };
    std::vector<Progress> got;
    const auto caller = std::this_thread::get_id();
    bool other_thread = false;
    auto r = submit_with_progress(pdf({{}, {}, {}}), job_for(), [&](std::uint32_t done, std::uint32_t total) {
        // The flag only ever turns on, so one call on another thread is enough to fail the check.
        other_thread |= std::this_thread::get_id() != caller;
        got.push_back({done, total});
    });
    ASSERT_TRUE(r);
    EXPECT_FALSE(other_thread);
    EXPECT_EQ(got, (std::vector<Progress>{{0, 6}, {1, 6}, {2, 6}, {3, 6}, {3, 6}, {4, 6}, {5, 6}, {6, 6}}));
    // A callback that throws stops hearing; the job still ends.
    int calls = 0;
    // The worker sends eight messages, but the callback throws on the first and is not called
    // again. The submission still succeeds, so the sends after that did not block the job.
    r = submit_with_progress(pdf({{}, {}, {}}), job_for(), [&](std::uint32_t, std::uint32_t) {
        ++calls;
        throw std::runtime_error("stop");
    });
    EXPECT_TRUE(r);
    EXPECT_EQ(calls, 1);
}

TEST(ProgressChannelTest, HoldsOneMessage) {
    ProgressChannel channel;
    std::atomic<int> sent{0};
    // The channel and the counter are declared before the thread, so they outlive it: the jthread
    // joins when it is destroyed, which happens first.
    std::jthread sender([&] {
        for (std::uint32_t i = 0; i < 3; ++i) {
            channel.send({i, 3});
            ++sent;
        }
        // Closing is what ends the receiving loop below. The last message is still delivered, as
        // the 2 in the list shows.
        channel.close();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sent.load(), 1);  // the second waits for the first to be taken
    std::vector<std::uint32_t> got;
    while (auto p = channel.receive()) got.push_back(p->done);
    EXPECT_EQ(got, (std::vector<std::uint32_t>{0, 1, 2}));
    ProgressChannel gone;
    // Once the receiving side has hung up, a send returns false at once; if it waited, nobody
    // would ever take the message.
    gone.hang_up();
    EXPECT_FALSE(gone.send({1, 1}));
}

// The CUPS worker against stub programs.
namespace through_cups {

using trelk_print::cups_stub::Stub;

// Installs no fake, so submissions go through the platform's own printer system, which runs the
// stub programs and reads these prepared answers.
struct CupsSetup {
    Stub stub;
    std::string old_tmp;
    fs::path tmp;
    CupsSetup() {
        // The second queue's name starts with a dash and holds a space and both kinds of quotes,
        // so it would be split or misread if it passed through a shell.
        stub.write("lpstat-e.out", "Office\n-dash 'q\"\n");
        stub.write("lpstat-d.out", "system default destination: Office\n");
        stub.write("lp.out", "request id is Office-7 (1 file(s))\n");
        // The temporary folder lies inside the stub's folder, so a test can reach its files
        // through the stub with a "tmp/" path.
        tmp = stub.dir() / "tmp";
        fs::create_directory(tmp);
        if (const char* t = std::getenv("TMPDIR")) old_tmp = t;
        ::setenv("TMPDIR", tmp.c_str(), 1);
    }
    ~CupsSetup() {
        if (old_tmp.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", old_tmp.c_str(), 1);
    }
};

TEST(SubmitCups, SendsTheSpoolFileThroughLp) {
    CupsSetup s;
    const auto bytes = pdf({{}, {}});
    Job job = job_for("-dash 'q\"");
    job.title = "-lead \"quoted\" name.pdf";
    job.collate = true;
    job.copies = 2;
    job.options = {{"media", "Letter"}};
    std::vector<Progress> got;
    auto r = submit_with_progress(bytes, job, [&](std::uint32_t d, std::uint32_t t) { got.push_back({d, t}); });
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(*r, "spooled 2 sheet(s)");
    // `lp` takes the whole file in one go, so there is one message, with both sheets done, and no
    // count sheet by sheet.
    EXPECT_EQ(got, (std::vector<Progress>{{2, 2}}));
    auto args = s.stub.args("lp");
    // Five options with a value each make 10 arguments, and the spool file's path is the eleventh.
    ASSERT_EQ(args.size(), 11u);
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 10),
              (std::vector<std::string>{"-d", "-dash 'q\"", "-n", "2", "-o", "collate=true", "-o",
                                        "media=\"Letter\"", "-t", "-lead \"quoted\" name.pdf"}));
    // The title after -t keeps its quotes, but the file's name gets underscores for them.
    EXPECT_EQ(fs::path(args[10]).filename(), "-lead _quoted_ name.pdf");
    EXPECT_TRUE(fs::path(args[10]).is_absolute());  // never read as an option
    const std::string spooled = s.stub.read("spool.pdf");
    EXPECT_EQ(spooled, std::string(bytes.begin(), bytes.end()));  // nothing to change: sent as given
    EXPECT_TRUE(fs::is_empty(s.tmp));
}

TEST(SubmitCups, TurnedSheetsAndRefusals) {
    CupsSetup s;
    // The second sheet must turn: the spool file is the PDF plus an update.
    const auto bytes = pdf({{612, 792}, {792, 612}});
    auto r = submit(bytes, job_for());
    ASSERT_TRUE(r) << r.error().text;
    const std::string spooled = s.stub.read("spool.pdf");
    ASSERT_GT(spooled.size(), bytes.size());
    // The given bytes must stay unchanged at the front, because an update to a PDF is appended and
    // refers back to positions in them.
    EXPECT_EQ(spooled.substr(0, bytes.size()), std::string(bytes.begin(), bytes.end()));

    // The stub now exits with 1, and the text it prints becomes the end of the error message.
    s.stub.write("lp.out", "lp: The printer or class does not exist.\n");
    s.stub.write("lp.exit", "1");
    r = submit(pdf({{}}), job_for());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "the printer did not take the job: lp: The printer or class does not exist.");
    EXPECT_TRUE(fs::is_empty(s.tmp));

    // Cancelled before sending: no lp run.
    s.stub.forget("lp");
    // The request is made before the submission starts, so the outcome doesn't depend on timing.
    Cancel cancel;
    cancel.request();
    r = submit_cancellable(pdf({{}}), job_for(), nullptr, cancel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "the print job was cancelled before anything was sent to the printer");
    EXPECT_FALSE(s.stub.ran("lp"));
}

TEST(SubmitCups, LongTitlesAndASlowLp) {
    CupsSetup s;
    Job job = job_for();
    job.title = std::string(1'000'000, 'x');
    ASSERT_TRUE(submit(pdf({{}}), job));
    const auto args = s.stub.args("lp");
    ASSERT_GE(args.size(), 2u);
    // The title for `lp` and the spool file's name are cut separately, each to its own limit.
    EXPECT_EQ(args[args.size() - 2], std::string(cups::kMaxTitle, 'x'));
    EXPECT_EQ(fs::path(args.back()).filename(), std::string(100, 'x') + ".pdf");

    // The stub sleeps for 30 seconds, far beyond this limit of 300 milliseconds, so the submission
    // ends by the limit, and the folder must be removed in that case as well.
    cups::set_run_limit_for_tests(std::chrono::milliseconds(300));
    s.stub.install("lp", "sleep 30\n");
    auto r = submit(pdf({{}}), job_for());
    cups::set_run_limit_for_tests(std::chrono::milliseconds(0));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "the printer did not take the job: lp gave no answer in time");
    EXPECT_TRUE(fs::is_empty(s.tmp));
}

TEST(SubmitCups, ExistingSpoolFileIsAnError) {
    CupsSetup s;
    const auto bytes = pdf({{}});
    auto sheets = sheets::read(bytes);
    ASSERT_TRUE(sheets);
    const auto taken = s.tmp / "taken.pdf";
    s.stub.write("tmp/taken.pdf", "old");
    // The worker is called directly, because submit makes a new folder for each job, where the
    // name could not already be taken.
    WorkerInput in;
    in.printer = Printer{"Office", false, std::nullopt};
    in.spool_path = taken;
    // A pointer to the local result, which therefore has to stay alive until print returns.
    in.sheets = &*sheets;
    in.bytes = bytes;
    in.paper_width = 612;
    in.paper_height = 792;
    in.sheet_count = 1;
    auto r = cups::Cups().print(in);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text.rfind("the print job could not be written: ", 0), 0u);
    EXPECT_FALSE(s.stub.ran("lp"));
    // The old content is still there, so the file was neither emptied nor overwritten before the
    // error.
    EXPECT_EQ(s.stub.read("tmp/taken.pdf"), "old");
}

}  // namespace through_cups

}  // namespace submit_test
