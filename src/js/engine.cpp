#include "js/engine.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include <fmt/format.h>

#include "js/run.h"
#include "js/unicode.h"

namespace dovel_js::engine {
// What is kept before each block the engine holds: its size and its links
// in the realm's list of live blocks, so that a realm is released by one walk
// of its blocks (and of the pages its small blocks came from) rather than by
// the engine's teardown, which collects the whole heap three times over (for
// finalizers no realm sets: scripts cannot reach them with the `Duktape`
// object removed, and the host sets none). A realm's built-in objects alone
// are about two thousand small blocks, most of them freed only with it.
struct alignas(16) BlockHead {
    std::size_t size;
    BlockHead* prev;
    BlockHead* next;
};

namespace {

thread_local std::uint64_t t_recursion_limit = kRecursionLimit;
// The realm evaluating on this thread (innermost), for the call-stack check.
thread_local Context* t_current = nullptr;

constexpr std::size_t kHeader = sizeof(BlockHead);
static_assert(kHeader % 16 == 0);
// Bytes a block costs against the realm's cap besides its own.
constexpr std::size_t kCharged = 16;

thread_local std::uint64_t t_released_blocks = 0;
thread_local std::uint64_t t_engine_frees = 0;
thread_local std::uint64_t t_system_allocations = 0;

// Blocks of at most this many bytes with their head are taken from the
// realm's pages, in classes of 16 bytes; larger ones from the system.
constexpr std::size_t kSmallBlock = 512;
constexpr std::size_t kSmallClasses = kSmallBlock / 16;
// One page of small blocks.
constexpr std::size_t kPageBytes = 65536;
// The head of a block from the realm's pages: `prev` names this mark and
// `next` stays null (such blocks are in no list).
BlockHead kPooledMark{};
// The head of a large block in an image's memory: likewise, and the block
// is never handed back to the system.
BlockHead kImageMark{};
// The class of a small block of `size` bytes; kSmallClasses when large.
constexpr std::size_t small_class(std::size_t size) {
    return size > kSmallBlock - kHeader ? kSmallClasses : (size + kHeader + 15) / 16 - 1;
}

// Allowance above the cap once it was passed, so the evaluation can unwind
// and its error be written.
constexpr std::size_t kUnwindAllowance = 4u << 20;

// Stash keys of the original compile functions.
constexpr const char* kOriginalEval = "dovel_eval";
constexpr const char* kOriginalFunction = "dovel_function";
constexpr const char* kOriginalSort = "dovel_sort";

constexpr const char* kCounterBase = "__dovel_loop_T";

struct Fatal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

Context& linked(void* udata) { return *static_cast<RealmLink*>(udata)->ctx; }
void* duk_alloc_cb(void* udata, duk_size_t size) { return linked(udata).alloc(size); }
void* duk_realloc_cb(void* udata, void* ptr, duk_size_t size) {
    return linked(udata).realloc(ptr, size);
}
void duk_free_cb(void* udata, void* ptr) { linked(udata).free(ptr); }
[[noreturn]] void duk_fatal_cb(void*, const char* msg) { throw Fatal(msg ? msg : "fatal engine error"); }

duk_ret_t loop_tick_native(duk_context* ctx) {
    context_of(ctx).loop_tick();
    duk_push_true(ctx);
    return 1;
}

// Errors of the host carry no C source position.
[[noreturn]] void throw_error(duk_context* ctx, duk_errcode_t code, const char* message) {
    duk_error_raw(ctx, code, nullptr, 0, "%s", message);
    throw std::logic_error("unreachable");
}

duk_ret_t refuse_compile(duk_context* ctx) { throw_error(ctx, DUK_ERR_TYPE_ERROR, kNoCodeFromStrings); }

// Applies the pre-check to code compiled from strings; throws a RangeError.
void check_compiled(duk_context* ctx, const std::string& joined) {
    if (auto why = run::refuse(joined)) throw_error(ctx, DUK_ERR_RANGE_ERROR, why->c_str());
}

duk_ret_t checked_eval(duk_context* ctx) {
    const duk_idx_t n = duk_get_top(ctx);
    if (n == 0 || !duk_is_string(ctx, 0)) {
        if (n == 0) duk_push_undefined(ctx);
        duk_dup(ctx, 0);
        return 1;
    }
    if (utf16_length(ctx, 0) > kMaxCompiledUnits) throw_error(ctx, DUK_ERR_RANGE_ERROR, kCodeTooLong);
    const std::string code = utf8_of(ctx, 0, true);
    check_compiled(ctx, "\n" + code);
    const std::string rewritten = context_of(ctx).rewrite(code);
    duk_push_heap_stash(ctx);
    duk_get_prop_string(ctx, -1, kOriginalEval);
    duk_push_lstring(ctx, rewritten.data(), rewritten.size());
    duk_call(ctx, 1);
    return 1;
}

duk_ret_t checked_function(duk_context* ctx) {
    const duk_idx_t n = duk_get_top(ctx);
    for (duk_idx_t i = 0; i < n; ++i) duk_to_string(ctx, i);
    std::uint64_t units = 0;
    for (duk_idx_t i = 0; i < n; ++i) {
        const std::uint64_t u = utf16_length(ctx, i);
        units = units > UINT64_MAX - u ? UINT64_MAX : units + u;
    }
    if (units > kMaxCompiledUnits) throw_error(ctx, DUK_ERR_RANGE_ERROR, kCodeTooLong);
    std::string params;
    for (duk_idx_t i = 0; i + 1 < n; ++i) {
        if (i > 0) params += ',';
        params += utf8_of(ctx, i, true);
    }
    const std::string body = n > 0 ? utf8_of(ctx, n - 1, true) : std::string();
    check_compiled(ctx, params + "\n" + body);
    const std::string rewritten = context_of(ctx).rewrite(body);
    duk_push_heap_stash(ctx);
    duk_get_prop_string(ctx, -1, kOriginalFunction);
    for (duk_idx_t i = 0; i + 1 < n; ++i) duk_dup(ctx, i);
    duk_push_lstring(ctx, rewritten.data(), rewritten.size());
    duk_call(ctx, n > 0 ? n : 1);
    return 1;
}

// The default order of Array.prototype.sort (code units of the values' texts)
// as a comparator: each comparison is then a call, which the engine's
// checkpoints see, so a sort that degrades to a quadratic number of
// comparisons still meets the run's limits.
duk_ret_t text_order(duk_context* ctx) {
    duk_size_t n1 = 0;
    duk_size_t n2 = 0;
    const char* a = duk_to_lstring(ctx, 0, &n1);
    const char* b = duk_to_lstring(ctx, 1, &n2);
    // The engine keeps texts as CESU-8, whose byte order is the order of the
    // UTF-16 code units.
    const int c = std::memcmp(a, b, n1 < n2 ? n1 : n2);
    duk_push_int(ctx, c != 0 ? (c < 0 ? -1 : 1) : (n1 < n2 ? -1 : (n1 > n2 ? 1 : 0)));
    return 1;
}

duk_ret_t checked_sort(duk_context* ctx) {
    const bool own_order = duk_get_top(ctx) == 0 || duk_is_undefined(ctx, 0);
    duk_push_heap_stash(ctx);
    duk_get_prop_string(ctx, -1, kOriginalSort);
    duk_push_this(ctx);
    if (own_order)
        duk_push_c_lightfunc(ctx, text_order, 2, 2, 0);
    else
        duk_dup(ctx, 0);
    duk_call_method(ctx, 1);
    return 1;
}

struct EvalArgs {
    const std::string* source;
    const char* file_name;
    bool run;
};

duk_ret_t eval_body(duk_context* ctx, void* udata) {
    auto* a = static_cast<EvalArgs*>(udata);
    duk_push_string(ctx, a->file_name);
    duk_compile_lstring_filename(ctx, 0, a->source->data(), a->source->size());
    if (a->run) duk_call(ctx, 0);
    return 1;
}

duk_ret_t function_body(duk_context* ctx, void* udata) {
    (*static_cast<const std::function<void()>*>(udata))();
    duk_push_undefined(ctx);
    return 1;
}

// Decodes one UTF-8 or CESU-8 sequence at i (lenient); -1 for a bad byte.
long decode_at(const unsigned char* s, std::size_t n, std::size_t& i) {
    const unsigned char c = s[i];
    if (c < 0x80) {
        ++i;
        return c;
    }
    std::size_t len = 0;
    long cp = 0;
    if (c >= 0xC0 && c < 0xE0) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c < 0xF0) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c < 0xF8) {
        len = 4;
        cp = c & 0x07;
    } else {
        ++i;
        return -1;
    }
    if (i + len > n) {
        ++i;
        return -1;
    }
    for (std::size_t k = 1; k < len; ++k) {
        if ((s[i + k] & 0xC0) != 0x80) {
            ++i;
            return -1;
        }
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    i += len;
    return cp;
}

void put_utf8(std::string& out, long cp) { unicode::encode(static_cast<char32_t>(cp), out); }

}  // namespace

