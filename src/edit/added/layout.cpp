/*
 * Turns the text of an added item into wrapped rows and into shaped pieces in drawing order, and
 * works out where pasted copies land on a page. Wrapping splits the text at newlines, picks a word
 * path or a cluster path by the characters of each paragraph, and measures candidates with the
 * plain or the shaped width. Shaping resolves the bidirectional runs first, then groups characters
 * by how they are drawn. Nothing is kept between calls. Offsets are UTF-8 bytes, except inside
 * level runs, where they are UTF-16 units.
 */
#include "edit/added/layout.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/ubidi.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "cos/document/document.h"
#include "cos/utf8.h"
#include "edit/linebreak.h"
#include "fonts/shaping.h"
#include "fonts/std14_metrics.h"
#include "fonts/win_ansi.h"

namespace dovel_edit::added::layout {

namespace {

using dovel_fonts::shaped_text::Piece;
using dovel_fonts::shaping::ShapedCluster;
using dovel_fonts::shaping::ShapedScript;

// One decoded character and the byte offset it starts at.
struct Char {
    char32_t c;
    std::size_t at;
};

std::vector<Char> layout_chars(std::string_view text) {
    std::vector<Char> out;
    std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    std::size_t at = 0;
    while (at < in.size()) {
        auto s = dovel_cos::utf8::step(in.subspan(at));
        out.push_back({s.c, at});
        // A step that reports zero bytes used still advances by one byte, so the loop ends on any
        // input.
        at += s.used ? s.used : 1;
    }
    return out;
}

bool is_rtl_shaped(char32_t c) { return is_hebrew(c) || is_arabic(c); }

bool white(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

// True for spaces, punctuation and symbols: whatever is neither alphabetic nor numeric. '-' and '
// ' are neutral, '7' and 'b' are not. In a right-to-left run such characters may join a
// neighbouring shaped group.
bool neutral(char32_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return false;
    const auto u = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return false;
    return u_getIntPropertyValue(u, UCHAR_NUMERIC_TYPE) == U_NT_NONE;
}

// The base direction of a paragraph: its first strong character outside
// isolates.
bool paragraph_rtl(std::string_view text) {
    // Counts the isolates still open; strong characters inside one have no vote. A closing mark
    // without an opening one is ignored, so the count can't go below zero. Digits and punctuation
    // aren't strong, so "1) " before a Hebrew word still gives right to left.
    int depth = 0;
    for (const Char& ch : layout_chars(text)) {
        switch (u_charDirection(static_cast<UChar32>(ch.c))) {
            case U_LEFT_TO_RIGHT:
                if (depth == 0) return false;
                break;
            case U_RIGHT_TO_LEFT:
            case U_RIGHT_TO_LEFT_ARABIC:
                if (depth == 0) return true;
                break;
            // The search ends at a paragraph separator, so strong characters after it don't count.
            case U_BLOCK_SEPARATOR: return false;
            case U_LEFT_TO_RIGHT_ISOLATE:
            case U_RIGHT_TO_LEFT_ISOLATE:
            case U_FIRST_STRONG_ISOLATE: ++depth; break;
            case U_POP_DIRECTIONAL_ISOLATE:
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return false;
}

// Needed where right-to-left text is stored reversed: reversing "(a)" alone gives ")a(", and
// swapping each bracket restores "(a)".
char32_t mirrored(char32_t c) {
    switch (c) {
        case '(': return ')';
        case ')': return '(';
        case '<': return '>';
        case '>': return '<';
        case '[': return ']';
        case ']': return '[';
        case '{': return '}';
        case '}': return '{';
        case 0xAB: return 0xBB;
        case 0xBB: return 0xAB;
        default: return c;
    }
}

// Decides how a group is drawn: the first three go to the shaper under their own script, while
// Plain stays text or is split further by built-in face.
enum class Class : std::uint8_t { Arabic, Hebrew, Thai, Plain };

// Adjacent characters of one class. text and chars hold the same characters, once as UTF-8 for the
// shaper and once decoded for tests and reversal; they must be appended to together.
struct Group {
    Class cls;
    std::string text;
    std::vector<char32_t> chars;
    std::uint64_t order = 0;
};

struct BidiCloser {
    void operator()(UBiDi* b) const { ubidi_close(b); }
};

// One level run of a text: whether it runs right to left, its characters
// in logical order and where it starts in the text (UTF-16 units).
struct LevelRun {
    bool rtl = false;
    std::vector<char32_t> chars;
    std::int32_t start = 0;
};

// The text's level runs in visual order. None when the bidirectional
// algorithm fails.
std::optional<std::vector<LevelRun>> visual_runs(std::string_view text, std::uint8_t base_level) {
    icu::UnicodeString us = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX))));
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<UBiDi, BidiCloser> bidi(ubidi_openSized(us.length(), 0, &err));
    if (U_FAILURE(err) || !bidi) return std::nullopt;
    // ICU keeps a pointer to this buffer instead of copying it, so us must stay unchanged and
    // outlive bidi. Declaring us first ensures that. Only the lowest bit of the base level counts:
    // 0 is left to right, 1 is right to left.
    ubidi_setPara(bidi.get(), us.getBuffer(), us.length(), static_cast<UBiDiLevel>(base_level & 1), nullptr, &err);
    if (U_FAILURE(err)) return std::nullopt;
    const std::int32_t count = ubidi_countRuns(bidi.get(), &err);
    if (U_FAILURE(err)) return std::nullopt;
    std::vector<LevelRun> runs;
    const UChar* buf = us.getBuffer();
    for (std::int32_t r = 0; r < count; ++r) {
        std::int32_t start = 0, length = 0;
        ubidi_getVisualRun(bidi.get(), r, &start, &length);
        // An odd level means right to left. A visual run has one direction throughout, so the
        // level at its start speaks for all of it.
        const bool rtl = (ubidi_getLevelAt(bidi.get(), start) & 1) != 0;
        std::vector<char32_t> chars;
        std::int32_t i = start;
        while (i < start + length) {
            UChar32 c;
            // Moves i past one or two units, so a surrogate pair becomes a single character.
            U16_NEXT(buf, i, start + length, c);
            chars.push_back(static_cast<char32_t>(c));
        }
        runs.push_back({rtl, std::move(chars), start});
    }
    return runs;
}

// Must not be called for Plain, which would come out as Thai; shaped_layout handles Plain groups
// before it gets here.
ShapedScript script_of(Class cls) {
    return cls == Class::Arabic ? ShapedScript::Arabic : cls == Class::Hebrew ? ShapedScript::Hebrew : ShapedScript::Thai;
}

double pieces_width(const AddedText& item, std::span<const Piece> pieces) {
    double w = 0;
    for (const Piece& p : pieces) {
        if (const auto* clusters = std::get_if<std::vector<ShapedCluster>>(&p.value)) {
            // Advances are in units of the font size, and spacing is added per cluster, not per
            // character. Two clusters of advance 0.5 at size 12 with spacing 1 measure 2 * (6 + 1)
            // = 14.
            for (const ShapedCluster& c : *clusters) w += c.advance * item.size + item.char_spacing;
        } else {
            w += plain_width(item, std::get<std::string>(p.value));
        }
    }
    return w;
}

// The word path: rows of words measured plainly or through shaping.
void word_rows(const AddedText& item, std::string_view para, bool shaped, bool rtl, std::uint64_t index, double W,
               std::vector<Row>& out) {
    const std::uint8_t level = rtl ? 1 : 0;
    auto width = [&](std::string_view s) {
        if (s.empty()) return 0.0;
        return shaped ? shaped_width(item, s, level) : plain_width(item, s);
    };
    // A row's width is the sum of its separately measured words and spaces; the joined row is
    // never shaped again here.
    const double space = width(" ");
    std::string row;
    double row_width = 0;
    std::size_t from = 0;
    while (true) {
        const std::size_t to = para.find(' ', from);
        const std::string_view word = para.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from);
        const double ww = width(word);
        // An empty row takes the next word whatever its width, so a word wider than W gets a row
        // to itself and isn't split. Leading spaces yield empty words that leave the row empty, so
        // "  ab" becomes "ab", while the two spaces in "a  b" are kept.
        if (row.empty()) {
            row.assign(word);
            row_width = ww;
        } else {
            const double candidate = row_width + space + ww;
            // An exact fit stays on the row. On a wrap, the space between the two words goes to
            // neither row.
            if (candidate > W) {
                out.push_back({std::move(row), rtl, index});
                row.assign(word);
                row_width = ww;
            } else {
                row += ' ';
                row += word;
                row_width = candidate;
            }
        }
        if (to == std::string_view::npos) break;
        from = to + 1;
    }
    // Runs for an empty paragraph too, which therefore still yields one empty row.
    out.push_back({std::move(row), rtl, index});
}

