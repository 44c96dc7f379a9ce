// Office export page models from the bytes (export_models.h), then the
// tables and the export sequence of the pages.
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "common.h"
#include "export/layout.h"
#include "export_models.h"

namespace {

namespace l = dovel_export::layout;

// Applied both to tables in the export sequence and to those found page by page, so both routes
// keep the same rules.
void check_table(const l::Table& t) {
    dovel_fuzz::check(t.rows.size() >= 2, "a table of fewer than two rows");
    dovel_fuzz::check(t.columns.size() >= 2 && t.columns.size() <= l::kMaxTableColumns, "a table's column count");
    // Written as a negation so that a NaN difference passes. Columns at 10 and 14 fail, 10 and
    // 14.5 pass.
    for (std::size_t i = 1; i < t.columns.size(); ++i)
        dovel_fuzz::check(!(t.columns[i] - t.columns[i - 1] <= 4), "columns not ascending more than 4 apart");
    for (const auto& row : t.rows) {
        // Spans are added up per row. With three columns, spans of 2 and 1 fit and 2 and 2 do not;
        // a row may also cover fewer columns than the table has.
        std::size_t covered = 0;
        for (const auto& c : row) {
            dovel_fuzz::check(c.span >= 1, "a cell spanning no column");
            covered += c.span;
        }
        dovel_fuzz::check(covered <= t.columns.size(), "a row covering more columns than the table");
    }
}

}  // namespace

// Walks the export sequence first and notes every block put in a run, then finds each page's
// tables again and compares the two.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const auto pages = dovel_fuzz::export_models::pages_from(in);

    std::size_t breaks = 0;
    // Blocks are known by address, not by content, so equal texts stay distinct. `pages` must
    // therefore not be copied or changed between the two passes.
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
    // Breaks stand between pages: three pages need two, and no pages at all need none, which the
    // maximum with 1 covers.
    dovel_fuzz::check(breaks + 1 == std::max<std::size_t>(pages.size(), 1), "a page break missing or extra");
    // Every block is in a table cell or in exactly one run.
    for (const auto& page : pages) {
        const auto [tables, used] = l::tables(page.blocks, page.rules);
        dovel_fuzz::check(used.size() == page.blocks.size(), "one used flag per block");
        for (const auto& t : tables) check_table(t);
        // The two flags must differ: a block both in a cell and in a run fails, and so does one in
        // neither.
        for (std::size_t i = 0; i < page.blocks.size(); ++i)
            dovel_fuzz::check(used[i] != placed.contains(&page.blocks[i]), "a block lost or in a cell and a run");
        // Ruled boxes are finite, at least 12 points each way, from the top
        // down, and none lies inside another.
        const auto boxes = l::ruled_boxes(page.rules);
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            const auto& b = boxes[i];
            // Unlike the column test, this one fails on NaN, because the comparison has to hold.
            dovel_fuzz::check(b[2] - b[0] >= 12 && b[3] - b[1] >= 12, "a ruled box under 12 points");
            // Index 3 is the top edge; boxes with equal tops may follow in either order.
            if (i > 0) dovel_fuzz::check(!(boxes[i - 1][3] < b[3]), "ruled boxes not from the top down");
            // Fails only when each box of a pair counts as inside the other.
            for (std::size_t j = 0; j < boxes.size(); ++j)
                if (j != i) dovel_fuzz::check(!(l::inside_box(b, boxes[j]) && l::inside_box(boxes[j], b)), "two ruled boxes in one place");
        }
    }
    return 0;
}
