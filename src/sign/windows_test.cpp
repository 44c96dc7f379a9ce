// Store identities over a store of the tests' own: certificates with
// in-process keys and the status codes each test chooses. The qualification
// order, the reasons, the reference form, the matching of `find`, its chain,
// the phrases of `describe` and signing through the store.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "sign/test_pki.h"
#include "sign/test_support.h"
#include "sign/windows.h"

namespace dovel_sign::windows_tests {
namespace {

using namespace dovel_sign::windows;
using keys::DigestAlg;
using keys::PrivateKey;
using keys::PublicKey;
using x509::Certificate;

// A key of the test store: its reported properties and, to sign, the
// in-process key and the message the test signs.
struct FakeKeySpec {
    // The defaults describe a P-256 key, so a spec written as `{}` reports properties that agree
    // with a P-256 certificate.
    std::expected<std::string, PlatformError> group = std::string("ECDSA");
    std::expected<std::uint32_t, PlatformError> length = 256u;
    // `sign_hash` dereferences this unless `sign_error` is set, so a spec that gets as far as
    // signing must hold a key. Cases that only go through qualification can leave it empty.
    std::optional<PrivateKey> key;
    std::optional<PlatformError> sign_error;
};

// What the code under test did with one certificate's key. It belongs to the certificate, not the
// handle, so the counts outlive the handles and add up over several of them.
struct Seen {
    std::string algorithm;
    bool pkcs1 = false;
    int acquired_silently = 0;
    int acquired_with_prompt = 0;
    // Raised by the destructor of `FakeKey`; a handle still open shows as a difference between
    // this and the successful acquisitions.
    int released = 0;
};

// A handle over the spec and the record of the `FakeCert` that made it. It keeps references to
// both, so the certificate must outlive it.
class FakeKey final : public KeyHandle {
  public:
    FakeKey(const FakeKeySpec& params, Seen& seen) : params_(params), seen_(seen) {}
    ~FakeKey() override { ++seen_.released; }
    std::expected<std::string, PlatformError> algorithm_group() const override { return params_.group; }
    std::expected<std::uint32_t, PlatformError> length() const override { return params_.length; }
    std::expected<Bytes, PlatformError> sign_hash(View hash, const std::string& algorithm,
                                                  bool pkcs1) const override {
        // Recorded before the error return, so a refused signature leaves its arguments behind
        // too.
        seen_.algorithm = algorithm;
        seen_.pkcs1 = pkcs1;
        if (params_.sign_error) return std::unexpected(*params_.sign_error);
        // The in-process key signs the hash as the store's provider would.
        const DigestAlg alg = hash.size() == 48 ? DigestAlg::Sha384
                              : hash.size() == 64 ? DigestAlg::Sha512 : DigestAlg::Sha256;
        // `PrivateKey::sign` takes a message and hashes it itself, so the incoming hash only
        // selects the digest by its length: 48 bytes give SHA-384, 64 give SHA-512 and the rest
        // SHA-256. The signature verifies only if `message_` equals the message the caller hashed.
        auto sig = params_.key->sign(alg, message_);
        if (params_.key->public_key().kind() == PublicKey::Kind::Rsa) return *sig;
        keys::Notes notes;
        // The width in bytes of r and of s: 384 / 8 = 48 for P-384 and 256 / 8 = 32 for P-256.
        // `KeyHandle` promises both numbers at one fixed width, so the key's own ECDSA signature
        // is converted before it is returned.
        const std::size_t f = params_.key->public_key().kind() == PublicKey::Kind::P384 ? 48 : 32;
        return *keys::ecdsa_rs(*sig, f, notes);
    }
    // Shared by the handles of every certificate, since `acquire` creates them inside the code
    // under test where a test can't set a member. It must be set before a signature is asked for.
    static inline Bytes message_;

