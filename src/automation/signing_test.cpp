// The signature tools through the dispatch: every refusal in its order and
// words, the signature and certificate records, the rectangle on turned
// pages, trust lists kept free of duplicates and replaced all or nothing,
// new digital IDs, and signing that saves a file qpdf accepts and that the
// listing then shows as valid.
#include "automation/signing.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "automation/mcp.h"
#include "automation/mcp_call_testing.h"
#include "engine/signature_fixtures.h"
#include "sign/pdf.h"
#include "sign/pkcs12.h"
#include "sign/test_pki.h"
#include "sign/windows.h"
#include "sign/windows_store.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"
#include "testing/pdf_builder.h"

namespace dovel_automation {
namespace signing_test {

namespace fs = std::filesystem;
using nlohmann::json;
namespace pki = dovel_sign::testing;
using dovel_sign::keys::PrivateKey;
using dovel_sign::x509::Certificate;
using dovel_sign::der::Time;

// Four pages of 612 x 792, upright and turned by 90, 180 and 270; page 1
// holds the empty signature field "Approval" at [100 600 300 650] and the
// empty field "Hidden" whose widget is hidden.
std::string four_pages() {
    // The /MediaBox stands on the root of the page tree and is inherited, so the four pages differ
    // in /Rotate alone. A rectangle that comes out different on another page is then due to the
    // turn.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [20 0 R 21 0 R] >> >>");
    b.object(2, "<< /Type /Pages /Kids [10 0 R 11 0 R 12 0 R 13 0 R] /Count 4 /MediaBox [0 0 612 792] >>");
    b.object(10, "<< /Type /Page /Parent 2 0 R /Annots [20 0 R 21 0 R] >>");
    b.object(11, "<< /Type /Page /Parent 2 0 R /Rotate 90 >>");
    b.object(12, "<< /Type /Page /Parent 2 0 R /Rotate 180 >>");
    b.object(13, "<< /Type /Page /Parent 2 0 R /Rotate 270 >>");
    // /F holds the annotation flags: 4 is Print and 2 is Hidden. Approval can be shown, while
    // Hidden has a perfectly good /Rect that the listing must still not report.
    b.object(20, "<< /FT /Sig /T (Approval) /Type /Annot /Subtype /Widget /Rect [100 600 300 650] /P 10 0 R /F 4 >>");
    b.object(21, "<< /FT /Sig /T (Hidden) /Type /Annot /Subtype /Widget /Rect [100 500 300 550] /P 10 0 R /F 2 >>");
    return b.build();
}

// There is no /AcroForm at all, not just an empty one, so the listing has to cope with a document
// that has no form.
std::string no_fields() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R >>");
    return b.build();
}

// Opens the bytes from memory. A failed opening is recorded and gives 0, an id the tools refuse as
// "doc must be positive", so later calls can't reach some other document by accident.
DocId open(Automation& a, const std::string& text = four_pages()) {
    auto id = a.session().open("f.pdf", std::nullopt,
                               std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()),
                               std::nullopt);
    EXPECT_TRUE(id) << (id ? "" : id.error().message());
    return id ? *id : 0;
}

// Success reads as "ok", so comparing it with an expected message fails with readable text when a
// call went through against expectation.
std::string err_of(const Output& r) {
    return r ? std::string("ok") : r.error().message();
}

// Setup calls whose answer nobody needs go through here too, so a step that fails is reported
// where it happened and not by a later, puzzling expectation. The null json of a failed call keeps
// the error from being unpacked as a result.
json result_of(const Output& r) {
    EXPECT_TRUE(r) << err_of(r);
    if (!r) return json();
    return std::get<json>(r->front());
}

// ASSERT leaves only this helper: after a failed write the failure is recorded, but the calling
// test goes on.
void write(const fs::path& p, std::span<const std::uint8_t> bytes) {
    ASSERT_TRUE(dovel_testing::write_file(p, bytes.data(), bytes.size()));
}
void write(const fs::path& p, std::string_view text) {
    ASSERT_TRUE(dovel_testing::write_file(p, text.data(), text.size()));
}

// ---- digital IDs of the tests ----------------------------------------------

// A root, an intermediate and a P-256 signer whose subject has an e-mail
// address, and the ID file of the signer (with the intermediate and the
// root) under the password "secret-pw". The file is written by openssl with
// one derivation round when it is there, so that opening it costs nothing;
// otherwise by the writer of this program.
struct TestIds {
    // Three separate keys, one for each link of the chain. They are made by member initializers,
    // so they exist before the constructor's body signs the certificates with them.
    PrivateKey root_key = *PrivateKey::generate_p256();
    PrivateKey mid_key = *PrivateKey::generate_p256();
    PrivateKey signer_key = *PrivateKey::generate_p256();
    Certificate root, mid, signer;
    // The folder lives as long as this object. Since ids() keeps its object in a static, the ID
    // file and the PEM file stay in place for all tests of the run.
    dovel_testing::TempDir dir;
    fs::path p12;
    fs::path root_pem;

    TestIds() {
        // make_cert takes the holder's key and then the issuer's: the root signs itself and the
        // intermediate, and the intermediate signs the signer. The issuer names have to link up in
        // the same way, or no chain can be built from signer to root.
        root = pki::make_cert(pki::ca_spec("Test Root", "Test Root"), root_key, root_key);
        mid = pki::make_cert(pki::ca_spec("Test Intermediate", "Test Root"), mid_key, root_key);
        pki::CertSpec s;
        // The subject is given as DER, since the record tests need an organization and an e-mail
        // address in it beside the name.
        s.subject_der = dovel_sign::x509::Name::build("Signer One", "", "Example", "one@example.com", "").der;
        s.issuer = "Test Intermediate";
        // Five known bytes with a zero in front: the record must print them as 0102030405 and keep
        // the leading digit.
        s.serial = 0x0102030405;
        s.key_usage = 1u << 0 | 1u << 1;
        signer = pki::make_cert(s, signer_key, mid_key);
        root_pem = dir / "root.pem";
        // The root also lies by itself as PEM. Tests pass this file to sign_trust when the
        // signer's chain has to end in a trusted certificate.
        write(root_pem, pki::pem("CERTIFICATE", root.der));
        p12 = dir / "signer.p12";
        // p12 has to be set before this call, since openssl writes to that path. When it returns
        // false the writer below fills the same path, so the tests needn't know which of the two
        // made the file.
        if (!fast_file()) {
            const dovel_sign::pkcs12::DigitalId id{signer_key, signer, {mid, root}, std::string("Signer One")};
            write(p12, *dovel_sign::pkcs12::write(id, "secret-pw"));
        }
    }

    // Returns false both when openssl isn't there and when it runs but fails; the constructor
    // treats the two alike. The three PEM files serve only as its input.
    bool fast_file() {
        if (!dovel_testing::have_tool("openssl")) return false;
        const auto key = dir / "k.pem", cert = dir / "c.pem", chain = dir / "chain.pem";
        write(key, pki::pem("PRIVATE KEY", signer_key.pkcs8()));
        write(cert, pki::pem("CERTIFICATE", signer.der));
        // The intermediate comes before the root, the same order the constructor uses for the
        // chain of the ID it writes itself.
        write(chain, pki::pem("CERTIFICATE", mid.der) + pki::pem("CERTIFICATE", root.der));
        // The password must stay the one signing() passes, because that is how the tests open the
        // file. The key, the signer's certificate and the chain are handed over as separate files.
        const auto made = dovel_testing::run_tool({"openssl", "pkcs12", "-export", "-inkey", key.string(), "-in",
                                                   cert.string(), "-certfile", chain.string(), "-passout",
                                                   "pass:secret-pw", "-iter", "1", "-out", p12.string()});
        return made.exit_code == 0;
    }
};

const TestIds& ids() {
    // Made at the first use and then shared, so the key generation and the start of openssl are
    // paid for once. It is const, so no test can change what the next one relies on.
    static const TestIds made;
    return made;
}

// The arguments of a signing of `doc` with the test ID into `out`.
json signing(DocId doc, const fs::path& out, json extra = json::object()) {
    // Entries of extra replace a default of the same name or are added to the defaults.
    // {"certify", 0} adds a key, while {"out", 5} overrides the path. A key can't be removed this
    // way: a test that needs one missing erases it from the returned object.
    json args = {{"doc", doc}, {"id", ids().p12.string()}, {"password", "secret-pw"}, {"out", out.string()}};
    for (auto it = extra.begin(); it != extra.end(); ++it) args[it.key()] = it.value();
    return args;
}

// ---- certificate and signature records ---------------------------------------

TEST(SignRecords, CertificateJsonHasTenKeysInTheirWords) {
    const auto& t = ids();
    const json c = signing::cert_json(t.signer);
    EXPECT_EQ(c.size(), 10u);
    EXPECT_EQ(c["email"], "one@example.com");
    EXPECT_EQ(c["issuer"], "CN=Test Intermediate");
    EXPECT_EQ(c["key"], "ECDSA P-256");
    EXPECT_EQ(c["name"], "Signer One");
    EXPECT_EQ(c["self_signed"], false);
    EXPECT_EQ(c["serial"], "0102030405");
    EXPECT_EQ(c["subject"], "O=Example, CN=Signer One, E=one@example.com");
    EXPECT_EQ(c["valid_from"], "2020.01.01 00:00:00 UTC");
    EXPECT_EQ(c["valid_to"], "2040.01.01 00:00:00 UTC");
    const std::string sha = c["sha256"];
    // 32 bytes as two digits each, with a space between neighbours: 32 * 3 - 1 = 95 characters.
    // The spaces therefore stand at positions 2, 5, 8 and so on, where i % 3 is 2.
    ASSERT_EQ(sha.size(), 32u * 3 - 1);
    for (std::size_t i = 0; i < sha.size(); ++i) {
        if (i % 3 == 2) {
            EXPECT_EQ(sha[i], ' ');
        } else {
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(sha[i])) || (sha[i] >= 'A' && sha[i] <= 'F')) << sha;
        }
    }
    // Without an emailAddress attribute: null; a self-signed root says so.
    const json r = signing::cert_json(t.root);
    EXPECT_TRUE(r["email"].is_null());
    EXPECT_EQ(r["self_signed"], true);
    EXPECT_EQ(r["name"], "Test Root");
}

// A listing entry of page 1 (0-based page given) with a rectangle.
dovel_sign::pdf::SignatureInfo entry(std::optional<std::uint32_t> page, std::optional<std::array<double, 4>> rect,
                                     bool visible = true) {
    // signed_ and the verdict keep their defaults here; a test that needs a signed entry sets them
    // on the returned value.
    dovel_sign::pdf::SignatureInfo info;
    info.field = "Sig";
    info.page = page;
    info.rect = rect;
    info.visible = visible;
    return info;
}

TEST(SignRecords, RectOnTheDisplayedPageInSinglePrecision) {
    Automation a;
    const DocId id = open(a);
    const json args = {{"doc", id}};
    // 100.1 has no exact binary form and differs between float and double, so the result shows in
    // which precision the rectangle was computed.
    const std::array<double, 4> user = {100.1, 600, 300, 650.5};
    // Each page by hand: u = x / 612, v = (792 - y) / 792, turned, scaled to
    // the displayed size; computed in single precision.
    const auto view = [&](int rotation) {
        const float l = static_cast<float>(user[0]), b = static_cast<float>(user[1]);
        const float r = static_cast<float>(user[2]), t = static_cast<float>(user[3]);
        // A quarter turn swaps the sides: the pages turned by 90 and 270 are shown 792 wide and
        // 612 high.
        const float w = rotation % 180 ? 792.f : 612.f, h = rotation % 180 ? 612.f : 792.f;
        auto corner = [&](float x, float y) {
            // The corner as fractions of the unturned page. v is flipped because user space counts
            // y from the bottom edge and the display from the top.
            const float u = x / 612.f, v = (792.f - y) / 792.f;
            float p = u, q = v;
            // The turn is done clockwise within the unit square. At 90 the unturned page's bottom
            // left corner, u = 0 and v = 1, goes to p = 0 and q = 0, the top left of the display.
            if (rotation == 90) p = 1 - v, q = u;
            if (rotation == 180) p = 1 - u, q = 1 - v;
            if (rotation == 270) p = v, q = 1 - u;
            return std::array<float, 2>{p * w, q * h};
        };
        // After a turn the two corners no longer need to be top left and bottom right, so the
        // minimum and maximum below put the edges back in order.
        const auto c1 = corner(l, t), c2 = corner(r, b);
        // Widened to double only here. Computing in double from the start would end in other
        // digits, and the comparison below is exact.
        return json::array({static_cast<double>(std::min(c1[0], c2[0])), static_cast<double>(std::min(c1[1], c2[1])),
                            static_cast<double>(std::max(c1[0], c2[0])), static_cast<double>(std::max(c1[1], c2[1]))});
    };
    // The pages of four_pages() are in order of their turn, so page times 90 is the rotation to
    // expect.
    for (std::uint32_t page = 0; page < 4; ++page) {
        auto got = a.sig_json(args, entry(page, user));
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ((*got)["rect"], view(static_cast<int>(page * 90))) << "rotation " << page * 90;
        // Listing entries count pages from 0 and the records from 1.
        EXPECT_EQ((*got)["page"], page + 1);
    }
    // 100.1 is written as its single-precision value, not rounded.
    EXPECT_EQ((*a.sig_json(args, entry(0, user)))["rect"][0].get<double>(), 100.0999984741211);
    // On the page turned by 90 (clockwise), x runs from the unrotated
    // page's bottom edge and y from its left edge.
    const json turned = (*a.sig_json(args, entry(1, std::array<double, 4>{0, 0, 10, 100})))["rect"];
    // By hand: (0, 0) stays at (0, 0), and (10, 100) lands at 100 / 792 * 792 = 100 across and 10
    // / 612 * 612 = 10 down. The comparison allows a small error because the fractions are rounded
    // on the way.
    const double expected[] = {0, 0, 100, 10};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(turned[i].get<double>(), expected[i], 1e-4) << turned.dump();

    struct Case {
        const char* what;
        dovel_sign::pdf::SignatureInfo info;
        json rect;
        json page;
    };
    // A NaN on one side leaves the other corner to supply both edges: with x from NaN to 300 the
    // result runs from 300 to 300. Infinity has no number in JSON, so that edge alone becomes null
    // while the other three keep their values.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The page is reported even where no rectangle can be: entry 4 is past the last of the four
    // pages and still gives page 5, with a null rect. The plain values follow from the height, 792
    // - 650 = 142 and 792 - 600 = 192.
    const Case cases[] = {
        {"hidden widget", entry(0, user, false), nullptr, 1},
        {"no widget area", entry(0, std::nullopt), nullptr, 1},
        {"no page", entry(std::nullopt, user), nullptr, nullptr},
        {"page past the inspection model", entry(4, user), nullptr, 5},
        {"not a number takes the other corner",
         entry(0, std::array<double, 4>{nan, 600, 300, 650}),
         json::array({300.0, 142.0, 300.0, 192.0}), 1},
        {"infinite", entry(0, std::array<double, 4>{100, 600, std::numeric_limits<double>::infinity(), 650}),
         json::array({100.0, 142.0, nullptr, 192.0}), 1},
    };
    for (const auto& c : cases) {
        auto got = a.sig_json(args, c.info);
        ASSERT_TRUE(got);
        EXPECT_EQ((*got)["rect"], c.rect) << c.what;
        EXPECT_EQ((*got)["page"], c.page) << c.what;
    }
    // The entry itself is fine; the refusal comes from the document, whose page sizes the
    // rectangle depends on.
    auto missing = a.sig_json({{"doc", 99}}, entry(0, user));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "no open document with id 99 (see doc_list)");
}

