// The page model the office export driver builds from real pages (text
// blocks and rules, mapped to the displayed page): reading order against
// pdftotext on the text-bearing corpus categories, and tables and
// paragraphs of generated files given back exactly.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "edit/text/blocks.h"
#include "engine/document.h"
#include "engine/session.h"
#include "export/as_docx.h"
#include "export/as_html.h"
#include "export/flow.h"
#include "export/layout.h"
#include "export/pptx.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "testing/scratch.h"
#include "testing/word_order.h"

namespace layout_corpus_test {

namespace fs = std::filesystem;
namespace l = dovel_export::layout;
using dovel_cos::document::Document;
using dovel_engine::session::Session;

// A document open in a session of its own, with the export model of its
// pages (pictures aside).
struct Opened {
    Session session;
    const dovel_engine::document::Document* doc = nullptr;
    std::vector<l::Page> pages;

    const Document& cos() const { return doc->editor->cos; }
};

std::unique_ptr<Opened> open_bytes(std::string bytes) {
    auto out = std::make_unique<Opened>();
    auto id = out->session.open("generated.pdf", std::nullopt,
                                std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()),
                                std::nullopt);
    if (!id) return nullptr;
    out->doc = out->session.get(*id);
    if (!out->doc->editor) return nullptr;
    out->pages = out->doc->office_pages(false).pages;
    return out;
}

std::unique_ptr<Opened> open_file(const fs::path& file) {
    auto bytes = dovel_testing::read_file(file);
    if (!bytes) return nullptr;
    return open_bytes(std::string(bytes->begin(), bytes->end()));
}

// The page's paragraphs as the text reader orders them, one per line.
std::string reader_text(const Document& doc, std::uint64_t index) {
    std::string out;
    if (auto read = dovel_edit::text::blocks::reading_blocks_checked(doc, index))
        for (const auto& b : read->blocks) out += b.text + "\n";
    return out;
}

// The export sequence as plain text: paragraphs, then table cells row by row.
std::string plain_text(const std::vector<l::Item>& items) {
    std::string out;
    for (const auto& item : items) {
        if (const auto* p = std::get_if<l::Paragraph>(&item)) {
            for (const auto& r : p->runs) out += r.text;
            out += '\n';
        } else if (const auto* t = std::get_if<l::Table>(&item)) {
            for (const auto& row : t->rows) {
                for (const auto& c : row) out += c.text + ' ';
                out += '\n';
            }
        }
    }
    return out;
}

// The words of a text, the invisible direction marks and embeddings
// pdftotext writes around right-to-left runs left out.
std::vector<std::string> words(const std::string& text) {
    return dovel_testing::word_list(dovel_testing::without_direction_marks(text));
}

// Dice coefficient of the two texts' word bigrams, counted as multisets;
// none when neither has a bigram.
std::optional<double> bigram_share(const std::vector<std::string>& ours, const std::vector<std::string>& ref) {
    auto bigrams = [](const std::vector<std::string>& w) {
        std::map<std::pair<std::string, std::string>, std::size_t> out;
        for (std::size_t i = 1; i < w.size(); ++i) ++out[{w[i - 1], w[i]}];
        return out;
    };
    const auto a = bigrams(ours);
    const auto b = bigrams(ref);
    std::size_t na = 0, nb = 0, both = 0;
    for (const auto& [k, n] : a) na += n;
    for (const auto& [k, n] : b) nb += n;
    if (na + nb == 0) return std::nullopt;
    for (const auto& [k, n] : a)
        if (auto it = b.find(k); it != b.end()) both += std::min(n, it->second);
    return 2.0 * static_cast<double>(both) / static_cast<double>(na + nb);
}

// Files below 0.6 and why (checked by hand against the pages).
const std::map<std::string, std::string> kLowReasons = {};

