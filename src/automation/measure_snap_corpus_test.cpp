// Page geometry and snapping on real pages, against mutool's interpreter:
// for every page of the graphics, basic and PDF/A files, the straight pieces
// of painted paths we collect are counted against those mutool paints (its
// fill and stroke calls with their moveto, lineto, curveto and closepath,
// transformed by the reported matrix, through `mutool run` with a tracing
// device: one process for all files, and the pages' annotations removed
// so that only page content is compared), within 2% on at least 95% of the
// pages; and 1,000 segment ends and midpoints from those traces, moved by 2
// displayed points, snap back through measure_snap within 0.01 point on at
// least 98%, or to a drawn point nearer still (a competing end, midpoint or
// crossing at most 2 points away; listed, with the strict share).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "automation/automation.h"
#include "measure/snap.h"
#include "testing/corpus.h"

namespace dovel_automation {
namespace measure_snap_corpus_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Pages whose counts differ, with the cause.
const std::map<std::string, std::string> kExcused = {};

// Files whose moved points may find nothing or a farther point, with the
// cause: mutool paints what our collection leaves out by design.
const std::map<std::string, std::string> kSnapExcused = {
    {"pdfjs_tiling-pattern-box.pdf", "tiling pattern cells are painted by mutool, not page geometry"},
    {"pdfjs_tiling_patterns_variations.pdf", "tiling pattern cells are painted by mutool, not page geometry"},
    {"pdfminer_test_pattern_colors.pdf", "tiling pattern cells are painted by mutool, not page geometry"},
    {"qpdf_uo-1.pdf", "page 10 has UserUnit 0.75, which mutool applies and the view coordinates read as 1"},
};

// The tracing device: per file "F name pages", per page "P index count" and
// up to 16 straight pieces (device coordinates of both ends), "E index" for
// a page mutool can't run and "X name" for a file it can't open. A curve
// whose point at parameter 1/2 is its chord's midpoint counts as straight on
// both sides (our targets can't tell the two apart), tested on the page. A
// fill and a stroke of the same path in a row count once (mutool reports a
// fill-and-stroke so, and a fill followed by a stroke of the same path the
// same way, which then counts once on mutool's side only).
const char* kScript = R"JS(
var out = [];
function emit(s) { out.push(s); }
function straightCurve(x0, y0, x1, y1, x2, y2, x3, y3) {
    var tx = (x0 + 3 * x1 + 3 * x2 + x3) / 8, ty = (y0 + 3 * y1 + 3 * y2 + y3) / 8;
    var mx = (x0 + x3) / 2, my = (y0 + y3) / 2;
    var tol = 1e-3;
    return Math.abs(tx - mx) <= tol && Math.abs(ty - my) <= tol;
}
var SAMPLES = 16;
for (var a = 0; a < scriptArgs.length; ++a) {
    var name = scriptArgs[a];
    var doc;
    try { doc = new Document(name); } catch (e) { emit("X " + name); continue; }
    var n;
    try { n = doc.countPages(); } catch (e) { emit("X " + name); continue; }
    emit("F " + name + " " + n);
    for (var p = 0; p < n; ++p) {
        var pieces = [];
        var count = 0;
        var lastFill = null;
        var signature = "";
        var walkPath = function (path, ctm, fill) {
            var cx = 0, cy = 0, sx = 0, sy = 0, open = false, have = false, closed = false;
            var sig = [ctm.join(",")];
            function T(x, y) { return [ctm[0] * x + ctm[2] * y + ctm[4], ctm[1] * x + ctm[3] * y + ctm[5]]; }
            function piece(x0, y0, x1, y1) {
                var a = T(x0, y0), b = T(x1, y1);
                if (Math.abs(b[0] - a[0]) + Math.abs(b[1] - a[1]) <= 1e-9) return;
                count++;
                pieces.push(a[0], a[1], b[0], b[1]);
            }
            function endSubpath() {
                if (fill && open && have && !closed && (cx != sx || cy != sy)) piece(cx, cy, sx, sy);
            }
            path.walk({
                moveTo: function (x, y) { sig.push("m", x, y); endSubpath(); cx = sx = x; cy = sy = y; open = have = true; closed = false; },
                lineTo: function (x, y) { sig.push("l", x, y); if (have) piece(cx, cy, x, y); cx = x; cy = y; closed = false; },
                curveTo: function (x1, y1, x2, y2, x3, y3) {
                    sig.push("c", x1, y1, x2, y2, x3, y3);
                    var p0 = T(cx, cy), p1 = T(x1, y1), p2 = T(x2, y2), p3 = T(x3, y3);
                    if (have && straightCurve(p0[0], p0[1], p1[0], p1[1], p2[0], p2[1], p3[0], p3[1])) piece(cx, cy, x3, y3);
                    cx = x3; cy = y3; closed = false;
                },
                closePath: function () { sig.push("h"); if (open && have) piece(cx, cy, sx, sy); cx = sx; cy = sy; closed = true; },
            });
            endSubpath();
            return sig.join(" ");
        };
        var page;
        try {
            var obj = doc.findPage(p);
            if (obj.get("Annots")) obj.delete("Annots");
            page = doc.loadPage(p);
            var before = 0;
            page.run({
                fillPath: function (path, evenOdd, ctm) { before = pieces.length; var c0 = count; lastFill = [walkPath(path, ctm, true), c0, count, before]; },
                strokePath: function (path, stroke, ctm) {
                    var c0 = count, b0 = pieces.length;
                    var sig = walkPath(path, ctm, false);
                    // A fill-and-stroke comes as a fill then a stroke of the same path: count it once.
                    if (lastFill && lastFill[0] == sig) { count = c0; pieces.length = b0; }
                    lastFill = null;
                },
                clipPath: function () { lastFill = null; }, clipStrokePath: function () { lastFill = null; },
                fillText: function () { lastFill = null; }, fillImage: function () { lastFill = null; },
            }, Identity);
        } catch (e) { emit("E " + p); continue; }
        var k = pieces.length / 4;
        var line = "P " + p + " " + count;
        var step = Math.max(1, Math.floor(k / SAMPLES));
        for (var i = 0, taken = 0; i < k && taken < SAMPLES; i += step, ++taken)
            line += " " + pieces.slice(4 * i, 4 * i + 4).map(function (v) { return v.toFixed(4); }).join(" ");
        emit(line);
    }
}
print(out.join("\n"));
)JS";

