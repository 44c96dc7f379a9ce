// Validating signatures: `list` of every signed corpus file against
// `pdfsig -nocert -no-ocsp` over the same files (one child process per file
// on both sides, timed by processor time, with the largest peak memory); and a
// generated 100 MB file with 10 sequential signatures: the cold `list`
// against `sha256sum` over the file (its time times the number of
// signatures), and the warm `list_cached` after an edit against the cold one.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../annot/child_bench.h"
#include "cos/document/document.h"
#include "cos/incremental.h"
#include "sign/pdf/listing.h"
#include "sign/pdf/test_signed.h"
#include "sign/test_pki.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

using dovel_cos::document::Document;
namespace sp = dovel_sign::testing::signed_pdf;
namespace listing = dovel_sign::pdf::listing;

constexpr int kSignatures = 10;
// 104,857,600 bytes of stream data in all, so each of the ten updates carries 10,485,760; the
// objects around them come on top.
constexpr std::size_t kFileBytes = 100u << 20;

// Path of the running program, which each_file starts again in its --list mode.
std::string self_path() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

// The corpus files pdfsig lists signatures for (password-free ones).
struct Corpus {
    std::vector<std::string> files;
};

// Built once, on first use, by running pdfsig over the candidates. The peer's own output makes the
// choice, so both benchmarks get the same files, and files without a signature add no time to
// either.
const Corpus& corpus() {
    static Corpus* c = [] {
        auto* out = new Corpus;
        for (const auto& row : dovel_testing::read_manifest()) {
            const std::string rel = row.get("path");
            if (!rel.ends_with(".pdf") || dovel_testing::manifest_password(row.get("notes")))
                continue;
            auto run =
                dovel_testing::peer_run({"pdfsig", "-nocert", "-no-ocsp", row.path().string()});
            // The text decides and not the exit code: a file stays in if at least a first
            // signature was printed.
            if (run.out.find("Signature #1:") == std::string::npos) continue;
            out->files.push_back(row.path().string());
        }
        return out;
    }();
    return *c;
}

// Exits with 1 only when the file cannot be read. A file that does not open as a document still
// ends with 0, and its time counts.
int list_child(const char* path) {
    auto raw = dovel_testing::read_file(path);
    if (!raw) return 1;
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*raw));
    auto doc = Document::open(bytes);
    if (doc)
        benchmark::DoNotOptimize(listing::list(*doc, bytes, dovel_sign::pdf::types::TrustStore{}));
    return 0;
}

// One child per corpus file, `argv_of(file)` each: the iteration's time is
// their processor time together, "peak_MiB" the largest child's peak.
template <class Argv>
void each_file(benchmark::State& state, Argv&& argv_of) {
    // Kept outside the loop, so it is the highest peak over all files and iterations, while
    // `spent` starts again at zero in each iteration.
    double peak = 0;
    for (auto _ : state) {
        double spent = 0;
        // The first call of corpus() happens here, inside the loop, but its cost does not show:
        // the iteration's time is only what is set by hand below.
        for (const std::string& f : corpus().files) {
            auto c = dovel_bench::run_child(argv_of(f));
            // A negative code means the child did not run. Other non-zero codes are accepted,
            // since a tool may use them to report on the file it has read.
            if (c.exit_code < 0) {
                state.SkipWithError("a child did not run");
                return;
            }
            spent += c.cpu_seconds;
            peak = std::max(peak, c.peak_mib);
        }
        state.SetIterationTime(spent);
    }
    state.counters["peak_MiB"] = peak;
    // Counts files, so the output also shows files per second.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(corpus().files.size()));
}

void BM_ListSignedCorpus(benchmark::State& state) {
    each_file(state, [](const std::string& f) {
        return std::vector<std::string>{self_path(), "--list", f};
    });
}
BENCHMARK(BM_ListSignedCorpus)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PdfsigSignedCorpus(benchmark::State& state) {
    each_file(state, [](const std::string& f) {
        return std::vector<std::string>{"pdfsig", "-nocert", "-no-ocsp", f};
    });
}
BENCHMARK(BM_PdfsigSignedCorpus)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- 100 MB, 10 sequential signatures ----

struct Big {
    // Owns the directory that `path` lies in. `path` and `bytes` hold the same file, the first for
    // sha256sum and the second for listing in this process; `root` is the certificate the
    // benchmarks trust.
    dovel_testing::TempDir dir;
    std::string path;
    sp::Buffer bytes;
    dovel_sign::x509::Certificate root;
};