std::string utf8_of(duk_context* ctx, duk_idx_t idx, bool replace) {
    duk_size_t n = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(duk_get_lstring(ctx, idx, &n));
    std::string out;
    if (!s) return out;
    out.reserve(n);
    std::size_t i = 0;
    while (i < n) {
        if (s[i] < 0x80) {
            out += static_cast<char>(s[i++]);
            continue;
        }
        long cp = decode_at(s, n, i);
        if (cp < 0 || cp > 0x10FFFF) {
            put_utf8(out, 0xFFFD);
            continue;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF && i < n) {
            std::size_t j = i;
            const long lo = decode_at(s, n, j);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                i = j;
                put_utf8(out, 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00));
                continue;
            }
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            if (replace)
                put_utf8(out, 0xFFFD);
            else
                out += fmt::format("\\u{:04X}", cp);
            continue;
        }
        put_utf8(out, cp);
    }
    return out;
}

std::uint64_t utf16_length(duk_context* ctx, duk_idx_t idx) {
    duk_size_t n = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(duk_get_lstring(ctx, idx, &n));
    if (!s) return 0;
    std::uint64_t units = 0;
    for (std::size_t i = 0; i < n;) {
        if (s[i] < 0x80) {
            ++i;
            ++units;
            continue;
        }
        const long cp = decode_at(s, n, i);
        units += cp >= 0x10000 ? 2 : 1;
    }
    return units;
}

