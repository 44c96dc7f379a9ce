/*
 * Turns JSON arguments into OCR runs, either on an open document or on a batch of files, and turns
 * the pages read back into JSON results or new output files. Arguments are parsed into settings,
 * pages and a document first, and output paths are checked before recognition starts, so a refused
 * call costs no reading. The retained reviews are the state shared between calls: ocr_words can
 * store one per document under a handle, and ocr_review_apply later finds it by document and
 * handle, corrects it, applies it and erases it. The functions at the end wrap the methods in one
 * common signature.
 */
#include "automation/ocr_tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <deque>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <unistd.h>

#include <cerrno>

#include "automation/a11y_warnings.h"
#include "automation/args.h"
#include "automation/bates.h"
#include "automation/commands.h"
#include "automation/in_order.h"
#include "automation/json.h"
#include "automation/paths.h"
#include "engine/ocr/dictionary.h"
#include "engine/ocr/files.h"
#include "ocr/neural.h"
#include "platform/cpu.h"
#include "ocr/text.h"
#include "ocr/text_layer.h"
#include "platform/progress.h"

namespace dovel_automation {

namespace ocr_tools_impl {

// The one message for a session that yields no OCR job, so the region conversion, recognition and
// review reading fail with the same words.
constexpr std::string_view kReadFailed = "the document could not be read";

// The text trimmed of white space with its ASCII letters lower-cased.
std::string normalised(std::string_view text) {
    std::string out(dovel_ocr::text::trim(text));
    // Only the bytes A to Z change, whatever the locale, so the bytes of multi-byte UTF-8
    // characters pass through untouched: " Rover " becomes "rover".
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// An absent key, an explicit null and arguments that are not an object all read as not given, so
// callers need a single null test. The pointer refers into args and is good only while args lives
// unchanged.
const nlohmann::json* given(const nlohmann::json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return nullptr;
    return &*it;
}

// Three outcomes are kept apart: a value of the wrong type is an error, an absent one gives the
// fallback, and a given one wins over it.
std::expected<bool, ToolError> flag(const nlohmann::json& args, std::string_view key, bool fallback) {
    auto v = dovel_automation::json::Args(args).opt_bool(key);
    if (!v) return std::unexpected(ToolError::argument(fmt::format("{} must be true or false", key)));
    return v->value_or(fallback);
}

// The "pages" argument as 0-based indexes; empty (every page) when not given.
std::expected<std::vector<std::uint64_t>, ToolError> page_list(const Automation& a, const nlohmann::json& args) {
    // This parse only tells an absent list from a given one and catches a malformed one; the
    // indexes returned come from a.pages.
    auto listed = dovel_automation::json::Args(args).opt_ints("pages");
    if (!listed) return std::unexpected(listed.error());
    if (!*listed) return std::vector<std::uint64_t>{};
    return a.pages(args);
}

// The "region" argument, when given, for the one listed page.
std::expected<void, ToolError> read_region(const Automation& a, const nlohmann::json& args, DocId id,
                                           const std::vector<std::uint64_t>& pages,
                                           dovel_engine::ocr::OcrSettings& settings) {
    if (!given(args, "region")) return {};
    // The page list is empty when pages was not given, so a region without pages is refused too,
    // even for a document of one page.
    if (pages.size() != 1) return std::unexpected(ToolError::argument("region reads one page: name it in pages"));
    auto region = a.ocr_region(args, id, pages.front(), settings);
    if (!region) return std::unexpected(region.error());
    settings.region = *region;
    return {};
}

// The arguments every page recognition reads first, in order: the settings,
// the pages, the document (refused unless it allows copying when `copying`),
// then the region.
struct PageCall {
    dovel_engine::ocr::OcrSettings settings;
    std::vector<std::uint64_t> pages;
    // Borrowed, not owned. It is set before page_call returns a success, so callers dereference it
    // without a test.
    const dovel_engine::document::Document* doc = nullptr;
};

// The first failing step decides the error reported. The region has to come last because its
// conversion needs the document's id, the page list and the settings read before it.
std::expected<PageCall, ToolError> page_call(const Automation& a, const nlohmann::json& args, bool copying) {
    PageCall call;
    auto settings = Automation::ocr_settings(args);
    if (!settings) return std::unexpected(settings.error());
    call.settings = std::move(*settings);
    auto pages = page_list(a, args);
    if (!pages) return std::unexpected(pages.error());
    call.pages = std::move(*pages);
    auto found = copying ? a.doc_to_copy(args) : a.doc(args);
    if (!found) return std::unexpected(found.error());
    call.doc = *found;
    if (auto region = read_region(a, args, call.doc->id, call.pages, call.settings); !region)
        return std::unexpected(region.error());
    return call;
}

// Whether something (a file, a folder, a link) is at the path; an error
// while looking counts as nothing.
bool present(const std::filesystem::path& path) {
    std::error_code ec;
    // symlink_status looks at the link itself and not at its target, so a dangling link still
    // counts as present and blocks an output of that name.
    const auto there = std::filesystem::symlink_status(path, ec);
    return !ec && there.type() != std::filesystem::file_type::not_found;
}

// Whether both paths exist and are the same file after links are resolved.
bool same_file(const std::optional<std::filesystem::path>& source, const std::filesystem::path& out) {
    // A document without a path has no file that the output could clash with.
    if (!source) return false;
    std::error_code ec, ec2;
    // canonical fails on a path that does not exist, so for an output still to be created ec2 is
    // set and the answer is false.
    const auto a = std::filesystem::canonical(*source, ec);
    const auto b = std::filesystem::canonical(out, ec2);
    return !ec && !ec2 && a == b;
}

std::uint64_t word_count(const std::vector<dovel_engine::ocr::OcrPage>& pages) {
    std::uint64_t words = 0;
    for (const auto& p : pages) words += p.words.size();
    return words;
}

}  // namespace ocr_tools_impl

// The last step of both editable outputs and of the batch. The parent folder is made first, then
// the held root is obtained and passed on with the bytes. Folders made here are not removed again
// when a later step fails.
std::expected<void, ToolError> Automation::publish_output(const std::filesystem::path& out,
                                                          std::span<const std::uint8_t> bytes) {
    if (auto made = make_folders(out.parent_path()); !made) return std::unexpected(ToolError::failure(made.error()));
    auto within = held_root(true);
    if (!within) return std::unexpected(within.error());
    return bates::publish_new(out, bytes, *within);
}

// Starts from the default settings and lets each given argument replace its own field, stopping at
// the first bad one. The order matters in one place: the engine has to be settled before the
// strategy, whose default depends on it.
std::expected<dovel_engine::ocr::OcrSettings, ToolError> Automation::ocr_settings(const nlohmann::json& args) {
    dovel_engine::ocr::OcrSettings s;
    if (const nlohmann::json* dpi = ocr_tools_impl::given(args, "dpi")) {
        // A value that is not a number becomes NAN, so the one finite test below refuses both the
        // wrong type and a number that is not finite.
        const double value = dpi->is_number() ? dpi->get<double>() : NAN;
        if (!std::isfinite(value)) return std::unexpected(ToolError::argument("dpi must be a number"));
        // Values out of range are pulled in and not refused: 30 becomes 72 and 1200 becomes 600.
        s.dpi = static_cast<float>(std::clamp(value, 72.0, 600.0));
    }
    if (const nlohmann::json* language = ocr_tools_impl::given(args, "language")) {
        if (!language->is_string()) return std::unexpected(ToolError::argument("language must be a string"));
        const auto& text = language->get_ref<const std::string&>();
        // The installed languages serve twice: for the test, and to spell out the supported codes
        // in the error.
        const auto installed = dovel_engine::ocr::installed_languages(s);
        if (!dovel_engine::ocr::language_supported(text, installed)) {
            std::string supported;
            for (const auto& l : installed) supported += (supported.empty() ? "" : ", ") + l.code;
            return std::unexpected(ToolError::argument(fmt::format(
                "unsupported language {} (supported: {})", dovel_automation::json::quote(text), supported)));
        }
        s.languages = text;
    }
    if (const nlohmann::json* engine = ocr_tools_impl::given(args, "engine")) {
        if (!engine->is_string()) return std::unexpected(ToolError::argument("engine must be a string"));
        const std::string word = ocr_tools_impl::normalised(engine->get_ref<const std::string&>());
        // A blank string normalises to an empty word and is refused like an unknown one, without
        // being looked up.
        auto choice = word.empty() ? std::nullopt : dovel_engine::ocr::engine_from_word(word);
        if (!choice)
            return std::unexpected(ToolError::argument(fmt::format("unsupported engine {} ({}, tesseract or auto)",
                                                                   dovel_automation::json::quote(word), dovel_ocr::kBuiltinOcrEngine)));
        s.engine = *choice;
    }
    // The default follows the engine: Confidence when both engines run, Primary otherwise. It is
    // set before the strategy argument is read, so an explicit strategy still overrides it.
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
    // Each key is paired with the field it sets. The field's present value doubles as the fallback
    // below, so a flag that is not given keeps its default.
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
    // The caller's arguments do not reach these three. The region stays empty until read_region
    // fills it, since it can only be converted once a document and a page are known.
    s.confidence_threshold = dovel_engine::ocr::kConfidenceThreshold;
    s.tesseract_path.reset();
    s.region.reset();
    return s;
}

// Converts the rectangle from points to the scale at which the page is rendered, by multiplying
// each coordinate by the page's render scale. With a scale of 2, [10, 20, 110, 70] becomes [20,
// 40, 220, 140]. No region gives an empty optional, which is a success and not an error.
std::expected<std::optional<std::array<float, 4>>, ToolError> Automation::ocr_region(
    const nlohmann::json& args, DocId doc, std::uint64_t page, const dovel_engine::ocr::OcrSettings& settings) const {
    const nlohmann::json* region = ocr_tools_impl::given(args, "region");
    if (!region) return std::optional<std::array<float, 4>>{};
    // A wrong type, a wrong count, an element that is not a number and one that is not finite
    // share this message.
    const auto bad = [] { return std::unexpected(ToolError::argument("region must be [x0, y0, x1, y1] in points")); };
    if (!region->is_array() || region->size() != 4) return bad();
    std::array<double, 4> points{};
    for (std::size_t i = 0; i < 4; ++i) {
        const nlohmann::json& n = (*region)[i];
        if (!n.is_number()) return bad();
        points[i] = n.get<double>();
        if (!std::isfinite(points[i])) return bad();
    }
    // The job is made for this one page and never run; it serves only to ask for the scale that
    // these settings give, which is why the settings must be complete by now.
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
        // The optional fields appear only when the engine has them. nlohmann::json throws on
        // dumping text that is not valid UTF-8 by default, hence the lossy conversion of strings
        // that come from outside.
        if (e.path) entry["path"] = dovel_automation::json::lossy_utf8(*e.path);
        if (e.unavailable) entry["unavailable"] = dovel_automation::json::lossy_utf8(*e.unavailable);
        if (e.version) entry["version"] = dovel_automation::json::lossy_utf8(*e.version);
        engines.push_back(std::move(entry));
    }
    nlohmann::json out = nlohmann::json::object();
    out["available"] = dovel_engine::ocr::available();
    out["engines"] = std::move(engines);
    nlohmann::json languages = nlohmann::json::array();
    // Default settings are enough here, since a status call has no settings of its own.
    for (const auto& l : dovel_engine::ocr::installed_languages({}))
        languages.push_back(nlohmann::json{{"code", dovel_automation::json::lossy_utf8(l.code)},
                                           {"name", dovel_automation::json::lossy_utf8(l.name)}});
    out["languages"] = std::move(languages);
    out["search_dirs"] = std::move(dirs);
    return out;
}

namespace ocr_tools {

// Page numbers go out 1-based, so index 0 is told as page 1. A skipped page carries only its
// number and the reason. Without with_text the word count is still given but the text is withheld,
// which is how ocr_recognize answers for a document that does not allow copying.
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

// Accepts names such as "ocr-dictionary-de.txt" and "ocr-dictionary.txt". The case must match, so
// "ocr-dictionary-de.TXT" fails. Slashes, blanks and bytes outside ASCII fail the character test.
bool dictionary_name(std::string_view name) {
    constexpr std::string_view head = "ocr-dictionary", tail = ".txt";
    // The head alone has 14 characters and the tail 4 more, which cannot overlap, so the shortest
    // name that passes in the end has 18.
    if (name.size() < 14 || name.size() > 64) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
        if (!ok) return false;
    }
    return name.starts_with(head) && name.ends_with(tail);
}

}  // namespace ocr_tools