// Each update adds a tenth of the size as a stream, a signature field and
// its signature (P-256, SHA-256).
const Big& big() {
    static Big* b = [] {
        auto* out = new Big;
        // The root certificate is signed with its own key and the signer's with the root's, so
        // trusting `root` is enough to reach the signer.
        auto root_key = dovel_sign::testing::p256();
        auto key = dovel_sign::testing::p256();
        out->root = dovel_sign::testing::make_cert(dovel_sign::testing::ca_spec("Root", "Root"),
                                                   root_key, root_key);
        dovel_sign::testing::CertSpec wanted;
        wanted.subject = "Signer";
        wanted.key_usage = 1;
        const sp::Signer signer{
            key, dovel_sign::testing::make_cert(wanted, key, root_key), {out->root}};
        std::string f = dovel_testing::PdfBuilder::minimal().build();
        // A fixed seed makes the same stream data in every run. The data is letters only, so it
        // brings no line breaks or PDF delimiters into the file.
        std::mt19937_64 random(7);
        std::string fields;
        std::uint32_t next = 10;
        for (int k = 0; k < kSignatures; ++k) {
            std::string data(kFileBytes / kSignatures, '\0');
            for (char& c : data) c = static_cast<char>('a' + random() % 26);
            // Three new numbers a round: 10, 11 and 12 first, then 13 to 15, up to 37 to 39.
            // `next` is then one above the highest in use, which is the size the update needs.
            const std::uint32_t stream = next++, field = next++, sig = next++;
            // The list grows and the catalog is written again in each round with all fields so
            // far; with only the new field in it, the earlier signatures would drop out of the
            // form.
            fields += fmt::format("{} 0 R ", field);
            dovel_testing::append_update(
                f,
                {{1,
                  fmt::format(
                      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [{}] /SigFlags 3 >> >>",
                      fields)},
                 {stream,
                  fmt::format("<< /Length {} >>\nstream\n{}\nendstream", data.size(), data)},
                 {field,
                  fmt::format("<< /FT /Sig /T (S{}) /V {} 0 R /Subtype /Widget /Rect [0 0 0 0] >>",
                              k, sig)},
                 {sig, "<< /Type /Sig /Filter /Adobe.PPKLite " +
                           sp::placeholder("/SubFilter /ETSI.CAdES.detached /M (D:20250101000000Z)",
                                           4096) +
                           " >>"}},
                next);
            // Must run before the next round appends anything: the signature is computed over the
            // file as it stands now, and the next update then follows it without changing the
            // bytes already signed.
            sp::seal(f, [&](auto a, auto b) { return sp::cms_signature(signer, a, b); });
        }
        // The stream is a temporary that closes at the end of the statement, so the whole file is
        // on disk before sha256sum reads it.
        out->path = (out->dir / "big.pdf").string();
        std::ofstream(out->path, std::ios::binary)
            .write(f.data(), static_cast<std::streamsize>(f.size()));
        out->bytes = sp::buffer(f);
        return out;
    }();
    return *b;
}

// Processor time of the calling thread alone: time spent waiting is left out, and so is any work
// done on other threads.
double thread_seconds() {
    return dovel_bench::processor_seconds(CLOCK_THREAD_CPUTIME_ID);
}

void BM_ListBigCold(benchmark::State& state) {
    const Big& b = big();
    // The document is opened once before the loop, so the figure holds the listing without the
    // opening.
    const Document doc = sp::open(b.bytes);
    const dovel_sign::pdf::types::TrustStore trust{{b.root}};
    for (auto _ : state) {
        const double start = thread_seconds();
        // No cache is passed in, so no iteration can use digests kept from the one before.
        auto listed = listing::list(doc, b.bytes, trust);
        state.SetIterationTime(thread_seconds() - start);
        // A listing that misses signatures would look fast, so the count must be ten for the time
        // to stand.
        if (listed.size() != kSignatures) state.SkipWithError("not every signature listed");
    }
}
BENCHMARK(BM_ListBigCold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ListBigWarmAfterEdit(benchmark::State& state) {
    const Big& b = big();
    const Document doc = sp::open(b.bytes);
    const dovel_sign::pdf::types::TrustStore trust{{b.root}};
    listing::DigestCache cache;
    // Fills the cache from the unedited file, outside the measured part. Without this call the
    // first iteration would be a cold one.
    listing::list_cached(doc, b.bytes, trust, cache);
    // The edit is made on a copy and adds one empty dictionary. Written as an incremental update,
    // it goes after the old bytes, so what the ten signatures cover is unchanged and digests in
    // the cache can still apply.
    Document edited = doc;
    edited.add(dovel_cos::object::Object(dovel_cos::object::Dict{}));
    auto written = dovel_cos::writer::write_incremental(edited, {});
    if (!written) {
        state.SkipWithError("the edit does not write");
        return;
    }
    // The written bytes are moved into the shared buffer, which saves a second copy of more than
    // 100 MB.
    const sp::Buffer edited_bytes =
        std::make_shared<const std::vector<std::uint8_t>>(std::move(*written));
    for (auto _ : state) {
        const double start = thread_seconds();
        // Uses the edited document together with its own bytes; the two must belong together, as
        // the signatures are found in one and checked over the other.
        auto listed = listing::list_cached(edited, edited_bytes, trust, cache);
        state.SetIterationTime(thread_seconds() - start);
        if (listed.size() != kSignatures) state.SkipWithError("not every signature listed");
    }
}
BENCHMARK(BM_ListBigWarmAfterEdit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Sha256sumBigTimesSignatures(benchmark::State& state) {
    const Big& b = big();
    for (auto _ : state) {
        auto c = dovel_bench::run_child({"sha256sum", b.path});
        if (c.exit_code != 0) {
            state.SkipWithError("sha256sum failed or is not installed");
            return;
        }
        // sha256sum reads the file once, and the product stands for one full read per signature:
        // 0.3 s for the file becomes 3 s.
        state.SetIterationTime(c.cpu_seconds * kSignatures);
    }
}
BENCHMARK(BM_Sha256sumBigTimesSignatures)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    // The child mode comes first, so a child lists its one file and ends without starting the
    // benchmark library or building the 100 MB file.
    if (argc == 3 && std::strcmp(argv[1], "--list") == 0) return list_child(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
