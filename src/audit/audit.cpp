/*
 * Finds text that stays in a page's content although a rectangle hides it. audit_redactions reads
 * the permissions once, then runs audit_page page by page with one running report size and one
 * output list. audit_page gathers content covers and annotation covers, narrows the text lines to
 * HeldLine records and hands both to a PageJudge, which tests covers against lines within a
 * budget. covers_line decides the geometry and words_under picks the reported text; both are
 * templates, so held records and the public TextLine functions follow one rule. The first error
 * ends the audit and drops the findings made so far.
 */
#include "audit/audit.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "content/ops.h"
#include "crypt/types.h"
#include "cos/budget.h"
#include "cos/document/document.h"
#include "edit/text/lines.h"
#include "model/document_source.h"
#include "model/pages.h"

namespace dovel_audit {

namespace {

using dovel_cos::document::Document;
using dovel_cos::document::SharedObject;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;

// The /P bit that grants extracting text and graphics.
constexpr std::int32_t kExtractBit = 16;
// Annotation flags that keep a Square comment off the screen.
constexpr std::int64_t kHiddenFlags = 2 | 32;

// The test subtracts instead of adding, so it can't wrap itself. A wrapped total would slip back
// under a budget, while one pinned at the maximum stays above it.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Each side is clamped on its own: two negative sides would otherwise multiply to a positive area.
// That lets overlap pass in the crossed corners of rectangles that don't meet. A NaN side counts
// as 0 too.
double area(const Rect& r) {
    const double w = r[2] - r[0], h = r[3] - r[1];
    return (w > 0 ? w : 0) * (h > 0 ? h : 0);
}

// Takes the larger lower corner and the smaller upper one: [0 0 10 10] and [5 5 20 20] meet in [5
// 5 10 10], area 25.
double overlap(const Rect& a, const Rect& b) {
    return area(Rect{std::max(a[0], b[0]), std::max(a[1], b[1]), std::min(a[2], b[2]), std::min(a[3], b[3])});
}

// A negative value is no character: -1 for an empty string, or what the U8 macros yield for
// malformed UTF-8. It counts as not white, so trimming stops there.
bool white(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

UChar32 first_char(std::string_view s) {
    if (s.empty()) return -1;
    std::int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, static_cast<std::int32_t>(s.size()), c);
    return c;
}

UChar32 last_char(std::string_view s) {
    if (s.empty()) return -1;
    auto i = static_cast<std::int32_t>(s.size());
    UChar32 c = 0;
    U8_PREV(reinterpret_cast<const std::uint8_t*>(s.data()), 0, i, c);
    return c;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty()) {
        const UChar32 c = first_char(s);
        if (!white(c)) break;
        // Only a valid white code point gets here, so its encoded length is what has to go: a
        // no-break space takes two bytes, and cutting one would leave a broken character.
        s.remove_prefix(static_cast<std::size_t>(U8_LENGTH(c)));
    }
    while (!s.empty()) {
        const UChar32 c = last_char(s);
        if (!white(c)) break;
        s.remove_suffix(static_cast<std::size_t>(U8_LENGTH(c)));
    }
    return s;
}

bool blank(std::string_view s) { return trimmed(s).empty(); }

// Turns an sRGB channel into linear light as WCAG 2.0 defines it; 0.2 becomes about 0.033.
double linear(double c) {
    c = std::clamp(c, 0.0, 1.0);
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const Rgb& c) { return 0.2126 * linear(c[0]) + 0.7152 * linear(c[1]) + 0.0722 * linear(c[2]); }

Rgb line_colour(const TextLine& line) { return {line.colour[0], line.colour[1], line.colour[2]}; }

std::optional<double> number(const Object& o) {
    if (o.kind() != Object::Kind::Integer && o.kind() != Object::Kind::Real) return std::nullopt;
    return o.as_f64();
}

// An absent key and a value that resolves to null look the same to the caller. Callers keep the
// returned handle in a local for as long as they use pointers taken from it.
SharedObject entry(const Document& doc, const Dict& dict, std::string_view key) {
    const auto at = dict.position(key);
    if (!at) return nullptr;
    return doc.resolve(dict.iter()[*at].second);
}

// The pointer leads into the object itself, so the caller's handle must outlive it.
const Dict* dict_of(const SharedObject& o) {
    if (!o) return nullptr;
    if (const Dict* d = o->as_dict()) return d;
    if (const auto* s = o->as_stream()) return &s->dict;
    return nullptr;
}

// Elements that are not numbers are skipped, not refused: [90 /X 690 190 720] still gives a
// rectangle, while three or five numbers give none.
std::optional<Rect> annotation_rect(const Document& doc, const Dict& annotation) {
    const SharedObject value = entry(doc, annotation, "Rect");
    const auto* array = value ? value->as_array() : nullptr;
    if (!array) return std::nullopt;
    std::vector<double> n;
    for (const Object& element : *array) {
        const SharedObject e = doc.resolve(element);
        if (!e) continue;
        if (auto v = number(*e)) n.push_back(*v);
        if (n.size() > 4) return std::nullopt;
    }
    if (n.size() != 4) return std::nullopt;
    for (double v : n)
        if (!std::isfinite(v)) return std::nullopt;
    // The corners may come in any order; [190 720 90 690] becomes [90 690 190 720], the order that
    // area and overlap rely on.
    return Rect{std::min(n[0], n[2]), std::min(n[1], n[3]), std::max(n[0], n[2]), std::max(n[1], n[3])};
}

// A missing or unusable /F or /CA leaves the Square shown. /F 4 shares no bit with 2 | 32 and
// passes; /F 2 does not, nor does an opacity below 1.
bool square_shown(const Document& doc, const Dict& annotation) {
    if (const SharedObject f = entry(doc, annotation, "F"))
        if (auto flags = f->as_int(); flags && (*flags & kHiddenFlags) != 0) return false;
    if (const SharedObject ca = entry(doc, annotation, "CA"))
        if (auto v = number(*ca); v && *v < 1.0) return false;
    return true;
}

// What the comparisons need of one text line. A page's lines are all held
// while its covers are compared, so each keeps this much only.
struct HeldLine {
    std::string text;
    std::vector<dovel_edit::text::lines::Run> runs;
    std::vector<std::array<double, 4>> glyph_boxes;
    std::array<double, 4> box{};
    Rgb colour{};
    // Worked out while the line's operation list is at hand, since that list is not kept.
    Position position;
};

// A moved vector keeps its spare capacity, which would then be held for each line of the page
// until its covers are compared.
template <class T>
std::vector<T> fitted(std::vector<T>&& v) {
    if (v.capacity() > v.size()) v.shrink_to_fit();
    return std::move(v);
}

HeldLine held_line(TextLine&& line, const PageContent& content) {
    HeldLine held;
    held.position = line_position(line, content);
    held.colour = line_colour(line);
    held.box = line.box;
    held.text = std::move(line.text);
    held.runs = fitted(std::move(line.runs));
    held.glyph_boxes = fitted(std::move(line.glyph_boxes));
    return held;
}

// The bounds of a line's box and glyph boxes; a NaN coordinate is left out
// (a box with one can't make a line hidden).
template <class Line>
Rect extent(const Line& line) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // Starts inverted so that the first real coordinate replaces it. If a side sees only NaN, it
    // stays infinite; a fully inverted extent overlaps nothing.
    Rect r{kInf, kInf, -kInf, -kInf};
    auto fold = [&r](const std::array<double, 4>& b) {
        // A comparison with NaN is false and leaves r alone; std::min could return the NaN,
        // depending on the order of its arguments.
        if (b[0] < r[0]) r[0] = b[0];
        if (b[1] < r[1]) r[1] = b[1];
        if (b[2] > r[2]) r[2] = b[2];
        if (b[3] > r[3]) r[3] = b[3];
    };
    fold(line.box);
    for (const auto& g : line.glyph_boxes) fold(g);
    return r;
}

