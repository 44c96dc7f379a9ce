// Test-only measures of extracted text against a peer's: word lists and the
// order figure (the longest common subsequence over the shared words).
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dovel_testing {

// The text in Unicode normalisation form KC.
std::string nfkc(const std::string& text);

// The text in NFKC, case folded.
std::string folded(const std::string& text);
// Non-overlapping occurrences of `word` in `text`, both NFKC and case folded.
std::size_t occurrences(const std::string& text, const std::string& word);

// The text without the invisible direction marks and embeddings pdftotext
// writes around right-to-left runs (U+200E, U+200F, U+202A to U+202E,
// U+2066 to U+2069).
std::string without_direction_marks(const std::string& text);

// NFKC, soft hyphens and zero-width characters dropped, white-space tokens,
// in text order.
std::vector<std::string> word_list(const std::string& text);

// Words the two lists share, counted as multisets.
std::size_t shared_words(const std::vector<std::string>& a, const std::vector<std::string>& b);

// The F1 of two word lists over their shared words (1 when both are empty).
double word_f1(const std::vector<std::string>& a, const std::vector<std::string>& b);

// Length of the longest common subsequence.
std::size_t lcs_length(const std::vector<std::string>& a, const std::vector<std::string>& b);

// The LCS over the shared words (1 when none are shared).
double order_figure(const std::vector<std::string>& ours, const std::vector<std::string>& ref);

// A word of `pdftotext -bbox` output with its box (points from the page's
// top-left corner), and the first page of such output with its size.
struct BoxWord {
    std::string text;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
struct BoxPage {
    double width = 0, height = 0;
    std::vector<BoxWord> words;
};

// The first page of `pdftotext -bbox` output; none without a page element.
std::optional<BoxPage> bbox_page(const std::string& xhtml);

// A block of `pdftotext -bbox-layout` output: its box (points from the
// page's top-left corner), its line count and its words in order.
struct LayoutBlock {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::size_t lines = 0;
    std::vector<std::string> words;
};

// The blocks of each page of `pdftotext -bbox-layout` output.
std::vector<std::vector<LayoutBlock>> layout_pages(const std::string& layout);

// The 1-based pages that hold two blocks of at least three lines side by
// side: the left one's right edge 10 pt or more left of the other's left
// edge, overlapping vertically by half the shorter's height.
std::vector<int> multi_column_pages(const std::string& layout);

// The corpus files (category/name) whose pages set running text in
// columns.
std::set<std::string> text_column_files();

// The pages of pdftotext output: the text before each form feed.
std::vector<std::string> form_feed_pages(const std::string& text);

// The median (0 for none).
double median_of(std::vector<double> values);

}  // namespace dovel_testing
