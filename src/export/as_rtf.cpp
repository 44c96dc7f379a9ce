/*
 * Writes an export sequence as one ASCII RTF string. The work is done in written_of_items, which
 * goes over the items twice: first to collect colours, since the colour table has to stand in the
 * header before any text that refers to it by number, then to write paragraphs, tables, pictures
 * and page breaks in order. The second pass also keeps the running totals that decide which
 * pictures are embedded and which pages are listed as missing some. The public entry points all go
 * through it and differ only in what they take and return.
 */
#include "export/as_rtf.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <variant>
#include <vector>

#include "export/as_html.h"
#include "export/flow.h"

namespace dovel_export::as_rtf {

namespace l = dovel_export::layout;

namespace {

using Triple = std::array<std::uint8_t, 3>;

// Twips and half points: rounded half away from zero, NaN 0, and anything
// past the signed 64-bit range its largest value.
std::int64_t whole(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    // The upper test is strict because 2^63 itself is a double but not a valid int64_t. Casting a
    // value out of range is undefined, so both tests must come before the cast. Values too far
    // below zero also end at the maximum, not the minimum.
    if (!(r < 9223372036854775808.0) || !(r >= -9223372036854775808.0)) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(r);
}

// The colour table: non-black colours in order of first use.
class Colours {
  public:
    void note(const l::Rgb& c) {
        const Triple t = as_html::colour_bytes(c);
        // Colours are compared as bytes, after rounding, so two shades that round alike share one
        // entry, and a very dark one may count as black.
        if (t == Triple{0, 0, 0} || numbers_.contains(t)) return;
        order_.push_back(t);
        // The size is read after the push, so numbers start at 1. Red, blue, red gives 1, 2 and 1
        // again.
        numbers_.emplace(t, order_.size());
    }
    // The colour's number in the document; none for black.
    std::optional<std::size_t> number(const l::Rgb& c) const {
        const auto it = numbers_.find(as_html::colour_bytes(c));
        // A colour that was never noted also ends here and is written as if it were black, so each
        // colour has to be noted before the text using it is written.
        if (it == numbers_.end()) return std::nullopt;
        return it->second;
    }
    std::string table() const {
        if (order_.empty()) return {};
        // The semicolon straight after the keyword is an empty entry 0, the reader's default
        // colour. It is what \cf0 selects, and it makes the first noted colour number 1.
        std::string out = "{\\colortbl;";
        for (const auto& t : order_) out += fmt::format("\\red{}\\green{}\\blue{};", t[0], t[1], t[2]);
        out += "}\n";
        return out;
    }