template <class Line>
bool covers_line(const Rect& cover, const Line& line);
template <class Line>
void words_under(const Rect& rect, const Line& line, std::string& out);

// The comparisons and findings of one page, with the running report size.
class PageJudge {
public:
    // Keeps references to the lines, the report size and the output, so all three must outlive the
    // judge. The lines must not change afterwards: weight and extents are taken from them once,
    // here.
    PageJudge(std::uint64_t page, const std::vector<HeldLine>& lines, bool reportable, std::uint64_t& report,
              std::vector<AuditFinding>& out)
        : page_(page), lines_(lines), reportable_(reportable), report_(report), out_(out) {
        extents_.reserve(lines.size());
        for (const HeldLine& l : lines) {
            // A line costs its glyph boxes or its runs, whichever are more, and at least 1: six
            // glyphs in two runs add 6.
            weight_ = saturating_add(weight_, std::max<std::uint64_t>({1, l.glyph_boxes.size(), l.runs.size()}));
            extents_.push_back(extent(l));
        }
    }

    // One cover: `hides(i)` tells whether line i lies hidden under it by
    // order and colour.
    template <class Hides>
    std::expected<void, AuditError> judge(const Rect& rect, FindingKind kind, const Hides& hides) {
        // Paid in full before any line is looked at, even if `hides` then rejects them all. With a
        // weight of 10,000 and no text charges, 5,000 covers reach the limit exactly and the next
        // one fails.
        if (auto r = charge(weight_); !r) return r;
        std::string text;
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            const HeldLine& line = lines_[i];
            // A cover meeting neither the line box nor a glyph box with
            // positive area hides nothing: `covers` is tried only past that.
            if (!hides(i) || !(overlap(extents_[i], rect) > 0) || !covers_line(rect, line)) continue;
            // Only hidden lines pay for their text. The division rounds down, so fewer than 16
            // bytes are free and 1,000,000 bytes cost 62,500 units.
            if (auto r = charge(line.text.size() / 16); !r) return r;
            if (reportable_) {
                if (!text.empty()) text += ' ';
                words_under(rect, line, text);
            } else if (!blank(line.text)) {
                return record(rect, kind, {});
            }
        }
        // Blank text alone is no finding. When text is not reportable, getting here means that no
        // hidden line had anything visible.
        if (!reportable_ || blank(text)) return {};
        return record(rect, kind, std::move(text));
    }

    const Position& position(std::size_t line) const { return lines_[line].position; }