TEST(SignRecords, SignatureJsonKeysStatusSummaryAndChain) {
    Automation a;
    const DocId id = open(a);
    const auto& t = ids();
    // No rectangle, so the record needs no page geometry and the expectations can keep to the
    // other keys.
    dovel_sign::pdf::SignatureInfo info = entry(0, std::nullopt);
    info.signed_ = true;
    // The full chain, beginning with the signer. The record drops that first certificate because
    // it already stands under "certificate", which leaves two.
    info.chain = {t.signer, t.mid, t.root};
    info.certificate = t.signer;
    info.certified = true;
    // The level is reported only together with certified. The table further down sets the same
    // level without it and expects null.
    info.certify = 2;
    info.timestamp = true;
    info.timestamp_time = dovel_sign::der::Time{2024, 3, 7, 9, 5, 0};
    info.modification = dovel_sign::pdf::types::Modification::Kind::Allowed;
    info.changes = {"Form fields filled in"};
    info.details = {dovel_sign::pdf::types::Detail::plain("A finding.")};
    // Two different names, so mixing up the two keys of the record can't go unnoticed.
    info.signer = "Signer One";
    info.claimed_signer = "Someone Else";
    const json args = {{"doc", id}};
    const json got = *a.sig_json(args, info);
    // The count pins the set of keys: one added or dropped fails here even if no expectation names
    // it.
    EXPECT_EQ(got.size(), 25u);
    EXPECT_EQ(got["signer"], "Signer One");
    EXPECT_EQ(got["claimed_signer"], "Someone Else");
    std::vector<std::string> keys;
    for (auto it = got.begin(); it != got.end(); ++it) keys.push_back(it.key());
    // nlohmann::json keeps an object's keys sorted. A switch to its insertion-ordered type would
    // change what clients see and fail here.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(got["chain"].size(), 2u) << "the signer's own certificate is left out";
    EXPECT_EQ(got["chain"][0]["name"], "Test Intermediate");
    EXPECT_EQ(got["certificate"]["name"], "Signer One");
    EXPECT_EQ(got["certify"], 2);
    EXPECT_EQ(got["timestamp_time"], "2024.03.07 09:05:00 UTC");
    EXPECT_EQ(got["modification"], "allowed");
    EXPECT_EQ(got["changes"], json::array({"Form fields filled in"}));
    EXPECT_EQ(got["details"], json::array({"A finding."}));

    struct Case {
        bool signed_;
        dovel_sign::pdf::types::Status verdict;
        const char* status;
        const char* summary;
    };
    using S = dovel_sign::pdf::types::Status;
    // The last row has a Valid verdict and no signature: being unsigned comes first, so the
    // verdict doesn't show in the status or the summary.
    for (const Case& c : {Case{true, S::Valid, "valid", "Signature is valid"},
                          Case{true, S::Unknown, "unknown", "Signature validity is unknown"},
                          Case{true, S::Invalid, "invalid", "Signature is invalid"},
                          Case{false, S::Valid, "unsigned", "Unsigned signature field"}}) {
        dovel_sign::pdf::SignatureInfo i = entry(0, std::nullopt);
        i.signed_ = c.signed_;
        i.verdict = c.verdict;
        i.certify = 2;  // a DocMDP reference without certification
        // With nothing but the signer in the chain the record gives an empty array, not null. The
        // same holds for the changes, so a client can loop over both without a check.
        i.chain = {t.signer};
        const json j = *a.sig_json(args, i);
        EXPECT_EQ(j["status"], c.status);
        EXPECT_EQ(j["summary"], c.summary);
        EXPECT_TRUE(j["certify"].is_null());
        EXPECT_EQ(j["chain"], json::array());
        EXPECT_EQ(j["modification"], "none");
        EXPECT_EQ(j["changes"], json::array());
        EXPECT_TRUE(j["timestamp_time"].is_null());
    }
}

// A store identity and a certificate without a private key in a store of
// the test's own.
struct OneKey final : dovel_sign::windows::KeyHandle {
    std::expected<std::string, dovel_sign::windows::PlatformError> algorithm_group() const override {
        return std::string("ECDSA");
    }
    std::expected<std::uint32_t, dovel_sign::windows::PlatformError> length() const override { return 256u; }
    std::expected<dovel_sign::der::Bytes, dovel_sign::windows::PlatformError> sign_hash(dovel_sign::der::View,
                                                                                      const std::string&,
                                                                                      bool) const override {
        return std::unexpected(dovel_sign::windows::PlatformError::windows(1));
    }
};
// One certificate whose private key can be switched off. Without a key, acquire answers with
// kNoKeyProperty, the code the listing turns into an entry with no_private_key set. The access
// state and the chain are reported as not known.
struct OneCert final : dovel_sign::windows::CertContext {
    dovel_sign::der::Bytes der;
    bool has_key = true;
    dovel_sign::der::View encoded() const override { return der; }
    std::expected<std::unique_ptr<dovel_sign::windows::KeyHandle>, std::uint32_t> acquire(bool) const override {
        if (!has_key) return std::unexpected(dovel_sign::windows::kNoKeyProperty);
        return std::make_unique<OneKey>();
    }
    std::optional<std::uint32_t> access_state() const override { return std::nullopt; }
    std::optional<std::vector<dovel_sign::windows::ChainElement>> chain(bool) const override { return std::nullopt; }
};
struct TwoCerts final : dovel_sign::windows::Store {
    std::vector<std::shared_ptr<const dovel_sign::windows::CertContext>> all;
    std::expected<std::vector<std::shared_ptr<const dovel_sign::windows::CertContext>>, std::uint32_t> certificates()
        const override {
        return all;
    }
};

TEST(SignRecords, WindowsStoreIdentitiesAndUnusableCertificates) {
    const auto& t = ids();
    pki::CertSpec s;
    s.subject = "Store Signer";
    s.issuer = "Store Signer";
    s.key_usage = 1u << 0;
    // Subject and issuer are the same name and the key signs itself, so this identity needs no
    // other certificate to stand on.
    const Certificate usable = pki::make_cert(s, t.signer_key, t.signer_key);
    auto with_key = std::make_shared<OneCert>();
    with_key->der = usable.der;
    auto without = std::make_shared<OneCert>();
    // The root serves as the certificate without a key, so the unusable entry can be told from the
    // usable one by its fingerprint.
    without->der = t.root.der;
    without->has_key = false;
    TwoCerts store;
    store.all = {with_key, without};
    // list() sorts the store into usable identities and unusable certificates, and
    // windows_ids_json turns that into the answer. "count" covers the usable ones alone: 1 here,
    // although the store holds two certificates.
    auto listing = dovel_sign::windows::list(store);
    ASSERT_TRUE(listing) << listing.error().message();
    const json got = signing::windows_ids_json(*listing);
    ASSERT_EQ(got["ids"].size(), 1u) << got.dump();
    EXPECT_EQ(got["count"], 1);
    EXPECT_EQ(got["ids"][0]["certificate"], signing::cert_json(usable));
    // The reference is the text sign_document accepts as its id, so what the listing prints must
    // be exactly what reference() builds.
    EXPECT_EQ(got["ids"][0]["id"], dovel_sign::windows::reference(usable));
    ASSERT_EQ(got["unusable"].size(), 1u);
    const json& u = got["unusable"][0];
    EXPECT_EQ(u["no_private_key"], true);
    EXPECT_EQ(u["sha256"], t.root.fingerprint());
    EXPECT_EQ(u["subject"], listing->unusable[0].subject);
    EXPECT_FALSE(u["reason"].get<std::string>().empty());
    EXPECT_EQ(u.size(), 4u);
    // This system's own store is empty.
    Automation a;
    EXPECT_EQ(result_of(a.call("sign_windows_ids", json::object())),
              json({{"count", 0}, {"ids", json::array()}, {"unusable", json::array()}}));
}

// ---- the visible signature's arguments ---------------------------------------

TEST(SignArguments, LabelsAndAppearanceReaders) {
    const std::string keys = "signed_by, distinguished_name, reason, location, date";
    struct Case {
        json value;
        const char* error;
    };
    // The rows follow the order of the checks: the value must be an object, an item a string, its
    // name known, its text at most 200 characters and drawable. {"title", 5} is wrong in type and
    // in name and is refused for its type. A name from the caller is quoted with its quotation
    // marks escaped, so the message stays readable.
    const Case labels[] = {
        {json::array(), "labels must be an object of strings (signed_by, distinguished_name, reason, location, date)"},
        {"x", "labels must be an object of strings (signed_by, distinguished_name, reason, location, date)"},
        {{{"title", 5}}, "labels.title must be a string"},
        {{{"title", "x"}}, "unknown label \"title\" (signed_by, distinguished_name, reason, location, date)"},
        {{{"a\"b", "x"}}, "unknown label \"a\\\"b\" (signed_by, distinguished_name, reason, location, date)"},
        {{{"date", std::string(201, 'x')}}, "labels.date is longer than 200 characters"},
        {{{"reason", "Ł"}},
         "labels.reason: the standard fonts can't draw \"Ł\" (U+0141) in the reason label of the visible "
         "signature; only Western European characters can be written there for now"},
        {{{"signed_by", "签名"}},
         "labels.signed_by: the standard fonts can't draw \"签\" (U+7B7E) in the signed_by label of the visible "
         "signature; only Western European characters can be written there for now"},
    };
    for (const auto& c : labels) {
        auto got = signing::labels_arg(c.value);
        ASSERT_FALSE(got) << c.value.dump();
        EXPECT_EQ(got.error().message(), c.error);
        EXPECT_EQ(got.error().kind(), ToolError::Kind::Argument);
    }
    // An empty object is valid and leaves the default wording of every label in place.
    EXPECT_EQ(*signing::labels_arg(json::object()), dovel_sign::pdf::types::AppearanceLabels{});
    // An empty text is kept as given and not replaced by the default, while signed_by, which isn't
    // mentioned, keeps its default. The euro sign and the tab count as drawable.
    auto euro = signing::labels_arg({{"date", ""}, {"reason", "Grund €\t"}});
    ASSERT_TRUE(euro) << euro.error().message();
    EXPECT_EQ(euro->date, "");
    EXPECT_EQ(euro->reason, "Grund €\t");
    EXPECT_EQ(euro->signed_by, "Digitally signed by");
    // 200 characters of two bytes each are 200, not 400.
    std::string wide;
    for (int i = 0; i < 200; ++i) wide += "é";
    // One é more makes 201 characters and is refused, so 200 is the last length allowed.
    EXPECT_TRUE(signing::labels_arg({{"location", wide}}));
    EXPECT_FALSE(signing::labels_arg({{"location", wide + "é"}}));

    // As with the labels the type is checked before the name: "zzz" is unknown, but with the value
    // 1 it is refused for not being true or false.
    const Case appearance[] = {
        {5, "appearance must be an object of true/false items (name, date, reason, location, distinguished_name, labels)"},
        {{{"name", "yes"}}, "appearance.name must be true or false"},
        {{{"zzz", 1}, {"name", true}}, "appearance.zzz must be true or false"},
        {{{"colour", true}},
         "unknown appearance item \"colour\" (name, date, reason, location, distinguished_name, labels)"},
    };
    for (const auto& c : appearance) {
        auto got = signing::appearance_arg(c.value);
        ASSERT_FALSE(got) << c.value.dump();
        EXPECT_EQ(got.error().message(), c.error);
    }
    // Naming one item leaves the others at their defaults, so the expected value is a default
    // Shown with reason switched on.
    signing::Shown reason;
    reason.reason = true;
    EXPECT_EQ(*signing::appearance_arg({{"reason", true}}), reason);
    // Switching off name, date and labels is enough to reach all six false. That proves reason,
    // location and distinguished_name are off unless the caller asks for them.
    signing::Shown none{false, false, false, false, false, false};
    EXPECT_EQ(*signing::appearance_arg({{"name", false},
                                        {"date", false},
                                        {"labels", false}}),
              none);
}

