// Password-based decryption of the encrypted parts of digital ID files: the
// PKCS #12 schemes (SHA-1 derivation, triple DES or RC2) and PBES2 (PBKDF2,
// AES or triple DES), over libcrypto's block ciphers in CBC mode. Padding
// is checked here, so every decryption failure reads as a wrong password.
#include <algorithm>
#include <array>
#include <mutex>
#include <new>

#include <fmt/format.h>

#include "sign/ossl.h"
#include "sign/pkcs12.h"
#include "sign/pkcs12_internal.h"

namespace dovel_sign::pkcs12 {
namespace {

// Turns a password and an AlgorithmIdentifier into plaintext: `pbe_decrypt` reads the OID and
// hands the parameters to `pkcs12_decrypt` or `pbes2_decrypt`, which parse salt and count, charge
// the `Budget`, derive the key and end in `Cipher::decrypt`. `Cipher::decrypt` and
// `Cipher::encrypt` do the padding themselves and share `run`, which handles whole blocks only.
// Fetched ciphers are cached for the process, while the `Budget` carries the rounds left and the
// last PBKDF2 key from one encrypted part to the next, so the parts of one opening must be given
// the same one.
constexpr std::string_view kPbeSha3Des = "1.2.840.113549.1.12.1.3";
constexpr std::string_view kPbeSha2Des = "1.2.840.113549.1.12.1.4";
constexpr std::string_view kPbeShaRc2_128 = "1.2.840.113549.1.12.1.5";
constexpr std::string_view kPbeShaRc2_40 = "1.2.840.113549.1.12.1.6";

// PRF and cipher OIDs accepted inside PBES2; `kHmacWithSha256` and `kAes256Cbc` from the header
// complete the two sets.
constexpr std::string_view kHmacSha1 = "1.2.840.113549.2.7";
constexpr std::string_view kHmacSha384 = "1.2.840.113549.2.10";
constexpr std::string_view kHmacSha512 = "1.2.840.113549.2.11";
constexpr std::string_view kAes128Cbc = "2.16.840.1.101.3.4.1.2";
constexpr std::string_view kAes192Cbc = "2.16.840.1.101.3.4.1.22";
constexpr std::string_view kDesEde3Cbc = "1.2.840.113549.3.7";

struct CipherFree {
    void operator()(EVP_CIPHER* c) const { ossl::lib().cipher_free(c); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { ossl::lib().cipher_ctx_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

using detail::malformed;

// The library context holding the legacy provider, for RC2 only; null when
// the provider can't be loaded. Made once, kept for the process.
OSSL_LIB_CTX* legacy_context() {
    // A failure is kept as well: the static is set once, so a provider that didn't load isn't
    // tried again. The provider goes into a context of its own, which leaves the default context
    // used for AES and triple DES as it was.
    static OSSL_LIB_CTX* const ctx = [] {
        const auto& f = ossl::lib();
        OSSL_LIB_CTX* c = f.lib_ctx_new();
        if (c == nullptr || f.provider_load(c, "legacy") == nullptr) {
            f.err_clear_error();
            return static_cast<OSSL_LIB_CTX*>(nullptr);
        }
        return c;
    }();
    return ctx;
}

// The implementation of a kind, fetched once and kept; null when missing.
const EVP_CIPHER* implementation(Cipher::Kind kind) {
    // Indexed by the value of `Cipher::Kind`, so the order must follow the enumerators and a new
    // kind needs a name here and a larger size in all three arrays.
    static constexpr std::array<const char*, 5> kNames = {"AES-128-CBC", "AES-192-CBC",
                                                           "AES-256-CBC", "DES-EDE3-CBC", "RC2-CBC"};
    // Each slot is written only inside its own `call_once`, which orders that write before the
    // read at the end, so no further lock is needed.
    static std::array<const EVP_CIPHER*, 5> fetched{};
    static std::once_flag once[5];
    const auto n = static_cast<std::size_t>(kind);
    // A missing cipher also uses up its flag: the slot stays null and later calls return null
    // without fetching again.
    std::call_once(once[n], [&] {
        OSSL_LIB_CTX* ctx = nullptr;
        if (kind == Cipher::Kind::Rc2) {
            ctx = legacy_context();
            if (ctx == nullptr) return;
        }
        fetched[n] = ossl::lib().cipher_fetch(ctx, kNames[n], nullptr);
        if (fetched[n] == nullptr) ossl::lib().err_clear_error();
    });
    return fetched[n];
}

// Runs the cipher over whole blocks, no padding; false on a library failure.
bool run(const Cipher& cipher, View key, View iv, View in, std::uint8_t* out, bool encrypt) {
    // `in` must be a whole number of blocks, `out` must have room for as many bytes, and the key
    // and IV must already have the lengths the cipher expects, since the library is given bare
    // pointers.
    const auto& f = ossl::lib();
    const EVP_CIPHER* impl = implementation(cipher.kind);
    if (impl == nullptr) return false;
    CipherCtx ctx(f.cipher_ctx_new());
    if (!ctx) throw std::bad_alloc();
    const int enc = encrypt ? 1 : 0;
    if (cipher.kind == Cipher::Kind::Rc2) {
        // RC2 is set up in two calls. The library's default RC2 key is 16 bytes, so the length has
        // to be set before the key is read; a 40-bit key has only 5 bytes. The parameters point at
        // these two locals, which must outlive the first call.
        std::size_t keylen = key.size();
        std::size_t bits = cipher.rc2_bits;
        const OSSL_PARAM params[] = {f.param_construct_size_t("keylen", &keylen),
                                     f.param_construct_size_t("keybits", &bits),
                                     f.param_construct_end()};
        if (f.cipher_init_ex2(ctx.get(), impl, nullptr, nullptr, enc, params) != 1) return false;
        if (f.cipher_init_ex2(ctx.get(), nullptr, key.data(), iv.data(), enc, nullptr) != 1)
            return false;
    } else if (f.cipher_init_ex2(ctx.get(), impl, key.data(), iv.data(), enc, nullptr) != 1) {
        return false;
    }
    // With padding on, the library would hold back the last block when decrypting, and the length
    // check in the loop would fail.
    f.cipher_ctx_set_padding(ctx.get(), 0);
    // libcrypto counts in an int: whole blocks, 1 GiB at a time.
    constexpr std::size_t kStep = std::size_t{1} << 30;
    // The step is a multiple of both block sizes, 8 and 16, so no block is split and the context
    // carries the CBC chaining from one step to the next. An input of 2.5 GiB takes three steps,
    // the last of half a GiB.
    for (std::size_t at = 0; at < in.size(); at += kStep) {
        const std::size_t len = std::min(kStep, in.size() - at);
        int n = 0;
        if (f.cipher_update(ctx.get(), out + at, &n, in.data() + at, static_cast<int>(len)) != 1 ||
            static_cast<std::size_t>(n) != len)
            return false;
    }
    // Nothing is left buffered after whole blocks without padding, so no final call is needed.
    return true;
}

// Whether a cipher kind can be used in this process.
bool available(Cipher::Kind kind) {
    return implementation(kind) != nullptr;
}

// The PKCS #12 scheme of an OID: cipher and derived key length.
std::optional<std::pair<Cipher, std::size_t>> pkcs12_scheme(std::string_view oid) {
    // The second value is the number of bytes to derive, which can differ from
    // `Cipher::key_len()`: the two-key triple DES scheme derives 16 where the cipher reports 24,
    // and RC2 reports 0. For RC2 it matches the effective bits, 40 bits being 5 bytes.
    if (oid == kPbeSha3Des) return std::pair{Cipher::des_ede3(), std::size_t{24}};
    if (oid == kPbeSha2Des) return std::pair{Cipher::des_ede3(), std::size_t{16}};
    if (oid == kPbeShaRc2_128) return std::pair{Cipher::rc2(128), std::size_t{16}};
    if (oid == kPbeShaRc2_40) return std::pair{Cipher::rc2(40), std::size_t{5}};
    return std::nullopt;
}

// Key and IV both come from the password, the one salt and the one count, told apart only by the
// derivation id, 1 or 2. The file therefore stores no IV for these schemes.
Result<SecureBytes> pkcs12_decrypt(const der::Tlv& params, Cipher cipher, std::size_t key_len,
                                   std::string_view password, View ciphertext, Budget& budget) {
    auto kids = params.children();
    if (!kids) return std::unexpected(kids.error());
    if (kids->empty()) return std::unexpected(malformed("salt"));
    auto salt = (*kids)[0].join("salt");
    if (!salt) return std::unexpected(salt.error());
    if (kids->size() < 2) return std::unexpected(malformed("iterations"));
    auto count = (*kids)[1].u64();
    if (!count) return std::unexpected(count.error());
    const SecureBytes form = bmp(password);
    // Key and IV are both charged before either is derived, so a refusal costs no hashing. SHA-1
    // gives 20 bytes a block: a 24-byte key takes two blocks and the 8-byte IV one, so 2048
    // iterations cost 4096 + 2048 = 6144 rounds.
    auto c = budget.spend(DigestAlg::Sha1, *count, key_len);
    if (!c) return std::unexpected(c.error());
    auto c_iv = budget.spend(DigestAlg::Sha1, *c, 8);
    if (!c_iv) return std::unexpected(c_iv.error());
    SecureBytes key = pkcs12_kdf(DigestAlg::Sha1, form, salt->view(), 1, *c, key_len);
    if (key.size() == 16 && cipher.kind != Cipher::Kind::Rc2)
        key.insert(key.end(), key.begin(), key.begin() + 8);
    const SecureBytes iv = pkcs12_kdf(DigestAlg::Sha1, form, salt->view(), 2, *c, 8);
    return cipher.decrypt(key, iv, ciphertext);
}

// Both halves of the parameters are parsed and their algorithms recognised before any rounds are
// charged, so an unsupported PRF or cipher is refused at no cost.
Result<SecureBytes> pbes2_decrypt(const der::Tlv& params, std::string_view password,
                                  View ciphertext, Budget& budget) {
    auto kids = params.children();
    if (!kids) return std::unexpected(kids.error());
    if (kids->size() != 2) return std::unexpected(malformed("PBES2 parameters"));
    // Key derivation.
    auto kdf = (*kids)[0].children();
    if (!kdf) return std::unexpected(kdf.error());
    const SignError not_pbkdf2 =
        SignError::unsupported("PBES2 key derivation other than PBKDF2");
    if (kdf->empty()) return std::unexpected(not_pbkdf2);
    auto kdf_oid = (*kdf)[0].oid();
    if (!kdf_oid) return std::unexpected(kdf_oid.error());
    if (*kdf_oid != kPbkdf2) return std::unexpected(not_pbkdf2);
    if (kdf->size() < 2) return std::unexpected(malformed("PBKDF2 parameters"));
    auto p = (*kdf)[1].children();
    if (!p) return std::unexpected(p.error());
    if (p->empty()) return std::unexpected(malformed("salt"));
    auto salt = (*p)[0].join("salt");
    if (!salt) return std::unexpected(salt.error());
    if (p->size() < 2) return std::unexpected(malformed("iterations"));
    auto count = (*p)[1].u64();
    if (!count) return std::unexpected(count.error());
    // The PRF: the first SEQUENCE after the count (keyLength is never used).
    DigestAlg prf = DigestAlg::Sha1;
    // Starts after salt and count. An optional keyLength is an INTEGER, so the SEQUENCE tag test
    // passes over it; the cipher chosen below sets the key length instead. With no PRF named,
    // SHA-1 stands, the default of RFC 8018.
    for (std::size_t k = 2; k < p->size(); ++k) {
        if ((*p)[k].tag != 0x30) continue;
        auto alg = (*p)[k].children();
        if (alg && !alg->empty()) {
            if (auto oid = (*alg)[0].oid()) {
                if (*oid == kHmacSha1) prf = DigestAlg::Sha1;
                else if (*oid == kHmacWithSha256) prf = DigestAlg::Sha256;
                else if (*oid == kHmacSha384) prf = DigestAlg::Sha384;
                else if (*oid == kHmacSha512) prf = DigestAlg::Sha512;
                else return std::unexpected(SignError::unsupported(fmt::format("PBKDF2 PRF {}", *oid)));
            }
        }
        break;
    }
    // Encryption scheme.
    auto enc = (*kids)[1].children();
    if (!enc) return std::unexpected(enc.error());
    if (enc->empty()) return std::unexpected(SignError::unsupported("PBES2 cipher ?"));
    auto enc_oid = (*enc)[0].oid();
    if (!enc_oid) return std::unexpected(enc_oid.error());
    Cipher cipher;
    if (*enc_oid == kAes128Cbc) cipher = Cipher::aes128();
    else if (*enc_oid == kAes192Cbc) cipher = Cipher::aes192();
    else if (*enc_oid == kAes256Cbc) cipher = Cipher::aes256();
    else if (*enc_oid == kDesEde3Cbc) cipher = Cipher::des_ede3();
    else return std::unexpected(SignError::unsupported(fmt::format("PBES2 cipher {}", *enc_oid)));
    if (enc->size() < 2) return std::unexpected(malformed("IV"));
    auto iv = (*enc)[1].join("IV");
    if (!iv) return std::unexpected(iv.error());
    const View pass(reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
    // The range test must come before the cast: a count of 2^32 + 1 would be cut to 1 and could
    // match a kept key. Larger counts go on to `spend`, which refuses them.
    if (*count < kMaxIterations) {
        const auto rounds = static_cast<std::uint32_t>(*count);
        // The pointer is into the budget's own held key, so it is used at once, before a `keep`
        // could replace it.
        if (const SecureBytes* key = budget.derived(prf, pass, salt->view(), rounds, cipher.key_len()))
            return cipher.decrypt(*key, iv->view(), ciphertext);
    }
    auto c = budget.spend(prf, *count, cipher.key_len());
    if (!c) return std::unexpected(c.error());
    SecureBytes key = pbkdf2(prf, pass, salt->view(), *c, cipher.key_len());
    auto plain = cipher.decrypt(key, iv->view(), ciphertext);
    // Kept even when decryption failed, because the key depends only on the inputs it is stored
    // under. It comes after the decryption since the key is moved away here.
    budget.keep(prf, pass, salt->view(), *c, std::move(key));
    return plain;
}

}  // namespace

std::size_t Cipher::key_len() const {
    switch (kind) {
        case Kind::Aes128:
            return 16;
        case Kind::Aes192:
        case Kind::DesEde3:
            return 24;
        case Kind::Aes256:
            return 32;
        case Kind::Rc2:
            return 0;
    }
    return 0;
}

// Also the IV length that `decrypt` demands, as CBC takes an IV of one block.
std::size_t Cipher::block_len() const {
    return kind == Kind::DesEde3 || kind == Kind::Rc2 ? 8 : 16;
}

Result<SecureBytes> Cipher::decrypt(View key, View iv, View ciphertext) const {
    const std::size_t block = block_len();
    const bool key_ok = kind == Kind::Rc2 ? !key.empty() : key.size() == key_len();
    // These checks are what the steps below rely on: `run` needs whole blocks, and reading the
    // last byte needs at least one.
    if (!key_ok || iv.size() != block || ciphertext.empty() || ciphertext.size() % block != 0)
        return std::unexpected(SignError::wrong_password());
    SecureBytes plain(ciphertext.size());
    if (!run(*this, key, iv, ciphertext, plain.data(), false)) {
        ossl::lib().err_clear_error();
        return std::unexpected(SignError::wrong_password());
    }
    // The last byte gives the padding length n, and the last n bytes must all equal n. With AES,
    // 32 bytes ending in four bytes of 4 leave 28. As n is at most one block, the subtraction
    // can't wrap. A wrong key can still produce valid padding by chance, so success doesn't prove
    // the password right.
    const std::size_t n = plain.back();
    if (n < 1 || n > block) return std::unexpected(SignError::wrong_password());
    for (std::size_t k = plain.size() - n; k < plain.size(); ++k)
        if (plain[k] != n) return std::unexpected(SignError::wrong_password());
    plain.resize(plain.size() - n);
    return plain;
}

// The caller must give a key and IV of the cipher's lengths. With AES, 20 bytes get 12 of padding
// and 16 bytes get a full block of 16, so even empty input gives one block and the padding can
// always be removed unambiguously.
Result<Bytes> Cipher::encrypt(View key, View iv, View plaintext) const {
    const std::size_t block = block_len();
    const std::size_t pad = block - plaintext.size() % block;
    SecureBytes padded(plaintext.begin(), plaintext.end());
    padded.insert(padded.end(), pad, static_cast<std::uint8_t>(pad));
    Bytes out(padded.size());
    // No password is being tested here, so a failure is reported as a library error, not as a
    // wrong password.
    if (!run(*this, key, iv, padded, out.data(), true))
        return std::unexpected(SignError::crypto(ossl::error_text("encryption failed")));
    return out;
}

Result<SecureBytes> pbe_decrypt(const der::Tlv& algorithm, std::string_view password,
                                View ciphertext, Budget& budget) {
    auto kids = algorithm.children();
    if (!kids) return std::unexpected(kids.error());
    if (kids->empty()) return std::unexpected(malformed("algorithm"));
    auto oid = (*kids)[0].oid();
    if (!oid) return std::unexpected(oid.error());
    if (kids->size() < 2) return std::unexpected(malformed("algorithm parameters"));
    if (*oid == kPbes2) return pbes2_decrypt((*kids)[1], password, ciphertext, budget);
    // Availability is asked before decrypting because `Cipher::decrypt` turns every failure of
    // `run`, a missing cipher included, into a wrong password, which would mislead the user.
    if (auto scheme = pkcs12_scheme(*oid)) {
        // RC2 needs the legacy provider; without it such files are refused.
        if (!available(scheme->first.kind))
            return std::unexpected(
                SignError::unsupported(fmt::format("PKCS #12 encryption {}", *oid)));
        return pkcs12_decrypt((*kids)[1], scheme->first, scheme->second, password, ciphertext,
                              budget);
    }
    return std::unexpected(SignError::unsupported(fmt::format("PKCS #12 encryption {}", *oid)));
}

}  // namespace dovel_sign::pkcs12
