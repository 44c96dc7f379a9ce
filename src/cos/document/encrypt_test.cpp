// Document security: reading /Encrypt, authentication, new encryption and
// its removal, round trips through the savers, and the checks of the
// independent tools on what we write.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "cos/document/document.h"
#include "cos/document/open.h"
#include "cos/full_save.h"
#include "cos/incremental.h"
#include "cos/security.h"
#include "crypt/create.h"
#include "crypt/handler.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace dovel_cos::document {
namespace encrypt_test {
namespace {

using dovel_crypt::EncryptionMethod;
using dovel_crypt::Method;
using object::Array;
using object::Dict;
using object::Object;
using object::PdfString;

constexpr const char* kId = "<0102030405060708090A0B0C0D0E0F10>";

bytes::Buffer buffer(const std::string& s) {
    return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
}

// One page drawing text, an information dictionary with a literal string.
std::string plain_file() {
    auto b = dovel_testing::PdfBuilder::minimal("BT /F1 12 Tf 72 720 Td (Hello, encrypted world) Tj ET");
    b.object(5, "<< /Title (A title) /Producer (dovel tests) >>");
    b.trailer(fmt::format("/Info 5 0 R /ID [{0} {0}]", kId));
    return b.build();
}

Document open_plain(const std::string& file) {
    auto d = Document::open(buffer(file));
    EXPECT_TRUE(d.has_value()) << d.error().message();
    return d ? *d : Document::new_empty();
}

std::array<std::uint8_t, 32> seed_of(std::uint8_t v) {
    std::array<std::uint8_t, 32> s{};
    s.fill(v);
    return s;
}

dovel_crypt::NewEncryption request(EncryptionMethod m, std::string user, std::string owner,
                                   std::int32_t perms = dovel_crypt::kPermPrint, bool meta = true) {
    auto seed = seed_of(7);
    auto r = dovel_crypt::NewEncryption::make(seed, user, owner, perms, m, meta);
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return *r;
}

std::string title_of(const Document& d) {
    auto info = d.dict(*d.trailer.get("Info"));
    if (!info) return "";
    const Object* t = info->get("Title");
    return t && t->as_string() ? t->as_string()->to_text() : "";
}

// The decoded content of the first page (numbers change in a full save).
std::string content_of(const Document& d) {
    auto root = d.dict(*d.trailer.get("Root"));
    auto pages = root ? d.dict(*root->get("Pages")) : std::nullopt;
    const Object* kids = pages ? pages->get("Kids") : nullptr;
    if (!kids || !kids->as_array() || kids->as_array()->empty()) return "";
    auto page = d.dict((*kids->as_array())[0]);
    const Object* contents = page ? page->get("Contents") : nullptr;
    if (!contents) return "";
    auto s = d.resolve(*contents);
    if (!s->as_stream()) return "";
    auto decoded = s->as_stream()->decoded();
    return decoded ? std::string(decoded->begin(), decoded->end()) : "";
}

std::string text(const bytes::Buffer& b) { return {b->begin(), b->end()}; }

// ---- reading the /Encrypt dictionary --------------------------------------

dovel_crypt::EncryptDict read(const std::string& body) {
    auto b = dovel_testing::PdfBuilder::minimal();
    b.object(9, body);
    Document d = open_plain(b.build());
    return security::read_encrypt_dict(d, *d.get(9, 0)->as_dict());
}

TEST(EncryptDict, KeyLengthRules) {
    struct Case {
        const char* body;
        std::int64_t length;
    };
    const Case cases[] = {
        {"<< /V 4 /CF << /StdCF << /Length 16 >> >> >>", 128},
        {"<< /V 4 /CF << /StdCF << /Length 128 >> >> >>", 128},
        {"<< /V 4 /CF << /StdCF << /Length 0 >> >> >>", 128},
        {"<< /V 4 /CF << /Other << /Length 5 >> >> >>", 128},
        {"<< /V 4 /CF << /StdCF << /Length 5 >> >> >>", 40},
        {"<< /V 5 /Length 40 >>", 256},
        {"<< /V 2 /Length 40.5 >>", 40},
        {"<< /V 2 /Length 96 >>", 96},
        {"<< /V 2 /Length 10 0 R >>", 40},
        {"<< /V -3 >>", 40},
    };
    for (const Case& c : cases) EXPECT_EQ(read(c.body).length, c.length) << c.body;
}

TEST(EncryptDict, FieldsAndDefaults) {
    auto empty = read("<< >>");
    EXPECT_EQ(empty.p, -1);
    EXPECT_TRUE(empty.encrypt_metadata);
    EXPECT_EQ(empty.stmf, "Identity");
    EXPECT_EQ(empty.strf, "Identity");
    EXPECT_EQ(empty.eff, "");
    EXPECT_EQ(empty.filter, "");
    EXPECT_EQ(read("<< /P -3904 >>").p, read("<< /P 4294963392 >>").p);
    auto d = read(
        "<< /Filter /Standard /V 4 /R 4 /O <41> /U (B) /P -4 /EncryptMetadata false /StmF /StdCF "
        "/CF << /StdCF << /CFM /AESV2 >> /A << /CFM /None >> /B << /CFM /Foo >> /C << >> /D 3 "
        "/E << /CFM /V2 >> /F << /CFM /AESV3 >> >> >>");
    EXPECT_EQ(d.filter, "Standard");
    EXPECT_EQ(d.o, std::vector<std::uint8_t>{0x41});
    EXPECT_EQ(d.u, std::vector<std::uint8_t>{'B'});
    EXPECT_EQ(d.p, -4);
    EXPECT_FALSE(d.encrypt_metadata);
    EXPECT_EQ(d.stmf, "StdCF");
    std::vector<std::pair<std::string, Method>> want = {
        {"StdCF", Method::AesV2}, {"A", Method::Identity}, {"B", Method::Identity},
        {"C", Method::Identity},  {"E", Method::Rc4},      {"F", Method::AesV3}};
    EXPECT_EQ(d.crypt_filters, want);
}

TEST(EncryptDict, EmbeddedFileOnly) {
    struct Case {
        const char* cf;
        bool efopen;
    };
    const Case cases[] = {
        {"<< /EF << /CFM /V2 /AuthEvent /EFOpen >> >>", true},
        {"<< /EF << /CFM /V2 /AuthEvent /EFOpen >> /StdCF << /CFM /AESV2 /AuthEvent /DocOpen >> >>",
         false},
        {"<< /A << /CFM /None >> >>", false},
        {"<< /EF << /CFM /AESV2 >> >>", false},
        {"5", false},
    };
    Document d = Document::new_empty();
    for (const Case& c : cases) {
        auto b = dovel_testing::PdfBuilder::minimal();
        b.object(9, fmt::format("<< /CF {} >>", c.cf));
        Document doc = open_plain(b.build());
        EXPECT_EQ(security::efopen_only(doc, *doc.get(9, 0)->as_dict()), c.efopen) << c.cf;
    }
}

TEST(FirstId, DirectIndirectAndOdd) {
    struct Case {
        const char* trailer;
        std::vector<std::uint8_t> want;
    };
    const Case cases[] = {
        {"/ID [<0102> <0304>]", {1, 2}},
        {"/ID 9 0 R", {1, 2}},
        {"/ID []", {}},
        {"/ID [5 <01>]", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        auto b = dovel_testing::PdfBuilder::minimal();
        b.object(9, "[<0102> <0304>]");
        b.trailer(c.trailer);
        EXPECT_EQ(open_plain(b.build()).first_id(), c.want) << c.trailer;
    }
}

// ---- authentication -------------------------------------------------------

TEST(Authenticate, MissingEncryptDictionaryReadsAsUnencrypted) {
    auto b = dovel_testing::PdfBuilder::minimal();
    b.trailer("/Encrypt 40 0 R");
    Document d = open_plain(b.build());
    EXPECT_FALSE(d.trailer.contains("Encrypt"));
    EXPECT_FALSE(d.security);
    EXPECT_FALSE(d.permissions());
    ASSERT_FALSE(d.notes->empty());
    EXPECT_EQ(d.notes->back(),
              "the trailer names an /Encrypt dictionary that does not exist; reading the file as "
              "unencrypted");
}

TEST(Authenticate, UnsupportedAndMalformedDictionaries) {
    struct Case {
        const char* encrypt;
        const char* message;
    };
    const Case cases[] = {
        {"<< /Filter /Adobe.PubSec /V 4 /R 4 >>",
         "unsupported security: unsupported security handler: /Filter /Adobe.PubSec"},
        {"<< /Filter /Standard /V 1 /R 9 /O <00> /U <00> >>",
         "unsupported security: unsupported security handler: revision 9"},
        {"<< /Filter /Standard /V 5 /R 6 /O <0011> /U <0011> >>",
         "unsupported security: malformed encryption dictionary: /O and /U must be 48 bytes for R5/R6"},
    };
    for (const Case& c : cases) {
        auto b = dovel_testing::PdfBuilder::minimal();
        b.object(9, c.encrypt);
        b.trailer(fmt::format("/Encrypt 9 0 R /ID [{0} {0}]", kId));
        auto d = Document::open(buffer(b.build()));
        ASSERT_FALSE(d.has_value()) << c.encrypt;
        EXPECT_EQ(d.error().message(), c.message);
    }
}

TEST(Authenticate, HostileValuesNeverCrash) {
    const std::string bodies[] = {
        "<< /Filter /Standard /V 2 /R 3 /O <> /U <> /Length 100000 >>",
        "<< /Filter /Standard /V 2 /R 3 /O (short) /U [1 2] /Length -8 >>",
        "<< /Filter /Standard /V 4 /R 4 /O <00> /U <00> /CF << /StdCF << /CFM /AESV2 /Length 99999 >> >> "
        "/StmF /StdCF /StrF /StdCF >>",
        "<< /Filter /Standard /V 5 /R 6 /O <" + std::string(96, 'A') + "> /U <" + std::string(96, 'B') +
            "> /OE <00> /UE <00> >>",
        "<< /Filter /Standard /V 5 /R 5 /O <" + std::string(96, 'A') + "> /U <" + std::string(96, 'B') +
            "> /OE <" + std::string(64, 'C') + "> /UE <" + std::string(64, 'D') + "> /Perms <00> >>",
        "<< /V 7 /R 7 >>",
        "<< /Filter 5 /V (x) /R [] >>",
    };
    for (const std::string& body : bodies) {
        auto b = dovel_testing::PdfBuilder::minimal();
        b.object(9, body);
        b.trailer(fmt::format("/Encrypt 9 0 R /ID [{0} {0}]", kId));
        for (auto pw : {std::optional<std::string>(), std::optional<std::string>("x")}) {
            auto d = Document::open_with_stream_limit(buffer(b.build()), pw, kMaxDecodeLimit);
            if (!d) {
                EXPECT_TRUE(d.error().is<CosError::UnsupportedSecurity>() ||
                            d.error().is<CosError::WrongPassword>() ||
                            d.error().is<CosError::PasswordRequired>())
                    << body << ": " << d.error().message();
            }
        }
    }
}

// ---- new encryption and round trips ---------------------------------------

struct Algorithm {
    EncryptionMethod method;
    std::int64_t v, r, length;
    const char* name;
};
const Algorithm kAlgorithms[] = {
    {EncryptionMethod::Rc4_40, 1, 2, 40, "rc4-40"},
    {EncryptionMethod::Rc4_128, 2, 3, 128, "rc4-128"},
    {EncryptionMethod::Aes128, 4, 4, 128, "aes-128"},
    {EncryptionMethod::Aes256, 5, 6, 256, "aes-256"},
};

class NewEncryption : public ::testing::TestWithParam<Algorithm> {};

TEST_P(NewEncryption, DictionaryAndStateAfterSetEncryption) {
    const Algorithm& a = GetParam();
    Document d = open_plain(plain_file());
    auto id_before = d.first_id();
    d.set_encryption(request(a.method, "user", "owner"));
    EXPECT_TRUE(d.security_changed);
    ASSERT_TRUE(d.output_handler());
    EXPECT_EQ(d.first_id(), id_before);  // a two-element /ID is kept
    auto ref = d.trailer.reference("Encrypt");
    ASSERT_TRUE(ref);
    EXPECT_EQ(d.output_encrypt_num, ref->num);
    auto e = d.get(ref->num, ref->generation);
    const Dict& dict = *e->as_dict();
    EXPECT_EQ(dict.int_("V"), a.v);
    EXPECT_EQ(dict.int_("R"), a.r);
    EXPECT_EQ(dict.int_("Length"), a.length);
    EXPECT_TRUE(dict.get("O")->as_string()->hex);
    EXPECT_EQ(dict.contains("CF"), a.v >= 4);
    EXPECT_EQ(dict.contains("OE"), a.v >= 5);
    EXPECT_EQ(dict.contains("Perms"), a.v >= 5);
    if (a.v >= 4) {
        const auto filters = d.dict(*dict.get("CF"));  // held: cf points into it
        auto cf = filters->get("StdCF")->as_dict();
        EXPECT_EQ(cf->name("CFM"), a.v == 4 ? "AESV2" : "AESV3");
        EXPECT_EQ(cf->int_("Length"), a.v == 4 ? 16 : 32);
        EXPECT_EQ(cf->name("AuthEvent"), "DocOpen");
    }
    // Setting it again frees the previous dictionary.
    d.set_encryption(request(a.method, "user2", "owner2"));
    EXPECT_TRUE(d.get(ref->num, ref->generation)->is_null());
    // Removing it frees the added dictionary too.
    auto second = *d.trailer.reference("Encrypt");
    d.remove_encryption();
    EXPECT_FALSE(d.trailer.contains("Encrypt"));
    EXPECT_FALSE(d.output_handler());
    EXPECT_TRUE(d.get(second.num, second.generation)->is_null());
}

TEST_P(NewEncryption, SavedFileNeedsAPasswordAndOpensWithEither) {
    const Algorithm& a = GetParam();
    Document d = open_plain(plain_file());
    const std::int32_t perms = dovel_crypt::kPermPrint | dovel_crypt::kPermCopy;
    d.set_encryption(request(a.method, "user", "owner", perms));
    for (bool objstm : {false, true}) {
        writer::WriteOptions o;
        o.object_streams = objstm;
        auto saved = writer::write_full(d, o);
        ASSERT_TRUE(saved.has_value()) << saved.error().message();
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*saved));
        EXPECT_EQ(text(bytes).find("Hello, encrypted world"), std::string::npos);
        EXPECT_EQ(text(bytes).find("A title"), std::string::npos);

        auto none = Document::open(bytes);
        ASSERT_FALSE(none.has_value());
        EXPECT_EQ(none.error().message(), "the document is protected by a password");
        auto wrong = Document::open_with_password(bytes, "nope");
        ASSERT_FALSE(wrong.has_value());
        EXPECT_EQ(wrong.error().message(), "the password is incorrect");
        for (std::string pw : {"user", "owner"}) {
            auto got = Document::open_with_password(bytes, pw);
            ASSERT_TRUE(got.has_value()) << a.name << " " << pw << ": " << got.error().message();
            EXPECT_EQ(content_of(*got), "BT /F1 12 Tf 72 720 Td (Hello, encrypted world) Tj ET");
            EXPECT_EQ(title_of(*got), "A title");
            auto p = got->permissions();
            ASSERT_TRUE(p);
            EXPECT_EQ(p->owner, pw == "owner");
            EXPECT_EQ(p->revision, a.r);
            EXPECT_EQ(p->bits & dovel_crypt::kPermAllGrants, perms);
            // Reopening the same bytes with the same credentials needs no password.
            auto again = got->open_with_same_credentials(bytes);
            ASSERT_TRUE(again.has_value()) << again.error().message();
            EXPECT_EQ(title_of(*again), "A title");
        }
    }
}

// The file identifier in a cross-reference stream's dictionary is never
// encrypted: loading that stream gives it as written, equal to the trailer's.
TEST_P(NewEncryption, CrossReferenceStreamIdIsReadAsStored) {
    Document d = open_plain(plain_file());
    d.set_encryption(request(GetParam().method, "user", "owner"));
    writer::WriteOptions o;
    o.object_streams = true;
    auto saved = writer::write_full(d, o);
    ASSERT_TRUE(saved.has_value()) << saved.error().message();
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*saved));
    const std::string file = text(bytes);
    const auto at = file.rfind("startxref");
    ASSERT_NE(at, std::string::npos);
    const std::size_t offset = std::stoul(file.substr(at + 9));
    const std::uint32_t number = static_cast<std::uint32_t>(std::stoul(file.substr(offset)));
    auto got = Document::open_with_password(bytes, "user");
    ASSERT_TRUE(got.has_value()) << got.error().message();
    auto xref = got->get(number, 0);
    ASSERT_TRUE(xref && xref->as_stream()) << number;
    ASSERT_TRUE(xref->as_stream()->dict.contains("ID"));
    ASSERT_TRUE(got->trailer.contains("ID"));
    EXPECT_EQ(*xref->as_stream()->dict.get("ID"), *got->trailer.get("ID"));
}

