// The session's signature list holds real verdicts: when a signed document
// opens, after an edit (which keeps the signature and names the change) and
// in the file a save writes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/session.h"
#include "sign/pdf/test_signed.h"
#include "sign/pdf/validate.h"
#include "sign/test_pki.h"

namespace {
namespace session_signatures {

namespace sp = dovel_sign::testing::signed_pdf;
namespace validate = dovel_sign::pdf::validate;
using dovel_engine::session::Session;
using dovel_sign::pdf::types::Status;

// One session carries the file through all three stages, so the list from the edited document can
// be compared with the one read back from the saved bytes.
TEST(SessionSignatures, OpenEditAndSaveListRealVerdicts) {
    auto root_key = dovel_sign::testing::p256();
    auto root = dovel_sign::testing::make_cert(dovel_sign::testing::ca_spec("Root", "Root"),
                                               root_key, root_key);
    auto key = dovel_sign::testing::p256();
    dovel_sign::testing::CertSpec wanted;
    wanted.subject = "Alice";
    wanted.key_usage = 1;
    const sp::Signer signer{key, dovel_sign::testing::make_cert(wanted, key, root_key), {root}};
    // The signature dictionary is laid out first with a placeholder, since the signature has to be
    // made over a finished layout. The seal call then runs the callback, which builds the CMS with
    // Alice's key.
    std::string file = sp::one_signature(
        sp::placeholder("/SubFilter /ETSI.CAdES.detached /M (D:20250101000000Z)"));
    sp::seal(file, [&](auto a, auto b) { return sp::cms_signature(signer, a, b); });

    Session s;
    // The store is set before the open, so the first listing can already chain Alice to the root
    // and say Valid.
    s.set_trusted_certificates(dovel_sign::pdf::types::TrustStore{{root}});
    auto id = s.open("signed.pdf", std::nullopt, sp::buffer(file), std::nullopt);
    ASSERT_TRUE(id) << id.error().message();
    // This is a copy of the list, not a view of it. The edit below gives the document a new list,
    // which is why it is fetched again.
    auto listed = *s.get(*id)->signatures;
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].verdict, Status::Valid);
    EXPECT_EQ(listed[0].signer, "Alice");
    EXPECT_EQ(listed[0].details.front().key, validate::kNotModified);

    // The edit leaves the verdict Valid. What moves is the leading detail, from kNotModified to
    // kModifiedAllowed, and the list of changes is no longer empty.
    ASSERT_TRUE(s.apply(*id, dovel_engine::edit::SetInfo{"Title", "Changed"}).has_value());
    listed = *s.get(*id)->signatures;
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].verdict, Status::Valid);
    EXPECT_EQ(listed[0].details.front().key, validate::kModifiedAllowed);
    EXPECT_EQ(listed[0].modification, dovel_sign::pdf::types::Modification::Kind::Allowed);
    EXPECT_FALSE(listed[0].changes.empty());

    auto saved = s.save_bytes(*id);
    ASSERT_TRUE(saved) << saved.error().message();
    // The saved bytes open as a second document in the same session, so the same trust store
    // applies.
    auto reopened = s.open("saved.pdf", std::nullopt, *saved, std::nullopt);
    ASSERT_TRUE(reopened) << reopened.error().message();
    const auto again = *s.get(*reopened)->signatures;
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].verdict, Status::Valid);
    // The changes found in the edited document and those found by reading the saved file have to
    // agree.
    EXPECT_EQ(again[0].changes, listed[0].changes);
    EXPECT_EQ(again[0].revision, 1u);
}

}  // namespace session_signatures
}  // namespace
