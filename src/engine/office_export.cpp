// The office export driver: every page read once into the export model
// (text blocks, pictures, ruled lines, background and size, in the displayed
// page's points), the title and language gathered, and the model handed to
// the writer of the chosen format.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "annot/links.h"
#include "content/parse_into.h"
#include "edit/background.h"
#include "edit/images/listing.h"
#include "edit/painted.h"
#include "edit/rules.h"
#include "edit/text/blocks.h"
#include "edit/text/interp.h"
#include "edit/text/lines.h"
#include "engine/compare.h"
#include "engine/document.h"
#include "engine/office_glyph_map.h"
#include "engine/office_pictures.h"
#include "engine/text_listing.h"
#include "lurra/syntax/page/content_reader.h"
#include "export/as_docx.h"
#include "export/as_html.h"
#include "export/as_markdown.h"
#include "export/as_rtf.h"
#include "export/flow.h"
#include "export/pptx.h"
#include "fonts/std14.h"
#include "organize/outline.h"
#include "organize/view.h"
#include "platform/progress.h"
#include "render/raster.h"
#include "render/text.h"

namespace dovel_engine::compare {

std::optional<OfficeFormat> OfficeFormat::from_extension(std::string_view extension) {
    std::string lower(extension);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == "docx") return Docx;
    if (lower == "pptx") return Pptx;
    if (lower == "html" || lower == "htm") return Html;
    if (lower == "rtf") return Rtf;
    if (lower == "md" || lower == "markdown") return Markdown;
    return std::nullopt;
}

void mark_lost(std::vector<LostPage>& lost, std::size_t page, LostContent reason) {
    auto at = std::lower_bound(lost.begin(), lost.end(), page,
                               [](const LostPage& l, std::size_t p) { return l.page < p; });
    if (at == lost.end() || at->page != page) at = lost.insert(at, LostPage{page, {}});
    auto& reasons = at->reasons;
    const auto place = std::lower_bound(reasons.begin(), reasons.end(), reason);
    if (place == reasons.end() || *place != reason) reasons.insert(place, reason);
}

std::string_view lost_sentence(LostContent reason) {
    switch (reason) {
        case LostContent::Limit:
            return "forms nested more than 50 deep, or past the first 50000 forms of the page, were left out";
        case LostContent::Pictures: return "pictures past what one export may hold or decode were left out";
        case LostContent::Unreadable: return "a content stream that could not be read was skipped";
        case LostContent::PageFailed: return "the page could not be read";
    }
    return "";
}

}  // namespace dovel_engine::compare

namespace dovel_engine::document {

namespace l = dovel_export::layout;
using office_pictures::DisplayMap;

namespace {

// What the text reader tells of the look of a page's text: its
// paragraphs' boxes on the displayed page with their font size, colour,
// weight and slant.
struct Look {
    l::Rect rect{0, 0, 0, 0};
    double size = 0;
    l::Rgb color{0, 0, 0};
    bool bold = false;
    bool italic = false;
    std::uint8_t family = 0;
    std::string lead;  // the white space its text begins with
    bool space_before = false;
    bool space_after = false;
    double angle = 0;  // of its first line on the displayed page, degrees counterclockwise
};

// The space between characters that makes the writers' face for a block's
// class set its text as wide as the page does: Arial, Times New Roman and
// Courier New have the widths of Helvetica, Times and Courier. Upright
// lines of printable ASCII only.
constexpr double kMaxTracking = 0.06;  // of the size, either way

std::optional<double> tracking_of(const l::Block& b) {
    using dovel_fonts::std14::Std14;
    if (b.family == l::kUnknownFamily || std::fabs(b.angle) > 0.1 || !(b.size > 0) || !std::isfinite(b.size))
        return std::nullopt;
    const std::string_view text = dovel_export::flow::text::trim(b.text);
    if (text.size() < 4 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; }))
        return std::nullopt;
    const int style = (b.bold ? 1 : 0) + (b.italic ? 2 : 0);
    const Std14::Face base = b.family == l::kSerif ? Std14::TimesRoman : b.family == l::kMono ? Std14::Courier : Std14::Helvetica;
    // Each family's faces in the order regular, bold, italic, bold italic.
    const auto face = Std14::from_index(static_cast<std::uint8_t>(base + style));
    if (!face) return std::nullopt;
    const double reader = Std14::text_width(*face, text, b.size);
    const double width = b.rect[2] - b.rect[0];
    if (!(reader > 0) || !std::isfinite(width) || !(width > 0)) return std::nullopt;
    const double t = (width - reader) / static_cast<double>(text.size() - 1);
    // Past a small share of the size the line isn't set in such a face (or
    // is spaced out on purpose), and spacing that wide would part its words
    // into letters for a reader of the text: none.
    if (!(std::fabs(t) <= kMaxTracking * b.size)) return std::nullopt;
    return t;
}

// Characters a line of a face the font's name doesn't class needs before
// its widths class it.
constexpr std::size_t kFaceGuessChars = 4;

