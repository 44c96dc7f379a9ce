// Page marks on real files: 100 files of basic, text, images and large
// (every file whose notes name a /Rotate among them). On each file that
// opens: a header "Page <<1>> of <<n>>" and a diagonal DRAFT watermark on
// every page, saved (qpdf --check; on every page pdftotext -bbox finds the
// header's words in the top band of the displayed page and mutool the
// watermark's line around its centre); both removed, saved, and every page's content decodes
// to the original's; a light yellow background behind every page, saved
// (qpdf --check; pdftoppm shows the yellow where the original page showed
// white on pages without a picture backdrop, and the picture backdrops
// unchanged); backgrounds removed, saved, content and images equal to the
// original's; printer marks with room made, saved (qpdf --check; pdfinfo
// shows the boxes grown to hold the marks and the trim box unchanged;
// pdftoppm draws nothing new inside the trim box). Every page is read and
// drawn.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <numeric>
#include <set>
#include <sstream>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "edit/apply.h"
#include "edit/backdrop.h"
#include "edit/place.h"
#include "edit/printer_marks.h"
#include "model/document_source.h"
#include "testing/corpus.h"
#include "testing/pixel_compare.h"

namespace dovel_edit {
namespace {

using dovel_cos::document::Document;
using dovel_testing::run_tool;
namespace fs = std::filesystem;

constexpr int kMarkShards = 8;
constexpr std::size_t kMarkFiles = 100;
// The watermark's centre lies this close to the displayed page's.
constexpr double kCentreSlack = 5;
constexpr int kMarkPeerSeconds = 60;
// Share of the originally white pixels that must show the background.
constexpr double kWhiteShown = 0.95;

struct MarkInput {
    fs::path path;
    std::string name;
};

std::vector<MarkInput> mark_inputs() {
    std::vector<MarkInput> rotated, rest;
    for (const auto& row : dovel_testing::read_manifest()) {
        if (row.path().extension() != ".pdf") continue;
        const std::string cat = row.get("category");
        const bool rotate = row.get("notes").find("/Rotate") != std::string::npos;
        MarkInput in{row.path(), row.get("path")};
        if (rotate) rotated.push_back(in);
        else if (cat == "basic" || cat == "text" || cat == "images" || cat == "large") rest.push_back(in);
    }
    auto by_name = [](const MarkInput& a, const MarkInput& b) { return a.name < b.name; };
    std::sort(rest.begin(), rest.end(), by_name);
    std::vector<MarkInput> out = rotated;
    const std::size_t wanted = kMarkFiles - std::min(kMarkFiles, rotated.size());
    for (std::size_t k = 0; k < wanted && !rest.empty(); ++k) out.push_back(rest[k * rest.size() / wanted]);
    std::sort(out.begin(), out.end(), by_name);
    out.erase(std::unique(out.begin(), out.end(), [](const MarkInput& a, const MarkInput& b) { return a.name == b.name; }),
              out.end());
    return out;
}

std::string page_content(Document& doc, const dovel_model::Page& page) {
    std::string out;
    for (const auto& item : place::contents(doc, page.reference)) {
        auto target = doc.resolve(item);
        const auto* s = target ? target->as_stream() : nullptr;
        if (!s) {
            out += "<not a stream>";
            continue;
        }
        auto bytes = doc.decoding_view(*s).decoded();
        out += bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<undecodable>");
        out += '\n';
    }
    return out;
}

bool save(const Document& doc, const fs::path& to) {
    auto out = dovel_cos::writer::write_full(doc, dovel_cos::writer::WriteOptions{});
    return out && dovel_testing::write_file(to, out->data(), out->size());
}

bool qpdf_clean(const fs::path& file) {
    const auto r = run_tool({"qpdf", "--check", file.string()}, "", kMarkPeerSeconds);
    return r.exit_code == 0;
}

// Every page of a file drawn by pdftoppm at 50 dpi, its crop box (the page
// as shown), in page order; an empty list when it can't draw the file.
std::vector<std::optional<dovel_testing::pixels::Image>> drawn_pages(const fs::path& file, std::size_t pages) {
    const fs::path prefix = file.parent_path() / (file.stem().string() + "-drawn");
    const auto r =
        run_tool({"pdftoppm", "-cropbox", "-r", "50", file.string(), prefix.string()}, "", 4 * kMarkPeerSeconds);
    std::vector<std::optional<dovel_testing::pixels::Image>> out(pages);
    std::vector<fs::path> made;
    for (const auto& e : fs::directory_iterator(file.parent_path()))
        if (e.path().filename().string().starts_with(prefix.filename().string() + "-")) made.push_back(e.path());
    // pdftoppm numbers the files with as many digits as the last page has.
    std::sort(made.begin(), made.end());
    if (r.exit_code == 0 && made.size() == pages) {
        for (std::size_t p = 0; p < pages; ++p) {
            if (auto bytes = dovel_testing::read_file(made[p])) {
                out[p] = dovel_testing::pixels::read_pnm(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
            }
        }
    }
    for (const auto& m : made) fs::remove(m);
    return out;
}

std::string packed(const std::string& text) {
    std::string out;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) out += c;
    return out;
}

// Whether pdftotext or mutool reads the words on the page. Both read turned
// text, and text beside a page's own, in pieces interleaved with other
// words in their reading order; the words are looked for with white space
// dropped, and one of the two readers must give them whole.
bool shows(const fs::path& file, std::size_t page, const std::string& words) {
    const std::string n = std::to_string(page + 1);
    const std::string want = packed(words);
    if (packed(run_tool({"pdftotext", "-f", n, "-l", n, file.string(), "-"}, "", kMarkPeerSeconds).out).find(want) !=
        std::string::npos)
        return true;
    return packed(run_tool({"mutool", "draw", "-F", "txt", "-o", "-", file.string(), n}, "", kMarkPeerSeconds).out)
               .find(want) != std::string::npos;
}

// One word of pdftotext -bbox: its text and its box on the displayed page
// (origin at the top left, y down).
struct BoxWord {
    std::string text;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct BoxPage {
    double width = 0, height = 0;
    std::vector<BoxWord> words;
};

std::string unescaped_markup(std::string_view in) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '&') {
            out += in[i];
            continue;
        }
        static const std::pair<std::string_view, char> kEntities[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        bool done = false;
        for (const auto& [name, c] : kEntities) {
            if (in.substr(i, name.size()) == name) {
                out += c;
                i += name.size() - 1;
                done = true;
                break;
            }
        }
        if (!done) out += '&';
    }
    return out;
}

double markup_number(std::string_view tag, std::string_view key) {
    const std::string look = std::string(key) + "=\"";
    const auto at = tag.find(look);
    if (at == std::string_view::npos) return std::nan("");
    return std::strtod(std::string(tag.substr(at + look.size(), 32)).c_str(), nullptr);
}

// pdftotext -bbox of every page of a file; empty when it fails.
std::vector<BoxPage> bbox_pages(const fs::path& file) {
    const auto r = run_tool({"pdftotext", "-bbox", file.string(), "-"}, "", 4 * kMarkPeerSeconds);
    std::vector<BoxPage> out;
    if (r.exit_code != 0) return out;
    const std::string_view text = r.out;
    std::size_t at = 0;
    while ((at = text.find('<', at)) != std::string_view::npos) {
        const auto close = text.find('>', at);
        if (close == std::string_view::npos) break;
        const std::string_view tag = text.substr(at, close - at + 1);
        if (tag.starts_with("<page ")) {
            out.push_back({markup_number(tag, "width"), markup_number(tag, "height"), {}});
        } else if (tag.starts_with("<word ") && !out.empty()) {
            const auto end = text.find("</word>", close);
            if (end == std::string_view::npos) break;
            out.back().words.push_back({unescaped_markup(text.substr(close + 1, end - close - 1)),
                                        markup_number(tag, "xMin"), markup_number(tag, "yMin"),
                                        markup_number(tag, "xMax"), markup_number(tag, "yMax")});
            at = end;
            continue;
        }
        at = close;
    }
    return out;
}

// Where a marked page shows its header "Page i of N", judged by the words
// it has that the unmarked page hasn't: empty when the header lies in the
// top band, else what is wrong.
std::string header_misplaced(const BoxPage& before, const BoxPage& after, std::size_t page, std::size_t pages) {
    std::vector<bool> used(before.words.size());
    std::vector<const BoxWord*> added;
    for (const BoxWord& w : after.words) {
        bool old = false;
        for (std::size_t k = 0; k < before.words.size() && !old; ++k) {
            const BoxWord& b = before.words[k];
            if (used[k] || b.text != w.text) continue;
            if (std::fabs(b.x0 - w.x0) < 0.5 && std::fabs(b.y0 - w.y0) < 0.5 && std::fabs(b.x1 - w.x1) < 0.5 &&
                std::fabs(b.y1 - w.y1) < 0.5)
                old = used[k] = true;
        }
        if (!old) added.push_back(&w);
    }
    // The header: the new words that spell it, in pdftotext's order.
    const std::string header = packed(fmt::format("Page {} of {}", page + 1, pages));
    std::string joined;
    std::vector<std::size_t> owner;  // per character of `joined`, its word
    for (std::size_t k = 0; k < added.size(); ++k) {
        for (char c : packed(added[k]->text)) {
            joined += c;
            owner.push_back(k);
        }
    }
    const auto found = joined.find(header);
    if (found == std::string::npos) return "no header among the new words";
    std::vector<bool> in_header(added.size());
    for (std::size_t c = found; c < found + header.size(); ++c) in_header[owner[c]] = true;
    const double band = std::min(after.height * 0.6, std::max(96.0, after.height * 0.15));
    for (std::size_t k = 0; k < added.size(); ++k) {
        if (in_header[k] && added[k]->y1 > band)
            return fmt::format("header word \"{}\" ends {:.1f} pt from the top, below the top band of {:.1f}",
                               added[k]->text, added[k]->y1, band);
    }
    return {};
}


// Where mutool's structured text (the displayed page, origin at the top
// left, y down) sets each page's DRAFT line: the visual centre of its
// capitals, halfway along the baseline from the first letter's origin to
// the end of the last one's advance and half the cap height (0.359 of the
// size in Helvetica) above it; with the page's size. pdftotext boxes turned
// text by its own quarter turns, mutool follows the line's direction.
struct DraftLine {
    double width = 0, height = 0;
    std::optional<std::array<double, 2>> centre;
};

std::vector<DraftLine> draft_lines(const fs::path& file) {
    const auto r = run_tool({"mutool", "draw", "-F", "stext", "-o", "-", file.string()}, "", 4 * kMarkPeerSeconds);
    std::vector<DraftLine> out;
    if (r.exit_code != 0) return out;
    const std::string_view text = r.out;
    const auto attribute = [](std::string_view tag, std::string_view key) {
        const std::string look = " " + std::string(key) + "=\"";
        const auto a = tag.find(look);
        if (a == std::string_view::npos) return std::string();
        const auto from = a + look.size();
        return std::string(tag.substr(from, tag.find('"', from) - from));
    };
    const auto numbers = [](const std::string& list) {
        std::vector<double> v;
        std::istringstream in(list);
        for (double d; in >> d;) v.push_back(d);
        return v;
    };
    struct Glyph {
        std::string c;
        double x = 0, y = 0, size = 0;
        std::vector<double> quad;
    };
    std::vector<Glyph> line;
    std::vector<double> dir;
    double size = 0;
    std::size_t at = 0;
    while ((at = text.find('<', at)) != std::string_view::npos) {
        const auto close = text.find('>', at);
        if (close == std::string_view::npos) break;
        const std::string_view tag = text.substr(at, close - at + 1);
        at = close;
        if (tag.starts_with("<page ")) {
            out.push_back({std::strtod(attribute(tag, "width").c_str(), nullptr),
                           std::strtod(attribute(tag, "height").c_str(), nullptr), std::nullopt});
        } else if (tag.starts_with("<line ")) {
            line.clear();
            dir = numbers(attribute(tag, "dir"));
        } else if (tag.starts_with("<font ")) {
            size = std::strtod(attribute(tag, "size").c_str(), nullptr);
        } else if (tag.starts_with("<char ")) {
            line.push_back({unescaped_markup(attribute(tag, "c")), std::strtod(attribute(tag, "x").c_str(), nullptr),
                            std::strtod(attribute(tag, "y").c_str(), nullptr), size, numbers(attribute(tag, "quad"))});
        } else if (tag.starts_with("</line") && !out.empty() && !out.back().centre && dir.size() == 2) {
            std::string chars;
            for (const Glyph& g : line) chars += g.c;
            const auto from = chars.find("DRAFT");
            if (from == std::string::npos || chars.size() != line.size()) continue;
            const Glyph& first = line[from];
            const Glyph& last = line[from + 4];
            if (last.quad.size() != 8) continue;
            // The quad runs upper left, upper right, lower left, lower right.
            const double end_x = last.x + (last.quad[2] - last.quad[0]);
            const double end_y = last.y + (last.quad[3] - last.quad[1]);
            const double up = 0.359 * first.size;
            out.back().centre = std::array<double, 2>{(first.x + end_x) / 2 + dir[1] * up,
                                                      (first.y + end_y) / 2 - dir[0] * up};
        }
    }
    return out;
}

// Empty when the page's DRAFT line is centred on the page within the
// slack (in the page's user space), else what is wrong. `unit` is the size
// of mutool's unit in points of the page's user space (mutool applies
// /UserUnit, pdftotext doesn't).
std::string watermark_misplaced(const DraftLine& page, double unit, double& worst) {
    if (!page.centre) return "no DRAFT line in mutool's text";
    const double dx = ((*page.centre)[0] - page.width / 2) / unit, dy = ((*page.centre)[1] - page.height / 2) / unit;
    worst = std::max({worst, std::fabs(dx), std::fabs(dy)});
    if (std::fabs(dx) > kCentreSlack || std::fabs(dy) > kCentreSlack)
        return fmt::format("the watermark's centre is ({:.1f}, {:.1f}) pt off the page's", dx, dy);
    return {};
}

// pdfinfo's boxes of the first pages: (page, box name) → x0 y0 x1 y1 as
// printed (two decimals), read back; (page, "rot") → the page's turn first.
std::map<std::pair<std::size_t, std::string>, std::array<double, 4>> boxes_of(const fs::path& file,
                                                                                   std::size_t pages) {
    std::map<std::pair<std::size_t, std::string>, std::array<double, 4>> out;
    const auto r = run_tool({"pdfinfo", "-f", "1", "-l", std::to_string(pages), "-box", file.string()}, "",
                            kMarkPeerSeconds);
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string page_word, box;
        std::size_t number = 0;
        std::array<double, 4> v{};
        if (!(words >> page_word >> number >> box) || page_word != "Page") continue;
        if (box == "rot:") {
            if (words >> v[0]) out[{number, "rot"}] = v;
            continue;
        }
        if (box.size() < 4 || box.substr(box.size() - 4) != "Box:") continue;
        if (!(words >> v[0] >> v[1] >> v[2] >> v[3])) continue;
        out[{number, box.substr(0, box.size() - 1)}] = v;
    }
    return out;
}

