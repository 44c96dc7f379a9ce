// Page text for tools: the texts of pages from the page-text cache or
// extracted (on up to 8 threads when many are missing), and `text_extract`.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "automation/automation.h"

namespace lurra_syntax::page {
class InflatedContent;
}

namespace dovel_automation::text_tools {

// Parallel extraction needs this many missing pages and two processors.
inline constexpr std::size_t kParallelPages = 8;
inline constexpr unsigned kMaxWorkers = 8;

using PageResult = std::variant<text_cache::SharedText, std::string>;

// One result per requested 0-based page, in request order; the failure "no
// such document". Pages read afresh take their content from `inflated`
// where it holds their streams.
std::expected<std::vector<PageResult>, ToolError> page_text_results(
    Automation& a, DocId doc, const std::vector<std::uint64_t>& pages,
    const lurra_syntax::page::InflatedContent* inflated = nullptr);
// Every text, or the failure "page {n}: {message}" of the first page without.
std::expected<std::vector<text_cache::SharedText>, ToolError> page_texts(
    Automation& a, DocId doc, const std::vector<std::uint64_t>& pages,
    const lurra_syntax::page::InflatedContent* inflated = nullptr);

// Bytes of page text one `text_extract` call answers with at most.
inline constexpr std::size_t kMaxExtractedText = 33554432;
// A "pages" list may name each page of the document this many times over.
inline constexpr std::uint64_t kPageListFactor = 4;

// Bytes of rich-copy HTML one `text_extract` call answers with at most.
inline constexpr std::size_t kMaxHtmlPerCall = 33554432;

Output text_extract(Automation& a, std::string_view tool, const nlohmann::json& args);
// {"pages", "pages_without_text", "total", "unclassified_structure"}: words
// and characters of the chosen pages (after the copying check).
Output text_word_count(Automation& a, std::string_view tool, const nlohmann::json& args);

// Matches one `text_find` call returns at most; a larger "limit" counts as
// this, and the answer's "next" resumes after the last one.
inline constexpr std::uint64_t kMaxFindMatches = 10000;
// Unreadable pages reported one by one, and the bytes of each one's message.
inline constexpr std::size_t kMaxFindWarnings = 100;
inline constexpr std::size_t kMaxWarningBytes = 1024;
// Pages read by the first batch, and at most by one batch.
inline constexpr std::uint64_t kFirstFindBatch = 8;
inline constexpr std::uint64_t kMaxFindBatch = 128;

Output text_find(Automation& a, std::string_view tool, const nlohmann::json& args);
// The longest prefix of at most `cap` bytes ending on a UTF-8 character
// boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t cap);
// `text_extract` with another cap on the answer's text (for tests).
Output text_extract_within(Automation& a, const nlohmann::json& args, std::size_t text_cap);

// {"page", "count", "lines"}: the page's text lines as rows.
Output text_lines(Automation& a, std::string_view tool, const nlohmann::json& args);
// {"page", "count", "paragraphs"}: the page's paragraphs as rows; the
// listing is recorded so that later numbers name these paragraphs.
Output text_paragraphs(Automation& a, std::string_view tool, const nlohmann::json& args);
// The document's text styles (after the copying check).
Output text_styles(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::text_tools

namespace dovel_automation::text_tools {

// Per-row alignments one "aligns" list holds at most.
inline constexpr std::size_t kMaxAligns = 4096;
// Largest font file `text_font_import` reads.
inline constexpr std::uint64_t kMaxFontInput = 16777216;

// Bytes of listed fonts `text_font_files` allows.
inline constexpr std::uint64_t kFontFilesBudget = 67108864;
inline constexpr const char* kNoPreparation = "preparing grouped text gave no result; the document was not changed";

// {"fonts"}: the page's editor fonts.
Output text_fonts(Automation& a, std::string_view tool, const nlohmann::json& args);
// The folders to scan for installed fonts, checked; discovery itself waits.
Output text_font_files(Automation& a, std::string_view tool, const nlohmann::json& args);
// Registers a font file on a page: the edit result plus "resource" and "font".
Output text_font_import(Automation& a, std::string_view tool, const nlohmann::json& args);
// Prepares one page's grouped text: the edit result plus the counts.
Output text_prepare(Automation& a, std::string_view tool, const nlohmann::json& args);
// Replaces one line ("line") or rewrites one paragraph ("paragraph").
Output text_edit(Automation& a, std::string_view tool, const nlohmann::json& args);
// Where a proposed paragraph edit would stand; nothing changes.
Output text_edit_layout(Automation& a, std::string_view tool, const nlohmann::json& args);
// Replaces every match on the listed pages (or the first one) inside its
// own paragraph, as one undo step, through the find-and-replace planner:
// the summary with "replaced", "changed", "pages", "skipped", "skipped_by"
// and any "refusals".
Output text_replace(Automation& a, std::string_view tool, const nlohmann::json& args);
// Raises or lowers a paragraph's characters (or a range of them) into their
// Unicode superscript or subscript forms, or back, and rewrites the paragraph
// through `text_edit`: its answer with "script" set.
Output text_script(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::text_tools
