// Validation of signature values in the less common forms that other
// signers write: an enveloping SignedData whose content is empty, a digest
// algorithm named by a signature algorithm's identifier, a document time
// stamp without /Type; and the signer, always named by its certificate
// when one is found, /Name kept as the claimed name.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "sign/cms.h"
#include "sign/der.h"
#include "sign/pdf/listing.h"
#include "sign/pdf/test_signed.h"
#include "sign/pdf/validate.h"
#include "sign/test_pki.h"

namespace {
namespace forms {

namespace sp = dovel_sign::testing::signed_pdf;
namespace der = dovel_sign::der;
namespace listing = dovel_sign::pdf::listing;
namespace validate = dovel_sign::pdf::validate;
namespace types = dovel_sign::pdf::types;
using der::Bytes;
using der::Time;
using dovel_sign::keys::DigestAlg;
using dovel_sign::pdf::SignatureInfo;

// One signer, made at the first call and shared by the tests: a P-256 root "Root" issues the leaf
// "Alice". Building it once keeps key and certificate paired across calls, as signature_with takes
// them from separate calls to alice().
const sp::Signer& alice() {
    static const sp::Signer s = [] {
        auto root_key = dovel_sign::testing::p256();
        auto root = dovel_sign::testing::make_cert(dovel_sign::testing::ca_spec("Root", "Root"),
                                                   root_key, root_key);
        auto key = dovel_sign::testing::p256();
        dovel_sign::testing::CertSpec wanted;
        wanted.subject = "Alice";
        wanted.issuer = "Root";
        wanted.key_usage = 1;
        // The time-stamping usage lets the same signer issue the token in
        // TimestampWithoutTypeIsCheckedAsOne; signature_with uses it for ordinary signatures as
        // well.
        wanted.eku = std::vector<std::string>{std::string(dovel_sign::x509::kTimeStamping)};
        // The validity spans the claimed time of kEntries (2025-01-01) and the token's time
        // (2025-03-04), so no finding about an expired certificate mixes with the ones under test.
        wanted.not_before = Time{2020, 1, 1, 0, 0, 0};
        wanted.not_after = Time{2040, 1, 1, 0, 0, 0};
        wanted.serial = 7;
        auto cert = dovel_sign::testing::make_cert(wanted, key, root_key);
        return sp::Signer{std::move(key), std::move(cert), {root}};
    }();
    return s;
}

// The children's encodings of a constructed element.
std::vector<Bytes> parts_of(der::View element) {
    // Needs a well-formed constructed element, since neither the read nor the children are
    // checked. Each part is a copy of the child's whole encoding, tag and length included, so a
    // caller may replace one part and hand the rest to joined() unchanged.
    auto t = der::Tlv::read(element, false);
    const auto children = t->children();
    std::vector<Bytes> out;
    for (const der::Tlv& c : *children) out.emplace_back(c.raw.begin(), c.raw.end());
    return out;
}
// Puts the parts back under one tag. The length is made anew from the contents, so a replaced part
// may be longer or shorter than the one it displaces.
Bytes joined(std::uint8_t tag, const std::vector<Bytes>& parts) {
    Bytes contents;
    for (const Bytes& p : parts) contents.insert(contents.end(), p.begin(), p.end());
    return der::tlv(tag, contents);
}

// A ContentInfo with the SignedData's elements changed by `change`.
Bytes with_signed_data(const Bytes& content_info,
                       const std::function<void(std::vector<Bytes>&)>& change) {
    // Unwraps ContentInfo, then its [0] wrapper, then SignedData, and rebuilds them from the
    // inside out, because each outer length depends on the element inside it. The parts of
    // SignedData that `change` leaves alone keep their exact bytes.
    std::vector<Bytes> top = parts_of(content_info);
    std::vector<Bytes> explicit_ = parts_of(top[1]);
    std::vector<Bytes> sd = parts_of(explicit_[0]);
    change(sd);
    explicit_[0] = joined(0x30, sd);
    top[1] = joined(0xA0, explicit_);
    return joined(0x30, top);
}

// The SignerInfo's digestAlgorithm replaced by `oid` (with NULL parameters).
Bytes digest_named(const Bytes& content_info, std::string_view oid) {
    return with_signed_data(content_info, [&](std::vector<Bytes>& sd) {
        // The SignerInfos are the last element of SignedData, and in a SignerInfo the digest
        // algorithm follows the version and the signer identifier, hence index 2. The signed
        // attributes are a separate element and stay byte for byte, so the signature value still
        // fits them. SignedData's own set of digest algorithms is left as it was built.
        std::vector<Bytes> infos = parts_of(sd.back());
        std::vector<Bytes> info = parts_of(infos[0]);
        info[2] = der::algorithm(oid, der::View(der::null()));
        infos[0] = joined(0x30, info);
        sd.back() = joined(0x31, infos);
    });
}

// The encapsulated content present but empty.
Bytes empty_content(const Bytes& content_info) {
    return with_signed_data(content_info, [](std::vector<Bytes>& sd) {
        // Element 2 of SignedData is the encapsulated content info, which in a detached signature
        // holds just the content type. The added part is an octet string of length zero inside an
        // explicit [0], the bytes A0 02 04 00: content is present, yet has nothing to compare with
        // the file.
        std::vector<Bytes> encap = parts_of(sd[2]);
        encap.push_back(der::tlv(0xA0, der::View(der::tlv(0x04, {}))));
        sd[2] = joined(0x30, encap);
    });
}

// A detached signature whose message digest is made with `alg` (its
// signed attributes are signed over SHA-256, as new signatures are).
Bytes signature_with(DigestAlg alg, std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // The digest runs over the two signed ranges in file order. For SHA-1 the message digest thus
    // has 20 bytes while the signature over the attributes still uses SHA-256, so the two
    // algorithms have to be told apart on validation.
    const Bytes digest = sp::digest_of(alg, a, b);
    auto built = dovel_sign::cms::build(alice().key, alice().certificate, alice().chain,
                                        dovel_sign::cms::kIdData, digest, std::nullopt,
                                        DigestAlg::Sha256);
    // A failed build is recorded but does not stop the test: the caller goes on with an empty
    // value.
    EXPECT_TRUE(built.has_value());
    return built ? *built : Bytes{};
}

// Compares a finding's key, not its rendered text, so it also matches findings whose text has a
// time or a reason filled in, and it ignores their order.
bool has(const SignatureInfo& s, std::string_view key) {
    return std::any_of(s.details.begin(), s.details.end(),
                       [&](const auto& d) { return d.key == key; });
}

SignatureInfo first_listed(const std::string& file) {
    auto bytes = sp::buffer(file);
    auto doc = sp::open(bytes);
    // The trust store is empty, so even an intact signature ends as Unknown here. That keeps trust
    // out of these tests.
    auto listed = listing::list(doc, bytes, types::TrustStore{});
    EXPECT_FALSE(listed.empty());
    return listed.empty() ? SignatureInfo{} : listed.front();
}

// /Name says Bob while the certificate says Alice: a listing that took the signer from /Name would
// fail the checks on `signer` and `claimed_signer`.
const std::string kEntries = "/SubFilter /adbe.pkcs7.detached /M (D:20250101000000Z) /Name (Bob)";

TEST(SignatureValueForms, IntactValuesAreNeverAltered) {
    using Make = std::function<Bytes(std::span<const std::uint8_t>, std::span<const std::uint8_t>)>;
    struct Case {
        const char* what;
        Make make;
        std::string_view note;  // a finding the entry holds
    };
    // Alice's key is P-256, so the RSA identifiers in two of the cases do not describe her
    // signature; just the hash they name applies. Each case pairs that hash with the digest really
    // made, SHA-1 with the SHA-1 name. With any other pairing the digests would differ and the
    // document would count as altered.
    const Case cases[] = {
        {"enveloping with an empty content",
         [](auto a, auto b) { return empty_content(signature_with(DigestAlg::Sha256, a, b)); },
         dovel_sign::cms::kNoteEmptyContent},
        {"digest named sha256WithRSAEncryption",
         [](auto a, auto b) {
             return digest_named(signature_with(DigestAlg::Sha256, a, b), "1.2.840.113549.1.1.11");
         },
         dovel_sign::cms::kNoteDigestBySignatureOid},
        {"digest named sha1WithRSAEncryption",
         [](auto a, auto b) {
             return digest_named(signature_with(DigestAlg::Sha1, a, b), "1.2.840.113549.1.1.5");
         },
         dovel_sign::cms::kNoteDigestBySignatureOid},
    };
    for (const Case& c : cases) {
        std::string f = sp::one_signature(sp::placeholder(kEntries));
        sp::seal(f, c.make);
        const SignatureInfo s = first_listed(f);
        // Unknown comes from the empty trust store. The checks below then require the note on the
        // odd form next to the finding that nothing was modified, and the absence of both
        // "altered" and "cannot check".
        EXPECT_EQ(s.verdict, types::Status::Unknown) << c.what << ": " << s.details.front().text;
        EXPECT_TRUE(has(s, validate::kNotModified)) << c.what;
        EXPECT_TRUE(has(s, c.note)) << c.what;
        EXPECT_FALSE(has(s, validate::kAltered)) << c.what;
        EXPECT_FALSE(has(s, validate::kCannotCheck)) << c.what;
        EXPECT_EQ(s.signer, "Alice") << c.what;
        EXPECT_EQ(s.claimed_signer, "Bob") << c.what;
    }
}

TEST(SignatureValueForms, SignerIsTheCertificatesWhateverTheVerdict) {
    struct Case {
        const char* what;
        std::function<void(std::string&)> spoil;
        std::string_view finding;
    };
    // The first two cases edit the sealed file. "100 0 l" and "150 0 l" are both seven characters,
    // so the offsets in the file and in /ByteRange keep their meaning and just the digest changes.
    // The second overwrites the last number of /ByteRange, found between the last space and the
    // closing bracket, with one far greater than the file's size.
    const Case cases[] = {
        {"bytes changed after signing",
         [](std::string& f) { f.replace(f.find("100 0 l"), 7, "150 0 l"); }, validate::kAltered},
        {"byte range over the file's end",
         [](std::string& f) {
             const auto at = f.find("/ByteRange [0 ");
             const auto close = f.find(']', at);
             const auto last = f.rfind(' ', close);
             f.replace(last + 1, close - last - 1, "9999999999");
         },
         validate::kRangeMismatch},
        {"unsupported digest",
         [](std::string& f) {
             // Re-sealed below with a digest of an unknown identifier.
             (void)f;
         },
         validate::kCannotCheck},
    };
    for (const Case& c : cases) {
        std::string f = sp::one_signature(sp::placeholder(kEntries));
        // The digest's name lies inside the hexadecimal contents, where a text edit like the other
        // cases' cannot easily reach it. So this case differs in how it is sealed, and its `spoil`
        // does nothing.
        if (c.finding == validate::kCannotCheck) {
            sp::seal(f, [](auto a, auto b) {
                return digest_named(signature_with(DigestAlg::Sha256, a, b), "1.2.3.4.5");
            });
        } else {
            sp::seal(f, [](auto a, auto b) { return signature_with(DigestAlg::Sha256, a, b); });
        }
        // Spoiling has to follow sealing. A change made before it would be signed with the rest
        // and leave nothing to find.
        c.spoil(f);
        const SignatureInfo s = first_listed(f);
        EXPECT_TRUE(has(s, c.finding)) << c.what << ": " << s.details.front().text;
        EXPECT_EQ(s.signer, "Alice") << c.what;
        EXPECT_EQ(s.claimed_signer, "Bob") << c.what;
        ASSERT_TRUE(s.certificate.has_value()) << c.what;
    }
}

TEST(SignatureValueForms, TimestampWithoutTypeIsCheckedAsOne) {
    std::string f = sp::one_signature("");
    const std::string entries = "/Filter /Adobe.PPKLite /SubFilter /ETSI.RFC3161";
    // With no extra entries the signature dictionary has two spaces before its end, and the search
    // needs that exact text; if it is not found, replace throws. The swap drops /Type and comes
    // before sealing, because it changes the file's length and so the byte range.
    f.replace(f.find("<< /Type /Sig /Filter /Adobe.PPKLite  >>"),
              std::string("<< /Type /Sig /Filter /Adobe.PPKLite  >>").size(),
              fmt::format("<< {} >>", sp::placeholder(entries)));
    sp::seal(f, [](auto a, auto b) {
        // /Contents holds the time-stamp token itself, whose imprint is the SHA-256 digest of the
        // two ranges, rather than a signature by a document signer.
        return sp::token_for(alice(), sp::digest_of(DigestAlg::Sha256, a, b),
                             Time{2025, 3, 4, 5, 6, 7});
    });
    const SignatureInfo s = first_listed(f);
    ASSERT_FALSE(s.details.empty());
    // The note on the missing /Type comes first. The result must use the time-stamp findings, not
    // those of ordinary signatures, and `signer` is the certificate that signed the token.
    EXPECT_EQ(s.details.front().key, validate::kTsUntyped);
    EXPECT_FALSE(has(s, validate::kAltered));
    EXPECT_FALSE(has(s, validate::kTsAltered));
    EXPECT_TRUE(has(s, validate::kTsNotModified));
    EXPECT_EQ(s.verdict, types::Status::Unknown);
    EXPECT_TRUE(s.doc_timestamp);
    EXPECT_EQ(s.signer, "Alice");
    EXPECT_EQ(s.timestamp_time, (Time{2025, 3, 4, 5, 6, 7}));
}

}  // namespace forms
}  // namespace
