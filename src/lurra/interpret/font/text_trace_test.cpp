// Text showing against independent tools on the corpus pages of basic, text,
// fonts, text-rtl-cjk and encrypted (manifest passwords) that draw no form,
// no optional content and have no /Annots, the first pages of each file:
// - every glyph's pen position in page space (the recording device's
//   current transform applied to the glyph origin) against `mutool trace`'s,
//   as multisets per page within 0.05 pt: at least 99% of glyphs;
// - the Unicode text of the glyphs matched so (Type 3 glyphs aside) equals
//   mutool's for at least 98%, the others listed by font;
// - the glyph texts as characters (NFKC, no white space) against the page's
//   `pdftotext`: median F1 at least 0.98 on basic, text and fonts, 0.95 on
//   text-rtl-cjk (a few listed files where pdftotext reads the text
//   otherwise than mutool and we do are left out).
// Sharded; each skips without the corpus or the tools.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <fmt/format.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <iostream>
#include <map>
#include <sstream>

#include "lurra/interpret/interpret/page_driver.h"
#include "lurra/interpret/mutool_trace_test_util.h"
#include "lurra/interpret/recording_device.h"
#include "lurra/syntax/page/content_reader.h"
#include "lurra/syntax/pdf.h"
#include "testing/corpus.h"