bool has_non_white(std::string_view s) {
    for (const Char& ch : layout_chars(s))
        if (!white(ch.c)) return true;
    return false;
}

std::string trim_trailing_white(std::string s) {
    auto chars = layout_chars(s);
    std::size_t end = s.size();
    // end moves back to the start offset of each trailing white character, so a multi-byte space
    // is removed whole.
    for (auto it = chars.rbegin(); it != chars.rend() && white(it->c); ++it) end = it->at;
    s.resize(end);
    return s;
}

// The Thai path: shaped clusters grouped at break opportunities.
void thai_rows(const AddedText& item, std::string_view para, std::uint64_t index, double W, std::vector<Row>& out) {
    auto shaped = shaped_layout(item, para, 0);
    if (!shaped) {
        // When the paragraph can't be shaped as a whole, it wraps at spaces instead. Words are
        // still measured through shaping, and shaped_width falls back to plain widths for those
        // that fail.
        word_rows(item, para, true, false, index, W, out);
        return;
    }
    // The smallest stretch that is never split across rows: a shaped cluster, or one character of
    // a plain piece. start is its byte offset in joined.
    struct Unit {
        std::string text;
        double width;
        std::size_t start;
    };
    std::vector<Unit> units;
    // Rebuilt from the pieces instead of using para, because shaping drops direction controls.
    // Offsets into para would then no longer match the units.
    std::string joined;
    for (const Piece& p : shaped->pieces) {
        if (const auto* clusters = std::get_if<std::vector<ShapedCluster>>(&p.value)) {
            for (const ShapedCluster& c : *clusters) {
                units.push_back({c.text, c.advance * item.size + item.char_spacing, joined.size()});
                joined += c.text;
            }
        } else {
            const std::string& s = std::get<std::string>(p.value);
            for (const Char& ch : layout_chars(s)) {
                std::string one;
                dovel_cos::utf8::append(ch.c, one);
                units.push_back({one, plain_width(item, one), joined.size()});
                joined += one;
            }
        }
    }
    // Break offsets: the start of every run of non-white characters and
    // the line-break opportunities inside it.
    std::vector<std::size_t> offsets;
    {
        const auto chars = layout_chars(joined);
        std::size_t i = 0;
        while (i < chars.size()) {
            if (white(chars[i].c)) {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < chars.size() && !white(chars[j].c)) ++j;
            const std::size_t start = chars[i].at;
            const std::size_t end = j < chars.size() ? chars[j].at : joined.size();
            offsets.push_back(start);
            // Breaks are found within one non-white stretch and are relative to it, so start is
            // added to turn them into offsets in joined.
            for (std::size_t b : dovel_edit::linebreak::breaks(std::string_view(joined).substr(start, end - start)))
                offsets.push_back(start + b);
            i = j;
        }
        // The binary search below needs sorted offsets; duplicates do no harm.
        std::sort(offsets.begin(), offsets.end());
    }
    auto is_break = [&](std::size_t at) { return std::binary_search(offsets.begin(), offsets.end(), at); };
    std::vector<std::vector<std::size_t>> segments;
    for (std::size_t u = 0; u < units.size(); ++u) {
        // A segment opens only where a unit starts at a break offset. An offset that falls inside
        // a cluster matches no unit and is ignored, so clusters stay whole.
        if (segments.empty() || is_break(units[u].start)) segments.emplace_back();
        segments.back().push_back(u);
    }
    std::vector<std::string> rows;
    std::string row;
    double row_width = 0;
    for (const auto& seg : segments) {
        // Only units with ink count towards the fit, so white space can't push a segment to the
        // next row. With W 100, a row at 90 accepts ink of 10 followed by a space of 3, and its
        // width then stands at 103.
        double visible = 0;
        for (std::size_t u : seg)
            if (has_non_white(units[u].text)) visible += units[u].width;
        const bool row_had_ink = has_non_white(row);
        if (row_had_ink && row_width + visible > W) {
            rows.push_back(trim_trailing_white(std::move(row)));
            row.clear();
            row_width = 0;
        }
        // Set when the segment is too wide even for a row without ink. It is then broken between
        // units, as it has no break opportunity inside.
        const bool unit_mode = !has_non_white(row) && row_width + visible > W;
        for (std::size_t u : seg) {
            const Unit& unit = units[u];
            const bool unit_ink = has_non_white(unit.text);
            // A row that follows a wrap doesn't start with white space. The paragraph's first row
            // keeps its leading white space, since rows is still empty then.
            if (row.empty() && !rows.empty() && !unit_ink) continue;
            // The row must already have ink before it is closed, so a single unit wider than W is
            // placed anyway and the loop makes progress.
            if (unit_mode && !row.empty() && has_non_white(row) && unit_ink && row_width + unit.width > W) {
                rows.push_back(trim_trailing_white(std::move(row)));
                row = unit.text;
                row_width = unit.width;
                continue;
            }
            row += unit.text;
            row_width += unit.width;
        }
    }
    // The last row isn't trimmed, so white space at the end of the paragraph survives.
    rows.push_back(std::move(row));
    for (auto& r : rows) out.push_back({std::move(r), false, index});
}

}  // namespace

