// The render pool: the queue's invariants (order, retries, the count and
// weight limits of held results, obsolete requests, token checks), the
// shared parser's retire states, workers started by the first request, the
// crash blacklist, drops that never wait, and hostile use (bytes that do
// not open, one request sent ten thousand times, threads that cannot start).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "render/raster.h"
#include "lurra/interpret/cache.h"
#include "render/raster/pool.h"
#include "lurra/render/render.h"
#include "testing/pdf_builder.h"
#include "testing/sfnt_builder.h"
#include "lurra/interpret/font/program.h"
#include "platform/process.h"

namespace dovel_render::raster::pool {
namespace {

using namespace std::chrono_literals;

// Copies the string's bytes into one shared, read-only vector. The document builders below all
// return through it, so a test can give the same document to several pools and to a reference
// PageRenderer without building it again.
Bytes bytes_of(const std::string& s) { return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end()); }

// `count` pages of 20 x 20 points, each filling a square.
Bytes small_doc(std::size_t count) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    // Page i is object 10 + i, so two pages give "10 0 R 11 0 R ". Objects 1 to 4 are the catalog,
    // page tree, content and font, and a new shared object has to stay below 10.
    for (std::size_t i = 0; i < count; ++i) kids += std::to_string(10 + i) + " 0 R ";
    b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>");
    // The content holds text as well as the square, so the same small document serves both pixel
    // requests and text requests.
    b.stream(3, "", "0 g 0 0 5 5 re f BT /F 8 Tf 2 10 Td (ab) Tj ET");
    b.object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (std::size_t i = 0; i < count; ++i)
        b.object(static_cast<std::uint32_t>(10 + i),
                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 20 20] /Resources << /Font << /F 4 0 R >> >> "
                 "/Contents 3 0 R >>");
    return bytes_of(b.build());
}

// Pages whose content takes long to draw (many full-page fills), the
// first `slow` of `pages`; the others fill a square.
Bytes slow_doc(std::size_t pages, std::size_t slow, int fills = 1000) {
    std::string content;
    // Each repetition is a closed path over the whole 600 x 800 page, so the drawing time grows
    // with `fills` while the document keeps the same few objects.
    for (int i = 0; i < fills; ++i) content += "0.5 g 0 0 m 600 0 l 600 800 l 0 800 l h f\n";
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (std::size_t i = 0; i < pages; ++i) kids += std::to_string(10 + i) + " 0 R ";
    b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    b.stream(3, "", content);
    b.stream(4, "", "0 g 0 0 5 5 re f");
    // Slow pages point at content 3 and the others at content 4. With slow_doc(30, 1) only page 0
    // is slow; with slow_doc(4, 4, 3000) every page is.
    for (std::size_t i = 0; i < pages; ++i)
        b.object(static_cast<std::uint32_t>(10 + i), "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents " +
                                                          std::string(i < slow ? "3" : "4") + " 0 R >>");
    return bytes_of(b.build());
}

// `count` pages drawing one 8 x 8 grey picture (a gradient) each, the
// picture scaled alike on every page; or, with `distinct`, page i's own
// copy of it (a different object) on every page.
Bytes pictured_doc(std::size_t count, bool distinct = false) {
    std::string samples;
    // 64 samples of one byte make the 8 x 8 picture at 8 bits per component. The last value is 63
    // * 4 = 252, so the gradient never wraps within a byte.
    for (int i = 0; i < 64; ++i) samples.push_back(static_cast<char>(i * 4));
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (std::size_t i = 0; i < count; ++i) kids += std::to_string(100 + i) + " 0 R ";
    b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>");
    b.stream(3, "", "q 16 0 0 16 2 2 cm /Im Do Q");
    const std::string image = "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray "
                              "/BitsPerComponent 8";
    for (std::size_t i = 0; i < count; ++i) {
        // Pictures are numbered from 10 and pages from 100, so at most 90 distinct pictures fit
        // before the numbers would collide. Without `distinct`, every page names object 10.
        const std::uint32_t im = distinct ? static_cast<std::uint32_t>(10 + i) : 10u;
        // The shared picture is written once, with page 0. Distinct copies carry the same samples,
        // so only their object numbers and /Name entries tell them apart.
        if (distinct || i == 0) b.stream(im, image + " /Name /I" + std::to_string(i), samples);
        b.object(static_cast<std::uint32_t>(100 + i),
                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 20 20] /Resources << /XObject << /Im " +
                     std::to_string(im) + " 0 R >> >> /Contents 3 0 R >>");
    }
    return bytes_of(b.build());
}

// Builds a pixel request with the other fields at their defaults. Page numbers count from zero
// here, while the pool's error texts count from one: page 4 is reported as "page 5".
RenderRequest pixels(std::uint64_t page, float scale = 1) {
    RenderRequest r;
    r.page = page;
    r.scale = scale;
    return r;
}

// Threads of this process whose name starts with "dovel-render-".
std::size_t render_threads() {
    std::size_t n = 0;
    std::error_code ec;
    // With the error code, a directory that cannot be opened gives an empty range, and the count
    // is then 0.
    for (const auto& t : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(t.path() / "comm");
        std::string name;
        std::getline(in, name);
        // Linux keeps 15 characters of a thread name. The prefix takes 13 of them, so it survives
        // even when a longer name is cut. A thread that ends before its name is read leaves an
        // empty string and is not counted.
        if (name.starts_with("dovel-render-")) ++n;
    }
    return n;
}

