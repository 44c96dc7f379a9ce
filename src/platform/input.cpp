/*
 * Opens a file, checks it and hands its bytes over either as a heap copy or as a read-only
 * mapping. The openings here all pass their descriptor through check_regular, and the resulting
 * Opened is then read by read_opened or read_input_chunks, or mapped by map_from. A mapping also
 * claims a slot in the global g_slots, which the SIGBUS handler searches to turn a fault inside a
 * mapped file into a prepared line and exit status 1. A slot's range is published after the
 * mapping exists and withdrawn before it is unmapped. Where no slot or mapping can be had, the
 * same descriptor is read whole.
 */
#include "platform/input.h"
#include "platform/resident.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <cerrno>
#include <functional>
#include <mutex>

#include "platform/bus_fault.h"
#include "platform/fd.h"
#include "platform/populate.h"

namespace dovel_platform::input {

namespace {

constexpr std::size_t kReadChunk = 1 << 20;
// Buffers at least this large ask for huge pages, so that filling them
// costs a page fault per 2 MiB instead of per 4 KiB.
constexpr std::size_t kHugePageBuffer = 8 << 20;
constexpr std::uintptr_t kHugePage = 2 << 20;

// Buffers below kHugePageBuffer have their pages made in one call before
// they are filled (from platform/populate.h's size on): one system call
// instead of a page fault per 4 KiB, which is most of the time of reading a
// file of a few megabytes into fresh memory.
void prefer_huge_pages(std::uint8_t* data, std::size_t size) {
    if (size < kHugePageBuffer) {
        populate::for_writing(data, size);
        return;
    }
    // Only whole 2 MiB pages inside the buffer are advised, so begin rounds up and end rounds
    // down. An 8 MiB buffer starting 1 MiB past a boundary runs from 1 to 9 MiB and has 2 to 8 MiB
    // advised.
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHugePage - 1);
    // Advice only: a kernel without transparent huge pages refuses it.
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

InputError system_error() { return InputError{InputError::Kind::System, SystemError::last()}; }
InputError too_large() {
    return InputError{InputError::Kind::TooLarge, SystemError::text(kTooLargeMessage)};
}

// The file opened for reading, refused unless it is a regular file within
// the limit.
std::expected<Opened, InputError> open_regular(const std::filesystem::path& path,
                                               std::uint64_t limit, LastLink last) {
    // O_NOFOLLOW makes the opening itself fail on a link in the last component, so that case comes
    // back as a System error. Links in earlier components are still followed.
    const int no_follow = last == LastLink::NoFollow ? O_NOFOLLOW : 0;
    UniqueFd fd(::open(path.c_str(), kInputOpenFlags | O_CLOEXEC | no_follow));
    if (!fd.valid()) return std::unexpected(system_error());
    return check_regular(std::move(fd), limit);
}

}  // namespace

std::string InputError::plain() const {
    const std::string& text = error.message();
    // The suffix is cut only when it ends the text and something stands before it: "No such file
    // or directory (os error 2)" becomes "No such file or directory", while a text that is nothing
    // but the suffix is kept whole.
    if (const auto code = error.code()) {
        const std::string suffix = " (os error " + std::to_string(*code) + ")";
        if (text.size() > suffix.size() && text.ends_with(suffix)) return text.substr(0, text.size() - suffix.size());
    }
    return text;
}

std::expected<Opened, InputError> open_input(const std::filesystem::path& path,
                                             const beneath::Root* within, std::uint64_t limit,
                                             LastLink last) {
    if (!within) return open_regular(path, limit, last);
    // Beneath a root the last component is never followed, whatever `last` says; that argument
    // counts only for the opening without a root.
    auto fd = beneath::open(*within, path, kInputOpenFlags | O_NOFOLLOW);
    if (!fd) return std::unexpected(InputError{InputError::Kind::System, fd.error()});
    return check_regular(std::move(*fd), limit);
}

// Judges the open descriptor and not the path, so a file swapped in under the same name after the
// opening changes nothing. A folder opens for reading without error and is turned away here.
std::expected<Opened, InputError> check_regular(UniqueFd fd, std::uint64_t limit) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(system_error());
    if (!S_ISREG(st.st_mode)) {
        return std::unexpected(
            InputError{InputError::Kind::NotRegular, SystemError::text(kNotRegularMessage)});
    }
    if (static_cast<std::uint64_t>(st.st_size) > limit) return std::unexpected(too_large());
    auto identity = identity_of(fd.get());
    if (!identity) return std::unexpected(InputError{InputError::Kind::System, identity.error()});
    return Opened{std::move(fd), *identity};
}

