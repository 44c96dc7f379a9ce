// Opening, methods, permissions and the per-object transform.
#include "crypt/handler.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "crypt/aes_cbc.h"
#include "crypt/create.h"
#include "crypt/keys_r4.h"
#include "crypt/password.h"
#include "crypt/test_support.h"

namespace dovel_crypt {
namespace handler_test {
namespace {

using test::bytes_of;
using test::hex;
using test::to_hex;

const auto kId = hex("2dcd90ec6c4c4f4adad53bf450e484d9");

// Values written by another PDF tool for user "user" and owner "owner".
EncryptDict r3() {
    EncryptDict d;
    d.filter = "Standard";
    d.v = 2, d.r = 3, d.length = 128, d.p = -4;
    d.o = hex("0ba3835f88f90388e74e54584125ce142be0de24c6b0d37746e075b891756671");
    d.u = hex("ca2fb89f014590f13805dd7e01302c9f0122456a91bae5134273a6db134c87c4");
    return d;
}
// User password empty, owner "owner", printing and changes refused.
EncryptDict r3_empty_user() {
    EncryptDict d = r3();
    d.p = -3376;
    d.o = hex("566fa873ee33c797cd3b904fdadf814afa34df9a38f6ed41b984e2c6da2aa6f5");
    d.u = hex("0efe23341e3de08c59a229b68023c9ba0122456a91bae5134273a6db134c87c4");
    return d;
}

SecurityHandler aes256_handler(std::string_view user, std::string_view owner, std::int32_t p = -4) {
    std::array<std::uint8_t, 32> seed{};
    seed[0] = 42;
    auto request = NewEncryption::make(seed, user, owner, p, EncryptionMethod::Aes256, true);
    EXPECT_TRUE(request);
    return create(*request, kId);
}

TEST(Open, ChecksNameAndRevisionFirst) {
    EncryptDict d = r3();
    d.filter = "Custom";
    EXPECT_EQ(SecurityHandler::open(d, kId, "user").error().message(),
              "unsupported security handler: /Filter /Custom");
    d.filter = "Bad\xFF";
    EXPECT_EQ(SecurityHandler::open(d, kId, "user").error().message(),
              "unsupported security handler: /Filter /Bad\xEF\xBF\xBD");
    for (int r : {0, 1, 7, -3}) {
        d = r3();
        d.r = r;
        EXPECT_EQ(SecurityHandler::open(d, kId, "user").error(),
                  CryptError::unsupported(fmt::format("revision {}", r)));
    }
    d = r3();
    d.filter.clear();  // no /Filter: Standard
    EXPECT_TRUE(SecurityHandler::open(d, kId, "user"));
}

TEST(Open, OwnerAndUserPasswordsOfRevision3) {
    auto owner = SecurityHandler::open(r3(), kId, "owner");
    ASSERT_TRUE(owner);
    EXPECT_FALSE(owner->user_only());
    EXPECT_TRUE(owner->permissions().owner);
    ASSERT_TRUE(owner->recovered_user_password());
    EXPECT_EQ(to_hex(*owner->recovered_user_password()), to_hex(bytes_of("user")));
    EXPECT_EQ(to_hex(owner->file_key()), "734df5b68a24a47551f227daf67441f7");

    auto user = SecurityHandler::open(r3(), kId, "user");
    ASSERT_TRUE(user);
    EXPECT_TRUE(user->user_only());
    EXPECT_FALSE(user->recovered_user_password());
    EXPECT_EQ(user->permissions(), (Permissions{3, -4, false}));

    for (std::optional<std::string_view> wrong :
         {std::optional<std::string_view>("nope"), std::optional<std::string_view>(""),
          std::optional<std::string_view>()})
        EXPECT_EQ(SecurityHandler::open(r3(), kId, wrong).error().message(),
                  "the password is incorrect");
}

TEST(Open, EmptyUserPasswordNeedsNoPassword) {
    auto none = SecurityHandler::open(r3_empty_user(), kId, std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->user_only());
    EXPECT_EQ(none->permissions(), (Permissions{3, -3376, false}));
    auto owner = SecurityHandler::open(r3_empty_user(), kId, "owner");
    ASSERT_TRUE(owner);
    EXPECT_TRUE(owner->permissions().owner);
    // The recovered user password is the empty one (all padding).
    ASSERT_TRUE(owner->recovered_user_password());
    EXPECT_TRUE(owner->recovered_user_password()->empty());
}

TEST(Open, EqualPasswordsGiveOwnerRights) {
    std::array<std::uint8_t, 32> seed{};
    // A request cannot have equal passwords; build the dictionary by hand
    // from a request with an empty owner password (made from the user's).
    auto request = NewEncryption::make(seed, "same", "", -4, EncryptionMethod::Rc4_128, true);
    ASSERT_TRUE(request);
    const SecurityHandler made = create(*request, kId);
    auto opened = SecurityHandler::open(made.dict(), kId, "same");
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->permissions().owner);
}

TEST(Open, PasswordOutsidePdfDocEncodingIsTriedAsRawBytes) {
    // A file whose user password was stored as raw UTF-8 bytes.
    const std::string text = "\u4E2D\u6587";
    EncryptDict d = r3();
    d.o = hex("0ba3835f88f90388e74e54584125ce142be0de24c6b0d37746e075b891756671");
    const SecureBytes key = file_key_r4(d, kId, bytes_of(text));
    d.u = u_value_r4(3, kId, key);
    auto opened = SecurityHandler::open(d, kId, text);
    ASSERT_TRUE(opened);
    EXPECT_EQ(to_hex(opened->file_key()), to_hex(key));
    // The same password without its CJK characters is the empty password.
    const SecureBytes empty_key = file_key_r4(d, kId, {});
    d.u = u_value_r4(3, kId, empty_key);
    EXPECT_TRUE(SecurityHandler::open(d, kId, text));
}

TEST(Open, Revision6Malformed) {
    SecurityHandler h = aes256_handler("user", "owner");
    EncryptDict d = h.dict();
    d.u.resize(47);
    EXPECT_EQ(SecurityHandler::open(d, kId, "user").error().message(),
              "malformed encryption dictionary: /O and /U must be 48 bytes for R5/R6");
    d = h.dict();
    d.o.clear();
    EXPECT_EQ(SecurityHandler::open(d, kId, "").error().kind(), CryptError::Malformed);
    // Owner matched with a short /OE: the error ends opening.
    d = h.dict();
    d.oe.resize(16);
    EXPECT_EQ(SecurityHandler::open(d, kId, "owner").error().message(),
              "malformed encryption dictionary: /OE or /UE must be 32 bytes");
    EXPECT_TRUE(SecurityHandler::open(d, kId, "user"));
}

TEST(Permissions, PermsBlockNarrowsBits) {
    // /Perms granting fewer bits than /P narrows them; a block without "adb"
    // leaves /P.
    SecurityHandler narrow = aes256_handler("user", "owner", 0x4);  // print only
    EncryptDict d = narrow.dict();
    const std::int32_t narrow_p = d.p;
    d.p = -4;  // /P claims everything
    auto opened = SecurityHandler::open(d, kId, "user");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->permissions().bits, narrow_p);
    EXPECT_EQ(opened->permissions().revision, 6);