bool is_white(const std::uint8_t* p) { return p[0] == 255 && p[1] == 255 && p[2] == 255; }
bool is_yellow(const std::uint8_t* p) { return p[0] >= 247 && p[1] >= 247 && p[2] >= 196 && p[2] <= 212; }

struct Tally {
    std::size_t opened = 0, passed = 0;
    std::size_t white = 0, shown = 0;
    std::size_t header_placed = 0;     // pages whose header pdftotext -bbox finds in the top band
    std::size_t header_by_text = 0;    // pages where only the text readers find it
    std::size_t watermark_placed = 0;  // pages whose DRAFT line mutool finds centred
    double watermark_worst = 0;        // points between its centre and the page's, at most
    std::size_t trim_pixels = 0;
    std::vector<std::string> failures;
};

// Files excused from one check, with the cause.
const std::map<std::string, std::string> kMarksExcused = {};
// Files whose white pixels may keep their white under the background, with
// the cause.
const std::map<std::string, std::string> kShownExcused = {
    {"basic/pdflib_with_cropbox.pdf",
     "the page fills white boxes of its own (1 1 1 scn ... re f) over half of it: they hide the background as "
     "they hid the paper"},
    {"images/pdfbox_multitiff.pdf", "its white is the white of pictures smaller than the page, drawn over the background"},
    {"images/pdfbox_raw_image_demo.pdf", "white pixels of its 32 x 32 pictures, drawn over the background"},
    {"images/qpdf_nested-images.pdf", "its 242 white pixels belong to the pictures it draws"},
};
// Files whose header is read back but not in the top band, with the cause.
const std::map<std::string, std::string> kBandExcused = {
    {"images/pdfjs_issue5734.pdf",
     "a page 50 points high: the header's 36-point top margin puts its words 44 points down"},
};
// Files whose marks can't be read back as text, with the cause.
const std::map<std::string, std::string> kTextExcused = {
    {"images/pysample_imagemagick-images.pdf",
     "pages of 3.84 x 3.84 points: the header's margins put its text off the page"},
    {"images/pysample_imagemagick-ASCII85Decode.pdf",
     "a page of 3.84 x 3.84 points: the header's margins put its text off the page"},
};