  private:
    const FakeKeySpec& params_;
    Seen& seen_;
};

// A certificate whose answers are plain fields. A test may change them after `add`, because they
// are read only when the store layer calls.
struct FakeCert final : public CertContext {
    Bytes der;
    // Acquiring silently and with a prompt: a key, or a status code.
    std::optional<std::uint32_t> silent_code;
    // Separate from the silent code, so that a key can open while the store is listed and then
    // fail when it is opened for signing.
    std::optional<std::uint32_t> prompt_code;
    FakeKeySpec key;
    std::optional<std::uint32_t> state;
    std::optional<std::vector<ChainElement>> elements;
    // Mutable because the interface's `acquire` and `chain` are const, yet have to leave a trace.
    mutable Seen seen;
    // None until `chain` is called, then the engine it was asked for. A test can thus tell "never
    // asked" from "asked for the current user's".
    mutable std::optional<bool> chain_local;

    View encoded() const override { return der; }
    // The attempt is counted before the status code is looked at, so a refused open counts as
    // acquired although it creates no handle and nothing will be released for it.
    std::expected<std::unique_ptr<KeyHandle>, std::uint32_t> acquire(bool silent) const override {
        (silent ? seen.acquired_silently : seen.acquired_with_prompt)++;
        const auto& code = silent ? silent_code : prompt_code;
        if (code) return std::unexpected(*code);
        return std::make_unique<FakeKey>(key, seen);
    }
    std::optional<std::uint32_t> access_state() const override { return state; }
    std::optional<std::vector<ChainElement>> chain(bool local_machine) const override {
        chain_local = local_machine;
        return elements;
    }
};

// A store that hands out its certificates in the order they were added, or fails to open when
// `open_code` is set.
class FakeStore final : public Store {
  public:
    std::vector<std::shared_ptr<FakeCert>> certs;
    std::optional<std::uint32_t> open_code;
    std::expected<std::vector<std::shared_ptr<const CertContext>>, std::uint32_t> certificates()
        const override {
        if (open_code) return std::unexpected(*open_code);
        // The pointers are converted, not the certificates copied: the code under test works on
        // the same objects the test holds, which is why `seen` can be read afterwards.
        return std::vector<std::shared_ptr<const CertContext>>(certs.begin(), certs.end());
    }
    // Returns the shared certificate so the caller can set status codes, access state or chain on
    // it after it is already in the store.
    std::shared_ptr<FakeCert> add(Bytes der, FakeKeySpec key = {}) {
        auto c = std::make_shared<FakeCert>();
        c->der = std::move(der);
        c->key = std::move(key);
        certs.push_back(c);
        return c;
    }
};

// The keys the tests share. There are two P-256 keys so that two certificates with the same common
// name can still differ.
struct Keys {
    PrivateKey p256 = *PrivateKey::generate_p256();
    PrivateKey p256b = *PrivateKey::generate_p256();
    PrivateKey rsa = *PrivateKey::generate_rsa(2048);
    // A P-384 key: the RFC 6979 example's scalar in a PKCS #8 PrivateKeyInfo.
    PrivateKey p384 = *PrivateKey::from_pkcs8(der::seq(
        {View(der::uint(Bytes{0})),
         View(der::algorithm(keys::kEcPublicKey, View(der::oid("1.3.132.0.34")))),
         View(der::tlv(0x04, der::seq({View(der::uint(Bytes{1})),
                                       View(der::tlv(0x04, dovel_sign::testing::hex(
                                                               "6B9D3DAD2E1B8C1C05B19875B6659F4DE23C3B667BF297BA9AA47740787137D8"
                                                               "96D5724E4C70A825F872C9EA60D2EDF5")))})))}));
};

// Built on first use and then kept for the whole run, so the RSA key is generated once rather than
// in each test.
const Keys& ks() {
    static const Keys k;
    return k;
}

// A self-signed certificate: subject and issuer are the same name, and the one key is both the
// certified key and the signer.
Certificate cert(const std::string& cn, const PrivateKey& key, std::optional<std::uint16_t> usage = {}) {
    dovel_sign::testing::CertSpec s;
    s.subject = cn;
    s.issuer = cn;
    s.key_usage = usage;
    return dovel_sign::testing::make_cert(s, key, key);
}

FakeKeySpec rsa_key() {
    FakeKeySpec k;
    k.group = std::string("RSA");
    k.length = 2048u;
    k.key = ks().rsa;
    return k;
}

// `bits` is only what the handle will report and isn't checked against `key`. The size mismatch
// cases rely on this, giving a P-384 key with 256 bits. The group stays at the default "ECDSA".
FakeKeySpec ec_key(const PrivateKey& key, std::uint32_t bits = 256) {
    FakeKeySpec k;
    k.length = bits;
    k.key = key;
    return k;
}

// An empty store is a success with two empty lists, not an error; only looking up an identity in
// it fails.
TEST(WindowsStore, SystemStoreIsEmptyOnThisSystem) {
    auto l = list();
    ASSERT_TRUE(l.has_value());
    EXPECT_TRUE(l->ids.empty());
    EXPECT_TRUE(l->unusable.empty());
    auto f = find("windows:Alice");
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error().message(), "no Windows certificate store identity windows:Alice");
}

TEST(WindowsStore, QualificationReasonsInOrder) {
    const Keys& k = ks();
    // An Ed25519 certificate: a self-signed one with a foreign key, built by hand.
    const Bytes ed_spki = der::seq({View(der::algorithm(keys::kEd25519, std::nullopt)),
                                    View(der::bit_string(Bytes(32, 7)))});
    // Starts as an ordinary P-256 certificate and serves as the template; its public key is
    // swapped below.
    Certificate ed = cert("Ed", k.p256);
    {
        // Rebuild the to-be-signed part with the Ed25519 key in place of the P-256 one.
        const Bytes p256_spki = k.p256.public_key().spki();
        const View tbs = der::Tlv::only(ed.tbs, false)->contents;
        // The encoded key info is located by its bytes, so the test needs no knowledge of the
        // fields before it. The assertion below must come before the splice, which would otherwise
        // copy past the end.
        auto at = std::search(tbs.begin(), tbs.end(), p256_spki.begin(), p256_spki.end());
        ASSERT_NE(at, tbs.end());
        Bytes inner(tbs.begin(), at);
        inner.insert(inner.end(), ed_spki.begin(), ed_spki.end());
        inner.insert(inner.end(), at + static_cast<std::ptrdiff_t>(p256_spki.size()), tbs.end());
        // The Ed25519 key info takes 44 bytes, 12 of framing and 32 of key, not the length of the
        // P-256 one. The outer SEQUENCE is therefore encoded anew around the spliced contents
        // instead of reusing the old header.
        const Bytes new_tbs = der::tlv(0x30, inner);
        // The old signature is carried over and no longer covers the changed bytes. The case
        // depends on parsing without verifying the signature.
        auto parsed = Certificate::parse(der::seq({View(new_tbs), View(ed.signature_algorithm),
                                                   View(der::bit_string(ed.signature))}));
        ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
        // Assigned last, because `tbs` is a view into the bytes of the old `ed`.
        ed = *parsed;
    }
    struct Case {
        const char* name;
        Bytes der;
        FakeKeySpec key;
        std::optional<std::uint32_t> silent_code;
        std::string subject;
        std::string reason;  // empty: usable
        bool no_private_key = false;
    };
    auto mk = [](const char* name, Bytes der, FakeKeySpec key, std::optional<std::uint32_t> code,
                 std::string subject, std::string reason, bool no_key = false) {
        return Case{name, std::move(der), std::move(key), code, std::move(subject), std::move(reason), no_key};
    };
    // Reports ECDH and 2048 bits. The two prompt cases pair it with a P-256 certificate and are
    // still usable: the silent open fails, so no handle exists and neither property is read.
    FakeKeySpec ecdh = rsa_key();
    ecdh.group = std::string("ECDH");
    FakeKeySpec ecdsa_for_rsa = rsa_key();
    ecdsa_for_rsa.group = std::string("ECDSA");
    FakeKeySpec rsa_for_ec = ec_key(k.p256);
    rsa_for_ec.group = std::string("RSA");
    // Contrast with `unreadable_group`: a size that can't be read disqualifies a key known to be
    // ECDSA, but passes when the group can't be read either.
    FakeKeySpec no_length = ec_key(k.p256);
    no_length.length = std::unexpected(PlatformError::windows(0x80090029));
    // "DSA" matches neither kind of certificate key, yet the expected reason is about size: an
    // unrecognised group isn't refused for itself, and the 256 bits against P-384 are what
    // disqualify it.
    FakeKeySpec unknown_group = ec_key(k.p384, 256);
    unknown_group.group = std::string("DSA");
    FakeKeySpec unreadable_group = ec_key(k.p256, 256);
    unreadable_group.group = std::unexpected(PlatformError::windows(5));
    unreadable_group.length = std::unexpected(PlatformError::windows(5));
    // The order matters: the certificates are enumerated in this order, and the usable and the
    // unusable results are each expected to keep it.
    const std::vector<Case> cases = {
        mk("unreadable bytes", Bytes{0x30, 0x03, 0x02, 0x01, 0x01}, {}, std::nullopt,
           "(unreadable certificate)", "the certificate can't be read: malformed data: "),
        mk("Ed25519", ed.der, {}, std::nullopt, "Ed",
           "its Ed25519 key can't sign through Dovel yet (RSA, P-256 and P-384 only)"),
        mk("no private key", cert("NoKey", k.p256).der, {}, kNoKeyProperty, "NoKey",
           "it has no private key in the store", true),
        mk("key can't be opened", cert("Denied", k.p256).der, {}, 0x80090010, "Denied",
           "its private key can't be opened: access to the key was denied (Windows error 0x80090010)"),
        mk("needs a prompt: usable unexamined", cert("Card", k.p256).der, ecdh, kUiRequired, "Card", ""),
        mk("silent context: usable", cert("Card2", k.p256).der, ecdh, kSilentContext, "Card2", ""),
        mk("RSA certificate, ECDSA key", cert("R1", k.rsa).der, ecdsa_for_rsa, std::nullopt, "R1",
           "its certificate holds an RSA key but the store's private key is an ECDSA key"),
        mk("RSA certificate, ECDH key", cert("R2", k.rsa).der, ecdh, std::nullopt, "R2",
           "its certificate holds an RSA key but the store's private key is a Ecdh key"),
        mk("P-256 certificate, RSA key", cert("E1", k.p256).der, rsa_for_ec, std::nullopt, "E1",
           "its certificate holds an ECDSA key but the store's private key is an RSA key"),
        mk("P-384 certificate, 256-bit key", cert("E2", k.p384).der, ec_key(k.p384, 256), std::nullopt,
           "E2", "its certificate holds a P-384 key but the store's private key has 256 bits"),
        mk("size unreadable", cert("E3", k.p256).der, no_length, std::nullopt, "E3",
           "its private key's size couldn't be read: its key provider doesn't support the operation "
           "(Windows error 0x80090029)"),
        mk("unrecognised group, size differs", cert("E4", k.p384).der, unknown_group, std::nullopt,
           "E4", "its certificate holds a P-384 key but the store's private key has 256 bits"),
        mk("unreadable group and size: passes", cert("E5", k.p256).der, unreadable_group,
           std::nullopt, "E5", ""),
        mk("no digital signature usage", cert("KU", k.p256, 1u << 2).der, ec_key(k.p256), std::nullopt,
           "KU", *cert("KU", k.p256, 1u << 2).signing_problem_clause()),
        mk("RSA usable", cert("Rsa", k.rsa).der, rsa_key(), std::nullopt, "Rsa", ""),
        mk("P-384 usable", cert("P384", k.p384).der, ec_key(k.p384, 384), std::nullopt, "P384", ""),
    };
    FakeStore store;
    for (const auto& c : cases) {
        auto fc = store.add(c.der, c.key);
        // Only the silent code is set. `prompt_code` stays empty, so an open with a prompt would
        // succeed and be caught by the count checked at the end.
        fc->silent_code = c.silent_code;
    }
    auto all = entries(store);
    ASSERT_TRUE(all.has_value());
    // One cursor for each result list; a case advances the one it belongs to. The first four cases
    // take unusable 0 to 3, then "Card" and "Card2" take usable 0 and 1, and "R1" goes on with
    // unusable 4.
    std::size_t u = 0, ok = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        if (c.reason.empty()) {
            ASSERT_LT(ok, all->usable.size());
            const auto& id = all->usable[ok++].id;
            EXPECT_EQ(id.name, c.subject);
            EXPECT_EQ(id.certificate.der, c.der);
            EXPECT_TRUE(id.chain.empty());
            continue;
        }
        ASSERT_LT(u, all->unusable.size());
        const Unusable& e = all->unusable[u++];
        EXPECT_EQ(e.subject, c.subject);
        // Only the start is compared here, since the rest of the reason is the parser's own
        // wording.
        if (std::string_view(c.name) == "unreadable bytes") {
            EXPECT_TRUE(e.reason.starts_with(c.reason)) << e.reason;
        } else {
            EXPECT_EQ(e.reason, c.reason);
        }
        EXPECT_EQ(e.no_private_key, c.no_private_key);
        // The fingerprint is upper-case hex pairs with spaces between them, so bytes 0x0A and 0xFF
        // read "0A FF". It is taken over the stored bytes, so even a certificate that can't be
        // parsed has one.
        EXPECT_EQ(e.sha256, fmt::format("{}", [&] {
                      std::string s;
                      for (std::uint8_t b : DigestAlg(DigestAlg::Sha256).digest({View(c.der)}))
                          s += fmt::format("{}{:02X}", s.empty() ? "" : " ", b);
                      return s;
                  }()));
    }
    // Both cursors must have reached the end, or the layer reported more entries than there are
    // cases.
    EXPECT_EQ(u, all->unusable.size());
    EXPECT_EQ(ok, all->usable.size());
    // Every handle acquired was released; none acquired with a prompt.
    for (const auto& fc : store.certs) {
        EXPECT_EQ(fc->seen.acquired_with_prompt, 0);
        // A certificate with a silent code was tried but gave no handle, so nothing is released
        // for it. `all` is still alive here, which shows that the results hold no key open.
        EXPECT_EQ(fc->seen.released, fc->silent_code ? 0 : fc->seen.acquired_silently);
    }
    // A store that can't be opened.
    FakeStore closed;
    closed.open_code = 0x80090016;
    auto refused = list(closed);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(),
              "the Windows Current User Personal store couldn't be opened: the key is missing from "
              "its key store (deleted, or imported under another Windows account) (Windows error "
              "0x80090016)");
}

