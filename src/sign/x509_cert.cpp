// X.509 certificates: the skeleton is read strictly, the extensions that
// decide what a certificate may be used for are interpreted leniently.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "sign/text.h"
#include "sign/x509.h"

namespace dovel_sign::x509 {
namespace {

// Turns DER bytes into a Certificate and answers questions about it: validity at a time,
// fingerprint, serial text and signature checks. Parsing walks the fields by position, hands
// extension values to Extensions::read, and copies the collected results over only at the end. A
// structural error ends parsing with no certificate, whereas an unreadable extension value merely
// leaves what the reader had set before it gave up. Signature checks work on the stored
// to-be-signed, algorithm and signature bytes, so these must stay exactly as they were encoded.
constexpr std::string_view kKeyUsage = "2.5.29.15";
constexpr std::string_view kExtKeyUsage = "2.5.29.37";
constexpr std::string_view kBasicConstraints = "2.5.29.19";
constexpr std::string_view kSubjectKeyId = "2.5.29.14";
constexpr std::string_view kAuthorityKeyId = "2.5.29.35";
constexpr std::string_view kCrlDistributionPoints = "2.5.29.31";
constexpr std::string_view kAuthorityInfoAccess = "1.3.6.1.5.5.7.1.1";
constexpr std::string_view kOcspAccess = "1.3.6.1.5.5.7.48.1";

// Extensions known here; a critical one of these is never "unrecognised".
constexpr std::array<std::string_view, 11> kRecognised = {
    kKeyUsage,    kExtKeyUsage,          kBasicConstraints, kSubjectKeyId,
    kAuthorityKeyId, kCrlDistributionPoints, kAuthorityInfoAccess,
    "2.5.29.17",  // subjectAltName
    "2.5.29.18",  // issuerAltName
    "2.5.29.32",  // certificatePolicies
    "1.3.6.1.5.5.7.1.3",  // qcStatements
};

// The largest value path_len can hold. Bigger encoded values are clamped to it, because a plain
// cast of 4294967296 to 32 bits would give 0.
constexpr std::uint64_t kMaxPathLen = 4'294'967'295;

// An extension value as exactly one DER element; none when unreadable.
std::optional<der::Tlv> ext_value(der::View value) {
    auto t = der::Tlv::read(value, false);
    // Bytes left after the element make the value unreadable, just as a failed read does.
    if (!t || !t->rest.empty()) return std::nullopt;
    return *t;
}

std::string hex_upper(der::View b, std::string_view sep) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string s;
    // The separator precedes each octet but the first, so none trails: C3 0A with a space gives
    // "C3 0A", and empty input gives an empty text.
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i != 0) s += sep;
        s += kDigits[b[i] >> 4];
        s += kDigits[b[i] & 15];
    }
    return s;
}

// Bits n..n+7 of a KeyUsage from one content octet (bit n its high bit).
std::uint16_t usage_bits(std::uint8_t octet, int base) {
    // The bit order is reversed: DER counts KeyUsage bits from the high end of the octet, the
    // result from the low end. Octet 0x06 with base 0 sets bits 5 and 6, which is 0x0060.
    std::uint16_t v = 0;
    for (int i = 0; i < 8; ++i)
        if (octet & (0x80 >> i)) v |= static_cast<std::uint16_t>(1u << (base + i));
    return v;
}

}  // namespace

