// The permission check of a command that draws or reads pages without
// preparing a whole document gives, for every file of the encrypted and
// signatures categories, each without a password, with the wrong one and
// with the manifest's, the answer of a full open: the open fails (copying
// allowed) or the opened document's own check of copying.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "engine/session.h"
#include "testing/corpus.h"

namespace {

namespace fs = std::filesystem;
using dovel_engine::session::Session;

std::optional<std::string> password_of(const fs::path& path) {
    static const auto rows = dovel_testing::read_manifest();
    for (const auto& row : rows)
        if (row.path() == path) return dovel_testing::manifest_password(row.get("notes"));
    return std::nullopt;
}

bool opened_allows_copying(const dovel_engine::document::Bytes& bytes, const std::optional<std::string>& password) {
    Session session;
    auto id = session.open("file.pdf", std::nullopt, bytes, password);
    if (!id) return true;
    const auto* doc = session.get(*id);
    return !doc || doc->check_copying().has_value();
}

TEST(PermissionsCorpus, CopyingCheckAgreesWithAFullOpen) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    std::vector<fs::path> files = dovel_testing::corpus_pdfs("encrypted");
    for (const auto& f : dovel_testing::corpus_pdfs("signatures")) files.push_back(f);
    ASSERT_FALSE(files.empty());
    std::size_t compared = 0, refused = 0;
    std::vector<std::string> differ;
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                                       std::istreambuf_iterator<char>());
        std::vector<std::optional<std::string>> passwords = {std::nullopt, std::string("not the password")};
        if (auto known = password_of(path)) passwords.push_back(known);
        for (const auto& password : passwords) {
            const bool full = opened_allows_copying(bytes, password);
            const bool quick = Session().copying_allowed(bytes, password);
            ++compared;
            if (!full) ++refused;
            if (full != quick) {
                differ.push_back(fmt::format("{} ({}): open {}, check {}", path.filename().string(),
                                             password ? *password : "no password", full, quick));
            }
        }
    }
    std::printf("permissions corpus: %zu files, %zu checks, %zu refuse copying, %zu differ\n", files.size(),
                compared, refused, differ.size());
    for (const auto& d : differ) ADD_FAILURE() << d;
    EXPECT_GT(refused, 0u);
}

}  // namespace
