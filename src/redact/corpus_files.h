// Test-only: the corpus files the redaction checks walk, split into shards,
// opened with their MANIFEST passwords, and drawn by pdftoppm.
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include <fmt/format.h>

#include "cos/full_save.h"
#include "testing/corpus.h"
#include "testing/qpdf_objects.h"

namespace dovel_redact::corpus_files {

namespace fs = std::filesystem;
using dovel_cos::document::Document;

struct CorpusFile {
    fs::path path;
    std::string name;
    std::optional<std::string> password;
};

// Every `shards`-th corpus file from `index` on, with its password.
inline std::vector<CorpusFile> shard(int index, int shards) {
    std::map<std::string, std::string> notes;
    for (const auto& row : dovel_testing::read_manifest()) notes[row.get("path")] = row.get("notes");
    std::vector<CorpusFile> out;
    const auto all = dovel_testing::corpus_pdfs();
    for (std::size_t i = static_cast<std::size_t>(index); i < all.size(); i += static_cast<std::size_t>(shards)) {
        CorpusFile f{all[i], fs::relative(all[i], dovel_testing::corpus_dir()).string(), std::nullopt};
        if (auto it = notes.find(f.name); it != notes.end()) f.password = dovel_testing::manifest_password(it->second);
        out.push_back(std::move(f));
    }
    return out;
}

inline std::optional<Document> open_bytes(std::vector<std::uint8_t> bytes, const std::optional<std::string>& password) {
    auto buffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    auto doc = password ? Document::open_with_password(buffer, *password) : Document::open(buffer);
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

inline std::optional<Document> open(const CorpusFile& f) {
    auto bytes = dovel_testing::read_file(f.path);
    if (!bytes) return std::nullopt;
    return open_bytes(std::move(*bytes), f.password);
}

// The pages of a file drawn by pdftoppm at `dpi`, in page order; their media
// boxes, or with `crop_box` their crop boxes.
// With `hide_annotations` the annotations are not drawn.
inline std::optional<std::vector<std::string>> drawn(const fs::path& file, const std::optional<std::string>& password,
                                                     const fs::path& folder, int dpi, bool crop_box = false,
                                                     bool hide_annotations = false) {
    fs::create_directories(folder);
    std::vector<std::string> argv = {"pdftoppm", "-r", std::to_string(dpi)};
    if (crop_box) argv.push_back("-cropbox");
    if (hide_annotations) argv.push_back("-hide-annotations");
    if (password) argv.insert(argv.end(), {"-opw", *password, "-upw", *password});
    argv.push_back(file.string());
    argv.push_back((folder / "p").string());
    const auto run = dovel_testing::run_tool(argv, "", 900);
    if (run.exit_code != 0) return std::nullopt;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
    std::ranges::sort(files);
    std::vector<std::string> out;
    for (const auto& p : files) {
        auto bytes = dovel_testing::read_file(p);
        out.emplace_back(bytes ? std::string(bytes->begin(), bytes->end()) : std::string());
    }
    return out;
}

// A document saved in full and checked by qpdf.
struct Saved {
    fs::path path;
    bool written = false;
    std::optional<std::string> fault;  // a refused save, or an error qpdf did not report on the original
};

// The document saved in full into `folder` as saved.pdf, and qpdf --check
// of it beside that of the original.
inline Saved saved_and_checked(const Document& doc, const CorpusFile& f, const fs::path& folder, int seconds) {
    const auto saved = folder / "saved.pdf";
    dovel_cos::writer::WriteOptions options;
    options.id_seed = 1;
    auto bytes = dovel_cos::writer::write_full(doc, options);
    if (!bytes) return {saved, false, fmt::format("{}: the save was refused: {}", f.name, bytes.error().message())};
    dovel_testing::write_file(saved, bytes->data(), bytes->size());
    const auto before =
        dovel_testing::peer_run(dovel_testing::qpdf_with_password({"qpdf", "--check", f.path.string()}, f.password), seconds);
    const auto after = dovel_testing::run_tool(
        dovel_testing::qpdf_with_password({"qpdf", "--check", saved.string()}, f.password), "", seconds);
    if (after.exit_code == 2 && before.exit_code != 2)
        return {saved, true, fmt::format("{}: qpdf --check fails on the save: {}", f.name, after.out.substr(0, 300))};
    return {saved, true, std::nullopt};
}

}  // namespace dovel_redact::corpus_files