std::vector<Look> looks_of(const std::vector<dovel_edit::text::blocks::TextBlock>& blocks, const DisplayMap& map,
                           double scale) {
    const double turn = static_cast<double>(map.rotation);
    std::vector<Look> out;
    out.reserve(blocks.size());
    for (const auto& b : blocks) {
        if (dovel_export::flow::text::trim(b.text).empty()) continue;
        Look look;
        look.rect = map.rect(b.box);
        look.size = b.size * scale;
        look.color = b.colour;
        std::tie(look.bold, look.italic) = compare::weight_and_slant(b.font);
        look.family = l::family_of(b.font);
        const auto trimmed = dovel_export::flow::text::trim_start(b.text);
        look.lead = b.text.substr(0, b.text.size() - trimmed.size());
        if (!b.editor_text.empty()) {
            look.space_before = dovel_export::flow::text::is_white_space(dovel_export::flow::text::first_char(b.editor_text));
            look.space_after = dovel_export::flow::text::is_white_space(dovel_export::flow::text::last_char(b.editor_text));
        }
        look.angle = std::isfinite(b.angle) ? b.angle - turn : 0;
        // A face the name doesn't tell is given the class whose widths its
        // text has, so that the reader's face sets as many words a line:
        // Times' letters take some 0.45 of their size on average, Arial's
        // and Helvetica's 0.5 and more.
        if (look.family == l::kUnknownFamily && std::fabs(look.angle) < 0.5) {
            const auto chars = dovel_export::flow::text::char_count(dovel_export::flow::text::trim(b.text));
            // Over its rows (each as wide as the box, the last one short).
            const double width = (look.rect[2] - look.rect[0]) * static_cast<double>(std::max<std::size_t>(b.rows.size(), 1));
            if (chars >= kFaceGuessChars && look.size > 0 && std::isfinite(width))
                look.family = width / (static_cast<double>(chars) * look.size) < 0.475 ? l::kSerif : l::kSans;
        }
        out.push_back(look);
    }
    return out;
}

// Whether a glyph set at `angle` (degrees) with `across` its height across
// the line can be drawn by the look's paragraph: the same direction within
// 5 degrees, and a size from 0.4 to 2.5 times its height. A paragraph
// whose box merely holds the glyph (a turned or large watermark drawn
// over or under the page's text) does not give it its look.
bool agrees(const Look& look, double angle, double across) {
    double d = std::fabs(look.angle - angle);
    if (d >= 360) d = std::fmod(d, 360.0);
    if (d > 180) d = 360 - d;
    if (!(d <= 5)) return false;
    if (!(across > 0) || !std::isfinite(across) || !(look.size > 0)) return true;
    return look.size >= 0.4 * across && look.size <= 2.5 * across;
}

bool inside(const l::Rect& r, double x, double y) {
    return x >= r[0] - 1 && x <= r[2] + 1 && y >= r[1] - 1 && y <= r[3] + 1;
}

// Steps the matching of glyphs with looks may take on one page.
constexpr std::uint64_t kLookSteps = 4000000;

// The look under a point: the first of the page's looks whose box, a point
// wider on every side, holds it, each look tried counting a step, and none
// once the page's steps are spent (the look found last then stands), as
// trying them one by one in order finds it. With many looks, a grid of the
// displayed page lists the looks that reach each cell (in order), so a point
// on the page is tried only against its cell's; a point off the page, or a
// page without a usable size, tries them all. The steps are counted as
// trying them all in order would count them.
class LookFinder {
public:
    LookFinder(const std::vector<Look>& looks, double width, double height) : looks_(looks) {
        if (looks.size() < kLeastForGrid || !(width > 0) || !(height > 0) || !std::isfinite(width) ||
            !std::isfinite(height))
            return;
        // The cells each look reaches; a look with a side that is not a
        // number holds no point and reaches none.
        struct Reach {
            std::size_t x0 = 1, x1 = 0, y0 = 1, y1 = 0;
        };
        std::vector<Reach> reach(looks.size());
        std::uint64_t total = 0;
        for (std::size_t k = 0; k < looks.size(); ++k) {
            const l::Rect& r = looks[k].rect;
            if (std::isnan(r[0]) || std::isnan(r[1]) || std::isnan(r[2]) || std::isnan(r[3])) continue;
            Reach& e = reach[k];
            e = {cell(r[0] - 1, width), cell(r[2] + 1, width), cell(r[1] - 1, height), cell(r[3] + 1, height)};
            if (e.x0 <= e.x1 && e.y0 <= e.y1) total += (e.x1 - e.x0 + 1) * (e.y1 - e.y0 + 1);
        }
        // Looks that overlap by the thousand are tried in order instead.
        if (total > kMostEntries) return;
        width_ = width;
        height_ = height;
        starts_.assign(kCells * kCells + 1, 0);
        for (const Reach& e : reach)
            for (std::size_t cy = e.y0; cy <= e.y1; ++cy)
                for (std::size_t cx = e.x0; cx <= e.x1; ++cx) ++starts_[cy * kCells + cx + 1];
        for (std::size_t c = 0; c < kCells * kCells; ++c) starts_[c + 1] += starts_[c];
        entries_.resize(starts_.back());
        std::vector<std::uint32_t> filled(starts_.begin(), starts_.end() - 1);
        for (std::size_t k = 0; k < looks.size(); ++k) {
            const Reach& e = reach[k];
            for (std::size_t cy = e.y0; cy <= e.y1; ++cy)
                for (std::size_t cx = e.x0; cx <= e.x1; ++cx)
                    entries_[filled[cy * kCells + cx]++] = static_cast<std::uint32_t>(k);
        }
    }

