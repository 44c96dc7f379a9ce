// Comment text in the standard fonts: widths, wrapping, the DA colours and
// size, line captions and the first character the fonts can't draw.
#include <algorithm>
#include <array>
#include <span>

#include "annot/appearance.h"
#include "annot/text_scan.h"
#include "cos/utf8.h"
#include "fonts/line_breaks.h"
#include "fonts/shaped_text.h"
#include "fonts/std14_metrics.h"
#include "fonts/undrawn.h"
#include "fonts/win_ansi.h"

namespace dovel_annot::appearance {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_fonts::std14::Std14;
namespace scan = text_scan;

namespace {


// Thai marks that stay with the character before them.
constexpr bool is_thai_mark(char32_t c) {
    // U+0E32 lies between the ranges and is no mark here, so a line may break before it.
    return c == 0x0E31 || (c >= 0x0E33 && c <= 0x0E3A) || (c >= 0x0E47 && c <= 0x0E4E);
}

// The WinAnsi width sum of the text in thousandths of the size; `thai` set
// when the text holds a Thai character.
std::uint64_t plain_units(const dovel_fonts::tables::WidthRow& row, std::string_view text,
                          bool& thai) {
    // The WinAnsi code of each ASCII character, read once from the table:
    // a byte below 0x80 is a character on its own.
    static const auto kAsciiCodes = [] {
        // A character that WinAnsi lacks is measured as a question mark, here and in the slower
        // path below.
        std::array<std::uint8_t, 0x80> codes{};
        for (char32_t c = 0; c < 0x80; ++c) codes[c] = dovel_fonts::win_ansi_char(c).value_or('?');
        return codes;
    }();
    // The sum stays in whole units, so no rounding builds up over a long text; the caller scales
    // it once.
    std::uint64_t sum = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        if (bytes[i] < 0x80) {
            sum += row[kAsciiCodes[bytes[i]]];
            ++i;
            continue;
        }
        const auto step = dovel_cos::utf8::step(std::span(bytes + i, text.size() - i));
        // The flag is only ever raised, never cleared, so the caller has to start it at false.
        thai = thai || dovel_fonts::shaped_text::script_of(step.c).has_value();
        sum += row[dovel_fonts::win_ansi_char(step.c).value_or('?')];
        i += step.used;
    }
    return sum;
}

// The tokens of a DA string, the last three kept before each one.
struct DaTokens {
    std::array<std::string_view, 3> before{};  // [0] is the nearest
    std::size_t index = 0;                     // of the current token
};

template <class F>
void each_da_operator(const Dict& dict, F&& f) {
    // `f` is called for each token but the first, not just for operators, and picks the ones it
    // knows by their text. In "0 0 1 rg" it sees rg with index 3 and the operands 1, 0, 0, nearest
    // first. The tokens are views into the dictionary's string and must not be kept longer than
    // that.
    const Object* da = dict.get("DA");
    const auto* s = da ? da->as_string() : nullptr;
    if (!s) return;
    const std::string_view raw(reinterpret_cast<const char*>(s->bytes.data()), s->bytes.size());
    DaTokens t;
    scan::each_token(raw, [&](std::string_view token) {
        if (t.index >= 1) f(token, t);
        // Runs after `f`, so that `before` never holds the current token. The new array is built
        // from the old values before it replaces them.
        t.before = {token, t.before[0], t.before[1]};
        ++t.index;
    });
}

Rgb clamped(const Rgb& c) {
    return {std::clamp(c[0], 0.0, 1.0), std::clamp(c[1], 0.0, 1.0), std::clamp(c[2], 0.0, 1.0)};
}

// The grey or three-number colour an operator sets, when its operands read.
std::optional<Rgb> colour_operands(std::string_view op, const DaTokens& t, std::string_view grey,
                                   std::string_view rgb) {
    // One operand is certain here, as `f` isn't called for the first token. The three-number form
    // needs the index test, since the slots of missing operands are empty.
    if (op == grey) {
        if (auto v = scan::finite_number(t.before[0])) return Rgb{*v, *v, *v};
    } else if (op == rgb && t.index >= 3) {
        // The nearest operand is the last one written, so red is the farthest of the three.
        auto r = scan::finite_number(t.before[2]);
        auto g = scan::finite_number(t.before[1]);
        auto b = scan::finite_number(t.before[0]);
        if (r && g && b) return Rgb{*r, *g, *b};
    }
    return std::nullopt;
}

}  // namespace

