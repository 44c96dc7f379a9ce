// The handler against files written and read by an independent PDF tool
// (qpdf): files it encrypts open here with the key it reports, files
// encrypted here open there with both passwords, and the encrypted corpus
// files open with the passwords of its manifest.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "crypt/create.h"
#include "crypt/handler.h"
#include "crypt/test_support.h"
#include "testing/corpus.h"

namespace dovel_crypt {
namespace {

namespace fs = std::filesystem;
using dovel_testing::run_tool;
using test::bytes_of;
using test::to_hex;
using test::Value;

constexpr const char* kNoQpdf = "qpdf not found; skipping interoperability tests";
// The closing newline counts, because the decrypted stream is compared byte for byte. The text is
// 43 bytes long, so under AES it is stored as 64: a 16-byte IV and 48 bytes of padded data.
constexpr std::string_view kContent = "BT /F1 24 Tf 72 700 Td (Hello dovel) Tj ET\n";
// Free of parentheses and backslashes, so it can stand in a PDF literal string without escapes.
constexpr std::string_view kTitle = "Secret title";

// Hex form lets arbitrary bytes, such as ciphertext and password hashes, stand in a PDF without
// escaping.
std::string hex_string(std::span<const std::uint8_t> bytes) {
    return "<" + to_hex(bytes) + ">";
}

// Writes the dictionary as PDF source, adding entries as V rises: the base entries, crypt filters
// from V 4, and the wrapped keys and /Perms from V 5.
std::string encrypt_dict_text(const EncryptDict& d) {
    std::string out = fmt::format("<< /Filter /Standard /V {} /R {} /Length {} /O {} /U {} /P {}",
                                  d.v, d.r, d.length, hex_string(d.o), hex_string(d.u), d.p);
    // The cipher name is picked from V alone, so a V 4 dictionary passed here has to use AES-128.
    // The filter's own /Length is in bytes (16 or 32), while the outer /Length is in bits.
    if (d.v >= 4) {
        out += fmt::format(
            " /CF << /StdCF << /Type /CryptFilter /CFM /{} /Length {} /AuthEvent /DocOpen >> >>"
            " /StmF /StdCF /StrF /StdCF",
            d.v == 4 ? "AESV2" : "AESV3", d.v == 4 ? 16 : 32);
        if (!d.encrypt_metadata) out += " /EncryptMetadata false";
    }
    if (d.v >= 5)
        out += fmt::format(" /OE {} /UE {} /Perms {}", hex_string(d.oe), hex_string(d.ue),
                           hex_string(d.perms));
    return out + " >>";
}

// A one-page PDF with a content stream and a title, encrypted with
// `handler` when one is given.
std::string small_pdf(const SecurityHandler* handler, std::span<const std::uint8_t> id) {
    std::vector<std::uint8_t> content = bytes_of(kContent);
    std::string title = "(" + std::string(kTitle) + ")";
    // The numbers 4 and 6 must match the places of the content and the title in the list below,
    // since the key or the IV depends on them. Moving either object means changing its number
    // here.
    if (handler) {
        content = handler->encrypt_stream(4, 0, content, DataKind::stream());
        title = hex_string(handler->encrypt_string(6, 0, bytes_of(kTitle)));
    }
    // An object's number is its index plus one, and the references inside the texts rely on that
    // order. The stream's /Length is taken after encryption, so it counts the stored bytes.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
        " /Resources << /Font << /F1 5 0 R >> >> >>",
        fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(),
                    std::string(content.begin(), content.end())),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Title " + title + " >>",
    };
    // Becomes object 7, the number the trailer names. Its strings are written as they are, because
    // a reader needs them before it has a key.
    if (handler) objects.push_back(encrypt_dict_text(handler->dict()));
    // The four bytes above 127 in the second line mark the file as binary for programs that would
    // otherwise treat it as text.
    std::string pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t k = 0; k < objects.size(); ++k) {
        // Taken before the object is appended, so it points at the first digit of its number.
        offsets.push_back(pdf.size());
        pdf += fmt::format("{} 0 obj\n{}\nendobj\n", k + 1, objects[k]);
    }
    const std::size_t xref = pdf.size();
    // Entry 0 heads the list of free objects, hence the extra one in the count: six objects give 7
    // entries, and seven give 8.
    pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
    // A cross-reference entry must be exactly 20 bytes: ten digits, a space, five digits, a space,
    // the letter, a space and a newline. The space before the newline is part of that.
    for (std::size_t off : offsets) pdf += fmt::format("{:010} 00000 n \n", off);
    // The identifier has to be the one the handler was created with, because the keys of revisions
    // 2 to 4 are derived from it.
    pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R /Info 6 0 R /ID [{} {}]{} >>\n",
                       objects.size() + 1, hex_string(id), hex_string(id),
                       handler ? " /Encrypt 7 0 R" : "");
    pdf += fmt::format("startxref\n{}\n%%EOF\n", xref);
    return pdf;
}

