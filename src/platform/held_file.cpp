#include "platform/held_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <array>
#include <vector>

#include "platform/bus_fault.h"

namespace dovel_platform::input {

#if defined(__linux__) && defined(F_SETLEASE)

namespace {

// The signal a lease break is told by: a real-time one, which nothing else
// here uses. Breaks of several leases at once may come as one signal; each
// wakeup checks every held file.
int lease_signal() { return SIGRTMIN + 6; }

// Where the bus-fault handler finds a held mapping: lock-free, as a signal
// handler needs. A mapping without a slot is not made (the file is read
// whole instead).
struct FaultSlot {
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> taken{false};
    // The file's bytes are no longer all there: their copy failed when the
    // file was about to change, or a read faulted on a page the file no
    // longer backs.
    std::atomic<bool> lost{false};
};
constexpr std::size_t kFaultSlots = 4096;
std::array<FaultSlot, kFaultSlots> g_fault_slots;
// The page size, read before the handler can run (a handler may not ask).
std::atomic<std::uintptr_t> g_page_size{4096};

FaultSlot* take_fault_slot() {
    for (FaultSlot& slot : g_fault_slots) {
        bool expected = false;
        if (slot.taken.compare_exchange_strong(expected, true)) {
            slot.lost.store(false, std::memory_order_release);
            return &slot;
        }
    }
    return nullptr;
}

// A read of a held mapping whose file was cut or changed under it: the pages
// from the faulting one to the mapping's end become zeros, the bytes are
// marked lost (the documents reading them say so at their next use), and the
// read goes on instead of ending the process.
bool on_held_fault(std::uintptr_t at) {
    for (FaultSlot& slot : g_fault_slots) {
        const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
        const std::uintptr_t end = slot.end.load(std::memory_order_acquire);
        if (begin == 0 || at < begin || at >= end) continue;
        const std::uintptr_t page = g_page_size.load(std::memory_order_relaxed);
        const std::uintptr_t from = at - (at - begin) % page;
        void* zeros = ::mmap(reinterpret_cast<void*>(from), end - from, PROT_READ,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        slot.lost.store(true, std::memory_order_release);
        return zeros != MAP_FAILED;
    }
    return false;
}

struct Held {
    UniqueFd fd;
    void* address = nullptr;
    std::size_t size = 0;
    bool leased = false;
    FileIdentity identity;
    FaultSlot* slot = nullptr;
    // The owner every document of this file shares while it lives.
    std::weak_ptr<Held> self;
    ~Held();
};

// The held mappings, and the wake-up pipe the signal handler writes to.
struct Registry {
    std::mutex mutex;
    std::vector<Held*> held;
    int wake_read = -1;
    int wake_write = -1;
    bool ready = false;
    bool failed = false;
};
Registry& registry() {
    static auto* r = new Registry;  // lives as long as the process and its watcher
    return *r;
}
std::atomic<int> g_wake_write{-1};
std::atomic<std::uint64_t> g_copies{0};

void on_lease_break(int, siginfo_t*, void*) {
    const int saved = errno;
    const int fd = g_wake_write.load(std::memory_order_acquire);
    if (fd >= 0) {
        const char byte = 1;
        (void)!::write(fd, &byte, 1);  // a full pipe already holds a wake-up
    }
    errno = saved;
}

// The held bytes copied into memory of the process's own, put in place of
// the mapping at the same addresses, then the lease let go so that the
// waiting writer goes on. The copy is written into an in-memory file first
// and that file mapped over the old mapping: no second range of addresses
// is needed, so a process near its address-space limit still makes it, and
// letting go of resident pages keeps the bytes, as for a file mapping.
// Called with the registry locked.
std::atomic<bool> g_fail_copies{false};

bool copy_in_place(Held& h) {
    if (g_fail_copies.load(std::memory_order_relaxed)) return false;
    UniqueFd memory(::memfd_create("held-file", MFD_CLOEXEC));
    if (!memory.valid() || ::ftruncate(memory.get(), static_cast<off_t>(h.size)) != 0) return false;
    const auto* from = static_cast<const std::uint8_t*>(h.address);
    for (std::size_t done = 0; done < h.size;) {
        const ssize_t n = ::pwrite(memory.get(), from + done, h.size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    void* moved = ::mmap(h.address, h.size, PROT_READ, MAP_SHARED | MAP_FIXED, memory.get(), 0);
    return moved != MAP_FAILED;
}

void detach(Held& h) {
    if (!h.leased) return;
    if (copy_in_place(h)) {
        g_copies.fetch_add(1, std::memory_order_relaxed);
    } else if (h.slot) {
        // Without the copy the bytes are lost: the documents of the file
        // are told so at their next use, and a read of a page the change
        // takes away finds zeros. Holding the lease on would only keep the
        // writer waiting for the system's break time.
        h.slot->lost.store(true, std::memory_order_release);
    }
    (void)::fcntl(h.fd.get(), F_SETLEASE, F_UNLCK);
    h.leased = false;
}

void watch() {
    Registry& r = registry();
    char buffer[64];
    for (;;) {
        const ssize_t n = ::read(r.wake_read, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        std::lock_guard lock(r.mutex);
        for (Held* h : r.held) {
            // A lease being broken reads as the type it is broken to.
            if (h->leased && ::fcntl(h->fd.get(), F_GETLEASE) != F_RDLCK) detach(*h);
        }
    }
}

// The handler, the pipe and the watcher thread, made once.
bool ready(Registry& r) {
    if (r.ready || r.failed) return r.ready;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        r.failed = true;
        return false;
    }
    (void)::fcntl(pipe_fds[1], F_SETFL, O_NONBLOCK);
    r.wake_read = pipe_fds[0];
    r.wake_write = pipe_fds[1];
    g_wake_write.store(r.wake_write, std::memory_order_release);
    struct sigaction sa {};
    sa.sa_sigaction = on_lease_break;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    if (::sigaction(lease_signal(), &sa, nullptr) != 0) {
        r.failed = true;
        return false;
    }
    try {
        std::thread(watch).detach();
    } catch (...) {
        r.failed = true;
        return false;
    }
    if (const long page = ::sysconf(_SC_PAGESIZE); page > 0)
        g_page_size.store(static_cast<std::uintptr_t>(page), std::memory_order_relaxed);
    bus_fault::set_hook(on_held_fault);
    if (!bus_fault::install()) {
        r.failed = true;
        return false;
    }
    r.ready = true;
    return true;
}

Held::~Held() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::erase(r.held, this);
    if (leased) (void)::fcntl(fd.get(), F_SETLEASE, F_UNLCK);
    if (slot) {
        slot->begin.store(0, std::memory_order_release);
        slot->end.store(0, std::memory_order_release);
    }
    if (address) ::munmap(address, size);
    if (slot) slot->taken.store(false, std::memory_order_release);
}

MappedInput read_whole(InputFile file) {
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(file.bytes));
    const std::span<const std::uint8_t> view(*bytes);
    return MappedInput{std::move(bytes), view, file.identity, false};
}

std::expected<MappedInput, InputError> read_instead(Opened opened, std::uint64_t limit) {
    auto file = read_opened(std::move(opened), limit);
    if (!file) return std::unexpected(file.error());
    return read_whole(std::move(*file));
}

}  // namespace

std::expected<MappedInput, InputError> hold_opened(Opened opened, std::uint64_t limit) {
    const std::uint64_t size = opened.identity.size;
    if (size == 0 || size > limit) return read_instead(std::move(opened), limit);
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    if (!ready(r)) {
        lock.unlock();
        return read_instead(std::move(opened), limit);
    }
    // A file already held and unchanged since (its lease is still held)
    // shares that mapping: one set of pages, and one copy if it changes,
    // however many documents read it.
    for (Held* h : r.held) {
        if (!h->leased || !(h->identity == opened.identity)) continue;
        if (h->slot && h->slot->lost.load(std::memory_order_acquire)) continue;
        if (auto shared = h->self.lock()) {
            lock.unlock();
            const std::span<const std::uint8_t> view(static_cast<const std::uint8_t*>(shared->address), shared->size);
            return MappedInput{std::move(shared), view, opened.identity, true};
        }
    }
    // Each held file keeps a descriptor open for its lease: past half the
    // descriptors the process may have, files are read whole instead, so
    // that saves, exports and helper programs still get theirs.
    if (struct rlimit files {}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY &&
                                r.held.size() >= files.rlim_cur / 2) {
        lock.unlock();
        return read_instead(std::move(opened), limit);
    }
    FaultSlot* slot = take_fault_slot();
    if (!slot) {
        lock.unlock();
        return read_instead(std::move(opened), limit);
    }
    const auto give_back = [&] { slot->taken.store(false, std::memory_order_release); };
    const int fd = opened.fd.get();
    // The lease first, then the size again: a file shortened or written
    // between the opening and the lease is read instead.
    if (::fcntl(fd, F_SETSIG, lease_signal()) != 0 || ::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
        give_back();
        lock.unlock();
        return read_instead(std::move(opened), limit);
    }
    struct stat st {};
    void* at = MAP_FAILED;
    if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) == size) {
        at = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    }
    if (at == MAP_FAILED) {
        (void)::fcntl(fd, F_SETLEASE, F_UNLCK);
        give_back();
        lock.unlock();
        return read_instead(std::move(opened), limit);
    }
    // Each read maps only the pages around it, not a whole 2 MiB piece of
    // the file's cache: a walk that reads one object every few pages then
    // keeps that much of the file resident, not all of it.
    (void)::madvise(at, static_cast<std::size_t>(size), MADV_NOHUGEPAGE);
    auto held = std::make_shared<Held>();
    held->fd = std::move(opened.fd);
    held->address = at;
    held->size = static_cast<std::size_t>(size);
    held->leased = true;
    held->identity = opened.identity;
    held->slot = slot;
    held->self = held;
    slot->end.store(reinterpret_cast<std::uintptr_t>(at) + held->size, std::memory_order_release);
    slot->begin.store(reinterpret_cast<std::uintptr_t>(at), std::memory_order_release);
    r.held.push_back(held.get());
    lock.unlock();
    const std::span<const std::uint8_t> view(static_cast<const std::uint8_t*>(at), held->size);
    return MappedInput{std::move(held), view, opened.identity, true};
}

std::uint64_t held_copies() { return g_copies.load(std::memory_order_relaxed); }

void fail_held_copies_for_tests(bool fail) { g_fail_copies.store(fail, std::memory_order_relaxed); }

bool held_bytes_lost(const void* first) {
    if (!first) return false;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (const Held* h : r.held) {
        if (h->address == first) return h->slot && h->slot->lost.load(std::memory_order_acquire);
    }
    return false;
}

#else

std::expected<MappedInput, InputError> hold_opened(Opened opened, std::uint64_t limit) {
    auto file = read_opened(std::move(opened), limit);
    if (!file) return std::unexpected(file.error());
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(file->bytes));
    const std::span<const std::uint8_t> view(*bytes);
    return MappedInput{std::move(bytes), view, file->identity, false};
}

std::uint64_t held_copies() { return 0; }

bool held_bytes_lost(const void*) { return false; }

void fail_held_copies_for_tests(bool) {}

#endif

}  // namespace dovel_platform::input
