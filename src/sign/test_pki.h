// Small certificates, revocation lists, OCSP responses and time-stamp
// tokens built in code for the signature layer's tests, every field chosen
// by the test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sign/cms.h"
#include "sign/der.h"
#include "sign/keys.h"
#include "sign/timestamp.h"
#include "sign/x509.h"

namespace dovel_sign::testing {

using der::Bytes;
using der::Time;
using der::View;
using keys::DigestAlg;
using keys::PrivateKey;

// Takes three bytes at a time as one 24-bit number and writes it as four 6-bit digits, padding the
// last group with '='. The single byte 0x4D becomes 0x4D0000, digits 19 and 16, hence "TQ==";
// empty input gives an empty string.
inline std::string base64(View b) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < b.size(); i += 3) {
        const std::uint32_t n = b[i] << 16 | (i + 1 < b.size() ? b[i + 1] << 8 : 0) |
                                (i + 2 < b.size() ? b[i + 2] : 0);
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
        out += i + 1 < b.size() ? kAlphabet[n >> 6 & 63] : '=';
        out += i + 2 < b.size() ? kAlphabet[n & 63] : '=';
    }
    return out;
}

// Every body line, the last included, ends in a newline. 100 bytes make 136 characters, so lines
// of 64, 64 and 8; `width` must not be zero, or the loop would not advance.
inline std::string pem(const std::string& label, View der, std::size_t width = 64) {
    const std::string b = base64(der);
    std::string out = "-----BEGIN " + label + "-----\n";
    for (std::size_t i = 0; i < b.size(); i += width) out += b.substr(i, width) + "\n";
    return out + "-----END " + label + "-----\n";
}

inline keys::PrivateKey p256() {
    return *PrivateKey::generate_p256();
}

inline Bytes octets(View b) {
    return der::tlv(0x04, b);
}

// `value` is the extension's own DER, which X.509 wraps in an OCTET STRING. The critical flag
// defaults to FALSE and DER leaves defaults out, so it is written only when true.
inline Bytes x509_extension(std::string_view oid, bool critical, View value) {
    static constexpr std::uint8_t kTrue[] = {0x01, 0x01, 0xFF};
    // The views point into temporaries that live until the end of this statement; a list of views
    // kept for later would dangle.
    if (critical) return der::seq({View(der::oid(oid)), View(kTrue), View(octets(value))});
    return der::seq({View(der::oid(oid)), View(octets(value))});
}

// What make_cert writes into a certificate. The fields are not checked against each other, so a
// test can ask for contradictory ones; the defaults give a version 3 certificate without
// extensions.
struct CertSpec {
    std::string subject = "Leaf";
    std::string issuer = "Root";
    std::optional<Bytes> subject_der;  // a Name's DER instead of the common name
    std::optional<Bytes> issuer_der;
    std::uint8_t version = 2;          // as encoded; 0 leaves the version out
    std::uint64_t serial = 1;
    Time not_before{2020, 1, 1, 0, 0, 0};
    Time not_after{2040, 1, 1, 0, 0, 0};
    bool basic_constraints = false;
    // Read, like path_len, only when basic_constraints is set.
    bool ca = false;
    std::optional<std::uint32_t> path_len;
    std::optional<std::uint16_t> key_usage;  // bit n = KeyUsage bit n
    // An empty list still writes the extension, with no purposes in it; nullopt leaves it out.
    std::optional<std::vector<std::string>> eku;
    std::vector<std::string> unknown_critical;
};

inline Bytes name_der(const std::string& cn) {
    return x509::Name::build(cn, "", "", "", "").der;
}

