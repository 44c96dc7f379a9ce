// Opening every corpus file for rendering, with its manifest password:
// outcomes counted by kind; page counts against qpdf and mutool where the two
// agree; first pages' boxes and rotation against pdfinfo -box; the Title of
// encrypted files against pdfinfo; the files the COS store opens are the
// ones this reader opens, but for listed files with their cause. Sharded for
// ctest.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>

#include "cos/document/document.h"
#include "lurra/syntax/crypto.h"
#include "lurra/syntax/pdf.h"
#include "testing/corpus.h"

namespace pdf_corpus_test {
namespace {

using namespace lurra_syntax;
using dovel_testing::run_tool;

// Used both as the stride over the manifest rows and as the end of the test parameter range, so
// the shards together check each row exactly once.
constexpr std::size_t kShards = 8;
// Bounds both the pages asked of pdfinfo and the pages compared, so the two sides cover the same
// leading pages.
constexpr std::size_t kBoxPages = 4;

// The running result of one shard: check_file adds to it row by row, and the test body prints it
// and then judges it. The counters are for the printed summary; the string vectors carry the
// verdict, one entry for each finding, and must end up empty.
struct Tally {
    std::size_t files = 0, opened = 0, repaired_chain = 0, from_scan = 0, unlinked = 0;
    std::map<std::string, std::size_t> refused;
    std::size_t agreed = 0, equal_pages = 0, boxes = 0, equal_boxes = 0, titles = 0, equal_titles = 0;
    std::vector<std::string> page_differences, box_differences, title_differences, unexplained_refusals;
    // Files one of the two stores opens and the other refuses, with no
    // listed cause.
    std::vector<std::string> open_differences;
    // Differences found in kOpenDifferences; they are printed with their cause and do not fail the
    // test.
    std::size_t listed_open_differences = 0;
    // Pages whose boxes differ for a known reason. They count in `boxes` but not in `equal_boxes`,
    // so the summary shows the three numbers side by side.
    std::size_t explained_boxes = 0;
};

// Files mutool's page walk fails on after a long time, with the cause: it is
// not asked (the answer would be the same failure).
const std::map<std::string, std::string> kMutoolPagesTooSlow = {
    {"damaged/pdfjs_poppler-67295-0.pdf",
     "the damaged page tree gives a count of 23,791,560 pages, which mutool pages looks up one by one for half a "
     "minute, then exits with an error"},
};

// mutool's page walk: the number of <page> elements it lists.
std::optional<std::size_t> mutool_pages(const std::filesystem::path& file, const std::string& password) {
    // A missing tool gives no answer rather than a count of 0, so the caller skips the comparison
    // instead of reporting a difference.
    if (!dovel_testing::have_tool("mutool")) return std::nullopt;
    // The list's keys are paths below the corpus directory, so the full path is made relative
    // before the lookup.
    if (kMutoolPagesTooSlow.contains(std::filesystem::relative(file, dovel_testing::corpus_dir()).string()))
        return std::nullopt;
    std::vector<std::string> argv{"mutool", "pages"};
    if (!password.empty()) argv.insert(argv.end(), {"-p", password});
    argv.push_back(file.string());
    auto run = run_tool(argv, "", 60);
    // A failed run may have listed some pages before it stopped; its partial count must not be
    // held against the reader.
    if (run.exit_code != 0) return std::nullopt;
    std::size_t n = 0;
    // The space after "<page" is part of the match, so a longer tag name such as "<pages" is not
    // counted as a page.
    for (std::size_t at = run.out.find("<page "); at != std::string::npos; at = run.out.find("<page ", at + 1)) ++n;
    return n;
}

// The arguments up to the password; the caller appends its options and the file name. The password
// goes in as the user password, and an empty one is left out altogether.
std::vector<std::string> pdfinfo_args(const std::string& password) {
    std::vector<std::string> argv{"pdfinfo"};
    if (!password.empty()) argv.insert(argv.end(), {"-upw", password});
    return argv;
}

// "Page    1 MediaBox: ..." lines of pdfinfo -box for the first pages.
std::map<std::string, std::string> pdfinfo_boxes(const std::filesystem::path& file, const std::string& password,
                                                 std::size_t pages) {
    auto argv = pdfinfo_args(password);
    // Pages count from 1 here. The same output also carries the document's Title line, so one run
    // serves the box comparison and the title comparison.
    argv.insert(argv.end(), {"-box", "-f", "1", "-l", std::to_string(pages), file.string()});
    auto run = run_tool(argv, "", 60);
    std::map<std::string, std::string> out;
    // An empty map tells check_file that pdfinfo gave no answer; it then compares neither boxes
    // nor titles.
    if (run.exit_code != 0) return out;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("Title:", 0) == 0) {
            // Position 6 is just past "Title:". A line with nothing but spaces after it gives an
            // empty title.
            auto at = line.find_first_not_of(' ', 6);
            out["Title"] = at == std::string::npos ? "" : line.substr(at);
            continue;
        }
        // The space keeps the "Pages:" line, which gives the page count, out of the map.
        if (line.rfind("Page ", 0) != 0) continue;
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        // Dropping the padding makes the key independent of the column width: "Page    1 MediaBox"
        // becomes "Page1MediaBox", the form check_file builds from its page index.
        key.erase(std::remove(key.begin(), key.end(), ' '), key.end());
        std::string value = line.substr(colon + 1);
        // Reading word by word turns the runs of spaces that align the columns into single spaces,
        // as in the text box_text makes.
        std::istringstream words(value);
        std::string w, norm;
        while (words >> w) norm += (norm.empty() ? "" : " ") + w;
        out[key] = norm;
    }
    return out;
}

