/*
 * Builds one self-contained HTML document as a string from laid-out pages. html_written walks the
 * flat item list that layout makes of the pages and appends everything to one buffer, through
 * write_paragraph and write_table or in place for pictures and page rules. PictureLimits keeps
 * running totals over that walk, so item order decides which pictures get in. Rich and simple
 * output share the same path: the simple flag only suppresses the style sheet and the colours.
 */
#include "export/as_html.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <variant>

#include <fmt/format.h>

#include "export/flow.h"

namespace dovel_export::as_html {

namespace {

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_alnum(char c) { return ascii_alpha(c) || (c >= '0' && c <= '9'); }

bool blank(std::string_view s) { return flow::text::trim(s).empty(); }

// Goes into the head in rich mode only. A test holds a literal copy of this sheet and its length,
// 268, so all of them change together.
constexpr const char* kStyle =
    "<style>body{max-width:46em;margin:2em auto;font-family:sans-serif;line-height:1.45}img{max-width:100%}"
    "hr{border:0;border-top:1px solid #ccc;margin:2em 0}table{border-collapse:collapse;margin:1em 0}"
    "td,th{border:1px solid #999;padding:2px 6px;vertical-align:top}</style>";

bool black(const std::array<std::uint8_t, 3>& b) { return b[0] == 0 && b[1] == 0 && b[2] == 0; }

// Six upper-case hex digits, as "{:02X}" three times writes them, without
// a format string to parse: every shape and run of the writers names its
// colour.
std::string hex_of(const std::array<std::uint8_t, 3>& b) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out(6, '0');
    for (std::size_t i = 0; i < 3; ++i) {
        out[2 * i] = kDigits[b[i] >> 4];
        out[2 * i + 1] = kDigits[b[i] & 0xF];
    }
    return out;
}

// Which pictures the limits let through, per page: one flag per image of
// each page in drawing order.
class PictureLimits {
public:
    // Decides on one drawing of a picture and books it at once, so it must run once per drawing,
    // in page order. A picture too big for the bytes left is refused, yet a smaller later one may
    // still fit. Missing data counts as zero bytes but still as one picture.
    bool admit(std::size_t page, const layout::Image& image) {
        const std::uint64_t size = image.data ? image.data->size() : 0;
        // bytes_ never exceeds kMaxPictureBytes, so this subtraction cannot wrap below zero.
        if (count_ < kMaxPictures && size <= kMaxPictureBytes - bytes_) {
            ++count_;
            bytes_ += size;
            return true;
        }
        // Pages arrive in rising order, so comparing with the last entry lists each page once: two
        // refused pictures on page 7 leave a single 7.
        if (left_out_.empty() || left_out_.back() != page) left_out_.push_back(page);
        return false;
    }
    std::vector<std::size_t> left_out() && { return std::move(left_out_); }
    std::size_t count() const { return count_; }

private:
    std::size_t count_ = 0;
    std::uint64_t bytes_ = 0;
    std::vector<std::size_t> left_out_;
};

// The first run with visible text sets the colour of the whole element, and only runs that differ
// from it get a span. A paragraph without visible text writes nothing, not even an empty element.
void write_paragraph(std::string& out, const layout::Paragraph& p, bool simple) {
    // The runs escaped one after another into one buffer, each a range of it.
    struct Piece {
        // Offsets rather than string_views, because texts may reallocate while later runs are
        // appended.
        std::size_t from = 0, to = 0;
        const layout::Block* block = nullptr;
    };
    std::string texts;
    std::vector<Piece> runs;
    runs.reserve(p.runs.size());
    for (const auto& r : p.runs) {
        const std::size_t from = texts.size();
        esc_to(texts, r.text);
        if (texts.size() > from) runs.push_back({from, texts.size(), r.block});
    }
    auto text_of = [&](const Piece& r) { return std::string_view(texts).substr(r.from, r.to - r.from); };
    const layout::Block* base = nullptr;
    for (const auto& r : runs)
        if (!blank(text_of(r))) {
            base = r.block;
            break;
        }
    if (!base) return;
    const auto base_colour = colour_bytes(base->color);
    const int n = std::min<int>(p.level, 6);
    auto to = std::back_inserter(out);
    if (p.level == 0) out += "<p";
    else fmt::format_to(to, "<h{}", n);
    if (dovel_export::flow::right_to_left(p.runs)) out += " dir=\"rtl\"";
    if (!simple && !black(base_colour)) fmt::format_to(to, " style=\"color:#{}\"", hex_of(base_colour));
    out += '>';
    for (const auto& r : runs) {
        const std::string_view text = text_of(r);
        // White space between styled runs is kept but gets no tags: bold, space, bold gives two
        // strong elements with the space between them.
        if (blank(text)) {
            out += text;
            continue;
        }
        const auto colour = colour_bytes(r.block->color);
        // Compared with the base colour, not with black: a black run in a red paragraph needs its
        // own span or it would inherit the red.
        const bool span = !simple && colour != base_colour;
        const bool strong = r.block->bold && p.level == 0;
        const bool link = !r.block->link.empty();
        if (link) {
            out += "<a href=\"";
            out += esc(r.block->link);
            out += "\">";
        }
        if (span) fmt::format_to(to, "<span style=\"color:#{}\">", hex_of(colour));
        if (strong) out += "<strong>";
        if (r.block->italic) out += "<em>";
        out += text;
        // The closing tags reverse the opening order a, span, strong, em, so the elements nest
        // properly.
        if (r.block->italic) out += "</em>";
        if (strong) out += "</strong>";
        if (span) out += "</span>";
        if (link) out += "</a>";
    }
    if (p.level == 0) out += "</p>\n";
    else fmt::format_to(to, "</h{}>\n", n);
}

void write_table(std::string& out, const layout::Table& t, bool simple) {
    out += "<table>\n";
    for (const auto& row : t.rows) {
        out += "<tr>";
        for (const auto& c : row) {
            out += "<td";
            if (c.span >= 2) fmt::format_to(std::back_inserter(out), " colspan=\"{}\"", c.span);
            const auto colour = colour_bytes(c.color);
            if (!simple && !black(colour)) fmt::format_to(std::back_inserter(out), " style=\"color:#{}\"", hex_of(colour));
            out += ">";
            const std::size_t from = out.size();
            esc_to(out, c.text);
            // The text was escaped straight into out; if it needs emphasis it is cut off and put
            // back between tags. content has to be a copy, since resize drops those characters
            // from the buffer.
            if (!blank(std::string_view(out).substr(from)) && (c.italic || c.bold)) {
                const std::string content = out.substr(from);
                out.resize(from);
                if (c.bold) out += "<strong>";
                if (c.italic) out += "<em>";
                out += content;
                if (c.italic) out += "</em>";
                if (c.bold) out += "</strong>";
            }
            out += "</td>";
        }
        out += "</tr>\n";
    }
    out += "</table>\n";
}

}  // namespace

