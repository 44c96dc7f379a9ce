/*
 * Builds the text and content operators of page marks and enters their fonts and pictures in page
 * resources. Text goes through expand, which replaces the "<<...>>" tokens, and split_lines;
 * draw_line then writes one line as text operators. For text that needs shaping, MarkText::make
 * prepares the fonts first, add_fonts_to puts a font dictionary on a page, and draw_line uses the
 * shaped runs. Pictures are drawn under a name made from their object number, the same one
 * add_picture_resource enters, so the two must go together.
 */
#include "edit/marks.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

#include "cos/document/document.h"
#include "cos/utf8.h"
#include "cos/writer.h"
#include "edit/place.h"
#include "edit/text/lines.h"
#include "fonts/win_ansi.h"

namespace dovel_edit::marks {

namespace {

using dovel_cos::object::Object;
using dovel_cos::object::Stream;
namespace st = dovel_fonts::shaped_text;

constexpr std::string_view kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};

std::string two(std::uint64_t v) { return fmt::format("{:02}", v); }

// The second remainder keeps negative years in range: -1 gives -1, then 99, and so "99"; 2005
// gives "05".
std::string yy(std::int64_t year) {
    const std::int64_t r = ((year % 100) + 100) % 100;
    return two(static_cast<std::uint64_t>(r));
}

// A decimal part with one optional leading "+", or none.
std::optional<std::uint64_t> decimal(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tested before the step so that v * 10 + d can't wrap: UINT64_MAX itself is still read,
        // and one more gives none.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// Empty parts are kept, so that later parts hold their position: "a##b" gives "a", "" and "b". A
// token without "#" is one part.
std::vector<std::string_view> parts_of(std::string_view token) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    for (;;) {
        const auto hash = token.find('#', at);
        parts.push_back(token.substr(at, hash == std::string_view::npos ? std::string_view::npos : hash - at));
        if (hash == std::string_view::npos) break;
        at = hash + 1;
    }
    return parts;
}

// The parts are the word, digits, start, prefix and suffix. The start is not used here, as
// bates_start reads it. With 4 digits, prefix "A", suffix "-X" and number 42 the result is
// "A0042-X". The width is a minimum, so a longer number is not cut; an unreadable width leaves the
// default.
std::string bates(std::string_view token, std::uint64_t number) {
    const auto parts = parts_of(token);
    std::uint64_t digits = kBatesDigits;
    if (parts.size() > 1) {
        if (auto d = decimal(parts[1])) digits = std::clamp<std::uint64_t>(*d, 1, kMaxBatesDigits);
    }
    const std::string_view prefix = parts.size() > 3 ? parts[3] : std::string_view();
    const std::string_view suffix = parts.size() > 4 ? parts[4] : std::string_view();
    return fmt::format("{}{:0{}}{}", prefix, number, digits, suffix);
}

// The expansion of one token, or none when it is not one.
std::optional<std::string> token_text(std::string_view t, std::uint32_t page, std::uint64_t count,
                                      std::uint64_t bates_number, const MarkDate& date) {
    // Matched by its beginning, as the "#" parts follow the word; the tokens below must match
    // exactly, with case and spaces.
    if (t.size() >= kBatesWord.size() && t.substr(0, kBatesWord.size()) == kBatesWord)
        return bates(t, bates_number);
    const std::uint64_t m = date.month, d = date.day;
    const std::int64_t y = date.year;
    if (t == "1") return fmt::format("{}", page);
    if (t == "n") return fmt::format("{}", count);
    if (t == "1/n") return fmt::format("{}/{}", page, count);
    if (t == "1 of n") return fmt::format("{} of {}", page, count);
    if (t == "Page 1") return fmt::format("Page {}", page);
    if (t == "Page 1 of n") return fmt::format("Page {} of {}", page, count);
    if (t == "m/d") return fmt::format("{}/{}", m, d);
    if (t == "m/d/yy") return fmt::format("{}/{}/{}", m, d, yy(y));
    if (t == "m/d/yyyy") return fmt::format("{}/{}/{}", m, d, y);
    if (t == "mm/dd/yy") return fmt::format("{}/{}/{}", two(m), two(d), yy(y));
    if (t == "mm/dd/yyyy") return fmt::format("{}/{}/{}", two(m), two(d), y);
    if (t == "d/m/yy") return fmt::format("{}/{}/{}", d, m, yy(y));
    if (t == "d/m/yyyy") return fmt::format("{}/{}/{}", d, m, y);
    if (t == "dd/mm/yyyy") return fmt::format("{}/{}/{}", two(d), two(m), y);
    if (t == "d.m.yy") return fmt::format("{}.{}.{}", d, m, yy(y));
    if (t == "d.m.yyyy") return fmt::format("{}.{}.{}", d, m, y);
    if (t == "dd.mm.yy") return fmt::format("{}.{}.{}", two(d), two(m), yy(y));
    if (t == "dd.mm.yyyy") return fmt::format("{}.{}.{}", two(d), two(m), y);
    if (t == "yyyy/m/d") return fmt::format("{}/{}/{}", y, m, d);
    if (t == "yyyy/mm/dd") return fmt::format("{}/{}/{}", y, two(m), two(d));
    if (t == "yyyy-mm-dd") return fmt::format("{}-{}-{}", y, two(m), two(d));
    if (t == "mmmm d, yyyy") {
        // Keeps the index inside kMonths for any month: 0 gives January and 13 gives December.
        const std::size_t i = m == 0 ? 0 : std::min<std::uint64_t>(m, 12) - 1;
        return fmt::format("{} {}, {}", kMonths[i], d, y);
    }
    return std::nullopt;
}

bool white(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

// Byte length of the leading and trailing white space.
std::pair<std::size_t, std::size_t> white_edges(std::string_view text) {
    std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    std::size_t lead = 0, last_black_end = 0, at = 0;
    bool seen = false;
    while (at < in.size()) {
        const auto s = dovel_cos::utf8::step(in.subspan(at));
        // At least one byte is taken in each round, so that the loop ends even if the decoder
        // reports none.
        const std::size_t used = std::max<std::size_t>(s.used, 1);
        if (!white(s.c)) {
            if (!seen) lead = at;
            seen = true;
            last_black_end = at + used;
        }
        at += used;
    }
    // Text of white space alone counts wholly as leading, which blank relies on; empty text gives
    // 0 and 0 and is blank too.
    if (!seen) return {text.size(), 0};
    return {lead, text.size() - last_black_end};
}

const Dict* dict_of(const Object& o) {
    if (const Dict* d = o.as_dict()) return d;
    if (const Stream* s = o.as_stream()) return &s->dict;
    return nullptr;
}

// A missing or unusable value becomes an empty dictionary, so callers can add their entry either
// way. The result is a copy, and changes reach the document only when it is stored.
Dict resolved_dict(const Document& doc, const Object* value) {
    if (!value) return {};
    return doc.dict(*value).value_or(Dict{});
}

}  // namespace

std::string_view kind_name(MarkKind kind) {
    switch (kind) {
        case MarkKind::HeaderFooter: return "HeaderFooter";
        case MarkKind::Watermark: return "Watermark";
        case MarkKind::Background: return "Background";
        case MarkKind::PrinterMarks: return "PrinterMarks";
    }
    return "HeaderFooter";
}

// NaN and infinities become "0". A point is added when the writer gave none and the value is not
// whole or lies beyond 2147483647 in size, so 5 stays without one while 3000000000 must have one.
std::string matrix_number(double value) {
    if (!std::isfinite(value)) return "0";
    dovel_cos::writer::Buffer out;
    dovel_cos::writer::write_real(value, out);
    std::string text(out.begin(), out.end());
    const bool small_whole = value == std::trunc(value) && std::fabs(value) <= 2147483647.0;
    if (!small_whole && text.find('.') == std::string::npos) text += '.';
    return text;
}

std::string n(double x) { return st::n(x); }

std::string rgb(double r, double g, double b) {
    // NaN is replaced first, because std::clamp would pass it through.
    auto c = [](double v) { return n(std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0)); };
    return fmt::format("{} {} {} rg", c(r), c(g), c(b));
}

