// Redaction as a user would check it, on every corpus file with text on
// page 1: three words of page 1 that the whole file shows once are marked by
// the boxes pdftotext gives them, applied and saved; then
// - qpdf --check passes where it passes on the original;
// - no decoded stream or string of the saved file (qpdf --json with stream
//   data inline, every object, reached or not) holds a marked word, unless
//   the result says where the words still are (places redaction leaves);
// - the other words of page 1 (pdftotext -bbox, words whose boxes touch a
//   mark excepted) are kept;
// - pdftoppm at 72 dpi draws page 1 as before outside the marks, on pages
//   where the result lists nothing removed whole.
// A dynamic XFA form opens laid out from its template: the page a user sees
// and marks is the layout's, so its words are taken from the opened
// document's bytes, and the form's XFA packets count as page text (applying
// takes them out).
// Files whose result differs for a known reason are listed with it.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "automation/automation.h"
#include "cos/document/document.h"
#include "cos/file_id.h"
#include "engine/document.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "testing/pixel_compare.h"
#include "testing/qpdf_objects.h"
#include "testing/word_order.h"
#include "xfa/lib.h"

namespace dovel_automation::redaction_leak_corpus_test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::size_t kShards = 8;
constexpr std::size_t kMarkedWords = 3;
constexpr int kShortestWord = 4;
constexpr int kPeerSeconds = 120;
// The share of other words that must be kept, over all files.
constexpr double kKeptFigure = 0.995;
// Pixels this close to a mark may belong to glyphs that reach across its
// edge and went whole with it.
constexpr double kEdgeBand = 3;
// A drawing agrees outside the marks when at most this share of the pixels
// there differ.
constexpr double kPixelShare = 0.001;

// Files whose saved bytes still hold a marked word, with the reason; they
// must still hold it.
const std::map<std::string, const char*> kWordLeft = {
    {"basic/pypdf_toy.pdf", "the other \"operator\", drawn letter-spaced, which pdftotext reads apart, was not marked"},
    {"basic/pypdf_missing_info.pdf", "\"Image\" is also a resource name in the content (/Image14 Do)"},
};

using Word = dovel_testing::BoxWord;
using PageWords = dovel_testing::BoxPage;

std::vector<std::string> with_password(std::vector<std::string> argv, const std::optional<std::string>& password) {
    if (password) argv.insert(argv.begin() + 1, {"-upw", *password});
    return argv;
}

// Page 1's words with their boxes from the top left of the crop box, as
// redact_mark's rectangles and pdftoppm's drawings are measured (pdftotext's
// own default is the media box, which on a cropped page puts every box
// elsewhere).
std::optional<PageWords> page_one(const fs::path& file, const std::optional<std::string>& password, bool peer) {
    const auto argv = with_password(
        {"pdftotext", "-bbox", "-cropbox", "-enc", "UTF-8", "-f", "1", "-l", "1", file.string(), "-"}, password);
    const auto run = peer ? dovel_testing::peer_run(argv, kPeerSeconds) : dovel_testing::run_tool(argv, "", kPeerSeconds);
    if (run.exit_code != 0) return std::nullopt;
    return dovel_testing::bbox_page(run.out);
}

bool plain_word(const std::string& s) {
    if (static_cast<int>(s.size()) < kShortestWord) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// Every string and decoded stream of the file's objects that holds one of
// the words: (object, word).
std::vector<std::pair<std::string, std::string>> holders(const Json& objects, const std::vector<Word>& words) {
    std::vector<std::string> texts;
    for (const Word& w : words) texts.push_back(w.text);
    return dovel_testing::qpdf_holders(objects, texts);
}

// The objects that may hold page 1's text: its content streams, the form
// XObjects of the file and the packets of an XFA form.
std::set<std::string> page_text_objects(const Json& objects, const Json& pages) {
    std::set<std::string> out;
    const dovel_testing::QpdfObjects file{objects};
    const Json catalog = file.catalog();
    if (catalog.is_object() && catalog.contains("/AcroForm")) {
        const Json form = file.resolve(catalog["/AcroForm"]);
        if (form.is_object() && form.contains("/XFA")) {
            // One stream, or an array of names and packet streams.
            if (auto key = dovel_testing::qpdf_ref_key(form["/XFA"])) out.insert(*key);
            const Json packets = file.resolve(form["/XFA"]);
            if (packets.is_array())
                for (const Json& e : packets)
                    if (auto key = dovel_testing::qpdf_ref_key(e)) out.insert(*key);
        }
    }
    if (pages.is_array() && !pages.empty() && pages[0].contains("contents"))
        for (const Json& c : pages[0]["contents"])
            if (c.is_string()) out.insert("obj:" + c.get<std::string>());
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        const Json& v = it.value();
        if (v.contains("stream") && v["stream"].contains("dict") && v["stream"]["dict"].value("/Subtype", "") == "/Form")
            out.insert(it.key());
    }
    return out;
}

