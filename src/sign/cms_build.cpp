// Writing CMS SignedData and adding a time-stamp token to one.
#include <fmt/format.h>

#include "sign/cms.h"
#include "sign/cms_internal.h"

namespace dovel_sign::cms {
namespace {

using keys::DigestAlg;

// Hands on the error of a failed Result under another value type. The caller must have tested r
// first, because error() may only be called when r holds one; the error is moved out, so r is
// spent afterwards.
template <class T>
std::unexpected<SignError> passed(Result<T>& r) {
    return std::unexpected(std::move(r.error()));
}

Bytes octet_string(View v) {
    return der::tlv(0x04, v);
}

// SigningCertificateV2 { certs: [ ESSCertIDv2 { certHash, issuerSerial } ] },
// the hash algorithm left at its default, SHA-256.
Bytes signing_certificate_v2(const x509::Certificate& signer, View serial) {
    // The hash covers the whole certificate encoding and stays SHA-256 whatever digest the
    // signature uses, because no algorithm identifier is written beside it.
    const Bytes cert_hash = DigestAlg(DigestAlg::Sha256).digest({View(signer.der)});
    // 0xA4 is the directoryName choice of GeneralName. A Name is itself a CHOICE, so the tag wraps
    // its full encoding instead of replacing its SEQUENCE tag.
    const Bytes general_names = der::seq({View(der::tlv(0xA4, signer.issuer.der))});
    const Bytes issuer_serial = der::seq({View(general_names), serial});
    const Bytes ess_cert_id = der::seq({View(octet_string(cert_hash)), View(issuer_serial)});
    return der::seq({View(der::seq({View(ess_cert_id)}))});
}

}  // namespace

Bytes attribute(std::string_view type, View value) {
    return der::seq({View(der::oid(type)), View(der::set_of({value}))});
}

Result<Bytes> build(const keys::PrivateKey& key, const x509::Certificate& signer,
                    std::span<const x509::Certificate> chain, std::string_view content_type,
                    View message_digest, std::optional<View> content, DigestAlg alg) {
    // An unusable content type is refused before the key is used. The one encoding then serves
    // both the contentType attribute and the eContentType, which have to agree.
    auto type = der::try_oid(content_type);
    if (!type) return passed(type);
    const Bytes serial = der::uint(signer.serial);
    const Bytes attrs[] = {
        attribute(kAttrContentType, *type),
        attribute(kAttrMessageDigest, octet_string(message_digest)),
        attribute(kAttrSigningCertificateV2, signing_certificate_v2(signer, serial)),
    };
    Bytes signed_attrs = der::set_of(std::span<const Bytes>(attrs));
    // The signature covers the attributes under the SET tag 0x31, while the SignerInfo carries
    // them under the implicit tag [0], 0xA0. Signing must therefore come before the tag byte is
    // overwritten; length and contents stay the same.
    auto signature = key.sign(alg, signed_attrs);
    if (!signature) return passed(signature);
    signed_attrs[0] = 0xA0;

    const std::uint8_t one[] = {1};
    const Bytes version = der::uint(one);
    const Bytes digest_alg = der::algorithm(alg.oid(), std::nullopt);
    const Bytes sid = der::seq({View(signer.issuer.der), View(serial)});
    const Bytes signer_info =
        der::seq({View(version), View(sid), View(digest_alg), View(signed_attrs),
                  View(key.signature_algorithm(alg)), View(octet_string(*signature))});

    // The signer's certificate comes first, and a chain entry with the same DER is skipped, so
    // callers may pass a chain that includes the signer.
    Bytes certs = signer.der;
    for (const x509::Certificate& c : chain)
        if (c.der != signer.der) certs.insert(certs.end(), c.der.begin(), c.der.end());

    // A detached signature leaves the [0] field out altogether, whereas a given but empty content
    // still writes an OCTET STRING of length zero.
    const Bytes encap = content ? der::seq({View(*type), View(der::tlv(0xA0, octet_string(*content)))})
                                : der::seq({View(*type)});
    const Bytes signed_data =
        der::seq({View(version), View(der::set_of({View(digest_alg)})), View(encap),
                  View(der::tlv(0xA0, certs)), View(der::set_of({View(signer_info)}))});
    return der::seq({View(der::oid(kIdSignedData)), View(der::tlv(0xA0, signed_data))});
}

Result<std::vector<Bytes>> merge_unsigned_attrs(std::span<const der::Tlv> elements,
                                                View attribute) {
    std::vector<Bytes> out;
    out.reserve(elements.size() + 1);
    for (const der::Tlv& e : elements) out.emplace_back(e.raw.begin(), e.raw.end());
    std::vector<Bytes> kept;
    // The unsigned attributes are the optional last element, tagged [1]. When present they are
    // taken off and rebuilt; otherwise every element is kept and a new set is added.
    if (!elements.empty() && elements.back().tag == 0xA1) {
        out.pop_back();
        auto attrs = elements.back().children();
        if (!attrs) return passed(attrs);
        for (const der::Tlv& a : *attrs) {
            auto parts = a.children();
            if (!parts) return passed(parts);
            // An attribute that is empty or whose type does not read as an identifier is kept as
            // it stands; only a recognised time-stamp type is dropped.
            if (!parts->empty()) {
                auto type = (*parts)[0].oid();
                if (type && *type == kAttrTimestampToken) continue;
            }
            kept.emplace_back(a.raw.begin(), a.raw.end());
        }
    }
    kept.emplace_back(attribute.begin(), attribute.end());
    Bytes set = der::set_of(std::span<const Bytes>(kept));
    // The set is encoded as a SET and then given the implicit tag [1]. It holds at least the new
    // attribute, so byte 0 exists.
    set[0] = 0xA1;
    out.push_back(std::move(set));
    return out;
}

// No key is needed here, since the signature does not cover unsigned attributes and the existing
// signature value is copied.
Result<Bytes> attach_timestamp_token(View content_info_bytes, View token) {
    auto top = der::Tlv::read(content_info_bytes, false);
    if (!top) return passed(top);
    auto fields = content_info(*top);
    if (!fields) return passed(fields);
    // digestAlgorithms is a SET too, so the search runs from the end. With version,
    // digestAlgorithms, content, certificates and signerInfos, at stays 5 and signer_infos becomes
    // 4.
    std::size_t at = fields->size();
    while (at > 0 && (*fields)[at - 1].tag != 0x31) --at;
    if (at == 0) return std::unexpected(refusal("no signerInfos"));
    const std::size_t signer_infos = at - 1;
    auto signers = (*fields)[signer_infos].children();
    if (!signers) return passed(signers);
    if (signers->empty()) return std::unexpected(refusal("no signer"));
    auto parts = (*signers)[0].children();
    if (!parts) return passed(parts);
    // A SignerInfo from build has exactly six elements: version, identifier, digest algorithm,
    // signed attributes, signature algorithm and signature.
    if (parts->size() < 6) return std::unexpected(refusal("malformed signerInfo"));

    const Bytes attr = der::seq({View(der::oid(kAttrTimestampToken)), View(der::set_of({token}))});
    auto merged = merge_unsigned_attrs(*parts, attr);
    if (!merged) return passed(merged);
    const Bytes new_set = der::set_of({View(der::seq(std::span<const Bytes>(*merged)))});
    std::vector<View> kept;
    kept.reserve(fields->size());
    for (std::size_t i = 0; i < fields->size(); ++i)
        kept.push_back(i == signer_infos ? View(new_set) : (*fields)[i].raw);
    Bytes body;
    for (View v : kept) body.insert(body.end(), v.begin(), v.end());
    // The enclosing elements are written anew because their lengths change with the token; the
    // other fields go in with their original bytes.
    return der::seq({View(der::oid(kIdSignedData)), View(der::tlv(0xA0, der::tlv(0x30, body)))});
}

}  // namespace dovel_sign::cms
