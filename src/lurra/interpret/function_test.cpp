/*
 * Builds functions from objects written as text and checks what they evaluate to and when they
 * refuse. Sampled functions are mostly tested by running two evaluation paths on the same input
 * and comparing the results bit for bit, over a fixed list of cases and over seeded random
 * functions. The exponential, stitching and calculator kinds are compared with expected numbers.
 * Limits on size, nesting, tokens, steps and shared tables are tried on both sides of the
 * boundary.
 */
#include "lurra/interpret/function.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "lurra/interpret/cache.h"
#include "lurra/interpret/function/kinds.h"
#include "lurra/interpret/function/type0.h"
#include "lurra/interpret/test_objects.h"

namespace lurra_interpret::function {
namespace {

using testing::Objects;
using testing::stream_body;

// Reads object 1 of a document that holds nothing else. The objects are destroyed on return, so
// the function is used after its source has gone.
std::optional<Function> build(const std::string& body) {
    Objects o;
    o.obj(1, body);
    return Function::make(o.get(1));
}

// Records a failed evaluation with EXPECT and returns an empty list, because the ASSERT macros
// work only in functions that return void.
std::vector<float> eval(const Function& f, std::vector<float> in) {
    auto r = f.eval(in);
    EXPECT_TRUE(r.has_value());
    if (!r) return {};
    return {r->begin(), r->end()};
}

// A sampled function of one input and one output with 8-bit samples.
std::string ramp(const std::string& extra = "") {
    // The explicit length keeps both bytes: built from the plain literal, the string would end at
    // its leading zero. The samples 0 and 255 decode to 0 and 1, so the function returns its
    // input.
    return stream_body("/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 " + extra,
                       std::string("\x00\xff", 2));
}

TEST(Type0, BitsPerSampleAndTableLimits) {
    for (int bits : {1, 2, 4, 8, 16, 24, 32})
        EXPECT_TRUE(build(stream_body("/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample " +
                                      std::to_string(bits),
                                      std::string(8, '\xff'))))
            << bits;
    // Twelve bits is not among VALID_BITS_PER_SAMPLE, although two such samples would fill three
    // bytes exactly.
    EXPECT_FALSE(build(stream_body("/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 12", "ab")));
    // 2,097,152 positions with one output build (the table is short).
    EXPECT_TRUE(build(stream_body("/FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [1024 2048] /BitsPerSample 8", "")));
    // One more row of 1,024 gives 2,098,176 positions, just past the size accepted above.
    EXPECT_FALSE(build(stream_body("/FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [1024 2049] /BitsPerSample 8", "")));
    // Here the positions, 1,048,576, are within the limit, but nine outputs make 9,437,184 values.
    // The number of values is therefore limited apart from the number of positions.
    EXPECT_FALSE(build(stream_body("/FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1] "
                                   "/Size [1024 1024] /BitsPerSample 8", "")));
    // Range and Domain are required; Range needs a pair.
    EXPECT_FALSE(build(stream_body("/FunctionType 0 /Domain [0 1] /Size [2] /BitsPerSample 8", "ab")));
    EXPECT_FALSE(build(stream_body("/FunctionType 0 /Domain [0 1] /Range [] /Size [2] /BitsPerSample 8", "ab")));
    // Type 0 and 4 need streams.
    EXPECT_FALSE(build("<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 >>"));
    EXPECT_FALSE(build("<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>"));
    // An unknown FunctionType and an object that is neither a dictionary nor a stream are turned
    // down without an error of their own.
    EXPECT_FALSE(build("<< /FunctionType 5 /Domain [0 1] >>"));
    EXPECT_FALSE(build("[1 2 3]"));
}

TEST(Type0, InterpolationDecodeAndShortTables) {
    auto f = build(ramp());
    ASSERT_TRUE(f);
    // The input lands halfway between the two grid points, so the samples 0 and 255 average to
    // 127.5, which decodes to 0.5.
    EXPECT_FLOAT_EQ(eval(*f, {0.5f})[0], 0.5f);
    EXPECT_FLOAT_EQ(eval(*f, {2.0f})[0], 1.0f);  // clamped to Domain
    EXPECT_FLOAT_EQ(eval(*f, {NAN})[0], 1.0f);   // NaN is the Domain max
    // The number of inputs must match the Domain: a function of one input gives nothing for none
    // and nothing for two.
    EXPECT_FALSE(f->eval(std::vector<float>{}));
    EXPECT_FALSE(f->eval(std::vector<float>{0.1f, 0.2f}));
    // Decode maps the samples; 16-bit samples are big-endian.
    auto d = build(stream_body("/FunctionType 0 /Domain [0 1] /Range [0 10] /Decode [10 0] /Size [2] /BitsPerSample 16",
                               std::string("\x00\x00\xff\xff", 4)));
    ASSERT_TRUE(d);
    // The reversed Decode pair sends sample 0 to 10 and sample 65535 to 0, so the output falls as
    // the input rises.
    EXPECT_FLOAT_EQ(eval(*d, {0.0f})[0], 10.0f);
    EXPECT_FLOAT_EQ(eval(*d, {1.0f})[0], 0.0f);
    // Two inputs, two outputs, 4-bit samples.
    auto g = build(stream_body("/FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1] /Size [2 2] /BitsPerSample 4",
                               std::string("\x0f\xf0\xff\x00", 4)));
    ASSERT_TRUE(g);
    // The first input varies fastest in the table. The nibbles 0 f, f 0, f f, 0 0 are the output
    // pairs at (0,0), (1,0), (0,1) and (1,1), so this point reads f 0, that is 1 and 0.
    auto v = eval(*g, {1.0f, 0.0f});
    EXPECT_FLOAT_EQ(v[0], 1.0f);
    EXPECT_FLOAT_EQ(v[1], 0.0f);
    // Halfway along the second row, the pairs f f and 0 0 average to 0.5 for both outputs.
    v = eval(*g, {0.5f, 1.0f});
    EXPECT_FLOAT_EQ(v[0], 0.5f);
    EXPECT_FLOAT_EQ(v[1], 0.5f);
    // A short table gives what it holds and fails elsewhere.
    auto s = build(stream_body("/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [3] /BitsPerSample 8",
                               std::string("\x00\xff", 2)));
    ASSERT_TRUE(s);
    // With three grid points, 0.5 lands on the second sample, which is present. The input 0.75
    // lies at 1.5 and needs the third, which the two bytes do not hold.
    EXPECT_FLOAT_EQ(eval(*s, {0.5f})[0], 1.0f);
    EXPECT_FALSE(s->eval(std::vector<float>{0.75f}));
}

// Functions of one and two inputs against the same table given a third
// (and second) input of one grid line, which takes the general path: the
// values agree bit for bit, failures included.
TEST(Type0, OneAndTwoInputsAgreeWithTheGeneralPathBitForBit) {
    struct Case {
        const char* name;
        std::vector<int> size;  // one or two entries
        int bits;
        int outputs;
        std::string encode, decode;  // for the first inputs; empty for the defaults
        // Taken off the size after it is rounded up to whole bytes. The 3 by 3 table of two 8-bit
        // outputs has 18 bytes, so a value of 4 leaves 14 and the last two positions have no
        // samples.
        std::size_t short_by = 0;    // bytes missing from the table
        // The Domain of each first input; with `short_encode` the Encode
        // given is all there is, and the inputs past it index the table
        // with their Domain-clamped values as they stand.
        std::string domain = "0 1";
        bool short_encode = false;
    };
    const Case cases[] = {
        {"a ramp", {2}, 8, 1, "", ""},
        {"three outputs of 16 bits, reversed", {5}, 16, 3, "4 0", "1 0 0 1 0.5 0.25"},
        {"one-bit samples", {9}, 1, 1, "", ""},
        {"32-bit samples", {3}, 32, 2, "0 2", ""},
        {"a CMYK square", {2, 2}, 8, 4, "", ""},
        {"eight outputs over a wide grid", {7, 3}, 16, 8, "0 6 2 0", ""},
        {"four-bit samples, decoded", {4, 5}, 4, 3, "", "0 1 1 0 0.2 0.9"},
        {"a table one line short", {3, 3}, 8, 2, "", "", 4},
        {"a long ramp", {70000}, 8, 1, "", ""},
        {"a long ramp, mapped past its end", {70000}, 8, 1, "-1000000 10000000000", ""},
        {"no Encode for the second input", {3, 4}, 8, 2, "0 2", "", 0, "-3 10000000000", true},
        {"no Encode at all", {5}, 16, 1, "", "", 0, "-10000000000 10000000000", true},
    };
    const std::vector<float> points = {NAN,     -INFINITY, -1e10f, -1.0f,      -0.5f, -0.0f,  0.0f,  1e-7f,
                                       0.1f,    0.3333f,   0.5f,   0.5000001f, 0.75f, 0.999f, 0.9999999f,
                                       1.0f,    1.5f,      2.0f,   2.75f,      4.0f,  1e6f,   8388607.5f,
                                       8388609, 1e10f,     INFINITY};
    for (const auto& c : cases) {
        const std::size_t m = c.size.size();
        std::size_t positions = 1;
        for (int n : c.size) positions *= n;
        // Rounds up to whole bytes: nine samples of one bit take (9 + 7) / 8 = 2 bytes.
        const std::size_t bytes = (positions * c.outputs * c.bits + 7) / 8 - c.short_by;
        std::string data;
        // A fixed pattern, so a mismatch can be repeated. As 167 is odd, the bytes run through all
        // 256 values before they repeat.
        for (std::size_t k = 0; k < bytes; ++k) data.push_back(static_cast<char>((k * 167 + 59) & 0xff));
        // Writes the same table as a function of the given number of inputs. An added input has a
        // Size of 1, so it changes neither the number of positions nor the order of the samples,
        // and both functions can use the same data.
        const auto body = [&](std::size_t inputs) {
            std::string domain, size_text, encode = c.encode, range, decode = c.decode;
            for (std::size_t i = 0; i < inputs; ++i) {
                domain += (i < m ? c.domain : std::string("0 1")) + " ";
                size_text += std::to_string(i < m ? c.size[i] : 1) + " ";
                // Leaves out the Encode pairs of the added inputs as well, so their values index
                // the table as they stand.
                if (c.short_encode) continue;
                if (i >= m) encode += " 0 0";
                else if (c.encode.empty()) encode += " 0 " + std::to_string(c.size[i] - 1);
            }
            for (int j = 0; j < c.outputs; ++j) range += "0 1 ";
            std::string dict = "/FunctionType 0 /Domain [" + domain + "] /Range [" + range + "] /Size [" + size_text +
                               "] /BitsPerSample " + std::to_string(c.bits) + " /Encode [" + encode + "]";
            if (!decode.empty()) dict += " /Decode [" + decode + "]";
            return stream_body(dict, data);
        };
        const auto small = build(body(m));
        const auto general = build(body(3));
        ASSERT_TRUE(small && general) << c.name;
        std::size_t compared = 0, failed = 0;
        for (float a : points)
            for (float b : points) {
                // A function of one input does not use b, so one value of b is let through and
                // each a is compared once. The value must not be points[0]: NaN differs from
                // itself, and every pair would be skipped.
                if (m == 1 && b != points[2]) continue;
                std::vector<float> in = {a, b};
                in.resize(m);
                std::vector<float> wide = in;
                wide.resize(3, c.short_encode ? 0.0f : 0.5f);
                const auto x = small->eval(in);
                const auto y = general->eval(wide);
                // Whether there is a result at all is part of the agreement, so this comes before
                // the values are touched.
                ASSERT_EQ(x.has_value(), y.has_value()) << c.name << " at " << a << ", " << b;
                ++compared;
                if (!x) {
                    ++failed;
                    continue;
                }
                ASSERT_EQ(x->size(), y->size()) << c.name;
                // Comparing bit patterns tells -0 from 0 and accepts two NaNs of the same bits,
                // neither of which == would do.
                for (std::size_t j = 0; j < x->size(); ++j)
                    EXPECT_EQ(std::bit_cast<std::uint32_t>((*x)[j]), std::bit_cast<std::uint32_t>((*y)[j]))
                        << c.name << " output " << j << " at " << a << ", " << b;
            }
        // Raw coordinates past the grid fail as a short table does.
        EXPECT_EQ(failed > 0, c.short_by > 0 || c.short_encode) << c.name << ": " << failed << " of " << compared << " failed";
    }
}

namespace {

// A random sampled function of two inputs: grids from 1 to 300 points a
// side, every sample width, 1 to 8 outputs, empty, reversed and wide
// Domain, Encode, Decode and Range pairs, and sometimes a short table.
std::optional<Function> random_sampled_function(std::mt19937& rng) {
    const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    // Gives 0 to n - 1, so pick(4) == 0 holds for about one draw in four and a bare pick(3) is
    // true for about two in three.
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const int widths[] = {1, 2, 4, 8, 16, 24, 32};
    const int output_counts[] = {1, 2, 3, 4, 5, 8};
    const auto number = [](float v) { return std::to_string(v); };
    // About one side in four may have up to 300 points; the others have 1 to 9. A side of one
    // point is possible, where both neighbouring grid lines must be the same.
    const int sx = 1 + pick(pick(4) == 0 ? 300 : 9), sy = 1 + pick(pick(4) == 0 ? 300 : 9);
    const int bits = widths[pick(7)], outputs = output_counts[pick(6)];
    // Of six kinds, one gives an empty interval with equal ends and one a pair that is reversed;
    // the other four rise. The ends are rounded by std::to_string to six decimals before the
    // function reads them.
    const auto pair = [&](float span) {
        const float a = uniform(-span, span);
        const int kind = pick(6);
        const float b = kind == 0 ? a : kind == 1 ? a - uniform(0, span) : a + uniform(0, span);
        return number(a) + " " + number(b) + " ";
    };
    std::string domain = pair(3) + pair(3), encode, decode, range;
    // Two functions in three get an Encode. Its span is one and a half times the larger side, so
    // inputs are also mapped below the first grid line and past the last.
    if (pick(3)) encode = pair(float(std::max(sx, sy)) * 1.5f) + pair(float(std::max(sx, sy)) * 1.5f);
    for (int j = 0; j < outputs; ++j) {
        decode += pair(2);
        range += pick(5) == 0 ? "0 0.5 " : pair(2);
    }
    std::string dict = "/FunctionType 0 /Domain [" + domain + "] /Size [" + std::to_string(sx) + " " +
                       std::to_string(sy) + "] /BitsPerSample " + std::to_string(bits) + " /Range [" + range +
                       "]";
    if (!encode.empty()) dict += " /Encode [" + encode + "]";
    // The Decode pairs are drawn in any case but written for about half of the functions; the rest
    // use the default.
    if (pick(2)) dict += " /Decode [" + decode + "]";
    std::size_t bytes = (std::size_t(sx) * sy * outputs * bits + 7) / 8;
    // About one table in five loses between one byte and all of its bytes. The draw can exceed the
    // size by one, and std::min then keeps the unsigned subtraction from wrapping.
    if (pick(5) == 0) bytes -= std::min<std::size_t>(bytes, 1 + rng() % (bytes + 1));
    std::string data;
    for (std::size_t k = 0; k < bytes; ++k) data.push_back(static_cast<char>(rng() & 0xff));
    return build(stream_body(dict, data));
}

}  // namespace

// Evaluations lending a row cache against the same evaluations without it,
// over random two-input sampled functions (sizes, sample widths, outputs,
// Domains, Encodes, Decodes, Ranges, short tables) and random walks of
// points: rows of one second input (as a shading is sampled), columns,
// slanted and reversed walks, scattered points, two functions sharing one
// cache. Values and failures agree bit for bit.
TEST(Type0, RowCacheAgreesWithTheUncachedEvaluationBitForBit) {
    // The seed is fixed, so one build repeats the same run. The real distribution may give other
    // values under another standard library, so the totals at the end are compared with loose
    // bounds.
    std::mt19937 rng(91);
    const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const auto random_function = [&] { return random_sampled_function(rng); };
    const float specials[] = {NAN, -INFINITY, -1e10f, -0.0f, 0.0f, 0.5f, 1.0f, 2.0f, 8388609, INFINITY};
    std::size_t compared = 0, failures = 0, functions = 0;
    for (int round = 0; round < 400; ++round) {
        const auto f = random_function();
        const auto g = random_function();
        // Functions that do not build are skipped along with their partner. The count checked at
        // the end makes sure that enough pairs are left.
        if (!f || !g) continue;
        // These pointers refer into f and g, so they are valid for this round only.
        const auto* a = std::get_if<type0::Type0>(&f->type().value);
        const auto* b = std::get_if<type0::Type0>(&g->type().value);
        ASSERT_TRUE(a && b);
        if (!a->evaluates_small(2) || !b->evaluates_small(2)) continue;
        ++functions;
        // Shared by both functions of the round and made anew for the next one, when the functions
        // that its owner pointer may name are gone.
        type0::SmallRowCache cache;
        // Evaluates one point with the cache and once without it. A failed ASSERT returns from
        // this lambda alone, so after a mismatch the test goes on with the next point.
        const auto check = [&](const type0::Type0& t, float x, float y) {
            const float in[2] = {x, y};
            float cached[type0::SMALL_OUTPUTS], plain[type0::SMALL_OUTPUTS];
            const int k = t.eval_small_into(in, cached, cache);
            const int l = t.eval_small_into(in, plain);
            ++compared;
            // Comparing the counts first makes failures agree too. When both are -1, the loop over
            // the values below does not run.
            ASSERT_EQ(k, l) << "round " << round << " at " << x << ", " << y;
            if (k < 0) ++failures;
            for (int j = 0; j < k; ++j)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(cached[j]), std::bit_cast<std::uint32_t>(plain[j]))
                    << "round " << round << " output " << j << " at " << x << ", " << y;
        };
        for (int walk = 0; walk < 12; ++walk) {
            // A walk from (x, y) by (dx, dy) per point over rows stepped by
            // (ex, ey), the coordinates accumulated in double as a shading's are.
            double x0 = uniform(-4, 4), y0 = uniform(-4, 4);
            const double step = uniform(0.001f, 0.6f);
            // By default the points of a row share one second input and the rows step along it,
            // which is the pattern the cache can reuse most.
            double dx = step, dy = 0, ex = 0, ey = step;
            switch (walk % 4) {
                // Swapping both steps makes the second input change at every point, while the
                // first stays fixed within a row.
                case 1: std::swap(dx, dy), std::swap(ex, ey); break;   // columns
                // Both inputs now change along the row, so the coordinate kept for the second
                // input has to be worked out again.
                case 2: dy = step * uniform(-0.5f, 0.5f); break;          // slanted
                case 3: dx = -dx, ey = -ey; break;                         // reversed
                default: break;
            }
            const int rows = 1 + pick(12), points = 1 + pick(40);
            for (int r = 0; r < rows; ++r) {
                double x = x0 + r * ex, y = y0 + r * ey;
                for (int i = 0; i < points; ++i, x += dx, y += dy) check(*a, float(x), float(y));
                // Asks the other function at the point just past the row. Unless the walk is
                // slanted or goes by columns, the second input is still that of the row, so values
                // kept for the wrong function would show up here.
                if (pick(4) == 0) check(*b, float(x), float(y));  // the other function in between
            }
        }
        // Scattered points, about a quarter of the coordinates being NaN, infinities, huge values
        // or zeros of either sign.
        for (int i = 0; i < 60; ++i) {
            const float x = pick(4) ? uniform(-4, 4) : specials[pick(10)];
            const float y = pick(4) ? uniform(-4, 4) : specials[pick(10)];
            check(pick(3) ? *a : *b, x, y);
            // Repeats the point on the first function. After a turn of the second function, the
            // cache has to serve the change of owner; otherwise it is asked the same point twice.
            check(*a, x, y);
        }
    }
    // Guards against a test that passes by comparing little: more than 150 of the 400 rounds must
    // count, some evaluations must fail, and fewer than half may do so.
    EXPECT_GT(functions, 150u);
    EXPECT_GT(failures, 0u);
    EXPECT_LT(failures, compared / 2);
}

// Rows evaluated at once (`eval_small_row`) against each point evaluated
// alone without a cache, over the same random functions: rows of random
// lengths (none included) stepping forwards, backwards or standing still,
// with NaN, infinite, huge and negative-zero inputs mixed in, one cache
// lent to every row and to another function's rows in between. Values and
// failures agree bit for bit.
TEST(Type0, RowsAgreeWithPointByPointBitForBit) {
    std::mt19937 rng(191);
    const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const float specials[] = {NAN, -INFINITY, -1e10f, -0.0f, 0.0f, 0.5f, 1.0f, 2.0f, 8388609, INFINITY};
    std::size_t compared = 0, failures = 0, functions = 0;
    for (int round = 0; round < 400; ++round) {
        const auto f = random_sampled_function(rng);
        const auto g = random_sampled_function(rng);
        if (!f || !g) continue;
        const auto* a = std::get_if<type0::Type0>(&f->type().value);
        const auto* b = std::get_if<type0::Type0>(&g->type().value);
        ASSERT_TRUE(a && b);
        if (!a->evaluates_small(2) || !b->evaluates_small(2)) continue;
        ++functions;
        // Lent to all sixteen rows of the round, so what one row leaves behind meets the next,
        // which may belong to the other function.
        type0::SmallRowCache cache;
        for (int row = 0; row < 16; ++row) {
            const type0::Type0& t = pick(4) == 0 ? *b : *a;
            const float y = pick(5) ? uniform(-4, 4) : specials[pick(10)];
            // About one row in six is empty. The call is still made, with nothing to write, and
            // must leave the cache fit for the rows that follow.
            const std::size_t count = static_cast<std::size_t>(pick(6) == 0 ? 0 : 1 + pick(60));
            // About a third of the rows stand still, so the same columns are asked for again and
            // again, except where a special value comes between.
            const double step = pick(3) == 0 ? 0.0 : uniform(-0.4f, 0.4f);
            std::vector<float> xs(count);
            double x = uniform(-4, 4);
            for (std::size_t i = 0; i < count; ++i, x += step) xs[i] = pick(8) ? float(x) : specials[pick(10)];
            // Each point owns a block of SMALL_OUTPUTS floats whatever the function's number of
            // outputs, which is why point i is read back from i * SMALL_OUTPUTS.
            std::vector<float> got(count * type0::SMALL_OUTPUTS);
            // Filled with -2, which is neither a number of outputs nor the -1 of a failure, so an
            // entry the call leaves unwritten is noticed.
            std::vector<int> counts(count, -2);
            t.eval_small_row(xs.data(), count, y, got.data(), counts.data(), cache);
            for (std::size_t i = 0; i < count; ++i) {
                const float in[2] = {xs[i], y};
                float plain[type0::SMALL_OUTPUTS];
                // The reference value comes from the overload without a cache, so a mistake in
                // reuse cannot appear on both sides.
                const int k = t.eval_small_into(in, plain);
                ++compared;
                ASSERT_EQ(counts[i], k) << "round " << round << " at " << xs[i] << ", " << y;
                if (k < 0) ++failures;
                for (int j = 0; j < k; ++j)
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i * type0::SMALL_OUTPUTS + j]),
                              std::bit_cast<std::uint32_t>(plain[j]))
                        << "round " << round << " output " << j << " at " << xs[i] << ", " << y;
            }
        }
    }
    EXPECT_GT(functions, 150u);
    EXPECT_GT(failures, 0u);
    EXPECT_LT(failures, compared / 2);
}