// Up to three words of page 1 the whole text shows once and the original
// file holds nowhere but in page text (content streams and forms; text it
// holds in metadata, annotations or fields is beyond the marks): the first,
// the middle and the last such word.
std::vector<Word> chosen(const PageWords& page, const std::string& whole, const Json& objects,
                         const std::set<std::string>& text_objects) {
    std::vector<Word> once;
    std::set<std::string> seen;
    for (const Word& w : page.words) {
        if (!plain_word(w.text) || !seen.insert(w.text).second) continue;
        if (dovel_testing::occurrences(whole, w.text) != 1) continue;
        const auto held = holders(objects, {w});
        if (std::any_of(held.begin(), held.end(), [&](const auto& h) { return !text_objects.contains(h.first); }))
            continue;
        if (!(w.x1 > w.x0 && w.y1 > w.y0)) continue;
        once.push_back(w);
    }
    if (once.size() <= kMarkedWords) return once;
    return {once.front(), once[once.size() / 2], once.back()};
}

bool touches(const Word& w, const Word& mark, double margin = 0) {
    return w.x0 <= mark.x1 + margin && mark.x0 - margin <= w.x1 && w.y0 <= mark.y1 + margin &&
           mark.y0 - margin <= w.y1;
}

std::optional<dovel_testing::pixels::Image> drawn(const fs::path& file, const std::optional<std::string>& password,
                                                  bool peer) {
    const auto argv = with_password({"pdftoppm", "-r", "72", "-f", "1", "-l", "1", file.string()}, password);
    const auto run = peer ? dovel_testing::peer_run(argv, kPeerSeconds) : dovel_testing::run_tool(argv, "", kPeerSeconds);
    if (run.exit_code != 0) return std::nullopt;
    return dovel_testing::pixels::read_pnm(run.out);
}

// The share of pixels outside the marks (each grown by the edge band) that
// differ past the tolerance; none when the drawings' sizes differ.
std::optional<double> differing_outside(const dovel_testing::pixels::Image& a, const dovel_testing::pixels::Image& b,
                                        const std::vector<Word>& marks) {
    if (a.width != b.width || a.height != b.height) return std::nullopt;
    std::uint64_t outside = 0, differ = 0;
    for (std::uint32_t y = 0; y < a.height; ++y) {
        for (std::uint32_t x = 0; x < a.width; ++x) {
            const Word px{"", x + 0.5, y + 0.5, x + 0.5, y + 0.5};
            if (std::any_of(marks.begin(), marks.end(), [&](const Word& m) { return touches(px, m, kEdgeBand); }))
                continue;
            ++outside;
            const std::size_t i = (static_cast<std::size_t>(y) * a.width + x) * 3;
            for (int c = 0; c < 3; ++c) {
                if (std::abs(int(a.rgb[i + c]) - int(b.rgb[i + c])) > dovel_testing::pixels::PIXEL_TOLERANCE) {
                    ++differ;
                    break;
                }
            }
        }
    }
    return outside == 0 ? 0.0 : static_cast<double>(differ) / static_cast<double>(outside);
}

// What the check marks on a file: page 1's words and the chosen ones.
struct Measured {
    PageWords page;
    std::vector<Word> words;
};

