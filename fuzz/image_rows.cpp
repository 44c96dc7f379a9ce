// Image data read a row at a time: every stream among the objects of the
// input (a store mapped from the object headers found) opened by the row
// reader with the image hints of its dictionary (CCITT rows packed or a
// byte a pixel), read in pieces whose size the first bytes pick (an image
// codec's rows whole), restarted once part way. Checks: when the reader
// confirms its rows, the whole filter chain succeeds with at least as many
// bytes and the same ones; a restart reads the same bytes again.
#include <algorithm>
#include <vector>

#include "common.h"
#include "lurra/syntax/filter/rows.h"
#include "lurra/syntax/object.h"
#include "lurra/syntax/xref.h"
#include "object_headers.h"

namespace {

using namespace lurra_syntax;

constexpr std::size_t kMaxEntries = 32;
// Streams whose dictionary claims more samples are left alone, so that one
// input stays far below the fuzzer's memory limit.
constexpr std::uint64_t kMaxBytes = 1u << 22;

template <class T>
std::optional<T> entry(const object::Dict& d, const char* a, const char* b) {
    if (auto v = d.get<T>(a)) return v;
    return d.get<T>(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::size_t piece = 1 + in.u16() % 4096;
    const std::uint8_t mode = in.byte();
    const dovel_fuzz::Bytes rest = in.rest();
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(rest.begin(), rest.end());
    auto [found, store] = dovel_fuzz::header_store(bytes, kMaxEntries);
    const auto context = reader::ReaderContext::make(store, false);
    for (const auto& id : found) {
        auto f = store.fetch<object::Stream>(id, context);
        if (!f.is_value()) continue;
        const object::Stream& s = *f.value;
        filter::ImageHints hints;
        hints.width = entry<std::uint32_t>(s.dict, "W", "Width").value_or(0);
        hints.height = entry<std::uint32_t>(s.dict, "H", "Height").value_or(0);
        hints.palette_indices = (mode & 0x40) != 0;
        if (mode & 1) {
            hints.bits_per_component = entry<std::uint8_t>(s.dict, "BPC", "BitsPerComponent");
            hints.component_count = static_cast<std::uint8_t>(1 + (mode >> 1) % 4);
        }
        const std::uint64_t wanted = std::uint64_t(hints.width) * hints.height * 4;
        if (wanted == 0 || wanted > kMaxBytes) continue;
        auto reader = filter::rows::open_rows(s, hints);
        if (!reader) continue;
        // A JPEG is read a scanline at a time, CCITT a row at a time.
        std::size_t step = piece;
        if (const auto& info = reader->image()) {
            const std::size_t k = info->color_space == filter::ImageColorSpace::Gray  ? 1
                                  : info->color_space == filter::ImageColorSpace::Rgb ? 3
                                  : info->color_space == filter::ImageColorSpace::Cmyk ? 4
                                                                                       : info->other_components;
            step = (std::size_t(info->width) * k * info->bits_per_component + 7) / 8;
            if (step == 0 || std::uint64_t(info->width) * info->height * k > kMaxBytes) continue;
        }
        std::vector<std::uint8_t> read, chunk(step);
        const std::uint64_t limit = reader->image() ? std::uint64_t(reader->image()->height) * step : wanted;
        bool ok = true;
        bool restarted = (mode & 0x80) == 0;
        while (read.size() + step <= limit) {
            if (!reader->read(chunk)) {
                ok = false;
                break;
            }
            read.insert(read.end(), chunk.begin(), chunk.end());
            if (!restarted && read.size() >= limit / 2) {
                restarted = true;
                if (!reader->restart()) {
                    ok = false;
                    break;
                }
                std::vector<std::uint8_t> again;
                while (again.size() < read.size()) {
                    if (!reader->read(chunk)) break;
                    again.insert(again.end(), chunk.begin(), chunk.end());
                }
                dovel_fuzz::check(again == read, "a restart reads the same bytes");
            }
        }
        if (!ok || !reader->finish()) continue;
        auto raw = s.raw_data();
        auto whole = s.decode_raw_within(raw ? std::move(*raw) : filter::RawData(), hints, filter::NO_LIMIT);
        dovel_fuzz::check(whole.has_value(), "confirmed rows: the whole chain succeeds");
        const auto got = whole->data.bytes();
        dovel_fuzz::check(got.size() >= read.size(), "confirmed rows: the whole chain gives as many bytes");
        dovel_fuzz::check(std::equal(read.begin(), read.end(), got.begin()), "confirmed rows: the same bytes");
    }
    return 0;
}