// Called once per extension on the same object. When an OID repeats, a later key usage replaces
// the earlier one while URLs accumulate. An OID with no branch here changes nothing.
void Extensions::read(std::string_view oid, der::View value) {
    if (oid == kKeyUsage) {
        key_usage = 0;
        const auto t = ext_value(value);
        if (!t) return;
        const der::View c = t->contents;
        std::uint16_t bits = 0;
        // The first content octet of a BIT STRING counts unused bits, so the usage bits start at
        // c[1]. A missing second or third octet leaves its bits at zero.
        if (c.size() > 1) bits |= usage_bits(c[1], 0);
        if (c.size() > 2) bits |= usage_bits(c[2], 8);
        key_usage = bits;
    } else if (oid == kExtKeyUsage) {
        extended_key_usage = std::vector<std::string>();
        auto t = der::Tlv::only(value, false);
        if (!t || t->tag != 0x30) return;
        auto kids = t->children();
        if (!kids) return;
        // Collected aside so that one entry that is not an OID leaves the published list empty
        // instead of half filled.
        std::vector<std::string> oids;
        for (const der::Tlv& k : *kids) {
            auto o = k.oid();
            if (!o) return;
            oids.push_back(std::move(*o));
        }
        extended_key_usage = std::move(oids);
    } else if (oid == kBasicConstraints) {
        // Set before decoding, so an unreadable value still counts as present.
        has_basic_constraints = true;
        const auto t = ext_value(value);
        if (!t) return;
        auto kids = t->children();
        if (!kids) {
            // Clears what an earlier basicConstraints of the same walk may have set.
            is_ca = false;
            path_len.reset();
            return;
        }
        // Only the first child can be the CA flag, and an empty SEQUENCE means not a CA. A BOOLEAN
        // counts as true unless its content is a single zero octet.
        is_ca = !kids->empty() && (*kids)[0].tag == 0x01 &&
                !((*kids)[0].contents.size() == 1 && (*kids)[0].contents[0] == 0);
        path_len.reset();
        // The path length is the first INTEGER among the children, wherever it stands, so it is
        // kept even when the CA flag is absent.
        for (const der::Tlv& k : *kids) {
            if (k.tag != 0x02) continue;
            const der::View c = k.contents;
            // Empty, negative or oversized integers become 0, the tightest limit. Nine octets pass
            // only when the first is the zero that keeps the number positive, so the value still
            // fits the 64 bits used below.
            if (c.empty() || c.size() > 9 || c[0] >= 0x80 || (c.size() == 9 && c[0] != 0)) {
                path_len = 0;
            } else {
                std::uint64_t v = 0;
                for (std::uint8_t b : c) v = v << 8 | b;
                path_len = static_cast<std::uint32_t>(std::min(v, kMaxPathLen));
            }
            break;
        }
    } else if (oid == kSubjectKeyId) {
        const auto t = ext_value(value);
        if (t) subject_key_id = Bytes(t->contents.begin(), t->contents.end());
    } else if (oid == kAuthorityKeyId) {
        const auto t = ext_value(value);
        if (!t) return;
        // A readable extension replaces the earlier identifier even if it holds none itself; an
        // unreadable one has already returned and keeps it.
        authority_key_id.reset();
        auto kids = t->children();
        if (!kids) return;
        for (const der::Tlv& k : *kids)
            if (k.tag == 0x80) {
                authority_key_id = Bytes(k.contents.begin(), k.contents.end());
                break;
            }
    } else if (oid == kAuthorityInfoAccess) {
        const auto t = ext_value(value);
        if (!t) return;
        auto kids = t->children();
        if (!kids) return;
        // Each entry pairs an access method with a location. Only OCSP entries whose location is a
        // URI (tag 0x86) are kept, and a malformed entry is skipped without ending the loop.
        for (const der::Tlv& access : *kids) {
            auto parts = access.children();
            if (!parts || parts->size() < 2) continue;
            auto method = (*parts)[0].oid();
            if (method && *method == kOcspAccess && (*parts)[1].tag == 0x86)
                ocsp_urls.push_back(text::utf8_lossy((*parts)[1].contents));
        }
    } else if (oid == kCrlDistributionPoints) {
        const auto t = ext_value(value);
        if (!t) return;
        auto kids = t->children();
        if (!kids) return;
        for (const der::Tlv& point : *kids) {
            auto parts = point.children();
            if (!parts) continue;
            for (const der::Tlv& part : *parts) {
                // The URLs sit two tags deep: [0] for the point's name, then [0] for its fullName
                // form. Other fields of the point and other name forms give no URL.
                if (part.tag != 0xA0) continue;
                auto name = der::Tlv::read(part.contents, part.ber);
                if (!name || !name->rest.empty() || name->tag != 0xA0) continue;
                der::View rest = name->contents;
                // The names lie back to back with no SEQUENCE of their own, so each read continues
                // from the rest of the one before. An unreadable name ends the loop but keeps the
                // URLs already found.
                while (!rest.empty()) {
                    auto g = der::Tlv::read(rest, false);
                    if (!g) break;
                    if (g->tag == 0x86) crl_urls.push_back(text::utf8_lossy(g->contents));
                    rest = g->rest;
                }
            }
        }
    }
}

