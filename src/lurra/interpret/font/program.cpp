/*
 * Decodes font programs under a program, a thread and a page limit, and shares the decoded bytes
 * between threads. A request takes the tightest limit, looks in the store installed for its
 * thread, and decodes on a miss. Both ways count the program's size, so sharing does not change
 * the budgets. The store holds weak references, so a program lives only while someone outside
 * keeps it. Passing the thread limit refuses nothing; it raises a flag that the cache owner
 * collects.
 */
#include "lurra/interpret/font/program.h"

#include <algorithm>
#include <span>
#include <utility>

#include "lurra/interpret/context.h"

namespace lurra_interpret::font {

namespace {
thread_local std::uint64_t PROGRAM_BYTES = 0;
thread_local bool RESET_REQUESTED = false;
thread_local ProgramStore* PROGRAM_STORE = nullptr;
// Spare room a kept program may have without being copied into exact room.
constexpr std::size_t PROGRAM_SLACK_KEPT = std::size_t{64} << 10;

// Counts a program of `size` bytes that fits `limit` for the page and the
// thread, as every decoded or shared program is counted.
void count_program(std::uint64_t size, std::uint64_t thread_limit) {
    context::PAGE_BUDGETS.content_decoded += size;
    // The count starts over with this program alone: at 90 of 100, a program of 20 raises the flag
    // and leaves 20. Callers have checked that `size` itself fits the limit.
    if (PROGRAM_BYTES + size > thread_limit) {
        RESET_REQUESTED = true;
        PROGRAM_BYTES = 0;
    }
    PROGRAM_BYTES += size;
}

// Where `part` lies in `file`, or none when it lies elsewhere.
std::optional<std::uint64_t> offset_in(std::span<const std::uint8_t> file, std::span<const std::uint8_t> part) {
    // The size is compared with the room left after the start. In a file of 100 bytes, a part at
    // 90 may have 10 bytes but not 11.
    if (file.empty() || part.data() < file.data() || part.data() > file.data() + file.size() ||
        part.size() > static_cast<std::size_t>(file.data() + file.size() - part.data()))
        return std::nullopt;
    return static_cast<std::uint64_t>(part.data() - file.data());
}
}  // namespace

std::size_t ProgramSourceHash::operator()(const ProgramSource& s) const noexcept {
    std::uint64_t h = 0x9e3779b97f4a7c15ULL;
    // Going through 32 bits first keeps a negative number from being sign-extended.
    for (const std::uint64_t v : {static_cast<std::uint64_t>(static_cast<std::uint32_t>(s.object)),
                                  static_cast<std::uint64_t>(static_cast<std::uint32_t>(s.generation)),
                                  s.dict_start, s.dict_length, s.data_start, s.data_length})
        h = (h ^ v) * 0x100000001b3ULL + (h >> 29);
    return static_cast<std::size_t>(h);
}

std::optional<ProgramSource> program_source(const lurra_syntax::object::Stream& stream) {
    const auto& context = stream.dict.context();
    const auto* data = context.data();
    // File positions identify only data that lies in the file itself; other streams get no key and
    // are decoded without sharing.
    if (!data || data->in_content_stream || data->in_object_stream || stream.dict.is_inline_image())
        return std::nullopt;
    const auto file = context.xref().bytes();
    const auto text = stream.dict.text();
    if (text.empty()) return std::nullopt;
    const auto dict_at = offset_in(file, text);
    const auto data_at = offset_in(file, stream.data);
    if (!dict_at || !data_at) return std::nullopt;
    ProgramSource s;
    if (data->object_id) {
        s.object = data->object_id->num;
        s.generation = data->object_id->generation;
    }
    s.dict_start = *dict_at;
    s.dict_length = text.size();
    s.data_start = *data_at;
    s.data_length = stream.data.size();
    return s;
}

ProgramBytes ProgramStore::find(const ProgramSource& source) const {
    std::lock_guard lock(mutex_);
    auto it = map_.find(source);
    // Null stands both for a source never seen and for one whose program has since been released.
    return it == map_.end() ? nullptr : it->second.lock();
}

ProgramBytes ProgramStore::insert(const ProgramSource& source, ProgramBytes bytes) {
    std::lock_guard lock(mutex_);
    auto& slot = map_[source];
    // Two threads may miss and decode the same program at once. The first to insert wins, and the
    // later one gets that copy and drops its own.
    if (auto held = slot.lock()) return held;
    slot = bytes;
    // Expired entries are cleared only when the map has grown to the mark, which then moves to
    // twice the survivors: 100 left means the next sweep at 200. This keeps the cost per insert
    // low.
    if (map_.size() >= sweep_at_) {
        std::erase_if(map_, [](const auto& entry) { return entry.second.expired(); });
        sweep_at_ = std::max<std::size_t>(64, 2 * map_.size());
    }
    return bytes;
}

std::size_t ProgramStore::live() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [source, bytes] : map_) n += bytes.expired() ? 0 : 1;
    return n;
}