// Checks the shape of the tag, not whether its subtags are registered, and keeps its case. Two
// single-character subtags in a row are refused until an x subtag starts private use: en-a-b-c
// fails at b, while en-x-a-b passes.
std::optional<std::string> language_tag(std::optional<std::string_view> language) {
    if (!language) return std::nullopt;
    const std::string_view t = flow::text::trim(*language);
    if (t.empty() || t.size() > 255) return std::nullopt;
    std::vector<std::string_view> subtags;
    // Empty parts are kept on purpose: en--US splits into en, an empty part and US, and the loop
    // below refuses the empty one.
    for (std::size_t at = 0;;) {
        const auto dash = t.find('-', at);
        subtags.push_back(t.substr(at, dash == std::string_view::npos ? std::string_view::npos : dash - at));
        if (dash == std::string_view::npos) break;
        at = dash + 1;
    }
    const auto first = subtags.front();
    if (first.size() < 2 || first.size() > 3 || !std::all_of(first.begin(), first.end(), ascii_alpha))
        return std::nullopt;
    bool private_use = false;
    bool previous_single = false;
    for (std::size_t i = 1; i < subtags.size(); ++i) {
        const auto s = subtags[i];
        if (s.empty() || s.size() > 8 || !std::all_of(s.begin(), s.end(), ascii_alnum)) return std::nullopt;
        const bool single = s.size() == 1;
        if (!private_use) {
            if (single && previous_single) return std::nullopt;
            if (single && (s[0] == 'x' || s[0] == 'X')) private_use = true;
        }
        previous_single = single;
    }
    if (!private_use && previous_single) return std::nullopt;
    return std::string(t);
}