bool is_hebrew(char32_t c) { return (c >= 0x0591 && c <= 0x05F4) || (c >= 0xFB1D && c <= 0xFB4F); }

bool is_arabic(char32_t c) {
    return (c >= 0x0600 && c <= 0x06FF) || (c >= 0x0750 && c <= 0x077F) || (c >= 0x0870 && c <= 0x08FF) ||
           (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFC);
}

bool is_thai(char32_t c) { return c >= 0x0E00 && c <= 0x0E7F; }

// U+061C, the Arabic letter mark, lies in the Arabic block but is an invisible direction control,
// so it is left out.
bool shaped_arabic(char32_t c) { return is_arabic(c) && c != 0x061C; }

// Gives nothing for ASCII, Thai, Hebrew and Arabic, because shaped_layout sorts those into classes
// of their own or leaves them plain.
std::optional<ShapedScript> face_script(char32_t c) {
    if (c < 0x80 || is_thai(c) || is_hebrew(c) || is_arabic(c)) return std::nullopt;
    return dovel_fonts::shaped_text::script_of(c, dovel_fonts::shaped_text::Scripts::All);
}

// Direction marks, embeddings, overrides and isolates. They steer the bidirectional algorithm and
// have no glyph, so shaped_layout skips them only after the runs are computed.
bool is_dropped(char32_t c) {
    return c == 0x200E || c == 0x200F || c == 0x061C || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

unsigned face_index(const AddedText& item) {
    // A family outside the three known ones falls back to 0, which keeps the index within 0 to 11.
    // Family 1 in bold italic gives 4 + 2 + 1 = 7.
    const unsigned family = static_cast<unsigned>(item.family) < 3 ? static_cast<unsigned>(item.family) : 0;
    return 4 * family + 2 * (item.italic ? 1 : 0) + (item.bold ? 1 : 0);
}

double plain_width(const AddedText& item, std::string_view text) {
    const auto& widths = dovel_fonts::std14_metrics::WIDTHS[face_index(item)];
    std::uint64_t sum = 0;
    std::size_t count = 0;
    dovel_fonts::detail::for_each_char(text, [&](char32_t c) {
        const auto b = dovel_fonts::win_ansi_char(c);
        // A character without a WinAnsi code is measured as '?'. Widths are thousandths of the
        // font size: three characters of 500 at size 12 with spacing 1 give 1500 * 12 / 1000 + 3 =
        // 21.
        sum += widths[b ? *b : '?'];
        ++count;
    });
    return static_cast<double>(sum) * item.size / 1000 + item.char_spacing * static_cast<double>(count);
}

std::vector<Row> wrapped(const AddedText& item) {
    const double span = item.rect[2] - item.rect[0];
    // The wrap width is never less than the font size: a box 5 wide at size 12 wraps at 12. If one
    // of the two is NaN, the other is used.
    double W = std::isnan(item.size) ? span : std::isnan(span) ? item.size : std::max(span, item.size);
    std::vector<Row> out;
    std::string_view text = item.text;
    // Numbers the paragraphs, empty ones included. Rows with the same index come from one
    // paragraph, which tells a wrap from a typed newline.
    std::uint64_t index = 0;
    std::size_t from = 0;
    while (true) {
        const std::size_t to = text.find('\n', from);
        const std::string_view para = text.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from);
        bool rtl_shaped = false, thai = false;
        for (const Char& ch : layout_chars(para)) {
            rtl_shaped = rtl_shaped || is_rtl_shaped(ch.c);
            // The cluster path also serves scripts drawn with the other built-in faces. Hebrew or
            // Arabic anywhere in the paragraph takes precedence over it.
            thai = thai || is_thai(ch.c) || face_script(ch.c).has_value();
        }
        if (rtl_shaped)
            word_rows(item, para, true, paragraph_rtl(para), index, W, out);
        else if (thai)
            thai_rows(item, para, index, W, out);
        else
            word_rows(item, para, false, false, index, W, out);
        // The check comes after the paragraph is laid out, so text that ends in a newline gets a
        // last empty row.
        if (to == std::string_view::npos) break;
        from = to + 1;
        ++index;
    }
    return out;
}

