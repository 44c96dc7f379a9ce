/*
 * Works through a list of image items, one at a time or in batches computed ahead on several
 * threads. Workers decide against private copies of the image budget; the calling thread then
 * applies the decisions in list order against the real one and repeats those the copies could not
 * settle. The thread count is limited by the memory the largest item needs. Progress is asked
 * along the way, and a refusal ends the run as cancelled. A few process-wide atomics count started
 * workers and let tests force worker failures or a processor count.
 */
#include "optimize/pool.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "platform/cpu.h"

namespace dovel_optimize::pool::detail {
namespace {
std::atomic<bool> g_fail_workers{false};
// Zero means no override; threads_for_items then asks the platform.
std::atomic<unsigned> g_processors_for_tests{0};
std::atomic<std::uint64_t> g_workers_started{0};
}  // namespace

std::uint64_t workers_started() { return g_workers_started.load(); }
// Relaxed order is enough for a bare count, as no other data is published through it.
void count_worker_started() { g_workers_started.fetch_add(1, std::memory_order_relaxed); }

void fail_workers_for_tests(bool fail) { g_fail_workers.store(fail); }
bool workers_fail_for_tests() { return g_fail_workers.load(); }
void processors_for_tests(unsigned processors) {
    g_processors_for_tests.store(processors);
}
unsigned processors_given_for_tests() {
    return g_processors_for_tests.load();
}

}  // namespace dovel_optimize::pool::detail

