// Signature-layer hot paths against OpenSSL's command line on the same
// input in the same run:
// - SHA-256 and SHA-384 of the largest corpus file given as two slices (the
//   two signed ranges of a PDF), against `openssl dgst` on the file with the
//   process start subtracted (the same command on an empty file);
// - a walk of every element of a 10,000-certificate PKCS #7 bundle, against
//   `openssl pkcs7 -inform DER -print_certs -noout` on it (raw, and with the
//   start subtracted: the same command on a bundle without certificates).
// The peers' figures are their processor times (user plus system).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "sign/der.h"
#include "sign/keys.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/heap/heap_count.h"

namespace {

using namespace dovel_sign;
using der::Bytes;
using der::View;
namespace fs = std::filesystem;

constexpr std::size_t kBundleCertificates = 10'000;

struct Largest {
    fs::path path;
    Bytes bytes;
};

const Largest* largest_corpus_file() {
    static const std::optional<Largest> file = []() -> std::optional<Largest> {
        if (!dovel_testing::corpus_available()) return std::nullopt;
        fs::path best;
        std::uintmax_t size = 0;
        for (const auto& p : dovel_testing::corpus_pdfs())
            if (fs::file_size(p) > size) {
                size = fs::file_size(p);
                best = p;
            }
        auto bytes = dovel_testing::read_file(best);
        if (!bytes) return std::nullopt;
        return Largest{best, std::move(*bytes)};
    }();
    return file ? &*file : nullptr;
}

const dovel_testing::TempDir& scratch() {
    static const dovel_testing::TempDir dir;
    return dir;
}

void digest_two_slices(benchmark::State& state, keys::DigestAlg alg) {
    const Largest* f = largest_corpus_file();
    if (!f) {
        state.SkipWithError(dovel_testing::kNoCorpus);
        return;
    }
    const View v(f->bytes);
    const View first = v.first(v.size() / 3), second = v.subspan(v.size() / 3 + 1000);
    std::int64_t peak = 0;
    for (auto _ : state) {
        dovel_testing::heap::PeakMeter meter;
        Bytes out = alg.digest({first, second});
        benchmark::DoNotOptimize(out);
        peak = std::max(peak, meter.peak());
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * (first.size() + second.size())));
    state.counters["file_MiB"] = static_cast<double>(v.size()) / 1048576.0;
    state.counters["peak_heap_bytes"] = static_cast<double>(peak);
}

void peer_dgst(benchmark::State& state, const char* flag) {
    const Largest* f = largest_corpus_file();
    if (!f || !dovel_testing::have_tool("openssl")) {
        state.SkipWithError("corpus or openssl missing");
        return;
    }
    const fs::path empty = scratch() / "empty";
    dovel_testing::write_file(empty, "", 0);
    for (auto _ : state) {
        const auto full = dovel_testing::run_measured({"openssl", "dgst", flag, f->path.string()});
        const auto start = dovel_testing::run_measured({"openssl", "dgst", flag, empty.string()});
        state.SetIterationTime(std::max(1e-6, full.cpu_seconds - start.cpu_seconds));
        state.counters["with_start_ms"] = full.cpu_seconds * 1e3;
        state.counters["peak_MiB"] = full.peak_mib;
    }
}

void BM_Sha256TwoSlices(benchmark::State& state) {
    digest_two_slices(state, keys::DigestAlg::Sha256);
}
void BM_Sha384TwoSlices(benchmark::State& state) {
    digest_two_slices(state, keys::DigestAlg::Sha384);
}
void BM_OpensslDgstSha256(benchmark::State& state) {
    peer_dgst(state, "-sha256");
}
void BM_OpensslDgstSha384(benchmark::State& state) {
    peer_dgst(state, "-sha384");
}
BENCHMARK(BM_Sha256TwoSlices)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpensslDgstSha256)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_Sha384TwoSlices)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpensslDgstSha384)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// A certificates-only SignedData holding `count` copies of a certificate.
Bytes bundle(const Bytes& cert, std::size_t count) {
    Bytes certs;
    certs.reserve(cert.size() * count);
    for (std::size_t k = 0; k < count; ++k) certs.insert(certs.end(), cert.begin(), cert.end());
    const Bytes version = der::uint(Bytes{1});
    const Bytes none = der::set_of(std::initializer_list<View>{});
    const Bytes content = der::seq({View(der::oid("1.2.840.113549.1.7.1"))});
    const Bytes signed_data = der::seq(
        {View(version), View(none), View(content), View(der::tlv(0xA0, certs)), View(none)});
    return der::seq({View(der::oid("1.2.840.113549.1.7.2")), View(der::tlv(0xA0, signed_data))});
}

struct Bundles {
    fs::path full, empty;
    Bytes bytes;
};

const Bundles* bundles() {
    static const std::optional<Bundles> made = []() -> std::optional<Bundles> {
        if (!dovel_testing::have_tool("openssl")) return std::nullopt;
        const fs::path cert = scratch() / "cert.der", key = scratch() / "key.pem";
        const auto run =
            dovel_testing::run_tool({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                                     "-keyout", key.string(), "-subj", "/C=DE/O=Example/CN=Bench",
                                     "-days", "30", "-outform", "DER", "-out", cert.string()});
        auto bytes = dovel_testing::read_file(cert);
        if (run.exit_code != 0 || !bytes) return std::nullopt;
        Bundles b{scratch() / "bundle.p7b", scratch() / "none.p7b",
                  bundle(*bytes, kBundleCertificates)};
        const Bytes empty = bundle(*bytes, 0);
        dovel_testing::write_file(b.full, b.bytes.data(), b.bytes.size());
        dovel_testing::write_file(b.empty, empty.data(), empty.size());
        return b;
    }();
    return made ? &*made : nullptr;
}

void BM_TlvWalkBundle(benchmark::State& state) {
    const Bundles* b = bundles();
    if (!b) {
        state.SkipWithError("openssl missing");
        return;
    }
    std::size_t elements = 0;
    for (auto _ : state) {
        elements = 0;
        std::vector<der::Tlv> stack;
        stack.push_back(*der::Tlv::only(b->bytes, true));
        while (!stack.empty()) {
            const der::Tlv t = stack.back();
            stack.pop_back();
            ++elements;
            if (t.tag & 0x20) {
                auto kids = t.children();
                if (kids) stack.insert(stack.end(), kids->begin(), kids->end());
            }
        }
        benchmark::DoNotOptimize(elements);
    }
    state.counters["elements"] = static_cast<double>(elements);
    state.counters["bundle_MiB"] = static_cast<double>(b->bytes.size()) / 1048576.0;
}
BENCHMARK(BM_TlvWalkBundle)->Unit(benchmark::kMillisecond);

void BM_OpensslPkcs7Bundle(benchmark::State& state) {
    const Bundles* b = bundles();
    if (!b) {
        state.SkipWithError("openssl missing");
        return;
    }
    for (auto _ : state) {
        const auto full =
            dovel_testing::run_measured({"openssl", "pkcs7", "-inform", "DER", "-print_certs",
                                         "-noout", "-in", b->full.string()});
        const auto start =
            dovel_testing::run_measured({"openssl", "pkcs7", "-inform", "DER", "-print_certs",
                                         "-noout", "-in", b->empty.string()});
        state.SetIterationTime(std::max(1e-6, full.cpu_seconds));
        state.counters["start_subtracted_ms"] = (full.cpu_seconds - start.cpu_seconds) * 1e3;
        if (full.exit_code != 0) state.SkipWithError("openssl pkcs7 failed on the bundle");
    }
}
BENCHMARK(BM_OpensslPkcs7Bundle)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
