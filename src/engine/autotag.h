// What automatic tagging would propose for one page, before any structure is
// written: a heading (H1) or paragraph (P) role for every visible paragraph,
// with its reason, and counts of what stays unclassified. Only reads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "edit/text/blocks.h"

namespace dovel_cos::document {
class Document;
}

namespace dovel_engine::autotag {

// Paragraphs one page may hold for a preview.
inline constexpr std::size_t kMaxBlocks = 2048;
// Characters of a paragraph's text a candidate keeps.
inline constexpr std::size_t kMaxCandidateChars = 512;
// Characters a heading holds at most.
inline constexpr std::size_t kMaxHeadingChars = 120;
// A heading's size stands strictly above this share of the body size.
inline constexpr double kHeadingRatio = 1.35;
// The body size of a page without usable sizes.
inline constexpr double kDefaultBodySize = 12;

inline constexpr const char* kHeadingReason = "short, single-line text larger than the page body";
inline constexpr const char* kParagraphReason = "visible text block; semantic role needs review";

struct Candidate {
    std::string text;
    std::string role;  // "H1" or "P"
    std::string reason;
    std::array<double, 4> bbox{};
    double font_size = 0;
    bool text_truncated = false;
    bool bold = false;
};

struct AutotagPreview {
    std::vector<Candidate> candidates;
    std::uint64_t unclassified_images = 0;
    std::uint64_t unclassified_text_blocks = 0;
    bool existing_structure = false;
};

// Whether the text holds a character other than white space (Unicode's
// White_Space property).
bool has_visible_text(std::string_view text);

// The lower median of the paragraphs' positive, finite font sizes; 12
// without one.
double body_size(std::span<const dovel_edit::text::blocks::TextBlock> blocks);

// The candidates and the unclassified-paragraph count of one page's
// paragraphs (at most `kMaxBlocks`, which the caller checks).
AutotagPreview classify(std::span<const dovel_edit::text::blocks::TextBlock> blocks);

// Whether the catalog the trailer's /Root names holds /StructTreeRoot,
// whatever its value.
bool has_structure_tree(const dovel_cos::document::Document& doc);

// The preview of a 0-based page of a COS document: "page {} does not exist"
// and the other messages of the paragraph reader, or "page {} has too many
// text blocks to preview (maximum {})". The images are counted as the
// page-image listing lists them (0 when it fails), from the same reading of
// the content.
std::expected<AutotagPreview, std::string> preview(const dovel_cos::document::Document& doc, std::uint64_t page);

}  // namespace dovel_engine::autotag
