/*
 * Draws pages of one document on detached worker threads and hands them to the caller of `take`. A
 * request goes from `submit` into the pending list, to a worker, and back as a completed page with
 * validity tokens, which `take` checks before giving the page out. Workers begin by sharing one
 * parsed document; a crashed render retires it, and later openings are each worker's own. Threads
 * co-own the queue and shared state, so dropping the pool signals them without waiting. When no
 * thread was started, `take` draws the page itself.
 */
#include "render/raster/pool.h"

#include <pthread.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "crypt/random.h"
#include "lurra/interpret/cache.h"
#include "lurra/interpret/font/program.h"
#include "lurra/render/render.h"
#include "lurra/syntax/pdf.h"
#include "platform/process.h"

namespace dovel_render::raster::pool {

namespace {

using Clock = std::chrono::steady_clock;

// Compares with the maximum less `b`, so the test cannot wrap; a sum too large stays at the
// maximum instead of turning into a small weight.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The test divides before anything is multiplied; zero is let through first because it cannot be a
// divisor.
std::uint64_t mul_sat(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

// Each step can be undone (xor with a right shift, product with an odd constant), so two different
// inputs never give the same output.
std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    x ^= x >> 31;
    return x;
}

// Drawn once, on first use, and the same for the rest of the process; hashes made with it mean
// nothing outside this process.
const std::uint64_t& hash_key() {
    static const std::uint64_t key = dovel_crypt::random::seed64();
    return key;
}

// Workers with this number or a higher one fail to start; the maximum turns that off.
std::atomic<unsigned> g_spawn_failure_from{std::numeric_limits<unsigned>::max()};

}  // namespace

Flag make_flag(bool value) { return std::make_shared<std::atomic<bool>>(value); }

// `page` is 0-based and the message 1-based: page 0 reads "page 1 was skipped".
std::string skipped_message(std::uint64_t page) {
    return fmt::format("page {} was skipped earlier because rendering failed or took too long", page + 1);
}

// Has to agree with the equality of requests: the scale enters by its bits, and the window only
// when there is one.
std::size_t KeyHash::operator()(const RenderRequest& r) const {
    std::uint64_t h = mix(hash_key() ^ r.page);
    // One bit per switch, placed above the 32 scale bits so that the two cannot overlap: a printed
    // window request has 1 | 8 = 9.
    const std::uint64_t flags = (r.print ? 1u : 0u) | (r.text_only ? 2u : 0u) | (r.interpreter_flag ? 4u : 0u) |
                                (r.fit ? 8u : 0u);
    h = mix(h ^ (flags << 32 | std::bit_cast<std::uint32_t>(r.scale)));
    if (r.fit) {
        h = mix(h ^ (static_cast<std::uint64_t>(r.fit->x) << 32 | r.fit->y));
        h = mix(h ^ (static_cast<std::uint64_t>(r.fit->width) << 32 | r.fit->height));
    }
    return static_cast<std::size_t>(h);
}

// Counts capacities, not sizes, since that is the memory a waiting page holds. A canvas of 1275 ×
// 1650 words adds 2,103,750 × 4 = 8,415,000 bytes.
std::uint64_t weight(const RenderedPage& page) {
    std::uint64_t w = sizeof(RenderedPage);
    w = add_sat(w, mul_sat(4, page.pixels.data.capacity()));
    if (page.error) w = add_sat(w, page.error->capacity());
    if (page.text) {
        const auto& t = *page.text;
        w = add_sat(w, sizeof(text::PageText));
        w = add_sat(w, mul_sat(sizeof(text::TextGlyph), t.glyphs.capacity()));
        // `sizeof` does not evaluate `lines[0]`, so an empty list is fine here.
        w = add_sat(w, mul_sat(sizeof(t.lines[0]), t.lines.capacity()));
        w = add_sat(w, mul_sat(sizeof(t.space_before[0]), t.space_before.capacity()));
        for (const auto& g : t.glyphs) w = add_sat(w, g.text.capacity());
    }
    return w;
}

// --- the queue -------------------------------------------------------------

std::uint64_t State::order_of(const RenderRequest& request) const {
    // A request no longer wanted gets the largest order, which puts it last in line.
    const auto it = wanted.find(request);
    return it == wanted.end() ? std::numeric_limits<std::uint64_t>::max() : it->second;
}

// Keeps `pending` sorted from the highest order to the lowest, as requests are taken from the
// back. A new one goes in front of its equals and so is taken after them: with 9, 5, 5, 2 waiting,
// another 5 lands right behind the 9.
void State::insert_pending(const RenderRequest& request) {
    const std::uint64_t own = order_of(request);
    const auto at = std::partition_point(pending.begin(), pending.end(),
                                         [&](const RenderRequest& r) { return order_of(r) > own; });
    pending.insert(at, request);
}

// Called with the queue's mutex held. The in-flight mark goes in every case; the request is queued
// again only while it is wanted, the queue is open and it is not already pending.
void State::retry(const RenderRequest& request) {
    in_flight.erase(request);
    if (closed || wanted.empty() || !wanted.contains(request)) return;
    if (std::find(pending.begin(), pending.end(), request) != pending.end()) return;
    insert_pending(request);
}

// Looks only at what is held now, not at the page to come, so a finished page may still have to
// wait for room in `send_valid_with_tokens`.
bool State::may_take() const { return !closed && completed.size() < max_held && held_bytes < max_held_bytes; }

// Called with the mutex held. The counter lets a waiter tell a real change from a spurious
// wake-up.
void WorkQueue::changed_locked() {
    ++changed;
    cv.notify_all();
}

std::optional<RenderRequest> WorkQueue::take_request() {
    std::lock_guard lock(mutex);
    if (!state.may_take() || state.pending.empty()) return std::nullopt;
    RenderRequest r = state.pending.back();
    state.pending.pop_back();
    // Marked under the same lock that removed it, so a `submit` in between cannot queue it a
    // second time.
    state.in_flight.insert(r);
    return r;
}

// True tells the worker to drop the request, whose in-flight mark is then already gone; false
// leaves the mark in place.
bool WorkQueue::cancel_obsolete(const RenderRequest& request) {
    std::lock_guard lock(mutex);
    if (!state.closed && state.wanted.contains(request)) return false;
    state.in_flight.erase(request);
    return true;
}

// True only when the queue is closed, which tells the worker to end. False covers a page
// delivered, one no longer wanted and one queued again. All conditions are tested anew after each
// wait, as the lock was released meanwhile.
bool WorkQueue::send_valid_with_tokens(RenderedPage page, std::vector<Flag> tokens) {
    const std::uint64_t w = weight(page);
    const RenderRequest key = page.request;
    std::unique_lock lock(mutex);
    for (;;) {
        if (state.closed) {
            state.in_flight.erase(key);
            return true;
        }
        if (!state.wanted.contains(key)) {
            state.in_flight.erase(key);
            return false;
        }
        // A token gone false voids the page, which is then drawn again if still wanted.
        if (std::any_of(tokens.begin(), tokens.end(), [](const Flag& t) { return !t->load(); })) {
            state.retry(key);
            changed_locked();
            return false;
        }
        // A page heavier than the whole byte limit is let in when nothing else is held; otherwise
        // it would wait for ever.
        const bool room = state.completed.size() < state.max_held &&
                          (state.completed.empty() || add_sat(state.held_bytes, w) <= state.max_held_bytes);
        if (room) break;
        const std::uint32_t seen = changed;
        // The wait is bounded because a token can turn false without `changed` moving; the next
        // round then notices it.
        cv.wait_for(lock, ROOM_WAIT_STEP, [&] { return changed != seen; });
    }
    state.in_flight.erase(key);
    state.held_bytes = add_sat(state.held_bytes, w);
    state.completed.push_back(Completed{std::move(page), std::move(tokens), w});
    changed_locked();
    return false;
}

void WorkQueue::close() {
    std::deque<Completed> gone;
    std::vector<RenderRequest> pending;
    {
        std::lock_guard lock(mutex);
        state.closed = true;
        pending.swap(state.pending);
        // With nothing wanted, requests still being drawn count as obsolete at their worker's next
        // check.
        state.wanted.clear();
        gone.swap(state.completed);
        state.held_bytes = 0;
        changed_locked();
    }
    // The results are released outside the lock.
}

// --- the parser, busy slots and wake channels -------------------------------

void PoolParser::retire() {
    // Declared before the lock and so destroyed after it: if this is the last reference, the
    // document is freed with the mutex released.
    ParsedPdf released;
    std::lock_guard lock(mutex);
    // Also voids pages drawn from the shared document that are still waiting in the queue, since
    // they carry this flag as a token.
    valid->store(false);
    // Retired after it was ready, the parser makes workers open the bytes themselves; retired
    // before that, it gives them no document.
    stage = (stage == ParserStage::Ready || stage == ParserStage::Retired) ? ParserStage::Retired
                                                                           : ParserStage::RetiredEarly;
    released = std::move(document);
    document = nullptr;
    ++changed;
    cv.notify_all();
}

bool Shared::failed(const RenderRequest& request) {
    std::lock_guard lock(failures_mutex);
    // The key has no scale or window: one crash of a page's pixels refuses pixel requests for that
    // page at any size, while its text is still tried.
    return failures.contains({request.page, request.text_only});
}

// False when the worker has no slot. The clock restarts only when the stage changes, so `since`
// tells when the present stage began.
bool set_busy_stage(Shared& shared, unsigned worker, std::uint8_t stage) {
    std::lock_guard lock(shared.busy_mutex);
    if (worker >= shared.busy.size() || !shared.busy[worker]) return false;
    auto& b = *shared.busy[worker];
    if (b.stage != stage) {
        b.stage = stage;
        b.since = Clock::now();
    }
    return true;
}

void WakeChannel::wake() {
    // Keeps two callers from both draining and then both releasing, which would push the signal
    // past its capacity.
    std::lock_guard lock(sender_mutex);
    (void)signal.try_acquire();  // capacity 1: a pending signal stays one
    signal.release();
}

void WakeChannel::disconnect() {
    // Set before the wake, so that a receiver woken by it finds the flag.
    disconnected.store(true);
    wake();
}

// False means the channel is finished. A wake sent before the worker gets here stays pending, so a
// request submitted just after the worker found the queue empty is not missed.
bool WakeChannel::receive() {
    if (disconnected.load()) return false;
    signal.acquire();
    return !disconnected.load();
}

void inject_spawn_failure(std::optional<unsigned> from) {
    g_spawn_failure_from.store(from.value_or(std::numeric_limits<unsigned>::max()));
}

// --- the worker -------------------------------------------------------------

namespace {

// The cache is filled from `pdf` and is replaced together with it. `from_shared` is also set when
// the shared opening failed and `pdf` is null.
struct WorkerDoc {
    ParsedPdf pdf;  // null: no document
    std::unique_ptr<lurra::RenderCache> cache;
    bool from_shared = false;
};

void clear_busy(Shared& shared, unsigned n) {
    std::lock_guard lock(shared.busy_mutex);
    if (n < shared.busy.size()) shared.busy[n].reset();
}

// Step 8 of the worker: a document, or none when the wait was given up.
std::optional<WorkerDoc> get_document(unsigned n, const Bytes& bytes, const RenderConfig& config, Shared& shared,
                                      WakeChannel& wake, const Flag& cancel, const Flag& stop) {
    auto& parser = shared.parser;
    std::unique_lock lock(parser.mutex);
    WorkerDoc doc;
    switch (parser.stage) {
        case ParserStage::Idle: {
            // Set before unlocking, so that other workers wait for this opening instead of
            // starting their own.
            parser.stage = ParserStage::Parsing;
            lock.unlock();
            ParsedPdf pdf = open_or_null(file_data(bytes), config.password);
            lock.lock();
            // The parser may have been retired while the lock was released; the document is then
            // not published, and the validity check in `run_worker` turns this worker's copy away.
            if (parser.stage == ParserStage::Parsing) {
                parser.stage = ParserStage::Ready;
                parser.document = pdf;
            }
            ++parser.changed;
            parser.cv.notify_all();
            doc.pdf = std::move(pdf);
            doc.from_shared = true;
            break;
        }
        case ParserStage::Parsing:
        case ParserStage::Ready: {
            while (parser.stage == ParserStage::Parsing) {
                // Giving up makes the caller queue the request again.
                if (cancel->load() || stop->load() || wake.disconnected.load()) return std::nullopt;
                const std::uint32_t seen = parser.changed;
                // Bounded, because the flags tested above are set without notifying this condition
                // variable.
                parser.cv.wait_for(lock, PARSE_WAIT_STEP, [&] { return parser.changed != seen; });
            }
            if (parser.stage == ParserStage::Ready) {
                doc.pdf = parser.document;
                doc.from_shared = true;
            } else if (parser.stage == ParserStage::Retired) {
                lock.unlock();
                if (cancel->load() || stop->load()) return std::nullopt;
                // Opened without the lock, so other workers are not held up; `from_shared` stays
                // false, which spares this copy the checks on the shared parser.
                if (set_busy_stage(shared, n, 0)) doc.pdf = open_or_null(file_data(bytes), config.password);
            }
            break;
        }
        case ParserStage::Retired: {
            lock.unlock();
            if (cancel->load() || stop->load()) return std::nullopt;
            if (set_busy_stage(shared, n, 0)) doc.pdf = open_or_null(file_data(bytes), config.password);
            break;
        }
        case ParserStage::RetiredEarly: break;
    }
    // Each worker has its own cache object, but the three stores put into it below are common to
    // the whole pool.
    doc.cache = std::make_unique<lurra::RenderCache>();
    doc.cache->interpreter_cache.decoded_images = shared.images;
    doc.cache->interpreter_cache.programs = shared.programs;
    doc.cache->outline_cache = shared.outlines;
    return doc;
}

// Handles one request per round and keeps its document from round to round. It ends when its wake
// channel is disconnected, the queue is closed or its busy slot is gone.
void run_worker(unsigned n, const Bytes& bytes, const RenderConfig& config, Shared& shared, WakeChannel& wake,
                WorkQueue& queue, const Flag& stop) {
    auto warnings = std::make_shared<WarningList>();
    std::optional<WorkerDoc> doc;
    for (;;) {
        auto request = queue.take_request();
        if (!request) {
            // Nothing to take, or no room for results: sleeps until woken, then looks again.
            if (!wake.receive()) return;
            continue;
        }
        if (queue.cancel_obsolete(*request)) continue;
        const Flag cancel = make_flag(false);
        const Flag token = make_flag(true);
        const auto started = Clock::now();
        if (shared.failed(*request)) {
            RenderedPage page = finish(*request, started,
                                       std::unexpected(RenderFailure{skipped_message(request->page), false}), {});
            page.elapsed_ms = 0;
            // Without tokens nothing can void this refusal, so it is not queued again.
            if (queue.send_valid_with_tokens(std::move(page), {})) return;
            continue;
        }
        {
            std::lock_guard lock(shared.busy_mutex);
            if (n >= shared.busy.size()) return;
            // Makes `cancel` and `token` reachable for `drop`, which turns them from another
            // thread. The stage is 0 without a document, 1 with the shared one, 2 with the
            // worker's own.
            shared.busy[n] = Busy{*request, started, cancel, token,
                                  static_cast<std::uint8_t>(!doc ? 0 : doc->from_shared ? 1 : 2)};
        }
        if (queue.cancel_obsolete(*request)) {
            clear_busy(shared, n);
            continue;
        }
        if (!doc) doc = get_document(n, bytes, config, shared, wake, cancel, stop);
        if (!doc || cancel->load() || stop->load()) {
            clear_busy(shared, n);
            std::lock_guard lock(queue.mutex);
            queue.state.retry(*request);
            queue.changed_locked();
            continue;
        }
        // Opening or waiting for the document can take long, so the request is checked once more
        // before drawing.
        if (set_busy_stage(shared, n, doc->from_shared ? 1 : 2) && queue.cancel_obsolete(*request)) {
            clear_busy(shared, n);
            continue;
        }
        // The shared document was retired after this worker got it. The page sent here carries a
        // token that is already false, so it is never delivered: sending it only queues the
        // request again, and the worker then lets go of the document.
        if (doc->from_shared && !shared.parser.valid->load()) {
            clear_busy(shared, n);
            RenderedPage page = finish(*request, started,
                                       std::unexpected(RenderFailure{"the shared parser was retired", false}), {});
            if (queue.send_valid_with_tokens(std::move(page), {token, shared.parser.valid})) return;
            doc.reset();
            continue;
        }
        // Stands as the result when the bytes could not be opened.
        RenderOutcome outcome = std::unexpected(RenderFailure{"the document could not be parsed", false});
        if (doc->pdf) {
            (void)warnings->take();
            // The list was emptied just before, so the kinds taken after drawing belong to this
            // page alone.
            const auto settings = warning_settings(config.settings(), warnings);
            outcome = render_page(*doc->pdf, settings, config, *request, doc->cache.get());
        }
        auto kinds = warnings->take();
        {
            std::lock_guard lock(shared.busy_mutex);
            if (n >= shared.busy.size() || !shared.busy[n]) return;
            shared.busy[n].reset();
        }
        const bool crashed = !outcome && outcome.error().crashed;
        if (crashed) {
            // Done for a crash on a worker's own document as well. Recording the page makes later
            // requests for it fail at once instead of crashing again.
            shared.parser.retire();
            std::lock_guard lock(shared.failures_mutex);
            shared.failures.insert({request->page, request->text_only});
        }
        // A crash carries only its own token: `retire` has just turned the parser's flag false,
        // and with that flag the error would be queued again instead of reaching the caller.
        std::vector<Flag> tokens(!crashed && doc->from_shared ? 2 : 1);
        tokens[0] = token;
        if (tokens.size() == 2) tokens[1] = shared.parser.valid;
        if (queue.send_valid_with_tokens(finish(*request, started, std::move(outcome), std::move(kinds)),
                                         std::move(tokens)))
            return;
        // The next request gets a fresh document and cache.
        if (crashed || (doc->from_shared && !shared.parser.valid->load())) doc.reset();
    }
}

}  // namespace

void worker(unsigned n, Bytes bytes, RenderConfig config, std::shared_ptr<Shared> shared,
            std::shared_ptr<WakeChannel> wake, std::shared_ptr<WorkQueue> queue, Flag stop) {
    // An exception leaving a thread's entry function would end the whole process.
    try {
        run_worker(n, bytes, config, *shared, *wake, *queue, stop);
    } catch (...) {
        // Only an allocation failure of the worker's own records lands
        // here; the worker ends and leaves its request to the others.
    }
}

// --- the pool ---------------------------------------------------------------

struct RenderPool::Start {
    std::mutex senders_mutex;
    std::vector<std::shared_ptr<WakeChannel>> senders;
    std::mutex handles_mutex;
    std::vector<pthread_t> handles;
    // Raised once for each thread that was started.
    std::atomic<unsigned> running{0};
    std::mutex inline_mutex;
    std::unique_ptr<PageRenderer> inline_renderer;  // exactly when no worker thread runs
    // Mirrors `inline_renderer`, so `renders_inline` can answer without the mutex, which `take`
    // holds while a page is drawn.
    std::atomic<bool> inline_present{false};