    // No look: the point lies in none (or none was tried).
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // The look's index, or kNone: the first look holding the point that
    // agrees with the glyph (its angle and height across the line), else
    // the first holding it.
    std::size_t at(double x, double y, double angle, double across) {
        if (last_ != kNone && inside(looks_[last_].rect, x, y) && agrees(looks_[last_], angle, across)) return last_;
        if (looks_.empty()) return kNone;
        if (steps_ > kLookSteps) return last_;
        std::size_t first = kNone, holding = kNone, last_tried = 0;
        auto tries = [&](std::size_t k) {
            last_tried = std::max(last_tried, k);
            if (!inside(looks_[k].rect, x, y)) return false;
            if (holding == kNone) holding = k;
            if (!agrees(looks_[k], angle, across)) return false;
            first = k;
            return true;
        };
        if (!starts_.empty() && x >= 0 && x <= width_ && y >= 0 && y <= height_) {
            const std::size_t c = cell(y, height_) * kCells + cell(x, width_);
            for (std::uint32_t e = starts_[c]; e < starts_[c + 1]; ++e)
                if (tries(entries_[e])) break;
        } else {
            for (std::size_t k = 0; k < looks_.size() && k <= kLookSteps; ++k)
                if (tries(k)) break;
        }
        if (first == kNone) first = holding;
        const std::uint64_t tried = first != kNone ? std::max(first, last_tried) + 1 : looks_.size();
        if (tried > kLookSteps - steps_) {
            steps_ = kLookSteps + 1;
            return last_;
        }
        steps_ += tried;
        if (first != kNone) last_ = first;
        return first;
    }

private:
    static constexpr std::size_t kLeastForGrid = 16;
    static constexpr std::size_t kCells = 32;
    static constexpr std::uint64_t kMostEntries = std::uint64_t{1} << 20;

    // The cell of a coordinate along a side of the page: the cells are
    // equal parts of it, and a coordinate before or past the side counts in
    // the first or the last.
    static std::size_t cell(double v, double side) {
        const double at = std::floor(v / side * static_cast<double>(kCells));
        if (!(at > 0)) return 0;
        if (at >= static_cast<double>(kCells - 1)) return kCells - 1;
        return static_cast<std::size_t>(at);
    }

    const std::vector<Look>& looks_;
    double width_ = 0, height_ = 0;
    std::vector<std::uint32_t> starts_;
    std::vector<std::uint32_t> entries_;
    std::size_t last_ = kNone;
    std::uint64_t steps_ = 0;
};

// A raised mark's glyphs: at most this share of the height of the glyph
// they follow, their lower edge at least the second share of it above its
// lower edge, three of them at most.
constexpr double kMarkHeight = 0.85;
constexpr double kMarkRise = 0.2;
constexpr std::size_t kMarkGlyphs = 3;

// Whether a glyph's text is only white space (or nothing): a text that
// starts with a printable ASCII character is not.
bool blank_text(std::string_view text) {
    if (!text.empty() && static_cast<unsigned char>(text[0]) > 0x20 && static_cast<unsigned char>(text[0]) < 0x7F)
        return false;
    return dovel_export::flow::text::trim(text).empty();
}

