// Edits of real files from the shared corpus, run by the dispatcher on a
// copy and written in full, checked with qpdf, pdfinfo and pdftotext; and the
// permission check against what qpdf reports for encrypted files.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "engine/edit/run.h"
#include "organize/outline_io.h"
#include "organize/pages.h"
#include "organize/info.h"
#include "testing/corpus.h"

namespace dovel_engine::edit::run {
namespace {

using dovel_cos::document::Document;
using dovel_testing::run_tool;

// Counts files that opened and carry no security yet, not files looked at. Each one goes through
// the four methods of the table, so 4 means at most 16 protected saves, each followed by several
// tool runs.
constexpr std::size_t kProtectFiles = 4;
// Caps the security removal test alone; the permission comparison goes through the whole list, as
// it saves nothing.
constexpr std::size_t kEncryptedFiles = 12;
// Files of each category the organisation edits are tried on.
constexpr std::size_t kOrganiseFilesPerCategory = 12;

// pdfinfo is not covered here: a test that needs it asks for it separately and has its own skip
// message.
bool tools_present() {
    return dovel_testing::have_tool("qpdf") && dovel_testing::have_tool("pdftotext");
}

// Gives null when the file cannot be read, which the tests take as a reason to go on to the next
// file. The bytes are moved into a shared constant buffer, the form in which they are handed to
// Document::open.
std::shared_ptr<const std::vector<std::uint8_t>> load(const std::filesystem::path& p) {
    auto bytes = dovel_testing::read_file(p);
    if (!bytes) return nullptr;
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
}

// The "key = value" and "key: value" lines of qpdf --show-encryption.
std::map<std::string, std::string> show_encryption(const std::string& file,
                                                   const std::string& password) {
    // An empty password means that no password option is passed at all.
    std::vector<std::string> argv = {"qpdf", "--show-encryption"};
    if (!password.empty()) argv.push_back("--password=" + password);
    argv.push_back(file);
    // The exit code is not looked at. If qpdf prints nothing the map comes back empty, and the
    // callers find out by asking for a key.
    auto run = run_tool(argv, "", 60);
    std::map<std::string, std::string> out;
    std::istringstream in(run.out);
    std::string line;
    while (std::getline(in, line)) {
        // The line is cut at the first separator that matches, with " = " tried before ": ", and
        // the break keeps it to one entry. "R = 3" gives R with the value 3, and "modify forms:
        // allowed" gives "modify forms" with the value allowed. A key that comes twice keeps its
        // last value.
        for (std::string_view sep : {" = ", ": "}) {
            auto at = line.find(sep);
            if (at == std::string::npos) continue;
            out[line.substr(0, at)] = line.substr(at + sep.size());
            break;
        }
        // This line has neither separator, so it is stored under a key of its own that a test can
        // ask for with contains.
        if (line == "File is not encrypted") out["not encrypted"] = "yes";
    }
    return out;
}

// Returns whatever text was printed, without the exit code, so a file that yields no text gives an
// empty string. Comparing two files through this function compares their printed text and nothing
// else.
std::string pdftotext(const std::string& file, const std::string& owner_password = "") {
    std::vector<std::string> argv = {"pdftotext", "-q"};
    if (!owner_password.empty()) {
        argv.push_back("-opw");
        argv.push_back(owner_password);
    }
    argv.push_back(file);
    // With "-" as the output name the text goes to standard output, where run_tool collects it;
    // otherwise pdftotext would write a text file of its own.
    argv.push_back("-");
    return run_tool(argv, "", 60).out;
}

// Exit code 0 alone passes, so a file with mere warnings (3) fails here. Tests that accept
// warnings use qpdf_check_code instead.
bool qpdf_check(const std::string& file, const std::string& password) {
    std::vector<std::string> argv = {"qpdf", "--check"};
    if (!password.empty()) argv.push_back("--password=" + password);
    argv.push_back(file);
    auto run = run_tool(argv, "", 120);
    return run.exit_code == 0;
}

// A writer failure is recorded as a test failure here and also returned as nullopt, so callers
// assert on the result before they use the path. The tests pass the same name on each turn of
// their loops, which replaces the previous file: a saved copy has to be checked before the next
// save.
std::optional<std::filesystem::path> save_full(const Document& doc,
                                               const dovel_testing::TempDir& tmp,
                                               const std::string& name) {
    dovel_cos::writer::WriteOptions options;
    options.mod_date = "D:20261217000000Z";
    auto out = dovel_cos::writer::write_full(doc, options);
    EXPECT_TRUE(out) << (out ? "" : out.error().message());
    if (!out) return std::nullopt;
    auto file = tmp / name;
    if (!dovel_testing::write_file(file, out->data(), out->size())) return std::nullopt;
    return file;
}

// For each file and method a clone is protected and saved, then read back by other programs: qpdf
// must report the expected revision and permission bits, and pdftotext must get the original's
// text through the permissions password.
TEST(CorpusEdits, ProtectWithEachMethod) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!tools_present()) GTEST_SKIP() << "qpdf or pdftotext not found; skipping";
    struct Method {
        protection::Compatibility compatibility;
        const char* revision;
        std::uint32_t mask;  // the bits the revision defines
    };
    // Ties each setting to the R value qpdf must print. Counting bits from 1, 0x3C covers bits 3
    // to 6, and 0xF3C adds bits 9 to 12, which revision 2 does not define.
    const Method methods[] = {{protection::Compatibility::Rc4_40, "2", 0x3C},
                              {protection::Compatibility::Rc4_128, "3", 0xF3C},
                              {protection::Compatibility::Aes128, "4", 0xF3C},
                              {protection::Compatibility::Aes256, "6", 0xF3C}};
    const auto files = dovel_testing::corpus_pdfs("basic");
    dovel_testing::TempDir tmp;
    std::size_t done = 0;
    for (const auto& path : files) {
        if (done == kProtectFiles) break;
        auto bytes = load(path);
        if (!bytes) continue;
        auto opened = Document::open(bytes);
        // A file that already has security is passed over before it is counted, so the limit is
        // spent on files whose protection comes entirely from this edit and whose text can be read
        // without a password for the comparison.
        if (!opened || opened->security) continue;
        ++done;
        for (const Method& m : methods) {
            SCOPED_TRACE(fmt::format("{} R{}", path.string(), m.revision));
            // Each method starts from a fresh clone, so the settings of the previous method are
            // not carried into the next one.
            Document copy = opened->clone();
            Protect protect;
            protect.settings.open_password = "open-pw";
            protect.settings.permissions_password = "perm-pw";
            protect.settings.compatibility = m.compatibility;
            protect.settings.printing = protection::Printing::Low;
            protect.settings.changes = protection::Changes::CommentFillSign;
            EditCtx ctx;
            ASSERT_TRUE(run_edit(copy, protect, ctx));
            auto file = save_full(copy, tmp, "protected.pdf");
            ASSERT_TRUE(file);
            EXPECT_TRUE(qpdf_check(file->string(), "open-pw"));
            auto shown = show_encryption(file->string(), "open-pw");
            EXPECT_EQ(shown["R"], m.revision);
            // Asserted before the lookup below, because operator[] would add an empty string for a
            // missing key and std::stoll throws on that.
            ASSERT_TRUE(shown.contains("P"));
            // qpdf prints P as a signed number. It is read as a wide signed integer and cast,
            // which wraps modulo 2^32: -4 becomes 0xFFFFFFFC, and its bits can then be masked.
            const auto p = static_cast<std::uint32_t>(std::stoll(shown["P"]));
            EXPECT_EQ(p & m.mask, protect.settings.permission_bits() & m.mask);
            EXPECT_EQ(pdftotext(file->string(), "perm-pw"), pdftotext(path.string()));
        }
    }
    // Unusable files are skipped without a word, so this keeps the test from passing when it has
    // tried none.
    EXPECT_GT(done, 0u);
    std::fprintf(stderr, "protected %zu files with each method\n", done);
}