TEST(SignArguments, GraphicReader) {
    Automation a;
    dovel_testing::TempDir dir;
    // The name ends in .png and the content is text, so the reader has to go by what is in the
    // file.
    write(dir / "not-image.png", std::string_view("plain text, not a picture"));
    // One message covers a value that isn't an object, an object without keys, one with two keys
    // and one with an unknown key.
    const std::string shape =
        "graphic must be an object with exactly one of image (a PNG or JPEG path), text, or strokes";
    struct Case {
        json value;
        std::string error;
    };
    // An error inside strokes names the place: strokes[1][0][1] is the second stroke, its first
    // point, the y value. The positions count from 0, as in the JSON the caller sent.
    const Case cases[] = {
        {"a.png", shape},
        {json::object(), shape},
        {{{"text", "Ann"}, {"image", "a.png"}}, shape},
        {{{"picture", "a.png"}}, shape},
        {{{"image", 5}}, "graphic.image must be a path"},
        {{{"image", (dir / "not-image.png").string()}}, "Choose a PNG or JPEG image."},
        {{{"text", 5}}, "graphic.text must be a string"},
        {{{"text", "签"}},
         "the signature script font can't draw \"签\" (U+7B7E) in graphic.text; type it in Latin, Cyrillic or Greek "
         "letters, or pass graphic.image instead"},
        {{{"text", ""}}, "graphic.text \"\" has nothing the script font can draw (at most 256 characters)"},
        {{{"strokes", 5}}, "graphic.strokes must be strokes of [x, y] points: expected an array of strokes at graphic.strokes"},
        {{{"strokes", json::array({5})}},
         "graphic.strokes must be strokes of [x, y] points: expected an array of points at graphic.strokes[0]"},
        {{{"strokes", json::parse("[[[0.1]]]")}},
         "graphic.strokes must be strokes of [x, y] points: expected [x, y] at graphic.strokes[0][0]"},
        {{{"strokes", json::parse("[[[0.1, 0.2]], [[1, \"y\"]]]")}},
         "graphic.strokes must be strokes of [x, y] points: expected a number at graphic.strokes[1][0][1]"},
    };
    for (const auto& c : cases) {
        auto got = a.signature_graphic(c.value);
        ASSERT_FALSE(got) << c.value.dump();
        EXPECT_EQ(got.error().message(), c.error) << c.value.dump();
        EXPECT_EQ(got.error().kind(), ToolError::Kind::Argument) << c.value.dump();
    }
    // Only the beginning is compared. It must name the argument and the path; the wording after
    // them is left open.
    auto missing = a.signature_graphic({{"image", (dir / "none.png").string()}});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message().starts_with("graphic.image " + (dir / "none.png").string() + ": "))
        << missing.error().message();
    auto strokes = a.signature_graphic({{"strokes", json::parse("[[[0.1, 0.2], [0.5, 0.6]], []]")}});
    ASSERT_TRUE(strokes) << strokes.error().message();
    const auto& s = std::get<dovel_sign::graphic::Strokes>(*strokes);
    // The empty second stroke is kept and not dropped, so the strokes stay in step with the
    // caller's array.
    ASSERT_EQ(s.strokes.size(), 2u);
    EXPECT_EQ(s.strokes[0][1], (dovel_sign::graphic::Point{0.5, 0.6}));
    auto typed = a.signature_graphic({{"text", "Ann Example"}});
    ASSERT_TRUE(typed) << typed.error().message();
    // Typed text comes back as outlines of the script font's letters, another alternative of the
    // graphic than strokes or a picture.
    EXPECT_TRUE(std::holds_alternative<dovel_sign::graphic::Outlines>(*typed));
}

// ---- sign_trust -------------------------------------------------------------

TEST(SignTrust, AddsClearsAndKeepsTheListFreeOfDuplicates) {
    const auto& t = ids();
    Automation a;
    dovel_testing::TempDir dir;
    const auto both = dir / "both.pem";
    // The intermediate stands first in this file, so the order of the trusted list later shows
    // whether a certificate was newly added or already there.
    write(both, pki::pem("CERTIFICATE", t.mid.der) + pki::pem("CERTIFICATE", t.root.der));
    // The same ID file under two names. "ID.PFX" is taken for a digital ID by its suffix whatever
    // the case, while "id.der" goes to the certificate reader, which can't read it.
    const auto pfx = dir / "ID.PFX";
    fs::copy_file(t.p12, pfx);
    const auto der_named = dir / "id.der";
    fs::copy_file(t.p12, der_named);
    const auto names = [](const json& r) {
        std::vector<std::string> out;
        for (const auto& c : r["trusted"]) out.push_back(c["name"]);
        return out;
    };
    using Names = std::vector<std::string>;
    // A call without arguments changes nothing and reports the list, which makes it the way to
    // look at the state after the calls below.
    EXPECT_EQ(names(result_of(a.call("sign_trust", json::object()))), Names{});
    // The same file twice in one call must still leave a single entry.
    EXPECT_EQ(names(result_of(a.call("sign_trust", {{"paths", {t.root_pem.string(), t.root_pem.string()}}}))),
              Names{"Test Root"});
    // The root is trusted already, so only the intermediate is added, behind it. The list keeps
    // the order in which certificates first came in, not the order of the file.
    EXPECT_EQ(names(result_of(a.call("sign_trust", {{"paths", {both.string()}}}))),
              (Names{"Test Root", "Test Intermediate"}));
    // A digital ID file by its suffix in any case: its own certificate, then its chain.
    EXPECT_EQ(names(result_of(a.call("sign_trust", {{"paths", {pfx.string()}}, {"password", "secret-pw"}}))),
              (Names{"Test Root", "Test Intermediate", "Signer One"}));
    EXPECT_EQ(names(result_of(a.call("sign_trust", json::object()))),
              (Names{"Test Root", "Test Intermediate", "Signer One"}));
    // "clear" takes effect before the paths are added. The other way round, this call would end
    // with an empty list.
    EXPECT_EQ(names(result_of(a.call("sign_trust", {{"clear", true}, {"paths", {t.root_pem.string()}}}))),
              Names{"Test Root"});

    struct Case {
        json args;
        std::string error;
        ToolError::Kind kind;
    };
    const auto A = ToolError::Kind::Argument, F = ToolError::Kind::Failure;
    const std::string missing = (dir / "missing.pem").string();
    // In the row with the missing path and the number 5, the type is reported although the missing
    // file stands first: all arguments are checked before a file is opened. Where the expected
    // text is empty, the message is left open and only the kind is compared.
    const Case cases[] = {
        {{{"clear", "yes"}}, "clear must be true or false", A},
        {{{"paths", "a.pem"}}, "paths must be an array", A},
        {{{"paths", json::array({missing, 5})}}, "paths must be strings", A},
        {{{"paths", {pfx.string()}}, {"password", 5}}, "password must be a string", A},
        {{{"paths", {pfx.string()}}, {"password", "wrong"}}, "the password is incorrect", F},
        {{{"paths", {der_named.string()}}},
         dovel_sign::x509::load_certificates(*dovel_testing::read_file(t.p12)).error().message(), F},
        {{{"paths", {both.string() + ".txt"}}}, "", F},
        {{{"paths", {both.string(), missing}}}, "", F},
    };
    for (const auto& c : cases) {
        auto got = a.call("sign_trust", c.args);
        ASSERT_FALSE(got) << c.args.dump();
        if (!c.error.empty()) {
            EXPECT_EQ(got.error().message(), c.error) << c.args.dump();
        }
        EXPECT_EQ(got.error().kind(), c.kind) << c.args.dump();
    }
    // Nothing of a refused call was added, not even its first file's certificates.
    EXPECT_EQ(names(result_of(a.call("sign_trust", json::object()))), Names{"Test Root"});
    // "clear" alone empties the list.
    EXPECT_EQ(result_of(a.call("sign_trust", {{"clear", true}})), json({{"trusted", json::array()}}));
}

// A digital ID file whose MAC asks for 20,000,000 rounds of key derivation,
// more than one opening may spend.
std::vector<std::uint8_t> over_budget_p12() {
    namespace der = dovel_sign::der;
    using dovel_sign::der::View;
    // No key and no certificate is in this file, just an empty sequence. The refusal is due to the
    // MAC's round count, so the content doesn't matter.
    const der::Bytes safe = der::seq(std::vector<der::Bytes>{});
    // The content is wrapped as PKCS #12 expects: the data type's identifier, then an explicit [0]
    // tag (0xA0) around an octet string (0x04) with the bytes.
    const der::Bytes auth = der::seq({View(der::oid(dovel_sign::pkcs12::kData)),
                                      View(der::tlv(0xA0, der::tlv(0x04, safe)))});
    // The MAC data are a SHA-256 digest info, a salt of 8 bytes and the round count. The count's
    // bytes 01 31 2D 00 are 0x01312D00, which is 20,000,000. The digest is a filler of the right
    // length, 32 bytes.
    const der::Bytes mac = der::seq({View(der::seq({View(der::algorithm("2.16.840.1.101.3.4.2.1", std::nullopt)),
                                                     View(der::tlv(0x04, der::Bytes(32, 0)))})),
                                     View(der::tlv(0x04, der::Bytes(8, 0x77))),
                                     View(der::uint(der::Bytes{0x01, 0x31, 0x2D, 0x00}))});
    // A PKCS #12 file is the version, here 3, the content and the MAC data, in that order.
    return der::seq({View(der::uint(der::Bytes{3})), View(auth), View(mac)});
}

TEST(SignTrust, DigitalIdFilesOverTheDerivationBudgetAreRefused) {
    Automation a;
    const DocId id = open(a);
    dovel_testing::TempDir dir;
    const auto file = dir / "costly.p12";
    write(file, over_budget_p12());
    const std::string refusal =
        "not supported: PKCS #12 files that need more than 10000000 rounds of key derivation (20000000 asked for)";
    // Both tools that open ID files must give the same refusal in the same words, so a limit kept
    // in one of them alone would fail here.
    auto trusted = a.call("sign_trust", {{"paths", {file.string()}}, {"password", "x"}});
    ASSERT_FALSE(trusted);
    EXPECT_EQ(trusted.error().message(), refusal);
    // The document and the output are in order, so the ID file is the one thing that can be
    // refused.
    json args = signing(id, dir / "o.pdf");
    args["id"] = file.string();
    auto signed_ = a.call("sign_document", args);
    ASSERT_FALSE(signed_);
    EXPECT_EQ(signed_.error().message(), refusal);
    EXPECT_EQ(signed_.error().kind(), ToolError::Kind::Failure);
}

TEST(SignTrust, RefusesFilesPastTheInputLimitWithoutReadingThem) {
    Automation a;
    dovel_testing::TempDir dir;
    const auto huge = dir / "huge.pem";
    {
        write(huge, std::string_view(""));
        // Growing the empty file with truncate gives it the size without writing the data. 512 <<
        // 20 is 512 MiB, and the extra byte is the first size past the limit.
        ASSERT_EQ(::truncate(huge.c_str(), (512LL << 20) + 1), 0);
    }
    auto got = a.call("sign_trust", {{"paths", {huge.string()}}});
    ASSERT_FALSE(got);
    // The message may say more around it, such as the path, so only the reason is searched for.
    EXPECT_NE(got.error().message().find("input exceeds 512 MiB"), std::string::npos) << got.error().message();
}

// ---- sign_id_create -----------------------------------------------------------

TEST(SignIdCreate, RefusalsInTheirOrderAndWords) {
    Automation a;
    dovel_testing::TempDir dir;
    const std::string path = (dir / "id.p12").string();
    struct Case {
        json args;
        std::string error;
    };
    // Seven é are 14 bytes in UTF-8. A check that counted bytes would accept them; counted as
    // characters they are one short of eight.
    std::string seven, eight;
    for (int i = 0; i < 7; ++i) seven += "é";
    eight = seven + "é";
    // The "RSA2048" row shows that key names are matched with their case. A name of blanks and a
    // tab counts as empty, since it is trimmed before the check.
    const Case cases[] = {
        {{{"name", "  \t"}, {"password", "longenough"}, {"path", path}}, "name must not be empty"},
        {{{"name", 5}, {"password", "longenough"}, {"path", path}}, "name must be a string"},
        {{{"name", "Ann"}, {"password", "seven77"}, {"path", path}}, "the password must have at least 8 characters"},
        {{{"name", "Ann"}, {"password", seven}, {"path", path}}, "the password must have at least 8 characters"},
        {{{"name", "Ann"}, {"password", "longenough"}, {"path", 5}}, "path must be a string"},
        {{{"name", "Ann"}, {"password", "longenough"}, {"path", path}, {"key", "RSA2048"}},
         "unknown key \"RSA2048\" (rsa2048, rsa3072, rsa4096, p256)"},
        {{{"name", "Ann"}, {"password", "longenough"}, {"path", path}, {"key", "p\"256"}},
         "unknown key \"p\\\"256\" (rsa2048, rsa3072, rsa4096, p256)"},
        {{{"name", "Ann"}, {"password", "longenough"}, {"path", path}, {"key", 256}}, "key must be a string"},
        {{{"name", "Ann"}, {"password", "longenough"}, {"path", path}, {"years", "5"}}, "years must be an integer"},
        {{{"name", "Ann"}, {"password", "longenough"}, {"path", path}, {"country", 49}}, "country must be a string"},
        {{{"password", "longenough"}, {"path", path}}, "sign_id_create: missing argument name"},
    };
    for (const auto& c : cases) {
        auto got = a.call("sign_id_create", c.args);
        ASSERT_FALSE(got) << c.args.dump();
        EXPECT_EQ(got.error().message(), c.error) << c.args.dump();
        EXPECT_EQ(got.error().kind(), ToolError::Kind::Argument);
    }
    EXPECT_FALSE(fs::exists(path)) << "nothing is written for a refused call";
    // A folder in place of the file: the write fails and the folder stays.
    fs::create_directory(dir / "taken.p12");
    // The password of eight é is long enough and the other arguments are good, so the folder is
    // all that stands in the way. That makes it a Failure, while the rows above are Argument
    // errors.
    auto unwritable = a.call("sign_id_create", {{"name", "Ann"}, {"password", eight}, {"key", "p256"},
                                                {"path", (dir / "taken.p12").string()}});
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().message(), (dir / "taken.p12").string() + ": is a folder, not a file");
    EXPECT_EQ(unwritable.error().kind(), ToolError::Kind::Failure);
    EXPECT_TRUE(fs::is_directory(dir / "taken.p12"));
}

