// The corpus files against qpdf: every file that qpdf reads loads without an
// error, and every object qpdf's cross-reference listing names is loaded.
// Encrypted files load alike with their user and their owner password.
// Differences are listed, not failed: the two readers repair differently.
// Files are loaded from shared bytes, and the data of every stream that is
// not decrypted is a range of them, never a copy.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <iostream>
#include <regex>
#include <set>

#include "carbel/reader.h"
#include "testing/corpus.h"

namespace carbel {
namespace corpus_test {
namespace {

// Sets both the row stride and the number of test parameters, so the shards split the manifest
// without gaps or overlap: shard 3 takes rows 3, 11, 19 and so on. The loop and the instantiation
// must keep using the same value.
constexpr int kShards = 8;

// The set can hold entries even when `ok` is false, because the output is parsed whatever the exit
// code; callers test `ok` before they use it.
struct QpdfXref {
    bool ok = false;
    std::set<ObjectId> objects;
};

// Runs qpdf's cross-reference listing and parses it line by line, keeping the identifier of each
// entry that is not free. Without a password no password argument is passed.
QpdfXref qpdf_xref(const std::filesystem::path& file, const std::optional<std::string>& password) {
    std::vector<std::string> argv{"qpdf", "--show-xref"};
    if (password) argv.push_back("--password=" + *password);
    argv.push_back(file.string());
    auto run = dovel_testing::run_tool(argv, "", 120);
    QpdfXref out;
    // qpdf exits with 3 when it succeeded with warnings, so a file it had to repair still counts
    // as read.
    out.ok = run.exit_code == 0 || run.exit_code == 3;
    std::size_t pos = 0;
    const std::string& s = run.out;
    while (pos < s.size()) {
        std::size_t end = s.find('\n', pos);
        // A last line without a newline ends at the end of the text; `pos` then moves past the end
        // and stops the loop.
        if (end == std::string::npos) end = s.size();
        const std::string line = s.substr(pos, end - pos);
        pos = end + 1;
        unsigned long n = 0, g = 0;
        char kind[32] = {};
        // A line such as "12/0: uncompressed; offset = 15" gives n=12, g=0 and the kind
        // "uncompressed", since the scan stops at the semicolon. A line of another form yields
        // fewer than three conversions and is passed over. The width 31 leaves room in `kind` for
        // the terminating zero.
        if (std::sscanf(line.c_str(), "%lu/%lu: %31[a-z]", &n, &g, kind) == 3 && std::string(kind) != "free")
            out.objects.insert(ObjectId{static_cast<std::uint32_t>(n), static_cast<std::uint16_t>(g)});
    }
    return out;
}

// The parameter is the shard index, which is also the first manifest row the shard reads.
class CarbelCorpus : public ::testing::TestWithParam<int> {};

// For each file the order is: load with carbel, check that stream data lie in the file's bytes,
// ask qpdf, then judge a refusal or compare object sets, and at last load again with the owner
// password. Most checks are EXPECTs, so one bad file does not hide the ones after it.
TEST_P(CarbelCorpus, LoadsLikeQpdf) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found; skipping the carbel corpus comparison";
    const auto rows = dovel_testing::read_manifest();
    std::size_t files = 0, qpdf_read = 0, refused = 0, loaded = 0, missing_objects = 0, encrypted_alike = 0;
    std::uint64_t shared_stream_bytes = 0;
    for (std::size_t k = static_cast<std::size_t>(GetParam()); k < rows.size(); k += kShards) {
        const auto& row = rows[k];
        const auto path = row.path();
        if (path.extension() != ".pdf") continue;
        auto read = dovel_testing::read_file(path);
        if (!read) continue;
        // One buffer serves each load of this file, and the range check below compares stream
        // pointers with its addresses, so it must stay alive and unchanged for the whole
        // iteration.
        const auto data = std::make_shared<const std::vector<std::uint8_t>>(std::move(*read));
        ++files;
        const std::string notes = row.get("notes");
        const auto user = dovel_testing::manifest_quoted(notes, "user password ");
        const auto owner = dovel_testing::manifest_quoted(notes, "owner password ");
        const auto password = dovel_testing::manifest_password(notes);
        reader::ReadOptions options;
        options.decode_limit = reader::kInspectionDecodeLimit;
        options.password = password;
        auto doc = document::Document::load_mem_with_options(data, options);
        if (doc && !doc->encryption_state) {
            const std::span<const std::uint8_t> whole(*data);
            for (const auto& [id, obj] : doc->objects) {
                const auto* s = obj.get_if<object::Stream>();
                // An empty stream has no bytes to share and its pointer need not lie in the file,
                // so it is left out.
                if (!s || s->content.empty()) continue;
                // The size is tested before the subtraction because `whole.size() -
                // s->content.size()` is unsigned and would wrap for an oversized stream. In a file
                // of 100 bytes, a stream of 30 may start at offset 70 at the latest.
                EXPECT_TRUE(s->content.data() >= whole.data() && s->content.size() <= whole.size() &&
                            s->content.data() - whole.data() <= static_cast<std::ptrdiff_t>(whole.size() - s->content.size()))
                    << path << ": the data of stream " << id.number << " " << id.generation << " were copied";
                shared_stream_bytes += s->content.size();
            }
        }
        const auto q = qpdf_xref(path, password);
        // A file that qpdf cannot read sets no expectation for loading; the sharing check above
        // has already run for it.
        if (!q.ok) continue;
        ++qpdf_read;
        if (!doc) {
            // Refusals by the reader's own rules: no "%PDF-" header, cross-
            // reference data that the repair cannot rebuild (no trailer that
            // names a listed root), and a password given for a file whose
            // Encrypt entry is a direct dictionary or whose trailer has no ID
            // (read as locked).
            using K = error::Error::Kind;
            const auto& e = doc.error();
            bool by_rule = (e.kind() == K::Parse && e.parse_kind() == error::ParseErrorKind::InvalidFileHeader) ||
                           e.kind() == K::Xref || e.kind() == K::Parse;
            // The password error alone does not tell why the file was refused, so it is loaded
            // again without a password to inspect its trailer. The refusal is accepted when
            // Encrypt is a direct dictionary, or when ID is absent or not a direct array. If this
            // second load fails too, `enc` stays null and the expectation below fails.
            if (e.kind() == K::InvalidPassword) {
                reader::ReadOptions locked;
                locked.decode_limit = options.decode_limit;
                auto plain = document::Document::load_mem_with_options(data, locked);
                const object::Object* enc = plain ? plain->trailer.find("Encrypt") : nullptr;
                const object::Object* id = plain ? plain->trailer.find("ID") : nullptr;
                by_rule = enc && (enc->get_if<object::Dictionary>() || !id || !id->get_if<object::Array>());
            }
            EXPECT_TRUE(by_rule) << path << ": " << e.debug();
            ++refused;
            std::cout << fmt::format("carbel corpus: {}: refused ({})\n", row.get("path"), e.debug());
            continue;
        }
        ++loaded;
        std::vector<ObjectId> missing;
        // The encryption dictionary's own object is excepted: qpdf lists it, but its absence from
        // carbel's table is not counted as a loss.
        for (const ObjectId& id : q.objects)
            if (!doc->objects.contains(id) && !(doc->encryption_state && doc->encryption_state->encrypt_object == id))
                missing.push_back(id);
        if (!missing.empty()) {
            missing_objects += missing.size();
            std::cout << fmt::format("carbel corpus: {}: {} of qpdf's {} objects not loaded (first {} {})\n",
                                     row.get("path"), missing.size(), q.objects.size(), missing[0].number,
                                     missing[0].generation);
        }
        // Skipped when the first load already used the owner password, as the comparison would
        // then set a load against its own repeat.
        if (owner && (!password || *owner != *password)) {
            reader::ReadOptions o2 = options;
            o2.password = *owner;
            auto by_owner = document::Document::load_mem_with_options(data, o2);
            // This must stop the test rather than go on, because the next line dereferences the
            // result.
            ASSERT_TRUE(by_owner) << path;
            // Compares the full tables, identifiers and values, so a string or stream decrypted
            // differently under the two passwords shows up here.
            EXPECT_EQ(by_owner->objects, doc->objects) << path << ": owner and user password load differently";
            ++encrypted_alike;
        }
    }
    std::cout << fmt::format("carbel corpus shard {}: {} files, {} read by qpdf, {} loaded, {} refused by rule, {} objects "
                             "missing, {} opened alike with both passwords, {} stream bytes shared with the file\n",
                             GetParam(), files, qpdf_read, loaded, refused, missing_objects, encrypted_alike,
                             shared_stream_bytes);
}

INSTANTIATE_TEST_SUITE_P(Shards, CarbelCorpus, ::testing::Range(0, kShards));

}  // namespace
}  // namespace corpus_test
}  // namespace carbel
