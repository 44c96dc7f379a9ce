/*
 * Turns an open PDF into a print-readiness report and renders that report as text. The raw
 * measurements come first (output intents, PDF/A issues, page boxes, image resolutions). The
 * findings are derived from them last, so a new measurement has to be filled in before inspect()
 * runs. Images arrive by two routes, the page's own listing and a walk that also reaches into
 * forms, and a set of page and object pairs keeps one from repeating the other. A value that can't
 * be measured stays zero or raises a counter, and the run goes on.
 */
#include "engine/printcheck.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <unordered_set>
#include <utility>

#include "cos/document/document.h"
#include "edit/images/listing.h"
#include "model/document_source.h"
#include "model/pages.h"
#include "optimize/images.h"
#include "organize/boxes.h"
#include "preflight/declared.h"

namespace dovel_engine::printcheck {

namespace {

using dovel_cos::object::ObjRef;
using Box = std::array<double, 4>;

// A point is 1/72 inch and an inch is 25.4 mm, so a width of 612 points becomes 215.9 mm.
constexpr double kMmPerPoint = 25.4 / 72.0;

// The absolute values make the size independent of which corner the box names first.
std::array<double, 2> size_mm(const Box& b) {
    return {std::abs(b[2] - b[0]) * kMmPerPoint, std::abs(b[3] - b[1]) * kMmPerPoint};
}

// The count stops at its maximum. Wrapping to zero would make the "unknown" finding disappear.
void add_unknown(std::uint64_t& count) {
    if (count != std::numeric_limits<std::uint64_t>::max()) ++count;
}

// The smallest finite bleed margin; +infinity when none is finite.
double tightest(const PageMedia& page) {
    // A page with no finite margin returns infinity, which passes the threshold in inspect() and
    // is printed as 0.0 by text(). Negative margins count as the smallest, so one side where the
    // trim passes the bleed decides for the whole page.
    double m = std::numeric_limits<double>::infinity();
    for (const double v : page.bleed_margin_mm)
        if (std::isfinite(v)) m = std::min(m, v);
    return m;
}

// Only A to Z change. Other bytes, multi-byte characters included, pass through, and the locale
// plays no part.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out += ", ";
        out += texts[i];
    }
    return out;
}

// Gives one entry per page even when the boxes can't be read or their list is shorter. Such a page
// keeps zero sizes, so the page counts in inspect() still hold.
std::vector<PageMedia> page_media(const dovel_cos::document::Document& doc,
                                  const std::vector<dovel_model::Page>& pages) {
    auto boxes = dovel_organize::boxes::page_boxes(doc);
    std::vector<PageMedia> out;
    out.reserve(pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        PageMedia m;
        // The clamp comes before the narrowing cast, which would otherwise wrap a huge index round
        // to a small page number.
        m.page = static_cast<std::uint32_t>(std::min<std::size_t>(i + 1, std::numeric_limits<std::uint32_t>::max()));
        m.trim_set = pages[i].dict.get("TrimBox") != nullptr;
        m.bleed_set = pages[i].dict.get("BleedBox") != nullptr;
        if (boxes && i < boxes->size()) {
            using K = dovel_organize::boxes::PageBox;
            const auto& b = (*boxes)[i];
            const Box& trim = b[K::TrimBox];
            const Box& bleed = b[K::BleedBox];
            m.media_mm = size_mm(b[K::MediaBox]);
            m.crop_mm = size_mm(b[K::CropBox]);
            m.trim_mm = size_mm(trim);
            m.bleed_mm = size_mm(bleed);
            // Left and bottom are trim minus bleed, right and top bleed minus trim, so a positive
            // value means bleed outside the trim on every side. Trim [9 9 603 783] in bleed [0 0
            // 612 792] gives 9 points, or 3.175 mm, four times. No absolute value is taken, since
            // the sign shows a trim that passes the bleed box.
            m.bleed_margin_mm = {(trim[0] - bleed[0]) * kMmPerPoint, (trim[1] - bleed[1]) * kMmPerPoint,
                                 (bleed[2] - trim[2]) * kMmPerPoint, (bleed[3] - trim[3]) * kMmPerPoint};
        }
        out.push_back(m);
    }
    return out;
}