std::expected<std::vector<std::uint8_t>, InputError> read_input_bytes(
    const std::filesystem::path& path, std::uint64_t limit, LastLink last) {
    auto file = read_input_file(path, limit, last);
    if (!file) return std::unexpected(file.error());
    return std::move(file->bytes);
}

std::expected<InputFile, InputError> read_input_file(const std::filesystem::path& path,
                                                     std::uint64_t limit, LastLink last) {
    auto opened = open_regular(path, limit, last);
    if (!opened) return std::unexpected(opened.error());
    return read_opened(std::move(*opened), limit);
}

std::expected<InputFile, InputError> read_input_file(UniqueFd fd, std::uint64_t limit) {
    auto opened = check_regular(std::move(fd), limit);
    if (!opened) return std::unexpected(opened.error());
    return read_opened(std::move(*opened), limit);
}

std::expected<InputFile, InputError> read_opened(Opened opened_file, std::uint64_t limit) {
    auto* opened = &opened_file;
    const UniqueFd& fd = opened->fd;
    std::vector<std::uint8_t> bytes;
    // Room for the whole file and the one byte more that tells a file that
    // grew, so the reads fill it without moving it.
    bytes.reserve(static_cast<std::size_t>(opened->identity.size) + 1);
    prefer_huge_pages(bytes.data(), bytes.capacity());
    const std::uint64_t cap = limit + 1;  // one byte more tells a file that grew
    for (;;) {
        // For a 10-byte file and a capacity of 11, the first read asks for 11 bytes and gets 10,
        // and the second asks for the spare byte and gets 0, the end. Without that spare byte the
        // buffer would be full and have to grow by kReadChunk just to find the end.
        const std::size_t room = bytes.capacity() > bytes.size() ? bytes.capacity() - bytes.size() : kReadChunk;
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(std::min(kReadChunk, room), cap - bytes.size()));
        // Reached when limit + 1 bytes are in. Since want never exceeds cap minus the size, that
        // subtraction can't wrap below zero.
        if (want == 0) break;
        const std::size_t at = bytes.size();
        bytes.resize(at + want);
        const ssize_t n = ::read(fd.get(), bytes.data() + at, want);
        if (n < 0) {
            // Shrinking allocates nothing, so errno still holds the error of the read when it is
            // tested next.
            bytes.resize(at);
            if (errno == EINTR) continue;
            return std::unexpected(system_error());
        }
        bytes.resize(at + static_cast<std::size_t>(n));
        if (n == 0) break;
    }
    // A file that grew after the check but stayed within the limit is returned at its new length;
    // one that passed the limit was read one byte too far and is refused here.
    if (bytes.size() > limit) return std::unexpected(too_large());
    return InputFile{std::move(bytes), opened->identity};
}

std::expected<FileIdentity, InputError> read_input_chunks(
    const std::filesystem::path& path, std::uint64_t limit,
    const std::function<void(std::span<const std::uint8_t>)>& take) {
    auto opened = open_regular(path, limit, LastLink::Follow);
    if (!opened) return std::unexpected(opened.error());
    std::vector<std::uint8_t> chunk(kReadChunk);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(opened->fd.get(), chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_error());
        }
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        // Tested before the piece is handed on, so `take` never sees bytes past the limit. For a
        // file that grew during the reading, it may already have been given earlier pieces when
        // the error comes.
        if (total > limit) return std::unexpected(too_large());
        // The span points into the one buffer that the next read overwrites, so `take` must copy
        // what it wants to keep.
        take(std::span<const std::uint8_t>(chunk.data(), static_cast<std::size_t>(n)));
    }
    return opened->identity;
}

