/*
 * Collects selected text into paragraphs of styled spans and writes them out as an HTML fragment
 * with inline styles. ClipBuilder joins a text to the last span when the styles match, and holds a
 * separator in `pending` until the next accepted text, so a trailing separator is not written.
 * clip_html walks the finished paragraphs, filters family names through safe_family, escapes the
 * text and takes back a span that would pass the size allowance. font_family works ahead of both,
 * turning a PDF font name into family names a ClipStyle can hold. Limits are checked before
 * anything changes, so a refused push leaves the collected text as it was.
 */
#include "export/clip.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <charconv>
#include <cstring>
#include <iterator>
#include <string_view>

#include "export/html.h"

namespace dovel_export::clip {
namespace {

// Family lists whose declarations one fragment keeps at once.
constexpr std::size_t kKnownFamilyLists = 8;

// Stops at SIZE_MAX instead of wrapping, so a huge length still compares as over the limit in push
// and push_again.
std::size_t saturating_add(std::size_t a, std::size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

// The code points of UTF-8 text; an invalid sequence is U+FFFD.
std::vector<UChar32> code_points(std::string_view text) {
    std::vector<UChar32> out;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    // U8_NEXT indexes with signed 32-bit integers, so text past INT32_MAX bytes is left out
    // instead of overflowing the index.
    const std::int32_t n = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    for (std::int32_t i = 0; i < n;) {
        UChar32 c;
        // Moves i past one character or one ill-formed piece, so the loop advances on any input;
        // an ill-formed piece gives a negative value.
        U8_NEXT(s, i, n, c);
        out.push_back(c < 0 ? 0xFFFD : c);
    }
    return out;
}

// Appends nothing when c has no UTF-8 form, such as a surrogate, because U8_APPEND then sets the
// error flag.
void append_utf8(std::string& out, UChar32 c) {
    char buf[4];
    std::int32_t len = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<std::uint8_t*>(buf), len, 4, c, error);
    if (!error) out.append(buf, static_cast<std::size_t>(len));
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool ascii_lower(char c) { return c >= 'a' && c <= 'z'; }

// font_family compares these, case included, with the start of what follows the last dash, so "Bd"
// also matches "Bdx" and "It" matches "Italic".
constexpr std::string_view kStyleWords[] = {"Bold",  "Italic", "Oblique", "Regular", "Roman",  "Light", "Medium",
                                            "Semi",  "Demi",   "Black",   "Heavy",   "Thin",   "Book",  "Cond",
                                            "Extra", "Ultra",  "Narrow",  "Normal",  "Plain",  "It",    "Bd",
                                            "Lt",    "Md",     "Blk",     "MT",      "PS"};

// Size to the nearest tenth, halves away from zero; whole sizes without
// decimals.
void append_size(std::string& out, double size) {
    // The size must be finite, since clamp lets a NaN through and llround has no defined result
    // for it; clip_html tests this first. 11.96 becomes 120 tenths and prints "12", 10.25 becomes
    // 103 and prints "10.3", and 0.5 is raised to 1.
    const double clamped = std::clamp(size, 1.0, 1000.0);
    const long long tenths = std::llround(clamped * 10);
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, tenths / 10);
    out.append(digits, written.ptr);
    if (tenths % 10 != 0) {
        out.push_back('.');
        out.push_back(static_cast<char>('0' + tenths % 10));
    }
}

// NaN and both infinities give 0, and finite values outside 0 to 1 are clamped, so the result fits
// two hexadecimal digits. For example 0.5 is 127.5, rounds to 128 and prints as "80".
int color_byte(double c) {
    if (!std::isfinite(c)) return 0;
    return static_cast<int>(std::lround(std::clamp(c, 0.0, 1.0) * 255));
}

// A colour channel as two upper-case hexadecimal digits.
void append_hex_byte(std::string& out, int b) {
    constexpr char kHex[] = "0123456789ABCDEF";
    out.push_back(kHex[(b >> 4) & 15]);
    out.push_back(kHex[b & 15]);
}

// ASCII characters a fragment's text copies as they are: the tab and the
// printable ones but the space, quote, ampersand and angle brackets.
constexpr auto kPlainAscii = [] {
    std::array<bool, 128> t{};
    t['\t'] = true;
    // The line feed and the other control characters stay false, which sends them to the decoding
    // path in clip_html.
    for (int c = 0x21; c < 0x7F; ++c) t[c] = c != '"' && c != '&' && c != '<' && c != '>';
    return t;
}();

// Whether an ASCII character may stand in a family name (as the Unicode
// properties say: only ASCII letters are alphabetic, only its digits
// numeric).
bool safe_ascii(UChar32 c) {
    return c == ' ' || c == '-' || c == '.' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c >= '0' && c <= '9');
}

// Tab and line feed are the two control characters below U+0020 that stay. The carriage return
// goes, so a CR LF pair gives one "<br>". The last two ranges are Unicode's bidirectional
// formatting controls, which could reorder text around the fragment. Negative values are not
// dropped; clip_html turns them into U+FFFD before asking.
bool dropped(UChar32 c) {
    return (c >= 0 && c <= 0x08) || (c >= 0x0B && c <= 0x1F) || (c >= 0x7F && c <= 0x9F) || c == 0xFFFE ||
           c == 0xFFFF || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

namespace {

// The same family names in the same order.
bool same_families(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].size() != b[i].size() || std::memcmp(a[i].data(), b[i].data(), a[i].size()) != 0) return false;
    return true;
}

}  // namespace

