#include "automation/ocr_tools.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "automation/a11y_warnings.h"
#include "automation/args.h"
#include "automation/bates.h"
#include "automation/json.h"
#include "automation/paths.h"
#include "engine/ocr/dictionary.h"
#include "ocr/neural.h"
#include "ocr/text.h"

namespace dovel_automation {

namespace ocr_tools_impl {

constexpr std::string_view kReadFailed = "the document could not be read";

// The text trimmed of white space with its ASCII letters lower-cased.
std::string normalised(std::string_view text) {
    std::string out(dovel_ocr::text::trim(text));
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

const nlohmann::json* given(const nlohmann::json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return nullptr;
    return &*it;
}

std::expected<bool, ToolError> flag(const nlohmann::json& args, std::string_view key, bool fallback) {
    auto v = dovel_automation::json::Args(args).opt_bool(key);
    if (!v) return std::unexpected(ToolError::argument(fmt::format("{} must be true or false", key)));
    return v->value_or(fallback);
}

}  // namespace ocr_tools_impl

std::expected<dovel_engine::ocr::OcrSettings, ToolError> Automation::ocr_settings(const nlohmann::json& args) {
    dovel_engine::ocr::OcrSettings s;
    if (const nlohmann::json* dpi = ocr_tools_impl::given(args, "dpi")) {
        const double value = dpi->is_number() ? dpi->get<double>() : NAN;
        if (!std::isfinite(value)) return std::unexpected(ToolError::argument("dpi must be a number"));
        s.dpi = static_cast<float>(std::clamp(value, 72.0, 600.0));
    }
    if (const nlohmann::json* language = ocr_tools_impl::given(args, "language")) {
        if (!language->is_string()) return std::unexpected(ToolError::argument("language must be a string"));
        const auto& text = language->get_ref<const std::string&>();
        if (text != "en")
            return std::unexpected(ToolError::argument(
                fmt::format("unsupported language {} (supported: {})", dovel_automation::json::quote(text), "en")));
    }
    if (const nlohmann::json* engine = ocr_tools_impl::given(args, "engine")) {
        if (!engine->is_string()) return std::unexpected(ToolError::argument("engine must be a string"));
        const std::string word = ocr_tools_impl::normalised(engine->get_ref<const std::string&>());
        auto choice = word.empty() ? std::nullopt : dovel_engine::ocr::engine_from_word(word);
        if (!choice)
            return std::unexpected(ToolError::argument(fmt::format("unsupported engine {} ({}, tesseract or auto)",
                                                                   dovel_automation::json::quote(word), dovel_ocr::kBuiltinOcrEngine)));
        s.engine = *choice;
    }
    s.strategy = s.engine == dovel_engine::ocr::OcrEngine::Both ? dovel_engine::ocr::Strategy::Confidence : dovel_engine::ocr::Strategy::Primary;
    if (const nlohmann::json* strategy = ocr_tools_impl::given(args, "strategy")) {
        if (!strategy->is_string()) return std::unexpected(ToolError::argument("strategy must be a string"));
        const std::string word = ocr_tools_impl::normalised(strategy->get_ref<const std::string&>());
        auto choice = word.empty() ? std::nullopt : dovel_engine::ocr::strategy_from_word(word);
        if (!choice)
            return std::unexpected(ToolError::argument(
                fmt::format("unsupported strategy {} (primary, confidence or rover)", dovel_automation::json::quote(word))));
        s.strategy = *choice;
    }
    auto mode = dovel_automation::json::Args(args).opt_str("output_mode");
    if (!mode) return std::unexpected(mode.error());
    if (*mode) {
        const std::string word = ocr_tools_impl::normalised(**mode);
        auto choice = word.empty() ? std::nullopt : dovel_engine::ocr::output_from_word(word);
        if (!choice)
            return std::unexpected(ToolError::argument(
                fmt::format("unsupported output mode {} (searchable or editable)", dovel_automation::json::quote(word))));
        s.output_mode = *choice;
    }
    const std::pair<std::string_view, bool*> flags[] = {
        {"auto_rotate", &s.auto_rotate},         {"deskew", &s.deskew},
        {"denoise", &s.denoise},                 {"binarize", &s.binarize},
        {"skip_text_pages", &s.skip_text_pages}, {"skip_text_files", &s.skip_text_files},
        {"force_ocr", &s.force_ocr},
    };
    for (const auto& [key, field] : flags) {
        auto v = ocr_tools_impl::flag(args, key, *field);
        if (!v) return std::unexpected(v.error());
        *field = *v;
    }
    s.confidence_threshold = dovel_engine::ocr::kConfidenceThreshold;
    s.tesseract_path.reset();
    s.region.reset();
    return s;
}

std::expected<std::optional<std::array<float, 4>>, ToolError> Automation::ocr_region(
    const nlohmann::json& args, DocId doc, std::uint64_t page, const dovel_engine::ocr::OcrSettings& settings) const {
    const nlohmann::json* region = ocr_tools_impl::given(args, "region");
    if (!region) return std::optional<std::array<float, 4>>{};
    const auto bad = [] { return std::unexpected(ToolError::argument("region must be [x0, y0, x1, y1] in points")); };
    if (!region->is_array() || region->size() != 4) return bad();
    std::array<double, 4> points{};
    for (std::size_t i = 0; i < 4; ++i) {
        const nlohmann::json& n = (*region)[i];
        if (!n.is_number()) return bad();
        points[i] = n.get<double>();
        if (!std::isfinite(points[i])) return bad();
    }
    auto job = session_.ocr_job(doc, {page}, settings);
    if (!job) return std::unexpected(ToolError::failure(std::string(ocr_tools_impl::kReadFailed)));
    const double scale = job->render_scale(page);
    std::array<float, 4> out{};
    for (std::size_t i = 0; i < 4; ++i) {
        const double v = points[i] * scale;
        out[i] = std::isfinite(v) ? static_cast<float>(v) : 0.0f;
    }
    return std::optional<std::array<float, 4>>{out};
}

nlohmann::json Automation::ocr_status() {
    nlohmann::json dirs = nlohmann::json::array();
    for (const auto& dir : dovel_ocr::neural::Models::search_dirs())
        dirs.push_back(dovel_engine::document::path_text(dir));
    nlohmann::json engines = nlohmann::json::array();
    for (const auto& e : dovel_engine::ocr::engines_status()) {
        nlohmann::json entry = nlohmann::json::object();
        entry["available"] = e.available;
        entry["id"] = e.id;
        if (e.path) entry["path"] = dovel_automation::json::lossy_utf8(*e.path);
        if (e.unavailable) entry["unavailable"] = dovel_automation::json::lossy_utf8(*e.unavailable);
        if (e.version) entry["version"] = dovel_automation::json::lossy_utf8(*e.version);
        engines.push_back(std::move(entry));
    }
    nlohmann::json out = nlohmann::json::object();
    out["available"] = dovel_engine::ocr::available();
    out["engines"] = std::move(engines);
    out["languages"] = nlohmann::json::array({nlohmann::json{{"code", "en"}, {"name", "English"}}});
    out["search_dirs"] = std::move(dirs);
    return out;
}

namespace ocr_tools {

nlohmann::json pages_json(const std::vector<dovel_engine::ocr::OcrPage>& pages, bool with_text) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& p : pages) {
        nlohmann::json entry = nlohmann::json::object();
        entry["page"] = p.page + 1;
        if (p.skipped) {
            entry["skipped"] = dovel_automation::json::lossy_utf8(*p.skipped);
        } else {
            entry["already_on_page"] = p.already_on_page;
            if (!p.notes.empty()) {
                nlohmann::json notes = nlohmann::json::array();
                for (const auto& n : p.notes) notes.push_back(dovel_automation::json::lossy_utf8(n));
                entry["notes"] = std::move(notes);
            }
            if (with_text) entry["text"] = dovel_automation::json::lossy_utf8(p.text());
            entry["words"] = p.words.size();
        }
        out.push_back(std::move(entry));
    }
    return out;
}

bool dictionary_name(std::string_view name) {
    constexpr std::string_view head = "ocr-dictionary", tail = ".txt";
    if (name.size() < 14 || name.size() > 64) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
        if (!ok) return false;
    }
    return name.starts_with(head) && name.ends_with(tail);
}

}  // namespace ocr_tools

