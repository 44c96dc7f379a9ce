// Scan clean-up on real files and on scans made from real pages: every
// images-category file in which the clean-up finds scanned pages, and 20
// text pages drawn at 300 dpi with an uneven grey paper, edge shadows and
// specks added, wrapped as image-only PDFs with an invisible text line.
// After page_enhance_scan and saving: qpdf --check is clean, pdfimages
// lists the same image objects with the same sizes, colour spaces and bits
// per component, pdftotext reads the same text, and the paper of every
// cleaned page (pdftoppm -r 50 -gray) is no darker on average. Undo gives
// back the objects qpdf --json lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "automation/automation.h"
#include "filters/encode.h"
#include "engine/camera_fixtures.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "testing/scan_pdf.h"

namespace dovel_automation::scan_clean_corpus_test {

namespace fs = std::filesystem;
using Shared = std::shared_ptr<const std::vector<std::uint8_t>>;

// Paper pixels are those this light or lighter before cleaning; their mean
// may fall by rounding alone, at most this much.
constexpr int kPaper = 180;
// Half a grey level on the scale of 0 to 255: with a mean of 240.0 before, 239.5 after still
// passes and 239.4 does not.
constexpr double kRounding = 0.5;

bool have_tools() {
    for (const char* t : {"qpdf", "pdfimages", "pdftotext", "pdftoppm"})
        if (!dovel_testing::have_tool(t)) return false;
    return true;
}

// The identity, size, colour space, components and depth of each image
// pdfimages lists.
std::vector<std::string> image_rows(const std::string& listing) {
    // Counting columns from 0, the row built below leaves out enc (8), interp (9) and whatever
    // follows the object id (10 and 11), so an image may be written back with another filter or
    // compressed size and still count as the same. The first two lines are the heading and its
    // rule.
    std::vector<std::string> rows;
    std::istringstream in(listing);
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::vector<std::string> cols;
        for (std::string c; f >> c;) cols.push_back(c);
        if (cols.size() < 12) continue;
        // page num type width height color comp bpc enc interp object id
        rows.push_back(fmt::format("{} {} {} {} {} {} {} {} {} {}", cols[0], cols[1], cols[2], cols[3], cols[4],
                                   cols[5], cols[6], cols[7], cols[10], cols[11]));
    }
    return rows;
}

// One byte per pixel in rows without padding, so (x, y) is px[y * w + x]. px holds at least w * h
// bytes; read_pgm may leave more at the end.
struct Gray {
    std::uint32_t w = 0, h = 0;
    std::vector<std::uint8_t> px;
};

std::optional<Gray> read_pgm(const fs::path& p) {
    auto bytes = dovel_testing::read_file(p);
    if (!bytes) return std::nullopt;
    std::string head(bytes->begin(), bytes->begin() + std::min<std::size_t>(bytes->size(), 64));
    std::istringstream in(head);
    std::string magic;
    unsigned w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    if (magic != "P5" || max != 255) return std::nullopt;
    // One whitespace byte separates the header from the pixels. When P5, 413 550 and 255 each
    // stand on a line of their own, reading 255 stops at byte 14 and the pixels start at byte 15.
    const auto offset = static_cast<std::size_t>(in.tellg()) + 1;
    if (bytes->size() < offset + std::size_t{w} * h) return std::nullopt;
    return Gray{w, h, {bytes->begin() + static_cast<std::ptrdiff_t>(offset), bytes->end()}};
}

// Page images by 1-based page number, drawn in grey at 50 dpi.
std::map<int, Gray> pages_at_50(const fs::path& pdf, const fs::path& prefix) {
    std::map<int, Gray> out;
    // The exit code is not looked at: a page that was not drawn is missing from the map, and the
    // caller reports it as one that could not be compared.
    dovel_testing::run_tool({"pdftoppm", "-r", "50", "-gray", pdf.string(), prefix.string()}, "", 120);
    for (const auto& e : fs::directory_iterator(prefix.parent_path())) {
        const auto name = e.path().filename().string();
        const auto stem = prefix.filename().string() + "-";
        if (!name.starts_with(stem) || !name.ends_with(".pgm")) continue;
        // For the prefix scan00-b the stem is scan00-b- and the file scan00-b-1.pgm leaves 1.pgm,
        // which atoi reads as 1; leading zeros do no harm. The stem also keeps out pages of other
        // PDFs drawn into the same directory.
        const int page = std::atoi(name.substr(stem.size()).c_str());
        if (auto g = read_pgm(e.path())) out[page] = std::move(*g);
    }
    return out;
}

struct Checked {
    bool cleaned = false;          // the clean-up found and rewrote scans
    std::vector<std::string> faults;
    std::map<std::string, std::size_t> reasons;  // pictures left alone, by reason
};

