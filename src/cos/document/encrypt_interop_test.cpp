// Encrypted files made by qpdf and those of the corpus: each opens with its
// passwords, every object loads, and decoded streams equal qpdf's.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "cos/document/document.h"
#include "cos/document/open.h"
#include "cos/full_save.h"
#include "cos/incremental.h"
#include "crypt/create.h"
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
    // The author is UTF-16BE with a byte order mark, the single character U+00E9. The test expects
    // it back as the UTF-8 bytes C3 A9, so a string decrypted wrongly cannot pass as plain ASCII
    // would by luck.
    b.object(5, "<< /Title (Interop title) /Author <FEFF00e9> >>");
    b.stream(6, "/Type /Metadata /Subtype /XML", "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x/>");
    // The length is explicit because the data begins with a null byte, which would otherwise end
    // the string at once. The 14 bytes are 4 escapes, 8 characters of " binary ", the 0x80 and the
    // literal's own terminating null.
    b.stream(7, "", std::string("\x00\x01\x02\xff binary \x80", 14));
    b.trailer("/Info 5 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]");
    return b.build();
}

struct QpdfCase {
    const char* name;
    // The "--" closes qpdf's encryption options, so whatever follows it, as in the object stream
    // case, is an ordinary qpdf option. The output path is appended last by the test.
    std::vector<std::string> args;  // after "--encrypt user owner"
};

// The rows vary key length, cipher, metadata encryption and object streams. The name becomes the
// output file's name and labels failures.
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
    // A failed ASSERT here leaves this helper only; the calling test records the failure and goes
    // on with its next password or case.
    int streams = 0;
    for (std::uint32_t n : d.object_numbers()) {
        auto got = d.try_get(n);
        ASSERT_TRUE(got.has_value()) << what << " object " << n << ": " << got.error().message();
        const auto* s = (*got)->as_stream();
        // Cross-reference and object streams are containers of the file format rather than
        // document content, so they are loaded but not compared.
        if (!s || (s->dict.name("Type") == "XRef") || (s->dict.name("Type") == "ObjStm")) continue;
        auto ours = s->decoded();
        ASSERT_TRUE(ours.has_value()) << what << " object " << n;
        // qpdf gets the same password and object number, and prints the stream after decryption
        // and filters, which is the counterpart of decoded().
        auto theirs = dovel_testing::run_tool({"qpdf", "--password=" + pw, "--show-object=" + std::to_string(n),
                                               "--filtered-stream-data", path});
        ASSERT_EQ(theirs.exit_code, 0) << theirs.err;
        EXPECT_EQ(std::string(ours->begin(), ours->end()), theirs.out) << what << " object " << n;
        ++streams;
    }
    // plain_file has three content streams: the page text, the metadata and the binary one. The
    // floor keeps the comparison from passing when streams go missing from the object list.
    EXPECT_GE(streams, 3) << what;
}

// Writes a PDF hex string: the bytes 0x10 0x32 become <1032>. The two-digit padding matters, as 1
// must come out as 01.
std::string hex_of(std::span<const std::uint8_t> bytes) {
    std::string out = "<";
    for (std::uint8_t b : bytes) out += fmt::format("{:02X}", b);
    return out + ">";
}