private:
    // The count belongs to this judge, so each page starts from zero. Reaching the limit is
    // allowed; passing it is the error.
    std::expected<void, AuditError> charge(std::uint64_t units) {
        count_ = saturating_add(count_, units);
        if (count_ > kCompareUnits) return std::unexpected(AuditError(AuditError::CompareBudget{}));
        return {};
    }

    // The size is added and checked before the finding is stored. The fixed share bounds findings
    // without text as well: at most 932,067 of them fit in 67,108,864 bytes.
    std::expected<void, AuditError> record(const Rect& rect, FindingKind kind, std::string text) {
        report_ = saturating_add(report_, saturating_add(text.size(), kFindingBytes));
        if (report_ > kReportBytes) return std::unexpected(AuditError(AuditError::ReportBudget{}));
        out_.push_back(AuditFinding{std::move(text), page_, rect, kind});
        return {};
    }

    std::uint64_t page_;
    const std::vector<HeldLine>& lines_;
    bool reportable_;
    // The caller's total over all pages, not this page's.
    std::uint64_t& report_;
    std::vector<AuditFinding>& out_;
    // The cost of trying one cover against the whole page.
    std::uint64_t weight_ = 0;
    std::uint64_t count_ = 0;
    // Entry i bounds line i and rules out most distant covers without a walk over the glyph boxes.
    std::vector<Rect> extents_;
};

