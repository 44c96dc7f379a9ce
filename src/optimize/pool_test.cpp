// The image worker pool and the image pass: the thread rule, the generic
// map (hand-out, dropped and failed computations, stops), equal documents for
// any thread count, cancellation and progress, the batch rules, the mask
// list, colour binding by the reference scan and the version raise.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cos/full_save.h"
#include "cos/image_budget.h"
#include "filters/encode.h"
#include "optimize/images.h"
#include "optimize/pool.h"
#include "optimize/test_fixture.h"
#include "platform/thread.h"

namespace dovel_optimize::images {
namespace pool_test {

using namespace fixture;
using dovel_cos::budget::ImageBudget;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Deterministic interleaved samples: equal arguments give equal bytes, and the seed shifts them so
// that images differ. With seed 0, the first component at x = 1, y = 0 is 1 + 0 + 0 + 7 % 23 = 8.
Samples picture(std::uint32_t w, std::uint32_t h, int comps, int seed) {
    Samples out;
    // The product is worked out in std::size_t from its first factor on, so it does not wrap at 32
    // bits.
    out.reserve(std::size_t{w} * h * comps);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < comps; ++c)
                out.push_back(static_cast<std::uint8_t>((x * (c + 1) + y * 2 + seed * 31 + ((x * 7 + y * 13) % 23)) & 0xFF));
    return out;
}

Settings standard() { return Preset(Preset::Standard).settings(); }

// Image objects 100, 101, ... with the given dictionaries (and no data).
Doc sized_images(const std::vector<std::string>& dicts) {
    // The streams stay empty because the rules tested with them read sizes and masks from the
    // dictionaries; no samples are decoded.
    Doc d;
    for (std::size_t k = 0; k < dicts.size(); ++k)
        d.put_stream(static_cast<std::uint32_t>(100 + k), "<< /Subtype /Image " + dicts[k] + " >>", "");
    return d;
}

// Items with consecutive object numbers, generation 0 and 300 ppi. The numbers are not checked
// against a document, so `first` and `n` have to match what the caller put there.
std::vector<Item> items_from(std::uint32_t first, std::size_t n) {
    std::vector<Item> out;
    for (std::size_t k = 0; k < n; ++k) out.push_back(Item{ObjRef{static_cast<std::uint32_t>(first + k), 0}, 300});
    return out;
}

// Each case gives the processor count itself, so the result does not depend on the machine that
// runs the test.
TEST(ImagePool, ThreadRule) {
    const std::string small = "/Width 10 /Height 10 /BitsPerComponent 8 /ColorSpace /DeviceRGB";
    struct Case {
        const char* what;
        std::string largest;
        std::size_t count;
        std::optional<std::uint32_t> threads;
        unsigned processors;
        std::size_t want;
    };
    // The pixel cases follow from 1 GiB / (8 * size), rounded down: 20,000,000 gives 6 and
    // 80,000,000 gives 1. At one bit the size is 1250 bytes * 8000 rows + 8000 rows = 10,008,000,
    // which gives 13. A size above 80,000,000 or an indirect one is left out, so the small images
    // decide. A thread count that is set replaces both the halving and the limit of 8.
    const std::vector<Case> cases = {
        {"15 items run alone", small, 15, std::nullopt, 16, 1},
        {"16 small items on 16 processors", small, 16, std::nullopt, 16, 8},
        {"two processors", small, 16, std::nullopt, 2, 1},
        {"three processors", small, 16, std::nullopt, 3, 1},
        {"four processors", small, 16, std::nullopt, 4, 2},
        {"one processor", small, 16, std::nullopt, 1, 1},
        {"no processor count", small, 16, std::nullopt, 0, 1},
        {"a thread count setting", small, 16, 12u, 2, 12},
        {"a thread count of 0", small, 16, 0u, 16, 1},
        {"20,000,000 pixels", "/Width 5000 /Height 4000 /BitsPerComponent 8", 16, std::nullopt, 64, 6},
        {"80,000,000 pixels", "/Width 10000 /Height 8000 /BitsPerComponent 8", 16, std::nullopt, 64, 1},
        {"80,000,001 pixels are not counted", "/Width 80000001 /Height 1 /BitsPerComponent 8", 16, std::nullopt, 64, 8},
        {"a one-bit image counts its packed rows and its rows",
         "/Width 10000 /Height 8000 /BitsPerComponent 1 /ColorSpace /DeviceGray", 16, 16u, 64, 13},
        {"a stencil mask counts as one bit", "/Width 10000 /Height 8000 /ImageMask true", 16, 16u, 64, 13},
        {"an indirect width is not counted", "/Width 7 0 R /Height 8000", 16, std::nullopt, 16, 8},
    };
    for (const Case& c : cases) {
        std::vector<std::string> dicts(c.count, small);
        // The case's image goes in the middle of the list (index 8 of 16), so a rule that looked
        // at the first or last item alone would miss it.
        dicts[c.count / 2] = c.largest;
        Doc d = sized_images(dicts);
        const auto items = items_from(100, c.count);
        EXPECT_EQ(threads_for_items(d.doc, items, c.threads, c.processors), c.want) << c.what;
    }
}

TEST(ImagePool, MapHandsOutEveryIndexOnce) {
    // Atomic because several workers run the computation at once.
    std::atomic<int> calls{0};
    std::function<int(std::size_t)> square = [&](std::size_t i) {
        ++calls;
        return static_cast<int>(i * i);
    };
    std::function<bool(std::size_t)> go_on = [](std::size_t) { return true; };
    auto r = pool::map<int>(100, 8, square, go_on);
    EXPECT_EQ(calls.load(), 100);
    // Each of the 8 workers adds one to the shared counter past the end before it leaves, so the
    // counter can reach 108; `map` cuts it down to the count.
    EXPECT_EQ(r.taken, 100u);
    EXPECT_FALSE(r.stopped);
    for (std::size_t i = 0; i < 100; ++i) {
        // An empty slot has to end the test here, before the next line reads its value.
        ASSERT_TRUE(r.slots[i]);
        EXPECT_EQ(*r.slots[i], static_cast<int>(i * i));
    }
}

TEST(ImagePool, MapFailures) {
    std::function<bool(std::size_t)> go_on = [](std::size_t) { return true; };
    // An exception inside a computation costs that result only.
    std::function<int(std::size_t)> odd_fail = [](std::size_t i) {
        // The throw is caught around this one computation. The worker sends an empty result for
        // the index and takes the next one, so even indices handed out after a failure still
        // arrive.
        if (i % 2) throw std::runtime_error("no");
        return 1;
    };
    auto r = pool::map<int>(10, 4, odd_fail, go_on);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(r.slots[i].has_value(), i % 2 == 0) << i;

    // A worker dying outside a computation is raised after the join.
    std::function<int(std::size_t)> one = [](std::size_t) { return 1; };
    // Each worker now sends one result and then throws. Its guard still lowers the sender count
    // during unwinding, which lets the receiving loop end; the exception comes after the join.
    // Without that count the calling thread would wait for ever.
    pool::detail::fail_workers_for_tests(true);
    try {
        (void)pool::map<int>(10, 4, one, go_on);
        ADD_FAILURE() << "no exception";
    } catch (const pool::ScopedThreadPanicked& e) {
        EXPECT_STREQ(e.what(), "a scoped thread panicked");
    }
    // The switch holds for the whole process, so it is turned off before the next `map` call.
    pool::detail::fail_workers_for_tests(false);

    // No worker could be started: nothing is taken.
    dovel_platform::thread::fail_starts_for_tests(true);
    // With 4 threads and 10 items the path that works on the calling thread is not chosen. Each
    // start is skipped, the sender count stays 0, and the loop ends after one question to the
    // callback, with the index counter still at 0.
    auto none = pool::map<int>(10, 4, one, go_on);
    // Reset before the checks, so that a failing one cannot leave later tests without threads.
    dovel_platform::thread::fail_starts_for_tests(false);
    EXPECT_EQ(none.taken, 0u);
}

TEST(ImagePool, MapStopsAndReportsEvery100Milliseconds) {
    std::atomic<int> calls{0};
    std::function<int(std::size_t)> slow = [&](std::size_t) {
        ++calls;
        // 450 ms spans four full wait steps. The callback is asked at about 0, 100, 200, 300 and
        // 400 ms, and the check for at least 4 leaves room for a slow machine.
        std::this_thread::sleep_for(std::chrono::milliseconds(450));
        return 1;
    };
    int reports = 0;
    std::function<bool(std::size_t)> count = [&](std::size_t) { return ++reports < 1000; };
    auto r = pool::map<int>(2, 2, slow, count);
    EXPECT_GE(reports, 4);
    // The first question comes after the workers have started, so each of the two may already hold
    // one item. The stop flag is read before the next index is taken, hence at most 2 calls out of
    // 100.
    std::function<bool(std::size_t)> stop = [](std::size_t) { return false; };
    // The first `map` has joined its workers by now, so nothing else is still counting.
    calls = 0;
    auto s = pool::map<int>(100, 2, slow, stop);
    EXPECT_TRUE(s.stopped);
    EXPECT_LE(calls.load(), 2);
}

// A page drawing `n` RGB images of `side` pixels into 40 x 40 units each.
struct Gallery {
    Doc d = pages_doc({"/Contents 4 0 R /Resources 5 0 R"});
    Gallery(std::size_t n, std::uint32_t side) {
        std::string content, names;
        for (std::size_t k = 0; k < n; ++k) {
            const auto num = static_cast<std::uint32_t>(100 + k);
            // An image covers 40 units, so 200 pixels come to 200 / 40 * 72 = 360 ppi, enough to
            // be resampled, and 64 pixels to 115.2 ppi.
            content += "q 40 0 0 40 0 0 cm /Im" + std::to_string(k) + " Do Q\n";
            names += "/Im" + std::to_string(k) + " " + std::to_string(num) + " 0 R ";
            // The index is the seed of the picture, so no two images are given the same samples
            // and a result applied to the wrong object would show in the saved bytes.
            d.put_stream(num,
                         "<< /Type /XObject /Subtype /Image /Width " + std::to_string(side) + " /Height " +
                             std::to_string(side) + " /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /FlateDecode >>",
                         flate(picture(side, side, 3, static_cast<int>(k))));
        }
        // Written after the loop because the content and the resource names are gathered there,
        // one entry per image.
        d.put_stream(4, "<< >>", content);
        d.put(5, "<< /XObject << " + names + ">> >>");
    }
};

// The document as bytes, so that two documents can be compared whole. The modification date is
// fixed to keep the time of saving out of the comparison.
std::vector<std::uint8_t> saved(const Document& doc) {
    dovel_cos::writer::WriteOptions options;
    options.mod_date = "D:20261231000000Z";
    auto out = dovel_cos::writer::write_full(doc, options);
    // A fatal assertion cannot be used in a function that returns a value. A failed save is
    // recorded here and gives an empty vector, so two failed saves compare equal but the test
    // still fails.
    EXPECT_TRUE(out.has_value());
    return out ? std::vector<std::uint8_t>(out->begin(), out->end()) : std::vector<std::uint8_t>{};
}

// What one pass leaves behind: the saved document, the counts and the allowance as it stands
// afterwards. Runs are compared on all three.
struct PassRun {
    std::vector<std::uint8_t> bytes;
    Stats stats;
    ImageBudget budget;
};

// The image pass over a copy of the gallery with the allowance given.
PassRun pass_with(const Gallery& g, std::uint32_t threads, std::optional<std::uint64_t> allowance) {
    // The pass changes its document, so each run works on a copy and starts from the same gallery.
    Document doc = g.d.doc;
    Settings s = standard();
    s.threads = threads;
    Stats stats;
    ImageBudget budget(doc);
    // Replaces the allowance worked out from the document; without a value that one stays.
    if (allowance) budget.remaining = *allowance;
    Progress progress;
    auto ok = run(doc, {ObjRef{3, 0}}, s, stats, progress, budget);
    EXPECT_TRUE(ok.has_value());
    return PassRun{saved(doc), stats, budget};
}

TEST(ImagePass, SameDocumentForAnyThreadCount) {
    // 40 images are well above the 15 that would run on the calling thread whatever thread count
    // is set, so the second run really uses workers.
    Gallery g(40, 200);
    const PassRun one = pass_with(g, 1, std::nullopt);
    EXPECT_EQ(one.stats.images, 40u);
    EXPECT_EQ(one.stats.images_resampled, 40u);
    const PassRun eight = pass_with(g, 8, std::nullopt);
    EXPECT_TRUE(one.bytes == eight.bytes);
    EXPECT_EQ(one.stats, eight.stats);

    // With the allowance nearly spent, the same images are refused.
    const std::uint64_t per_image = (ImageBudget(g.d.doc).remaining - one.budget.remaining) / 40;
    // Enough for about 25 and a half images. If one took 120,000 the allowance would be 3,060,000,
    // which ends in the middle of an image and not on a boundary.
    const std::uint64_t allowance = per_image * 25 + per_image / 2;
    const PassRun tight1 = pass_with(g, 1, allowance);
    const PassRun tight8 = pass_with(g, 8, allowance);
    // The two bounds make sure the allowance runs out partway. With none or all refused, the
    // comparisons below would say nothing about which images are refused.
    EXPECT_GT(tight1.stats.images_refused, 0u);
    EXPECT_LT(tight1.stats.images_refused, 40u);
    EXPECT_EQ(tight1.stats, tight8.stats);
    EXPECT_EQ(tight1.budget.remaining, tight8.budget.remaining);
    EXPECT_EQ(tight1.budget.refused, tight8.budget.refused);
    EXPECT_TRUE(tight1.bytes == tight8.bytes);
}

TEST(ImagePool, CancellingABatchAppliesNothingOfIt) {
    Gallery g(20, 64);
    Document doc = g.d.doc;
    Stats stats;
    ImageBudget budget(doc);
    Out out{doc, stats, budget, {}, false};
    const auto items = items_from(100, 20);
    const auto before = saved(doc);
    int reports = 0;
    // The first two reports go on and the third cancels. At 150 ms an item, the 20 items are still
    // being worked on by then.
    Progress progress = [&](const Stage&) { return ++reports < 3; };
    const Settings s = standard();
    const Worker slow = [&](const Document& d, ObjRef id, double res, ImageBudget& b) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        return decide(s, {}, d, id, res, b);
    };
    // The whole list forms one batch, so no earlier batch can have been applied when the
    // cancellation comes.
    const BatchRule all = [](const Document&, std::span<const Item> rest) { return rest.size(); };
    auto r = work_through(out, ItemList{items, 4, 0, 20}, all, slow, progress);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), OptimizeError::Cancelled);
    // Both the counts and the document must be as before: decisions already received for the
    // cancelled batch are dropped, not applied in part.
    EXPECT_EQ(stats, Stats{});
    EXPECT_TRUE(saved(doc) == before);
}

