#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <numeric>

#include "filters/jbig2/encode.h"
#include "filters/jbig2/symbols.h"

namespace dovel_filters::jbig2 {

namespace {

// Symbol sets a shared dictionary may hold at most.
constexpr std::size_t kMaxSharedSymbols = 16'383;

ByteView rows_of(ByteView data, std::uint32_t width, std::uint32_t height) {
    return data.first(std::size_t((std::uint64_t(width) + 7) / 8 * height));
}

// The page's plans keeping every symbol and keeping those used twice, made
// side by side into `race` as its codings `first` and `first + 1`.
template <std::size_t N>
void plans(Shortest<N>& race, std::size_t first, const symbols::Page& page, std::uint32_t width,
           std::uint32_t height, const symbols::SharedCodes* shared) {
    tbb::parallel_invoke(
        [&] { race.finished(first, symbols::plan(page, width, height, 1, shared, Limit(race.bound(first)))); },
        [&] { race.finished(first + 1, symbols::plan(page, width, height, 2, shared, Limit(race.bound(first + 1)))); });
}

// The shorter of the page's two plans, the first on equal lengths.
std::optional<ByteVec> best_plan(const symbols::Page& page, std::uint32_t width, std::uint32_t height,
                                 const symbols::SharedCodes* shared) {
    Shortest<2> race;
    plans(race, 0, page, width, height, shared);
    return race.take();
}

}  // namespace

std::expected<ByteVec, FilterError> encode_jbig2(ByteView data, std::uint32_t width, std::uint32_t height) {
    if (auto refused = check_raster(data, width, height)) return std::unexpected(std::move(*refused));
    // The generic coding, then the two plans of the page's symbols; the
    // generic one wins on equal lengths. They are made side by side, the
    // generic one beside the page's analysis and its plans.
    Shortest<3> race;
    tbb::parallel_invoke([&] { race.finished(0, generic_stream(data, width, height, Limit(race.bound(0)))); },
                         [&] {
                             const auto page = symbols::page(rows_of(data, width, height), width);
                             if (page) plans(race, 1, *page, width, height, nullptr);
                         });
    // The generic coding stops only for a shorter one that finished.
    return *race.take();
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
        out.pages.push_back(best_plan(*page, image.width, image.height, &shared));
    }
    return out;
}

}  // namespace dovel_filters::jbig2