// Waits (at most three minutes) until `done` holds; false if it never did.
template <class F>
bool eventually(F done) {
    // 18000 steps of 10 ms make the three minutes. `done` runs many times on the caller's thread,
    // so a condition that reads pool state has to take the lock itself on each call.
    for (int i = 0; i < 18000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

// Every result of `count` requests, taken as they come (at most a minute).
std::vector<RenderedPage> take_all(RenderPool& pool, std::size_t count) {
    std::vector<RenderedPage> out;
    for (int i = 0; i < 600 && out.size() < count; ++i)
        while (out.size() < count) {
            auto r = pool.take(100ms);
            // Only an empty take uses up one of the 600 outer rounds; results that keep coming are
            // drained by the inner loop at no cost. The minute is therefore 600 waits of 100 ms
            // without a result.
            if (!r) break;
            out.push_back(std::move(*r));
        }
    return out;
}

// Makes a result by hand so that the queue can be tested without rendering. Each slot is a
// four-byte pixel, so `pixel_slots` sets the weight: 1000 slots add at least 4000 bytes.
RenderedPage small_result(const RenderRequest& r, std::size_t pixel_slots = 0) {
    RenderedPage p;
    p.request = r;
    p.pixels.data.resize(pixel_slots);
    return p;
}

// --- queue state ------------------------------------------------------------

TEST(RenderQueueState, RetryAndInsertKeepDescendingOrder) {
    // Pending is kept by descending order value and workers take from its back, so the smallest
    // value is served first. In "middle", the values 9, 5, 1 receive a 4 between 5 and 1. In
    // "equal values", page 7 lands in front of page 2, which means it is served after it.
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> pending;  // (page, order), descending
        std::vector<std::pair<std::uint64_t, std::uint64_t>> wanted_extra;
        std::uint64_t page;  // the retried request (order from `wanted_extra` or absent)
        bool closed;
        std::vector<std::uint64_t> want_pages;  // pending pages afterwards
    };
    const Case cases[] = {
        {"middle", {{1, 9}, {2, 5}, {3, 1}}, {{7, 4}}, 7, false, {1, 2, 7, 3}},
        {"equal values stay behind it", {{1, 9}, {2, 4}, {3, 1}}, {{7, 4}}, 7, false, {1, 7, 2, 3}},
        {"first of all", {{1, 9}, {2, 4}}, {{7, 0}}, 7, false, {1, 2, 7}},
        {"last of all", {{1, 9}, {2, 4}}, {{7, 20}}, 7, false, {7, 1, 2}},
        {"already pending", {{1, 9}, {2, 4}}, {}, 2, false, {1, 2}},
        {"not wanted", {{1, 9}, {2, 4}}, {}, 7, false, {1, 2}},
        {"closed", {{1, 9}}, {{7, 4}}, 7, true, {1}},
        {"into an empty list", {}, {{7, 4}}, 7, false, {7}},
    };
    for (const auto& c : cases) {
        State s;
        for (auto [page, order] : c.pending) {
            // The pending list holds only requests; their order values live in `wanted`. Both must
            // be filled for the insertion to find its place.
            s.wanted[pixels(page)] = order;
            s.pending.push_back(pixels(page));
        }
        for (auto [page, order] : c.wanted_extra) s.wanted[pixels(page)] = order;
        s.closed = c.closed;
        // A retry concerns a request that a worker has taken, so it starts in flight. It has to
        // leave that set in every case, even when the queue is closed or nobody wants the request
        // any more.
        s.in_flight.insert(pixels(c.page));
        s.retry(pixels(c.page));
        std::vector<std::uint64_t> got;
        for (const auto& r : s.pending) got.push_back(r.page);
        EXPECT_EQ(got, c.want_pages) << c.name;
        EXPECT_FALSE(s.in_flight.contains(pixels(c.page))) << c.name;
    }
}

TEST(RenderQueueState, KeysCompareEveryField) {
    RenderRequest a = pixels(3, 1.5f);
    RenderRequest b = a;
    KeyHash h;
    EXPECT_EQ(h(a), h(b));
    // The neighbouring float is the smallest possible difference, which shows that scales are
    // compared exactly and not within a tolerance.
    b.scale = std::nextafter(1.5f, 2.0f);
    EXPECT_FALSE(a == b);
    State s;
    s.wanted[a] = 1;
    EXPECT_FALSE(s.wanted.contains(b));
    RenderRequest text = a;
    text.text_only = true;
    EXPECT_FALSE(s.wanted.contains(text));
    // These two differ in one number of the fit box alone, so the key has to look inside the
    // optional box and not merely at whether it is set.
    RenderRequest fit = a, fit2 = a;
    fit.fit = RenderRequest::Fit{0, 0, 10, 10};
    fit2.fit = RenderRequest::Fit{0, 0, 10, 11};
    s.wanted[fit] = 2;
    EXPECT_FALSE(s.wanted.contains(fit2));
    EXPECT_EQ(s.order_of(fit), 2u);
    // A request that is not wanted gets the largest possible order value. In a descending list
    // that places it at the front, where it would be served last.
    EXPECT_EQ(s.order_of(fit2), std::numeric_limits<std::uint64_t>::max());
}

TEST(RenderQueueState, WeightCountsAllocations) {
    RenderedPage empty;
    EXPECT_EQ(weight(empty), sizeof(RenderedPage));
    RenderedPage px = small_result(pixels(0), 1000);
    // Weight follows the capacity of a buffer and not its size, because the limit concerns memory
    // really allocated. The expectations read the capacity back, since the library may reserve
    // more than was asked for.
    EXPECT_EQ(weight(px), sizeof(RenderedPage) + 4 * px.pixels.data.capacity());
    RenderedPage err;
    err.error = std::string(100, 'x');
    EXPECT_EQ(weight(err), sizeof(RenderedPage) + err.error->capacity());
    auto t = std::make_shared<text::PageText>();
    // Forty characters are too long for the usual in-object string buffer, so this glyph owns an
    // allocation of its own, which the sum below has to include.
    t->glyphs.push_back({std::string(40, 'g'), {}});
    t->lines = {0};
    t->space_before = {0};
    RenderedPage tx;
    tx.text = t;
    // The text's weight adds up the result, the PageText object, the three arrays by capacity and
    // the glyph's own string. A new allocating member in the text type would need a term here and
    // in weight().
    EXPECT_EQ(weight(tx), sizeof(RenderedPage) + sizeof(text::PageText) +
                              sizeof(text::TextGlyph) * t->glyphs.capacity() + 4 * t->lines.capacity() +
                              t->space_before.capacity() + t->glyphs[0].text.capacity());
}

TEST(RenderQueue, CancelObsoleteAndSendsByState) {
    // cancel_obsolete: wanted and open is current; otherwise obsolete and
    // out of in_flight.
    {
        WorkQueue q;
        q.state.wanted[pixels(1)] = 0;
        // Page 1 is in flight and wanted; page 2 is in flight after its request has gone. Only the
        // second may be cancelled while the queue is open.
        q.state.in_flight = {pixels(1), pixels(2)};
        EXPECT_FALSE(q.cancel_obsolete(pixels(1)));
        EXPECT_TRUE(q.state.in_flight.contains(pixels(1)));
        EXPECT_TRUE(q.cancel_obsolete(pixels(2)));
        EXPECT_FALSE(q.state.in_flight.contains(pixels(2)));
        // Closing makes even a wanted request obsolete, so a worker that checks after the pool was
        // dropped gives up its page.
        q.state.closed = true;
        EXPECT_TRUE(q.cancel_obsolete(pixels(1)));
        EXPECT_TRUE(q.state.in_flight.empty());
    }
    struct Case {
        // `want_closed` is the return value of the send. It is true only for the closed queue; a
        // dropped or requeued result returns false, so a worker can tell the end of the pool from
        // a result that merely was not delivered.
        const char* name;
        bool closed, wanted, token;
        bool want_closed;
        std::size_t want_completed, want_pending;
    };
    const Case cases[] = {
        {"closed", true, true, true, true, 0, 0},
        {"not wanted", false, false, true, false, 0, 0},
        {"false token goes back to pending", false, true, false, false, 0, 1},
        {"delivered", false, true, true, false, 1, 0},
    };
    for (const auto& c : cases) {
        WorkQueue q;
        const auto r = pixels(4);
        if (c.wanted) q.state.wanted[r] = 3;
        q.state.wanted[pixels(99)] = 9;  // never empty
        q.state.in_flight.insert(r);
        q.state.closed = c.closed;
        // The change marker is read beforehand because waiting threads are woken through it. A
        // delivered or requeued result must move it, or a taker or an idle worker would sleep on.
        const auto before = q.changed;
        auto page = small_result(r, 10);
        // The weight is measured before the page is moved into the queue, since the moved-from
        // page no longer owns its pixels.
        const auto w = weight(page);
        // The first token is true in every case, so the row with a false token shows that one
        // false token among several is enough to reject the result.
        EXPECT_EQ(q.send_valid_with_tokens(std::move(page), {make_flag(true), make_flag(c.token)}), c.want_closed)
            << c.name;
        EXPECT_EQ(q.state.completed.size(), c.want_completed) << c.name;
        EXPECT_EQ(q.state.pending.size(), c.want_pending) << c.name;
        EXPECT_FALSE(q.state.in_flight.contains(r)) << c.name;
        // The held weight may grow only together with `completed`. A result that is refused or
        // sent back must leave it at zero.
        EXPECT_EQ(q.state.held_bytes, c.want_completed ? w : 0) << c.name;
        if (c.want_completed || c.want_pending) { EXPECT_NE(q.changed, before) << c.name; }
    }
}

// A sender whose result does not fit waits until a result is taken.
void expect_waits_for_room(WorkQueue& q, RenderedPage extra, std::size_t held_before) {
    // Copied before the thread starts, because the lambda moves `extra` away and the last check
    // still needs its request.
    const RenderRequest key = extra.request;
    std::atomic<bool> sent{false};
    std::thread t([&] {
        q.send_valid_with_tokens(std::move(extra), {});
        sent = true;
    });
    std::this_thread::sleep_for(150ms);  // several room-wait steps
    EXPECT_FALSE(sent.load());
    {
        std::lock_guard lock(q.mutex);
        EXPECT_EQ(q.state.completed.size(), held_before);
        // This does by hand what a taker does: lower the weight, remove the result and announce
        // the change, all under the lock. Leaving out the weight would keep the sender waiting in
        // the tests that reach the byte limit.
        q.state.held_bytes -= q.state.completed.front().weight;
        q.state.completed.pop_front();
        q.changed_locked();
    }
    t.join();
    EXPECT_TRUE(sent.load());
    // After the join the sender has returned, so its result must stand at the back, behind those
    // that were held before.
    std::lock_guard lock(q.mutex);
    EXPECT_EQ(q.state.completed.back().page.request, key);
}

TEST(RenderQueue, AThirtyThirdResultWaitsForRoom) {
    WorkQueue q;
    // All 33 requests are wanted from the start, so the last result is held back by the count
    // limit and not dropped as unwanted.
    for (std::uint64_t i = 0; i < 33; ++i) q.state.wanted[pixels(i)] = i;
    for (std::uint64_t i = 0; i < 32; ++i) EXPECT_FALSE(q.send_valid_with_tokens(small_result(pixels(i)), {}));
    EXPECT_EQ(q.state.completed.size(), MAX_HELD_RESULTS);
    // With the limit reached, workers are also kept from taking new requests; otherwise they would
    // draw pages that nobody has room to hold.
    EXPECT_FALSE(q.state.may_take());
    expect_waits_for_room(q, small_result(pixels(32)), 32);
    // One result was removed and the waiting one came in: 32 - 1 + 1 = 32.
    EXPECT_EQ(q.state.completed.size(), 32u);
}

TEST(RenderQueue, FirstResultFitsWhateverItsWeightASecondPastTheLimitWaits) {
    WorkQueue q;
    for (std::uint64_t i = 0; i < 3; ++i) q.state.wanted[pixels(i)] = i;
    // 40 MiB of pixels: more than the limit, taken as the only held result.
    EXPECT_FALSE(q.send_valid_with_tokens(small_result(pixels(0), 10'485'760), {}));
    EXPECT_EQ(q.state.completed.size(), 1u);
    EXPECT_GT(q.state.held_bytes, MAX_HELD_BYTES);
    EXPECT_FALSE(q.state.may_take());
    // The extra result is tiny, and the count is only 1 of 32, so nothing but the weight can make
    // it wait.
    expect_waits_for_room(q, small_result(pixels(1), 10), 1);
    // Just below the limit together with a small one: both held.
    WorkQueue q2;
    for (std::uint64_t i = 0; i < 3; ++i) q2.state.wanted[pixels(i)] = i;
    auto a = small_result(pixels(0), 1000);
    const auto wa = weight(a);
    auto b = small_result(pixels(1), 0);
    // What is left after the first result and the second one's fixed size, divided by the four
    // bytes of a slot and rounded down, is the largest pixel count that still fits.
    const std::size_t slots = (MAX_HELD_BYTES - wa - sizeof(RenderedPage)) / 4;
    b.pixels.data.resize(slots);
    // Weight counts capacity, so spare capacity would push this result over the limit that it is
    // meant to stay just under.
    b.pixels.data.shrink_to_fit();
    ASSERT_LE(wa + weight(b), MAX_HELD_BYTES);
    q2.send_valid_with_tokens(std::move(a), {});
    q2.send_valid_with_tokens(std::move(b), {});
    EXPECT_EQ(q2.state.completed.size(), 2u);
    // Only the remainder of the division stays unused, 0 to 3 bytes. The next result weighs at
    // least 40 bytes of pixels plus its fixed size, so it has to wait.
    EXPECT_EQ(q2.state.held_bytes, MAX_HELD_BYTES - (MAX_HELD_BYTES - wa - sizeof(RenderedPage)) % 4);
    expect_waits_for_room(q2, small_result(pixels(2), 10), 2);
}

TEST(RenderParser, RetireStates) {
    struct Case {
        ParserStage from, to;
    };
    // Retiring before a document is ready leads to RetiredEarly and retiring a ready one to
    // Retired. Both are final: a second retire keeps the stage and does not turn one into the
    // other.
    const Case cases[] = {
        {ParserStage::Idle, ParserStage::RetiredEarly},   {ParserStage::Parsing, ParserStage::RetiredEarly},
        {ParserStage::Ready, ParserStage::Retired},       {ParserStage::Retired, ParserStage::Retired},
        {ParserStage::RetiredEarly, ParserStage::RetiredEarly},
    };
    for (const auto& c : cases) {
        PoolParser p;
        p.stage = c.from;
        if (c.from == ParserStage::Ready) p.document = open_or_null(small_doc(1), nullptr);
        // The weak pointer does not keep the document alive, so it shows whether retire() let go
        // of the last reference. Only the Ready row has a document; in the others the pointer is
        // empty from the start.
        std::weak_ptr<const lurra_syntax::pdf::Pdf> held = p.document;
        const auto before = p.changed;
        p.retire();
        EXPECT_EQ(p.stage, c.to) << static_cast<int>(c.from);
        EXPECT_FALSE(p.valid->load());
        EXPECT_EQ(p.document, nullptr);
        EXPECT_TRUE(held.expired());  // the shared document is released
        // The marker moves in every row, even when the stage stays the same.
        EXPECT_NE(p.changed, before);
    }
}

// --- the pool ---------------------------------------------------------------

TEST(RenderPoolWorkers, StartWithTheFirstRequestOnly) {
    // Pools dropped by earlier tests leave without waiting for their workers, so some may still be
    // ending. The exact counts below need a process without any.
    ASSERT_TRUE(eventually([] { return render_threads() == 0; }));
    const auto doc = small_doc(3);
    {
        std::vector<RenderPool> pools;
        // Started eagerly, these pools would make 100 * 7 = 700 threads; the next check expects
        // none.
        for (int i = 0; i < 100; ++i) pools.push_back(RenderPool::with_mode(doc, 7, RenderConfig{}, RenderPool::Mode::Working));
        EXPECT_EQ(render_threads(), 0u);
        for (const auto& p : pools) {
            EXPECT_EQ(p.workers(), 0u);
            EXPECT_EQ(p.planned_workers(), 7u);
            EXPECT_FALSE(p.renders_inline());  // no renderer either
        }
        ASSERT_TRUE(pools[37].submit(pixels(1), 0));
        // Checked without waiting: by the time submit returns, all seven threads have to exist and
        // carry their names.
        EXPECT_EQ(render_threads(), 7u);
        EXPECT_EQ(pools[37].workers(), 7u);
        for (std::size_t i = 0; i < pools.size(); ++i)
            if (i != 37) { EXPECT_EQ(pools[i].workers(), 0u); }
        auto r = take_all(pools[37], 1);
        ASSERT_EQ(r.size(), 1u);
        // The message is evaluated only when the check fails, which is when an error is present,
        // so the empty optional is not dereferenced on success. The other tests rely on the same
        // thing.
        EXPECT_FALSE(r[0].error) << *r[0].error;
        EXPECT_EQ(r[0].width, 20u);
        // The workers outlive the request that started them and stay for the next one until the
        // pool is dropped.
        EXPECT_EQ(render_threads(), 7u);
    }
    EXPECT_TRUE(eventually([] { return render_threads() == 0; }));  // they end after the drop
}

// Exits 0 when the heap is set for render workers by a working pool's first
// request, and neither by building pools nor by an idle pool's requests.
[[noreturn]] void heap_set_by_first_worker() {
    using dovel_platform::process::heap_prepared_for_render_workers;
    const auto doc = small_doc(1);
    auto idle = RenderPool::with_mode(doc, 3, RenderConfig{}, RenderPool::Mode::Idle);
    auto working = RenderPool::with_mode(doc, 3, RenderConfig{}, RenderPool::Mode::Working);
    // The idle pool goes first because the heap setting belongs to the whole process: after the
    // working pool's request it could no longer be shown that the idle one leaves it alone. The
    // exit codes 2, 3 and 4 name the step that failed.
    if (!idle.submit(pixels(0), 0) || !idle.take(0ms) || heap_prepared_for_render_workers()) _exit(2);
    if (!working.submit(pixels(0), 0) || !heap_prepared_for_render_workers()) _exit(3);
    // _exit ends the process without running destructors or exit handlers, so live workers play no
    // part in the exit code.
    _exit(take_all(working, 1).size() == 1 ? 0 : 4);
}

TEST(RenderPoolWorkers, TheFirstWorkersSetTheHeapForRenderWorkers) {
    // In this style the death test runs the binary anew for the child. The child therefore starts
    // without the heap setting and the threads that earlier tests left in this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(heap_set_by_first_worker(), testing::ExitedWithCode(0), "");
}

TEST(RenderPoolWorkers, CountsAndInlinePools) {
    const auto doc = small_doc(2);
    // A request for zero workers is raised to one, so a working pool always has somebody to
    // render.
    auto zero = RenderPool::with_mode(doc, 0, RenderConfig{}, RenderPool::Mode::Working);
    EXPECT_EQ(zero.planned_workers(), 1u);
    ASSERT_TRUE(zero.submit(pixels(0), 0));
    EXPECT_EQ(zero.workers(), 1u);
    EXPECT_FALSE(zero.renders_inline());

    // The idle pool renders on the caller's thread, in order.
    auto idle = RenderPool::with_mode(doc, 5, RenderConfig{}, RenderPool::Mode::Idle);
    // An idle pool plans no threads, whatever count it was given; here 5 becomes 0. Its inline
    // renderer appears only with the first request, as the checks before and after the submits
    // show.
    EXPECT_EQ(idle.planned_workers(), 0u);
    EXPECT_FALSE(idle.renders_inline());
    // Page 1 is submitted first but with the larger order value, so the takes below must return
    // page 0 before it.
    ASSERT_TRUE(idle.submit(pixels(1), 1));
    ASSERT_TRUE(idle.submit(pixels(0), 0));
    EXPECT_EQ(idle.workers(), 0u);
    EXPECT_TRUE(idle.renders_inline());
    auto a = idle.take(0ms);
    auto b = idle.take(0ms);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->request.page, 0u);
    EXPECT_EQ(b->request.page, 1u);
    EXPECT_EQ(*a->error, "the document could not be parsed");  // an idle pool holds empty bytes
    EXPECT_FALSE(idle.take(0ms));
}