TEST(SignIdCreate, WritesAnIdThatOpensAndSignsWithItsCertificate) {
    Automation a;
    // The validity and the serial number are both derived from the session's time, so a fixed
    // clock makes them exact values to compare with.
    a.session().set_clock([] { return std::int64_t{1'709'802'300}; });  // 2024-03-07 09:05:00 UTC
    dovel_testing::TempDir dir;
    std::string eight;
    for (int i = 0; i < 8; ++i) eight += "é";
    const fs::path path = dir / "ann.p12";
    // The name has blanks around it and the country is in lower case. The certificate must show
    // "Ann Example" and "DE".
    const json made = result_of(a.call("sign_id_create", {{"name", "  Ann Example "},
                                                          {"password", eight},
                                                          {"path", path.string()},
                                                          {"key", "p256"},
                                                          {"organization", "Example"},
                                                          {"unit", "Legal"},
                                                          {"email", "ann@example.com"},
                                                          {"country", "de"},
                                                          {"years", 0}}));
    EXPECT_EQ(made["path"], path.string());
    const json& c = made["certificate"];
    EXPECT_EQ(c["name"], "Ann Example");
    EXPECT_EQ(c["key"], "ECDSA P-256");
    EXPECT_EQ(c["email"], "ann@example.com");
    EXPECT_EQ(c["self_signed"], true);
    EXPECT_EQ(c["subject"], "C=DE, O=Example, OU=Legal, CN=Ann Example, E=ann@example.com");
    // A self-signed certificate names itself as its issuer, so both texts have to be equal to the
    // letter.
    EXPECT_EQ(c["subject"], c["issuer"]);
    EXPECT_EQ(c["valid_from"], "2024.03.07 09:05:00 UTC");
    EXPECT_EQ(c["valid_to"], "2025.03.07 09:05:00 UTC") << "years 0 gives one year";
    // The serial: the first 8 bytes of SHA-256 of the name and the time.
    const std::string name = "Ann Example";
    // The time as eight bytes with the highest first: byte 0 is the value shifted right by 56,
    // byte 7 the value shifted by 0.
    std::vector<std::uint8_t> when(8);
    for (int i = 0; i < 8; ++i) when[i] = static_cast<std::uint8_t>(std::uint64_t{1'709'802'300} >> (8 * (7 - i)));
    const auto digest = dovel_sign::keys::DigestAlg(dovel_sign::keys::DigestAlg::Sha256)
                            .digest({std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()),
                                     std::span<const std::uint8_t>(when)});
    // A first byte of 0x80 or more gets 00 in front. DER integers are signed, and without the
    // extra byte such a serial number would read as negative.
    std::string serial = digest[0] & 0x80 ? "00" : "";
    for (int i = 0; i < 8; ++i) serial += fmt::format("{:02X}", digest[i]);
    EXPECT_EQ(c["serial"], serial);

    // The file opens with the password, named by the holder.
    auto bytes = dovel_testing::read_file(path);
    ASSERT_TRUE(bytes);
    // The file is opened with the PKCS #12 reader directly, so what is on disk is compared with
    // the tool's answer and not the answer with itself.
    auto opened = dovel_sign::pkcs12::open(*bytes, eight);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(opened->name, std::optional<std::string>("Ann Example"));
    // The certificate signed itself, so the file has no issuer certificates to carry.
    EXPECT_TRUE(opened->chain.empty());
    EXPECT_EQ(signing::cert_json(opened->certificate), c);

    // The same name in the same second: the same serial; 100 years are 50.
    const json again = result_of(a.call("sign_id_create", {{"name", "Ann Example"},
                                                           {"password", "longenough"},
                                                           {"path", (dir / "again.p12").string()},
                                                           {"key", "p256"},
                                                           {"years", 100}}));
    EXPECT_EQ(again["certificate"]["serial"], serial);
    // The years are capped at 50: 2024 + 50 = 2074.
    EXPECT_EQ(again["certificate"]["valid_to"], "2074.03.07 09:05:00 UTC");
    EXPECT_EQ(again["certificate"]["subject"], "CN=Ann Example");

    // Where openssl is installed, a reader that shares no code with the writer checks the file,
    // and with it how a password outside ASCII was encoded.
    if (dovel_testing::have_tool("openssl")) {
        const auto info = dovel_testing::run_tool(
            {"openssl", "pkcs12", "-info", "-noout", "-in", path.string(), "-passin", "pass:" + eight});
        EXPECT_EQ(info.exit_code, 0) << info.err;
    }
}

// ---- sign_list and sign_document --------------------------------------------------

TEST(SignList, FieldsWithoutSignatures) {
    Automation a;
    const DocId plain = open(a, no_fields());
    // With nothing signed all_valid is false: an empty list must not read as a document whose
    // signatures are all good.
    EXPECT_EQ(result_of(a.call("sign_list", {{"doc", plain}})),
              json({{"all_valid", false}, {"count", 0}, {"signatures", json::array()}, {"signed", 0}}));
    const DocId fields = open(a);
    const json listed = result_of(a.call("sign_list", {{"doc", fields}}));
    EXPECT_EQ(listed["all_valid"], false);
    EXPECT_EQ(listed["count"], 2);
    EXPECT_EQ(listed["signed"], 0);
    for (const json& s : listed["signatures"]) {
        EXPECT_EQ(s["status"], "unsigned");
        EXPECT_EQ(s["summary"], "Unsigned signature field");
        EXPECT_EQ(s["signed"], false);
        // The keys are present with null and not left out, so a client can read an unsigned entry
        // the same way as a signed one.
        for (const char* key : {"signer", "certificate", "date", "timestamp_time"}) EXPECT_TRUE(s[key].is_null()) << key;
    }
    EXPECT_EQ(listed["signatures"][0]["field"], "Approval");
    // From /Rect [100 600 300 650] on a page 792 high: the top is 792 - 650 = 142 and the bottom
    // 792 - 600 = 192.
    EXPECT_EQ(listed["signatures"][0]["rect"], json::array({100.0, 142.0, 300.0, 192.0}));
    EXPECT_EQ(listed["signatures"][1]["field"], "Hidden");
    EXPECT_TRUE(listed["signatures"][1]["rect"].is_null()) << "a hidden widget has no rectangle";
    EXPECT_EQ(listed["signatures"][1]["page"], 1);

    struct Case {
        json args;
        const char* error;
        ToolError::Kind kind;
    };
    // An id that no document can have, such as 0, -1 or text, is an Argument error. 77 is a
    // possible id that isn't open, which is a Failure.
    for (const Case& c : {Case{{{"doc", -1}}, "doc must be positive", ToolError::Kind::Argument},
                          Case{{{"doc", 0}}, "doc must be positive", ToolError::Kind::Argument},
                          Case{{{"doc", 77}}, "no open document with id 77 (see doc_list)", ToolError::Kind::Failure},
                          Case{{{"doc", "1"}}, "doc must be an integer", ToolError::Kind::Argument}}) {
        auto got = a.call("sign_list", c.args);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message(), c.error);
        EXPECT_EQ(got.error().kind(), c.kind);
    }
}

TEST(SignDocument, RefusalsInTheirOrderAndWords) {
    const auto& t = ids();
    Automation a;
    const DocId id = open(a);
    dovel_testing::TempDir dir;
    const fs::path out = dir / "out.pdf";
    write(dir / "plain.p12", std::string_view("not a digital ID"));
    // A NaN can't come from JSON text, but it can from a caller inside the program, so the
    // rectangle's check has to refuse it as well.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        json args;
        std::string error;
        ToolError::Kind kind;
    };
    const auto A = ToolError::Kind::Argument, F = ToolError::Kind::Failure;
    json keychain = signing(id, out);
    keychain["id"] = "keychain:Ann Example";
    json windows = signing(id, out);
    windows["id"] = "windows:Ann";
    // Two faults in one call, an unknown document and a wrong password. The password is the one
    // reported, which shows that the digital ID is opened before the document is looked up.
    json wrong = signing(99, out);
    wrong["password"] = "wrong";
    // A password left out is answered like a wrong one, since this file doesn't open without it.
    json no_password = signing(id, out);
    no_password.erase("password");
    json not_id = signing(id, out);
    not_id["id"] = (dir / "plain.p12").string();
    json id_type = signing(id, out);
    id_type["id"] = 5;
    json password_type = signing(id, out);
    password_type["password"] = 5;
    // The rows run in the order of the checks. 18446744073709551615 is the largest unsigned 64-bit
    // number; it must be refused and not wrap round to -1. A page is checked even when a field
    // decides the place, as the row with "Approval" and page 9 shows. certify takes an integer
    // from 1 to 3 or a level's name, so 2.0 is refused although it equals 2.
    const Case cases[] = {
        {id_type, "id must be a string", A},
        {keychain, "keychain:Ann Example: Keychain identities are only available on macOS", F},
        {windows, "no Windows certificate store identity windows:Ann", F},
        {wrong, "the digital ID password is incorrect", A},
        {no_password, "the digital ID password is incorrect", A},
        {password_type, "password must be a string", A},
        {signing(99, out), "no open document with id 99 (see doc_list)", F},
        {signing(id, out, {{"field", 5}}), "field must be a string", A},
        {signing(id, out, {{"page", 1.5}}), "page must be an integer", A},
        {signing(id, out, {{"page", "2"}}), "page must be an integer", A},
        {signing(id, out, {{"page", 18446744073709551615ull}}), "page must be an integer", A},
        {signing(id, out, {{"page", 0}}), "page 0 does not exist", A},
        {signing(id, out, {{"page", 5}}), "page 5 does not exist", A},
        {signing(id, out, {{"field", "Approval"}, {"page", 9}}), "page 9 does not exist", A},
        {signing(id, out, {{"rect", {1, 2, 3}}}), "rect must be an array of 4 numbers", A},
        {signing(id, out, {{"rect", {nan, 2, 300, 400}}}), "rect must be an array of 4 numbers", A},
        {signing(id, out, {{"rect", {100, 100, 103, 200}}}), "the signature rectangle is too small", A},
        {signing(id, out, {{"rect", {100, 100, 200, 103.9}}}), "the signature rectangle is too small", A},
        {signing(id, out, {{"certify", 2.0}}), "certify must be 1, 2 or 3", A},
        {signing(id, out, {{"certify", 0}}), "certify must be 1, 2 or 3", A},
        {signing(id, out, {{"certify", 4}}), "certify must be 1, 2 or 3", A},
        {signing(id, out, {{"certify", true}}), "certify must be 1, 2 or 3", A},
        {signing(id, out, {{"certify", json::array({1})}}), "certify must be 1, 2 or 3", A},
        {signing(id, out, {{"certify", "Comments"}}), "unknown certify level \"Comments\" (no_changes, form_fill, comments)", A},
        {signing(id, out, {{"graphic", {{"text", "Ann"}}}}),
         "graphic {\"text\":\"Ann\"} needs a visible signature: pass rect or field", A},
        {signing(id, out, {{"appearance", {{"reason", true}}}}), "appearance needs a visible signature: pass rect or field", A},
        {signing(id, out, {{"labels", json::object()}}), "labels needs a visible signature: pass rect or field", A},
        {signing(id, out, {{"rect", {100, 100, 200, 200}}, {"graphic", 5}}),
         "graphic must be an object with exactly one of image (a PNG or JPEG path), text, or strokes", A},
        {signing(id, out, {{"field", "Approval"}, {"labels", {{"date", 1}}}}), "labels.date must be a string", A},
        {signing(id, out, {{"out", 5}}), "out must be a string", A},
        {signing(id, out, {{"run_form_scripts", "yes"}}), "run_form_scripts must be true or false", A},
        {signing(id, out, {{"reason", 5}}), "reason must be a string", A},
        {signing(id, out, {{"contact", false}}), "contact must be a string", A},
        {signing(id, out, {{"field", "Nowhere"}}), "", F},
    };
    // Rows with an empty text leave the message open and check the kind alone. All of them use the
    // one open document, which works because a refused call leaves it unsigned.
    for (const auto& c : cases) {
        auto got = a.call("sign_document", c.args);
        ASSERT_FALSE(got) << c.args.dump();
        if (!c.error.empty()) {
            EXPECT_EQ(got.error().message(), c.error) << c.args.dump();
        }
        EXPECT_EQ(got.error().kind(), c.kind) << c.args.dump() << " " << got.error().message();
    }
    auto not_a_file = a.call("sign_document", not_id);
    ASSERT_FALSE(not_a_file);
    EXPECT_EQ(not_a_file.error().kind(), F);
    EXPECT_FALSE(fs::exists(out)) << "no refusal writes a file";
    // The refused calls must not leave traces in the session either, such as a signature field
    // that was prepared and then given up.
    EXPECT_FALSE(a.session().get(id)->dirty);
    (void)t;
}

// The signed entry of the listing with that field name.
json listed(Automation& a, DocId id, std::string_view field) {
    // Gives null when no entry has the name. Reading ["status"] from that result gives null again,
    // so the caller's comparison fails.
    const json all = result_of(a.call("sign_list", {{"doc", id}}));
    for (const json& s : all["signatures"]) {
        if (s["field"] == field) return s;
    }
    return nullptr;
}

TEST(SignDocument, SignsSavesAndAdoptsTheSignedFile) {
    const auto& t = ids();
    Automation a;
    const DocId id = open(a);
    dovel_testing::TempDir dir;

    // An invisible approval signature in a new field, with the signer not yet trusted.
    const fs::path first = dir / "first.pdf";
    // With neither rect nor field, the signature gets a new field without a visible area, on page
    // 1.
    const json one = result_of(a.call("sign_document", signing(id, first, {{"reason", "Approved"}})));
    EXPECT_EQ(one["path"], first.string());
    EXPECT_EQ(one["bytes"], fs::file_size(first));
    // The key appears only for a field with signing scripts, so a plain document's answer doesn't
    // mention them.
    EXPECT_FALSE(one.contains("form_scripts"));
    const json& s1 = one["signature"];
    EXPECT_EQ(s1["signed"], true);
    // Unknown and not invalid: the signature itself holds, but its chain ends in a root that isn't
    // trusted yet.
    EXPECT_EQ(s1["status"], "unknown");
    EXPECT_EQ(s1["reason"], "Approved");
    EXPECT_EQ(s1["visible"], false);
    EXPECT_TRUE(s1["rect"].is_null());
    EXPECT_EQ(s1["page"], 1);
    // The intermediate and the root came along from the ID file. The signer isn't counted, as it
    // stands under "certificate".
    EXPECT_EQ(s1["chain"].size(), 2u);
    EXPECT_EQ(s1["certificate"]["name"], "Signer One");
    const auto* doc = a.session().get(id);
    // After signing, the session's document is the file just written: nothing is unsaved and its
    // path is the output path.
    EXPECT_FALSE(doc->dirty);
    EXPECT_EQ(dovel_engine::document::path_text(*doc->path), first.string());

    // Trusting the root validates the open document again.
    result_of(a.call("sign_trust", {{"paths", {t.root_pem.string()}}}));
    // The signature made before the root was trusted changes from unknown to valid without the
    // document being signed or opened again.
    EXPECT_EQ(listed(a, id, s1["field"].get<std::string>())["status"], "valid");

    // A certification must be the document's first signature.
    auto late = a.call("sign_document", signing(id, dir / "late.pdf", {{"certify", "form_fill"}}));
    ASSERT_FALSE(late);
    EXPECT_NE(late.error().message().find("a certification must be its first signature"), std::string::npos)
        << late.error().message();
    EXPECT_FALSE(fs::exists(dir / "late.pdf"));

    // The existing field, visibly with strokes and labels.
    const fs::path second = dir / "second.pdf";
    // The field brings its own rectangle and page, so neither is passed. It also counts as a
    // visible place, which is what allows labels, appearance and graphic.
    const json two = result_of(a.call(
        "sign_document", signing(id, second, {{"field", "Approval"},
                                              {"labels", {{"signed_by", "Signé par"}}},
                                              {"appearance", {{"reason", true}}},
                                              {"graphic", {{"strokes", json::parse("[[[0.1, 0.2], [0.5, 0.6]]]")}}}})));
    const json& s2 = two["signature"];
    EXPECT_EQ(s2["field"], "Approval");
    EXPECT_EQ(s2["status"], "valid");
    EXPECT_TRUE(s2["certify"].is_null());
    EXPECT_GT(s2["revision"].get<int>(), s1["revision"].get<int>()) << "the newest revision is reported";
    // The rectangle is the field's own /Rect seen from the top of the page, the same as in the
    // listing of the unsigned field.
    EXPECT_EQ(s2["rect"], json::array({100.0, 142.0, 300.0, 192.0}));
    const json all = result_of(a.call("sign_list", {{"doc", id}}));
    EXPECT_EQ(all["signed"], 2);
    // Approval, Hidden and the field made by the first signing; Hidden is the one left unsigned.
    EXPECT_EQ(all["count"], 3);
    EXPECT_EQ(all["all_valid"], true) << "the unsigned field does not count";

    // The field is signed now: signing it again is refused by the signing layer.
    auto again = a.call("sign_document", signing(id, dir / "third.pdf", {{"field", "Approval"}}));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), ToolError::Kind::Failure);
    EXPECT_FALSE(fs::exists(dir / "third.pdf"));

    if (dovel_testing::have_tool("qpdf")) {
        for (const auto& f : {first, second}) {
            // qpdf ends with 0 only when it found neither errors nor warnings, so a file it merely
            // managed to repair fails here.
            const auto check = dovel_testing::run_tool({"qpdf", "--check", f.string()});
            EXPECT_EQ(check.exit_code, 0) << f << check.out << check.err;
        }
    }
}