namespace {

// The live mappings the fault handler knows, each with the line it writes.
struct MappingSlot {
    // Zero means that the handler passes the slot by, even while `taken` is set: a slot being
    // filled or torn down is in that state.
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> taken{false};
    // Copied in ahead of time, because a signal handler must not allocate or rely on the caller's
    // string still being alive.
    std::array<char, 2048> line{};
    std::size_t length = 0;
};
// The first kInputMappings slots are the inputs', the rest installed data
// files'.
constexpr std::size_t kInputMappings = 8;
constexpr std::size_t kDataMappings = 16;
std::array<MappingSlot, kInputMappings + kDataMappings> g_slots;
std::atomic<bool> g_handler_installed{false};
std::atomic<bus_fault::Hook> g_hook{nullptr};

void on_bus_fault(int signal, siginfo_t* info, void*);

}  // namespace

namespace bus_fault {

// May be called any number of times from several threads; the lock lets one of them register the
// handler. A failure isn't remembered, so the next call tries again.
bool install() {
    static std::mutex once;
    std::lock_guard lock(once);
    if (g_handler_installed.load(std::memory_order_acquire)) return true;
    struct sigaction sa {};
    sa.sa_sigaction = on_bus_fault;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    if (::sigaction(SIGBUS, &sa, nullptr) != 0) return false;
    g_handler_installed.store(true, std::memory_order_release);
    return true;
}

void set_hook(Hook hook) { g_hook.store(hook, std::memory_order_release); }

}  // namespace bus_fault

