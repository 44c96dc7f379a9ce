// Office export page models from the bytes: up to 4 pages, each with up to
// 4,096 text blocks and 10,000 rules, coordinates, sizes and angles from a
// table of hostile values (NaN, infinities, 1e300, negatives, -0) or raw
// doubles, texts of bullets, labels, CJK, white space and broken UTF-8 (or a
// 1 MB text in a page's first block), then the tables and the export sequence of the pages.
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "common.h"
#include "export/layout.h"

namespace {

namespace l = dovel_export::layout;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kValues[] = {0, 1, 4, 10, 72, 100, 300, 612, 792, -5, -0.0, 0.5, 1e300, -1e300, kNaN, kInf,
                              -kInf, 3.9, 4.1, 12, 200, 11, 2000, 45, 90, 89.7, 0.05, 180, 270, 1e-300, 7, 14};
const char* const kTexts[] = {"\xE2\x80\xA2", "-", "*", "1.", "12)", "a)", "\xC3\xA9)", "word", "word.", "inter-",
                              "\xE6\x9D\xB1\xE4\xBA\xAC", "  ", "(see", "done.\xE2\x80\x9D", "\xFF\xFE", "x",
                              "A heading", "\xE2\x80\x83", "1234. year", "3.5 m"};

double value(dovel_fuzz::Input& in) {
    const std::uint8_t b = in.byte();
    if (b < 0xE0) return kValues[b % std::size(kValues)] + (b >> 5) * 13.0 * (b & 1);
    double d = 0;
    std::uint8_t raw[8];
    for (auto& r : raw) r = in.byte();
    std::memcpy(&d, raw, sizeof d);
    return d;
}

void check_table(const l::Table& t) {
    dovel_fuzz::check(t.rows.size() >= 2, "a table of fewer than two rows");
    dovel_fuzz::check(t.columns.size() >= 2 && t.columns.size() <= l::kMaxTableColumns, "a table's column count");
    for (std::size_t i = 1; i < t.columns.size(); ++i)
        dovel_fuzz::check(!(t.columns[i] - t.columns[i - 1] <= 4), "columns not ascending more than 4 apart");
    for (const auto& row : t.rows) {
        std::size_t covered = 0;
        for (const auto& c : row) {
            dovel_fuzz::check(c.span >= 1, "a cell spanning no column");
            covered += c.span;
        }
        dovel_fuzz::check(covered <= t.columns.size(), "a row covering more columns than the table");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::size_t page_count = in.byte() % 5;
    std::vector<l::Page> pages(page_count);
    for (auto& page : pages) {
        const std::size_t blocks = in.u16() % 4097;
        const std::uint8_t kind = in.byte();
        for (std::size_t i = 0; i < blocks && !in.rest().empty(); ++i) {
            l::Block b;
            const std::uint8_t t = in.byte();
            if (t == 0xFF && kind == 0xFF && i == 0) b.text.assign(1 << 20, 'w');  // one 1 MB text a page
            else b.text = kTexts[t % std::size(kTexts)];
            for (auto& v : b.rect) v = value(in);
            if (kind & 1) {  // stacked: each block below the last, as lines are
                b.rect[1] = 700 - static_cast<double>(i) * 12 - b.rect[1] / 100;
                b.rect[3] = b.rect[1] + 10;
            }
            b.size = value(in);
            b.angle = (kind & 2) ? value(in) : 0;
            const std::uint8_t flags = in.byte();
            b.space_before = flags & 1;
            b.space_after = flags & 2;
            b.bold = flags & 4;
            b.italic = flags & 8;
            page.blocks.push_back(std::move(b));
        }
        const std::size_t rules = (kind & 4) ? 10000 : in.byte() % 16;
        const double base = value(in);
        for (std::size_t i = 0; i < rules; ++i) {
            const double at = base + static_cast<double>(i % 97) * 3;
            page.rules.push_back(i % 2 ? l::Rule{at, 0, at + 0.5, 800} : l::Rule{0, at, 600, at + 0.5});
        }
        if (kind & 8) {
            l::Image image;
            image.rect = {value(in), value(in), value(in), value(in)};
            image.height = value(in);
            page.images.push_back(image);
        }
        page.width = 612;
        page.height = 792;
    }

    std::size_t breaks = 0;
    std::set<const l::Block*> placed;
    for (const auto& item : l::items(pages)) {
        if (std::holds_alternative<l::PageBreak>(item)) {
            ++breaks;
        } else if (const auto* p = std::get_if<l::Paragraph>(&item)) {
            dovel_fuzz::check(!p->runs.empty(), "a paragraph without runs");
            dovel_fuzz::check(p->level <= 2, "a heading level above 2");
            for (const auto& r : p->runs)
                dovel_fuzz::check(placed.insert(r.block).second, "a block placed in two runs");
        } else if (const auto* t = std::get_if<l::Table>(&item)) {
            check_table(*t);
        }
    }
    dovel_fuzz::check(breaks + 1 == std::max<std::size_t>(pages.size(), 1), "a page break missing or extra");
    // Every block is in a table cell or in exactly one run.
    for (const auto& page : pages) {
        const auto [tables, used] = l::tables(page.blocks, page.rules);
        dovel_fuzz::check(used.size() == page.blocks.size(), "one used flag per block");
        for (const auto& t : tables) check_table(t);
        for (std::size_t i = 0; i < page.blocks.size(); ++i)
            dovel_fuzz::check(used[i] != placed.contains(&page.blocks[i]), "a block lost or in a cell and a run");
    }
    return 0;
}