// ---- tokens ----

std::string expand(std::string_view text, std::uint32_t page_number, std::uint64_t page_count,
                   std::uint64_t bates_number, const MarkDate& date) {
    std::string out;
    out.reserve(text.size());
    std::size_t cursor = 0;
    // The first ">>" at or after some position; the positions searched from
    // only grow, so the search is reused instead of repeated.
    std::size_t close_at = 0;
    bool close_known = false;
    for (;;) {
        const auto open = text.find("<<", cursor);
        if (open == std::string_view::npos) {
            out.append(text.substr(cursor));
            return out;
        }
        out.append(text.substr(cursor, open - cursor));
        // An end mark found earlier serves again as long as it lies past the new opening.
        if (!close_known || (close_at != std::string_view::npos && close_at < open + 2)) {
            close_at = text.find(">>", open + 2);
            close_known = true;
        }
        const auto close = close_at;
        if (close == std::string_view::npos) {
            out.append(text.substr(open));
            return out;
        }
        const std::string_view token = text.substr(open + 2, close - open - 2);
        if (auto expanded = token_text(token, page_number, page_count, bates_number, date)) {
            out += *expanded;
            cursor = close + 2;
        } else {
            // Only one "<" is given up, so a token may still begin at the second: on page 7,
            // "<<<1>>" first tries "<1", writes "<", then finds "<<1>>" and ends as "<7".
            out += '<';
            cursor = open + 1;
        }
    }
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t at = 0;
    while (at <= text.size()) {
        const auto nl = text.find('\n', at);
        if (nl == std::string_view::npos) {
            // A line feed at the very end opens no further line: "a\n" is one line and "a\n\n" is
            // two. Empty text still gives one empty line.
            if (at < text.size() || lines.empty()) lines.push_back(text.substr(at));
            break;
        }
        std::string_view line = text.substr(at, nl - at);
        // A carriage return is dropped only in front of a line feed; one at the end of the last
        // line stays.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        at = nl + 1;
    }
    return lines;
}