TEST(ImagePool, AFailedSpeculationIsWorkedOutAgainOnTheCallingThread) {
    Gallery g(20, 64);
    Document doc = g.d.doc;
    Stats stats;
    ImageBudget budget(doc);
    Out out{doc, stats, budget, {}, false};
    const auto items = items_from(100, 20);
    // The worker function compares thread ids with this one to tell a speculative call from a call
    // on the calling thread.
    const auto caller = std::this_thread::get_id();
    const Settings s = standard();
    std::atomic<int> on_caller{0};
    const Worker flaky = [&](const Document& d, ObjRef id, double res, ImageBudget& b) {
        if (std::this_thread::get_id() != caller) {
            // Fails on pool threads only. The same item succeeds when it is worked out again, so
            // the failure must leave no trace in the result.
            if (id.num % 3 == 0) throw std::runtime_error("speculation failed");
        } else {
            ++on_caller;
        }
        return decide(s, {}, d, id, res, b);
    };
    // Splits the 20 items into batches of 8, 8 and 4, each large enough to go to the pool.
    const BatchRule eight = [](const Document&, std::span<const Item> rest) { return std::min<std::size_t>(8, rest.size()); };
    // Answers above the rest, or below 2, run the item alone.
    const BatchRule odd = [](const Document&, std::span<const Item> rest) { return rest.size() % 2 ? 1 : rest.size() + 1; };
    Progress progress;
    ASSERT_TRUE(work_through(out, ItemList{items, 4, 0, 20}, eight, flaky, progress));
    EXPECT_EQ(stats.images, 20u);
    EXPECT_EQ(on_caller.load(), 6);  // 102, 105, ..., 117
    on_caller = 0;
    Stats stats2;
    Document doc2 = g.d.doc;
    Out out2{doc2, stats2, budget, {}, false};
    ASSERT_TRUE(work_through(out2, ItemList{items, 4, 0, 20}, odd, flaky, progress));
    // With 20 items left the rule answers 21, which is above the rest; with 19 it answers 1. The
    // list shrinks by one each time, so all 20 items run on the calling thread, none of them
    // fails, and the counts match the batched run.
    EXPECT_EQ(on_caller.load(), 20);
    EXPECT_EQ(stats2, stats);
}