std::vector<std::string> lines(const AddedText& item) {
    std::vector<std::string> out;
    for (Row& r : wrapped(item)) out.push_back(std::move(r.text));
    return out;
}

std::string shaping_message(ShapedScript script, int code, std::string_view group) {
    return dovel_fonts::shaped_text::script_message(script, code, group);
}

std::expected<ShapedLayout, EditError> shaped_layout(const AddedText& item, std::string_view text,
                                                     std::uint8_t base_level) {
    using namespace dovel_fonts::shaping;
    ShapedLayout out;
    // Empty text succeeds with no pieces.
    if (text.empty()) return out;
    auto runs = visual_runs(text, base_level);
    if (!runs) {
        // Without the bidirectional algorithm the text is one run in the
        // base direction.
        std::vector<char32_t> all;
        for (const Char& ch : layout_chars(text)) all.push_back(ch.c);
        runs.emplace();
        runs->push_back({(base_level & 1) != 0, std::move(all), 0});
    }
    // Each piece's place in the logical order: its run's start, then its
    // place within the run (pieces of a right-to-left run are drawn in that
    // order, not left to right).
    constexpr unsigned kOrderShift = 24;
    for (auto& [rtl, chars, start] : *runs) {
        std::vector<Group> groups;
        for (char32_t c : chars) {
            if (is_dropped(c)) continue;
            // The order of these tests matters. In a right-to-left run a neutral joins an open
            // Hebrew group if the Hebrew face has it, and otherwise counts as Arabic if the Arabic
            // face has it. A space between two Hebrew words can thus stay in their group. In a
            // left-to-right run neutrals are plain.
            Class cls = Class::Plain;
            if (is_thai(c))
                cls = Class::Thai;
            else if (is_hebrew(c))
                cls = Class::Hebrew;
            else if (rtl && !groups.empty() && groups.back().cls == Class::Hebrew && neutral(c) && hebrew_has(c))
                cls = Class::Hebrew;
            else if (is_arabic(c))
                cls = Class::Arabic;
            else if (rtl && neutral(c) && arabic_has(c))
                cls = Class::Arabic;
            if (groups.empty() || groups.back().cls != cls) groups.push_back({cls, {}, {}, 0});
            dovel_cos::utf8::append(c, groups.back().text);
            groups.back().chars.push_back(c);
        }
        const std::uint64_t first = static_cast<std::uint64_t>(start) << kOrderShift;
        // Numbered before the reversal below, so order keeps the logical place while pieces follow
        // the drawing order. The third group of a run starting at unit 3 gets (3 << 24) + 2 =
        // 50331650.
        for (std::size_t k = 0; k < groups.size(); ++k) groups[k].order = first + k;
        // Groups were collected in logical order; a right-to-left run is drawn with its last group
        // leftmost.
        if (rtl) std::reverse(groups.begin(), groups.end());
        for (Group& g : groups) {
            if (g.cls == Class::Plain) {
                if (!rtl) {
                    // Characters of the other built-in faces (Devanagari,
                    // and what the standard fonts can't encode) are shaped
                    // with them, run by run.
                    const bool faced = std::any_of(g.chars.begin(), g.chars.end(),
                                                   [](char32_t c) { return face_script(c).has_value(); });
                    if (!faced) {
                        out.pieces.push_back(Piece{std::move(g.text), false, g.order});
                        continue;
                    }
                    // Pieces split from one group share its order value, so only their position in
                    // pieces tells them apart.
                    for (auto& [script, run] :
                         dovel_fonts::shaped_text::script_runs(g.text, dovel_fonts::shaped_text::Scripts::All)) {
                        if (!script) {
                            out.pieces.push_back(Piece{std::move(run), false, g.order});
                            continue;
                        }
                        auto shaped = shape_script(run, false, *script);
                        if (!shaped)
                            return std::unexpected(EditError::message(shaping_message(*script, shaped.error(), run)));
                        out.pieces.push_back(Piece{std::move(*shaped), false, g.order});
                    }
                } else {
                    std::string s;
                    // Stored as drawn from left to right: characters reversed and brackets
                    // swapped, so "(%" becomes "%)".
                    for (auto it = g.chars.rbegin(); it != g.chars.rend(); ++it) dovel_cos::utf8::append(mirrored(*it), s);
                    out.pieces.push_back(Piece{std::move(s), true, g.order});
                }
                continue;
            }
            const ShapedScript script = script_of(g.cls);
            // Thai is shaped left to right even inside a right-to-left run.
            const bool run_rtl = g.cls == Class::Thai ? false : rtl;
            auto shaped = shape_script(g.text, run_rtl, script);
            // One group that can't be shaped fails the whole layout; the pieces gathered so far
            // are discarded.
            if (!shaped) return std::unexpected(EditError::message(shaping_message(script, shaped.error(), g.text)));
            if (auto readable = run_rtl ? dovel_fonts::shaped_text::readable_rtl(*shaped) : std::nullopt)
                *shaped = std::move(*readable);
            out.pieces.push_back(Piece{std::move(*shaped), run_rtl, g.order});
        }
    }
    out.width = pieces_width(item, out.pieces);
    return out;
}