namespace lurra_interpret::font {
namespace text_trace_test {
namespace {

using device::RecordedCall;
using mutool_trace::attr;
using mutool_trace::numbers;
namespace obj = lurra_syntax::object;

// The number of test instances; instance i takes rows i, i + 4, i + 8 and so on, so each row is
// checked by one instance.
constexpr std::size_t kShards = 4;
constexpr std::size_t kPagesPerFile = 3;
constexpr double kTolerance = 0.05;
// Wider than the position tolerance, so that a glyph slightly out of place still finds its partner
// and has its text compared.
constexpr double kTextTolerance = 0.5;
// Limit for one file, in seconds as cpu_seconds measures them.
constexpr double kFileCpuSeconds = 30.0;

// Processor time of the calling thread. Time spent waiting for mutool or pdftotext does not count,
// so slow tools cannot use up a file's limit.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// One glyph of either side, at its origin in page space. `font` is filled from mutool's trace
// alone and `type3` from our recording alone, so compare takes each from the side that has it.
struct Pen {
    double x = 0, y = 0;
    std::string text;  // UTF-8
    std::string font;
    bool type3 = false;
    bool text_known = true;
};

// Our glyphs: a draw repeating the previous one in another mode (the stroke
// of a fill and stroke) counts once.
std::vector<Pen> our_pens(const device::RecordingDevice& dev) {
    std::vector<Pen> out;
    const RecordedCall* prev = nullptr;
    for (const auto& c : dev.calls()) {
        if (c.op != RecordedCall::Op::DrawGlyph) continue;
        // The mode must differ: the same glyph filled twice at one place is two draws and counts
        // twice. `prev` stays at the first draw when a repeat is skipped. The transforms can be
        // compared exactly, as a repeat is recorded with the same matrices.
        if (prev && prev->glyph_mode != c.glyph_mode && prev->glyph_code == c.glyph_code && prev->transform == c.transform &&
            prev->ctm == c.ctm)
            continue;
        prev = &c;
        // Elements 4 and 5 of the matrix are its translation, the glyph's origin; the current
        // transform takes that to page space.
        const types::Point p = c.ctm.apply({c.transform.m[4], c.transform.m[5]});
        out.push_back({p.x, p.y, c.glyph_text ? mutool_trace::utf8(*c.glyph_text) : std::string(), {}, c.type3_glyph,
                       c.glyph_text.has_value()});
    }
    return out;
}

// mutool's glyphs: each text element's <g> in order; an element of another
// kind repeating the previous one's glyphs (fill then stroke, fill then
// clip) counts once;
// a <g> without a glyph continues the previous one's text.
std::vector<Pen> their_pens(const std::string& trace) {
    std::vector<Pen> out;
    std::vector<Pen> element, previous;
    // These carry over from line to line: a glyph line has neither matrix nor font of its own and
    // uses those of the latest text element and span.
    std::string kind, previous_kind;
    types::Affine ctm;
    std::string font;
    std::istringstream in(trace);
    // Exact comparison of doubles is enough, since equal printed numbers under equal matrices give
    // equal results.
    auto same = [](const std::vector<Pen>& a, const std::vector<Pen>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].text != b[i].text) return false;
        return true;
    };
    for (std::string line; std::getline(in, line);) {
        // The trace is read line by line, not as an XML tree: a tag is recognised only at the
        // start of a line, after its indentation.
        const auto first = line.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        const std::string tag = line.substr(first);
        static const char* const kTexts[] = {"fill_text", "stroke_text", "clip_text", "clip_stroke_text",
                                             "ignore_text"};
        bool open = false, close = false;
        for (const char* t : kTexts) {
            // The space after the name keeps a longer tag name from matching. The closing tag has
            // no attributes, hence no space in its pattern.
            if (tag.rfind(std::string("<") + t + " ", 0) == 0) {
                open = true;
                kind = t;
            }
            close = close || tag.rfind(std::string("</") + t, 0) == 0;
        }
        if (open) {
            element.clear();
            const auto m = numbers(attr(tag, "transform"));
            if (m.size() == 6) ctm = types::Affine{{m[0], m[1], m[2], m[3], m[4], m[5]}};
            if (tag.find("/>") != std::string::npos) open = false;
            continue;
        }
        if (close) {
            // Two elements of the same kind are both kept even when equal, as they are separate
            // draws. `previous` is replaced even when the element is dropped, so in a run of fill,
            // stroke and clip the clip is compared with the stroke and dropped too.
            if (kind == previous_kind || !same(element, previous)) out.insert(out.end(), element.begin(), element.end());
            previous = std::move(element);
            previous_kind = kind;
            // A moved-from vector has unspecified contents; clearing it makes it surely empty for
            // the next element.
            element.clear();
            continue;
        }
        if (tag.rfind("<span", 0) == 0) font = attr(tag, "font");
        if (tag.rfind("<g ", 0) != 0) continue;
        const std::string glyph = attr(tag, "glyph");
        const std::string text = mutool_trace::xml_unescape(attr(tag, "unicode"));
        // A glyph with the text "f" followed by one numbered -1 with "i" becomes a single pen "fi"
        // at the first one's place. At the start of an element there is no pen to extend, so such
        // a line makes its own.
        if ((glyph.empty() || glyph == "-1") && !element.empty()) {
            element.back().text += text;
            continue;
        }
        const auto p = ctm.apply({std::atof(attr(tag, "x").c_str()), std::atof(attr(tag, "y").c_str())});
        element.push_back({p.x, p.y, text, font, false, true});
    }
    return out;
}

// `matched` includes Type 3 glyphs while `unicode_compared` leaves them out, so the two can
// differ.
struct PageResult {
    std::size_t ours = 0, theirs = 0, matched = 0;
    std::size_t unicode_compared = 0, unicode_equal = 0;
    std::map<std::string, std::size_t> unicode_off;  // by font
    std::vector<std::string> examples;
};

// Pairs the glyphs one to one and greedily: each of ours, in order, takes the best of mutool's
// still free within `tol`.
PageResult compare(const std::vector<Pen>& a, std::vector<Pen> b, double tol) {
    PageResult r;
    r.ours = a.size();
    r.theirs = b.size();
    std::multimap<std::pair<long, long>, std::size_t> cells;
    // Cells are as wide as the tolerance, so a partner lies in the same cell or a neighbouring
    // one, and the nine cells searched below are enough. With 0.05, x = 1.02 falls in cell 20 and
    // a partner at 1.06 in cell 21. floor, unlike a plain cast, keeps the cells even below zero.
    auto cell = [tol](double v) { return static_cast<long>(std::floor(v / tol)); };
    for (std::size_t i = 0; i < b.size(); ++i) cells.emplace(std::pair{cell(b[i].x), cell(b[i].y)}, i);
    std::vector<bool> used(b.size());
    for (const Pen& p : a) {
        std::optional<std::size_t> best;
        for (long dx = -1; dx <= 1; ++dx)
            for (long dy = -1; dy <= 1; ++dy) {
                auto [lo, hi] = cells.equal_range({cell(p.x) + dx, cell(p.y) + dy});
                for (auto it = lo; it != hi; ++it) {
                    const Pen& q = b[it->second];
                    // The tolerance holds for x and y separately, so it spans a square, not a
                    // circle.
                    if (used[it->second] || std::abs(q.x - p.x) > tol || std::abs(q.y - p.y) > tol) continue;
                    // The nearest; of glyphs at one spot, the one with the same text.
                    const double d = std::hypot(q.x - p.x, q.y - p.y);
                    const double bd = best ? std::hypot(b[*best].x - p.x, b[*best].y - p.y) : 1e300;
                    // Distances within 0.001 count as equal, and then the text decides. If "A" and
                    // "B" lie at one spot and ours is "B", "A" is taken first and "B" replaces it.
                    // The 1e300 above lets the first candidate win.
                    if (d < bd - 1e-3 || (std::abs(d - bd) <= 1e-3 && q.text == p.text)) best = it->second;
                }
            }
        if (!best) {
            // Unmatched glyphs are noted just when the debugging variable is set. check_file lists
            // the examples of the wider comparison, so those printed had no free partner within
            // 0.5 pt.
            if (std::getenv("DOVEL_TEXT_TRACE_DEBUG") && r.examples.size() < 12)
                r.examples.push_back(fmt::format("unmatched ours ({:.3f}, {:.3f}) \"{}\"", p.x, p.y, p.text));
            continue;
        }
        // A partner is used up, so a glyph drawn three times needs three in the trace.
        used[*best] = true;
        ++r.matched;
        if (p.type3) continue;
        ++r.unicode_compared;
        const Pen& q = b[*best];
        if (q.text == p.text) {
            ++r.unicode_equal;
        } else {
            // Counted under mutool's font name, since our pens carry none.
            ++r.unicode_off[q.font];
            if (r.examples.size() < 3)
                r.examples.push_back(fmt::format("{}: ours \"{}\" mutool \"{}\"", q.font, p.text, q.text));
        }
    }
    return r;
}

// Characters after NFKC, white space dropped.
std::map<UChar32, std::size_t> characters(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
    // NFKC makes different spellings of one text equal: the ligature U+FB01 becomes "f" and "i".
    // If ICU cannot supply the normalizer, the text is counted as it stands.
    icu::UnicodeString n = U_SUCCESS(status) ? nfkc->normalize(s, status) : s;
    std::map<UChar32, std::size_t> out;
    for (int32_t i = 0; i < n.length();) {
        const UChar32 c = n.char32At(i);
        // The index counts UTF-16 units, so a character beyond U+FFFF advances it by two.
        i += U16_LENGTH(c);
        // U+FFFD stands for an unreadable character, and fromUTF8 also puts it for malformed
        // bytes; it says nothing about which character was meant.
        if (u_isUWhiteSpace(c) || c == 0xFFFD) continue;
        ++out[c];
    }
    return out;
}

// Compares two multisets of characters, whatever their order. "aab" and "abb" share one a and one
// b, so the score is 2 * 2 / 6 = 0.67; missing and surplus characters both lower it.
double f1(const std::map<UChar32, std::size_t>& a, const std::map<UChar32, std::size_t>& b) {
    std::size_t na = 0, nb = 0, common = 0;
    for (auto& [c, n] : a) na += n;
    for (auto& [c, n] : b) {
        nb += n;
        if (auto it = a.find(c); it != a.end()) common += std::min(n, it->second);
    }
    // Two empty texts agree, and the division by zero is avoided.
    if (na + nb == 0) return 1;
    return 2.0 * static_cast<double>(common) / static_cast<double>(na + nb);
}

// Pages the checks cover: no form XObject, no optional content, no /Annots.
bool covered(const lurra_syntax::page::Page& page, const std::vector<std::uint8_t>& content) {
    if (page.dict().contains_key("Annots")) return false;
    using lurra_syntax::content::Kind;
    lurra_syntax::content::TypedIter it(content);
    while (const auto* ins = it.next()) {
        if (ins->kind == Kind::InvokeXObject) {
            // Only an XObject known to be an image passes. One that is not found or has no Subtype
            // excludes the page, as it cannot be told from a form.
            auto x = page.resources().get_x_object(ins->name->view());
            auto st = x ? x->dict.get<obj::Name>("Subtype") : std::nullopt;
            if (!st || !st->is("Image")) return false;
        }
        if (ins->kind == Kind::BeginMarkedContentWithProperties && ins->name->view() == "OC") return false;
    }
    return true;
}

// Whether a font of the page has widths in fractions of a unit: mutool
// keeps whole units, so its pen drifts from the exact one along a line.
bool fractional_widths(const lurra_syntax::page::Page& page, const std::vector<std::uint8_t>& content) {
    using lurra_syntax::content::Kind;
    lurra_syntax::content::TypedIter it(content);
    while (const auto* ins = it.next()) {
        // Looks at the fonts the content selects, not at all those in the resources. A Type 3
        // matrix is judged by its raw bytes: "0.001 0 0 0.001 0 0" holds ".001 " and passes, "0.01
        // 0 0 0.01 0 0" does not and marks the page.
        if (ins->kind != Kind::SetTextFont) continue;
        auto f = page.resources().get_font(ins->name->view());
        if (!f) continue;
        if (mutool_trace::has_fractional_widths(*f)) return true;
        // Type 3 widths are scaled by the font matrix.
        if (auto m = f->get<obj::Array>("FontMatrix"))
            if (std::string_view(reinterpret_cast<const char*>(m->content.data()), m->content.size()).find(".001 ") ==
                std::string_view::npos)
                return true;
    }
    return false;
}

// Sums over one shard. `ours`, `theirs` and `matched` leave out pages with fractional widths and
// those where mutool deviates, while `uc` and `ue` leave out just the latter. The fractional
// counts are printed but not asserted.
struct Tally {
    std::size_t pages = 0, ours = 0, theirs = 0, matched = 0, uc = 0, ue = 0;
    std::size_t fractional_pages = 0, fractional_glyphs = 0, fractional_matched = 0, s22pdf_pages = 0;
    std::map<std::string, std::vector<double>> f1_by_folder;
    std::map<std::string, std::size_t> unicode_off;
    std::vector<std::string> listed;
};

// Files whose text pdftotext reads otherwise than mutool and we do, and why;
// their pages are listed but left out of the character medians.
std::optional<std::string_view> pdftotext_differs(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> files[] = {
        {"fonts/pdfjs_simpletype3font.pdf",
         "its Type 3 glyph named triangle is the letter b of its code to pdftotext, \u25B3 to mutool and us"},
        {"text-rtl-cjk/pdfjs_XiaoBiaoSong.pdf",
         "its simple fonts named in GBK show GBK strings, which pdftotext reads byte by byte as Latin-1"},
    };
    // The match is exact, against the manifest's path with its folder. The cause returned is
    // printed beside the score.
    for (const auto& [file, cause] : files)
        if (file == path) return cause;
    return std::nullopt;
}

// Adds one file's first pages to the tally. A file that cannot be read or opened returns early and
// is neither counted nor failed, so the rates speak for opened files alone.
void check_file(const dovel_testing::ManifestRow& row, Tally& t) {
    const auto path = row.path();
    const std::string folder = row.get("category");
    const auto password = dovel_testing::manifest_password(row.get("notes"));
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return;
    const std::string pw = password.value_or("");
    auto pdf = lurra_syntax::pdf::Pdf::new_with_password(
        std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)),
        lurra_syntax::byte_reader::Bytes(reinterpret_cast<const std::uint8_t*>(pw.data()), pw.size()));
    if (!pdf) return;
    const auto& doc = **pdf;
    const double start = cpu_seconds();
    for (std::size_t p = 0; p < doc.pages.len() && p < kPagesPerFile; ++p) {
        // Tested between pages: a long page runs to its end and the file stops before the next.
        // Pages done by then stay in the tally.
        if (cpu_seconds() - start > kFileCpuSeconds) {
            ADD_FAILURE() << path << ": over " << kFileCpuSeconds << " s of processor time";
            return;
        }
        const auto& page = doc.pages.get(p);
        std::vector<std::uint8_t> content;
        auto reader = page.content_reader();
        // The content is gathered whole first, because covered, the interpreter and
        // fractional_widths each walk it from the start.
        while (reader.read_into(content, 1 << 20) != 0) {
        }
        if (!covered(page, content)) continue;
        std::vector<std::string> trace_args{"mutool", "trace"};
        if (password) trace_args.insert(trace_args.end(), {"-p", *password});
        // Both tools count pages from 1, our index from 0.
        trace_args.insert(trace_args.end(), {path.string(), std::to_string(p + 1)});
        const auto trace = dovel_testing::run_tool(trace_args, "", 60);
        if (trace.exit_code != 0) continue;
        // compare works on bare coordinates, so ours must be in the page space that mutool prints.
        // The page's initial transform is the context's first matrix and so enters the recorded
        // ones.
        const auto m = page.initial_transform(true);
        const auto [w, h] = page.render_dimensions();
        context::Context ctx = context::Context::new_page(types::Affine{m}, types::Rect{0, 0, w, h},
                                                          cache::InterpreterCache(), &doc.xref,
                                                          interpret::InterpreterSettings());
        device::RecordingDevice dev;
        interpret::interpret_page_content(content, 0, page.resources(), ctx, dev);
        const auto ours = our_pens(dev);
        const auto theirs = their_pens(trace.out);
        // A page without glyphs on either side has nothing to compare. If only one side has glyphs
        // the page goes on, and they count as unmatched.
        if (ours.empty() && theirs.empty()) continue;
        // Positions within 0.05 pt; text of the glyphs paired within 0.5 pt.
        const PageResult r = compare(ours, theirs, kTolerance);
        // From this wider pairing only the text counts and examples are used; the position counts
        // come from `r`.
        const PageResult u = compare(ours, theirs, kTextTolerance);
        if (const char* dump = std::getenv("DOVEL_TEXT_TRACE_DUMP")) {
            FILE* f = std::fopen(dump, "w");
            for (const auto& q : ours) std::fprintf(f, "ours %.4f %.4f %s\n", q.x, q.y, q.text.c_str());
            for (const auto& q : theirs) std::fprintf(f, "theirs %.4f %.4f %s\n", q.x, q.y, q.text.c_str());
            std::fclose(f);
        }
        ++t.pages;
        // mutool can report such trouble and still exit with 0, so its error output decides. The
        // page is then left out of the position and Unicode counts but still compared with
        // pdftotext.
        const bool tool_deviates = trace.err.find("S22PDF") != std::string::npos || trace.err.find("error:") != std::string::npos;
        if (tool_deviates) {
            // mutool reads the simple TrueType fonts of such files as
            // two-byte Chinese encodings, against their dictionaries, or
            // could not load a font and shows another.
            ++t.s22pdf_pages;
        } else if (fractional_widths(page, content)) {
            ++t.fractional_pages;
            // The larger count is the base, so a glyph missing on either side lowers the rate.
            t.fractional_glyphs += std::max(r.ours, r.theirs);
            t.fractional_matched += r.matched;
        } else {
            t.ours += r.ours;
            t.theirs += r.theirs;
            t.matched += r.matched;
            // With 100 glyphs of ours, 102 of mutool's and 100 matched, the page is listed
            // although all of ours found a partner.
            if (r.matched < std::max(r.ours, r.theirs))
                t.listed.push_back(fmt::format("{} p{}: {} glyphs, mutool {}, {} at the same place", row.get("path"),
                                               p + 1, r.ours, r.theirs, r.matched));
        }
        // Pages with fractional widths take part here: the wider pairing allows for a drift of up
        // to half a point.
        if (!tool_deviates) {
            t.uc += u.unicode_compared;
            t.ue += u.unicode_equal;
            for (auto& [f, n] : u.unicode_off) t.unicode_off[row.get("path") + " " + f] += n;
            for (const auto& e : u.examples) t.listed.push_back(fmt::format("{} p{}: {}", row.get("path"), p + 1, e));
        }
        // Characters against pdftotext.
        std::vector<std::string> args{"pdftotext", "-q", "-enc", "UTF-8", "-f", std::to_string(p + 1), "-l",
                                      std::to_string(p + 1)};
        // Given as owner and as user password, so it opens the file whichever of the two it is.
        if (password) args.insert(args.end(), {"-opw", *password, "-upw", *password});
        args.insert(args.end(), {path.string(), "-"});
        const auto text = dovel_testing::run_tool(args, "", 60);
        if (text.exit_code != 0) continue;
        std::string mine;
        // Joined in drawing order before normalizing, so a letter and a combining mark drawn as
        // adjacent glyphs can compose. Otherwise the order has no effect, as only counts are
        // compared.
        for (const auto& pen : ours) mine += pen.text;
        const auto a = characters(mine), b = characters(text.out);
        if (a.empty() && b.empty()) continue;
        const double score = f1(a, b);
        if (const auto cause = pdftotext_differs(row.get("path"))) {
            t.listed.push_back(fmt::format("{} p{}: characters F1 {:.3f} against pdftotext, not counted: {}",
                                           row.get("path"), p + 1, score, *cause));
            continue;
        }
        t.f1_by_folder[folder].push_back(score);
        // This limit is for listing only: a page at 0.93 enters the median without a line of its
        // own.
        if (score < 0.9) t.listed.push_back(fmt::format("{} p{}: characters F1 {:.3f} against pdftotext", row.get("path"), p + 1, score));
    }
}