std::string string_text_of(const dovel_cos::object::PdfString& s) {
    struct Kept {
        std::vector<std::uint8_t> bytes;
        std::string text;
    };
    // One entry per thread, found by comparing the bytes, so a string read repeatedly is converted
    // once. There is nothing to invalidate: a changed string has other bytes.
    thread_local Kept kept;
    // Strings outside the two limits are converted on each call and leave the kept entry as it is.
    if (s.bytes.size() < kMinKeptStringBytes || s.bytes.size() > kMaxKeptStringBytes) return s.to_text();
    if (s.bytes == kept.bytes) return kept.text;
    kept.bytes = s.bytes;
    kept.text = s.to_text();
    // Returned as a copy, since the next call on this thread may replace the entry.
    return kept.text;
}

// Widths are in thousandths of the size: "VOID" in Helvetica sums to 2445, which is 39.12 at size
// 16. Text found to hold Thai is measured again by thai_width, which comes back here for its plain
// runs; their flag has no use and is ignored.
double text_width_in(Std14 face, std::string_view text, double size) {
    const auto& row = dovel_fonts::std14_metrics::WIDTHS[face.index()];
    bool thai = false;
    const std::uint64_t units = plain_units(row, text, thai);
    if (!thai) return size * static_cast<double>(units) / 1000.0;
    return dovel_fonts::shaped_text::thai_width(text, size, [&](std::string_view plain) {
        bool ignored = false;
        return size * static_cast<double>(plain_units(row, plain, ignored)) / 1000.0;
    }, dovel_fonts::shaped_text::Scripts::All);
}

double text_width(std::string_view text, double size) {
    return text_width_in(Std14::Helvetica, text, size);
}

std::vector<std::string> wrap(std::string_view text, double size, double max_width) {
    return wrap_in(Std14::Helvetica, text, size, max_width);
}

namespace {

// Empty text counts as white. wrap_paragraph relies on this to put out no empty line before a word
// that is too wide for the room.
bool only_white(std::string_view s) {
    bool white = true;
    scan::each_char(s, [&](char32_t c, std::string_view) { white = white && scan::is_white(c); });
    return white;
}

// Lays out one paragraph (no line breaks in it) into `out`: broken at its
// spaces and, inside a word, at the line-break opportunities (between Thai
// words, between CJK characters, after a hyphen); a piece wider than the
// room is broken between clusters.
void wrap_paragraph(Std14 face, std::string_view para, double size, double max_width,
                    double space, std::size_t max_lines, std::vector<std::string>& out) {
    // `line` is the line being built, `w` its width, and `placed` tells whether a piece has been
    // put on it. The three have to change together, because the next piece's width and its leading
    // space are worked out from them.
    std::string line;
    double w = 0;
    bool placed = false;
    std::size_t start = 0;
    while (out.size() < max_lines) {
        const std::size_t end = para.find(' ', start);
        const std::string_view word = para.substr(start, end == para.npos ? para.npos : end - start);
        const auto parts = dovel_fonts::line_breaks::segments(word);
        for (std::size_t k = 0; k < parts.size(); ++k) {
            const std::string_view part = parts[k];
            // A space belongs before the first piece of a word; later pieces of the same word join
            // straight on.
            const bool spaced = placed && k == 0;
            const double pw = text_width_in(face, part, size);
            // With 30 used, a space of 5 and a piece of 20, the line would come to 55 and the
            // piece fits a room of 60. A piece that fits exactly stays on the line.
            const double candidate = placed ? w + (spaced ? space : 0) + pw : pw;
            if (candidate <= max_width) {
                if (spaced) line += ' ';
                line += part;
                w = candidate;
                placed = true;
                continue;
            }
            // The piece doesn't fit, so the line ends before it, and the space that would have
            // come between them is dropped.
            if (!only_white(line)) out.push_back(line);
            line.clear();
            if (out.size() >= max_lines) return;
            w = 0;
            if (pw <= max_width) {
                line.assign(part);
                w = pw;
                placed = true;
                continue;
            }
            // Clusters: a character and the Thai marks after it.
            std::size_t i = 0;
            // The piece is wider than a whole line. It is laid down cluster by cluster, so that no
            // Thai mark is parted from the character before it.
            while (i < part.size()) {
                std::size_t j = i;
                bool first = true;
                while (j < part.size()) {
                    auto s = dovel_cos::utf8::step(scan::bytes_of(part.substr(j)));
                    if (!first && !is_thai_mark(s.c)) break;
                    first = false;
                    j += s.used;
                }
                const std::string_view cluster = part.substr(i, j - i);
                const double cw = text_width_in(face, cluster, size);
                // The test for an empty line gives each line at least one cluster even when the
                // room is narrower than that, so the loop always moves on.
                if (!line.empty() && w + cw > max_width) {
                    out.push_back(std::move(line));
                    // A moved-from string has no certain content, so it is cleared before use.
                    line.clear();
                    w = 0;
                    if (out.size() >= max_lines) return;
                }
                line += cluster;
                w += cw;
                i = j;
            }
            // What is left of the piece stays on the line, and the next piece continues after it.
            placed = !line.empty();
        }
        if (end == para.npos) break;
        // When the space was the last character this equals the paragraph's length, where substr
        // still gives an empty word.
        start = end + 1;
    }
    // The last line is put out even when empty, so an empty paragraph keeps its blank line.
    if (out.size() < max_lines) out.push_back(std::move(line));
}

}  // namespace