TEST(WindowsStore, FindMatchesReferenceOrFirstCommonName) {
    const Keys& k = ks();
    FakeStore store;
    // Two certificates share one common name but differ in key, so the plain name must give the
    // first, and only the reference can reach the second.
    const Certificate a1 = cert("Alice", k.p256);
    const Certificate a2 = cert("Alice", k.p256b);
    const Certificate unusable = cert("Carol", k.p256);
    // A name with a unit and an organization but no common name; its certificate can be found by
    // reference only.
    const Bytes no_cn_name = x509::Name::build("", "Unit", "Org", "", "").der;
    dovel_sign::testing::CertSpec s;
    s.subject_der = no_cn_name;
    s.issuer_der = no_cn_name;
    const Certificate no_cn = dovel_sign::testing::make_cert(s, k.p256, k.p256);
    // Added first, so the searches have to pass over an unusable certificate. Neither its name nor
    // its reference may find it.
    store.add(unusable.der)->silent_code = kNoKeyProperty;
    store.add(a1.der, ec_key(k.p256));
    store.add(a2.der, ec_key(k.p256b));
    store.add(no_cn.der, ec_key(k.p256));
    const std::string ref2 = reference(a2);
    std::string upper = ref2;
    // Starts after the prefix, so only the hex digits change case. The lookup must then fail,
    // because references are compared exactly.
    for (std::size_t i = kReferencePrefix.size(); i < upper.size(); ++i)
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
    // `want` is the certificate expected, or none when the lookup must fail. At most one prefix is
    // taken off: "windows:windows:Alice" would leave "windows:Alice", which is no common name.
    // Case and leading spaces count, and the organization isn't searched.
    struct Case {
        std::string text;
        std::optional<Bytes> want;
    } cases[] = {
        {"Alice", a1.der},
        {"windows:Alice", a1.der},
        {ref2, a2.der},
        {reference(a1), a1.der},
        {reference(no_cn), no_cn.der},
        {"windows:windows:Alice", std::nullopt},
        {"alice", std::nullopt},
        {" Alice", std::nullopt},
        {upper, std::nullopt},
        {"Carol", std::nullopt},
        {reference(unusable), std::nullopt},
        {"Org", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = find(store, c.text);
        if (c.want) {
            ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().message();
            EXPECT_EQ(r->certificate.der, *c.want) << c.text;
        } else {
            ASSERT_FALSE(r.has_value()) << c.text;
            // The message quotes the text as it was given, with its prefix if it had one.
            EXPECT_EQ(r.error().message(), "no Windows certificate store identity " + c.text);
        }
    }
    // 8 characters of "windows:" and 64 hex digits, which stand for 32 bytes.
    EXPECT_EQ(ref2.size(), 8u + 64u);
    EXPECT_TRUE(ref2.starts_with("windows:"));
    EXPECT_EQ(ref2.find_first_not_of("0123456789abcdef", 8), std::string::npos);
}

TEST(WindowsStore, FindBuildsTheChainWithoutTheRoot) {
    const Keys& k = ks();
    // Each certificate is signed with the key of the one above it: the root by its own P-256 key,
    // "Mid" by the root's key and the leaf by the RSA key of "Mid".
    const Certificate root = dovel_sign::testing::make_cert(dovel_sign::testing::ca_spec("Root", "Root"),
                                                            k.p256b, k.p256b);
    const Certificate mid = dovel_sign::testing::make_cert(dovel_sign::testing::ca_spec("Mid", "Root"),
                                                           k.rsa, k.p256b);
    dovel_sign::testing::CertSpec ls;
    ls.subject = "Leaf";
    ls.issuer = "Mid";
    const Certificate leaf = dovel_sign::testing::make_cert(ls, k.p256, k.rsa);
    struct Case {
        const char* name;
        std::optional<std::uint32_t> state;
        std::optional<std::vector<ChainElement>> elements;
        // The chain holds neither the identity itself nor a self-signed element. A damaged element
        // is dropped alone: in the second case "Mid" comes after it and is still kept.
        std::vector<Bytes> want;
        // The engine follows one bit of the state: 0x4 | 1 = 5 has it and asks for the local
        // machine's, while 2 and an unreadable state ask for the current user's.
        bool local;
    } cases[] = {
        {"leaf, intermediate, self-signed root", std::nullopt,
         std::vector<ChainElement>{{leaf.der, 0}, {mid.der, 0}, {root.der, kTrustIsSelfSigned}},
         {mid.der}, false},
        {"local machine engine; a damaged element dropped", kAccessStateLocalMachine | 1,
         std::vector<ChainElement>{{leaf.der, 0}, {Bytes{0x30, 0x00}, 0}, {mid.der, 0}},
         {mid.der}, true},
        {"no chain", 2, std::nullopt, {}, false},
        {"only the identity itself", std::nullopt,
         std::vector<ChainElement>{{leaf.der, kTrustIsSelfSigned}}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each case, so `chain_local` starts out empty.
        FakeStore store;
        auto fc = store.add(leaf.der, ec_key(k.p256));
        fc->state = c.state;
        fc->elements = c.elements;
        auto r = find(store, "Leaf");
        ASSERT_TRUE(r.has_value()) << r.error().message();
        std::vector<Bytes> got;
        for (const auto& ch : r->chain) got.push_back(ch.der);
        EXPECT_EQ(got, c.want);
        // An empty optional equals neither true nor false, so this also proves that `chain` was
        // called, even in the case where it gives none. A missing chain doesn't make `find` fail.
        EXPECT_EQ(fc->chain_local, c.local);
    }
}

TEST(WindowsStore, SigningThroughTheStore) {
    const Keys& k = ks();
    const Bytes message = {'s', 'i', 'g', 'n', ' ', 'm', 'e'};
    // Must be the message passed to `sign` below, because the fake key signs this one and not the
    // hash it receives.
    FakeKey::message_ = message;
    struct Case {
        const char* name;
        Certificate cert;
        FakeKeySpec key;
        DigestAlg alg;
        std::string algorithm;
        std::optional<std::uint32_t> prompt_code;
        // Empty when signing must succeed. With an error expected, the loop compares the message
        // and goes on, so `algorithm` isn't compared for those cases.
        std::string error;
    };
    // This key opens normally and fails only in `sign_hash`, whereas "key not available" fails
    // already at the open; the two stages have different messages.
    FakeKeySpec cancelled = ec_key(k.p256);
    cancelled.sign_error = PlatformError::windows(0x80090036);
    FakeKeySpec card_gone = ec_key(k.p256);
    card_gone.sign_error = PlatformError::windows(0x8010000C);
    const std::vector<Case> cases = {
        {"P-256 with SHA-256", cert("E", k.p256), ec_key(k.p256), DigestAlg::Sha256, "SHA256", std::nullopt, ""},
        {"P-384 with SHA-384", cert("E", k.p384), ec_key(k.p384, 384), DigestAlg::Sha384, "SHA384", std::nullopt, ""},
        {"RSA with SHA-512", cert("R", k.rsa), rsa_key(), DigestAlg::Sha512, "SHA512", std::nullopt, ""},
        {"SHA-224: invalid hash length", cert("E", k.p256), ec_key(k.p256), DigestAlg::Sha224, "",
         std::nullopt,
         "the Windows certificate store didn't sign (key use may have been cancelled): Invalid hash length"},
        {"key not available", cert("E", k.p256), ec_key(k.p256), DigestAlg::Sha256, "", 0xC0000225,
         "the Windows certificate store key couldn't be opened for signing (is the smart card or token "
         "connected?): its key provider can't find the key (the smart card or token holding it isn't "
         "connected, or its driver doesn't see the key) (Windows error 0xC0000225)"},
        {"cancelled", cert("E", k.p256), cancelled, DigestAlg::Sha256, "SHA256", std::nullopt,
         "the Windows certificate store didn't sign (key use may have been cancelled): the request was "
         "cancelled (Windows error 0x80090036)"},
        {"smart card code", cert("E", k.p256), card_gone, DigestAlg::Sha256, "SHA256", std::nullopt,
         "the Windows certificate store didn't sign (key use may have been cancelled): the smart card "
         "isn't available (Windows error 0x8010000C)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeStore store;
        auto fc = store.add(c.cert.der, c.key);
        fc->prompt_code = c.prompt_code;
        // Listing opens the key silently, and signing later opens it again with a prompt allowed.
        // That is why `prompt_code` doesn't keep the identity out of the list.
        auto l = list(store);
        ASSERT_TRUE(l.has_value());
        ASSERT_EQ(l->ids.size(), 1u);
        const DigitalId& id = l->ids[0];
        auto sig = id.key.sign(c.alg, message);
        if (c.alg == DigestAlg::Sha224) {
            // The private key refuses the digest itself; the store key reports the length.
            const auto* ext = std::get_if<keys::Inner::External>(&id.key.inner().value);
            ASSERT_NE(ext, nullptr);
            sig = ext->key->sign(c.alg, message);
        }
        if (!c.error.empty()) {
            ASSERT_FALSE(sig.has_value());
            EXPECT_EQ(sig.error().message(), c.error);
            continue;
        }
        ASSERT_TRUE(sig.has_value()) << sig.error().message();
        EXPECT_EQ(fc->seen.algorithm, c.algorithm);
        EXPECT_EQ(fc->seen.pkcs1, c.cert.public_key.kind() == PublicKey::Kind::Rsa);
        EXPECT_EQ(fc->seen.acquired_with_prompt, 1);
        // The extra one is the handle opened for signing. With one silent open during listing, two
        // releases are expected, so signing leaves no key open.
        EXPECT_EQ(fc->seen.released, fc->seen.acquired_silently + 1);
        keys::Notes notes;
        const keys::Scheme scheme = c.cert.public_key.kind() == PublicKey::Kind::Rsa
                                        ? keys::Scheme::rsa_pkcs1v15()
                                        : keys::Scheme::ecdsa();
        // Checked with the public key from the certificate, so a signature by another key, over
        // another message or damaged in the conversion of r and s would fail here. The outer
        // result says whether the check could run, the inner one whether the signature holds.
        auto ok = c.cert.public_key.verify_noting(scheme, c.alg, c.alg.digest({View(message)}), *sig, notes);
        ASSERT_TRUE(ok.has_value());
        EXPECT_TRUE(*ok);
    }
}

TEST(WindowsStore, DescribesPlatformErrors) {
    // A code with a known cause gives a phrase followed by the code in parentheses, another gives
    // the code alone, padded to eight hex digits: 5 becomes 0x00000005. 0x80110000 lies just past
    // the 0x8010xxxx smart card codes and gets no phrase.
    struct Case {
        PlatformError error;
        const char* want;
    } cases[] = {
        {PlatformError::invalid_hash_length(), "Invalid hash length"},
        {PlatformError::unsupported_group(), "Unsupported key algorithm group"},
        {PlatformError::windows(5), "Windows error 0x00000005"},
        {PlatformError::windows(0x8009000D),
         "the key is missing from its key store (deleted, or imported under another Windows account) "
         "(Windows error 0x8009000D)"},
        {PlatformError::windows(0x80090011),
         "the key is missing from its key store (deleted, or imported under another Windows account) "
         "(Windows error 0x80090011)"},
        {PlatformError::windows(0x80090013),
         "its key provider isn't available to CNG (a legacy CryptoAPI-only provider, or its driver "
         "isn't installed) (Windows error 0x80090013)"},
        {PlatformError::windows(0x8009001E),
         "its key provider isn't available to CNG (a legacy CryptoAPI-only provider, or its driver "
         "isn't installed) (Windows error 0x8009001E)"},
        {PlatformError::windows(0x8009001D),
         "its key provider's software failed to load (a smart card or token driver that is missing or "
         "broken, or a 32-bit-only provider) (Windows error 0x8009001D)"},
        {PlatformError::windows(0x80090022), "the key needs a prompt to open (Windows error 0x80090022)"},
        {PlatformError::windows(0x8009002E), "the key needs a prompt to open (Windows error 0x8009002E)"},
        {PlatformError::windows(0x80090030),
         "the smart card or token isn't available (Windows error 0x80090030)"},
        {PlatformError::windows(0x80090035),
         "the smart card or token isn't available (Windows error 0x80090035)"},
        {PlatformError::windows(0x8009200B), "the certificate has no private key (Windows error 0x8009200B)"},
        {PlatformError::windows(0x80100069), "the smart card isn't available (Windows error 0x80100069)"},
        {PlatformError::windows(0x80110000), "Windows error 0x80110000"},
        {PlatformError::windows(0xFFFFFFFF), "Windows error 0xFFFFFFFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(c.error), c.want);
}

}  // namespace
}  // namespace dovel_sign::windows_tests