TEST(RenderPoolWorkers, ThreadsThatCannotStartLeaveTheRestOrAnInlineRenderer) {
    // The injected failure is global to the process. The destructor clears it even when an ASSERT
    // leaves the test early, so later tests can start threads again.
    struct Restore {
        ~Restore() { inject_spawn_failure(std::nullopt); }
    } restore;
    const auto doc = small_doc(2);
    struct Case {
        // `fail_from` is the index of the first thread that cannot start. Of three planned
        // threads, 1 leaves thread 0 running and 2 leaves threads 0 and 1; with 0 none runs and
        // the pool has to render inline.
        unsigned fail_from, want_running;
        bool want_inline;
    };
    const Case cases[] = {{0, 0, true}, {1, 1, false}, {2, 2, false}};
    for (const auto& c : cases) {
        inject_spawn_failure(c.fail_from);
        auto pool = RenderPool::with_mode(doc, 3, RenderConfig{}, RenderPool::Mode::Working);
        ASSERT_TRUE(pool.submit(pixels(1), 0));
        // The failure can be lifted right after submit, because the first request is the moment at
        // which the threads are started.
        inject_spawn_failure(std::nullopt);
        EXPECT_EQ(pool.workers(), c.want_running) << c.fail_from;
        EXPECT_EQ(pool.renders_inline(), c.want_inline) << c.fail_from;
        {
            std::lock_guard lock(pool.shared()->busy_mutex);
            EXPECT_EQ(pool.shared()->busy.size(), 3u);  // slots stay for failed starts
        }
        auto r = take_all(pool, 1);
        ASSERT_EQ(r.size(), 1u) << c.fail_from;
        EXPECT_FALSE(r[0].error) << *r[0].error;
        EXPECT_EQ(r[0].width, 20u);
    }
}

