/*
 * Finds a usable tesseract program, asks it for its version and languages, and translates between
 * the language codes of the settings and those of the program. An object made through find or at
 * has already listed its languages once, which shows that the program runs. The list is kept in
 * cache_ under mutex_, and later calls answer from it or fill it through refresh.
 */
#include "ocr/tesseract.h"

#include "platform/child.h"

#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include "ocr/lines.h"
#include "ocr/text.h"

namespace dovel_ocr::tesseract {
namespace {

struct KnownLanguage {
    std::string_view code, tesseract, name;
};
constexpr std::array<KnownLanguage, 12> kLanguages{{
    {"en", "eng", "English"},
    {"de", "deu", "German"},
    {"fr", "fra", "French"},
    {"es", "spa", "Spanish"},
    {"it", "ita", "Italian"},
    {"pt", "por", "Portuguese"},
    {"ru", "rus", "Russian"},
    {"zh", "chi_sim", "Chinese (Simplified)"},
    {"ja", "jpn", "Japanese"},
    {"ko", "kor", "Korean"},
    {"ar", "ara", "Arabic"},
    {"nl", "nld", "Dutch"},
}};

// The first line of the text that is not blank, trimmed.
std::optional<std::string> first_non_blank_line(std::string_view s) {
    std::optional<std::string> found;
    text::for_each_line(s, [&](std::string_view line) {
        // The callback returns true to go on to the next line and false to stop. The trimmed text
        // is only a view, so it is copied before the walk ends.
        const auto t = text::trim(line);
        if (t.empty()) return true;
        found = std::string(t);
        return false;
    });
    return found;
}

}  // namespace

bool program_is_usable(const std::filesystem::path& path) {
    if (!path.is_absolute()) return false;
    // stat follows symbolic links, so a link to a regular file passes; directories are refused
    // even with their execute bit set. AT_EACCESS tests the effective user's rights, not the real
    // user's.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

std::optional<std::filesystem::path> path_search() { return dovel_platform::child::find_on_path(kProgramName); }

// Takes a single code: " DE " gives "deu", but "de+fr" matches no row and gives "eng".
std::string_view language_code(std::string_view settings_language) {
    const auto t = text::trim(settings_language);
    for (const auto& l : kLanguages)
        if (text::equal_ignoring_ascii_case(t, l.code)) return l.tesseract;
    return "eng";
}

// Translates a list joined by '+': "en+deu" gives "eng+deu" if deu is installed. Codes from the
// table pass without a look at installed; other names must match an installed one exactly, case
// included, and kOsdLanguage is refused. One unknown or empty part, as in "en+", makes the whole
// result "eng".
std::string program_languages(std::string_view settings_language, const std::vector<Language>& installed) {
    std::string out;
    std::string_view rest = settings_language;
    for (;;) {
        const auto plus = rest.find('+');
        const auto part = text::trim(rest.substr(0, plus));
        std::string_view name = part;
        bool table = false;
        for (const auto& l : kLanguages)
            if (text::equal_ignoring_ascii_case(part, l.code)) name = l.tesseract, table = true;
        const bool known = table || (!name.empty() && name != kOsdLanguage &&
                                     std::any_of(installed.begin(), installed.end(),
                                                 [&](const Language& l) { return l.code == name; }));
        if (!known) return "eng";
        if (!out.empty()) out += '+';
        out += name;
        if (plus == std::string_view::npos) break;
        rest.remove_prefix(plus + 1);
    }
    return out;
}

// The way back from language_code, with exact case: "chi_sim" gives "zh", and a code outside the
// table is returned as it is.
std::string settings_code(std::string_view program_code) {
    for (const auto& l : kLanguages)
        if (l.tesseract == program_code) return std::string(l.code);
    return std::string(program_code);
}

std::string display_name(std::string_view code) {
    for (const auto& l : kLanguages)
        if (l.code == code) return std::string(l.name);
    return std::string(code);
}

std::vector<std::string> parse_list_langs(std::string_view s) {
    std::vector<std::string> codes;
    text::for_each_line(s, [&](std::string_view line) {
        const auto t = text::trim(line);
        // Language codes have no spaces, so this drops headings such as "List of available
        // languages (3):".
        if (!t.empty() && !text::has_white_space(t)) codes.emplace_back(t);
        return true;
    });
    return codes;
}

TesseractCli::TesseractCli(std::filesystem::path program, std::chrono::milliseconds time_limit,
                           std::uint64_t output_limit)
    : program_(std::move(program)), time_limit_(time_limit), output_limit_(output_limit) {}

std::shared_ptr<TesseractCli> TesseractCli::find() {
    if (const char* configured = std::getenv("DOVEL_TESSERACT")) {
        // A configured path that is not usable gives null; there is no fall-back to the search
        // path.
        const std::filesystem::path p(configured);
        return program_is_usable(p) ? at(p) : nullptr;
    }
    const auto found = path_search();
    return found ? at(*found) : nullptr;
}

std::shared_ptr<TesseractCli> TesseractCli::at(const std::filesystem::path& program) {
    if (!program_is_usable(program)) return nullptr;
    auto cli = std::make_shared<TesseractCli>(program);
    auto langs = cli->list_langs();
    if (!langs) return nullptr;
    // No lock is needed, since no other thread can have this object yet.
    cli->cache_ = std::move(*langs);
    cli->known_ = true;
    return cli;
}

std::optional<std::string> TesseractCli::version() const {
    auto out = run_capture({"--version"}, time_limit_, output_limit_);
    if (!out) return std::nullopt;
    if (auto line = first_non_blank_line(out->stdout_)) return line;
    return first_non_blank_line(out->stderr_);
}

std::expected<std::vector<Language>, OcrError> TesseractCli::list_langs() const {
    auto out = run_capture({"--list-langs"}, time_limit_, output_limit_);
    if (!out) return std::unexpected(std::move(out.error()));
    auto codes = parse_list_langs(out->stdout_);
    // The list may be on the error stream, so that is read when standard output yields no codes.
    if (codes.empty()) codes = parse_list_langs(out->stderr_);
    if (codes.empty()) return std::unexpected(OcrError::tesseract_unavailable("--list-langs reported no languages"));
    std::vector<Language> pairs;
    pairs.reserve(codes.size());
    for (auto& c : codes) {
        auto name = display_name(c);
        pairs.push_back({std::move(c), std::move(name)});
    }
    return pairs;
}

std::expected<void, OcrError> TesseractCli::refresh() const {
    // The program runs before the lock is taken, so a slow one does not hold up readers of the
    // cache, and a failure leaves the old list in place.
    auto langs = list_langs();
    if (!langs) return std::unexpected(std::move(langs.error()));
    {
        std::lock_guard lock(mutex_);
        cache_.swap(*langs);
    }
    known_ = true;
    return {};
}

bool TesseractCli::available() const { return known_ || refresh().has_value(); }

std::vector<Language> TesseractCli::languages() const {
    {
        std::lock_guard lock(mutex_);
        // An empty cache means nothing has been listed yet, because list_langs reports an empty
        // list as an error. The lock ends with this block, as refresh takes mutex_ itself.
        if (!cache_.empty()) return cache_;
    }
    if (!refresh()) return {};
    std::lock_guard lock(mutex_);
    return cache_;
}

}  // namespace dovel_ocr::tesseract
