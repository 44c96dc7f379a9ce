// Colour spaces and functions built from the objects of the input (a store
// mapped from the object headers found), then used: initial colours, Decode
// arrays, single colours and runs of components converted, functions
// evaluated with inputs from the front of the input and their stitching
// points listed. Checks: converted colours stay within 0 to 1, runs write
// only their output, stitching points come out sorted.
#include <cmath>
#include <vector>

#include "common.h"
#include "object_headers.h"
#include "lurra/interpret/cache.h"
#include "lurra/interpret/color.h"
#include "lurra/interpret/function.h"
#include "lurra/syntax/object.h"
#include "lurra/syntax/xref.h"

namespace {

using namespace lurra_syntax;
using namespace lurra_interpret;

constexpr std::size_t kMaxEntries = 64;

void use_space(const color::ColorSpace& cs, const std::vector<float>& values, const dovel_fuzz::Bytes& raw) {
    (void)cs.initial_color();
    (void)cs.default_decode_arr(8);
    (void)cs.inverted_default_decode_arr(4);
    const std::size_t n = cs.num_components();
    std::vector<float> one(values.begin(), values.begin() + std::min(values.size(), n));
    auto rgba = cs.to_rgba(one, values.empty() ? 1.0f : values[0], false);
    for (float v : rgba) dovel_fuzz::check(v >= 0 && v <= 1, "colour within 0 to 1");
    // A run, with a guard byte after its output.
    std::vector<std::uint8_t> out(values.size() * 3 + 1, 0xA5);
    cs.convert_f32(values, std::span(out).first(out.size() - 1), false);
    dovel_fuzz::check(out.back() == 0xA5, "run stays in its output");
    std::vector<std::uint8_t> bytes(values.size());
    for (std::size_t k = 0; k < values.size(); ++k) bytes[k] = color::to_byte(values[k]);
    std::vector<std::uint8_t> out8(values.size() * 3 + 1, 0x5A);
    cs.convert_u8(bytes, std::span(out8).first(out8.size() - 1));
    dovel_fuzz::check(out8.back() == 0x5A, "byte run stays in its output");
    // A long run, past the direct conversion's limit, of colours from the
    // input's bytes, each repeated 1 to 40 times (runs of equal neighbours
    // are converted once).
    if (n == 0 || raw.empty()) return;
    std::vector<std::uint8_t> long_run;
    for (std::size_t i = 0; long_run.size() < 6000 && i < raw.size(); ++i)
        for (std::size_t r = raw[i] % 40 + 1; r != 0; --r)
            for (std::size_t c = 0; c < n; ++c) long_run.push_back(raw[(i + c) % raw.size()]);
    std::vector<std::uint8_t> long_out(long_run.size() / n * 3 + 1, 0x3C);
    cs.convert_u8(long_run, std::span(long_out).first(long_out.size() - 1));
    dovel_fuzz::check(long_out.back() == 0x3C, "long byte run stays in its output");
}

void use_function(const function::Function& f, const std::vector<float>& values) {
    for (std::size_t n = 0; n <= std::min<std::size_t>(values.size(), 4); ++n)
        (void)f.eval(std::span(values).first(n));
    auto points = f.stitching_bounds();
    for (std::size_t k = 1; k < points.size(); ++k)
        if (!std::isnan(points[k]) && !std::isnan(points[k - 1]))
            dovel_fuzz::check(points[k - 1] <= points[k], "stitching points sorted");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    std::vector<float> values;
    const unsigned count = in.byte() % 12;
    for (unsigned k = 0; k < count; ++k) {
        const std::uint8_t b = in.byte();
        values.push_back(b == 255 ? NAN : b == 254 ? INFINITY : (static_cast<float>(b) - 20.0f) / 200.0f);
    }
    const bool tableless = in.flag();
    const dovel_fuzz::Bytes rest = in.rest();
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(rest.begin(), rest.end());
    auto [found, store] = dovel_fuzz::header_store(bytes, kMaxEntries);
    const auto context = reader::ReaderContext::make(store, false);
    cache::Cache cache;
    for (const auto& id : found) {
        auto f = store.fetch<object::Object>(id, context);
        if (!f.is_value()) continue;
        auto cs = tableless ? color::ColorSpace::new_allowing_tableless(*f.value, &cache)
                            : color::ColorSpace::within(*f.value, &cache, 0);
        if (cs) use_space(*cs, values, rest);
        (void)color::has_unusable_hival(*f.value);
        if (auto fn = function::Function::make(*f.value, &cache)) use_function(*fn, values);
    }
    return 0;
}
