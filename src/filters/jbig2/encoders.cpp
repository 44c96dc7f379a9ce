#include <algorithm>
#include <numeric>

#include "filters/jbig2/encode.h"
#include "filters/jbig2/symbols.h"

namespace dovel_filters::jbig2 {

namespace {

// Symbol sets a shared dictionary may hold at most.
constexpr std::size_t kMaxSharedSymbols = 16'383;
// The mean bounding box of a page's marks, in pixels, from which its symbol
// coding is made first.
constexpr std::uint64_t kLetterArea = 64;

ByteView rows_of(ByteView data, std::uint32_t width, std::uint32_t height) {
    return data.first(std::size_t((std::uint64_t(width) + 7) / 8 * height));
}

// The shorter of the page's plans keeping every symbol and keeping those
// used twice, the first on equal lengths; nothing unless shorter than
// `limit`. The second is kept only when strictly shorter, so it may stop
// once it is as long as the first.
std::optional<ByteVec> best_plan(const symbols::Page& page, std::uint32_t width, std::uint32_t height,
                                 const symbols::SharedCodes* shared, std::size_t limit) {
    auto once = symbols::plan(page, width, height, 1, shared, limit);
    auto twice = symbols::plan(page, width, height, 2, shared, once ? once->size() : limit);
    return twice ? std::move(twice) : std::move(once);
}

// Whether the page's marks are the size of letters on average, as on a page
// of text, where the symbol coding is the likely winner; a page of specks
// codes shorter as a generic region.
bool letter_sized_marks(const symbols::Page& page) {
    std::uint64_t area = 0;
    for (const symbols::Mark& m : page.marks) area += std::uint64_t(m.right - m.left) * (m.bottom - m.top);
    return area >= kLetterArea * page.marks.size();
}

}  // namespace

std::expected<ByteVec, FilterError> encode_jbig2(ByteView data, std::uint32_t width, std::uint32_t height) {
    if (auto refused = check_raster(data, width, height)) return std::unexpected(std::move(*refused));
    const auto page = symbols::page(rows_of(data, width, height), width);
    if (!page) return *generic_stream(data, width, height);
    // The shorter coding is kept, the generic one on equal lengths. Whichever
    // is coded second stops as soon as it can only end longer than the first.
    if (letter_sized_marks(*page)) {
        auto symbolic = best_plan(*page, width, height, nullptr, SIZE_MAX);
        if (!symbolic) return *generic_stream(data, width, height);
        if (auto generic = generic_stream(data, width, height, symbolic->size() + 1)) return std::move(*generic);
        return std::move(*symbolic);
    }
    auto generic = *generic_stream(data, width, height);
    if (auto symbolic = best_plan(*page, width, height, nullptr, generic.size())) return std::move(*symbolic);
    return generic;
}

std::expected<std::optional<SharedEncoding>, FilterError> encode_jbig2_shared(std::span<const RasterView> images) {
    for (const RasterView& image : images)
        if (auto refused = check_raster(image.data, image.width, image.height))
            return std::unexpected(std::move(*refused));

    // The symbols of every image, counted once per image they occur on.
    symbols::SymbolTable table;
    for (const RasterView& image : images) {
        auto page = symbols::page(rows_of(image.data, image.width, image.height), image.width);
        if (!page) continue;
        for (symbols::Symbol& s : page->symbols) {
            const std::uint64_t print = symbols::fingerprint(s);
            if (auto index = table.find(s.bits, s.width, s.height, print)) {
                std::uint32_t& uses = table.symbols()[*index].uses;
                if (uses != UINT32_MAX) ++uses;
            } else if (table.symbols().size() < symbols::kMaxSymbols &&
                       table.bytes() + s.bits.size() <= symbols::kMaxSymbolBytes) {
                s.uses = 1;
                table.add(std::move(s), print);
            }
        }
    }

    // The symbols on most images, in dictionary order.
    const std::vector<symbols::Symbol>& all = table.symbols();
    std::vector<std::uint32_t> chosen;
    for (std::uint32_t i = 0; i < all.size(); ++i)
        if (all[i].uses >= 2) chosen.push_back(i);
    if (chosen.size() < 2) return std::nullopt;
    std::stable_sort(chosen.begin(), chosen.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return all[a].uses > all[b].uses; });
    if (chosen.size() > kMaxSharedSymbols) chosen.resize(kMaxSharedSymbols);
    std::stable_sort(chosen.begin(), chosen.end(), [&](std::uint32_t a, std::uint32_t b) {
        return all[a].height != all[b].height ? all[a].height < all[b].height : all[a].width < all[b].width;
    });
    std::vector<std::optional<std::uint32_t>> code(all.size());
    std::vector<const symbols::Symbol*> dictionary;
    for (std::uint32_t i = 0; i < chosen.size(); ++i) {
        code[chosen[i]] = i;
        dictionary.push_back(&all[chosen[i]]);
    }
    const auto data = symbols::symbol_dictionary(dictionary);
    if (!data) return std::nullopt;
    SharedEncoding out;
    segment_of(out.globals, 0, 0, kSymbolDictionary, {}, 1, *data);

    for (const RasterView& image : images) {
        const auto page = symbols::page(rows_of(image.data, image.width, image.height), image.width);
        if (!page) {
            out.pages.emplace_back();
            continue;
        }
        symbols::SharedCodes shared;
        shared.count = std::uint32_t(chosen.size());
        for (const symbols::Symbol& s : page->symbols) {
            const auto index = table.find(s.bits, s.width, s.height, symbols::fingerprint(s));
            shared.codes.push_back(index ? code[*index] : std::nullopt);
        }
        out.pages.push_back(best_plan(*page, image.width, image.height, &shared, SIZE_MAX));
    }
    return out;
}

}  // namespace dovel_filters::jbig2