// The page belongs to the key so that an image placed directly on page 1 doesn't hide its use
// through a form on page 2.
struct PlacedKey {
    std::uint32_t page;
    ObjRef ref;
    bool operator==(const PlacedKey&) const = default;
};

// Multiplying by a large odd constant spreads small page numbers over the high bits before the
// XOR. A collision costs only time, as equality compares both fields.
struct PlacedHash {
    std::size_t operator()(const PlacedKey& k) const {
        return std::hash<ObjRef>{}(k.ref) ^ (static_cast<std::size_t>(k.page) * 0x9e3779b97f4a7c15ULL);
    }
};

// Works page by page in two passes. The listing yields direct placements with name, pixels and
// size, and the walk adds images that the listing didn't place. The listing must run first,
// because it fills the set that the walk is checked against.
void drawn_images(const dovel_cos::document::Document& doc, const std::vector<dovel_model::Page>& pages,
                  PrintReadiness& report) {
    std::unordered_set<PlacedKey, PlacedHash> placed;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto number = static_cast<std::uint32_t>(
            std::min<std::size_t>(i + 1, std::numeric_limits<std::uint32_t>::max()));
        if (auto listed = dovel_edit::images::page_images(doc, pages[i])) {
            for (const auto& entry : *listed) {
                // A form has no pixels of its own. Images inside it are picked up by the walk
                // below.
                if (entry.form) continue;
                const auto& m = entry.matrix;
                const auto ppi = placement_ppi(m.a, m.b, m.c, m.d, entry.width, entry.height);
                // Recorded before the ppi test, so a placement that can't be measured is counted
                // here once and not again by the walk.
                if (entry.reference) placed.insert({number, *entry.reference});
                if (!ppi) {
                    add_unknown(report.resolution_unknown);
                    continue;
                }
                report.images.push_back(
                    {entry.name, *ppi, {entry.width, entry.height}, size_mm(entry.rect), number});
            }
        }
        // Passing a single page reference ties every result to this page number.
        const auto walked = dovel_optimize::images::effective_resolutions(doc, {pages[i].reference});
        for (const auto& [ref, ppi] : walked) {
            // An image placed directly and also drawn inside a form on the same page is reported
            // by its direct placements only.
            if (placed.contains({number, ref})) continue;
            if (!std::isfinite(ppi)) {
                add_unknown(report.resolution_unknown);
                continue;
            }
            // The walk gives a reference and a resolution but no resource name or size, so the
            // pixel and millimetre pairs stay zero.
            report.images.push_back({fmt::format("object {}", ref), ppi, {0, 0}, {0, 0}, number});
        }
    }
}

// Document-wide findings come first, then page order, then id and message. On one page "image-ppi"
// therefore stands before "page-bleed".
void sort_findings(std::vector<Finding>& findings) {
    std::stable_sort(findings.begin(), findings.end(), [](const Finding& x, const Finding& y) {
        if (x.page != y.page) {
            // The pages differ here, so at most one is empty. After both tests the two
            // dereferences are valid.
            if (!x.page) return true;
            if (!y.page) return false;
            return *x.page < *y.page;
        }
        if (x.id != y.id) return x.id < y.id;
        return x.message < y.message;
    });
}

std::string two(const std::array<double, 2>& v) {
    return fmt::format("{:.1f} × {:.1f}", v[0], v[1]);
}

}  // namespace