// What SecurityHandler::open needs besides a password, as taken from a file.
struct QpdfView {
    EncryptDict dict;
    std::vector<std::uint8_t> id;
};

// Parses what qpdf prints for an object number, a "number,generation" pair or the word "trailer".
// The exit code is not consulted, so callers judge by the value they get.
Value show_object(const fs::path& file, const std::string& password, const std::string& which) {
    auto run =
        run_tool({"qpdf", "--password=" + password, "--show-object=" + which, file.string()});
    return test::parse(run.out);
}

// Replaces references inside a value by the objects they name.
void resolve(Value& v, const fs::path& file, const std::string& password, int depth = 0) {
    // Values at depths 0 to 4 are resolved and deeper ones left alone, which ends the walk when
    // references form a cycle.
    if (depth > 4) return;
    // The fetched value takes the reference's place before its children are walked, so references
    // inside it are followed too.
    if (v.kind == Value::Ref) v = show_object(file, password, fmt::format("{},{}", v.num, v.gen));
    for (auto& item : v.items) resolve(item, file, password, depth + 1);
    for (auto& [key, value] : v.entries) resolve(value, file, password, depth + 1);
}

std::optional<QpdfView> read_encryption(const fs::path& file, const std::string& password) {
    const Value trailer = show_object(file, password, "trailer");
    const Value* encrypt = trailer.get("Encrypt");
    // A trailer without the entry means the file is not encrypted, or that qpdf gave no usable
    // trailer.
    if (!encrypt) return std::nullopt;
    // Copied because resolve rewrites the value in place, while the trailer is constant and still
    // needed for its /ID.
    Value dict = *encrypt;
    resolve(dict, file, password);
    QpdfView view{test::encrypt_dict(dict), {}};
    // A missing or odd /ID leaves the identifier empty, which open accepts.
    if (const Value* id = trailer.get("ID"); id && id->kind == Value::Array && !id->items.empty())
        view.id = id->items[0].bytes();
    return view;
}

// qpdf's own finding about one password, used as the reference for the handler's key and rights.
struct QpdfVerdict {
    std::string key;  // hex; empty when qpdf refused the password
    bool owner = false;
};

QpdfVerdict qpdf_verdict(const fs::path& file, const std::string& password) {
    auto run = run_tool({"qpdf", "--password=" + password, "--show-encryption-key",
                         "--show-encryption", file.string()});
    QpdfVerdict v;
    const std::string label = "Encryption key = ";
    // Takes the text from the end of the label to the end of the line. The label has 17
    // characters, so if it starts at 0 and the newline is at 49, the key is the 32 hex digits
    // between.
    if (const std::size_t at = run.out.find(label); at != std::string::npos)
        v.key = run.out.substr(at + label.size(), run.out.find('\n', at) - at - label.size());
    v.owner = run.out.find("Supplied password is owner password") != std::string::npos;
    return v;
}

// One way of having qpdf encrypt a file: the arguments that follow the two passwords, and the
// revision the result should declare.
struct Config {
    const char* name;
    std::vector<std::string> args;
    int r;
};

// The restricted entry has to stay last, because the permissions test picks it with back().
const std::vector<Config>& configs() {
    static const std::vector<Config> list = {
        {"R2 RC4-40", {"40"}, 2},
        {"R3 RC4-128", {"128", "--use-aes=n"}, 3},
        {"R4 RC4-128", {"128", "--use-aes=n", "--force-V4"}, 4},
        {"R4 AES-128", {"128", "--use-aes=y"}, 4},
        {"R4 AES-128 clear metadata", {"128", "--use-aes=y", "--cleartext-metadata"}, 4},
        {"R5 AES-256", {"256", "--force-R5"}, 5},
        {"R6 AES-256", {"256"}, 6},
        {"R6 AES-256 restricted", {"256", "--print=none", "--modify=none", "--extract=n"}, 6},
    };
    return list;
}

// Gives each test its own directory holding an unencrypted plain.pdf, from which encrypt makes the
// protected copies.
class QpdfFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running, so the tests below need no
        // check of their own.
        if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << kNoQpdf;
        const std::string pdf = small_pdf(nullptr, bytes_of("0123456789abcdef"));
        ASSERT_TRUE(dovel_testing::write_file(dir_ / "plain.pdf", pdf.data(), pdf.size()));
    }

    fs::path encrypt(const Config& c, const std::string& user, const std::string& owner) {
        // Several configurations share a revision, three of them revision 4, so the name's hash
        // keeps their output files apart.
        const fs::path out = dir_ / fmt::format("{}-{}.pdf", c.r, std::hash<std::string>{}(c.name));
        // Newer qpdf releases refuse RC4 without the first option. The next two keep the content
        // stream unfiltered and the title outside object streams, where the scan of the raw file
        // can find both.
        std::vector<std::string> argv = {"qpdf",
                                         "--allow-weak-crypto",
                                         "--compress-streams=n",
                                         "--object-streams=disable",
                                         "--encrypt",
                                         user,
                                         owner};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // The "--" ends the encryption arguments; the input and output names have to come after
        // it.
        argv.insert(argv.end(), {"--", (dir_ / "plain.pdf").string(), out.string()});
        auto run = run_tool(argv);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        return out;
    }

    dovel_testing::TempDir dir_;
};