// Runs one of two ways. Editable output reads the pages here, builds the bytes and publishes them
// as a new file; searchable output leaves both reading and applying to the session's
// recognize_text.
std::expected<nlohmann::json, ToolError> Automation::ocr_recognize(const nlohmann::json& args) {
    // Copying is not demanded yet, because searchable output is allowed without it. The editable
    // branch asks for it itself, and the searchable one only leaves the text out of its result.
    auto call = ocr_tools_impl::page_call(*this, args, false);
    if (!call) return std::unexpected(call.error());
    auto* settings = &call->settings;
    auto* pages = &call->pages;
    // The id, the permission and the path are taken by value here, so nothing further down reads
    // through the document pointer.
    const DocId id = call->doc->id;
    const bool may_copy = call->doc->check_copying().has_value();
    const std::optional<std::filesystem::path> source = call->doc->path;
    if (settings->output_mode == dovel_engine::ocr::OcrOutput::Editable) {
        // The new file and the result both carry the recognised text, so this way needs the right
        // to copy. Passing it is also why pages_json can be given true below.
        if (auto copy = doc_to_copy(args); !copy) return std::unexpected(copy.error());
        auto given_out = dovel_automation::json::Args(args).str("out");
        if (!given_out) return std::unexpected(given_out.error());
        auto out = resolve_for(*given_out, true, true);
        if (!out) return std::unexpected(out.error());
        // Tested before the plain existence check, because the source exists as well and would
        // otherwise get the less helpful message.
        if (ocr_tools_impl::same_file(source, *out))
            return std::unexpected(ToolError::failure(
                "out is the source document; the editable output is a new file, so choose another path"));
        if (ocr_tools_impl::present(*out))
            return std::unexpected(ToolError::failure(
                fmt::format("out already exists ({}); the editable output is a new file, so choose a path that "
                            "does not exist yet",
                            dovel_engine::document::path_text(*out))));
        // The output path has passed its checks by now, so a bad path is refused before engines
        // are prepared and pages read. The engines must outlive the run, whose callback holds them
        // by reference.
        auto engines = dovel_engine::ocr::recognizers(*settings);
        if (!engines) return std::unexpected(ToolError::failure(engines.error()));
        auto job = session_.ocr_job(id, *pages, *settings);
        if (!job) return std::unexpected(ToolError::failure(std::string(ocr_tools_impl::kReadFailed)));
        // Running consumes the job, so anything wanted from it has to be taken out beforehand.
        auto read = std::move(*job).run([&](dovel_engine::ocr::OcrShot& shot) { return shot.read(*engines); });
        // Tested after the run and before the bytes are built, so a call cancelled while reading
        // publishes nothing.
        if (dovel_platform::progress::cancelled()) return std::unexpected(ToolError::failure(std::string(dovel_platform::progress::kCancelled)));
        auto bytes = session_.editable_ocr_bytes(id, read);
        if (!bytes) return std::unexpected(ToolError::failure(bytes.error()));
        if (auto put = publish_output(*out, **bytes); !put) return std::unexpected(put.error());
        nlohmann::json result = nlohmann::json::object();
        result["out"] = dovel_engine::document::path_text(*out);
        result["pages"] = ocr_tools::pages_json(read, true);
        result["words"] = ocr_tools_impl::word_count(read);
        return result;
    }
    if (ocr_tools_impl::given(args, "out"))
        return std::unexpected(
            ToolError::argument("out is only used with output_mode editable; remove it, or choose editable"));
    // Obtained only so that settings which yield no engine fail early; recognize_text is handed
    // the settings and not these engines.
    auto engines = dovel_engine::ocr::recognizers(*settings);
    if (!engines) return std::unexpected(ToolError::failure(engines.error()));
    std::vector<dovel_engine::ocr::OcrPage> read;
    // The callback can return only success or an edit error, so the pages leave it through the
    // captured read. Errors gathered around the call end up in own and are attached as warnings,
    // while the recognition itself still counts as a success.
    auto own = session_.with_own_js_output(
        id, [&](dovel_engine::session::Session& s) -> std::expected<void, dovel_engine::error::EditError> {
            auto done = s.recognize_text(id, *pages, *settings);
            if (!done) return std::unexpected(dovel_engine::error::EditError::Message{done.error()});
            read = std::move(*done);
            return {};
        });
    if (!own) return std::unexpected(error::failed(own.error()));
    nlohmann::json result = nlohmann::json::object();
    result["pages"] = ocr_tools::pages_json(read, may_copy);
    result["words"] = ocr_tools_impl::word_count(read);
    return a11y::with_warnings(std::move(result), own->errors);
}

