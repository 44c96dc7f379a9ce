// Digital ID files against the openssl program in the same run (the peer's
// figures are its processor time, user plus system, process start
// included):
// - pkcs12::open of a default openssl file (2,048 iterations) and of one of
//   our own (600,000 rounds), against `openssl pkcs12 -info -noout -passin`
//   on the same file;
// - pkcs12::write of an RSA-2048 ID, against `openssl pkcs12 -export -iter
//   600000 -macalg sha256 -keypbe AES-256-CBC -certpbe AES-256-CBC` on the
//   same key and certificate.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "sign/pkcs12.h"
#include "sign/test_pki.h"
#include "sign/x509.h"
#include "testing/child_run.h"
#include "testing/corpus.h"

namespace {

using namespace dovel_sign;
using namespace dovel_sign::testing;
namespace fs = std::filesystem;

const fs::path& scratch() {
    static const dovel_testing::TempDir dir;
    return dir.path();
}

void write_text(const fs::path& p, const std::string& s) {
    dovel_testing::write_file(p, s.data(), s.size());
}

struct Fixture {
    PrivateKey key = *PrivateKey::generate_rsa(2048);
    x509::Certificate cert = *x509::Certificate::self_signed(
        x509::Name::build("Bench ID", "", "", "", ""), key, der::Time{2025, 1, 1, 0, 0, 0}, 5,
        Bytes{1});
    Bytes ours;     // written here
    Bytes openssl;  // openssl's default export
};

const Fixture& fixture() {
    static const Fixture f = [] {
        Fixture f;
        write_text(scratch() / "key.pem", pem("PRIVATE KEY", f.key.pkcs8()));
        write_text(scratch() / "cert.pem", pem("CERTIFICATE", f.cert.der));
        f.ours = *pkcs12::write({f.key, f.cert, {}, "Bench ID"}, "bench pw");
        dovel_testing::write_file(scratch() / "ours.p12", f.ours.data(), f.ours.size());
        dovel_testing::run_measured({"openssl", "pkcs12", "-export", "-inkey",
                                     (scratch() / "key.pem").string(), "-in",
                                     (scratch() / "cert.pem").string(), "-passout", "pass:bench pw",
                                     "-out", (scratch() / "default.p12").string()});
        if (auto b = dovel_testing::read_file(scratch() / "default.p12")) f.openssl = *b;
        return f;
    }();
    return f;
}

void peer(benchmark::State& state, const std::vector<std::string>& argv) {
    if (!dovel_testing::have_tool("openssl")) {
        state.SkipWithError("openssl missing");
        return;
    }
    fixture();
    for (auto _ : state) {
        const auto run = dovel_testing::run_measured(argv);
        if (run.exit_code != 0) state.SkipWithError("openssl failed");
        state.SetIterationTime(std::max(1e-6, run.cpu_seconds));
    }
}

void open_file(benchmark::State& state, const Bytes& file) {
    if (file.empty()) {
        state.SkipWithError("no file");
        return;
    }
    for (auto _ : state) {
        auto id = pkcs12::open(file, "bench pw");
        if (!id) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(id);
    }
}

void BM_OpenOpensslDefault(benchmark::State& state) {
    open_file(state, fixture().openssl);
}
void BM_OpensslInfoOpensslDefault(benchmark::State& state) {
    peer(state, {"openssl", "pkcs12", "-info", "-noout", "-in", (scratch() / "default.p12").string(),
                 "-passin", "pass:bench pw"});
}
void BM_OpenOurs(benchmark::State& state) {
    open_file(state, fixture().ours);
}
void BM_OpensslInfoOurs(benchmark::State& state) {
    peer(state, {"openssl", "pkcs12", "-info", "-noout", "-in", (scratch() / "ours.p12").string(),
                 "-passin", "pass:bench pw"});
}
void BM_WriteRsa2048(benchmark::State& state) {
    const Fixture& f = fixture();
    const pkcs12::DigitalId id{f.key, f.cert, {}, "Bench ID"};
    for (auto _ : state) {
        auto bytes = pkcs12::write(id, "bench pw");
        if (!bytes) state.SkipWithError("write failed");
        benchmark::DoNotOptimize(bytes);
    }
}
void BM_OpensslExportRsa2048(benchmark::State& state) {
    peer(state, {"openssl", "pkcs12", "-export", "-iter", "600000", "-macalg", "sha256", "-keypbe",
                 "AES-256-CBC", "-certpbe", "AES-256-CBC", "-inkey", (scratch() / "key.pem").string(),
                 "-in", (scratch() / "cert.pem").string(), "-passout", "pass:bench pw", "-out",
                 "/dev/null"});
}

}  // namespace

BENCHMARK(BM_OpenOpensslDefault)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpensslInfoOpensslDefault)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_OpenOurs)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpensslInfoOurs)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_WriteRsa2048)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpensslExportRsa2048)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

BENCHMARK_MAIN();