TEST(ImagePool, EightLargeImagesStayWithinTheMemoryRule) {
    // 16 entries, because a list of 15 would give 1 thread for its length alone and the memory
    // rule would not be reached.
    std::vector<std::string> dicts(16, "/Width 10 /Height 10 /BitsPerComponent 8");
    for (int k = 0; k < 8; ++k) dicts[k] = "/Width 10000 /Height 8000 /BitsPerComponent 8 /ColorSpace /DeviceRGB";
    Doc d = sized_images(dicts);
    // 8 bytes per pixel of the largest image for each thread within 1 GiB.
    const std::size_t t = threads_for_items(d.doc, items_from(100, 16), 8u, 16);
    // One thread at 8 * 80,000,000 = 640,000,000 bytes fits in 1,073,741,824; two would need
    // 1,280,000,000. The 8 threads asked for do not override this.
    EXPECT_EQ(t, 1u);
    EXPECT_LE(t * 8 * 80000000ull, kPoolMemory);
}

TEST(ImagePass, BatchRules) {
    // 103 and 104 share the soft mask 50; 105 is itself the soft mask of 106.
    Doc d = sized_images({"/Width 8192 /Height 8192", "/Width 8192 /Height 8192", "/Width 8193 /Height 8192",
                          "/Width 4 /Height 4 /SMask 50 0 R", "/Width 4 /Height 4 /SMask 50 0 R", "/Width 4 /Height 4",
                          "/Width 4 /Height 4 /SMask 105 0 R"});
    const MaskUsers none;
    // Soft mask number to the number of images that use it, written by hand to match the
    // dictionaries above.
    const MaskUsers users = {{50, 2}, {105, 1}};
    auto items = items_from(100, 3);
    EXPECT_EQ(drawn_batch(none, false, d.doc, items), 3u);
    // 8,388,608 packed bytes each: 8 fit in 67,108,864.
    std::vector<Item> many;
    for (int k = 0; k < 20; ++k) many.push_back(Item{ObjRef{100, 0}, 1});
    // All 20 items name object 100, so the batch ends before the first repeat.
    EXPECT_EQ(drawn_batch(none, false, d.doc, many), 1u);  // one number once per batch
    std::vector<Item> big;
    for (int k = 0; k < 9; ++k) big.push_back(Item{ObjRef{static_cast<std::uint32_t>(200 + k), 0}, 1});
    Doc b = sized_images({});
    for (int k = 0; k < 9; ++k)
        b.put_stream(static_cast<std::uint32_t>(200 + k), "<< /Width 8192 /Height 8192 >>", "");
    // The sum applies when the second argument is true. Nine images would need 75,497,472 bytes,
    // so the ninth waits for the next batch; with false, all nine go together.
    EXPECT_EQ(drawn_batch(none, true, b.doc, big), 8u);
    EXPECT_EQ(drawn_batch(none, false, b.doc, big), 9u);
    // 8193 x 8192 adds nothing to the sum.
    std::vector<Item> with_wide = {Item{{100, 0}, 1}, Item{{102, 0}, 1}};
    EXPECT_EQ(drawn_batch(none, true, d.doc, with_wide), 2u);
    // A shared soft mask stops the batch; a soft mask among drawn images too.
    EXPECT_EQ(drawn_batch(users, false, d.doc, items_from(103, 2)), 0u);
    // 105 has a single user, yet being a soft mask at all keeps it out. An answer of 0 makes the
    // item run alone.
    EXPECT_EQ(drawn_batch(users, false, d.doc, items_from(105, 1)), 0u);
    // The soft mask of 106 has one user and is not itself in this list, so the batch may hold the
    // image.
    EXPECT_EQ(drawn_batch(users, false, d.doc, items_from(106, 1)), 1u);
    // At most 32.
    std::vector<Item> forty;
    Doc f = sized_images(std::vector<std::string>(40, "/Width 4 /Height 4"));
    // These 4 x 4 images take 4 packed bytes each, 160 in all, so it is the limit on the number of
    // items that ends the batch.
    EXPECT_EQ(drawn_batch(none, true, f.doc, items_from(100, 40)), 32u);
    EXPECT_EQ(mask_batch(f.doc, items_from(100, 40)), 32u);
    EXPECT_EQ(mask_batch(f.doc, items_from(100, 5)), 5u);
}