TEST_F(QpdfFiles, OpenWithEitherPasswordAndDecrypt) {
    for (const Config& c : configs()) {
        SCOPED_TRACE(c.name);
        const fs::path file = encrypt(c, "user", "owner");
        auto view = read_encryption(file, "user");
        ASSERT_TRUE(view);
        // Confirms that qpdf really produced the intended revision, as otherwise the loop could
        // test one scheme twice and miss another.
        EXPECT_EQ(view->dict.r, c.r);
        const std::string key = qpdf_verdict(file, "user").key;
        // An empty key means qpdf refused the password, and there would be nothing to compare
        // with.
        ASSERT_FALSE(key.empty());

        auto user = SecurityHandler::open(view->dict, view->id, "user");
        ASSERT_TRUE(user) << user.error().message();
        EXPECT_EQ(to_hex(user->file_key()), key);
        EXPECT_FALSE(user->permissions().owner);
        // Both passwords must lead to the same file key; what differs is the rights they give.
        auto owner = SecurityHandler::open(view->dict, view->id, "owner");
        ASSERT_TRUE(owner) << owner.error().message();
        EXPECT_EQ(to_hex(owner->file_key()), key);
        EXPECT_TRUE(owner->permissions().owner);
        // Up to revision 4, /O holds the user password encrypted under a key made from the owner
        // password, so opening as owner can bring it back.
        if (c.r <= 4) {
            ASSERT_TRUE(owner->recovered_user_password());
            EXPECT_EQ(to_hex(*owner->recovered_user_password()), to_hex(bytes_of("user")));
        }
        // The kind matters as well as the failure: a sound dictionary with a wrong password must
        // not be reported as malformed.
        EXPECT_EQ(SecurityHandler::open(view->dict, view->id, "nope").error().kind(),
                  CryptError::WrongPassword);

        // The content stream and the title decrypt to what was written.
        const auto data = dovel_testing::read_file(file);
        ASSERT_TRUE(data);
        // Without these flags, a scan that found neither object would pass unnoticed.
        bool content = false, title = false;
        // The objects are recognised by their decrypted content and by /Title, not by the numbers
        // 4 and 6, because qpdf assigns its own numbers when it writes a file.
        for (const auto& obj : test::indirect_objects(
                 std::string_view(reinterpret_cast<const char*>(data->data()), data->size()))) {
            const auto num = obj.num;
            const auto gen = static_cast<std::uint16_t>(obj.gen);
            if (obj.stream && user->decrypt_stream(num, gen, bytes_of(*obj.stream),
                                                   DataKind::stream()) == bytes_of(kContent))
                content = true;
            if (const Value* t = obj.value.get("Title"))
                title = user->decrypt_string(num, gen, t->bytes()) == bytes_of(kTitle);
        }
        EXPECT_TRUE(content);
        EXPECT_TRUE(title);
    }
}

TEST_F(QpdfFiles, PermissionsAgree) {
    // The last configuration forbids printing, changes and extraction, which are the three bits
    // tested below.
    const Config& c = configs().back();
    const fs::path file = encrypt(c, "user", "owner");
    auto view = read_encryption(file, "user");
    ASSERT_TRUE(view);
    auto user = SecurityHandler::open(view->dict, view->id, "user");
    ASSERT_TRUE(user);
    const Permissions p = user->permissions();
    EXPECT_EQ(p.bits & kPermPrint, 0);
    EXPECT_EQ(p.bits & kPermModify, 0);
    EXPECT_EQ(p.bits & kPermCopy, 0);
    // For revision 6 the handler ANDs /P with the decrypted /Perms block, so equality means the
    // block took nothing away.
    EXPECT_EQ(p.bits, view->dict.p);
}

TEST_F(QpdfFiles, EmptyUserPasswordOpensWithoutPassword) {
    for (const Config& c : configs()) {
        SCOPED_TRACE(c.name);
        const fs::path file = encrypt(c, "", "owner");
        auto view = read_encryption(file, "");
        ASSERT_TRUE(view);
        // Passing no password at all has to work like passing an empty one, which is what qpdf is
        // given for the reference key.
        auto none = SecurityHandler::open(view->dict, view->id, std::nullopt);
        ASSERT_TRUE(none);
        EXPECT_FALSE(none->permissions().owner);
        EXPECT_EQ(to_hex(none->file_key()), qpdf_verdict(file, "").key);
    }
}

