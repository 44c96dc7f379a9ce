// The checker commands: check, its child check-one, and audit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli.h"

namespace dovel_cli::check {

// check-one: pages rendered and extracted at most, characters of "detail"
// kept, words of an open error's short form.
inline constexpr std::size_t kMaxCheckedPages = 500;
inline constexpr std::size_t kMaxDetail = 400;
inline constexpr std::size_t kShortWords = 4;
// The round trip of check-one --edit: the decode limit of every open, the
// decode budget of the object walk, and the objects it visits at most.
inline constexpr std::uint64_t kRoundTripDecodeLimit = 1'073'741'824;
inline constexpr std::uint64_t kRoundTripBudgetBytes = 268'435'456;
inline constexpr std::uint64_t kRoundTripBudgetItems = 50'000;
inline constexpr std::size_t kRoundTripObjects = 20'000;
// check: the pause between polls of a running child, the width the status
// of a progress line is padded to, and the characters of detail it shows.
inline constexpr std::uint32_t kPollMs = 20;
inline constexpr std::size_t kStatusColumn = 28;
inline constexpr std::size_t kProgressDetail = 160;

Outcome check(const Args& args);
Outcome check_one(const Args& args);
Outcome audit(const Args& args);

// An open error's message in short: its first four runs of Unicode
// alphanumerics joined with "-", lower-cased.
std::string short_form(std::string_view message);

// Opens the bytes as a COS document, walks and decodes its objects, marks
// the catalog and writes the document three ways, reopening each result.
// Reports nothing; every failure ends it quietly.
void edit_round_trip(const std::shared_ptr<const std::vector<std::uint8_t>>& bytes);

// The first `n` Unicode scalar values of a UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t n);

// The number of Unicode scalar values of a UTF-8 text.
std::size_t scalar_count(std::string_view text);

// "detail" of a page check: the failure entries joined with " | ", cut to
// kMaxDetail characters.
std::string failure_detail(const std::vector<std::string>& failures);

// The text of a child's exit code: "exit code: {}", in hexadecimal with 0x
// when bit 31 is set.
std::string exit_status_text(int code);

// Runs one child check and gives its record: the JSON value it printed, or
// a "timeout", "crash" or "harness-error" record for `file`. The child is
// polled every kPollMs and killed once it has run longer than the limit.
nlohmann::json run_child(const std::vector<std::string>& argv, const std::string& file,
                         std::uint64_t limit_seconds);

// The PDF files named or lying in the folders named (each folder listed
// once), sorted; folders that cannot be resolved are reported on standard
// error.
std::vector<std::filesystem::path> find_pdf_files(const Args& roots);

// A text as a debug string literal without its quotes (progress lines).
std::string escape_debug(std::string_view text);

// Whether a path names a PDF file by its extension ("pdf" in any ASCII case).
bool has_pdf_extension(const std::filesystem::path& path);

// Sorts paths element by element (root first, then each name by its bytes),
// keeping the order of equal paths.
void sort_paths(std::vector<std::filesystem::path>& paths);

}  // namespace dovel_cli::check