TEST(Type2, ExponentAndClamps) {
    auto f = build("<< /FunctionType 2 /Domain [0 1] /N 2 >>");
    ASSERT_TRUE(f);
    // Without C0 and C1 the output runs from 0 to 1, so the result is the power itself: 0.5
    // squared is 0.25.
    EXPECT_FLOAT_EQ(eval(*f, {0.5f})[0], 0.25f);
    auto g = build("<< /FunctionType 2 /Domain [-1 1] /N 0.5 >>");
    ASSERT_TRUE(g);
    // The square root of -1 is NaN, and with no Range it reaches the caller as it is.
    EXPECT_TRUE(std::isnan(eval(*g, {-1.0f})[0]));
    auto h = build("<< /FunctionType 2 /Domain [-1 1] /Range [0 1] /N 0.5 >>");
    ASSERT_TRUE(h);
    // The same NaN under a Range becomes the upper limit, 1.
    EXPECT_FLOAT_EQ(eval(*h, {-1.0f})[0], 1.0f);
    auto c = build("<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 1] /N 1 >>");
    ASSERT_TRUE(c);
    auto v = eval(*c, {0.25f});
    // C0 has three values and C1 two, so there are two outputs; the first is 1 + 0.25 * (0 - 1) =
    // 0.75.
    ASSERT_EQ(v.size(), 2u);
    EXPECT_FLOAT_EQ(v[0], 0.75f);
    EXPECT_FALSE(build("<< /FunctionType 2 /Domain [0 1] >>"));
    EXPECT_FALSE(c->eval(std::vector<float>{}));
}

