// Secret key material is wiped before its memory is released, on success
// and on refusal. This test binary's operator delete keeps a copy of every
// block it releases while a recording runs; the copies are then searched
// for the secret bytes.
#include <gtest/gtest.h>
#include <malloc.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "sign/keys.h"
#include "sign/pkcs12.h"
#include "sign/test_support.h"
#include "sign/x509.h"

namespace {

// Blocks kept while a recording runs, at most; bigger blocks are cut.
constexpr std::size_t kMaxBlocks = 20'000;
constexpr std::size_t kMaxBlockBytes = 1 << 16;

struct Block {
    unsigned char* copy;
    std::size_t size;
};

std::atomic<bool> g_recording{false};
std::atomic<std::size_t> g_count{0};
Block g_blocks[kMaxBlocks];

void record(void* p) noexcept {
    if (p == nullptr || !g_recording.load(std::memory_order_relaxed)) return;
    const std::size_t n = std::min(malloc_usable_size(p), kMaxBlockBytes);
    const std::size_t at = g_count.fetch_add(1);
    if (at >= kMaxBlocks) return;
    auto* copy = static_cast<unsigned char*>(std::malloc(n));
    if (copy != nullptr) std::memcpy(copy, p, n);
    g_blocks[at] = {copy, copy ? n : 0};
}

}  // namespace

void* operator new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void operator delete(void* p) noexcept {
    record(p);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    record(p);
    std::free(p);
}

namespace dovel_sign::keys::wipe_tests {
namespace {

using dovel_sign::testing::hex;

// Records the blocks released while it lives; `released` searches them.
class Recording {
  public:
    Recording() {
        g_count = 0;
        g_recording = true;
    }
    ~Recording() { stop(); }
    void stop() {
        if (!g_recording.exchange(false)) return;
        stopped_ = std::min<std::size_t>(g_count.load(), kMaxBlocks);
    }
    // Whether a released block held `needle`.
    bool released(std::span<const std::uint8_t> needle) {
        stop();
        for (std::size_t i = 0; i < stopped_; ++i)
            if (g_blocks[i].copy &&
                memmem(g_blocks[i].copy, g_blocks[i].size, needle.data(), needle.size()) != nullptr)
                return true;
        return false;
    }
    std::size_t blocks() {
        stop();
        return stopped_;
    }
    static void forget() {
        for (std::size_t i = 0; i < std::min<std::size_t>(g_count.load(), kMaxBlocks); ++i) {
            std::free(g_blocks[i].copy);
            g_blocks[i] = {nullptr, 0};
        }
        g_count = 0;
    }

