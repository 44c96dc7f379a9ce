/*
 * Turns paragraphs of styled runs into placed spans of text, or only into their height, using the
 * width tables of the standard fonts. `plain` makes such paragraphs from raw text. `layout` and
 * `height` both run `lay_out`, which takes measured words from `each_word`, gathers them into
 * lines and, when placing, turns the lines into spans with an x and a baseline. One allowance for
 * embedded text is passed by reference through all runs of a call and shrinks as they are
 * resolved. Two counters per thread record how often text was measured and laid out.
 */
#include "xfa/text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fonts/std14.h"
#include "fonts/std14_metrics.h"
#include "fonts/win_ansi.h"

namespace dovel_xfa::text {

namespace {

// The byte length of the UTF-8 character at the front (1 for a bad byte).
std::size_t char_len(std::string_view s) {
    // `s` must not be empty. The answer is at least 1 and at most `s.size()`, so loops that
    // advance by it always end and never read past the text.
    const auto b = static_cast<unsigned char>(s[0]);
    std::size_t n = b < 0x80 ? 1 : b >= 0xF0 && b < 0xF8 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (n > s.size()) return 1;
    for (std::size_t i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 1;
    return n;
}

// `c` must be one character as `char_len` cuts it; a single byte is returned as its own value. The
// bytes E2 80 93 give 2, then 0x80, then 0x2013.
char32_t code_of(std::string_view c) {
    const auto b = static_cast<unsigned char>(c[0]);
    if (c.size() == 1) return b;
    char32_t v = c.size() == 2 ? b & 0x1F : c.size() == 3 ? b & 0x0F : b & 0x07;
    for (std::size_t i = 1; i < c.size(); ++i) v = (v << 6) | (static_cast<unsigned char>(c[i]) & 0x3F);
    return v;
}

// A text run's characters mapped for measuring: spaces of other kinds as
// a space, invisible ones dropped, dashes and single quotes as ASCII.
// Whether a run is measured as it stands: most are ASCII without tabs or
// line breaks.
bool as_is(std::string_view s) {
    // The three control codes excluded here are the ASCII ones that `mapped` changes. `mapped`
    // returns early on this answer, so a new ASCII case in its switch has to be excluded here too.
    return std::all_of(s.begin(), s.end(), [](char ch) {
        const auto b = static_cast<unsigned char>(ch);
        return b < 0x80 && b != 0x09 && b != 0x0A && b != 0x0D;
    });
}

std::string mapped(std::string_view s) {
    if (as_is(s)) return std::string(s);
    std::string out;
    // Each replacement is one byte for a character of at least one byte, so the result never
    // outgrows this.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = char_len(s.substr(i));
        const std::string_view c = s.substr(i, n);
        i += n;
        switch (code_of(c)) {
            case 0x09: case 0x0A: case 0x0D: case 0x2009: case 0x2028: case 0x2029: case 0x202F:
            case 0x3000:
                out += ' ';
                break;
            case 0xAD: case 0x200B: case 0x200C: case 0x200D: case 0xFEFF:
                break;
            case 0x2010: case 0x2011: case 0x2012: case 0x2013:
                out += '-';
                break;
            case 0x2018: case 0x2019:
                out += '\'';
                break;
            default:
                // Everything else is copied byte for byte, bytes that are not valid UTF-8
                // included.
                out += c;
        }
    }
    return out;
}

// A finished line with its paragraph's own alignment, kept because lines of all paragraphs share
// one list and are placed only after the last one is broken. Without an alignment the one in
// `Para` applies.
struct Closed {
    LayoutLine line;
    std::optional<model::HAlign> align;
};

}  // namespace

// Matches parts of the name, ignoring ASCII case, and the first match wins: a name with both
// "times" and "mono" is Courier. "MS Serif" gives Times, "Sans Serif" gives Helvetica, as does an
// empty or unknown name.
Family family_of(std::string_view typeface) {
    std::string t(typeface);
    for (char& c : t)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const auto has = [&](std::string_view w) { return t.find(w) != std::string::npos; };
    if (has("courier") || has("mono")) return Family::Courier;
    if (has("times") || has("georgia") || has("garamond") || has("minion")) return Family::Times;
    if (has("serif") && !has("sans")) return Family::Times;
    return Family::Helvetica;
}

namespace {

// The standard face's widths, by WinAnsi code.
const auto& widths_row(Family family, bool bold, bool italic) {
    // Each family has four rows in the order regular, bold, italic, bold italic, so Times bold
    // italic is row 4 + 2 + 1 = 7. The table must keep this order.
    const int group = family == Family::Helvetica ? 0 : family == Family::Times ? 4 : 8;
    return dovel_fonts::std14_metrics::WIDTHS[static_cast<std::size_t>(
        group + 2 * (italic ? 1 : 0) + (bold ? 1 : 0))];
}

// The WinAnsi code `win_ansi_char` gives each ASCII byte.
const std::array<std::uint8_t, 0x80>& ascii_codes() {
    // Built once, on the first call. A code without a WinAnsi equivalent takes the width of "?",
    // as it does in the slower path of `measure`.
    static const auto kAsciiCodes = [] {
        std::array<std::uint8_t, 0x80> codes{};
        for (char32_t c = 0; c < 0x80; ++c) codes[c] = dovel_fonts::win_ansi_char(c).value_or('?');
        return codes;
    }();
    return kAsciiCodes;
}

// Counts the calls of `widths` and `measure` on this thread. A `widths` call that meets a byte
// above ASCII adds three: its own and two of `measure`.
thread_local std::uint64_t t_widths_summed = 0;

// Table widths are thousandths of the font size: a sum of 500 at size 12 and scale 1 gives 6. Sums
// stay whole numbers until here, so `widths` and `measure` give exactly the same value for the
// same text.
double scaled(std::uint64_t sum, double size, double scale) {
    return size * static_cast<double>(sum) / 1000.0 * scale;
}

// The widths of a text and of it without its trailing spaces, each as
// `measure` gives it, from one reading of an ASCII text.
std::pair<double, double> widths(std::string_view text, Family family, bool bold, bool italic,
                                 double size, double scale) {
    // First the full width, then the width up to `kept`, the end of the last byte that is not a
    // space; for a text of spaces alone the second is 0.
    ++t_widths_summed;
    std::size_t kept = text.size();
    while (kept > 0 && text[kept - 1] == ' ') --kept;
    const auto& row = widths_row(family, bold, italic);
    const auto& codes = ascii_codes();
    // Two sums allow both answers from one pass. On the first byte above ASCII both are dropped
    // and `measure` starts over for each answer.
    std::uint64_t sum = 0, trailing = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x80)
            return {measure(text, family, bold, italic, size, scale),
                    measure(text.substr(0, kept), family, bold, italic, size, scale)};
        (i < kept ? sum : trailing) += row[codes[b]];
    }
    return {scaled(sum + trailing, size, scale), scaled(sum, size, scale)};
}

}  // namespace

