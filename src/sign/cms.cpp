// Reading CMS SignedData, finding the signer's certificate and verifying
// the signer's signature.
#include "sign/cms.h"

#include <fmt/format.h>

#include <algorithm>

#include "sign/cms_internal.h"

namespace dovel_sign::cms {
namespace {

using keys::DigestAlg;

// Passes a failed result's error on to a function with a different value type. It moves the error
// out of r, so call it only once r is known to hold an error, and return straight after.
template <class T>
std::unexpected<SignError> pass(Result<T>& r) {
    return std::unexpected(std::move(r.error()));
}

// The parsed structs own their bytes through such copies, while a View only refers to bytes held
// elsewhere.
Bytes copy(View v) {
    return Bytes(v.begin(), v.end());
}

// A serial number without its leading zero bytes; zero bytes only count as one zero.
View serial_value(View s) {
    while (s.size() > 1 && s[0] == 0) s = s.subspan(1);
    return s;
}

// A key identifier must equal the certificate's subject key identifier, and a certificate without
// one never matches. Otherwise the issuer must agree byte for byte and the serial after its
// leading zeros are dropped, so 00 8F matches 8F.
bool names(const x509::Certificate& c, const SignerId& id) {
    if (const auto* k = std::get_if<KeyIdentifier>(&id))
        return c.subject_key_id && *c.subject_key_id == k->id;
    const auto& is = std::get<IssuerAndSerial>(id);
    const View a = serial_value(c.serial), b = serial_value(is.serial);
    return c.issuer.der == is.issuer && std::ranges::equal(a, b);
}

// The tag selects the form: 0x30 is issuer and serial, 0x80 a key identifier in primitive form,
// 0xA0 a key identifier in constructed form. Any other tag is refused.
Result<SignerId> signer_id(const der::Tlv& sid) {
    switch (sid.tag) {
        case 0x30: {
            auto parts = sid.children();
            if (!parts) return pass(parts);
            if (parts->size() != 2 || (*parts)[0].tag != 0x30 || (*parts)[1].tag != 0x02 ||
                (*parts)[1].contents.empty())
                return std::unexpected(refusal("issuerAndSerialNumber"));
            // The issuer is kept with its tag and length because names() compares it with the
            // certificate's issuer.der. The serial is kept as contents only.
            return IssuerAndSerial{copy((*parts)[0].raw), copy((*parts)[1].contents)};
        }
        case 0x80:
            return KeyIdentifier{copy(sid.contents)};
        case 0xA0: {
            auto inside = sid.children();
            // A single OCTET STRING inside may be an explicitly tagged identifier or the only
            // segment of an implicitly tagged one. Both readings give the same bytes, so they need
            // no telling apart. Two or more segments fall through to the join below.
            if (inside && inside->size() == 1 &&
                ((*inside)[0].tag == 0x04 || (*inside)[0].tag == 0x24)) {
                auto id = (*inside)[0].join("sid");
                if (!id) return pass(id);
                return KeyIdentifier{id->to_bytes()};
            }
            // The [0] element itself as a constructed OCTET STRING.
            der::Tlv segments = sid;
            // Retagging a copy lets join() treat the element as a segmented OCTET STRING; sid
            // itself stays as it was read.
            segments.tag = 0x24;
            segments.ber = true;
            auto id = segments.join("sid");
            if (!id) return pass(id);
            return KeyIdentifier{id->to_bytes()};
        }
        default:
            return std::unexpected(refusal("sid"));
    }
}

// The values of an attribute (the elements of its second element); none
// when it has no second element or that can't be read.
std::vector<der::Tlv> values_of(const std::vector<der::Tlv>& attr) {
    if (attr.size() < 2) return {};
    auto values = attr[1].children();
    return values ? std::move(*values) : std::vector<der::Tlv>{};
}

}  // namespace

SignError refusal(std::string_view text) {
    return der::bad(fmt::format("CMS: {}", text));
}

// Unwraps ContentInfo down to the fields of SignedData. Callers rely on their positions: 0 is the
// version, 1 the digest algorithms, 2 the encapsulated content, and from 3 on come the optional
// certificates and CRLs and then the signer infos. The count isn't checked here, so each caller
// must do so before indexing.
Result<std::vector<der::Tlv>> content_info(const der::Tlv& top) {
    auto seq = top.expect(0x30, "ContentInfo");
    if (!seq) return pass(seq);
    auto parts = seq->children();
    if (!parts) return pass(parts);
    if (parts->size() != 2) return std::unexpected(refusal("ContentInfo"));
    auto type = (*parts)[0].oid();
    if (!type) return pass(type);
    if (*type != kIdSignedData) return std::unexpected(refusal("not SignedData"));
    auto content = (*parts)[1].expect(0xA0, "content");
    if (!content) return pass(content);
    auto signed_data = der::Tlv::only(content->contents, content->ber);
    if (!signed_data) return pass(signed_data);
    return signed_data->children();
}

// Bytes after the outer element are no error here, whereas certificate_bundle() refuses them.
// Deviations that can be read are recorded in notes instead of failing the parse.
Result<SignedData> SignedData::parse(View bytes) {
    auto top = der::Tlv::read(bytes, true);
    if (!top) return pass(top);
    SignedData out;
    // A length octet of 0x80 means indefinite length, which BER allows and DER doesn't. Only the
    // outermost element is tested for this note.
    if (top->raw.size() > 1 && top->raw[1] == 0x80) out.notes.push_back(kNoteBer);
    auto fields = content_info(*top);
    if (!fields) return pass(fields);
    if (fields->size() < 3) return std::unexpected(refusal("encapContentInfo"));

    auto encap = (*fields)[2].children();
    if (!encap) return pass(encap);
    if (encap->empty()) return std::unexpected(refusal("eContentType"));
    auto type = (*encap)[0].oid();
    if (!type) return pass(type);
    out.content_type = std::move(*type);
    // Without this element the signature is detached and content stays unset, the same state that
    // an empty element leads to, though that one also leaves a note.
    if (encap->size() >= 2 && (*encap)[1].tag == 0xA0) {
        auto econtent = der::Tlv::only((*encap)[1].contents, true);
        if (!econtent) return pass(econtent);
        if (econtent->tag != 0x04) out.notes.push_back(kNoteSegmented);
        auto joined = econtent->join("eContent");
        if (!joined) return pass(joined);
        // Present but empty: nothing is enveloped, the signature is of
        // the detached data.
        if (joined->view().empty())
            out.notes.push_back(kNoteEmptyContent);
        else
            out.content = joined->to_bytes();
    }

    const der::Tlv* signer_infos = nullptr;
    // These fields are told apart by tag because the certificates and CRLs before the signer infos
    // may be absent. Other tags, such as 0xA1 for CRLs, are passed over.
    for (std::size_t i = 3; i < fields->size(); ++i) {
        const der::Tlv& f = (*fields)[i];
        if (f.tag == 0x31) {
            signer_infos = &f;
        } else if (f.tag == 0xA0) {
            auto certs = carried_certificates(f, out.certificates);
            if (!certs) return pass(certs);
        }
    }
    if (signer_infos == nullptr) return std::unexpected(refusal("no signerInfos"));
    auto signers = signer_infos->children();
    if (!signers) return pass(signers);
    if (signers->empty()) return std::unexpected(refusal("no signer"));
    // Only the first signer info is read; further ones have no effect on the result.
    auto signer = parse_signer((*signers)[0]);
    if (!signer) return pass(signer);
    out.signer = std::move(*signer);
    if (out.signer.digest_by_signature_oid) out.notes.push_back(kNoteDigestBySignatureOid);
    // CMS requires the signed content type to equal the encapsulated one. The comparison needs
    // both values, so it waits until the signer is parsed, and it is skipped when the attribute is
    // absent.
    if (out.signer.signed_attrs && out.signer.signed_attrs->content_type &&
        *out.signer.signed_attrs->content_type != out.content_type)
        return std::unexpected(
            refusal("the signed content type is not the encapsulated content type"));
    return out;
}

// Reads the elements by position: p[1] identifies the signer and p[2] is the digest algorithm.
// From there the index moves on, because the signed attributes are optional. The version in p[0]
// isn't examined.
Result<SignerInfo> parse_signer(const der::Tlv& signer) {
    auto parts = signer.children();
    if (!parts) return pass(parts);
    const std::vector<der::Tlv>& p = *parts;
    if (p.size() < 2) return std::unexpected(refusal("sid"));
    SignerInfo out;
    auto id = signer_id(p[1]);
    if (!id) return pass(id);
    out.identifier = std::move(*id);

    if (p.size() < 3) return std::unexpected(refusal("digestAlgorithm"));
    auto digest_alg = p[2].children();
    if (!digest_alg) return pass(digest_alg);
    if (digest_alg->empty()) return std::unexpected(refusal("digestAlgorithm"));
    auto digest_oid = (*digest_alg)[0].oid();
    if (!digest_oid) return pass(digest_oid);
    auto alg = DigestAlg::from_oid(*digest_oid);
    if (!alg) {
        // Some signers name the signature algorithm here (for example
        // sha256WithRSAEncryption); its hash is the digest.
        auto named = keys::signature_algorithm(p[2]);
        // The hash is optional. If the algorithm names none, alg stays empty and the digest is
        // reported as unsupported below.
        if (named && named->second) {
            alg = named->second;
            out.digest_by_signature_oid = true;
        }
    }
    if (!alg) return std::unexpected(SignError::unsupported(fmt::format("digest {}", *digest_oid)));
    out.digest_alg = *alg;

    std::size_t at = 3;
    if (at >= p.size()) return std::unexpected(refusal("signatureAlgorithm"));
    // With signed attributes the signature algorithm is at 4 and the signature at 5; without them
    // they are at 3 and 4.
    if (p[at].tag == 0xA0) {
        auto attrs = parse_signed_attrs(p[at]);
        if (!attrs) return pass(attrs);
        out.signed_attrs = std::move(*attrs);
        if (++at >= p.size()) return std::unexpected(refusal("signatureAlgorithm"));
    }
    auto sig_alg = keys::signature_algorithm(p[at]);
    if (!sig_alg) return pass(sig_alg);
    out.scheme = sig_alg->first;
    out.signature_hash = sig_alg->second;

    if (++at >= p.size()) return std::unexpected(refusal("signature"));
    auto value = p[at].join("signature");
    if (!value) return pass(value);
    out.signature = value->to_bytes();
    // When the signature is the last element, at + 1 equals p.size() and the span is empty, which
    // parse_timestamp_token() accepts.
    auto token = parse_timestamp_token(std::span(p).subspan(at + 1), out);
    if (!token) return pass(token);
    return out;
}

// The signature covers the attributes encoded as a SET (0x31), not under the [0] tag they carry in
// the message. The encoding built here is what verify_signature_noting() checks, so it must keep
// the signer's bytes exactly.
Result<SignedAttrs> parse_signed_attrs(const der::Tlv& attrs) {
    SignedAttrs out;
    // With a definite length only the tag byte changes and the length octets stay as written: A0
    // 81 40 becomes 31 81 40, where re-encoding would give 31 40 and another hash. An indefinite
    // length can't be kept, so a new header is put around the contents.
    if (attrs.raw.size() > 1 && attrs.raw[1] != 0x80) {
        out.encoding = copy(attrs.raw);
        out.encoding[0] = 0x31;
    } else {
        out.encoding = der::tlv(0x31, attrs.contents);
    }
    auto list = attrs.children();
    if (!list) return pass(list);
    bool seen_type = false, seen_digest = false;
    for (const der::Tlv& a : *list) {
        auto parts = a.children();
        if (!parts) return pass(parts);
        if (parts->empty()) continue;
        auto type = (*parts)[0].oid();
        // An attribute whose type can't be read is skipped, but its bytes are still part of the
        // encoding that is verified.
        if (!type) continue;
        const std::vector<der::Tlv> values = values_of(*parts);
        const bool is_type = *type == kAttrContentType, is_digest = *type == kAttrMessageDigest;
        if (is_type || is_digest) {
            bool& seen = is_type ? seen_type : seen_digest;
            // A repeated attribute, or one with no value or several, would leave open which value
            // counts, so it is refused.
            if (seen || values.size() != 1)
                return std::unexpected(refusal(fmt::format(
                    "the signed attributes must hold one {} with one value",
                    is_type ? "content type" : "message digest")));
            seen = true;
            if (is_digest) {
                out.message_digest = copy(values[0].contents);
            } else {
                auto oid = values[0].oid();
                if (!oid) return pass(oid);
                out.content_type = std::move(*oid);
            }
        } else if (*type == kAttrSigningTime && !values.empty()) {
            // The signing time is optional: an unreadable one leaves the field as it was and
            // raises no error.
            if (auto t = values[0].time()) out.signing_time = *t;
        }
    }
    return out;
}

// Looks through the elements after the signature for the unsigned attributes (0xA1) and stores the
// result in signer. If the timestamp attribute is repeated, the last one counts, even if it is
// empty and so clears an earlier token.
Result<void> parse_timestamp_token(std::span<const der::Tlv> elements, SignerInfo& signer) {
    for (const der::Tlv& e : elements) {
        if (e.tag != 0xA1) continue;
        auto attrs = e.children();
        if (!attrs) return pass(attrs);
        for (const der::Tlv& a : *attrs) {
            auto parts = a.children();
            if (!parts) return pass(parts);
            if (parts->empty()) continue;
            auto type = (*parts)[0].oid();
            if (!type || *type != kAttrTimestampToken) continue;
            // Set before the values are looked at, so an attribute without a value can be told
            // from no attribute at all.
            signer.has_timestamp_attr = true;
            const std::vector<der::Tlv> values = values_of(*parts);
            signer.timestamp_token =
                values.empty() ? std::nullopt : std::optional<Bytes>(copy(values[0].raw));
        }
    }
    return {};
}

// Appends to out and keeps what is already there. Entries that aren't a SEQUENCE or don't parse as
// a certificate are skipped, so one unreadable entry doesn't cost the others. Success can
// therefore mean that nothing was added.
Result<void> carried_certificates(const der::Tlv& field, std::vector<x509::Certificate>& out) {
    auto entries = field.children();
    if (!entries) return pass(entries);
    for (const der::Tlv& e : *entries) {
        if (e.tag != 0x30) continue;
        if (auto c = x509::Certificate::parse(e.raw)) out.push_back(std::move(*c));
    }
    return {};
}

// Checks the layout more strictly than SignedData::parse(), including the order of the fields, but
// needs no signer: the last field must be a SET, and its contents aren't read.
Result<std::vector<x509::Certificate>> certificate_bundle(View bytes) {
    auto top = der::Tlv::read(bytes, true);
    if (!top) return pass(top);
    if (!top->rest.empty()) return std::unexpected(refusal("data after the bundle"));
    auto fields = content_info(*top);
    if (!fields) return pass(fields);
    const std::vector<der::Tlv>& f = *fields;
    const SignError shape = refusal("SignedData");
    // Besides requiring the four mandatory fields, this keeps the unsigned f.size() - 4 below from
    // wrapping around.
    if (f.size() < 4) return std::unexpected(shape);
    if (f[0].tag != 0x02 || f[1].tag != 0x31 || f[2].tag != 0x30) return std::unexpected(shape);
    auto encap = f[2].children();
    if (!encap) return pass(encap);
    if (encap->empty() || (*encap)[0].tag != 0x06 || f.back().tag != 0x31)
        return std::unexpected(shape);
    // The fields between the encapsulated content and the signer infos: with six fields these are
    // f[3] and f[4]. Allowed are none, certificates, CRLs, or both in that order.
    const std::span<const der::Tlv> middle = std::span(f).subspan(3, f.size() - 4);
    const bool fits = middle.empty() ||
                      (middle.size() == 1 && (middle[0].tag == 0xA0 || middle[0].tag == 0xA1)) ||
                      (middle.size() == 2 && middle[0].tag == 0xA0 && middle[1].tag == 0xA1);
    if (!fits) return std::unexpected(shape);
    std::vector<x509::Certificate> out;
    for (const der::Tlv& m : middle) {
        if (m.tag != 0xA0) continue;
        auto certs = carried_certificates(m, out);
        if (!certs) return pass(certs);
    }
    if (out.empty()) return std::unexpected(refusal("the bundle holds no certificate"));
    return out;
}

// Reads only as far as the signer's identifier, so a message whose digest algorithm parse()
// refuses can still yield its certificate. Every failure becomes nullopt, and no signature is
// verified.
std::optional<x509::Certificate> SignedData::signer_certificate_of(View bytes) {
    auto top = der::Tlv::read(bytes, true);
    if (!top) return std::nullopt;
    auto fields = content_info(*top);
    if (!fields || fields->size() < 4) return std::nullopt;
    std::vector<x509::Certificate> certificates;
    const der::Tlv* signer_infos = nullptr;
    for (std::size_t i = 3; i < fields->size(); ++i) {
        const der::Tlv& f = (*fields)[i];
        if (f.tag == 0x31) signer_infos = &f;
        if (f.tag == 0xA0 && !carried_certificates(f, certificates)) return std::nullopt;
    }
    if (signer_infos == nullptr) return std::nullopt;
    auto signers = signer_infos->children();
    if (!signers || signers->empty()) return std::nullopt;
    auto parts = (*signers)[0].children();
    if (!parts || parts->size() < 2) return std::nullopt;
    auto id = signer_id((*parts)[1]);
    if (!id) return std::nullopt;
    for (x509::Certificate& c : certificates)
        if (names(c, *id)) return std::move(c);
    return std::nullopt;
}

// The pointer refers into certificates, so it is valid only while this object lives and that
// vector is unchanged. Null means that no carried certificate matches the signer.
const x509::Certificate* SignedData::signer_certificate() const {
    for (const x509::Certificate& c : certificates)
        if (names(c, signer.identifier)) return &c;
    return nullptr;
}

// An error means the check couldn't be carried out, false that no candidate hash fits. With signed
// attributes the signature covers their encoding and digest isn't used: true then says nothing
// about whether the message digest attribute equals digest. Notes are added only on success.
Result<bool> SignedData::verify_signature_noting(const keys::PublicKey& key, View digest,
                                                 keys::Notes& notes) const {
    const auto& attrs = signer.signed_attrs;
    // Ed25519 takes the message itself, not a hash chosen here, so the whole attribute encoding is
    // passed. Without attributes only a digest is at hand, from which the message can't be
    // recovered.
    if (signer.scheme.kind == keys::Scheme::Kind::Ed25519) {
        if (!attrs)
            return std::unexpected(
                SignError::unsupported("Ed25519 signature without signed attributes"));
        return key.verify_message(signer.scheme, attrs->encoding, signer.signature);
    }
    // The hash named by the signature algorithm is tried first, then the digest algorithm if it
    // differs. With SHA-256 in the former and SHA-1 in the latter, both are tried in that order;
    // if no hash is named, only the digest algorithm is.
    const DigestAlg first = signer.signature_hash.value_or(signer.digest_alg);
    std::vector<DigestAlg> candidates = {first};
    if (signer.digest_alg != first) candidates.push_back(signer.digest_alg);
    for (DigestAlg candidate : candidates) {
        // The attributes are hashed anew for each candidate, while a given digest stays the same
        // and only the algorithm it is checked under changes. hashed needs its own variable
        // because message_digest merely views it.
        const Bytes hashed = attrs ? candidate.digest({View(attrs->encoding)}) : Bytes();
        const View message_digest = attrs ? View(hashed) : digest;
        // Collected separately so that a candidate that fails leaves nothing in the caller's
        // notes.
        keys::Notes collected;
        auto ok = key.verify_noting(signer.scheme, candidate, message_digest, signer.signature,
                                    collected);
        // An error ends the check at once; only a plain mismatch moves on to the next candidate.
        if (!ok) return pass(ok);
        if (!*ok) continue;
        notes.insert(notes.end(), collected.begin(), collected.end());
        auto note_once = [&](std::string_view text) {
            if (std::ranges::find(notes, text) == notes.end()) notes.emplace_back(text);
        };
        // Both the digest algorithm and the hash that fitted are looked at. If both are SHA-1,
        // note_once still adds a single note, and none if the caller's list already holds it.
        for (DigestAlg used : {signer.digest_alg, candidate}) {
            if (used == DigestAlg::Sha1) note_once(kNoteSha1);
            if (used == DigestAlg::Ripemd160) note_once(kNoteRipemd160);
        }
        // Reached only when the second candidate fitted, that is, when the signature was made with
        // a hash other than the one its algorithm names.
        if (candidate != first) notes.emplace_back(kNoteDifferentHashes);
        return true;
    }
    return false;
}

Result<bool> SignedData::verify_signature(const keys::PublicKey& key, View digest) const {
    keys::Notes notes;
    return verify_signature_noting(key, digest, notes);
}

}  // namespace dovel_sign::cms
