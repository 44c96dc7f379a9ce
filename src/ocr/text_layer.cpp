/*
 * Turns placed words into PDF content-stream text in two forms, both using planned_runs for
 * planned glyphs and WinAnsi Helvetica for the rest. text_layer stretches a text matrix to each
 * word's box and holds Helvetica words back in a line buffer, so that level_line can align them
 * and work out the spaces before they are written. visible_text_layer_at writes each word at once.
 * Both remember the current font, starting from the /DVHelv 1 Tf of their header, and write Tf
 * only on a change. WordCheck stands apart: it keeps running totals, and the layout code does not
 * consult it.
 */
#include "ocr/text_layer.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "cos/utf8.h"
#include "fonts/std14_metrics.h"
#include "fonts/win_ansi.h"

namespace dovel_ocr {
namespace {

using dovel_fonts::plan::TextPlan;

// Helvetica's widths are the first row of the standard-14 table.
constexpr std::size_t kHelvetica = 0;

// A plain function with one signature, because the overloaded std::isfinite cannot be passed to
// std::all_of by name.
bool finite(double x) { return std::isfinite(x); }

// Decides between cap height and x-height in fit. Alphabetic characters from U+0080 up count as
// tall whatever their shape, so a lower-case é gets the cap height.
bool tall(char32_t c) {
    static constexpr std::u32string_view kTall = U"bdfhijklt!?/\\()[]{}|'\"#$%&@";
    if (u_isUUppercase(static_cast<UChar32>(c))) return true;
    if (c >= U'0' && c <= U'9') return true;
    if (kTall.find(c) != std::u32string_view::npos) return true;
    return c >= 0x80 && u_isUAlphabetic(static_cast<UChar32>(c));
}

bool descender(char32_t c) {
    static constexpr std::u32string_view kDescenders = U"gjpqy()[]{}|_";
    return kDescenders.find(c) != std::u32string_view::npos;
}

// Letters and numbers of any script. A word with none of them, such as "---", keeps the default
// box in fit instead of one measured by its characters.
bool alphanumeric(char32_t c) {
    const auto u = static_cast<UChar32>(c);
    if (u_isUAlphabetic(u)) return true;
    const auto type = u_charType(u);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The Helvetica width of WinAnsi bytes at size 1.
double helvetica_width(const std::vector<std::uint8_t>& bytes) {
    // The table is in thousandths of the font size; summing integers and dividing once keeps
    // rounding from building up.
    std::uint64_t sum = 0;
    for (const std::uint8_t b : bytes) sum += dovel_fonts::std14_metrics::WIDTHS[kHelvetica][b];
    return double(sum) / 1000;
}

void append(std::string& out, const std::vector<std::uint8_t>& bytes) { out.append(bytes.begin(), bytes.end()); }

void matrix(std::string& out, double a, double b, double c, double d, double e, double f) {
    out += fmt::format("{} {} {} {} {} {} Tm ", num(a), num(b), num(c), num(d), num(e), num(f));
}

void show(std::string& out, std::span<const std::uint8_t> bytes) {
    append(out, dovel_fonts::literal(bytes));
    out += " Tj\n";
}

// Closes BT, q and BMC in the reverse of the order in which both layers' headers open them.
constexpr std::string_view kTrailer = "ET\nQ\nEMC\n";

}  // namespace

std::optional<std::string_view> WordCheck::check(const PlacedWord& w) {
    if (words_ >= kMaxLayerWords) return kLayerTooLarge;
    ++words_;
    // The failing word's bytes stay in the total, so once the byte limit is passed, later calls on
    // the same object fail too.
    bytes_ += w.text.size();
    if (bytes_ > kMaxLayerTextBytes) return kLayerTooLarge;
    const double ox = w.origin[0], oy = w.origin[1], ux = w.u[0], uy = w.u[1], vx = w.v[0], vy = w.v[1];
    // Lengths and sums are tested beside the raw coordinates because finite inputs can still
    // overflow: an origin of 1e308 plus an edge of 1e308 is infinite.
    const std::array<double, 12> values = {ox,
                                           oy,
                                           ux,
                                           uy,
                                           vx,
                                           vy,
                                           std::hypot(ux, uy),
                                           std::hypot(vx, vy),
                                           ox + 0.2 * vx,
                                           ox + ux + 0.2 * vx,
                                           oy + 0.2 * vy,
                                           oy + uy + 0.2 * vy};
    if (!std::all_of(values.begin(), values.end(), finite)) return kLayerNotFinite;
    return std::nullopt;
}

std::optional<std::string_view> WordCheck::check(std::span<const PlacedWord> words) {
    for (const auto& w : words)
        if (auto failed = check(w)) return failed;
    return std::nullopt;
}

std::string num(double x) {
    if (std::fabs(x) < 1e-9) return "0";
    // With four decimals always written, the point stops the zero stripping before it reaches the
    // integer part: "100.0000" becomes "100", not "1". A small negative such as -0.00004 ends up
    // as "-0" and is caught below.
    std::string s = fmt::format("{:.4f}", x);
    while (!s.empty() && s.back() == '0') s.pop_back();
    while (!s.empty() && s.back() == '.') s.pop_back();
    if (s == "-0" || s.empty()) return "0";
    return s;
}

std::string shortest(double x) {
    if (!std::isfinite(x)) return "0";
    // Fixed notation grows long at the extremes: the largest double takes 309 digits and 5e-324
    // takes 326 characters, so 400 holds either with its sign.
    std::array<char, 400> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed);
    if (r.ec != std::errc()) return "0";
    return std::string(buf.data(), r.ptr);
}

bool plain_char(char32_t c) {
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return true;
    switch (c) {
        case 0x2013: case 0x2014: case 0x2018: case 0x2019: case 0x201A: case 0x201C: case 0x201D:
        case 0x201E: case 0x2022: case 0x2026: case 0x2122: case 0x20AC:
            return true;
        default:
            return false;
    }
}

// Takes the code point from step without testing for failure, so it relies on step to supply the
// replacement character, and to use at least one byte, or the loop would not end.
std::vector<char32_t> chars_of(std::string_view text) {
    std::vector<char32_t> out;
    std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    while (!in.empty()) {
        const auto s = dovel_cos::utf8::step(in);
        out.push_back(s.c);
        in = in.subspan(s.used);
    }
    return out;
}

// Returning none is how a caller learns to fall back to Helvetica for the word. One bad entry
// rejects the whole row, so a word is never drawn partly from the plan.
std::optional<std::pair<std::vector<PlannedRun>, double>> planned_runs(const TextPlan& plan, std::size_t row) {
    if (row >= plan.rows.size() || plan.rows[row].empty()) return std::nullopt;
    std::vector<PlannedRun> runs;
    double advance = 0;
    for (const auto& entry : plan.rows[row]) {
        if (entry.font >= plan.fonts.size()) return std::nullopt;
        const auto& font = plan.fonts[entry.font];
        if (font.resource_name.empty()) return std::nullopt;
        // Neighbouring entries with the same font name join one run; a new run records the advance
        // so far. Advances 0.5, 0.5, 0.25, 0.5 in fonts A, A, B, A give runs at 0, 1 and 1.25,
        // with a total of 1.75.
        if (!runs.empty() && runs.back().font == font.resource_name)
            runs.back().codes.push_back(entry.code);
        else
            runs.push_back({font.resource_name, {entry.code}, advance});
        // Codes count from 1, so code 1 is glyphs[0]. Code 0 or one past the glyphs is still
        // written but adds no advance.
        if (entry.code != 0 && entry.code <= font.glyphs.size()) advance += font.glyphs[entry.code - 1].advance;
    }
    // Callers divide by this total, so it must be positive; an empty sum or NaN is turned away
    // here.
    if (!std::isfinite(advance) || !(advance > 0)) return std::nullopt;
    return std::make_pair(std::move(runs), advance);
}

namespace {

// One word of the Helvetica layer: its bytes and text matrix.
struct Fitted {
    std::vector<std::uint8_t> bytes;
    std::array<double, 6> m{};  // a b c d e f
    double along = 0;            // the baseline's length (|u|)
    // Stays false when the text has no width or the box is degenerate; text_layer then drops the
    // word.
    bool drawn = false;
};

// Solves for the matrix that makes the text at size 1 fill the box: its advance width maps onto u,
// and the height from bottom to top onto v.
Fitted fit(const PlacedWord& w) {
    Fitted out;
    out.bytes = dovel_fonts::win_ansi(w.text);
    const double width = helvetica_width(out.bytes);
    const double lu = std::hypot(w.u[0], w.u[1]), lv = std::hypot(w.v[0], w.v[1]);
    // The comparisons are negated so that NaN fails them as well.
    if (!(width > 0) || !(lv > 0 && std::isfinite(lv)) || !(lu > 0 && std::isfinite(lu)) ||
        !std::isfinite(w.origin[0]) || !std::isfinite(w.origin[1]))
        return out;
    double bottom = kDescent, top = kDefaultTop;
    const auto chars = chars_of(w.text);
    if (std::any_of(chars.begin(), chars.end(), alphanumeric)) {
        top = std::any_of(chars.begin(), chars.end(), tall) ? kCapHeight : kXHeight;
        bottom = std::any_of(chars.begin(), chars.end(), descender) ? kDescent : 0;
    }
    // For "Day" in a box 12 high the span is 0.718 + 0.21 = 0.928, so d is 12.93, and the baseline
    // is raised 0.21 * 12.93 = 2.72 above the origin to leave room for the descender.
    const double c = w.v[0] / (top - bottom), d = w.v[1] / (top - bottom);
    out.m = {w.u[0] / width, w.u[1] / width, c, d, w.origin[0] - bottom * c, w.origin[1] - bottom * d};
    out.along = lu;
    out.drawn = true;
    return out;
}

// Takes a copy because nth_element reorders it. For an even count, the largest value before mid is
// the lower middle one: {9, 12, 14, 20} gives (12 + 14) / 2 = 13.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    const std::size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + mid, v.end());
    if (v.size() % 2 == 1) return v[mid];
    const double upper = v[mid];
    return (*std::max_element(v.begin(), v.begin() + mid) + upper) / 2;
}

bool all_finite(const std::array<double, 6>& m) { return std::all_of(m.begin(), m.end(), finite); }

// The words of one line (all drawn): one size (the median of theirs) and
// one baseline (along the first word's direction, at the median offset of
// their baselines), each word keeping
// its place along the line and its length (shortened to end
// kMinWordGapShare sizes before the next word, see there); and the space
// after each word but the last, stretched over the gap to the next word (at
// least kMinSpaceShare of the size). Left as they are when a word's baseline lies
// more than kMaxLineSpread sizes off the line's, or anything comes out not
// finite.
void level_line(std::vector<Fitted>& line, std::vector<std::array<double, 6>>& spaces) {
    // Cleared first, so that each early return leaves the words untouched and no spaces to draw.
    spaces.clear();
    if (line.size() < 2) return;
    const auto& first = line.front().m;
    const double lu = std::hypot(first[0], first[1]), lv = std::hypot(first[2], first[3]);
    if (!(lu > 0) || !(lv > 0)) return;
    // Unit vectors along the first word's baseline and up its box; the other words are measured by
    // dot products with these from p0, so the first word is at 0 in both.
    const std::array<double, 2> u{first[0] / lu, first[1] / lu}, n{first[2] / lv, first[3] / lv};
    const std::array<double, 2> p0{first[4], first[5]};
    std::vector<double> sizes, along, across;
    for (const auto& w : line) {
        sizes.push_back(std::hypot(w.m[2], w.m[3]));
        const double dx = w.m[4] - p0[0], dy = w.m[5] - p0[1];
        along.push_back(dx * u[0] + dy * u[1]);
        across.push_back(dx * n[0] + dy * n[1]);
    }
    const double size = median(sizes);
    std::vector<double> offsets;
    for (std::size_t i = 0; i < line.size(); ++i) offsets.push_back(across[i]);
    // Baselines at heights 502.7, 497 and 501 have offsets 0, -5.7 and -1.7; the median -1.7 puts
    // the common baseline at 501.
    const double offset = median(offsets);
    // Words that do not lie along one line are left as they are.
    for (std::size_t i = 0; i < line.size(); ++i)
        if (!(std::abs(offsets[i] - offset) <= kMaxLineSpread * size)) return;
    // The page point at distance a along the levelled baseline.
    auto at = [&](double a) {
        return std::array<double, 2>{p0[0] + a * u[0] + offset * n[0], p0[1] + a * u[1] + offset * n[1]};
    };
    // Changes go into a copy, so a result that is not finite can return midway with line still
    // intact.
    std::vector<Fitted> out = line;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto p = at(along[i]);
        // Only the height vector and position are replaced; a and b keep the word's own length and
        // direction.
        out[i].m[2] = size * n[0], out[i].m[3] = size * n[1], out[i].m[4] = p[0], out[i].m[5] = p[1];
        if (!all_finite(out[i].m)) return;
    }
    std::vector<std::array<double, 6>> gaps;
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
        // A word running up to (or into) the next is written shorter.
        const double room = along[i + 1] - kMinWordGapShare * size - along[i];
        if (room < out[i].along && out[i].along > 0) {
            // At size 14.8 the gap wanted is 2.2. A word 60 long whose neighbour begins 50 along
            // is cut to 47.8; with the neighbour only 10 along, it stops at the floor of 30 and
            // still overlaps.
            const double kept = std::max(room, kMinKeptLength * out[i].along);
            const double k = kept / out[i].along;
            out[i].m[0] *= k, out[i].m[1] *= k;
            out[i].along = kept;
            if (!all_finite(out[i].m)) return;
        }
        const double end = along[i] + out[i].along;
        // The gap is negative when a word held at its minimum length still overlaps the next, so
        // the floor keeps the space's width positive.
        const double gap = std::max(along[i + 1] - end, kMinSpaceShare * size);
        const auto p = at(end);
        // Scales a space kSpaceWidth wide to cover the gap exactly: a gap of 10 needs 10 / 0.278 =
        // 35.97.
        const double k = gap / kSpaceWidth;
        std::array<double, 6> m{k * u[0], k * u[1], size * n[0], size * n[1], p[0], p[1]};
        if (!all_finite(m)) return;
        gaps.push_back(m);
    }
    line = std::move(out);
    spaces = std::move(gaps);
}

}  // namespace