    d.perms = hex("00112233445566778899aabbccddeeff");  // decrypts to garbage
    opened = SecurityHandler::open(d, kId, "user");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->permissions().bits, -4);
    d.perms.resize(15);
    opened = SecurityHandler::open(d, kId, "user");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->permissions().bits, -4);
}

TEST(MethodsTable, Lookups) {
    EncryptDict d;
    d.v = 4;
    d.crypt_filters = {{"StdCF", Method::AesV2}, {"Other", Method::Rc4}, {"StdCF", Method::Rc4}};
    d.stmf = "StdCF";
    d.strf = "Missing";
    const Methods m(d);
    EXPECT_EQ(m.get("StdCF"), Method::AesV2);  // first entry wins
    EXPECT_EQ(m.get("Other"), Method::Rc4);
    EXPECT_EQ(m.get("Identity"), Method::Identity);
    EXPECT_EQ(m.get(""), Method::Identity);
    EXPECT_EQ(m.get("Missing"), Method::Identity);
    EXPECT_EQ(m.streams(), Method::AesV2);
    EXPECT_EQ(m.strings(), Method::Identity);
    EXPECT_EQ(m.embedded_files(), Method::AesV2);  // /EFF empty: /StmF
    d.eff = "Other";
    EXPECT_EQ(Methods(d).embedded_files(), Method::Rc4);
    EXPECT_EQ(Methods(EncryptDict{}).streams(), Method::Identity);
}