// Reads the dictionary, applies the additions and removals, writes it back and lists the resulting
// words. Without add and remove it only lists. A given but empty array still counts as an update:
// "add": [] writes the file, and creates it when it is missing.
std::expected<nlohmann::json, ToolError> Automation::ocr_dictionary(const nlohmann::json& args) {
    dovel_automation::json::Args in(args);
    // The optional keeps a list that was not given apart from an empty one, a difference that
    // decides below whether the file is written.
    std::optional<std::vector<std::string>> lists[2];
    const std::string_view keys[2] = {"add", "remove"};
    // Both lists have their type and size checked before the strings of either are converted, so
    // an oversized list is refused before it is copied. The limit holds for each list separately.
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
    // Only the last component of the path as given is tested here; its folder is left to
    // resolve_for.
    if (!ocr_tools::dictionary_name(as_given.filename().native()))
        return std::unexpected(ToolError::failure("path must name a dictionary file: ocr-dictionary-<language>.txt "
                                                  "(letters, digits, '-', '_' and '.' only)"));
    auto path = resolve_for(*given_path, updates, updates);
    if (!path) return std::unexpected(path.error());
    std::string text;
    {
        auto opened = open_named(*path, std::numeric_limits<std::uint64_t>::max());
        if (!opened) {
            const auto code = opened.error().error.code();
            // A missing file is no error for an update: text stays empty and the dictionary starts
            // from nothing. For a plain listing it is an error like any other failure to open.
            if (!(updates && code && *code == ENOENT)) {
                return std::unexpected(
                    ToolError::failure(fmt::format("OCR dictionary: {}", opened.error().plain())));
            }
        } else {
            text.resize(ocr_tools::kDictionaryReadLimit);
            std::size_t got = 0;
            // read may return fewer bytes than asked for, so the loop goes on until the buffer is
            // full or a zero marks the end of the file. A call interrupted by a signal is
            // repeated. The buffer is then cut to what arrived.
            while (got < text.size()) {
                const ssize_t n = ::read(opened->fd.get(), text.data() + got, text.size() - got);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return std::unexpected(ToolError::failure("OCR dictionary: the file could not be read"));
                if (n == 0) break;
                got += static_cast<std::size_t>(n);
            }
            text.resize(got);
            if (dovel_automation::json::check_utf8(text))
                return std::unexpected(ToolError::failure("OCR dictionary: stream did not contain valid UTF-8"));
        }
    }
    // A plain listing goes through the update as well, with two empty lists, so the words reported
    // come from its output in either case.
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

namespace ocr_tools_impl {

using dovel_engine::ocr::OcrPage;
using dovel_ocr::PlacedWord;

// The messages spell these limits out as 65536 and 4 MiB, so a changed limit needs its message
// changed too. The byte limit is 4 * 1024 * 1024 and covers the texts of one call together.
constexpr std::size_t kMaxReviewPages = 65'536;
constexpr std::size_t kMaxCorrections = 65'536;
constexpr std::uint64_t kMaxCorrectionBytes = 4'194'304;
// One below the largest signed 64-bit value, 2^63 - 1; ocr_review_apply reads the handle back as a
// signed number.
constexpr std::uint64_t kLastReviewHandle = 9'223'372'036'854'775'806ULL;  // 2^63 - 2

// A single-precision figure as JSON: the nearest double, null when not finite.
nlohmann::json figure(float v) {
    if (!std::isfinite(v)) return nullptr;
    // The widening is exact, so a float with no short binary form shows its full digits: 0.1f goes
    // out as 0.10000000149011612.
    return static_cast<double>(v);
}

// To one decimal in single precision, halves away from zero.
float tenth(float v) { return std::round(v * 10.0f) / 10.0f; }

// The word's box [x, y, w, h] in points from the top-left of the displayed page.
nlohmann::json word_box(const PlacedWord& w, const dovel_engine::ocr::PageInfo* info) {
    // Without page data the box still has four elements, each null, so readers can rely on its
    // shape.
    if (!info) return nlohmann::json::array({nullptr, nullptr, nullptr, nullptr});
    const auto& o = w.origin;
    // The word is a parallelogram spanned by u and v from its origin and may lie at an angle, so
    // all four corners are needed to find the upright box around it.
    const std::array<std::array<double, 2>, 4> corners = {{
        {o[0], o[1]},
        {o[0] + w.u[0], o[1] + w.u[1]},
        {o[0] + w.v[0], o[1] + w.v[1]},
        {o[0] + w.u[0] + w.v[0], o[1] + w.u[1] + w.v[1]},
    }};
    const float x0 = info->box[0], y0 = info->box[1], x1 = info->box[2], y1 = info->box[3];
    // fmin and fmax ignore a NAN operand, so the first usable corner sets both bounds without a
    // special case. If no corner gives a number, the bounds stay NAN and figure turns them into
    // null.
    float lo_x = NAN, lo_y = NAN, hi_x = NAN, hi_y = NAN;
    // On an unrotated 600 by 800 page with its box at 0, 0, a word at origin (60, 700) with u
    // (120, 0) and v (0, 20) spans y 700 to 720. Measured from the top that is 80 to 100, so the
    // box comes out as about [60, 80, 120, 20].
    for (const auto& c : corners) {
        const float px = static_cast<float>(c[0]), py = static_cast<float>(c[1]);
        // Each corner becomes a fraction of the page box, with y turned round because PDF
        // coordinates grow upwards. The floor of 0.001 keeps a box without width or height from
        // dividing by zero.
        float nx = (px - x0) / std::max(x1 - x0, 0.001f);
        float ny = (y1 - py) / std::max(y1 - y0, 0.001f);
        // Turns the fraction clockwise with the page: at 90 the corner (0, 0), top left, goes to
        // (1, 0), top right. The pair on the right is complete before tie assigns, so the old nx
        // and ny are used throughout. Other angles count as unrotated.
        switch (info->rotation) {
            case 90: std::tie(nx, ny) = std::pair(1 - ny, nx); break;
            case 180: std::tie(nx, ny) = std::pair(1 - nx, 1 - ny); break;
            case 270: std::tie(nx, ny) = std::pair(ny, 1 - nx); break;
            default: break;
        }
        // The fractions are already turned, so width and height here have to be those of the page
        // as displayed.
        const float x = nx * info->width, y = ny * info->height;
        lo_x = std::fmin(lo_x, x), hi_x = std::fmax(hi_x, x);
        lo_y = std::fmin(lo_y, y), hi_y = std::fmax(hi_y, y);
    }
    return nlohmann::json::array({figure(lo_x), figure(lo_y), figure(hi_x - lo_x), figure(hi_y - lo_y)});
}

// A word without a confidence is not suspect. The negated comparison makes a NAN confidence
// suspect, where a plain "less than 70" would let it pass.
bool suspect(const PlacedWord& w) { return w.confidence && !(*w.confidence >= 70); }

nlohmann::json word_json(const PlacedWord& w, const dovel_engine::ocr::PageInfo* info) {
    nlohmann::json out = nlohmann::json::object();
    if (w.confidence) {
        const float c = *w.confidence;
        // The band is chosen from the unrounded figure, in step with suspect: 69.96 is low and
        // suspect although its confidence is shown as 70. A NAN fails both comparisons and lands
        // in low as well.
        out["band"] = c >= 90 ? "high" : c >= 70 ? "medium" : "low";
        out["confidence"] = figure(tenth(c));
    } else {
        // Both keys are present but null when there is no confidence, so the word objects share
        // the same keys.
        out["band"] = nullptr;
        out["confidence"] = nullptr;
    }
    out["box"] = word_box(w, info);
    out["source"] = dovel_automation::json::lossy_utf8(w.source);
    out["suspect"] = suspect(w);
    out["text"] = dovel_automation::json::lossy_utf8(w.text);
    return out;
}

nlohmann::json review_page_json(const OcrPage& p, const dovel_engine::ocr::PageInfo* info) {
    nlohmann::json words = nlohmann::json::array();
    // The order of the words is part of the contract: the first word listed is word 1 when
    // ocr_review_apply is given corrections.
    for (const auto& w : p.words) words.push_back(word_json(w, info));
    nlohmann::json out = nlohmann::json::object();
    out["already_on_page"] = p.already_on_page;
    const auto mean = p.mean_confidence();
    out["mean_confidence"] = mean ? figure(tenth(*mean)) : nlohmann::json(nullptr);
    out["page"] = p.page + 1;
    if (p.skipped) out["skipped"] = dovel_automation::json::lossy_utf8(*p.skipped);
    out["words"] = std::move(words);
    return out;
}

// One correction: the review page's position, the word's 0-based index, the text.
struct Correction {
    std::size_t page = 0;
    std::size_t word = 0;
    std::string text;
};

// The corrections of the call, checked in order against the review.
std::expected<std::vector<Correction>, ToolError> corrections(const nlohmann::json* list,
                                                             const std::vector<OcrPage>& pages) {
    // An absent list means no corrections and is a success. Otherwise the list is taken whole or
    // not at all: the first bad item ends the call, and nothing has been changed by then.
    std::vector<Correction> out;
    if (!list) return out;
    if (!list->is_array()) return std::unexpected(ToolError::argument("corrections must be an array"));
    if (list->size() > kMaxCorrections)
        return std::unexpected(ToolError::failure("at most 65536 OCR corrections are allowed"));
    // A review may cover only some pages, so the page number has to be mapped to its place in the
    // review. With pages 3 and 7 read, the map holds 2 -> 0 and 6 -> 1, and a correction for page
    // 7 goes to position 1.
    std::map<std::uint64_t, std::size_t> where;
    for (std::size_t i = 0; i < pages.size(); ++i) where.emplace(pages[i].page, i);
    std::set<std::pair<std::int64_t, std::int64_t>> seen;
    std::uint64_t bytes = 0;
    for (const nlohmann::json& item : *list) {
        // Unknown keys are refused and not ignored, so a misspelt key cannot pass unnoticed. An
        // item that is not an object gets the same error.
        const bool only_known = item.is_object() && std::ranges::all_of(item.items(), [](const auto& kv) {
            return kv.key() == "page" || kv.key() == "word" || kv.key() == "text";
        });
        if (!only_known) return std::unexpected(ToolError::argument("corrections accept only page, word and text"));
        dovel_automation::json::Args in(item);
        auto page = in.int_("page");
        if (!page) return std::unexpected(page.error());
        if (*page < 1) return std::unexpected(ToolError::argument("page must be a 1-based position"));
        auto word = in.int_("word");
        if (!word) return std::unexpected(word.error());
        if (*word < 1) return std::unexpected(ToolError::argument("word must be a 1-based position"));
        auto text = in.str("text");
        if (!text) return std::unexpected(text.error());
        // The total runs over the items so far and is tested before this text is copied into the
        // result.
        bytes += text->size();
        if (bytes > kMaxCorrectionBytes) return std::unexpected(ToolError::failure("OCR corrections exceed 4 MiB"));
        // Without this test the later of two corrections for one word would silently win.
        if (!seen.emplace(*page, *word).second)
            return std::unexpected(ToolError::failure("duplicate OCR word correction"));
        // The page is known to be at least 1, so the subtraction cannot go below zero and wrap in
        // the unsigned cast.
        const auto at = where.find(static_cast<std::uint64_t>(*page - 1));
        if (at == where.end()) return std::unexpected(ToolError::failure("page is not in this OCR review"));
        // Positions run from 1 to the number of words: a page with 12 words takes 1 to 12, stored
        // as 0 to 11.
        if (static_cast<std::uint64_t>(*word) > pages[at->second].words.size())
            return std::unexpected(ToolError::failure("word is not in this OCR review"));
        out.push_back({at->second, static_cast<std::size_t>(*word - 1), std::string(*text)});
    }
    return out;
}

// The words of every page checked against the text layer's limits.
std::expected<void, ToolError> check_words(const std::vector<OcrPage>& pages) {
    // One checker is carried through the pages instead of a new one for each, so anything it adds
    // up spans the whole set. A value returned from check is the reason for the refusal.
    dovel_ocr::WordCheck check;
    for (const auto& p : pages)
        if (auto bad = check.check(p.words)) return std::unexpected(ToolError::failure(std::string(*bad)));
    return {};
}

}  // namespace ocr_tools_impl

// Reads the pages and reports each word with its box, confidence and band, without applying
// anything to the document. With retain_review the pages are also kept under a handle for
// ocr_review_apply. Copying must be allowed, since the words themselves are returned.
std::expected<nlohmann::json, ToolError> Automation::ocr_words(const nlohmann::json& args) {
    auto call = ocr_tools_impl::page_call(*this, args, true);
    if (!call) return std::unexpected(call.error());
    auto* settings = &call->settings;
    auto* pages = &call->pages;
    const DocId id = call->doc->id;
    auto retain = ocr_tools_impl::flag(args, "retain_review", false);
    if (!retain) return std::unexpected(retain.error());
    // A document that already has a review may replace it even when the store is full, because the
    // count does not grow. The test comes before the recognition so that a full store does not
    // waste the reading.
    if (*retain && !ocr_reviews_.contains(id) && ocr_reviews_.size() >= kMaxOcrReviews)
        return std::unexpected(ToolError::failure("at most 8 OCR reviews may be retained; discard one first"));
    auto engines = dovel_engine::ocr::recognizers(*settings);
    if (!engines) return std::unexpected(ToolError::failure(engines.error()));
    auto job = session_.ocr_job(id, *pages, *settings);
    if (!job) return std::unexpected(ToolError::failure(std::string(ocr_tools_impl::kReadFailed)));
    // The page data and the stamp are taken out now because the run consumes the job. The stamp
    // goes into the review, where ocr_review_apply uses it to see whether the document has changed
    // since.
    const std::vector<dovel_engine::ocr::PageInfo> infos = job->pages;
    dovel_engine::ocr::DocStamp guard = job->stamp;
    auto read = std::move(*job).run([&](dovel_engine::ocr::OcrShot& shot) { return shot.read(*engines); });
    if (dovel_platform::progress::cancelled()) return std::unexpected(ToolError::failure(std::string(dovel_platform::progress::kCancelled)));
    if (read.size() > ocr_tools_impl::kMaxReviewPages)
        return std::unexpected(ToolError::failure("at most 65536 OCR review pages are allowed"));
    if (auto checked = ocr_tools_impl::check_words(read); !checked) return std::unexpected(checked.error());
    nlohmann::json list = nlohmann::json::array();
    std::uint64_t suspects = 0;
    for (const auto& p : read) {
        // The page data is indexed by the page's place in the document and not by its place in
        // read. An index beyond it gives null boxes.
        list.push_back(ocr_tools_impl::review_page_json(p, p.page < infos.size() ? &infos[p.page] : nullptr));
        suspects += static_cast<std::uint64_t>(std::ranges::count_if(p.words, ocr_tools_impl::suspect));
    }
    nlohmann::json result = nlohmann::json::object();
    result["pages"] = std::move(list);
    result["suspects"] = suspects;
    result["words"] = ocr_tools_impl::word_count(read);
    if (*retain) {
        // Tested before a handle is drawn, so handles stay within the range of a signed 64-bit
        // number.
        if (ocr_review_count_ > ocr_tools_impl::kLastReviewHandle)
            return std::unexpected(ToolError::failure("OCR review handles exhausted"));
        const std::uint64_t handle = next_ocr_review();
        // Replaces an earlier review of this document, whose handle stops working from here on.
        // The pages are moved away, so the result has to be built from read before this point.
        ocr_reviews_[id] = OcrReview{std::move(read), std::move(guard), handle};
        result["review"] = handle;
    }
    return result;
}

// Applies a retained review with its corrections, or discards it. The corrections go into a copy
// of the pages, which is checked and stripped of blank words, then either applied to the document
// or published as a new editable file.
std::expected<nlohmann::json, ToolError> Automation::ocr_review_apply(const nlohmann::json& args) {
    auto found = doc(args);
    if (!found) return std::unexpected(found.error());
    const DocId id = (*found)->id;
    const std::optional<std::filesystem::path> source = (*found)->path;
    auto handle = dovel_automation::json::Args(args).int_("review");
    if (!handle) return std::unexpected(handle.error());
    auto held = ocr_reviews_.find(id);
    // The sign is tested before the cast, which would turn a negative handle into a large positive
    // one. A handle from a review that has since been replaced fails the last comparison.
    if (held == ocr_reviews_.end() || *handle < 0 || held->second.id != static_cast<std::uint64_t>(*handle))
        return std::unexpected(
            ToolError::failure("unknown OCR review for this document; call ocr_words with retain_review"));
    // Refers into the map, so it must not be used once the entry is erased.
    const OcrReview& review = held->second;
    auto discard = ocr_tools_impl::flag(args, "discard", false);
    if (!discard) return std::unexpected(discard.error());
    // Handled before the test for staleness, so a review can still be dropped after its document
    // has changed.
    if (*discard) {
        if (ocr_tools_impl::given(args, "corrections"))
            return std::unexpected(ToolError::argument("discard cannot include corrections"));
        ocr_reviews_.erase(held);
        return nlohmann::json{{"discarded", *handle}};
    }
    // The words were placed against the document as it was when read; once it has changed, the
    // review is refused before its corrections are looked at.
    if (auto stale = session_.stale_reason(review.guard)) return std::unexpected(ToolError::failure(*stale));
    auto fixes = ocr_tools_impl::corrections(ocr_tools_impl::given(args, "corrections"), review.pages);
    if (!fixes) return std::unexpected(fixes.error());
    // Corrections go into a copy, so a call that fails further down leaves the retained review as
    // it was read.
    std::vector<dovel_engine::ocr::OcrPage> pages = review.pages;
    for (auto& fix : *fixes) pages[fix.page].words[fix.word].text = std::move(fix.text);
    if (auto checked = ocr_tools_impl::check_words(pages); !checked) return std::unexpected(checked.error());
    // Blank words go only after the corrections are in, because removing one shifts the positions
    // behind it. A blank correction is thus the way to delete a word: setting word 2 of a, b, c to
    // "" leaves a and c.
    for (auto& p : pages)
        std::erase_if(p.words, [](const dovel_ocr::PlacedWord& w) { return dovel_ocr::text::trim(w.text).empty(); });
    const std::uint64_t words = ocr_tools_impl::word_count(pages);
    if (words == 0) return std::unexpected(ToolError::failure("the OCR review has no words to apply"));
    auto mode = dovel_automation::json::Args(args).opt_str("output_mode");
    if (!mode) return std::unexpected(mode.error());
    const std::string_view chosen = mode->value_or("searchable");
    // The match is exact here, with no trimming and no change of case.
    if (chosen != "searchable" && chosen != "editable")
        return std::unexpected(ToolError::argument("output_mode must be searchable or editable"));
    nlohmann::json result = nlohmann::json::object();
    if (chosen == "searchable") {
        if (ocr_tools_impl::given(args, "out"))
            return std::unexpected(ToolError::argument("out is only for editable output"));
        // Taken before the words are applied, because certification_broken compares the state
        // afterwards with this one to give its warnings.
        const Signatures before = signatures_of(id);
        auto applied = session_.apply_ocr_checked(id, pages, review.guard);
        if (!applied) return std::unexpected(ToolError::failure(applied.error()));
        result["applied"] = *applied;
        if (auto broken = certification_broken(id, before); !broken.empty()) result["warnings"] = std::move(broken);
    } else {
        // The editable file carries the document's text out, so the right to copy is asked for
        // here, while the searchable branch does without it.
        if (auto copy = doc_to_copy(args); !copy) return std::unexpected(copy.error());
        auto given_out = dovel_automation::json::Args(args).str("out");
        if (!given_out) return std::unexpected(given_out.error());
        auto out = resolve_for(*given_out, true, true);
        if (!out) return std::unexpected(out.error());
        if (ocr_tools_impl::same_file(source, *out))
            return std::unexpected(ToolError::failure("out is the source document; choose a new file"));
        if (ocr_tools_impl::present(*out))
            return std::unexpected(ToolError::failure(fmt::format(
                "out already exists ({}); choose a path that does not exist yet", dovel_engine::document::path_text(*out))));
        auto bytes = session_.editable_ocr_bytes(id, pages);
        if (!bytes) return std::unexpected(ToolError::failure(bytes.error()));
        if (auto put = publish_output(*out, **bytes); !put) return std::unexpected(put.error());
        result["out"] = dovel_engine::document::path_text(*out);
        result["words"] = words;
    }
    result["review"] = *handle;
    // Erased only after everything has succeeded, so an error above leaves the review in place for
    // another try with the same handle. After a success the handle cannot be used again.
    ocr_reviews_.erase(id);
    return result;
}

namespace ocr_tools_impl {

// Caps how many names the message lists; the rest are only counted.
constexpr std::size_t kShownExisting = 5;

// The output name of an input path as given: its last component as text,
// "document.pdf" when it has none (a root, or a path ending in "..").
std::string input_file_name(std::string_view given) {
    std::string_view p = given;
    for (;;) {
        while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
        // Dropping a final "/." can uncover more slashes, so the trimming repeats until neither is
        // left: "/a/b.pdf/./" becomes "/a/b.pdf/.", then "/a/b.pdf", and the name is "b.pdf". The
        // size tests keep a lone "/" from being trimmed away.
        if (p.size() > 1 && p.ends_with("/.")) {
            p.remove_suffix(2);
            continue;
        }
        break;
    }
    const auto slash = p.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || name == "/") return "document.pdf";
    return dovel_automation::json::lossy_utf8(name);
}

// The key two outputs collide under: the name without trailing dots and
// blanks, lower-cased.
std::string name_key(std::string_view name) {
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
    // Some file systems take such names for one and the same file: "Scan.PDF. " and "scan.pdf"
    // share the key "scan.pdf".
    return command_tools::lower(name);
}

// The refusal of outputs that would share a file name, or none.
std::optional<ToolError> shared_file_names(const std::vector<std::filesystem::path>& outputs) {
    // Counts the outputs under each key and keeps their distinct spellings. "A.pdf" and "a.pdf"
    // make one group of two with both spellings listed; "x.pdf" given twice also counts two but is
    // listed once. The map keeps the message in a steady order.
    std::map<std::string, std::pair<std::size_t, std::vector<std::string>>> groups;
    for (const auto& out : outputs) {
        const std::string name = out.filename().string();
        auto& [count, spellings] = groups[name_key(name)];
        ++count;
        if (std::ranges::find(spellings, name) == spellings.end()) spellings.push_back(name);
    }
    std::string listed;
    for (const auto& [key, group] : groups) {
        if (group.first < 2) continue;
        for (const auto& name : group.second) listed += (listed.empty() ? "" : ", ") + name;
    }
    if (listed.empty()) return std::nullopt;
    return ToolError::argument(fmt::format("several paths share a file name, so their outputs in folder would "
                                           "overwrite each other (rename or run them separately): {}",
                                           listed));
}

// The refusal of output names already in the folder, or none.
std::optional<ToolError> existing_outputs(const std::set<std::string>& names) {
    if (names.empty()) return std::nullopt;
    std::string listed;
    std::size_t shown = 0;
    for (const auto& name : names) {
        // The count goes up after the comparison, so five names are listed and the sixth ends the
        // loop: seven names give five and then "and 2 more".
        if (shown++ == kShownExisting) break;
        listed += (listed.empty() ? "" : ", ") + name;
    }
    if (names.size() > kShownExisting) listed += fmt::format(", and {} more", names.size() - kShownExisting);
    return ToolError::failure(fmt::format(
        "the output folder already holds {} (delete or move them, or choose another folder): {}",
        names.size() == 1 ? "a file of that name" : "files of those names", listed));
}

// Gives the 1-based page numbers in rising order, whatever order the pages came in. With
// skipped_only false the list holds every page, which suits a file that was left alone as a whole.
nlohmann::json page_numbers(const std::vector<dovel_engine::ocr::OcrPage>& pages, bool skipped_only) {
    std::vector<std::uint64_t> numbers;
    for (const auto& p : pages)
        if (!skipped_only || p.skipped) numbers.push_back(p.page + 1);
    std::ranges::sort(numbers);
    return numbers;
}

nlohmann::json error_entry(std::string_view path, std::string_view message) {
    return nlohmann::json{{"error", dovel_automation::json::lossy_utf8(message)},
                          {"path", dovel_automation::json::lossy_utf8(path)}};
}

}  // namespace ocr_tools_impl

