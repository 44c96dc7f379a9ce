// The per-document render pool: worker threads "dovel-render-<n>" around one
// work queue, sharing one parse of the document until the first crash and
// one store of decoded images.
//
// The workers are started by the pool's first request (`submit`), not when
// the pool is built: a document that is open but never asked for a page
// holds no thread and no renderer. A pool whose threads could not start, and
// an idle pool, render on the caller's thread through a `PageRenderer` when
// a result is taken.
//
// Requests enter with an order value (smaller values are served first);
// results are taken oldest first. At most `MAX_HELD_RESULTS` results and
// `MAX_HELD_BYTES` of estimated weight wait in the queue: a worker with a
// further result waits for room, and idle workers take no new request.
//
// Dropping the pool never waits for a busy worker: it cancels and
// invalidates every busy job, stops and disconnects the workers, closes and
// empties the queue, and leaves the detached threads to end on their own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "render/raster.h"

namespace lurra_interpret::cache {
class DecodedImageCache;
}
namespace lurra_interpret::font {
class ProgramStore;
}
namespace lurra {
class OutlineMap;
}

namespace dovel_render::raster::pool {

// The document's bytes: a vector, or a mapping of the file.
using Bytes = dovel_cos::bytes::Buffer;
// A shared flag read without locks: cancel flags, validity tokens, stop
// flags and the parser's validity.
using Flag = std::shared_ptr<std::atomic<bool>>;
Flag make_flag(bool value);

// Count and weight limits of the results waiting in the queue.
inline constexpr std::size_t MAX_HELD_RESULTS = 32;
inline constexpr std::uint64_t MAX_HELD_BYTES = 33'554'432;
// Steps of a worker's waits: for room in the queue, and for another
// worker's parse of the document.
inline constexpr std::chrono::milliseconds ROOM_WAIT_STEP{25};
inline constexpr std::chrono::milliseconds PARSE_WAIT_STEP{50};
// Stack reserved for each worker thread.
inline constexpr std::size_t WORKER_STACK_BYTES = 2'097'152;

// The error of a request whose (page, kind) crashed earlier in this pool.
std::string skipped_message(std::uint64_t page);

// Hash of a request's identity (the fields `==` compares), keyed with a
// random value drawn once per process.
struct KeyHash {
    std::size_t operator()(const RenderRequest& r) const;
};

// The estimated memory a result holds: the record, 4 bytes per allocated
// pixel slot, the error text's allocation, and for a text the record, each
// allocated glyph slot, line-number and space-flag slot and each glyph's
// text allocation. Saturating.
std::uint64_t weight(const RenderedPage& page);

struct Completed {
    RenderedPage page;
    std::vector<Flag> tokens;
    std::uint64_t weight = 0;
};

struct State {
    std::vector<RenderRequest> pending;  // descending order values: the last is served first
    std::deque<Completed> completed;     // oldest first
    std::unordered_map<RenderRequest, std::uint64_t, KeyHash> wanted;  // order values
    std::unordered_set<RenderRequest, KeyHash> in_flight;
    std::uint64_t held_bytes = 0;
    bool closed = false;
    std::uint64_t max_held_bytes = MAX_HELD_BYTES;
    std::size_t max_held = MAX_HELD_RESULTS;

    // The order value of a request; a request not wanted counts as last.
    std::uint64_t order_of(const RenderRequest& request) const;
    // Inserts into `pending` before the first request whose order value is
    // not greater (equal values already pending are served first).
    void insert_pending(const RenderRequest& request);
    // Puts a taken request back: out of `in_flight`, and into `pending` when
    // the queue is open, the request still wanted and not already pending.
    void retry(const RenderRequest& request);
    // Whether a worker may take a new request now.
    bool may_take() const;
};

class WorkQueue {
public:
    std::mutex mutex;
    std::condition_variable cv;
    State state;             // under `mutex`
    std::uint32_t changed = 0;  // under `mutex`; moved with every change

    // Moves `changed` and wakes every waiter; `mutex` held by the caller.
    void changed_locked();

    // The next request for a worker (the last pending one), entered in
    // `in_flight`; none when the queue is closed, full or has none pending.
    std::optional<RenderRequest> take_request();
    // True when the request is no longer wanted or the queue closed; its
    // key then leaves `in_flight`.
    bool cancel_obsolete(const RenderRequest& request);
    // Delivers a result unless the request is unwanted (dropped) or a token
    // is false (the request is put back); waits in `ROOM_WAIT_STEP` steps
    // for room. True when the queue is closed: the worker stops.
    bool send_valid_with_tokens(RenderedPage page, std::vector<Flag> tokens);
    // Closes the queue: nothing is taken, rendered or delivered any more.
    void close();
};

enum class ParserStage : std::uint8_t { Idle, Parsing, Ready, Retired, RetiredEarly };

// The document parse shared by all workers until the first crash.
struct PoolParser {
    Flag valid = make_flag(true);  // false for ever once retired
    std::mutex mutex;
    std::condition_variable cv;
    ParserStage stage = ParserStage::Idle;  // under `mutex`
    ParsedPdf document;                     // under `mutex`; Ready only (null: the parse failed)
    std::uint32_t changed = 0;              // under `mutex`

