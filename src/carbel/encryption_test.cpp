/*
 * Checks decryption from single crypt filters up to whole encrypted files. The first tests call
 * the filters and PasswordAlgorithm directly, on small byte strings and on documents put together
 * in memory by with_encrypt. The CarbelEncryptedFiles tests build a plain PDF, have qpdf encrypt
 * it and load the result with various passwords; they skip when qpdf is not found. The last test
 * sets up an EncryptionState by hand to reach filter selection and the streams that decryption
 * must leave alone.
 */
#include "carbel/encryption.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "carbel/encryption/algorithms.h"
#include "carbel/reader.h"
#include "carbel/test_support.h"
#include "crypt/aes_cbc.h"
#include "crypt/digest.h"
#include "testing/corpus.h"

namespace carbel::encryption {
namespace {

using namespace crypt_filters;
using carbel::testing::bytes;
using object::Dictionary;
using object::Object;
using D = DecryptionError;

Bytes b(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(CarbelCryptFilters, Aes) {
    Aes128CryptFilter aes128;
    Aes256CryptFilter aes256;
    const Bytes k16(16, 7), k32(32, 9);
    // Sixteen bytes are an IV with no blocks after it, which counts as empty plaintext and not as
    // an error.
    EXPECT_TRUE(aes128.decrypt(k16, Bytes(16, 1))->empty());
    EXPECT_EQ(aes128.decrypt(k16, Bytes(20, 1)).error(), D::InvalidCipherTextLength);
    EXPECT_EQ(aes128.decrypt(k32, Bytes(32, 1)).error(), D::InvalidKeyLength);
    EXPECT_EQ(aes128.encrypt(k32, Bytes(3, 1)).error(), D::InvalidKeyLength);
    // 0 and 17 lie just outside the valid pad range of 1 to 16. The block is encrypted with the
    // bare cipher, because the filter's own encrypt would append a valid pad after it.
    for (std::uint8_t last : {0, 17}) {
        Bytes block(16, last);
        Bytes data(16, 0);  // IV
        Bytes enc(16);
        dovel_crypt::aes_cbc::Cipher c(k16);
        c.encrypt(data.data(), block.data(), enc.data(), 16);
        data.insert(data.end(), enc.begin(), enc.end());
        EXPECT_EQ(aes128.decrypt(k16, data).error(), D::Padding) << int(last);
    }
    // The sizes sit around the block boundary: 15 bytes give 32 (IV and one block), while 16 give
    // 48, since a full block gains a whole block of padding.
    for (std::size_t n : {0u, 15u, 16u, 17u}) {
        const Bytes plain(n, 'p');
        auto e128 = aes128.encrypt(k16, plain);
        ASSERT_TRUE(e128);
        EXPECT_EQ(e128->size(), 16 + 16 * (n / 16 + 1));
        EXPECT_EQ(*aes128.decrypt(k16, *e128), plain);
        auto e256 = aes256.encrypt(k32, plain);
        EXPECT_EQ(*aes256.decrypt(k32, *e256), plain);
    }
    // The object id plays no part in the AES-256 key.
    EXPECT_EQ(aes256.compute_key(k32, {5, 0}), k32);
}

TEST(CarbelCryptFilters, ObjectKeys) {
    const Bytes file_key(5, 0x11);
    dovel_crypt::digest::Hasher h;
    h.start(dovel_crypt::digest::Algo::Md5);
    h.add(file_key);
    // The id 1234567 0 as object_key hashes it: 0x12D687 with the low byte first, then two zero
    // bytes for the generation.
    const std::uint8_t tail[5] = {0x87, 0xD6, 0x12, 0x00, 0x00};
    h.add(tail, 5);
    std::uint8_t digest[16];
    h.finish(digest);
    // Five file key bytes plus five make 10, so only the first 10 digest bytes are used.
    EXPECT_EQ(Rc4CryptFilter().compute_key(file_key, {1234567, 0}), Bytes(digest, digest + 10));
    // Adding 1 << 24 changes only the number's fourth byte, which is not hashed, so the key stays
    // the same.
    EXPECT_EQ(Rc4CryptFilter().compute_key(file_key, {1234567 + (1u << 24), 0}), Bytes(digest, digest + 10));
    EXPECT_EQ(Aes128CryptFilter().compute_key(file_key, {1, 0}).size(), 10u);
    // 16 plus 5 would be 21, more than the digest holds, so the size stops at 16.
    EXPECT_EQ(Aes128CryptFilter().compute_key(Bytes(16, 1), {1, 0}).size(), 16u);
    EXPECT_EQ(*IdentityCryptFilter().decrypt(Bytes(3, 1), b("abc")), b("abc"));
    const Bytes key(10, 3);
    EXPECT_EQ(*Rc4CryptFilter().decrypt(key, *Rc4CryptFilter().encrypt(key, b("hello"))), b("hello"));
    EXPECT_EQ(IdentityCryptFilter().method(), "Identity");
    EXPECT_EQ(Aes256CryptFilter().method(), "AESV3");
}

// Builds a document without a file around it: the entries become object 9 0, which the trailer's
// Encrypt refers to. The ID text is parsed inside a dictionary of its own, so a caller can pass an
// array or something malformed, such as a reference.
document::Document with_encrypt(std::string_view entries, std::string_view trailer_id = "[(0123456789abcdef) (x)]") {
    document::Document d;
    std::string text = "<< " + std::string(entries) + " >>";
    std::uint64_t budget = 1000;
    Dictionary dict;
    parser::Parser p(bytes(text));
    EXPECT_EQ(p.dictionary(100, budget, dict), parser::Status::Ok) << text;
    d.objects[{9, 0}] = Object(std::move(dict));
    d.trailer.insert("Encrypt", Object(ObjectId{9, 0}));
    std::string id(trailer_id);
    Dictionary t;
    std::string ttext = "<< /ID " + id + " >>";
    parser::Parser q(bytes(ttext));
    EXPECT_EQ(q.dictionary(100, budget, t), parser::Status::Ok);
    d.trailer.insert("ID", *t.find("ID"));
    return d;
}

// A value that is not a string gives a marker text, so a failed comparison shows what happened
// instead of reading an empty optional.
std::string text_of(const Object& o) {
    auto s = o.as_str();
    return s ? carbel::testing::text(*s) : std::string("<not a string>");
}

// A PDF hex string of n bytes, each 0xAA, as two digits make one byte: str(2) is <AAAA>.
std::string str(std::size_t n) { return "<" + std::string(2 * n, 'A') + ">"; }

TEST(CarbelAlgorithms, DictionaryRules) {
    using algorithms::PasswordAlgorithm;
    // Supplies valid 32-byte O and U strings, so that each case below fails only through the
    // entries it adds.
    const auto with = [&](std::string_view vr, std::string_view extra = "") {
        return with_encrypt(fmt::format("/Filter /Standard {} /O {} /U {} /P -4 {}", vr, str(32), str(32), extra));
    };
    EXPECT_TRUE(PasswordAlgorithm::try_from(with("/V 2 /R 3 /Length 72")));
    // 44 is not a whole number of bytes, 136 is above 128, and 128 is refused together with V 1.
    for (auto bad : {"/V 2 /R 3 /Length 44", "/V 2 /R 3 /Length 136", "/V 1 /R 2 /Length 128"})
        EXPECT_EQ(PasswordAlgorithm::try_from(with(bad)).error().decryption_error(), D::InvalidKeyLength) << bad;
    EXPECT_EQ(PasswordAlgorithm::try_from(with("/V 3 /R 3")).error().decryption_error(), D::InvalidVersion);
    EXPECT_EQ(PasswordAlgorithm::try_from(with("/V 6 /R 3")).error().decryption_error(), D::UnsupportedVersion);
    // 2.0 is a real and not an integer, so this surfaces as an object type error and not as a
    // DecryptionError.
    EXPECT_EQ(PasswordAlgorithm::try_from(with("/V 2 /R 3 /Length 2.0")).error().kind(), error::Error::Kind::ObjectType);
    EXPECT_EQ(PasswordAlgorithm::try_from(with("/V 2 /R 3 /EncryptMetadata 1")).error().decryption_error(), D::InvalidType);
    auto v4 = PasswordAlgorithm::try_from(with("/V 4 /R 4"));
    ASSERT_TRUE(v4);
    EXPECT_TRUE(v4->encrypt_metadata);
    const auto doc4 = with("/V 4 /R 4");
    // With no Length given, V 4 yields a 16-byte key.
    EXPECT_EQ(v4->compute_file_encryption_key(doc4, "")->size(), 16u);
    const auto doc2 = with("/V 2 /R 2 /Length 128");
    // Revision 2 uses 5 bytes even though Length asks for 128 bits.
    EXPECT_EQ(PasswordAlgorithm::try_from(doc2)->compute_file_encryption_key(doc2, "x")->size(), 5u);
    // The trailer's ID is a reference to an object the document lacks. Reading the dictionary
    // still succeeds; the fault shows only once the key is computed.
    const auto by_ref = with_encrypt(fmt::format("/Filter /Standard /V 2 /R 3 /O {} /U {} /P -4", str(32), str(32)), "5 0 R");
    EXPECT_EQ(PasswordAlgorithm::try_from(by_ref)->compute_file_encryption_key(by_ref, "").error(), D::InvalidType);

    // The revision 6 counterpart of with: O and U need 48 bytes, and OE and UE hold 32 each. Perms
    // is left to the caller so that one case can omit it.
    const auto r6 = [&](std::size_t u, std::string_view extra) {
        return with_encrypt(fmt::format("/Filter /Standard /V 5 /R 6 /O {} /U {} /OE {} /UE {} /P -4 {}", str(48), str(u),
                                        str(32), str(32), extra));
    };
    auto long_u = PasswordAlgorithm::try_from(r6(127, fmt::format("/Perms {}", str(16))));
    ASSERT_TRUE(long_u);
    // Of the 127 bytes given, only 48 are kept.
    EXPECT_EQ(long_u->user_value.size(), 48u);
    EXPECT_EQ(PasswordAlgorithm::try_from(r6(40, fmt::format("/Perms {}", str(16)))).error().decryption_error(),
              D::InvalidHashLength);
    EXPECT_EQ(PasswordAlgorithm::try_from(r6(48, "")).error().decryption_error(), D::InvalidCipherTextLength);
    const auto r6doc = r6(48, fmt::format("/Perms {}", str(16)));
    EXPECT_EQ(PasswordAlgorithm::try_from(r6doc)->authenticate_user_password_r4(r6doc, b("")).error(), D::InvalidRevision);
    // The filler strings are no real hash, so the password fails as incorrect and not as a
    // malformed dictionary.
    EXPECT_EQ(PasswordAlgorithm::try_from(r6doc)->compute_file_encryption_key(r6doc, "x").error(), D::IncorrectPassword);
}

// Files encrypted by qpdf from one plain file.
class CarbelEncryptedFiles : public ::testing::Test {
protected:
    // The page carries a direct string and one nested in a dictionary inside an array, so the
    // tests can see that decryption reaches both. The content stream's Length of 17 takes in both
    // newlines after the S, which the later comparison expects.
    static std::string plain() {
        carbel::testing::FileMaker f;
        f.add(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 5 0 R >>");
        f.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        f.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /Info [(secret text) << /S (inner) >>] >>");
        f.add(4, "<< /Length 17 >>\nstream\n0 0 m 10 10 l S\n\nendstream");
        f.add(5, "<< /Type /Metadata /Subtype /XML /Length 9 >>\nstream\n<x:meta/>\nendstream");
        return f.build();
    }
    // Gives nothing when qpdf is absent or leaves no output file, and callers treat that as a
    // reason to skip.
    static std::optional<std::string> encrypt(const std::vector<std::string>& how, const std::string& in = plain()) {
        if (!dovel_testing::have_tool("qpdf")) return std::nullopt;
        dovel_testing::TempDir dir;
        dovel_testing::write_file(dir / "in.pdf", in.data(), in.size());
        // Without --allow-weak-crypto qpdf may refuse to write RC4 files. Uncompressed streams let
        // the tests compare content directly.
        std::vector<std::string> argv{"qpdf", "--allow-weak-crypto", "--stream-data=uncompress"};
        argv.insert(argv.end(), how.begin(), how.end());
        argv.push_back((dir / "in.pdf").string());
        argv.push_back((dir / "out.pdf").string());
        auto run = dovel_testing::run_tool(argv);
        // qpdf exits with 3 when it succeeded with warnings, so that counts as success too.
        EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 3) << run.err;
        auto out = dovel_testing::read_file(dir / "out.pdf");
        if (!out) return std::nullopt;
        return std::string(out->begin(), out->end());
    }
    static object::Result<document::Document> load(const std::string& file, std::optional<std::string> password) {
        reader::ReadOptions o;
        o.decode_limit = reader::kInspectionDecodeLimit;
        o.password = std::move(password);
        return document::Document::load_mem_with_options(bytes(file), o);
    }
    // The load from shared file bytes, whose streams keep ranges of them
    // until they are decrypted.
    static object::Result<document::Document> load_shared(const std::string& file, std::optional<std::string> password) {
        reader::ReadOptions o;
        o.decode_limit = reader::kInspectionDecodeLimit;
        o.password = std::move(password);
        return document::Document::load_mem_with_options(
            std::make_shared<const std::vector<std::uint8_t>>(file.begin(), file.end()), o);
    }
    // Finds the page by its type, as object numbers in qpdf's output need not match those in
    // plain(). The reference points into the document, which must outlive it; without a page it
    // refers to a static empty object.
    static const Object& info(const document::Document& d) {
        for (const auto& [id, obj] : d.objects)
            if (auto* dict = obj.get_if<Dictionary>())
                if (dict->has_type("Page")) return *dict->find("Info");
        static Object none;
        return none;
    }
};

// Loads each kind of file with the user password, the owner password, a wrong one and none. Each
// load from shared bytes must give the same objects as its plain counterpart.
TEST_F(CarbelEncryptedFiles, EveryRevisionWithBothPasswords) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> kinds = {
        {"R2", {"--encrypt", "user", "owner", "40", "--"}},
        {"R3", {"--encrypt", "user", "owner", "128", "--use-aes=n", "--"}},
        {"R4", {"--encrypt", "user", "owner", "128", "--use-aes=y", "--"}},
        {"R4 object streams", {"--object-streams=generate", "--encrypt", "user", "owner", "128", "--use-aes=y", "--"}},
        {"R5", {"--encrypt", "user", "owner", "256", "--force-R5", "--"}},
        {"R6", {"--encrypt", "user", "owner", "256", "--"}},
        {"R6 object streams", {"--object-streams=generate", "--encrypt", "user", "owner", "256", "--"}},
        {"R3 non-ASCII", {"--encrypt", "p\xC3\xA4ss", "owner", "128", "--use-aes=n", "--"}},
        {"R6 non-ASCII", {"--encrypt", "p\xC3\xA4ss", "owner", "256", "--"}},
    };
    for (const auto& [name, how] : kinds) {
        auto file = encrypt(how);
        if (!file) GTEST_SKIP() << "qpdf not found; skipping the encrypted-file tests";
        // The user password follows --encrypt, so it is at index 1, or at index 2 when the object
        // stream option comes first.
        const std::string user = how[how[0] == "--encrypt" ? 1 : 2];
        auto by_user = load(*file, user);
        ASSERT_TRUE(by_user) << name << ": " << by_user.error().debug();
        const Object& i = info(*by_user);
        const auto* arr = i.get_if<object::Array>();
        ASSERT_TRUE(arr) << name;
        EXPECT_EQ(text_of((*arr)[0]), "secret text") << name;
        EXPECT_EQ(text_of(*(*arr)[1].get_if<Dictionary>()->find("S")), "inner") << name;
        // A decrypted document no longer looks encrypted: the trailer entry and the encryption
        // dictionary are gone, and only encryption_state still records the dictionary's id.
        EXPECT_FALSE(by_user->trailer.has("Encrypt")) << name;
        ASSERT_TRUE(by_user->encryption_state) << name;
        ASSERT_TRUE(by_user->encryption_state->encrypt_object) << name;
        EXPECT_FALSE(by_user->objects.contains(*by_user->encryption_state->encrypt_object)) << name;
        // The content stream is recognised by its decoded text, as its object number may have
        // changed.
        bool content = false;
        for (const auto& [id, obj] : by_user->objects)
            if (auto* s = obj.get_if<object::Stream>())
                if (auto d = s->decode_filters(std::nullopt); d && carbel::testing::text(*d) == "0 0 m 10 10 l S\n\n") content = true;
        EXPECT_TRUE(content) << name;
        auto by_owner = load(*file, std::string("owner"));
        ASSERT_TRUE(by_owner) << name;
        // Both passwords must lead to the same file key, so the decrypted objects match exactly.
        EXPECT_EQ(by_owner->objects, by_user->objects) << name;
        auto shared = load_shared(*file, user);
        ASSERT_TRUE(shared) << name;
        EXPECT_EQ(shared->objects, by_user->objects) << name;
        auto wrong = load(*file, std::string("nope"));
        ASSERT_FALSE(wrong) << name;
        EXPECT_EQ(wrong.error().message(), "invalid password for encrypted PDF");
        // Giving no password is not an error, unlike giving a wrong one. The document loads
        // locked: one object, the Encrypt entry still in the trailer and no encryption_state.
        auto locked = load(*file, std::nullopt);
        ASSERT_TRUE(locked) << name;
        auto locked_shared = load_shared(*file, std::nullopt);
        ASSERT_TRUE(locked_shared) << name;
        EXPECT_EQ(locked_shared->objects, locked->objects) << name;
        EXPECT_EQ(locked->objects.size(), 1u) << name;
        EXPECT_TRUE(locked->trailer.has("Encrypt")) << name;
        EXPECT_FALSE(locked->encryption_state) << name;
        EXPECT_TRUE(locked->is_encrypted());
    }
}

// A signature's Contents are never encrypted (they sign the encrypted
// file's bytes); decrypting them would garble them under RC4 and, under AES,
// end the object's decryption and leave its other strings encrypted.
TEST_F(CarbelEncryptedFiles, SignatureContentsStayAsStored) {
    carbel::testing::FileMaker f;
    f.add(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>");
    f.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    f.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Annots [4 0 R] >>");
    f.add(4, "<< /Type /Annot /Subtype /Widget /FT /Sig /Rect [0 0 0 0] /P 3 0 R /T (Signature1) /V 5 0 R >>");
    // Contents is 24 bytes, not a multiple of 16, so AES would reject it with
    // InvalidCipherTextLength. Location and Reason come after it and show whether decryption
    // carried on.
    f.add(5, "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 10 20 30] "
             "/Contents <3082011706092A864886F70D010702A08201083082010402> /Location (Somewhere) /Reason (Testing) >>");
    f.add(6, "<< /ByteRange [0 1 2 3] /Contents <0102030405> /Name (untyped) >>");
    const std::string in = f.build();
    const std::vector<std::uint8_t> contents = {0x30, 0x82, 0x01, 0x17, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                                0x01, 0x07, 0x02, 0xA0, 0x82, 0x01, 0x08, 0x30, 0x82, 0x01, 0x04, 0x02};
    const std::vector<std::pair<std::string, std::vector<std::string>>> kinds = {
        {"RC4", {"--encrypt", "user", "owner", "128", "--use-aes=n", "--"}},
        {"AES-128", {"--encrypt", "user", "owner", "128", "--use-aes=y", "--"}},
        {"AES-256", {"--encrypt", "user", "owner", "256", "--"}},
    };
    for (const auto& [name, how] : kinds) {
        auto file = encrypt(how, in);
        if (!file) GTEST_SKIP() << "qpdf not found; skipping the encrypted-file tests";
        auto doc = load(*file, std::string("user"));
        ASSERT_TRUE(doc) << name << ": " << doc.error().debug();
        const Dictionary* sig = nullptr;
        // Looks the signature up by type, since its number may differ after qpdf has rewritten the
        // file.
        for (const auto& [id, obj] : doc->objects)
            if (auto* d = obj.get_if<Dictionary>(); d && d->has_type("Sig")) sig = d;
        ASSERT_TRUE(sig) << name;
        const auto c = sig->find("Contents")->as_str();
        ASSERT_TRUE(c) << name;
        // Checks the raw bytes, while the two strings after it must come out decrypted.
        EXPECT_EQ(std::vector<std::uint8_t>(c->begin(), c->end()), contents) << name;
        EXPECT_EQ(text_of(*sig->find("Location")), "Somewhere") << name;
        EXPECT_EQ(text_of(*sig->find("Reason")), "Testing") << name;
    }
}

// An empty user password opens the file without asking for one, and a password that matches
// nothing does not prevent that.
TEST_F(CarbelEncryptedFiles, EmptyUserPasswordAndHandlers) {
    auto file = encrypt({"--encrypt", "", "owner", "256", "--"});
    if (!file) GTEST_SKIP() << "qpdf not found; skipping the encrypted-file tests";
    auto open = load(*file, std::nullopt);
    ASSERT_TRUE(open);
    EXPECT_FALSE(open->trailer.has("Encrypt"));
    EXPECT_EQ(text_of((*info(*open).get_if<object::Array>())[0]), "secret text");
    EXPECT_TRUE(load(*file, std::string("anything at all")));

    std::string foo = *file;
    const auto at = foo.find("/Filter /Standard");
    ASSERT_NE(at, std::string::npos);
    // Each replacement is 17 bytes like the text it covers, so the offsets in the cross-reference
    // data still hold.
    foo.replace(at, 17, "/Filter /Foo     ");
    EXPECT_EQ(load(foo, std::nullopt).error().message(), "unsupported security handler");
    std::string none = *file;
    // Renaming the key makes Filter absent, which must be reported differently from a handler that
    // is present but unknown.
    none.replace(at, 17, "/Fxxxxx /Standard");
    EXPECT_EQ(load(none, std::nullopt).error().message(), "missing required dictionary key \"Filter\"");
}

// With --cleartext-metadata the metadata stream is stored unencrypted and must be left alone;
// without it the stream must be decrypted. Both runs have to end with the same text.
TEST_F(CarbelEncryptedFiles, Metadata) {
    for (bool clear : {false, true}) {
        std::vector<std::string> how{"--encrypt", "", "owner", "128", "--use-aes=y"};
        if (clear) how.push_back("--cleartext-metadata");
        how.push_back("--");
        auto file = encrypt(how);
        if (!file) GTEST_SKIP() << "qpdf not found; skipping the encrypted-file tests";
        auto doc = load(*file, std::nullopt);
        ASSERT_TRUE(doc);
        bool found = false;
        for (const auto& [id, obj] : doc->objects)
            if (auto* s = obj.get_if<object::Stream>(); s && s->dictionary.has_type("Metadata")) {
                found = true;
                EXPECT_EQ(carbel::testing::text(s->content), "<x:meta/>") << clear;
            }
        // Guards against a pass in which no metadata stream was met and nothing was compared.
        EXPECT_TRUE(found);
    }
}

TEST(CarbelDecrypt, StreamFiltersAndXref) {
    EncryptionState s;
    s.version = 4;
    s.file_key = Bytes(16, 4);
    s.crypt_filters["StdCF"] = std::make_shared<Aes128CryptFilter>();
    s.stream_filter = "StdCF";
    EXPECT_EQ(s.get_stream_filter()->method(), "AESV2");
    EXPECT_EQ(s.get_string_filter()->method(), "Identity") << "a missing StrF decrypts nothing";
    s.string_filter = "Identity";
    EXPECT_EQ(s.get_string_filter()->method(), "Identity");
    // A name that is not in crypt_filters falls back to RC4, while a missing one means Identity.
    s.string_filter = "Unknown";
    EXPECT_EQ(s.get_string_filter()->method(), "V2");
    EncryptionState old;
    // Version 2 has no crypt filters to name, so RC4 applies directly.
    old.version = 2;
    EXPECT_EQ(old.get_stream_filter()->method(), "V2");

    Dictionary xd;
    xd.insert("Type", Object::name("XRef"));
    Object xs(object::Stream(xd, b("raw")));
    // A false result means no error was returned. Cross-reference streams are not encrypted, so
    // the content must not change even though StdCF is set for streams.
    EXPECT_FALSE(decrypt_object(s, 1, 0, xs));
    EXPECT_EQ(carbel::testing::text(xs.get_if<object::Stream>()->content), "raw");
    // [/Crypt] with DecodeParms << >> stays as stored.
    Dictionary cd;
    cd.insert("Filter", Object(object::Array{Object::name("Crypt")}));
    cd.insert("DecodeParms", Object(Dictionary()));
    Object cs(object::Stream(cd, b("raw")));
    EXPECT_FALSE(decrypt_object(s, 1, 0, cs));
    EXPECT_EQ(carbel::testing::text(cs.get_if<object::Stream>()->content), "raw");
    // An AES string that is not whole blocks leaves the rest undecrypted.
    s.string_filter = "StdCF";
    // Three bytes are not a whole AES block, so the first string fails and the second is never
    // reached.
    Object arr(object::Array{Object::string("abc"), Object::string("def")});
    EXPECT_EQ(decrypt_object(s, 1, 0, arr), D::InvalidCipherTextLength);
    EXPECT_EQ((*arr.get_if<object::Array>())[1], Object::string("def"));
}

}  // namespace
}  // namespace carbel::encryption