std::vector<std::string> wrap_in(Std14 face, std::string_view text, double size,
                                 double max_width, std::size_t max_lines) {
    // Measured once here, as it is the same for every paragraph.
    const double space = text_width_in(face, " ", size);
    std::vector<std::string> out;
    std::size_t start = 0;
    while (out.size() < max_lines) {
        // A plain scan for the break: the two-character set search looks
        // each byte up on its own.
        std::size_t end = start;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
        // From here on npos marks the last paragraph. Text that ends in a break still has an empty
        // one after it: "a" and a line feed give the lines "a" and "".
        if (end == text.size()) end = text.npos;
        wrap_paragraph(face, text.substr(start, end == text.npos ? text.npos : end - start), size,
                       max_width, space, max_lines, out);
        if (end == text.npos) break;
        // A carriage return before a line feed breaks once.
        start = end + 1;
        // A line feed followed by a carriage return is still two breaks, with an empty line
        // between them.
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
    return out;
}

DaText parse_da(const Dict& dict) {
    DaText out;
    // Later operators win over earlier ones, and one whose operands don't read leaves the earlier
    // value in place. "1 g 0 0 1 rg /Helv 12 Tf" gives blue at size 12.
    each_da_operator(dict, [&](std::string_view op, const DaTokens& t) {
        if (auto c = colour_operands(op, t, "g", "rg")) {
            out.colour = *c;
        } else if (op == "Tf") {
            auto v = scan::finite_number(t.before[0]);
            // A size of zero or less is passed over, so an earlier size or the default of DaText
            // stays.
            if (v && *v > 0) out.size = *v;
        }
    });
    out.size = std::min(out.size, kMaxDaSize);
    out.colour = clamped(out.colour);
    return out;
}

// The same reading for the stroking operators, which are the upper-case ones. None means that no
// stroking colour was set, which a caller can tell from black.
std::optional<Rgb> da_border(const Dict& dict) {
    std::optional<Rgb> out;
    each_da_operator(dict, [&](std::string_view op, const DaTokens& t) {
        if (auto c = colour_operands(op, t, "G", "RG")) out = clamped(*c);
    });
    return out;
}

namespace {

std::optional<std::string> string_text(const Dict& dict, std::string_view key) {
    const Object* o = dict.get(key);
    const auto* s = o ? o->as_string() : nullptr;
    if (!s) return std::nullopt;
    return string_text_of(*s);
}

}  // namespace

// Picks the string that the subtype's drawing shows and returns its first character that the fonts
// can't draw, with a label saying where it stands. None means that there is no such text or that
// the whole of it can be drawn.
std::optional<UndrawableText> undrawable_text(const Dict& dict) {
    auto subtype = dict.name("Subtype");
    if (!subtype) return std::nullopt;
    std::optional<std::string> text;
    std::string_view label;
    bool thai_allowed = false;
    if (*subtype == "FreeText") {
        text = string_text(dict, "Contents");
        label = "the comment's text";
        // Thai is accepted for this subtype alone; the other texts are checked by the plain test.
        thai_allowed = true;
    } else if (*subtype == "Line" && !dict.contains("DVMeasureValue")) {
        text = symbols::line_caption(dict);
        label = "the line's caption";
    } else if (*subtype == "Line" || *subtype == "Polygon" || *subtype == "PolyLine") {
        // A line that has a measurement lands here, which fits line_caption: it gives no caption
        // for such a line.
        text = string_text(dict, "DVMeasureValue");
        label = "the measurement label";
    } else if (*subtype == "Stamp") {
        const Object* own = dict.get("DVStamp");
        // The by-line is checked for the program's own stamps and for picture stamps; another
        // stamp's DVByLine is passed over.
        if ((own && own->as_bool() == true) || dict.contains("DVPicture")) {
            text = string_text(dict, "DVByLine");
            label = "the stamp's \"By\" line";
        }
    } else if (*subtype == "Redact") {
        text = string_text(dict, "OverlayText");
        label = "the redaction's overlay text";
    }
    if (!text) return std::nullopt;
    auto c = thai_allowed ? dovel_fonts::shaped_text::first_undrawable(*text, dovel_fonts::shaped_text::Scripts::All)
                          : dovel_fonts::first_undrawable(*text);
    if (!c) return std::nullopt;
    return UndrawableText{label, *c};
}

}  // namespace dovel_annot::appearance