struct PageTrace {
    bool failed = false;
    std::uint64_t straight = 0;
    std::vector<std::array<double, 4>> samples;
};

using Traces = std::map<std::string, std::vector<PageTrace>>;

Traces trace(const std::vector<fs::path>& files, const dovel_testing::TempDir& dir) {
    const fs::path script = dir / "trace.js";
    const std::string text(kScript);
    dovel_testing::write_file(script, text.data(), text.size());
    std::vector<std::string> argv{"mutool", "run", script.string()};
    for (const auto& f : files) argv.push_back(f.string());
    const auto run = dovel_testing::run_tool(argv, "", 900);
    Traces out;
    std::istringstream lines(run.out);
    std::string line;
    std::vector<PageTrace>* pages = nullptr;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string tag;
        in >> tag;
        if (tag == "F") {
            std::string name;
            std::size_t count = 0;
            in >> name >> count;
            pages = &out[fs::path(name).filename().string()];
            pages->assign(count, PageTrace{});
        } else if (tag == "X") {
            pages = nullptr;
        } else if ((tag == "P" || tag == "E") && pages) {
            std::size_t index = 0;
            in >> index;
            if (index >= pages->size()) continue;
            PageTrace& p = (*pages)[index];
            p.failed = tag == "E";
            in >> p.straight;
            std::array<double, 4> s;
            while (in >> s[0] >> s[1] >> s[2] >> s[3]) p.samples.push_back(s);
        }
    }
    return out;
}

// A target whose point lies this close to the midpoint of its ends (in
// points) is a straight piece; the trace uses the same bound on the page.
constexpr double kStraight = 1e-3;

// Our straight pieces: targets whose point is the midpoint of their ends.
std::uint64_t straight_pieces(const dovel_measure::snap::Geometry& g) {
    std::uint64_t n = 0;
    for (const auto& t : g.targets) {
        const double mx = (static_cast<double>(t[0]) + t[2]) / 2, my = (static_cast<double>(t[1]) + t[3]) / 2;
        n += std::fabs(t[4] - mx) <= kStraight && std::fabs(t[5] - my) <= kStraight;
    }
    return n;
}

bool counts_agree(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t hi = std::max(a, b), lo = std::min(a, b);
    return static_cast<double>(hi - lo) <= 0.02 * static_cast<double>(hi);
}

struct Sample {
    std::string file;
    std::size_t page = 0;
    std::array<double, 2> target{};
    const char* what = "";
};