TEST(RenderPoolWorkers, EveryRequestIsAnsweredLikeThePageRenderer) {
    const auto doc = small_doc(12);
    // A single renderer on the same bytes gives the expected answers, so the test compares the
    // pool with it and needs no stored pictures.
    PageRenderer one(doc, RenderConfig{});
    auto pool = RenderPool::with_mode(doc, 4, RenderConfig{}, RenderPool::Mode::Working);
    std::vector<RenderRequest> asked;
    // The indices run from 0 to 12 in a document of 12 pages, so the last one is past the end.
    // With pixels and text for each index, 26 requests are made, and the missing page needs
    // answers too.
    for (std::uint64_t p = 0; p < 13; ++p) {  // page 13 does not exist
        asked.push_back(pixels(p, 2));
        asked.push_back(RenderRequest::text(p));
    }
    for (std::size_t i = 0; i < asked.size(); ++i) ASSERT_TRUE(pool.submit(asked[i], i));
    auto got = take_all(pool, asked.size());
    ASSERT_EQ(got.size(), asked.size());
    for (const auto& r : asked) {
        // Four workers finish in any order, so each answer is found by its whole request; the page
        // alone would match both its pixels and its text.
        auto it = std::find_if(got.begin(), got.end(), [&](const RenderedPage& g) { return g.request == r; });
        ASSERT_NE(it, got.end()) << r.page;
        const auto want = one.render(r);
        EXPECT_EQ(it->error, want.error) << r.page;
        EXPECT_EQ(it->pixels.data, want.pixels.data) << r.page;
        EXPECT_EQ(it->width, want.width);
        EXPECT_EQ(it->height, want.height);
        ASSERT_EQ(it->text == nullptr, want.text == nullptr) << r.page;
        if (want.text) {
            EXPECT_EQ(it->text->plain_text(), want.text->plain_text());
        }
    }
    EXPECT_FALSE(pool.take(0ms));
    std::lock_guard lock(pool.queue()->mutex);
    // Taking the last result must also clear the bookkeeping. A leftover entry or weight would
    // slowly use up the pool's limits.
    EXPECT_TRUE(pool.queue()->state.wanted.empty());
    EXPECT_EQ(pool.queue()->state.held_bytes, 0u);
}