    void wake_all() {
        std::lock_guard lock(senders_mutex);
        for (auto& s : senders) s->wake();
    }
};

namespace {

// Everything a thread needs, owned by it: a detached worker may outlive the pool that started it.
struct ThreadStart {
    unsigned n;
    Bytes bytes;
    RenderConfig config;
    std::shared_ptr<Shared> shared;
    std::shared_ptr<WakeChannel> wake;
    std::shared_ptr<WorkQueue> queue;
    Flag stop;
};

extern "C" void* worker_entry(void* arg) {
    std::unique_ptr<ThreadStart> s(static_cast<ThreadStart*>(arg));
    worker(s->n, std::move(s->bytes), std::move(s->config), std::move(s->shared), std::move(s->wake),
           std::move(s->queue), std::move(s->stop));
    return nullptr;
}

// Starts a detached thread named "dovel-render-<n>"; the system's error
// text when it cannot start.
std::expected<pthread_t, std::string> spawn(std::unique_ptr<ThreadStart> start) {
    // Copied first, because once the thread runs it may already have freed `start`.
    const unsigned n = start->n;
    if (n >= g_spawn_failure_from.load()) return std::unexpected(std::string(std::strerror(EAGAIN)));
    pthread_attr_t attr;
    if (const int e = pthread_attr_init(&attr); e != 0) return std::unexpected(std::string(std::strerror(e)));
    pthread_attr_setstacksize(&attr, WORKER_STACK_BYTES);
    pthread_t tid{};
    // `start` keeps ownership during the call, so a failed creation still frees it.
    const int e = pthread_create(&tid, &attr, worker_entry, start.get());
    pthread_attr_destroy(&attr);
    if (e != 0) return std::unexpected(std::string(std::strerror(e)));
    (void)start.release();  // the thread owns it now
    const std::string name = fmt::format("dovel-render-{}", n);
    // Linux allows 15 characters: the prefix takes 13, so numbers up to 99 fit, and with a longer
    // name the call fails and the thread goes unnamed. Comes before the detach, while `tid` is
    // valid even if the thread has ended.
    pthread_setname_np(tid, name.c_str());
    pthread_detach(tid);
    return tid;
}

}  // namespace

RenderPool::RenderPool()
: bytes_(std::make_shared<const std::vector<std::uint8_t>>()) {}

RenderPool::~RenderPool() { drop(); }

// Leaves the other pool without `start_`, so its destructor has nothing to stop.
RenderPool::RenderPool(RenderPool&&) noexcept = default;

RenderPool& RenderPool::operator=(RenderPool&& other) noexcept {
    if (this != &other) {
        // This pool's own workers are told to stop before the members that reach them are
        // replaced.
        drop();
        bytes_ = std::move(other.bytes_);
        config_ = std::move(other.config_);
        mode_ = other.mode_;
        requested_ = other.requested_;
        planned_ = other.planned_;
        queue_ = std::move(other.queue_);
        shared_ = std::move(other.shared_);
        start_ = std::move(other.start_);
    }
    return *this;
}

// Starts nothing yet. A working pool asked for 0 workers still plans 1, while `requested_` keeps
// the 0; any other mode plans none and keeps the empty bytes.
RenderPool RenderPool::with_mode(Bytes bytes, unsigned workers, RenderConfig config, Mode mode) {
    RenderPool pool;
    if (mode == Mode::Working && bytes) pool.bytes_ = std::move(bytes);
    pool.config_ = std::move(config);
    pool.mode_ = mode;
    pool.requested_ = mode == Mode::Working ? workers : 0;
    pool.planned_ = mode == Mode::Working ? std::max(workers, 1u) : 0;
    return pool;
}

// 0 until the first `submit`, which starts the pool.
unsigned RenderPool::workers() const { return start_ ? start_->running.load() : 0; }

bool RenderPool::renders_inline() const { return start_ && start_->inline_present.load(); }

void RenderPool::start() {
    // `start_` is tested and set without a lock, so a first `submit` must not run at the same time
    // as another call on the pool.
    if (start_) return;
    queue_ = std::make_shared<WorkQueue>();
    shared_ = std::make_shared<Shared>();
    shared_->queue = queue_;
    shared_->images = std::make_shared<lurra_interpret::cache::DecodedImageCache>();
    shared_->programs = std::make_shared<lurra_interpret::font::ProgramStore>();
    shared_->outlines = std::make_shared<lurra::OutlineMap>();
    start_ = std::make_unique<Start>();
    Start& st = *start_;
    // Before the first worker draws: what a worker's pages free goes back to
    // the system instead of staying in its heap.
    if (planned_ > 0) dovel_platform::process::prepare_heap_for_render_workers();
    {
        for (unsigned n = 0; n < planned_; ++n) {
            Flag stop = make_flag(false);
            {
                std::lock_guard busy(shared_->busy_mutex);
                // The slot has to exist before the thread does, as worker `n` ends when `busy` has
                // no entry `n`. A failed start leaves its slot empty, which keeps the later
                // numbers in step.
                shared_->busy.emplace_back();
                std::lock_guard flags(shared_->stop_mutex);
                shared_->stop_flags.push_back(stop);
            }
            auto wake = std::make_shared<WakeChannel>();
            auto r = spawn(std::make_unique<ThreadStart>(
                ThreadStart{n, bytes_, config_, shared_, wake, queue_, stop}));
            if (!r) {
                std::fprintf(stderr, "%s\n",
                             fmt::format("could not spawn render worker {}: {}", n, r.error()).c_str());
                // The pool goes on with the threads that did start.
                continue;
            }
            {
                std::lock_guard lock(st.senders_mutex);
                st.senders.push_back(std::move(wake));
            }
            std::lock_guard lock(st.handles_mutex);
            st.handles.push_back(*r);
            st.running.fetch_add(1);
        }
        // Reached when no thread was planned or none could start.
        if (st.running.load() == 0) {
            std::lock_guard lock(st.inline_mutex);
            st.inline_renderer = std::make_unique<PageRenderer>(file_data(bytes_), config_);
            st.inline_present.store(true);
        }
    }
}

bool RenderPool::submit(const RenderRequest& request, std::uint64_t order) {
    start();
    {
        std::lock_guard lock(queue_->mutex);
        auto& s = queue_->state;
        if (s.closed) return false;
        // Submitting a request again only replaces its order.
        s.wanted[request] = order;
        auto at = std::find(s.pending.begin(), s.pending.end(), request);
        // Taken out before it is inserted again: its order has just changed, and the search in
        // `insert_pending` relies on a sorted list.
        if (at != s.pending.end()) s.pending.erase(at);
        const bool held = std::any_of(s.completed.begin(), s.completed.end(),
                                      [&](const Completed& c) { return c.page.request == request; });
        // A page already finished or being drawn answers this submission too, so it is not drawn
        // twice.
        if (!held && !s.in_flight.contains(request)) s.insert_pending(request);
        queue_->changed_locked();
    }
    // After the queue's lock is released, since the woken workers need it at once.
    start_->wake_all();
    return true;
}

// Does not interrupt a worker: one drawing this page drops it at its next check. A page already
// completed still comes out of `take`.
void RenderPool::withdraw(const RenderRequest& request) {
    if (!queue_) return;
    std::lock_guard lock(queue_->mutex);
    auto& s = queue_->state;
    s.wanted.erase(request);
    auto at = std::find(s.pending.begin(), s.pending.end(), request);
    if (at != s.pending.end()) s.pending.erase(at);
    queue_->changed_locked();
}

std::optional<RenderedPage> RenderPool::take(std::chrono::milliseconds wait) {
    if (!start_ || !queue_) return std::nullopt;
    // `wait` has no effect here: the page is drawn on the calling thread, however long it takes.
    if (renders_inline()) {
        std::optional<RenderRequest> next;
        {
            std::lock_guard lock(queue_->mutex);
            auto& s = queue_->state;
            if (s.closed || s.pending.empty()) return std::nullopt;
            next = s.pending.back();
            s.pending.pop_back();
            s.wanted.erase(*next);
            queue_->changed_locked();
        }
        std::lock_guard lock(start_->inline_mutex);
        return start_->inline_renderer->render(*next);
    }
    // Fixed once, so rounds spent on voided pages do not lengthen the wait.
    const auto deadline = Clock::now() + wait;
    std::unique_lock lock(queue_->mutex);
    auto& s = queue_->state;
    for (;;) {
        bool retried = false;
        while (!s.completed.empty()) {
            Completed c = std::move(s.completed.front());
            s.completed.pop_front();
            // The sum may have saturated, so the subtraction is capped to keep it from wrapping
            // below zero.
            s.held_bytes -= std::min(s.held_bytes, c.weight);
            queue_->changed_locked();
            const bool valid =
                std::all_of(c.tokens.begin(), c.tokens.end(), [](const Flag& t) { return t->load(); });
            if (!valid) {
                // Drawn again rather than given out; the loop goes on to the next completed page.
                s.retry(c.page.request);
                retried = true;
                continue;
            }
            // From here on the same request, submitted again, is drawn anew.
            s.wanted.erase(c.page.request);
            const bool more = !s.pending.empty();
            lock.unlock();
            if (more) start_->wake_all();  // room again for idle workers
            return std::move(c.page);
        }
        if (s.closed) return std::nullopt;
        // Idle workers sleep on their own channels, not on the queue, so they have to be woken for
        // the requests queued again. The lock was released for that, hence the new look at the
        // queue.
        if (retried) {
            lock.unlock();
            start_->wake_all();
            lock.lock();
            continue;
        }
        // With a wait of zero this looks once and returns.
        if (queue_->cv.wait_until(lock, deadline, [&] { return !s.completed.empty() || s.closed; })) continue;
        return std::nullopt;
    }
}

void RenderPool::drop() {
    if (!start_) return;  // never asked: nothing was started
    {
        std::lock_guard lock(shared_->busy_mutex);
        for (auto& slot : shared_->busy)
            if (slot) {
                // The first flag stops a worker before it draws, the second voids a page it has
                // already drawn.
                slot->cancel->store(true);
                slot->valid->store(false);
            }
    }
    {
        std::lock_guard lock(shared_->stop_mutex);
        for (auto& f : shared_->stop_flags) f->store(true);
    }
    // Gives up only the pool's reference; workers still running keep theirs.
    shared_.reset();
    {
        std::lock_guard lock(start_->senders_mutex);
        // Sleeping workers wake, find the channel disconnected and end.
        for (auto& s : start_->senders) s->disconnect();
        start_->senders.clear();
    }
    // Releases workers waiting for room: they find the queue closed and end.
    queue_->close();
    queue_.reset();
    bytes_.reset();
    {
        std::lock_guard lock(start_->handles_mutex);
        start_->handles.clear();  // detached: nothing to wait for
    }
    start_.reset();
}

}  // namespace dovel_render::raster::pool