// Cleans every scanned page of `file` through the tool, saves, and checks
// the saved file against the original with the peer tools; then undoes and
// checks the objects.
Checked clean_and_check(const fs::path& file, const Shared& bytes, const dovel_testing::TempDir& dir,
                        bool check_undo) {
    // The session works on bytes while the peer tools read file, so both must hold the same PDF.
    // Faults are collected rather than stopping at the first, except where the tool or the save
    // fails and later checks would have nothing to work on.
    Checked r;
    dovel_automation::Automation a;
    auto id = a.session().open(file.filename().string(), std::nullopt, bytes, std::nullopt);
    if (!id) return r;
    auto out = a.call("page_enhance_scan", nlohmann::json{{"doc", *id}});
    if (!out) {
        r.faults.push_back("page_enhance_scan failed: " + out.error().message());
        return r;
    }
    const auto report = std::get<nlohmann::json>(out->front());
    // Counted before the early return, so that files in which no picture was rewritten still give
    // their reasons.
    for (const auto& skipped : report["skipped"]) r.reasons[skipped["reason"].get<std::string>()] += 1;
    if (report["images"].get<int>() == 0) return r;
    r.cleaned = true;
    auto saved = a.session().save_bytes(*id);
    if (!saved) {
        r.faults.push_back("save failed: " + saved.error().message());
        return r;
    }
    const fs::path after = dir / (file.stem().string() + "-clean.pdf");
    dovel_testing::write_file(after, (*saved)->data(), (*saved)->size());
    const auto check = dovel_testing::run_tool({"qpdf", "--check", after.string()});
    if (check.exit_code != 0) r.faults.push_back("qpdf --check: " + check.out + check.err);
    const auto list_before = dovel_testing::peer_run({"pdfimages", "-list", file.string()});
    const auto list_after = dovel_testing::run_tool({"pdfimages", "-list", after.string()});
    if (image_rows(list_before.out) != image_rows(list_after.out)) r.faults.push_back("pdfimages -list differs");
    const auto text_before = dovel_testing::peer_run({"pdftotext", file.string(), "-"});
    const auto text_after = dovel_testing::run_tool({"pdftotext", after.string(), "-"});
    if (text_before.out != text_after.out) r.faults.push_back("pdftotext differs");
    const auto before_pages = pages_at_50(file, dir / (file.stem().string() + "-b"));
    const auto after_pages = pages_at_50(after, dir / (file.stem().string() + "-a"));
    for (const auto& page : report["pages_cleaned"]) {
        const int n = page.get<int>();
        auto b = before_pages.find(n), c = after_pages.find(n);
        // The pixel loop below walks both pictures with one index, so they must have the same
        // size. The two end checks come first because the rest reads through the iterators.
        if (b == before_pages.end() || c == after_pages.end() || b->second.w != c->second.w ||
            b->second.h != c->second.h) {
            r.faults.push_back(fmt::format("page {} could not be compared", n));
            continue;
        }
        double sum_b = 0, sum_a = 0;
        std::size_t count = 0;
        for (std::size_t i = 0; i < std::size_t{b->second.w} * b->second.h; ++i) {
            // The picture before cleaning decides which pixels are paper, for both sums. Paper
            // that turned dark thus still counts: 200 and 220 becoming 255 and 100 takes the mean
            // from 210 to 177.5, a fault, whereas a pixel of 90 before is left out whatever it
            // becomes.
            if (b->second.px[i] < kPaper) continue;
            sum_b += b->second.px[i];
            sum_a += c->second.px[i];
            ++count;
        }
        if (count > 0 && sum_a / count < sum_b / count - kRounding)
            r.faults.push_back(fmt::format("page {}: paper mean {:.2f} fell from {:.2f}", n, sum_a / count,
                                           sum_b / count));
    }
    if (check_undo) {
        // One undo has to take back the whole clean-up, however many pages it touched.
        if (!a.session().undo(*id)) r.faults.push_back("undo failed");
        auto undone = a.session().save_bytes(*id);
        const fs::path back = dir / (file.stem().string() + "-undone.pdf");
        // If saving fails no file is written; qpdf then has nothing to list, the objects come out
        // null and the comparison below reports a fault.
        if (undone) dovel_testing::write_file(back, (*undone)->data(), (*undone)->size());
        const auto json_before = dovel_testing::run_tool({"qpdf", "--json", "--json-key=qpdf", file.string()});
        const auto json_after = dovel_testing::run_tool({"qpdf", "--json", "--json-key=qpdf", back.string()});
        auto objects = [](const std::string& text) {
            // In qpdf's JSON the second entry of the qpdf array maps object names to objects. The
            // trailer is taken out, so a difference there does not count. Text that does not parse
            // gives null instead of an exception.
            auto j = nlohmann::json::parse(text, nullptr, false);
            if (j.is_discarded() || !j.contains("qpdf")) return nlohmann::json();
            auto o = j["qpdf"][1];
            o.erase("trailer");
            return o;
        };
        const auto ob = objects(json_before.out), oa = objects(json_after.out);
        // Two unreadable listings would compare equal, hence the check for null.
        if (ob != oa || ob.is_null()) {
            std::string diff;
            for (auto it = ob.begin(); !ob.is_null() && it != ob.end(); ++it)
                if (!oa.contains(it.key()) || oa[it.key()] != it.value())
                    diff += " " + it.key() + "=" + it.value().dump().substr(0, 200) + " vs " + (oa.contains(it.key()) ? oa[it.key()].dump().substr(0, 200) : "none");
            for (auto it = oa.begin(); !oa.is_null() && it != oa.end(); ++it)
                if (!ob.contains(it.key())) diff += " added " + it.key();
            r.faults.push_back("undo did not give back the objects:" + diff);
        }
    }
    return r;
}

