// Security handler hot paths: authenticating a revision 6 password (against
// the same hash rounds written directly on libcrypto) and decrypting large
// AES and RC4 streams.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <vector>

#include "crypt/create.h"
#include "crypt/handler.h"
#include "crypt/keys_r6.h"

namespace {

using namespace dovel_crypt;

const std::array<std::uint8_t, 16> kId = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Made once and shared by all the benchmarks here. The two passwords must stay the same as those
// the benchmarks below open with and hash.
const SecurityHandler& r6_handler() {
    static const SecurityHandler handler = [] {
        std::array<std::uint8_t, 32> seed{};
        seed[3] = 7;
        auto request = NewEncryption::make(seed, "user password", "owner password", -4,
                                           EncryptionMethod::Aes256, true);
        return create(*request, kId);
    }();
    return handler;
}

// The revision 6 hash written plainly on libcrypto: implicit algorithm
// fetches, a fresh cipher context per round, one-shot digests.
void plain_hash_r6(const std::uint8_t* pw, std::size_t pw_len, const std::uint8_t* salt,
                   const std::uint8_t* extra, std::size_t extra_len, std::uint8_t out[32]) {
    // Room for the longest digest, SHA-512. Only the first k_len bytes are current: 32 from the
    // opening SHA-256, then 32, 48 or 64 after each round.
    std::uint8_t k[64];
    unsigned k_len = 32;
    std::vector<std::uint8_t> in(pw, pw + pw_len);
    in.insert(in.end(), salt, salt + 8);
    in.insert(in.end(), extra, extra + extra_len);
    EVP_Digest(in.data(), in.size(), k, nullptr, EVP_sha256(), nullptr);
    std::vector<std::uint8_t> k1, e;
    for (int round = 1;; ++round) {
        // Depends on the last digest, so it is worked out anew each round: a 14-byte password, a
        // 32-byte digest and 48 extra bytes give 94, and k1 takes 94 * 64 = 6016 bytes.
        const std::size_t seq = pw_len + k_len + extra_len;
        k1.resize(seq * 64);
        for (int rep = 0; rep < 64; ++rep) {
            std::uint8_t* p = k1.data() + rep * seq;
            std::memcpy(p, pw, pw_len);
            std::memcpy(p + pw_len, k, k_len);
            if (extra_len) std::memcpy(p + pw_len + k_len, extra, extra_len);
        }
        e.resize(k1.size());
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        // The first 16 bytes of the digest are the AES key and the next 16 the initial vector;
        // every digest used has at least 32.
        EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, k, k + 16);
        // 64 repetitions always fill whole 16-byte blocks, so no padding is needed and the single
        // update yields all of e.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        int n = 0;
        EVP_EncryptUpdate(ctx, e.data(), &n, k1.data(), static_cast<int>(k1.size()));
        EVP_CIPHER_CTX_free(ctx);
        // The first 16 bytes, read as one big-endian number modulo 3, choose the digest. As 256
        // leaves remainder 1, summing the bytes gives the same answer: bytes 1 and 2 make 258, and
        // both 258 and 3 divide by 3.
        unsigned sum = 0;
        for (int i = 0; i < 16; ++i) sum += e[i];
        const EVP_MD* md = sum % 3 == 0 ? EVP_sha256() : sum % 3 == 1 ? EVP_sha384() : EVP_sha512();
        EVP_Digest(e.data(), e.size(), k, &k_len, md, nullptr);
        // At least 64 rounds, then until the last byte is small enough: at most 32 in round 64, 33
        // in round 65. By round 287 any byte passes, so the loop ends.
        if (round >= 64 && e.back() <= round - 32) break;
    }
    // The result is the first 32 bytes, even when the last digest was longer.
    std::memcpy(out, k, 32);
}

// Opening with the owner password: the owner check and the owner key, two
// hashes.
void BM_R6OpenOwner(benchmark::State& state) {
    // Fetched before the loop, so that making the handler is not timed.
    const EncryptDict& dict = r6_handler().dict();
    for (auto _ : state) {
        auto opened = SecurityHandler::open(dict, kId, "owner password");
        benchmark::DoNotOptimize(opened);
    }
}
BENCHMARK(BM_R6OpenOwner)->Unit(benchmark::kMicrosecond);