// The blocks of a page from its text as `text` reads it (the same fonts,
// encodings and CMaps, the same content streams, form fields as the page
// shows them): the glyphs of one line make one block until a gap wider
// than 1.2 times their height, or a change of look, starts the next. Sizes, colours
// and weights come from the text reader's paragraph under the glyph; a
// glyph outside every paragraph takes its size from its own height.
void add_text_blocks(l::Page& out, std::vector<bool>& invisible, const dovel_render::text::PageText& text,
                     const dovel_render::inspect::model::PageInfo& info, const DisplayMap& map,
                     const std::vector<Look>& looks) {
    namespace ft = dovel_export::flow::text;
    const std::size_t n = text.glyphs.size();
    LookFinder finder(looks, map.width, map.height);
    const office_pictures::ViewToDisplay to_display(info, map);
    struct Open {
        std::size_t start = 0, end = 0;
        l::Rect rect{0, 0, 0, 0};
        double across = 0;  // the glyphs' height across the line
        std::array<float, 2> dir{1, 0};
        std::size_t look = LookFinder::kNone;
        std::uint32_t line = 0;
        bool invisible = false;
        bool raised = false;
        std::size_t glyphs = 0;  // not blank
    };
    std::optional<Open> open;
    std::vector<bool> started(looks.size(), false);
    std::vector<std::optional<std::size_t>> last_of(looks.size());
    auto close = [&] {
        if (!open) return;
        const Open o = *open;
        open.reset();
        std::string t = text.text_of(o.start, o.end);
        if (ft::trim(t).empty()) return;
        l::Block block;
        block.text = std::move(t);
        block.rect = o.rect;
        if (o.look != LookFinder::kNone) {
            const Look& look = looks[o.look];
            if (!started[o.look]) {
                started[o.look] = true;
                block.text.insert(0, look.lead);
                block.space_before = look.space_before;
            }
            last_of[o.look] = out.blocks.size();
            block.size = look.size;
            block.color = look.color;
            block.bold = look.bold;
            block.italic = look.italic;
            block.family = look.family;
        } else {
            block.size = o.across / 1.15;
        }
        if (!(block.size > 0) || !std::isfinite(block.size)) block.size = std::max(o.across, 1.0);
        const double angle = std::atan2(-static_cast<double>(o.dir[1]), static_cast<double>(o.dir[0])) *
                             57.29577951308232;
        block.angle = std::fabs(angle) < 0.5 ? 0 : angle;
        if (const auto t = tracking_of(block)) {
            block.tracking = *t;
            block.matched = true;
        }
        block.raised = o.raised;
        out.blocks.push_back(std::move(block));
        invisible.push_back(o.invisible);
    };
    // The last upright glyph set on its line's baseline: a smaller glyph
    // set above it, straight after it, is a raised mark.
    struct Base {
        double bottom = 0, top = 0, right = 0, across = 0;
        bool set = false;
    };
    Base base;
    std::array<float, 2> last_dir{1, 0};
    double last_angle = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& g = text.glyphs[i];
        if (!std::isfinite(g.bbox[0]) || !std::isfinite(g.bbox[1]) || !std::isfinite(g.bbox[2]) ||
            !std::isfinite(g.bbox[3]))
            continue;
        const l::Rect r = to_display(g.bbox);
        // The glyph's height across its line (along one side of an upright
        // glyph's box, without the root).
        const double across_x = static_cast<double>(g.quad[6] - g.quad[0]);
        const double across_y = static_cast<double>(g.quad[7] - g.quad[1]);
        const double across = across_x == 0 ? std::fabs(across_y) : std::hypot(across_x, across_y);
        const std::uint32_t line = i < text.lines.size() ? text.lines[i] : 0;
        const bool blank = blank_text(g.text);
        const bool upright = std::fabs(g.dir[1]) < 0.05 && g.dir[0] > 0 && across > 0 && std::isfinite(across);
        bool raised = false;
        if (!blank && upright) {
            if (base.set && across < kMarkHeight * base.across && r[1] > base.bottom + kMarkRise * base.across &&
                r[1] < base.top) {
                // Straight after the word, or after the mark's glyphs
                // before it; three glyphs at most.
                if (open && open->raised)
                    raised = open->glyphs < kMarkGlyphs && r[0] - open->rect[2] <= 0.5 * across &&
                             r[0] >= open->rect[0];
                else
                    raised = r[0] >= base.right - 0.5 * across && r[0] - base.right <= 0.5 * base.across;
            }
            if (!raised) base = Base{r[1], r[3], r[2], across, true};
        } else if (!blank) {
            base.set = false;
        }
        // Glyphs of one line share their direction: its angle is worked
        // out once.
        if (g.dir != last_dir) {
            last_dir = g.dir;
            last_angle = std::atan2(-static_cast<double>(g.dir[1]), static_cast<double>(g.dir[0])) * 57.29577951308232;
        }
        const double glyph_angle = last_angle;
        const std::size_t look = blank ? (open ? open->look : LookFinder::kNone)
                                       : finder.at((r[0] + r[2]) / 2, (r[1] + r[3]) / 2, glyph_angle, across);
        if (open) {
            const bool horizontal = std::fabs(g.dir[1]) < 0.5;
            const double gap = horizontal ? std::max(r[0] - open->rect[2], open->rect[0] - r[2])
                                          : std::max(open->rect[1] - r[3], r[1] - open->rect[3]);
            const double height = std::max(open->across, across);
            const bool same_dir = std::fabs(g.dir[0] - open->dir[0]) < 0.1 && std::fabs(g.dir[1] - open->dir[1]) < 0.1;
            if (line != open->line || !same_dir || gap > 1.2 * height ||
                (!blank && (look != open->look || g.invisible != open->invisible || raised != open->raised)))
                close();
        }
        if (!open) {
            open = Open{i, i + 1, r, across, g.dir, look, line, g.invisible, raised, blank ? 0u : 1u};
            continue;
        }
        if (!blank) ++open->glyphs;
        open->end = i + 1;
        open->rect = {office_pictures::least_of(open->rect[0], r[0]), office_pictures::least_of(open->rect[1], r[1]),
                      office_pictures::greatest_of(open->rect[2], r[2]),
                      office_pictures::greatest_of(open->rect[3], r[3])};
        open->across = std::max(open->across, across);
    }
    close();
    for (std::size_t k = 0; k < looks.size(); ++k)
        if (last_of[k] && *last_of[k] < out.blocks.size()) out.blocks[*last_of[k]].space_after = looks[k].space_after;
}