  private:
    std::size_t stopped_ = 0;
};

struct WipeTest : ::testing::Test {
    ~WipeTest() override { Recording::forget(); }
};

dovel_crypt::SecureBytes ec_pkcs8(std::string_view curve_oid, const Bytes& scalar) {
    const Bytes ver = der::uint(hex("00"));
    const Bytes eck = der::seq({View(der::uint(hex("01"))), View(der::tlv(0x04, scalar))});
    const Bytes curve = der::oid(curve_oid);
    const Bytes der = der::seq(
        {View(ver), View(der::algorithm(kEcPublicKey, View(curve))), View(der::tlv(0x04, eck))});
    return dovel_crypt::secure_copy(der);
}

// A scalar holding 16 marker bytes: below the order of both curves, or
// (`high`) above that of P-256.
Bytes marked(std::size_t len, bool high = false) {
    Bytes s(len, 0x5A);
    const std::size_t at = high ? 4 : 1;
    for (std::size_t i = 0; i < at; ++i) s[i] = high ? 0xFF : 0x3C;
    for (std::size_t i = 0; i < 16; ++i) s[at + i] = static_cast<std::uint8_t>(0xA1 + i);
    return s;
}

const std::array<std::uint8_t, 16> kMarker = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8,
                                              0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0};

TEST_F(WipeTest, EcScalarsOnLoadingSigningAndRefusal) {
    const std::uint8_t msg[] = {1, 2, 3};
    const struct {
        const char* what;
        dovel_crypt::SecureBytes der;
        bool loads;
    } cases[] = {
        {"P-256", ec_pkcs8("1.2.840.10045.3.1.7", marked(32)), true},
        {"P-384", ec_pkcs8("1.3.132.0.34", marked(48)), true},
        {"P-256 scalar not below n", ec_pkcs8("1.2.840.10045.3.1.7", marked(32, true)), false},
        {"P-256 scalar of 33 bytes", ec_pkcs8("1.2.840.10045.3.1.7", marked(33)), false},
        {"unknown curve", ec_pkcs8("1.3.132.0.35", marked(66)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Recording rec;
        {
            auto k = PrivateKey::from_pkcs8(c.der);
            ASSERT_EQ(k.has_value(), c.loads);
            if (k) {
                ASSERT_TRUE(k->sign(DigestAlg::Sha256, msg));
                ASSERT_TRUE(k->sign(DigestAlg::Sha512, msg));
                const PrivateKey copy = *k;  // copies wipe too
            }
        }
        EXPECT_GT(rec.blocks(), 0u);
        EXPECT_FALSE(rec.released(kMarker));
        Recording::forget();
    }
}

TEST_F(WipeTest, GeneratedKeys) {
    const std::uint8_t msg[] = {1, 2, 3};
    for (const char* kind : {"p256", "rsa"}) {
        SCOPED_TRACE(kind);
        std::array<std::uint8_t, 16> secret{};
        Recording rec;
        {
            auto k = std::string_view(kind) == "rsa" ? PrivateKey::generate_rsa(2048)
                                                     : PrivateKey::generate_p256();
            ASSERT_TRUE(k);
            // 16 bytes of the private exponent of RSA, of the scalar of P-256.
            const std::size_t at = std::string_view(kind) == "rsa" ? 400 : 36;
            std::memcpy(secret.data(), k->pkcs8().data() + at, secret.size());
            ASSERT_TRUE(k->sign(DigestAlg::Sha256, msg));
            // A copy with a trailing byte is refused.
            dovel_crypt::SecureBytes longer = k->pkcs8();
            longer.push_back(0);
            EXPECT_FALSE(PrivateKey::from_pkcs8(longer));
        }
        EXPECT_FALSE(rec.released(secret));
        Recording::forget();
    }
}

// Writing a digital ID file and opening it (with the right and a wrong
// password) release neither the key nor the password's encoded form.
TEST_F(WipeTest, DigitalIdFiles) {
    auto key = PrivateKey::from_pkcs8(ec_pkcs8("1.2.840.10045.3.1.7", marked(32)));
    ASSERT_TRUE(key);
    auto cert = x509::Certificate::self_signed(x509::Name::build("Wipe", "", "", "", ""), *key,
                                               der::Time{2025, 1, 1, 0, 0, 0}, 5, Bytes{1});
    ASSERT_TRUE(cert);
    const std::string password = "a marker password";
    const dovel_crypt::SecureBytes form = pkcs12::bmp(password);
    const std::span<const std::uint8_t> utf16(form.data(), form.size() - 2);
    const pkcs12::DigitalId id{*key, *cert, {}, "Wipe"};
    Recording rec;
    {
        auto file = pkcs12::write(id, password);
        ASSERT_TRUE(file);
        auto back = pkcs12::open_with_budget(*file, password, 2'000'000);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_FALSE(pkcs12::open_with_budget(*file, "another one", 2'000'000));
    }
    EXPECT_GT(rec.blocks(), 0u);
    EXPECT_FALSE(rec.released(kMarker));
    EXPECT_FALSE(rec.released(utf16));
    Recording::forget();
}

// The recording itself finds what is released unwiped.
TEST_F(WipeTest, TheRecordingSeesPlainBuffers) {
    Recording rec;
    { Bytes plain(kMarker.begin(), kMarker.end()); }
    EXPECT_TRUE(rec.released(kMarker));
}

}  // namespace
}  // namespace dovel_sign::keys::wipe_tests