// Appends this page's findings to `out` and adds their size to `report`. Findings already appended
// stay there when a later cover fails; the caller discards the list.
std::expected<void, AuditError> audit_page(const Document& doc, const dovel_model::Page& page, std::uint64_t index,
                                           bool reportable, std::uint64_t& report, std::vector<AuditFinding>& out) {
    // The covers are found before the text lines are read: a page without
    // any cover hides nothing, and the lines, the costliest reading, are
    // then read only when they could fail where the covers did not. A
    // reading of the lines fails only when the page has more content
    // streams than a page budget allows or when that budget refuses a
    // stream; the content read here decodes the same streams strictly under
    // the same budget, so once it succeeded only the stream count remains.
    // Errors keep their order: the lines' error first, then the content's,
    // the cover walk's, the content covers' comparisons and the comments'.
    auto content = page_content(doc, page);
    // Both start as empty successes. If the content can't be read, neither is filled in, and the
    // checks below return the content's error before they look at these.
    std::expected<std::vector<cover::ContentCover>, AuditError> found = std::vector<cover::ContentCover>{};
    std::expected<std::vector<AnnotationCover>, AuditError> marks = std::vector<AnnotationCover>{};
    if (content) {
        static const Dict kEmpty;
        const SharedObject resources = entry(doc, page.dict, "Resources");
        const Dict* own = dict_of(resources);
        // The walk gets the budget that page_content has already drawn on, not a fresh one.
        found = cover::page_covers(doc, content->pieces, own ? *own : kEmpty, content->budget);
        if (found) marks = annots(doc, page);
        // `renumber` has one entry per /Contents element, null ones included, so its size is the
        // count that the text model limits. Above the limit the page goes on to the line reading,
        // which supplies the error.
        if (found && marks && found->empty() && marks->empty() &&
            content->renumber.size() <= dovel_cos::budget::kPageItems)
            return {};
        // Only the streams' count and numbering are needed from here on:
        // the joined content is let go before the lines are read (assigning
        // an empty list would keep its storage).
        std::vector<std::uint8_t>().swap(content->pieces.bytes);
    }
    // Each line is narrowed to what the comparisons need as soon as it is
    // complete (none is kept when an earlier error decides the page).
    std::vector<HeldLine> lines;
    // Also guards the callback, which dereferences `content`.
    const bool keep = content && found;
    auto read = dovel_edit::text::lines::each_line_in(doc, page, false, [&](TextLine&& line) {
        if (keep) lines.push_back(held_line(std::move(line), *content));
    });
    if (!read) return std::unexpected(AuditError::page(index, read.error().message()));
    if (!content) return std::unexpected(content.error());
    if (!found) return std::unexpected(found.error());

    PageJudge judge(index, lines, reportable, report, out);
    for (const cover::ContentCover& c : *found) {
        const Position at = c.position();
        auto r = judge.judge(c.rect, FindingKind::CoveredText, [&](std::size_t i) {
            // Order and colour must both fit: a bar at {1, 8} can hide a line at {0, 3} but not
            // one at {2, 13}.
            return at > judge.position(i) && contrast(lines[i].colour, c.fill) < kHiddenContrast;
        });
        if (!r) return r;
    }
    // Held back until here so that a budget overrun among the content covers is reported first.
    if (!marks) return std::unexpected(marks.error());
    for (const AnnotationCover& mark : *marks) {
        std::expected<void, AuditError> r;
        if (const auto* redact = std::get_if<RedactCover>(&mark)) {
            // Neither order nor colour counts for a Redact mark, only where it lies.
            r = judge.judge(redact->rect, FindingKind::UnappliedMark, [](std::size_t) { return true; });
        } else {
            const auto& square = std::get<SquareCover>(mark);
            // Annotations are drawn above the page content, so no position is compared, only the
            // colour.
            r = judge.judge(square.rect, FindingKind::CoveredText, [&](std::size_t i) {
                return contrast(lines[i].colour, square.color) < kHiddenContrast;
            });
        }
        if (!r) return r;
    }
    return {};
}

}  // namespace

// Any other kind is named covered-text, so a new kind needs its own branch here.
const char* kind_name(FindingKind kind) {
    return kind == FindingKind::UnappliedMark ? "unapplied-mark" : "covered-text";
}

std::expected<PageContent, AuditError> page_content(const Document& doc, const dovel_model::Page& page) {
    PageContent out;
    std::vector<std::vector<std::uint8_t>> decoded;
    const auto at = page.dict.position("Contents");
    if (at) {
        const Object& contents = page.dict.iter()[*at].second;
        std::vector<Object> entries;
        const SharedObject resolved = doc.resolve(contents);
        if (const auto* array = resolved ? resolved->as_array() : nullptr) entries.assign(array->begin(), array->end());
        else entries.push_back(contents);
        for (const Object& e : entries) {
            // Noted before the element is known to be a stream, so a skipped one shares the number
            // of the next stream: [stream null stream null stream] gives 0 1 1 2 2.
            out.renumber.push_back(decoded.size());
            const SharedObject target = doc.resolve(e);
            const auto* stream = target ? target->as_stream() : nullptr;
            if (!stream) continue;
            auto bytes = out.budget.decode_strict(doc, *stream);
            // One stream that fails to decode fails the page; a partial content would shift the
            // operation numbers and miss covers.
            if (!bytes) return std::unexpected(AuditError(bytes.error()));
            decoded.push_back(std::move(*bytes));
        }
    }
    out.pieces = dovel_content::Pieces::join(decoded);
    return out;
}