TEST(LayoutCorpus, ReadingOrderAgreesWithPdftotext) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext not installed; skipping";
    std::string report;
    std::vector<std::string> unexplained;
    std::map<std::string, std::size_t> table_pages;
    // The figure per category. On text-rtl-cjk the text reader's own words
    // differ from pdftotext's on most pages (runs of CJK without spaces
    // make whole-line tokens, which joined wrapped lines change; vertical
    // text; Arabic in presentation forms; fonts without a usable Unicode
    // map): measured 0.086, with every file below 0.6 one whose words differ.
    const std::map<std::string, double> kFigure = {
        {"text", 0.85}, {"basic", 0.85}, {"tagged", 0.85}, {"text-rtl-cjk", 0.08}};
    for (const auto& [category, figure] : kFigure) {
        std::vector<double> shares, all_reader_shares;
        std::size_t files = 0, unreadable = 0;
        for (const fs::path& file : dovel_testing::corpus_pdfs(category)) {
            const std::string name = fs::relative(file, dovel_testing::corpus_dir()).string();
            const auto ref = dovel_testing::peer_run({"pdftotext", "-enc", "UTF-8", file.string(), "-"}, 120);
            if (ref.exit_code != 0) continue;
            auto doc = open_file(file);
            if (!doc) {
                ++unreadable;  // encrypted, or beyond repair
                continue;
            }
            ++files;
            const auto ref_pages = dovel_testing::form_feed_pages(ref.out);
            std::vector<double> file_shares, reader_shares;
            std::string exported_text, ref_text;
            for (std::uint64_t p = 0; p < ref_pages.size() && p < doc->pages.size(); ++p) {
                const std::vector<l::Page> pages{doc->pages[p]};
                const auto items = l::items(pages);
                if (std::any_of(items.begin(), items.end(),
                                [](const l::Item& i) { return std::holds_alternative<l::Table>(i); }))
                    ++table_pages[category];
                const auto share = bigram_share(words(plain_text(items)), words(ref_pages[p]));
                if (!share) continue;
                exported_text += plain_text(items) + "\n";
                ref_text += ref_pages[p] + "\n";
                reader_shares.push_back(bigram_share(words(reader_text(doc->cos(), p)), words(ref_pages[p])).value_or(0));
                all_reader_shares.push_back(reader_shares.back());
                shares.push_back(*share);
                file_shares.push_back(*share);
            }
            const double m = dovel_testing::median_of(file_shares);
            if (!file_shares.empty() && m < 0.6) {
                // Where the text reader's own order scores no better, the
                // words themselves differ from pdftotext's (fonts without a
                // usable Unicode map, scripts without spaces, vertical or
                // shaped text): no ordering gives them back.
                const double reader = dovel_testing::median_of(reader_shares);
                // So do they where the export's words (those the page text
                // reads) are not pdftotext's: its order can't be compared.
                const double same_words = dovel_testing::word_f1(dovel_testing::word_list(exported_text),
                                                                 dovel_testing::word_list(ref_text));
                const bool words_differ = reader <= m + 0.05 || same_words < 0.6;
                const auto reason = kLowReasons.find(name);
                report += fmt::format("\n  below 0.6: {} {:.3f} (the reader's own order {:.3f}){}", name, m, reader,
                                      reason != kLowReasons.end() ? ": " + reason->second
                                      : words_differ              ? ": the words differ"
                                                                  : "");
                if (!words_differ && reason == kLowReasons.end()) unexplained.push_back(name);
            }
        }
        const double median = dovel_testing::median_of(shares);
        const double reader = dovel_testing::median_of(all_reader_shares);
        report += fmt::format(
            "\n{}: {} files ({} unreadable), {} pages, median bigram share {:.4f} (the reader's own order {:.4f}), "
            "{} pages with tables",
            category, files, unreadable, shares.size(), median, reader, table_pages[category]);
        EXPECT_GE(median, figure) << category;
        EXPECT_GE(median, reader - 0.02) << category;
    }
    std::cout << report << "\n";
    EXPECT_TRUE(unexplained.empty()) << report;
}

// A generated page of Helvetica text and filled rules.
struct Drawn {
    std::string content;
    void text(double x, double y, double size, const std::string& s) {
        content += fmt::format("BT /F {} Tf {} {} Td ({}) Tj ET\n", size, x, y, s);
    }
    void rule(double x0, double y0, double x1, double y1) {
        content += fmt::format("{} {} {} {} re f\n", x0, y0, x1 - x0, y1 - y0);
    }
};

struct GeneratedTable {
    int cols;
    int rows;
    bool ruled;
    bool title;
};

