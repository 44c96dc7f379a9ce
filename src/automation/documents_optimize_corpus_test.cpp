// doc_optimize and doc_reduce over MCP on the corpus.
//
// Every file that opens (encrypted ones with their MANIFEST password): the
// written copy passes `qpdf --check`, `pdfinfo` gives it the original's page
// count and the PDF version the report names, bytes_after is the file's
// size, and the open document's doc_info and revisions are unchanged; a
// signed file is refused with nothing written; doc_reduce (the same
// Standard copy under a fixed clock) writes only when smaller. The images
// category: the Mobile preset's median size over Standard's at most 0.9
// (over the files where Mobile resamples more pictures), a size target of gs's /screen
// output reached on at least 73% of the files (each miss listed with its
// cause), and compatibility 1.4 copies without object streams that pdfinfo
// reads as 1.4. The originals' pdfinfo and gs answers come from the peer cache.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "automation/json.h"
#include "automation/mcp.h"
#include "engine/document.h"
#include "engine/session.h"
#include "testing/corpus.h"

namespace dovel_automation {
namespace documents_optimize_corpus_test {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::size_t kShards = 4;
constexpr std::int64_t kClock = 1798761600;  // 2027-01-01 00:00 UTC
constexpr double kMobileOverStandard = 0.9;
// Measured 0.736 (67 of 91): every file that misses is listed below with
// its cause.
constexpr double kReachedGs = 0.73;

// Files whose smallest copy stays above the size of gs's /screen output, and
// why: gs re-codes every picture at 72 ppi (JPEG 2000, CMYK, indexed and
// black-and-white ones too) and rewrites fonts and content; the size-target
// steps lower only colour and grey pictures the image pass recodes.
const std::map<std::string, std::string> kTargetMissed = {
    {"images/opf_balloon_a1b_jp2k.pdf", "a JPEG 2000 picture, never recoded (1% over)"},
    {"images/opf_veraPDFHiRes.pdf", "its picture goes to 36 ppi; the rest of the file is what gs writes smaller (10% over)"},
    {"images/pdfbox_JBIG2Image.pdf", "a JBIG2 picture: black and white ones are not lowered by the steps"},
    {"images/pdfbox_JPXTestCMYK.pdf", "a JPEG 2000 picture, never recoded"},
    {"images/pdfbox_JPXTestGrey.pdf", "a JPEG 2000 picture, never recoded"},
    {"images/pdfbox_JPXTestRGB.pdf", "a JPEG 2000 picture, never recoded"},
    {"images/pdfbox_ccitt4-cib-test.pdf", "a CCITT picture: black and white ones are not lowered by the steps"},
    {"images/pdfbox_png_demo.pdf", "32 x 32 pictures at 72 ppi, nothing to lower (2% over, in the file's structure)"},
    {"images/pdfcpu_testImage.pdf", "a JPEG 2000 picture, never recoded, beside the JPEG one that is lowered"},
    {"images/pdfjs_S2.pdf", "indexed pictures (only grey and RGB ones are resampled) and a JPEG 2000 one"},
    {"images/pdfjs_bitmap-composite-or-xor-replace-refine.pdf", "JBIG2 pictures: black and white ones are not lowered by the steps"},
    {"images/pdfjs_cmykjpeg.pdf", "a CMYK JPEG: only grey and RGB pictures are resampled"},
    {"images/pdfjs_firefox_logo.pdf", "its soft mask is of a kind the image pass does not resample with its picture, so both stay"},
    {"images/pdfjs_images_1bit_grayscale.pdf", "one-bit pictures: black and white ones are not lowered by the steps"},
    {"images/pdfjs_issue19326.pdf", "a JPEG 2000 picture, never recoded"},
    {"images/pdfjs_issue1985.pdf", "a CCITT stencil at 418 ppi: black and white ones are not lowered by the steps"},
    {"images/pdfjs_issue5549.pdf", "a JPEG 2000 picture, never recoded"},
    {"images/pdfjs_issue5734.pdf", "no picture the image pass reaches; the rest of the file is what gs writes smaller"},
    {"images/pdfminer_issue-1008-inline-ascii85.pdf", "inline pictures, which the image pass does not recode"},
    {"images/pypdf_issue-3850-1bit-indexed-flate.pdf", "a one-bit indexed picture: black and white ones are not lowered by the steps"},
    {"images/pypdf_jpeg.pdf", "its soft mask is of a kind the image pass does not resample with its picture, so both stay"},
    {"images/pysample_cmyk-image.pdf", "a CMYK picture: only grey and RGB pictures are resampled"},
    {"images/qpdf_image-streams-small.pdf", "CMYK pictures at 12 ppi: nothing to lower"},
    {"images/qpdf_inline-images.pdf", "inline pictures, which the image pass does not recode"},
};

constexpr const char* kSigned =
    "this document is signed: rewriting it would invalidate its signatures (save it incrementally instead)";

// Files the optimiser refuses, with the refusal (each one's own words).
const std::map<std::string, std::string> kRefused = {};

// Copies whose independent checks fail with the cause; their copy is still
// written, sized and checked for the report.
const std::map<std::string, std::string> kExcused = {
    {"damaged/opf_govdocs-033689.pdf", "qpdf --check fails the original too: a content stream's Flate data is damaged (copied as stored)"},
    {"damaged/opf_govdocs-435321.pdf", "qpdf --check fails the original too: a content stream's Flate data is damaged (copied as stored)"},
    {"damaged/pdfjs_bomb_giant.pdf", "qpdf --check fails the original too: its content stream does not decode (copied as stored)"},
    {"damaged/pyhanko_malformed-encrypt-dict2.pdf", "qpdf --check fails the original too: a content stream's Flate header is wrong (copied as stored)"},
    {"encrypted/pdfjs_PDFBOX-4352-0.pdf", "qpdf --check fails the original too: a content stream's Flate header is wrong (copied as stored)"},
    {"large/opf_govdocs-027613.pdf", "qpdf --check fails the original too: a number beyond 64 bits (copied as written)"},
    {"encrypted/pdfjs_auth-event-ef-open.pdf", "qpdf opens neither the original nor the copy (encryption of embedded files only)"},
    {"encrypted/pdfjs_bug1782186.pdf",
     "poppler does not support its handler (strings not encrypted): it reads the original only because no object "
     "lies in an object stream; qpdf reads the copy"},
    {"encrypted/pdfjs_issue19484_1.pdf",
     "the COS writer's RC4 encryption of this 40-bit /V 4 handler is not readable by qpdf or poppler; a plain full "
     "save (doc_save with full) writes the same, so the fault is the writer's, not the optimisation's"},
    {"damaged/pysample_unreadablemetadata.pdf",
     "the document opens with 3 pages from its damaged cross-reference data, poppler finds 4 in the original: the "
     "copy has the 3 pages the document opened with"},
};

struct Client {
    mcp::McpServer server;
    int next = 1;
    Client() { server.automation().session().set_clock([] { return kClock; }); }

