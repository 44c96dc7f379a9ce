// Validation of single signatures over files signed in memory: the byte
// range, the CMS path with its time-stamp token, trust, /DSS evidence, the
// changes after signing, certification, document time stamps and the
// findings each path writes, in order.
#include "sign/pdf/validate.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cos/document/document.h"
#include "sign/pdf/listing.h"
#include "sign/pdf/test_signed.h"
#include "sign/test_pki.h"
#include "testing/pdf_builder.h"

namespace {
namespace validate_fixture {

namespace sp = dovel_sign::testing::signed_pdf;
namespace validate = dovel_sign::pdf::validate;
namespace listing = dovel_sign::pdf::listing;
namespace types = dovel_sign::pdf::types;
using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_sign::der::Bytes;
using dovel_sign::der::Time;
using dovel_sign::pdf::SignatureInfo;
using dovel_sign::testing::CertSpec;
using dovel_sign::x509::Certificate;
using types::Status;

// The lowest bit of the mask is bit 0 of the KeyUsage extension, digitalSignature.
constexpr std::uint16_t kDigitalSignature = 1u << 0;

// The certificates shared by these tests: one root and four leaves it issued. Members are
// initialised in the order they are declared, so root_key and root have to stand above the
// signers, whose initialisers call leaf() and use both.
struct Pki {
    dovel_sign::keys::PrivateKey root_key = dovel_sign::testing::p256();
    Certificate root = dovel_sign::testing::make_cert(dovel_sign::testing::ca_spec("Root", "Root"),
                                                      root_key, root_key);
    sp::Signer alice = leaf("Alice", {}, Time{2020, 1, 1, 0, 0, 0}, Time{2040, 1, 1, 0, 0, 0});
    // Its validity ended in 2001, so the claimed time in kSigEntries, 2025, falls outside it.
    sp::Signer expired = leaf("Old", {}, Time{2000, 1, 1, 0, 0, 0}, Time{2001, 1, 1, 0, 0, 0});
    sp::Signer tsa =
        leaf("TSA", std::vector<std::string>{std::string(dovel_sign::x509::kTimeStamping)},
             Time{2020, 1, 1, 0, 0, 0}, Time{2040, 1, 1, 0, 0, 0});
    // The same as `tsa` but for the missing time-stamping usage, so a token it issues fails on
    // that point alone.
    sp::Signer not_a_tsa = leaf("NoTSA", {}, Time{2020, 1, 1, 0, 0, 0}, Time{2040, 1, 1, 0, 0, 0});