// Problems with the call as a whole, such as a bad folder, clashing names or existing outputs,
// refuse it before a file is recognised. After that, a file that cannot be opened, read or
// finished only gets an error entry and the others go on.
std::expected<nlohmann::json, ToolError> Automation::ocr_recognize_files(const nlohmann::json& args) {
    namespace eocr = dovel_engine::ocr;
    auto settings = ocr_settings(args);
    if (!settings) return std::unexpected(settings.error());
    dovel_automation::json::Args in(args);
    auto given_folder = in.str("folder");
    if (!given_folder) return std::unexpected(given_folder.error());
    auto folder = resolve_for(*given_folder, true, true);
    if (!folder) return std::unexpected(folder.error());
    auto inputs = in.strs("paths");
    if (!inputs) return std::unexpected(inputs.error());
    std::vector<std::string> names;
    std::vector<std::filesystem::path> outputs;
    for (const std::string_view given : *inputs) {
        // Resolved here only to refuse a bad path before any work is done; the result is dropped,
        // and the path is resolved again just before its file is read.
        if (auto checked = resolve_for(given, false, true); !checked) return std::unexpected(checked.error());
        // inputs, names and outputs run in parallel: one index means the same file in all three.
        names.push_back(ocr_tools_impl::input_file_name(given));
        outputs.push_back(paths::child(*folder, names.back()));
    }
    // Comes before the folder is made, so a call refused for clashing names creates nothing.
    if (auto shared = ocr_tools_impl::shared_file_names(outputs)) return std::unexpected(*shared);
    if (auto made = make_folders(*folder); !made) return std::unexpected(ToolError::failure(made.error()));
    std::set<std::string> existing;
    for (std::size_t i = 0; i < outputs.size(); ++i)
        if (ocr_tools_impl::present(outputs[i])) existing.insert(names[i]);
    if (auto refused = ocr_tools_impl::existing_outputs(existing)) return std::unexpected(*refused);
    auto engines = eocr::recognizers(*settings);
    if (!engines) return std::unexpected(ToolError::failure(engines.error()));

    nlohmann::json files = nlohmann::json::array();
    std::uint64_t recognized = 0, words = 0, skipped_files = 0;
    // Files are read side by side, each reading its pages with its share of
    // the processors, and written and told in the order given.
    struct Read {
        // Exactly one of the three is set. The consumer tests failed, then left, and takes
        // finished for granted after that.
        std::optional<std::string> failed;
        std::optional<eocr::FileResult> left;      // left alone (it holds text)
        std::optional<eocr::FileResult> finished;  // read and saved
    };
    const std::size_t at_once = files_at_once(outputs.size(), dovel_platform::usable_processor_count());
    InOrder<Read> work(at_once);
    // Holds one ticket for each file taken up, in the order given. A ticket with a reason has no
    // work behind it, so work.next() may be called only for a ticket without one; otherwise
    // results would be matched to the wrong files.
    std::deque<std::pair<std::size_t, std::optional<std::string>>> tickets;  // the file; why it failed to start
    // Read once before the work starts, so the workers use this flag and not the session.
    const bool javascript = !session_.javascript_off();
    std::size_t next = 0;
    const auto start = [&] {
        // Inputs are loaded only while there is room for more work, which keeps a long list from
        // being in memory all at once. A file that fails to resolve or load takes no room, so the
        // loop goes straight on to the next.
        while (next < outputs.size() && work.room()) {
            const std::size_t i = next++;
            auto resolved = resolve_for((*inputs)[i], false, false);
            if (!resolved) {
                tickets.emplace_back(i, resolved.error().message());
                continue;
            }
            auto bytes = read_bytes(*resolved);
            if (!bytes) {
                tickets.emplace_back(i, bytes.error());
                continue;
            }
            // Queued together with the work it stands for, so tickets and results keep the same
            // order.
            tickets.emplace_back(i, std::nullopt);
            // The index and the bytes are taken by value because both belong to a single turn of
            // the loop. The lambda is mutable so that the bytes can be moved on instead of copied.
            work.start([&, i, input = std::move(*bytes)]() mutable -> Read {
                // Opening ends in one of three ways: an error text, a result for a file left
                // alone, or a job still to be run.
                auto opened = eocr::FileJob::open(names[i], std::move(input), *settings, javascript);
                if (auto* failed = std::get_if<std::string>(&opened)) return {*failed, {}, {}};
                if (auto* left = std::get_if<eocr::FileResult>(&opened)) return {{}, std::move(*left), {}};
                auto job = std::move(std::get<std::unique_ptr<eocr::FileJob>>(opened));
                if (!job->job) return {std::string(eocr::kFileUnreadable), {}, {}};
                // Both the readers and the processors are divided among the files read side by
                // side, but never below one: 12 readers with 4 files at once give 3 each, and 2
                // readers give 1 instead of 0.
                const std::size_t readers = std::max<std::size_t>(1, job->job->reading_workers() / at_once);
                job->job->processors = std::max<std::size_t>(1, job->job->job_processors() / at_once);
                auto read = std::move(*job->job).run([&](eocr::OcrShot& shot) { return shot.read(*engines); },
                                                     readers);
                // The run has used the job up; dropping it here lets go of what it still holds
                // before the output is built.
                job->job.reset();
                // A cancelled file is told as a failed one in its own entry, so results already
                // gathered are still returned.
                if (dovel_platform::progress::cancelled()) return {std::string(dovel_platform::progress::kCancelled), {}, {}};
                auto finished = eocr::FileJob::finish(std::move(job), std::move(read));
                if (!finished) return {std::move(finished.error()), {}, {}};
                return {{}, {}, std::move(*finished)};
            });
        }
    };
    // Refills the free places before waiting for the oldest file, so reading goes on while results
    // are told in order. The loop ends when start has added nothing and no ticket is left.
    for (;;) {
        start();
        if (tickets.empty()) break;
        auto [i, refused] = std::move(tickets.front());
        tickets.pop_front();
        const std::string_view given = (*inputs)[i];
        if (refused) {
            files.push_back(ocr_tools_impl::error_entry(given, *refused));
            continue;
        }
        // Gives the oldest result not yet taken, which belongs to this ticket because the refused
        // tickets never reach this line.
        Read r = work.next();
        if (r.failed) {
            files.push_back(ocr_tools_impl::error_entry(given, *r.failed));
            continue;
        }
        // No output is written for a file left alone; all its pages are listed as skipped.
        if (r.left) {
            files.push_back(nlohmann::json{{"path", dovel_automation::json::lossy_utf8(given)},
                                           {"skipped", dovel_automation::json::lossy_utf8(r.left->skipped.value_or(""))},
                                           {"skipped_pages", ocr_tools_impl::page_numbers(r.left->pages, false)}});
            ++skipped_files;
            continue;
        }
        auto& finished = r.finished;
        // Writing happens here, one file after another in the order given. Unlike a failure to
        // read, a failure to write ends the whole call, and outputs already published stay in the
        // folder.
        if (auto put = publish_output(outputs[i], *finished->bytes); !put) return std::unexpected(put.error());
        nlohmann::json entry = nlohmann::json::object();
        // The entry appears only when there are such pages, with the threshold beside it so that
        // the figure can be judged.
        if (auto low = eocr::low_confidence_pages(finished->pages, settings->confidence_threshold))
            entry["low_confidence"] = nlohmann::json{{"count", low->first},
                                                     {"pages", low->second},
                                                     {"threshold", static_cast<double>(settings->confidence_threshold)}};
        entry["output"] = dovel_engine::document::path_text(outputs[i]);
        entry["path"] = dovel_automation::json::lossy_utf8(given);
        entry["skipped_pages"] = ocr_tools_impl::page_numbers(finished->pages, true);
        const std::uint64_t found = finished->words();
        entry["words"] = found;
        files.push_back(std::move(entry));
        ++recognized;
        words += found;
    }
    nlohmann::json result = nlohmann::json::object();
    result["files"] = std::move(files);
    result["recognized"] = recognized;
    result["skipped_files"] = skipped_files;
    result["words"] = words;
    return result;
}