TEST(MethodsTable, DecryptsAndRenumbering) {
    std::array<std::uint8_t, 32> seed{};
    auto aes256 =
        create(*NewEncryption::make(seed, "u", "o", -4, EncryptionMethod::Aes256, true), kId);
    EXPECT_TRUE(aes256.survives_renumbering());
    auto aes128 =
        create(*NewEncryption::make(seed, "u", "o", -4, EncryptionMethod::Aes128, true), kId);
    EXPECT_FALSE(aes128.survives_renumbering());

    // V 2 ignores /CF: RC4 throughout.
    EncryptDict d = r3();
    d.crypt_filters = {{"StdCF", Method::AesV3}};
    d.stmf = d.strf = "StdCF";
    auto rc4 = SecurityHandler::open(d, kId, "user");
    ASSERT_TRUE(rc4);
    EXPECT_FALSE(rc4->survives_renumbering());
    EXPECT_EQ(rc4->method_of(DataKind::stream()), Method::Rc4);
    EXPECT_TRUE(rc4->decrypts(DataKind::named("Identity")));

    // V 4 without /CF: strings and streams as stored.
    EncryptDict v4;
    v4.v = 4;
    EXPECT_FALSE(SecurityHandler::without_key(v4)->decrypts(DataKind::string()));
}

TEST(WithoutKey, EmbeddedFilesOnly) {
    EncryptDict d;
    d.v = 5, d.r = 6;
    d.crypt_filters = {{"StdCF", Method::AesV3}};
    d.eff = "StdCF";
    auto keyless = SecurityHandler::without_key(d);
    ASSERT_TRUE(keyless);
    EXPECT_FALSE(keyless->has_key());
    EXPECT_TRUE(keyless->user_only());
    EXPECT_TRUE(keyless->decrypts(DataKind::embedded_file()));
    EXPECT_FALSE(keyless->decrypts(DataKind::stream()));
    // Keyless: everything passes unchanged, whatever the method.
    EXPECT_EQ(keyless->apply(Method::AesV3, 1, 0, bytes_of("data"), false), bytes_of("data"));
    EXPECT_EQ(keyless->apply(Method::Rc4, 1, 0, bytes_of("data"), true), bytes_of("data"));
    EXPECT_EQ(keyless->permissions(), (Permissions{6, -1, false}));

    d.stmf = "StdCF";
    EXPECT_FALSE(SecurityHandler::without_key(d));
    d.stmf = "Identity";
    d.v = 3;
    EXPECT_FALSE(SecurityHandler::without_key(d));
}

TEST(ObjectKey, Lengths) {
    auto h40 =
        SecurityHandler::open(create(*NewEncryption::make(std::array<std::uint8_t, 32>{}, "u", "o",
                                                          -4, EncryptionMethod::Rc4_40, true),
                                     kId)
                                  .dict(),
                              kId, "u");
    ASSERT_TRUE(h40);
    EXPECT_EQ(h40->object_key(Method::Rc4, 7, 0).size(), 10u);
    EXPECT_EQ(h40->object_key(Method::AesV2, 7, 0).size(), 10u);
    // Objects above 2^24 share keys with their value modulo 2^24.
    EXPECT_EQ(h40->object_key(Method::Rc4, 7 + (1u << 24), 0), h40->object_key(Method::Rc4, 7, 0));

    // V 4 with an RC4 filter and a 5-byte key: the key is zero-extended to 16.
    EncryptDict d = h40->dict();
    d.v = 4;
    d.crypt_filters = {{"StdCF", Method::Rc4}};
    d.stmf = d.strf = "StdCF";
    auto h = SecurityHandler::open(d, kId, "u");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->object_key(Method::Rc4, 7, 0).size(), 16u);

    SecurityHandler h256 = aes256_handler("u", "o");
    EXPECT_EQ(to_hex(h256.object_key(Method::AesV3, 7, 0)), to_hex(h256.file_key()));
    EXPECT_EQ(h256.object_key(Method::AesV2, 7, 0).size(), 16u);
}

