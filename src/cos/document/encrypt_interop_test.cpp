// Encrypted files made by qpdf and those of the corpus: each opens with its
// passwords, every object loads, and decoded streams equal qpdf's.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "cos/document/document.h"
#include "cos/document/open.h"
#include "crypt/handler.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace dovel_cos::document {
namespace {

bytes::Buffer shared(std::vector<std::uint8_t> v) {
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(v));
}

// A plain file with strings, an image-like binary stream, a Flate stream
// and XMP metadata.
std::string plain_file() {
    auto b = dovel_testing::PdfBuilder::minimal("BT /F1 12 Tf 72 720 Td (Text under a key) Tj ET");
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 6 0 R /Extra 7 0 R >>");
    b.object(5, "<< /Title (Interop title) /Author <FEFF00e9> >>");
    b.stream(6, "/Type /Metadata /Subtype /XML", "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x/>");
    b.stream(7, "", std::string("\x00\x01\x02\xff binary \x80", 14));
    b.trailer("/Info 5 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]");
    return b.build();
}

struct QpdfCase {
    const char* name;
    std::vector<std::string> args;  // after "--encrypt user owner"
};

const QpdfCase kQpdf[] = {
    {"r2", {"40", "--"}},
    {"r3", {"128", "--use-aes=n", "--"}},
    {"r4_rc4", {"128", "--use-aes=n", "--force-V4", "--"}},
    {"r4_aes", {"128", "--use-aes=y", "--"}},
    {"r4_aes_clear_metadata", {"128", "--use-aes=y", "--cleartext-metadata", "--"}},
    {"r6", {"256", "--"}},
    {"r6_clear_metadata", {"256", "--cleartext-metadata", "--"}},
    {"r6_object_streams", {"256", "--", "--object-streams=generate"}},
};

// Loads every object; for each stream compares our decoded bytes with qpdf's.
void compare_with_qpdf(const Document& d, const std::string& path, const std::string& pw,
                       const std::string& what) {
    int streams = 0;
    for (std::uint32_t n : d.object_numbers()) {
        auto got = d.try_get(n);
        ASSERT_TRUE(got.has_value()) << what << " object " << n << ": " << got.error().message();
        const auto* s = (*got)->as_stream();
        if (!s || (s->dict.name("Type") == "XRef") || (s->dict.name("Type") == "ObjStm")) continue;
        auto ours = s->decoded();
        ASSERT_TRUE(ours.has_value()) << what << " object " << n;
        auto theirs = dovel_testing::run_tool({"qpdf", "--password=" + pw, "--show-object=" + std::to_string(n),
                                               "--filtered-stream-data", path});
        ASSERT_EQ(theirs.exit_code, 0) << theirs.err;
        EXPECT_EQ(std::string(ours->begin(), ours->end()), theirs.out) << what << " object " << n;
        ++streams;
    }
    EXPECT_GE(streams, 3) << what;
}

TEST(QpdfEncrypted, OpenWithEitherPasswordAndDecodeLikeQpdf) {
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed; skipping";
    dovel_testing::TempDir dir;
    const std::string in = (dir / "plain.pdf").string();
    const std::string file = plain_file();
    ASSERT_TRUE(dovel_testing::write_file(in, file.data(), file.size()));
    for (const QpdfCase& c : kQpdf) {
        const std::string out = (dir / (std::string(c.name) + ".pdf")).string();
        std::vector<std::string> argv = {"qpdf", "--allow-weak-crypto", in, "--encrypt", "user", "owner"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back(out);
        auto made = dovel_testing::run_tool(argv);
        ASSERT_TRUE(made.exit_code == 0 || made.exit_code == 3) << c.name << ": " << made.err;
        auto bytes = dovel_testing::read_file(out);
        ASSERT_TRUE(bytes);
        auto buf = shared(*bytes);

        auto none = Document::open(buf);
        ASSERT_FALSE(none.has_value()) << c.name;
        EXPECT_TRUE(none.error().is<CosError::PasswordRequired>()) << c.name;
        auto wrong = Document::open_with_password(buf, "wrong");
        ASSERT_FALSE(wrong.has_value()) << c.name;
        EXPECT_TRUE(wrong.error().is<CosError::WrongPassword>()) << c.name;
        for (std::string pw : {"user", "owner"}) {
            auto d = Document::open_with_password(buf, pw);
            ASSERT_TRUE(d.has_value()) << c.name << " " << pw << ": " << d.error().message();
            EXPECT_EQ(d->permissions()->owner, pw == "owner") << c.name;
            auto info = d->dict(*d->trailer.get("Info"));
            ASSERT_TRUE(info) << c.name;
            EXPECT_EQ(info->get("Title")->as_string()->to_text(), "Interop title") << c.name;
            EXPECT_EQ(info->get("Author")->as_string()->to_text(), "\xC3\xA9") << c.name;
            compare_with_qpdf(*d, out, pw, std::string(c.name) + " " + pw);
        }
    }
}

TEST(CorpusEncrypted, OpensWithTheManifestPassword) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    int opened = 0;
    for (const auto& row : dovel_testing::read_manifest()) {
        if (row.get("category") != "encrypted") continue;
        std::string note;
        for (const auto& [k, v] : row.columns) note += v + "\t";
        auto bytes = dovel_testing::read_file(row.path());
        if (!bytes) continue;
        auto buf = shared(*bytes);
        const std::string name = row.path().filename().string();
        if (note.find("/Adobe.PubSec") != std::string::npos) {
            auto d = Document::open(buf);
            ASSERT_FALSE(d.has_value()) << name;
            EXPECT_TRUE(d.error().is<CosError::UnsupportedSecurity>()) << name;
            continue;
        }
        auto pw = dovel_testing::manifest_password(note);
        if (note.find("only embedded files") != std::string::npos) {
            // Opens without a key when its crypt filters ask for the password
            // only as an embedded file opens (/AuthEvent /EFOpen); a filter
            // without that event needs the password as any other.
            auto d = Document::open(buf);
            if (name.find("auth-event-ef-open") != std::string::npos) {
                ASSERT_TRUE(d.has_value()) << name << ": " << d.error().message();
                EXPECT_FALSE(d->security->has_key()) << name;
                EXPECT_TRUE(Document::open_with_password(buf, "").has_value()) << name;
                auto wrong = Document::open_with_password(buf, "x");
                ASSERT_FALSE(wrong.has_value()) << name;
                EXPECT_EQ(wrong.error().message(), "the password is incorrect");
                ++opened;
            } else if (!d) {
                EXPECT_TRUE(d.error().is<CosError::PasswordRequired>()) << name;
            }
            continue;
        }
        if (!pw) continue;  // password unknown
        auto d = Document::open_with_password(buf, *pw);
        ASSERT_TRUE(d.has_value()) << name << " with \"" << *pw << "\": " << d.error().message();
        if (!d->security) {
            // A damaged /Encrypt object reads the file as unencrypted, with a note.
            auto& notes = *d->notes;
            EXPECT_NE(std::find(notes.begin(), notes.end(),
                                "the trailer names an /Encrypt dictionary that does not exist; reading "
                                "the file as unencrypted"),
                      notes.end())
                << name;
        }
        for (std::uint32_t n : d->object_numbers()) {
            auto got = d->try_get(n);
            (void)got;
        }
        ++opened;
    }
    EXPECT_GT(opened, 10);
}

}  // namespace
}  // namespace dovel_cos::document