    // Issues an end certificate under the root, with a new key of its own. An empty `eku` asks for
    // no extended key usage. The root goes into the chain, so signatures carry the whole path.
    sp::Signer leaf(const std::string& name, std::optional<std::vector<std::string>> eku, Time from,
                    Time to) {
        auto key = dovel_sign::testing::p256();
        CertSpec wanted;
        wanted.subject = name;
        wanted.issuer = "Root";
        wanted.key_usage = kDigitalSignature;
        wanted.eku = std::move(eku);
        wanted.not_before = from;
        wanted.not_after = to;
        wanted.serial = next_serial++;
        auto cert = dovel_sign::testing::make_cert(wanted, key, root_key);
        return sp::Signer{std::move(key), std::move(cert), {root}};
    }
    std::uint64_t next_serial = 10;
};

const Pki& pki() {
    // Made once for the whole program. Several tests compare certificates or trust one directly,
    // which works because every call returns the same keys and certificates.
    static const Pki p;
    return p;
}

// The findings' rendered texts.
std::vector<std::string> texts(const SignatureInfo& info) {
    std::vector<std::string> out;
    for (const auto& d : info.details) out.push_back(d.text);
    return out;
}

struct Listed {
    sp::Buffer bytes;
    std::vector<SignatureInfo> entries;
};

// Takes a file's text through the whole path, from opening it to the list of entries. An empty
// `trusted` means that no chain can end in a trusted certificate.
Listed list(const std::string& file, const std::vector<Certificate>& trusted) {
    auto bytes = sp::buffer(file);
    Document doc = sp::open(bytes);
    types::TrustStore store{trusted};
    return {bytes, listing::list(doc, bytes, store)};
}

// The /M entry is what the tests expect back as claimed_time and as the moment for judging
// certificates and CRLs. /Name differs from the subject of every certificate, so it cannot pass
// for the signer.
const std::string kSigEntries =
    "/SubFilter /ETSI.CAdES.detached /M (D:20250101000000Z) /Name (Someone)";

// Gives a file of one revision, signed to its end. `catalog` is added to the catalog before
// sealing, as the certification tests need for /Perms.
std::string signed_by(const sp::Signer& s, std::string_view entries = kSigEntries,
                      std::string_view catalog = "") {
    std::string f = sp::one_signature(sp::placeholder(entries), catalog);
    sp::seal(f, [&](auto a, auto b) { return sp::cms_signature(s, a, b); });
    return f;
}

// ---- hexadecimal contents ----

TEST(SignatureContents, UnhexTable) {
    struct Case {
        std::string_view in;
        std::optional<std::vector<std::uint8_t>> out;
    };
    // An empty input and one of white space alone both give an empty value, not a failure. An odd
    // last digit is completed with 0, so "ABC" becomes AB C0. A zero byte is refused although
    // white space is skipped; its case states the length 5, since a plain literal would end at the
    // zero. The delimiters < and > are not accepted as part of the digits.
    const Case cases[] = {
        {"", std::vector<std::uint8_t>{}},
        {" \t\r\n\f", std::vector<std::uint8_t>{}},
        {"ABC", std::vector<std::uint8_t>{0xAB, 0xC0}},
        {"ab cd\r\nEF", std::vector<std::uint8_t>{0xAB, 0xCD, 0xEF}},
        {std::string_view("AB\0CD", 5), std::nullopt},
        {"0G", std::nullopt},
        {"<00>", std::nullopt},
    };
    for (const Case& c : cases) {
        auto got =
            validate::unhex({reinterpret_cast<const std::uint8_t*>(c.in.data()), c.in.size()});
        EXPECT_EQ(got, c.out) << "input of " << c.in.size() << " bytes";
    }
}

// ---- byte ranges ----

TEST(SignatureByteRange, RulesGiveTheirFindings) {
    // 300 bytes with "<" at 100 and ">" at 101, and "<" at 150 / ">" at 199.
    std::string bytes(300, ' ');
    // This gives two gaps to choose from: 100 to 101 holds an empty "<>", and 150 to 199 is closed
    // properly but has an "x" at 160, which is no hexadecimal digit.
    bytes[100] = '<';
    bytes[101] = '>';
    bytes[150] = '<';
    bytes[199] = '>';
    bytes[160] = 'x';
    const auto buffer = sp::buffer(bytes);
    // The document is just a minimal file to fill the context. The ranges are measured against the
    // 300 bytes of `buffer`, not against this file.
    const std::string file = dovel_testing::PdfBuilder::minimal().build();
    const auto doc_bytes = sp::buffer(file);
    const Document doc = sp::open(doc_bytes);
    struct Case {
        const char* range;
        std::string_view finding;
        // The end of the second range, its offset plus its length: 200 and 101 give 301, one past
        // the 300 bytes. When that sum overflows, or no four usable numbers were found, it stays
        // 0.
        std::uint64_t signed_length;  // named even when the range is refused
    };
    // The gap needs room for both delimiters: a second range at 100 leaves none, one at 101 a
    // single byte, one at 90 overlaps the first. The first range has to start at 0. With enough
    // room, the gap must begin at "<" and end in ">": starting at 101 it begins with ">", ending
    // before 198 it closes on a space. The last case cuts 100.7 down to 100, which leaves exactly
    // "<>": a proper gap whose empty contents cannot be read as a signature.
    const Case cases[] = {
        {"[0 100 100 50]", validate::kRangeMismatch, 150},
        {"[0 100 101 50]", validate::kRangeMismatch, 151},
        {"[1 100 200 50]", validate::kRangeMismatch, 250},
        {"[0 100 90 50]", validate::kRangeMismatch, 140},
        {"[0 100 200 101]", validate::kRangeMismatch, 301},
        {"[0 100 200 18446744073709551615]", validate::kRangeMismatch, 0},
        {"[0 100 200 -1]", validate::kNoByteRange, 0},
        {"[0 100 200]", validate::kNoByteRange, 0},
        {"[0 150 /x 200 50]", validate::kNotHex, 250},  // the name is left out
        {"[0 150 200 50]", validate::kNotHex, 250},
        {"[0 101 200 50]", validate::kRangeNotExcluding, 250},
        {"[0 100 198 50]", validate::kRangeNotExcluding, 248},
        {"[0 100.7 102 50]", validate::kCouldNotRead, 152},
    };
    for (const Case& c : cases) {
        // The range is written into a real file and parsed from there, so that reals, names and
        // negative numbers arrive as they would from a signature dictionary.
        auto parsed = dovel_cos::document::Document::open(
            sp::buffer(dovel_testing::PdfBuilder::minimal()
                           .object(9, fmt::format("<< /ByteRange {} >>", c.range))
                           .build()));
        ASSERT_TRUE(parsed);
        const Dict dict = *parsed->dict(Object(dovel_cos::object::ObjRef{9, 0}));
        SignatureInfo info;
        listing::DigestCache cache;
        // The context refers to `info` and `cache`, and validate_into leaves its result in `info`.
        // Both are new for each case, so no finding is carried over to the next.
        validate::ValidationContext ctx{doc, buffer, {}, info, cache};
        validate::validate_into(ctx, dict);
        ASSERT_FALSE(info.details.empty()) << c.range;
        // The last finding is the one that ended the check. A refused range always gives Invalid
        // here, not Unknown.
        EXPECT_EQ(info.details.back().key, c.finding) << c.range;
        EXPECT_EQ(info.verdict, Status::Invalid) << c.range;
        EXPECT_EQ(info.signed_length, c.signed_length) << c.range;
    }
}

// ---- the CMS path ----

TEST(SignatureVerdict, TrustedSignerUnchangedFileIsValid) {
    const auto& p = pki();
    const std::string file = signed_by(p.alice);
    const auto listed = list(file, {p.root});
    ASSERT_EQ(listed.entries.size(), 1u);
    const SignatureInfo& s = listed.entries[0];
    EXPECT_EQ(s.field, "Sig1");
    EXPECT_TRUE(s.signed_);
    EXPECT_EQ(s.verdict, Status::Valid);
    EXPECT_EQ(s.signer, "Alice");
    EXPECT_EQ(s.algorithm, "ECDSA P-256 with SHA-256");
    EXPECT_EQ(s.sub_filter, "ETSI.CAdES.detached");
    EXPECT_EQ(s.revision, 1u);
    // The second range reaches the end of the file, so nothing follows the signature. This is the
    // base the tests on later changes start from.
    EXPECT_EQ(s.signed_length, file.size());
    // The leaf and the root that issued it.
    EXPECT_EQ(s.chain.size(), 2u);
    EXPECT_EQ(s.claimed_time, (Time{2025, 1, 1, 0, 0, 0}));
    // Pages count from 0.
    EXPECT_EQ(s.page, 0u);
    EXPECT_EQ(s.rect, (std::array<double, 4>{10, 20, 110, 60}));
    EXPECT_TRUE(s.visible);
    // The whole list in order: first the state of the document, then the signer's identity, then
    // where the time comes from. With /M alone that is the signer's clock.
    EXPECT_EQ(texts(s), (std::vector<std::string>{std::string(validate::kNotModified),
                                                  std::string(validate::kIdentityValid),
                                                  std::string(validate::kSignerClock)}));
}

// A CMS in enveloping form: the signed bytes themselves encapsulated, as
// openssl cms -sign without -binary -nodetach makes one. Its digest is that
// of the byte ranges; content that is neither those bytes nor their SHA-1
// digest is an altered document.
TEST(SignatureVerdict, EnvelopingSignatureOfTheRanges) {
    const auto& p = pki();
    // The digest is that of the real ranges in both variants. `tamper` flips the lowest bit of the
    // last byte of the embedded copy, so the signed digest still fits the file but the content no
    // longer does, and that difference must be noticed.
    auto enveloping = [&](bool tamper) {
        std::string f = sp::one_signature(sp::placeholder(kSigEntries));
        sp::seal(f, [&](auto a, auto b) {
            const auto digest = sp::digest_of(dovel_sign::keys::DigestAlg::Sha256, a, b);
            dovel_sign::der::Bytes content(a.begin(), a.end());
            content.insert(content.end(), b.begin(), b.end());
            if (tamper) content.back() ^= 1;
            return *dovel_sign::cms::build(p.alice.key, p.alice.certificate, p.alice.chain,
                                          dovel_sign::cms::kIdData, digest,
                                          dovel_sign::der::View(content), dovel_sign::keys::DigestAlg::Sha256);
        });
        return f;
    };
    const auto intact = list(enveloping(false), {p.root});
    ASSERT_EQ(intact.entries.size(), 1u);
    EXPECT_EQ(intact.entries[0].verdict, Status::Valid) << texts(intact.entries[0]).front();
    const auto tampered = list(enveloping(true), {p.root});
    ASSERT_EQ(tampered.entries.size(), 1u);
    EXPECT_EQ(tampered.entries[0].verdict, Status::Invalid);
    EXPECT_EQ(texts(tampered.entries[0]).back(), validate::kAltered);
}

TEST(SignatureVerdict, OutcomesOfTheLastStage) {
    const auto& p = pki();
    struct Case {
        const char* what;
        std::string file;
        std::vector<Certificate> trusted;
        Status verdict;
        std::vector<std::string_view> findings;
    };
    std::string altered = signed_by(p.alice);
    // Turns the first digit of "0 0 m 100" into 1. The length stays the same, so the offsets and
    // the byte range still hold and just the digest is wrong.
    altered[altered.find("0 0 m 100")] = '1';
    std::vector<Case> cases;
    cases.push_back({"untrusted",
                     signed_by(p.alice),
                     {},
                     Status::Unknown,
                     {validate::kNotModified, validate::kIdentityUnknown, validate::kSignerClock}});
    // Trust may start at the signer's own certificate; its root is not needed then.
    cases.push_back({"signer itself trusted",
                     signed_by(p.alice),
                     {p.alice.certificate},
                     Status::Valid,
                     {validate::kNotModified, validate::kIdentityValid, validate::kSignerClock}});
    // The claimed time of 2025 lies after the certificate's end in 2001. The chain still leads to
    // a trusted root, so the finding on identity remains, but the verdict falls to Unknown.
    cases.push_back({"expired at the claimed time",
                     signed_by(p.expired),
                     {p.root},
                     Status::Unknown,
                     {validate::kNotModified, validate::kNotValidAtSigning,
                      validate::kIdentityValid, validate::kSignerClock}});
    // The same certificate without /M: there is no time of signing to hold against its validity,
    // so the verdict is Valid.
    cases.push_back({"expired, no claimed time",
                     signed_by(p.expired, "/SubFilter /adbe.pkcs7.detached"),
                     {p.root},
                     Status::Valid,
                     {validate::kNotModified, validate::kIdentityValid, validate::kSignerClock}});
    // A wrong digest ends the check, so the findings on identity and clock are absent.
    cases.push_back({"altered", altered, {p.root}, Status::Invalid, {validate::kAltered}});
    for (const Case& c : cases) {
        const auto listed = list(c.file, c.trusted);
        ASSERT_EQ(listed.entries.size(), 1u) << c.what;
        const SignatureInfo& s = listed.entries[0];
        EXPECT_EQ(s.verdict, c.verdict) << c.what;
        std::vector<std::string> want(c.findings.begin(), c.findings.end());
        EXPECT_EQ(texts(s), want) << c.what;
    }
}

TEST(SignatureVerdict, CorruptValueAndMissingCertificate) {
    const auto& p = pki();
    // The signature value's last byte flipped inside the hex contents.
    std::string file = sp::one_signature(sp::placeholder(kSigEntries));
    // Kept outside the callback because its size is needed below: the place reserved for the
    // contents may be longer than the value, so the closing ">" does not tell where the value
    // ends.
    Bytes der;
    sp::seal(file, [&](auto a, auto b) {
        der = sp::cms_signature(p.alice, a, b);
        return der;
    });
    // 11 is the length of "/Contents <", so `lt` is the first hexadecimal digit. Each byte takes
    // two digits, which puts the last digit of the value at lt + 2 * size - 1; for a value of 3
    // bytes that is lt + 5.
    const std::size_t lt = file.rfind("/Contents <") + 11;
    std::string flipped = file;
    const std::size_t last = lt + 2 * der.size() - 1;
    // The result is always a different digit and always a valid one, so the value still decodes
    // and just its check fails. /Contents lies outside the signed ranges, so the document's digest
    // is not affected.
    flipped[last] = flipped[last] == '0' ? '1' : '0';
    auto s = list(flipped, {p.root}).entries.at(0);
    EXPECT_EQ(s.verdict, Status::Invalid);
    EXPECT_EQ(texts(s), (std::vector<std::string>{std::string(validate::kValueMismatch)}));
    // The signer's certificate is reported even though the value does not match.
    ASSERT_TRUE(s.certificate);
    EXPECT_EQ(s.certificate->der, p.alice.certificate.der);

    std::string garbage = sp::one_signature(sp::placeholder(kSigEntries));
    // Here the value in /Contents is no CMS signature at all. A single finding results, compared
    // by its key so that the test does not depend on the wording of the reason.
    sp::seal(garbage, [](auto, auto) { return Bytes{0x30, 0x03, 0x02, 0x01, 0x01}; });
    s = list(garbage, {p.root}).entries.at(0);
    EXPECT_EQ(s.verdict, Status::Invalid);
    ASSERT_EQ(s.details.size(), 1u);
    EXPECT_EQ(s.details[0].key, validate::kCouldNotRead);
}

TEST(SignatureVerdict, TimestampTokens) {
    const auto& p = pki();
    const Time at{2025, 2, 3, 4, 5, 6};
    // The token's imprint is the SHA-256 digest of the signature value, not of the document. With
    // `cover` false one bit of it is flipped, so the token itself is properly signed but belongs
    // to some other value.
    auto stamped = [&](const sp::Signer& tsa, bool cover) {
        std::string f = sp::one_signature(sp::placeholder(kSigEntries));
        sp::seal(f, [&](auto a, auto b) {
            return sp::cms_signature(p.alice, a, b, [&](dovel_sign::der::View value) {
                Bytes imprint = dovel_sign::keys::DigestAlg(dovel_sign::keys::DigestAlg::Sha256)
                                    .digest({value});
                if (!cover) imprint[0] ^= 1;
                return sp::token_for(tsa, imprint, at);
            });
        });
        return f;
    };
    const std::string trusted_time =
        fmt::format(fmt::runtime(validate::kTrustedTime), "2025.02.03 04:05:06 UTC");
    const std::string unverified =
        fmt::format(fmt::runtime(validate::kUnverifiedTimestamp), "2025.02.03 04:05:06 UTC");

    // A token whose authority is trusted sets timestamp_time beside the claimed time, which stays
    // as it was. The two findings on the time stamp take the place of the one on the signer's
    // clock.
    auto s = list(stamped(p.tsa, true), {p.root}).entries.at(0);
    EXPECT_EQ(s.verdict, Status::Valid);
    EXPECT_TRUE(s.timestamp);
    EXPECT_EQ(s.timestamp_time, at);
    EXPECT_EQ(s.claimed_time, (Time{2025, 1, 1, 0, 0, 0}));
    EXPECT_EQ(texts(s),
              (std::vector<std::string>{std::string(validate::kNotModified),
                                        std::string(validate::kIdentityValid),
                                        std::string(validate::kEmbeddedTimestamp), trusted_time}));

    // Trusted only through the signer: the authority's chain reaches no trusted certificate.
    s = list(stamped(p.tsa, true), {p.alice.certificate}).entries.at(0);
    // An unverified token sets no time, but the verdict still rests on the signer and remains
    // Valid.
    EXPECT_FALSE(s.timestamp_time);
    EXPECT_EQ(s.verdict, Status::Valid);
    EXPECT_EQ(texts(s).back(), unverified);

    s = list(stamped(p.not_a_tsa, true), {p.root}).entries.at(0);
    EXPECT_FALSE(s.timestamp_time);
    // What is wrong with the token is reported first, and the list ends with the note that a time
    // stamp is embedded, without a line on a trusted time.
    EXPECT_EQ(texts(s).front(), validate::kTsaNotForStamping);
    EXPECT_EQ(texts(s).back(), validate::kEmbeddedTimestamp);

    s = list(stamped(p.tsa, false), {p.root}).entries.at(0);
    EXPECT_FALSE(s.timestamp_time);
    EXPECT_EQ(texts(s).front(), validate::kTokenNotCovering);
    EXPECT_EQ(s.verdict, Status::Valid);
}

// ---- /DSS revocation evidence ----

std::string with_dss(const std::string& signed_file, const std::vector<Bytes>& crls,
                     std::size_t copies = 1, bool same_object = false) {
    std::string f = signed_file;
    std::map<std::uint32_t, std::string> bodies;
    std::string refs;
    std::uint32_t next = 20;
    // Without `same_object` each copy is an object of its own: 1,025 copies of one CRL take the
    // numbers 20 to 1044. With it the stream is written once as object 20, the first number, and
    // the array names that object again for each further copy.
    for (std::size_t k = 0; k < copies; ++k) {
        for (const Bytes& crl : crls) {
            if (!same_object || k == 0) {
                bodies[next] = fmt::format("<< /Length {} >>\nstream\n{}\nendstream", crl.size(),
                                           std::string(crl.begin(), crl.end()));
                refs += fmt::format("{} 0 R ", next++);
            } else {
                refs += "20 0 R ";
            }
        }
    }
    bodies[7] = fmt::format("<< /CRLs [{}] >>", refs);
    // The update replaces the whole catalog, so /Pages and /AcroForm are repeated; otherwise the
    // signed field could not be reached any more.
    bodies[1] =
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] /SigFlags 3 >> /DSS 7 0 R >>";
    dovel_testing::append_update(f, bodies, next);
    return f;
}

TEST(SignatureRevocation, EvidenceOfTheDss) {
    const auto& p = pki();
    const std::string base = signed_by(p.alice);
    // The exact encoding of the root's subject, so that the CRL's issuer matches the issuer of
    // Alice's certificate.
    const Bytes issuer = p.root.subject.der;
    dovel_sign::testing::CrlSpec good;
    good.issuer = issuer;
    // The period of the CRL, December 2024 to February 2025, encloses the claimed time of
    // 2025-01-01.
    good.this_update = Time{2024, 12, 1, 0, 0, 0};
    good.next_update = Time{2025, 2, 1, 0, 0, 0};
    dovel_sign::testing::CrlSpec revoked = good;
    // Revoked on 2024-12-24, eight days before the claimed time, so the signature counts as made
    // with a revoked certificate.
    revoked.revoked = {{p.alice.certificate.serial, Time{2024, 12, 24, 8, 0, 0}}};
    const Bytes good_crl = dovel_sign::testing::make_crl(good, p.root_key);
    const Bytes revoked_crl = dovel_sign::testing::make_crl(revoked, p.root_key);
    const std::string allowed =
        fmt::format(fmt::runtime(validate::kModifiedAllowed), "metadata, document security store");

    auto s = list(with_dss(base, {good_crl}), {p.root}).entries.at(0);
    EXPECT_EQ(s.verdict, Status::Valid);
    EXPECT_EQ(texts(s), (std::vector<std::string>{std::string(validate::kNotRevoked), allowed,
                                                  std::string(validate::kIdentityValid),
                                                  std::string(validate::kSignerClock)}));

    // The clearing CRL comes first, yet the revoking one decides: reading goes on after evidence
    // that the certificate is good.
    s = list(with_dss(base, {good_crl, revoked_crl}), {p.root}).entries.at(0);
    EXPECT_EQ(s.verdict, Status::Invalid);
    EXPECT_EQ(texts(s).front(),
              fmt::format(fmt::runtime(validate::kRevoked), "CRL, 2024.12.24 08:00:00 UTC"));

    // 1,025 streams: the first 1,024 are read, none revokes, the rest is not read.
    s = list(with_dss(base, {good_crl}, 1025), {p.root}).entries.at(0);
    // Evidence that was not read might have revoked the certificate, so the result is Unknown and
    // not Valid, even though every stream that was read is good.
    EXPECT_EQ(s.verdict, Status::Unknown);
    EXPECT_EQ(texts(s).front(),
              fmt::format(fmt::runtime(validate::kCouldNotCheck), validate::kTooMuchEvidence));
    const auto found = texts(s);
    // The finding on identity must still be there, and not twice, after the revocation check was
    // given up.
    EXPECT_EQ(std::count(found.begin(), found.end(), std::string(validate::kIdentityValid)), 1);

    // Without any claimed or trusted time no evidence is read.
    std::string untimed = sp::one_signature(sp::placeholder("/SubFilter /ETSI.CAdES.detached"));
    sp::seal(untimed, [&](auto a, auto b) { return sp::cms_signature(p.alice, a, b); });
    s = list(with_dss(untimed, {revoked_crl}), {p.root}).entries.at(0);
    // The CRL does revoke the certificate, but without a time there is nothing to hold the
    // revocation date against, so the verdict stays Valid.
    EXPECT_EQ(s.verdict, Status::Valid);
}

TEST(SignatureRevocation, ReaderTakesEachObjectOnceWithinItsLimits) {
    const auto& p = pki();
    dovel_sign::testing::CrlSpec wanted;
    wanted.issuer = p.root.subject.der;
    const Bytes crl = dovel_sign::testing::make_crl(wanted, p.root_key);
    struct Case {
        std::size_t copies;
        bool same;
        std::size_t read;
        bool exhausted;
    };
    // Three references to one object count as one reading. 1,024 different objects are all read
    // and do not count as exhausted; the 1,025th is not read and sets the mark.
    for (const Case c :
         {Case{3, true, 1, false}, Case{1024, false, 1024, false}, Case{1025, false, 1024, true}}) {
        const std::string file = with_dss(signed_by(p.alice), {crl}, c.copies, c.same);
        const auto bytes = sp::buffer(file);
        const Document doc = sp::open(bytes);
        // with_dss writes the /DSS dictionary as object 7.
        const Dict dss = *doc.dict(Object(dovel_cos::object::ObjRef{7, 0}));
        validate::DssEvidence reader(doc, dss, "CRLs");
        std::size_t items = 0;
        while (reader.next()) ++items;
        // Looked at after next() has returned nothing. The counts of streams read and items
        // returned agree here because each stream holds one CRL that can be used.
        EXPECT_EQ(reader.read(), c.read) << c.copies;
        EXPECT_EQ(items, c.read) << c.copies;
        EXPECT_EQ(reader.exhausted(), c.exhausted) << c.copies;
    }
}

// ---- changes after signing ----

TEST(SignatureChanges, AfterTheSignedRange) {
    const auto& p = pki();
    const std::string base = signed_by(p.alice);
    // White space after the signed range is no change: the modification stays None, and the
    // finding is the same as for the untouched file.
    std::string spaces = base + "\r\n  \n";
    auto s = list(spaces, {p.root}).entries.at(0);
    EXPECT_EQ(s.verdict, Status::Valid);
    EXPECT_EQ(s.modification, types::Modification::Kind::None);
    EXPECT_EQ(texts(s).front(), validate::kNotModified);

    std::string content = base;
    // Object 4 is the page's content stream. Replacing it changes what the page shows, which is
    // not allowed even without a certification.
    dovel_testing::append_update(content, {{4, "<< /Length 3 >>\nstream\nq Q\nendstream"}}, 7);
    s = list(content, {p.root}).entries.at(0);
    EXPECT_EQ(s.verdict, Status::Invalid);
    EXPECT_EQ(s.modification, types::Modification::Kind::Disallowed);
    // The revision is the one the signature covers, not the number of revisions in the file.
    EXPECT_EQ(s.revision, 1u);
    // Unlike an altered signed range, a disallowed later change does not cut the check short:
    // identity and clock are still reported, while the verdict is Invalid.
    EXPECT_EQ(texts(s),
              (std::vector<std::string>{
                  fmt::format(fmt::runtime(validate::kModifiedDisallowed), "page content"),
                  std::string(validate::kIdentityValid), std::string(validate::kSignerClock)}));
}

// ---- certification ----

TEST(SignatureCertification, LevelsAndTheCatalog) {
    struct Case {
        const char* p;
        std::uint8_t level;
    };
    // A number is cut to an integer and then held within 1 to 3: 2.5 gives 2, 7 gives 3, 0 and -4
    // give 1. A value that is no number, or none at all, gives 2, the default in the PDF standard.
    const Case cases[] = {{"/P 2.5", 2}, {"/P 7", 3},   {"/P 0", 1}, {"/P 1", 1},
                          {"/P 3.0", 3}, {"/P (x)", 2}, {"", 2},     {"/P -4", 1}};
    for (const Case& c : cases) {
        for (bool named : {false, true}) {
            const std::string entries = fmt::format(
                "/Reference [<< /Type /SigRef /TransformMethod /DocMDP /TransformParams << {} >> "
                ">>]",
                c.p);
            // Object 6 is the signature dictionary, so the /Perms entry makes the catalog name
            // this very signature.
            const std::string file = sp::one_signature(sp::placeholder(entries),
                                                       named ? "/Perms << /DocMDP 6 0 R >>" : "");
            const auto bytes = sp::buffer(file);
            const Document doc = sp::open(bytes);
            const Dict sig = *doc.dict(Object(dovel_cos::object::ObjRef{6, 0}));
            SignatureInfo info;
            // Called twice on purpose of the count below: a repeated call must not add the finding
            // a second time.
            validate::set_certification(doc, sig, info);
            validate::set_certification(doc, sig, info);
            EXPECT_EQ(info.certify, c.level) << c.p;
            // The level is read from the signature in both cases, but `certified` also needs the
            // catalog to name it. If it does not, one finding says so.
            EXPECT_EQ(info.certified, named) << c.p;
            EXPECT_EQ(info.details.size(), named ? 0u : 1u) << c.p;
        }
    }
    const auto bytes = sp::buffer(
        sp::one_signature(sp::placeholder("/Reference [<< /TransformMethod /FieldMDP >>]")));
    const Document doc = sp::open(bytes);
    SignatureInfo info;
    // Left as if by an earlier call. This signature's transform is FieldMDP, so it certifies
    // nothing: the level must be 0, and the old finding has to be removed.
    info.details.push_back(types::Detail::plain(validate::kCertificationNotNamed));
    validate::set_certification(doc, *doc.dict(Object(dovel_cos::object::ObjRef{6, 0})), info);
    EXPECT_EQ(info.certify, 0);
    EXPECT_TRUE(info.details.empty());
}

TEST(SignatureCertification, CertifiedSignatureRefusesCommentsAtLevelTwo) {
    const auto& p = pki();
    const std::string entries =
        std::string(kSigEntries) +
        " /Reference [<< /Type /SigRef /TransformMethod /DocMDP /TransformParams << /P 2 >> >>]";
    const std::string signed_file = signed_by(p.alice, entries, "/Perms << /DocMDP 6 0 R >>");
    // The unchanged file is judged first. The verdict below can then be put down to the added
    // annotation and not to the certification itself.
    auto s = list(signed_file, {p.root}).entries.at(0);
    EXPECT_TRUE(s.certified);
    EXPECT_EQ(s.certify, 2);
    EXPECT_EQ(s.verdict, Status::Valid);
    std::string changed = signed_file;
    // Object 3 is the page, written again with a second annotation beside the signature's widget,
    // object 5. Level 2 lets forms be filled in and signed but allows no comments, so the text
    // annotation makes the signature Invalid.
    dovel_testing::append_update(
        changed,
        {{3,
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
          "/Annots [5 0 R 8 0 R] >>"},
         {8, "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] >>"}},
        9);
    s = list(changed, {p.root}).entries.at(0);
    EXPECT_EQ(s.verdict, Status::Invalid);
    EXPECT_EQ(texts(s).front(),
              fmt::format(fmt::runtime(validate::kModifiedDisallowed), "comments"));
}

// ---- document time stamps ----

std::string doc_timestamp(const sp::Signer& tsa, const Time& at, bool field = true) {
    // Builds a file whose second revision holds the time stamp as object 9. Field 5 is written
    // again without /V and so becomes unsigned. With `field` set, a new field "TS" in object 10
    // points to the time stamp and the catalog lists both fields; otherwise no field leads to it.
    const std::string entries = "/Type /DocTimeStamp /SubFilter /ETSI.RFC3161";
    std::string f = sp::one_signature("");
    std::map<std::uint32_t, std::string> bodies;
    bodies[5] =
        "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Sig1) /Rect [10 20 110 60] /P 3 0 R /F 4 >>";
    bodies[9] = fmt::format("<< {} >>", sp::placeholder(entries));
    if (field) {
        bodies[1] =
            "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 10 0 R] /SigFlags 3 >> >>";
        bodies[10] = "<< /FT /Sig /T (TS) /V 9 0 R /Subtype /Widget /Rect [0 0 0 0] >>";
    }
    dovel_testing::append_update(f, bodies, 11);
    // Sealed after the update, so the ranges reach the end of the second revision and the token's
    // imprint covers both.
    sp::seal(f, [&](auto a, auto b) {
        return sp::token_for(tsa, sp::digest_of(dovel_sign::keys::DigestAlg::Sha256, a, b), at);
    });
    return f;
}

TEST(DocumentTimestamp, VerdictsAndFindings) {
    const auto& p = pki();
    const Time at{2025, 5, 6, 7, 8, 9};
    struct Case {
        const char* what;
        const sp::Signer* tsa;
        Time at;
        std::vector<Certificate> trusted;
        Status verdict;
        std::vector<std::string_view> findings;
    };
    // The expired case stamps in 2045, after the authority's certificate ended in 2040, and trusts
    // that certificate directly; the result is still Unknown. Where the authority itself is at
    // fault, its finding comes first and no finding on trust follows.
    const Case cases[] = {
        {"trusted",
         &p.tsa,
         at,
         {p.root},
         Status::Valid,
         {validate::kTsNotModified, validate::kTsTrusted}},
        {"untrusted",
         &p.tsa,
         at,
         {},
         Status::Unknown,
         {validate::kTsNotModified, validate::kTsUntrusted}},
        {"expired authority",
         &p.tsa,
         Time{2045, 1, 1, 0, 0, 0},
         {p.tsa.certificate},
         Status::Unknown,
         {validate::kTsaNotValid, validate::kTsNotModified}},
        {"not for stamping",
         &p.not_a_tsa,
         at,
         {p.root},
         Status::Unknown,
         {validate::kTsaNotForStamping, validate::kTsNotModified}},
    };
    for (const Case& c : cases) {
        const auto listed = list(doc_timestamp(*c.tsa, c.at), c.trusted);
        ASSERT_EQ(listed.entries.size(), 2u) << c.what;
        // The unsigned field "Sig1" takes entry 0, so the time stamp is entry 1.
        const SignatureInfo& s = listed.entries[1];
        EXPECT_EQ(s.field, "TS") << c.what;
        EXPECT_TRUE(s.doc_timestamp);
        EXPECT_EQ(s.sub_filter, "ETSI.RFC3161");
        EXPECT_EQ(s.verdict, c.verdict) << c.what;
        // The time of a document time stamp is given whatever the verdict, unlike that of a token
        // embedded in a signature, which must be verified first.
        EXPECT_EQ(s.timestamp_time, c.at) << c.what;
        EXPECT_EQ(s.algorithm, "RFC 3161 timestamp (SHA-256)");
        EXPECT_EQ(s.revision, 2u);
        std::vector<std::string> want(c.findings.begin(), c.findings.end());
        EXPECT_EQ(texts(s), want) << c.what;
        EXPECT_FALSE(listed.entries[0].signed_);
    }
    // Outside the field tree: listed after the fields as "DocumentTimestamp".
    const auto outside = list(doc_timestamp(p.tsa, at, false), {p.root});
    ASSERT_EQ(outside.entries.size(), 2u);
    EXPECT_EQ(outside.entries[1].field, "DocumentTimestamp");
    EXPECT_EQ(outside.entries[1].verdict, Status::Valid);
    EXPECT_FALSE(outside.entries[1].visible);

    // A disallowed change afterwards: invalid, no trust finding.
    std::string changed = doc_timestamp(p.tsa, at);
    // Replaces the page's content after the time stamp, in a third revision.
    dovel_testing::append_update(changed, {{4, "<< /Length 3 >>\nstream\nq Q\nendstream"}}, 11);
    const SignatureInfo s = list(changed, {p.root}).entries.at(1);
    EXPECT_EQ(s.verdict, Status::Invalid);
    EXPECT_EQ(texts(s), (std::vector<std::string>{fmt::format(
                            fmt::runtime(validate::kTsModifiedDisallowed), "page content")}));
    // The time remains known although the file was changed later: it belongs to the revision the
    // token covers.
    EXPECT_EQ(s.timestamp_time, at);
}

TEST(DocumentTimestamp, RecognisedByTypeAndSubFilter) {
    struct Case {
        const char* dict;
        bool yes;
    };
    // Names are compared exactly, case included. /Type /Sig counts when /SubFilter is precisely
    // ETSI.RFC3161. A missing /Type, or one spelled DocTimestamp with a small "s", does not count
    // even with that /SubFilter.
    const Case cases[] = {
        {"<< /Type /DocTimeStamp /SubFilter /ETSI.RFC3161 >>", true},
        {"<< /Type /Sig /SubFilter /ETSI.RFC3161 >>", true},
        {"<< /SubFilter /ETSI.RFC3161 >>", false},
        {"<< /Type /DocTimestamp /SubFilter /ETSI.RFC3161 >>", false},
        {"<< /Type /Sig /SubFilter /ETSI.RFC3161a >>", false},
    };
    for (const Case& c : cases) {
        auto doc =
            sp::open(sp::buffer(dovel_testing::PdfBuilder::minimal().object(9, c.dict).build()));
        EXPECT_EQ(listing::is_doc_timestamp(*doc.dict(Object(dovel_cos::object::ObjRef{9, 0}))),
                  c.yes)
            << c.dict;
    }
}

}  // namespace validate_fixture
}  // namespace