// Two decimals and single spaces, the form pdfinfo's boxes have once pdfinfo_boxes has normalised
// them; most pages then compare equal as plain text.
std::string box_text(const object::Rect& r) {
    return fmt::format("{:.2f} {:.2f} {:.2f} {:.2f}", r.x0, r.y0, r.x1, r.y1);
}

// Equal but for the last digit of a rounded coordinate.
bool same_numbers(const std::string& a, const std::string& b) {
    // Walks both texts word by word. Equal words pass at once, which covers the "|" separators;
    // differing words must both be numbers and lie close together.
    std::istringstream x(a), y(b);
    std::string u, v;
    while (x >> u) {
        if (!(y >> v)) return false;
        if (u == v) continue;
        char* end_u;
        char* end_v;
        const double p = std::strtod(u.c_str(), &end_u), q = std::strtod(v.c_str(), &end_v);
        // A character left after the number means the word was not wholly numeric, which counts as
        // a difference. The limit is one step of the second decimal plus room for binary rounding:
        // 612.28 and 612.29 match, 612.28 and 612.30 do not.
        if (*end_u || *end_v || std::abs(p - q) > 0.011) return false;
    }
    // The first text is used up here; words left over in the second make the texts unequal.
    return !(y >> v);
}

// Chooses one to four bytes by the size of the code point. For U+20AC the three-byte branch gives
// 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C, that is E2 82 AC.
std::string utf8_of(char32_t c) {
    std::string s;
    if (c < 0x80) s += static_cast<char>(c);
    else if (c < 0x800) s += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    else if (c < 0x10000)
        s += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
              static_cast<char>(0x80 | (c & 0x3F))};
    else
        s += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
              static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    return s;
}

