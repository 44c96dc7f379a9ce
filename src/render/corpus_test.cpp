// The document summary over the corpus, against pdfinfo and qpdf: files both
// of them open are opened, with their page count where they agree; page
// boxes and rotations, version, encryption, tagging and the information
// texts against pdfinfo; top-level bookmarks and decimal page labels against
// qpdf's JSON; and the two structure readers against each other. Sharded,
// each file's tools bounded in time. Exceptions are listed with reasons.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "carbel/reader.h"
#include "render/inspect/core.h"
#include "render/inspect/navigation.h"
#include "testing/corpus.h"

namespace {

using namespace dovel_render::inspect;
namespace fs = std::filesystem;

// Shard k takes manifest rows k, k + 8, k + 16 and so on, so each row falls into exactly one
// shard.
constexpr int kShards = 8;
// Passed to run_tool for each pdfinfo run and each qpdf JSON run.
constexpr int kToolSeconds = 60;
// Files larger than this are not compared with qpdf's JSON (its output
// lists every object).
constexpr std::size_t kJsonFileLimit = 8 * 1024 * 1024;

// Files both tools open that the renderer refuses, with the reason.
const std::map<std::string, std::string> kRefused = {
    {"damaged/pdfjs_poppler-937-0-fuzzed.pdf", "the renderer's page walk finds no page"},
};

// What one pdfinfo run printed. The page keys of crop and rot count from 0, though pdfinfo counts
// from 1; a page whose line was not recognised has no entry.
struct PdfInfo {
    bool ok = false;
    std::size_t pages = 0;
    std::map<std::string, std::string> fields;
    std::map<std::size_t, std::array<double, 4>> crop;
    std::map<std::size_t, int> rot;
};

// Runs pdfinfo and sorts its output line by line: page boxes first, then page rotations, then
// general "key: value" fields. The output is read even after a failed run, so callers must look at
// ok before using the rest.
PdfInfo pdfinfo(const fs::path& file, const std::optional<std::string>& password) {
    std::vector<std::string> argv{"pdfinfo", "-f", "1", "-l", "100000", "-box"};
    if (password) argv.insert(argv.end(), {"-upw", *password});
    argv.push_back(file.string());
    auto run = dovel_testing::run_tool(argv, "", kToolSeconds);
    PdfInfo out;
    out.ok = run.exit_code == 0;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::size_t page = 0;
        double a, b, c, d;
        int r;
        // The scan below reads at most 15 letters, which leaves one byte for the terminating null.
        char box[16];
        // All six conversions must succeed: "Page 1 CropBox: 0 0 612 792" gives page 1, the box
        // name and four numbers. The other boxes are consumed here too, but only the crop box is
        // kept.
        if (std::sscanf(line.c_str(), "Page %zu %15[A-Za-z]: %lf %lf %lf %lf", &page, box, &a, &b, &c, &d) == 6) {
            if (std::string(box) == "CropBox") out.crop[page - 1] = {a, b, c, d};
            continue;
        }
        if (std::sscanf(line.c_str(), "Page %zu rot: %d", &page, &r) == 2) {
            out.rot[page - 1] = r;
            continue;
        }
        auto colon = line.find(':');
        // Remaining per-page lines, such as a page size, are dropped here. "Pages:" passes,
        // because no space follows "Page", and the page count depends on it.
        if (colon == std::string::npos || line.starts_with("Page ")) continue;
        std::string value = line.substr(colon + 1);
        // A value of spaces alone has no first other character; npos as the count then erases it
        // whole. Splitting at the first colon keeps later colons inside the value.
        value.erase(0, value.find_first_not_of(' '));
        out.fields[line.substr(0, colon)] = value;
    }
    // Stays 0 when no such line was printed.
    if (auto it = out.fields.find("Pages"); it != out.fields.end()) out.pages = std::stoul(it->second);
    return out;
}