double measure(std::string_view text, Family family, bool bold, bool italic, double size,
               double scale) {
    // The standard faces' widths of the WinAnsi bytes, as Std14::text_width
    // sums them, without making the bytes.
    ++t_widths_summed;
    const auto& row = widths_row(family, bold, italic);
    // An ASCII text is summed byte by byte, each byte by the WinAnsi code
    // `win_ansi_char` gives it.
    const auto& codes = ascii_codes();
    std::uint64_t sum = 0;
    bool ascii = true;
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 0x80) {
            ascii = false;
            break;
        }
        sum += row[codes[b]];
    }
    if (!ascii) {
        // The loop above stopped partway, so its sum is discarded; otherwise the ASCII bytes at
        // the front would count twice. Characters without a WinAnsi code are measured as "?".
        sum = 0;
        dovel_fonts::detail::for_each_char(
            text, [&](char32_t c) { sum += row[dovel_fonts::win_ansi_char(c).value_or('?')]; });
    }
    return scaled(sum, size, scale);
}

// Measured anew on each call, so it stays right after more text has been added to the span.
double Span::width() const { return measure(text, family, bold, italic, size, scale); }

// The longest start of the text of at most `max` bytes that splits no character: "a" followed by a
// two-byte character, cut to 2 bytes, leaves "a". The result is a view into `text`, not a copy.
std::string_view prefix(std::string_view text, std::size_t max) {
    if (text.size() <= max) return text;
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t n = char_len(text.substr(end));
        if (end + n > max) break;
        end += n;
    }
    return text.substr(0, end);
}