namespace dovel_annot::appearance::symbols {

namespace {

bool caption_space_tag(std::string_view tag) {
    std::size_t i = 0;
    while (i < tag.size() && tag[i] == '/') ++i;
    // Leading slashes are skipped and the name ends at a slash or white space, so "/p", "br/" and
    // "P class=x" are known as p, br and p.
    std::size_t j = i;
    while (j < tag.size() && tag[j] != '/') {
        auto s = dovel_cos::utf8::step(scan::bytes_of(tag.substr(j)));
        if (scan::is_white(s.c)) break;
        j += s.used;
    }
    const std::string name = scan::ascii_lower(tag.substr(i, j - i));
    return name == "div" || name == "br" || name == "li" || name == "p";
}

// The rich text without its tags; block tags become a space.
std::string strip_tags(std::string_view rich) {
    std::string out;
    std::string tag;
    bool in_tag = false;
    std::size_t chars = 0;
    scan::each_char(rich, [&](char32_t c, std::string_view raw) {
        // The limit counts the characters inside tags too. Those past it are passed over, though
        // the scan still runs to the end.
        if (chars++ >= kMaxCaptionRichChars) return;
        if (!in_tag) {
            if (c == '<') {
                // A tag that is never closed swallows the rest of the text.
                in_tag = true;
                tag.clear();
            } else {
                out += raw;
            }
        } else if (c == '>') {
            in_tag = false;
            if (caption_space_tag(tag)) out += ' ';
        } else if (tag.size() < kMaxCaptionTagBytes) {
            // Only the name at the start matters, so a long tag is cut here and not stored whole.
            tag += raw;
        }
    });
    return out;
}

std::optional<char32_t> entity(std::string_view name) {
    if (name == "lt") return U'<';
    if (name == "gt") return U'>';
    if (name == "quot") return U'"';
    if (name == "apos") return U'\'';
    if (name == "amp") return U'&';
    if (name.size() < 2 || name[0] != '#') return std::nullopt;
    // Numeric form, decimal or hexadecimal: "#65" and "#x41" both give A. One plus sign before the
    // digits is accepted.
    name.remove_prefix(1);
    int base = 10;
    if (name[0] == 'x' || name[0] == 'X') {
        base = 16;
        name.remove_prefix(1);
    }
    if (!name.empty() && name[0] == '+') name.remove_prefix(1);
    if (name.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char ch : name) {
        int d;
        if (ch >= '0' && ch <= '9') d = ch - '0';
        else if (base == 16 && ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
        else if (base == 16 && ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
        else return std::nullopt;
        // The caller passes at most kMaxCaptionEntityBytes bytes, which limits how many digits are
        // added up here.
        v = v * base + d;
    }
    // Surrogates and values past the last code point are no characters and couldn't be written as
    // UTF-8.
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
    return static_cast<char32_t>(v);
}

std::string decode_entities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        // One byte more than the longest name, to leave room for the semicolon.
        const std::string_view rest = text.substr(i + 1, kMaxCaptionEntityBytes + 1);
        const std::size_t semi = rest.find(';');
        std::optional<char32_t> c;
        if (semi != rest.npos) c = entity(rest.substr(0, semi));
        if (!c) {
            // Not an entity: the ampersand is kept as text and the scan goes on right after it, so
            // a real entity further on is still found.
            out += '&';
            ++i;
            continue;
        }
        dovel_cos::utf8::append(*c, out);
        // Steps over the ampersand, the name and the semicolon: for "&lt;" semi is 2 and the step
        // 4. The result isn't read again, so "&amp;lt;" ends as "&lt;".
        i += semi + 2;
    }
    return out;
}

constexpr bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

namespace {

// The caption last made on this thread and the strings it was made from: a
// line's caption is asked for by its drawing and again by the check for
// characters it can't draw. Strings longer than kMaxKeptCaptionSource bytes
// are not kept.
struct KeptCaption {
    // Needed because an entry never filled would otherwise match a line that has neither string.
    bool valid = false;
    std::optional<dovel_cos::object::PdfString> contents, rich;
    std::optional<std::string> caption;
};
thread_local KeptCaption t_kept_caption;
constexpr std::size_t kMaxKeptCaptionSource = 4096;

// The pointer leads into the dictionary and holds only as long as that stays unchanged.
const dovel_cos::object::PdfString* string_of(const Dict& dict, std::string_view key) {
    const Object* o = dict.get(key);
    return o ? o->as_string() : nullptr;
}

bool same_source(const std::optional<dovel_cos::object::PdfString>& kept, const dovel_cos::object::PdfString* now) {
    // Absent matches absent; otherwise both have to be there with equal values.
    return kept ? now && *now == *kept : now == nullptr;
}

std::optional<std::string> made_caption(const Dict& dict);

}  // namespace

std::optional<std::string> line_caption(const Dict& dict) {
    // Tested before the kept entry is looked at, because the entry records neither Cap nor
    // DVMeasureValue and would hand its caption to a line that shows none.
    const Object* cap = dict.get("Cap");
    if (!cap || cap->as_bool() != true || dict.contains("DVMeasureValue")) return std::nullopt;
    const auto* contents = string_of(dict, "Contents");
    const auto* rich = string_of(dict, "RC");
    KeptCaption& kept = t_kept_caption;
    // The kept caption may itself be none, so a line without usable text isn't worked out again
    // either.
    if (kept.valid && same_source(kept.contents, contents) && same_source(kept.rich, rich)) return kept.caption;
    auto caption = made_caption(dict);
    // Cleared before the fields are replaced one at a time, so an exception halfway can't leave a
    // mixed entry marked as valid. It also stays cleared when a string is too long to keep.
    kept.valid = false;
    if ((!contents || contents->bytes.size() <= kMaxKeptCaptionSource) &&
        (!rich || rich->bytes.size() <= kMaxKeptCaptionSource)) {
        kept.contents = contents ? std::optional(*contents) : std::nullopt;
        kept.rich = rich ? std::optional(*rich) : std::nullopt;
        kept.caption = caption;
        kept.valid = true;
    }
    return caption;
}

namespace {

// The caption of a line whose Cap is true and that has no measurement.
std::optional<std::string> made_caption(const Dict& dict) {
    std::optional<std::string> text = string_text(dict, "Contents");
    // Contents that are nothing but white space count as missing, and the rich text is used in
    // their place.
    if (text && only_white(*text)) text.reset();
    if (!text) {
        auto rich = string_text(dict, "RC");
        if (!rich) return std::nullopt;
        // Tags go first and entities second; the other way round "&lt;b&gt;" would turn into a tag
        // and vanish from the caption.
        text = decode_entities(strip_tags(*rich));
    }
    std::string out;
    std::size_t chars = 0;
    bool first = true;
    scan::each_token(*text, [&](std::string_view word) {
        // The joining spaces count towards kMaxCaptionChars too.
        if (chars >= kMaxCaptionChars) return;
        if (!first) {
            out += ' ';
            ++chars;
        }
        first = false;
        scan::each_char(word, [&](char32_t c, std::string_view raw) {
            // Control characters are dropped and don't count towards the limit. The limit is
            // tested for each character, so a long word is cut in the middle.
            if (is_control(c) || chars >= kMaxCaptionChars) return;
            out += raw;
            ++chars;
        });
    });
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace

}  // namespace dovel_annot::appearance::symbols
