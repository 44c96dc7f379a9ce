// The object encryption transform: exemptions inside an object, crypt
// filters of streams, the hexadecimal form of encrypted strings and the
// per-thread bound on followed references.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>

#include "cos/document/document.h"
#include "cos/security.h"
#include "crypt/create.h"
#include "crypt/handler.h"

namespace dovel_cos::security {
namespace {

using document::Document;
using dovel_crypt::EncryptionMethod;
using object::Array;
using object::Dict;
using object::Object;
using object::PdfString;
using object::Stream;

// The seed and the file ID are fixed bytes, so the inputs do not vary from run to run.
dovel_crypt::SecurityHandler handler(EncryptionMethod m, bool encrypt_metadata = true) {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(3);
    auto req = dovel_crypt::NewEncryption::make(seed, "user", "owner", 0, m, encrypt_metadata);
    EXPECT_TRUE(req.has_value());
    std::vector<std::uint8_t> id(16, 9);
    return dovel_crypt::create(*req, id);
}

// The length comes from strlen, so the bytes end at the first zero byte in the text.
Object str(const char* s, bool hex = false) { return Object(PdfString(std::vector<std::uint8_t>(s, s + std::strlen(s)), hex)); }

// Nothing is parsed here: the entries are set one by one in list order, each value copied out of
// the initializer list.
Object parse_dict(std::initializer_list<std::pair<const char*, Object>> entries) {
    Dict d;
    for (const auto& [k, v] : entries) d.set(k, v);
    return Object(std::move(d));
}

Object stream(Dict dict, const std::string& data) {
    return Object(Stream{std::move(dict), bytes::Bytes(std::vector<std::uint8_t>(data.begin(), data.end()))});
}

std::string data_of(const Object& o) {
    auto v = o.as_stream()->data.view();
    return {v.begin(), v.end()};
}

// The result refers into the given object, so a temporary argument is good only to the end of the
// full expression. The key must be present, since the pointer is dereferenced unchecked.
const Object& at(const Object& dict, const char* key) { return *dict.as_dict()->get(key); }

// Round trip under object 12 with one string directly in an array and one in a dictionary inside
// it, so the transform must reach into nested containers.
TEST(Transform, StringsBecomeHexWhenEncryptedAndComeBack) {
    Document doc = Document::new_empty();
    for (auto m : {EncryptionMethod::Rc4_40, EncryptionMethod::Rc4_128, EncryptionMethod::Aes128,
                   EncryptionMethod::Aes256}) {
        auto h = handler(m);
        Object o(Array{str("literal"), parse_dict({{"K", str("inner")}})});
        Object enc = transform(doc, h, o, 12, 0, Direction::EncryptSame);
        const Array& a = *enc.as_array();
        EXPECT_TRUE(a[0].as_string()->hex);
        EXPECT_NE(a[0].as_string()->bytes, o.as_array()->at(0).as_string()->bytes);
        Object dec = transform(doc, h, enc, 12, 0, Direction::Decrypt);
        EXPECT_EQ(dec.as_array()->at(0).as_string()->to_text(), "literal");
        EXPECT_EQ(at(dec.as_array()->at(1), "K").as_string()->to_text(), "inner");
        // Another object number gives another key (except AES-256).
        Object other = transform(doc, h, enc, 13, 0, Direction::Decrypt);
        // Comparing two truth values covers both outcomes: text encrypted under object 12 and read
        // under 13 must come back for Aes256 and must not for the other three methods.
        EXPECT_EQ(other.as_array()->at(0).as_string()->to_text() == "literal", m == EncryptionMethod::Aes256);
    }
}

TEST(Transform, SignatureContentsStayAsStored) {
    Document doc = Document::new_empty();
    auto h = handler(EncryptionMethod::Aes128);
    struct Case {
        Object dict;
        bool signature;
    };
    // The first three are signatures: by Type Sig, by Type DocTimeStamp, and, without a Type, by a
    // ByteRange that is an array. A ByteRange of 5, a Widget and an Annot are not, so their
    // Contents are encrypted like other strings.
    Case cases[] = {
        {parse_dict({{"Type", Object::name("Sig")}, {"Contents", str("\x30\x82", true)}, {"Name", str("Signer")}}), true},
        {parse_dict({{"Type", Object::name("DocTimeStamp")}, {"Contents", str("ab", true)}}), true},
        {parse_dict({{"ByteRange", Object(Array{Object(0), Object(10)})}, {"Contents", str("ab")}}), true},
        {parse_dict({{"ByteRange", Object(5)}, {"Contents", str("ab")}}), false},
        {parse_dict({{"Subtype", Object::name("Widget")}, {"Contents", str("comment")}}), false},
        {parse_dict({{"Type", Object::name("Annot")}, {"Contents", str("comment")}}), false},
    };
    for (const Case& c : cases) {
        Object enc = transform(doc, h, c.dict, 5, 0, Direction::EncryptSame);
        EXPECT_EQ(at(enc, "Contents") == at(c.dict, "Contents"), c.signature);
        // Only the first case has a Name. It shows that the exemption covers Contents alone and
        // that the signer's name is still encrypted.
        if (c.dict.as_dict()->contains("Name")) {
            EXPECT_NE(at(enc, "Name"), at(c.dict, "Name"));
            // Encryption marks strings as hexadecimal, so the expected value carries that flag
            // although the name began as a literal string.
            EXPECT_EQ(at(transform(doc, h, enc, 5, 0, Direction::Decrypt), "Name"), str("Signer", true));
        }
        // Nested in an array, the signature is recognised without a document.
        Object nested = transform(doc, h, Object(Array{c.dict}), 5, 0, Direction::EncryptSame);
        EXPECT_EQ(at(nested.as_array()->at(0), "Contents") == at(c.dict, "Contents"), c.signature);
    }
}

TEST(Transform, MetadataAndCrossReferenceStreams) {
    Document doc = Document::new_empty();
    for (bool meta : {true, false}) {
        auto h = handler(EncryptionMethod::Aes128, meta);
        Dict d;
        d.set("Type", Object::name("Metadata"));
        // The data was never encrypted, so decrypting it gives nothing meaningful; the check below
        // looks only at which buffer the result holds.
        Object s = stream(d, "<x:xmpmeta/>");
        for (auto dir : {Direction::Decrypt, Direction::EncryptSame}) {
            Object out = transform(doc, h, s, 7, 0, dir);
            // Comparing buffers instead of bytes shows that exempt metadata shares the stored
            // buffer without a copy. With metadata encryption on, both directions must give a new
            // one.
            EXPECT_EQ(out.as_stream()->data.buffer() == s.as_stream()->data.buffer(), !meta);
        }
    }
    auto h = handler(EncryptionMethod::Rc4_128);
    Dict x;
    // A cross-reference stream is exempt as a whole: its data and also the strings in its
    // dictionary stay as they are, while RC4 would change even a string this short.
    x.set("Type", Object::name("XRef"));
    x.set("ID", str("kept?"));
    Object s = stream(x, "rows");
    Object dec = transform(doc, h, s, 8, 0, Direction::Decrypt);
    EXPECT_EQ(dec.as_stream()->data.buffer(), s.as_stream()->data.buffer());
    EXPECT_EQ(at(Object(dec.as_stream()->dict), "ID"), at(Object(x), "ID"));  // never encrypted
}

TEST(Transform, OwnCryptFilters) {
    Document doc = Document::new_empty();
    auto v4 = handler(EncryptionMethod::Aes128);
    Dict d;
    d.set("Filter", Object(Array{Object::name("Crypt"), Object::name("FlateDecode")}));
    // The parameters run parallel to Filter: the first entry belongs to Crypt and names Identity,
    // the null belongs to FlateDecode.
    d.set("DecodeParms", Object(Array{parse_dict({{"Name", Object::name("Identity")}}), Object()}));
    Object s = stream(d, "compressed bytes");
    EXPECT_EQ(named_crypt_filter(doc, d), "Identity");
    // Identity means no encryption, so the data pass through although the handler's own method is
    // AES.
    EXPECT_EQ(data_of(transform(doc, v4, s, 4, 0, Direction::Decrypt)), "compressed bytes");

    auto v5 = handler(EncryptionMethod::Aes256);
    // A save under new security drops the Crypt filter and encrypts the data with the handler's
    // method. Both arrays lose their first element together, which keeps FlateDecode paired with
    // its null. Were Crypt left in, the next read would take the encrypted data for plain.
    Object out = transform(doc, v5, s, 4, 0, Direction::EncryptNew);
    const Dict& od = out.as_stream()->dict;
    EXPECT_EQ(*od.get("Filter"), Object(Array{Object::name("FlateDecode")}));
    EXPECT_EQ(*od.get("DecodeParms"), Object(Array{Object()}));
    EXPECT_NE(data_of(out), "compressed bytes");
    EXPECT_EQ(data_of(transform(doc, v5, out, 4, 0, Direction::Decrypt)), "compressed bytes");

    // /Filter /Crypt alone: Identity, and dropping it leaves no filter.
    Dict lone;
    lone.set("Filter", Object::name("Crypt"));
    // The name is given back as written; the look-up has no handler to check it against.
    lone.set("DecodeParms", parse_dict({{"Name", Object::name("Unknown")}}));
    EXPECT_EQ(named_crypt_filter(doc, lone), "Unknown");
    Dict dropped = drop_crypt_filter(doc, Stream{lone, {}});
    EXPECT_FALSE(dropped.contains("Filter"));
    EXPECT_FALSE(dropped.contains("DecodeParms"));
    Dict plain;
    plain.set("Filter", Object::name("Crypt"));
    EXPECT_EQ(named_crypt_filter(doc, plain), "Identity");
    Dict none;
    none.set("Filter", Object::name("FlateDecode"));
    EXPECT_FALSE(named_crypt_filter(doc, none));
}

TEST(Transform, CryptFilterBehindASpentBudgetCountsAsNone) {
    Document doc = Document::new_empty();
    std::uint32_t filter = doc.add(Object::name("Crypt"));
    Dict d;
    d.set("Filter", Object::reference(filter, 0));
    {
        // The scope has to be held in a variable. A discarded result would close at once, and a
        // scope opened later would then restart the counts the loop below uses up.
        auto scope = FollowScope::enter();
        // While the allowance lasts, the reference leads to the name Crypt, and missing parameters
        // give Identity.
        EXPECT_EQ(named_crypt_filter(doc, d), "Identity");
        // Takes what is left of the 32 follows and ends at the first refusal.
        while (FollowScope::take_follow()) {
        }
        // The refused follow reads as null, so the stream seems to have no Crypt filter, and the
        // answer is none instead of Identity.
        EXPECT_FALSE(named_crypt_filter(doc, d));
    }
}

TEST(FollowScope, ThirtyTwoFollowsPerOutermostScope) {
    Document doc = Document::new_empty();
    // Object 1 of an empty document resolves to a dictionary, which tells a real look-up from the
    // null of a refused one.
    Object ref = Object::reference(1, 0);
    {
        auto outer = FollowScope::enter();
        for (int i = 0; i < 32; ++i) {
            // The outer scope is still open, so these inner scopes do not restart the counts, and
            // 32 rounds of one follow each spend the allowance.
            auto inner = FollowScope::enter();
            EXPECT_TRUE(following(doc, ref)->as_dict());
        }
        EXPECT_TRUE(following(doc, ref)->is_null());
        EXPECT_EQ(FollowScope::refused(), 1u);
        EXPECT_EQ(FollowScope::followed(), 32u);
    }
    // The outer scope has closed, so this one is outermost again and starts with the full
    // allowance.
    auto fresh = FollowScope::enter();
    EXPECT_EQ(FollowScope::followed(), 0u);
    EXPECT_TRUE(following(doc, ref)->as_dict());
}

TEST(Transform, StreamRangeOutsideItsBufferDecryptsAsEmpty) {
    Document doc = Document::new_empty();
    auto h = handler(EncryptionMethod::Aes128);
    auto buf = std::make_shared<const std::vector<std::uint8_t>>(10, 1);
    // The range reaches far past the buffer's 10 bytes and must neither be read beyond the end nor
    // make the transform fail.
    Object s(Stream{Dict{}, bytes::Bytes(buf, 5, 400)});
    EXPECT_TRUE(transform(doc, h, s, 3, 0, Direction::Decrypt).as_stream()->data.empty());
}

TEST(ReadsAsStored, EmbeddedFilesOfAKeylessDocument) {
    dovel_crypt::EncryptDict e;
    e.filter = "Standard";
    e.v = 4;
    e.r = 4;
    e.crypt_filters = {{"StdCF", dovel_crypt::Method::AesV2}};
    // Only the embedded-file filter names StdCF; the filters for other streams and for strings
    // keep their defaults.
    e.eff = "StdCF";
    auto keyless = dovel_crypt::SecurityHandler::without_key(e);
    ASSERT_TRUE(keyless);
    Document doc = Document::new_empty();
    Dict embedded;
    embedded.set("Type", Object::name("EmbeddedFile"));
    Dict content;
    // Without security the answer is false even for an embedded file. Setting the keyless handler
    // turns it true for that dictionary, while one without the EmbeddedFile type stays false.
    EXPECT_FALSE(doc.reads_as_stored(embedded));
    doc.security = std::make_shared<const dovel_crypt::SecurityHandler>(*keyless);
    EXPECT_TRUE(doc.reads_as_stored(embedded));
    EXPECT_FALSE(doc.reads_as_stored(content));
}

}  // namespace
}  // namespace dovel_cos::security