    void retire();
};

// One worker's current request.
struct Busy {
    RenderRequest request;
    std::chrono::steady_clock::time_point since;
    Flag cancel;
    Flag valid;
    std::uint8_t stage = 0;  // 0 getting a document, 1 on the shared one, 2 on its own
};

struct Shared {
    std::shared_ptr<WorkQueue> queue;
    PoolParser parser;
    // The decoded images and masks of every worker: an image drawn on the
    // pages of several workers is decoded once and held once, within one
    // limit for the pool (the store locks its own map). Each worker keeps
    // the rest of its render cache to itself, its fonts among them.
    std::shared_ptr<lurra_interpret::cache::DecodedImageCache> images;
    // The decoded font programs of every worker: a program is held once
    // while any worker's font holds it; each worker reads its own faces
    // from the shared bytes.
    std::shared_ptr<lurra_interpret::font::ProgramStore> programs;
    // The glyph outlines of every worker, built once for the pool: the
    // workers draw one document under one configuration, so a glyph key
    // names the same outline on each of them.
    std::shared_ptr<lurra::OutlineMap> outlines;
    std::mutex busy_mutex;
    std::vector<std::optional<Busy>> busy;  // one slot per worker
    std::mutex failures_mutex;
    std::set<std::pair<std::uint64_t, bool>> failures;  // (page, text_only) that crashed
    std::mutex stop_mutex;
    std::vector<Flag> stop_flags;

    bool failed(const RenderRequest& request);
};

// Stores a busy worker's stage when it differs; false when the worker's
// slot is gone or empty.
bool set_busy_stage(Shared& shared, unsigned worker, std::uint8_t stage);

// A worker's wake-up channel of capacity 1: the pool signals it, the worker
// waits on it; disconnected when the pool drops its sender.
struct WakeChannel {
    std::binary_semaphore signal{0};
    std::atomic<bool> disconnected{false};
    std::mutex sender_mutex;  // serialises the senders' signals

    void wake();
    void disconnect();
    // Waits for a signal; false once disconnected.
    bool receive();
};

// The thread body of worker `n`.
void worker(unsigned n, Bytes bytes, RenderConfig config, std::shared_ptr<Shared> shared,
            std::shared_ptr<WakeChannel> wake, std::shared_ptr<WorkQueue> queue, Flag stop);

// Test hook: while set, starting worker threads fails from this worker
// number on, as when the system refuses a thread. Process-wide.
void inject_spawn_failure(std::optional<unsigned> from);

class RenderPool {
public:
    // Mode of `with_mode`: the working pool used for display, or the idle
    // pool installed while a refresh runs (no workers, empty bytes).
    enum class Mode : std::uint8_t { Working = 0, Idle = 1 };

    // An idle pool over empty bytes.
    RenderPool();
    ~RenderPool();
    RenderPool(RenderPool&&) noexcept;
    RenderPool& operator=(RenderPool&&) noexcept;

    // A working pool plans `workers` threads (1 when 0); an idle one none.
    // No thread starts here.
    static RenderPool with_mode(Bytes bytes, unsigned workers, RenderConfig config, Mode mode);

    const Bytes& bytes() const { return bytes_; }
    const RenderConfig& config() const { return config_; }
    Mode mode() const { return mode_; }
    // The worker count the pool was asked for.
    unsigned requested_workers() const { return requested_; }
    // The worker threads it starts with its first request.
    unsigned planned_workers() const { return planned_; }
    // Worker threads running: none before the first request.
    unsigned workers() const;
    // Whether a renderer on the caller's thread serves the requests.
    bool renders_inline() const;

    // The pool is used from one thread at a time (its owner's).
    //
    // Enters a request with its order value (smaller is served earlier),
    // starting the workers on the first call. A request already entered
    // takes the new order value; one being drawn or whose result waits is
    // not drawn again. False when the pool is closed.
    bool submit(const RenderRequest& request, std::uint64_t order);
    // Withdraws a request: it is neither rendered nor delivered.
    void withdraw(const RenderRequest& request);
    // The oldest delivered result, waiting at most `wait` for one; an inline
    // pool renders its first pending request. None when nothing arrived.
    std::optional<RenderedPage> take(std::chrono::milliseconds wait);

    // The queue and the shared state, for inspection by tests; null before
    // the first request.
    const std::shared_ptr<WorkQueue>& queue() const { return queue_; }
    const std::shared_ptr<Shared>& shared() const { return shared_; }

private:
    struct Start;  // the lazily started part
    void start();
    void drop();

    Bytes bytes_;
    RenderConfig config_;
    Mode mode_ = Mode::Idle;
    unsigned requested_ = 0;
    unsigned planned_ = 0;
    std::shared_ptr<WorkQueue> queue_;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<Start> start_;
};

}  // namespace dovel_render::raster::pool
