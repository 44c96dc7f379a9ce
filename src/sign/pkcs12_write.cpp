// Writing a digital ID as a new password-protected file: the key and the
// certificates each under PBES2 (PBKDF2-HMAC-SHA-256, 600,000 rounds,
// AES-256-CBC), an HMAC-SHA-256 MAC, every salt and IV fresh. The key and
// the certificates share one PBKDF2 salt: one derivation gives the AES key
// of both (each has its own IV), so opening the file derives twice (that
// key and the MAC's) instead of three times. A guess at the password costs
// as many rounds as before: each derivation still takes 600,000.
#include <fmt/format.h>

#include "sign/pkcs12.h"

namespace dovel_sign::pkcs12 {
namespace {

// Rounds of every derivation of a written file.
constexpr std::uint32_t kWriteRounds = 600'000;
constexpr std::uint8_t kPfxVersion = 3;
constexpr std::string_view kSha256 = "2.16.840.1.101.3.4.2.1";

Bytes explicit0(View inner) {
    return der::tlv(0xA0, inner);
}

Bytes integer(std::uint64_t v) {
    Bytes magnitude;
    for (int shift = 56; shift >= 0; shift -= 8)
        if (!magnitude.empty() || (v >> shift & 0xFF) != 0 || shift == 0)
            magnitude.push_back(static_cast<std::uint8_t>(v >> shift));
    return der::uint(magnitude);
}

// A BMPString of the name: UTF-16 big-endian code units, no terminator.
Bytes bmp_string(std::string_view name) {
    SecureBytes form = bmp(name);
    return der::tlv(0x1E, View(form).first(form.size() - 2));
}

struct Encrypted {
    Bytes algorithm;  // the PBES2 AlgorithmIdentifier
    Bytes ciphertext;
};

// `plaintext` under AES-256-CBC with `key`, the PBKDF2 key of `salt`.
Result<Encrypted> pbes2(View key, const Bytes& salt, View plaintext) {
    auto iv = random();
    if (!iv) return std::unexpected(iv.error());
    auto ciphertext = Cipher::aes256().encrypt(key, *iv, plaintext);
    if (!ciphertext) return std::unexpected(ciphertext.error());
    const Bytes prf = der::algorithm(kHmacWithSha256, View(der::null()));
    const Bytes kdf_params =
        der::seq({View(der::tlv(0x04, salt)), View(integer(kWriteRounds)), View(prf)});
    const Bytes kdf = der::algorithm(kPbkdf2, View(kdf_params));
    const Bytes scheme = der::algorithm(kAes256Cbc, View(der::tlv(0x04, *iv)));
    const Bytes params = der::seq({View(kdf), View(scheme)});
    return Encrypted{der::algorithm(kPbes2, View(params)), std::move(*ciphertext)};
}

}  // namespace

Result<Bytes> write(const DigitalId& id, std::string_view password) {
    // Attributes shared by the key bag and the certificate's bag.
    const Bytes key_id = DigestAlg(DigestAlg::Sha1).digest({View(id.certificate.der)});
    std::vector<Bytes> attrs;
    attrs.push_back(der::seq(
        {View(der::oid(kLocalKeyId)), View(der::set_of({View(der::tlv(0x04, key_id))}))}));
    if (id.name)
        attrs.push_back(der::seq(
            {View(der::oid(kFriendlyName)), View(der::set_of({View(bmp_string(*id.name))}))}));
    const Bytes attributes = der::set_of(attrs);

    // The certificates, encrypted.
    auto cert_bag = [&](const x509::Certificate& c, bool own) {
        const Bytes cert =
            der::seq({View(der::oid(kX509Certificate)), View(explicit0(der::tlv(0x04, c.der)))});
        if (own)
            return der::seq({View(der::oid(kCertBag)), View(explicit0(cert)), View(attributes)});
        return der::seq({View(der::oid(kCertBag)), View(explicit0(cert))});
    };
    // The AES key of the key and the certificates.
    auto salt = random();
    if (!salt) return std::unexpected(salt.error());
    const SecureBytes key =
        pbkdf2(DigestAlg::Sha256,
               View(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()),
               *salt, kWriteRounds, 32);

    std::vector<Bytes> cert_bags;
    cert_bags.push_back(cert_bag(id.certificate, true));
    for (const auto& c : id.chain) cert_bags.push_back(cert_bag(c, false));
    const Bytes certs = der::seq(cert_bags);
    auto certs_enc = pbes2(key, *salt, certs);
    if (!certs_enc) return std::unexpected(certs_enc.error());
    const Bytes cert_info = der::seq(
        {View(der::oid(kEncryptedData)),
         View(explicit0(der::seq(
             {View(integer(0)),
              View(der::seq({View(der::oid(kData)), View(certs_enc->algorithm),
                             View(der::tlv(0x80, certs_enc->ciphertext))}))})))});

    // The key, encrypted.
    auto key_enc = pbes2(key, *salt, id.key.pkcs8());
    if (!key_enc) return std::unexpected(key_enc.error());
    const Bytes epki =
        der::seq({View(key_enc->algorithm), View(der::tlv(0x04, key_enc->ciphertext))});
    const Bytes key_bags = der::seq(
        {View(der::seq({View(der::oid(kShroudedKeyBag)), View(explicit0(epki)), View(attributes)}))});
    const Bytes key_info =
        der::seq({View(der::oid(kData)), View(explicit0(der::tlv(0x04, key_bags)))});

    const Bytes safe = der::seq({View(cert_info), View(key_info)});

    // The MAC.
    auto mac_salt = random();
    if (!mac_salt) return std::unexpected(mac_salt.error());
    const SecureBytes mac_key =
        pkcs12_kdf(DigestAlg::Sha256, bmp(password), *mac_salt, 3, kWriteRounds, 32);
    auto mac = hmac(DigestAlg::Sha256, mac_key, safe);
    if (!mac) return std::unexpected(mac.error());
    const Bytes digest_info =
        der::seq({View(der::algorithm(kSha256, std::nullopt)), View(der::tlv(0x04, *mac))});
    const Bytes mac_data = der::seq(
        {View(digest_info), View(der::tlv(0x04, *mac_salt)), View(integer(kWriteRounds))});

    const std::uint8_t version[] = {kPfxVersion};
    return der::seq({View(der::uint(version)),
                     View(der::seq({View(der::oid(kData)), View(explicit0(der::tlv(0x04, safe)))})),
                     View(mac_data)});
}

}  // namespace dovel_sign::pkcs12