Position line_position(const TextLine& line, const PageContent& content) {
    std::size_t stream = line.stream;
    if (stream < content.renumber.size()) stream = content.renumber[stream];
    // A trailing element that is no stream is numbered one past the last stream; this brings it
    // back into range.
    if (!content.pieces.ends.empty()) stream = std::min(stream, content.pieces.ends.size() - 1);
    // The operations are not assumed to be sorted. A line without any counts from the start of its
    // stream, so nearly any cover in that stream comes after it.
    const auto smallest = std::min_element(line.ops.begin(), line.ops.end());
    return {stream, smallest == line.ops.end() ? 0 : *smallest};
}

std::expected<std::vector<AuditFinding>, AuditError> audit_redactions(const Document& doc) {
    const auto permissions = doc.permissions();
    // Text is given when the document sets no permissions, when the owner opened it or when the
    // extract bit is set. Otherwise findings are still made, with empty text.
    const bool reportable = !permissions || permissions->owner || (permissions->bits & kExtractBit) != 0;
    std::vector<AuditFinding> out;
    std::uint64_t report = 0;
    const auto pages = dovel_model::pages(doc);
    for (std::size_t i = 0; i < pages.size(); ++i)
        if (auto r = audit_page(doc, pages[i], i, reportable, report, out); !r) return std::unexpected(r.error());
    return out;
}

namespace {

// A line is hidden when half of one glyph is covered, when 40% of all glyph area is, or when 40%
// of the line box is. Ten glyphs of area 50, each covered to 45%, pass by the second test: 225 of
// 500.
template <class Line>
bool covers_line(const Rect& cover, const Line& line) {
    double total = 0, under = 0;
    bool touched = false;
    for (const auto& g : line.glyph_boxes) {
        const Rect box{g[0], g[1], g[2], g[3]};
        const double a = area(box), o = overlap(box, cover);
        // Without a > 0 an empty glyph box would pass as 0 >= 0 and hide the line under any cover.
        if (a > 0 && o >= kGlyphShare * a) return true;
        total += a;
        under += o;
        touched = touched || o > 0;
    }
    const bool mostly = total > 0 && under >= kLineShare * total;
    const Rect box{line.box[0], line.box[1], line.box[2], line.box[3]};
    const double line_area = area(box);
    // A line box without positive area, or with a NaN one, can't be measured, so the glyphs alone
    // decide.
    if (!(line_area > 0) || mostly) return mostly;
    // The `touched` condition stops a cover that lies wholly in a gap between glyphs from hiding
    // the line through its box.
    return overlap(box, cover) >= kLineShare * line_area && (line.glyph_boxes.empty() || touched);
}

// Works by whole runs: one glyph box that overlaps the rectangle at all brings in its run's full
// text. Text drawn as one run therefore comes back whole, even if only its middle is covered.
template <class Line>
void words_under(const Rect& rect, const Line& line, std::string& out) {
    if (line.runs.empty()) {
        out += trimmed(line.text);
        return;
    }
    std::string words;
    std::optional<std::size_t> previous;
    std::size_t start = 0;
    for (std::size_t i = 0; i < line.runs.size(); ++i) {
        const auto& run = line.runs[i];
        const std::size_t end = run.glyph_end;
        bool touched = false;
        // A run owns the boxes from the previous run's end up to its own. One whose end runs
        // backwards or past the list counts as untouched.
        if (end >= start && end <= line.glyph_boxes.size())
            for (std::size_t g = start; g < end && !touched; ++g) {
                const auto& b = line.glyph_boxes[g];
                touched = overlap(Rect{b[0], b[1], b[2], b[3]}, rect) > 0;
            }
        start = end;
        if (!touched || blank(run.text)) continue;
        // A space is added where a run was left out or the run asks for one, unless either side
        // already has white space. A skipped blank run counts as left out, so "a", " ", "b" gives
        // "a b".
        if (previous && (i != *previous + 1 || run.space_before) && !white(last_char(words)) &&
            !white(first_char(run.text)))
            words += ' ';
        words += run.text;
        previous = i;
    }
    // covers_line can hide a line that has no glyph boxes. No run is touched then, and the whole
    // text is reported instead of nothing.
    out += line.runs.size() == 1 || !previous ? trimmed(line.text) : trimmed(words);
}

}  // namespace