TEST_P(NewEncryption, IncrementalUpdateKeepsTheSecurity) {
    const Algorithm& a = GetParam();
    Document d = open_plain(plain_file());
    d.set_encryption(request(a.method, "user", "owner"));
    auto saved = writer::write_full(d, {});
    ASSERT_TRUE(saved.has_value()) << saved.error().message();
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*saved));
    auto opened = Document::open_with_password(bytes, "user");
    ASSERT_TRUE(opened.has_value());
    Document edited = *opened;
    auto info = *edited.trailer.reference("Info");
    ASSERT_TRUE(edited
                    .update_dict(info, [](Dict& dict) {
                        dict.set("Title", Object(PdfString::from_bytes("Changed title")));
                    })
                    .has_value());
    auto update = writer::write_incremental(edited, {});
    ASSERT_TRUE(update.has_value()) << update.error().message();
    auto updated = std::make_shared<const std::vector<std::uint8_t>>(std::move(*update));
    EXPECT_EQ(text(updated).find("Changed title"), std::string::npos);
    auto back = Document::open_with_password(updated, "owner");
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(title_of(*back), "Changed title");
    EXPECT_EQ(content_of(*back), "BT /F1 12 Tf 72 720 Td (Hello, encrypted world) Tj ET");

    // Removing the encryption writes a file that opens without a password.
    Document plain = *back;
    plain.remove_encryption();
    auto out = writer::write_full(plain, {});
    ASSERT_TRUE(out.has_value()) << out.error().message();
    auto reopened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*out)));
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
    EXPECT_FALSE(reopened->security);
    EXPECT_EQ(title_of(*reopened), "Changed title");
    EXPECT_EQ(content_of(*reopened), "BT /F1 12 Tf 72 720 Td (Hello, encrypted world) Tj ET");
}

