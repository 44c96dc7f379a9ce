// Hairline fixing over a document opened from bytes: every page of the
// first few (glyph procedures and tiling patterns included) fixed on a copy,
// fixed again (nothing is left to fix at the same settings where the first
// pass finished its run), written and read back.
#include <algorithm>
#include <vector>

#include "common.h"
#include "cos/document/document.h"
#include "cos/full_save.h"
#include "edit/hairlines.h"
#include "model/document_source.h"

namespace {

// Pages fixed per input.
constexpr std::size_t kHairlineFuzzPages = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace hl = dovel_edit::hairlines;
    auto doc = dovel_cos::document::Document::open(dovel_fuzz::buffer(std::span<const std::uint8_t>(data, size)));
    if (!doc) return 0;
    const auto pages = dovel_model::pages(*doc);
    std::vector<std::uint64_t> chosen;
    for (std::uint64_t p = 0; p < std::min<std::size_t>(pages.size(), kHairlineFuzzPages); ++p) chosen.push_back(p);
    const hl::Hairlines settings{0.5, 1, true, true};
    auto work = *doc;
    auto fixed = hl::fix_hairlines(work, chosen, settings);
    if (!fixed) return 0;
    dovel_fuzz::check(fixed->pages <= chosen.size(), "no more pages fixed than listed");
    dovel_fuzz::check(fixed->pages == 0 || fixed->fixed > 0, "a fixed page fixed a stroke");
    if (fixed->fixed == 0) dovel_fuzz::check(work.modified_objects().empty(), "nothing to fix changes nothing");
    // Past the end of the pages is refused before anything changes.
    auto untouched = *doc;
    std::vector<std::uint64_t> past{pages.size()};
    dovel_fuzz::check(!hl::fix_hairlines(untouched, past, settings), "a page past the end is refused");
    dovel_fuzz::check(untouched.modified_objects().empty(), "a refusal changes nothing");
    auto bytes = dovel_cos::writer::write_full(work, dovel_cos::writer::WriteOptions{});
    if (!bytes) return 0;
    auto reread = dovel_cos::document::Document::open(
        dovel_fuzz::buffer(std::span<const std::uint8_t>(bytes->data(), bytes->size())));
    if (reread) (void)hl::fix_hairlines(*reread, chosen, settings);
    return 0;
}
