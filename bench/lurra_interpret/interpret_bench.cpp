// The operator loop on a generated page of path operators (6 MB, and 60 MB
// for the memory check), run to the null device window by window, beside
// `mutool draw -F bbox` on the same file in the same run (processor time of
// the child, as the machine is shared).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "lurra/interpret/interpret/page_driver.h"
#include "lurra/syntax/object.h"
#include "testing/corpus.h"

namespace {

using namespace lurra_interpret;

// Times the interpretation of one synthetic page and measures the memory it adds. make_content
// builds the operators, and content() keeps the small text for the two speed benchmarks: one feeds
// it straight to interpret_once, the other wraps it with write_pdf and hands the file to a child
// process. Both speeds count bytes of the same content, so they compare directly. The memory
// benchmark goes through peak_growth_kib, which builds its own text in a forked child.
constexpr std::size_t kSmall = 6'000'000;
constexpr std::size_t kLarge = 60'000'000;
constexpr std::size_t kWindow = 65'536;

// Deterministic content: saves, transforms, lines, curves, rectangles,
// fills and strokes with changing line settings.
std::string make_content(std::size_t size) {
    std::string s;
    // The loop ends with the first record that reaches size, so the overshoot is less than one
    // record, and buf holds a record below 256 bytes. Without regrowth, no second copy raises the
    // peak before peak_growth_kib takes its baseline.
    s.reserve(size + 256);
    std::uint32_t x = 12345;
    // A linear congruential step that wraps modulo 2^32; the upper bits are taken because the low
    // ones repeat with short periods. The first call turns 12345 into 3554416254, shifted 54236,
    // and 54236 % 600 gives 236.
    auto next = [&] {
        x = x * 1103515245u + 12345u;
        return static_cast<int>((x >> 16) % 600);
    };
    char buf[256];
    while (s.size() < size) {
        // Each record sits between its own q and Q, so the cm does not pile up from record to
        // record and the save depth stays at one however long the page is.
        const int n = std::snprintf(buf, sizeof buf,
                                    "q 1 0 0 1 %d %d cm %d.5 w %d %d m %d %d l %d %d %d %d %d %d c h S "
                                    "%d %d %d %d re f %d %d m %d %d l %d %d l B Q\n",
                                    next() % 20, next() % 20, next() % 4, next(), next(), next(), next(), next(),
                                    next(), next(), next(), next(), next(), next(), next(), next() % 50, next() % 50,
                                    next(), next(), next(), next(), next(), next());
        s.append(buf, static_cast<std::size_t>(n));
    }
    return s;
}

long peak_kib() {
    rusage u{};
    // ru_maxrss is a high-water mark, in KiB on Linux, and never falls. A difference of two calls
    // therefore shows just what rose above the earlier peak.
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

const std::string& content() {
    // Built at the first call, which both speed benchmarks make before their timed loop.
    static const std::string small = make_content(kSmall);
    return small;
}

void interpret_once(const std::string& c) {
    // The generated operators name no fonts, XObjects or other resources, so an empty dictionary
    // is enough.
    const auto res =
        lurra_syntax::page::Resources::make(lurra_syntax::object::Dict(), nullptr,
                                            lurra_syntax::object::ReaderContext::detached(false));
    // The transform flips y for a 792-point page: y = 100 in page space lands at 792 - 100 = 692.
    // Context and cache are new at each call, so a pass does not start from what an earlier one
    // left there.
    auto ctx = context::Context::new_page(types::Affine{{1, 0, 0, -1, 0, 792}}, types::Rect{0, 0, 612, 792},
                                          cache::InterpreterCache(), nullptr, interpret::InterpreterSettings());
    device::NullDevice dev;
    interpret::interpret_page_content({reinterpret_cast<const std::uint8_t*>(c.data()), c.size()}, kWindow, res, ctx,
                                      dev);
}

void BM_InterpretNullDevice(benchmark::State& state) {
    const std::string& c = content();
    for (auto _ : state) interpret_once(c);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.size()));
}
BENCHMARK(BM_InterpretNullDevice)->Unit(benchmark::kMillisecond);

double child_cpu_seconds() {
    rusage u{};
    // Counts children that have ended and been waited for, summed over the life of the process; a
    // single run is the difference between a call before it and one after.
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The same page as a PDF file, the content unfiltered.
void write_pdf(const std::filesystem::path& file, const std::string& c) {
    std::string pdf = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    // An object's number is its place in the call order, and its offset is noted before its text
    // is added. The references written below (2 0 R, 3 0 R, 4 0 R) rely on this order.
    auto obj = [&](const std::string& body) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    obj("<< /Type /Catalog /Pages 2 0 R >>");
    obj("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    obj("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << >> >>");
    // The length covers the content alone; the line break before endstream is not part of it.
    obj("<< /Length " + std::to_string(c.size()) + " >>\nstream\n" + c + "\nendstream");
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 5\n0000000000 65535 f \n";
    char line[32];
    for (std::size_t o : offsets) {
        // A cross-reference entry must be exactly 20 bytes, hence the space before the line break.
        // Object 1 follows the 9-byte header, so its entry starts with 0000000009.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        pdf += line;
    }
    pdf += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before a tool opens it.
    std::ofstream(file, std::ios::binary) << pdf;
}

void BM_MutoolDrawBbox(benchmark::State& state) {
    if (!dovel_testing::have_tool("mutool")) {
        state.SkipWithError("mutool not found");
        return;
    }
    dovel_testing::TempDir dir;
    const auto file = dir / "paths.pdf";
    write_pdf(file, content());
    for (auto _ : state) {
        const double before = child_cpu_seconds();
        const auto run = dovel_testing::run_tool({"mutool", "draw", "-F", "bbox", "-o", "/dev/null", file.string()});
        // Manual time replaces the wall clock with the child's processor time, so waiting on a
        // busy machine does not count.
        state.SetIterationTime(child_cpu_seconds() - before);
        if (run.exit_code != 0) state.SkipWithError("mutool draw failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content().size()));
}
BENCHMARK(BM_MutoolDrawBbox)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);


// Peak memory the interpretation adds, for 6 and 60 MB of content: measured
// in a child process of its own, whose peak starts low, after the content is
// resident.
long peak_growth_kib(std::size_t size) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // The content is made before the baseline is read, so its own pages are in both figures
        // and cancel out.
        const std::string c = make_content(size);
        const long before = peak_kib();
        interpret_once(c);
        const long grown = peak_kib() - before;
        (void)!write(fds[1], &grown, sizeof grown);
        // Leaves without running exit handlers or flushing the stdio buffers copied from the
        // parent, which would otherwise be printed twice.
        _exit(0);
    }
    // With the parent's write end closed, a child that dies early gives end of file instead of a
    // read that blocks forever, and grown stays -1. It also stays -1 when fork fails.
    close(fds[1]);
    long grown = -1;
    if (pid > 0) {
        (void)!read(fds[0], &grown, sizeof grown);
        waitpid(pid, nullptr, 0);
    }
    close(fds[0]);
    return grown;
}

void BM_PeakMemory(benchmark::State& state) {
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    long grown = 0;
    for (auto _ : state) grown = peak_growth_kib(size);
    state.counters["peak_growth_KiB"] = static_cast<double>(grown);
}
BENCHMARK(BM_PeakMemory)->Arg(kSmall)->Arg(kLarge)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