namespace ocr_tools {

// Lets callers outside the implementation namespace build the same page entry as ocr_words does.
nlohmann::json review_page_json(const dovel_engine::ocr::OcrPage& page, const dovel_engine::ocr::PageInfo* info) {
    return ocr_tools_impl::review_page_json(page, info);
}

// These adapters share one signature, ignore the text argument and wrap the method's result with
// one(). The status is the same for any Automation, so its instance is ignored as well.
Output ocr_status(Automation&, std::string_view, const nlohmann::json&) { return one(Automation::ocr_status()); }
Output ocr_recognize(Automation& a, std::string_view, const nlohmann::json& args) { return one(a.ocr_recognize(args)); }
Output ocr_dictionary(Automation& a, std::string_view, const nlohmann::json& args) { return one(a.ocr_dictionary(args)); }
Output ocr_words(Automation& a, std::string_view, const nlohmann::json& args) { return one(a.ocr_words(args)); }
Output ocr_review_apply(Automation& a, std::string_view, const nlohmann::json& args) { return one(a.ocr_review_apply(args)); }
Output ocr_recognize_files(Automation& a, std::string_view, const nlohmann::json& args) {
    return one(a.ocr_recognize_files(args));
}

}  // namespace ocr_tools

}  // namespace dovel_automation
