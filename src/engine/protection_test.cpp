/*
 * Checks the protection code from refusal sentences and permission words up to a document that is
 * encrypted, reopened and asked what it allows. The early tests work on plain values through small
 * helpers that build requests and permission sets. The NewEncryption tests replace the entropy
 * source with counting or failing lambdas where the number or order of draws matters, and use
 * system_entropy elsewhere. The later ones pass the result through the security handler, so the
 * words computed here are also compared with what it stores.
 */
#include "engine/protection.h"

#include <gtest/gtest.h>

#include <vector>

#include "crypt/handler.h"

namespace {

using namespace dovel_engine::protection;
using dovel_engine::error::EditError;

// The sentences are spelled out again here rather than shared with the implementation, so any
// rewording there makes these tests fail.
constexpr const char* kNone = "enter a password to open the document, a permissions password, or both";
constexpr const char* kSame = "the open password and the permissions password must be different";
constexpr const char* kEmpty = "passwords can't be empty";
constexpr const char* kAscii =
    "this compatibility level supports only plain ASCII passwords; use AES-256 (Acrobat X and "
    "later)";
constexpr const char* kIgnored =
    "passwords can't be empty or made only of characters that passwords ignore, such as soft "
    "hyphens";
constexpr const char* kSameBytes =
    "the open password and the permissions password must be different (PDF readers treat these "
    "two as the same password)";

using Opt = std::optional<std::string>;

Protection request(Opt open, Opt perms, Compatibility c = Compatibility::Aes256) {
    Protection p;
    p.open_password = std::move(open);
    p.permissions_password = std::move(perms);
    p.compatibility = c;
    return p;
}

// An empty string stands for an accepted request, which lets one table hold both outcomes. Each
// refusal must also be of kind Invalid.
std::string refusal(const Protection& p) {
    auto r = p.validate();
    if (r) return "";
    EXPECT_EQ(r.error().kind(), EditError::Kind::Invalid);
    return r.error().message();
}

// Several cases break more than one rule, and the expected sentence shows which rule is checked
// first: ("", "") breaks both the equality and the emptiness rule and must report equality.
TEST(ProtectionValidate, RulesInOrder) {
    // Two soft hyphens. Under Aes256 they reach the ignored-characters rule, but under Rc4_128 the
    // ASCII rule refuses them first, as their bytes lie above 0x7E.
    const std::string shy = "\u00AD\u00AD";
    // Exactly 32 characters, so the "x" or "y" appended below is the 33rd: ignored by Rc4_128,
    // significant for Aes256.
    const std::string first32(32, 'a');
    struct Case {
        Protection p;
        std::string want;
    };
    const std::vector<Case> cases = {
        {request({}, {}), kNone},
        {request("", {}), kEmpty},
        {request({}, ""), kEmpty},
        {request("", ""), kSame},
        {request("a", "a"), kSame},
        {request("a", ""), kEmpty},
        {request("caf\u00e9", {}, Compatibility::Rc4_40), kAscii},
        {request({}, "caf\u00e9", Compatibility::Rc4_128), kAscii},
        {request("ok", "caf\u00e9", Compatibility::Aes128), kAscii},
        {request("caf\u00e9", {}, Compatibility::Aes256), ""},
        {request(shy, {}, Compatibility::Aes256), kIgnored},
        {request("ok", shy, Compatibility::Aes256), kIgnored},
        {request(shy, {}, Compatibility::Rc4_128), kAscii},
        {request(first32 + "x", first32 + "y", Compatibility::Rc4_128), kSameBytes},
        {request(first32 + "x", first32 + "y", Compatibility::Aes256), ""},
        {request("user", "owner", Compatibility::Rc4_40), ""},
        {request("with space~", {}, Compatibility::Aes128), ""},
    };
    // The index is streamed so that a failure names its row in the table.
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(refusal(cases[i].p), cases[i].want) << i;
}

// /P as the security handler stores the word.
std::int32_t stored(std::uint32_t word) {
    // Keeps the eight permission bits of 0xF3C and sets the remaining high bits plus 0xC0. A zero
    // word becomes 0xFFFFF0C0, which is -3904 as a signed number; the two lowest bits stay clear,
    // so a full word becomes -4 and not -1.
    return static_cast<std::int32_t>((word & 0xF3Cu) | 0xFFFFF0C0u);
}

TEST(ProtectionBits, PermissionWord) {
    Protection open_only = request("u", {});
    EXPECT_EQ(open_only.permission_bits(), 0xFFFFFFFFu);
    EXPECT_EQ(stored(open_only.permission_bits()), -4);

    Protection locked = request({}, "o");
    EXPECT_EQ(locked.permission_bits(), 0u);
    EXPECT_EQ(stored(locked.permission_bits()), -3904);

    // 0x4 for printing, 0x120 for comments and form filling, and 0x200 for accessibility make
    // 0x324. Stored, that is 0xFFFFF3E4, or -3100.
    Protection p = request({}, "o");
    p.printing = Printing::Low;
    p.changes = Changes::CommentFillSign;
    p.accessibility = true;
    EXPECT_EQ(p.permission_bits(), 0x324u);
    EXPECT_EQ(stored(p.permission_bits()), -3100);

    // Every kind of change on its own, with printing, copy and accessibility at their defaults, so
    // the word holds nothing but the bits of that kind. AnyExceptExtract is 0x8 | 0x20 | 0x100 and
    // leaves the assemble bit 0x400 clear.
    const std::vector<std::pair<Changes, std::uint32_t>> changes = {
        {Changes::None, 0}, {Changes::Pages, 0x400}, {Changes::FillSign, 0x100},
        {Changes::CommentFillSign, 0x120}, {Changes::AnyExceptExtract, 0x128}};
    for (auto [c, bits] : changes) {
        Protection q = request({}, "o");
        q.changes = c;
        EXPECT_EQ(q.permission_bits(), bits);
    }
    Protection high = request({}, "o");
    high.printing = Printing::High;
    high.copy = true;
    // 0x804 is high printing with the basic print bit; 0x210 is copying with the accessibility bit
    // it implies, although accessibility itself was left off.
    EXPECT_EQ(high.permission_bits(), 0x804u | 0x210u);
}

TEST(ProtectionKeywords, WordsNameTheKinds) {
    EXPECT_EQ(printing_from("high"), Printing::High);
    EXPECT_EQ(compatibility_from("rc4-40"), Compatibility::Rc4_40);
    EXPECT_EQ(changes_from("comment-fill-sign"), Changes::CommentFillSign);
    EXPECT_FALSE(changes_from("everything").has_value());
}

// Builds a permission set directly, without encrypting anything, so revisions and bit patterns can
// be combined freely.
OpenedPermissions opened(std::int64_t r, std::uint32_t bits, bool owner = false) {
    return dovel_crypt::Permissions{r, static_cast<std::int32_t>(bits), owner};
}

// The same bits are tried under revisions 2 and 3, because the revision decides which bit governs
// assembling and whether the form bit counts.
TEST(PermissionPredicates, RevisionDecidesAssembling) {
    auto r2 = opened(2, 0x8);
    auto r3 = opened(3, 0x8);
    EXPECT_TRUE(may_assemble(r2));
    EXPECT_FALSE(may_assemble(r3));
    EXPECT_TRUE(may_assemble(opened(3, 0x400)));
    EXPECT_TRUE(may_fill_forms(opened(3, 0x100)));
    EXPECT_FALSE(may_fill_forms(opened(2, 0x100)));
    EXPECT_TRUE(may_fill_forms(opened(2, 0x20)));
    // Extraction needs assembling and copying together: 0x400 alone fails, while 0x410 adds the
    // copy bit and passes.
    EXPECT_FALSE(may_extract(opened(3, 0x400)));
    EXPECT_TRUE(may_extract(opened(3, 0x410)));
}

TEST(PermissionPredicates, UnencryptedAndOwnerAllowEverything) {
    // The owner entry has no bits set at all, so each positive answer must come from ownership and
    // not from the word.
    for (const OpenedPermissions& p : {OpenedPermissions{}, opened(4, 0, true)}) {
        EXPECT_TRUE(may_print(p) && may_modify(p) && may_copy(p) && may_comment(p) &&
                    may_fill_forms(p) && may_assemble(p) && may_extract(p));
        EXPECT_FALSE(restricted(p));
    }
    auto none = opened(4, 0);
    EXPECT_FALSE(may_print(none) || may_modify(none) || may_copy(none) || may_comment(none));
    EXPECT_TRUE(restricted(none));
    // Without owner rights, but with every bit set, nothing is withheld and the document is not
    // restricted.
    EXPECT_FALSE(restricted(opened(4, 0xFFFFFFFF)));
}

TEST(NewEncryption, RandomPermissionsPasswordWhenNoneGiven) {
    int calls = 0;
    EntropySource counting = [&]() -> std::expected<Entropy, EditError> {
        Entropy e{};
        // Each draw is filled with its own byte, 0xA0 for the first and 0xA1 for the second, so
        // the result reveals which draw it came from.
        e.fill(static_cast<std::uint8_t>(0xA0 + calls++));
        return e;
    };
    auto made = new_encryption(request("user", {}), counting);
    ASSERT_TRUE(made.has_value()) << made.error().message();
    // One draw for the seed and one for the missing permissions password.
    EXPECT_EQ(calls, 2);
    std::string want;
    for (int i = 0; i < 32; ++i) want += "a1";  // the second draw, 0xA1 each
    EXPECT_EQ(made->owner_password(), want);
    EXPECT_EQ(made->user_password(), "user");
    // This is the word before the security handler normalises it: all bits set reads as -1 here,
    // and as -4 once stored.
    EXPECT_EQ(made->permissions(), -1);
    EXPECT_EQ(made->method(), dovel_crypt::EncryptionMethod::Aes256);
}

// With a permissions password given, the owner password is taken as typed and the absent open
// password becomes the empty string. Two runs on the same request must still differ in their
// seeds.
TEST(NewEncryption, GivenPasswordsAndSystemRandomness) {
    Protection p = request({}, "owner", Compatibility::Rc4_128);
    p.printing = Printing::High;
    auto a = new_encryption(p, system_entropy);
    auto b = new_encryption(p, system_entropy);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->owner_password(), "owner");
    EXPECT_EQ(a->user_password(), "");
    // High printing alone: 0x800 | 0x4.
    EXPECT_EQ(a->permissions(), 0x804);
    EXPECT_NE(a->seed().bytes, b->seed().bytes);
}

