#include "filters/jbig2/symbols.h"

#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <numeric>

#include "filters/jbig2/encode.h"

namespace dovel_filters::jbig2::symbols {

void IntCoder::encode(mq::MqEncoder& encoder, std::optional<std::int32_t> value) {
    // Prefix lengths, value bits and offsets by magnitude.
    static constexpr unsigned kBits[6] = {2, 4, 6, 8, 12, 32};
    static constexpr std::uint64_t kOffset[6] = {0, 4, 20, 84, 340, 4436};
    const std::uint64_t magnitude =
        !value ? 0 : *value < 0 ? std::uint64_t(-std::int64_t(*value)) : std::uint64_t(*value);
    std::uint32_t prev = 1;
    mq::MqEncoder::Local coder(encoder);
    auto bit = [&](bool d) {
        coder.encode_branch_free(contexts[prev], d);
        prev = prev < 256 ? (prev << 1) | std::uint32_t(d) : 256 + ((prev & 0x7F) << 1) + std::uint32_t(d);
    };
    bit(!value || *value < 0);
    unsigned k = 0;
    while (k < 5 && magnitude >= kOffset[k + 1]) ++k;
    for (unsigned i = 0; i < k; ++i) bit(true);
    if (k < 5) bit(false);
    const std::uint64_t rest = magnitude - kOffset[k];
    for (unsigned i = kBits[k]; i-- > 0;) bit((rest >> i) & 1);
}

[[gnu::noinline]] void encode_symbol_id(mq::MqEncoder& encoder, std::vector<std::uint8_t>& contexts,
                      std::uint32_t code_length, std::uint32_t id) {
    contexts.resize(std::size_t(1) << code_length);
    std::uint32_t prev = 1;
    mq::MqEncoder::Local coder(encoder);
    for (std::uint32_t i = code_length; i-- > 0;) {
        const bool b = (id >> i) & 1;
        coder.encode_branch_free(contexts[prev], b);
        prev = (prev << 1) | std::uint32_t(b);
    }
}

std::uint64_t fingerprint(ByteView bits, std::uint32_t width, std::uint32_t height) {
    // Eight samples at a time through a multiply-and-fold mix, then a final
    // avalanche so that the low bits that pick a table slot depend on all.
    constexpr std::uint64_t kMix = 0x9E3779B97F4A7C15ull;
    auto fold = [](std::uint64_t h, std::uint64_t v) {
        h = (h ^ v) * 0xFF51AFD7ED558CCDull;
        return h ^ (h >> 32);
    };
    std::uint64_t h = fold((std::uint64_t(width) << 32 | height) * kMix, bits.size());
    std::size_t i = 0;
    for (; i + 8 <= bits.size(); i += 8) {
        std::uint64_t v;
        std::memcpy(&v, bits.data() + i, 8);
        h = fold(h, v);
    }
    if (i < bits.size()) {
        std::uint64_t v = 0;
        std::memcpy(&v, bits.data() + i, bits.size() - i);
        h = fold(h, v ^ kMix);
    }
    h ^= h >> 29;
    h *= 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 32);
}

std::uint64_t fingerprint(const Symbol& symbol) { return fingerprint(symbol.bits, symbol.width, symbol.height); }

std::size_t SymbolTable::slot_of(std::uint64_t print) const {
    // Fingerprints are hashes already: their low bits pick the slot.
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = std::size_t(print) & mask;
    while (slots_[i].second != kNone && slots_[i].first != print) i = (i + 1) & mask;
    return i;
}

std::optional<std::uint32_t> SymbolTable::find(ByteView bits, std::uint32_t width, std::uint32_t height,
                                               std::uint64_t print) const {
    if (slots_.empty()) return std::nullopt;
    for (std::uint32_t i = slots_[slot_of(print)].second; i != kNone; i = earlier_[i]) {
        const Symbol& s = symbols_[i];
        if (s.width == width && s.height == height && s.bits.size() == bits.size() &&
            std::equal(bits.begin(), bits.end(), s.bits.begin()))
            return i;
    }
    return std::nullopt;
}

