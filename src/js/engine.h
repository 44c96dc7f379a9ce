// The JavaScript engine under the script host's run limits: one Duktape heap
// per script realm, with
// - a loop-iteration limit: every loop of a script text is rewritten to call
//   a counter (a non-writable, non-configurable global whose name the text
//   does not contain) once per iteration;
// - a nested-call limit, read by the engine from the calling thread;
// - the engine's own value-stack limit (1,000,000 entries);
// - an allocator capped at 256 MiB per realm;
// - a cancel flag of the running job, polled by the engine;
// - a work count of the engine's own checkpoints and allocations, so that a
//   built-in call that takes long (join, repeat, concat, sort, map, regular
//   expressions, JSON ...) is looked at while it runs: the allocator and the
//   engine's checkpoints inside such calls read the cancel flag and the work
//   budget, and once a limit has tripped they fail the call from inside.
// Once a limit trips (or the job is cancelled) the engine throws at every
// instruction, so no catch resumes the script; the error is told apart from
// a script's own errors by the recorded state, never by its message.
//
// Code compiled from strings (`eval`, `Function`, `Function.prototype.
// constructor`) goes through the hooks the context is built with: refused
// always (NoCodeFromStrings) or after the source pre-check
// (CheckedCodeFromStrings). The global `Duktape` object is removed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "duktape.h"

namespace dovel_js::engine {

// Bytes a realm's heap may hold.
inline constexpr std::size_t kMemoryCap = 268435456;
// UTF-16 code units of code compiled from strings (parameters and body).
inline constexpr std::uint64_t kMaxCompiledUnits = 262144;
// The limits the document worker runs with.
inline constexpr std::uint64_t kLoopLimit = 1000000;
inline constexpr std::uint64_t kRecursionLimit = 256;
// Call-stack entries of the host below a script's own calls (the program
// function, an evaluation hook and the function it calls).
inline constexpr long kHostFrames = 3;
// The engine's own value-stack limit (entries).
inline constexpr long kValueStackLimit = DUK_USE_VALSTACK_LIMIT;

// The hooks for code compiled from strings.
enum class Hooks : std::uint8_t { NoCodeFromStrings, CheckedCodeFromStrings };

// A run limit that ended an evaluation.
enum class Limit : std::uint8_t { None, Loop, Recursion, ValueStack, Memory, Cancelled, Work };

inline constexpr const char* kNoCodeFromStrings = "scripts can't compile code from strings (eval, Function)";
inline constexpr const char* kCodeTooLong = "the code is too long to compile";

// The display text's first line for a limit ("RuntimeLimitError: ...").
std::string limit_text(Limit limit);

// An evaluation that ended with an error.
struct ScriptError {
    std::string display;  // the engine's display text, trace lines included
    Limit limit = Limit::None;
    bool runtime_limit() const { return limit != Limit::None; }
};

// A script value kept by the host between calls (in the realm's stash).
// Move-only; an empty one stands for undefined.
class Value {
public:
    Value() = default;
    // Keeps the value at `idx`.
    Value(duk_context* ctx, duk_idx_t idx);
    Value(Value&& o) noexcept : ctx_(o.ctx_), id_(o.id_) { o.id_ = 0; }
    Value& operator=(Value&& o) noexcept;
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    ~Value();
    // Pushes the value (undefined when empty).
    void push(duk_context* ctx) const;
    bool empty() const { return id_ == 0; }

private:
    duk_context* ctx_ = nullptr;
    std::uint64_t id_ = 0;
};

// Per-realm data of the host, one slot per type.
class HostData {
public:
    template <class T>
    void put(std::shared_ptr<T> value) {
        slots_[std::type_index(typeid(T))] = std::move(value);
    }
    template <class T>
    std::shared_ptr<T> get() const {
        auto it = slots_.find(std::type_index(typeid(T)));
        return it == slots_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }
    template <class T>
    std::shared_ptr<T> take() {
        auto it = slots_.find(std::type_index(typeid(T)));
        if (it == slots_.end()) return nullptr;
        auto v = std::static_pointer_cast<T>(std::move(it->second));
        slots_.erase(it);
        return v;
    }

private:
    std::map<std::type_index, std::shared_ptr<void>> slots_;
};

// The head of a block the engine holds (engine.cpp).
struct BlockHead;

class Context;

// What the engine's callbacks are given: the realm whose heap calls. A realm
// made from an image is reached through the image's link, which the heap
// keeps (the heap is the image's copy), and which names the realm in use.
struct RealmLink {
    Context* ctx = nullptr;
};

// The image of a freshly set-up realm, kept by one thread that makes realm
// after realm, one at a time (a script worker). The first realm made with it
// is built at fixed addresses, in the image's own memory, and copied once
// set up; each later realm made while no other holds that memory starts as
// that copy, laid back at the same addresses, instead of being built again:
// every object, property and string of the built-ins and the hooks as a build
// makes them, byte for byte, nothing of an earlier script (the copy is taken
// before any script runs). Only the random numbers' seed is drawn anew for
// each realm, as a build draws it. A realm made while the memory is taken,
// or with other hooks or another cap than the copy's, is built as usual.
class RealmImage {
public:
    RealmImage() = default;
    ~RealmImage();
    RealmImage(const RealmImage&) = delete;
    RealmImage& operator=(const RealmImage&) = delete;