// One scheme to encrypt with here, a name for its file and traces, and the revision qpdf should
// report.
struct Ours {
    EncryptionMethod method;
    const char* name;
    int r;
};

// Files encrypted here: qpdf checks them and reports each password's rights
// and the permissions set.
TEST_F(QpdfFiles, OurEncryptionOpensInQpdf) {
    // Fixed identifier and seed give every run the same input.
    const std::array<std::uint8_t, 16> id = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::array<std::uint8_t, 32> seed{};
    seed[5] = 99;
    for (const Ours& o : {Ours{EncryptionMethod::Rc4_40, "rc4-40", 2},
                          Ours{EncryptionMethod::Rc4_128, "rc4-128", 3},
                          Ours{EncryptionMethod::Aes128, "aes-128", 4},
                          Ours{EncryptionMethod::Aes256, "aes-256", 6}}) {
        SCOPED_TRACE(o.name);
        auto request =
            NewEncryption::make(seed, "user", "owner", kPermPrint | kPermCopy, o.method, true);
        ASSERT_TRUE(request);
        const SecurityHandler h = create(*request, id);
        // The same identifier goes into the handler and the trailer; with different ones qpdf
        // would derive another key for the revisions below 5.
        const std::string pdf = small_pdf(&h, id);
        const fs::path file = dir_ / fmt::format("ours-{}.pdf", o.name);
        ASSERT_TRUE(dovel_testing::write_file(file, pdf.data(), pdf.size()));

        for (const char* pw : {"user", "owner"}) {
            auto check =
                run_tool({"qpdf", std::string("--password=") + pw, "--check", file.string()});
            // qpdf reports warnings with exit code 3, so demanding 0 rules them out along with
            // errors.
            EXPECT_EQ(check.exit_code, 0) << pw << ": " << check.out << check.err;
            auto show = run_tool(
                {"qpdf", std::string("--password=") + pw, "--show-encryption", file.string()});
            EXPECT_NE(show.out.find(fmt::format("R = {}", o.r)), std::string::npos) << show.out;
            // Compared with the /P of the finished dictionary, not with the flags requested above.
            EXPECT_NE(show.out.find(fmt::format("P = {}", h.dict().p)), std::string::npos);
            // The loop variable serves twice, as the password and as the word in qpdf's sentence:
            // "owner" must give "Supplied password is owner password".
            EXPECT_NE(show.out.find(fmt::format("Supplied password is {} password", pw)),
                      std::string::npos)
                << show.out;
            // Object 4 is the content stream in small_pdf. It has no filters, so qpdf's filtered
            // output is the decrypted text itself.
            auto content = run_tool({"qpdf", std::string("--password=") + pw, "--show-object=4",
                                     "--filtered-stream-data", file.string()});
            EXPECT_EQ(content.out, kContent);
        }
        auto user = run_tool({"qpdf", "--password=user", "--show-encryption", file.string()});
        // Printing was among the requested permissions and modifying was not, so one line of each
        // sort shows that the bits arrive as meant.
        EXPECT_NE(user.out.find("print low resolution: allowed"), std::string::npos);
        EXPECT_NE(user.out.find("modify anything: not allowed"), std::string::npos);
        auto wrong = run_tool({"qpdf", "--password=nope", "--check", file.string()});
        // A file left unencrypted by mistake would pass the checks on its content, but not this
        // one.
        EXPECT_NE(wrong.exit_code, 0);
        // A second reader, used when it is installed; its absence does not skip the test.
        if (dovel_testing::have_tool("mutool")) {
            for (const char* pw : {"user", "owner"}) {
                auto info = run_tool({"mutool", "info", "-p", pw, file.string()});
                EXPECT_EQ(info.exit_code, 0) << pw << ": " << info.err;
                // Looks for the message as well as the exit code, so a password refusal is caught
                // even if the tool ends normally.
                EXPECT_EQ(info.err.find("cannot authenticate"), std::string::npos) << info.err;
                auto content = run_tool({"mutool", "show", "-b", "-p", pw, file.string(), "4"});
                EXPECT_NE(content.out.find("(Hello dovel) Tj"), std::string::npos) << content.out;
                auto title = run_tool({"mutool", "show", "-p", pw, file.string(), "6"});
                EXPECT_NE(title.out.find(kTitle), std::string::npos) << title.out;
            }
        }
    }
}