// A file whose only encrypted stream is its attachment (AES-256 under a
// crypt filter named by /EFF; strings and other streams in the clear, user
// password "u"), saved in full and incrementally after an edit: qpdf opens
// and checks each saved file, and the attachment reads back as it was.
TEST(QpdfEncrypted, AttachmentOnlyEncryptionSavesAsQpdfReadsIt) {
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed; skipping";
    const std::array<std::uint8_t, 16> id{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                                          1,    2,    3,    4,    5,    6,    7,    8};
    std::array<std::uint8_t, dovel_crypt::kSeedSize> seed{};
    // A fixed pattern, 1, 8, 15 and so on modulo 256, makes the fixture's keys the same on every
    // run.
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 7 + 1);
    auto request = dovel_crypt::NewEncryption::make(seed, "u", "o", -4, dovel_crypt::EncryptionMethod::Aes256, true);
    ASSERT_TRUE(request) << request.error().message();
    const auto handler = dovel_crypt::create(*request, id);
    const auto& e = handler.dict();
    const std::string attached = "the attached file's own words\n";
    // Sealed as object 6, generation 0, which is the number the stream gets in the file below. The
    // handler is used directly here, so the fixture does not depend on the save code under test.
    const auto sealed = handler.apply(dovel_crypt::Method::AesV3, 6, 0,
                                      std::span(reinterpret_cast<const std::uint8_t*>(attached.data()), attached.size()),
                                      true);
    auto b = dovel_testing::PdfBuilder::minimal("BT /F1 12 Tf 72 120 Td (Plain page text) Tj ET");
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(a.txt) 5 0 R] >> >> >>");
    b.object(5, "<< /Type /Filespec /F (a.txt) /UF (a.txt) /EF << /F 6 0 R >> >>");
    // The sealed bytes go in as they are; the builder is given ciphertext as if it were ordinary
    // stream data.
    b.stream(6, "/Type /EmbeddedFile", std::string(sealed.begin(), sealed.end()));
    // /AuthEvent /EFOpen is what lets Document::open succeed without a password later on. Without
    // it the keyless rounds would stop at PasswordRequired.
    b.object(7, fmt::format("<< /Filter /Standard /V 5 /R 6 /Length 256 /P {} /O {} /U {} /OE {} /UE {} /Perms {} "
                            "/CF << /StdCF << /Type /CryptFilter /CFM /AESV3 /AuthEvent /EFOpen /Length 32 >> >> "
                            "/StmF /Identity /StrF /Identity /EFF /StdCF >>",
                            e.p, hex_of(e.o), hex_of(e.u), hex_of(e.oe), hex_of(e.ue), hex_of(e.perms)));
    b.object(8, "<< /Title (Before) >>");
    b.trailer("/Encrypt 7 0 R /Info 8 0 R /ID [" + hex_of(id) + " " + hex_of(id) + "]");
    const std::string file = b.build();
    dovel_testing::TempDir dir;
    // qpdf opens and checks the file; we read the attachment back as it was.
    const auto qpdf_reads = [&](const std::string& path, const std::string& what) {
        const auto check = dovel_testing::run_tool({"qpdf", "--password=u", "--check", path});
        EXPECT_EQ(check.exit_code, 0) << what << ": " << check.out << check.err;
        auto bytes = dovel_testing::read_file(path);
        ASSERT_TRUE(bytes) << what;
        auto d = Document::open_with_password(shared(std::move(*bytes)), "u");
        ASSERT_TRUE(d) << what << ": " << d.error().message();
        // Walks from the catalog through /Names and /EmbeddedFiles to the name array, then through
        // the file specification's /EF to the stream. A save that broke one of these links fails
        // here even if the stream itself survived.
        auto names = d->dict(*d->dict(*d->trailer.get("Root"))->get("Names"));
        ASSERT_TRUE(names) << what;
        auto tree = d->dict(*names->get("EmbeddedFiles"));
        const auto* list = tree ? tree->get("Names") : nullptr;
        auto items = list ? d->resolve(*list) : nullptr;
        // The array holds pairs of name and file specification. One attachment makes two elements,
        // and the specification is the second.
        ASSERT_TRUE(items && items->as_array() && items->as_array()->size() == 2) << what;
        auto file_entry = d->dict((*items->as_array())[1]);
        auto ef = file_entry ? d->dict(*file_entry->get("EF")) : std::nullopt;
        auto stream = ef ? d->resolve(*ef->get("F")) : nullptr;
        ASSERT_TRUE(stream && stream->as_stream()) << what;
        auto data = stream->as_stream()->decoded();
        ASSERT_TRUE(data) << what;
        EXPECT_EQ(std::string(data->begin(), data->end()), attached) << what;
    };
    const std::string in = (dir / "in.pdf").string();
    ASSERT_TRUE(dovel_testing::write_file(in, file.data(), file.size()));
    // Checks the handmade file first, so a mistake in the fixture is not taken for a fault of
    // saving.
    qpdf_reads(in, "the fixture");
    // Opened with the password, and without it (the attachment then stays
    // sealed as stored): each save is a file qpdf opens with the password.
    for (const bool keyed : {true, false})
        for (const bool incremental : {false, true}) {
            const std::string what = fmt::format("{}, {}", keyed ? "with the password" : "without it",
                                                 incremental ? "incremental" : "full");
            // Each round starts from a fresh copy of the fixture, so edits and saves of one round
            // cannot reach the next.
            auto buf = shared(std::vector<std::uint8_t>(file.begin(), file.end()));
            // With no password, by_password falls back to a handler without a key, and the
            // attachment's bytes must pass through the save still sealed.
            auto d = keyed ? Document::open_with_password(buf, "u") : Document::open(buf);
            ASSERT_TRUE(d) << what << ": " << d.error().message();
            object::Dict title;
            const std::string after = "After";
            title.set("Title", Object(object::PdfString(std::vector<std::uint8_t>(after.begin(), after.end()))));
            // Replaces the whole info dictionary, object 8. This gives the incremental save
            // something to append, and the new title later proves that the edit was written.
            d->set(8, 0, Object(std::move(title)));
            auto saved = incremental ? writer::write_incremental(*d, {}) : writer::write_full(*d, {});
            // Only the full save without a key may be refused, and only with this message. A
            // refusal in the other three combinations fails at the assertion below.
            if (!keyed && !incremental && !saved) {
                // A full save may need the key; it says so rather than write a damaged file.
                EXPECT_EQ(saved.error().message(), writer::kKeylessRenumbering) << what;
                continue;
            }
            ASSERT_TRUE(saved) << what << ": " << saved.error().message();
            // The same path is overwritten in each round, so it has to be written and checked
            // before the next save.
            const std::string out = (dir / "out.pdf").string();
            ASSERT_TRUE(dovel_testing::write_file(out, saved->data(), saved->size()));
            qpdf_reads(out, what);
            // The buffer is moved from here, which is why writing it to disk and the qpdf check
            // come first. The password also has to work on files saved without a key, so their
            // encryption dictionary must have kept its values.
            auto again = Document::open_with_password(shared(std::move(*saved)), "u");
            ASSERT_TRUE(again) << what;
            auto info = again->dict(*again->trailer.get("Info"));
            ASSERT_TRUE(info) << what;
            EXPECT_EQ(info->get("Title")->as_string()->to_text(), "After") << what;
        }
}