std::string limit_text(Limit limit) {
    switch (limit) {
        case Limit::Loop:
            return "RuntimeLimitError: reached the maximum number of iteration loops on this execution";
        case Limit::Recursion:
            return "RuntimeLimitError: reached the maximum number of recursive calls on this execution";
        case Limit::ValueStack:
            return "RuntimeLimitError: reached the maximum stack size on this execution";
        case Limit::Memory:
            return "RuntimeLimitError: the script used more than 256 MiB of memory";
        case Limit::Cancelled:
            return "RuntimeLimitError: the script was stopped when its run's time limit passed";
        case Limit::Work:
            return "RuntimeLimitError: the script's built-in calls passed their work limit";
        case Limit::None:
            break;
    }
    return {};
}

void set_thread_recursion_limit(std::uint64_t limit) { t_recursion_limit = limit; }

Context& context_of(duk_context* ctx) {
    duk_memory_functions f;
    duk_get_memory_functions(ctx, &f);
    return linked(f.udata);
}

RealmImage::~RealmImage() { std::free(region_); }

void* RealmImage::take(std::size_t bytes) {
    if (!region_) {
        region_ = static_cast<unsigned char*>(std::malloc(kRegionBytes));
        if (!region_) return nullptr;
    }
    if (bytes > kRegionBytes - size_) return nullptr;
    void* out = region_ + size_;
    size_ += bytes;
    return out;
}

std::unique_ptr<Context> Context::make(Hooks hooks, std::size_t memory_cap, RealmImage* image) {
    std::unique_ptr<Context> c(new Context(hooks, memory_cap));
    if (image && !image->in_use_ && image->ready_ && image->hooks_ == hooks &&
        image->cap_ == memory_cap) {
        // The copy laid back where it was taken: the heap's own pointers
        // hold again, and the realm's state besides the heap is the set-up's.
        std::memcpy(image->region_, image->copy_.get(), image->size_);
        image->in_use_ = true;
        image->link_.ctx = c.get();
        ++image->copies_;
        c->image_ = image;
        c->ctx_ = image->ctx_;
        c->used_ = image->used_;
        c->live_blocks_ = image->live_blocks_;
        c->free_small_ = image->free_small_;
        c->counters_ = image->counters_;
        c->value_ids_ = image->value_ids_;
        c->work_ = image->work_;
        c->interrupt_ = image->interrupt_;
        c->seed_random();
        return c;
    }
    void* udata = &c->own_link_;
    if (image && !image->in_use_ && !image->ready_ && !image->spoiled_ && image->size_ == 0) {
        image->in_use_ = true;
        image->link_.ctx = c.get();
        c->image_ = image;
        c->building_ = true;
        udata = &image->link_;
    }
    c->seed_random();
    c->ctx_ = duk_create_heap(duk_alloc_cb, duk_realloc_cb, duk_free_cb, udata, duk_fatal_cb);
    if (!c->ctx_) return nullptr;
    if (!c->install()) return nullptr;
    if (c->building_) {
        if (image->prepare && !c->protect([&] { image->prepare(c->ctx_); })) image->spoiled_ = true;
        c->building_ = false;
        c->keep_as_image();
    }
    return c;
}