// Documents we encrypt pass qpdf's check and mutool's reading with both
// passwords and report the permissions we set.
TEST_P(NewEncryption, IndependentToolsReadWhatWeWrite) {
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("mutool"))
        GTEST_SKIP() << "qpdf or mutool not installed; skipping the independent checks";
    const Algorithm& a = GetParam();
    Document d = open_plain(plain_file());
    d.set_encryption(request(a.method, "user", "owner", dovel_crypt::kPermPrint));
    auto saved = writer::write_full(d, {});
    ASSERT_TRUE(saved.has_value());
    dovel_testing::TempDir dir;
    auto path = (dir / "out.pdf").string();
    ASSERT_TRUE(dovel_testing::write_file(path, saved->data(), saved->size()));
    for (std::string pw : {"user", "owner"}) {
        auto check = dovel_testing::run_tool({"qpdf", "--password=" + pw, "--check", path});
        EXPECT_EQ(check.exit_code, 0) << a.name << " " << pw << "\n" << check.out << check.err;
        auto show = dovel_testing::run_tool(
            {"qpdf", "--password=" + pw, "--show-encryption", path});
        EXPECT_NE(show.out.find("print low resolution: allowed"), std::string::npos) << show.out;
        EXPECT_NE(show.out.find("extract for any purpose: not allowed"), std::string::npos) << show.out;
        EXPECT_NE(show.out.find("modify anything: not allowed"), std::string::npos) << show.out;
        auto info = dovel_testing::run_tool({"mutool", "info", "-p", pw, path});
        EXPECT_EQ(info.exit_code, 0) << info.out << info.err;
        EXPECT_EQ(info.err.find("error"), std::string::npos) << info.err;
    }
    auto wrong = dovel_testing::run_tool({"qpdf", "--password=nope", "--check", path});
    EXPECT_NE(wrong.exit_code, 0);
}