TEST(Apply, AesEdgeCases) {
    SecurityHandler h = aes256_handler("u", "o");
    for (std::size_t n : {0u, 1u, 15u, 16u})
        EXPECT_TRUE(h.apply(Method::AesV3, 1, 0, std::vector<std::uint8_t>(n, 1), false).empty())
            << n;
    // Empty data encrypts to the IV and one block of padding.
    const auto empty = h.apply(Method::AesV3, 1, 0, {}, true);
    EXPECT_EQ(empty.size(), 32u);
    EXPECT_TRUE(h.apply(Method::AesV3, 1, 0, empty, false).empty());
    // The same content in the same object encrypts to the same bytes; in
    // another object (also one differing only above 2^24) it differs.
    const auto a = h.apply(Method::AesV3, 5, 0, bytes_of("secret"), true);
    EXPECT_EQ(a, h.apply(Method::AesV3, 5, 0, bytes_of("secret"), true));
    EXPECT_NE(a, h.apply(Method::AesV3, 6, 0, bytes_of("secret"), true));
    EXPECT_NE(a, h.apply(Method::AesV3, 5 + (1u << 24), 0, bytes_of("secret"), true));
    EXPECT_EQ(h.apply(Method::AesV3, 5, 0, a, false), bytes_of("secret"));
    // IV plus 20 bytes: one block decrypted, the last 4 ignored.
    auto extra = a;
    extra.resize(16 + 16 + 4, 0);
    EXPECT_EQ(h.apply(Method::AesV3, 5, 0, extra, false).size(), 6u);
    // Damaged padding: the block is returned whole.
    auto damaged = a;
    damaged[20] ^= 1;
    EXPECT_EQ(h.apply(Method::AesV3, 5, 0, damaged, false).size() % 16, 0u);
}

TEST(Apply, MethodsRoundTrip) {
    SecurityHandler h = aes256_handler("u", "o");
    const auto data = bytes_of("BT /F1 12 Tf (Hello) Tj ET");
    for (Method m : {Method::Rc4, Method::AesV2, Method::AesV3, static_cast<Method>(9)}) {
        const auto enc = h.apply(m, 3, 1, data, true);
        EXPECT_NE(enc, data);
        EXPECT_EQ(h.apply(m, 3, 1, enc, false), data) << static_cast<int>(m);
        // Per-object keys, except AES-256, which uses the file key.
        if (m != Method::AesV3) {
            EXPECT_NE(h.apply(m, 3, 2, enc, false), data) << static_cast<int>(m);
        }
    }
    // A method value above 3 is RC4.
    EXPECT_EQ(h.apply(static_cast<Method>(9), 3, 1, data, true),
              h.apply(Method::Rc4, 3, 1, data, true));
    EXPECT_EQ(h.apply(Method::Identity, 3, 1, data, true), data);
    EXPECT_EQ(h.decrypt_string(3, 1, h.encrypt_string(3, 1, data)), data);
    EXPECT_EQ(h.decrypt_stream(3, 1, h.encrypt_stream(3, 1, data, DataKind::stream()),
                               DataKind::stream()),
              data);
}

}  // namespace
}  // namespace handler_test
}  // namespace dovel_crypt

namespace dovel_crypt {
namespace handler_test {
namespace {

// Values of every length, short and long, for every revision: opening gives
// a result or an error and never reads outside the values.
TEST(Open, AnyValueLengths) {
    std::array<std::uint8_t, 32> seed{};
    auto request = NewEncryption::make(seed, "u", "o", -4, EncryptionMethod::Aes256, true);
    const EncryptDict r6 = create(*request, kId).dict();
    for (int r = 2; r <= 6; ++r) {
        for (std::size_t n : {0u, 1u, 15u, 16u, 31u, 32u, 33u, 47u, 48u, 49u, 200u}) {
            EncryptDict d = r6;
            d.r = r;
            d.v = r >= 5 ? 5 : r == 4 ? 4 : 2;
            d.length = r == 4 ? 40 : 4096;
            d.o.resize(n, 7);
            d.u.resize(n, 9);
            auto opened = SecurityHandler::open(d, kId, "u");
            if (r >= 5 && n < 48) {
                ASSERT_FALSE(opened);
                EXPECT_EQ(opened.error().kind(), CryptError::Malformed);
            }
            d = r6;
            d.oe.resize(n);
            d.ue.resize(n);
            d.perms.resize(n);
            opened = SecurityHandler::open(d, kId, "u");
            EXPECT_EQ(opened.has_value(), n >= 32) << n;
            if (opened) opened->permissions();
        }
    }
}

}  // namespace
}  // namespace handler_test
}  // namespace dovel_crypt