// Hands back the raw code, so that a caller can tell a file without complaints (0) from one with
// warnings (3).
int qpdf_check_code(const std::string& file) {
    return run_tool({"qpdf", "--check", file}, "", 120).exit_code;
}

std::optional<nlohmann::json> qpdf_json(const std::string& file) {
    auto run = run_tool({"qpdf", "--json=2", "--json-key=pagelabels", "--json-key=outlines", file},
                        "", 60);
    // Code 3 still comes with usable output, so it is accepted. Other non-zero codes give nullopt.
    if (run.exit_code != 0 && run.exit_code != 3) return std::nullopt;
    // The last argument turns exceptions off: text that is not JSON yields a discarded value,
    // tested on the next line, instead of a throw that would end the test.
    auto j = nlohmann::json::parse(run.out, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

std::optional<std::string> pdfinfo_title(const std::string& file) {
    auto run = run_tool({"pdfinfo", "-enc", "UTF-8", file}, "", 60);
    std::istringstream in(run.out);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("Title:")) continue;
        // "Title:" is six characters long, so the search for the value starts at 6 and skips the
        // padding: "Title:   Report" gives "Report". A title line with nothing after it gives an
        // empty string, while no title line at all gives nullopt.
        auto at = line.find_first_not_of(' ', 6);
        return at == std::string::npos ? "" : line.substr(at);
    }
    return std::nullopt;
}