void Context::keep_as_image() {
    RealmImage& image = *image_;
    // Only a set-up wholly in the image's memory, with nothing outside it
    // that the heap points to, is kept.
    if (image.spoiled_ || blocks_ || !pages_.empty() || carve_ || memory_exceeded_ ||
        tripped_ != Limit::None || image.size_ == 0) {
        image.spoiled_ = true;
        return;
    }
    image.copy_.reset(new (std::nothrow) unsigned char[image.size_]);
    if (!image.copy_) {
        image.spoiled_ = true;
        return;
    }
    std::memcpy(image.copy_.get(), image.region_, image.size_);
    image.hooks_ = hooks_;
    image.cap_ = cap_;
    image.ctx_ = ctx_;
    image.used_ = used_;
    image.live_blocks_ = live_blocks_;
    image.free_small_ = free_small_;
    image.counters_ = counters_;
    image.value_ids_ = value_ids_;
    image.work_ = work_;
    image.interrupt_ = interrupt_;
    image.ready_ = true;
}

// The engine's own generator (xoroshiro128+), seeded as the engine seeds it:
// the clock's milliseconds through SplitMix64, the realm's address mixed in,
// the first ten numbers thrown away.
namespace {
std::uint64_t splitmix64(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
std::uint64_t rotl(std::uint64_t x, unsigned k) { return (x << k) | (x >> (64 - k)); }
}  // namespace

void Context::seed_random() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    std::uint64_t x = static_cast<std::uint64_t>(static_cast<double>(ms));
    for (int i = 0; i < 64; ++i) random_[i & 1] = splitmix64(x);
    random_[1] ^= static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(this));
    for (int i = 0; i < 10; ++i) (void)random();
}

double Context::random() {
    const std::uint64_t s0 = random_[0];
    std::uint64_t s1 = random_[1];
    const std::uint64_t r = s0 + s1;
    s1 ^= s0;
    random_[0] = rotl(s0, 55) ^ s1 ^ (s1 << 14);
    random_[1] = rotl(s1, 36);
    const std::uint64_t bits = (std::uint64_t{0x3ff} << 52) | (r >> 12);
    double d = 0;
    std::memcpy(&d, &bits, sizeof d);
    return d - 1.0;
}

namespace {
constexpr const char* kValues = "dovel_values";

// The stash object holding kept values, pushed.
void push_values(duk_context* ctx) {
    duk_push_heap_stash(ctx);
    if (!duk_get_prop_string(ctx, -1, kValues)) {
        duk_pop(ctx);
        duk_push_bare_object(ctx);
        duk_dup_top(ctx);
        duk_put_prop_string(ctx, -3, kValues);
    }
    duk_remove(ctx, -2);
}
}  // namespace

Value::Value(duk_context* ctx, duk_idx_t idx) : ctx_(ctx) {
    if (duk_is_undefined(ctx, idx)) return;
    idx = duk_normalize_index(ctx, idx);
    id_ = context_of(ctx).next_value_id();
    push_values(ctx);
    duk_dup(ctx, idx);
    duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(id_));
    duk_pop(ctx);
}

Value& Value::operator=(Value&& o) noexcept {
    if (this != &o) {
        Value dropped(std::move(*this));
        ctx_ = o.ctx_;
        id_ = o.id_;
        o.id_ = 0;
    }
    return *this;
}

Value::~Value() {
    if (id_ == 0 || !ctx_) return;
    push_values(ctx_);
    duk_del_prop_index(ctx_, -1, static_cast<duk_uarridx_t>(id_));
    duk_pop(ctx_);
}

void Value::push(duk_context* ctx) const {
    if (id_ == 0) {
        duk_push_undefined(ctx);
        return;
    }
    push_values(ctx);
    duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(id_));
    duk_remove(ctx, -2);
}

Context::~Context() {
    // Kept values live in the heap: drop the host's data first.
    host_data_ = HostData();
    // The heap holds nothing but the blocks it took from this realm (no
    // finalizer to run, no resource outside them): they are released
    // together.
    for (BlockHead* b = blocks_; b;) {
        BlockHead* next = b->next;
        std::free(b);
        b = next;
    }
    for (void* page : pages_) std::free(page);
    pages_.clear();
    // The image's memory is the image's: it is free for the next realm.
    if (image_) {
        image_->in_use_ = false;
        image_->link_.ctx = nullptr;
        image_ = nullptr;
    }
    t_released_blocks += live_blocks_;
    blocks_ = nullptr;
    live_blocks_ = 0;
    used_ = 0;
    ctx_ = nullptr;
}

std::uint64_t released_blocks() { return t_released_blocks; }
std::uint64_t system_allocations() { return t_system_allocations; }
std::uint64_t engine_frees() { return t_engine_frees; }