// A PDF text string as UTF-8: UTF-16BE after its mark, else PDFDocEncoding.
std::string text_string(byte_reader::Bytes b) {
    std::string out;
    if (b.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
        // Starts after the two-byte mark and takes whole pairs, so a single byte left at the end
        // is dropped.
        for (std::size_t k = 2; k + 1 < b.size(); k += 2) {
            char32_t u = (char32_t{b[k]} << 8) | b[k + 1];
            if (u >= 0xD800 && u < 0xDC00 && k + 3 < b.size()) {
                const char32_t lo = (char32_t{b[k + 2]} << 8) | b[k + 3];
                // Joins two surrogates into one code point: D83D DE00 gives 0x10000 + (0x3D << 10)
                // + 0x200 = 0x1F600.
                u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                // Steps over the second unit of the pair; the loop's own step passes the first.
                k += 2;
            }
            out += utf8_of(u);
        }
        return out;
    }
    // Turns crypto::pdf_doc_byte round by asking it for the byte of each code point below 0x10000.
    // The table is static because building it takes 65,536 calls. Where several code points share
    // a byte, the highest one stays.
    static const auto inverse = [] {
        std::array<char32_t, 256> t{};
        for (char32_t c = 0; c < 0x10000; ++c)
            if (auto b = crypto::pdf_doc_byte(c)) t[*b] = c;
        return t;
    }();
    // A zero entry means no code point was found for the byte; the byte's own value then stands
    // for it.
    for (auto c : b) out += utf8_of(inverse[c] ? inverse[c] : c);
    return out;
}

// Trims the end only; leading spaces still count in the title comparison.
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\0')) s.pop_back();
    return s;
}

// Files the COS store opens and this reader refuses (or the reverse), with
// the cause.
const std::map<std::string, std::string> kOpenDifferences = {
    {"damaged/opf_T02-01_003_document-catalog-indirecte-pa-5b6e58.pdf",
     "the catalog's /Pages names a missing object (manifest): no readable page tree for this reader, which needs "
     "one; the COS store opens a document without pages"},
    {"damaged/pdfjs_poppler-937-0-fuzzed.pdf",
     "a fuzzed file (manifest): this reader's repair scan finds no readable page tree; the COS store's repair opens it"},
    {"damaged/pyhanko_broken-objstream3.pdf",
     "a broken object stream (manifest): this reader finds no readable page tree; the COS store's repair opens it"},
    {"encrypted/pyhanko_minimal-aes256-malformed-perms.pdf",
     "R6 with a malformed /Perms on purpose (manifest): this reader refuses the encryption dictionary "
     "(InvalidEncryption); the COS store opens it with the user password"},
};

// Whether the COS store opens the file with the same password.
bool cos_opens(const dovel_testing::ManifestRow& row, const std::shared_ptr<const std::vector<std::uint8_t>>& data,
               const std::string& password) {
    // Goes by whether the manifest names a password, not by its text, so a password noted as empty
    // still takes the open_with_password path.
    const bool has_password = dovel_testing::manifest_password(row.get("notes")).has_value();
    auto doc = has_password ? dovel_cos::document::Document::open_with_password(data, password)
                            : dovel_cos::document::Document::open(data);
    return doc.has_value();
}

// Two openings or two refusals agree and leave no trace. A difference goes either to the listed
// count or to open_differences, which fails the test.
void compare_opening(const dovel_testing::ManifestRow& row, bool ours, bool cos, Tally& t) {
    if (ours == cos) return;
    const std::string name = row.get("path");
    // The list is looked up by path alone, so a listed file is accepted whichever of the two
    // stores opens it; the printed line says which one did.
    if (auto known = kOpenDifferences.find(name); known != kOpenDifferences.end()) {
        ++t.listed_open_differences;
        std::cout << "  " << name << (cos ? ": the COS store opens it, this reader refuses: " : ": this reader opens it, the COS store refuses: ")
                  << known->second << "\n";
        return;
    }
    t.open_differences.push_back(name + (cos ? ": opened by the COS store only" : ": opened by this reader only"));
}