// Document information, page numbering, a bookmark added to the re-imported
// outline and PDF/A identification removal, as one batch on a copy of each
// file; the saved copy is checked with qpdf and pdfinfo.
TEST(CorpusEdits, OrganisationEditsOnCopies) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("pdfinfo")) {
        GTEST_SKIP() << "qpdf or pdfinfo not found; skipping";
    }
    // The literal is split after \x9C because a hex escape swallows all hex digits that follow,
    // and the b of "ber" is one. The non-ASCII characters test that the title survives the way
    // into the file and out through pdfinfo as UTF-8.
    const std::string title = "\xC3\x9C" "ber Caf\xC3\xA9 \xE2\x9C\x93";
    const std::string added = "Added \xE2\x9C\x93";
    dovel_testing::TempDir tmp;
    std::size_t files = 0, numbered = 0, imported = 0, identified = 0;
    for (const char* category : {"basic", "tagged", "pdfa", "text"}) {
        std::size_t taken = 0;
        for (const auto& path : dovel_testing::corpus_pdfs(category)) {
            if (taken == kOrganiseFilesPerCategory) break;
            auto bytes = load(path);
            if (!bytes) continue;
            auto opened = Document::open(bytes);
            if (!opened || opened->security) continue;
            auto pages = dovel_organize::page_count(*opened);
            if (!pages || *pages == 0) continue;
            // The code is kept, since the saved copy is later measured against it. An original
            // that qpdf rejects outright gives nothing to compare with and is skipped before it
            // counts towards the limit.
            const int original_check = qpdf_check_code(path.string());
            if (original_check != 0 && original_check != 3) continue;
            ++taken;
            SCOPED_TRACE(path.string());

            std::vector<Edit> edits{SetInfo{"Title", title}};
            // The same page condition guards the check further down, so the label range at index 1
            // is looked for just in files that were given one.
            if (*pages >= 3) edits.push_back(NumberPages{1, 2, LabelStyle::LowerRoman, "", 1});
            auto exported = dovel_organize::outline_io::outline_tree(*opened, {});
            // An incomplete or empty outline is not imported again, because the check at the end
            // relies on the number of exported nodes.
            const bool import = exported && !exported->truncated && !exported->nodes.empty();
            if (import) edits.push_back(ImportBookmarks{exported->nodes, {}, 0, true});
            // Comes after the import so that the new bookmark ends up first among the imported
            // ones. The target page counts from 0 here and from 1 in qpdf's listing: in a file of
            // 10 pages 9 is passed in and 10 is expected back.
            edits.push_back(AddBookmark{{}, 0, added, *pages - 1, {}, {}});
            auto packet = dovel_organize::xmp::find_packet(*opened);
            const bool pdfa = packet && packet->text.find("pdfaid:part") != std::string::npos;
            if (pdfa) edits.push_back(RemoveStandardId{false});

            Document copy = opened->clone();
            EditCtx ctx;
            auto ran = run_edit(copy, Batch{"Organise", edits}, ctx);
            ASSERT_TRUE(ran) << ran.error().message();
            auto file = save_full(copy, tmp, "organised.pdf");
            ASSERT_TRUE(file);
            ++files;
            // The copy is no worse than the original (3: warnings only).
            const int check = qpdf_check_code(file->string());
            // With an original at 3 the copy may give 3 or 0; with an original at 0 a copy at 3
            // fails.
            EXPECT_TRUE(check == 0 || check == original_check) << "qpdf --check gave " << check;
            EXPECT_EQ(pdfinfo_title(file->string()), title);

            auto j = qpdf_json(file->string());
            ASSERT_TRUE(j);
            if (*pages >= 3) {
                ++numbered;
                bool roman_at_1 = false;
                // Looks for the range that starts at index 1 and wants the style /r, lower-case
                // roman. An entry without an index counts as -1 and is passed over.
                for (const auto& entry : (*j)["pagelabels"]) {
                    if (entry.value("index", -1) != 1) continue;
                    roman_at_1 = entry["label"].value("/S", "") == "/r";
                }
                EXPECT_TRUE(roman_at_1);
            }
            const auto& outlines = (*j)["outlines"];
            ASSERT_TRUE(outlines.is_array());
            // The checks below read outlines[0], which must not be done on an empty array.
            ASSERT_FALSE(outlines.empty());
            EXPECT_EQ(outlines[0].value("title", ""), added);
            EXPECT_EQ(outlines[0].value("destpageposfrom1", 0u), *pages);
            if (import) {
                ++imported;
                // qpdf nests child bookmarks inside their parents, so this counts the top level: 5
                // exported nodes must come back as 6 entries. Had the import added to the old
                // outline instead of replacing it, there would be 11.
                EXPECT_EQ(outlines.size(), exported->nodes.size() + 1);
            }
            if (pdfa) {
                ++identified;
                auto meta = run_tool({"pdfinfo", "-meta", file->string()}, "", 60);
                EXPECT_EQ(meta.out.find("pdfaid:part"), std::string::npos);
                // The removal has to take out the identification and leave the metadata packet
                // itself in place.
                EXPECT_NE(meta.out.find("<?xpacket"), std::string::npos);
            }
        }
    }
    EXPECT_GT(files, 0u);
    std::fprintf(stderr,
                 "organised %zu files: %zu numbered, %zu outlines re-imported, %zu PDF/A "
                 "identifications removed\n",
                 files, numbered, imported, identified);
}