// Image 10 drawn on the page with the given extra entries; 11 a 1-bit
// stencil, 12 an 8-bit grey mask.
Doc masked_page(const std::string& extra, bool draw_mask_too) {
    // The mask needs both a resource name here and a drawing operator in the content below to
    // count as drawn.
    Doc d = pages_doc({"/Contents 4 0 R /Resources << /XObject << /Im 10 0 R " +
                       std::string(draw_mask_too ? "/M 11 0 R " : "") + ">> >>"});
    d.put_stream(4, "<< >>", std::string("q 100 0 0 100 0 0 cm /Im Do Q ") + (draw_mask_too ? "q 100 0 0 100 0 0 cm /M Do Q" : ""));
    d.put_stream(10, "<< /Type /XObject /Subtype /Image /Width 8 /Height 8 /BitsPerComponent 8 /ColorSpace /DeviceGray " + extra + " >>",
                 flate(Samples(64, 128)));
    // One bit per pixel, already packed: 1000 pixels take 125 bytes a row, so the stream is
    // 125,000 bytes. Bands of 100 rows cross stripes of 12 bytes; at y = 150, x = 30 the sum is 1
    // + 2 = 3, which is odd and gives 0xFF.
    Samples stripes;
    for (int y = 0; y < 1000; ++y)
        for (int x = 0; x < 125; ++x) stripes.push_back(static_cast<std::uint8_t>((y / 100 + x / 12) % 2 ? 0xFF : 0x00));
    d.put_stream(11, "<< /Type /XObject /Subtype /Image /Width 1000 /Height 1000 /ImageMask true >>", stripes);
    d.put_stream(12, "<< /Type /XObject /Subtype /Image /Width 8 /Height 8 /BitsPerComponent 8 /ColorSpace /DeviceGray >>",
                 Samples(64, 7));
    return d;
}

