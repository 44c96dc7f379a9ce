// Bates numbering over many files: one consecutive sequence stamped across
// an ordered list of PDFs, each written to a new file of its own.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "automation/automation.h"
#include "automation/error.h"
#include "automation/paths.h"

namespace dovel_automation::bates {

inline constexpr std::size_t kMaxBatesFiles = 1000;
inline constexpr std::uint64_t kMaxBatesBytes = 536'870'912;
inline constexpr std::size_t kMaxBatesAffix = 128;
inline constexpr std::int64_t kMaxBatesDigits = 12;
inline constexpr std::int64_t kDefaultBatesDigits = 6;

// One output as typed and as resolved for writing.
struct OutputName {
    std::string text;
    std::filesystem::path path;
};

// Fails when two outputs name one file: grouped by canonical folder, then
// compared by case-folding key (dry run, nothing touched) or by creating
// every name of a group in a scratch folder inside that folder (real run,
// the folder's own rules decide). Nothing it creates outlives the call.
std::expected<void, error::ToolError> check_unique_outputs(const std::vector<OutputName>& outputs, bool dry_run);

namespace same_output_name {
// One value per character: its simple uppercase, or itself when that is
// several characters; a byte that is not UTF-8 gets a value no character has.
std::vector<std::uint32_t> key(const std::filesystem::path& name);
}  // namespace same_output_name

// One file of a run and its inclusive number interval.
struct FilePlan {
    std::string input;
    std::filesystem::path input_path;
    std::filesystem::path output_path;
    std::optional<std::string> password;
    std::uint64_t pages = 0;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

// The footer token of a file: "<<Bates Number#{digits}#{first}#{prefix}#{suffix}>>".
std::string bates_token(std::uint64_t digits, std::uint64_t first, std::string_view prefix,
                        std::string_view suffix);

// The session's check of written bytes for a stamped file: they reopen and
// every page of the document reads. Failure: "the stamped file could not be
// read back: {check's text}".
std::expected<void, std::string> read_back(const dovel_engine::session::Session& session, DocId id,
                                           const SharedBytes& bytes);

// The points of a real run between which files on disk may change under it:
// after every input was counted, and after every output was prepared in
// memory, just before the first is published. A run copes with whatever
// happened there file by file; tests change the disk at these points.
enum class Stage { Preflighted, Prepared };
using StageHook = std::function<void(Stage)>;
// Installs the hook a run calls at each stage (empty: none). Not for use
// while a run is in progress on another thread.
void set_stage_hook(StageHook hook);

Output doc_bates_multi(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::bates