  private:
    std::vector<Triple> order_;
    std::map<Triple, std::size_t> numbers_;
};

// With resets false only the properties that are on are written, which suits a group opened at the
// document's defaults. A run nested in another run's group inherits that run's format, so it must
// switch off what it does not have: plain text after bold red needs \b0 and \cf0. The output ends
// in a control word, so the caller must add a space before any text.
void run_format(std::string& out, const l::Block& b, const Colours& colours, bool resets) {
    out += fmt::format("\\fs{}", whole(b.size * 2));
    if (b.bold) out += "\\b";
    else if (resets) out += "\\b0";
    if (b.italic) out += "\\i";
    else if (resets) out += "\\i0";
    if (const auto n = colours.number(b.color)) out += fmt::format("\\cf{}", *n);
    else if (resets) out += "\\cf0";
}

void paragraph(std::string& out, const l::Paragraph& p, const Colours& colours) {
    // Besides writing nothing for an empty paragraph, this keeps the front() calls below valid.
    if (p.runs.empty()) return;
    // Stands in for the block of a run that has none. It is static because the lambda returns a
    // reference to it.
    static const l::Block kPlain;
    auto block = [](const l::Run& r) -> const l::Block& { return r.block ? *r.block : kPlain; };
    out += "{\\pard";
    if (dovel_export::flow::right_to_left(p.runs)) out += "\\rtlpar\\qr";
    run_format(out, block(p.runs.front()), colours, false);
    // The space ends the last control word and is not shown. Without it, text starting with a
    // digit would join the number: \fs24 and "5" would read as \fs245.
    out += ' ';
    out += rtf_text(p.runs.front().text);
    for (std::size_t i = 1; i < p.runs.size(); ++i) {
        // The first run is written straight into the paragraph's group, later ones in a group of
        // their own, whose closing brace brings back the first run's format.
        out += '{';
        run_format(out, block(p.runs[i]), colours, true);
        out += ' ';
        out += rtf_text(p.runs[i].text);
        out += '}';
    }
    out += "\\par}\n";
}

void table(std::string& out, const l::Table& t, const Colours& colours) {
    const std::size_t n = t.columns.size();
    std::vector<std::int64_t> bounds;
    bounds.reserve(n);
    // Right edge of each column in twips: the left edge of the next column, or the table's right
    // edge for the last. A next column at 272.5 points gives 5450.
    for (std::size_t i = 0; i < n; ++i) bounds.push_back(whole((i + 1 < n ? t.columns[i + 1] : t.rect[2]) * 20));
    for (const auto& row : t.rows) {
        out += "\\trowd\\trgaph108";
        std::size_t spanned = 0;
        // All cell boundaries of a row must be written before its first cell's content, hence two
        // loops over the same cells.
        for (const auto& cell : row) {
            spanned += std::max<std::size_t>(cell.span, 1);
            // Cells reaching past the last column repeat its boundary. With no columns k is 0, and
            // the test below avoids indexing before the start of bounds.
            const std::size_t k = std::min(spanned, n);
            if (k > 0) out += fmt::format("\\cellx{}", bounds[k - 1]);
        }
        for (const auto& cell : row) {
            // Each cell opens its own group, so nothing carries over from the cell before and no
            // resets are needed.
            out += fmt::format("{{\\intbl\\fs{}", whole(cell.size * 2));
            if (cell.bold) out += "\\b";
            if (cell.italic) out += "\\i";
            if (const auto c = colours.number(cell.color)) out += fmt::format("\\cf{}", *c);
            out += ' ';
            out += rtf_text(cell.text);
            out += "}\\cell";
        }
        out += "\\row\n";
    }
}

}  // namespace

std::string rtf_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // Advances i past the character it reads, which is why the loop has no step of its own.
        const char32_t c = flow::text::next_char(text, i);
        if (c == U'\\' || c == U'{' || c == U'}') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == U'\t' || c == U'\n' || c == U'\r') {
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F || c == 0xFFFE || c == 0xFFFF) {
            continue;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            auto unit = [&](std::uint32_t u) {
                out += fmt::format("\\u{}?", u >= 0x8000 ? static_cast<std::int64_t>(u) - 65536 : static_cast<std::int64_t>(u));
            };
            if (c > 0xFFFF) {
                // Split into a surrogate pair: U+1F600 leaves 0xF600, giving D83D and DE00,
                // written as -10179 and -8704.
                const std::uint32_t v = static_cast<std::uint32_t>(c) - 0x10000;
                unit(0xD800 + (v >> 10));
                unit(0xDC00 + (v & 0x3FF));
            } else {
                unit(static_cast<std::uint32_t>(c));
            }
        }
    }
    return out;
}

namespace {

// Widest a picture is set, in points: a Letter page's text between the
// reader's default margins of an inch and a quarter.
constexpr double kPictureWidth = 432;

// A picture in a paragraph of its own: its file's bytes as hexadecimal
// digits, 128 a line, shown at its size on the page (narrowed to
// kPictureWidth).
void picture(std::string& out, const l::Image& image) {
    // A side that is not finite, or is below one point, counts as one point, so the division for
    // the scale has a usable divisor.
    const double w = std::isfinite(image.rect[2] - image.rect[0]) ? std::fmax(image.rect[2] - image.rect[0], 1) : 1;
    const double h = std::isfinite(image.rect[3] - image.rect[1]) ? std::fmax(image.rect[3] - image.rect[1], 1) : 1;
    const double scale = std::fmin(kPictureWidth / w, 1);
    // Twentieths of a point, held between 1 and 1584 points. Each side is clamped by itself after
    // scaling, so an extreme shape can lose its proportions.
    auto twips = [](double v) { return std::clamp(l::num::round_i64(v * 20), std::int64_t{20}, std::int64_t{31680}); };
    fmt::format_to(std::back_inserter(out), "{{\\pard{{\\pict\\{}\\picw{}\\pich{}\\picwgoal{}\\pichgoal{}\n",
                   image.ext == "jpg" ? "jpegblip" : "pngblip", l::num::round_i64(w), l::num::round_i64(h),
                   twips(w * scale), twips(h * scale));
    static constexpr char kDigits[] = "0123456789abcdef";
    std::size_t column = 0;
    for (const std::uint8_t byte : *image.data) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 15];
        if (++column == 64) {
            out += '\n';
            column = 0;
        }
    }
    out += "}\\par}\n";
}