// Scopes nest: each puts back the store it found. The pointer is per thread, so a scope must end
// on the thread that began it.
ProgramStoreScope::ProgramStoreScope(ProgramStore* store) : previous_(std::exchange(PROGRAM_STORE, store)) {}

ProgramStoreScope::~ProgramStoreScope() { PROGRAM_STORE = previous_; }

std::optional<ProgramBytes> decode_program(const lurra_syntax::object::Stream& stream) {
    return decode_program_within(stream, PROGRAM_DECODE_LIMIT, THREAD_PROGRAM_LIMIT);
}

std::optional<ProgramBytes> decode_program_within(const lurra_syntax::object::Stream& stream,
                                                  std::uint64_t program_limit, std::uint64_t thread_limit) {
    auto& budgets = context::PAGE_BUDGETS;
    // Subtracting without this test would wrap to a huge allowance once the page is past its
    // limit.
    const std::uint64_t page_left = budgets.content_decoded >= context::PAGE_DECODED_CONTENT_LIMIT
                                        ? 0
                                        : context::PAGE_DECODED_CONTENT_LIMIT - budgets.content_decoded;
    const std::uint64_t limit = std::min({program_limit, thread_limit, page_left});
    // A program another thread decoded counts as if decoded here: it fits
    // exactly when its decoding would.
    ProgramStore* store = PROGRAM_STORE;
    const auto source = store ? program_source(stream) : std::nullopt;
    if (source)
        if (ProgramBytes shared = store->find(*source)) {
            if (shared->size() > limit) {
                context::note_content_truncated();
                return std::nullopt;
            }
            count_program(shared->size(), thread_limit);
            return shared;
        }
    // One byte beyond the limit tells a program that just fits from one that was cut: at a limit
    // of 1000, 1001 bytes mean too long.
    auto data = stream.decoded_within(limit + 1);
    if (!data) return std::nullopt;
    const auto bytes = data->bytes();
    if (bytes.size() > limit) {
        context::note_content_truncated();
        return std::nullopt;
    }
    count_program(bytes.size(), thread_limit);
    // The decoded bytes are kept as they are unless much of their room is
    // spare: then they are copied once into exact room.
    auto program = std::move(*data).into_vec();
    // A 1 MiB program may keep 128 KiB spare; below 512 KiB the fixed 64 KiB applies.
    if (program.capacity() - program.size() > std::max(PROGRAM_SLACK_KEPT, program.size() / 8))
        program.shrink_to_fit();
    auto decoded = std::make_shared<const std::vector<std::uint8_t>>(std::move(program));
    // The store may hand back another thread's equal copy, so its result is returned, not
    // `decoded`.
    if (source) return store->insert(*source, std::move(decoded));
    return decoded;
}

// Reading clears the flag, so one request is answered once.
bool take_font_cache_reset() { return std::exchange(RESET_REQUESTED, false); }

std::uint64_t thread_program_bytes() { return PROGRAM_BYTES; }

void forget_thread_programs() {
    PROGRAM_BYTES = 0;
    RESET_REQUESTED = false;
}

}  // namespace lurra_interpret::font
