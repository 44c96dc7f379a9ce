// New encryption: the values written, their determinism, round trips with
// both passwords, and the refusal of passwords a method would weaken.
#include "crypt/create.h"

#include <gtest/gtest.h>

#include "crypt/test_support.h"

namespace dovel_crypt {
namespace {

using test::bytes_of;
using test::hex;
using test::to_hex;

const auto kId = hex("00112233445566778899aabbccddeeff");
// A fixed seed keeps every run the same. Its bytes are all different (1, 14, 27 and so on), so a
// mix-up of positions would change the derived values.
const std::array<std::uint8_t, 32> kSeed = [] {
    std::array<std::uint8_t, 32> s;
    for (int k = 0; k < 32; ++k) s[k] = static_cast<std::uint8_t>(k * 13 + 1);
    return s;
}();

// The tests that loop over this cover both ways of making a handler; a new method has to be added
// here to be covered.
constexpr EncryptionMethod kAll[] = {EncryptionMethod::Rc4_40, EncryptionMethod::Rc4_128,
                                     EncryptionMethod::Aes128, EncryptionMethod::Aes256};

// Goes through NewEncryption::make, the only way to get a request, so the passwords given here
// must pass validation.
SecurityHandler make(EncryptionMethod m, std::string_view user, std::string_view owner,
                     std::int32_t p = 0, bool metadata = true) {
    auto request = NewEncryption::make(kSeed, user, owner, p, m, metadata);
    // The message is evaluated only when the check fails, so error() is not called on a request
    // that holds a value.
    EXPECT_TRUE(request) << request.error().message();
    return create(*request, kId);
}

// Every case asks for unencrypted metadata, to show which methods honour that and which override
// it.
TEST(Create, DictionaryValues) {
    struct Case {
        EncryptionMethod m;
        int v, r, length;
        std::size_t key;
    };
    for (const Case& c : {Case{EncryptionMethod::Rc4_40, 1, 2, 40, 5},
                          Case{EncryptionMethod::Rc4_128, 2, 3, 128, 16},
                          Case{EncryptionMethod::Aes128, 4, 4, 128, 16},
                          Case{EncryptionMethod::Aes256, 5, 6, 256, 32}}) {
        const SecurityHandler h = make(c.m, "user", "owner", 0, false);
        const EncryptDict& d = h.dict();
        EXPECT_EQ(d.filter, "Standard");
        EXPECT_EQ(d.v, c.v);
        EXPECT_EQ(d.r, c.r);
        EXPECT_EQ(d.length, c.length);
        // No permission was requested, so only the reserved bits remain: 0xFFFFF0C0.
        EXPECT_EQ(d.p, -3904);
        EXPECT_EQ(h.file_key().size(), c.key);
        EXPECT_FALSE(h.user_only());
        EXPECT_TRUE(d.eff.empty());
        // V 4 and 5 are the AES methods, the ones with a crypt filter.
        const bool aes = c.v >= 4;
        EXPECT_EQ(d.encrypt_metadata, !aes);  // forced true for RC4
        EXPECT_EQ(d.crypt_filters.size(), aes ? 1u : 0u);
        EXPECT_EQ(d.stmf, aes ? "StdCF" : "Identity");
        // For AES-256 these are a 32-byte hash and two 8-byte salts; for the other methods a
        // 32-byte value.
        EXPECT_EQ(d.o.size(), aes && c.v == 5 ? 48u : 32u);
        EXPECT_EQ(d.u.size(), aes && c.v == 5 ? 48u : 32u);
        EXPECT_EQ(d.oe.size(), c.v == 5 ? 32u : 0u);
        EXPECT_EQ(d.perms.size(), c.v == 5 ? 16u : 0u);
        // Revision 3 computes just the first 16 bytes of /U. The rest is filler, pinned to zeros
        // here so that the output stays repeatable.
        if (c.r == 3) {
            EXPECT_EQ(std::vector<std::uint8_t>(d.u.begin() + 16, d.u.end()),
                      std::vector<std::uint8_t>(16, 0));
        }
    }
}

TEST(Create, PermissionWord) {
    EXPECT_EQ(permission_word(0), -3904);
    // Every bit requested gives 0xFFFFFFFC: all grants and reserved bits, with the two lowest bits
    // clear.
    EXPECT_EQ(permission_word(-1), -4);
    // 0xFFFFF0C0 with 0x324 added is 0xFFFFF3E4.
    EXPECT_EQ(permission_word(0x324), -3100);
    EXPECT_EQ(permission_word(0x3), -3904);  // bits 1 and 2 never set
}

TEST(Create, SameSeedSameValues) {
    // Only AES-256 takes its key and salts from the seed; for the other methods this shows that
    // passwords, permissions and identifier settle everything.
    for (EncryptionMethod m : kAll) {
        const SecurityHandler a = make(m, "user", "owner");
        const SecurityHandler b = make(m, "user", "owner");
        EXPECT_EQ(a.dict(), b.dict());
        EXPECT_EQ(to_hex(a.file_key()), to_hex(b.file_key()));
    }
    std::array<std::uint8_t, 32> other = kSeed;
    // A single flipped bit must be enough to change the identifier.
    other[0] ^= 1;
    EXPECT_NE(file_id(kSeed), file_id(other));
    // A shorter expansion is a prefix of the longer one, so the 16-byte identifier equals the
    // first half of the full digest.
    const SecureBytes full = expand(kSeed, kFileIdLabel, 32);
    EXPECT_EQ(to_hex(file_id(kSeed)), to_hex(std::span(full).first(16)));
}

TEST(Create, OpensWithBothPasswords) {
    for (EncryptionMethod m : kAll) {
        const SecurityHandler made = make(m, "user", "owner", 0x4);
        auto user = SecurityHandler::open(made.dict(), kId, "user");
        ASSERT_TRUE(user) << static_cast<int>(m);
        // The opened handler has only the dictionary, the identifier and the password to work
        // from, so equal keys show that the dictionary is complete.
        EXPECT_EQ(to_hex(user->file_key()), to_hex(made.file_key()));
        EXPECT_EQ(user->permissions().owner, false);
        EXPECT_EQ(user->permissions().bits, permission_word(0x4));
        auto owner = SecurityHandler::open(made.dict(), kId, "owner");
        ASSERT_TRUE(owner) << static_cast<int>(m);
        // The owner password reaches the same key by another route: through the user password
        // recovered from /O, or for AES-256 by decrypting /OE.
        EXPECT_EQ(to_hex(owner->file_key()), to_hex(made.file_key()));
        EXPECT_TRUE(owner->permissions().owner);
        // The user password is not empty here, so the empty one must fail both as user and as
        // owner.
        EXPECT_EQ(SecurityHandler::open(made.dict(), kId, "").error().kind(),
                  CryptError::WrongPassword);
        // Data encrypted by the new handler decrypts under the opened one.
        const auto data = bytes_of("stream data");
        // The same object and generation numbers are passed on both sides, because the methods
        // before AES-256 mix them into the key of each stream.
        const auto enc = made.encrypt_stream(4, 0, data, DataKind::stream());
        EXPECT_EQ(user->decrypt_stream(4, 0, enc, DataKind::stream()), data);
    }
}

TEST(Create, EncryptMetadataFalseEntersTheKey) {
    const SecurityHandler with = make(EncryptionMethod::Aes128, "user", "owner", 0, true);
    const SecurityHandler without = make(EncryptionMethod::Aes128, "user", "owner", 0, false);
    // Seed, passwords and permissions are the same, so the flag alone accounts for the different
    // keys.
    EXPECT_NE(to_hex(with.file_key()), to_hex(without.file_key()));
    EXPECT_TRUE(SecurityHandler::open(without.dict(), kId, "user"));
    // With AES-256 the key comes from the seed alone; the flag is recorded in the /Perms block,
    // and the document must still open with the right permissions.
    const SecurityHandler r6 = make(EncryptionMethod::Aes256, "user", "owner", 0, false);
    EXPECT_EQ(SecurityHandler::open(r6.dict(), kId, "user")->permissions().bits, -3904);
}

TEST(Create, NoOwnerPasswordNeedsTheUserPasswordForEverything) {
    // Without an owner password, /O (and /OE) come from the user password:
    // the empty password opens nothing, the user password gives owner rights.
    for (EncryptionMethod m : kAll) {
        const SecurityHandler made = make(m, "secret", "", 0);
        // No password and an empty password are tried separately, as open takes an optional value.
        EXPECT_EQ(SecurityHandler::open(made.dict(), kId, std::nullopt).error().kind(),
                  CryptError::WrongPassword)
            << static_cast<int>(m);
        EXPECT_EQ(SecurityHandler::open(made.dict(), kId, "").error().kind(),
                  CryptError::WrongPassword);
        auto opened = SecurityHandler::open(made.dict(), kId, "secret");
        ASSERT_TRUE(opened);
        // The same text matches /U as well as /O, and owner rights must win.
        EXPECT_TRUE(opened->permissions().owner) << static_cast<int>(m);
    }
}

// The reverse case: anyone can open the document, but without owner rights, which still need the
// owner password.
TEST(Create, EmptyUserPasswordOpensWithoutPassword) {
    for (EncryptionMethod m : kAll) {
        const SecurityHandler made = make(m, "", "owner", 0);
        auto opened = SecurityHandler::open(made.dict(), kId, std::nullopt);
        ASSERT_TRUE(opened);
        EXPECT_FALSE(opened->permissions().owner);
        EXPECT_TRUE(SecurityHandler::open(made.dict(), kId, "owner")->permissions().owner);
    }
}

// SASLprep turns the feminine ordinal sign into "a" and drops the soft hyphen, so the owner
// password set here is the same as plain "SaSLprep".
TEST(Create, UnicodePasswordsForAes256) {
    const SecurityHandler made =
        make(EncryptionMethod::Aes256, "p\u00E4ssw\u00F6rt", "S\u00AASL\u00ADprep");
    EXPECT_TRUE(SecurityHandler::open(made.dict(), kId, "p\u00E4ssw\u00F6rt"));
    auto owner = SecurityHandler::open(made.dict(), kId, "SaSLprep");
    ASSERT_TRUE(owner);
    EXPECT_TRUE(owner->permissions().owner);
}

TEST(Validation, RefusesPasswordsAMethodWouldWeaken) {
    struct Case {
        EncryptionMethod m;
        const char* user;
        const char* owner;
        const char* message;  // nullptr: accepted
    };
    const char* kNone = "enter a password to open the document, a permissions password, or both";
    const char* kSame = "the open password and the permissions password must be different";
    const char* kAscii =
        "this compatibility level supports only plain ASCII passwords; use AES-256 (Acrobat X and "
        "later)";
    const char* kEmpty =
        "passwords can't be empty or made only of characters that passwords ignore, such as soft "
        "hyphens";
    const char* kSameBytes =
        "the open password and the permissions password must be different (PDF readers treat "
        "these two as the same password)";
    // 33 characters that differ only in the last. The older methods keep 32 bytes, so the two
    // become one password; AES-256 keeps all 33 and accepts them.
    const std::string long_a = std::string(32, 'a') + "1";
    const std::string long_b = std::string(32, 'a') + "2";
    // Some rows also pin the order of the checks. Two empty passwords are identical too, yet are
    // reported as missing; a lone soft hyphen under RC4 is reported as not ASCII, not as empty.
    for (const Case& c : {
             Case{EncryptionMethod::Aes256, "", "", kNone},
             Case{EncryptionMethod::Rc4_128, "same", "same", kSame},
             // A password made only of characters outside PDFDocEncoding
             // would silently become the empty password.
             Case{EncryptionMethod::Rc4_40, "\u4E2D\u6587", "owner", kAscii},
             Case{EncryptionMethod::Aes128, "user", "\u4E2D", kAscii},
             Case{EncryptionMethod::Rc4_128, "caf\u00E9", "owner", kAscii},
             Case{EncryptionMethod::Aes256, "caf\u00E9", "owner", nullptr},
             Case{EncryptionMethod::Aes256, "\u00AD\u00AD", "owner", kEmpty},
             Case{EncryptionMethod::Aes256, "user", "\u00AD", kEmpty},
             Case{EncryptionMethod::Rc4_128, "\u00AD", "owner", kAscii},
             Case{EncryptionMethod::Rc4_128, long_a.c_str(), long_b.c_str(), kSameBytes},
             Case{EncryptionMethod::Aes256, long_a.c_str(), long_b.c_str(), nullptr},
             Case{EncryptionMethod::Aes256, "x\u00ADy", "xy", kSameBytes},
             Case{EncryptionMethod::Rc4_40, "user", "", nullptr},
             Case{EncryptionMethod::Rc4_40, "", "owner", nullptr},
         }) {
        auto request = NewEncryption::make(kSeed, c.user, c.owner, 0, c.m, true);
        if (c.message == nullptr) {
            EXPECT_TRUE(request) << c.user << " / " << c.owner;
        } else {
            // ASSERT ends the test here, since reading error() from an accepted request would be
            // undefined.
            ASSERT_FALSE(request) << c.user << " / " << c.owner;
            EXPECT_EQ(request.error().message(), c.message) << c.user << " / " << c.owner;
        }
    }
}

TEST(Validation, EffectivePasswords) {
    // The Chinese character has no PDFDocEncoding byte and is dropped, which leaves the same 32
    // bytes of padding as the empty password. This is why validation refuses such text for the
    // older methods.
    EXPECT_EQ(to_hex(effective_password(EncryptionMethod::Rc4_40, "")),
              to_hex(effective_password(EncryptionMethod::Aes128, "\u4E2D")));
    EXPECT_EQ(effective_password(EncryptionMethod::Rc4_128, "ab").size(), 32u);
    // SASLprep adds no padding, so the length stays that of the prepared text.
    EXPECT_EQ(effective_password(EncryptionMethod::Aes256, "ab").size(), 2u);
    EXPECT_TRUE(effective_password(EncryptionMethod::Aes256, "\u00AD").empty());
}

}  // namespace
}  // namespace dovel_crypt
