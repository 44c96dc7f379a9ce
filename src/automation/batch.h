// Publishing batch outputs: a new PDF written into a folder without ever
// replacing an existing file. The bytes go to a temporary file in the
// target's folder and are flushed to disk before the file gets a name; when
// the target's name is taken, the first free numbered name
// "{stem} ({n}).pdf" (n from 2 to 10,000) is claimed by the move itself, so
// a file another writer creates at any moment is never overwritten.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "automation/automation.h"
#include "automation/error.h"
#include "engine/ocr.h"
#include "optimize/lib.h"
#include "platform/beneath.h"
#include "platform/file_identity.h"
#include "platform/paths.h"

namespace dovel_automation::batch {

// ---- discovery ----
//
// The files and folders a batch names (the roots) become one ordered,
// duplicate-free list of files, each with the relative path its output
// takes inside the output folder. Links are never followed; every path is
// canonical, so one file has one spelling.

// The most paths one discovery examines, and the most folder levels below
// a root.
inline constexpr std::uint64_t kMaxExamined = 10'000;
inline constexpr std::uint32_t kMaxDepth = 64;

// The canonical form of a path that may not exist yet: its deepest existing
// ancestor made canonical, the missing names appended as written, then "."
// and ".." settled. Failures: "broken link in batch path", "invalid batch
// path", or the system's text.
std::expected<std::filesystem::path, error::ToolError> absolute(const std::filesystem::path& path);

// Whether `path` equals or lies inside `folder`, compared name by name.
bool inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// Path order: name by name, names by their bytes. For canonical paths this
// is the byte order of the whole text with the separator below every other
// byte ("x/y.pdf" before "x-y.pdf", "a" before "a/b").
struct PathOrder {
    bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const;
};

struct Discovery {
    // {"path", "reason": "link or special file", "status": "skipped"} for
    // each link or special file met below a root, in the order met.
    std::vector<nlohmann::json> skipped;
    std::unordered_set<std::string> visited;  // canonical path texts
    // Source path to relative output path, in path order.
    std::map<std::filesystem::path, std::filesystem::path, PathOrder> files;
    std::uint64_t examined = 0;

    // Walks one path and everything below it (`depth` 0 for a root). The
    // output folder's subtree is left out; folders below a root are walked
    // only when `recursive`. Failures end the discovery: "batch discovery
    // exceeds 10000 entries or 64 folder levels", "batch discovery exceeds
    // 10000 entries" (a listing larger than the allowance left), "{path}:
    // {error}" or the system's text.
    std::expected<void, error::ToolError> walk(const std::filesystem::path& path,
                                               const std::filesystem::path& relative,
                                               const std::filesystem::path& out_dir, bool recursive,
                                               std::uint32_t depth);

  private:
    // The walk with what the path is when its folder's listing told.
    std::expected<void, error::ToolError> walk_with(
        const std::string& path, const std::string& relative, const std::string& out_dir,
        bool recursive, std::uint32_t depth,
        const std::expected<dovel_platform::paths::Attributes::Kind, dovel_platform::SystemError>* known);
};

// ---- recipes ----

// The steps a batch runs on every file, with their settings. Built once per
// call and read-only afterwards.
struct Recipe {
    std::vector<std::string> steps;  // "convert", "ocr", "optimize"; convert first
    dovel_engine::ocr::OcrSettings ocr;
    dovel_optimize::MonoSettings mono;
    dovel_optimize::ImageSettings color;
    bool javascript = true;

    // Reads "steps", "ppi", "quality", "dpi", "language" and
    // "skip_text_pages"; the first bad one is the error.
    static std::expected<Recipe, error::ToolError> build(const nlohmann::json& args, bool javascript);

    bool has(std::string_view step) const;
    // True when the recipe can process the file: PDFs always, images and
    // text files with "convert".
    bool accepts(const std::filesystem::path& path) const;
    // The optimiser settings of the optimize step: the Standard preset with
    // the recipe's image settings.
    dovel_optimize::Settings optimizer_settings() const;

    struct Result {
        std::shared_ptr<const std::vector<std::uint8_t>> bytes;
        nlohmann::json steps;  // one record per step run
    };
    // Runs the steps on one file in a session of its own. The file is
    // opened without following a link in its last component, beneath
    // `within` when given; with `seen` (the attributes discovery read) a
    // different file found there fails with "input path changed after
    // discovery".
    // With `files_at_once` files read side by side, a file's recognition
    // takes its share of the processors.
    std::expected<Result, error::ToolError> process(const std::filesystem::path& path,
                                                    const dovel_platform::FileIdentity* seen = nullptr,
                                                    const dovel_platform::beneath::Root* within = nullptr,
                                                    std::size_t files_at_once = 1) const;
};

// ---- output names ----

// The numbered names go up to this n (the target itself is the first name).
inline constexpr std::uint32_t kMaxCandidates = 10'000;

// The n-th name (from 1) a target may be written under: the target itself,
// then "{stem} ({n}).pdf" beside it.
std::filesystem::path candidate(const std::filesystem::path& target, std::uint32_t n);

// Writes the bytes as a new file at the target or its first free numbered
// name, creating the target's folder and those missing above it, and gives
// the path written. Failures, the temporary file removed after each: "output
// has no parent", "output has no stem", "all 10000 output names are
// occupied", or the system's text. With `within` (a confined output) the
// folder is opened and made beneath that held folder and nothing outside it
// is written.
std::expected<std::filesystem::path, error::ToolError> publish(
    const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
    const dovel_platform::beneath::Root* within = nullptr);

// The output target of a file: out_dir joined with the relative path, its
// extension made "pdf", resolved for writing and kept inside out_dir.
// Failures: "output path is not UTF-8", the path rules' refusal, "output
// path leaves out_dir".
std::expected<std::filesystem::path, error::ToolError> output_target(Automation& a,
                                                                     const std::filesystem::path& out_dir,
                                                                     const std::filesystem::path& relative);

// The name a dry run gives a target: its first candidate that neither
// exists nor was handed out before in this run, now reserved. Nothing is
// written.
std::expected<std::filesystem::path, error::ToolError> plan(const std::filesystem::path& target,
                                                            std::set<std::filesystem::path>& reserved);

// The doc_batch tool of the dispatch table.
Output doc_batch(Automation& a, std::string_view tool, const nlohmann::json& args);

// Runs between discovery and the processing of each file, with the file's
// path; lets tests change the file system at that moment or raise a fault.
void set_before_file(std::function<void(const std::filesystem::path&)> hook);

// Which files of those found a run takes, by the path relative to the
// argument that found them (the command line's --shard); none: every file.
void set_file_filter(std::function<bool(const std::filesystem::path&)> filter);
// Runs with each file's entry of the report as soon as the file is done
// (the command line's --jsonl), skipped files included.
void set_after_file(std::function<void(const nlohmann::json&)> hook);
// Runs before each file the run takes, with how many were done before it,
// how many it takes in all and the file (the command line's progress line).
void set_progress(std::function<void(std::size_t, std::size_t, const std::filesystem::path&)> hook);

}  // namespace dovel_automation::batch