// Whether a picture covers the page: at least 90 % of its area.
bool covers_page(const l::Rect& r, double width, double height) {
    const double w = std::min(r[2], width) - std::max(r[0], 0.0);
    const double h = std::min(r[3], height) - std::max(r[1], 0.0);
    return w > 0 && h > 0 && w * h >= 0.9 * width * height;
}

// Pixels a side a picture needs to show words (a 1 x 1 image stretched over
// a page, as some writers draw a backdrop, shows none).
constexpr std::uint32_t kWordPicturePixels = 16;

// Whether a written picture has the pixels to show words: a JPEG file, or a
// PNG whose header gives both sides at least `kWordPicturePixels`.
bool can_show_words(const l::Image& image) {
    if (image.ext != "png") return true;
    if (!image.data || image.data->size() < 24) return false;
    const auto& d = *image.data;
    auto side = [&](std::size_t at) {
        return std::uint32_t{d[at]} << 24 | std::uint32_t{d[at + 1]} << 16 | std::uint32_t{d[at + 2]} << 8 | d[at + 3];
    };
    return side(16) >= kWordPicturePixels && side(20) >= kWordPicturePixels;
}

// Invisible text (the text layer over a scan) where a picture shows its
// words: a scanned page, whose only content is one picture covering it and
// invisible text, keeps the words and loses the picture (`Text`) or keeps
// the picture and loses the words (`Image`); on any other page the
// invisible words a written picture lies under are left out. Words no
// written picture shows stay as text, as nothing else shows them.
void settle_invisible_text(l::Page& page, const std::vector<bool>& invisible, compare::ScannedPages scanned) {
    const auto hidden = static_cast<std::size_t>(std::count(invisible.begin(), invisible.end(), true));
    if (hidden == 0 || page.images.empty()) return;
    const bool scan = hidden == page.blocks.size() && page.images.size() == 1 && page.rules.empty() &&
                      covers_page(page.images[0].rect, page.width, page.height);
    if (scan && scanned == compare::ScannedPages::Text) {
        page.images.clear();
        return;
    }
    // Only words a written picture shows are left out: where the picture
    // under them is not written (data the export can't read), or the page's
    // pictures lie elsewhere, the words are all that carries them.
    auto shown_by_a_picture = [&](const l::Rect& r) {
        const double x = (r[0] + r[2]) / 2, y = (r[1] + r[3]) / 2;
        return std::any_of(page.images.begin(), page.images.end(), [&](const auto& image) {
            if (!can_show_words(image)) return false;
            const auto& p = image.rect;
            return x >= std::min(p[0], p[2]) && x <= std::max(p[0], p[2]) && y >= std::min(p[1], p[3]) &&
                   y <= std::max(p[1], p[3]);
        });
    };
    std::size_t kept = 0;
    for (std::size_t i = 0; i < page.blocks.size(); ++i)
        if (i >= invisible.size() || !invisible[i] || !shown_by_a_picture(page.blocks[i].rect)) {
            if (kept != i) page.blocks[kept] = std::move(page.blocks[i]);
            ++kept;
        }
    page.blocks.resize(kept);
}

// q operations whose fill colours are kept for their Q; deeper ones keep none.
constexpr std::size_t kSavedFills = 1024;

// The fill colour in effect at each picture's "Do" among the page's own
// operations (black where it can't be told): what a stencil mask is
// painted in. The operations are walked once, up to the last picture.
std::vector<l::Rgb> fill_colours(std::span<const dovel_content::Op> ops,
                                 std::span<const dovel_edit::images::PageImage> images) {
    std::vector<l::Rgb> out(images.size(), l::Rgb{0, 0, 0});
    std::vector<std::size_t> order(images.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return images[a].op_index < images[b].op_index; });
    std::vector<l::Rgb> saved;
    std::size_t unsaved = 0;  // q operations past kSavedFills not yet restored
    l::Rgb fill{0, 0, 0};
    std::size_t at = 0;
    for (const std::size_t k : order) {
        for (const std::size_t until = std::min(images[k].op_index, ops.size()); at < until; ++at) {
            const auto& op = ops[at];
            const std::string_view o = op.operator_;
            if (o == "q") {
                if (saved.size() < kSavedFills) saved.push_back(fill);
                else ++unsaved;
            } else if (o == "Q") {
                if (unsaved > 0) {
                    --unsaved;
                } else if (!saved.empty()) {
                    fill = saved.back();
                    saved.pop_back();
                }
            } else if (o == "cs") {
                fill = {0, 0, 0};
            } else if (o == "g" || o == "rg" || o == "k" || o == "sc" || o == "scn") {
                if (auto c = dovel_edit::text::interp::rgb_of(op)) fill = *c;
            }
        }
        out[k] = fill;
    }
    return out;
}