// Why an images-category file is left out of the check, when it is.
const std::map<std::string, std::string> kExcused = {};

// In both tests shard i takes the items i, i + 4, i + 8 and so on, so the four shards share no
// item and together cover the list.
constexpr std::size_t kShards = 4;
class ScanCleanCorpus : public testing::TestWithParam<std::size_t> {};

TEST_P(ScanCleanCorpus, ImagesCategoryFilesWithScans) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!have_tools()) GTEST_SKIP() << "qpdf, pdfimages, pdftotext or pdftoppm is missing; skipping";
    dovel_testing::TempDir dir;
    std::size_t opened = 0, with_scans = 0, cleaned = 0, passed = 0;
    std::vector<std::string> failures;
    std::map<std::string, std::size_t> reasons;
    const auto files = dovel_testing::corpus_pdfs("images");
    for (std::size_t i = GetParam(); i < files.size(); i += kShards) {
        const auto& file = files[i];
        const std::string name = "images/" + file.filename().string();
        if (kExcused.contains(name)) continue;
        auto bytes = dovel_testing::read_file(file);
        ASSERT_TRUE(bytes) << name;
        const auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
        // A session apart from the one in clean_and_check finds out whether there is anything to
        // clean. Files that do not open or have no targets are left out of with_scans and so do
        // not count against the result.
        dovel_engine::session::Session probe;
        auto id = probe.open(name, std::nullopt, shared, std::nullopt);
        if (!id) continue;
        ++opened;
        auto job = probe.scan_clean_job(*id, {}, {});
        if (!job || job->targets.empty()) continue;
        ++with_scans;
        auto checked = clean_and_check(file, shared, dir, false);
        for (const auto& [why, n] : checked.reasons) reasons[why] += n;
        // A failed tool call also leaves cleaned false, but it brings a fault and so goes on to
        // the failures below.
        if (!checked.cleaned && checked.faults.empty()) {
            ++passed;  // every scanned picture left alone, for its reason
            continue;
        }
        cleaned += checked.cleaned ? 1 : 0;
        if (checked.faults.empty()) {
            ++passed;
        } else {
            for (const auto& f : checked.faults) failures.push_back(name + ": " + f);
        }
    }
    std::cout << fmt::format("[scan clean-up, images, shard {}] {} files open, {} with scans ({} with pictures rewritten), {} pass\n",
                             GetParam(), opened, with_scans, cleaned, passed);
    for (const auto& [why, n] : reasons) std::cout << fmt::format("  left alone {}: {}\n", n, why);
    for (const auto& f : failures) ADD_FAILURE() << f;
    EXPECT_EQ(passed, with_scans);
}

