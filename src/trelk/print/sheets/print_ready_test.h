// Test-only: the print-ready PDF the imposition writes of a corpus file, one
// page a sheet, Fit on US Letter.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "crypt/types.h"
#include "model/document_source.h"
#include "print/imposition.h"
#include "testing/corpus.h"

namespace trelk_print::sheets::print_ready {

inline std::optional<std::string> password_of(const std::filesystem::path& p) {
    static const std::map<std::string, std::string> notes = [] {
        std::map<std::string, std::string> n;
        for (const auto& row : dovel_testing::read_manifest()) n[row.path().lexically_normal().string()] = row.get("notes");
        return n;
    }();
    auto it = notes.find(p.lexically_normal().string());
    return it == notes.end() ? std::nullopt : dovel_testing::manifest_password(it->second);
}

struct PrintReady {
    std::vector<std::uint8_t> bytes;
    std::size_t pages = 0;  // of the source
};

// None when the file can't be opened or printed, or the imposition refuses.
inline std::optional<PrintReady> of(const std::filesystem::path& p) {
    using dovel_cos::document::Document;
    auto bytes = dovel_testing::read_file(p);
    if (!bytes) return std::nullopt;
    auto buffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
    const auto password = password_of(p);
    auto doc = password ? Document::open_with_password(buffer, *password) : Document::open(buffer);
    if (!doc) return std::nullopt;  // locked: nothing to print
    auto permissions = doc->permissions();
    if (permissions && !permissions->owner && !(permissions->bits & 4)) return std::nullopt;
    dovel_print::settings::Settings s;
    s.paper_width = 612;
    s.paper_height = 792;
    const std::size_t count = dovel_model::pages(*doc).size();
    if (count == 0) return std::nullopt;
    for (std::size_t k = 0; k < count; ++k) s.pages.push_back(k);
    auto printed = dovel_print::imposition::impose(*doc, s);
    if (!printed) return std::nullopt;  // the imposition's own refusals are its tests' business
    return PrintReady{std::move(*printed), count};
}

}  // namespace trelk_print::sheets::print_ready