std::string text_layer(std::span<const PlacedWord> words, const TextPlan& plan) {
    std::string out = "/OCR BMC\nq\nBT\n3 Tr\n/DVHelv 1 Tf\n";
    std::string current = "DVHelv";
    std::vector<Fitted> line;
    std::vector<std::array<double, 6>> spaces;
    // Writes out the gathered words and empties the buffer. After level_line, spaces is either
    // empty or one shorter than line, so the index test below puts a space after each word but the
    // last.
    auto flush = [&] {
        level_line(line, spaces);
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (current != "DVHelv") {
                out += "/DVHelv 1 Tf ";
                current = "DVHelv";
            }
            const auto& m = line[i].m;
            matrix(out, m[0], m[1], m[2], m[3], m[4], m[5]);
            show(out, line[i].bytes);
            if (i < spaces.size()) {
                const auto& s = spaces[i];
                matrix(out, s[0], s[1], s[2], s[3], s[4], s[5]);
                out += "( ) Tj\n";
            }
        }
        line.clear();
        spaces.clear();
    };
    // The line the gathered words belong to (none gathered while `line` is empty).
    std::uint32_t line_of = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const PlacedWord& w = words[i];
        // Rows go by the word's index, so a word that is skipped still uses up its row.
        const auto runs = planned_runs(plan, i);
        if (!runs) {
            Fitted f = fit(w);
            if (!f.drawn) continue;
            // A word without a line number flushes both before and after itself, so it is never
            // levelled with others. line_of is compared only while words are gathered, as it means
            // nothing otherwise.
            if (!line.empty() && (!w.line.has_value() || *w.line != line_of)) flush();
            line.push_back(std::move(f));
            if (!w.line.has_value()) flush();
            else line_of = *w.line;
            continue;
        }
        // Gathered words must go out first to keep the output in word order. A planned word
        // therefore splits the line around it, even if its own box is then rejected.
        flush();
        const double width = runs->second;
        const double lu = std::hypot(w.u[0], w.u[1]), lv = std::hypot(w.v[0], w.v[1]);
        if (!(width > 0) || !(lv > 0 && std::isfinite(lv)) || !(lu > 0 && std::isfinite(lu)) ||
            !std::isfinite(w.origin[0]) || !std::isfinite(w.origin[1]))
            continue;
        // Planned glyphs use the default box whatever their letters, so the span is always 0.93: a
        // box 9.3 high gives d = 10 and a baseline raised by 2.1.
        const double bottom = kDescent, top = kDefaultTop;
        const double c = w.v[0] / (top - bottom), d = w.v[1] / (top - bottom);
        const double e = w.origin[0] - bottom * c, f = w.origin[1] - bottom * d;
        const double a = w.u[0] / width, b = w.u[1] / width;
        for (const auto& run : runs->first) {
            if (current != run.font) {
                out += fmt::format("/{} 1 Tf ", run.font);
                current = run.font;
            }
            // Tm replaces the matrix rather than adding to it, so each run needs its full
            // position. With u 175 long and a total of 1.75, a run at offset 1 starts 100 along.
            matrix(out, a, b, c, d, e + run.offset * w.u[0] / width, run.offset * w.u[1] / width + f);
            show(out, run.codes);
        }
    }
    // Without this the last line gathered would be lost.
    flush();
    out += kTrailer;
    return out;
}