    // Whether the copy is taken, and its bytes.
    bool ready() const { return ready_; }
    // Whether a realm is using the image's memory now.
    bool in_use() const { return in_use_; }
    std::size_t bytes() const { return size_; }
    // Realms started as the copy (a work count for tests).
    std::uint64_t copies() const { return copies_; }

    // Bytes a realm's set-up may take in the image's memory; a set-up that
    // needs more goes on in the usual blocks and is not copied.
    static constexpr std::size_t kRegionBytes = 1u << 19;

    // Run in the realm the image is taken from, after its set-up and before
    // the copy (none: nothing more): it may make values every copy starts
    // with, kept in the heap's stash. Set before the first realm is made.
    std::function<void(duk_context*)> prepare;

private:
    friend class Context;
    // `bytes` (a multiple of 16) of the image's memory, none when it is
    // used up.
    void* take(std::size_t bytes);

    unsigned char* region_ = nullptr;
    std::size_t size_ = 0;  // bytes handed out, then the copy's length
    std::unique_ptr<unsigned char[]> copy_;
    bool ready_ = false;
    bool in_use_ = false;
    bool spoiled_ = false;  // the set-up left the image's memory
    RealmLink link_;
    std::uint64_t copies_ = 0;
    // The realm's own state besides its heap, as its set-up left it.
    Hooks hooks_ = Hooks::NoCodeFromStrings;
    std::size_t cap_ = 0;
    duk_context* ctx_ = nullptr;
    std::size_t used_ = 0;
    std::uint64_t live_blocks_ = 0;
    std::vector<void*> free_small_;
    std::vector<std::string> counters_;
    std::uint64_t value_ids_ = 0;
    std::uint64_t work_ = 0;
    duk_int_t* interrupt_ = nullptr;
};

class Context {
public:
    // A new realm with the given hooks; nothing when its heap cannot be built.
    // With an image, the realm is its copy when it can be (see RealmImage).
    static std::unique_ptr<Context> make(Hooks hooks, std::size_t memory_cap = kMemoryCap,
                                         RealmImage* image = nullptr);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    duk_context* duk() const { return ctx_; }
    Hooks hooks() const { return hooks_; }
    HostData& host_data() { return host_data_; }
    std::uint64_t next_value_id() { return ++value_ids_; }

    // The loop-iteration and nested-call limits of the next evaluations;
    // the nested-call limit also becomes the calling thread's.
    void set_limits(std::uint64_t loops, std::uint64_t recursion);
    // The job's cancel flag (none: never cancelled).
    void set_cancel(std::shared_ptr<const std::atomic<bool>> flag) { cancel_ = std::move(flag); }
    // The work units one outermost evaluation may spend: one per engine
    // checkpoint (a call, a number written as text, a JSON value) and one per
    // allocation and per 4 KiB allocated. Unlimited unless set.
    void set_work_budget(std::uint64_t units) { work_budget_ = units; }
    std::uint64_t work_done() const { return work_; }
    // Starts the iteration count again (per document-level script and for
    // the event script; nested evaluations share the count).
    void restart_loop_count() { loops_done_ = 0; }
    std::uint64_t loops_done() const { return loops_done_; }

    // Evaluates a script text (already pre-checked) as global code, its loops
    // rewritten. On success its completion value is pushed on the value stack.
    std::expected<void, ScriptError> evaluate(std::string_view source, const char* file_name = "input",
                                              bool rewrite_loops = true);
    // Like `evaluate`; on an error the thrown value is kept in `thrown`, so
    // that a native evaluating a nested script can throw it on unchanged.
    std::expected<void, ScriptError> evaluate_keeping(std::string_view source, const char* file_name, Value& thrown);
    // Compiles a script text (rewritten) without running it.
    std::expected<void, ScriptError> compile(std::string_view source, bool rewrite = true);
    // Runs `body` in a protected call (engine errors it throws end it).
    std::expected<void, ScriptError> protect(const std::function<void()>& body);

    // The limit state: what tripped during the current outermost evaluation.
    Limit tripped() const { return tripped_; }
    // Whether the heap passed its memory cap at some time: the realm should
    // then be dropped after the job.
    bool memory_exceeded() const { return memory_exceeded_; }
    std::size_t memory_used() const { return used_; }
    // Blocks the realm's heap holds now.
    std::uint64_t live_blocks() const { return live_blocks_; }