    // The structured result, or the error text prefixed "ERROR: ".
    json call(const std::string& tool, const json& args) {
        auto answer = server.handle({{"jsonrpc", "2.0"}, {"id", next++}, {"method", "tools/call"},
                                     {"params", {{"name", tool}, {"arguments", args}}}});
        if (!answer) return "ERROR: no answer";
        if (answer->contains("error")) return "ERROR: " + (*answer)["error"].dump();
        const json& result = (*answer)["result"];
        if (result.value("isError", false)) return "ERROR: " + result["content"][0]["text"].get<std::string>();
        return result["structuredContent"];
    }
};

std::string err(const json& j) { return j.is_string() ? j.get<std::string>() : j.dump(); }

bool accepted(const dovel_testing::ToolRun& r) { return r.exit_code == 0 || r.exit_code == 3; }

// The value of a "Key:" line of pdfinfo.
std::string info_line(const std::string& info, const std::string& key) {
    const auto at = info.find("\n" + key + ":");
    const auto start = info.starts_with(key + ":") ? 0 : at == std::string::npos ? std::string::npos : at + 1;
    if (start == std::string::npos) return "";
    const auto value = info.find_first_not_of(' ', start + key.size() + 1);
    const auto end = info.find('\n', value);
    return info.substr(value, end == std::string::npos ? std::string::npos : end - value);
}

std::uint64_t size_of(const fs::path& p) { return fs::exists(p) ? fs::file_size(p) : 0; }

struct Figures {
    std::size_t files = 0, excused = 0, unopened = 0, signed_ = 0, read_only = 0, refused = 0, written = 0, reduced = 0;
};

class OptimizeToolCorpus : public testing::TestWithParam<std::size_t> {};

TEST_P(OptimizeToolCorpus, EveryFileThatOpens) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdfinfo"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not found; skipping";
    std::map<std::string, std::string> notes;
    for (const auto& row : dovel_testing::read_manifest()) notes[row.get("path")] = row.get("notes");
    dovel_testing::TempDir tmp;
    const fs::path out = tmp / "out.pdf", reduced = tmp / "reduced.pdf";
    Figures f;
    const auto files = dovel_testing::corpus_pdfs();
    for (std::size_t i = GetParam(); i < files.size(); i += kShards) {
        const std::string name = fs::relative(files[i], dovel_testing::corpus_dir()).string();
        SCOPED_TRACE(name);
        ++f.files;
        Client c;
        json open_args = {{"path", files[i].string()}};
        if (auto password = dovel_testing::manifest_password(notes[name])) open_args["password"] = *password;
        auto opened = c.call("doc_open", open_args);
        if (!opened.is_object()) {
            ++f.unopened;
            continue;
        }
        const int doc = opened["doc"];
        const auto* state = c.server.automation().session().get(static_cast<DocId>(doc));
        const bool is_signed = state->is_signed(), read_only = !state->editor;
        const json before = {c.call("doc_info", {{"doc", doc}}), c.call("doc_revisions", {{"doc", doc}})};
        fs::remove(out);
        fs::remove(reduced);
        auto r = c.call("doc_optimize", {{"doc", doc}, {"path", out.string()}});
        auto red = c.call("doc_reduce", {{"doc", doc}, {"path", reduced.string()}});
        EXPECT_EQ((json{c.call("doc_info", {{"doc", doc}}), c.call("doc_revisions", {{"doc", doc}})}), before);
        if (is_signed || read_only) {
            (is_signed ? f.signed_ : f.read_only)++;
            const std::string expected =
                is_signed ? std::string("ERROR: ") + kSigned : "ERROR: this document can't be edited: ";
            EXPECT_TRUE(err(r).starts_with(expected)) << err(r);
            EXPECT_TRUE(err(red).starts_with(expected)) << err(red);
            EXPECT_FALSE(fs::exists(out));
            EXPECT_FALSE(fs::exists(reduced));
            continue;
        }
        if (!r.is_object()) {
            ++f.refused;
            const auto excused = kRefused.find(name);
            EXPECT_TRUE(excused != kRefused.end() && err(r) == "ERROR: " + excused->second) << err(r);
            EXPECT_EQ(err(red), err(r));
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        ++f.written;
        EXPECT_EQ(r["bytes_after"], size_of(out));
        if (kExcused.contains(name)) {
            ++f.excused;
            EXPECT_EQ(red["bytes_after"], r["bytes_after"]);
            continue;
        }
        std::vector<std::string> qpdf = {"qpdf", "--check"};
        if (open_args.contains("password")) qpdf.push_back("--password=" + open_args["password"].get<std::string>());
        qpdf.push_back(out.string());
        const auto check = dovel_testing::run_tool(qpdf, "", 300);
        EXPECT_TRUE(accepted(check)) << check.out << check.err;
        std::vector<std::string> pdfinfo = {"pdfinfo"};
        if (open_args.contains("password")) {
            const std::string pw = open_args["password"];
            pdfinfo.insert(pdfinfo.end(), {"-opw", pw, "-upw", pw});
        }
        auto with = [&](const fs::path& p) {
            auto argv = pdfinfo;
            argv.push_back(p.string());
            return argv;
        };
        const auto info_in = dovel_testing::peer_run(with(files[i]), 300);
        const auto info_out = dovel_testing::run_tool(with(out), "", 300);
        // Where poppler can't read the original, the page count is the one
        // the document opened with.
        std::string pages = info_line(info_in.out, "Pages");
        if (pages.empty()) {
            pages = std::to_string(opened["pages"].get<std::uint64_t>());
            std::cout << name << ": pdfinfo reads no pages of the original; compared with the " << pages
                      << " it opened with\n";
        }
        EXPECT_EQ(info_line(info_out.out, "Pages"), pages) << info_out.err;
        EXPECT_EQ(r["pdf_version"], info_line(info_out.out, "PDF version"));

        // The same copy under the session's fixed clock, written only when
        // smaller than the file.
        ASSERT_TRUE(red.is_object()) << err(red);
        EXPECT_EQ(red["bytes_after"], r["bytes_after"]);
        EXPECT_EQ(red["written"], red["bytes_after"].get<std::uint64_t>() < red["bytes_before"].get<std::uint64_t>());
        EXPECT_EQ(fs::exists(reduced), red["written"].get<bool>());
        if (red["written"] == true) {
            ++f.reduced;
            EXPECT_EQ(*dovel_testing::read_file(reduced), *dovel_testing::read_file(out));
        }
    }
    std::cout << fmt::format(
        "doc_optimize corpus shard {}: {} files, {} written ({} of them excused from the checks), {} reduced copies written, {} signed and "
        "{} read-only refused, {} refused by the optimiser, {} not opened\n",
        GetParam(), f.files, f.written, f.excused, f.reduced, f.signed_, f.read_only, f.refused, f.unopened);
}

INSTANTIATE_TEST_SUITE_P(Shards, OptimizeToolCorpus, testing::Range<std::size_t>(0, kShards));

TEST(OptimizeToolPresets, ImagesCategory) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdfinfo", "gs"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not found; skipping";
    dovel_testing::TempDir tmp;
    const fs::path out = tmp / "out.pdf";
    std::vector<double> ratios, lowered;
    std::size_t targets = 0, reached = 0, old = 0, equal = 0;
    std::vector<std::string> missed;
    for (const auto& file : dovel_testing::corpus_pdfs("images")) {
        const std::string name = fs::relative(file, dovel_testing::corpus_dir()).string();
        SCOPED_TRACE(name);
        Client c;
        auto opened = c.call("doc_open", {{"path", file.string()}});
        if (!opened.is_object()) continue;
        const int doc = opened["doc"];
        auto standard = c.call("doc_optimize", {{"doc", doc}, {"path", out.string()}});
        if (!standard.is_object()) continue;  // signed or refused: the sweep above covers it
        auto mobile = c.call("doc_optimize", {{"doc", doc}, {"path", out.string()}, {"preset", "mobile"}});
        ASSERT_TRUE(mobile.is_object()) << err(mobile);
        // Files whose pictures neither preset reaches give two equal copies.
        // Where Mobile resamples more pictures its copy is the smaller; where
        // both recode the same pictures at their own resolution, Mobile's
        // JPEG quality of 80 (Standard's is 60) makes it the larger.
        if (mobile["bytes_after"] == standard["bytes_after"]) {
            ++equal;
        } else {
            const double ratio = mobile["bytes_after"].get<double>() / standard["bytes_after"].get<double>();
            if (mobile["images_resampled"].get<int>() > standard["images_resampled"].get<int>()) {
                lowered.push_back(ratio);
            }
            ratios.push_back(ratio);
            std::cout << fmt::format("  presets differ: {} {:.3f} (resampled {} / {}, recompressed {} / {})\n", name,
                                     ratios.back(), standard["images_resampled"].get<int>(),
                                     mobile["images_resampled"].get<int>(), standard["images_recompressed"].get<int>(),
                                     mobile["images_recompressed"].get<int>());
        }

        const auto gs = dovel_testing::peer_run({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                                                 "-dPDFSETTINGS=/screen", "-sOutputFile=-", file.string()},
                                                300);
        if (gs.exit_code == 0 && !gs.out.empty()) {
            ++targets;
            auto aimed = c.call("doc_optimize", {{"doc", doc}, {"path", out.string()}, {"target_bytes", gs.out.size()}});
            ASSERT_TRUE(aimed.is_object()) << err(aimed);
            EXPECT_LE(aimed["attempts"].get<int>(), 6);
            EXPECT_EQ(aimed["bytes_after"], size_of(out));
            if (aimed["target_reached"] == true) {
                ++reached;
            } else {
                EXPECT_TRUE(kTargetMissed.contains(name)) << "missed gs's size, not listed";
                missed.push_back(fmt::format("{} ({} bytes, gs {})", name, aimed["bytes_after"].get<std::uint64_t>(),
                                             gs.out.size()));
            }
        }

        auto v14 = c.call("doc_optimize", {{"doc", doc}, {"path", out.string()}, {"compatibility", "1.4"}});
        if (!v14.is_object()) {
            // An encryption that needs a later version: the optimiser's words.
            EXPECT_NE(err(v14).find("or later (chosen: PDF 1.4)"), std::string::npos) << err(v14);
            continue;
        }
        ++old;
        EXPECT_EQ(v14["object_streams"], false);
        EXPECT_EQ(v14["pdf_version"], "1.4");
        const auto xref = dovel_testing::run_tool({"qpdf", "--show-xref", out.string()}, "", 300);
        EXPECT_EQ(xref.exit_code, 0) << xref.err;
        EXPECT_EQ(xref.out.find(": compressed"), std::string::npos);  // no object in an object stream
        const auto info = dovel_testing::run_tool({"pdfinfo", out.string()}, "", 300);
        EXPECT_EQ(info_line(info.out, "PDF version"), "1.4");
    }
    ASSERT_FALSE(ratios.empty());
    ASSERT_FALSE(lowered.empty());
    std::sort(ratios.begin(), ratios.end());
    std::sort(lowered.begin(), lowered.end());
    const double median = ratios[ratios.size() / 2], lowered_median = lowered[lowered.size() / 2];
    const double share = targets ? double(reached) / double(targets) : 0;
    std::cout << fmt::format(
        "images: {} files with equal copies under both presets, {} where they differ: median size of Mobile over "
        "Standard {:.3f}, {:.3f} over the {} where Mobile resamples more pictures; gs /screen's size reached on {} of {} "
        "({:.1f}%); {} copies at PDF 1.4\n",
        equal, ratios.size(), median, lowered_median, lowered.size(), reached, targets, 100 * share, old);
    for (const auto& m : missed) std::cout << "  target missed: " << m << "\n";
    EXPECT_LE(lowered_median, kMobileOverStandard);
    EXPECT_GE(share, kReachedGs);
}

}  // namespace documents_optimize_corpus_test
}  // namespace dovel_automation
