// Test and benchmark helper: the JavaScript texts of every JavaScript action
// of a document (document-level scripts, the open action, additional and
// field actions and their Next chains), found by walking every object.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "forms/field.h"
#include "forms/read/lookups.h"
#include "js/model.h"
#include "testing/corpus.h"

namespace dovel_js::testing {

// The snapshot kind of a form field's kind.
inline std::uint8_t kind_of(dovel_forms::FieldKind k) {
    using K = dovel_forms::FieldKind;
    switch (k) {
        case K::Text: return model::kText;
        case K::CheckBox: return model::kCheckbox;
        case K::Radio: return model::kRadiobutton;
        case K::Combo: return model::kCombobox;
        case K::List: return model::kListbox;
        case K::PushButton: return model::kButton;
        case K::Signature: return model::kSignature;
    }
    return model::kText;
}

inline void collect_scripts(const dovel_cos::document::Document& doc, const dovel_cos::object::Object& o, int depth,
                            dovel_cos::budget::DecodeBudget& budget, std::vector<std::string>& out) {
    if (depth > 32) return;
    if (const auto* a = o.as_array()) {
        for (const auto& e : *a) collect_scripts(doc, e, depth + 1, budget, out);
        return;
    }
    const auto* d = o.as_dict();
    if (!d) return;
    if (const auto* s = d->get("S"); s && s->is_name("JavaScript") && d->get("JS"))
        if (auto text = dovel_forms::read::script(doc, o, budget)) out.push_back(std::move(*text));
    for (const auto& [key, value] : *d) collect_scripts(doc, value, depth + 1, budget, out);
}

// A corpus file opened with its manifest password; none when it does not
// open.
inline std::optional<dovel_cos::document::Document> open_corpus_file(const std::filesystem::path& path) {
    static const auto rows = dovel_testing::read_manifest();
    auto file = dovel_testing::read_file(path);
    if (!file) return std::nullopt;
    std::optional<std::string> password;
    for (const auto& row : rows)
        if (row.path() == path) password = dovel_testing::manifest_password(row.get("notes"));
    auto buffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(*file));
    using dovel_cos::document::Document;
    auto doc = password ? Document::open_with_password(buffer, *password) : Document::open(buffer);
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

// The scripts of a corpus file; none when it does not open.
inline std::vector<std::string> corpus_file_scripts(const std::filesystem::path& path) {
    std::vector<std::string> out;
    auto doc = open_corpus_file(path);
    if (!doc) return out;
    auto budget = dovel_forms::read::form_budget();
    auto walk = dovel_cos::document::scan_objects(*doc);
    while (auto item = walk.next()) collect_scripts(*doc, *item->object, 0, budget, out);
    return out;
}

}  // namespace dovel_js::testing