// A document opened from a file and signed into another is the signed
// file's from then on: an edit saves over it in place, as over any file it
// opened (it was refused as "the file changed on disk since it was opened").
TEST(SignDocument, AnEditOfTheSignedFileSavesInPlace) {
    dovel_testing::TempDir dir;
    const fs::path source = dir / "source.pdf", signed_file = dir / "signed.pdf";
    const std::string text = four_pages();
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before doc_open reads it.
    std::ofstream(source, std::ios::binary) << text;
    Automation a;
    const json opened = result_of(a.call("doc_open", {{"path", source.string()}}));
    const DocId id = opened["doc"].get<DocId>();
    result_of(a.call("sign_document", signing(id, signed_file, {{"reason", "Approved"}})));
    result_of(a.call("doc_set_info", {{"doc", id}, {"key", "Title"}, {"value", "Signed"}}));
    // Without a path doc_save writes to the document's current one, and that is the signed file
    // since the signing.
    const json saved = result_of(a.call("doc_save", {{"doc", id}}));
    EXPECT_EQ(saved["path"], signed_file.string());
    // An incremental save appends to the file and leaves the signed bytes where they are. Writing
    // the file anew would break the signature.
    EXPECT_EQ(saved["incremental"], true);
    EXPECT_EQ(fs::file_size(source), text.size()) << "the file opened is left as it was";
    // Another program's change to the signed file is still seen.
    std::ofstream(signed_file, std::ios::binary | std::ios::app) << "\n% appended by another program\n";
    // The edit gives the next save something to write, so the refusal can only come from the
    // change on disk.
    result_of(a.call("doc_set_info", {{"doc", id}, {"key", "Title"}, {"value", "Again"}}));
    auto refused = a.call("doc_save", {{"doc", id}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), dovel_engine::disk_stamp::kChangedOnDiskMessage);
}

TEST(SignDocument, SaysWhenTheCertificateIsNotValidOrTheFileHoldsNoKey) {
    const auto& t = ids();
    Automation a;
    const DocId id = open(a);
    dovel_testing::TempDir dir;
    // No clock is set here, so this relies on the system's date lying within the test signer's
    // validity, from 2020 to 2040.
    const json fine = result_of(a.call("sign_document", signing(id, dir / "fine.pdf")));
    EXPECT_FALSE(fine.contains("warnings"));

    pki::CertSpec s;
    s.subject = "Old Signer";
    s.issuer = "Test Intermediate";
    s.serial = 77;
    s.key_usage = 1u << 0;
    // The validity ended in 2002, long before the signing time. That brings a warning and not a
    // refusal: the file is still signed.
    s.not_before = Time{2001, 1, 1, 0, 0, 0};
    s.not_after = Time{2002, 1, 1, 0, 0, 0};
    const Certificate old = pki::make_cert(s, t.signer_key, t.mid_key);
    // The signer's key with another certificate. Key and certificate fit together, so the dates
    // are the only thing to object to.
    const dovel_sign::pkcs12::DigitalId expired_id{t.signer_key, old, {t.mid, t.root}, std::nullopt};
    const fs::path expired = dir / "expired.p12";
    write(expired, *dovel_sign::pkcs12::write(expired_id, "secret-pw"));
    json args = signing(id, dir / "expired.pdf");
    args["id"] = expired.string();
    const json signed_ = result_of(a.call("sign_document", args));
    ASSERT_TRUE(signed_.contains("warnings")) << signed_.dump();
    ASSERT_EQ(signed_["warnings"].size(), 1u);
    EXPECT_TRUE(signed_["warnings"][0].get<std::string>().starts_with(
        "the digital ID's certificate is not valid at the signing time"))
        << signed_["warnings"][0];
    // The warning has to say when the validity ended, so the user can tell an expired certificate
    // from one that isn't valid yet.
    EXPECT_NE(signed_["warnings"][0].get<std::string>().find("2002.01.01 00:00:00 UTC"),
              std::string::npos);

    // A certificate file is not a digital ID.
    json pem = signing(id, dir / "pem.pdf");
    // The PEM file holds the root's certificate and no key. The message must say so, and not blame
    // the password or call the file damaged.
    pem["id"] = t.root_pem.string();
    EXPECT_EQ(err_of(a.call("sign_document", pem)), dovel_sign::pkcs12::kCertificateOnly);
}

TEST(SignDocument, AnEditACertificationDoesNotPermitSaysSo) {
    Automation a;
    const DocId id = open(a);
    dovel_testing::TempDir dir;
    const json certified = result_of(a.call("sign_document", signing(id, dir / "certified.pdf", {{"certify", "no_changes"}})));
    // "no_changes" is level 1, the strictest of the three, so a turned page is already too much.
    ASSERT_EQ(certified["signature"]["certify"], 1);
    const json rotated = result_of(a.call("page_rotate", {{"doc", id}, {"degrees", 90}}));
    ASSERT_TRUE(rotated.contains("warnings")) << rotated.dump();
    ASSERT_EQ(rotated["warnings"].size(), 1u);
    const std::string said = rotated["warnings"][0];
    EXPECT_TRUE(said.starts_with("this change breaks the certification by ")) << said;
    EXPECT_NE(said.find("(level 1: it does not permit page content)"), std::string::npos) << said;
    // Said once, by the edit that broke it.
    const json again = result_of(a.call("page_rotate", {{"doc", id}, {"degrees", 90}}));
    EXPECT_FALSE(again.contains("warnings")) << again.dump();
}

// A new field on a certified document paints over what was certified:
// form_add_field says at once that it breaks the certification, whatever
// the level.
TEST(SignDocument, ANewFieldOnACertifiedDocumentSaysSo) {
    // Each level starts in a session of its own, because the warning comes with the first edit
    // that breaks the certification and not again.
    for (const char* level : {"form_fill", "comments"}) {
        Automation a;
        const DocId id = open(a);
        dovel_testing::TempDir dir;
        result_of(a.call("sign_document", signing(id, dir / "certified.pdf", {{"certify", level}})));
        const json added = result_of(a.call(
            "form_add_field", {{"doc", id}, {"page", 1}, {"type", "text"}, {"rect", {10, 10, 200, 40}}, {"name", "Over"}}));
        ASSERT_TRUE(added.contains("warnings")) << level << " " << added.dump();
        const std::string said = added["warnings"][0];
        EXPECT_TRUE(said.starts_with("this change breaks the certification by ")) << said;
        EXPECT_NE(said.find("it does not permit form fields added"), std::string::npos) << said;
    }
}