// The part of a drawn page inside a box of the page, in pixels of the
// drawing at 50 dpi: the box in default user space, the page's crop box
// (what is drawn) and its turn. Pixels at the box's edges are left
// out, where the drawing's antialiasing touches both sides.
struct PixelRect {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // from the top left
};

PixelRect pixels_inside(const std::array<double, 4>& box, const std::array<double, 4>& crop, int rot) {
    const double k = 50.0 / 72.0;
    const double bx0 = box[0] - crop[0], bx1 = box[2] - crop[0];
    const double by0 = box[1] - crop[1], by1 = box[3] - crop[1];
    const double w = crop[2] - crop[0], h = crop[3] - crop[1];
    PixelRect r;
    switch (((rot % 360) + 360) % 360) {
        case 90:  // x' = y, y' = x
            r = {by0, bx0, by1, bx1};
            break;
        case 180:
            r = {w - bx1, by0, w - bx0, by1};
            break;
        case 270:
            r = {h - by1, w - bx1, h - by0, w - bx0};
            break;
        default:
            r = {bx0, h - by1, bx1, h - by0};
    }
    return {r.x0 * k + 2, r.y0 * k + 2, r.x1 * k - 2, r.y1 * k - 2};
}

void check_file(const MarkInput& in, const fs::path& dir, Tally& t) {
    auto bytes = dovel_testing::read_file(in.path);
    if (!bytes) return;
    auto opened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    if (!opened) return;
    Document original = std::move(*opened);
    const auto pages = dovel_model::pages(original);
    if (pages.empty()) return;
    ++t.opened;
    const bool peer_clean = qpdf_clean(in.path);
    std::vector<std::uint64_t> every(pages.size());
    std::iota(every.begin(), every.end(), 0);
    const std::size_t n = pages.size();
    std::vector<std::string> before(n);
    for (std::size_t p = 0; p < n; ++p) before[p] = page_content(original, pages[p]);
    const fs::path base = dir / "base.pdf";
    if (!save(original, base)) {
        t.failures.push_back(in.name + ": the unedited save failed");
        return;
    }
    auto fail = [&](std::string what) { t.failures.push_back(fmt::format("{}: {}", in.name, what)); };
    const auto base_drawn = drawn_pages(base, n);

    // Header, footer and watermark, then their removal.
    {
        Document work = original;
        dovel_edit::marks::HeaderFooter hf;
        hf.texts[1] = "Page <<1>> of <<n>>";
        dovel_edit::marks::Watermark wm;
        wm.text = "DRAFT";
        wm.opacity = 0.3;
        wm.rotation = 45;
        wm.color = {0.6, 0.6, 0.6};
        auto h = apply::add_header_footer(work, every, hf, false, {2026, 12, 28});
        auto w = h ? apply::add_watermark(work, every, wm, false) : std::expected<void, EditError>{};
        if (!h || !w) {
            if (kMarksExcused.contains(in.name)) return;
            return fail("marking refused: " + (h ? w.error().message() : h.error().message()));
        }
        const fs::path marked = dir / "marked.pdf";
        if (!save(work, marked)) return fail("the marked save failed");
        if (peer_clean && !qpdf_clean(marked)) return fail("qpdf --check fails on the marked file");
        if (!kTextExcused.contains(in.name)) {
            const auto was = bbox_pages(base), now = bbox_pages(marked);
            const auto lines = draft_lines(marked);
            for (std::size_t p = 0; p < n; ++p) {
                if (was.size() == n && now.size() == n) {
                    if (auto wrong = header_misplaced(was[p], now[p], p, n);
                        !wrong.empty() && !(kBandExcused.contains(in.name) && wrong.starts_with("header word"))) {
                        // Text beside the page's own can come out of
                        // pdftotext merged with its words; a header it
                        // doesn't spell is looked for by both readers.
                        if (wrong != "no header among the new words" ||
                            !shows(marked, p, fmt::format("Page {} of {}", p + 1, n)))
                            return fail(fmt::format("page {}: {}", p + 1, wrong));
                        ++t.header_by_text;
                    } else {
                        ++t.header_placed;
                    }
                } else if (!shows(marked, p, fmt::format("Page {} of {}", p + 1, n))) {
                    return fail(fmt::format("page {} shows no header", p + 1));
                } else {
                    ++t.header_by_text;
                }
                if (lines.size() == n) {
                    const double unit = now.size() == n && now[p].width > 0 ? lines[p].width / now[p].width : 1.0;
                    if (auto wrong = watermark_misplaced(lines[p], unit, t.watermark_worst); !wrong.empty())
                        return fail(fmt::format("page {}: {}", p + 1, wrong));
                    ++t.watermark_placed;
                } else if (!shows(marked, p, "DRAFT")) {
                    return fail(fmt::format("page {} shows no watermark", p + 1));
                }
            }
        }
        for (auto kind : {marks::MarkKind::HeaderFooter, marks::MarkKind::Watermark})
            if (auto r = apply::remove_marks(work, every, kind); !r || *r != n)
                return fail("the marks were not all removed");
        const auto now = dovel_model::pages(work);
        for (std::size_t p = 0; p < n; ++p)
            if (page_content(work, now[p]) != before[p])
                return fail(fmt::format("page {} content differs after removing the marks", p + 1));
    }

    // Background, then its removal.
    Document work = original;
    const auto kinds = backdrop::page_backdrops(original, every);
    dovel_edit::marks::Background bg;
    bg.color = {1, 1, 0.8};
    if (auto r = apply::add_background(work, every, bg, false); !r) return fail("background refused: " + r.error().message());
    std::size_t file_white = 0, file_shown = 0;
    const fs::path yellow = dir / "yellow.pdf";
    if (!save(work, yellow)) return fail("the background save failed");
    if (peer_clean && !qpdf_clean(yellow)) return fail("qpdf --check fails with the background");
    {
        const auto yellow_drawn = drawn_pages(yellow, n);
        for (std::size_t p = 0; p < n; ++p) {
            const auto& a = base_drawn[p];
            const auto& b = yellow_drawn[p];
            if (!a || !b) continue;  // pdftoppm can't draw this page
            if (a->width != b->width || a->height != b->height) return fail(fmt::format("page {} changed size", p + 1));
            if (kinds[p] == backdrop::Backdrop::Image) {
                if (a->rgb != b->rgb) return fail(fmt::format("page {} with a picture backdrop changed", p + 1));
                continue;
            }
            for (std::size_t i = 0; i + 2 < a->rgb.size(); i += 3) {
                if (!is_white(&a->rgb[i])) continue;
                ++file_white;
                file_shown += is_yellow(&b->rgb[i]);
            }
        }
    }
    if (kShownExcused.contains(in.name) && file_white > 0)
        std::printf("excused %s: background on %.4f of %zu white pixels\n", in.name.c_str(),
                    static_cast<double>(file_shown) / static_cast<double>(file_white), file_white);
    if (file_white > 0 && !kShownExcused.contains(in.name) &&
        static_cast<double>(file_shown) < kWhiteShown * static_cast<double>(file_white))
        return fail(fmt::format("the background shows on {:.4f} of the {} white pixels",
                                static_cast<double>(file_shown) / static_cast<double>(file_white), file_white));
    auto removed = apply::remove_marks(work, every, marks::MarkKind::Background);
    if (!removed || *removed != n) return fail("the backgrounds were not all removed");
    const auto now = dovel_model::pages(work);
    for (std::size_t p = 0; p < n; ++p)
        if (page_content(work, now[p]) != before[p])
            return fail(fmt::format("page {} content differs after removing the background", p + 1));
    if (!kShownExcused.contains(in.name)) {
        t.white += file_white;
        t.shown += file_shown;
    }
    if (!backdrop::backdrops_left_off(work).empty()) return fail("backdrops left off after the removal");
    const fs::path back = dir / "back.pdf";
    if (!save(work, back)) return fail("the save after removal failed");
    if (peer_clean && !qpdf_clean(back)) return fail("qpdf --check fails after the removal");
    {
        const auto back_drawn = drawn_pages(back, n);
        for (std::size_t p = 0; p < n; ++p) {
            const auto& a = base_drawn[p];
            const auto& b = back_drawn[p];
            if (a && b && a->rgb != b->rgb) return fail(fmt::format("page {} draws differently after the removal", p + 1));
        }
    }

    // Printer marks with room made: pdfinfo shows the boxes grown to hold
    // them and the trim box where it was, and nothing new is drawn inside
    // the trim box.
    Document marked = original;
    printer_marks::PrinterMarks pm;
    pm.make_room = 36;
    pm.label = in.name;
    if (auto r = printer_marks::add_printer_marks(marked, every, pm, true); !r)
        return fail("printer marks refused: " + r.error().message());
    const fs::path with_marks = dir / "printer.pdf";
    if (!save(marked, with_marks)) return fail("the printer-marks save failed");
    if (peer_clean && !qpdf_clean(with_marks)) return fail("qpdf --check fails with printer marks");
    const auto was = boxes_of(base, n), now_boxes = boxes_of(with_marks, n);
    const auto marks_drawn = drawn_pages(with_marks, n);
    // The marks taken off again: the page drawn on the same grid, so
    // anything that differs inside the trim box is the marks' ink.
    Document roomy = marked;
    if (auto r = apply::remove_marks(roomy, every, marks::MarkKind::PrinterMarks); !r || *r != n)
        return fail("the printer marks were not all removed");
    const fs::path with_room = dir / "room.pdf";
    if (!save(roomy, with_room)) return fail("the save with room only failed");
    const auto room_drawn = drawn_pages(with_room, n);
    for (std::size_t p = 0; p < n; ++p) {
        const auto w = was.find({p + 1, "TrimBox"}), nt = now_boxes.find({p + 1, "TrimBox"});
        const auto wm = was.find({p + 1, "MediaBox"}), nm = now_boxes.find({p + 1, "MediaBox"});
        const auto wc = was.find({p + 1, "CropBox"}), nc = now_boxes.find({p + 1, "CropBox"});
        if (w == was.end() || nt == now_boxes.end() || wm == was.end() || nm == now_boxes.end() ||
            wc == was.end() || nc == now_boxes.end())
            return fail(fmt::format("pdfinfo gives no boxes of page {}", p + 1));
        if (w->second != nt->second) return fail(fmt::format("page {} trim box moved", p + 1));
        // The boxes only grow, and the drawn box holds the marks' room:
        // 24 points round the trim box, or the bleed box's distance from it
        // and 24 more.
        const auto holds = [](const std::array<double, 4>& outer, const std::array<double, 4>& inner) {
            return outer[0] <= inner[0] + 0.01 && outer[1] <= inner[1] + 0.01 && outer[2] >= inner[2] - 0.01 &&
                   outer[3] >= inner[3] - 0.01;
        };
        if (!holds(nm->second, wm->second)) return fail(fmt::format("page {} media box shrank", p + 1));
        if (!holds(nc->second, wc->second)) return fail(fmt::format("page {} crop box shrank", p + 1));
        const auto& trim = w->second;
        std::array<double, 4> need{trim[0] - 24, trim[1] - 24, trim[2] + 24, trim[3] + 24};
        if (const auto bl = was.find({p + 1, "BleedBox"}); bl != was.end() && bl->second != trim) {
            need = {trim[0] - std::max(24.0, std::fabs(trim[0] - bl->second[0]) + 24),
                    trim[1] - std::max(24.0, std::fabs(trim[1] - bl->second[1]) + 24),
                    trim[2] + std::max(24.0, std::fabs(trim[2] - bl->second[2]) + 24),
                    trim[3] + std::max(24.0, std::fabs(trim[3] - bl->second[3]) + 24)};
        }
        if (!holds(nc->second, need)) return fail(fmt::format("page {} has no room for its marks", p + 1));
        // Ink inside the trim box: the drawings with and without the marks
        // compared there, pixel for pixel.
        const auto& d0 = room_drawn[p];
        const auto& d1 = marks_drawn[p];
        const auto rot = was.find({p + 1, "rot"});
        if (!d0 || !d1 || rot == was.end()) continue;
        if (d0->width != d1->width || d0->height != d1->height) {
            return fail(fmt::format("page {} is drawn at another size with the marks than with room only", p + 1));
        }
        const PixelRect r0 = pixels_inside(w->second, nc->second, static_cast<int>(rot->second[0]));
        const long ox = 0, oy = 0;
        std::size_t differ = 0, compared = 0;
        for (long y = static_cast<long>(std::ceil(r0.y0)); y < static_cast<long>(std::floor(r0.y1)); ++y) {
            for (long x = static_cast<long>(std::ceil(r0.x0)); x < static_cast<long>(std::floor(r0.x1)); ++x) {
                const long x1 = x + ox, y1 = y + oy;
                if (x < 0 || y < 0 || x >= static_cast<long>(d0->width) || y >= static_cast<long>(d0->height) || x1 < 0 ||
                    y1 < 0 || x1 >= static_cast<long>(d1->width) || y1 >= static_cast<long>(d1->height))
                    continue;
                ++compared;
                const std::uint8_t* p0 = &d0->rgb[(static_cast<std::size_t>(y) * d0->width + x) * 3];
                const std::uint8_t* p1 = &d1->rgb[(static_cast<std::size_t>(y1) * d1->width + x1) * 3];
                const bool d = p0[0] != p1[0] || p0[1] != p1[1] || p0[2] != p1[2];
                differ += d;
            }
        }
        t.trim_pixels += compared;
        if (differ > 0) return fail(fmt::format("page {}: {} of {} pixels inside the trim box changed", p + 1, differ, compared));
    }
    ++t.passed;
}