namespace {

void on_bus_fault(int signal, siginfo_t* info, void*) {
    const auto at = reinterpret_cast<std::uintptr_t>(info ? info->si_addr : nullptr);
    // Returning from the handler runs the faulting instruction again, so a hook may answer true
    // only once the address can be read; otherwise the same fault comes straight back.
    if (const bus_fault::Hook hook = g_hook.load(std::memory_order_acquire); hook && hook(at)) return;
    for (const MappingSlot& slot : g_slots) {
        // A nonzero begin read with acquire makes the end and the line stored before it visible
        // too, so the handler never works with a half-filled slot.
        const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
        if (begin != 0 && at >= begin && at < slot.end.load(std::memory_order_acquire)) {
            // Only write and _exit are used, both allowed in a signal handler. A failed write
            // gives up on the line but still ends with status 1, and no exit handlers run.
            std::size_t done = 0;
            while (done < slot.length) {
                const ssize_t n = ::write(2, slot.line.data() + done, slot.length - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            ::_exit(1);
        }
    }
    // Not a mapping's fault: the default action, as without the handler.
    struct sigaction dfl {};
    // After the return the access faults again, now under the default action, and the process ends
    // by the signal.
    dfl.sa_handler = SIG_DFL;
    ::sigaction(signal, &dfl, nullptr);
}

bool install_handler() { return bus_fault::install(); }

enum class Pool { Inputs, Data };

// Claims the first free slot of the pool, or gives null when they are all in use. The exchange
// keeps two threads from getting the same slot, and begin is still zero, so the handler ignores it
// until map_from publishes the range.
MappingSlot* take_slot(std::string_view line, Pool pool) {
    const std::span<MappingSlot> slots = pool == Pool::Inputs
                                             ? std::span<MappingSlot>(g_slots).first(kInputMappings)
                                             : std::span<MappingSlot>(g_slots).subspan(kInputMappings);
    for (MappingSlot& slot : slots) {
        bool expected = false;
        if (!slot.taken.compare_exchange_strong(expected, true)) continue;
        slot.length = std::min(line.size(), slot.line.size() - 1);
        std::memcpy(slot.line.data(), line.data(), slot.length);
        return &slot;
    }
    return nullptr;
}

struct Mapping {
    void* address = nullptr;
    std::size_t size = 0;
    MappingSlot* slot = nullptr;
    // The range is cleared before the unmapping, so the handler can't blame this slot for a fault
    // at an address that has since been reused. `taken` goes last: given back earlier, a new
    // holder's range could be wiped by these stores.
    ~Mapping() {
        if (slot) {
            slot->begin.store(0, std::memory_order_release);
            slot->end.store(0, std::memory_order_release);
        }
        if (address) ::munmap(address, size);
        if (slot) slot->taken.store(false, std::memory_order_release);
    }
};

MappedInput read_instead(InputFile file) {
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(file.bytes));
    // The view stays valid when the shared pointer is moved on the next line, because the vector
    // itself doesn't move. An empty file still gets an owner that is not null.
    const std::span<const std::uint8_t> view(*bytes);
    return MappedInput{std::move(bytes), view, file.identity, false};
}

}  // namespace

namespace {

std::expected<MappedInput, InputError> map_from(Pool pool, const std::filesystem::path& path,
                                                std::string_view fault_line, std::uint64_t limit) {
    auto opened = open_regular(path, limit, LastLink::Follow);
    if (!opened) return std::unexpected(opened.error());
    const std::uint64_t size = opened->identity.size;
    // mmap refuses a length of zero, so an empty file is read. The handler is installed before a
    // slot is asked for, so a failure there leaves no slot taken.
    MappingSlot* slot = size > 0 && install_handler() ? take_slot(fault_line, pool) : nullptr;
    if (!slot) {
        auto file = read_opened(std::move(*opened), limit);
        if (!file) return std::unexpected(file.error());
        return read_instead(std::move(*file));
    }
    void* at = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, opened->fd.get(), 0);
    if (at == MAP_FAILED) {
        // No Mapping holds the slot yet, so it is given back by hand; otherwise it would be lost
        // to its pool for the life of the process. The failed mmap didn't move the file offset, so
        // the reading starts at the first byte.
        slot->taken.store(false, std::memory_order_release);
        auto file = read_opened(std::move(*opened), limit);
        if (!file) return std::unexpected(file.error());
        return read_instead(std::move(*file));
    }
    // Each read maps only the pages around it (as for a held file), so that
    // letting go of the pages a walk read keeps little of the file resident.
    (void)::madvise(at, static_cast<std::size_t>(size), MADV_NOHUGEPAGE);
    auto mapping = std::make_shared<Mapping>();
    mapping->address = at;
    mapping->size = static_cast<std::size_t>(size);
    mapping->slot = slot;
    // End goes before begin, since begin is what the handler tests first: the other order could
    // show it a live slot with an end of zero.
    slot->end.store(reinterpret_cast<std::uintptr_t>(at) + mapping->size, std::memory_order_release);
    slot->begin.store(reinterpret_cast<std::uintptr_t>(at), std::memory_order_release);
    const std::span<const std::uint8_t> view(static_cast<const std::uint8_t*>(at), mapping->size);
    // The mapping needs no descriptor once made. The owner is typed const void but still runs
    // Mapping's destructor when its last copy goes, which unmaps and frees the slot.
    return MappedInput{std::move(mapping), view, opened->identity, true};
}

}  // namespace

std::expected<MappedInput, InputError> map_input_file(const std::filesystem::path& path,
                                                      std::string_view fault_line, std::uint64_t limit) {
    return map_from(Pool::Inputs, path, fault_line, limit);
}

std::expected<MappedInput, InputError> map_data_file(const std::filesystem::path& path,
                                                     std::string_view fault_line, std::uint64_t limit) {
    return map_from(Pool::Data, path, fault_line, limit);
}

void drop_resident(const MappedInput& input) {
    // Bytes read whole sit in heap memory with no file behind them to bring dropped pages back, so
    // they are left alone.
    if (!input.mapped || input.bytes.empty()) return;
    resident::release(input.bytes);
}

}  // namespace dovel_platform::input