// Two pages with a line of text, the filled text field "Amount", a note and
// a link on page 1.
std::string form_with_comments() {
    dovel_testing::PdfBuilder b;
    // /DA gives the font and colour for the value that form_fill writes. Its size 0 means that the
    // size is fitted to the field.
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [20 0 R] /DA (/Helv 0 Tf 0 g) >> >>");
    b.object(2, "<< /Type /Pages /Kids [10 0 R 11 0 R] /Count 2 /MediaBox [0 0 612 792] >>");
    // The order of /Annots decides the indexes the tools take: the widget is 1, the note 2 and the
    // link 3.
    b.object(10, "<< /Type /Page /Parent 2 0 R /Contents 12 0 R /Resources << /Font << /F1 13 0 R >> >> "
                 "/Annots [20 0 R 21 0 R 22 0 R] >>");
    b.object(11, "<< /Type /Page /Parent 2 0 R >>");
    b.stream(12, "", "BT /F1 24 Tf 72 700 Td (Pay 100 EUR) Tj ET");
    b.object(13, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.object(20, "<< /FT /Tx /T (Amount) /V (100) /Type /Annot /Subtype /Widget /Rect [72 600 272 630] /P 10 0 R "
                 "/F 4 >>");
    b.object(21, "<< /Type /Annot /Subtype /Text /Rect [400 700 420 720] /Contents (Check the sum) /T (Ann) >>");
    b.object(22, "<< /Type /Annot /Subtype /Link /Rect [72 500 200 520] /Border [0 0 0] /P 10 0 R /A << /S /URI "
                 "/URI (https://example.com/) >> >>");
    return b.build();
}

// pdfsig's validation lines for a file, or why there are none.
std::string pdfsig_says(const fs::path& file) { return dovel_testing::pdfsig_verdicts(file, false); }

// Every tool that adds or changes annotations, fields or pages, run on a
// certified document: the tool's result says at once when it breaks the
// certification, and the file saved after it is what the result said: a
// fresh listing (the signer trusted) calls the certification invalid with
// the same changes, or valid when the level permits the edit. pdfsig's
// verdict is printed beside ours.
TEST(SignDocument, EveryEditingToolSaysWhenItBreaksACertification) {
    // breaks is used twice: joined with commas it must end the warning's text, and as an array it
    // must equal the changes in the listing of the saved file. The order of its entries therefore
    // matters.
    struct Row {
        const char* level;  // the certify argument
        std::vector<std::pair<const char*, json>> before;  // calls the row needs first
        const char* tool;
        json args;  // "doc" added
        std::vector<std::string> breaks;  // the changes not permitted; empty: permitted
        bool removes = false;             // the edit takes the certification's field away
        const char* refused = nullptr;    // the start of the tool's refusal
    };
    // Page 1, index 2 is the note in form_with_comments(). The rows that change a comment share
    // it.
    const json note = {{"page", 1}, {"index", 2}};
    // Takes its first argument by value and returns the changed copy, so shared arguments such as
    // note stay the same for the next row.
    auto with = [](json a, const json& more) {
        for (auto it = more.begin(); it != more.end(); ++it) a[it.key()] = it.value();
        return a;
    };
    // The level of a row decides what to expect. comment_add stands here twice: under form_fill it
    // breaks the certification with "comments", under comments it is permitted and the list is
    // empty. Likewise filling in Amount is permitted under form_fill and breaks no_changes.
    const std::vector<Row> rows = {
        // comments
        {"form_fill", {}, "comment_add", {{"page", 1}, {"type", "note"}, {"at", {300, 300}}, {"contents", "x"}}, {"comments"}},
        {"comments", {}, "comment_add", {{"page", 1}, {"type", "note"}, {"at", {300, 300}}, {"contents", "x"}}, {}},
        {"form_fill", {}, "comment_edit", with(note, {{"contents", "Pay 999"}}), {"comments"}},
        {"form_fill", {}, "comment_delete", note, {"comments"}},
        {"form_fill", {}, "comment_reply", with(note, {{"text", "ok"}}), {"comments"}},
        {"form_fill", {}, "comment_set_status", with(note, {{"status", "accepted"}}), {"comments"}},
        {"form_fill", {}, "comment_lock", note, {"comments"}},
        {"form_fill", {}, "comment_mark", note, {"comments"}},
        {"form_fill", {}, "comment_popup", with(note, {{"open", true}}), {"comments"}},
        {"form_fill", {}, "measure_distance", {{"page", 1}, {"points", {{100, 300}, {300, 300}}}}, {"comments"}},
        // links
        {"comments", {}, "link_add", {{"page", 1}, {"rect", {72, 100, 200, 120}}, {"url", "https://example.org/"}}, {"links"}},
        {"comments", {}, "link_edit", {{"page", 1}, {"index", 3}, {"url", "https://example.org/"}}, {"links"}},
        // Removing an annotation, a link too, is "comments", which level 3 permits.
        {"comments", {}, "link_delete", {{"page", 1}, {"index", 3}}, {}},
        {"form_fill", {}, "link_delete", {{"page", 1}, {"index", 3}}, {"comments"}},
        // redaction
        {"form_fill", {}, "redact_mark", {{"page", 1}, {"rect", {72, 80, 300, 100}}}, {"comments"}},
        {"comments", {{"redact_mark", {{"page", 1}, {"rect", {72, 80, 300, 100}}}}}, "redact_apply", json::object(),
         {}, false, "Apply redactions isn't possible in a signed document"},
        {"comments", {{"redact_mark", {{"page", 1}, {"rect", {72, 80, 300, 100}}}}}, "redact_clear", json::object(), {}},
        // fields
        {"form_fill", {}, "form_fill", {{"values", {{"Amount", "250"}}}}, {}},
        {"no_changes", {}, "form_fill", {{"values", {{"Amount", "250"}}}}, {"form fill"}},
        {"form_fill", {}, "form_reset", json::object(), {}},
        {"comments", {}, "form_add_field", {{"page", 1}, {"type", "text"}, {"rect", {72, 300, 272, 330}}, {"name", "Over"}},
         {"form fields added"}},
        {"form_fill", {}, "form_add_field", {{"page", 1}, {"type", "signature"}, {"rect", {72, 300, 272, 330}}, {"name", "Empty"}},
         {"form fields added"}},
        {"form_fill", {}, "form_add_field_table", {{"page", 1}, {"rect", {72, 200, 372, 260}}, {"rows", 2}, {"columns", 2}},
         {"form fields added"}},
        {"form_fill", {}, "form_delete_field", {{"field", "Amount"}}, {"other changes"}},
        {"no_changes", {}, "form_set_props", {{"field", "Amount"}, {"tooltip", "The sum"}}, {"form fill"}},
        {"no_changes", {}, "form_set_actions", {{"field", "Amount"}, {"actions", {{{"trigger", "mouse_up"}, {"url", "https://example.org/"}}}}},
         {"form fill"}},
        {"no_changes", {}, "form_set_script", {{"field", "Amount"}, {"event", "validate"}, {"script", "event.rc = true;"}},
         {"form fill"}},
        {"form_fill", {}, "form_tab_order", {{"order", "column"}}, {"page content"}},
        // pages
        {"comments", {}, "page_rotate", {{"degrees", 90}}, {"page content"}},
        {"comments", {}, "page_delete", {{"pages", {2}}}, {"pages added or removed", "page content"}},
        {"comments", {}, "page_insert_blank", {{"at", 3}}, {"pages added or removed", "page content"}},
        {"comments", {}, "page_move", {{"pages", {2}}, {"to", 1}}, {"pages added or removed", "page content"}},
        {"comments", {}, "page_duplicate", {{"pages", {1}}}, {"pages added or removed", "page content", "form fields added", "links"}},
        {"comments", {}, "page_set_box", {{"margins", {10, 10, 10, 10}}}, {"page content"}},
        {"comments", {}, "page_add_text", {{"page", 1}, {"text", "Pay 999 EUR"}, {"at", {72, 72}}}, {"page content"}},
        {"comments", {}, "page_number", {{"from", 1}, {"to", 2}, {"style", "upper-roman"}}, {"document structure"}},
        {"comments", {}, "page_transition_set", {{"style", "Fade"}}, {"page content"}},
        {"comments", {}, "page_reverse", json::object(), {"pages added or removed", "page content"}},
        {"comments", {}, "doc_watermark", {{"text", "COPY"}}, {"page content"}},
        {"comments", {}, "doc_header_footer", {{"footer_center", "Page 1"}}, {"page content"}},
        {"comments", {}, "doc_background", {{"color", "#FFEECC"}}, {"page content"}},
        {"comments", {}, "text_replace", {{"find", "100"}, {"replace", "999"}}, {"page content"}},
        {"comments", {}, "doc_flatten", {{"fields", false}}, {"page content"}},
        {"comments", {}, "doc_flatten", json::object(), {}, true},
    };
    dovel_testing::TempDir dir;
    int n = 0;
    for (const Row& row : rows) {
        const std::string what = fmt::format("{} ({})", row.tool, row.level);
        Automation a;
        const DocId id = open(a, form_with_comments());
        // n goes up with the second path, so both files of a row carry the same number and can be
        // matched when a row fails.
        const fs::path certified = dir / fmt::format("certified-{}.pdf", n);
        const fs::path saved = dir / fmt::format("edited-{}.pdf", n++);
        result_of(a.call("sign_document", signing(id, certified, {{"certify", row.level}})));
        // Steps the row depends on, such as the redaction mark that redact_apply and redact_clear
        // need. They go through result_of, so a failed step is reported as itself.
        for (const auto& [tool, args] : row.before) result_of(a.call(tool, with(args, {{"doc", id}})));
        if (row.refused) {
            // Refused, nothing changed: the certification stays valid.
            const auto r = a.call(row.tool, with(row.args, {{"doc", id}}));
            EXPECT_TRUE(!r && r.error().message().starts_with(row.refused)) << what << ": " << err_of(r);
        }
        // A refused row has no answer. With an empty object it runs through the checks of a
        // permitted edit, which is what it should look like: no warning now, and a valid
        // certification in the saved file.
        const json out = row.refused ? json::object() : result_of(a.call(row.tool, with(row.args, {{"doc", id}})));
        // Other warnings may stand in the answer too. Only those about a broken certification are
        // collected, so that their number can be checked.
        std::vector<std::string> said;
        if (out.contains("warnings")) {
            for (const json& w : out["warnings"]) {
                if (w.get<std::string>().starts_with("this change breaks the certification")) said.push_back(w);
            }
        }
        // Taking the certification's field away is worded as removing the certification, and the
        // answer must not also call it broken.
        if (row.removes) {
            EXPECT_EQ(said, std::vector<std::string>{}) << what;
            const auto& w = out.value("warnings", json::array());
            EXPECT_TRUE(std::any_of(w.begin(), w.end(), [](const json& l) {
                return l.get<std::string>().starts_with("this change removes the certification by ");
            })) << what << ": " << out.dump();
        } else if (row.breaks.empty()) {
            EXPECT_TRUE(said.empty()) << what << ": " << out.dump();
        } else {
            EXPECT_EQ(said.size(), 1u) << what << ": " << out.dump();
            if (!said.empty())
                EXPECT_NE(said[0].find(fmt::format("it does not permit {})", fmt::join(row.breaks, ", "))), std::string::npos)
                << what << ": " << said[0];
        }
        // The saved file, listed afresh.
        result_of(a.call("doc_save", {{"doc", id}, {"path", saved.string()}, {"full", false}}));
        // This session has a trust list of its own, so the root has to be added again. Without it
        // a permitted edit would be listed as unknown and not as valid.
        Automation fresh;
        result_of(fresh.call("sign_trust", {{"paths", {ids().root_pem.string()}}}));
        const json opened = result_of(fresh.call("doc_open", {{"path", saved.string()}}));
        const json all = result_of(fresh.call("sign_list", {{"doc", opened["doc"]}}));
        // The certification is found by its level, because certify is null for other entries.
        json cert;
        for (const json& s : all["signatures"]) {
            if (!s["certify"].is_null() && cert.is_null()) cert = s;
        }
        if (row.removes) {
            std::cout << fmt::format("  {}: ours {} signatures; pdfsig {}\n", what, all["count"].dump(),
                                     pdfsig_says(saved));
            EXPECT_TRUE(cert.is_null()) << what << ": " << all.dump();
            continue;
        }
        EXPECT_FALSE(cert.is_null()) << what << ": " << all.dump();
        // A missing certification was reported just above. Going on would read the status of a
        // null value and throw, which would end the test before the remaining rows.
        if (cert.is_null()) continue;
        // pdfsig's verdict is printed for comparison and not checked, so the test also passes
        // where the tool isn't installed.
        std::cout << fmt::format("  {}: ours {} ({}); pdfsig {}\n", what, cert["status"].get<std::string>(),
                                 cert["changes"].dump(), pdfsig_says(saved));
        if (row.breaks.empty()) {
            EXPECT_EQ(cert["status"], "valid") << what << ": " << cert.dump();
        } else {
            EXPECT_EQ(cert["status"], "invalid") << what << ": " << cert.dump();
            // The listing compares the saved revisions and knows nothing of the warning, so the
            // same changes in both show that the two ways agree.
            EXPECT_EQ(cert["changes"], json(row.breaks)) << what << ": " << cert.dump();
        }
        if (dovel_testing::have_tool("qpdf")) {
            const auto check = dovel_testing::run_tool({"qpdf", "--check", saved.string()});
            EXPECT_EQ(check.exit_code, 0) << what << check.out << check.err;
        }
    }
}

// The session after signing reads as a fresh opening of the signed file:
// its fields and widgets, signature listing, comments, revisions and page
// summary, though only what the new signature changes is read again.
TEST(SignDocument, TheSignedDocumentReadsAsTheSignedFileOpenedAfresh) {
    // The field has a value and no appearance, and /NeedAppearances asks for one to be drawn. It
    // has to be drawn before the signature, since a later change would count as one to a signed
    // document.
    const std::string need_appearances = [] {
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [20 0 R] /NeedAppearances true "
                    "/DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv << /Type /Font /Subtype /Type1 /BaseFont "
                    "/Helvetica >> >> >> >> >>");
        b.object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
        b.object(10, "<< /Type /Page /Parent 2 0 R /Annots [20 0 R] >>");
        b.object(20, "<< /FT /Tx /T (Name) /V (Ada) /Type /Annot /Subtype /Widget /Rect [72 600 272 630] "
                     "/P 10 0 R /F 4 >>");
        return b.build();
    }();
    // The signature goes on page 2, so a file used with this needs at least two pages.
    const json visible = {{"rect", {100, 100, 300, 150}}, {"page", 2}};
    const struct {
        const char* what;
        std::string file;
        json extra;
    } cases[] = {
        {"an invisible signature", four_pages(), json::object()},
        {"the existing field", four_pages(), {{"field", "Approval"}, {"reason", "Approved"}}},
        {"a certification", four_pages(), {{"certify", "form_fill"}}},
        {"a visible signature on a page with comments", form_with_comments(), visible},
        {"appearances drawn before the first signature", need_appearances, json::object()},
        {"a typeset file", dovel_testing::typeset_file(3, 2048, 4), visible},
        {"a manual with a form and links", dovel_testing::paged_form_file(3, 8), visible},
    };
    const auto& t = ids();
    Automation a;
    // The root is trusted before anything is opened, so the session's listing and the fresh one
    // reach the same verdicts.
    result_of(a.call("sign_trust", {{"paths", {t.root_pem.string()}}}));
    dovel_testing::TempDir dir;
    // Collects what five listing tools say about a document. The id, name and path are removed
    // because they differ between the two documents even when all else is equal.
    const auto state = [&](DocId doc) {
        json out = json::object();
        for (const char* tool : {"doc_info", "form_fields", "sign_list", "comment_list", "doc_revisions"}) {
            json r = result_of(a.call(tool, {{"doc", doc}}));
            for (const char* key : {"doc", "name", "path"}) {
                r.erase(key);
                // Some answers may carry the same keys inside a "document" object, so they are
                // removed there as well.
                if (r.contains("document")) r["document"].erase(key);
            }
            out[tool] = std::move(r);
        }
        return out;
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path source = dir / fmt::format("source{}.pdf", n), out = dir / fmt::format("signed{}.pdf", n);
        ++n;
        write(source, c.file);
        // Both documents are opened in one session, so settings and trusted certificates can't be
        // the cause of a difference.
        const DocId id = result_of(a.call("doc_open", {{"path", source.string()}}))["doc"].get<DocId>();
        result_of(a.call("sign_document", signing(id, out, c.extra)));
        const DocId fresh = result_of(a.call("doc_open", {{"path", out.string()}}))["doc"].get<DocId>();
        // Compared as indented text, so that a mismatch is shown line by line and not as two long
        // objects.
        EXPECT_EQ(state(id).dump(1), state(fresh).dump(1));
        const auto* signed_doc = a.session().get(id);
        const auto* opened = a.session().get(fresh);
        ASSERT_TRUE(signed_doc && opened);
        // Beyond the tools' answers, the inspection model is compared by its counts. A font or an
        // annotation missed while reading again only what changed would show here.
        EXPECT_EQ(signed_doc->info().fields.size(), opened->info().fields.size());
        EXPECT_EQ(signed_doc->info().fonts.size(), opened->info().fonts.size());
        EXPECT_EQ(signed_doc->info().annotations.size(), opened->info().annotations.size());
        EXPECT_EQ(signed_doc->info().file_size, opened->info().file_size);
        EXPECT_EQ(signed_doc->info().notes, opened->info().notes);
        ASSERT_TRUE(signed_doc->fields && opened->fields);
        EXPECT_EQ(signed_doc->fields->size(), opened->fields->size());
        // The bytes used for display must be equal one by one, as the pages are drawn from them.
        EXPECT_TRUE(std::ranges::equal(*signed_doc->display_bytes, *opened->display_bytes));
        // Both are closed before the next round, so the cases don't influence each other through
        // documents still open.
        result_of(a.call("doc_close", {{"doc", fresh}}));
        result_of(a.call("doc_close", {{"doc", id}}));
    }
}

