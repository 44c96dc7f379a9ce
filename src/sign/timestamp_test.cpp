// RFC 3161 queries written, responses and tokens read, on tokens built in
// code with a key and certificate of their own.
#include <gtest/gtest.h>

#include "sign/test_pki.h"
#include "sign/test_support.h"
#include "sign/timestamp.h"

namespace dovel_sign::timestamp {
namespace {

using namespace dovel_sign::testing;

// Builds time-stamp queries, tokens and replies in memory and compares what the encoder and the
// readers give with exact bytes or exact error text. A TstSpec describes a token's content;
// make_token signs it for parse_token, or make_reply wraps the token for parse_response, which
// holds it against a query. The tests that call tsa() share one P-256 key and certificate, while
// the size test makes an RSA key. The reply tests need query() to ask for the imprint a default
// TstSpec carries.
struct Tsa {
    PrivateKey key = p256();
    // The lambda reads key through this, so key must stay declared above cert: members are
    // initialised in order of declaration.
    x509::Certificate cert = [this] {
        CertSpec s;
        s.subject = s.issuer = "TSA";
        s.eku = std::vector<std::string>{std::string(x509::kTimeStamping)};
        return make_cert(s, key, key);
    }();
};

const Tsa& tsa() {
    static const Tsa t;
    return t;
}

// make refuses a SHA-256 imprint that is not 32 bytes long, and its result is dereferenced here
// unchecked. The 0xAB filler matches the default TstSpec imprint.
TimestampQuery query() {
    return *TimestampQuery::make(DigestAlg::Sha256, Bytes(32, 0xAB));
}

std::string outcome(const Result<TimestampToken>& r) {
    return r ? std::string("ok") : r.error().message();
}

TEST(TimestampQuery, FieldsInOrder) {
    const Bytes imprint(32, 0x11);
    auto q = TimestampQuery::make(DigestAlg::Sha256, imprint);
    ASSERT_TRUE(q);
    EXPECT_FALSE(q->nonce);
    EXPECT_FALSE(q->policy);
    EXPECT_TRUE(q->cert_req);
    // Traced: 020101 is the version (3 bytes), 302f the messageImprint (2 + 47) and 0101ff certReq
    // (3), so the outer length is 55 or 0x37. The 47 are a 13-byte algorithm, an OID with no NULL
    // after it, and a 34-byte OCTET STRING.
    EXPECT_EQ(to_hex(*q->encode()),
              "30370201013" "02f300b06096086480165030402010420" + to_hex(imprint) + "0101ff");
    auto short_imprint = TimestampQuery::make(DigestAlg::Sha256, Bytes(20, 0));
    ASSERT_FALSE(short_imprint);
    EXPECT_EQ(short_imprint.error().message(),
              "malformed data: RFC 3161 imprint length does not match its digest algorithm");

    struct Case {
        std::optional<std::uint64_t> nonce;
        std::optional<std::string> policy;
        bool cert_req;
        std::string tail;  // after the messageImprint
    };
    // An INTEGER is signed, so 0x7F fits one byte, 0x80 needs a zero in front and the largest
    // nonce takes nine bytes. certReq is left out when false, its default, so those rows end with
    // the nonce. The policy 1.2.3 is 06 02 2a 03, as 1 * 40 + 2 = 42 = 0x2a, and comes before the
    // nonce.
    const std::vector<Case> cases = {
        {0, {}, true, "0201000101ff"},
        {0x7F, {}, false, "02017f"},
        {0x80, {}, false, "02020080"},
        {0xFFFFFFFFFFFFFFFF, {}, false, "020900ffffffffffffffff"},
        {0x0100, "1.2.3", true, "06022a0302020100" "0101ff"},
    };
    for (const Case& c : cases) {
        TimestampQuery x = *TimestampQuery::make(DigestAlg::Sha256, imprint);
        x.nonce = c.nonce;
        x.policy = c.policy;
        x.cert_req = c.cert_req;
        const std::string got = to_hex(*x.encode());
        EXPECT_TRUE(got.ends_with(c.tail)) << got;
    }
    TimestampQuery bad_policy = *q;
    bad_policy.policy = "not an oid";
    EXPECT_FALSE(bad_policy.encode());
}

TEST(TimestampToken, ReadAndChecked) {
    const Tsa& t = tsa();
    TstSpec base;
    const Bytes good = make_token(base, t.key, t.cert);
    auto token = parse_token(good);
    ASSERT_TRUE(token) << token.error().message();
    EXPECT_EQ(token->der, good);
    EXPECT_EQ(token->policy, "1.2.3.4.1");
    EXPECT_EQ(token->imprint, base.imprint);
    EXPECT_EQ(token->gen_time, base.gen_time);
    EXPECT_FALSE(token->nonce);
    ASSERT_TRUE(token->signer_certificate());
    EXPECT_EQ(token->signer_certificate()->der, t.cert.der);
    ASSERT_EQ(token_certs(good).size(), 1u);
    EXPECT_TRUE(token_certs(Bytes{0x30, 0x00}).empty());

    struct Case {
        std::string name;
        TstSpec params;
        std::string result;
        // The defaults, serial 05 and no nonce, are what the base TstSpec gives, so a row names
        // them only where its edit changes them.
        Bytes serial = {0x05};
        std::optional<std::uint64_t> nonce;
    };
    auto with = [&](auto edit) {
        TstSpec s = base;
        edit(s);
        return s;
    };
    // Nonces are given as INTEGER content octets. Nine octets with a zero in front still hold 2^64
    // - 1; 01 and eight zeros make 2^64, which does not fit, and 80 alone is -128. Those last two
    // read as no nonce and do not refuse the token.
    const std::vector<Case> cases = {
        {"version 2 is read", with([](TstSpec& s) { s.version = 2; }), "ok"},
        {"serial 00 FF reads as FF", with([](TstSpec& s) { s.serial = {0x00, 0xFF}; }), "ok", {0xFF}},
        {"a single zero serial stays", with([](TstSpec& s) { s.serial = {0x00}; }), "ok", {0x00}},
        {"a nonce", with([](TstSpec& s) { s.nonce = Bytes{0x01, 0x02}; }), "ok", {0x05}, 0x0102},
        {"a nonce of nine octets", with([](TstSpec& s) { s.nonce = Bytes{0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}; }),
         "ok", {0x05}, 0xFFFFFFFFFFFFFFFF},
        {"a negative nonce is none", with([](TstSpec& s) { s.nonce = Bytes{0x80}; }), "ok"},
        {"a nonce past 64 bits is none", with([](TstSpec& s) { s.nonce = Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0}; }), "ok"},
        {"content digest differs", with([](TstSpec& s) { s.wrong_digest = true; }),
         "malformed data: RFC 3161: token signed message digest does not match TSTInfo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = parse_token(make_token(c.params, t.key, t.cert));
        EXPECT_EQ(outcome(r), c.result);
        if (!r) continue;
        EXPECT_EQ(r->serial, c.serial);
        EXPECT_EQ(r->nonce, c.nonce);
    }

    // Another key than the carried certificate's.
    const PrivateKey other = p256();
    // The content digest is right and the certificate is the usual one, so only the signature can
    // be at fault.
    EXPECT_EQ(outcome(parse_token(make_token(base, other, t.cert))),
              "malformed data: RFC 3161: TSA signature is invalid");
    // Not TSTInfo content.
    const Bytes info = make_tstinfo(base);
    // Digest and signature are valid for this content; the content type alone differs from a
    // time-stamp token. The detached token below likewise has a correct digest but carries no
    // content.
    const Bytes data_token = *cms::build(t.key, t.cert, {}, cms::kIdData,
                                         DigestAlg(DigestAlg::Sha256).digest({View(info)}), View(info),
                                         DigestAlg::Sha256);
    EXPECT_EQ(outcome(parse_token(data_token)), "malformed data: RFC 3161: token content is not TSTInfo");
    // Detached: no content.
    const Bytes detached = *cms::build(t.key, t.cert, {}, kIdCtTstInfo,
                                       DigestAlg(DigestAlg::Sha256).digest({View(info)}), std::nullopt,
                                       DigestAlg::Sha256);
    EXPECT_EQ(outcome(parse_token(detached)), "malformed data: RFC 3161: token has no TSTInfo content");
    EXPECT_EQ(outcome(parse_token({})), "malformed data: RFC 3161: token is empty or exceeds the 2 MiB limit");
}

// A TSTInfo whose content is cut after `keep` elements.
Bytes cut_tstinfo(std::size_t keep) {
    const Bytes whole = make_tstinfo(TstSpec{});
    // The first elements are copied whole, tag and length included, into a new SEQUENCE. The outer
    // length is thus right again, and the reader meets well-formed DER that merely ends early.
    // keep must not exceed the number of elements.
    auto parts = *der::Tlv::read(whole, false)->children();
    std::vector<Bytes> kept;
    for (std::size_t i = 0; i < keep; ++i) kept.emplace_back(parts[i].raw.begin(), parts[i].raw.end());
    return der::seq(std::span<const Bytes>(kept));
}

TEST(TimestampToken, ShortTstInfo) {
    const Tsa& t = tsa();
    const std::vector<std::pair<std::size_t, std::string>> cases = {
        {1, "TSTInfo has no policy"},
        {2, "TSTInfo has no message imprint"},
        {3, "TSTInfo has no serial number"},
        {4, "TSTInfo has no generation time"},
    };
    // The order is version, policy, imprint, serial, time, so keeping 1 leaves the version alone.
    // Each cut content is signed anew, so the refusal comes from the absent field and not from the
    // digest or signature.
    for (const auto& [keep, text] : cases) {
        const Bytes info = cut_tstinfo(keep);
        const Bytes token = *cms::build(t.key, t.cert, {}, kIdCtTstInfo,
                                        DigestAlg(DigestAlg::Sha256).digest({View(info)}), View(info),
                                        DigestAlg::Sha256);
        EXPECT_EQ(outcome(parse_token(token)), "malformed data: RFC 3161: " + text);
    }
}

TEST(TimestampResponse, HeldAgainstTheQuery) {
    const Tsa& t = tsa();
    const Bytes token = make_token(TstSpec{}, t.key, t.cert);
    TimestampQuery with_nonce = query();
    with_nonce.nonce = 7;
    TimestampQuery with_policy = query();
    with_policy.policy = "1.2.3.4.2";
    TimestampQuery other_imprint = *TimestampQuery::make(DigestAlg::Sha256, Bytes(32, 0xAC));
    TimestampQuery other_alg = *TimestampQuery::make(DigestAlg::Sha512, Bytes(64, 0xAB));
    TstSpec nonce7;
    nonce7.nonce = Bytes{0x07};
    // The extra byte goes after the outer SEQUENCE, so the DER reader refuses it with its own
    // text, without the RFC 3161 prefix.
    Bytes trailing = make_reply(0, token);
    trailing.push_back(0);
    const std::string p = "malformed data: RFC 3161: ";
    struct Case {
        std::string name;
        Bytes reply;
        TimestampQuery q;
        std::string result;
    };
    // Statuses 0 and 1 both grant; status 2 refuses even though a token is present. The nonce
    // check goes one way: a nonce that was asked for must come back, but one that was not asked
    // for is accepted.
    const std::vector<Case> cases = {
        {"granted", make_reply(0, token), query(), "ok"},
        {"granted with modifications", make_reply(1, token), query(), "ok"},
        {"rejection", make_reply(2, token), query(), p + "TSA rejected the request (status 2)"},
        {"status only", make_reply(0, std::nullopt), query(), p + "granted response has no time-stamp token"},
        {"empty", {}, query(), p + "response is empty or exceeds the 4 MiB limit"},
        {"no elements", {0x30, 0x00}, query(), p + "missing status"},
        {"empty status", {0x30, 0x02, 0x30, 0x00}, query(), p + "missing status value"},
        {"trailing byte", trailing, query(), "malformed data: trailing bytes after DER element"},
        {"another imprint", make_reply(0, token), other_imprint,
         p + "message imprint does not match the requested digest"},
        {"another algorithm", make_reply(0, token), other_alg,
         p + "message imprint does not match the requested digest"},
        {"nonce missing", make_reply(0, token), with_nonce,
         p + "time-stamp token does not carry the requested nonce"},
        {"nonce equal", make_reply(0, make_token(nonce7, t.key, t.cert)), with_nonce, "ok"},
        {"no nonce asked, one given", make_reply(0, make_token(nonce7, t.key, t.cert)), query(), "ok"},
        {"another policy", make_reply(0, token), with_policy,
         p + "time-stamp token was issued under another policy than the one requested"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(parse_response(c.reply, c.q)), c.result);
    }
}

TEST(TimestampResponse, SizeLimits) {
    // RSA signatures have one length whatever is signed.
    const PrivateKey key = *PrivateKey::generate_rsa(2048);
    CertSpec params;
    params.subject = params.issuer = "TSA";
    const x509::Certificate cert = make_cert(params, key, key);
    // The length must depend on pad alone for an exact size to be reached. The DER form of an
    // ECDSA signature varies by a few bytes from one signing to the next, hence the RSA key.
    auto token_of = [&](std::size_t pad) {
        TstSpec s;
        s.pad = pad;
        return make_token(s, key, cert);
    };
    const Bytes at_limit = sized(kMaxToken, token_of);
    ASSERT_EQ(at_limit.size(), kMaxToken);
    EXPECT_TRUE(parse_token(at_limit));
    const Bytes over = sized(kMaxToken + 1, token_of);
    ASSERT_EQ(over.size(), kMaxToken + 1);
    EXPECT_EQ(outcome(parse_token(over)), "malformed data: RFC 3161: token is empty or exceeds the 2 MiB limit");

    // A reply at its limit: a small token and an ignored third element.
    const Bytes token = token_of(0);
    // The padding sits beside the token, not in it, so the token stays small and only the response
    // limit is tested. 02 01 00 is status 0, granted.
    auto reply_of = [&](std::size_t pad) {
        return der::seq({View(der::seq({View(Bytes{0x02, 0x01, 0x00})})), View(token),
                         View(octets(Bytes(pad, 0)))});
    };
    const Bytes reply = sized(kMaxResponse, reply_of);
    ASSERT_EQ(reply.size(), kMaxResponse);
    EXPECT_TRUE(parse_response(reply, query()));
    const Bytes reply_over = sized(kMaxResponse + 1, reply_of);
    EXPECT_EQ(outcome(parse_response(reply_over, query())),
              "malformed data: RFC 3161: response is empty or exceeds the 4 MiB limit");
}

}  // namespace
}  // namespace dovel_sign::timestamp