bool covers(const Rect& cover, const TextLine& line) { return covers_line(cover, line); }

void covered_words(const Rect& rect, const TextLine& line, std::string& out) { words_under(rect, line, out); }

// The order of the colours doesn't matter. The added 0.05 keeps the divisor above zero: black on
// black gives 1, black on white 21.
double contrast(const Rgb& a, const Rgb& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::optional<Rgb> annotation_color(const Document& doc, const Dict& annotation) {
    const SharedObject value = entry(doc, annotation, "IC");
    const auto* array = value ? value->as_array() : nullptr;
    if (!array) return std::nullopt;
    std::vector<double> c;
    for (const Object& element : *array) {
        const SharedObject e = doc.resolve(element);
        const auto v = e ? number(*e) : std::nullopt;
        // Unlike in annotation_rect, one bad element refuses the whole array: skipping it would
        // change the component count, and [0 0 0 /X] would pass as RGB.
        if (!v || !std::isfinite(*v)) return std::nullopt;
        c.push_back(std::clamp(*v, 0.0, 1.0));
        if (c.size() > 4) return std::nullopt;
    }
    switch (c.size()) {
        case 1: return Rgb{c[0], c[0], c[0]};
        case 3: return Rgb{c[0], c[1], c[2]};
        // Each ink and the black darken the channel together, so [0 0 0 1] gives black.
        case 4: return Rgb{(1 - c[0]) * (1 - c[3]), (1 - c[1]) * (1 - c[3]), (1 - c[2]) * (1 - c[3])};
        default: return std::nullopt;
    }
}

std::expected<std::optional<std::string>, AuditError> subtype(const Document& doc, const Dict& dict) {
    const auto at = dict.position("Subtype");
    if (!at) return std::nullopt;
    const Object& value = dict.iter()[*at].second;
    // A reference is loaded by the call that reports failure, so that an object that can't be read
    // becomes an error and not a missing subtype.
    if (const auto ref = value.as_ref()) {
        auto loaded = doc.try_get_reference(ref->num, ref->generation);
        if (!loaded) return std::unexpected(AuditError(loaded.error()));
        if (!*loaded) return std::nullopt;
        if (const auto name = (*loaded)->as_name()) return std::string(*name);
        return std::nullopt;
    }
    if (const auto name = value.as_name()) return std::string(*name);
    return std::nullopt;
}

std::expected<std::vector<AnnotationCover>, AuditError> annots(const Document& doc, const dovel_model::Page& page) {
    std::vector<AnnotationCover> out;
    const auto at = page.dict.position("Annots");
    if (!at) return out;
    const SharedObject list = doc.resolve(page.dict.iter()[*at].second);
    const auto* array = list ? list->as_array() : nullptr;
    // A missing /Annots is an empty list, but one that is no array, or whose reference leads
    // nowhere, fails the audit so that marks can't go unnoticed.
    if (!array) return std::unexpected(AuditError(AuditError::MalformedAnnots{}));
    for (const Object& element : *array) {
        const SharedObject held = doc.resolve(element);
        const Dict* annotation = dict_of(held);
        if (!annotation) continue;
        const auto rect = annotation_rect(doc, *annotation);
        // Skipped before the subtype is read, so an unreadable /Subtype is no error on an
        // annotation without a usable rectangle.
        if (!rect) continue;
        auto kind = subtype(doc, *annotation);
        if (!kind) return std::unexpected(kind.error());
        if (!*kind) continue;
        // Flags and opacity are not asked for here: a hidden Redact annotation still counts as a
        // mark.
        if (**kind == "Redact") {
            out.push_back(RedactCover{*rect});
        } else if (**kind == "Square") {
            if (!square_shown(doc, *annotation)) continue;
            if (const auto color = annotation_color(doc, *annotation)) out.push_back(SquareCover{*color, *rect});
        }
    }
    return out;
}

}  // namespace dovel_audit
