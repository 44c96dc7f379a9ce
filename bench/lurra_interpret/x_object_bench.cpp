// Form XObjects and optional content on generated files, to the null device:
// - a page of 100,000 `Do`s of one form whose content is 1 KB, Flate
//   compressed, beside `mutool draw -F txt` on the same file in the same run
//   (processor time of the child, as the machine is shared);
// - a page of 100,000 marked-content sections naming one membership
//   dictionary of 10,000 groups, beside the same page naming one group;
// - the peak memory the interpretation adds for 10,000 and 100,000 `Do`s.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "lurra/interpret/interpret/page_driver.h"
#include "lurra/syntax/open_doc.h"
#include "lurra/syntax/page/content_reader.h"
#include "lurra/syntax/pdf.h"
#include "testing/corpus.h"

namespace {

using namespace lurra_interpret;

// Generates PDF files in memory, opens them and times the interpretation of their single page.
// do_file and ocmd_file write the text, open() parses it and reads the page content in full, and
// run_page interprets that content with a new context. Opening thus stays outside the timed loops,
// which hold nothing but run_page. The mutool benchmark writes the same form file to disk, and the
// memory benchmark repeats generation, opening and one run in a forked child.
constexpr int kDos = 100'000;
constexpr int kGroups = 10'000;
constexpr int kSections = 100'000;

// The form's content: about 1 KB of paths.
std::string form_content() {
    std::string s;
    // Ends after 31 lines, at 1,009 bytes. The 5-unit squares move by at most 16 and 12, so they
    // reach no further than (21, 17) and stay inside the form's 50 by 50 BBox.
    for (int k = 0; s.size() < 1000; ++k)
        s += "q 1 0 0 1 " + std::to_string(k % 17) + " " + std::to_string(k % 13) + " cm 0 0 5 5 re f Q\n";
    return s;
}

std::string do_file(int dos) {
    lurra_syntax::testing::FileText f;
    f.catalog("3 0 R", 1);
    f.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
             "/Resources << /XObject << /F 5 0 R >> >> >>");
    std::string content;
    // Six bytes for each Do, so 100,000 of them make 600,000 bytes of page content, all naming
    // object 5 through /F.
    for (int k = 0; k < dos; ++k) content += "/F Do\n";
    f.stream(4, "", content);
    f.stream(5, "/Type /XObject /Subtype /Form /BBox [0 0 50 50] /Filter /FlateDecode",
             lurra_syntax::testing::deflate(form_content()));
    f.table(" /Root 1 0 R");
    return f.text;
}

// Groups 10..10,009 declared; the membership dictionary 6 names them all,
// 7 is one group. `name_ocmd` picks what the sections name.
std::string ocmd_file(bool name_ocmd) {
    lurra_syntax::testing::FileText f;
    std::string refs;
    for (int k = 0; k < kGroups; ++k) refs += std::to_string(10 + k) + " 0 R ";
    // Group 10 is off in the default configuration. The membership dictionary asks for /AllOn, so
    // this one group is enough to hide the sections that name it.
    f.obj(1, "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [" + refs + "] /D << /OFF [10 0 R] >> >> >>");
    f.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    // The two variants differ in this one digit. Declared groups, sections and file size are the
    // same, so a difference in time comes from what /M names.
    f.obj(3, std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                         "/Resources << /Properties << /M ") +
                 (name_ocmd ? "6" : "7") + " 0 R >> >> >>");
    std::string content;
    for (int k = 0; k < kSections; ++k) content += "/OC /M BDC 0 0 1 1 re f EMC\n";
    f.stream(4, "", content);
    f.obj(6, "<< /Type /OCMD /OCGs [" + refs + "] /P /AllOn >>");
    f.obj(7, "<< /Type /OCG /Name (one) >>");
    // Empty objects fill numbers 8 and 9, so the numbering runs unbroken from 1 to the last group,
    // 10,009.
    f.obj(8, "<< >>");
    f.obj(9, "<< >>");
    for (int k = 0; k < kGroups; ++k) f.obj(10 + k, "<< /Type /OCG /Name (g" + std::to_string(k) + ") >>");
    f.table(" /Root 1 0 R");
    return f.text;
}

struct Opened {
    std::shared_ptr<const lurra_syntax::pdf::Pdf> pdf;
    std::vector<std::uint8_t> content;
};

// On failure pdf stays null, and callers must test it before run_page, which dereferences it
// without a check.
Opened open(const std::string& text) {
    Opened o;
    auto pdf = lurra_syntax::testing::open_text(text);
    if (!pdf) return o;
    o.pdf = *pdf;
    auto reader = o.pdf->pages.get(0).content_reader();
    // Asks for up to 1 MiB at a time until a read returns 0, so the page content is already
    // decoded when timing starts.
    while (reader.read_into(o.content, 1 << 20) != 0) {
    }
    return o;
}