std::array<std::uint8_t, 3> colour_bytes(const layout::Rgb& c) {
    std::array<std::uint8_t, 3> out{};
    for (std::size_t i = 0; i < 3; ++i) {
        // NaN has to be caught before the cast, as clamp would pass it on and converting it to an
        // integer is undefined. Infinity becomes 0 too, not 255.
        const double v = std::isfinite(c[i]) ? std::clamp(c[i], 0.0, 1.0) : 0.0;
        out[i] = static_cast<std::uint8_t>(std::clamp(std::round(v * 255), 0.0, 255.0));
    }
    return out;
}

std::string colour_hex(const layout::Rgb& c) { return hex_of(colour_bytes(c)); }

// Each three bytes form 24 bits, read from the top as four 6-bit indexes. One leftover byte gives
// two characters and two pads, two leftover bytes give three and one. The letter f, 0x66, splits
// into 25 and 32 and gives Zg==.
std::string base64(std::span<const std::uint8_t> bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(4 * ((bytes.size() + 2) / 3));
    std::size_t i = 0;
    // Adding on the left avoids the unsigned wrap that size() - 3 would have for inputs under
    // three bytes.
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        for (int k = 3; k >= 0; --k) out.push_back(kAlphabet[(v >> (6 * k)) & 63]);
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        const std::uint32_t v = std::uint32_t{bytes[i]} << 16 | (rest == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

Written html_written(std::span<const layout::Page> pages, std::string_view title, bool simple,
                     std::string_view language) {
    Written w;
    std::string& out = w.text;
    const auto tag = language_tag(language);
    out += "<!DOCTYPE html>\n<html";
    if (tag) out += " lang=\"" + esc(*tag) + "\"";
    out += ">\n<head>\n<meta charset=\"utf-8\">\n<title>" + esc(title) + "</title>\n";
    out += simple ? "" : kStyle;
    out += "\n</head>\n<body>\n";
    PictureLimits limits;
    std::size_t page = 0;
    for (const auto& item : layout::items(pages)) {
        if (const auto* p = std::get_if<layout::Paragraph>(&item)) {
            write_paragraph(out, *p, simple);
        } else if (const auto* t = std::get_if<layout::Table>(&item)) {
            write_table(out, *t, simple);
        } else if (const auto* image = std::get_if<const layout::Image*>(&item)) {
            // A refused picture leaves no element behind; admit has already noted its page.
            if (!limits.admit(page, **image)) continue;
            const auto& data = (*image)->data;
            out += "<p><img alt=\"\" src=\"data:";
            out += (*image)->ext == "jpg" ? "image/jpeg" : "image/png";
            out += ";base64,";
            if (data) out += base64(*data);
            out += "\"></p>\n";
        } else {
            // What remains is a page break. This is the only place where page moves on, which
            // keeps it equal to the 0-based index that admit records.
            out += "<hr>\n";
            ++page;
        }
    }
    out += "</body>\n</html>\n";
    w.pictures = limits.count();
    w.pages_left_out = std::move(limits).left_out();
    return w;
}

// Drops the list of left-out pages, so a caller that has to report them needs html_written.
std::string html_with_mode(std::span<const layout::Page> pages, std::string_view title, bool simple,
                           std::string_view language) {
    return html_written(pages, title, simple, language).text;
}

std::string html_with_language(std::span<const layout::Page> pages, std::string_view title, std::string_view language) {
    return html_with_mode(pages, title, false, language);
}

std::string html_simple_with_language(std::span<const layout::Page> pages, std::string_view title,
                                      std::string_view language) {
    return html_with_mode(pages, title, true, language);
}

}  // namespace dovel_export::as_html
