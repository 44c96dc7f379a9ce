// Opening documents for rendering: header versions, updates after the last
// "startxref", the choice between chain and repair scan, passwords through
// files qpdf encrypts, and eight threads reading one document.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "lurra/syntax/crypto.h"
#include "lurra/syntax/open_doc.h"
#include "lurra/syntax/test_doc.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace lurra_syntax::pdf {
namespace {

using testing::FileText;

// Fixes how far find_version looks and how much of the header it reads.
TEST(Version, HeaderWindowAndThreeBytes) {
    struct Case {
        std::string head;
        std::optional<PdfVersion> want;
    };
    // Three characters after the mark decide, so "1.75" reads as 1.7. With 1,992 spaces the
    // eight-byte header ends exactly at byte 2,000 and counts; with 1,995 the mark still fits but
    // the digits fall outside. The first mark settles the matter: after "%PDF-x.y" a later good
    // header is not tried.
    const Case cases[] = {
        {"%PDF-1.4\n", PdfVersion::Pdf14},   {"%PDF-2.0\n", PdfVersion::Pdf20},
        {"%PDF-1.75", PdfVersion::Pdf17},    {"%PDF-1.8\n", std::nullopt},
        {"%PDF-3.0\n", std::nullopt},        {std::string(100, ' ') + "%PDF-1.6", PdfVersion::Pdf16},
        {std::string(1995, ' ') + "%PDF-1.7", std::nullopt},
        {std::string(1992, ' ') + "%PDF-1.7", PdfVersion::Pdf17},
        {"%PDF-x.y %PDF-1.4", std::nullopt}, {"no header", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(find_version(testing::bytes_of(c.head)), c.want) << c.head;
    EXPECT_EQ(name_of(PdfVersion::Pdf17), "Pdf17");
}

// Checks what counts as an object header after the last "startxref" when that keyword lies far
// from the end of the file.
TEST(CutOffUpdate, ObjectHeadersAfterADistantStartxref) {
    // Longer than 4,096 bytes, so it pushes the keyword out of the final stretch in which the
    // check does not apply. Its spaces also end the "obj" of a tail that stops right there.
    const std::string pad(5000, ' ');
    struct Case {
        std::string tail;
        bool follows;
    };
    // The number may follow white space or a delimiter such as ">", but not a letter. "obj" must
    // end as a word, so "objx" fails; an object number too large to hold and a comment between the
    // parts fail as well.
    const Case cases[] = {
        {"\n12 0 obj\n<<>>", true}, {"\n12 0 obj<<>>", true}, {"\n12 0 obj", true},
        {"\n12 0 objx", false},     {"\nx12 0 obj", false},    {"\n99999999999 0 obj", false},
        {">12 0 obj ", true},       {"\n12 0 % c\nobj", false},
    };
    for (const Case& c : cases) {
        const std::string file = "startxref\n0\n" + c.tail + pad;
        EXPECT_EQ(xref::cut_off_update_follows(testing::bytes_of(file)), c.follows) << c.tail;
    }
    // A keyword within the last 4,096 bytes, or a short file: never.
    EXPECT_FALSE(xref::cut_off_update_follows(testing::bytes_of("startxref\n0\n12 0 obj\n" + std::string(3000, ' '))));
}

// Catalog 1, page tree root 2 and page 3, without a table or trailer. The caller adds either
// f.table() for a readable chain or a bare trailer for the repair scan; the extra text goes inside
// the catalog dictionary.
FileText one_page(const std::string& catalog_extra = "") {
    FileText f;
    f.obj(1, "<</Type /Catalog /Pages 2 0 R" + catalog_extra + ">>");
    f.obj(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>");
    f.obj(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 300 400]>>");
    return f;
}

// Opens the same small document through its table and through the scan, and checks that text with
// nothing usable is refused with Unreadable.
TEST(Open, ChainScanAndVersions) {
    FileText f = one_page(" /Version /1.7");
    // Overwrites the three version characters after "%PDF-". The length stays the same, so the
    // object offsets already noted remain right for the table written next.
    f.text.replace(5, 3, "1.4");
    f.table(" /Root 1 0 R");
    auto pdf = testing::open_text(f.text);
    ASSERT_TRUE(pdf);
    EXPECT_EQ((*pdf)->pages.len(), 1u);
    EXPECT_EQ((*pdf)->header_version, PdfVersion::Pdf14);
    // The catalog's /Version wins over the header, while header_version above still reports the
    // 1.4 of the file's first line.
    EXPECT_EQ((*pdf)->version(), PdfVersion::Pdf17);
    EXPECT_FALSE((*pdf)->unlinked_update_repaired);
    EXPECT_EQ((*pdf)->xref.root_id(), (object::ObjectIdentifier{1, 0}));

    // No cross-reference data at all: the scan opens it.
    FileText bare = one_page();
    // The trailer alone names the catalog; no offsets are given, so the objects have to be found
    // by scanning.
    bare.text += "trailer <</Root 1 0 R>>\n";
    auto scanned = testing::open_text(bare.text);
    ASSERT_TRUE(scanned);
    EXPECT_EQ((*scanned)->pages.len(), 1u);
    // Nothing usable: Unreadable.
    EXPECT_EQ(testing::open_text("%PDF-1.4\nnothing here\n").error(), xref::OpenFailure::Unreadable());
    EXPECT_EQ(testing::open_text("").error(), xref::OpenFailure::Unreadable());
}

// Shows that an appended update without a table is taken when it yields pages and set aside when
// it yields none.
TEST(Open, UpdateAfterTheLastStartxref) {
    // A readable chain for one page; an appended update (no table of its
    // own) adds a second page more than 4,096 bytes after the keyword.
    FileText f = one_page();
    f.table(" /Root 1 0 R");
    // One long comment line: it puts the distance behind the keyword without adding anything that
    // looks like an object. The line break ends the comment, so object 2 after it is seen.
    f.text += std::string(5000, '%') + "\n";
    // A second definition of object 2. The table still points at the first one with a single kid,
    // so a count of 2 can come only from the appended objects.
    f.obj(2, "<</Type /Pages /Kids [3 0 R 4 0 R] /Count 2>>");
    f.obj(4, "<</Type /Page /Parent 2 0 R>>");
    auto pdf = testing::open_text(f.text);
    ASSERT_TRUE(pdf);
    EXPECT_EQ((*pdf)->pages.len(), 2u);
    // With the same update yielding no page, the chain's store stays.
    FileText g = one_page();
    g.table(" /Root 1 0 R");
    g.text += std::string(5000, '%') + "\n";
    // Object 2 is defined anew with no kids. Taking this update would leave the document without
    // pages, so the count of 1 below shows that the table's version was kept.
    g.obj(2, "<</Type /Pages /Kids [] /Count 0>>");
    auto kept = testing::open_text(g.text);
    ASSERT_TRUE(kept);
    EXPECT_EQ((*kept)->pages.len(), 1u);
}

// A chain that reads well but leads to an empty page list must not be the final answer if the scan
// finds pages.
TEST(Open, EmptyListRetriesOverTheRebuiltMap) {
    // The table points object 2 at an empty /Kids of an older revision.
    FileText f;
    f.obj(1, "<</Type /Catalog /Pages 2 0 R>>");
    f.obj(2, "<</Type /Pages /Kids [] /Count 0>>");
    // The offset of the first object 2 is saved here and put back after the second is written, so
    // the table made from `offsets` points at the outdated definition.
    const std::size_t old = f.offsets[2];
    f.obj(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>");
    f.obj(3, "<</Type /Page /Parent 2 0 R>>");
    f.offsets[2] = old;
    f.table(" /Root 1 0 R");
    auto pdf = testing::open_text(f.text);
    ASSERT_TRUE(pdf);
    // The table's object 2 has no kids, so the one page can come only from the later definition
    // found by the rebuilt map.
    EXPECT_EQ((*pdf)->pages.len(), 1u);
}

// A file qpdf encrypts from the builder's one-page document.
std::optional<std::string> encrypted(const std::vector<std::string>& args) {
    // Gives nothing when qpdf is missing, fails or leaves no output. The arguments are the user
    // password, the owner password, the key length and further options.
    if (!dovel_testing::have_tool("qpdf")) return std::nullopt;
    dovel_testing::TempDir dir;
    auto builder = dovel_testing::PdfBuilder::minimal();
    // The string in the information dictionary is what the caller reads back, to see that
    // decryption gives the plain text and not just an accepted password.
    builder.object(9, "<</Title (Secret title)>>").trailer("/Info 9 0 R");
    const std::string plain = builder.build();
    const auto in = dir.path() / "in.pdf", out = dir.path() / "out.pdf";
    dovel_testing::write_file(in, plain.data(), plain.size());
    // Recent qpdf versions refuse to write files with weak encryption such as RC4 unless this
    // option is given.
    std::vector<std::string> argv{"qpdf", in.string(), "--allow-weak-crypto", "--encrypt"};
    argv.insert(argv.end(), args.begin(), args.end());
    // The "--" closes the list of encryption options; what follows is the output file.
    argv.insert(argv.end(), {"--", out.string()});
    auto run = dovel_testing::run_tool(argv);
    // qpdf exits with 3 when it succeeded with warnings, so that output is used too.
    if (run.exit_code != 0 && run.exit_code != 3) return std::nullopt;
    auto bytes = dovel_testing::read_file(out);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

// Runs files written by an independent encryptor through the opening, for several key lengths and
// ciphers, with accepted and refused passwords.
TEST(Open, PasswordsOnFilesQpdfEncrypts) {
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found; skipping";
    struct Case {
        std::vector<std::string> args;
        std::string password;
        std::optional<crypto::DecryptionError> error;
    };
    using E = crypto::DecryptionError;
    // An owner password is refused for the 128-bit RC4 file but opens the 256-bit one. An empty
    // password opens a file whose user password is empty and is refused where a user password was
    // set.
    const Case cases[] = {
        {{"user", "owner", "40"}, "user", std::nullopt},
        {{"user", "owner", "128", "--use-aes=n"}, "user", std::nullopt},
        {{"user", "owner", "128", "--use-aes=n"}, "owner", E::PasswordProtected},
        {{"user", "owner", "128", "--use-aes=n"}, "", E::PasswordProtected},
        {{"user", "owner", "128", "--use-aes=y"}, "user", std::nullopt},
        {{"", "owner", "128", "--use-aes=y"}, "", std::nullopt},
        {{"user", "owner", "256"}, "user", std::nullopt},
        {{"user", "owner", "256"}, "owner", std::nullopt},
        {{"user", "owner", "256"}, "wrong", E::PasswordProtected},
        {{"user", "owner", "256", "--force-R5"}, "user", std::nullopt},
    };
    for (const Case& c : cases) {
        auto text = encrypted(c.args);
        ASSERT_TRUE(text) << c.args[2];
        auto pdf = testing::open_text(*text, c.password);
        // A label for failure messages; the 40-bit and plain 256-bit rows have no fourth argument,
        // so its place stays empty.
        const std::string what = c.args[2] + " " + (c.args.size() > 3 ? c.args[3] : "") + " " + c.password;
        if (c.error) {
            ASSERT_FALSE(pdf) << what;
            // Compares the exact kind of refusal, so a file refused as Unreadable does not pass
            // for one with a refused password.
            EXPECT_EQ(pdf.error(), xref::OpenFailure::Decryption(*c.error)) << what;
            continue;
        }
        ASSERT_TRUE(pdf) << what << " " << pdf.error().message();
        EXPECT_TRUE((*pdf)->xref.decrypts()) << what;
        EXPECT_EQ((*pdf)->pages.len(), 1u) << what;
        // In an encrypted file the title is stored as cipher text. Reading it back in plain shows
        // that the derived key is right for the objects as well.
        const auto& info = (*pdf)->xref.repr()->info_ref;
        ASSERT_TRUE(info) << what;
        auto title = (*pdf)->xref.get(info->num, info->generation)->get<object::String>("Title");
        ASSERT_TRUE(title) << what;
        EXPECT_EQ(testing::text_of(title->bytes()), "Secret title") << what;
    }
}

// Two lower-case digits for each byte, high half first: 0x41 becomes "41". It writes binary
// strings between "<" and ">" in the encryption dictionary and the trailer.
std::string hex_of(const std::vector<std::uint8_t>& b) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto c : b) out += {digits[c >> 4], digits[c & 15]};
    return out;
}

// An RC4-encrypted file (revision 3, empty user password) without
// cross-reference data whose page tree root sits in an object stream: only
// the scan's decrypting second pass enters it.
TEST(Open, DecryptingSecondPassFindsEncryptedMembers) {
    // The owner entry and the identifier can be arbitrary bytes, as they serve only as input to
    // the key. What matters is that the same values are written into the file below.
    const std::vector<std::uint8_t> o(32, 0x41), id(16, 0x07);
    // The arguments must match the dictionary of object 6: revision 3, 16 bytes for /Length 128,
    // and 0xFFFFFFFC, which is /P -4 as an unsigned 32-bit number. A mismatch would make the
    // opening derive another key.
    const auto key = crypto::decryption_key_rev1234({}, true, 3, 16, o, 0xFFFFFFFC, id);
    // /U for that key, as a writer computes it.
    static constexpr std::uint8_t pad[32] = {
        0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
        0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};
    // The user entry starts from a digest of the padding bytes followed by the file identifier, in
    // that order.
    std::vector<std::uint8_t> in(pad, pad + 32);
    in.insert(in.end(), id.begin(), id.end());
    const auto digest = crypto::md5::calculate(in);
    std::vector<std::uint8_t> u = crypto::rc4::apply(key, digest), k(key);
    // With the pass before the loop this makes 20 RC4 passes. Each round takes the original key
    // and flips its bytes with the round number, so round 2 uses key[j] ^ 2 and not the key of
    // round 1 changed again.
    for (int round = 1; round <= 19; ++round) {
        for (std::size_t j = 0; j < k.size(); ++j) k[j] = key[j] ^ round;
        u = crypto::rc4::apply(k, u);
    }
    // The passes give 16 bytes while the entry is 32 long; zeros fill the rest.
    u.resize(32, 0);
    // The first four bytes, "2 0 ", are the member table: object 2 at offset 0. That is why the
    // stream is written with /First 4.
    const std::string members = "2 0 <</Type /Pages /Kids [3 0 R] /Count 1>>";
    // RC4 undoes itself, so the decrypting function encrypts here. The 5 and 0 are the number and
    // generation of the object stream, which go into its key and must match the number it gets
    // below.
    const auto sealed = crypto::decrypt_rc4(key, testing::bytes_of(members), 5, 0);
    FileText f;
    f.obj(1, "<</Type /Catalog /Pages 2 0 R>>");
    f.obj(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 10 20]>>");
    f.stream(5, "/Type /ObjStm /N 1 /First 4", std::string(sealed.begin(), sealed.end()));
    f.obj(6, "<</Filter /Standard /V 2 /R 3 /Length 128 /P -4 /O <" + hex_of(o) + "> /U <" + hex_of(u) + ">>>");
    // The trailer gives the scan both the catalog and the encryption dictionary. Its identifier
    // must be the one the key was derived from.
    f.text += "trailer <</Root 1 0 R /Encrypt 6 0 R /ID [<" + hex_of(id) + "> <" + hex_of(id) + ">]>>\n";
    auto pdf = testing::open_text(f.text);
    ASSERT_TRUE(pdf) << pdf.error().message();
    EXPECT_TRUE((*pdf)->xref.decrypts());
    ASSERT_EQ((*pdf)->pages.len(), 1u);
    EXPECT_EQ((*pdf)->pages.get(0).media_box(), (object::Rect{0, 0, 10, 20}));
    // Object 2 must be known as member 0 of object stream 5, which shows that it came out of the
    // decrypted stream and not from elsewhere in the file.
    EXPECT_EQ((*pdf)->xref.lookup({2, 0})->first, xref::EntryType::Compressed(5, 0));
}

// Everything one thread reads of a document, as text.
std::string read_all(const Pdf& pdf) {
    // Builds one string so that two readings compare with a single ==. An object gives its number,
    // a letter for the outcome of the fetch and, for a string, its text: object 11 of the thread
    // test gives "11vmember 1".
    std::string out;
    for (const auto& listed : pdf.xref.objects()) {
        auto f = pdf.xref.fetch<object::Object>(listed.id, reader::ReaderContext::make(pdf.xref, false));
        out += std::to_string(listed.id.num) + (f.is_value() ? "v" : f.is_held() ? "h" : "n");
        if (f.is_value())
            if (const auto* s = f.value->as<object::String>()) out += testing::text_of(s->bytes());
    }
    for (const auto& page : pdf.pages.pages()) {
        // Asking for the size and the font also takes the read through page attributes and
        // resources, not just the object map.
        const auto [w, h] = page.render_dimensions();
        out += std::to_string(w) + "x" + std::to_string(h);
        if (auto font = page.resources().get_font("F1")) out += "font";
    }
    return out;
}

// Reads one shared document from eight threads and expects from each the text a single-threaded
// reading of another opening gives.
TEST(Open, EightThreadsReadWhatOneReads) {
    FileText f;
    f.catalog("3 0 R 4 0 R", 2);
    f.obj(3, "<</Type /Page /Parent 2 0 R /Resources <</Font <</F1 10 0 R>>>>>>");
    f.obj(4, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 300]>>");
    std::vector<std::pair<int, std::string>> members;
    // Objects 10 to 49, all in object stream 5. The first is then replaced by a font dictionary,
    // which page 3 names as F1.
    for (int k = 0; k < 40; ++k) members.push_back({10 + k, "(member " + std::to_string(k) + ")"});
    members[0].second = "<</Type /Font>>";
    f.object_stream(5, members);
    // A second object stream makes the threads use more than one; its member 61 is a reference,
    // not a plain value.
    f.object_stream(6, {{60, "(other)"}, {61, "5 0 R"}});
    // A table listing the members as compressed through a stream.
    std::vector<std::vector<std::uint64_t>> rows;
    std::string data;
    // Writes one table row in the layout /W [1 4 1]: a type byte, four bytes with the highest
    // first, and a last byte. row(2, 5, 3) gives 02 00 00 00 05 03, member 3 of object stream 5.
    auto row = [&](int type, std::uint64_t a, std::uint64_t b) {
        data += static_cast<char>(type);
        for (int s = 24; s >= 0; s -= 8) data += static_cast<char>((a >> s) & 0xFF);
        data += static_cast<char>(b);
    };
    // Without an /Index the rows stand for objects 0, 1, 2 and so on, so gaps need rows of type 0.
    // The counts are 1 + 6 + 3 + 40 + 10 + 2 = 62, the /Size given below; adding an object means
    // keeping both in step.
    row(0, 0, 0);
    for (int n = 1; n <= 6; ++n) row(1, f.offsets[n], 0);
    for (int n = 7; n < 10; ++n) row(0, 0, 0);
    for (int k = 0; k < 40; ++k) row(2, 5, static_cast<std::uint64_t>(k));
    for (int n = 50; n < 60; ++n) row(0, 0, 0);
    row(2, 6, 0);
    row(2, 6, 1);
    // Taken before the table object is appended, as the "startxref" number has to be the offset of
    // that object.
    const std::size_t at = f.text.size();
    f.text += "70 0 obj\n<</Type /XRef /W [1 4 1] /Size 62 /Root 1 0 R /Length " + std::to_string(data.size()) +
              ">>\nstream\n" + data + "\nendstream\nendobj\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
    auto one = testing::open_text(f.text);
    ASSERT_TRUE(one);
    const std::string expected = read_all(**one);
    // These two checks guard against a comparison of empty readings: the last member of stream 5
    // and the font must really be in the expected text.
    EXPECT_NE(expected.find("member 39"), std::string::npos);
    EXPECT_NE(expected.find("font"), std::string::npos);
    // Each round opens the document anew, so the threads start together on an opening that no
    // earlier read_all call has gone through.
    for (int round = 0; round < 3; ++round) {
        auto shared = testing::open_text(f.text);
        ASSERT_TRUE(shared);
        // One slot for each thread, sized beforehand, so that no two threads write to the same
        // string and the vector does not move.
        std::vector<std::string> got(8);
        {
            // The inner block matters: the jthreads join when the vector goes out of scope, so all
            // slots are complete before they are compared.
            std::vector<std::jthread> threads;
            for (int t = 0; t < 8; ++t) threads.emplace_back([&, t] { got[t] = read_all(**shared); });
        }
        for (const auto& g : got) EXPECT_EQ(g, expected);
    }
}

// Asks only that opening ends, with a document or a refusal; neither outcome is prescribed.
TEST(Open, HostileInputsEndInAnAnswer) {
    // /Prev loops, absurd /W and /Index, containers whose /Length and /N
    // point into each other, cyclic page trees.
    std::vector<std::string> inputs;
    {
        FileText f = one_page();
        // The offset of the "xref" section appended next. It serves both as its /Prev and as the
        // "startxref" number, so the section names itself as its predecessor.
        const std::size_t at = f.text.size();
        f.text += "xref\n0 1\n0000000000 65535 f \ntrailer\n<</Root 1 0 R /Prev " + std::to_string(at) +
                  ">>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
        inputs.push_back(f.text);
    }
    {
        FileText f = one_page();
        const std::size_t at = f.text.size();
        // Three fields of 255 bytes make a row of 765 bytes, and the ranges promise over four
        // billion rows, while the stream holds three bytes. Trusting any of these numbers for
        // sizes or loops would exhaust memory or time.
        f.text += "9 0 obj <</Type /XRef /W [255 255 255] /Size 4294967295 /Index [0 4294967295 5 4294967295] "
                  "/Root 1 0 R /Length 3>>stream\nabc\nendstream endobj\nstartxref\n" +
                  std::to_string(at) + "\n%%EOF\n";
        inputs.push_back(f.text);
    }
    {
        FileText f;
        f.obj(1, "<</Type /Catalog /Pages 2 0 R>>");
        // The count, first offset and length of this object stream are objects 5, 6 and 7, which
        // its own member table lists. The page tree root inside it also names itself and the
        // catalog as kids.
        f.obj(4, "<</Type /ObjStm /N 5 0 R /First 6 0 R /Length 7 0 R>>stream\n2 0 5 30 6 31 7 32\n"
                 "<</Type /Pages /Kids [2 0 R 1 0 R]>> 1 2 3\nendstream");
        // Here the count and the length are both object 9, which is again a member of the same
        // stream.
        f.obj(8, "<</Type /ObjStm /N 9 0 R /First 1 /Length 9 0 R>>stream\n9 0 4\nendstream");
        f.text += "trailer <</Root 1 0 R>>\n";
        inputs.push_back(f.text);
    }
    for (const auto& in : inputs) {
        auto pdf = testing::open_text(in);
        // An opened document is read through as well, because objects and pages may first be read
        // after the opening.
        if (pdf) read_all(**pdf);
        SUCCEED();
    }
}

// A page list as text: each page's identifier, dictionary text, boxes, turn,
// user unit and the font it finds as F1 (its own or inherited).
std::string pages_text(const Pdf& pdf) {
    // Written to compare two openings page by page, in page order. It includes values a page
    // inherits, so an outdated inherited box or font shows up as a difference.
    std::string out;
    for (const auto& page : pdf.pages.pages()) {
        const auto* d = page.dict().context().data();
        // Marks where the dictionary was read: "m" for a member of an object stream, "f" for the
        // file itself. Equal dictionaries from different places therefore do not compare equal.
        if (d && d->object_id) out += std::to_string(d->object_id->num) + (d->in_object_stream ? "m " : "f ");
        out += testing::text_of(page.dict().text());
        for (const auto& r : {page.media_box(), page.crop_box()})
            out += " [" + std::to_string(r.x0) + " " + std::to_string(r.y0) + " " + std::to_string(r.x1) + " " +
                   std::to_string(r.y1) + "]";
        out += " " + std::to_string(page.rotation()) + " " + std::to_string(page.user_unit());
        if (auto font = page.resources().get_font("F1")) out += " F1 " + testing::text_of(font->text());
        out += "\n";
    }
    return out;
}

// Changes one thing at a time in a document, opens it with the page dictionaries of the unchanged
// one, and compares the result with an opening that had no help.
TEST(Open, EarlierOpeningGivesThePagesAFreshOpeningGives) {
    // Catalog 1; root node 2 and node 4 (with inherited box, turn and
    // resources) in object stream 20; pages 3, 5 and 6 in object stream 21,
    // page 7 in the file.
    struct Parts {
        std::string root = "<</Type /Pages /Kids [3 0 R 4 0 R 7 0 R] /Count 4>>";
        std::string node = "<</Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 /MediaBox [0 0 200 300] "
                           "/Rotate 90 /Resources <</Font <</F1 8 0 R>>>>>>";
        std::vector<std::pair<int, std::string>> pages = {
            {3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Resources <</Font <</F1 9 0 R>>>>>>"},
            {5, "<</Type /Page /Parent 4 0 R /CropBox [10 10 100 100]>>"},
            {6, "<</Type /Page /Parent 4 0 R /UserUnit 2>>"},
        };
        std::string in_file = "<</Type /Page /Parent 2 0 R /Rotate 180>>";
        int in_file_num = 7;
        // Writes a trailer but no cross-reference data, so each of these openings builds its map
        // by the repair scan.
        std::string text() const {
            FileText f;
            f.obj(1, "<</Type /Catalog /Pages 2 0 R>>");
            f.object_stream(20, {{2, root}, {4, node}});
            f.object_stream(21, pages);
            f.obj(in_file_num, in_file);
            f.obj(8, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>");
            f.obj(9, "<</Type /Font /Subtype /Type1 /BaseFont /Courier>>");
            f.text += "trailer <</Root 1 0 R>>\n";
            return f.text;
        }
    };
    struct Case {
        const char* what;
        void (*change)(Parts&);
        // How many page dictionaries the later opening must take over. Three is the most possible,
        // as page 7 lies in the file and the tree nodes are not counted.
        std::uint64_t donated;
    };
    // A dictionary is taken when number and text both match; its position in the stream does not
    // matter, so reordered members still give 3. Swapping the texts of 5 and 6 leaves only page 3,
    // and a page dropped from the kids is not visited. Changed inherited values still give 3, as
    // they come from the current parent node.
    const Case cases[] = {
        {"nothing changed", [](Parts&) {}, 3},
        {"a page dictionary changed",
         [](Parts& p) { p.pages[0].second = "<</Type /Page /Parent 2 0 R /MediaBox [0 0 301 400] "
                                            "/Resources <</Font <</F1 9 0 R>>>>>>"; },
         2},
        {"a page dictionary grown", [](Parts& p) { p.pages[1].second.insert(p.pages[1].second.size() - 2, " /Rotate 270"); },
         2},
        {"the kids of the root reordered", [](Parts& p) { p.root = "<</Type /Pages /Kids [7 0 R 4 0 R 3 0 R] /Count 4>>"; },
         3},
        {"a page left out of the kids",
         [](Parts& p) { p.node = "<</Type /Pages /Parent 2 0 R /Kids [6 0 R] /Count 1 /MediaBox [0 0 200 300] "
                                 "/Rotate 90 /Resources <</Font <</F1 8 0 R>>>>>>"; },
         2},
        {"an inherited box changed",
         [](Parts& p) { p.node = "<</Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 /MediaBox [0 0 250 300] "
                                 "/Rotate 90 /Resources <</Font <</F1 8 0 R>>>>>>"; },
         3},
        {"inherited resources changed",
         [](Parts& p) { p.node = "<</Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 /MediaBox [0 0 200 300] "
                                 "/Rotate 90 /Resources <</Font <</F1 9 0 R>>>>>>"; },
         3},
        {"two pages' dictionaries swapped", [](Parts& p) { std::swap(p.pages[1].second, p.pages[2].second); }, 1},
        {"members in another order", [](Parts& p) { std::swap(p.pages[0], p.pages[2]); }, 3},
        {"a page moved out of its object stream",
         [](Parts& p) {
             // Pages 5 and 7 trade places between file and object stream. Page 7 is now a member
             // but has no earlier copy from a stream, so only 3 and 6 are taken.
             p.in_file_num = 5;
             p.in_file = p.pages[1].second;
             p.pages[1] = {7, "<</Type /Page /Parent 2 0 R /Rotate 180>>"};
         },
         2},
        {"a page moved into the object stream",
         [](Parts& p) {
             // Page 7 joins the stream, and an unused object 10 fills its place in the file so
             // that 7 is not defined twice. The pages 3, 5 and 6 are still taken as before.
             p.pages.push_back({7, p.in_file});
             p.in_file_num = 10;
             p.in_file = "<</Unused true>>";
         },
         3},
        {"members read as something else", [](Parts& p) { for (auto& m : p.pages) m.second = "[" + m.second + "]"; }, 0},
    };
    const Parts base;
    auto earlier = testing::open_text(base.text());
    ASSERT_TRUE(earlier);
    ASSERT_EQ((*earlier)->pages.len(), 4u);
    for (const Case& c : cases) {
        Parts later = base;
        c.change(later);
        const std::string text = later.text();
        // The reference result: the changed text opened without an earlier document.
        auto fresh = testing::open_text(text);
        ASSERT_TRUE(fresh) << c.what;
        {
            // The earlier opening, copied so that nothing else holds it,
            // goes before the pages are read.
            auto copy = testing::open_text(base.text());
            ASSERT_TRUE(copy);
            auto data = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
            auto again = Pdf::new_with_password(data, {}, (*copy)->page_dicts());
            copy->reset();
            ASSERT_TRUE(again) << c.what;
            EXPECT_EQ(pages_text(**again), pages_text(**fresh)) << c.what;
            // The equal pages above would also result if nothing were taken. This count shows that
            // the earlier dictionaries were used, and no more of them than allowed.
            EXPECT_EQ((*again)->xref.repr()->donated.load(), c.donated) << c.what;
            // The finished document must have let go of the earlier dictionaries, so a chain of
            // openings does not keep all its predecessors in memory.
            EXPECT_EQ((*again)->xref.repr()->donor, nullptr) << c.what;
        }
    }
    // The same bytes opened after themselves.
    const std::string same = base.text();
    auto again = Pdf::new_with_password(std::make_shared<const std::vector<std::uint8_t>>(same.begin(), same.end()),
                                        {}, (*earlier)->page_dicts());
    ASSERT_TRUE(again);
    EXPECT_EQ(pages_text(**again), pages_text(**earlier));
}

// A page's own boxes, turn and unit are taken from an earlier opening of the
// same text only where none is or holds a reference: in three openings in a
// row (the second keeps them with the text, the third takes them), each
// gives the pages of a fresh opening, also where what a reference names or
// what the page inherits changed.
TEST(Open, PageEntriesTakenFromAnEarlierTextAreTheOnesItReads) {
    // One set of page entries, which stay the same in all openings, and the two values of object
    // 10 that some of them refer to.
    struct Case {
        const char* what;
        std::string entries;           // the page's own entries
        std::string before, after;     // object 10 in the first two openings, in the third
    };
    // The rows with 10 0 R keep the page's text while the value behind it changes: "/MediaBox 10 0
    // R" must turn from 300 by 400 into 500 by 600. A box kept from the earlier opening would show
    // the old size. The other rows cover absent, unreadable and repeated entries.
    const Case cases[] = {
        {"plain entries", "/MediaBox [0 0 300 400] /CropBox [10 10 200 300] /Rotate 90 /UserUnit 2", "1", "1"},
        {"no own entries", "", "1", "1"},
        {"a box by reference", "/MediaBox 10 0 R", "[0 0 300 400]", "[0 0 500 600]"},
        {"a crop box by reference", "/CropBox 10 0 R /Rotate 90", "[5 5 50 50]", "[6 6 60 60]"},
        {"a box holding a reference", "/MediaBox [0 0 10 0 R 400]", "300", "500"},
        {"a turn by reference", "/MediaBox [0 0 300 400] /Rotate 10 0 R", "90", "180"},
        {"a unit by reference", "/UserUnit 10 0 R", "2", "3"},
        {"an unreadable box", "/MediaBox /Letter /Rotate 270", "1", "1"},
        {"a repeated key", "/Rotate 90 /Rotate 180 /UserUnit 1.5", "1", "1"},
    };
    // Page 3 lies in an object stream and has the same text in all openings of a case. The width
    // goes into the parent's box, which a page without a readable box of its own inherits.
    auto text_of = [](const Case& c, const std::string& ten, int node_width) {
        FileText f;
        f.obj(1, "<</Type /Catalog /Pages 2 0 R>>");
        f.obj(2, "<</Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 " + std::to_string(node_width) +
                     " 700] /Rotate 270>>");
        f.object_stream(21, {{3, "<</Type /Page /Parent 2 0 R " + c.entries + ">>"}});
        f.obj(10, ten);
        f.text += "trailer <</Root 1 0 R>>\n";
        return f.text;
    };
    auto bytes = [](const std::string& t) { return std::make_shared<const std::vector<std::uint8_t>>(t.begin(), t.end()); };
    for (const Case& c : cases) {
        // Besides object 10, the inherited width changes from 612 to 650, so a page without its
        // own box must show the new width in the third opening.
        const std::string first = text_of(c, c.before, 612), third = text_of(c, c.after, 650);
        auto a = testing::open_text(first);
        ASSERT_TRUE(a) << c.what;
        auto b = Pdf::new_with_password(bytes(first), {}, (*a)->page_dicts());
        ASSERT_TRUE(b) << c.what;
        EXPECT_EQ(pages_text(**b), pages_text(**a)) << c.what;
        // Taken while the second opening still exists. Both earlier openings are then released, so
        // the third has to manage with what the donor itself holds.
        auto donor = (*b)->page_dicts();
        a->reset();
        b->reset();
        auto later = Pdf::new_with_password(bytes(third), {}, std::move(donor));
        ASSERT_TRUE(later) << c.what;
        auto fresh = testing::open_text(third);
        ASSERT_TRUE(fresh) << c.what;
        EXPECT_EQ(pages_text(**later), pages_text(**fresh)) << c.what;
        // The dictionary is taken over even when it holds references, since its text is unchanged;
        // what the references name is read from the new file.
        EXPECT_EQ((*later)->xref.repr()->donated.load(), 1u) << c.what;
    }
}

// The object streams an earlier opening decoded are taken for a later one
// only where their dictionary text and stored bytes are the same, which
// decode to the same bytes: every case gives the pages and decoded object
// streams of a fresh opening.
TEST(Open, EarlierOpeningLendsObjectStreamsStoredTheSame) {
    // Describes one document whose pages lie in a compressed object stream. Each field is
    // something a case can change without touching the others.
    struct Parts {
        std::vector<std::pair<int, std::string>> pages = {
            {3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 300 400]>>"},
            {5, "<</Type /Page /Parent 2 0 R /CropBox [10 10 100 100]>>"},
            {6, "<</Type /Page /Parent 2 0 R /UserUnit 2>>"},
        };
        int container = 21;
        // The compression level alone can change the stored bytes while the decoded members stay
        // the same.
        int level = 9;
        std::string entries = " /Filter /FlateDecode";
        // The catalog and the page-tree root in object stream 20, which
        // holds no page, instead of in the file.
        bool nodes_packed = false;
        std::vector<std::pair<int, std::string>> nodes = {
            {1, "<</Type /Catalog /Pages 2 0 R>>"},
            {2, "<</Type /Pages /Kids [3 0 R 5 0 R 6 0 R] /Count 3>>"},
        };
        // The member table and bodies of `members`, compressed, and the
        // length of the table.
        std::pair<std::string, std::size_t> pack(const std::vector<std::pair<int, std::string>>& members) const {
            // Builds the number and offset table and the bodies side by side. Offsets count from
            // the end of the table: the first default page body is 53 bytes plus a line break, so
            // the table starts "3 0 5 54 ".
            std::string head, bodies;
            for (const auto& [n, body] : members) {
                head += std::to_string(n) + " " + std::to_string(bodies.size()) + " ";
                bodies += body + "\n";
            }
            const std::string plain = head + bodies;
            // An upper bound for the compressed size. compress2 replaces `n` with the real length,
            // and the buffer is cut to it afterwards, so no unused bytes end up in the stream.
            uLongf n = compressBound(static_cast<uLong>(plain.size()));
            std::string packed(n, '\0');
            compress2(reinterpret_cast<Bytef*>(packed.data()), &n, reinterpret_cast<const Bytef*>(plain.data()),
                      static_cast<uLong>(plain.size()), level);
            packed.resize(n);
            return {packed, head.size()};
        }
        std::string text() const {
            FileText f;
            if (nodes_packed) {
                const auto [packed, first] = pack(nodes);
                f.stream(20, "/Type /ObjStm /N 2 /First " + std::to_string(first) + " /Filter /FlateDecode", packed);
            } else {
                for (const auto& [n, body] : nodes) f.obj(n, body);
            }
            const auto [packed, first] = pack(pages);
            std::string dict = "/Type /ObjStm /N " + std::to_string(pages.size()) + " /First " +
                               std::to_string(first) + entries;
            // When a case gives its own /Length, the object is written by hand, and object 30
            // holds the number that the reference names.
            if (entries.find("/Length") == std::string::npos) {
                f.stream(container, dict, packed);
            } else {
                f.obj(container, "<<" + dict + ">>\nstream\n" + packed + "\nendstream");
                f.obj(30, std::to_string(packed.size()));
            }
            // A cross-reference stream naming the members, so that the
            // walk reads them through the map rather than a scan.
            std::string rows;
            auto row = [&](int type, std::uint64_t a, int b) {
                rows += static_cast<char>(type);
                for (int k = 3; k >= 0; --k) rows += static_cast<char>((a >> (8 * k)) & 0xFF);
                rows += static_cast<char>(b);
            };
            // Objects 0 to 30 make 31 rows, matching /Size 31 below. The members are looked for
            // before the file offsets, and the rest become free entries.
            for (int n = 0; n <= 30; ++n) {
                auto member = std::find_if(pages.begin(), pages.end(), [&](const auto& m) { return m.first == n; });
                auto node = std::find_if(nodes.begin(), nodes.end(), [&](const auto& m) { return m.first == n; });
                // The last field is the member's index within its object stream, taken from its
                // place in the list that pack() wrote.
                if (member != pages.end()) row(2, static_cast<std::uint64_t>(container), static_cast<int>(member - pages.begin()));
                else if (nodes_packed && node != nodes.end()) row(2, 20, static_cast<int>(node - nodes.begin()));
                else if (f.offsets.count(n)) row(1, f.offsets.at(n), 0);
                else row(0, 0, 0);
            }
            const std::size_t at = f.text.size();
            f.text += "40 0 obj\n<</Type /XRef /W [1 4 1] /Size 31 /Root 1 0 R /Length " + std::to_string(rows.size()) +
                      ">>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
            return f.text;
        }
    };
    struct Case {
        const char* what;
        void (*change)(Parts&);
        // How many object streams the later opening must take over already decoded.
        std::uint64_t lent;
    };
    // The base has one object stream, number 21. Dictionary text, stored bytes and number must all
    // match, so another level, a predictor or the number 22 each give 0, even where the decoded
    // members are the same. Packing the nodes adds stream 20, which the earlier opening did not
    // have, so the count stays 1.
    const Case cases[] = {
        {"nothing changed", [](Parts&) {}, 1},
        {"a page dictionary changed",
         [](Parts& p) { p.pages[0].second = "<</Type /Page /Parent 2 0 R /MediaBox [0 0 301 400]>>"; }, 0},
        {"the same members compressed otherwise", [](Parts& p) { p.level = 1; }, 0},
        {"the same stored bytes under a predictor",
         [](Parts& p) { p.entries = " /Filter /FlateDecode /DecodeParms <</Predictor 2 /Columns 4>>"; }, 0},
        {"a length by reference", [](Parts& p) { p.entries = " /Filter /FlateDecode /Length 30 0 R"; }, 0},
        {"the object stream under another number", [](Parts& p) { p.container = 22; }, 0},
        {"the catalog and root node packed", [](Parts& p) { p.nodes_packed = true; }, 1},
    };
    // Openings whose earlier one had the catalog and root node packed too:
    // the object stream holding no page is lent as well.
    const Case packed_cases[] = {
        {"nothing changed", [](Parts&) {}, 2},
        {"the root node changed",
         [](Parts& p) { p.nodes[1].second = "<</Type /Pages /Kids [6 0 R 5 0 R 3 0 R] /Count 3>>"; }, 1},
        {"the catalog changed", [](Parts& p) { p.nodes[0].second = "<</Type /Catalog /Pages 2 0 R /Version /1.7>>"; }, 1},
        {"a page dictionary changed",
         [](Parts& p) { p.pages[0].second = "<</Type /Page /Parent 2 0 R /MediaBox [0 0 301 400]>>"; }, 1},
        {"the nodes in the file", [](Parts& p) { p.nodes_packed = false; }, 1},
    };
    Parts packed;
    packed.nodes_packed = true;
    // Pairs each case with the document it starts from. The pointers refer to the two arrays
    // above, which live until the end of the test.
    std::vector<std::pair<const Case*, Parts>> runs;
    for (const Case& c : cases) runs.emplace_back(&c, Parts{});
    for (const Case& c : packed_cases) runs.emplace_back(&c, packed);
    for (const auto& [run, base] : runs) {
        const Case& c = *run;
        Parts later = base;
        c.change(later);
        const std::string text = later.text();
        auto fresh = testing::open_text(text);
        ASSERT_TRUE(fresh) << c.what;
        auto copy = testing::open_text(base.text());
        ASSERT_TRUE(copy);
        ASSERT_EQ((*copy)->pages.len(), 3u);
        auto data = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
        auto again = Pdf::new_with_password(data, {}, (*copy)->page_dicts());
        // Released before the later document is read, so lent streams must stay valid without the
        // opening that decoded them.
        copy->reset();
        ASSERT_TRUE(again) << c.what;
        EXPECT_EQ(pages_text(**again), pages_text(**fresh)) << c.what;
        EXPECT_EQ((*again)->xref.repr()->containers_lent.load(), c.lent) << c.what;
        // The version comes from the catalog, which may lie in a lent stream; in the case that
        // adds /Version /1.7 an outdated catalog would show here.
        EXPECT_EQ((*again)->version(), (*fresh)->version()) << c.what;
        EXPECT_EQ((*again)->xref.repr()->donor, nullptr) << c.what;
        // 20 holds the nodes when they are packed; 21 and 22 are the two numbers used for the
        // pages' stream.
        for (int id : {20, 21, 22}) {
            auto a = (*again)->xref.repr()->data->loaded({id, 0});
            auto b = (*fresh)->xref.repr()->data->loaded({id, 0});
            // Lending must not change which streams count as decoded: one loaded in the fresh
            // opening has to be loaded here too, and the other way round.
            ASSERT_EQ(a.has_value(), b.has_value()) << c.what << " " << id;
            if (a) {
                EXPECT_EQ(testing::text_of(*a), testing::text_of(*b)) << c.what << " " << id;
            }
        }
    }
}

}  // namespace
}  // namespace lurra_syntax::pdf
