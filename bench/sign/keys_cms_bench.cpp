// Signing keys and CMS SignedData against OpenSSL in the same run:
// - PrivateKey::sign for RSA-2048/SHA-256 (PKCS #1 v1.5) and P-256/SHA-256
//   (deterministic ECDSA), against EVP_DigestSign of libcrypto with the same
//   key read once (for P-256: its randomised ECDSA);
// - cms::build (the message digested first) + SignedData::parse of a
//   signature carrying a 5-certificate chain over a 1 MiB message, against
//   `openssl cms -sign` + `openssl cms -verify -noverify` with the same key,
//   chain and message, each with the process start subtracted (the same
//   commands on a zero-length message);
// - PrivateKey::generate_rsa(4096) against `openssl genpkey -algorithm RSA
//   -pkeyopt rsa_keygen_bits:4096`, 20 runs each (compare the medians).
// The peers' command-line figures are their processor times (user plus system).
#include <benchmark/benchmark.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sign/cms.h"
#include "sign/keys.h"
#include "sign/ossl.h"
#include "sign/x509.h"
#include "testing/child_run.h"
#include "testing/corpus.h"

namespace {

using namespace dovel_sign;
using der::Bytes;
using der::View;
using keys::DigestAlg;
using keys::PrivateKey;
namespace fs = std::filesystem;

// Short on purpose of the measurement: hashing it costs little, so the figures show the
// private-key operation.
constexpr std::string_view kMessage = "A message of the length of signed attributes, roughly.";
// signer() makes this many certificates, and BM_CmsBuildAndParse expects to read the same number
// back.
constexpr std::size_t kChainLength = 5;
constexpr std::size_t kCmsMessageBytes = 1 << 20;

// A view of static storage: nothing is copied, and it stays valid for the whole run.
View message() {
    return View(reinterpret_cast<const std::uint8_t*>(kMessage.data()), kMessage.size());
}

// One directory for all keys, certificates, messages and openssl output of the run. File names in
// it must stay distinct, apart from peer.der and gen.pem, which are overwritten by each new
// command.
const fs::path& scratch() {
    static const dovel_testing::TempDir dir;
    return dir.path();
}

// 0 selects RSA-2048 and any other number P-256. The first call generates both keys, whichever is
// asked for; the benchmarks call it before their loops, so this is not timed. Later calls return
// the same key, so both sides sign with one key. Gives nullptr if that key could not be generated.
const PrivateKey* key_of(int which) {
    static const std::optional<PrivateKey> rsa = [] {
        auto k = PrivateKey::generate_rsa(2048);
        return k ? std::optional<PrivateKey>(std::move(*k)) : std::nullopt;
    }();
    static const std::optional<PrivateKey> p256 = [] {
        auto k = PrivateKey::generate_p256();
        return k ? std::optional<PrivateKey>(std::move(*k)) : std::nullopt;
    }();
    const auto& k = which == 0 ? rsa : p256;
    return k ? &*k : nullptr;
}

void BM_PrivateKeySign(benchmark::State& state) {
    const PrivateKey* k = key_of(static_cast<int>(state.range(0)));
    if (!k) {
        state.SkipWithError("no key");
        return;
    }
    for (auto _ : state) {
        auto sig = k->sign(DigestAlg::Sha256, message());
        if (!sig) state.SkipWithError("signing failed");
        benchmark::DoNotOptimize(sig);
    }
}

void BM_EvpDigestSign(benchmark::State& state) {
    const PrivateKey* k = key_of(static_cast<int>(state.range(0)));
    if (!k) {
        state.SkipWithError("no key");
        return;
    }
    const auto& f = ossl::lib();
    // The decoder moves this pointer past what it reads, so it gets a local copy and not the key's
    // own pointer. Decoding stands before the loop, so the peer is not charged for it.
    const unsigned char* p = k->pkcs8().data();
    ossl::Pkey key(f.d2i_auto_private_key(nullptr, &p, static_cast<long>(k->pkcs8().size())));
    if (!key) {
        state.SkipWithError("libcrypto cannot read the key");
        return;
    }
    const bool rsa = state.range(0) == 0;
    // The size asked for is the largest a signature can have: 256 bytes for RSA-2048. An ECDSA
    // signature in DER varies in length and may be shorter, so one buffer serves all iterations.
    Bytes sig(static_cast<std::size_t>(f.pkey_get_size(key.get())));
    for (auto _ : state) {
        // A signing context serves one signature, so a fresh one is made per iteration and its
        // cost is part of the figure.
        ossl::MdCtx ctx(f.md_ctx_new());
        // Filled in by the init call and owned by ctx, so it must not be freed here.
        EVP_PKEY_CTX* pctx = nullptr;
        // In and out value: the room in the buffer going in, the signature's length coming out. It
        // is set again each time, because a shorter ECDSA length left from the last round could be
        // too small for the next.
        std::size_t len = sig.size();
        int ok = f.digest_sign_init(ctx.get(), &pctx, ossl::md(DigestAlg::Sha256), nullptr,
                                    key.get());
        // Padding applies to RSA keys only; on the P-256 key this call would fail and stop the
        // chain of steps, each of which runs only if the one before returned 1.
        if (ok == 1 && rsa) ok = f.pkey_ctx_set_rsa_padding(pctx, RSA_PKCS1_PADDING);
        if (ok == 1)
            ok = f.digest_sign(ctx.get(), sig.data(), &len, message().data(), message().size());
        if (ok != 1) state.SkipWithError("libcrypto does not sign");
        benchmark::DoNotOptimize(sig.data());
    }
}
// Argument 0 is RSA-2048 and 1 is P-256, as key_of and the peer's own RSA test read it.
BENCHMARK(BM_PrivateKeySign)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EvpDigestSign)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A P-256 signer with its key file, certificate, a chain of five
// certificates (the signer's first; the file for openssl holds the other
// four, as it adds the signer itself) and a 1 MiB message, made by openssl.
struct Signer {
    // The paths are for the openssl commands; the members below hold the same key, certificates
    // and message in memory for the library's side.
    fs::path key_pem, cert_pem, chain_pem, msg, empty;
    std::optional<PrivateKey> key;
    std::vector<x509::Certificate> chain;
    std::string message;
};