TEST(RenderPoolWorkers, WorkersShareOneStoreOfDecodedPictures) {
    // (pages, distinct pictures, entries the pool's store ends with)
    struct Case {
        std::size_t pages;
        bool distinct;
        std::size_t entries;
    };
    // Sixteen pages with one picture must end with one entry, and six equal copies in objects of
    // their own with six: the store goes by object and does not merge equal samples.
    for (const Case c : {Case{16, false, 1}, Case{6, true, 6}}) {
        const auto doc = pictured_doc(c.pages, c.distinct);
        PageRenderer one(doc, RenderConfig{});
        auto pool = RenderPool::with_mode(doc, 4, RenderConfig{}, RenderPool::Mode::Working);
        for (std::uint64_t p = 0; p < c.pages; ++p) ASSERT_TRUE(pool.submit(pixels(p, 4), p));
        auto got = take_all(pool, c.pages);
        ASSERT_EQ(got.size(), c.pages);
        for (const auto& r : got) {
            const auto want = one.render(r.request);
            ASSERT_FALSE(want.error) << *want.error;
            EXPECT_EQ(r.error, want.error) << r.request.page;
            EXPECT_EQ(r.pixels.data, want.pixels.data) << r.request.page;
        }
        // The picture of every page was drawn: the pages are not blank.
        EXPECT_NE(got[0].pixels.data, dovel_render::pixels::PixelWords(got[0].pixels.data.size(), 0xffffffffu));
        ASSERT_TRUE(pool.shared()->images);
        EXPECT_EQ(pool.shared()->images->size(), c.entries) << c.pages << (c.distinct ? " distinct" : " shared");
        // More than one worker has to exist, or a private store of a single worker would pass the
        // entry check as well.
        EXPECT_GT(pool.workers(), 1u);
    }
}