// The numbers and flags are compared before the names.
bool ClipStyle::same_as(const ClipStyle& o) const {
    // Plain floating-point equality: -0.0 matches 0.0, and a NaN in the size or a colour channel
    // matches nothing, itself included.
    return size == o.size && bold == o.bold && italic == o.italic && color[0] == o.color[0] &&
           color[1] == o.color[1] && color[2] == o.color[2] && same_families(families, o.families);
}

// Must test the same fields as ClipStyle::same_as, since push decides with this one whether a text
// joins the last span.
bool ClipSpan::same_style_as(const ClipStyle& o) const {
    return size == o.size && bold == o.bold && italic == o.italic && color[0] == o.color[0] &&
           color[1] == o.color[1] && color[2] == o.color[2] && same_families(families, o.families);
}

bool ClipBuilder::push(std::string_view text, const ClipStyle& style) {
    if (full) return false;
    if (text.empty()) return true;
    // A paragraph break already parts the texts, so a separator that is still pending is not
    // written at its edge.
    const std::optional<char> separator = new_paragraph ? std::nullopt : pending;
    // The separator counts as one byte: "Hello", a space and "World" bring the total to 11.
    const std::size_t c = saturating_add(saturating_add(total, text.size()), separator ? 1 : 0);
    if (c > kMaxClipBytes) {
        full = true;
        return false;
    }
    const bool continues = !new_paragraph && !paragraphs.empty() && !paragraphs.back().empty() &&
                           paragraphs.back().back().same_style_as(style);
    // Joining the last span creates none, so it still works at the span limit; a text in another
    // style or a new paragraph fills the builder instead.
    if (!continues && spans >= kMaxClipSpans) {
        full = true;
        return false;
    }
    // The paragraph is opened after both limit checks, so a refused text leaves no empty paragraph
    // behind.
    if (new_paragraph) {
        paragraphs.emplace_back();
        new_paragraph = false;
    }
    pending.reset();
    // Reached when `new_paragraph` is false but the list is empty, as after text() on an rvalue
    // has moved the paragraphs out.
    if (paragraphs.empty()) return false;
    auto& paragraph = paragraphs.back();
    if (continues) {
        auto& last = paragraph.back().text;
        if (separator) last.push_back(*separator);
        last.append(text);
        total = c;
        return true;
    }
    // The separator goes to the end of the span before it, so "Hello" in bold, a space and "World"
    // in plain give "Hello " and "World".
    if (separator && !paragraph.empty()) paragraph.back().text.push_back(*separator);
    paragraph.push_back(ClipSpan{std::string(text), style.families, style.size, style.color, style.bold,
                                 style.italic});
    ++spans;
    total = c;
    return true;
}

bool ClipBuilder::push_again(std::string_view text, const ClipStyle& style) {
    // A value that differs from itself is a NaN. push starts a new span for such a style, so it
    // must take that way here too.
    const bool matches_itself = style.size == style.size && style.color[0] == style.color[0] &&
                                style.color[1] == style.color[1] && style.color[2] == style.color[2];
    // In these cases there is no span to join or nothing to add, and push settles the result. Past
    // this point the span limit needs no check, because no span is created.
    if (full || text.empty() || new_paragraph || !matches_itself || paragraphs.empty() ||
        paragraphs.back().empty())
        return push(text, style);
    const std::optional<char> separator = pending;
    const std::size_t c = saturating_add(saturating_add(total, text.size()), separator ? 1 : 0);
    if (c > kMaxClipBytes) {
        full = true;
        return false;
    }
    pending.reset();
    auto& last = paragraphs.back().back().text;
    if (separator) last.push_back(*separator);
    // Most glyphs' texts are one byte.
    if (text.size() == 1)
        last.push_back(text[0]);
    else
        last.append(text);
    total = c;
    return true;
}

void ClipBuilder::space() {
    if (!pending) pending = ' ';
}

