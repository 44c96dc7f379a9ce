// Rich copy's formatting half: selected text collected as paragraphs of
// styled spans within fixed limits, PDF font names turned into CSS family
// names that are safe inside a style attribute, and the HTML fragment.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovel_export::clip {

// Text accepted by one builder, separators included.
inline constexpr std::size_t kMaxClipBytes = 2097152;
// Spans one builder creates.
inline constexpr std::size_t kMaxClipSpans = 20000;
// No paragraph starts once the fragment holds this many bytes.
inline constexpr std::size_t kHtmlParagraphStop = 16777192;
// A piece is not appended when the fragment would reach this many bytes.
inline constexpr std::size_t kHtmlPieceStop = 16777212;
// Characters of a font name `font_family` looks at.
inline constexpr std::size_t kFamilyNameChars = 64;
// Characters `safe_family` keeps.
inline constexpr std::size_t kSafeFamilyChars = 128;

struct ClipStyle {
    std::vector<std::string> families;  // most specific first
    double size = 0;                    // points
    std::array<double, 3> color{0, 0, 0};
    bool bold = false;
    bool italic = false;

    // Exact comparison: a size that is not a number never matches.
    bool same_as(const ClipStyle& other) const;
};

struct ClipSpan {
    std::string text;
    std::vector<std::string> families;
    double size = 0;
    std::array<double, 3> color{0, 0, 0};
    bool bold = false;
    bool italic = false;

    ClipStyle style() const { return {families, size, color, bold, italic}; }
    // `style().same_as(other)` without copying the families.
    bool same_style_as(const ClipStyle& other) const;
};

struct ClipText {
    std::vector<std::vector<ClipSpan>> paragraphs;
    bool full = false;  // the builder stopped accepting text
};

class ClipBuilder {
public:
    std::vector<std::vector<ClipSpan>> paragraphs;
    bool full = false;
    std::size_t spans = 0;
    std::size_t total = 0;
    std::optional<char> pending;  // ' ' or '\n'
    bool new_paragraph = true;

    // Adds text in a style; false when nothing was added because the
    // builder is or becomes full (or has no paragraph to add to).
    bool push(std::string_view text, const ClipStyle& style);
    // `push` for a caller that knows `style` is the style of the text it last
    // added: while that text still ends the current paragraph, the new text
    // joins it without comparing styles (unless the style holds a NaN, which
    // never matches); otherwise the same as `push`.
    bool push_again(std::string_view text, const ClipStyle& style);
    // A space unless a separator is already pending.
    void space();
    // A line feed, replacing a pending space.
    void line_feed() { pending = '\n'; }
    // The next text starts a new paragraph; nothing stays pending.
    void paragraph_break() {
        new_paragraph = true;
        pending.reset();
    }
    ClipText text() const& { return {paragraphs, full}; }
    ClipText text() && { return {std::move(paragraphs), full}; }
};

// At most two CSS family names for a PDF font name.
std::vector<std::string> font_family(std::string_view pdf_font_name);
// Letters, digits, space, "-", ".", "_" (at most 128), trimmed; none when empty.
std::optional<std::string> safe_family(std::string_view text);

struct Html {
    std::string html;
    bool cut = false;  // the output cap cut it
};
Html clip_html(const ClipText& clip);

}  // namespace dovel_export::clip
