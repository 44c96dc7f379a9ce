// Test helpers of the corpus tests of XFA forms: every file of the corpus
// with an XFA shape, the packet text of every forms-xfa file that holds a
// template, and the template element cut out of a packet text.
#pragma once

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "testing/corpus.h"
#include "xfa/packets.h"
#include "xfa/pdf/strip.h"

namespace dovel_xfa::corpus_testing {

struct Template {
    std::string rel;   // the file, as the manifest names it
    std::string text;  // the whole packet text
};

struct Opened {
    std::string rel;  // the file, as the manifest names it
    dovel_cos::document::Document doc;
};

// Every forms-xfa file of the manifest that opens.
// The form whose scripts call the script objects of its template's
// <variables> (val, color, comment, validateForm, messages), which the
// script host does not provide, and whose template names 47 elements the
// schema list does not know: its packets read since each is read on its
// own (its datasets packet holds a bare '&', which xmllint refuses too).
// The script checks leave it out for that cause.
inline constexpr const char* kScriptObjectsForm = "forms-xfa/pdfjs_xfa_filled_imm1344e.pdf";

// (or of the folders named).
inline std::vector<Opened> documents(std::initializer_list<std::string_view> folders = {"forms-xfa/"}) {
    std::vector<Opened> out;
    for (const auto& row : dovel_testing::read_manifest()) {
        const std::string rel = row.get("path");
        if (!rel.ends_with(".pdf") ||
            std::none_of(folders.begin(), folders.end(), [&](std::string_view f) { return rel.starts_with(f); }))
            continue;
        auto bytes = dovel_testing::read_file(row.path());
        if (!bytes) continue;
        auto buffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
        const auto password = dovel_testing::manifest_password(row.get("notes"));
        auto doc = password ? dovel_cos::document::Document::open_with_password(buffer, *password)
                            : dovel_cos::document::Document::open(buffer);
        if (doc) out.push_back({rel, std::move(*doc)});
    }
    return out;
}

struct WithXfa {
    std::string rel;  // the file, as the manifest names it
    std::filesystem::path path;
    std::optional<std::string> password;  // the manifest's password, if any
    dovel_cos::document::Document doc;
};

// Every file of the manifest, in any category, that opens (with its
// password) and has an XFA shape (a catalog, a form dictionary and /XFA).
inline std::vector<WithXfa> xfa_documents() {
    std::vector<WithXfa> out;
    for (const auto& row : dovel_testing::read_manifest()) {
        const std::string rel = row.get("path");
        if (!rel.ends_with(".pdf")) continue;
        auto bytes = dovel_testing::read_file(row.path());
        if (!bytes) continue;
        auto password = dovel_testing::manifest_password(row.get("notes"));
        auto buffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
        auto doc = password ? dovel_cos::document::Document::open_with_password(buffer, *password)
                            : dovel_cos::document::Document::open(buffer);
        if (!doc || !pdf::strip::xfa_shape(*doc)) continue;
        out.push_back({rel, row.path(), std::move(password), std::move(*doc)});
    }
    return out;
}

// Every forms-xfa file of the manifest whose packets hold a template.
inline std::vector<Template> templates() {
    std::vector<Template> out;
    for (auto& [rel, doc] : documents()) {
        auto p = packets::read_packets(doc);
        if (!p || !*p || (*p)->text.empty()) continue;
        out.push_back({rel, std::move((*p)->text)});
    }
    return out;
}

// The template element alone (not the configuration's "template"), or none.
inline std::optional<std::string> template_element(const std::string& text) {
    const std::size_t ns = text.find("xfa-template/");
    const std::size_t from = ns == std::string::npos ? ns : text.rfind("<template", ns);
    const std::size_t close = from == std::string::npos ? from : text.find("</template", from);
    const std::size_t end = close == std::string::npos ? close : text.find('>', close);
    if (end == std::string::npos) return std::nullopt;
    return text.substr(from, end + 1 - from);
}

}  // namespace dovel_xfa::corpus_testing