namespace {

duk_ret_t install_body(duk_context* ctx, void* udata) {
    auto* self = static_cast<Context*>(udata);
    duk_push_global_object(ctx);
    duk_del_prop_string(ctx, -1, "Duktape");
    duk_push_heap_stash(ctx);
    duk_get_prop_string(ctx, -2, "eval");
    duk_put_prop_string(ctx, -2, kOriginalEval);
    duk_get_prop_string(ctx, -2, "Function");
    duk_put_prop_string(ctx, -2, kOriginalFunction);
    duk_get_prop_string(ctx, -2, "Array");
    duk_get_prop_string(ctx, -1, "prototype");
    duk_get_prop_string(ctx, -1, "sort");
    duk_put_prop_string(ctx, -4, kOriginalSort);
    duk_push_string(ctx, "sort");
    duk_push_c_function(ctx, checked_sort, 1);
    duk_push_string(ctx, "name");
    duk_push_string(ctx, "sort");
    duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE | DUK_DEFPROP_SET_CONFIGURABLE);
    duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_CLEAR_ENUMERABLE |
                              DUK_DEFPROP_SET_CONFIGURABLE);
    duk_pop_3(ctx);  // Array.prototype, Array, stash
    const bool checked = self->hooks() == Hooks::CheckedCodeFromStrings;
    // eval and Function become the hooks; Function keeps the standard
    // prototype, so `instanceof Function` still holds.
    duk_push_c_function(ctx, checked ? checked_eval : refuse_compile, DUK_VARARGS);
    duk_push_string(ctx, "length");
    duk_push_int(ctx, 1);
    duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE | DUK_DEFPROP_SET_CONFIGURABLE);
    duk_put_prop_string(ctx, -2, "eval");
    duk_push_c_function(ctx, checked ? checked_function : refuse_compile, DUK_VARARGS);
    duk_get_prop_string(ctx, -2, "Function");
    duk_get_prop_string(ctx, -1, "prototype");  // [global hook Function proto]
    duk_push_string(ctx, "prototype");
    duk_dup(ctx, -2);
    duk_def_prop(ctx, -5, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_CLEAR_WRITABLE | DUK_DEFPROP_CLEAR_ENUMERABLE |
                              DUK_DEFPROP_CLEAR_CONFIGURABLE | DUK_DEFPROP_FORCE);
    duk_push_string(ctx, "constructor");
    duk_dup(ctx, -4);
    duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_CLEAR_ENUMERABLE |
                              DUK_DEFPROP_SET_CONFIGURABLE | DUK_DEFPROP_FORCE);
    duk_pop_2(ctx);  // [global hook]
    duk_push_string(ctx, "length");
    duk_push_int(ctx, 1);
    duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE | DUK_DEFPROP_SET_CONFIGURABLE);
    duk_put_prop_string(ctx, -2, "Function");
    duk_pop(ctx);
    (void)self->rewrite("");  // defines the first counter
    return 0;
}

}  // namespace

bool Context::install() { return run_protected(install_body, this, 0).has_value(); }

void Context::set_limits(std::uint64_t loops, std::uint64_t recursion) {
    loop_limit_ = loops;
    recursion_limit_ = recursion;
    set_thread_recursion_limit(recursion);
}

bool Context::check_interrupt() {
    if (tripped_ == Limit::None && cancel_ && cancel_->load(std::memory_order_relaxed)) trip(Limit::Cancelled);
    if (tripped_ == Limit::None) return false;
    // The instruction loop throws from here on, at every instruction; the
    // allocations of unwinding go through again.
    stop_natives_ = false;
    return true;
}

void Context::trip(Limit limit) {
    if (tripped_ == Limit::None) tripped_ = limit;
    // The limit check then runs at the next instruction.
    if (interrupt_) *interrupt_ = 0;
}

namespace {
constexpr std::size_t kWorkPage = 4096;
}  // namespace

bool Context::charge(std::uint64_t units) {
    if (depth_ == 0) return false;
    if (stop_natives_) return true;
    if (tripped_ != Limit::None) return false;
    work_ = units > UINT64_MAX - work_ ? UINT64_MAX : work_ + units;
    if (work_ > work_budget_)
        trip(Limit::Work);
    else if (cancel_ && cancel_->load(std::memory_order_relaxed))
        trip(Limit::Cancelled);
    else
        return false;
    stop_natives_ = true;
    return true;
}

bool Context::native_check() { return charge(1); }

void* Context::alloc(std::size_t size) {
    if (charge(1 + size / kWorkPage)) return nullptr;
    const std::size_t limit = memory_exceeded_ ? cap_ + kUnwindAllowance : cap_;
    if (size > limit || used_ + size + kCharged > limit) {
        memory_exceeded_ = true;
        if (depth_ > 0) trip(Limit::Memory);
        return nullptr;
    }
    void* block = place(size);
    if (!block) {
        memory_exceeded_ = true;
        if (depth_ > 0) trip(Limit::Memory);
        return nullptr;
    }
    ++live_blocks_;
    used_ += size + kCharged;
    return block;
}