INSTANTIATE_TEST_SUITE_P(Algorithms, NewEncryption, ::testing::ValuesIn(kAlgorithms),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& c : n) {
                                 if (c == '-') c = '_';
                             }
                             return n;
                         });

TEST(SetEncryption, OneElementIdIsReplacedByTwoEqualStrings) {
    auto b = dovel_testing::PdfBuilder::minimal();
    b.trailer("/ID [<0102>]");
    Document d = open_plain(b.build());
    d.set_encryption(request(EncryptionMethod::Aes128, "u", "o"));
    const Array* id = d.trailer.get("ID")->as_array();
    ASSERT_TRUE(id && id->size() == 2);
    EXPECT_EQ((*id)[0].as_string()->bytes.size(), 16u);
    EXPECT_TRUE((*id)[0].as_string()->hex);
    EXPECT_EQ((*id)[0], (*id)[1]);
}

TEST(SetEncryption, DirectEncryptRemovedFreesNothing) {
    auto b = dovel_testing::PdfBuilder::minimal();
    Document d = open_plain(b.build());
    d.trailer.set("Encrypt", Object(Dict{}));
    d.remove_encryption();
    EXPECT_TRUE(d.overlay.empty());
    EXPECT_TRUE(d.security_changed);
    EXPECT_FALSE(d.output_handler());
}