std::optional<Measured> measured(const fs::path& file, const std::optional<std::string>& password, bool peer) {
    const auto before = page_one(file, password, peer);
    if (!before || before->words.empty()) return std::nullopt;
    const auto run = [&](const std::vector<std::string>& argv) {
        return peer ? dovel_testing::peer_run(argv, kPeerSeconds) : dovel_testing::run_tool(argv, "", kPeerSeconds);
    };
    const auto whole = run(with_password({"pdftotext", "-enc", "UTF-8", file.string(), "-"}, password));
    if (whole.exit_code != 0) return std::nullopt;
    const auto original = run(dovel_testing::qpdf_with_password(
        {"qpdf", "--json", "--json-stream-data=inline", "--json-key=qpdf", "--json-key=pages", file.string()},
        password));
    const Json parsed = Json::parse(original.out, nullptr, false);
    if (parsed.is_discarded() || !parsed.contains("qpdf") || parsed["qpdf"].size() < 2) return std::nullopt;
    auto words =
        chosen(*before, whole.out, parsed["qpdf"][1], page_text_objects(parsed["qpdf"][1], parsed["pages"]));
    if (words.empty()) return std::nullopt;
    return Measured{*before, std::move(words)};
}

// A dynamic XFA form, which the session lays out on opening.
bool dynamic_form(const std::shared_ptr<const std::vector<std::uint8_t>>& bytes,
                  const std::optional<std::string>& password) {
    auto doc = password ? dovel_cos::document::Document::open_with_password(bytes, *password)
                        : dovel_cos::document::Document::open(bytes);
    return doc && dovel_xfa::is_dynamic(*doc);
}

// What a leak leaves to look at: the marks, the result, and the saved copy
// kept beside the test's folder (the test's own folder is removed).
std::string leak_evidence(const fs::path& saved, const std::string& name, const std::vector<Word>& marks,
                          const Json& result) {
    std::string text = "marks";
    for (const Word& w : marks) text += fmt::format(" {} [{}, {}, {}, {}]", w.text, w.x0, w.y0, w.x1, w.y1);
    text += "; result " + result.dump();
    std::error_code ec;
    const fs::path folder = fs::current_path(ec) / "redaction-leaks";
    fs::create_directories(folder, ec);
    std::string file = name;
    std::replace(file.begin(), file.end(), '/', '_');
    const fs::path kept = folder / file;
    fs::copy_file(saved, kept, fs::copy_options::overwrite_existing, ec);
    if (!ec) text += "; the saved copy is kept as " + kept.string();
    return text;
}

// A save stamps the file's modification date from the session's clock, and
// a date text can hold a marked number by chance (at 20:15 the system clock
// writes "D:20270104201530Z", which holds "2015"): the check's clock stands
// at a moment whose date text holds none of the marked words, so that a word
// the saved file holds is one the redaction left.
std::int64_t clock_clear_of(const std::vector<Word>& marks) {
    constexpr std::int64_t kStart = 981'173'106;  // 2001-02-03 04:05:06 UTC
    constexpr std::int64_t kStep = 90'061;        // a day, an hour, a minute and a second
    for (std::int64_t t = kStart;; t += kStep) {
        const std::string date = dovel_cos::writer::pdf_date(t);
        if (std::none_of(marks.begin(), marks.end(),
                         [&](const Word& w) { return date.find(w.text) != std::string::npos; }))
            return t;
    }
}