// Hides a shaping failure behind the plain width, so wrapping always gets a number. Callers that
// need the error must use shaped_layout.
double shaped_width(const AddedText& item, std::string_view text, std::uint8_t base_level) {
    auto layout = shaped_layout(item, text, base_level);
    return layout ? layout->width : plain_width(item, text);
}

std::optional<char32_t> first_undrawable(const AddedText& item) {
    using namespace dovel_fonts::shaping;
    const auto chars = layout_chars(item.text);
    bool any_thai = false;
    for (const Char& ch : chars) {
        if (!is_thai(ch.c)) continue;
        any_thai = true;
        if (!thai_has(ch.c)) return ch.c;
    }
    if (any_thai) {
        // Thai has been checked in full, so the rest is checked on a copy without it. That copy
        // has no Thai left, which limits the recursion to one level. A missing Thai character is
        // therefore reported before any other, even one that comes earlier in the text.
        AddedText reduced = item;
        reduced.text.clear();
        for (const Char& ch : chars)
            if (!is_thai(ch.c)) dovel_cos::utf8::append(ch.c, reduced.text);
        return first_undrawable(reduced);
    }
    for (const Char& ch : chars) {
        if (is_arabic(ch.c) && ch.c != 0x061C && !arabic_has(ch.c)) return ch.c;
        if (is_hebrew(ch.c) && !hebrew_has(ch.c)) return ch.c;
    }
    // Letters a built-in face has are drawn with it; everything else needs
    // a WinAnsi byte.
    for (const Char& ch : chars) {
        if (ch.c == '\n' || ch.c == '\t') continue;
        // Already checked against its own face in the loop above, so no WinAnsi code is needed.
        if ((is_arabic(ch.c) && ch.c != 0x061C) || is_hebrew(ch.c)) continue;
        if (face_script(ch.c)) continue;
        if (!dovel_fonts::win_ansi_byte(ch.c)) return ch.c;
    }
    return std::nullopt;
}

