// New signing keys: RSA made by libcrypto, P-256 drawn from the system's
// random generator. Both become PKCS #8 bytes first and are then loaded like
// any other key.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <new>

#include "crypt/random.h"
#include "crypt/secure.h"
#include "sign/keys_private.h"
#include "sign/ossl.h"

namespace dovel_sign::keys {
namespace {

using dovel_crypt::SecureBytes;

// Generation is stricter than loading: from_pkcs8 takes a range of RSA sizes, while a request for
// 2047 or 8192 bits is refused before libcrypto is asked.
constexpr std::array<std::size_t, 3> kRsaSizes = {2048, 3072, 4096};

struct Pkcs8Free {
    void operator()(PKCS8_PRIV_KEY_INFO* p) const { ossl::lib().pkcs8_priv_key_info_free(p); }
};

// The PrivateKeyInfo of a P-256 key up to its scalar, then the bytes between
// the scalar and the 65-byte public point.
constexpr std::array<std::uint8_t, 36> kP256Head = {
    0x30, 0x81, 0x87, 0x02, 0x01, 0x00, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86,
    0x48, 0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D,
    0x03, 0x01, 0x07, 0x04, 0x6D, 0x30, 0x6B, 0x02, 0x01, 0x01, 0x04, 0x20,
};
constexpr std::array<std::uint8_t, 5> kP256Middle = {0xA1, 0x44, 0x03, 0x42, 0x00};

}  // namespace

Result<PrivateKey> PrivateKey::generate_rsa(std::size_t bits) {
    if (std::ranges::find(kRsaSizes, bits) == kRsaSizes.end())
        return std::unexpected(SignError::unsupported(fmt::format("{}-bit RSA keys", bits)));
    const auto& f = ossl::lib();
    const SignError failed = SignError::crypto("RSA key generation failed");
    ossl::PkeyCtx ctx(f.pkey_ctx_new_id(EVP_PKEY_RSA, nullptr));
    if (!ctx) throw std::bad_alloc();
    // Stays null when a call before the key generation fails; the owner built from it is then
    // empty.
    EVP_PKEY* made = nullptr;
    const bool generated = f.pkey_keygen_init(ctx.get()) == 1 &&
                           f.pkey_ctx_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) == 1 &&
                           f.pkey_keygen(ctx.get(), &made) == 1;
    ossl::Pkey key(made);
    // Emptied on success as well as on failure, so that nothing stays in this thread's error queue
    // for a later caller to read.
    f.err_clear_error();
    if (!generated || !key || f.pkey_get_base_id(key.get()) != EVP_PKEY_RSA) return std::unexpected(failed);
    const int got = f.pkey_get_bits(key.get());
    if (got < static_cast<int>(kMinRsaPrivateBits) || got > static_cast<int>(kMaxRsaPrivateBits))
        return std::unexpected(failed);

    std::unique_ptr<PKCS8_PRIV_KEY_INFO, Pkcs8Free> info(f.pkey2pkcs8(key.get()));
    // The PKCS #8 structure holds its own encoding of the key by now, so the key itself can go
    // before the output buffer is made.
    key.reset();
    const int len = info ? f.i2d_pkcs8_priv_key_info(info.get(), nullptr) : -1;
    if (len <= 0) {
        f.err_clear_error();
        return std::unexpected(SignError::crypto("RSA key encoding failed"));
    }
    SecureBytes der(static_cast<std::size_t>(len));
    // The encoder advances the pointer it is given, hence a separate variable; the first call,
    // with null, only measured the length.
    unsigned char* out = der.data();
    if (f.i2d_pkcs8_priv_key_info(info.get(), &out) != len) {
        f.err_clear_error();
        return std::unexpected(SignError::crypto("RSA key encoding failed"));
    }
    info.reset();
    // Loading takes the public key from the encoded integers and makes a trial signature, so a
    // generated key passes the same checks as an imported one.
    return from_pkcs8(der);
}

Result<PrivateKey> PrivateKey::generate_p256() {
    const EcCurve& c = ec_curve(PublicKey::Kind::P256);
    SecureBytes d(c.field);
    // Draws again instead of reducing modulo n, which would favour small scalars. About one draw
    // in 2^32 falls outside 1 to n - 1, so a second round is rare.
    do {
        if (!dovel_crypt::random::fill(d))
            return std::unexpected(
                SignError::crypto(fmt::format("no randomness: {}", "unexpected situation")));
    } while (!ec_scalar_in_range(c, d));
    const Bytes point = ec_public_point(c, d);
    SecureBytes der(kP256Head.begin(), kP256Head.end());
    // 36 + 32 + 5 + 65 = 138 bytes. With the room taken before the scalar goes in, the inserts
    // below do not move it to another buffer.
    der.reserve(kP256Head.size() + d.size() + kP256Middle.size() + point.size());
    der.insert(der.end(), d.begin(), d.end());
    der.insert(der.end(), kP256Middle.begin(), kP256Middle.end());
    der.insert(der.end(), point.begin(), point.end());
    return from_pkcs8(der);
}

}  // namespace dovel_sign::keys
