// The engine choice and the engines' status, with the three process-wide
// caches behind them: the loaded built-in recogniser, the last search for
// the tesseract program, and the version lines of tesseract programs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "engine/ocr.h"
#include "ocr/neural.h"
#include "ocr/tesseract.h"

namespace dovel_engine::ocr {
namespace {

namespace neural = dovel_ocr::neural;
namespace tesseract = dovel_ocr::tesseract;
using RecognizerHandle = std::shared_ptr<const dovel_ocr::Recognizer>;
using Clock = std::chrono::steady_clock;

// The loaded built-in recogniser; stays once loaded.
struct EngineCache {
    std::mutex mutex;
    RecognizerHandle builtin;
};
EngineCache& engines() {
    static EngineCache cache;
    return cache;
}

// The last search for tesseract: the location it was for, when it finished
// and what it found.
struct CachedTesseract {
    std::optional<std::string> location;
    Clock::time_point finished;
    RecognizerHandle found;
};
struct TesseractProbe {
    std::mutex mutex;
    std::optional<CachedTesseract> entry;
    std::function<Clock::time_point()> clock;
};
TesseractProbe& probe() {
    static TesseractProbe p;
    return p;
}

struct Versions {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::optional<std::string>>> entries;
};
Versions& versions() {
    static Versions v;
    return v;
}

Clock::time_point probe_now() {
    auto& p = probe();
    return p.clock ? p.clock() : Clock::now();
}

// Why the built-in engine cannot run when it is not loaded: the load failure
// of a found model pair; without models, what this build lacks before them
// (installing models would not make it run).
std::string builtin_unavailable() {
    if (const auto models = neural::Models::find()) return neural::load_failure(*models).message();
    return std::string(kBuiltinNeedsRuntime);
}

// The loaded built-in recogniser, loading it under the cache's lock (the lock is held by the caller).
RecognizerHandle load_builtin_locked(EngineCache& cache) {
    if (cache.builtin) return cache.builtin;
    if (auto found = neural::NeuralRecognizer::find()) cache.builtin = std::move(*found);
    return cache.builtin;
}

bool builtin_loaded() {
    auto& cache = engines();
    std::lock_guard lock(cache.mutex);
    return cache.builtin != nullptr;
}

bool absolute_regular_file(const std::string& path) {
    struct stat st {};
    return !path.empty() && path.front() == '/' && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::optional<std::string> configured_tesseract(const OcrSettings& settings) {
    if (settings.tesseract_path) return settings.tesseract_path;
    if (const char* env = std::getenv("DOVEL_TESSERACT")) return std::string(env);
    return std::nullopt;
}

// Whether the process has no file descriptor left: then no program can be
// started, nor told apart from one that is not there.
bool out_of_descriptors() {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno == EMFILE || errno == ENFILE;
}

// Why tesseract is not there to run.
std::string tesseract_missing() {
    return std::string(out_of_descriptors() ? kTesseractNoDescriptors : kTesseractNotFound);
}

RecognizerHandle tesseract_engine(const std::optional<std::string>& location) {
    auto& p = probe();
    {
        std::lock_guard lock(p.mutex);
        const auto now = probe_now();
        if (p.entry && p.entry->location == location) {
            if (p.entry->found) return p.entry->found;
            if (now < p.entry->finished || now - p.entry->finished < kProbeRetry) return nullptr;
        }
    }
    RecognizerHandle found =
        location ? tesseract::TesseractCli::at(std::filesystem::path(*location)) : tesseract::TesseractCli::find();
    // A probe that failed for want of descriptors says nothing of the
    // program: it is not kept, so the next call looks again.
    if (!found && out_of_descriptors()) return nullptr;
    std::lock_guard lock(p.mutex);
    p.entry = CachedTesseract{location, probe_now(), found};
    return found;
}

std::optional<std::string> tesseract_program_path(const std::optional<std::string>& location) {
    if (location) return location;
    if (auto found = tesseract::path_search()) return found->string();
    return std::nullopt;
}

std::optional<std::string> tesseract_version(const std::string& path) {
    auto& v = versions();
    {
        std::lock_guard lock(v.mutex);
        for (const auto& [p, version] : v.entries)
            if (p == path) return version;
    }
    std::optional<std::string> version;
    if (absolute_regular_file(path)) version = tesseract::TesseractCli(path).version();
    std::lock_guard lock(v.mutex);
    if (v.entries.size() < kMaxVersions &&
        std::none_of(v.entries.begin(), v.entries.end(), [&](const auto& e) { return e.first == path; }))
        v.entries.emplace_back(path, version);
    return version;
}

std::expected<Recognizers, std::string> recognizers(const OcrSettings& settings) {
    const auto location = configured_tesseract(settings);
    RecognizerHandle tess;
    if (settings.engine != OcrEngine::BuiltIn) tess = tesseract_engine(location);
    auto& cache = engines();
    std::lock_guard lock(cache.mutex);
    RecognizerHandle builtin = load_builtin_locked(cache);
    switch (settings.engine) {
        case OcrEngine::Tesseract:
            if (!tess) return std::unexpected(tesseract_missing());
            return Recognizers{tess, nullptr};
        case OcrEngine::Both:
            if (builtin) return Recognizers{builtin, tess};
            if (tess) return Recognizers{tess, nullptr};
            // The built-in engine cannot load in this build, so tesseract is
            // the engine that would run: name what it lacks.
            return std::unexpected(tesseract_missing());
        case OcrEngine::BuiltIn:
            if (builtin) return Recognizers{builtin, nullptr};
            return std::unexpected(builtin_unavailable());
    }
    return std::unexpected(builtin_unavailable());
}

bool available() {
    if (builtin_loaded()) return true;
    const char* env = std::getenv("DOVEL_TESSERACT");
    return tesseract_engine(env ? std::optional<std::string>(env) : std::nullopt) != nullptr;
}

std::vector<EngineStatus> engines_status_for(const OcrSettings& settings) {
    std::vector<EngineStatus> out(2);
    EngineStatus& builtin = out[0];
    builtin.id = std::string(dovel_ocr::kBuiltinOcrEngine);
    builtin.available = builtin_loaded();
    if (!builtin.available) builtin.unavailable = builtin_unavailable();

    EngineStatus& tess = out[1];
    tess.id = std::string(tesseract::kProgramName);
    const auto location = configured_tesseract(settings);
    tess.available = tesseract_engine(location) != nullptr;
    tess.path = tesseract_program_path(location);
    if (tess.available) {
        if (tess.path) tess.version = tesseract_version(*tess.path);
    } else if (location) {
        tess.unavailable =
            "the configured tesseract location is not an absolute path to an existing, executable file: " + *location;
    } else {
        tess.unavailable = std::string(kTesseractNotFound);
    }
    return out;
}

std::vector<EngineStatus> engines_status() {
    OcrSettings settings;
    settings.tesseract_path.reset();
    return engines_status_for(settings);
}

namespace detail {

void set_probe_clock(std::function<Clock::time_point()> clock) {
    auto& p = probe();
    std::lock_guard lock(p.mutex);
    p.clock = std::move(clock);
}

void reset_caches() {
    {
        auto& c = engines();
        std::lock_guard lock(c.mutex);
        c.builtin.reset();
    }
    {
        auto& p = probe();
        std::lock_guard lock(p.mutex);
        p.entry.reset();
    }
    auto& v = versions();
    std::lock_guard lock(v.mutex);
    v.entries.clear();
}

void install_builtin(RecognizerHandle recognizer) {
    auto& c = engines();
    std::lock_guard lock(c.mutex);
    c.builtin = std::move(recognizer);
}

std::size_t stored_versions() {
    auto& v = versions();
    std::lock_guard lock(v.mutex);
    return v.entries.size();
}

}  // namespace detail

std::vector<dovel_ocr::Language> installed_languages(const OcrSettings& settings) {
    std::vector<dovel_ocr::Language> out;
    if (const auto tess = tesseract_engine(configured_tesseract(settings)))
        for (const auto& l : tess->languages()) {
            if (l.code == dovel_ocr::tesseract::kOsdLanguage) continue;
            auto code = dovel_ocr::tesseract::settings_code(l.code);
            auto name = dovel_ocr::tesseract::display_name(code);
            out.push_back({std::move(code), std::move(name)});
        }
    if (out.empty()) out.push_back({"en", "English"});
    return out;
}

bool language_supported(std::string_view languages, const std::vector<dovel_ocr::Language>& installed) {
    std::string_view rest = languages;
    for (;;) {
        const auto plus = rest.find('+');
        const std::string_view part = rest.substr(0, plus);
        const bool found = std::any_of(installed.begin(), installed.end(), [&](const dovel_ocr::Language& l) {
            return !part.empty() && (l.code == part || dovel_ocr::tesseract::settings_code(part) == l.code);
        });
        if (!found) return false;
        if (plus == std::string_view::npos) return true;
        rest.remove_prefix(plus + 1);
    }
}

}  // namespace dovel_engine::ocr
