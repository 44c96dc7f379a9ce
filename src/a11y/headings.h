// What a tagged document says in words: the text each marked-content
// identifier (MCID) of a page draws, with spaces between words and lines
// found by glyph geometry, and the headings of the structure tree (H and
// H1 to H6) with their level, page and text. Both only read and never fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "content/matrix.h"
#include "cos/document/document.h"
#include "cos/object.h"
#include "model/pages.h"

namespace dovel_a11y::headings {

using dovel_content::Matrix;
using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

// Bytes an MCID's text grows to at most (a glyph is added while it holds
// no more than this).
inline constexpr std::size_t kMaxMcidText = 1023;
// Text states q saves at most; deeper levels are only counted.
inline constexpr std::size_t kMaxSavedStates = 256;
// Limits of the heading walk.
inline constexpr std::uint64_t kMaxWalkCalls = 1'000'000;
inline constexpr std::uint64_t kMaxWalkDepth = 256;
inline constexpr std::size_t kMaxHeadings = 10'000;
inline constexpr std::size_t kMaxHeadingChars = 256;
inline constexpr std::uint64_t kTextBudget = 33'554'432;
// References followed from a font resource entry at most.
inline constexpr int kMaxFontLoads = 16;

// MCID to the text drawn in it.
using McidTexts = std::unordered_map<std::int64_t, std::string>;

struct Heading {
    std::string text;  // non-empty, single spaces, at most 256 characters
    std::size_t page = 0;
    std::optional<ObjRef> object;
    std::uint8_t level = 1;
};

// One marked-content reference under a heading.
struct HeadingMark {
    std::optional<ObjRef> page;
    std::int64_t mcid = 0;
};

// The text and graphics state the MCID text reader tracks; q and Q save
// and restore it whole.
struct TextState {
    std::optional<std::string> font;
    double size = 0;
    double char_spacing = 0;
    double word_spacing = 0;
    double scale = 1;
    double leading = 0;
    Matrix ctm;
    Matrix tm;
    Matrix tlm;
};

// A copy of the key's value resolved when it is a dictionary (or a
// stream's dictionary), else an empty dictionary.
Dict sub(const Document& doc, const Dict& dict, std::string_view key);

// The MCID texts of one page of the page walk.
McidTexts mcid_texts(const Document& doc, const dovel_model::Page& page);

// The headings in document order; empty without a structure tree.
std::vector<Heading> headings(const Document& doc);

// The state of one heading walk.
class Walker {
public:
    explicit Walker(const Document& doc);

    // An element (its reference, none for a direct dictionary, and a copy
    // of its dictionary) when the value is a dictionary with /S, directly or
    // through a reference.
    struct Found {
        std::optional<ObjRef> ref;
        Dict dict;
    };
    static std::optional<Found> element_of(const Document& doc, const Object& value);

    void walk(const Object& value, std::optional<ObjRef> page, std::uint8_t sections, std::uint64_t depth);
    void marks(const Object& value, std::optional<ObjRef> page, std::uint64_t depth,
               std::vector<HeadingMark>& out);
    // The key's value as text when it is a string holding more than white
    // space and the text budget allows decoding it.
    std::optional<std::string> attr(const Dict& dict, std::string_view key);

    std::vector<Heading> take() { return std::move(found_); }

private:
    bool stopped(std::uint64_t depth);
    void heading(const Found& element, std::optional<ObjRef> page, std::uint8_t level, std::uint64_t depth);
    std::optional<std::string> marks_text(const std::vector<HeadingMark>& marks, std::size_t page_index);
    const McidTexts& texts_of(std::size_t page_index);

    const Document& doc_;
    Dict role_map_;
    std::vector<Heading> found_;
    std::vector<dovel_model::Page> pages_;
    std::unordered_map<ObjRef, std::size_t> page_index_;
    std::unordered_set<ObjRef> visited_;
    std::unordered_map<std::size_t, McidTexts> texts_;
    std::uint64_t calls_ = 0;
    std::uint64_t budget_ = kTextBudget;
};

// The text with runs of Unicode white space as single spaces, none at the
// ends, cut to `max_chars` characters.
std::string squeezed(std::string_view text, std::size_t max_chars);

}  // namespace dovel_a11y::headings