// Shapes a page exports at most; the rest are left out.
constexpr std::size_t kMaxDrawnShapes = 4000;

// A painted outline on the displayed page, its box around its points.
l::Shape outline_shape(const dovel_edit::painted::Shape& s, const DisplayMap& map, double scale) {
    l::Shape out;
    out.color = s.colour;
    out.stroke = s.stroked ? std::max(std::isfinite(s.width) ? s.width * scale : 0.0, 0.5) : 0;
    out.path.reserve(s.outline.size());
    out.rect = {INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const auto& step : s.outline) {
        l::PathStep p{static_cast<l::PathStep::Kind>(step.kind), {}};
        const int points = step.kind == dovel_edit::painted::Step::Curve ? 3
                           : step.kind == dovel_edit::painted::Step::Close ? 0
                                                                           : 1;
        for (int k = 0; k < points; ++k) {
            const auto [u, v] = map.fractions(step.p[2 * k], step.p[2 * k + 1]);
            const double x = map.width * u, y = map.height - map.height * v;
            p.p[2 * k] = x;
            p.p[2 * k + 1] = y;
            out.rect = {std::min(out.rect[0], x), std::min(out.rect[1], y), std::max(out.rect[2], x),
                        std::max(out.rect[3], y)};
        }
        out.path.push_back(p);
    }
    return out;
}

// What the page draws besides text and pictures, on the displayed page in
// drawing order: its filled rectangles, its stroked lines along the page's
// axes as rectangles of their stroke width (half a point at least), and its
// other filled paths, stroked curves and slanted lines as outlines. White
// shapes before the first coloured one (the paper's own backdrops) and
// fills covering nine tenths of the page (its background) are left out.
std::vector<l::Shape> drawn_shapes(const dovel_edit::painted::Page& painted, const DisplayMap& map, double scale) {
    using Painted = dovel_edit::painted::Shape;
    std::vector<l::Shape> out;
    const double page_area = static_cast<double>(map.width) * map.height;
    for (const auto& s : painted.shapes) {
        if (out.size() >= kMaxDrawnShapes) break;
        const bool white = s.colour[0] >= 0.97 && s.colour[1] >= 0.97 && s.colour[2] >= 0.97;
        if (white && out.empty()) continue;
        l::Rect r = map.rect(s.box);
        const double w = r[2] - r[0], h = r[3] - r[1];
        if (!std::isfinite(w) || !std::isfinite(h)) continue;
        if (s.kind == Painted::Path) {
            if (!s.stroked && (w * h >= 0.9 * page_area || (w < 0.25 && h < 0.25))) continue;
            out.push_back(outline_shape(s, map, scale));
            continue;
        }
        if (s.kind == Painted::Fill) {
            if (w * h >= 0.9 * page_area || (w < 0.25 && h < 0.25)) continue;
        } else {
            const double t = std::max(std::isfinite(s.width) ? s.width * scale : 0.0, 0.5) / 2;
            if (h < 0.01) {
                r[1] -= t;
                r[3] += t;
            } else if (w < 0.01) {
                r[0] -= t;
                r[2] += t;
            } else {
                // A slanted line: a stroked outline of its two ends.
                if (s.outline.empty()) continue;
                Painted line = s;
                line.stroked = true;
                out.push_back(outline_shape(line, map, scale));
                continue;
            }
        }
        out.push_back({r, s.colour, {}, 0});
    }
    return out;
}

// Whether a link's address is one an exported document may open: a web,
// mail or file-transfer address (never a script).
bool exported_address(std::string_view address) {
    auto starts = [&](std::string_view scheme) {
        if (address.size() <= scheme.size()) return false;
        for (std::size_t i = 0; i < scheme.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(address[i])) != scheme[i]) return false;
        return true;
    };
    return starts("http://") || starts("https://") || starts("mailto:") || starts("ftp://");
}

// Link comparisons one page may make; blocks past them keep no link.
constexpr std::uint64_t kLinkSteps = 4000000;