bool blank(std::string_view text) { return white_edges(text).first == text.size(); }

std::string_view trimmed(std::string_view text) {
    const auto [lead, trail] = white_edges(text);
    if (lead >= text.size()) return {};
    return text.substr(lead, text.size() - lead - trail);
}

// Only the first such token counts. "<<Bates Number#6#100>>" gives 100; a start that is left out
// or is no number gives 1, while no token, or one that is never closed, gives none.
std::optional<std::uint64_t> bates_start(std::string_view text) {
    static constexpr std::string_view kOpen = "<<Bates Number";
    const auto open = text.find(kOpen);
    if (open == std::string_view::npos) return std::nullopt;
    const auto close = text.find(">>", open + 2);
    if (close == std::string_view::npos) return std::nullopt;
    const auto parts = parts_of(text.substr(open + 2, close - open - 2));
    if (parts.size() < 3) return 1;
    return decimal(parts[2]).value_or(1);
}

// ---- headers and footers ----

std::pair<std::optional<std::size_t>, std::optional<std::size_t>> HeaderFooter::bands() const {
    // Entries 0 to 2 of texts form one band and 3 to 5 the other. A band is as tall as its longest
    // text: with 1, 3 and 2 lines it is 3. It is none when its three texts are all blank, so empty
    // bands can be told from bands of one line.
    auto band = [&](std::size_t first) {
        std::optional<std::size_t> lines;
        for (std::size_t i = first; i < first + 3; ++i) {
            if (blank(texts[i])) continue;
            lines = std::max(lines.value_or(1), std::max<std::size_t>(split_lines(texts[i]).size(), 1));
        }
        return lines;
    };
    return {band(0), band(3)};
}

std::optional<char32_t> HeaderFooter::first_undrawable() const {
    for (const std::string& text : texts) {
        if (blank(text)) continue;
        // Checked line by line, so that the line feeds themselves are not taken for characters to
        // draw.
        for (std::string_view line : split_lines(text))
            if (auto c = st::first_undrawable_in_line(line, st::Scripts::All)) return c;
    }
    return std::nullopt;
}

std::string_view base_font(Font font) {
    switch (font) {
        case Font::Times: return "Times-Roman";
        case Font::Courier: return "Courier";
        case Font::Helvetica: break;
    }
    return "Helvetica";
}

std::string_view font_prefix(Font font) {
    switch (font) {
        case Font::Times: return "DVTimes";
        case Font::Courier: return "DVCour";
        case Font::Helvetica: break;
    }
    return "DVHelv";
}

// ---- pictures ----