// Cuts white space at both ends, then null bytes at the end. The nulls need their own loop because
// the character sets are C strings, which cannot contain one. An all-blank text must be caught
// before substr, as there is no first character to cut from.
std::string trimmed(std::string s) {
    auto b = s.find_first_not_of(" \t\r\n");
    auto e = s.find_last_not_of(" \t\r\n");
    s = b == std::string::npos ? "" : s.substr(b, e - b + 1);
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

// Text marked with "u:" loses the mark, so "u:Intro" becomes "Intro"; a string without it is
// returned whole, and anything but a string becomes empty.
std::string qpdf_text(const nlohmann::json& v) {
    if (!v.is_string()) return {};
    std::string s = v.get<std::string>();
    if (s.starts_with("u:")) return s.substr(2);
    return s;
}

// The parameter is the shard number.
class InspectCorpus : public ::testing::TestWithParam<int> {};

// Summarises each file of the shard, then compares it only if both tools opened it. Two things
// fail the test: a refusal not listed in kRefused, and a page count that differs from one the
// tools agree on. Differences in boxes, fields, outlines, labels and between the readers are only
// counted and printed at the end.
TEST_P(InspectCorpus, AgreesWithPdfinfoAndQpdf) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdfinfo") || !dovel_testing::have_tool("qpdf")) {
        GTEST_SKIP() << "pdfinfo or qpdf not found; skipping the summary corpus comparison";
    }
    const auto rows = dovel_testing::read_manifest();
    std::size_t files = 0, both = 0, opened = 0, opened_both = 0, agree = 0, same_count = 0;
    std::size_t pages_checked = 0, box_diff = 0, field_files = 0, field_diff = 0;
    std::size_t outline_files = 0, outline_diff = 0, label_files = 0, label_diff = 0;
    std::size_t reader_pairs = 0, reader_diff = 0;
    std::vector<std::string> listed;
    for (std::size_t k = static_cast<std::size_t>(GetParam()); k < rows.size(); k += kShards) {
        const auto& row = rows[k];
        const auto path = row.path();
        if (path.extension() != ".pdf") continue;
        auto data = dovel_testing::read_file(path);
        if (!data) continue;
        ++files;
        const std::string name = row.get("path");
        const auto password = dovel_testing::manifest_password(row.get("notes"));
        // Shared, because both inspect and the lazy reader further down are given this buffer.
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*data));
        auto ours = core::inspect(bytes, password);
        // Counted before the tools are asked, so this total includes files that a tool refuses.
        if (ours) ++opened;
        const auto pi = pdfinfo(path, password);
        const auto qp = dovel_testing::qpdf_pages(path, password);
        if (!pi.ok || !qp) continue;
        ++both;
        if (!ours) {
            auto known = kRefused.find(name);
            listed.push_back(fmt::format("refused though both open: {} ({}){}", name, ours.error().message(),
                                         known == kRefused.end() ? "" : " — " + known->second));
            // A known refusal is still listed with its reason but does not fail the test.
            EXPECT_TRUE(known != kRefused.end()) << name << ": " << ours.error().message();
            continue;
        }
        ++opened_both;
        // Where the tools disagree with each other there is no count to hold ours to.
        if (pi.pages == qp->pages) {
            ++agree;
            if (ours->pages.size() == pi.pages) {
                ++same_count;
            } else {
                listed.push_back(fmt::format("page count {} against {}: {}", ours->pages.size(), pi.pages, name));
                ADD_FAILURE() << name << ": " << ours->pages.size() << " pages, the tools " << pi.pages;
            }
        }
        // Boxes and rotation (pages of a /UserUnit document aside).
        if (ours->pages.size() == pi.pages) {
            // Pages are matched by index, which means something only when both sides have equally
            // many.
            for (std::size_t i = 0; i < ours->pages.size(); ++i) {
                auto c = pi.crop.find(i);
                auto r = pi.rot.find(i);
                // A page lacking either a box or a rotation from pdfinfo is neither compared nor
                // counted.
                if (c == pi.crop.end() || r == pi.rot.end()) continue;
                const auto& p = ours->pages[i];
                ++pages_checked;
                // Brings the printed angle into 0 to 359 first: -90 gives (-90 + 360) % 360 = 270.
                bool same = p.rotation == ((r->second % 360) + 360) % 360;
                // The printed figures are rounded, so an exact comparison would report false
                // differences.
                for (int j = 0; j < 4; ++j) same = same && std::fabs(p.box[j] - c->second[j]) < 0.01;
                if (!same) {
                    ++box_diff;
                    // The counter was raised just above, so the first 19 pages of a shard are
                    // listed; later ones are only counted.
                    if (box_diff < 20) listed.push_back(fmt::format("box of page {} differs: {}", i + 1, name));
                }
            }
        }
        // Version, flags and information texts.
        ++field_files;
        std::vector<std::string> diffs;
        // A field pdfinfo did not print reads as empty text, so a missing "Encrypted" or "Tagged"
        // line counts as no.
        auto field = [&](const char* key) {
            auto it = pi.fields.find(key);
            return it == pi.fields.end() ? std::string() : it->second;
        };
        // A version that was not printed is passed over rather than reported.
        if (!field("PDF version").empty() && field("PDF version") != ours->version) diffs.push_back("version");
        // Only the start is tested, since details of the permissions can follow the "yes".
        if (field("Encrypted").starts_with("yes") != ours->encrypted) diffs.push_back("encrypted");
        if ((field("Tagged") == "yes") != ours->tagged) diffs.push_back("tagged");
        const std::pair<const char*, const std::optional<std::string>*> texts[] = {
            {"Title", &ours->title},     {"Subject", &ours->subject}, {"Keywords", &ours->keywords},
            {"Author", &ours->author},   {"Creator", &ours->creator}, {"Producer", &ours->producer}};
        for (const auto& [key, value] : texts) {
            auto theirs = trimmed(field(key));
            // An absent text and an empty one compare as equal, because pdfinfo's side cannot tell
            // them apart here.
            auto mine = value->has_value() ? trimmed(**value) : std::string();
            // pdfinfo shows text in Latin-1 when the terminal is not UTF-8;
            // compare ASCII texts only.
            bool ascii = std::all_of(theirs.begin(), theirs.end(), [](char ch) { return (unsigned char)ch < 0x80; }) &&
                         std::all_of(mine.begin(), mine.end(), [](char ch) { return (unsigned char)ch < 0x80; });
            if (ascii && theirs != mine) diffs.push_back(key);
        }
        // Compared only when pdfinfo printed this line; otherwise its absence would be taken for a
        // no. The form check below follows the same rule.
        if (pi.fields.count("Custom Metadata") &&
            (field("Custom Metadata") == "yes") != !ours->custom_properties.empty()) {
            diffs.push_back("custom metadata");
        }
        // What counts is whether xfa_dynamic is set at all, not which value it holds.
        if (pi.fields.count("Form") && (field("Form") == "XFA") != ours->xfa_dynamic.has_value()) {
            diffs.push_back("XFA");
        }
        if (!diffs.empty()) {
            ++field_diff;
            std::string all;
            for (const auto& d : diffs) all += (all.empty() ? "" : ", ") + d;
            listed.push_back(fmt::format("fields differ ({}): {}", all, name));
        }
        // Top-level bookmarks and page labels against qpdf's JSON.
        const bool has_labels = std::any_of(ours->pages.begin(), ours->pages.end(), [&, i = std::size_t{0}](const auto& p) mutable {
            return p.label != std::to_string(++i);
        });
        // The extra qpdf run is spent only where our summary has bookmarks or special labels to
        // compare.
        if ((has_labels || !ours->outline.empty()) && bytes->size() <= kJsonFileLimit) {
            std::vector<std::string> argv{"qpdf", "--json=2", "--json-key=outlines", "--json-key=pagelabels"};
            if (password) argv.push_back("--password=" + *password);
            argv.push_back(path.string());
            auto run = dovel_testing::run_tool(argv, "", kToolSeconds);
            // With exceptions turned off, output that is empty, cut short or malformed gives a
            // discarded value, and the file is passed over by the next test.
            auto j = nlohmann::json::parse(run.out, nullptr, false);
            if (!j.is_discarded() && j.is_object()) {
                if (!ours->outline.empty() && j.contains("outlines")) {
                    ++outline_files;
                    const auto& top = j["outlines"];
                    // Equal sizes are established first, so the loop can index both lists with the
                    // same i.
                    bool same = top.size() == ours->outline.size();
                    for (std::size_t i = 0; same && i < top.size(); ++i) {
                        const auto& item = ours->outline[i];
                        if (trimmed(qpdf_text(top[i]["title"])) != trimmed(item.title)) same = false;
                        auto page = top[i]["destpageposfrom1"];
                        // qpdf counts pages from 1 and item.page from 0. Targets are compared only
                        // when both sides have one.
                        if (page.is_number() && item.page && *item.page + 1 != page.get<std::size_t>()) same = false;
                    }
                    if (!same) {
                        ++outline_diff;
                        listed.push_back(fmt::format("top-level outline differs: {}", name));
                    }
                }
                if (has_labels && j.contains("pagelabels")) {
                    // Decimal ranges with a prefix (or none) only.
                    std::vector<std::pair<std::size_t, nlohmann::json>> ranges;
                    bool plain = true;
                    for (const auto& r : j["pagelabels"]) {
                        const auto& l = r["label"];
                        // A range without /S shows its prefix alone and still counts as plain; any
                        // style but /D takes the whole file out of the label comparison.
                        if (l.contains("/S") && l["/S"] != "/D") plain = false;
                        ranges.emplace_back(r["index"].get<std::size_t>(), l);
                    }
                    if (plain && !ranges.empty()) {
                        ++label_files;
                        bool same = true;
                        for (std::size_t i = 0; i < ours->pages.size() && same; ++i) {
                            // The last listed range starting at or before page i wins: with ranges
                            // at 0 and 4, page index 5 takes the one at 4. The pointer refers into
                            // ranges, which no longer changes.
                            const nlohmann::json* l = nullptr;
                            std::size_t start = 0;
                            for (const auto& [s, v] : ranges)
                                if (s <= i) l = &v, start = s;
                            // Pages before the first range have no expected label.
                            if (!l) continue;
                            std::string want = l->contains("/P") ? qpdf_text((*l)["/P"]) : "";
                            long long first = l->contains("/St") ? (*l)["/St"].get<long long>() : 1;
                            // A start below 1 is treated as 1.
                            if (first < 1) first = 1;
                            // With a range starting at index 4, /St 5 and prefix "A-", page index
                            // 6 gets 5 + (6 - 4) = 7, so "A-7".
                            if (l->contains("/S")) want += std::to_string(first + static_cast<long long>(i - start));
                            // A range with neither prefix nor style yields no text; the page's
                            // plain number is then expected.
                            if (want.empty()) want = std::to_string(i + 1);
                            if (want != ours->pages[i].label) same = false;
                        }
                        if (!same) {
                            ++label_diff;
                            listed.push_back(fmt::format("page labels differ: {}", name));
                        }
                    }
                }
            }
        }
        // The two structure readers agree.
        auto lazy = dovel_render::structure::LazyStructure::make(bytes, password);
        if (lazy) {
            core::Inspector li(**lazy);
            DocInfo a;
            // The page list comes from the first summary, so both readers start from the same
            // pages. Labels are put back to plain numbers, so that other labels seen later come
            // from fill and not from inspect.
            a.pages = ours->pages;
            for (std::size_t i = 0; i < a.pages.size(); ++i) a.pages[i].label = std::to_string(i + 1);
            li.fill(a);
            // Asked after fill, so that failures met while filling count as well; such a file is
            // not compared.
            if (!(*lazy)->failed()) {
                carbel::reader::ReadOptions options;
                options.decode_limit = core::kWholeFileDecodeLimit;
                options.password = password;
                auto doc = carbel::document::Document::load_mem_with_options(*bytes, options);
                // A document whose trailer has Encrypt but which holds no encryption_state is left
                // out.
                if (doc && !(doc->trailer.has("Encrypt") && !doc->encryption_state)) {
                    dovel_render::structure::WholeFile w(*doc);
                    core::Inspector wi(w);
                    DocInfo b;
                    b.pages = a.pages;
                    // These pages were copied after the lazy reader had filled them. Without this
                    // reset, b would start with that reader's labels, and agreement would prove
                    // nothing.
                    for (std::size_t i = 0; i < b.pages.size(); ++i) b.pages[i].label = std::to_string(i + 1);
                    wi.fill(b);
                    ++reader_pairs;
                    // Title, tagging, custom properties and the XFA state are compared by value;
                    // the larger lists by their length, with labels and outline entries looked at
                    // more closely below.
                    bool same = a.title == b.title && a.outline.size() == b.outline.size() &&
                                a.transitions.size() == b.transitions.size() && a.tagged == b.tagged &&
                                a.custom_properties == b.custom_properties && a.xfa_dynamic == b.xfa_dynamic &&
                                a.annotations.size() == b.annotations.size() && a.links.size() == b.links.size() &&
                                a.fields.size() == b.fields.size() && a.fonts.size() == b.fonts.size() &&
                                a.attachments.size() == b.attachments.size() && a.layers.size() == b.layers.size();
                    for (std::size_t i = 0; same && i < a.pages.size(); ++i) same = a.pages[i].label == b.pages[i].label;
                    // The outline sizes were found equal above, and same stops the loop otherwise,
                    // so b is not indexed past its end.
                    for (std::size_t i = 0; same && i < a.outline.size(); ++i) {
                        same = a.outline[i].title == b.outline[i].title && a.outline[i].page == b.outline[i].page;
                    }
                    if (!same) {
                        ++reader_diff;
                        listed.push_back(fmt::format(
                            "lazy and whole-file summaries differ (comments {}/{}, links {}/{}, fields {}/{}, fonts "
                            "{}/{}, attachments {}/{}, layers {}/{}): {}",
                            a.annotations.size(), b.annotations.size(), a.links.size(), b.links.size(),
                            a.fields.size(), b.fields.size(), a.fonts.size(), b.fonts.size(), a.attachments.size(),
                            b.attachments.size(), a.layers.size(), b.layers.size(), name));
                    }
                }
            }
        }
    }
    // Printed even when files failed, since the expectations used in the loop do not end the test.
    std::cout << fmt::format(
        "[shard {}] files {}, opened {}; both tools open {}, opened of those {}; page counts agree {}, equal "
        "{}; pages checked {}, box/rotation differ {}; field files {}, differ {}; outline files {}, differ {}; "
        "label files {}, differ {}; reader pairs {}, differ {}\n",
        GetParam(), files, opened, both, opened_both, agree, same_count, pages_checked, box_diff, field_files,
        field_diff, outline_files, outline_diff, label_files, label_diff, reader_pairs, reader_diff);
    for (const auto& l : listed) std::cout << "  " << l << "\n";
}

// The upper bound of Range is excluded, giving shards 0 to 7.
INSTANTIATE_TEST_SUITE_P(Shards, InspectCorpus, ::testing::Range(0, kShards));

}  // namespace