TEST(ImagePass, MaskList) {
    struct Case {
        const char* what;
        std::string extra;
        bool draw_mask;
        std::vector<std::uint32_t> masks;
    };
    const std::vector<Case> cases = {
        {"a stencil /Mask drawn nowhere", "/Mask 11 0 R", false, {11}},
        {"a /SMask", "/SMask 12 0 R", false, {12}},
        {"a colour-key /Mask array adds nothing", "/Mask [0 10]", false, {}},
        {"a mask drawn directly is a drawn image", "/Mask 11 0 R", true, {}},
    };
    for (const Case& c : cases) {
        Doc d = masked_page(c.extra, c.draw_mask);
        std::vector<Item> drawn = {Item{{10, 0}, 300}};
        // The caller lists drawn images, so a mask that is painted in its own right has to be
        // added here as the pass would do.
        if (c.draw_mask) drawn.push_back(Item{{11, 0}, 300});
        std::vector<std::uint32_t> got;
        for (const Item& i : picture_masks(d.doc, drawn)) {
            got.push_back(i.id.num);
            // A mask found through its picture has no drawn size and so carries NaN. NaN is
            // unequal to itself, which rules out a plain comparison.
            EXPECT_TRUE(std::isnan(i.resolution));
        }
        EXPECT_EQ(got, c.masks) << c.what;
    }
    // Mask images: a one-bit stencil is coded again at its size; an 8-bit
    // one is not counted.
    Doc d = masked_page("/Mask 11 0 R", false);
    ImageBudget budget(d.doc);
    const Decision stencil = mask_work(standard(), d.doc, ObjRef{11, 0}, budget);
    // Fatal, because the new image and the old length read below belong to a replacement.
    ASSERT_EQ(stencil.kind, Decision::Replace);
    EXPECT_EQ(stencil.image.dict.int_("Width"), 1000);
    EXPECT_EQ(stencil.old_length, 125000u);
    EXPECT_FALSE(stencil.resampled);
    EXPECT_EQ(mask_work(standard(), d.doc, ObjRef{12, 0}, budget).kind, Decision::NotStream);
    // No object 99 exists. It gets the same answer as the 8-bit mask, so neither adds to the
    // counts.
    EXPECT_EQ(mask_work(standard(), d.doc, ObjRef{99, 0}, budget).kind, Decision::NotStream);

    // Through the pass: the 8-bit soft mask drawn directly stays out of the
    // drawn list and is not counted.
    Doc p = masked_page("/SMask 12 0 R", false);
    Stats stats;
    ImageBudget b2(p.doc);
    Progress progress;
    ASSERT_TRUE(run(p.doc, {ObjRef{3, 0}}, standard(), stats, progress, b2));
    // Only picture 10 is counted; its soft mask 12 does not raise the number to 2.
    EXPECT_EQ(stats.images, 1u);
}