std::string picture(const MarkPicture& pic, double w, double h, double scale, double rotation,
                    double offset_x, double offset_y) {
    // NaN is caught separately because std::max would return it; the lower bound keeps the
    // divisions below from dividing by zero.
    const double pw = std::isnan(pic.width) ? 0.01 : std::max(pic.width, 0.01);
    const double ph = std::isnan(pic.height) ? 0.01 : std::max(pic.height, 0.01);
    const double fw = w / pw, fh = h / ph;
    const double fit = std::isnan(fh) ? fw : std::min(fw, fh);
    const double k = scale > 0 && std::isfinite(scale) ? scale : 1.0;
    // A 200 by 100 picture on a 600 by 800 area has ratios 3 and 8, so it fits at 3; with scale
    // 0.5, s is 1.5 and it is drawn 300 by 150.
    const double s = k * fit;
    const double dw = pw * s, dh = ph * s;
    const double theta = rotation * std::numbers::pi / 180.0;
    const double c = std::cos(theta), t = std::sin(theta);
    // An image fills the unit square, so its matrix carries the full drawn size; other content has
    // its own units and needs only the factor s. Both are shifted back by half the size, which
    // puts the centre at the origin so that the rotation turns the picture about its middle. For
    // the second kind this holds when its box starts at the origin.
    const std::string inner = pic.kind == MarkPicture::Kind::Image
                                  ? fmt::format("{} 0 0 {} {} {} cm", n(dw), n(dh), n(-dw / 2), n(-dh / 2))
                                  : fmt::format("{} 0 0 {} {} {} cm", n(s), n(s), n(-dw / 2), n(-dh / 2));
    // The later "cm" acts on the picture first: it is sized and centred, then turned, then moved
    // to the middle of the area plus the offset. No "q" is written here, so both matrices stay in
    // force for what follows.
    return fmt::format("{} {} {} {} {} {} cm\n{}\n/{} Do\n", n(c), n(t), n(-t), n(c), n(w / 2 + offset_x),
                       n(h / 2 + offset_y), inner, picture_name(pic));
}

std::string picture_name(const MarkPicture& pic) { return fmt::format("DVPic{}", pic.xobject.num); }

std::expected<void, EditError> add_picture_resource(Document& doc, ObjRef page, const MarkPicture& pic) {
    auto loaded = doc.try_get_reference(page.num, page.generation);
    // A reference that can't be loaded becomes a null object, which then fails the dictionary test
    // below and is reported as an error.
    const Object object = loaded && *loaded ? **loaded : Object();
    const Dict* own = dict_of(object);
    if (!own) return std::unexpected(EditError(dovel_cos::CosError::not_dictionary(page)));
    Dict resources = resolved_dict(doc, own->get("Resources"));
    Dict xobjects = resolved_dict(doc, resources.get("XObject"));
    // Adding the same picture twice only sets the same entry again, as the name depends on the
    // object number alone.
    xobjects.set(picture_name(pic), Object(pic.xobject));
    resources.set("XObject", Object(std::move(xobjects)));
    auto stored = text::lines::set_page_entry(doc, page, "Resources", Object(std::move(resources)));
    if (!stored) return std::unexpected(EditError(stored.error()));
    return {};
}

// ---- fonts of the built-in faces ----

bool needs_faces(std::string_view text) { return st::holds_shaped(text, st::Scripts::All); }

// Texts are split into pieces first, and one that can't be split refuses the whole request before
// any font is added to the document.
std::expected<MarkText, EditError> MarkText::make(Document& doc, std::span<const dovel_model::Page> pages,
                                                  std::span<const std::uint64_t> selected,
                                                  std::span<const std::string> texts) {
    std::vector<std::vector<st::Piece>> pieces;
    for (const std::string& text : texts) {
        if (!st::holds_shaped(text, st::Scripts::All)) continue;
        auto split = st::thai_pieces(text, st::Scripts::All);
        if (!split) {
            auto refusal = st::thai_refusal(text, st::Scripts::All);
            return std::unexpected(EditError::message(refusal ? *refusal : st::thai_message(0, text)));
        }
        pieces.push_back(std::move(*split));
    }
    // With no text to shape the result is empty, and draw_line then takes each line as plain text.
    if (pieces.empty()) return MarkText{};
    // One set of font names serves all selected pages, so the names in use on each of them are
    // gathered before new ones are made. Selected indexes past the end are passed over.
    std::set<std::string, std::less<>> used;
    for (std::uint64_t index : selected) {
        if (index >= pages.size()) continue;
        for (const auto& entry : place::page_fonts(doc, pages[index])) used.insert(std::string(entry.first));
    }
    auto made = st::ShapedFonts::make(pieces, used, doc, [&](Object font) {
        return ObjRef{doc.add(std::move(font)), 0};
    });
    if (!made) return std::unexpected(EditError::message(st::thai_message(made.error(), texts.front())));
    return MarkText{std::move(made->fonts), std::move(made->resources)};
}