class MarksCorpus : public ::testing::TestWithParam<int> {};

TEST_P(MarksCorpus, MarksAddAndComeOffAgain) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdftotext", "pdftoppm", "mutool"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not found; skipping";
    const auto all = mark_inputs();
    const fs::path dir = fs::temp_directory_path() / fmt::format("dovel_marks_corpus_{}_{}", getpid(), GetParam());
    fs::create_directories(dir);
    Tally t;
    for (std::size_t f = static_cast<std::size_t>(GetParam()); f < all.size(); f += kMarkShards)
        check_file(all[f], dir, t);
    fs::remove_all(dir);
    std::string list;
    for (const auto& f : t.failures) list += "\n  " + f;
    EXPECT_EQ(t.passed, t.opened) << "files that open: " << t.opened << ", passed: " << t.passed << list;
    if (t.white > 0) {
        const double share = static_cast<double>(t.shown) / static_cast<double>(t.white);
        std::printf("shard %d: %zu of %zu files pass; header in the top band on %zu pages, read as text only on %zu, watermark centred on %zu (at most %.2f pt off); background "
                    "shown on %.4f of %zu white pixels; %zu pixels inside trim boxes unchanged by the "
                    "printer marks\n",
                    GetParam(), t.passed, t.opened, t.header_placed, t.header_by_text, t.watermark_placed, t.watermark_worst, share, t.white, t.trim_pixels);
        EXPECT_GE(share, kWhiteShown);
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, MarksCorpus, ::testing::Range(0, kMarkShards));

}  // namespace
}  // namespace dovel_edit