// `count` pages of Helvetica text: "ab" on every page, or one letter of
// its own on each page.
Bytes lettered_doc(std::size_t count, bool distinct) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (std::size_t i = 0; i < count; ++i) kids += std::to_string(10 + i) + " 0 R ";
    b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>");
    b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (std::size_t i = 0; i < count; ++i) {
        // Page i shows the letter 'a' + i, so distinct documents stay within the alphabet up to 26
        // pages. The test below uses 12, from 'a' to 'l'.
        const std::string text = distinct ? std::string(1, static_cast<char>('a' + i)) : std::string("ab");
        b.stream(static_cast<std::uint32_t>(100 + i), "", "BT /F 14 Tf 2 6 Td (" + text + ") Tj ET");
        b.object(static_cast<std::uint32_t>(10 + i),
                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 30 30] /Resources << /Font << /F 3 0 R >> >> "
                 "/Contents " + std::to_string(100 + i) + " 0 R >>");
    }
    return bytes_of(b.build());
}

TEST(RenderPoolWorkers, WorkersShareOneMapOfGlyphOutlines) {
    // (pages, a letter of its own per page, outlines the pool's map ends with)
    struct Case {
        std::size_t pages;
        bool distinct;
        std::size_t outlines;
    };
    // "ab" on sixteen pages needs two outlines however often it is drawn; twelve pages with a
    // letter each need twelve. A higher count in the first row would mean that workers do not
    // share the map.
    for (const Case c : {Case{16, false, 2}, Case{12, true, 12}}) {
        const auto doc = lettered_doc(c.pages, c.distinct);
        PageRenderer one(doc, RenderConfig{});
        auto pool = RenderPool::with_mode(doc, 4, RenderConfig{}, RenderPool::Mode::Working);
        for (std::uint64_t p = 0; p < c.pages; ++p) ASSERT_TRUE(pool.submit(pixels(p, 3), p));
        auto got = take_all(pool, c.pages);
        ASSERT_EQ(got.size(), c.pages);
        for (const auto& r : got) {
            const auto want = one.render(r.request);
            ASSERT_FALSE(want.error) << *want.error;
            EXPECT_EQ(r.error, want.error) << r.request.page;
            EXPECT_EQ(r.pixels.data, want.pixels.data) << r.request.page;
            // Equal pixels alone would also hold if both renderers drew nothing, so each page must
            // differ from a blank one as well.
            EXPECT_NE(r.pixels.data, dovel_render::pixels::PixelWords(r.pixels.data.size(), 0xffffffffu))
                << "page " << r.request.page << " drew no glyph";
        }
        ASSERT_TRUE(pool.shared()->outlines);
        EXPECT_EQ(pool.shared()->outlines->size(), c.outlines) << c.pages << (c.distinct ? " distinct" : " shared");
        EXPECT_GT(pool.workers(), 1u);
    }
}

// `count` pages showing "AA" in an embedded TrueType font: one program for
// every page, or, with `distinct`, page i's own copy of it (another object).
Bytes embedded_font_doc(std::size_t count, bool distinct) {
    const auto program = dovel_testing::SfntBuilder()
                             .glyphs({{500, false}, {600, true}})
                             .cmap(3, 1, {{0x41, 1}})
                             .cmap0(1, 0, {{0x41, 1}})
                             .build();
    const std::string bytes(program.begin(), program.end());
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (std::size_t i = 0; i < count; ++i) kids += std::to_string(10 + i) + " 0 R ";
    b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>");
    b.stream(3, "", "BT /F 14 Tf 2 6 Td (AA) Tj ET");
    for (std::size_t i = 0; i < count; ++i) {
        const auto n = static_cast<std::uint32_t>(i);
        // Fonts start at 200 and font files at 300, clear of the pages from 10 up. With
        // `distinct`, page 3 uses font 203 and file 303; otherwise every page uses 200 and 300.
        const std::uint32_t font = distinct ? 200 + n : 200, file = distinct ? 300 + n : 300;
        if (distinct || i == 0) {
            b.object(font, "<< /Type /Font /Subtype /TrueType /BaseFont /Boxes /Encoding /WinAnsiEncoding "
                           "/FontDescriptor << /Type /FontDescriptor /FontName /Boxes /Flags 32 /FontFile2 " +
                               std::to_string(file) + " 0 R >> >>");
            b.stream(file, "", bytes);
        }
        b.object(10 + n, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 30 30] /Resources << /Font << /F " +
                             std::to_string(font) + " 0 R >> >> /Contents 3 0 R >>");
    }
    return bytes_of(b.build());
}

TEST(RenderPoolWorkers, WorkersShareOneStoreOfFontPrograms) {
    // (pages, a program of its own per page, programs the pool's store holds)
    struct Case {
        std::size_t pages;
        bool distinct;
        std::size_t programs;
    };
    // The eight distinct programs have identical bytes and still count as eight, so sharing
    // depends on the object that holds the program and not on its contents.
    for (const Case c : {Case{16, false, 1}, Case{8, true, 8}}) {
        const auto doc = embedded_font_doc(c.pages, c.distinct);
        PageRenderer one(doc, RenderConfig{});
        auto pool = RenderPool::with_mode(doc, 4, RenderConfig{}, RenderPool::Mode::Working);
        for (std::uint64_t p = 0; p < c.pages; ++p) ASSERT_TRUE(pool.submit(pixels(p, 3), p));
        auto got = take_all(pool, c.pages);
        ASSERT_EQ(got.size(), c.pages);
        for (const auto& r : got) {
            const auto want = one.render(r.request);
            ASSERT_FALSE(want.error) << *want.error;
            EXPECT_EQ(r.error, want.error) << r.request.page;
            EXPECT_EQ(r.pixels.data, want.pixels.data) << r.request.page;
            EXPECT_NE(r.pixels.data, dovel_render::pixels::PixelWords(r.pixels.data.size(), 0xffffffffu))
                << "page " << r.request.page << " drew no glyph";
        }
        ASSERT_TRUE(pool.shared()->programs);
        // Counted while the pool still exists, since the question is how many programs its workers
        // hold between them.
        EXPECT_EQ(pool.shared()->programs->live(), c.programs) << c.pages << (c.distinct ? " distinct" : " shared");
        EXPECT_GT(pool.workers(), 1u);
    }
}

