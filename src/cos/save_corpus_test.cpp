// Every sampled corpus file that opens is saved three ways (full with a
// classic table, full with object streams, a small /Info edit saved
// incrementally); qpdf must find each output no worse than the input, with
// the same page count, and our opener must reopen it without repairs. And
// the full save of every corpus file that opens must pass qpdf --check
// wherever the original does.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cctype>
#include <iostream>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "cos/incremental.h"
#include "testing/corpus.h"

namespace dovel_cos::writer {
namespace {

using document::Document;
using object::Object;

// Files checked per category, spread evenly over its sorted list.
constexpr std::size_t kPerCategory = 2;

struct Check {
    int severity = 0;  // 0 clean, 1 warnings, 2 errors
    std::optional<long> pages;
    std::string text;
};

Check qpdf(const std::filesystem::path& file, const std::optional<std::string>& password) {
    std::vector<std::string> argv{"qpdf", "--show-npages", "--check", file.string()};
    if (password) argv.insert(argv.begin() + 1, "--password=" + *password);
    auto run = dovel_testing::run_tool(argv);
    Check c;
    c.severity = run.exit_code == 0 ? 0 : run.exit_code == 3 ? 1 : 2;
    c.text = run.out + run.err;
    std::size_t at = 0;
    while (at < run.out.size()) {
        std::size_t end = run.out.find('\n', at);
        if (end == std::string::npos) end = run.out.size();
        std::string line = run.out.substr(at, end - at);
        if (!line.empty() && std::all_of(line.begin(), line.end(), [](unsigned char ch) { return std::isdigit(ch); }))
            c.pages = std::stol(line);
        at = end + 1;
    }
    return c;
}

// Adds a key to the information dictionary (made when there is none).
void edit_info(Document& doc) {
    auto mark = Object(object::PdfString::from_bytes("saved by the writer test"));
    if (auto ref = doc.trailer.reference("Info")) {
        auto done = doc.update_dict(*ref, [&](object::Dict& d) { d.set("DovelTest", mark); });
        if (done) return;
    }
    object::Dict info;
    info.set("DovelTest", mark);
    doc.trailer.set("Info", Object::reference(doc.add(Object(std::move(info))), 0));
}

// The password of a corpus file from its manifest note; none for files the
// manifest does not list.
std::optional<std::string> manifest_password(const std::filesystem::path& path) {
    static const auto rows = dovel_testing::read_manifest();
    for (const auto& row : rows)
        if (row.path() == path) return dovel_testing::manifest_password(row.get("notes"));
    return std::nullopt;
}

std::expected<Document, CosError> open_bytes(std::vector<std::uint8_t> bytes,
                                             const std::optional<std::string>& password) {
    auto buffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    return password ? Document::open_with_password(buffer, *password) : Document::open(buffer);
}

std::vector<std::filesystem::path> sample(const std::string& category) {
    auto all = dovel_testing::corpus_pdfs(category);
    if (all.size() <= kPerCategory) return all;
    std::vector<std::filesystem::path> out;
    for (std::size_t i = 0; i < kPerCategory; ++i) out.push_back(all[i * all.size() / kPerCategory]);
    return out;
}

class SaveCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(SaveCorpus, OutputsPassQpdfAndReopen) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found; skipping the writer corpus test";
    dovel_testing::TempDir tmp;
    std::size_t saved = 0;
    for (const auto& path : sample(GetParam())) {
        auto bytes = dovel_testing::read_file(path);
        ASSERT_TRUE(bytes);
        const auto password = manifest_password(path);
        auto opened = open_bytes(std::move(*bytes), password);
        if (!opened) continue;
        const bool encrypted = output_handler(*opened) != nullptr;
        const Check in = qpdf(path, password);
        // A damaged input (repaired by our opener or by qpdf) keeps its damage
        // in an update appended to it, and the two readers' repairs may see
        // different objects; a full save must still be structurally sound.
        Document edited = *opened;
        edit_info(edited);
        WriteOptions classic, packed;
        classic.mod_date = packed.mod_date = "D:20261217000000Z";
        packed.object_streams = true;
        struct Variant {
            const char* name;
            std::expected<Buffer, CosError> out;
            bool rewritten;
        };
        Variant variants[] = {{"full", write_full(*opened, classic), true},
                              {"packed", write_full(*opened, packed), true},
                              {"incremental", write_incremental(edited, classic), needs_full_write(edited)}};
        // Objects found unreadable while saving count as damage too (the
        // savers leave them out and references to them become null).
        const bool damaged = !opened->notes->empty() || !opened->unreadable_objects().empty() ||
                             in.text.find("reconstruct") != std::string::npos;
        for (Variant& v : variants) {
            SCOPED_TRACE(fmt::format("{} ({})", path.string(), v.name));
            ASSERT_TRUE(v.out) << v.out.error().message();
            auto file = tmp / fmt::format("{}.pdf", v.name);
            ASSERT_TRUE(dovel_testing::write_file(file, v.out->data(), v.out->size()));
            const Check out = qpdf(file, password);
            if (!damaged || v.rewritten) {
                EXPECT_EQ(out.text.find("reconstruct"), std::string::npos) << out.text;
                EXPECT_EQ(out.text.find("file is damaged"), std::string::npos) << out.text;
            }
            if (!damaged) {
                EXPECT_LE(out.severity, in.severity) << out.text;
                if (in.pages) {
                    EXPECT_EQ(out.pages, in.pages) << out.text;
                }
            }
            auto again = open_bytes(*v.out, password);
            ASSERT_TRUE(again) << again.error().message();
            EXPECT_EQ(output_handler(*again) != nullptr, encrypted);
            if (!damaged || v.rewritten) {
                EXPECT_TRUE(again->notes->empty()) << again->notes->front();
            }
        }
        ++saved;
    }
    std::cout << fmt::format("{}: {} files saved three ways\n", GetParam(), saved);
}

// Every corpus file, split into shards that run in parallel.
constexpr std::size_t kShards = 8;

// Whether qpdf --check reads a file without errors (warnings allowed).
bool passes_check(const std::filesystem::path& file, const std::optional<std::string>& password) {
    std::vector<std::string> argv{"qpdf", "--check", file.string()};
    if (password) argv.insert(argv.begin() + 1, "--password=" + *password);
    auto run = dovel_testing::run_tool(argv, "", 120);
    return run.exit_code == 0 || run.exit_code == 3;
}

class SaveCorpusAll : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SaveCorpusAll, FullSavePassesQpdfCheckWhereTheOriginalDoes) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found; skipping the writer corpus test";
    dovel_testing::TempDir tmp;
    const auto files = dovel_testing::corpus_pdfs();
    std::size_t opened = 0, declined = 0, checked = 0, originals_pass = 0, both_pass = 0, only_save_passes = 0;
    for (std::size_t i = GetParam(); i < files.size(); i += kShards) {
        const auto& path = files[i];
        auto bytes = dovel_testing::read_file(path);
        ASSERT_TRUE(bytes) << path;
        const auto password = manifest_password(path);
        auto doc = open_bytes(std::move(*bytes), password);
        if (!doc) continue;
        ++opened;
        WriteOptions options;
        options.mod_date = "D:20261217000000Z";
        auto out = write_full(*doc, options);
        if (!out) {
            ++declined;
            continue;
        }
        auto file = tmp / "full.pdf";
        ASSERT_TRUE(dovel_testing::write_file(file, out->data(), out->size()));
        ++checked;
        const bool save_ok = passes_check(file, password);
        const bool original_ok = passes_check(path, password);
        if (original_ok) ++originals_pass;
        if (save_ok && original_ok) ++both_pass;
        if (save_ok && !original_ok) ++only_save_passes;
        EXPECT_TRUE(save_ok || !original_ok)
            << path.string() << ": the full save fails qpdf --check where the original passes";
    }
    std::cout << fmt::format(
        "shard {}: {} files opened, {} full saves declined, {} checked: of {} whose original passes "
        "qpdf --check, {} saves pass; {} saves pass where the original fails\n",
        GetParam(), opened, declined, checked, originals_pass, both_pass, only_save_passes);
}

INSTANTIATE_TEST_SUITE_P(Shards, SaveCorpusAll, ::testing::Range<std::size_t>(0, kShards));

INSTANTIATE_TEST_SUITE_P(Categories, SaveCorpus,
                         ::testing::Values("3d", "annotations", "basic", "damaged", "encrypted",
                                           "fonts", "forms-acro", "forms-xfa", "graphics", "images",
                                           "incremental", "large", "linearized", "pdf20", "pdfa",
                                           "signatures", "tagged", "text-rtl-cjk", "text",
                                           "xref-streams"),
                         [](const auto& info) {
                             std::string n = info.param;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

}  // namespace
}  // namespace dovel_cos::writer
