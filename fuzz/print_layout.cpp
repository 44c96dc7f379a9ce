// The sheet layout from bytes: the paper, the orientation, the layout and
// its parameters, an optional area, then page sizes and the selection, each
// number a 16-bit value scaled or one of a table of hostile values (0, NaN,
// infinities, negatives, 1e308, tiny ones).
#include <cmath>
#include <cstring>

#include "common.h"
#include "print/sheets.h"

namespace {

using namespace dovel_print::settings;
using dovel_print::sheets::Size;

// Values with the top four bits set, one in sixteen, index the table: 0xF001 is 61441, and 61441 %
// 12 = 1 gives NaN. The others drop the top bit and count eighths, from 0 to 4095.875, so 0x1320
// gives 612.
double number(dovel_fuzz::Input& in) {
    static constexpr double kOdd[] = {0, NAN, INFINITY, -INFINITY, -1, 1e308, -1e308, 5e-324, 1e-9, 72, 71.999, 14400};
    const std::uint16_t v = in.u16();
    if ((v & 0xF000) == 0xF000) return kOdd[v % (sizeof kOdd / sizeof kOdd[0])];
    return double(v & 0x7FFF) / 8.0;
}

// A refused grid falls back to a multiple layout, whose count takes one more byte.
Layout layout_of(dovel_fuzz::Input& in) {
    switch (in.byte() % 5) {
        case 0: return Layout{Layout::Scale{static_cast<SizeMode>(in.byte() % 4), number(in)}};
        case 1: {
            auto g = Layout::grid(in.byte(), in.byte());
            return g ? *g : Layout::multiple(in.byte());
        }
        case 2: {
            // The first byte only tests for 255; otherwise a second byte is the count, so 7 then 2
            // gives 2.
            Layout l = Layout::multiple(in.byte() == 255 ? UINT64_MAX : in.byte());
            auto& m = std::get<Layout::Multiple>(l.value);
            m.order = static_cast<Order>(in.byte() % 5);
            m.border = in.flag();
            m.auto_rotate = in.flag();
            return l;
        }
        case 3: return Layout{Layout::Booklet{static_cast<BookletSides>(in.byte() % 3), in.flag(), number(in) / 100}};
        default: return Layout{Layout::Poster{in.flag(), number(in), number(in)}};
    }
}

}  // namespace

// The order of reads is the input format: adding or moving one changes what existing inputs mean.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    Settings s;
    s.paper_width = number(in);
    s.paper_height = number(in);
    s.orientation = static_cast<Orientation>(in.byte() % 3);
    s.layout = layout_of(in);
    if (in.flag()) s.area = Rect{number(in), number(in), number(in), number(in)};
    // From 1 to 16, never zero, because the selection below takes remainders by it.
    const std::size_t pages = in.byte() % 16 + 1;
    std::vector<Size> sizes;
    for (std::size_t k = 0; k < pages; ++k) sizes.push_back({number(in), number(in)});
    // The selection: explicit indexes, or a page repeated up to 60,000 times.
    const std::uint8_t mode = in.byte();
    if (mode & 1) {
        // The mode byte also names the repeated page: mode 5 with 4 pages repeats index 1. A count
        // of 0 leaves the selection empty.
        s.pages.assign(std::size_t(in.u16()) % 60001, mode % pages);
    } else {
        const std::size_t count = in.byte();
        // The remainder reaches two indexes past the last page, so the layout also meets pages
        // that don't exist.
        for (std::size_t k = 0; k < count; ++k) s.pages.push_back(in.byte() % (pages + 2));
    }
    auto plan = dovel_print::sheets::layout(sizes, s);
    if (!plan) {
        dovel_fuzz::check(!plan.error().message().empty(), "a refusal has a text");
        return 0;
    }
    // The bound uses the document's page count, not the selection's length, so 60,000 repeats
    // don't raise it.
    dovel_fuzz::check(plan->size() <= std::max<std::size_t>(dovel_print::sheets::kMinSheetCap, pages),
                      "within the sheet cap");
    for (const auto& sheet : *plan) {
        // Infinity would pass the comparison with 72, hence the finite test.
        dovel_fuzz::check(std::isfinite(sheet.width) && std::isfinite(sheet.height) && sheet.width >= 72 &&
                              sheet.height >= 72,
                          "sheets of a valid paper");
        dovel_fuzz::check(sheet.placements.size() <= 9801, "at most a grid of placements");
        // Out-of-range selected indexes must never reach a placement.
        for (const auto& p : sheet.placements) dovel_fuzz::check(p.page < pages, "placed pages exist");
    }
    return 0;
}