// The rotation pdfinfo prints for each page ("Page    1 rot:  90").
std::vector<int> pdfinfo_rotations(const std::string& file, std::uint64_t pages) {
    // Naming a page range is what makes pdfinfo print a line per page.
    auto run = run_tool({"pdfinfo", "-f", "1", "-l", std::to_string(pages), file}, "", 120);
    std::vector<int> out;
    std::istringstream in(run.out);
    std::string line;
    while (std::getline(in, line)) {
        // In "Page    1 rot:  90" the number starts after the five characters of " rot:", and atoi
        // skips the blanks before it. The "Pages:" line fails the first test, since it has no
        // space after "Page", and page size lines have no " rot:".
        auto at = line.find(" rot:");
        if (line.rfind("Page ", 0) != 0 || at == std::string::npos) continue;
        out.push_back(std::atoi(line.c_str() + at + 5));
    }
    return out;
}

// Gives nullopt when no page count is printed. Compared with a plain number that is unequal, so a
// file pdfinfo cannot read is skipped on the way in and fails the check on the way out.
std::optional<std::uint64_t> pdfinfo_pages(const std::string& file) {
    auto run = run_tool({"pdfinfo", file}, "", 60);
    std::istringstream in(run.out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Pages:", 0) == 0) return std::stoull(line.substr(6));
    }
    return std::nullopt;
}