std::optional<std::string> safe_family(std::string_view text) {
    std::string kept;
    std::size_t count = 0;
    for (UChar32 c : code_points(text)) {
        // Counts kept characters, not those read, so dropped ones do not use up the allowance.
        // Spaces at the ends do count, as trimming comes last.
        if (count == kSafeFamilyChars) break;
        const bool allowed = c < 0x80 ? safe_ascii(c)
                                      : u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
                                            u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
        if (!allowed) continue;
        append_utf8(kept, c);
        ++count;
    }
    const auto first = kept.find_first_not_of(' ');
    if (first == std::string::npos) return std::nullopt;
    const auto last = kept.find_last_not_of(' ');
    return kept.substr(first, last - first + 1);
}

std::vector<std::string> font_family(std::string_view name) {
    std::string_view n = name;
    // Removes a subset tag of six ASCII capitals and a plus sign: "ABCDEF+Times" becomes "Times",
    // while "AbCDEF+Font" stays whole because of its small "b".
    if (n.size() > 6 && n[6] == '+' && n.find('+') == 6 &&
        std::all_of(n.begin(), n.begin() + 6, [](char c) { return ascii_upper(c); }))
        n.remove_prefix(7);
    if (auto comma = n.find(','); comma != std::string_view::npos) n = n.substr(0, comma);
    // The style has to go before the tail is looked at: "TimesNewRomanPS-BoldMT" first becomes
    // "TimesNewRomanPS", and the step below then finds "PS". A last part that is no style word
    // stays, as in "Minion-Pro".
    if (auto dash = n.rfind('-'); dash != std::string_view::npos) {
        const std::string_view after = n.substr(dash + 1);
        if (after.size() >= 2 &&
            std::any_of(std::begin(kStyleWords), std::end(kStyleWords),
                        [&](std::string_view w) { return starts_with(after, w); }))
            n = n.substr(0, dash);
    }
    // One tail is removed at most, so the longest is tried first; otherwise "PSMT" would lose its
    // "MT" and keep its "PS".
    if (n.size() >= 4 && ends_with(n, "PSMT")) {
        n.remove_suffix(4);
    } else if (n.size() >= 2 && (ends_with(n, "MT") || ends_with(n, "PS"))) {
        n.remove_suffix(2);
    }
    // The first 64 characters, as a plain and a spaced form.
    const auto points = code_points(n);
    std::string plain, spaced;
    UChar32 previous = 0;
    for (std::size_t i = 0; i < points.size() && i < kFamilyNameChars; ++i) {
        const UChar32 c = points[i];
        append_utf8(plain, c);
        if (c == '-') {
            spaced.push_back(' ');
        } else {
            // A space goes between a small ASCII letter and a capital, so "TimesNewRoman" gives
            // "Times New Roman". Runs of capitals stay together.
            if (c < 0x80 && ascii_upper(static_cast<char>(c)) && previous < 0x80 && previous > 0 &&
                ascii_lower(static_cast<char>(previous)))
                spaced.push_back(' ');
            append_utf8(spaced, c);
        }
        previous = c;
    }
    std::vector<std::string> out;
    // The spaced form comes first, as the preferred family. The plain form is added when it still
    // differs after filtering, so "Arial" appears once and a name with nothing left gives an empty
    // list.
    for (const std::string* form : {&spaced, &plain}) {
        auto safe = safe_family(*form);
        if (safe && std::find(out.begin(), out.end(), *safe) == out.end()) out.push_back(std::move(*safe));
    }
    return out;
}