TEST(NewEncryption, RefusedRequestOrMissingRandomnessChangesNothing) {
    int calls = 0;
    EntropySource source = [&]() -> std::expected<Entropy, EditError> {
        ++calls;
        return std::unexpected(EditError::invalid("no secure randomness available: ENOSYS"));
    };
    auto bad = new_encryption(request({}, {}), source);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), kNone);
    // Zero calls shows that the request was refused before the source was touched.
    EXPECT_EQ(calls, 0);
    // Both passwords are given, so no password has to be generated; the failure comes from the
    // seed draw, which is needed regardless. The source's message must arrive unchanged.
    auto no_random = new_encryption(request("u", "o"), source);
    ASSERT_FALSE(no_random);
    EXPECT_EQ(no_random.error().message(), "no secure randomness available: ENOSYS");
}

}  // namespace

namespace {

// Takes a request all the way through the security handler and back. The settings are those that
// give 0x324, so the stored value must be the -3100 worked out in the permission word test.
TEST(NewEncryption, SecurityHandlerStoresThePermissionWord) {
    Protection p = request("user", "owner", Compatibility::Aes128);
    p.printing = Printing::Low;
    p.changes = Changes::CommentFillSign;
    p.accessibility = true;
    auto made = new_encryption(p, system_entropy);
    ASSERT_TRUE(made.has_value());
    // Creating and opening must be given the same id, so one array serves all three calls.
    const std::array<std::uint8_t, 16> id{};
    auto handler = dovel_crypt::create(*made, id);
    EXPECT_EQ(handler.dict().p, -3100);
    auto as_user = dovel_crypt::SecurityHandler::open(handler.dict(), id, "user");
    ASSERT_TRUE(as_user.has_value());
    OpenedPermissions opened = as_user->permissions();
    EXPECT_FALSE(opened->owner);
    EXPECT_TRUE(may_print(opened));
    EXPECT_TRUE(may_comment(opened));
    EXPECT_FALSE(may_modify(opened));
    EXPECT_FALSE(may_copy(opened));
    EXPECT_TRUE(restricted(opened));
    // The same dictionary opened with the other password gives owner rights, which lift the
    // restrictions although the stored word has not changed.
    auto as_owner = dovel_crypt::SecurityHandler::open(handler.dict(), id, "owner");
    ASSERT_TRUE(as_owner.has_value());
    EXPECT_FALSE(restricted(as_owner->permissions()));
}

// With no permissions password the stored word grants everything, yet opening with the open
// password must not confer ownership.
TEST(NewEncryption, OpenPasswordAloneRestrictsNothing) {
    auto made = new_encryption(request("user", {}, Compatibility::Rc4_128), system_entropy);
    ASSERT_TRUE(made.has_value());
    const std::array<std::uint8_t, 16> id{};
    auto handler = dovel_crypt::create(*made, id);
    EXPECT_EQ(handler.dict().p, -4);
    // The random permissions password is not the open password.
    auto as_user = dovel_crypt::SecurityHandler::open(handler.dict(), id, "user");
    ASSERT_TRUE(as_user.has_value());
    EXPECT_FALSE(as_user->permissions().owner);
}

}  // namespace