void BM_R6PlainLibcryptoTwoHashes(benchmark::State& state) {
    const EncryptDict& dict = r6_handler().dict();
    const std::string pw = "owner password";
    const auto* p = reinterpret_cast<const std::uint8_t*>(pw.data());
    std::uint8_t out[32];
    for (auto _ : state) {
        // The owner string holds a 32-byte hash, the check salt at 32 and the key salt at 40, 8
        // bytes each. Owner hashes also take in the 48-byte user string.
        plain_hash_r6(p, pw.size(), dict.o.data() + 32, dict.u.data(), 48, out);
        plain_hash_r6(p, pw.size(), dict.o.data() + 40, dict.u.data(), 48, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_R6PlainLibcryptoTwoHashes)->Unit(benchmark::kMicrosecond);

// Opening with the user password: a failed owner check, then the user check
// and the user key, three hashes.
void BM_R6OpenUser(benchmark::State& state) {
    const EncryptDict& dict = r6_handler().dict();
    for (auto _ : state) {
        auto opened = SecurityHandler::open(dict, kId, "user password");
        benchmark::DoNotOptimize(opened);
    }
}
BENCHMARK(BM_R6OpenUser)->Unit(benchmark::kMicrosecond);

void BM_R6PlainLibcryptoThreeHashes(benchmark::State& state) {
    const EncryptDict& dict = r6_handler().dict();
    const std::string pw = "user password";
    const auto* p = reinterpret_cast<const std::uint8_t*>(pw.data());
    std::uint8_t out[32];
    for (auto _ : state) {
        // Stands for the owner check that fails: the same work, with the user password.
        plain_hash_r6(p, pw.size(), dict.o.data() + 32, dict.u.data(), 48, out);
        // The user string has the same layout of salts, but user hashes take no extra bytes.
        plain_hash_r6(p, pw.size(), dict.u.data() + 32, nullptr, 0, out);
        plain_hash_r6(p, pw.size(), dict.u.data() + 40, nullptr, 0, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_R6PlainLibcryptoThreeHashes)->Unit(benchmark::kMicrosecond);

void BM_HashR6(benchmark::State& state) {
    const EncryptDict& dict = r6_handler().dict();
    const std::string pw = "user password";
    const std::span<const std::uint8_t> p(reinterpret_cast<const std::uint8_t*>(pw.data()),
                                          pw.size());
    for (auto _ : state) {
        // A single hash with the user check salt, to set beside the whole openings above.
        auto h = hash_r6(6, p, std::span(dict.u).subspan(32, 8), {});
        benchmark::DoNotOptimize(h);
    }
}
BENCHMARK(BM_HashR6)->Unit(benchmark::kMicrosecond);

constexpr std::size_t kStreamSize = 100u << 20;

// Encrypts the test stream once per method and keeps it for later runs. The method's numeric value
// is the index, so it must stay below 4.
const std::vector<std::uint8_t>& encrypted(Method method) {
    static std::vector<std::uint8_t> cache[4];
    auto& data = cache[static_cast<int>(method)];
    if (data.empty()) {
        std::vector<std::uint8_t> plain(kStreamSize);
        // The bytes repeat every 256 within a 512-byte stretch and shift by one in the next: k = 0
        // gives 0, k = 512 gives 1.
        for (std::size_t k = 0; k < plain.size(); ++k)
            plain[k] = static_cast<std::uint8_t>(k * 31 + (k >> 9));
        // decrypt_stream must pass the same 12 and 0, as AES-128 and RC4 keys are derived per
        // object.
        data = r6_handler().apply(method, 12, 0, plain, true);
    }
    return data;
}

void decrypt_stream(benchmark::State& state, Method method) {
    // Taken before the loop, so the first call's encryption is not counted as decryption.
    const auto& data = encrypted(method);
    for (auto _ : state) {
        // Each pass allocates and frees its whole result, which is why main tunes the allocator.
        auto out = r6_handler().apply(method, 12, 0, data, false);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_Decrypt100MbAesV3(benchmark::State& state) {
    decrypt_stream(state, Method::AesV3);
}
BENCHMARK(BM_Decrypt100MbAesV3)->Unit(benchmark::kMillisecond)->MinTime(2.0);
void BM_Decrypt100MbAesV2(benchmark::State& state) {
    decrypt_stream(state, Method::AesV2);
}
BENCHMARK(BM_Decrypt100MbAesV2)->Unit(benchmark::kMillisecond)->MinTime(2.0);
void BM_Decrypt100MbRc4(benchmark::State& state) {
    decrypt_stream(state, Method::Rc4);
}
BENCHMARK(BM_Decrypt100MbRc4)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

// Written out instead of BENCHMARK_MAIN because the allocator settings have to be made before the
// benchmarks allocate their buffers.
int main(int argc, char** argv) {
    // Stream-sized buffers come from the heap and are reused between
    // iterations, as in a long-running process. With glibc's default policy
    // every 100 MB result is a fresh mapping, and the figure would measure
    // the machine's page faults (on a virtual machine several hundred
    // milliseconds per 100 MB) rather than the decryption.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    // Free memory at the top of the heap is returned to the system beyond this size. A high limit
    // keeps a freed result at hand for the next iteration.
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    benchmark::Initialize(&argc, argv);
    // A mistyped option ends the program here, before anything is measured.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