class TextTrace : public ::testing::TestWithParam<std::size_t> {};

TEST_P(TextTrace, PenPositionsTextAndCharactersMatchTheTools) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("mutool") || !dovel_testing::have_tool("pdftotext"))
        GTEST_SKIP() << "mutool (mupdf-tools) or pdftotext (poppler-utils) is not installed";
    std::vector<dovel_testing::ManifestRow> rows;
    for (const auto& row : dovel_testing::read_manifest()) {
        const std::string cat = row.get("category");
        // A category added here is also held to the 0.98 median at the end, unless it gets a case
        // of its own there. Filtering comes before sharding, so the shards share the kept rows
        // evenly.
        if (cat != "basic" && cat != "text" && cat != "fonts" && cat != "text-rtl-cjk" && cat != "encrypted") continue;
        if (row.path().extension() != ".pdf") continue;
        rows.push_back(row);
    }
    Tally t;
    // The variable holds a part of a path: only files containing it are checked, each still in its
    // usual shard. Its presence also turns on the unmatched examples in compare.
    const char* only = std::getenv("DOVEL_TEXT_TRACE_DEBUG");
    for (std::size_t i = GetParam(); i < rows.size(); i += kShards)
        if (!only || rows[i].get("path").find(only) != std::string::npos) check_file(rows[i], t);
    // The inner maximum with 1 avoids a division by zero when a shard has compared nothing.
    std::cout << fmt::format("[ shard {} ] {} pages: {} glyphs, mutool {}, {} at the same place ({:.2f}%); "
                             "Unicode {} of {} equal ({:.2f}%)\n",
                             GetParam(), t.pages, t.ours, t.theirs, t.matched,
                             100.0 * t.matched / std::max<std::size_t>(1, std::max(t.ours, t.theirs)), t.ue, t.uc,
                             100.0 * t.ue / std::max<std::size_t>(1, t.uc));
    std::cout << fmt::format("  pages with fractional widths (mutool rounds them; positions not counted): {}, "
                             "{} of {} glyphs within 0.05 pt\n",
                             t.fractional_pages, t.fractional_matched, t.fractional_glyphs);
    std::cout << fmt::format("  pages where mutool reports an error or its S22PDF workaround (not counted): {}\n", t.s22pdf_pages);
    for (auto& [f, n] : t.unicode_off) std::cout << "  Unicode differs " << f << ": " << n << "\n";
    for (auto& l : t.listed) std::cout << "    " << l << "\n";
    for (auto& [folder, scores] : t.f1_by_folder) {
        std::sort(scores.begin(), scores.end());
        // For an even number of pages this is the upper of the two middle scores: index 2 of 4. A
        // folder enters the map with its first score, so the list is not empty.
        const double median = scores[scores.size() / 2];
        std::cout << fmt::format("  {}: {} pages, median characters F1 {:.4f}\n", folder, scores.size(), median);
        if (folder == "text-rtl-cjk") {
            EXPECT_GE(median, 0.95) << folder;
        } else if (folder != "encrypted") {
            // The encrypted folder's median is printed above but held to no limit.
            EXPECT_GE(median, 0.98) << folder;
        }
    }
    // Whole-number form of "at least 99%": 990 of 1000 gives 99000 on both sides and passes, 989
    // fails. A shard without counted pages compares 0 with 0 and passes.
    EXPECT_GE(t.matched * 100, std::max(t.ours, t.theirs) * 99);
    EXPECT_GE(t.ue * 100, t.uc * 98);
}

// The end of the range is excluded, so the instances are numbered 0 to 3, the starting rows of the
// loop above.
INSTANTIATE_TEST_SUITE_P(Corpus, TextTrace, ::testing::Range<std::size_t>(0, kShards));

}  // namespace
}  // namespace text_trace_test
}  // namespace lurra_interpret::font