// Returns its input between 0 and 2, so a stitched result shows the encoded value itself.
const char* IDENTITY = "<< /FunctionType 2 /Domain [0 2] /N 1 >>";

TEST(Type3, IntervalsAndStitchingPoints) {
    Objects o;
    o.obj(1, "<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions [2 0 R 2 0 R] >>");
    o.obj(2, IDENTITY);
    // Nests object 4, itself split at 0.5, in the second interval, so its point has to be mapped
    // to the outer input.
    o.obj(3, "<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions [2 0 R 4 0 R] >>");
    o.obj(4, "<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions [2 0 R 2 0 R] >>");
    auto f = Function::make(o.get(1));
    ASSERT_TRUE(f);
    // An input on the inner bound belongs to the second interval and maps to the start of its
    // Encode pair, 0; the first interval would give about 1.
    EXPECT_FLOAT_EQ(eval(*f, {0.5f})[0], 0.0f);
    // The first interval runs from -0.0001 to 0.5 and is 0.5001 wide, and 0.25 lies 0.2501 from
    // its start.
    EXPECT_NEAR(eval(*f, {0.25f})[0], 0.2501f / 0.5001f, 1e-6);
    // The widened end keeps the domain maximum inside the last interval, but it maps slightly
    // below 1: 0.5 / 0.5001.
    EXPECT_NEAR(eval(*f, {1.0f})[0], 0.5f / 0.5001f, 1e-6);
    EXPECT_EQ(f->stitching_bounds(), std::vector<float>{0.5f});
    auto g = Function::make(o.get(3));
    ASSERT_TRUE(g);
    auto points = g->stitching_bounds();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_FLOAT_EQ(points[0], 0.5f);
    // The inner point 0.5 lies half the way through the interval from 0.5 to 1.0001, at 0.5 + 0.5
    // * 0.5001.
    EXPECT_NEAR(points[1], 0.75005f, 1e-5);
    EXPECT_TRUE(build("<< /FunctionType 2 /Domain [0 1] /N 1 >>")->stitching_bounds().empty());
    // Encode and Functions are required; an empty list is nothing.
    Objects bad;
    bad.obj(1, "<< /FunctionType 3 /Domain [0 1] /Functions [2 0 R] >>");
    bad.obj(2, IDENTITY);
    bad.obj(3, "<< /FunctionType 3 /Domain [0 1] /Encode [0 1] /Functions [] >>");
    // Object 9 does not exist. One sub-function that cannot be built fails the whole function,
    // even though the other is good.
    bad.obj(4, "<< /FunctionType 3 /Domain [0 1] /Encode [0 1] /Functions [2 0 R 9 0 R] >>");
    EXPECT_FALSE(Function::make(bad.get(1)));
    EXPECT_FALSE(Function::make(bad.get(3)));
    EXPECT_FALSE(Function::make(bad.get(4)));
}