TEST_F(QpdfFiles, NoOwnerPasswordStillNeedsTheOpenPassword) {
    const std::array<std::uint8_t, 16> id{};
    std::array<std::uint8_t, 32> seed{};
    seed[0] = 1;
    // An empty owner password must not become a way in: if it were used as it stands, the file
    // would open with no password.
    auto request = NewEncryption::make(seed, "user", "", 0, EncryptionMethod::Aes256, true);
    ASSERT_TRUE(request);
    const SecurityHandler h = create(*request, id);
    const std::string pdf = small_pdf(&h, id);
    const fs::path file = dir_ / "no-owner.pdf";
    ASSERT_TRUE(dovel_testing::write_file(file, pdf.data(), pdf.size()));
    // With no password given, qpdf tries the empty one, which must match neither the user nor the
    // owner entry.
    auto none = run_tool({"qpdf", "--check", file.string()});
    EXPECT_NE(none.exit_code, 0);
    EXPECT_NE(none.err.find("invalid password"), std::string::npos) << none.err;
    // The counterpart to the refusal above: the file is sound and opens with its user password.
    auto user = run_tool({"qpdf", "--password=user", "--show-encryption", file.string()});
    EXPECT_EQ(user.exit_code, 0);
}

// The encrypted corpus files whose manifest notes name a password, with
// their notes.
std::vector<std::pair<fs::path, std::string>> corpus_files() {
    std::vector<std::pair<fs::path, std::string>> files;
    for (const auto& row : dovel_testing::read_manifest()) {
        const std::string notes = row.get("notes");
        // The pattern includes the opening quote, so a note that merely mentions a password
        // without giving it is passed over.
        if (row.get("category") == "encrypted" && notes.find(" password \"") != std::string::npos)
            files.emplace_back(row.path(), notes);
    }
    return files;
}

// Compares the handler with qpdf for each password the notes give, checking the key first and then
// the rights.
void check_corpus_file(const fs::path& file, const std::string& notes) {
    std::vector<std::string> passwords;
    if (auto user_pw = dovel_testing::manifest_quoted(notes, "user password ")) passwords.push_back(*user_pw);
    const std::optional<std::string> owner_pw = dovel_testing::manifest_quoted(notes, "owner password ");
    if (owner_pw) passwords.push_back(*owner_pw);
    std::optional<QpdfView> view;  // read once, with the first password that works
    for (const std::string& pw : passwords) {
        SCOPED_TRACE(file.filename().string() + " password \"" + pw + "\"");
        const QpdfVerdict verdict = qpdf_verdict(file, pw);
        // The notes can hold a password in a form qpdf does not accept, so this is not counted as
        // a failure.
        if (verdict.key.empty()) continue;  // qpdf cannot open it with this password
        if (!view) view = read_encryption(file, pw);
        ASSERT_TRUE(view);
        auto handler = SecurityHandler::open(view->dict, view->id, pw);
        ASSERT_TRUE(handler) << handler.error().message();
        EXPECT_EQ(to_hex(handler->file_key()), verdict.key);
        // Checked in one direction here: when qpdf grants owner rights, the handler must as well.
        if (verdict.owner) {
            EXPECT_TRUE(handler->permissions().owner);
        }
        // The other direction is tested against the notes, and just for a password that differs
        // from the owner's, since equal passwords do give owner rights.
        if (owner_pw && pw != *owner_pw) {
            EXPECT_FALSE(handler->permissions().owner);
        }
        // The typed form must reach the same key as the prepared one, which shows that the handler
        // normalises the password itself.
        if (auto typed = dovel_testing::manifest_quoted(notes, "as typed: ")) {
            auto by_typed = SecurityHandler::open(view->dict, view->id, *typed);
            ASSERT_TRUE(by_typed) << by_typed.error().message();
            EXPECT_EQ(to_hex(by_typed->file_key()), verdict.key);
        }
    }
}

// Every encrypted corpus file with a known password opens here with the key
// and the rights qpdf reports for it; a password given as typed (before
// SASLprep) opens too. The files are split into shards that run in parallel.
constexpr int kCorpusShards = 8;

// The parameter is the shard's number, from 0 to 7.
class Corpus : public ::testing::TestWithParam<int> {};

TEST_P(Corpus, OpensWithManifestPasswords) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << kNoQpdf;
    const auto files = corpus_files();
    // Guards against passing on an empty list, for instance after the wording of the notes has
    // changed.
    EXPECT_GT(files.size(), 40u);
    // Each shard starts at its own number and steps by 8, so shard 3 takes files 3, 11, 19 and so
    // on. The shards do not overlap and together cover the list.
    for (std::size_t k = GetParam(); k < files.size(); k += kCorpusShards)
        check_corpus_file(files[k].first, files[k].second);
}

// What one file's streams gave: compared with qpdf's, or passed over with
// the reason.
struct StreamTally {
    // Counts streams whose bytes were checked, whether or not they agreed; a mismatch is reported
    // separately by the expectation.
    int compared = 0;
    int kept_by_qpdf = 0;  // embedded files qpdf leaves encrypted (see below)
    int not_in_file = 0;   // a stream of qpdf's not found as "N G obj ... stream" here
    int not_in_qpdf = 0;   // an encrypted stream found here that qpdf did not write
    // The stream's /Length was absent, not a usable number, or ran past the end of the file.
    int length_unknown = 0;
};