// The first page of a corpus text file drawn at 300 dpi in grey, with the
// paper darkened unevenly (light falling from one corner), a shadow along
// the left edge and isolated specks.
std::optional<std::pair<Gray, double>> aged_scan(const std::string& name, std::uint32_t seed) {
    const auto page = dovel_engine::camera_fixtures::corpus_page(name, 300.0f / 72.0f);
    if (!page) return std::nullopt;
    Gray g{page->width, page->height, std::vector<std::uint8_t>(std::size_t{page->width} * page->height)};
    const auto& px = page->rgba;
    // The specks come from a generator stepped once per pixel in 32-bit unsigned arithmetic, which
    // wraps by definition, so a seed gives the same specks on each run.
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::uint32_t y = 0; y < g.h; ++y) {
        for (std::uint32_t x = 0; x < g.w; ++x) {
            const std::uint8_t* p = px.data() + (std::size_t{y} * g.w + x) * 4;
            // Lays the page over white: premultiplied colour plus 255 minus alpha. A fully
            // transparent pixel gives 255, and black at alpha 128 gives 127.
            const double k = 255.0 - p[3];
            double v = 0.299 * (p[0] + k) + 0.587 * (p[1] + k) + 0.114 * (p[2] + k);
            // Light runs from 0.80 at the top left towards 0.92 at the bottom right, so white
            // paper goes from 204 to about 234. The shadow covers the left 6 percent, from 0.55 at
            // the edge back to 1: white in the top left corner becomes 255 * 0.80 * 0.55 = 112,
            // which is below kPaper.
            const double light = 0.80 + 0.12 * (static_cast<double>(x) / g.w + static_cast<double>(y) / g.h) / 2;
            const double edge = static_cast<double>(x) / g.w;
            const double shadow = edge < 0.06 ? 0.55 + 0.45 * edge / 0.06 : 1.0;
            v *= light * shadow;
            state = state * 1664525u + 1013904223u;
            // The shift leaves 12 bits, 0 to 4095, of which 0 and 4000 pass the test: 2 in 4096,
            // or about one pixel in 2000. A speck is set after the shading, so it is 40 wherever
            // it falls.
            if ((state >> 20) % 4000 == 0) v = 40;
            g.px[std::size_t{y} * g.w + x] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
        }
    }
    return std::pair{std::move(g), 300.0};
}

std::string scan_file(const Gray& g, double dpi, int n) {
    // Back from pixels to points, so that the image covers the page at the given dpi: 2550 pixels
    // at 300 dpi are 612 points.
    const double w = g.w * 72.0 / dpi, h = g.h * 72.0 / dpi;
    const auto packed = dovel_filters::encode_flate(g.px);
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {:.3f} {:.3f}] /Resources << /XObject "
                            "<< /Scan 5 0 R >> /Font << /F 6 0 R >> >> /Contents 4 0 R >>",
                            w, h));
    // cm stretches the unit square of the image over the whole page. Text under 3 Tr leaves no
    // ink, but gives pdftotext something to compare before and after.
    b.stream(4, "", fmt::format("q {:.3f} 0 0 {:.3f} 0 0 cm /Scan Do Q BT 3 Tr /F 12 Tf 72 72 Td (Scanned page {}) "
                                "Tj ET",
                                w, h, n));
    // Unpacked, the stream has to be Width * Height bytes, which is what aged_scan fills. The
    // packed data may contain zero bytes, so its length is passed along.
    b.stream(5, fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceGray "
                            "/BitsPerComponent 8 /Filter /FlateDecode",
                            g.w, g.h),
             std::string_view(reinterpret_cast<const char*>(packed.data()), packed.size()));
    b.object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    return b.build();
}

TEST_P(ScanCleanCorpus, GeneratedScansOfTextPages) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!have_tools()) GTEST_SKIP() << "qpdf, pdfimages, pdftotext or pdftoppm is missing; skipping";
    dovel_testing::TempDir dir;
    std::size_t passed = 0, made = 0;
    // Five sources per shard, twenty in all. The index is also the seed, so the scans differ in
    // their specks.
    for (std::size_t i = GetParam(); i < 20; i += kShards) {
        const auto& name = dovel_testing::kScanSources[i];
        auto scan = aged_scan(name, static_cast<std::uint32_t>(i));
        ASSERT_TRUE(scan) << name;
        const std::string file = scan_file(scan->first, scan->second, static_cast<int>(i + 1));
        const fs::path path = dir / fmt::format("scan{:02}.pdf", i);
        dovel_testing::write_file(path, file.data(), file.size());
        ++made;
        auto checked = clean_and_check(path, std::make_shared<const std::vector<std::uint8_t>>(file.begin(), file.end()),
                                       dir, true);
        // Unlike in the corpus test, leaving the picture alone is a failure here, because each
        // file is made with a scan to clean.
        EXPECT_TRUE(checked.cleaned) << name;
        for (const auto& f : checked.faults) ADD_FAILURE() << name << ": " << f;
        if (checked.cleaned && checked.faults.empty()) ++passed;
    }
    std::cout << fmt::format("[scan clean-up, generated, shard {}] {} of {} scans pass\n", GetParam(), passed, made);
}

// Range leaves out its end, so the shards are 0 to 3.
INSTANTIATE_TEST_SUITE_P(Shards, ScanCleanCorpus, testing::Range<std::size_t>(0, kShards));

}  // namespace dovel_automation::scan_clean_corpus_test