Html clip_html(const ClipText& clip) {
    constexpr std::string_view kOpen = "<p style=\"margin:0\">";
    Html out;
    std::string& html = out.html;
    // The family declaration of a list: the safe names, quoted and joined,
    // and the same escaped for the style attribute (the names are made safe
    // once per list).
    struct Families {
        std::string listed;
        std::string escaped;
    };
    // The family list of the last span, kept while the next spans name the
    // same families.
    const std::vector<std::string>* listed = nullptr;
    const Families* families = nullptr;
    // The lists met lately with their declarations, so that a list coming
    // back after others is not made safe again.
    struct Known {
        const std::vector<std::string>* list = nullptr;
        Families families;
    };
    // The entries point at family lists inside `clip`, which stays unchanged and alive for the
    // whole call.
    std::array<Known, kKnownFamilyLists> known{};
    std::size_t next_known = 0;
    auto families_of = [&](const std::vector<std::string>& list) -> const Families& {
        for (const Known& k : known)
            if (k.list && *k.list == list) return k.families;
        // Slots are reused in turn, so a ninth different list overwrites the first. The caller's
        // `families` may point at that slot, which is why it is assigned again after each call.
        Known& k = known[next_known];
        next_known = (next_known + 1) % known.size();
        k.list = &list;
        std::string& joined = k.families.listed;
        // A reused slot still holds the names of the list it served before.
        joined.clear();
        for (const auto& family : list) {
            auto safe = safe_family(family);
            if (!safe) continue;
            if (!joined.empty()) joined.push_back(',');
            joined += '\'';
            joined += *safe;
            joined += '\'';
        }
        k.families.escaped = esc(joined);
        return k.families;
    };
    for (const auto& paragraph : clip.paragraphs) {
        // Below this limit the size is at most 16777191, so the 20-byte opening tag and the 5-byte
        // closing one still end at 16777216.
        if (html.size() >= kHtmlParagraphStop) {
            out.cut = true;
            return out;
        }
        // The paragraph is written straight into the fragment; a piece that
        // would pass the allowance is taken back.
        const std::size_t paragraph_start = html.size();
        html += kOpen;
        // A space at the start of a line or after another space is written as "&nbsp;", because
        // HTML would collapse it. The flag lives for the whole paragraph, so the rule also holds
        // across spans.
        bool after_space = true;
        for (const auto& span : paragraph) {
            if (!listed || span.families != *listed) {
                families = &families_of(span.families);
                listed = &span.families;
            }
            const std::size_t before = html.size();
            // The style declarations, joined by ";". Past the family names
            // they hold only letters, digits and ":;.#", which escaping
            // keeps as they are.
            const bool named = !families->listed.empty();
            // Zero stands for no size, and black below for no colour, so neither writes a
            // declaration. A NaN channel differs from 0, counts as coloured and is written as
            // "00".
            const bool sized = std::isfinite(span.size) && span.size != 0;
            const bool coloured = span.color[0] != 0 || span.color[1] != 0 || span.color[2] != 0;
            const bool styled = named || sized || coloured;
            if (styled) {
                html += "<span style=\"";
                if (named) {
                    html += "font-family:";
                    html += families->escaped;
                }
                if (sized) {
                    if (named) html.push_back(';');
                    html += "font-size:";
                    append_size(html, span.size);
                    html += "pt";
                }
                if (coloured) {
                    if (named || sized) html.push_back(';');
                    html += "color:#";
                    for (const double c : span.color) append_hex_byte(html, color_byte(c));
                }
                html += "\">";
            }
            if (span.bold) html += "<strong>";
            if (span.italic) html += "<em>";
            const std::string_view text = span.text;
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
            const std::int32_t length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
            // Characters copied as they came wait in [kept, start) and are
            // appended together.
            std::int32_t kept = 0;
            auto flush = [&](std::int32_t to) {
                if (to > kept)
                    html.append(text.substr(static_cast<std::size_t>(kept), static_cast<std::size_t>(to - kept)));
            };
            for (std::int32_t i = 0; i < length;) {
                // Leaves `kept` where it is, so a run of ordinary characters is copied by a single
                // append at the next flush.
                if (bytes[i] < 0x80 && kPlainAscii[bytes[i]]) {
                    after_space = false;
                    ++i;
                    continue;
                }
                const std::int32_t start = i;
                UChar32 c;
                U8_NEXT(bytes, i, length, c);
                if (c < 0) c = 0xFFFD;
                const bool plain = !dropped(c) && c != '\n' && c != ' ' && c != '"' && c != '&' && c != '<' &&
                                   c != '>' && c != 0xFFFD;
                if (plain) {
                    // A well-formed sequence is the character's own encoding.
                    after_space = false;
                    continue;
                }
                flush(start);
                // Must follow the flush, which still needs the old start of the run; from here on
                // the handled character lies outside it.
                kept = i;
                // Leaves `after_space` alone, so two spaces with a dropped character between them
                // still count as neighbours.
                if (dropped(c)) continue;
                if (c == '\n') {
                    html += "<br>";
                    after_space = true;
                    continue;
                }
                if (c == ' ') {
                    html += after_space ? std::string_view("&nbsp;") : std::string_view(" ");
                    after_space = true;
                    continue;
                }
                switch (c) {
                    case '"': html += "&quot;"; break;
                    case '&': html += "&amp;"; break;
                    case '<': html += "&lt;"; break;
                    case '>': html += "&gt;"; break;
                    default: append_utf8(html, c); break;  // U+FFFD
                }
                after_space = false;
            }
            flush(length);
            if (span.italic) html += "</em>";
            if (span.bold) html += "</strong>";
            if (styled) html += "</span>";
            // A span that passes this check leaves at most 16777211 bytes, so the closing tag
            // below ends at 16777216 at most.
            if (html.size() >= kHtmlPieceStop) {
                html.resize(before);
                // Closes the paragraph when earlier spans wrote something in it, and otherwise
                // removes its opening tag too, so the cut leaves no unclosed or empty paragraph.
                if (before - paragraph_start > kOpen.size())
                    html += "</p>\n";
                else
                    html.resize(paragraph_start);
                out.cut = true;
                return out;
            }
        }
        html += "</p>\n";
    }
    return out;
}

}  // namespace dovel_export::clip