// How the stream of a dictionary is encrypted: none for the streams that
// are stored in the clear (cross-reference streams, metadata the dictionary
// leaves clear).
std::optional<DataKind> stream_kind(const Value& dict, const SecurityHandler& handler) {
    const Value* type = dict.get("Type");
    const std::string type_name = type && type->kind == Value::Name ? type->text : "";
    // A reader needs the cross-reference stream to find the encryption dictionary, so it cannot
    // itself be encrypted.
    if (type_name == "XRef") return std::nullopt;
    if (type_name == "Metadata" && !handler.dict().encrypt_metadata) return std::nullopt;
    const Value* filter = dict.get("Filter");
    // Tested before the stream's type, because an explicit crypt filter overrides the default for
    // embedded files. In an array it is looked for in first place alone.
    const bool crypt = filter && ((filter->kind == Value::Name && filter->text == "Crypt") ||
                                  (filter->kind == Value::Array && !filter->items.empty() &&
                                   filter->items[0].kind == Value::Name &&
                                   filter->items[0].text == "Crypt"));
    if (crypt) {
        const Value* parms = dict.get("DecodeParms");
        // When the parameters form an array, the first entry belongs to the first filter, which is
        // the crypt filter here.
        if (parms && parms->kind == Value::Array && !parms->items.empty()) parms = &parms->items[0];
        const Value* name = parms && parms->kind == Value::Dict ? parms->get("Name") : nullptr;
        // A crypt filter without a name means Identity, so the stream passes through unchanged.
        return DataKind::named(name && name->kind == Value::Name ? name->text : "Identity");
    }
    if (type_name == "EmbeddedFile") return DataKind::embedded_file();
    return DataKind::stream();
}

// Every stream qpdf writes out for the file with encryption removed (its
// filters kept) against the stored bytes decrypted here, both ways: each of
// qpdf's streams is found here and each encrypted stream found here is among
// qpdf's. The last definition of a number is the one compared (updates come
// later in the file); an indirect /Length is followed.
StreamTally compare_streams(const fs::path& file, const std::string& password,
                            const SecurityHandler& handler) {
    StreamTally tally;
    dovel_testing::TempDir dir;
    // qpdf writes each stream to its own file, named by the prefix, a dash and the object number.
    // The decode level of none leaves compression in place, so the bytes differ from the stored
    // ones by encryption alone.
    const auto run = run_tool({"qpdf", "--password=" + password, "--json=2", "--json-key=qpdf",
                               "--json-stream-data=file", "--json-stream-prefix=" + (dir / "s").string(),
                               "--decode-level=none", file.string()},
                              "", 120);
    // qpdf's code 2 stands for errors. Code 3, for warnings, is accepted because corpus files may
    // be slightly damaged.
    EXPECT_NE(run.exit_code, 2) << run.err;
    std::map<std::uint32_t, std::vector<std::uint8_t>> qpdf_streams;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("s-", 0) != 0) continue;
        auto bytes = dovel_testing::read_file(entry.path());
        // The number follows the two characters "s-": "s-12" is the stream of object 12.
        if (bytes) qpdf_streams[static_cast<std::uint32_t>(std::stoul(name.substr(2)))] = *bytes;
    }
    const auto raw = dovel_testing::read_file(file);
    // The tally stays at zero, and the caller's demand for at least one compared stream then
    // fails.
    if (!raw) return tally;
    const std::string_view text(reinterpret_cast<const char*>(raw->data()), raw->size());
    std::map<std::uint32_t, test::Indirect> objects;
    // Objects arrive in file order, so assigning by number lets a later definition replace an
    // earlier one.
    for (auto& obj : test::indirect_objects(text)) objects[obj.num] = std::move(obj);
    auto length_of = [&](const Value* length) -> std::optional<std::size_t> {
        // Follows a single reference. If that leads to another reference, the value is not a
        // number and the length counts as unknown.
        if (length && length->kind == Value::Ref && objects.count(length->num))
            length = &objects.at(length->num).value;
        if (!length || length->kind != Value::Number || length->number < 0) return std::nullopt;
        return static_cast<std::size_t>(length->number);
    };
    std::set<std::uint32_t> seen;
    for (const auto& [num, obj] : objects) {
        if (!obj.is_stream) continue;
        const auto kind = stream_kind(obj.value, handler);
        const auto found = qpdf_streams.find(num);
        if (found == qpdf_streams.end()) {
            // A stream stored in the clear may be missing from qpdf's output without being
            // counted.
            if (kind) ++tally.not_in_qpdf;  // qpdf keeps cross-reference streams to itself
            continue;
        }
        // Recorded before the length is examined, so a stream of unknown length is not also
        // counted as missing from the file.
        seen.insert(num);
        const auto length = length_of(obj.value.get("Length"));
        // This check has to come before the copy below, which would otherwise read past the end of
        // the file's bytes.
        if (!length || obj.data_at + *length > text.size()) {
            ++tally.length_unknown;
            continue;
        }
        const std::vector<std::uint8_t> stored(raw->begin() + obj.data_at,
                                               raw->begin() + obj.data_at + *length);
        // qpdf leaves an embedded file encrypted when only the embedded
        // files' crypt filter (/EFF) names a cipher: it writes the stored
        // bytes, which the handler does decrypt.
        if (kind && kind->tag == DataKind::EmbeddedFile &&
            handler.method_of(DataKind::stream()) == Method::Identity &&
            handler.method_of(*kind) != Method::Identity) {
            EXPECT_EQ(found->second, stored) << "object " << num;
            // Without this, a handler that returned its input unchanged would go unnoticed in this
            // branch.
            EXPECT_NE(handler.decrypt_stream(num, static_cast<std::uint16_t>(obj.gen), stored, *kind),
                      stored);
            ++tally.kept_by_qpdf;
            continue;
        }
        // Streams stored in the clear are compared too, which shows that stream_kind was right to
        // leave them alone.
        const std::vector<std::uint8_t> plain =
            kind ? handler.decrypt_stream(num, static_cast<std::uint16_t>(obj.gen), stored, *kind)
                 : stored;
        ++tally.compared;
        // Comparing inside EXPECT_TRUE makes a failure print the two sizes and not the whole
        // contents.
        EXPECT_TRUE(plain == found->second) << "object " << num << ": " << plain.size()
                                            << " bytes here, " << found->second.size() << " from qpdf";
    }
    for (const auto& [num, bytes] : qpdf_streams)
        if (!seen.count(num)) ++tally.not_in_file;
    return tally;
}

