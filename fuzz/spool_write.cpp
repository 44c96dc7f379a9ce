// The spool writer: the first bytes pick a paper, a margin (NaN, infinity,
// 1e308, negative and oversized ones among them), a number of copies and
// two-sidedness; the rest is read as a print-ready PDF, planned with
// shrink-to-fit and written with the edits and the copies, then with the
// turns alone and with nothing.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "common.h"
#include "trelk/print/sheets/plan.h"
#include "trelk/print/sheets/read.h"
#include "trelk/print/sheets/write.h"

namespace {

using namespace trelk_print::sheets;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPapers[][2] = {{595.28, 841.89}, {612, 792}, {792, 612}, {100, 100.4},
                                 {0, 792},         {kNaN, 1},  {kInf, 5}, {1e308, 1e308}};
constexpr double kMargins[] = {0, 12, -3, 300, kNaN, kInf, 1e308, 0.25};
// At most 2,000 copies written: tens of thousands of copies are bounded
// work too (100,000 pages, 64 MiB), but take seconds under the sanitizers.
constexpr std::uint32_t kCopies[] = {0, 1, 2, 3, 999, 2000, 100001, 0xFFFFFFFF};

bool starts_with(const std::vector<std::uint8_t>& out, Bytes in) {
    return out.size() >= in.size() && std::equal(in.begin(), in.end(), out.begin());
}

void check_written(const trelk_print::Result<std::optional<std::vector<std::uint8_t>>>& out, Bytes in, bool repeating) {
    if (!out) {
        const std::string_view m = out.error().message();
        dovel_fuzz::check(m.starts_with("the print-ready PDF can't be fitted to the paper: ") ||
                              m.starts_with("the copies can't be written: "),
                          "a failure is under one of the writer's two sentences");
        return;
    }
    if (!*out) {
        dovel_fuzz::check(repeating, "only copies answer none");
        return;
    }
    dovel_fuzz::check(starts_with(**out, in), "the input is the output's prefix");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint8_t pick = in.byte();
    const double* paper = kPapers[pick & 7];
    const double margin = kMargins[(pick >> 3) & 7];
    const std::uint8_t repeat_pick = in.byte();
    const Repeat repeat{kCopies[repeat_pick & 7], (repeat_pick & 8) != 0};
    const Bytes bytes = in.rest();
    auto sheets = read(bytes);
    if (!sheets) return 0;

    auto edits = plan(sheets->pages, paper[0], paper[1], true, margin);
    const bool usable = std::isfinite(paper[0]) && std::isfinite(paper[1]) && paper[0] > 0 && paper[1] > 0;
    dovel_fuzz::check(edits.has_value() == usable, "shrink-to-fit plans exactly for a usable paper");
    if (!edits) return 0;
    std::optional<std::size_t> last;
    for (const Edit& e : *edits) {
        dovel_fuzz::check(e.sheet < sheets->pages.size() && (!last || e.sheet > *last), "edits in sheet order");
        dovel_fuzz::check(e.rotate < 360 && e.rotate % 90 == 0, "rotations in quarter turns");
        if (e.fit) {
            const double s = e.fit->matrix[0];
            dovel_fuzz::check(s > 0 && s <= 1 && e.fit->matrix[3] == s, "a scale in (0, 1]");
        }
        last = e.sheet;
    }
    const bool repeating = repeat.copies >= 2;
    check_written(sheets->write(*edits, repeat), bytes, repeating);

    std::vector<Edit> turns;
    for (const Edit& e : *edits)
        if (!e.fit) turns.push_back(e);
    check_written(sheets->write(turns, std::nullopt), bytes, false);

    auto same = sheets->write({}, Repeat{1, repeat.both_sides});
    dovel_fuzz::check(same && *same && std::equal(bytes.begin(), bytes.end(), (*same)->begin(), (*same)->end()),
                      "no edit and no copies give the input back");
    return 0;
}