std::string visible_text_layer_at(std::span<const PlacedWord> words, const TextPlan& plan, std::size_t first_row) {
    std::string out = "/OCR BMC\nq\nBT\n0 Tr\n/DVHelv 1 Tf\n";
    std::string current = "DVHelv";
    double size = 1;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const PlacedWord& w = words[i];
        const double lu = std::hypot(w.u[0], w.u[1]), lv = std::hypot(w.v[0], w.v[1]);
        if (!(lv > 0 && std::isfinite(lv)) || !(lu > 0 && std::isfinite(lu))) continue;
        // The matrix carries direction only; the size goes into Tf and the stretch into Tz.
        const double vx = w.v[0] / lv, vy = w.v[1] / lv, ux = w.u[0] / lu, uy = w.u[1] / lu;
        if (!std::isfinite(vx) || !std::isfinite(ux) || !std::isfinite(w.origin[0]) || !std::isfinite(w.origin[1]))
            continue;
        const double height = lv / kVisibleHeight;
        // first_row shifts the lookup to this page's part of the plan; skipped words keep their
        // rows here too.
        const auto runs = planned_runs(plan, first_row + i);
        std::vector<std::uint8_t> bytes;
        double natural = 0;
        if (runs) {
            natural = runs->second * height;
        } else {
            bytes = dovel_fonts::win_ansi(w.text);
            natural = helvetica_width(bytes) * height;
        }
        // Guards the division below, and drops words with no width before any operator is written
        // for them.
        if (!(natural > 0)) continue;
        // Tz is a percentage: a box 50 long around text naturally 40 wide gives 125. The floor of
        // 1 keeps a very narrow box from rounding to a scale of 0. It is written for each word
        // because it stays in force until changed.
        out += fmt::format("{} Tz ", num(std::max(lu / natural * 100, 1.0)));
        // kDescent is negative, so this moves the baseline up the box: by 2.1 at size 10.
        const double x = w.origin[0] + vx * -kDescent * height, y = w.origin[1] + vy * -kDescent * height;
        if (!runs) {
            // An exact comparison is enough: sizes that differ by rounding only cost an extra Tf.
            if (current != "DVHelv" || size != height) {
                out += fmt::format("/DVHelv {} Tf ", num(height));
                current = "DVHelv";
                size = height;
            }
            matrix(out, ux, uy, vx, vy, x, y);
            show(out, bytes);
            continue;
        }
        const double total = runs->second;
        for (const auto& run : runs->first) {
            if (current != run.font || size != height) {
                out += fmt::format("/{} {} Tf ", run.font, num(height));
                current = run.font;
                size = height;
            }
            // The offset is taken as a share of the total and applied to the box edge, which
            // already includes the Tz stretch: offset 1 of 1.75 on an edge of 17.5 lands at 10.
            matrix(out, ux, uy, vx, vy, w.u[0] * (run.offset / total) + x, (run.offset / total) * w.u[1] + y);
            show(out, run.codes);
        }
    }
    out += kTrailer;
    return out;
}

}  // namespace dovel_ocr