// The first of the empty password and the manifest's passwords that qpdf
// accepts for a file, or none.
std::optional<std::string> working_password(const fs::path& file, const std::string& notes) {
    // The empty password comes first, as many encrypted files open without asking for one.
    std::vector<std::string> passwords = {""};
    for (const char* label : {"user password ", "owner password "})
        if (auto pw = dovel_testing::manifest_quoted(notes, label)) passwords.push_back(*pw);
    for (const std::string& pw : passwords)
        if (!qpdf_verdict(file, pw).key.empty()) return pw;
    return std::nullopt;
}

// Encrypted corpus files qpdf opens that the handler refuses, with the cause.
const std::map<std::string, std::string, std::less<>> kRefusedHere = {
    {"qpdf_bad-encryption-length.pdf",
     "the dictionary misspells /Length: qpdf takes a 128-bit key, the handler the default 40 bits, "
     "so the empty password fails here"},
};

// Every encrypted corpus file qpdf can open (with no password or the
// manifest's): each of its streams decrypted here is byte for byte what qpdf
// makes of it, RC4 and AES of every key length, crypt filters, embedded
// files and metadata left in the clear included.
TEST_P(Corpus, StreamsDecryptAsQpdfDecryptsThem) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << kNoQpdf;
    std::vector<std::pair<fs::path, std::string>> files;
    for (const auto& row : dovel_testing::read_manifest())
        if (row.get("category") == "encrypted") files.emplace_back(row.path(), row.get("notes"));
    // Counts all encrypted entries, not just those whose notes give a password, hence the higher
    // floor than in the test above.
    ASSERT_GT(files.size(), 80u);
    int files_compared = 0;
    for (std::size_t k = GetParam(); k < files.size(); k += kCorpusShards) {
        const auto& [file, notes] = files[k];
        SCOPED_TRACE(file.filename().string());
        const auto password = working_password(file, notes);
        if (!password) continue;  // qpdf cannot open it with these passwords either
        const auto view = read_encryption(file, *password);
        ASSERT_TRUE(view);
        auto handler = SecurityHandler::open(view->dict, view->id, *password);
        // The refusal itself is asserted, so a handler that begins to open such a file fails here
        // until its entry is removed.
        if (kRefusedHere.count(file.filename().string())) {
            EXPECT_FALSE(handler) << kRefusedHere.at(file.filename().string());
            continue;
        }
        ASSERT_TRUE(handler) << handler.error().message();
        const StreamTally t = compare_streams(file, *password, *handler);
        // Setting this environment variable prints the counts for each file, which helps to find
        // where a stream went missing.
        if (std::getenv("DOVEL_STREAM_TALLY"))
            std::printf("%s compared %d kept %d not_in_file %d not_in_qpdf %d length_unknown %d\n",
                        file.filename().string().c_str(), t.compared, t.kept_by_qpdf, t.not_in_file,
                        t.not_in_qpdf, t.length_unknown);
        // Streams that qpdf left encrypted do not count towards this, so a file needs at least one
        // stream that both sides decrypted.
        EXPECT_GT(t.compared, 0);
        EXPECT_EQ(t.not_in_file, 0);
        EXPECT_EQ(t.not_in_qpdf, 0);
        EXPECT_EQ(t.length_unknown, 0);
        files_compared += t.compared > 0;
    }
    // With more than 80 files, each of the 8 shards gets at least 10, so a few may be skipped and
    // the floor still holds.
    EXPECT_GT(files_compared, 5);
}