namespace dovel_optimize::images {
namespace {

using dovel_cos::budget::ImageBudget;
using dovel_cos::document::Document;

// A direct whole number that is not negative.
std::optional<std::uint64_t> size_of(const Dict& d, std::string_view key) {
    auto v = d.int_(key);
    if (!v || *v < 0) return std::nullopt;
    return static_cast<std::uint64_t>(*v);
}

// Memory one item needs while it is decided, in the rule's units; none when
// it is not counted.
std::optional<std::uint64_t> working_size(const Document& doc, const Item& item) {
    auto got = doc.try_get_reference(item.id.num, item.id.generation);
    if (!got || *got == nullptr) return std::nullopt;
    const Stream* s = (*got)->as_stream();
    if (s == nullptr) return std::nullopt;
    const Dict& d = s->dict;
    auto w = size_of(d, "Width");
    auto h = size_of(d, "Height");
    if (!w || !h) return std::nullopt;
    const Object* mask = d.get("ImageMask");
    const auto bpc = d.int_("BitsPerComponent");
    const Object* cs = d.get("ColorSpace");
    // BitsPerComponent may be absent or 1. If it is there but not a whole number, bpc is empty,
    // does not equal 1, and the item is not taken as a stencil.
    const bool stencil = mask != nullptr && mask->as_bool() == true && (!d.contains("BitsPerComponent") || bpc == 1);
    const bool one_bit = stencil || (bpc == 1 && cs != nullptr && one_component(doc, *cs));
    std::uint64_t size = 0;
    if (one_bit) {
        std::uint64_t p = 0;
        // Rows are rounded up to whole bytes and one unit is added per row: 10 by 4 gives 2 * 4 +
        // 4 = 12, where the other branch would give 40. An overflow or a size above the limit
        // leaves the item uncounted.
        if (__builtin_mul_overflow((*w + 7) / 8, *h, &p) || p > kMaxCountedSize) return std::nullopt;
        size = *h + p;
    } else if (__builtin_mul_overflow(*w, *h, &size) || size > kMaxCountedSize) {
        return std::nullopt;
    }
    return size;
}

// Without a callback the work always goes on.
bool ask(Progress& progress, std::uint64_t done, std::uint64_t total) {
    return !progress || progress(Stage::images(done, total));
}

// What a worker worked out ahead for one item.
struct Ahead {
    // False sends the item back to be worked out against the real budget.
    bool decided = false;
    Decision decision;
    std::uint64_t consumed = 0;
};

}  // namespace

std::size_t threads_for_items(const Document& doc, std::span<const Item> items, std::optional<std::uint32_t> threads,
                              unsigned processors) {
    if (items.size() <= kSmallList) return 1;
    std::uint64_t largest = 0;
    for (const Item& item : items)
        if (auto s = working_size(doc, item)) largest = std::max(largest, *s);
    std::uint64_t c = 0;
    // A given count is not held to kMaxThreads. Otherwise half the processors are used, up to that
    // limit: 3 give 1, and 8 give 4 if the limit allows. A given 0 is raised to 1 below.
    if (threads) c = *threads;
    else c = processors <= 1 ? 1 : std::min<std::uint64_t>(processors / 2, kMaxThreads);
    c = std::max<std::uint64_t>(c, 1);
    // Stays 0 when a single item needs more than the whole pool memory or the product overflows;
    // the last line turns that into one thread. If no item could be measured, need is 0 and is
    // raised to 1 to avoid dividing by zero.
    std::uint64_t m = 0;
    std::uint64_t need = 0;
    if (!__builtin_mul_overflow(largest, std::uint64_t{8}, &need) && need <= kPoolMemory)
        m = kPoolMemory / std::max<std::uint64_t>(need, 1);
    return static_cast<std::size_t>(std::max<std::uint64_t>(std::min(m, c), 1));
}

std::size_t threads_for_items(const Document& doc, std::span<const Item> items,
                              std::optional<std::uint32_t> threads) {
    const unsigned given = pool::detail::processors_given_for_tests();
    return threads_for_items(doc, items, threads,
                             given != 0 ? given : dovel_platform::usable_processor_count());
}

namespace {

// One batch of `b` items from `pos`: worked out ahead on the workers against
// a copy of the allowance, then settled in order against the real one.
Result<void> run_batch(Out& out, const ItemList& list, std::size_t pos, std::size_t b, const Worker& worker,
                       Progress& progress) {
    const std::span<const Item> batch = list.items.subspan(pos, b);
    // Nothing writes out.budget until the settling loop, so the workers can copy it without a
    // lock.
    const std::uint64_t start = out.budget.remaining;
    std::atomic<std::uint64_t> spent{0};
    const Document& doc = out.doc;
    const ImageBudget& real = out.budget;
    std::function<Ahead(std::size_t)> compute = [&](std::size_t i) {
        Ahead a;
        // Once the batch has used up the starting allowance, further work ahead is likely to be
        // thrown away, so the item is left undecided for the settling loop.
        if (spent.load() >= start) return a;
        ImageBudget own = real;
        // Each item starts from the full allowance, as if it were first in the batch; whether the
        // sum fits is checked later.
        own.remaining = start;
        own.refused = 0;
        Decision d = worker(doc, batch[i].id, batch[i].resolution, own);
        a.consumed = start > own.remaining ? start - own.remaining : 0;
        spent.fetch_add(a.consumed);
        // A decision made under a refusal depends on how much was left, so it is dropped and made
        // again with the real budget.
        if (own.refused != 0) return Ahead{};
        a.decided = true;
        a.decision = std::move(d);
        return a;
    };
    std::function<bool(std::size_t)> go_on = [&](std::size_t received) {
        return ask(progress, list.offset + pos + received, list.total);
    };
    auto mapped = pool::map<Ahead>(b, list.threads, compute, go_on);
    if (mapped.stopped) return fail(OptimizeError::cancelled());
    // Slots from taken onwards are filled on this thread, with the same computation and a progress
    // question before each.
    for (std::size_t i = mapped.taken; i < b; ++i) {
        if (!ask(progress, list.offset + pos + i, list.total)) return fail(OptimizeError::cancelled());
        mapped.slots[i] = compute(i);
    }
    for (std::size_t i = 0; i < b; ++i) {
        std::optional<Ahead>& slot = mapped.slots[i];
        // Settling in list order makes the budget run down as in a one-by-one run. With 100 left
        // and two items of 60, the first is taken and leaves 40; the second no longer fits and is
        // worked out again against those 40.
        if (slot && slot->decided && slot->consumed <= out.budget.remaining) {
            out.budget.remaining -= slot->consumed;
            apply(out, std::move(slot->decision));
        } else {
            apply(out, worker(doc, batch[i].id, batch[i].resolution, out.budget));
        }
        // Frees each slot once it is settled instead of holding the whole batch to the end.
        slot.reset();
    }
    return {};
}

}  // namespace

Result<void> work_through(Out& out, const ItemList& list, const BatchRule& batch, const Worker& worker,
                          Progress& progress) {
    const std::size_t n = list.items.size();
    std::size_t pos = 0;
    while (pos < n) {
        if (list.threads > 1) {
            const std::size_t b = batch(out.doc, list.items.subspan(pos));
            // A batch size below 2 or beyond the items left is not used; the item at pos then
            // takes the single path below, so the loop always moves on.
            if (b >= 2 && b <= n - pos) {
                if (auto ok = run_batch(out, list, pos, b, worker, progress); !ok) return ok;
                pos += b;
                continue;
            }
        }
        // Cancelling keeps what was applied so far. Inside a batch the question comes before
        // settling, so a cancelled batch applies none of its items.
        if (!ask(progress, list.offset + pos, list.total)) return fail(OptimizeError::cancelled());
        apply(out, worker(out.doc, list.items[pos].id, list.items[pos].resolution, out.budget));
        ++pos;
    }
    return {};
}

}  // namespace dovel_optimize::images