std::expected<nlohmann::json, ToolError> Automation::ocr_recognize(const nlohmann::json& args) {
    auto settings = ocr_settings(args);
    if (!settings) return std::unexpected(settings.error());
    std::vector<std::uint64_t> pages;
    auto listed = dovel_automation::json::Args(args).opt_ints("pages");
    if (!listed) return std::unexpected(listed.error());
    if (*listed) {
        auto read = this->pages(args);
        if (!read) return std::unexpected(read.error());
        pages = std::move(*read);
    }
    auto found = doc(args);
    if (!found) return std::unexpected(found.error());
    const DocId id = (*found)->id;
    const bool may_copy = (*found)->check_copying().has_value();
    const std::optional<std::filesystem::path> source = (*found)->path;
    if (ocr_tools_impl::given(args, "region")) {
        if (pages.size() != 1)
            return std::unexpected(ToolError::argument("region reads one page: name it in pages"));
        auto region = ocr_region(args, id, pages.front(), *settings);
        if (!region) return std::unexpected(region.error());
        settings->region = *region;
    }
    if (settings->output_mode == dovel_engine::ocr::OcrOutput::Editable) {
        if (auto copy = doc_to_copy(args); !copy) return std::unexpected(copy.error());
        auto given_out = dovel_automation::json::Args(args).str("out");
        if (!given_out) return std::unexpected(given_out.error());
        auto out = resolve_for(*given_out, true, true);
        if (!out) return std::unexpected(out.error());
        std::error_code ec;
        if (source) {
            auto a = std::filesystem::canonical(*source, ec);
            std::error_code ec2;
            auto b = std::filesystem::canonical(*out, ec2);
            if (!ec && !ec2 && a == b)
                return std::unexpected(ToolError::failure(
                    "out is the source document; the editable output is a new file, so choose another path"));
        }
        const auto there = std::filesystem::symlink_status(*out, ec);
        if (!ec && there.type() != std::filesystem::file_type::not_found)
            return std::unexpected(ToolError::failure(
                fmt::format("out already exists ({}); the editable output is a new file, so choose a path that "
                            "does not exist yet",
                            dovel_engine::document::path_text(*out))));
        auto engines = dovel_engine::ocr::recognizers(*settings);
        if (!engines) return std::unexpected(ToolError::failure(engines.error()));
        auto job = session_.ocr_job(id, pages, *settings);
        if (!job) return std::unexpected(ToolError::failure(std::string(ocr_tools_impl::kReadFailed)));
        auto read = std::move(*job).run([&](dovel_engine::ocr::OcrShot& shot) { return shot.read(*engines); });
        auto bytes = session_.editable_ocr_bytes(id, read);
        if (!bytes) return std::unexpected(ToolError::failure(bytes.error()));
        if (auto made = make_folders(out->parent_path()); !made) return std::unexpected(ToolError::failure(made.error()));
        auto within = held_root(true);
        if (!within) return std::unexpected(within.error());
        if (auto put = bates::publish_new(*out, **bytes, *within); !put) return std::unexpected(put.error());
        std::uint64_t words = 0;
        for (const auto& p : read) words += p.words.size();
        nlohmann::json result = nlohmann::json::object();
        result["out"] = dovel_engine::document::path_text(*out);
        result["pages"] = ocr_tools::pages_json(read, true);
        result["words"] = words;
        return result;
    }
    if (ocr_tools_impl::given(args, "out"))
        return std::unexpected(
            ToolError::argument("out is only used with output_mode editable; remove it, or choose editable"));
    auto engines = dovel_engine::ocr::recognizers(*settings);
    if (!engines) return std::unexpected(ToolError::failure(engines.error()));
    std::vector<dovel_engine::ocr::OcrPage> read;
    auto own = session_.with_own_js_output(
        id, [&](dovel_engine::session::Session& s) -> std::expected<void, dovel_engine::error::EditError> {
            auto done = s.recognize_text(id, pages, *settings);
            if (!done) return std::unexpected(dovel_engine::error::EditError::Message{done.error()});
            read = std::move(*done);
            return {};
        });
    if (!own) return std::unexpected(error::failed(own.error()));
    std::uint64_t words = 0;
    for (const auto& p : read) words += p.words.size();
    nlohmann::json result = nlohmann::json::object();
    result["pages"] = ocr_tools::pages_json(read, may_copy);
    result["words"] = words;
    return a11y::with_warnings(std::move(result), own->errors);
}