TEST(LayoutGenerated, TablesComeBackWithTheirCellsSpansAndBorders) {
    std::vector<GeneratedTable> cases;
    for (int cols : {2, 3, 5, 8, 12})
        for (int rows : {3, 7, 40})
            for (bool ruled : {false, true})
                for (bool title : {false, true}) cases.push_back({cols, rows, ruled, title});
    for (const auto& c : cases) {
        const std::string what = fmt::format("{}x{}{}{}", c.cols, c.rows, c.ruled ? " ruled" : "", c.title ? " titled" : "");
        const double pitch = 540.0 / c.cols;  // column width
        const double row_h = c.rows > 20 ? 16 : 20;
        const double size = (c.rows > 20 || c.cols > 6) ? 8 : 10;
        const double left = 36;
        const double top = 740;
        Drawn d;
        double y_top = top;
        // The title reaches across the second column (Helvetica's letters are
        // at least a third of the size wide).
        std::string title = "Title of the table";
        while (static_cast<double>(title.size()) * size * 0.35 < pitch + 12) title += " and more";
        if (c.title) {
            d.text(left + 2, y_top - row_h + 5, size, title);
            y_top -= row_h;
        }
        const int body_rows = c.rows - (c.title ? 1 : 0);
        for (int r = 0; r < body_rows; ++r)
            for (int k = 0; k < c.cols; ++k)
                d.text(left + k * pitch + 2, y_top - (r + 1) * row_h + 5, size, fmt::format("R{}C{}", r, k));
        const double bottom = y_top - body_rows * row_h;
        const double right = left + c.cols * pitch;
        if (c.ruled) {
            for (int k = 0; k <= c.cols; ++k) {
                const double x = left + k * pitch - 0.25;
                // Inner verticals stop at the title row, which spans them.
                d.rule(x, bottom, x + 0.5, (k == 0 || k == c.cols) ? top : y_top);
            }
            for (int r = 0; r <= body_rows; ++r) d.rule(left, y_top - r * row_h - 0.25, right, y_top - r * row_h + 0.25);
            if (c.title) d.rule(left, top - 0.25, right, top + 0.25);
        }
        auto doc = open_bytes(dovel_testing::PdfBuilder::helvetica_pages({d.content}).build());
        ASSERT_TRUE(doc) << what;
        ASSERT_EQ(doc->pages.size(), 1u) << what;
        const auto [found, used] = l::tables(doc->pages[0].blocks, doc->pages[0].rules);
        ASSERT_EQ(found.size(), 1u) << what;
        const auto& t = found[0];
        EXPECT_EQ(t.columns.size(), static_cast<std::size_t>(c.cols)) << what;
        ASSERT_EQ(t.rows.size(), static_cast<std::size_t>(c.rows)) << what;
        std::size_t first_body = 0;
        if (c.title) {
            ASSERT_EQ(t.rows[0].size(), 1u) << what;
            EXPECT_EQ(t.rows[0][0].text, title) << what;
            EXPECT_GE(t.rows[0][0].span, 2u) << what;
            first_body = 1;
        }
        for (int r = 0; r < body_rows; ++r) {
            const auto& row = t.rows[first_body + r];
            ASSERT_EQ(row.size(), static_cast<std::size_t>(c.cols)) << what << " row " << r;
            for (int k = 0; k < c.cols; ++k) {
                EXPECT_EQ(row[k].text, fmt::format("R{}C{}", r, k)) << what;
                EXPECT_EQ(row[k].span, 1u) << what;
            }
        }
        if (c.ruled && !c.title) {
            ASSERT_TRUE(t.borders.has_value()) << what;
            EXPECT_EQ(*t.borders, (l::Borders{true, true, true, true})) << what;
        } else if (!c.ruled) {
            EXPECT_FALSE(t.borders.has_value()) << what;
        }
        EXPECT_EQ(static_cast<std::size_t>(std::count(used.begin(), used.end(), true)),
                  static_cast<std::size_t>(c.cols * body_rows + (c.title ? 1 : 0)))
            << what;
    }
}

TEST(LayoutGenerated, ParagraphsBulletsNumbersAndHeadingsComeBackWithTheirLevels) {
    // Lines of 11 pt text 14 pt apart, wrapped at the right margin.
    Drawn d;
    double y = 740;
    auto line = [&](double x, double size, const std::string& s, double gap = 14) {
        d.text(x, y, size, s);
        y -= gap;
    };
    line(72, 24, "Annual report", 40);
    line(72, 14, "Introduction to the figures", 30);
    const std::string full = "This paragraph runs across the whole width of the text column and wraps";
    line(72, 11, full);
    line(72, 11, full);
    line(72, 11, "onto a third line that ends here.", 24);
    line(72, 11, "1. The first numbered item of the list.", 24);
    line(72, 11, "2. The second numbered item of the list.", 24);
    line(72, 11, full);
    line(72, 11, "and a closing line.");
    auto doc = open_bytes(dovel_testing::PdfBuilder::helvetica_pages({d.content}).build());
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->pages.size(), 1u);
    const std::vector<l::Page>& pages = doc->pages;
    std::vector<std::pair<std::uint8_t, std::string>> got;
    for (const auto& item : l::items(pages))
        if (const auto* p = std::get_if<l::Paragraph>(&item)) {
            std::string text;
            for (const auto& r : p->runs) text += r.text;
            got.emplace_back(p->level, text.substr(0, 12));
        }
    const std::vector<std::pair<std::uint8_t, std::string>> expected = {
        {1, "Annual repor"}, {2, "Introduction"}, {0, "This paragra"}, {0, "1. The first"},
        {0, "2. The secon"}, {0, "This paragra"},
    };
    EXPECT_EQ(got, expected);
}

}  // namespace layout_corpus_test