// An empty owner password must not open an AES-256 file with owner rights
// for anyone: the file still needs its user password.
TEST(SetEncryption, EmptyOwnerPasswordStillNeedsTheUserPassword) {
    Document d = open_plain(plain_file());
    d.set_encryption(request(EncryptionMethod::Aes256, "secret", ""));
    auto saved = writer::write_full(d, {});
    ASSERT_TRUE(saved.has_value());
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*saved));
    auto none = Document::open(bytes);
    ASSERT_FALSE(none.has_value());
    EXPECT_TRUE(none.error().is<CosError::PasswordRequired>());
    EXPECT_TRUE(Document::open_with_password(bytes, "secret").has_value());
}

TEST(SetEncryption, PasswordsDroppedByTheMethodAreRefused) {
    auto seed = seed_of(1);
    auto r = dovel_crypt::NewEncryption::make(seed, "\xE2\x98\x83", "", 0, EncryptionMethod::Rc4_128, true);
    EXPECT_FALSE(r.has_value());
}

TEST(SameCredentials, ChangedIdNeedsAPassword) {
    Document d = open_plain(plain_file());
    d.set_encryption(request(EncryptionMethod::Aes128, "user", "owner"));
    auto saved = writer::write_full(d, {});
    ASSERT_TRUE(saved.has_value());
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(*saved);
    auto opened = Document::open_with_password(bytes, "user");
    ASSERT_TRUE(opened.has_value());
    std::string s = text(bytes);
    auto at = s.find("/ID [<");
    ASSERT_NE(at, std::string::npos);
    s[at + 6] = s[at + 6] == '0' ? '1' : '0';
    auto other = opened->open_with_same_credentials(buffer(s));
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error().message(), "the document is protected by a password");
}

}  // namespace
}  // namespace encrypt_test
}  // namespace dovel_cos::document