TEST(ImagePass, DecidedOnceAtItsLowestResolution) {
    Doc d = pages_doc({"/Contents 4 0 R /Resources 5 0 R", "/Contents 6 0 R /Resources 5 0 R"});
    d.put_stream(4, "<< >>", "q 200 0 0 200 0 0 cm /Im Do Q");  // 600 x 600 px over 2.78 in: 216 ppi
    d.put_stream(6, "<< >>", "q 96 0 0 96 0 0 cm /Im Do Q");    // 450 ppi
    d.put(5, "<< /XObject << /Im 10 0 R >> >>");
    d.put_stream(10, "<< /Type /XObject /Subtype /Image /Width 600 /Height 600 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /FlateDecode >>",
                 flate(picture(600, 600, 3, 1)));
    Stats stats;
    ImageBudget budget(d.doc);
    std::vector<Stage> stages;
    Progress progress = [&](const Stage& s) {
        stages.push_back(s);
        return true;
    };
    // Both pages draw the same image object, at 216 ppi on the first and 450 ppi on the second.
    // Going by 450 would put it above the threshold and resample it, which would spoil the larger
    // drawing.
    ASSERT_TRUE(run(d.doc, {ObjRef{3, 0}, ObjRef{7, 0}}, standard(), stats, progress, budget));
    EXPECT_EQ(stats.images, 1u);
    // 216 ppi is below the 225 threshold: coded again, not resampled.
    EXPECT_EQ(stats.images_resampled, 0u);
    EXPECT_EQ(dict_at(d.doc, 10).int_("Width"), 600);
    ASSERT_FALSE(stages.empty());
    // The last report gives one image done of one, so the total counts image objects and not
    // drawings.
    EXPECT_EQ(stages.back(), Stage::images(1, 1));
}

