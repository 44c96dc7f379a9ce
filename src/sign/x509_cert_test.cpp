// Certificates built in code: the skeleton's failures in their order and
// the lenient reading of extension values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sign/test_support.h"
#include "sign/x509.h"

namespace dovel_sign::x509 {
namespace {

using der::View;
using dovel_sign::testing::hex;

// Builds small certificates from encoded pieces and checks what parsing makes of them: the fields
// of a good one, the error for each broken skeleton and the values read from extensions.
// Extensions are encoded singly, joined into a list of TBS fields, then wrapped with an algorithm
// and a signature. Tests that alter an entry of the field list do so before wrapping, so the
// enclosing lengths are computed to fit. The last test skips the certificate and feeds extension
// values straight to the reader.
Bytes cat(std::initializer_list<View> parts) {
    Bytes out;
    for (View p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes kName = hex("30 0f 31 0d 30 0b 06 03 550403 0c 04 54657374");  // CN=Test
// Serves as both the inner and the outer AlgorithmIdentifier.
const Bytes kAlg = hex("30 0d 06 09 2a864886f70d01010b 05 00");
const Bytes kSpki = hex(
    "30 1a 30 0d 06 09 2a864886f70d010101 05 00 03 09 00 30 06 02 01 0b 02 01 03");
const Bytes kTime1 = hex("17 0d 3234303130313030303030305a");  // 2024-01-01 00:00:00
const Bytes kTime2 = hex("17 0d 3235303130313030303030305a");  // 2025-01-01 00:00:00

// The flag has three states: none leaves the BOOLEAN out, false writes it as 00 and true as FF.
// The value is wrapped in an OCTET STRING here, so callers pass only what goes inside.
Bytes ext(std::string_view oid, std::optional<bool> critical, const Bytes& value) {
    Bytes body = der::oid(oid);
    if (critical) {
        const std::uint8_t b = *critical ? 0xFF : 0x00;
        const Bytes boolean = der::tlv(0x01, View(&b, 1));
        body.insert(body.end(), boolean.begin(), boolean.end());
    }
    const Bytes octets = der::tlv(0x04, value);
    body.insert(body.end(), octets.begin(), octets.end());
    return der::tlv(0x30, body);
}

// A certificate of the given TBS fields (already encoded, in order).
Bytes cert_of(const std::vector<Bytes>& tbs_fields, const Bytes& sig = hex("03 03 00 0102")) {
    Bytes tbs_body;
    for (const Bytes& f : tbs_fields) tbs_body.insert(tbs_body.end(), f.begin(), f.end());
    const Bytes tbs = der::tlv(0x30, tbs_body);
    // The default signature has zero unused bits and the octets 01 02. It need not verify, since
    // parsing only stores it.
    return der::seq({View(tbs), View(kAlg), View(sig)});
}

// Takes whole encoded elements, so a test can put something that is not a time in either place.
Bytes validity(const Bytes& a = kTime1, const Bytes& b = kTime2) {
    return der::seq({View(a), View(b)});
}

// Tests replace fields by index: 0 version, 1 serial, 2 algorithm, 3 issuer, 4 validity, 5
// subject, 6 public key. Changing this order would make them break the wrong field.
std::vector<Bytes> v3_fields(const std::vector<Bytes>& exts) {
    std::vector<Bytes> f = {hex("a0 03 02 01 02"), hex("02 03 00c30a"), kAlg, kName, validity(),
                            kName, kSpki};
    // With no extensions the field is left out altogether, not written as an empty list.
    if (!exts.empty()) {
        Bytes list;
        for (const Bytes& e : exts) list.insert(list.end(), e.begin(), e.end());
        // Two layers are needed: the explicit [3] tag, then the SEQUENCE that holds the
        // extensions.
        f.push_back(der::tlv(0xA3, der::tlv(0x30, list)));
    }
    return f;
}

Certificate parsed(const Bytes& der) {
    // The streamed message is evaluated only when the expectation fails, so error() is not called
    // on a success. A failure then returns a default certificate, and the caller's own checks go
    // on without reading a missing value.
    auto c = Certificate::parse(der);
    EXPECT_TRUE(c) << c.error().message();
    return c ? *c : Certificate{};
}

TEST(Certificates, Skeleton) {
    const Bytes good = cert_of(v3_fields({}));
    const Certificate c = parsed(good);
    EXPECT_EQ(c.version, 2u);
    EXPECT_EQ(c.serial, hex("00c30a"));
    // The leading zero octet, which keeps the number positive, appears in the text too.
    EXPECT_EQ(c.serial_hex(), "00C30A");
    EXPECT_EQ(c.der, good);
    EXPECT_EQ(c.signature_algorithm, kAlg);
    EXPECT_EQ(c.signature, hex("0102"));
    // The modulus in kSpki is 0x0b, eleven, which takes four bits.
    EXPECT_EQ(c.public_key.describe(), "RSA 4-bit");
    EXPECT_EQ(c.display_name(), "Test");
    EXPECT_EQ(c.not_before, (der::Time{2024, 1, 1, 0, 0, 0}));
    EXPECT_FALSE(c.key_usage);
    EXPECT_FALSE(c.extended_key_usage);
    EXPECT_FALSE(c.has_basic_constraints);
    const std::string fp = c.fingerprint();
    // 32 pairs make 64 digits and the 31 spaces between them bring it to 95, so a space stands at
    // every index that leaves 2 when divided by 3.
    EXPECT_EQ(fp.size(), 95u);
    for (std::size_t i = 0; i < fp.size(); ++i) {
        if (i % 3 == 2)
            EXPECT_EQ(fp[i], ' ');
        else
            EXPECT_TRUE(std::isdigit(fp[i]) || (fp[i] >= 'A' && fp[i] <= 'F')) << fp;
    }
    // Both end points are inside the validity; one second beyond either is outside.
    EXPECT_TRUE(c.valid_at({2024, 1, 1, 0, 0, 0}));
    EXPECT_TRUE(c.valid_at({2025, 1, 1, 0, 0, 0}));
    EXPECT_FALSE(c.valid_at({2023, 12, 31, 23, 59, 59}));
    EXPECT_FALSE(c.valid_at({2025, 1, 1, 0, 0, 1}));
    Certificate empty_serial = c;
    empty_serial.serial.clear();
    EXPECT_EQ(empty_serial.serial_hex(), "");

    // Version 1 (no [0]) and a [0] that holds no small INTEGER.
    std::vector<Bytes> v1 = v3_fields({});
    // Removing the version moves the serial to the front, which the parser has to notice from the
    // tag.
    v1.erase(v1.begin());
    EXPECT_EQ(parsed(cert_of(v1)).version, 0u);
    std::vector<Bytes> odd = v3_fields({});
    // An OCTET STRING stands where the INTEGER belongs. The field is still stepped over, so the
    // serial after it is found.
    odd[0] = hex("a0 03 04 01 07");
    EXPECT_EQ(parsed(cert_of(odd)).version, 2u);
}

TEST(Certificates, SkeletonFailures) {
    const Bytes good = cert_of(v3_fields({}));
    Bytes trailing = good;
    trailing.push_back(0);
    Bytes indefinite = good;
    indefinite[1] = 0x80;  // no BER here
    indefinite.insert(indefinite.end(), {0, 0});
    std::vector<Bytes> f = v3_fields({});
    // Keeps the fields before the given index, so the error names the next one needed: without(3)
    // ends after the inner algorithm and is refused for its issuer.
    const auto without = [&](std::size_t from) {
        return cert_of(std::vector<Bytes>(f.begin(), f.begin() + static_cast<long>(from)));
    };
    std::vector<Bytes> three_times = f;
    // Each time is valid by itself; only their number is wrong.
    three_times[4] = der::seq({View(kTime1), View(kTime2), View(kTime2)});
    std::vector<Bytes> bad_time = f;
    // An INTEGER in place of notAfter passes the count and fails later, when the times are
    // decoded.
    bad_time[4] = validity(kTime1, hex("02 01 00"));
    std::vector<Bytes> bad_serial = f;
    bad_serial[1] = hex("04 01 01");
    struct Row {
        Bytes der;
        const char* error;
    };
    const Row rows[] = {
        {trailing, "trailing bytes after DER element"},
        {der::seq({View(cert_of(f)), View(kAlg)}), "Certificate"},
        {cat({View(hex("31 03 02 01 00"))}), "Certificate: expected tag 0x30, found 0x31"},
        {[&] {
             // Four outer parts around a TBS that has only version and serial. The expected error
             // shows that the parts are counted before the fields are looked at, or the issuer
             // would be named.
             Bytes b = der::seq({View(der::seq({View(f[0]), View(f[1])})), View(kAlg),
                                 View(hex("03 01 00")), View(kAlg)});
             return b;
         }(),
         "Certificate"},
        {without(1), "serial"},
        {cert_of(bad_serial), "serial: expected tag 0x02, found 0x04"},
        {without(3), "issuer"},
        {without(4), "validity"},
        {cert_of(three_times), "validity"},
        {without(5), "subject"},
        {without(6), "public key"},
        {cert_of(bad_time), nullptr},
        {cert_of(f, hex("03 02 04 01")), "expected a whole-byte BIT STRING"},
    };
    for (const Row& row : rows) {
        const auto got = Certificate::parse(row.der);
        // Must stop the test on an unexpected success, because error() below may be read only when
        // there is no value.
        ASSERT_FALSE(got);
        // A null text asks only that parsing fails and leaves the message open.
        if (row.error != nullptr) {
            EXPECT_EQ(got.error().message(), fmt::format("malformed data: {}", row.error));
        }
    }
    EXPECT_FALSE(Certificate::parse(indefinite));
}

TEST(Certificates, Extensions) {
    struct Row {
        Bytes ext;
        std::optional<std::uint16_t> key_usage;
        std::optional<std::vector<std::string>> eku;
        bool basic;
        bool ca;
        std::optional<std::uint32_t> path_len;
        std::vector<std::string> critical;
    };
    using V = std::vector<std::string>;
    // Bits 01 06 give usages 5 and 6, so 0x0060, and 07 80 80 give 0 and 8, so 0x0101. Path length
    // FF is negative and reads as 0, while 0100000000 is one above the 32-bit limit and is
    // clamped. An INTEGER after a good OID empties the whole extended key usage list.
    const Row rows[] = {
        {ext("2.5.29.15", true, hex("03 02 07 80")), 0x0001, {}, false, false, {}, {}},
        {ext("2.5.29.15", {}, hex("03 02 01 06")), 0x0060, {}, false, false, {}, {}},
        {ext("2.5.29.15", {}, hex("03 03 07 80 80")), 0x0101, {}, false, false, {}, {}},
        {ext("2.5.29.15", {}, hex("")), 0, {}, false, false, {}, {}},
        {ext("2.5.29.15", {}, hex("03 05 00")), 0, {}, false, false, {}, {}},
        {ext("2.5.29.37", {}, hex("30 0a 06 08 2b06010505070304")), {}, V{"1.3.6.1.5.5.7.3.4"},
         false, false, {}, {}},
        {ext("2.5.29.37", {}, hex("30 0d 06 08 2b06010505070304 02 01 01")), {}, V{}, false, false,
         {}, {}},
        {ext("2.5.29.19", true, hex("30 00")), {}, {}, true, false, {}, {}},
        {ext("2.5.29.19", {}, hex("30 06 01 01 ff 02 01 00")), {}, {}, true, true, 0u, {}},
        {ext("2.5.29.19", {}, hex("30 06 01 01 ff 02 01 ff")), {}, {}, true, true, 0u, {}},
        {ext("2.5.29.19", {}, hex("30 07 02 05 0100000000")), {}, {}, true, false, 4294967295u, {}},
        {ext("2.5.29.19", {}, hex("30")), {}, {}, true, false, {}, {}},
        {ext("2.5.29.19", {}, hex("30 03 01 01")), {}, {}, true, false, {}, {}},
        // critical FALSE written out; an unknown critical; a critical subjectAltName
        {ext("1.2.3.4", false, hex("05 00")), {}, {}, false, false, {}, {}},
        {ext("1.2.3.4", true, hex("05 00")), {}, {}, false, false, {}, {"1.2.3.4"}},
        {ext("2.5.29.17", true, hex("30 00")), {}, {}, false, false, {}, {}},
        // a value not wrapped in an OCTET STRING is ignored entirely
        {der::seq({View(der::oid("1.2.3.4")), View(hex("01 01 ff")), View(hex("05 00"))}), {}, {},
         false, false, {}, {}},
    };
    for (const Row& row : rows) {
        // Names the row by its bytes, since all rows fail at the same source lines.
        SCOPED_TRACE(testing::to_hex(row.ext));
        // Goes through the whole parser, because the critical flag is judged there and not in
        // Extensions::read. Comparing every column also shows that an extension leaves the others'
        // fields alone.
        const Certificate c = parsed(cert_of(v3_fields({row.ext})));
        EXPECT_EQ(c.key_usage, row.key_usage);
        EXPECT_EQ(c.extended_key_usage, row.eku);
        EXPECT_EQ(c.has_basic_constraints, row.basic);
        EXPECT_EQ(c.is_ca, row.ca);
        EXPECT_EQ(c.path_len, row.path_len);
        EXPECT_EQ(c.unrecognized_critical, row.critical);
    }
}

TEST(Certificates, IdentifiersAndUrls) {
    // One object takes all the reads below, so each expectation depends on those before it.
    Extensions e;
    e.read("2.5.29.35", hex("30 06 80 04 01020304"));
    EXPECT_EQ(e.authority_key_id, hex("01020304"));
    e.read("2.5.29.14", hex("04 02 0a0b"));
    EXPECT_EQ(e.subject_key_id, hex("0a0b"));
    e.read("2.5.29.14", hex("04 05 0a"));  // unreadable: unchanged
    EXPECT_EQ(e.subject_key_id, hex("0a0b"));
    // Two URIs in one fullName, then a point with nameRelativeToCRLIssuer only.
    e.read("2.5.29.31", hex("30 1c 30 12 a0 10 a0 0e 86 05 687474703a 86 05 687474703b"
                            " 30 06 30 04 a0 02 a1 00"));
    EXPECT_EQ(e.crl_urls, (std::vector<std::string>{"http:", "http;"}));
    e.read("2.5.29.31", hex("30 08 30 06 a0 04 a1 02 30 00"));
    // This point's name has tag A1 instead of the fullName's A0, so the count stays at the two
    // URLs found before.
    EXPECT_EQ(e.crl_urls.size(), 2u);
    // OCSP access, a caIssuers access passed over, invalid UTF-8 replaced.
    e.read("1.3.6.1.5.5.7.1.1",
           hex("30 22 30 0f 06 08 2b06010505073001 86 03 6f63ff"
               " 30 0f 06 08 2b06010505073002 86 03 636131"));
    // The stray octet FF turns into U+FFFD, which is EF BF BD in UTF-8, and the text before it is
    // kept.
    EXPECT_EQ(e.ocsp_urls, std::vector<std::string>{"oc\xEF\xBF\xBD"});
}

}  // namespace
}  // namespace dovel_sign::x509