// Runs one manifest row through all comparisons. Rows that are not PDF files or cannot be read
// return before `files` is counted. A refused file is compared by its opening alone; an opened one
// goes on to page count, boxes and, if encrypted, Title.
void check_file(const dovel_testing::ManifestRow& row, Tally& t) {
    const auto path = row.path();
    if (path.extension() != ".pdf") return;
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return;
    ++t.files;
    const std::string password = dovel_testing::manifest_password(row.get("notes")).value_or("");
    // Both stores get this same shared vector, so a difference in opening cannot come from
    // different bytes.
    auto data = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
    auto pdf = pdf::Pdf::new_with_password(
        data, byte_reader::Bytes(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()));
    const std::string name = row.get("path");
    // Must come before the return for refused files: a file only the COS store opens would
    // otherwise go unnoticed.
    compare_opening(row, pdf.has_value(), cos_opens(row, data, password), t);
    if (!pdf) {
        ++t.refused[std::string(pdf.error().message())];
        // Refusals the rules explain: damaged files, unknown passwords,
        // public-key handlers, malformed encryption dictionaries.
        const std::string notes = row.get("notes");
        const bool explained = row.get("category") == "damaged" || notes.find("password unknown") != std::string::npos ||
                               notes.find("public-key") != std::string::npos ||
                               notes.find("malformed encryption") != std::string::npos;
        if (!explained) t.unexplained_refusals.push_back(name + ": " + std::string(pdf.error().message()));
        return;
    }
    ++t.opened;
    const auto& doc = **pdf;
    if (doc.unlinked_update_repaired) ++t.unlinked;
    // The flag paired with the catalog's map entry stands for the whole store here; the summary
    // prints the total as stores built or repaired by the scan.
    if (doc.xref.lookup(doc.xref.root_id()) && doc.xref.lookup(doc.xref.root_id())->second) ++t.repaired_chain;

    // An empty password is passed as none at all.
    auto qpdf = dovel_testing::qpdf_pages(path, password.empty() ? std::nullopt : std::optional(password));
    auto mutool = mutool_pages(path, password);
    // The page count is judged only where both tools succeed and agree. On damaged files they may
    // differ, and then there is no settled number to hold the reader to.
    if (qpdf && mutool && qpdf->pages == *mutool) {
        ++t.agreed;
        if (doc.pages.len() == *mutool) ++t.equal_pages;
        else t.page_differences.push_back(fmt::format("{}: {} pages, qpdf and mutool {}", name, doc.pages.len(), *mutool));
    }
    std::map<std::string, std::string> info;
    // At least page 1 is asked for even when the document lists no pages, because the Title
    // comparison needs the same output.
    if (dovel_testing::have_tool("pdfinfo"))
        info = pdfinfo_boxes(path, password, std::max<std::size_t>(1, std::min(doc.pages.len(), kBoxPages)));
    {
        const std::size_t n = std::min(doc.pages.len(), kBoxPages);
        for (std::size_t k = 0; k < n && !info.empty(); ++k) {
            const auto& page = doc.pages.get(k);
            const std::string prefix = fmt::format("Page{}", k + 1);
            // rotation() counts quarter turns while pdfinfo prints degrees, so 1 becomes "90". A
            // line looks like "0.00 0.00 300.00 400.00 | 0.00 0.00 300.00 400.00 | 90".
            const std::string ours = box_text(page.media_box()) + " | " + box_text(page.intersected_crop_box()) +
                                     " | " + std::to_string(page.rotation() * 90);
            // Indexing the map adds an empty string for a missing key, so a page pdfinfo did not
            // describe is recognised below by its empty MediaBox.
            const std::string theirs = info[prefix + "MediaBox"] + " | " + info[prefix + "CropBox"] + " | " +
                                       info[prefix + "rot"];
            if (info[prefix + "MediaBox"].empty()) continue;  // pdfinfo gave none
            ++t.boxes;
            if (ours == theirs || same_numbers(ours, theirs)) {
                ++t.equal_boxes;
                continue;
            }
            // pdfinfo keeps a crop box of no area; ours falls back to the
            // media box.
            std::istringstream crop(info[prefix + "CropBox"]);
            double x0, y0, x1, y1;
            // Both halves are needed: pdfinfo's crop box has a side under 0.001, and this reader's
            // crop box equals its media box. A difference with only one of them is still reported.
            if (crop >> x0 >> y0 >> x1 >> y1 && (x1 - x0 < 0.001 || y1 - y0 < 0.001) &&
                page.crop_box() == page.media_box()) {
                ++t.explained_boxes;
                continue;
            }
            t.box_differences.push_back(fmt::format("{} page {}: {} vs pdfinfo {}", name, k + 1, ours, theirs));
        }
    }
    // The Title is compared for encrypted files because a readable one shows that strings are
    // decrypted, which page counts and boxes would not reveal.
    if (doc.xref.decrypts() && !info.empty()) {
        const std::string theirs = trimmed(info["Title"]);
        std::string ours;
        // This `info` hides the pdfinfo map inside the block. Without an information dictionary or
        // a Title, `ours` stays empty and equals a title pdfinfo did not print.
        if (const auto& info = doc.xref.repr()->info_ref) {
            if (auto d = doc.xref.get(info->num, info->generation))
                if (auto s = d->get<object::String>("Title")) ours = trimmed(text_string(s->bytes()));
        }
        {
            ++t.titles;
            if (ours == theirs) ++t.equal_titles;
            else t.title_differences.push_back(fmt::format("{}: '{}' vs pdfinfo '{}'", name, ours, theirs));
        }
    }
}

