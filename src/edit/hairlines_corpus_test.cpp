// Hairline fixing of real files against independent tools, on every file
// of basic/, graphics/ and large/: every page fixed at 0.25 points
// (width 0.5), then, on the first kHairlinePagesTraced pages our fix
// changed, mutool's trace of the fixed page must show no stroke thinner
// than 0.25 points on the page (line width times the scale of its
// transformation) outside what fixing leaves by design (annotation
// appearances, Type 3 glyphs and tiling patterns, which are not asked
// for here). Both ways are counted: thin strokes mutool finds on the
// original of those pages, and changed pages where it finds none. pdftotext
// reads the same words from those pages, and qpdf --check passes on the
// saved file.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "edit/hairlines.h"
#include "model/document_source.h"
#include "model/pages.h"
#include "testing/corpus.h"

namespace dovel_edit::hairlines {
namespace {

namespace fs = std::filesystem;
using dovel_cos::object::Array;
using dovel_cos::object::Object;

constexpr int kHairlineShards = 3;
constexpr int kHairlinePeerSeconds = 120;
constexpr std::size_t kHairlinePagesTraced = 16;
constexpr double kHairlineNarrower = 0.25;
constexpr double kHairlineWidth = 0.5;
// Trace numbers are written with about five significant digits.
constexpr double kHairlineSlack = 0.001;
const char* const kHairlineCategories[] = {"basic", "graphics", "large"};

// Fixed pages where mutool still traces a thin stroke, with the cause
// (file, 1-based page).
const std::map<std::pair<std::string, int>, const char*> kHairlineExcused = {
    {{"large/pdfcpu_itu-t81.pdf", 1},
     "one stroked path begins at the end of one content stream and is painted in the next; fixing works stream "
     "by stream and leaves a path that crosses streams as it is"},
};

// Damaged files whose original qpdf --check and mutool trace already fail,
// with the cause; their fixed files are held to the same.
const std::map<std::string, const char*> kHairlineDamaged = {
    {"large/opf_govdocs-027613.pdf",
     "the cross-reference table is broken and the content holds integers past 64 bits: qpdf --check reports "
     "errors in the original too, and mutool cannot draw some of its pages (7 and 25 among those fixed)"},
};

// Whether anything a page draws changed: its dictionary, or an object its
// content and resources reach (not through /Parent or /P, nor into pages).
bool hl_page_changed(const Document& before, const Document& after, const dovel_model::Page& a,
                     const dovel_model::Page& b, const std::set<ObjRef>& pages) {
    if (!(a.dict == b.dict)) return true;
    std::set<ObjRef> seen;
    std::vector<Object> work;
    for (const char* key : {"Contents", "Resources"})
        if (const Object* v = a.dict.get(key)) work.push_back(*v);
    while (!work.empty()) {
        Object next = std::move(work.back());
        work.pop_back();
        if (auto r = next.as_ref()) {
            if (pages.contains(*r) || !seen.insert(*r).second) continue;
            auto x = before.get(r->num, r->generation);
            auto y = after.get(r->num, r->generation);
            if (!x || !y || !(*x == *y)) return true;
            work.push_back(*x);
            continue;
        }
        const Dict* d = next.as_dict();
        if (!d && next.as_stream()) d = &next.as_stream()->dict;
        if (d) {
            for (const auto& [k, v] : *d)
                if (k != "Parent" && k != "P") work.push_back(v);
        } else if (const Array* arr = next.as_array()) {
            for (const Object& e : *arr) work.push_back(e);
        }
    }
    return false;
}

struct Traced {
    std::size_t strokes = 0, thin = 0;
    double thinnest = 1e9;
    bool ok = false;
};

// The strokes of mutool's trace of one page, outside annotations, glyph
// and tile drawings: how many are thinner than the threshold on the page.
Traced hl_trace(const fs::path& file, std::size_t page) {
    Traced t;
    auto r = dovel_testing::run_tool({"mutool", "draw", "-F", "trace", "-o", "-", file.string(), std::to_string(page + 1)},
                                     "", kHairlinePeerSeconds);
    if (r.exit_code != 0) return t;
    t.ok = true;
    static const std::regex stroke(R"~(<stroke_path linewidth="([^"]*)"[^>]*transform="([^"]*)")~");
    std::size_t nested = 0;  // depth inside tiles, Type 3 glyphs or annotations
    std::size_t pos = 0;
    const std::string& s = r.out;
    while ((pos = s.find('<', pos)) != std::string::npos) {
        const std::size_t end = s.find('>', pos);
        if (end == std::string::npos) break;
        const std::string_view tag(s.data() + pos, end - pos + 1);
        const auto starts = [&](std::string_view w) { return tag.substr(0, w.size()) == w; };
        if (starts("<tile") || starts("<begin_tile") || starts("<annot") || starts("<begin_annot")) ++nested;
        if ((starts("</tile") || starts("<end_tile") || starts("</annot") || starts("<end_annot")) && nested) --nested;
        if (starts("<stroke_path") && nested == 0) {
            std::cmatch m;
            const std::string one(tag);
            if (std::regex_search(one.c_str(), m, stroke)) {
                const double w = std::atof(m[1].str().c_str());
                double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
                std::sscanf(m[2].str().c_str(), "%lf %lf %lf %lf %lf %lf", &a, &b, &c, &d, &e, &f);
                const double scale = std::sqrt(std::fabs(a * d - b * c));
                const double on_page = w * scale;
                ++t.strokes;
                if (scale > 0 && on_page < kHairlineNarrower - kHairlineSlack) {
                    ++t.thin;
                    t.thinnest = std::min(t.thinnest, on_page);
                }
            }
        }
        pos = end + 1;
    }
    return t;
}

std::string hl_words(const fs::path& file, std::size_t page) {
    auto r = dovel_testing::run_tool({"pdftotext", "-q", "-f", std::to_string(page + 1), "-l", std::to_string(page + 1),
                                      file.string(), "-"},
                                     "", kHairlinePeerSeconds);
    std::string out;
    for (char ch : r.out)
        if (!std::isspace(static_cast<unsigned char>(ch))) out += ch;
    return out;
}

struct HairlineTotals {
    std::size_t files = 0, fixed_files = 0, fixed = 0, changed_pages = 0, traced = 0;
    std::size_t peer_thin_before = 0, thin_after = 0, changed_without_peer_thin = 0, strokes_after = 0;
    std::vector<std::string> failures;
};

void hl_file(const fs::path& file, const std::string& name, HairlineTotals& t) {
    auto bytes = dovel_testing::read_file(file);
    if (!bytes) return;
    auto opened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    ++t.files;
    if (!opened) {
        t.failures.push_back(name + ": does not open: " + opened.error().message());
        return;
    }
    const Document& original = *opened;
    const auto before = dovel_model::pages(original);
    std::vector<std::uint64_t> every(before.size());
    for (std::size_t i = 0; i < every.size(); ++i) every[i] = i;
    Document work = original;
    Hairlines settings;
    settings.narrower_than = kHairlineNarrower;
    settings.width = kHairlineWidth;
    auto counts = fix_hairlines(work, every, settings);
    if (!counts) {
        t.failures.push_back(name + ": fixing failed: " + counts.error().message());
        return;
    }
    if (counts->fixed == 0) return;
    ++t.fixed_files;
    t.fixed += counts->fixed;
    const auto after = dovel_model::pages(work);
    std::set<ObjRef> page_refs;
    for (const auto& p : before) page_refs.insert(p.reference);
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < before.size() && i < after.size(); ++i)
        if (hl_page_changed(original, work, before[i], after[i], page_refs)) changed.push_back(i);
    t.changed_pages += changed.size();
    if (changed.size() != counts->pages)
        t.failures.push_back(fmt::format("{}: {} pages counted as fixed, {} changed", name, counts->pages, changed.size()));
    auto saved = dovel_cos::writer::write_full(work, dovel_cos::writer::WriteOptions{});
    if (!saved) {
        t.failures.push_back(name + ": save failed");
        return;
    }
    dovel_testing::TempDir dir;
    const fs::path out = dir / "fixed.pdf";
    dovel_testing::write_file(out, saved->data(), saved->size());
    auto check = dovel_testing::run_tool({"qpdf", "--check", out.string()}, "", kHairlinePeerSeconds);
    const bool damaged = kHairlineDamaged.contains(name);
    if (check.exit_code != 0 && check.exit_code != 3 && damaged) {
        auto first = dovel_testing::run_tool({"qpdf", "--check", file.string()}, "", kHairlinePeerSeconds);
        if (first.exit_code == 0 || first.exit_code == 3)
            t.failures.push_back(name + ": qpdf --check passes on the original but not on the fixed file");
    } else if (check.exit_code != 0 && check.exit_code != 3)
        t.failures.push_back(name + ": qpdf --check: " + check.out.substr(check.out.size() > 400 ? check.out.size() - 400 : 0));
    for (std::size_t k = 0; k < changed.size() && k < kHairlinePagesTraced; ++k) {
        const std::size_t p = changed[k];
        const Traced was = hl_trace(file, p);
        const Traced now = hl_trace(out, p);
        if (!was.ok && damaged) continue;
        if (!was.ok || !now.ok) {
            t.failures.push_back(fmt::format("{}: mutool could not trace page {}", name, p + 1));
            continue;
        }
        ++t.traced;
        t.peer_thin_before += was.thin;
        t.thin_after += now.thin;
        t.strokes_after += now.strokes;
        if (was.thin == 0) ++t.changed_without_peer_thin;
        if (now.thin > 0 && !kHairlineExcused.contains({name, int(p + 1)}))
            t.failures.push_back(fmt::format("{}: page {} still traces {} of {} strokes thinner than {} (thinnest {:.4f})",
                                             name, p + 1, now.thin, now.strokes, kHairlineNarrower, now.thinnest));
        if (hl_words(file, p) != hl_words(out, p))
            t.failures.push_back(fmt::format("{}: pdftotext reads page {} differently", name, p + 1));
    }
}

class HairlineCorpus : public ::testing::TestWithParam<int> {};

TEST_P(HairlineCorpus, FixedPagesTraceNoThinStrokes) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"mutool", "pdftotext", "qpdf"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not found; skipping the hairline corpus check";
    std::vector<std::pair<fs::path, std::string>> files;
    for (const char* category : kHairlineCategories)
        for (const auto& f : dovel_testing::corpus_pdfs(category))
            files.emplace_back(f, std::string(category) + "/" + f.filename().string());
    HairlineTotals t;
    for (std::size_t i = static_cast<std::size_t>(GetParam()); i < files.size(); i += kHairlineShards)
        hl_file(files[i].first, files[i].second, t);
    std::printf("shard %d: %zu files, %zu with hairlines, %zu strokes fixed on %zu pages; %zu pages traced: mutool "
                "finds %zu thin strokes on the originals and %zu of %zu after; %zu traced pages changed where mutool "
                "finds no thin stroke before\n",
                GetParam(), t.files, t.fixed_files, t.fixed, t.changed_pages, t.traced, t.peer_thin_before,
                t.thin_after, t.strokes_after, t.changed_without_peer_thin);
    for (const auto& f : t.failures) ADD_FAILURE() << f;
}

INSTANTIATE_TEST_SUITE_P(Shards, HairlineCorpus, ::testing::Range(0, kHairlineShards));

}  // namespace
}  // namespace dovel_edit::hairlines