TEST(RedactionLeakWords, TheChecksClockWritesNoMarkedWord) {
    const std::vector<Word> marks = {{"2015", 0, 0, 1, 1}, {"0203", 0, 0, 1, 1}, {"0405", 0, 0, 1, 1}};
    const std::string date = dovel_cos::writer::pdf_date(clock_clear_of(marks));
    for (const Word& w : marks) EXPECT_EQ(date.find(w.text), std::string::npos) << date << " holds " << w.text;
    EXPECT_NE(dovel_cos::writer::pdf_date(1'799'093'730).find("2015"), std::string::npos)
        << "the case the clock must steer clear of";
}

struct Tally {
    std::size_t files = 0, applied = 0, refused = 0, leaking = 0, left_reported = 0, left_listed = 0, laid_out = 0;
    std::size_t pixel_pages = 0, pixel_differ = 0, pixel_whole = 0;
    std::uint64_t other_words = 0, kept = 0;
};

// The check's own measure: on a page whose crop box is not its media box, the
// boxes it marks by must be where the page shows the words, or the marks land
// beside them and the words stay.
TEST(RedactionLeakWords, MarksLandOnTheWordsOfACroppedPage) {
    if (!dovel_testing::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext is not installed; skipping";
    auto b = dovel_testing::PdfBuilder::helvetica_pages(
        {"BT /F 12 Tf 150 600 Td (Secret) Tj 0 -40 Td (Kept) Tj ET"});
    b.object(10, "<< /Type /Page /Parent 2 0 R /CropBox [100 100 400 700] /Resources << /Font << /F 3 0 R >> >> "
                 "/Contents 11 0 R >>");
    dovel_testing::TempDir dir;
    const fs::path in = dir / "cropped.pdf";
    const std::string file = b.build();
    ASSERT_TRUE(dovel_testing::write_file(in, file.data(), file.size()));
    const auto before = page_one(in, std::nullopt, false);
    ASSERT_TRUE(before);
    const auto secret = std::find_if(before->words.begin(), before->words.end(),
                                     [](const Word& w) { return w.text == "Secret"; });
    ASSERT_NE(secret, before->words.end());

    Automation a;
    auto id = a.session().open("cropped.pdf", in, std::make_shared<const std::vector<std::uint8_t>>(file.begin(), file.end()),
                               std::nullopt);
    ASSERT_TRUE(id);
    ASSERT_TRUE(a.call("redact_mark", {{"doc", *id}, {"page", 1}, {"rect", {secret->x0, secret->y0, secret->x1, secret->y1}}}));
    ASSERT_TRUE(a.call("redact_apply", {{"doc", *id}}));
    const fs::path out = dir / "redacted.pdf";
    ASSERT_TRUE(a.call("doc_save", {{"doc", *id}, {"path", out.string()}}));

    const auto after = page_one(out, std::nullopt, false);
    ASSERT_TRUE(after);
    std::vector<std::string> texts;
    for (const Word& w : after->words) texts.push_back(w.text);
    EXPECT_EQ(texts, std::vector<std::string>{"Kept"}) << "the marked word goes, the word below it stays";
}

class RedactionLeakCorpus : public testing::TestWithParam<std::size_t> {};

TEST_P(RedactionLeakCorpus, MarkedWordsLeaveTheFileAndTheRestStays) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"pdftotext", "qpdf", "pdftoppm"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " is not installed; skipping";
    dovel_testing::TempDir dir;
    Tally t;
    const auto rows = dovel_testing::read_manifest();
    for (std::size_t i = GetParam(); i < rows.size(); i += kShards) {
        const auto& row = rows[i];
        const std::string name = row.get("path");
        if (dovel_testing::pdftotext_too_slow(name)) continue;
        const auto password = dovel_testing::manifest_password(row.get("notes"));
        auto bytes = dovel_testing::read_file(row.path());
        if (!bytes) continue;
        const auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
        const bool dynamic = dynamic_form(shared, password);
        std::optional<Measured> measure;
        if (!dynamic) {
            measure = measured(row.path(), password, true);
            if (!measure) continue;
        }
        Automation a;
        auto id = a.session().open(name, row.path(), shared, password);
        if (!id) continue;
        const auto* d = a.session().get(*id);
        if (!d->editor) continue;
        // The page a user sees: the layout's, for a form laid out on opening.
        fs::path shown = row.path();
        const bool laid_out = d->xfa_report && d->file_bytes != shared;
        if (laid_out) {
            shown = dir / fmt::format("{}-shown.pdf", i);
            ASSERT_TRUE(dovel_testing::write_file(shown, d->file_bytes->data(), d->file_bytes->size()));
        }
        if (dynamic) measure = measured(shown, password, !laid_out);
        if (!measure) continue;
        const auto& before = measure->page;
        const auto& words = measure->words;
        const std::int64_t clock = clock_clear_of(words);
        a.session().set_clock([clock] { return clock; });
        t.laid_out += laid_out ? 1 : 0;
        ++t.files;
        bool marked = true;
        for (const Word& w : words) {
            auto m = a.call("redact_mark", {{"doc", *id}, {"page", 1}, {"rect", {w.x0, w.y0, w.x1, w.y1}}});
            if (!m) {
                std::cout << name << ": marking refused: " << m.error().message() << "\n";
                marked = false;
                break;
            }
        }
        if (!marked) continue;
        auto applied = a.call("redact_apply", {{"doc", *id}});
        if (!applied) {
            ++t.refused;
            std::cout << name << ": applying refused: " << applied.error().message() << "\n";
            continue;
        }
        ++t.applied;
        const Json result = std::get<Json>(applied->front());
        const fs::path out = dir / fmt::format("{}.pdf", i);
        auto saved = a.call("doc_save", {{"doc", *id}, {"path", out.string()}});
        ASSERT_TRUE(saved) << name << ": " << saved.error().message();

        // qpdf --check where the original passes.
        const auto check_before = dovel_testing::peer_run(
            dovel_testing::qpdf_with_password({"qpdf", "--check", row.path().string()}, password), kPeerSeconds);
        const auto check = dovel_testing::run_tool(
            dovel_testing::qpdf_with_password({"qpdf", "--check", out.string()}, password), "", kPeerSeconds);
        if (check_before.exit_code == 0) EXPECT_NE(check.exit_code, 2) << name << ": " << check.out << check.err;

        // Nothing saved holds a marked word, but for the places the result names.
        const auto dump = dovel_testing::run_tool(
            dovel_testing::qpdf_with_password({"qpdf", "--json", "--json-stream-data=inline", "--json-key=qpdf",
                                               out.string()},
                                              password),
            "", kPeerSeconds);
        const Json json = Json::parse(dump.out, nullptr, false);
        ASSERT_TRUE(!json.is_discarded() && json.contains("qpdf") && json["qpdf"].size() >= 2) << name;
        const auto held = holders(json["qpdf"][1], words);
        if (kWordLeft.contains(name)) {
            ++t.left_listed;
            EXPECT_FALSE(held.empty()) << name << " is listed as keeping a marked word";
        } else if (!held.empty()) {
            if (result["still_holding"]["total"].get<std::uint64_t>() > 0) {
                ++t.left_reported;
            } else {
                ++t.leaking;
                ADD_FAILURE() << name << ": " << held.front().first << " still holds \"" << held.front().second
                              << "\"; " << leak_evidence(out, name, words, result);
            }
        }

        // The other words of page 1.
        const auto after = page_one(out, password, false);
        if (after) {
            std::map<std::string, std::uint64_t> was, is;
            for (const Word& w : before.words)
                if (std::none_of(words.begin(), words.end(), [&](const Word& m) { return touches(w, m); })) ++was[w.text];
            for (const Word& w : after->words) ++is[w.text];
            std::uint64_t total = 0, kept = 0;
            for (const auto& [text, n] : was) total += n, kept += std::min(n, is[text]);
            t.other_words += total;
            t.kept += kept;
            if (kept < total)
                std::cout << name << ": " << total - kept << " of " << total << " other words of page 1 lost\n";
        } else {
            ADD_FAILURE() << name << ": pdftotext can't read the saved page";
        }

        // Pixels outside the marks, where nothing went whole.
        bool whole_page = false;
        for (const Json& r : result["removed_whole"]) whole_page = whole_page || r["page"] == 1;
        if (whole_page) {
            ++t.pixel_whole;
        } else {
            const auto a_img = drawn(shown, password, !laid_out);
            const auto b_img = drawn(out, password, false);
            if (a_img && b_img) {
                ++t.pixel_pages;
                const auto share = differing_outside(*a_img, *b_img, words);
                if (!share || *share > kPixelShare) {
                    ++t.pixel_differ;
                    std::cout << name << ": page 1 drawn otherwise outside the marks ("
                              << (share ? fmt::format("{:.4f} of the pixels", *share) : std::string("another size"))
                              << ")\n";
                }
            }
        }
        std::error_code ec;
        fs::remove(out, ec);
        if (laid_out) fs::remove(shown, ec);
    }
    std::cout << fmt::format(
        "shard {}: {} files with words marked, {} applied ({} refused); {} with a marked word left in the file "
        "({} more where the result names the places, {} listed); other words kept {} of {} ({} files laid out "
        "from their XFA); "
        "page 1 drawn otherwise outside the marks on {} of {} ({} with something removed whole not compared)\n",
        GetParam(), t.files, t.applied, t.refused, t.leaking, t.left_reported, t.left_listed, t.kept, t.other_words,
        t.laid_out,
        t.pixel_differ, t.pixel_pages, t.pixel_whole);
    EXPECT_EQ(t.leaking, 0u);
    if (t.other_words > 0)
        EXPECT_GE(static_cast<double>(t.kept), kKeptFigure * static_cast<double>(t.other_words));
}

INSTANTIATE_TEST_SUITE_P(Shards, RedactionLeakCorpus, testing::Range<std::size_t>(0, kShards));

}  // namespace
}  // namespace dovel_automation::redaction_leak_corpus_test