// The vectors (a, b) and (c, d) are the placed image's edges in points. Taking their lengths keeps
// the result right for rotated images.
std::optional<double> placement_ppi(double a, double b, double c, double d, std::uint32_t w, std::uint32_t h) {
    const double lx = std::hypot(a, b);
    const double ly = std::hypot(c, d);
    // Edges of no length would divide by zero, and an image with no pixels would come out at 0 ppi
    // and be reported as a failure.
    if (!std::isfinite(lx) || !std::isfinite(ly) || lx <= kDegenerate || ly <= kDegenerate || w == 0 || h == 0)
        return std::nullopt;
    // Pixels per inch on each axis, of which the lower counts. 1000 × 1000 pixels on 200 × 500
    // points give 360 and 144, so the result is 144.
    const double ppi = std::min(w / (lx / 72.0), h / (ly / 72.0));
    if (!std::isfinite(ppi)) return std::nullopt;
    return ppi;
}

void image_reports(std::vector<DrawnImage>& images) {
    std::stable_sort(images.begin(), images.end(), [](const DrawnImage& x, const DrawnImage& y) {
        if (x.page != y.page) return x.page < y.page;
        if (x.name != y.name) return x.name < y.name;
        // strong_order ranks NaN too. A plain < would break the ordering that the sort requires.
        return std::strong_order(x.ppi, y.ppi) < 0;
    });
}

// Run it once, on a report whose measurements are filled in: it appends to the font list and the
// findings without clearing them.
void inspect(PrintReadiness& report) {
    // Font issues are recognised by the wording of their template, with the font name as the
    // argument. If that wording changes in preflight, this list goes empty without an error.
    for (const auto& issue : report.pdfa_issues)
        if (issue.template_.find("isn't embedded") != std::string_view::npos)
            report.fonts_not_embedded.push_back(issue.argument ? *issue.argument : std::string("unnamed font"));

    auto& findings = report.findings;
    const auto pages = report.pages.size();
    const auto untrimmed = static_cast<std::size_t>(
        std::count_if(report.pages.begin(), report.pages.end(), [](const PageMedia& p) { return !p.trim_set; }));
    // A document without pages has an untrimmed count of zero and gets no finding, so the "No
    // page" wording needs at least one page.
    if (untrimmed > 0)
        findings.push_back({untrimmed == pages
                                ? std::string("No page has a TrimBox, so bleed can't be measured.")
                                : fmt::format("{} of {} pages have no TrimBox, so their bleed can't be measured.",
                                              untrimmed, pages),
                            std::nullopt, "page-trim", "info"});
    for (const auto& page : report.pages) {
        if (!page.trim_set) continue;
        const double m = tightest(page);
        // A margin of 5.67 points is 2.00025 mm and passes. One of 5.6 points is 1.976 mm and is
        // reported, although the message rounds it to 2.0.
        if (m >= kBleedThresholdMm) continue;
        // A negative margin reads as 0.0 mm in the finding, while text() prints it with its sign.
        findings.push_back({fmt::format("Page {} has {:.1f} mm of bleed past the trim on its tightest side (a press "
                                        "usually wants about 3 mm). Nothing was added.",
                                        page.page, std::max(m, 0.0)),
                            page.page, "page-bleed", "warn"});
    }
    for (const auto& image : report.images) {
        // Both limits are exclusive: exactly 150 ppi is a "warn" and exactly 300 gives no finding.
        if (image.ppi < kFailPpi)
            findings.push_back({fmt::format("Image {} on page {} is drawn at {:.0f} ppi, below {:.0f}. Enlarging it "
                                            "would not add detail.",
                                            image.name, image.page, image.ppi, kFailPpi),
                                image.page, "image-ppi", "fail"});
        else if (image.ppi < kWarnPpi)
            findings.push_back({fmt::format("Image {} on page {} is drawn at {:.0f} ppi, below {:.0f} for close-up "
                                            "print.",
                                            image.name, image.page, image.ppi, kWarnPpi),
                                image.page, "image-ppi", "warn"});
    }
    // The flags gather over all the intents, so one press profile beside a screen profile silences
    // the warning. Names that match neither word list have no effect.
    bool screen = false, press = false;
    for (const auto& intent : report.output_intents) {
        const auto low = lower_ascii(intent);
        for (const std::string_view w : {"srgb", "adobe rgb", "display"})
            if (low.find(w) != std::string::npos) screen = true;
        for (const std::string_view w : {"cmyk", "fogra", "coated", "swop", "gracol"})
            if (low.find(w) != std::string::npos) press = true;
    }
    if (screen && !press)
        findings.push_back({fmt::format("The output intent ({}) is a screen profile. A press condition was not added, "
                                        "because inventing one would retint the file.",
                                        joined(report.output_intents)),
                            std::nullopt, "output-intent", "warn"});
    // The counter keeps no page numbers, so this finding speaks for the whole document.
    if (report.resolution_unknown > 0)
        findings.push_back({fmt::format("The resolution of {} image placement{} couldn't be measured (its placement "
                                        "matrix is degenerate or not finite).",
                                        report.resolution_unknown, report.resolution_unknown == 1 ? "" : "s"),
                            std::nullopt, "image-ppi-unknown", "info"});
    sort_findings(findings);
}