// The parameter is the shard number, which is also the index of the first manifest row the shard
// checks.
class PdfCorpus : public ::testing::TestWithParam<std::size_t> {};

// Checks one shard of the corpus and then judges the collected lists. A missing corpus skips the
// test, while a missing tool leaves out just its own comparisons.
TEST_P(PdfCorpus, OpensLikeTheIndependentTools) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("mutool") || !dovel_testing::have_tool("pdfinfo"))
        std::cout << "qpdf, mutool or pdfinfo missing: their comparisons are skipped\n";
    const auto rows = dovel_testing::read_manifest();
    Tally t;
    // With eight shards, shard 3 takes rows 3, 11, 19 and so on, which also spreads neighbouring
    // rows over different shards.
    for (std::size_t k = GetParam(); k < rows.size(); k += kShards) check_file(rows[k], t);
    std::cout << fmt::format("shard {}: {} files, {} opened ({} unlinked update repaired, {} stores built or repaired by the scan)\n",
                             GetParam(), t.files, t.opened, t.unlinked, t.repaired_chain);
    for (const auto& [kind, n] : t.refused) std::cout << fmt::format("  refused {}: {}\n", kind, n);
    std::cout << fmt::format("  pages equal {} of {} agreed; boxes equal {} of {} ({} explained); titles equal {} of {}\n",
                             t.equal_pages, t.agreed, t.equal_boxes, t.boxes, t.explained_boxes, t.equal_titles, t.titles);
    for (const auto& d : t.unexplained_refusals) std::cout << "  refused: " << d << "\n";
    // These are EXPECT and not ASSERT so that a failing list does not stop the lines below from
    // printing the details of the others.
    EXPECT_TRUE(t.unexplained_refusals.empty());
    EXPECT_TRUE(t.page_differences.empty());
    EXPECT_TRUE(t.box_differences.empty());
    EXPECT_TRUE(t.title_differences.empty());
    std::cout << fmt::format("  opened by one store only: {} listed\n", t.listed_open_differences);
    // Each unlisted opening difference becomes a failure of its own, carrying the file's name.
    for (const auto& d : t.open_differences) ADD_FAILURE() << d;
    for (const auto& d : t.page_differences) std::cout << "  pages: " << d << "\n";
    for (const auto& d : t.box_differences) std::cout << "  box: " << d << "\n";
    for (const auto& d : t.title_differences) std::cout << "  title: " << d << "\n";
}

// The end of the range is exclusive: the parameters are 0 to 7.
INSTANTIATE_TEST_SUITE_P(Shards, PdfCorpus, ::testing::Range<std::size_t>(0, kShards));

}  // namespace
}  // namespace pdf_corpus_test