std::expected<nlohmann::json, ToolError> Automation::ocr_dictionary(const nlohmann::json& args) {
    dovel_automation::json::Args in(args);
    std::optional<std::vector<std::string>> lists[2];
    const std::string_view keys[2] = {"add", "remove"};
    for (std::size_t k = 0; k < 2; ++k) {
        const nlohmann::json* v = ocr_tools_impl::given(args, keys[k]);
        if (!v) continue;
        if (!v->is_array())
            return std::unexpected(ToolError::argument(fmt::format("{} must be an array of strings", keys[k])));
        if (v->size() > ocr_tools::kMaxDictionaryWords)
            return std::unexpected(ToolError::failure("at most 65536 dictionary words are allowed"));
    }
    for (std::size_t k = 0; k < 2; ++k) {
        if (!ocr_tools_impl::given(args, keys[k])) continue;
        auto words = in.strs(keys[k]);
        if (!words) return std::unexpected(words.error());
        lists[k].emplace(words->begin(), words->end());
    }
    const bool updates = lists[0] || lists[1];
    auto given_path = in.str("path");
    if (!given_path) return std::unexpected(given_path.error());
    const std::filesystem::path as_given{std::string(*given_path)};
    if (!ocr_tools::dictionary_name(as_given.filename().native()))
        return std::unexpected(ToolError::failure("path must name a dictionary file: ocr-dictionary-<language>.txt "
                                                  "(letters, digits, '-', '_' and '.' only)"));
    auto path = resolve_for(*given_path, updates, updates);
    if (!path) return std::unexpected(path.error());
    std::string text;
    {
        std::ifstream file(*path, std::ios::binary);
        std::error_code ec;
        const bool exists = std::filesystem::exists(*path, ec);
        if (!file) {
            if (!(updates && !exists && !ec)) {
                const std::string why = ec ? ec.message() : std::error_code(errno ? errno : ENOENT, std::generic_category()).message();
                return std::unexpected(ToolError::failure(fmt::format("OCR dictionary: {}", why)));
            }
        } else {
            text.resize(ocr_tools::kDictionaryReadLimit);
            file.read(text.data(), static_cast<std::streamsize>(text.size()));
            if (file.bad()) return std::unexpected(ToolError::failure("OCR dictionary: the file could not be read"));
            text.resize(static_cast<std::size_t>(file.gcount()));
            if (dovel_automation::json::check_utf8(text))
                return std::unexpected(ToolError::failure("OCR dictionary: stream did not contain valid UTF-8"));
        }
    }
    auto updated = dovel_engine::ocr::dictionary::update(text, lists[0].value_or(std::vector<std::string>{}),
                                            lists[1].value_or(std::vector<std::string>{}));
    if (!updated) return std::unexpected(ToolError::failure(updated.error()));
    if (updates) {
        if (auto put = write_file(*path, std::span(reinterpret_cast<const std::uint8_t*>(updated->data()), updated->size()));
            !put)
            return std::unexpected(ToolError::failure(put.error()));
    }
    auto words = dovel_engine::ocr::dictionary::words(*updated);
    if (!words) return std::unexpected(ToolError::failure(words.error()));
    nlohmann::json list = nlohmann::json::array();
    for (const auto& w : *words) list.push_back(w);
    nlohmann::json result = nlohmann::json::object();
    result["count"] = words->size();
    result["path"] = dovel_engine::document::path_text(*path);
    result["words"] = std::move(list);
    return result;
}

namespace ocr_tools {

Output ocr_status(Automation&, std::string_view, const nlohmann::json&) { return one(Automation::ocr_status()); }
Output ocr_recognize(Automation& a, std::string_view, const nlohmann::json& args) { return one(a.ocr_recognize(args)); }
Output ocr_dictionary(Automation& a, std::string_view, const nlohmann::json& args) { return one(a.ocr_dictionary(args)); }

}  // namespace ocr_tools

}  // namespace dovel_automation