PrintReadiness check(const dovel_cos::document::Document* doc) {
    PrintReadiness report;
    // Returns before inspect(), which leaves "document" as the only finding.
    if (!doc) {
        report.findings.push_back(
            {"The document has no object graph to measure.", std::nullopt, "document", "info"});
        return report;
    }
    report.output_intents = dovel_preflight::declared(*doc).output_intents;
    report.pdfa_issues = dovel_preflight::verify(*doc, dovel_preflight::Level::A2b);
    const auto pages = dovel_model::pages(*doc);
    report.pages = page_media(*doc, pages);
    drawn_images(*doc, pages, report);
    image_reports(report.images);
    inspect(report);
    return report;
}

std::string PrintReadiness::text() const {
    std::string out = "Print readiness (verification only; the file was not changed)\n";
    out += output_intents.empty() ? std::string("Output intent: none\n")
                                  : fmt::format("Output intent: {}\n", joined(output_intents));
    for (const auto& p : pages) {
        if (!p.trim_set) {
            out += fmt::format("Page {}: media {} mm, no TrimBox\n", p.page, two(p.media_mm));
            continue;
        }
        const double m = tightest(p);
        out += fmt::format("Page {}: media {} mm, trim {} mm, bleed margin {:.1f} mm{}\n", p.page, two(p.media_mm),
                           two(p.trim_mm), std::isfinite(m) ? m : 0.0, p.bleed_set ? "" : " (no BleedBox)");
    }
    for (const auto& i : images)
        out += fmt::format("Image {} on page {}: {:.0f} ppi, {} × {} px, {} mm\n", i.name, i.page, i.ppi, i.pixels[0],
                           i.pixels[1], two(i.size_mm));
    if (resolution_unknown > 0) out += fmt::format("Images with unknown resolution: {}\n", resolution_unknown);
    // An empty list can't tell a file with embedded fonts from one without fonts, so the sentence
    // covers both.
    out += fonts_not_embedded.empty() ? std::string("Fonts: every referenced font is embedded, or the file has none\n")
                                      : fmt::format("Fonts not embedded: {}\n", joined(fonts_not_embedded));
    if (pdfa_issues.empty()) {
        out += "PDF/A-2b: no problems found by the structural check\n";
    } else {
        out += fmt::format("PDF/A-2b: {} problem{}\n", pdfa_issues.size(), pdfa_issues.size() == 1 ? "" : "s");
        // An issue's page counts from 0, unlike the report's own page numbers, hence the + 1.
        for (const auto& issue : pdfa_issues)
            out += issue.page ? fmt::format("- page {}: {}\n", *issue.page + 1, issue.message)
                              : fmt::format("- {}\n", issue.message);
    }
    if (findings.empty()) {
        out += "Print checks: no stop for image resolution or bleed\n";
    } else {
        out += "Print checks:\n";
        for (const auto& f : findings) out += fmt::format("- [{}] {}\n", f.severity, f.message);
    }
    out += "Not checked: PDF/X, overprint, total area coverage, spot colours, transparency flattening.\n";
    return out;
}

}  // namespace dovel_engine::printcheck
