// Find and replace planned over a page's editable paragraphs: each match is
// rewritten inside its own paragraph, which keeps its fonts and rewraps, on
// a private copy of the document; what can't be rewritten that way is
// counted by reason. The plan's edit is applied by the session as one undo
// step.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cos/document/document.h"
#include "edit/text/blocks.h"
#include "engine/edit.h"

namespace dovel_engine::find_replace {

// Notes a plan keeps at most.
inline constexpr std::size_t kMaxNotes = 10;
// How far (points) a line replaced in place may stray from where the line
// stood, and the other lines from where they were.
inline constexpr double kLineTolerance = 0.5;
// The least gap, as a share of the size, that a line written in place keeps
// to the next line on its row (less only where they stood closer already).
inline constexpr double kRowGap = 0.15;
// How far past its paragraph's end, as a share of its size, a line written
// in place may reach: a word of other letters is a little wider or narrower.
inline constexpr double kOverhang = 0.2;
// Paragraphs of one page rewritten in one call at most: each rewrite makes
// the next one read the page's paragraphs again, so a page of many matching
// paragraphs would be read as many times. A later call continues where this
// one stopped, as replaced text no longer matches.
inline constexpr std::size_t kMaxRewritesPerPage = 1000;

inline constexpr const char* kNothingToFind = "there is nothing to find";
inline constexpr const char* kMoved = "the page's paragraphs moved after an earlier replacement";
inline constexpr const char* kRewrapMovesText =
    "the paragraph can't be set again with the new text without moving or covering other text";
inline constexpr const char* kRewrapLeavesPage =
    "the paragraph set again with the new text would run off the page";
inline constexpr const char* kRewrapReadsOtherwise =
    "the paragraph set again with the new text would not read as that text";
// What a match skipped for a reason other than a refusal of its own says.
inline constexpr const char* kSpansSentence = "a match runs from one paragraph into another";
inline constexpr const char* kNotEditableSentence = "a match lies in text that no editable paragraph of the page holds";
inline constexpr const char* kMissingGlyphsSentence =
    "the new text needs a font the page doesn't have, as the paragraph can't draw it in its own or a built-in face";
inline constexpr const char* kCannotReplaceSentence = "the paragraph's text can't take the replacement at the match";
inline constexpr const char* kNoMatch = "no match";
// Pairs of a rewritten paragraph's lines and the page's other lines looked
// at for overlaps at most.
inline constexpr std::size_t kMaxOverlapChecks = 1000000;
inline constexpr const char* kTooMany = "too many paragraphs to rewrite at once; run the replacement again";

struct Query {
    std::string find;
    std::string replace;
    bool case_sensitive = false;
    bool whole_words = false;
};

// Which matches to replace.
struct All {};
struct First {
    std::uint64_t page = 0;
    // Centres of the match's first and last glyph boxes, in the page's
    // displayed coordinates.
    std::array<float, 2> first{};
    std::array<float, 2> last{};
};
struct Nothing {};
using Which = std::variant<All, First, Nothing>;

enum class Skip : std::uint8_t { SpansParagraphs, ScannedText, MissingGlyphs, Refused, NotEditable };
// "spans_paragraphs", "scanned_text", "missing_glyphs", "refused", "not_editable".
std::string_view skip_name(Skip s);

struct Replacement {
    std::optional<edit::Edit> edit;
    std::vector<std::uint64_t> pages;  // 0-based, ascending
    std::vector<std::string> refusals;
    std::uint64_t replaced = 0;
    std::map<Skip, std::uint64_t> skipped_by;

    void skip(Skip reason, std::uint64_t count);
    // The same, noting "page {}: " and the reason's sentence (kSkipSentences)
    // while fewer than kMaxNotes are held and the page has no such note yet,
    // so that every match left alone says why.
    void skip(Skip reason, std::uint64_t count, std::uint64_t page);
    // One match refused on a page whose page text couldn't be read.
    void unreadable_page(std::uint64_t page, std::string_view error);
    std::uint64_t skipped_total() const;
};

// Skips `count` matches as refused and notes "page {}: {}" while fewer than
// `kMaxNotes` are held.
void refused(Replacement& plan, std::uint64_t count, std::uint64_t page, std::string_view reason);

// A paragraph's new text written into the lines it changes, each in place
// where it stood, so that the rest of the page keeps its bytes: the changed
// document and the line replacements that make it. None where that can't
// be done faithfully (a line that is not left-to-right text along a side
// of the page, a new
// line running past the paragraph's box (with `grows_alone`, a paragraph
// of one line may grow to the page's edge), running into the next line on
// its row, any other line moved or changed,
// the paragraph not reading as the new text, or, with `fonts_before`, a
// font added other than the built-in fallback glyphs); the paragraph is
// then rewritten as a whole; so is a paragraph whose new text changes more
// than kMaxLinesInPlace lines (each line written reads the page again).
inline constexpr std::size_t kMaxLinesInPlace = 64;
std::optional<std::pair<dovel_cos::document::Document, std::vector<edit::Edit>>> replace_in_lines(
    const dovel_cos::document::Document& work, std::uint64_t page, const dovel_edit::text::blocks::TextBlock& block,
    const dovel_edit::text::blocks::Replaced& replaced, const std::set<std::string>* fonts_before,
    bool grows_alone = false);

// Whether a row of the paragraph holds lines on other baselines or of other
// sizes (raised or lowered letters inside a word, as in "LaTeX", or a word
// set smaller): set again as a whole, the paragraph would draw them on one
// line in one size, as other words. Shifts and size changes up to these
// shares of the size don't count.
inline constexpr double kRowShift = 0.1;
inline constexpr double kRowResize = 0.05;
bool has_raised_or_resized_row(const dovel_cos::document::Document& doc, std::uint64_t page,
                               const dovel_edit::text::blocks::TextBlock& block);

// What is wrong with a paragraph set again with its new text, `before` the
// page as it was and `after` as rewritten: another line of the page moved
// or changed, a new line runs into another line or off the page as shown
// (its crop box, grown to the paragraph's old lines), or the page no longer
// reads the paragraph as its new text (words joined or split): one of the
// kRewrap sentences. None when the page can't be read either way (the
// rewrite's own checks stand).
std::optional<std::string> rewrap_damage(const dovel_cos::document::Document& before,
                                         const dovel_cos::document::Document& after, std::uint64_t page,
                                         const dovel_edit::text::blocks::TextBlock& block, std::string_view text);

}  // namespace dovel_engine::find_replace