// Files whose cross-reference data points past their end, or whose
// update is shifted, signed through the session and opened afresh: every
// revision doc_revisions lists ends at or before the end of the file, the
// last at its end; the new signature is the last revision's, valid with
// nothing changed after it, and that revision opens as the whole file.
TEST(SignDocument, RevisionsOfDamagedFilesEndWithinTheFile) {
    const std::string base = dovel_testing::PdfBuilder::minimal().build();
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Rotate 0 >>";
    const auto startxref_of = [](const std::string& file) {
        // "startxref" has nine letters, hence the 9; stoull skips the line break after it. The
        // last one in the file is the one that counts.
        return std::stoull(file.substr(file.rfind("startxref") + 9));
    };
    // An update of the page in a cross-reference stream (object 5, rows
    // unfiltered), its offsets moved by `shift` and its /Length by `length`.
    const auto stream_update = [&](std::string file, std::int64_t shift, std::int64_t length) {
        // Both offsets are taken before anything is appended for them: prev is the table of the
        // file so far, and page_at is where the new page object begins.
        const std::uint64_t prev = startxref_of(file);
        const std::uint64_t page_at = file.size();
        file += fmt::format("3 0 obj\n{}\nendobj\n", page);
        const std::uint64_t xref_at = file.size();
        std::string rows;
        for (const std::uint64_t at : {page_at, xref_at}) {
            // The offset as it would be with `shift` more bytes in front of the file. With a shift
            // of 1,136 it points that far past the object's real place.
            const auto v = static_cast<std::uint32_t>(static_cast<std::int64_t>(at) + shift);
            // A row of /W [1 4 2]: the type 1 for an object at an offset, the offset in four bytes
            // with the highest first, and two bytes for the generation 0.
            rows += '\x01';
            for (int k = 3; k >= 0; --k) rows += static_cast<char>((v >> (8 * k)) & 0xFF);
            rows += std::string(2, '\0');
        }
        // /Index names two runs of one object each, 3 for the page and 5 for this stream, in the
        // order of the rows above. /Prev moves by the same shift, and /Length is wrong by `length`
        // bytes.
        file += fmt::format("5 0 obj\n<< /Type /XRef /Size 6 /Root 1 0 R /Prev {} /W [1 4 2] /Index [3 1 5 1] "
                            "/Length {} >>\nstream\n",
                            static_cast<std::int64_t>(prev) + shift, static_cast<std::int64_t>(rows.size()) + length);
        file += rows + "\nendstream\nendobj\n";
        // startxref is shifted like the rest, so a reader following it misses the stream unless
        // the shift is 0.
        file += fmt::format("startxref\n{}\n%%EOF\n", static_cast<std::int64_t>(xref_at) + shift);
        return file;
    };
    // The same update with a plain table; extra goes into its trailer. The file is taken by value,
    // so base stays as it is for the other cases.
    const auto classic_update = [&](std::string file, std::string_view extra = "") {
        dovel_testing::append_update(file, {{3, page}}, 5, extra);
        return file;
    };
    std::string entry_past_end = classic_update(base);
    {
        // The last row in use of the newest table. The ten digits before " 00000 n" are the
        // offset, and the new one is padded to ten digits as well, so nothing after it moves.
        const auto row = entry_past_end.rfind(" 00000 n");
        entry_past_end.replace(row - 10, 10, fmt::format("{:010}", entry_past_end.size() + 1136));
    }
    // Two updates, so that the newest trailer's /Prev names the first update and not the original
    // table.
    std::string prev_past_end = classic_update(classic_update(base));
    {
        // "/Prev " has six characters, and the number runs to the next blank. It may get longer,
        // but the trailer stands behind the table startxref points to, so that offset stays right.
        const auto at = prev_past_end.rfind("/Prev ") + 6;
        prev_past_end.replace(at, prev_past_end.find(' ', at) - at, std::to_string(prev_past_end.size() + 1136));
    }
    // 1,135 letters and the line break added where it is used make up the 1,136 bytes the cases
    // speak of.
    const std::string junk(1135, 'J');
    // Each file is damaged in one way and can still be opened. What signing appends must come out
    // right although the offsets before it can't be relied on.
    const struct {
        const char* what;
        std::string file;
    } cases[] = {
        {"a table entry past the end", entry_past_end},
        {"a /Prev past the end", prev_past_end},
        {"a stream update written before 1,136 bytes were cut from the front", stream_update(base, 1136, 0)},
        {"a stream update after 1,136 bytes were added at the front", junk + "\n" + stream_update(base, 0, 0)},
        {"a stream update whose /Length is 1,136 bytes long", stream_update(base, 0, 1136)},
        {"a stream update whose /Length is 5 bytes short", stream_update(base, 0, -5)},
        {"an update naming an /XRefStm past the end", classic_update(base, "/XRefStm 99999 ")},
        {"1,136 bytes after the end-of-file marker", base + junk + "\n"},
    };
    const auto& t = ids();
    Automation a;
    result_of(a.call("sign_trust", {{"paths", {t.root_pem.string()}}}));
    dovel_testing::TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path source = dir / fmt::format("source{}.pdf", n), out = dir / fmt::format("signed{}.pdf", n);
        ++n;
        write(source, c.file);
        const DocId id = result_of(a.call("doc_open", {{"path", source.string()}}))["doc"].get<DocId>();
        const json signed_now = result_of(a.call("sign_document", signing(id, out)));
        // The size on disk is the limit for the end of every revision, and exactly the end of the
        // last one.
        const std::uint64_t size = fs::file_size(out);
        const DocId fresh = result_of(a.call("doc_open", {{"path", out.string()}}))["doc"].get<DocId>();
        // Checked in the session that signed and in a fresh opening, since the first keeps what it
        // knew of the damaged file and the second reads it all from the signed one.
        for (const DocId doc : {id, fresh}) {
            const json revisions = result_of(a.call("doc_revisions", {{"doc", doc}}))["revisions"];
            ASSERT_FALSE(revisions.empty());
            for (const auto& r : revisions) EXPECT_LE(r["end"].get<std::uint64_t>(), size) << revisions.dump();
            EXPECT_EQ(revisions.back()["end"].get<std::uint64_t>(), size) << revisions.dump();
            const json all = result_of(a.call("sign_list", {{"doc", doc}}));
            ASSERT_EQ(all["signatures"].size(), 1u) << all.dump();
            const json& s = all["signatures"][0];
            EXPECT_EQ(s["status"], "valid") << s.dump();
            EXPECT_EQ(s["modification"], "none") << s.dump();
            // Revisions count from 1, so the number of the last one equals their count.
            EXPECT_EQ(s["revision"], revisions.size()) << s.dump();
            const json last = result_of(a.call("doc_open_revision", {{"doc", doc}, {"revision", revisions.size()}}));
            EXPECT_EQ(a.session().get(last["doc"].get<DocId>())->file_bytes->size(), size);
        }
        // Signature1 is the name the new field got. The revision told at signing has to be the one
        // a later opening finds.
        EXPECT_EQ(signed_now["signature"]["revision"], listed(a, fresh, "Signature1")["revision"]);
        if (dovel_testing::have_tool("qpdf")) {
            const auto check = dovel_testing::run_tool({"qpdf", "--check", out.string()});
            // qpdf ends with 2 for errors and 3 for warnings alone. The damage in the older part
            // of the file may bring warnings, so just the errors count.
            EXPECT_NE(check.exit_code, 2) << check.out << check.err;
        }
    }
}

// The revision sign_list gives a signature is the one doc_revisions lists
// it under and doc_open_revision opens as the version it signed.
TEST(SignDocument, ListedRevisionsOpenTheSignedVersions) {
    Automation a;
    const DocId id = open(a);
    dovel_testing::TempDir dir;
    result_of(a.call("sign_document", signing(id, dir / "one.pdf")));
    result_of(a.call("sign_document", signing(id, dir / "two.pdf")));
    result_of(a.call("page_rotate", {{"doc", id}, {"degrees", 90}}));
    // Saved incrementally, so the turned page becomes a revision of its own behind the two
    // signatures.
    result_of(a.call("doc_save", {{"doc", id}, {"path", (dir / "three.pdf").string()}, {"full", false}}));
    const json listed = result_of(a.call("sign_list", {{"doc", id}}));
    const json revisions = result_of(a.call("doc_revisions", {{"doc", id}}));
    // The file as opened, two signatures and the turned page.
    ASSERT_EQ(revisions["revisions"].size(), 4u) << revisions.dump();
    const auto& all = *a.session().get(id)->signatures;
    std::vector<const dovel_sign::pdf::SignatureInfo*> signatures;
    std::vector<json> records;
    // The session's list and the answer of sign_list are in the same order, so k picks the same
    // field in both. Approval and Hidden are unsigned and skipped.
    for (std::size_t k = 0; k < all.size(); ++k) {
        if (!all[k].signed_) continue;
        signatures.push_back(&all[k]);
        records.push_back(listed["signatures"][k]);
    }
    ASSERT_EQ(signatures.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const json& s = records[i];
        const std::uint64_t revision = s["revision"];
        // Revision 1 is the file before the first signature, so the signatures are the revisions 2
        // and 3.
        EXPECT_EQ(revision, i + 2) << s.dump();
        // Revision numbers start at 1 and the array at 0, hence the - 1. Each revision names the
        // one field signed in it.
        EXPECT_EQ(revisions["revisions"][revision - 1]["signed_by"], json::array({s["field"]}));
        const json opened = result_of(a.call("doc_open_revision", {{"doc", id}, {"revision", revision}}));
        const auto* version = a.session().get(opened["doc"].get<DocId>());
        ASSERT_TRUE(version);
        const std::uint64_t size = version->file_bytes->size();
        // The version has to hold at least the bytes the signature covers, or it wouldn't be the
        // document that was signed.
        EXPECT_GE(size, signatures[i]->signed_length);
        EXPECT_LE(size, signatures[i]->signed_length + 2) << "only the end of line after %%EOF follows";
    }
}

TEST(SignDocument, VisibleSignaturesOnTurnedPagesKeepTheirDisplayedRectangle) {
    Automation a;
    const DocId id = open(a);
    dovel_testing::TempDir dir;
    // On the page turned by 90, [100, 50, 300, 130] of the display is x 50..130
    // and y 100..300 in user space.
    for (int page = 1; page <= 4; ++page) {
        const fs::path out = dir / fmt::format("p{}.pdf", page);
        // The four signatures go into the same document one after the other, so each signing also
        // has to cope with the ones before it.
        const json got = result_of(a.call(
            "sign_document", signing(id, out, {{"page", page}, {"rect", {100, 50, 300, 130}},
                                               {"graphic", {{"text", "Ann"}}}})));
        const json& rect = got["signature"]["rect"];
        ASSERT_EQ(rect.size(), 4u) << got.dump();
        const double expected[] = {100, 50, 300, 130};
        // The rectangle goes from the display to user space and comes back in the answer. The
        // tolerance covers the rounding on that way.
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(rect[i].get<double>(), expected[i], 0.001) << "page " << page;
        EXPECT_EQ(got["signature"]["page"], page);
        if (page == 2) {
            const auto* doc = a.session().get(id);
            // The session's own list keeps the rectangle in user space. Checking it there catches
            // a turn that is wrong in both directions and so cancels out in the answer.
            for (const auto& info : *doc->signatures) {
                if (info.field != got["signature"]["field"]) continue;
                ASSERT_TRUE(info.rect);
                EXPECT_NEAR((*info.rect)[0], 50, 0.001);
                EXPECT_NEAR((*info.rect)[1], 100, 0.001);
                EXPECT_NEAR((*info.rect)[2], 130, 0.001);
                EXPECT_NEAR((*info.rect)[3], 300, 0.001);
            }
        }
    }
}

TEST(SignDocument, APictureGraphicIsPreparedAndDrawn) {
    Automation a;
    const DocId id = open(a);
    dovel_testing::TempDir dir;
    // One flat colour, 300 wide and 100 high. The sides differ, so swapping them would show.
    const auto png = dovel_engine::signature_fixtures::png_of(
        300, 100, PNG_COLOR_TYPE_RGBA, 8, dovel_engine::signature_fixtures::flat({0, 0, 90, 255}));
    write(dir / "sig.png", png);
    auto graphic = a.signature_graphic({{"image", (dir / "sig.png").string()}});
    ASSERT_TRUE(graphic) << graphic.error().message();
    const auto* picture = std::get_if<dovel_sign::graphic::Image>(&*graphic);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 300u);
    EXPECT_EQ(picture->height, 100u);
    ASSERT_TRUE(picture->pixels);
    // Four bytes for each pixel, as red, green, blue and opacity: 300 * 100 * 4 = 120,000.
    EXPECT_EQ(picture->pixels->size(), 300u * 100u * 4u);
    const json got = result_of(a.call(
        "sign_document", signing(id, dir / "o.pdf", {{"rect", {50, 50, 250, 110}}, {"graphic", {{"image", (dir / "sig.png").string()}}}})));
    EXPECT_EQ(got["signature"]["visible"], true);
    if (dovel_testing::have_tool("pdfimages")) {
        const auto list = dovel_testing::run_tool({"pdfimages", "-list", (dir / "o.pdf").string()});
        // The list prints width and height in columns. The blanks around them keep the search from
        // matching a part of a longer number.
        EXPECT_NE(list.out.find("  300   100 "), std::string::npos) << list.out;
    }
}

TEST(SignDocument, GraphicsTheSigningLayerCannotDrawAreArgumentErrors) {
    Automation a;
    const DocId id = open(a);
    dovel_testing::TempDir dir;
    json points = json::array();
    // One point more than 300,000 in a single stroke. Each point is well formed and lies between 0
    // and 1, so reading the strokes finds no fault and the size alone is refused.
    for (int i = 0; i < 300'001; ++i) points.push_back(json::array({(i % 100) / 100.0, (i % 37) / 37.0}));
    auto got = a.call("sign_document", signing(id, dir / "o.pdf", {{"rect", {100, 100, 300, 160}},
                                                                    {"graphic", {{"strokes", json::array({points})}}}}));
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message().starts_with("the signature graphic")) << got.error().message();
    // Found late, yet still an Argument error, since the caller can put it right by sending a
    // smaller graphic.
    EXPECT_EQ(got.error().kind(), ToolError::Kind::Argument);
    EXPECT_FALSE(fs::exists(dir / "o.pdf"));
}