// Rotating every page and deleting page 1, each through the dispatcher on a
// copy written in full, against qpdf doing the same: the rotations pdfinfo
// prints, and the page count and text (pages separated by form feeds) of
// `qpdf in.pdf --pages . 2-z -- ref.pdf`.
TEST(CorpusEdits, RotateAndDeleteAgreeWithQpdf) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!tools_present() || !dovel_testing::have_tool("pdfinfo")) {
        GTEST_SKIP() << "qpdf, pdfinfo or pdftotext not found; skipping";
    }
    dovel_testing::TempDir tmp;
    std::size_t rotated = 0, deleted = 0, rotated_pages = 0;
    for (const char* category : {"basic", "text", "tagged", "pdfa", "incremental", "xref-streams", "linearized"}) {
        std::size_t taken = 0;
        for (const auto& path : dovel_testing::corpus_pdfs(category)) {
            if (taken == kOrganiseFilesPerCategory) break;
            auto bytes = load(path);
            if (!bytes) continue;
            auto opened = Document::open(bytes);
            if (!opened || opened->security) continue;
            auto pages = dovel_organize::page_count(*opened);
            // Files on whose page count pdfinfo and this program differ are left out, as the
            // comparison page by page needs both to mean the same pages.
            if (!pages || *pages == 0 || pdfinfo_pages(path.string()) != *pages) continue;
            if (!qpdf_check(path.string(), "")) continue;
            ++taken;
            SCOPED_TRACE(path.string());
            const std::string in = path.string();

            std::vector<std::uint64_t> all(*pages);
            for (std::uint64_t i = 0; i < *pages; ++i) all[i] = i;
            Document copy = opened->clone();
            EditCtx ctx;
            ASSERT_TRUE(run_edit(copy, RotatePages{all, 90}, ctx));
            auto ours = save_full(copy, tmp, "rotated.pdf");
            ASSERT_TRUE(ours);
            const auto ref = (tmp / "rotated-ref.pdf").string();
            // "+90" adds to the rotation a page already has, so agreement requires the edit to add
            // as well: a page at 270 has to end at 0 in both files.
            ASSERT_EQ(run_tool({"qpdf", "--rotate=+90:1-z", in, ref}, "", 120).exit_code, 0);
            EXPECT_TRUE(qpdf_check(ours->string(), ""));
            const auto want = pdfinfo_rotations(ref, *pages);
            // Two empty lists would be equal, so the reference must first show a rotation for each
            // page.
            EXPECT_EQ(want.size(), *pages);
            EXPECT_EQ(pdfinfo_rotations(ours->string(), *pages), want);
            ++rotated;
            rotated_pages += *pages;

            // A file with a single page has nothing left after the deletion; it counts for the
            // rotation part alone.
            if (*pages < 2) continue;
            // Cloned from the file as opened, not from the rotated copy, because the reference is
            // made from the original too.
            Document cut = opened->clone();
            ASSERT_TRUE(run_edit(cut, DeletePages{{0}}, ctx));
            auto shorter = save_full(cut, tmp, "deleted.pdf");
            ASSERT_TRUE(shorter);
            const auto ref2 = (tmp / "deleted-ref.pdf").string();
            // qpdf counts pages from 1, so "2-z" keeps what the edit keeps when it deletes index
            // 0.
            ASSERT_EQ(run_tool({"qpdf", in, "--pages", ".", "2-z", "--", ref2}, "", 120).exit_code, 0);
            EXPECT_TRUE(qpdf_check(shorter->string(), ""));
            EXPECT_EQ(pdfinfo_pages(shorter->string()), *pages - 1);
            EXPECT_EQ(pdftotext(shorter->string()), pdftotext(ref2));
            ++deleted;
        }
    }
    EXPECT_GT(rotated, 0u);
    std::fprintf(stderr, "rotated %zu files (%zu pages), deleted page 1 of %zu files\n", rotated,
                 rotated_pages, deleted);
}

// Either password may be missing, and each test skips the files that lack the one it needs. Files
// with neither are not listed.
struct EncryptedFile {
    std::filesystem::path path;
    std::optional<std::string> user;
    std::optional<std::string> owner;
};

std::vector<EncryptedFile> encrypted_files() {
    std::vector<EncryptedFile> out;
    for (const auto& row : dovel_testing::read_manifest()) {
        if (row.get("category") != "encrypted") continue;
        const std::string notes = row.get("notes");
        // Files encrypted for a public key open with a certificate, not with a password, so they
        // cannot be used here.
        if (notes.find("public-key") != std::string::npos) continue;
        if (notes.find("only embedded files") != std::string::npos) continue;
        EncryptedFile f{row.path(), dovel_testing::manifest_quoted(notes, "user password "),
                        dovel_testing::manifest_quoted(notes, "owner password ")};
        if (f.user || f.owner) out.push_back(std::move(f));
    }
    return out;
}