std::expected<void, EditError> add_fonts_to(const Dict& fonts, Document& doc, const dovel_model::Page& page) {
    if (fonts.empty()) return {};
    auto loaded = doc.try_get_reference(page.reference.num, page.reference.generation);
    const Object object = loaded && *loaded ? **loaded : Object();
    const Dict* own = dict_of(object);
    if (!own) return std::unexpected(EditError(dovel_cos::CosError::not_dictionary(page.reference)));
    // The page's object as the document holds it now comes first, so entries stored there since
    // page was read are kept; page.dict serves only when that object has no /Resources.
    const Object* from = own->get("Resources");
    if (!from) from = page.dict.get("Resources");
    Dict resources = resolved_dict(doc, from);
    Dict font_dict = resolved_dict(doc, resources.get("Font"));
    // A font already on the page under the same name is replaced.
    for (const auto& entry : fonts) font_dict.set(entry.first, entry.second);
    resources.set("Font", Object(std::move(font_dict)));
    auto stored = text::lines::set_page_entry(doc, page.reference, "Resources", Object(std::move(resources)));
    if (!stored) return std::unexpected(EditError(stored.error()));
    return {};
}

// reselect tells whether the plain font must be selected before the next plain text. It belongs to
// the caller and carries over from line to line, so it has to be true before the first one.
void draw_line(std::string& out, const MarkText& text, std::string_view line, double x, double y, double size,
               std::string_view font, bool& reselect, const std::function<double(std::string_view)>& plain_width) {
    std::optional<std::vector<st::Piece>> pieces;
    if (!text.fonts.empty() && st::holds_shaped(line, st::Scripts::All)) pieces = st::thai_pieces(line, st::Scripts::All);
    // Without prepared fonts, or when the line can't be split, the whole line is drawn as one
    // plain piece.
    if (!pieces) {
        pieces.emplace();
        pieces->push_back(st::Piece{std::string(line)});
    }
    // Each piece's place, left to right; then drawn in logical order (the
    // pieces of a right-to-left run last first).
    std::vector<double> at(pieces->size());
    for (std::size_t k = 0; k < pieces->size(); ++k) {
        at[k] = x;
        if (const auto* plain = std::get_if<std::string>(&(*pieces)[k].value)) {
            x += plain_width(*plain);
        } else {
            // Advances are in units of the font size: 0.5 at size 12 moves x by 6.
            for (const auto& cluster : std::get<1>((*pieces)[k].value)) x += cluster.advance * size;
        }
    }
    // Drawing order can differ from the order on the line, which is why all places are worked out
    // beforehand.
    for (const std::size_t k : st::drawing_order(std::span<const st::Piece>(*pieces))) {
        const st::Piece& piece = (*pieces)[k];
        x = at[k];
        if (const auto* plain = std::get_if<std::string>(&piece.value)) {
            if (reselect) {
                reselect = false;
                out += fmt::format("/{} {} Tf ", font, n(size));
            }
            const auto encoded = dovel_fonts::literal(dovel_fonts::win_ansi(*plain));
            // "Tm" sets the position outright, so a piece does not depend on where the one drawn
            // before it ended.
            out += fmt::format("1 0 0 1 {} {} Tm ", n(x), n(y));
            out.append(encoded.begin(), encoded.end());
            out += " Tj\n";
            x += plain_width(*plain);
        } else {
            const auto& run = std::get<1>(piece.value);
            text.shaped.show(out, run, x, y, size, 0, 0, reselect, piece.rtl);
        }
    }
}

}  // namespace dovel_edit::marks
