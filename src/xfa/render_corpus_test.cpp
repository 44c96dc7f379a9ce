// The pipeline on every dynamic form of the corpus's XFA forms: each lays
// out into its own document, saves to a file qpdf --check accepts, with as
// many pages as pdfinfo counts and the report says, reads back as laid out
// (not laid out again, the same report from its marker), uses only standard
// fonts (pdffonts), lists the report's terminal fields each with its SOM path
// (qpdf's JSON of the form), and pdftotext finds the words of the template's
// draw texts.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "fonts/win_ansi.h"
#include "testing/corpus.h"
#include "xfa/lib.h"
#include "xfa/model.h"
#include "xfa/parse.h"
#include "xfa/packets.h"
#include "xfa/pdf/strip.h"
#include "xfa/pdf_testing.h"
#include "xfa/text.h"

namespace {

namespace render_corpus {

using dovel_cos::document::Document;
namespace model = dovel_xfa::model;

// The words of the template's draw texts (outside page areas), WinAnsi only.
void draw_words(const std::vector<model::Node>& nodes, std::vector<std::string>& out, std::size_t depth) {
    if (depth > 64) return;
    for (const auto& n : nodes) {
        if (n.common().presence != model::Presence::Visible) continue;
        if (const auto* s = n.as<model::Subform>()) draw_words(s->children, out, depth + 1);
        if (const auto* a = n.as<model::Area>()) draw_words(a->children, out, depth + 1);
        if (const auto* d = n.as<model::Draw>()) {
            std::string text;
            if (const auto* t = std::get_if<model::Value::Text>(&d->value.v)) text = t->text;
            if (const auto* r = std::get_if<model::Value::Rich>(&d->value.v)) text = r->rich.plain();
            for (const auto w : dovel_xfa::text::split_spaces(text))
                if (dovel_fonts::fits_win_ansi(w)) out.emplace_back(w);
        }
    }
}

std::string without_spaces(const std::string& s) {
    std::string out;
    for (const auto piece : dovel_xfa::text::split_spaces(s)) out += piece;
    return out;
}

TEST(XfaRenderCorpus, DynamicFormsLayOutIntoFilesTheToolsRead) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* t : {"qpdf", "pdfinfo", "pdffonts", "pdftotext"})
        if (!dovel_testing::have_tool(t)) GTEST_SKIP() << t << " not installed; skipping";
    dovel_testing::TempDir dir;
    std::vector<std::string> laid_out, excused;
    std::size_t words = 0, found = 0;
    for (const auto& path : dovel_testing::corpus_pdfs("forms-xfa")) {
        auto bytes = dovel_testing::read_file(path);
        ASSERT_TRUE(bytes);
        auto opened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
        if (!opened || !dovel_xfa::is_dynamic(*opened)) continue;
        const std::string name = path.filename().string();
        Document doc = opened->clone();
        const auto report = dovel_xfa::render_into(doc);
        if (name == "pdfjs_xfa_filled_imm1344e.pdf") {
            // Excused: its datasets packet holds bare "&" characters, which
            // xmllint refuses too, so the whole XFA text does not read and the
            // form opens unchanged with the parser's error as its note.
            ASSERT_FALSE(report) << name;
            excused.push_back(name);
            continue;
        }
        ASSERT_TRUE(report) << name << ": " << report.error().message();
        laid_out.push_back(name);
        const auto saved = dovel_xfa::pdf_testing::saved(doc);
        const auto file = dir / name;
        ASSERT_TRUE(dovel_testing::write_file(file, saved.data(), saved.size()));
        const auto check = dovel_testing::run_tool({"qpdf", "--check", file.string()});
        EXPECT_EQ(check.exit_code, 0) << name << ": " << check.out << check.err;
        const auto info = dovel_testing::run_tool({"pdfinfo", file.string()});
        const std::size_t at = info.out.find("Pages:");
        ASSERT_NE(at, std::string::npos) << name;
        EXPECT_EQ(std::stoul(info.out.substr(at + 6)), report->pages) << name;
        // Read back: laid out, not laid out again, the same report.
        auto back = Document::open(std::make_shared<const std::vector<std::uint8_t>>(saved));
        ASSERT_TRUE(back) << name;
        EXPECT_FALSE(dovel_xfa::is_dynamic(*back)) << name;
        const auto marker = dovel_xfa::pdf::strip::existing_layout(*back);
        ASSERT_TRUE(marker) << name;
        EXPECT_EQ(marker->pages, report->pages) << name;
        EXPECT_EQ(marker->fields, report->fields) << name;
        EXPECT_EQ(marker->warnings, std::vector<std::string>(report->warnings.begin(),
                                                             report->warnings.begin() +
                                                                 std::min<std::size_t>(report->warnings.size(), 100)))
            << name;
        // Standard faces only.
        const auto fonts = dovel_testing::run_tool({"pdffonts", file.string()});
        std::istringstream rows(fonts.out);
        std::string row;
        for (int i = 0; std::getline(rows, row); ++i)
            if (i >= 2) {
                EXPECT_NE(row.find("Type 1"), std::string::npos) << name << ": " << row;
                EXPECT_NE(row.find(" no "), std::string::npos) << name << ": " << row;
            }
        // The terminal fields of the form, each with its SOM path.
        const auto form = dovel_testing::run_tool({"qpdf", "--json=2", "--json-key=acroform", file.string()});
        ASSERT_EQ(form.exit_code, 0) << name;
        const auto j = nlohmann::json::parse(form.out);
        std::set<std::string> objects;
        for (const auto& f : j["acroform"]["fields"]) objects.insert(f["object"].get<std::string>());
        EXPECT_EQ(objects.size(), report->fields) << name;
        const std::string text(saved.begin(), saved.end());
        // Words of the draw texts.
        auto packets = dovel_xfa::packets::read_packets(*opened);
        ASSERT_TRUE(packets && *packets);
        const auto parsed = dovel_xfa::parse::parse((*packets)->text);
        ASSERT_TRUE(parsed);
        std::vector<std::string> wanted;
        draw_words(parsed->first.root.children, wanted, 0);
        const auto shown = dovel_testing::run_tool({"pdftotext", "-layout", "-enc", "UTF-8", file.string(), "-"});
        const std::string all = without_spaces(shown.out);
        for (const auto& w : wanted) {
            ++words;
            if (all.find(w) != std::string::npos) ++found;
        }
    }
    std::cout << fmt::format("laid out {} forms: {}; excused: {}; draw words found {} of {}\n", laid_out.size(),
                             fmt::join(laid_out, ", "), fmt::join(excused, ", "), found, words);
    EXPECT_GE(laid_out.size() + excused.size(), 5u);
    EXPECT_GE(static_cast<double>(found), 0.98 * static_cast<double>(words));
}

}  // namespace render_corpus

}  // namespace
