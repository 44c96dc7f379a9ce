// The tools that make new PDF files: combining files, converting several
// files, extracting pages and splitting a document.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "automation/automation.h"

namespace dovel_automation::assemble {

// doc_combine reads at most this many files, of at most this many bytes
// together (a group's file counted once).
inline constexpr std::size_t kMaxCombineFiles = 1000;
inline constexpr std::uint64_t kMaxCombinedBytes = 536'870'912;
// Separate conversion tries "{stem} ({n}).pdf" up to this n.
inline constexpr std::uint64_t kMaxOutputNumber = 9999;
// Longest split part name before ".pdf", in bytes of UTF-8.
inline constexpr std::size_t kMaxPartName = 200;

Output doc_combine(Automation& a, std::string_view tool, const nlohmann::json& args);
// Several files converted to PDF: combined into one (a bookmark per file) or
// written one PDF per file into a folder.
Output doc_create_multiple(Automation& a, std::string_view tool, const nlohmann::json& args);
Output page_extract(Automation& a, std::string_view tool, const nlohmann::json& args);
Output doc_split(Automation& a, std::string_view tool, const nlohmann::json& args);

// A bookmark title as part of a file name: every character but letters,
// digits, space and "-_.,()" becomes "_".
std::string safe_title(std::string_view title);
// The name cut to at most `limit` bytes at a character boundary.
std::string cut_name(std::string_view name, std::size_t limit);
// The file name without its last extension (a leading dot is none).
std::string stem_of(std::string_view name);

}  // namespace dovel_automation::assemble