// A block of `size` bytes (past its head), from the realm's pages when
// small, else from the system; none when the system has none.
void* Context::place(std::size_t size) {
    if (const std::size_t cls = small_class(size); cls < kSmallClasses) {
        if (void* block = take_small(cls)) {
            auto* head = static_cast<BlockHead*>(block);
            head->size = size;
            head->prev = &kPooledMark;
            head->next = nullptr;
            return reinterpret_cast<unsigned char*>(head) + kHeader;
        }
    }
    if (building_) {
        if (void* block = image_->take((size + kHeader + 15) / 16 * 16)) {
            auto* head = static_cast<BlockHead*>(block);
            head->size = size;
            head->prev = &kImageMark;
            head->next = nullptr;
            return reinterpret_cast<unsigned char*>(head) + kHeader;
        }
        image_->spoiled_ = true;
    }
    ++t_system_allocations;
    auto* head = static_cast<BlockHead*>(std::malloc(size + kHeader));
    if (!head) return nullptr;
    head->size = size;
    head->prev = nullptr;
    head->next = blocks_;
    if (blocks_) blocks_->prev = head;
    blocks_ = head;
    return reinterpret_cast<unsigned char*>(head) + kHeader;
}

// A block of class `cls` from the realm's pages: a freed one of that class,
// else carved from the page in use or a new one. None once the pages would
// pass the cap (the system then serves), so that blocks freed in one class
// and kept for it never hold more than the cap besides the live ones.
void* Context::take_small(std::size_t cls) {
    if (free_small_.empty()) free_small_.assign(kSmallClasses, nullptr);
    if (void* block = free_small_[cls]) {
        std::memcpy(&free_small_[cls], block, sizeof(void*));
        return block;
    }
    const std::size_t bytes = (cls + 1) * 16;
    if (building_) {
        if (void* block = image_->take(bytes)) return block;
        image_->spoiled_ = true;
    }
    if (carve_left_ < bytes) {
        if ((pages_.size() + 1) * kPageBytes > cap_) return nullptr;
        ++t_system_allocations;
        void* page = std::malloc(kPageBytes);
        if (!page) return nullptr;
        pages_.push_back(page);
        carve_ = static_cast<unsigned char*>(page);
        carve_left_ = kPageBytes;
    }
    void* block = carve_;
    carve_ += bytes;
    carve_left_ -= bytes;
    return block;
}

// A small block back on its class's list.
void Context::release_small(BlockHead* head) {
    const std::size_t cls = small_class(head->size);
    void* block = head;
    std::memcpy(block, &free_small_[cls], sizeof(void*));
    free_small_[cls] = block;
}

void* Context::realloc(void* ptr, std::size_t size) {
    if (!ptr) return alloc(size);
    if (size == 0) {
        free(ptr);
        return nullptr;
    }
    auto* base = reinterpret_cast<BlockHead*>(static_cast<unsigned char*>(ptr) - kHeader);
    const std::size_t old = base->size;
    if (size > old && charge(1 + (size - old) / kWorkPage)) return nullptr;
    const std::size_t limit = memory_exceeded_ ? cap_ + kUnwindAllowance : cap_;
    // Over the cap: the engine sees the allocation fail, and a call
    // running is stopped at the memory limit.
    auto refused = [&]() -> void* {
        memory_exceeded_ = true;
        if (depth_ > 0) trip(Limit::Memory);
        return nullptr;
    };
    if (size > old && (size > limit || used_ - old + size > limit)) return refused();
    if (base->prev == &kImageMark) {
        // A block of the image's memory stays when it shrinks; otherwise it
        // moves, charged as the move's net change.
        if (size <= old) {
            base->size = size;
            used_ = used_ - old + size;
            return ptr;
        }
        void* moved = place(size);
        if (!moved) return refused();
        std::memcpy(moved, ptr, old);
        used_ = used_ - old + size;
        return moved;
    }
    if (base->prev == &kPooledMark) {
        // Within its class the block stays; otherwise it moves to a block
        // of the new size, charged as the move's net change.
        if (small_class(size) == small_class(old)) {
            base->size = size;
            used_ = used_ - old + size;
            return ptr;
        }
        void* moved = place(size);
        if (!moved) return refused();
        std::memcpy(moved, ptr, std::min(old, size));
        release_small(base);
        used_ = used_ - old + size;
        return moved;
    }
    ++t_system_allocations;
    auto* head = static_cast<BlockHead*>(std::realloc(base, size + kHeader));
    if (!head) {
        memory_exceeded_ = true;
        if (depth_ > 0) trip(Limit::Memory);
        return nullptr;
    }
    // The links moved with the block (if it moved): its neighbours point
    // to it again.
    head->size = size;
    if (head->prev)
        head->prev->next = head;
    else
        blocks_ = head;
    if (head->next) head->next->prev = head;
    used_ = used_ - old + size;
    return reinterpret_cast<unsigned char*>(head) + kHeader;
}

