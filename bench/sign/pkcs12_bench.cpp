// Digital ID files against the openssl program in the same run (the peer's
// figures are its processor time, user plus system, process start
// included):
// - pkcs12::open of a default openssl file (2,048 iterations; RSA-2048 and
//   P-256 keys) and of one of our own (600,000 rounds), against `openssl
//   pkcs12 -info -noout -passin` on the same file;
// - pkcs12::write of an RSA-2048 ID, against `openssl pkcs12 -export -iter
//   600000 -macalg sha256 -keypbe AES-256-CBC -certpbe AES-256-CBC` on the
//   same key and certificate.
// And the peak memory of opening a 512 MiB Base64 file (64-column lines) in
// a fresh process (`sign_pkcs12_bench --open-peak FILE PASSWORD`), its bulk
// in one encrypted part or spread over eight.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "sign/der.h"
#include "sign/pkcs12.h"
#include "sign/test_pki.h"
#include "sign/x509.h"
#include "peer.h"
#include "testing/child_run.h"
#include "testing/corpus.h"

namespace {

using namespace dovel_sign;
using namespace dovel_sign::testing;
namespace fs = std::filesystem;
using der::View;
using keys::DigestAlg;

using dovel_sign::bench::scratch;
using dovel_sign::bench::write_text;

struct Fixture {
    PrivateKey key = *PrivateKey::generate_rsa(2048);
    x509::Certificate cert = *x509::Certificate::self_signed(
        x509::Name::build("Bench ID", "", "", "", ""), key, der::Time{2025, 1, 1, 0, 0, 0}, 5,
        Bytes{1});
    PrivateKey ec = p256();
    x509::Certificate ec_cert = *x509::Certificate::self_signed(
        x509::Name::build("Bench EC ID", "", "", "", ""), ec, der::Time{2025, 1, 1, 0, 0, 0}, 5,
        Bytes{2});
    Bytes ours;        // written here
    Bytes openssl;     // openssl's default export
    Bytes openssl_ec;  // the same with a P-256 key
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
        write_text(scratch() / "ec.pem", pem("PRIVATE KEY", f.ec.pkcs8()));
        write_text(scratch() / "ec_cert.pem", pem("CERTIFICATE", f.ec_cert.der));
        dovel_testing::run_measured({"openssl", "pkcs12", "-export", "-inkey",
                                     (scratch() / "ec.pem").string(), "-in",
                                     (scratch() / "ec_cert.pem").string(), "-passout", "pass:bench pw",
                                     "-out", (scratch() / "default_ec.p12").string()});
        if (auto b = dovel_testing::read_file(scratch() / "default_ec.p12")) f.openssl_ec = *b;
        return f;
    }();
    return f;
}

