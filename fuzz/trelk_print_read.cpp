// The print library's reader of print-ready PDFs: the bytes read into
// sheets, then the cross-reference chain read again and every object of its
// map resolved.
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common.h"
#include "trelk/print/sheets/read.h"

namespace {

using namespace trelk_print::sheets;

// Order tests alone would let infinity through: 0 < infinity holds, so a box could look valid
// without a usable size.
bool finite(const Rect& r) {
    return std::isfinite(r.llx) && std::isfinite(r.lly) && std::isfinite(r.urx) && std::isfinite(r.ury);
}

// Reaching a limit exactly is allowed; only going past it fails.
void check_budget(const Budget& b) {
    dovel_fuzz::check(b.entries <= Budget::kMaxEntries && b.decoded <= Budget::kMaxDecoded &&
                          b.objects <= Budget::kMaxObjects && b.bytes <= Budget::kMaxBytes,
                      "the budget never passes its limits");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes bytes(data, size);
    auto sheets = read(bytes);
    if (sheets) {
        dovel_fuzz::check(!sheets->pages.empty() && sheets->pages.size() <= kMaxPages, "one to 100,000 pages");
        for (const Sheet& s : sheets->pages) {
            // 360 fails here, so a full turn has to arrive as 0.
            dovel_fuzz::check(s.rotate % 90 == 0 && s.rotate < 360, "rotation in quarter turns");
            dovel_fuzz::check(finite(s.media_box) && s.media_box.llx < s.media_box.urx && s.media_box.lly < s.media_box.ury,
                              "a media box with area");
            // Shared edges pass, so a crop box equal to the media box is accepted. Finiteness
            // needs no test of its own: NaN fails each comparison, and the media edges are already
            // finite.
            dovel_fuzz::check(s.crop_box.llx >= s.media_box.llx && s.crop_box.lly >= s.media_box.lly &&
                                  s.crop_box.urx <= s.media_box.urx && s.crop_box.ury <= s.media_box.ury &&
                                  s.crop_box.llx < s.crop_box.urx && s.crop_box.lly < s.crop_box.ury,
                              "the crop box inside the media box, with area");
        }
        // Pointer equality shows that nothing was copied, so the input has to outlive the sheets.
        dovel_fuzz::check(sheets->data.data() == data, "the sheets borrow the bytes");
    } else {
        const std::string_view m = sheets.error().message();
        dovel_fuzz::check(m == "the print-ready PDF has no pages" ||
                              m.starts_with("the print-ready PDF could not be read for printing: "),
                          "a refusal is one of the reader's sentences");
    }
    // This runs even when read() refused the input, so the resolver also meets files that yield no
    // sheets.
    auto chain = read_chain(bytes);
    if (!chain) return 0;
    Reader& r = chain->reader;
    check_budget(r.budget);
    // The keys are copied first, so the loop holds no iterator into r.xref while resolve() works
    // on the same reader.
    std::vector<std::uint32_t> numbers;
    numbers.reserve(r.xref.size());
    for (const auto& [number, entry] : r.xref) numbers.push_back(number);
    for (std::uint32_t n : numbers) {
        const Obj ref{Ref{n, 0}};
        (void)r.resolve(ref);
        // Zero width or height passes here, unlike for page boxes: 5 5 5 9 is accepted. Objects
        // that give no rectangle are skipped.
        if (auto box = r.rect(&ref)) dovel_fuzz::check(finite(*box) && box->llx <= box->urx && box->lly <= box->ury,
                                                      "rectangles normalised and finite");
    }
    // Checked again because resolving used the same reader after the first check.
    check_budget(r.budget);
    return 0;
}
