// Digital ID files: the work budget, the key derivations (against the
// openssl program's KDFs), the password forms, the block-cipher stage, the
// refusals of the encryption schemes, the input forms and the reading of
// files built here, and the writer's layout.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <type_traits>
#include <vector>

#include "sign/pkcs12.h"
#include "sign/test_pki.h"
#include "sign/test_support.h"
#include "testing/corpus.h"

namespace dovel_sign::pkcs12_tests {
namespace {

using namespace dovel_sign::pkcs12;
using dovel_sign::testing::hex;
using dovel_sign::testing::to_hex;
using keys::PrivateKey;
using x509::Certificate;

#define NEED_OPENSSL()                                                       \
    if (!dovel_testing::have_tool("openssl")) GTEST_SKIP() << "openssl is not installed"

View bytes_of(std::string_view s) {
    return View(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

Bytes vec(View v) {
    return Bytes(v.begin(), v.end());
}

std::string budget_text(std::uint64_t asked) {
    return fmt::format(
        "not supported: PKCS #12 files that need more than 10000000 rounds of key derivation ({} "
        "asked for)",
        asked);
}

// ---- Budget ----------------------------------------------------------------

TEST(Pkcs12Budget, ChargesRoundsPerBlockAndRefusesWithoutSpending) {
    struct Step {
        DigestAlg digest;
        std::uint64_t iterations;
        std::size_t length;
        std::optional<std::uint64_t> left;  // none: refused
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"whole budget in one derivation, then nothing",
         {{DigestAlg::Sha1, 10'000'000, 20, 0}, {DigestAlg::Sha1, 1, 20, std::nullopt}}},
        {"two of six million", {{DigestAlg::Sha1, 6'000'000, 20, 4'000'000},
                                {DigestAlg::Sha1, 6'000'000, 20, std::nullopt}}},
        {"24 bytes over SHA-1 take two blocks, an IV one",
         {{DigestAlg::Sha1, 1000, 24, 10'000'000 - 2000},
          {DigestAlg::Sha1, 1000, 8, 10'000'000 - 3000}}},
        {"a count of zero costs one round per block",
         {{DigestAlg::Sha256, 0, 32, 10'000'000 - 1}, {DigestAlg::Sha256, 0, 0, 10'000'000 - 2}}},
        {"2^32 refused before anything", {{DigestAlg::Sha1, 4'294'967'296ull, 1, std::nullopt}}},
        {"2^40 refused", {{DigestAlg::Sha512, 1ull << 40, 64, std::nullopt}}},
        {"a product beyond 64 bits", {{DigestAlg::Sha1, 4'294'967'295ull, SIZE_MAX, std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Budget budget;
        std::uint64_t before = budget.remaining();
        for (const auto& s : c.steps) {
            auto r = budget.spend(s.digest, s.iterations, s.length);
            if (s.left) {
                ASSERT_TRUE(r.has_value()) << r.error().message();
                EXPECT_EQ(*r, static_cast<std::uint32_t>(s.iterations));
                EXPECT_EQ(budget.remaining(), *s.left);
            } else {
                ASSERT_FALSE(r.has_value());
                EXPECT_EQ(r.error().message(), budget_text(s.iterations));
                EXPECT_EQ(budget.remaining(), before);
            }
            before = budget.remaining();
        }
    }
}

// ---- Key derivations -----------------------------------------------------

std::string openssl_kdf(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"openssl", "kdf"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto run = dovel_testing::run_tool(argv);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::string out;
    for (char ch : run.out)
        if (std::isxdigit(static_cast<unsigned char>(ch))) out += static_cast<char>(std::tolower(ch));
    return out;
}

TEST(Pkcs12Kdf, MatchesOpensslForEveryDigestIdAndLength) {
    NEED_OPENSSL();
    struct Case {
        DigestAlg digest;
        std::string password;
        std::string salt_hex;
        std::uint8_t id;
        std::uint32_t iterations;
        std::size_t length;
    } cases[] = {
        {DigestAlg::Sha1, "secret", "0102030405060708", 1, 2048, 24},
        {DigestAlg::Sha1, "secret", "0102030405060708", 2, 2048, 8},
        {DigestAlg::Sha1, "secret", "0102030405060708", 3, 2048, 20},
        {DigestAlg::Sha1, "", "a1", 1, 1, 5},
        {DigestAlg::Sha224, "päss", "00112233445566778899aabbccddeeff", 3, 7, 28},
        {DigestAlg::Sha256, "a much longer password that spans more than one block of sixty-four",
         "ff", 3, 3, 32},
        {DigestAlg::Sha384, "𝄞 clef", "0011223344556677", 3, 5, 48},
        {DigestAlg::Sha512, "x", "0011223344556677889900112233445566778899", 1, 2, 150},
        {DigestAlg::Sha256, "pw", std::string(130, 'a'), 2, 1, 70},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} id {} len {}", c.digest.name(), c.id, c.length));
        const SecureBytes form = bmp(c.password);
        const Bytes salt = hex(c.salt_hex);
        const SecureBytes ours = pkcs12_kdf(c.digest, form, salt, c.id, c.iterations, c.length);
        ASSERT_EQ(ours.size(), c.length);
        const std::string want = openssl_kdf(
            {"-keylen", std::to_string(c.length), "-kdfopt",
             fmt::format("digest:{}", c.digest.name()), "-kdfopt",
             "hexpass:" + to_hex(vec(form)), "-kdfopt", "hexsalt:" + to_hex(salt), "-kdfopt",
             fmt::format("iter:{}", c.iterations), "-kdfopt", fmt::format("id:{}", c.id),
             "PKCS12KDF"});
        EXPECT_EQ(to_hex(vec(ours)), want);
    }
}

TEST(Pkcs12Kdf, EdgeCasesOfTheDerivation) {
    const Bytes salt = hex("0102030405060708");
    const SecureBytes form = bmp("pw");
    // A count of 0 derives like a count of 1.
    EXPECT_EQ(pkcs12_kdf(DigestAlg::Sha1, form, salt, 1, 0, 24),
              pkcs12_kdf(DigestAlg::Sha1, form, salt, 1, 1, 24));
    // Only the id differs: three unrelated outputs.
    const auto k1 = pkcs12_kdf(DigestAlg::Sha256, form, salt, 1, 2, 32);
    const auto k2 = pkcs12_kdf(DigestAlg::Sha256, form, salt, 2, 2, 32);
    const auto k3 = pkcs12_kdf(DigestAlg::Sha256, form, salt, 3, 2, 32);
    EXPECT_NE(k1, k2);
    EXPECT_NE(k2, k3);
    EXPECT_NE(k1, k3);
    // Empty salt and password: every block is H^c(D).
    const auto same = pkcs12_kdf(DigestAlg::Sha1, {}, {}, 1, 3, 50);
    ASSERT_EQ(same.size(), 50u);
    for (std::size_t k = 20; k < 50; ++k) EXPECT_EQ(same[k], same[k % 20]);
    // A longer output starts with the shorter one.
    const auto longer = pkcs12_kdf(DigestAlg::Sha1, form, salt, 1, 5, 40);
    const auto shorter = pkcs12_kdf(DigestAlg::Sha1, form, salt, 1, 5, 24);
    EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), longer.begin()));
}

TEST(Pkcs12Kdf, Pbkdf2MatchesOpenssl) {
    NEED_OPENSSL();
    struct Case {
        DigestAlg digest;
        std::string password;
        std::string salt_hex;
        std::uint32_t iterations;
        std::size_t length;
    } cases[] = {
        {DigestAlg::Sha1, "password", "73616c74", 2, 20},
        {DigestAlg::Sha1, "pässwörd", "0011223344556677", 3, 24},
        {DigestAlg::Sha256, "pw", "0011223344556677", 5, 32},
        {DigestAlg::Sha384, "pw", "00", 4, 70},
        {DigestAlg::Sha512, "pw", "0011223344556677", 2, 64},
        {DigestAlg::Sha224, "pw", "0011223344556677", 2, 16},
        // Keys at, above and far above the HMAC block (hashed first).
        {DigestAlg::Sha1, std::string(64, 'k'), "0011223344556677", 3, 20},
        {DigestAlg::Sha256, std::string(65, 'k'), "0011223344556677", 3, 40},
        {DigestAlg::Sha384, std::string(128, 'k'), "00", 2, 48},
        {DigestAlg::Sha512, std::string(200, 'k'), "0011223344556677", 3, 130},
        {DigestAlg::Sha224, std::string(300, 'k'), "0011223344556677", 2, 28},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digest.name());
        const Bytes salt = hex(c.salt_hex);
        const auto ours = pbkdf2(c.digest, bytes_of(c.password), salt, c.iterations, c.length);
        const std::string want = openssl_kdf(
            {"-keylen", std::to_string(c.length), "-kdfopt",
             fmt::format("digest:{}", c.digest.name()), "-kdfopt", "pass:" + c.password,
             "-kdfopt", "hexsalt:" + c.salt_hex, "-kdfopt", fmt::format("iter:{}", c.iterations),
             "PBKDF2"});
        EXPECT_EQ(to_hex(vec(ours)), want);
    }
    // The RFC 6070 vector, a count of zero like one, and no bytes asked for.
    EXPECT_EQ(to_hex(vec(pbkdf2(DigestAlg::Sha1, bytes_of("password"), bytes_of("salt"), 1, 20))),
              "0c60c80f961f0e71f3a9b524af6012062fe037a6");
    EXPECT_EQ(pbkdf2(DigestAlg::Sha1, bytes_of("password"), bytes_of("salt"), 0, 20),
              pbkdf2(DigestAlg::Sha1, bytes_of("password"), bytes_of("salt"), 1, 20));
    EXPECT_TRUE(pbkdf2(DigestAlg::Sha256, bytes_of("pw"), bytes_of("salt"), 1, 0).empty());
    EXPECT_EQ(pbkdf2(DigestAlg::Sha256, {}, {}, 1, 32).size(), 32u);
}

TEST(Pkcs12Kdf, HmacOfEveryAllowedDigest) {
    // RFC 4231 test case 2 (key "Jefe") for SHA-224 to SHA-512, RFC 2202 for SHA-1.
    struct Case {
        DigestAlg digest;
        const char* want;
    } cases[] = {
        {DigestAlg::Sha1, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {DigestAlg::Sha224, "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44"},
        {DigestAlg::Sha256, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {DigestAlg::Sha384,
         "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ec"
         "fab21649"},
        {DigestAlg::Sha512,
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65"
         "f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
    };
    for (const auto& c : cases) {
        auto mac = hmac(c.digest, bytes_of("Jefe"), bytes_of("what do ya want for nothing?"));
        ASSERT_TRUE(mac.has_value());
        EXPECT_EQ(to_hex(vec(*mac)), c.want) << c.digest.name();
    }
    EXPECT_EQ(hmac(DigestAlg::Sha256, {}, {})->size(), 32u);
}

TEST(Pkcs12Kdf, RandomGivesFreshSixteenBytes) {
    auto a = random();
    auto b = random();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 16u);
    EXPECT_NE(*a, *b);
}

TEST(Pkcs12Kdf, BmpFormOfPasswords) {
    struct Case {
        std::string password;
        const char* want;
    } cases[] = {
        {"", "0000"},
        {"ab", "006100620000"},
        {"ä€", "00e420ac0000"},
        {"𝄞", "d834dd1e0000"},
        {"a\xff", "0061fffd0000"},  // not UTF-8: the replacement character
    };
    for (const auto& c : cases) EXPECT_EQ(to_hex(vec(bmp(c.password))), c.want) << c.password;
}

// ---- Block ciphers ---------------------------------------------------------

TEST(Pkcs12Cipher, RoundTripsAndRefusesAsWrongPassword) {
    const Bytes key32(32, 0x11), key24(24, 0x22), key16(16, 0x33), key5(5, 0x44);
    const Bytes iv16(16, 0x55), iv8(8, 0x66);
    struct Case {
        const char* name;
        Cipher cipher;
        Bytes key;
        Bytes iv;
    } ciphers[] = {
        {"AES-128", Cipher::aes128(), key16, iv16}, {"AES-192", Cipher::aes192(), key24, iv16},
        {"AES-256", Cipher::aes256(), key32, iv16}, {"DES-EDE3", Cipher::des_ede3(), key24, iv8},
        {"RC2-128", Cipher::rc2(128), key16, iv8},  {"RC2-40", Cipher::rc2(40), key5, iv8},
    };
    for (const auto& c : ciphers) {
        SCOPED_TRACE(c.name);
        for (std::size_t len : {0u, 1u, 7u, 8u, 15u, 16u, 32u, 33u}) {
            const Bytes plain(len, 0x7A);
            auto enc = c.cipher.encrypt(c.key, c.iv, plain);
            ASSERT_TRUE(enc.has_value()) << enc.error().message();
            EXPECT_EQ(enc->size(), (len / c.cipher.block_len() + 1) * c.cipher.block_len());
            auto dec = c.cipher.decrypt(c.key, c.iv, *enc);
            ASSERT_TRUE(dec.has_value());
            EXPECT_EQ(vec(*dec), plain);
        }
    }
    // A SafeContents of exactly 32 bytes becomes 48 bytes: a whole block of padding.
    EXPECT_EQ(Cipher::aes256().encrypt(key32, iv16, Bytes(32, 1))->size(), 48u);
    const auto wrong = SignError::wrong_password();
    const Bytes good = *Cipher::aes256().encrypt(key32, iv16, Bytes(5, 1));
    struct Bad {
        const char* name;
        Cipher cipher;
        Bytes key, iv, ciphertext;
    } bad[] = {
        {"8-byte IV for AES", Cipher::aes256(), key32, iv8, good},
        {"empty ciphertext", Cipher::aes256(), key32, iv16, {}},
        {"17 bytes", Cipher::aes256(), key32, iv16, Bytes(17, 0)},
        {"short key", Cipher::aes256(), key16, iv16, good},
        {"wrong key: bad padding", Cipher::aes256(), Bytes(32, 0x12), iv16, good},
        {"DES with a 16-byte IV", Cipher::des_ede3(), key24, iv16, Bytes(16, 0)},
    };
    for (const auto& b : bad) {
        auto r = b.cipher.decrypt(b.key, b.iv, b.ciphertext);
        ASSERT_FALSE(r.has_value()) << b.name;
        EXPECT_EQ(r.error(), wrong) << b.name;
    }
}

TEST(Pkcs12Cipher, MatchesOpensslEnc) {
    NEED_OPENSSL();
    const Bytes key = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const Bytes iv = hex("f0e0d0c0b0a090807060504030201000");
    const std::string text = "digital ID plaintext of some length";
    dovel_testing::TempDir dir;
    ASSERT_TRUE(dovel_testing::write_file(dir / "in", text.data(), text.size()));
    const auto run = dovel_testing::run_tool({"openssl", "enc", "-aes-256-cbc", "-K", to_hex(key),
                                              "-iv", to_hex(iv), "-in", (dir / "in").string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    auto ours = Cipher::aes256().encrypt(key, iv, bytes_of(text));
    ASSERT_TRUE(ours.has_value());
    EXPECT_EQ(std::string(ours->begin(), ours->end()), run.out);
}

// ---- Decryption schemes ----------------------------------------------------

Bytes octets(View v) {
    return der::tlv(0x04, v);
}
Bytes integer(std::uint64_t v) {
    Bytes be;
    for (int s = 56; s >= 0; s -= 8) be.push_back(static_cast<std::uint8_t>(v >> s));
    return der::uint(be);
}

// A PBES2 AlgorithmIdentifier with every piece chosen.
struct Pbes2Params {
    std::string kdf_oid = "1.2.840.113549.1.5.12";
    Bytes salt = Bytes(8, 0xAB);
    std::uint64_t iterations = 3;
    std::optional<std::uint64_t> key_length;
    std::optional<std::string> prf;  // none: absent
    bool prf_null = true;
    std::string cipher_oid = "2.16.840.1.101.3.4.1.42";
    std::optional<Bytes> iv = Bytes(16, 0x01);
};

template <class F>
Pbes2Params pbes2_spec(F f) {
    Pbes2Params s;
    f(s);
    return s;
}

Bytes pbes2_alg(const Pbes2Params& s) {
    std::vector<Bytes> kdf_params = {octets(s.salt), integer(s.iterations)};
    if (s.key_length) kdf_params.push_back(integer(*s.key_length));
    if (s.prf)
        kdf_params.push_back(s.prf_null ? der::algorithm(*s.prf, View(der::null()))
                                        : der::algorithm(*s.prf, std::nullopt));
    const Bytes kdf = der::seq({View(der::oid(s.kdf_oid)), View(der::seq(kdf_params))});
    const Bytes scheme = s.iv ? der::algorithm(s.cipher_oid, View(octets(*s.iv)))
                              : der::algorithm(s.cipher_oid, std::nullopt);
    return der::algorithm(kPbes2, View(der::seq({View(kdf), View(scheme)})));
}

DigestAlg prf_digest(const Pbes2Params& s) {
    if (!s.prf || *s.prf == "1.2.840.113549.2.7") return DigestAlg::Sha1;
    if (*s.prf == "1.2.840.113549.2.9") return DigestAlg::Sha256;
    if (*s.prf == "1.2.840.113549.2.10") return DigestAlg::Sha384;
    return DigestAlg::Sha512;
}

Cipher cipher_of(const std::string& oid) {
    if (oid == "2.16.840.1.101.3.4.1.2") return Cipher::aes128();
    if (oid == "2.16.840.1.101.3.4.1.22") return Cipher::aes192();
    if (oid == "1.2.840.113549.3.7") return Cipher::des_ede3();
    return Cipher::aes256();
}

Bytes pbes2_encrypt(const Pbes2Params& s, std::string_view password, View plain) {
    const Cipher c = cipher_of(s.cipher_oid);
    const auto key = pbkdf2(prf_digest(s), bytes_of(password), s.salt,
                            static_cast<std::uint32_t>(s.iterations), c.key_len());
    return *c.encrypt(key, *s.iv, plain);
}

Result<SecureBytes> decrypt_with(View alg, std::string_view password, View ciphertext,
                                 Budget& budget) {
    auto t = der::Tlv::only(alg, false);
    if (!t) return std::unexpected(t.error());
    return pbe_decrypt(*t, password, ciphertext, budget);
}

TEST(Pkcs12Decrypt, Pbes2VariantsDecrypt) {
    const std::string plain = "the PrivateKeyInfo bytes";
    struct Case {
        const char* name;
        Pbes2Params params;
        std::string password;
        std::uint64_t cost;
    };
    std::vector<Case> cases;
    cases.push_back({"AES-256, HMAC-SHA-256", pbes2_spec([](Pbes2Params& s) { s.prf = "1.2.840.113549.2.9"; }), "pw", 3});
    cases.push_back({"no PRF: HMAC-SHA-1, two blocks", {}, "pw", 6});
    cases.push_back({"PRF without NULL", pbes2_spec([](Pbes2Params& s) { s.prf = "1.2.840.113549.2.9"; s.prf_null = false; }), "pw", 3});
    cases.push_back({"keyLength disagreeing with the cipher",
                     pbes2_spec([](Pbes2Params& s) { s.key_length = 16; s.prf = "1.2.840.113549.2.11"; }), "pw", 3});
    cases.push_back({"AES-128 SHA-384",
                     pbes2_spec([](Pbes2Params& s) { s.prf = "1.2.840.113549.2.10"; s.cipher_oid = "2.16.840.1.101.3.4.1.2"; }),
                     "pw", 3});
    cases.push_back({"AES-192", pbes2_spec([](Pbes2Params& s) { s.prf = "1.2.840.113549.2.9"; s.cipher_oid = "2.16.840.1.101.3.4.1.22"; }),
                     "pw", 3});
    cases.push_back({"DES-EDE3 with an 8-byte IV",
                     pbes2_spec([](Pbes2Params& s) { s.cipher_oid = "1.2.840.113549.3.7"; s.iv = Bytes(8, 2); }), "pw", 6});
    cases.push_back({"empty password: no bytes at all", pbes2_spec([](Pbes2Params& s) { s.prf = "1.2.840.113549.2.9"; }), "", 3});
    cases.push_back({"non-ASCII password as UTF-8", pbes2_spec([](Pbes2Params& s) { s.prf = "1.2.840.113549.2.9"; }), "pässwört", 3});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes ct = pbes2_encrypt(c.params, c.password, bytes_of(plain));
        Budget budget;
        auto r = decrypt_with(pbes2_alg(c.params), c.password, ct, budget);
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_EQ(std::string(r->begin(), r->end()), plain);
        EXPECT_EQ(budget.remaining(), kOpenBudget - c.cost);
        Budget again;
        auto wrong = decrypt_with(pbes2_alg(c.params), c.password + "x", ct, again);
        // A wrong password nearly always fails the padding check.
        if (!wrong) {
            EXPECT_EQ(wrong.error(), SignError::wrong_password());
        }
    }
}

TEST(Pkcs12Decrypt, RefusalsOfSchemesAndParameters) {
    const Bytes ct(16, 0);
    auto pkcs12_params = [](std::vector<Bytes> kids) { return der::seq(kids); };
    const Bytes salt8 = octets(Bytes(8, 1));
    struct Case {
        const char* name;
        Bytes alg;
        std::string message;
    } cases[] = {
        {"empty AlgorithmIdentifier", der::seq({}), "malformed data: PKCS #12: algorithm"},
        {"no parameters", der::algorithm("1.2.840.113549.1.12.1.3", std::nullopt),
         "malformed data: PKCS #12: algorithm parameters"},
        {"not an OID first", der::seq({View(der::null())}), "malformed data: expected an OID"},
        {"RC4", der::algorithm("1.2.840.113549.1.12.1.1", View(der::null())),
         "not supported: PKCS #12 encryption 1.2.840.113549.1.12.1.1"},
        {"PBES1", der::algorithm("1.2.840.113549.1.5.3", View(der::null())),
         "not supported: PKCS #12 encryption 1.2.840.113549.1.5.3"},
        {"no salt", der::algorithm("1.2.840.113549.1.12.1.3", View(pkcs12_params({}))),
         "malformed data: PKCS #12: salt"},
        {"no iterations", der::algorithm("1.2.840.113549.1.12.1.3", View(pkcs12_params({salt8}))),
         "malformed data: PKCS #12: iterations"},
        {"negative iterations",
         der::algorithm("1.2.840.113549.1.12.1.3", View(pkcs12_params({salt8, {0x02, 0x01, 0xFF}}))),
         "malformed data: expected a small non-negative INTEGER"},
        {"2^32 iterations",
         der::algorithm("1.2.840.113549.1.12.1.3", View(pkcs12_params({salt8, integer(1ull << 32)}))),
         budget_text(1ull << 32)},
        {"2^40 iterations, PBES2", pbes2_alg(pbes2_spec([](Pbes2Params& s) { s.iterations = 1ull << 40; })), budget_text(1ull << 40)},
        {"PBES2 parameters of one element",
         der::algorithm(kPbes2, View(der::seq({View(der::seq({}))}))),
         "malformed data: PKCS #12: PBES2 parameters"},
        {"scrypt", pbes2_alg(pbes2_spec([](Pbes2Params& s) { s.kdf_oid = "1.3.6.1.4.1.11591.4.11"; })),
         "not supported: PBES2 key derivation other than PBKDF2"},
        {"hmacWithSHA224", pbes2_alg(pbes2_spec([](Pbes2Params& s) { s.prf = "1.2.840.113549.2.8"; s.cipher_oid = "1.3.14.3.2.7"; })),
         "not supported: PBKDF2 PRF 1.2.840.113549.2.8"},
        {"DES-CBC", pbes2_alg(pbes2_spec([](Pbes2Params& s) { s.cipher_oid = "1.3.14.3.2.7"; })),
         "not supported: PBES2 cipher 1.3.14.3.2.7"},
        {"RC2-CBC under PBES2", pbes2_alg(pbes2_spec([](Pbes2Params& s) { s.cipher_oid = "1.2.840.113549.3.2"; })),
         "not supported: PBES2 cipher 1.2.840.113549.3.2"},
        {"no IV", pbes2_alg(pbes2_spec([](Pbes2Params& s) { s.iv = std::nullopt; })), "malformed data: PKCS #12: IV"},
        {"AES with an 8-byte IV", pbes2_alg(pbes2_spec([](Pbes2Params& s) { s.iv = Bytes(8, 0); })), "the password is incorrect"},
    };
    for (const auto& c : cases) {
        Budget budget;
        auto r = decrypt_with(c.alg, "pw", ct, budget);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().message(), c.message) << c.name;
    }
    // An empty encryption scheme and an empty key derivation.
    const Bytes kdf = der::algorithm(kPbkdf2, View(der::seq({View(salt8), View(integer(1))})));
    Budget b1, b2;
    auto empty_enc = decrypt_with(
        der::algorithm(kPbes2, View(der::seq({View(kdf), View(der::seq({}))}))), "pw", ct, b1);
    EXPECT_EQ(empty_enc.error().message(), "not supported: PBES2 cipher ?");
    auto empty_kdf = decrypt_with(
        der::algorithm(kPbes2, View(der::seq({View(der::seq({})), View(der::seq({}))}))), "pw", ct,
        b2);
    EXPECT_EQ(empty_kdf.error().message(), "not supported: PBES2 key derivation other than PBKDF2");
}

TEST(Pkcs12Decrypt, Pkcs12SchemesChargeBeforeDeriving) {
    // pkcs-12PbeParams with 1000 iterations: 3-key triple DES costs 3000
    // rounds, the other three schemes 2000.
    struct Case {
        const char* oid;
        std::uint64_t cost;
    } cases[] = {{"1.2.840.113549.1.12.1.3", 3000},
                 {"1.2.840.113549.1.12.1.4", 2000},
                 {"1.2.840.113549.1.12.1.5", 2000},
                 {"1.2.840.113549.1.12.1.6", 2000}};
    for (const auto& c : cases) {
        const Bytes alg = der::algorithm(
            c.oid, View(der::seq({View(octets(Bytes(8, 1))), View(integer(1000))})));
        Budget budget;
        auto r = decrypt_with(alg, "pw", Bytes(16, 0x5A), budget);
        if (!r) {
            EXPECT_EQ(r.error(), SignError::wrong_password()) << c.oid;
        }
        EXPECT_EQ(budget.remaining(), kOpenBudget - c.cost) << c.oid;
        Budget little(c.cost - 1);
        auto refused = decrypt_with(alg, "pw", Bytes(16, 0x5A), little);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message(), budget_text(1000));
        // The key's charge was made; the IV's was refused.
        EXPECT_EQ(little.remaining(), 999u);
    }
}

// ---- Base64 and input forms -----------------------------------------------

// Decoded Base64 text holds the whole file, a key bag in the clear
// included, and so does the joined copy of a BER OCTET STRING that carries
// a SafeContents: both are wiping buffers.
static_assert(std::is_same_v<decltype(decode_base64(View{}))::value_type, SecureBytes>);
static_assert(std::is_constructible_v<der::Octets, SecureBytes>);

TEST(Pkcs12Base64, CanonicalDecoding) {
    struct Case {
        std::string text;
        std::optional<std::string> hex_out;
        std::string error;
    } cases[] = {
        {"", "", ""},
        {"TWFu", "4d616e", ""},
        {"TW Fu\n\tTQ==\r\n", "4d616e4d", ""},
        {"TWE=", "4d61", ""},
        {"TQ==", "4d", ""},
        {"TWF", std::nullopt, "malformed data: PKCS #12: base64: Invalid input length: 3"},
        {"TW-u", std::nullopt, "malformed data: PKCS #12: base64: Invalid symbol 45, offset 2."},
        {"T\x0bWu", std::nullopt, "malformed data: PKCS #12: base64: Invalid symbol 11, offset 1."},
        {"TQ=a", std::nullopt, "malformed data: PKCS #12: base64: Invalid padding"},
        {"T===", std::nullopt, "malformed data: PKCS #12: base64: Invalid padding"},
        {"TQ==TWFu", std::nullopt, "malformed data: PKCS #12: base64: Invalid padding"},
        {"TR==", std::nullopt,
         "malformed data: PKCS #12: base64: Invalid last symbol 0x52 ('R') at offset 1, decoded as "
         "0x11."},
        {"TW E=\n", "4d61", ""},
        {"TQ= =\r\n", "4d", ""},
        {"AAAA\nTWFu\nTWE=", "0000004d616e4d61", ""},
        {"====", std::nullopt, "malformed data: PKCS #12: base64: Invalid padding"},
        {"TQ=", std::nullopt, "malformed data: PKCS #12: base64: Invalid input length: 3"},
        {" A A\nA A T R = = \n", std::nullopt,
         "malformed data: PKCS #12: base64: Invalid last symbol 0x52 ('R') at offset 5, decoded as "
         "0x11."},
        {"TWF=", std::nullopt,
         "malformed data: PKCS #12: base64: Invalid last symbol 0x46 ('F') at offset 2, decoded as "
         "0x05."},
    };
    for (const auto& c : cases) {
        auto r = decode_base64(bytes_of(c.text));
        if (c.hex_out) {
            ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().message();
            EXPECT_EQ(to_hex(Bytes(r->begin(), r->end())), *c.hex_out);
        } else {
            ASSERT_FALSE(r.has_value()) << c.text;
            EXPECT_EQ(r.error().message(), c.error);
        }
    }
}

// ---- Files built here ------------------------------------------------------

// Pieces of a PFX, every one chosen by the test.
Bytes attrs(const std::optional<Bytes>& key_id, const std::optional<std::string>& name) {
    std::vector<Bytes> a;
    if (key_id)
        a.push_back(der::seq({View(der::oid(kLocalKeyId)), View(der::set_of({View(octets(*key_id))}))}));
    if (name)
        a.push_back(der::seq({View(der::oid(kFriendlyName)),
                              View(der::set_of({View(der::tlv(0x0C, bytes_of(*name)))}))}));
    return der::set_of(a);
}

Bytes key_bag(const PrivateKey& key, const std::optional<Bytes>& key_id = std::nullopt,
              const std::optional<std::string>& name = std::nullopt) {
    return der::seq({View(der::oid(kKeyBag)), View(der::tlv(0xA0, key.pkcs8())),
                     View(attrs(key_id, name))});
}

Bytes shrouded_bag(const PrivateKey& key, std::string_view password, const Pbes2Params& params,
                   const std::optional<Bytes>& key_id = std::nullopt) {
    const Bytes epki = der::seq(
        {View(pbes2_alg(params)), View(octets(pbes2_encrypt(params, password, key.pkcs8())))});
    return der::seq({View(der::oid(kShroudedKeyBag)), View(der::tlv(0xA0, epki)),
                     View(attrs(key_id, std::nullopt))});
}

Bytes cert_bag(View cert, const std::optional<Bytes>& key_id = std::nullopt,
               const std::optional<std::string>& name = std::nullopt) {
    const Bytes value = der::seq(
        {View(der::oid(kX509Certificate)), View(der::tlv(0xA0, octets(cert)))});
    return der::seq({View(der::oid(kCertBag)), View(der::tlv(0xA0, value)), View(attrs(key_id, name))});
}

Bytes data_info(const std::vector<Bytes>& safe_bags) {
    return der::seq({View(der::oid(kData)), View(der::tlv(0xA0, octets(der::seq(safe_bags))))});
}

Bytes encrypted_info(const std::vector<Bytes>& safe_bags, std::string_view password,
                     const Pbes2Params& params, std::uint8_t content_tag = 0x80) {
    const Bytes ct = pbes2_encrypt(params, password, der::seq(safe_bags));
    const Bytes content = content_tag == 0x80 ? der::tlv(0x80, ct) : der::tlv(0xA0, octets(ct));
    const Bytes eci = der::seq({View(der::oid(kData)), View(pbes2_alg(params)), View(content)});
    return der::seq({View(der::oid(kEncryptedData)),
                     View(der::tlv(0xA0, der::seq({View(integer(0)), View(eci)})))});
}

struct MacSpec {
    DigestAlg digest = DigestAlg::Sha256;
    std::string digest_oid = "2.16.840.1.101.3.4.2.1";
    std::optional<std::uint64_t> iterations = 4;
    std::string password = "pw";
};

template <class F>
MacSpec mac_spec(F f) {
    MacSpec s;
    f(s);
    return s;
}

template <class F>
dovel_sign::testing::CertSpec cert_spec(F f) {
    dovel_sign::testing::CertSpec s;
    f(s);
    return s;
}

Bytes pfx(const std::vector<Bytes>& infos, const std::optional<MacSpec>& mac = MacSpec{}) {
    const Bytes safe = der::seq(infos);
    std::vector<Bytes> parts = {integer(3),
                                der::seq({View(der::oid(kData)), View(der::tlv(0xA0, octets(safe)))})};
    if (mac) {
        const Bytes salt(8, 0x77);
        const std::uint32_t c = static_cast<std::uint32_t>(mac->iterations.value_or(1));
        const auto key = pkcs12_kdf(mac->digest, bmp(mac->password), salt, 3, c,
                                    mac->digest.output_len());
        const auto value = *hmac(mac->digest, key, safe);
        std::vector<Bytes> md = {der::seq({View(der::algorithm(mac->digest_oid, std::nullopt)),
                                           View(octets(value))}),
                                 octets(salt)};
        if (mac->iterations) md.push_back(integer(*mac->iterations));
        parts.push_back(der::seq(md));
    }
    return der::seq(parts);
}

struct Ids {
    PrivateKey key = dovel_sign::testing::p256();
    PrivateKey other = dovel_sign::testing::p256();
    Certificate cert = dovel_sign::testing::make_cert(cert_spec([](dovel_sign::testing::CertSpec& s) { s.subject = "Alice"; }), key, key);
    Certificate other_cert = dovel_sign::testing::make_cert(cert_spec([](dovel_sign::testing::CertSpec& s) { s.subject = "Bob"; }), other, other);
    Certificate ca = dovel_sign::testing::make_cert(dovel_sign::testing::ca_spec("CA", "CA"), other, other);
};

const Ids& ids() {
    static const Ids v;
    return v;
}

std::vector<std::string> subjects(const std::vector<Certificate>& chain) {
    std::vector<std::string> out;
    for (const auto& c : chain) out.push_back(c.display_name());
    return out;
}

TEST(Pkcs12Open, ChoosesKeyCertificateChainAndName) {
    const Ids& d = ids();
    const Bytes id1 = {1, 2, 3}, id2 = {9, 9};
    const Pbes2Params enc = pbes2_spec([](Pbes2Params& s) { s.prf = "1.2.840.113549.2.9"; });
    struct Case {
        const char* name;
        Bytes file;
        std::string password;
        std::string subject;
        std::vector<std::string> chain;
        std::optional<std::string> friendly;
        std::string error;
    };
    std::vector<Case> cases = {
        {"plain bags, no MAC, any password",
         pfx({data_info({key_bag(d.key), cert_bag(d.cert.der), cert_bag(d.ca.der)})}, std::nullopt),
         "anything", "Alice", {"CA"}, std::nullopt, ""},
        {"encrypted certificates and shrouded key under a MAC",
         pfx({encrypted_info({cert_bag(d.ca.der), cert_bag(d.cert.der, id1, "cert name")}, "pw", enc),
              data_info({shrouded_bag(d.key, "pw", enc, id1)})}),
         "pw", "Alice", {"CA"}, "cert name", ""},
        {"constructed [0] encrypted content",
         pfx({encrypted_info({cert_bag(d.cert.der)}, "pw", enc, 0xA0), data_info({key_bag(d.key)})}),
         "pw", "Alice", {}, std::nullopt, ""},
        {"the key bag's name wins",
         pfx({data_info({key_bag(d.key, id1, "key name"), cert_bag(d.cert.der, id1, "cert name")})}),
         "pw", "Alice", {}, "key name", ""},
        {"a key without localKeyId pairs by public key",
         pfx({data_info({cert_bag(d.other_cert.der, id1), cert_bag(d.cert.der, id2), key_bag(d.key)})}),
         "pw", "Alice", {"Bob"}, std::nullopt, ""},
        {"an id without match falls back to the public key",
         pfx({data_info({cert_bag(d.other_cert.der, id1), cert_bag(d.cert.der), key_bag(d.key, id2)})}),
         "pw", "Alice", {"Bob"}, std::nullopt, ""},
        {"an id naming another key's certificate",
         pfx({data_info({cert_bag(d.other_cert.der, id1), cert_bag(d.cert.der), key_bag(d.key, id1)})}),
         "pw", "", {}, std::nullopt,
         "malformed data: PKCS #12: the certificate does not match the private key"},
        {"two keys: the first, the second's certificate in the chain",
         pfx({data_info({key_bag(d.key), key_bag(d.other), cert_bag(d.other_cert.der),
                         cert_bag(d.cert.der)})}),
         "pw", "Alice", {"Bob"}, std::nullopt, ""},
        {"a damaged certificate bag is ignored",
         pfx({data_info({key_bag(d.key), cert_bag(Bytes{0x30, 0x00}), cert_bag(d.cert.der)})}),
         "pw", "Alice", {}, std::nullopt, ""},
        {"no key", pfx({data_info({cert_bag(d.cert.der)})}), "pw", "", {}, std::nullopt,
         "malformed data: PKCS #12: no private key"},
        {"no certificate", pfx({data_info({key_bag(d.key), cert_bag(d.other_cert.der)})}), "pw", "",
         {}, std::nullopt, "malformed data: PKCS #12: no certificate for the private key"},
        {"wrong password against the MAC",
         pfx({encrypted_info({cert_bag(d.cert.der)}, "pw", enc), data_info({key_bag(d.key)})}),
         "PW", "", {}, std::nullopt, "the password is incorrect"},
        {"wrong password without MAC: the decryption finds it",
         pfx({encrypted_info({cert_bag(d.cert.der)}, "pw", enc), data_info({key_bag(d.key)})},
             std::nullopt),
         "other", "", {}, std::nullopt, "the password is incorrect"},
        {"MAC over MD5", pfx({data_info({key_bag(d.key)})}, mac_spec([](MacSpec& s) { s.digest_oid = "1.2.840.113549.2.5"; })),
         "pw", "", {}, std::nullopt, "not supported: MAC digest 1.2.840.113549.2.5"},
        {"MAC over SHA3-256", pfx({data_info({key_bag(d.key)})},
                                  mac_spec([](MacSpec& s) { s.digest_oid = "2.16.840.1.101.3.4.2.8"; })),
         "pw", "", {}, std::nullopt, "not supported: MAC digest 2.16.840.1.101.3.4.2.8"},
        {"MAC without an iteration count uses one",
         pfx({data_info({key_bag(d.key), cert_bag(d.cert.der)})},
             mac_spec([](MacSpec& s) { s.digest = DigestAlg::Sha1; s.digest_oid = "1.3.14.3.2.26"; s.iterations = std::nullopt; })),
         "pw", "Alice", {}, std::nullopt, ""},
        {"MAC over SHA-512", pfx({data_info({key_bag(d.key), cert_bag(d.cert.der)})},
                                 mac_spec([](MacSpec& s) { s.digest = DigestAlg::Sha512; s.digest_oid = "2.16.840.1.101.3.4.2.3"; })),
         "pw", "Alice", {}, std::nullopt, ""},
        {"empty password against a MAC made from no bytes at all",
         [&] {
             // The MAC key derived from a zero-length password.
             const Bytes safe = der::seq({data_info({key_bag(d.key), cert_bag(d.cert.der)})});
             const auto key = pkcs12_kdf(DigestAlg::Sha256, {}, Bytes(8, 1), 3, 1, 32);
             return der::seq(
                 {View(integer(3)),
                  View(der::seq({View(der::oid(kData)), View(der::tlv(0xA0, octets(safe)))})),
                  View(der::seq({View(der::seq({View(der::algorithm("2.16.840.1.101.3.4.2.1", std::nullopt)),
                                                View(octets(*hmac(DigestAlg::Sha256, key, safe)))})),
                                 View(octets(Bytes(8, 1)))}))});
         }(),
         "", "", {}, std::nullopt, "the password is incorrect"},
        {"empty password with its two zero bytes",
         pfx({data_info({key_bag(d.key), cert_bag(d.cert.der)})}, mac_spec([](MacSpec& s) { s.password = ""; })), "",
         "Alice", {}, std::nullopt, ""},
        {"public-key integrity mode",
         der::seq({View(integer(3)), View(der::seq({View(der::oid("1.2.840.113549.1.7.2")),
                                                    View(der::tlv(0xA0, der::seq({})))}))}),
         "pw", "", {}, std::nullopt, "not supported: public-key protected PKCS #12 files"},
        {"a certificate alone (DER)", d.cert.der, "pw", "", {}, std::nullopt,
         std::string(dovel_sign::pkcs12::kCertificateOnly)},
        {"a certificate alone (PEM)",
         [&] {
             const std::string pem = dovel_sign::testing::pem("CERTIFICATE", d.cert.der);
             return Bytes(pem.begin(), pem.end());
         }(),
         "pw", "", {}, std::nullopt, std::string(dovel_sign::pkcs12::kCertificateOnly)},
        {"PEM key and certificates with the Bag Attributes openssl writes",
         [&] {
             const auto& k = d.key.pkcs8();
             const std::string pem =
                 "Bag Attributes\n    localKeyId: 01 02 03 \n    friendlyName: alice\nsubject=CN = Alice\n"
                 "issuer=CN = Alice\n" +
                 dovel_sign::testing::pem("CERTIFICATE", d.cert.der) + "Bag Attributes\n    friendlyName: CA\n" +
                 dovel_sign::testing::pem("CERTIFICATE", d.ca.der) +
                 "Bag Attributes\n    localKeyId: 01 02 03 \nKey Attributes: <No Attributes>\n" +
                 dovel_sign::testing::pem("PRIVATE KEY", View(k.data(), k.size()));
             return Bytes(pem.begin(), pem.end());
         }(),
         "", "Alice", {"CA"}, std::nullopt, ""},
        {"PEM private key without its certificate",
         [&] {
             const auto& k = d.key.pkcs8();
             const std::string pem = dovel_sign::testing::pem("CERTIFICATE", d.ca.der) +
                                     dovel_sign::testing::pem("PRIVATE KEY", View(k.data(), k.size()));
             return Bytes(pem.begin(), pem.end());
         }(),
         "", "", {}, std::nullopt, std::string(dovel_sign::pkcs12::kKeyOnly)},
        {"PEM encrypted private key",
         [&] {
             const std::string pem = dovel_sign::testing::pem("CERTIFICATE", d.cert.der) +
                                     dovel_sign::testing::pem("ENCRYPTED PRIVATE KEY", Bytes{0x30, 0x00});
             return Bytes(pem.begin(), pem.end());
         }(),
         "pw", "", {}, std::nullopt,
         "not supported: private keys in PEM form \"ENCRYPTED PRIVATE KEY\"; use the digital ID's PKCS #12 file "
         "(.p12 or .pfx), or a PEM file with an unencrypted \"PRIVATE KEY\" and its certificate"},
        {"empty authSafe", der::seq({View(integer(3)), View(der::seq({}))}), "pw", "", {},
         std::nullopt, "not supported: public-key protected PKCS #12 files"},
        {"authSafe without content", der::seq({View(integer(3)), View(der::seq({View(der::oid(kData))}))}),
         "pw", "", {}, std::nullopt, "malformed data: PKCS #12: authSafe content"},
        {"version only", der::seq({View(integer(3))}), "pw", "", {}, std::nullopt,
         "malformed data: PKCS #12: authSafe"},
        {"empty MacData",
         [&] {
             Bytes f = pfx({data_info({key_bag(d.key)})}, std::nullopt);
             auto t = *der::Tlv::only(f, false);
             return der::seq({View(t.contents), View(der::seq({}))});
         }(),
         "pw", "", {}, std::nullopt, "malformed data: PKCS #12: MacData"},
        {"an envelopedData ContentInfo holding the key is skipped",
         pfx({der::seq({View(der::oid("1.2.840.113549.1.7.3")), View(der::tlv(0xA0, der::seq({})))}),
              data_info({cert_bag(d.cert.der)})}),
         "pw", "", {}, std::nullopt, "malformed data: PKCS #12: no private key"},
        {"an empty ContentInfo", pfx({der::seq({})}), "pw", "", {}, std::nullopt,
         "malformed data: PKCS #12: ContentInfo"},
        {"EncryptedContentInfo without content",
         pfx({der::seq({View(der::oid(kEncryptedData)),
                        View(der::tlv(0xA0, der::seq({View(integer(0)),
                                                      View(der::seq({View(der::oid(kData)),
                                                                     View(pbes2_alg(enc))}))})))})}),
         "pw", "", {}, std::nullopt, "malformed data: PKCS #12: encryptedContent"},
        {"a shrouded key of three elements",
         pfx({data_info({der::seq({View(der::oid(kShroudedKeyBag)),
                                   View(der::tlv(0xA0, der::seq({View(der::null()), View(der::null()),
                                                                 View(der::null())})))})})}),
         "pw", "", {}, std::nullopt, "malformed data: PKCS #12: EncryptedPrivateKeyInfo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = open(c.file, c.password);
        if (!c.error.empty()) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().message(), c.error);
            continue;
        }
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_EQ(r->certificate.display_name(), c.subject);
        EXPECT_TRUE(r->certificate.public_key == r->key.public_key());
        EXPECT_EQ(subjects(r->chain), c.chain);
        EXPECT_EQ(r->name, c.friendly);
    }
}

TEST(Pkcs12Open, InputFormsOpenAlike) {
    const Ids& d = ids();
    const Bytes file = pfx({data_info({key_bag(d.key), cert_bag(d.cert.der)})});
    const std::string b64 = dovel_sign::testing::base64(file);
    auto wrap = [&](std::size_t width) {
        std::string s;
        for (std::size_t i = 0; i < b64.size(); i += width) s += b64.substr(i, width) + "\n";
        return s;
    };
    auto with = [&](std::string_view tail) {
        Bytes b = file;
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    struct Case {
        const char* name;
        Bytes input;
        std::string error;
    } cases[] = {
        {"DER", file, ""},
        {"DER with CR LF after it", with("\r\n"), ""},
        {"DER after leading whitespace",
         [&] {
             Bytes b = {' ', '\n'};
             b.insert(b.end(), file.begin(), file.end());
             return b;
         }(),
         ""},
        {"Base64 on one line", Bytes(b64.begin(), b64.end()), ""},
        {"Base64 of 64 columns", vec(bytes_of(wrap(64))), ""},
        {"Base64 of 76 columns", vec(bytes_of(wrap(76))), ""},
        {"PEM PKCS12", vec(bytes_of("-----BEGIN PKCS12-----\n" + wrap(64) + "-----END PKCS12-----\n")), ""},
        {"PEM without a label, other END", vec(bytes_of("-----BEGIN -----\r\n" + wrap(64) + "-----END PKCS7-----")), ""},
        {"text after END ignored",
         vec(bytes_of("-----BEGIN X-----\n" + wrap(76) + "-----END X-----\n-----END Y-----\ngarbage")), ""},
        {"DER followed by other bytes", with("xx"),
         "malformed data: PKCS #12: not a PKCS #12 file: trailing bytes after DER element"},
        {"Base64 followed by more bytes",
         vec(bytes_of(dovel_sign::testing::base64(with("\x01\x02")))),
         "malformed data: PKCS #12: not a PKCS #12 file: trailing bytes after DER element"},
        {"empty", {}, "malformed data: PKCS #12: not a PKCS #12 file: truncated DER"},
        {"whitespace only", vec(bytes_of(" \n\t ")),
         "malformed data: PKCS #12: not a PKCS #12 file: truncated DER"},
        {"PEM on one line", vec(bytes_of("-----BEGIN PKCS12-----" + b64 + "-----END PKCS12-----")),
         "malformed data: PKCS #12: PEM file has no END marker"},
        {"PEM without END", vec(bytes_of("-----BEGIN PKCS12-----\n" + wrap(64))),
         "malformed data: PKCS #12: PEM file has no END marker"},
        {"PEM without BEGIN marker", vec(bytes_of("-----BEGINX\nAAAA\n-----END X-----\n")),
         "malformed data: PKCS #12: PEM file has no BEGIN marker"},
        {"PEM empty body", vec(bytes_of("-----BEGIN X-----\n \n-----END X-----\n")),
         "malformed data: PKCS #12: PEM file has an empty body"},
        {"PEM not UTF-8", vec(bytes_of("-----BEGIN X-----\n\xff\n-----END X-----\n")),
         "malformed data: PKCS #12: PEM file is not valid text"},
        {"PEM with a stray character", vec(bytes_of("-----BEGIN X-----\nTW*u\n-----END X-----\n")),
         "malformed data: PKCS #12: base64: Invalid symbol 42, offset 2."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = open(c.input, "pw");
        if (c.error.empty()) {
            ASSERT_TRUE(r.has_value()) << r.error().message();
            EXPECT_EQ(r->certificate, d.cert);
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().message(), c.error);
        }
    }
    // Base64 with a hyphen is read as DER, whose reader names the fault.
    auto hyphen = open(bytes_of("TW-u"), "pw");
    ASSERT_FALSE(hyphen.has_value());
    EXPECT_TRUE(hyphen.error().message().starts_with("malformed data: PKCS #12: not a PKCS #12 file: "))
        << hyphen.error().message();
}

// Without a MAC only the decryption can tell a wrong password, and one
// wrong password in 256 or so decrypts with padding that looks right: the
// content that does not read then is the wrong password too, not damage.
TEST(Pkcs12Open, AWrongPasswordWithoutAMacIsSaidAsSuchEveryTime) {
    const Ids& d = ids();
    const Pbes2Params enc = pbes2_spec([](Pbes2Params& s) { s.iterations = 1; s.prf = "1.2.840.113549.2.9"; });
    const Bytes file = pfx({encrypted_info({cert_bag(d.ca.der)}, "pw", enc), data_info({key_bag(d.key), cert_bag(d.cert.der)})},
                           std::nullopt);
    ASSERT_TRUE(open_with_budget(file, "pw", kOpenBudget).has_value());
    for (int k = 0; k < 4000; ++k) {
        auto wrong = open_with_budget(file, fmt::format("wrong{}", k), kOpenBudget);
        ASSERT_FALSE(wrong.has_value()) << k;
        ASSERT_EQ(wrong.error(), SignError::wrong_password()) << k << ": " << wrong.error().message();
    }
}

TEST(Pkcs12Open, BudgetCoversTheWholeFile) {
    const Ids& d = ids();
    const Pbes2Params enc = pbes2_spec([](Pbes2Params& s) { s.iterations = 3; s.prf = "1.2.840.113549.2.9"; });
    // A MAC that takes the whole allowance leaves nothing for the decryption.
    const Bytes file = pfx({encrypted_info({cert_bag(d.cert.der)}, "pw", enc), data_info({key_bag(d.key)})},
                           mac_spec([](MacSpec& s) { s.iterations = 1000; }));
    auto full = open_with_budget(file, "pw", 1000);
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error().message(), budget_text(3));
    EXPECT_TRUE(open_with_budget(file, "pw", 1003).has_value());
    // Many encrypted parts, each with its own salt, share one budget.
    std::vector<Bytes> infos;
    for (int k = 0; k < 40; ++k) {
        Pbes2Params own = enc;
        own.salt[0] = static_cast<std::uint8_t>(k);
        infos.push_back(encrypted_info({cert_bag(d.ca.der)}, "pw", own));
    }
    infos.push_back(data_info({key_bag(d.key), cert_bag(d.cert.der)}));
    const Bytes many = pfx(infos, std::nullopt);
    auto refused = open_with_budget(many, "pw", 100);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), budget_text(3));
    auto opened = open_with_budget(many, "pw", 120);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    EXPECT_EQ(opened->chain.size(), 40u);
    // Parts of one salt, count and PRF derive once; a part of another salt
    // in between derives again.
    struct Shared {
        const char* name;
        std::vector<std::uint8_t> salts;  // the first salt byte of each part
        std::uint64_t rounds;             // the least budget that opens the file
    } shared[] = {
        {"forty parts of one salt", std::vector<std::uint8_t>(40, 0xAB), 3},
        {"two salts in turn", {1, 2, 1, 2}, 12},
        {"two salts one after the other", {1, 1, 2, 2}, 6},
    };
    for (const Shared& c : shared) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> parts;
        for (std::uint8_t first : c.salts) {
            Pbes2Params own = enc;
            own.salt[0] = first;
            own.iv = Bytes(16, static_cast<std::uint8_t>(parts.size()));
            parts.push_back(encrypted_info({cert_bag(d.ca.der)}, "pw", own));
        }
        parts.push_back(data_info({key_bag(d.key), cert_bag(d.cert.der)}));
        const Bytes file = pfx(parts, std::nullopt);
        auto short_budget = open_with_budget(file, "pw", c.rounds - 1);
        ASSERT_FALSE(short_budget.has_value());
        EXPECT_EQ(short_budget.error().message(), budget_text(3));
        auto enough = open_with_budget(file, "pw", c.rounds);
        ASSERT_TRUE(enough.has_value()) << enough.error().message();
        EXPECT_EQ(enough->chain.size(), c.salts.size());
        // Another password derives its own key and is refused.
        auto wrong = open_with_budget(file, "px", kOpenBudget);
        ASSERT_FALSE(wrong.has_value());
        EXPECT_EQ(wrong.error(), SignError::wrong_password());
    }
    // A MAC count of 2^40 is refused before hashing.
    auto huge = open(pfx({data_info({key_bag(d.key)})}, mac_spec([](MacSpec& s) { s.iterations = 1ull << 40; })), "pw");
    ASSERT_FALSE(huge.has_value());
    EXPECT_EQ(huge.error().message(), budget_text(1ull << 40));
}

// BER pieces: an element of indefinite length, and an OCTET STRING cut into
// primitive segments of `step` bytes.
Bytes indefinite(std::uint8_t tag, std::initializer_list<View> parts) {
    Bytes out = {tag, 0x80};
    for (View p : parts) out.insert(out.end(), p.begin(), p.end());
    out.insert(out.end(), {0x00, 0x00});
    return out;
}

Bytes segmented(View content, std::size_t step) {
    Bytes segments;
    for (std::size_t at = 0; at < content.size(); at += step) {
        const Bytes seg = octets(content.subspan(at, std::min(step, content.size() - at)));
        segments.insert(segments.end(), seg.begin(), seg.end());
    }
    return indefinite(0x24, {View(segments)});
}

TEST(Pkcs12Open, HostileShapesStayBounded) {
    const Ids& d = ids();
    const Pbes2Params enc = pbes2_spec([](Pbes2Params& s) { s.iterations = 1001; s.prf = "1.2.840.113549.2.9"; });
    // A BER file throughout: indefinite lengths, the authenticated safe and
    // the encrypted content in segments; the MAC is over the joined bytes.
    const Bytes plain_bags = der::seq({key_bag(d.key)});
    const Bytes data_ber = indefinite(0x30, {View(der::oid(kData)),
                                             View(indefinite(0xA0, {View(segmented(plain_bags, 7))}))});
    const Bytes ct = [&] {
        const Bytes enc_info = encrypted_info({cert_bag(d.cert.der)}, "pw", enc, 0xA0);
        return enc_info;
    }();
    const Bytes safe = der::seq({View(ct), View(data_ber)});
    const Bytes salt(8, 0x77);
    const auto mac_key = pkcs12_kdf(DigestAlg::Sha256, bmp("pw"), salt, 3, 1, 32);
    const Bytes mac_data = der::seq(
        {View(der::seq({View(der::algorithm("2.16.840.1.101.3.4.2.1", std::nullopt)),
                        View(octets(*hmac(DigestAlg::Sha256, mac_key, safe)))})),
         View(octets(salt))});
    const Bytes ber_file = indefinite(
        0x30, {View(integer(3)),
               View(indefinite(0x30, {View(der::oid(kData)), View(indefinite(0xA0, {View(segmented(safe, 100))}))})),
               View(mac_data)});
    auto ber = open(ber_file, "pw");
    ASSERT_TRUE(ber.has_value()) << ber.error().message();
    EXPECT_EQ(ber->certificate, d.cert);

    // Nesting far beyond any real file is refused by the DER layer.
    Bytes deep = octets(Bytes{1});
    for (int k = 0; k < 500; ++k) deep = indefinite(0x30, {View(deep)});
    auto nested = open(deep, "pw");
    ASSERT_FALSE(nested.has_value());
    EXPECT_EQ(nested.error().message(),
              "malformed data: PKCS #12: not a PKCS #12 file: BER elements nested too deeply");
    Bytes deep_octets = octets(Bytes{1});
    for (int k = 0; k < 100; ++k) deep_octets = der::tlv(0x24, deep_octets);
    auto segments = open(der::seq({View(integer(3)), View(der::seq({View(der::oid(kData)),
                                                                   View(der::tlv(0xA0, deep_octets))}))}),
                         "pw");
    ASSERT_FALSE(segments.has_value());
    EXPECT_EQ(segments.error().message(), "malformed data: authSafe: OCTET STRING segments nested too deeply");

    // 10,000 encrypted parts of 1,001 rounds each, of two salts in turn (so
    // that each derives again): the budget stops the opening at the first
    // part it can't pay for, naming its count.
    Pbes2Params other = enc;
    other.salt[0] ^= 0xFF;
    const Bytes part = encrypted_info({cert_bag(d.ca.der)}, "pw", enc);
    const Bytes other_part = encrypted_info({cert_bag(d.ca.der)}, "pw", other);
    std::vector<Bytes> infos;
    for (int k = 0; k < 5'000; ++k) {
        infos.push_back(part);
        infos.push_back(other_part);
    }
    infos.push_back(data_info({key_bag(d.key), cert_bag(d.cert.der)}));
    auto many = open(pfx(infos, std::nullopt), "pw");
    ASSERT_FALSE(many.has_value());
    EXPECT_EQ(many.error().message(), budget_text(1001));
}

// ---- Writing ---------------------------------------------------------------

TEST(Pkcs12Write, LayoutParametersAndRoundTrip) {
    const Ids& d = ids();
    struct Case {
        const char* name;
        std::optional<std::string> friendly;
        std::vector<Certificate> chain;
        std::string password;
    } cases[] = {
        {"short name before localKeyId", "Alice", {}, "correct horse"},
        {"long name after localKeyId, chain, non-BMP", "Alice Example 𝄞 Signing ID", {d.ca, d.other_cert}, "päss"},
        {"no name, empty password", std::nullopt, {}, ""},
        {"empty name", "", {}, "pw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DigitalId id{d.key, d.cert, c.chain, c.friendly};
        auto file = write(id, c.password);
        ASSERT_TRUE(file.has_value()) << file.error().message();
        // Fixed parameters: version 3, 600,000 rounds, the SHA-256 MAC.
        const std::string h = to_hex(*file);
        EXPECT_NE(h.find("020103"), std::string::npos);
        EXPECT_NE(h.find("0203" "0927c0"), std::string::npos);
        EXPECT_NE(h.find("300b0609608648016503040201" "0420"), std::string::npos);
        // Attributes in DER order: a name of up to 10 code units first.
        const auto name_at = h.find("06092a864886f70d010914");
        const auto id_at = h.find("06092a864886f70d010915");
        ASSERT_NE(id_at, std::string::npos);
        if (c.friendly) {
            ASSERT_NE(name_at, std::string::npos);
            EXPECT_EQ(name_at < id_at, bmp(*c.friendly).size() - 2 <= 20);
        } else {
            EXPECT_EQ(name_at, std::string::npos);
        }
        if (c.friendly) {
            EXPECT_NE(to_hex(*file).find(to_hex(vec(View(bmp(*c.friendly)).first(bmp(*c.friendly).size() - 2)))),
                      std::string::npos);
        }
        // The key and the certificates under one PBKDF2 salt, each with its
        // own IV.
        const auto after = [&](std::string_view oid_hex) {
            std::vector<std::string> found;
            for (auto at = h.find(oid_hex); at != std::string::npos; at = h.find(oid_hex, at + 1)) {
                const auto octets_at = h.find("0410", at + oid_hex.size());
                if (octets_at != std::string::npos) found.push_back(h.substr(octets_at + 4, 32));
            }
            return found;
        };
        const auto salts = after("06092a864886f70d01050c");
        const auto ivs = after("060960864801650304012a");
        ASSERT_EQ(salts.size(), 2u);
        EXPECT_EQ(salts[0], salts[1]);
        ASSERT_EQ(ivs.size(), 2u);
        EXPECT_NE(ivs[0], ivs[1]);
        auto back = open_with_budget(*file, c.password, 1'200'000);
        ASSERT_TRUE(back.has_value()) << back.error().message();
        EXPECT_EQ(back->certificate, d.cert);
        EXPECT_EQ(back->chain, c.chain);
        EXPECT_EQ(back->name, c.friendly);
        EXPECT_EQ(vec(View(back->key.pkcs8())), vec(View(d.key.pkcs8())));
        if (&c != &cases[0]) continue;
        // Exactly two derivations of 600,000 rounds: the MAC's and the one
        // key of the key and the certificates.
        auto short_budget = open_with_budget(*file, c.password, 1'199'999);
        ASSERT_FALSE(short_budget.has_value());
        EXPECT_EQ(short_budget.error().message(), budget_text(600'000));
        auto wrong = open(*file, c.password + "x");
        ASSERT_FALSE(wrong.has_value());
        EXPECT_EQ(wrong.error(), SignError::wrong_password());
        // Fresh salts and IVs: a second write differs.
        EXPECT_NE(*write(id, c.password), *file);
    }
}

}  // namespace
}  // namespace dovel_sign::pkcs12_tests