TEST(ImagePass, NoImages) {
    Doc d = pages_doc({"/Contents 4 0 R"});
    d.put_stream(4, "<< >>", "0 0 m 10 10 l S");
    Stats stats;
    ImageBudget budget(d.doc);
    std::vector<Stage> stages;
    Progress progress = [&](const Stage& s) {
        stages.push_back(s);
        return true;
    };
    // Taken after the page has been set up, so that only changes made by the pass would show.
    const auto before = d.doc.modified_objects();
    ASSERT_TRUE(run(d.doc, {ObjRef{3, 0}}, standard(), stats, progress, budget));
    EXPECT_EQ(stages.back(), Stage::images(0, 0));
    EXPECT_EQ(d.doc.modified_objects(), before);
    // Progress is reported even for a page without images, so a callback that refuses still
    // cancels the pass.
    Progress stop = [](const Stage&) { return false; };
    auto r = run(d.doc, {ObjRef{3, 0}}, standard(), stats, stop, budget);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), OptimizeError::Cancelled);
}

// An 8-bit RGB picture of exactly two colours drawn at 600 ppi: the
// black-and-white path may turn it to one bit unless it is colour-bound.
Doc two_colour_page(bool in_appearance, bool shared_resources) {
    // With shared resources the annotation is attached whatever `in_appearance` says.
    Doc d = pages_doc({shared_resources ? "/Contents 4 0 R /Resources 5 0 R /Annots [20 0 R]"
                                        : "/Contents 4 0 R /Resources 5 0 R" +
                                              std::string(in_appearance ? " /Annots [20 0 R]" : "")});
    d.put_stream(4, "<< >>", "q 120 0 0 120 0 0 cm /Im Do Q");
    d.put(5, "<< /XObject << /Im 10 0 R >> >>");
    Samples two;
    // A chequerboard of 50-pixel squares with equal components, so each pixel is pure black or
    // pure white. At x = 75, y = 25 the sum is 1 + 0, odd, which gives 255.
    for (int y = 0; y < 1000; ++y)
        for (int x = 0; x < 1000; ++x)
            for (int c = 0; c < 3; ++c) two.push_back(((x / 50 + y / 50) % 2) ? 255 : 0);
    d.put_stream(10, "<< /Type /XObject /Subtype /Image /Width 1000 /Height 1000 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /FlateDecode >>",
                 flate(two));
    // Objects 20 and 21 are put in the document in each case. In the page-only case no /Annots
    // entry leads to them, so the form's reference to image 10 must not bind its colours.
    d.put(20, "<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] /AP << /N 21 0 R >> >>");
    // In the shared case the form names the page's own resource object 5, so the image is reached
    // from the appearance without a direct mention in the form.
    d.put_stream(21, shared_resources ? "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources 5 0 R >>"
                                      : "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /Im 10 0 R >> >> >>",
                 "");
    return d;
}