TEST(Type3, SelfReferenceDepthAndBuildCount) {
    Objects o;
    // Names itself as its own sub-function, so the build has to stop by itself instead of
    // recursing for ever.
    o.obj(1, "<< /FunctionType 3 /Domain [0 1] /Encode [0 1] /Functions [1 0 R] >>");
    // A chain: object k names object k + 1; the last is a leaf.
    for (int k = 10; k < 10 + 70; ++k)
        o.obj(k, "<< /FunctionType 3 /Domain [0 1] /Encode [0 1] /Functions [" + std::to_string(k + 1) + " 0 R] >>");
    o.obj(80, IDENTITY);
    // 10,000 uses of one leaf: 10,001 build attempts.
    std::string many;
    for (int k = 0; k < 10'000; ++k) many += "2 0 R ";
    std::string encode;
    for (int k = 0; k < 10'000; ++k) encode += "0 1 ";
    o.obj(2, IDENTITY);
    o.obj(3, "<< /FunctionType 3 /Domain [0 1] /Encode [" + encode + "] /Functions [" + many + "] >>");
    // Dropping the last six characters removes one "2 0 R ", which leaves 9,999 uses and, with the
    // outer function, 10,000 build attempts. The Encode list keeps its spare pair.
    o.obj(4, "<< /FunctionType 3 /Domain [0 1] /Encode [" + encode + "] /Functions [" +
                 many.substr(0, many.size() - 6) + "] >>");
    EXPECT_FALSE(Function::make(o.get(1)));
    EXPECT_FALSE(Function::make(o.get(10)));  // 71 levels
    EXPECT_TRUE(Function::make(o.get(17)));   // 64 levels: 17 to 79, then 80
    EXPECT_FALSE(Function::make(o.get(16)));  // 65 levels
    EXPECT_FALSE(Function::make(o.get(3)));
    auto f = Function::make(o.get(4));  // 9,999 uses
    ASSERT_TRUE(f);
    // Every use shares the one build.
    const auto& t3 = std::get<type3::Type3>(f->type().value);
    EXPECT_TRUE(t3.functions.front() == t3.functions.back());
}

TEST(Type0, SharedSampledTablesCountOnceAndCapTheBuild) {
    // One sampled stream of 8,388,608 values named 9,999 times holds one table.
    std::string data(16 * 1024, '\x80');
    Objects o;
    // 2,048 by 1,024 positions with four outputs make 8,388,608 values. The stream holds just
    // 16,384 bytes, so the table is far shorter than its declared size.
    o.obj(2, stream_body("/FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1] /Size [2048 1024] /BitsPerSample 8", data));
    std::string many, encode;
    for (int k = 0; k < 9'999; ++k) many += "2 0 R ", encode += "0 1 ";
    o.obj(1, "<< /FunctionType 3 /Domain [0 1] /Encode [" + encode + "] /Functions [" + many + "] >>");
    // Two different streams of 4,194,308 values each pass the cap together.
    o.obj(3, stream_body("/FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1 0 1] /Size [1048577] /BitsPerSample 8", "a"));
    // The data differs from object 3, so the two tables cannot be shared. Together they hold
    // 8,388,616 values, eight more than the single table above.
    o.obj(4, stream_body("/FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1 0 1] /Size [1048577] /BitsPerSample 8", "b"));
    o.obj(5, "<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions [3 0 R 4 0 R] >>");
    o.obj(6, "<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions [3 0 R 3 0 R] >>");
    auto f = Function::make(o.get(1));
    ASSERT_TRUE(f);
    const auto& t3 = std::get<type3::Type3>(f->type().value);
    EXPECT_EQ(t3.functions.size(), 9'999u);
    // Compares the shared pointers, so equality means one table in memory and not two with the
    // same contents.
    EXPECT_EQ(std::get<type0::Type0>(t3.functions[0].type().value).samples,
              std::get<type0::Type0>(t3.functions[9'998].type().value).samples);
    // Two different tables are added up and pass the cap, while the same stream named twice counts
    // once and builds.
    EXPECT_FALSE(Function::make(o.get(5)));
    EXPECT_TRUE(Function::make(o.get(6)));
}

TEST(Type0, SampledTablesSharedThroughTheCache) {
    Objects o;
    o.obj(1, ramp());
    o.obj(2, ramp());  // the same text in another object
    o.obj(3, ramp("/Encode [0 1]"));
    cache::Cache cache;
    auto a = Function::make(o.get(1), &cache);
    auto b = Function::make(o.get(2), &cache);
    auto c = Function::make(o.get(3), &cache);
    ASSERT_TRUE(a && b && c);
    auto table = [](const Function& f) { return std::get<type0::Type0>(f.type().value).samples; };
    EXPECT_EQ(table(*a), table(*b));
    // [0 1] is also the default Encode for two samples, so both functions give the same values.
    // The table is still not shared, because the dictionaries differ.
    EXPECT_NE(table(*a), table(*c));
}

struct Program {
    const char* text;
    std::vector<float> inputs;
    std::optional<std::vector<float>> outputs;  // nothing: the evaluation fails
};

TEST(Type4, ProgramsAndOperators) {
    const Program cases[] = {
        {"{ }", {0.5f}, std::vector<float>{0.5f}},
        {"{ 1 2 3 }", {}, std::vector<float>{1, 2, 3}},
        {"{ 2 3 gt { 1 } { 0 } ifelse }", {}, std::vector<float>{0}},
        {"{ 1 2 lt not }", {}, std::vector<float>{0}},
        {"{ true true and not }", {}, std::vector<float>{0}},
        {"{ 7 2 idiv }", {}, std::vector<float>{3}},
        {"{ -7 2 idiv }", {}, std::vector<float>{-3}},
        {"{ 1 0 idiv }", {}, std::nullopt},
        {"{ -7 2 mod }", {}, std::vector<float>{-1}},
        {"{ 2.5 round }", {}, std::vector<float>{3}},
        {"{ -2.5 round }", {}, std::vector<float>{-3}},
        {"{ 0 1 atan }", {}, std::vector<float>{0}},
        {"{ 1 0 atan }", {}, std::vector<float>{90}},
        {"{ -1 0 atan }", {}, std::vector<float>{270}},
        {"{ -16 -28 bitshift }", {}, std::vector<float>{15}},
        {"{ 1 32 bitshift }", {}, std::vector<float>{0}},
        {"{ 1 31 bitshift }", {}, std::vector<float>{-2147483648.0f}},
        {"{ 1 2 3 3 1 roll }", {}, std::vector<float>{3, 1, 2}},
        {"{ 1 2 3 3 -1 roll }", {}, std::vector<float>{2, 3, 1}},
        {"{ 1 2 3 2 copy }", {}, std::vector<float>{1, 2, 3, 2, 3}},
        {"{ 1 2 3 0 copy }", {}, std::vector<float>{1, 2, 3}},
        {"{ 1 2 3 3 copy }", {}, std::vector<float>{1, 2, 3, 1, 2, 3}},
        {"{ 1 2 4 copy }", {}, std::nullopt},
        {"{ 1 2 3 1 index }", {}, std::vector<float>{1, 2, 3, 2}},
        {"{ 1 2 index }", {}, std::nullopt},
        {"{ 4 sqrt 90 sin 0 cos 3 neg abs }", {}, std::vector<float>{2, 1, 1, 3}},
        {"{ 2 3 exp 100 log 1 ln 10 4 div }", {}, std::vector<float>{8, 2, 0, 2.5f}},
        {"{ 1.5 ceiling 1.5 floor -1.7 truncate -1.7 cvi true cvr }", {}, std::vector<float>{2, 1, -1, -1, 1}},
        {"{ 1 2 exch pop dup }", {}, std::vector<float>{2, 2}},
        {"{ 5 3 and 5 3 or 5 3 xor 0 not }", {}, std::vector<float>{1, 7, 6, -1}},
        {"{ 1 1 eq 1 2 ne 2 2 ge 1 2 le 3 3 lt }", {}, std::vector<float>{1, 1, 1, 1, 0}},
        {"{ false true or true false xor }", {}, std::vector<float>{1, 1}},
        {"{ 0 { 5 } if 1 { 6 } if }", {}, std::vector<float>{6}},
        {"{ pop }", {}, std::nullopt},
        {"{ exch }", {1}, std::nullopt},
        {"{ % a comment\n 1 }", {}, std::vector<float>{1}},
        {"{ 1 0 div }", {}, std::vector<float>{INFINITY}},
    };
    for (const auto& c : cases) {
        Objects o;
        // The limits of three thousand million let -2147483648 through unclamped. There is one
        // Range pair, so just the first output is held to it.
        o.obj(1, stream_body("/FunctionType 4 /Domain [0 1] /Range [-3000000000 3000000000]", c.text));
        auto f = Function::make(o.get(1));
        ASSERT_TRUE(f) << c.text;
        auto r = f->eval(c.inputs);
        // A case without expected outputs must fail in the evaluation; the program itself has to
        // parse, as asserted above.
        ASSERT_EQ(r.has_value(), c.outputs.has_value()) << c.text;
        if (!r) continue;
        std::vector<float> got(r->begin(), r->end());
        if (c.outputs->size() == 1 && std::isinf((*c.outputs)[0])) {
            EXPECT_EQ(got[0], 3e9f) << c.text;  // the Range limits the infinity
            continue;
        }
        ASSERT_EQ(got.size(), c.outputs->size()) << c.text;
        // The tolerance leaves room for the rounding of sin, cos and the logarithms.
        for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], (*c.outputs)[k], 1e-4) << c.text;
    }
    // Only the outputs with Range pairs are clamped.
    Objects o;
    o.obj(1, stream_body("/FunctionType 4 /Domain [0 1] /Range [0 1]", "{ 5 6 }"));
    auto f = Function::make(o.get(1));
    ASSERT_TRUE(f);
    EXPECT_EQ(eval(*f, {}), (std::vector<float>{1, 6}));
}

TEST(Type4, ParserAndEvaluatorLimits) {
    auto parses = [](const std::string& program) { return type4::parse_program(lurra_syntax::testing::bytes_of(program)).has_value(); };
    std::string numbers = "{";
    // Uses up the token budget exactly; the closing brace costs nothing, and one more number
    // fails.
    for (int k = 0; k < 10'000; ++k) numbers += " 1";
    EXPECT_TRUE(parses(numbers + " }"));
    EXPECT_FALSE(parses(numbers + " 1 }"));
    EXPECT_TRUE(parses(std::string(64, '{') + std::string(64, '}')));
    EXPECT_FALSE(parses(std::string(65, '{') + std::string(65, '}')));
    // Two procedures may wait for an operator, but a third has no place.
    EXPECT_FALSE(parses("{ { 1 } { 2 } { 3 } }"));
    EXPECT_TRUE(parses("{ { 1 } }"));
    EXPECT_FALSE(parses("{ foo }"));
    EXPECT_FALSE(parses("{ 1 2 "));
    EXPECT_FALSE(parses("1 2 }"));
    EXPECT_FALSE(parses("{ if }"));
    // ifelse needs two procedures, and the one that is waiting is taken for its second branch,
    // which leaves the first empty.
    EXPECT_FALSE(parses("{ { 1 } ifelse }"));
    EXPECT_FALSE(parses("{ ADD }"));
    EXPECT_TRUE(parses("{ 1 } trailing bytes"));
    // Stack and step limits.
    std::string push65 = "{";
    // One value more than the stack holds. The program parses, since the parser does not follow
    // the depth of the stack, and fails when it runs.
    for (int k = 0; k < 65; ++k) push65 += " 1";
    Objects o;
    o.obj(1, stream_body("/FunctionType 4 /Domain [0 1] /Range [0 1]", push65 + " }"));
    o.obj(3, stream_body("/FunctionType 4 /Range [0 1]", "{ }"));
    auto f = Function::make(o.get(1));
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->eval(std::vector<float>{}));
    // The step budget is shared with nested procedures.
    auto program = type4::parse_program(lurra_syntax::testing::bytes_of("{ 1 { 2 3 } if }"));
    ASSERT_TRUE(program);
    // The program takes four steps: 1, the if, 2 and 3. With a budget of three it stops before the
    // last push.
    for (std::uint64_t budget : {4u, 3u}) {
        type4::OperandStack stack;
        std::uint64_t left = budget;
        EXPECT_EQ(type4::eval_inner(*program, stack, left, 0), budget == 4) << budget;
    }
    // Compiled to a flat list, each branch costs what it runs: the jump
    // past the false branch of an ifelse costs no step.
    const struct {
        const char* program;
        std::uint64_t steps;
        std::vector<float> stack;
    } branches[] = {
        {"{ 1 { 2 } { 3 4 } ifelse }", 3, {2}},
        {"{ 0 { 2 } { 3 4 } ifelse }", 4, {3, 4}},
        {"{ 1 { 1 { 5 } if 6 } { 7 } ifelse 8 }", 7, {5, 6, 8}},
        {"{ 0 { 1 { 5 } if 6 } { 0 { 7 } { 9 } ifelse } ifelse 8 }", 6, {9, 8}},
    };
    // Each program runs with exactly its steps and with one fewer. In the third case 1, ifelse, 1,
    // if, 5, 6 and 8 make seven steps, and the jump past { 7 } is not counted.
    for (const auto& c : branches) {
        auto parsed = type4::parse_program(lurra_syntax::testing::bytes_of(c.program));
        ASSERT_TRUE(parsed) << c.program;
        for (std::uint64_t budget : {c.steps, c.steps - 1}) {
            type4::OperandStack stack;
            std::uint64_t left = budget;
            const bool ran = type4::run(type4::compile(*parsed), stack, left);
            EXPECT_EQ(ran, budget == c.steps) << c.program << " " << budget;
            if (!ran) continue;
            // An exact budget must end at 0, which shows that no step was left uncounted.
            EXPECT_EQ(left, 0u) << c.program;
            std::vector<float> got;
            for (std::size_t k = 0; k < stack.count; ++k) got.push_back(stack.items[k].value);
            EXPECT_EQ(got, c.stack) << c.program;
        }
    }
    // Object 3 has no Domain, which a calculator function requires.
    EXPECT_FALSE(Function::make(o.get(3)));
    // One input more than the stack holds, so the evaluation gives nothing although the empty
    // program would leave its inputs unchanged.
    std::vector<float> inputs(65, 0.0f);
    Objects p;
    p.obj(1, stream_body("/FunctionType 4 /Domain [0 1] /Range [0 1]", "{ }"));
    EXPECT_FALSE(Function::make(p.get(1))->eval(inputs));
}

TEST(Clamper, NanBoundsAndValues) {
    Clamper c;
    // Three pairs for four values: an ordinary one, one whose lower limit is NaN, and one that is
    // NaN at both ends.
    c.range = Pairs{{0, 1}, {NAN, 2}, {NAN, NAN}};
    Values v{NAN, 5.0f, 7.0f, 9.0f};
    c.clamp_output(v);
    EXPECT_EQ(v[0], 1.0f);
    // A NaN lower limit does not disable the upper one, so 5 still comes down to 2.
    EXPECT_EQ(v[1], 2.0f);
    // With both limits NaN the value stays as it is, and so does the fourth, which has no pair.
    EXPECT_EQ(v[2], 7.0f);
    EXPECT_EQ(v[3], 9.0f);
}

}  // namespace
}  // namespace lurra_interpret::function