TEST(QpdfEncrypted, OpenWithEitherPasswordAndDecodeLikeQpdf) {
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed; skipping";
    dovel_testing::TempDir dir;
    const std::string in = (dir / "plain.pdf").string();
    const std::string file = plain_file();
    ASSERT_TRUE(dovel_testing::write_file(in, file.data(), file.size()));
    for (const QpdfCase& c : kQpdf) {
        const std::string out = (dir / (std::string(c.name) + ".pdf")).string();
        // --allow-weak-crypto is needed because newer qpdf releases refuse to write RC4 files
        // without it. Both passwords are non-empty, so opening without one must fail for each
        // case.
        std::vector<std::string> argv = {"qpdf", "--allow-weak-crypto", in, "--encrypt", "user", "owner"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back(out);
        auto made = dovel_testing::run_tool(argv);
        // qpdf exits with 3 when it succeeded with warnings, so that counts as a made file.
        ASSERT_TRUE(made.exit_code == 0 || made.exit_code == 3) << c.name << ": " << made.err;
        auto bytes = dovel_testing::read_file(out);
        ASSERT_TRUE(bytes);
        // One shared buffer serves the four opens below; a failed open must not spoil it for the
        // next.
        auto buf = shared(*bytes);

        // No password and a wrong one must give different errors, since a caller would ask for a
        // password in the first case and report a mistake in the second.
        auto none = Document::open(buf);
        ASSERT_FALSE(none.has_value()) << c.name;
        EXPECT_TRUE(none.error().is<CosError::PasswordRequired>()) << c.name;
        auto wrong = Document::open_with_password(buf, "wrong");
        ASSERT_FALSE(wrong.has_value()) << c.name;
        EXPECT_TRUE(wrong.error().is<CosError::WrongPassword>()) << c.name;
        for (std::string pw : {"user", "owner"}) {
            auto d = Document::open_with_password(buf, pw);
            ASSERT_TRUE(d.has_value()) << c.name << " " << pw << ": " << d.error().message();
            // Both passwords open the file, but the owner flag must tell which one was used.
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
        // Joins the columns of the row, so the searches below match whichever column holds the
        // text.
        for (const auto& [k, v] : row.columns) note += v + "\t";
        auto bytes = dovel_testing::read_file(row.path());
        // A listed file that cannot be read is passed over; the count at the end keeps the test
        // from passing when too many are.
        if (!bytes) continue;
        auto buf = shared(*bytes);
        const std::string name = row.path().filename().string();
        // This security handler does not work with passwords, so the file must be refused as
        // unsupported rather than with a request for one. These files do not add to the count.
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
                // An empty password is treated like none on such a file, while "x" is still wrong,
                // even though the file opens without a password.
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
        // The note's text is spelled out because the constant holding it is private to
        // encrypt.cpp. The two must stay identical, or this check fails.
        if (!d->security) {
            // A damaged /Encrypt object reads the file as unencrypted, with a note.
            auto& notes = *d->notes;
            EXPECT_NE(std::find(notes.begin(), notes.end(),
                                "the trailer names an /Encrypt dictionary that does not exist; reading "
                                "the file as unencrypted"),
                      notes.end())
                << name;
        }
        // Results are ignored because corpus files may hold damaged objects. What counts is that
        // each load returns, with an object or an error.
        for (std::uint32_t n : d->object_numbers()) {
            auto got = d->try_get(n);
            (void)got;
        }
        ++opened;
    }
    // Several branches skip a file without failing, so this floor shows that more than ten were in
    // fact opened.
    EXPECT_GT(opened, 10);
}

}  // namespace
}  // namespace dovel_cos::document