void Context::free(void* ptr) {
    if (!ptr) return;
    auto* head = reinterpret_cast<BlockHead*>(static_cast<unsigned char*>(ptr) - kHeader);
    if (head->prev == &kPooledMark) {
        --live_blocks_;
        ++t_engine_frees;
        used_ -= head->size + kCharged;
        release_small(head);
        return;
    }
    if (head->prev == &kImageMark) {
        --live_blocks_;
        ++t_engine_frees;
        used_ -= head->size + kCharged;
        return;
    }
    if (head->prev)
        head->prev->next = head->next;
    else
        blocks_ = head->next;
    if (head->next) head->next->prev = head->prev;
    --live_blocks_;
    ++t_engine_frees;
    used_ -= head->size + kCharged;
    std::free(head);
}

void Context::loop_tick() {
    if (++loops_done_ > loop_limit_) {
        trip(Limit::Loop);
        throw_error(ctx_, DUK_ERR_RANGE_ERROR, limit_text(Limit::Loop).c_str());
    }
}

const std::string& Context::counter_for(std::string_view text) {
    for (const std::string& name : counters_)
        if (text.find(name) == std::string_view::npos) return name;
    // Every defined name occurs in the text: define the next free one.
    for (std::size_t k = counters_.size();; ++k) {
        std::string name = k == 0 ? std::string(kCounterBase) : fmt::format("{}{}", kCounterBase, k);
        if (text.find(name) != std::string_view::npos) continue;
        duk_push_global_object(ctx_);
        const bool taken = duk_has_prop_string(ctx_, -1, name.c_str());
        if (!taken) {
            duk_push_string(ctx_, name.c_str());
            duk_push_c_lightfunc(ctx_, loop_tick_native, 0, 0, 0);
            duk_def_prop(ctx_, -3,
                         DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_CLEAR_WRITABLE | DUK_DEFPROP_CLEAR_ENUMERABLE |
                             DUK_DEFPROP_CLEAR_CONFIGURABLE);
        }
        duk_pop(ctx_);
        if (taken) continue;
        counters_.push_back(std::move(name));
        return counters_.back();
    }
}

std::string Context::rewrite(std::string_view text) { return rewrite_loops(text, counter_for(text)); }

ScriptError Context::error_at_top() {
    ScriptError e;
    Limit limit = tripped_;
    if (limit == Limit::None && duk_is_error(ctx_, -1) &&
        duk_get_error_code(ctx_, -1) == DUK_ERR_RANGE_ERROR) {
        // The engine's value-stack limit has no hook: its RangeError is told
        // by the engine's own message.
        duk_get_prop_string(ctx_, -1, "message");
        const char* m = duk_get_string(ctx_, -1);
        if (m && std::strcmp(m, "valstack limit") == 0) limit = Limit::ValueStack;
        duk_pop(ctx_);
    }
    e.limit = limit;
    if (limit == Limit::None) {
        e.display = display_text(ctx_, -1);
    } else {
        e.display = limit_text(limit);
        if (limit != Limit::Memory) {
            // The trace lines, without the iteration counter's own frame.
            const std::string full = display_text(ctx_, -1);
            std::size_t at = full.find('\n');
            while (at != std::string::npos) {
                const std::size_t next = full.find('\n', at + 1);
                const std::string line = full.substr(at, next == std::string::npos ? std::string::npos : next - at);
                if (line.find(" light ") == std::string::npos) e.display += line;
                at = next;
            }
        }
    }
    return e;
}

std::expected<void, ScriptError> Context::run_protected(duk_safe_call_function fn, void* udata, int keep,
                                                       Value* thrown) {
    Context* saved = t_current;
    t_current = this;
    if (depth_ == 0) {
        tripped_ = Limit::None;
        stop_natives_ = false;
        work_ = 0;
    }
    ++depth_;
    duk_int_t rc = DUK_EXEC_ERROR;
    std::optional<std::string> fatal;
    try {
        rc = duk_safe_call(ctx_, fn, udata, 0, 1);
    } catch (const std::exception& e) {
        fatal = e.what();
    }
    --depth_;
    if (depth_ == 0) stop_natives_ = false;
    t_current = saved;
    if (fatal) {
        if (tripped_ != Limit::None) return std::unexpected(ScriptError{limit_text(tripped_), tripped_});
        return std::unexpected(ScriptError{fmt::format("Error: {}", *fatal), Limit::None});
    }
    if (rc == DUK_EXEC_SUCCESS) {
        if (keep == 0) duk_pop(ctx_);
        return {};
    }
    ScriptError e = error_at_top();
    if (thrown) *thrown = Value(ctx_, -1);
    duk_pop(ctx_);
    return std::unexpected(std::move(e));
}