// Each block under a link of the page takes where it goes, a web address or
// a page of the document (of `pages`): the first link whose rectangle (on
// the displayed page) covers at least half the block's area.
void attach_links(l::Page& page, std::span<const dovel_annot::links::LinkItem> links, const DisplayMap& map,
                  std::size_t pages) {
    struct Area {
        l::Rect rect;
        const std::string* address = nullptr;
        std::uint32_t target = 0;
    };
    std::vector<Area> areas;
    for (const auto& link : links) {
        const l::Rect r = map.rect(link.rect[0], link.rect[1], link.rect[2], link.rect[3]);
        if (const auto* uri = std::get_if<dovel_annot::links::LinkUri>(&link.action.value)) {
            if (exported_address(uri->address)) areas.push_back({r, &uri->address, 0});
        } else if (const auto* to = std::get_if<dovel_annot::links::LinkPage>(&link.action.value)) {
            if (to->page < pages) areas.push_back({r, nullptr, static_cast<std::uint32_t>(to->page + 1)});
        }
    }
    if (areas.empty()) return;
    std::uint64_t steps = 0;
    for (auto& b : page.blocks) {
        const double area = (b.rect[2] - b.rect[0]) * (b.rect[3] - b.rect[1]);
        if (!(area > 0) || !std::isfinite(area)) continue;
        for (const auto& a : areas) {
            if (++steps > kLinkSteps) return;
            const auto& r = a.rect;
            const double w = std::min(b.rect[2], r[2]) - std::max(b.rect[0], r[0]);
            const double h = std::min(b.rect[3], r[3]) - std::max(b.rect[1], r[1]);
            if (w > 0 && h > 0 && w * h >= 0.5 * area) {
                if (a.address) b.link = *a.address;
                else b.target = a.target;
                break;
            }
        }
    }
}

// Outline entries an export reads at most.
constexpr std::uint64_t kOutlineEntries = 10000;

// The document's name without its trailing ".pdf"s.
std::string title_from_name(std::string_view name) {
    while (name.ends_with(".pdf")) name.remove_suffix(4);
    return std::string(name);
}

}  // namespace

compare::OfficePages Document::office_pages(bool with_pictures, compare::ScannedPages scanned) const {
    using compare::LostContent;
    compare::OfficePages out;
    if (!editor) return out;
    const dovel_cos::document::Document& cos = editor->cos;
    text_listing::PageWalk walk(cos);
    std::optional<office_pictures::PictureStep> pictures;
    if (with_pictures) pictures.emplace(cos);
    auto renderer = one_shot_renderer(*this);
    const auto& infos = pages();
    out.pages.reserve(infos.size());
    // The document's links, by page.
    const auto links = dovel_annot::links::list(cos);
    std::size_t next_link = 0;
    // The page's own content parsed once, for the paragraphs, the pictures,
    // the background and the rules; its operations' storage serves page
    // after page.
    dovel_content::Parsed parsed;
    for (std::size_t index = 0; index < infos.size(); ++index) {
        // Each page read is a step of the caller's progress; a job called off
        // reads no further page (its caller writes nothing).
        if (!dovel_platform::progress::step(index, infos.size(), fmt::format("page {}", index + 1))) break;
        const auto& info = infos[index];
        const DisplayMap map = DisplayMap::of(info);
        const double scale = map.scale();
        l::Page page;
        std::vector<bool> invisible;  // per block: drawn as invisible text
        bool limit = false;
        bool pictures_lost = false;
        const dovel_model::Page* found = walk.at(index);
        // The page's own content streams are decoded once: the paragraph
        // reader, the pictures and the painted shapes take them from here,
        // and the text extraction the streams inflated whole.
        namespace lines = dovel_edit::text::lines;
        std::optional<std::vector<lines::ContentStream>> streams;
        const dovel_cos::budget::DecodeBudget fresh = dovel_cos::budget::DecodeBudget::page();
        dovel_cos::budget::DecodeBudget left = fresh;
        lurra_syntax::page::InflatedContent inflated;
        if (found) {
            const lines::InflatedSink keep = [&inflated](std::span<const std::uint8_t> raw,
                                                         const std::vector<std::uint8_t>& bytes) {
                inflated.add(raw.data(), raw.size(), bytes);
            };
            const lines::HandOnInflated hand_on(&keep);
            if (auto read = lines::content_streams_within(cos, found->dict, left)) streams = std::move(*read);
        }
        // The page's words as `text` reads them; the text reader gives
        // their look.
        const auto rendered = [&] {
            const lurra_syntax::page::UseInflatedContent use(inflated.size() ? &inflated : nullptr);
            return renderer.render(dovel_render::raster::RenderRequest::text(index));
        }();
        inflated = {};
        std::optional<dovel_content::Pieces> joined;
        std::optional<lines::ReuseContentStreams> reuse;
        if (streams) {
            joined = lines::joined(*streams);
            dovel_content::parse_pieces_into(joined->bytes, joined->ends, parsed);
            reuse.emplace(found->dict, *streams, fresh, left, &parsed);
        } else {
            parsed = {};
        }
        std::vector<Look> looks;
        if (found)
            if (auto read = dovel_edit::text::blocks::reading_blocks_in(cos, *found, &walk.fonts())) {
                looks = looks_of(read->blocks, map, scale);
                limit = read->truncated;
            }
        // A content stream that holds data but can't be decoded (or only in
        // part) loses what it draws; the rest of the page reads as `text`
        // reads it. An empty stream loses nothing.
        if (streams)
            for (const auto& c : *streams) {
                using dovel_edit::text::lines::Damage;
                if ((c.damage == Damage::Damaged || c.damage == Damage::Undecodable) &&
                    c.dict.int_("Length").value_or(1) > 0)
                    compare::mark_lost(out.lost, index, LostContent::Unreadable);
            }
        if (rendered.error || !rendered.text) {
            compare::mark_lost(out.lost, index, LostContent::PageFailed);
        } else {
            add_text_blocks(page, invisible, *rendered.text, info, map, looks);
            limit = limit || rendered.text->truncated;
            if (std::find(rendered.warnings.begin(), rendered.warnings.end(),
                          dovel_render::raster::RenderWarning::ContentSkipped) != rendered.warnings.end())
                compare::mark_lost(out.lost, index, LostContent::Unreadable);
        }
        reuse.reset();
        streams.reset();
        if (found && joined) {
            if (pictures) {
                if (auto images = dovel_edit::images::reading_images(cos, *found, parsed.ops, *joined, left))
                    page.images = pictures->place(*images, map, scale, pictures_lost, fill_colours(parsed.ops, *images));
            }
            if (auto painted = dovel_edit::painted::page_shapes(cos, *found, parsed.ops)) {
                page.background = dovel_edit::background::page_background(*painted);
                for (const auto& r : dovel_edit::rules::page_rules(*painted)) page.rules.push_back(map.rect(r));
                page.shapes = drawn_shapes(*painted, map, scale);
            }
        }
        // The operands go with the page; the lists that held them stay.
        for (auto& op : parsed.ops) {
            op.operands.clear();
            op.image = {};
        }
        if (limit) compare::mark_lost(out.lost, index, LostContent::Limit);
        if (pictures_lost) compare::mark_lost(out.lost, index, LostContent::Pictures);
        page.width = map.width;
        page.height = map.height;
        settle_invisible_text(page, invisible, scanned);
        while (next_link < links.size() && links[next_link].page < index) ++next_link;
        std::size_t end_link = next_link;
        while (end_link < links.size() && links[end_link].page == index) ++end_link;
        attach_links(page, std::span(links).subspan(next_link, end_link - next_link), map, infos.size());
        next_link = end_link;
        out.pages.push_back(std::move(page));
    }
    // The outline's entries, each at the page it goes to.
    const auto [more, bookmarks] =
        dovel_organize::outline::list(cos, dovel_organize::outline::kListingDepth, 0, kOutlineEntries);
    for (const auto& mark : bookmarks)
        if (mark.page && *mark.page < out.pages.size())
            out.pages[*mark.page].outline.push_back({mark.title, static_cast<std::uint32_t>(mark.path.size())});
    for (const auto& l : out.lost) out.truncated_pages.push_back(l.page);
    return out;
}