void SymbolTable::resize_slots(std::size_t size) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> old(size, {0, kNone});
    old.swap(slots_);
    for (const auto& entry : old)
        if (entry.second != kNone) slots_[slot_of(entry.first)] = entry;
}

void SymbolTable::reserve(std::size_t count) {
    std::size_t size = std::max<std::size_t>(1024, slots_.size());
    while (size < 2 * (count + 1)) size *= 2;
    if (size > slots_.size()) resize_slots(size);
    symbols_.reserve(count);
    earlier_.reserve(count);
}

std::uint32_t SymbolTable::add(Symbol symbol, std::uint64_t print) {
    if (2 * (prints_ + 1) > slots_.size()) resize_slots(std::max<std::size_t>(1024, 2 * slots_.size()));
    const auto index = std::uint32_t(symbols_.size());
    bytes_ += symbol.bits.size();
    symbols_.push_back(std::move(symbol));
    auto& slot = slots_[slot_of(print)];
    if (slot.second == kNone) {
        ++prints_;
        slot.first = print;
    }
    earlier_.push_back(slot.second);
    slot.second = index;
    return index;
}

namespace {

void bump(std::uint32_t& uses) {
    if (uses != std::numeric_limits<std::uint32_t>::max()) ++uses;
}

// The sixty-four samples of a row of `bytes` bytes and `width` samples from
// byte `b` on, first sample in the top bit: `set` holds the set samples
// (bits 0) as ones, `in_row` the samples that lie in the row (the padding
// past the width is clear in both), `valid` how many those are.
struct SampleWord {
    std::uint64_t set;
    std::uint64_t in_row;
    std::uint32_t valid;
};

SampleWord sample_word(const std::uint8_t* row, std::size_t bytes, std::uint32_t width, std::size_t b) {
    const std::size_t n = std::min<std::size_t>(8, bytes - b);
    std::uint64_t word = 0;
    if (n == 8) {
        std::memcpy(&word, row + b, 8);
        if constexpr (std::endian::native == std::endian::little) word = std::byteswap(word);
    } else {
        for (std::size_t i = 0; i < n; ++i) word |= std::uint64_t(row[b + i]) << (56 - 8 * i);
    }
    const std::uint32_t valid = std::min<std::uint32_t>(64, width - std::uint32_t(b * 8));
    const std::uint64_t in_row = valid == 64 ? ~std::uint64_t(0) : ~(~std::uint64_t(0) >> valid);
    return {~word & in_row, in_row, valid};
}

// Hands each run of set samples (bits 0) of a row to `run(start, end)`, in
// order; samples past the width are not part of the row. Sixty-four
// samples are looked at a time, and each change from clear to set or back
// is found at once in them. False as soon as `run` answers false.
template <typename Run>
bool row_runs(const std::uint8_t* row, std::uint32_t width, Run&& run) {
    const std::size_t bytes = (std::size_t(width) + 7) / 8;
    bool inside = false;
    std::uint32_t start = 0;
    for (std::size_t b = 0; b < bytes; b += 8) {
        const auto [set, in_row, valid] = sample_word(row, bytes, width, b);
        const auto base = std::uint32_t(b * 8);
        std::uint32_t at = 0;  // samples of the word already passed
        while (at < valid) {
            // The next sample of the kind that ends the current state.
            const std::uint64_t wanted = (inside ? ~set & in_row : set) & (~std::uint64_t(0) >> at);
            if (!wanted) break;
            at = std::uint32_t(std::countl_zero(wanted));
            if (inside) {
                if (!run(start, base + at)) return false;
            } else {
                start = base + at;
            }
            inside = !inside;
        }
    }
    if (inside && !run(start, width)) return false;
    return true;
}

// The set bits of a word, by adding neighbouring counts (the build targets
// processors without a population-count instruction, so std::popcount is a
// library call).
std::uint64_t bits_set(std::uint64_t v) {
    v -= (v >> 1) & 0x5555555555555555ull;
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return (v * 0x0101010101010101ull) >> 56;
}

// The runs of set samples (bits 0) of a row, counted sixty-four samples at
// a time: a run starts at each set sample whose left neighbour is clear.
std::uint64_t count_row_runs(const std::uint8_t* row, std::uint32_t width) {
    const std::size_t bytes = (std::size_t(width) + 7) / 8;
    std::uint64_t count = 0;
    std::uint64_t last = 0;  // the previous word's last sample, set or not
    for (std::size_t b = 0; b < bytes; b += 8) {
        const std::uint64_t set = sample_word(row, bytes, width, b).set;
        count += bits_set(set & ~(set >> 1 | last << 63));
        last = set & 1;
    }
    return count;
}

// The root of run i, halving the path on the way.
std::uint32_t root_of(std::vector<std::uint32_t>& parent, std::uint32_t i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

void join(std::vector<std::uint32_t>& parent, std::uint32_t a, std::uint32_t b) {
    a = root_of(parent, a);
    b = root_of(parent, b);
    if (a < b)
        parent[b] = a;
    else if (b < a)
        parent[a] = b;
}

bool fits32(std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

void put32(ByteVec& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(std::uint8_t(v >> (8 * i)));
}

// Sorts stably by (major, minor), as std::stable_sort with that order
// would. Lists already in major order (the common case: instances come by
// row) are only sorted within each run of equal majors, and runs already
// in minor order are left as they are.
template <typename T, typename Major, typename Minor>
void stable_order_by(std::vector<T>& items, Major major, Minor minor) {
    auto less = [&](const T& a, const T& b) {
        const auto ma = major(a), mb = major(b);
        return ma != mb ? ma < mb : minor(a) < minor(b);
    };
    const auto by_major = [&](const T& a, const T& b) { return major(a) < major(b); };
    if (!std::is_sorted(items.begin(), items.end(), by_major)) {
        std::stable_sort(items.begin(), items.end(), less);
        return;
    }
    const auto by_minor = [&](const T& a, const T& b) { return minor(a) < minor(b); };
    for (auto first = items.begin(); first != items.end();) {
        auto last = first + 1;
        while (last != items.end() && major(*last) == major(*first)) ++last;
        if (!std::is_sorted(first, last, by_minor)) std::stable_sort(first, last, by_minor);
        first = last;
    }
}

void append(ByteVec& out, const ByteVec& more) { out.insert(out.end(), more.begin(), more.end()); }

// Sets `n` samples of a byte-per-pixel row to 1; most runs are a few pixels,
// for which a call to memset costs more than the stores. From 4 to 16
// samples two stores of a word each cover them, overlapping in the middle.
void set_samples(std::uint8_t* at, std::uint32_t n) {
    if (n > 16) {
        std::memset(at, 1, n);
        return;
    }
    if (n >= 8) {
        constexpr std::uint64_t kOnes = 0x0101010101010101ull;
        std::memcpy(at, &kOnes, 8);
        std::memcpy(at + n - 8, &kOnes, 8);
        return;
    }
    if (n >= 4) {
        constexpr std::uint32_t kOnes = 0x01010101u;
        std::memcpy(at, &kOnes, 4);
        std::memcpy(at + n - 4, &kOnes, 4);
        return;
    }
    for (std::uint32_t k = 0; k < n; ++k) {
        at[k] = 1;
        asm("" ::: "memory");  // kept as stores: not turned back into a call
    }
}

// Room a buffer needs past the samples or_samples sets.
constexpr std::size_t kSetRoom = kRowFillRoom;
static_assert(kSetRoom >= 16);

// Words whose first k bytes in memory are 1 and the rest 0, k from 0 to 8.
constexpr std::array<std::uint64_t, 9> kLeadingOnes = [] {
    std::array<std::uint64_t, 9> t{};
    for (std::size_t k = 0; k <= 8; ++k) {
        std::array<std::uint8_t, 8> bytes{};
        for (std::size_t i = 0; i < k; ++i) bytes[i] = 1;
        t[k] = std::bit_cast<std::uint64_t>(bytes);
    }
    return t;
}();

// The same as set_samples for a buffer with kSetRoom bytes past its last
// sample: up to 16 samples, two words are read and written back with their
// first n bytes set (the bytes after them keep their values), without a
// branch on n. Faster where runs lie apart, as in a row of leftover marks;
// in a narrow mark the words read overlap the stores just made to the row
// above, which costs more than the branch.
void or_samples(std::uint8_t* at, std::uint32_t n) {
    if (n > 16) {
        std::memset(at, 1, n);
        return;
    }
    const std::uint32_t low = std::min<std::uint32_t>(n, 8);
    std::uint64_t first, second;
    std::memcpy(&first, at, 8);
    std::memcpy(&second, at + 8, 8);
    first |= kLeadingOnes[low];
    second |= kLeadingOnes[n - low];
    std::memcpy(at, &first, 8);
    std::memcpy(at + 8, &second, 8);
}

}  // namespace

std::optional<Page> page(ByteView data, std::uint32_t width) {
    if (width == 0) return std::nullopt;
    const std::size_t row_bytes = (std::size_t(width) + 7) / 8;
    const std::size_t rows = std::min<std::size_t>(data.size() / row_bytes, std::numeric_limits<std::uint32_t>::max());
    // The runs are counted first: past the limit the page is refused, and
    // otherwise the list is made once at its size.
    std::uint64_t run_count = 0;
    for (std::size_t y = 0; y < rows && run_count <= kMaxRuns; ++y)
        run_count += count_row_runs(data.data() + row_bytes * y, width);
    if (run_count > kMaxRuns) return std::nullopt;
    Page p;
    p.runs.reserve(run_count);
    for (std::size_t y = 0; y < rows; ++y) {
        row_runs(data.data() + row_bytes * y, width, [&](std::uint32_t start, std::uint32_t end) {
            p.runs.push_back({std::uint32_t(y), start, end});
            return true;
        });
    }

    // Runs touching across consecutive rows, diagonals included, join.
    const auto n = std::uint32_t(p.runs.size());
    std::vector<std::uint32_t> parent(n);
    std::iota(parent.begin(), parent.end(), 0u);
    std::uint32_t above_begin = 0, above_end = 0;
    for (std::uint32_t i = 0; i < n;) {
        const std::uint32_t row = p.runs[i].row, begin = i;
        while (i < n && p.runs[i].row == row) ++i;
        if (above_end > above_begin && p.runs[above_begin].row + 1 == row) {
            std::uint32_t j = above_begin;
            for (std::uint32_t k = begin; k < i; ++k) {
                while (j < above_end && p.runs[j].end < p.runs[k].start) ++j;
                for (std::uint32_t m = j; m < above_end && p.runs[m].start <= p.runs[k].end; ++m) join(parent, k, m);
            }
        }
        above_begin = begin;
        above_end = i;
    }

    // Every run's parent comes before it, so one pass in order points each
    // run straight at its root.
    std::uint32_t roots = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
        parent[k] = parent[parent[k]];
        roots += parent[k] == k;
    }
    // A mark per component, by its first run; its run count is kept in
    // `last` until the runs are grouped. Each run's entry then becomes its
    // mark's number: a root's as it is reached, the others' from their
    // root's.
    p.marks.reserve(roots);
    std::vector<std::uint32_t>& mark_of = parent;
    for (std::uint32_t k = 0; k < n; ++k) {
        const Run& r = p.runs[k];
        if (parent[k] == k) {
            mark_of[k] = std::uint32_t(p.marks.size());
            p.marks.push_back({0, 1, r.start, r.end, r.row, r.row + 1});
            continue;
        }
        const std::uint32_t m = mark_of[parent[k]];
        mark_of[k] = m;
        Mark& mark = p.marks[m];
        mark.left = std::min(mark.left, r.start);
        mark.right = std::max(mark.right, r.end);
        mark.bottom = std::max(mark.bottom, r.row + 1);
        ++mark.last;
    }
    std::uint32_t sum = 0;
    for (Mark& mark : p.marks) {
        const std::uint32_t count = mark.last;
        mark.first = mark.last = sum;
        sum += count;
    }
    p.order.resize(n);
    for (std::uint32_t k = 0; k < n; ++k) p.order[p.marks[mark_of[k]].last++] = k;

    // Distinct bitmaps.
    p.occurrences.reserve(p.marks.size());
    SymbolTable table;
    table.reserve(std::min(p.marks.size(), kMaxSymbols));
    ByteVec scratch;
    for (std::uint32_t m = 0; m < p.marks.size(); ++m) {
        const Mark& mark = p.marks[m];
        const std::uint32_t w = mark.right - mark.left, h = mark.bottom - mark.top;
        if (w > kMaxSymbolSide || h > kMaxSymbolSide) {
            p.large.push_back(m);
            continue;
        }
        scratch.assign(std::size_t(w) * h, 0);
        for (std::uint32_t o = mark.first; o < mark.last; ++o) {
            const Run& r = p.runs[p.order[o]];
            set_samples(scratch.data() + std::size_t(r.row - mark.top) * w + (r.start - mark.left), r.end - r.start);
        }
        const std::uint64_t print = fingerprint(scratch, w, h);
        auto index = table.find(scratch, w, h, print);
        if (!index) {
            if (table.bytes() + scratch.size() > kMaxSymbolBytes || table.symbols().size() >= kMaxSymbols)
                return std::nullopt;
            index = table.add(Symbol{scratch, w, h, 0}, print);
        }
        bump(table.symbols()[*index].uses);
        p.occurrences.emplace_back(*index, m);
    }
    p.symbols = std::move(table.symbols());
    return p;
}

std::optional<ByteVec> symbol_dictionary(std::span<const Symbol* const> symbols, Limit limit) {
    const std::size_t n = symbols.size();
    if (n > std::size_t(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    ByteVec out = {0x00, 0x00};
    at_pixels(out);
    put32(out, std::uint32_t(n));
    put32(out, std::uint32_t(n));
    mq::MqEncoder e;
    std::vector<std::uint8_t> contexts(kGenericContexts, 0);
    const std::span<std::uint8_t, kGenericContexts> shared(contexts.data(), kGenericContexts);
    IntCoder iadh, iadw, iaex;
    std::vector<std::uint8_t> scratch;
    std::int64_t class_height = 0;
    for (std::size_t i = 0; i < n;) {
        const std::uint32_t h = symbols[i]->height;
        if (!fits32(std::int64_t(h) - class_height)) return std::nullopt;
        iadh.encode(e, std::int32_t(std::int64_t(h) - class_height));
        class_height = h;
        std::int64_t symbol_width = 0;
        for (; i < n && symbols[i]->height == h; ++i) {
            if (limit.reached(out.size() + e.size())) return std::nullopt;
            const Symbol& s = *symbols[i];
            if (!fits32(std::int64_t(s.width) - symbol_width)) return std::nullopt;
            iadw.encode(e, std::int32_t(std::int64_t(s.width) - symbol_width));
            symbol_width = s.width;
            code_bitmap(e, shared, s.bits, s.width, s.height, scratch);
        }
        iadw.encode(e, std::nullopt);
    }
    iaex.encode(e, 0);
    iaex.encode(e, std::int32_t(n));
    append(out, std::move(e).finish());
    if (limit.reached(out.size())) return std::nullopt;
    return out;
}

namespace {

// The instances in their placing order for strips of 2^log rows from row
// `top`: by strip, then by column, stably.
std::vector<std::uint32_t> placing_order(std::span<const Instance> instances, std::uint32_t top, std::uint32_t log) {
    std::vector<std::uint32_t> order(instances.size());
    std::iota(order.begin(), order.end(), 0u);
    stable_order_by(order, [&](std::uint32_t i) { return (std::int64_t(instances[i].y) - top) >> log; },
                    [&](std::uint32_t i) { return instances[i].x; });
    return order;
}

// The placing order for strips twice as tall from the order for `log`, of
// instances listed by row: each new strip is two strips of the old order,
// already by column, merged (the upper one first among equal columns, as
// it comes first in the list).
std::vector<std::uint32_t> doubled_strips(std::span<const Instance> instances, const std::vector<std::uint32_t>& order,
                                          std::uint32_t top, std::uint32_t log) {
    auto strip = [&](std::uint32_t i, std::uint32_t l) { return (std::int64_t(instances[i].y) - top) >> l; };
    auto by_column = [&](std::uint32_t a, std::uint32_t b) { return instances[a].x < instances[b].x; };
    std::vector<std::uint32_t> out(order.size());
    for (std::size_t first = 0; first < order.size();) {
        const std::int64_t key = strip(order[first], log + 1);
        std::size_t mid = first, last = first;
        while (last < order.size() && strip(order[last], log + 1) == key) {
            if (strip(order[last], log) == strip(order[first], log)) mid = last + 1;
            ++last;
        }
        std::merge(order.begin() + std::ptrdiff_t(first), order.begin() + std::ptrdiff_t(mid),
                   order.begin() + std::ptrdiff_t(mid), order.begin() + std::ptrdiff_t(last),
                   out.begin() + std::ptrdiff_t(first), by_column);
        first = last;
    }
    return out;
}

std::optional<ByteVec> text_region_in_order(std::span<const Instance> instances, const std::vector<std::uint32_t>& order,
                                            std::uint32_t symbol_count, std::uint32_t width, std::uint32_t top,
                                            std::uint32_t height, std::uint32_t log_strips, const Limit& limit) {
    const std::int64_t strips = std::int64_t(1) << log_strips;
    auto strip = [&](const Instance& i) { return (std::int64_t(i.y) - top) >> log_strips; };
    ByteVec out;
    region_information(out, width, height, 0, top);
    out.push_back(0);
    out.push_back(std::uint8_t(log_strips << 2));
    put32(out, std::uint32_t(instances.size()));
    std::uint32_t code_length = 0;
    while ((std::uint64_t(1) << code_length) < symbol_count) ++code_length;

    mq::MqEncoder e;
    IntCoder iadt, iafs, iads, iait;
    std::vector<std::uint8_t> ids(std::size_t(1) << code_length, 0);
    iadt.encode(e, 0);
    std::int64_t first_s = 0, previous = 0;
    for (std::size_t i = 0; i < order.size();) {
        const std::int64_t key = strip(instances[order[i]]);
        if (!fits32(key - previous)) return std::nullopt;
        iadt.encode(e, std::int32_t(key - previous));
        previous = key;
        const std::int64_t base = key * strips;
        std::int64_t cur_s = 0;
        for (bool first = true; i < order.size() && strip(instances[order[i]]) == key; ++i, first = false) {
            const Instance& in = instances[order[i]];
            if (in.code >= symbol_count || limit.reached(out.size() + e.size())) return std::nullopt;
            const std::int64_t d = std::int64_t(in.x) - (first ? first_s : cur_s);
            if (!fits32(d)) return std::nullopt;
            (first ? iafs : iads).encode(e, std::int32_t(d));
            if (first) first_s = in.x;
            if (log_strips > 0) iait.encode(e, std::int32_t(std::int64_t(in.y) - top - base));
            encode_symbol_id(e, ids, code_length, in.code);
            cur_s = std::int64_t(in.x) + in.width - 1;
        }
        iads.encode(e, std::nullopt);
    }
    append(out, std::move(e).finish());
    if (limit.reached(out.size())) return std::nullopt;
    return out;
}

}  // namespace

std::optional<ByteVec> text_region(std::span<const Instance> instances, std::uint32_t symbol_count,
                                   std::uint32_t width, std::uint32_t top, std::uint32_t height,
                                   std::uint32_t log_strips, Limit limit) {
    if (log_strips > 3) return std::nullopt;
    return text_region_in_order(instances, placing_order(instances, top, log_strips), symbol_count, width, top,
                                height, log_strips, limit);
}

std::optional<ByteVec> plan(const Page& page, std::uint32_t width, std::uint32_t height,
                            std::uint32_t threshold, const SharedCodes* shared, Limit limit) {
    const std::uint32_t g = shared ? shared->count : 0;
    auto shared_code = [&](std::size_t s) -> std::optional<std::uint32_t> {
        return shared && s < shared->codes.size() ? shared->codes[s] : std::nullopt;
    };
    std::vector<std::uint32_t> local;
    for (std::uint32_t s = 0; s < page.symbols.size(); ++s)
        if (page.symbols[s].uses >= threshold && !shared_code(s)) local.push_back(s);
    const std::uint64_t listed = std::uint64_t(g) + local.size();
    if (listed < 2 || listed > kMaxListSymbols) return std::nullopt;
    std::stable_sort(local.begin(), local.end(), [&](std::uint32_t a, std::uint32_t b) {
        const Symbol &sa = page.symbols[a], &sb = page.symbols[b];
        return sa.height != sb.height ? sa.height < sb.height : sa.width < sb.width;
    });
    std::vector<std::optional<std::uint32_t>> code(page.symbols.size());
    for (std::size_t s = 0; s < code.size(); ++s) code[s] = shared_code(s);
    for (std::uint32_t i = 0; i < local.size(); ++i) code[local[i]] = g + i;

    std::vector<Instance> instances;
    instances.reserve(page.occurrences.size());
    std::vector<std::uint32_t> leftovers = page.large;
    bool uses_shared = false;
    for (const auto& [s, m] : page.occurrences) {
        const Mark& mark = page.marks[m];
        if (!code[s]) {
            leftovers.push_back(m);
            continue;
        }
        uses_shared = uses_shared || *code[s] < g;
        instances.push_back({*code[s], mark.left, mark.bottom - 1, mark.right - mark.left, mark.bottom - mark.top});
    }
    if (shared && !uses_shared) return std::nullopt;

    // The segments are written in this order: page information, the local
    // dictionary, the text regions, the generic region of the leftovers.
    // The dictionary, the leftovers and each text region are coded side by
    // side, each within the room the limit leaves after the page
    // information and its own segment header; the first that gives nothing
    // stops the others.
    ByteVec info;
    std::uint32_t number = shared ? 1 : 0;
    page_information(info, number++, width, height);
    std::atomic<std::size_t> stop{SIZE_MAX};
    const Limit part = limit.after(info.size()).also(stop);
    auto failed = [&] { stop.store(0, std::memory_order_relaxed); };

    std::optional<ByteVec> leftover;
    auto code_leftovers = [&] {
        std::uint32_t left = std::numeric_limits<std::uint32_t>::max(), top = left, right = 0, bottom = 0;
        for (std::uint32_t m : leftovers) {
            const Mark& mark = page.marks[m];
            left = std::min(left, mark.left);
            top = std::min(top, mark.top);
            right = std::max(right, mark.right);
            bottom = std::max(bottom, mark.bottom);
        }
        const std::uint32_t w = right - left, h = bottom - top;
        // Each row is written from the page's runs of that row which belong
        // to a leftover mark, picked out in page order (row by row) without
        // a branch per run; one cursor then walks them.
        std::vector<std::uint8_t> leftover_run(page.runs.size(), 0);
        std::size_t count = 0;
        for (std::uint32_t m : leftovers) {
            const Mark& mark = page.marks[m];
            count += mark.last - mark.first;
            for (std::size_t o = mark.first; o < mark.last; ++o) leftover_run[page.order[o]] = 1;
        }
        std::vector<Run> runs(count + 1);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < page.runs.size(); ++i) {
            runs[kept] = page.runs[i];
            kept += leftover_run[i];
        }
        // The row has kRowFillRoom bytes past its width, room for or_samples.
        std::size_t cursor = 0;
        const RowFill fill = [&](std::uint32_t y, std::uint8_t* out) {
            std::memset(out, 0, w);
            const std::uint32_t row = top + y;
            while (cursor < kept && runs[cursor].row < row) ++cursor;
            for (; cursor < kept && runs[cursor].row == row; ++cursor)
                or_samples(out + (runs[cursor].start - left), runs[cursor].end - runs[cursor].start);
        };
        // The region's data is 26 bytes ahead of its coded data.
        const Limit within = part.after(11);
        if (within.reached(26)) return failed();
        const auto coded = code_generic_rows(fill, w, h, true, within.after(26));
        if (!coded) return failed();
        leftover = generic_region(w, h, left, top, *coded);
    };

    std::optional<ByteVec> dictionary;
    auto code_dictionary = [&] {
        std::vector<const Symbol*> symbols;
        symbols.reserve(local.size());
        for (std::uint32_t s : local) symbols.push_back(&page.symbols[s]);
        dictionary = symbol_dictionary(symbols, part.after(11));
        if (!dictionary) failed();
    };
    const std::uint8_t dictionary_number = local.empty() ? 0 : std::uint8_t(number++);

    // By row (a stable counting pass: marks come by their top row, not
    // their bottom), then by column within each row; then cut into regions
    // of at most kMaxRegionInstances.
    std::vector<std::optional<ByteVec>> regions((instances.size() + kMaxRegionInstances - 1) / kMaxRegionInstances);
    std::vector<std::vector<std::pair<std::uint8_t, std::uint8_t>>> referred(regions.size());
    for (std::size_t r = 0; r < regions.size(); ++r) {
        const std::uint8_t retain = r + 1 < regions.size() ? 1 : 0;
        if (shared) referred[r].emplace_back(0, retain);
        if (!local.empty()) referred[r].emplace_back(dictionary_number, retain);
    }
    auto code_region = [&](std::size_t r) {
        const std::size_t at = r * kMaxRegionInstances;
        const std::span<const Instance> chunk(instances.data() + at,
                                              std::min(kMaxRegionInstances, instances.size() - at));
        std::int64_t top = std::numeric_limits<std::int64_t>::max();
        std::uint32_t bottom = 0;
        for (const Instance& i : chunk) {
            top = std::min(top, std::int64_t(i.y) + 1 - i.height);
            bottom = std::max(bottom, i.y);
        }
        const auto region_top = std::uint32_t(std::max<std::int64_t>(top, 0));
        // The four strip sizes, the smaller kept on equal lengths. The
        // instances come by row, so each strip size's order is the one
        // before it with pairs of strips merged.
        std::array<std::vector<std::uint32_t>, 4> orders;
        orders[0] = placing_order(chunk, region_top, 0);
        for (std::uint32_t log = 1; log <= 3; ++log) orders[log] = doubled_strips(chunk, orders[log - 1], region_top, log - 1);
        const Limit within = part.after(11 + referred[r].size());
        Shortest<4> strips;
        tbb::parallel_for(0u, 4u, [&](std::uint32_t log) {
            strips.finished(log, text_region_in_order(chunk, orders[log], std::uint32_t(listed), width, region_top,
                                                      bottom - region_top + 1, log, within.also(strips.bound(log))));
        });
        regions[r] = strips.take();
        if (!regions[r]) failed();
    };

    tbb::parallel_invoke(
        [&] {
            if (!leftovers.empty()) code_leftovers();
        },
        [&] {
            if (!local.empty()) code_dictionary();
        },
        [&] {
            if (!instances.empty()) {
                std::vector<std::uint32_t> starts(std::size_t(height) + 1, 0);
                const bool by_row = std::all_of(instances.begin(), instances.end(),
                                                [&](const Instance& i) { return i.y < height; });
                if (by_row) {
                    for (const Instance& i : instances) ++starts[i.y + 1];
                    std::partial_sum(starts.begin(), starts.end(), starts.begin());
                    std::vector<Instance> sorted(instances.size());
                    for (const Instance& i : instances) sorted[starts[i.y]++] = i;
                    instances.swap(sorted);
                }
            }
            stable_order_by(instances, [](const Instance& i) { return i.y; }, [](const Instance& i) { return i.x; });
            tbb::parallel_for(std::size_t(0), regions.size(), code_region);
        });
    if (stop.load(std::memory_order_relaxed) == 0) return std::nullopt;

    // Room for every part and a segment header of at most 19 bytes each;
    // the stream is measured once written.
    std::size_t room = info.size() + 19 * (regions.size() + 2);
    if (dictionary) room += dictionary->size();
    for (const auto& region : regions) room += region->size();
    if (leftover) room += leftover->size();
    ByteVec out;
    out.reserve(room);
    out.insert(out.end(), info.begin(), info.end());
    if (dictionary) segment_of(out, 1, dictionary_number, kSymbolDictionary, {}, 1, *dictionary);
    for (std::size_t r = 0; r < regions.size(); ++r)
        segment_of(out, 1, number++, kImmediateLosslessText, referred[r], 0, *regions[r]);
    if (leftover) segment_of(out, 1, number, kImmediateLosslessGeneric, {}, 0, *leftover);
    if (limit.reached(out.size())) return std::nullopt;
    return out;
}

}  // namespace dovel_filters::jbig2::symbols
