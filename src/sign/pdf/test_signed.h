// Test-only: signed PDF files made in memory. A file holds one placeholder
// signature dictionary per update (a /ByteRange of fixed width and a
// /Contents of zeros); `seal` fills the last one with the ranges and the
// contents a maker gives for the signed bytes.
#pragma once

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cos/document/document.h"
#include "sign/cms.h"
#include "sign/keys.h"
#include "sign/test_pki.h"
#include "sign/timestamp.h"
#include "testing/pdf_builder.h"

namespace dovel_sign::testing::signed_pdf {

using Buffer = std::shared_ptr<const std::vector<std::uint8_t>>;

// Hexadecimal digits reserved for the contents of a placeholder.
inline constexpr std::size_t kReserve = 16384;

// The entries of a placeholder signature dictionary (without << >>).
inline std::string placeholder(std::string_view entries, std::size_t reserve = kReserve) {
    return fmt::format("/ByteRange [0 0000000000 0000000000 0000000000] /Contents <{}> {}",
                       std::string(reserve, '0'), entries);
}

// The signed bytes of the last placeholder: [0, l1) and [o2, end).
struct Ranges {
    std::size_t l1 = 0, o2 = 0, end = 0;
};

// Fills the last placeholder of `file`: its /ByteRange, then the hex of
// `make(first range, second range)` (which must fit the reservation).
inline void seal(std::string& file,
                 const std::function<der::Bytes(std::span<const std::uint8_t>,
                                                std::span<const std::uint8_t>)>& make) {
    const std::size_t range_at = file.rfind("/ByteRange [0 0000000000 0000000000 0000000000]");
    const std::size_t lt = file.find("/Contents <", range_at) + 10;
    const std::size_t gt = file.find('>', lt);
    const Ranges r{lt, gt + 1, file.size()};
    const std::string numbers = fmt::format("[0 {:010} {:010} {:010}]", r.l1, r.o2, r.end - r.o2);
    file.replace(range_at + 11, numbers.size(), numbers);
    const auto* p = reinterpret_cast<const std::uint8_t*>(file.data());
    const der::Bytes contents = make({p, r.l1}, {p + r.o2, r.end - r.o2});
    const std::string hex = fmt::format("{:02X}", fmt::join(contents, ""));
    if (hex.size() > gt - lt - 1) throw std::length_error("contents larger than the reservation");
    file.replace(lt + 1, hex.size(), hex);
}

inline der::Bytes digest_of(keys::DigestAlg alg, std::span<const std::uint8_t> a,
                            std::span<const std::uint8_t> b) {
    return alg.digest({a, b});
}

// A signer: key, certificate and the chain above it.
struct Signer {
    keys::PrivateKey key;
    x509::Certificate certificate;
    std::vector<x509::Certificate> chain;
};

// A detached CMS signature of the two ranges (SHA-256), with `token` (made
// from the signature value) attached when given.
inline der::Bytes cms_signature(const Signer& s, std::span<const std::uint8_t> a,
                                std::span<const std::uint8_t> b,
                                const std::function<der::Bytes(der::View)>& token = {}) {
    const der::Bytes digest = digest_of(keys::DigestAlg::Sha256, a, b);
    der::Bytes out = *cms::build(s.key, s.certificate, s.chain, cms::kIdData, digest, std::nullopt,
                                 keys::DigestAlg::Sha256);
    if (!token) return out;
    auto parsed = cms::SignedData::parse(out);
    return *cms::attach_timestamp_token(out, token(parsed->signer.signature));
}

// A time-stamp token over `imprint` (SHA-256) at `at`.
inline der::Bytes token_for(const Signer& tsa, der::View imprint, der::Time at) {
    TstSpec wanted;
    wanted.imprint = der::Bytes(imprint.begin(), imprint.end());
    wanted.gen_time = at;
    return make_token(wanted, tsa.key, tsa.certificate);
}

// A one-page document with an unsigned-looking signature field 5 whose /V
// is object 6 (the signature dictionary made of `entries`), the widget on
// the page; `catalog_extra` goes into the catalog.
inline std::string one_signature(std::string_view entries, std::string_view catalog_extra = "") {
    dovel_testing::PdfBuilder b;
    b.object(1,
             fmt::format(
                 "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] /SigFlags 3 >> {} >>",
                 catalog_extra))
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3,
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Annots [5 0 "
                "R] >>")
        .stream(4, "", "0 0 m 100 0 l 100 100 l h f")
        .object(5,
                "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Sig1) /V 6 0 R /Rect [10 20 110 60] "
                "/P 3 0 R "
                "/F 4 >>")
        .object(6, fmt::format("<< /Type /Sig /Filter /Adobe.PPKLite {} >>", entries))
        .trailer("");
    return b.build();
}

inline Buffer buffer(const std::string& s) {
    return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
}

inline dovel_cos::document::Document open(const Buffer& b) {
    auto doc = dovel_cos::document::Document::open(b);
    if (!doc) throw std::runtime_error("fixture does not open: " + doc.error().message());
    return std::move(*doc);
}

}  // namespace dovel_sign::testing::signed_pdf
