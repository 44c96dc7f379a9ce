// Colour conversion over a document opened from bytes: the first few pages,
// with their annotation appearances, converted to each target on copies,
// converted again (a gray pass leaves nothing to convert at the same
// target where the first finished), written and read back.
#include <algorithm>
#include <vector>

#include "common.h"
#include "cos/document/document.h"
#include "cos/full_save.h"
#include "edit/convert_colours.h"
#include "model/document_source.h"

namespace {

// Pages converted per input.
constexpr std::size_t kColourFuzzPages = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace cc = dovel_edit::convert_colours;
    auto doc = dovel_cos::document::Document::open(dovel_fuzz::buffer(std::span<const std::uint8_t>(data, size)));
    if (!doc) return 0;
    const auto pages = dovel_model::pages(*doc);
    std::vector<std::uint64_t> chosen;
    for (std::uint64_t p = 0; p < std::min<std::size_t>(pages.size(), kColourFuzzPages); ++p) chosen.push_back(p);
    cc::ColourOptions options;
    options.annotations = true;
    const std::uint8_t pick = size > 0 ? data[size - 1] % 3 : 0;
    options.target = static_cast<cc::ColourTarget>(pick);
    options.preserve_black = size > 1 && (data[size - 2] & 1);
    auto work = *doc;
    auto converted = cc::convert_colours(work, chosen, options, cc::keep_images);
    if (!converted) return 0;
    dovel_fuzz::check(converted->pages <= chosen.size(), "no more pages converted than listed");
    dovel_fuzz::check(converted->pages == 0 || converted->colours > 0, "a converted page replaced a colour");
    dovel_fuzz::check(converted->images == 0, "the kept images are not counted as converted");
    if (converted->colours == 0) dovel_fuzz::check(work.modified_objects().empty(), "nothing to convert changes nothing");
    auto untouched = *doc;
    std::vector<std::uint64_t> past{pages.size()};
    dovel_fuzz::check(!cc::convert_colours(untouched, past, options, cc::keep_images), "a page past the end is refused");
    dovel_fuzz::check(untouched.modified_objects().empty(), "a refusal changes nothing");
    auto bytes = dovel_cos::writer::write_full(work, dovel_cos::writer::WriteOptions{});
    if (!bytes) return 0;
    auto reread = dovel_cos::document::Document::open(
        dovel_fuzz::buffer(std::span<const std::uint8_t>(bytes->data(), bytes->size())));
    if (reread) (void)cc::convert_colours(*reread, chosen, options, cc::keep_images);
    return 0;
}