bool run_ok(const std::vector<std::string>& argv) {
    return dovel_testing::run_tool(argv, "", 600).exit_code == 0;
}

// Made once, on the first call, before either benchmark starts its loop. Gives nullptr if openssl
// is missing or a command, a read or a parse that it depends on fails.
const Signer* signer() {
    static const std::optional<Signer> made = []() -> std::optional<Signer> {
        if (!dovel_testing::have_tool("openssl")) return std::nullopt;
        Signer s;
        const fs::path& d = scratch();
        s.chain_pem = d / "chain.pem";
        std::string chain_text;
        // Each certificate is self-signed with its own key, so the five do not issue one another.
        // That is enough for carrying and parsing them, but a check of the chain would fail; the
        // peer's command therefore has -noverify.
        for (std::size_t i = 0; i < kChainLength; ++i) {
            const fs::path key = d / fmt::format("k{}.pem", i), cert = d / fmt::format("c{}.pem", i),
                           der = d / fmt::format("c{}.der", i), p8 = d / fmt::format("k{}.der", i);
            if (!run_ok({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt",
                         "ec_paramgen_curve:P-256", "-out", key.string()}) ||
                !run_ok({"openssl", "req", "-x509", "-new", "-key", key.string(), "-subj",
                         fmt::format("/CN=Bench {}", i), "-days", "30", "-out", cert.string()}) ||
                !run_ok({"openssl", "x509", "-in", cert.string(), "-outform", "DER", "-out",
                         der.string()}))
                return std::nullopt;
            auto bytes = dovel_testing::read_file(der);
            if (!bytes) return std::nullopt;
            auto c = x509::Certificate::parse(*bytes);
            if (!c) return std::nullopt;
            // The order matters: chain[0] must be the signer's certificate, the one that belongs
            // to `key`.
            s.chain.push_back(std::move(*c));
            auto text = dovel_testing::read_file(cert);
            // Leaves out certificate 0, so the file has four and the peer's signature also ends up
            // with five.
            if (text && i > 0) chain_text.append(text->begin(), text->end());
            if (i == 0) {
                s.key_pem = key;
                s.cert_pem = cert;
                // PrivateKey::from_pkcs8 takes the binary form, while genpkey wrote PEM. The
                // conversion keeps it the same key on both sides.
                if (!run_ok({"openssl", "pkcs8", "-topk8", "-nocrypt", "-in", key.string(),
                             "-outform", "DER", "-out", p8.string()}))
                    return std::nullopt;
                auto p8_bytes = dovel_testing::read_file(p8);
                if (!p8_bytes) return std::nullopt;
                auto k = PrivateKey::from_pkcs8(*p8_bytes);
                if (!k) return std::nullopt;
                s.key = std::move(*k);
            }
        }
        dovel_testing::write_file(s.chain_pem, chain_text.data(), chain_text.size());
        // The fixed seed gives the same message in every run; each byte is the low eight bits of
        // one generator value.
        std::mt19937 gen(5);
        s.message.resize(kCmsMessageBytes);
        for (char& c : s.message) c = static_cast<char>(gen());
        s.msg = d / "msg";
        s.empty = d / "empty";
        dovel_testing::write_file(s.msg, s.message.data(), s.message.size());
        dovel_testing::write_file(s.empty, "", 0);
        return s;
    }();
    return made ? &*made : nullptr;
}

