/*
 * Drives the spool front through two scripted printer systems and checks what comes out. On the
 * CUPS side a stub supplies the text of lp, lpstat and lpoptions and records their arguments; on
 * the Windows side OnWindowsRoad installs a fake printer system and a fake ticket provider. A job
 * goes in through submit and is read back from the stub's files or from the fields WindowsRoad
 * fills. Printer system, ticket provider and environment variables are process-wide, so scope
 * guards put them in place and take them out again, and their order of construction matters.
 */
#include "print/spool.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fmt/format.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "trelk/print/cups_stub.h"
#include "trelk/print/platform/printers.h"
#include "trelk/print/platform/ticket_provider.h"

namespace spool_test {

namespace fs = std::filesystem;
using namespace dovel_print::spool;
using trelk_print::Job;
using trelk_print::Printer;
using trelk_print::platform::MediaOption;
using trelk_print::platform::Sent;
using trelk_print::platform::WorkerInput;

// Sets or clears an environment variable for one scope.
class EnvVar {
public:
    // A null value clears the variable, which is how the tests take away the system folder.
    EnvVar(const char* name, const char* value) : name_(name) {
        // The old value is copied before the change, because the pointer getenv returns may stop
        // being valid once setenv or unsetenv runs.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // A variable that did not exist before is removed again rather than left behind as an empty
    // string.
    ~EnvVar() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // The pointer is kept, not the text, so the name has to outlive this object; the tests pass
    // string literals.
    const char* name_;
    std::optional<std::string> old_;
};

// A folder of its own for one test, deleted with its contents at the end of the scope.
struct Folder {
    fs::path path;
    Folder() {
        // mkdtemp writes the final name over the six X characters, so the pattern has to be a
        // writable string. If the call fails, path stays empty.
        std::string pattern = (fs::temp_directory_path() / "dovel-spool-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path = pattern;
    }
    ~Folder() {
        // The error code overload keeps remove_all from throwing a filesystem error out of a
        // destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// A printer system on the Windows road (not CUPS), with a scripted worker.
struct WindowsRoad : trelk_print::platform::Printers {
    // A test can replace this list while default_printer goes on naming Office, which produces a
    // default printer that is no longer available.
    std::vector<std::string> names{"Office"};
    std::optional<Job> job_seen;
    // This and queues_during_job are taken inside print, since the state of the lock during a job
    // can't be seen once submit has returned.
    bool lock_was_held = false;
    std::size_t queues_during_job = 0;
    std::expected<std::vector<std::string>, std::string> devices() override { return names; }
    std::optional<std::string> default_printer() override { return "Office"; }
    std::optional<bool> xps_driver(const Printer&) override { return false; }
    // Starts true and can only fall to false, so one query made without the lock is remembered
    // however many follow.
    bool asked_under_lock = true;
    std::optional<bool> two_sided(const Printer&) override {
        // Getting the lock here means that the caller did not hold it. It is given back at once so
        // that the probe doesn't block later calls.
        if (PRINT_TICKET_PROVIDER.try_lock()) {
            asked_under_lock = false;
            PRINT_TICKET_PROVIDER.unlock();
        }
        return true;
    }
    trelk_print::Result<Sent> print(const WorkerInput& in) override {
        job_seen = in.job;
        lock_was_held = !PRINT_TICKET_PROVIDER.try_lock();
        if (!lock_was_held) PRINT_TICKET_PROVIDER.unlock();
        // Lists the queues from within the running job: if printer_queues waited for the lock that
        // submit holds, the test would hang here.
        queues_during_job = printer_queues().size();
        return Sent{};
    }
};

// Answers with the text in caps whatever printer is asked about, and hands the second ticket of a
// merge back unchanged.
struct FakeProvider : trelk_print::platform::TicketProvider {
    std::string caps;
    std::expected<std::string, std::string> capabilities(std::string_view, std::optional<std::string_view>) override {
        return caps;
    }
    std::expected<std::string, std::string> merge(std::string_view, std::string_view t) override {
        return std::string(t);
    }
};

// The two fakes are registered by address, so this object must stay where it is while in use. The
// destructor body unregisters them before the members themselves are destroyed.
struct OnWindowsRoad {
    WindowsRoad road;
    FakeProvider provider;
    OnWindowsRoad() {
        trelk_print::platform::use_printer_system(&road);
        trelk_print::platform::use_ticket_provider(&provider);
    }
    ~OnWindowsRoad() {
        trelk_print::platform::use_printer_system(nullptr);
        trelk_print::platform::use_ticket_provider(nullptr);
    }
};

// Builds a one-page Letter file whose cross-reference table is right by construction: the length
// of the text is noted just before an object is appended and is that object's offset. The header
// takes 9 bytes, so object 1 is at 0000000009; object 1 takes 49, so object 2 is at 0000000058.
// The result is the same on every call, which lets a test compare spooled bytes with a fresh copy.
std::string minimal_pdf() {
    std::string t = "%PDF-1.7\n";
    const auto o1 = t.size();
    t += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    const auto o2 = t.size();
    t += "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n";
    const auto o3 = t.size();
    t += "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>\nendobj\n";
    const auto x = t.size();
    // Cross-reference entries have a fixed width of 20 bytes, hence the ten-digit offsets and the
    // space before each line end.
    t += fmt::format("xref\n0 4\n0000000000 65535 f \n{:010} 00000 n \n{:010} 00000 n \n{:010} 00000 n \n", o1, o2, o3);
    t += fmt::format("trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", x);
    return t;
}

dovel_cos::bytes::Buffer buffer(const std::string& s) {
    return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
}

// Walks through the states of the system folder in turn: no folder known, a folder found through
// windir, then one found through SystemRoot with a file missing, and at last both files present.
// With no folder known nothing is reported missing, and other tests rely on that to use the
// Windows road.
TEST(SpoolSupport, MissingPrintDll) {
    EnvVar root("SystemRoot", nullptr), windir("windir", nullptr);
    EXPECT_EQ(missing_print_dll(), std::nullopt);
    Folder f;
    fs::create_directories(f.path / "System32");
    {
        EnvVar w("windir", f.path.c_str());
        // Both files are absent at this point, and the first one looked for is the one named.
        EXPECT_EQ(missing_print_dll(), "windows.data.pdf.dll");
    }
    // Declared after root, so it is destroyed first: SystemRoot goes back to unset and then to the
    // value it had before the test.
    EnvVar r("SystemRoot", f.path.c_str());
    std::ofstream(f.path / "System32" / "windows.data.pdf.dll") << "x";
    fs::create_directory(f.path / "System32" / "prntvpt.dll");  // a folder is no file
    EXPECT_EQ(missing_print_dll(), "prntvpt.dll");

    OnWindowsRoad on;
    auto refused = submit(buffer(minimal_pdf()), Job{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "printing needs prntvpt.dll, which this Windows installation lacks; use Save as PDF instead");
    // The refusal comes before the printer system is given the job. The queries below come back
    // empty for the same reason, although the road itself would list Office.
    EXPECT_FALSE(on.road.job_seen);
    EXPECT_TRUE(printers().empty());
    EXPECT_TRUE(printer_queues().empty());
    EXPECT_TRUE(printer_papers("Office").empty());
    EXPECT_EQ(printer_paper_info("Office"), PaperInfo{});
    EXPECT_EQ(two_sided("Office"), std::nullopt);
    EXPECT_EQ(xps_driver("Office"), std::nullopt);
    EXPECT_FALSE(gdi_driver("Office"));

    // The folder has to go first, since a file of the same name can't be created while it exists.
    fs::remove(f.path / "System32" / "prntvpt.dll");
    std::ofstream(f.path / "System32" / "prntvpt.dll") << "x";
    EXPECT_EQ(missing_print_dll(), std::nullopt);
    // The road answers false to xps_driver, and with both files present gdi_driver turns that into
    // true. While a file was missing the driver kind was unknown and the answer was false.
    EXPECT_TRUE(gdi_driver("Office"));
}

TEST(SpoolSupport, MissingCupsProgram) {
    for (const char* gone : {"lp", "lpstat", "lpoptions"}) {
        // A new stub for each round, so exactly one of the three programs is missing at a time.
        trelk_print::cups_stub::Stub stub;
        stub.remove(gone);
        // A queue is on offer, so the empty lists below come from the missing program and not from
        // a lack of printers.
        stub.write("lpstat-e.out", "Office\n");
        auto refused = submit(buffer(minimal_pdf()), Job{});
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().is<PrintError::Print>());
        EXPECT_EQ(refused.error().message(),
                  fmt::format("printing needs {} (CUPS), which this system lacks; use Save as PDF instead", gone));
        EXPECT_TRUE(printers().empty()) << gone;
        EXPECT_TRUE(printer_queues().empty()) << gone;
        EXPECT_TRUE(printer_papers("Office").empty()) << gone;
        EXPECT_EQ(two_sided("Office"), std::nullopt) << gone;
        // Even the programs that are present are not started: the check for missing ones comes
        // before any of them runs.
        EXPECT_FALSE(stub.ran("lp"));
        EXPECT_FALSE(stub.ran("lpstat"));
    }
}

TEST(SpoolPapers, ListRules) {
    const auto opt = [](std::string name, double w, double h) {
        return MediaOption{std::move(name), "", std::pair(w, h), false};
    };
    // The offers cover the rules one by one. The 28.35 pt square is dropped as too small while the
    // 141.732 pt one stays, and the square of 17007.87 pt is dropped as too large. Sizes are
    // rounded to two decimals, so 100.004 becomes 100 and 200.006 becomes 200.01.
    const std::vector<MediaOption> offered = {
        opt("A4", 595.28, 841.89),
        opt("A4", 595.3, 841.9),       // the same within 0.1: once
        opt("A4 wide", 595.28, 841.89),  // another name: kept
        opt("Square 50", 141.732, 141.732),
        opt("Square 10", 28.35, 28.35),
        opt("Six metres", 17007.87, 17007.87),
        opt("Rounded", 100.004, 200.006),
        {"Letter", "Letter", std::nullopt, false},        // sized by the paper table's keyword
        {"Legal", "Legal", std::pair(1.0, 1.0), false},   // the table wins over a stated size
        {"Custom.WIDTHxHEIGHT", "Custom.WIDTHxHEIGHT", std::nullopt, false},  // unsized: left out
    };
    // The result keeps the order of the offers, and of two equal papers the first one stays.
    EXPECT_EQ(paper_list(offered), (std::vector<PrinterPaper>{{"A4", 595.28, 841.89},
                                                               {"A4 wide", 595.28, 841.89},
                                                               {"Square 50", 141.73, 141.73},
                                                               {"Rounded", 100, 200.01},
                                                               {"Letter", 612, 792},
                                                               {"Legal", 612, 1008}}));
    // The product overflows to infinity. NaN makes every ordered comparison false, so a range
    // check that merely rejects values outside its limits would let it through.
    const std::vector<MediaOption> nan = {opt("NaN", std::nan(""), 100), opt("Inf", 1e308 * 10, 100)};
    EXPECT_TRUE(paper_list(nan).empty());
}

TEST(SpoolPapers, DefaultNaming) {
    const std::vector<PrinterPaper> list = {{"Mine", 600, 800}, {"A4", 595.28, 841.89}};
    // The default takes its name from a listed paper of nearly the same size but keeps its own
    // measurements: 595.9 x 842.5 is about 0.6 pt off A4 on both sides and is still called A4.
    EXPECT_EQ(default_paper(list, 595.9, 842.5), (PrinterPaper{"A4", 595.9, 842.5}));
    EXPECT_EQ(default_paper(list, 800.6, 599.2), (PrinterPaper{"Mine", 800.6, 599.2}));   // turned
    // No listed paper fits, so the name comes from the built-in table, and 612.004 is rounded to
    // 612.
    EXPECT_EQ(default_paper(list, 612.004, 1008), (PrinterPaper{"US Legal", 612, 1008}));  // the paper table
    EXPECT_EQ(default_paper(list, 1008.3, 612), (PrinterPaper{"US Legal", 1008.3, 612}));
    EXPECT_EQ(default_paper(list, 700, 700), (PrinterPaper{"", 700, 700}));
    // Just the name is compared, because a NaN width is unequal even to itself and would fail a
    // comparison of whole papers.
    EXPECT_EQ(default_paper({}, std::nan(""), 700).name, "");
}

// The asterisk in the lpoptions text marks the default choice. Custom.WIDTHxHEIGHT has no size and
// is left out, while iso_a4_210x297mm stays beside A4: the size is the same, the name is not.
TEST(SpoolPapers, ThroughCups) {
    trelk_print::cups_stub::Stub stub;
    stub.write("lpstat-e.out", "Office\nLab\n");
    stub.write("lpoptions.out",
               "PageSize/Media Size: Letter *A4 w288h432 Custom.WIDTHxHEIGHT iso_a4_210x297mm\n"
               "Duplex/2-Sided: *None DuplexNoTumble\n");
    const std::vector<PrinterPaper> want = {
        {"Letter", 612, 792}, {"A4", 595.28, 841.89}, {"w288h432", 288, 432}, {"iso_a4_210x297mm", 595.28, 841.89}};
    EXPECT_EQ(printer_papers("Office"), want);
    EXPECT_EQ(stub.args("lpoptions"), (std::vector<std::string>{"-p", "Office", "-l"}));
    const PaperInfo info = printer_paper_info("Office");
    EXPECT_EQ(info.papers, want);
    EXPECT_EQ(info.default_, (PrinterPaper{"A4", 595.28, 841.89}));
    // The stub gives the same lpoptions text for either queue, so Lab has the default of Office.
    EXPECT_EQ(printer_default_paper("Lab"), info.default_);
    EXPECT_EQ(two_sided("Office"), true);
    EXPECT_EQ(xps_driver("Office"), std::nullopt);
    EXPECT_FALSE(gdi_driver("Office"));
    // An unknown queue and an unsized default.
    EXPECT_TRUE(printer_papers("office").empty());
    // Queue names are matched with their case, so lower-case office is not the Office that lpstat
    // lists.
    EXPECT_EQ(two_sided("office"), std::nullopt);
    stub.write("lpoptions.out", "PageSize/Media Size: Letter *Custom.WIDTHxHEIGHT\n");
    EXPECT_EQ(printer_paper_info("Office").default_, std::nullopt);
    // The new text has no Duplex line. For a known queue that means false, whereas an unknown
    // queue gives no answer.
    EXPECT_EQ(two_sided("Office"), false);
    const auto listed = printers();
    ASSERT_EQ(listed.size(), 2u);
    // Lab comes first although lpstat gave Office first, so the position in the result is not that
    // of the program's output.
    EXPECT_EQ(listed[0].name, "Lab");
    EXPECT_EQ(listed[0].two_sided, false);
    // The plain queue list leaves two_sided open instead of asking the printers for it.
    EXPECT_EQ(printer_queues()[1].two_sided, std::nullopt);
}

TEST(SpoolPapers, WindowsRoadFromCapabilities) {
    OnWindowsRoad on;
    // With neither variable set the check for missing files has no folder to look in and lets the
    // queries through on any machine.
    EnvVar root("SystemRoot", nullptr), windir("windir", nullptr);
    const auto option = [](std::string_view name, std::string_view display, int w, int h) {
        std::string body = fmt::format(
            "<psf:ScoredProperty name=\"psk:MediaSizeWidth\"><psf:Value xsi:type=\"xsd:integer\">{}</psf:Value>"
            "</psf:ScoredProperty><psf:ScoredProperty name=\"psk:MediaSizeHeight\"><psf:Value "
            "xsi:type=\"xsd:integer\">{}</psf:Value></psf:ScoredProperty>",
            w, h);
        if (!display.empty())
            body += fmt::format("<psf:Property name=\"psk:DisplayName\"><psf:Value xsi:type=\"xsd:string\">{}"
                                "</psf:Value></psf:Property>",
                                display);
        return fmt::format("<psf:Option name=\"{}\">{}</psf:Option>", name, body);
    };
    // Sizes here are in thousandths of a millimetre: 210000 / 25400 * 72 gives 595.28 pt. A
    // display name is used where there is one, a standard option falls back to its name without
    // the prefix, and the vendor's Odd is named by its size. Tiny comes to 28.35 pt and is
    // dropped.
    on.provider.caps = fmt::format(
        "<psf:PrintCapabilities version=\"1\" "
        "xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
        "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
        "xmlns:ns0=\"urn:vendor\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
        "<psf:Feature name=\"psk:PageMediaSize\">{}{}{}{}</psf:Feature></psf:PrintCapabilities>",
        option("psk:ISOA4", "A4 (210 x 297 mm)", 210000, 297000), option("psk:NorthAmericaLetter", "", 215900, 279400),
        option("ns0:Odd", "", 50000, 50000), option("ns0:Tiny", "", 10000, 10000));
    EXPECT_EQ(printer_papers("Office"), (std::vector<PrinterPaper>{{"A4 (210 x 297 mm)", 595.28, 841.89},
                                                                    {"NorthAmericaLetter", 612, 792},
                                                                    {"141.7 x 141.7 pt", 141.73, 141.73}}));
    // The driver's default paper needs the Windows printer interfaces.
    EXPECT_EQ(printer_paper_info("Office").default_, std::nullopt);
    // The provider would answer for this name too, but the road doesn't list such a printer.
    EXPECT_TRUE(printer_papers("Elsewhere").empty());
}

TEST(SpoolSides, DriverDefaultFromSettingsBlocks) {
    constexpr const char* kInvalid =
        "the printer driver returned an invalid two-sided default; check its printing preferences";
    // Builds a settings block of n bytes: bit 0x10 of byte 73 says that a duplex value is given,
    // and bytes 94 and 95 hold it, low byte first. The size tests keep the writes inside short
    // blocks.
    const auto block = [](std::size_t n, bool flag, std::uint16_t duplex) {
        std::vector<std::uint8_t> b(n, 0);
        if (n >= 76 && flag) b[73] = 0x10;
        if (n >= 96) {
            b[94] = static_cast<std::uint8_t>(duplex);
            b[95] = static_cast<std::uint8_t>(duplex >> 8);
        }
        return b;
    };
    struct Case {
        std::size_t size;
        bool flag;
        std::uint16_t duplex;
        std::optional<DriverSides> want;  // none: invalid
    };
    // A block needs 76 bytes to hold the flag and, when the flag is set, 96 to hold the value, so
    // 75 and 95 are invalid. Values 1 to 3 are accepted and 0 and 4 are not. Without the flag the
    // value isn't looked at, so 7 gives NotSet.
    const Case cases[] = {
        {0, false, 0, std::nullopt},   {75, false, 0, std::nullopt},  {76, false, 0, DriverSides::NotSet},
        {95, true, 0, std::nullopt},   {96, true, 1, DriverSides::OneSided}, {96, true, 2, DriverSides::LongEdge},
        {220, true, 3, DriverSides::ShortEdge}, {220, true, 0, std::nullopt}, {220, true, 4, std::nullopt},
        {220, false, 7, DriverSides::NotSet},
    };
    for (const auto& c : cases) {
        auto got = duplex_default(block(c.size, c.flag, c.duplex));
        if (c.want) {
            ASSERT_TRUE(got) << c.size;
            EXPECT_EQ(*got, *c.want) << c.size;
        } else {
            ASSERT_FALSE(got) << c.size;
            EXPECT_EQ(got.error(), kInvalid);
        }
    }
}

TEST(SpoolSubmit, WindowsRoadLockAndDriverSides) {
    OnWindowsRoad on;
    EnvVar root("SystemRoot", nullptr), windir("windir", nullptr);
    Job job;
    job.title = "t";
    auto r = submit(buffer(minimal_pdf()), job);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "spooled 1 sheet(s)");
    // The whole submission runs under the front's lock; queue lists don't
    // wait for it.
    EXPECT_TRUE(on.road.lock_was_held);
    // One queue was listed from inside print while the lock was held.
    EXPECT_EQ(on.road.queues_during_job, 1u);
    // Queries that ask printers hold it too.
    EXPECT_EQ(printers().size(), 1u);
    EXPECT_EQ(two_sided("Office"), true);
    EXPECT_TRUE(on.road.asked_under_lock);
    // No printer named and no driver default printer: the job goes as it is.
    ASSERT_TRUE(on.road.job_seen);
    EXPECT_EQ(on.road.job_seen->printer, std::nullopt);
    EXPECT_EQ(on.road.job_seen->sides, Job::kSidesNotGiven);
    // A named printer whose driver settings can't be read: sides stay
    // unspecified.
    job.printer = "Office";
    ASSERT_TRUE(submit(buffer(minimal_pdf()), job));
    EXPECT_EQ(on.road.job_seen->printer, "Office");
    EXPECT_EQ(on.road.job_seen->sides, Job::kSidesNotGiven);
    job.printer.reset();
    // Library errors come back as print errors with the library's text.
    on.road.names = {"Lab"};
    r = submit(buffer(minimal_pdf()), job);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<PrintError::Print>());
    EXPECT_EQ(r.error().message(), "the printer is not available: Office (reopen Print to refresh the list)");
    EXPECT_FALSE(submit(nullptr, job));
}

TEST(SpoolSubmit, ThroughCupsWithoutSides) {
    trelk_print::cups_stub::Stub stub;
    stub.write("lpstat-e.out", "Office\n");
    stub.write("lpstat-d.out", "system default destination: Office\n");
    stub.write("lp.out", "request id is Office-1 (1 file(s))\n");
    Job job;
    job.title = "report";
    auto r = submit(buffer(minimal_pdf()), job);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "spooled 1 sheet(s)");
    const auto args = stub.args("lp");
    // A job that gives no sides must not carry a sides option, since that would override the
    // queue's own setting.
    for (const auto& a : args) EXPECT_EQ(a.find("sides="), std::string::npos) << a;
    EXPECT_EQ(stub.read("spool.pdf"), minimal_pdf());
}

}  // namespace spool_test