// The order of the checks decides which error a certificate with several faults reports. The
// validity is counted early, for instance, but its times are decoded only after the extensions and
// the signature.
Result<Certificate> Certificate::parse(der::View bytes) {
    auto top = der::Tlv::read(bytes, false);
    if (!top) return std::unexpected(std::move(top.error()));
    if (!top->rest.empty()) return std::unexpected(der::bad("trailing bytes after DER element"));
    auto outer = top->expect(0x30, "Certificate");
    if (!outer) return std::unexpected(std::move(outer.error()));
    auto parts = outer->children();
    if (!parts) return std::unexpected(std::move(parts.error()));
    if (parts->size() != 3) return std::unexpected(der::bad("Certificate"));
    const der::Tlv& tbs = (*parts)[0];
    auto fields = tbs.children();
    if (!fields) return std::unexpected(std::move(fields.error()));
    const std::vector<der::Tlv>& f = *fields;

    Certificate c;
    std::size_t i = 0;
    // The version is optional. Without it the serial is field 0 and the version stays 0; with it
    // the serial is field 1. A version that cannot be read as an integer becomes 2 instead of an
    // error.
    if (!f.empty() && f[0].tag == 0xA0) {
        auto v = der::Tlv::only(f[0].contents, f[0].ber);
        std::optional<std::uint64_t> n;
        if (v) {
            auto u = v->u64();
            if (u) n = *u;
        }
        c.version = n.value_or(2);
        i = 1;
    }
    if (i >= f.size()) return std::unexpected(der::bad("serial"));
    auto serial = f[i].expect(0x02, "serial");
    if (!serial) return std::unexpected(std::move(serial.error()));
    c.serial.assign(serial->contents.begin(), serial->contents.end());
    i += 2;  // the inner signature AlgorithmIdentifier is passed over
    if (i >= f.size()) return std::unexpected(der::bad("issuer"));
    auto issuer = Name::parse(f[i]);
    if (!issuer) return std::unexpected(std::move(issuer.error()));
    c.issuer = std::move(*issuer);
    // The index moves before it is checked, so a certificate cut short is refused under the name
    // of the first field it lacks.
    if (++i >= f.size()) return std::unexpected(der::bad("validity"));
    auto validity = f[i].children();
    if (!validity) return std::unexpected(std::move(validity.error()));
    if (validity->size() != 2) return std::unexpected(der::bad("validity"));
    if (++i >= f.size()) return std::unexpected(der::bad("subject"));
    auto subject = Name::parse(f[i]);
    if (!subject) return std::unexpected(std::move(subject.error()));
    c.subject = std::move(*subject);
    if (++i >= f.size()) return std::unexpected(der::bad("public key"));
    auto key = keys::PublicKey::from_spki(f[i]);
    if (!key) return std::unexpected(std::move(key.error()));
    c.public_key = std::move(*key);

    Extensions ext;
    for (++i; i < f.size(); ++i) {
        // Fields after the key with other tags, such as the unique identifiers, are passed over.
        if (f[i].tag != 0xA3) continue;
        auto wrapped = der::Tlv::only(f[i].contents, f[i].ber);
        if (!wrapped) return std::unexpected(std::move(wrapped.error()));
        auto list = wrapped->children();
        if (!list) return std::unexpected(std::move(list.error()));
        for (const der::Tlv& e : *list) {
            auto items = e.children();
            // An extension whose children cannot be read refuses the whole certificate. One that
            // is empty, lacks an OID or does not end in an OCTET STRING is skipped, and is then
            // not listed as critical either.
            if (!items) return std::unexpected(std::move(items.error()));
            if (items->empty()) continue;
            auto oid = (*items)[0].oid();
            if (!oid) continue;
            // The value is taken from the end because the critical flag before it may be left out.
            const der::Tlv& value = items->back();
            if (value.tag != 0x04) continue;
            const bool critical = items->size() == 3 && (*items)[1].tag == 0x01 &&
                                  !((*items)[1].contents.size() == 1 && (*items)[1].contents[0] == 0);
            if (critical &&
                std::find(kRecognised.begin(), kRecognised.end(), *oid) == kRecognised.end())
                c.unrecognized_critical.push_back(*oid);
            ext.read(*oid, value.contents);
        }
    }

    // Kept with tag and length, because signed_by_cached reads it again as an element.
    c.signature_algorithm.assign((*parts)[1].raw.begin(), (*parts)[1].raw.end());
    auto sig = (*parts)[2].bits();
    if (!sig) return std::unexpected(std::move(sig.error()));
    c.signature.assign(sig->begin(), sig->end());
    auto before = (*validity)[0].time();
    if (!before) return std::unexpected(std::move(before.error()));
    auto after = (*validity)[1].time();
    if (!after) return std::unexpected(std::move(after.error()));
    c.not_before = *before;
    c.not_after = *after;

    c.der.assign(bytes.begin(), bytes.end());
    // The signature covers the element's tag and length too, so the contents alone would give
    // another digest.
    c.tbs.assign(tbs.raw.begin(), tbs.raw.end());
    c.key_usage = ext.key_usage;
    c.extended_key_usage = std::move(ext.extended_key_usage);
    c.has_basic_constraints = ext.has_basic_constraints;
    c.is_ca = ext.is_ca;
    c.path_len = ext.path_len;
    c.subject_key_id = std::move(ext.subject_key_id);
    c.authority_key_id = std::move(ext.authority_key_id);
    c.ocsp_urls = std::move(ext.ocsp_urls);
    c.crl_urls = std::move(ext.crl_urls);
    return c;
}