// Whether a picture's file begins as a JPEG (FF D8 FF) or a PNG file (its
// eight-byte signature) does.
bool begins_as_its_kind(const l::Image& image) {
    const auto& d = *image.data;
    // Anything but "jpg" is tested as PNG, matching the keyword picture() chooses; the two choices
    // must stay in step.
    if (image.ext == "jpg") return d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF;
    static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    return d.size() >= 8 && std::equal(std::begin(kPng), std::end(kPng), d.begin());
}

as_html::Written written_of_items(std::span<const l::Item> items) {
    as_html::Written written;
    Colours colours;
    for (const auto& item : items) {
        if (const auto* p = std::get_if<l::Paragraph>(&item)) {
            for (const auto& r : p->runs)
                if (r.block) colours.note(r.block->color);
                else colours.note(l::Rgb{0, 0, 0});
        } else if (const auto* t = std::get_if<l::Table>(&item)) {
            for (const auto& row : t->rows)
                for (const auto& cell : row) colours.note(cell.color);
        }
    }
    std::string& out = written.text;
    out = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Helvetica;}}\n";
    out += colours.table();
    // Counts the page breaks passed so far, which makes it the 0-based page of the current item.
    std::size_t page = 0;
    std::uint64_t picture_bytes = 0;
    for (const auto& item : items) {
        if (const auto* p = std::get_if<l::Paragraph>(&item)) {
            paragraph(out, *p, colours);
        } else if (const auto* t = std::get_if<l::Table>(&item)) {
            table(out, *t, colours);
        } else if (const auto* image = std::get_if<const l::Image*>(&item)) {
            // A picture without data is skipped before anything reads it, and its page is not
            // listed.
            if (!*image || !(*image)->data) continue;
            const std::uint64_t size = (*image)->data->size();
            // A file that does not begin as its kind does (a damaged JPEG
            // handed out as stored) would make readers refuse the whole
            // document: it is left out, its page listed.
            if (!begins_as_its_kind(**image)) {
                // Page numbers only grow, so comparing with the last entry is enough to list a
                // page once.
                if (written.pages_left_out.empty() || written.pages_left_out.back() != page)
                    written.pages_left_out.push_back(page);
            } else if (written.pictures < as_html::kMaxPictures && size <= as_html::kMaxPictureBytes - picture_bytes) {
                // The running total never passes the limit, so the subtraction in the test above
                // cannot go below zero. A picture too large for the rest is skipped, but a smaller
                // one after it may still be embedded.
                picture_bytes += size;
                ++written.pictures;
                picture(out, **image);
            } else if (written.pages_left_out.empty() || written.pages_left_out.back() != page) {
                written.pages_left_out.push_back(page);
            }
        } else if (std::holds_alternative<l::PageBreak>(item)) {
            out += "\\page\n";
            ++page;
        }
    }
    out += '}';
    return written;
}

}  // namespace

std::string rtf(std::span<const l::Page> pages) { return rtf_of_items(l::items(pages)); }

// Drops the picture count and the list of pages; a caller that has to report them needs
// rtf_written.
std::string rtf_of_items(std::span<const l::Item> items) { return written_of_items(items).text; }

as_html::Written rtf_written(std::span<const l::Page> pages) { return written_of_items(l::items(pages)); }

}  // namespace dovel_export::as_rtf