Rect paste_rect(const Rect& rect, std::pair<double, double> page_size, std::uint32_t pastes,
                std::optional<std::pair<double, double>> position) {
    auto lo = [](double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); };
    auto hi = [](double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); };
    // The corners may come in either order, so the edges are sorted first. A NaN coordinate gives
    // way to its partner.
    const double left = lo(rect[0], rect[2]), bottom = lo(rect[1], rect[3]);
    const double right = hi(rect[0], rect[2]), top = hi(rect[1], rect[3]);
    const double w = right - left, h = top - bottom;
    // A given position is the top left corner. Without one, each further paste moves another step
    // right and down; y grows upwards, hence the subtraction.
    const auto [x, y] =
        position ? *position : std::pair<double, double>{left + kPasteStep * pastes, top - kPasteStep * pastes};
    const auto [pw, ph] = page_size;
    for (double v : {pw, ph, x, y, w, h})
        if (!std::isfinite(v)) return rect;
    // Zero is applied last, so an item wider than the page starts at the left edge. On a page 600
    // wide, an item 100 wide at x 550 moves to 500.
    const double new_left = std::max(std::min(x, pw - w), 0.0);
    // Raising the top to at least h keeps the bottom at zero or above; the page height then wins.
    // On a page 800 high, an item 50 high at y 20 gets top 50. One taller than the page runs off
    // the bottom.
    const double new_top = std::min(std::max(y, h), ph);
    return {new_left, new_top - h, new_left + w, new_top};
}