std::expected<void, ScriptError> Context::evaluate(std::string_view source, const char* file_name,
                                                  bool rewrite_it) {
    const std::string rewritten = rewrite_it ? rewrite(source) : std::string(source);
    EvalArgs a{&rewritten, file_name, true};
    return run_protected(eval_body, &a, 1);
}

std::expected<void, ScriptError> Context::evaluate_keeping(std::string_view source, const char* file_name,
                                                          Value& thrown) {
    const std::string rewritten = rewrite(source);
    EvalArgs a{&rewritten, file_name, true};
    return run_protected(eval_body, &a, 1, &thrown);
}

std::expected<void, ScriptError> Context::compile(std::string_view source, bool rewrite_it) {
    const std::string text = rewrite_it ? rewrite(source) : std::string(source);
    EvalArgs a{&text, "input", false};
    return run_protected(eval_body, &a, 0);
}

std::expected<void, ScriptError> Context::protect(const std::function<void()>& body) {
    return run_protected(function_body, const_cast<std::function<void()>*>(&body), 0);
}

namespace {

duk_ret_t display_body(duk_context* ctx, void*) {
    // [value]
    if (duk_is_error(ctx, -1)) {
        duk_get_prop_string(ctx, -1, "stack");
        if (duk_is_string(ctx, -1)) return 1;
        duk_pop(ctx);
    }
    duk_dup(ctx, -1);
    duk_to_string(ctx, -1);
    return 1;
}

}  // namespace

// The script line a trace line names ("    at f (input:3) preventsyield"
// names line 3 of the script "input"), none for the engine's own code (its
// C source positions) and for native functions, which have no position.
static std::optional<std::string_view> script_line_of(std::string_view line) {
    if (!line.starts_with("    at ")) return std::nullopt;
    const std::size_t open = line.rfind('(');
    const std::size_t close = open == std::string_view::npos ? open : line.find(')', open);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view place = line.substr(open + 1, close - open - 1);
    const std::size_t colon = place.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || place.starts_with("duk_")) return std::nullopt;
    const std::string_view number = place.substr(colon + 1);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    return number;
}

// The display text of an error: its message, then the script's own line
// where it was thrown ("    at line N"); the engine's trace (its frames,
// their flags, its own C source positions) is left out. A message that
// names its line already (a syntax error) gets none. Text that is not an
// error's trace stays whole.
static std::string without_engine_lines(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::optional<std::string> line;
    std::size_t at = 0;
    bool first = true;
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string_view part(text.data() + at, end - at);
        if (!first && part.starts_with("    at ")) {
            if (!line)
                if (const auto n = script_line_of(part)) line = std::string(*n);
        } else {
            if (!first) out += '\n';
            out.append(part);
        }
        first = false;
        at = end + 1;
    }
    if (line && out.find("(line ") == std::string::npos) out += "\n    at line " + *line;
    return out;
}

std::string display_text(duk_context* ctx, duk_idx_t idx) {
    duk_dup(ctx, idx);
    std::string out;
    try {
        if (duk_safe_call(ctx, display_body, nullptr, 1, 1) == DUK_EXEC_SUCCESS) {
            out = without_engine_lines(utf8_of(ctx, -1));
        } else {
            out = "Error: the error could not be written";
        }
    } catch (const std::exception&) {
        out = "Error: the error could not be written";
    }
    duk_pop(ctx);
    return out;
}

}  // namespace dovel_js::engine

extern "C" int dovel_duk_exec_timeout(void* heap_udata) {
    return static_cast<dovel_js::engine::RealmLink*>(heap_udata)->ctx->check_interrupt() ? 1 : 0;
}

extern "C" int dovel_duk_native_check(void* heap_udata) {
    return static_cast<dovel_js::engine::RealmLink*>(heap_udata)->ctx->native_check() ? 1 : 0;
}

extern "C" double dovel_duk_random(void* heap_udata) {
    return static_cast<dovel_js::engine::RealmLink*>(heap_udata)->ctx->random();
}

extern "C" long dovel_duk_callstack_limit(long callstack_top, duk_int_t* interrupt_counter) {
    using namespace dovel_js::engine;
    const long limit = static_cast<long>(t_recursion_limit) + kHostFrames;
    if (t_current) {
        t_current->note_interrupt_counter(interrupt_counter);
        if (callstack_top >= limit) t_current->trip(Limit::Recursion);
    }
    return limit;
}
