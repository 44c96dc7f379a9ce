// Certificate files, chains and CRLs against the openssl program in the
// same run (the peers' figures are their processor times, user plus system,
// process start included):
// - load_certificates of a 1,000-certificate PEM file, against
//   `openssl crl2pkcs7 -nocrl -certfile` on it;
// - build_chain_noted through 1,000 (and 10,000) unrelated certificates
//   followed by a 4-level chain, against `openssl verify -untrusted pool.pem`
//   with the chain's root trusted;
// - CertificateList::parse + check of a 2 MiB CRL, against `openssl crl
//   -noout -in` on it.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "sign/revocation.h"
#include "sign/test_pki.h"
#include "sign/x509.h"
#include "peer.h"
#include "testing/child_run.h"
#include "testing/corpus.h"

namespace {

using namespace dovel_sign;
using namespace dovel_sign::testing;
namespace fs = std::filesystem;

constexpr std::size_t kPemCertificates = 1000;
constexpr std::size_t kChainLevels = 4;  // root, two intermediates, signer
constexpr std::size_t kCrlBytes = 2 * 1024 * 1024;

using dovel_sign::bench::scratch;
using dovel_sign::bench::write_text;

struct Fixture {
    PrivateKey key = p256();
    std::vector<x509::Certificate> unrelated;  // 10,000, each its own issuer name
    std::vector<x509::Certificate> chain;      // root first
    std::string pem_1000;
    x509::Certificate ca;
    Bytes crl;
};

const Fixture& fixture() {
    static const Fixture f = [] {
        Fixture f;
        for (std::size_t i = 0; i < 10 * kPemCertificates; ++i) {
            CertSpec s;
            s.subject = fmt::format("Unrelated {}", i);
            s.issuer = fmt::format("Unrelated CA {}", i);
            s.serial = i + 1;
            f.unrelated.push_back(make_cert(s, f.key, f.key));
        }
        for (std::size_t i = 0; i < kPemCertificates; ++i) f.pem_1000 += pem("CERTIFICATE", f.unrelated[i].der);
        std::vector<PrivateKey> keys;
        for (std::size_t i = 0; i < kChainLevels; ++i) keys.push_back(p256());
        f.chain.push_back(make_cert(ca_spec("Level 0", "Level 0"), keys[0], keys[0]));
        for (std::size_t i = 1; i + 1 < kChainLevels; ++i)
            f.chain.push_back(make_cert(ca_spec(fmt::format("Level {}", i), fmt::format("Level {}", i - 1)),
                                        keys[i], keys[i - 1]));
        CertSpec signer;
        signer.subject = "Signer";
        signer.issuer = fmt::format("Level {}", kChainLevels - 2);
        f.chain.push_back(make_cert(signer, keys.back(), keys[kChainLevels - 2]));
        // A CRL of 2 MiB: revoked entries of four-byte serials.
        f.ca = f.chain[0];
        CrlSpec crl;
        crl.issuer = f.ca.subject.der;
        crl.this_update = Time{2025, 1, 1, 0, 0, 0};
        crl.next_update = Time{2035, 1, 1, 0, 0, 0};
        const std::size_t entries = kCrlBytes / 25;
        for (std::size_t i = 0; i < entries; ++i)
            crl.revoked.push_back({Bytes{0x01, std::uint8_t(i >> 16), std::uint8_t(i >> 8), std::uint8_t(i)},
                                   Time{2025, 1, 1, 0, 0, 0}});
        f.crl = make_crl(crl, keys[0]);
        return f;
    }();
    return f;
}

using dovel_sign::bench::peer;

void BM_LoadCertificatesPem(benchmark::State& state) {
    const Fixture& f = fixture();
    const View bytes(reinterpret_cast<const std::uint8_t*>(f.pem_1000.data()), f.pem_1000.size());
    for (auto _ : state) {
        auto certs = x509::load_certificates(bytes);
        if (!certs || certs->size() != kPemCertificates) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(certs);
    }
}

void BM_OpensslCrl2pkcs7(benchmark::State& state) {
    const fs::path file = scratch() / "certs.pem";
    write_text(file, fixture().pem_1000);
    peer(state, {"openssl", "crl2pkcs7", "-nocrl", "-certfile", file.string(), "-out", "/dev/null"});
}

std::vector<x509::Certificate> pool_of(std::size_t unrelated) {
    const Fixture& f = fixture();
    std::vector<x509::Certificate> pool(f.unrelated.begin(), f.unrelated.begin() + unrelated);
    pool.insert(pool.end(), f.chain.begin(), f.chain.end() - 1);
    return pool;
}

void BM_BuildChain(benchmark::State& state) {
    const Fixture& f = fixture();
    const auto pool = pool_of(static_cast<std::size_t>(state.range(0)));
    const Time at{2030, 1, 1, 0, 0, 0};
    for (auto _ : state) {
        auto chain = x509::build_chain_noted(f.chain.back(), pool, at);
        if (chain.chain.size() != kChainLevels) state.SkipWithError("chain not built");
        benchmark::DoNotOptimize(chain);
    }
}

void BM_OpensslVerify(benchmark::State& state) {
    const Fixture& f = fixture();
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const fs::path pool = scratch() / fmt::format("pool{}.pem", n), root = scratch() / "root.pem",
                   leaf = scratch() / "leaf.pem";
    std::string text;
    for (const auto& c : pool_of(n)) text += pem("CERTIFICATE", c.der);
    write_text(pool, text);
    write_text(root, pem("CERTIFICATE", f.chain.front().der));
    write_text(leaf, pem("CERTIFICATE", f.chain.back().der));
    peer(state, {"openssl", "verify", "-attime", "1893456000", "-CAfile", root.string(), "-untrusted",
                 pool.string(), leaf.string()});
}

void BM_CrlParseCheck(benchmark::State& state) {
    const Fixture& f = fixture();
    const x509::Certificate& leaf = f.chain[1];
    for (auto _ : state) {
        auto list = revocation::CertificateList::parse(f.crl);
        if (!list) {
            state.SkipWithError("parse failed");
            break;
        }
        auto status = list->check(leaf, f.ca, Time{2030, 1, 1, 0, 0, 0});
        benchmark::DoNotOptimize(status);
    }
    state.counters["crl_bytes"] = static_cast<double>(f.crl.size());
}

void BM_OpensslCrl(benchmark::State& state) {
    const fs::path file = scratch() / "list.crl";
    dovel_testing::write_file(file, fixture().crl.data(), fixture().crl.size());
    peer(state, {"openssl", "crl", "-inform", "DER", "-noout", "-in", file.string()});
}

BENCHMARK(BM_LoadCertificatesPem)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpensslCrl2pkcs7)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_BuildChain)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpensslVerify)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_CrlParseCheck)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpensslCrl)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