// Gives one paragraph more than there are line ends: an empty text is one empty paragraph, and
// "a\n" is "a" and an empty one.
std::vector<model::Paragraph> plain(std::string_view text) {
    std::vector<model::Paragraph> out;
    // Each paragraph's text is the stretch of bytes between two line ends.
    std::size_t start = 0;
    // Reads `start` at the time of the call, so callers flush first and move `start` past the line
    // end afterwards.
    const auto flush = [&](std::size_t end) {
        out.emplace_back().runs.emplace_back().text.assign(text.substr(start, end - start));
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80 && b != '\r' && b != '\n') {
            ++i;
            continue;
        }
        // Tested before the single characters, or "\r\n" would end two paragraphs and leave an
        // empty one between them.
        if (text.substr(i, 2) == "\r\n") {
            flush(i);
            i += 2;
            start = i;
            continue;
        }
        const std::size_t n = char_len(text.substr(i));
        const char32_t v = code_of(text.substr(i, n));
        if (v == '\n' || v == '\r' || v == 0x2028 || v == 0x2029) {
            flush(i);
            start = i + n;
        }
        i += n;
    }
    // The stretch after the last line end is added even when empty.
    flush(text.size());
    return out;
}

namespace {

// Each measured word of the runs, in order, handed to `take` as its style
// (a word with no text), its text, its width and its width without its
// trailing spaces.
template <class F>
void each_word(const std::vector<model::Run>& runs, const TextStyle& style, const Resolver& resolve,
               std::size_t& allowance, F&& take) {
    // Holds the text of a run that cannot be read in place. The next such run overwrites it, so
    // the views handed to `take` are good only during the call, and a receiver that keeps a word
    // has to copy it.
    std::string own;
    for (const model::Run& run : runs) {
        Word base;
        // The run's own values go before the style's. The limits apply to either, so a size of 0
        // is laid out as 1.
        base.size = std::clamp(run.size.value_or(style.size), 1.0, 300.0);
        base.scale = std::clamp(run.scale.value_or(style.scale), 0.01, 10.0);
        base.bold = run.bold.value_or(style.bold);
        base.italic = run.italic.value_or(style.italic);
        base.underline = run.underline.value_or(style.underline);
        base.family = style.family;
        base.color = style.color;
        base.link = run.link;
        std::string_view t;
        if (run.embed) {
            // Once the allowance is used up, further embedded runs are left out without asking the
            // resolver.
            if (allowance == 0) continue;
            own = resolve ? resolve(*run.embed, allowance) : std::string();
            // With 10 bytes left, an 8-byte text leaves 2; a following 5-byte text is cut to at
            // most 2, at a character boundary. After the cut the subtraction below cannot wrap
            // around.
            if (own.size() > allowance) own = std::string(prefix(own, allowance));
            allowance -= std::min(allowance, own.size());
            t = own;
        } else if (as_is(run.text)) {
            t = run.text;
        } else {
            own = mapped(run.text);
            t = own;
        }
        std::size_t start = 0;
        while (start < t.size()) {
            std::size_t end = t.find(' ', start);
            // A word keeps the one space that ends it, so no text is lost: "ab  c" gives "ab ", "
            // " and "c".
            end = end == std::string_view::npos ? t.size() : end + 1;
            const std::string_view w = t.substr(start, end - start);
            const auto [width, spaceless] =
                widths(w, base.family, base.bold, base.italic, base.size, base.scale);
            take(static_cast<const Word&>(base), w, width, spaceless);
            start = end;
        }
    }
}

bool same_style(const Word& a, const Word& b) {
    // Links agree when both are unset or when what they refer to is equal, even if held
    // separately. Text and width are not part of the style.
    const bool same_link = a.link == b.link || (a.link && b.link && *a.link == *b.link);
    return a.family == b.family && a.bold == b.bold && a.italic == b.italic &&
           a.underline == b.underline && a.size == b.size && a.scale == b.scale &&
           a.color == b.color && same_link;
}

}  // namespace

std::vector<Word> words(const std::vector<model::Run>& runs, const TextStyle& style,
                        const Resolver& resolve, std::size_t& allowance) {
    std::vector<Word> out;
    each_word(runs, style, resolve, allowance,
              [&](const Word& base, std::string_view text, double width, double) {
                  // The style is copied from the shared `base`, and then the text, which is only a
                  // view until the callback returns.
                  Word& w = out.emplace_back(base);
                  w.text = text;
                  w.width = width;
              });
    return out;
}

