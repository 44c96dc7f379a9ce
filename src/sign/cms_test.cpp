// CMS SignedData built in code: reading with its tolerances and refusals,
// the signer's certificate, verification with its candidate hashes and
// notes, bundles, building and adding time-stamp tokens.
#include "sign/cms.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "sign/keys_private.h"
#include "sign/test_support.h"

namespace dovel_sign::cms {
namespace {

using dovel_sign::testing::hex;
using dovel_sign::testing::to_hex;
using keys::DigestAlg;
using keys::PrivateKey;

View text(std::string_view s) {
    return View(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

Bytes cat(std::initializer_list<View> parts) {
    Bytes out;
    for (View p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes octets(View v) {
    return der::tlv(0x04, v);
}

Bytes name(std::string_view cn) {
    const Bytes value = der::tlv(0x0C, text(cn));
    const Bytes atv = der::seq({View(der::oid(x509::kCommonName)), View(value)});
    return der::seq({View(der::set_of({View(atv)}))});
}

const Bytes kP256Scalar = hex("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721");

PrivateKey p256_key() {
    const Bytes ver = der::uint(hex("00"));
    const Bytes eck = der::seq({View(der::uint(hex("01"))), View(octets(kP256Scalar))});
    const Bytes curve = der::oid("1.2.840.10045.3.1.7");
    return *PrivateKey::from_pkcs8(der::seq({View(ver),
                                             View(der::algorithm(keys::kEcPublicKey, View(curve))),
                                             View(octets(eck))}));
}

// A certificate of `subject` issued by `issuer` for `key`; its own signature
// is not checked by anything here.
x509::Certificate certificate(std::string_view subject, std::string_view issuer, const Bytes& serial,
                              const keys::PublicKey& key, std::optional<Bytes> key_id = {}) {
    const Bytes alg = hex("300A06082A8648CE3D040302");
    const Bytes validity = der::seq({View(hex("170d3234303130313030303030305a")),
                                     View(hex("170d3330303130313030303030305a"))});
    std::vector<Bytes> fields = {hex("a003020102"), der::tlv(0x02, serial), alg, name(issuer),
                                 validity, name(subject), key.spki()};
    if (key_id) {
        const Bytes ski = der::seq({View(der::oid("2.5.29.14")), View(octets(octets(*key_id)))});
        fields.push_back(der::tlv(0xA3, der::seq({View(ski)})));
    }
    const Bytes tbs = der::seq(std::span<const Bytes>(fields));
    auto c = x509::Certificate::parse(
        der::seq({View(tbs), View(alg), View(der::bit_string(hex("3006020101020101")))}));
    EXPECT_TRUE(c) << c.error().message();
    return *c;
}

// A SignerInfo from its parts; `attrs` is the [0] element as written.
Bytes signer_info(const Bytes& sid, DigestAlg alg, const std::optional<Bytes>& attrs,
                  const Bytes& sig_alg, const Bytes& signature,
                  const std::vector<Bytes>& tail = {}) {
    std::vector<Bytes> parts = {der::uint(hex("01")), sid, der::algorithm(alg.oid(), std::nullopt)};
    if (attrs) parts.push_back(*attrs);
    parts.push_back(sig_alg);
    parts.push_back(octets(signature));
    parts.insert(parts.end(), tail.begin(), tail.end());
    return der::seq(std::span<const Bytes>(parts));
}

// A ContentInfo around SignedData fields after the version and digest set.
Bytes content_info(const std::vector<Bytes>& fields) {
    std::vector<Bytes> all = {der::uint(hex("01")),
                              der::set_of({View(der::algorithm(DigestAlg(DigestAlg::Sha256).oid(),
                                                               std::nullopt))})};
    all.insert(all.end(), fields.begin(), fields.end());
    return der::seq({View(der::oid(kIdSignedData)),
                     View(der::tlv(0xA0, der::seq(std::span<const Bytes>(all))))});
}

Bytes detached() {
    return der::seq({View(der::oid(kIdData))});
}

Bytes signer_set(std::initializer_list<View> signers) {
    return der::set_of(signers);
}

Bytes issuer_serial(const x509::Certificate& c, View serial) {
    return der::seq({View(c.issuer.der), View(der::tlv(0x02, serial))});
}

// Signed attributes as the [0] element (content type and digest given).
Bytes signed_attrs(std::vector<Bytes> attrs) {
    Bytes set = der::set_of(std::span<const Bytes>(attrs));
    set[0] = 0xA0;
    return set;
}

Bytes ecdsa(const PrivateKey& key, DigestAlg alg, View message) {
    (void)key;
    return keys::ecdsa_sign(keys::ec_curve(keys::PublicKey::Kind::P256), kP256Scalar,
                            alg.digest({message}));
}

struct Fixture : ::testing::Test {
    PrivateKey key = p256_key();
    x509::Certificate signer = certificate("Signer", "Issuer", hex("8F01"), key.public_key(),
                                           hex("0102030405"));
    x509::Certificate other = certificate("Other", "Issuer", hex("05"), key.public_key());
    const Bytes digest = DigestAlg(DigestAlg::Sha256).digest({text("content")});

    Bytes built(std::span<const x509::Certificate> chain = {}, std::optional<View> content = {},
                DigestAlg alg = DigestAlg::Sha256) {
        const Bytes d = alg.digest({text("content")});
        auto b = build(key, signer, chain, kIdData, d, content, alg);
        EXPECT_TRUE(b) << b.error().message();
        return b ? *b : Bytes{};
    }

    // A SignedData whose one SignerInfo is made from these parts and carries `signer`.
    Bytes with_signer(const Bytes& si, std::vector<Bytes> extra_fields = {}) {
        std::vector<Bytes> fields = {detached(), der::tlv(0xA0, signer.der)};
        fields.insert(fields.end(), extra_fields.begin(), extra_fields.end());
        fields.push_back(signer_set({View(si)}));
        return content_info(fields);
    }

    // A SignerInfo with a valid ECDSA signature over `attrs`.
    Bytes signed_si(const std::vector<Bytes>& attrs, DigestAlg digest_alg = DigestAlg::Sha256,
                    DigestAlg sign_with = DigestAlg::Sha256,
                    const Bytes& sig_alg = hex("300A06082A8648CE3D040302"),
                    const std::vector<Bytes>& tail = {}) {
        const Bytes a0 = signed_attrs(attrs);
        Bytes set = a0;
        set[0] = 0x31;
        return signer_info(issuer_serial(signer, signer.serial), digest_alg, a0, sig_alg,
                           ecdsa(key, sign_with, set), tail);
    }

    std::vector<Bytes> basic_attrs() {
        return {attribute(kAttrContentType, der::oid(kIdData)),
                attribute(kAttrMessageDigest, octets(digest))};
    }
};

std::string refusal_text(const Result<SignedData>& r) {
    return r ? std::string("parsed") : r.error().message();
}

TEST_F(Fixture, BuiltSignaturesReadBack) {
    const std::vector<x509::Certificate> chain = {signer, other, other};
    const Bytes cms = built(chain);
    auto sd = SignedData::parse(cms);
    ASSERT_TRUE(sd) << sd.error().message();
    EXPECT_TRUE(sd->notes.empty());
    EXPECT_EQ(sd->content_type, kIdData);
    EXPECT_FALSE(sd->content);
    ASSERT_TRUE(sd->signer.signed_attrs);
    EXPECT_EQ(sd->signer.signed_attrs->content_type, std::string(kIdData));
    EXPECT_EQ(sd->signer.signed_attrs->message_digest, digest);
    EXPECT_FALSE(sd->signer.signed_attrs->signing_time);
    // The signer once, the other certificate as often as the chain holds it.
    ASSERT_EQ(sd->certificates.size(), 3u);
    EXPECT_EQ(sd->certificates[0], signer);
    EXPECT_EQ(sd->certificates[1], other);
    EXPECT_EQ(sd->certificates[2], other);
    ASSERT_NE(sd->signer_certificate(), nullptr);
    EXPECT_EQ(*sd->signer_certificate(), signer);
    // The serial 8F 01 is written with its sign byte.
    EXPECT_EQ(std::get<IssuerAndSerial>(sd->signer.identifier).serial, hex("008F01"));
    keys::Notes notes;
    auto ok = sd->verify_signature_noting(key.public_key(), {}, notes);
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_TRUE(*ok);
    EXPECT_TRUE(notes.empty());
    EXPECT_FALSE(sd->signer.has_timestamp_attr);

    // An empty chain writes the signer alone; content is encapsulated.
    auto alone = SignedData::parse(built({}, text("content")));
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->certificates.size(), 1u);
    EXPECT_EQ(alone->content, Bytes(text("content").begin(), text("content").end()));
}

TEST_F(Fixture, BuiltLayout) {
    const Bytes cms = built({}, text("abc"), DigestAlg::Sha512);
    auto top = der::Tlv::only(cms, false);
    ASSERT_TRUE(top);
    const auto sd = der::Tlv::only(top->children()->at(1).contents, false)->children().value();
    ASSERT_EQ(sd.size(), 5u);
    const Bytes sha512_alg = hex("300B0609608648016503040203");
    EXPECT_EQ(to_hex(Bytes(sd[1].raw.begin(), sd[1].raw.end())), to_hex(der::set_of({View(sha512_alg)})));
    // The eContent is one primitive OCTET STRING inside [0].
    const auto encap = sd[2].children().value();
    ASSERT_EQ(encap.size(), 2u);
    EXPECT_EQ(to_hex(Bytes(encap[1].raw.begin(), encap[1].raw.end())), "a0050403616263");
    EXPECT_EQ(sd[3].tag, 0xA0);
    const auto si = sd[4].children()->at(0).children().value();
    ASSERT_EQ(si.size(), 6u);
    EXPECT_EQ(to_hex(Bytes(si[0].raw.begin(), si[0].raw.end())), "020101");
    EXPECT_EQ(Bytes(si[2].raw.begin(), si[2].raw.end()), sha512_alg);
    EXPECT_EQ(Bytes(si[4].raw.begin(), si[4].raw.end()), key.signature_algorithm(DigestAlg::Sha512));
    EXPECT_EQ(si[3].tag, 0xA0);
    const auto attrs = si[3].children().value();
    ASSERT_EQ(attrs.size(), 3u);
    const char* types[] = {"1.2.840.113549.1.9.3", "1.2.840.113549.1.9.4",
                           "1.2.840.113549.1.9.16.2.47"};
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(attrs[i].children()->at(0).oid(), types[i]);
    // ESSCertIDv2: the SHA-256 of the certificate first (no hashAlgorithm),
    // then issuerSerial with the issuer as a directoryName.
    const auto value = attrs[2].children()->at(1).children()->at(0);
    const auto ess = value.children()->at(0).children()->at(0).children().value();
    ASSERT_EQ(ess.size(), 2u);
    EXPECT_EQ(ess[0].tag, 0x04);
    EXPECT_EQ(Bytes(ess[0].contents.begin(), ess[0].contents.end()),
              DigestAlg(DigestAlg::Sha256).digest({View(signer.der)}));
    const Bytes want_issuer_serial = der::seq(
        {View(der::seq({View(der::tlv(0xA4, signer.issuer.der))})), View(hex("0203008F01"))});
    EXPECT_EQ(to_hex(Bytes(ess[1].raw.begin(), ess[1].raw.end())), to_hex(want_issuer_serial));
    // The signature covers the attributes as a SET.
    Bytes set(si[3].raw.begin(), si[3].raw.end());
    set[0] = 0x31;
    keys::Notes notes;
    EXPECT_TRUE(key.public_key()
                    .verify_noting(keys::Scheme::ecdsa(), DigestAlg::Sha512,
                                   DigestAlg(DigestAlg::Sha512).digest({View(set)}),
                                   si[5].contents, notes)
                    .value());
}

TEST_F(Fixture, SerialsWithoutLeadingZeros) {
    const struct {
        const char* cert_serial;
        const char* written;
    } cases[] = {{"8F", "0202008F"}, {"00008F", "0202008F"}, {"0001", "020101"},
                 {"00", "020100"},    {"7F", "02017F"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cert_serial);
        signer = certificate("Signer", "Issuer", hex(c.cert_serial), key.public_key());
        auto sd = SignedData::parse(built());
        ASSERT_TRUE(sd);
        EXPECT_EQ(to_hex(der::tlv(0x02, std::get<IssuerAndSerial>(sd->signer.identifier).serial)),
                  to_hex(hex(c.written)));
        EXPECT_NE(sd->signer_certificate(), nullptr);
    }
}

TEST_F(Fixture, TolerancesAndTheirNotes) {
    const Bytes cms = built();
    // Zero padding after the ContentInfo is ignored without a note.
    Bytes padded = cms;
    padded.resize(cms.size() + 4000, 0);
    auto sd = SignedData::parse(padded);
    ASSERT_TRUE(sd);
    EXPECT_TRUE(sd->notes.empty());

    // An indefinite outer length gives exactly one note; one further in none.
    auto top = der::Tlv::only(cms, false).value();
    const Bytes outer_ber = cat({hex("3080"), top.contents, hex("0000")});
    auto ber = SignedData::parse(outer_ber);
    ASSERT_TRUE(ber) << ber.error().message();
    EXPECT_EQ(ber->notes, std::vector<std::string_view>{kNoteBer});
    const auto kids = top.children().value();
    const Bytes inner_ber = der::seq({kids[0].raw, View(cat({hex("A080"), kids[1].contents, hex("0000")}))});
    auto inner = SignedData::parse(inner_ber);
    ASSERT_TRUE(inner) << inner.error().message();
    EXPECT_TRUE(inner->notes.empty());

    // Segmented content is joined, with its note.
    const Bytes si = signed_si(basic_attrs());
    const Bytes segmented = der::seq({View(der::oid(kIdData)),
                                      View(der::tlv(0xA0, hex("2480 0402 6162 0401 63 0000")))});
    auto seg = SignedData::parse(content_info({segmented, der::tlv(0xA0, signer.der),
                                               signer_set({View(si)})}));
    ASSERT_TRUE(seg) << seg.error().message();
    EXPECT_EQ(seg->notes, std::vector<std::string_view>{kNoteSegmented});
    EXPECT_EQ(seg->content, hex("616263"));
    const Bytes plain = der::seq({View(der::oid(kIdData)), View(der::tlv(0xA0, hex("0403616263")))});
    auto pl = SignedData::parse(content_info({plain, signer_set({View(si)})}));
    ASSERT_TRUE(pl);
    EXPECT_TRUE(pl->notes.empty());
    EXPECT_EQ(pl->content, hex("616263"));

    // Certificates that are not plain or don't parse are passed over; a crls
    // field and a second SignerInfo with wrong contents don't matter.
    const Bytes certs = der::tlv(0xA0, cat({View(other.der), hex("A103020100"), hex("3003020100"),
                                            View(signer.der)}));
    auto mixed = SignedData::parse(content_info(
        {detached(), certs, hex("A1 03 30 01 00"), der::tlv(0x31, cat({View(si), hex("3003020101")}))}));
    ASSERT_TRUE(mixed) << mixed.error().message();
    ASSERT_EQ(mixed->certificates.size(), 2u);
    EXPECT_EQ(mixed->certificates[0], other);
    EXPECT_EQ(mixed->certificates[1], signer);
    EXPECT_EQ(*mixed->signer_certificate(), signer);
}

TEST_F(Fixture, SignerIdentifiers) {
    const Bytes attrs = signed_attrs(basic_attrs());
    const Bytes alg = hex("300A06082A8648CE3D040302");
    const Bytes sig = hex("3006020101020101");
    const struct {
        const char* what;
        Bytes sid;
        std::optional<SignerId> want;
        bool finds_signer;
    } cases[] = {
        {"primitive [0]", hex("80 05 0102030405"), KeyIdentifier{hex("0102030405")}, true},
        {"[0] around an OCTET STRING", hex("A0 07 04 05 0102030405"),
         KeyIdentifier{hex("0102030405")}, true},
        {"[0] of segments", hex("A0 08 04 02 0102 04 02 0304"), KeyIdentifier{hex("01020304")},
         false},
        {"other key identifier", hex("80 01 09"), KeyIdentifier{hex("09")}, false},
        {"serial 00 8F 01 as 8F 01", issuer_serial(signer, hex("8F01")),
         IssuerAndSerial{signer.issuer.der, hex("8F01")}, true},
        {"serial with extra zeros", issuer_serial(signer, hex("00008F01")),
         IssuerAndSerial{signer.issuer.der, hex("00008F01")}, true},
        {"the other certificate's issuer (the same name)", issuer_serial(other, hex("008F01")),
         IssuerAndSerial{other.issuer.der, hex("008F01")}, true},
        {"other serial", issuer_serial(signer, hex("8F02")),
         IssuerAndSerial{signer.issuer.der, hex("8F02")}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto sd = SignedData::parse(
            with_signer(signer_info(c.sid, DigestAlg::Sha256, attrs, alg, sig)));
        ASSERT_TRUE(sd) << sd.error().message();
        EXPECT_EQ(sd->signer.identifier, *c.want);
        EXPECT_EQ(sd->signer_certificate() != nullptr, c.finds_signer);
    }
    // A certificate whose serial is 8F matches a sid of 00 8F, and conversely.
    x509::Certificate plain = certificate("P", "Issuer", hex("8F"), key.public_key());
    x509::Certificate padded = certificate("P", "Issuer", hex("008F"), key.public_key());
    for (const auto& [cert, sid_serial] :
         {std::pair{plain, hex("008F")}, std::pair{padded, hex("8F")}}) {
        signer = cert;
        auto sd = SignedData::parse(with_signer(
            signer_info(issuer_serial(cert, sid_serial), DigestAlg::Sha256, attrs, alg, sig)));
        ASSERT_TRUE(sd);
        EXPECT_NE(sd->signer_certificate(), nullptr);
    }
}

TEST_F(Fixture, SignedAttributeRules) {
    const Bytes md = attribute(kAttrMessageDigest, octets(digest));
    const Bytes ct = attribute(kAttrContentType, der::oid(kIdData));
    const Bytes no_value = der::seq({View(der::oid(kAttrMessageDigest)), View(hex("3100"))});
    const Bytes two_values = der::seq(
        {View(der::oid(kAttrMessageDigest)), View(der::set_of({View(octets(digest)), hex("0400")}))});
    const Bytes ct_two = der::seq({View(der::oid(kAttrContentType)),
                                   View(der::set_of({View(der::oid(kIdData)), hex("0600")}))});
    const Bytes time = attribute(kAttrSigningTime, hex("170d3234303530313133343530305a"));
    const Bytes bad_time = attribute(kAttrSigningTime, hex("170362616400"));
    const Bytes empty_time = der::seq({View(der::oid(kAttrSigningTime)), View(hex("3100"))});
    const Bytes other_ct = attribute(kAttrContentType, der::oid("1.2.840.113549.1.9.16.1.4"));
    const Bytes ct_not_oid = attribute(kAttrContentType, hex("0400"));
    const Bytes odd = hex("3000");                          // an attribute without elements
    const Bytes odd_type = hex("3005 0403 010203");          // whose type is not an OID
    const struct {
        const char* what;
        std::vector<Bytes> attrs;
        std::string result;
    } cases[] = {
        {"digest twice", {ct, md, md}, "malformed data: CMS: the signed attributes must hold one message digest with one value"},
        {"digest without value", {ct, no_value}, "malformed data: CMS: the signed attributes must hold one message digest with one value"},
        {"digest with two values", {ct, two_values}, "malformed data: CMS: the signed attributes must hold one message digest with one value"},
        {"content type twice", {ct, ct, md}, "malformed data: CMS: the signed attributes must hold one content type with one value"},
        {"content type with two values", {ct_two, md}, "malformed data: CMS: the signed attributes must hold one content type with one value"},
        {"content type not an OID", {ct_not_oid, md}, "malformed data: expected an OID"},
        {"other content type", {other_ct, md}, "malformed data: CMS: the signed content type is not the encapsulated content type"},
        {"odd attributes passed over", {odd, odd_type, ct, md}, "parsed"},
        {"no content type at all", {md}, "parsed"},
        {"unreadable signing time", {ct, md, bad_time}, "parsed"},
        {"signing time without values", {ct, md, empty_time}, "parsed"},
        {"signing time", {ct, md, time}, "parsed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto sd = SignedData::parse(with_signer(signed_si(c.attrs)));
        EXPECT_EQ(refusal_text(sd), c.result);
        if (!sd) continue;
        const auto& a = *sd->signer.signed_attrs;
        EXPECT_EQ(a.message_digest, digest);
        if (std::string_view(c.what) == "signing time")
            EXPECT_EQ(a.signing_time, (der::Time{2024, 5, 1, 13, 45, 0}));
        else
            EXPECT_FALSE(a.signing_time);
        EXPECT_TRUE(sd->verify_signature(key.public_key(), {}).value());
    }
}

TEST_F(Fixture, Refusals) {
    const Bytes si = signed_si(basic_attrs());
    const Bytes sid = issuer_serial(signer, signer.serial);
    const Bytes alg = hex("300A06082A8648CE3D040302");
    const Bytes attrs = signed_attrs(basic_attrs());
    const Bytes set = signer_set({View(si)});
    const Bytes v = der::uint(hex("01"));
    const Bytes dalg = der::algorithm(DigestAlg(DigestAlg::Sha256).oid(), std::nullopt);
    auto wrap = [](const Bytes& signed_data) {
        return der::seq({View(der::oid(kIdSignedData)), View(der::tlv(0xA0, signed_data))});
    };
    const struct {
        const char* what;
        Bytes input;
        std::string text;
    } cases[] = {
        {"empty", {}, "malformed data: truncated DER"},
        {"not a SEQUENCE", hex("3100"), "malformed data: ContentInfo: expected tag 0x30, found 0x31"},
        {"three elements", der::seq({View(der::oid(kIdSignedData)), hex("A000"), hex("0500")}),
         "malformed data: CMS: ContentInfo"},
        {"id-data", der::seq({View(der::oid(kIdData)), hex("A0020500")}),
         "malformed data: CMS: not SignedData"},
        {"content not [0]", der::seq({View(der::oid(kIdSignedData)), hex("A1023000")}),
         "malformed data: content: expected tag 0xa0, found 0xa1"},
        {"two elements in [0]", der::seq({View(der::oid(kIdSignedData)), hex("A00430003000")}),
         "malformed data: trailing bytes after DER element"},
        {"no encapContentInfo", wrap(der::seq({View(v), View(der::set_of({View(dalg)}))})),
         "malformed data: CMS: encapContentInfo"},
        {"empty encapContentInfo", content_info({hex("3000"), set}),
         "malformed data: CMS: eContentType"},
        {"eContent not an OCTET STRING",
         content_info({der::seq({View(der::oid(kIdData)), hex("A0023000")}), set}),
         "malformed data: eContent: expected an OCTET STRING, found tag 0x30"},
        {"no signerInfos", content_info({detached(), der::tlv(0xA0, signer.der)}),
         "malformed data: CMS: no signerInfos"},
        {"no signer", content_info({detached(), hex("3100")}), "malformed data: CMS: no signer"},
        {"no sid", with_signer(hex("3003020101")), "malformed data: CMS: sid"},
        {"sid of another tag", with_signer(signer_info(hex("0400"), DigestAlg::Sha256, attrs, alg, {})),
         "malformed data: CMS: sid"},
        {"issuerAndSerialNumber of one element", with_signer(signer_info(der::seq({View(signer.issuer.der)}), DigestAlg::Sha256, attrs, alg, {})),
         "malformed data: CMS: issuerAndSerialNumber"},
        {"empty serial", with_signer(signer_info(der::seq({View(signer.issuer.der), hex("0200")}), DigestAlg::Sha256, attrs, alg, {})),
         "malformed data: CMS: issuerAndSerialNumber"},
        {"no digestAlgorithm", with_signer(der::seq({View(v), View(sid)})),
         "malformed data: CMS: digestAlgorithm"},
        {"empty digestAlgorithm", with_signer(der::seq({View(v), View(sid), hex("3000")})),
         "malformed data: CMS: digestAlgorithm"},
        {"MD5", with_signer(der::seq({View(v), View(sid), View(der::algorithm("1.2.840.113549.2.5", std::nullopt))})),
         "not supported: digest 1.2.840.113549.2.5"},
        {"no signatureAlgorithm", with_signer(der::seq({View(v), View(sid), View(dalg)})),
         "malformed data: CMS: signatureAlgorithm"},
        {"attributes but no signatureAlgorithm", with_signer(der::seq({View(v), View(sid), View(dalg), View(attrs)})),
         "malformed data: CMS: signatureAlgorithm"},
        {"no signature", with_signer(der::seq({View(v), View(sid), View(dalg), View(attrs), View(alg)})),
         "malformed data: CMS: signature"},
        {"signature not an OCTET STRING", with_signer(der::seq({View(v), View(sid), View(dalg), View(attrs), View(alg), hex("0300")})),
         "malformed data: signature: expected an OCTET STRING, found tag 0x03"},
        {"unreadable unsigned attributes", with_signer(signer_info(sid, DigestAlg::Sha256, attrs, alg, {}, {hex("A103300100")})),
         "malformed data: truncated DER length"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(refusal_text(SignedData::parse(c.input)), c.text);
    }
    auto md5 = SignedData::parse(cases[17].input);
    ASSERT_FALSE(md5);
    EXPECT_EQ(md5.error().kind(), SignError::Kind::Unsupported);
}

TEST_F(Fixture, TimestampAttributesRead) {
    const Bytes sid = issuer_serial(signer, signer.serial);
    const Bytes alg = hex("300A06082A8648CE3D040302");
    const Bytes attrs = signed_attrs(basic_attrs());
    const Bytes t1 = hex("3003020101"), t2 = hex("3003020102");
    // The values in the order given, as a reader may meet them.
    auto tst = [](std::initializer_list<View> values) {
        Bytes body;
        for (View v : values) body.insert(body.end(), v.begin(), v.end());
        return der::seq({View(der::oid(kAttrTimestampToken)), View(der::tlv(0x31, body))});
    };
    const Bytes other = attribute("1.2.3.4", hex("0500"));
    const struct {
        const char* what;
        std::vector<Bytes> tail;
        bool flag;
        std::optional<Bytes> token;
    } cases[] = {
        {"none", {}, false, std::nullopt},
        {"one", {der::tlv(0xA1, tst({t1}))}, true, t1},
        {"first value of the last", {der::tlv(0xA1, cat({View(tst({t1})), View(other), View(tst({t2, t1}))}))}, true, t2},
        {"without values", {der::tlv(0xA1, cat({View(tst({t1})), View(der::seq({View(der::oid(kAttrTimestampToken))}))}))}, true, std::nullopt},
        {"other attributes only", {der::tlv(0xA1, other)}, false, std::nullopt},
        {"other tags ignored", {hex("A2 03 020101"), der::tlv(0xA1, tst({t2}))}, true, t2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto sd = SignedData::parse(with_signer(signer_info(sid, DigestAlg::Sha256, attrs, alg, hex("3006020101020101"), c.tail)));
        ASSERT_TRUE(sd) << sd.error().message();
        EXPECT_EQ(sd->signer.has_timestamp_attr, c.flag);
        EXPECT_EQ(sd->signer.timestamp_token, c.token);
    }
}

TEST_F(Fixture, CandidateHashesAndNotes) {
    const std::vector<Bytes> attrs = basic_attrs();
    const Bytes ecdsa_sha256 = hex("300A06082A8648CE3D040302");
    const Bytes ecdsa_sha1 = hex("300906072A8648CE3D0401");
    const Bytes ec_key = hex("300906072A8648CE3D0201");  // names no hash
    const struct {
        const char* what;
        DigestAlg digest_alg;
        DigestAlg signed_with;
        Bytes sig_alg;
        bool verifies;
        std::vector<std::string_view> notes;
    } cases[] = {
        {"SHA-256 throughout", DigestAlg::Sha256, DigestAlg::Sha256, ecdsa_sha256, true, {}},
        {"SHA-256 algorithm, SHA-1 digest, made with SHA-1", DigestAlg::Sha1, DigestAlg::Sha1,
         ecdsa_sha256, true, {kNoteSha1, kNoteDifferentHashes}},
        {"SHA-1 throughout", DigestAlg::Sha1, DigestAlg::Sha1, ecdsa_sha1, true, {kNoteSha1}},
        {"SHA-1 algorithm, SHA-256 digest, made with SHA-1", DigestAlg::Sha256, DigestAlg::Sha1,
         ecdsa_sha1, true, {kNoteSha1}},
        {"RIPEMD-160 digest, made with it", DigestAlg::Ripemd160, DigestAlg::Ripemd160,
         ecdsa_sha256, true, {kNoteRipemd160, kNoteDifferentHashes}},
        {"no hash in the algorithm", DigestAlg::Sha384, DigestAlg::Sha384, ec_key, true, {}},
        {"made with neither", DigestAlg::Sha1, DigestAlg::Sha512, ecdsa_sha256, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto sd = SignedData::parse(with_signer(signed_si(attrs, c.digest_alg, c.signed_with, c.sig_alg)));
        ASSERT_TRUE(sd) << sd.error().message();
        keys::Notes notes = {"earlier"};
        auto ok = sd->verify_signature_noting(key.public_key(), {}, notes);
        ASSERT_TRUE(ok) << ok.error().message();
        EXPECT_EQ(*ok, c.verifies);
        std::vector<std::string> want = {"earlier"};
        want.insert(want.end(), c.notes.begin(), c.notes.end());
        EXPECT_EQ(notes, want);
    }
    // A SHA-1 note already in the list is not added again.
    auto sd = SignedData::parse(with_signer(signed_si(attrs, DigestAlg::Sha1, DigestAlg::Sha1, ecdsa_sha1)));
    keys::Notes notes = {std::string(kNoteSha1)};
    ASSERT_TRUE(sd->verify_signature_noting(key.public_key(), {}, notes).value());
    EXPECT_EQ(notes.size(), 1u);
    // A key that can't verify refuses and appends nothing.
    const auto odd = keys::PublicKey::unsupported("public key algorithm 1.2.3", Bytes{});
    notes.clear();
    auto refused = sd->verify_signature_noting(odd, {}, notes);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(notes.empty());
}

TEST_F(Fixture, WithoutSignedAttributesTheDigestIsHandedOn) {
    const Bytes sid = issuer_serial(signer, signer.serial);
    const Bytes sig = keys::ecdsa_sign(keys::ec_curve(keys::PublicKey::Kind::P256), kP256Scalar, digest);
    auto sd = SignedData::parse(with_signer(
        signer_info(sid, DigestAlg::Sha256, std::nullopt, hex("300A06082A8648CE3D040302"), sig)));
    ASSERT_TRUE(sd) << sd.error().message();
    EXPECT_FALSE(sd->signer.signed_attrs);
    EXPECT_TRUE(sd->verify_signature(key.public_key(), digest).value());
    // The digest of the digest is not what was signed.
    EXPECT_FALSE(sd->verify_signature(key.public_key(), DigestAlg(DigestAlg::Sha256).digest({View(digest)})).value());

    // Ed25519 needs signed attributes.
    auto ed = SignedData::parse(
        with_signer(signer_info(sid, DigestAlg::Sha512, std::nullopt, hex("300506032B6570"), sig)));
    ASSERT_TRUE(ed);
    auto refused = ed->verify_signature(key.public_key(), digest);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "not supported: Ed25519 signature without signed attributes");
}

TEST_F(Fixture, CertificateBundles) {
    const Bytes v = der::uint(hex("01"));
    const Bytes algs = hex("3100");
    const Bytes certs = der::tlv(0xA0, cat({View(signer.der), View(other.der)}));
    auto bundle = [&](std::vector<Bytes> fields) {
        std::vector<Bytes> all = {v, algs};
        all.insert(all.end(), fields.begin(), fields.end());
        return der::seq({View(der::oid(kIdSignedData)),
                         View(der::tlv(0xA0, der::seq(std::span<const Bytes>(all))))});
    };
    const Bytes crls = hex("A100");
    const struct {
        const char* what;
        Bytes input;
        std::string result;  // "2" for two certificates
    } cases[] = {
        {"certificates only", bundle({detached(), certs, hex("3100")}), "2"},
        {"with crls", bundle({detached(), certs, crls, hex("3100")}), "2"},
        {"signerInfos not empty", bundle({detached(), certs, hex("3103 020101")}), "2"},
        {"crls only", bundle({detached(), crls, hex("3100")}),
         "malformed data: CMS: the bundle holds no certificate"},
        {"nothing between", bundle({detached(), hex("3100")}),
         "malformed data: CMS: the bundle holds no certificate"},
        {"data after", cat({View(bundle({detached(), certs, hex("3100")})), hex("00")}),
         "malformed data: CMS: data after the bundle"},
        {"three elements", bundle({detached()}), "malformed data: CMS: SignedData"},
        {"crls before certificates", bundle({detached(), crls, certs, hex("3100")}),
         "malformed data: CMS: SignedData"},
        {"empty encapContentInfo", bundle({hex("3000"), certs, hex("3100")}),
         "malformed data: CMS: SignedData"},
        {"last not a SET", bundle({detached(), certs}), "malformed data: CMS: SignedData"},
        {"not SignedData", der::seq({View(der::oid(kIdData)), hex("A0023000")}),
         "malformed data: CMS: not SignedData"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = certificate_bundle(c.input);
        EXPECT_EQ(r ? std::to_string(r->size()) : r.error().message(), c.result);
        if (r) {
            EXPECT_EQ((*r)[0], signer);
        }
    }
    // BER bundles read too.
    const Bytes b = bundle({detached(), certs, hex("3100")});
    const auto top = der::Tlv::only(b, false).value();
    auto ber = certificate_bundle(cat({hex("3080"), top.contents, hex("0000")}));
    ASSERT_TRUE(ber) << ber.error().message();
    EXPECT_EQ(ber->size(), 2u);
}

TEST_F(Fixture, AttachingTimestampTokens) {
    const Bytes cms = built(std::vector<x509::Certificate>{other});
    const Bytes t1 = built(), t2 = built({}, text("x"));
    auto once = attach_timestamp_token(cms, t1);
    ASSERT_TRUE(once) << once.error().message();
    auto sd = SignedData::parse(*once);
    ASSERT_TRUE(sd);
    EXPECT_TRUE(sd->signer.has_timestamp_attr);
    EXPECT_EQ(sd->signer.timestamp_token, t1);
    EXPECT_TRUE(sd->verify_signature(key.public_key(), {}).value());
    EXPECT_EQ(sd->certificates.size(), 2u);
    // Everything before signerInfos is kept byte for byte.
    auto fields_of = [](const Bytes& b) {
        auto t = der::Tlv::only(b, false).value();
        return der::Tlv::only(t.children()->at(1).contents, false)->children().value();
    };
    const auto before = fields_of(cms), after = fields_of(*once);
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t i = 0; i + 1 < before.size(); ++i)
        EXPECT_TRUE(std::ranges::equal(before[i].raw, after[i].raw));
    // The new attribute: the OID, a SET holding the token unchanged.
    const auto si = after.back().children()->at(0).children().value();
    ASSERT_EQ(si.size(), 7u);
    EXPECT_EQ(to_hex(Bytes(si[6].raw.begin(), si[6].raw.end())),
              to_hex(der::tlv(0xA1, der::seq({View(der::oid(kAttrTimestampToken)),
                                              View(der::set_of({View(t1)}))}))));

    // Attaching again replaces the token.
    auto twice = attach_timestamp_token(*once, t2);
    ASSERT_TRUE(twice);
    auto sd2 = SignedData::parse(*twice);
    ASSERT_TRUE(sd2);
    EXPECT_EQ(sd2->signer.timestamp_token, t2);
    EXPECT_EQ(twice->size(), once->size() - t1.size() + t2.size() +
                                 (t2.size() >= 128 && t1.size() < 128 ? 1 : 0));
    const auto si2 = fields_of(*twice).back().children()->at(0).children().value();
    EXPECT_EQ(si2[6].children()->size(), 1u);

    // Another unsigned attribute stays; a second SignerInfo is dropped.
    const auto kids = fields_of(cms);
    const auto first = kids.back().children()->at(0).children().value();
    std::vector<Bytes> elems;
    for (const auto& e : first) elems.emplace_back(e.raw.begin(), e.raw.end());
    const Bytes other_attr = attribute("1.2.3.4", hex("0500"));
    const Bytes old_tst = der::seq({View(der::oid(kAttrTimestampToken)), View(der::set_of({View(t1)}))});
    elems.push_back(der::tlv(0xA1, cat({View(old_tst), View(other_attr), hex("3000")})));
    const Bytes extended_si = der::seq(std::span<const Bytes>(elems));
    std::vector<Bytes> fields;
    for (std::size_t i = 0; i + 1 < kids.size(); ++i) fields.emplace_back(kids[i].raw.begin(), kids[i].raw.end());
    fields.push_back(der::tlv(0x31, cat({View(extended_si), hex("3003020101")})));
    const Bytes two_signers = der::seq({View(der::oid(kIdSignedData)),
                                        View(der::tlv(0xA0, der::seq(std::span<const Bytes>(fields))))});
    auto merged = attach_timestamp_token(two_signers, t2);
    ASSERT_TRUE(merged) << merged.error().message();
    const auto out = fields_of(*merged);
    ASSERT_EQ(out.back().children()->size(), 1u);
    const auto unsigned_attrs = out.back().children()->at(0).children()->back().children().value();
    ASSERT_EQ(unsigned_attrs.size(), 3u);
    const Bytes new_tst = der::seq({View(der::oid(kAttrTimestampToken)), View(der::set_of({View(t2)}))});
    std::vector<Bytes> got;
    for (const auto& a : unsigned_attrs) got.emplace_back(a.raw.begin(), a.raw.end());
    EXPECT_EQ(got, (std::vector<Bytes>{hex("3000"), other_attr, new_tst}));

    // Refusals.
    const auto top = der::Tlv::only(cms, false).value();
    const Bytes no_attrs_si = signer_info(issuer_serial(signer, signer.serial), DigestAlg::Sha256,
                                          std::nullopt, hex("300A06082A8648CE3D040302"), hex("00"));
    const struct {
        const char* what;
        Bytes input;
        std::string text;
    } refusals[] = {
        {"indefinite length", cat({hex("3080"), top.contents, hex("0000")}),
         "malformed data: indefinite lengths are not allowed in DER"},
        {"five elements", with_signer(no_attrs_si), "malformed data: CMS: malformed signerInfo"},
        {"no SET", der::seq({View(der::oid(kIdSignedData)), View(der::tlv(0xA0, der::seq({View(der::uint(hex("01")))})))}),
         "malformed data: CMS: no signerInfos"},
        {"no signer", content_info({detached(), hex("3100")}), "malformed data: CMS: no signer"},
        {"not SignedData", der::seq({View(der::oid(kIdData)), hex("A0023000")}),
         "malformed data: CMS: not SignedData"},
        {"unreadable unsigned attributes",
         with_signer(signer_info(issuer_serial(signer, signer.serial), DigestAlg::Sha256,
                                 signed_attrs(basic_attrs()), hex("300A06082A8648CE3D040302"),
                                 hex("00"), {hex("A103300100")})),
         "malformed data: truncated DER length"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.what);
        auto a = attach_timestamp_token(r.input, t1);
        EXPECT_EQ(a ? std::string("attached") : a.error().message(), r.text);
    }
}

}  // namespace
}  // namespace dovel_sign::cms