TEST(ImagePass, ImagesUsedOutsideTheWalkedPlacesKeepTheirColours) {
    struct Case {
        const char* what;
        bool appearance, shared, one_bit;
    };
    for (const Case& c : {Case{"page only", false, false, true}, Case{"also in an appearance", true, false, false},
                          Case{"resources shared with an appearance", true, true, false}}) {
        Doc d = two_colour_page(c.appearance, c.shared);
        Stats stats;
        ImageBudget budget(d.doc);
        Progress progress;
        ASSERT_TRUE(run(d.doc, {ObjRef{3, 0}}, standard(), stats, progress, budget)) << c.what;
        const Dict& img = dict_at(d.doc, 10);
        // A change to one bit can show in two ways: a depth of 1, or a stencil mask.
        EXPECT_EQ(img.int_("BitsPerComponent") == 1 || img.contains("ImageMask"), c.one_bit) << c.what;
    }
}

TEST(ImagePass, DeclaresPdf14ForJbig2) {
    struct Case {
        const char* what;
        std::string header;
        std::string catalog_version;
        bool jbig2;
        std::optional<std::string> want;
    };
    // JBIG2 needs PDF 1.4. The catalog entry overrides a lower header, so 1.3 with /Version /1.6
    // is left alone, while a header of 1.5 needs no entry. An empty `want` means the catalog must
    // have no /Version.
    const std::vector<Case> cases = {
        {"header 1.3, no catalog version", "1.3", "", true, "1.4"},
        {"header 1.5", "1.5", "", true, std::nullopt},
        {"catalog 1.6", "1.3", "/Version /1.6", true, "1.6"},
        {"catalog 1.2 is raised", "1.3", "/Version /1.2", true, "1.4"},
        {"no JBIG2", "1.3", "", false, std::nullopt},
    };
    for (const Case& c : cases) {
        Doc d = pages_doc({"/Contents 4 0 R /Resources << /XObject << /Im 10 0 R >> >>"});
        d.put(1, "<< /Type /Catalog /Pages 2 0 R " + c.catalog_version + " >>");
        d.doc.version = c.header;
        d.put_stream(4, "<< >>", "q 72 0 0 72 0 0 cm /Im Do Q");
        // Packed one-bit rows of (300 + 7) / 8 = 38 bytes, the last four bits of each being
        // padding.
        Samples text;
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 38; ++x) text.push_back(static_cast<std::uint8_t>(((x * 7 + y * 3) % 11) ? 0xFF : 0x81));
        d.put_stream(10, "<< /Type /XObject /Subtype /Image /Width 300 /Height 300 /BitsPerComponent 1 /ColorSpace /DeviceGray >>",
                     text);
        Settings s = standard();
        s.mono.compression = c.jbig2 ? MonoCompression::jbig2 : MonoCompression::ccitt_g4;
        Stats stats;
        ImageBudget budget(d.doc);
        Progress progress;
        ASSERT_TRUE(run(d.doc, {ObjRef{3, 0}}, s, stats, progress, budget)) << c.what;
        // Counted in the CCITT case too, which shows that the missing version there comes from the
        // codec and not from an image left as it was.
        EXPECT_EQ(stats.images_recompressed, 1u) << c.what;
        const Dict& cat = dict_at(d.doc, 1);
        auto v = cat.name("Version");
        if (c.want) {
            ASSERT_TRUE(v) << c.what;
            EXPECT_EQ(*v, *c.want) << c.what;
        } else {
            EXPECT_FALSE(v) << c.what;
        }
        // The raise is written to the catalog only; the header version stays as it was read.
        EXPECT_EQ(d.doc.version, c.header);
    }
}

}  // namespace pool_test
}  // namespace dovel_optimize::images
