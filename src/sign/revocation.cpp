// OCSP responses and certificate revocation lists read and checked.
#include "sign/revocation.h"

#include <fmt/format.h>

#include <algorithm>

namespace dovel_sign::revocation {
namespace {

std::unexpected<SignError> rev_fail(std::string_view text) {
    return std::unexpected(bad(text));
}

template <class T>
std::unexpected<SignError> rev_pass(const Result<T>& r) {
    return std::unexpected(r.error());
}

View rev_trim_zero(View b) {
    if (b.size() >= 2 && b[0] == 0) return b.subspan(1);
    return b;
}

Bytes rev_serial(View b) {
    const View t = rev_trim_zero(b);
    return Bytes(t.begin(), t.end());
}

bool same_serial(View a, View b) {
    const View x = rev_trim_zero(a), y = rev_trim_zero(b);
    return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

bool rev_within(const der::Time& at, const der::Time& from, const std::optional<der::Time>& to) {
    return !(at < from) && !(to && *to < at);
}

Bytes rev_sha1(View b) {
    return keys::DigestAlg(keys::DigestAlg::Sha1).digest({b});
}

Result<SingleResponse> read_single(const der::Tlv& element) {
    auto f = element.children();
    if (!f) return rev_pass(f);
    if (f->empty()) return rev_fail("SingleResponse");
    SingleResponse out;
    auto id = (*f)[0].children();
    if (!id) return rev_pass(id);
    if (id->size() != 4) return rev_fail("CertID");
    auto alg = (*id)[0].children();
    if (!alg) return rev_pass(alg);
    if (alg->empty()) return rev_fail("CertID");
    auto alg_oid = (*alg)[0].oid();
    if (!alg_oid) return rev_pass(alg_oid);
    auto hash = keys::DigestAlg::from_oid(*alg_oid);
    if (!hash) return rev_fail("unsupported CertID hash");
    out.id.hash = *hash;
    out.id.issuer_name_hash.assign((*id)[1].contents.begin(), (*id)[1].contents.end());
    out.id.issuer_key_hash.assign((*id)[2].contents.begin(), (*id)[2].contents.end());
    out.id.serial = rev_serial((*id)[3].contents);
    if (f->size() < 2) return rev_fail("certStatus");
    const der::Tlv& status = (*f)[1];
    if (status.tag == 0x80) {
        out.status = RevocationStatus::good();
    } else if (status.tag == 0x82) {
        out.status = RevocationStatus::unknown();
    } else if (status.tag == 0xA1) {
        auto when = der::Tlv::read(status.contents, false);
        if (!when) return rev_pass(when);
        auto t = when->time();
        if (!t) return rev_pass(t);
        out.status = RevocationStatus::revoked(*t);
    } else {
        return rev_fail("certStatus");
    }
    if (f->size() < 3) return rev_fail("SingleResponse");
    auto this_update = (*f)[2].time();
    if (!this_update) return rev_pass(this_update);
    out.this_update = *this_update;
    if (f->size() >= 4 && (*f)[3].tag == 0xA0) {
        auto inner = der::Tlv::only((*f)[3].contents, false);
        if (!inner) return rev_pass(inner);
        auto t = inner->time();
        if (!t) return rev_pass(t);
        out.next_update = *t;
    }
    return out;
}

Result<void> read_response_data(const der::Tlv& tbs, OcspResponse& out) {
    auto f = tbs.children();
    if (!f) return rev_pass(f);
    std::size_t i = 0;
    if (f->empty()) return rev_fail("ResponseData");
    if ((*f)[0].tag == 0xA0) {
        if (f->size() == 1) return rev_fail("ResponseData");
        i = 1;
    }
    const der::Tlv& rid = (*f)[i];
    if (rid.tag == 0xA2) {
        auto inner = der::Tlv::only(rid.contents, false);
        if (!inner) return rev_pass(inner);
        auto octets = inner->expect(0x04, "byKey responderID");
        if (!octets) return rev_pass(octets);
        out.responder = ByKey{Bytes(octets->contents.begin(), octets->contents.end())};
    } else if (rid.tag == 0xA1) {
        out.responder = ByName{Bytes(rid.contents.begin(), rid.contents.end())};
    } else {
        return rev_fail("responderID");
    }
    if (++i >= f->size()) return rev_fail("ResponseData");
    auto produced = (*f)[i].time();
    if (!produced) return rev_pass(produced);
    if (++i >= f->size()) return rev_fail("ResponseData");
    auto singles = (*f)[i].children();
    if (!singles) return rev_pass(singles);
    out.responses.reserve(singles->size());
    for (const der::Tlv& s : *singles) {
        auto one = read_single(s);
        if (!one) return rev_pass(one);
        out.responses.push_back(std::move(*one));
    }
    return {};
}

// The certificate whose key must have signed `r` for `issuer`, or null.
const x509::Certificate* ocsp_signer(const OcspResponse& r, const x509::Certificate& issuer) {
    const x509::Certificate* delegated = nullptr;
    if (const auto* k = std::get_if<ByKey>(&r.responder)) {
        if (k->key_hash == rev_sha1(issuer.public_key.key_bits())) return &issuer;
        if (r.responder_certificate &&
            k->key_hash == rev_sha1(r.responder_certificate->public_key.key_bits()))
            delegated = &*r.responder_certificate;
    } else {
        const auto& n = std::get<ByName>(r.responder);
        if (n.name == issuer.subject.der) return &issuer;
        if (r.responder_certificate && r.responder_certificate->subject.der == n.name)
            delegated = &*r.responder_certificate;
    }
    if (!delegated) return nullptr;
    std::optional<Bytes> cache;
    const auto& eku = delegated->extended_key_usage;
    if (delegated->issuer.der != issuer.subject.der || !delegated->signed_by_cached(issuer, cache) ||
        !eku || std::ranges::find(*eku, x509::kOcspSigning) == eku->end())
        return nullptr;
    return delegated;
}

}  // namespace

SignError bad(std::string_view text) {
    return der::bad(fmt::format("revocation: {}", text));
}

bool verify_signature(View signed_bytes, View algorithm, View signature,
                      const x509::Certificate& signer) {
    auto alg = der::Tlv::only(algorithm, false);
    if (!alg) return false;
    auto sa = keys::signature_algorithm(*alg);
    if (!sa || !sa->second || sa->first.kind == keys::Scheme::Kind::Ed25519) return false;
    const Bytes digest = sa->second->digest({signed_bytes});
    keys::Notes dropped;
    auto ok = signer.public_key.verify_noting(sa->first, *sa->second, digest, signature, dropped);
    return ok && *ok;
}

Result<OcspResponse> OcspResponse::parse(View bytes) {
    if (bytes.empty() || bytes.size() > kMaxOcspResponse)
        return rev_fail("OCSP response is empty or exceeds the 2 MiB limit");
    auto top = der::Tlv::only(bytes, false);
    if (!top) return rev_pass(top);
    auto resp = top->expect(0x30, "OCSPResponse");
    if (!resp) return rev_pass(resp);
    auto f = resp->children();
    if (!f) return rev_pass(f);
    if (f->empty()) return rev_fail("missing responseStatus");
    auto status = (*f)[0].enumerated();
    if (!status) return rev_pass(status);
    if (*status != 0) return rev_fail(fmt::format("responder reported an error (status {})", *status));
    if (f->size() < 2) return rev_fail("successful response has no responseBytes");
    auto wrapped = (*f)[1].expect(0xA0, "responseBytes");
    if (!wrapped) return rev_pass(wrapped);
    auto rb = der::Tlv::only(wrapped->contents, false);
    if (!rb) return rev_pass(rb);
    auto rb_parts = rb->children();
    if (!rb_parts) return rev_pass(rb_parts);
    if (rb_parts->size() != 2) return rev_fail("responseBytes");
    auto type = (*rb_parts)[0].oid();
    if (!type) return rev_pass(type);
    if (*type != kIdPkixOcspBasic) return rev_fail("unsupported response type");
    auto basic_top = der::Tlv::only((*rb_parts)[1].contents, false);
    if (!basic_top) return rev_pass(basic_top);
    auto basic = basic_top->expect(0x30, "BasicOCSPResponse");
    if (!basic) return rev_pass(basic);
    auto b = basic->children();
    if (!b) return rev_pass(b);
    if (b->size() < 3) return rev_fail("BasicOCSPResponse");
    OcspResponse out;
    out.tbs.assign((*b)[0].raw.begin(), (*b)[0].raw.end());
    out.signature_algorithm.assign((*b)[1].raw.begin(), (*b)[1].raw.end());
    auto sig = (*b)[2].expect(0x03, "signature");
    if (!sig) return rev_pass(sig);
    auto bits = sig->bits();
    if (!bits) return rev_pass(bits);
    out.signature.assign(bits->begin(), bits->end());
    for (std::size_t i = 3; i < b->size(); ++i) {
        if ((*b)[i].tag != 0xA0) continue;
        auto seq = der::Tlv::read((*b)[i].contents, false);
        if (!seq) continue;
        auto certs = seq->children();
        if (!certs) continue;
        for (const der::Tlv& c : *certs) {
            if (out.responder_certificate) break;
            if (c.tag != 0x30) continue;
            if (auto parsed = x509::Certificate::parse(c.raw)) out.responder_certificate = std::move(*parsed);
        }
    }
    if (auto r = read_response_data((*b)[0], out); !r) return rev_pass(r);
    return out;
}

RevocationStatus OcspResponse::check(const x509::Certificate& cert,
                                     const x509::Certificate& issuer, const der::Time& at) const {
    const x509::Certificate* signer = ocsp_signer(*this, issuer);
    if (!signer) return RevocationStatus::unknown();
    if (!verify_signature(tbs, signature_algorithm, signature, *signer))
        return RevocationStatus::unknown();
    const Bytes key_bits = issuer.public_key.key_bits();
    for (const SingleResponse& s : responses) {
        if (s.id.hash.digest({View(cert.issuer.der)}) != s.id.issuer_name_hash) continue;
        if (s.id.hash.digest({View(key_bits)}) != s.id.issuer_key_hash) continue;
        if (!same_serial(cert.serial, s.id.serial)) continue;
        if (!rev_within(at, s.this_update, s.next_update)) return RevocationStatus::unknown();
        return s.status;
    }
    return RevocationStatus::unknown();
}

Result<CertificateList> CertificateList::parse(View bytes) {
    if (bytes.empty() || bytes.size() > kMaxCrl)
        return rev_fail("CRL is empty or exceeds the 2 MiB limit");
    auto top = der::Tlv::only(bytes, false);
    if (!top) return rev_pass(top);
    auto list = top->expect(0x30, "CertificateList");
    if (!list) return rev_pass(list);
    auto f = list->children();
    if (!f) return rev_pass(f);
    if (f->size() != 3) return rev_fail("CertificateList");
    CertificateList out;
    const der::Tlv& tbs = (*f)[0];
    out.tbs.assign(tbs.raw.begin(), tbs.raw.end());
    auto t = tbs.children();
    if (!t) return rev_pass(t);
    std::size_t i = 0;
    if (t->empty()) return rev_fail("tbsCertList");
    if ((*t)[0].tag == 0x02) {
        if (t->size() == 1) return rev_fail("tbsCertList");
        i = 1;
    }
    ++i;  // the inner signature algorithm
    if (i >= t->size()) return rev_fail("tbsCertList");
    out.issuer.assign((*t)[i].raw.begin(), (*t)[i].raw.end());
    if (++i >= t->size()) return rev_fail("tbsCertList");
    auto this_update = (*t)[i].time();
    if (!this_update) return rev_pass(this_update);
    out.this_update = *this_update;
    ++i;
    if (i < t->size() && ((*t)[i].tag == 0x17 || (*t)[i].tag == 0x18)) {
        auto next = (*t)[i].time();
        if (!next) return rev_pass(next);
        out.next_update = *next;
        ++i;
    }
    if (i < t->size() && (*t)[i].tag == 0x30) {
        auto entries = (*t)[i].children();
        if (!entries) return rev_pass(entries);
        out.revoked.reserve(entries->size());
        for (const der::Tlv& e : *entries) {
            auto parts = e.children();
            if (!parts) return rev_pass(parts);
            if (parts->size() < 2) return rev_fail("revoked entry");
            auto date = (*parts)[1].time();
            if (!date) return rev_pass(date);
            out.revoked.push_back({rev_serial((*parts)[0].contents), *date});
        }
    }
    out.signature_algorithm.assign((*f)[1].raw.begin(), (*f)[1].raw.end());
    auto sig = (*f)[2].bits();
    if (!sig) return rev_pass(sig);
    out.signature.assign(sig->begin(), sig->end());
    return out;
}

RevocationStatus CertificateList::check(const x509::Certificate& cert,
                                        const x509::Certificate& issuer_cert,
                                        const der::Time& at) const {
    if (issuer != issuer_cert.subject.der || cert.issuer.der != issuer_cert.subject.der)
        return RevocationStatus::unknown();
    if (!verify_signature(tbs, signature_algorithm, signature, issuer_cert))
        return RevocationStatus::unknown();
    if (!rev_within(at, this_update, next_update)) return RevocationStatus::unknown();
    for (const RevokedEntry& e : revoked)
        if (same_serial(e.serial, cert.serial)) return RevocationStatus::revoked(e.date);
    return RevocationStatus::good();
}

}  // namespace dovel_sign::revocation