TEST(RenderPoolWorkers, ACrashedPageIsSkippedLaterAndRetiresTheSharedParse) {
    struct Restore {
        ~Restore() { inject_render_fault(std::nullopt); }
    } restore;
    const auto doc = small_doc(8);
    auto pool = RenderPool::with_mode(doc, 3, RenderConfig{}, RenderPool::Mode::Working);
    // The shared parse first, on a page that renders.
    ASSERT_TRUE(pool.submit(pixels(0), 0));
    ASSERT_EQ(take_all(pool, 1).size(), 1u);
    inject_render_fault(4);
    ASSERT_TRUE(pool.submit(pixels(4), 0));
    auto crashed = take_all(pool, 1);
    ASSERT_EQ(crashed.size(), 1u);
    EXPECT_EQ(crashed[0].error, "page 5: the work needed more memory than the process may use");
    {
        std::lock_guard lock(pool.shared()->parser.mutex);
        EXPECT_EQ(pool.shared()->parser.stage, ParserStage::Retired);
    }
    // The injection is lifted before page 4 is asked for again, so its second failure can come
    // only from what the pool remembers.
    inject_render_fault(std::nullopt);
    // The same page and kind fails at once, the text of that page and the
    // other pages are still served (on documents of the workers' own).
    ASSERT_TRUE(pool.submit(pixels(4), 0));
    // The same page as text is a different kind of request, and a crash while drawing pixels must
    // not block it.
    ASSERT_TRUE(pool.submit(RenderRequest::text(4), 1));
    // Seven other pages, the repeated page 4 and its text make the nine results expected below.
    for (std::uint64_t p = 0; p < 8; ++p)
        if (p != 4) { ASSERT_TRUE(pool.submit(pixels(p), 2 + p)); }
    auto later = take_all(pool, 9);
    ASSERT_EQ(later.size(), 9u);
    for (const auto& r : later) {
        if (r.request == pixels(4)) {
            EXPECT_EQ(r.error, "page 5 was skipped earlier because rendering failed or took too long");
            // Zero elapsed time goes with an answer given from the list of crashed pages, without
            // trying to render again.
            EXPECT_EQ(r.elapsed_ms, 0u);
        } else {
            EXPECT_FALSE(r.error) << r.request.page << ": " << *r.error;
        }
    }
}

TEST(RenderPoolWorkers, AnswersAfterACrashAmongManyComeFromValidDocuments) {
    struct Restore {
        ~Restore() { inject_render_fault(std::nullopt); }
    } restore;
    const auto doc = small_doc(40);
    auto pool = RenderPool::with_mode(doc, 6, RenderConfig{}, RenderPool::Mode::Working);
    // Set before any request, so the crash happens while the other five workers may be using the
    // shared document. Results made from a document that was retired meanwhile must be drawn again
    // and not reported as errors.
    inject_render_fault(17, RenderFault::Internal);
    for (std::uint64_t p = 0; p < 40; ++p) ASSERT_TRUE(pool.submit(pixels(p), p));
    auto got = take_all(pool, 40);
    ASSERT_EQ(got.size(), 40u);
    for (const auto& r : got) {
        if (r.request.page == 17)
            EXPECT_EQ(r.error, "renderer crashed on page 18: an injected rasteriser fault");
        else
            EXPECT_FALSE(r.error) << r.request.page << ": " << *r.error;  // never "the shared parser was retired"
    }
}

TEST(RenderPoolWorkers, BytesThatDoNotOpenAnswerEveryRequest) {
    auto pool = RenderPool::with_mode(bytes_of("not a pdf at all"), 3, RenderConfig{}, RenderPool::Mode::Working);
    // Even numbers ask for pixels and odd ones for text. Both kinds need an answer, including
    // requests that arrive after the parse has already failed, or the caller would wait for them
    // in vain.
    for (std::uint64_t p = 0; p < 20; ++p) ASSERT_TRUE(pool.submit(p % 2 ? RenderRequest::text(p) : pixels(p), p));
    auto got = take_all(pool, 20);
    ASSERT_EQ(got.size(), 20u);
    for (const auto& r : got) EXPECT_EQ(r.error, "the document could not be parsed");
}

TEST(RenderPoolWorkers, TenThousandRequestsForOnePageGiveOneResult) {
    const auto doc = small_doc(2);
    auto pool = RenderPool::with_mode(doc, 7, RenderConfig{}, RenderPool::Mode::Working);
    // The same request comes back with order values running from 0 to 6, so a repeat may at most
    // move it in the queue. Nothing is taken until the last submit, so a result finished early
    // must not lead to a second one.
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(pool.submit(pixels(1), static_cast<std::uint64_t>(i % 7)));
    auto got = take_all(pool, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].error);
    // A second result would have to show up within this wait; the checks below then make sure that
    // none is still queued.
    EXPECT_FALSE(pool.take(200ms));
    std::lock_guard lock(pool.queue()->mutex);
    EXPECT_TRUE(pool.queue()->state.pending.empty());
    EXPECT_TRUE(pool.queue()->state.wanted.empty());
}

TEST(RenderPoolWorkers, WithdrawnRequestsAreNotDelivered) {
    // The only worker is busy with the slow first page while the others
    // are withdrawn.
    const auto doc = slow_doc(30, 1);
    // With a single worker the order of results is the order of taking, which the test needs in
    // order to compare positions with page numbers.
    auto pool = RenderPool::with_mode(doc, 1, RenderConfig{}, RenderPool::Mode::Working);
    for (std::uint64_t p = 0; p < 30; ++p) ASSERT_TRUE(pool.submit(pixels(p), p));
    // Pages 10 to 29 are withdrawn, so exactly pages 0 to 9 remain to be delivered.
    for (std::uint64_t p = 10; p < 30; ++p) pool.withdraw(pixels(p));
    auto got = take_all(pool, 10);
    ASSERT_EQ(got.size(), 10u);
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].request.page, i);  // in order
    EXPECT_FALSE(pool.take(300ms));
    std::lock_guard lock(pool.queue()->mutex);
    // Withdrawn requests must not stay behind as in flight, even if the worker had already picked
    // one up.
    EXPECT_TRUE(pool.queue()->state.in_flight.empty());
}