bool Certificate::valid_at(const der::Time& t) const {
    return not_before <= t && t <= not_after;
}

std::string Certificate::fingerprint() const {
    return hex_upper(keys::DigestAlg(keys::DigestAlg::Sha256).digest({der::View(der)}), " ");
}

std::string Certificate::serial_hex() const {
    return hex_upper(serial, "");
}

// Every failure gives false, so an unreadable or unsupported algorithm looks the same to the
// caller as a signature that does not match.
bool Certificate::signed_by_cached(const Certificate& issuer_cert,
                                   std::optional<Bytes>& cache) const {
    auto alg = der::Tlv::read(signature_algorithm, false);
    if (!alg || !alg->rest.empty()) return false;
    auto sa = keys::signature_algorithm(*alg);
    if (!sa) return false;
    // Ed25519 takes the message itself and not a digest of it, so the cache stays untouched.
    if (sa->first.kind == keys::Scheme::Kind::Ed25519) {
        auto v = issuer_cert.public_key.verify_message(sa->first, tbs, signature);
        return v && *v;
    }
    if (!sa->second) return false;
    // The digest depends on this certificate alone, not on the issuer, which is why it can serve
    // further candidates. A cache filled by another certificate would make the check run on the
    // wrong digest.
    if (!cache) cache = sa->second->digest({der::View(tbs)});
    keys::Notes dropped;
    auto v = issuer_cert.public_key.verify_noting(sa->first, *sa->second, *cache, signature,
                                                  dropped);
    return v && *v;
}

bool Certificate::is_self_signed() const {
    // Equal names are not enough, since anyone can copy a name; the key has to verify as well.
    // Comparing names first spares the signature check for most issued certificates.
    if (!(issuer == subject)) return false;
    std::optional<Bytes> cache;
    return signed_by_cached(*this, cache);
}

}  // namespace dovel_sign::x509