void peer(benchmark::State& state, const std::vector<std::string>& argv) {
    fixture();
    dovel_sign::bench::peer(state, argv);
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
void BM_OpenOpensslDefaultP256(benchmark::State& state) {
    open_file(state, fixture().openssl_ec);
}
void BM_OpensslInfoOpensslDefaultP256(benchmark::State& state) {
    peer(state, {"openssl", "pkcs12", "-info", "-noout", "-in", (scratch() / "default_ec.p12").string(),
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

// ---- Peak memory of a large Base64 file -----------------------------------

constexpr std::size_t kBigFile = std::size_t{512} << 20;
constexpr std::string_view kBigPassword = "big pw";

Bytes pbes2_part(const Bytes& plaintext) {
    const Bytes salt(16, 0x11), iv(16, 0x22);
    const std::string_view pw = kBigPassword;
    const auto key = pkcs12::pbkdf2(DigestAlg::Sha256,
                                    View(reinterpret_cast<const std::uint8_t*>(pw.data()), pw.size()),
                                    salt, 1, 32);
    const Bytes ct = *pkcs12::Cipher::aes256().encrypt(key, iv, plaintext);
    const Bytes prf = der::algorithm(pkcs12::kHmacWithSha256, View(der::null()));
    const std::uint8_t one[] = {1};
    const Bytes kdf = der::algorithm(
        pkcs12::kPbkdf2, View(der::seq({View(der::tlv(0x04, salt)), View(der::uint(one)), View(prf)})));
    const Bytes alg = der::algorithm(
        pkcs12::kPbes2,
        View(der::seq({View(kdf), View(der::algorithm(pkcs12::kAes256Cbc, View(der::tlv(0x04, iv))))})));
    const std::uint8_t zero[] = {0};
    const Bytes eci = der::seq({View(der::oid(pkcs12::kData)), View(alg), View(der::tlv(0x80, ct))});
    return der::seq({View(der::oid(pkcs12::kEncryptedData)),
                     View(der::tlv(0xA0, der::seq({View(der::uint(zero)), View(eci)})))});
}

// A file of `der_size` bytes or a little more: the ID's key and certificate
// in the clear, and `parts` encrypted parts each holding one secret bag,
// which the reader skips.
Bytes big_pfx(std::size_t der_size, std::size_t parts) {
    const Fixture& f = fixture();
    const Bytes cert_value = der::seq(
        {View(der::oid(pkcs12::kX509Certificate)), View(der::tlv(0xA0, der::tlv(0x04, f.ec_cert.der)))});
    const Bytes clear_bags = der::seq(
        {View(der::seq({View(der::oid(pkcs12::kKeyBag)), View(der::tlv(0xA0, f.ec.pkcs8()))})),
         View(der::seq({View(der::oid(pkcs12::kCertBag)), View(der::tlv(0xA0, cert_value))}))});
    std::vector<Bytes> infos = {
        der::seq({View(der::oid(pkcs12::kData)), View(der::tlv(0xA0, der::tlv(0x04, clear_bags)))})};
    for (std::size_t k = 0; k < parts; ++k) {
        const Bytes secret = der::seq(
            {View(der::oid("1.2.3.4")), View(der::tlv(0xA0, der::tlv(0x04, Bytes(der_size / parts, 0x5A))))});
        const Bytes bag = der::seq(
            {View(der::oid("1.2.840.113549.1.12.10.1.5")), View(der::tlv(0xA0, secret))});
        infos.push_back(pbes2_part(der::seq({View(bag)})));
    }
    const Bytes safe = der::seq(std::span<const Bytes>(infos));
    infos.clear();
    const std::string_view pw = kBigPassword;
    const Bytes salt(8, 0x33);
    const auto mac_key = pkcs12::pkcs12_kdf(DigestAlg::Sha256, pkcs12::bmp(pw), salt, 3, 1, 32);
    const auto mac = *pkcs12::hmac(DigestAlg::Sha256, mac_key, safe);
    const std::uint8_t three[] = {3}, one[] = {1};
    const Bytes mac_data = der::seq(
        {View(der::seq({View(der::algorithm("2.16.840.1.101.3.4.2.1", std::nullopt)),
                        View(der::tlv(0x04, mac))})),
         View(der::tlv(0x04, salt)), View(der::uint(one))});
    return der::seq({View(der::uint(three)),
                     View(der::seq({View(der::oid(pkcs12::kData)), View(der::tlv(0xA0, der::tlv(0x04, safe)))})),
                     View(mac_data)});
}

// Writes `der` as Base64 in lines of 64 symbols.
bool write_base64(const fs::path& path, View der) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    std::string line;
    for (std::size_t at = 0; at < der.size(); at += 48) {
        line.clear();
        const std::size_t end = std::min(der.size(), at + 48);
        for (std::size_t i = at; i < end; i += 3) {
            const std::size_t n = std::min<std::size_t>(3, end - i);
            std::uint32_t v = std::uint32_t{der[i]} << 16;
            if (n > 1) v |= std::uint32_t{der[i + 1]} << 8;
            if (n > 2) v |= der[i + 2];
            line += kAlphabet[v >> 18 & 63];
            line += kAlphabet[v >> 12 & 63];
            line += n > 1 ? kAlphabet[v >> 6 & 63] : '=';
            line += n > 2 ? kAlphabet[v & 63] : '=';
        }
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), out);
    }
    return std::fclose(out) == 0;
}

// The 512 MiB Base64 file with its bulk in `parts` encrypted parts.
const fs::path& big_file(std::size_t parts) {
    static std::map<std::size_t, fs::path> made;
    auto it = made.find(parts);
    if (it != made.end()) return it->second;
    const fs::path path = scratch() / fmt::format("big{}.p12.b64", parts);
    // 48 bytes of DER make a line of 65 bytes.
    const Bytes der = big_pfx(kBigFile / 65 * 48 - 4096, parts);
    if (!write_base64(path, der)) return made[parts] = fs::path();
    return made[parts] = path;
}

void peak_memory(benchmark::State& state, std::size_t parts) {
    const fs::path& file = big_file(parts);
    if (file.empty()) {
        state.SkipWithError("no file");
        return;
    }
    const double file_mib = static_cast<double>(fs::file_size(file)) / 1048576.0;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    for (auto _ : state) {
        const auto run = dovel_testing::run_measured({self, "--open-peak", file.string(), std::string(kBigPassword)});
        if (run.exit_code != 0) state.SkipWithError("opening failed");
        state.SetIterationTime(std::max(1e-6, run.cpu_seconds));
        state.counters["file_MiB"] = file_mib;
        state.counters["peak_MiB"] = run.peak_mib;
        state.counters["peak_over_file"] = run.peak_mib / file_mib;
    }
}

void BM_OpenBase64PeakOnePart(benchmark::State& state) {
    peak_memory(state, 1);
}
void BM_OpenBase64PeakEightParts(benchmark::State& state) {
    peak_memory(state, 8);
}

// The measured child: reads the file into memory and opens it.
int open_peak(const char* path, const char* password) {
    struct stat st {};
    if (::stat(path, &st) != 0) return 2;
    Bytes data(static_cast<std::size_t>(st.st_size));
    std::FILE* in = std::fopen(path, "rb");
    if (in == nullptr) return 2;
    const std::size_t got = std::fread(data.data(), 1, data.size(), in);
    std::fclose(in);
    if (got != data.size()) return 2;
    auto id = pkcs12::open(data, password);
    if (!id) {
        std::fprintf(stderr, "%s\n", id.error().message().c_str());
        return 1;
    }
    return 0;
}

}  // namespace

BENCHMARK(BM_OpenOpensslDefault)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpensslInfoOpensslDefault)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_OpenOpensslDefaultP256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpensslInfoOpensslDefaultP256)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_OpenOurs)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpensslInfoOurs)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_WriteRsa2048)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpensslExportRsa2048)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

BENCHMARK(BM_OpenBase64PeakOnePart)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_OpenBase64PeakEightParts)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "--open-peak") return open_peak(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