TEST(RenderPoolWorkers, ThirtyTwoHeldResultsStopIdleWorkers) {
    const auto doc = small_doc(40);
    auto pool = RenderPool::with_mode(doc, 2, RenderConfig{}, RenderPool::Mode::Working);
    // Text results of these small pages are light, so the count of 32 is reached long before the
    // weight limit.
    for (std::uint64_t p = 0; p < 40; ++p) ASSERT_TRUE(pool.submit(RenderRequest::text(p), p));
    auto& q = *pool.queue();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(q.mutex);
        return q.state.completed.size() == 32;
    }));
    // Gives a worker that ignored the limit time to take another request before the state is
    // checked.
    std::this_thread::sleep_for(100ms);
    {
        // A worker that took a request before the 32nd result arrived
        // waits with it; no other request is taken.
        std::lock_guard lock(q.mutex);
        EXPECT_EQ(q.state.completed.size(), 32u);
        EXPECT_LE(q.state.in_flight.size(), 1u);
        // 40 requests less 32 held results leave 8, either pending or with the one waiting worker;
        // none may be lost in between.
        EXPECT_EQ(q.state.pending.size() + q.state.in_flight.size(), 8u);
        // Pending is in descending order, so its front is page 39 and the pages below follow.
        for (std::size_t i = 0; i < q.state.pending.size(); ++i)
            EXPECT_EQ(q.state.pending[i].page, 39 - i);  // the last ones wait
    }
    auto got = take_all(pool, 40);  // taking makes room; the rest follow
    EXPECT_EQ(got.size(), 40u);
}

TEST(RenderPoolWorkers, PixelsStayWithinTheHeldWeightAndLeaveWithTheirResults) {
    // Pages of 800 x 800 pixels: 13 fit in the held weight, and each worker
    // may wait with one more.
    constexpr std::uint64_t kPages = 40;
    constexpr unsigned kWorkers = 2;
    constexpr std::uint64_t kCanvas = 800 * 800 * 4;
    // The mapped amount is counted for the whole process, so the test works with differences from
    // this value. `pixels::` names the namespace here: a name before `::` is not looked up as a
    // function, so the helper pixels() does not hide it.
    const std::size_t before = pixels::mapped_bytes();
    const auto doc = small_doc(kPages);
    {
        auto pool = RenderPool::with_mode(doc, kWorkers, RenderConfig{}, RenderPool::Mode::Working);
        // Twenty points at scale 40 give 800 pixels a side, so one page takes 800 * 800 * 4 =
        // 2,560,000 bytes.
        for (std::uint64_t p = 0; p < kPages; ++p) ASSERT_TRUE(pool.submit(pixels(p, 40), p));
        auto& q = *pool.queue();
        // Each held result costs its pixels plus the fixed size of a RenderedPage, and the
        // division rounds down to whole results.
        const std::size_t fit = MAX_HELD_BYTES / (kCanvas + sizeof(RenderedPage));
        ASSERT_TRUE(eventually([&] {
            std::lock_guard lock(q.mutex);
            // The steady state is a full queue with both workers holding a finished page that does
            // not fit. Waiting for both conditions keeps the memory bounds below from being
            // measured too early.
            return q.state.completed.size() == fit && q.state.in_flight.size() == kWorkers;
        }));
        std::this_thread::sleep_for(100ms);
        {
            std::lock_guard lock(q.mutex);
            EXPECT_EQ(q.state.completed.size(), fit);
            EXPECT_LE(q.state.held_bytes, MAX_HELD_BYTES);
            // Nothing but the held results and the waiting workers' pages
            // holds pixels.
            EXPECT_LE(pixels::mapped_bytes() - before, q.state.held_bytes + kWorkers * (kCanvas + 4096));
            EXPECT_GE(pixels::mapped_bytes() - before, fit * kCanvas);
        }
        auto got = take_all(pool, kPages);
        ASSERT_EQ(got.size(), kPages);
        for (const auto& r : got) EXPECT_EQ(r.pixels.data.size(), kCanvas / 4) << r.request.page;
        // The taken results own their pixels, so all 40 pages, 102,400,000 bytes, are still mapped
        // here. They go when `got` leaves the scope.
        EXPECT_GE(pixels::mapped_bytes() - before, kPages * kCanvas);
    }
    // Released with their results, whichever thread drew them.
    EXPECT_TRUE(eventually([&] { return pixels::mapped_bytes() == before; }));
}

TEST(RenderPoolWorkers, DropWhileEveryWorkerIsBusyDoesNotWait) {
    ASSERT_TRUE(eventually([] { return render_threads() == 0; }));
    // Four pages for four workers, each with 3000 full-page fills, so that all of them are still
    // drawing when the pool is dropped.
    const auto doc = slow_doc(4, 4, 3000);
    {
        auto pool = RenderPool::with_mode(doc, 4, RenderConfig{}, RenderPool::Mode::Working);
        for (std::uint64_t p = 0; p < 4; ++p) ASSERT_TRUE(pool.submit(pixels(p), p));
        // This handle keeps the shared state alive after the drop, so that the test can still look
        // at it; `queue` below does the same for the work queue.
        auto shared = pool.shared();
        ASSERT_TRUE(eventually([&] {
            std::lock_guard lock(shared->busy_mutex);
            // A slot counts as busy once it has an entry with a non-zero stage. Dropping before
            // that could find a worker between two requests, with nothing to interrupt.
            return std::all_of(shared->busy.begin(), shared->busy.end(),
                               [](const auto& b) { return b && b->stage != 0; });
        }));
        // The flags are collected before the drop through shared handles, so they stay readable
        // even after the workers have cleared their slots.
        std::vector<Flag> cancels, tokens;
        {
            std::lock_guard lock(shared->busy_mutex);
            for (const auto& b : shared->busy) {
                cancels.push_back(b->cancel);
                tokens.push_back(b->valid);
            }
        }
        auto queue = pool.queue();
        // Assigning an empty pool gives up the old one at this point, while the locals that watch
        // it are still in scope.
        pool = RenderPool();  // the drop
        EXPECT_GT(render_threads(), 0u);  // still drawing: nobody waited for them
        // The drop raises each worker's cancel flag and lowers its validity token, so a page in
        // progress is told to stop and its result no longer counts.
        for (const auto& c : cancels) EXPECT_TRUE(c->load());
        for (const auto& t : tokens) EXPECT_FALSE(t->load());
        std::lock_guard lock(queue->mutex);
        // Closing also empties both lists, so a worker that comes back finds nothing to take and
        // ends.
        EXPECT_TRUE(queue->state.closed);
        EXPECT_TRUE(queue->state.pending.empty());
        EXPECT_TRUE(queue->state.wanted.empty());
    }
    // The workers end by themselves once they notice the drop. Waiting here also keeps their
    // threads out of later counts.
    EXPECT_TRUE(eventually([] { return render_threads() == 0; }));
}

}  // namespace
}  // namespace dovel_render::raster::pool
