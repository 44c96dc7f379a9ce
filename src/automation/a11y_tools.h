// The accessibility tools: checking and the checker's report, review
// sidecars and before/after records, structure-tag listings and edits, and
// automatic tagging. The checker, the tag model and the tagging engines are
// the accessibility layer's; these are the tool layer around them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "a11y/rules.h"
#include "automation/automation.h"

namespace dovel_automation::a11y {

// The largest review sidecar read, in bytes.
inline constexpr std::size_t kMaxSidecarBytes = 1'048'576;
// The longest decision note, in bytes.
inline constexpr std::size_t kMaxNoteBytes = 4096;
// The most tags one listing returns.
inline constexpr std::int64_t kMaxTagLimit = 1000;

inline constexpr const char* kRecordNote =
    "Automated checks cover only part of accessibility. Review remaining findings manually and validate the final "
    "PDF independently.";
inline constexpr const char* kAutotagNote =
    "Text objects were tagged as paragraphs. Review heading roles, reading order and remaining accessibility "
    "findings manually.";
inline constexpr const char* kFormTagNote =
    "Only form widgets were tagged. Review text, figures, links, reading order, and other document content "
    "separately.";

// {"failed", "manual", "passed", "results", "skipped"} of a check report.
nlohmann::json report_json(const dovel_a11y::Report& report);

// 64 lower-case hexadecimal digits of the bytes' SHA-256.
std::string review_hash(std::span<const std::uint8_t> bytes);

// The decisions in their stored form, checked against the page count.
std::expected<nlohmann::json, ToolError> review_decisions(const nlohmann::json& value, std::uint64_t pages);

// The bytes of a sidecar file, read to one byte past the size limit. A
// confined path is opened beneath its root's held folder (`within`), so a
// folder swapped for a link after the path was resolved can't lead the
// reading outside; null reads the path as it is.
std::expected<std::string, std::string> read_review_sidecar(const std::filesystem::path& path,
                                                            const dovel_platform::beneath::Root* within = nullptr);

// The sidecar object when the bytes hold a valid one.
std::expected<nlohmann::json, std::string> parse_review_sidecar(std::string_view bytes);

// The text with & < > " ' replaced by their HTML references, in that order.
std::string html_escape(std::string_view text);

// One self-contained HTML page of a review record.
std::expected<std::string, std::string> review_html(const nlohmann::json& record);

// The review record of the call's "before", "after" and "all".
std::expected<nlohmann::json, ToolError> review_record_value(Automation& a, const nlohmann::json& args);

Output accessibility_check(Automation& a, std::string_view tool, const nlohmann::json& args);
Output accessibility_report(Automation& a, std::string_view tool, const nlohmann::json& args);
Output accessibility_find_untagged(Automation& a, std::string_view tool, const nlohmann::json& args);
Output accessibility_fix(Automation& a, std::string_view tool, const nlohmann::json& args);
Output accessibility_review_save(Automation& a, std::string_view tool, const nlohmann::json& args);
Output accessibility_review_load(Automation& a, std::string_view tool, const nlohmann::json& args);
Output accessibility_review_record(Automation& a, std::string_view tool, const nlohmann::json& args);
Output accessibility_review_html(Automation& a, std::string_view tool, const nlohmann::json& args);
Output accessibility_tags(Automation& a, std::string_view tool, const nlohmann::json& args);
Output accessibility_tag_content(Automation& a, std::string_view tool, const nlohmann::json& args);
Output accessibility_figures(Automation& a, std::string_view tool, const nlohmann::json& args);
Output accessibility_set_alt(Automation& a, std::string_view tool, const nlohmann::json& args);
Output accessibility_set_tag_property(Automation& a, std::string_view tool, const nlohmann::json& args);
Output accessibility_move_tag(Automation& a, std::string_view tool, const nlohmann::json& args);
Output accessibility_mark_tag_artifact(Automation& a, std::string_view tool, const nlohmann::json& args);
Output accessibility_layout_table_to_blocks(Automation& a, std::string_view tool, const nlohmann::json& args);
Output accessibility_autotag_apply(Automation& a, std::string_view tool, const nlohmann::json& args);
Output accessibility_autotag_form_fields(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::a11y