namespace {

TEST(DocumentPermissions, EditorlessDocumentsAllowOnlyCopyingAndPrintingWhenUnencrypted) {
    // A default document has no editor and isn't marked encrypted, so allows() takes its branch
    // for editorless documents.
    dovel_engine::document::Document doc;
    EXPECT_TRUE(allows(doc, Action::Copy));
    EXPECT_TRUE(allows(doc, Action::Print));
    EXPECT_FALSE(allows(doc, Action::Modify));
    EXPECT_FALSE(allows(doc, Action::Assemble));
    // Changing just this flag withdraws copying and printing, which shows that the branch depends
    // on it.
    doc.info_for_change().encrypted = true;
    EXPECT_FALSE(allows(doc, Action::Copy));
    EXPECT_FALSE(allows(doc, Action::Print));
}

TEST(DocumentPermissions, OpenedPermissionsDecide) {
    auto cos = dovel_cos::document::Document(std::make_shared<const std::vector<std::uint8_t>>());
    // A COS document with no security handler yields absent permissions, the state the predicates
    // treat as unencrypted.
    EXPECT_FALSE(opened_permissions(cos).has_value());
    Protection p = request("user", "owner", Compatibility::Rc4_128);
    p.printing = Printing::High;
    auto made = new_encryption(p, system_entropy);
    ASSERT_TRUE(made.has_value());
    const std::array<std::uint8_t, 16> id{};
    auto handler = dovel_crypt::create(*made, id);
    // Opened with the user password on purpose: owner rights would allow every action and hide the
    // effect of the bits.
    auto as_user = dovel_crypt::SecurityHandler::open(handler.dict(), id, "user");
    ASSERT_TRUE(as_user.has_value());
    // The handler is attached before the editor is built from cos, since allows() reads the
    // permissions through the editor's own document.
    cos.security = std::make_shared<const dovel_crypt::SecurityHandler>(std::move(*as_user));
    dovel_engine::document::Document doc;
    doc.editor.emplace(cos, cos.file.vector(), dovel_engine::history::Keys{});
    // The word holds just the two print bits, so printing passes and copying fails. Extraction
    // fails with it, as it needs the copy bit as well as the assemble bit.
    EXPECT_TRUE(allows(doc, Action::Print));
    EXPECT_FALSE(allows(doc, Action::Copy));
    EXPECT_FALSE(allows(doc, Action::Extract));
}

}  // namespace
