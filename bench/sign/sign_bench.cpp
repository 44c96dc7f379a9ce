// Signature-layer hot paths against OpenSSL's command line on the same
// input in the same run:
// - SHA-256 and SHA-384 of the largest corpus file given as two slices (the
//   two signed ranges of a PDF), against `openssl dgst` on the file with the
//   process start subtracted (the same command on an empty file);
// - a walk of every element of a 10,000-certificate PKCS #7 bundle, against
//   `openssl pkcs7 -inform DER -print_certs -noout` on it (raw, and with the
//   start subtracted: the same command on a bundle without certificates).
// - verify_noting for RSA-2048/SHA-256, P-256, P-384 and brainpoolP512r1
//   over a digest, against EVP_DigestVerify of libcrypto on the same
//   message with a key read once (the peer's time includes its hashing, ours
//   the digest too);
// - Certificate::parse of every certificate of the 10,000-certificate
//   bundle, against the same `openssl pkcs7 -print_certs -noout` run.
// The peers' figures are their processor times (user plus system).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sign/der.h"
#include "sign/keys.h"
#include "sign/ossl.h"
#include "sign/x509.h"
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

// One key pair and one signature over kMessage, made by openssl.
struct Signed {
    keys::PublicKey key = keys::PublicKey::rsa({}, {});
    Bytes spki, sig;
    keys::Scheme scheme = keys::Scheme::ecdsa();
};

constexpr std::string_view kMessage = "A message of the length of signed attributes, roughly.";

const Signed* signed_by(const std::string& name, const std::vector<std::string>& genpkey) {
    static std::map<std::string, std::optional<Signed>> made;
    auto it = made.find(name);
    if (it != made.end()) return it->second ? &*it->second : nullptr;
    std::optional<Signed> out;
    if (dovel_testing::have_tool("openssl")) {
        const fs::path pem = scratch() / (name + ".pem"), pub = scratch() / (name + ".der"),
                       msg = scratch() / "msg", sig = scratch() / (name + ".sig");
        dovel_testing::write_file(msg, kMessage.data(), kMessage.size());
        std::vector<std::string> argv = {"openssl", "genpkey"};
        argv.insert(argv.end(), genpkey.begin(), genpkey.end());
        argv.insert(argv.end(), {"-out", pem.string()});
        const bool ok =
            dovel_testing::run_tool(argv).exit_code == 0 &&
            dovel_testing::run_tool({"openssl", "pkey", "-in", pem.string(), "-pubout", "-outform",
                                     "DER", "-out", pub.string()})
                    .exit_code == 0 &&
            dovel_testing::run_tool({"openssl", "dgst", "-sha256", "-sign", pem.string(), "-out",
                                     sig.string(), msg.string()})
                    .exit_code == 0;
        auto spki = dovel_testing::read_file(pub);
        auto s = dovel_testing::read_file(sig);
        if (ok && spki && s) {
            auto key = keys::PublicKey::from_spki(*der::Tlv::read(*spki, false));
            if (key) {
                const bool rsa = key->kind() == keys::PublicKey::Kind::Rsa;
                out = Signed{*key, *spki, *s,
                             rsa ? keys::Scheme::rsa_pkcs1v15() : keys::Scheme::ecdsa()};
            }
        }
    }
    made[name] = out;
    return out ? &*made[name] : nullptr;
}

const Signed* fixture(int which) {
    switch (which) {
        case 0:
            return signed_by("rsa2048", {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"});
        case 1:
            return signed_by("p256", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"});
        case 2:
            return signed_by("p384", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384"});
        default:
            return signed_by("bp512",
                             {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:brainpoolP512r1"});
    }
}

const View message() {
    return View(reinterpret_cast<const std::uint8_t*>(kMessage.data()), kMessage.size());
}

void BM_VerifyNoting(benchmark::State& state) {
    const Signed* s = fixture(static_cast<int>(state.range(0)));
    if (!s) {
        state.SkipWithError("openssl missing");
        return;
    }
    const keys::DigestAlg alg = keys::DigestAlg::Sha256;
    for (auto _ : state) {
        const Bytes digest = alg.digest({message()});
        keys::Notes notes;
        const auto ok = s->key.verify_noting(s->scheme, alg, digest, s->sig, notes);
        if (!ok || !*ok) state.SkipWithError("the signature does not verify");
        benchmark::DoNotOptimize(ok);
    }
}

void BM_EvpDigestVerify(benchmark::State& state) {
    const Signed* s = fixture(static_cast<int>(state.range(0)));
    if (!s) {
        state.SkipWithError("openssl missing");
        return;
    }
    const auto& f = ossl::lib();
    const unsigned char* p = s->spki.data();
    ossl::Pkey key(f.d2i_pubkey(nullptr, &p, static_cast<long>(s->spki.size())));
    if (!key) {
        state.SkipWithError("libcrypto cannot read the key");
        return;
    }
    for (auto _ : state) {
        ossl::MdCtx ctx(f.md_ctx_new());
        int ok = f.digest_verify_init(ctx.get(), nullptr, ossl::md(keys::DigestAlg::Sha256),
                                      nullptr, key.get());
        ok = ok == 1 ? f.digest_verify(ctx.get(), s->sig.data(), s->sig.size(), message().data(),
                                       message().size())
                     : 0;
        if (ok != 1) state.SkipWithError("libcrypto does not verify the signature");
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_VerifyNoting)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EvpDigestVerify)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

void BM_CertificateParseBundle(benchmark::State& state) {
    const Bundles* b = bundles();
    if (!b) {
        state.SkipWithError("openssl missing");
        return;
    }
    // The certificates of the bundle: [0] of the SignedData.
    std::vector<View> certs;
    {
        const der::Tlv ci = *der::Tlv::only(b->bytes, false);
        const auto ci_parts = *ci.children();
        const der::Tlv sd = *der::Tlv::only(ci_parts[1].contents, false);
        const auto sd_parts = *sd.children();
        const auto list = *sd_parts[3].children();
        for (const der::Tlv& c : list) certs.push_back(c.raw);
    }
    std::size_t parsed = 0;
    for (auto _ : state) {
        parsed = 0;
        for (View c : certs) parsed += x509::Certificate::parse(c).has_value();
        benchmark::DoNotOptimize(parsed);
    }
    state.counters["certificates"] = static_cast<double>(parsed);
}
BENCHMARK(BM_CertificateParseBundle)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