// Range leaves out its upper end, so the shards are 0 to 7 and each of the two parameterised tests
// runs eight times.
INSTANTIATE_TEST_SUITE_P(Encrypted, Corpus, ::testing::Range(0, kCorpusShards));

}  // namespace
}  // namespace dovel_crypt

namespace dovel_crypt {
namespace {

// The /Encrypt dictionary and first /ID string of a file, read from its raw
// bytes (the last trailer or cross-reference stream dictionary naming them;
// references inside the dictionary followed once).
std::optional<QpdfView> raw_encryption(const std::string& file) {
    const std::size_t at = file.rfind("/Encrypt");
    if (at == std::string::npos) return std::nullopt;
    // The 8 is the length of "/Encrypt", which puts the reader at the start of the entry's value.
    test::Reader reader(file, at + 8);
    Value ref = reader.read();
    const auto objects = test::indirect_objects(file);
    auto find = [&](const Value& v) -> Value {
        if (v.kind != Value::Ref) return v;
        // Searches from the end of the file, so an updated object wins over its older definition.
        // A reference that matches nothing becomes an empty value.
        for (auto it = objects.rbegin(); it != objects.rend(); ++it)
            if (it->num == v.num && it->gen == v.gen) return it->value;
        return {};
    };
    Value dict = find(ref);
    // This also covers a reference that led nowhere, since the empty value is no dictionary.
    if (dict.kind != Value::Dict) return std::nullopt;
    // Two levels are enough to reach the crypt filters: /CF is an entry of the dictionary, and the
    // filters are entries of /CF.
    for (auto& [key, value] : dict.entries) {
        value = find(value);
        for (auto& [sub_key, sub] : value.entries) sub = find(sub);
    }
    QpdfView view{test::encrypt_dict(dict), {}};
    if (const std::size_t id_at = file.rfind("/ID"); id_at != std::string::npos) {
        // The search is separate from the one for the dictionary, and 3 is the length of "/ID".
        Value id = test::Reader(file, id_at + 3).read();
        if (id.kind == Value::Array && !id.items.empty()) view.id = id.items[0].bytes();
    }
    return view;
}

// Every encrypted corpus file, malformed ones included, read from its raw
// bytes: opening with no, an empty, a wrong and the manifest's passwords
// gives a handler or an error, never a crash or a read outside the values.
TEST(CorpusRaw, EveryEncryptionDictionaryOpensOrFailsCleanly) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    int standard = 0;
    for (const auto& row : dovel_testing::read_manifest()) {
        if (row.get("category") != "encrypted") continue;
        const auto bytes = dovel_testing::read_file(row.path());
        ASSERT_TRUE(bytes);
        const auto view = raw_encryption(std::string(bytes->begin(), bytes->end()));
        // Files whose dictionary cannot be read from the raw bytes are left out, and the floor at
        // the end limits how many that may be.
        if (!view) continue;
        SCOPED_TRACE(row.path().filename().string());
        std::vector<std::optional<std::string>> passwords = {std::nullopt, "", "wrong"};
        for (const char* label : {"user password ", "owner password "})
            if (auto pw = dovel_testing::manifest_quoted(row.get("notes"), label)) passwords.emplace_back(*pw);
        for (const auto& pw : passwords) {
            auto opened = SecurityHandler::open(view->dict, view->id, pw);
            if (opened) {
                opened->permissions();
                // The 32 bytes are enough for an IV and one block, so AES really decrypts
                // something. The result is ignored; what matters is that the call returns.
                opened->decrypt_string(1, 0, bytes_of("0123456789abcdef0123456789abcdef"));
            } else {
                EXPECT_FALSE(opened.error().message().empty());
            }
        }
        // An absent /Filter counts as Standard, as it does in open.
        if (view->dict.filter.empty() || view->dict.filter == "Standard") ++standard;
        // Tried on every dictionary that was read, whatever the passwords gave, because this way
        // of making a handler needs none.
        if (auto keyless = SecurityHandler::without_key(view->dict)) keyless->permissions();
    }
    EXPECT_GT(standard, 50);
}

}  // namespace
}  // namespace dovel_crypt