    // The loop rewrite of `text` with this realm's counter, defining a new
    // counter name when the text contains the current ones.
    std::string rewrite(std::string_view text);

    // ---- engine callbacks ----
    bool check_interrupt();
    // The check inside built-in calls: true while a tripped limit has not yet
    // reached the engine's instruction loop.
    bool native_check();
    void trip(Limit limit);
    void* alloc(std::size_t size);
    void* realloc(void* ptr, std::size_t size);
    void free(void* ptr);
    void loop_tick();
    // The engine thread's interrupt counter, as the call-stack check sees it.
    void note_interrupt_counter(duk_int_t* counter) { interrupt_ = counter; }
    // The next number of Math.random, in [0, 1).
    double random();

private:
    friend class RealmImage;
    Context(Hooks hooks, std::size_t cap) : hooks_(hooks), cap_(cap) {}
    bool install();
    // Draws the random numbers' seed from the clock and the realm's address.
    void seed_random();
    // Keeps this realm, just set up in the image's memory, as the image's copy.
    void keep_as_image();
    // Counts work units of the evaluation in progress; true when the call
    // under way must fail (a limit tripped inside it).
    bool charge(std::uint64_t units);
    const std::string& counter_for(std::string_view text);
    ScriptError error_at_top();
    std::expected<void, ScriptError> run_protected(duk_safe_call_function fn, void* udata, int nret,
                                                   Value* thrown = nullptr);

    duk_context* ctx_ = nullptr;
    Hooks hooks_;
    std::size_t cap_;
    std::size_t used_ = 0;
    bool memory_exceeded_ = false;
    std::uint64_t loop_limit_ = kLoopLimit;
    std::uint64_t recursion_limit_ = kRecursionLimit;
    std::uint64_t loops_done_ = 0;
    Limit tripped_ = Limit::None;
    // A limit tripped and the instruction loop has not yet thrown for it:
    // built-in calls in progress are failed from inside.
    bool stop_natives_ = false;
    std::uint64_t work_ = 0;
    std::uint64_t work_budget_ = UINT64_MAX;
    duk_int_t* interrupt_ = nullptr;
    int depth_ = 0;  // evaluations in progress
    std::shared_ptr<const std::atomic<bool>> cancel_;
    std::vector<std::string> counters_;  // the defined counter names, in order
    std::uint64_t value_ids_ = 0;
    HostData host_data_;
    // The heap's live blocks taken from the system allocator, linked
    // through their heads.
    BlockHead* blocks_ = nullptr;
    std::uint64_t live_blocks_ = 0;
    // Small blocks come from the realm's own pages, carved in turn and
    // reused by size class once freed; the pages go with the realm.
    void* place(std::size_t size);
    void* take_small(std::size_t cls);
    void release_small(BlockHead* head);
    std::vector<void*> pages_;
    unsigned char* carve_ = nullptr;
    std::size_t carve_left_ = 0;
    std::vector<void*> free_small_;  // per class: the freed blocks, linked through their first word
    // The callbacks' link when the realm is not the image's.
    RealmLink own_link_{this};
    // The image whose memory the heap lives in (none: blocks and pages only),
    // and whether the set-up still takes its blocks from there.
    RealmImage* image_ = nullptr;
    bool building_ = false;
    std::uint64_t random_[2] = {0, 0};
};

// Blocks released with their realms on this thread, all at once at the
// realm's end, and blocks the engine itself freed one by one.
std::uint64_t released_blocks();
std::uint64_t engine_frees();
// Calls of the system allocator the realms on this thread made for their
// heaps (blocks and pages), a work count for tests.
std::uint64_t system_allocations();

// The realm of an engine context.
Context& context_of(duk_context* ctx);

// The calling thread's nested-call limit (the engine reads it at every call).
void set_thread_recursion_limit(std::uint64_t limit);

// The loop rewrite: every `while (c)` condition (also of do … while)
// becomes `(counter() && (c))`, and `if (!counter()) ; else` follows the `)`
// of every `for (…)` head. Insertions stay on their line.
std::string rewrite_loops(std::string_view text, std::string_view counter);

// The engine's display text of the value at `idx`: for errors their stack
// text (kind, message, position and trace lines), otherwise its string
// conversion. Never throws.
std::string display_text(duk_context* ctx, duk_idx_t idx);

// The UTF-8 text of a string value with unpaired surrogates as \uXXXX
// (`replace` false) or U+FFFD (`replace` true).
std::string utf8_of(duk_context* ctx, duk_idx_t idx, bool replace = false);
// UTF-16 code units of a string value.
std::uint64_t utf16_length(duk_context* ctx, duk_idx_t idx);

}  // namespace dovel_js::engine
