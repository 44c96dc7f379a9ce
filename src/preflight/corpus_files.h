// Test-only: the corpus files the preflight corpus checks convert, with
// their manifest passwords, opened by the COS store, and what qpdf --check
// says of each before we touch it.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cos/document/document.h"
#include "testing/corpus.h"
#include "testing/qpdf_objects.h"

namespace dovel_preflight::corpus_files {

struct File {
    std::filesystem::path path;
    std::string name;  // as in the manifest: "basic/x.pdf"
    std::optional<std::string> password;
};

// The files of the categories, in category order; every corpus file when
// `categories` is empty.
inline std::vector<File> files(std::span<const std::string_view> categories = {}) {
    std::map<std::string, std::optional<std::string>> passwords;
    for (const auto& row : dovel_testing::read_manifest())
        passwords[row.get("path")] = dovel_testing::manifest_password(row.get("notes"));
    std::vector<File> out;
    auto add = [&](const std::filesystem::path& p) {
        const std::string name = std::filesystem::relative(p, dovel_testing::corpus_dir()).generic_string();
        const auto it = passwords.find(name);
        out.push_back({p, name, it == passwords.end() ? std::nullopt : it->second});
    };
    if (categories.empty())
        for (const auto& p : dovel_testing::corpus_pdfs()) add(p);
    for (const auto category : categories)
        for (const auto& p : dovel_testing::corpus_pdfs(std::string(category))) add(p);
    return out;
}

// The file opened with its password; none when it can't be read or opened.
inline std::optional<dovel_cos::document::Document> open(const File& f) {
    const auto data = dovel_testing::read_file(f.path);
    if (!data) return std::nullopt;
    auto buffer = std::make_shared<const std::vector<std::uint8_t>>(*data);
    auto doc = f.password ? dovel_cos::document::Document::open_with_password(buffer, *f.password)
                          : dovel_cos::document::Document::open(buffer);
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

// What qpdf --check says of the file as it is: 0 clean, 3 warnings, 2 errors
// (or qpdf could not read it).
inline int qpdf_before(const File& f) {
    const auto before =
        dovel_testing::peer_run(dovel_testing::qpdf_with_password({"qpdf", "--check", f.path.string()}, f.password));
    return before.exit_code == 0 || before.exit_code == 3 ? before.exit_code : 2;
}

}  // namespace dovel_preflight::corpus_files