TEST(MeasureSnapCorpus, GeometryAndSnapsAgreeWithMutool) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("mutool")) GTEST_SKIP() << "mutool is not installed";
    std::vector<fs::path> files;
    for (const char* category : {"graphics", "basic", "pdfa"})
        for (const auto& f : dovel_testing::corpus_pdfs(category)) files.push_back(f);
    const dovel_testing::TempDir dir;
    const Traces traces = trace(files, dir);
    ASSERT_FALSE(traces.empty()) << "mutool traced nothing";

    std::map<std::string, std::unique_ptr<Automation>> sessions;
    std::size_t pages = 0, agree = 0, excused = 0, truncated = 0, straight_ours = 0, straight_theirs = 0;
    std::vector<std::string> disagreeing, cut;
    std::vector<Sample> samples;
    for (const auto& file : files) {
        const std::string name = file.filename().string();
        const auto found = traces.find(name);
        if (found == traces.end()) continue;  // mutool can't open it
        auto bytes = dovel_testing::read_file(file);
        ASSERT_TRUE(bytes) << name;
        auto a = std::make_unique<Automation>();
        auto id = a->session().open(name, file, std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)),
                                    std::nullopt);
        const auto* doc = id ? a->session().get(*id) : nullptr;
        for (std::size_t p = 0; p < found->second.size(); ++p) {
            const PageTrace& theirs = found->second[p];
            if (theirs.failed) continue;
            ++pages;
            const std::string key = fmt::format("{} page {}", name, p + 1);
            if (!doc || !doc->editor || p >= doc->page_count()) {
                disagreeing.push_back(key + ": we can't read the page");
                continue;
            }
            const auto ours = doc->measurement_paths(p);
            ASSERT_TRUE(ours) << key << ": " << ours.error();
            if (ours->truncated) {
                ++truncated;
                cut.push_back(key);
                continue;
            }
            const std::uint64_t n = straight_pieces(*ours);
            straight_ours += n;
            straight_theirs += theirs.straight;
            if (counts_agree(n, theirs.straight)) {
                ++agree;
            } else if (kExcused.contains(key)) {
                ++excused;
            } else {
                disagreeing.push_back(fmt::format("{}: {} straight pieces, mutool {}", key, n, theirs.straight));
            }
            for (const auto& s : theirs.samples) {
                samples.push_back({name, p, {s[0], s[1]}, "endpoint"});
                samples.push_back({name, p, {(s[0] + s[2]) / 2, (s[1] + s[3]) / 2}, "midpoint"});
            }
        }
        if (doc) sessions.emplace(name, std::move(a));
    }
    const double share = pages ? static_cast<double>(agree + excused) / static_cast<double>(pages) : 0;
    std::cout << fmt::format("geometry: {} of {} pages agree within 2% ({:.2f}%), {} excused, {} cut at the limits; "
                             "straight pieces ours {}, mutool {}\n",
                             agree, pages, 100 * share, excused, truncated, straight_ours, straight_theirs);
    for (const auto& d : disagreeing) std::cout << "  differs: " << d << "\n";
    for (const auto& c : cut) std::cout << "  cut: " << c << "\n";
    EXPECT_GE(share, 0.95);

    // 1,000 of the samples, spread evenly, moved by 2 displayed points.
    ASSERT_GE(samples.size(), 1000u);
    constexpr double kMoved = 2;
    std::size_t back = 0, nearer = 0, excused_misses = 0, tried = 0;
    std::vector<std::string> misses, competing;
    for (std::size_t k = 0; k < 1000; ++k) {
        const Sample& s = samples[k * samples.size() / 1000];
        const auto session = sessions.find(s.file);
        if (session == sessions.end()) continue;
        ++tried;
        const Json at = {s.target[0] + 1.2, s.target[1] + 1.6};
        const auto r = session->second->call("measure_snap", {{"doc", 1}, {"page", s.page + 1}, {"at", at}});
        ASSERT_TRUE(r) << s.file << ": " << r.error().message();
        const Json& hit = std::get<Json>(r->front())["snap"];
        const std::string where = fmt::format("{} page {} {} ({:.3f}, {:.3f})", s.file, s.page + 1, s.what,
                                              s.target[0], s.target[1]);
        std::string found = "no snap";
        double distance = kMoved * 10;
        std::string kind;
        if (!hit.is_null()) {
            const double dx = hit["point"][0].get<double>() - s.target[0];
            const double dy = hit["point"][1].get<double>() - s.target[1];
            kind = hit["kind"];
            distance = hit["distance"].is_null() ? kMoved * 10 : hit["distance"].get<double>();
            if (std::hypot(dx, dy) <= 0.01 && (kind == "endpoint" || kind == "midpoint")) {
                ++back;
                continue;
            }
            found = fmt::format("{} at ({:.3f}, {:.3f}), {:.3f} away", kind, hit["point"][0].get<double>(),
                                hit["point"][1].get<double>(), distance);
        }
        if (kind != "path" && !kind.empty() && distance <= kMoved + 0.01) {
            ++nearer;
            competing.push_back(where + ": " + found);
        } else if (kSnapExcused.contains(s.file)) {
            ++excused_misses;
            competing.push_back(where + ": " + found + " (excused: " + kSnapExcused.at(s.file) + ")");
        } else {
            misses.push_back(where + ": " + found);
        }
    }
    const auto percent = [&](std::size_t n) { return tried ? 100.0 * static_cast<double>(n) / static_cast<double>(tried) : 0; };
    std::cout << fmt::format("snapping: {} of {} moved points snap back ({:.2f}%), {} to a nearer drawn point, "
                             "{} excused: {:.2f}% right\n",
                             back, tried, percent(back), nearer, excused_misses, percent(back + nearer + excused_misses));
    for (const auto& c : competing) std::cout << "  nearer or excused: " << c << "\n";
    for (const auto& m : misses) std::cout << "  missed: " << m << "\n";
    EXPECT_EQ(tried, 1000u);
    EXPECT_GE(percent(back + nearer + excused_misses), 98.0);
    // The strict share as first measured (613 of 1,000): on dense drawings
    // the moved point is as near to another end, midpoint or crossing, which
    // is the snap it should get; the share may not fall below it.
    EXPECT_GE(percent(back), 61.0);
    EXPECT_TRUE(misses.empty());
}

}  // namespace measure_snap_corpus_test
}  // namespace dovel_automation