void BM_CmsBuildAndParse(benchmark::State& state) {
    const Signer* s = signer();
    if (!s) {
        state.SkipWithError("openssl missing");
        return;
    }
    const View msg(reinterpret_cast<const std::uint8_t*>(s->message.data()), s->message.size());
    std::size_t size = 0;
    for (auto _ : state) {
        // Hashed inside the loop, because the peer's commands also have to hash the whole message.
        // build receives only this digest and never the message.
        const Bytes digest = DigestAlg(DigestAlg::Sha256).digest({msg});
        auto cms = cms::build(*s->key, s->chain[0], s->chain, cms::kIdData, digest, std::nullopt,
                              DigestAlg::Sha256);
        if (!cms) {
            state.SkipWithError("build failed");
            break;
        }
        auto sd = cms::SignedData::parse(*cms);
        // Counting the certificates shows that the whole chain went through build and came back
        // from parse.
        if (!sd || sd->certificates.size() != kChainLength) state.SkipWithError("parse failed");
        size = cms->size();
        benchmark::DoNotOptimize(sd);
    }
    state.counters["cms_bytes"] = static_cast<double>(size);
}

// The processor time of signing `msg` and reading the result back.
double openssl_sign_verify(const Signer& s, const fs::path& msg, bool& ok) {
    // Each call overwrites this file, so the verify command must directly follow the sign command
    // that wrote it.
    const fs::path out = scratch() / "peer.der";
    // -binary keeps openssl from changing line endings in the random bytes. Without -nodetach the
    // message is not put into the output, which is why the verify command is given it again with
    // -content.
    const auto sign = dovel_testing::run_measured(
        {"openssl", "cms", "-sign", "-binary", "-md", "sha256", "-in", msg.string(), "-signer",
         s.cert_pem.string(), "-inkey", s.key_pem.string(), "-certfile", s.chain_pem.string(),
         "-outform", "DER", "-out", out.string()});
    // -noverify skips only the check of the signer's certificate; the signature over the message
    // is still checked.
    const auto verify = dovel_testing::run_measured(
        {"openssl", "cms", "-verify", "-noverify", "-binary", "-inform", "DER", "-in",
         out.string(), "-content", msg.string(), "-out", "/dev/null"});
    // The time is returned even when a command failed, so callers must look at `ok` before they
    // trust it.
    ok = sign.exit_code == 0 && verify.exit_code == 0;
    return sign.cpu_seconds + verify.cpu_seconds;
}

void BM_OpensslCmsSignVerify(benchmark::State& state) {
    const Signer* s = signer();
    if (!s) {
        state.SkipWithError("openssl missing");
        return;
    }
    for (auto _ : state) {
        bool ok_full = false, ok_empty = false;
        const double full = openssl_sign_verify(*s, s->msg, ok_full);
        const double start = openssl_sign_verify(*s, s->empty, ok_empty);
        if (!ok_full || !ok_empty) state.SkipWithError("openssl cms failed");
        // Both figures cover two processes, so their difference is what the 1 MiB message adds: 30
        // ms and 20 ms would give 10 ms. Two close measurements can come out equal or reversed,
        // and the lower limit keeps the reported time positive.
        state.SetIterationTime(std::max(1e-6, full - start));
        state.counters["with_start_ms"] = full * 1e3;
    }
}
BENCHMARK(BM_CmsBuildAndParse)->Unit(benchmark::kMillisecond);
// The count is fixed because the library would otherwise repeat until enough manual time adds up,
// and after the subtraction that time is small. Ten iterations already start forty processes.
BENCHMARK(BM_OpensslCmsSignVerify)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// The search for primes takes a random time, so single runs differ widely and only a median over
// many is worth comparing.
void BM_GenerateRsa4096(benchmark::State& state) {
    for (auto _ : state) {
        auto k = PrivateKey::generate_rsa(4096);
        if (!k) state.SkipWithError("generation failed");
        benchmark::DoNotOptimize(k);
    }
}

void BM_OpensslGenpkeyRsa4096(benchmark::State& state) {
    if (!dovel_testing::have_tool("openssl")) {
        state.SkipWithError("openssl missing");
        return;
    }
    const fs::path out = scratch() / "gen.pem";
    for (auto _ : state) {
        const auto run = dovel_testing::run_measured({"openssl", "genpkey", "-algorithm", "RSA",
                                                      "-pkeyopt", "rsa_keygen_bits:4096", "-out",
                                                      out.string()});
        if (run.exit_code != 0) state.SkipWithError("openssl genpkey failed");
        // The child's processor time can be reported as zero if its clock is coarse; the limit
        // keeps the time positive.
        state.SetIterationTime(std::max(1e-6, run.cpu_seconds));
    }
}
// One key per repetition makes the reported median one over 20 separate keys. More iterations per
// repetition would average several keys first and hide the spread.
BENCHMARK(BM_GenerateRsa4096)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_OpensslGenpkeyRsa4096)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