TEST(CorpusEdits, RemoveSecurityWithTheOwnerPassword) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!tools_present()) GTEST_SKIP() << "qpdf or pdftotext not found; skipping";
    dovel_testing::TempDir tmp;
    std::size_t done = 0;
    for (const auto& f : encrypted_files()) {
        if (done == kEncryptedFiles) break;
        if (!f.owner) continue;
        auto bytes = load(f.path);
        if (!bytes) continue;
        auto opened = Document::open_with_password(bytes, *f.owner);
        // That the file opened is not enough: the password must have given owner rights. A file
        // where it did not is skipped and not counted.
        if (!opened || !opened->security || !opened->permissions() ||
            !opened->permissions()->owner) {
            continue;
        }
        SCOPED_TRACE(f.path.string());
        ++done;
        Document copy = opened->clone();
        EditCtx ctx;
        ASSERT_TRUE(run_edit(copy, RemoveSecurity{}, ctx));
        auto file = save_full(copy, tmp, "open.pdf");
        ASSERT_TRUE(file);
        EXPECT_TRUE(show_encryption(file->string(), "").contains("not encrypted"));
        EXPECT_TRUE(qpdf_check(file->string(), ""));
        // poppler reads no text from some originals that other readers
        // decrypt (pdf.js's issue 15893 file); those are checked by qpdf only.
        const std::string before = pdftotext(f.path.string(), *f.owner);
        // pdftotext ends each page with a form feed, so a file without text does not give an empty
        // string. That is why blanks and form feeds are searched past instead of testing for
        // empty.
        if (before.find_first_not_of(" \t\r\n\f") == std::string::npos) {
            std::fprintf(stderr, "%s: poppler reads no text from the original\n",
                         f.path.c_str());
            continue;
        }
        EXPECT_EQ(pdftotext(file->string()), before);
    }
    EXPECT_GT(done, 0u);
    std::fprintf(stderr, "removed the security of %zu files\n", done);
}

// No edit is run. check_permission is asked about five kinds of edit with the permissions the user
// password gives, and its answers must match the lines qpdf prints for the same file and password.
TEST(CorpusEdits, RefusalsAgreeWithQpdfPermissions) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!tools_present()) GTEST_SKIP() << "qpdf or pdftotext not found; skipping";
    std::size_t done = 0;
    for (const auto& f : encrypted_files()) {
        if (!f.user) continue;
        auto bytes = load(f.path);
        if (!bytes) continue;
        auto opened = Document::open_with_password(bytes, *f.user);
        // Files where the user password also gives owner rights are left out: the comparison is
        // about what a restricted reader may do.
        if (!opened || !opened->permissions() || opened->permissions()->owner) continue;
        SCOPED_TRACE(f.path.string());
        auto shown = show_encryption(f.path.string(), *f.user);
        if (!shown.contains("modify other")) continue;
        ++done;
        // A key missing from the listing reads as an empty string and so counts as not allowed.
        auto allowed = [&](const char* what) { return shown[what] == "allowed"; };
        const auto p = *opened->permissions();
        EXPECT_EQ(check_permission(RotatePages{{0}, 90}, p).has_value(),
                  allowed("modify document assembly"));
        EXPECT_EQ(check_permission(DeletePages{{0}}, p).has_value(),
                  allowed("modify document assembly"));
        EXPECT_EQ(check_permission(AddAnnotation{}, p).has_value(), allowed("modify annotations"));
        EXPECT_EQ(check_permission(SetInfo{"Title", "x"}, p).has_value(), allowed("modify other"));
        // Two permissions allow filling in a field, so the edit must be refused just when qpdf
        // denies both. With "modify forms" allowed and "modify annotations" not, it has to go
        // through.
        EXPECT_EQ(check_permission(FillField{"a", {}}, p).has_value(),
                  allowed("modify forms") || allowed("modify annotations"));
    }
    EXPECT_GT(done, 0u);
    std::fprintf(stderr, "compared the permissions of %zu files\n", done);
}

}  // namespace
}  // namespace dovel_engine::edit::run