// Blanks the placement and the image reference, so contents that differ only in these give the
// same key.
Content copy_key(const Content& content) {
    Content key = with_rect(content, Rect{0, 0, 0, 0});
    if (auto* image = std::get_if<types::AddedImage>(&key)) image->image = {0, 0};
    return key;
}

// A null value, a failed resolve or a non-array gives an empty result. Elements that aren't direct
// numbers are skipped, so the result can be shorter than the array and positions in it can shift.
std::vector<double> nums(const Document& doc, const dovel_cos::object::Object* value) {
    std::vector<double> out;
    if (!value) return out;
    auto resolved = doc.resolve(*value);
    if (!resolved) return out;
    if (const auto* array = resolved->as_array())
        for (const auto& element : *array)
            if (element.kind() == dovel_cos::object::Object::Kind::Integer ||
                element.kind() == dovel_cos::object::Object::Kind::Real)
                out.push_back(*element.as_f64());
    return out;
}

Rect paste_place(std::span<const Rect> copies, const Content& content, std::pair<double, double> page) {
    const Rect own = rect_of(content);
    auto lo = [](double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); };
    auto hi = [](double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); };
    const double lx = lo(own[0], own[2]), ly = lo(own[1], own[3]);
    const double hx = hi(own[0], own[2]), hy = hi(own[1], own[3]);
    const double width = hx - lx, height = hy - ly;
    const auto [w, h] = page;
    for (double v : {w, h, lx, hy, width, height})
        if (!std::isfinite(v)) return own;
    // Takes a left edge and a top, and clamps both to the page while keeping the size. Content
    // larger than the page is held at the left and top edges.
    auto place = [&](double x, double t) -> Rect {
        const double limit = w - width;
        const double left = std::max(0.0, std::isnan(limit) ? x : std::min(x, limit));
        const double top = lo(hi(t, height), h);
        return {left, top - height, left + width, top};
    };
    auto coincides = [&](const Rect& r) {
        for (const Rect& c : copies) {
            bool all = true;
            // All four edges must lie within half a unit: lefts of 100 and 100.4 match, 100 and
            // 100.5 don't.
            for (int k = 0; k < 4; ++k) all = all && std::fabs(c[k] - r[k]) < 0.5;
            if (all) return true;
        }
        return false;
    };
    Rect candidate = place(lx, hy);
    if (copies.empty()) return candidate;
    // Each try is offset from the original corner, not from the last candidate, so try 2 lies two
    // steps away before clamping. When the tries run out, the last candidate is returned even if
    // it still covers a copy.
    for (std::uint32_t i = 1; i <= kPasteTries && coincides(candidate); ++i) {
        const double x = lx + kPasteStep * i, t = hy - kPasteStep * i;
        candidate = std::isfinite(x) && std::isfinite(t) ? place(x, t) : own;
    }
    return candidate;
}

}  // namespace dovel_edit::added::layout