void run_page(const Opened& o) {
    const auto& page = o.pdf->pages.get(0);
    // The context takes a pointer to the file's cross-reference table, so the Opened must outlive
    // the run. The interpreter cache is new here, so one iteration does not profit from what an
    // earlier one put in it.
    auto ctx = context::Context::new_page(types::Affine{page.initial_transform(true)}, types::Rect{0, 0, 612, 792},
                                          cache::InterpreterCache(), &o.pdf->xref, interpret::InterpreterSettings());
    device::NullDevice dev;
    interpret::interpret_page_content(o.content, 65'536, page.resources(), ctx, dev);
}

double child_cpu_seconds() {
    // Covers children already waited for, as a running total; callers subtract an earlier reading.
    // The microseconds of user and system time may add up to more than a second, which the
    // division carries over correctly.
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_FormDos(benchmark::State& state) {
    // Static because the library may call this function several times while it settles the
    // iteration count; the file is generated and opened once.
    static const Opened o = open(do_file(kDos));
    if (!o.pdf) {
        state.SkipWithError("the generated file does not open");
        return;
    }
    for (auto _ : state) run_page(o);
    state.counters["Dos"] = kDos;
}
BENCHMARK(BM_FormDos)->Unit(benchmark::kMillisecond);

void BM_MutoolDrawTxtFormDos(benchmark::State& state) {
    if (!dovel_testing::have_tool("mutool")) {
        state.SkipWithError("mutool not found");
        return;
    }
    dovel_testing::TempDir dir;
    const auto file = dir / "dos.pdf";
    // The unnamed stream closes at the end of the statement, so the whole file is on disk before
    // the first run.
    std::ofstream(file, std::ios::binary) << do_file(kDos);
    for (auto _ : state) {
        const double before = child_cpu_seconds();
        const auto run = dovel_testing::run_tool({"mutool", "draw", "-F", "txt", "-o", "/dev/null", file.string()});
        // The reading counts the tool's whole process, including its start and its parsing of the
        // file, whereas BM_FormDos times run_page alone.
        state.SetIterationTime(child_cpu_seconds() - before);
        if (run.exit_code != 0) state.SkipWithError("mutool draw failed");
    }
}
BENCHMARK(BM_MutoolDrawTxtFormDos)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SectionsNamingOneOcmd(benchmark::State& state) {
    static const Opened o = open(ocmd_file(true));
    if (!o.pdf) {
        state.SkipWithError("the generated file does not open");
        return;
    }
    for (auto _ : state) run_page(o);
    // Size of the generated file in units of 1,000,000 bytes.
    state.counters["file_MB"] = static_cast<double>(o.pdf->xref.bytes().size()) / 1e6;
}
BENCHMARK(BM_SectionsNamingOneOcmd)->Unit(benchmark::kMillisecond);

void BM_SectionsNamingOneGroup(benchmark::State& state) {
    static const Opened o = open(ocmd_file(false));
    if (!o.pdf) {
        state.SkipWithError("the generated file does not open");
        return;
    }
    for (auto _ : state) run_page(o);
}
BENCHMARK(BM_SectionsNamingOneGroup)->Unit(benchmark::kMillisecond);

long peak_kib() {
    rusage u{};
    // The kernel keeps this as a maximum that does not go down when memory is freed, so it cannot
    // show a second run's use within the same process unless that run goes higher.
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Peak memory the interpretation adds, in a child process of its own whose
// peak starts low, after the file is resident.
long peak_growth_kib(int dos) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const Opened o = open(do_file(dos));
        // Read after the file is generated, opened and decoded, so that memory belongs to the
        // baseline and not to the growth.
        const long before = peak_kib();
        if (o.pdf) run_page(o);
        const long grown = peak_kib() - before;
        (void)!write(fds[1], &grown, sizeof grown);
        // Skips exit handlers and the output buffers inherited from the parent, which the parent
        // will flush itself.
        _exit(0);
    }
    // The parent must drop its own write end, or the read below would never see end of file if the
    // child died without writing. In that case, and when fork fails, the result is -1.
    close(fds[1]);
    long grown = -1;
    if (pid > 0) {
        (void)!read(fds[0], &grown, sizeof grown);
        // Collects the ended child so that it does not linger as a zombie.
        waitpid(pid, nullptr, 0);
    }
    close(fds[0]);
    return grown;
}

void BM_FormDosPeakMemory(benchmark::State& state) {
    long grown = 0;
    for (auto _ : state) grown = peak_growth_kib(static_cast<int>(state.range(0)));
    state.counters["peak_growth_KiB"] = static_cast<double>(grown);
}
// The two arguments differ tenfold in the number of Dos while the form stays the same, so
// comparing the counters shows whether memory grows with the number of Dos. One iteration
// suffices, as each uses a child of its own.
BENCHMARK(BM_FormDosPeakMemory)->Arg(10'000)->Arg(kDos)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