TEST(SignDocument, AReadOnlyTargetFailsAndLeavesItAsItWas) {
    Automation a;
    const DocId id = open(a);
    dovel_testing::TempDir dir;
    const fs::path out = dir / "locked.pdf";
    write(out, std::string_view("keep me"));
    ::chmod(out.c_str(), 0444);
    auto got = a.call("sign_document", signing(id, out));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), ToolError::Kind::Failure);
    // The seven bytes are still there, so the target wasn't emptied before the refusal.
    EXPECT_EQ(*dovel_testing::read_file(out), std::vector<std::uint8_t>({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
    // The session must go on with the unsigned document, as the signed file never came into being.
    EXPECT_EQ(result_of(a.call("sign_list", {{"doc", id}}))["signed"], 0);
}

#if defined(__linux__)
// The resident KiB of this process's mapping that starts at `at`.
std::size_t resident_kib(const void* at) {
    // smaps lists each mapping as a header line with its addresses and then lines of counters. The
    // result is 0 when the file can't be read or no mapping starts at the address.
    std::FILE* f = std::fopen("/proc/self/smaps", "r");
    if (!f) return 0;
    char line[512];
    // True from the header that starts at the wanted address to the next header, so the Rss lines
    // of other mappings aren't added.
    bool in = false;
    std::size_t kib = 0;
    while (std::fgets(line, sizeof line, f)) {
        unsigned long begin = 0, end = 0, v = 0;
        // A mapping's first line: "begin-end perms offset device inode path".
        if (std::sscanf(line, "%lx-%lx ", &begin, &end) == 2 && std::strstr(line, " kB") == nullptr) {
            in = begin == reinterpret_cast<unsigned long>(at);
        } else if (in && std::sscanf(line, "Rss: %lu kB", &v) == 1) {
            kib += v;
        }
    }
    std::fclose(f);
    return kib;
}

// A long file opened from its path (held mapped) is signed without being
// held whole: the signed file is stored a piece at a time and its stored
// bytes, mapped in turn, become the document's, with little of either file
// resident afterwards; the stored file validates and passes qpdf.
TEST(SignDocument, ALongFileIsSignedAndAdoptedWithoutHoldingItWhole) {
    // Each page gets at least 31 KiB of drawing commands. 600 such pages come to about 18 MiB,
    // large enough for a copy in memory to stand out.
    std::string content;
    while (content.size() < 31 * 1024) content += "10 10 200 300 re f 0.5 g 20 40 100 100 re f\n";
    const std::string text = dovel_testing::PdfBuilder::helvetica_pages(std::vector<std::string>(600, content)).build();
    dovel_testing::TempDir dir;
    const fs::path in = dir / "long.pdf", out = dir / "long-signed.pdf";
    write(in, text);
    Automation a;
    const json opened = result_of(a.call("doc_open", {{"path", in.string()}}));
    const DocId id = opened["doc"].get<DocId>();
    const auto* before = a.session().get(id);
    ASSERT_NE(before, nullptr);
    // The test is about mapped files. Where the system reads them whole, its limits would say
    // nothing about signing.
    if (!before->file_bytes.is_mapped()) GTEST_SKIP() << "this file system grants no read lease: files are read whole";
    // The address of the opened file's mapping is kept, because the document moves on to the
    // signed file and can't be asked for it afterwards.
    const void* first = before->file_bytes->data();

    // What signing adds to the process at its peak, over what it holds once
    // the document is open and the code signing runs is loaded (by a first
    // signing of a small document).
    result_of(a.call("sign_document", signing(open(a), dir / "small.pdf")));
    // VmHWM is the highest resident size so far. Resetting it makes the peak count from here,
    // without what the first signing needed.
    dovel_testing::reset_peak_resident();
    const double base_mib = dovel_testing::status_mib("VmRSS:");
    const json signed_ = result_of(a.call("sign_document", signing(id, out)));
    // The peak during the signing less what was resident just before it, in MiB.
    const double added_mib = dovel_testing::status_mib("VmHWM:") - base_mib;
    EXPECT_EQ(signed_["bytes"], fs::file_size(out));
    EXPECT_EQ(signed_["signature"]["signed"], true);
    const auto* doc = a.session().get(id);
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(doc->file_bytes.is_mapped()) << "the signed file is held in memory, not mapped";
    EXPECT_EQ(doc->file_bytes->size(), fs::file_size(out));
    const std::size_t file_kib = text.size() / 1024;
    EXPECT_LT(resident_kib(doc->file_bytes->data()), file_kib / 4) << "of " << file_kib << " KiB (the signed file)";
    EXPECT_LT(resident_kib(first), file_kib / 4) << "of " << file_kib << " KiB (the opened file)";
    // Neither file is ever resident whole (both together are twice its size).
    EXPECT_LT(added_mib, static_cast<double>(file_kib) / 1024 / 2) << "of a " << file_kib / 1024 << " MiB file";
    const json all = result_of(a.call("sign_list", {{"doc", id}}));
    EXPECT_EQ(all["signed"], 1);
    // The root isn't trusted in this session, so unknown is what a good signature gets here.
    EXPECT_NE(all["signatures"][0]["status"], "invalid");
    if (dovel_testing::have_tool("qpdf")) {
        const auto check = dovel_testing::run_tool({"qpdf", "--check", out.string()});
        EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    }
}
#endif

// A copied page leaves off the widget of a signed signature field (a copy
// would claim the signature and sign nothing of its own, an invalid
// signature), says so, and keeps the unsigned signature field's widget;
// the saved file holds the one signature, in pdfsig too.
TEST(SignDocument, ACopiedPageLeavesOffTheSignedSignature) {
    const auto& t = ids();
    Automation a;
    const DocId id = open(a);
    dovel_testing::TempDir dir;
    // The root is trusted, so the signature on Approval starts out valid and what the copying does
    // to it can be seen.
    result_of(a.call("sign_trust", {{"paths", {t.root_pem.string()}}}));
    result_of(a.call("sign_document", signing(id, dir / "signed.pdf", {{"field", "Approval"}})));
    const json copied = result_of(a.call("page_duplicate", {{"doc", id}, {"pages", {1}}}));
    ASSERT_TRUE(copied.contains("warnings")) << copied.dump();
    EXPECT_EQ(copied["warnings"], json::array({"the copied pages leave off the signed signature field \"Approval\": a "
                                               "signature signs the document it was made for, and a copy of it "
                                               "would sign nothing of its own"}));
    // One signature still (the page changes after it are listed on it), and
    // no copy claiming it.
    const json all = result_of(a.call("sign_list", {{"doc", id}}));
    EXPECT_EQ(all["signed"], 1) << all.dump();
    // Approval, Hidden and the copy of Hidden on the new page. A second Approval would make four.
    EXPECT_EQ(all["count"], 3) << all.dump();
    // The unsigned field's widget is on the copy too; the signed one's is not.
    const json fields = result_of(a.call("form_fields", {{"doc", id}}));
    std::vector<std::pair<std::string, int>> placed;
    for (const auto& f : fields["fields"]) placed.emplace_back(f["name"].get<std::string>(), f["page"].get<int>());
    // Sorted, because the order of the fields isn't what is tested; the copied page comes right
    // behind the original, as page 2.
    std::sort(placed.begin(), placed.end());
    EXPECT_EQ(placed, (std::vector<std::pair<std::string, int>>{{"Approval", 1}, {"Hidden", 1}, {"Hidden", 2}}))
        << fields.dump();
    const fs::path saved = dir / "copied.pdf";
    result_of(a.call("doc_save", {{"doc", id}, {"path", saved.string()}, {"full", false}}));
    if (dovel_testing::have_tool("qpdf")) {
        const auto check = dovel_testing::run_tool({"qpdf", "--check", saved.string()});
        EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    }
    Automation fresh;
    // Opened afresh from the saved file, so the count comes from what was written and not from the
    // session that made the copy.
    const json opened = result_of(fresh.call("doc_open", {{"path", saved.string()}}));
    const json again = result_of(fresh.call("sign_list", {{"doc", opened["doc"]}}));
    EXPECT_EQ(again["signed"], 1) << again.dump();
    if (dovel_testing::have_tool("pdfsig")) {
        const auto peer = dovel_testing::run_tool({"pdfsig", "-nocert", saved.string()});
        // Counts how often a text stands in pdfsig's output. A plain search would only show that
        // it is there, and a second signature is just what must not be.
        const auto times = [&](std::string_view what) {
            std::size_t n = 0;
            for (auto at = peer.out.find(what); at != std::string::npos; at = peer.out.find(what, at + 1)) ++n;
            return n;
        };
        EXPECT_EQ(times("Signature Field Name: Approval"), 1u) << peer.out;
        EXPECT_EQ(times("Signature Validation:"), 1u) << peer.out;
    }
}

// Flattening fields takes an approval signature away as it takes a
// certification away, and says so as it does for one; flattening comments
// alone keeps it and says nothing of it.
TEST(SignDocument, FlatteningAnApprovalSignatureSaysItIsRemoved) {
    struct Row {
        json args;
        bool removes;
    };
    // Called with nothing but the document, doc_flatten takes fields and comments together.
    // Switching either one off leaves the other, so the signature survives only in the row where
    // fields is false.
    const Row rows[] = {{json::object(), true}, {{{"comments", false}}, true}, {{{"fields", false}}, false}};
    const std::string removed =
        "this change removes the signature by Approval: once saved, the document shows no signature of Approval";
    // Each row signs a new document, as a flattened one has no signature field left for the next
    // row.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.dump());
        Automation a;
        const DocId id = open(a);
        dovel_testing::TempDir dir;
        result_of(a.call("sign_document", signing(id, dir / "signed.pdf", {{"field", "Approval"}})));
        json args = row.args;
        args["doc"] = id;
        const json flat = result_of(a.call("doc_flatten", args));
        const json warnings = flat.value("warnings", json::array());
        const bool said = std::find(warnings.begin(), warnings.end(), removed) != warnings.end();
        EXPECT_EQ(said, row.removes) << flat.dump();
        // The listing follows the flattening at once, before anything is saved.
        EXPECT_EQ(result_of(a.call("sign_list", {{"doc", id}}))["signed"], row.removes ? 0 : 1);
    }
}

TEST(SignTools, AnswerOverMcp) {
    mcp::McpServer server;
    // The document is opened in the server's own session. With another Automation its id would
    // mean nothing to the calls below.
    const DocId id = open(server.automation());
    dovel_testing::TempDir dir;
    const fs::path out = dir / "signed.pdf";
    // Sent as a tool call to the server, and not to the Automation directly, so the answer passes
    // through the protocol's text form and back.
    auto trusted = mcp_testing::call(server, "sign_trust", {{"paths", {ids().root_pem.string()}}});
    ASSERT_TRUE(trusted) << trusted.error();
    EXPECT_EQ((*trusted)["trusted"].size(), 1u);
    auto signed_ = mcp_testing::call(server, "sign_document", signing(id, out, {{"rect", {50, 50, 250, 110}}}));
    ASSERT_TRUE(signed_) << signed_.error();
    EXPECT_EQ((*signed_)["signature"]["status"], "valid");
    auto list = mcp_testing::call(server, "sign_list", {{"doc", id}});
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ((*list)["signed"], 1);
    auto refused = mcp_testing::call(server, "sign_id_create", {{"name", " "}, {"password", "longenough"},
                                                                 {"path", (dir / "x.p12").string()}});
    ASSERT_FALSE(refused);
    // The refusal reaches the client in the same words as through the dispatch.
    EXPECT_EQ(refused.error(), "name must not be empty");
}

// The listing reports each signature it checks to a caller that follows
// its progress; called off, it answers nothing, and the server answers the
// next request.
TEST(SignTools, ListingReportsEachSignatureAndACancelledOneAnswersNothing) {
    mcp::McpServer server;
    const DocId id = open(server.automation());
    dovel_testing::TempDir dir;
    // Neither signing names a field, so each adds one. Together with Approval and Hidden the
    // document then has four, two of them signed.
    for (const char* name : {"one.pdf", "two.pdf"}) {
        auto signed_ = mcp_testing::call(server, "sign_document", signing(id, dir / name));
        ASSERT_TRUE(signed_) << signed_.error();
    }
    std::vector<json> notes;
    // Keeps what the server sends beside its answers. It is set after the signings, so no steps of
    // theirs are in the list.
    server.set_notifier([&](const std::string& text) { notes.push_back(json::parse(text)); });
    // Builds the request by hand, because the progress token stands in "_meta" beside the
    // arguments and decides whether steps are reported at all.
    const auto listing = [&](const json& request_id, bool token) {
        json params = {{"name", "sign_list"}, {"arguments", {{"doc", id}}}};
        if (token) params["_meta"] = {{"progressToken", "sigs"}};
        return server.handle({{"jsonrpc", "2.0"}, {"id", request_id}, {"method", "tools/call"}, {"params", params}});
    };
    const auto answer = listing(1, true);
    ASSERT_TRUE(answer);
    const json listed = json::parse((*answer)["result"]["content"][0]["text"].get<std::string>());
    // The total covers all entries, the unsigned ones as well, so the steps run to count and not
    // to the number signed.
    const std::size_t count = listed["count"].get<std::size_t>();
    ASSERT_EQ(listed["signed"], 2);
    // The steps as the server sends them (growing, the last of them
    // always), each naming the signature it reached.
    ASSERT_FALSE(notes.empty());
    std::size_t last = 0;
    for (const json& note : notes) {
        EXPECT_EQ(note["method"], "notifications/progress");
        EXPECT_EQ(note["params"]["progressToken"], "sigs");
        EXPECT_EQ(note["params"]["total"], count);
        const std::size_t progress = note["params"]["progress"].get<std::size_t>();
        // Steps may be left out but not repeated or reversed. The name is therefore looked up by
        // the step's own number and not by its place among the notes.
        ASSERT_GT(progress, last);
        ASSERT_LE(progress, count);
        EXPECT_EQ(note["params"]["message"],
                  "signature " + listed["signatures"][progress - 1]["field"].get<std::string>());
        last = progress;
    }
    // Whatever was left out before, the last step has to be reported, or a client's progress would
    // stop short of the end.
    EXPECT_EQ(last, count);
    // Called off while it runs: no answer, no step reported.
    notes.clear();
    // The hook runs inside the call to sign_list, so the cancellation arrives while the request
    // "off" is being worked on and not before or after it.
    server.automation().set_call_hook([&](std::string_view tool) {
        if (tool == "sign_list") server.cancel(json("off"));
    });
    EXPECT_FALSE(listing("off", true));
    EXPECT_TRUE(notes.empty());
    // The hook is taken off again, so the request that follows runs undisturbed.
    server.automation().set_call_hook({});
    // The server must answer as before after a cancelled request. This request has no token, so no
    // steps may be sent either.
    const auto again = listing(3, false);
    ASSERT_TRUE(again);
    EXPECT_EQ(json::parse((*again)["result"]["content"][0]["text"].get<std::string>())["count"], count);
    EXPECT_TRUE(notes.empty());
}

}  // namespace signing_test
}  // namespace dovel_automation
