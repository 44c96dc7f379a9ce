// The tesseract program as a recognition engine: finding it, asking it for
// its version and languages, running it confined (a private folder of its
// own, a reduced environment, time and output limits, a process group that
// is killed whole) and reading its TSV word table.
//
// Names: `CapturedOutput::stdout_` and `stderr_` (the plain names are macros
// of <cstdio>). `find` and `at` answer a shared handle, null for nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ocr/ocr.h"

namespace dovel_ocr::tesseract {

// The program's file name, looked for in each folder of PATH.
inline constexpr std::string_view kProgramName = "tesseract";
// Limits of every run of a TesseractCli.
inline constexpr std::chrono::milliseconds kTimeLimit{120'000};
inline constexpr std::uint64_t kOutputLimit = 67'108'864;
// Standard error may grow to this while the program runs; at most this much
// of its end is read back.
inline constexpr std::uint64_t kErrorFileLimit = 262'144;
// Characters of standard error's end that reach a failure message.
inline constexpr std::size_t kErrorMessageChars = 2048;
// How often a running program is looked at.
inline constexpr std::chrono::milliseconds kPollInterval{20};
// Names tried for a private folder.
inline constexpr int kTempDirAttempts = 4;
// Words kept from one page's table; a longer table is refused.
inline constexpr std::size_t MAX_TSV_WORDS = 50'000;

// What one run printed: standard output, and the last kErrorFileLimit bytes
// of standard error, each decoded as UTF-8 with invalid sequences replaced.
struct CapturedOutput {
    std::string stdout_;
    std::string stderr_;
};

// A private folder "dovel-ocr-{pid}-{nanoseconds}-{counter}" made with mode
// 0700 in the temporary folder (TMPDIR, else /tmp). Removed with its contents
// when dropped (a failure to remove is ignored).
class TempDir {
public:
    static std::expected<TempDir, OcrError> create();
    // The temporary folder private folders are made in.
    static std::filesystem::path parent();

    TempDir(TempDir&& o) noexcept : path_(std::exchange(o.path_, {})) {}
    TempDir& operator=(TempDir&&) = delete;
    TempDir(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const { return path_; }

private:
    explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// The first folder of PATH (split at ':', empty and relative entries
// skipped) whose "tesseract" passes `program_is_usable`.
std::optional<std::filesystem::path> path_search();

// Whether a path can serve as the program: absolute, naming (after links) a
// regular file that the effective user may execute.
bool program_is_usable(const std::filesystem::path& path);

// The tesseract language name of a settings language code: one of the twelve
// known two-letter codes (trimmed, ASCII case ignored), else "eng".
std::string_view language_code(std::string_view settings_language);

// The program's language text for a settings language: each part of a
// "+"-joined list (trimmed) is one of the twelve known two-letter codes,
// given as its program name (as `language_code` gives it), or a program
// name among `installed` (the program's own codes, "osd" left out) as it
// stands ("deu", "chi_tra"); joined again by "+". "eng" when a part is
// neither.
std::string program_languages(std::string_view settings_language, const std::vector<Language>& installed);

// The settings code of a program language: its two-letter code when it is
// one of the twelve, else the program's code itself.
std::string settings_code(std::string_view program_code);

// The display name of a listed language: the table's name for one of the
// twelve two-letter codes (exact), else the code itself.
std::string display_name(std::string_view code);

// The language codes of a --list-langs listing: every line that, trimmed, is
// not empty and holds no white space, in order, duplicates kept.
std::vector<std::string> parse_list_langs(std::string_view text);

// A page's TSV table read into lines of words.
struct TsvReading {
    std::vector<Line> lines;
    bool truncated = false;  // a word row came after MAX_TSV_WORDS words
};
TsvReading parse_tsv_bounded(std::string_view text);

// The orientation in tesseract's orientation report (--psm 0): its
// "Rotate:" (0, 90, 180 or 270) and "Orientation confidence:" lines; none
// when either is missing or out of range.
std::optional<Orientation> parse_osd(std::string_view text);

// The language data of orientation detection.
inline constexpr std::string_view kOsdLanguage = "osd";
// Orientation detection reports on a page of at least this many characters
// (tesseract's own default, 50, leaves title pages unreported).
inline constexpr int kOsdMinCharacters = 5;

class TesseractCli final : public Recognizer {
public:
    // A program at `program` with the standard limits, its languages not
    // listed yet (they are listed the first time they are asked for).
    explicit TesseractCli(std::filesystem::path program, std::chrono::milliseconds time_limit = kTimeLimit,
                          std::uint64_t output_limit = kOutputLimit);

    // DOVEL_TESSERACT when it is set (a path that is not usable gives
    // nothing, PATH is not searched), else `path_search`; then `at`.
    static std::shared_ptr<TesseractCli> find();
    // The program at a path when it is usable and lists its languages.
    static std::shared_ptr<TesseractCli> at(const std::filesystem::path& program);

    const std::filesystem::path& program() const { return program_; }
    std::chrono::milliseconds time_limit() const { return time_limit_; }
    std::uint64_t output_limit() const { return output_limit_; }

    // The first non-blank line of --version on standard output, else on
    // standard error, trimmed; none when the run fails or prints none.
    std::optional<std::string> version() const;
    // The installed languages as (code, display name).
    std::expected<std::vector<Language>, OcrError> list_langs() const;
    // Lists the languages again into the cache.
    std::expected<void, OcrError> refresh() const;

    // Runs the program once with `args`: standard input the null device,
    // standard output and error to files in a private folder that is also its
    // working folder and temporary folder, the environment only PATH and
    // TESSDATA_PREFIX; killed (its whole process group) past the time limit
    // or when standard output passes `output_limit` or standard error
    // kErrorFileLimit bytes. The folder is removed before returning. With
    // `folder` the run is made in that private folder (the caller's, which
    // it removes) instead of a new one.
    std::expected<CapturedOutput, OcrError> run_capture(const std::vector<std::string>& args,
                                                        std::chrono::milliseconds time_limit,
                                                        std::uint64_t output_limit,
                                                        const TempDir* folder = nullptr) const;

    std::string_view id() const override { return kProgramName; }
    bool available() const override;
    std::vector<Language> languages() const override;
    // The image as "page.png" in a private folder, read with
    // `<page.png> stdout -l <language> tsv` run in that same folder (one
    // folder a page).
    std::expected<std::vector<Line>, OcrError> recognize(const OcrImage& image,
                                                         std::string_view languages) const override;
    // The image read with `<page.png> stdout --psm 0` (again with `-c
    // min_characters_to_try=5` when that reports nothing) when the "osd" data is
    // installed; none when it is not, or the run fails or reports nothing.
    std::optional<Orientation> orientation(const OcrImage& image) const override;

private:
    std::filesystem::path program_;
    std::chrono::milliseconds time_limit_;
    std::uint64_t output_limit_;
    mutable std::mutex mutex_;
    mutable std::vector<Language> cache_;  // guarded by mutex_
    mutable std::atomic<bool> known_{false};
};

}  // namespace dovel_ocr::tesseract
