// Printing through a real CUPS scheduler: cupsd started in a private folder
// (its own configuration, a socket there, CUPS_SERVER pointing at it) with
// one queue whose backend keeps each job's file. Skipped with a message when
// cupsd or the client programs are missing or the scheduler doesn't start.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/child.h"
#include "trelk/print/cups.h"
#include "trelk/print/sheets/test_pdf.h"
#include "trelk/print/submit.h"

namespace cupsd_test {

namespace fs = std::filesystem;
namespace child = dovel_platform::child;
using namespace std::chrono_literals;

constexpr const char* kCupsd = "/usr/sbin/cupsd";
constexpr const char* kDaemonHelpers = "/usr/lib/cups/daemon";

void write_text(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A scheduler of our own; stopped (with what it started) and its folder
// removed when this ends.
class Scheduler {
public:
    Scheduler() {
        // mkdtemp replaces the X's in the string itself, hence the writable data(). If it fails,
        // dir_ stays empty and daemon_ unset, so running() is false and the destructor has no
        // folder to remove.
        std::string pattern = (fs::temp_directory_path() / "dovel-cupsd-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return;
        dir_ = pattern;
        // The scheduler runs backends as its own unprivileged user.
        fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        // create_directories makes "bin" on the way to "bin/backend"; the symlink and the backend
        // script below both need it.
        for (const char* sub : {"root", "cache", "state", "spool", "log", "bin/backend"})
            fs::create_directories(dir_ / sub);
        fs::create_directory(out_dir());
        // Open to all users because the backend, running as another user, must create and rename
        // files here.
        fs::permissions(out_dir(), fs::perms::all);
        // ServerBin is this folder's "bin", so the scheduler looks for its helper programs there
        // too. The link supplies the installed ones, while "backend" holds nothing but the script
        // written below.
        fs::create_directory_symlink(kDaemonHelpers, dir_ / "bin" / "daemon");
        const std::string d = dir_.string();
        // A Listen value that starts with a slash is a socket path, not a host. The policy asks
        // for no authentication, so lpadmin can add the queue without a password.
        write_text(dir_ / "root" / "cupsd.conf",
                   "Listen " + socket().string() +
                       "\nLogLevel warn\nWebInterface No\nBrowsing No\n<Location />\n  Order allow,deny\n  Allow "
                       "all\n</Location>\n<Policy default>\n  <Limit All>\n    Order allow,deny\n    Allow all\n  "
                       "</Limit>\n</Policy>\n");
        // Spool, state, cache and logs all stay inside the private folder and go away with it;
        // just DataDir names the installed files.
        write_text(dir_ / "root" / "cups-files.conf",
                   "ServerRoot " + d + "/root\nCacheDir " + d + "/cache\nStateDir " + d + "/state\nRequestRoot " + d +
                       "/spool\nTempDir " + d + "/spool\nServerBin " + d +
                       "/bin\nDataDir /usr/share/cups\nErrorLog " + d + "/log/error_log\nAccessLog " + d +
                       "/log/access_log\nPageLog " + d + "/log/page_log\n");
        // The queue's backend: the job's file, kept where the device URI says.
        const fs::path backend = dir_ / "bin" / "backend" / "keep";
        // Called without arguments, a CUPS backend must list its devices. For a job, the sixth
        // argument names the file, or else the data comes on standard input. With DEVICE_URI
        // "keep:/x/out/job.pdf" the script writes "/x/out/job.pdf.part" and then renames it, so a
        // test polling for job.pdf never finds it half written.
        write_text(backend,
                   "#!/bin/sh\nif [ $# -eq 0 ]; then echo 'direct keep \"Unknown\" \"Keep the file\"'; exit 0; fi\n"
                   "out=\"${DEVICE_URI#keep:}\"\nif [ -n \"$6\" ]; then cat \"$6\" > \"$out.part\"; else cat > "
                   "\"$out.part\"; fi\nmv \"$out.part\" \"$out\"\n");
        // write_text creates a plain file without execute permission, and the scheduler has to run
        // this one.
        fs::permissions(backend, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
        // With -f cupsd stays in the foreground, so the child held here is the scheduler itself
        // and not a parent that forks and exits.
        auto started = child::spawn({kCupsd, "-f", "-c", d + "/root/cupsd.conf", "-s", d + "/root/cups-files.conf"},
                                    child::SpawnOptions{.own_group = true});
        if (!started) return;
        daemon_.emplace(std::move(*started));
        // Waits up to 200 x 25 ms = 5 s for the socket. Running out of time is no error here:
        // running() then answers false.
        for (int i = 0; i < 200 && !fs::exists(socket()); ++i) std::this_thread::sleep_for(25ms);
        if (const char* old = std::getenv("CUPS_SERVER")) old_server_ = old;
        ::setenv("CUPS_SERVER", socket().c_str(), 1);
    }
    ~Scheduler() {
        if (old_server_)
            ::setenv("CUPS_SERVER", old_server_->c_str(), 1);
        else
            ::unsetenv("CUPS_SERVER");
        daemon_.reset();  // killed with its group and reaped
        // The daemon goes first because it still writes logs and spool files in the folder. The
        // error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    bool running() const { return daemon_ && fs::exists(socket()); }
    fs::path socket() const { return dir_ / "cups.sock"; }
    fs::path out_dir() const { return dir_ / "out"; }

private:
    fs::path dir_;
    std::optional<child::Child> daemon_;
    std::optional<std::string> old_server_;
};

// True when the program started, gave a status and exited with 0; a missing status counts as
// failure.
bool run_ok(const std::vector<std::string>& argv) {
    auto r = child::run(argv, child::SpawnOptions{.join_error = true, .c_locale = true}, 20s);
    return r && r->status && child::exit_code(*r->status) == 0;
}

std::vector<std::uint8_t> one_page_pdf() {
    trelk_print::sheets::test_pdf::File f;
    f.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    f.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    f.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    // /Size 4 counts object numbers 0 to 3: the free entry 0 and the three objects above.
    const std::string text = f.finish(f.table("/Size 4 /Root 1 0 R"));
    return {text.begin(), text.end()};
}

TEST(Cupsd, PrintsToAQueueOfItsOwn) {
    if (!fs::exists(kCupsd) || !fs::exists(kDaemonHelpers)) GTEST_SKIP() << "cupsd not installed (cups-daemon)";
    for (const char* p : {"lp", "lpstat", "lpoptions", "lpadmin"})
        if (!child::find_on_path(p)) GTEST_SKIP() << p << " not found (cups-client)";
    Scheduler cups;
    if (!cups.running()) GTEST_SKIP() << "the scheduler did not start here";
    const fs::path kept = cups.out_dir() / "job.pdf";
    // After -p, -E enables the queue and lets it accept jobs; placed before -p it would ask for
    // encryption instead. The lookup can be dereferenced because the loop above has found lpadmin.
    ASSERT_TRUE(run_ok({child::find_on_path("lpadmin")->string(), "-p", "Kept", "-E", "-v", "keep:" + kept.string()}));

    trelk_print::cups::Cups system;
    EXPECT_EQ(system.missing_program(), std::nullopt);
    // CUPS_SERVER leads the client programs to the private socket, so the machine's own queues
    // don't show up.
    EXPECT_EQ(system.devices(), (std::vector<std::string>{"Kept"}));
    // lpadmin was not given -d, so this scheduler has no default.
    EXPECT_EQ(system.default_printer(), std::nullopt);
    const auto listed = trelk_print::printer_queues();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "Kept");

    const auto pdf = one_page_pdf();
    trelk_print::Job job;
    job.title = "through cupsd";
    job.printer = "Kept";
    auto r = trelk_print::submit(pdf, job);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(*r, "spooled 1 sheet(s)");
    // submit returns once the job is spooled and the backend runs later, so the file is awaited
    // for up to 400 x 25 ms = 10 s.
    for (int i = 0; i < 400 && !fs::exists(kept); ++i) std::this_thread::sleep_for(25ms);
    ASSERT_TRUE(fs::exists(kept)) << "the queue's backend kept no file";
    // The queue was made without a driver, so no filter converts the job and the bytes must match
    // exactly.
    EXPECT_EQ(read_text(kept), std::string(pdf.begin(), pdf.end()));

    job.printer = "Missing";
    r = trelk_print::submit(pdf, job);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "the printer is not available: Missing (reopen Print to refresh the list)");
}

}  // namespace cupsd_test