compare::OfficeExport Document::export_office_checked(compare::OfficeFormat format,
                                                     compare::ScannedPages scanned) const {
    using F = compare::OfficeFormat;
    const bool pictures = format != F::Markdown;
    compare::OfficePages model = office_pages(pictures, scanned);
    const std::string title = info().title ? *info().title : title_from_name(name);
    std::string language;
    if (editor)
        if (auto lang = dovel_organize::view::initial_view(editor->cos).language) language = std::move(*lang);
    compare::OfficeExport out;
    std::vector<std::size_t> left_out;
    std::size_t written_pictures = 0;
    auto text_bytes = [](const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
    switch (format.value) {
        case F::Docx: {
            auto written = dovel_export::as_docx::docx_written(model.pages, title, language);
            out.bytes = std::move(written.bytes);
            left_out = std::move(written.pages_left_out);
            written_pictures = written.pictures;
            break;
        }
        case F::Pptx: {
            auto written = dovel_export::pptx::pptx_written(model.pages, title);
            out.bytes = std::move(written.bytes);
            left_out = std::move(written.pages_left_out);
            written_pictures = written.pictures;
            break;
        }
        case F::Html:
        case F::HtmlSimple: {
            auto written = dovel_export::as_html::html_written(model.pages, title, format == F::HtmlSimple, language);
            out.bytes = text_bytes(written.text);
            left_out = std::move(written.pages_left_out);
            written_pictures = written.pictures;
            break;
        }
        case F::Rtf: {
            auto written = dovel_export::as_rtf::rtf_written(model.pages);
            out.bytes = text_bytes(written.text);
            left_out = std::move(written.pages_left_out);
            written_pictures = written.pictures;
            break;
        }
        case F::Markdown: out.bytes = text_bytes(dovel_export::as_markdown::markdown(model.pages)); break;
    }
    out.lost = std::move(model.lost);
    for (const std::size_t p : left_out) compare::mark_lost(out.lost, p, compare::LostContent::Pictures);
    for (const auto& l : out.lost) out.truncated_pages.push_back(l.page);
    out.pages = model.pages.size();
    std::size_t pictures_placed = 0;
    for (const auto& page : model.pages) {
        pictures_placed += page.images.size();
        for (const auto& b : page.blocks) out.words += dovel_export::flow::text::word_count(b.text);
    }
    out.pictures = std::min(pictures_placed, written_pictures);
    return out;
}

}  // namespace dovel_engine::document