// A certificate of `subject_key` signed by `issuer_key` with SHA-256.
inline x509::Certificate make_cert(const CertSpec& s, const PrivateKey& subject_key,
                                   const PrivateKey& issuer_key) {
    std::vector<Bytes> ext;
    if (s.basic_constraints) {
        std::vector<Bytes> bc;
        // Not being a CA is expressed by absence, so without a path length either, the extension
        // holds an empty SEQUENCE.
        if (s.ca) bc.push_back({0x01, 0x01, 0xFF});
        if (s.path_len) {
            const std::uint8_t be[4] = {std::uint8_t(*s.path_len >> 24), std::uint8_t(*s.path_len >> 16),
                                        std::uint8_t(*s.path_len >> 8), std::uint8_t(*s.path_len)};
            bc.push_back(der::uint(be));
        }
        ext.push_back(x509_extension("2.5.29.19", true, der::seq(std::span<const Bytes>(bc))));
    }
    if (s.key_usage) {
        // A BIT STRING with two data octets, whose bits count from the most significant end. The
        // bits 5 and 6 of ca_spec set 0x04 and 0x02 in v[3], giving 03 03 00 06 00; bit 8 is 0x80
        // in v[4].
        Bytes v = {0x03, 0x03, 0x00, 0x00, 0x00};
        for (int i = 0; i < 9; ++i)
            if (*s.key_usage & (1u << i)) v[3 + i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
        ext.push_back(x509_extension("2.5.29.15", true, v));
    }
    if (s.eku) {
        std::vector<Bytes> ids;
        for (const auto& o : *s.eku) ids.push_back(der::oid(o));
        ext.push_back(x509_extension("2.5.29.37", false, der::seq(std::span<const Bytes>(ids))));
    }
    for (const auto& o : s.unknown_critical) ext.push_back(x509_extension(o, true, der::null()));
    std::uint8_t serial_be[8];
    for (int i = 0; i < 8; ++i) serial_be[i] = static_cast<std::uint8_t>(s.serial >> (56 - 8 * i));
    // X.509 repeats the signature algorithm inside the signed part and beside the signature, and
    // the two must be equal, so both places use this value.
    const Bytes alg = issuer_key.signature_algorithm(DigestAlg::Sha256);
    const Bytes issuer = s.issuer_der ? *s.issuer_der : name_der(s.issuer);
    const Bytes subject = s.subject_der ? *s.subject_der : name_der(s.subject);
    std::vector<Bytes> tbs;
    // Version 1 is the default, encoded as 0, and DER omits it.
    if (s.version != 0) tbs.push_back(der::tlv(0xA0, der::uint(std::vector<std::uint8_t>{s.version})));
    tbs.push_back(der::uint(serial_be));
    tbs.push_back(alg);
    tbs.push_back(issuer);
    tbs.push_back(der::seq({View(s.not_before.encode()), View(s.not_after.encode())}));
    tbs.push_back(subject);
    tbs.push_back(subject_key.public_key().spki());
    // Extensions exist only in version 3, encoded as 2; for other versions the ones collected
    // above are dropped without notice.
    if (!ext.empty() && s.version == 2) tbs.push_back(der::tlv(0xA3, der::seq(std::span<const Bytes>(ext))));
    const Bytes tbs_der = der::seq(std::span<const Bytes>(tbs));
    const Bytes sig = *issuer_key.sign(DigestAlg::Sha256, tbs_der);
    return *x509::Certificate::parse(
        der::seq({View(tbs_der), View(alg), View(der::bit_string(sig))}));
}

inline CertSpec ca_spec(const std::string& subject, const std::string& issuer) {
    CertSpec s;
    s.subject = subject;
    s.issuer = issuer;
    s.basic_constraints = true;
    s.ca = true;
    // Bits 5 and 6 are keyCertSign and cRLSign, so the same key may issue both certificates and
    // CRLs.
    s.key_usage = 1u << 5 | 1u << 6;
    return s;
}

// A CRL by `issuer_key` under the name `issuer`; `pad` bytes of crlExtensions.
struct CrlSpec {
    Bytes issuer;
    bool version = true;
    Time this_update{2025, 1, 1, 0, 0, 0};
    std::optional<Time> next_update = Time{2025, 2, 1, 0, 0, 0};
    std::vector<std::pair<Bytes, Time>> revoked;  // serial content octets, date
    std::size_t pad = 0;
};

inline Bytes make_crl(const CrlSpec& s, const PrivateKey& key) {
    const Bytes alg = key.signature_algorithm(DigestAlg::Sha256);
    std::vector<Bytes> tbs;
    // The value 1 means version 2; a version 1 list has no version field.
    if (s.version) tbs.push_back({0x02, 0x01, 0x01});
    tbs.push_back(alg);
    tbs.push_back(s.issuer);
    tbs.push_back(s.this_update.encode());
    if (s.next_update) tbs.push_back(s.next_update->encode());
    // RFC 5280 wants the list of revoked certificates absent, not empty, when there are none.
    if (!s.revoked.empty()) {
        std::vector<Bytes> entries;
        for (const auto& [serial, date] : s.revoked)
            entries.push_back(der::seq({View(der::tlv(0x02, serial)), View(date.encode())}));
        tbs.push_back(der::seq(std::span<const Bytes>(entries)));
    }
    // `pad` counts the zero octets alone; the tags and lengths around them add a few more, which
    // sized() makes up for.
    if (s.pad) tbs.push_back(der::tlv(0xA0, octets(Bytes(s.pad, 0))));
    const Bytes tbs_der = der::seq(std::span<const Bytes>(tbs));
    const Bytes sig = *key.sign(DigestAlg::Sha256, tbs_der);
    return der::seq({View(tbs_der), View(alg), View(der::bit_string(sig))});
}

struct SingleSpec {
    DigestAlg hash = DigestAlg::Sha1;
    Bytes serial;                // content octets
    std::uint8_t status = 0x80;  // 0x80 good, 0xA1 revoked, 0x82 unknown
    // Read, like reason, only when status is 0xA1.
    Time revoked_at{2025, 1, 2, 0, 0, 0};
    bool reason = false;
    Time this_update{2025, 1, 1, 0, 0, 0};
    std::optional<Time> next_update = Time{2025, 1, 8, 0, 0, 0};
};

struct OcspSpec {
    std::optional<Bytes> by_name;  // else byKey of the signer's key
    std::vector<SingleSpec> singles;
    std::vector<Bytes> certs;  // the certs field's certificates, as given
    std::size_t pad = 0;       // bytes of responseExtensions
    std::string response_type = "1.3.6.1.5.5.7.48.1.1";
    // Written together with a full response body whatever its value, so an error status can still
    // come with one.
    std::uint8_t status = 0;
};

// An OCSP response for certificates of `issuer`, signed by `signer_key`.
inline Bytes make_ocsp(const OcspSpec& s, const x509::Certificate& issuer,
                       const PrivateKey& signer_key) {
    std::vector<Bytes> singles;
    for (const SingleSpec& r : s.singles) {
        // A CertID names the certificate by hashes of its issuer's name and key, plus the serial.
        // The key hash covers the key bits alone, without the algorithm identifier that precedes
        // them in the certificate.
        const Bytes id = der::seq({View(der::algorithm(r.hash.oid(), View(der::null()))),
                                   View(octets(r.hash.digest({View(issuer.subject.der)}))),
                                   View(octets(r.hash.digest({View(issuer.public_key.key_bits())}))),
                                   View(der::tlv(0x02, r.serial))});
        Bytes status;
        if (r.status == 0xA1) {
            Bytes inner = r.revoked_at.encode();
            if (r.reason) {
                // The reason is an ENUMERATED, and 1 is keyCompromise.
                const Bytes reason = der::tlv(0xA0, Bytes{0x0A, 0x01, 0x01});
                inner.insert(inner.end(), reason.begin(), reason.end());
            }
            status = der::tlv(0xA1, inner);
        } else {
            // Good and unknown carry no data, so the tag and a zero length suffice: 80 00 or 82
            // 00.
            status = {r.status, 0x00};
        }
        std::vector<Bytes> parts = {id, status, r.this_update.encode()};
        if (r.next_update) parts.push_back(der::tlv(0xA0, r.next_update->encode()));
        singles.push_back(der::seq(std::span<const Bytes>(parts)));
    }
    // A responder named by key is identified by a SHA-1 hash, whatever hash the single responses
    // use.
    const Bytes key_hash = DigestAlg(DigestAlg::Sha1).digest({View(signer_key.public_key().key_bits())});
    const Bytes responder = s.by_name ? der::tlv(0xA1, *s.by_name) : der::tlv(0xA2, octets(key_hash));
    std::vector<Bytes> rd = {responder, Time{2025, 1, 1, 0, 0, 0}.encode(),
                             der::seq(std::span<const Bytes>(singles))};
    if (s.pad) rd.push_back(der::tlv(0xA1, octets(Bytes(s.pad, 0))));
    const Bytes tbs = der::seq(std::span<const Bytes>(rd));
    const Bytes alg = signer_key.signature_algorithm(DigestAlg::Sha256);
    const Bytes sig = *signer_key.sign(DigestAlg::Sha256, tbs);
    std::vector<Bytes> basic = {tbs, alg, der::bit_string(sig)};
    if (!s.certs.empty()) {
        Bytes all;
        for (const Bytes& c : s.certs) all.insert(all.end(), c.begin(), c.end());
        basic.push_back(der::tlv(0xA0, der::tlv(0x30, all)));
    }
    const Bytes basic_der = der::seq(std::span<const Bytes>(basic));
    const Bytes rb = der::seq({View(der::oid(s.response_type)), View(octets(basic_der))});
    return der::seq({View(Bytes{0x0A, 0x01, s.status}), View(der::tlv(0xA0, rb))});
}

struct TstSpec {
    std::uint8_t version = 1;
    std::string policy = "1.2.3.4.1";
    DigestAlg alg = DigestAlg::Sha256;
    // 32 octets to fit SHA-256; a test that changes alg needs an imprint of the matching length
    // too, since TimestampQuery::make refuses a pair that does not fit.
    Bytes imprint = Bytes(32, 0xAB);
    Bytes serial = {0x05};
    Time gen_time{2025, 3, 4, 5, 6, 7};
    std::optional<Bytes> nonce;  // INTEGER content octets
    std::size_t pad = 0;         // bytes of TSTInfo extensions
    bool wrong_digest = false;
};

inline Bytes make_tstinfo(const TstSpec& s) {
    std::vector<Bytes> f = {
        Bytes{0x02, 0x01, s.version}, der::oid(s.policy),
        der::seq({View(der::algorithm(s.alg.oid(), std::nullopt)), View(octets(s.imprint))}),
        der::tlv(0x02, s.serial)};
    f.push_back(s.gen_time.encode());
    if (s.nonce) f.push_back(der::tlv(0x02, *s.nonce));
    if (s.pad) f.push_back(der::tlv(0xA1, octets(Bytes(s.pad, 0))));
    return der::seq(std::span<const Bytes>(f));
}

inline Bytes make_token(const TstSpec& s, const PrivateKey& key, const x509::Certificate& tsa) {
    const Bytes info = make_tstinfo(s);
    Bytes digest = DigestAlg(DigestAlg::Sha256).digest({View(info)});
    // cms::build gets the digest apart from the content, so flipping one bit leaves the TSTInfo
    // intact but at odds with its digest, the case parse_token refuses.
    if (s.wrong_digest) digest[0] ^= 1;
    return *cms::build(key, tsa, {}, timestamp::kIdCtTstInfo, digest, View(info), DigestAlg::Sha256);
}

// Status and token are independent: a granted reply without a token and a rejection with one can
// both be built.
inline Bytes make_reply(std::uint8_t status, std::optional<Bytes> token) {
    const Bytes info = der::seq({View(Bytes{0x02, 0x01, status})});
    if (!token) return der::seq({View(info)});
    return der::seq({View(info), View(*token)});
}

// `make(pad)` of exactly `size` bytes, found by moving the padding by what
// the size misses; empty when eight steps do not get there (a signature
// whose length varies with what it signs, as ECDSA's does, may not: size
// tests sign with RSA).
template <class Make>
Bytes sized(std::size_t size, Make make) {
    // `size` must be at least 2000, as the subtraction is unsigned. The first guess allows 2000
    // bytes for everything around the padding.
    std::size_t pad = size - 2000;
    for (int i = 0; i < 8; ++i) {
        const Bytes b = make(pad);
        if (b.size() == size) return b;
        // Asked for 10000, pad starts at 8000; a result of 9100 is 900 short, so the next pad is
        // 8900. One step may not be enough, because DER length fields grow with what they hold.
        pad = pad + size - b.size();
    }
    return {};
}

}  // namespace dovel_sign::testing