namespace {

// Counts the runs of `lay_out` on this thread, whether for placing or only for the height.
thread_local std::uint64_t t_line_breaks = 0;

// The lines of the paragraphs in the box, placed as spans when `place` is
// set, else only their height summed (nothing kept).
Laid lay_out(const std::vector<model::Paragraph>& paragraphs, const model::Rect& box,
             const Para& para, const TextStyle& style, const Resolver& resolve, bool place) {
    ++t_line_breaks;
    Laid laid;
    // One allowance for all the paragraphs: what an early one uses is gone for the later ones.
    std::size_t allowance = kEmbedAllowance;
    // Margins wider than the box still leave a width of 1, so breaking goes on with a positive
    // width.
    const double avail = std::max(1.0, box.w - para.margin_left - para.margin_right);
    const double indent = std::max(0.0, para.text_indent);
    // A line height that is set applies to every line; otherwise it follows the largest size on
    // the line, so size 10 gives 11.5.
    const auto height_of = [&](const LayoutLine& l) {
        return para.line_height ? *para.line_height : 1.15 * l.largest_size;
    };
    std::vector<Closed> lines;
    double line_total = 0;
    for (std::size_t pi = 0; pi < paragraphs.size(); ++pi) {
        const model::Paragraph& p = paragraphs[pi];
        // Starting from the style's size gives an empty line a height and keeps a line of smaller
        // runs from being lower than one in the style's own size.
        LayoutLine line{{}, 0, style.size, true};
        const auto room = [&] { return line.first_of_paragraph ? avail - indent : avail; };
        const auto close = [&] {
            // The height is added before the line is handed over and replaced. The new line is no
            // longer the paragraph's first, so from here on `room` leaves out the indent.
            line_total += height_of(line);
            if (place) lines.push_back({std::move(line), p.align});
            line = LayoutLine{{}, 0, style.size, false};
        };
        // Words of one style on a line join one piece: they would join one
        // span anyway, and a long text keeps few pieces.
        const auto append = [&](const Word& style_of, std::string_view text, double width) {
            line.width += width;
            line.largest_size = std::max(line.largest_size, style_of.size);
            if (!line.words.empty() && same_style(line.words.back(), style_of)) {
                line.words.back().text += text;
                line.words.back().width += width;
            } else {
                Word& w = line.words.emplace_back(style_of);
                w.text = text;
                w.width = width;
            }
        };
        bool any = false;
        each_word(p.runs, style, resolve, allowance,
                  [&](const Word& base, std::string_view t, double width, double w) {
                      any = true;
                      // Compares the width without trailing spaces, so a space at the line's end
                      // never pushes its word down. With room for 50 and 30 used, a word of 20
                      // plus a space of 3 still fits; the line is then 53 wide, and the next
                      // visible word closes it.
                      if (!line.words.empty() && line.width + w > room()) close();
                      // A line that still has words here has room for this one. On an empty line
                      // the word has to fit by itself, or it is broken up below.
                      if (!line.words.empty() || w <= room()) {
                          append(base, t, width);
                          return;
                      }
                      // Broken by characters, at least one on each line.
                      Word piece = base;
                      piece.text.clear();
                      double sum = 0;
                      for (std::size_t i = 0; i < t.size();) {
                          const std::size_t n = char_len(t.substr(i));
                          const std::string_view c = t.substr(i, n);
                          i += n;
                          const double cw = measure(c, base.family, base.bold, base.italic,
                                                    base.size, base.scale);
                          sum += cw;
                          piece.text += c;
                          // The character that goes over the room is taken off again and starts
                          // the next line: with room for 10 and characters 4 wide, two stay and
                          // the third moves on. The size check keeps a single character that is
                          // too wide on its line, so every line gets something. `room` is asked
                          // each time because it changes after the first line.
                          if (sum > room() && piece.text.size() > n) {
                              piece.text.resize(piece.text.size() - n);
                              piece.width = measure(piece.text, piece.family, piece.bold,
                                                    piece.italic, piece.size, piece.scale);
                              append(piece, piece.text, piece.width);
                              close();
                              piece.text.assign(c);
                              sum = cw;
                          }
                      }
                      // What is left goes on a line that stays open, so the next word can follow
                      // it.
                      piece.width = measure(piece.text, piece.family, piece.bold, piece.italic,
                                            piece.size, piece.scale);
                      append(piece, piece.text, piece.width);
                  });
        // A paragraph without words still takes a blank line, unless it is the last one: the three
        // paragraphs of "a\n\nb" make three lines, the two of "a\n" only one.
        if (!line.words.empty())
            close();
        else if (!any && pi + 1 < paragraphs.size())
            close();
    }
    double total = line_total;
    total += static_cast<double>(paragraphs.size()) * (para.space_above + para.space_below);
    laid.height = total;
    // For `height` the work ends here; no lines were kept, and the spans stay empty.
    if (!place) return laid;
    // Text of height 40 in a box of 100 starts 30 down when centred and 60 down at the bottom.
    // Text taller than the box starts at its top edge and runs over below.
    double top = box.y;
    if (para.v_align == model::VAlign::Middle) top += std::max(0.0, (box.h - total) / 2);
    if (para.v_align == model::VAlign::Bottom) top += std::max(0.0, box.h - total);
    if (!lines.empty()) top += para.space_above;
    // Each line is read once: its words' texts move into the spans.
    for (Closed& c : lines) {
        LayoutLine& l = c.line;
        const double li = l.first_of_paragraph ? indent : 0;
        double x = box.x + para.margin_left + li;
        double trailing = 0;
        // Several pieces of different styles may end the line in spaces, so the walk goes back
        // until a piece with visible text is met; a piece of spaces alone counts with its full
        // width.
        for (auto it = l.words.rbegin(); it != l.words.rend(); ++it) {
            std::size_t k = it->text.size();
            while (k > 0 && it->text[k - 1] == ' ') --k;
            trailing += it->width -
                        measure(std::string_view(it->text).substr(0, k), it->family, it->bold,
                                it->italic, it->size, it->scale);
            if (k > 0) break;
        }
        const double visible = std::max(0.0, l.width - trailing);
        const model::HAlign align = c.align.value_or(para.h_align);
        // Trailing spaces do not shift the text: with 100 available and a line of 43, 3 of it
        // trailing space, the 40 visible are centred by moving 30. A line wider than the room
        // stays at the left.
        if (align == model::HAlign::Center) x += std::max(0.0, (avail - li - visible) / 2);
        if (align == model::HAlign::Right) x += std::max(0.0, avail - li - visible);
        const double h = height_of(l);
        const double bottom = top + h;
        top = bottom;
        const double S = l.largest_size;
        // Centres a band of 0.8 of the size in the line and puts the baseline 0.08 of the size
        // above the band's lower edge. For size 10 and height 11.5 that is 1.75 + 0.8 = 2.55 above
        // the bottom.
        const double baseline = bottom - (std::max(0.0, h - 0.8 * S) / 2 + 0.08 * S);
        std::optional<Span> cur;
        for (Word& w : l.words) {
            const bool same_link = w.link ? cur && cur->link && *cur->link == *w.link
                                          : cur && !cur->link;
            if (cur && cur->family == w.family && cur->bold == w.bold && cur->italic == w.italic &&
                cur->underline == w.underline && cur->size == w.size && cur->scale == w.scale &&
                cur->color == w.color && same_link) {
                cur->text += w.text;
                continue;
            }
            if (cur) {
                // The width has to be taken before the span is moved away, since it is measured
                // from the span's text. `x` is then where the next span starts.
                x += cur->width();
                laid.spans.push_back(std::move(*cur));
            }
            cur = Span{std::move(w.text), w.size, w.color, w.scale, w.family, w.bold, w.italic, w.underline,
                       x, baseline, std::move(w.link)};
        }
        // The last span of the line has no following word to push it out.
        if (cur) laid.spans.push_back(std::move(*cur));
    }
    return laid;
}

}  // namespace

Laid layout(const std::vector<model::Paragraph>& paragraphs, const model::Rect& box,
            const Para& para, const TextStyle& style, const Resolver& resolve) {
    return lay_out(paragraphs, box, para, style, resolve, true);
}

// Shares the line breaking with `layout`, so both give the same height for the same input as long
// as the resolver gives the same texts.
double height(const std::vector<model::Paragraph>& paragraphs, const model::Rect& box,
              const Para& para, const TextStyle& style, const Resolver& resolve) {
    return lay_out(paragraphs, box, para, style, resolve, false).height;
}

std::uint64_t line_breaks() { return t_line_breaks; }

// The calling thread's count since that thread began; nothing here resets it, so a caller compares
// the values before and after.
std::uint64_t widths_summed() {
    return t_widths_summed;
}

}  // namespace dovel_xfa::text
